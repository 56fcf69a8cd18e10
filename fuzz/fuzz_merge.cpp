// libFuzzer harness: the merging reader, and the copy reader with a
// channel map from the input (see fuzztarget::mergecopy).
#include "harness.h"
#include "targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness::check(fuzztarget::mergecopy(data, size));
    return 0;
}
