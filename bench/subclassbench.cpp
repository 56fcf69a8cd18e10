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
// Each counts the notes and sums their channels, notes, ticks and times, so
// that no callback can be left out; the sum is printed, the same for every
// class on one file.
//
// The program uses only the reader classes and bindtrackloop, so the same
// source builds against an earlier build of the library too.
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: subclassbench natural-plain|bound-plain|natural-merged|bound-merged FILE\n", stderr);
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
    std::fprintf(stderr, "subclassbench: unknown class %s\n", what);
    return 1;
}
