// Time conversion: the library's closed forms against straightforward
// tick-by-tick references in 32-bit unsigned arithmetic, the worked
// examples, the zero tempo and zero division cases, and one very long pause
// against a formula of its own.
#include "testutil.h"

#include <gtest/gtest.h>

using testutil::Bytes;

namespace {

// A reader with its clock state set directly.
class Clock : public MidiRead {
public:
    Clock(int unitsperbeat, int32_t tempo) : MidiRead(static_cast<const unsigned char*>(nullptr), 0, 0)
    {
        set(unitsperbeat, tempo);
    }
    void set(int unitsperbeat, int32_t tempo)
    {
        unitsperbeat_ = static_cast<int16_t>(unitsperbeat);
        millidiv_ = 1000 * unitsperbeat_;
        tempo_ = tempo;
    }
    void at(uint32_t tick, uint32_t ms, uint32_t frac)
    {
        abstime_ = tick;
        millis_ = ms;
        millifrac_ = frac;
    }
    using MidiRead::abstime_;
    using MidiRead::millidiv_;
    using MidiRead::millifrac_;
    using MidiRead::millis_;
    using MidiRead::tempo_;
    using MidiRead::unitsperbeat_;
};

// ---------------------------------------------------------------------------
// References: the definitions, step by step.

void refaddticks(uint32_t tempo, uint32_t div, uint32_t delta, uint32_t& ms, uint32_t& frac)
{
    if (delta == 0 || div == 0)
        return;
    uint32_t q = tempo / div, r = tempo % div;
    for (uint32_t i = 0; i < delta; i++) {
        ms += q;
        frac += r;
        while (frac >= div) {
            ms += 1;
            frac -= div;
        }
    }
}

// Sets *ok to false when the 32-bit rest would overflow, where the stepwise
// form itself stops being exact; tables keep clear of that.
uint32_t refmillis2ticks(uint32_t tempo, uint32_t div, uint32_t abstime, uint32_t curms, uint32_t curfrac,
                         uint32_t ms, uint32_t frac, bool* ok)
{
    uint32_t t = tempo, d = div;
    bool forward = curms < ms || (curms == ms && curfrac <= frac);
    uint32_t dms, dfrac;
    if (forward) {
        dms = ms - curms;
        if (curfrac > frac) {
            dfrac = frac + d - curfrac;
            dms -= 1;
        } else {
            dfrac = frac - curfrac;
        }
    } else {
        dms = curms - ms;
        if (curfrac < frac) {
            dfrac = curfrac + d - frac;
            dms -= 1;
        } else {
            dfrac = curfrac - frac;
        }
    }
    uint32_t count = 0;
    while (dms > 0 || dfrac >= t) {
        if (dms > 0) {
            dms -= 1;
            if (dfrac > UINT32_MAX - d)
                *ok = false;
            dfrac += d;
        }
        if (dfrac >= t) {
            count += 1;
            dfrac -= t;
        }
    }
    return forward ? abstime + count : abstime - count;
}

const int divisions[] = {1, 24, 96, 120, 384, 480, 960, 1000, 32767};
const int32_t tempos[] = {0, 1, 7, 1000, 120000, 333333, 500000, 1000000, 999999, 0xFFFFFF};

// ---------------------------------------------------------------------------
// addticks

TEST(AddTicks, MatchesStepwise)
{
    const uint32_t deltas[] = {0, 1, 2, 3, 7, 100, 479, 480, 481, 1000, 4999};
    for (int upb : divisions) {
        for (int32_t tempo : tempos) {
            uint32_t div = 1000u * static_cast<uint32_t>(upb);
            // From the start, from inside a millisecond, and close to the
            // 32-bit wrap of the millisecond count.
            const uint32_t starts[][2] = {{0, 0}, {12345, div - 1}, {0xFFFFFF00u, div / 2}};
            for (const auto& s : starts) {
                for (uint32_t delta : deltas) {
                    Clock c(upb, tempo);
                    c.at(0, s[0], s[1]);
                    uint32_t ms = 1, frac = 2;
                    c.addticks(delta, ms, frac);
                    uint32_t rms = s[0], rfrac = s[1];
                    refaddticks(static_cast<uint32_t>(tempo), div, delta, rms, rfrac);
                    ASSERT_EQ(ms, rms) << "upb " << upb << " tempo " << tempo << " start " << s[0] << "+"
                                       << s[1] << " delta " << delta;
                    ASSERT_EQ(frac, rfrac) << "upb " << upb << " tempo " << tempo << " start " << s[0] << "+"
                                           << s[1] << " delta " << delta;
                    // Only the variables passed in change.
                    EXPECT_EQ(c.millis_, s[0]);
                    EXPECT_EQ(c.millifrac_, s[1]);
                }
            }
        }
    }
}

TEST(AddTicks, Examples)
{
    struct Row {
        int upb;
        int32_t tempo;
        uint32_t ms0, frac0, delta, ms, frac;
    } rows[] = {
        {480, 500000, 0, 0, 1, 1, 20000},        // one tick: 1 ms and 20000/480000
        {480, 500000, 0, 0, 480, 500, 0},        // one beat: exactly 500 ms
        {480, 500000, 7, 470000, 1, 9, 10000},   // the rest carries into the milliseconds
        {1000, 1000000, 0, 0, 7, 7, 0},          // 1 ms per tick, no rest
        {96, 500000, 3, 5, 0, 3, 5},             // delta 0 leaves the clock
        {0, 500000, 3, 5, 100, 3, 5},            // no division: unchanged
    };
    for (const Row& r : rows) {
        Clock c(r.upb, r.tempo);
        c.at(0, r.ms0, r.frac0);
        c.addticks(r.delta, c.millis_, c.millifrac_);  // as the driver calls it
        EXPECT_EQ(c.millis_, r.ms) << "upb " << r.upb << " delta " << r.delta;
        EXPECT_EQ(c.millifrac_, r.frac) << "upb " << r.upb << " delta " << r.delta;
    }
}

// The longest pause a delta time can hold, against the exact quotient of
// the whole span: (ms x D + frac + delta x T) / D, the milliseconds kept
// modulo 2^32.
TEST(AddTicks, LongestPause)
{
    const uint32_t delta = 0x0FFFFFFF;
    struct Row {
        int upb;
        int32_t tempo;
        uint32_t ms0, frac0;
    } rows[] = {
        {480, 500000, 0, 0},
        {96, 600000, 1000, 95999},
        {1, 0xFFFFFF, 0, 999},          // about 4.5e12 ms: the count wraps
        {32767, 1, 0xFFFFFFFFu, 0},
        {960, 333333, 77, 123456},
    };
    for (const Row& r : rows) {
        Clock c(r.upb, r.tempo);
        c.at(0, r.ms0, r.frac0);
        uint32_t ms = 0, frac = 0;
        c.addticks(delta, ms, frac);
        uint64_t d = 1000u * static_cast<uint64_t>(r.upb);
        uint64_t parts = r.frac0 + static_cast<uint64_t>(delta) * static_cast<uint64_t>(r.tempo);
        EXPECT_EQ(ms, static_cast<uint32_t>(r.ms0 + parts / d)) << "upb " << r.upb << " tempo " << r.tempo;
        EXPECT_EQ(frac, static_cast<uint32_t>(parts % d)) << "upb " << r.upb << " tempo " << r.tempo;
    }
}

// ---------------------------------------------------------------------------
// millis2ticks

TEST(MillisToTicks, MatchesStepwise)
{
    const int64_t offsets[] = {-700, -3, -2, -1, 0, 1, 2, 499, 500, 501, 1500};
    const int32_t forms[] = {250000, 333333, 500000, 1000000, 999999, 0xFFFFFF, 60000};
    for (int upb : {24, 96, 120, 480, 960, 1000}) {
        uint32_t div = 1000u * static_cast<uint32_t>(upb);
        for (int32_t tempo : forms) {
            for (uint32_t curfrac : {0u, 1u, div / 3, div - 1}) {
                for (int64_t off : offsets) {
                    for (uint32_t frac : {0u, 1u, div / 2, div - 1}) {
                        Clock c(upb, tempo);
                        c.at(5000, 1000, curfrac);
                        uint32_t ms = static_cast<uint32_t>(1000 + off);
                        bool ok = true;
                        uint32_t expect = refmillis2ticks(static_cast<uint32_t>(tempo), div, 5000, 1000, curfrac,
                                                          ms, frac, &ok);
                        ASSERT_TRUE(ok);
                        ASSERT_EQ(static_cast<uint32_t>(c.millis2ticks(ms, frac)), expect)
                            << "upb " << upb << " tempo " << tempo << " from 1000+" << curfrac << " to " << ms
                            << "+" << frac;
                    }
                }
            }
        }
    }
}

TEST(MillisToTicks, Examples)
{
    struct Row {
        const char* name;
        uint32_t tick0, ms0, frac0, ms, frac;
        int32_t expect;
    } rows[] = {
        {"half a second from the start", 0, 0, 0, 500, 0, 480},
        {"one millisecond is no whole tick", 0, 0, 0, 1, 0, 0},
        {"own time", 480, 500, 0, 500, 0, 480},
        {"exactly one tick", 0, 0, 0, 1, 20000, 1},
        {"just short of one tick", 0, 0, 0, 1, 19999, 0},
        // Backward, from tick 480 at 500 ms: whole ticks only, so the result
        // stays on the side nearer the current event.
        {"back 1 ms", 480, 500, 0, 499, 0, 480},
        {"back exactly one tick", 480, 500, 0, 498, 460000, 479},
        {"back just short of one tick", 480, 500, 0, 498, 460001, 480},
        {"back half a second", 480, 500, 0, 0, 0, 0},
        {"back 2.08 ticks", 480, 500, 0, 497, 400000, 478},
    };
    for (const Row& r : rows) {
        Clock c(480, 500000);
        c.at(r.tick0, r.ms0, r.frac0);
        EXPECT_EQ(c.millis2ticks(r.ms, r.frac), r.expect) << r.name;
    }
}

// A zero tempo would never finish stepping: the current tick comes back.
TEST(MillisToTicks, ZeroTempo)
{
    Clock c(480, 0);
    c.at(300, 100, 5);
    for (uint32_t ms : {0u, 99u, 100u, 101u, 100000u})
        EXPECT_EQ(c.millis2ticks(ms, 0), 300) << ms;
}

// ---------------------------------------------------------------------------
// ticks2micros and micros2ticks

// Properties that hold whatever the steps inside: the arguments may come
// in either order; the tempo is divided by the division first, so the
// result is the exact product over the division when the division divides
// the larger argument, and otherwise falls short of the exact value by
// less than one smaller argument.
TEST(TicksToMicros, Properties)
{
    const uint32_t values[] = {0, 1, 95, 96, 479, 480, 960, 1000, 65535, 500000, 1000000, 0xFFFFFF, 0x0FFFFFFF};
    for (int upb : divisions) {
        Clock c(upb, 500000);
        for (uint32_t a : values)
            for (uint32_t b : values) {
                SCOPED_TRACE(testutil::format("upb %d, %u x %u", upb, a, b));
                uint32_t got = c.ticks2micros(a, b);
                ASSERT_EQ(got, c.ticks2micros(b, a));
                uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
                uint64_t exact = lo * hi / static_cast<uint64_t>(upb);
                if (exact >= (uint64_t{1} << 32))
                    continue;  // the 32-bit result wraps
                if (hi % static_cast<uint64_t>(upb) == 0) {
                    ASSERT_EQ(got, exact);
                }
                ASSERT_LE(got, exact);
                ASSERT_LT(exact - got, lo > 0 ? lo : 1);
            }
    }
}

TEST(TicksToMicros, Examples)
{
    Clock c(480, 500000);
    EXPECT_EQ(c.ticks2micros(960, 500000), 999360u);  // 500000 / 480 rounded down first
    EXPECT_EQ(c.ticks2micros(500000, 960), 999360u);  // either argument is the tick count
    EXPECT_EQ(c.ticks2micros(480, 480000), 480000u);
    EXPECT_EQ(c.ticks2micros(0, 500000), 0u);
}

// Below 65536 microseconds the result is the exact quotient
// micros * division / tempo rounded down; above, the micros are divided by
// the tempo first (after common factors of two are taken out, which keeps
// the ratio), so the result is at most the exact one and short of it by
// less than one division.
TEST(MicrosToTicks, Properties)
{
    const uint32_t micros[] = {0, 1, 999, 60000, 65535, 65536, 70000, 1000000, 123456789, 0xFFFFFFFF};
    const uint32_t tempos2[] = {1, 2, 3, 1024, 400000, 500000, 500001, 1u << 20, 0xFFFFFF, 0x80000000u};
    for (int upb : divisions) {
        Clock c(upb, 500000);
        for (uint32_t m : micros)
            for (uint32_t t : tempos2) {
                SCOPED_TRACE(testutil::format("upb %d, micros %u, tempo %u", upb, m, t));
                uint32_t got = c.micros2ticks(m, t);
                uint64_t exact = static_cast<uint64_t>(m) * static_cast<uint64_t>(upb) / t;
                if (exact >= (uint64_t{1} << 32))
                    continue;  // the 32-bit result wraps
                if (m < 65536) {
                    ASSERT_EQ(got, exact);
                }
                ASSERT_LE(got, exact);
                ASSERT_LT(exact - got, static_cast<uint64_t>(upb));
            }
    }
}

// Round trips at a tempo the division divides: ticks to microseconds and
// back give the ticks again.
TEST(TimeConversion, RoundTrip)
{
    for (int upb : {24, 96, 480, 960}) {
        Clock c(upb, 500000);
        uint32_t tempo = 500000u / static_cast<uint32_t>(upb) * static_cast<uint32_t>(upb);
        for (uint32_t ticks : {0u, 1u, 7u, 100u, 480u, 4000u}) {
            SCOPED_TRACE(testutil::format("upb %d, %u ticks", upb, ticks));
            uint32_t micros = c.ticks2micros(ticks, tempo);
            EXPECT_EQ(micros, static_cast<uint64_t>(ticks) * tempo / static_cast<uint32_t>(upb));
            if (micros < 65536) {
                EXPECT_EQ(c.micros2ticks(micros, tempo), ticks);
            }
        }
    }
}

TEST(MicrosToTicks, Examples)
{
    Clock c(480, 500000);
    EXPECT_EQ(c.micros2ticks(60000, 500000), 57u);    // exact quotient below 65536
    EXPECT_EQ(c.micros2ticks(70000, 500000), 60u);    // divided first: a multiple of 15
    EXPECT_EQ(c.micros2ticks(1000000, 500000), 960u);
    EXPECT_EQ(c.micros2ticks(65535, 500000), 62u);
    EXPECT_EQ(c.micros2ticks(65536, 500000), 60u);
}

// A header with division 0: both conversions give 0 instead of dividing.
TEST(TimeConversion, ZeroDivision)
{
    Clock c(0, 500000);
    EXPECT_EQ(c.ticks2micros(960, 500000), 0u);
    EXPECT_EQ(c.ticks2micros(0, 0), 0u);
    EXPECT_EQ(c.micros2ticks(1000000, 500000), 0u);
    EXPECT_EQ(c.micros2ticks(1, 1), 0u);
}

TEST(TimeConversionDeathTest, ZeroTempoIsAWrongCall)
{
    Clock c(480, 500000);
    EXPECT_DEATH(c.micros2ticks(1000, 0), "Assertion failed: msperbeat > 0, file SMFKIT, line [0-9]+");
}

// The driver keeps the clock: a tempo event changes the rate for the delta
// times after it, not for the one that leads to it.
TEST(TimeConversion, TempoChangeTakesEffectAfterTheEvent)
{
    class Times : public testutil::RecordingReader {
    public:
        using testutil::RecordingReader::RecordingReader;
        void noteon(int, int n, int) override { add(testutil::format("note %d %u+%u", n, millis_, millifrac_)); }
    };
    Bytes f = testutil::smf({testutil::bytes({
                                0x60, 0x90, 0x3C, 0x40,                    // tick 96: 500 ms
                                0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tick 192: tempo 1000000
                                0x60, 0x90, 0x3E, 0x40,                    // tick 288: 1000 + 1000 ms
                                0x00, 0xFF, 0x2F, 0x00,
                            })},
                            96);
    Times r(f);
    r.timed = false;
    ASSERT_EQ(r.run(), 1);
    std::string notes;
    for (const std::string& l : r.lines)
        if (l.rfind("note ", 0) == 0)
            notes += l + "\n";
    EXPECT_EQ(notes, "note 60 500+0\nnote 62 2000+0\n");
}

}  // namespace
