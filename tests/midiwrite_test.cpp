// The writer: the bytes of every operation, the buffer window over the
// output file, completing the file, write errors, outputs that cannot be
// sought, and files that read back through the reader unchanged.
#include "smfkit/smfkit.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testutil;

namespace {

const char* const writeerror = "write error (maybe disk full)";
const char* const largepause = "generating unrealistic large pause";

// A writer that keeps its reports and completes the file from its own
// destructor, so that the reports of the completion reach it too.
class Writer : public MidiWrite {
public:
    explicit Writer(const char* name) : MidiWrite(name) {}
    explicit Writer(const std::string& name) : Writer(name.c_str()) {}
    ~Writer() override { finish(); }

    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    void error(const char* m) override { errors.push_back(m); }
    void warning(const char* m) override { warnings.push_back(m); }
};

// Restores the library-wide running-status switch when a test ends.
struct RunningStatusGuard {
    int saved = userunningstatus;
    ~RunningStatusGuard() { userunningstatus = saved; }
};

// Standard error redirected into a file while the object lives.
class StderrCapture {
public:
    StderrCapture() : path_(dir_.path("stderr"))
    {
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        Bytes b = readfile(path_);
        return std::string(b.begin(), b.end());
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});

// Event bytes followed by the end-of-track event with delta 0.
Bytes ended(std::initializer_list<int> events)
{
    return cat(bytes(events), eot);
}

// n data bytes (all below 0x70, so never a status byte or F7).
Bytes pattern(size_t n, int start = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>((start + i) % 0x70);
    return b;
}

// A system exclusive body of 5000 bytes in file form: the length field
// A7 06 (4998), 4997 message bytes and F7.
Bytes longsysex()
{
    Bytes b = cat(bytes({0xA7, 0x06}), pattern(4997));
    b.push_back(0xF7);
    return b;
}

// n note-ons one tick apart on one channel, and the bytes they become:
// the status once, then running status.
void notes(MidiWrite& w, int n, int channel)
{
    for (int i = 0; i < n; i++) {
        w.time(1);
        w.noteon(channel, 60 + i % 12, 100);
    }
}

Bytes notebytes(int n, int channel)
{
    Bytes b;
    for (int i = 0; i < n; i++) {
        b.push_back(0x01);
        if (i == 0)
            b.push_back(static_cast<unsigned char>(0x90 + channel));
        b.push_back(static_cast<unsigned char>(60 + i % 12));
        b.push_back(0x64);
    }
    return cat(b, eot);
}

// What the output file holds on disk once the writer has written out all
// that left its window: the window's bytes are not there yet.
Bytes ondisk(MidiWrite& w, const std::string& path)
{
    w.writeout();
    return readfile(path);
}

// Everything a descriptor delivers up to its end.
Bytes drain(int fd)
{
    Bytes b;
    unsigned char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        b.insert(b.end(), chunk, chunk + n);
    }
    return b;
}

// ---------------------------------------------------------------------------
// Exact bytes. A row's calls go into the one track of a format 0 file whose
// header was written with 0 tracks; the row gives that track's data with
// the end-of-track event. Rows marked whole start from a bare writer and
// give the whole file.

struct Row {
    const char* name;
    std::function<void(MidiWrite&)> calls;
    Bytes expected;
    int warnings = 0;  // reports of "generating unrealistic large pause"
    bool whole = false;
    int shortened = 0;  // reports of a pause shortened to 0x0FFFFFFF ticks
};

const unsigned char gm[7] = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
const unsigned char note[2] = {0x3C, 0x64};

const std::vector<Row>& rows()
{
    static const std::vector<Row> r = {
        // Channel messages and running status.
        {"NoteOnTwice", [](MidiWrite& w) { w.noteon(0, 60, 100); w.noteon(0, 60, 100); },
         ended({0x00, 0x90, 0x3C, 0x64,     // note-on
                0x00, 0x3C, 0x64})},        // running status
        {"NoteOffZeroAfterNoteOnSameChannel", [](MidiWrite& w) { w.noteon(0, 60, 100); w.noteoff(0, 60, 0); },
         ended({0x00, 0x90, 0x3C, 0x64,     // note-on
                0x00, 0x3C, 0x00})},        // note-on velocity 0, status left out
        {"NoteOffZeroAfterControlChange", [](MidiWrite& w) { w.control(0, 7, 100); w.noteoff(0, 60, 0); },
         ended({0x00, 0xB0, 0x07, 0x64,     // volume
                0x00, 0x80, 0x3C, 0x00})},  // a real note-off
        {"NoteOffZeroAfterNoteOnOtherChannel", [](MidiWrite& w) { w.noteon(3, 60, 100); w.noteoff(0, 60, 0); },
         ended({0x00, 0x93, 0x3C, 0x64,     // note-on channel 3
                0x00, 0x90, 0x3C, 0x00})},  // note-on velocity 0 on channel 0
        {"NoteOffVelocity64AfterNoteOn", [](MidiWrite& w) { w.noteon(0, 60, 100); w.noteoff(0, 60, 64); },
         ended({0x00, 0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C, 0x40})},
        {"NoteOffZeroFirstInTrack", [](MidiWrite& w) { w.noteoff(2, 60, 0); },
         ended({0x00, 0x82, 0x3C, 0x00})},
        {"NoteOffsShareTheirStatus", [](MidiWrite& w) { w.noteoff(1, 60, 64); w.noteoff(1, 62, 64); },
         ended({0x00, 0x81, 0x3C, 0x40, 0x00, 0x3E, 0x40})},
        {"NoteOnAfterNoteOff", [](MidiWrite& w) { w.noteoff(0, 60, 64); w.noteon(0, 60, 100); },
         ended({0x00, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x64})},
        {"NoteOnOtherChannel", [](MidiWrite& w) { w.noteon(0, 60, 100); w.noteon(1, 60, 100); },
         ended({0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x3C, 0x64})},
        {"ControlChangeTwice", [](MidiWrite& w) { w.control(2, 7, 100); w.control(2, 7, 100); },
         ended({0x00, 0xB2, 0x07, 0x64, 0x00, 0xB2, 0x07, 0x64})},
        {"OtherChannelMessagesKeepStatus",
         [](MidiWrite& w) {
             for (int i = 0; i < 2; i++)
                 w.polyaftertouch(0, 60, 30);
             for (int i = 0; i < 2; i++)
                 w.program(0, 5);
             for (int i = 0; i < 2; i++)
                 w.aftertouch(0, 20);
             for (int i = 0; i < 2; i++)
                 w.pitchbend(0, 8192);
         },
         ended({0x00, 0xA0, 0x3C, 0x1E, 0x00, 0xA0, 0x3C, 0x1E, 0x00, 0xC0, 0x05, 0x00, 0xC0, 0x05,
                0x00, 0xD0, 0x14, 0x00, 0xD0, 0x14, 0x00, 0xE0, 0x00, 0x40, 0x00, 0xE0, 0x00, 0x40})},
        {"PitchBendValues",
         [](MidiWrite& w) {
             w.pitchbend(0, 8192);
             w.pitchbend(0, 16383);
             w.pitchbend(15, 0);
         },
         ended({0x00, 0xE0, 0x00, 0x40,     // centre
                0x00, 0xE0, 0x7F, 0x7F,     // top
                0x00, 0xEF, 0x00, 0x00})},  // bottom, channel 15
        {"PitchBendRange", [](MidiWrite& w) { w.time(5); w.pitchbendrange(1, 12); },
         ended({0x05, 0xB1, 0x65, 0x00,     // RPN MSB 0 after the pending delta
                0x00, 0xB1, 0x64, 0x00,     // RPN LSB 0
                0x00, 0xB1, 0x06, 0x0C})},  // data entry 12
        // A copy's data bytes of 128 to 255, as a damaged file holds them.
        {"CopiesKeepDataBytesOf8Bits",
         [](MidiWrite& w) {
             w.keepbytes(true);
             w.noteon(0, 0x3C, 0xE4);
             w.control(0, 0x07, 0xFF);
         },
         ended({0x00, 0x90, 0x3C, 0xE4, 0x00, 0xB0, 0x07, 0xFF})},
        {"NoteOnAfterMeta", [](MidiWrite& w) { w.noteon(0, 60, 100); w.tempo(500000); w.noteon(0, 60, 100); },
         ended({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x64})},
        {"NoteOnAfterSysex", [](MidiWrite& w) { w.noteon(0, 60, 100); w.gmreset(); w.noteon(0, 60, 100); },
         ended({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
                0x00, 0x90, 0x3C, 0x64})},
        {"RunningStatusSwitchedOff",
         [](MidiWrite& w) {
             userunningstatus = 0;
             w.noteon(0, 60, 100);
             w.noteon(0, 60, 100);
             w.noteoff(0, 60, 0);
             w.noteoff(0, 62, 64);
             w.noteoff(0, 62, 64);
             w.event(0x80, 2, note);
         },
         ended({0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x00,
                0x00, 0x80, 0x3E, 0x40, 0x00, 0x80, 0x3E, 0x40, 0x00, 0x80, 0x3C, 0x64})},

        // System messages.
        {"SongPosition300", [](MidiWrite& w) { w.songposition(300); },
         ended({0x00, 0xF2, 0x2C, 0x02})},
        {"SongSelect", [](MidiWrite& w) { w.songselect(5); }, ended({0x00, 0xF3, 0x05})},
        {"OneByteSystemMessages",
         [](MidiWrite& w) {
             w.tunerequest();
             w.clock();
             w.start();
             w.cont();
             w.stop();
             w.activesense();
         },
         ended({0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE})},
        {"ClockThenNoteOn", [](MidiWrite& w) { w.noteon(0, 60, 100); w.clock(); w.noteon(0, 60, 100); },
         ended({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF8, 0x00, 0x90, 0x3C, 0x64})},

        // System exclusive.
        {"GmReset", [](MidiWrite& w) { w.gmreset(); }, ended({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})},
        {"GsReset", [](MidiWrite& w) { w.gsreset(); },
         ended({0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
        {"GsExit", [](MidiWrite& w) { w.gsexit(); },
         ended({0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7})},
        {"XgReset", [](MidiWrite& w) { w.xgreset(); },
         ended({0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})},
        {"SysexWithoutLeadingF0", [](MidiWrite& w) { w.sysex(6, gm + 1); },
         ended({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})},
        // An F0 in front is a byte of the message (the reader delivers such
        // bodies, F0 F0 05 ... in a file): kept, so that a copy reads the same.
        {"SysexBeginningWithF0", [](MidiWrite& w) { w.sysex(7, gm); },
         ended({0x00, 0xF0, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})},
        {"Sysex5000Bytes", [](MidiWrite& w) { Bytes b = longsysex(); w.sysex(5000, b.data()); },
         cat(cat(bytes({0x00, 0xF0}), longsysex()), eot)},
        {"MissingDataWritesNothing",
         [](MidiWrite& w) {
             w.time(7);
             w.sysex(5, nullptr);
             w.meta(0x01, 3, nullptr);
             w.event(0x90, 2, nullptr);
             w.sysex(-1, gm);
             w.meta(0x01, -1, gm);
             w.event(0x90, -2, note);
             w.noteon(0, 60, 100);
         },
         ended({0x07, 0x90, 0x3C, 0x64})},  // the pending delta waits for this event

        // Raw events.
        {"EventNoteRunningStatus",
         [](MidiWrite& w) {
             w.control(0, 7, 100);
             w.event(0x90, 2, note);
             w.event(0x90, 2, note);
             w.noteon(0, 62, 100);
         },
         ended({0x00, 0xB0, 0x07, 0x64,     // volume
                0x00, 0x90, 0x3C, 0x64,     // status differs from the control change
                0x00, 0x3C, 0x64,           // the same raw event again
                0x00, 0x3E, 0x64})},        // a note-on follows the raw one
        {"EventOtherStatuses",
         [](MidiWrite& w) {
             static const unsigned char prog[1] = {0x05};
             static const unsigned char text[4] = {0x01, 0x02, 0x68, 0x69};
             static const unsigned char sx[4] = {0x03, 0x43, 0x10, 0xF7};
             w.event(0xA0, 2, note);
             w.event(0xA0, 2, note);
             w.event(0xC0, 1, prog);
             w.event(0xC0, 1, prog);
             w.event(0xFF, 4, text);
             w.event(0xF8, 0, nullptr);
             w.event(0xF0, 4, sx);
         },
         ended({0x00, 0xA0, 0x3C, 0x64, 0x00, 0xA0, 0x3C, 0x64,  // key pressure twice
                0x00, 0xC0, 0x05, 0x00, 0xC0, 0x05,           // program change twice
                0x00, 0xFF, 0x01, 0x02, 0x68, 0x69,           // a text meta event
                0x00, 0xF8,                                   // clock
                0x00, 0xF0, 0x03, 0x43, 0x10, 0xF7})},        // system exclusive
        {"Event1500Bytes", [](MidiWrite& w) { Bytes b = pattern(1500); w.event(0xF7, 1500, b.data()); },
         cat(cat(bytes({0x00, 0xF7}), pattern(1500)), eot)},

        // Meta events.
        {"TextLengthFromText", [](MidiWrite& w) { w.text(3, -1, "Piano"); },
         ended({0x00, 0xFF, 0x03, 0x05, 0x50, 0x69, 0x61, 0x6E, 0x6F})},
        {"TextLengthZero", [](MidiWrite& w) { w.text(1, 0, "Piano"); }, ended({0x00, 0xFF, 0x01, 0x00})},
        {"TextGivenLength", [](MidiWrite& w) { w.text(5, 2, "Piano"); },
         ended({0x00, 0xFF, 0x05, 0x02, 0x50, 0x69})},
        {"MetaAnyType",
         [](MidiWrite& w) {
             static const unsigned char d[3] = {1, 2, 3};
             w.meta(0x7F, 3, d);
             w.meta(0x60, 0, nullptr);
         },
         ended({0x00, 0xFF, 0x7F, 0x03, 0x01, 0x02, 0x03, 0x00, 0xFF, 0x60, 0x00})},
        {"Meta2000Bytes", [](MidiWrite& w) { Bytes b = pattern(2000); w.meta(0x7F, 2000, b.data()); },
         cat(cat(bytes({0x00, 0xFF, 0x7F, 0x8F, 0x50}), pattern(2000)), eot)},
        {"TempoLow24Bits", [](MidiWrite& w) { w.tempo(500000); w.tempo(0x7F07A120); },
         ended({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})},
        {"TimeSignature", [](MidiWrite& w) { w.timesig(6, 8, 24, 8); w.timesig(3, 3, 24, 8); },
         ended({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,     // 6/8
                0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08})},  // 3/3 becomes exponent 2
        {"KeySignature", [](MidiWrite& w) { w.keysig(-3, 1); }, ended({0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01})},
        {"SequenceNumber", [](MidiWrite& w) { w.seqnumber(258); }, ended({0x00, 0xFF, 0x00, 0x02, 0x01, 0x02})},
        {"Smpte", [](MidiWrite& w) { w.smpte(1, 2, 3, 4, 5); },
         ended({0x00, 0xFF, 0x54, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05})},
        {"ChannelPrefixAndPort", [](MidiWrite& w) { w.channelprefix(9); w.port(1); },
         ended({0x00, 0xFF, 0x20, 0x01, 0x09, 0x00, 0xFF, 0x21, 0x01, 0x01})},

        // Delta times.
        {"DeltasAddUp", [](MidiWrite& w) { w.time(10); w.time(20); w.noteon(0, 60, 100); },
         ended({0x1E, 0x90, 0x3C, 0x64})},
        {"PauseAbove24Bits", [](MidiWrite& w) { w.time(0x1000000); w.noteon(0, 60, 100); },
         ended({0x88, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x64}), 1},
        {"Pause24Bits", [](MidiWrite& w) { w.time(0xFFFFFF); w.noteon(0, 60, 100); },
         ended({0x87, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64})},
        {"PausesAddUpSilently",
         [](MidiWrite& w) {
             for (int i = 0; i < 3; i++)
                 w.time(0xFFFFFF);
             w.noteon(0, 60, 100);
         },
         ended({0x97, 0xFF, 0xFF, 0x7D, 0x90, 0x3C, 0x64})},  // 0x2FFFFFD
        // A pause that four 7-bit groups cannot hold: written as the
        // largest, and reported as an error (the event comes early).
        {"PendingAbove28BitsWrittenAsLargest",
         [](MidiWrite& w) {
             for (int i = 0; i < 16; i++)
                 w.time(0xFFFFFF);
             w.time(0x20);  // 0x10000010 pending
             w.noteon(0, 60, 100);
         },
         ended({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64}), 0, false, 1},
        {"PendingPauseDoesNotWrap",
         [](MidiWrite& w) {
             w.time(0xFFFFFFF0);
             w.time(0x20);  // the sum does not fit 32 bits
             w.noteon(0, 60, 100);
         },
         ended({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64}), 1, false, 1},
        {"DropPause", [](MidiWrite& w) { w.time(50); w.droppause(); w.noteon(0, 60, 100); },
         ended({0x00, 0x90, 0x3C, 0x64})},
        {"TrailingPauseOnEndOfTrack", [](MidiWrite& w) { w.noteon(0, 60, 100); w.time(40); },
         bytes({0x00, 0x90, 0x3C, 0x64, 0x28, 0xFF, 0x2F, 0x00})},
        {"EndOfTrackOnce",
         [](MidiWrite& w) {
             w.noteon(0, 60, 100);
             w.time(7);
             w.endoftrack();
             w.time(30);  // after the end: never written
             w.endoftrack();
         },
         bytes({0x00, 0x90, 0x3C, 0x64, 0x07, 0xFF, 0x2F, 0x00})},
        {"EventAfterEndOfTrack", [](MidiWrite& w) { w.endoftrack(); w.time(3); w.noteon(0, 60, 100); },
         bytes({0x00, 0xFF, 0x2F, 0x00, 0x03, 0x90, 0x3C, 0x64})},

        // Whole files: framing and completion.
        {"NothingWritten", [](MidiWrite&) {}, {}, 0, true},
        {"HeaderWithoutTrack", [](MidiWrite& w) { w.header(1, 5, 96); }, mthd(1, 5, 96), 0, true},
        {"OneEmptyTrack", [](MidiWrite& w) { w.header(1, 0, 96); w.track(); },
         bytes({0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x60,
                0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x04, 0x00, 0xFF, 0x2F, 0x00}),
         0, true},
        {"EndTrackTwice",
         [](MidiWrite& w) {
             w.header(0, 0, 96);
             w.track();
             w.noteon(0, 60, 100);
             w.endtrack();
             w.endtrack();
         },
         smf({ended({0x00, 0x90, 0x3C, 0x64})}), 0, true},
        {"TrackTwiceWithoutEndTrack",
         [](MidiWrite& w) {
             w.header(1, 0, 96);
             w.track();
             w.noteon(0, 60, 100);
             w.time(5);
             w.track();
             w.noteon(0, 60, 100);  // a new track starts without running status
         },
         smf({bytes({0x00, 0x90, 0x3C, 0x64, 0x05, 0xFF, 0x2F, 0x00}), ended({0x00, 0x90, 0x3C, 0x64})}), 0, true},
        {"TrackClearsPendingPause",
         [](MidiWrite& w) {
             w.header(1, 0, 96);
             w.track();
             w.endoftrack();
             w.time(30);
             w.track();
             w.noteon(0, 60, 100);
         },
         smf({eot, ended({0x00, 0x90, 0x3C, 0x64})}), 0, true},
        {"TrackStartsWithoutRunningStatus",
         [](MidiWrite& w) {
             w.header(1, 0, 96);
             w.track();
             w.endoftrack();
             w.noteon(0, 60, 100);
             w.track();
             w.noteon(0, 60, 100);
         },
         smf({cat(eot, bytes({0x00, 0x90, 0x3C, 0x64})), ended({0x00, 0x90, 0x3C, 0x64})}), 0, true},
        {"EndTrackBeforeAnyTrack", [](MidiWrite& w) { w.header(0, 2, 96); w.endoftrack(); w.endtrack(); },
         mthd(0, 2, 96), 0, true},
        {"NegativeDivision", [](MidiWrite& w) { w.header(0, 0, -7640); }, mthd(0, 0, 0xE228), 0, true},
        {"FixedWidthNumbers",
         [](MidiWrite& w) {
             w.write16(0x1234);
             w.write16(-2);
             w.write24(500000);
             w.write24(0x7F07A120);  // bits 24-31 are dropped
             w.write32(0x01020304);
             w.write32(-1);
         },
         bytes({0x12, 0x34, 0xFF, 0xFE, 0x07, 0xA1, 0x20, 0x07, 0xA1, 0x20, 0x01, 0x02, 0x03, 0x04,
                0xFF, 0xFF, 0xFF, 0xFF}),
         0, true},
    };
    return r;
}

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class WriterBytes : public ::testing::TestWithParam<Row> {};

TEST_P(WriterBytes, Exact)
{
    const Row& row = GetParam();
    RunningStatusGuard guard;
    TempDir d;
    std::string path = d.path("out.mid");
    std::vector<std::string> warnings, errors;
    {
        Writer w(path);
        ASSERT_NE(w.getf(), nullptr);
        if (!row.whole) {
            w.header(0, 0, 96);
            w.track();
        }
        row.calls(w);
        w.finish();
        warnings = w.warnings;
        errors = w.errors;
    }
    Bytes want = row.whole ? row.expected : smf({row.expected});
    EXPECT_EQ(hex(readfile(path)), hex(want));
    EXPECT_EQ(warnings, std::vector<std::string>(static_cast<size_t>(row.warnings), largepause));
    EXPECT_EQ(errors, std::vector<std::string>(static_cast<size_t>(row.shortened),
                                               "pause too long for a delta time, shortened to 0x0FFFFFFF ticks"));
}

INSTANTIATE_TEST_SUITE_P(Rows, WriterBytes, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Writes calls into a bare file (no header) and returns its bytes.
Bytes written(const std::function<void(MidiWrite&)>& calls)
{
    TempDir d;
    std::string path = d.path("out.mid");
    {
        Writer w(path);
        calls(w);
    }
    return readfile(path);
}

TEST(WriterNumbers, VariableLength)
{
    const struct {
        uint32_t value;
        Bytes expected;
    } cases[] = {
        {0, bytes({0x00})},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0x81, 0x00})},
        {0x2000, bytes({0xC0, 0x00})},
        {0x3FFF, bytes({0xFF, 0x7F})},
        {0x4000, bytes({0x81, 0x80, 0x00})},
        {0x1FFFFF, bytes({0xFF, 0xFF, 0x7F})},
        {0x200000, bytes({0x81, 0x80, 0x80, 0x00})},
        {0x0FFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
        // Beyond four 7-bit groups: the largest value that fits.
        {0x10000000, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
        {0xFFFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format("value 0x%X", c.value));
        EXPECT_EQ(hex(written([&](MidiWrite& w) { w.writevarlen(c.value); })), hex(c.expected));
        // The same number as the delta time of a channel message, which
        // takes the one- and two-byte cases its own way; a second message
        // after it, in running status, with a delta of the other length.
        if (c.value > 0x0FFFFFFF)
            continue;
        uint32_t other = c.value < 0x80 ? 0x80 : 0;
        Bytes want = cat(cat(c.expected, bytes({0x90, 0x3C, 0x64})),
                         cat(other ? bytes({0x81, 0x00}) : bytes({0x00}), bytes({0x3E, 0x64})));
        EXPECT_EQ(hex(written([&](MidiWrite& w) {
                      w.time(c.value);
                      w.noteon(0, 60, 100);
                      w.time(other);
                      w.noteon(0, 62, 100);
                  })),
                  hex(want));
    }
}

TEST(WriterEvents, ControllerShortcuts)
{
    const struct {
        void (MidiWrite::*op)(int, int);
        int controller;
    } shortcuts[] = {
        {&MidiWrite::bank, 0},           {&MidiWrite::modulation, 1},     {&MidiWrite::breath, 2},
        {&MidiWrite::foot, 4},           {&MidiWrite::portamentotime, 5}, {&MidiWrite::dataentry, 6},
        {&MidiWrite::volume, 7},         {&MidiWrite::pan, 10},           {&MidiWrite::expression, 11},
        {&MidiWrite::banklsb, 32},       {&MidiWrite::sustain, 64},       {&MidiWrite::reverb, 91},
        {&MidiWrite::chorus, 93},        {&MidiWrite::dataincrement, 96}, {&MidiWrite::datadecrement, 97},
        {&MidiWrite::rpnlsb, 100},       {&MidiWrite::rpnmsb, 101},
    };
    Bytes want;
    int value = 1;
    for (const auto& s : shortcuts)
        want = cat(want, bytes({0x00, 0xB5, s.controller, value++}));
    Bytes got = written([&](MidiWrite& w) {
        w.header(0, 0, 96);
        w.track();
        int v = 1;
        for (const auto& s : shortcuts)
            (w.*s.op)(5, v++);
    });
    EXPECT_EQ(hex(got), hex(smf({cat(want, eot)})));
}

TEST(WriterEvents, TimeSignatureDenominators)
{
    const struct {
        int denom;
        int exponent;
    } cases[] = {
        {1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 7}, {256, 8},
        // Up to 2^15, the reader's range, so that a copy keeps the exponent.
        {512, 9}, {32768, 15},
        // Not a power of two from 1 to 32768: a quarter note.
        {3, 2}, {0, 2}, {-4, 2}, {65536, 2}, {6, 2},
    };
    Bytes want;
    for (const auto& c : cases)
        want = cat(want, bytes({0x00, 0xFF, 0x58, 0x04, 0x04, c.exponent, 0x18, 0x08}));
    Bytes got = written([&](MidiWrite& w) {
        w.header(0, 0, 96);
        w.track();
        for (const auto& c : cases)
            w.timesig(4, c.denom, 24, 8);
    });
    EXPECT_EQ(hex(got), hex(smf({cat(want, eot)})));
}

// Calls that only a faulty program makes stop it with a report.
// Values no file may hold: reported through error(), the event left out
// (its delta time goes on to the next event), the rest written, and
// finish() says the file is not whole. A copy (keepbytes) writes data bytes
// of 128 to 255 as they stand, and refuses the rest alike.
TEST(WriterRefuses, ValuesNoFileMayHold)
{
    const char* channel = "channel outside 0-15 not written";
    const char* data = "data byte outside 0-127 not written";
    const char* length = "meta event length does not fit, not written";
    static const unsigned char two[2] = {1, 2};
    const struct {
        const char* name;
        std::function<void(MidiWrite&)> calls;  // before a note-on 60 at delta 5
        const char* error;
        Bytes written;  // what comes before the note-on's data bytes
    } cases[] = {
        {"channel 16", [](MidiWrite& w) { w.noteon(16, 60, 100); }, channel, bytes({0x0F, 0x90})},
        {"channel -1", [](MidiWrite& w) { w.volume(-1, 100); }, channel, bytes({0x0F, 0x90})},
        {"a channel 16 in a copy", [](MidiWrite& w) { w.keepbytes(true); w.program(16, 1); }, channel,
         bytes({0x0F, 0x90})},
        {"note 200", [](MidiWrite& w) { w.noteon(0, 200, 100); }, data, bytes({0x0F, 0x90})},
        {"velocity 300", [](MidiWrite& w) { w.noteoff(3, 60, 300); }, data, bytes({0x0F, 0x90})},
        {"a negative value", [](MidiWrite& w) { w.control(0, 7, -1); }, data, bytes({0x0F, 0x90})},
        {"program 128", [](MidiWrite& w) { w.program(0, 128); }, data, bytes({0x0F, 0x90})},
        {"pressure 128", [](MidiWrite& w) { w.polyaftertouch(0, 60, 128); }, data, bytes({0x0F, 0x90})},
        {"channel pressure 255", [](MidiWrite& w) { w.aftertouch(0, 255); }, data, bytes({0x0F, 0x90})},
        {"pitch bend 16384", [](MidiWrite& w) { w.pitchbend(0, 16384 + 300); }, data, bytes({0x0F, 0x90})},
        {"pitch bend -1", [](MidiWrite& w) { w.pitchbend(0, -1); }, data, bytes({0x0F, 0x90})},
        {"song position 16384", [](MidiWrite& w) { w.songposition(16384); }, data, bytes({0x0F, 0x90})},
        {"song 128", [](MidiWrite& w) { w.songselect(128); }, data, bytes({0x0F, 0x90})},
        {"meta type 128", [](MidiWrite& w) { w.meta(0x80, 2, two); }, data, bytes({0x0F, 0x90})},
        {"a meta length of 2^28", [](MidiWrite& w) { w.meta(0x01, 0x10000000, two); }, length, bytes({0x0F, 0x90})},
        {"a value above 255 in a copy", [](MidiWrite& w) { w.keepbytes(true); w.noteon(0, 60, 256); }, data,
         bytes({0x0F, 0x90})},
        // The copy's bytes of 8 bits pass, and the note after it takes the
        // running status.
        {"note 200 in a copy", [](MidiWrite& w) { w.keepbytes(true); w.noteon(0, 200, 100); }, nullptr,
         bytes({0x0A, 0x90, 0xC8, 0x64, 0x05})},
    };
    TempDir d;
    std::string path = d.path("out.mid");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool whole = true;
        std::vector<std::string> errors;
        {
            Writer w(path);
            w.header(0, 1, 96);
            w.track();
            w.time(10);
            c.calls(w);
            w.time(5);
            w.noteon(0, 60, 100);
            whole = w.finish();
            errors = w.errors;
        }
        EXPECT_EQ(whole, c.error == nullptr);
        EXPECT_EQ(errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>());
        Bytes tail = bytes({0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00});
        EXPECT_EQ(hex(readfile(path)), hex(cat(mthd(0, 1, 96), mtrk(cat(c.written, tail)))));
        if (c.error) {
            EXPECT_EQ(smfkit::errorcode(c.error), c.error == channel  ? smfkit::Errc::badchannel
                                                  : c.error == length ? smfkit::Errc::metalength
                                                                      : smfkit::Errc::databyte);
        }
    }
}

TEST(WriterDeathTest, Preconditions)
{
    const struct {
        const char* name;
        std::function<void(MidiWrite&)> calls;
        const char* report;
    } cases[] = {
        {"data byte as status", [](MidiWrite& w) { w.event(0x7F, 0, nullptr); }, "code >= 0x80"},
        {"seek past the end", [](MidiWrite& w) { w.writebyte(1); w.seek(2); }, "pos >= 0 && pos <= filesize_"},
        {"negative seek", [](MidiWrite& w) { w.seek(-1); }, "pos >= 0 && pos <= filesize_"},
        // The track count goes to offset 10, beyond the 8 bytes of the chunk.
        {"track before header", [](MidiWrite& w) { w.track(); w.finish(); }, "pos >= 0 && pos <= filesize_"},
    };
    TempDir d;
    std::string path = d.path("out.mid");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                MidiWrite w(path.c_str());
                c.calls(w);
            },
            std::string("Assertion failed: ") + c.report + ", file SMFKIT, line");
    }
}


// ---------------------------------------------------------------------------
// The buffer window over the file. What the file on disk holds shows which
// bytes have left the window.

TEST(WriterBuffer, FullWindowFlushesOnlyForTheNextByte)
{
    TempDir d;
    std::string path = d.path("out.mid");
    const Bytes head = pattern(10, 50), block = pattern(1024, 5);
    {
        Writer w(path);
        w.writebytes(10, head.data());
        w.seek(0);
        w.writebytes(1024, block.data());  // exactly the room there is
        EXPECT_EQ(ondisk(w, path).size(), 0u);
        w.writebyte(0x7F);  // no room: the window goes out first
        EXPECT_EQ(hex(ondisk(w, path)), hex(block));
    }
    EXPECT_EQ(hex(readfile(path)), hex(cat(block, bytes({0x7F}))));
}

TEST(WriterBuffer, SeeksInsideAndOutsideTheWindow)
{
    TempDir d;
    std::string path = d.path("out.mid");
    {
        Writer w(path);
        const Bytes a(1000, 0x11), b(100, 0x22);
        w.writebytes(1000, a.data());
        w.writebytes(100, b.data());  // 24 bytes of room: the window moves to 1000
        EXPECT_EQ(ondisk(w, path).size(), 1000u);

        w.seek(1100);  // where the writer stands
        w.seek(1050);  // inside the window
        w.writebyte(0x33);
        w.seek(1100);  // the end of the window's valid bytes
        w.writebyte(0x44);
        EXPECT_EQ(ondisk(w, path).size(), 1000u);

        w.seek(999);  // one before the window: it goes out
        Bytes disk = ondisk(w, path);
        ASSERT_EQ(disk.size(), 1101u);
        EXPECT_EQ(disk[1050], 0x33);
        EXPECT_EQ(disk[1100], 0x44);

        w.writebyte(0x55);  // the window now starts at 999
        EXPECT_EQ(ondisk(w, path)[999], 0x11);
        w.seek(1001);  // one beyond the window's single valid byte
        EXPECT_EQ(ondisk(w, path)[999], 0x55);
        w.writebyte(0x66);

        // A track begins at the end of the output: overwriting did not move it.
        w.track();
    }
    Bytes want(1101, 0x22);
    std::fill(want.begin(), want.begin() + 1000, 0x11);
    want[999] = 0x55;
    want[1001] = 0x66;
    want[1050] = 0x33;
    want[1100] = 0x44;
    want[10] = 0x00;  // the track count
    want[11] = 0x01;
    want = cat(want, mtrk(eot));
    EXPECT_EQ(hex(readfile(path)), hex(want));
}

TEST(WriterBuffer, FullBlockAfterTheBufferStart)
{
    TempDir d;
    std::string path = d.path("out.mid");
    const Bytes head = pattern(10, 50), block = pattern(1024, 5);
    {
        Writer w(path);
        w.writebytes(10, head.data());
        w.writebytes(1024, block.data());  // the 10 bytes go out, the block fills the window
        EXPECT_EQ(hex(ondisk(w, path)), hex(head));
        w.writebyte(0x7F);
        EXPECT_EQ(hex(ondisk(w, path)), hex(cat(head, block)));
    }
    EXPECT_EQ(hex(readfile(path)), hex(cat(cat(head, block), bytes({0x7F}))));
}

TEST(WriterBuffer, BlockLargerThanTheBuffer)
{
    TempDir d;
    std::string path = d.path("out.mid");
    const Bytes head = pattern(10, 50), big = pattern(3000, 7);
    {
        Writer w(path);
        w.writebytes(10, head.data());
        w.writebytes(3000, big.data());  // straight to the stream, after the window
        EXPECT_EQ(hex(ondisk(w, path)), hex(cat(head, big)));
        w.writebyte(0x7F);
        w.seek(5);  // back into bytes that never were in the window
        w.writebyte(0x70);
    }
    Bytes want = cat(cat(head, big), bytes({0x7F}));
    want[5] = 0x70;
    EXPECT_EQ(hex(readfile(path)), hex(want));
}

TEST(WriterBuffer, LengthPatchedAfterItLeftTheWindow)
{
    TempDir d;
    std::string path = d.path("out.mid");
    {
        Writer w(path);
        w.header(0, 0, 96);
        w.track();
        notes(w, 600, 0);  // 1800 bytes of events
        EXPECT_GT(ondisk(w, path).size(), 22u);  // the length field is on disk already
        w.endtrack();
    }
    EXPECT_EQ(hex(readfile(path)), hex(smf({notebytes(600, 0)})));
}

TEST(WriterBuffer, SeveralLongTracks)
{
    TempDir d;
    std::string path = d.path("out.mid");
    {
        MidiWrite w(path.c_str());  // its own destructor completes the file
        w.header(1, 0, 480);
        for (int t = 0; t < 4; t++) {
            w.track();
            notes(w, 400 + 150 * t, t);
            if (t % 2 == 0)
                w.endtrack();  // the others end with the next track or the destructor
        }
    }
    Bytes want = mthd(1, 4, 480);
    for (int t = 0; t < 4; t++)
        want = cat(want, mtrk(notebytes(400 + 150 * t, t)));
    EXPECT_EQ(hex(readfile(path)), hex(want));
}

// Behind the window a regular file's writer holds up to 128 KB: a small
// file reaches the disk whole when it is complete, its lengths patched in
// memory, and nothing of it before.
TEST(WriterStage, SmallFileWrittenWhenComplete)
{
    TempDir d;
    std::string path = d.path("out.mid");
    Bytes want = mthd(1, 3, 96);
    {
        Writer w(path);
        w.header(1, 0, 96);
        for (int t = 0; t < 3; t++) {
            w.track();
            notes(w, 2000, t);  // 6 KB a track, well past the window
            want = cat(want, mtrk(notebytes(2000, t)));
        }
        EXPECT_EQ(readfile(path).size(), 0u);
        EXPECT_TRUE(w.finish());
        EXPECT_TRUE(w.errors.empty());
    }
    EXPECT_EQ(hex(readfile(path)), hex(want));
}

// A file larger than the stage: the stage goes out when full, and the
// lengths of chunks that began in an earlier stage, the header's track
// count and bytes overwritten by hand on both sides of the stage's start
// are patched in the file.
TEST(WriterStage, PatchesBehindAndAcrossTheStage)
{
    TempDir d;
    std::string path = d.path("out.mid");
    const Bytes big = pattern(200000, 3), tail = pattern(10, 9);
    Bytes want = mthd(1, 3, 96);
    {
        Writer w(path);
        w.header(1, 0, 96);
        for (int t = 0; t < 2; t++) {
            w.track();
            notes(w, 30000, t);  // 90 KB a track: the first stage goes out in the second
            want = cat(want, mtrk(notebytes(30000, t)));
        }
        w.track();
        w.sysex(static_cast<int32_t>(big.size()), big.data());  // larger than a stage: straight out
        w.endtrack();
        want = cat(want, mtrk(cat(cat(bytes({0x00, 0xF0}), big), eot)));
        int32_t end = w.getfilesize();
        EXPECT_EQ(end, static_cast<int32_t>(want.size()));
        w.seek(end);
        w.writebytes(static_cast<int32_t>(tail.size()), tail.data());
        // The stage begins with the end of track after the sysex: two bytes
        // before it, two in it.
        w.seek(end - 6);
        const unsigned char across[4] = {0x71, 0x72, 0x73, 0x74};
        w.writebytes(4, across);
        w.seek(w.getfilesize());  // the window goes out, half of it behind the stage
        want = cat(want, tail);
        std::copy(across, across + 4, want.begin() + (end - 6));
        Bytes early = want;
        early[11] = 0;  // the track count comes with finish()
        EXPECT_TRUE(ondisk(w, path) == early);
        EXPECT_TRUE(w.finish());
        EXPECT_TRUE(w.errors.empty());
    }
    Bytes got = readfile(path);
    EXPECT_EQ(got.size(), want.size());
    got.resize(want.size());
    auto differ = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(differ.first == got.end()) << "first difference at " << (differ.first - got.begin());
}

// ---------------------------------------------------------------------------
// Completing the file.

TEST(WriterCompletion, FinishCompletesTheFileOnce)
{
    TempDir d;
    std::string path = d.path("out.mid");
    Bytes second = notebytes(2, 1);
    second[second.size() - 4] = 0x09;  // the trailing pause on the end of track
    const Bytes want = cat(cat(mthd(1, 2, 96), mtrk(notebytes(3, 0))), mtrk(second));
    {
        Writer w(path);
        w.header(1, 0, 96);
        w.track();
        notes(w, 3, 0);
        w.track();
        notes(w, 2, 1);
        w.time(9);
        EXPECT_EQ(w.getntracks(), 2);
        EXPECT_EQ(w.getunitsperbeat(), 96);
        EXPECT_TRUE(w.finish());
        EXPECT_EQ(w.getf(), nullptr);
        EXPECT_EQ(hex(readfile(path)), hex(want));
        EXPECT_TRUE(w.finish());  // the same answer, nothing done
        EXPECT_TRUE(w.errors.empty());
    }
    EXPECT_EQ(hex(readfile(path)), hex(want));
}

// The header counts at most 65535 tracks: one more is written as the
// largest count, reported, and the file does not count as whole.
TEST(WriterCompletion, MoreTracksThanTheHeaderCounts)
{
    TempDir d;
    std::string path = d.path("out.mid");
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        Writer w(path);
        w.header(1, 0, 96);
        for (int i = 0; i < 0xFFFF + extra; i++)
            w.track();
        EXPECT_EQ(extra == 0, w.finish());
        EXPECT_EQ(w.errors, extra ? std::vector<std::string>{"too many tracks (more than 65535)"}
                                  : std::vector<std::string>{});
        Bytes file = readfile(path);
        ASSERT_EQ(file.size(), 14u + (0xFFFFu + extra) * 12);  // empty tracks: MTrk, length, end of track
        EXPECT_EQ(file[10], 0xFF);
        EXPECT_EQ(file[11], 0xFF);
    }
}

TEST(WriterCompletion, UnopenableOutput)
{
    TempDir d;
    std::string missing = d.path("missing/out.mid");
    StderrCapture cap;
    {
        Writer w(missing);
        EXPECT_EQ(w.getf(), nullptr);
        EXPECT_FALSE(w.finish());
        EXPECT_FALSE(w.finish());
        EXPECT_TRUE(w.errors.empty());
    }
    {
        MidiWrite w(static_cast<const char*>(nullptr));
        EXPECT_EQ(w.getf(), nullptr);
    }
    {
        MidiWrite w(missing.c_str());
    }
    EXPECT_EQ(cap.text(), "");
    EXPECT_FALSE(exists(missing));
}

// ---------------------------------------------------------------------------
// Reports.

TEST(WriterErrors, FullDeviceThroughError)
{
    Writer w("/dev/full");
    ASSERT_NE(w.getf(), nullptr);
    w.header(0, 0, 96);
    w.track();
    notes(w, 500, 0);
    EXPECT_FALSE(w.finish());
    EXPECT_FALSE(w.finish());
    EXPECT_EQ(w.errors, std::vector<std::string>{writeerror});
}

TEST(WriterErrors, DefaultReportsOnStandardError)
{
    TempDir d;
    std::string path = d.path("out.mid");
    StderrCapture cap;
    {
        MidiWrite w("/dev/full");
        w.header(0, 0, 96);
        w.track();
    }
    {
        MidiWrite w(path.c_str());
        w.header(0, 0, 96);
        w.track();
        w.time(0x1000000);
        w.noteon(0, 60, 100);
    }
    EXPECT_EQ(cap.text(), std::string("midi write error: ") + writeerror + "\nmidi write warning: " + largepause +
                              "\n");
}

// A file size limit stands in for a full disk under a regular file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        oldsig_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of a signal
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = limit;
        ok_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldsig_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_;
    void (*oldsig_)(int);
    bool ok_;
};

// The writer reports its first failure once and writes nothing after it:
// it neither stops the program nor puts bytes at the wrong place.
TEST(WriterErrors, RegularFileOutOfRoom)
{
    TempDir d;
    std::string path = d.path("out.mid");
    const size_t limit = 5000;
    std::vector<std::string> errors;
    {
        FileSizeLimit guard(limit);
        ASSERT_TRUE(guard.ok());
        Writer w(path);
        w.header(1, 0, 96);
        for (int t = 0; t < 3; t++) {
            w.track();
            notes(w, 3000, t);
        }
        EXPECT_FALSE(w.finish());
        errors = w.errors;
    }
    // Once, not once per buffer load.
    EXPECT_EQ(errors, std::vector<std::string>{writeerror});

    Bytes want = mthd(1, 3, 96);
    for (int t = 0; t < 3; t++)
        want = cat(want, mtrk(notebytes(3000, t)));
    Bytes got = readfile(path);
    ASSERT_EQ(got.size(), limit);
    // Offsets 10-11 and 18-21 are patched late and may be lost.
    EXPECT_EQ(hex(got.data(), 10), hex(want.data(), 10));
    const long rest = static_cast<long>(limit) - 22;
    EXPECT_EQ(hex(got.data() + 22, rest), hex(want.data() + 22, rest));
}

// An output that reaches 2 GiB: "output file too large" once, not once per
// event, and nothing more is written. The second track's header is cut
// off at 2^31 - 3: its length is not patched (the patch position, 4 past
// the chunk, once overflowed a signed 32-bit sum).
TEST(WriterErrors, OutputOf2GiBReportedOnce)
{
    TempDir d;
    std::string path = d.path("big.mid");
    struct statvfs fs;
    if (statvfs("/tmp", &fs) != 0 || static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < (3ULL << 30))
        GTEST_SKIP() << "less than 3 GiB free under /tmp";
    const int32_t big = 0x0FFFFFF0;
    std::vector<unsigned char> data(static_cast<size_t>(big), 0x11);
    const int32_t end1 = 0x7FFFFFFD;  // where the first track ends
    std::vector<std::string> errors;
    {
        Writer w(path);
        w.header(1, 0, 96);
        w.track();
        // Eight events of 7 + big bytes and one of 43 fill the track to 4
        // bytes before end1, where its end of track goes.
        for (int i = 0; i < 8; i++)
            w.meta(0x7F, big, data.data());
        w.time(1);
        w.meta(0x7F, 39, data.data());
        w.track();  // at end1: "MTrk" does not fit below 2^31
        notes(w, 1000, 0);
        w.finish();
        errors = w.errors;
    }
    EXPECT_EQ(errors, std::vector<std::string>{"output file too large"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, end1);
    // The first track's length was patched before the failure.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char head[22];
    EXPECT_EQ(pread(fd, head, sizeof head, 0), 22);
    unsigned char tail[4];
    EXPECT_EQ(pread(fd, tail, sizeof tail, end1 - 4), 4);
    close(fd);
    unlink(path.c_str());
    EXPECT_EQ(hex(head + 14, 8), "4D 54 72 6B 7F FF FF E7");
    EXPECT_EQ(hex(tail, 4), "00 FF 2F 00");
}

// ---------------------------------------------------------------------------
// Outputs that cannot be sought get the complete file in one piece.

TEST(WriterOutput, Fifo)
{
    TempDir d;
    std::string path = d.path("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    {
        Writer w(path);
        ASSERT_NE(w.getf(), nullptr);
        w.header(1, 0, 96);
        w.track();
        notes(w, 700, 0);
        w.track();
        notes(w, 10, 1);
        unsigned char c;
        EXPECT_EQ(read(fd, &c, 1), -1);  // nothing before the file is complete
        EXPECT_EQ(errno, EAGAIN);
        w.finish();
        EXPECT_TRUE(w.errors.empty());
    }
    Bytes got = drain(fd);
    close(fd);
    EXPECT_EQ(hex(got), hex(cat(cat(mthd(1, 2, 96), mtrk(notebytes(700, 0))), mtrk(notebytes(10, 1)))));
}

// A file given up writes nothing more: a pipe gets nothing at all, and
// finish() closes the stream without an error and says the file is not
// whole.
TEST(WriterOutput, AbandonWritesNothing)
{
    TempDir d;
    std::string path = d.path("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    {
        Writer w(path);
        ASSERT_NE(w.getf(), nullptr);
        w.header(1, 0, 96);
        w.track();
        notes(w, 10, 0);
        w.abandon();
        EXPECT_EQ(w.getf(), nullptr);
        EXPECT_FALSE(w.finish());
        notes(w, 10, 0);
        EXPECT_TRUE(w.errors.empty());
    }
    EXPECT_EQ(hex(drain(fd)), "");
    close(fd);
}

TEST(WriterOutput, StandardOutputOfAChild)
{
    // About 540 KB; the meta event alone is larger than twice the first
    // memory block.
    const int ntracks = 4, nnotes = 20000;
    const Bytes big = pattern(300000, 9);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
        int status = 0;
        {
            Writer w("/dev/stdout");
            if (!w.getf())
                _exit(2);
            w.header(1, 0, 96);
            for (int t = 0; t < ntracks; t++) {
                w.track();
                if (t == 1)
                    w.meta(0x7F, 300000, big.data());
                notes(w, nnotes, t);
            }
            w.finish();
            status = w.errors.empty() && w.warnings.empty() ? 0 : 3;
        }
        _exit(status);
    }
    close(p[1]);
    Bytes got = drain(p[0]);
    close(p[0]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    Bytes want = mthd(1, ntracks, 96);
    for (int t = 0; t < ntracks; t++) {
        Bytes events = notebytes(nnotes, t);
        if (t == 1)
            events = cat(cat(bytes({0x00, 0xFF, 0x7F, 0x92, 0xA7, 0x60}), big), events);
        want = cat(want, mtrk(events));
    }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST(WriterOutput, DevNull)
{
    Writer w("/dev/null");
    ASSERT_NE(w.getf(), nullptr);
    w.header(1, 0, 96);
    for (int t = 0; t < 3; t++) {
        w.track();
        notes(w, 30000, t);
    }
    w.finish();
    EXPECT_TRUE(w.errors.empty());
    EXPECT_TRUE(w.warnings.empty());
}

// ---------------------------------------------------------------------------
// Round trip: what the writer makes reads back as the same events at the
// same absolute times.

// Records long meta and system exclusive events whole (the shared recorder
// formats into a short buffer).
class LongRecorder : public RecordingReader {
public:
    using RecordingReader::RecordingReader;
    void meta(int t, int32_t len, const unsigned char* d) override
    {
        add(format("meta %02X %d [", t, len) + hex(d, len) + "]");
    }
    void sysex(int32_t len, const unsigned char* d) override
    {
        add(format("sysex %d [", len) + hex(d, len) + "]");
    }
};

struct Step {
    uint32_t delta;
    std::function<void(MidiWrite&)> write;
    std::string line;  // the reader's callback, without its time
};

Step shortcut(void (MidiWrite::*op)(int, int), const char* name, int channel, int value)
{
    return {1, [=](MidiWrite& w) { (w.*op)(channel, value); }, format("%s %d %d", name, channel, value)};
}

TEST(WriterRoundTrip, EveryKindOfEvent)
{
    static const unsigned char sx[4] = {0x03, 0x43, 0x10, 0xF7};
    static const unsigned char sxf0[5] = {0xF0, 0x03, 0x43, 0x11, 0xF7};
    static const unsigned char rawtext[4] = {0x01, 0x02, 0x68, 0x69};
    static const unsigned char rawsx[4] = {0x03, 0x43, 0x12, 0xF7};
    static const unsigned char escape[3] = {0x02, 0x41, 0x42};
    static const unsigned char rawon[2] = {0x3C, 0x64}, rawoff[2] = {0x3C, 0x00}, rawbend[2] = {0x00, 0x40};
    const Bytes bigmeta = pattern(2000, 3);
    const Bytes bigsysex = longsysex();

    const std::vector<std::vector<Step>> tracks = {
        {
            {0, [](MidiWrite& w) { w.text(3, -1, "Tempo"); }, "text 3 5 trackname [Tempo]"},
            {0, [](MidiWrite& w) { w.seqnumber(258); }, "seqnumber 258"},
            {0, [](MidiWrite& w) { w.tempo(400000); }, "tempo 400000"},
            {0, [](MidiWrite& w) { w.timesig(6, 8, 24, 8); }, "timesig 6 8 24 8"},
            {0, [](MidiWrite& w) { w.keysig(-3, 1); }, "keysig -3 1"},
            {0, [](MidiWrite& w) { w.smpte(1, 2, 3, 4, 5); }, "smpte 1 2 3 4 5"},
            {96, [](MidiWrite& w) { w.tempo(600000); }, "tempo 600000"},
            {0xFFFFFF, [](MidiWrite& w) { w.text(6, -1, "late"); }, "text 6 4 marker [late]"},
            {10, [&](MidiWrite& w) { w.meta(0x7F, 2000, bigmeta.data()); }, "meta 7F 2000 [" + hex(bigmeta) + "]"},
            {0, [](MidiWrite& w) { w.text(1, -1, "a"); }, "text 1 1 text [a]"},
            {0, [](MidiWrite& w) { w.text(2, -1, "b"); }, "text 2 1 copyright [b]"},
            {0, [](MidiWrite& w) { w.text(4, -1, "c"); }, "text 4 1 instrument [c]"},
            {0, [](MidiWrite& w) { w.text(5, -1, "d"); }, "text 5 1 lyric [d]"},
            {0, [](MidiWrite& w) { w.text(7, -1, "e"); }, "text 7 1 cuepoint [e]"},
            {0, [](MidiWrite& w) { w.text(8, -1, "f"); }, "text 8 1 null [f]"},
        },
        {
            {0, [](MidiWrite& w) { w.channelprefix(9); }, "channelprefix 9"},
            {0, [](MidiWrite& w) { w.port(1); }, "port 1"},
            {0, [](MidiWrite& w) { w.program(4, 10); }, "program 4 10"},
            {10, [](MidiWrite& w) { w.noteon(0, 60, 100); }, "noteon 0 60 100"},
            {0, [](MidiWrite& w) { w.noteon(0, 64, 90); }, "noteon 0 64 90"},
            {48, [](MidiWrite& w) { w.noteoff(0, 60, 0); }, "noteoff 0 60 0"},
            {0, [](MidiWrite& w) { w.noteoff(0, 64, 64); }, "noteoff 0 64 64"},
            {5, [](MidiWrite& w) { w.noteon(3, 60, 1); }, "noteon 3 60 1"},
            {0, [](MidiWrite& w) { w.noteoff(0, 60, 0); }, "noteoff 0 60 0"},
            {1, [](MidiWrite& w) { w.polyaftertouch(1, 60, 30); }, "polyaftertouch 1 60 30"},
            {1, [](MidiWrite& w) { w.control(2, 14, 5); }, "control 2 14 5"},
            {1, [](MidiWrite& w) { w.aftertouch(5, 20); }, "aftertouch 5 20"},
            {1, [](MidiWrite& w) { w.pitchbend(6, 8192); }, "pitchbend 6 8192"},
            {0, [](MidiWrite& w) { w.pitchbend(6, 16383); }, "pitchbend 6 16383"},
            {2, [](MidiWrite& w) { w.pitchbendrange(3, 12); }, "pitchbendrange 3 12"},
            shortcut(&MidiWrite::bank, "bank", 7, 1),
            shortcut(&MidiWrite::modulation, "modulation", 7, 2),
            shortcut(&MidiWrite::breath, "breath", 7, 3),
            shortcut(&MidiWrite::foot, "foot", 7, 4),
            shortcut(&MidiWrite::portamentotime, "portamentotime", 7, 5),
            shortcut(&MidiWrite::dataentry, "dataentry", 7, 6),
            shortcut(&MidiWrite::volume, "volume", 7, 7),
            shortcut(&MidiWrite::pan, "pan", 7, 8),
            shortcut(&MidiWrite::expression, "expression", 7, 9),
            shortcut(&MidiWrite::banklsb, "banklsb", 7, 10),
            shortcut(&MidiWrite::sustain, "sustain", 7, 11),
            shortcut(&MidiWrite::reverb, "reverb", 7, 12),
            shortcut(&MidiWrite::chorus, "chorus", 7, 13),
            shortcut(&MidiWrite::dataincrement, "dataincrement", 7, 14),
            shortcut(&MidiWrite::datadecrement, "datadecrement", 7, 15),
            shortcut(&MidiWrite::rpnlsb, "rpnlsb", 7, 16),
            shortcut(&MidiWrite::rpnmsb, "rpnmsb", 7, 17),
            {0, [](MidiWrite& w) { w.event(0x90, 2, rawon); }, "noteon 0 60 100"},
            {0, [](MidiWrite& w) { w.event(0x90, 2, rawoff); }, "noteoff 0 60 0"},
            {0, [](MidiWrite& w) { w.event(0xE1, 2, rawbend); }, "pitchbend 1 8192"},
            {0x1000000, [](MidiWrite& w) { w.noteon(9, 36, 100); }, "noteon 9 36 100"},
            {0x2FFFFFD, [](MidiWrite& w) { w.noteon(9, 36, 0); }, "noteoff 9 36 0"},
        },
        {
            {0, [](MidiWrite& w) { w.gmreset(); }, "gmreset"},
            {0, [](MidiWrite& w) { w.gsreset(); }, "gsreset"},
            {0, [](MidiWrite& w) { w.gsexit(); }, "gsexit"},
            {0, [](MidiWrite& w) { w.xgreset(); }, "xgreset"},
            {4, [](MidiWrite& w) { w.sysex(4, sx); }, "sysex 4 [03 43 10 F7]"},
            {0, [](MidiWrite& w) { w.sysex(5, sxf0); }, "sysex 5 [F0 03 43 11 F7]"},  // the F0 is a byte of it
            {0, [&](MidiWrite& w) { w.sysex(5000, bigsysex.data()); }, "sysex 5000 [" + hex(bigsysex) + "]"},
            {1, [](MidiWrite& w) { w.songposition(300); }, "songposition 300"},
            {1, [](MidiWrite& w) { w.songselect(3); }, "songselect 3"},
            {1, [](MidiWrite& w) { w.tunerequest(); }, "tunerequest"},
            {1, [](MidiWrite& w) { w.clock(); }, "clock"},
            {1, [](MidiWrite& w) { w.start(); }, "start"},
            {1, [](MidiWrite& w) { w.cont(); }, "cont"},
            {1, [](MidiWrite& w) { w.stop(); }, "stop"},
            {1, [](MidiWrite& w) { w.activesense(); }, "activesense"},
            {0, [](MidiWrite& w) { w.noteon(0, 60, 100); }, "noteon 0 60 100"},
            {0, [](MidiWrite& w) { w.event(0xFF, 4, rawtext); }, "text 1 2 text [hi]"},
            {0, [](MidiWrite& w) { w.event(0xF0, 4, rawsx); }, "sysex 4 [03 43 12 F7]"},
            {0, [](MidiWrite& w) { w.event(0xF7, 3, escape); }, "event F7 3 [02 41 42]"},
            {0, [](MidiWrite& w) { w.event(0xF8, 0, nullptr); }, "clock"},
            {0x0FFFFFFF, [](MidiWrite& w) { w.noteoff(0, 60, 64); }, "noteoff 0 60 64"},
        },
    };
    const uint32_t trailing[3] = {50, 0, 0x1FFFFFE};

    TempDir d;
    std::string path = d.path("roundtrip.mid");
    std::vector<std::string> want = {format("header 1 %d 96", static_cast<int>(tracks.size()))};
    {
        Writer w(path);
        w.header(1, 0, 96);
        for (size_t t = 0; t < tracks.size(); t++) {
            w.track();
            uint32_t abs = 0;
            // Pauses go in pieces of at most 24 bits: the writer adds them up.
            auto pause = [&](uint32_t delta) {
                abs += delta;
                do {
                    uint32_t piece = delta < 0xFFFFFF ? delta : 0xFFFFFF;
                    w.time(piece);
                    delta -= piece;
                } while (delta > 0);
            };
            for (const Step& s : tracks[t]) {
                pause(s.delta);
                s.write(w);
                if (s.delta >= 0x1000000)
                    want.push_back("warning Unrealistic large pause found");
                want.push_back(s.line + format(" @%u", abs));
            }
            pause(trailing[t]);
            if (trailing[t] >= 0x1000000)
                want.push_back("warning Unrealistic large pause found");
            want.push_back(format("endoftrack @%u", abs));
            want.push_back(format("endtrack %d", static_cast<int>(t + 1)));
            if (t + 1 < tracks.size())
                w.endtrack();  // the last one is left to the destructor
        }
        w.finish();
        EXPECT_TRUE(w.errors.empty());
        EXPECT_TRUE(w.warnings.empty());
    }
    want.push_back("endfile");

    LongRecorder r(path.c_str());
    ASSERT_NE(r.run(), 0);
    std::string got;
    for (const std::string& l : r.lines)
        if (l.rfind("track ", 0) != 0 && l.rfind("time ", 0) != 0 && l.rfind("percent ", 0) != 0)
            got += l + "\n";
    std::string expected;
    for (const std::string& l : want)
        expected += l + "\n";
    EXPECT_EQ(got, expected);
}

}  // namespace
