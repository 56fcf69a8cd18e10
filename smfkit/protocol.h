// The file format as the library reads and writes it, decided once: what
// each status byte is and how many data bytes follow it, the meta event
// types and their names, variable-length numbers, the running-status rules
// of the reader and of the writer, where an event's bytes end (frame), and
// the limits of a file's fields. The reader, the channel scan, the merging
// reader, the writer and smfdump look these up instead of deciding them
// again.
//
// Installed with smfkit.h, which includes it: a program may use it too, for
// example to tell what a status byte starts (statuses), to name a meta
// event (findmeta) or to decode a length field in a callback's data
// (decodevarlen). Everything is constexpr and in namespace smfkit::protocol.
#ifndef SMFKIT_PROTOCOL_H
#define SMFKIT_PROTOCOL_H

#include <cstdint>

namespace smfkit::protocol {

// ---------------------------------------------------------------------------
// Limits.

// A variable-length number takes at most four bytes (the fourth ends it
// whatever its top bit), so it holds at most four 7-bit groups.
inline constexpr int maxvarlenbytes = 4;
inline constexpr uint32_t maxvarlen = 0x0FFFFFFF;
// A delta time of this many ticks or more is real in no file (at 480 ticks
// a beat and 120 beats a minute, it is about 5 hours): the reader warns
// "Unrealistic large pause found", the writer "generating unrealistic large
// pause".
inline constexpr uint32_t largepause = 0x1000000;
inline constexpr bool islargepause(uint32_t delta) { return delta >= largepause; }
inline constexpr char largepausefound[] = "Unrealistic large pause found";

// ---------------------------------------------------------------------------
// Status bytes.

// What a status byte starts.
enum class Kind : uint8_t {
    data,             // 00..7F: not a status (a data byte, or running status)
    noteoff,          // 8n
    noteon,           // 9n
    keypressure,      // An (polyphonic aftertouch)
    control,          // Bn
    program,          // Cn
    channelpressure,  // Dn (aftertouch)
    pitchbend,        // En
    sysex,            // F0: a length field and the message up to F7
    songposition,     // F2
    songselect,       // F3
    system,           // F6 (tune request), F8, FA, FB, FC, FE (real time)
    escape,           // F7: a length field and that many bytes, as they are
    meta,             // FF: a type, a length field and that many bytes
    undefined,        // F1, F4, F5, F9, FD: the reader reports them
};

struct Status {
    Kind kind;
    // Data bytes after the status; -1 where a length field or the
    // message itself says (F0, F7, FF) or the byte starts nothing.
    int8_t databytes;
};

constexpr Status status(int byte)
{
    if (byte < 0x80)
        return {Kind::data, -1};
    switch (byte >> 4) {
    case 0x8: return {Kind::noteoff, 2};
    case 0x9: return {Kind::noteon, 2};
    case 0xA: return {Kind::keypressure, 2};
    case 0xB: return {Kind::control, 2};
    case 0xC: return {Kind::program, 1};
    case 0xD: return {Kind::channelpressure, 1};
    case 0xE: return {Kind::pitchbend, 2};
    default: break;
    }
    switch (byte) {
    case 0xF0: return {Kind::sysex, -1};
    case 0xF2: return {Kind::songposition, 2};
    case 0xF3: return {Kind::songselect, 1};
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE: return {Kind::system, 0};
    case 0xF7: return {Kind::escape, -1};
    case 0xFF: return {Kind::meta, -1};
    default: return {Kind::undefined, -1};
    }
}

// The table of every status byte.
struct StatusTable {
    Status at[256];
    constexpr StatusTable() : at()
    {
        for (int b = 0; b < 256; b++)
            at[b] = status(b);
    }
};
inline constexpr StatusTable statuses;

// A channel message: 80..EF.
constexpr bool ischannel(int byte) { return byte >= 0x80 && byte < 0xF0; }

// Data bytes of a channel message by the high nibble of its status (0 for
// the other nibbles): the per-event path's form of the table above.
struct NibbleTable {
    uint8_t at[16];
    constexpr NibbleTable() : at()
    {
        for (int n = 0x8; n <= 0xE; n++)
            at[n] = static_cast<uint8_t>(statuses.at[n << 4].databytes);
    }
};
inline constexpr NibbleTable channelbytes;

// The status bytes of the events that are not channel messages.
enum : uint8_t {
    sysexstatus = 0xF0,    // system exclusive: a length field, the message, F7
    songpositionstatus = 0xF2,
    songselectstatus = 0xF3,
    tunerequeststatus = 0xF6,
    escapestatus = 0xF7,   // also the byte that ends a system exclusive message
    clockstatus = 0xF8,
    startstatus = 0xFA,
    continuestatus = 0xFB,
    stopstatus = 0xFC,
    activesensestatus = 0xFE,
    metastatus = 0xFF,
};

// The controllers that have a callback (and a writer operation) of their
// own; every other number goes to control(). Registered parameter 101, 100
// and data entry 6 in a row are also the pitch-bend-range setting.
enum : uint8_t {
    ctlbank = 0,
    ctlmodulation = 1,
    ctlbreath = 2,
    ctlfoot = 4,
    ctlportamentotime = 5,
    ctldataentry = 6,
    ctlvolume = 7,
    ctlpan = 10,
    ctlexpression = 11,
    ctlbanklsb = 32,
    ctlsustain = 64,
    ctlreverb = 91,
    ctlchorus = 93,
    ctldataincrement = 96,
    ctldatadecrement = 97,
    ctlrpnlsb = 100,
    ctlrpnmsb = 101,
};

// ---------------------------------------------------------------------------
// Chunks.

// The tags of the header chunk and the track chunks, as four bytes and as
// the 32-bit big-endian number they read as; the header chunk's data length.
inline constexpr char headertag[] = "MThd";
inline constexpr char tracktag[] = "MTrk";
inline constexpr uint32_t headertag32 = 0x4D546864;
inline constexpr uint32_t tracktag32 = 0x4D54726B;
inline constexpr int32_t headerlength = 6;

// A chunk tag of four printable ASCII characters: a chunk of a type this
// library does not know, which the file format says readers pass over.
constexpr bool printabletag(uint32_t tag)
{
    for (int shift = 0; shift < 32; shift += 8) {
        unsigned c = tag >> shift & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// The tempo before the first tempo event: 120 beats a minute, in
// microseconds a beat.
inline constexpr int32_t defaulttempo = 500000;

// ---------------------------------------------------------------------------
// Running status.

// The reader: a data byte where a status belongs repeats the status of the
// track's last channel message (runstatus, -1 before the first one), and
// the byte stays for the data. Without a running status the byte is read
// as the status, and reported.
// byte is -1 when the input holds none: then nothing applies.
constexpr bool runningapplies(int byte, int runstatus) { return (byte >= 0) & (byte < 0x80) & (runstatus >= 0); }
// The reader's running status after an event: channel messages set it;
// sysex, meta and system events leave it as it was.
constexpr bool setsrunningstatus(int status) { return ischannel(status); }

// The writer: a note-off or note-on status equal to the track's previous
// status byte is left out when running status is on. Other channel
// messages always carry theirs, and every status becomes the previous one,
// so after a meta, sysex or system event the next channel message is
// written in full.
constexpr bool writerleavesout(bool enabled, int status, int previous)
{
    return enabled & (status == previous) & (status <= 0x9F);
}

// ---------------------------------------------------------------------------
// Variable-length numbers: 7 bits a byte, most significant first, the top
// bit set on every byte but the last.

// Decodes the number whose bytes next() gives one by one (-1: no byte
// left): the bytes it takes, 0 when they end first. A length field ends at
// the first byte below 0x80 and has at most four bytes; a delta time as
// the track loop reads it (fourthends) ends at its fourth byte whatever
// that byte's top bit.
template <class Next>
constexpr int decodevarlen(Next&& next, uint32_t& value, bool fourthends)
{
    value = 0;
    for (int i = 0; i < maxvarlenbytes; i++) {
        int c = next();
        if (c < 0)
            return 0;
        value = value << 7 | (static_cast<uint32_t>(c) & 0x7Fu);
        if (c < 0x80 || (fourthends && i == maxvarlenbytes - 1))
            return i + 1;
    }
    return 0;
}

// The same for the number at the start of p[0..n-1]. One and two bytes
// (the common delta times) are told apart without a branch: both come
// mixed, and a branch on the length would often be mispredicted. With four
// bytes at hand no byte needs a bound test.
constexpr int decodevarlen(const unsigned char* p, int32_t n, uint32_t& value, bool fourthends = false)
{
    if (n >= maxvarlenbytes) {
        uint32_t b0 = p[0];
        if (!(b0 & p[1] & 0x80)) {
            uint32_t two = b0 >> 7;  // a second byte here is below 0x80
            uint32_t m = 0 - two;
            value = (((b0 & 0x7F) << 7 | p[1]) & m) | (b0 & ~m);
            return 1 + static_cast<int>(two);
        }
        uint32_t v = (b0 & 0x7F) << 7 | (p[1] & 0x7Fu);  // both top bits set
        for (int i = 2; i < maxvarlenbytes; i++) {
            uint32_t c = p[i];
            v = v << 7 | (c & 0x7F);
            if (c < 0x80 || (fourthends && i == maxvarlenbytes - 1)) {
                value = v;
                return i + 1;
            }
        }
        value = v;
        return 0;
    }
    int32_t i = 0;
    return decodevarlen([&]() -> int { return i < n ? p[i++] : -1; }, value, fourthends);
}

// Encodes v (at most maxvarlen) at the end of out[0..3]; returns the index
// of its first byte.
constexpr int encodevarlen(uint32_t v, unsigned char out[4])
{
    int i = maxvarlenbytes - 1;
    out[i] = static_cast<unsigned char>(v & 0x7F);
    while ((v >>= 7) != 0 && i > 0)
        out[--i] = static_cast<unsigned char>(0x80 | (v & 0x7F));
    return i;
}

// The writer's common case, a number below shortvarlen: one or two bytes,
// stored at out[0] and out[1] without a branch on the length (lengths come
// mixed, and such a branch would often be mispredicted). Both bytes are
// stored; for a one-byte number out[1] is left over, for the caller to
// overwrite. Returns the length.
inline constexpr uint32_t shortvarlen = 0x4000;
constexpr int encodeshortvarlen(uint32_t v, unsigned char* out)
{
    uint32_t two = v >= 0x80;
    out[0] = static_cast<unsigned char>(two ? (0x80 | v >> 7) : v);
    out[1] = static_cast<unsigned char>(v & 0x7F);
    return 1 + static_cast<int>(two);
}

// ---------------------------------------------------------------------------
// Framing: where an event's bytes lie.

// What the bytes at the start of an event, its delta time first, tell
// about it: the delta time, the status under the reader's running-status
// rule, and where the event's bytes end, or that they cannot tell. The
// reader's channel scan, the merging reader's scan and the decoder's
// look-ahead at a divided system exclusive message frame events with it,
// so that each finds an event where the decoder reads it. Offsets count
// from the first byte of the delta time.
struct Frame {
    enum Result : uint8_t {
        // end says where the event ends; its data may lie beyond the bytes
        // at hand (a meta event's or escape packet's length tells it).
        whole,
        // A system exclusive message: where it ends is the reader's rule
        // over the bytes from data on (MidiRead::sysexlength).
        sysex,
        // The bytes at hand end before the fields that tell: the delta
        // time, the status byte, a meta event's type or a length field.
        // What they did tell is set.
        partial,
        // No event the reader decodes starts here: a data byte without a
        // running status, or an undefined status (status says which).
        invalid,
    };
    Result result = partial;
    int deltabytes = 0;   // 0 when the delta time is not at hand whole
    uint32_t delta = 0;
    int status = -1;      // -1 when not at hand
    // The status is the running status: the byte where a status belongs
    // is the first data byte and stays for the data.
    bool running = false;
    int type = -1;        // a meta event's type
    // Offset of the event's data: a channel or system message's data
    // bytes, the bytes after F0, an escape packet's length field (the
    // packet as the reader delivers it), a meta event's data.
    int32_t data = 0;
    // The value of a meta event's or escape packet's length field.
    uint32_t length = 0;
    // Offset just past the event (whole); a length field's value can put
    // it up to 2^28 bytes beyond the bytes at hand.
    int64_t end = 0;
};

// The event whose bytes start at p[0] (n of them at hand, its delta time
// first), with runstatus the track's running status (-1 for none). Delta
// times and length fields end at their fourth byte whatever its top bit, as
// the reader reads them.
constexpr Frame frame(const unsigned char* p, int32_t n, int runstatus)
{
    Frame f;
    f.deltabytes = decodevarlen(p, n, f.delta, true);
    int32_t at = f.deltabytes;
    if (at == 0)
        f.delta = 0;  // the part at hand tells nothing
    if (at == 0 || at >= n)
        return f;
    f.running = runningapplies(p[at], runstatus);
    f.status = f.running ? runstatus : p[at];
    int32_t head = f.running ? at : at + 1;
    f.data = head;
    Status st = statuses.at[f.status];
    switch (st.kind) {
    case Kind::data:
    case Kind::undefined:
        f.result = Frame::invalid;
        return f;
    case Kind::sysex:
        f.result = Frame::sysex;
        return f;
    case Kind::meta: {
        if (head >= n)
            return f;
        f.type = p[head];
        int k = decodevarlen(p + head + 1, n - head - 1, f.length, true);
        if (k == 0) {
            f.length = 0;
            return f;
        }
        f.data = head + 1 + k;
        f.end = static_cast<int64_t>(f.data) + f.length;
        break;
    }
    case Kind::escape: {
        int k = decodevarlen(p + head, n - head, f.length, true);
        if (k == 0) {
            f.length = 0;
            return f;
        }
        f.end = static_cast<int64_t>(head) + k + f.length;
        break;
    }
    default:  // channel and system messages: data bytes by the table
        f.end = head + st.databytes;
        break;
    }
    f.result = Frame::whole;
    return f;
}

// ---------------------------------------------------------------------------
// Values of more than one byte.

// A pitch bend or song position: two 7-bit data bytes, the low one first.
constexpr int join14(int lo, int hi) { return lo + 128 * hi; }
constexpr int low7(int value) { return value & 0x7F; }
constexpr int high7(int value) { return value >> 7 & 0x7F; }
// A tempo: three bytes, microseconds a beat, most significant first.
constexpr int32_t tempo24(const unsigned char* d) { return d[0] << 16 | d[1] << 8 | d[2]; }

// ---------------------------------------------------------------------------
// Meta events.

enum : uint8_t {
    metaseqnumber = 0x00,
    metatext = 0x01,      // 01..0F: texts; 01..07 have names
    metalasttext = 0x0F,
    metachannelprefix = 0x20,
    metaport = 0x21,
    metaendoftrack = 0x2F,
    metatempo = 0x51,
    metasmpte = 0x54,
    metatimesig = 0x58,
    metakeysig = 0x59,
    metasequencer = 0x7F,
};

struct Meta {
    uint8_t type;
    // The data length the reader decodes it with; any other length makes
    // it an ordinary meta event. -1: any length.
    int8_t length;
    const char* name;  // the text() kind for 01..07; smfdump's plain name
    const char* csv;   // smfdump's CSV record type
    const char* json;  // smfdump's JSON kind
};

inline constexpr Meta metas[] = {
    {metaseqnumber, 2, "seqnumber", "Sequence_number", "sequence_number"},
    {0x01, -1, "text", "Text_t", "text"},
    {0x02, -1, "copyright", "Copyright_t", "copyright"},
    {0x03, -1, "trackname", "Title_t", "track_name"},
    {0x04, -1, "instrument", "Instrument_name_t", "instrument_name"},
    {0x05, -1, "lyric", "Lyric_t", "lyric"},
    {0x06, -1, "marker", "Marker_t", "marker"},
    {0x07, -1, "cuepoint", "Cue_point_t", "cue_point"},
    {metachannelprefix, 1, "channelprefix", "Channel_prefix", "channel_prefix"},
    {metaport, 1, "port", "MIDI_port", "port"},
    {metaendoftrack, -1, "endoftrack", "End_track", "end_of_track"},
    {metatempo, 3, "tempo", "Tempo", "tempo"},
    {metasmpte, 5, "smpte", "SMPTE_offset", "smpte_offset"},
    {metatimesig, 4, "timesig", "Time_signature", "time_signature"},
    {metakeysig, 2, "keysig", "Key_signature", "key_signature"},
    {metasequencer, -1, "sequencerspecific", "Sequencer_specific", "sequencer_specific"},
};

// A time signature stores its denominator as a power of two; exponents up
// to this one have a denominator that fits the callbacks' int.
inline constexpr int maxdenominatorexponent = 15;
// A key signature: -7 (7 flats) to 7 sharps, mode 0 (major) or 1 (minor).
constexpr bool validkeysig(int sharpsflats, int minor)
{
    return sharpsflats >= -7 && sharpsflats <= 7 && minor >= 0 && minor <= 1;
}

// The entry of a type, or null.
constexpr const Meta* findmeta(int type)
{
    for (const Meta& m : metas)
        if (m.type == type)
            return &m;
    return nullptr;
}

// The data length a type is decoded with (the table's), -1 for any length
// or an unknown type.
constexpr int metalength(int type)
{
    for (const Meta& m : metas)
        if (m.type == type)
            return m.length;
    return -1;
}

// A text event (types 01..0F).
constexpr bool istext(int type) { return type >= metatext && type <= metalasttext; }

// The name of a text type for text(): 01..07 have one, 08..0F none (null).
constexpr const char* textkind(int type)
{
    return type >= metatext && type <= 0x07 ? findmeta(type)->name : nullptr;
}

// Whether a meta event of this type and data length is decoded as its
// kind: a known type with a fixed length and exactly that length.
constexpr bool decodedmeta(int type, int32_t length)
{
    const Meta* m = findmeta(type);
    return m && m->length >= 0 && m->length == length;
}

}  // namespace smfkit::protocol

#endif
