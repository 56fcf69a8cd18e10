// The copy reader: a file read into a writer, with channels moved, merged
// or left out, keeps every written event at its absolute time.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

using namespace testutil;

namespace {

unsigned char* image(const Bytes& b)
{
    auto* p = static_cast<unsigned char*>(std::malloc(b.empty() ? 1 : b.size()));
    std::copy(b.begin(), b.end(), p);
    return p;
}

// A copy reader on a byte image that keeps its reports instead of printing.
class Copier : public MidiCopy {
public:
    std::vector<std::string> reports;

    explicit Copier(const Bytes& b) : MidiCopy(image(b), static_cast<int32_t>(b.size()), 1) {}
    Copier(const char* filename) : MidiCopy(filename) {}

    void error(const char* m) override { reports.push_back(std::string("error ") + m); }
    void warning(const char* m) override { reports.push_back(std::string("warning ") + m); }
};

struct Copied {
    int ok = -1;
    Bytes out;
    std::vector<std::string> reports;
};

using Setup = std::function<void(MidiCopy&)>;

// Copies in to a fresh file: construct, setdest, setup, run, then the
// writer is destroyed before the reader, as a caller does it.
template <class C = Copier>
Copied copy(const Bytes& in, const Setup& setup = nullptr, uint16_t flags = 0)
{
    TempDir d;
    std::string path = d.path("out.mid");
    Copied c;
    {
        C r(in);
        MidiWrite w(path.c_str());
        r.flags = flags;
        r.setdest(&w);
        if (setup)
            setup(r);
        c.ok = r.run();
        c.reports = r.reports;
    }
    c.out = readfile(path);
    return c;
}

// The transcript of a file without what depends on its encoding: percent
// lines go, and a track line keeps its number and detected channel only.
std::vector<std::string> transcript(const Bytes& file, uint16_t flags = 0)
{
    RecordingReader r(file);
    r.flags = flags;
    r.run();
    std::vector<std::string> out;
    for (const std::string& l : r.lines) {
        if (l.rfind("percent ", 0) == 0)
            continue;
        int n, len, ch;
        if (std::sscanf(l.c_str(), "track %d %d %d", &n, &len, &ch) == 3)
            out.push_back(format("track %d ch %d", n, ch));
        else
            out.push_back(l);
    }
    return out;
}

// Only the event lines (those with a tick).
std::vector<std::string> eventlines(const Bytes& file)
{
    std::vector<std::string> out;
    for (const std::string& l : transcript(file))
        if (l.find(" @") != std::string::npos)
            out.push_back(l);
    return out;
}

// The data bytes of the n-th chunk after the header (1 = first track).
Bytes chunkdata(const Bytes& file, int n)
{
    size_t pos = 14;
    for (int i = 1; pos + 8 <= file.size(); i++) {
        size_t len = static_cast<size_t>(file[pos + 4]) << 24 | file[pos + 5] << 16 | file[pos + 6] << 8 |
                     file[pos + 7];
        if (i == n)
            return Bytes(file.begin() + static_cast<long>(pos + 8),
                         file.begin() + static_cast<long>(std::min(file.size(), pos + 8 + len)));
        pos += 8 + len;
    }
    return {};
}

// A text event longer than the read window. A track that starts with it
// is cut off beyond what the window holds at the track's start, so the
// decoder, not the channel scan, meets the end of the input.
Bytes longtext()
{
    Bytes b = bytes({0x00, 0xFF, 0x01, 0x88, 0x4C});  // text, 1100 bytes
    b.insert(b.end(), 1100, 'x');
    return b;
}

// Whether the bytes of needle occur in hay.
bool contains(const Bytes& hay, const Bytes& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

Bytes bigsysex()
{
    // At delta 0: F0, a two-byte length field (1500), 1499 data bytes, F7.
    Bytes b = bytes({0x00, 0xF0, 0x8B, 0x5C});
    b.insert(b.end(), 1499, 0x11);
    b.push_back(0xF7);
    return b;
}

}  // namespace

TEST(MidiCopy, IdentityMapReproducesEveryEventAndTime)
{
    Bytes conductor = bytes({
        0x00, 0xFF, 0x00, 0x02, 0x00, 0x01,              // sequence number 1
        0x00, 0xFF, 0x03, 0x05, 'T', 'i', 't', 'l', 'e',  // track name
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,  // time signature 4/4
        0x00, 0xFF, 0x59, 0x02, 0xFE, 0x01,              // key signature 2 flats, minor
        0x00, 0xFF, 0x54, 0x05, 0x60, 0x00, 0x00, 0x00, 0x00,  // SMPTE offset
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo 500000
        0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,        // t96 tempo 1000000
        0x00, 0xFF, 0x7F, 0x03, 0x01, 0x02, 0x03,        // sequencer-specific meta
        0x00, 0xFF, 0x2F, 0x00,                          // end of track
    });
    Bytes music = cat(bytes({
        0x00, 0xFF, 0x20, 0x01, 0x03,                    // channel prefix 3
        0x00, 0xFF, 0x21, 0x01, 0x01,                    // port 1
        0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM System On
        0x00, 0xC3, 0x18,                                // program 24
        0x00, 0xB3, 0x00, 0x01,                          // bank 1
        0x00, 0xB3, 0x07, 0x64,                          // volume 100
        0x00, 0xB3, 0x02, 0x30,                          // breath 48
        0x00, 0xB3, 0x03, 0x10,                          // controller 3, no callback of its own
        0x00, 0xB3, 0x65, 0x00, 0x00, 0xB3, 0x64, 0x00, 0x00, 0xB3, 0x06, 0x02,  // bend range 2
        0x10, 0x93, 0x3C, 0x40,                          // t16 note on 60
        0x00, 0x3E, 0x41,                                // running status: note on 62
        0x10, 0x83, 0x3C, 0x00,                          // t32 note off 60
        0x00, 0x93, 0x3E, 0x00,                          // note on velocity 0: note off 62
        0x05, 0xA3, 0x3C, 0x20,                          // key pressure
        0x05, 0xD3, 0x30,                                // channel pressure
        0x05, 0xE3, 0x00, 0x40,                          // pitch bend 8192
        0x05, 0xF2, 0x10, 0x00,                          // song position 16
        0x00, 0xF3, 0x02,                                // song select 2
        0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA,              // tune request, clock, start
        0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE,              // continue, stop, active sensing
        0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,              // other sysex
        0x00, 0xF7, 0x02, 0x7E, 0x01,                    // escape packet
    }), cat(bigsysex(), bytes({
        0x0A, 0xFF, 0x2F, 0x00,                          // t62 end of track
    })));
    Bytes drums = bytes({
        0x00, 0x99, 0x24, 0x64,                          // note on, channel 9
        0x30, 0x89, 0x24, 0x40,                          // t48 note off
        // no end-of-track event: the writer adds one at the track's end
    });
    Bytes in = smf({conductor, music, drums});

    Copied c = copy(in);
    EXPECT_EQ(c.ok, 1);
    EXPECT_TRUE(c.reports.empty());
    std::vector<std::string> want = transcript(in);
    // The copy closes the drum track with its own end-of-track event.
    auto endtrack3 = std::find(want.begin(), want.end(), "endtrack 3");
    ASSERT_NE(endtrack3, want.end());
    want.insert(endtrack3, {"time 0", "endoftrack @48"});
    EXPECT_EQ(transcript(c.out), want);
    // The pitch-bend range goes out as three full control changes, and
    // the long sysex whole (a transcript line shows only its start).
    Bytes t2 = chunkdata(c.out, 2);
    EXPECT_TRUE(contains(t2, bytes({0x00, 0xB3, 0x65, 0x00, 0x00, 0xB3, 0x64, 0x00, 0x00, 0xB3, 0x06, 0x02})));
    EXPECT_TRUE(contains(t2, bigsysex()));
}

// One track through a map: the output's event lines, and where given the
// exact bytes of its track chunk.
struct MapCase {
    const char* name;
    Setup setup;
    uint16_t flags;
    Bytes events;
    std::vector<std::string> want;
    Bytes wantbytes;  // empty: not checked
};

TEST(MidiCopy, ChannelMapTable)
{
    auto ignoreall = [](MidiCopy& r) {
        for (int c = 0; c < 16; c++)
            r.ignorechannel(c);
    };
    const MapCase cases[] = {
        {"a channel moved", [](MidiCopy& r) { r.mapchannel(0, 3); }, 0,
         bytes({
             0x00, 0x90, 0x3C, 0x40,  // note on, channel 0
             0x0A, 0x80, 0x3C, 0x40,  // t10 note off
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"noteon 3 60 64 @0", "noteoff 3 60 64 @10", "endoftrack @10"},
         bytes({0x00, 0x93, 0x3C, 0x40, 0x0A, 0x83, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})},

        {"two channels merged into one",
         [](MidiCopy& r) {
             r.mapchannel(0, 2);
             r.mapchannel(1, 2);
         },
         0,
         bytes({
             0x00, 0x90, 0x3C, 0x40,  // note on, channel 0
             0x05, 0x91, 0x3E, 0x40,  // t5 note on, channel 1
             0x05, 0xC1, 0x05,        // t10 program, channel 1
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"noteon 2 60 64 @0", "noteon 2 62 64 @5", "program 2 5 @10", "endoftrack @10"},
         // The second note shares the first one's status byte now.
         bytes({0x00, 0x92, 0x3C, 0x40, 0x05, 0x3E, 0x40, 0x05, 0xC2, 0x05, 0x00, 0xFF, 0x2F, 0x00})},

        {"a left-out event gives its delta to the next one", [](MidiCopy& r) { r.ignorechannel(9); }, 0,
         bytes({
             0x0A, 0x99, 0x24, 0x64,  // t10 note on, channel 9: left out
             0x05, 0x90, 0x3C, 0x40,  // t15 note on, channel 0
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"noteon 0 60 64 @15", "endoftrack @15"},
         bytes({0x0F, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})},

        {"every channel left out", ignoreall, 0,
         bytes({
             0x00, 0x90, 0x3C, 0x40,                    // note on, channel 0
             0x0A, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // t10 tempo
             0x05, 0xB3, 0x07, 0x64,                    // t15 volume, channel 3
             0x05, 0xF0, 0x03, 0x7D, 0x01, 0xF7,        // t20 sysex
             0x02, 0xF8,                                // t22 clock
             0x04, 0xE5, 0x00, 0x40,                    // t26 pitch bend, channel 5
             0x03, 0xFF, 0x2F, 0x00,                    // t29 end of track
         }),
         {"tempo 500000 @10", "sysex 4 [03 7D 01 F7] @20", "clock @22", "endoftrack @29"},
         bytes({0x0A, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x0A, 0xF0, 0x03, 0x7D, 0x01, 0xF7, 0x02, 0xF8,
                0x07, 0xFF, 0x2F, 0x00})},

        {"mapchannel(c, c) brings a left-out channel back",
         [](MidiCopy& r) {
             r.ignorechannel(4);
             r.mapchannel(4, 4);
         },
         0,
         bytes({
             0x00, 0x94, 0x3C, 0x40,  // note on, channel 4
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"noteon 4 60 64 @0", "endoftrack @0"}, {}},

        {"channel prefix follows the map; values above 15 stay",
         [](MidiCopy& r) {
             r.mapchannel(0, 7);
             r.ignorechannel(5);
             r.mapchannel(15, 2);
         },
         0,
         bytes({
             0x00, 0xFF, 0x20, 0x01, 0x00,  // prefix 0: written as 7
             0x05, 0xFF, 0x20, 0x01, 0x05,  // t5 prefix 5: left out
             0x05, 0xFF, 0x20, 0x01, 0x20,  // t10 prefix 32 (32 & 15 would be 0)
             0x05, 0xFF, 0x20, 0x01, 0x15,  // t15 prefix 21 (21 & 15 would be 5)
             0x05, 0xFF, 0x20, 0x01, 0x10,  // t20 prefix 16, the first value past the map
             0x05, 0xFF, 0x20, 0x01, 0x0F,  // t25 prefix 15, the last channel: written as 2
             0x00, 0xFF, 0x2F, 0x00,        // end of track
         }),
         {"channelprefix 7 @0", "channelprefix 32 @10", "channelprefix 21 @15", "channelprefix 16 @20",
          "channelprefix 2 @25", "endoftrack @25"},
         {}},

        {"breath controller written as controller 2", nullptr, 0,
         bytes({
             0x00, 0xB0, 0x02, 0x40,  // breath 64
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"breath 0 64 @0", "endoftrack @0"}, bytes({0x00, 0xB0, 0x02, 0x40, 0x00, 0xFF, 0x2F, 0x00})},

        {"every channel callback follows the map", [](MidiCopy& r) { r.mapchannel(0, 6); }, 0,
         bytes({
             0x01, 0xB0, 0x00, 0x01,  // bank
             0x01, 0xB0, 0x01, 0x02,  // modulation
             0x01, 0xB0, 0x04, 0x03,  // foot
             0x01, 0xB0, 0x05, 0x04,  // portamento time
             0x01, 0xB0, 0x06, 0x05,  // data entry
             0x01, 0xB0, 0x07, 0x06,  // volume
             0x01, 0xB0, 0x0A, 0x07,  // pan
             0x01, 0xB0, 0x0B, 0x08,  // expression
             0x01, 0xB0, 0x20, 0x09,  // bank LSB
             0x01, 0xB0, 0x40, 0x0A,  // sustain
             0x01, 0xB0, 0x5B, 0x0B,  // reverb
             0x01, 0xB0, 0x5D, 0x0C,  // chorus
             0x01, 0xB0, 0x60, 0x0D,  // data increment
             0x01, 0xB0, 0x61, 0x0E,  // data decrement
             0x01, 0xB0, 0x64, 0x0F,  // RPN LSB
             0x01, 0xB0, 0x65, 0x10,  // RPN MSB (not a bend range)
             0x01, 0xB0, 0x03, 0x11,  // controller 3
             0x01, 0xC0, 0x12,        // program
             0x01, 0xD0, 0x13,        // channel pressure
             0x01, 0xA0, 0x3C, 0x14,  // key pressure
             0x01, 0xE0, 0x15, 0x01,  // pitch bend 149
             0x01, 0x80, 0x3C, 0x16,  // note off
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"bank 6 1 @1", "modulation 6 2 @2", "foot 6 3 @3", "portamentotime 6 4 @4", "dataentry 6 5 @5",
          "volume 6 6 @6", "pan 6 7 @7", "expression 6 8 @8", "banklsb 6 9 @9", "sustain 6 10 @10",
          "reverb 6 11 @11", "chorus 6 12 @12", "dataincrement 6 13 @13", "datadecrement 6 14 @14",
          "rpnlsb 6 15 @15", "rpnmsb 6 16 @16", "control 6 3 17 @17", "program 6 18 @18",
          "aftertouch 6 19 @19", "polyaftertouch 6 60 20 @20", "pitchbend 6 149 @21", "noteoff 6 60 22 @22",
          "endoftrack @22"},
         {}},

        {"pitch-bend range written on the mapped channel", [](MidiCopy& r) { r.mapchannel(0, 5); }, 0,
         bytes({
             0x00, 0xB0, 0x65, 0x00,  // RPN MSB 0
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
             0x00, 0xB0, 0x06, 0x0C,  // data entry 12
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"pitchbendrange 5 12 @0", "endoftrack @0"},
         bytes({0x00, 0xB5, 0x65, 0x00, 0x00, 0xB5, 0x64, 0x00, 0x00, 0xB5, 0x06, 0x0C, 0x00, 0xFF, 0x2F,
                0x00})},

        {"pitch-bend range of a left-out channel", [](MidiCopy& r) { r.ignorechannel(0); }, 0,
         bytes({
             0x04, 0xB0, 0x65, 0x00,  // t4 RPN MSB 0
             0x00, 0xB0, 0x64, 0x00,  // RPN LSB 0
             0x00, 0xB0, 0x06, 0x0C,  // data entry 12
             0x03, 0x91, 0x3C, 0x40,  // t7 note on, channel 1
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"noteon 1 60 64 @7", "endoftrack @7"}, bytes({0x07, 0x91, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})},

        {"raw notes pass unmapped",
         [](MidiCopy& r) {
             r.mapchannel(0, 5);
             r.ignorechannel(1);
         },
         MidiRead::rawnote,
         bytes({
             0x00, 0x90, 0x3C, 0x40,  // note on, channel 0: raw, stays on 0
             0x05, 0x91, 0x3E, 0x40,  // t5 note on, channel 1: raw, kept
             0x05, 0xB1, 0x07, 0x64,  // t10 volume, channel 1: decoded, left out
             0x00, 0xFF, 0x2F, 0x00,  // end of track
         }),
         {"noteon 0 60 64 @0", "noteon 1 62 64 @5", "endoftrack @10"},
         bytes({0x00, 0x90, 0x3C, 0x40, 0x05, 0x91, 0x3E, 0x40, 0x05, 0xFF, 0x2F, 0x00})},

        {"raw control changes and meta events pass unchanged", ignoreall,
         MidiRead::rawcontrol | MidiRead::rawsystem,
         bytes({
             0x00, 0xB0, 0x07, 0x64,                    // volume, channel 0: raw
             0x03, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // t3 tempo: raw
             0x02, 0x90, 0x3C, 0x40,                    // t5 note on: decoded, left out
             // no end-of-track event: a raw one would not count as the track's
         }),
         {"volume 0 100 @0", "tempo 500000 @3", "endoftrack @5"},
         bytes({0x00, 0xB0, 0x07, 0x64, 0x03, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x02, 0xFF, 0x2F, 0x00})},
    };
    for (const MapCase& k : cases) {
        SCOPED_TRACE(k.name);
        Copied c = copy(smf({k.events}), k.setup, k.flags);
        EXPECT_EQ(c.ok, 1);
        EXPECT_TRUE(c.reports.empty());
        EXPECT_EQ(eventlines(c.out), k.want);
        if (!k.wantbytes.empty()) {
            EXPECT_EQ(hex(chunkdata(c.out, 1)), hex(k.wantbytes));
        }
    }
}

// Without a destination the file is read as usual, errors included, and
// nothing reaches the writer; cleardest detaches an attached reader.
TEST(MidiCopy, DetachedReaderWritesNothing)
{
    Bytes good = smf({bytes({
        0x00, 0x90, 0x3C, 0x40,  // note on
        0x0A, 0x80, 0x3C, 0x00,  // t10 note off
        0x00, 0xFF, 0x2F, 0x00,  // end of track
    })});
    Bytes cutevents = cat(longtext(), bytes({
                                          0x00, 0x90, 0x3C, 0x40,  // note on
                                          0x0A, 0x80, 0x3C,        // t10 note off, cut off
                                      }));
    Bytes cut = cat(mthd(0, 1, 96), mtrk(cutevents, static_cast<long long>(cutevents.size()) + 1));
    struct Case {
        const Bytes* in;
        bool attachfirst;
        int ok;
        std::vector<std::string> reports;
    } cases[] = {
        {&good, false, 1, {}},
        {&good, true, 1, {}},
        {&cut, false, 0, {"error unexpected end of file"}},
        {&cut, true, 0, {"error unexpected end of file"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(format("%s input, %s", k.in == &good ? "good" : "truncated",
                            k.attachfirst ? "attached and cleared" : "never attached"));
        TempDir d;
        std::string path = d.path("out.mid");
        {
            Copier r(*k.in);
            MidiWrite w(path.c_str());
            if (k.attachfirst) {
                r.setdest(&w);
                EXPECT_EQ(r.getdest(), &w);
                r.cleardest();
            }
            EXPECT_EQ(r.getdest(), nullptr);
            EXPECT_EQ(r.run(), k.ok);
            EXPECT_EQ(r.reports, k.reports);
        }
        EXPECT_TRUE(exists(path));
        EXPECT_EQ(readfile(path).size(), 0u);
    }
}

// The writer is told 0 tracks; the header of the copy names the tracks it
// started, also when the read fails before the declared count is reached.
TEST(MidiCopy, HeaderNamesTheTracksWritten)
{
    Bytes cutevents = cat(longtext(), bytes({
                                          0x00, 0x90, 0x3C, 0x40,  // note on
                                          0x05, 0x90,              // t5 note on, cut off
                                      }));
    Bytes in = cat(cat(mthd(1, 3, 96), mtrk(bytes({
                                           0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo
                                           0x00, 0xFF, 0x2F, 0x00,                    // end of track
                                       }))),
                   mtrk(cutevents, static_cast<long long>(cutevents.size()) + 2));
    Copied c = copy(in);
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(c.reports, std::vector<std::string>{"error unexpected end of file"});
    ASSERT_GE(c.out.size(), 14u);
    EXPECT_EQ(hex(Bytes(c.out.begin(), c.out.begin() + 14)), hex(mthd(1, 2, 96)));
    // What was read before the error is in the copy; the writer closes
    // the open track with the pause announced before the failing event.
    std::vector<std::string> lines = eventlines(c.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "tempo 500000 @0");
    EXPECT_EQ(lines[1], "endoftrack @0");
    EXPECT_EQ(lines[2].rfind("text 1 1100 text [xxx", 0), 0u);
    EXPECT_EQ(lines[3], "noteon 0 60 64 @0");
    EXPECT_EQ(lines[4], "endoftrack @5");
    EXPECT_EQ(chunkdata(c.out, 2), cat(longtext(), bytes({0x00, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00})));

    // No track chunk at all: the header is written with 0 tracks.
    Copied none = copy(mthd(1, 2, 96));
    EXPECT_EQ(none.ok, 0);
    ASSERT_FALSE(none.reports.empty());
    EXPECT_EQ(none.reports.back(), "error missing midi track MTrk");
    EXPECT_EQ(hex(none.out), hex(mthd(1, 0, 96)));

    // A complete copy of three tracks, one of them empty.
    Copied full = copy(smf({bytes({0x00, 0xFF, 0x2F, 0x00}), bytes({}), bytes({0x00, 0x90, 0x3C, 0x40})}));
    EXPECT_EQ(full.ok, 1);
    EXPECT_EQ(hex(Bytes(full.out.begin(), full.out.begin() + 14)), hex(mthd(1, 3, 96)));
}

// The map may change while the file is read: here at every track start.
class Retuner : public Copier {
public:
    using Copier::Copier;
    void track(int trackno, uint32_t length, int channel) override
    {
        MidiCopy::track(trackno, length, channel);
        if (trackno == 2)
            mapchannel(0, 9);
        if (trackno == 3)
            ignorechannel(0);
        if (trackno == 4)
            mapchannel(0, 0);
    }
};

TEST(MidiCopy, MapChangedBetweenCallbacks)
{
    Bytes note = bytes({
        0x00, 0x90, 0x3C, 0x40,  // note on, channel 0
        0x00, 0xFF, 0x2F, 0x00,  // end of track
    });
    Copied c = copy<Retuner>(smf({note, note, note, note}));
    EXPECT_EQ(c.ok, 1);
    EXPECT_EQ(transcript(c.out),
              (std::vector<std::string>{"header 1 4 96", "track 1 ch 0", "time 0", "noteon 0 60 64 @0",
                                        "time 0", "endoftrack @0", "endtrack 1", "track 2 ch 9", "time 0",
                                        "noteon 9 60 64 @0", "time 0", "endoftrack @0", "endtrack 2",
                                        "track 3 ch -1", "time 0", "endoftrack @0", "endtrack 3",
                                        "track 4 ch 0", "time 0", "noteon 0 60 64 @0", "time 0",
                                        "endoftrack @0", "endtrack 4", "endfile"}));
}

// A wrong call by the program ends it with the assertion report.
TEST(MidiCopyDeathTest, PreconditionsEndTheProgram)
{
    const char* dest = "Assertion failed: dest != NULL && dest->getf\\(\\) != NULL, file SMFKIT, line [0-9]+";
    const char* channel = "Assertion failed: channel >= 0 && channel < 16, file SMFKIT, line [0-9]+";
    const char* newch = "Assertion failed: newchannel >= 0 && newchannel < 16, file SMFKIT, line [0-9]+";
    struct Case {
        const char* name;
        std::function<void(MidiCopy&)> call;
        const char* message;
    } cases[] = {
        {"setdest(null)", [](MidiCopy& r) { r.setdest(nullptr); }, dest},
        {"setdest with an unopened writer",
         [](MidiCopy& r) {
             MidiWrite w("/nonexistent-directory/out.mid");
             r.setdest(&w);
         },
         dest},
        {"mapchannel(16, 0)", [](MidiCopy& r) { r.mapchannel(16, 0); }, channel},
        {"mapchannel(-1, 0)", [](MidiCopy& r) { r.mapchannel(-1, 0); }, channel},
        {"mapchannel(16, 16) checks the channel first", [](MidiCopy& r) { r.mapchannel(16, 16); }, channel},
        {"mapchannel(0, 16)", [](MidiCopy& r) { r.mapchannel(0, 16); }, newch},
        {"mapchannel(0, -1)", [](MidiCopy& r) { r.mapchannel(0, -1); }, newch},
        {"ignorechannel(16)", [](MidiCopy& r) { r.ignorechannel(16); }, channel},
        {"ignorechannel(-1)", [](MidiCopy& r) { r.ignorechannel(-1); }, channel},
    };
    Bytes in = smf({bytes({0x00, 0xFF, 0x2F, 0x00})});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DEATH(
            {
                Copier r(in);
                k.call(r);
            },
            k.message);
    }
}

// Over the corpus: a copy with the identity map holds the input's events
// at the input's absolute times, track by track.
TEST(MidiCopyCorpus, IdentityCopyKeepsEventsAndTimes)
{
    std::vector<std::string> files = corpusfiles();
    if (files.empty())
        GTEST_SKIP() << "SMFKIT_CORPUS is not set";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Bytes in = readfile(file);
        TempDir d;
        std::string path = d.path("out.mid");
        int ok;
        {
            Copier r(file.c_str());
            MidiWrite w(path.c_str());
            r.setdest(&w);
            ok = r.run();
        }
        RecordingReader plain(in);
        EXPECT_EQ(ok, plain.run());
        // Both sides are read with every control change undecoded, so that
        // a bend range the input spread over running status compares equal
        // to the full status bytes the writer gives it.
        auto pertrack = [](const Bytes& b) {
            std::map<int, std::vector<std::string>> out;
            int t = 0;
            for (const std::string& l : transcript(b, MidiRead::onlycontrol)) {
                if (std::sscanf(l.c_str(), "track %d", &t) == 1)
                    out[t];
                else if (l.find(" @") != std::string::npos)
                    out[t].push_back(l);
            }
            return out;
        };
        std::map<int, std::vector<std::string>> want = pertrack(in), got = pertrack(readfile(path));
        // The writer ends every track with exactly one end-of-track event:
        // a further one of the input goes, a missing one comes at the
        // track's last tick.
        auto eot = [](const std::string& l) { return l.rfind("endoftrack", 0) == 0; };
        for (auto& [t, lines] : want) {
            auto first = std::find_if(lines.begin(), lines.end(), eot);
            if (first != lines.end())
                lines.erase(std::remove_if(first + 1, lines.end(), eot), lines.end());
            else if (lines.empty())
                lines.push_back("endoftrack @0");
            else
                lines.push_back("endoftrack" + lines.back().substr(lines.back().rfind(" @")));
        }
        EXPECT_EQ(got, want);
    }
}
