// The signal handler and what it cleans up. The handler may only make
// async-signal-safe calls: it reads the registry through lock-free atomics,
// unlinks the names, writes the line clearing, and raises the signal again
// with its default action.
#include "signalcleanup.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// The signals whose default action ends the process, but SIGKILL and
// SIGSTOP, which cannot be caught; the real-time signals are added where
// they are needed.
const int terminating[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,
    SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
};

// Calls f(sig) for each terminating signal.
template <class F>
void foreachterminating(F f)
{
    for (int sig : terminating)
        f(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        f(sig);
#endif
}

// One registered temporary file. state: free, being filled (the name is not
// to be read yet), or holding a name to remove. Enough slots for a
// conversion per core of a large machine; a conversion that finds none
// goes on without the cleanup.
enum : int { freeslot, filling, live };
struct Slot {
    std::atomic<int> state{freeslot};
    char name[PATH_MAX];
};
constexpr int nslots = 64;
Slot slots[nslots];
std::atomic<bool> progressshown{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the registry");

// The line a progress report leaves ("100%\r") overwritten with blanks.
const char clearline[] = "    \r";

extern "C" void onsignal(int sig)
{
    for (Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == live)
            unlink(s.name);
    if (progressshown.load(std::memory_order_relaxed)) {
        ssize_t w = write(2, clearline, sizeof clearline - 1);
        (void)w;  // nothing to do about a terminal that is gone
    }
    signal(sig, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the default action ends the process
}

void handledset(sigset_t& s)
{
    sigemptyset(&s);
    foreachterminating([&s](int sig) { sigaddset(&s, sig); });
}

}  // namespace

void installsignalhandlers()
{
    foreachterminating([](int sig) {
        // A signal ignored from the start stays ignored, and one that
        // something before main handles (a sanitizer's runtime) stays its.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            return;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onsignal;
        handledset(sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    });
}

int registertemporary(const char* name)
{
    size_t n = std::strlen(name);
    if (n >= PATH_MAX)
        return -1;
    for (int i = 0; i < nslots; i++) {
        int expected = freeslot;
        if (slots[i].state.compare_exchange_strong(expected, filling, std::memory_order_acquire)) {
            std::memcpy(slots[i].name, name, n + 1);
            slots[i].state.store(live, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unregistertemporary(int slot)
{
    if (slot >= 0 && slot < nslots)
        slots[slot].state.store(freeslot, std::memory_order_release);
}

void setprogressshown(bool shown)
{
    progressshown.store(shown, std::memory_order_relaxed);
}

SignalsHeld::SignalsHeld()
{
    sigset_t s;
    handledset(s);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}
