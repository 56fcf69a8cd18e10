// Reads a MIDI file with the installed library and prints its header and
// how many events each track holds.
#include <smfkit/smfkit.h>

#include <cstdio>

class Summary : public MidiRead {
public:
    explicit Summary(const char* name) : MidiRead(name) {}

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
