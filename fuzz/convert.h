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
#include <vector>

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

// Finds the loose system exclusive messages of a file: stored without a
// length field and ended by their first F7, while their first bytes, read
// as a length field, point past that F7. The reader lets a length field
// that points at an F7 decide, so where a loose message ends depends on the
// bytes after it; a conversion changes those bytes, and the output may
// then be read with the message running on into the next events. That is a
// property of the file format's two ways of storing a message, not a fault
// of the conversion, so the targets take such messages out of the input.
class SysexProbe : public MidiRead {
public:
    SysexProbe(const unsigned char* image, int32_t size) : MidiRead(image, size, 0) {}
    void sysex(int32_t n, const unsigned char* d) override
    {
        int32_t at = curpos_ - n;  // the bytes were just read
        if (n > 0 && d[0] == 0xF0) {  // the writer drops a leading F0
            d++;
            n--;
            at++;
        }
        if (n == 1) {
            lone = true;  // F7 alone: the byte after it makes a length field
        } else if (n >= 2 && ((d[0] < 0x80 && d[0] + 1 > n) ||
                              (d[0] >= 0x80 && d[1] < 0x80 && (d[0] & 0x7F) * 128 + d[1] + 2 > n))) {
            loose.push_back(at);
        }
    }
    void error(const char*) override {}
    void warning(const char*) override {}
    std::vector<int32_t> loose;  // where each loose message's bytes begin
    bool lone = false;           // a message of F7 alone was seen
};

// Makes every loose message of the file plain: its first byte becomes 00,
// which as a length field points at itself, not at an F7, so the message
// still ends at its first F7, in the input and in any copy. Returns false
// when a message is left that cannot be made plain (an F7 alone).
inline bool unloose(std::vector<uint8_t>& file)
{
    SysexProbe probe(file.data(), static_cast<int32_t>(file.size()));
    probe.run();
    for (int32_t at : probe.loose)
        file[static_cast<size_t>(at)] = 0x00;
    return !probe.lone;
}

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
// any error. Only an input whose header could not be read leaves an empty
// output (there was nothing to write), and then the status is 2. The input
// should hold no loose message (see unloose); with loose set, one that
// could not be made plain is known to be there, and the read-back may then
// report errors. status receives the conversion's exit status.
inline const char* convertcheck(const std::string& in, const std::string& out, int* status = nullptr,
                                bool loose = false)
{
    inname = in.c_str();
    outname = out.c_str();
    int rc = convertfile();
    if (status)
        *status = rc;
    if (rc != 0 && rc != 2)
        return "conversion status neither 0 nor 2";
    long n = filesize(out);
    if (n < 0)
        return "no output file";
    if (n == 0)
        return rc == 2 ? nullptr : "empty output after a clean conversion";
    ReadBack back(out.c_str());
    bool clean = back.run() && back.first.empty();
    if (loose)
        return nullptr;
    if (!clean)
        return "output does not read back without error";
    if (!back.atend)
        return "output has bytes after its last track";
    return nullptr;
}

// The fuzz input: 8 bytes of settings, then the file, its loose messages
// made plain.
inline const char* convert(const uint8_t* data, size_t size, const std::string& in, const std::string& out)
{
    if (size < 8 || size > maxinput)
        return nullptr;
    settings(data);
    std::vector<uint8_t> file(data + 8, data + size);
    bool plain = unloose(file);
    if (!writeall(in, file.data(), file.size()))
        return "cannot write the input file";
    return convertcheck(in, out, nullptr, !plain);
}

}  // namespace fuzztarget

#endif
