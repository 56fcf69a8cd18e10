// CSV records in the layout the midicsv program writes: track by track, or
// all tracks merged into time order.
#include "dumper.h"
#include "escaping.h"
#include "smfdump.h"
#include "writers.h"

#include <vector>

namespace smfdump {
namespace {

// CSV records. Notes arrive as stored (a note-on of velocity 0 stays one),
// and every controller, system exclusive message and meta event undecoded.
// Merged, the records of all tracks come in time order, each with its own
// track number: every track's Start_track first (they all start at 0), its
// End_track at its end-of-track event.
template <class Base>
class Csv final : public Dumper<Base> {
public:
    // No callback here looks at the millisecond clock.
    static constexpr bool readsclock = false;

    Csv(const char* name) : Dumper<Base>(name) { setup(); }
    Csv(const unsigned char* mem, int32_t size) : Dumper<Base>(mem, size) { setup(); }

    void header(int format, int ntracks, int division) override
    {
        this->headerread = true;
        char* p = puti(put(out.line(), "0, 0, Header, "), format);
        p = puti(put(p, ", "), ntracks);
        ended(put(p, ", "), division);
    }
    // Merged, MidiMergeRead calls track and endtrack while it scans the
    // tracks, before the stream starts (a file of one track is read as
    // the plain reader reads it, with its events between the two).
    void track(int trackno, uint32_t, int) override
    {
        this->ticks_ = 0;
        if constexpr (merged) {
            if (static_cast<size_t>(trackno) >= tracks_.size())
                tracks_.resize(static_cast<size_t>(trackno) + 1);
            tracks_[static_cast<size_t>(trackno)] = {0, true, false};
        } else {
            ended_ = false;
        }
        char* p = puti(out.line(), trackno);
        p = put(p, ", 0, Start_track\n");
        out.done(p);
    }
    void endtrack(int trackno) override
    {
        // A track chunk that ends without an end-of-track event; merged,
        // such tracks get their End_track at the end of the stream.
        if constexpr (!merged) {
            if (!ended_)
                endrecord(trackno, this->ticks_);
        }
    }
    void endfile() override
    {
        if constexpr (merged) {
            for (size_t i = 0; i < tracks_.size(); i++)
                if (tracks_[i].started && !tracks_[i].ended)
                    endrecord(static_cast<int>(i), tracks_[i].last);
        }
        out.done(put(out.line(), "0, 0, End_of_file\n"));
    }

    // Notes, escape packets (F7), and the messages the reader passes as
    // their bytes because a value would not tell bytes of eight bits apart:
    // a pitch bend keeps the record midicsv writes for it (the value
    // d1 + 128 * d2, unmasked), a song position is written with its bytes.
    void event(int status, int32_t length, const unsigned char* data) override
    {
        if (over())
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
            if (!over()) {
                out.done(put(begin(kind->csv), "\n"));
                end();
            }
            return;
        }
        if (over())
            return;
        if (protocol::textkind(type)) {
            char* p = put(begin(kind->csv), ", ");
            p = csvquoted(p, d, length);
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
        if (over())
            return;
        int field = sysexfield(data, length);
        char* p = puti(put(begin("System_exclusive"), ", "), length - field);
        p = csvbytes(p, data + field, length - field);
        *p++ = '\n';
        out.done(p);
    }

private:
    using Dumper<Base>::merged;

    // The track's end-of-track event was written; the records of a track
    // end there, so anything after it in the chunk is left out.
    bool ended_ = false;
    // Merged, for each track number: the tick of its last record, whether
    // the track was started and whether its records ended.
    struct Track {
        unsigned long long last;
        bool started;
        bool ended;
    };
    std::vector<Track> tracks_;

    // Merged, the entry of the event's track: every track the stream
    // delivers was started before the stream.
    Track* entry()
    {
        size_t i = static_cast<size_t>(this->trackno());
        return i < tracks_.size() ? &tracks_[i] : nullptr;
    }
    // Whether the records of the event's track ended.
    bool over()
    {
        if constexpr (merged) {
            Track* t = entry();
            return t && t->ended;
        } else {
            return ended_;
        }
    }
    void end()
    {
        if constexpr (merged) {
            if (Track* t = entry())
                t->ended = true;
        } else {
            ended_ = true;
        }
    }
    void endrecord(int trackno, unsigned long long tick)
    {
        char* p = puti(out.line(), trackno);
        p = putu(put(p, ", "), tick);
        p = put(p, ", End_track\n");
        out.done(p);
    }

    void setup()
    {
        this->flags = MidiRead::rawnote | MidiRead::onlycontrol | MidiRead::onlysysex | MidiRead::onlymeta;
        this->bind(this);
    }

    // Starts a record: track, tick, record type; a line's room after it.
    [[gnu::always_inline]] char* begin(const char* type)
    {
        if constexpr (merged) {
            if (Track* t = entry())
                t->last = this->ticks_;
        }
        char* p = putu(out.line(), static_cast<unsigned>(this->trackno()));
        p = putu(put(p, ", "), this->ticks_);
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
        if (!over())
            ended(put(putsmall(put(begin(type), ", "), channel), ", "), value);
    }
    void record(const char* type, int channel, int first, int second)
    {
        if (!over())
            ended(put(puti(put(putsmall(put(begin(type), ", "), channel), ", "), first), ", "), second);
    }
    void system(int status)
    {
        if (!over())
            ended(put(begin("Unknown_event"), ", "), status);
    }
};

}  // namespace

Outcome dumpcsv(Input& in, const Options& options)
{
    return options.merge ? dump<Csv<MidiMergeRead>>(in, options) : dump<Csv<MidiRead>>(in, options);
}

}  // namespace smfdump
