// libFuzzer harness: the plain reader with flags from the input, copying
// into a writer (see fuzztarget::readcopy).
#include "harness.h"
#include "targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness::check(fuzztarget::readcopy(data, size));
    return 0;
}
