// libFuzzer harness: smfbuild on CSV records or JSON Lines. The first byte
// picks the format (even: CSV, odd: --json); the rest is the input. The
// program must end with status 0 or 1, and with 1 make no output file.
// With 0 the output means what the input said: it reads back through
// smfdump without error, and smfdump's records of it (CSV or JSON Lines as
// the input was) build the very same file again.
#include "harness.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int smfdumpmain(int argc, char** argv);
namespace smfbuild {
int smfbuildmain(int argc, char** argv);
}

namespace {
std::string in, out, dumped, again;

std::vector<unsigned char> slurp(const std::string& path)
{
    std::vector<unsigned char> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char block[65536];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
            b.insert(b.end(), block, block + n);
        std::fclose(f);
    }
    return b;
}

int build(bool json, const std::string& from, const std::string& to)
{
    char name[] = "smfbuild";
    char option[] = "--json";
    std::vector<char*> argv = {name};
    if (json)
        argv.push_back(option);
    argv.push_back(const_cast<char*>(from.c_str()));
    argv.push_back(const_cast<char*>(to.c_str()));
    argv.push_back(nullptr);
    return smfbuild::smfbuildmain(static_cast<int>(argv.size()) - 1, argv.data());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    in = harness::scratch("in.txt");
    out = harness::scratch("out.mid");
    dumped = harness::scratch("dumped.txt");
    again = harness::scratch("again.mid");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    bool json = data[0] & 1;
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    unlink(out.c_str());
    int status = build(json, in, out);
    harness::check(status == 0 || status == 1 ? nullptr : "smfbuild ended with a status other than 0 or 1");
    if (status == 1) {
        harness::check(access(out.c_str(), F_OK) == 0 ? "status 1 and an output file" : nullptr);
        return 0;
    }
    // The output as records again, and those records built once more.
    char name[] = "smfdump";
    char option[] = "--csv";
    char jsonoption[] = "--json";
    char* argv[] = {name, json ? jsonoption : option, const_cast<char*>(out.c_str()), nullptr};
    if (!std::freopen(dumped.c_str(), "w", stdout))
        std::abort();
    int read = smfdumpmain(3, argv);
    std::fflush(stdout);
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    harness::check(read == 0 ? nullptr : "smfbuild made a file that smfdump cannot read without error");
    harness::check(build(json, dumped, again) == 0 ? nullptr : "smfdump's records of the output do not build");
    harness::check(slurp(out) == slurp(again) ? nullptr
                                              : "smfdump's records of the output build another file");
    return 0;
}
