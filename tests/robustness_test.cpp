// Robustness: damaged and hostile input, outputs that are not regular
// files, and failing outputs. Whatever the input, the reader and the tool
// end with a report, a well-formed output and the right exit status, with
// memory and work bounded by the input's size.
#include "testutil.h"

#include "../fuzz/convert.h"
#include "../fuzz/modernsame.h"
#include "../fuzz/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <termios.h>

using namespace testutil;

#if defined(__SANITIZE_ADDRESS__)
#define SMFKIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SMFKIT_ASAN 1
#endif
#endif

#ifdef SMFKIT_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// ---------------------------------------------------------------------------
// Helpers.

// The conversion settings as the fuzz target takes them: note, velocity
// and volume increments, then the channel mask, 16 bits each.
Bytes settingbytes(int note, int velocity, int volume, unsigned mask)
{
    return bytes({note >> 8 & 0xFF, note & 0xFF, velocity >> 8 & 0xFF, velocity & 0xFF, volume >> 8 & 0xFF,
                  volume & 0xFF, static_cast<int>(mask >> 8 & 0xFF), static_cast<int>(mask & 0xFF)});
}

const Bytes settingrows[] = {
    settingbytes(12, 0, 0, 0xFDFF),    // an octave up, drums left alone
    settingbytes(-7, 30, -20, 0xFFFF),  // everything on every channel
    settingbytes(0, -50, 100, 0x000F),  // velocity and volume on four channels
    settingbytes(127, 127, -127, 0x0200),  // the extremes, drums only
};

// Everything a child process left behind for one conversion.
struct Outcome {
    bool exited = false;  // ended by _exit, not by a signal
    int code = -1;        // its exit code: the status, or 100 for a fault
    std::string out;      // standard output
    std::string err;      // standard error (a fault or a sanitizer report)
};

std::string slurp(const std::string& path)
{
    Bytes b = readfile(path);
    return std::string(b.begin(), b.end());
}

// Writes file to in and converts it into out in a child process with the
// given settings: a crash is one failed case with its report, not the end
// of the test, and a hang ends by the alarm (SIGALRM).
Outcome convertforked(const TempDir& dir, const Bytes& file, const std::string& in, const std::string& out,
                      const Bytes& settings)
{
    writefile(in, file);
    std::string o = dir.path("stdout"), e = dir.path("stderr");
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int fo = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fo < 0 || fe < 0)
            _exit(101);
        dup2(fo, 1);
        dup2(fe, 2);
        alarm(60);
        int status = -1;
        const char* fault = fuzztarget::convertcheck(fuzztarget::settings(settings.data()), in, out, &status);
        std::fflush(stdout);
        if (fault) {
            std::fprintf(stderr, "fault: %s (status %d)\n", fault, status);
            std::fflush(stderr);
            _exit(100);
        }
        _exit(status);
    }
    Outcome r;
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid)
        return r;
    r.exited = WIFEXITED(ws);
    r.code = r.exited ? WEXITSTATUS(ws) : -WTERMSIG(ws);
    r.out = slurp(o);
    r.err = slurp(e);
    return r;
}

// The checks every converted input must pass; empty when it did.
std::string judge(const Outcome& r)
{
    if (!r.exited)
        return format("crashed (signal %d): ", -r.code) + r.err;
    // Pauses of events left out that add up beyond a delta time.
    if (r.code == 3 && r.err.find("midi write error: pause too long for a delta time") != std::string::npos)
        return "";
    if (r.code != 0 && r.code != 2)
        return format("exit %d: ", r.code) + r.err;
    bool reported = r.out.find("// error: ") != std::string::npos;
    if (reported != (r.code == 2))
        return format("exit %d but the error report %s", r.code, reported ? "is there" : "is missing");
    return "";
}

// Heap bytes in use: the sanitizer's allocator when it replaces malloc,
// else the C library's arena plus its separately mapped blocks.
size_t heapinuse()
{
#ifdef SMFKIT_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A number from the memory lines of /proc/self/status, in bytes.
long statusbytes(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':')
            kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// A big-endian 32-bit length, for chunk headers built by hand.
Bytes be32(uint32_t v)
{
    Bytes b;
    put32(b, v);
    return b;
}

Bytes repeat(const Bytes& unit, size_t times)
{
    Bytes b;
    for (size_t i = 0; i < times; i++)
        b = cat(std::move(b), unit);
    return b;
}

// ---------------------------------------------------------------------------
// Inputs the fuzzers once failed on, replayed through the same targets.

std::string regressiondir()
{
    return std::string(SMFKIT_SOURCE_DIR) + "/fuzz/regressions";
}

std::vector<std::string> regressionfiles()
{
    std::vector<std::string> names;
    if (DIR* d = opendir(regressiondir().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FuzzRegressions, EveryStoredInputPassesItsTarget)
{
    std::vector<std::string> names = regressionfiles();
    ASSERT_FALSE(names.empty()) << "no inputs in " << regressiondir();
    TempDir dir;
    for (const std::string& name : names) {
        Bytes data = readfile(regressiondir() + "/" + name);
        // The file name starts with the harness that found it.
        const char* fault = nullptr;
        if (name.rfind("fuzz_read-", 0) == 0) {
            fault = fuzztarget::readcopy(data.data(), data.size());
            if (!fault)
                fault = fuzztarget::readboth(data.data(), data.size(), dir.path("image.mid"));
            if (!fault && data.size() >= 2)
                fault = fuzztarget::modernsame(data.data() + 2, data.size() - 2);
        } else if (name.rfind("fuzz_merge-", 0) == 0) {
            fault = fuzztarget::mergecopy(data.data(), data.size());
        } else if (name.rfind("fuzz_convert-", 0) == 0) {
            ASSERT_GE(data.size(), 8u) << name;
            std::string in = dir.path("in.mid"), out = dir.path("out.mid");
            Bytes file(data.begin() + 8, data.end());
            Outcome r = convertforked(dir, file, in, out, Bytes(data.begin(), data.begin() + 8));
            std::string verdict = judge(r);
            EXPECT_EQ(verdict, "") << name;
            continue;
        } else if (name.rfind("fuzz_smfdump-", 0) == 0) {
            // The listing the first byte picks, by the program itself.
            ASSERT_GE(data.size(), 1u) << name;
            std::string in = dir.path("dump.mid");
            writefile(in, Bytes(data.begin() + 1, data.end()));
            static const char* const modes[5] = {"", "--merge ", "--csv ", "--json ", "--json --merge "};
            Result r = run(std::string("'") + SMFDUMP_EXE + "' " + modes[data[0] % 5] + "'" + in + "'");
            EXPECT_TRUE(r.status == 0 || r.status == 2) << name << ": status " << r.status << "\n" << r.err;
            continue;
        } else {
            ADD_FAILURE() << name << ": no harness of that name";
            continue;
        }
        EXPECT_EQ(fault ? fault : "", std::string()) << name;
    }
}

// The first fault the conversion fuzzer found, in small: a data byte with
// its top bit set where the writer would leave out a repeated note status. The status must
// stay, or the byte reads back as a status byte and the track falls apart.
struct TopBitCase {
    const char* name;
    void (*write)(MidiWrite& w);
    Bytes events;  // the track's events as written, end of track included
};

const TopBitCase topbitcases[] = {
    {"noteon",
     [](MidiWrite& w) {
         w.noteon(9, 42, 100);
         w.noteon(9, 0xD6, 100);
     },
     bytes({0x00, 0x99, 0x2A, 0x64,   // note-on 42
            0x00, 0x99, 0xD6, 0x64,   // note-on "214": the status written again
            0x00, 0xFF, 0x2F, 0x00})},
    {"noteoff after noteon",
     [](MidiWrite& w) {
         w.noteon(0, 60, 100);
         w.noteoff(0, 0x80, 0);
     },
     bytes({0x00, 0x90, 0x3C, 0x64,   // note-on 60
            0x00, 0x90, 0x80, 0x00,   // note-off as 9n with velocity 0, status kept
            0x00, 0xFF, 0x2F, 0x00})},
    {"raw event",
     [](MidiWrite& w) {
         static const unsigned char a[2] = {0x3C, 0x40}, b[2] = {0xC5, 0x40};
         w.event(0x91, 2, a);
         w.event(0x91, 2, b);
     },
     bytes({0x00, 0x91, 0x3C, 0x40,   // raw note-on
            0x00, 0x91, 0xC5, 0x40,   // the same status, kept before C5
            0x00, 0xFF, 0x2F, 0x00})},
    {"plain data bytes still use running status",
     [](MidiWrite& w) {
         w.noteon(0, 60, 100);
         w.noteon(0, 62, 0x90);
     },
     bytes({0x00, 0x90, 0x3C, 0x64,   // note-on 60
            0x00, 0x3E, 0x90,         // note-on 62: a high velocity is harmless
            0x00, 0xFF, 0x2F, 0x00})},
};

TEST(WriterRunningStatus, KeepsTheStatusBeforeADataByteWithTheTopBitSet)
{
    TempDir dir;
    for (const TopBitCase& c : topbitcases) {
        std::string path = dir.path("out.mid");
        {
            MidiWrite w(path.c_str());
            ASSERT_NE(w.getf(), nullptr);
            w.header(0, 1, 96);
            w.track();
            w.keepbytes(true);  // as a copy writes them
            c.write(w);
        }
        EXPECT_EQ(hex(readfile(path)), hex(cat(mthd(0, 1, 96), mtrk(c.events)))) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Sweeps over the corpus: every file cut short at many offsets, and with
// seeded random bit flips, converted in a child process each.

#ifdef SMFKIT_ASAN
constexpr int sweepscale = 4;  // the sanitizers make each case some ten times slower
#else
constexpr int sweepscale = 1;
#endif

TEST(CorpusSweep, CutAndFlippedFilesConvertCleanlyOrReportAnError)
{
    std::vector<std::string> files = corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";

    TempDir dir;
    std::string in = dir.path("in.mid"), out = dir.path("out.mid");
    int cases = 0, failures = 0, errors = 0;
    auto check = [&](Bytes input, const std::string& label) {
        Outcome r = convertforked(dir, input, in, out, settingrows[cases % 4]);
        cases++;
        errors += r.code == 2;
        std::string verdict = judge(r);
        if (verdict.empty() && readfile(in) != input)
            verdict = "the input file changed";
        if (!verdict.empty() && ++failures <= 10)
            ADD_FAILURE() << label << ": " << verdict;
    };

    // Every offset of the first 2 KB, for three files: the header, the first
    // track headers and the first events cut at each byte.
    for (size_t k : {size_t{0}, files.size() / 2, files.size() - 1}) {
        Bytes b = readfile(files[k]);
        for (size_t cut = 0; cut < std::min<size_t>(2048, b.size()); cut += sweepscale)
            check(Bytes(b.begin(), b.begin() + static_cast<long>(cut)), format("%s cut at %zu", files[k].c_str(), cut));
    }
    // A sample of cuts across the rest of every file, and bit flips.
    std::mt19937 rng(20240601);
    for (const std::string& f : files) {
        Bytes b = readfile(f);
        size_t from = std::min<size_t>(2048, b.size() / 2);
        int samples = 48 / sweepscale;
        for (int i = 0; i < samples; i++) {
            size_t cut = from + (b.size() - from) * static_cast<size_t>(i) / static_cast<size_t>(samples);
            check(Bytes(b.begin(), b.begin() + static_cast<long>(cut)), format("%s cut at %zu", f.c_str(), cut));
        }
        int flips = 24 / sweepscale;
        for (int i = 0; i < flips; i++) {
            Bytes m = b;
            // Half the variants hit the first 64 bytes, where the chunk
            // headers and lengths are; the others hit anywhere.
            size_t span = i % 2 ? m.size() : std::min<size_t>(64, m.size());
            int nbits = 1 + static_cast<int>(rng() % 8);
            std::string where;
            for (int k = 0; k < nbits; k++) {
                size_t at = rng() % span;
                int bit = static_cast<int>(rng() % 8);
                m[at] = static_cast<unsigned char>(m[at] ^ (1 << bit));
                where += format(" %zu.%d", at, bit);
            }
            check(m, format("%s with bits flipped at%s", f.c_str(), where.c_str()));
        }
    }
    std::printf("[ sweep    ] %d cases, %d with a reported read error, %d failed\n", cases, errors, failures);
    EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------
// Bounded resources: declared sizes far beyond the input cost no memory
// beyond about the input's size, and reading does work linear in its size.

// Counts the input bytes every read brings in: a window refill, or a block
// larger than the window. All reads of the reader go through getbytes.
template <class Base>
class Counting : public Base {
public:
    Counting(const Bytes& image) : Base(image.data(), static_cast<int32_t>(image.size()), 0) {}
    long long work = 0;
    int errors = 0;
    const unsigned char* getbytes(int32_t n) override
    {
        int16_t left = this->bufleft_;
        const unsigned char* p = Base::getbytes(n);
        if (n > 0 && left < n)
            work += n > MidiRead::bufsize ? (p ? n : 0) : this->bufleft_;
        return p;
    }
    void error(const char*) override { errors++; }
    void warning(const char*) override {}
};

// Filler that the reader passes over quickly: running-status note-ons,
// each after the given delta time (below 128).
Bytes notes(size_t count, int delta = 0)
{
    Bytes b = bytes({delta, 0x90, 0x3C, 0x40});  // note-on with its status
    b.reserve(count * 3 + 1);
    for (size_t i = 1; i < count; i++) {
        b.push_back(static_cast<unsigned char>(delta));  // running status
        b.push_back(0x3C);
        b.push_back(0x40);
    }
    return b;
}

struct Hostile {
    const char* name;
    Bytes (*make)();
    uint16_t flags;
    bool reports;  // the reader reports an error
};

const size_t fill = 60000;  // bytes of real data behind each declared size

const Hostile hostiles[] = {
    {"meta event of 0x0FFFFFFF bytes",
     [] {
         return cat(cat(mthd(0, 1, 96), cat(bytes({'M', 'T', 'r', 'k'}), be32(0x7FFFFFFF))),
                    cat(bytes({0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F}),  // text, length 0x0FFFFFFF
                        Bytes(fill, 0x61)));
     },
     0, true},
    {"the same meta event, raw",
     [] {
         return cat(cat(mthd(0, 1, 96), cat(bytes({'M', 'T', 'r', 'k'}), be32(0x7FFFFFFF))),
                    cat(bytes({0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}), Bytes(fill, 0x61)));
     },
     MidiRead::rawsystem, true},
    {"escape packet of 0x0FFFFFFF bytes",
     [] {
         return cat(cat(mthd(0, 1, 96), cat(bytes({'M', 'T', 'r', 'k'}), be32(0x7FFFFFFF))),
                    cat(bytes({0x00, 0xF7, 0xFF, 0xFF, 0xFF, 0x7F}), Bytes(fill, 0x11)));
     },
     0, true},
    {"sysex without length field and without F7 in a huge track",
     [] {
         return cat(cat(mthd(0, 1, 96), cat(bytes({'M', 'T', 'r', 'k'}), be32(0x7FFFFFF0))),
                    cat(bytes({0x00, 0xF0}), Bytes(fill, 0x11)));
     },
     0, true},
    {"track length 0x7FFFFFFF over ordinary events",
     [] { return cat(cat(mthd(0, 1, 96), cat(bytes({'M', 'T', 'r', 'k'}), be32(0x7FFFFFFF))), notes(fill / 3)); },
     0, true},
    // The end of the track lies beyond 32 bits: read to the end of the
    // input like a cut file (it once wrapped round to an empty track).
    {"track length 0xFFFFFFFF over ordinary events",
     [] { return cat(cat(mthd(0, 1, 96), cat(bytes({'M', 'T', 'r', 'k'}), be32(0xFFFFFFFF))), notes(fill / 3)); },
     0, true},
    // Each track's text declares the rest of the input as its data, so
    // that delivering them would copy the file once per track. (Skipping
    // one empties the window; tracks of about its size keep the refills
    // that follow within the work bound.)
    {"64 tracks whose text runs on to the end of the input",
     [] {
         const int tracks = 64;
         const size_t chunk = 8 + 600;  // a track: 6 bytes of event head, 594 letters
         size_t total = 14 + tracks * chunk;
         Bytes b = mthd(1, tracks, 96);
         for (int t = 0; t < tracks; t++) {
             size_t len = total - (b.size() + 8 + 6);  // from the text's data to the end
             Bytes head = bytes({0x00, 0xFF, 0x01, static_cast<int>(0x80 | (len >> 14 & 0x7F)),
                                 static_cast<int>(0x80 | (len >> 7 & 0x7F)), static_cast<int>(len & 0x7F)});
             b = cat(std::move(b), mtrk(cat(head, Bytes(594, 0x61))));
         }
         return b;
     },
     0, false},
    {"255 tracks all declaring 0x7FFFFFFF bytes",
     [] {
         Bytes b = mthd(1, 255, 96);
         for (int t = 0; t < 255; t++)
             b = cat(cat(std::move(b), cat(bytes({'M', 'T', 'r', 'k'}), be32(0x7FFFFFFF))), notes(80));
         return b;
     },
     0, true},
};

void PrintTo(const Hostile& h, std::ostream* os)
{
    *os << h.name;
}

class BoundedMemory : public ::testing::TestWithParam<Hostile> {};

// The library readers over a memory image, measured while they still hold
// everything they allocated (the overflow block, the merge tables).
TEST_P(BoundedMemory, ReadersAllocateAboutTheInputSizeAtMost)
{
    const Hostile& h = GetParam();
    Bytes input = h.make();
    size_t bound = input.size() + 128 * 1024;
    TempDir dir;
    std::string outpath = dir.path("out.mid");

    {
        size_t base = heapinuse();
        Counting<MidiRead> r(input);
        r.flags = h.flags;
        r.run();
        EXPECT_LE(heapinuse() - base, bound) << h.name << ": plain reader";
        EXPECT_EQ(r.errors > 0, h.reports) << h.name << ": " << r.errors << " errors";
        // And it ends quickly: each input byte is read a few times at most.
        EXPECT_LE(r.work, 4 * static_cast<long long>(input.size()) + 65536) << h.name << ": work";
    }
    {
        size_t base = heapinuse();
        Counting<MidiMergeRead> r(input);
        r.flags = h.flags;
        r.run();
        EXPECT_LE(heapinuse() - base, bound) << h.name << ": merging reader";
        EXPECT_LE(r.work, 4 * static_cast<long long>(input.size()) + 65536) << h.name << ": work";
    }
    {
        size_t base = heapinuse();
        fuzztarget::QuietWriter w(outpath.c_str());
        fuzztarget::Checked<MidiCopy> copy(input.data(), static_cast<int32_t>(input.size()));
        copy.flags = h.flags;
        copy.setdest(&w);
        copy.run();
        EXPECT_LE(heapinuse() - base, bound) << h.name << ": copy reader";
        EXPECT_EQ(copy.fault, nullptr) << h.name;
    }
    EXPECT_LE(readfile(outpath).size(), 2 * input.size() + 65536) << h.name << ": copy size";
}

// The whole conversion in a child whose peak resident size is measured from
// a reset: file reads, the overflow block and the writer's buffers together.
TEST_P(BoundedMemory, ConversionPeakStaysNearTheInputSize)
{
    const Hostile& h = GetParam();
    if (h.flags)
        GTEST_SKIP() << "the tool reads with flags 0";
    Bytes input = h.make();
    TempDir dir;
    std::string in = dir.path("in.mid"), out = dir.path("out.mid"), report = dir.path("peak");
    writefile(in, input);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        Settings settings = fuzztarget::settings(settingrows[0].data());
        // Writing 5 resets the peak to the present resident size.
        int fd = open("/proc/self/clear_refs", O_WRONLY);
        bool reset = fd >= 0 && write(fd, "5", 1) == 1;
        if (fd >= 0)
            close(fd);
        long before = statusbytes("VmRSS");
        int status = -1;
        const char* fault = fuzztarget::convertcheck(settings, in, out, &status);
        long peak = statusbytes("VmHWM");
        FILE* f = std::fopen(report.c_str(), "w");
        std::fprintf(f, "%d %ld %ld %d %s\n", reset, before, peak, status, fault ? fault : "-");
        std::fclose(f);
        _exit(0);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << h.name << ": the conversion crashed";
    int reset = 0, status = 0;
    long before = 0, peak = 0;
    char fault[128] = "";
    FILE* f = std::fopen(report.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fscanf(f, "%d %ld %ld %d %127s", &reset, &before, &peak, &status, fault), 5);
    std::fclose(f);
    EXPECT_EQ(status, h.reports ? 2 : 0) << h.name;
    EXPECT_STREQ(fault, "-") << h.name;
    // No event that overruns its track is copied whole into each track.
    EXPECT_LE(readfile(out).size(), 2 * input.size() + 65536) << h.name << ": output size";
    if (!reset)
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    // Room for the sanitizers' shadow and quarantine; far below any of the
    // declared sizes (256 MiB and more).
    long bound = static_cast<long>(4 * input.size()) + 8 * 1024 * 1024;
    EXPECT_LE(peak - before, bound) << h.name;
}

INSTANTIATE_TEST_SUITE_P(Hostile, BoundedMemory, ::testing::ValuesIn(hostiles),
                         [](const ::testing::TestParamInfo<Hostile>& i) { return std::to_string(i.index); });

struct Growing {
    const char* name;
    Bytes (*make)(size_t units);  // an input of about `units` repeated parts
    bool merge;
    int perbyte;  // bytes read per input byte at most
};

Bytes onetrack(const Bytes& events)
{
    return cat(mthd(0, 1, 96), mtrk(events));
}

// Each window refill brings in 1024 bytes. The plain reader refills about
// once per window of input, but a sysex event's end is looked for in a
// full window (one refill per sysex), and the merging reader refills when
// it changes tracks; hence the larger bounds for those rows.
const Growing growing[] = {
    {"ordinary notes", [](size_t n) { return onetrack(notes(n)); }, false, 3},
    {"short sysex whose two-byte length points far ahead",
     [](size_t n) {
         // F0, then FF 7F (a length field of 16383 with no F7 at its end),
         // then F7: a three-byte message ended by its F7.
         return onetrack(repeat(bytes({0x00, 0xF0, 0xFF, 0x7F, 0xF7}), n));
     },
     false, 1024 / 5 + 8},
    {"sysex found by its F7 far beyond the window",
     [](size_t n) { return onetrack(repeat(cat(bytes({0x00, 0xF0, 0x80}), cat(Bytes(3000, 0x11), bytes({0xF7}))), n / 600)); },
     false, 8},
    {"long meta events",
     [](size_t n) { return onetrack(repeat(cat(bytes({0x00, 0xFF, 0x01, 0x8F, 0x50}), Bytes(2000, 0x61)), n / 400)); },
     false, 3},
    {"junk without a header",
     [](size_t n) { return Bytes(n * 3, 'M'); },
     false, 3},
    {"junk and a header at the end",
     [](size_t n) { return cat(Bytes(n * 3, 'T'), onetrack(notes(2))); },
     false, 3},
    {"a file cut inside its last track",
     [](size_t n) {
         Bytes b = onetrack(notes(n));
         b.resize(b.size() - 2);
         return b;
     },
     false, 3},
    {"two interleaved tracks, merged",
     [](size_t n) {
         // One tick apart, so that every event comes from the other track.
         return cat(mthd(1, 2, 96), cat(mtrk(notes(n / 2, 1)), mtrk(notes(n / 2, 1))));
     },
     true, 1024 / 3 + 8},
};

void PrintTo(const Growing& g, std::ostream* os)
{
    *os << g.name;
}

class LinearWork : public ::testing::TestWithParam<Growing> {};

// Work at one size and at eight times that size: linear reading does about
// eight times the work, where a quadratic one would do 64 times as much.
// The plain reader also reads each byte only a few times; the merging
// reader refills its window whenever it changes tracks, so its work per
// byte is larger but still does not grow with the input.
TEST_P(LinearWork, ReadWorkGrowsLinearlyWithTheInput)
{
    const Growing& g = GetParam();
    long long work[2] = {0, 0};
    size_t size[2] = {0, 0};
    const size_t units[2] = {3000, 24000};
    for (int k = 0; k < 2; k++) {
        Bytes input = g.make(units[k]);
        size[k] = input.size();
        if (g.merge) {
            Counting<MidiMergeRead> r(input);
            r.run();
            work[k] = r.work;
        } else {
            Counting<MidiRead> r(input);
            r.run();
            work[k] = r.work;
        }
    }
    double growth = static_cast<double>(work[1]) / static_cast<double>(std::max<long long>(work[0], 1));
    double sizegrowth = static_cast<double>(size[1]) / static_cast<double>(size[0]);
    EXPECT_LE(growth, sizegrowth * 1.5) << g.name << ": work " << work[0] << " then " << work[1];
    EXPECT_LE(work[1], g.perbyte * static_cast<long long>(size[1]) + 65536) << g.name << ": work " << work[1];
}

INSTANTIATE_TEST_SUITE_P(Inputs, LinearWork, ::testing::ValuesIn(growing),
                         [](const ::testing::TestParamInfo<Growing>& i) { return std::to_string(i.index); });

// ---------------------------------------------------------------------------
// An input that another program shortens while it is read.

// Cuts the file it reads to `cut` bytes at its 100th delta time, and keeps
// the reports it gets.
template <class Base>
class Cutter : public Base {
public:
    Cutter(const char* name, off_t cut) : Base(name), name_(name), cut_(cut) {}
    std::vector<std::string> errors;
    void time(int32_t delta) override
    {
        Base::time(delta);
        if (++times_ == 100 && truncate(name_, cut_) != 0)
            errors.push_back("cannot truncate");
    }
    void error(const char* m) override { errors.push_back(m); }
    void warning(const char*) override {}

private:
    const char* name_;
    off_t cut_;
    int times_ = 0;
};

enum class Reader { plain, merged, copy };

// Runs one reader on a fresh copy of file in a child, which reports run()'s
// result and the errors: a reader that dies of its input (a map whose
// pages the cut took away gives SIGBUS) fails the case, not the test.
std::string readcut(const TempDir& dir, const Bytes& file, off_t cut, Reader which)
{
    std::string in = dir.path("in.mid"), report = dir.path("report");
    writefile(in, file);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        int ok = -1;
        std::vector<std::string> errors;
        if (which == Reader::plain) {
            Cutter<MidiRead> r(in.c_str(), cut);
            ok = r.run();
            errors = r.errors;
        } else if (which == Reader::merged) {
            Cutter<MidiMergeRead> r(in.c_str(), cut);
            ok = r.run();
            errors = r.errors;
        } else {
            fuzztarget::QuietWriter w("/dev/null");
            Cutter<MidiCopy> r(in.c_str(), cut);
            r.setdest(&w);
            ok = r.run();
            errors = r.errors;
        }
        std::string text = format("run %d", ok);
        for (const std::string& e : errors)
            text += ", " + e;
        writefile(report, Bytes(text.begin(), text.end()));
        _exit(0);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid)
        return "no child";
    if (!WIFEXITED(ws))
        return format("crashed (signal %d)", WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
    return slurp(report);
}

// The cut comes early, while the readers still have most of the file ahead
// of them (two tracks of 300 KB whose events take turns in a merged read):
// each reports the short read as the end of the file and run() fails.
TEST(ShrinkingInput, EveryReaderReportsTheEndOfTheFileAndFails)
{
    const Bytes file = cat(mthd(1, 2, 96), cat(mtrk(notes(100000, 1)), mtrk(notes(100000, 1))));
    const off_t cuts[] = {0, 64, static_cast<off_t>(file.size() / 4), static_cast<off_t>(file.size() * 3 / 4)};
    const std::pair<Reader, const char*> readers[] = {
        {Reader::plain, "plain"}, {Reader::merged, "merged"}, {Reader::copy, "copy"}};
    TempDir dir;
    for (off_t cut : cuts) {
        for (const auto& reader : readers) {
            SCOPED_TRACE(format("%s reader, cut to %lld bytes", reader.second, static_cast<long long>(cut)));
            std::string got = readcut(dir, file, cut, reader.first);
            EXPECT_EQ(got.rfind("run 0, ", 0), 0u) << got;
            EXPECT_NE(got.find("unexpected end of file"), std::string::npos) << got;
        }
    }
}

// ---------------------------------------------------------------------------
// Outputs that are not regular files, and outputs that fail. These run the
// real executable: what matters is what a user sees.

// The conversion example: a note-on and its note-off, an octave up.
const Bytes example = smf({bytes({0x00, 0x90, 0x3C, 0x64,    // note-on 60, velocity 100
                                  0x60, 0x80, 0x3C, 0x40,    // note-off after 96 ticks
                                  0x00, 0xFF, 0x2F, 0x00})});  // end of track
const Bytes expected = smf({bytes({0x00, 0x90, 0x48, 0x64, 0x60, 0x80, 0x48, 0x40, 0x00, 0xFF, 0x2F, 0x00})});

using testutil::quote;

TEST(SpecialOutputs, DevNullTakesTheWholeFile)
{
    TempDir dir;
    std::string in = dir.path("in.mid");
    writefile(in, example);
    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readfile(in), example);
}

// Two sizes: the small example, and some 100 KB, far more than the
// writer's buffer and the pipe's, so that chunk lengths patched after the
// first bytes went out would show.
TEST(SpecialOutputs, PipeGetsTheSameBytesAsAFile)
{
    TempDir dir;
    std::string in = dir.path("in.mid"), piped = dir.path("piped.mid"), plain = dir.path("plain.mid");
    std::string status = dir.path("status"), script = dir.path("pipe.sh");
    for (const Bytes& input : {example, smf({notes(10), notes(33000, 1)})}) {
        writefile(in, input);
        Result f = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " " + quote(plain));
        ASSERT_EQ(f.status, 0) << f.err;
        // A script of its own, so that the pipe is the tool's standard
        // output and the tool's status, not the pipe's, is kept.
        std::string text = "{ " + quote(PITCHNUDGE_EXE) + " -q -note 12 -channel 1 " + quote(in) + " /dev/stdout; echo $? >" +
                           quote(status) + "; } | cat >" + quote(piped) + "\n";
        writefile(script, Bytes(text.begin(), text.end()));
        Result r = run("sh " + quote(script));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(status), "0\n");
        Bytes got = readfile(piped);
        EXPECT_EQ(got.size(), readfile(plain).size());
        EXPECT_TRUE(got == readfile(plain)) << "the piped output differs from the file";
    }
}

TEST(SpecialOutputs, TerminalGetsTheSameBytesAsAFile)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    std::string slave = ptsname(master);
    // Raw mode, so that the terminal passes the bytes unchanged (no CR
    // added before 0A, no echo back to the reader).
    int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(s, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(s, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(s, TCSANOW, &t), 0);

    TempDir dir;
    std::string in = dir.path("in.mid");
    writefile(in, example);
    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " " + quote(slave));
    EXPECT_EQ(r.status, 0) << r.err;

    Bytes got;
    pollfd p = {master, POLLIN, 0};
    unsigned char buf[256];
    while (got.size() < expected.size() && poll(&p, 1, 2000) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    close(s);
    close(master);
    EXPECT_EQ(hex(got), hex(expected));
}

TEST(FailingOutputs, DiskFullIsAWriteErrorWithStatus3)
{
    TempDir dir;
    std::string in = dir.path("in.mid");
    writefile(in, example);
    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " /dev/full");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("midi write error: write error (maybe disk full)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readfile(in), example);
}

// A read error outranks the write error: status 2.
TEST(FailingOutputs, DiskFullAfterAReadErrorIsStatus2)
{
    TempDir dir;
    std::string in = dir.path("in.mid");
    Bytes cut(example.begin(), example.end() - 5);  // the last track cut short
    writefile(in, cut);
    Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " /dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("// error: "), std::string::npos);
    EXPECT_NE(r.err.find("midi write error: write error (maybe disk full)\n"), std::string::npos) << r.err;
    EXPECT_EQ(readfile(in), cut);
}

// An output that cannot be created: the system's report for that name,
// status 1, nothing created, and the input as it was.
TEST(FailingOutputs, UncreatableOutputGetsTheSystemsReport)
{
    TempDir dir;
    std::string in = dir.path("in.mid");
    writefile(in, example);
    std::string lockeddir = dir.path("locked");
    mkdir(lockeddir.c_str(), 0500);
    struct Row {
        std::string output;
        const char* why;
    };
    std::vector<Row> rows = {
        {dir.path("missing/out.mid"), "a directory that does not exist"},
        {in + "/out.mid", "a path through a regular file"},
        {dir.path(""), "a directory itself"},
    };
    // Permission bits do not hold back the superuser; sysfs refuses new
    // files to everyone.
    if (geteuid() != 0)
        rows.push_back({lockeddir + "/out.mid", "a directory without write permission"});
    else
        rows.push_back({"/sys/smfkit-robustness-out.mid", "a directory nobody may create files in"});
    for (const Row& row : rows) {
        // The report the system gives for creating that name.
        errno = 0;
        FILE* probe = std::fopen(row.output.c_str(), "wb");
        if (probe) {  // not refused on this system: nothing to test
            std::fclose(probe);
            std::remove(row.output.c_str());
            continue;
        }
        std::string report = row.output + ": " + std::strerror(errno) + "\n";

        Result r = pitchnudge("-q -note 12 -channel 1 " + quote(in) + " " + quote(row.output));
        EXPECT_EQ(r.status, 1) << row.why;
        EXPECT_EQ(r.err, report) << row.why;
        EXPECT_EQ(readfile(in), example) << row.why;
    }
    EXPECT_FALSE(exists(lockeddir + "/out.mid"));
    chmod(lockeddir.c_str(), 0700);
}

}  // namespace
