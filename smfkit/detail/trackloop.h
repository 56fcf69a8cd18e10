// smfkit's internal header: the reader's per-event steps as inline code,
// which smfkit.h includes at its end. A program never includes it and never
// names what it defines; it is installed because the track loop that
// bindtrackloop compiles for a program's final reader class is a template
// instantiated in that program.
//
// What is here: the delta time and the variable-length steps, the clock's
// step, the event decoder over two sources of bytes (the checked window
// operations, or the bytes the window holds), the run of channel messages
// kept in registers, the track loop, and bindtrackloop with what a class
// may declare to tune it (readsclock, readsstate). They use GNU C++
// extensions that Clang has too (__builtin_expect, unsigned __int128,
// always_inline).
//
// Optional tuning, never needed for the library's speed. Every reader
// class, final or not, bound or not, reads through the same loop: a class
// that keeps the library's getbytes and readevent takes the bytes the
// window holds directly (found when a read starts, from the object's
// virtual table, smfkit/vtable.h; at compile time for a final class that
// binds), any other one request of getbytes per delta time and per channel
// message; the merging reader gives each track a window of its own either
// way. A final class may in addition
//
//     class MyReader final : public MidiRead {
//     public:
//         explicit MyReader(const char* name) : MidiRead(name) { bindtrackloop(this); }
//         void noteon(int channel, int note, int velocity) override;  // ...
//     };
//
// have the loop compiled for it with its callbacks called directly, and
// promise with `static constexpr bool readsclock = false` or `readsstate =
// false` what its callbacks never look at (see bindtrackloop in smfkit.h);
// keepstateexact(true) undoes the promises for a test. What each step buys
// a class that counts notes, in instructions an event (callgrind, a
// generated file): 187 as written, 180 bound, 143 bound with readsclock =
// false, 121 with readsstate = false.
#ifndef SMFKIT_DETAIL_TRACKLOOP_H
#define SMFKIT_DETAIL_TRACKLOOP_H

#ifndef SMFKIT_SMFKIT_H
#error "smfkit/detail/trackloop.h is internal: include smfkit/smfkit.h"
#endif

#include <cstdint>
#include <type_traits>
#include <utility>

namespace smfkit {

namespace hot {

// False when R declares `static constexpr bool readsclock = false`: its
// time(), percent(), warning() and channel message callbacks never look at
// the millisecond clock (millis_, millifrac_, addticks), so the track loop
// may advance it once for a run of channel messages.
template <class R, class = void>
struct readsclock : std::true_type {};
template <class R>
struct readsclock<R, std::enable_if_t<!R::readsclock>> : std::false_type {};

// False when R declares `static constexpr bool readsstate = false`: its
// time(), warning() and channel message callbacks never look at or change
// the reader's state (the positions, the window, the running status, the tick,
// the clock: every protected member and accessor) nor call its window
// operations, so the track loop may keep the state in registers across a
// run of channel messages and write it back only where another callback
// may look. It implies readsclock = false.
template <class R, class = void>
struct readsstate : std::true_type {};
template <class R>
struct readsstate<R, std::enable_if_t<!R::readsstate>> : std::false_type {};

// True when R declares forwardeddata: the track loop forwards its runs of
// channel messages without callbacks (smfkit/detail/forwardrun.h).
template <class R, class = void>
struct forwardsdata : std::false_type {};
template <class R>
struct forwardsdata<R, std::void_t<decltype(std::declval<const R&>().forwardeddata(0, 0, std::declval<int&>(),
                                                                                     std::declval<int&>()))>>
    : std::true_type {};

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

}  // namespace hot

// A variable-length quantity that lies whole in the window, consumed as
// readvarlen consumes it: the same value, cursor, window and varlenbytes_.
// False when the window may end inside it; nothing is done then.
inline bool MidiRead::heldvarlen(uint32_t& value)
{
    int32_t left = bufleft_;
    int32_t ofs = bufofs_;
    int n = protocol::decodevarlen(buf_ + ofs, left, value, true);
    if (n == 0)
        return false;
    bufleft_ = static_cast<int16_t>(left - n);
    bufofs_ = static_cast<int16_t>(ofs + n);
    curpos_ += n;
    varlenbytes_ = static_cast<uint8_t>(n);
    return true;
}

// The same through getbytes, which may be replaced: one request for the
// bytes the window holds, up to the four a quantity takes, consumed with
// readbytes' bookkeeping when they hold it whole. False when they do not,
// or the request gave nothing; nothing is consumed then.
inline bool MidiRead::requestedvarlen(uint32_t& value)
{
    int32_t left = bufleft_;
    if (left <= 0)
        return false;
    int32_t k = left < protocol::maxvarlenbytes ? left : protocol::maxvarlenbytes;
    const unsigned char* p = getbytes(k);
    int n = p ? protocol::decodevarlen(p, k, value, true) : 0;
    if (n == 0)
        return false;
    bufleft_ = static_cast<int16_t>(bufleft_ - n);
    bufofs_ = static_cast<int16_t>(bufofs_ + n);
    curpos_ += n;
    varlenbytes_ = static_cast<uint8_t>(n);
    return true;
}

// The delta time at the cursor, and the warning about a pause longer than
// any real one. own: getbytes is the library's, so a delta the window
// holds is taken directly; else one request takes it when the window holds
// it.
template <class R>
[[gnu::always_inline]] inline uint32_t MidiRead::deltatime(R* self, bool own)
{
    uint32_t delta;
    if (!__builtin_expect(own ? heldvarlen(delta) : requestedvarlen(delta), 1))
        delta = readvarlen();
    if (__builtin_expect(protocol::islargepause(delta), 0))
        self->warning(messages::largepause);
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
    int count = protocol::channelbytes.at[nibble];
    int d1 = d[0];
    int d2 = count > 1 ? d[1] : 0;
    bool raw = (flags & hot::rawbit[nibble]) != 0;
    if ((d1 | d2) & 0x80) {
        if (nibble == 0xB && d2 >= 0x80)
            self->warning(messages::invalidcontrol);
        else if (nibble == 0xC && d1 >= 0x80)
            self->warning(messages::invalidprogram);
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
    default: self->pitchbend(channel, protocol::join14(d1, d2)); break;
    }
}

// The status of the event at the cursor, its delta time read, as the
// decoder and the channel scan take it: a data byte with a running status
// (runstatus_) gives that status and stays for the data; any other byte is
// consumed as the status. -1 when the input holds no byte (reported by the
// read).
inline int MidiRead::eventstatus()
{
    const unsigned char* at = getbytes(1);
    int status = runstatus_;
    if (!protocol::runningapplies(at ? at[0] : -1, status))
        status = readbyte();
    return status;
}

// The framing of an event whose bytes the window holds, at at: its status
// (a channel message's, or the first byte of another event, or -1 for a
// data byte without running status), whether the status byte stands (skip
// 1) or running status applies (0: the byte stays for the data), and for a
// channel message the bytes it takes. This is runningapplies written with skip (a runstatus_ of
// -1 gives no channel status), which the compiler keeps as a branch; the
// conditional move it makes of the rule's other forms costs a plain read
// about 3 %.
struct MidiRead::HeldChannel {
    int status;
    int skip;
    bool channel() const { return protocol::ischannel(status); }
    int size() const { return skip + protocol::channelbytes.at[status >> 4]; }
};
[[gnu::always_inline]] inline MidiRead::HeldChannel MidiRead::heldchannel(const unsigned char* at) const
{
    int first = at[0];
    int skip = first >> 7;
    return {skip ? first : runstatus_, skip};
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
        HeldChannel c = heldchannel(at);
        if (!c.channel())
            return -1;
        int n = c.size();
        eventpos_ = cur;
        bufleft_ = static_cast<int16_t>(left - n);
        bufofs_ = static_cast<int16_t>(ofs + n);
        curpos_ = cur + n;
        channelevent(self, c.status, at + c.skip);
        return curpos_ - eventpos_;
    }
    eventpos_ = curpos_;
    // With a getbytes that may be replaced, a channel message the window
    // holds is taken with one request of three bytes (the most it takes),
    // its bytes consumed with readbytes' bookkeeping: what the checked reads
    // below would take, in one call of getbytes instead of three.
    if (!ownbytes_ && bufleft_ >= 3 && !eof_) {
        if (const unsigned char* p = getbytes(3)) {
            HeldChannel c = heldchannel(p);
            if (c.channel()) {
                int n = c.size();
                bufleft_ = static_cast<int16_t>(bufleft_ - n);
                bufofs_ = static_cast<int16_t>(bufofs_ + n);
                curpos_ += n;
                channelevent(self, c.status, p + c.skip);
                return curpos_ - eventpos_;
            }
        }
    }
    // Within this event eof_ tells whether one of its reads ran short.
    uint8_t waseof = eof_;
    eof_ = 0;
    int status = eventstatus();
    if (status < 0) {
        eof_ = 1;
        return 0;
    }
    int ok;
    if (protocol::ischannel(status)) {
        const unsigned char* d = readbytes(protocol::channelbytes.at[status >> 4]);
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

// For callbacks that never look at the reader's state (readsstate): a run
// of delta times and channel messages that the window holds, with the
// cursor, the window, the tick and the event's position in registers,
// written back when the run ends and before a control change (whose
// recogniser reads ahead in the window). It ends before a delta time and
// message that the window does not hold whole (seven bytes cover both), a
// pause long enough for a warning, a position outside the range in which
// the loop's end and progress test passes (pr) and, with the lazy clock, a
// sum of ticks that could overflow: the loop goes on from there. Each
// event is decoded as decode<true> decodes it, with its delta as
// deltatime takes it. The number of events it delivered.
template <class R, bool lazyclock>
[[gnu::always_inline]] inline int MidiRead::channelrun(R* self, const Progress& pr, uint32_t& pending)
{
    int32_t pos = curpos_;
    int32_t left = bufleft_;
    int32_t ofs = bufofs_;
    uint32_t tick = abstime_;
    int32_t at = eventpos_;
    int vl = varlenbytes_;
    int count = 0;
    // What the loop's test reads besides the position, which percent() may
    // have changed; the callbacks of the run change none of it.
    if (eof_ || size_ != pr.size || lastpercent_ != pr.pct)
        return 0;
    auto writeback = [&] {
        curpos_ = pos;
        bufofs_ = static_cast<int16_t>(ofs);
        bufleft_ = static_cast<int16_t>(left);
        abstime_ = tick;
        eventpos_ = at;
        varlenbytes_ = static_cast<uint8_t>(vl);
    };
    while (left >= 7 && static_cast<uint32_t>(pos) - pr.lo < pr.limit) {
        const unsigned char* p = buf_ + ofs;
        uint32_t delta;
        int n = protocol::decodevarlen(p, protocol::maxvarlenbytes, delta, true);
        HeldChannel c = heldchannel(p + n);
        if (!c.channel() || protocol::islargepause(delta) || (lazyclock && pending >= 0x80000000u))
            break;
        int status = c.status;
        int skip = c.skip;
        int m = n + c.size();
        self->time(static_cast<int32_t>(delta));
        tick += delta;
        if (lazyclock)
            pending += delta;
        else
            clockstep(delta, millis_, millifrac_);
        at = pos + n;
        vl = n;
        pos += m;
        ofs += m;
        left -= m;
        count++;
        if (__builtin_expect((status >> 4) == 0xB, 0)) {
            writeback();
            channelevent(self, status, p + n + skip);
            pos = curpos_;
            ofs = bufofs_;
            left = bufleft_;
        } else {
            channelevent(self, status, p + n + skip);
        }
    }
    writeback();
    return count;
}

// readtrack's loop over the events of a track up to its end: progress, the
// delta time, the clocks, then the event. 0 when the decoder failed.
//
// For a reader whose callbacks never look at the millisecond clock, the
// ticks of the events decoded here are summed and the clock advanced by
// the sum before any event that readevent decodes (a tempo change among
// them) and when the loop ends: at one tempo, advancing by a + b equals
// advancing by a and then by b, so the clock ends exactly where it would.
// blind: the callbacks never look at the reader's state (readsstate), so
// runs of channel messages go through channelrun.
template <class R, bool lazyclock, bool blind>
int MidiRead::trackevents(R* self, uint32_t end)
{
    // With the library's own readevent and getbytes, a channel message that
    // the window holds is decoded here, as readevent would decode it.
    const bool own = hot::knownowngetbytes<R>() || ownbytes_;
    const bool held = own && (hot::knownownreadevent<R>() || ownevent_);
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
                reportcut();
                return 0;
            }
            if (pr.stale(pos, size_, lastpercent_))
                progress(self, pr);
            // Positions at the end of the input leave the range too.
            pr.setlimit(end < static_cast<uint32_t>(size_) ? end : static_cast<uint32_t>(size_));
        }
        // A run of channel messages (channelrun's, for a class without
        // forwardeddata).
        if (blind && held && forwardrun<R, lazyclock>(self, pr, pending))
            continue;
        // A delta time the window may not hold whole is read the checked
        // way, which may report the end of the input to error(): the clock
        // is brought up to date before.
        if (lazyclock && !(own && bufleft_ >= protocol::maxvarlenbytes)) {
            clockstep(pending, millis_, millifrac_);
            pending = 0;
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

// The track loop compiled for the final class R; with the lazy clock and
// the state in registers when R declares them, unless keepstateexact asked
// for the exact loop.
template <class R>
int MidiRead::boundtrackloop(MidiRead* reader, uint32_t end)
{
    R* self = static_cast<R*>(reader);
    constexpr bool blind = !hot::readsstate<R>::value;
    constexpr bool lazy = blind || !hot::readsclock<R>::value;
    if (lazy && !reader->exactstate_)
        return reader->trackevents<R, lazy, blind>(self, end);
    return reader->trackevents<R, false, false>(self, end);
}

// R is deduced from self, the reader's own this: a class can bind only its
// own loop (a pointer to another final class does not convert), and the
// check catches a pointer to another object. It also tells the reader
// whether R keeps the library's getbytes and readevent, known here at
// compile time (an unbound reader finds it out when a read starts): then
// the loops (the merging reader's too) take the bytes the window holds
// directly.
//
// When R declares `static constexpr bool readsclock = false` (its time(),
// percent(), warning() and channel message callbacks never look at millis_
// or millifrac_), the loop advances the millisecond clock once per run of
// channel messages: it is exact in every other callback, in error() and at
// the end of each track. When R declares `static constexpr bool readsstate
// = false` (its time(), warning() and channel message callbacks never look
// at or change any of the reader's state: positions, window, running
// status, tick, clock, the accessors included, nor call its window
// operations), the loop also keeps that state in registers across a run of
// channel messages; it is exact in every other callback. keepstateexact
// turns both off, for tests of the declarations.
template <class R>
void MidiRead::bindtrackloop(R* self)
{
    static_assert(std::is_final<R>::value && std::is_base_of<MidiRead, R>::value,
                  "the track loop is bound only for a final class derived from MidiRead");
    SMFKIT_CHECK(static_cast<MidiRead*>(self) == this);
    trackloop_ = &boundtrackloop<R>;
    ownbytes_ = hot::knownowngetbytes<R>();
    ownevent_ = ownbytes_ && hot::knownownreadevent<R>();
}

}  // namespace smfkit

#include "smfkit/detail/forwardrun.h"

#endif
