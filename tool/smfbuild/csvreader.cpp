// midicsv's CSV records into a MIDI file: "track, tick, type, values...",
// one record a line, the tracks one after another between Start_track and
// End_track, the file between Header and End_of_file. Blank lines and
// lines whose first non-blank byte is # or ; are skipped; the record type
// is matched without regard to case.
#include "builder.h"
#include "fields.h"
#include "readers.h"

#include "smfkit/protocol.h"

#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace smfbuild {

namespace protocol = smfkit::protocol;

namespace {

enum class Rec {
    header,
    endoffile,
    starttrack,
    endtrack,
    channel,       // code: the status nibble
    sysex,         // F0
    packet,        // F7
    text,          // code: the meta type
    fixedmeta,     // code: the meta type; its values are bytes, see below
    seqnumber,
    tempo,
    keysig,
    sequencer,
    unknownmeta,
    unknownevent,  // a system common or real-time message
};

struct RecordType {
    std::string name;
    Rec rec;
    int code;
};

// The record types, the most frequent first.
const std::vector<RecordType>& recordtypes()
{
    static const std::vector<RecordType> types = [] {
        std::vector<RecordType> t = {
            {"Note_on_c", Rec::channel, 0x9},
            {"Note_off_c", Rec::channel, 0x8},
            {"Control_c", Rec::channel, 0xB},
            {"Pitch_bend_c", Rec::channel, 0xE},
            {"Program_c", Rec::channel, 0xC},
            {"Channel_aftertouch_c", Rec::channel, 0xD},
            {"Poly_aftertouch_c", Rec::channel, 0xA},
            {"System_exclusive", Rec::sysex, 0xF0},
            {"System_exclusive_packet", Rec::packet, 0xF7},
            {"Unknown_meta_event", Rec::unknownmeta, 0},
            {"Unknown_event", Rec::unknownevent, 0},
            {"Start_track", Rec::starttrack, 0},
            {"Header", Rec::header, 0},
            {"End_of_file", Rec::endoffile, 0},
        };
        for (const protocol::Meta& m : protocol::metas) {
            Rec rec = Rec::fixedmeta;
            if (m.type == protocol::metaendoftrack)
                rec = Rec::endtrack;
            else if (protocol::istext(m.type))
                rec = Rec::text;
            else if (m.type == protocol::metaseqnumber)
                rec = Rec::seqnumber;
            else if (m.type == protocol::metatempo)
                rec = Rec::tempo;
            else if (m.type == protocol::metakeysig)
                rec = Rec::keysig;
            else if (m.type == protocol::metasequencer)
                rec = Rec::sequencer;
            t.push_back({m.csv, rec, m.type});
        }
        return t;
    }();
    return types;
}

const RecordType* findrecord(const char* p, size_t n)
{
    // As written, then without regard to case.
    for (const RecordType& t : recordtypes())
        if (t.name.size() == n && std::memcmp(t.name.data(), p, n) == 0)
            return &t;
    for (const RecordType& t : recordtypes())
        if (t.name.size() == n && strncasecmp(t.name.c_str(), p, n) == 0)
            return &t;
    return nullptr;
}

// The values of a meta event that are bytes, with their names.
struct ByteFields {
    int type;
    const char* names[5];
};
constexpr ByteFields bytefields[] = {
    {protocol::metachannelprefix, {"channel"}},
    {protocol::metaport, {"port"}},
    {protocol::metasmpte, {"hours", "minutes", "seconds", "frames", "fractional frames"}},
    {protocol::metatimesig, {"numerator", "denominator exponent", "clocks per click", "32nd notes per quarter"}},
};

// The names of a channel message's values, by status nibble.
struct ChannelFields {
    const char* first;
    const char* second;  // null: one data byte
};
constexpr ChannelFields channelfields[8] = {
    {"note number", "velocity"},        // 8n
    {"note number", "velocity"},        // 9n
    {"note number", "pressure"},        // An
    {"controller number", "value"},     // Bn
    {"program number", nullptr},        // Cn
    {"pressure", nullptr},              // Dn
    {"pitch bend value", nullptr},      // En: 14 bits
    {nullptr, nullptr},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

class CsvBuild {
public:
    explicit CsvBuild(smfkit::MidiWrite& out) : out_(out) {}

    void line(uint64_t number, const char* p, const char* end);
    // At End_of_file (record true), or at the end of the input.
    void finish(uint64_t lastline, bool record);

private:
    enum State { beforeheader, between, intrack, afterend };
    smfkit::MidiWrite& out_;
    State state_ = beforeheader;
    std::optional<Track> track_;
    uint64_t trackno_ = 0;
    uint64_t trackline_ = 0;
    long long headertracks_ = 0;
    long long tracks_ = 0;
    int format_ = 0;
    int division_ = 0;
    uint64_t line_ = 0;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> text_;

    [[noreturn]] void fail(const std::string& message) const { throw BadInput{line_, message}; }
    uint64_t leading(const char*& p, const char* end, const char* what);
    void closetrack(uint64_t tick, bool given);
    void event(Fields& f, const RecordType& t, uint64_t tick);
    void add(uint64_t tick) { track_->add(tick, bytes_.data(), bytes_.size(), line_, out_); }
    // A meta event of this type with the bytes in text_.
    void meta(int type, uint64_t tick);
    void lengthbytes(Fields& f, long long length);
};

// The track or tick field at the start of a record: a whole number, then
// a comma.
uint64_t CsvBuild::leading(const char*& p, const char* end, const char* what)
{
    while (p < end && blank(*p))
        p++;
    const char* start = p;
    uint64_t v = 0;
    bool overflow = false;
    // Up to 19 digits fit 64 bits; the 20th is checked.
    while (p < end && static_cast<unsigned>(*p - '0') <= 9) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (p - start >= 19 && v > (UINT64_MAX - d) / 10)
            overflow = true;
        v = v * 10 + d;
        p++;
    }
    const char* stop = p;
    while (p < end && blank(*p))
        p++;
    if (stop == start || p == end || *p != ',') {
        const char* q = start;
        while (q < end && *q != ',')
            q++;
        while (q > start && blank(q[-1]))
            q--;
        if (p == end && stop > start)
            fail("a record needs a track, a tick and a record type");
        fail(std::string(what) + " \"" + std::string(start, q) + "\" is not a whole number");
    }
    if (overflow)
        fail(std::string(what) + " " + std::string(start, stop) + " out of range (0-" + std::to_string(UINT64_MAX) +
             ")");
    p++;
    return v;
}

void CsvBuild::line(uint64_t number, const char* p, const char* end)
{
    line_ = number;
    const char* q = p;
    while (q < end && (blank(*q) || *q == '\f' || *q == '\v'))
        q++;
    if (q == end || *q == '#' || *q == ';')
        return;
    uint64_t trackno = leading(p, end, "track");
    uint64_t tick = leading(p, end, "tick");
    while (p < end && blank(*p))
        p++;
    const char* name = p;
    while (p < end && *p != ',' && !blank(*p))
        p++;
    const RecordType* t = findrecord(name, static_cast<size_t>(p - name));
    if (!t) {
        if (p == name)
            fail("record type missing");
        fail("unknown record type \"" + std::string(name, p) + "\"");
    }
    const char* type = t->name.c_str();
    Fields f(p, end, number, type);

    if (state_ == afterend)
        fail(std::string(type) + " after End_of_file");
    if (state_ == beforeheader && t->rec != Rec::header)
        fail(std::string("the first record must be Header, not ") + type);
    switch (t->rec) {
    case Rec::header: {
        if (state_ != beforeheader)
            fail("a second Header");
        format_ = static_cast<int>(f.number("format", 0, 2));
        headertracks_ = f.number("number of tracks", 0, 65535);
        // Ticks per beat, or (negative as a 16-bit number) SMPTE frames
        // per second and ticks per frame.
        division_ = static_cast<int>(f.number("division", -32768, 65535));
        f.end();
        out_.header(format_, static_cast<int>(headertracks_), division_);
        state_ = between;
        return;
    }
    case Rec::starttrack:
        f.end();
        if (state_ == intrack) {
            warn(number, "track " + std::to_string(trackno_) + " (line " + std::to_string(trackline_) +
                             ") has no End_track; one is supplied at tick " + std::to_string(track_->lasttick()));
            closetrack(0, false);
        }
        track_.emplace(sortwindow);
        trackno_ = trackno;
        trackline_ = number;
        tracks_++;
        out_.track();
        state_ = intrack;
        return;
    case Rec::endoffile:
        f.end();
        finish(number, true);
        return;
    default: break;
    }
    if (state_ != intrack)
        fail(std::string(type) + " outside a track (before its Start_track or after its End_track)");
    if (trackno != trackno_)
        fail("a record of track " + std::to_string(trackno) + " within track " + std::to_string(trackno_) +
             " (its Start_track is line " + std::to_string(trackline_) + ")");
    if (t->rec == Rec::endtrack) {
        f.end();
        closetrack(tick, true);
        state_ = between;
        return;
    }
    event(f, *t, tick);
}

void CsvBuild::closetrack(uint64_t tick, bool given)
{
    // An End_track before the last event is moved to it, with a warning
    // once the track is written (a fault in it is the message then).
    bool moved = given && tick < track_->lasttick();
    uint64_t last = track_->lasttick();
    if (given)
        track_->endoftrack(moved ? last : tick, line_, out_);
    track_->drain(out_);
    if (moved)
        warn(line_, "End_track at tick " + std::to_string(tick) + " is before the track's last event (tick " +
                        std::to_string(last) + "); it is moved there");
    out_.endtrack();  // supplies the end-of-track event where none was given
    track_.reset();
}

void CsvBuild::finish(uint64_t lastline, bool record)
{
    line_ = lastline;
    if (state_ == afterend)
        return;
    if (state_ == beforeheader)
        throw BadInput{0, "no Header record: the input holds no MIDI file"};
    if (state_ == intrack) {
        warn(lastline, "track " + std::to_string(trackno_) + " (line " + std::to_string(trackline_) +
                           ") has no End_track; one is supplied at tick " + std::to_string(track_->lasttick()));
        closetrack(0, false);
    }
    if (!record)
        warn(0, "no End_of_file record: the file ends after track " + std::to_string(trackno_));
    if (tracks_ != headertracks_) {
        warn(0, "the Header says " + std::to_string(headertracks_) + " tracks, the file has " +
                    std::to_string(tracks_) + ", and its header says so");
        // The writer counts the tracks it wrote into the header; with
        // none, the header is written again.
        if (tracks_ == 0)
            out_.header(format_, 0, division_);
    }
    state_ = afterend;
}

void CsvBuild::event(Fields& f, const RecordType& t, uint64_t tick)
{
    bytes_.clear();
    switch (t.rec) {
    case Rec::channel: {
        const ChannelFields& names = channelfields[t.code - 8];
        unsigned char b[3];
        size_t n = 2;
        b[0] = static_cast<unsigned char>(t.code << 4 | f.number("channel", 0, 15));
        if (t.code == 0xE) {
            int value = static_cast<int>(f.number(names.first, 0, 16383));
            b[1] = static_cast<unsigned char>(protocol::low7(value));
            b[2] = static_cast<unsigned char>(protocol::high7(value));
            n = 3;
        } else {
            b[1] = static_cast<unsigned char>(f.number(names.first, 0, 127));
            if (names.second)
                b[n++] = static_cast<unsigned char>(f.number(names.second, 0, 127));
        }
        f.end();
        track_->add(tick, b, n, line_, out_);
        return;
    }
    case Rec::sysex:
    case Rec::packet: {
        long long length = f.number("length", 0, protocol::maxvarlen);
        bytes_.push_back(static_cast<unsigned char>(t.code));
        unsigned char field[protocol::maxvarlenbytes];
        int i = protocol::encodevarlen(static_cast<uint32_t>(length), field);
        bytes_.insert(bytes_.end(), field + i, field + protocol::maxvarlenbytes);
        lengthbytes(f, length);
        add(tick);
        return;
    }
    case Rec::text:
        f.text("text", text_);
        f.end();
        meta(t.code, tick);
        return;
    case Rec::fixedmeta: {
        text_.clear();
        for (const ByteFields& b : bytefields)
            if (b.type == t.code)
                for (const char* name : b.names)
                    if (name)
                        text_.push_back(static_cast<unsigned char>(f.number(name, 0, 255)));
        f.end();
        meta(t.code, tick);
        return;
    }
    case Rec::seqnumber: {
        long long n = f.number("sequence number", 0, 65535);
        f.end();
        text_.assign({static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
        meta(t.code, tick);
        return;
    }
    case Rec::tempo: {
        long long us = f.number("tempo", 0, 0xFFFFFF);
        f.end();
        text_.assign({static_cast<unsigned char>(us >> 16), static_cast<unsigned char>(us >> 8),
                      static_cast<unsigned char>(us)});
        meta(t.code, tick);
        return;
    }
    case Rec::keysig: {
        long long key = f.number("key", -128, 127);
        std::vector<unsigned char> mode;
        f.word("mode", mode);
        f.end();
        auto is = [&](const char* w) {
            return mode.size() == std::strlen(w) &&
                   strncasecmp(reinterpret_cast<const char*>(mode.data()), w, mode.size()) == 0;
        };
        if (!is("major") && !is("minor"))
            f.fail("mode \"" + std::string(mode.begin(), mode.end()) + "\" is neither \"major\" nor \"minor\"");
        text_.assign({static_cast<unsigned char>(key), static_cast<unsigned char>(is("minor"))});
        meta(t.code, tick);
        return;
    }
    case Rec::sequencer:
    case Rec::unknownmeta: {
        int type = t.code;
        if (t.rec == Rec::unknownmeta)
            type = static_cast<int>(f.number("meta type", 0, 255));
        long long length = f.number("length", 0, protocol::maxvarlen);
        lengthbytes(f, length);
        text_.swap(bytes_);
        meta(type, tick);
        return;
    }
    case Rec::unknownevent: {
        int status = static_cast<int>(f.number("status", 0, 255));
        protocol::Kind kind = protocol::statuses.at[status].kind;
        if (kind != protocol::Kind::songposition && kind != protocol::Kind::songselect &&
            kind != protocol::Kind::system)
            f.fail("status " + std::to_string(status) +
                   " is not a system common or real-time message (242, 243, 246, 248, 250, 251, 252 or 254)");
        bytes_.push_back(static_cast<unsigned char>(status));
        for (int i = 0; i < protocol::statuses.at[status].databytes; i++)
            bytes_.push_back(static_cast<unsigned char>(f.number("data byte", 0, 127)));
        f.end();
        add(tick);
        return;
    }
    default: break;
    }
}

// The data bytes of a record with a length: exactly length of them.
void CsvBuild::lengthbytes(Fields& f, long long length)
{
    for (long long i = 0; i < length; i++) {
        if (!f.more())
            f.fail("length " + std::to_string(length) + " but " + std::to_string(i) + " data bytes");
        bytes_.push_back(static_cast<unsigned char>(f.number("data byte", 0, 255)));
    }
    if (f.more()) {
        long long n = length;
        while (f.more()) {
            f.number("data byte", 0, 255);
            n++;
        }
        f.fail("length " + std::to_string(length) + " but " + std::to_string(n) + " data bytes");
    }
    f.end();
}

void CsvBuild::meta(int type, uint64_t tick)
{
    if (text_.size() > protocol::maxvarlen)
        fail("text of " + std::to_string(text_.size()) + " bytes, more than a meta event holds (" +
             std::to_string(protocol::maxvarlen) + ")");
    bytes_.clear();
    bytes_.push_back(0xFF);
    bytes_.push_back(static_cast<unsigned char>(type));
    unsigned char field[protocol::maxvarlenbytes];
    int i = protocol::encodevarlen(static_cast<uint32_t>(text_.size()), field);
    bytes_.insert(bytes_.end(), field + i, field + protocol::maxvarlenbytes);
    bytes_.insert(bytes_.end(), text_.begin(), text_.end());
    add(tick);
}

}  // namespace

void readcsv(LineReader& in, smfkit::MidiWrite& out)
{
    CsvBuild build(out);
    const char* p;
    const char* end;
    while (in.next(p, end))
        build.line(in.number(), p, end);
    if (in.failed())
        throw BadInput{0, "the input could not be read to its end"};
    build.finish(in.number(), false);
}

}  // namespace smfbuild
