// Lists the notes of a MIDI file in time order with their time in
// milliseconds: the events as values, in a range-for loop.
#include "smfkit/smfkit.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: listnotes file.mid\n", stderr);
        return 1;
    }
    smfkit::File file = smfkit::File::open(argv[1]);
    if (!file.ready()) {  // missing, unreadable, or no MIDI header
        std::fprintf(stderr, "listnotes: %s: %s\n", argv[1], file.error().text);
        return 1;
    }
    smfkit::Events events = file.merged();  // all tracks by time; file.events(): track by track
    for (const smfkit::Event& e : events)
        if (e.kind() == smfkit::Kind::noteon && !e.isnoteoff())
            std::printf("%10.3f ms  track %d  channel %2d  %-4s velocity %d\n", e.ms(), e.track, e.channel() + 1,
                        smfkit::notename(e.note()), e.velocity());
    return events.error() ? 2 : 0;  // a damaged file: the events before the damage were listed
}
