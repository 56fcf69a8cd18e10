// The per-event fast paths against the checked paths they stand for.
//
// A reader whose getbytes is replaced takes every event through the window
// operations, so on any input its callbacks and its state at every delta
// time must equal those of a reader that keeps the library's getbytes
// (which decodes channel messages and delta times straight from the
// window): a final one with its track loop compiled for it, and plain and
// final ones that do not bind; a replacement in a base class serves every
// byte to the classes below it. The files the library's
// own copying reader writes must equal those of one whose getbytes is
// replaced. The clock is checked
// against the closed form, readvarlen against a plain decode at every
// position relative to the window's end, and the writer's one-block channel
// messages against the byte rules of delta time, running status and data.
#include "randomsmf.h"
#include "testutil.h"

#include "pitchnudge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

// The callbacks, and at every delta time and track end the reader's state.
template <class Base>
class Traced : public Recorder<Base> {
public:
    using Recorder<Base>::Recorder;
    using Recorder<Base>::lines;

    // The merging reader fills the read window from each track's own
    // window, so how much the window holds differs from the checked path,
    // where every track change reloads it; its bytes are the input's alike.
    std::string state() const
    {
        std::string window = std::is_base_of<MidiMergeRead, Base>::value
                                 ? std::string()
                                 : format(" left %d ofs %d", this->bufleft_, this->bufofs_);
        return format(" | pos %d%s at %d rs %d eof %d vl %d ms %u.%u tick %u", this->curpos_, window.c_str(),
                      this->eventpos_, this->runstatus_, this->eof_, this->varlenbytes_, this->millis_,
                      this->millifrac_, this->abstime_);
    }
    void time(int32_t d) override { lines.push_back(format("time %d", d) + state()); }
    void endtrack(int t) override { lines.push_back(format("endtrack %d", t) + state()); }
};

// The same reader with getbytes replaced by the library's own: the bytes
// are the same, but every event goes the checked way.
template <class Base>
class Checked : public Traced<Base> {
public:
    using Traced<Base>::Traced;
    const unsigned char* getbytes(int32_t n) override
    {
        calls++;
        return Base::getbytes(n);
    }
    long calls = 0;
};

// A final reader whose track loop is compiled for it, its callbacks bound
// at compile time.
template <class Base>
class Bound final : public Base {
public:
    explicit Bound(const Bytes& image) : Base(image) { this->bindtrackloop(this); }
};

// A final class that does not bind its loop: that it keeps the library's
// getbytes and readevent is found when the read starts, as for any class.
template <class Base>
class Unbound final : public Base {
public:
    using Base::Base;
};

// The clock and the reader's state wherever a reader that does not look
// at them in its other callbacks may rely on them: in the callbacks of
// events other than channel messages, and at the end of each track.
template <class Base>
class ClockTraced : public Recorder<Base> {
public:
    explicit ClockTraced(const Bytes& image) : Recorder<Base>(image) { this->timed = false; }
    void clockline(const char* what)
    {
        this->lines.push_back(format("%s ms %u.%u tick %u | pos %d left %d ofs %d at %d rs %d eof %d vl %d", what,
                                     this->millis_, this->millifrac_, this->abstime_, this->curpos_,
                                     this->bufleft_, this->bufofs_, this->eventpos_, this->runstatus_, this->eof_,
                                     this->varlenbytes_));
    }
    void tempo(int32_t t) override
    {
        Recorder<Base>::tempo(t);
        clockline("tempo");
    }
    void meta(int t, int32_t len, const unsigned char* d) override
    {
        Recorder<Base>::meta(t, len, d);
        clockline("meta");
    }
    void sysex(int32_t len, const unsigned char* d) override
    {
        Recorder<Base>::sysex(len, d);
        clockline("sysex");
    }
    void event(int st, int32_t len, const unsigned char* d) override
    {
        Recorder<Base>::event(st, len, d);
        if (st >= 0xF0)
            clockline("event");
    }
    void endtrack(int t) override
    {
        Recorder<Base>::endtrack(t);
        clockline("endtrack");
    }
    void error(const char* m) override
    {
        Recorder<Base>::error(m);
        clockline("error");
    }
};

// A reader that declares it never looks at the clock from time() or the
// channel message callbacks: its loop advances the clock once per run of
// channel messages.
class LazyClock final : public ClockTraced<MidiRead> {
public:
    static constexpr bool readsclock = false;
    explicit LazyClock(const Bytes& image) : ClockTraced<MidiRead>(image) { bindtrackloop(this); }
};

// The two sides really take different paths, whatever the compiler.
static_assert(smfkit::hot::knownowngetbytes<Bound<Traced<MidiRead>>>() &&
                  smfkit::hot::knownownreadevent<Bound<Traced<MidiMergeRead>>>(),
              "the bound readers take the window's bytes directly");
static_assert(!smfkit::hot::knownowngetbytes<Bound<Checked<MidiRead>>>(), "getbytes replaced");

// A reader that declares it never looks at the reader's state from time(),
// warning() or the channel message callbacks: its loop keeps the state in
// registers across runs of channel messages.
class StateBlind final : public ClockTraced<MidiRead> {
public:
    static constexpr bool readsstate = false;
    explicit StateBlind(const Bytes& image) : ClockTraced<MidiRead>(image) { bindtrackloop(this); }
};

template <class Base, class Fast = Bound<Traced<Base>>, class Slow = Checked<Base>>
void expectsame(const Bytes& image, uint16_t flags, const std::string& what)
{
    Fast fast(image);
    Slow checked(image);
    fast.flags = flags;
    checked.flags = flags;
    int a = fast.run();
    int b = checked.run();
    ASSERT_EQ(a, b) << what;
    ASSERT_EQ(fast.lines.size(), checked.lines.size()) << what;
    for (size_t i = 0; i < fast.lines.size(); i++)
        ASSERT_EQ(fast.lines[i], checked.lines[i]) << what << ", line " << i;
}

const uint16_t flagsets[] = {
    0,
    MidiRead::rawnote,
    MidiRead::rawcontrol | MidiRead::rawpitchbend | MidiRead::rawprogram,
    MidiRead::onlycontrol | MidiRead::rawaftertouch | MidiRead::rawpolyaftertouch,
    MidiRead::rawsystem | MidiRead::onlysysex,
};

}  // namespace

// Random files, clean and hostile, through the plain and the merging reader
// with several flag words.
TEST(HotPath, ReaderMatchesTheCheckedPathOnRandomFiles)
{
    for (uint64_t seed = 1; seed <= 40; seed++) {
        bool hostile = seed % 2 == 0;
        Bytes f = randomfile(seed, hostile);
        for (uint16_t flags : flagsets) {
            std::string what = format("seed %llu flags %04X", static_cast<unsigned long long>(seed), flags);
            expectsame<MidiRead>(f, flags, what);
            expectsame<MidiMergeRead>(f, flags, what + " merged");
            // A class that neither is final nor binds nor replaces anything.
            expectsame<MidiRead, Bound<Traced<MidiRead>>, Traced<MidiRead>>(f, flags, what + " natural");
            expectsame<MidiMergeRead, Bound<Traced<MidiMergeRead>>, Traced<MidiMergeRead>>(f, flags,
                                                                                         what + " natural, merged");
            expectsame<MidiRead, Bound<Checked<MidiRead>>>(f, flags, what + " bound, getbytes replaced");
            // Natural and final classes that do not bind take the window's
            // bytes directly too: against the checked path.
            expectsame<MidiRead, Traced<MidiRead>>(f, flags, what + " natural, checked");
            expectsame<MidiMergeRead, Traced<MidiMergeRead>>(f, flags, what + " natural, merged, checked");
            expectsame<MidiRead, Unbound<Traced<MidiRead>>>(f, flags, what + " final unbound, checked");
            expectsame<MidiMergeRead, Unbound<Traced<MidiMergeRead>>>(f, flags,
                                                                     what + " final unbound, merged, checked");
            expectsame<MidiRead, LazyClock, ClockTraced<MidiRead>>(f, flags, what + " lazy clock");
            expectsame<MidiRead, StateBlind, ClockTraced<MidiRead>>(f, flags, what + " state in registers");
        }
    }
}

// Channel messages at every offset from the window's end: a run of note
// events after a filler meta event whose length moves them by one byte,
// with delta times of one and two bytes, and of three and four: a delta
// time of four bytes and a message with its status take seven bytes, all
// that the channel run may take without a test (a bound one byte short
// read the byte after the window as a velocity). The velocities differ
// from the filler's bytes and from each other, so that a byte read from
// anywhere else shows.
TEST(HotPath, ReaderMatchesTheCheckedPathAcrossTheWindowEdge)
{
    struct Deltas {
        const char* name;
        uint32_t every3rd, others;  // the delta time of every third event, and of the others
        int shifts;
    };
    const Deltas rows[] = {
        {"1-2 bytes", 200, 1, 12},  // 2, 1 or 1 byte
        {"3 bytes", 0x4000, 0x4000 + 1, 16},
        {"4 bytes", 0x200000, 0x200000 + 1, 16},
        {"4 and 1 bytes", 0xFFFFFF, 0, 16},
    };
    for (const Deltas& row : rows) {
        for (int shift = 0; shift < row.shifts; shift++) {
            Bytes t = {0x00, 0xFF, 0x7F};
            putvarlen(t, static_cast<uint32_t>(1000 + shift));
            t.resize(t.size() + 1000 + static_cast<size_t>(shift), 0x11);
            for (int k = 0; k < 20; k++) {
                putvarlen(t, k % 3 == 0 ? row.every3rd : row.others + static_cast<uint32_t>(k % 2));
                if (k % 4 == 0)
                    t.push_back(0x90);  // otherwise running status
                t.push_back(static_cast<unsigned char>(60 + k));
                t.push_back(static_cast<unsigned char>(k % 5 == 0 ? 0 : 100 + k));
            }
            t = cat(t, bytes({0x00, 0xFF, 0x2F, 0x00}));
            Bytes f = smf({t});
            std::string what = format("%s, shift %d", row.name, shift);
            expectsame<MidiRead>(f, 0, what);
            expectsame<MidiMergeRead>(f, 0, what + " merged");
            expectsame<MidiRead, StateBlind, ClockTraced<MidiRead>>(f, 0, what + " blind");
            // The same track cut inside the last events.
            for (int cut = 1; cut <= 9; cut++) {
                Bytes g(f.begin(), f.end() - cut);
                std::string where = what + format(" cut %d", cut);
                expectsame<MidiRead>(g, 0, where);
                expectsame<MidiMergeRead>(g, 0, where + " merged");
                expectsame<MidiRead, StateBlind, ClockTraced<MidiRead>>(g, 0, where + " blind");
                expectsame<MidiRead, Traced<MidiRead>>(g, 0, where + " natural");
                expectsame<MidiMergeRead, Traced<MidiMergeRead>>(g, 0, where + " natural, merged");
            }
        }
    }
}

TEST(HotPath, ReaderMatchesTheCheckedPathOnTheCorpus)
{
    std::vector<std::string> files = corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS not set";
    for (const std::string& name : files) {
        Bytes f = readfile(name);
        expectsame<MidiRead>(f, 0, name);
        expectsame<MidiMergeRead>(f, 0, name + " merged");
        expectsame<MidiRead, StateBlind, ClockTraced<MidiRead>>(f, 0, name + " blind");
        expectsame<MidiRead, Traced<MidiRead>>(f, 0, name + " natural");
        expectsame<MidiMergeRead, Traced<MidiMergeRead>>(f, 0, name + " natural, merged");
        expectsame<MidiRead, Unbound<Traced<MidiRead>>>(f, 0, name + " final unbound");
    }
}

// A run of channel messages whose delta times add up to more than 2^32
// ticks between two points where the clock is looked at, at tempos and
// divisions that make every tick carry a fraction.
TEST(HotPath, LazyClockEndsWhereTheClockEnds)
{
    for (int division : {96, 480, 0xE728}) {
        Bytes t = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x23});  // tempo 500003
        for (int k = 0; k < 40; k++) {
            putvarlen(t, k % 3 == 0 ? 0x0FFFFFFFu : static_cast<uint32_t>(1 + 977 * k));
            t = cat(t, bytes({0x90, static_cast<unsigned char>(40 + k), 0x40}));
        }
        t = cat(t, bytes({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x41}));  // tempo 1000001
        for (int k = 0; k < 40; k++) {
            putvarlen(t, 0x0FFFFFFFu - static_cast<uint32_t>(k));
            t = cat(t, bytes({0x80, 0x40, 0x00}));
        }
        t = cat(t, bytes({0x00, 0xFF, 0x2F, 0x00}));
        Bytes f = cat(mthd(0, 1, division), mtrk(t));
        expectsame<MidiRead, LazyClock, ClockTraced<MidiRead>>(f, 0, format("division %d", division));
        expectsame<MidiRead, StateBlind, ClockTraced<MidiRead>>(f, 0, format("division %d blind", division));
    }
}

// error() sees the exact clock in a class that declares readsclock = false
// or readsstate = false: a track of notes with delta times of one to four
// bytes and a tempo change, cut at every position, read both ways.
TEST(HotPath, LazyClockIsExactInErrorWhereverTheFileIsCut)
{
    Bytes t = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x23});  // tempo 500003
    const uint32_t deltas[] = {96, 200, 0, 20000, 3, 3000000, 0x0FFFFFFF, 1};
    for (uint32_t d : deltas) {
        putvarlen(t, d);
        t = cat(t, bytes({0x90, 0x3C, 0x40}));  // note on, status written out
        putvarlen(t, d / 2);
        t = cat(t, bytes({0x3E, 0x40}));  // note on, running status
    }
    t = cat(t, bytes({0x10, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x41}));  // tempo 1000001
    putvarlen(t, 777);
    t = cat(t, bytes({0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}));  // note off, end of track
    const Bytes whole = cat(mthd(0, 1, 96), mtrk(t));
    for (size_t cut = 22; cut < whole.size(); cut++) {
        Bytes f(whole.begin(), whole.begin() + static_cast<long>(cut));
        expectsame<MidiRead, LazyClock, ClockTraced<MidiRead>>(f, 0, format("lazy clock, cut at %zu", cut));
        expectsame<MidiRead, StateBlind, ClockTraced<MidiRead>>(f, 0, format("state in registers, cut at %zu", cut));
    }
}

namespace {

// A reader that declares readsclock = false but looks at the clock at every
// note: the declaration is false for it.
class BrokenPromise final : public ClockTraced<MidiRead> {
public:
    static constexpr bool readsclock = false;
    explicit BrokenPromise(const Bytes& image) : ClockTraced<MidiRead>(image) { bindtrackloop(this); }
    void noteon(int c, int n, int v) override
    {
        ClockTraced<MidiRead>::noteon(c, n, v);
        clockline("noteon");
    }
};

template <class R>
std::vector<std::string> clocklines(const Bytes& image, bool exact)
{
    R r(image);
    r.keepstateexact(exact);
    EXPECT_EQ(r.run(), 1);
    return r.lines;
}

}  // namespace

namespace {

// Ends the track's events from percent() once half the input is read (a
// callback may set eof_): the declaration of readsstate leaves percent()
// free to look at the state and change it.
template <class Base>
class StopsAtHalf : public Base {
public:
    using Base::Base;
    void percent(int p) override
    {
        Base::percent(p);
        // Not the clock, which the lazy clock leaves behind in percent().
        this->lines.push_back(format("percent %d | pos %d left %d ofs %d tick %u", p, this->curpos_, this->bufleft_,
                                     this->bufofs_, this->abstime_));
        if (p >= 50)
            this->eof_ = 1;
    }
};

class BlindStopsAtHalf final : public StopsAtHalf<ClockTraced<MidiRead>> {
public:
    static constexpr bool readsstate = false;
    explicit BlindStopsAtHalf(const Bytes& image) : StopsAtHalf<ClockTraced<MidiRead>>(image) { bindtrackloop(this); }
};

}  // namespace

// Logs from percent() every accessor and every part of the state that a
// callback other than time() and the channel callbacks may look at (but
// the clock, which readsstate = false lets the loop leave behind there).
template <class Base>
class PercentTraced : public Base {
public:
    using Base::Base;
    void percent(int p) override
    {
        this->lines.push_back(format("percent %d | eventpos %d %d tick %u track %d tempo %d header %d %d %d div %d"
                                     " | pos %d left %d ofs %d rs %d eof %d vl %d",
                                     p, this->eventpos(), this->geteventpos(), this->tick(), this->trackno(),
                                     this->currenttempo(), this->fileformat(), this->ntracks(), this->unitsperbeat(),
                                     this->millidiv(), this->curpos_, this->bufleft_, this->bufofs_, this->runstatus_,
                                     this->eof_, this->varlenbytes_));
    }
};

class BlindPercent final : public PercentTraced<ClockTraced<MidiRead>> {
public:
    static constexpr bool readsstate = false;
    explicit BlindPercent(const Bytes& image) : PercentTraced<ClockTraced<MidiRead>>(image) { bindtrackloop(this); }
};

// A run of channel messages in registers writes the state back before
// percent() looks: what it sees is what the checked path shows there, on
// tracks of channel messages with delta times of one to four bytes and
// running status, a tempo change between them.
TEST(HotPath, StateInRegistersIsWrittenBackForPercent)
{
    Rng r(7);
    std::vector<Bytes> tracks;
    for (int n = 0; n < 3; n++) {
        Bytes t = n == 1 ? bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) : Bytes();
        for (int k = 0; k < 700; k++) {
            static const uint32_t deltas[4] = {5, 0x100, 0x4000, 0x200000};  // 1 to 4 bytes
            putvarlen(t, deltas[r.below(4)]);
            if (r.chance(30))
                t.push_back(static_cast<unsigned char>(0x90 + n));  // otherwise running status
            t.push_back(static_cast<unsigned char>(r.below(128)));
            t.push_back(static_cast<unsigned char>(r.below(128)));
        }
        tracks.push_back(cat(bytes({0x00, static_cast<unsigned char>(0x90 + n), 0x3C, 0x40}), t));
    }
    Bytes f = smf({tracks[0], tracks[1], tracks[2]});
    expectsame<MidiRead, BlindPercent, PercentTraced<ClockTraced<MidiRead>>>(f, 0, "whole");
    Bytes cut(f.begin(), f.end() - 2);
    expectsame<MidiRead, BlindPercent, PercentTraced<ClockTraced<MidiRead>>>(cut, 0, "cut");
}

// A run of channel messages in registers begins only where the loop's own
// test would let the next event be read: after percent() set eof_, none is.
TEST(HotPath, StateInRegistersHonoursWhatPercentChanged)
{
    Bytes t;
    for (int k = 0; k < 3000; k++)
        t = cat(t, bytes({static_cast<unsigned char>(k % 3), 0x90, static_cast<unsigned char>(k % 128), 0x40}));
    t = cat(t, bytes({0x00, 0xFF, 0x2F, 0x00}));
    Bytes f = cat(mthd(0, 1, 96), mtrk(t));
    expectsame<MidiRead, BlindStopsAtHalf, StopsAtHalf<ClockTraced<MidiRead>>>(f, 0, "eof_ from percent");
}

// keepstateexact runs a class that declares readsclock = false with the
// exact clock: what a class that keeps its promise sees is the same both
// ways, and a class that breaks it is caught by the comparison.
TEST(HotPath, ExactClockChecksTheLazyClockPromise)
{
    Bytes t = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x23});  // tempo 500003
    for (int k = 0; k < 30; k++)
        t = cat(t, bytes({static_cast<unsigned char>(1 + k), 0x90, static_cast<unsigned char>(40 + k), 0x40}));
    t = cat(t, bytes({0x05, 0xFF, 0x01, 0x01, 'x'}));  // a text event: the clock is looked at
    t = cat(t, bytes({0x00, 0xFF, 0x2F, 0x00}));
    Bytes f = cat(mthd(0, 1, 96), mtrk(t));
    EXPECT_EQ(clocklines<LazyClock>(f, false), clocklines<LazyClock>(f, true));
    EXPECT_EQ(clocklines<StateBlind>(f, false), clocklines<StateBlind>(f, true));
    std::vector<std::string> exact = clocklines<BrokenPromise>(f, true);
    EXPECT_NE(clocklines<BrokenPromise>(f, false), exact);
    // The exact run sees what a reader without the declaration sees.
    ClockTraced<MidiRead> reference(f);
    ASSERT_EQ(reference.run(), 1);
    std::vector<std::string> rest;
    for (const std::string& l : exact)
        if (l.compare(0, 10, "noteon ms ") != 0)
            rest.push_back(l);
    EXPECT_EQ(rest, reference.lines);
    EXPECT_EQ(exact.size(), rest.size() + 30);
}

namespace {

// Standard error goes to /dev/null while the object lives.
class Silenced {
public:
    Silenced() : saved_(dup(2))
    {
        std::fflush(stderr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~Silenced()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

// The tool's reader on image with its lazy clock and state in registers,
// or with both kept exact: the file it writes and its reports.
std::string shifted(const Settings& settings, const Bytes& image, bool exact, const std::string& out)
{
    Silenced quiet;  // the writer's warnings
    std::string result;
    FILE* text = std::tmpfile();
    {
        ConversionRun run(settings, nullptr);
        run.textout = text;
        auto* mem = static_cast<unsigned char*>(std::malloc(image.empty() ? 1 : image.size()));
        std::copy(image.begin(), image.end(), mem);
        EventShifter reader(run, mem, static_cast<int32_t>(image.size()));
        reader.keepstateexact(exact);
        MidiWrite w(out.c_str());
        reader.setdest(&w);
        result = format("run %d\n", reader.run());
        reader.cleardest();
        reader.endreports();
        w.finish();
    }
    std::rewind(text);
    for (int c; (c = std::fgetc(text)) != EOF;)
        result += static_cast<char>(c);
    std::fclose(text);
    Bytes b = readfile(out);
    return result + hex(b);
}

}  // namespace

// The tool's reader declares that it never looks at the clock nor the
// reader's state from its channel callbacks: run with both kept exact, it
// writes the same files and the same reports, on random clean and damaged
// files and the corpus.
TEST(HotPath, ToolReaderKeepsItsLazyClockPromise)
{
    Settings settings;
    settings.quiet = 1;
    settings.noteinc = 7;
    settings.velocityinc = -20;
    settings.volumeinc = 30;
    for (int c = 0; c < 16; c++)
        settings.usechannel[c] = c != 9;
    TempDir dir;
    std::string out = dir.path("out.mid");
    std::vector<Bytes> inputs;
    for (uint64_t seed = 1; seed <= 12; seed++)
        inputs.push_back(randomfile(seed, seed % 2 == 0));
    for (const std::string& name : corpusfiles())
        inputs.push_back(readfile(name));
    for (size_t k = 0; k < inputs.size(); k++)
        ASSERT_EQ(shifted(settings, inputs[k], false, out), shifted(settings, inputs[k], true, out)) << "input " << k;
    // Louder: a note-on with velocity 0 becomes a note-off with a velocity,
    // and the volume of some channels only changes.
    settings.noteinc = -12;
    settings.velocityinc = 9;
    settings.volumeinc = -40;
    for (int c = 0; c < 16; c++)
        settings.usechannel[c] = c % 3 != 0;
    for (size_t k = 0; k < inputs.size(); k++)
        ASSERT_EQ(shifted(settings, inputs[k], false, out), shifted(settings, inputs[k], true, out)) << "input " << k;
}

namespace {

// The library's copying reader with getbytes replaced: every byte it
// copies comes through the checked window operations.
class CheckedCopy : public MidiCopy {
public:
    using MidiCopy::MidiCopy;
    const unsigned char* getbytes(int32_t n) override { return MidiCopy::getbytes(n); }
};

template <class Copy>
Bytes copied(const Bytes& image, uint16_t flags, const std::string& out)
{
    {
        Silenced quiet;
        Copy c(image.data(), static_cast<int32_t>(image.size()));
        MidiWrite w(out.c_str());
        c.flags = flags;
        c.setdest(&w);
        c.run();
        w.finish();
    }
    return readfile(out);
}

}  // namespace

// MidiCopy itself (an object of that class, not of one derived from it)
// takes the window's bytes directly; a copy with getbytes replaced takes
// the checked path. Their files agree on clean and damaged inputs.
TEST(HotPath, LibraryCopyMatchesTheCheckedPath)
{
    TempDir dir;
    std::string a = dir.path("a.mid"), b = dir.path("b.mid");
    for (uint64_t seed = 1; seed <= 16; seed++) {
        Bytes f = randomfile(seed, seed % 2 == 0);
        for (uint16_t flags : flagsets) {
            std::string what = format("seed %llu flags %04X", static_cast<unsigned long long>(seed), flags);
            ASSERT_EQ(copied<MidiCopy>(f, flags, a), copied<CheckedCopy>(f, flags, b)) << what;
        }
    }
}

// A reader that replaces getbytes still sees the decoder's requests: at
// least one per event.
TEST(HotPath, ReplacedGetbytesSeesTheDecodersRequests)
{
    Bytes t;
    for (int k = 0; k < 100; k++)
        t = cat(t, bytes({0x00, 0x90, 60, 100}));  // note-on, status written out
    t = cat(t, bytes({0x00, 0xFF, 0x2F, 0x00}));
    Checked<MidiRead> r(smf({t}));
    ASSERT_EQ(r.run(), 1);
    EXPECT_GE(r.calls, 100);
}

// Delta times and the bytes of meta events are window reads too: a reader
// that replaces getbytes sees them, in the plain and the merged reader.
TEST(HotPath, ReplacedGetbytesSeesDeltaTimesAndMetaBytes)
{
    Bytes t;
    for (int k = 0; k < 100; k++)
        t = cat(t, bytes({0x81, 0x00, 0xFF, 0x21, 0x01, 0x00}));  // delta 128, port 0
    t = cat(t, bytes({0x00, 0xFF, 0x2F, 0x00}));
    Checked<MidiRead> plain(smf({t}));
    ASSERT_EQ(plain.run(), 1);
    // At least the delta time, the status and the port byte of each event.
    EXPECT_GE(plain.calls, 300);
    Checked<MidiMergeRead> merged(smf({t, t}));
    ASSERT_EQ(merged.run(), 1);
    EXPECT_GE(merged.calls, 600);
}

namespace {

// Serves every request from another image of the same shape (the window's
// bookkeeping stays the library's): a byte the reader took without asking
// getbytes would be the first image's.
template <class Base>
class Swapped : public Traced<Base> {
public:
    Swapped(const Bytes& image, const Bytes& served) : Traced<Base>(image), served_(served) {}
    const unsigned char* getbytes(int32_t n) override
    {
        const unsigned char* p = Base::getbytes(n);
        return p ? served_.data() + this->curpos_ : nullptr;
    }

private:
    Bytes served_;
};

// Two tracks with delta times of one to four bytes, status bytes and
// running status, a tempo, a sysex, an escape packet and a text longer
// than the window; k changes every value, never a length.
Bytes shaped(int k)
{
    Bytes text = bytes({0x00, 0xFF, 0x01, 0x88, 0x68});  // text of 1128 bytes
    text.insert(text.end(), 1128, static_cast<unsigned char>('a' + k));
    Bytes one = cat(bytes({
                        k, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 + k,  // tempo
                        k, 0x90, 0x3C + k, 0x40,                    // note on
                        0x81, k, 0x3E, 0x40 + k,                    // delta 128 + k, running status
                        0x81, 0x80 + k, 0x00, 0x80, 0x3C, k,        // three-byte delta, note off
                        0x81, 0x80, 0x80 + k, 0x00, 0xC0, 0x05 + k, // four-byte delta, program
                        k, 0xF0, 0x03, 0x7E, 0x70 + k, 0xF7,        // sysex
                        k, 0xF7, 0x02, 0x10 + k, 0x20,              // escape packet
                    }),
                    text);
    Bytes two = bytes({
        0x05 + k, 0xB1, 0x07, 0x64 + k,  // volume
        k, 0x0A, 0x40 + k,                // pan, running status
        k, 0xFF, 0x2F, 0x00,              // end of track
    });
    return smf({one, two});
}

}  // namespace

// A reader that replaces getbytes gets every byte the plain and the merged
// read take from it: delta times, status bytes, data, meta, system
// exclusive and escape bytes, whatever the size of the requests.
TEST(HotPath, ReplacedGetbytesServesEveryByteTheReaderTakes)
{
    const Bytes read = shaped(0), served = shaped(1);
    Traced<MidiRead> plain(served);
    Swapped<MidiRead> swapped(read, served);
    ASSERT_EQ(plain.run(), 1);
    ASSERT_EQ(swapped.run(), 1);
    EXPECT_EQ(swapped.lines, plain.lines);
    Traced<MidiMergeRead> merged(served);
    Swapped<MidiMergeRead> swappedmerged(read, served);
    ASSERT_EQ(merged.run(), 1);
    ASSERT_EQ(swappedmerged.run(), 1);
    EXPECT_EQ(swappedmerged.lines, merged.lines);
}

namespace {

// Classes below one that replaced getbytes, which replace nothing
// themselves: the replacement still serves every byte.
template <class Base>
class BelowSwapped : public Swapped<Base> {
public:
    using Swapped<Base>::Swapped;
    void noteoff(int c, int n, int v) override { Swapped<Base>::noteoff(c, n, v); }
};

// readevent replaced, wrapping the library's; and a final class below it.
template <class Base>
class CountedEvents : public Traced<Base> {
public:
    using Traced<Base>::Traced;
    int32_t readevent(int32_t end) override
    {
        events++;
        return Base::readevent(end);
    }
    long events = 0;
};

}  // namespace

TEST(HotPath, GetbytesReplacedInABaseServesEveryByte)
{
    const Bytes read = shaped(0), served = shaped(1);
    Traced<MidiRead> plain(served);
    Traced<MidiMergeRead> merged(served);
    ASSERT_EQ(plain.run(), 1);
    ASSERT_EQ(merged.run(), 1);
    // What a reader gave, after a successful run.
    auto lines = [](auto&& r) {
        EXPECT_EQ(r.run(), 1);
        return r.lines;
    };
    EXPECT_EQ(lines(BelowSwapped<MidiRead>(read, served)), plain.lines);
    EXPECT_EQ(lines(Unbound<BelowSwapped<MidiRead>>(read, served)), plain.lines);
    EXPECT_EQ(lines(BelowSwapped<MidiMergeRead>(read, served)), merged.lines);
    EXPECT_EQ(lines(Unbound<BelowSwapped<MidiMergeRead>>(read, served)), merged.lines);
}

// A replaced readevent decodes every event, in the plain and the merged
// read, and so does one that a final class below it inherits.
TEST(HotPath, ReplacedReadeventSeesEveryEvent)
{
    Bytes t;
    for (int k = 0; k < 100; k++)
        t = cat(t, k % 2 ? bytes({0x00, 0x3C, 0x40})         // note-on, running status
                         : bytes({0x01, 0x90, 0x3C, 0x00}));  // note-on velocity 0, status written out
    t = cat(t, bytes({0x00, 0xFF, 0x2F, 0x00}));  // end of track: 101 events a track
    const Bytes one = smf({t}), two = smf({t, t});
    auto events = [](auto&& r) {
        EXPECT_EQ(r.run(), 1);
        return r.events;
    };
    EXPECT_EQ(events(CountedEvents<MidiRead>(one)), 101);
    EXPECT_EQ(events(Unbound<CountedEvents<MidiRead>>(one)), 101);
    EXPECT_EQ(events(CountedEvents<MidiMergeRead>(two)), 202);
    EXPECT_EQ(events(Unbound<CountedEvents<MidiMergeRead>>(two)), 202);
}

// addticks against the closed form with 128-bit arithmetic, for divisors
// from 1 up to those of negative (SMPTE) divisions, fractions the clock
// itself never makes, tempo changes between calls and the largest deltas.
TEST(HotPath, ClockMatchesTheClosedForm)
{
    __extension__ typedef unsigned __int128 u128;
    RecordingReader r(smf({bytes({0x00, 0xFF, 0x2F, 0x00})}));
    Rng rng(7);
    static const int32_t tempos[] = {500000, 1, 0, 0x7FFFFF, 0xFFFFFF, 600001, 1000000, 123456};
    static const int32_t divs[] = {1000, 96000, 480000, 1, 2, 999, 32767000, -6488000, -1000, 0};
    for (int k = 0; k < 200000; k++) {
        int32_t t = rng.chance(70) ? tempos[rng.below(8)] : static_cast<int32_t>(rng.next() & 0xFFFFFF);
        int32_t d = rng.chance(70) ? divs[rng.below(10)] : static_cast<int32_t>(rng.next());
        uint32_t delta = rng.chance(50) ? static_cast<uint32_t>(rng.below(1000))
                                        : static_cast<uint32_t>(rng.next() & 0x0FFFFFFF);
        uint32_t ms = static_cast<uint32_t>(rng.next());
        uint32_t ud = static_cast<uint32_t>(d);
        uint32_t frac = ud && rng.chance(95) ? static_cast<uint32_t>(rng.next() % ud) : static_cast<uint32_t>(rng.next());
        r.tempo_ = t;
        r.millidiv_ = d;
        r.millis_ = ms;
        r.millifrac_ = frac;

        uint32_t wantms = ms, wantfrac = frac;
        if (delta != 0 && ud != 0) {
            uint32_t q = static_cast<uint32_t>(t) / ud, rem = static_cast<uint32_t>(t) % ud;
            u128 parts = static_cast<u128>(frac) + static_cast<u128>(delta) * rem;
            wantms = ms + delta * q + static_cast<uint32_t>(parts / ud);
            wantfrac = static_cast<uint32_t>(parts % ud);
        }
        uint32_t gotms = 0, gotfrac = 0;
        r.addticks(delta, gotms, gotfrac);
        ASSERT_EQ(gotms, wantms) << "tempo " << t << " div " << d << " delta " << delta << " frac " << frac;
        ASSERT_EQ(gotfrac, wantfrac) << "tempo " << t << " div " << d << " delta " << delta << " frac " << frac;
    }
}

// readvarlen over quantities of one to five bytes (four with the top bit
// set, then the next item) packed back to back, so that every length ends
// at every offset from the window's end.
TEST(HotPath, VarlenMatchesAPlainDecodeAtEveryWindowOffset)
{
    Rng rng(3);
    Bytes image;
    struct Want {
        uint32_t value;
        int bytes;
    };
    std::vector<Want> want;
    while (image.size() < 9000) {
        int n = 1 + rng.below(4);
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            int c = rng.below(128);
            if (i < n - 1 || (n == 4 && rng.chance(30)))
                c |= 0x80;  // a fourth byte with its top bit set still ends it
            image.push_back(static_cast<unsigned char>(c));
            v = v << 7 | static_cast<uint32_t>(c & 0x7F);
        }
        want.push_back({v, n});
    }
    RecordingReader r(image);
    int32_t pos = 0;
    for (size_t k = 0; k < want.size(); k++) {
        uint32_t got = r.readvarlen();
        pos += want[k].bytes;
        ASSERT_EQ(got, want[k].value) << "item " << k;
        ASSERT_EQ(r.varlenbytes_, want[k].bytes) << "item " << k;
        ASSERT_EQ(r.curpos_, pos) << "item " << k;
    }
    EXPECT_TRUE(r.lines.empty());
}

namespace {

// A writer that keeps its warnings.
class QuietWriter : public MidiWrite {
public:
    explicit QuietWriter(const char* name) : MidiWrite(name) {}
    ~QuietWriter() override { finish(); }
    void warning(const char* m) override { warnings.push_back(m); }
    void error(const char* m) override { errors.push_back(m); }
    std::vector<std::string> warnings, errors;
};

// The track bytes the writer's rules give: the pending delta (clamped to
// 0x0FFFFFFF, with an error), the status unless running status leaves it
// out, the data; written at the position, over older bytes or appended.
struct Model {
    Bytes track;
    size_t pos = 0;
    int rs = -1;
    uint32_t pending = 0;
    bool running = true;
    size_t warnings = 0;
    size_t errors = 0;

    void time(uint32_t d)
    {
        warnings += d > 0xFFFFFF;
        pending = d > 0xFFFFFFFFu - pending ? 0xFFFFFFFFu : pending + d;
    }
    void message(int status, std::initializer_list<int> data)
    {
        Bytes b;
        errors += pending > 0x0FFFFFFF;
        putvarlen(b, pending > 0x0FFFFFFF ? 0x0FFFFFFF : pending);
        pending = 0;
        if (!(running && status == rs && status <= 0x9F))
            b.push_back(static_cast<unsigned char>(status));
        rs = status;
        for (int v : data)
            b.push_back(static_cast<unsigned char>(v));
        for (unsigned char c : b) {
            if (pos < track.size())
                track[pos] = c;
            else
                track.push_back(c);
            pos++;
        }
    }
};

}  // namespace

// Long random runs of channel messages and delta times of every length,
// with and without running status, through the buffer's end many times;
// in two of the runs also over bytes written before (a seek back, then a
// seek to the end) and with pauses the writer must clamp.
TEST(HotPath, WriterChannelMessagesFollowTheByteRules)
{
    TempDir dir;
    for (int variant = 0; variant < 4; variant++) {
        userunningstatus = variant % 2 == 0;
        Rng rng(static_cast<uint64_t>(100 + variant));
        std::string name = dir.path(format("w%d.mid", variant));
        Model m;
        m.running = userunningstatus != 0;
        {
            QuietWriter w(name.c_str());
            w.header(0, 0, 96);
            w.track();
            const int32_t trackbody = 14 + 8;  // header chunk, MTrk and length
            for (int k = 0; k < 20000; k++) {
                uint32_t d = randomdelta(rng);
                if (variant >= 2 && rng.chance(1))
                    d = 0x30000000;
                w.time(d);
                m.time(d);
                int ch = rng.below(16);
                int a = rng.below(128), b = rng.below(128);
                switch (rng.below(8)) {
                case 0: {
                    // Velocity 0 after a note-on status goes as a note-on.
                    int status = b == 0 && m.rs != -1 && (m.rs >> 4) == 9 ? 0x90 + ch : 0x80 + ch;
                    w.noteoff(ch, a, b);
                    m.message(status, {a, b});
                    break;
                }
                case 1: case 2: w.noteon(ch, a, b); m.message(0x90 + ch, {a, b}); break;
                case 3: w.polyaftertouch(ch, a, b); m.message(0xA0 + ch, {a, b}); break;
                case 4: w.control(ch, a, b); m.message(0xB0 + ch, {a, b}); break;
                case 5: w.program(ch, a); m.message(0xC0 + ch, {a}); break;
                case 6: w.aftertouch(ch, a); m.message(0xD0 + ch, {a}); break;
                default: w.pitchbend(ch, a | b << 7); m.message(0xE0 + ch, {a, b}); break;
                }
                // Over the last four bytes: 00 Ex 00 00 (no pause is pending
                // and a pitch bend always carries its status).
                if (variant >= 2 && rng.chance(2) && m.pos >= 4) {
                    size_t end = m.pos;
                    w.seek(static_cast<int32_t>(trackbody + end - 4));
                    m.pos = end - 4;
                    w.pitchbend(ch, 0);
                    m.message(0xE0 + ch, {0, 0});
                    w.seek(static_cast<int32_t>(trackbody + end));
                    m.pos = end;
                }
            }
            m.message(0xFF, {0x2F, 0x00});  // the end of track the writer adds
            w.finish();
            EXPECT_EQ(w.warnings.size(), m.warnings) << "variant " << variant;
            EXPECT_EQ(w.errors.size(), m.errors) << "variant " << variant;
        }
        Bytes out = readfile(name);
        ASSERT_GE(out.size(), 22u);
        Bytes body(out.begin() + 22, out.end());
        ASSERT_EQ(body.size(), m.track.size()) << "variant " << variant;
        for (size_t i = 0; i < body.size(); i++)
            ASSERT_EQ(body[i], m.track[i]) << "variant " << variant << " byte " << i;
    }
    userunningstatus = 1;
}

// The merged order when tick times pass 2^32: a track of pauses of
// 0x0FFFFFFF ticks against tracks of short steps and now and then long
// ones. The order must be that of the selection rule on 64-bit ticks (the
// earliest pending time, the first track of a tie), modelled here step by
// step.
TEST(HotPath, MergedOrderFollowsThe64BitTicksPastTwoToThe32)
{
    Rng rng(11);
    for (int round = 0; round < 20; round++) {
        int ntracks = 2 + rng.below(4);
        std::vector<std::vector<uint32_t>> deltas(static_cast<size_t>(ntracks));
        std::vector<Bytes> tracks;
        for (int t = 0; t < ntracks; t++) {
            Bytes b;
            int events = 5 + rng.below(30);
            for (int k = 0; k < events; k++) {
                uint32_t d = t == 0 || rng.chance(30) ? 0x0FFFFFFF - static_cast<uint32_t>(rng.below(3))
                                                      : static_cast<uint32_t>(rng.below(3));
                deltas[static_cast<size_t>(t)].push_back(d);
                putvarlen(b, d);
                b = cat(b, bytes({0x90 | t, k, 1}));  // note k on channel t
            }
            tracks.push_back(cat(b, bytes({0x00, 0xFF, 0x2F, 0x00})));
        }
        Bytes f = mthd(1, ntracks, 96);
        for (const Bytes& t : tracks)
            f = cat(f, mtrk(t));

        // The model: per track the next event and its time.
        std::vector<std::string> want;
        std::vector<size_t> next(static_cast<size_t>(ntracks), 0);
        std::vector<uint64_t> at(static_cast<size_t>(ntracks));
        for (int t = 0; t < ntracks; t++)
            at[static_cast<size_t>(t)] = deltas[static_cast<size_t>(t)][0];
        auto done = [&](int t) { return next[static_cast<size_t>(t)] >= deltas[static_cast<size_t>(t)].size(); };
        uint64_t now = 0;
        for (;;) {
            int first = -1;
            uint64_t t = 0;
            for (int i = 0; i < ntracks; i++) {
                if (done(i) || (first >= 0 && at[static_cast<size_t>(i)] >= t))
                    continue;
                first = i;
                t = at[static_cast<size_t>(i)];
                if (t == now)
                    break;
            }
            if (first < 0)
                break;
            now = t;
            for (int i = first; i < ntracks; i++) {
                while (!done(i) && at[static_cast<size_t>(i)] == t) {
                    size_t& k = next[static_cast<size_t>(i)];
                    want.push_back(format("noteon %d %d 1", i, static_cast<int>(k)));
                    k++;
                    if (!done(i))
                        at[static_cast<size_t>(i)] += deltas[static_cast<size_t>(i)][k];
                }
            }
        }

        Recorder<MidiMergeRead> r(f);
        r.timed = false;
        ASSERT_EQ(r.run(), 1);
        std::vector<std::string> got;
        for (const std::string& l : r.lines)
            if (l.compare(0, 7, "noteon ") == 0)
                got.push_back(l);
        ASSERT_EQ(got, want) << "round " << round;
    }
}
