// Prints the notes of all tracks in time order with their time in
// milliseconds. MidiMergeRead delivers the tracks as one stream, so the
// clock follows tempo changes from any track (in a format 1 file they are
// usually in the first one).
#include "smfkit/smfkit.h"

#include <cstdio>

class NoteTimes : public MidiMergeRead {
public:
    explicit NoteTimes(const char* name) : MidiMergeRead(name) {}

    void noteon(int channel, int note, int velocity) override
    {
        // The exact time is millis() + millifrac() / millidiv() milliseconds
        // (millidiv() is 0 or negative for a file in SMPTE time).
        double ms = millis() + (millidiv() > 0 ? static_cast<double>(millifrac()) / millidiv() : 0);
        std::printf("%10.3f ms  track %d  channel %2d  %-4s velocity %d\n", ms, trackno(), channel + 1,
                    smfkit::notename(note), velocity);
    }
};

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: mergetimes file.mid\n", stderr);
        return 1;
    }
    NoteTimes reader(argv[1]);
    if (!reader.getf()) {
        std::perror(argv[1]);
        return 1;
    }
    return reader.run() ? 0 : 2;
}
