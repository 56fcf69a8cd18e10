// libFuzzer harness: smfdump's three listings (track by track, merged,
// CSV) of the input, into a null stream. The first byte picks the
// listing; the rest is the file. The program must end with status 0 (read
// whole) or 2 (a read error), whatever the file holds.
#include "harness.h"
#include "mutator.h"

#include <cstdio>

int smfdumpmain(int argc, char** argv);

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    path = harness::scratch("in.mid");
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    static const char* const modes[3] = {nullptr, "--merge", "--csv"};
    const char* mode = modes[data[0] % 3];
    char name[] = "smfdump";
    char* argv[4] = {name, const_cast<char*>(mode ? mode : path.c_str()),
                     mode ? const_cast<char*>(path.c_str()) : nullptr, nullptr};
    int status = smfdumpmain(mode ? 3 : 2, argv);
    harness::check(status == 0 || status == 2 ? nullptr : "smfdump ended with a status other than 0 or 2");
    return 0;
}

// The mode byte stands in front of the file.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max, unsigned seed)
{
    return smfmutate::mutate(data, size, max, seed, 1);
}
