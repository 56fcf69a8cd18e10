// libFuzzer harness: the tool's whole conversion with settings from the
// input, and the output read back (see fuzztarget::convert).
#include "convert.h"
#include "harness.h"
#include "mutator.h"

namespace {
std::string in, out;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    in = harness::scratch("in.mid");
    out = harness::scratch("out.mid");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness::check(fuzztarget::convert(data, size, in, out));
    return 0;
}

// The settings stand in front of the file.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max, unsigned seed)
{
    return smfmutate::mutate(data, size, max, seed, 8);
}
