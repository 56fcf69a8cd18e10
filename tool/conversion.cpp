// The conversion run: one reader on the input, one writer on the output,
// the whole file read through the event shifter, then both torn down.
#include "pitchnudge.h"

#include <new>
#include <sys/stat.h>

int writefailed;

namespace {

// The tool's writer notes its write errors. Completing the file in its own
// destructor lets the errors that surface only then reach error() here.
class ToolWriter : public MidiWrite {
public:
    explicit ToolWriter(const char* name) : MidiWrite(name) {}
    ~ToolWriter() override { finish(); }
    void error(const char* message) override
    {
        writefailed = 1;
        MidiWrite::error(message);
    }
};

// A reader takes regular files of at most 2 GiB: positions are 32-bit.
bool readable(const char* name, FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: not a regular file\n", name);
        return false;
    }
    if (st.st_size > InFile::maxsize) {
        std::fprintf(stderr, "%s: file too large (more than 2 GiB)\n", name);
        return false;
    }
    return true;
}

}  // namespace

int convertfile()
{
    readfailed = 0;
    writefailed = 0;
    // The reader comes first, so a missing input leaves no output file.
    auto* reader = new (std::nothrow) EventShifter(inname);
    if (!reader) {
        std::fputs("out of memory\n", stderr);
        return 1;
    }
    if (!reader->getf()) {
        std::perror(inname);
        delete reader;
        return 1;
    }
    if (!readable(inname, reader->getf())) {
        delete reader;
        return 1;
    }

    writer = new (std::nothrow) ToolWriter(outname);
    if (!writer) {
        std::fputs("out of memory\n", stderr);
        delete reader;
        return 1;
    }
    if (!writer->getf()) {
        std::perror(outname);
        delete writer;
        writer = nullptr;
        delete reader;
        return 1;
    }

    if (!reader->run()) {
        readfailed = 1;
        std::fprintf(stderr, "%s: midi read error at %04lX\n", inname,
                     static_cast<unsigned long>(reader->geteventpos()));
    }

    // Destroying the writer completes the file: the last track, the chunk
    // lengths and the track count. A failed read still leaves a
    // well-formed file holding every event forwarded before the failure.
    delete writer;
    writer = nullptr;
    delete reader;

    std::fflush(stdout);
    if (readfailed)
        return 2;
    if (writefailed)
        return 3;
    return 0;
}
