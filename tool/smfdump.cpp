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
#include <string>
#include <sys/stat.h>
#include <type_traits>

namespace {

const char* const usagetext =
    "usage: smfdump [--merge] [--csv | --json] file.mid\n"
    "  (no option)  the header, then each track's events: track, tick, milliseconds, event\n"
    "  --merge      all tracks as one stream in time order\n"
    "  --csv        CSV records: track, tick, record type, values\n"
    "  --json       JSON Lines: the header, then one object per event (with --merge, in time order)\n"
    "A file name of - reads standard input.\n";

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

const char* controllername(int controller)
{
    for (const Named& c : controllernames)
        if (c.number == controller)
            return c.name;
    return nullptr;
}

// Key names by sharps (positive) or flats (negative), -7..7 at index sf+7.
const char* const majorkeys[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                   "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
const char* const minorkeys[15] = {"ab", "eb", "bb", "f", "c",  "g",  "d", "a",
                                   "e",  "b",  "f#", "c#", "g#", "d#", "a#"};

namespace protocol = smfkit_protocol;
using protocol::decodevarlen;

void bytelist(const unsigned char* p, int32_t n, const char* separator, const char* fmt)
{
    for (int32_t i = 0; i < n; i++) {
        std::fputs(separator, stdout);
        std::printf(fmt, p[i]);
    }
}

// A text in double quotes. Control characters and the bytes 127..160 are
// written as a backslash and three octal digits, a backslash as two; a
// quote as two quotes in CSV (the CSV convention), as \" otherwise. Other
// bytes, also those above 160 (printable in ISO 8859-1), stay as they are.
void quoted(const unsigned char* p, int32_t n, bool csv)
{
    std::putchar('"');
    for (int32_t i = 0; i < n; i++) {
        unsigned c = p[i];
        if (c < 0x20 || (c >= 0x7F && c <= 0xA0))
            std::printf("\\%03o", c);
        else if (c == '\\')
            std::fputs("\\\\", stdout);
        else if (c == '"')
            std::fputs(csv ? "\"\"" : "\\\"", stdout);
        else
            std::putchar(static_cast<int>(c));
    }
    std::putchar('"');
}

template <class Base>
class Dumper : public Base {
public:
    Dumper(const char* name, bool csv) : Base(name, nullptr, 1) { setup(csv); }
    Dumper(const unsigned char* mem, int32_t size, bool csv) : Base(mem, size, 1) { setup(csv); }

    int errors = 0;

    // MidiMergeRead reads the header in its constructor, before this
    // object's callbacks exist, and keeps no tables for a file of no
    // tracks, when memory is short, or for a damaged header (reported
    // by then). Reading the header again tells these apart.
    int go()
    {
        if constexpr (std::is_base_of<MidiMergeRead, Base>::value) {
            if (!this->nextpos_) {
                this->seek(0);
                probe_ = true;
                int ok = this->readheader();
                probe_ = false;
                if (!ok) {
                    errors++;
                    return 0;
                }
                if (this->ntracks_ == 0) {
                    endfile();
                    return 1;
                }
                error("out of memory");
                return 0;
            }
        }
        return this->run();
    }

    void header(int format, int ntracks, int division) override
    {
        if (csv_) {
            std::printf("0, 0, Header, %d, %d, %d\n", format, ntracks, division);
            return;
        }
        std::printf("format %d, %d track%s, ", format, ntracks, ntracks == 1 ? "" : "s");
        if (division < 0)
            // SMPTE time: the high byte is the negative frame rate.
            std::printf("%d frames per second, %d ticks per frame\n", -(division >> 8), division & 0xFF);
        else
            std::printf("%d ticks per beat\n", division);
    }

    // A merged stream has no track framing: MidiMergeRead calls track and
    // endtrack while it scans the tracks, before the stream starts.
    void track(int trackno, uint32_t length, int channel) override
    {
        ended_ = false;
        ticks_ = 0;
        if (merged_)
            return;
        if (csv_) {
            std::printf("%d, 0, Start_track\n", trackno);
            return;
        }
        std::printf("track %d: %lu bytes, ", trackno, static_cast<unsigned long>(length));
        if (channel == -1)
            std::puts("no channel messages");
        else if (channel == -2)
            std::puts("several channels");
        else
            std::printf("channel %d\n", channel + 1);
    }

    void endtrack(int trackno) override
    {
        // A track chunk that ends without an end-of-track event.
        if (csv_ && !ended_)
            std::printf("%d, %llu, End_track\n", trackno, ticks_);
    }

    // The reader's tick count is 32 bits; a track may hold more ticks.
    void time(int32_t delta) override { ticks_ += static_cast<uint32_t>(delta); }

    void endfile() override
    {
        if (csv_)
            std::puts("0, 0, End_of_file");
    }

    // rawnote in CSV mode: a note-on of velocity 0 stays a note-on there.
    // Escape packets (F7) arrive here in both modes.
    void event(int status, int32_t length, const unsigned char* data) override
    {
        if (status == 0xF7) {
            uint32_t count;
            int field = decodevarlen(data, length, count);
            if (!begin(csv_ ? "System_exclusive_packet" : "escape"))
                return;
            data += field;
            length -= field;
            std::printf(csv_ ? ", %ld" : " length=%ld", static_cast<long>(length));
            bytelist(data, length, csv_ ? ", " : " ", csv_ ? "%u" : "%02X");
            std::putchar('\n');
            return;
        }
        if (!begin(status >> 4 == 9 ? "Note_on_c" : "Note_off_c"))
            return;
        std::printf(", %d, %d, %d\n", status & 15, data[0], data[1]);
    }

    // onlymeta in CSV mode: every meta event, decoded here from its bytes.
    void meta(int type, int32_t length, const unsigned char* data) override
    {
        if (!csv_) {
            if (type == protocol::metakeysig && protocol::decodedmeta(type, length)) {
                // A key signature outside -7..7 or with a mode other than 0/1.
                keysig(static_cast<signed char>(data[0]), data[1]);
                return;
            }
            bool sequencer = type == protocol::metasequencer;
            if (!begin(sequencer ? protocol::findmeta(type)->name : "meta"))
                return;
            if (!sequencer)
                std::printf(" type=0x%02X", type);
            std::printf(" length=%ld", static_cast<long>(length));
            bytelist(data, length, " ", "%02X");
            std::putchar('\n');
            return;
        }
        csvmeta(type, length, data);
    }

    void text(int type, int32_t length, const char* kind, const unsigned char* data) override
    {
        if (!begin(kind ? kind : "text"))
            return;
        if (!kind)
            std::printf(" type=%d", type);
        std::putchar(' ');
        quoted(data, length, false);
        std::putchar('\n');
    }

    void endoftrack() override { plain("endoftrack", "\n"); }
    void channelprefix(int channel) override { plain("channelprefix", " ch=%d\n", channel + 1); }
    void port(int port) override { plain("port", " %d\n", port); }
    void seqnumber(int number) override { plain("seqnumber", " %d\n", number & 0xFFFF); }
    void smpte(int hours, int minutes, int seconds, int frames, int subframes) override
    {
        plain("smpte", " %02d:%02d:%02d frame=%d subframe=%d\n", hours, minutes, seconds, frames, subframes);
    }
    void timesig(int numerator, int denominator, int clocks, int thirtyseconds) override
    {
        plain("timesig", " %d/%d clocks=%d 32nds=%d\n", numerator, denominator, clocks, thirtyseconds);
    }
    void tempo(int32_t msperbeat) override
    {
        if (!begin("tempo"))
            return;
        std::printf(" %ld", static_cast<long>(msperbeat));
        if (msperbeat > 0)
            std::printf(" (%.2f bpm)", 60000000.0 / msperbeat);
        std::putchar('\n');
    }
    void keysig(int sharpsflats, int minor) override
    {
        if (!begin("keysig"))
            return;
        std::printf(" %d %s", sharpsflats, minor ? "minor" : "major");
        if (sharpsflats >= -7 && sharpsflats <= 7 && (minor == 0 || minor == 1))
            std::printf(" (%s)", (minor ? minorkeys : majorkeys)[sharpsflats + 7]);
        std::putchar('\n');
    }

    void program(int channel, int program) override
    {
        if (csv_)
            channelevent("Program_c", "%d, %d\n", channel, program);
        else
            channelevent("program", " ch=%d program=%d (%s)\n", channel + 1, program,
                         instrumentname(program, channel));
    }
    void control(int channel, int controller, int value) override
    {
        if (csv_) {
            channelevent("Control_c", "%d, %d, %d\n", channel, controller, value);
            return;
        }
        if (!begin("control"))
            return;
        std::printf(" ch=%d controller=%d", channel + 1, controller);
        if (const char* name = controllername(controller))
            std::printf(" (%s)", name);
        std::printf(" value=%d\n", value);
    }
    void noteon(int channel, int note, int velocity) override { note_("noteon", channel, note, velocity); }
    void noteoff(int channel, int note, int velocity) override { note_("noteoff", channel, note, velocity); }
    void pitchbend(int channel, int value) override
    {
        if (csv_)
            channelevent("Pitch_bend_c", "%d, %d\n", channel, value);
        else
            channelevent("pitchbend", " ch=%d value=%d\n", channel + 1, value);
    }
    void polyaftertouch(int channel, int note, int pressure) override
    {
        if (csv_)
            channelevent("Poly_aftertouch_c", "%d, %d, %d\n", channel, note, pressure);
        else
            channelevent("polyaftertouch", " ch=%d note=%d (%s) pressure=%d\n", channel + 1, note,
                         notename(note), pressure);
    }
    void aftertouch(int channel, int pressure) override
    {
        if (csv_)
            channelevent("Channel_aftertouch_c", "%d, %d\n", channel, pressure);
        else
            channelevent("aftertouch", " ch=%d pressure=%d\n", channel + 1, pressure);
    }

    // System common and real-time messages have no record of their own in
    // the CSV layout; they are written as Unknown_event with their bytes.
    void songposition(int position) override
    {
        if (csv_)
            channelevent("Unknown_event", "242, %d, %d\n", position & 0x7F, position >> 7);
        else
            channelevent("songposition", " %d\n", position);
    }
    void songselect(int song) override
    {
        if (csv_)
            channelevent("Unknown_event", "243, %d\n", song);
        else
            channelevent("songselect", " %d\n", song);
    }
    void tunerequest() override { system("tunerequest", 0xF6); }
    void clock() override { system("clock", 0xF8); }
    void start() override { system("start", 0xFA); }
    void cont() override { system("cont", 0xFB); }
    void stop() override { system("stop", 0xFC); }
    void activesense() override { system("activesense", 0xFE); }

    // data: the count field, the message and its closing F7.
    void sysex(int32_t length, const unsigned char* data) override
    {
        uint32_t count;
        int field = decodevarlen(data, length, count);
        // A message stored without a count field shows all its bytes.
        if (field == 0 || static_cast<long long>(field) + count != length)
            field = 0;
        if (!begin(csv_ ? "System_exclusive" : "sysex"))
            return;
        std::printf(csv_ ? ", %ld" : " length=%ld", static_cast<long>(length - field));
        bytelist(data + field, length - field, csv_ ? ", " : " ", csv_ ? "%u" : "%02X");
        std::putchar('\n');
    }
    void xgreset() override { plain("xgreset", "\n"); }
    void gmreset() override { plain("gmreset", "\n"); }
    void gsreset() override { plain("gsreset", "\n"); }
    void gsexit() override { plain("gsexit", "\n"); }

    void error(const char* message) override
    {
        errors++;
        if (probe_)
            return;
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", message);
    }
    void warning(const char* message) override
    {
        std::fflush(stdout);
        std::fprintf(stderr, "warning: %s\n", message);
    }

private:
    bool csv_ = false;
    bool merged_ = false;
    // CSV mode: the track's end-of-track event was written; the records of
    // a track end there, so anything after it in the chunk is left out.
    bool ended_ = false;
    bool probe_ = false;  // reading the header a second time: errors are known
    unsigned long long ticks_ = 0;  // the sum of the delta times of the track (of the stream, merged)

    void setup(bool csv)
    {
        csv_ = csv;
        merged_ = std::is_base_of<MidiMergeRead, Base>::value;
        if (csv)
            this->flags = MidiRead::rawnote | MidiRead::onlycontrol | MidiRead::onlysysex | MidiRead::onlymeta;
        else
            this->flags = MidiRead::onlycontrol;
    }

    // Starts an event's line: track, tick and (in the listing) the time in
    // milliseconds, then the kind. False when the line is left out.
    bool begin(const char* kind)
    {
        if (csv_) {
            if (ended_)
                return false;
            std::printf("%d, %llu, %s", this->curtrack_, ticks_, kind);
            return true;
        }
        std::printf("%5d %10llu ", this->curtrack_, ticks_);
        if (this->unitsperbeat_ > 0 && this->millidiv_ > 0) {
            // The reader's exact clock: millis_ + millifrac_ / millidiv_.
            unsigned thousandths = static_cast<unsigned>(static_cast<uint64_t>(this->millifrac_) * 1000 /
                                                         static_cast<uint32_t>(this->millidiv_));
            std::printf("%10u.%03u", this->millis_, thousandths);
        } else {
            std::printf("%14s", "-");
        }
        std::printf("  %s", kind);
        return true;
    }

    // A listing-only line; in CSV mode these events come through meta().
    template <class... Args>
    void plain(const char* kind, const char* fmt, Args... args)
    {
        if (csv_ || !begin(kind))
            return;
        if constexpr (sizeof...(Args) == 0)
            std::fputs(fmt, stdout);
        else
            std::printf(fmt, args...);
    }

    template <class... Args>
    void channelevent(const char* kind, const char* fmt, Args... args)
    {
        if (begin(kind)) {
            if (csv_)
                std::fputs(", ", stdout);
            std::printf(fmt, args...);
        }
    }

    void note_(const char* kind, int channel, int note, int velocity)
    {
        channelevent(kind, " ch=%d note=%d (%s) velocity=%d\n", channel + 1, note, notename(note), velocity);
    }

    void system(const char* kind, int status)
    {
        if (csv_)
            channelevent("Unknown_event", "%d\n", status);
        else
            plain(kind, "\n");
    }

    void csvmeta(int type, int32_t length, const unsigned char* d)
    {
        const protocol::Meta* kind = protocol::findmeta(type);
        if (type == protocol::metaendoftrack) {
            if (begin(kind->csv))
                std::putchar('\n');
            ended_ = true;
            return;
        }
        if (protocol::textkind(type)) {
            if (begin(kind->csv)) {
                std::fputs(", ", stdout);
                quoted(d, length, true);
                std::putchar('\n');
            }
            return;
        }
        // Events of the standard types with their standard length; any
        // other length is written with its bytes as an unknown event, so
        // that nothing is read from outside the event.
        if (protocol::decodedmeta(type, length)) {
            const char* csv = kind->csv;
            switch (type) {
            case protocol::metaseqnumber: channelevent(csv, "%d\n", d[0] << 8 | d[1]); return;
            case protocol::metachannelprefix: channelevent(csv, "%d\n", d[0]); return;
            case protocol::metaport: channelevent(csv, "%d\n", d[0]); return;
            case protocol::metatempo: channelevent(csv, "%d\n", d[0] << 16 | d[1] << 8 | d[2]); return;
            case protocol::metasmpte:
                channelevent(csv, "%d, %d, %d, %d, %d\n", d[0], d[1], d[2], d[3], d[4]);
                return;
            case protocol::metatimesig: channelevent(csv, "%d, %d, %d, %d\n", d[0], d[1], d[2], d[3]); return;
            case protocol::metakeysig:
                channelevent(csv, "%d, \"%s\"\n", static_cast<signed char>(d[0]), d[1] ? "minor" : "major");
                return;
            default: break;
            }
        }
        if (type == protocol::metasequencer) {
            if (!begin(kind->csv))
                return;
        } else {
            if (!begin("Unknown_meta_event"))
                return;
            std::printf(", %d", type);
        }
        std::printf(", %ld", static_cast<long>(length));
        bytelist(d, length, ", ", "%u");
        std::putchar('\n');
    }
};

// ---------------------------------------------------------------------------
// JSON Lines: one object per line, the header first, then every event with
// its track, tick, time and fields. Each line is assembled in a string and
// written whole.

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

class JsonLine {
public:
    void start() { s_.assign(1, '{'); }
    void key(const char* name)
    {
        if (s_.size() > 1)
            s_ += ',';
        s_ += '"';
        s_ += name;
        s_ += "\":";
    }
    void field(const char* name, long long value)
    {
        key(name);
        s_ += std::to_string(value);
    }
    void fieldu(const char* name, unsigned long long value)
    {
        key(name);
        s_ += std::to_string(value);
    }
    void field(const char* name, const char* text)
    {
        key(name);
        s_ += '"';
        s_ += text;  // names of this program: nothing to escape
        s_ += '"';
    }
    void null(const char* name)
    {
        key(name);
        s_ += "null";
    }
    void raw(const char* name, const char* text)
    {
        key(name);
        s_ += text;
    }
    // A text as a JSON string: kept as it is when it is UTF-8, else each
    // byte taken as the Latin-1 character of that code. The quote, the
    // backslash and the control characters are escaped.
    void text(const char* name, const unsigned char* p, int32_t n)
    {
        key(name);
        bool utf8 = validutf8(p, n);
        s_ += '"';
        for (int32_t i = 0; i < n; i++) {
            unsigned c = p[i];
            if (c >= 0x80 && !utf8) {
                s_ += static_cast<char>(0xC0 | c >> 6);
                s_ += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c == '"' || c == '\\') {
                s_ += '\\';
                s_ += static_cast<char>(c);
            } else if (c < 0x20) {
                static const char named[] = "btn\0fr";  // 8 to 13; \0: no short form (11)
                if (c >= 8 && c <= 13 && named[c - 8]) {
                    s_ += '\\';
                    s_ += named[c - 8];
                } else {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    s_ += esc;
                }
            } else {
                s_ += static_cast<char>(c);
            }
        }
        s_ += '"';
    }
    void hex(const char* name, const unsigned char* p, int32_t n)
    {
        static const char digits[] = "0123456789abcdef";
        key(name);
        s_ += '"';
        for (int32_t i = 0; i < n; i++) {
            s_ += digits[p[i] >> 4];
            s_ += digits[p[i] & 15];
        }
        s_ += '"';
    }
    void end()
    {
        s_ += "}\n";
        std::fwrite(s_.data(), 1, s_.size(), stdout);
    }

private:
    std::string s_;
};

// The reader with every class of event undecoded where the bytes say more
// than a callback: notes as stored (a note-on of velocity 0 stays one),
// every controller, every system exclusive message (the resets too) and
// every meta event with its bytes. What is not decoded here comes from the
// listing's Dumper: reading a merged file's header, the reports on
// standard error.
template <class Base>
class JsonDumper : public Dumper<Base> {
public:
    JsonDumper(const char* name) : Dumper<Base>(name, false) { setflags(); }
    JsonDumper(const unsigned char* mem, int32_t size) : Dumper<Base>(mem, size, false) { setflags(); }

    void header(int format, int ntracks, int division) override
    {
        j_.start();
        j_.field("type", "header");
        j_.field("format", format);
        j_.field("tracks", ntracks);
        j_.field("division", division);
        j_.end();
    }
    void track(int, uint32_t, int) override { ticks_ = 0; }
    void endtrack(int) override {}
    void endfile() override {}
    // Ticks are summed here in 64 bits, so that a track longer than 2^32
    // ticks keeps counting.
    void time(int32_t delta) override { ticks_ += static_cast<uint32_t>(delta); }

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
            this->tempo_ = d[0] << 16 | d[1] << 8 | d[2];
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
                j_.field("tempo", d[0] << 16 | d[1] << 8 | d[2]);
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
                j_.field("denominator", d[1] <= 15 ? 1 << d[1] : 0);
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
    uint64_t ticks_ = 0;

    void setflags()
    {
        this->flags = MidiRead::rawnote | MidiRead::onlycontrol | MidiRead::onlysysex | MidiRead::onlymeta;
    }

    // Starts an event's line: track, tick, the time in milliseconds rounded
    // down to three decimals and as an exact fraction in lowest terms (null
    // without a clock: SMPTE time), then the type.
    void begin(const char* type)
    {
        j_.start();
        j_.field("track", this->curtrack_);
        j_.fieldu("tick", ticks_);
        if (this->unitsperbeat_ > 0 && this->millidiv_ > 0) {
            uint64_t den = static_cast<uint32_t>(this->millidiv_);
            uint64_t frac = this->millifrac_;
            char ms[32];
            std::snprintf(ms, sizeof ms, "%u.%03u", this->millis_, static_cast<unsigned>(frac * 1000 / den));
            j_.raw("ms", ms);
            uint64_t num = static_cast<uint64_t>(this->millis_) * den + frac;
            uint64_t g = gcd(num, den);
            j_.fieldu("ms_num", num / g);
            j_.fieldu("ms_den", den / g);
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
    static uint64_t gcd(uint64_t a, uint64_t b)
    {
        while (b != 0) {
            uint64_t t = a % b;
            a = b;
            b = t;
        }
        return a;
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

// D is a Dumper or a JsonDumper; args follow the input in its constructor.
template <class D, class... Args>
int dump(Input& in, Args... args)
{
    std::unique_ptr<D> d;
    if (in.mem) {
        d.reset(new D(in.mem, in.size, args...));  // takes the image over
        in.mem = nullptr;
    } else {
        d.reset(new D(in.name, args...));
        if (!d->getf()) {
            std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
            return 2;
        }
    }
    int ok = d->go();
    std::fflush(stdout);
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
        status = merge ? dump<JsonDumper<MidiMergeRead>>(in) : dump<JsonDumper<MidiRead>>(in);
    else
        status = merge ? dump<Dumper<MidiMergeRead>>(in, csv) : dump<Dumper<MidiRead>>(in, csv);
    std::free(in.mem);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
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
