// smfdump, the listing program: its CSV records against the midicsv
// program over the corpus, the CSV encoding of each kind of event, the
// per-track and merged listings, and its refusals and exit statuses.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>

using testutil::Bytes;
using testutil::bytes;
using testutil::cat;

namespace {

using testutil::quote;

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

// The lines of a text that contain a piece of text.
std::vector<std::string> lineswith(const std::string& text, const std::string& piece)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (line.find(piece) != std::string::npos)
            lines.push_back(line);
    return lines;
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
    std::string want = std::string("0, 0, Header, 0, 1, 96\n1, 0, Start_track\n") + c.records +
                       "0, 0, End_of_file\n";
    // Merged or not: one track gives the same records.
    for (const char* args : {"--csv ", "--csv --merge "}) {
        testutil::Result r = smfdump(args + quote(in));
        EXPECT_EQ(r.status, 0) << args << r.err;
        EXPECT_EQ(r.out, want) << args << "\n" << firstdifference(want, r.out);
    }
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
             0x00, 0xFF, 0x54, 0x04, 0x01, 0x02, 0x03, 0x04,              // SMPTE offset, 4 bytes
             0x00, 0xFF, 0x54, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,  // SMPTE offset, 6 bytes
         }),
         eot),
     "1, 0, Unknown_meta_event, 81, 2, 7, 161\n"
     "1, 0, Unknown_meta_event, 0, 0\n"
     "1, 0, Unknown_meta_event, 84, 4, 1, 2, 3, 4\n"
     "1, 0, Unknown_meta_event, 84, 6, 1, 2, 3, 4, 5, 6\n"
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
    // The reader passes these as their bytes: the bend gets midicsv's
    // record (d1 + 128 * d2), the song position its bytes.
    {"EightBitBendAndSongPosition",
     cat(bytes({
             0x00, 0xE0, 0x80, 0x80,  // pitch bend, both bytes of eight bits
             0x00, 0xE5, 0x7F, 0xFF,  // pitch bend, channel 6
             0x00, 0xF2, 0x80, 0x81,  // song position
         }),
         eot),
     "1, 0, Pitch_bend_c, 0, 16512\n"
     "1, 0, Pitch_bend_c, 5, 32767\n"
     "1, 0, Unknown_event, 242, 128, 129\n"
     "1, 0, End_track\n"},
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

// Listed by name, not as raw bytes.
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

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

// A file of 16384 tracks, each a note at its own tick counted down from the
// last track: the merged listing runs through the tracks backwards.
TEST(SmfdumpListing, MergedSixteenThousandTracks)
{
    const int n = 16384;
    Bytes f = testutil::mthd(1, n, 96);
    for (int i = 1; i <= n; i++) {
        Bytes e;
        testutil::putvarlen(e, static_cast<uint32_t>(n - i));
        Bytes t = testutil::mtrk(cat(e, bytes({0x90 | (i % 16), 60, 100})));
        f.insert(f.end(), t.begin(), t.end());
    }
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, f);
    testutil::Result r = smfdump("--merge " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), static_cast<size_t>(n + 1)) << r.out.substr(0, 400);
    EXPECT_EQ(lines[0], "format 1, 16384 tracks, 96 ticks per beat");
    // Track 16384 at tick 0 first, track 1 at tick 16383 last.
    EXPECT_EQ(lines[1].substr(0, 21), "16384          0     ") << lines[1];
    EXPECT_EQ(lines[n].substr(0, 21), "    1      16383     ") << lines[n];
}

// Damaged chunks merged as the plain read reads them: a track chunk whose
// length runs past the input ends at its end-of-track event, and the next
// track is read right after it; an unknown chunk after the last track
// leaves the tracks before it. The events of both tracks in time order,
// then the reports, status 2.
TEST(SmfdumpListing, MergedDamagedChunks)
{
    const Bytes& one = testutil::noteoften;
    const Bytes& two = testutil::noteatfive;
    const std::string events =
        "    1          0          0.000  noteon ch=1 note=60 (c4) velocity=64\n"
        "    2          5         26.041  noteon ch=2 note=64 (e4) velocity=64\n"
        "    2          5         26.041  endoftrack\n"
        "    1         10         52.083  noteoff ch=1 note=60 (c4) velocity=64\n"
        "    1         10         52.083  endoftrack\n";
    struct Row {
        const char* name;
        Bytes file;
        std::string out;
        std::string reports;
        const char* at;  // the position the failure is reported at
    } rows[] = {
        {"a track chunk longer than the input",
         cat(cat(testutil::mthd(1, 2, 96), testutil::mtrk(one, 1000)), testutil::mtrk(two)),
         "format 1, 2 tracks, 96 ticks per beat\n" + events,
         "error: unexpected end of file\n", "0032"},
        {"an unknown chunk where the third track belongs",
         cat(cat(cat(testutil::mthd(1, 3, 96), testutil::mtrk(one)), testutil::mtrk(two)), testutil::alienchunk),
         "format 1, 3 tracks, 96 ticks per beat\n" + events,
         "warning: unknown chunk skipped\nerror: unexpected end of file\nerror: missing midi track MTrk\n", "003C"},
    };
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testutil::writefile(in, row.file);
        testutil::Result r = smfdump("--merge " + quote(in));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, row.out) << firstdifference(row.out, r.out);
        EXPECT_EQ(r.err, row.reports + in + ": midi read error at " + row.at + "\n");
    }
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

// The listing's texts stay printable ASCII: every other byte as \xNN, and
// the backslash escaped so that the escapes stay unambiguous. (CSV keeps
// midicsv's escapes: SmfdumpCsvRecords.TextEscapes.)
TEST(SmfdumpListing, TextInPrintableAscii)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({cat(bytes({
                                                   0x00, 0xFF, 0x01, 0x0B,       // text, 11 bytes:
                                                   'a', '"', '\\', 'x', '4',    //   a, quote, the text \x4,
                                                   0x09, 0x0A, 0x7F, 0x80,       //   tab, newline, DEL, 128,
                                                   0xE9, 0xFF,                   //   e acute (Latin-1), 255
                                                   0x00, 0xFF, 0x05, 0x02,       // lyric, 2 bytes:
                                                   0xC3, 0xA9,                   //   e acute (UTF-8)
                                               }),
                                               eot)}));
    testutil::Result r = smfdump(quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = "format 0, 1 track, 96 ticks per beat\n"
                       "track 1: 25 bytes, no channel messages\n"
                       "    1          0          0.000  text \"a\\\"\\\\x4\\x09\\x0A\\x7F\\x80\\xE9\\xFF\"\n"
                       "    1          0          0.000  lyric \"\\xC3\\xA9\"\n"
                       "    1          0          0.000  endoftrack\n";
    EXPECT_EQ(r.out, want) << firstdifference(want, r.out);
}

// A pitch bend and a song position with bytes of eight bits, which the
// reader passes as their bytes, are listed as the others.
TEST(SmfdumpListing, EightBitBendAndSongPosition)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({cat(bytes({
                                                   0x00, 0xE0, 0x80, 0x80,  // pitch bend
                                                   0x00, 0xF2, 0x80, 0x81,  // song position
                                               }),
                                               eot)}));
    testutil::Result r = smfdump(quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = "format 0, 1 track, 96 ticks per beat\n"
                       "track 1: 12 bytes, channel 1\n"
                       "    1          0          0.000  pitchbend ch=1 value=16512\n"
                       "    1          0          0.000  songposition 16640\n"
                       "    1          0          0.000  endoftrack\n";
    EXPECT_EQ(r.out, want) << firstdifference(want, r.out);
}

// The header's track count and a track's length are unsigned: 40000
// tracks (once "-25536 tracks") and a length of FFFFFFFF (once "-1 bytes"),
// which runs past the end of the input: its end-of-track event ends the
// track, and the input holds no second one.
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
        EXPECT_EQ(r.err, "error: unexpected end of file\nerror: missing midi track MTrk\n" + in +
                             ": midi read error at 001E\n")
            << row.args;
    }
}

// Damaged chunk headers, each reported once: a track whose length runs
// past the input ends at its end-of-track event and the next track is
// listed; a chunk whose length is cut begins no track (no Start_track).
TEST(SmfdumpListing, DamagedChunkHeaders)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    const Bytes note = bytes({0x00, 0x90, 0x3C, 0x40});
    const Bytes toolong =
        cat(cat(testutil::mthd(1, 2, 96), testutil::mtrk(cat(note, eot), 1000)), testutil::mtrk(cat(note, eot)));
    const Bytes cutlength =
        cat(cat(testutil::mthd(1, 2, 96), testutil::mtrk(cat(note, eot))), bytes({'M', 'T', 'r', 'k', 0x00}));
    struct Row {
        const char* args;
        Bytes file;
        std::string out;
        const char* at;
    } rows[] = {
        {"", toolong,
         "format 1, 2 tracks, 96 ticks per beat\n"
         "track 1: 1000 bytes, channel 1\n"
         "    1          0          0.000  noteon ch=1 note=60 (c4) velocity=64\n"
         "    1          0          0.000  endoftrack\n"
         "track 2: 8 bytes, channel 1\n"
         "    2          0          0.000  noteon ch=1 note=60 (c4) velocity=64\n"
         "    2          0          0.000  endoftrack\n",
         "002E"},
        {"--csv ", toolong,
         "0, 0, Header, 1, 2, 96\n1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 64\n1, 0, End_track\n"
         "2, 0, Start_track\n2, 0, Note_on_c, 0, 60, 64\n2, 0, End_track\n",
         "002E"},
        {"--csv ", cutlength,
         "0, 0, Header, 1, 2, 96\n1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 64\n1, 0, End_track\n", "001E"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        testutil::writefile(in, row.file);
        testutil::Result r = smfdump(row.args + quote(in));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, row.out) << firstdifference(row.out, r.out);
        EXPECT_EQ(r.err, "error: unexpected end of file\n" + in + ": midi read error at " + row.at + "\n");
    }
}

// Merged CSV: every track's Start_track first, then the records of all
// tracks in time order, each with its track's number; a track's records
// end at its end-of-track event (what follows in its chunk is left out, as
// track by track), and a track without one gets its End_track, at its last
// record's tick, after the stream.
TEST(SmfdumpCsv, MergedTrackEnds)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, cat(cat(cat(testutil::mthd(1, 3, 96), testutil::mtrk(bytes({
                                                                      0x00, 0x90, 0x3C, 0x40,  // note at 0
                                                                      0x0A, 0xFF, 0x2F, 0x00,  // end at 10
                                                                      0x0A, 0x90, 0x3D, 0x40,  // note after it
                                                                  }))),
                                    testutil::mtrk(bytes({
                                        0x05, 0x91, 0x3E, 0x40,  // note at 5; no end of track
                                    }))),
                                testutil::mtrk(cat(bytes({
                                                       0x1E, 0x92, 0x40, 0x40,  // note at 30
                                                   }),
                                                   eot))));
    testutil::Result r = smfdump("--csv --merge " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = "0, 0, Header, 1, 3, 96\n"
                       "1, 0, Start_track\n"
                       "2, 0, Start_track\n"
                       "3, 0, Start_track\n"
                       "1, 0, Note_on_c, 0, 60, 64\n"
                       "2, 5, Note_on_c, 1, 62, 64\n"
                       "1, 10, End_track\n"
                       "3, 30, Note_on_c, 2, 64, 64\n"
                       "3, 30, End_track\n"
                       "2, 5, End_track\n"
                       "0, 0, End_of_file\n";
    EXPECT_EQ(r.out, want) << firstdifference(want, r.out);
}

// The lines of a text, sorted.
std::vector<std::string> sortedlines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Over the example, a tempo map and the corpus: merged CSV holds exactly
// the records of the track-by-track CSV, in time order.
TEST(SmfdumpCsv, MergedHoldsEveryRecordInTimeOrder)
{
    testutil::TempDir d;
    std::string tempo = d.path("tempo.mid");
    testutil::writefile(tempo, tempomap());
    std::vector<std::string> files = testutil::corpusfiles();
    files.push_back(std::string(SMFKIT_SOURCE_DIR) + "/examples/example.mid");
    files.push_back(tempo);
    for (const std::string& f : files) {
        testutil::Result plain = smfdump("--csv " + quote(f));
        testutil::Result merged = smfdump("--csv --merge " + quote(f));
        ASSERT_EQ(plain.status, 0) << f << plain.err;
        EXPECT_EQ(merged.status, 0) << f << merged.err;
        EXPECT_TRUE(sortedlines(plain.out) == sortedlines(merged.out)) << f;
        unsigned long long last = 0;
        std::istringstream in(merged.out);
        for (std::string line; std::getline(in, line);) {
            if (line.find("Start_track") != std::string::npos || line.rfind("0, 0, ", 0) == 0)
                continue;
            unsigned long long tick = std::stoull(line.substr(line.find(", ") + 2));
            EXPECT_LE(last, tick) << f << ": " << line;
            last = tick;
        }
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

// Merged past 2^32 ticks: a track that passes 2^32 keeps its place in time
// order, its ticks counted in full, in every merged output (a merge by
// 32-bit ticks put track 1's note first and added 2^32 to track 2's). Both
// tracks reach 2^32 - 16 in pauses; track 1 has a note at 2^32 + 16, track
// 2 notes at 5, 2^32 - 6 and 2^32 + 26.
TEST(SmfdumpListing, MergedPast32BitsInTimeOrder)
{
    const Bytes pause = bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xF8});  // 2^28 - 1 ticks, then a clock
    Bytes first, second = bytes({
                      0x05, 0x91, 0x3E, 0x40,        // note at 5
                      0xFF, 0xFF, 0xFF, 0x7A, 0xF8,  // 2^28 - 6 ticks, then a clock
                  });
    for (int i = 0; i < 16; i++)
        first = cat(first, pause);
    for (int i = 0; i < 15; i++)
        second = cat(second, pause);
    first = cat(cat(first, bytes({0x20, 0x90, 0x3C, 0x40})), eot);    // note at 2^32 + 16
    second = cat(cat(second, bytes({
                                 0x0A, 0x91, 0x40, 0x40,  // note at 2^32 - 6
                                 0x20, 0x91, 0x41, 0x40,  // note at 2^32 + 26
                             })),
                 eot);
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, cat(cat(testutil::mthd(1, 2, 96), testutil::mtrk(first)), testutil::mtrk(second)));
    struct Row {
        const char* args;
        const char* note;                // what marks a note's line
        std::vector<std::string> notes;  // the start of each note's line
    } rows[] = {
        {"--merge ", "noteon", {"    2          5 ", "    2 4294967290 ", "    1 4294967312 ", "    2 4294967322 "}},
        {"--merge --csv ", "Note_on_c", {"2, 5, ", "2, 4294967290, ", "1, 4294967312, ", "2, 4294967322, "}},
        {"--merge --json ", "note_on",
         {"{\"track\":2,\"tick\":5,", "{\"track\":2,\"tick\":4294967290,", "{\"track\":1,\"tick\":4294967312,",
          "{\"track\":2,\"tick\":4294967322,"}},
    };
    for (const Row& row : rows) {
        testutil::Result r = smfdump(row.args + quote(in));
        EXPECT_EQ(r.status, 0) << row.args << r.err;
        std::vector<std::string> lines = lineswith(r.out, row.note);
        ASSERT_EQ(lines.size(), row.notes.size()) << row.args << r.out;
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_EQ(lines[i].substr(0, row.notes[i].size()), row.notes[i]) << row.args;
    }
    // Every line of the merged listing in time order.
    testutil::Result r = smfdump("--merge " + quote(in));
    std::istringstream log(r.out);
    std::string line;
    std::getline(log, line);  // the header
    unsigned long long last = 0;
    while (std::getline(log, line)) {
        unsigned long long tick = std::stoull(line.substr(5, 11));
        EXPECT_LE(last, tick) << line;
        last = tick;
    }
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
    {"UnknownOption", "--list %s", goodfile, 1, "unknown option --list"},
    {"CsvWithJson", "--csv --json %s", goodfile, 1, "--csv and --json cannot be combined"},
    {"NoHeaderWithoutJson", "--no-header --csv %s", goodfile, 1, "smfdump: --no-header needs --json"},
    {"NoHeaderListing", "--no-header %s", goodfile, 1, "smfdump: --no-header needs --json"},
    {"TwoFilesAndAnOutput", "%s %s %s", goodfile, 1, "one file at a time"},
    {"MissingFile", "%s", {}, 2, "No such file or directory"},
    {"Directory", "/", {}, 2, "/: Is a directory"},
    {"NoHeader", "%s", bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0}), 2, "missing midi header MThd"},
    {"NoHeaderMerged", "--merge %s", bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0}), 2, "midi read error at 0000"},
    {"CutTrack", "%s", cutfile, 2, "unexpected end of file"},
    {"CutTrackCsv", "--csv %s", cutfile, 2, "in.mid: midi read error at 001A"},
    {"MissingTrack", "--merge %s", testutil::mthd(1, 2, 96), 2, "missing midi track MTrk"},
    // 300 tracks merge like two: the first missing one is reported.
    {"ManyTracksMissingMerged", "--merge %s", testutil::mthd(1, 300, 96), 2, "missing midi track MTrk"},
    {"FullOutput", "%s >/dev/full", goodfile, 3, "write error on standard output"},
};

// Listed by name, not as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, SmfdumpFailure, ::testing::ValuesIn(failures),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// A named output: replaced by the listing when it is complete, never left
// half written, never the input, and no hidden temporary file left beside
// it.

struct OutputCase {
    const char* name;
    const char* args;       // run in a folder holding in.mid
    Bytes input;            // in.mid
    const char* existing;   // out.txt before the run; null: none
    int status;
    const char* reference;  // arguments whose standard output out.txt then
                            // holds; null: out.txt as it was (or none)
    const char* message;    // part of standard error
};

class SmfdumpOutputFile : public ::testing::TestWithParam<OutputCase> {};

TEST_P(SmfdumpOutputFile, Run)
{
    const OutputCase& c = GetParam();
    testutil::TempDir d;
    std::string in = d.path("in.mid"), out = d.path("out.txt");
    testutil::writefile(in, c.input);
    if (c.existing)
        std::ofstream(out) << c.existing;
    std::string cd = "cd " + quote(d.path("")) + " && " + quote(SMFDUMP_EXE) + " ";
    testutil::Result r = testutil::run("(" + cd + c.args + ")");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(testutil::readfile(in) == c.input) << "the input changed";
    if (c.reference) {
        testutil::Result want = testutil::run("(" + cd + c.reference + ")");
        Bytes got = testutil::readfile(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), want.out);
    } else if (c.existing) {
        Bytes got = testutil::readfile(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.existing);
    } else {
        EXPECT_FALSE(testutil::exists(out));
    }
    // No hidden temporary file (".out.txt.XXXXXX") stays behind. (In
    // parentheses, so that run()'s </dev/null is not grep's input.)
    EXPECT_EQ(testutil::run("(ls -A " + quote(d.path("")) + " | grep '^\\.')").out, "");
}

// A control change of value 128, which draws a warning.
const Bytes warnfile = testutil::smf({cat(bytes({0x00, 0xB0, 0x07, 0x80}), eot)});

const OutputCase outputcases[] = {
    {"Listing", "in.mid out.txt", testutil::example, nullptr, 0, "in.mid", ""},
    {"CsvReplacesTheOutput", "--csv in.mid out.txt", testutil::example, "old\n", 0, "--csv in.mid", ""},
    {"JsonMergedWithoutHeader", "--json --merge --no-header in.mid out.txt", testutil::example, "old\n", 0,
     "--json --merge --no-header in.mid", ""},
    {"StandardInput", "- out.txt <in.mid", testutil::example, nullptr, 0, "in.mid", ""},
    {"DashIsStandardOutput", "in.mid - >out.txt", testutil::example, nullptr, 0, "in.mid", ""},
    // A read error keeps what was listed up to it, as on standard output;
    // a file that is no MIDI file leaves the output as it was.
    {"ReadErrorKeepsTheLinesRead", "in.mid out.txt", cutfile, "old\n", 2, "in.mid", "midi read error at 001A"},
    {"NoMidiFileLeavesTheOutput", "in.mid out.txt", bytes({'R', 'I', 'F', 'F'}), "old\n", 2, nullptr,
     "missing midi header MThd"},
    {"NoMidiFileMakesNoOutput", "in.mid out.txt", bytes({'R', 'I', 'F', 'F'}), nullptr, 2, nullptr,
     "missing midi header MThd"},
    {"OutputIsTheInput", "in.mid in.mid", testutil::example, nullptr, 1, nullptr,
     "smfdump: in.mid: the output would replace the input\n"},
    {"OutputIsTheInputByAnotherName", "in.mid ./in.mid", testutil::example, nullptr, 1, nullptr,
     "smfdump: ./in.mid: the output would replace the input\n"},
    {"MissingFolder", "in.mid nodir/out.txt", testutil::example, nullptr, 3, nullptr,
     "smfdump: nodir/out.txt: No such file or directory\n"},
    {"FullDevice", "in.mid /dev/full", testutil::example, nullptr, 3, nullptr, "smfdump: write error on /dev/full\n"},
    {"ThreeNames", "in.mid out.txt more.txt", testutil::example, nullptr, 1, nullptr, "one file at a time"},
    {"EmptyOutputName", "in.mid ''", testutil::example, nullptr, 1, nullptr, "smfdump: empty output file name\n"},
    {"EmptyInputName", "'' out.txt", testutil::example, nullptr, 1, nullptr, "smfdump: empty input file name\n"},
    // Closed standard descriptors are taken by /dev/null first: the
    // reader's warning does not go into the output that would otherwise
    // get descriptor 2 (or 1), and a listing to a closed standard output
    // still fails.
    {"ClosedStandardError", "in.mid out.txt 2>&-", warnfile, nullptr, 0, "in.mid 2>/dev/null", ""},
    {"ClosedStandardDescriptors", "in.mid out.txt <&- >&- 2>&-", warnfile, nullptr, 0, "in.mid 2>/dev/null", ""},
    {"ClosedStandardOutput", "in.mid >&-", warnfile, nullptr, 3, nullptr,
     "warning: invalid control value used\nsmfdump: write error on standard output\n"},
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, SmfdumpOutputFile, ::testing::ValuesIn(outputcases),
                         [](const ::testing::TestParamInfo<OutputCase>& p) { return std::string(p.param.name); });

// A signal that ends the run while a named output is written removes the
// hidden temporary file and leaves the existing output as it was; the
// program ends by the signal.
TEST(SmfdumpOutputFileSignal, TermLeavesTheOutput)
{
    Bytes events;
    events.reserve(4000004);
    for (int i = 0; i < 1000000; i++)
        events.insert(events.end(), {0x00, 0x90, 0x3C, 0x40});
    testutil::TempDir d;
    testutil::writefile(d.path("in.mid"), cat(testutil::mthd(0, 1, 96), testutil::mtrk(cat(events, eot))));
    std::ofstream(d.path("out.txt")) << "old\n";
    // The signal goes once the temporary file is there.
    testutil::Result r = testutil::run(
        "cd " + quote(d.path("")) + " && { " + quote(SMFDUMP_EXE) +
        " in.mid out.txt & pid=$!; while ! ls -A | grep -q '^\\.out\\.txt\\.'; do"
        " kill -0 $pid 2>/dev/null || break; done; kill -TERM $pid 2>/dev/null; wait $pid; echo $?; }");
    if (r.out == "0\n")
        GTEST_SKIP() << "the listing was complete before the temporary file was seen";
    EXPECT_EQ(r.out, "143\n") << r.err;
    Bytes out = testutil::readfile(d.path("out.txt"));
    EXPECT_EQ(std::string(out.begin(), out.end()), "old\n");
    EXPECT_EQ(testutil::run("(ls -A " + quote(d.path("")) + " | grep '^\\.')").out, "");
}

// Standard input (named - or by no name, a file or a pipe) and a file
// without tracks, merged or not, read cleanly.
TEST(SmfdumpInput, StandardInputAndNoTracks)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::mthd(1, 0, 96));
    for (const char* args : {"- <", "<", "--merge <", "--merge", ""}) {
        testutil::Result r = smfdump(std::string(args) + " " + quote(in));
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(r.out, "format 1, 0 tracks, 96 ticks per beat\n") << args;
    }
    testutil::Result r = testutil::run("(cat " + quote(in) + " | " + quote(SMFDUMP_EXE) + " --csv)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0, 0, Header, 1, 0, 96\n0, 0, End_of_file\n");
}

// Without a file name on a terminal, which holds no MIDI file, the usage
// instead of a wait for input.
TEST(SmfdumpInput, NoFileNameOnATerminal)
{
    if (testutil::run("command -v script").status != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    // script gives the program a pseudo-terminal as its standard streams.
    testutil::Result r = testutil::run("script -qec " + quote(SMFDUMP_EXE) + " /dev/null");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("usage: smfdump"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// JSON Lines: the header line, then one object per event.

// The start of an event's line in track 1 at tick 0 (of a file at 96 ticks
// per beat and the default tempo), up to the type's value; "@" in the
// expected lines below stands for it.
const std::string at0 = "{\"track\":1,\"tick\":0,\"ms\":0.000,\"ms_num\":0,\"ms_den\":1,\"type\":";

std::string expand(const std::string& lines)
{
    std::string out;
    for (char c : lines) {
        if (c == '@')
            out += at0;
        else
            out += c;
    }
    return out;
}

struct JsonCase {
    const char* name;
    Bytes events;         // the track's events, delta times included
    const char* lines;    // the lines after the header
};

class SmfdumpJsonEvents : public ::testing::TestWithParam<JsonCase> {};

TEST_P(SmfdumpJsonEvents, Track)
{
    const JsonCase& c = GetParam();
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({c.events}));
    std::string events = expand(c.lines);
    std::string header = "{\"type\":\"header\",\"format\":0,\"tracks\":1,\"division\":96}\n";
    // Merged or not: one track gives the same stream; --no-header leaves
    // the header line out and nothing else.
    for (const char* args : {"--json ", "--json --merge ", "--json --no-header ", "--no-header --merge --json "}) {
        testutil::Result r = smfdump(args + quote(in));
        std::string want = (std::strstr(args, "--no-header") ? "" : header) + events;
        EXPECT_EQ(r.status, 0) << args << r.err;
        EXPECT_EQ(r.out, want) << args << "\n" << firstdifference(want, r.out);
    }
}

const JsonCase jsoncases[] = {
    {"NotesAsStored",
     cat(bytes({
             0x00, 0x90, 0x3C, 0x40,  // note on 60
             0x10, 0x3C, 0x00,        // running status: note on 60, velocity 0
             0x10, 0x8F, 0x3C, 0x00,  // note off 60, channel 16
         }),
         eot),
     "@\"note_on\",\"channel\":1,\"note\":60,\"velocity\":64}\n"
     "{\"track\":1,\"tick\":16,\"ms\":83.333,\"ms_num\":250,\"ms_den\":3,\"type\":\"note_on\","
     "\"channel\":1,\"note\":60,\"velocity\":0}\n"
     "{\"track\":1,\"tick\":32,\"ms\":166.666,\"ms_num\":500,\"ms_den\":3,\"type\":\"note_off\","
     "\"channel\":16,\"note\":60,\"velocity\":0}\n"
     "{\"track\":1,\"tick\":32,\"ms\":166.666,\"ms_num\":500,\"ms_den\":3,\"type\":\"end_of_track\","
     "\"meta_type\":47,\"length\":0,\"hex\":\"\"}\n"},
    {"ChannelMessages",
     bytes({
         0x00, 0xAF, 0x3C, 0x10,  // key pressure
         0x00, 0xDF, 0x20,        // channel pressure
         0x00, 0xEF, 0x7F, 0x7F,  // pitch bend, highest
         0x00, 0xC0, 0x05,        // program 5
         0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0, RPN LSB 0, data entry 2: three controllers
         0x00, 0xB0, 0x64, 0x00,
         0x00, 0xB0, 0x06, 0x02,
     }),
     "@\"poly_aftertouch\",\"channel\":16,\"note\":60,\"pressure\":16}\n"
     "@\"channel_aftertouch\",\"channel\":16,\"pressure\":32}\n"
     "@\"pitch_bend\",\"channel\":16,\"value\":16383}\n"
     "@\"program_change\",\"channel\":1,\"program\":5}\n"
     "@\"control_change\",\"channel\":1,\"controller\":101,\"value\":0}\n"
     "@\"control_change\",\"channel\":1,\"controller\":100,\"value\":0}\n"
     "@\"control_change\",\"channel\":1,\"controller\":6,\"value\":2}\n"},
    {"SystemExclusiveAndEscape",
     bytes({
         0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM System On: not named
         0x00, 0xF7, 0x02, 0xF3, 0x01,                    // escape packet
     }),
     "@\"sysex\",\"length\":5,\"hex\":\"7e7f0901f7\"}\n"
     "@\"escape\",\"length\":2,\"hex\":\"f301\"}\n"},
    {"SystemMessages",
     bytes({
         0x00, 0xF2, 0x01, 0x02,  // song position 257
         0x00, 0xF3, 0x05,        // song select 5
         0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE,
     }),
     "@\"song_position\",\"position\":257}\n"
     "@\"song_select\",\"song\":5}\n"
     "@\"tune_request\"}\n@\"clock\"}\n@\"start\"}\n@\"continue\"}\n@\"stop\"}\n@\"active_sensing\"}\n"},
    {"MetaEvents",
     bytes({
         0x00, 0xFF, 0x00, 0x02, 0xFF, 0xFF,                    // sequence number 65535
         0x00, 0xFF, 0x20, 0x01, 0x0F,                          // channel prefix: channel 16
         0x00, 0xFF, 0x21, 0x01, 0x01,                          // port 1
         0x00, 0xFF, 0x54, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05,  // SMPTE offset
         0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,        // 6/8
         0x00, 0xFF, 0x58, 0x04, 0x06, 0x10, 0x18, 0x08,        // denominator 2^16: none
         0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,                    // 3 flats, minor
         0x00, 0xFF, 0x59, 0x02, 0x09, 0x02,                    // out of range: as stored
         0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,              // tempo 1000000
         0x00, 0xFF, 0x7F, 0x02, 0x01, 0x02,                    // sequencer specific
         0x00, 0xFF, 0x60, 0x01, 0x09,                          // unknown type 0x60
     }),
     "@\"sequence_number\",\"meta_type\":0,\"length\":2,\"number\":65535,\"hex\":\"ffff\"}\n"
     "@\"channel_prefix\",\"meta_type\":32,\"length\":1,\"channel\":16,\"hex\":\"0f\"}\n"
     "@\"port\",\"meta_type\":33,\"length\":1,\"port\":1,\"hex\":\"01\"}\n"
     "@\"smpte_offset\",\"meta_type\":84,\"length\":5,\"hours\":1,\"minutes\":2,\"seconds\":3,\"frames\":4,"
     "\"subframes\":5,\"hex\":\"0102030405\"}\n"
     "@\"time_signature\",\"meta_type\":88,\"length\":4,\"numerator\":6,\"denominator\":8,\"clocks\":24,"
     "\"thirtyseconds\":8,\"hex\":\"06031808\"}\n"
     "@\"time_signature\",\"meta_type\":88,\"length\":4,\"numerator\":6,\"denominator\":0,\"clocks\":24,"
     "\"thirtyseconds\":8,\"hex\":\"06101808\"}\n"
     "@\"key_signature\",\"meta_type\":89,\"length\":2,\"sharps\":-3,\"mode\":1,\"hex\":\"fd01\"}\n"
     "@\"key_signature\",\"meta_type\":89,\"length\":2,\"sharps\":9,\"mode\":2,\"hex\":\"0902\"}\n"
     "@\"tempo\",\"meta_type\":81,\"length\":3,\"tempo\":1000000,\"hex\":\"0f4240\"}\n"
     "@\"sequencer_specific\",\"meta_type\":127,\"length\":2,\"hex\":\"0102\"}\n"
     "@\"meta\",\"meta_type\":96,\"length\":1,\"hex\":\"09\"}\n"},
    // A standard meta event of another length has its bytes only; nothing
    // beyond the event is read to fill the standard fields.
    {"MetaEventsOfOddLength",
     bytes({
         0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1,  // tempo, 2 bytes
         0x00, 0xFF, 0x00, 0x00,              // sequence number, no bytes
         0x00, 0xFF, 0x2F, 0x01, 0x00,        // end of track with a byte
     }),
     "@\"meta\",\"meta_type\":81,\"length\":2,\"hex\":\"07a1\"}\n"
     "@\"meta\",\"meta_type\":0,\"length\":0,\"hex\":\"\"}\n"
     "@\"end_of_track\",\"meta_type\":47,\"length\":1,\"hex\":\"00\"}\n"},
    {"TextKinds",
     bytes({
         0x00, 0xFF, 0x01, 0x01, 't',  0x00, 0xFF, 0x02, 0x01, 'c',  // text, copyright
         0x00, 0xFF, 0x03, 0x01, 'n',  0x00, 0xFF, 0x04, 0x01, 'i',  // track name, instrument
         0x00, 0xFF, 0x05, 0x01, 'l',  0x00, 0xFF, 0x06, 0x01, 'm',  // lyric, marker
         0x00, 0xFF, 0x07, 0x01, 'q',  0x00, 0xFF, 0x0F, 0x01, 'x',  // cue point, type 15
     }),
     "@\"text\",\"meta_type\":1,\"length\":1,\"text\":\"t\",\"hex\":\"74\"}\n"
     "@\"copyright\",\"meta_type\":2,\"length\":1,\"text\":\"c\",\"hex\":\"63\"}\n"
     "@\"track_name\",\"meta_type\":3,\"length\":1,\"text\":\"n\",\"hex\":\"6e\"}\n"
     "@\"instrument_name\",\"meta_type\":4,\"length\":1,\"text\":\"i\",\"hex\":\"69\"}\n"
     "@\"lyric\",\"meta_type\":5,\"length\":1,\"text\":\"l\",\"hex\":\"6c\"}\n"
     "@\"marker\",\"meta_type\":6,\"length\":1,\"text\":\"m\",\"hex\":\"6d\"}\n"
     "@\"cue_point\",\"meta_type\":7,\"length\":1,\"text\":\"q\",\"hex\":\"71\"}\n"
     "@\"text\",\"meta_type\":15,\"length\":1,\"text\":\"x\",\"hex\":\"78\"}\n"},
    // UTF-8 stays as it is; a text that is not UTF-8 is read as Latin-1.
    {"TextEncodings",
     bytes({
         0x00, 0xFF, 0x01, 0x07, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x21, 0x7F,  // e acute, euro sign
         0x00, 0xFF, 0x01, 0x04, 0xF0, 0x9F, 0x8E, 0xB5,                    // U+1F3B5
         0x00, 0xFF, 0x01, 0x02, 0xE9, 0x41,                                // Latin-1 e acute
         0x00, 0xFF, 0x01, 0x02, 0xC0, 0xAF,                                // overlong /
         0x00, 0xFF, 0x01, 0x03, 0xED, 0xA0, 0x80,                          // a surrogate
         0x00, 0xFF, 0x01, 0x04, 0xF4, 0x90, 0x80, 0x80,                    // above U+10FFFF
         0x00, 0xFF, 0x01, 0x02, 0xE2, 0x82,                                // cut short
     }),
     "@\"text\",\"meta_type\":1,\"length\":7,\"text\":\"\xC3\xA9\xE2\x82\xAC!\x7F\",\"hex\":\"c3a9e282ac217f\"}\n"
     "@\"text\",\"meta_type\":1,\"length\":4,\"text\":\"\xF0\x9F\x8E\xB5\",\"hex\":\"f09f8eb5\"}\n"
     "@\"text\",\"meta_type\":1,\"length\":2,\"text\":\"\xC3\xA9" "A\",\"hex\":\"e941\"}\n"
     "@\"text\",\"meta_type\":1,\"length\":2,\"text\":\"\xC3\x80\xC2\xAF\",\"hex\":\"c0af\"}\n"
     "@\"text\",\"meta_type\":1,\"length\":3,\"text\":\"\xC3\xAD\xC2\xA0\xC2\x80\",\"hex\":\"eda080\"}\n"
     "@\"text\",\"meta_type\":1,\"length\":4,\"text\":\"\xC3\xB4\xC2\x90\xC2\x80\xC2\x80\",\"hex\":\"f4908080\"}\n"
     "@\"text\",\"meta_type\":1,\"length\":2,\"text\":\"\xC3\xA2\xC2\x82\",\"hex\":\"e282\"}\n"},
    // Every event of the chunk, also after its end-of-track event.
    {"EventsAfterEndOfTrack",
     bytes({
         0x00, 0xFF, 0x2F, 0x00,  // end of track
         0x00, 0x90, 0x3C, 0x40,  // note on 60 after it
     }),
     "@\"end_of_track\",\"meta_type\":47,\"length\":0,\"hex\":\"\"}\n"
     "@\"note_on\",\"channel\":1,\"note\":60,\"velocity\":64}\n"},
};

// Listed by name, not as raw bytes.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Events, SmfdumpJsonEvents, ::testing::ValuesIn(jsoncases),
                         [](const ::testing::TestParamInfo<JsonCase>& p) { return std::string(p.param.name); });

// Decodes the JSON string that starts at s[at] (the opening quote) into
// code points, as a JSON parser reads it; at ends after the closing quote.
// Fails the test on anything RFC 8259 does not allow in a string.
std::vector<uint32_t> jsonstring(const std::string& s, size_t& at)
{
    std::vector<uint32_t> cps;
    EXPECT_EQ(s[at], '"');
    for (at++; at < s.size() && s[at] != '"';) {
        auto c = static_cast<unsigned char>(s[at]);
        if (c < 0x20) {
            ADD_FAILURE() << "raw control character " << int(c) << " at " << at;
            return cps;
        }
        if (c == '\\') {
            char e = s[at + 1];
            const char* simple = "\"\\/bfnrt";
            const char* to = "\"\\/\b\f\n\r\t";
            if (const char* p = std::strchr(simple, e); p && e) {
                cps.push_back(static_cast<unsigned char>(to[p - simple]));
                at += 2;
            } else if (e == 'u') {
                cps.push_back(static_cast<uint32_t>(std::stoul(s.substr(at + 2, 4), nullptr, 16)));
                at += 6;
            } else {
                ADD_FAILURE() << "bad escape \\" << e;
                return cps;
            }
            continue;
        }
        // UTF-8: the lead byte gives the length.
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n; k++)
            cp = cp << 6 | (static_cast<unsigned char>(s[at + k]) & 0x3F);
        cps.push_back(cp);
        at += n;
    }
    EXPECT_LT(at, s.size()) << "string not closed";
    at++;
    return cps;
}

// A text event holding every byte value, 0 to 255 (not UTF-8, so read as
// Latin-1): the JSON string decodes to the code points 0 to 255, and the
// 128 bytes alone, as UTF-8 of U+0000 to U+007F, come back the same way.
TEST(SmfdumpJson, TextEscapesEveryByte)
{
    for (int top : {256, 128}) {
        Bytes text;
        for (int c = 0; c < top; c++)
            text.push_back(static_cast<unsigned char>(c));
        Bytes track = cat(cat(bytes({0x00, 0xFF, 0x01}), testutil::varlen(static_cast<uint32_t>(text.size()))), text);
        testutil::TempDir d;
        std::string in = d.path("in.mid");
        testutil::writefile(in, testutil::smf({cat(cat(track, bytes({})), eot)}));
        testutil::Result r = smfdump("--json " + quote(in));
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string header, line;
        std::getline(lines, header);
        std::getline(lines, line);
        size_t at = line.find("\"text\":\"");
        ASSERT_NE(at, std::string::npos) << line;
        at += 7;
        std::vector<uint32_t> cps = jsonstring(line, at);
        ASSERT_EQ(cps.size(), text.size()) << line;
        for (int c = 0; c < top; c++)
            EXPECT_EQ(cps[c], static_cast<uint32_t>(c)) << "byte " << c;
        EXPECT_EQ(line.compare(at, 7, ",\"hex\":"), 0) << line.substr(at);
    }
}

// Ticks go on past 2^32 in a track: seventeen pauses of 0x0FFFFFFF ticks.
TEST(SmfdumpJson, TicksPast32Bits)
{
    Bytes track;
    for (int i = 0; i < 17; i++)
        track = cat(track, bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xF8}));  // a pause, then a clock
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({cat(track, eot)}));
    testutil::Result r = smfdump("--json " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"track\":1,\"tick\":4563402735,"), std::string::npos) << r.out;
}

// Times from the reader's clock: merged, the tempo of track 1 holds for
// track 2 (1 tick at 120 bpm is 125/24 ms).
TEST(SmfdumpJson, TimesMerged)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, tempomap());
    testutil::Result r = smfdump("--json --merge " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"track\":2,\"tick\":1,\"ms\":5.208,\"ms_num\":125,\"ms_den\":24,\"type\":\"pitch_bend\","
                         "\"channel\":1,\"value\":8192}\n"
                         "{\"track\":1,\"tick\":96,\"ms\":500.000,\"ms_num\":500,\"ms_den\":1,\"type\":\"tempo\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"track\":2,\"tick\":192,\"ms\":1500.000,\"ms_num\":1500,\"ms_den\":1,\"type\":\"note_on\","
                         "\"channel\":1,\"note\":60,\"velocity\":0}"),
              std::string::npos)
        << r.out;
}

// SMPTE time: no tempo applies, a tick lasts 1000 / (frames per second *
// ticks per frame) ms (the rate 29 is drop-frame 30000/1001), exact, in
// every track from its start, merged from the file's; the header says the
// rate and the ticks per frame. Without ticks per frame there is no time.
TEST(SmfdumpJson, SmpteTimes)
{
    struct Row {
        int division;
        const char* header;  // after "division":
        const char* at1;     // the time at tick 1
        const char* at97;    // the time at tick 97
    } rows[] = {
        {0xE728, "-6360,\"frames_per_second\":25,\"ticks_per_frame\":40",  //
         "\"ms\":1.000,\"ms_num\":1,\"ms_den\":1", "\"ms\":97.000,\"ms_num\":97,\"ms_den\":1"},
        {0xE850, "-6064,\"frames_per_second\":24,\"ticks_per_frame\":80",  //
         "\"ms\":0.520,\"ms_num\":25,\"ms_den\":48", "\"ms\":50.520,\"ms_num\":2425,\"ms_den\":48"},
        {0xE350, "-7344,\"frames_per_second\":29.97,\"ticks_per_frame\":80",  //
         "\"ms\":0.417,\"ms_num\":1001,\"ms_den\":2400", "\"ms\":40.457,\"ms_num\":97097,\"ms_den\":2400"},
        {0xE204, "-7676,\"frames_per_second\":30,\"ticks_per_frame\":4",  //
         "\"ms\":8.333,\"ms_num\":25,\"ms_den\":3", "\"ms\":808.333,\"ms_num\":2425,\"ms_den\":3"},
        {0xE700, "-6400,\"frames_per_second\":25,\"ticks_per_frame\":0",  //
         "\"ms\":null,\"ms_num\":null,\"ms_den\":null", "\"ms\":null,\"ms_num\":null,\"ms_den\":null"},
    };
    const Bytes track = cat(bytes({
                                0x01, 0xF8,  // clock at 1
                                0x60, 0xF8,  // clock at 97
                            }),
                            eot);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        testutil::TempDir d;
        std::string in = d.path("in.mid");
        // Two tracks alike: merged, the second's events follow the first's
        // at each tick, at the same times.
        testutil::writefile(in, cat(cat(testutil::mthd(1, 2, row.division), testutil::mtrk(track)),
                                    testutil::mtrk(track)));
        // The line of track t's clock at tick 1 (c1), its clock at 97 (c97)
        // or its end of track (e).
        auto line = [&](int t, const std::string& what) {
            std::string tick = what == "c1" ? "1," + std::string(row.at1) : "97," + std::string(row.at97);
            return "{\"track\":" + std::to_string(t) + ",\"tick\":" + tick +
                   (what == "e" ? ",\"type\":\"end_of_track\",\"meta_type\":47,\"length\":0,\"hex\":\"\"}\n"
                                : ",\"type\":\"clock\"}\n");
        };
        std::string header = std::string("{\"type\":\"header\",\"format\":1,\"tracks\":2,\"division\":") +
                             row.header + "}\n";
        std::string plain = header + line(1, "c1") + line(1, "c97") + line(1, "e") + line(2, "c1") +
                            line(2, "c97") + line(2, "e");
        std::string merged = header + line(1, "c1") + line(2, "c1") + line(1, "c97") + line(1, "e") +
                             line(2, "c97") + line(2, "e");
        testutil::Result r = smfdump("--json " + quote(in));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain) << firstdifference(plain, r.out);
        r = smfdump("--json --merge " + quote(in));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, merged) << firstdifference(merged, r.out);
    }
}

// A damaged file: the lines read so far, whole, and status 2.
TEST(SmfdumpJson, DamagedFile)
{
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, cat(testutil::mthd(0, 1, 96), testutil::mtrk(bytes({0x00, 0x90, 0x3C, 0x40}), 12)));
    testutil::Result r = smfdump("--json " + quote(in));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "{\"type\":\"header\",\"format\":0,\"tracks\":1,\"division\":96}\n" + at0 +
                         "\"note_on\",\"channel\":1,\"note\":60,\"velocity\":64}\n");
    EXPECT_NE(r.err.find("midi read error at 001A"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// The output's own formatting: numbers at their edges, exact times, long
// texts, names, and the order of the two streams.

// System exclusive messages stored without a count field, whose first
// bytes look like one: every byte is listed, in each output alike; only a
// count that spans the message exactly is taken as one.
TEST(SmfdumpOutput, SysexWithoutCount)
{
    struct Row {
        const char* name;
        Bytes message;        // after F0
        const char* listing;  // after "sysex "
        const char* csv;      // after "System_exclusive, "
        const char* json;     // after "type":"sysex",
    } rows[] = {
        {"ManufacturerByte", bytes({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}),
         "length=8 43 10 4C 00 00 7E 00 F7", "8, 67, 16, 76, 0, 0, 126, 0, 247",
         "\"length\":8,\"hex\":\"43104c00007e00f7\"}"},
        {"UniversalId", bytes({0x7E, 0x7F, 0x09, 0x01, 0xF7}), "length=5 7E 7F 09 01 F7",
         "5, 126, 127, 9, 1, 247", "\"length\":5,\"hex\":\"7e7f0901f7\"}"},
        {"TwoByteLookalike", bytes({0x81, 0x00, 0x41, 0xF7}), "length=4 81 00 41 F7", "4, 129, 0, 65, 247",
         "\"length\":4,\"hex\":\"810041f7\"}"},
        // For contrast, a count of 4 for the 4 bytes behind it.
        {"Counted", bytes({0x04, 0x41, 0x10, 0x42, 0xF7}), "length=4 41 10 42 F7", "4, 65, 16, 66, 247",
         "\"length\":4,\"hex\":\"411042f7\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir d;
        std::string in = d.path("in.mid");
        testutil::writefile(in, testutil::smf({cat(cat(bytes({0x00, 0xF0}), row.message), eot)}));
        testutil::Result r = smfdump(quote(in));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("  sysex " + std::string(row.listing) + "\n"), std::string::npos) << r.out;
        r = smfdump("--csv " + quote(in));
        EXPECT_NE(r.out.find("1, 0, System_exclusive, " + std::string(row.csv) + "\n"), std::string::npos) << r.out;
        r = smfdump("--json " + quote(in));
        EXPECT_NE(r.out.find("\"type\":\"sysex\"," + std::string(row.json) + "\n"), std::string::npos) << r.out;
    }
}

// Texts at the edges of UTF-8: well-formed ones are kept as they are; any
// other (overlong forms, surrogates, past U+10FFFF, bytes no UTF-8 holds,
// cut or broken sequences) is read byte by byte as Latin-1, so that every
// line stays valid UTF-8.
TEST(SmfdumpJson, TextsAtTheEdgesOfUtf8)
{
    struct Row {
        const char* name;
        Bytes text;
        bool utf8;  // kept as it is, else read as Latin-1
    } rows[] = {
        {"last of one byte", bytes({0x7F}), true},
        {"first of two bytes", bytes({0xC2, 0x80}), true},
        {"last of two bytes", bytes({0xDF, 0xBF}), true},
        {"first of three bytes", bytes({0xE0, 0xA0, 0x80}), true},
        {"last before the surrogates", bytes({0xED, 0x9F, 0xBF}), true},
        {"first after the surrogates", bytes({0xEE, 0x80, 0x80}), true},
        {"first of four bytes", bytes({0xF0, 0x90, 0x80, 0x80}), true},
        {"last code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {"overlong NUL", bytes({0xC0, 0x80}), false},
        {"overlong of two bytes", bytes({0xC1, 0xBF}), false},
        {"overlong of three bytes", bytes({0xE0, 0x80, 0x80}), false},
        {"overlong of three bytes, highest", bytes({0xE0, 0x9F, 0xBF}), false},
        {"first surrogate", bytes({0xED, 0xA0, 0x80}), false},
        {"last surrogate", bytes({0xED, 0xBF, 0xBF}), false},
        {"overlong of four bytes", bytes({0xF0, 0x80, 0x80, 0x80}), false},
        {"past U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), false},
        {"lead byte F5", bytes({0xF5, 0x80, 0x80, 0x80}), false},
        {"byte FF", bytes({0xFF}), false},
        {"lone continuation", bytes({0x41, 0x80}), false},
        {"cut two-byte sequence", bytes({0x41, 0xC3}), false},
        {"cut three-byte sequence", bytes({0xE2, 0x82}), false},
        {"cut four-byte sequence", bytes({0xF0, 0x9F, 0x8E}), false},
        {"sequence broken by a letter", bytes({0xC3, 0x41}), false},
        {"valid, then broken", bytes({0xC3, 0xA9, 0xE2, 0x28, 0xA1}), false},
    };
    Bytes track;
    for (const Row& row : rows)
        track = cat(cat(cat(track, bytes({0x00, 0xFF, 0x01})), testutil::varlen(static_cast<uint32_t>(row.text.size()))),
                    row.text);
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({cat(track, eot)}));
    testutil::Result r = smfdump("--json " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lineswith(r.out, "\"type\":\"text\"");
    ASSERT_EQ(lines.size(), std::size(rows));
    for (size_t i = 0; i < lines.size(); i++) {
        const Row& row = rows[i];
        std::string want;
        for (unsigned char c : row.text) {
            if (row.utf8 || c < 0x80) {
                want += static_cast<char>(c);
            } else {
                want += static_cast<char>(0xC0 | c >> 6);
                want += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        EXPECT_NE(lines[i].find("\"text\":\"" + want + "\","), std::string::npos) << row.name << ": " << lines[i];
    }
}

// Ticks where the count of digits changes, 32 bits end, and the listing's
// column of ten overflows: a note at each, with clocks (F8) carrying the
// pauses between. SMPTE division, so the times are "-" and null, and the
// CSV header shows the division negative.
TEST(SmfdumpNumbers, TicksAtDigitEdges)
{
    std::vector<unsigned long long> ticks = {0, 4294967295ull, 4294967296ull};
    for (unsigned long long ten = 10; ten <= 1000000000000ull; ten *= 10) {
        ticks.push_back(ten - 1);
        ticks.push_back(ten);
    }
    std::sort(ticks.begin(), ticks.end());
    Bytes events;
    unsigned long long at = 0;
    for (unsigned long long t : ticks) {
        for (; t - at > 0x0FFFFFFF; at += 0x0FFFFFFF)
            events = cat(cat(events, testutil::varlen(0x0FFFFFFF)), bytes({0xF8}));
        events = cat(cat(events, testutil::varlen(static_cast<uint32_t>(t - at))), bytes({0x90, 0x3C, 0x40}));
        at = t;
    }
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, cat(testutil::mthd(0, 1, 0xE728), testutil::mtrk(cat(events, eot))));
    struct Row {
        const char* args;
        const char* note;  // what marks a note's line
        const char* line;  // the line, with %llu for the tick
    } rows[] = {
        {"--csv ", "Note_on_c", "1, %llu, Note_on_c, 0, 60, 64"},
        {"", "noteon", "    1 %10llu              -  noteon ch=1 note=60 (c4) velocity=64"},
        // 25 frames per second of 40 ticks: a tick is a millisecond.
        {"--json ", "note_on",
         "{\"track\":1,\"tick\":%llu,\"ms\":%llu.000,\"ms_num\":%llu,\"ms_den\":1,\"type\":\"note_on\","
         "\"channel\":1,\"note\":60,\"velocity\":64}"},
    };
    for (const Row& row : rows) {
        testutil::Result r = smfdump(row.args + quote(in));
        EXPECT_EQ(r.status, 0) << row.args << r.err;
        std::vector<std::string> lines = lineswith(r.out, row.note);
        ASSERT_EQ(lines.size(), ticks.size()) << row.args;
        for (size_t i = 0; i < ticks.size(); i++)
            EXPECT_EQ(lines[i], testutil::format(row.line, ticks[i], ticks[i], ticks[i])) << row.args;
    }
    EXPECT_EQ(smfdump("--csv " + quote(in)).out.substr(0, 27), "0, 0, Header, 0, 1, -6360\n1");
}

// Times against their closed form: with one tempo from tick 0, an event at
// tick T is at T * tempo / (1000 * division) milliseconds. Divisions whose
// divisor has large primes (30011, and 32767 = 7 * 31 * 151), times of ten
// digits (1 tick per beat at the slowest tempo: 16777.215 ms a tick), and
// fractions with leading zeros; events at equal ticks share a time.
TEST(SmfdumpNumbers, ExactMilliseconds)
{
    struct Row {
        int division;
        uint32_t tempo;
    } rows[] = {{96, 500000}, {480, 600000}, {1, 0xFFFFFF}, {30011, 1}, {32767, 999999}, {7, 3}};
    for (const Row& row : rows) {
        Bytes events = bytes({0x00, 0xFF, 0x51, 0x03, static_cast<int>(row.tempo >> 16),
                              static_cast<int>(row.tempo >> 8 & 0xFF), static_cast<int>(row.tempo & 0xFF)});
        std::vector<unsigned long long> ticks;
        unsigned long long t = 0;
        uint32_t seed = 17;
        for (int i = 0; i < 200; i++) {
            seed = seed * 1103515245 + 12345;
            uint32_t delta = (seed >> 16) % 4 == 0 ? 0 : (seed >> 8) % 1200;
            t += delta;
            ticks.push_back(t);
            events = cat(cat(events, testutil::varlen(delta)), bytes({0x90, 0x3C, 0x40}));
        }
        testutil::TempDir d;
        std::string in = d.path("in.mid");
        testutil::writefile(in, testutil::smf({cat(events, eot)}, row.division));
        testutil::Result json = smfdump("--json " + quote(in));
        testutil::Result listing = smfdump(quote(in));
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(listing.status, 0) << listing.err;
        std::vector<std::string> jl = lineswith(json.out, "note_on");
        std::vector<std::string> ll = lineswith(listing.out, "noteon");
        ASSERT_EQ(jl.size(), ticks.size()) << row.division;
        ASSERT_EQ(ll.size(), ticks.size()) << row.division;
        for (size_t i = 0; i < ticks.size(); i++) {
            unsigned long long num = ticks[i] * row.tempo, den = 1000ull * static_cast<unsigned>(row.division);
            unsigned long long whole = num / den, thousandths = num % den * 1000 / den, g = std::gcd(num, den);
            EXPECT_EQ(jl[i].substr(0, jl[i].find(",\"type\"")),
                      testutil::format("{\"track\":1,\"tick\":%llu,\"ms\":%llu.%03llu,\"ms_num\":%llu,\"ms_den\":%llu",
                                       ticks[i], whole, thousandths, num / g, den / g))
                << "division " << row.division;
            EXPECT_EQ(ll[i].substr(0, 39), testutil::format("    1 %10llu %10llu.%03llu  noteon", ticks[i], whole,
                                                            thousandths))
                << "division " << row.division;
        }
    }
}

// What each byte of a text becomes inside the quotes of the CSV records
// and the listing.
std::string quotedtext(const Bytes& b, bool csv)
{
    std::string s;
    for (unsigned char c : b) {
        if (csv && (c < 0x20 || (c >= 0x7F && c <= 0xA0)))
            s += testutil::format("\\%03o", c);
        else if (!csv && (c < 0x20 || c >= 0x7F))
            s += testutil::format("\\x%02X", c);
        else if (c == '\\')
            s += "\\\\";
        else if (c == '"')
            s += csv ? "\"\"" : "\\\"";
        else
            s += static_cast<char>(c);
    }
    return s;
}

// A text and a system exclusive message whose lines are longer than the
// output's buffer (which is written out in the middle of them), with every
// byte value and so every escape.
TEST(SmfdumpText, LinesLongerThanTheBuffer)
{
    Bytes text(300000), message(200000);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<unsigned char>(i * 7 + i / 256);
    for (size_t i = 0; i < message.size(); i++)
        message[i] = static_cast<unsigned char>(i % 128);
    message.back() = 0xF7;
    Bytes events = cat(cat(bytes({0x00, 0xFF, 0x01}), testutil::varlen(static_cast<uint32_t>(text.size()))), text);
    events = cat(cat(cat(events, bytes({0x00, 0xF0})), testutil::varlen(static_cast<uint32_t>(message.size()))),
                 message);
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({cat(events, eot)}));

    std::string csvlist, hexlist, lowhex;
    for (unsigned char c : message) {
        csvlist += testutil::format(", %u", c);
        hexlist += testutil::format(" %02X", c);
    }
    for (unsigned char c : text)
        lowhex += testutil::format("%02x", c);
    struct Row {
        const char* args;
        std::vector<std::string> lines;
    } rows[] = {
        {"--csv ",
         {"1, 0, Text_t, \"" + quotedtext(text, true) + "\"",
          "1, 0, System_exclusive, " + std::to_string(message.size()) + csvlist}},
        {"",
         {"    1          0          0.000  text \"" + quotedtext(text, false) + "\"",
          "    1          0          0.000  sysex length=" + std::to_string(message.size()) + hexlist}},
    };
    for (const Row& row : rows) {
        testutil::Result r = smfdump(row.args + quote(in));
        EXPECT_EQ(r.status, 0) << row.args << r.err;
        for (const std::string& line : row.lines)
            EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << row.args << line.substr(0, 40);
    }
    // JSON: the text as code points (Latin-1: it is not UTF-8) and its hex.
    testutil::Result r = smfdump("--json " + quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lineswith(r.out, "\"type\":\"text\"");
    ASSERT_EQ(lines.size(), 1u);
    size_t at = lines[0].find("\"text\":\"") + 7;
    std::vector<uint32_t> cps = jsonstring(lines[0], at);
    EXPECT_TRUE(std::equal(cps.begin(), cps.end(), text.begin(), text.end()));
    EXPECT_EQ(lines[0].substr(at), ",\"hex\":\"" + lowhex + "\"}");
}

// Every note's name (data bytes above 127 too, which the reader passes on)
// and the controller names at their longest, with numbers of one to three
// digits, in the listing.
TEST(SmfdumpListing, NoteAndControllerNames)
{
    Bytes events;
    for (int n = 0; n < 256; n++)
        events = cat(events, bytes({0x00, 0x90, n, 0x40}));
    struct Controller {
        int number;
        const char* shown;
    } controllers[] = {
        {7, "controller=7 (volume)"},           {3, "controller=3"},
        {38, "controller=38 (dataentrylsb)"},   {65, "controller=65 (portamentoon)"},
        {96, "controller=96 (dataincrement)"},  {97, "controller=97 (datadecrement)"},
        {120, "controller=120 (allsoundoff)"},  {127, "controller=127"},
        {200, "controller=200"},
    };
    for (const Controller& c : controllers)
        events = cat(events, bytes({0x00, 0xBF, c.number, 0x05}));
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    testutil::writefile(in, testutil::smf({cat(events, eot)}));
    testutil::Result r = smfdump(quote(in));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> notes = lineswith(r.out, "noteon");
    ASSERT_EQ(notes.size(), 256u);
    for (int n = 0; n < 256; n++)
        EXPECT_EQ(notes[n].substr(33), testutil::format("noteon ch=1 note=%d (%s) velocity=64", n, smfkit::notename(n)));
    std::vector<std::string> lines = lineswith(r.out, "control ");
    ASSERT_EQ(lines.size(), std::size(controllers));
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i].substr(33), std::string("control ch=16 ") + controllers[i].shown + " value=5");
}

// Output held in a buffer still meets the reports at the right place in a
// log of both streams: a warning just before the line of its event, after
// the lines before it (more than the buffer holds), the error after them.
// Failing output is reported once, at the end, with status 3.
TEST(SmfdumpOutput, ReportsFollowTheirLines)
{
    Bytes events;
    for (int i = 0; i < 20000; i++)
        events = cat(events, bytes({0x01, 0x90, 0x3C, 0x40}));
    events = cat(events, bytes({0x00, 0xB0, 0x07, 0x80}));  // volume 128: a warning
    for (int i = 0; i < 20000; i++)
        events = cat(events, bytes({0x01, 0x80, 0x3C, 0x40}));
    testutil::TempDir d;
    std::string in = d.path("in.mid");
    // The chunk declares 4 bytes more than it holds: cut at the end.
    testutil::writefile(in, cat(testutil::mthd(0, 1, 96),
                                testutil::mtrk(events, static_cast<long long>(events.size()) + 4)));
    testutil::Result r = smfdump(quote(in) + " 2>&1");
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> lines;
    std::istringstream log(r.out);
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // The header, the track's line, 20000 notes, then the warning.
    ASSERT_GT(lines.size(), 20003u);
    EXPECT_EQ(lines[20001], "    1      20000     104166.666  noteon ch=1 note=60 (c4) velocity=64");
    EXPECT_EQ(lines[20002], "warning: invalid control value used");
    EXPECT_EQ(lines[20003], "    1      20000     104166.666  control ch=1 controller=7 (volume) value=128");
    std::string tail = "  noteoff ch=1 note=60 (c4) velocity=64\n"
                       "error: unexpected end of file\n" +
                       in + ": midi read error at " + testutil::format("%04lX", events.size() + 22) + "\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

    testutil::Result full = smfdump("--csv " + quote(in) + " >/dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "warning: invalid control value used\nerror: unexpected end of file\n" + in +
                            ": midi read error at " + testutil::format("%04lX", events.size() + 22) +
                            "\nsmfdump: write error on standard output\n");
}

// Repeated warnings: at most 100 of one text, in every mode, then one line
// per text that went over, in the order the texts first appeared, after
// the events and before the read-error line.
TEST(SmfdumpOutput, AtMostAHundredWarningsOfOneText)
{
    Bytes unknown;
    for (int i = 0; i < 130; i++)
        unknown = cat(unknown, bytes({'X', 'X', 'X', 'X', 0, 0, 0, 0}));  // "unknown chunk skipped"
    Bytes pauses;
    for (int i = 0; i < 104; i++)
        pauses = cat(pauses, bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xF8}));  // "Unrealistic large pause found"
    Bytes whole = cat(cat(testutil::mthd(0, 1, 96), unknown), testutil::mtrk(cat(pauses, eot)));
    // Cut inside the delta time after the 102nd pause.
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() - 2 * 5 - 4 + 2));
    std::string printed;
    for (int i = 0; i < 100; i++)
        printed += "warning: unknown chunk skipped\n";
    for (int i = 0; i < 100; i++)
        printed += "warning: Unrealistic large pause found\n";
    testutil::TempDir d;
    std::string in = d.path("in.mid"), incut = d.path("cut.mid");
    testutil::writefile(in, whole);
    testutil::writefile(incut, cut);
    for (const char* args : {"", "--merge ", "--csv ", "--csv --merge ", "--json ", "--json --merge "}) {
        testutil::Result r = smfdump(args + quote(in) + " >/dev/null");
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, printed + "warning: 30 more: unknown chunk skipped\n"
                                   "warning: 4 more: Unrealistic large pause found\n")
            << args;
        r = smfdump(args + quote(incut) + " >/dev/null");
        EXPECT_EQ(r.status, 2) << args;
        std::string summary = "warning: 30 more: unknown chunk skipped\n"
                              "warning: 2 more: Unrealistic large pause found\n";
        size_t at = r.err.find(summary);
        ASSERT_NE(at, std::string::npos) << args << r.err.substr(r.err.size() - 300);
        EXPECT_EQ(r.err.substr(0, printed.size()), printed) << args;
        std::string failed = incut + ": midi read error at ";
        EXPECT_EQ(r.err.substr(at + summary.size(), failed.size()), failed) << args;
    }
}

}  // namespace
