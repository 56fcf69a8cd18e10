// The conversion run: one reader on the input, one writer on the output,
// the whole file read through the event shifter, then both torn down.
#include "atomicoutput.h"
#include "pitchnudge.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

ConversionRun::ConversionRun(const Settings& s, RunReport* report)
    : settings(s), textout(AtomicOutput::isstdout(s.outname.c_str()) ? stderr : stdout), report_(report)
{
}

void ConversionRun::say(RunReport::Kind kind, FILE* stream, long position, const char* format, ...)
{
    va_list ap;
    if (printing()) {
        if (stream == stderr)
            std::fflush(stdout);
        va_start(ap, format);
        std::vfprintf(stream, format, ap);
        va_end(ap);
    }
    if (report_) {
        va_start(ap, format);
        char line[512];
        int n = std::vsnprintf(line, sizeof line, format, ap);
        va_end(ap);
        std::string text;
        if (n >= static_cast<int>(sizeof line)) {
            text.resize(static_cast<size_t>(n) + 1);
            va_start(ap, format);
            std::vsnprintf(&text[0], text.size(), format, ap);
            va_end(ap);
            text.resize(static_cast<size_t>(n));
        } else if (n > 0) {
            text = line;
        }
        report_->messages.push_back({kind, text, stream, position});
    }
}

namespace {

// The tool's writer notes its write errors. Completing the file in its own
// destructor lets the errors that surface only then reach error() here.
class ToolWriter : public MidiWrite {
public:
    ToolWriter(ConversionRun& run, FILE* f) : MidiWrite(f), run_(run) {}
    ~ToolWriter() override { finish(); }
    void error(const char* message) override
    {
        run_.writefailed = 1;
        run_.say(RunReport::error, stderr, -1, "midi write error: %s\n", message);
    }
    // The writer's warnings are capped like the reader's: a hostile file
    // can draw "generating unrealistic large pause" at every event.
    void warning(const char* message) override
    {
        if (warnings.admit(message))
            run_.say(RunReport::warning, stderr, -1, "midi write warning: %s\n", message);
    }

    ReportCap warnings;

private:
    ConversionRun& run_;
};

// ---------------------------------------------------------------------------
// The input.

// Standard input, read whole: a pipe cannot be read at positions.
EventShifter* readstdin(ConversionRun& run)
{
    const char* inname = run.settings.inname.c_str();
    const size_t limit = static_cast<size_t>(InFile::maxsize);
    size_t cap = 65536, n = 0;
    struct stat st;
    if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file says how much is left: too much is refused unread, and the
        // block holds the rest with one byte over, to see the end at once.
        off_t at = lseek(0, 0, SEEK_CUR);
        long long left = st.st_size - (at > 0 ? at : 0);
        if (left > InFile::maxsize) {
            run.say(RunReport::error, stderr, -1, "%s: file too large (more than 2 GiB)\n", inname);
            return nullptr;
        }
        if (left > 0)
            cap = static_cast<size_t>(left) + 1;
    }
    auto* buf = static_cast<unsigned char*>(std::malloc(cap));
    for (;;) {
        if (!buf) {
            run.say(RunReport::error, stderr, -1, "out of memory\n");
            return nullptr;
        }
        if (n == cap) {
            // One byte beyond the limit tells that the input is too large.
            if (cap > limit)
                break;
            size_t next = cap > limit / 2 ? limit + 1 : cap * 2;
            auto* p = static_cast<unsigned char*>(std::realloc(buf, next));
            if (!p)
                std::free(buf);
            buf = p;
            cap = next;
            continue;
        }
        ssize_t r = read(0, buf + n, cap - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            run.say(RunReport::error, stderr, -1, "%s: %s\n", inname, std::strerror(errno));
            std::free(buf);
            return nullptr;
        }
        if (r == 0)
            break;
        n += static_cast<size_t>(r);
    }
    if (n > limit) {
        run.say(RunReport::error, stderr, -1, "%s: file too large (more than 2 GiB)\n", inname);
        std::free(buf);
        return nullptr;
    }
    auto* reader = new (std::nothrow) EventShifter(run, buf, static_cast<int32_t>(n));
    if (!reader) {
        std::free(buf);
        run.say(RunReport::error, stderr, -1, "out of memory\n");
    }
    return reader;
}

// The reader on inname, or null after a report. A named file must be
// regular and at most 2 GiB (positions are 32-bit); f receives the stream
// the reader reads, which the caller closes after it.
EventShifter* openinput(ConversionRun& run, FILE*& f)
{
    const char* inname = run.settings.inname.c_str();
    f = nullptr;
    if (std::strcmp(inname, "-") == 0)
        return readstdin(run);
    // Without blocking: opening a FIFO that no program writes to would
    // wait for ever before its kind could be checked.
    int fd = open(inname, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        run.say(RunReport::error, stderr, -1, "%s: %s\n", inname, std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    const char* refusal = nullptr;
    if (fstat(fd, &st) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = "not a regular file";
    else if (st.st_size > InFile::maxsize)
        refusal = "file too large (more than 2 GiB)";
    if (!refusal) {
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0)
            fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        f = fdopen(fd, "rb");
        if (!f)
            refusal = std::strerror(errno);
    }
    if (refusal) {
        run.say(RunReport::error, stderr, -1, "%s: %s\n", inname, refusal);
        close(fd);
        return nullptr;
    }
    auto* reader = new (std::nothrow) EventShifter(run, inname, f);
    if (!reader) {
        run.say(RunReport::error, stderr, -1, "out of memory\n");
        std::fclose(f);
        f = nullptr;
    }
    return reader;
}

// The writer's part of the run, once the reader stands.
int convert(ConversionRun& run, EventShifter& reader)
{
    AtomicOutput output(run.settings.outname);
    FILE* f = output.open();
    if (!f) {
        run.say(RunReport::error, stderr, -1, "%s\n", output.error().c_str());
        return 1;
    }
    auto* writer = new (std::nothrow) ToolWriter(run, f);
    if (!writer) {
        std::fclose(f);
        run.say(RunReport::error, stderr, -1, "out of memory\n");
        return 1;
    }

    reader.setdest(writer);
    int ok = reader.run();
    reader.cleardest();
    reader.endreports();
    writer->warnings.summarize("midi write warning: ",
                               [&run](const char* line) { run.say(RunReport::warning, stderr, -1, "%s", line); });
    if (!ok) {
        run.readfailed = 1;
        auto at = static_cast<unsigned long>(reader.geteventpos());
        run.say(RunReport::error, stderr, static_cast<long>(at), "%s: midi read error at %04lX\n",
                run.settings.inname.c_str(), at);
    }

    // Destroying the writer completes the file: the last track, the chunk
    // lengths and the track count. A failed read still leaves a
    // well-formed file holding every event forwarded before the failure;
    // it is kept once the header was written, unless writing failed.
    delete writer;
    if (run.writefailed || (run.readfailed && (!run.headerwritten || !run.settings.keeppartial))) {
        output.discard();
    } else if (!output.commit()) {
        run.writefailed = 1;
        if (output.writefailed())
            run.say(RunReport::error, stderr, -1, "midi write error: write error (maybe disk full)\n");
        else
            run.say(RunReport::error, stderr, -1, "%s\n", output.error().c_str());
    }
    return run.readfailed ? 2 : run.writefailed ? 3 : 0;
}

}  // namespace

const char* emptyname(const std::string& inname, const std::string& outname)
{
    if (inname.empty())
        return "empty input file name";
    return outname.empty() ? "empty output file name" : nullptr;
}

int convertfile(const Settings& settings, RunReport* report)
{
    ConversionRun run(settings, report);
    if (const char* empty = emptyname(settings.inname, settings.outname)) {
        run.say(RunReport::error, stderr, -1, "%s\n", empty);
        return 1;
    }
    // The reader comes first, so a missing input leaves no output file.
    FILE* in = nullptr;
    EventShifter* reader = openinput(run, in);
    if (!reader)
        return 1;
    int status = convert(run, *reader);
    delete reader;
    if (in)
        std::fclose(in);
    std::fflush(stdout);
    return status;
}
