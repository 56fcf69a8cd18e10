// The forwarding run: a MidiForward class that declares forwardeddata has
// its runs of channel messages copied from the read window into the
// writer's buffer without callbacks. What it writes, what it reports and
// whether the read succeeds must be what its callbacks give when the run is
// turned off (keepstateexact), on fixtures placed where the run must stop,
// on random clean, damaged and cut files and on the corpus.
#include "randomsmf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

using namespace testutil;

namespace {

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// A forwarding reader that moves notes up a fifth (not on channel 10), makes
// note-on velocities louder (never 0), note-off velocities louder too
// (velocity 0 becomes 9, so that a note-on with velocity 0 is written as a
// note-off) and volume softer, through its callbacks and forwardeddata
// alike. Byte values above 127 reach only the callbacks.
class Shifter final : public MidiForward {
public:
    static constexpr bool readsstate = false;
    std::vector<std::string> reports;

    explicit Shifter(const Bytes& b) : MidiForward(copyof(b), static_cast<int32_t>(b.size()), 1)
    {
        bindtrackloop(this);
    }

    static int note(int channel, int n) { return channel == 9 ? n : clamp(n + 7, 0, 127); }
    static int on(int v) { return clamp(v + 20, 1, 127); }
    static int off(int v) { return clamp(v + 9, 0, 127); }
    static int softer(int v) { return clamp(v - 30, 0, 127); }

    void noteon(int c, int n, int v) override { dest->noteon(c, note(c, n), on(v)); }
    void noteoff(int c, int n, int v) override { dest->noteoff(c, note(c, n), off(v)); }
    void volume(int c, int v) override { dest->volume(c, softer(v)); }
    void forwardeddata(int kind, int channel, int& d1, int& d2) const
    {
        if (kind == 0x9) {
            d1 = note(channel, d1);
            d2 = on(d2);
        } else if (kind == 0x8) {
            d1 = note(channel, d1);
            d2 = off(d2);
        } else if (kind == 0xB && d1 == 7) {
            d2 = softer(d2);
        }
    }
    void error(const char* m) override { reports.push_back(std::string("error ") + m); }
    void warning(const char* m) override { reports.push_back(std::string("warning ") + m); }

private:
    static unsigned char* copyof(const Bytes& b)
    {
        auto* p = static_cast<unsigned char*>(std::malloc(b.empty() ? 1 : b.size()));
        std::copy(b.begin(), b.end(), p);
        return p;
    }
};

// A class whose forwardeddata leaves pitch bends' second byte at 0, where
// its callbacks forward the bend unchanged: the declaration is false for
// it, which only a run without callbacks can show.
class BrokenPromise final : public MidiForward {
public:
    static constexpr bool readsstate = false;
    explicit BrokenPromise(const Bytes& b) : MidiForward(b.data(), static_cast<int32_t>(b.size()))
    {
        bindtrackloop(this);
    }
    void forwardeddata(int kind, int, int&, int& d2) const
    {
        if (kind == 0xE)
            d2 = 0;
    }
};

// The writer's reports, kept with the reader's.
class Writer : public MidiWrite {
public:
    Writer(const char* path, std::vector<std::string>& reports) : MidiWrite(path), reports_(reports) {}
    ~Writer() override { finish(); }
    void error(const char* m) override { reports_.push_back(std::string("write error ") + m); }
    void warning(const char* m) override { reports_.push_back(std::string("write warning ") + m); }

private:
    std::vector<std::string>& reports_;
};

struct Forwarded {
    int ok = -1;
    std::string out;  // the written file, as hex
    std::vector<std::string> reports;
    bool operator==(const Forwarded& o) const { return ok == o.ok && out == o.out && reports == o.reports; }
};

std::ostream& operator<<(std::ostream& s, const Forwarded& f)
{
    s << "run " << f.ok << "\n" << f.out << "\n";
    for (const std::string& r : f.reports)
        s << r << "\n";
    return s;
}

// in through R into a fresh file, with the forwarding run (exact false) or
// with every event through the callbacks.
template <class R>
Forwarded forward(const Bytes& in, bool exact, uint16_t flags = 0)
{
    TempDir d;
    std::string path = d.path("out.mid");
    Forwarded f;
    std::vector<std::string> written;
    {
        R r(in);
        r.flags = flags;
        r.keepstateexact(exact);
        Writer w(path.c_str(), written);
        r.setdest(&w);
        f.ok = r.run();
        if constexpr (std::is_same<R, Shifter>::value)
            f.reports = r.reports;
        r.cleardest();
        w.finish();
    }
    f.reports.insert(f.reports.end(), written.begin(), written.end());
    f.out = hex(readfile(path));
    return f;
}

void expectsame(const Bytes& in, const std::string& what, uint16_t flags = 0)
{
    EXPECT_EQ(forward<Shifter>(in, false, flags), forward<Shifter>(in, true, flags)) << what;
}

const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});

// Track events that a run must take, or stop before and leave to the
// callbacks, each between runs of notes.
struct Case {
    const char* what;
    Bytes events;
};

const Case cases[] = {
    {"running status and note-offs as note-ons with velocity 0",
     bytes({0x00, 0x90, 0x3C, 0x40,  // note-on 60
            0x10, 0x3E, 0x40,        // note-on 62, running status
            0x10, 0x3C, 0x00,        // velocity 0: a note-off, written as 80 (velocity 9)
            0x00, 0x91, 0x40, 0x00,  // velocity 0 on channel 2, status written out
            0x81, 0x00, 0x80, 0x3E, 0x00})},  // two-byte delta, note-off 62
    {"a note-off after a note-on of another channel",
     bytes({0x00, 0x93, 0x3C, 0x40, 0x00, 0x82, 0x3C, 0x00, 0x00, 0x3D, 0x00})},
    {"the drum channel's notes stay",
     bytes({0x00, 0x99, 0x24, 0x40, 0x10, 0x24, 0x00, 0x00, 0x89, 0x26, 0x10})},
    {"every class of channel message",
     bytes({0x00, 0xA0, 0x3C, 0x10,  // key pressure
            0x00, 0xB0, 0x07, 0x64,  // volume 100: softer
            0x00, 0x0A, 0x40,        // pan, running status: the status is written
            0x00, 0xC0, 0x05,        // program
            0x00, 0x06,              // program, running status
            0x00, 0xD0, 0x20,        // channel pressure
            0x00, 0xE0, 0x00, 0x40,  // pitch bend
            0x00, 0x01, 0x41})},     // pitch bend, running status
    {"a delta time not in its shortest form",
     bytes({0x00, 0x90, 0x3C, 0x40, 0x80, 0x05, 0x3E, 0x40, 0x05, 0x40, 0x40})},
    {"delta times of three and four bytes",
     bytes({0x00, 0x90, 0x3C, 0x40, 0x81, 0x80, 0x00, 0x3E, 0x40, 0x81, 0x80, 0x80, 0x00, 0x40, 0x40,
            0x00, 0x41, 0x40})},
    {"the largest two-byte delta and a large pause",
     bytes({0x00, 0x90, 0x3C, 0x40, 0xFF, 0x7F, 0x3E, 0x40, 0x88, 0x80, 0x80, 0x00, 0x40, 0x40})},
    {"a pitch-bend-range setting",
     bytes({0x00, 0x90, 0x3C, 0x40,                    // note-on
            0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64,  // RPN 0 0
            0x00, 0x00, 0xB0, 0x06, 0x0C,              // data entry 12
            0x00, 0x90, 0x3E, 0x40})},
    {"controller 101 with other values, and alone",
     bytes({0x00, 0xB0, 0x65, 0x01, 0x00, 0xB0, 0x65, 0x00, 0x00, 0x90, 0x3C, 0x40})},
    {"data bytes with the top bit set",
     bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xB0, 0x07, 0xC5,  // volume 0xC5: warned about
            0x00, 0xC0, 0x85,                                // program 0x85: warned about
            0x00, 0xE0, 0x90, 0x00,                          // a bend that stays its bytes
            0x00, 0x90, 0x3E, 0xA0})},                       // velocity 0xA0
    {"a data byte without running status",
     bytes({0x00, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40})},
    {"meta, system exclusive and system messages between notes",
     bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo
            0x00, 0x3E, 0x40,                                                // running status after it
            0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,                              // system exclusive
            0x00, 0x3E, 0x00, 0x00, 0xF8, 0x00, 0x90, 0x40, 0x40})},         // clock
};

}  // namespace

TEST(ForwardRun, StopsWhereItMustAndWritesWhatTheCallbacksWrite)
{
    for (const Case& c : cases) {
        // The case between notes, and at the start of the track.
        Bytes notes;
        for (int k = 0; k < 20; k++)
            notes = cat(notes, bytes({k % 3, 0x90 | (k % 2), 40 + k, 1 + 5 * k}));
        for (const Bytes& t : {cat(cat(cat(notes, c.events), notes), eot), cat(c.events, eot)}) {
            Bytes f = smf({t});
            expectsame(f, c.what);
            // Cut anywhere inside the case.
            for (size_t cut = 1; cut <= c.events.size() + eot.size(); cut++)
                expectsame(Bytes(f.begin(), f.end() - static_cast<long>(cut)), format("%s, cut %zu", c.what, cut));
        }
    }
}

// Runs cross the read window's end (1024 bytes) and the writer's buffer end
// at every offset; the flags that send channel messages to other callbacks
// turn the run off.
TEST(ForwardRun, LongTracksAndFlags)
{
    for (int shift = 0; shift < 12; shift++) {
        Bytes t;
        for (int k = 0; k < shift; k++)
            t = cat(t, bytes({0x00, 0xFF, 0x01, 0x01, 'x'}));
        for (int k = 0; k < 3000; k++) {
            putvarlen(t, static_cast<uint32_t>(k % 7 == 0 ? 200 + k : k % 5));
            int status = k % 11 == 0 ? 0xB0 | (k % 3) : 0x90 | (k % 3);
            if (k % 4 != 0)
                t.push_back(static_cast<unsigned char>(status));
            t = cat(t, bytes({status >> 4 == 0xB ? 7 : k % 128, k % 9 == 0 ? 0 : k % 128}));
        }
        Bytes f = smf({cat(t, eot)});
        expectsame(f, format("shift %d", shift));
        if (shift == 0) {
            for (uint16_t flags : {MidiRead::onlycontrol, MidiRead::rawnote, MidiRead::rawcontrol})
                expectsame(f, format("flags %d", flags), flags);
        }
    }
}

// The writer leaves no status out when running status is off: the run
// writes every status byte too.
TEST(ForwardRun, WithoutRunningStatus)
{
    int saved = userunningstatus;
    userunningstatus = 0;
    for (const Case& c : cases)
        expectsame(smf({cat(c.events, eot)}), c.what);
    expectsame(randomfile(7, false), "random file");
    userunningstatus = saved;
}

TEST(ForwardRun, RandomAndCorpusFiles)
{
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (uint64_t seed = 1; seed <= 40; seed++)
        inputs.emplace_back(format("seed %d", static_cast<int>(seed)), randomfile(seed, seed % 2 == 0));
    for (const std::string& name : corpusfiles())
        inputs.emplace_back(name, readfile(name));
    for (const auto& in : inputs) {
        expectsame(in.second, in.first);
        const Bytes& f = in.second;
        for (size_t cut : {f.size() / 3, f.size() / 2, f.size() - 5})
            expectsame(Bytes(f.begin(), f.begin() + static_cast<long>(cut)), in.first + format(" cut %zu", cut));
    }
}

// The comparison above would pass if the run were never taken: a class
// whose declaration does not match its callbacks shows that it is.
TEST(ForwardRun, IsTakenForAClassThatDeclaresIt)
{
    Bytes t;
    for (int k = 0; k < 40; k++)
        t = cat(t, bytes({0x01, 0xE0, 0x00, 0x40 + k}));  // pitch bends
    Bytes f = smf({cat(t, eot)});
    Forwarded run = forward<BrokenPromise>(f, false);
    Forwarded exact = forward<BrokenPromise>(f, true);
    EXPECT_EQ(run.ok, 1);
    EXPECT_EQ(exact.ok, 1);
    EXPECT_NE(run.out, exact.out);
    EXPECT_EQ(exact.out, forward<Shifter>(f, true).out);  // the bends unchanged
}
