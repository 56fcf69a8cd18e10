// The temporary file, its rename or copy, and its removal on a signal.
#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace smfbuild {

namespace {

// The temporary file a signal removes (one output per run).
char pending[4096];

extern "C" void removepending(int sig)
{
    if (pending[0])
        unlink(pending);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void watch(const std::string& name)
{
    if (name.size() >= sizeof pending)
        return;
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    std::memcpy(pending, name.c_str(), name.size() + 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now, before;
        sigaction(sig, nullptr, &before);
        if (before.sa_handler == SIG_IGN)
            continue;
        std::memset(&now, 0, sizeof now);
        now.sa_handler = removepending;
        sigaction(sig, &now, nullptr);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void unwatch()
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pending[0] = '\0';
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A temporary file made from the pattern (ending in XXXXXX); its name, or
// empty when none could be made.
std::string maketemp(std::string pattern)
{
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int fd = mkstemp(buf.data());
    std::string name;
    if (fd >= 0) {
        close(fd);
        name = buf.data();
        watch(name);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return name;
}

}  // namespace

const char* Output::open()
{
    struct stat st;
    bool stream = name_ == "-" ? fstat(1, &st) == 0 : stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (name_ == "-" || stream) {
        if (name_ != "-") {
            // Opened now, so that a refusal comes before any work.
            int fd = ::open(name_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0 && errno != ENXIO) {
                error_ = name_ + ": " + std::strerror(errno);
                return nullptr;
            }
            if (fd >= 0)
                close(fd);
        }
        const char* dir = std::getenv("TMPDIR");
        temp_ = maketemp(std::string(dir && *dir ? dir : "/tmp") + "/smfbuild.XXXXXX");
        if (temp_.empty()) {
            error_ = "cannot make a temporary file in " + std::string(dir && *dir ? dir : "/tmp") + ": " +
                     std::strerror(errno);
            return nullptr;
        }
        copy_ = true;
        return temp_.c_str();
    }
    // Beside the output (the file a symbolic link names, so that the link
    // stays), so that the rename stays within one file system.
    std::string target = name_;
    char resolved[4096];
    ssize_t n;
    for (int hops = 0; hops < 40 && (n = readlink(target.c_str(), resolved, sizeof resolved - 1)) > 0; hops++) {
        resolved[n] = '\0';
        std::string link(resolved);
        size_t slash = target.rfind('/');
        target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    temp_ = maketemp(dir + "." + base + ".XXXXXX");
    if (temp_.empty()) {
        error_ = name_ + ": " + std::strerror(errno);
        return nullptr;
    }
    name_ = target;
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && old.st_size > 0)
        chmod(temp_.c_str(), old.st_mode & 07777);
    else {
        mode_t mask = umask(0);
        umask(mask);
        chmod(temp_.c_str(), 0666 & ~mask);
    }
    return temp_.c_str();
}

bool Output::commit()
{
    if (temp_.empty())
        return true;
    bool ok = true;
    if (copy_) {
        int out = name_ == "-" ? 1 : ::open(name_.c_str(), O_WRONLY | O_TRUNC);
        int fd = out < 0 ? -1 : ::open(temp_.c_str(), O_RDONLY);
        char buf[65536];
        ssize_t n = fd < 0 ? -1 : 0;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t done = 0; done < n;) {
                ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
            if (n < 0)
                break;
        }
        if (n < 0) {
            error_ = (name_ == "-" ? std::string("standard output") : name_) + ": " + std::strerror(errno);
            ok = false;
        }
        if (fd >= 0)
            close(fd);
        if (out > 1)
            close(out);
        unlink(temp_.c_str());
    } else if (std::rename(temp_.c_str(), name_.c_str()) != 0) {
        error_ = name_ + ": " + std::strerror(errno);
        unlink(temp_.c_str());
        ok = false;
    }
    unwatch();
    temp_.clear();
    return ok;
}

void Output::discard()
{
    if (temp_.empty())
        return;
    unlink(temp_.c_str());
    unwatch();
    temp_.clear();
}

}  // namespace smfbuild
