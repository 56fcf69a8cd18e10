// The conversion called in-process: a function of its settings, whose
// report holds every message the run prints, and which runs side by side
// on several threads.
#include "pitchnudge.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace testutil;

namespace {

const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});

// Two notes after a pause of 2^24 ticks each: the reader and the writer
// warn about each pause.
const Bytes pauses = smf({cat(bytes({
                                  0x88, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40,  // 2^24 ticks, note-on 60
                                  0x88, 0x80, 0x80, 0x00, 0x90, 0x3E, 0x40,  // 2^24 ticks, note-on 62
                              }),
                              eot)});

// Two tracks declared, one present: the read fails at the end (0x21).
const Bytes missingtrack =
    cat(mthd(1, 2, 96), mtrk(bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00})));

Settings settings(const std::string& in, const std::string& out, int noteinc)
{
    Settings s;
    s.inname = in;
    s.outname = out;
    s.quiet = 1;
    s.noteinc = static_cast<int16_t>(noteinc);
    for (int c = 0; c < 16; c++)
        s.usechannel[c] = c != 9;
    return s;
}

// Standard output and standard error of this process sent to files while
// it lives; text() gives what was written to each.
class Captured {
public:
    Captured()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            saved_[fd - 1] = dup(fd);
            int f = open(dir_.path(std::to_string(fd)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(f, fd);
            close(f);
        }
    }
    ~Captured() { restore(); }
    std::string text(int fd)
    {
        restore();
        Bytes b = readfile(dir_.path(std::to_string(fd)));
        return std::string(b.begin(), b.end());
    }

private:
    void restore()
    {
        if (saved_[0] < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            dup2(saved_[fd - 1], fd);
            close(saved_[fd - 1]);
            saved_[fd - 1] = -1;
        }
    }
    TempDir dir_;
    int saved_[2] = {-1, -1};
};

// The messages of a report on one stream, joined.
std::string joined(const RunReport& r, FILE* stream)
{
    std::string s;
    for (const RunReport::Message& m : r.messages)
        if (m.stream == stream)
            s += m.text;
    return s;
}

struct ReportCase {
    const char* name;
    Bytes input;  // empty: no input file at all
    int status;
    // The messages expected on standard error (each with its kind), in
    // order; the reader's own error lines go to standard output and are
    // only counted.
    std::vector<std::pair<RunReport::Kind, std::string>> onstderr;
    bool readerrors;  // standard output holds "// error: " lines
};

const ReportCase reportcases[] = {
    {"Clean", example, 0, {}, false},
    {"MissingInput", {}, 1, {{RunReport::error, "IN: No such file or directory\n"}}, false},
    {"Warnings",
     pauses,
     0,
     {{RunReport::warning, "warning: Unrealistic large pause found\n"},
      {RunReport::warning, "midi write warning: generating unrealistic large pause\n"},
      {RunReport::warning, "warning: Unrealistic large pause found\n"},
      {RunReport::warning, "midi write warning: generating unrealistic large pause\n"}},
     false},
    {"ReadError", missingtrack, 2, {{RunReport::error, "IN: midi read error at 0021\n"}}, true},
};

class Report : public ::testing::TestWithParam<ReportCase> {};

}  // namespace

// The report holds each message with its kind and stream, exactly as the
// run prints it; a report that does not print leaves both streams empty
// and collects the same.
TEST_P(Report, HoldsWhatTheRunPrints)
{
    const ReportCase& c = GetParam();
    TempDir d;
    std::string in = d.path("in.mid");
    if (!c.input.empty())
        writefile(in, c.input);
    Settings s = settings(in, d.path("out.mid"), 12);

    RunReport printed;
    std::string out, err;
    {
        Captured cap;
        EXPECT_EQ(c.status, convertfile(s, &printed));
        out = cap.text(1);
        err = cap.text(2);
    }
    EXPECT_EQ(out, joined(printed, stdout));
    EXPECT_EQ(err, joined(printed, stderr));

    RunReport silent;
    silent.print = false;
    {
        Captured cap;
        EXPECT_EQ(c.status, convertfile(s, &silent));
        EXPECT_EQ("", cap.text(1));
        EXPECT_EQ("", cap.text(2));
    }
    ASSERT_EQ(printed.messages.size(), silent.messages.size());
    std::vector<std::pair<RunReport::Kind, std::string>> onstderr;
    bool readerrors = false;
    for (size_t i = 0; i < silent.messages.size(); i++) {
        const RunReport::Message& m = silent.messages[i];
        EXPECT_EQ(printed.messages[i].text, m.text);
        std::string text = m.text;
        size_t at = text.find(in);
        if (at != std::string::npos)
            text.replace(at, in.size(), "IN");
        if (m.stream == stderr) {
            onstderr.push_back({m.kind, text});
        } else {
            EXPECT_EQ(0u, text.rfind("// error: ", 0)) << text;
            EXPECT_EQ(RunReport::error, m.kind);
            readerrors = true;
        }
        // Only the read error names a position, the one it prints.
        bool located = text.find("midi read error at ") != std::string::npos;
        EXPECT_EQ(located ? 0x21 : -1, m.position) << text;
    }
    EXPECT_EQ(c.onstderr, onstderr);
    EXPECT_EQ(c.readerrors, readerrors);
}

INSTANTIATE_TEST_SUITE_P(Conversion, Report, ::testing::ValuesIn(reportcases),
                         [](const ::testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

// Conversions with different settings on several threads at once each
// write what the same conversion writes alone, and each report holds its
// own run's messages only.
TEST(Conversion, ConcurrentRunsKeepTheirOwnSettingsAndReports)
{
    constexpr int nthreads = 8;
    constexpr int rounds = 20;
    TempDir d;
    std::string clean = d.path("clean.mid"), damaged = d.path("damaged.mid");
    writefile(clean, pauses);
    writefile(damaged, missingtrack);
    auto input = [&](int t) { return t % 2 ? damaged : clean; };
    auto output = [&](int t) { return d.path("out" + std::to_string(t) + ".mid"); };

    std::vector<Bytes> alone(nthreads);
    std::vector<std::vector<std::string>> alonemessages(nthreads);
    for (int t = 0; t < nthreads; t++) {
        RunReport r;
        r.print = false;
        convertfile(settings(input(t), output(t), t + 1), &r);
        alone[t] = readfile(output(t));
        for (const RunReport::Message& m : r.messages)
            alonemessages[t].push_back(m.text);
        ASSERT_FALSE(alonemessages[t].empty());
    }

    std::vector<int> mismatches(nthreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < nthreads; t++)
        threads.emplace_back([&, t] {
            for (int k = 0; k < rounds; k++) {
                RunReport r;
                r.print = false;
                int status = convertfile(settings(input(t), output(t), t + 1), &r);
                std::vector<std::string> texts;
                for (const RunReport::Message& m : r.messages)
                    texts.push_back(m.text);
                if (status != (t % 2 ? 2 : 0) || texts != alonemessages[t] || readfile(output(t)) != alone[t])
                    mismatches[t]++;
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < nthreads; t++)
        EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}

// An empty name is refused before anything is opened: no file is made in
// the working folder (where a temporary file for "" would go).
TEST(Conversion, EmptyNamesRefused)
{
    TempDir d;
    writefile(d.path("in.mid"), example);
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, chdir(d.path("").c_str()));
    const std::pair<Settings, std::string> rows[] = {
        {settings("in.mid", "", 12), "empty output file name\n"},
        {settings("", "out.mid", 12), "empty input file name\n"},
    };
    for (const auto& row : rows) {
        RunReport r;
        r.print = false;
        EXPECT_EQ(1, convertfile(row.first, &r));
        ASSERT_EQ(1u, r.messages.size());
        EXPECT_EQ(row.second, r.messages[0].text);
        EXPECT_EQ(stderr, r.messages[0].stream);
    }
    std::string listing = run("ls -A").out;
    ASSERT_EQ(0, chdir(here));
    EXPECT_EQ("in.mid\n", listing);
}
