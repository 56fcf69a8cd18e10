// Fault reports of the libFuzzer harnesses. Run with -close_fd_mask=3 the
// library's own messages are silenced, standard error included, so the
// fault text goes to a copy of standard error taken at start-up.
#ifndef SMFKIT_FUZZ_HARNESS_H
#define SMFKIT_FUZZ_HARNESS_H

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace harness {

inline int& reportfd()
{
    static int fd = 2;
    return fd;
}

// Called from LLVMFuzzerInitialize, which runs before the streams close.
inline void keepstderr()
{
    int fd = dup(2);
    if (fd >= 0)
        reportfd() = fd;
}

inline void check(const char* fault)
{
    if (!fault)
        return;
    dprintf(reportfd(), "fault: %s\n", fault);
    std::abort();
}

}  // namespace harness

#endif
