// smfkit's internal header: the forwarding run, which the track loop
// (smfkit/detail/trackloop.h, which includes this at its end) takes for a
// MidiForward class that says how it changes channel messages. A program
// never includes it and never names what it defines.
//
// Optional tuning. A final class derived from MidiForward that binds its
// loop and declares readsstate = false may also declare
//
//     void forwardeddata(int kind, int channel, int& d1, int& d2) const;
//
// promising that its time() and channel message callbacks forward every
// event to the writer as MidiForward does, changing at most the data
// bytes, and only as forwardeddata changes them: kind is the nibble of the
// callback's class (0x8 note-off, also a note-on with velocity 0; 0x9
// note-on; 0xA to 0xE), d1 and d2 the data bytes (d2 0 for a message with
// one), and it leaves them within 0..127. The loop then takes runs of
// channel messages from the read window straight into the writer's buffer,
// with both sides' state in registers and no callback: each message is
// decoded by the reader's rules and written by the writer's (MidiWrite::Tail),
// so the output is the bytes the callbacks would have written.
// keepstateexact(true) turns it off with the other promises, for tests.
#ifndef SMFKIT_DETAIL_FORWARDRUN_H
#define SMFKIT_DETAIL_FORWARDRUN_H

#ifndef SMFKIT_DETAIL_TRACKLOOP_H
#error "smfkit/detail/forwardrun.h is internal: include smfkit/smfkit.h"
#endif

namespace smfkit {

namespace hot {

// protocol::channelbytes as bits, for the forwarding run: bit n set when a
// channel message of status nibble n has one data byte. A shift of a
// constant takes a cycle, where a load from the table would lengthen the
// chain from one event's position to the next.
constexpr uint32_t onedatabyte()
{
    uint32_t bits = 0;
    for (int n = 0x8; n <= 0xE; n++)
        bits |= static_cast<uint32_t>(protocol::channelbytes.at[n] == 1) << n;
    return bits;
}

// Eight bytes from p as one number, p[0] in the low byte: one load on
// most machines.
inline uint64_t eightbytes(const unsigned char* p)
{
    uint64_t w = 0;
    for (int i = 7; i >= 0; i--)
        w = w << 8 | p[i];
    return w;
}

}  // namespace hot

// A run of delta times and channel messages that the window holds, as
// channelrun delivers them, forwarded without callbacks. It takes what
// channelrun's callbacks would forward without looking at the reader's
// state: it ends where channelrun ends, and also before a message that a
// callback would warn about or see as other than its bytes (a data byte
// with the top bit set, a class the flags send elsewhere), one the
// recogniser of a pitch-bend-range setting reads ahead from (controller
// 101 with value 0), a delta time of three bytes or more or not in its
// shortest form, and where the writer's buffer has no room for one more
// message; the track loop goes on from there, as it does where the writer
// cannot append (see MidiWrite::opentail). Without a destination, or with
// the clock kept exact, the run is channelrun's. Nonzero when it took an
// event.
//
// The state of both sides lives in a few registers: the read cursor p
// (the position, the window's offset and what it has left follow from
// it), the last event's start, the tick, both running statuses and the
// write cursor. The pending ticks of the lazy clock follow from the tick.
template <class R, bool lazyclock>
[[gnu::always_inline]] inline int MidiRead::forwardrun(R* self, const Progress& pr, uint32_t& pending)
{
    if constexpr (!hot::forwardsdata<R>::value || !lazyclock) {
        return channelrun<R, lazyclock>(self, pr, pending);
    } else {
        MidiWrite* out = self->getdest();
        // The flags that send channel messages elsewhere than their callbacks.
        constexpr uint16_t divert =
            onlycontrol | rawnote | rawpolyaftertouch | rawcontrol | rawprogram | rawaftertouch | rawpitchbend;
        if (!out || (flags & divert))
            return channelrun<R, lazyclock>(self, pr, pending);
        // A window holds at most bufsize / 2 events (two bytes each at the
        // least), each less than shortvarlen ticks after the one before: a
        // run's ticks stay below maxticks, and the pending sum below 2^31,
        // as the track loop keeps it, when it starts below 2^31 - maxticks.
        constexpr uint32_t maxticks = (bufsize / 2) * protocol::shortvarlen;
        int32_t pos0 = curpos_;
        uint32_t before = static_cast<uint32_t>(pos0) - pr.lo;
        // Where the writer cannot append (a full buffer, mostly), the track
        // loop's next event makes room.
        MidiWrite::Tail t;
        if (eof_ || size_ != pr.size || lastpercent_ != pr.pct || before >= pr.limit ||
            pending >= 0x80000000u - maxticks || !out->opentail(t))
            return 0;
        const unsigned char* const p0 = buf_ + bufofs_;
        // No event starts past stop: the eight bytes an event is read from
        // lie in the window, and the loop's end and progress test passes
        // before pr.lo + pr.limit.
        int32_t left0 = bufleft_;
        int64_t span = static_cast<int64_t>(pr.limit) - before - 1;
        int64_t room = left0 - 8 < span ? left0 - 8 : span;
        if (room < 0)
            return 0;
        const unsigned char* const stop = p0 + room;
        const uint32_t tick0 = abstime_;
        const unsigned char* p = p0;
        const unsigned char* last = nullptr;
        uint32_t tick = tick0;
        int rs = runstatus_;
        // The tests that end the run are rarely true: each is a branch of
        // its own, which the processor predicts. An event's bytes are taken
        // from one load of eight: the chain from one event's position to the
        // next is that load and a few shifts.
        constexpr uint32_t onebyte = hot::onedatabyte();
        while (p <= stop && t.at <= t.end) {
            uint64_t w = hot::eightbytes(p);
            // The delta time: one byte, or two (the first with its top bit
            // set). The writer writes these very bytes unless a shorter form
            // exists (a first byte 0x80): that ends the run, as a longer
            // delta does.
            int b0 = static_cast<int>(w & 0xFF);
            int b1 = static_cast<int>(w >> 8 & 0xFF);
            if (__builtin_expect((b0 & b1 & 0x80) != 0 || b0 == 0x80, 0))
                break;
            static_assert(protocol::shortvarlen == 1 << 14 && protocol::shortvarlen <= protocol::largepause,
                          "a run's delta times take two bytes at most, and are never a large pause");
            // Delta lengths, running status and the classes of messages
            // come mixed, and a branch on any of them would often be
            // mispredicted: what follows from them is selected by masks.
            int two = b0 >> 7;
            auto delta = static_cast<uint32_t>((b0 & 0x7F) << (7 * two) | (b1 & (0 - two)));
            // heldchannel's framing, with the running status in a register:
            // it ends the run before an event other than a channel message.
            int first = static_cast<int>(w >> (8 + 8 * two) & 0xFF);
            int skip = first >> 7;
            int status = skip ? first : rs;
            if (__builtin_expect(!protocol::ischannel(status), 0))
                break;
            int nibble = status >> 4;
            int bytes = 2 - static_cast<int>(onebyte >> nibble & 1);
            int at = 1 + two + skip;  // where the data bytes begin
            int d1 = static_cast<int>(w >> (8 * at) & 0xFF);
            int d2 = static_cast<int>(w >> (8 * at + 8) & 0xFF) & (1 - bytes);  // 0 for one data byte
            // One test for both rare cases, then which.
            if (__builtin_expect(((d1 | d2) & 0x80) | (d1 == protocol::ctlrpnmsb), 0)) {
                if (((d1 | d2) & 0x80) || (nibble == 0xB && d2 == 0))
                    break;
            }
            // The callback's class, as channelevent dispatches: a note-on
            // with velocity 0 is a note-off.
            int kind = nibble - (static_cast<int>(nibble == 0x9) & static_cast<int>(d2 == 0));
            int channel = status & 0x0F;
            self->forwardeddata(kind, channel, d1, d2);
            // The writer operation of that class: a note-off's status is
            // the writer's choice; every other message keeps its status.
            int off = 0 - static_cast<int>(kind == 0x8);
            int code = status ^ ((status ^ MidiWrite::noteoffstatus(channel, d2, t.runstatus)) & off);
            t.putencoded(b0, b1, 1 + two, code, bytes, d1, d2);
            tick += delta;
            rs = status;
            last = p;
            p += at + bytes;
        }
        out->closetail(t);
        if (!last)
            return 0;
        auto took = static_cast<int32_t>(p - p0);
        uint32_t delta;
        int n = protocol::decodevarlen(last, protocol::maxvarlenbytes, delta, true);
        curpos_ = pos0 + took;
        bufofs_ = static_cast<int16_t>(bufofs_ + took);
        bufleft_ = static_cast<int16_t>(left0 - took);
        abstime_ = tick;
        eventpos_ = pos0 + static_cast<int32_t>(last - p0) + n;
        varlenbytes_ = static_cast<uint8_t>(n);
        runstatus_ = static_cast<int16_t>(rs);
        pending += tick - tick0;
        return 1;
    }
}

}  // namespace smfkit

#endif
