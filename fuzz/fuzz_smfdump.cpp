// libFuzzer harness: smfdump's listings (track by track, merged, CSV,
// JSON Lines, JSON Lines merged) of the input. The first byte picks the
// listing; the rest is the file. The program must end with status 0 (read
// whole) or 2 (a read error), whatever the file holds. The text listings go
// to a null stream; the JSON Lines to a scratch file, read back: every
// line must be one valid JSON object, in UTF-8.
#include "harness.h"
#include "jsonlines.h"
#include "mutator.h"

#include <cstdio>
#include <vector>

int smfdumpmain(int argc, char** argv);

namespace {
std::string path;
std::string jsonpath;

struct Mode {
    const char* options[2];
    bool json;
};
const Mode modes[] = {
    {{nullptr, nullptr}, false}, {{"--merge", nullptr}, false},  {{"--csv", nullptr}, false},
    {{"--json", nullptr}, true}, {{"--json", "--merge"}, true},
};

const char* checkjson()
{
    std::vector<unsigned char> text;
    FILE* f = std::fopen(jsonpath.c_str(), "rb");
    if (!f)
        std::abort();
    unsigned char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
        text.insert(text.end(), block, block + n);
    std::fclose(f);
    return jsonlines::check(text.data(), text.size());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    path = harness::scratch("in.mid");
    jsonpath = harness::scratch("out.json");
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
    const Mode& mode = modes[data[0] % (sizeof modes / sizeof modes[0])];
    char name[] = "smfdump";
    char* argv[5];
    int argc = 0;
    argv[argc++] = name;
    for (const char* option : mode.options)
        if (option)
            argv[argc++] = const_cast<char*>(option);
    argv[argc++] = const_cast<char*>(path.c_str());
    argv[argc] = nullptr;
    if (mode.json && !std::freopen(jsonpath.c_str(), "w", stdout))
        std::abort();
    int status = smfdumpmain(argc, argv);
    harness::check(status == 0 || status == 2 ? nullptr : "smfdump ended with a status other than 0 or 2");
    if (mode.json) {
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        harness::check(checkjson());
    }
    return 0;
}

// The mode byte stands in front of the file.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max, unsigned seed)
{
    return smfmutate::mutate(data, size, max, seed, 1);
}
