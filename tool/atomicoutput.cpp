// The atomic output: where the temporary file lies, how it becomes the
// output, and how a name is recognised as standard output.
#include "atomicoutput.h"

#include "signalcleanup.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The file a name stands for: symbolic links are followed to their end, so
// that the file they point to is replaced and the links stay. A link that
// points to no file gives the name it points to, where the file is made.
std::string resolve(const std::string& name)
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

// Copies the whole file at descriptor from to descriptor to, at to's
// position.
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

// The folder for temporary files that are not beside their output.
std::string tmpdir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

AtomicOutput::AtomicOutput(std::string name) : name_(std::move(name)) {}

AtomicOutput::~AtomicOutput()
{
    discard();
}

bool AtomicOutput::isstdout(const char* name)
{
    for (const char* s : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"})
        if (std::strcmp(name, s) == 0)
            return true;
    struct stat sn, s1;
    return fstat(1, &s1) == 0 && stat(name, &sn) == 0 && sn.st_dev == s1.st_dev && sn.st_ino == s1.st_ino;
}

void AtomicOutput::fail(const std::string& what, int err)
{
    error_ = what + ": " + std::strerror(err);
}

// A stream on fd, which it owns from then on.
FILE* AtomicOutput::stream(int fd)
{
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        fail(name_, errno);
        if (fd >= 0)
            close(fd);
        discard();
    }
    return f;
}

FILE* AtomicOutput::open()
{
    error_.clear();
    writefailed_ = false;
    if (isstdout(name_.c_str()))
        return tostandardoutput();
    target_ = resolve(name_);
    struct stat st;
    bool exists = stat(target_.c_str(), &st) == 0;
    // Anything but a new file or a writable regular one is opened in place,
    // and the open reports what is wrong with it: a read-only file stays
    // protected, a directory is no output.
    if (!(exists ? !S_ISREG(st.st_mode) || access(target_.c_str(), W_OK) != 0 : errno != ENOENT)) {
        size_t slash = target_.rfind('/');
        std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        // Hidden, and without the output's extension, so that a program
        // listing the folder's MIDI files meanwhile passes it over.
        std::string pattern = dir + "." + base + ".XXXXXX";
        int fd = -1;
        if (pattern.size() < PATH_MAX) {
            SignalsHeld held;
            fd = mkstemp(&pattern[0]);
            if (fd >= 0) {
                temp_ = pattern;
                slot_ = registertemporary(temp_.c_str());
            }
        }
        if (fd >= 0) {
            mode_t mode;
            if (exists) {
                // The file keeps its owner (where we may give it) and its
                // mode.
                if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                    // Not ours to give: the new file is owned by whoever
                    // runs this.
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
            kind_ = replace;
            return stream(fd);
        }
        // No temporary file beside it: written in place.
    }
    FILE* f = std::fopen(name_.c_str(), "wb");
    if (!f)
        fail(name_, errno);
    return f;
}

FILE* AtomicOutput::tostandardoutput()
{
    struct stat st;
    if (fstat(1, &st) != 0) {
        fail(name_, errno);
        return nullptr;
    }
    // A pipe, a terminal or a device is written directly (a writer that
    // must seek holds the file in memory).
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return stream(dup(1));
    // A file (or a socket) behind standard output: opening it again would
    // truncate what it held before (">>"), and a socket cannot be opened by
    // name. The output is made in a temporary file and copied to the
    // descriptor in one pass when it is complete. The temporary file's name
    // goes at once, so that nothing is left behind whatever ends the
    // program.
    std::string pattern = tmpdir() + "/smfkit.XXXXXX";
    int fd = -1;
    if (pattern.size() < PATH_MAX) {
        SignalsHeld held;
        fd = mkstemp(&pattern[0]);
        if (fd >= 0)
            unlink(pattern.c_str());
    }
    if (fd < 0) {
        const char* self = name_ == "-" ? "/dev/stdout" : name_.c_str();
        FILE* f = std::fopen(self, "wb");
        if (!f)
            fail(name_, errno);
        return f;
    }
    tempfd_ = fd;
    kind_ = copy;
    return stream(dup(fd));
}

void AtomicOutput::removetemporary()
{
    SignalsHeld held;
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
    unregistertemporary(slot_);
    slot_ = -1;
}

bool AtomicOutput::commit()
{
    bool ok = true;
    if (kind_ == replace) {
        SignalsHeld held;
        if (std::rename(temp_.c_str(), target_.c_str()) == 0) {
            temp_.clear();
        } else {
            fail(name_, errno);
            ok = false;
        }
    }
    if (kind_ == copy && !copyfile(tempfd_, 1)) {
        fail(name_, errno);
        writefailed_ = true;
        ok = false;
    }
    discard();
    return ok;
}

void AtomicOutput::discard()
{
    if (kind_ == replace)
        removetemporary();
    if (tempfd_ >= 0)
        close(tempfd_);
    tempfd_ = -1;
    kind_ = direct;
}
