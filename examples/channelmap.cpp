// Copies a MIDI file with its channels moved: channel 1 plays on channel 2,
// channel 2 on channel 1, and channel 16 is left out. Every event keeps its
// time, also when events before it were left out.
#include "smfkit/smfkit.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: channelmap in.mid out.mid\n", stderr);
        return 1;
    }
    MidiCopy copy(argv[1]);
    if (!copy.getf()) {
        std::perror(argv[1]);
        return 1;
    }
    MidiWrite out(argv[2]);
    if (!out.getf()) {
        std::perror(argv[2]);
        return 1;
    }
    copy.setdest(&out);
    copy.mapchannel(0, 1);  // channels are 0..15 in the library
    copy.mapchannel(1, 0);
    copy.ignorechannel(15);
    int ok = copy.run();
    // The track count, the last track and the close; false when a write failed.
    if (!out.finish())
        return 3;
    return ok ? 0 : 2;
}
