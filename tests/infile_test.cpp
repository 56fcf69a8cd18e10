// The reader's input (InFile) and the read window of MidiRead: positioned
// reads from every kind of input, the whole-file load limit, and the window
// operations with their invariant, refills, seeks and end-of-input reports.
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unistd.h>

using testutil::Bytes;
using testutil::TempDir;

namespace {

// Byte i of a test input; distinct enough that a read from a wrong position
// shows (period 251, a prime, so it never lines up with the 1024 window).
Bytes pattern(int32_t n, int salt = 0)
{
    Bytes b(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        b[static_cast<size_t>(i)] = static_cast<unsigned char>((i + salt) % 251);
    return b;
}

Bytes slice(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// Rewrites a file in place (same size, new bytes), so that a reader holding
// it in memory and one reading it from the file see different bytes.
void overwrite(const std::string& path, const Bytes& b)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    std::fclose(f);
}

// A reader that records its reports and opens its window to the test.
class Probe : public MidiRead {
public:
    using MidiRead::MidiRead;

    std::vector<std::string> msgs;
    void error(const char* m) override { msgs.push_back(std::string("error ") + m); }
    void warning(const char* m) override { msgs.push_back(std::string("warning ") + m); }

    using MidiRead::bufleft_;
    using MidiRead::bufofs_;
    using MidiRead::curpos_;
    using MidiRead::eof_;
    using MidiRead::eventpos_;
    using MidiRead::varlenbytes_;
    using MidiRead::readblock;

    // The window holds exactly the input bytes from curpos_ - bufofs_ up to
    // curpos_ + bufleft_, within the 1024-byte buffer.
    testing::AssertionResult window(const Bytes& input) const
    {
        if (bufofs_ < 0 || bufleft_ < 0 || bufofs_ + bufleft_ > bufsize || curpos_ < 0)
            return testing::AssertionFailure()
                   << "bufofs_ " << bufofs_ << " bufleft_ " << bufleft_ << " curpos_ " << curpos_;
        long long start = static_cast<long long>(curpos_) - bufofs_;
        long long len = bufofs_ + bufleft_;
        if (start + len > static_cast<long long>(input.size()))
            return testing::AssertionFailure() << "window [" << start << ", " << start + len
                                               << ") beyond input of " << input.size();
        if (len && std::memcmp(buf_, input.data() + start, static_cast<size_t>(len)) != 0)
            return testing::AssertionFailure() << "window bytes differ from input at " << start;
        return testing::AssertionSuccess();
    }
};

// ---------------------------------------------------------------------------
// InFile

enum class Source { memory, name, nameloaded, handed };

const char* sourcename(Source s)
{
    switch (s) {
    case Source::memory: return "memory";
    case Source::name: return "name";
    case Source::nameloaded: return "nameloaded";
    default: return "handed";
    }
}

// One input of each kind over the same bytes. The memory image stays owned
// by the caller; a handed-in FILE is closed by the test after the reader.
struct Input {
    TempDir dir;
    Bytes bytes;
    std::string path;
    FILE* handed = nullptr;
    ~Input()
    {
        if (handed)
            std::fclose(handed);
    }
    template <class T>
    std::unique_ptr<T> open(Source s)
    {
        path = dir.path("in.mid");
        testutil::writefile(path, bytes);
        switch (s) {
        case Source::memory: return std::make_unique<T>(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
        case Source::name: return std::make_unique<T>(path.c_str(), nullptr, 0);
        case Source::nameloaded: return std::make_unique<T>(path.c_str(), nullptr, 1);
        default:
            handed = std::fopen(path.c_str(), "rb");
            return std::make_unique<T>(nullptr, handed, 0);
        }
    }
};

void PrintTo(Source s, std::ostream* os) { *os << sourcename(s); }

class InFileRead : public testing::TestWithParam<Source> {};

// read(pos, dest, n) copies what the input holds from pos, and nothing for
// the refused arguments, whatever kind of input it is.
TEST_P(InFileRead, CopiesWhatTheInputHolds)
{
    Input in;
    in.bytes = pattern(10, 100);
    auto f = in.open<InFile>(GetParam());
    ASSERT_EQ(f->size(), 10);

    struct Row {
        int32_t pos, n, expect;
    } rows[] = {
        {0, 10, 10},   // all of it
        {3, 4, 4},     // from the middle
        {8, 5, 2},     // cut at the end
        {9, 1, 1},     // the last byte
        {10, 1, 0},    // at the end
        {11, 1, 0},    // past the end
        {0, 0, 0},     // nothing asked
        {0, -1, 0},    // negative count
        {-1, 4, 0},    // negative position
    };
    for (const Row& r : rows) {
        unsigned char dest[16];
        std::memset(dest, 0xEE, sizeof dest);
        int32_t got = f->read(r.pos, dest, r.n);
        EXPECT_EQ(got, r.expect) << "pos " << r.pos << " n " << r.n;
        if (got > 0) {
            EXPECT_EQ(Bytes(dest, dest + got), slice(in.bytes, static_cast<size_t>(r.pos), static_cast<size_t>(got)));
        }
        // Nothing beyond the count is touched.
        EXPECT_EQ(dest[got > 0 ? got : 0], 0xEE) << "pos " << r.pos << " n " << r.n;
    }
    EXPECT_EQ(f->read(0, nullptr, 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, InFileRead,
                         testing::Values(Source::memory, Source::name, Source::nameloaded, Source::handed),
                         [](const testing::TestParamInfo<Source>& i) { return sourcename(i.param); });

TEST(InFile, OpensByNameAndMeasures)
{
    TempDir d;
    std::string path = d.path("a.mid");
    testutil::writefile(path, pattern(300));
    InFile f(path.c_str(), nullptr, 0);
    EXPECT_NE(f.getf(), nullptr);
    EXPECT_EQ(f.size(), 300);
}

TEST(InFile, MissingFileHasNoInput)
{
    TempDir d;
    std::string path = d.path("nosuch.mid");
    InFile f(path.c_str(), nullptr, 1);
    EXPECT_EQ(f.getf(), nullptr);
    EXPECT_EQ(f.size(), 0);
    unsigned char b[4];
    EXPECT_EQ(f.read(0, b, 4), 0);

    InFile none(static_cast<const char*>(nullptr), nullptr, 0);
    EXPECT_EQ(none.getf(), nullptr);
    EXPECT_EQ(none.size(), 0);
}

// A reader on a name that cannot be opened behaves like an empty input.
TEST(InFile, ReaderOnMissingFileReportsEndOfFile)
{
    TempDir d;
    std::string path = d.path("nosuch.mid");
    Probe r(path.c_str());
    EXPECT_EQ(r.getf(), nullptr);
    EXPECT_EQ(r.readbytes(1), nullptr);
    EXPECT_EQ(r.msgs, std::vector<std::string>{"error unexpected end of file"});
    EXPECT_EQ(r.eof_, 1);
    EXPECT_EQ(r.curpos_, 0);
}

// A FILE handed in is measured, left at its start and not closed.
TEST(InFile, HandedFileIsRewoundAndLeftOpen)
{
    TempDir d;
    Bytes b = pattern(50);
    testutil::writefile(d.path("a.mid"), b);
    FILE* fp = std::fopen(d.path("a.mid").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fseek(fp, 17, SEEK_SET), 0);
    {
        InFile f(nullptr, fp, 0);
        EXPECT_EQ(f.getf(), fp);
        EXPECT_EQ(f.size(), 50);
        EXPECT_EQ(std::ftell(fp), 0);
        unsigned char got[5];
        ASSERT_EQ(f.read(20, got, 5), 5);
        EXPECT_EQ(Bytes(got, got + 5), slice(b, 20, 5));
    }
    // Still open and usable after the InFile is gone.
    ASSERT_EQ(std::fseek(fp, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(fp), b[0]);
    EXPECT_EQ(std::fclose(fp), 0);
}

// A FILE handed in at some position is loaded whole from its start.
TEST(InFile, HandedFileLoadsFromItsStart)
{
    TempDir d;
    Bytes b = pattern(64);
    testutil::writefile(d.path("a.mid"), b);
    FILE* fp = std::fopen(d.path("a.mid").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fseek(fp, 30, SEEK_SET), 0);
    {
        InFile f(nullptr, fp, 1);
        overwrite(d.path("a.mid"), pattern(64, 7));
        unsigned char got[64];
        ASSERT_EQ(f.read(0, got, 64), 64);
        EXPECT_EQ(Bytes(got, got + 64), b);
    }
    std::fclose(fp);
}

// An owned image is released with the object (the leak checker of the
// sanitizer build sees it otherwise); one not owned is left alone.
TEST(InFile, MemoryImageOwnership)
{
    Bytes b = pattern(40);
    auto* owned = static_cast<unsigned char*>(std::malloc(b.size()));
    ASSERT_NE(owned, nullptr);
    std::memcpy(owned, b.data(), b.size());
    {
        InFile f(owned, 40, 1);
        EXPECT_EQ(f.size(), 40);
        EXPECT_EQ(f.getf(), nullptr);
        unsigned char got[3];
        ASSERT_EQ(f.read(37, got, 8), 3);
        EXPECT_EQ(Bytes(got, got + 3), slice(b, 37, 3));
    }

    Bytes kept = b;
    {
        InFile f(kept.data(), 40, 0);
        EXPECT_EQ(f.size(), 40);
    }
    EXPECT_EQ(kept, b);
}

TEST(InFile, EmptyImages)
{
    unsigned char one[1] = {0x4D};
    struct Row {
        const char* name;
        const unsigned char* mem;
        int32_t size;
    } rows[] = {
        {"null image", nullptr, 10},
        {"size 0", one, 0},
        {"negative size", one, -5},
    };
    for (const Row& r : rows) {
        InFile f(r.mem, r.size, 0);
        EXPECT_EQ(f.size(), 0) << r.name;
        EXPECT_EQ(f.getf(), nullptr) << r.name;
        unsigned char b[4];
        EXPECT_EQ(f.read(0, b, 4), 0) << r.name;
    }
}

// Files up to 32767 bytes are held in memory when asked; from 32768 on they
// are read from the file. Overwriting the file after construction shows
// which: an image still gives the old bytes.
TEST(InFile, WholeFileLoadLimit)
{
    struct Row {
        int32_t size;
        int loadwhole;
        bool handed;
        bool inmemory;
    } rows[] = {
        {32767, 1, false, true},
        {32768, 1, false, false},
        {32767, 0, false, false},
        {1, 1, false, true},
        {32767, 1, true, true},
        {32768, 1, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "size " << r.size << " loadwhole " << r.loadwhole
                                        << (r.handed ? " handed" : " by name"));
        TempDir d;
        std::string path = d.path("a.mid");
        Bytes before = pattern(r.size), after = pattern(r.size, 1);
        testutil::writefile(path, before);
        FILE* fp = r.handed ? std::fopen(path.c_str(), "rb") : nullptr;
        {
            InFile f(r.handed ? nullptr : path.c_str(), fp, r.loadwhole);
            ASSERT_EQ(f.size(), r.size);
            overwrite(path, after);
            const Bytes& expect = r.inmemory ? before : after;
            for (int32_t pos : {int32_t{0}, r.size - 1}) {
                unsigned char c = 0;
                ASSERT_EQ(f.read(pos, &c, 1), 1);
                EXPECT_EQ(c, expect[static_cast<size_t>(pos)]) << "pos " << pos;
            }
        }
        if (fp)
            std::fclose(fp);
    }
}

// The window reads the same way through a whole-file image: a reader with
// loadwhole on a 32767-byte file keeps giving the loaded bytes.
TEST(InFile, ReaderWindowOverLoadedImage)
{
    TempDir d;
    std::string path = d.path("a.mid");
    Bytes before = pattern(32767);
    testutil::writefile(path, before);
    Probe r(path.c_str(), nullptr, 1);
    overwrite(path, pattern(32767, 3));
    r.seek(30000);
    const unsigned char* p = r.readbytes(1024);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 1024), slice(before, 30000, 1024));
    EXPECT_TRUE(r.window(before));
}

// ---------------------------------------------------------------------------
// MidiRead: the read window

enum class Op { byte, r16, r24, r32, varlen };

struct ReadRow {
    const char* name;
    Bytes input;
    Op op;
    long long value;
    int32_t cursor;     // where the cursor stands afterwards
    int varlenbytes;    // -1: not a variable-length read
    int errors;         // "unexpected end of file" reports
};

void PrintTo(const ReadRow& r, std::ostream* os) { *os << r.name; }

long long apply(Probe& r, Op op)
{
    switch (op) {
    case Op::byte: return r.readbyte();
    case Op::r16: return r.read16();
    case Op::r24: return r.read24();
    case Op::r32: return r.read32();
    default: return r.readvarlen();
    }
}

class PrimitiveRead : public testing::TestWithParam<ReadRow> {};

// Each read from an empty window (it refills) and from a window that
// already holds the input (it need not).
TEST_P(PrimitiveRead, ValueCursorAndReports)
{
    const ReadRow& row = GetParam();
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "window filled" : "window empty");
        Probe r(row.input.data(), static_cast<int32_t>(row.input.size()), 0);
        if (warm)
            r.getbytes(1);
        EXPECT_EQ(apply(r, row.op), row.value);
        EXPECT_EQ(r.curpos_, row.cursor);
        if (row.varlenbytes >= 0) {
            EXPECT_EQ(r.varlenbytes_, row.varlenbytes);
        }
        EXPECT_EQ(r.msgs, std::vector<std::string>(static_cast<size_t>(row.errors), "error unexpected end of file"));
        EXPECT_EQ(r.eof_, row.errors ? 1 : 0);
        EXPECT_TRUE(r.window(row.input));
    }
}

const ReadRow readrows[] = {
    {"byte_00", testutil::bytes({0x00}), Op::byte, 0, 1, -1, 0},
    {"byte_FF", testutil::bytes({0xFF, 0x01}), Op::byte, 255, 1, -1, 0},
    {"byte_none", {}, Op::byte, -1, 0, -1, 1},
    {"r16_FFFE", testutil::bytes({0xFF, 0xFE}), Op::r16, -2, 2, -1, 0},
    {"r16_1234", testutil::bytes({0x12, 0x34, 0x56}), Op::r16, 0x1234, 2, -1, 0},
    {"r16_7FFF", testutil::bytes({0x7F, 0xFF}), Op::r16, 32767, 2, -1, 0},
    {"r16_short", testutil::bytes({0x12}), Op::r16, 0, 0, -1, 1},
    {"r24_FFFFFF", testutil::bytes({0xFF, 0xFF, 0xFF}), Op::r24, 0xFFFFFF, 3, -1, 0},
    {"r24_07A120", testutil::bytes({0x07, 0xA1, 0x20}), Op::r24, 500000, 3, -1, 0},
    {"r24_short", testutil::bytes({0x07, 0xA1}), Op::r24, 0, 0, -1, 1},
    {"r32_MThd", testutil::bytes({0x4D, 0x54, 0x68, 0x64}), Op::r32, 0x4D546864, 4, -1, 0},
    {"r32_FFFFFFFE", testutil::bytes({0xFF, 0xFF, 0xFF, 0xFE}), Op::r32, -2, 4, -1, 0},
    {"r32_80000000", testutil::bytes({0x80, 0x00, 0x00, 0x00}), Op::r32, INT32_MIN, 4, -1, 0},
    // Three bytes left: one report, nothing consumed.
    {"r32_three_left", testutil::bytes({0x00, 0x00, 0x06}), Op::r32, 0, 0, -1, 1},
    {"varlen_00", testutil::bytes({0x00, 0x7F}), Op::varlen, 0, 1, 1, 0},
    {"varlen_7F", testutil::bytes({0x7F}), Op::varlen, 127, 1, 1, 0},
    {"varlen_8100", testutil::bytes({0x81, 0x00}), Op::varlen, 128, 2, 2, 0},
    {"varlen_C000", testutil::bytes({0xC0, 0x00}), Op::varlen, 0x2000, 2, 2, 0},
    {"varlen_81808000", testutil::bytes({0x81, 0x80, 0x80, 0x00}), Op::varlen, 0x200000, 4, 4, 0},
    {"varlen_FFFFFF7F", testutil::bytes({0xFF, 0xFF, 0xFF, 0x7F}), Op::varlen, 0x0FFFFFFF, 4, 4, 0},
    // A fourth byte with its top bit set still ends the quantity; the 7F
    // after it is the next item.
    {"varlen_five_bytes", testutil::bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), Op::varlen, 0x0FFFFFFF, 4, 4, 0},
    // Cut off: the byte read's report and the quantity's own.
    {"varlen_cut", testutil::bytes({0x81, 0x80}), Op::varlen, 0, 2, 2, 1},
    {"varlen_none", {}, Op::varlen, 0, 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Window, PrimitiveRead, testing::ValuesIn(readrows),
                         [](const testing::TestParamInfo<ReadRow>& i) { return std::string(i.param.name); });

// A quantity that begins in the last bytes of the window and ends beyond
// it: the read refills on the way and gives the whole value.
TEST(Window, VarlenAcrossTheWindowEnd)
{
    struct Row {
        Bytes q;
        uint32_t value;
    } rows[] = {
        {testutil::bytes({0x81, 0x80, 0x80, 0x00}), 0x200000},
        {testutil::bytes({0xFF, 0xFF, 0xFF, 0x7F}), 0x0FFFFFFF},
        {testutil::bytes({0x83, 0x00}), 0x180},
    };
    for (const Row& row : rows) {
        for (int32_t inwindow = 1; inwindow < static_cast<int32_t>(row.q.size()); inwindow++) {
            Bytes in = pattern(1100);
            int32_t at = 1024 - inwindow;
            std::copy(row.q.begin(), row.q.end(), in.begin() + at);
            Probe r(in.data(), 1100, 0);
            r.getbytes(1);  // window: 0..1023
            r.seek(at);
            EXPECT_EQ(r.readvarlen(), row.value) << testutil::hex(row.q) << " with " << inwindow << " in the window";
            EXPECT_EQ(r.varlenbytes_, row.q.size());
            EXPECT_EQ(r.curpos_, at + static_cast<int32_t>(row.q.size()));
            EXPECT_TRUE(r.msgs.empty());
            EXPECT_TRUE(r.window(in));
        }
    }
}

// After a short read32 the three bytes are still there to read. The input
// has one end: the second read past it is not reported again.
TEST(Window, ShortReadLeavesBytesUnread)
{
    Bytes in = testutil::bytes({0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C});
    Probe r(in.data(), 6, 0);
    r.seek(3);
    EXPECT_EQ(r.read32(), 0);
    EXPECT_EQ(r.curpos_, 3);
    EXPECT_EQ(r.readbyte(), 0x0A);
    EXPECT_EQ(r.read16(), 0x0B0C);
    EXPECT_EQ(r.readbyte(), -1);
    EXPECT_EQ(r.eof_, 1);
    EXPECT_EQ(r.msgs, std::vector<std::string>(1, "error unexpected end of file"));
    EXPECT_TRUE(r.window(in));
}

TEST(Window, ZeroCountsChangeNothing)
{
    Bytes in = pattern(100);
    Probe r(in.data(), 100, 0);
    r.readbytes(10);
    int16_t left = r.bufleft_, ofs = r.bufofs_;
    EXPECT_EQ(r.getbytes(0), nullptr);
    EXPECT_EQ(r.readbytes(0), nullptr);
    EXPECT_EQ(r.curpos_, 10);
    EXPECT_EQ(r.bufleft_, left);
    EXPECT_EQ(r.bufofs_, ofs);
    EXPECT_EQ(r.eof_, 0);
    EXPECT_TRUE(r.msgs.empty());
}

TEST(WindowDeathTest, NegativeCountIsAWrongCall)
{
    Bytes in = pattern(10);
    Probe r(in.data(), 10, 0);
    EXPECT_DEATH(r.getbytes(-1), "Assertion failed: n >= 0, file SMFKIT, line [0-9]+");
}

// getbytes never moves the cursor; the pointer is to the bytes at it.
TEST(Window, GetbytesPeeks)
{
    Bytes in = pattern(2000);
    Probe r(in.data(), 2000, 0);
    r.seek(1500);
    const unsigned char* p = r.getbytes(300);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 300), slice(in, 1500, 300));
    EXPECT_EQ(r.curpos_, 1500);
    EXPECT_TRUE(r.window(in));
    // More than is left: null, still no move and no report.
    EXPECT_EQ(r.getbytes(501), nullptr);
    EXPECT_EQ(r.curpos_, 1500);
    EXPECT_TRUE(r.msgs.empty());
    EXPECT_TRUE(r.window(in));
}

// Large requests, from the window or whole from the reader's own block,
// and requests that run past the end of the input.
struct BigRow {
    const char* name;
    int32_t size, pos, n;
    bool served;
};

void PrintTo(const BigRow& r, std::ostream* os) { *os << r.name; }

class BigRead : public testing::TestWithParam<BigRow> {};

TEST_P(BigRead, ServedWholeOrReportedOnce)
{
    const BigRow& row = GetParam();
    Bytes in = pattern(row.size);
    Probe r(in.data(), row.size, 0);
    r.readbytes(row.pos ? 1 : 0);  // fills the window from 0
    r.seek(row.pos);
    const unsigned char* p = r.readbytes(row.n);
    EXPECT_TRUE(r.window(in));
    if (row.served) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Bytes(p, p + row.n), slice(in, static_cast<size_t>(row.pos), static_cast<size_t>(row.n)));
        EXPECT_EQ(r.curpos_, row.pos + row.n);
        EXPECT_TRUE(r.msgs.empty());
        EXPECT_EQ(r.eof_, 0);
        // Reading goes on right after the block.
        if (row.pos + row.n < row.size) {
            EXPECT_EQ(r.readbyte(), in[static_cast<size_t>(row.pos + row.n)]);
            EXPECT_TRUE(r.window(in));
        }
    } else {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(r.curpos_, row.pos);
        EXPECT_EQ(r.msgs, std::vector<std::string>{"error unexpected end of file"});
        EXPECT_EQ(r.eof_, 1);
    }
}

const BigRow bigrows[] = {
    // 1014 bytes left in the window: the 1024 need a refill from the cursor.
    {"window_refill_1024", 3000, 10, 1024, true},
    {"window_exactly_to_end", 1024, 0, 1024, true},
    {"window_past_end", 1500, 600, 1000, false},
    {"oversize_5000", 6000, 100, 5000, true},
    {"oversize_1025_exactly_left", 1025, 0, 1025, true},
    {"oversize_to_end", 7000, 2000, 5000, true},
    {"oversize_5000_past_end", 3000, 0, 5000, false},
    {"oversize_one_short", 6000, 1001, 5000, false},
};

INSTANTIATE_TEST_SUITE_P(Window, BigRead, testing::ValuesIn(bigrows),
                         [](const testing::TestParamInfo<BigRow>& i) { return std::string(i.param.name); });

// An over-size peek leaves the cursor and the window as they were, and the
// bytes can then be consumed.
TEST(Window, OversizePeekThenRead)
{
    Bytes in = pattern(6000);
    Probe r(in.data(), 6000, 0);
    r.readbytes(50);
    int16_t left = r.bufleft_, ofs = r.bufofs_;
    const unsigned char* p = r.getbytes(5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 5000), slice(in, 50, 5000));
    EXPECT_EQ(r.curpos_, 50);
    EXPECT_EQ(r.bufleft_, left);
    EXPECT_EQ(r.bufofs_, ofs);
    EXPECT_TRUE(r.window(in));
    p = r.readbytes(5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 5000), slice(in, 50, 5000));
    EXPECT_EQ(r.curpos_, 5050);
    EXPECT_TRUE(r.window(in));
    EXPECT_TRUE(r.msgs.empty());
}

// Seeks keep the window where they can. The reader runs on a file that is
// overwritten after the first fill: bytes still served from the window are
// the old ones, a refill brings the new ones.
TEST(Window, SeeksInsideAndOutsideTheWindow)
{
    TempDir d;
    std::string path = d.path("a.mid");
    Bytes oldb = pattern(3000), newb = pattern(3000, 1);
    testutil::writefile(path, oldb);
    Probe r(path.c_str());
    ASSERT_NE(r.readbytes(600), nullptr);  // window: old bytes 0..1023, cursor 600
    overwrite(path, newb);
    EXPECT_TRUE(r.window(oldb));

    // Nothing happens for the cursor's own position or a negative one.
    for (int32_t pos : {600, -1, -1000}) {
        r.seek(pos);
        EXPECT_EQ(r.curpos_, 600);
        EXPECT_EQ(r.bufofs_, 600);
        EXPECT_EQ(r.bufleft_, 424);
    }

    struct Row {
        int32_t pos;
        bool inwindow;
    } rows[] = {
        {5, true},      // back into the window
        {0, true},      // its first byte
        {1023, true},   // its last byte
        {700, true},    // forward inside it
    };
    for (const Row& row : rows) {
        r.seek(row.pos);
        EXPECT_EQ(r.curpos_, row.pos);
        EXPECT_EQ(r.bufofs_, row.pos);
        EXPECT_EQ(r.bufofs_ + r.bufleft_, 1024);
        EXPECT_TRUE(r.window(oldb)) << "pos " << row.pos;
        EXPECT_EQ(r.readbyte(), oldb[static_cast<size_t>(row.pos)]) << "pos " << row.pos;
    }

    // One past the window's end lies outside: the window is emptied and the
    // next read fills it from the file at the new position.
    r.seek(1024);
    EXPECT_EQ(r.bufleft_, 0);
    EXPECT_EQ(r.bufofs_, 0);
    EXPECT_EQ(r.readbyte(), newb[1024]);
    EXPECT_TRUE(r.window(newb));
    r.seek(100);
    EXPECT_EQ(r.bufleft_, 0);
    EXPECT_EQ(r.readbyte(), newb[100]);
    EXPECT_TRUE(r.window(newb));
    EXPECT_TRUE(r.msgs.empty());
}

// Seeking past the end is allowed; the next read finds nothing.
TEST(Window, SeekPastTheEnd)
{
    Bytes in = pattern(100);
    for (int32_t pos : {100, 5000, INT32_MAX}) {
        Probe r(in.data(), 100, 0);
        r.readbytes(1);
        r.seek(pos);
        EXPECT_EQ(r.curpos_, pos);
        EXPECT_EQ(r.bufleft_, 0);
        EXPECT_EQ(r.readbyte(), -1);
        EXPECT_EQ(r.readbytes(2000), nullptr);
        EXPECT_EQ(r.curpos_, pos);
        EXPECT_EQ(r.msgs, std::vector<std::string>(1, "error unexpected end of file"));
        // Back into the input, reading works again.
        r.seek(99);
        EXPECT_EQ(r.readbyte(), in[99]);
        EXPECT_TRUE(r.window(in));
    }
}

// A mixed run of window operations from every kind of input, with the
// window invariant checked after each step.
class WindowScript : public testing::TestWithParam<Source> {};

TEST_P(WindowScript, SameBytesFromEveryInput)
{
    Input in;
    in.bytes = pattern(3000, 9);
    const Bytes& b = in.bytes;
    auto r = in.open<Probe>(GetParam());
    ASSERT_EQ(r->size(), 3000);
    auto at = [&](int32_t pos, int32_t n) { return slice(b, static_cast<size_t>(pos), static_cast<size_t>(n)); };

    const unsigned char* p = r->getbytes(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 4), at(0, 4));
    EXPECT_TRUE(r->window(b));

    EXPECT_EQ(r->readbyte(), b[0]);
    EXPECT_EQ(r->read16(), static_cast<int16_t>(b[1] << 8 | b[2]));
    EXPECT_EQ(r->curpos_, 3);
    EXPECT_TRUE(r->window(b));

    r->seek(1020);  // inside: 4 bytes left, a read of 8 refills
    p = r->readbytes(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 8), at(1020, 8));
    EXPECT_EQ(r->bufofs_, 8);
    EXPECT_TRUE(r->window(b));

    r->seek(100);
    p = r->readbytes(2500);  // larger than the window, served whole
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 2500), at(100, 2500));
    EXPECT_EQ(r->curpos_, 2600);
    EXPECT_TRUE(r->window(b));

    EXPECT_EQ(static_cast<uint32_t>(r->read32()),
              static_cast<uint32_t>(b[2600]) << 24 | static_cast<uint32_t>(b[2601]) << 16 |
                  static_cast<uint32_t>(b[2602]) << 8 | b[2603]);
    EXPECT_TRUE(r->window(b));

    r->seek(2990);
    EXPECT_EQ(r->readbytes(16), nullptr);  // 10 left
    EXPECT_EQ(r->curpos_, 2990);
    EXPECT_EQ(r->eof_, 1);
    EXPECT_TRUE(r->window(b));
    p = r->readbytes(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 10), at(2990, 10));
    EXPECT_EQ(r->msgs, std::vector<std::string>{"error unexpected end of file"});
    EXPECT_TRUE(r->window(b));
}

INSTANTIATE_TEST_SUITE_P(Inputs, WindowScript,
                         testing::Values(Source::memory, Source::name, Source::nameloaded, Source::handed),
                         [](const testing::TestParamInfo<Source>& i) { return sourcename(i.param); });

// Reading straight through a file several times the size of the block the
// window is refilled from: every read, of every size, at positions that fall
// anywhere against the window and the block, gives the input's bytes; seeks
// back into bytes read before and forward past the block do too; the end of
// the input is reported once. The memory image is the reference.
class StraightThrough : public testing::TestWithParam<Source> {};

TEST_P(StraightThrough, EveryByteInOrder)
{
    Input in;
    in.bytes = pattern(3 * 65536 + 300, 5);
    const Bytes& b = in.bytes;
    const int32_t size = static_cast<int32_t>(b.size());
    auto r = in.open<Probe>(GetParam());
    const int32_t steps[] = {1, 3, 700, 1024, 17, 2, 1023, 999, 4};
    int k = 0;
    for (;;) {
        int32_t pos = r->curpos_;
        int32_t n = steps[k++ % 9];
        if (k % 50 == 0)
            r->seek(pos > 5000 ? pos - 5000 : 0);  // back among bytes read before
        if (k % 77 == 0)
            r->seek(pos + 70000 < size ? pos + 70000 : pos);  // past the block
        pos = r->curpos_;
        if (pos + n > size)
            break;
        const unsigned char* p = r->readbytes(n);
        ASSERT_NE(p, nullptr) << "pos " << pos << " n " << n;
        ASSERT_EQ(Bytes(p, p + n), slice(b, static_cast<size_t>(pos), static_cast<size_t>(n))) << "pos " << pos;
        ASSERT_TRUE(r->window(b)) << "pos " << pos;
    }
    int32_t left = size - r->curpos_;
    EXPECT_EQ(r->readbytes(left + 1), nullptr);
    const unsigned char* p = r->readbytes(left);
    ASSERT_TRUE(left == 0 || p != nullptr);
    EXPECT_EQ(r->curpos_, size);
    EXPECT_EQ(r->readbyte(), -1);
    EXPECT_EQ(r->msgs, std::vector<std::string>(1, "error unexpected end of file"));
    EXPECT_TRUE(r->window(b));
}

INSTANTIATE_TEST_SUITE_P(Inputs, StraightThrough,
                         testing::Values(Source::memory, Source::name, Source::nameloaded, Source::handed),
                         [](const testing::TestParamInfo<Source>& i) { return sourcename(i.param); });

// Window refills that end just inside, at, or just past the end of the
// block read ahead: the bytes are the file's, wherever the block ends.
TEST(Window, RefillsAroundTheBlockEnd)
{
    TempDir d;
    std::string path = d.path("a.mid");
    Bytes b = pattern(200000, 4);
    testutil::writefile(path, b);
    for (int32_t off : {-1025, -1024, -1023, -1, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "offset " << off);
        Probe r(path.c_str());
        ASSERT_NE(r.readbytes(1024), nullptr);
        ASSERT_NE(r.readbytes(1), nullptr);  // the block from 1024 on
        int32_t pos = 1024 + Probe::readblock + off;
        r.seek(pos);
        const unsigned char* p = r.readbytes(1024);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Bytes(p, p + 1024), slice(b, static_cast<size_t>(pos), 1024));
        EXPECT_TRUE(r.window(b));
    }
}

// A file that another program changes while the reader runs through it:
// every byte the reader gets is one the file held at that position, old or
// new, and nothing comes from beyond the size measured at the start. Bytes
// fetched before the change (at most a block and a window ahead of the
// cursor) are served as they were; past them the file is read as it is
// now: a file shortened there ends there, with one report, and rewritten
// bytes are the new ones. A reader that moves away (a seek back to the
// start) reads the file as it is now.
TEST(Window, FileChangedWhileRead)
{
    enum Change { shortened, grown, rewritten };
    const int32_t fetched = 70000 + Probe::readblock + 1024;  // the most read ahead
    struct Row {
        const char* name;
        Change change;
        int32_t newsize;
        int32_t endmin, endmax;  // where reading ends
    } rows[] = {
        {"shortened ahead", shortened, 180000, 180000, 180000},
        {"shortened behind", shortened, 50000, 70000, fetched},
        {"grown", grown, 205000, 200000, 200000},
        {"rewritten", rewritten, 200000, 200000, 200000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir d;
        std::string path = d.path("a.mid");
        Bytes oldb = pattern(200000), newb = pattern(200000, 1);
        testutil::writefile(path, oldb);
        Probe r(path.c_str());
        while (r.curpos_ < 70000)
            ASSERT_NE(r.readbytes(1000), nullptr);
        switch (row.change) {
        case shortened: ASSERT_EQ(truncate(path.c_str(), row.newsize), 0); break;
        case grown: {
            FILE* f = std::fopen(path.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            Bytes more = pattern(row.newsize - 200000, 2);
            ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), f), more.size());
            std::fclose(f);
            break;
        }
        case rewritten: overwrite(path, newb); break;
        }
        for (;;) {
            int32_t pos = r.curpos_;
            const unsigned char* p = r.readbytes(1000);
            if (!p)
                break;
            for (int32_t i = 0; i < 1000; i++) {
                size_t at = static_cast<size_t>(pos + i);
                ASSERT_TRUE(p[i] == oldb[at] || p[i] == newb[at]) << "pos " << at;
                // Beyond what the reader could have fetched before the change.
                if (row.change == rewritten && static_cast<int32_t>(at) >= fetched) {
                    ASSERT_EQ(p[i], newb[at]) << "pos " << at;
                }
            }
        }
        EXPECT_GE(r.curpos_, row.endmin);
        EXPECT_LE(r.curpos_, row.endmax);
        EXPECT_EQ(r.eof_, 1);
        EXPECT_EQ(r.msgs, std::vector<std::string>{"error unexpected end of file"});
        r.seek(0);
        const unsigned char* p = r.readbytes(16);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Bytes(p, p + 16), slice(row.change == rewritten ? newb : oldb, 0, 16));
    }
}

// geteventpos names where the chunk or event that failed began.
TEST(Window, EventPositionAfterAFailure)
{
    struct Row {
        const char* name;
        Bytes file;
        int32_t pos;
    } rows[] = {
        {"no header", testutil::bytes({'a', 'b', 'c', 'd', 0, 0, 0, 0}), 0},
        {"bad track tag", testutil::cat(testutil::mthd(0, 1, 96), testutil::bytes({0, 0, 0, 0, 0, 0, 0, 0})), 14},
        // MThd (14 bytes), MTrk header (8), then at 22: delta 00 and a data
        // byte 3C without a running status.
        {"illegal command", testutil::smf({testutil::bytes({0x00, 0x3C, 0x40})}), 23},
        // A note-on at 22, then at 26 delta 00 and the undefined status F1.
        {"undefined status", testutil::smf({testutil::bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF1})}), 27},
    };
    for (const Row& row : rows) {
        Probe r(row.file.data(), static_cast<int32_t>(row.file.size()), 0);
        EXPECT_EQ(r.geteventpos(), 0) << row.name;
        EXPECT_EQ(r.run(), 0) << row.name;
        EXPECT_EQ(r.geteventpos(), row.pos) << row.name;
        EXPECT_EQ(r.msgs.size(), 1u) << row.name;
    }
}

}  // namespace
