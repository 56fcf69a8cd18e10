// Name lookups: instrument and drum kit names, note names, the version.
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct InstrumentCase {
    int program;
    int channel;
    const char* name;
};

}  // namespace

TEST(Names, InstrumentName)
{
    const InstrumentCase cases[] = {
        {0, 0, "Piano"},
        {127, 15, "GunShot"},
        {24, 8, "ClassicGtr"},  // the channels next to the drum channel
        {24, 10, "ClassicGtr"},
        // Drum kits on channel 9.
        {0, 9, "Dr1"},
        {16, 9, "Dr2"},
        {25, 9, "Dr3"},
        {32, 9, "Dr4"},
        {40, 9, "Dr5"},
        {64, 9, "Dr6"},
        {24, 9, "Dr7"},
        {48, 9, "Dr8"},
        // Programs without a kit on channel 9 come back as numbers.
        {1, 9, "1"},
        {127, 9, "127"},
        {128, 9, "128"},
        {-1, 9, "-1"},
        // Outside 0..127 on any other channel as well.
        {128, 0, "128"},
        {-1, 0, "-1"},
        {-32768, 3, "-32768"},
        {32767, 3, "32767"},
    };
    for (const InstrumentCase& k : cases) {
        SCOPED_TRACE(testutil::format("program %d, channel %d", k.program, k.channel));
        EXPECT_STREQ(smfkit::instrumentname(k.program, k.channel).c_str(), k.name);
    }
}

// The first and the last name of every row of eight programs.
TEST(Names, InstrumentTableRows)
{
    const char* const rows[16][2] = {
        {"Piano", "Clav"},          {"Celesta", "Santur"},      {"FullOrgan", "Tango"},
        {"ClassicGtr", "RockMonics"}, {"JazzBass", "SynthBass2"}, {"Violin", "Timpani"},
        {"Marcato", "OrchHit"},     {"Trumpet", "SynBrass2"},   {"SopranoSax", "Clarinet"},
        {"Piccolo", "Ocarina"},     {"SquareWave", "Bass&Lead"}, {"Fantasia", "Sweep"},
        {"IceRain", "StarTheme"},   {"Sitar", "Shanai"},        {"MetalBell", "RevCymbal"},
        {"FretNoise", "GunShot"},
    };
    for (int row = 0; row < 16; row++) {
        SCOPED_TRACE(testutil::format("programs %d to %d", row * 8, row * 8 + 7));
        EXPECT_STREQ(smfkit::instrumentname(row * 8, 0).c_str(), rows[row][0]);
        EXPECT_STREQ(smfkit::instrumentname(row * 8 + 7, 0).c_str(), rows[row][1]);
    }
    // A few from inside the rows, where a shifted entry would show.
    EXPECT_STREQ(smfkit::instrumentname(18, 0).c_str(), "BX-3Organ");
    EXPECT_STREQ(smfkit::instrumentname(59, 0).c_str(), "MutedTrumpet");
    EXPECT_STREQ(smfkit::instrumentname(69, 0).c_str(), "EnglishHorn");
    EXPECT_STREQ(smfkit::instrumentname(126, 0).c_str(), "Stadium!!");
    // Every name is a short word of its own.
    for (int p = 0; p < 128; p++) {
        SCOPED_TRACE(p);
        std::string name = smfkit::instrumentname(p, 0).c_str();
        EXPECT_GT(name.size(), 0u);
        EXPECT_LE(name.size(), 12u);
        EXPECT_EQ(name.find(' '), std::string::npos);
        if (p > 0) {
            EXPECT_NE(name, smfkit::instrumentname(p - 1, 0).c_str());
        }
    }
}

TEST(Names, NoteName)
{
    struct Case {
        int note;
        const char* name;
    } cases[] = {
        {60, "c4"},  {61, "c#4"}, {69, "a4"},  {11, "b-1"}, {0, "c-1"},  {12, "c0"},
        {127, "g9"}, {255, "d#20"},
        // Taken as an unsigned byte.
        {256, "c-1"}, {-1, "d#20"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.note);
        EXPECT_STREQ(smfkit::notename(k.note), k.name);
    }
}

// Names looked up one after another stay apart: no lookup reuses the text
// of an earlier one.
TEST(Names, EarlierNamesStay)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s %s", smfkit::notename(60), smfkit::notename(67));
    EXPECT_STREQ(line, "c4 g4");
    std::snprintf(line, sizeof line, "%s %s %s %s", smfkit::instrumentname(1, 9).c_str(),
                  smfkit::instrumentname(-300, 0).c_str(), smfkit::instrumentname(0, 9).c_str(),
                  smfkit::instrumentname(40, 0).c_str());
    EXPECT_STREQ(line, "1 -300 Dr1 Violin");
    smfkit::Name first = smfkit::instrumentname(128, 0);
    smfkit::Name second = smfkit::instrumentname(5, 9);
    EXPECT_STREQ(first.c_str(), "128");
    EXPECT_STREQ(second.c_str(), "5");
}

TEST(Names, Version)
{
    ASSERT_NE(smfkit::version(), nullptr);
    EXPECT_NE(std::strstr(smfkit::version(), "v1.7"), nullptr) << smfkit::version();
    EXPECT_EQ(smfkit::version(), smfkit::versionbanner);
}
