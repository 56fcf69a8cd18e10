// The reader's callback interface: the defaults stay silent, the controller
// callbacks and the pitch-bend-range setting chain down to control() and
// time(), and the default reports have their fixed form on standard error.
#include "testutil.h"

#include <gtest/gtest.h>

using testutil::Bytes;
using testutil::bytes;
using testutil::format;

namespace {

// A correct format 1 file that reaches nearly every callback.
Bytes everything()
{
    Bytes conductor = bytes({
        0x00, 0xFF, 0x00, 0x02, 0x00, 0x01,                    // sequence number 1
        0x00, 0xFF, 0x03, 0x04, 'd', 'e', 'm', 'o',            // track name
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,              // tempo 500000
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,        // time signature 4/4
        0x00, 0xFF, 0x59, 0x02, 0xFE, 0x00,                    // key signature 2 flats, major
        0x00, 0xFF, 0x54, 0x05, 0x60, 0x00, 0x00, 0x00, 0x00,  // SMPTE offset
        0x00, 0xFF, 0x20, 0x01, 0x00,                          // channel prefix 0
        0x00, 0xFF, 0x21, 0x01, 0x00,                          // port 0
        0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41,              // sequencer specific
        0x00, 0xFF, 0x2F, 0x00,                                // end of track
    });
    Bytes music = bytes({
        0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,        // GM System On
        0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,                    // other sysex
        0x00, 0xC0, 0x05,                                      // program 5
        0x00, 0xB0, 0x07, 0x64,                                // volume 100
        0x00, 0xB0, 0x40, 0x7F,                                // sustain on
        0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00,        // pitch-bend range:
        0x00, 0xB0, 0x06, 0x0C,                                //   12 semitones
        0x00, 0xB0, 0x14, 0x01,                                // controller 20
        0x00, 0x90, 0x3C, 0x64,                                // note on 60
        0x10, 0xA0, 0x3C, 0x20,                                // key pressure
        0x00, 0xD0, 0x30,                                      // channel pressure
        0x00, 0xE0, 0x00, 0x40,                                // pitch bend centre
        0x30, 0x80, 0x3C, 0x40,                                // note off 60
        0x00, 0xF2, 0x00, 0x01,                                // song position
        0x00, 0xF3, 0x02,                                      // song select
        0x00, 0xF6,                                            // tune request
        0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE,  // real time
        0x00, 0xF7, 0x02, 0xF0, 0xF7,                          // escape packet
        0x00, 0xFF, 0x2F, 0x00,                                // end of track
    });
    return testutil::smf({conductor, music});
}

// The fixture is correct: a recording reader finds no problem in it.
TEST(Callbacks, FixtureIsClean)
{
    Bytes f = everything();
    testutil::RecordingReader r(f);
    ASSERT_EQ(r.run(), 1);
    for (const std::string& l : r.lines) {
        EXPECT_NE(l.rfind("error", 0), 0u) << l;
        EXPECT_NE(l.rfind("warning", 0), 0u) << l;
    }
    EXPECT_GT(r.lines.size(), 30u);
}

// Every default body of a plain reader is silent.
TEST(Callbacks, PlainReaderWritesNothing)
{
    Bytes f = everything();
    testutil::TempDir d;
    std::string path = d.path("all.mid");
    testutil::writefile(path, f);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int fromname, frommemory;
    {
        MidiRead r(path.c_str());
        fromname = r.run();
    }
    {
        MidiRead r(f.data(), static_cast<int32_t>(f.size()), 0);
        frommemory = r.run();
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fromname, 1);
    EXPECT_EQ(frommemory, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// A reader that overrides only control() and time().
class ControlOnly : public MidiRead {
public:
    using MidiRead::MidiRead;
    std::string log;
    void control(int c, int n, int v) override { log += format("control %d %d %d\n", c, n, v); }
    void time(int32_t d) override { log += format("time %d\n", d); }
};

// Takes volume and rpnmsb out of the chain by overriding them too.
class PartChain : public ControlOnly {
public:
    using ControlOnly::ControlOnly;
    void volume(int c, int v) override { log += format("volume %d %d\n", c, v); }
    void rpnmsb(int c, int v) override { log += format("rpnmsb %d %d\n", c, v); }
};

template <class R>
std::string chained(const Bytes& events)
{
    Bytes f = testutil::smf({events});
    R r(f.data(), static_cast<int32_t>(f.size()), 0);
    EXPECT_EQ(r.run(), 1);
    return r.log;
}

struct Controller {
    const char* callback;
    int number;
};

void PrintTo(const Controller& c, std::ostream* os) { *os << c.callback; }

class ControllerChain : public testing::TestWithParam<Controller> {};

// Each controller callback hands its event on as control(channel, number,
// value); controllers without a callback of their own arrive there directly.
TEST_P(ControllerChain, ArrivesAsControl)
{
    int n = GetParam().number;
    std::string log = chained<ControlOnly>(bytes({
        0x00, 0xB3, n, 0x55,    // controller n = 85 on channel index 3
        0x00, 0xFF, 0x2F, 0x00, // end of track
    }));
    EXPECT_EQ(log, format("time 0\ncontrol 3 %d 85\ntime 0\n", n));
}

const Controller controllers[] = {
    {"bank", 0},          {"modulation", 1},      {"breath", 2},         {"foot", 4},
    {"portamentotime", 5}, {"dataentry", 6},      {"volume", 7},         {"pan", 10},
    {"expression", 11},   {"banklsb", 32},        {"sustain", 64},       {"reverb", 91},
    {"chorus", 93},       {"dataincrement", 96},  {"datadecrement", 97}, {"rpnlsb", 100},
    {"rpnmsb", 101},      {"none_3", 3},          {"none_20", 20},       {"none_127", 127},
};

INSTANTIATE_TEST_SUITE_P(All, ControllerChain, testing::ValuesIn(controllers),
                         [](const testing::TestParamInfo<Controller>& i) { return std::string(i.param.callback); });

struct ChainRow {
    const char* name;
    Bytes events;
    std::string expect;
};

void PrintTo(const ChainRow& r, std::ostream* os) { *os << r.name; }

class RangeChain : public testing::TestWithParam<ChainRow> {};

// A pitch-bend-range setting reaches a control()/time() reader as the three
// messages it came from, with zero delta times between them.
TEST_P(RangeChain, ExpandsIntoThreeControls)
{
    EXPECT_EQ(chained<ControlOnly>(GetParam().events), GetParam().expect);
}

const ChainRow rangerows[] = {
    {"channel0_12",
     bytes({
         0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
         0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
         0x00, 0xB0, 0x06, 0x0C,  // data entry 12
         0x00, 0xFF, 0x2F, 0x00,  // end of track
     }),
     "time 0\ncontrol 0 101 0\ntime 0\ncontrol 0 100 0\ntime 0\ncontrol 0 6 12\ntime 0\n"},
    {"channel5_after_pause",
     bytes({
         0x60, 0xB5, 0x65, 0x00,  // RPN MSB 0 at tick 96
         0x00, 0xB5, 0x64, 0x00,  // RPN LSB 0
         0x00, 0xB5, 0x06, 0x02,  // data entry 2
         0x00, 0xFF, 0x2F, 0x00,  // end of track
     }),
     "time 96\ncontrol 5 101 0\ntime 0\ncontrol 5 100 0\ntime 0\ncontrol 5 6 2\ntime 0\n"},
};

INSTANTIATE_TEST_SUITE_P(Settings, RangeChain, testing::ValuesIn(rangerows),
                         [](const testing::TestParamInfo<ChainRow>& i) { return std::string(i.param.name); });

// Overriding a controller callback takes its messages out of the chain; the
// expansion of the setting calls the overridden one.
TEST(Callbacks, OverriddenControllerLeavesTheChain)
{
    std::string log = chained<PartChain>(bytes({
        0x00, 0xB2, 0x07, 0x64,  // volume 100
        0x00, 0xB2, 0x65, 0x00,  // RPN MSB 0
        0x00, 0xB2, 0x64, 0x00,  // RPN LSB 0
        0x00, 0xB2, 0x06, 0x18,  // data entry 24
        0x00, 0xFF, 0x2F, 0x00,  // end of track
    }));
    EXPECT_EQ(log, "time 0\nvolume 2 100\ntime 0\nrpnmsb 2 0\ntime 0\ncontrol 2 100 0\ntime 0\n"
                   "control 2 6 24\ntime 0\n");
}

// The default reports: "error: %s\n" and "warning: %s\n" on standard error,
// the message taken as text, not as a format.
TEST(Callbacks, DefaultReportTexts)
{
    struct Row {
        const char* name;
        Bytes file;
        int result;
        std::string err;
    } rows[] = {
        {"bad control value",
         testutil::smf({bytes({0x00, 0xB0, 0x07, 0x80, 0x00, 0xFF, 0x2F, 0x00})}),  // volume 128
         1, "warning: invalid control value used\n"},
        {"no track chunk",
         testutil::cat(testutil::mthd(0, 1, 96), bytes({0, 0, 0, 0, 0, 0, 0, 0})),
         0, "error: missing midi track MTrk\n"},
        {"no header", bytes({'R', 'I', 'F', 'F'}), 0, "error: missing midi header MThd\n"},
    };
    for (const Row& row : rows) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result;
        {
            MidiRead r(row.file.data(), static_cast<int32_t>(row.file.size()), 0);
            result = r.run();
        }
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(err, row.err) << row.name;
        EXPECT_EQ(out, "") << row.name;
    }

    MidiRead r(static_cast<const unsigned char*>(nullptr), 0, 0);
    testing::internal::CaptureStderr();
    r.error("100% %s");
    r.warning("%d left");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: 100% %s\nwarning: %d left\n");
}

// A note-on with velocity 0 is a note-off, also under running status.
TEST(Callbacks, VelocityZeroNoteOnIsNoteOff)
{
    struct Row {
        const char* name;
        Bytes events;
        std::string expect;
    } rows[] = {
        {"note on 0", bytes({0x00, 0x90, 0x3C, 0x00}), "noteoff 0 60 0\n"},
        {"running status",
         bytes({
             0x00, 0x95, 0x3C, 0x40,  // note on 60, 64 on channel index 5
             0x10, 0x3C, 0x00,        // running status: note on 60, 0
         }),
         "noteon 5 60 64\nnoteoff 5 60 0\n"},
        {"note off 0", bytes({0x00, 0x8F, 0x3C, 0x00}), "noteoff 15 60 0\n"},
    };
    for (const Row& row : rows) {
        Bytes f = testutil::smf({testutil::cat(row.events, bytes({0x00, 0xFF, 0x2F, 0x00}))});
        testutil::RecordingReader r(f);
        r.timed = false;
        EXPECT_EQ(r.run(), 1) << row.name;
        std::string notes;
        for (const std::string& l : r.lines)
            if (l.rfind("note", 0) == 0)
                notes += l + "\n";
        EXPECT_EQ(notes, row.expect) << row.name;
    }
}

}  // namespace
