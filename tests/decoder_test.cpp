// The event decoder: each fixture is a small track read by a recording
// reader; the test compares the event callbacks it made and, where the
// byte count matters, what each readevent returned.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace testutil;

namespace {

// Also records what each readevent returned.
class Reader : public RecordingReader {
public:
    using RecordingReader::RecordingReader;
    std::vector<int32_t> results;

    int32_t readevent(int32_t trackend) override
    {
        int32_t n = RecordingReader::readevent(trackend);
        results.push_back(n);
        return n;
    }

    // The shared recorder's lines have a length limit; these carry the
    // payload of events of any size.
    void event(int s, int32_t len, const unsigned char* d) override
    {
        add(format("event %02X %d [", s, len) + hex(d, len) + "]");
    }
    void meta(int t, int32_t len, const unsigned char* d) override
    {
        add(format("meta %02X %d [", t, len) + hex(d, len) + "]");
    }
    void text(int t, int32_t len, const char* kind, const unsigned char* d) override
    {
        add(format("text %d %d %s [", t, len, kind ? kind : "null") + std::string(d, d + len) + "]");
    }
    void sysex(int32_t len, const unsigned char* d) override
    {
        add(format("sysex %d [", len) + hex(d, len) + "]");
    }
};

// The recorded lines without the framing (header, track, time, percent,
// endtrack, endfile): the event callbacks, errors and warnings.
std::string eventlines(const Reader& r)
{
    std::string s;
    for (const std::string& l : r.lines) {
        std::istringstream in(l);
        std::string word;
        in >> word;
        if (word == "header" || word == "track" || word == "time" || word == "percent" ||
            word == "endtrack" || word == "endfile")
            continue;
        s += l + "\n";
    }
    return s;
}

// A format 0 file with one track around the given event bytes.
Bytes song(const Bytes& events)
{
    return smf({events});
}

// n data bytes (below 0x80, never F7) counting up from first.
Bytes data(size_t n, int first = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>((first + i) % 0x70);
    return b;
}

const uint16_t allraw = MidiRead::rawnote | MidiRead::rawpolyaftertouch | MidiRead::rawcontrol |
                        MidiRead::rawprogram | MidiRead::rawaftertouch | MidiRead::rawpitchbend;
// Every bit that changes how events are delivered, none that skips them.
const uint16_t everyflag = static_cast<uint16_t>(0xFFFF & ~MidiRead::skipevents);

struct Case {
    std::string name;
    Bytes file;
    std::string expect;             // event lines, see eventlines()
    std::vector<int32_t> results;   // what each readevent returned; empty: not checked
    uint16_t flags = 0;
    int ok = 1;                     // what run() returns
    int32_t tempo = 0;              // tempo_ after the run; 0: not checked
};

const Bytes gm = bytes({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
// The pitch-bend-range setting of 12 semitones on channel 0.
const Bytes pbr = bytes({
    0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
    0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
    0x00, 0xB0, 0x06, 0x0C,  // data entry 12
});
const Bytes noteon = bytes({0x00, 0x90, 0x3C, 0x40});
const std::string noteonline = "noteon 0 60 64 @0\n";

// The channel scan at the start of a track stops at an escape packet. An
// event cut off by the end of the input must come after one, or the scan
// runs into the end first and the track's events are not decoded at all.
Bytes cutoff(std::initializer_list<int> events)
{
    return song(cat(bytes({0x00, 0xF7, 0x00}), bytes(events)));
}
const std::string cutoffline = "event F7 1 [00] @0\n";

std::vector<Case> channelcases()
{
    return {
        {"RunningStatus",
         song(bytes({
             0x00, 0x90, 0x3C, 0x40,  // note-on
             0x00, 0x3E, 0x40,        // note-on, running status
         })),
         "noteon 0 60 64 @0\nnoteon 0 62 64 @0\n",
         {3, 2}},
        {"NoteVelocities",
         song(bytes({
             0x00, 0x90, 0x3C, 0x01,  // note-on, velocity 1
             0x00, 0x3C, 0x00,        // note-on velocity 0, running status: a note-off
             0x00, 0x80, 0x3C, 0x00,  // note-off, velocity 0
             0x00, 0x80, 0x3C, 0x7F,  // note-off, velocity 127
         })),
         "noteon 0 60 1 @0\nnoteoff 0 60 0 @0\nnoteoff 0 60 0 @0\nnoteoff 0 60 127 @0\n",
         {3, 2, 3, 3}},
        {"RunningStatusFollowsLastChannelMessage",
         song(bytes({
             0x00, 0x90, 0x3C, 0x40,  // note-on
             0x00, 0xC1, 0x05,        // program change, channel 1
             0x00, 0x06,              // program change, running status
         })),
         "noteon 0 60 64 @0\nprogram 1 5 @0\nprogram 1 6 @0\n",
         {3, 2, 1}},
        // A bend value first + 128 * second cannot hold data bytes of eight
        // bits (80 00 and 00 01 give the same): such a message comes to
        // event() as its bytes, so that a copy keeps them.
        {"PitchBendDataByteWithTopBit",
         song(bytes({
             0x00, 0xE0, 0x00, 0xC0,  // second byte C0
             0x00, 0xE1, 0x80, 0x00,  // first byte 80
             0x00, 0xE2, 0x7F, 0x7F,  // in range
         })),
         "event E0 2 [00 C0] @0\nevent E1 2 [80 00] @0\npitchbend 2 16383 @0\n",
         {3, 3, 3}},
        {"RunningStatusAcrossMeta",
         song(bytes({
             0x00, 0x90, 0x3C, 0x40,  // note-on
             0x00, 0xFF, 0x01, 0x00,  // empty text
             0x00, 0x3E, 0x40,        // note-on, running status
         })),
         "noteon 0 60 64 @0\ntext 1 0 text [] @0\nnoteon 0 62 64 @0\n",
         {3, 3, 2}},
        {"RunningStatusAcrossSysexAndRealtime",
         song(bytes({
             0x00, 0x90, 0x3C, 0x40,              // note-on
             0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7,  // sysex
             0x00, 0xF8,                          // clock
             0x00, 0x3E, 0x40,                    // note-on, running status
         })),
         "noteon 0 60 64 @0\nsysex 4 [03 01 02 F7] @0\nclock @0\nnoteon 0 62 64 @0\n",
         {3, 5, 1, 2}},
        {"RunningStatusResetAtTrackStart",
         smf({bytes({0x00, 0x90, 0x3C, 0x40}),  // track 1: note-on
              bytes({0x00, 0x3E, 0x40})}),      // track 2: a data byte first
         "noteon 0 60 64 @0\nerror illegal midi command 3E\n",
         {3, 0},
         0,
         0},
        {"DataByteAfterSystemMessageOnly",
         song(bytes({
             0x00, 0xF8,        // clock: sets no running status
             0x00, 0x3C, 0x40,  // a data byte where a status is due
         })),
         "clock @0\nerror illegal midi command 3C\n",
         {1, 0},
         0,
         0},
        {"IllegalCommand", song(bytes({0x00, 0x3C, 0x40})), "error illegal midi command 3C\n", {0}, 0, 0},
        {"ControllerCallbacks",
         song(bytes({
             0x00, 0xB1, 0x00, 0x01,  // bank
             0x00, 0x01, 0x02,        // modulation (running status from here on)
             0x00, 0x02, 0x03,        // breath
             0x00, 0x03, 0x04,        // controller 3: no callback of its own
             0x00, 0x04, 0x05,        // foot
             0x00, 0x05, 0x06,        // portamento time
             0x00, 0x06, 0x07,        // data entry
             0x00, 0x07, 0x08,        // volume
             0x00, 0x0A, 0x09,        // pan
             0x00, 0x0B, 0x0A,        // expression
             0x00, 0x20, 0x0B,        // bank LSB
             0x00, 0x40, 0x0C,        // sustain
             0x00, 0x5B, 0x0D,        // reverb
             0x00, 0x5D, 0x0E,        // chorus
             0x00, 0x60, 0x0F,        // data increment
             0x00, 0x61, 0x10,        // data decrement
             0x00, 0x64, 0x11,        // RPN LSB
             0x00, 0x65, 0x12,        // RPN MSB, nonzero: no pitch-bend range
             0x00, 0x7F, 0x13,        // controller 127
             0x00, 0xB1, 0x80, 0x14,  // controller number 128 from damaged data
         })),
         "bank 1 1 @0\nmodulation 1 2 @0\nbreath 1 3 @0\ncontrol 1 3 4 @0\nfoot 1 5 @0\n"
         "portamentotime 1 6 @0\ndataentry 1 7 @0\nvolume 1 8 @0\npan 1 9 @0\n"
         "expression 1 10 @0\nbanklsb 1 11 @0\nsustain 1 12 @0\nreverb 1 13 @0\n"
         "chorus 1 14 @0\ndataincrement 1 15 @0\ndatadecrement 1 16 @0\nrpnlsb 1 17 @0\n"
         "rpnmsb 1 18 @0\ncontrol 1 127 19 @0\ncontrol 1 128 20 @0\n",
         {}},
        {"InvalidControlValueAndProgram",
         song(bytes({
             0x00, 0xB0, 0x07, 0x80,  // volume 128
             0x00, 0xC0, 0x80,        // program 128
         })),
         "warning invalid control value used\nvolume 0 128 @0\n"
         "warning invalid program used\nprogram 0 128 @0\n",
         {3, 2}},
        {"WarningsUnderRawBits",
         song(bytes({0x00, 0xB0, 0x07, 0x80, 0x00, 0xC0, 0x80})),
         "warning invalid control value used\nevent B0 2 [07 80] @0\n"
         "warning invalid program used\nevent C0 1 [80] @0\n",
         {3, 2},
         MidiRead::rawcontrol | MidiRead::rawprogram},
        {"OnlyControl",
         song(cat(pbr, bytes({0x00, 0xB0, 0x07, 0x64}))),  // the setting, then volume
         "control 0 101 0 @0\ncontrol 0 100 0 @0\ncontrol 0 6 12 @0\ncontrol 0 7 100 @0\n",
         {3, 3, 3, 3},
         MidiRead::onlycontrol},
        {"RawControlBeforeOnlyControl",
         song(bytes({0x00, 0xB0, 0x07, 0x64})),
         "event B0 2 [07 64] @0\n",
         {3},
         MidiRead::rawcontrol | MidiRead::onlycontrol},
        {"ChannelDataCutOff", cutoff({0x00, 0x90, 0x3C}), cutoffline + "error unexpected end of file\n", {2, 0}, 0, 0},
        {"ProgramDataCutOff", cutoff({0x00, 0xC0}), cutoffline + "error unexpected end of file\n", {2, 0}, 0, 0},
        {"StatusCutOff",
         cat(mthd(0, 1, 96), mtrk(bytes({0x00, 0xF7, 0x00, 0x00}), 5)),  // a delta time, then the end
         cutoffline + "error unexpected end of file\n",
         {2, 0},
         0,
         0},
    };
}

std::vector<Case> pitchbendcases()
{
    return {
        {"PitchBendRange",
         song(cat(cat(pbr, bytes({
                              0x00, 0xB5, 0x65, 0x00,  // the same on channel 5, 2 semitones
                              0x00, 0xB5, 0x64, 0x00,
                              0x00, 0xB5, 0x06, 0x02,
                          })),
                  noteon)),
         "pitchbendrange 0 12 @0\npitchbendrange 5 2 @0\n" + noteonline,
         {11, 11, 3}},
        {"PitchBendRangeRunningStatusSecond",
         song(cat(bytes({
                      0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
                      0x00, 0x64, 0x00,        // RPN LSB 0, running status
                      0x00, 0xB0, 0x06, 0x0C,  // data entry
                  }),
                  noteon)),
         "rpnmsb 0 0 @0\nrpnlsb 0 0 @0\ndataentry 0 12 @0\n" + noteonline,
         {3, 2, 3, 3}},
        {"PitchBendRangeRunningStatusThird",
         song(cat(bytes({
                      0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
                      0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
                      0x00, 0x06, 0x0C,        // data entry, running status
                  }),
                  noteon)),
         "rpnmsb 0 0 @0\nrpnlsb 0 0 @0\ndataentry 0 12 @0\n" + noteonline,
         {3, 3, 2, 3}},
        {"PitchBendRangeFirstDelay",
         song(bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
             0x01, 0xB0, 0x64, 0x00,  // RPN LSB 0 one tick later
             0x00, 0xB0, 0x06, 0x0C,  // data entry
         })),
         "rpnmsb 0 0 @0\nrpnlsb 0 0 @1\ndataentry 0 12 @1\n",
         {3, 3, 3}},
        {"PitchBendRangeSecondDelay",
         song(bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
             0x02, 0xB0, 0x06, 0x0C,  // data entry two ticks later
         })),
         "rpnmsb 0 0 @0\nrpnlsb 0 0 @0\ndataentry 0 12 @2\n",
         {3, 3, 3}},
        {"PitchBendRangeFirstValueNotZero",
         song(bytes({
             0x00, 0xB0, 0x65, 0x3D,  // RPN MSB 61
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
             0x00, 0xB0, 0x06, 0x0C,  // data entry
         })),
         "rpnmsb 0 61 @0\nrpnlsb 0 0 @0\ndataentry 0 12 @0\n",
         {3, 3, 3}},
        {"PitchBendRangeOtherParameter",
         song(bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
             0x00, 0xB0, 0x64, 0x01,  // RPN LSB 1: fine tuning
             0x00, 0xB0, 0x06, 0x0C,  // data entry
         })),
         "rpnmsb 0 0 @0\nrpnlsb 0 1 @0\ndataentry 0 12 @0\n",
         {3, 3, 3}},
        {"PitchBendRangeOtherChannelSecond",
         song(bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0, channel 0
             0x00, 0xB1, 0x64, 0x00,  // RPN LSB 0, channel 1
             0x00, 0xB0, 0x06, 0x0C,  // data entry, channel 0
         })),
         "rpnmsb 0 0 @0\nrpnlsb 1 0 @0\ndataentry 0 12 @0\n",
         {3, 3, 3}},
        {"PitchBendRangeOtherChannelThird",
         song(bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0, channel 0
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0, channel 0
             0x00, 0xB1, 0x06, 0x0C,  // data entry, channel 1
         })),
         "rpnmsb 0 0 @0\nrpnlsb 0 0 @0\ndataentry 1 12 @0\n",
         {3, 3, 3}},
        {"PitchBendRangeOtherController",
         song(bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
             0x00, 0xB0, 0x26, 0x0C,  // data entry LSB instead of data entry
         })),
         "rpnmsb 0 0 @0\nrpnlsb 0 0 @0\ncontrol 0 38 12 @0\n",
         {3, 3, 3}},
        {"PitchBendRangeLookAheadCutOff",
         cutoff({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
             0x00, 0xB0, 0x06,        // data entry without its value: end of input
         }),
         cutoffline + "rpnmsb 0 0 @0\nrpnlsb 0 0 @0\nerror unexpected end of file\n",
         {2, 3, 3, 0},
         0,
         0},
        {"PitchBendRangeRaw",
         song(pbr),
         "event B0 2 [65 00] @0\nevent B0 2 [64 00] @0\nevent B0 2 [06 0C] @0\n",
         {3, 3, 3},
         MidiRead::rawcontrol},
    };
}

std::vector<Case> systemcases()
{
    const Bytes system = bytes({
        0x00, 0xF2, 0x01, 0x02,  // song position 1 + 2 * 128
        0x00, 0xF3, 0x05,        // song select
        0x00, 0xF6,              // tune request
        0x00, 0xF8,              // clock
        0x00, 0xFA,              // start
        0x00, 0xFB,              // continue
        0x00, 0xFC,              // stop
        0x00, 0xFE,              // active sensing
    });
    std::vector<Case> c = {
        {"SystemMessages",
         song(system),
         "songposition 257 @0\nsongselect 5 @0\ntunerequest @0\nclock @0\nstart @0\ncont @0\n"
         "stop @0\nactivesense @0\n",
         {3, 2, 1, 1, 1, 1, 1, 1}},
        {"SystemMessagesRaw",
         song(system),
         "event F2 2 [01 02] @0\nevent F3 1 [05] @0\nevent F6 0 [] @0\nevent F8 0 [] @0\n"
         "event FA 0 [] @0\nevent FB 0 [] @0\nevent FC 0 [] @0\nevent FE 0 [] @0\n",
         {3, 2, 1, 1, 1, 1, 1, 1},
         MidiRead::rawsystem},
        // Likewise a song position with a data byte of eight bits.
        {"SongPositionDataByteWithTopBit", song(bytes({0x00, 0xF2, 0x81, 0x02})), "event F2 2 [81 02] @0\n", {3}},
        {"SongPositionCutOff", cutoff({0x00, 0xF2, 0x01}), cutoffline + "error unexpected end of file\n", {2, 0}, 0, 0},
        {"SongSelectCutOff", cutoff({0x00, 0xF3}), cutoffline + "error unexpected end of file\n", {2, 0}, 0, 0},
    };
    for (int status : {0xF1, 0xF4, 0xF5, 0xF9, 0xFD})
        c.push_back({format("UnexpectedCommand%02X", status), song(bytes({0x00, status, 0x00})),
                     format("error unexpected command byte %02X\n", status), {0}, 0, 0});
    return c;
}

std::vector<Case> sysexcases()
{
    // Two-byte length field 81 00: 128 bytes ending in F7.
    const Bytes two = cat(cat(bytes({0x81, 0x00}), data(127)), bytes({0xF7}));
    // The same with an F7 among the data: that F7 ends the message, and the
    // rest is read as events (delta 0x33, then 0x34 where a status is due).
    Bytes mid = data(127);
    mid[50] = 0xF7;
    const Bytes twoinner = cat(cat(bytes({0x81, 0x00}), mid), bytes({0xF7}));
    // 2000 bytes after a two-byte length field (8F 50), longer than the window.
    const Bytes wide = cat(cat(bytes({0x8F, 0x50}), data(1999)), bytes({0xF7}));
    // The same with an F7 among the data in the window, which ends it
    // there (then delta 0x63, and 0x64 where a status is due).
    Bytes wideinner = wide;
    wideinner[100] = 0xF7;
    // A two-byte length field beginning with F7 (F7 00: 15232 bytes).
    const Bytes f7long = cat(cat(bytes({0xF7, 0x00}), data(15231, 1)), bytes({0xF7}));
    // 5000 bytes without a length field; the first F7 is the last byte.
    const Bytes huge = cat(cat(bytes({0x43}), data(4998, 1)), bytes({0xF7}));
    // First parts of divided messages: a two-byte field (81 00, 128 bytes)
    // and a three-byte one (81 97 38, 3000 bytes, longer than the window),
    // with no F7.
    const Bytes twoopen = cat(bytes({0x81, 0x00}), data(128));
    const Bytes threeopen = cat(bytes({0x80, 0x97, 0x38}), data(3000));

    return {
        {"SysexOneByteLength",
         song(cat(bytes({0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7}), noteon)),
         "sysex 4 [03 01 02 F7] @0\n" + noteonline,
         {5, 3}},
        {"SysexOneByteLengthPastEarlierF7",
         // A length field of 3 whose span holds an earlier F7: that F7 ends
         // the message, and the second F7 with the note-on's delta time 00
         // makes the delta F7 00 (15232) of the note-on.
         song(cat(bytes({0x00, 0xF0, 0x03, 0x01, 0xF7, 0xF7}), noteon)),
         "sysex 3 [03 01 F7] @0\nnoteon 0 60 64 @15232\n",
         {4, 3}},
        {"SysexTwoByteLength",
         song(cat(cat(bytes({0x00, 0xF0}), two), noteon)),
         "sysex 130 [" + hex(two) + "] @0\n" + noteonline,
         {131, 3}},
        {"SysexTwoByteLengthPastEarlierF7",
         song(cat(cat(bytes({0x00, 0xF0}), twoinner), noteon)),
         "sysex 53 [" + hex(twoinner.data(), 53) + "] @0\nerror illegal midi command 34\n",
         {54, 0},
         0,
         0},
        {"SysexTwoByteLengthBeginningWithF7",
         // F7 00 is the length 15232: the message runs to its closing F7.
         song(cat(cat(bytes({0x00, 0xF0}), f7long), noteon)),
         "sysex 15234 [" + hex(f7long) + "] @0\n" + noteonline,
         {15235, 3}},
        {"SysexTwoByteLengthBeginningWithF7EndingTheTrack",
         // The same message as the track's last bytes: its closing F7 is
         // the chunk's last byte, and the field still counts.
         song(cat(bytes({0x00, 0xF0}), f7long)),
         "sysex 15234 [" + hex(f7long) + "] @0\n",
         {15235}},
        {"SysexEmptyBeforeWhatLooksLikeALength",
         // F7 right after F0 with no message of that length behind it: an
         // empty message, and the next bytes are events of their own.
         song(cat(bytes({0x00, 0xF0, 0xF7}), noteon)),
         "sysex 1 [F7] @0\n" + noteonline,
         {2, 3}},
        {"SysexNoLengthField",
         song(cat(bytes({0x00, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}), noteon)),
         "sysex 8 [43 10 4C 00 00 7E 00 F7] @0\n" + noteonline,
         {9, 3}},
        {"SysexLongerThanWindow",
         song(cat(cat(bytes({0x00, 0xF0}), wide), noteon)),
         "sysex 2002 [" + hex(wide) + "] @0\n" + noteonline,
         {2003, 3}},
        {"SysexLongerThanWindowPastEarlierF7",
         song(cat(cat(bytes({0x00, 0xF0}), wideinner), noteon)),
         "sysex 101 [" + hex(wideinner.data(), 101) + "] @0\nerror illegal midi command 64\n",
         {102, 0},
         0,
         0},
        {"Sysex5000Bytes",
         song(cat(cat(bytes({0x00, 0xF0}), huge), noteon)),
         "sysex 5000 [" + hex(huge) + "] @0\n" + noteonline,
         {5001, 3}},
        {"SysexWithoutEnd",
         song(bytes({0x00, 0xF0, 0x05, 0x01, 0x02, 0x03})),
         "error end of sysex not found or sysex too large\n",
         {0},
         0,
         0},
        {"SysexEndOnlyAfterTrack",
         cat(song(bytes({0x00, 0xF0, 0x05, 0x01, 0x02})), bytes({0xF7})),  // F7 after the chunk
         "error end of sysex not found or sysex too large\n",
         {0},
         0,
         0},

        // Divided messages: a length field whose bytes hold no F7 and are
        // followed by a delta time and an F7 packet is the first part of a
        // message sent in parts. The reproducer: the first-F7 rule took the
        // delta 10 and the F7 into the message, and 03 11 22 became a
        // note-on 17 with velocity 34 under running status.
        {"SysexDivided",
         song(cat(bytes({
                      0x00, 0xF0, 0x03, 0x43, 0x12, 0x00,  // first part, no F7
                      0x10, 0xF7, 0x03, 0x11, 0x22, 0xF7,  // continuation at 16
                  }),
                  noteon)),
         "sysex 4 [03 43 12 00] @0\nevent F7 4 [03 11 22 F7] @16\nnoteon 0 60 64 @16\n",
         {5, 5, 3}},
        {"SysexDividedTwoByteLength",
         song(cat(cat(cat(bytes({0x00, 0xF0}), twoopen), bytes({0x00, 0xF7, 0x01, 0xF7})), noteon)),
         "sysex 130 [" + hex(twoopen) + "] @0\nevent F7 2 [01 F7] @0\n" + noteonline,
         {131, 3, 3}},
        {"SysexDividedThreeByteLengthBeyondWindow",
         song(cat(cat(cat(bytes({0x00, 0xF0}), threeopen), bytes({0x00, 0xF7, 0x01, 0xF7})), noteon)),
         "sysex 3003 [" + hex(threeopen) + "] @0\nevent F7 2 [01 F7] @0\n" + noteonline,
         {3004, 3, 3}},
        // Four-byte length fields (80 80 80 n is n): complete and divided.
        {"SysexFourByteLength",
         song(cat(bytes({0x00, 0xF0, 0x80, 0x80, 0x80, 0x03, 0x01, 0x02, 0xF7}), noteon)),
         "sysex 7 [80 80 80 03 01 02 F7] @0\n" + noteonline,
         {8, 3}},
        {"SysexDividedFourByteLength",
         song(cat(bytes({0x00, 0xF0, 0x80, 0x80, 0x80, 0x02, 0x01, 0x02, 0x00, 0xF7, 0x01, 0xF7}), noteon)),
         "sysex 6 [80 80 80 02 01 02] @0\nevent F7 2 [01 F7] @0\n" + noteonline,
         {7, 3, 3}},
        // A first part of no bytes; a continuation after a four-byte delta.
        {"SysexDividedEmptyFirstPart",
         song(cat(bytes({0x00, 0xF0, 0x00, 0x00, 0xF7, 0x02, 0x01, 0xF7}), noteon)),
         "sysex 1 [00] @0\nevent F7 3 [02 01 F7] @0\n" + noteonline,
         {2, 4, 3}},
        {"SysexDividedLongDelta",
         song(cat(bytes({0x00, 0xF0, 0x02, 0x01, 0x02, 0x81, 0x80, 0x80, 0x00, 0xF7, 0x01, 0xF7}), noteon)),
         "sysex 3 [02 01 02] @0\nevent F7 2 [01 F7] @2097152\nnoteon 0 60 64 @2097152\n",
         {4, 3, 3}},
        // A complete message followed by a continuation all the same.
        {"SysexCompleteBeforeContinuation",
         song(cat(bytes({0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7, 0x00, 0xF7, 0x01, 0xF7}), noteon)),
         "sysex 4 [03 01 02 F7] @0\nevent F7 2 [01 F7] @0\n" + noteonline,
         {5, 3, 3}},
        // An F7 before the last of the L bytes: the first F7 ends it, though
        // a continuation follows the L bytes (then 00 is a delta and 10 a
        // data byte where a status is due).
        {"SysexDividedButF7Inside",
         song(cat(bytes({0x00, 0xF0, 0x03, 0x01, 0xF7, 0x00, 0x10, 0xF7, 0x01, 0xF7}), noteon)),
         "sysex 3 [03 01 F7] @0\nerror illegal midi command 10\n",
         {4, 0},
         0,
         0},
        // No continuation after the L bytes: the first-F7 rule, which finds
        // the F7 of a later escape packet (its length 00 is then a delta
        // time with no event after it).
        {"SysexOpenWithoutContinuation",
         song(bytes({0x00, 0xF0, 0x02, 0x01, 0x02,  // no F7 at the end of the L bytes
                     0x00, 0x90, 0x3C, 0x40,        // a note-on: no continuation
                     0x00, 0xF7, 0x00})),           // an escape packet
         "sysex 9 [02 01 02 00 90 3C 40 00 F7] @0\nerror unexpected end of file\n",
         {10, 0},
         0,
         0},
        // The L bytes end with the track; a continuation after the chunk
        // is not looked at: there is no end within the track.
        {"SysexOpenAtTrackEnd",
         cat(song(bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00})), bytes({0x10, 0xF7, 0x03, 0x11, 0x22, 0xF7})),
         "error end of sysex not found or sysex too large\n",
         {0},
         0,
         0},
        // The F0 is the track's last byte: no byte of the message lies in
        // the track, and the F7 of the chunk after it is not its end (a
        // search there would depend on how much of it the window holds).
        {"SysexStatusEndsItsTrack",
         cat(song(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0})), bytes({0x7E, 0x01, 0xF7})),
         "noteon 0 60 64 @0\nerror end of sysex not found or sysex too large\n",
         {3, 0},
         0,
         0},
        // The continuation's delta time begins within the track, so the
        // track loop reads it, and its packet past the track's end (a short
        // one, which the decoder takes whole from there).
        {"SysexContinuationPastTrackEnd",
         cat(song(bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10})), bytes({0xF7, 0x03, 0x11, 0x22, 0xF7})),
         "sysex 4 [03 43 12 00] @0\nevent F7 4 [03 11 22 F7] @16\n",
         {5, 5}},
        // The continuation's packet must be read whole, so that it is copied
        // with the first part: one cut off by the end of the input leaves
        // the message without an end ...
        {"SysexContinuationPacketPastInput",
         song(bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10, 0xF7, 0x7F, 0x01, 0x02})),
         "error end of sysex not found or sysex too large\n",
         {0},
         0,
         0},
        // ... nor does one longer than the window that runs past its track,
        // which the decoder passes over; a short one past its track is read
        // (here with the tag of the next chunk).
        {"SysexContinuationLongPacketPastTrack",
         cat(song(bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10, 0xF7, 0x88, 0x00, 0x01})), Bytes(1100, 0x01)),
         "error end of sysex not found or sysex too large\n",
         {0},
         0,
         0},
        // An F7 among the bytes of what would be the delta time: the message
        // ends at that first F7, as a copy of it reads.
        {"SysexF7InsideWhatWouldBeTheDelta",
         song(cat(bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0xF7, 0x05, 0xF7, 0x01, 0xF7}), noteon)),
         "sysex 5 [03 43 12 00 F7] @0\nevent F7 2 [01 F7] @5\nnoteon 0 60 64 @5\n",
         {6, 3, 3}},
        {"SysexContinuationShortPacketPastTrack",
         smf({bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10, 0xF7, 0x02, 0x01}), noteon}),
         "sysex 4 [03 43 12 00] @0\nevent F7 3 [02 01 4D] @16\n" + noteonline,
         {5, 4, 3},
         0,
         1},
        // L bytes running past the end of the track: the first F7 in it.
        {"SysexLengthPastTrack",
         song(cat(bytes({0x00, 0xF0, 0x7F, 0x01, 0xF7}), noteon)),
         "sysex 3 [7F 01 F7] @0\n" + noteonline,
         {4, 3}},
        {"ResetMessages",
         song(cat(cat(bytes({0x00}), gm), bytes({
                                              0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00,
                                              0x7F, 0x00, 0x41, 0xF7,  // GS reset
                                              0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00,
                                              0x7F, 0x7F, 0x42, 0xF7,  // GS exit
                                              0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E,
                                              0x00, 0xF7,  // XG on
                                          }))),
         "gmreset @0\ngsreset @0\ngsexit @0\nxgreset @0\n",
         {7, 12, 12, 10}},
        {"ResetNearMisses",
         song(bytes({
             0x00, 0xF0, 0x05, 0x7E, 0x10, 0x09, 0x01, 0xF7,        // GM for device 10
             0x00, 0xF0, 0x06, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7,  // GM with an extra byte
             0x00, 0xF0, 0x0A, 0x41, 0x11, 0x42, 0x12, 0x40, 0x00,
             0x7F, 0x00, 0x41, 0xF7,  // GS reset for device 11
             0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00,
             0x7F, 0x7F, 0x41, 0xF7,  // GS exit with the reset's checksum
             0x00, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7,  // XG, no length field
         })),
         "sysex 6 [05 7E 10 09 01 F7] @0\nsysex 7 [06 7E 7F 09 01 00 F7] @0\n"
         "sysex 11 [0A 41 11 42 12 40 00 7F 00 41 F7] @0\n"
         "sysex 11 [0A 41 10 42 12 40 00 7F 7F 41 F7] @0\n"
         "sysex 8 [43 10 4C 00 00 7E 00 F7] @0\n",
         {}},
        {"ResetUnderRawSystem", song(cat(bytes({0x00}), gm)), "gmreset @0\n", {7}, MidiRead::rawsystem},
        {"OnlySysex",
         song(cat(bytes({0x00}), gm)),
         "sysex 6 [05 7E 7F 09 01 F7] @0\n",
         {7},
         MidiRead::onlysysex},
        {"OnlySysexRaw",
         song(cat(bytes({0x00}), gm)),
         "event F0 6 [05 7E 7F 09 01 F7] @0\n",
         {7},
         MidiRead::onlysysex | MidiRead::rawsystem},
    };
}

std::vector<Case> escapecases()
{
    const Bytes packets = bytes({
        0x00, 0x90, 0x3C, 0x40,              // note-on
        0x00, 0xF7, 0x03, 0x43, 0x12, 0xF7,  // escape packet of 3 bytes
        0x00, 0xF7, 0x00,                    // empty escape packet
        0x00, 0x3E, 0x40,                    // note-on, running status
    });
    const Bytes wide = cat(bytes({0x8F, 0x50}), data(2000));
    return {
        {"EscapePackets",
         song(packets),
         "noteon 0 60 64 @0\nevent F7 4 [03 43 12 F7] @0\nevent F7 1 [00] @0\nnoteon 0 62 64 @0\n",
         {3, 5, 2, 2}},
        {"EscapePacketsEveryFlag",
         song(packets),
         "event 90 2 [3C 40] @0\nevent F7 4 [03 43 12 F7] @0\nevent F7 1 [00] @0\n"
         "event 90 2 [3E 40] @0\n",
         {3, 5, 2, 2},
         everyflag},
        {"EscapePacketLongerThanWindow",
         song(cat(cat(bytes({0x00, 0xF7}), wide), noteon)),
         "event F7 2002 [" + hex(wide) + "] @0\n" + noteonline,
         {2003, 3}},
        {"EscapePacketCutOff",
         song(bytes({0x00, 0xF7, 0x05, 0x01, 0x02})),  // 5 bytes announced, 2 there
         "error unexpected end of file\n",
         {}},
        {"EscapePacketCutOffInLength",
         song(bytes({0x00, 0xF7, 0x81})),
         "error unexpected end of file\n",
         {}},
    };
}

std::vector<Case> metacases()
{
    static const char* const kinds[16] = {nullptr,      "text",  "copyright", "trackname",
                                          "instrument", "lyric", "marker",    "cuepoint"};
    Bytes texts;
    std::string textlines;
    for (int type = 1; type <= 15; type++) {
        texts = cat(texts, bytes({0x00, 0xFF, type, 0x01, 'a' + type}));
        textlines += format("text %d 1 %s [%c] @0\n", type, kinds[type] ? kinds[type] : "null", 'a' + type);
    }
    const Bytes text2000 = letters(2000);
    const Bytes seq40000 = data(40000);
    const Bytes text128 = letters(128);
    const Bytes tempo = bytes({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});  // 1000000

    return {
        {"SequenceNumber",
         song(bytes({
             0x00, 0xFF, 0x00, 0x02, 0x01, 0x02,        // 258
             0x00, 0xFF, 0x00, 0x01, 0x05,              // length 1
             0x00, 0xFF, 0x00, 0x00,                    // length 0
             0x00, 0xFF, 0x00, 0x03, 0x01, 0x02, 0x03,  // length 3
         })),
         "seqnumber 258 @0\nmeta 00 1 [05] @0\nmeta 00 0 [] @0\nmeta 00 3 [01 02 03] @0\n",
         {5, 4, 3, 6}},
        {"TextKinds", song(texts), textlines, {}},
        {"ChannelPrefixAndPort",
         song(bytes({
             0x00, 0xFF, 0x20, 0x01, 0x05,        // channel prefix 5
             0x00, 0xFF, 0x20, 0x02, 0x05, 0x06,  // length 2
             0x00, 0xFF, 0x21, 0x01, 0x02,        // port 2
             0x00, 0xFF, 0x21, 0x00,              // length 0
         })),
         "channelprefix 5 @0\nmeta 20 2 [05 06] @0\nport 2 @0\nmeta 21 0 [] @0\n",
         {4, 5, 4, 3}},
        {"EndOfTrack", song(bytes({0x00, 0xFF, 0x2F, 0x00})), "endoftrack @0\n", {3}},
        {"EndOfTrackWithData",
         song(cat(bytes({0x00, 0xFF, 0x2F, 0x02, 0xAA, 0xBB}), noteon)),  // data are skipped
         "endoftrack @0\n" + noteonline,
         {5, 3}},
        {"Tempo", song(tempo), "tempo 1000000 @0\n", {6}, 0, 1, 1000000},
        // A tempo counts only with length 3; any other is an ordinary meta
        // event, and the tempo in force stays.
        {"TempoLength4",
         song(cat(bytes({0x00, 0xFF, 0x51, 0x04, 0x0F, 0x42, 0x40, 0x55}), noteon)),
         "meta 51 4 [0F 42 40 55] @0\n" + noteonline,
         {7, 3},
         0,
         1,
         500000},
        {"TempoLength2",  // nothing is read beyond the event's two bytes
         song(cat(bytes({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), noteon)),
         "meta 51 2 [07 A1] @0\n" + noteonline,
         {5, 3},
         0,
         1,
         500000},
        // The reproducer: FF 51 00 took the next three bytes (the delta
        // and the note-on status and key) as a tempo of 36924.
        {"TempoLength0",
         song(cat(bytes({0x00, 0xFF, 0x51, 0x00}), noteon)),
         "meta 51 0 [] @0\n" + noteonline,
         {3, 3},
         0,
         1,
         500000},
        {"TempoCutOff",
         cutoff({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1}),
         cutoffline + "error unexpected end of file\n",
         {},
         0,
         1,
         500000},
        {"Smpte",
         song(bytes({
             0x00, 0xFF, 0x54, 0x05, 0x60, 0x01, 0x02, 0x03, 0x04,  // 30 fps hours 0
             0x00, 0xFF, 0x54, 0x04, 0x60, 0x01, 0x02, 0x03,        // length 4
         })),
         "smpte 96 1 2 3 4 @0\nmeta 54 4 [60 01 02 03] @0\n",
         {8, 7}},
        {"TimeSignature",
         song(bytes({
             0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  // 6/8
             0x00, 0xFF, 0x58, 0x04, 0x03, 0x09, 0x18, 0x08,  // exponent 9
             0x00, 0xFF, 0x58, 0x04, 0x03, 0x0F, 0x18, 0x08,  // exponent 15
             0x00, 0xFF, 0x58, 0x04, 0x03, 0x10, 0x18, 0x08,  // exponent 16
             0x00, 0xFF, 0x58, 0x04, 0x03, 0xFF, 0x18, 0x08,  // exponent 255
             0x00, 0xFF, 0x58, 0x03, 0x04, 0x02, 0x18,        // length 3
         })),
         // An exponent above 15 has no denominator: the event's bytes.
         "timesig 6 8 24 8 @0\ntimesig 3 512 24 8 @0\ntimesig 3 32768 24 8 @0\n"
         "meta 58 4 [03 10 18 08] @0\nmeta 58 4 [03 FF 18 08] @0\nmeta 58 3 [04 02 18] @0\n",
         {}},
        {"KeySignature",
         song(bytes({
             0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,        // 3 flats, minor
             0x00, 0xFF, 0x59, 0x02, 0xF9, 0x00,        // 7 flats
             0x00, 0xFF, 0x59, 0x02, 0x07, 0x01,        // 7 sharps, minor
             0x00, 0xFF, 0x59, 0x02, 0x08, 0x00,        // 8 sharps
             0x00, 0xFF, 0x59, 0x02, 0xF8, 0x00,        // 8 flats
             0x00, 0xFF, 0x59, 0x02, 0x00, 0x02,        // mode 2
             0x00, 0xFF, 0x59, 0x02, 0x00, 0xFF,        // mode -1
             0x00, 0xFF, 0x59, 0x03, 0x00, 0x00, 0x00,  // length 3
         })),
         "keysig -3 1 @0\nkeysig -7 0 @0\nkeysig 7 1 @0\nmeta 59 2 [08 00] @0\n"
         "meta 59 2 [F8 00] @0\nmeta 59 2 [00 02] @0\nmeta 59 2 [00 FF] @0\n"
         "meta 59 3 [00 00 00] @0\n",
         {}},
        {"OtherMetaTypes",
         song(bytes({
             0x00, 0xFF, 0x10, 0x01, 0x41,              // type 0x10: not a text type
             0x00, 0xFF, 0x7F, 0x03, 0x01, 0x02, 0x03,  // sequencer specific
             0x00, 0xFF, 0x7F, 0x00,                    // empty
         })),
         "meta 10 1 [41] @0\nmeta 7F 3 [01 02 03] @0\nmeta 7F 0 [] @0\n",
         {4, 6, 3}},
        {"Text2000Bytes",
         song(cat(cat(bytes({0x00, 0xFF, 0x01, 0x8F, 0x50}), text2000), noteon)),
         "text 1 2000 text [" + std::string(text2000.begin(), text2000.end()) + "] @0\n" + noteonline,
         {2004, 3}},
        {"SequencerSpecific40000Bytes",
         song(cat(cat(bytes({0x00, 0xFF, 0x7F, 0x82, 0xB8, 0x40}), seq40000), noteon)),
         "meta 7F 40000 [" + hex(seq40000) + "] @0\n" + noteonline,
         {40005, 3}},
        {"MetaCutOffInData",
         cutoff({0x00, 0xFF, 0x01, 0x05, 'a', 'b'}),  // 5 bytes announced, 2 there
         cutoffline + "error unexpected end of file\n",
         {}},
        {"MetaCutOffInLength",
         cutoff({0x00, 0xFF, 0x01, 0x81}),
         cutoffline + "error unexpected end of file\n",
         {}},
        {"OnlyMeta",
         song(cat(tempo, bytes({
                             0x00, 0xFF, 0x2F, 0x00,              // end of track
                             0x00, 0xFF, 0x01, 0x01, 0x41,        // text
                             0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,  // key signature
                             0x00, 0x90, 0x3C, 0x40,              // note-on: not affected
                         }))),
         "meta 51 3 [0F 42 40] @0\nmeta 2F 0 [] @0\nmeta 01 1 [41] @0\nmeta 59 2 [FD 01] @0\n" + noteonline,
         {6, 3, 4, 5, 3},
         MidiRead::onlymeta,
         1,
         500000},
        {"RawSystemMeta",
         song(cat(cat(cat(tempo, bytes({0x00, 0xFF, 0x01, 0x81, 0x00})), text128),
                  bytes({0x00, 0xFF, 0x2F, 0x00}))),
         "event FF 5 [51 03 0F 42 40] @0\nevent FF 131 [01 81 00 " + hex(text128) +
             "] @0\nevent FF 2 [2F 00] @0\n",
         {6, 132, 3},
         MidiRead::rawsystem | MidiRead::onlymeta,
         1,
         500000},
        {"RawSystemMetaLongerThanWindow",
         song(cat(cat(bytes({0x00, 0xFF, 0x01, 0x8F, 0x50}), text2000), noteon)),
         "event FF 2003 [01 8F 50 " + hex(text2000) + "] @0\n" + noteonline,
         {2004, 3},
         MidiRead::rawsystem},
        {"RawSystemMetaCutOff",
         cutoff({0x00, 0xFF, 0x01, 0x05, 'a'}),
         cutoffline + "error unexpected end of file\n",
         {},
         MidiRead::rawsystem},
    };
}

// Two tracks: the first holds the event bytes less their last `over`,
// so that an event at its end declares `over` bytes more than the chunk
// holds (they are read from the next chunk's header, "MTrk"); the second
// holds a note-on.
Bytes overrun(const Bytes& events, size_t over)
{
    Bytes first(events.begin(), events.end() - static_cast<long>(over));
    return cat(cat(mthd(1, 2, 96), mtrk(first)), mtrk(noteon));
}

// A text meta event of n letters (n below 16384).
Bytes textevent(size_t n)
{
    Bytes head = n < 128 ? bytes({0x00, 0xFF, 0x01, static_cast<int>(n)})
                         : bytes({0x00, 0xFF, 0x01, static_cast<int>(0x80 | n >> 7), static_cast<int>(n & 0x7F)});
    return cat(head, letters(n));
}

std::string textline(size_t n, const std::string& tail = "")
{
    Bytes b = letters(n - tail.size());
    return format("text 1 %zu text [", n) + std::string(b.begin(), b.end()) + tail + "] @0\n";
}

// Events whose declared length runs past the end of their track. One longer
// than the window is skipped with a warning (it could span the rest of the
// file); a shorter one is delivered with the bytes that follow the track,
// and one cut off by the end of the input is an error. In every case the
// next track is read from its own chunk.
std::vector<Case> overruncases()
{
    const std::string ignored = "warning midi event larger than internal bufsize ignored\n";
    const Bytes escape = cat(bytes({0x00, 0xF7, 0x8F, 0x50}), data(2000));  // 2002 bytes with the length
    return {
        {"TextInsideTrack2000Bytes", overrun(textevent(2000), 0), textline(2000) + noteonline, {2004, 3}},
        {"TextPastTrack2000Bytes", overrun(textevent(2000), 1), ignored + noteonline, {2004, 3}},
        {"TextPastTrack1025Bytes", overrun(textevent(1025), 1), ignored + noteonline, {1029, 3}},
        {"TextPastTrack1024Bytes", overrun(textevent(1024), 1), textline(1024, "M") + noteonline, {1028, 3}},
        {"TextPastTrack1000Bytes", overrun(textevent(1000), 4), textline(1000, "MTrk") + noteonline, {1004, 3}},
        {"OnlyMetaPastTrack", overrun(textevent(2000), 1), ignored + noteonline, {2004, 3}, MidiRead::onlymeta},
        {"RawSystemMetaPastTrack", overrun(textevent(2000), 1), ignored + noteonline, {2004, 3}, MidiRead::rawsystem},
        // With rawsystem the event is type, length field and data: 1 + 2 + 1022.
        {"RawSystemMetaPastTrack1025Bytes", overrun(textevent(1022), 1), ignored + noteonline, {1026, 3},
         MidiRead::rawsystem},
        {"EscapePacketPastTrack", overrun(escape, 1), ignored + noteonline, {2003, 3}},
        {"EscapePacketPastTrack100Bytes",
         overrun(cat(bytes({0x00, 0xF7, 0x64}), data(100)), 1),
         "event F7 101 [64 " + hex(data(99)) + " 4D] @0\n" + noteonline,
         {102, 3}},
        {"TextPastTrackAndInput",
         cutoff({0x00, 0xFF, 0x01, 0x8F, 0x50, 'a', 'b'}),  // 2000 bytes announced, 2 there
         cutoffline + "error unexpected end of file\n",
         {}},
    };
}

std::vector<Case> flagcases()
{
    return {
        {"SkipEvents",
         song(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF1})),  // a bad event is not seen either
         "",
         {},
         MidiRead::skipevents},
        {"RawNoteVelocityZero",
         song(bytes({0x00, 0x90, 0x3C, 0x00})),
         "event 90 2 [3C 00] @0\n",
         {3},
         MidiRead::rawnote},
    };
}

std::vector<Case> allcases()
{
    std::vector<Case> all;
    for (auto part : {channelcases, pitchbendcases, systemcases, sysexcases, escapecases, metacases, overruncases,
                      flagcases})
        for (Case& c : part())
            all.push_back(std::move(c));
    return all;
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Decoder : public testing::TestWithParam<Case> {};

TEST_P(Decoder, Callbacks)
{
    const Case& c = GetParam();
    Reader r(c.file);
    r.flags = c.flags;
    EXPECT_EQ(r.run(), c.ok);
    EXPECT_EQ(eventlines(r), c.expect);
    if (!c.results.empty()) {
        EXPECT_EQ(r.results, c.results);
    }
    if (c.tempo) {
        EXPECT_EQ(r.tempo_, c.tempo);
    }
}

INSTANTIATE_TEST_SUITE_P(Events, Decoder, testing::ValuesIn(allcases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// One message of every channel class; each raw bit sends its classes, and
// only those, to event() with the status in force.
TEST(DecoderRaw, EachBitTakesItsClasses)
{
    const Bytes events = bytes({
        0x00, 0x80, 0x3C, 0x40,  // note-off
        0x00, 0x91, 0x3C, 0x40,  // note-on, channel 1
        0x00, 0x3E, 0x41,        // note-on, running status
        0x00, 0x92, 0x3C, 0x00,  // note-on velocity 0
        0x00, 0xA3, 0x3C, 0x50,  // key pressure
        0x00, 0xB4, 0x14, 0x05,  // control change
        0x00, 0xC5, 0x05,        // program change
        0x00, 0xD6, 0x40,        // channel pressure
        0x00, 0xEF, 0x01, 0x02,  // pitch bend, channel 15
    });
    const char* decoded[] = {"noteoff 0 60 64",      "noteon 1 60 64",  "noteon 1 62 65",
                             "noteoff 2 60 0",       "polyaftertouch 3 60 80", "control 4 20 5",
                             "program 5 5",          "aftertouch 6 64", "pitchbend 15 257"};
    const char* raw[] = {"event 80 2 [3C 40]", "event 91 2 [3C 40]", "event 91 2 [3E 41]",
                         "event 92 2 [3C 00]", "event A3 2 [3C 50]", "event B4 2 [14 05]",
                         "event C5 1 [05]",    "event D6 1 [40]",    "event EF 2 [01 02]"};
    struct Row {
        uint16_t flags;
        std::vector<int> rawlines;  // indices of the messages that go to event()
    };
    const Row rows[] = {
        {0, {}},
        {MidiRead::rawnote, {0, 1, 2, 3}},
        {MidiRead::rawpolyaftertouch, {4}},
        {MidiRead::rawcontrol, {5}},
        {MidiRead::rawprogram, {6}},
        {MidiRead::rawaftertouch, {7}},
        {MidiRead::rawpitchbend, {8}},
        {MidiRead::rawsystem | MidiRead::onlymeta | MidiRead::onlysysex, {}},
        {allraw, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Row& row : rows) {
        std::string expect;
        for (int i = 0; i < 9; i++) {
            bool israw = std::find(row.rawlines.begin(), row.rawlines.end(), i) != row.rawlines.end();
            expect += std::string(israw ? raw[i] : decoded[i]) + " @0\n";
        }
        Reader r(song(events));
        r.flags = row.flags;
        EXPECT_EQ(r.run(), 1);
        EXPECT_EQ(eventlines(r), expect) << "flags " << row.flags;
        EXPECT_EQ(r.results, (std::vector<int32_t>{3, 3, 2, 3, 3, 3, 2, 2, 3})) << "flags " << row.flags;
    }
}

// Channel messages at every position relative to the window's end: each
// is decoded from its own bytes, whichever window held them.
TEST(DecoderWindow, MessagesAcrossWindowEdges)
{
    for (int shift = 0; shift < 4; shift++) {
        SCOPED_TRACE(shift);
        std::string text = std::string("abc").substr(0, static_cast<size_t>(shift));
        Bytes events = bytes({0x00, 0xFF, 0x01, shift});
        for (char c : text)
            events.push_back(static_cast<unsigned char>(c));
        std::string expect = format("text 1 %d text [", shift) + text + "] @0\n";
        for (int i = 0; i < 300; i++) {
            int a = 1 + i % 100, b = 1 + (i * 7) % 100;
            events = cat(events, bytes({
                                     0x00, 0x90, a, b,  // note-on
                                     0x00, b, a,        // note-on, running status
                                     0x00, 0xC1, a,     // program change
                                 }));
            expect += format("noteon 0 %d %d @0\nnoteon 0 %d %d @0\nprogram 1 %d @0\n", a, b, b, a, a);
        }
        Reader r(song(events));
        EXPECT_EQ(r.run(), 1);
        EXPECT_EQ(eventlines(r), expect);
    }
}

// A reader that overrides only control() and time() still sees every
// control change, the pitch-bend-range setting as its three messages.
class ControlOnly : public MidiRead {
public:
    explicit ControlOnly(const Bytes& image)
        : MidiRead(image.data(), static_cast<int32_t>(image.size())), image_(image)
    {
    }
    std::vector<std::string> lines;
    void control(int c, int n, int v) override { lines.push_back(format("control %d %d %d", c, n, v)); }
    void time(int32_t d) override { lines.push_back(format("time %d", d)); }

private:
    Bytes image_;
};

TEST(DecoderDefaults, ControllerCallbacksChainToControl)
{
    Bytes events = cat(bytes({0x00, 0xB2, 0x00, 0x01}), pbr);  // bank, then the setting
    // Every controller with a callback of its own.
    for (int n : {1, 2, 4, 5, 6, 7, 10, 11, 32, 64, 91, 93, 96, 97, 100, 101})
        events = cat(events, bytes({0x00, 0xB2, n, 0x09}));
    Bytes file = song(events);
    ControlOnly r(file);
    ASSERT_EQ(r.run(), 1);

    std::vector<std::string> expect = {"time 0", "control 2 0 1",   "time 0", "control 0 101 0", "time 0",
                                       "control 0 100 0", "time 0", "control 0 6 12"};
    for (int n : {1, 2, 4, 5, 6, 7, 10, 11, 32, 64, 91, 93, 96, 97, 100, 101}) {
        expect.push_back("time 0");
        expect.push_back(format("control 2 %d 9", n));
    }
    EXPECT_EQ(r.lines, expect);
}

// The received bytes must be the template's bytes after F0, nothing more.
TEST(DecoderSysexMatch, TemplatesExactly)
{
    const unsigned char* templates[] = {smfkit::midi_gmreset, smfkit::midi_gsreset, smfkit::midi_gsexit,
                                        smfkit::midi_xgreset};
    const int sizes[] = {7, 12, 12, 10};
    for (int t = 0; t < 4; t++) {
        Bytes body(templates[t] + 1, templates[t] + sizes[t]);
        int32_t n = static_cast<int32_t>(body.size());
        EXPECT_TRUE(MidiRead::sysexmatch(templates[t], body.data(), n)) << t;
        Bytes extra = cat(body, bytes({0x00}));
        EXPECT_FALSE(MidiRead::sysexmatch(templates[t], extra.data(), n + 1)) << t;
        Bytes changed = body;
        changed[static_cast<size_t>(n) - 2] ^= 1;  // the byte before F7
        EXPECT_FALSE(MidiRead::sysexmatch(templates[t], changed.data(), n)) << t;
        Bytes device = body;
        device[2] = 0x11;  // the device number
        EXPECT_FALSE(MidiRead::sysexmatch(templates[t], device.data(), n)) << t;
    }
}

}  // namespace
