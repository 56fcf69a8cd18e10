// smfdump, the listing program: its CSV records against the midicsv
// program over the corpus, the CSV encoding of each kind of event, the
// per-track and merged listings, and its refusals and exit statuses.
#include "testutil.h"

#include <gtest/gtest.h>

#include <sstream>

using testutil::Bytes;
using testutil::bytes;
using testutil::cat;

namespace {

std::string quote(const std::string& s)
{
    return "'" + s + "'";
}

// In a subshell, so that args may redirect the program's own streams.
testutil::Result smfdump(const std::string& args)
{
    return testutil::run("(" + quote(SMFDUMP_EXE) + " " + args + ")");
}

// The first line where two texts differ, for a readable failure.
std::string firstdifference(const std::string& a, const std::string& b)
{
    std::istringstream sa(a), sb(b);
    std::string la, lb;
    for (int n = 1;; n++) {
        bool ga = static_cast<bool>(std::getline(sa, la));
        bool gb = static_cast<bool>(std::getline(sb, lb));
        if (!ga && !gb)
            return "texts differ only in line ends";
        if (!ga || !gb || la != lb)
            return "line " + std::to_string(n) + ":\n  expected: " + (ga ? la : "(end)") +
                   "\n  smfdump:  " + (gb ? lb : "(end)");
    }
}

const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});

// ---------------------------------------------------------------------------
// The corpus: byte for byte what midicsv writes.

TEST(SmfdumpCsv, CorpusEqualsMidicsv)
{
    std::vector<std::string> files = testutil::corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    if (testutil::run("command -v midicsv").status != 0)
        GTEST_SKIP() << "midicsv is not installed";
    for (const std::string& f : files) {
        testutil::Result want = testutil::run("midicsv " + quote(f));
        ASSERT_EQ(want.status, 0) << f << ": " << want.err;
        testutil::Result got = smfdump("--csv " + quote(f));
        EXPECT_EQ(got.status, 0) << f << ": " << got.err;
        EXPECT_TRUE(got.out == want.out) << f << "\n" << firstdifference(want.out, got.out);
    }
}

// ---------------------------------------------------------------------------
// One record per kind of event, from a one-track file at 96 ticks per beat.

struct CsvCase {
    const char* name;
    Bytes events;          // the track's events, delta times included
    const char* records;   // the records between Start_track and End_of_file
};

class SmfdumpCsvRecords : public ::testing::TestWithParam<CsvCase> {};

TEST_P(SmfdumpCsvRecords, Track)
{
    const CsvCase& c = GetParam();
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({c.events}));
    testutil::Result r = smfdump("--csv " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = std::string("0, 0, Header, 0, 1, 96\n1, 0, Start_track\n") + c.records +
                       "0, 0, End_of_file\n";
    EXPECT_EQ(r.out, want) << firstdifference(want, r.out);
}

const CsvCase csvcases[] = {
    {"NotesKeepTheirStatus",
     cat(bytes({
             0x00, 0x90, 0x3C, 0x40,  // note on 60
             0x10, 0x3C, 0x00,        // running status: note on 60, velocity 0
             0x10, 0x80, 0x3C, 0x00,  // note off 60
             0x00, 0x3E, 0x40,        // running status: note off 62, velocity 64
         }),
         eot),
     "1, 0, Note_on_c, 0, 60, 64\n"
     "1, 16, Note_on_c, 0, 60, 0\n"
     "1, 32, Note_off_c, 0, 60, 0\n"
     "1, 32, Note_off_c, 0, 62, 64\n"
     "1, 32, End_track\n"},
    {"ChannelMessagesOnChannel16",
     cat(bytes({
             0x00, 0xAF, 0x3C, 0x10,  // key pressure
             0x00, 0xDF, 0x20,        // channel pressure
             0x00, 0xEF, 0x7F, 0x7F,  // pitch bend, highest
             0x00, 0xCF, 0x05,        // program 5
         }),
         eot),
     "1, 0, Poly_aftertouch_c, 15, 60, 16\n"
     "1, 0, Channel_aftertouch_c, 15, 32\n"
     "1, 0, Pitch_bend_c, 15, 16383\n"
     "1, 0, Program_c, 15, 5\n"
     "1, 0, End_track\n"},
    {"PitchBendRangeStaysThreeControllers",
     cat(bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
             0x00, 0xB0, 0x06, 0x02,  // data entry 2
         }),
         eot),
     "1, 0, Control_c, 0, 101, 0\n"
     "1, 0, Control_c, 0, 100, 0\n"
     "1, 0, Control_c, 0, 6, 2\n"
     "1, 0, End_track\n"},
    {"SystemExclusive",
     cat(bytes({
             0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM System On: not named
             0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,              // another message
             0x00, 0xF7, 0x02, 0xF3, 0x01,                    // escape packet
         }),
         eot),
     "1, 0, System_exclusive, 5, 126, 127, 9, 1, 247\n"
     "1, 0, System_exclusive, 3, 67, 18, 247\n"
     "1, 0, System_exclusive_packet, 2, 243, 1\n"
     "1, 0, End_track\n"},
    {"TextEscapes",
     cat(bytes({
             0x00, 0xFF, 0x01, 0x09,                      // text, 9 bytes:
             'a', '"', 'b', '\\', ',', 0x0A, 0x80, 0xA0,  //   quote, backslash, comma,
             0xE9,                                        //   newline, 128, 160, e acute
             0x00, 0xFF, 0x03, 0x00,                      // empty track name
         }),
         eot),
     "1, 0, Text_t, \"a\"\"b\\\\,\\012\\200\\240\xE9\"\n"
     "1, 0, Title_t, \"\"\n"
     "1, 0, End_track\n"},
    {"TextKinds",
     cat(bytes({
             0x00, 0xFF, 0x02, 0x01, 'c',  // copyright
             0x00, 0xFF, 0x04, 0x01, 'i',  // instrument
             0x00, 0xFF, 0x05, 0x01, 'l',  // lyric
             0x00, 0xFF, 0x06, 0x01, 'm',  // marker
             0x00, 0xFF, 0x07, 0x01, 'q',  // cue point
             0x00, 0xFF, 0x08, 0x01, 'x',  // type 8: not a text kind of the format
         }),
         eot),
     "1, 0, Copyright_t, \"c\"\n"
     "1, 0, Instrument_name_t, \"i\"\n"
     "1, 0, Lyric_t, \"l\"\n"
     "1, 0, Marker_t, \"m\"\n"
     "1, 0, Cue_point_t, \"q\"\n"
     "1, 0, Unknown_meta_event, 8, 1, 120\n"
     "1, 0, End_track\n"},
    {"MetaEvents",
     cat(bytes({
             0x00, 0xFF, 0x00, 0x02, 0xFF, 0xFF,                    // sequence number 65535
             0x00, 0xFF, 0x20, 0x01, 0x03,                          // channel prefix 3
             0x00, 0xFF, 0x21, 0x01, 0x01,                          // port 1
             0x00, 0xFF, 0x54, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05,  // SMPTE offset
             0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,        // 6/8: exponent 3
             0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,                    // 3 flats, minor
             0x00, 0xFF, 0x59, 0x02, 0x09, 0x02,                    // out of range: as stored
             0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,              // tempo 1000000
             0x00, 0xFF, 0x7F, 0x02, 0x01, 0x02,                    // sequencer specific
             0x00, 0xFF, 0x60, 0x01, 0x09,                          // unknown type 0x60
         }),
         eot),
     "1, 0, Sequence_number, 65535\n"
     "1, 0, Channel_prefix, 3\n"
     "1, 0, MIDI_port, 1\n"
     "1, 0, SMPTE_offset, 1, 2, 3, 4, 5\n"
     "1, 0, Time_signature, 6, 3, 24, 8\n"
     "1, 0, Key_signature, -3, \"minor\"\n"
     "1, 0, Key_signature, 9, \"minor\"\n"
     "1, 0, Tempo, 1000000\n"
     "1, 0, Sequencer_specific, 2, 1, 2\n"
     "1, 0, Unknown_meta_event, 96, 1, 9\n"
     "1, 0, End_track\n"},
    // A standard meta event of another length shows its own bytes; nothing
    // beyond the event is read to fill the standard fields.
    {"MetaEventsOfOddLength",
     cat(bytes({
             0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1,  // tempo, 2 bytes
             0x00, 0xFF, 0x00, 0x00,              // sequence number, no bytes
         }),
         eot),
     "1, 0, Unknown_meta_event, 81, 2, 7, 161\n"
     "1, 0, Unknown_meta_event, 0, 0\n"
     "1, 0, End_track\n"},
    {"RecordsEndAtEndOfTrack",
     bytes({
         0x00, 0x90, 0x3C, 0x40,  // note on 60
         0x60, 0xFF, 0x2F, 0x00,  // end of track at 96
         0x10, 0x80, 0x3C, 0x00,  // note off after it: left out
     }),
     "1, 0, Note_on_c, 0, 60, 64\n"
     "1, 96, End_track\n"},
    {"MissingEndOfTrack",
     bytes({
         0x00, 0x90, 0x3C, 0x40,  // note on 60
         0x60, 0x80, 0x3C, 0x00,  // note off at 96, then the chunk ends
     }),
     "1, 0, Note_on_c, 0, 60, 64\n"
     "1, 96, Note_off_c, 0, 60, 0\n"
     "1, 96, End_track\n"},
    {"SystemMessages",
     cat(bytes({
             0x00, 0xF8,              // clock
             0x00, 0xF2, 0x01, 0x02,  // song position 257
             0x00, 0xF3, 0x05,        // song select 5
         }),
         eot),
     "1, 0, Unknown_event, 248\n"
     "1, 0, Unknown_event, 242, 1, 2\n"
     "1, 0, Unknown_event, 243, 5\n"
     "1, 0, End_track\n"},
};

INSTANTIATE_TEST_SUITE_P(Events, SmfdumpCsvRecords, ::testing::ValuesIn(csvcases),
                         [](const ::testing::TestParamInfo<CsvCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The listings, on a file whose tempo map is in its own track.

Bytes tempomap()
{
    Bytes conductor = bytes({
        0x00, 0xFF, 0x03, 0x03, 'm', '"', 'p',  // track name m"p
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000 (120 bpm)
        0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // at 96: tempo 1000000 (60 bpm)
        0x00, 0xFF, 0x2F, 0x00,                    // end of track at 96
    });
    Bytes music = bytes({
        0x00, 0xC9, 0x10,        // channel 10: program 16, a drum kit
        0x00, 0xC0, 0x18,        // channel 1: program 24
        0x00, 0x90, 0x3C, 0x64,  // note on c4
        0x01, 0xE0, 0x00, 0x40,  // at 1: pitch bend centre
        0x81, 0x3F, 0x90, 0x3C, 0x00,  // at 192: note on c4, velocity 0
        0x00, 0x99, 0x24, 0x7F,  // channel 10: note on c2
        0x00, 0xB9, 0x07, 0x50,  // channel 10: volume 80
        0x00, 0xFF, 0x2F, 0x00,  // end of track at 192
    });
    return testutil::smf({conductor, music});
}

// Each track on its own clock from 0; the tempo in force is the last one
// the reader met, so track 2 runs at 60 bpm from its start.
TEST(SmfdumpListing, TrackByTrack)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, tempomap());
    testutil::Result r = smfdump(quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want =
        "format 1, 2 tracks, 96 ticks per beat\n"
        "track 1: 25 bytes, no channel messages\n"
        "    1          0          0.000  trackname \"m\\\"p\"\n"
        "    1          0          0.000  tempo 500000 (120.00 bpm)\n"
        "    1         96        500.000  tempo 1000000 (60.00 bpm)\n"
        "    1         96        500.000  endoftrack\n"
        "track 2: 31 bytes, several channels\n"
        "    2          0          0.000  program ch=10 program=16 (Dr2)\n"
        "    2          0          0.000  program ch=1 program=24 (ClassicGtr)\n"
        "    2          0          0.000  noteon ch=1 note=60 (c4) velocity=100\n"
        "    2          1         10.416  pitchbend ch=1 value=8192\n"
        "    2        192       2000.000  noteoff ch=1 note=60 (c4) velocity=0\n"
        "    2        192       2000.000  noteon ch=10 note=36 (c2) velocity=127\n"
        "    2        192       2000.000  control ch=10 controller=7 (volume) value=80\n"
        "    2        192       2000.000  endoftrack\n";
    EXPECT_EQ(r.out, want) << firstdifference(want, r.out);
}

// One stream in time order: the tempo change of track 1 at tick 96 sets
// the milliseconds of track 2 from then on (96 ticks at 120 bpm, then 96
// at 60 bpm); at equal ticks the lower track comes first.
TEST(SmfdumpListing, Merged)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, tempomap());
    testutil::Result r = smfdump("--merge " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want =
        "format 1, 2 tracks, 96 ticks per beat\n"
        "    1          0          0.000  trackname \"m\\\"p\"\n"
        "    1          0          0.000  tempo 500000 (120.00 bpm)\n"
        "    2          0          0.000  program ch=10 program=16 (Dr2)\n"
        "    2          0          0.000  program ch=1 program=24 (ClassicGtr)\n"
        "    2          0          0.000  noteon ch=1 note=60 (c4) velocity=100\n"
        "    2          1          5.208  pitchbend ch=1 value=8192\n"
        "    1         96        500.000  tempo 1000000 (60.00 bpm)\n"
        "    1         96        500.000  endoftrack\n"
        "    2        192       1500.000  noteoff ch=1 note=60 (c4) velocity=0\n"
        "    2        192       1500.000  noteon ch=10 note=36 (c2) velocity=127\n"
        "    2        192       1500.000  control ch=10 controller=7 (volume) value=80\n"
        "    2        192       1500.000  endoftrack\n";
    EXPECT_EQ(r.out, want) << firstdifference(want, r.out);
}

// The listing of the kinds that only it names: resets, key names, SMPTE
// division, escape packets.
TEST(SmfdumpListing, NamedEvents)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    Bytes track = cat(bytes({
                          0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM System On
                          0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,              // another sysex
                          0x00, 0xF7, 0x02, 0xF3, 0x01,                    // escape packet
                          0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,              // 3 flats, minor
                          0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  // 6/8
                          0x00, 0xFF, 0x7F, 0x02, 0x00, 0x41,              // sequencer specific
                      }),
                      eot);
    // Division E7 28: 25 frames per second, 40 ticks per frame.
    Bytes file = cat(testutil::mthd(0, 1, 0xE728), testutil::mtrk(track));
    testutil::writefile(in, file);
    testutil::Result r = smfdump(quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want =
        "format 0, 1 track, 25 frames per second, 40 ticks per frame\n"
        "track 1: 43 bytes, no channel messages\n"
        "    1          0              -  gmreset\n"
        "    1          0              -  sysex length=3 43 12 F7\n"
        "    1          0              -  escape length=2 F3 01\n"
        "    1          0              -  keysig -3 minor (c)\n"
        "    1          0              -  timesig 6/8 clocks=24 32nds=8\n"
        "    1          0              -  sequencerspecific length=2 00 41\n"
        "    1          0              -  endoftrack\n";
    EXPECT_EQ(r.out, want) << firstdifference(want, r.out);
}

// The header's track count and a track's length are unsigned: 40000
// tracks (once "-25536 tracks") and a length of FFFFFFFF (once "-1 bytes"),
// which runs past the end of the input and is reported as cut there.
TEST(SmfdumpListing, UnsignedCountAndLength)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, cat(testutil::mthd(1, 40000, 96),
                                testutil::mtrk(cat(bytes({0x00, 0x90, 0x3C, 0x40}), eot), 0xFFFFFFFF)));
    struct Row {
        const char* args;
        std::string want;
    } rows[] = {
        {"",
         "format 1, 40000 tracks, 96 ticks per beat\n"
         "track 1: 4294967295 bytes, channel 1\n"
         "    1          0          0.000  noteon ch=1 note=60 (c4) velocity=64\n"
         "    1          0          0.000  endoftrack\n"},
        {"--csv ", "0, 0, Header, 1, 40000, 96\n1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 64\n1, 0, End_track\n"},
    };
    for (const Row& row : rows) {
        testutil::Result r = smfdump(row.args + quote(in));
        EXPECT_EQ(r.status, 2) << row.args;
        EXPECT_EQ(r.out, row.want) << firstdifference(row.want, r.out);
        EXPECT_EQ(r.err, "error: unexpected end of file\n" + in + ": midi read error at 001E\n") << row.args;
    }
}

// Ticks beyond 2^32 print as the full number: twenty pauses of 0x0FFFFFFF
// ticks put the last note at 5368709100.
TEST(SmfdumpCsv, TicksBeyond32Bits)
{
    Bytes events;
    for (int i = 0; i < 20; i++)
        events = cat(events, bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}));
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({cat(events, eot)}));
    testutil::Result r = smfdump("--csv " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string tail = "1, 5100273645, Note_on_c, 0, 60, 64\n"
                       "1, 5368709100, Note_on_c, 0, 60, 64\n"
                       "1, 5368709100, End_track\n"
                       "0, 0, End_of_file\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // The listing counts the same way.
    testutil::Result l = smfdump(quote(in));
    EXPECT_NE(l.out.find("\n    1 5368709100 "), std::string::npos) << l.out;
}

// ---------------------------------------------------------------------------
// Refusals and failures: a message on standard error and the exit status.

struct FailureCase {
    const char* name;
    const char* args;     // %s stands for the prepared input file
    Bytes input;          // written to the input file when not empty
    int status;
    const char* message;  // part of standard error
};

class SmfdumpFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SmfdumpFailure, Status)
{
    const FailureCase& c = GetParam();
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    if (!c.input.empty())
        testutil::writefile(in, c.input);
    std::string args = c.args;
    for (size_t at; (at = args.find("%s")) != std::string::npos;)
        args.replace(at, 2, quote(in));
    testutil::Result r = smfdump(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

const Bytes goodfile = testutil::smf({eot});
// A header and a track that declares 12 bytes but holds 4: the next
// delta time, at 001A, is missing.
const Bytes cutfile = cat(testutil::mthd(0, 1, 96), testutil::mtrk(bytes({0x00, 0x90, 0x3C, 0x40}), 12));

const FailureCase failures[] = {
    {"NoArguments", "", {}, 1, "usage: smfdump"},
    {"UnknownOption", "--list %s", goodfile, 1, "unknown option --list"},
    {"MergeWithCsv", "--merge --csv %s", goodfile, 1, "cannot be combined"},
    {"TwoFiles", "%s %s", goodfile, 1, "one file at a time"},
    {"MissingFile", "%s", {}, 2, "No such file or directory"},
    {"Directory", "/", {}, 2, "/: Is a directory"},
    {"NoHeader", "%s", bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0}), 2, "missing midi header MThd"},
    {"NoHeaderMerged", "--merge %s", bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0}), 2, "midi read error at 0000"},
    {"CutTrack", "%s", cutfile, 2, "unexpected end of file"},
    {"CutTrackCsv", "--csv %s", cutfile, 2, "in.mid: midi read error at 001A"},
    {"MissingTrack", "--merge %s", testutil::mthd(1, 2, 96), 2, "missing midi track MTrk"},
    {"TooManyTracksToMerge", "--merge %s", testutil::mthd(1, 300, 96), 2, "too many tracks to merge"},
    {"FullOutput", "%s >/dev/full", goodfile, 3, "write error on standard output"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmfdumpFailure, ::testing::ValuesIn(failures),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// Standard input and a file without tracks, merged or not, read cleanly.
TEST(SmfdumpInput, StandardInputAndNoTracks)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::mthd(1, 0, 96));
    for (const char* args : {"- <", "--merge", ""}) {
        testutil::Result r = smfdump(std::string(args) + " " + quote(in));
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(r.out, "format 1, 0 tracks, 96 ticks per beat\n") << args;
    }
}

}  // namespace
