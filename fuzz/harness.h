// Fault reports of the libFuzzer harnesses. Run with -close_fd_mask=3 the
// library's own messages are silenced, standard error included, so the
// fault text goes to a copy of standard error taken at start-up.
#ifndef SMFKIT_FUZZ_HARNESS_H
#define SMFKIT_FUZZ_HARNESS_H

#include <cstdio>
#include <cstdlib>
#include <string>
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

// A directory of this process's own for scratch files, so that parallel
// jobs share no files; in memory when /dev/shm is there. Removed at exit
// with the files named through scratch().
inline std::string scratch(const char* name)
{
    static std::string dir;
    static std::string files[4];
    static int nfiles = 0;
    if (dir.empty()) {
        char tmpl[64];
        std::snprintf(tmpl, sizeof tmpl, "%s/smfkit-fuzz-XXXXXX",
                      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (!mkdtemp(tmpl))
            std::abort();
        dir = tmpl;
        std::atexit([] {
            for (int i = 0; i < nfiles; i++)
                unlink(files[i].c_str());
            rmdir(dir.c_str());
        });
    }
    std::string path = dir + "/" + name;
    if (nfiles < 4)
        files[nfiles++] = path;
    return path;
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
