// Helpers shared by the tests: readable byte fixtures, a recording reader,
// temporary files and running the real executable.
#ifndef SMFKIT_TESTUTIL_H
#define SMFKIT_TESTUTIL_H

#include "smfkit/smfkit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testutil {

// s in single quotes, for a shell command line (s holds no quote).
inline std::string quote(const std::string& s)
{
    return "'" + s + "'";
}

// The names in a folder but . and .., sorted: a temporary file left behind
// shows here.
inline std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(std::initializer_list<int> list)
{
    Bytes b;
    for (int v : list)
        b.push_back(static_cast<unsigned char>(v));
    return b;
}

// The 34-byte example of a whole conversion: format 0, one track, division 96.
inline const Bytes example = bytes({
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06,  // MThd, length 6
    0x00, 0x00, 0x00, 0x01, 0x00, 0x60,              // format 0, 1 track, 96 per beat
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0C,  // MTrk, length 12
    0x00, 0x90, 0x3C, 0x64,                          // 22: note on 60, velocity 100
    0x60, 0x80, 0x3C, 0x40,                          // 26: note off 60, velocity 64, at 96
    0x00, 0xFF, 0x2F, 0x00,                          // 30: end of track
});

// The example converted with -note 12: both notes become 72; nothing else
// changes.
inline const Bytes example12 = bytes({
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06,  //
    0x00, 0x00, 0x00, 0x01, 0x00, 0x60,              //
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0C,  //
    0x00, 0x90, 0x48, 0x64,                          // note on 72
    0x60, 0x80, 0x48, 0x40,                          // note off 72
    0x00, 0xFF, 0x2F, 0x00,                          // the writer's end of track
});

// The events of two tracks for fixtures of damaged files, each ended by its
// end-of-track event, and an unknown chunk: merged, the second track's
// events come between the first's.
inline const Bytes noteoften = bytes({
    0x00, 0x90, 0x3C, 0x40,  // t0 note on 60
    0x0A, 0x80, 0x3C, 0x40,  // t10 note off 60
    0x00, 0xFF, 0x2F, 0x00,  // t10 end of track
});
inline const Bytes noteatfive = bytes({
    0x05, 0x91, 0x40, 0x40,  // t5 note on 64, channel 1
    0x00, 0xFF, 0x2F, 0x00,  // t5 end of track
});
inline const Bytes alienchunk = bytes({'X', 'F', 'I', 'H', 0x00, 0x00, 0x00, 0x02, 0x01, 0x02});

inline Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}

// An MThd chunk: format, number of tracks, division.
inline Bytes mthd(int format, int ntracks, int division)
{
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (int v : {format, ntracks, division}) {
        b.push_back(static_cast<unsigned char>(v >> 8));
        b.push_back(static_cast<unsigned char>(v));
    }
    return b;
}

// An MTrk chunk around the given event bytes (delta times included); the
// length field is the data length unless a declared length is given.
inline Bytes mtrk(const Bytes& events, long long declared = -1)
{
    Bytes b = {'M', 'T', 'r', 'k'};
    put32(b, static_cast<uint32_t>(declared < 0 ? static_cast<long long>(events.size()) : declared));
    return cat(b, events);
}

// A variable-length quantity appended to b, or on its own.
inline void putvarlen(Bytes& b, uint32_t v)
{
    unsigned char t[5];
    int n = 0;
    t[n++] = static_cast<unsigned char>(v & 0x7F);
    while ((v >>= 7) != 0)
        t[n++] = static_cast<unsigned char>(0x80 | (v & 0x7F));
    while (n > 0)
        b.push_back(t[--n]);
}
inline Bytes varlen(uint32_t v)
{
    Bytes b;
    putvarlen(b, v);
    return b;
}

// n printable letters.
inline Bytes letters(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>('a' + i % 26);
    return b;
}

// A whole file: a header (format 1 unless one track, division 96) and the
// tracks built from the event bytes.
inline Bytes smf(std::initializer_list<Bytes> tracks, int division = 96)
{
    Bytes b = mthd(tracks.size() == 1 ? 0 : 1, static_cast<int>(tracks.size()), division);
    for (const Bytes& t : tracks)
        b = cat(b, mtrk(t));
    return b;
}

inline std::string format(const char* fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(&s[0], s.size() + 1, fmt, again);
    va_end(again);
    return s;
}

inline std::string hex(const unsigned char* p, long n)
{
    std::string s;
    for (long i = 0; i < n; i++)
        s += format(i ? " %02X" : "%02X", p[i]);
    return s;
}

inline std::string hex(const Bytes& b)
{
    return hex(b.data(), static_cast<long>(b.size()));
}

// A reader that appends one line per callback, for example
// "noteon 0 60 100 @96" (the event's tick time after the @).
// Base is MidiRead or a subclass of it with the same constructors.
template <class Base>
class Recorder : public Base {
public:
    std::vector<std::string> lines;
    bool timed = true;  // append " @tick" to event lines

    Recorder(const Bytes& image) : Base(copyimage(image), static_cast<int32_t>(image.size()), 1) {}
    Recorder(const char* filename) : Base(filename) {}

    std::string joined() const
    {
        std::string s;
        for (const std::string& l : lines)
            s += l + "\n";
        return s;
    }

    void add(const std::string& s) { lines.push_back(timed ? s + format(" @%u", this->abstime_) : s); }

    void header(int f, int n, int u) override { lines.push_back(format("header %d %d %d", f, n, u)); }
    void track(int t, uint32_t len, int ch) override { lines.push_back(format("track %d %u %d", t, len, ch)); }
    void endtrack(int t) override { lines.push_back(format("endtrack %d", t)); }
    void time(int32_t d) override { lines.push_back(format("time %d", d)); }
    void event(int s, int32_t len, const unsigned char* d) override
    {
        add(format("event %02X %d [%s]", s, len, hex(d, len).c_str()));
    }
    void meta(int t, int32_t len, const unsigned char* d) override
    {
        add(format("meta %02X %d [%s]", t, len, hex(d, len).c_str()));
    }
    void text(int t, int32_t len, const char* kind, const unsigned char* d) override
    {
        add(format("text %d %d %s [%s]", t, len, kind ? kind : "null", std::string(d, d + len).c_str()));
    }
    void endoftrack() override { add("endoftrack"); }
    void channelprefix(int c) override { add(format("channelprefix %d", c)); }
    void port(int p) override { add(format("port %d", p)); }
    void seqnumber(int n) override { add(format("seqnumber %d", n)); }
    void smpte(int h, int m, int s, int f, int sf) override { add(format("smpte %d %d %d %d %d", h, m, s, f, sf)); }
    void timesig(int n, int d, int c, int t) override { add(format("timesig %d %d %d %d", n, d, c, t)); }
    void tempo(int32_t t) override { add(format("tempo %d", t)); }
    void keysig(int sf, int mi) override { add(format("keysig %d %d", sf, mi)); }
    void program(int c, int p) override { add(format("program %d %d", c, p)); }
    void control(int c, int n, int v) override { add(format("control %d %d %d", c, n, v)); }
    void bank(int c, int v) override { add(format("bank %d %d", c, v)); }
    void modulation(int c, int v) override { add(format("modulation %d %d", c, v)); }
    void breath(int c, int v) override { add(format("breath %d %d", c, v)); }
    void foot(int c, int v) override { add(format("foot %d %d", c, v)); }
    void portamentotime(int c, int v) override { add(format("portamentotime %d %d", c, v)); }
    void dataentry(int c, int v) override { add(format("dataentry %d %d", c, v)); }
    void volume(int c, int v) override { add(format("volume %d %d", c, v)); }
    void pan(int c, int v) override { add(format("pan %d %d", c, v)); }
    void expression(int c, int v) override { add(format("expression %d %d", c, v)); }
    void banklsb(int c, int v) override { add(format("banklsb %d %d", c, v)); }
    void sustain(int c, int v) override { add(format("sustain %d %d", c, v)); }
    void reverb(int c, int v) override { add(format("reverb %d %d", c, v)); }
    void chorus(int c, int v) override { add(format("chorus %d %d", c, v)); }
    void dataincrement(int c, int v) override { add(format("dataincrement %d %d", c, v)); }
    void datadecrement(int c, int v) override { add(format("datadecrement %d %d", c, v)); }
    void rpnlsb(int c, int v) override { add(format("rpnlsb %d %d", c, v)); }
    void rpnmsb(int c, int v) override { add(format("rpnmsb %d %d", c, v)); }
    void pitchbendrange(int c, int s) override { add(format("pitchbendrange %d %d", c, s)); }
    void noteon(int c, int n, int v) override { add(format("noteon %d %d %d", c, n, v)); }
    void noteoff(int c, int n, int v) override { add(format("noteoff %d %d %d", c, n, v)); }
    void pitchbend(int c, int v) override { add(format("pitchbend %d %d", c, v)); }
    void polyaftertouch(int c, int n, int v) override { add(format("polyaftertouch %d %d %d", c, n, v)); }
    void aftertouch(int c, int v) override { add(format("aftertouch %d %d", c, v)); }
    void songposition(int p) override { add(format("songposition %d", p)); }
    void songselect(int s) override { add(format("songselect %d", s)); }
    void tunerequest() override { add("tunerequest"); }
    void clock() override { add("clock"); }
    void start() override { add("start"); }
    void cont() override { add("cont"); }
    void stop() override { add("stop"); }
    void activesense() override { add("activesense"); }
    void sysex(int32_t len, const unsigned char* d) override
    {
        add(format("sysex %d [%s]", len, hex(d, len).c_str()));
    }
    void xgreset() override { add("xgreset"); }
    void gmreset() override { add("gmreset"); }
    void gsreset() override { add("gsreset"); }
    void gsexit() override { add("gsexit"); }
    void endfile() override { lines.push_back("endfile"); }
    void error(const char* m) override { lines.push_back(format("error %s", m)); }
    void warning(const char* m) override { lines.push_back(format("warning %s", m)); }
    void percent(int p) override { lines.push_back(format("percent %d", p)); }

    // Access to the reader's state for tests.
    using Base::abstime_;
    using Base::curpos_;
    using Base::bufleft_;
    using Base::bufofs_;
    using Base::eof_;
    using Base::eventpos_;
    using Base::millidiv_;
    using Base::millifrac_;
    using Base::millis_;
    using Base::runstatus_;
    using Base::tempo_;
    using Base::trackchannel_;
    using Base::unitsperbeat_;
    using Base::varlenbytes_;
    using Base::lastpercent_;
    using Base::ntracks_;

private:
    static const unsigned char* copyimage(const Bytes& b)
    {
        auto* p = static_cast<unsigned char*>(std::malloc(b.empty() ? 1 : b.size()));
        std::copy(b.begin(), b.end(), p);
        return p;
    }
};

using RecordingReader = Recorder<MidiRead>;

// A file in a fresh temporary directory, removed with the object.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/smfkit-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir_ = d ? d : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

inline void writefile(const std::string& path, const Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

inline Bytes readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Runs a shell command line; returns its exit status, with its standard
// output and standard error captured into out and err.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline Result run(const std::string& command)
{
    TempDir d;
    std::string o = d.path("out"), e = d.path("err");
    int rc = std::system((command + " >'" + o + "' 2>'" + e + "' </dev/null").c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    Bytes ob = readfile(o), eb = readfile(e);
    r.out.assign(ob.begin(), ob.end());
    r.err.assign(eb.begin(), eb.end());
    return r;
}

// Pitchnudge with the given arguments (already quoted as needed).
inline Result pitchnudge(const std::string& args)
{
    return run(std::string("'") + PITCHNUDGE_EXE + "' " + args);
}

// The corpus folder from SMFKIT_CORPUS, or empty when it is unset.
inline std::string corpusdir()
{
    const char* c = std::getenv("SMFKIT_CORPUS");
    return c ? c : "";
}

// Every .mid file below the corpus folder (sorted).
inline std::vector<std::string> corpusfiles()
{
    std::vector<std::string> files;
    std::string dir = corpusdir();
    if (dir.empty())
        return files;
    std::string cmd = "find '" + dir + "' -type f -iname '*.mid' | sort";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            files.push_back(s);
        }
        pclose(p);
    }
    return files;
}

}  // namespace testutil

#endif
