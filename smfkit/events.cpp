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

// Events a batch holds before the loop is asked to stop. The loops stop
// right after the event that fills it; the ring has room for a window's
// worth of channel messages more (one per two bytes) all the same, for a
// loop that does not look at the request: the merging reader's read of the
// tracks a file does not hold.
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
    // The callbacks below never look at the callback clock (millis_,
    // millifrac_): the iteration keeps its own from the tempo changes, and
    // the fast fill does not advance that one. They change none of the
    // reader's state but eof_ (or pausing_), which the loop looks at before
    // every event, and read the track number and, in warning() and error(),
    // the event's position.
    static constexpr bool readsclock = false;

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
            // The plain loop decodes one event for the fast fill, which
            // goes on after it.
            if (count_ >= batchsize || !merging_)
                endbatch();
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
    // (Not named stop: that is the callback of the Stop message.)
    void endbatch()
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
        endbatch();
    }
    // The clock at tick t, in 1/div ms, at the tempo in force.
    uint64_t partsat(uint64_t t) const
    {
        __extension__ typedef unsigned __int128 u128;
        return tempoparts_ + static_cast<uint64_t>(static_cast<u128>(t - tempotick_) * tempous_);
    }
    // The plain iteration's steps: the next track, a batch of a track, the
    // channel messages of a batch that the window holds.
    bool nexttrack();
    bool plainrefill();
    void fastfill();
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
    // The position readtrack gives before the first event (to a warning
    // about its delta time): the chunk's tag, eight bytes before its data.
    this->eventpos_ = this->trackstart_ - 8;
    this->eof_ = 0;
    this->abstime_ = this->millis_ = this->millifrac_ = 0;
    this->runstatus_ = -1;
    tick_ = 0;
    tempotick_ = tempoparts_ = 0;
    intrack_ = true;
    return true;
}

// The fast fill's view of the window: eight bytes at p as one number, the
// first in the lowest bits, and the data bytes of a channel message by its
// status as a bit per high nibble (set: two), from the decoder's table.
inline uint64_t eightbytes(const unsigned char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}
constexpr uint32_t twodatabytes = [] {
    uint32_t bits = 0;
    for (int nibble = 0; nibble < 16; nibble++)
        bits |= (protocol::channelbytes.at[nibble] == 2 ? 1u : 0u) << nibble;
    return bits;
}();
// a when bit is 1, b when it is 0, without a branch (which the compiler
// may make of a conditional).
inline unsigned pick(unsigned bit, unsigned a, unsigned b)
{
    return b ^ ((a ^ b) & (0u - bit));
}
// The data bytes of a channel message of status s (1 for -1, no status).
inline unsigned databytes(int s)
{
    return 1 + (twodatabytes >> (s >> 4 & 0xF) & 1);
}
// A delta time of one or two bytes is never a pause worth a warning.
static_assert(!protocol::islargepause(0x3FFF), "the fast fill takes delta times of two bytes without the check");

// The delta times and channel messages that the window holds, decoded
// straight into the ring, with the cursor, the window, the running status,
// the tick and the event's position left as the track loop leaves them
// after the same events. It stops before anything the loop has to see
// (which then decodes one event, and the fast fill goes on after it): a
// delta time and message the window may not hold whole (eight bytes hold
// both), a position at or past the track's end (the window holds only
// bytes of the input, so it is before the input's end), a delta time of
// more than two bytes (which may be a pause worth a warning), a data byte
// without running status, an event that is not a channel message, a data
// byte above 127 (a warning, or a bend kept as its bytes) and a full
// batch. The callback clock is not advanced: no callback here looks at it.
//
// It frames each event as protocol::frame does, in a form the loop waits
// less for (through frame the iteration takes a third longer); the tests
// compare what it gives with the callback readers' events, positions and
// warnings. Each event is taken from one load of eight bytes. What the
// next event's place depends on (a delta time of one byte or two, two data
// bytes or one) is left to branches the processor predicts, so that the
// loop waits for little but that load; the status, as often running as
// written out, is selected without one.
template <class Base>
void Reader<Base>::fastfill()
{
    if (this->eof_ || count_ >= batchsize)
        return;
    const unsigned char* const from = this->buf_ + this->bufofs_;
    // Where an event may begin: eight bytes held from there, and a position
    // before the track's end.
    int64_t room = this->bufleft_ - 7;
    int64_t trackleft = static_cast<int64_t>(end_) - this->curpos_;
    int64_t span = trackleft < room ? trackleft : room;
    if (span <= 0)
        return;
    const unsigned char* const stop = from + span;
    const uint16_t track = static_cast<uint16_t>(this->curtrack_ - 1);
    const unsigned char* p = from;
    const unsigned char* last = nullptr;  // the last event, after its delta time
    int vl = 0;                           // ... which took vl bytes
    int status = this->runstatus_;
    uint64_t tick = tick_;
    Slot* slot = ring_ + count_;
    Slot* const full = ring_ + batchsize;
    while (p < stop && slot < full) {
        uint64_t w = eightbytes(p);
        unsigned b0 = w & 0xFF;
        unsigned b1 = w >> 8 & 0xFF;
        if (b0 & b1 & 0x80)
            break;
        // The delta time: one byte, or (about one in ten) two; a branch
        // the processor predicts well, so that the next event's place
        // does not wait for the choice.
        uint32_t delta = b0;
        unsigned first = b1;  // a status byte, or a data byte under running status
        int n = 1;
        if (__builtin_expect(b0 >> 7, 0)) {
            delta = (b0 & 0x7F) << 7 | b1;
            first = w >> 16 & 0xFF;
            n = 2;
        }
        // As heldchannel takes the status, with the running status of this
        // run.
        unsigned skip = first >> 7;
        int s = static_cast<int>(pick(skip, first, static_cast<unsigned>(status)));
        if (!protocol::ischannel(s))
            break;
        uint64_t d = w >> (8 * (n + static_cast<int>(skip)));
        unsigned d1 = d & 0xFF;
        unsigned d2 = d >> 8 & 0xFF;
        // Two data bytes, or (rarely) one: again a branch, for the same
        // reason.
        const unsigned char* next = p + n + skip + 2;
        if (__builtin_expect(databytes(s) == 1, 0)) {
            d2 = 0;
            next--;
        }
        if ((d1 | d2) & 0x80)
            break;
        tick += delta;
        *slot++ = Slot{tick, track, static_cast<uint8_t>(s), {static_cast<uint8_t>(d1), static_cast<uint8_t>(d2)}};
        status = s;
        last = p + n;
        vl = n;
        p = next;
    }
    if (!last)
        return;
    int32_t taken = static_cast<int32_t>(p - from);
    count_ = static_cast<int>(slot - ring_);
    this->abstime_ += static_cast<uint32_t>(tick - tick_);
    tick_ = tick;
    this->runstatus_ = static_cast<int16_t>(status);
    this->varlenbytes_ = static_cast<uint8_t>(vl);
    this->eventpos_ = this->curpos_ + static_cast<int32_t>(last - from);
    this->curpos_ += taken;
    this->bufofs_ = static_cast<int16_t>(this->bufofs_ + taken);
    this->bufleft_ = static_cast<int16_t>(this->bufleft_ - taken);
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
        fastfill();
        if (count_ >= batchsize)
            break;
        int errors = errors_;
        int ok = this->trackloop_(this, end_);
        bool stopped = stopped_;
        stopped_ = false;
        // The end-of-track event ended a chunk whose declared length runs
        // past the input: the next chunk is read right after it, and the
        // cut reported, as readtrack does.
        if (ok && this->eotended_) {
            this->eof_ = this->eotended_ = 0;
            this->reportcut();
            this->chunkcut_ = 1;
            this->eventpos_ = this->curpos_;
            intrack_ = false;
            continue;
        }
        // The read goes on where run() would go on: an error that ends
        // neither the loop nor the file (as readtrack tells it) ends the
        // track, and failure keeps the first. After a channel message the
        // batch goes on; any other event ends it, as its bytes are kept
        // for the batch's last event only.
        if (stopped && ok && errors_ == errors) {
            this->eof_ = 0;
            if (count_ < batchsize && ring_[count_ - 1].status < 0xF0)
                continue;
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
        load(*s->at++, s->current);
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
