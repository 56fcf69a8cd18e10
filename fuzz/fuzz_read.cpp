// libFuzzer harness: the plain reader with flags from the input, copying
// into a writer (see fuzztarget::readcopy), reading the same from a file
// and from memory (fuzztarget::readboth), and the modern API against the
// callback readers on the file (fuzztarget::modernsame).
#include "harness.h"
#include "modernsame.h"
#include "mutator.h"
#include "targets.h"

namespace {
std::string image;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    image = harness::scratch("in.mid");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness::check(fuzztarget::readcopy(data, size));
    harness::check(fuzztarget::readboth(data, size, image));
    if (size >= 2)
        harness::check(fuzztarget::modernsame(data + 2, size - 2));
    return 0;
}

// The flags word stands in front of the file.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max, unsigned seed)
{
    return smfmutate::mutate(data, size, max, seed, 2);
}
