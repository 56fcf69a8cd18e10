// Prints the count of a MIDI file's channel messages and a hash of them in
// the order they are delivered: file order, or time order with --merged.
// Two readers that give the same events give the same line.
#include "smfkit/smfkit.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

static uint64_t mix(uint64_t h, uint64_t v)
{
    return (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 0xFF51AFD7ED558CCDull;
}

int main(int argc, char** argv)
{
    bool merged = argc == 3 && std::strcmp(argv[1], "--merged") == 0;
    if (argc != 2 + merged) {
        std::fputs("usage: eventhash [--merged] FILE\n", stderr);
        return 1;
    }
    const char* path = argv[argc - 1];
    smfkit::File file = smfkit::File::open(path);
    if (!file.ready()) {
        std::fprintf(stderr, "eventhash: %s: %s\n", path, file.error().text);
        return 1;
    }
    uint64_t count = 0;
    uint64_t hash = 0;
    smfkit::Events events = merged ? file.merged() : file.events();
    for (const smfkit::Event& e : events) {
        if (!e.ischannel())
            continue;
        uint64_t h = mix(mix(mix(e.tick, e.track), e.status), e.data[0]);
        if (e.size() == 2)
            h = mix(h, e.data[1]);
        hash = mix(hash, h);
        count++;
    }
    std::printf("channel %" PRIu64 " hash %016" PRIx64 "\n", count, hash);
    if (events.error()) {
        std::fprintf(stderr, "eventhash: %s: %s (at byte %d)\n", path, events.error().text,
                     static_cast<int>(events.error().pos));
        return 2;
    }
    return 0;
}
