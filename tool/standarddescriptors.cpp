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
        // Standard output is opened for reading only: a write there fails
        // as it would on the closed descriptor, so that a MIDI file or a
        // listing meant for it is refused or reported lost, never taken
        // for written. Standard error takes the messages and drops them.
        int null = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (null != fd) {
            if (null >= 0)
                close(null);
            return false;
        }
    }
    return true;
}
