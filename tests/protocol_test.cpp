// The file format's facts as protocol.h decides them: what each status byte
// starts and how many data bytes follow, the variable-length numbers (both
// decoders at every length edge, both encoders at theirs), and the
// running-status rules of the reader and of the writer.
#include "smfkit/protocol.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace smfkit::protocol;

namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// Status bytes.

struct StatusRange {
    int first, last;
    Kind kind;
    int databytes;
};

// Every byte 00..FF in exactly one row.
const StatusRange statusranges[] = {
    {0x00, 0x7F, Kind::data, -1},
    {0x80, 0x8F, Kind::noteoff, 2},
    {0x90, 0x9F, Kind::noteon, 2},
    {0xA0, 0xAF, Kind::keypressure, 2},
    {0xB0, 0xBF, Kind::control, 2},
    {0xC0, 0xCF, Kind::program, 1},
    {0xD0, 0xDF, Kind::channelpressure, 1},
    {0xE0, 0xEF, Kind::pitchbend, 2},
    {0xF0, 0xF0, Kind::sysex, -1},
    {0xF1, 0xF1, Kind::undefined, -1},
    {0xF2, 0xF2, Kind::songposition, 2},
    {0xF3, 0xF3, Kind::songselect, 1},
    {0xF4, 0xF5, Kind::undefined, -1},
    {0xF6, 0xF6, Kind::system, 0},  // tune request
    {0xF7, 0xF7, Kind::escape, -1},
    {0xF8, 0xF8, Kind::system, 0},  // clock
    {0xF9, 0xF9, Kind::undefined, -1},
    {0xFA, 0xFC, Kind::system, 0},  // start, continue, stop
    {0xFD, 0xFD, Kind::undefined, -1},
    {0xFE, 0xFE, Kind::system, 0},  // active sensing
    {0xFF, 0xFF, Kind::meta, -1},
};

TEST(ProtocolStatus, EveryByteOfTheTable)
{
    int next = 0;
    for (const StatusRange& row : statusranges) {
        ASSERT_EQ(row.first, next) << "the rows cover every byte once";
        for (int b = row.first; b <= row.last; b++) {
            SCOPED_TRACE(b);
            EXPECT_EQ(statuses.at[b].kind, row.kind);
            EXPECT_EQ(statuses.at[b].databytes, row.databytes);
            EXPECT_EQ(status(b).kind, row.kind);
            EXPECT_EQ(ischannel(b), b >= 0x80 && b <= 0xEF);
        }
        next = row.last + 1;
    }
    EXPECT_EQ(next, 0x100);
}

// The per-event path's table by nibble: the status table's counts for
// 8..E, nothing for the others.
TEST(ProtocolStatus, ChannelBytesByNibble)
{
    const int want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
    for (int n = 0; n < 16; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(channelbytes.at[n], want[n]);
        if (n >= 8 && n <= 0xE) {
            EXPECT_EQ(channelbytes.at[n], statuses.at[n << 4 | 0x0F].databytes);
        }
    }
}

// ---------------------------------------------------------------------------
// Variable-length numbers.

struct Varlen {
    const char* name;
    Bytes in;         // the number's bytes, then what follows it
    uint32_t value;   // when it decodes
    int length;       // bytes taken as a length field; 0: none
    int deltalength;  // bytes taken as a delta time (the fourth ends it); 0: none
};

// Each length edge, the largest value, a fifth byte, and numbers cut short.
const Varlen varlens[] = {
    {"0", {0x00}, 0, 1, 1},
    {"7F", {0x7F}, 0x7F, 1, 1},
    {"80", {0x81, 0x00}, 0x80, 2, 2},
    {"3FFF", {0xFF, 0x7F}, 0x3FFF, 2, 2},
    {"4000", {0x81, 0x80, 0x00}, 0x4000, 3, 3},
    {"1FFFFF", {0xFF, 0xFF, 0x7F}, 0x1FFFFF, 3, 3},
    {"200000", {0x81, 0x80, 0x80, 0x00}, 0x200000, 4, 4},
    {"FFFFFFF", {0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4, 4},
    // A byte after the number is not taken, whatever it is.
    {"0 then FF", {0x00, 0xFF, 0xFF, 0xFF}, 0, 1, 1},
    {"3FFF then 80", {0xFF, 0x7F, 0x80, 0x80, 0x80}, 0x3FFF, 2, 2},
    {"200000 then 7F", {0x81, 0x80, 0x80, 0x00, 0x7F}, 0x200000, 4, 4},
    // Four bytes with the top bit set: no length field, a delta time that
    // ends at its fourth byte (the fifth is the next item).
    {"four continued", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 0, 4},
    {"four continued, 81 80 80 80", {0x81, 0x80, 0x80, 0x80, 0x00}, 0x200000, 0, 4},
    // Cut short: the input ends before the last byte.
    {"cut after one", {0x81}, 0, 0, 0},
    {"cut after two", {0x81, 0x80}, 0, 0, 0},
    {"cut after three", {0x81, 0x80, 0x80}, 0, 0, 0},
    {"nothing", {}, 0, 0, 0},
};

class VarlenDecode : public testing::TestWithParam<Varlen> {};

// Both decoders, the one over a function that gives the bytes and the one
// over the bytes at hand, the latter with exactly the input's bytes and
// with more behind them (four or more take its other path).
TEST_P(VarlenDecode, BothDecodersAgree)
{
    const Varlen& row = GetParam();
    for (bool fourthends : {false, true}) {
        SCOPED_TRACE(fourthends ? "delta time" : "length field");
        int want = fourthends ? row.deltalength : row.length;

        size_t i = 0;
        uint32_t value = 0xDEADBEEF;
        int n = decodevarlen([&]() -> int { return i < row.in.size() ? row.in[i++] : -1; }, value, fourthends);
        EXPECT_EQ(n, want);
        if (want > 0) {
            EXPECT_EQ(value, row.value);
            EXPECT_EQ(i, static_cast<size_t>(want)) << "bytes taken";
        }

        for (size_t extra : {0, 1, 4}) {
            SCOPED_TRACE(extra);
            Bytes held = row.in;
            held.resize(row.in.size() + extra, 0x80);  // continued bytes: taken only by a fault
            uint32_t v = 0xDEADBEEF;
            int m = decodevarlen(held.empty() ? nullptr : held.data(), static_cast<int32_t>(row.in.size() + extra),
                                 v, fourthends);
            if (want > 0) {
                EXPECT_EQ(m, want);
                EXPECT_EQ(v, row.value);
            } else if (extra == 0) {
                EXPECT_EQ(m, 0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Protocol, VarlenDecode, testing::ValuesIn(varlens),
                         [](const testing::TestParamInfo<Varlen>& i) {
                             std::string s;
                             for (char c : std::string(i.param.name))
                                 s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return s;
                         });

// The fast path of the decoder over held bytes tells one and two bytes
// apart without a branch: every value of one and two bytes, followed by
// bytes that must not count.
TEST(ProtocolVarlen, EveryShortValueOverHeldBytes)
{
    for (uint32_t v = 0; v < shortvarlen; v++) {
        unsigned char b[6] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        int len = encodeshortvarlen(v, b);
        if (len == 1)
            b[1] = 0xFF;
        uint32_t got = 0;
        ASSERT_EQ(decodevarlen(b, 6, got), len) << v;
        ASSERT_EQ(got, v);
    }
}

struct Encoded {
    uint32_t value;
    Bytes bytes;
};

const Encoded encodings[] = {
    {0, {0x00}},
    {0x7F, {0x7F}},
    {0x80, {0x81, 0x00}},
    {0x3FFF, {0xFF, 0x7F}},
    {0x4000, {0x81, 0x80, 0x00}},
    {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
    {0x200000, {0x81, 0x80, 0x80, 0x00}},
    {maxvarlen, {0xFF, 0xFF, 0xFF, 0x7F}},
};

// The encoder puts the number at the end of its four bytes and says where
// it begins; the number decodes to the value again.
TEST(ProtocolVarlen, EncoderAtEveryLengthEdge)
{
    for (const Encoded& row : encodings) {
        SCOPED_TRACE(row.value);
        unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int first = encodevarlen(row.value, out);
        EXPECT_EQ(first, 4 - static_cast<int>(row.bytes.size()));
        EXPECT_EQ(Bytes(out + first, out + 4), row.bytes);
        for (int k = 0; k < first; k++)
            EXPECT_EQ(out[k], 0xEE) << "bytes before the number are left alone";
        uint32_t back = 0;
        EXPECT_EQ(decodevarlen(out + first, 4 - first, back), 4 - first);
        EXPECT_EQ(back, row.value);
    }
}

// The writer's short encoder: one byte up to 7F, two from 80 up to 3FFF,
// the limit it is used below.
TEST(ProtocolVarlen, ShortEncoderAtItsEdges)
{
    EXPECT_EQ(shortvarlen, 0x4000u);
    for (const Encoded& row : encodings) {
        if (row.value >= shortvarlen)
            continue;
        SCOPED_TRACE(row.value);
        unsigned char out[2] = {0xEE, 0xEE};
        int n = encodeshortvarlen(row.value, out);
        ASSERT_EQ(n, static_cast<int>(row.bytes.size()));
        EXPECT_EQ(Bytes(out, out + n), row.bytes);
        unsigned char full[4];
        int first = encodevarlen(row.value, full);
        EXPECT_EQ(Bytes(out, out + n), Bytes(full + first, full + 4)) << "as the general encoder";
    }
}

// ---------------------------------------------------------------------------
// Running status.

// The reader: a data byte where a status belongs takes the running status,
// if there is one; a status byte, or no byte at all, does not.
TEST(ProtocolRunningStatus, Reader)
{
    struct Row {
        int byte, runstatus;
        bool applies;
    } rows[] = {
        {0x00, 0x90, true},  {0x7F, 0x90, true},  {0x3C, 0xEF, true},  {0x3C, 0x80, true},
        {0x3C, -1, false},   // no channel message yet in the track
        {0x80, 0x90, false}, {0x90, 0x90, false}, {0xF0, 0x90, false}, {0xFF, 0x90, false},
        {-1, 0x90, false},  // the input holds no byte
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.byte << " after " << row.runstatus);
        EXPECT_EQ(runningapplies(row.byte, row.runstatus), row.applies);
    }
    // Channel messages set it; system exclusive, escape, meta and system
    // messages leave it as it was.
    for (int b = 0x80; b <= 0xFF; b++)
        EXPECT_EQ(setsrunningstatus(b), b < 0xF0) << b;
}

// The writer leaves out only a repeated note-off or note-on status, and
// only with running status on.
TEST(ProtocolRunningStatus, Writer)
{
    struct Row {
        bool enabled;
        int status, previous;
        bool leftout;
    } rows[] = {
        {true, 0x90, 0x90, true},   {true, 0x80, 0x80, true},   {true, 0x9F, 0x9F, true},
        {false, 0x90, 0x90, false},  // running status off
        {true, 0x90, 0x80, false},  {true, 0x80, 0x90, false},  {true, 0x91, 0x90, false},
        {true, 0xA0, 0xA0, false},  {true, 0xB0, 0xB0, false},  {true, 0xC0, 0xC0, false},
        {true, 0xE0, 0xE0, false},
        {true, 0x90, 0xFF, false},  // after a meta event
        {true, 0x90, 0xF0, false},  // after system exclusive
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.status << " after " << row.previous << (row.enabled ? "" : ", off"));
        EXPECT_EQ(writerleavesout(row.enabled, row.status, row.previous), row.leftout);
    }
}

}  // namespace
