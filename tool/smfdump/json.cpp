// JSON Lines: one object per line, the header first, then every event with
// its track, tick, time and fields.
#include "divisor.h"
#include "dumper.h"
#include "frametime.h"
#include "jsonline.h"
#include "smfdump.h"

namespace smfdump {
namespace {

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
        this->headerread = true;
        frames_.set(division);
        if (this->options.noheader)
            return;
        j_.start();
        j_.field("type", "header");
        j_.field("format", format);
        j_.field("tracks", ntracks);
        j_.field("division", division);
        if (division < 0) {
            j_.number("frames_per_second", frames_.rate());
            j_.field("ticks_per_frame", division & 0xFF);
        }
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
            uint32_t count;
            packet("escape", decodevarlen(data, length, count), length, data);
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

    // data: the count field (when the file stores one), the message and its
    // closing F7.
    void sysex(int32_t length, const unsigned char* data) override
    {
        packet("sysex", sysexfield(data, length), length, data);
    }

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
    FrameTime frames_;  // the time of a tick when the division counts frames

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
    // down to three decimals and as an exact fraction in lowest terms (from
    // the frame rate for SMPTE time; null for a division of no time), then
    // the type.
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
        } else if (frames_.valid()) {
            uint128 num;
            uint32_t den;
            frames_.at(this->ticks_, num, den);
            j_.millis128("ms", num / den, static_cast<unsigned>(static_cast<uint32_t>(num % den) * 1000ull / den));
            j_.fieldu128("ms_num", num);
            j_.fieldu("ms_den", den);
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
    // A system exclusive message or an escape packet: the bytes after its
    // length field of field bytes.
    void packet(const char* type, int field, int32_t length, const unsigned char* data)
    {
        begin(type);
        j_.field("length", length - field);
        j_.hex("hex", data + field, length - field);
        j_.end();
    }
};

}  // namespace

Outcome dumpjson(Input& in, const Options& options)
{
    return options.merge ? dump<Json<MidiMergeRead>>(in, options) : dump<Json<MidiRead>>(in, options);
}

}  // namespace smfdump
