// The listing: the header, each track's length and channel, then a line per
// event with track, tick, time in milliseconds and the event in words.
#include "dumper.h"
#include "escaping.h"
#include "smfdump.h"
#include "writers.h"

namespace smfdump {
namespace {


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

template <class Base>
class Listing final : public Dumper<Base> {
public:
    Listing(const char* name) : Dumper<Base>(name) { setup(); }
    Listing(const unsigned char* mem, int32_t size) : Dumper<Base>(mem, size) { setup(); }

    void header(int format, int ntracks, int division) override
    {
        this->headerread = true;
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
        p = listquoted(p, data, length);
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
        p = put(put(p, " ("), smfkit::instrumentname(program, channel).c_str());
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
            std::snprintf(text, sizeof text, " note=%d (%s)", v, smfkit::notename(v));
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

}  // namespace

Outcome dumplisting(Input& in, const Options& options)
{
    return options.merge ? dump<Listing<MidiMergeRead>>(in, options) : dump<Listing<MidiRead>>(in, options);
}

}  // namespace smfdump
