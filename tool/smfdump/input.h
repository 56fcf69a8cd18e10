// smfdump's input: a regular file, read by the library, or anything else
// (standard input, a pipe, a device) read whole into memory first.
#ifndef SMFDUMP_INPUT_H
#define SMFDUMP_INPUT_H

#include <cstdint>

namespace smfdump {

struct Input {
    const char* name;
    unsigned char* mem = nullptr;  // a non-regular input read whole, or null
    int32_t size = 0;
};

// Opens the input (a name of - is standard input); prints the reason when
// it fails.
bool openinput(Input& in);

}  // namespace smfdump

#endif
