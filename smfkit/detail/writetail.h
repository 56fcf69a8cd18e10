// smfkit's internal header: how the writer appends channel messages to its
// buffer with its state in the caller's registers (MidiWrite::Tail), for
// message(), which every channel message operation calls, and for the
// reader's forwarding run (smfkit/detail/forwardrun.h). smfkit.h includes
// it at its end; a program never includes it and never names what it
// defines.
#ifndef SMFKIT_DETAIL_WRITETAIL_H
#define SMFKIT_DETAIL_WRITETAIL_H

#ifndef SMFKIT_SMFKIT_H
#error "smfkit/detail/writetail.h is internal: include smfkit/smfkit.h"
#endif

#include <cstdint>

namespace smfkit {

// The end of the buffer, taken for appending channel messages with the
// writer's state in the caller's registers: message() for one, the
// reader's forwarding run for a run of them. Every field is read when it
// is opened, so that the byte stores (which may alias anything) need no
// reload.
struct MidiWrite::Tail {
    unsigned char* at;     // where the next message goes
    unsigned char* start;  // where the tail began
    // No message starts past end: eight bytes before the buffer's end
    // hold any message with a delta below shortvarlen.
    unsigned char* end;
    int runstatus;         // the status written last, -1 for none
    bool running;          // userunningstatus
    int32_t pos;           // bufpos_, curpos_ and filesize_ when opened
    int32_t cur;
    int32_t size;

    // Appends a channel message at at (not past end): its delta time
    // (below protocol::shortvarlen), its status byte unless running
    // status leaves it out, and its count data bytes d1, d2 (count 1
    // or 2).
    //
    // The message is stored byte by byte at positions that do not
    // depend on a branch: the delta (two bytes are stored; the second
    // is overwritten when the delta takes one), the status unless
    // running status leaves it out, the data. Delta lengths and status
    // repeats come mixed, and a branch on either would often be
    // mispredicted. Appending: the bytes past the message are not valid
    // yet, so stores beyond it do no harm.
    void put(uint32_t delta, int code, int count, int d1, int d2)
    {
        unsigned char* q = at;
        int n = protocol::encodeshortvarlen(delta, q);
        at = q + n;
        putstatus(code, count, d1, d2);
    }
    // The same with the delta time's encoding given: n bytes b0, b1
    // (b1 stored but not counted when n is 1), as encodeshortvarlen
    // makes them.
    void putencoded(int b0, int b1, int n, int code, int count, int d1, int d2)
    {
        unsigned char* q = at;
        q[0] = static_cast<unsigned char>(b0);
        q[1] = static_cast<unsigned char>(b1);
        at = q + n;
        putstatus(code, count, d1, d2);
    }
    // The message after its delta time.
    void putstatus(int code, int count, int d1, int d2)
    {
        uint32_t keep = !protocol::writerleavesout(running, code, runstatus);
        unsigned char* q = at;
        q[0] = static_cast<unsigned char>(code);
        q += keep;
        q[0] = static_cast<unsigned char>(d1);
        q[1] = static_cast<unsigned char>(d2);
        at = q + count;
        runstatus = code;
    }
};

// The last buffer position a message of the tail may start at.
constexpr int32_t MidiWrite::tailroom()
{
    return static_cast<int32_t>(sizeof buf_) - 8;
}

// The tail from buffer position pos, not checked.
inline MidiWrite::Tail MidiWrite::tail(int32_t pos)
{
    unsigned char* at = buf_ + pos;
    return Tail{at, at, buf_ + tailroom(), runstatus_, userunningstatus != 0, pos, curpos_, filesize_};
}

// The tail from bufpos_, when appending goes there: no pending delta
// time, no seek back (bufpos_ at buflen_), room for a message, and the
// position far enough from 2 GiB that a whole buffer fits before it.
// False leaves t unset.
inline bool MidiWrite::opentail(Tail& t)
{
    int32_t pos = bufpos_;
    if (deltatime_ != 0 || pos < buflen_ || pos > tailroom() ||
        curpos_ > 0x7FFFFFFF - static_cast<int32_t>(sizeof buf_))
        return false;
    t = tail(pos);
    return true;
}

// What the tail appended, into the writer's state.
inline void MidiWrite::closetail(const Tail& t)
{
    auto len = static_cast<int32_t>(t.at - t.start);
    runstatus_ = static_cast<int16_t>(t.runstatus);
    bufpos_ = buflen_ = static_cast<int16_t>(t.pos + len);
    int32_t cur = t.cur + len;
    curpos_ = cur;
    filesize_ = cur > t.size ? cur : t.size;
}

inline void MidiWrite::message(int code, int count, int d1, int d2)
{
    uint32_t delta = deltatime_;
    int32_t pos = bufpos_;
    // The common case: a delta of one or two bytes, appended with room for
    // eight bytes in the buffer, far from 2 GiB. The rest (a pause to clamp,
    // a flush, a write after a seek back) goes step by step.
    if (delta >= protocol::shortvarlen || pos < buflen_ || pos > tailroom() || curpos_ > 0x7FFFFFFF - 8) {
        stepwise(code, count, d1, d2);
        return;
    }
    Tail t = tail(pos);
    t.put(delta, code, count, d1, d2);
    deltatime_ = 0;
    closetail(t);
}

}  // namespace smfkit

#endif
