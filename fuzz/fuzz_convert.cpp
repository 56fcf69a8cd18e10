// libFuzzer harness: the tool's whole conversion with settings from the
// input, and the output read back (see fuzztarget::convert).
#include "convert.h"
#include "harness.h"

#include <unistd.h>

namespace {

std::string dir, in, out;

void cleanup()
{
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
}

}  // namespace

// One directory per process, so that parallel jobs share no files; in
// memory when /dev/shm is there, since every input is written twice.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s/smfkit-fuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(tmpl))
        std::abort();
    dir = tmpl;
    in = dir + "/in.mid";
    out = dir + "/out.mid";
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness::check(fuzztarget::convert(data, size, in, out));
    return 0;
}
