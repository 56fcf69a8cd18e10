// The command line of the real executable: option recognition in its fixed
// order, the option messages and refusals, channel lists, increments,
// --help and --version, file names and the default-channel warnings.
#include "../fuzz/commandline.h"
#include "testutil.h"

#include <gtest/gtest.h>

using testutil::Bytes;
using testutil::TempDir;
using testutil::bytes;

namespace {

const std::string usage =
    "Pitchnudge increments notes,velocity,volume by a given value\n"
    "usage: Pitchnudge [-q][-channel #][-velocity #][-volume #][-note #] file.mid transpos.mid\n"
    "-q\tbe quiet\n"
    "-velocity #\tadd # to all note velocities (-127..+127)\n"
    "-volume #\tadd # to all volume events (-127..+127)\n"
    "-note#\tadd # to all note values (-127..+127)\n"
    "-channel #\tchanges are done only on these channels (1-16)\n"
    "At least one of the options -velocity, -volume, -note must be used.\n"
    "Default are all channels (except drum channel 10 when incrementing notes)\n";
const std::string oneof = "one of the options -velocity or -volume or -note must be specified!\n";
const std::string warn = "Warning: option -channel not used. Transposing channels: ";
const std::string all = "1-16.\n";
const std::string nodrums = "1-9 and 11-16.\n";
const std::string same = "cannot convert midi to same file\n";
const std::string needchannel = "option -channel needs channel numbers as parameter (1-16)\n";
const std::string needvelocity = "option -velocity needs increment value (-127,+127)\n";
const std::string needvolume = "option -volume needs increment value (-127,+127)\n";
const std::string neednote = "option -note needs increment value (-127,+127)\n";

const std::string drums = "Warning: notes on channel 10 (drums) are not transposed.\n";

std::string invalid(const std::string& arg) { return "invalid option " + arg + "\n"; }
std::string toomany(const std::string& arg) { return "too many file names: " + arg + "\n"; }
std::string badchannel(const std::string& arg) { return "invalid channel number " + arg + " (should be 1-16)\n"; }
const std::string putdashes = "(to name a file that begins with a digit, put -- before it)\n";

// in.mid: one track with notes and volume on channels 1, 2 and 10, so the
// converted file shows which channels and increments were applied.
Bytes input()
{
    return testutil::smf({bytes({
        0x00, 0x90, 0x3C, 0x64,  // 22: channel 1 note on 60, 100
        0x00, 0x91, 0x3C, 0x64,  // 26: channel 2 note on 60, 100
        0x00, 0x99, 0x24, 0x64,  // 30: channel 10 note on 36, 100
        0x00, 0xB0, 0x07, 0x50,  // 34: channel 1 volume 80
        0x00, 0xB1, 0x07, 0x50,  // 38: channel 2 volume 80
        0x60, 0x80, 0x3C, 0x40,  // 42: channel 1 note off 60, 64
        0x00, 0x81, 0x3C, 0x40,  // 46: channel 2 note off 60, 64
        0x00, 0x89, 0x24, 0x40,  // 50: channel 10 note off 36, 64
        0x00, 0xFF, 0x2F, 0x00,  // 54: end of track; 58 bytes in all
    })});
}

// The notes and volumes of out.mid, in order; "" when there is no out.mid.
std::string notes(const std::string& path)
{
    if (!testutil::exists(path))
        return "";
    testutil::RecordingReader r(path.c_str());
    r.timed = false;
    r.run();
    std::string s;
    for (const std::string& l : r.lines) {
        if (l.rfind("note", 0) == 0 || l.rfind("volume", 0) == 0 || l.rfind("error", 0) == 0)
            s += (s.empty() ? "" : "; ") + l;
    }
    return s;
}

// Notes of out.mid for a note and velocity increment on some channels
// (indexes 0, 1 and 9 of the input), and the volume increment.
std::string shifted(int note, int vel, int vol, bool ch1, bool ch2, bool ch10)
{
    auto clamp = [](int v, int lo) { return v < lo ? lo : v > 127 ? 127 : v; };
    auto n = [&](bool on) { return on ? clamp(60 + note, 0) : 60; };
    auto von = [&](bool on) { return on ? clamp(100 + vel, 1) : 100; };
    auto voff = [&](bool on) { return on ? clamp(64 + vel, 0) : 64; };
    auto vl = [&](bool on) { return on ? clamp(80 + vol, 0) : 80; };
    return testutil::format("noteon 0 %d %d; noteon 1 %d %d; noteon 9 36 %d; volume 0 %d; volume 1 %d; "
                            "noteoff 0 %d %d; noteoff 1 %d %d; noteoff 9 36 %d",
                            n(ch1), von(ch1), n(ch2), von(ch2), von(ch10), vl(ch1), vl(ch2), n(ch1), voff(ch1),
                            n(ch2), voff(ch2), voff(ch10));
}

struct Row {
    const char* name;
    std::string args;   // run in a directory holding in.mid
    std::string out;    // standard output
    std::string err;    // standard error
    int status;
    std::string result; // notes of out.mid, "" for no out.mid
    std::string setup = "";  // shell commands run first in that directory
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name << ": " << r.args; }

class CommandLine : public testing::TestWithParam<Row> {};

TEST_P(CommandLine, Run)
{
    const Row& row = GetParam();
    testutil::TempDir d;
    std::string dir = d.path("");
    Bytes in = input();
    testutil::writefile(d.path("in.mid"), in);
    if (!row.setup.empty()) {
        ASSERT_EQ(testutil::run("cd '" + dir + "' && " + row.setup).status, 0);
    }

    testutil::Result r = testutil::run("cd '" + dir + "' && '" + PITCHNUDGE_EXE + "' " + row.args);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(notes(d.path("out.mid")), row.result);
    EXPECT_EQ(testutil::readfile(d.path("in.mid")), in);  // never touched
}

const Row rows[] = {
    // Option recognition, in order.
    // -q leaves out both halves of the default-channel notice.
    {"quiet", "-q -note 12 in.mid out.mid", "", "", 0, shifted(12, 0, 0, true, true, false)},
    // Progress is for a terminal: none when standard error is a file.
    {"no_progress_off_a_terminal", "-note 12 in.mid out.mid", nodrums, warn, 0,
     shifted(12, 0, 0, true, true, false)},
    {"c3_is_channel", "-c3 2 -q -note 1 in.mid out.mid", "", "", 0, shifted(1, 0, 0, false, true, false)},
    {"ve_is_velocity", "-ve 5 in.mid out.mid", all, warn, 0, shifted(0, 5, 0, true, true, true)},
    {"vo_is_volume", "-vo 5 in.mid out.mid", all, warn, 0, shifted(0, 0, 5, true, true, true)},
    {"nx_is_note", "-nx 3 in.mid out.mid", nodrums, warn, 0, shifted(3, 0, 0, true, true, false)},
    {"quiet_spelled_out", "-quiet -note 1 in.mid out.mid", "", invalid("-quiet") + usage, 1, ""},
    {"v_alone", "-v 1 in.mid out.mid", "", invalid("-v") + usage, 1, ""},
    {"qx", "-qx -note 1 in.mid out.mid", "", invalid("-qx") + usage, 1, ""},
    {"invalid_after_valid", "-note 1 -x in.mid out.mid", "", invalid("-x") + usage, 1, ""},
    {"double_dash", "-note 1 -- in.mid out.mid", nodrums, warn, 0, shifted(1, 0, 0, true, true, false)},
    {"help_misspelt", "--helpme", "", invalid("--helpme") + usage, 1, ""},
    {"no_arguments", "", "", usage, 1, ""},
    // A lone "-" is a file name (standard input or output), so it ends
    // the options.
    {"lone_dash_is_a_file_name", "-note 1 - in.mid out.mid", "", toomany("out.mid") + usage, 1, ""},
    {"lone_dash_first", "- in.mid out.mid", "", oneof + usage, 1, ""},

    // --help and --version: standard output, status 0, nothing converted.
    {"help", "--help", usage, "", 0, ""},
    {"version", "--version", std::string(smfkit::version()) + "\n", "", 0, ""},
    {"help_after_options", "-q -note 1 --help in.mid out.mid", usage, "", 0, ""},
    {"version_ends_the_options", "--version -x", std::string(smfkit::version()) + "\n", "", 0, ""},

    // Missing or unusable option values: the message, then status 1 once
    // the options are read; nothing is opened.
    {"channel_needs_numbers", "-channel -q -note 1 in.mid out.mid", "", needchannel, 1, ""},
    {"channel_at_end", "-note 1 -channel", "", needchannel, 1, ""},
    {"channel_comma_first", "-note 1 -channel ,1 in.mid out.mid", "", needchannel, 1, ""},
    {"velocity_needs_value", "-q -note 1 -velocity in.mid out.mid", "", needvelocity, 1, ""},
    {"volume_needs_value", "-q -note 1 -volume in.mid out.mid", "", needvolume, 1, ""},
    {"note_needs_value", "-note file.mid out.mid", "", neednote, 1, ""},
    {"velocity_at_end", "-note 1 -velocity", "", needvelocity, 1, ""},
    // "-q" and "-" are not values; they are read as what they are.
    {"velocity_q", "-velocity -q -note 1 in.mid out.mid", "", needvelocity, 1, ""},
    {"note_dash", "-q -velocity 3 -note - in.mid out.mid", "", neednote, 1, ""},
    {"note_plus_alone", "-q -velocity 3 -note + in.mid out.mid", "", neednote, 1, ""},
    // Every bad value is named before the run ends.
    {"every_bad_value_named", "-note 200 -c 0 -volume 5x in.mid out.mid", "",
     neednote + badchannel("0") + needvolume, 1, ""},
    // A bad value outranks a missing increment and missing file names.
    {"bad_value_before_other_checks", "-note 5x", "", neednote, 1, ""},

    // Increments: whole decimal numbers, -127..+127.
    {"velocity_minus_5", "-velocity -5 in.mid out.mid", all, warn, 0, shifted(0, -5, 0, true, true, true)},
    {"velocity_plus_5", "-velocity +5 in.mid out.mid", all, warn, 0, shifted(0, 5, 0, true, true, true)},
    {"note_127", "-q -note 127 -c 1 in.mid out.mid", "", "", 0, shifted(127, 0, 0, true, false, false)},
    {"note_minus_127", "-q -note -127 -c 1 in.mid out.mid", "", "", 0, shifted(-127, 0, 0, true, false, false)},
    {"leading_zeros", "-q -note 007 -c 1 in.mid out.mid", "", "", 0, shifted(7, 0, 0, true, false, false)},
    {"note_128", "-q -note 128 in.mid out.mid", "", neednote, 1, ""},
    {"note_minus_128", "-q -note -128 in.mid out.mid", "", neednote, 1, ""},
    {"digits_then_other", "-q -note 2x in.mid out.mid", "", neednote, 1, ""},
    {"decimal_point", "-q -note 1.5 in.mid out.mid", "", neednote, 1, ""},
    {"65535", "-q -velocity 65535 in.mid out.mid", "", needvelocity, 1, ""},
    {"65536", "-q -note 65536 -velocity 1 in.mid out.mid", "", neednote, 1, ""},
    {"velocity_0_alone", "-velocity 0 in.mid out.mid", "", oneof + usage, 1, ""},
    {"minus_0_alone", "-note -0 in.mid out.mid", "", oneof + usage, 1, ""},
    {"later_value_wins", "-note 5 -note 1 in.mid out.mid", nodrums, warn, 0,
     shifted(1, 0, 0, true, true, false)},

    // Channel lists: numbers and ranges separated by commas; arguments add
    // up; anything else beginning with a digit is refused whole.
    {"channel_1_comma_2", "-q -note 1 -channel 1,2 in.mid out.mid", "", "", 0, shifted(1, 0, 0, true, true, false)},
    {"channel_range", "-q -velocity 1 -channel 1-2 in.mid out.mid", "", "", 0,
     shifted(0, 1, 0, true, true, false)},
    {"channel_range_and_number", "-q -velocity 1 -channel 2-4,10 in.mid out.mid", "", "", 0,
     shifted(0, 1, 0, false, true, true)},
    {"channel_range_of_one", "-q -velocity 1 -channel 10-10 in.mid out.mid", "", "", 0,
     shifted(0, 1, 0, false, false, true)},
    {"channel_arguments_add_up", "-q -velocity 1 -c 1 10 in.mid out.mid", "", "", 0,
     shifted(0, 1, 0, true, false, true)},
    {"channel_options_add_up", "-q -velocity 1 -channel 1 -channel 2 in.mid out.mid", "", "", 0,
     shifted(0, 1, 0, true, true, false)},
    {"channel_0", "-q -note 1 -channel 0 in.mid out.mid", "", badchannel("0"), 1, ""},
    {"channel_17", "-q -note 1 -channel 17 in.mid out.mid", "", badchannel("17"), 1, ""},
    {"channel_65537", "-q -note 1 -channel 65537 in.mid out.mid", "", badchannel("65537"), 1, ""},
    {"channel_trailing_comma", "-q -note 1 -channel 1, in.mid out.mid", "", badchannel("1,"), 1, ""},
    {"channel_double_comma", "-q -note 1 -channel 1,,2 in.mid out.mid", "", badchannel("1,,2"), 1, ""},
    {"channel_range_backwards", "-q -note 1 -channel 4-1 in.mid out.mid", "", badchannel("4-1"), 1, ""},
    {"channel_range_to_17", "-q -note 1 -channel 1-17 in.mid out.mid", "", badchannel("1-17"), 1, ""},
    {"channel_range_open", "-q -note 1 -channel 3- in.mid out.mid", "", badchannel("3-"), 1, ""},
    {"channel_range_twice", "-q -note 1 -channel 1-2-3 in.mid out.mid", "", badchannel("1-2-3"), 1, ""},
    {"channel_letters", "-q -note 1 -channel 1x in.mid out.mid", "", badchannel("1x"), 1, ""},
    {"channel_list_with_bad", "-q -velocity 1 -channel 0 17 10 in.mid out.mid", "",
     badchannel("0") + badchannel("17"), 1, ""},
    // An input name that begins with a digit is taken as a channel list;
    // when a file has that name, the message says how to name it.
    {"digit_file_name", "-note 2 -channel 1 2song.mid out.mid", "", badchannel("2song.mid"), 1, ""},
    {"digit_file_name_that_exists", "-note 2 -channel 1 2song.mid out.mid", "", badchannel("2song.mid") + putdashes,
     1, "", "cp in.mid 2song.mid"},
    {"digit_folder_name", "-note 2 -channel 1 2dir out.mid", "", badchannel("2dir") + putdashes, 1, "",
     "mkdir 2dir"},
    // "--" ends the options: every later argument is a file name.
    {"dashes_then_digit_file_name", "-q -note 12 -channel 1 -- 2song.mid out.mid", "", "", 0,
     shifted(12, 0, 0, true, false, false), "cp in.mid 2song.mid"},
    {"dashes_then_option_as_name", "-q -note 12 -c 1 -- -q out.mid", "", "", 0, shifted(12, 0, 0, true, false, false),
     "cp in.mid ./-q"},
    {"dashes_then_help_as_name", "-q -note 12 -c 1 -- --help out.mid", "", "--help: No such file or directory\n", 1,
     ""},
    {"dashes_before_options", "-- -q -note 12 in.mid out.mid", "", oneof + usage, 1, ""},
    {"dashes_then_too_many", "-q -note 1 -- in.mid out.mid -c", "", toomany("-c") + usage, 1, ""},

    // File names: exactly two.
    {"one_file_name", "-note 1 in.mid", "", usage, 1, ""},
    {"too_many_file_names", "-q -note 1 in.mid out.mid more.mid", "", toomany("more.mid") + usage, 1, ""},
    {"too_many_names_third_named", "-q -c 1 -n 2 in.mid out.mid x.mid y.mid", "", toomany("x.mid") + usage, 1,
     ""},

    // Default channels: the warning's two halves go to two streams; channel
    // 10 keeps its velocities when only notes are shifted.
    {"note_and_velocity", "-note 12 -velocity 1 in.mid out.mid", all, warn + drums, 0,
     shifted(12, 1, 0, true, true, true)},
    {"note_and_volume", "-note 12 -volume 1 in.mid out.mid", all, warn + drums, 0,
     shifted(12, 0, 1, true, true, true)},
    // Drum notes keep their numbers: said once when notes are shifted on
    // a selection that holds channel 10.
    {"channel_10_selected", "-q -note 12 -velocity 1 -channel 10 in.mid out.mid", "", drums, 0,
     shifted(12, 1, 0, false, false, true)},
    {"channel_10_in_a_range", "-q -note 12 -channel 1-16 in.mid out.mid", "", drums, 0,
     shifted(12, 0, 0, true, true, true)},
    {"channel_10_velocity_only", "-q -velocity 1 -channel 10 in.mid out.mid", "", "", 0,
     shifted(0, 1, 0, false, false, true)},

    // One file under two names is refused before any file is opened and
    // before the channel warning.
    {"same_name", "-note 1 in.mid in.mid", "", same, 1, ""},
    {"same_missing_name", "-note 1 nosuch.mid nosuch.mid", "", same, 1, ""},
    {"same_by_path", "-note 1 in.mid ./in.mid", "", same, 1, ""},
    {"same_by_hard_link", "-note 1 in.mid link.mid", "", same, 1, "", "ln in.mid link.mid"},
    {"same_by_symlink", "-note 1 link.mid in.mid", "", same, 1, "", "ln -s in.mid link.mid"},
};

INSTANTIATE_TEST_SUITE_P(Pitchnudge, CommandLine, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// In-process: the parser returns its status instead of ending the program,
// so the same process can parse again and again (the fuzz harness does).

namespace {

// Runs f in a fresh folder holding the files the command-line fuzz harness
// works among, then returns to the folder it came from.
template <class F>
void inharnessfolder(F f)
{
    TempDir d;
    for (const char* name : {"in.mid", "out.mid", "2song.mid", "-q"})
        testutil::writefile(d.path(name), Bytes());
    ASSERT_EQ(0, symlink("in.mid", d.path("link.mid").c_str()));
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, chdir(d.path("").c_str()));
    f();
    ASSERT_EQ(0, chdir(here));
}

TEST(CommandLineInProcess, StatusReturnedAndSettingsFilledFromTheDefaults)
{
    inharnessfolder([] {
        Settings s;
        std::vector<std::string> bad = {"-note", "200", "in.mid", "out.mid"};
        EXPECT_EQ(1, fuzztarget::parse(bad, s));
        std::vector<std::string> help = {"--help"};
        EXPECT_EQ(0, fuzztarget::parse(help, s));
        std::vector<std::string> good = {"-q", "-c", "2-3", "-note", "-5", "in.mid", "-"};
        EXPECT_EQ(proceed, fuzztarget::parse(good, s));
        EXPECT_EQ(1, s.quiet);
        EXPECT_EQ(-5, s.noteinc);
        EXPECT_EQ(0, s.velocityinc);
        EXPECT_EQ("0110000000000000", fuzztarget::parsed(s).channels);
        EXPECT_EQ("in.mid", s.inname);
        EXPECT_EQ("-", s.outname);
        // Nothing of the last parse remains.
        std::vector<std::string> other = {"-velocity", "3", "in.mid", "new.mid"};
        EXPECT_EQ(proceed, fuzztarget::parse(other, s));
        EXPECT_EQ(0, s.quiet);
        EXPECT_EQ(0, s.noteinc);
        EXPECT_EQ("1111111111111111", fuzztarget::parsed(s).channels);
        EXPECT_EQ("new.mid", s.outname);
    });
}

// The fuzz harness's seeds and the inputs it once failed on pass its checks.
TEST(CommandLineInProcess, FuzzSeedsAndRegressions)
{
    std::string cmd = "ls -d '" SMFKIT_SOURCE_DIR "/fuzz/seeds/commandline/'* '" SMFKIT_SOURCE_DIR
                      "/fuzz/regressions/'fuzz_commandline-* 2>/dev/null";
    std::vector<std::string> files;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            s.pop_back();
            files.push_back(s);
        }
        pclose(p);
    }
    ASSERT_FALSE(files.empty());
    inharnessfolder([&files] {
        for (const std::string& f : files) {
            Bytes input = testutil::readfile(f);
            const char* fault = fuzztarget::commandline(input.data(), input.size());
            EXPECT_EQ(nullptr, fault) << f << ": " << (fault ? fault : "");
        }
    });
}

}  // namespace
