// What smfbuild's parts share: the one way a malformed input ends the run
// (BadInput, a message with the number of the line it is about), warnings,
// and the program as a function for the fuzz harness.
#ifndef SMFBUILD_SMFBUILD_H
#define SMFBUILD_SMFBUILD_H

#include <cstdint>
#include <string>

namespace smfbuild {

// Thrown by the readers and the builder at the first malformed record:
// the run prints "smfbuild: line N: MESSAGE" and ends with status 1 and
// no output. Line 0 is the input as a whole.
struct BadInput {
    uint64_t line;
    std::string message;
};

// Prints "smfbuild: warning: line N: MESSAGE" on standard error (without
// "line N: " for line 0).
void warn(uint64_t line, const std::string& message);

// The program: the command line as main gets it; the exit status.
int smfbuildmain(int argc, char** argv);

}  // namespace smfbuild

#endif
