// Inline forms of the reader's per-event steps, shared by the library's own
// loops (the track loop of the decoder, the merging reader) and by the
// public operations they stand for. Only the library's sources include it.
#ifndef SMFKIT_HOTPATH_H
#define SMFKIT_HOTPATH_H

#include "smfkit/smfkit.h"

// True when r's getbytes is the library's own, so that bytes the window
// already holds may be taken without the call. A reader that replaces
// getbytes gets every call. The test reads the reader's virtual table slot
// (a GNU C++ extension); other compilers always make the call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wpmf-conversions"
static inline bool owngetbytes(MidiRead* r)
{
    using Fn = const unsigned char* (*)(MidiRead*, int32_t);
    return reinterpret_cast<Fn>(r->*(&MidiRead::getbytes)) == reinterpret_cast<Fn>(&MidiRead::getbytes);
}
static inline bool ownreadevent(MidiRead* r)
{
    using Fn = int32_t (*)(MidiRead*, int32_t);
    return reinterpret_cast<Fn>(r->*(&MidiRead::readevent)) == reinterpret_cast<Fn>(&MidiRead::readevent);
}
#pragma GCC diagnostic pop
#else
static inline bool owngetbytes(MidiRead*)
{
    return false;
}
static inline bool ownreadevent(MidiRead*)
{
    return false;
}
#endif

// A variable-length quantity that lies whole in the window (four bytes or
// more left, or a quantity of one byte), consumed as readvarlen consumes it:
// the same value, cursor, window and varlenbytes_. False when the window
// may end inside it; nothing is done then.
inline bool MidiRead::heldvarlen(uint32_t& value)
{
    int32_t left = bufleft_;
    int32_t ofs = bufofs_;
    const unsigned char* p = buf_ + ofs;
    uint32_t v;
    int n;
    if (left >= 4) {
        uint32_t b0 = p[0];
        if (!(b0 & p[1] & 0x80)) {
            // One or two bytes, told apart without a branch: delta times of
            // both lengths come mixed in every file.
            uint32_t two = b0 >> 7;
            v = two ? (b0 & 0x7F) << 7 | p[1] : b0;
            n = 1 + static_cast<int>(two);
        } else {
            uint32_t c = b0;
            v = c & 0x7F;
            n = 1;
            while ((c & 0x80) && n < 4) {
                c = p[n++];
                v = v << 7 | (c & 0x7F);
            }
        }
    } else if (left > 0 && p[0] < 0x80) {
        v = p[0];
        n = 1;
    } else {
        return false;
    }
    bufleft_ = static_cast<int16_t>(left - n);
    bufofs_ = static_cast<int16_t>(ofs + n);
    curpos_ += n;
    varlenbytes_ = static_cast<uint8_t>(n);
    value = v;
    return true;
}

// The work of addticks. Each tick adds q = tempo_ / d milliseconds and
// r = tempo_ % d parts of 1/d millisecond, d = millidiv_; q and r are kept
// for the tempo and divisor they were computed from. The parts of a delta,
// delta * r, are split as a * d + b by a multiplication with the reciprocal
// ceil(2^64 / d), which gives the exact quotient of every 32-bit numerator
// for 2 <= d < 2^32 (the reciprocal's excess over 2^64 / d is below d, so the
// error stays under 1/d); then millifrac_ + b carries at most once. Neither
// step waits for a division, and the result equals the closed form's.
inline void MidiRead::clockstep(uint32_t delta, uint32_t& millis, uint32_t& millifrac)
{
    uint32_t ms = millis_;
    uint32_t frac = millifrac_;
    uint32_t d = static_cast<uint32_t>(millidiv_);
    if (d != 0) {
        uint32_t t = static_cast<uint32_t>(tempo_);
        if (t != clocktempo_ || d != clockdiv_)
            setclock(t, d);
        uint64_t span = static_cast<uint64_t>(delta) * clockr_;
        uint64_t inv = clockinv_;
        // inv is 0 for d = 1, and frac below d for every value addticks made.
        if ((span >> 32 | (frac >= d) | (inv == 0)) == 0) {
            __extension__ typedef unsigned __int128 u128;
            uint64_t a = static_cast<uint64_t>((static_cast<u128>(inv) * span) >> 64);
            uint64_t f = frac + (span - a * d);
            uint64_t carry = f >= d;
            f -= d & (0 - carry);
            ms += delta * clockq_ + static_cast<uint32_t>(a + carry);  // wraps after 2^32 ms
            frac = static_cast<uint32_t>(f);
        } else if (delta != 0) {
            uint64_t parts = frac + span;
            ms += delta * clockq_ + static_cast<uint32_t>(parts / d);
            frac = static_cast<uint32_t>(parts % d);
        }
    }
    millis = ms;
    millifrac = frac;
}

#endif
