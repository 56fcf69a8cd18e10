// Closed standard descriptors opened on /dev/null.
#include "standarddescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool openstandarddescriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: those below are open.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd) {
            if (null >= 0)
                close(null);
            return false;
        }
    }
    return true;
}
