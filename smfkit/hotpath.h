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

// A variable-length quantity that lies whole in the window, consumed as
// readvarlen consumes it: the same value, cursor, window and varlenbytes_.
// False when the window may end inside it; nothing is done then.
inline bool MidiRead::heldvarlen(uint32_t& value)
{
    int32_t left = bufleft_;
    int32_t ofs = bufofs_;
    int n = smfkit_protocol::decodevarlen(buf_ + ofs, left, value, true);
    if (n == 0)
        return false;
    bufleft_ = static_cast<int16_t>(left - n);
    bufofs_ = static_cast<int16_t>(ofs + n);
    curpos_ += n;
    varlenbytes_ = static_cast<uint8_t>(n);
    return true;
}

// The delta time at the cursor, and the warning about a pause longer than
// any real one. own: getbytes is the library's, so a delta the window
// holds is taken directly.
template <class R>
[[gnu::always_inline]] inline uint32_t MidiRead::deltatime(R* self, bool own)
{
    uint32_t delta;
    if (!__builtin_expect(own && heldvarlen(delta), 1))
        delta = readvarlen();
    if (__builtin_expect(smfkit_protocol::islargepause(delta), 0))
        self->warning(smfkit_protocol::largepausefound);
    return delta;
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

// The event at the cursor, its delta time read: the status byte (or the
// running status), then a channel message's data bytes to its callback;
// other events go to systemevent. The bytes come from one of two places:
//
// held = false: the window operations (getbytes, readbyte, readbytes),
// which check every request, refill the window, report a read past the
// input and reach a getbytes that a class replaced. Every event is decoded
// this way by readevent.
//
// held = true: the bytes the window holds, taken directly, when there are
// at least three (the most a channel message takes) and eof_ is clear
// (with eof_ set, which a callback may do, the checked path keeps it; an
// event near the window's end goes the checked way, which refills it).
// Only channel messages: for any other event, -1 and nothing was done. Only
// with the library's own getbytes, whose checked requests would hand out
// these very bytes, so that status, cursor, window, eof_ (0 before the
// event, as the checked path leaves it) and result are the same.
//
// The result: the bytes the event took, 0 when the decoder failed.
template <bool held, class R>
[[gnu::always_inline]] inline int32_t MidiRead::decode(R* self, int32_t trackend)
{
    if (held) {
        int32_t left = bufleft_;
        if (left < 3 || eof_)
            return -1;
        int32_t ofs = bufofs_;
        int32_t cur = curpos_;
        const unsigned char* at = buf_ + ofs;
        // skip: 1 when the status byte stands, 0 under running status (the
        // byte stays for the data). This is runningapplies written with
        // skip (a runstatus_ of -1 gives no channel status), which the
        // compiler keeps as a branch; the conditional move it makes of the
        // rule's other forms costs a plain read about 3 %.
        int first = at[0];
        int skip = first >> 7;
        int status = skip ? first : runstatus_;
        if (!smfkit_protocol::ischannel(status))
            return -1;
        int n = skip + smfkit_protocol::channelbytes.at[status >> 4];
        eventpos_ = cur;
        bufleft_ = static_cast<int16_t>(left - n);
        bufofs_ = static_cast<int16_t>(ofs + n);
        curpos_ = cur + n;
        channelevent(self, status, at + skip);
        return curpos_ - eventpos_;
    }
    eventpos_ = curpos_;
    // Within this event eof_ tells whether one of its reads ran short.
    uint8_t waseof = eof_;
    eof_ = 0;
    const unsigned char* at = getbytes(1);
    int status = runstatus_;
    if (!smfkit_protocol::runningapplies(at ? at[0] : -1, status)) {
        status = readbyte();
        if (status < 0) {
            eof_ = 1;
            return 0;
        }
    }
    int ok;
    if (smfkit_protocol::ischannel(status)) {
        const unsigned char* d = readbytes(smfkit_protocol::channelbytes.at[status >> 4]);
        ok = d != nullptr;
        if (ok)
            channelevent(self, status, d);
    } else {
        ok = systemevent(status, trackend);
    }
    eof_ |= waseof;
    return ok ? curpos_ - eventpos_ : 0;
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
template <class R, bool lazyclock>
int MidiRead::trackevents(R* self, uint32_t end)
{
    // With the library's own readevent and getbytes, a channel message that
    // the window holds is decoded here, as readevent would decode it.
    const bool own = smfkit_hot::knownowngetbytes<R>() || ownbytes_;
    const bool held = own && (smfkit_hot::knownownreadevent<R>() || ownevent_);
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
        uint32_t delta = deltatime(self, own);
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
        int32_t n = held ? decode<true>(self, static_cast<int32_t>(end)) : -1;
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

// The track loop compiled for the final class R; with the lazy clock when
// R declares it, unless keepclockexact asked for the exact one.
template <class R>
int MidiRead::boundtrackloop(MidiRead* reader, uint32_t end)
{
    R* self = static_cast<R*>(reader);
    if (!smfkit_hot::readsclock<R>::value && !reader->exactclock_)
        return reader->trackevents<R, !smfkit_hot::readsclock<R>::value>(self, end);
    return reader->trackevents<R, false>(self, end);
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
    ownbytes_ = smfkit_hot::knownowngetbytes<R>();
    ownevent_ = ownbytes_ && smfkit_hot::knownownreadevent<R>();
}

#endif
