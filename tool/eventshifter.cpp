// The event shifter: every callback is forwarded to the writer operation of
// the same name; notes, velocities and volume on the selected channels are
// shifted on the way.
#include "pitchnudge.h"

#include "smfkit/hotpath.h"

#include <climits>
#include <unistd.h>

int readfailed;
int headerwritten;

namespace {

// old + increment, without wrap-around, limited to lo..hi.
int shift(int value, int increment, int lo, int hi)
{
    int v = value + increment;
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

EventShifter::EventShifter(const char* filename, FILE* f) : MidiRead(filename, f, 0)
{
    maketables();
}

EventShifter::EventShifter(const unsigned char* mem, int32_t size) : MidiRead(mem, size, 1)
{
    maketables();
}

void EventShifter::maketables()
{
    bindtrackloop<EventShifter>();
    // Progress belongs on a terminal: in a log or a pipe it would be a
    // hundred numbers joined by carriage returns.
    progress_ = !quiet && isatty(2);
    progressshown_ = false;
    for (int v = 0; v < 256; v++) {
        notes_[v] = static_cast<unsigned char>(shift(v, noteinc, 0, 127));
        onvelocities_[v] = static_cast<unsigned char>(shift(v, velocityinc, 1, 127));
        offvelocities_[v] = static_cast<unsigned char>(shift(v, velocityinc, 0, 127));
    }
}

namespace {

// table[value] for a data byte, the shift itself for any other value.
inline int lookup(const unsigned char* table, int value, int increment, int lo)
{
    return static_cast<unsigned>(value) < 256 ? table[value] : shift(value, increment, lo, 127);
}

}  // namespace

void EventShifter::header(int format, int, int unitsperbeat)
{
    writer->header(format, 0, unitsperbeat);  // the writer patches the count
    headerwritten = 1;
}

void EventShifter::track(int, uint32_t, int) { writer->track(); }
void EventShifter::endtrack(int) { writer->endtrack(); }
void EventShifter::time(int32_t delta) { writer->time(static_cast<uint32_t>(delta)); }

// Only escape packets arrive here (flags is 0): copied verbatim.
void EventShifter::event(int status, int32_t length, const unsigned char* data)
{
    writer->event(status, length, data);
}

void EventShifter::meta(int type, int32_t length, const unsigned char* data)
{
    writer->meta(type, length, data);
}

void EventShifter::text(int type, int32_t length, const char*, const unsigned char* data)
{
    writer->text(type, length, data);
}

// The writer's endtrack writes the end of track, with the pending pause.
void EventShifter::endoftrack() {}

void EventShifter::channelprefix(int channel) { writer->channelprefix(channel); }
void EventShifter::port(int port) { writer->port(port); }
void EventShifter::seqnumber(int number) { writer->seqnumber(number); }

void EventShifter::smpte(int hours, int minutes, int seconds, int frames, int subframes)
{
    writer->smpte(hours, minutes, seconds, frames, subframes);
}

void EventShifter::timesig(int numerator, int denominator, int clocks, int thirtyseconds)
{
    writer->timesig(numerator, denominator, clocks, thirtyseconds);
}

void EventShifter::tempo(int32_t msperbeat) { writer->tempo(msperbeat); }

// A transposition moves the key: each semitone up is seven steps round the
// circle of fifths. The result is kept within -5..6 (flats for Db, Gb...).
void EventShifter::keysig(int sharpsflats, int minor)
{
    if (noteinc % 12 != 0) {
        int r = ((sharpsflats + 7 * noteinc) % 12 + 12) % 12;
        sharpsflats = r > 6 ? r - 12 : r;
    }
    writer->keysig(sharpsflats, minor);
}

void EventShifter::program(int channel, int program) { writer->program(channel, program); }

void EventShifter::control(int channel, int controller, int value)
{
    writer->control(channel, controller, value);
}

#define PITCHNUDGE_FORWARD(name) \
    void EventShifter::name(int channel, int value) { writer->name(channel, value); }

PITCHNUDGE_FORWARD(bank)
PITCHNUDGE_FORWARD(modulation)
PITCHNUDGE_FORWARD(breath)
PITCHNUDGE_FORWARD(foot)
PITCHNUDGE_FORWARD(portamentotime)
PITCHNUDGE_FORWARD(dataentry)
PITCHNUDGE_FORWARD(pan)
PITCHNUDGE_FORWARD(expression)
PITCHNUDGE_FORWARD(banklsb)
PITCHNUDGE_FORWARD(sustain)
PITCHNUDGE_FORWARD(reverb)
PITCHNUDGE_FORWARD(chorus)
PITCHNUDGE_FORWARD(dataincrement)
PITCHNUDGE_FORWARD(datadecrement)
PITCHNUDGE_FORWARD(pitchbend)
PITCHNUDGE_FORWARD(aftertouch)
#undef PITCHNUDGE_FORWARD

void EventShifter::volume(int channel, int value)
{
    if (usechannel[channel])
        value = shift(value, volumeinc, 0, 127);
    writer->volume(channel, value);
}

// A shifted note-on stays a note-on: velocity 0 would turn it into a
// note-off and lose the note.
void EventShifter::noteon(int channel, int note, int velocity)
{
    if (usechannel[channel]) {
        velocity = lookup(onvelocities_, velocity, velocityinc, 1);
        if (channel != 9)
            note = lookup(notes_, note, noteinc, 0);
    }
    writer->noteon(channel, note, velocity);
}

void EventShifter::noteoff(int channel, int note, int velocity)
{
    if (usechannel[channel]) {
        velocity = lookup(offvelocities_, velocity, velocityinc, 0);
        if (channel != 9)
            note = lookup(notes_, note, noteinc, 0);
    }
    writer->noteoff(channel, note, velocity);
}

// Key pressure keeps its note number.
void EventShifter::polyaftertouch(int channel, int note, int pressure)
{
    writer->polyaftertouch(channel, note, pressure);
}

void EventShifter::songposition(int position) { writer->songposition(position); }
void EventShifter::songselect(int song) { writer->songselect(song & 0xFF); }
void EventShifter::tunerequest() { writer->tunerequest(); }
void EventShifter::clock() { writer->clock(); }
void EventShifter::start() { writer->start(); }
void EventShifter::cont() { writer->cont(); }
void EventShifter::stop() { writer->stop(); }
void EventShifter::activesense() { writer->activesense(); }

void EventShifter::sysex(int32_t length, const unsigned char* data) { writer->sysex(length, data); }
void EventShifter::xgreset() { writer->xgreset(); }
void EventShifter::gmreset() { writer->gmreset(); }
void EventShifter::gsreset() { writer->gsreset(); }
void EventShifter::gsexit() { writer->gsexit(); }

void EventShifter::error(const char* message)
{
    readfailed = 1;
    FILE* out = textout ? textout : stdout;
    if (out == stderr)
        std::fflush(stdout);
    std::fprintf(out, "// error: %s\n", message);
}

// A damaged file can draw the same warning at every event: each text is
// printed up to maxwarnings times, and endreports says how many more
// there were.
void EventShifter::warning(const char* message)
{
    Warned* w = nullptr;
    for (Warned& x : warned_)
        if (x.text == message) {
            w = &x;
            break;
        }
    // The reader's warning texts are a handful of fixed ones; a table that
    // grows past any plausible number stops counting new texts.
    if (!w && warned_.size() < 64) {
        warned_.push_back({message, 0});
        w = &warned_.back();
    }
    if (w) {
        if (w->count < INT_MAX)
            w->count++;
        if (w->count > maxwarnings)
            return;
    }
    report("warning: %s\n", message);
}

void EventShifter::percent(int percent)
{
    if (progress_) {
        report("%-3d%%\r", percent);
        progressshown_ = true;
    }
}

void EventShifter::endreports()
{
    if (progressshown_) {
        report("    \r");
        progressshown_ = false;
    }
    for (const Warned& w : warned_)
        if (w.count > maxwarnings)
            report("warning: %d more: %s\n", w.count - maxwarnings, w.text.c_str());
}
