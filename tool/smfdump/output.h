// smfdump's output (standard output, or a named output's stream): one large
// buffer that lines are assembled in.
#ifndef SMFDUMP_OUTPUT_H
#define SMFDUMP_OUTPUT_H

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unistd.h>

namespace smfdump {

// The output. A dump writes some 35 to 140 bytes per event, ten to
// forty times the size of its input, so the output path decides its speed:
// each line is assembled in place in one large buffer after a single check
// for room, its numbers are written with a table of digit pairs, and the
// buffer goes out with write(2) to standard output, or to the stream of a
// named output, every 256 KB.
class Output {
public:
    // Room for the fixed part of any line: the longest, a JSON SMPTE
    // offset with every number at its widest, is under 300 bytes. Texts
    // and byte lists make room for themselves as they go (putbytes).
    static constexpr size_t linemax = 512;

    // A cursor with room for n bytes (n at most the buffer's size).
    char* room(size_t n)
    {
        if (static_cast<size_t>(buf_ + size - at_) < n)
            flush();
        return at_;
    }
    char* line() { return room(linemax); }
    // The line up to p is complete.
    void done(char* p) { at_ = p; }

    // From now on the buffer goes to f (which may be a stream in memory,
    // with no descriptor), or to standard output again for null.
    void setstream(FILE* f) { stream_ = f; }

    // Writes what the buffer holds. After a failure nothing more is
    // written; main reports it.
    void flush()
    {
        const char* p = buf_;
        size_t n = static_cast<size_t>(at_ - buf_);
        at_ = buf_;
        if (stream_) {
            if (n > 0 && !failed_ && std::fwrite(p, 1, n, stream_) != n)
                failed_ = true;
            return;
        }
        while (n > 0 && !failed_) {
            ssize_t w = ::write(1, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failed_ = true;
                break;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    // Whether a write failed since the last call: the next run of the
    // program in the same process (the fuzz harness runs it many times)
    // starts afresh.
    bool takefailure()
    {
        bool failed = failed_;
        failed_ = false;
        return failed;
    }

private:
    static constexpr size_t size = 256 * 1024;
    char* at_ = buf_;
    bool failed_ = false;
    FILE* stream_ = nullptr;
    // Last, so that a write past its end meets the sanitizer's guard.
    char buf_[size];
};

inline Output out;

}  // namespace smfdump

#endif
