// The benchmark input generator: per channel a voice that plays melody,
// chords, drums, controller moves and pitch-bend sweeps, plus a conductor
// with tempo, meter and key changes; voices are merged in time order into
// the tracks and written through MidiWrite, which applies running status.
#include "gensmf.h"

#include "smfkit/smfkit.h"

#include <cstdio>

namespace {

const int division = 480;
const uint32_t bar = 4 * division;

// splitmix64: small, fast and the same everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next()
    {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0..n-1
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    // true with the chance per mille
    bool chance(int permille) { return below(1000) < permille; }

private:
    uint64_t s_;
};

enum Kind : uint8_t {
    noteon, noteoff, control, program, pressure, bend, gssysex, tempo, timesig, keysig, marker
};

struct Ev {
    uint32_t tick;
    Kind kind;
    uint8_t ch;
    int a, b;
};

// A small queue of events that all fall on the voice's current tick.
struct Queue {
    Ev ev[64];
    int head = 0, tail = 0;
    bool empty() const { return head == tail; }
    void push(const Ev& e)
    {
        if (tail < 64)
            ev[tail++] = e;
    }
    Ev pop()
    {
        Ev e = ev[head++];
        if (head == tail)
            head = tail = 0;
        return e;
    }
};

// A stream of events in time order, generated a few at a time.
class Source {
public:
    virtual ~Source() = default;
    // The tick of the next event (generates it when needed).
    uint32_t peek()
    {
        while (q_.empty())
            refill();
        return q_.ev[q_.head].tick;
    }
    Ev take()
    {
        while (q_.empty())
            refill();
        return q_.pop();
    }

protected:
    // Puts the next events into q_.
    virtual void refill() = 0;
    Queue q_;
};

class Voice : public Source {
public:
    Voice(int channel, uint64_t seed)
        : ch_(channel), rng_(seed), now_(static_cast<uint32_t>(Rng(seed).below(division))),
          // note-offs as note-on velocity 0 on most channels, as 0x80 on some
          zerooff_(channel % 4 != 3)
    {
    }


    // Emits the note-offs of every sounding note (the end of the track).
    bool release(Ev& e)
    {
        if (!q_.empty()) {
            e = q_.pop();
            return true;
        }
        if (noffs_ == 0)
            return false;
        int k = earliestoff();
        e = off(k);
        offs_[k] = offs_[--noffs_];
        return true;
    }

private:
    struct Off {
        uint32_t at;
        uint8_t note;
    };

    int earliestoff() const
    {
        int k = 0;
        for (int i = 1; i < noffs_; i++)
            if (offs_[i].at < offs_[k].at)
                k = i;
        return k;
    }

    Ev off(int k) const
    {
        return Ev{offs_[k].at, noteoff, static_cast<uint8_t>(ch_), offs_[k].note, zerooff_ ? 0 : 64};
    }

    void note(uint32_t tick, int key, int velocity, uint32_t length)
    {
        if (noffs_ >= 48)
            return;
        q_.push(Ev{tick, noteon, static_cast<uint8_t>(ch_), key, velocity});
        offs_[noffs_++] = Off{tick + length, static_cast<uint8_t>(key)};
    }

    int key(int lo, int hi)
    {
        // Now and then a note near the top, where +12 has to clamp.
        return rng_.chance(12) ? rng_.range(116, 127) : rng_.range(lo, hi);
    }

    uint32_t pause()
    {
        int r = rng_.below(1000);
        if (r < 5)
            return static_cast<uint32_t>(rng_.range(16384, 40000));  // a 3-byte rest
        if (r < 300)
            return static_cast<uint32_t>(rng_.range(128, 960));  // 2 bytes
        return static_cast<uint32_t>(rng_.range(1, 127));
    }

    // The next events: due note-offs first, then the voice's action at now.
    void refill() override
    {
        if (noffs_ > 0) {
            int k = earliestoff();
            if (offs_[k].at <= now_) {
                q_.push(off(k));
                offs_[k] = offs_[--noffs_];
                return;
            }
        }
        uint32_t t = now_;
        uint8_t c = static_cast<uint8_t>(ch_);
        if (bendleft_ > 0) {
            // A sweep away from the centre and back.
            bendleft_--;
            int v = bendleft_ == 0 ? 8192 : 8192 + bendamp_ * (bendleft_ % 8 - 4) / 4;
            q_.push(Ev{t, bend, c, v < 0 ? 0 : v > 16383 ? 16383 : v, 0});
            now_ += static_cast<uint32_t>(rng_.range(5, 30));
            return;
        }
        if (ch_ == 9) {
            static const int kit[8] = {35, 36, 38, 40, 42, 46, 49, 51};
            int n = rng_.range(1, 3);
            for (int i = 0; i < n; i++)
                note(t, kit[rng_.below(8)], rng_.range(60, 127), static_cast<uint32_t>(rng_.range(20, 60)));
            if (rng_.chance(30))
                q_.push(Ev{t, control, c, 7, rng_.range(80, 127)});
            now_ += static_cast<uint32_t>(division / 4 * rng_.range(1, 4));
            return;
        }
        int r = rng_.below(1000);
        if (r < 380) {
            note(t, key(48, 84), rng_.range(40, 120), static_cast<uint32_t>(rng_.range(60, 480)));
        } else if (r < 650) {
            int root = rng_.range(40, 72);
            static const int shape[4] = {0, 4, 7, 12};
            int n = rng_.range(3, 4);
            uint32_t len = static_cast<uint32_t>(rng_.range(240, 960));
            for (int i = 0; i < n; i++)
                note(t, i == n - 1 && rng_.chance(40) ? key(116, 127) : root + shape[i],
                     rng_.range(50, 110), len);
        } else if (r < 890) {
            static const int ccs[5] = {7, 10, 11, 64, 1};
            int cc = ccs[rng_.below(5)];
            q_.push(Ev{t, control, c, cc, cc == 64 ? (rng_.chance(500) ? 127 : 0) : rng_.below(128)});
        } else if (r < 930) {
            bendleft_ = rng_.range(6, 16);
            bendamp_ = rng_.range(500, 8000);
        } else if (r < 960) {
            q_.push(Ev{t, pressure, c, rng_.below(128), 0});
        } else if (r < 975) {
            q_.push(Ev{t, program, c, rng_.below(128), 0});
        } else if (r < 980) {
            q_.push(Ev{t, gssysex, c, rng_.below(128), 0});
        } else {
            // a rest
        }
        now_ += r < 650 && rng_.chance(250) ? 0 : pause();
    }

    int ch_;
    Rng rng_;
    uint32_t now_;
    bool zerooff_;
    Off offs_[48];
    int noffs_ = 0;
    int bendleft_ = 0;
    int bendamp_ = 0;
};

// Tempo, meter, key and marker events every one to four bars.
class Conductor : public Source {
public:
    explicit Conductor(uint64_t seed) : rng_(seed) {}

private:
    void refill() override
    {
        now_ += bar * static_cast<uint32_t>(rng_.range(1, 4));
        int r = rng_.below(100);
        if (r < 70)
            q_.push(Ev{now_, tempo, 0, rng_.range(400000, 800000), 0});
        else if (r < 80)
            q_.push(Ev{now_, timesig, 0, rng_.range(2, 7), rng_.chance(700) ? 4 : 8});
        else if (r < 95)
            q_.push(Ev{now_, marker, 0, ++markers_, 0});
        else
            q_.push(Ev{now_, keysig, 0, rng_.range(-6, 6), rng_.below(2)});
    }

    Rng rng_;
    uint32_t now_ = 0;
    int markers_ = 0;
};

void write(MidiWrite& w, const Ev& e, uint32_t& last)
{
    w.time(e.tick - last);
    last = e.tick;
    switch (e.kind) {
    case noteon: w.noteon(e.ch, e.a, e.b); break;
    case noteoff: w.noteoff(e.ch, e.a, e.b); break;
    case control: w.control(e.ch, e.a, e.b); break;
    case program: w.program(e.ch, e.a); break;
    case pressure: w.aftertouch(e.ch, e.a); break;
    case bend: w.pitchbend(e.ch, e.a); break;
    case gssysex: {
        // GS parameter set (reverb level of a part): length field, message,
        // checksum, F7.
        unsigned char d[11] = {0x09, 0x41, 0x10, 0x42, 0x12, 0x40,
                               static_cast<unsigned char>(0x10 | e.ch), 0x1A,
                               static_cast<unsigned char>(e.a), 0, 0xF7};
        int sum = 0x40 + d[6] + d[7] + d[8];
        d[9] = static_cast<unsigned char>((128 - sum % 128) % 128);
        w.sysex(11, d);
        break;
    }
    case tempo: w.tempo(e.a); break;
    case timesig: w.timesig(e.a, e.b, 24, 8); break;
    case keysig: w.keysig(e.a, e.b); break;
    case marker: {
        char text[24];
        std::snprintf(text, sizeof text, "section %d", e.a);
        w.text(6, -1, text);
        break;
    }
    }
}

// Writes the sources merged in time order (the first wins a tie) until the
// output reaches `until` bytes, or until `events` events when that is not
// negative, then closes the sounding notes.
void merge(MidiWrite& w, Source** src, int n, Voice** voices, int nvoices, long long until,
           long long events = -1)
{
    uint32_t last = 0;
    for (long long count = 0;; count++) {
        if (events >= 0 ? count >= events : (count & 255) == 0 && w.getfilesize() >= until)
            break;
        int k = 0;
        uint32_t best = src[0]->peek();
        for (int i = 1; i < n; i++) {
            uint32_t t = src[i]->peek();
            if (t < best) {
                best = t;
                k = i;
            }
        }
        write(w, src[k]->take(), last);
    }
    for (int i = 0; i < nvoices; i++) {
        Ev e;
        while (voices[i]->release(e)) {
            if (e.tick < last)
                e.tick = last;
            write(w, e, last);
        }
    }
}

void trackstart(MidiWrite& w, int ch, const char* name)
{
    w.text(3, -1, name);
    w.program(ch, ch == 9 ? 0 : ch * 8 % 128);
    w.volume(ch, 100);
    w.pan(ch, 64);
}

}  // namespace

int gensmf(const char* path, long long size, int format, int tracks, uint64_t seed)
{
    if (tracks < 1 || tracks > 65535 || (format == 0 && tracks != 1 && tracks != 16))
        tracks = format == 0 ? 1 : 16;
    MidiWrite w(path);
    if (!w.getf())
        return 1;
    w.header(format == 0 ? 0 : 1, 0, division);

    Conductor conductor(seed * 1000003u + 1);
    Voice* voices[16];
    for (int c = 0; c < 16; c++)
        voices[c] = new Voice(c, seed * 1000003u + 100 + static_cast<uint64_t>(c));

    char name[32];
    if (format == 0) {
        w.track();
        w.text(3, -1, "benchmark");
        w.text(2, -1, "generated for smfkit benchmarks");
        w.gmreset();
        w.tempo(500000);
        w.timesig(4, 4, 24, 8);
        w.keysig(0, 0);
        for (int c = 0; c < 16; c++) {
            w.program(c, c == 9 ? 0 : c * 8 % 128);
            w.volume(c, 100);
        }
        Source* src[17] = {&conductor};
        for (int c = 0; c < 16; c++)
            src[c + 1] = voices[c];
        merge(w, src, 17, voices, 16, size);
        w.endtrack();
    } else {
        long long header = 14;
        long long per = (size - header) / tracks;
        for (int t = 0; t < tracks; t++) {
            int ch = t % 16;
            Voice* v = t < 16 ? voices[t] : new Voice(ch, seed * 1000003u + 100 + static_cast<uint64_t>(t));
            w.track();
            std::snprintf(name, sizeof name, ch == 9 ? "drums %d" : "part %d", t + 1);
            if (t == 0) {
                w.text(2, -1, "generated for smfkit benchmarks");
                w.gmreset();
                w.tempo(500000);
                w.timesig(4, 4, 24, 8);
                w.keysig(0, 0);
            }
            trackstart(w, ch, name);
            Source* src[2] = {v, &conductor};
            // Tracks of a few KB or less end by a count of events (about
            // 3.7 bytes each with the note-offs at the end): the file
            // position lags behind the writer's buffer by up to a kilobyte.
            merge(w, src, t == 0 ? 2 : 1, &v, 1, header + per * (t + 1), per < 8192 ? per * 10 / 37 : -1);
            w.endtrack();
            if (t >= 16)
                delete v;
        }
    }
    for (Voice* v : voices)
        delete v;
    w.finish();
    return 0;
}
