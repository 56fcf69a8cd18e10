// The writers of the parts of a line in smfdump's output buffer: numbers,
// names, pieces made once, hexadecimal digits and byte lists.
#ifndef SMFDUMP_WRITERS_H
#define SMFDUMP_WRITERS_H

#include "output.h"

#include <cstdint>
#include <cstring>

namespace smfdump {


// Writers of the parts of a line: each takes the cursor, writes its part
// and returns the cursor after it. The caller made room: a line's fixed part
// is at most 300 bytes, and some writers store up to 32 bytes beyond their
// part (copies and fills of a fixed size), which the room of linemax covers.

struct DigitPairs {
    char d[200];
    constexpr DigitPairs() : d()
    {
        for (int i = 0; i < 100; i++) {
            d[2 * i] = static_cast<char>('0' + i / 10);
            d[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DigitPairs pairs;

// Powers of ten for the digit count; 0 in place of 10^0, so that 0 has one
// digit.
inline constexpr uint64_t tens[20] = {0,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull,
                               10000000000000000000ull};

// The count of decimal digits of v: from its bit length (log10(2) is about
// 1233 / 4096), one less when v is below that power of ten.
[[gnu::always_inline]] inline int decimaldigits(uint64_t v)
{
    int t = (64 - __builtin_clzll(v | 1)) * 1233 >> 12;
    return t + 1 - (v < tens[t]);
}

// The decimal digits of v, written backwards so that they end at e. They
// go straight to their place: pairs stored in a scratch buffer and copied
// on with one wide load would stall on store forwarding.
template <class U>
[[gnu::always_inline]] inline void digitsbefore(char* e, U v)
{
    while (v >= 100) {
        U q = v / 100;
        e -= 2;
        std::memcpy(e, pairs.d + 2 * (v - q * 100), 2);
        v = q;
    }
    if (v >= 10) {
        e -= 2;
        std::memcpy(e, pairs.d + 2 * v, 2);
    } else {
        *--e = static_cast<char>('0' + v);
    }
}

// v in decimal. Values that fit 32 bits take 32-bit arithmetic.
[[gnu::always_inline]] inline char* putu(char* p, unsigned long long v)
{
    int n = decimaldigits(v);
    if (v <= 0xFFFFFFFFu)
        digitsbefore(p + n, static_cast<uint32_t>(v));
    else
        digitsbefore(p + n, v);
    return p + n;
}

// Numbers of up to 128 bits, for exact times whose numerator may pass 2^64.
__extension__ typedef unsigned __int128 uint128;

// v in decimal, as putu for the values that fit 64 bits.
inline char* putu128(char* p, uint128 v)
{
    constexpr uint64_t e19 = 10000000000000000000ull;
    if (v <= ~0ull)
        return putu(p, static_cast<unsigned long long>(v));
    p = putu128(p, v / e19);
    uint64_t low = static_cast<uint64_t>(v % e19);
    // The low part with its leading zeros: 19 digits.
    std::memset(p, '0', 19);
    digitsbefore(p + 19, low);
    return p + 19;
}

[[gnu::always_inline]] inline char* puti(char* p, long long v)
{
    if (v < 0) {
        *p++ = '-';
        return putu(p, 0 - static_cast<unsigned long long>(v));
    }
    return putu(p, static_cast<unsigned long long>(v));
}

// As printf's %*llu: right-aligned in width (at most 16) columns, more
// digits when v has them.
[[gnu::always_inline]] inline char* putright(char* p, unsigned long long v, int width)
{
    int n = decimaldigits(v);
    int pad = n < width ? width - n : 0;
    std::memset(p, ' ', 16);
    return putu(p + pad, v);
}

// As %02d and %03u: zero-padded to two or three digits.
inline char* put02(char* p, int v)
{
    if (v >= 0 && v < 10) {
        *p++ = '0';
        *p++ = static_cast<char>('0' + v);
        return p;
    }
    return puti(p, v);
}
inline char* put03(char* p, unsigned v)
{
    if (v < 1000) {
        *p++ = static_cast<char>('0' + v / 100);
        std::memcpy(p, pairs.d + 2 * (v % 100), 2);
        return p + 2;
    }
    return putu(p, v);
}

// A short text of this program's (or the library's names): the length is
// known where the text is a literal and the call is inlined.
[[gnu::always_inline]] inline char* put(char* p, const char* s)
{
    size_t n = std::strlen(s);
    std::memcpy(p, s, n);
    return p + n;
}

// A piece of a line made once, of up to 31 characters: copied with a fixed
// size, the length byte too.
struct Piece {
    char text[31];
    uint8_t length;

    void set(const char* s)
    {
        size_t n = std::strlen(s);
        if (n > sizeof text)
            n = sizeof text;  // not reached: the pieces are short
        std::memcpy(text, s, n);
        length = static_cast<uint8_t>(n);
    }
};
static_assert(sizeof(Piece) == 32, "a piece is copied as 32 bytes");

[[gnu::always_inline]] inline char* put(char* p, const Piece& w)
{
    std::memcpy(p, &w, sizeof w);
    return p + w.length;
}

inline constexpr char upperhex[] = "0123456789ABCDEF";
inline constexpr char lowerhex[] = "0123456789abcdef";

inline char* puthex(char* p, unsigned c, const char* digits)
{
    p[0] = digits[c >> 4 & 15];
    p[1] = digits[c & 15];
    return p + 2;
}

// The n bytes at d, each written by enc (at most perbyte characters each),
// in pieces that the buffer holds: before each piece the line so far is
// committed and room made. Returns a cursor with room for linemax bytes.
template <int perbyte, class Enc>
char* putbytes(char* p, const unsigned char* d, int32_t n, Enc enc)
{
    constexpr int32_t piece = 4096;
    int32_t i = 0;
    do {
        int32_t k = n - i < piece ? n - i : piece;
        out.done(p);
        p = out.room(static_cast<size_t>(k) * perbyte + Output::linemax);
        for (int32_t e = i + k; i < e; i++)
            p = enc(p, d[i]);
    } while (i < n);
    return p;
}

}  // namespace smfdump

#endif
