// Copies a MIDI file with every note played at velocity 100: a MidiForward
// that changes one kind of event and hands every other on as it is.
#include "smfkit/smfkit.h"

#include <cstdio>

class FixedVelocity : public MidiForward {
public:
    explicit FixedVelocity(const char* name) : MidiForward(name) {}

    // A note-on of velocity 0 arrives at noteoff, which passes unchanged.
    void noteon(int channel, int note, int) override { dest->noteon(channel, note, 100); }
};

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: fixedvelocity in.mid out.mid\n", stderr);
        return 1;
    }
    FixedVelocity copy(argv[1]);
    MidiWrite out(argv[2]);
    if (!copy.getf() || !out.getf()) {
        std::perror(copy.getf() ? argv[2] : argv[1]);
        return 1;
    }
    copy.setdest(&out);
    int ok = copy.run();
    if (!out.finish())  // a write failed, or an event was refused
        return 3;
    return ok ? 0 : 2;
}
