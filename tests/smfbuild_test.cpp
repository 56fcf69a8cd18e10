// smfbuild, the program that makes a MIDI file from CSV records: the bytes
// each record gives, the messages of malformed lines, what it does with the
// edits users make (records out of order, a missing End_track, comments),
// round trips through smfdump over generated files and (with csvmidi as the
// reference) over the corpus, and its output: standard input and output,
// and an existing file kept when a run fails.
#include "testutil.h"

#include "../bench/gensmf.h"

#include <gtest/gtest.h>

#include <dirent.h>

using testutil::Bytes;
using testutil::bytes;
using testutil::cat;

namespace {

using testutil::quote;

// In a subshell, so that args may redirect the program's own streams.
testutil::Result smfbuild(const std::string& args)
{
    return testutil::run("(" + quote(SMFBUILD_EXE) + " " + args + ")");
}

testutil::Result smfdump(const std::string& args)
{
    return testutil::run("(" + quote(SMFDUMP_EXE) + " " + args + ")");
}

std::string text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

Bytes asbytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

using testutil::listing;

const char header[] = "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n";
const char footer[] = "0, 0, End_of_file\n";
const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});

// ---------------------------------------------------------------------------
// Records and the bytes they give: each row's records sit in one track of a
// format 0 file at 96 ticks per beat, followed by "1, T, End_track" at the
// last record's tick.

struct RecordCase {
    const char* name;
    const char* records;
    Bytes events;  // the track's events, delta times included, without its end
    const char* warnings = "";
};

class SmfbuildRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SmfbuildRecords, Bytes)
{
    const RecordCase& c = GetParam();
    testutil::TempDir d;
    std::string records = c.records;
    // The End_track at the tick of the last record.
    size_t last = records.rfind('\n', records.size() - 2);
    last = last == std::string::npos ? 0 : last + 1;
    size_t comma = records.find(',', last);
    size_t comma2 = records.find(',', comma + 1);
    std::string tick = records.substr(comma + 1, comma2 - comma - 1);
    testutil::writefile(d.path("in.csv"),
                        asbytes(std::string(header) + records + "1," + tick + ", End_track\n" + footer));
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.warnings);
    Bytes want = cat(testutil::mthd(0, 1, 96), testutil::mtrk(cat(c.events, eot)));
    EXPECT_EQ(testutil::hex(testutil::readfile(d.path("out.mid"))), testutil::hex(want));
}

const RecordCase recordcases[] = {
    {"NoteOn", "1, 0, Note_on_c, 0, 60, 100\n", bytes({0x00, 0x90, 0x3C, 0x64})},
    // A note-on of velocity 0 stays a note-on; a note-off is 8n.
    {"NoteOnZeroAndNoteOff", "1, 0, Note_on_c, 15, 60, 0\n1, 0, Note_off_c, 15, 61, 64\n",
     bytes({0x00, 0x9F, 0x3C, 0x00,     // note-on, velocity 0
            0x00, 0x8F, 0x3D, 0x40})},  // note-off
    // Every channel message with the status before it leaves it out, as
    // csvmidi writes them.
    {"RunningStatus",
     "1, 0, Control_c, 1, 7, 100\n1, 0, Control_c, 1, 10, 64\n1, 5, Program_c, 1, 5\n1, 5, Program_c, 1, 6\n",
     bytes({0x00, 0xB1, 0x07, 0x64,  // control 7
            0x00, 0x0A, 0x40,        // control 10, running status
            0x05, 0xC1, 0x05,        // program 5
            0x00, 0x06})},           // program 6, running status
    // A meta event or a sysex message ends the run.
    {"RunEndsAtMetaAndSysex",
     "1, 0, Note_on_c, 0, 60, 1\n1, 0, Tempo, 500000\n1, 0, Note_on_c, 0, 61, 1\n"
     "1, 0, System_exclusive, 2, 1, 247\n1, 0, Note_on_c, 0, 62, 1\n",
     bytes({0x00, 0x90, 0x3C, 0x01,              // note
            0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000
            0x00, 0x90, 0x3D, 0x01,              // note, status again
            0x00, 0xF0, 0x02, 0x01, 0xF7,        // sysex, count 2
            0x00, 0x90, 0x3E, 0x01})},           // note, status again
    {"PitchBend", "1, 0, Pitch_bend_c, 2, 16383\n1, 0, Pitch_bend_c, 2, 8192\n",
     bytes({0x00, 0xE2, 0x7F, 0x7F, 0x00, 0x00, 0x40})},
    {"Aftertouch", "1, 0, Poly_aftertouch_c, 3, 60, 9\n1, 1, Channel_aftertouch_c, 3, 8\n",
     bytes({0x00, 0xA3, 0x3C, 0x09, 0x01, 0xD3, 0x08})},
    // Delta times of every length.
    {"DeltaTimes", "1, 127, Note_on_c, 0, 1, 1\n1, 128, Note_on_c, 0, 1, 1\n1, 268435583, Note_on_c, 0, 1, 1\n",
     bytes({0x7F, 0x90, 0x01, 0x01,                   // 127
            0x01, 0x01, 0x01,                         // 1
            0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x01}),    // 0x0FFFFFFF, the most a delta holds
     "smfbuild: warning: generating unrealistic large pause\n"},
    // Ticks past 2^32: the deltas are what count.
    {"TicksPast32Bits", "1, 268435455, Note_on_c, 0, 1, 1\n1, 536870910, Note_on_c, 0, 1, 1\n"
                        "1, 805306365, Note_on_c, 0, 1, 1\n1, 1073741820, Note_on_c, 0, 1, 1\n"
                        "1, 1342177275, Note_on_c, 0, 1, 1\n1, 1610612730, Note_on_c, 0, 1, 1\n"
                        "1, 1879048185, Note_on_c, 0, 1, 1\n1, 2147483640, Note_on_c, 0, 1, 1\n"
                        "1, 2415919095, Note_on_c, 0, 1, 1\n1, 2684354550, Note_on_c, 0, 1, 1\n"
                        "1, 2952790005, Note_on_c, 0, 1, 1\n1, 3221225460, Note_on_c, 0, 1, 1\n"
                        "1, 3489660915, Note_on_c, 0, 1, 1\n1, 3758096370, Note_on_c, 0, 1, 1\n"
                        "1, 4026531825, Note_on_c, 0, 1, 1\n1, 4294967280, Note_on_c, 0, 1, 1\n"
                        "1, 4294967296, Note_on_c, 0, 1, 1\n",
     [] {
         Bytes b = bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x01, 0x01});
         for (int i = 0; i < 15; i++)
             b = cat(b, bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x01}));
         return cat(b, bytes({0x10, 0x01, 0x01}));  // 2^32 - 4294967280
     }(),
     [] {
         static std::string sixteen;
         for (int i = 0; i < 16; i++)
             sixteen += "smfbuild: warning: generating unrealistic large pause\n";
         return sixteen.c_str();
     }()},
    // Texts: "" is a quote, \\ a backslash, \ooo a byte; commas and other
    // bytes stand for themselves.
    {"TextEscapes", "1, 0, Text_t, \"a,\"\"b\"\"\\\\c\\001\\377\xE9\"\n",
     bytes({0x00, 0xFF, 0x01, 0x0A, 'a', ',', '"', 'b', '"', '\\', 'c', 0x01, 0xFF, 0xE9})},
    {"EveryTextType",
     "1, 0, Copyright_t, \"c\"\n1, 0, Title_t, \"t\"\n1, 0, Instrument_name_t, \"i\"\n1, 0, Lyric_t, \"l\"\n"
     "1, 0, Marker_t, \"m\"\n1, 0, Cue_point_t, \"q\"\n1, 0, Text_t, \"\"\n",
     bytes({0x00, 0xFF, 0x02, 0x01, 'c', 0x00, 0xFF, 0x03, 0x01, 't', 0x00, 0xFF, 0x04, 0x01, 'i',
            0x00, 0xFF, 0x05, 0x01, 'l', 0x00, 0xFF, 0x06, 0x01, 'm', 0x00, 0xFF, 0x07, 0x01, 'q',
            0x00, 0xFF, 0x01, 0x00})},
    {"FixedMetas",
     "1, 0, Sequence_number, 258\n1, 0, MIDI_port, 3\n1, 0, Channel_prefix, 4\n"
     "1, 0, SMPTE_offset, 1, 2, 3, 4, 5\n1, 0, Time_signature, 6, 3, 24, 8\n"
     "1, 0, Key_signature, -3, \"minor\"\n1, 0, Key_signature, 2, \"major\"\n",
     bytes({0x00, 0xFF, 0x00, 0x02, 0x01, 0x02,              // sequence number 258
            0x00, 0xFF, 0x21, 0x01, 0x03,                    // port
            0x00, 0xFF, 0x20, 0x01, 0x04,                    // channel prefix
            0x00, 0xFF, 0x54, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05,
            0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  // 6/8
            0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,              // 3 flats, minor
            0x00, 0xFF, 0x59, 0x02, 0x02, 0x00})},           // 2 sharps, major
    {"SysexAndPackets",
     "1, 0, System_exclusive, 3, 65, 16, 247\n1, 0, System_exclusive_packet, 2, 1, 247\n"
     "1, 0, System_exclusive_packet, 0\n",
     bytes({0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7,  // sysex: count, message, F7
            0x00, 0xF7, 0x02, 0x01, 0xF7,        // escape packet
            0x00, 0xF7, 0x00})},                 // empty packet
    {"SequencerAndUnknownMeta",
     "1, 0, Sequencer_specific, 3, 0, 0, 65\n1, 0, Unknown_meta_event, 96, 2, 1, 255\n",
     bytes({0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41, 0x00, 0xFF, 0x60, 0x02, 0x01, 0xFF})},
    // smfdump's records of system messages.
    {"SystemMessages", "1, 0, Unknown_event, 242, 1, 2\n1, 0, Unknown_event, 243, 5\n1, 0, Unknown_event, 248\n",
     bytes({0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05, 0x00, 0xF8})},
    // Case, blanks, comments, blank lines and CRLF line ends, as users
    // write them.
    {"Leniency", "# a comment\n  ; another\n\n\t\r\n 1 ,0,  note_ON_C ,0 ,60,\t100 \r\n",
     bytes({0x00, 0x90, 0x3C, 0x64})},
    // Out of order within a track: sorted by tick, ties in input order.
    {"SortedStably",
     "1, 10, Note_on_c, 0, 1, 1\n1, 5, Note_on_c, 0, 2, 1\n1, 10, Note_on_c, 0, 3, 1\n1, 5, Note_on_c, 0, 4, 1\n"
     "1, 10, Note_on_c, 0, 5, 1\n",
     bytes({0x05, 0x90, 0x02, 0x01, 0x00, 0x04, 0x01,                          // tick 5: 2, 4
            0x05, 0x01, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05, 0x01})},          // tick 10: 1, 3, 5
};

INSTANTIATE_TEST_SUITE_P(Csv, SmfbuildRecords, ::testing::ValuesIn(recordcases),
                         [](const ::testing::TestParamInfo<RecordCase>& i) { return i.param.name; });

// A file's own structure: the header's fields, several tracks, SMPTE
// division, and the end-of-track pause.
TEST(SmfbuildCsv, FileStructure)
{
    testutil::TempDir d;
    testutil::writefile(d.path("in.csv"), asbytes("0, 0, Header, 1, 2, -6136\n"  // 24 fps, 8 ticks a frame
                                               "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 50, End_track\n"
                                               "2, 0, Start_track\n2, 3, Note_on_c, 9, 36, 1\n2, 3, End_track\n"
                                               "0, 0, End_of_file\n"));
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes want = cat(cat(testutil::mthd(1, 2, 0xE808),
                         testutil::mtrk(bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo
                                               0x32, 0xFF, 0x2F, 0x00}))),                 // end at 50
                     testutil::mtrk(bytes({0x03, 0x99, 0x24, 0x01, 0x00, 0xFF, 0x2F, 0x00})));
    EXPECT_EQ(testutil::hex(testutil::readfile(d.path("out.mid"))), testutil::hex(want));
}

// ---------------------------------------------------------------------------
// What is supplied or moved, with a warning, and the file still made.

struct WarningCase {
    const char* name;
    const char* csv;
    Bytes file;
    const char* warnings;
};

class SmfbuildWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(SmfbuildWarnings, FileAndWarning)
{
    const WarningCase& c = GetParam();
    testutil::TempDir d;
    testutil::writefile(d.path("in.csv"), asbytes(c.csv));
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warnings);
    EXPECT_EQ(testutil::hex(testutil::readfile(d.path("out.mid"))), testutil::hex(c.file));
}

const WarningCase warningcases[] = {
    {"MissingEndTrack", "0, 0, Header, 1, 2, 96\n1, 0, Start_track\n1, 7, Note_on_c, 0, 1, 1\n"
                        "2, 0, Start_track\n2, 0, End_track\n0, 0, End_of_file\n",
     cat(cat(testutil::mthd(1, 2, 96), testutil::mtrk(bytes({0x07, 0x90, 0x01, 0x01, 0x00, 0xFF, 0x2F, 0x00}))),
         testutil::mtrk(eot)),
     "smfbuild: warning: line 4: track 1 (line 2) has no End_track; one is supplied at tick 7\n"},
    {"MissingEndTrackAndEndOfFile", "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 7, Note_on_c, 0, 1, 1\n",
     cat(testutil::mthd(0, 1, 96), testutil::mtrk(bytes({0x07, 0x90, 0x01, 0x01, 0x00, 0xFF, 0x2F, 0x00}))),
     "smfbuild: warning: line 3: track 1 (line 2) has no End_track; one is supplied at tick 7\n"
     "smfbuild: warning: no End_of_file record: the file ends after track 1\n"},
    {"EndTrackBeforeLastEvent", "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 7, Note_on_c, 0, 1, 1\n"
                                "1, 2, End_track\n0, 0, End_of_file\n",
     cat(testutil::mthd(0, 1, 96), testutil::mtrk(bytes({0x07, 0x90, 0x01, 0x01, 0x00, 0xFF, 0x2F, 0x00}))),
     "smfbuild: warning: line 4: End_track at tick 2 is before the track's last event (tick 7); it is moved "
     "there\n"},
    // The header gets the number of tracks the file has.
    {"TrackCountCorrected", "0, 0, Header, 1, 3, 96\n1, 0, Start_track\n1, 0, End_track\n0, 0, End_of_file\n",
     cat(testutil::mthd(1, 1, 96), testutil::mtrk(eot)),
     "smfbuild: warning: the Header says 3 tracks, the file has 1, and its header says so\n"},
    {"NoTracks", "0, 0, Header, 1, 2, 96\n0, 0, End_of_file\n", testutil::mthd(1, 0, 96),
     "smfbuild: warning: the Header says 2 tracks, the file has 0, and its header says so\n"},
};

INSTANTIATE_TEST_SUITE_P(Csv, SmfbuildWarnings, ::testing::ValuesIn(warningcases),
                         [](const ::testing::TestParamInfo<WarningCase>& i) { return i.param.name; });

// The writer's warning at every long pause: 100 of them, then a count.
TEST(SmfbuildCsv, RepeatedWarningCapped)
{
    testutil::TempDir d;
    std::string csv = header;
    for (int i = 1; i <= 150; i++)
        csv += "1, " + std::to_string(i * 20000000LL) + ", Note_on_c, 0, 1, 1\n";
    csv += "1, 3000000000, End_track\n";
    csv += footer;
    testutil::writefile(d.path("in.csv"), asbytes(csv));
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    EXPECT_EQ(r.status, 0);
    std::string want;
    for (int i = 0; i < 100; i++)
        want += "smfbuild: warning: generating unrealistic large pause\n";
    want += "smfbuild: warning: 50 more: generating unrealistic large pause\n";
    EXPECT_EQ(r.err, want);
}

// ---------------------------------------------------------------------------
// Malformed lines: one message, status 1, no output file. Each row's line
// is line 3, after the Header and Start_track.

struct BadCase {
    const char* name;
    const char* line;
    const char* message;
};

class SmfbuildBadLines : public ::testing::TestWithParam<BadCase> {};

TEST_P(SmfbuildBadLines, MessageAndNoOutput)
{
    const BadCase& c = GetParam();
    testutil::TempDir d;
    testutil::writefile(d.path("in.csv"), asbytes(std::string(header) + c.line + "\n1, 0, End_track\n" + footer));
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("smfbuild: line 3: ") + c.message + "\n");
    EXPECT_EQ(listing(d.path("")), std::vector<std::string>{"in.csv"});
}

const BadCase badcases[] = {
    {"UnknownType", "1, 0, Note_c, 0, 60, 1", "unknown record type \"Note_c\""},
    {"NoType", "1, 0, ", "record type missing"},
    {"TooFewFields", "1, 0, Note_on_c, 0, 60", "Note_on_c has too few fields: velocity missing"},
    {"TooManyFields", "1, 0, Note_on_c, 0, 60, 1, 2", "Note_on_c has too many fields"},
    {"TooFewForHeader", "1, 0", "a record needs a track, a tick and a record type"},
    {"ChannelRange", "1, 0, Note_on_c, 16, 60, 1", "channel 16 out of range (0-15)"},
    {"NoteRange", "1, 0, Note_on_c, 0, 128, 1", "note number 128 out of range (0-127)"},
    {"VelocityRange", "1, 0, Note_off_c, 0, 1, -1", "velocity -1 out of range (0-127)"},
    {"ControllerRange", "1, 0, Control_c, 0, 128, 1", "controller number 128 out of range (0-127)"},
    {"ProgramRange", "1, 0, Program_c, 0, 200", "program number 200 out of range (0-127)"},
    {"PitchBendRange", "1, 0, Pitch_bend_c, 0, 16384", "pitch bend value 16384 out of range (0-16383)"},
    {"TempoRange", "1, 0, Tempo, 16777216", "tempo 16777216 out of range (0-16777215)"},
    {"KeyRange", "1, 0, Key_signature, 128, \"major\"", "key 128 out of range (-128 to 127)"},
    {"KeyMode", "1, 0, Key_signature, 1, \"dorian\"", "mode \"dorian\" is neither \"major\" nor \"minor\""},
    {"ByteRange", "1, 0, System_exclusive, 1, 256", "data byte 256 out of range (0-255)"},
    {"HugeNumber", "1, 0, Note_on_c, 0, 99999999999999999999999, 1",
     "note number 99999999999999999999999 out of range (0-127)"},
    {"NotANumber", "1, 0, Note_on_c, 0, C4, 1", "note number \"C4\" is not a whole number"},
    {"EmptyField", "1, 0, Note_on_c, 0, , 1", "Note_on_c: note number missing"},
    {"TickNotANumber", "1, soon, Note_on_c, 0, 1, 1", "tick \"soon\" is not a whole number"},
    {"TickRange", "1, 18446744073709551616, Note_on_c, 0, 1, 1",
     "tick 18446744073709551616 out of range (0-18446744073709551615)"},
    {"TrackNotANumber", "one, 0, Note_on_c, 0, 1, 1", "track \"one\" is not a whole number"},
    {"PauseTooLong", "1, 268435456, Note_on_c, 0, 1, 1",
     "tick 268435456 is 268435456 ticks after the event before it, more than a delta time holds (268435455)"},
    {"QuoteLeftOpen", "1, 0, Title_t, \"open, 1", "text: quote left open"},
    {"TextUnquoted", "1, 0, Title_t, bare", "text must be in double quotes"},
    {"AfterQuote", "1, 0, Title_t, \"a\" b", "unexpected \"b\" after the closing quote of text"},
    {"EscapeBeyondByte", "1, 0, Title_t, \"\\400\"", "text: escape \\400 is beyond a byte (\\377)"},
    {"SysexTooFewBytes", "1, 0, System_exclusive, 3, 1, 247", "length 3 but 2 data bytes"},
    {"SysexTooManyBytes", "1, 0, System_exclusive_packet, 1, 1, 247", "length 1 but 2 data bytes"},
    {"NotASystemMessage", "1, 0, Unknown_event, 144, 1, 1",
     "status 144 is not a system common or real-time message (242, 243, 246, 248, 250, 251, 252 or 254)"},
    {"OtherTrack", "2, 0, Note_on_c, 0, 1, 1", "a record of track 2 within track 1 (its Start_track is line 2)"},
    {"SecondHeader", "0, 0, Header, 0, 1, 96", "a second Header"},
};

INSTANTIATE_TEST_SUITE_P(Csv, SmfbuildBadLines, ::testing::ValuesIn(badcases),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return i.param.name; });

// Records in the wrong place in the file.
TEST(SmfbuildCsv, RecordsOutOfPlace)
{
    struct Case {
        const char* csv;
        const char* message;
    } cases[] = {
        {"1, 0, Start_track\n", "smfbuild: line 1: the first record must be Header, not Start_track\n"},
        {"0, 0, Header, 0, 1, 96\n1, 0, Note_on_c, 0, 1, 1\n",
         "smfbuild: line 2: Note_on_c outside a track (before its Start_track or after its End_track)\n"},
        {"0, 0, Header, 0, 0, 96\n0, 0, End_of_file\n1, 0, Start_track\n",
         "smfbuild: line 3: Start_track after End_of_file\n"},
        {"# nothing but a comment\n", "smfbuild: IN: no Header record: the input holds no MIDI file\n"},
        // A format the reader refuses would make a file nothing reads.
        {"0, 0, Header, 3, 1, 96\n", "smfbuild: line 1: format 3 out of range (0-2)\n"},
    };
    for (const Case& c : cases) {
        testutil::TempDir d;
        testutil::writefile(d.path("IN"), asbytes(c.csv));
        testutil::Result r = testutil::run("cd " + quote(d.path("")) + " && " + quote(SMFBUILD_EXE) + " IN out.mid");
        EXPECT_EQ(r.status, 1) << c.csv;
        EXPECT_EQ(r.err, c.message) << c.csv;
        EXPECT_FALSE(testutil::exists(d.path("out.mid"))) << c.csv;
    }
}

// Out of order further back than the records a track holds for sorting:
// refused, not written in the wrong order.
TEST(SmfbuildCsv, OutOfOrderBeyondTheWindow)
{
    testutil::TempDir d;
    std::string csv = header;
    const int n = 1 << 18;
    for (int i = 1; i <= n; i++)
        csv += "1, " + std::to_string(i) + ", Note_on_c, 0, 1, 1\n";
    csv += "1, 0, Note_on_c, 0, 2, 2\n1, 300000, End_track\n";
    csv += footer;
    testutil::writefile(d.path("in.csv"), asbytes(csv));
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "smfbuild: line " + std::to_string(n + 3) +
                         ": tick 0 comes before tick 131072, which is written already (records may be out of "
                         "time order by at most 131072 records of their track)\n");
    EXPECT_FALSE(testutil::exists(d.path("out.mid")));
}

// ---------------------------------------------------------------------------
// Round trips: smfdump --csv, then smfbuild, gives a file that lists as the
// original; csvmidi (when installed) makes the same bytes.

void roundtrip(const std::string& file, bool withcsvmidi)
{
    testutil::TempDir d;
    testutil::Result csv = smfdump("--csv " + quote(file) + " > " + quote(d.path("in.csv")));
    ASSERT_EQ(csv.status, 0) << file << ": " << csv.err;
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    testutil::Result back = smfdump("--csv " + quote(d.path("out.mid")));
    EXPECT_EQ(back.status, 0) << file;
    EXPECT_TRUE(back.out == text(testutil::readfile(d.path("in.csv")))) << file;
    if (withcsvmidi) {
        testutil::Result ref = testutil::run("csvmidi " + quote(d.path("in.csv")) + " " + quote(d.path("ref.mid")));
        ASSERT_EQ(ref.status, 0) << file << ": " << ref.err;
        EXPECT_TRUE(testutil::readfile(d.path("ref.mid")) == testutil::readfile(d.path("out.mid"))) << file;
    }
}

bool havecsvmidi()
{
    return testutil::run("command -v csvmidi").status == 0;
}

TEST(SmfbuildRoundTrip, GeneratedFiles)
{
    testutil::TempDir d;
    bool csvmidi = havecsvmidi();
    struct Gen {
        long long size;
        int format, tracks;
    } gens[] = {{20000, 1, 4}, {50000, 0, 3}, {30000, 1, 17}};
    uint64_t seed = 1;
    for (const Gen& g : gens) {
        std::string f = d.path("gen" + std::to_string(seed) + ".mid");
        ASSERT_EQ(gensmf(f.c_str(), g.size, g.format, g.tracks, seed++), 0);
        roundtrip(f, csvmidi);
    }
}

// What the generator does not make: a title with every byte value, a
// message in packets, an unknown meta event, and 17 of the longest pause,
// which take the ticks past 2^32.
Bytes unusualtrack()
{
    Bytes everybyte;
    for (int i = 0; i < 256; i++)
        everybyte.push_back(static_cast<unsigned char>(i));
    Bytes track = cat(cat(bytes({0x00, 0xFF, 0x03}), testutil::varlen(256)), everybyte);  // title, 0..255
    track = cat(track, bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00,  // sysex, first packet
                              0x10, 0xF7, 0x02, 0x01, 0xF7,        // its continuation
                              0x00, 0xFF, 0x60, 0x01, 0x05}));     // unknown meta type 0x60
    for (int i = 0; i < 17; i++)
        track = cat(track, bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}));  // a note after the longest pause
    return cat(track, bytes({0x00, 0xFF, 0x2F, 0x00}));
}

// Those events in SMPTE time.
TEST(SmfbuildRoundTrip, UnusualEvents)
{
    testutil::TempDir d;
    Bytes track = unusualtrack();
    Bytes file = cat(testutil::mthd(0, 1, 0xE250), testutil::mtrk(track));  // 30 fps, 80 ticks a frame
    testutil::writefile(d.path("unusual.mid"), file);
    // csvmidi refuses the negative division that midicsv writes for SMPTE
    // time ("outside limits of 0 to 65535"): no reference here.
    roundtrip(d.path("unusual.mid"), false);
    EXPECT_TRUE(testutil::readfile(d.path("unusual.mid")) == file);
}

TEST(SmfbuildRoundTrip, CorpusEqualsCsvmidi)
{
    std::vector<std::string> files = testutil::corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    if (!havecsvmidi() || testutil::run("command -v midicsv").status != 0)
        GTEST_SKIP() << "midicsv and csvmidi are not installed";
    for (const std::string& f : files) {
        testutil::TempDir d;
        ASSERT_EQ(testutil::run("midicsv " + quote(f) + " " + quote(d.path("in.csv"))).status, 0) << f;
        ASSERT_EQ(testutil::run("csvmidi " + quote(d.path("in.csv")) + " " + quote(d.path("ref.mid"))).status, 0)
            << f;
        testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        EXPECT_TRUE(testutil::readfile(d.path("ref.mid")) == testutil::readfile(d.path("out.mid"))) << f;
    }
}

// ---------------------------------------------------------------------------
// JSON Lines: the lines of smfdump --json and the bytes they give. Each
// row's lines follow a header of one track at 96 ticks per beat.

const char jsonheader[] = "{\"type\":\"header\",\"format\":0,\"tracks\":1,\"division\":96}\n";

// An event line of track 1 at a tick: the fields after "type".
std::string jsonevent(int tick, const std::string& fields)
{
    return "{\"track\":1,\"tick\":" + std::to_string(tick) + ",\"ms\":0.000,\"ms_num\":0,\"ms_den\":1,\"type\":" +
           fields + "}\n";
}

struct JsonCase {
    const char* name;
    std::vector<std::pair<int, std::string>> lines;  // tick and fields of each event
    Bytes events;                                     // the track's events, its end included
};

class SmfbuildJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(SmfbuildJson, Bytes)
{
    const JsonCase& c = GetParam();
    testutil::TempDir d;
    std::string in = jsonheader;
    for (const auto& l : c.lines)
        in += jsonevent(l.first, l.second);
    testutil::writefile(d.path("in.jsonl"), asbytes(in));
    testutil::Result r = smfbuild("--json " + quote(d.path("in.jsonl")) + " " + quote(d.path("out.mid")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testutil::hex(testutil::readfile(d.path("out.mid"))),
              testutil::hex(cat(testutil::mthd(0, 1, 96), testutil::mtrk(c.events))));
}

const std::string eotline = "\"end_of_track\",\"meta_type\":47,\"length\":0,\"hex\":\"\"";

const JsonCase jsoncases[] = {
    {"ChannelMessages",
     {{0, "\"note_on\",\"channel\":1,\"note\":60,\"velocity\":90"},
      {0, "\"note_on\",\"channel\":1,\"note\":61,\"velocity\":0"},
      {1, "\"note_off\",\"channel\":16,\"note\":60,\"velocity\":64"},
      {1, "\"control_change\",\"channel\":2,\"controller\":7,\"value\":100"},
      {1, "\"program_change\",\"channel\":2,\"program\":5"},
      {1, "\"pitch_bend\",\"channel\":2,\"value\":8192"},
      {1, "\"poly_aftertouch\",\"channel\":2,\"note\":1,\"pressure\":2"},
      {1, "\"channel_aftertouch\",\"channel\":2,\"pressure\":3"},
      {1, eotline}},
     bytes({0x00, 0x90, 0x3C, 0x5A, 0x00, 0x3D, 0x00,  // note-ons, running status
            0x01, 0x8F, 0x3C, 0x40,                    // note-off, channel 16
            0x00, 0xB1, 0x07, 0x64, 0x00, 0xC1, 0x05, 0x00, 0xE1, 0x00, 0x40,
            0x00, 0xA1, 0x01, 0x02, 0x00, 0xD1, 0x03, 0x00, 0xFF, 0x2F, 0x00})},
    // Meta events from their type and bytes; the decoded fields beside
    // them are not read.
    {"MetaFromHex",
     {{0, "\"track_name\",\"meta_type\":3,\"length\":2,\"text\":\"ignored\",\"hex\":\"4142\""},
      {0, "\"tempo\",\"meta_type\":81,\"length\":3,\"tempo\":1,\"hex\":\"07a120\""},
      {0, "\"meta\",\"meta_type\":88,\"length\":1,\"hex\":\"04\""},
      {5, eotline}},
     bytes({0x00, 0xFF, 0x03, 0x02, 'A', 'B', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
            0x00, 0xFF, 0x58, 0x01, 0x04,  // a time signature of the wrong length stays so
            0x05, 0xFF, 0x2F, 0x00})},
    {"SysexEscapeAndRaw",
     {{0, "\"sysex\",\"length\":3,\"hex\":\"4110f7\""},
      {0, "\"escape\",\"length\":1,\"hex\":\"f7\""},
      {0, "\"event\",\"status\":242,\"hex\":\"0102\""},
      {0, "\"song_select\",\"song\":3"},
      {0, "\"clock\""},
      {0, "\"song_position\",\"position\":129"},
      {0, eotline}},
     bytes({0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7, 0x00, 0xF7, 0x01, 0xF7, 0x00, 0xF2, 0x01, 0x02,
            0x00, 0xF3, 0x03, 0x00, 0xF8, 0x00, 0xF2, 0x01, 0x01, 0x00, 0xFF, 0x2F, 0x00})},
    // Events after the end-of-track event stay after it.
    {"AfterEndOfTrack",
     {{0, eotline}, {0, "\"note_on\",\"channel\":1,\"note\":1,\"velocity\":1"}},
     bytes({0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x01, 0x01})},
};

INSTANTIATE_TEST_SUITE_P(Json, SmfbuildJson, ::testing::ValuesIn(jsoncases),
                         [](const ::testing::TestParamInfo<JsonCase>& i) { return i.param.name; });

// Malformed lines; each row's line is line 2, after the header.
TEST(SmfbuildJsonBadLines, MessageAndNoOutput)
{
    struct Case {
        std::string line;
        const char* message;
    } cases[] = {
        {"not json", "not a JSON object (a line must begin with {)"},
        {jsonevent(0, "\"note_on\",\"channel\":1,\"note\":60"), "\"velocity\" missing"},
        {jsonevent(0, "\"note_on\",\"channel\":0,\"note\":60,\"velocity\":1"), "channel 0 out of range (1-16)"},
        {jsonevent(0, "\"note_on\",\"channel\":1,\"note\":128,\"velocity\":1"), "note 128 out of range (0-127)"},
        {jsonevent(0, "\"note_on\",\"channel\":1,\"note\":1.5,\"velocity\":1"), "note 1.5 is not a whole number"},
        {jsonevent(0, "\"bogus\""), "unknown event type \"bogus\""},
        {jsonevent(0, "\"tempo\",\"meta_type\":81,\"hex\":\"07a12\""),
         "hex must be a string of hexadecimal digit pairs"},
        {jsonevent(0, "\"tempo\",\"meta_type\":81,\"hex\":\"07a1zz\""), "hex: 'z' is not a hexadecimal digit"},
        {jsonevent(0, "\"event\",\"status\":240,\"hex\":\"\""),
         "status 240 has a type of its own (sysex, escape or a meta event)"},
        {"{\"track\":1,\"tick\":0,\"type\":\"clock\"", "',' or '}' expected after \"type\""},
        {"{\"track\":1,\"tick\":0,\"type\":\"clock}", "a string's quote left open"},
        {"{\"track\":0,\"tick\":0,\"type\":\"clock\"}", "track 0 out of range (1-65535)"},
        {"{\"track\":1,\"tick\":-1,\"type\":\"clock\"}", "tick -1 is not a whole number"},
        {"{\"track\":1,\"tick\":268435456,\"type\":\"clock\"}",
         "tick 268435456 is 268435456 ticks after the event before it, more than a delta time holds (268435455)"},
        {jsonheader, "a second header"},
    };
    for (const Case& c : cases) {
        testutil::TempDir d;
        testutil::writefile(d.path("in.jsonl"), asbytes(jsonheader + c.line));
        testutil::Result r = smfbuild("--json " + quote(d.path("in.jsonl")) + " " + quote(d.path("out.mid")));
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.err, std::string("smfbuild: line 2: ") + c.message + "\n") << c.line;
        EXPECT_FALSE(testutil::exists(d.path("out.mid"))) << c.line;
    }
    testutil::TempDir d;
    testutil::writefile(d.path("in.jsonl"), asbytes("{\"type\":\"header\",\"format\":3,\"tracks\":1,\"division\":96}\n"));
    testutil::Result bad = smfbuild("--json " + quote(d.path("in.jsonl")) + " " + quote(d.path("out.mid")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "smfbuild: line 1: format 3 out of range (0-2)\n");
    testutil::Result r = smfbuild("--json < /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "smfbuild: standard input: no header line: the input holds no MIDI file\n");
}

// smfdump --json, and --merge --json, then smfbuild --json: a file whose
// own JSON equals the original's line for line.
void jsonroundtrip(const std::string& file)
{
    testutil::TempDir d;
    testutil::Result want = smfdump("--json " + quote(file));
    ASSERT_EQ(want.status, 0) << file << ": " << want.err;
    for (const char* merge : {"", "--merge "}) {
        ASSERT_EQ(smfdump(std::string(merge) + "--json " + quote(file) + " > " + quote(d.path("in.jsonl"))).status, 0);
        testutil::Result r = smfbuild("--json " + quote(d.path("in.jsonl")) + " " + quote(d.path("out.mid")));
        ASSERT_EQ(r.status, 0) << merge << file << ": " << r.err;
        testutil::Result got = smfdump("--json " + quote(d.path("out.mid")));
        EXPECT_TRUE(got.out == want.out) << merge << file;
    }
}

TEST(SmfbuildRoundTrip, JsonGeneratedFiles)
{
    testutil::TempDir d;
    uint64_t seed = 7;
    for (int format : {0, 1}) {
        std::string f = d.path("gen" + std::to_string(format) + ".mid");
        ASSERT_EQ(gensmf(f.c_str(), 40000, format, 5, seed++), 0);
        jsonroundtrip(f);
    }
}

TEST(SmfbuildRoundTrip, JsonUnusualEvents)
{
    testutil::TempDir d;
    Bytes track = unusualtrack();
    for (int division : {96, 0xE250}) {  // ticks per beat; 30 fps, 80 ticks a frame
        std::string f = d.path("unusual" + std::to_string(division) + ".mid");
        testutil::writefile(f, cat(cat(testutil::mthd(1, 2, division), testutil::mtrk(track)), testutil::mtrk(track)));
        jsonroundtrip(f);
    }
}

TEST(SmfbuildRoundTrip, JsonCorpus)
{
    std::vector<std::string> files = testutil::corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    for (const std::string& f : files)
        jsonroundtrip(f);
}

// ---------------------------------------------------------------------------
// Input and output.

const char smallcsv[] = "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 100\n"
                        "1, 96, Note_off_c, 0, 60, 64\n1, 96, End_track\n0, 0, End_of_file\n";

TEST(SmfbuildOutput, StandardInputAndOutput)
{
    testutil::TempDir d;
    testutil::writefile(d.path("in.csv"), asbytes(smallcsv));
    std::string in = quote(d.path("in.csv")), out = quote(d.path("out.mid"));
    // No names, "-" for either, a pipe, and a regular file behind standard
    // output (appended to with >>).
    const std::string ways[] = {
        "< " + in + " > " + out,
        "- - < " + in + " > " + out,
        in + " - > " + out,
        in + " | cat > " + out,
        "- < " + in + " >> " + out,
    };
    for (const std::string& way : ways) {
        testutil::writefile(d.path("out.mid"), {});
        testutil::Result r = smfbuild(way);
        EXPECT_EQ(r.status, 0) << way << ": " << r.err;
        EXPECT_TRUE(testutil::readfile(d.path("out.mid")) == testutil::example) << way;
    }
    // >> keeps what was there.
    testutil::writefile(d.path("out.mid"), asbytes("x"));
    EXPECT_EQ(smfbuild(in + " >> " + out).status, 0);
    EXPECT_TRUE(testutil::readfile(d.path("out.mid")) == cat(asbytes("x"), testutil::example));
}

TEST(SmfbuildOutput, FailedRunLeavesTheOutputAlone)
{
    testutil::TempDir d;
    testutil::writefile(d.path("in.csv"), asbytes(std::string(header) + "1, 0, Note_on_c, 0, 128, 1\n"));
    testutil::writefile(d.path("out.mid"), asbytes("old"));
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("out.mid")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text(testutil::readfile(d.path("out.mid"))), "old");
    EXPECT_EQ(listing(d.path("")), (std::vector<std::string>{"in.csv", "out.mid"}));
    // Standard output behind a file, and a pipe, get nothing.
    r = smfbuild(quote(d.path("in.csv")) + " > " + quote(d.path("out.mid")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text(testutil::readfile(d.path("out.mid"))), "");
    r = smfbuild(quote(d.path("in.csv")) + " | wc -c");
    EXPECT_EQ(r.out, "0\n");
}

TEST(SmfbuildOutput, ReplacesKeepingModeAndLinks)
{
    testutil::TempDir d;
    testutil::writefile(d.path("in.csv"), asbytes(smallcsv));
    testutil::writefile(d.path("real.mid"), asbytes("old"));
    ASSERT_EQ(chmod(d.path("real.mid").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.mid", d.path("link.mid").c_str()), 0);
    testutil::Result r = smfbuild(quote(d.path("in.csv")) + " " + quote(d.path("link.mid")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testutil::readfile(d.path("real.mid")) == testutil::example);
    struct stat st;
    ASSERT_EQ(lstat(d.path("link.mid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(d.path("real.mid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(listing(d.path("")), (std::vector<std::string>{"in.csv", "link.mid", "real.mid"}));
}

TEST(SmfbuildCommandLine, Refusals)
{
    struct Case {
        const char* args;
        int status;
        const char* err;  // its first line
    } cases[] = {
        {"--bogus", 1, "smfbuild: unknown option --bogus"},
        {"a b c", 1, "smfbuild: too many file names: c"},
        {"/nonexistent/in.csv", 1, "smfbuild: /nonexistent/in.csv: No such file or directory"},
        {"/ out.mid", 1, "smfbuild: /: Is a directory"},
        {"- /nonexistent/out.mid", 1, "smfbuild: /nonexistent/out.mid: No such file or directory"},
    };
    for (const Case& c : cases) {
        testutil::Result r = smfbuild(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << c.args;
    }
    testutil::Result help = smfbuild("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "usage: smfbuild [--json] [IN [OUT]]");
    testutil::Result version = smfbuild("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("smfbuild (", 0), 0u);
}

}  // namespace
