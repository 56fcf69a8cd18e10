// The chunked event stream behind smfkit.iter_chunks and iter_events.
#include "stream.h"

#include "results.h"

namespace smfkit_python {

EventStream::EventStream(const py::object& source, bool merged, size_t chunksize)
    : input_(new Input(source)), chunksize_(chunksize < 1 ? 1 : chunksize)
{
    filling_.records.reserve(chunksize_);
    thread_ = std::thread([this, merged] { reading(merged); });
}

EventStream::~EventStream()
{
    close();
}

void EventStream::reading(bool merged)
{
    int64_t failpos;
    bool ok = readall(*input_, merged, *this, reading_, failpos);
    if (!filling_.records.empty())
        hand(std::move(filling_));
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(reading_);
    ok_ = ok;
    failpos_ = failpos;
    done_ = true;
    changed_.notify_all();
}

void EventStream::event(const Record& r, const unsigned char* bytes, uint32_t n)
{
    if (stopped_.load(std::memory_order_relaxed))
        return;
    filling_.records.push_back(r);
    if (n) {
        Record& k = filling_.records.back();
        k.offset = static_cast<uint32_t>(filling_.payload.size());
        k.length = n;
        filling_.payload.append(reinterpret_cast<const char*>(bytes), n);
    }
    if (filling_.records.size() >= chunksize_) {
        hand(std::move(filling_));
        filling_ = Chunk();
        filling_.records.reserve(chunksize_);
    }
}

void EventStream::hand(Chunk&& chunk)
{
    chunk.header[0] = reading_.format;
    chunk.header[1] = reading_.ntracks;
    chunk.header[2] = reading_.division;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_.size() < queued || cancelled_; });
    if (cancelled_)
        return;  // dropped: nobody will take it
    ready_.push_back(std::move(chunk));
    changed_.notify_all();
}

py::object EventStream::next()
{
    Chunk chunk;
    bool got = false;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || done_ || cancelled_; });
        if (!ready_.empty()) {
            chunk = std::move(ready_.front());
            ready_.pop_front();
            got = true;
            changed_.notify_all();
        }
    }
    if (!got)
        return py::none();
    py::bytes payload(chunk.payload);
    py::tuple header = py::make_tuple(chunk.header[0], chunk.header[1], chunk.header[2]);
    return py::make_tuple(handover(std::move(chunk.records)), payload, header);
}

void EventStream::close()
{
    if (!thread_.joinable())
        return;
    py::gil_scoped_release nogil;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        stopped_ = true;
        ready_.clear();
        changed_.notify_all();
    }
    thread_.join();
}

py::dict EventStream::log()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return logdict(log_, ok_, failpos_);
}

}  // namespace smfkit_python
