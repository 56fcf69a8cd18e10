// The events of a file in chunks, read ahead on a thread of their own, so
// that Python pulls them lazily and in constant memory: at most three
// chunks are held at once (the one being filled and two ready).
#ifndef SMFKIT_PYTHON_STREAM_H
#define SMFKIT_PYTHON_STREAM_H

#include "eventreader.h"
#include "input.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace smfkit_python {

namespace py = pybind11;

class EventStream {
public:
    // Opens source (raising as Input does) and starts the read.
    EventStream(const py::object& source, bool merged, size_t chunksize);
    // Stops the read (close) if that was not done.
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The next chunk as (records as uint8 array, payload bytes, (format,
    // tracks, division)), or None
    // after the last. Waits without the GIL.
    py::object next();
    // Ends the read: the reader skips the rest of the file unstored, and
    // its thread is joined.
    void close();
    // The read's log (as read() gives it), complete once next() gave None.
    py::dict log();

    struct Chunk {
        std::vector<Record> records;
        std::string payload;
        int header[3] = {-1, 0, 0};  // format, tracks, division when it was handed over
    };

    // What the reader calls: full chunks go to the queue.
    void event(const Record& r, const unsigned char* bytes, uint32_t n);
    void endoftrack(int, int64_t, double) {}

private:
    void hand(Chunk&& chunk);
    void reading(bool merged);

    std::unique_ptr<Input> input_;
    ReadLog reading_;  // the reader's own log, moved to log_ when it ends
    size_t chunksize_;
    Chunk filling_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> ready_;
    bool done_ = false;       // the reader ended; log_, ok_ and failpos_ are set
    bool cancelled_ = false;  // close(): nothing more is queued
    std::atomic<bool> stopped_{false};  // the same, for the reader's thread to test without the lock
    ReadLog log_;
    bool ok_ = false;
    int64_t failpos_ = 0;
    std::thread thread_;

    static constexpr size_t queued = 2;
};

}  // namespace smfkit_python

#endif
