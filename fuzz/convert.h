// The tool's conversion as a fuzz target (needs pitchnudgecore): settings
// from the input, the file converted from one temporary file to another,
// then the output read back.
#ifndef SMFKIT_FUZZ_CONVERT_H
#define SMFKIT_FUZZ_CONVERT_H

#include "pitchnudge.h"
#include "targets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzztarget {

// Reads a file to its end, noting the first error and whether the end
// came where the file ends.
class ReadBack : public MidiRead {
public:
    explicit ReadBack(const char* name) : MidiRead(name) {}
    void error(const char* message) override
    {
        if (first.empty())
            first = message;
    }
    void warning(const char*) override {}
    void endfile() override { atend = curpos_ >= size(); }
    std::string first;
    bool atend = false;
};

inline bool writeall(const std::string& name, const uint8_t* data, size_t n)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

inline long filesize(const std::string& name)
{
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// Sets the tool's settings from 8 bytes (big-endian 16-bit each): the
// note, velocity and volume increments, then the channel mask (bit c:
// change channel c).
inline void settings(const uint8_t* p)
{
    auto word = [p](int i) { return static_cast<uint16_t>(p[i] << 8 | p[i + 1]); };
    noteinc = static_cast<int16_t>(word(0));
    velocityinc = static_cast<int16_t>(word(2));
    volumeinc = static_cast<int16_t>(word(4));
    for (int c = 0; c < 16; c++)
        usechannel[c] = word(6) >> c & 1;
    quiet = 1;
}

// Converts the file in into out with the current settings and checks the
// outcome: status 0 or 2, and an output that reads back to its end without
// any error. Only an input whose header could not be read leaves no output
// (there was nothing to write), and then the status is 2. status receives
// the conversion's exit status.
inline const char* convertcheck(const std::string& in, const std::string& out, int* status = nullptr)
{
    inname = in.c_str();
    outname = out.c_str();
    // A run that makes no output leaves an earlier one in place.
    std::remove(out.c_str());
    int rc = convertfile();
    if (status)
        *status = rc;
    if (rc != 0 && rc != 2)
        return "conversion status neither 0 nor 2";
    long n = filesize(out);
    if (n < 0)
        return rc == 2 ? nullptr : "no output file after a clean conversion";
    if (n == 0)
        return "empty output file";
    ReadBack back(out.c_str());
    bool clean = back.run() && back.first.empty();
    if (!clean)
        return "output does not read back without error";
    if (!back.atend)
        return "output has bytes after its last track";
    return nullptr;
}

// The fuzz input: 8 bytes of settings, then the file.
inline const char* convert(const uint8_t* data, size_t size, const std::string& in, const std::string& out)
{
    if (size < 8 || size > maxinput)
        return nullptr;
    settings(data);
    if (!writeall(in, data + 8, size - 8))
        return "cannot write the input file";
    return convertcheck(in, out);
}

}  // namespace fuzztarget

#endif
