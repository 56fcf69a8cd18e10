// The atomic output: where the temporary file lies, how it becomes the
// output, and how a name is recognised as a descriptor of the process.
#include "atomicoutput.h"

#include "signalcleanup.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Where a name leads: the names a symbolic link leads through, the name
// itself first and the file it ends at last (a link that points to no file
// ends at the name it points to, where the file is made), and what is
// there. Each name is looked at once (lstat), so that a new output costs
// one call.
struct Resolved {
    std::vector<std::string> chain;
    // The last name was looked at and is no link: st is the file there
    // (what stat of the name would give), or err says why there is none.
    bool known = false;
    int err = 0;
    struct stat st {};
};

Resolved resolve(const std::string& name)
{
    Resolved r;
    r.chain = {name};
    for (int hops = 0; hops < 40; hops++) {
        const std::string& path = r.chain.back();
        if (lstat(path.c_str(), &r.st) != 0) {
            r.known = true;
            r.err = errno;
            break;
        }
        if (!S_ISLNK(r.st.st_mode)) {
            r.known = true;
            break;
        }
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target))
            break;
        std::string to(target, static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        r.chain.push_back(to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to);
    }
    // After a loop, stat of the name reports it.
    return r;
}

// Whether name leads to a file: stat(name) into st, from what resolve
// found where it could tell (errno set when there is none).
bool fileat(const Resolved& r, const std::string& name, struct stat& st)
{
    if (!r.known)
        return stat(name.c_str(), &st) == 0;
    st = r.st;
    errno = r.err;
    return r.err == 0;
}

// The descriptor number at the end of name after prefix ("/dev/fd/" and
// "7"), or -1.
int numberafter(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    long n = 0;
    for (size_t i = prefix.size(); i < name.size(); i++) {
        if (name[i] < '0' || name[i] > '9' || n > INT_MAX / 10)
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n <= INT_MAX ? static_cast<int>(n) : -1;
}

// The descriptor a name spells, open or not, or -1.
int spelleddescriptor(const std::string& name)
{
    if (name == "/dev/stdout")
        return 1;
    if (name == "/dev/stdin")
        return 0;
    if (name == "/dev/stderr")
        return 2;
    if (name.compare(0, 8, "/dev/fd/") == 0)
        return numberafter(name, "/dev/fd/");
    if (name.compare(0, 6, "/proc/") != 0)
        return -1;
    std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"), self}) {
        int fd = numberafter(name, prefix);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

// The open descriptor of the process that name stands for, or -1, from
// where it leads.
int descriptorat(const std::string& name, const Resolved& r)
{
    for (const std::string& n : r.chain) {
        int fd = spelleddescriptor(n);
        if (fd >= 0)
            return fcntl(fd, F_GETFD) != -1 ? fd : -1;
    }
    // Another name of the file behind standard output.
    struct stat sn, s1;
    if (fileat(r, name, sn) && fstat(1, &s1) == 0 && sn.st_dev == s1.st_dev && sn.st_ino == s1.st_ino)
        return 1;
    return -1;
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

// Six characters for a temporary file's name, different on every call in
// every thread: mkstemp cannot be given the mode a new output should get,
// and the umask cannot be read without changing it for every thread.
void randomsuffix(char* p)
{
    static std::atomic<uint64_t> calls{0};
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(getpid()) << 32) ^ (calls.fetch_add(1) * 0x9E3779B97F4A7C15u);
    // A round of splitmix64 spreads the bits.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 6; i++, x /= 62)
        p[i] = letters[x % 62];
}

// Creates a new file from pattern (ending in XXXXXX, replaced in place)
// with mode (less the umask); its descriptor, or -1 with errno set.
int maketemp(std::string& pattern, mode_t mode)
{
    if (pattern.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        randomsuffix(&pattern[pattern.size() - 6]);
        int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

AtomicOutput::AtomicOutput(std::string name) : name_(std::move(name)) {}

AtomicOutput::~AtomicOutput()
{
    discard();
}

int AtomicOutput::descriptorof(const char* name)
{
    if (!*name)
        return -1;
    // "-" is standard output even when that is closed (writing reports it).
    if (std::strcmp(name, "-") == 0)
        return 1;
    return descriptorat(name, resolve(name));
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

// A temporary file in $TMPDIR whose name is gone at once, so that nothing
// is left behind whatever ends the program; its descriptor, or -1.
int AtomicOutput::nameless()
{
    std::string pattern = tmpdir() + "/.smfkit.XXXXXX";
    SignalsHeld held;
    int fd = maketemp(pattern, 0600);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

FILE* AtomicOutput::open()
{
    error_.clear();
    writefailed_ = false;
    if (name_.empty()) {
        error_ = "empty output file name";
        return nullptr;
    }
    Resolved where = std::strcmp(name_.c_str(), "-") == 0 ? Resolved() : resolve(name_);
    int fd = where.chain.empty() ? 1 : descriptorat(name_, where);
    if (fd >= 0)
        return todescriptor(fd);
    target_ = where.chain.back();
    struct stat st;
    bool exists = fileat(where, target_, st);
    // Anything but a new file or a writable regular one is opened in place,
    // and the open reports what is wrong with it: a read-only file stays
    // protected, a directory is no output, a device is written directly.
    if (exists ? !S_ISREG(st.st_mode) || access(target_.c_str(), W_OK) != 0 : errno != ENOENT) {
        FILE* f = std::fopen(name_.c_str(), "wb");
        if (!f)
            fail(name_, errno);
        return f;
    }
    // A new file is made without a name in its folder and given its name
    // when it is complete: one change of the folder, and nothing to remove
    // whatever ends the program meanwhile. It gets the mode creating it
    // would have given.
    if (!exists) {
        size_t slash = target_.rfind('/');
        std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
        tempfd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (tempfd_ >= 0) {
            kind_ = linknew;
            return stream(dup(tempfd_));
        }
        // Not every file system makes such files: a named one then.
    }
    // A replaced one keeps its mode and (where we may give it) its owner.
    fd = beside(exists ? 0600 : 0666);
    if (fd >= 0) {
        if (exists) {
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Not ours to give: the new file is owned by whoever runs
                // this.
            }
            if (fchmod(fd, st.st_mode & 07777) != 0) {
                // It keeps the owner-only mode it was made with.
            }
        }
        kind_ = replace;
        return stream(fd);
    }
    // No temporary file beside it. A new output must be possible at all
    // (the folder may not be writable): the report is then the one its
    // creation gives, and nothing is left of the try.
    if (!exists) {
        int probe = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (probe < 0) {
            fail(name_, errno);
            return nullptr;
        }
        close(probe);
        unlink(target_.c_str());
    }
    tempfd_ = nameless();
    if (tempfd_ < 0) {
        fail("cannot create a temporary file for " + name_, errno);
        return nullptr;
    }
    kind_ = copyto;
    return stream(dup(tempfd_));
}

// A temporary file beside target_, hidden and without the output's
// extension, so that a program listing the folder's MIDI files meanwhile
// passes it over; registered for removal by the signal handlers. Its
// descriptor, or -1 with errno set.
int AtomicOutput::beside(mode_t mode)
{
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern = dir + "." + base + ".XXXXXX";
    SignalsHeld held;
    int fd = maketemp(pattern, mode);
    if (fd >= 0) {
        temp_ = pattern;
        slot_ = registertemporary(temp_.c_str());
    }
    return fd;
}

// The nameless file named target_. Where the folder refuses the link (no
// /proc to name the file by, or a file of that name made meanwhile) its
// bytes go into a named temporary file that is renamed over target_, as a
// replaced output's are.
bool AtomicOutput::linkname()
{
    std::string self = "/proc/self/fd/" + std::to_string(tempfd_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    int fd = beside(0666);
    if (fd < 0) {
        fail(name_, errno);
        return false;
    }
    kind_ = replace;  // discard() removes it from here on
    return closecopy(fd, copyfile(tempfd_, fd));
}

// Closes out, the file a copy went to, and reports a failed copy or close
// (copied: the copy succeeded, errno says why not).
bool AtomicOutput::closecopy(int out, bool copied)
{
    int err = errno;
    // A file system that reports a failed write only at the close.
    if (close(out) != 0 && copied) {
        copied = false;
        err = errno;
    }
    if (!copied) {
        fail(name_, err);
        writefailed_ = true;
    }
    return copied;
}

FILE* AtomicOutput::todescriptor(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail(name_, errno);
        return nullptr;
    }
    // A descriptor open for reading only (standard output that was closed
    // when the program started is one) takes no output: refused now, as a
    // write there would fail.
    int mode = fcntl(fd, F_GETFL);
    if (mode != -1 && (mode & O_ACCMODE) == O_RDONLY) {
        fail(name_, EBADF);
        return nullptr;
    }
    // A pipe, a terminal or a device is written directly (a writer that
    // must seek holds the file in memory).
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return stream(dup(fd));
    // A file (or a socket) behind the descriptor: opening it again by name
    // would truncate what it held before (">>"), and a socket cannot be
    // opened by name. The output is made apart and written to the
    // descriptor at its position in one pass when it is complete.
    fd_ = fd;
    tempfd_ = nameless();
    if (tempfd_ >= 0) {
        kind_ = copyfd;
        return stream(dup(tempfd_));
    }
    FILE* f = open_memstream(&memory_, &memorysize_);
    if (!f) {
        fail(name_, errno);
        return nullptr;
    }
    kind_ = memoryfd;
    return f;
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

// The temporary file's bytes over the named output: the output keeps its
// inode (its links, owner and mode) and gets the new content. Its blocks
// are reserved first where the file system can, so that a full disk or a
// size limit shows before the old content is overwritten; the handled
// signals wait until the copy is done.
bool AtomicOutput::copyover()
{
    SignalsHeld held;
    struct stat st;
    if (fstat(tempfd_, &st) != 0) {
        fail(name_, errno);
        return false;
    }
    int out = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        fail(name_, errno);
        return false;
    }
    struct stat before;
    bool known = fstat(out, &before) == 0;
    int reserved = st.st_size > 0 ? posix_fallocate(out, 0, st.st_size) : 0;
    if (reserved == ENOSPC || reserved == EFBIG || reserved == EDQUOT) {
        if (known && ftruncate(out, before.st_size) != 0) {
            // The old content is whole; only its size may have grown.
        }
        close(out);
        fail(name_, reserved);
        writefailed_ = true;
        return false;
    }
    return closecopy(out, copyfile(tempfd_, out) && ftruncate(out, st.st_size) == 0);
}

bool AtomicOutput::commit()
{
    bool ok = true;
    if (kind_ == linknew)
        ok = linkname();
    if (ok && kind_ == replace) {
        SignalsHeld held;
        if (std::rename(temp_.c_str(), target_.c_str()) == 0) {
            temp_.clear();
        } else {
            fail(name_, errno);
            ok = false;
        }
    }
    if (kind_ == copyto)
        ok = copyover();
    bool written = true;
    if (kind_ == copyfd)
        written = copyfile(tempfd_, fd_);
    if (kind_ == memoryfd)
        written = writeall(fd_, reinterpret_cast<const unsigned char*>(memory_), memorysize_);
    if (!written) {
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
    std::free(memory_);
    memory_ = nullptr;
    memorysize_ = 0;
    fd_ = -1;
    kind_ = direct;
}
