// smfdump's exact times in SMPTE time, at ticks whose times pass 2^64
// thousandths of a numerator (which a listing of a 2 GiB file can reach),
// and the 128-bit decimal writer they are written with.
#include "smfdump/frametime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using smfdump::uint128;

std::string decimal(uint128 v)
{
    char buf[64];
    return std::string(buf, smfdump::putu128(buf, v));
}

uint128 pow10(int n)
{
    uint128 v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

TEST(FrameTime, DecimalsOf128Bits)
{
    const uint128 max64 = ~0ull;
    struct Row {
        uint128 value;
        const char* text;
    } rows[] = {
        {0, "0"},
        {max64, "18446744073709551615"},
        {max64 + 1, "18446744073709551616"},
        {pow10(19) - 1, "9999999999999999999"},
        {pow10(19), "10000000000000000000"},
        {pow10(20) + 7, "100000000000000000007"},  // the low part's zeros kept
        {pow10(38), "100000000000000000000000000000000000000"},
        {~static_cast<uint128>(0), "340282366920938463463374607431768211455"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(decimal(row.value), row.text);
}

TEST(FrameTime, ExactAtEveryRate)
{
    struct Row {
        int division;
        uint64_t tick;
        const char* num;
        uint32_t den;
    } rows[] = {
        {-(25 << 8) | 40, 97, "97", 1},         // 25 frames of 40 ticks: 1 ms a tick
        {-(24 << 8) | 80, 1, "25", 48},         // 1000 / 1920
        {-(29 << 8) | 80, 1, "1001", 2400},     // drop frame: 1001 / (30 * 80)
        {-(29 << 8) | 80, 2400, "1001", 1},
        {-(30 << 8) | 4, 3, "25", 1},           // 3000 / 120
        {-(128 << 8) | 255, 1, "25", 816},      // the largest stored rate and ticks: 1000 / 32640
        // Past 2^64 in the numerator: 1001 * (2^64 - 1) / 2400, in lowest
        // terms (2^64 - 1 is divisible by 3 and 5, not by 2).
        {-(29 << 8) | 80, ~0ull, "1231012721185550744441", 160},
    };
    for (const Row& row : rows) {
        smfdump::FrameTime f;
        f.set(row.division);
        ASSERT_TRUE(f.valid()) << row.division;
        uint128 num;
        uint32_t den;
        f.at(row.tick, num, den);
        EXPECT_EQ(decimal(num), row.num) << row.division << " " << row.tick;
        EXPECT_EQ(den, row.den) << row.division << " " << row.tick;
    }
}

TEST(FrameTime, NoneWithoutFrames)
{
    for (int division : {96, 0, 0x7FFF, -(25 << 8)}) {
        smfdump::FrameTime f;
        f.set(division);
        EXPECT_FALSE(f.valid()) << division;
    }
}

}  // namespace
