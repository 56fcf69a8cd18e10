// The library's names stay in namespace smfkit: a program may define its
// own version(), notename(), instrumentname() and the other names the
// library uses inside its namespace, and still use the reader and writer
// classes and userunningstatus under their own names. That this file
// compiles is most of the test.
#include "smfkit/smfkit.h"

#include <gtest/gtest.h>

#include <cstring>

const char* version() { return "the program's own version"; }
const char* notename(int) { return "the program's own note"; }
int instrumentname(int program, int) { return program + 1; }
int assertfail = 3;
int protocol = 4;
int hot = 5;
const char* const versionbanner = "the program's own banner";
unsigned char midi_gmreset[1] = {0};

namespace {

class Counter : public MidiRead {
public:
    using MidiRead::MidiRead;
    int notes = 0;
    void noteon(int, int, int) override { notes++; }
};

}  // namespace

TEST(GlobalNames, ProgramsOwnNamesAndTheLibrarys)
{
    EXPECT_STREQ(version(), "the program's own version");
    EXPECT_STREQ(notename(60), "the program's own note");
    EXPECT_EQ(instrumentname(1, 0), 2);
    EXPECT_EQ(assertfail + protocol + hot + midi_gmreset[0], 12);
    EXPECT_STRNE(smfkit::version(), version());
    EXPECT_STREQ(smfkit::notename(60), "c4");
    EXPECT_STREQ(smfkit::versionbanner, smfkit::version());

    // The classes at global scope are the library's.
    static_assert(std::is_same<MidiRead, smfkit::MidiRead>::value, "MidiRead");
    static_assert(std::is_same<MidiMergeRead, smfkit::MidiMergeRead>::value, "MidiMergeRead");
    static_assert(std::is_same<MidiWrite, smfkit::MidiWrite>::value, "MidiWrite");
    static_assert(std::is_base_of<MidiForward, MidiCopy>::value, "MidiCopy");
    static_assert(std::is_base_of<InFile, MidiRead>::value, "InFile");
    EXPECT_EQ(&userunningstatus, &smfkit::userunningstatus);

    // One note-on, as a whole file.
    const unsigned char file[] = {
        0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,  // MThd, format 0, 1 track, 96
        0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, 8,                     // MTrk, 8 bytes
        0x00, 0x90, 0x3C, 0x40,                                 // note-on 60
        0x00, 0xFF, 0x2F, 0x00,                                 // end of track
    };
    Counter reader(file, static_cast<int32_t>(sizeof file));
    EXPECT_EQ(reader.run(), 1);
    EXPECT_EQ(reader.notes, 1);
}
