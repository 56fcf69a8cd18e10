// Events as values (File, Events, Event) against the callback readers they
// stand on: the same events, bytes, ticks, tracks and clock, in file order
// and in time order, on fixtures, random, cut and corpus files; errors as
// values and warnings to a sink; eventhash against a hash of the callback
// reader's events.
#include "randomsmf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <string>
#include <type_traits>
#include <vector>

using namespace testutil;
using smfkit::Errc;
using smfkit::Event;
using smfkit::Kind;

namespace {

constexpr uint16_t rawchannel = MidiRead::rawnote | MidiRead::rawpolyaftertouch | MidiRead::rawcontrol |
                                MidiRead::rawprogram | MidiRead::rawaftertouch | MidiRead::rawpitchbend;

// One line per event: track, tick, status, the bytes after the status.
std::string line(int track, unsigned long long tick, int status, const unsigned char* d, long n)
{
    return format("%d %llu %02X [%s]", track, tick, status, hex(d, n).c_str());
}

// What a read gave: its events, the clock of each channel message, the
// error that ended it and the warnings on the way.
struct Reading {
    std::vector<std::string> events;
    std::vector<std::string> clocks;
    Errc error = Errc::none;
    int32_t errorpos = -1;
    std::vector<Errc> warnings;
    std::vector<std::string> warningsat;  // each warning's code and position
};

bool merging(const MidiRead*) { return false; }
bool merging(const MidiMergeRead*) { return true; }

// The callback reader with every event as its bytes (rawbytes), or with
// only the channel messages so (the rest decoded, tempo changes setting the
// clock): it records the events, or the clock of each channel message.
template <class Base>
class Reference : public Base {
public:
    Reference(const Bytes& image, bool rawbytes)
        : Base(image.data(), static_cast<int32_t>(image.size()), 0), rawbytes_(rawbytes)
    {
        this->flags = rawchannel | (rawbytes ? MidiRead::rawsystem | MidiRead::onlysysex : 0);
    }
    Reading r;

    void track(int, uint32_t, int) override
    {
        if (!merging(static_cast<Base*>(this)))
            tick_ = 0;
    }
    void time(int32_t d) override { tick_ += static_cast<uint32_t>(d); }
    void event(int s, int32_t n, const unsigned char* d) override
    {
        if (rawbytes_)
            r.events.push_back(line(this->trackno() - 1, tick_, s, d, n));
        else if (s < 0xF0)
            r.clocks.push_back(format("%u.%u", this->millis(), this->millifrac()));
    }
    void error(const char* m) override
    {
        if (r.error == Errc::none) {
            r.error = smfkit::errorcode(m);
            r.errorpos = this->eventpos();
        }
    }
    void warning(const char* m) override
    {
        r.warnings.push_back(smfkit::errorcode(m));
        r.warningsat.push_back(format("%d@%d", static_cast<int>(r.warnings.back()), this->eventpos()));
    }

private:
    bool rawbytes_;
    unsigned long long tick_ = 0;
};

template <class Base>
Reading reference(const Bytes& f)
{
    Reference<Base> events(f, true);
    events.run();
    Reference<Base> clocks(f, false);
    clocks.run();
    Reading r = events.r;
    // The clock means nothing in SMPTE time.
    if (clocks.millidiv() > 0)
        r.clocks = clocks.r.clocks;
    return r;
}

Reading modern(const smfkit::File& opened, bool merged)
{
    Reading r;
    smfkit::File file = opened;
    if (!file.ready()) {
        r.error = file.error().code;
        r.errorpos = file.error().pos;
        return r;
    }
    file.onwarning([&r](const smfkit::Error& w) {
        r.warnings.push_back(w.code);
        r.warningsat.push_back(format("%d@%d", static_cast<int>(w.code), w.pos));
    });
    smfkit::Events events = merged ? file.merged() : file.events();
    for (const Event& e : events) {
        r.events.push_back(line(e.track, static_cast<unsigned long long>(e.tick), e.status, e.bytes(), e.size()));
        if (e.ischannel()) {
            smfkit::Millis m = e.millis();
            r.clocks.push_back(format("%u.%u", static_cast<uint32_t>(m.ms), m.frac));
        }
    }
    // No clock in SMPTE time (nor for a division of 0).
    if (file.division() <= 0 || (file.division() & 0x8000))
        r.clocks.clear();
    r.error = events.error().code;
    r.errorpos = events.error().pos;
    return r;
}

Reading modern(const Bytes& f, bool merged)
{
    return modern(smfkit::File::open(f.data(), f.size()), merged);
}

// Two lists the same, or where they first differ.
testing::AssertionResult samelist(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            return testing::AssertionFailure()
                   << "at " << i << " of " << a.size() << " and " << b.size() << ": "
                   << (i < a.size() ? a[i] : "(none)") << " | " << (i < b.size() ? b[i] : "(none)");
    }
    return testing::AssertionSuccess();
}

std::vector<std::string> names(const std::vector<Errc>& codes)
{
    std::vector<std::string> v;
    for (Errc c : codes)
        v.push_back(format("%d", static_cast<int>(c)));
    return v;
}

// Lines of events in file order, stably sorted by tick and then track.
std::vector<std::string> timeorder(const std::vector<std::string>& lines)
{
    struct Keyed {
        unsigned long long tick;
        int track;
        std::string line;
    };
    std::vector<Keyed> keyed;
    for (const std::string& l : lines) {
        Keyed k{0, 0, l};
        std::sscanf(l.c_str(), "%d %llu", &k.track, &k.tick);
        keyed.push_back(k);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
        return x.tick != y.tick ? x.tick < y.tick : x.track < y.track;
    });
    std::vector<std::string> sorted;
    for (const Keyed& k : keyed)
        sorted.push_back(k.line);
    return sorted;
}

// The modern read of f equals the callback reader's, in file order and in
// time order; for a file read whole, time order is file order sorted by
// tick and then track, stable.
void expectsame(const Bytes& f)
{
    Reading plain = reference<MidiRead>(f);
    Reading merged = reference<MidiMergeRead>(f);
    Reading a = modern(f, false);
    Reading b = modern(f, true);
    EXPECT_TRUE(samelist(a.events, plain.events));
    EXPECT_TRUE(samelist(a.clocks, plain.clocks));
    EXPECT_EQ(a.error, plain.error);
    EXPECT_EQ(a.errorpos, plain.errorpos);
    EXPECT_TRUE(samelist(names(a.warnings), names(plain.warnings)));
    EXPECT_TRUE(samelist(a.warningsat, plain.warningsat));
    EXPECT_TRUE(samelist(b.events, merged.events));
    EXPECT_TRUE(samelist(b.clocks, merged.clocks));
    EXPECT_EQ(b.error, merged.error);
    EXPECT_EQ(b.errorpos, merged.errorpos);
    EXPECT_TRUE(samelist(names(b.warnings), names(merged.warnings)));
    EXPECT_TRUE(samelist(b.warningsat, merged.warningsat));
    if (plain.error == Errc::none) {
        EXPECT_TRUE(samelist(b.events, timeorder(plain.events)));
    }
}

// Two tracks: a tempo map in the first, notes in both.
const Bytes twotracks = smf({
    bytes({
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tempo 1000000 (a beat a second)
        0x60, 0x90, 0x3C, 0x40,                    // 96: note-on 60
        0x60, 0x3C, 0x00,                          // 192: note-on 60 velocity 0, running status
        0x00, 0xFF, 0x2F, 0x00,                    // end of track
    }),
    bytes({
        0x00, 0xC1, 0x05,                          // program 5, channel 1
        0x60, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // 96: GM System On, as a sysex
        0x30, 0xE1, 0x00, 0x40,                    // 144: pitch bend centre
        0x00, 0xFF, 0x01, 0x02, 0x68, 0x69,        // text "hi"
        0x00, 0xFF, 0x2F, 0x00,                    // end of track
    }),
});

}  // namespace

TEST(Events, FileOrderAndTimeOrder)
{
    struct Row {
        const char* what;
        bool merged;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"file order", false,
         {"0 0 FF [51 03 0F 42 40] 0", "0 96 90 [3C 40] 1000", "0 192 90 [3C 00] 2000", "0 192 FF [2F 00] 2000",
          // The tempo goes on into the next track; its clock starts at 0.
          "1 0 C1 [05] 0", "1 96 F0 [05 7E 7F 09 01 F7] 1000", "1 144 E1 [00 40] 1500", "1 144 FF [01 02 68 69] 1500",
          "1 144 FF [2F 00] 1500"}},
        {"time order", true,
         {"0 0 FF [51 03 0F 42 40] 0", "1 0 C1 [05] 0", "0 96 90 [3C 40] 1000", "1 96 F0 [05 7E 7F 09 01 F7] 1000",
          "1 144 E1 [00 40] 1500", "1 144 FF [01 02 68 69] 1500", "1 144 FF [2F 00] 1500", "0 192 90 [3C 00] 2000",
          "0 192 FF [2F 00] 2000"}},
    };
    smfkit::File file = smfkit::File::open(twotracks.data(), twotracks.size());
    ASSERT_TRUE(file.ready());
    EXPECT_EQ(file.format(), 1);
    EXPECT_EQ(file.ntracks(), 2);
    EXPECT_EQ(file.division(), 96);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> got;
        smfkit::Events events = row.merged ? file.merged() : file.events();
        for (const Event& e : events)
            got.push_back(line(e.track, e.tick, e.status, e.bytes(), e.size()) + format(" %g", e.ms()));
        EXPECT_EQ(got, row.lines);
        EXPECT_FALSE(events.error());
    }
}

// Each kind of event and what its accessors give.
// Files damaged where a track chunk belongs or in a track chunk's length,
// which the plain read reads to their end: in time order the same events
// and the same error as in file order, as the callback readers give them.
TEST(Events, DamagedChunksInTimeOrderAsInFileOrder)
{
    const Bytes files[] = {
        cat(cat(mthd(1, 2, 96), mtrk(noteoften, 1000)), mtrk(noteatfive)),                   // first chunk too long
        cat(cat(cat(mthd(1, 3, 96), mtrk(noteoften)), mtrk(noteatfive)), alienchunk),        // no third track
        cat(cat(cat(mthd(1, 3, 96), mtrk(noteatfive, 0x7FFFFFF0)), mtrk(noteoften)), alienchunk),  // both
    };
    for (const Bytes& f : files) {
        SCOPED_TRACE(hex(f));
        expectsame(f);
        Reading a = modern(f, false);
        Reading b = modern(f, true);
        EXPECT_NE(a.error, Errc::none);
        EXPECT_EQ(b.error, a.error);
        EXPECT_EQ(a.events.size(), 5u);
        EXPECT_TRUE(samelist(b.events, timeorder(a.events)));
    }
}

TEST(Events, TypedFields)
{
    struct Row {
        Bytes event;  // after a delta time of 0
        Kind kind;
        int channel, first, second;  // note/controller/program/pressure, velocity/value; -1: not asked
        bool noteoff;
        int bend, metatype;
        const char* payload;
    };
    const Row rows[] = {
        {bytes({0x83, 0x3C, 0x10}), Kind::noteoff, 3, 60, 16, true, -1, -1, nullptr},
        {bytes({0x9F, 0x7F, 0x7F}), Kind::noteon, 15, 127, 127, false, -1, -1, nullptr},
        {bytes({0x90, 0x3C, 0x00}), Kind::noteon, 0, 60, 0, true, -1, -1, nullptr},
        {bytes({0xA2, 0x40, 0x33}), Kind::polyaftertouch, 2, 64, 0x33, false, -1, -1, nullptr},
        {bytes({0xB4, 0x07, 0x64}), Kind::control, 4, 7, 100, false, -1, -1, nullptr},
        {bytes({0xC5, 0x13}), Kind::program, 5, 19, -1, false, -1, -1, nullptr},
        {bytes({0xD6, 0x22}), Kind::aftertouch, 6, 0x22, -1, false, -1, -1, nullptr},
        {bytes({0xE7, 0x7F, 0x7F}), Kind::pitchbend, 7, -1, -1, false, 16383, -1, nullptr},
        {bytes({0xF0, 0x03, 0x43, 0x10, 0xF7}), Kind::sysex, -1, -1, -1, false, -1, -1, nullptr},
        {bytes({0xF7, 0x02, 0xF3, 0x01}), Kind::escape, -1, -1, -1, false, -1, -1, nullptr},
        {bytes({0xFF, 0x03, 0x03, 0x61, 0x62, 0x63}), Kind::meta, -1, -1, -1, false, -1, 3, "abc"},
        {bytes({0xF2, 0x10, 0x01}), Kind::system, -1, -1, -1, false, -1, -1, nullptr},
        {bytes({0xF8}), Kind::system, -1, -1, -1, false, -1, -1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(hex(row.event));
        Bytes track = cat(bytes({0x00}), row.event);
        Bytes f = smf({track});
        smfkit::File file = smfkit::File::open(f.data(), f.size());
        smfkit::Events events = file.events();
        auto it = events.begin();
        ASSERT_TRUE(it != events.end());
        const Event& e = *it;
        EXPECT_EQ(e.kind(), row.kind);
        EXPECT_EQ(e.status, row.event[0]);
        EXPECT_EQ(hex(e.bytes(), e.size()), hex(row.event.data() + 1, static_cast<long>(row.event.size()) - 1));
        EXPECT_EQ(e.ischannel(), row.channel >= 0);
        if (row.channel >= 0) {
            EXPECT_EQ(e.channel(), row.channel);
            EXPECT_EQ(e.isnoteoff(), row.noteoff);
        }
        if (row.kind == Kind::pitchbend) {
            EXPECT_EQ(e.bend(), row.bend);
        }
        if (row.kind == Kind::program) {
            EXPECT_EQ(e.program(), row.first);
        }
        if (row.kind == Kind::aftertouch || row.kind == Kind::polyaftertouch) {
            EXPECT_EQ(e.pressure(), row.kind == Kind::aftertouch ? row.first : row.second);
        }
        if (row.kind == Kind::control) {
            EXPECT_EQ(e.controller(), row.first);
            EXPECT_EQ(e.value(), row.second);
        }
        if (row.kind == Kind::noteon || row.kind == Kind::noteoff) {
            EXPECT_EQ(e.note(), row.first);
            EXPECT_EQ(e.velocity(), row.second);
        }
        EXPECT_EQ(e.metatype(), row.metatype);
        if (row.payload) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.payload()), e.payloadsize()), row.payload);
        } else {
            EXPECT_EQ(e.payload(), nullptr);
            EXPECT_EQ(e.payloadsize(), -1);
        }
    }
}

// What ends a read early: a code, the position, the library's text; the
// events before it are delivered. Problems of the input itself show when
// the file is opened.
TEST(Events, ErrorsAsValues)
{
    const Bytes note = bytes({0x00, 0x90, 0x3C, 0x40});  // note-on at 0
    struct Row {
        const char* what;
        Bytes file;
        bool ready;
        Errc code;
        int32_t pos;
        const char* text;
        size_t events;
    };
    Bytes cut = smf({cat(note, bytes({0x00, 0x90, 0x3C}))});
    cut.resize(cut.size());  // the chunk holds the cut note
    const Row rows[] = {
        {"no data", Bytes(), false, Errc::missingheader, 0, "missing midi header MThd", 0},
        {"a header of 7 bytes", cat(bytes({'M', 'T', 'h', 'd', 0, 0, 0, 7}), bytes({0, 0, 0, 1, 0, 96, 0})), false,
         Errc::illegalheader, 0, "illegal midi header", 0},
        {"format 5", mthd(5, 1, 96), false, Errc::invalidversion, 0, "invalid midi version", 0},
        {"no track chunk", cat(mthd(0, 1, 96), bytes({'M', 'T', 'r', 'x', 0, 0, 0, 0xFF})), true,
         Errc::missingtrack, 14, "missing midi track MTrk", 0},
        {"a data byte first", smf({bytes({0x00, 0x3C, 0x40})}), true, Errc::illegalcommand, 23,
         "illegal midi command 3C", 0},
        {"an undefined status", smf({cat(note, bytes({0x00, 0xF4}))}), true, Errc::unexpectedcommand, 27,
         "unexpected command byte F4", 1},
        {"cut in a note", cat(mthd(0, 1, 96), mtrk(cat(note, bytes({0x00, 0x90, 0x3C})), 12)), true,
         Errc::unexpectedeof, 27, "unexpected end of file", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        smfkit::File file = smfkit::File::open(row.file.data(), row.file.size());
        EXPECT_EQ(file.ready(), row.ready);
        smfkit::Events events = file.events();
        size_t n = 0;
        for (const Event& e : events) {
            (void)e;
            n++;
        }
        EXPECT_EQ(n, row.events);
        const smfkit::Error& err = row.ready ? events.error() : file.error();
        EXPECT_EQ(err.code, row.code);
        EXPECT_EQ(err.pos, row.pos);
        EXPECT_STREQ(err.text, row.text);
        EXPECT_EQ(static_cast<bool>(err), row.code != Errc::none);
        // Every text of the library has its code.
        if (row.code != Errc::none) {
            EXPECT_EQ(smfkit::errorcode(err.text), row.code);
        }
    }
    EXPECT_EQ(smfkit::errorcode("no such text"), Errc::other);
    EXPECT_EQ(smfkit::errorcode(nullptr), Errc::none);
}

// Opening a path: a missing file is missing, a folder cannot be read, a
// file reads as its image; nothing is printed, and warnings reach the sink
// only.
TEST(Events, OpenPathsAndWarnings)
{
    TempDir dir;
    smfkit::File missing = smfkit::File::open(dir.path("none.mid").c_str());
    EXPECT_FALSE(missing.ready());
    EXPECT_EQ(missing.error().code, Errc::notfound);
    smfkit::File folder = smfkit::File::open(dir.path("").c_str());
    EXPECT_FALSE(folder.ready());
    EXPECT_EQ(folder.error().code, Errc::cannotopen);
    // Iterating a file that is not ready gives no events and its error.
    smfkit::Events none = missing.events();
    EXPECT_TRUE(none.begin() == none.end());
    EXPECT_EQ(none.error().code, Errc::notfound);

    // An unknown chunk before the track, and a pause no real file has.
    Bytes f = cat(cat(mthd(0, 1, 96), bytes({'X', 'X', 'X', 'X', 0, 0, 0, 1, 0})),
                  mtrk(bytes({0x00, 0x90, 0x3C, 0x40,        // note-on
                              0x88, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x00,  // 2^24 ticks later: note-off
                              0x00, 0xFF, 0x2F, 0x00})));  // end of track
    std::string path = dir.path("warn.mid");
    writefile(path, f);
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "plain");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        Reading frompath = modern(smfkit::File::open(path.c_str()), merged);
        Reading fromimage = modern(f, merged);
        std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        EXPECT_EQ(said, "");
        EXPECT_EQ(frompath.events, fromimage.events);
        EXPECT_EQ(frompath.warnings, (std::vector<Errc>{Errc::unknownchunk, Errc::largepause}));
        EXPECT_EQ(fromimage.warnings, frompath.warnings);
        EXPECT_EQ(frompath.events.size(), 3u);
        // Without a sink the warnings go nowhere.
        testing::internal::CaptureStderr();
        smfkit::File quiet = smfkit::File::open(path.c_str());
        smfkit::Events events = merged ? quiet.merged() : quiet.events();
        size_t n = 0;
        for (const Event& e : events)
            n += e.ischannel();
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Batches end at events of every kind and inside long runs of channel
// messages; the clock goes on across them and across tempo changes.
TEST(Events, LongRunsAndTempoChanges)
{
    Bytes a, b;
    // 5000 program changes under running status, 2 bytes each: runs far
    // longer than a batch.
    a.push_back(0x00);
    a.push_back(0xC0);
    a.push_back(0x01);
    for (int i = 0; i < 5000; i++) {
        a.push_back(static_cast<unsigned char>(i % 3));
        a.push_back(static_cast<unsigned char>(i % 128));
        if (i % 700 == 0) {
            // A tempo change now and then, and the status again after it.
            for (int x : {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, i % 256, 0x01, 0xC0, 0x02})
                a.push_back(static_cast<unsigned char>(x));
        }
    }
    for (int x : {0x00, 0xFF, 0x2F, 0x00})
        a.push_back(static_cast<unsigned char>(x));
    for (int i = 0; i < 3000; i++) {
        for (int x : {1, 0x91, 0x40, i % 100 + 1})
            b.push_back(static_cast<unsigned char>(x));
    }
    for (int division : {96, 1, 32767, 0xE728}) {
        SCOPED_TRACE(division);
        expectsame(smf({a, b}, division));
    }
}

// An event's time, in 64 bits while it fits them and in 128 beyond: the
// same exact quotient and remainder on either side of 2^64 parts, for a
// product or a sum that overflows alone.
TEST(Events, MillisOnBothSidesOf64Bits)
{
    __extension__ typedef unsigned __int128 u128;
    const uint64_t top = ~0ull;
    struct Row {
        const char* what;
        uint64_t tick, clocktick, clockparts;
        uint32_t tempo, div;
    };
    const Row rows[] = {
        {"small", 960, 480, 12345, 500000, 480000},
        {"one division, no fraction", 7, 0, 0, 1, 1},
        {"parts 2^64 - 1", 1, 0, top - 500000, 500000, 480000},
        {"parts 2^64: the sum overflows", 1, 0, top - 499999, 500000, 480000},
        {"the product just fits", top / 16777215, 0, 0, 16777215, 4294967295u},
        {"the product overflows", top / 16777215 + 1, 0, 0, 16777215, 4294967295u},
        {"both large", top, top / 2, top / 2, 16777215, 1000},
        {"the largest divisor", top, 0, top, 16777215, 4294967295u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Event e{};
        e.tick = row.tick;
        e.clocktick_ = row.clocktick;
        e.clockparts_ = row.clockparts;
        e.clocktempo_ = row.tempo;
        e.clockdiv_ = row.div;
        u128 parts = static_cast<u128>(row.clockparts) + static_cast<u128>(row.tick - row.clocktick) * row.tempo;
        smfkit::Millis m = e.millis();
        EXPECT_EQ(m.ms, static_cast<uint64_t>(parts / row.div));
        EXPECT_EQ(m.frac, static_cast<uint32_t>(parts % row.div));
        EXPECT_EQ(m.div, row.div);
    }
}

// Runs of delta times and channel messages that the iteration decodes
// straight from the read window, at the places where they stop and the
// track loop takes an event before the run goes on: the window's end, the
// track's end, events of other kinds, data bytes above 127, a long pause, a
// cut. Each file reads as the callback readers read it, warnings at their
// positions included.
TEST(Events, RunsOfChannelMessagesAtTheirEdges)
{
    // A note-on under running status after a delta time of 1 to 4 bytes
    // (the longest 2^21 ticks, no pause worth a warning).
    const Bytes deltas[] = {bytes({0x05}), bytes({0x81, 0x00}), bytes({0x81, 0x80, 0x00}),
                            bytes({0x81, 0x80, 0x80, 0x00})};
    auto notes = [&](int n, int phase) {
        Bytes t = bytes({0x00, 0x90, 0x3C, 0x40});  // note-on, status written out
        for (int i = 0; i < n; i++)
            t = cat(t, cat(deltas[(i + phase) % 4], bytes({0x3C, i % 100})));
        return t;
    };
    const Bytes end = bytes({0x00, 0xFF, 0x2F, 0x00});  // end of track
    struct Row {
        std::string what;
        Bytes file;
    };
    std::vector<Row> rows;
    // Every delta length meets the window's end at every offset: text
    // events of 0 to 7 bytes shift the run against the window.
    for (int pad = 0; pad < 8; pad++) {
        Bytes text = cat(bytes({0x00, 0xFF, 0x01, pad}), letters(static_cast<size_t>(pad)));
        rows.push_back({format("deltas of 1 to 4 bytes across the window's end, shifted by %d", pad),
                        smf({cat(cat(text, notes(900, pad)), end)})});
    }
    Bytes run = notes(300, 0);
    rows.push_back({"a run up to the chunk's end without an end of track, then a track",
                    smf({run, cat(notes(3, 1), end)})});
    rows.push_back({"a chunk that ends inside a message of a run",
                    cat(cat(mthd(1, 2, 96), mtrk(run, static_cast<long long>(run.size()) - 1)), mtrk(cat(run, end)))});
    rows.push_back({"running status across a meta event, a sysex and a system message",
                    smf({bytes({
                        0x00, 0x90, 0x3C, 0x40,        // note-on
                        0x00, 0x3E, 0x40,              // note-on, running status
                        0x00, 0xFF, 0x01, 0x01, 0x61,  // text "a"
                        0x00, 0x40, 0x40,              // note-on, the running status kept
                        0x00, 0xF0, 0x01, 0xF7,        // sysex
                        0x00, 0x41, 0x40,              // note-on, running status
                        0x00, 0xF8,                    // timing clock
                        0x00, 0x43, 0x00,              // note-off as note-on velocity 0
                        0x00, 0xFF, 0x2F, 0x00,        // end of track
                    })})});
    rows.push_back({"data bytes above 127 inside a run",
                    smf({cat(cat(notes(20, 0), bytes({
                                                  0x00, 0x3C, 0x80,        // velocity 128
                                                  0x00, 0xC0, 0x85,        // program 133: a warning
                                                  0x00, 0x86,              // ... running status, again
                                                  0x00, 0xB0, 0x07, 0x90,  // control value 144: a warning
                                                  0x00, 0xE0, 0x00, 0x81,  // pitch bend, high byte above 127
                                                  0x00, 0x00, 0x40,        // pitch bend, running status
                                                  0x00, 0x90, 0x3C, 0x40,  // note-on
                                              })),
                             cat(notes(20, 2), end))})});
    rows.push_back({"messages of one data byte under running status",
                    smf({cat(bytes({
                                 0x00, 0xC0, 0x05,  // program 5
                                 0x01, 0x06,        // program 6, running status
                                 0x81, 0x00, 0x07,  // program 7 after a delta of two bytes
                                 0x00, 0xD1, 0x10,  // channel pressure
                                 0x00, 0x11,        // ... running status
                                 0x00, 0x90, 0x3C, 0x40,  // note-on
                             }),
                             cat(notes(40, 3), end))})});
    rows.push_back({"a pause worth a warning inside a run",
                    smf({cat(cat(notes(30, 0), bytes({0x88, 0x80, 0x80, 0x00, 0x3C, 0x00})),  // 2^24 ticks
                             cat(notes(30, 1), end))})});
    rows.push_back({"a data byte without running status after a sysex",
                    smf({bytes({0x00, 0xF0, 0x01, 0xF7,   // sysex
                                0x00, 0x3C, 0x40})})});  // a data byte: no status yet
    // The longest events a run takes: a delta time of two bytes and every
    // status written out.
    Bytes full;
    for (int i = 0; i < 400; i++)
        full = cat(full, bytes({0x81, 0x00, 0x90 + i % 2, i % 7, i % 100}));
    // Cut at each byte of a few events: the window ends with the input.
    for (const Bytes& whole : {smf({cat(notes(400, 1), end)}), smf({full})}) {
        for (size_t cut = whole.size() / 2; cut < whole.size() / 2 + 12; cut++)
            rows.push_back({format("cut at %zu of %zu, inside a run", cut, whole.size()),
                            Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expectsame(row.file);
    }
}

// An end of track in a chunk whose declared length runs past the input ends
// the track: the cut is reported at the event, and the next chunk is looked
// for right after it, as the callback readers do.
TEST(Events, EndOfTrackInAChunkPastTheInput)
{
    const Bytes first = bytes({
        0x00, 0x90, 0x3C, 0x40,  // note-on
        0x10, 0x3C, 0x00,        // note-off as note-on velocity 0, running status
        0x00, 0xFF, 0x2F, 0x00,  // end of track, at 30, long before the declared end
    });
    const Bytes chunk = mtrk(first, 1000);
    struct Row {
        const char* what;
        Bytes file;
        size_t events;
        Errc error;
    };
    const Row rows[] = {
        {"another track after it", cat(cat(mthd(1, 2, 96), chunk), mtrk(bytes({0x00, 0xC0, 0x05,  // program 5
                                                                                0x00, 0xFF, 0x2F, 0x00}))),
         5, Errc::unexpectedeof},
        {"other bytes after it", cat(cat(mthd(1, 2, 96), chunk), bytes({0x07, 0x80, 0x58, 0x04})), 3,
         Errc::unexpectedeof},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expectsame(row.file);
        Reading plain = modern(row.file, false);
        EXPECT_EQ(plain.events.size(), row.events);
        EXPECT_EQ(plain.error, row.error);
        EXPECT_EQ(plain.errorpos, 30);
    }
}

// Random files, clean and hostile (damaged bytes, cut short), and files of
// many tracks: the same events as the callback readers.
TEST(Events, SameAsTheCallbackReadersOnRandomFiles)
{
    for (uint64_t seed = 1; seed <= 120; seed++) {
        SCOPED_TRACE(seed);
        expectsame(randomfile(seed, seed % 3 == 0));
    }
    Rng r(5);
    for (int ntracks : {0, 1, 2, 40, 300}) {
        SCOPED_TRACE(ntracks);
        Bytes f = mthd(1, ntracks, 96);
        for (int t = 0; t < ntracks; t++)
            f = cat(f, mtrk(randomtrack(r, r.below(40), false)));
        expectsame(f);
    }
}

TEST(Events, SameAsTheCallbackReadersOnTheCorpus)
{
    std::vector<std::string> files = corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        expectsame(readfile(name));
    }
}

#ifdef EVENTHASH_EXE
namespace {

uint64_t mix(uint64_t h, uint64_t v)
{
    return (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 0xFF51AFD7ED558CCDull;
}

// The line eventhash prints, computed from the callback reader's events,
// and its exit status (2 when the reader reported an error).
template <class Base>
Result expectedhash(const Bytes& f)
{
    Reading r = reference<Base>(f);
    uint64_t count = 0, hash = 0;
    for (const std::string& l : r.events) {
        int track = 0;
        unsigned status = 0;
        unsigned long long tick = 0;
        char data[16] = {};
        std::sscanf(l.c_str(), "%d %llu %x [%15[^]]", &track, &tick, &status, data);
        if (status >= 0xF0)
            continue;
        unsigned d1 = 0, d2 = 0;
        int n = std::sscanf(data, "%x %x", &d1, &d2);
        uint64_t e = mix(mix(mix(tick, static_cast<uint64_t>(track)), static_cast<uint64_t>(status)), d1);
        if (n == 2)
            e = mix(e, d2);
        hash = mix(hash, e);
        count++;
    }
    Result expected;
    expected.status = r.error == Errc::none ? 0 : 2;
    expected.out = format("channel %" PRIu64 " hash %016" PRIx64 "\n", count, hash);
    return expected;
}

}  // namespace

TEST(Events, EventHashMatchesTheCallbackReader)
{
    TempDir dir;
    std::vector<Bytes> files = {twotracks, readfile(SMFKIT_SOURCE_DIR "/examples/example.mid")};
    for (uint64_t seed = 200; seed < 206; seed++)
        files.push_back(randomfile(seed, false));
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(i);
        std::string path = dir.path(format("%zu.mid", i));
        writefile(path, files[i]);
        for (bool merged : {false, true}) {
            Result got = run(std::string(EVENTHASH_EXE) + (merged ? " --merged " : " ") + path);
            Result expected = merged ? expectedhash<MidiMergeRead>(files[i]) : expectedhash<MidiRead>(files[i]);
            EXPECT_EQ(got.out, expected.out) << (merged ? "merged" : "plain");
            EXPECT_EQ(got.status, expected.status);
        }
    }
    // A file that does not exist, and a command line that is wrong.
    Result missing = run(std::string(EVENTHASH_EXE) + " " + dir.path("none.mid"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    Result usage = run(std::string(EVENTHASH_EXE) + " --merge x.mid");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: eventhash [--merged] FILE\n");
}
#endif
