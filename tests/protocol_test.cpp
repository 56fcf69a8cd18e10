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

// ---------------------------------------------------------------------------
// Framing.

// Each event's delta time, status, data and end, from the bytes at hand,
// and what they cannot tell when they stop short.
TEST(ProtocolFrame, EventsFromTheBytesAtHand)
{
    using R = Frame::Result;
    struct Row {
        const char* name;
        Bytes b;
        int runstatus;
        R result;
        int deltabytes;
        uint32_t delta;
        int status;
        bool running;
        int type;
        int32_t data;
        uint32_t length;
        int64_t end;
    } rows[] = {
        {"note on", {0x00, 0x90, 0x3C, 0x40}, -1, R::whole, 1, 0, 0x90, false, -1, 2, 0, 4},
        {"running status after a two-byte delta", {0x81, 0x00, 0x3C, 0x40}, 0x90, R::whole, 2, 128, 0x90, true, -1, 2, 0, 4},
        {"a status byte ends running status", {0x00, 0x80, 0x3C, 0x00}, 0x90, R::whole, 1, 0, 0x80, false, -1, 2, 0, 4},
        {"program: one data byte", {0x00, 0xC5, 0x07}, -1, R::whole, 1, 0, 0xC5, false, -1, 2, 0, 3},
        {"pressure under running status", {0x00, 0x10}, 0xD3, R::whole, 1, 0, 0xD3, true, -1, 1, 0, 2},
        {"data bytes beyond those at hand", {0x00, 0x90, 0x3C}, -1, R::whole, 1, 0, 0x90, false, -1, 2, 0, 4},
        {"delta of four bytes, the fourth ends it", {0xFF, 0xFF, 0xFF, 0xFF, 0xF8}, -1, R::whole, 4, 0x0FFFFFFF, 0xF8,
         false, -1, 5, 0, 5},
        {"song position", {0x00, 0xF2, 0x01, 0x02}, 0x90, R::whole, 1, 0, 0xF2, false, -1, 2, 0, 4},
        {"song select", {0x00, 0xF3, 0x05}, -1, R::whole, 1, 0, 0xF3, false, -1, 2, 0, 3},
        {"track name", {0x00, 0xFF, 0x03, 0x02, 'a', 'b'}, -1, R::whole, 1, 0, 0xFF, false, 0x03, 4, 2, 6},
        {"text whose data are not at hand", {0x00, 0xFF, 0x01, 0x81, 0x00}, -1, R::whole, 1, 0, 0xFF, false, 0x01, 5,
         128, 133},
        {"meta length of four bytes, the fourth ends it", {0x00, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x80}, -1, R::whole, 1,
         0, 0xFF, false, 0x01, 7, 1u << 21, 7 + (1 << 21)},
        {"end of track under running status", {0x00, 0xFF, 0x2F, 0x00}, 0x90, R::whole, 1, 0, 0xFF, false, 0x2F, 4, 0,
         4},
        {"escape packet: its data are its length field on", {0x00, 0xF7, 0x02, 0x01, 0x02}, -1, R::whole, 1, 0, 0xF7,
         false, -1, 2, 2, 5},
        {"system exclusive: the sysex rule tells", {0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7}, -1, R::sysex, 1, 0, 0xF0,
         false, -1, 2, 0, 0},
        {"data byte without running status", {0x00, 0x3C, 0x40}, -1, R::invalid, 1, 0, 0x3C, false, -1, 2, 0, 0},
        {"undefined status", {0x00, 0xF4}, 0x90, R::invalid, 1, 0, 0xF4, false, -1, 2, 0, 0},
        {"nothing at hand", {}, -1, R::partial, 0, 0, -1, false, -1, 0, 0, 0},
        {"delta cut short", {0x81, 0x80}, 0x90, R::partial, 0, 0, -1, false, -1, 0, 0, 0},
        {"no status after the delta", {0x00}, 0x90, R::partial, 1, 0, -1, false, -1, 0, 0, 0},
        {"meta without its type", {0x00, 0xFF}, -1, R::partial, 1, 0, 0xFF, false, -1, 2, 0, 0},
        {"meta length cut short", {0x00, 0xFF, 0x01, 0x81}, -1, R::partial, 1, 0, 0xFF, false, 0x01, 2, 0, 0},
        {"escape length cut short", {0x00, 0xF7, 0x81}, -1, R::partial, 1, 0, 0xF7, false, -1, 2, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Frame f = frame(row.b.data(), static_cast<int32_t>(row.b.size()), row.runstatus);
        EXPECT_EQ(f.result, row.result);
        EXPECT_EQ(f.deltabytes, row.deltabytes);
        EXPECT_EQ(f.delta, row.delta);
        EXPECT_EQ(f.status, row.status);
        EXPECT_EQ(f.running, row.running);
        EXPECT_EQ(f.type, row.type);
        EXPECT_EQ(f.data, row.data);
        EXPECT_EQ(f.length, row.length);
        EXPECT_EQ(f.end, row.end);
    }
}

// The framing of every status byte agrees with the status table: a channel
// or system message ends after its data bytes, the statuses with a length
// field or a rule of their own are framed by them, the rest are invalid.
TEST(ProtocolFrame, EveryStatusByte)
{
    for (int b = 0; b < 256; b++) {
        SCOPED_TRACE(b);
        const unsigned char event[] = {0x00, static_cast<unsigned char>(b), 0x01, 0x01, 0x01, 0x01};
        Frame f = frame(event, 6, -1);
        Status st = statuses.at[b];
        if (st.databytes >= 0) {
            EXPECT_EQ(f.result, Frame::whole);
            EXPECT_EQ(f.end, 2 + st.databytes);
        } else if (st.kind == Kind::sysex) {
            EXPECT_EQ(f.result, Frame::sysex);
        } else if (st.kind == Kind::meta || st.kind == Kind::escape) {
            EXPECT_EQ(f.result, Frame::whole);
            EXPECT_EQ(f.end, st.kind == Kind::meta ? 5 : 4);
        } else {
            EXPECT_EQ(f.result, Frame::invalid);
        }
    }
    static_assert(frame(nullptr, 0, -1).result == Frame::partial, "framing is a constant expression");
}

}  // namespace
