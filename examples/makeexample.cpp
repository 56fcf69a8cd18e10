// Writes examples/example.mid, the small file the README's first command
// converts: two tracks, a C major scale on a piano and a beat on channel 10.
#include "smfkit/smfkit.h"

int main(int argc, char** argv)
{
    MidiWrite w(argc > 1 ? argv[1] : "example.mid");
    if (!w.getf())
        return 1;
    w.header(1, 0, 96);

    w.track();
    w.text(3, -1, "Scale");
    w.tempo(500000);
    w.timesig(4, 4, 24, 8);
    w.keysig(0, 0);
    w.program(0, 0);
    w.volume(0, 100);
    static const int scale[8] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int note : scale) {
        w.noteon(0, note, 90);
        w.time(96);
        w.noteoff(0, note, 0);
    }
    w.endtrack();

    w.track();
    w.text(3, -1, "Drums");
    w.volume(9, 110);
    for (int beat = 0; beat < 8; beat++) {
        w.noteon(9, beat % 2 ? 38 : 36, 100);
        w.time(48);
        w.noteoff(9, beat % 2 ? 38 : 36, 0);
        w.time(48);
    }
    w.endtrack();
    return 0;
}
