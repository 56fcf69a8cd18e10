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

// The tool's reader: forwards every event to `writer`, shifting notes,
// velocities and volume on the selected channels.
class EventShifter final : public MidiRead {
public:
    // Reads the named file, or f when given (f stays open: the caller
    // closes it after the reader is gone).
    explicit EventShifter(const char* filename, FILE* f = nullptr);
    // Reads size bytes at mem, a block from malloc that the reader frees.
    EventShifter(const unsigned char* mem, int32_t size);

    // The callbacks never look at the reader's millisecond clock.
    static constexpr bool readsclock = false;

    void header(int format, int ntracks, int unitsperbeat) override;
    void track(int trackno, uint32_t length, int channel) override;
    void endtrack(int trackno) override;
    void time(int32_t delta) override;
    void event(int status, int32_t length, const unsigned char* data) override;
    void meta(int type, int32_t length, const unsigned char* data) override;
    void text(int type, int32_t length, const char* kind, const unsigned char* data) override;
    void endoftrack() override;
    void channelprefix(int channel) override;
    void port(int port) override;
    void seqnumber(int number) override;
    void smpte(int hours, int minutes, int seconds, int frames, int subframes) override;
    void timesig(int numerator, int denominator, int clocks, int thirtyseconds) override;
    void tempo(int32_t msperbeat) override;
    void keysig(int sharpsflats, int minor) override;
    void program(int channel, int program) override;
    void control(int channel, int controller, int value) override;
    void bank(int channel, int value) override;
    void modulation(int channel, int value) override;
    void breath(int channel, int value) override;
    void foot(int channel, int value) override;
    void portamentotime(int channel, int value) override;
    void dataentry(int channel, int value) override;
    void volume(int channel, int value) override;
    void pan(int channel, int value) override;
    void expression(int channel, int value) override;
    void banklsb(int channel, int value) override;
    void sustain(int channel, int value) override;
    void reverb(int channel, int value) override;
    void chorus(int channel, int value) override;
    void dataincrement(int channel, int value) override;
    void datadecrement(int channel, int value) override;
    void noteon(int channel, int note, int velocity) override;
    void noteoff(int channel, int note, int velocity) override;
    void pitchbend(int channel, int value) override;
    void polyaftertouch(int channel, int note, int pressure) override;
    void aftertouch(int channel, int pressure) override;
    void songposition(int position) override;
    void songselect(int song) override;
    void tunerequest() override;
    void clock() override;
    void start() override;
    void cont() override;
    void stop() override;
    void activesense() override;
    void sysex(int32_t length, const unsigned char* data) override;
    void xgreset() override;
    void gmreset() override;
    void gsreset() override;
    void gsexit() override;
    void error(const char* message) override;
    void warning(const char* message) override;
    void percent(int percent) override;

    // After the read: clears the progress line if one was printed, then
    // says how many of each warning text were not printed.
    void endreports();

private:
    void maketables();

    // Each warning text is printed at most this often; the rest are counted.
    static constexpr int maxwarnings = 100;
    // The warning texts met, in order of first appearance, with their counts.
    struct Warned {
        std::string text;
        int count;
    };
    std::vector<Warned> warned_;
    bool progress_;       // percentages are printed (a terminal, not -q)
    bool progressshown_;  // one was printed

    // The shifted note number and note-on and note-off velocities for each
    // data byte value, from the increments in force at construction.
    unsigned char notes_[256];
    unsigned char onvelocities_[256];
    unsigned char offvelocities_[256];
};

#endif
