// The merging reader: the events of all tracks as one stream in time
// order, each decoded with its own track's running status, under one
// millisecond clock that follows tempo changes from any track.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testutil;

namespace {

// A recorder that tags every line made while an event is decoded with the
// track it came from (and optionally the millisecond clock), and shows the
// tick in force while time() runs.
template <class Base>
class Probe : public Recorder<Base> {
public:
    using Recorder<Base>::Recorder;
    using Recorder<Base>::lines;
    bool showmillis = false;

    int32_t readevent(int32_t trackend) override
    {
        size_t first = lines.size();
        int32_t n = Recorder<Base>::readevent(trackend);
        for (size_t i = first; i < lines.size(); i++)
            lines[i] += showmillis ? format(" t%d %ums", this->curtrack_, this->millis_)
                                   : format(" t%d", this->curtrack_);
        return n;
    }
    void time(int32_t delta) override { lines.push_back(format("time %d @%u", delta, this->abstime_)); }
};

using Merge = Probe<MidiMergeRead>;
using Lines = std::vector<std::string>;

// n tracks; track i (1-based) holds one note on at tick n - i, so the
// merged stream runs through the tracks backwards.
Bytes manytracks(int n)
{
    Bytes b = mthd(1, n, 96);
    for (int i = 1; i <= n; i++) {
        Bytes t = mtrk(cat(varlen(static_cast<uint32_t>(n - i)), bytes({0x90, i % 128, 0x40})));
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

// The example of the merge order: track 1 at ticks 0, 0 and 10, track 2
// at ticks 0 and 5.
const Bytes orderfile = smf({
    bytes({
        0x00, 0x90, 0x3C, 0x40,  // t0 note on 60
        0x00, 0x90, 0x3E, 0x40,  // t0 note on 62
        0x0A, 0x80, 0x3C, 0x40,  // t10 note off 60
    }),
    bytes({
        0x00, 0x91, 0x40, 0x40,  // t0 note on 64, channel 1
        0x05, 0x81, 0x40, 0x40,  // t5 note off 64
    }),
});

const Lines orderstream = {
    "header 1 2 96",
    "track 1 12 0", "endtrack 1", "track 2 8 1", "endtrack 2",
    "time 0 @0",
    "noteon 0 60 64 @0 t1", "noteon 0 62 64 @0 t1", "noteon 1 64 64 @0 t2",
    "time 5 @0",
    "noteoff 1 64 64 @5 t2",
    "time 5 @5",
    "noteoff 0 60 64 @10 t1",
    "endfile",
};

}  // namespace

TEST(MidiMergeRead, DeliversGroupsInTimeOrderTrackByTrack)
{
    Merge r(orderfile);
    EXPECT_EQ(r.run(), 1);
    // Track 1 is the last chunk but its event is the last one read, so the
    // read position ends before the end of track 2's chunk: no 100 percent.
    EXPECT_EQ(r.lines, orderstream);
}

TEST(MidiMergeRead, FullPercentOnlyWhenTheStreamEndsAtTheEndOfTheFile)
{
    // The same two tracks in the other order: the last event read is now
    // the last one of the file.
    Merge r(smf({
        bytes({
            0x00, 0x91, 0x40, 0x40,  // t0 note on 64, channel 1
            0x05, 0x81, 0x40, 0x40,  // t5 note off 64
        }),
        bytes({
            0x00, 0x90, 0x3C, 0x40,  // t0 note on 60
            0x0A, 0x80, 0x3C, 0x40,  // t10 note off 60
        }),
    }));
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.lines, (Lines{"header 1 2 96", "track 1 8 1", "endtrack 1", "track 2 8 0", "endtrack 2",
                              "time 0 @0", "noteon 1 64 64 @0 t1", "noteon 0 60 64 @0 t2", "time 5 @0",
                              "noteoff 1 64 64 @5 t1", "time 5 @5", "noteoff 0 60 64 @10 t2", "percent 100",
                              "endfile"}));
}

TEST(MidiMergeRead, EachTrackKeepsItsRunningStatus)
{
    Merge r(smf({
        bytes({
            0x00, 0x90, 0x3C, 0x40,  // t0 note on 60, channel 0
            0x0A, 0x3E, 0x40,        // t10 running status: note on 62, channel 0
            0x0A, 0x3C, 0x00,        // t20 running status: note off 60
        }),
        bytes({
            0x05, 0xB1, 0x07, 0x64,  // t5 volume, channel 1
            0x0A, 0x0A, 0x20,        // t15 running status: pan, channel 1
        }),
    }));
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.lines, (Lines{"header 1 2 96", "track 1 10 0", "endtrack 1", "track 2 7 1", "endtrack 2",
                              "time 0 @0", "noteon 0 60 64 @0 t1", "time 5 @0", "volume 1 100 @5 t2",
                              "time 5 @5", "noteon 0 62 64 @10 t1", "time 5 @10", "pan 1 32 @15 t2",
                              "time 5 @15", "noteoff 0 60 0 @20 t1", "endfile"}));
}

// A tempo change in track 1 times the later events of every track.
TEST(MidiMergeRead, TempoFromAnyTrackDrivesTheMillisecondClock)
{
    Merge r(smf({
        bytes({
            0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // t96 tempo 250000
            0x60, 0x90, 0x3C, 0x40,                    // t192 note on
        }),
        bytes({
            0x30, 0x91, 0x40, 0x40,                    // t48 note on
            0x30, 0x81, 0x40, 0x40,                    // t96 note off, same tick as the tempo
            0x30, 0x91, 0x41, 0x40,                    // t144 note on
            0x81, 0x10, 0x81, 0x41, 0x40,              // t288 note off
        }),
    }));
    r.showmillis = true;
    EXPECT_EQ(r.run(), 1);
    Lines events;
    for (const std::string& l : r.lines)
        if (l.find(" @") != std::string::npos && l.rfind("time ", 0) != 0)
            events.push_back(l);
    // 96 ticks a beat: 500 ms a beat up to tick 96, then 250 ms.
    EXPECT_EQ(events, (Lines{"noteon 1 64 64 @48 t2 250ms", "tempo 250000 @96 t1 500ms",
                             "noteoff 1 64 64 @96 t2 500ms", "noteon 1 65 64 @144 t2 625ms",
                             "noteon 0 60 64 @192 t1 750ms", "noteoff 1 65 64 @288 t2 1000ms"}));
}

TEST(MidiMergeRead, EmptyTracksAreFinishedFromTheStart)
{
    Merge r(smf({
        bytes({0x00, 0x90, 0x3C, 0x40}),  // note on, channel 0
        bytes({}),                        // an empty chunk
        bytes({0x05, 0x91, 0x3E, 0x40}),  // t5 note on, channel 1
    }));
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.lines, (Lines{"header 1 3 96", "track 1 4 0", "endtrack 1", "track 2 0 -1", "endtrack 2",
                              "track 3 4 1", "endtrack 3", "time 0 @0", "noteon 0 60 64 @0 t1", "time 5 @0",
                              "noteon 1 62 64 @5 t3", "percent 100", "endfile"}));

    Merge empty(smf({bytes({}), bytes({})}));
    EXPECT_EQ(empty.run(), 1);
    EXPECT_EQ(empty.lines, (Lines{"header 1 2 96", "track 1 0 -1", "endtrack 1", "track 2 0 -1",
                                  "endtrack 2", "percent 100", "endfile"}));
}

// A single track takes the plain reader's path, progress included.
TEST(MidiMergeRead, SingleTrackReadsLikeThePlainReader)
{
    Bytes in = smf({bytes({
        0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'l', 'o',  // track name
        0x00, 0x90, 0x3C, 0x40,                      // note on
        0x0A, 0x3E, 0x40,                            // t10 running status
        0x0A, 0xB0, 0x07, 0x80,                      // t20 volume 128: a warning
        0x0A, 0x80, 0x3C, 0x40,                      // t30 note off
        0x00, 0xFF, 0x2F, 0x00,                      // end of track
    })});
    RecordingReader plain(in);
    Recorder<MidiMergeRead> merged(in);
    EXPECT_EQ(plain.run(), 1);
    EXPECT_EQ(merged.run(), 1);
    EXPECT_EQ(merged.lines, plain.lines);
    EXPECT_GT(std::count_if(merged.lines.begin(), merged.lines.end(),
                            [](const std::string& l) { return l.rfind("percent", 0) == 0; }),
              2);
}

// Without tracks, or without a header, the constructor leaves no tables and
// run fails at once, without a single callback.
TEST(MidiMergeRead, NoTracksNoTables)
{
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"0 tracks", mthd(1, 0, 96)},
        {"no header", mtrk(bytes({0x00, 0x90, 0x3C, 0x40}))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testing::internal::CaptureStderr();  // the constructor's own reports
        Merge r(k.file);
        EXPECT_FALSE(r.ready());
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.run(), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.lines.empty()) << r.joined();
    }
}

// The header's count is unsigned: files of more than 255 tracks, and of
// 32768 and more, merge like any other.
TEST(MidiMergeRead, AnyTrackCountTheHeaderDeclares)
{
    for (int n : {256, 32768, 65535}) {
        SCOPED_TRACE(n);
        Merge r(manytracks(n));
        EXPECT_TRUE(r.ready());
        EXPECT_EQ(r.run(), 1);
        Lines notes;
        for (const std::string& l : r.lines)
            if (l.rfind("noteon", 0) == 0)
                notes.push_back(l);
        ASSERT_EQ(notes.size(), static_cast<size_t>(n));
        // The last track's note first (its number is not shown here: the
        // track number's type is the reader's).
        EXPECT_EQ(notes.front().rfind(format("noteon 0 %d 64 @0 t", n % 128), 0), 0u) << notes.front();
        EXPECT_EQ(notes[1].rfind(format("noteon 0 %d 64 @1 t", (n - 1) % 128), 0), 0u) << notes[1];
        EXPECT_EQ(notes.back(), "noteon 0 1 64 @" + std::to_string(n - 1) + " t1");
    }
    // A count of 32768 over one track chunk: the one track is delivered,
    // then the missing second one is reported as the plain read reports it.
    Bytes cutfile = cat(mthd(1, 0x8000, 96), mtrk(bytes({0x00, 0x90, 0x3C, 0x40})));
    Merge cut(cutfile);
    Probe<MidiRead> plain(cutfile);
    EXPECT_EQ(plain.run(), 0);
    EXPECT_EQ(cut.run(), 0);
    Lines tail(cut.lines.begin() + 1, cut.lines.end());  // after the header
    Lines want = {"track 1 4 0", "endtrack 1", "time 0 @0", "noteon 0 60 64 @0 t1"};
    for (const std::string& l : plain.lines)
        if (l.rfind("error", 0) == 0)
            want.push_back(l);
    EXPECT_EQ(tail, want);
}

TEST(MidiMergeRead, TwoHundredFiftyFiveTracks)
{
    Merge r(manytracks(255));
    EXPECT_EQ(r.run(), 1);
    Lines notes;
    for (const std::string& l : r.lines)
        if (l.rfind("noteon", 0) == 0)
            notes.push_back(l);
    ASSERT_EQ(notes.size(), 255u);
    EXPECT_EQ(notes.front(), "noteon 0 127 64 @0 t255");
    EXPECT_EQ(notes[1], "noteon 0 126 64 @1 t254");
    EXPECT_EQ(notes.back(), "noteon 0 1 64 @254 t1");
}

TEST(MidiMergeRead, LargeFirstDeltaWarnsDuringTheScan)
{
    Merge r(smf({
        bytes({0x00, 0x90, 0x3C, 0x40}),                          // note on
        bytes({0x88, 0x80, 0x80, 0x00, 0x91, 0x3E, 0x40,          // t16777216 note on
               0x00, 0x81, 0x3E, 0x40}),                          // note off, same tick
    }));
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.lines, (Lines{"header 1 2 96", "track 1 4 0", "endtrack 1", "track 2 11 1", "endtrack 2",
                              "warning Unrealistic large pause found", "time 0 @0", "noteon 0 60 64 @0 t1",
                              "time 16777216 @0", "noteon 1 62 64 @16777216 t2",
                              "noteoff 1 62 64 @16777216 t2", "percent 100", "endfile"}));

    // A later delta of that size warns when it is read, after its track's
    // event before it.
    Merge later(smf({bytes({0x00, 0x90, 0x3C, 0x40, 0x88, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x40}),
                     bytes({0x05, 0x91, 0x3E, 0x40})}));
    EXPECT_EQ(later.run(), 1);
    EXPECT_EQ(later.lines, (Lines{"header 1 2 96", "track 1 11 0", "endtrack 1", "track 2 4 1", "endtrack 2",
                                  "time 0 @0", "noteon 0 60 64 @0 t1", "warning Unrealistic large pause found",
                                  "time 5 @0", "noteon 1 62 64 @5 t2", "time 16777211 @5",
                                  "noteoff 0 60 64 @16777216 t1", "endfile"}));
}

TEST(MidiMergeRead, TruncatedLastTrackFailsWithoutEndfile)
{
    Bytes in = cat(mthd(1, 2, 96), mtrk(bytes({
                                       0x00, 0x90, 0x3C, 0x40,  // t0 note on
                                       0x0A, 0x80, 0x3C, 0x40,  // t10 note off
                                   })));
    in = cat(in, mtrk(bytes({
                          0x00, 0x91, 0x40, 0x40,  // t0 note on, channel 1
                          0x05, 0x91, 0x41,        // t5 note on, cut off
                      }),
                      8));
    Merge r(in);
    EXPECT_EQ(r.run(), 0);
    // The search for the track's channel meets the cut silently; the
    // decoder fails on the cut event itself.
    EXPECT_EQ(r.lines, (Lines{"header 1 2 96", "track 1 8 0", "endtrack 1", "track 2 8 1", "endtrack 2", "time 0 @0",
                              "noteon 0 60 64 @0 t1", "noteon 1 64 64 @0 t2", "time 5 @0",
                              "error unexpected end of file t2"}));
}

TEST(MidiMergeRead, SecondRunDeliversTheSameStream)
{
    Merge r(orderfile);
    EXPECT_EQ(r.run(), 1);
    r.lines.clear();
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.lines, orderstream);
}

// An event whose length runs past the end of its track: the merging
// reader hands each track's own end to the decoder, so one longer than the
// window is skipped with a warning, a shorter one is delivered with the
// bytes after the track, and the next track is read from its own chunk.
TEST(MidiMergeRead, EventRunningPastItsTrack)
{
    auto text = [](int n) {
        Bytes b = cat(bytes({0x00, 0xFF, 0x01, 0x80 | n >> 7, n & 0x7F}), Bytes(static_cast<size_t>(n), 'a'));
        b.pop_back();  // the last byte lies beyond the chunk: the next chunk's 'M'
        return b;
    };
    struct Case {
        const char* name;
        Bytes first;  // track 1, the second being a note-on at tick 0
        Lines expect;  // the lines made while decoding events
    } cases[] = {
        {"2000 bytes", text(2000), {"warning midi event larger than internal bufsize ignored t1"}},
        {"1024 bytes", text(1024), {"text 1 1024 text [" + std::string(1023, 'a') + "M] @0 t1"}},
        {"escape packet of 2002 bytes",
         cat(bytes({0x00, 0xF7, 0x8F, 0x50}), Bytes(1999, 0x11)),
         {"warning midi event larger than internal bufsize ignored t1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes in = cat(cat(mthd(1, 2, 96), mtrk(k.first)), mtrk(bytes({0x00, 0x90, 0x3C, 0x40})));
        Merge r(in);
        EXPECT_EQ(r.run(), 1);
        Lines events;
        for (const std::string& l : r.lines) {
            std::string tag = l.size() > 3 ? l.substr(l.size() - 3) : "";
            if (tag == " t1" || tag == " t2")
                events.push_back(l);
        }
        Lines expect = k.expect;
        expect.push_back("noteon 0 60 64 @0 t2");
        EXPECT_EQ(events, expect) << r.joined();
    }
}

// run works with flags of its own during the scan; the caller's are back
// when it returns, whether it succeeded or not.
TEST(MidiMergeRead, FlagsRestoredAfterRun)
{
    struct Case {
        const char* name;
        Bytes file;
        int ok;
        bool delivers;
    } cases[] = {
        {"success", orderfile, 1, true},
        {"a missing track chunk in the scan", cat(mthd(1, 2, 96), mtrk(bytes({0x00, 0x90, 0x3C, 0x40}))), 0,
         true},
        {"a chunk that is not a track chunk in the scan",
         cat(mthd(1, 2, 96), bytes({'X', 'Y', 0x01, 0x02, 0x00, 0x00, 0x00, 0x00})), 0, false},
        {"a bad event during delivery",
         smf({bytes({0x00, 0x90, 0x3C, 0x40}), bytes({0x05, 0xF4})}),  // F4: not a command
         0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Merge r(k.file);
        r.flags = MidiRead::rawnote | MidiRead::onlymeta;
        EXPECT_EQ(r.run(), k.ok);
        EXPECT_EQ(r.flags, MidiRead::rawnote | MidiRead::onlymeta);
        // Delivery decodes with the caller's flags: notes arrive raw.
        bool raw = std::find(r.lines.begin(), r.lines.end(), "event 90 2 [3C 40] @0 t1") != r.lines.end();
        EXPECT_EQ(raw, k.delivers) << r.joined();
    }
}

// An unknown chunk before a track is skipped, and the track's events are
// read from the track chunk, not from the chunk before it.
TEST(MidiMergeRead, AlienChunkBeforeATrack)
{
    Bytes alien = bytes({'X', 'F', 'I', 'H', 0, 0, 0, 4,
                         0x00, 0x92, 0x50, 0x50});  // looks like a note on, channel 2
    Bytes t1 = mtrk(bytes({0x00, 0x90, 0x3C, 0x40}));  // note on, channel 0
    Bytes t2 = mtrk(bytes({0x05, 0x91, 0x3E, 0x40}));  // t5 note on, channel 1
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"before the first track", cat(cat(cat(mthd(1, 2, 96), alien), t1), t2)},
        {"before the second track", cat(cat(cat(mthd(1, 2, 96), t1), alien), t2)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Merge r(k.file);
        EXPECT_EQ(r.run(), 1);
        Lines events;
        for (const std::string& l : r.lines)
            if ((l.find(" @") != std::string::npos && l.rfind("time", 0) != 0) || l.rfind("warning", 0) == 0)
                events.push_back(l);
        EXPECT_EQ(events,
                  (Lines{"warning unknown chunk skipped", "noteon 0 60 64 @0 t1", "noteon 1 62 64 @5 t2"}));
    }
}

// The file is rewritten in place while the reader holds it open, so that
// the header run reads declares another track count than the one the
// tables were made for. run must fail without touching the tables beyond
// their size (this test is also meant for the sanitizer build).
TEST(MidiMergeRead, HeaderChangedAfterConstruction)
{
    // More than a read window of data, so that a later run has to fetch
    // the header from the file again.
    Bytes pad = bytes({0x00, 0xFF, 0x01, 0x88, 0x4C});  // text, 1100 bytes
    pad.insert(pad.end(), 1100, 'x');
    auto file = [&](int ntracks, int note, int nchunks = 0) {
        Bytes b = mthd(1, ntracks, 96);
        for (int i = 0; i < (nchunks ? nchunks : ntracks); i++)
            b = cat(b, mtrk(cat(i == 0 ? pad : Bytes(), bytes({0x0A, 0x90, note + i, 0x40}))));
        return b;
    };
    struct Case {
        const char* name;
        Bytes prefix;  // bytes before the header
        bool runfirst;
        int ntracks;  // declared by the rewritten file
        int nchunks;  // track chunks it holds
        int ok;
        Lines want;
    } cases[] = {
        {"before the first run: more tracks", Bytes(2000, 0), false, 3, 3, 0, {"header 1 3 96"}},
        {"between two runs: more tracks", {}, true, 3, 3, 0, {"header 1 3 96"}},
        {"between two runs: fewer tracks declared", {}, true, 1, 2, 0, {"header 1 1 96"}},
        // The same count: the rewritten file is read, which shows that the
        // cases above see the new header.
        {"between two runs: same count",
         {},
         true,
         2,
         2,
         1,
         {"header 1 2 96", "noteon 0 70 64 @10 t1", "noteon 0 71 64 @10 t2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir d;
        std::string path = d.path("in.mid");
        writefile(path, cat(k.prefix, file(2, 60)));
        Merge r(path.c_str());
        if (k.runfirst) {
            EXPECT_EQ(r.run(), 1);
            EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "noteon 0 61 64 @10 t2"), r.lines.end());
        }
        writefile(path, cat(k.prefix, file(k.ntracks, 70, k.nchunks)));
        r.lines.clear();
        EXPECT_EQ(r.run(), k.ok);
        Lines got;
        for (const std::string& l : r.lines)
            if (l.rfind("header", 0) == 0 || l.rfind("noteon", 0) == 0)
                got.push_back(l);
        EXPECT_EQ(got, k.want);
    }
}

// Over the corpus: a merged read delivers the events of a plain read, each
// at its track's absolute tick, in non-decreasing time.
TEST(MidiMergeReadCorpus, SameEventsAsAPlainReadInTimeOrder)
{
    std::vector<std::string> files = corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    auto events = [](const Lines& lines) {
        Lines out;
        for (const std::string& l : lines)
            if (l.find(" @") != std::string::npos && l.rfind("time ", 0) != 0)
                out.push_back(l);
        return out;
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Bytes in = readfile(file);
        Probe<MidiRead> plain(in);
        Merge merged(in);
        int ok = plain.run();
        EXPECT_EQ(merged.run(), ok);
        Lines want = events(plain.lines), got = events(merged.lines);
        EXPECT_FALSE(got.empty());
        uint32_t last = 0;
        for (const std::string& l : got) {
            uint32_t tick = 0;
            std::sscanf(l.c_str() + l.rfind(" @") + 2, "%u", &tick);
            ASSERT_GE(tick, last) << l;
            last = tick;
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

namespace {

// Records note-ons as "tick track index"; the track is in the velocity,
// the event's index in its track in the channel and note number. With
// stoptrack and stopindex set, the note-on of that track and index marks
// the track as done.
class OrderProbe : public Recorder<MidiMergeRead> {
public:
    using Recorder<MidiMergeRead>::Recorder;
    std::vector<std::string> seen;
    int stoptrack = -1, stopindex = -1;
    void noteon(int channel, int note, int velocity) override
    {
        int index = channel * 128 + note;
        seen.push_back(format("%u %d %d", abstime_, velocity - 1, index));
        if (velocity - 1 == stoptrack && index == stopindex)
            trackdone_[curtrack_ - 1] = 1;
    }
};

struct Planned {
    uint32_t tick;
    int track, index;
};

}  // namespace

// Random files of 1 to 23 tracks (some empty, delta times often 0 so that
// tracks tie): the merged stream is the events ordered by tick, then by
// track, then by their order in the track; a track that a callback marks
// as done delivers nothing more.
TEST(MidiMergeRead, OrderIsByTickThenTrackOnRandomFiles)
{
    uint64_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % n;
    };
    for (int round = 0; round < 60; round++) {
        int ntracks = 1 + static_cast<int>(next(23));
        std::vector<Bytes> tracks;
        std::vector<Planned> plan;
        for (int t = 0; t < ntracks; t++) {
            Bytes b;
            uint32_t tick = 0;
            int events = next(5) == 0 ? 0 : static_cast<int>(next(60));
            for (int k = 0; k < events; k++) {
                uint32_t d = next(3) == 0 ? 0 : next(4) == 0 ? 200 + next(3000) : next(20);
                tick += d;
                b = cat(b, varlen(d));
                b = cat(b, bytes({0x90 | (k / 128), k % 128, t + 1}));
                plan.push_back({tick, t, k});
            }
            tracks.push_back(cat(b, bytes({0x00, 0xFF, 0x2F, 0x00})));
        }
        Bytes f = mthd(1, ntracks, 96);
        for (const Bytes& t : tracks)
            f = cat(f, mtrk(t));
        for (bool stop : {false, true}) {
            OrderProbe r(f);
            if (stop && ntracks > 2) {
                r.stoptrack = 2;
                r.stopindex = 5;
            }
            ASSERT_EQ(r.run(), 1) << "round " << round;
            std::vector<Planned> want = plan;
            std::stable_sort(want.begin(), want.end(), [](const Planned& a, const Planned& b) {
                return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
            });
            std::vector<std::string> lines;
            for (const Planned& p : want) {
                if (p.track == r.stoptrack && p.index > r.stopindex)
                    continue;
                lines.push_back(format("%u %d %d", p.tick, p.track, p.index));
            }
            EXPECT_EQ(r.seen, lines) << "round " << round << (stop ? ", track 3 stopped" : "");
        }
    }
}

// A time() callback that ends a track of the group about to be delivered:
// that track delivers nothing more, the others of the group come as usual.
TEST(MidiMergeRead, TimeCallbackMayEndATrackOfTheComingGroup)
{
    class Ender : public Merge {
    public:
        using Merge::Merge;
        void time(int32_t delta) override
        {
            Merge::time(delta);
            if (delta == 5 && abstime_ == 0)
                trackdone_[1] = 1;  // track 2, whose note off is at tick 5
        }
    };
    Ender r(orderfile);
    ASSERT_EQ(r.run(), 1);
    Lines notes;
    for (const std::string& l : r.lines)
        if (l.rfind("time", 0) == 0 || l.rfind("note", 0) == 0)
            notes.push_back(l);
    // The group at 5 is left empty; the next time() still counts from the
    // group delivered last.
    const Lines want = {
        "time 0 @0",
        "noteon 0 60 64 @0 t1", "noteon 0 62 64 @0 t1", "noteon 1 64 64 @0 t2",
        "time 5 @0",
        "time 10 @0",
        "noteoff 0 60 64 @10 t1",
    };
    EXPECT_EQ(notes, want);
}

namespace {

// One entry per event callback: the tick, the track and what came. The
// reader's own getbytes and readevent stay in place, so the merging reader
// takes its fast paths.
struct Logged {
    uint32_t tick;
    int track;
    std::string what;
    bool operator==(const Logged& o) const { return tick == o.tick && track == o.track && what == o.what; }
};

void PrintTo(const Logged& e, std::ostream* os)
{
    *os << e.tick << " t" << e.track << " " << e.what;
}

template <class Base>
class EventLog : public Base {
public:
    EventLog(const char* name) : Base(name) {}
    EventLog(const Bytes& image) : Base(image.data(), static_cast<int32_t>(image.size()), 0) {}
    std::vector<Logged> events;

    void log(const std::string& what)
    {
        events.push_back({this->abstime_, static_cast<uint16_t>(this->curtrack_), what});
    }
    void noteon(int c, int n, int v) override { log(format("on %d %d %d", c, n, v)); }
    void noteoff(int c, int n, int v) override { log(format("off %d %d %d", c, n, v)); }
    void control(int c, int n, int v) override { log(format("cc %d %d %d", c, n, v)); }
    void program(int c, int p) override { log(format("program %d %d", c, p)); }
    void pitchbend(int c, int v) override { log(format("bend %d %d", c, v)); }
    void text(int t, int32_t len, const char*, const unsigned char* d) override
    {
        log(format("text %d ", t) + std::string(d, d + len));
    }
    void sysex(int32_t len, const unsigned char* d) override { log("sysex " + hex(d, len)); }
    void endoftrack() override { log("end"); }
    void error(const char* m) override { log(std::string("error ") + m); }
    void warning(const char*) override {}
    void endfile() override { ended = true; }
    bool ended = false;
};

// A plain read's events stably sorted by (tick, track): the merged order.
std::vector<Logged> mergedorder(std::vector<Logged> plain)
{
    std::stable_sort(plain.begin(), plain.end(), [](const Logged& a, const Logged& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    return plain;
}

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint32_t below(uint32_t n)
    {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s_ >> 33) % n;
    }

private:
    uint64_t s_;
};

// A random file of n tracks: empty tracks, tracks of one event, and tracks
// of up to `most` events whose times stay close, so that many tracks meet
// at one tick; running status, controllers, texts longer than a track's
// window and short sysex messages among the notes.
Bytes randomtracks(Rng& r, int n, int most)
{
    Bytes f = mthd(1, n, 96);
    for (int t = 0; t < n; t++) {
        Bytes b;
        uint32_t kind = r.below(8);
        int events = kind == 0 ? 0 : kind == 1 ? 1 : static_cast<int>(r.below(static_cast<uint32_t>(most) + 1));
        int status = -1;
        for (int k = 0; k < events; k++) {
            uint32_t p = r.below(10);
            putvarlen(b, p < 5 ? 0 : p < 9 ? r.below(4) : 100 + r.below(2000));
            uint32_t what = r.below(20);
            if (what < 12) {
                int s = (what < 8 ? 0x90 : 0x80) | static_cast<int>(r.below(16));
                if (s != status)
                    b.push_back(static_cast<unsigned char>(s));
                status = s;
                b.push_back(static_cast<unsigned char>(r.below(128)));
                b.push_back(static_cast<unsigned char>(r.below(128)));
            } else if (what < 15) {
                status = 0xB0 | static_cast<int>(r.below(16));
                b = cat(b, bytes({status, static_cast<int>(r.below(128)), static_cast<int>(r.below(128))}));
            } else if (what < 17) {
                status = 0xC0 | static_cast<int>(r.below(16));
                b = cat(b, bytes({status, static_cast<int>(r.below(128))}));
            } else if (what < 19) {
                Bytes text = letters(1 + r.below(what == 17 ? 20 : 300));
                b = cat(b, bytes({0xFF, 0x01}));
                putvarlen(b, static_cast<uint32_t>(text.size()));
                b = cat(b, text);
                status = -1;
            } else {
                b = cat(b, bytes({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
                status = -1;
            }
        }
        if (events > 0 && r.below(2))
            b = cat(b, bytes({0x00, 0xFF, 0x2F, 0x00}));
        f = cat(std::move(f), mtrk(b));
    }
    return f;
}

}  // namespace

// Random files of 1 to 20000 tracks, from memory and from a file (where
// each track reads through a window of its own, from 64 bytes to 16 KB by
// the track count, 112 bytes from 4682 to 16384 tracks): the merged stream
// is the plain read's events stably sorted by (tick, track).
TEST(MidiMergeRead, OrderIsThePlainReadSortedByTickThenTrack)
{
    Rng r(2024);
    TempDir dir;
    std::string path = dir.path("random.mid");
    std::vector<std::pair<int, int>> shapes = {{1, 200},  {2, 3000}, {3, 40},  {16, 2000}, {255, 100},
                                               {256, 60}, {1000, 30}, {4096, 8}, {10000, 4}, {20000, 4}};
    for (int k = 0; k < 12; k++)
        shapes.push_back({1 + static_cast<int>(r.below(300)), 1 + static_cast<int>(r.below(200))});
    for (const auto& shape : shapes) {
        Bytes f = randomtracks(r, shape.first, shape.second);
        writefile(path, f);
        EventLog<MidiRead> plain(f);
        ASSERT_EQ(plain.run(), 1) << shape.first << " tracks";
        std::vector<Logged> want = mergedorder(plain.events);
        EventLog<MidiMergeRead> image(f);
        EventLog<MidiMergeRead> file(path.c_str());
        ASSERT_EQ(image.run(), 1) << shape.first << " tracks";
        ASSERT_EQ(file.run(), 1) << shape.first << " tracks";
        EXPECT_EQ(image.events, want) << shape.first << " tracks, from memory";
        EXPECT_EQ(file.events, want) << shape.first << " tracks, from a file";
        // A second run starts its windows afresh and gives the same stream.
        file.events.clear();
        ASSERT_EQ(file.run(), 1) << shape.first << " tracks";
        EXPECT_EQ(file.events, want) << shape.first << " tracks, from a file, second run";
    }
}

// A header that declares more tracks than the file holds: the tracks it
// holds are merged and delivered in time order, from memory and from a
// file, then the first missing track is reported as the plain read reports
// it, and run() fails without endfile.
TEST(MidiMergeRead, TracksTheFileLacksAreReportedAfterTheTracksItHolds)
{
    const Bytes one = mtrk(bytes({
        0x00, 0x90, 0x3C, 0x40,  // t0 note on 60
        0x0A, 0x80, 0x3C, 0x40,  // t10 note off 60
    }));
    const Bytes two = mtrk(bytes({
        0x05, 0x91, 0x40, 0x40,  // t5 note on 64, channel 1
        0x00, 0xFF, 0x2F, 0x00,  // t5 end of track
    }));
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"3 declared, 2 held", cat(cat(mthd(1, 3, 96), one), two)},
        {"65535 declared, 2 held", cat(cat(mthd(1, 65535, 96), one), two)},
        {"3 declared, 1 held and a tag", cat(cat(mthd(1, 3, 96), one), bytes({'M', 'T', 'r', 'k'}))},
        {"4 declared, 2 held and a cut length", cat(cat(cat(mthd(1, 4, 96), one), two), bytes({'M', 'T', 'r', 'k', 0x00}))},
        {"3 declared, 2 held and stray bytes", cat(cat(cat(mthd(1, 3, 96), two), one), bytes({0x00, 0x90, 0x3C}))},
    };
    TempDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EventLog<MidiRead> plain(k.file);
        ASSERT_EQ(plain.run(), 0);
        std::vector<Logged> events, errors;
        for (const Logged& e : plain.events)
            (e.what.rfind("error", 0) == 0 ? errors : events).push_back(e);
        ASSERT_FALSE(errors.empty());
        std::vector<Logged> want = mergedorder(events);
        want.insert(want.end(), errors.begin(), errors.end());

        std::string path = dir.path("lacking.mid");
        writefile(path, k.file);
        EventLog<MidiMergeRead> image(k.file);
        EventLog<MidiMergeRead> file(path.c_str());
        EXPECT_EQ(image.run(), 0);
        EXPECT_EQ(file.run(), 0);
        EXPECT_EQ(image.events, want);
        EXPECT_EQ(file.events, want);
        EXPECT_FALSE(image.ended || file.ended);
    }
}

namespace {

// A damaged file read plainly and merged, from memory and from a file: the
// merged read delivers the plain read's events in merged order and makes
// the plain read's reports (each with its track and tick), and both fail.
void expectmergedasplain(const Bytes& file, TempDir& dir)
{
    auto split = [](const std::vector<Logged>& log, std::vector<Logged>& events, std::vector<Logged>& errors) {
        for (const Logged& e : log)
            (e.what.rfind("error", 0) == 0 ? errors : events).push_back(e);
    };
    EventLog<MidiRead> plain(file);
    ASSERT_EQ(plain.run(), 0);
    std::vector<Logged> events, errors;
    split(plain.events, events, errors);
    ASSERT_FALSE(errors.empty());
    events = mergedorder(events);

    std::string path = dir.path("damaged.mid");
    writefile(path, file);
    EventLog<MidiMergeRead> image(file);
    EventLog<MidiMergeRead> fromfile(path.c_str());
    for (EventLog<MidiMergeRead>* merged : {&image, &fromfile}) {
        SCOPED_TRACE(merged == &image ? "memory image" : "file");
        EXPECT_EQ(merged->run(), 0);
        std::vector<Logged> mergedevents, mergederrors;
        split(merged->events, mergedevents, mergederrors);
        EXPECT_EQ(mergedevents, events);
        EXPECT_EQ(mergederrors, errors);
        EXPECT_FALSE(merged->ended);
    }
}

}  // namespace

// Damaged chunks where the plain read still delivers every event the file
// holds: unknown chunks where a track belongs, and track chunks whose
// declared length runs past the input, which end at their end-of-track
// event with the next chunk looked for right after it. The merged read
// finds the same tracks and ends them at the same events.
TEST(MidiMergeRead, DamagedChunksReadAsThePlainReadReadsThem)
{
    const Bytes& one = noteoften;
    const Bytes& two = noteatfive;
    // Every kind of event before the end of track, each framed as the
    // decoder frames it: a sysex with its length, one divided in two
    // packets, one stored without a length, an escape packet, running
    // status, a text longer than the window and a system message.
    Bytes framed = bytes({
        0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,  // t0 sysex with its length
        0x01, 0xF0, 0x02, 0x43, 0x10,        // t1 sysex, first packet
        0x01, 0xF7, 0x02, 0x4C, 0xF7,        // t2 its continuation
        0x01, 0xF0, 0x41, 0x10, 0xF7,        // t3 sysex without a length (41 ends at no F7)
        0x01, 0xF7, 0x02, 0xF8, 0xFA,        // t4 escape packet
        0x01, 0x92, 0x3C, 0x40,              // t5 note on, channel 2
        0x01, 0x3E, 0x40,                    // t6 running status
        0x01, 0xFF, 0x01, 0x88, 0x4C,        // t7 text of 1100 bytes
    });
    framed = cat(cat(framed, letters(1100)), bytes({
                                                 0x01, 0xF8,              // t8 clock
                                                 0x01, 0x40, 0x00,        // t9 running status again
                                                 0x00, 0xFF, 0x2F, 0x00,  // t9 end of track
                                             }));
    const Bytes header = mthd(1, 2, 96);
    const Bytes& alien = alienchunk;
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"an unknown chunk after the last track", cat(cat(cat(mthd(1, 3, 96), mtrk(one)), mtrk(two)), alien)},
        {"an unknown chunk running past the input",
         cat(cat(cat(mthd(1, 3, 96), mtrk(one)), mtrk(two)), bytes({'X', 'F', 'I', 'H', 0x00, 0x00, 0x01, 0x00, 0x01}))},
        {"an unknown chunk, then bytes of no chunk",
         cat(cat(cat(cat(mthd(1, 3, 96), mtrk(one)), mtrk(two)), alien), bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05}))},
        {"a header cut in its fields", Bytes(header.begin(), header.begin() + 12)},
        {"the first chunk runs past the input", cat(cat(mthd(1, 2, 96), mtrk(one, 1000)), mtrk(two))},
        {"the last chunk runs past the input", cat(cat(mthd(1, 2, 96), mtrk(one)), mtrk(two, 1000))},
        {"two chunks run past the input",
         cat(cat(cat(mthd(1, 3, 96), mtrk(one, 1000)), mtrk(two, 0x7FFFFFF0)), mtrk(one))},
        {"a long chunk, then a track is missing", cat(cat(mthd(1, 3, 96), mtrk(two, 0xFFFFFFFF)), mtrk(one))},
        {"every kind of event in a long chunk", cat(cat(mthd(1, 2, 96), mtrk(framed, 5000)), mtrk(two))},
        {"a long chunk without its end of track",
         cat(cat(mthd(1, 2, 96), mtrk(Bytes(two.begin(), two.end() - 4), 1000)), mtrk(one))},
        {"a long chunk whose end of track is cut off",
         cat(mthd(1, 2, 96), mtrk(cat(one, bytes({0x00, 0xFF, 0x2F, 0x02, 0x00})), 1000))},
    };
    TempDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        expectmergedasplain(k.file, dir);
    }
}

// A system exclusive status that is its track's last byte has no end in
// its track, whatever bytes of the chunks after it a window holds: the
// memory image (the window holds an F7 of the next track) and the file
// (each of 8192 tracks reads through 64 bytes of its own) read alike.
TEST(MidiMergeRead, SysexStatusEndingItsTrackReadsAlikeFromDiskAndMemory)
{
    const int n = 8192;
    Bytes file = cat(mthd(1, n, 96), mtrk(bytes({
                                         0x00, 0x90, 0x3C, 0x40,  // t0 note on
                                         0x00, 0xF0,              // t0 sysex status, the chunk's last byte
                                     })));
    file = cat(file, mtrk(cat(cat(bytes({0x00, 0xFF, 0x01, 0x64}), letters(100)),  // t0 text of 100 bytes
                              bytes({0x00, 0xF0, 0x01, 0xF7}))));                   // t0 sysex: an F7
    for (int i = 3; i <= n; i++)
        file = cat(file, mtrk(bytes({0x00, 0xFF, 0x2F, 0x00})));  // end of track
    TempDir dir;
    std::string path = dir.path("sysex.mid");
    writefile(path, file);
    EventLog<MidiMergeRead> image(file);
    EventLog<MidiMergeRead> fromfile(path.c_str());
    EventLog<MidiRead> plain(file);
    EXPECT_EQ(image.run(), 0);
    EXPECT_EQ(fromfile.run(), 0);
    EXPECT_EQ(plain.run(), 0);
    ASSERT_EQ(image.events, fromfile.events);
    ASSERT_GE(image.events.size(), 2u);
    EXPECT_EQ(image.events[0].what, "on 0 60 64");
    EXPECT_EQ(image.events.back().what, "error end of sysex not found or sysex too large");
    EXPECT_EQ(plain.events.back().what, "error end of sysex not found or sysex too large");
}

namespace {

// The log of a final class with its track loop bound, and of one whose
// getbytes is replaced (by the library's, so the bytes are the same): the
// merged read takes its fast paths for the one and every request through
// getbytes for the other.
class BoundMergeLog final : public EventLog<MidiMergeRead> {
public:
    explicit BoundMergeLog(const char* name) : EventLog<MidiMergeRead>(name) { bindtrackloop(this); }
};
class CheckedMergeLog : public EventLog<MidiMergeRead> {
public:
    using EventLog<MidiMergeRead>::EventLog;
    const unsigned char* getbytes(int32_t n) override
    {
        requests++;
        return MidiMergeRead::getbytes(n);
    }
    long requests = 0;
};

}  // namespace

// Files cut at many places and read from disk, where each track reads
// through a window of its own (64 to 16 KB: the more tracks, the smaller),
// by a plain subclass, a bound final class and one that replaces getbytes:
// each delivers what the merged read of the memory image delivers, to the
// same error at the same place.
TEST(MidiMergeRead, CutFilesFromDiskReadAsTheirMemoryImages)
{
    Rng r(4711);
    TempDir dir;
    std::string path = dir.path("cut.mid");
    for (int tracks : {3, 40, 4000}) {
        Bytes whole = randomtracks(r, tracks, tracks > 100 ? 6 : 300);
        std::vector<size_t> cuts;
        for (int k = 0; k < 60; k++)
            cuts.push_back(14 + r.below(static_cast<uint32_t>(whole.size() - 14)));
        for (size_t k = 1; k <= 40; k++)
            cuts.push_back(whole.size() - k);
        for (size_t cut : cuts) {
            SCOPED_TRACE(format("%d tracks, cut at %zu of %zu", tracks, cut, whole.size()));
            Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
            writefile(path, part);
            EventLog<MidiMergeRead> image(part);
            EventLog<MidiMergeRead> natural(path.c_str());
            BoundMergeLog bound(path.c_str());
            CheckedMergeLog checked(path.c_str());
            int ok = image.run();
            EXPECT_EQ(natural.run(), ok);
            EXPECT_EQ(bound.run(), ok);
            EXPECT_EQ(checked.run(), ok);
            ASSERT_EQ(natural.events, image.events);
            ASSERT_EQ(bound.events, image.events);
            ASSERT_EQ(checked.events, image.events);
            EXPECT_GT(checked.requests, 0);
        }
    }
}

namespace {

// The merged order of tracks given as delta times, from the 64-bit ticks:
// every event stably sorted by (tick, track), a "time d" line before each
// group with the distance from the group before, "t i k" for event k of
// track i.
Lines reference64(const std::vector<std::vector<uint32_t>>& deltas)
{
    struct Ev {
        uint64_t tick;
        size_t track, index;
    };
    std::vector<Ev> all;
    for (size_t i = 0; i < deltas.size(); i++) {
        uint64_t tick = 0;
        for (size_t k = 0; k < deltas[i].size(); k++)
            all.push_back({tick += deltas[i][k], i, k});
    }
    std::stable_sort(all.begin(), all.end(), [](const Ev& a, const Ev& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    Lines out;
    uint64_t now = 0;
    for (size_t e = 0; e < all.size(); e++) {
        if (e == 0 || all[e].tick != all[e - 1].tick) {
            out.push_back(format("time %llu", static_cast<unsigned long long>(all[e].tick - now)));
            now = all[e].tick;
        }
        out.push_back(format("t %zu %zu", all[e].track, all[e].index));
    }
    return out;
}

// Records what reference64 gives, from the reader's callbacks, and the
// ticks summed from time() in 64 bits beside tick(), which is their lower
// 32 bits.
class WrapLog : public MidiMergeRead {
public:
    using MidiMergeRead::MidiMergeRead;
    Lines lines;
    std::vector<size_t> count;
    uint64_t ticks = 0;
    bool lowbits = true;  // tick() was the sum's lower 32 bits at every event
    void time(int32_t d) override
    {
        lines.push_back(format("time %u", static_cast<uint32_t>(d)));
        ticks += static_cast<uint32_t>(d);
    }
    void noteon(int, int, int) override
    {
        size_t t = static_cast<uint16_t>(curtrack_) - 1;
        if (count.size() <= t)
            count.resize(t + 1, 0);
        lines.push_back(format("t %zu %zu", t, count[t]++));
        lowbits = lowbits && tick() == static_cast<uint32_t>(ticks);
    }
    void warning(const char*) override {}
};

Bytes notetracks(const std::vector<std::vector<uint32_t>>& deltas)
{
    Bytes f = mthd(1, static_cast<int>(deltas.size()), 96);
    for (const auto& track : deltas) {
        Bytes b;
        for (uint32_t d : track) {
            putvarlen(b, d);
            b.insert(b.end(), {0x90, 0x3C, 0x40});
        }
        f = cat(std::move(f), mtrk(b));
    }
    return f;
}

}  // namespace

// Ticks are merged in 64 bits: a track whose time passes 2^32 keeps its
// place after the tracks still below it, and time() gives the distance in
// 64 bits (always below 2^28).
TEST(MidiMergeRead, TimesPastTwoToThe32KeepTheir64BitOrder)
{
    const uint32_t big = 0x0FFFFFFF;
    // Both tracks reach 0xFFFFFFF0 after sixteen pauses of 0x0FFFFFFF;
    // then track 1 passes 2^32 (to 2^32 + 0x10) and track 2 does not.
    std::vector<uint32_t> climb(16, big), one = climb, two = climb;
    one.insert(one.end(), {0x20, 0});
    two.push_back(0x8);
    std::vector<std::vector<uint32_t>> fixture = {one, two};
    Lines want = reference64(fixture);
    ASSERT_GE(want.size(), 8u);
    EXPECT_EQ(Lines(want.end() - 8, want.end()),
              (Lines{"time 268435455", "t 0 15", "t 1 15", "time 8", "t 1 16", "time 24", "t 0 16", "t 0 17"}));
    std::vector<std::vector<std::vector<uint32_t>>> files = {fixture};
    // Past 2^46 ticks, where the reader counts its keys from a later start:
    // two tracks of 2^18 and more of the longest pauses, the second falling
    // a tick behind the first every thousand.
    std::vector<uint32_t> far(270000, big), behind = far;
    for (size_t k = 0; k < behind.size(); k += 1000)
        behind[k] = big - 1;
    far.insert(far.end(), {3, 0});
    files.push_back({far, behind});
    // Random ones: pauses of about 0x0FFFFFFF that make several tracks
    // meet near 2^31 and 2^32 and pass them, and short steps between them.
    Rng r(77);
    for (int round = 0; round < 40; round++) {
        size_t n = 2 + r.below(12);
        std::vector<std::vector<uint32_t>> d(n);
        for (size_t t = 0; t < n; t++) {
            size_t events = 1 + r.below(70);
            for (size_t k = 0; k < events; k++)
                d[t].push_back(r.below(3) == 0 ? big - r.below(2) : r.below(3));
        }
        files.push_back(d);
    }
    for (size_t k = 0; k < files.size(); k++) {
        SCOPED_TRACE(k == 0 ? std::string("the fixture") : format("random file %zu", k));
        Bytes f = notetracks(files[k]);
        WrapLog log(f.data(), static_cast<int32_t>(f.size()));
        ASSERT_EQ(log.run(), 1);
        Lines want = reference64(files[k]);
        ASSERT_EQ(log.lines.size(), want.size());
        for (size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(log.lines[i], want[i]) << "line " << i;
        EXPECT_TRUE(log.lowbits);
    }
}

// The corpus, from memory and from its files: the merged stream is the plain
// read's events stably sorted by (tick, track).
TEST(MidiMergeReadCorpus, OrderIsThePlainReadSortedByTickThenTrack)
{
    std::vector<std::string> files = corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        Bytes in = readfile(name);
        EventLog<MidiRead> plain(in);
        EventLog<MidiMergeRead> image(in);
        EventLog<MidiMergeRead> file(name.c_str());
        int ok = plain.run();
        EXPECT_EQ(image.run(), ok);
        EXPECT_EQ(file.run(), ok);
        if (!ok)
            continue;  // a damaged file fails at different points
        std::vector<Logged> want = mergedorder(plain.events);
        EXPECT_EQ(image.events, want);
        EXPECT_EQ(file.events, want);
    }
}
