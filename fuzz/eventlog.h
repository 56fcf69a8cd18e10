// A reader that notes every event it is given as one line with its
// absolute tick time (a 64-bit sum of the delta times, so that times past
// 2^32 do not wrap), for comparing two readings of a file, or a file with
// its copy.
#ifndef SMFKIT_FUZZ_EVENTLOG_H
#define SMFKIT_FUZZ_EVENTLOG_H

#include "smfkit/smfkit.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzztarget {

// Values a conversion may change, left out of the lines: the note and
// velocity of note messages and the value of volume changes on the
// channels marked here (notes on channel 10 only when marked in drums),
// and the key of key signatures when keys is set.
struct Masks {
    bool notes[16] = {};
    bool drums = false;
    bool keys = false;
};

// One event: a hash of what it is and its tick time.
struct Entry {
    uint64_t key;
    unsigned long long ticks;  // ~0: a track begins
    bool operator==(const Entry& o) const { return key == o.key && ticks == o.ticks; }
    bool operator!=(const Entry& o) const { return !(*this == o); }
};

template <class Base>
class EventLog : public Base {
public:
    template <class... Args>
    explicit EventLog(Args... args) : Base(args...) {}

    std::vector<Entry> lines;
    // With described set, a description of each line, for a report of
    // where two logs part.
    bool described = false;
    std::vector<std::string> texts;
    Masks masks;
    int errors = 0;
    int tracks = 0;      // track() calls
    bool open = false;   // a track began and did not end
    int ntracks = -1;    // the header's count
    bool atend = false;  // endfile() came with the cursor at the input's end
    // A callback saw a position or length beyond the input.
    const char* fault = nullptr;

    // The lines of a failed read end with the open track's end, as the
    // writer completes it.
    void close()
    {
        if (open)
            line("end");
        open = false;
    }

    void header(int format, int ntracks_, int division) override
    {
        ntracks = ntracks_;
        line("header", format, division);
    }
    void track(int, uint32_t, int) override
    {
        tracks++;
        open = true;
        ticks_ = 0;
        add(0, ~0ull, "track");
    }
    void endtrack(int) override
    {
        line("end");
        open = false;
    }
    void endfile() override { atend = this->curpos_ >= this->size(); }
    void time(int32_t delta) override
    {
        ticks_ += static_cast<uint32_t>(delta);
        inside(0);
    }
    void event(int status, int32_t length, const unsigned char* data) override { block("event", status, length, data); }
    void meta(int type, int32_t length, const unsigned char* data) override { block("meta", type, length, data); }
    void text(int type, int32_t length, const char*, const unsigned char* data) override
    {
        // The writer writes text as the meta event it is.
        block("meta", type, length, data);
    }
    // A conversion leaves out an end of track inside a chunk and writes its
    // own at the chunk's end: it is the end line.
    void endoftrack() override { inside(0); }
    void channelprefix(int channel) override { line("channelprefix", channel); }
    void port(int port) override { line("port", port); }
    void seqnumber(int number) override { line("seqnumber", number); }
    void smpte(int h, int m, int s, int f, int sf) override { line("smpte", h, m, s, f, sf); }
    void timesig(int n, int d, int c, int t) override { line("timesig", n, d, c, t); }
    void tempo(int32_t t) override { line("tempo", t); }
    void keysig(int sf, int mi) override
    {
        if (masks.keys)
            line("keysig", mi);
        else
            line("keysig", sf, mi);
    }
    void program(int c, int p) override { line("program", c, p); }
    // The controller callbacks and the pitch-bend-range setting come here
    // by their default chain.
    void control(int c, int n, int v) override { line("control", c, n, v); }
    void volume(int c, int v) override
    {
        if (masks.notes[c])
            line("control", c, 7);
        else
            line("control", c, 7, v);
    }
    void noteon(int c, int n, int v) override { note("noteon", c, n, v); }
    void noteoff(int c, int n, int v) override { note("noteoff", c, n, v); }
    void pitchbend(int c, int v) override { line("pitchbend", c, v); }
    void polyaftertouch(int c, int n, int v) override { line("polyaftertouch", c, n, v); }
    void aftertouch(int c, int v) override { line("aftertouch", c, v); }
    void songposition(int p) override { line("songposition", p); }
    void songselect(int s) override { line("songselect", s); }
    void tunerequest() override { line("tunerequest"); }
    void clock() override { line("clock"); }
    void start() override { line("start"); }
    void cont() override { line("cont"); }
    void stop() override { line("stop"); }
    void activesense() override { line("activesense"); }
    void sysex(int32_t length, const unsigned char* data) override { block("sysex", 0xF0, length, data); }
    void xgreset() override { line("xgreset"); }
    void gmreset() override { line("gmreset"); }
    void gsreset() override { line("gsreset"); }
    void gsexit() override { line("gsexit"); }
    void error(const char*) override { errors++; }
    void warning(const char*) override {}

private:
    unsigned long long ticks_ = 0;

    static uint64_t mix(uint64_t h, uint64_t v)
    {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return h * 0xFF51AFD7ED558CCDull;
    }
    static uint64_t mix(uint64_t h, const char* s)
    {
        while (*s)
            h = mix(h, static_cast<unsigned char>(*s++));
        return h;
    }

    // A position or length beyond the input is a fault.
    void inside(int32_t length)
    {
        int32_t size = this->size();
        if (this->curpos_ < 0 || this->curpos_ > size || this->eventpos_ < 0 || this->eventpos_ > size ||
            length < 0 || length > size)
            fault = "a callback saw a position or length beyond the input";
    }

    template <class... Args>
    void line(const char* kind, Args... args)
    {
        inside(0);
        const int values[] = {static_cast<int>(sizeof...(Args)), static_cast<int>(args)...};
        uint64_t h = mix(1, kind);
        for (int v : values)
            h = mix(h, static_cast<uint32_t>(v));
        std::string t;
        if (described) {
            t = kind;
            for (size_t i = 1; i < sizeof values / sizeof values[0]; i++)
                t += " " + std::to_string(values[i]);
            t += " @" + std::to_string(ticks_);
        }
        add(h, ticks_, t);
    }

    void add(uint64_t key, unsigned long long ticks, const std::string& text)
    {
        lines.push_back({key, ticks});
        if (described)
            texts.push_back(text);
    }

    void block(const char* kind, int code, int32_t length, const unsigned char* data)
    {
        inside(length);
        uint64_t h = mix(mix(mix(2, kind), static_cast<uint32_t>(code)), static_cast<uint32_t>(length));
        for (int32_t i = 0; i < length && data; i++)
            h = mix(h, data[i]);
        std::string t;
        if (described) {
            t = std::string(kind) + " " + std::to_string(code) + " " + std::to_string(length) + " [";
            for (int32_t i = 0; i < length && data && i < 64; i++) {
                char b[4];
                std::snprintf(b, sizeof b, "%02X ", data[i]);
                t += b;
            }
            t += "] @" + std::to_string(ticks_);
        }
        add(h, ticks_, t);
    }

    void note(const char* kind, int c, int n, int v)
    {
        if (masks.notes[c] && (c != 9 || masks.drums))
            line(kind, c);
        else if (masks.notes[c])
            line(kind, c, n);
        else
            line(kind, c, n, v);
    }
};

// The index of the first line where a and b differ (the shorter's size
// when one is the start of the other), or -1 when they are equal.
inline long firstdifference(const std::vector<Entry>& a, const std::vector<Entry>& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace fuzztarget

#endif
