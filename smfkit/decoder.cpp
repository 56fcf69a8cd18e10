// The event decoder: one event at the cursor, its delta time already read,
// handed to the callback that its class and the flags word choose.
#include "smfkit/smfkit.h"

#include <cstring>

namespace smfkit {

const unsigned char midi_gmreset[7] = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
const unsigned char midi_gsreset[12] = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12,
                                        0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const unsigned char midi_gsexit[12] = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12,
                                       0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7};
const unsigned char midi_xgreset[10] = {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

namespace {

using Controller = void (MidiRead::*)(int, int);

struct ControllerTable {
    Controller cb[128] = {};
    ControllerTable()
    {
        cb[protocol::ctlbank] = &MidiRead::bank;
        cb[protocol::ctlmodulation] = &MidiRead::modulation;
        cb[protocol::ctlbreath] = &MidiRead::breath;
        cb[protocol::ctlfoot] = &MidiRead::foot;
        cb[protocol::ctlportamentotime] = &MidiRead::portamentotime;
        cb[protocol::ctldataentry] = &MidiRead::dataentry;
        cb[protocol::ctlvolume] = &MidiRead::volume;
        cb[protocol::ctlpan] = &MidiRead::pan;
        cb[protocol::ctlexpression] = &MidiRead::expression;
        cb[protocol::ctlbanklsb] = &MidiRead::banklsb;
        cb[protocol::ctlsustain] = &MidiRead::sustain;
        cb[protocol::ctlreverb] = &MidiRead::reverb;
        cb[protocol::ctlchorus] = &MidiRead::chorus;
        cb[protocol::ctldataincrement] = &MidiRead::dataincrement;
        cb[protocol::ctldatadecrement] = &MidiRead::datadecrement;
        cb[protocol::ctlrpnlsb] = &MidiRead::rpnlsb;
        // RPN MSB goes through the pitch-bend-range recogniser.
    }
};
const ControllerTable controllers;

using Realtime = void (MidiRead::*)();
using protocol::decodedmeta;
using protocol::decodevarlen;

// The callbacks of the system messages without data bytes, by the low
// nibble of their status: the bytes protocol.h counts as such, in order.
struct SystemTable {
    Realtime cb[16] = {};
    SystemTable()
    {
        const Realtime inorder[] = {&MidiRead::tunerequest, &MidiRead::clock, &MidiRead::start,
                                    &MidiRead::cont,        &MidiRead::stop,  &MidiRead::activesense};
        size_t k = 0;
        for (int b = 0xF0; b <= 0xFF; b++)
            if (protocol::statuses.at[b].kind == protocol::Kind::system && k < 6)
                cb[b & 0x0F] = inorder[k++];
        SMFKIT_CHECK(k == 6);
    }
};
const SystemTable systemmsgs;

struct Reset {
    const unsigned char* msg;
    void (MidiRead::*cb)();
};
// Tried in this order.
const Reset resets[4] = {{midi_gmreset, &MidiRead::gmreset},
                         {midi_gsreset, &MidiRead::gsreset},
                         {midi_gsexit, &MidiRead::gsexit},
                         {midi_xgreset, &MidiRead::xgreset}};


// A position plus a length from the file, kept inside the signed 32-bit
// range of file positions.
int32_t addpos(int32_t pos, uint32_t length)
{
    long long end = static_cast<long long>(pos) + length;
    return end > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(end);
}

// True when an event's data, ending at end, run past the end of its track
// but not past the end of the input. Such an event, when longer than the
// window, is skipped with a warning rather than delivered: a length that
// overruns its track may span the rest of the file, and every track could
// repeat it, so that a small input would make a huge copy. Within its
// track an event of any size is delivered; one cut off by the end of the
// input is reported by the read.
bool overruns(int32_t end, int32_t trackend, int32_t size)
{
    return static_cast<uint32_t>(end) > static_cast<uint32_t>(trackend) && end <= size;
}

}  // namespace

int MidiRead::sysexmatch(const unsigned char* tmpl, const unsigned char* data, int32_t length)
{
    int32_t i = 0;
    for (const unsigned char* t = tmpl + 1; i < length; t++) {
        if (*t != data[i++])
            return 0;
        if (*t == protocol::escapestatus)
            break;
    }
    return i == length;
}

// The index of the first F7 among the bytes from..to-1 after the cursor, or
// -1. The search looks in the window first, then widens step by step, so
// that the bytes read in all add up to a few times the distance searched.
int32_t MidiRead::findf7(int32_t from, int32_t to)
{
    int32_t searched = from;
    long long m = to < bufsize ? to : bufsize;
    while (searched < to) {
        if (m > to)
            m = to;
        const unsigned char* q = getbytes(static_cast<int32_t>(m));
        if (!q)
            return -1;
        if (m > searched) {
            if (const void* f7 = std::memchr(q + searched, protocol::escapestatus, static_cast<size_t>(m - searched)))
                return static_cast<int32_t>(static_cast<const unsigned char*>(f7) - q);
            searched = static_cast<int32_t>(m);
        }
        m = static_cast<long long>(searched) * 4;
    }
    return -1;
}

// Whether the bytes from `at` after the cursor on hold the continuation of
// a divided message: a delta time (at most four bytes, the fourth ending
// it, as the track loop reads it) and then F7. 0: they do not, and the
// bytes that tell are the message's own up to its first F7, which a copy
// keeps. 1: they do, and the F7 packet is one the track loop goes on to
// and the decoder delivers whole (within the input, and within the track
// when longer than the window), so that a copy holds it right after the
// part before it. -1: the input ends before the bytes tell, or the packet
// cannot be read: the message has no end to be found. trackleft and
// inputleft count the bytes after the cursor in the track and the input.
int MidiRead::continued(int32_t at, long long trackleft, long long inputleft)
{
    int32_t n = inputleft - at < 9 ? static_cast<int32_t>(inputleft - at) : 9;
    const unsigned char* q = n > 0 ? getbytes(at + n) : nullptr;
    if (!q)
        return -1;
    q += at;
    // The bytes framed as the event after the message; an F7 is a status
    // whatever the running status.
    protocol::Frame f = protocol::frame(q, n, -1);
    if (f.status < 0)
        return -1;
    // An F7 among the delta's bytes ends a message read by its first F7
    // there: what follows is not its own.
    if (f.status != protocol::escapestatus || std::memchr(q, protocol::escapestatus, static_cast<size_t>(f.deltabytes)))
        return 0;
    if (at >= trackleft)
        return -1;  // the track ends with the part before: no continuation is read
    long long end = at + f.end;
    if (f.result != protocol::Frame::whole || end > inputleft)
        return -1;
    // Longer than the window and past its track: passed over, not read.
    return f.end - f.data > bufsize && end > trackleft ? -1 : 1;
}

// The number of bytes after F0 that belong to the system exclusive event at
// the cursor; 0 when no end is found within the track and the input.
//
// The length field at its start (value L) counts when its L bytes lie
// within the track and the input, hold no F7 before their last byte, and
// either end with F7 (a complete message) or are followed by a delta time
// and an F7 packet that is read whole (the first part of a message sent in
// parts: its extent is the field and the L bytes; one cut off by the end
// of the input before its continuation has no end). Otherwise the message
// ends at its first F7, as in files that store it without a length field.
// Only bytes that a copy keeps as they are decide (the message, and the
// delta time and packet of the continuation it copies right after), so a
// copy reads as its original. The search for an F7 ends at the first one,
// so the bytes looked at are about as many as the message, or the part
// before its first F7, takes.
int32_t MidiRead::sysexlength(uint32_t remaining)
{
    long long avail = static_cast<long long>(size_) - curpos_;
    if (avail < 0)
        avail = 0;
    int32_t limit = static_cast<int32_t>(remaining < avail ? remaining : avail);
    int32_t n = limit < bufsize ? limit : bufsize;
    // No byte after F0 within the track (or the input): no end, whatever
    // bytes of the chunks after it the window happens to hold.
    if (n == 0)
        return 0;
    const unsigned char* p = getbytes(n);
    if (!p) {
        n = bufleft_;
        p = getbytes(n);
        if (!p)
            return 0;
        limit = n;
    }

    uint32_t length = 0;
    int k = decodevarlen(p, n, length);
    // An F7 among the field's own bytes (a two-byte field of 15232 to
    // 15359 can begin with one) ends the message when the field does not
    // count.
    const void* infield = std::memchr(p, protocol::escapestatus, static_cast<size_t>(k));
    int32_t first = infield ? static_cast<int32_t>(static_cast<const unsigned char*>(infield) - p) : -1;
    if (k > 0 && length <= static_cast<uint32_t>(limit - k)) {
        int32_t whole = k + static_cast<int32_t>(length);
        // The search for an F7 looks a little beyond the L bytes.
        int32_t bound = limit - whole < 9 ? limit : whole + 9;
        int32_t f = findf7(k, bound);
        if (length > 0 && f == whole - 1)
            return whole;
        int c = f < 0 || f >= whole ? continued(whole, remaining, avail) : 0;
        if (c > 0)
            return whole;
        if (c < 0)
            return 0;  // cut off by the end of the input
        if (first < 0 && f >= 0)
            first = f;
        else if (first < 0)
            first = findf7(bound, limit);
    } else if (first < 0) {
        first = findf7(k, limit);
    }
    return first + 1;
}

// readtrack's loop over the events of a track, with the callbacks called
// through the virtual table (smfkit.h, its per-event steps). An object of
// one of the library's reader classes itself (ownclass_) has only the
// library's callbacks, none of which looks at the reader's state or clock:
// its loop keeps them in registers.
int MidiRead::readevents(uint32_t end)
{
    if (ownclass_)
        return trackevents<MidiRead, true, true>(this, end);
    return trackevents<MidiRead, false, false>(this, end);
}

int32_t MidiRead::readevent(int32_t trackend)
{
    return decode<false>(this, trackend);
}

// The events other than channel messages, their status byte consumed
// (decode). 0 when the decoder failed (reported).
int MidiRead::systemevent(int status, int32_t trackend)
{
    using protocol::Kind;
    protocol::Status st = protocol::statuses.at[status & 0xFF];
    if (st.kind == Kind::data) {
        char text[40];
        std::snprintf(text, sizeof text, "%s%02X", messages::illegalcommand, status);
        error(text);
        return 0;
    }
    if (st.kind == Kind::sysex) {
        uint32_t rem = static_cast<uint32_t>(trackend) > static_cast<uint32_t>(curpos_)
                           ? static_cast<uint32_t>(trackend) - static_cast<uint32_t>(curpos_)
                           : 0;
        int32_t n = sysexlength(rem);
        if (n == 0) {
            error(messages::sysexend);
            return 0;
        }
        if (const unsigned char* d = readbytes(n)) {
            if (flags & onlysysex) {
                if (flags & rawsystem)
                    event(protocol::sysexstatus, n, d);
                else
                    sysex(n, d);
            } else {
                const Reset* r = resets;
                while (r != resets + 4 && !sysexmatch(r->msg, d, n))
                    r++;
                if (r != resets + 4)
                    (this->*r->cb)();
                else
                    sysex(n, d);
            }
        } else {
            seek(addpos(curpos_, static_cast<uint32_t>(n)));  // memory refused: skip it
        }
    } else if (st.kind == Kind::meta) {
        metaevent(trackend);
    } else if (st.kind == Kind::escape) {
        // Escape packet: a length and that many bytes, sent verbatim (sysex
        // continuations, or any message stored as it goes on the wire).
        uint32_t len = readvarlen();
        if (!eof_) {
            int32_t field = varlenbytes_;
            int32_t end = addpos(curpos_, len);
            seek(curpos_ - field);
            long long count = static_cast<long long>(field) + len;
            if (count > bufsize && overruns(end, trackend, size_))
                warning(messages::eventtoolarge);
            else if (const unsigned char* d = readbytes(static_cast<int32_t>(count)))
                event(protocol::escapestatus, static_cast<int32_t>(count), d);
            seek(end);
        }
    } else if (st.kind == Kind::songposition || st.kind == Kind::songselect) {
        const unsigned char* d = readbytes(st.databytes);
        if (!d)
            return 0;
        if ((flags & rawsystem) || (st.kind == Kind::songposition && ((d[0] | d[1]) & 0x80)))
            event(status, st.databytes, d);  // a position cannot hold bytes of eight bits
        else if (st.kind == Kind::songposition)
            songposition(protocol::join14(d[0], d[1]));
        else
            songselect(d[0]);
    } else if (st.kind == Kind::system) {
        if (flags & rawsystem)
            event(status, 0, nullptr);
        else
            (this->*systemmsgs.cb[status & 0x0F])();
    } else {
        char text[40];
        std::snprintf(text, sizeof text, "%s%02X", messages::unexpectedcommand, status);
        error(text);
        return 0;
    }
    return 1;
}

void MidiRead::controlchange(int status, int channel, const unsigned char* d)
{
    int controller = d[0];
    int value = d[1];
    if (flags & onlycontrol) {
        control(channel, controller, value);
        return;
    }
    if (controller == protocol::ctlrpnmsb) {
        // A pitch-bend-range setting: RPN MSB 0, RPN LSB 0, data entry, with
        // zero delta times and every status byte written out. The look-ahead
        // does not move the cursor; the 8 bytes are consumed only on a match.
        if (value == 0) {
            const unsigned char* q = getbytes(8);
            if (q && q[0] == 0 && q[1] == status && q[2] == protocol::ctlrpnlsb && q[3] == 0 && q[4] == 0 &&
                q[5] == status && q[6] == protocol::ctldataentry) {
                int semitones = q[7];
                readbytes(8);
                pitchbendrange(channel, semitones);
                return;
            }
        }
        rpnmsb(channel, value);
        return;
    }
    Controller cb = controller < 128 ? controllers.cb[controller] : nullptr;
    if (cb)
        (this->*cb)(channel, value);
    else
        control(channel, controller, value);
}

// A meta event, the FF status consumed. Whatever the callback path read,
// the cursor ends where the length field says the data end. An event whose
// bytes the input does not hold reaches no callback, nor does one longer
// than the window that runs past the end of its track (see overruns).
int32_t MidiRead::metaevent(int32_t trackend)
{
    int type = readbyte();
    uint32_t length = readvarlen();
    if (type < 0 || eof_)
        return 0;
    int32_t end = addpos(curpos_, length);
    int32_t len = static_cast<int32_t>(length);
    bool over = overruns(end, trackend, size_);
    // A known type of its fixed length goes to its own callback, which
    // takes len bytes then: the length protocol.h gives the type.
    bool fixed = decodedmeta(type, len);
    // The n bytes a callback gets, or null.
    auto take = [this, over](int32_t n) -> const unsigned char* {
        if (n > bufsize && over) {
            warning(messages::eventtoolarge);
            return nullptr;
        }
        return readbytes(n);
    };

    if (flags & rawsystem) {
        int32_t count = len + varlenbytes_ + 1;
        seek(curpos_ - varlenbytes_ - 1);
        if (const unsigned char* d = take(count))
            event(protocol::metastatus, count, d);
    } else if (flags & onlymeta) {
        const unsigned char* d = take(len);
        if (d || len == 0)
            meta(type, len, d);
    } else if (protocol::istext(type)) {
        const unsigned char* d = take(len);
        if (d || len == 0)
            text(type, len, protocol::textkind(type), d);
    } else if (type == protocol::metaendoftrack) {
        endoftrack();
    } else if (fixed && type == protocol::metatempo) {
        // A tempo of any other length is an ordinary meta event: its bytes
        // after the third may be another event's, or the tempo may be short.
        if (const unsigned char* d = readbytes(len)) {
            tempo_ = protocol::tempo24(d);
            tempo(tempo_);
        }
    } else if (fixed && type == protocol::metaseqnumber) {
        if (const unsigned char* d = readbytes(len))
            seqnumber(static_cast<int16_t>(static_cast<uint16_t>(d[0] << 8 | d[1])));
    } else if (fixed && type == protocol::metachannelprefix) {
        int c = readbyte();
        if (c >= 0)
            channelprefix(c);
    } else if (fixed && type == protocol::metaport) {
        int c = readbyte();
        if (c >= 0)
            port(c);
    } else if (fixed && type == protocol::metasmpte) {
        if (const unsigned char* d = readbytes(len))
            smpte(d[0], d[1], d[2], d[3], d[4]);
    } else if (fixed && type == protocol::metatimesig) {
        if (const unsigned char* d = readbytes(len)) {
            // The file stores the denominator's exponent; one above 15 has
            // no denominator the callback could pass on unchanged, and the
            // event goes to meta() as its bytes, like a key signature out
            // of range.
            if (d[1] <= protocol::maxdenominatorexponent)
                timesig(d[0], 1 << d[1], d[2], d[3]);
            else
                meta(protocol::metatimesig, len, d);
        }
    } else if (fixed && type == protocol::metakeysig) {
        if (const unsigned char* d = readbytes(len)) {
            unsigned char copy[2] = {d[0], d[1]};
            int sf = static_cast<signed char>(copy[0]);
            int mi = static_cast<signed char>(copy[1]);
            if (protocol::validkeysig(sf, mi))
                keysig(sf, mi);
            else
                meta(protocol::metakeysig, len, copy);
        }
    } else {
        const unsigned char* d = take(len);
        if (d || len == 0)
            meta(type, len, d);
    }
    // In a chunk whose declared length runs past the input (a wrong
    // length, most often), the end-of-track event ends the track: what
    // follows it is taken as the next chunk, not as more events. eof_ ends
    // the track loop; readtrack tells this end from a cut by eotended_.
    // The input holds the event whole (end), whatever a callback did with
    // eof_ (the reader behind Events sets it to end a batch).
    if (type == protocol::metaendoftrack && end <= size_ &&
        static_cast<uint32_t>(trackend) > static_cast<uint32_t>(size_)) {
        eotended_ = 1;
        eof_ = 1;
    }
    seek(end);
    return curpos_ - eventpos_;
}

}  // namespace smfkit
