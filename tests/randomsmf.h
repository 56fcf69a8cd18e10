// Random Standard MIDI Files for the tests that compare readers: every kind
// of event, running status, odd lengths, and (hostile) bytes the decoder
// must refuse and files cut short.
#ifndef SMFKIT_TESTS_RANDOMSMF_H
#define SMFKIT_TESTS_RANDOMSMF_H

#include "testutil.h"

#include <cstdint>

namespace testutil {

// splitmix64: the same numbers everywhere, for inputs that can be rebuilt.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next()
    {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    uint64_t s_;
};

inline uint32_t randomdelta(Rng& r)
{
    switch (r.below(10)) {
    case 0: case 1: case 2: return 0;
    case 3: case 4: case 5: return static_cast<uint32_t>(1 + r.below(127));
    case 6: case 7: return static_cast<uint32_t>(128 + r.below(16256));  // two bytes
    case 8: return static_cast<uint32_t>(16384 + r.below(2000000));      // three bytes
    default: return static_cast<uint32_t>(r.below(4) == 0 ? 0x0FFFFFFF : 0x200000 + r.below(1 << 27));
    }
}

// The events of one track: every kind of channel message with and without
// running status, data bytes with the top bit set now and then, tempo and
// other meta events, system exclusive, escape packets, system messages,
// and (when hostile) bytes the decoder must refuse.
inline Bytes randomtrack(Rng& r, int events, bool hostile)
{
    Bytes b;
    int status = -1;
    for (int k = 0; k < events; k++) {
        putvarlen(b, randomdelta(r));
        int kind = r.below(100);
        if (kind < 70) {
            static const int nibbles[8] = {0x8, 0x9, 0x9, 0x9, 0xA, 0xB, 0xC, 0xE};
            int s = nibbles[r.below(8)] << 4 | (r.below(10) == 0 ? 9 : r.below(16));
            if (r.chance(5))
                s = 0xD0 | r.below(16);
            if (s != status || r.chance(30))
                b.push_back(static_cast<unsigned char>(s));
            status = s;
            int count = (s >> 4) == 0xC || (s >> 4) == 0xD ? 1 : 2;
            for (int i = 0; i < count; i++) {
                int v = r.below(128);
                if (i == 1 && (s >> 4) == 0x9 && r.chance(30))
                    v = 0;  // note-on with velocity 0
                if (r.chance(2))
                    v |= 0x80;  // a data byte that looks like a status
                b.push_back(static_cast<unsigned char>(v));
            }
            // Now and then a pitch-bend-range setting for the recogniser.
            if ((s >> 4) == 0xB && r.chance(5)) {
                b.push_back(0);
                b.push_back(static_cast<unsigned char>(s));
                b.push_back(100);
                b.push_back(0);
                b.push_back(0);
                b.push_back(static_cast<unsigned char>(s));
                b.push_back(6);
                b.push_back(static_cast<unsigned char>(r.below(24)));
            }
        } else if (kind < 80) {
            // Tempo (with odd lengths too), text, key signature, unknown meta.
            int type = r.below(4);
            if (type == 0) {
                int len = r.chance(80) ? 3 : r.below(6);
                b.push_back(0xFF);
                b.push_back(0x51);
                putvarlen(b, static_cast<uint32_t>(len));
                for (int i = 0; i < len; i++)
                    b.push_back(static_cast<unsigned char>(r.below(256)));
            } else {
                int len = r.below(type == 3 ? 2000 : 20);
                b.push_back(0xFF);
                b.push_back(static_cast<unsigned char>(type == 1 ? 1 + r.below(15) : type == 2 ? 0x59 : 0x7F));
                putvarlen(b, static_cast<uint32_t>(len));
                for (int i = 0; i < len; i++)
                    b.push_back(static_cast<unsigned char>(r.below(256)));
            }
        } else if (kind < 88 && r.chance(25)) {
            // A message sent in parts: a first part without F7 (now and
            // then with an F7 among its bytes, or with no continuation),
            // then F7 packets, the last one ending in F7.
            int len = r.chance(90) ? r.below(30) : 1000 + r.below(2000);
            b.push_back(0xF0);
            putvarlen(b, static_cast<uint32_t>(len));
            for (int i = 0; i < len; i++)
                b.push_back(static_cast<unsigned char>(r.chance(1) ? 0xF7 : r.below(128)));
            for (int part = r.below(3); part >= 0 && !r.chance(5); part--) {
                putvarlen(b, randomdelta(r));
                int more = r.below(20);
                b.push_back(0xF7);
                putvarlen(b, static_cast<uint32_t>(more + (part == 0)));
                for (int i = 0; i < more; i++)
                    b.push_back(static_cast<unsigned char>(r.below(128)));
                if (part == 0)
                    b.push_back(0xF7);
            }
        } else if (kind < 88) {
            int len = r.chance(90) ? r.below(30) : 1000 + r.below(2000);
            b.push_back(0xF0);
            putvarlen(b, static_cast<uint32_t>(len + 1));
            for (int i = 0; i < len; i++)
                b.push_back(static_cast<unsigned char>(r.below(128)));
            b.push_back(0xF7);
        } else if (kind < 93) {
            int len = r.below(8);
            b.push_back(0xF7);
            putvarlen(b, static_cast<uint32_t>(len));
            for (int i = 0; i < len; i++)
                b.push_back(static_cast<unsigned char>(r.below(256)));
        } else if (kind < 97) {
            static const int sys[8] = {0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE};
            int s = sys[r.below(8)];
            b.push_back(static_cast<unsigned char>(s));
            for (int i = 0; i < (s == 0xF2 ? 2 : s == 0xF3 ? 1 : 0); i++)
                b.push_back(static_cast<unsigned char>(r.below(128)));
        } else if (hostile) {
            static const int bad[4] = {0xF1, 0xF4, 0xF9, 0xFD};
            b.push_back(static_cast<unsigned char>(r.chance(50) ? bad[r.below(4)] : r.below(256)));
        }
    }
    b.push_back(0);
    b.push_back(0xFF);
    b.push_back(0x2F);
    b.push_back(0);
    return b;
}

// A file of a few tracks, cut short (hostile inputs only) at a random point.
inline Bytes randomfile(uint64_t seed, bool hostile)
{
    Rng r(seed);
    static const int divisions[6] = {96, 480, 1, 32767, 0xE728, 0};
    int ntracks = 1 + r.below(4);
    Bytes f = mthd(ntracks == 1 ? 0 : 1, ntracks, divisions[r.below(6)]);
    for (int t = 0; t < ntracks; t++)
        f = cat(f, mtrk(randomtrack(r, 200 + r.below(1500), hostile)));
    if (hostile && r.chance(50))
        f.resize(static_cast<size_t>(r.below(static_cast<int>(f.size()))));
    return f;
}

}  // namespace testutil

#endif
