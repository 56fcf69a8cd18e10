// smfdump: prints what a Standard MIDI File holds, one event per line, as
// readable text (track by track, or all tracks merged into time order), as
// CSV records that spreadsheet and text tools take, or as JSON Lines for
// scripts and data tools.
//
// Exit status: 0 the whole file was read; 1 wrong usage; 2 the file could
// not be opened or read without error; 3 standard output could not be
// written.
#include "smfkit/protocol.h"
#include "smfkit/smfkit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

const char* const usagetext =
    "usage: smfdump [--merge] [--csv | --json] file.mid\n"
    "  (no option)  the header, then each track's events: track, tick, milliseconds, event\n"
    "  --merge      all tracks as one stream in time order\n"
    "  --csv        CSV records: track, tick, record type, values\n"
    "  --json       JSON Lines: the header, then one object per event (with --merge, in time order)\n"
    "A file name of - reads standard input.\n";

// ---------------------------------------------------------------------------
// Standard output. A dump writes some 35 to 140 bytes per event, ten to
// forty times the size of its input, so the output path decides its speed:
// each line is assembled in place in one large buffer after a single check
// for room, its numbers are written with a table of digit pairs, and the
// buffer goes out with write(2) every 256 KB.

class Output {
public:
    // Room for the fixed part of any line: the longest, a JSON SMPTE
    // offset with every number at its widest, is under 300 bytes. Texts
    // and byte lists make room for themselves as they go (putbytes).
    static constexpr size_t linemax = 512;

    // A cursor with room for n bytes (n at most the buffer's size).
    char* room(size_t n)
    {
        if (static_cast<size_t>(buf_ + size - at_) < n)
            flush();
        return at_;
    }
    char* line() { return room(linemax); }
    // The line up to p is complete.
    void done(char* p) { at_ = p; }

    // Writes what the buffer holds. After a failure nothing more is
    // written; main reports it.
    void flush()
    {
        const char* p = buf_;
        size_t n = static_cast<size_t>(at_ - buf_);
        at_ = buf_;
        while (n > 0 && !failed_) {
            ssize_t w = ::write(1, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failed_ = true;
                break;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    // Whether a write failed since the last call: the next run of the
    // program in the same process (the fuzz harness runs it many times)
    // starts afresh.
    bool takefailure()
    {
        bool failed = failed_;
        failed_ = false;
        return failed;
    }

private:
    static constexpr size_t size = 256 * 1024;
    char* at_ = buf_;
    bool failed_ = false;
    // Last, so that a write past its end meets the sanitizer's guard.
    char buf_[size];
};

Output out;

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
constexpr DigitPairs pairs;

// Powers of ten for the digit count; 0 in place of 10^0, so that 0 has one
// digit.
constexpr uint64_t tens[20] = {0,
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

const char upperhex[] = "0123456789ABCDEF";
const char lowerhex[] = "0123456789abcdef";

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

// ---------------------------------------------------------------------------
// Names and records.

// Controller names for the listing; the others are shown by number only.
struct Named {
    int number;
    const char* name;
};
const Named controllernames[] = {
    {0, "bank"},        {1, "modulation"},   {2, "breath"},      {4, "foot"},
    {5, "portamento"},  {6, "dataentry"},    {7, "volume"},      {8, "balance"},
    {10, "pan"},        {11, "expression"},  {32, "banklsb"},    {38, "dataentrylsb"},
    {64, "sustain"},    {65, "portamentoon"}, {66, "sostenuto"}, {67, "soft"},
    {91, "reverb"},     {93, "chorus"},      {96, "dataincrement"}, {97, "datadecrement"},
    {98, "nrpnlsb"},    {99, "nrpnmsb"},     {100, "rpnlsb"},    {101, "rpnmsb"},
    {120, "allsoundoff"}, {121, "resetall"}, {123, "allnotesoff"},
};

// Key names by sharps (positive) or flats (negative), -7..7 at index sf+7.
const char* const majorkeys[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                   "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
const char* const minorkeys[15] = {"ab", "eb", "bb", "f", "c",  "g",  "d", "a",
                                   "e",  "b",  "f#", "c#", "g#", "d#", "a#"};

namespace protocol = smfkit_protocol;
using protocol::decodevarlen;

// The bytes of a system exclusive message's count field (data holds the
// count, the message and its closing F7), which are left out of its line;
// 0 for a message stored without a count field, which shows all its bytes.
int sysexfield(const unsigned char* data, int32_t length)
{
    uint32_t count;
    int field = decodevarlen(data, length, count);
    if (field == 0 || static_cast<long long>(field) + count != length)
        return 0;
    return field;
}

// Byte lists: ", 247" in CSV, " F7" in the listing.
char* csvbytes(char* p, const unsigned char* d, int32_t n)
{
    return putbytes<5>(p, d, n, [](char* q, unsigned c) {
        *q++ = ',';
        *q++ = ' ';
        return putu(q, c);
    });
}
char* listbytes(char* p, const unsigned char* d, int32_t n)
{
    return putbytes<3>(p, d, n, [](char* q, unsigned c) {
        *q++ = ' ';
        return puthex(q, c, upperhex);
    });
}

// A text in double quotes. Control characters and the bytes 127..160 are
// written as a backslash and three octal digits, a backslash as two; a
// quote as two quotes in CSV (the CSV convention), as \" otherwise. Other
// bytes, also those above 160 (printable in ISO 8859-1), stay as they are.
template <bool csv>
char* quoted(char* p, const unsigned char* d, int32_t n)
{
    *p++ = '"';
    p = putbytes<4>(p, d, n, [](char* q, unsigned c) {
        if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) {
            q[0] = '\\';
            q[1] = static_cast<char>('0' + (c >> 6));
            q[2] = static_cast<char>('0' + (c >> 3 & 7));
            q[3] = static_cast<char>('0' + (c & 7));
            return q + 4;
        }
        if (c == '\\' || c == '"') {
            q[0] = csv && c == '"' ? '"' : '\\';
            q[1] = static_cast<char>(c);
            return q + 2;
        }
        *q = static_cast<char>(c);
        return q + 1;
    });
    *p++ = '"';
    return p;
}

// ---------------------------------------------------------------------------
// The readers. Dumper holds what the three outputs share; Listing, Csv and
// Json are final, so that the reader's track loop is compiled for each
// (bindtrackloop) and calls their callbacks directly.

template <class Base>
class Dumper : public Base {
public:
    Dumper(const char* name) : Base(name, nullptr, 1) {}
    Dumper(const unsigned char* mem, int32_t size) : Base(mem, size, 1) {}

    int errors = 0;

    // MidiMergeRead reads the header in its constructor, before this
    // object's callbacks exist, and keeps no tables for a file of no
    // tracks, when memory is short, or for a damaged header (reported
    // by then). Reading the header again tells these apart.
    int go()
    {
        if constexpr (merged) {
            if (!this->ready()) {
                this->seek(0);
                probe_ = true;
                int ok = this->readheader();
                probe_ = false;
                if (!ok) {
                    errors++;
                    return 0;
                }
                if (this->ntracks() == 0) {
                    this->endfile();
                    return 1;
                }
                this->error("out of memory");
                return 0;
            }
        }
        return this->run();
    }

    // The reader's tick count is 32 bits; a track may hold more ticks.
    void time(int32_t delta) override { ticks_ += static_cast<uint32_t>(delta); }

    // Reports go after the lines written so far, so that a log of both
    // streams shows them in order.
    void error(const char* message) override
    {
        errors++;
        if (probe_)
            return;
        out.flush();
        std::fprintf(stderr, "error: %s\n", message);
    }
    void warning(const char* message) override
    {
        out.flush();
        std::fprintf(stderr, "warning: %s\n", message);
    }

protected:
    static constexpr bool merged = std::is_base_of<MidiMergeRead, Base>::value;

    bool probe_ = false;  // reading the header a second time: errors are known
    // The sum of the delta times of the track (of the stream, merged).
    unsigned long long ticks_ = 0;

    // The track loop compiled for the final class R (the merging reader
    // reads a file of one track with it), which also tells the reader that
    // R keeps the library's getbytes and readevent.
    template <class R>
    void bind(R* self)
    {
        this->bindtrackloop(self);
    }
};

// The listing: the header, each track's length and channel, then a line per
// event with track, tick, time in milliseconds and the event in words.
template <class Base>
class Listing final : public Dumper<Base> {
public:
    Listing(const char* name) : Dumper<Base>(name) { setup(); }
    Listing(const unsigned char* mem, int32_t size) : Dumper<Base>(mem, size) { setup(); }

    void header(int format, int ntracks, int division) override
    {
        char* p = out.line();
        p = put(p, "format ");
        p = puti(p, format);
        p = put(p, ", ");
        p = puti(p, ntracks);
        p = put(p, ntracks == 1 ? " track, " : " tracks, ");
        if (division < 0) {
            // SMPTE time: the high byte is the negative frame rate.
            p = puti(p, -(division >> 8));
            p = put(p, " frames per second, ");
            p = puti(p, division & 0xFF);
            p = put(p, " ticks per frame\n");
        } else {
            p = puti(p, division);
            p = put(p, " ticks per beat\n");
        }
        out.done(p);
    }

    // A merged stream has no track framing: MidiMergeRead calls track and
    // endtrack while it scans the tracks, before the stream starts.
    void track(int trackno, uint32_t length, int channel) override
    {
        this->ticks_ = 0;
        if (this->merged)
            return;
        char* p = out.line();
        p = put(p, "track ");
        p = puti(p, trackno);
        p = put(p, ": ");
        p = putu(p, length);
        p = put(p, " bytes, ");
        if (channel == -1) {
            p = put(p, "no channel messages\n");
        } else if (channel == -2) {
            p = put(p, "several channels\n");
        } else {
            p = put(p, "channel ");
            p = puti(p, channel + 1);
            *p++ = '\n';
        }
        out.done(p);
    }
    void endtrack(int) override {}
    void endfile() override {}

    // Escape packets (F7), and the messages the reader passes as their
    // bytes because a value would not tell bytes of eight bits apart (a
    // pitch bend, a song position): listed with the value d1 + 128 * d2
    // as the others.
    void event(int status, int32_t length, const unsigned char* data) override
    {
        if (status != 0xF7) {
            if (status >> 4 == 0xE && length == 2)
                pitchbend(status & 15, protocol::join14(data[0], data[1]));
            else if (status == 0xF2 && length == 2)
                songposition(protocol::join14(data[0], data[1]));
            return;
        }
        uint32_t count;
        int field = decodevarlen(data, length, count);
        data += field;
        length -= field;
        char* p = begin("escape");
        p = put(p, " length=");
        p = puti(p, length);
        p = listbytes(p, data, length);
        *p++ = '\n';
        out.done(p);
    }

    // The meta events the reader does not decode, with their bytes.
    void meta(int type, int32_t length, const unsigned char* data) override
    {
        if (type == protocol::metakeysig && protocol::decodedmeta(type, length)) {
            // A key signature outside -7..7 or with a mode other than 0/1.
            keysig(static_cast<signed char>(data[0]), data[1]);
            return;
        }
        char* p;
        if (type == protocol::metasequencer) {
            p = begin(protocol::findmeta(type)->name);
        } else {
            p = begin("meta");
            p = put(p, " type=0x");
            p = puthex(p, static_cast<unsigned>(type), upperhex);
        }
        p = put(p, " length=");
        p = puti(p, length);
        p = listbytes(p, data, length);
        *p++ = '\n';
        out.done(p);
    }

    void text(int type, int32_t length, const char* kind, const unsigned char* data) override
    {
        char* p = begin(kind ? kind : "text");
        if (!kind) {
            p = put(p, " type=");
            p = puti(p, type);
        }
        *p++ = ' ';
        p = quoted<false>(p, data, length);
        *p++ = '\n';
        out.done(p);
    }

    void endoftrack() override { bare("endoftrack"); }
    void channelprefix(int channel) override { ended(put(begin("channelprefix"), " ch="), channel + 1); }
    void port(int port) override { ended(put(begin("port"), " "), port); }
    void seqnumber(int number) override { ended(put(begin("seqnumber"), " "), number & 0xFFFF); }
    void smpte(int hours, int minutes, int seconds, int frames, int subframes) override
    {
        char* p = put(begin("smpte"), " ");
        p = put02(p, hours);
        *p++ = ':';
        p = put02(p, minutes);
        *p++ = ':';
        p = put02(p, seconds);
        p = puti(put(p, " frame="), frames);
        ended(put(p, " subframe="), subframes);
    }
    void timesig(int numerator, int denominator, int clocks, int thirtyseconds) override
    {
        char* p = puti(put(begin("timesig"), " "), numerator);
        p = puti(put(p, "/"), denominator);
        p = puti(put(p, " clocks="), clocks);
        ended(put(p, " 32nds="), thirtyseconds);
    }
    void tempo(int32_t msperbeat) override
    {
        char* p = puti(put(begin("tempo"), " "), msperbeat);
        // Tempo changes are few: the beats per minute keep printf's
        // rounding of the quotient.
        if (msperbeat > 0)
            p += std::snprintf(p, 64, " (%.2f bpm)", 60000000.0 / msperbeat);
        *p++ = '\n';
        out.done(p);
    }
    void keysig(int sharpsflats, int minor) override
    {
        char* p = puti(put(begin("keysig"), " "), sharpsflats);
        p = put(p, minor ? " minor" : " major");
        if (sharpsflats >= -7 && sharpsflats <= 7 && (minor == 0 || minor == 1)) {
            p = put(put(p, " ("), (minor ? minorkeys : majorkeys)[sharpsflats + 7]);
            *p++ = ')';
        }
        *p++ = '\n';
        out.done(p);
    }

    void program(int channel, int program) override
    {
        char* p = puti(put(begin("program"), " ch="), channel + 1);
        p = puti(put(p, " program="), program);
        p = put(put(p, " ("), instrumentname(program, channel));
        p = put(p, ")\n");
        out.done(p);
    }
    void control(int channel, int controller, int value) override
    {
        char* p = puti(put(begin("control"), " ch="), channel + 1);
        p = put(p, controllers_[controller & 0xFF]);
        ended(put(p, " value="), value);
    }
    void noteon(int channel, int note, int velocity) override { note_("noteon", channel, note, velocity); }
    void noteoff(int channel, int note, int velocity) override { note_("noteoff", channel, note, velocity); }
    void pitchbend(int channel, int value) override
    {
        char* p = puti(put(begin("pitchbend"), " ch="), channel + 1);
        ended(put(p, " value="), value);
    }
    void polyaftertouch(int channel, int note, int pressure) override
    {
        char* p = puti(put(begin("polyaftertouch"), " ch="), channel + 1);
        p = putnote(p, note);
        ended(put(p, " pressure="), pressure);
    }
    void aftertouch(int channel, int pressure) override
    {
        char* p = puti(put(begin("aftertouch"), " ch="), channel + 1);
        ended(put(p, " pressure="), pressure);
    }

    void songposition(int position) override { ended(put(begin("songposition"), " "), position); }
    void songselect(int song) override { ended(put(begin("songselect"), " "), song); }
    void tunerequest() override { bare("tunerequest"); }
    void clock() override { bare("clock"); }
    void start() override { bare("start"); }
    void cont() override { bare("cont"); }
    void stop() override { bare("stop"); }
    void activesense() override { bare("activesense"); }

    // data: the count field, the message and its closing F7.
    void sysex(int32_t length, const unsigned char* data) override
    {
        int field = sysexfield(data, length);
        char* p = puti(put(begin("sysex"), " length="), length - field);
        p = listbytes(p, data + field, length - field);
        *p++ = '\n';
        out.done(p);
    }
    void xgreset() override { bare("xgreset"); }
    void gmreset() override { bare("gmreset"); }
    void gsreset() override { bare("gsreset"); }
    void gsexit() override { bare("gsexit"); }

private:
    // " controller=7 (volume)" and " note=60 (c4)" for each data byte's
    // value, made once.
    Piece controllers_[256];
    Piece notes_[256];
    // The thousandths of a millisecond last computed, for the fraction
    // and divisor they came from: events at one time share them.
    uint32_t thfrac_ = 0;
    uint32_t thdiv_ = 1;
    unsigned thousandths_ = 0;

    void setup()
    {
        this->flags = MidiRead::onlycontrol;
        const char* names[256] = {};
        for (const Named& c : controllernames)
            names[c.number] = c.name;
        char text[64];
        for (int v = 0; v < 256; v++) {
            if (names[v])
                std::snprintf(text, sizeof text, " controller=%d (%s)", v, names[v]);
            else
                std::snprintf(text, sizeof text, " controller=%d", v);
            controllers_[v].set(text);
            std::snprintf(text, sizeof text, " note=%d (%s)", v, notename(v));
            notes_[v].set(text);
        }
        this->bind(this);
    }

    // Starts an event's line: track, tick and the time in milliseconds,
    // then the kind; returns the cursor with a line's room.
    [[gnu::always_inline]] char* begin(const char* kind)
    {
        char* p = out.line();
        p = putright(p, this->trackno(), 5);
        *p++ = ' ';
        p = putright(p, this->ticks_, 10);
        *p++ = ' ';
        if (this->unitsperbeat() > 0 && this->millidiv() > 0) {
            // The reader's exact clock: millis() + millifrac() / millidiv().
            uint32_t frac = this->millifrac();
            uint32_t div = static_cast<uint32_t>(this->millidiv());
            if (frac != thfrac_ || div != thdiv_) {
                thfrac_ = frac;
                thdiv_ = div;
                thousandths_ = static_cast<unsigned>(static_cast<uint64_t>(frac) * 1000 / div);
            }
            p = putright(p, this->millis(), 10);
            *p++ = '.';
            p = put03(p, thousandths_);
        } else {
            p = put(p, "             -");
        }
        *p++ = ' ';
        *p++ = ' ';
        return put(p, kind);
    }

    // The value that ends a line, and the line end.
    void ended(char* p, long long value)
    {
        p = puti(p, value);
        *p++ = '\n';
        out.done(p);
    }
    void bare(const char* kind)
    {
        char* p = begin(kind);
        *p++ = '\n';
        out.done(p);
    }
    char* putnote(char* p, int note) { return put(p, notes_[note & 0xFF]); }
    void note_(const char* kind, int channel, int note, int velocity)
    {
        char* p = puti(put(begin(kind), " ch="), channel + 1);
        p = putnote(p, note);
        ended(put(p, " velocity="), velocity);
    }
};

// CSV records, track by track; their layout is the one the midicsv program
// writes. Notes arrive as stored (a note-on of velocity 0 stays one), and
// every controller, system exclusive message and meta event undecoded.
class Csv final : public Dumper<MidiRead> {
public:
    // No callback here looks at the millisecond clock.
    static constexpr bool readsclock = false;

    Csv(const char* name) : Dumper<MidiRead>(name) { setup(); }
    Csv(const unsigned char* mem, int32_t size) : Dumper<MidiRead>(mem, size) { setup(); }

    void header(int format, int ntracks, int division) override
    {
        char* p = puti(put(out.line(), "0, 0, Header, "), format);
        p = puti(put(p, ", "), ntracks);
        ended(put(p, ", "), division);
    }
    void track(int trackno, uint32_t, int) override
    {
        ended_ = false;
        ticks_ = 0;
        char* p = puti(out.line(), trackno);
        p = put(p, ", 0, Start_track\n");
        out.done(p);
    }
    void endtrack(int trackno) override
    {
        // A track chunk that ends without an end-of-track event.
        if (!ended_) {
            char* p = puti(out.line(), trackno);
            p = putu(put(p, ", "), ticks_);
            p = put(p, ", End_track\n");
            out.done(p);
        }
    }
    void endfile() override { out.done(put(out.line(), "0, 0, End_of_file\n")); }

    // Notes, escape packets (F7), and the messages the reader passes as
    // their bytes because a value would not tell bytes of eight bits apart:
    // a pitch bend keeps the record midicsv writes for it (the value
    // d1 + 128 * d2, unmasked), a song position is written with its bytes.
    void event(int status, int32_t length, const unsigned char* data) override
    {
        if (ended_)
            return;
        if (status >> 4 == 0xE && length == 2) {
            record("Pitch_bend_c", status & 15, protocol::join14(data[0], data[1]));
            return;
        }
        if (status == 0xF2 && length == 2) {
            record("Unknown_event", 0xF2, data[0], data[1]);
            return;
        }
        if (status == 0xF7) {
            uint32_t count;
            int field = decodevarlen(data, length, count);
            data += field;
            length -= field;
            char* p = puti(put(begin("System_exclusive_packet"), ", "), length);
            p = csvbytes(p, data, length);
            *p++ = '\n';
            out.done(p);
            return;
        }
        char* p = begin(status >> 4 == 9 ? "Note_on_c" : "Note_off_c");
        p = putsmall(put(p, ", "), status & 15);
        p = putsmall(put(p, ", "), data[0]);
        p = putsmall(put(p, ", "), data[1]);
        *p++ = '\n';
        out.done(p);
    }

    // Every meta event, decoded here from its bytes.
    void meta(int type, int32_t length, const unsigned char* d) override
    {
        const protocol::Meta* kind = protocol::findmeta(type);
        if (type == protocol::metaendoftrack) {
            if (!ended_)
                out.done(put(begin(kind->csv), "\n"));
            ended_ = true;
            return;
        }
        if (ended_)
            return;
        if (protocol::textkind(type)) {
            char* p = put(begin(kind->csv), ", ");
            p = quoted<true>(p, d, length);
            *p++ = '\n';
            out.done(p);
            return;
        }
        // Events of the standard types with their standard length; any
        // other length is written with its bytes as an unknown event, so
        // that nothing is read from outside the event.
        if (protocol::decodedmeta(type, length)) {
            char* p = put(begin(kind->csv), ", ");
            switch (type) {
            case protocol::metaseqnumber: ended(p, d[0] << 8 | d[1]); return;
            case protocol::metachannelprefix: ended(p, d[0]); return;
            case protocol::metaport: ended(p, d[0]); return;
            case protocol::metatempo: ended(p, protocol::tempo24(d)); return;
            case protocol::metasmpte:
            case protocol::metatimesig:
                for (int i = 0; i < length - 1; i++)
                    p = put(putsmall(p, d[i]), ", ");
                ended(p, d[length - 1]);
                return;
            case protocol::metakeysig:
                p = puti(p, static_cast<signed char>(d[0]));
                out.done(put(p, d[1] ? ", \"minor\"\n" : ", \"major\"\n"));
                return;
            default: break;
            }
        }
        char* p;
        if (type == protocol::metasequencer)
            p = begin(kind->csv);
        else
            p = puti(put(begin("Unknown_meta_event"), ", "), type);
        p = puti(put(p, ", "), length);
        p = csvbytes(p, d, length);
        *p++ = '\n';
        out.done(p);
    }

    void program(int channel, int program) override { record("Program_c", channel, program); }
    void control(int channel, int controller, int value) override
    {
        record("Control_c", channel, controller, value);
    }
    void pitchbend(int channel, int value) override { record("Pitch_bend_c", channel, value); }
    void polyaftertouch(int channel, int note, int pressure) override
    {
        record("Poly_aftertouch_c", channel, note, pressure);
    }
    void aftertouch(int channel, int pressure) override { record("Channel_aftertouch_c", channel, pressure); }

    // System common and real-time messages have no record of their own in
    // the CSV layout; they are written as Unknown_event with their bytes.
    void songposition(int position) override
    {
        record("Unknown_event", 0xF2, protocol::low7(position), protocol::high7(position));
    }
    void songselect(int song) override { record("Unknown_event", 0xF3, song); }
    void tunerequest() override { system(0xF6); }
    void clock() override { system(0xF8); }
    void start() override { system(0xFA); }
    void cont() override { system(0xFB); }
    void stop() override { system(0xFC); }
    void activesense() override { system(0xFE); }

    // data: the count field, the message and its closing F7.
    void sysex(int32_t length, const unsigned char* data) override
    {
        if (ended_)
            return;
        int field = sysexfield(data, length);
        char* p = puti(put(begin("System_exclusive"), ", "), length - field);
        p = csvbytes(p, data + field, length - field);
        *p++ = '\n';
        out.done(p);
    }

private:
    // The track's end-of-track event was written; the records of a track
    // end there, so anything after it in the chunk is left out.
    bool ended_ = false;

    void setup()
    {
        flags = MidiRead::rawnote | MidiRead::onlycontrol | MidiRead::onlysysex | MidiRead::onlymeta;
        bind(this);
    }

    // Starts a record: track, tick, record type; a line's room after it.
    [[gnu::always_inline]] char* begin(const char* type)
    {
        char* p = putu(out.line(), static_cast<unsigned>(trackno()));
        p = putu(put(p, ", "), ticks_);
        return put(put(p, ", "), type);
    }
    void ended(char* p, long long value)
    {
        p = puti(p, value);
        *p++ = '\n';
        out.done(p);
    }
    // A data byte's value (0 to 255), or a channel (0 to 15).
    static char* putsmall(char* p, unsigned v) { return putu(p, v); }
    // A record of a channel message (or a status byte) and its values.
    void record(const char* type, int channel, int value)
    {
        if (!ended_)
            ended(put(putsmall(put(begin(type), ", "), channel), ", "), value);
    }
    void record(const char* type, int channel, int first, int second)
    {
        if (!ended_)
            ended(put(puti(put(putsmall(put(begin(type), ", "), channel), ", "), first), ", "), second);
    }
    void system(int status)
    {
        if (!ended_)
            ended(put(begin("Unknown_event"), ", "), status);
    }
};

// ---------------------------------------------------------------------------
// JSON Lines: one object per line, the header first, then every event with
// its track, tick, time and fields.

// True when p[0..n) is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool validutf8(const unsigned char* p, int32_t n)
{
    int32_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        int more;
        unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (n - i <= more || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k <= more; k++)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// A line of JSON in the output buffer: start, the fields in order, end.
// The fixed part of a line fits the room start makes; a text or byte
// string makes room for itself.
class JsonLine {
public:
    void start()
    {
        p_ = out.line();
        *p_++ = '{';
        first_ = true;
    }
    [[gnu::always_inline]] void key(const char* name)
    {
        if (!first_)
            *p_++ = ',';
        first_ = false;
        *p_++ = '"';
        p_ = put(p_, name);
        *p_++ = '"';
        *p_++ = ':';
    }
    [[gnu::always_inline]] void field(const char* name, long long value)
    {
        key(name);
        p_ = puti(p_, value);
    }
    [[gnu::always_inline]] void fieldu(const char* name, unsigned long long value)
    {
        key(name);
        p_ = putu(p_, value);
    }
    [[gnu::always_inline]] void field(const char* name, const char* text)
    {
        key(name);
        *p_++ = '"';
        p_ = put(p_, text);  // names of this program: nothing to escape
        *p_++ = '"';
    }
    void null(const char* name)
    {
        key(name);
        p_ = put(p_, "null");
    }
    // Milliseconds rounded down to three decimals.
    void millis(const char* name, uint32_t whole, unsigned thousandths)
    {
        key(name);
        p_ = putu(p_, whole);
        *p_++ = '.';
        p_ = put03(p_, thousandths);
    }
    // A text as a JSON string: kept as it is when it is UTF-8, else each
    // byte taken as the Latin-1 character of that code. The quote, the
    // backslash and the control characters are escaped.
    void text(const char* name, const unsigned char* p, int32_t n)
    {
        key(name);
        *p_++ = '"';
        if (validutf8(p, n))
            p_ = putbytes<6>(p_, p, n, [](char* q, unsigned c) { return jsonchar(q, c); });
        else
            p_ = putbytes<6>(p_, p, n, [](char* q, unsigned c) {
                if (c >= 0x80) {
                    q[0] = static_cast<char>(0xC0 | c >> 6);
                    q[1] = static_cast<char>(0x80 | (c & 0x3F));
                    return q + 2;
                }
                return jsonchar(q, c);
            });
        *p_++ = '"';
    }
    void hex(const char* name, const unsigned char* p, int32_t n)
    {
        key(name);
        *p_++ = '"';
        p_ = putbytes<2>(p_, p, n, [](char* q, unsigned c) { return puthex(q, c, lowerhex); });
        *p_++ = '"';
    }
    void end()
    {
        *p_++ = '}';
        *p_++ = '\n';
        out.done(p_);
    }

private:
    char* p_ = nullptr;
    bool first_ = true;

    // A byte of a string that needs no conversion, escaped where JSON
    // asks for it.
    static char* jsonchar(char* q, unsigned c)
    {
        if (c == '"' || c == '\\') {
            q[0] = '\\';
            q[1] = static_cast<char>(c);
            return q + 2;
        }
        if (c < 0x20) {
            static const char named[] = "btn\0fr";  // 8 to 13; \0: no short form (11)
            if (c >= 8 && c <= 13 && named[c - 8]) {
                q[0] = '\\';
                q[1] = named[c - 8];
                return q + 2;
            }
            std::memcpy(q, "\\u00", 4);
            return puthex(q + 4, c, lowerhex);
        }
        *q = static_cast<char>(c);
        return q + 1;
    }
};

// Euclid's algorithm.
uint32_t gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Greatest common divisors with one number d, the clock's divisor (1000
// times the ticks per beat: a product of few small primes). d is factored
// once; gcd(d, x) is then the product of d's prime powers as far as each
// divides x, tested by a multiplication with the prime's inverse modulo
// 2^32 rather than by a division: an odd p divides x exactly when
// x * inverse(p) (mod 2^32), which is then x / p, is at most (2^32 - 1) / p.
class CommonDivisor {
public:
    uint32_t divisor() const { return d_; }

    void set(uint32_t d)
    {
        d_ = d;
        n_ = 0;
        twos_ = d ? __builtin_ctz(d) : 0;
        uint32_t r = d ? d >> twos_ : 0;
        for (uint32_t p = 3; r > 1 && p <= r / p; p += 2) {
            if (r % p == 0) {
                int k = 0;
                while (r % p == 0) {
                    r /= p;
                    k++;
                }
                add(p, k);
            }
        }
        if (r > 1)
            add(r, 1);
    }

    // gcd(d, x), for d set and not 0.
    uint32_t of(uint32_t x) const
    {
        if (x == 0)
            return d_;
        int t = __builtin_ctz(x);
        uint32_t g = 1u << (t < twos_ ? t : twos_);
        for (int i = 0; i < n_; i++) {
            const Prime& f = primes_[i];
            for (int k = 0; k < f.power; k++) {
                uint32_t q = x * f.inverse;
                if (q > f.limit)
                    break;
                x = q;
                g *= f.p;
            }
        }
        return g;
    }

private:
    struct Prime {
        uint32_t p, inverse, limit;
        int power;
    };
    uint32_t d_ = 0;
    int twos_ = 0;
    int n_ = 0;
    // An odd number below 2^32 has at most nine distinct prime factors
    // (3 * 5 * ... * 29 < 2^32 < 3 * 5 * ... * 31).
    Prime primes_[9];

    void add(uint32_t p, int power)
    {
        // Newton's step v * (2 - p * v) doubles the bits of p * v = 1 that
        // hold; p itself is right in three.
        uint32_t v = p;
        for (int i = 0; i < 4; i++)
            v *= 2 - p * v;
        primes_[n_++] = {p, v, 0xFFFFFFFFu / p, power};
    }
};

// The reader with every class of event undecoded where the bytes say more
// than a callback: notes as stored (a note-on of velocity 0 stays one),
// every controller, every system exclusive message (the resets too) and
// every meta event with its bytes.
template <class Base>
class Json final : public Dumper<Base> {
public:
    Json(const char* name) : Dumper<Base>(name) { setup(); }
    Json(const unsigned char* mem, int32_t size) : Dumper<Base>(mem, size) { setup(); }

    void header(int format, int ntracks, int division) override
    {
        j_.start();
        j_.field("type", "header");
        j_.field("format", format);
        j_.field("tracks", ntracks);
        j_.field("division", division);
        j_.end();
    }
    void track(int, uint32_t, int) override { this->ticks_ = 0; }
    void endtrack(int) override {}
    void endfile() override {}

    void event(int status, int32_t length, const unsigned char* data) override
    {
        int nibble = status >> 4;
        if ((nibble == 8 || nibble == 9) && length == 2) {
            channel(nibble == 9 ? "note_on" : "note_off", status & 15);
            j_.field("note", data[0]);
            j_.field("velocity", data[1]);
        } else if (status == 0xF7) {
            packet("escape", length, data);
            return;
        } else {
            begin("event");
            j_.field("status", status);
            j_.hex("hex", data, length);
        }
        j_.end();
    }

    void meta(int type, int32_t length, const unsigned char* d) override
    {
        // The reader sets the tempo of its clock on the way to the tempo
        // callback, which every meta event bypasses here; it is set as the
        // reader sets it, from a tempo event of length 3.
        bool fixed = protocol::decodedmeta(type, length);
        if (type == protocol::metatempo && fixed)
            this->tempo_ = protocol::tempo24(d);
        // Texts 8 to 15 have no name of their own: "text" too. A type of
        // fixed length with another length is "meta".
        const char* kind = "meta";
        int named = protocol::istext(type) && !protocol::textkind(type) ? protocol::metatext : type;
        const protocol::Meta* m = protocol::findmeta(named);
        if (m && (fixed || m->length < 0))
            kind = m->json;
        begin(kind);
        j_.field("meta_type", type);
        j_.field("length", length);
        switch (type) {
        case protocol::metaseqnumber:
            if (fixed)
                j_.field("number", d[0] << 8 | d[1]);
            break;
        case protocol::metachannelprefix:
            if (fixed)
                j_.field("channel", d[0] + 1);
            break;
        case protocol::metaport:
            if (fixed)
                j_.field("port", d[0]);
            break;
        case protocol::metatempo:
            if (fixed)
                j_.field("tempo", protocol::tempo24(d));
            break;
        case protocol::metasmpte:
            if (fixed) {
                j_.field("hours", d[0]);
                j_.field("minutes", d[1]);
                j_.field("seconds", d[2]);
                j_.field("frames", d[3]);
                j_.field("subframes", d[4]);
            }
            break;
        case protocol::metatimesig:
            if (fixed) {
                j_.field("numerator", d[0]);
                j_.field("denominator", d[1] <= protocol::maxdenominatorexponent ? 1 << d[1] : 0);
                j_.field("clocks", d[2]);
                j_.field("thirtyseconds", d[3]);
            }
            break;
        case protocol::metakeysig:
            if (fixed) {
                j_.field("sharps", static_cast<signed char>(d[0]));
                j_.field("mode", d[1]);
            }
            break;
        default:
            if (protocol::istext(type))
                j_.text("text", d, length);
            break;
        }
        j_.hex("hex", d, length);
        j_.end();
    }

    void program(int channel, int program) override
    {
        this->channel("program_change", channel);
        j_.field("program", program);
        j_.end();
    }
    void control(int channel, int controller, int value) override
    {
        this->channel("control_change", channel);
        j_.field("controller", controller);
        j_.field("value", value);
        j_.end();
    }
    void pitchbend(int channel, int value) override
    {
        this->channel("pitch_bend", channel);
        j_.field("value", value);
        j_.end();
    }
    void polyaftertouch(int channel, int note, int pressure) override
    {
        this->channel("poly_aftertouch", channel);
        j_.field("note", note);
        j_.field("pressure", pressure);
        j_.end();
    }
    void aftertouch(int channel, int pressure) override
    {
        this->channel("channel_aftertouch", channel);
        j_.field("pressure", pressure);
        j_.end();
    }

    void songposition(int position) override
    {
        begin("song_position");
        j_.field("position", position);
        j_.end();
    }
    void songselect(int song) override
    {
        begin("song_select");
        j_.field("song", song);
        j_.end();
    }
    void tunerequest() override { system("tune_request"); }
    void clock() override { system("clock"); }
    void start() override { system("start"); }
    void cont() override { system("continue"); }
    void stop() override { system("stop"); }
    void activesense() override { system("active_sensing"); }

    void sysex(int32_t length, const unsigned char* data) override { packet("sysex", length, data); }

private:
    JsonLine j_;
    // For the fraction frac_ / den_ of a millisecond last seen (events at
    // one time share it; frac_ < den_): the thousandths, and den_ and frac_
    // divided by g = gcd(den_, frac_). The time is (ms * den_ + frac_) /
    // den_, and gcd(ms * den_ + frac_, den_) is g too, so in lowest terms
    // it is (ms * dg_ + fg_) / dg_: no 64-bit division per event.
    uint32_t frac_ = 0;
    uint32_t den_ = 1;
    unsigned thousandths_ = 0;
    uint32_t dg_ = 1;
    uint32_t fg_ = 0;

    CommonDivisor common_;

    void reduce(uint32_t frac, uint32_t den)
    {
        if (den != common_.divisor())
            common_.set(den);
        uint32_t g = common_.of(frac);
        frac_ = frac;
        den_ = den;
        thousandths_ = static_cast<unsigned>(static_cast<uint64_t>(frac) * 1000 / den);
        dg_ = den / g;
        fg_ = frac / g;
    }

    void setup()
    {
        this->flags = MidiRead::rawnote | MidiRead::onlycontrol | MidiRead::onlysysex | MidiRead::onlymeta;
        this->bind(this);
    }

    // Starts an event's line: track, tick, the time in milliseconds rounded
    // down to three decimals and as an exact fraction in lowest terms (null
    // without a clock: SMPTE time), then the type.
    void begin(const char* type)
    {
        j_.start();
        j_.field("track", this->trackno());
        j_.fieldu("tick", this->ticks_);
        if (this->unitsperbeat() > 0 && this->millidiv() > 0) {
            uint32_t den = static_cast<uint32_t>(this->millidiv());
            uint32_t frac = this->millifrac();
            uint32_t ms = this->millis();
            if (frac < den) {
                if (frac != frac_ || den != den_)
                    reduce(frac, den);
                j_.millis("ms", ms, thousandths_);
                j_.fieldu("ms_num", static_cast<uint64_t>(ms) * dg_ + fg_);
                j_.fieldu("ms_den", dg_);
            } else {
                // Not a fraction the reader leaves; worked out in full.
                uint64_t num = static_cast<uint64_t>(ms) * den + frac;
                uint32_t g = gcd(den, static_cast<uint32_t>(num % den));
                j_.millis("ms", ms, static_cast<unsigned>(static_cast<uint64_t>(frac) * 1000 / den));
                j_.fieldu("ms_num", num / g);
                j_.fieldu("ms_den", den / g);
            }
        } else {
            j_.null("ms");
            j_.null("ms_num");
            j_.null("ms_den");
        }
        j_.field("type", type);
    }
    void channel(const char* type, int channel)
    {
        begin(type);
        j_.field("channel", channel + 1);
    }
    void system(const char* type)
    {
        begin(type);
        j_.end();
    }
    // A system exclusive message or an escape packet: the bytes after the
    // length field (all of them when the field is incomplete).
    void packet(const char* type, int32_t length, const unsigned char* data)
    {
        uint32_t count;
        int field = decodevarlen(data, length, count);
        begin(type);
        j_.field("length", length - field);
        j_.hex("hex", data + field, length - field);
        j_.end();
    }
};

struct Input {
    const char* name;
    unsigned char* mem = nullptr;  // a non-regular input read whole, or null
    int32_t size = 0;
};

// Reads a stream whole into memory (standard input, a pipe, a device).
bool slurp(FILE* f, Input& in)
{
    size_t cap = 0, n = 0;
    unsigned char* p = nullptr;
    for (;;) {
        if (n == cap) {
            cap = cap ? cap * 2 : 65536;
            auto* q = static_cast<unsigned char*>(std::realloc(p, cap));
            if (!q) {
                std::free(p);
                std::fprintf(stderr, "smfdump: %s: out of memory\n", in.name);
                return false;
            }
            p = q;
        }
        size_t r = std::fread(p + n, 1, cap - n, f);
        n += r;
        if (n > static_cast<size_t>(InFile::maxsize)) {
            std::free(p);
            std::fprintf(stderr, "smfdump: %s: file too large (more than 2 GiB)\n", in.name);
            return false;
        }
        if (r == 0)
            break;
    }
    if (std::ferror(f)) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
        std::free(p);
        return false;
    }
    in.mem = p;
    in.size = static_cast<int32_t>(n);
    return true;
}

// Opens the input: a regular file is read by the library itself, anything
// else is read into memory first. Prints the reason when it fails.
bool openinput(Input& in)
{
    if (std::strcmp(in.name, "-") == 0)
        return slurp(stdin, in);
    struct stat st;
    if (stat(in.name, &st) != 0) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(EISDIR));
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > InFile::maxsize) {
            std::fprintf(stderr, "smfdump: %s: file too large (more than 2 GiB)\n", in.name);
            return false;
        }
        // Tried here, so that an unreadable file gets the system's reason
        // rather than the reader's complaints about an empty input.
        FILE* f = std::fopen(in.name, "rb");
        if (!f) {
            std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
            return false;
        }
        std::fclose(f);
        return true;
    }
    FILE* f = std::fopen(in.name, "rb");
    if (!f) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
        return false;
    }
    bool ok = slurp(f, in);
    std::fclose(f);
    return ok;
}

// D is one of the final readers above.
template <class D>
int dump(Input& in)
{
    std::unique_ptr<D> d;
    if (in.mem) {
        d.reset(new D(in.mem, in.size));  // takes the image over
        in.mem = nullptr;
    } else {
        d.reset(new D(in.name));
        if (!d->getf()) {
            std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
            return 2;
        }
    }
    int ok = d->go();
    out.flush();
    if (!ok || d->errors) {
        std::fprintf(stderr, "%s: midi read error at %04lX\n", in.name,
                     static_cast<unsigned long>(d->geteventpos()));
        return 2;
    }
    return 0;
}

[[noreturn]] void usage(FILE* to, int status)
{
    std::fputs(usagetext, to);
    std::exit(status);
}

}  // namespace

// The program as a function, for the fuzz harness that lists inputs in
// each mode; main only calls it.
int smfdumpmain(int argc, char** argv)
{
    bool merge = false, csv = false, json = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--merge") == 0) {
            merge = true;
        } else if (std::strcmp(arg, "--csv") == 0) {
            csv = true;
        } else if (std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(stdout, 0);
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("smfdump (%s)\n", version());
            return 0;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "smfdump: unknown option %s\n", arg);
            usage(stderr, 1);
        } else if (name) {
            std::fputs("smfdump: one file at a time\n", stderr);
            usage(stderr, 1);
        } else {
            name = arg;
        }
    }
    if (!name)
        usage(stderr, 1);
    if (merge && csv) {
        // CSV records are grouped by track; a merged stream has no tracks.
        std::fputs("smfdump: --merge and --csv cannot be combined\n", stderr);
        usage(stderr, 1);
    }
    if (csv && json) {
        std::fputs("smfdump: --csv and --json cannot be combined\n", stderr);
        usage(stderr, 1);
    }

    Input in;
    in.name = name;
    if (!openinput(in))
        return 2;
    int status;
    if (json)
        status = merge ? dump<Json<MidiMergeRead>>(in) : dump<Json<MidiRead>>(in);
    else if (csv)
        status = dump<Csv>(in);
    else
        status = merge ? dump<Listing<MidiMergeRead>>(in) : dump<Listing<MidiRead>>(in);
    std::free(in.mem);
    out.flush();
    if (out.takefailure() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("smfdump: write error on standard output\n", stderr);
        if (status == 0)
            status = 3;
    }
    return status;
}

#ifndef SMFDUMP_NO_MAIN
int main(int argc, char** argv)
{
    return smfdumpmain(argc, argv);
}
#endif
