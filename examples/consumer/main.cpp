// Reads a MIDI file with the installed library and prints its header and
// how many events each track holds.
#include <smfkit/smfkit.h>

#include <cstdio>

// Final, with its track loop compiled for it: the callbacks below are
// called directly rather than through the virtual table.
class Summary final : public MidiRead {
public:
    explicit Summary(const char* name) : MidiRead(name) { bindtrackloop(this); }

    long events = 0;

    void header(int format, int ntracks, int division) override
    {
        std::printf("format %d, %d tracks, division %d\n", format, ntracks, division);
    }
    // time() comes before every event of a track.
    void time(int32_t) override { events++; }
    void endtrack(int trackno) override
    {
        std::printf("track %d: %ld events\n", trackno, events);
        events = 0;
    }
};

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: consumer file.mid\n", stderr);
        return 1;
    }
    Summary s(argv[1]);
    if (!s.getf()) {
        std::perror(argv[1]);
        return 1;
    }
    return s.run() ? 0 : 2;
}
