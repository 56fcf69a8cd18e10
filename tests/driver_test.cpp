// The file and track driver: the header search and its checks, the walk
// over the chunks, progress, the position reported after a failure and the
// channel scan at the start of each track; then a read of every corpus file.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace testutil;

namespace {

class Reader : public RecordingReader {
public:
    using RecordingReader::RecordingReader;
    using MidiRead::trackstart_;
};

std::string firstword(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

// The recorded lines without the progress reports, one per line.
std::string withoutpercent(const Reader& r)
{
    std::string s;
    for (const std::string& l : r.lines)
        if (firstword(l) != "percent")
            s += l + "\n";
    return s;
}

std::vector<int> percents(const Reader& r)
{
    std::vector<int> p;
    for (const std::string& l : r.lines)
        if (firstword(l) == "percent")
            p.push_back(std::stoi(l.substr(8)));
    return p;
}

Bytes repeat(const Bytes& b, int n)
{
    Bytes r;
    for (int i = 0; i < n; i++)
        r = cat(r, b);
    return r;
}

// Bytes that hold no "MThd": a tag's first three letters and a zero.
Bytes junk(size_t n)
{
    static const unsigned char pattern[4] = {'M', 'T', 'h', 0};
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = pattern[i % 4];
    return b;
}

// The first n bytes of b.
Bytes first(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// A chunk with the given tag and data.
Bytes chunk(const char* tag, const Bytes& data, long long declared = -1)
{
    Bytes b(tag, tag + 4);
    put32(b, static_cast<uint32_t>(declared < 0 ? static_cast<long long>(data.size()) : declared));
    return cat(b, data);
}

const Bytes noteon = bytes({0x00, 0x90, 0x3C, 0x40});
const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});  // end of track
const Bytes clock2 = bytes({0x00, 0xF8});  // a clock: two bytes with its delta time

// ---------------------------------------------------------------------------
// Header search.

TEST(DriverHeader, JunkBeforeHeaderIsSkipped)
{
    // Windows are searched 1021 bytes apart: tags at 1021..1023 straddle
    // the first window, 2042..2044 the second.
    for (size_t n : {0, 1, 3, 100, 1020, 1021, 1022, 1023, 1024, 2041, 2042, 2043, 2044, 2048, 3000, 5000}) {
        SCOPED_TRACE(n);
        Bytes file = cat(junk(n), smf({noteon}));
        Reader r(file);
        EXPECT_EQ(r.findheader(), static_cast<int32_t>(n));
        EXPECT_EQ(r.curpos_, static_cast<int32_t>(n));

        Reader whole(file);
        EXPECT_EQ(whole.run(), 1);
        EXPECT_EQ(withoutpercent(whole),
                  "header 0 1 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\nendfile\n");
    }
}

TEST(DriverHeader, NoHeaderLeavesCursorAtStart)
{
    Reader r(junk(3000));
    r.seek(100);
    EXPECT_EQ(r.findheader(), -1);
    EXPECT_EQ(r.curpos_, 0);
}

TEST(DriverHeader, Errors)
{
    struct Row {
        const char* name;
        Bytes file;
        const char* expect;
    };
    const Row rows[] = {
        {"empty", {}, "error missing midi header MThd\n"},
        {"three bytes", bytes({'M', 'T', 'h'}), "error missing midi header MThd\n"},
        {"no tag", junk(3000), "error missing midi header MThd\n"},
        {"tag at the very end", cat(junk(10), bytes({'M', 'T', 'h', 'd'})),
         "error unexpected end of file\nerror illegal midi header\n"},
        {"length 7", bytes({'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 0, 0, 1, 0, 96, 0}),
         "error illegal midi header\n"},
        {"length 0", bytes({'M', 'T', 'h', 'd', 0, 0, 0, 0}), "error illegal midi header\n"},
        {"length 7 after junk", cat(junk(50), bytes({'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 0, 0, 1, 0, 96, 0})),
         "error illegal midi header\n"},
        {"format 3", mthd(3, 1, 96), "error invalid midi version\n"},
        {"format 0xFFFF", mthd(0xFFFF, 1, 96), "error invalid midi version\n"},
        {"format 0x8000", mthd(0x8000, 1, 96), "error invalid midi version\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r(row.file);
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.joined(), row.expect);
        EXPECT_EQ(r.geteventpos(), 0);
    }
}

TEST(DriverHeader, FieldsAreTakenAsTheyStand)
{
    struct Row {
        int format, ntracks, division;
        const char* expect;
    };
    const Row rows[] = {
        {0, 0, 96, "header 0 0 96\n"},
        {1, 0, 480, "header 1 0 480\n"},
        {2, 0, 0xE728, "header 2 0 -6360\n"},  // SMPTE division: top bit set
        // The track count is unsigned: 32768 and more are tracks, not
        // negative numbers.
        {1, 0x8000, 96, "header 1 32768 96\n"},
        {1, 40000, 96, "header 1 40000 96\n"},
        {1, 0xFFFF, 96, "header 1 65535 96\n"},
    };
    for (const Row& row : rows) {
        Reader r(mthd(row.format, row.ntracks, row.division));
        EXPECT_EQ(r.readheader(), 1);
        EXPECT_EQ(r.joined(), row.expect);
        EXPECT_EQ(r.tempo_, 500000);
        EXPECT_EQ(r.millidiv_, 1000 * static_cast<int16_t>(row.division));
    }
}

// ---------------------------------------------------------------------------
// The walk over the chunks.

struct Walk {
    std::string name;
    Bytes file;
    std::string expect;  // all lines but the progress reports
    int ok = 1;
    int32_t eventpos = -1;    // after the run; -1: not checked
    int32_t trackstart = -1;  // after the run; -1: not checked
    uint16_t flags = 0;
};

void PrintTo(const Walk& w, std::ostream* os)
{
    *os << w.name;
}

std::vector<Walk> walks()
{
    const Bytes alien = chunk("XFIH", bytes({1, 2, 3, 4}));
    return {
        {"ZeroTracks", mthd(0, 0, 96), "header 0 0 96\nendfile\n"},
        {"FewerTracksThanDeclared",
         cat(mthd(1, 2, 96), mtrk(noteon)),
         "header 1 2 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "error unexpected end of file\nerror missing midi track MTrk\n",
         0,
         26},
        {"ZeroLengthTracks",
         smf({{}, {}}),
         "header 1 2 96\ntrack 1 0 -1\nendtrack 1\ntrack 2 0 -1\nendtrack 2\nendfile\n"},
        {"TickTimePerTrack",
         smf({bytes({
                  0x0A, 0x90, 0x3C, 0x40,  // note-on at 10
                  0x14, 0x80, 0x3C, 0x40,  // note-off at 30
              }),
              bytes({0x05, 0x91, 0x3C, 0x40})}),  // the second track starts from 0
         "header 1 2 96\ntrack 1 8 0\ntime 10\nnoteon 0 60 64 @10\ntime 20\nnoteoff 0 60 64 @30\n"
         "endtrack 1\ntrack 2 4 1\ntime 5\nnoteon 1 60 64 @5\nendtrack 2\nendfile\n"},
        {"EventsAfterEndOfTrack",
         smf({cat(bytes({0x00, 0xFF, 0x2F, 0x00}), noteon)}),
         "header 0 1 96\ntrack 1 8 0\ntime 0\nendoftrack @0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\nendfile\n"},
        {"AlienChunkBetweenTracks",
         cat(cat(cat(mthd(1, 2, 96), mtrk(noteon)), alien), mtrk(bytes({0x00, 0x91, 0x3C, 0x40}))),
         "header 1 2 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "warning unknown chunk skipped\ntrack 2 4 1\ntime 0\nnoteon 1 60 64 @0\nendtrack 2\nendfile\n",
         1,
         -1,
         46},
        {"AlienChunksBeforeFirstTrack",
         cat(cat(cat(mthd(0, 1, 96), chunk("ABCD", {})), alien), mtrk(noteon)),
         "header 0 1 96\nwarning unknown chunk skipped\nwarning unknown chunk skipped\n"
         "track 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\nendfile\n",
         1,
         -1,
         42},
        {"AlienChunkThenEnd",
         cat(cat(mthd(1, 2, 96), mtrk(noteon)), alien),
         "header 1 2 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "warning unknown chunk skipped\nerror unexpected end of file\nerror missing midi track MTrk\n",
         0,
         38},
        {"AlienChunkPastInput",
         cat(cat(mthd(0, 1, 96), chunk("XFIH", bytes({1, 2}), 100)), mtrk(noteon)),
         "header 0 1 96\nerror missing midi track MTrk\n",
         0,
         14},
        {"GarbageChunk",
         cat(cat(mthd(0, 1, 96), bytes({1, 2, 3, 4, 0, 0, 0, 0})), mtrk(noteon)),
         "header 0 1 96\nerror missing midi track MTrk\n",
         0,
         14},
        {"AlienTagWithControlCharacter",
         cat(cat(mthd(0, 1, 96), chunk("XF\x01H", {})), mtrk(noteon)),
         "header 0 1 96\nerror missing midi track MTrk\n",
         0,
         14},
        {"AlienTagAtEnd",
         cat(mthd(0, 1, 96), bytes({'X', 'F', 'I', 'H'})),
         "header 0 1 96\nerror missing midi track MTrk\n",
         0,
         14},
        {"TruncatedTrack",
         // Cut where an event would begin: reported once, at the end of
         // the input, with no delta time for an event that is not there.
         cat(mthd(0, 1, 96), mtrk(noteon, 10)),  // 10 bytes declared, 4 there
         "header 0 1 96\ntrack 1 10 0\ntime 0\nnoteon 0 60 64 @0\n"
         "error unexpected end of file\n",
         0,
         26},
        {"TruncatedInsideChannelScan",
         // The scan runs into the end silently; the event loop reads the
         // events before the cut and reports it.
         cat(mthd(0, 1, 96), mtrk(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3E}), 10)),
         "header 0 1 96\ntrack 1 10 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\n"
         "error unexpected end of file\n",
         0,
         27},
        // A length of FFFFFFFF once wrapped the end round to just before
        // the track's start: an empty track, its notes dropped without an
        // error. The chunk runs past the input: its end-of-track event ends
        // the track, and the run fails at its end, after the last track;
        // the length reaches track() as the unsigned number it is.
        {"TrackLengthFFFFFFFF",
         cat(mthd(0, 1, 96), mtrk(bytes({
                                      0x00, 0x90, 0x3C, 0x40,  // note on 60
                                      0x60, 0x80, 0x3C, 0x40,  // note off 60 at 96
                                      0x00, 0xFF, 0x2F, 0x00,  // end of track
                                  }),
                                  0xFFFFFFFF)),
         "header 0 1 96\ntrack 1 4294967295 0\ntime 0\nnoteon 0 60 64 @0\ntime 96\n"
         "noteoff 0 60 64 @96\ntime 0\nendoftrack @96\nerror unexpected end of file\nendtrack 1\n",
         0,
         34},
        // A chunk whose length runs past the input (a wrong length, most
        // often): its end-of-track event ends the track, the chunks after
        // it are read, and the run fails at the end of the input.
        {"TrackLengthTooLarge",
         cat(cat(cat(mthd(1, 3, 96), mtrk(cat(noteon, eot), 1000)), mtrk(bytes({0x00, 0x91, 0x3C, 0x40}))),
             mtrk(bytes({0x00, 0x92, 0x3C, 0x40}))),
         "header 1 3 96\ntrack 1 1000 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\nendoftrack @0\n"
         "error unexpected end of file\nendtrack 1\ntrack 2 4 1\ntime 0\nnoteon 1 60 64 @0\nendtrack 2\n"
         "track 3 4 2\ntime 0\nnoteon 2 60 64 @0\nendtrack 3\n",
         0,
         54,
         50},
        // ... reported once, however many chunks run past the input.
        {"TwoTrackLengthsTooLarge",
         cat(cat(mthd(1, 2, 96), mtrk(cat(noteon, eot), 1000)), mtrk(cat(noteon, eot), 1000)),
         "header 1 2 96\ntrack 1 1000 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\nendoftrack @0\n"
         "error unexpected end of file\nendtrack 1\ntrack 2 1000 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\n"
         "endoftrack @0\nendtrack 2\n",
         0,
         46},
        // What follows the end-of-track event is taken as the next chunk.
        {"TrackLengthTooLargeThenNoChunk",
         cat(mthd(1, 2, 96), mtrk(cat(cat(noteon, eot), bytes({0x00, 0x91, 0x3C, 0x40})), 1000)),
         "header 1 2 96\ntrack 1 1000 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\nendoftrack @0\n"
         "error unexpected end of file\nendtrack 1\nerror missing midi track MTrk\n",
         0,
         30},
        // Cuts: "unexpected end of file" once, wherever the input ends.
        {"CutInDeltaTime",
         cat(mthd(0, 1, 96), mtrk(cat(noteon, bytes({0x83, 0x80})), 20)),  // a delta time of three bytes, two there
         "header 0 1 96\ntrack 1 20 0\ntime 0\nnoteon 0 60 64 @0\nerror unexpected end of file\ntime 0\n",
         0,
         28},
        {"CutInMetaType",
         cat(mthd(0, 1, 96), mtrk(cat(noteon, bytes({0x00, 0xFF})), 20)),
         "header 0 1 96\ntrack 1 20 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\nerror unexpected end of file\n",
         0,
         27},
        {"CutInMetaLength",
         cat(mthd(0, 1, 96), mtrk(cat(noteon, bytes({0x00, 0xFF, 0x01, 0x81})), 200)),  // a length of two bytes
         "header 0 1 96\ntrack 1 200 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\nerror unexpected end of file\n",
         0,
         27},
        {"CutInEscapeLength",
         cat(mthd(0, 1, 96), mtrk(cat(noteon, bytes({0x00, 0xF7, 0x81})), 200)),
         "header 0 1 96\ntrack 1 200 0\ntime 0\nnoteon 0 60 64 @0\ntime 0\nerror unexpected end of file\n",
         0,
         27},
        // A header cut in its fields still reaches header(), the missing
        // fields 0, and the run fails at the header.
        {"CutInHeaderTrackCount",
         first(mthd(1, 2, 96), 11),
         "error unexpected end of file\nheader 1 0 0\n",
         0,
         0},
        {"CutInHeaderDivision",
         first(mthd(1, 2, 96), 13),
         "error unexpected end of file\nheader 1 2 0\n",
         0,
         0},
        // The second track's tag is there, its length cut: no track begins,
        // and the failure is the chunk's.
        {"CutInChunkLength",
         cat(cat(mthd(1, 2, 96), mtrk(noteon)), bytes({'M', 'T', 'r', 'k', 0x00, 0x00})),
         "header 1 2 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\nerror unexpected end of file\n",
         0,
         26},
        // Its tag cut: a chunk is missing.
        {"CutInChunkTag",
         cat(cat(mthd(1, 2, 96), mtrk(noteon)), bytes({'M', 'T'})),
         "header 1 2 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "error unexpected end of file\nerror missing midi track MTrk\n",
         0,
         26},
        // The second chunk's length is (6 - its position) mod 2^32, so that
        // its end once wrapped round to the first track, which was then
        // read again for each of the 32767 declared tracks. Its end lies
        // beyond the input: nothing is read twice.
        {"TrackEndWrapsToEarlierTrack",
         cat(cat(mthd(1, 32767, 96), mtrk(noteon)), bytes({'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xEC})),
         "header 1 32767 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "track 2 4294967276 -1\nerror unexpected end of file\n",
         0,
         34},
        // 40000 tracks declared, one there: the others are missing.
        {"TrackCountAbove32767",
         cat(mthd(1, 40000, 96), mtrk(noteon)),
         "header 1 40000 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "error unexpected end of file\nerror missing midi track MTrk\n",
         0,
         26},
        {"MetaRunsPastTrack",
         smf({bytes({0x00, 0xFF, 0x7F, 0x0A, 0x01, 0x02}), noteon}),  // 10 bytes declared, 2 in the track
         "header 1 2 96\ntrack 1 6 -1\ntime 0\nmeta 7F 10 [01 02 4D 54 72 6B 00 00 00 04] @0\n"
         "endtrack 1\ntrack 2 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 2\nendfile\n"},
        {"MetaRunsPastInput",
         smf({bytes({
             0x00, 0xF7, 0x00,                    // escape packet: ends the channel scan
             0x00, 0xFF, 0x7F, 0x0A, 0x01, 0x02,  // 10 bytes declared, 2 there
         })}),
         "header 0 1 96\ntrack 1 9 -1\ntime 0\nevent F7 1 [00] @0\ntime 0\n"
         "error unexpected end of file\nendtrack 1\nendfile\n"},
        {"DecoderFailure",
         smf({noteon, bytes({0x00, 0x91, 0x3C, 0x40, 0x00, 0xF4})}),
         "header 1 2 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "track 2 6 1\ntime 0\nnoteon 1 60 64 @0\ntime 0\nerror unexpected command byte F4\n",
         0,
         39},
        {"DataByteAtTrackStart",
         smf({noteon, bytes({0x00, 0x3C, 0x40})}),
         "header 1 2 96\ntrack 1 4 0\ntime 0\nnoteon 0 60 64 @0\nendtrack 1\n"
         "track 2 3 -1\ntime 0\nerror illegal midi command 3C\n",
         0,
         35},
        {"SkipEvents",
         smf({cat(noteon, bytes({0x00, 0xF1})), bytes({0x00, 0x91, 0x3C, 0x40})}),
         "header 1 2 96\ntrack 1 6 0\nendtrack 1\ntrack 2 4 1\nendtrack 2\nendfile\n",
         1,
         -1,
         -1,
         MidiRead::skipevents},
    };
}

class DriverWalk : public testing::TestWithParam<Walk> {};

TEST_P(DriverWalk, Callbacks)
{
    const Walk& w = GetParam();
    Reader r(w.file);
    r.flags = w.flags;
    EXPECT_EQ(r.run(), w.ok);
    EXPECT_EQ(withoutpercent(r), w.expect);
    if (w.eventpos >= 0) {
        EXPECT_EQ(r.geteventpos(), w.eventpos);
    }
    if (w.trackstart >= 0) {
        EXPECT_EQ(r.trackstart_, w.trackstart);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DriverWalk, testing::ValuesIn(walks()),
                         [](const testing::TestParamInfo<Walk>& i) { return i.param.name; });

// A final reader, its track loop bound, and the merging reader: the same
// reports as the plain reader.
class BoundReader final : public Recorder<MidiRead> {
public:
    explicit BoundReader(const Bytes& b) : Recorder<MidiRead>(b) { bindtrackloop(this); }
};

// The input cut at every length after the header's tag: the cut is
// reported once, wherever it falls (inside a delta time of three bytes, a
// meta event's type or its length of two bytes, an escape packet's length,
// a chunk's tag or length), by every reader.
// Besides it only a tag cut short is reported ("illegal midi header",
// "missing midi track MTrk"), and the run fails.
TEST(DriverCut, ReportedOnceWhereverTheInputEnds)
{
    Bytes first = bytes({
        0x83, 0x80, 0x00, 0x90, 0x3C, 0x40,  // note on after a delta time of three bytes
        0x00, 0xFF, 0x01, 0x81, 0x00,        // text of 128 bytes: a length of two bytes
    });
    first = cat(cat(first, letters(128)), bytes({0x00, 0xF7, 0x81, 0x00}));  // escape packet of 128 bytes
    first = cat(cat(first, letters(128)), bytes({
                                              0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7,  // sysex
                                              0x81, 0x00, 0x80, 0x3C, 0x40,        // note off
                                              0x00, 0xFF, 0x2F, 0x00,              // end of track
                                          }));
    const Bytes second = bytes({
        0x00, 0x91, 0x3C, 0x40,  // note on
        0x60, 0x3E, 0x40,        // running status
        0x00, 0xFF, 0x2F, 0x00,  // end of track
    });
    const Bytes full = smf({first, second});
    const size_t tag1 = 14, tag2 = tag1 + 8 + first.size();
    const size_t sysex = tag1 + 8 + static_cast<size_t>(std::find(first.begin(), first.end(), 0xF0) - first.begin());
    for (size_t n = 4; n < full.size(); n++) {
        SCOPED_TRACE(format("cut to %zu bytes", n));
        Bytes cut = ::first(full, n);
        std::string also = n < 8 ? "error illegal midi header\n"
                           : (n >= tag1 && n < tag1 + 4) || (n >= tag2 && n < tag2 + 4)
                               ? "error missing midi track MTrk\n"
                               : "";
        auto check = [&](auto& r, const char* which) {
            SCOPED_TRACE(which);
            EXPECT_EQ(r.run(), 0);
            std::string errors;
            for (const std::string& l : r.lines)
                if (firstword(l) == "error")
                    errors += l + "\n";
            // A system exclusive message without its end says so instead.
            if (n > sysex && n < sysex + 5)
                EXPECT_EQ(errors, "error end of sysex not found or sysex too large\n");
            else
                EXPECT_EQ(errors, "error unexpected end of file\n" + also);
        };
        Reader plain(cut);
        check(plain, "plain");
        BoundReader bound(cut);
        check(bound, "bound");
        // The merging reader needs the header to make its tables.
        if (n >= tag1) {
            Recorder<MidiMergeRead> merged(cut);
            check(merged, "merged");
        }
    }
}

// Every track of the largest count the header holds is read.
TEST(DriverTrack, AllOf65535Tracks)
{
    Bytes file = mthd(1, 0xFFFF, 96);
    Bytes empty = mtrk(bytes({0x00, 0xFF, 0x2F, 0x00}));
    file.reserve(file.size() + 0xFFFF * empty.size());
    for (int t = 0; t < 0xFFFF; t++)
        file.insert(file.end(), empty.begin(), empty.end());
    class Counter : public MidiRead {
    public:
        using MidiRead::MidiRead;
        int tracks = 0, last = 0, errors = 0;
        void endtrack(int trackno) override
        {
            tracks++;
            last = trackno;
        }
        void error(const char*) override { errors++; }
    } r(file.data(), static_cast<int32_t>(file.size()));
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.tracks, 0xFFFF);
    EXPECT_EQ(r.last, 0xFFFF);
    EXPECT_EQ(r.errors, 0);
}

TEST(DriverTrack, LargePause)
{
    struct Row {
        Bytes delta;
        uint32_t ticks;
        bool warn;
    };
    const Row rows[] = {
        {bytes({0x7F}), 0x7F, false},
        {bytes({0x87, 0xFF, 0xFF, 0x7F}), 0xFFFFFF, false},
        {bytes({0x88, 0x80, 0x80, 0x00}), 0x1000000, true},
        {bytes({0xFF, 0xFF, 0xFF, 0x7F}), 0x0FFFFFFF, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ticks);
        Reader r(smf({cat(row.delta, bytes({0x90, 0x3C, 0x40}))}));
        EXPECT_EQ(r.run(), 1);
        std::string expect = "header 0 1 96\n" + format("track 1 %d 0\n", static_cast<int>(row.delta.size()) + 3) +
                             (row.warn ? "warning Unrealistic large pause found\n" : "") +
                             format("time %d\nnoteon 0 60 64 @%u\n", static_cast<int>(row.ticks), row.ticks) +
                             "endtrack 1\nendfile\n";
        EXPECT_EQ(withoutpercent(r), expect);
    }
}

// ---------------------------------------------------------------------------
// Progress: the integer percentage of the file read, taken where each delta
// time begins, reported when it changes, and 100 after a complete read.

TEST(DriverProgress, TwoHundredByteFile)
{
    // A note-on at 22 (11%), then clocks at 26, 28, ... 198 (13% to 99%).
    Bytes file = smf({cat(noteon, repeat(clock2, 87))});
    ASSERT_EQ(file.size(), 200u);
    Reader r(file);
    EXPECT_EQ(r.run(), 1);
    std::vector<int> expect = {11};
    for (int p = 13; p <= 99; p++)
        expect.push_back(p);
    expect.push_back(100);
    EXPECT_EQ(percents(r), expect);
    EXPECT_EQ(r.lines.back(), "endfile");
    EXPECT_EQ(r.lines[r.lines.size() - 2], "percent 100");
}

TEST(DriverProgress, EachValueOnceAcrossTracks)
{
    // 4000 bytes: each percent spans 40 bytes, that is 20 clocks. The first
    // track ends and the second begins within 50%, which is reported once.
    Bytes file = smf({repeat(clock2, 996), repeat(clock2, 989)});
    ASSERT_EQ(file.size(), 4000u);
    Reader r(file);
    EXPECT_EQ(r.run(), 1);
    std::vector<int> expect;
    for (int p = 0; p <= 100; p++)
        expect.push_back(p);
    EXPECT_EQ(percents(r), expect);
}

TEST(DriverProgress, FinalReport)
{
    struct Row {
        const char* name;
        Bytes file;
        uint16_t flags;
        std::vector<int> expect;
    };
    const Row rows[] = {
        {"zero tracks", mthd(0, 0, 96), 0, {100}},
        {"data after the last track", cat(smf({noteon}), bytes({0, 0, 0, 0, 0})), 0, {70}},
        {"skipped events", smf({noteon, noteon}), MidiRead::skipevents, {100}},
        {"failed track", smf({cat(noteon, bytes({0x00, 0xF9}))}), 0, {78, 92}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r(row.file);
        r.flags = row.flags;
        r.run();
        EXPECT_EQ(percents(r), row.expect);
    }
}

// ---------------------------------------------------------------------------
// The channel scan, seen in the track() callback.

TEST(DriverChannel, Detected)
{
    struct Row {
        const char* name;
        Bytes events;
        int channel;
    };
    const Row rows[] = {
        {"empty", {}, -1},
        {"one channel by running status",
         bytes({
             0x00, 0x92, 0x3C, 0x40,  // note-on, channel 2
             0x00, 0x3E, 0x40,        // running status
             0x00, 0xC2, 0x05,        // program change
         }),
         2},
        {"two channels", bytes({0x00, 0x92, 0x3C, 0x40, 0x00, 0x93, 0x3C, 0x40}), -2},
        {"meta and sysex only",
         bytes({
             0x00, 0xFF, 0x03, 0x02, 'a', 'b',  // track name
             0x00, 0xF0, 0x02, 0x01, 0xF7,      // sysex
             0x00, 0xFF, 0x2F, 0x00,            // end of track
         }),
         -1},
        {"running status across system messages",
         bytes({
             0x00, 0x92, 0x3C, 0x40,  // note-on, channel 2
             0x00, 0xF8,              // clock
             0x00, 0xFF, 0x01, 0x00,  // empty text
             0x00, 0x3E, 0x40,        // running status
             0x00, 0x93, 0x3C, 0x40,  // channel 3: seen only if the scan went on
         }),
         -2},
        {"one data byte for program and pressure",
         bytes({
             0x00, 0xC2, 0x05,        // program change, channel 2
             0x00, 0xD2, 0x07,        // channel pressure, channel 2
             0x00, 0xE3, 0x00, 0x40,  // pitch bend, channel 3
         }),
         -2},
        {"two data bytes for key pressure and control change",
         bytes({
             0x00, 0xA4, 0x3C, 0x20,  // key pressure, channel 4
             0x00, 0xB4, 0x07, 0x64,  // volume, channel 4
             0x00, 0x95, 0x3C, 0x40,  // note-on, channel 5
         }),
         -2},
        {"key pressure and control change on one channel",
         bytes({0x00, 0xA4, 0x3C, 0x20, 0x00, 0xB4, 0x07, 0x64, 0x00, 0x3C, 0x00}),
         4},
        {"system common data",
         bytes({
             0x00, 0xF2, 0x01, 0x02,  // song position
             0x00, 0xF3, 0x05,        // song select
             0x00, 0x95, 0x3C, 0x40,  // note-on, channel 5
         }),
         5},
        {"channel 15 after meta", bytes({0x00, 0xFF, 0x03, 0x01, 'a', 0x00, 0x9F, 0x3C, 0x40}), 15},
        {"stops at an unknown status",
         bytes({0x00, 0x92, 0x3C, 0x40, 0x00, 0xF1, 0x00, 0x93, 0x3C, 0x40}), 2},
        {"stops at an escape packet", bytes({0x00, 0xF7, 0x00, 0x00, 0x93, 0x3C, 0x40}), -1},
        {"sysex stored without a length field",
         bytes({
             0x00, 0x92, 0x3C, 0x40,        // note-on, channel 2
             0x00, 0xF0, 0x41, 0x10, 0xF7,  // sysex: 41 is no length that ends at an F7
             0x00, 0x93, 0x3C, 0x40,        // channel 3
         }),
         -2},
        {"stops at a meta event longer than the window",
         cat(cat(bytes({
                     0x00, 0x92, 0x3C, 0x40,        // note-on, channel 2
                     0x00, 0xFF, 0x01, 0x88, 0x4C,  // text of 1100 bytes
                 }),
                 letters(1100)),
             bytes({0x00, 0x93, 0x3C, 0x40})),  // channel 3: not seen
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r(smf({row.events}));
        r.flags = MidiRead::skipevents;
        EXPECT_EQ(r.run(), 1);
        EXPECT_EQ(r.lines.at(1), format("track 1 %d %d", static_cast<int>(row.events.size()), row.channel));
        EXPECT_EQ(r.trackchannel_, row.channel);
    }
}

// A chunk whose declared length runs past the input: its end-of-track
// event ends the scan as it ends the track; a channel message cut off by
// the end of the input still counts, a meta event cut off ends the scan.
TEST(DriverChannel, ChunkRunningPastTheInput)
{
    struct Row {
        const char* name;
        Bytes events;
        int channel;
    };
    const Row rows[] = {
        {"end of track",
         bytes({
             0x00, 0x92, 0x3C, 0x40,  // note-on, channel 2
             0x00, 0xFF, 0x2F, 0x00,  // end of track
             0x00, 0x93, 0x3C, 0x40,  // channel 3: after the track's end
         }),
         2},
        {"message cut off",
         bytes({
             0x00, 0x92, 0x3C, 0x40,  // note-on, channel 2
             0x00, 0x93, 0x3C,        // channel 3, its velocity cut off
         }),
         -2},
        {"meta event cut off",
         bytes({
             0x00, 0x92, 0x3C, 0x40,     // note-on, channel 2
             0x00, 0xFF, 0x01, 0x05, 'a', // text of 5 bytes, 1 held
         }),
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r(cat(mthd(0, 1, 96), mtrk(row.events, 1000)));
        r.flags = MidiRead::skipevents;
        r.run();
        EXPECT_EQ(r.lines.at(1), format("track 1 1000 %d", row.channel));
    }
    // The same events in a chunk of the right length: all are read.
    Reader whole(smf({rows[0].events}));
    whole.flags = MidiRead::skipevents;
    EXPECT_EQ(whole.run(), 1);
    EXPECT_EQ(whole.trackchannel_, -2);
}

TEST(DriverChannel, ScanEndsWithTrack)
{
    Reader r(smf({bytes({0x00, 0x92, 0x3C, 0x40}), bytes({0x00, 0x93, 0x3C, 0x40})}));
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(withoutpercent(r), "header 1 2 96\ntrack 1 4 2\ntime 0\nnoteon 2 60 64 @0\nendtrack 1\n"
                                 "track 2 4 3\ntime 0\nnoteon 3 60 64 @0\nendtrack 2\nendfile\n");
}

// The scan looks only at what the window holds after the chunk header. A
// file of clocks lets the window stay at its first 1024 bytes until the
// second track's header has been read.
TEST(DriverChannel, WindowEdge)
{
    const Bytes second = bytes({0x00, 0x92, 0x3C, 0x40});  // note-on, channel 2
    struct Row {
        const char* name;
        Bytes first;  // the first track's data
        int channel;  // detected for the second track
    };
    const Row rows[] = {
        // 14 + 8 + 994 + 8: the second chunk header ends at byte 1024.
        {"header ends with the window", repeat(clock2, 497), -1},
        // One byte less: the delta time lies in the window, and reading the
        // event that crosses the window's end refills it.
        {"one byte of the track in the window", cat(repeat(clock2, 495), bytes({0x00, 0xF3, 0x05})), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r(smf({row.first, second}));
        EXPECT_EQ(r.run(), 1);
        std::string text = withoutpercent(r);
        EXPECT_NE(text.find(format("track 2 4 %d\ntime 0\nnoteon 2 60 64 @0\nendtrack 2\n", row.channel)),
                  std::string::npos);
    }
}

TEST(DriverChannel, LongSysexCrossingWindow)
{
    Bytes sysex = cat(bytes({0x8F, 0x50}), Bytes(1999, 0x11));  // 2000 bytes after the length field
    sysex.push_back(0xF7);
    Bytes events = cat(cat(bytes({0x00, 0x92, 0x3C, 0x40, 0x00, 0xF0}), sysex),
                       bytes({0x00, 0x93, 0x3C, 0x40}));  // channel 3, beyond the window
    Reader r(smf({events}));
    EXPECT_EQ(r.run(), 1);
    std::vector<std::string> lines;
    std::istringstream in(withoutpercent(r));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.size() > 20 ? l.substr(0, 20) : l);
    const std::vector<std::string> expect = {
        "header 0 1 96",        format("track 1 %d 2", static_cast<int>(events.size())),
        "time 0",               "noteon 2 60 64 @0",
        "time 0",               "sysex 2002 [8F 50 11",
        "time 0",               "noteon 3 60 64 @0",
        "endtrack 1",           "endfile"};
    EXPECT_EQ(lines, expect);
}

TEST(DriverChannel, SetChannel)
{
    Reader r(smf({noteon}));
    EXPECT_EQ(r.setchannel(-1), -1);
    EXPECT_EQ(r.trackchannel_, -1);
    EXPECT_EQ(r.setchannel(15), 15);
    EXPECT_EQ(r.trackchannel_, 15);
}

TEST(DriverChannelDeathTest, SetChannelOutOfRange)
{
    for (int channel : {-2, 16}) {
        Reader r(smf({noteon}));
        EXPECT_DEATH(r.setchannel(channel), "Assertion failed: channel >= -1 && channel <= 15, file SMFKIT");
    }
}

// ---------------------------------------------------------------------------
// Every corpus file reads to its end without an error; each track is framed
// by track/endtrack and each time() is followed by exactly one event.

struct Tally {
    std::vector<long> events;  // per track
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

Tally check(const Reader& r)
{
    Tally t;
    bool intrack = false;
    long times = 0, events = 0;
    int lastpercent = -1;
    for (size_t i = 0; i < r.lines.size(); i++) {
        const std::string& l = r.lines[i];
        std::string w = firstword(l);
        if (w == "header") {
            if (i != 0)
                t.problems.push_back("header not first");
        } else if (w == "track") {
            if (intrack || l.find(format("track %d ", static_cast<int>(t.events.size()) + 1)) != 0)
                t.problems.push_back("unexpected " + l);
            intrack = true;
            times = events = 0;
        } else if (w == "endtrack") {
            if (!intrack || l != format("endtrack %d", static_cast<int>(t.events.size()) + 1))
                t.problems.push_back("unexpected " + l);
            if (times != events)
                t.problems.push_back(format("%ld time calls for %ld events in track %d", times, events,
                                            static_cast<int>(t.events.size()) + 1));
            t.events.push_back(events);
            intrack = false;
        } else if (w == "time") {
            times++;
        } else if (w == "percent") {
            int p = std::stoi(l.substr(8));
            if (p <= lastpercent || p > 100)
                t.problems.push_back("percent out of order: " + l);
            lastpercent = p;
        } else if (w == "endfile") {
            if (i + 1 != r.lines.size())
                t.problems.push_back("endfile not last");
        } else if (w == "error") {
            t.problems.push_back(l);
        } else if (w == "warning") {
            t.warnings.push_back(l);
        } else {
            if (!intrack)
                t.problems.push_back("event outside a track: " + l);
            events++;
        }
    }
    if (intrack)
        t.problems.push_back("last track not ended");
    return t;
}

TEST(Corpus, EveryFileReadsToTheEnd)
{
    std::vector<std::string> files = corpusfiles();
    if (corpusdir().empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    ASSERT_FALSE(files.empty()) << "no .mid files below " << corpusdir();

    long tracks = 0, events = 0, warned = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        Reader r(name.c_str());
        ASSERT_NE(r.getf(), nullptr);
        EXPECT_EQ(r.run(), 1);
        Tally t = check(r);
        EXPECT_EQ(t.problems, std::vector<std::string>{});
        EXPECT_EQ(static_cast<long>(t.events.size()), static_cast<long>(r.ntracks_));
        EXPECT_EQ(r.lines.back(), "endfile");

        std::string counts;
        for (long n : t.events) {
            counts += (counts.empty() ? "" : " ") + std::to_string(n);
            events += n;
        }
        tracks += static_cast<long>(t.events.size());
        warned += t.warnings.empty() ? 0 : 1;
        RecordProperty(name.substr(name.find_last_of('/') + 1), counts);

        // The same bytes from memory give the same callbacks.
        Reader image(readfile(name));
        EXPECT_EQ(image.run(), 1);
        EXPECT_EQ(image.lines, r.lines);

        // Skipping events keeps the framing. The detected channels may
        // differ: the scan sees what the window holds, and skipping leaves
        // the window elsewhere.
        Reader skip(name.c_str());
        skip.flags = MidiRead::skipevents;
        EXPECT_EQ(skip.run(), 1);
        auto framing = [](const Reader& x) {
            std::vector<std::string> f;
            for (const std::string& l : x.lines)
                if (firstword(l) == "track")
                    f.push_back(l.substr(0, l.find_last_of(' ')));
                else if (firstword(l) == "endtrack")
                    f.push_back(l);
            return f;
        };
        EXPECT_EQ(framing(skip), framing(r));
    }
    std::printf("corpus: %zu files, %ld tracks, %ld events, %ld files with warnings\n", files.size(), tracks,
                events, warned);
}

}  // namespace
