// smfdump's JSON Lines into a MIDI file: the header line, then one object
// per event with its track, tick and type and the fields of that type. The
// bytes of meta events, system exclusive messages, escape packets and raw
// events come from their "hex" field; the times in milliseconds and the
// decoded values beside "hex" are not read. The events of a track may be
// interleaved with other tracks' (smfdump --merge --json): every track is
// held until the last line and then written in track order.
#include "builder.h"
#include "readers.h"
#include "smfbuild.h"

#include "smfkit/protocol.h"

#include <cstring>
#include <string>
#include <vector>

namespace smfbuild {

namespace protocol = smfkit::protocol;

namespace {

// One line's object: its members' names and values, as spans of the line.
class Object {
public:
    struct Member {
        const char* key;
        size_t keylen;
        const char* value;  // the value's first byte (a quote for a string)
        const char* end;
    };

    // Parses a line: an object of names and values that are strings,
    // numbers, true, false or null.
    void parse(const char* p, const char* end, uint64_t line);

    // The member of that name, or null.
    const Member* find(const char* key) const;
    // A whole number from min to max; what names it.
    long long number(const char* key, long long min, long long max) const;
    unsigned long long tick() const;
    // A string member's text, escapes resolved.
    std::string string(const char* key) const;
    // A "hex" string's bytes appended to out.
    void hex(const char* key, std::vector<unsigned char>& out) const;

    [[noreturn]] void fail(const std::string& message) const { throw BadInput{line_, message}; }

private:
    std::vector<Member> members_;
    uint64_t line_ = 0;
    const Member& need(const char* key) const;
};

bool space(char c) { return c == ' ' || c == '\t'; }

void Object::parse(const char* p, const char* end, uint64_t line)
{
    members_.clear();
    line_ = line;
    auto skip = [&] {
        while (p < end && space(*p))
            p++;
    };
    // A string from its opening quote; p ends after the closing one.
    auto stringend = [&](const char* q) {
        for (q++; q < end; q++) {
            if (*q == '\\') {
                q++;
                continue;
            }
            if (*q == '"')
                return q + 1;
        }
        fail("a string's quote left open");
    };
    skip();
    if (p == end || *p != '{')
        fail("not a JSON object (a line must begin with {)");
    p++;
    skip();
    if (p < end && *p == '}') {
        p++;
    } else {
        for (;;) {
            skip();
            if (p == end || *p != '"')
                fail("a member name expected");
            const char* key = p + 1;
            p = stringend(p);
            size_t keylen = static_cast<size_t>(p - 1 - key);
            skip();
            if (p == end || *p != ':')
                fail("':' expected after \"" + std::string(key, keylen) + "\"");
            p++;
            skip();
            const char* value = p;
            if (p < end && *p == '"') {
                p = stringend(p);
            } else {
                while (p < end && *p != ',' && *p != '}' && !space(*p))
                    p++;
                if (p == value)
                    fail("\"" + std::string(key, keylen) + "\" has no value");
                if (*value == '{' || *value == '[')
                    fail("\"" + std::string(key, keylen) + "\": nested values are not part of this format");
            }
            members_.push_back({key, keylen, value, p});
            skip();
            if (p < end && *p == ',') {
                p++;
                continue;
            }
            if (p < end && *p == '}') {
                p++;
                break;
            }
            fail("',' or '}' expected after \"" + std::string(key, keylen) + "\"");
        }
    }
    skip();
    if (p != end)
        fail("text after the object's closing }");
}

const Object::Member* Object::find(const char* key) const
{
    size_t n = std::strlen(key);
    for (const Member& m : members_)
        if (m.keylen == n && std::memcmp(m.key, key, n) == 0)
            return &m;
    return nullptr;
}

const Object::Member& Object::need(const char* key) const
{
    const Member* m = find(key);
    if (!m)
        fail(std::string("\"") + key + "\" missing");
    return *m;
}

long long Object::number(const char* key, long long min, long long max) const
{
    const Member& m = need(key);
    const char* p = m.value;
    bool negative = p < m.end && *p == '-';
    if (negative)
        p++;
    unsigned long long v = 0;
    const char* digits = p;
    for (; p < m.end && static_cast<unsigned>(*p - '0') <= 9; p++)
        v = v * 10 + static_cast<unsigned>(*p - '0');
    if (p == digits || p != m.end)
        fail(std::string(key) + " " + std::string(m.value, m.end) + " is not a whole number");
    long long value = static_cast<long long>(v);
    if (p - digits > 18 || (negative ? -value < min : value > max) || (!negative && value < min))
        fail(std::string(key) + " " + std::string(m.value, m.end) + " out of range (" + std::to_string(min) +
             (min < 0 ? " to " : "-") + std::to_string(max) + ")");
    return negative ? -value : value;
}

unsigned long long Object::tick() const
{
    const Member& m = need("tick");
    unsigned long long v = 0;
    const char* p = m.value;
    for (; p < m.end && static_cast<unsigned>(*p - '0') <= 9; p++) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (~0ull - d) / 10)
            fail("tick " + std::string(m.value, m.end) + " out of range (0-" + std::to_string(~0ull) + ")");
        v = v * 10 + d;
    }
    if (p == m.value || p != m.end)
        fail("tick " + std::string(m.value, m.end) + " is not a whole number");
    return v;
}

std::string Object::string(const char* key) const
{
    const Member& m = need(key);
    if (*m.value != '"')
        fail(std::string(key) + " must be a string");
    std::string s;
    for (const char* p = m.value + 1; p < m.end - 1; p++) {
        if (*p == '\\' && p + 1 < m.end - 1)
            p++;  // the names this program reads have no other escapes
        s += *p;
    }
    return s;
}

void Object::hex(const char* key, std::vector<unsigned char>& out) const
{
    const Member& m = need(key);
    if (*m.value != '"' || (m.end - m.value) % 2 != 0)
        fail(std::string(key) + " must be a string of hexadecimal digit pairs");
    auto digit = [&](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        fail(std::string(key) + ": '" + std::string(1, c) + "' is not a hexadecimal digit");
    };
    for (const char* p = m.value + 1; p + 1 < m.end - 1; p += 2)
        out.push_back(static_cast<unsigned char>(digit(p[0]) << 4 | digit(p[1])));
}

// The event types with their status byte and data fields.
struct Channel {
    const char* type;
    int nibble;
    const char* first;
    const char* second;  // null: one data value
};
constexpr Channel channels[] = {
    {"note_on", 0x9, "note", "velocity"},
    {"note_off", 0x8, "note", "velocity"},
    {"control_change", 0xB, "controller", "value"},
    {"pitch_bend", 0xE, "value", nullptr},
    {"program_change", 0xC, "program", nullptr},
    {"channel_aftertouch", 0xD, "pressure", nullptr},
    {"poly_aftertouch", 0xA, "note", "pressure"},
};
struct System {
    const char* type;
    int status;
    const char* field;  // its value, or null
};
constexpr System systems[] = {
    {"song_position", 0xF2, "position"}, {"song_select", 0xF3, "song"}, {"tune_request", 0xF6, nullptr},
    {"clock", 0xF8, nullptr},           {"start", 0xFA, nullptr},      {"continue", 0xFB, nullptr},
    {"stop", 0xFC, nullptr},            {"active_sensing", 0xFE, nullptr},
};

void appendvarlen(std::vector<unsigned char>& b, uint32_t v)
{
    unsigned char field[protocol::maxvarlenbytes];
    int i = protocol::encodevarlen(v, field);
    b.insert(b.end(), field + i, field + protocol::maxvarlenbytes);
}

class JsonBuild {
public:
    explicit JsonBuild(smfkit::MidiWrite& out) : out_(out) {}
    void line(uint64_t number, const char* p, const char* end);
    void finish();

private:
    smfkit::MidiWrite& out_;
    Object o_;
    bool header_ = false;
    long long headertracks_ = 0;
    int format_ = 0;
    int division_ = 0;
    std::vector<Track> tracks_;
    std::vector<uint64_t> firstline_;
    std::vector<unsigned char> bytes_;
    void event(uint64_t line);
};

void JsonBuild::line(uint64_t number, const char* p, const char* end)
{
    const char* q = p;
    while (q < end && space(*q))
        q++;
    if (q == end)
        return;
    o_.parse(p, end, number);
    if (!header_) {
        const Object::Member* type = o_.find("type");
        if (!type || o_.string("type") != "header")
            o_.fail("the first line must be the header (smfdump --json without --no-header)");
        format_ = static_cast<int>(o_.number("format", 0, 2));
        headertracks_ = o_.number("tracks", 0, 65535);
        division_ = static_cast<int>(o_.number("division", -32768, 65535));
        out_.header(format_, static_cast<int>(headertracks_), division_);
        header_ = true;
        return;
    }
    event(number);
}

void JsonBuild::event(uint64_t line)
{
    std::string type = o_.string("type");
    if (type == "header")
        o_.fail("a second header");
    size_t trackno = static_cast<size_t>(o_.number("track", 1, 65535));
    uint64_t tick = o_.tick();
    while (tracks_.size() < trackno) {
        tracks_.emplace_back(0);
        firstline_.push_back(line);
    }
    Track& track = tracks_[trackno - 1];
    bytes_.clear();
    for (const Channel& c : channels) {
        if (type != c.type)
            continue;
        bytes_.push_back(static_cast<unsigned char>(c.nibble << 4 | (o_.number("channel", 1, 16) - 1)));
        if (c.nibble == 0xE) {
            int v = static_cast<int>(o_.number(c.first, 0, 16383));
            bytes_.push_back(static_cast<unsigned char>(protocol::low7(v)));
            bytes_.push_back(static_cast<unsigned char>(protocol::high7(v)));
        } else {
            bytes_.push_back(static_cast<unsigned char>(o_.number(c.first, 0, 127)));
            if (c.second)
                bytes_.push_back(static_cast<unsigned char>(o_.number(c.second, 0, 127)));
        }
        track.add(tick, bytes_.data(), bytes_.size(), line, out_);
        return;
    }
    for (const System& s : systems) {
        if (type != s.type)
            continue;
        bytes_.push_back(static_cast<unsigned char>(s.status));
        if (s.status == 0xF2) {
            int v = static_cast<int>(o_.number(s.field, 0, 16383));
            bytes_.push_back(static_cast<unsigned char>(protocol::low7(v)));
            bytes_.push_back(static_cast<unsigned char>(protocol::high7(v)));
        } else if (s.field) {
            bytes_.push_back(static_cast<unsigned char>(o_.number(s.field, 0, 127)));
        }
        track.add(tick, bytes_.data(), bytes_.size(), line, out_);
        return;
    }
    if (type == "sysex" || type == "escape") {
        bytes_.push_back(type == "sysex" ? 0xF0 : 0xF7);
        std::vector<unsigned char> data;
        o_.hex("hex", data);
        if (data.size() > protocol::maxvarlen)
            o_.fail("a message of " + std::to_string(data.size()) + " bytes, more than a length field holds");
        appendvarlen(bytes_, static_cast<uint32_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        track.add(tick, bytes_.data(), bytes_.size(), line, out_);
        return;
    }
    if (type == "event") {
        int status = static_cast<int>(o_.number("status", 0x80, 0xFF));
        if (status == 0xF0 || status == 0xF7 || status == 0xFF)
            o_.fail("status " + std::to_string(status) + " has a type of its own (sysex, escape or a meta event)");
        bytes_.push_back(static_cast<unsigned char>(status));
        o_.hex("hex", bytes_);
        for (size_t i = 1; i < bytes_.size(); i++)
            if (bytes_[i] & 0x80)
                o_.fail("hex: data byte " + std::to_string(bytes_[i]) + " out of range (0-127)");
        track.add(tick, bytes_.data(), bytes_.size(), line, out_);
        return;
    }
    if (o_.find("meta_type")) {
        int metatype = static_cast<int>(o_.number("meta_type", 0, 255));
        std::vector<unsigned char> data;
        o_.hex("hex", data);
        if (metatype == protocol::metaendoftrack && data.empty()) {
            track.endoftrack(tick, line, out_);
            return;
        }
        if (data.size() > protocol::maxvarlen)
            o_.fail("a meta event of " + std::to_string(data.size()) + " bytes, more than a length field holds");
        bytes_.push_back(0xFF);
        bytes_.push_back(static_cast<unsigned char>(metatype));
        appendvarlen(bytes_, static_cast<uint32_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        track.add(tick, bytes_.data(), bytes_.size(), line, out_);
        return;
    }
    o_.fail("unknown event type \"" + type + "\"");
}

void JsonBuild::finish()
{
    if (!header_)
        throw BadInput{0, "no header line: the input holds no MIDI file"};
    // The tracks the header counts that no line names are written empty.
    while (tracks_.size() < static_cast<size_t>(headertracks_)) {
        tracks_.emplace_back(0);
        firstline_.push_back(0);
    }
    for (size_t i = 0; i < tracks_.size(); i++) {
        // The warning once the track is written (a fault in it is the
        // message then).
        Track& t = tracks_[i];
        out_.track();
        t.drain(out_);
        out_.endtrack();
        if (!t.ended())
            warn(0, "track " + std::to_string(i + 1) + " has no end_of_track; one is supplied at tick " +
                        std::to_string(t.lasttick()));
    }
    if (static_cast<long long>(tracks_.size()) != headertracks_)
        warn(0, "the header says " + std::to_string(headertracks_) + " tracks, the file has " +
                    std::to_string(tracks_.size()) + ", and its header says so");
    if (tracks_.empty() && headertracks_ != 0)
        out_.header(format_, 0, division_);
}

}  // namespace

void readjson(LineReader& in, smfkit::MidiWrite& out)
{
    JsonBuild build(out);
    const char* p;
    const char* end;
    while (in.next(p, end))
        build.line(in.number(), p, end);
    if (in.failed())
        throw BadInput{0, "the input could not be read to its end"};
    build.finish();
}

}  // namespace smfbuild
