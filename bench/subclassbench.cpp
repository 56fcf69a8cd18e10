// subclassbench: one read of a file by a reader class of a program, as a
// user writes it, for whole-process timings (bench/subclass.sh).
//
//   subclassbench CLASS FILE
//
// CLASS names the reader and the read:
//   natural-plain   a plain subclass of MidiRead (not final, no binding)
//   bound-plain     the same callbacks in a final class that binds its loop
//   natural-merged  a plain subclass of MidiMergeRead, as examples/mergetimes
//   bound-merged    the same callbacks in a final class that binds its loop
//   modern-plain    the same job on the events of File::events()
//   modern-merged   ... and of File::merged()
//   modern-count    File::events() with the least work: the count of the
//                   channel messages and the sum of their status and data
//                   bytes, for the rate of the iteration itself
// Each but the last counts the notes and sums their channels, notes, ticks
// and times, so that no callback can be left out; the sum is printed, the
// same for every class on one file (plain and merged apart, as their clocks
// differ). Ticks and times are summed as 32-bit values, as the callback
// readers' tick() and millis() hold them.
//
// The program uses only the reader classes, bindtrackloop and File, so the
// same source builds against an earlier build of the library too.
#include "smfkit/smfkit.h"

#include <cstdio>
#include <cstring>

namespace {

template <class Base>
class Notes : public Base {
public:
    explicit Notes(const char* name) : Base(name) {}

    unsigned long long sum = 0;
    long notes = 0;

    void noteon(int channel, int note, int velocity) override
    {
        notes++;
        sum += static_cast<unsigned>(channel * 128 + note) + static_cast<unsigned>(velocity) + this->tick() +
               this->millis();
    }
    void noteoff(int channel, int note, int) override { sum += static_cast<unsigned>(channel + note); }
    void control(int channel, int controller, int value) override
    {
        sum += static_cast<unsigned>(channel + controller + value);
    }
    void error(const char*) override {}
    void warning(const char*) override {}
};

template <class Base>
class BoundNotes final : public Notes<Base> {
public:
    explicit BoundNotes(const char* name) : Notes<Base>(name) { this->bindtrackloop(this); }
};

template <class Reader>
int readwith(const char* name)
{
    Reader r(name);
    if (!r.getf()) {
        std::perror(name);
        return 1;
    }
    int ok = r.run();
    std::printf("%ld notes, sum %llu%s\n", r.notes, r.sum, ok ? "" : " (read failed)");
    return ok ? 0 : 2;
}

// The Notes job on the modern API.
int modern(const char* name, bool merged)
{
    smfkit::File file = smfkit::File::open(name);
    if (!file.ready()) {
        std::fprintf(stderr, "%s: %s\n", name, file.error().text);
        return 1;
    }
    unsigned long long sum = 0;
    long notes = 0;
    smfkit::Events events = merged ? file.merged() : file.events();
    for (const smfkit::Event& e : events) {
        switch (e.kind()) {
        case smfkit::Kind::noteon:
            if (e.velocity() != 0) {
                notes++;
                sum += static_cast<unsigned>(e.channel() * 128 + e.note()) + static_cast<unsigned>(e.velocity()) +
                       static_cast<uint32_t>(e.tick) + static_cast<uint32_t>(e.millis().ms);
                break;
            }
            [[fallthrough]];
        case smfkit::Kind::noteoff: sum += static_cast<unsigned>(e.channel() + e.note()); break;
        case smfkit::Kind::control: sum += static_cast<unsigned>(e.channel() + e.controller() + e.value()); break;
        default: break;
        }
    }
    bool ok = !events.error();
    std::printf("%ld notes, sum %llu%s\n", notes, sum, ok ? "" : " (read failed)");
    return ok ? 0 : 2;
}

int count(const char* name)
{
    smfkit::File file = smfkit::File::open(name);
    if (!file.ready()) {
        std::fprintf(stderr, "%s: %s\n", name, file.error().text);
        return 1;
    }
    unsigned long long sum = 0;
    unsigned long long n = 0;
    smfkit::Events events = file.events();
    for (const smfkit::Event& e : events) {
        if (e.ischannel()) {
            n++;
            sum += static_cast<unsigned>(e.status + e.data[0] + e.data[1]);
        }
    }
    bool ok = !events.error();
    std::printf("%llu channel messages, sum %llu%s\n", n, sum, ok ? "" : " (read failed)");
    return ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: subclassbench natural-plain|bound-plain|natural-merged|bound-merged|modern-plain|modern-merged|"
                   "modern-count FILE\n",
                   stderr);
        return 1;
    }
    const char* what = argv[1];
    if (std::strcmp(what, "natural-plain") == 0)
        return readwith<Notes<MidiRead>>(argv[2]);
    if (std::strcmp(what, "bound-plain") == 0)
        return readwith<BoundNotes<MidiRead>>(argv[2]);
    if (std::strcmp(what, "natural-merged") == 0)
        return readwith<Notes<MidiMergeRead>>(argv[2]);
    if (std::strcmp(what, "bound-merged") == 0)
        return readwith<BoundNotes<MidiMergeRead>>(argv[2]);
    if (std::strcmp(what, "modern-plain") == 0)
        return modern(argv[2], false);
    if (std::strcmp(what, "modern-merged") == 0)
        return modern(argv[2], true);
    if (std::strcmp(what, "modern-count") == 0)
        return count(argv[2]);
    std::fprintf(stderr, "subclassbench: unknown class %s\n", what);
    return 1;
}
