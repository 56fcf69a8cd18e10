// Events as values: File, Events and the reader behind an iteration, which
// runs the library's own track loop (compiled for it, as bindtrackloop
// compiles a program's final class) and stops it after a batch of events.
#include "smfkit/smfkit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace smfkit {

namespace detail {

namespace {

// Events a batch holds before the loop is asked to stop. A run of channel
// messages that the window holds goes on to its end once asked (the loop
// looks at the request between runs), so the ring has room for one more
// run: at most one message per two bytes of the window.
constexpr int batchsize = 256;
constexpr int ringsize = batchsize + MidiRead::bufsize / 2 + 1;

// Every event to event(): channel messages and system messages as their
// bytes, meta events with their type and length, system exclusive messages
// unrecognised.
constexpr uint16_t rawall = MidiRead::rawnote | MidiRead::rawpolyaftertouch | MidiRead::rawcontrol |
                            MidiRead::rawprogram | MidiRead::rawaftertouch | MidiRead::rawpitchbend |
                            MidiRead::rawsystem | MidiRead::onlysysex;

// The path an iteration reads, kept for the reader, which holds a pointer
// to it: a base class, so it is made before the reader.
struct Path {
    explicit Path(std::string p) : path(std::move(p)) {}
    std::string path;
};

}  // namespace

Source::~Source() = default;

// What the plain and the merged iteration share: the ring the callbacks
// fill, the tick, the clock, the errors and warnings.
template <class Base>
class Reader final : private Path, public Base, public Source {
public:
    // The callbacks below change none of the reader's state but eof_,
    // which asks the loop to stop after the event (a run of channel
    // messages does not look at it, and the loop looks before the next
    // event), and read only the track number, which a run does not change
    // (and, in warning() and error(), the event's position, which inside
    // a run of channel messages may be an earlier event's).
    static constexpr bool readsstate = false;

    Reader(const std::string& path, const WarningSink& sink)
        : Path(path), Base(Path::path.c_str(), nullptr, 1), sink_(sink)
    {
        init();
    }
    Reader(const unsigned char* data, int32_t size, const WarningSink& sink)
        : Path(std::string()), Base(data, size, 0), sink_(sink)
    {
        init();
    }

    bool refill() override;

    void time(int32_t delta) override { tick_ += static_cast<uint32_t>(delta); }
    void event(int status, int32_t length, const unsigned char* data) override
    {
        // The loop stops well before the ring is full; should it not, the
        // last event is overwritten rather than memory beyond the ring.
        if (count_ == ringsize)
            count_--;
        Slot& s = ring_[count_++];
        s.tick = tick_;
        s.track = static_cast<uint16_t>(this->curtrack_ - 1);
        s.status = static_cast<uint8_t>(status);
        if (status < 0xF0) {
            s.data[0] = data[0];
            s.data[1] = length > 1 ? data[1] : 0;
            if (count_ >= batchsize)
                stop();
        } else {
            other(status, length, data);
        }
    }
    void error(const char* message) override
    {
        errors_++;
        if (!failure)
            failure = Error(errorcode(message), this->eventpos_, message);
    }
    void warning(const char* message) override
    {
        if (sink_) {
            sink_(Error(errorcode(message), this->eventpos_, message));
        }
    }
    void header(int, int, int) override {}
    void track(int, uint32_t, int) override {}
    void endtrack(int) override {}
    void percent(int) override {}
    void endfile() override {}

private:
    void init()
    {
        this->flags = rawall;
        this->bindtrackloop(this);
    }
    // The plain loop stops after an event that sets eof_ (and looks at
    // nothing else); the merging one after an event that sets pausing_.
    void stop()
    {
        if constexpr (std::is_same<Base, MidiMergeRead>::value) {
            if (merging_) {
                this->pausing_ = true;
                stopped_ = true;
                return;
            }
        }
        this->eof_ = 1;
        stopped_ = true;
    }
    // A system, system exclusive or meta event: its bytes kept for the
    // iteration, and the batch ends with it. A tempo change starts the
    // clock anew from its tick for the events after it.
    void other(int status, int32_t length, const unsigned char* data)
    {
        ext_.assign(data, data + (length > 0 ? length : 0));
        if (status == 0xFF && length >= 1 && data[0] == protocol::metatempo) {
            uint32_t n = 0;
            int k = protocol::decodevarlen(data + 1, length - 1, n);
            if (k > 0 && protocol::decodedmeta(protocol::metatempo, static_cast<int32_t>(n)) &&
                1 + k + 3 <= length) {
                tempoparts_ = partsat(tick_);
                tempotick_ = tick_;
                tempous_ = static_cast<uint32_t>(protocol::tempo24(data + 1 + k));
            }
        }
        stop();
    }
    // The clock at tick t, in 1/div ms, at the tempo in force.
    uint64_t partsat(uint64_t t) const
    {
        __extension__ typedef unsigned __int128 u128;
        return tempoparts_ + static_cast<uint64_t>(static_cast<u128>(t - tempotick_) * tempous_);
    }
    // The plain iteration's steps: the next track, a batch of a track.
    bool nexttrack();
    bool plainrefill();
    // Hands out the batch: its events, the bytes of its last one, the
    // clock its events count from.
    bool handout();

    WarningSink sink_;
    Slot ring_[ringsize];
    int count_ = 0;
    int errors_ = 0;  // errors reported so far
    bool stopped_ = false;
    bool started_ = false;
    bool intrack_ = false;
    bool finished_ = false;
    bool merging_ = false;
    int trackno_ = 0;
    uint32_t end_ = 0;
    uint64_t tick_ = 0;
    std::vector<unsigned char> ext_;
    // The clock: the last tempo change's tick, its time in 1/div ms, the
    // tempo from there (which goes on into the next track); batch*_ what
    // the batch being filled counts from.
    uint64_t tempotick_ = 0;
    uint64_t tempoparts_ = 0;
    uint32_t tempous_ = 0;
    uint64_t batchtick_ = 0;
    uint64_t batchparts_ = 0;
    uint32_t batchtempo_ = 0;
};

template <class Base>
bool Reader<Base>::handout()
{
    at = ring_;
    end = ring_ + count_;
    current.ext_ = ext_.data();
    current.extsize_ = static_cast<int32_t>(ext_.size());
    current.clocktick_ = batchtick_;
    current.clockparts_ = batchparts_;
    current.clocktempo_ = batchtempo_;
    int32_t div = this->millidiv_;
    current.clockdiv_ = div > 0 ? static_cast<uint32_t>(div) : 0;
    return true;
}

// Finds the next track chunk (as readtrack does, its events skipped) and
// stands at its first event. False when there is none.
template <class Base>
bool Reader<Base>::nexttrack()
{
    if (trackno_ >= this->ntracks_)
        return false;
    trackno_++;
    this->curtrack_ = static_cast<uint16_t>(trackno_);
    this->flags |= MidiRead::skipevents;
    int ok = this->readtrack(trackno_);
    this->flags &= static_cast<uint16_t>(~MidiRead::skipevents);
    if (!ok)
        return false;
    end_ = MidiRead::trackend(this->trackstart_, this->tracklen_);
    this->seek(this->trackstart_);
    this->eventpos_ = this->curpos_;
    this->eof_ = 0;
    this->abstime_ = this->millis_ = this->millifrac_ = 0;
    this->runstatus_ = -1;
    tick_ = 0;
    tempotick_ = tempoparts_ = 0;
    intrack_ = true;
    return true;
}

template <class Base>
bool Reader<Base>::plainrefill()
{
    count_ = 0;
    ext_.clear();
    while (!finished_) {
        if (!started_) {
            started_ = true;
            if (!this->readheader()) {
                finished_ = true;
                break;
            }
            tempous_ = static_cast<uint32_t>(this->tempo_);  // the tempo before the first change
        }
        if (!intrack_) {
            if (count_ > 0)
                break;  // a batch holds one track's events
            if (!nexttrack()) {
                finished_ = true;
                break;
            }
        }
        if (count_ == 0) {
            batchtick_ = tempotick_;
            batchparts_ = tempoparts_;
            batchtempo_ = tempous_;
        }
        int errors = errors_;
        int ok = this->trackloop_(this, end_);
        bool stopped = stopped_;
        stopped_ = false;
        // The read goes on where run() would go on: an error that ends
        // neither the loop nor the file (as readtrack tells it) ends the
        // track, and failure keeps the first.
        if (stopped && ok && errors_ == errors) {
            this->eof_ = 0;
            break;
        }
        int32_t size = this->size_;
        if (!ok || (this->eof_ && end_ > static_cast<uint32_t>(size))) {
            finished_ = true;
            break;
        }
        // The track's end, as readtrack ends it.
        this->eof_ = 0;
        this->seek(end_ > static_cast<uint32_t>(size) ? size : static_cast<int32_t>(end_));
        this->eventpos_ = this->curpos_;
        intrack_ = false;
    }
    if (count_ == 0) {
        at = end = nullptr;
        return false;
    }
    return handout();
}

template <>
bool Reader<MidiRead>::refill()
{
    return plainrefill();
}

// A file of one track (or none) is read as the plain reader reads it, as
// MidiMergeRead::run reads it.
template <>
bool Reader<MidiMergeRead>::refill()
{
    if (ntracks_ <= 1)
        return plainrefill();
    count_ = 0;
    ext_.clear();
    if (!finished_ && !started_) {
        started_ = true;
        merging_ = true;
        finished_ = !nextpos_ || !begin();
        tempous_ = static_cast<uint32_t>(tempo_);
    }
    if (!finished_) {
        batchtick_ = tempotick_;
        batchparts_ = tempoparts_;
        batchtempo_ = tempous_;
        int r = merge();
        stopped_ = false;
        if (r != 2)
            finished_ = true;
    }
    if (count_ == 0) {
        at = end = nullptr;
        return false;
    }
    return handout();
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Events and File.

const unsigned char* Event::payload() const
{
    if (status != 0xFF || extsize_ < 1)
        return nullptr;
    uint32_t n = 0;
    int k = protocol::decodevarlen(ext_ + 1, extsize_ - 1, n);
    return k > 0 ? ext_ + 1 + k : nullptr;
}

int32_t Event::payloadsize() const
{
    if (status != 0xFF || extsize_ < 1)
        return -1;
    uint32_t n = 0;
    int k = protocol::decodevarlen(ext_ + 1, extsize_ - 1, n);
    return k > 0 ? extsize_ - 1 - k : -1;
}

Events::iterator Events::begin()
{
    if (src_->at == nullptr && src_->end == nullptr)
        next(src_);
    return iterator(src_);
}

void Events::next(detail::Source* s)
{
    if (s->refill())
        advance(s);
}

Events::Events(Events&& other) noexcept : src_(other.src_)
{
    other.src_ = nullptr;
}

Events& Events::operator=(Events&& other) noexcept
{
    std::swap(src_, other.src_);
    return *this;
}

Events::~Events()
{
    delete src_;
}

namespace {

// An iteration that delivers nothing: the file could not be opened.
class Nothing final : public detail::Source {
public:
    explicit Nothing(const Error& e) { failure = e; }
    bool refill() override
    {
        at = end = nullptr;
        return false;
    }
};

// Reads the header only, for open().
class HeaderCheck final : public MidiRead {
public:
    using MidiRead::MidiRead;
    Error failure;
    void error(const char* message) override
    {
        if (!failure)
            failure = Error(errorcode(message), eventpos(), message);
    }
    void warning(const char*) override {}

    // The header's fields, or why there are none.
    void check(int& format, int& ntracks, int& division, Error& why)
    {
        if (readheader()) {
            format = fileformat();
            ntracks = this->ntracks();
            division = unitsperbeat();
        } else {
            why = failure;
        }
    }
};

}  // namespace

File File::open(const char* path)
{
    File f;
    f.path_ = path ? path : "";
    FILE* in = std::fopen(f.path_.c_str(), "rb");
    struct stat st;
    if (in && fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(in);
        in = nullptr;
        errno = EISDIR;
    }
    if (!in) {
        int err = errno;
        f.failure_ = Error(err == ENOENT ? Errc::notfound : Errc::cannotopen, -1, std::strerror(err));
        return f;
    }
    HeaderCheck(f.path_.c_str(), in).check(f.format_, f.ntracks_, f.division_, f.failure_);
    std::fclose(in);
    return f;
}

File File::open(const unsigned char* data, size_t size)
{
    File f;
    f.data_ = data;
    f.size_ = size > static_cast<size_t>(InFile::maxsize) ? static_cast<size_t>(InFile::maxsize) : size;
    HeaderCheck(data, static_cast<int32_t>(f.size_)).check(f.format_, f.ntracks_, f.division_, f.failure_);
    return f;
}

Events File::events() const
{
    return read(false);
}

Events File::merged() const
{
    return read(true);
}

Events File::read(bool merged) const
{
    if (failure_)
        return Events(new Nothing(failure_));
    if (merged) {
        if (data_)
            return Events(new detail::Reader<MidiMergeRead>(data_, static_cast<int32_t>(size_), sink_));
        return Events(new detail::Reader<MidiMergeRead>(path_, sink_));
    }
    if (data_)
        return Events(new detail::Reader<MidiRead>(data_, static_cast<int32_t>(size_), sink_));
    return Events(new detail::Reader<MidiRead>(path_, sink_));
}

}  // namespace smfkit
