// Inline forms of the reader's per-event steps, shared by the library's own
// loops (the track loop of the decoder, the merging reader), by the public
// operations they stand for, and by a program's final reader class that has
// its track loop compiled for it (MidiRead::bindtrackloop, defined here):
//
//     #include "smfkit/hotpath.h"
//     class MyReader final : public MidiRead {
//     public:
//         explicit MyReader(const char* name) : MidiRead(name) { bindtrackloop(this); }
//         void noteon(int channel, int note, int velocity) override;  // ...
//     };
//
// Installed beside smfkit.h; GNU C++ or Clang.
#ifndef SMFKIT_HOTPATH_H
#define SMFKIT_HOTPATH_H

#include "smfkit/smfkit.h"

#include <type_traits>

namespace smfkit_hot {

// True when r's getbytes is the library's own, so that bytes the window
// already holds may be taken without the call. A reader that replaces
// getbytes gets every call. The test reads the reader's virtual table slot
// (a GNU C++ extension); other compilers always make the call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wpmf-conversions"
inline bool owngetbytes(MidiRead* r)
{
    using Fn = const unsigned char* (*)(MidiRead*, int32_t);
    return reinterpret_cast<Fn>(r->*(&MidiRead::getbytes)) == reinterpret_cast<Fn>(&MidiRead::getbytes);
}
inline bool ownreadevent(MidiRead* r)
{
    using Fn = int32_t (*)(MidiRead*, int32_t);
    return reinterpret_cast<Fn>(r->*(&MidiRead::readevent)) == reinterpret_cast<Fn>(&MidiRead::readevent);
}
#pragma GCC diagnostic pop
#else
inline bool owngetbytes(MidiRead*)
{
    return false;
}
inline bool ownreadevent(MidiRead*)
{
    return false;
}
#endif

// False when R declares `static constexpr bool readsclock = false`: its
// time(), percent(), warning() and channel message callbacks never look at
// the millisecond clock (millis_, millifrac_, addticks), so the track loop
// may advance it once for a run of channel messages.
template <class R, class = void>
struct readsclock : std::true_type {};
template <class R>
struct readsclock<R, std::enable_if_t<!R::readsclock>> : std::false_type {};

// True when R's getbytes (or readevent) is known at compile time to be the
// library's own: R is final and none of its bases replaced it.
template <class R>
constexpr bool knownowngetbytes()
{
    return std::is_final<R>::value &&
           std::is_same<decltype(&R::getbytes), const unsigned char* (MidiRead::*)(int32_t)>::value;
}
template <class R>
constexpr bool knownownreadevent()
{
    return std::is_final<R>::value &&
           std::is_same<decltype(&R::readevent), int32_t (MidiRead::*)(int32_t)>::value;
}

// The flags bit that sends a channel message class to event(), by nibble.
inline constexpr uint16_t rawbit[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                        MidiRead::rawnote, MidiRead::rawnote, MidiRead::rawpolyaftertouch,
                                        MidiRead::rawcontrol, MidiRead::rawprogram, MidiRead::rawaftertouch,
                                        MidiRead::rawpitchbend, 0};

}  // namespace smfkit_hot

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
            // One or two bytes: the common delta times. Both lengths come
            // mixed, so the value is selected with a mask rather than a
            // branch that would often be mispredicted (a second byte here
            // is below 0x80).
            uint32_t two = b0 >> 7;
            uint32_t m = 0 - two;
            v = (((b0 & 0x7F) << 7 | p[1]) & m) | (b0 & ~m);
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

// The steps below call the callbacks through self, the reader itself: as a
// MidiRead*, through the virtual table; as a pointer to a final class, each
// call is bound when the loop is compiled (bindtrackloop).

// A channel message with its data bytes d, to its callback.
template <class R>
[[gnu::always_inline]] inline void MidiRead::channelevent(R* self, int status, const unsigned char* d)
{
    int nibble = status >> 4;
    int channel = status & 0x0F;
    int count = smfkit_protocol::channelbytes.at[nibble];
    int d1 = d[0];
    int d2 = count > 1 ? d[1] : 0;
    bool raw = (flags & smfkit_hot::rawbit[nibble]) != 0;
    if ((d1 | d2) & 0x80) {
        if (nibble == 0xB && d2 >= 0x80)
            self->warning("invalid control value used");
        else if (nibble == 0xC && d1 >= 0x80)
            self->warning("invalid program used");
        // A bend value d1 + 128 * d2 cannot tell bytes of eight bits apart
        // (80 00 and 00 01 give the same): such a message stays its bytes.
        if (nibble == 0xE)
            raw = true;
    }
    runstatus_ = static_cast<int16_t>(status);
    if (raw) {
        self->event(status, count, d);
        return;
    }
    // A note-on with velocity 0 is a note-off: one dispatch for both.
    if (nibble == 0x9 && d2 == 0)
        nibble = 0x8;
    switch (nibble) {
    case 0x8: self->noteoff(channel, d1, d2); break;
    case 0x9: self->noteon(channel, d1, d2); break;
    case 0xA: self->polyaftertouch(channel, d1, d2); break;
    case 0xB: controlchange(status, channel, d); break;
    case 0xC: self->program(channel, d1); break;
    case 0xD: self->aftertouch(channel, d1); break;
    default: self->pitchbend(channel, smfkit_protocol::join14(d1, d2)); break;
    }
}

// Most events are channel messages of at most three bytes that the window
// already holds. With the library's own getbytes the window operations
// would only hand out those bytes, so they are taken directly: the same
// status, cursor, window, eof_ (0 before the event, as the checked path
// leaves it) and result as through the checked path.
// -1: not such an event; nothing was done.
template <class R>
inline int32_t MidiRead::heldevent(R* self)
{
    int32_t left = bufleft_;
    // With eof_ set (a callback may set it) the checked path keeps it.
    if (left < 3 || eof_)
        return -1;
    int32_t ofs = bufofs_;
    int32_t cur = curpos_;
    const unsigned char* w = buf_ + ofs;
    // A data byte where the status belongs: running status, and the byte
    // stays for the data (with no running status the checked path reports).
    // This is smfkit_protocol::runningapplies written with skip (a runstatus_
    // of -1 gives no channel status), which the compiler keeps as a branch;
    // the conditional move it makes of the call costs a plain read about 3 %.
    int b0 = w[0];
    int skip = b0 >> 7;
    int s = skip ? b0 : runstatus_;
    if (!smfkit_protocol::ischannel(s))
        return -1;
    int n = skip + smfkit_protocol::channelbytes.at[s >> 4];
    eventpos_ = cur;
    bufleft_ = static_cast<int16_t>(left - n);
    bufofs_ = static_cast<int16_t>(ofs + n);
    curpos_ = cur + n;
    channelevent(self, s, w + skip);
    return curpos_ - eventpos_;
}

// The percentage of the input read, given to percent() when it differs
// from lastpercent_. The loop keeps the range of positions [lo, lo + span)
// that give the value computed last, for the input size it was computed
// for: one test per event, and a division only about a hundred times per
// file. Positions, sizes and lastpercent_ are read afresh at every event,
// since callbacks may change them.
//
// The loop tests the end of the track in the same comparison: limit is
// the part of the range that lies before the track's end, so a position
// outside [lo, lo + limit) is either the end or a new percentage.
struct MidiRead::Progress {
    uint32_t lo = 0;
    uint32_t span = 0;
    uint32_t limit = 0;
    int32_t size = 0;
    int pct = 0;

    bool stale(int32_t pos, int32_t size_now, int last) const
    {
        return (static_cast<uint32_t>(pos - static_cast<int32_t>(lo)) >= span) | (size_now != size) |
               (pct != last);
    }
    void setlimit(uint32_t end)
    {
        uint32_t before = end > lo ? end - lo : 0;
        limit = before < span ? before : span;
    }
};

template <class R>
[[gnu::noinline]] void MidiRead::progress(R* self, Progress& p)
{
    int32_t pos = curpos_;
    int32_t size = size_;
    if (size <= 0) {
        // No percentage: nothing to test until the size or lastpercent_
        // changes.
        p.size = size;
        p.lo = 0;
        p.span = ~0u;
        p.pct = lastpercent_;
        return;
    }
    if (static_cast<uint32_t>(pos) - p.lo >= p.span || size != p.size) {
        long long full = static_cast<long long>(pos) * 100 / size;
        p.pct = static_cast<int>(full);
        p.size = size;
        p.lo = p.span = 0;
        if (full <= 100) {
            long long lo = (full * size + 99) / 100;
            long long hi = ((full + 1) * size + 99) / 100;
            p.lo = static_cast<uint32_t>(lo);
            p.span = static_cast<uint32_t>(hi - lo);
        }
    }
    if (p.pct != lastpercent_) {
        lastpercent_ = static_cast<int16_t>(p.pct);
        self->percent(p.pct);
    }
}

// readtrack's loop over the events of a track up to its end: progress, the
// delta time, the clocks, then the event. 0 when the decoder failed.
//
// For a reader whose callbacks never look at the millisecond clock, the
// ticks of the events decoded here are summed and the clock advanced by
// the sum before any event that readevent decodes (a tempo change among
// them) and when the loop ends: at one tempo, advancing by a + b equals
// advancing by a and then by b, so the clock ends exactly where it would.
template <class R>
int MidiRead::trackevents(R* self, uint32_t end)
{
    // With the library's own readevent and getbytes, a channel message that
    // the window holds is decoded here, as readevent would decode it.
    const bool own = smfkit_hot::knownowngetbytes<R>() || smfkit_hot::owngetbytes(this);
    const bool held = own && (smfkit_hot::knownownreadevent<R>() || smfkit_hot::ownreadevent(this));
    constexpr bool lazyclock = std::is_final<R>::value && !smfkit_hot::readsclock<R>::value;
    uint32_t pending = 0;
    Progress pr;
    for (;;) {
        int32_t pos = curpos_;
        if (__builtin_expect((static_cast<uint32_t>(pos) - pr.lo >= pr.limit) | (eof_ != 0) |
                                 (size_ != pr.size) | (lastpercent_ != pr.pct),
                             0)) {
            if (eof_ || static_cast<uint32_t>(pos) >= end)
                break;
            // The chunk runs past the end of the input: the file was cut
            // where the events end, and the reads would report it again
            // for the delta time and for the event.
            if (pos >= size_) {
                if (lazyclock)
                    clockstep(pending, millis_, millifrac_);
                eventpos_ = pos;
                eof_ = 1;
                self->error("unexpected end of file");
                return 0;
            }
            if (pr.stale(pos, size_, lastpercent_))
                progress(self, pr);
            // Positions at the end of the input leave the range too.
            pr.setlimit(end < static_cast<uint32_t>(size_) ? end : static_cast<uint32_t>(size_));
        }
        uint32_t delta;
        if (!__builtin_expect(own && heldvarlen(delta), 1))
            delta = readvarlen();
        if (__builtin_expect(smfkit_protocol::islargepause(delta), 0))
            self->warning(smfkit_protocol::largepausefound);
        self->time(static_cast<int32_t>(delta));
        abstime_ += delta;
        if (lazyclock) {
            // The sum stays below 2^32.
            if (__builtin_expect(pending >= 0x80000000u, 0)) {
                clockstep(pending, millis_, millifrac_);
                pending = 0;
            }
            pending += delta;
        } else {
            clockstep(delta, millis_, millifrac_);
        }
        int32_t n = held ? heldevent(self) : -1;
        if (__builtin_expect(n < 0, 0)) {
            if (lazyclock) {
                clockstep(pending, millis_, millifrac_);
                pending = 0;
            }
            n = self->readevent(static_cast<int32_t>(end));
        }
        if (__builtin_expect(n <= 0, 0))
            return 0;  // the clock was brought up to date before readevent
    }
    if (lazyclock)
        clockstep(pending, millis_, millifrac_);
    return 1;
}

// The track loop compiled for the final class R.
template <class R>
int MidiRead::boundtrackloop(MidiRead* reader, uint32_t end)
{
    return reader->trackevents(static_cast<R*>(reader), end);
}

// R is deduced from self, the reader's own this: a class can bind only its
// own loop (a pointer to another final class does not convert), and the
// check catches a pointer to another object.
template <class R>
void MidiRead::bindtrackloop(R* self)
{
    static_assert(std::is_final<R>::value && std::is_base_of<MidiRead, R>::value,
                  "the track loop is bound only for a final class derived from MidiRead");
    SMFKIT_CHECK(static_cast<MidiRead*>(self) == this);
    trackloop_ = &boundtrackloop<R>;
}

#endif
