// Pitchnudge end to end: small files converted by the real executable and
// compared byte for byte with the file the conversion must write; the
// failures with their messages and exit statuses; and every corpus file
// converted and read back with the library.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace testutil;

namespace {

using testutil::quote;

// A format 0 file, division 96, with one track of the given event bytes.
// The converted file of such an input has the same header: the writer puts
// the number of tracks it wrote back into the header.
Bytes song(const Bytes& events)
{
    return smf({events});
}

const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});

// Event bytes followed by an end-of-track event at delta 0.
Bytes ended(std::initializer_list<int> events)
{
    return cat(bytes(events), eot);
}

// n data bytes, all below 0x70: never a status byte, never F7.
Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(i % 0x70);
    return b;
}

// Equal bytes; otherwise where they first differ, with the bytes around it
// (whole when both are short).
testing::AssertionResult samebytes(const Bytes& want, const Bytes& got)
{
    if (want == got)
        return testing::AssertionSuccess();
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        i++;
    size_t from = want.size() <= 80 && got.size() <= 80 ? 0 : i < 16 ? 0 : i - 16;
    auto around = [from](const Bytes& b) {
        size_t to = std::min(b.size(), from + 80);
        return from < to ? hex(b.data() + from, static_cast<long>(to - from)) : std::string();
    };
    return testing::AssertionFailure() << "first difference at byte " << i << " (" << want.size()
                                       << " bytes wanted, " << got.size() << " written)\n  want from "
                                       << from << ": " << around(want) << "\n  got  from " << from
                                       << ": " << around(got);
}

// One run of the tool on in.mid in a fresh folder, giving out.mid.
struct Converted {
    Result run;
    bool written = false;
    Bytes out;
};

Converted convert(const std::string& options, const Bytes& input)
{
    TempDir d;
    std::string in = d.path("in.mid"), out = d.path("out.mid");
    writefile(in, input);
    Converted c;
    c.run = pitchnudge(options + " " + quote(in) + " " + quote(out));
    c.written = exists(out);
    if (c.written)
        c.out = readfile(out);
    return c;
}

// Reads a file back as lines that two files with the same music share:
// the header, each track's number, every event with its tick time, each
// track's end time. Delta times live in the tick times; end-of-track events
// become the end line, because the converter leaves them out and the writer
// writes its own at the track's end. A pitch-bend-range setting is taken as
// the three controllers it stands for: written with all their status
// bytes, three controllers read as separate events come back as one
// setting. Warnings (an unknown chunk passed over) need not recur.
class Readback : public RecordingReader {
public:
    using RecordingReader::RecordingReader;

    void track(int t, uint32_t, int) override { lines.push_back(format("track %d", t)); }
    void endtrack(int) override { lines.push_back(format("end @%u", abstime_)); }
    void time(int32_t) override {}
    void endoftrack() override {}
    void percent(int) override {}
    void warning(const char*) override {}
    void pitchbendrange(int c, int s) override { MidiRead::pitchbendrange(c, s); }

    // The shared recorder's lines have a length limit; these carry the
    // payload of events of any size.
    void event(int s, int32_t len, const unsigned char* d) override
    {
        add(format("event %02X %d [", s, len) + hex(d, len) + "]");
    }
    void meta(int t, int32_t len, const unsigned char* d) override
    {
        add(format("meta %02X %d [", t, len) + hex(d, len) + "]");
    }
    void text(int t, int32_t len, const char*, const unsigned char* d) override
    {
        add(format("text %d %d [", t, len) + hex(d, len) + "]");
    }
    void sysex(int32_t len, const unsigned char* d) override
    {
        add(format("sysex %d [", len) + hex(d, len) + "]");
    }
};

struct Read {
    int ok = 0;
    std::vector<std::string> lines;
};

Read readback(const std::string& path)
{
    Readback r(path.c_str());
    Read result;
    result.ok = r.run();
    result.lines = r.lines;
    return result;
}

Read readback(const Bytes& image)
{
    Readback r(image);
    Read result;
    result.ok = r.run();
    result.lines = r.lines;
    return result;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

bool iserror(const std::string& line)
{
    return line.compare(0, 6, "error ") == 0;
}

// ---------------------------------------------------------------------------
// The example conversion. Standard error is a file here, so no progress is
// printed with or without -q (conversionrun_test.cpp shows it on a
// terminal).

TEST(PitchnudgeRun, ExampleFile)
{
    // -q leaves out the notice of the default channels, both halves.
    for (bool quiet : {false, true}) {
        const char* options = quiet ? "-q -note 12" : "-note 12";
        SCOPED_TRACE(options);
        Converted c = convert(options, example);
        EXPECT_EQ(0, c.run.status);
        EXPECT_EQ(quiet ? "" : "1-9 and 11-16.\n", c.run.out);
        EXPECT_EQ(quiet ? "" : "Warning: option -channel not used. Transposing channels: ", c.run.err);
        EXPECT_TRUE(samebytes(example12, c.out));
    }
}

// ---------------------------------------------------------------------------
// Forwarding: each row is one track in and the track that must come out.
// Options that shift notes, velocities and volume on every channel show
// that the events of the row are passed on unchanged all the same.

const char* const shiftall = "-q -note 12 -velocity 10 -volume 10";

struct Forward {
    std::string name;
    std::string options;
    Bytes in;
    Bytes out = {};  // empty: the same as in
};

std::vector<Forward> forwardrows()
{
    std::vector<Forward> rows = {
        {"program", shiftall,
         ended({0x00, 0xC0, 0x05,    // program 5
                0x00, 0xCF, 0x7F})}, // program 127 on channel 16
        {"pitchbend", shiftall,
         ended({0x00, 0xE0, 0x00, 0x40,    // centre
                0x00, 0xE5, 0x7F, 0x7F})}, // top, channel 6
        {"polyaftertouch", shiftall,
         ended({0x00, 0xA0, 0x3C, 0x40})},  // note 60 keeps its number
        {"aftertouch", shiftall, ended({0x00, 0xD0, 0x40})},
        {"songposition", shiftall, ended({0x00, 0xF2, 0x10, 0x20})},
        {"songselect", shiftall, ended({0x00, 0xF3, 0x05})},
        {"realtime", shiftall,
         ended({0x00, 0xF6,    // tune request
                0x00, 0xF8,    // clock
                0x00, 0xFA,    // start
                0x00, 0xFB,    // continue
                0x00, 0xFC,    // stop
                0x00, 0xFE})}, // active sensing
        {"sysex", shiftall, ended({0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7})},
        // A message sent in parts: the first part (length 3, no F7) and
        // its continuation 16 ticks later come out as they are. (The
        // first-F7 rule once made a note-on of 03 11 22 and moved the end
        // of the track.)
        {"sysex_divided", shiftall,
         bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00,   // first part
                0x10, 0xF7, 0x03, 0x11, 0x22, 0xF7,   // continuation at 16
                0x60, 0xFF, 0x2F, 0x00})},            // end of track at 112
        {"sysex_divided_three_parts", shiftall,
         ended({0x00, 0xF0, 0x02, 0x01, 0x02,        // the first part ...
                0x00, 0xF7, 0x02, 0x03, 0x04,        // ... goes on ...
                0x00, 0xF7, 0x01, 0xF7})},           // ... and ends

        // No length field: the first F7 ends it; not the XG template.
        {"sysex_without_length", shiftall,
         ended({0x00, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})},
        {"gmreset", shiftall, ended({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})},
        // A message whose first byte is F0 (no length field of that size
        // fits): the F0 is one of its bytes, once dropped by the writer.
        {"sysex_beginning_with_f0", shiftall, ended({0x00, 0xF0, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})},
        {"gsreset", shiftall,
         ended({0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
        {"gsexit", shiftall,
         ended({0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7})},
        {"xgreset", shiftall,
         ended({0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})},
        {"meta", shiftall,
         ended({0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41,   // sequencer specific
                0x00, 0xFF, 0x60, 0x01, 0x09})},            // a type nobody defined
        {"text", shiftall,
         ended({0x00, 0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o',   // text
                0x00, 0xFF, 0x03, 0x02, 'p', 'f',                  // track name
                0x00, 0xFF, 0x0F, 0x01, 'z'})},                    // type 15, no kind name
        {"empty_text", shiftall, ended({0x00, 0xFF, 0x01, 0x00})},
        {"tempo", shiftall, ended({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})},
        // A tempo of another length than 3 is no tempo: copied as it is.
        {"tempo_long", shiftall, ended({0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00})},
        {"tempo_short", shiftall, ended({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})},
        {"tempo_empty", shiftall, ended({0x00, 0xFF, 0x51, 0x00})},
        {"timesig", shiftall, ended({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08})},
        // Exponents 9 (once written as 2) and 16 (no denominator at all).
        {"timesig_512", shiftall, ended({0x00, 0xFF, 0x58, 0x04, 0x04, 0x09, 0x18, 0x08})},
        {"timesig_exponent_16", shiftall, ended({0x00, 0xFF, 0x58, 0x04, 0x04, 0x10, 0x18, 0x08})},
        // Data bytes with the top bit set, which a bend value or a song
        // position cannot hold: copied as they are (once written as 00 40).
        {"pitchbend_top_bit", shiftall, ended({0x00, 0xE0, 0x00, 0xC0})},
        {"songposition_top_bit", shiftall, ended({0x00, 0xF2, 0x81, 0x02})},
        {"channelprefix", shiftall, ended({0x00, 0xFF, 0x20, 0x01, 0x05})},
        {"port", shiftall, ended({0x00, 0xFF, 0x21, 0x01, 0x02})},
        {"seqnumber", shiftall, ended({0x00, 0xFF, 0x00, 0x02, 0x00, 0x07})},
        // A sequence number of one byte is no sequence number: copied as it is.
        {"seqnumber_short", shiftall, ended({0x00, 0xFF, 0x00, 0x01, 0x05})},
        {"smpte", shiftall, ended({0x00, 0xFF, 0x54, 0x05, 0x60, 0x01, 0x02, 0x03, 0x04})},

        // The input's end of track is replaced by the writer's, which keeps
        // the trailing pause (0x180 ticks here).
        {"endoftrack_pause", "-q -note 12",
         bytes({0x00, 0x90, 0x3C, 0x40,       // note on 60
                0x83, 0x00, 0xFF, 0x2F, 0x00}),  // end of track at 384
         bytes({0x00, 0x90, 0x48, 0x40, 0x83, 0x00, 0xFF, 0x2F, 0x00})},
        // An end of track inside the chunk is left out; its delta time
        // carries over to the next event.
        {"endoftrack_inside", "-q -note 12",
         bytes({0x08, 0xFF, 0x2F, 0x00,   // end of track at 8
                0x10, 0x90, 0x3C, 0x40,   // note on 60 at 24
                0x20, 0xFF, 0x2F, 0x00}), // end of track at 56
         bytes({0x18, 0x90, 0x48, 0x40, 0x20, 0xFF, 0x2F, 0x00})},
        // A track without one gets one.
        {"endoftrack_missing", "-q -note 12", bytes({0x00, 0x90, 0x3C, 0x40}),
         bytes({0x00, 0x90, 0x48, 0x40, 0x00, 0xFF, 0x2F, 0x00})},
        // The running status is kept across the empty text meta event in
        // the input; the writer gives the note after it its status byte.
        {"running_status_across_meta", "-q -note 12",
         ended({0x00, 0x90, 0x3C, 0x40,   // note on 60
                0x00, 0xFF, 0x01, 0x00,   // empty text
                0x00, 0x3E, 0x40}),       // note on 62, running status
         ended({0x00, 0x90, 0x48, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x90, 0x4A, 0x40})},

        // Escape packets go out verbatim, the length field included; the
        // running status of the input survives them.
        {"escape", shiftall, ended({0x00, 0xF7, 0x03, 0x01, 0x02, 0x03})},
        {"escape_empty", shiftall, ended({0x00, 0xF7, 0x00})},
        {"escape_running_status", "-q -note 12",
         ended({0x00, 0x90, 0x3C, 0x40,   // note on 60
                0x00, 0xF7, 0x01, 0xF8,   // a clock sent as an escape packet
                0x00, 0x3E, 0x40}),       // note on 62, running status
         ended({0x00, 0x90, 0x48, 0x40, 0x00, 0xF7, 0x01, 0xF8, 0x00, 0x90, 0x4A, 0x40})},

        // The pitch-bend-range setting: controllers 101, 100 and 6 at delta
        // 0 come out as the same three messages.
        {"pitchbendrange", shiftall,
         ended({0x10, 0xB0, 0x65, 0x00,    // RPN MSB 0 at 16
                0x00, 0xB0, 0x64, 0x00,    // RPN LSB 0
                0x00, 0xB0, 0x06, 0x0C})}, // data entry 12
        // Written with running status they are three controllers, which
        // the writer writes with their status bytes.
        {"pitchbendrange_running", shiftall,
         ended({0x10, 0xB0, 0x65, 0x00, 0x00, 0x64, 0x00, 0x00, 0x06, 0x0C}),
         ended({0x10, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x0C})},
    };

    // Every controller but 7 keeps its value; those with a callback of
    // their own (0, 1, 2, 4, 5, 6, 10, 11, 32, 64, 91, 93, 96, 97, 100 and
    // 101 without the rest of a pitch-bend-range setting) and a few without.
    for (int c : {0, 1, 2, 3, 4, 5, 6, 10, 11, 32, 38, 39, 64, 91, 93, 96, 97, 100, 101, 121, 127}) {
        for (int value : {0x00, 0x40}) {
            rows.push_back({format("controller%d_%d", c, value), shiftall,
                            ended({0x00, 0xB3, c, value})});
        }
    }

    // Key signatures: transposed by the note increment round the circle of
    // fifths into -5..6 sharps, minor flag kept; unchanged when the
    // increment is a whole number of octaves.
    struct Key {
        const char* name;
        const char* options;
        int sf, minor, outsf;
    } keys[] = {
        {"C_up1_Db", "-q -note 1", 0, 0, -5},
        {"C_up7_G", "-q -note 7", 0, 0, 1},
        {"C_down1_B", "-q -note -1", 0, 0, 5},
        {"C_up6_Fsharp", "-q -note 6", 0, 0, 6},
        {"C_up5_F", "-q -note 5", 0, 0, -1},
        {"D_up1_Eb", "-q -note 1", 2, 0, -3},
        {"cminor_up1_csharpminor", "-q -note 1", -3, 1, 4},
        {"aminor_up2_bminor", "-q -note 2", 0, 1, 2},
        {"Csharp_up12_kept", "-q -note 12", 7, 0, 7},
        {"D_down12_kept", "-q -note -12", 2, 0, 2},
        {"Cb_up24_kept", "-q -note 24", -7, 1, -7},
        {"Bb_note0_kept", "-q -velocity 10", -2, 0, -2},
    };
    for (const Key& k : keys) {
        rows.push_back({std::string("keysig_") + k.name, k.options,
                        ended({0x00, 0xFF, 0x59, 0x02, k.sf & 0xFF, k.minor}),
                        ended({0x00, 0xFF, 0x59, 0x02, k.outsf & 0xFF, k.minor})});
    }
    // Nine sharps is no key the reader accepts: copied as a plain meta event.
    rows.push_back({"keysig_nine_sharps", "-q -note 1", ended({0x00, 0xFF, 0x59, 0x02, 0x09, 0x00})});

    // Events larger than the read window come out whole.
    rows.push_back({"text_2000", shiftall,
                    cat(cat(bytes({0x00, 0xFF, 0x01, 0x8F, 0x50}), letters(2000)), eot)});
    // The length field A7 06 (4998): 4997 message bytes and F7.
    Bytes lengthfield = cat(cat(bytes({0x00, 0xF0, 0xA7, 0x06}), pattern(4997)), bytes({0xF7}));
    rows.push_back({"sysex_5000", shiftall, cat(lengthfield, eot)});
    // No length field: 4999 bytes up to the F7 far beyond the window.
    Bytes plain = cat(cat(bytes({0x00, 0xF0}), pattern(4999)), bytes({0xF7}));
    rows.push_back({"sysex_5000_without_length", shiftall, cat(plain, eot)});

    for (Forward& r : rows)
        if (r.out.empty())
            r.out = r.in;
    return rows;
}

// Rows show as their names in test listings, not as raw bytes.
void PrintTo(const Forward& row, std::ostream* os) { *os << row.name; }

class Forwarding : public testing::TestWithParam<Forward> {};

TEST_P(Forwarding, Bytes)
{
    const Forward& row = GetParam();
    Converted c = convert(row.options, song(row.in));
    EXPECT_EQ(0, c.run.status) << c.run.out << c.run.err;
    // Nothing but the notes about the default channels (unless -q) and,
    // when notes are shifted on the drum channel too, about the drums.
    bool channels = row.options.find("-channel") != std::string::npos;
    bool quiet = row.options.rfind("-q ", 0) == 0 || row.options.find(" -q") != std::string::npos;
    bool drums = !channels && row.options.find("-note") != std::string::npos &&
                 (row.options.find("-velocity") != std::string::npos || row.options.find("-volume") != std::string::npos);
    EXPECT_EQ(std::string(channels || quiet ? "" : "Warning: option -channel not used. Transposing channels: ") +
                  (drums ? "Warning: notes on channel 10 (drums) are not transposed.\n" : ""),
              c.run.err);
    EXPECT_TRUE(samebytes(song(row.out), c.out));
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, Forwarding, testing::ValuesIn(forwardrows()),
                         [](const testing::TestParamInfo<Forward>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Shifting: notes, velocities and volume limited to their ranges, on the
// selected channels only.

struct Shift {
    const char* name;
    const char* options;
    Bytes in;
    Bytes out;
};

const Shift shiftrows[] = {
    {"note_up_to_127", "-q -note 12",
     ended({0x00, 0x90, 0x78, 0x40,    // note on 120
            0x60, 0x80, 0x78, 0x40}),  // note off 120
     ended({0x00, 0x90, 0x7F, 0x40, 0x60, 0x80, 0x7F, 0x40})},
    {"note_down_to_0", "-q -note -12",
     ended({0x00, 0x90, 0x05, 0x40, 0x60, 0x80, 0x05, 0x40}),
     ended({0x00, 0x90, 0x00, 0x40, 0x60, 0x80, 0x00, 0x40})},
    // A note-on stays a note-on: velocity 10 or 20 minus 20 gives 1, not a
    // note-off.
    {"noteon_velocity_at_least_1", "-q -velocity -20",
     ended({0x00, 0x90, 0x3C, 0x0A,    // note on 60, velocity 10
            0x00, 0x3E, 0x14}),        // note on 62, velocity 20
     ended({0x00, 0x90, 0x3C, 0x01, 0x00, 0x3E, 0x01})},
    // A note-off goes down to 0, and one of velocity 0 stays 0.
    {"noteoff_velocity_down", "-q -velocity -20",
     ended({0x00, 0x80, 0x3C, 0x40,    // note off 60, velocity 64
            0x00, 0x3E, 0x00,          // note off 62, velocity 0
            0x00, 0x3F, 0x10}),        // note off 63, velocity 16
     ended({0x00, 0x80, 0x3C, 0x2C, 0x00, 0x3E, 0x00, 0x00, 0x3F, 0x00})},
    // A note-on of velocity 0 is a note-off; with velocity 10 added it is
    // written as a real note-off.
    {"noteon_zero_becomes_noteoff", "-q -velocity 10",
     ended({0x00, 0x90, 0x3C, 0x40,    // note on 60, velocity 64
            0x60, 0x3C, 0x00}),        // note on 60, velocity 0
     ended({0x00, 0x90, 0x3C, 0x4A, 0x60, 0x80, 0x3C, 0x0A})},
    // The largest increments the command line takes, from both ends.
    {"velocity_plus_127", "-q -velocity 127",
     ended({0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40}),
     ended({0x00, 0x90, 0x3C, 0x7F, 0x00, 0x80, 0x3C, 0x7F})},
    // The note-off of velocity 0 after a note-on is written in note-on
    // form, by running status.
    {"velocity_minus_127", "-q -velocity -127",
     ended({0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40}),
     ended({0x00, 0x90, 0x3C, 0x01, 0x00, 0x3C, 0x00})},
    {"velocity_127_from_1", "-q -velocity 127",
     ended({0x00, 0x90, 0x3C, 0x01, 0x00, 0x80, 0x3C, 0x00}),
     ended({0x00, 0x90, 0x3C, 0x7F, 0x00, 0x80, 0x3C, 0x7F})},
    {"note_plus_127", "-q -note 127", ended({0x00, 0x90, 0x3C, 0x40}), ended({0x00, 0x90, 0x7F, 0x40})},
    {"note_minus_127", "-q -note -127", ended({0x00, 0x90, 0x3C, 0x40}), ended({0x00, 0x90, 0x00, 0x40})},
    {"note_127_from_0", "-q -note 127", ended({0x00, 0x90, 0x00, 0x40}), ended({0x00, 0x90, 0x7F, 0x40})},
    {"note_minus_127_from_127", "-q -note -127", ended({0x00, 0x90, 0x7F, 0x40}), ended({0x00, 0x90, 0x00, 0x40})},
    // Note and velocity are limited each on its own.
    {"note_and_velocity", "-q -note 12 -velocity 10",
     ended({0x00, 0x90, 0x78, 0x78}), ended({0x00, 0x90, 0x7F, 0x7F})},
    {"volume_plus_127", "-q -volume 127", ended({0x00, 0xB0, 0x07, 0x40}), ended({0x00, 0xB0, 0x07, 0x7F})},
    {"volume_minus_127", "-q -volume -127", ended({0x00, 0xB0, 0x07, 0x40}), ended({0x00, 0xB0, 0x07, 0x00})},
    {"volume_127_from_0", "-q -volume 127", ended({0x00, 0xB0, 0x07, 0x00}), ended({0x00, 0xB0, 0x07, 0x7F})},
    // Only controller 7 is volume; notes are not touched by -volume.
    {"volume_only_controller_7", "-q -volume 10",
     ended({0x00, 0xB0, 0x07, 0x40,    // volume 64
            0x00, 0xB0, 0x27, 0x40,    // volume LSB (39)
            0x00, 0xB0, 0x0B, 0x40,    // expression
            0x00, 0x90, 0x3C, 0x40}),  // note on 60
     ended({0x00, 0xB0, 0x07, 0x4A, 0x00, 0xB0, 0x27, 0x40, 0x00, 0xB0, 0x0B, 0x40, 0x00, 0x90, 0x3C, 0x40})},
    // Velocity and note increments leave the volume alone.
    {"volume_kept_by_note_and_velocity", "-q -note 12 -velocity 10",
     ended({0x00, 0xB0, 0x07, 0x40}), ended({0x00, 0xB0, 0x07, 0x40})},
    {"volume_selected_channel", "-q -volume 10 -channel 2",
     ended({0x00, 0xB0, 0x07, 0x40, 0x00, 0xB1, 0x07, 0x40}),
     ended({0x00, 0xB0, 0x07, 0x40, 0x00, 0xB1, 0x07, 0x4A})},

    // Channel 10 (index 9): notes keep their numbers when it is selected,
    // velocities are shifted; channel 1 is not selected here.
    {"drums_selected", "-q -note 5 -velocity 10 -channel 10",
     ended({0x00, 0x99, 0x24, 0x40,    // channel 10 note on 36
            0x00, 0x90, 0x3C, 0x40,    // channel 1 note on 60
            0x60, 0x89, 0x24, 0x40}),  // channel 10 note off 36
     ended({0x00, 0x99, 0x24, 0x4A, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x89, 0x24, 0x4A})},
    {"drums_selected_note_only", "-q -note 5 -channel 10",
     ended({0x00, 0x99, 0x24, 0x40}), ended({0x00, 0x99, 0x24, 0x40})},
    // Without -channel, -note leaves channel 10 out entirely ...
    {"drums_default_note", "-q -note 5",
     ended({0x00, 0x99, 0x24, 0x40, 0x00, 0x90, 0x3C, 0x40}),
     ended({0x00, 0x99, 0x24, 0x40, 0x00, 0x90, 0x41, 0x40})},
    // ... and -velocity takes all sixteen.
    {"drums_default_velocity", "-q -note 5 -velocity 10",
     ended({0x00, 0x99, 0x24, 0x40, 0x00, 0x90, 0x3C, 0x40}),
     ended({0x00, 0x99, 0x24, 0x4A, 0x00, 0x90, 0x41, 0x4A})},

    {"unselected_channel", "-q -note 12 -velocity 10 -channel 2",
     ended({0x00, 0x90, 0x3C, 0x40,    // channel 1: unchanged
            0x00, 0x91, 0x3C, 0x40,    // channel 2: shifted
            0x00, 0x80, 0x3C, 0x40,    // channel 1 note off
            0x00, 0x81, 0x3C, 0x40}),  // channel 2 note off
     ended({0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x48, 0x4A, 0x00, 0x80, 0x3C, 0x40, 0x00, 0x81, 0x48, 0x4A})},
    {"channel_list", "-q -note 12 -channel 1 3 16",
     ended({0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x3C, 0x40, 0x00, 0x92, 0x3C, 0x40, 0x00, 0x9F, 0x3C, 0x40}),
     ended({0x00, 0x90, 0x48, 0x40, 0x00, 0x91, 0x3C, 0x40, 0x00, 0x92, 0x48, 0x40, 0x00, 0x9F, 0x48, 0x40})},
};

void PrintTo(const Shift& row, std::ostream* os) { *os << row.name; }

class Shifting : public testing::TestWithParam<Shift> {};

TEST_P(Shifting, Bytes)
{
    const Shift& row = GetParam();
    Converted c = convert(row.options, song(row.in));
    EXPECT_EQ(0, c.run.status) << c.run.out << c.run.err;
    EXPECT_TRUE(samebytes(song(row.out), c.out));
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, Shifting, testing::ValuesIn(shiftrows),
                         [](const testing::TestParamInfo<Shift>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files that cannot be opened, read or written: the message, the exit
// status and whether an output file appears. Each row runs in a folder
// holding in.mid (the example) and the folder adir.

struct Refusal {
    const char* name;
    const char* in;       // relative to the folder unless absolute
    const char* out;
    const char* prefix;   // "in" or "out": whose name begins the message
    const char* message;
    int status;
};

const Refusal refusals[] = {
    {"missing_input", "missing.mid", "out.mid", "in", ": No such file or directory\n", 1},
    {"output_folder_missing", "in.mid", "nodir/out.mid", "out", ": No such file or directory\n", 1},
    {"input_is_folder", "adir", "out.mid", "in", ": not a regular file\n", 1},
    {"input_is_device", "/dev/null", "out.mid", "in", ": not a regular file\n", 1},
    {"input_too_large", "big.mid", "out.mid", "in", ": file too large (more than 2 GiB)\n", 1},
    {"disk_full", "in.mid", "/dev/full", "", "midi write error: write error (maybe disk full)\n", 3},
};

void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, MessageAndStatus)
{
    const Refusal& row = GetParam();
    TempDir d;
    auto place = [&d](const char* name) { return name[0] == '/' ? std::string(name) : d.path(name); };
    std::string in = place(row.in), out = place(row.out);
    writefile(d.path("in.mid"), example);
    ASSERT_EQ(0, mkdir(d.path("adir").c_str(), 0755));
    if (std::string(row.in) == "big.mid") {
        // Sparse: just over 2 GiB without the disk space.
        writefile(in, Bytes());
        if (truncate(in.c_str(), 0x80000000LL) != 0)
            GTEST_SKIP() << "cannot make a 2 GiB file here";
    }

    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " " + quote(out));
    std::string who = row.prefix == std::string("in") ? in : row.prefix == std::string("out") ? out : "";
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(who + row.message, r.err);
    EXPECT_EQ("", r.out);
    if (row.status == 1 && out[0] != '/') {
        EXPECT_FALSE(exists(out)) << "no output file for a refused run";
    }
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, Refused, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Read errors: status 2, the error on standard output, the position where
// the failing chunk or event began, and an output file holding what was
// forwarded before the failure (none when the header could not be read).

struct Failure {
    const char* name;
    Bytes in;
    const char* out;     // standard output
    int32_t position;    // printed after the input's name
    Bytes written;       // the output file; empty for none
};

Bytes twotracks(const Bytes& second)
{
    Bytes b = cat(mthd(1, 2, 96), mtrk(ended({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})));  // tempo
    return cat(b, second);
}

const Failure failures[] = {
    {"no_header", bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}),
     "// error: missing midi header MThd\n", 0, Bytes()},
    {"empty_file", Bytes(), "// error: missing midi header MThd\n", 0, Bytes()},
    {"format_3", cat(mthd(3, 1, 96), mtrk(eot)), "// error: invalid midi version\n", 0, Bytes()},
    // Position 27: the F1 after the note and its delta time.
    {"unexpected_command", song(bytes({0x00, 0x90, 0x3C, 0x40, 0x10, 0xF1, 0x00})),
     "// error: unexpected command byte F1\n", 27,
     // The delta time before the failing event was forwarded already.
     song(bytes({0x00, 0x90, 0x48, 0x40, 0x10, 0xFF, 0x2F, 0x00}))},
    {"data_byte_first", song(bytes({0x00, 0x3C, 0x40})), "// error: illegal midi command 3C\n", 23, song(eot)},
    {"sysex_without_end", song(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0x02, 0x03})),
     "// error: end of sysex not found or sysex too large\n", 27,
     song(bytes({0x00, 0x90, 0x48, 0x40, 0x00, 0xFF, 0x2F, 0x00}))},
    // The second chunk is garbage: the first byte of that chunk (33).
    {"garbage_chunk", twotracks(bytes({0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00})),
     "// error: missing midi track MTrk\n", 33,
     cat(mthd(1, 1, 96), mtrk(ended({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})))},
    // Two tracks declared, one present: the end of the input (33).
    {"track_missing", twotracks(Bytes()),
     "// error: unexpected end of file\n// error: missing midi track MTrk\n", 33,
     cat(mthd(1, 1, 96), mtrk(ended({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})))},
    // A track length of FFFFFFFF runs past the end of the input (34): the
    // events there are kept and the cut reported. (It once wrapped round
    // to an empty track: notes dropped, status 0.)
    {"track_length_ffffffff",
     cat(mthd(0, 1, 96), mtrk(ended({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}), 0xFFFFFFFF)),
     "// error: unexpected end of file\n", 0x22, song(ended({0x00, 0x90, 0x48, 0x40, 0x60, 0x80, 0x48, 0x40}))},
    // 32767 tracks declared; the second chunk, at 34, declares (6 - 34)
    // mod 2^32 bytes, whose end once wrapped round to the first track: it
    // was converted 32767 times, with status 0. The end lies beyond the
    // input (42).
    {"track_end_wraps_round",
     cat(cat(mthd(1, 32767, 96), mtrk(ended({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}))),
         bytes({'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xE4})),
     "// error: unexpected end of file\n", 0x2A,
     cat(cat(mthd(1, 2, 96), mtrk(ended({0x00, 0x90, 0x48, 0x40, 0x60, 0x80, 0x48, 0x40}))), mtrk(eot))},
    // The first track's length runs past the end of the input: its end of
    // track ends it, the tracks after it are converted too, and the cut is
    // reported once, at the end of the input (62). (The second and third
    // chunks were once read as notes of the first.)
    {"track_length_too_large",
     cat(cat(cat(mthd(1, 3, 96), mtrk(ended({0x00, 0x90, 0x3C, 0x40}), 1000)), mtrk(ended({0x00, 0x90, 0x3E, 0x40}))),
         mtrk(ended({0x00, 0x90, 0x40, 0x40}))),
     "// error: unexpected end of file\n", 0x3E,
     cat(cat(cat(mthd(1, 3, 96), mtrk(ended({0x00, 0x90, 0x48, 0x40}))), mtrk(ended({0x00, 0x90, 0x4A, 0x40}))),
         mtrk(ended({0x00, 0x90, 0x4C, 0x40})))},
    // The second chunk's tag is there, its length cut: the cut alone is
    // reported, at the chunk (33), and no second track is written.
    {"chunk_length_cut", twotracks(bytes({'M', 'T', 'r', 'k', 0x00, 0x00})), "// error: unexpected end of file\n", 33,
     cat(mthd(1, 1, 96), mtrk(ended({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})))},
    // The header cut in its track count: it reaches the writer, its
    // missing fields 0, and the run fails at the header (0).
    {"header_cut", bytes({'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00}),
     "// error: unexpected end of file\n", 0, mthd(1, 0, 0)},
    // Cut inside a delta time of three bytes (28): reported once.
    {"delta_time_cut", cat(mthd(0, 1, 96), mtrk(bytes({0x00, 0x90, 0x3C, 0x40, 0x83, 0x80}), 20)),
     "// error: unexpected end of file\n", 0x1C, song(ended({0x00, 0x90, 0x48, 0x40}))},
    // 40000 tracks declared, one there (a negative count once read none,
    // status 0): the second is missing at the end of the input (34).
    {"track_count_40000",
     cat(mthd(1, 40000, 96), mtrk(ended({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}))),
     "// error: unexpected end of file\n// error: missing midi track MTrk\n", 0x22,
     cat(mthd(1, 1, 96), mtrk(ended({0x00, 0x90, 0x48, 0x40, 0x60, 0x80, 0x48, 0x40})))},
};

void PrintTo(const Failure& row, std::ostream* os) { *os << row.name; }

class ReadFailure : public testing::TestWithParam<Failure> {};

TEST_P(ReadFailure, ReportedAndFileKept)
{
    const Failure& row = GetParam();
    TempDir d;
    std::string in = d.path("in.mid"), out = d.path("out.mid");
    writefile(in, row.in);
    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " " + quote(out));
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(row.out, r.out);
    EXPECT_EQ(in + format(": midi read error at %04X\n", row.position), r.err);
    // Before the header nothing was written: no output is made at all.
    if (row.written.empty()) {
        EXPECT_FALSE(exists(out));
        return;
    }
    ASSERT_TRUE(exists(out));
    EXPECT_TRUE(samebytes(row.written, readfile(out)));
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, ReadFailure, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// A long track cut off in an event beyond the first window: every event
// before it is in the output, which ends with its own end of track.
TEST(PitchnudgeTruncated, LongTrackKeepsEventsBeforeTheCut)
{
    // Note on 60 at 0, then 499 note-ons by running status one tick apart:
    // 4 + 3 * 499 bytes. The input is cut after the 401st event's delta
    // time and first data byte, far beyond the window the track began in.
    Bytes events = bytes({0x00, 0x90, 0x3C, 0x40});
    Bytes shifted = bytes({0x00, 0x90, 0x48, 0x40});
    for (int i = 1; i < 500; i++) {
        events = cat(events, bytes({0x01, 0x3C, 0x40}));
        if (i < 400)
            shifted = cat(shifted, bytes({0x01, 0x48, 0x40}));
    }
    Bytes input = song(cat(events, eot));
    const int32_t cut = 26 + 3 * 399 + 2;
    input.resize(static_cast<size_t>(cut));

    TempDir d;
    std::string in = d.path("in.mid"), out = d.path("out.mid");
    writefile(in, input);
    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " " + quote(out));
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("// error: unexpected end of file\n", r.out);
    // The failing event begins after its delta time.
    EXPECT_EQ(in + format(": midi read error at %04X\n", cut - 1), r.err);
    // The last delta time was forwarded before the event failed.
    EXPECT_TRUE(samebytes(song(cat(shifted, bytes({0x01, 0xFF, 0x2F, 0x00}))), readfile(out)));
}

// The input cut at every length: the run ends with status 2 and an error
// on standard output, and whatever was written is a well-formed file that
// the library reads without error, holding a prefix of the full output.
TEST(PitchnudgeTruncated, EveryCutGivesAWellFormedFile)
{
    const Bytes full = twotracks(mtrk(ended({0x00, 0x90, 0x3C, 0x40,     // note on 60
                                             0x60, 0x80, 0x3C, 0x40})));  // note off 60
    Converted whole = convert("-q -note 12 -channel 1", full);
    ASSERT_EQ(0, whole.run.status);
    std::vector<std::string> all = readback(whole.out).lines;

    for (size_t n = 0; n < full.size(); n++) {
        SCOPED_TRACE(format("cut to %zu bytes", n));
        Converted c = convert("-q -note 12 -channel 1", Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        EXPECT_EQ(2, c.run.status);
        EXPECT_EQ(0u, c.run.out.find("// error: ")) << c.run.out;
        // Without the header's tag and length nothing is forwarded, and no
        // output is made; a header cut short still reaches the writer, its
        // missing fields 0.
        if (n < 8) {
            EXPECT_FALSE(c.written) << "nothing was forwarded";
            continue;
        }
        ASSERT_TRUE(c.written);
        Read r = readback(c.out);
        EXPECT_EQ(1, r.ok) << joined(r.lines);
        for (const std::string& l : r.lines)
            EXPECT_FALSE(iserror(l)) << l;
        // The event lines of the cut output come in the full output's
        // order; header and track counts may be smaller.
        size_t at = 0;
        for (const std::string& l : r.lines) {
            if (l.compare(0, 6, "header") == 0 || l.compare(0, 3, "end") == 0)
                continue;
            auto it = std::find(all.begin() + static_cast<long>(at), all.end(), l);
            EXPECT_NE(all.end(), it) << l << " is not in the full output in this order";
            if (it != all.end())
                at = static_cast<size_t>(it - all.begin()) + 1;
        }
    }
}

// Cut inside the second track, whose rest the window held: the first
// track comes out whole, the second with the events before the cut.
TEST(PitchnudgeTruncated, CutInLastTrack)
{
    Bytes full = twotracks(mtrk(ended({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40})));
    Bytes input(full.begin(), full.end() - 5);  // cut inside the note off
    Converted c = convert("-q -note 12 -channel 1", input);
    EXPECT_EQ(2, c.run.status);
    EXPECT_EQ("// error: unexpected end of file\n", c.run.out);
    // The delta time of the cut note-off was forwarded before it failed.
    EXPECT_TRUE(samebytes(twotracks(mtrk(bytes({0x00, 0x90, 0x48, 0x40, 0x60, 0xFF, 0x2F, 0x00}))), c.out));
}

// More than 32767 tracks: every one is converted and counted in the header.
TEST(PitchnudgeTracks, FortyThousand)
{
    Bytes input = mthd(1, 40000, 96);
    Bytes want = input;
    for (int t = 0; t < 40000; t++) {
        Bytes channel = bytes({0x00, 0x90 + t % 16, 0x3C, 0x40});
        Bytes shifted = bytes({0x00, 0x90 + t % 16, t % 16 == 9 ? 0x3C : 0x48, 0x40});
        input = cat(std::move(input), mtrk(cat(channel, eot)));
        want = cat(std::move(want), mtrk(cat(shifted, eot)));
    }
    Converted c = convert("-note 12", input);
    EXPECT_EQ(0, c.run.status) << c.run.out;
    EXPECT_EQ("1-9 and 11-16.\n", c.run.out);
    EXPECT_TRUE(samebytes(want, c.out));
}

// A file size limit (a full disk under a regular file): the write failure
// is reported once, not once per buffer load, and the status is 3.
TEST(PitchnudgeStatus, WriteFailureReportedOnce)
{
    Bytes events = bytes({0x00, 0x90, 0x3C, 0x40});
    for (int i = 0; i < 100000; i++)
        events = cat(std::move(events), bytes({0x01, 0x3C, 0x40}));
    TempDir d;
    std::string in = d.path("in.mid"), out = d.path("out.mid");
    writefile(in, song(cat(events, eot)));
    // 32 KB with 512-byte blocks, 64 KB with 1024; SIGXFSZ ignored, so
    // that the write fails instead of ending the program.
    Result r = run("ulimit -f 64 && trap '' XFSZ && exec '" PITCHNUDGE_EXE "' -q -note 12 -channel 1 " + quote(in) +
                   " " + quote(out));
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("midi write error: write error (maybe disk full)\n", r.err);
    EXPECT_LE(readfile(out).size(), 65536u);
}

// An end of track inside a chunk is left out and lends its pause to the
// next event: two pauses of 0x0FFFFFFF are more than a delta time holds.
// The note would come early: a write error, and no output file.
TEST(PitchnudgeStatus, PauseTooLongForOneDelta)
{
    Converted c = convert("-q -note 12 -channel 1",
                          song(ended({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00,    // end of track
                                      0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}))); // note on 60
    EXPECT_EQ(3, c.run.status);
    EXPECT_EQ("", c.run.out);
    const std::string pause = "warning: Unrealistic large pause found\n"
                              "midi write warning: generating unrealistic large pause\n";
    EXPECT_EQ(pause + pause + "midi write error: pause too long for a delta time, shortened to 0x0FFFFFFF ticks\n",
              c.run.err);
    EXPECT_FALSE(c.written);
}

// A read error outranks a write error in the exit status.
TEST(PitchnudgeStatus, ReadErrorBeforeWriteError)
{
    TempDir d;
    std::string in = d.path("in.mid");
    writefile(in, song(bytes({0x00, 0x90, 0x3C, 0x40, 0x10, 0xF1})));
    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " /dev/full");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("// error: unexpected command byte F1\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("midi write error: write error (maybe disk full)\n")) << r.err;
}

// ---------------------------------------------------------------------------
// Warnings leave the exit status 0; the file is converted in full.

struct Warned {
    const char* name;
    Bytes in;
    Bytes out;
    const char* err;
};

const Warned warnings[] = {
    {"control_value", song(ended({0x00, 0xB0, 0x01, 0x80})), song(ended({0x00, 0xB0, 0x01, 0x80})),
     "warning: invalid control value used\n"},
    {"program_number", song(ended({0x00, 0xC0, 0x80})), song(ended({0x00, 0xC0, 0x80})),
     "warning: invalid program used\n"},
    // An unknown chunk before the track is passed over and not copied.
    {"unknown_chunk",
     cat(cat(mthd(0, 1, 96), bytes({'X', 'F', 'I', 'L', 0x00, 0x00, 0x00, 0x02, 0x12, 0x34})),
         mtrk(ended({0x00, 0x90, 0x3C, 0x40}))),
     song(ended({0x00, 0x90, 0x48, 0x40})), "warning: unknown chunk skipped\n"},
    // A delta time of 0x1000000 draws a warning from reader and writer
    // and is written as it is.
    {"large_pause", song(ended({0x88, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40})),
     song(ended({0x88, 0x80, 0x80, 0x00, 0x90, 0x48, 0x40})),
     "warning: Unrealistic large pause found\nmidi write warning: generating unrealistic large pause\n"},
};

void PrintTo(const Warned& row, std::ostream* os) { *os << row.name; }

class WarningOnly : public testing::TestWithParam<Warned> {};

TEST_P(WarningOnly, StatusZero)
{
    const Warned& row = GetParam();
    Converted c = convert("-q -note 12 -channel 1", row.in);
    EXPECT_EQ(0, c.run.status);
    EXPECT_EQ("", c.run.out);
    EXPECT_EQ(row.err, c.run.err);
    EXPECT_TRUE(samebytes(row.out, c.out));
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, WarningOnly, testing::ValuesIn(warnings),
                         [](const testing::TestParamInfo<Warned>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An output that cannot be sought (a pipe) gets the same bytes as a regular
// file: two tracks, the first larger than the writer's buffer, so that the
// chunk lengths and the track count are patched after the fact.
TEST(PitchnudgeOutput, PipeEqualsRegularFile)
{
    Bytes sysex = cat(cat(bytes({0x00, 0xF0, 0xA7, 0x06}), pattern(4997)), bytes({0xF7}));
    Bytes notes = ended({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40});
    Bytes input = smf({cat(sysex, eot), notes});
    Bytes want = smf({cat(sysex, eot), ended({0x00, 0x90, 0x48, 0x40, 0x60, 0x80, 0x48, 0x40})});

    TempDir d;
    std::string in = d.path("in.mid"), file = d.path("out.mid"), status = d.path("status");
    writefile(in, input);
    Result f = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " " + quote(file));
    EXPECT_EQ(0, f.status);
    EXPECT_TRUE(samebytes(want, readfile(file)));

    // The tool's standard output is the pipe; its status goes to a file.
    Result p = run("{ ( '" PITCHNUDGE_EXE "' -q -note 12 -channel 1 " + quote(in) + " /dev/stdout; echo $? >" +
                   quote(status) + " ) | cat; }");
    Bytes st = readfile(status);
    EXPECT_EQ("0\n", std::string(st.begin(), st.end()));
    EXPECT_EQ("", p.err);
    EXPECT_TRUE(samebytes(readfile(file), Bytes(p.out.begin(), p.out.end())));
}

// ---------------------------------------------------------------------------
// The corpus. The channel events of a file's read-back lines, by callback
// name, to find the files that use a channel.

const std::set<std::string> channelevents = {
    "noteon", "noteoff", "polyaftertouch", "control", "program", "aftertouch", "pitchbend",
    "bank", "modulation", "breath", "foot", "portamentotime", "dataentry", "volume", "pan",
    "expression", "banklsb", "sustain", "reverb", "chorus", "dataincrement", "datadecrement",
    "rpnlsb", "rpnmsb"};

bool useschannel(const std::vector<std::string>& lines, int channel)
{
    for (const std::string& l : lines) {
        std::istringstream in(l);
        std::string name;
        int c = -1;
        if (in >> name >> c && c == channel && channelevents.count(name))
            return true;
    }
    return false;
}

// The lines of a file with every note on a channel other than index 9
// raised by 12, limited to 127.
std::vector<std::string> raised(std::vector<std::string> lines)
{
    for (std::string& l : lines) {
        char name[16];
        int c, note, velocity;
        unsigned tick;
        if (std::sscanf(l.c_str(), "%15s %d %d %d @%u", name, &c, &note, &velocity, &tick) == 5 &&
            (std::string(name) == "noteon" || std::string(name) == "noteoff") && c != 9)
            l = format("%s %d %d %d @%u", name, c, std::min(note + 12, 127), velocity, tick);
    }
    return lines;
}

// Compares two read-backs line by line and names the first difference.
testing::AssertionResult samelines(const std::vector<std::string>& want, const std::vector<std::string>& got)
{
    size_t n = std::min(want.size(), got.size());
    for (size_t i = 0; i < n; i++)
        if (want[i] != got[i])
            return testing::AssertionFailure() << "line " << i << ": want \"" << want[i].substr(0, 200)
                                               << "\", got \"" << got[i].substr(0, 200) << "\"";
    if (want.size() != got.size())
        return testing::AssertionFailure() << want.size() << " lines wanted, " << got.size() << " read";
    return testing::AssertionSuccess();
}

// Converts every corpus file with the options and compares its read-back
// with what expect makes of the input's; files that skip rejects are left
// out. Returns the number of files compared.
int overcorpus(const std::string& options,
               const std::function<std::vector<std::string>(const std::vector<std::string>&)>& expect,
               const std::function<bool(const std::vector<std::string>&)>& skip)
{
    int compared = 0;
    for (const std::string& file : corpusfiles()) {
        SCOPED_TRACE(file);
        Read in = readback(file);
        EXPECT_EQ(1, in.ok);
        if (skip(in.lines))
            continue;
        TempDir d;
        std::string out = d.path("out.mid");
        Result r = pitchnudge(options + " " + quote(file) + " " + quote(out));
        EXPECT_EQ(0, r.status) << r.out << r.err;
        Read back = readback(out);
        EXPECT_EQ(1, back.ok);
        EXPECT_TRUE(samelines(expect(in.lines), back.lines));
        compared++;
    }
    return compared;
}

// Velocity raised on channel 16 only, in files that have nothing on it: the
// conversion loses nothing, absolute times included.
TEST(PitchnudgeCorpus, UnusedChannelIsLossless)
{
    if (corpusdir().empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    ASSERT_FALSE(corpusfiles().empty()) << "no .mid files below " << corpusdir();
    int n = overcorpus(
        "-q -velocity 1 -channel 16", [](const std::vector<std::string>& l) { return l; },
        [](const std::vector<std::string>& l) { return useschannel(l, 15); });
    std::printf("corpus: %d files without channel 16 compared\n", n);
    if (n == 0)
        GTEST_SKIP() << "every corpus file uses channel 16";
}

// An octave up: every note but the drums' moves by 12, nothing else changes.
TEST(PitchnudgeCorpus, OctaveUpMovesOnlyNotes)
{
    if (corpusdir().empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    ASSERT_FALSE(corpusfiles().empty()) << "no .mid files below " << corpusdir();
    overcorpus("-q -note 12", raised, [](const std::vector<std::string>&) { return false; });
}

}  // namespace
