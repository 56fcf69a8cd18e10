// examples/transpose-collection.sh: a folder of files converted, failures
// listed, and each usage problem reported once with the usage status.
#include "testutil.h"

#include <gtest/gtest.h>

using namespace testutil;

namespace {

const std::string script = SMFKIT_SOURCE_DIR "/examples/transpose-collection.sh";
const std::string usage = "usage: " + script + " indir outdir [Pitchnudge options]\n";

struct Case {
    const char* name;
    std::string args;        // after the script, run in a folder holding in/
    std::string program;     // PITCHNUDGE
    int status;
    std::string err;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"missing_folder", "nosuch out", PITCHNUDGE_EXE, 2, script + ": nosuch: no such folder\n" + usage},
    {"too_few_arguments", "in", PITCHNUDGE_EXE, 2, usage},
    // Refused options are reported once, not once per file.
    {"bad_option", "in out -c 17 -note 2", PITCHNUDGE_EXE, 2, "invalid channel number 17 (should be 1-16)\n" + usage},
    {"bad_increment", "in out -note 200", PITCHNUDGE_EXE, 2,
     "option -note needs increment value (-127,+127)\n" + usage},
    {"missing_program", "in out", "/nonexistent/Pitchnudge", 2,
     script + ": /nonexistent/Pitchnudge: program not found (set PITCHNUDGE)\n"},
};

class Collection : public testing::TestWithParam<Case> {};

TEST_P(Collection, UsageReportedOnce)
{
    const Case& c = GetParam();
    TempDir d;
    ASSERT_EQ(0, system(("mkdir -p '" + d.path("in/sub") + "'").c_str()));
    for (const char* f : {"in/a.mid", "in/b.mid", "in/sub/c.mid"})
        writefile(d.path(f), smf({bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})}));
    Result r = run("cd '" + d.path("") + "' && PITCHNUDGE='" + c.program + "' '" + script + "' " + c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_FALSE(exists(d.path("out/a.mid")));
}

INSTANTIATE_TEST_SUITE_P(Script, Collection, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A folder with a file that is no MIDI file: the others are converted at
// their relative paths, the failure is listed with its status and its
// messages, and it leaves no output.
TEST(Collection, ConvertsAndListsFailures)
{
    TempDir d;
    ASSERT_EQ(0, system(("mkdir -p '" + d.path("in/sub") + "'").c_str()));
    Bytes song = smf({bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})});
    Bytes up = smf({bytes({0x00, 0x90, 0x48, 0x40, 0x60, 0x80, 0x48, 0x40, 0x00, 0xFF, 0x2F, 0x00})});
    writefile(d.path("in/a.mid"), song);
    writefile(d.path("in/sub/c.mid"), song);
    writefile(d.path("in/bad.mid"), bytes({'j', 'u', 'n', 'k'}));
    Result r = run("cd '" + d.path("") + "' && PITCHNUDGE='" PITCHNUDGE_EXE "' JOBS=2 '" + script + "' in out");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("bad.mid: // error: missing midi header MThd\nbad.mid: " + d.path("in/bad.mid") +
                  ": midi read error at 0000\n1 file(s) failed; see " + d.path("out/failed.txt") + "\n",
              r.err);
    EXPECT_EQ(up, readfile(d.path("out/a.mid")));
    EXPECT_EQ(up, readfile(d.path("out/sub/c.mid")));
    EXPECT_FALSE(exists(d.path("out/bad.mid")));
    Bytes failed = readfile(d.path("out/failed.txt"));
    EXPECT_EQ("2\tbad.mid\n", std::string(failed.begin(), failed.end()));
}

}  // namespace
