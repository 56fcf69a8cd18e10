// The tool's conversion as a fuzz target (needs pitchnudgecore): settings
// from the input, the file converted from one temporary file to another,
// then the output read back and compared with the input's events.
#ifndef SMFKIT_FUZZ_CONVERT_H
#define SMFKIT_FUZZ_CONVERT_H

#include "eventlog.h"
#include "pitchnudge.h"
#include "targets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace fuzztarget {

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

// The tool's settings from 8 bytes (big-endian 16-bit each): the note,
// velocity and volume increments, then the channel mask (bit c: change
// channel c).
inline Settings settings(const uint8_t* p)
{
    auto word = [p](int i) { return static_cast<uint16_t>(p[i] << 8 | p[i + 1]); };
    Settings s;
    s.noteinc = static_cast<int16_t>(word(0));
    s.velocityinc = static_cast<int16_t>(word(2));
    s.volumeinc = static_cast<int16_t>(word(4));
    for (int c = 0; c < 16; c++)
        s.usechannel[c] = word(6) >> c & 1;
    s.quiet = 1;
    return s;
}

// True when two events of a track lie more than 0x0FFFFFFF ticks apart.
inline bool longpause(const std::vector<Entry>& lines)
{
    unsigned long long last = 0;
    for (const Entry& e : lines) {
        if (e.ticks == ~0ull) {
            last = 0;  // a track begins
            continue;
        }
        if (e.ticks - last > 0x0FFFFFFF)
            return true;
        last = e.ticks;
    }
    return false;
}

// The events of a file as the conversion forwards them (the same reader,
// flags 0), with the values the settings may shift left out.
inline EventLog<MidiRead>* readlog(const Settings& s, const std::string& name, bool text = false)
{
    auto* log = new EventLog<MidiRead>(name.c_str(), nullptr, 0);
    log->described = text;
    for (int c = 0; c < 16; c++)
        log->masks.notes[c] = s.usechannel[c] != 0;
    log->masks.keys = s.noteinc % 12 != 0;
    log->run();
    log->close();
    return log;
}

// Converts the file in into out with settings s and checks the
// outcome: status 0 or 2, 0 only when the reader reported no error; an
// output of at most twice the input and 64 KB, that reads back to its end
// without any error and holds exactly the events the input gave the
// conversion, at the same tick times. Only an input whose header could not
// be read, or a write error, leaves no output, and then the status is 2 or
// 3. status receives the conversion's exit status.
inline const char* convertcheck(Settings s, const std::string& in, const std::string& out, int* status = nullptr)
{
    s.inname = in;
    s.outname = out;
    // A run that makes no output leaves an earlier one in place.
    std::remove(out.c_str());
    int rc = convertfile(s);
    if (status)
        *status = rc;
    if (rc != 0 && rc != 2 && rc != 3)
        return "conversion status neither 0, 2 nor 3";
    std::unique_ptr<EventLog<MidiRead>> given(readlog(s, in));
    if ((rc == 2) != (given->errors > 0))
        return rc == 2 ? "status 2 without a reader error" : "no status 2 after a reader error";
    // The one write error of a regular output: events the conversion leaves
    // out (an end of track inside a chunk) lend their pauses to the next,
    // which may then be too long for a delta time.
    bool shortened = longpause(given->lines);
    if (rc != 2 && (rc == 3) != shortened)
        return rc == 3 ? "status 3 without a pause too long to write" : "a pause too long to write, no status 3";
    long n = filesize(out);
    if (n < 0)
        return rc != 0 ? nullptr : "no output file after a clean conversion";
    if (n == 0)
        return "empty output file";
    long insize = filesize(in);
    if (n > 2 * insize + 65536)
        return "output larger than twice the input and 64 KB";
    std::unique_ptr<EventLog<MidiRead>> written(readlog(s, out));
    if (written->errors)
        return "output does not read back without error";
    if (!written->atend)
        return "output does not read back to its end";
    if (written->ntracks != given->tracks)
        return "output header counts other tracks than were written";
    if (shortened)
        return nullptr;
    // After a read error only the tracks before the failing one: at a cut,
    // a message whose extent depends on the bytes after it (one without a
    // length field, or the first part of a divided one) may read otherwise
    // with the writer's end of track behind it.
    if (rc == 2) {
        size_t last = given->lines.size();
        while (last > 0 && given->lines[last - 1].ticks != ~0ull)
            last--;
        if (last > 0 && written->lines.size() >= last - 1) {
            given->lines.resize(last - 1);
            written->lines.resize(last - 1);
        }
    }
    long at = firstdifference(given->lines, written->lines);
    if (at >= 0) {
        // SMFKIT_FUZZ_VERBOSE set: the lines where they part, for a look at
        // a stored input.
        if (std::getenv("SMFKIT_FUZZ_VERBOSE")) {
            given.reset(readlog(s, in, true));
            written.reset(readlog(s, out, true));
            auto show = [at](const std::vector<std::string>& l) {
                return static_cast<size_t>(at) < l.size() ? l[static_cast<size_t>(at)] : std::string("(end)");
            };
            std::fprintf(stderr, "line %ld: given \"%s\", written \"%s\"\n", at, show(given->texts).c_str(),
                         show(written->texts).c_str());
        }
        return "output events differ from the events the conversion was given";
    }
    return nullptr;
}

// The fuzz input: 8 bytes of settings, then the file.
inline const char* convert(const uint8_t* data, size_t size, const std::string& in, const std::string& out)
{
    if (size < 8 || size > maxinput)
        return nullptr;
    Settings s = settings(data);
    if (!writeall(in, data + 8, size - 8))
        return "cannot write the input file";
    return convertcheck(s, in, out);
}

}  // namespace fuzztarget

#endif
