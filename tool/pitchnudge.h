// Program-wide state of Pitchnudge: set by the command line before the
// conversion starts, read by the event shifter while the file is converted.
#ifndef PITCHNUDGE_H
#define PITCHNUDGE_H

#include "smfkit/smfkit.h"

#include <cstdio>
#include <string>
#include <vector>

extern const char* inname;
extern const char* outname;
extern MidiWrite* writer;
extern int quiet;
extern int16_t noteinc;
extern int16_t velocityinc;
extern int16_t volumeinc;
extern int usechannel[16];

// Where the texts meant for standard output go (the channel list, the
// reader's error lines): standard output, or standard error when the output
// file is standard output, so that the stream holds the MIDI file alone.
// Null means standard output.
extern FILE* textout;
// Nonzero when outname names standard output ("-" or another name of it).
extern int tostdout;

// Set when the reader or the writer reported an error; they decide the
// exit status.
extern int readfailed;
extern int writefailed;
// Set when the input's header reached the writer: from then on a failed
// read still leaves a well-formed output worth keeping.
extern int headerwritten;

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

// Parses the command line into the variables above (resetting them first).
// Returns proceed, or the exit status the program ends with: 0 after
// --help or --version, 1 when the command line is refused (after its
// messages). Nothing is opened or created.
int parsecommandline(int argc, char** argv);

// SIGINT, SIGTERM and SIGHUP (unless ignored when the program started)
// remove the temporary output file and end the program with status
// 128 + the signal number.
void installsignalhandlers();

// Converts inname into outname with the settings above and returns the
// exit status (0 clean, 1 a file cannot be opened or created, 2 a read
// error, 3 a write error). "-" is standard input or output.
int convertfile();

// A damaged file can draw the same warning at every event, millions of
// times: each text is let through at most `limit` times and the rest are
// counted. The texts are a handful of fixed ones; past 64 different texts
// new ones pass uncounted.
class ReportCap {
public:
    static constexpr int limit = 100;
    // True when this report of text is to be printed.
    bool admit(const char* text);
    // Prints "PREFIX%d more: %s\n" once for each text that went over the
    // limit, in the order the texts first appeared, and starts afresh.
    void summarize(const char* prefix);

private:
    struct Counted {
        std::string text;
        int count;
    };
    std::vector<Counted> seen_;
};

// The tool's reader: forwards every event to its destination (the
// conversion sets it to `writer`), shifting notes, velocities and volume on
// the selected channels and moving key signatures with the notes. It is
// run only with a destination.
class EventShifter final : public MidiForward {
public:
    // Reads the named file, or f when given (f stays open: the caller
    // closes it after the reader is gone).
    explicit EventShifter(const char* filename, FILE* f = nullptr);
    // Reads size bytes at mem, a block from malloc that the reader frees.
    EventShifter(const unsigned char* mem, int32_t size);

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
        const Maps& m = maps_[channel & 15];
        dest->noteon(channel, mapped(m.note, note, noteinc, 0), mapped(m.on, velocity, velocityinc, 1));
    }
    void noteoff(int channel, int note, int velocity) override
    {
        const Maps& m = maps_[channel & 15];
        dest->noteoff(channel, mapped(m.note, note, noteinc, 0), mapped(m.off, velocity, velocityinc, 0));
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

    ReportCap warnings_;  // the reader's warnings
    bool progress_;       // percentages are printed (a terminal, not -q)
    bool progressshown_;  // one was printed

    // The shifted note number and note-on and note-off velocities for each
    // data byte value, from the increments in force at construction.
    unsigned char notes_[256];
    unsigned char onvelocities_[256];
    unsigned char offvelocities_[256];
    unsigned char same_[256];  // every value unchanged
    // For each channel the tables its notes and velocities go through:
    // same_ where nothing is shifted (channels not selected; the notes of
    // channel 10, whose numbers are drums).
    struct Maps {
        const unsigned char* note;
        const unsigned char* on;
        const unsigned char* off;
    };
    Maps maps_[16];
};

#endif
