// A structure-aware mutator for the libFuzzer harnesses: besides the
// byte-level mutations, it changes a Standard MIDI File at the level of
// its chunks (lengths at the 2^31 and 2^32 boundaries, lengths that wrap
// round to an earlier position, counts, copies, cuts) and of its events
// (delta times, status bytes, the length fields of meta events, system
// exclusive messages and escape packets, and inserted events of the kinds
// that readers get wrong). Each harness names the parameter bytes in front
// of the file, which are mutated byte by byte now and then.
//
//     extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max, unsigned seed)
//     {
//         return smfmutate::mutate(data, size, max, seed, 2);
//     }
#ifndef SMFKIT_FUZZ_MUTATOR_H
#define SMFKIT_FUZZ_MUTATOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max);

namespace smfmutate {

using Bytes = std::vector<uint8_t>;

struct Rand {
    uint64_t s;
    explicit Rand(unsigned seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    size_t below(size_t n) { return n ? next() % n : 0; }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
    template <class T, size_t N>
    T pick(const T (&table)[N])
    {
        return table[below(N)];
    }
};

inline uint32_t get32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline Bytes varlen(uint32_t v)
{
    uint8_t t[5];
    int n = 0;
    t[n++] = static_cast<uint8_t>(v & 0x7F);
    while ((v >>= 7) != 0 && n < 4)
        t[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    Bytes b;
    while (n > 0)
        b.push_back(t[--n]);
    return b;
}

// A variable-length quantity at b[at..end): its value and size (0 when cut).
inline int readvar(const Bytes& b, size_t at, size_t end, uint32_t& v)
{
    v = 0;
    for (int i = 0; i < 4 && at + static_cast<size_t>(i) < end; i++) {
        uint8_t c = b[at + static_cast<size_t>(i)];
        v = v << 7 | (c & 0x7Fu);
        if (!(c & 0x80) || i == 3)
            return i + 1;
    }
    return 0;
}

struct Chunk {
    size_t pos;      // the tag
    uint32_t len;    // as declared
    size_t end;      // the end of its data, within the file
};

inline std::vector<Chunk> chunks(const Bytes& b)
{
    std::vector<Chunk> c;
    size_t pos = 0;
    // The header may follow junk: start at the first "MThd".
    for (size_t i = 0; i + 4 <= b.size(); i++)
        if (std::memcmp(&b[i], "MThd", 4) == 0) {
            pos = i;
            break;
        }
    while (pos + 8 <= b.size() && c.size() < 4096) {
        uint32_t len = get32(b, pos + 4);
        unsigned long long end = pos + 8ull + len;
        c.push_back({pos, len, end < b.size() ? static_cast<size_t>(end) : b.size()});
        if (end >= b.size())
            break;
        pos = static_cast<size_t>(end);
    }
    return c;
}

// One event of a track: where its delta time, its status (or first data
// byte under running status), its length field (0 when none) and its end
// lie.
struct Event {
    size_t delta, at, field, end;
};

inline std::vector<Event> events(const Bytes& b, size_t from, size_t to)
{
    std::vector<Event> e;
    static const uint8_t databytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
    int rs = -1;
    size_t p = from;
    while (p < to && e.size() < 20000) {
        Event ev{p, 0, 0, 0};
        uint32_t v;
        int n = readvar(b, p, to, v);
        if (n == 0)
            break;
        p += static_cast<size_t>(n);
        if (p >= to)
            break;
        ev.at = p;
        int s = b[p];
        if (s < 0x80) {
            if (rs < 0)
                break;
            p += databytes[rs >> 4];
        } else if (s < 0xF0) {
            rs = s;
            p += 1 + databytes[s >> 4];
        } else if (s == 0xFF || s == 0xF0 || s == 0xF7) {
            size_t q = p + 1 + (s == 0xFF);
            ev.field = q;
            n = readvar(b, q, to, v);
            if (n == 0)
                break;
            p = q + static_cast<size_t>(n) + v;
        } else {
            p += s == 0xF2 ? 3 : s == 0xF3 ? 2 : 1;
        }
        ev.end = p < to ? p : to;
        e.push_back(ev);
        if (p > to)
            break;
    }
    return e;
}

// Lengths where sums of positions and lengths go wrong.
inline uint32_t boundary(Rand& r, size_t pos, size_t rest, size_t filesize)
{
    const uint32_t p = static_cast<uint32_t>(pos);
    const uint32_t fixed[] = {0,          1,          2,          3,          4,          5,
                              6,          7,          0x7F,       0x80,       0xFF,       0x100,
                              0x3FFF,     0x4000,     0xFFFF,     0x10000,    0xFFFFFF,   0x1000000,
                              0x0FFFFFFF, 0x10000000, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001,
                              0xFFFFFFFE, 0xFFFFFFFF};
    switch (r.below(8)) {
    case 0: return static_cast<uint32_t>(rest);
    case 1: return static_cast<uint32_t>(rest + 1);
    case 2: return static_cast<uint32_t>(rest ? rest - 1 : 0);
    case 3: return 6u - p;               // the end wraps round to the header's fields
    case 4: return 0u - p - 8u + static_cast<uint32_t>(r.below(filesize + 1));  // to any earlier position
    case 5: return 0x80000000u - p - static_cast<uint32_t>(r.below(16));  // 2^31 from the start
    default: return r.pick(fixed);
    }
}

inline uint32_t delta(Rand& r)
{
    const uint32_t d[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000, 0xFFFFFF, 0x1000000, 0x0FFFFFFF};
    return r.pick(d);
}

// Events that readers and writers have got wrong, with their delta time.
inline Bytes interesting(Rand& r)
{
    static const Bytes table[] = {
        {0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10, 0xF7, 0x03, 0x11, 0x22, 0xF7},  // divided sysex
        {0x00, 0xF0, 0x03, 0x43, 0x12, 0x00},                                      // first part only
        {0x00, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},              // no length field
        {0x00, 0xF0, 0xF7, 0x00},                                                  // F7-led field
        {0x00, 0xF0, 0x80, 0x80, 0x80, 0x02, 0x01, 0xF7},                          // four-byte field
        {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},                          // GM on
        {0x00, 0xF7, 0x03, 0x11, 0x22, 0xF7},                                      // escape packet
        {0x00, 0xFF, 0x51, 0x00},                                                  // tempo, no bytes
        {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1},
        {0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00},
        {0x00, 0xFF, 0x58, 0x04, 0x04, 0x09, 0x18, 0x08},                          // 4/512
        {0x00, 0xFF, 0x58, 0x04, 0x04, 0x10, 0x18, 0x08},                          // exponent 16
        {0x00, 0xFF, 0x58, 0x03, 0x04, 0x02, 0x18},
        {0x00, 0xFF, 0x59, 0x02, 0x09, 0x02},                                      // no key
        {0x00, 0xFF, 0x00, 0x01, 0x05},
        {0x00, 0xFF, 0x2F, 0x00},                                                  // end of track
        {0x00, 0xFF, 0x2F, 0x02, 0x01, 0x02},
        {0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x0C},  // bend range
        {0x00, 0x90, 0xBC, 0x40},                                                  // data byte 0xBC
        {0x00, 0x3C, 0x40},                                                        // running status
        {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00},                                // long pause
        {0x00, 0xFF, 0x7F, 0x81, 0x00},                                            // 128 bytes declared
    };
    return table[r.below(sizeof table / sizeof table[0])];
}

inline void replace(Bytes& b, size_t at, size_t n, const Bytes& with)
{
    b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    b.insert(b.begin() + static_cast<long>(at), with.begin(), with.end());
}

// Mutates b (the file, without the parameter bytes) at the level of its
// structure; false when it found nothing to work on.
inline bool structural(Bytes& b, Rand& r)
{
    std::vector<Chunk> c = chunks(b);
    if (c.empty())
        return false;
    size_t k = r.below(c.size());
    Chunk ch = c[k];
    bool header = std::memcmp(&b[ch.pos], "MThd", 4) == 0;
    switch (r.below(10)) {
    case 0:  // a chunk length
        put32(b, ch.pos + 4, boundary(r, ch.pos, b.size() - ch.pos - 8, b.size()));
        return true;
    case 1: {  // the header's fields
        if (!header || ch.pos + 14 > b.size())
            return false;
        const uint16_t counts[] = {0, 1, 2, 3, 0x7FFF, 0x8000, 0x8001, 0x9C40, 0xFFFE, 0xFFFF};
        const uint16_t formats[] = {0, 1, 2, 3, 0xFFFF};
        const uint16_t divisions[] = {0, 1, 96, 0x7FFF, 0x8000, 0xE728, 0xFFFF};
        size_t at = ch.pos + 8 + 2 * r.below(3);
        uint16_t v = at == ch.pos + 8    ? r.pick(formats)
                     : at == ch.pos + 10 ? (r.chance(50) ? static_cast<uint16_t>(c.size() - 1 + r.below(3) - 1)
                                                          : r.pick(counts))
                                         : r.pick(divisions);
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
        return true;
    }
    case 2: {  // a copy of a chunk after it, or after the last
        Bytes copy(b.begin() + static_cast<long>(ch.pos), b.begin() + static_cast<long>(ch.end));
        size_t at = r.chance(50) ? ch.end : c.back().end;
        b.insert(b.begin() + static_cast<long>(at), copy.begin(), copy.end());
        return true;
    }
    case 3:  // a chunk taken out
        if (header)
            return false;
        b.erase(b.begin() + static_cast<long>(ch.pos), b.begin() + static_cast<long>(ch.end));
        return true;
    case 4:  // cut at or inside a chunk
        b.resize(ch.pos + r.below(ch.end - ch.pos + 1));
        return true;
    default: {  // an event of a track
        if (header || ch.pos + 8 >= ch.end)
            return false;
        size_t from = ch.pos + 8, to = ch.end;
        std::vector<Event> e = events(b, from, to);
        size_t before = b.size();
        if (e.empty() || r.chance(15)) {
            size_t at = e.empty() ? from : e[r.below(e.size())].delta;
            Bytes ins = interesting(r);
            b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
        } else {
            Event ev = e[r.below(e.size())];
            switch (r.below(6)) {
            case 0:
                replace(b, ev.delta, ev.at - ev.delta, varlen(delta(r)));
                break;
            case 1: {
                const uint8_t st[] = {0x80, 0x90, 0x9F, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xF1, 0xF2,
                                      0xF3, 0xF4, 0xF6, 0xF7, 0xF8, 0xF9, 0xFD, 0xFE, 0xFF, 0x00, 0x7F};
                if (b[ev.at] >= 0x80 && r.chance(50))
                    b[ev.at] = r.pick(st);
                else
                    b.insert(b.begin() + static_cast<long>(ev.at), r.pick(st));
                break;
            }
            case 2: {
                if (!ev.field)
                    return false;
                uint32_t v;
                int n = readvar(b, ev.field, to, v);
                if (n == 0)
                    return false;
                size_t rest = to - ev.field - static_cast<size_t>(n);
                replace(b, ev.field, static_cast<size_t>(n), varlen(boundary(r, ev.field, rest, b.size())));
                break;
            }
            case 3:
                b.erase(b.begin() + static_cast<long>(ev.delta), b.begin() + static_cast<long>(ev.end));
                break;
            case 4: {
                Bytes copy(b.begin() + static_cast<long>(ev.delta), b.begin() + static_cast<long>(ev.end));
                b.insert(b.begin() + static_cast<long>(ev.end), copy.begin(), copy.end());
                break;
            }
            default:
                // A delta time in front of the event: a data byte then reads
                // as the status, or running status shifts.
                b.insert(b.begin() + static_cast<long>(ev.at), static_cast<uint8_t>(r.below(0x80)));
                break;
            }
        }
        // Mostly the chunk keeps framing its events.
        if (r.chance(70)) {
            long long len = static_cast<long long>(ch.end - from) + static_cast<long long>(b.size()) -
                            static_cast<long long>(before);
            if (len >= 0)
                put32(b, ch.pos + 4, static_cast<uint32_t>(len));
        }
        return true;
    }
    }
}

inline size_t mutate(uint8_t* data, size_t size, size_t max, unsigned seed, size_t prefix)
{
    Rand r(seed);
    if (size < prefix || r.chance(30))
        return LLVMFuzzerMutate(data, size, max);
    if (prefix && r.chance(10)) {
        size_t n = LLVMFuzzerMutate(data, prefix, prefix);
        // The parameter bytes keep their count.
        for (size_t i = n; i < prefix; i++)
            data[i] = 0;
        return size;
    }
    Bytes b(data + prefix, data + size);
    for (int rounds = 1 + static_cast<int>(r.below(3)); rounds > 0; rounds--)
        if (!structural(b, r))
            break;
    if (b.size() + prefix > max)
        return LLVMFuzzerMutate(data, size, max);
    if (!b.empty())
        std::memcpy(data + prefix, b.data(), b.size());
    return prefix + b.size();
}

}  // namespace smfmutate

#endif
