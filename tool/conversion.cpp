// The conversion run: one reader on the input, one writer on the output,
// the whole file read through the event shifter, then both torn down.
#include "pitchnudge.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
        std::fflush(stdout);
        MidiWrite::error(message);
    }
    // The writer's warnings are capped like the reader's: a hostile file
    // can draw "generating unrealistic large pause" at every event.
    void warning(const char* message) override
    {
        if (!warnings.admit(message))
            return;
        std::fflush(stdout);
        MidiWrite::warning(message);
    }

    ReportCap warnings;
};

// ---------------------------------------------------------------------------
// The temporary output file and the signals that must not leave it behind.

// The temporary file's name while tempexists is set. The signal handler may
// only make async-signal-safe calls: it unlinks this name, then ends the
// process by the signal itself, so that the parent sees it killed by the
// signal (a shell reports 128 + the signal number, and a shell loop stops
// on Ctrl-C as it would for any other program).
char tempname[PATH_MAX];
volatile sig_atomic_t tempexists;

const int handled[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onsignal(int sig)
{
    if (tempexists)
        unlink(tempname);
    signal(sig, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the default action ends the process
}

// Holds the handled signals back while the temporary file comes into being
// or goes, so that the handler never sees a name without its file.
class Blocked {
public:
    Blocked()
    {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : handled)
            sigaddset(&s, sig);
        sigprocmask(SIG_BLOCK, &s, &old_);
    }
    ~Blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

private:
    sigset_t old_;
};

// Creates the temporary file from pattern (ending in XXXXXX) as tempname;
// its descriptor, or -1.
int maketemp(const std::string& pattern)
{
    if (pattern.size() >= sizeof tempname) {
        errno = ENAMETOOLONG;
        return -1;
    }
    Blocked b;
    std::memcpy(tempname, pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(tempname);
    tempexists = fd >= 0;
    return fd;
}

void removetemp()
{
    Blocked b;
    if (tempexists)
        unlink(tempname);
    tempexists = 0;
}

bool renametemp(const char* to)
{
    Blocked b;
    if (std::rename(tempname, to) != 0)
        return false;
    tempexists = 0;
    return true;
}

// The file a name stands for: symbolic links are followed to their end, so
// that the file they point to is replaced and the links stay. A link that
// points to no file gives the name it points to, where the file is made.
std::string resolve(const char* name)
{
    std::string path = name;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        char target[PATH_MAX];
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target))
            return path;
        std::string to(target, static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return path;  // a loop: opening it reports that
}

// Writes the n bytes at p to descriptor fd, all of them.
bool writeall(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies the whole file at descriptor from to descriptor to.
bool copyfile(int from, int to)
{
    unsigned char buf[65536];
    off_t pos = 0;
    for (;;) {
        ssize_t n = pread(from, buf, sizeof buf, pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeall(to, buf, static_cast<size_t>(n)))
            return false;
        pos += n;
    }
}

// How the output reaches outname.
//
// A regular file is written under a temporary name beside it and renamed
// to its name only when the result is worth keeping, so that a refused,
// failed or interrupted run leaves an existing file untouched and no
// partial file behind. Pipes, terminals and devices are written directly.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { complete(false); }

    // The name the writer is to create, or null after a report.
    const char* prepare();
    // Once the writer has opened the name prepare gave.
    void opened();
    // After the writer is gone: the output becomes the result (keep) or is
    // thrown away. False when keeping it failed, after a report.
    bool complete(bool keep);

private:
    const char* tostandardoutput();

    enum Kind {
        direct,   // the writer writes the output itself
        replace,  // a temporary file renamed to target_
        copy,     // a temporary file copied to standard output
    };
    Kind kind_ = direct;
    std::string target_;
    int fd_ = -1;
};

const char* Output::prepare()
{
    if (tostdout)
        return tostandardoutput();
    target_ = resolve(outname);
    struct stat st;
    bool exists = stat(target_.c_str(), &st) == 0;
    // Anything but a new file or a writable regular one is opened in place,
    // and the open reports what is wrong with it: a read-only file stays
    // protected, a directory is no output.
    if (exists ? !S_ISREG(st.st_mode) || access(target_.c_str(), W_OK) != 0 : errno != ENOENT)
        return outname;
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // Hidden, and without the output's extension, so that a program
    // listing the folder's MIDI files meanwhile passes it over.
    int fd = maketemp(dir + "." + base + ".XXXXXX");
    if (fd < 0)
        return outname;  // no temporary file beside it: written in place
    mode_t mode;
    if (exists) {
        // The file keeps its owner (where we may give it) and its mode.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not ours to give: the new file is owned by whoever runs this.
        }
        mode = st.st_mode & 07777;
    } else {
        // What creating it would have given.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        // It keeps the owner-only mode of a new temporary file.
    }
    close(fd);
    kind_ = replace;
    return tempname;
}

const char* Output::tostandardoutput()
{
    struct stat st;
    if (fstat(1, &st) != 0) {
        reporterrno(outname);
        return nullptr;
    }
    const char* self = std::strcmp(outname, "-") == 0 ? "/dev/stdout" : outname;
    // A pipe, a terminal or a device is opened again by name (the writer
    // holds what it cannot seek in memory).
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return self;
    // A file (or a socket) behind standard output: opening it again would
    // truncate what it held before (">>"), and a socket cannot be opened by
    // name. The output is made in a temporary file and copied to the
    // descriptor in one pass when it is complete.
    const char* tmp = std::getenv("TMPDIR");
    fd_ = maketemp(std::string(tmp && *tmp ? tmp : "/tmp") + "/Pitchnudge.XXXXXX");
    if (fd_ < 0)
        return self;
    kind_ = copy;
    return tempname;
}

void Output::opened()
{
    // The copy for standard output is read back through fd_: its name can
    // go at once, so that nothing is left behind whatever ends the program.
    if (kind_ == copy)
        removetemp();
}

bool Output::complete(bool keep)
{
    bool ok = true;
    if (kind_ == replace && keep && !renametemp(target_.c_str())) {
        reporterrno(outname);
        ok = false;
    }
    if (kind_ == copy && keep && !copyfile(fd_, 1)) {
        report("midi write error: write error (maybe disk full)\n");
        ok = false;
    }
    if (kind_ != direct)
        removetemp();
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    kind_ = direct;
    return ok;
}

// ---------------------------------------------------------------------------
// The input.

// Standard input, read whole: a pipe cannot be read at positions.
EventShifter* readstdin()
{
    const size_t limit = static_cast<size_t>(InFile::maxsize);
    size_t cap = 65536, n = 0;
    struct stat st;
    if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file says how much is left: too much is refused unread, and the
        // block holds the rest with one byte over, to see the end at once.
        off_t at = lseek(0, 0, SEEK_CUR);
        long long left = st.st_size - (at > 0 ? at : 0);
        if (left > InFile::maxsize) {
            report("%s: file too large (more than 2 GiB)\n", inname);
            return nullptr;
        }
        if (left > 0)
            cap = static_cast<size_t>(left) + 1;
    }
    auto* buf = static_cast<unsigned char*>(std::malloc(cap));
    for (;;) {
        if (!buf) {
            report("out of memory\n");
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
            reporterrno(inname);
            std::free(buf);
            return nullptr;
        }
        if (r == 0)
            break;
        n += static_cast<size_t>(r);
    }
    if (n > limit) {
        report("%s: file too large (more than 2 GiB)\n", inname);
        std::free(buf);
        return nullptr;
    }
    auto* reader = new (std::nothrow) EventShifter(buf, static_cast<int32_t>(n));
    if (!reader) {
        std::free(buf);
        report("out of memory\n");
    }
    return reader;
}

// The reader on inname, or null after a report. A named file must be
// regular and at most 2 GiB (positions are 32-bit); f receives the stream
// the reader reads, which the caller closes after it.
EventShifter* openinput(FILE*& f)
{
    f = nullptr;
    if (std::strcmp(inname, "-") == 0)
        return readstdin();
    // Without blocking: opening a FIFO that no program writes to would
    // wait for ever before its kind could be checked.
    int fd = open(inname, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reporterrno(inname);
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
        report("%s: %s\n", inname, refusal);
        close(fd);
        return nullptr;
    }
    auto* reader = new (std::nothrow) EventShifter(inname, f);
    if (!reader) {
        report("out of memory\n");
        std::fclose(f);
        f = nullptr;
    }
    return reader;
}

// The writer's part of the run, once the reader stands.
int convert(EventShifter& reader)
{
    Output output;
    const char* name = output.prepare();
    if (!name)
        return 1;
    writer = new (std::nothrow) ToolWriter(name);
    if (!writer) {
        report("out of memory\n");
        return 1;
    }
    if (!writer->getf()) {
        reporterrno(outname);
        delete writer;
        writer = nullptr;
        return 1;
    }
    output.opened();

    reader.setdest(writer);
    int ok = reader.run();
    reader.cleardest();
    reader.endreports();
    static_cast<ToolWriter*>(writer)->warnings.summarize("midi write warning: ");
    if (!ok) {
        readfailed = 1;
        report("%s: midi read error at %04lX\n", inname, static_cast<unsigned long>(reader.geteventpos()));
    }

    // Destroying the writer completes the file: the last track, the chunk
    // lengths and the track count. A failed read still leaves a
    // well-formed file holding every event forwarded before the failure;
    // it is kept once the header was written, unless writing failed.
    delete writer;
    writer = nullptr;
    if (!output.complete(!writefailed && (!readfailed || headerwritten)))
        writefailed = 1;
    return readfailed ? 2 : writefailed ? 3 : 0;
}

}  // namespace

void installsignalhandlers()
{
    for (int sig : handled) {
        // A signal ignored from the start (nohup, a background job) stays
        // ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        for (int s : handled)
            sigaddset(&sa.sa_mask, s);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

int convertfile()
{
    readfailed = 0;
    writefailed = 0;
    headerwritten = 0;
    // The reader comes first, so a missing input leaves no output file.
    FILE* in = nullptr;
    EventShifter* reader = openinput(in);
    if (!reader)
        return 1;
    int status = convert(*reader);
    delete reader;
    if (in)
        std::fclose(in);
    std::fflush(stdout);
    return status;
}
