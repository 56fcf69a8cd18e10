// libFuzzer harness: the tool's command line from argument vectors in the
// input (see fuzztarget::commandline). It runs in a temporary directory of
// its own holding a few files, so that the names the parser looks up meet
// files, links and names that are not there, and nothing outside it.
#include "commandline.h"
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string dir;
const char* const files[] = {"in.mid", "out.mid", "2song.mid", "-q"};

void cleanup()
{
    for (const char* f : files)
        unlink((dir + "/" + f).c_str());
    unlink((dir + "/link.mid").c_str());
    rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s/smfkit-fuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        std::abort();
    dir = tmpl;
    for (const char* f : files)
        if (FILE* fp = std::fopen(f, "wb"))
            std::fclose(fp);
    if (symlink("in.mid", "link.mid") != 0)
        std::abort();
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness::check(fuzztarget::commandline(data, size));
    return 0;
}
