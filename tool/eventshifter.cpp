// The event shifter: every event is forwarded to the writer (MidiForward);
// notes, velocities and volume on the selected channels are shifted on the
// way, and key signatures follow the notes.
#include "pitchnudge.h"
#include "signalcleanup.h"

#include <unistd.h>

namespace {

// old + increment, without wrap-around, limited to lo..hi.
int shift(int value, int increment, int lo, int hi)
{
    int v = value + increment;
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

EventShifter::EventShifter(ConversionRun& run, const char* filename, FILE* f)
    : MidiForward(filename, f, 0), run_(run), noteinc_(run.settings.noteinc), velocityinc_(run.settings.velocityinc)
{
    maketables();
}

EventShifter::EventShifter(ConversionRun& run, const unsigned char* mem, int32_t size)
    : MidiForward(mem, size, 1), run_(run), noteinc_(run.settings.noteinc), velocityinc_(run.settings.velocityinc)
{
    maketables();
}

void EventShifter::maketables()
{
    bindtrackloop(this);
    // Progress belongs on a terminal: in a log or a pipe it would be a
    // hundred numbers joined by carriage returns.
    progress_ = !run_.settings.quiet && run_.printing() && isatty(2);
    progressshown_ = false;
    for (int v = 0; v < 256; v++) {
        notes_[v] = static_cast<unsigned char>(shift(v, noteinc_, 0, 127));
        onvelocities_[v] = static_cast<unsigned char>(shift(v, velocityinc_, 1, 127));
        offvelocities_[v] = static_cast<unsigned char>(shift(v, velocityinc_, 0, 127));
        volumes_[v] = static_cast<unsigned char>(shift(v, run_.settings.volumeinc, 0, 127));
        same_[v] = static_cast<unsigned char>(v);
    }
    for (Maps& m : maps_)
        m = Maps{same_, same_, same_};
    for (int c = 0; c < 16; c++) {
        if (!run_.settings.usechannel[c])
            continue;
        const unsigned char* notes = c != 9 ? notes_ : same_;
        maps_[c] = Maps{notes, offvelocities_, offvelocities_};       // 8n
        maps_[0x10 + c] = Maps{notes, onvelocities_, onvelocities_};  // 9n
        maps_[0x30 + c] = Maps{same_, same_, volumes_};               // Bn
    }
}

int EventShifter::shiftwide(int value, int increment, int lo)
{
    return shift(value, increment, lo, 127);
}

void EventShifter::header(int format, int ntracks, int unitsperbeat)
{
    MidiForward::header(format, ntracks, unitsperbeat);  // the writer patches the count
    run_.headerwritten = 1;
}

// The writer's endtrack writes the end of track, with the pending pause.
void EventShifter::endoftrack() {}

// A transposition moves the key: each semitone up is seven steps round the
// circle of fifths. The result is kept within -5..6 (flats for Db, Gb...).
void EventShifter::keysig(int sharpsflats, int minor)
{
    if (noteinc_ % 12 != 0) {
        int r = ((sharpsflats + 7 * noteinc_) % 12 + 12) % 12;
        sharpsflats = r > 6 ? r - 12 : r;
    }
    dest->keysig(sharpsflats, minor);
}

void EventShifter::volume(int channel, int value)
{
    dest->volume(channel, mapped(mapsof(0xB0 + (channel & 15)).volume, value, run_.settings.volumeinc, 0));
}

void EventShifter::error(const char* message)
{
    run_.readfailed = 1;
    run_.say(RunReport::error, run_.textout, -1, "// error: %s\n", message);
}

void EventShifter::warning(const char* message)
{
    if (warnings_.admit(message))
        run_.say(RunReport::warning, stderr, -1, "warning: %s\n", message);
}

void EventShifter::percent(int percent)
{
    if (progress_) {
        // Marked first: a signal that ends the program from here on
        // clears the line.
        setprogressshown(true);
        report("%-3d%%\r", percent);
        progressshown_ = true;
    }
}

void EventShifter::endreports()
{
    if (progressshown_) {
        report("    \r");
        progressshown_ = false;
        setprogressshown(false);
    }
    warnings_.summarize("warning: ",
                        [this](const char* line) { run_.say(RunReport::warning, stderr, -1, "%s", line); });
}
