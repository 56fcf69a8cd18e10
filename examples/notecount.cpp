// Counts the notes on each channel of a MIDI file: a reader subclass that
// overrides one callback.
#include "smfkit/smfkit.h"

#include <cstdio>

class NoteCounter : public MidiRead {
public:
    explicit NoteCounter(const char* name) : MidiRead(name) {}

    long notes[16] = {};

    // Called for every note-on with a velocity above 0; channel is 0..15.
    void noteon(int channel, int, int) override { notes[channel]++; }
};

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: notecount file.mid\n", stderr);
        return 1;
    }
    NoteCounter counter(argv[1]);
    if (!counter.getf()) {
        std::perror(argv[1]);
        return 1;
    }
    // run() reads the whole file; 0 means it failed (error() said why).
    if (!counter.run())
        return 2;
    for (int c = 0; c < 16; c++)
        if (counter.notes[c])
            std::printf("channel %2d: %ld notes\n", c + 1, counter.notes[c]);
    return 0;
}
