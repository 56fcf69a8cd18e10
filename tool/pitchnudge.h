// Pitchnudge's parts: the command line fills a Settings value, and a
// conversion is a function of its settings (each run holds its own state),
// so that conversions may run side by side on several threads.
#ifndef PITCHNUDGE_H
#define PITCHNUDGE_H

#include "reportcap.h"
#include "smfkit/smfkit.h"

#include <cstdio>
#include <string>
#include <vector>

// What the command line decides.
struct Settings {
    std::string inname;   // "-" is standard input
    std::string outname;  // "-" is standard output
    int quiet = 0;        // -q: no progress, no notice of the default channels
    int16_t noteinc = 0;
    int16_t velocityinc = 0;
    int16_t volumeinc = 0;
    // Nonzero for each channel (0-15) whose notes, velocities and volume
    // change; the notes of channel 10 (index 9) never do.
    int usechannel[16] = {};
    // A failed read's output is kept once the input's header was written,
    // holding what was read (false: it is discarded, as after a refusal,
    // for a caller that wants a complete output or none).
    bool keeppartial = true;
};

// A report on standard error. Standard output is flushed first, so that a
// log holding both streams keeps the order in which things happened.
void report(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The name, a colon, a blank and the system's text for errno, as perror
// prints it.
void reporterrno(const char* name);

// parsecommandline's result when the conversion is to go on.
constexpr int proceed = -1;

// Parses the command line into settings (from its defaults). Returns
// proceed, or the exit status the program ends with: 0 after --help or
// --version, 1 when the command line is refused (after its messages).
// Nothing is opened or created.
int parsecommandline(int argc, char** argv, Settings& settings);

// "empty input file name" or "empty output file name" when one of the
// names is empty (no file has that name), else null.
const char* emptyname(const std::string& inname, const std::string& outname);

// What a conversion reported, for a caller in the same process: each
// message as it was (or would have been) printed.
struct RunReport {
    enum Kind { error, warning };
    struct Message {
        Kind kind;
        std::string text;  // the printed line, its newline included
        FILE* stream;      // where it went: stdout or stderr
        long position;     // the input position of a read error, else -1
    };
    std::vector<Message> messages;
    // False: the messages are only collected, nothing is printed (the
    // progress percentages neither).
    bool print = true;
};

// Converts settings.inname into settings.outname and returns the exit
// status (0 clean, 1 a file cannot be opened or created or a name is
// empty, 2 a read error, 3 a write error). "-" is standard input or
// output. Safe to run on several threads at once; signals are left to the
// program (installsignalhandlers in signalcleanup.h).
int convertfile(const Settings& settings, RunReport* report = nullptr);

// One conversion's state: where its texts go, and what failed.
class ConversionRun {
public:
    ConversionRun(const Settings& settings, RunReport* report);

    const Settings& settings;
    // Where the texts meant for standard output go (the reader's error
    // lines): standard output, or standard error when the output file is
    // standard output, so that the stream holds the MIDI file alone.
    FILE* textout;
    // Set when the reader or the writer reported an error; they decide the
    // exit status.
    int readfailed = 0;
    int writefailed = 0;
    // Set when the input's header reached the writer: from then on a failed
    // read still leaves a well-formed output worth keeping.
    int headerwritten = 0;

    // Prints one message on stream (standard output flushed first when it
    // is standard error) and adds it to the report; position is the input
    // position of a read error, else -1.
    void say(RunReport::Kind kind, FILE* stream, long position, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;
    // False when the caller takes the messages from its report alone.
    bool printing() const { return !report_ || report_->print; }

private:
    RunReport* report_;
};

// The tool's reader: forwards every event to its destination (the
// conversion sets it to its writer), shifting notes, velocities and volume
// on the channels the run's settings select and moving key signatures with
// the notes. It is run only with a destination.
class EventShifter final : public MidiForward {
public:
    // Reads the named file, or f when given (f stays open: the caller
    // closes it after the reader is gone).
    EventShifter(ConversionRun& run, const char* filename, FILE* f = nullptr);
    // Reads size bytes at mem, a block from malloc that the reader frees.
    EventShifter(ConversionRun& run, const unsigned char* mem, int32_t size);

    // The callbacks never look at the reader's millisecond clock, nor at
    // any other part of its state from time(), warning() and the channel
    // message callbacks.
    static constexpr bool readsclock = false;
    static constexpr bool readsstate = false;

    void header(int format, int ntracks, int unitsperbeat) override;
    void endoftrack() override;
    void keysig(int sharpsflats, int minor) override;
    void volume(int channel, int value) override;
    // The delta time before every event, to the writer (there always is
    // one while the file is read).
    void time(int32_t delta) override { dest->time(static_cast<uint32_t>(delta)); }
    // Inline, like the writer's operations they call: the track loop
    // compiled for this class handles most events with them. A shifted
    // note-on stays a note-on: velocity 0 would turn it into a note-off and
    // lose the note.
    void noteon(int channel, int note, int velocity) override
    {
        const Maps& m = mapsof(0x90 + channel);
        dest->noteon(channel, mapped(m.first, note, noteinc_, 0), mapped(m.second, velocity, velocityinc_, 1));
    }
    void noteoff(int channel, int note, int velocity) override
    {
        const Maps& m = mapsof(0x80 + channel);
        dest->noteoff(channel, mapped(m.first, note, noteinc_, 0), mapped(m.second, velocity, velocityinc_, 0));
    }
    // What the callbacks above and volume() forward, for the track loop's
    // forwarding run: the data bytes of a channel message of the
    // callback's class kind (0x8 note-off, 0x9 note-on, 0xA to 0xE), each
    // 0..127, as the callbacks change them. No branch: the tables decide.
    void forwardeddata(int kind, int channel, int& d1, int& d2) const
    {
        const Maps& m = mapsof(kind << 4 | channel);
        const unsigned char* second = d1 == smfkit::protocol::ctlvolume ? m.volume : m.second;
        d2 = second[d2];
        d1 = m.first[d1];
    }
    void error(const char* message) override;
    void warning(const char* message) override;
    void percent(int percent) override;

    // After the read: clears the progress line if one was printed, then
    // says how many of each warning text were not printed.
    void endreports();

private:
    void maketables();

    // value through map, a table of the 256 byte values; a wider value (no
    // reader delivers one) is shifted as the table was made, from lo to 127.
    int mapped(const unsigned char* map, int value, int increment, int lo) const
    {
        if (static_cast<unsigned>(value) < 256)
            return map[value];
        return map == same_ ? value : shiftwide(value, increment, lo);
    }
    static int shiftwide(int value, int increment, int lo);

    ConversionRun& run_;
    int noteinc_;
    int velocityinc_;
    ReportCap warnings_;  // the reader's warnings
    bool progress_;       // percentages are printed (a terminal, not -q)
    bool progressshown_;  // one was printed

    // The shifted note number, note-on and note-off velocities and volume
    // for each data byte value, from the run's increments.
    unsigned char notes_[256];
    unsigned char onvelocities_[256];
    unsigned char offvelocities_[256];
    unsigned char volumes_[256];
    unsigned char same_[256];  // every value unchanged
    // For each status byte of a channel message (the class of its
    // callback and its channel) the tables its data bytes go through:
    // same_ where nothing is shifted (channels not selected; the notes of
    // channel 10, whose numbers are drums; every other class but the
    // volume controller's value).
    struct Maps {
        const unsigned char* first;
        const unsigned char* second;
        // The second byte's table after controller 7 (volume): the same as
        // second but for control changes.
        const unsigned char* volume;
    };
    Maps maps_[128];  // from status 0x80 on (the system bytes' unused)
    const Maps& mapsof(int status) const { return maps_[(status - 0x80) & 0x7F]; }
};

#endif
