// libFuzzer harness: the merging reader, and the copy reader with a
// channel map from the input (see fuzztarget::mergecopy). Then the meaning
// of the merge: read from a file (each track through its own window) it
// gives what it gives from memory; and the merged events are the plain
// read's events, each with its track and tick, in another order, with the
// same reports and result, whenever the plain read ended every track it
// began (a file read whole, or damaged only in its header or where a track
// chunk belongs, or in a track chunk's length).
#include "harness.h"
#include "mutator.h"
#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Sums a hash of every event callback with its track and tick, and counts
// them: equal sums and counts for a permutation of the same events.
template <class Base>
class Tally : public Base {
public:
    Tally(const unsigned char* image, int32_t size) : Base(image, size, 0) {}
    explicit Tally(const char* name) : Base(name) {}
    uint64_t sum = 0, count = 0;

    void note(uint64_t kind, uint64_t a, uint64_t b = 0, uint64_t c = 0)
    {
        uint64_t h = 1469598103934665603ull;
        for (uint64_t v : {kind, a, b, c, static_cast<uint64_t>(static_cast<uint16_t>(this->curtrack_)),
                           static_cast<uint64_t>(this->abstime_)}) {
            h = (h ^ v) * 1099511628211ull;
            h ^= h >> 29;
        }
        sum += h;
        count++;
    }
    void bytes(uint64_t kind, int32_t length, const unsigned char* data)
    {
        uint64_t h = static_cast<uint64_t>(length);
        for (int32_t i = 0; i < length; i++)
            h = (h ^ data[i]) * 1099511628211ull;
        note(kind, h);
    }
    void noteon(int c, int n, int v) override { note(1, c, n, v); }
    void noteoff(int c, int n, int v) override { note(2, c, n, v); }
    void control(int c, int n, int v) override { note(3, c, n, v); }
    void program(int c, int p) override { note(4, c, p); }
    void pitchbend(int c, int v) override { note(5, c, v); }
    void aftertouch(int c, int v) override { note(6, c, v); }
    void polyaftertouch(int c, int n, int v) override { note(7, c, n, v); }
    void event(int s, int32_t len, const unsigned char* d) override { bytes(8 + (static_cast<uint64_t>(s) << 8), len, d); }
    void meta(int t, int32_t len, const unsigned char* d) override { bytes(9 + (static_cast<uint64_t>(t) << 8), len, d); }
    void text(int t, int32_t len, const char*, const unsigned char* d) override
    {
        bytes(10 + (static_cast<uint64_t>(t) << 8), len, d);
    }
    void sysex(int32_t len, const unsigned char* d) override { bytes(11, len, d); }
    void tempo(int32_t t) override { note(12, static_cast<uint32_t>(t)); }
    void endoftrack() override { note(13, 0); }
    void error(const char*) override { errors++; }
    void warning(const char*) override {}
    void track(int, uint32_t, int) override { open = true; }
    void endtrack(int) override { open = false; }
    int errors = 0;
    bool open = false;  // a track began and did not end
};

// The input as a file, for the merging reader's windows over a file (a
// memory image needs none): a file in memory (memfd) made once per process,
// or else a temporary file removed at once, opened again through its
// descriptor's name in /proc; null where that name cannot be opened. The
// file is rewritten in place and cut to the input's size afterwards: on a
// disk file system, emptying it first for every input cost more than the
// reads under test.
const char* inputfile(const unsigned char* image, int32_t n)
{
    static char name[64] = "";
    static int fd = -1;
    if (fd < 0 && !name[0]) {
        fd = memfd_create("fuzz_merge", 0);
        if (fd < 0) {
            char tmpl[] = "/tmp/fuzz_merge-XXXXXX";
            fd = mkstemp(tmpl);
            if (fd >= 0)
                unlink(tmpl);
        }
        if (fd >= 0) {
            std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
            if (access(name, R_OK) != 0) {
                close(fd);
                fd = -1;
            }
        } else {
            name[0] = '-';  // tried
        }
    }
    if (fd < 0 || pwrite(fd, image, static_cast<size_t>(n), 0) != n || ftruncate(fd, n) != 0)
        return nullptr;
    return name;
}

const char* samemultiset(const uint8_t* data, size_t size)
{
    if (size < 16 || size > fuzztarget::maxinput)
        return nullptr;
    const unsigned char* image = data + 16;
    int32_t n = static_cast<int32_t>(size - 16);
    Tally<MidiMergeRead> merged(image, n);
    // From the file the same stream, damaged input or not.
    if (const char* name = inputfile(image, n)) {
        Tally<MidiMergeRead> fromfile(name);
        int a = merged.run(), b = fromfile.run();
        if (a != b || merged.sum != fromfile.sum || merged.count != fromfile.count ||
            merged.errors != fromfile.errors)
            return "merged read of the file differs from that of its memory image";
    }
    Tally<MidiRead> plain(image, n);
    merged.sum = merged.count = 0;
    merged.errors = 0;
    int a = plain.run(), b = merged.run();
    // Where the plain read fails inside a track's events, the merging
    // reader fails at the first failing event in time order, having
    // delivered the events of every track before it: another set. A header
    // it cannot make tables from fails it before any callback.
    if (plain.open || !merged.ready())
        return nullptr;
    if (a != b || plain.errors != merged.errors)
        return "merged read ends otherwise than the plain read";
    if (plain.sum != merged.sum || plain.count != merged.count)
        return "merged events differ from the plain read's";
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::keepstderr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness::check(fuzztarget::mergecopy(data, size));
    harness::check(samemultiset(data, size));
    return 0;
}

// The channel map stands in front of the file.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max, unsigned seed)
{
    return smfmutate::mutate(data, size, max, seed, 16);
}
