// The merging reader: the events of all tracks as one stream in time order.
// A first pass notes where each track's events lie; then the track whose
// next event comes first is decoded, one group of events at a time.
//
// Cost per event grows with the logarithm of the track count: the tracks
// wait in a tournament tree keyed by (next time, track), and only the leaf
// of the track just read is replayed. Each track reads through a small
// window of its own, so a change of track copies a few bytes into the read
// window instead of reloading it from the file.
#include "smfkit/smfkit.h"

#include <cstdlib>
#include <cstring>

namespace smfkit {

namespace {

// Keys of the tournament: the next time, counted from the tick the keys
// start at (epoch_), above the track index (16 bits: tracks are 0..65534),
// so that one comparison orders by time, then track. The times of the
// tracks still to come lie within a maximal delta time (below 2^28) of the
// group being delivered, so keys counted from a start at most keyspan
// ticks behind it stay below 2^48 ticks and never wrap: the 64-bit order
// of the ticks is the order of the keys.
inline uint64_t keyof(uint64_t ticks, int track)
{
    return ticks << 16 | static_cast<uint32_t>(track);
}
// A track with no further event.
constexpr uint64_t finished = ~0ull;
// How far a group's time may run ahead of the keys' start before the keys
// are counted from the group's time instead: a pass over the tree once per
// 2^46 ticks, which takes at least 2^18 events of the largest delta time.
constexpr uint64_t keyspan = 1ull << 46;

// Sets the leaf of a track and replays the matches on its way to the root.
inline void place(uint64_t* order, int n, int track, uint64_t key)
{
    size_t p = static_cast<size_t>(n) + static_cast<size_t>(track);
    order[p] = key;
    while (p > 1) {
        uint64_t other = order[p ^ 1];
        key = other < key ? other : key;
        p >>= 1;
        order[p] = key;
    }
}

// Bytes of the memory given to the tracks' windows together, and the
// bounds of one window. A window of 64 bytes holds a few groups of channel
// messages; a larger one saves positioned reads when there are few tracks,
// and a fixed total keeps the peak memory flat for those. Where that total
// gives a track less than fairspan bytes, each gets fairspan as long as
// they take at most poolmost together (up to 16384 tracks), and a share of
// poolmost beyond: at 16384 tracks, windows of 112 bytes instead of 64 make
// half the positioned reads and take a fifth off the merged read, for
// 0.7 MB more.
constexpr int32_t poolbudget = 512 * 1024;
constexpr int32_t fairspan = 112;
constexpr int32_t poolmost = fairspan * 16384;
constexpr int32_t leastspan = 64;
constexpr int32_t mostspan = 16 * 1024;
// A window is refilled when it holds fewer bytes than this from where the
// track goes on: room for a channel message and the delta time after it.
constexpr int32_t refillbelow = 8;
// Bytes put into the read window for a channel message at a change of track.
constexpr int32_t smallfill = 64;
// The head of a track's window in the pool: its position and length.
constexpr size_t spanhead = 8;

}  // namespace

MidiMergeRead::MidiMergeRead(const char* filename, FILE* f, int loadwhole)
    : MidiRead(filename, f, loadwhole)
{
    init();
}

MidiMergeRead::MidiMergeRead(const unsigned char* mem, int32_t size, int ownsmem)
    : MidiRead(mem, size, ownsmem)
{
    init();
}

// Runs while the object is still a MidiMergeRead, so the header and error
// callbacks of readheader are this class's (the defaults).
void MidiMergeRead::init()
{
    nextpos_ = nullptr;
    trackend_ = nullptr;
    nexttime_ = nullptr;
    trackdone_ = nullptr;
    trackstatus_ = nullptr;
    order_ = nullptr;
    pool_ = nullptr;
    spansize_ = 0;
    tablesize_ = 0;
    epoch_ = 0;
    pausing_ = ingroup_ = false;
    now_ = 0;
    present_ = 0;
    missingat_ = 0;
    firstcut_ = -1;
    if (!readheader()) {
        ntracks_ = 0;
        return;
    }
    // The header's count is unsigned: 1..65535 tracks.
    size_t n = ntracks_;
    if (n == 0) {
        freetables();
        return;
    }
    nextpos_ = static_cast<int32_t*>(std::malloc(4 * n));
    trackend_ = static_cast<int32_t*>(std::malloc(4 * n));
    nexttime_ = static_cast<uint32_t*>(std::malloc(4 * n));
    trackdone_ = static_cast<uint8_t*>(std::malloc(n));
    trackstatus_ = static_cast<int16_t*>(std::malloc(2 * n));
    bool ok = nextpos_ && trackend_ && nexttime_ && trackdone_ && trackstatus_;
    // One track is read by the plain loop, which needs nothing more.
    if (ok && n > 1) {
        order_ = static_cast<uint64_t*>(std::malloc(2 * n * sizeof(uint64_t)));
        ok = order_ != nullptr;
        if (ok && !mem_ && size_ > 0) {
            // Without the windows (memory short) the tracks share the read
            // window, as for a reader that replaces getbytes.
            int32_t span = poolbudget / static_cast<int32_t>(n);
            if (span < fairspan)
                span = n <= poolmost / fairspan ? fairspan : poolmost / static_cast<int32_t>(n);
            span = span < leastspan ? leastspan : span > mostspan ? mostspan : span;
            if (span > size_)
                span = size_ < leastspan ? leastspan : size_;
            span = (span + 7) & ~7;
            size_t stride = static_cast<size_t>(span) + spanhead;
            pool_ = static_cast<unsigned char*>(std::malloc(n * stride + smallfill));
            if (pool_)
                spansize_ = span;
        }
    }
    if (!ok)
        freetables();
    else
        tablesize_ = static_cast<int32_t>(n);
}

MidiMergeRead::~MidiMergeRead()
{
    freetables();
}

void MidiMergeRead::freetables()
{
    std::free(nextpos_);
    std::free(trackend_);
    std::free(nexttime_);
    std::free(trackdone_);
    std::free(trackstatus_);
    std::free(order_);
    std::free(pool_);
    nextpos_ = trackend_ = nullptr;
    nexttime_ = nullptr;
    trackdone_ = nullptr;
    trackstatus_ = nullptr;
    order_ = nullptr;
    pool_ = nullptr;
    spansize_ = 0;
    tablesize_ = 0;
    ntracks_ = 0;
}

void MidiMergeRead::track(int, uint32_t, int) {}
void MidiMergeRead::endtrack(int) {}

// The track whose next event comes first, or -1 when none is left. The
// tables have the last word: a track a callback ended leaves the tree, and
// one whose next time was changed takes the place of its new time (the new
// 32 bits in the span of 2^32 ticks of the old time, or of the next span
// when that would put it before the keys' start).
int MidiMergeRead::first()
{
    for (;;) {
        uint64_t key = order_[1];
        if (key == finished)
            return -1;
        int i = static_cast<int>(key & 0xFFFF);
        uint64_t ticks = epoch_ + (key >> 16);
        if (trackdone_[i]) {
            place(order_, tablesize_, i, finished);
        } else if (static_cast<uint32_t>(ticks) != nexttime_[i]) {
            uint64_t moved = (ticks & ~0xFFFFFFFFull) | nexttime_[i];
            if (moved < epoch_)
                moved += 1ull << 32;
            place(order_, tablesize_, i, keyof(moved - epoch_, i));
        } else {
            return i;
        }
    }
}

// Makes the read window hold the input from pos on, up to `want` bytes
// (at most bufsize), from the memory image or from the track's own window,
// which is first refilled with one positioned read of the file when it
// holds fewer than refillbelow bytes from pos. The bytes are the input's,
// wherever the track's chunk ends, so the window invariant holds.
void MidiMergeRead::fill(int track, int32_t pos, int32_t want)
{
    if (pos < 0) {
        seek(pos);  // as seek: nothing happens
        return;
    }
    const unsigned char* src = nullptr;
    int32_t avail = 0;
    int32_t room = 0;  // bytes that may be read from src, valid or not
    if (mem_) {
        if (pos < size_) {
            src = mem_ + pos;
            avail = room = size_ - pos;
        }
    } else {
        // The window's head: the position of its first byte and the count
        // of valid bytes; the bytes follow.
        unsigned char* head = pool_ + static_cast<size_t>(track) * (static_cast<size_t>(spansize_) + spanhead);
        unsigned char* bytes = head + spanhead;
        int32_t at, len;
        std::memcpy(&at, head, 4);
        std::memcpy(&len, head + 4, 4);
        long long off = static_cast<long long>(pos) - at;
        if (off < 0 || off >= len ||
            (len - off < refillbelow && static_cast<long long>(at) + len < size_)) {
            at = pos;
            len = read(pos, bytes, spansize_);
            off = 0;
            std::memcpy(head, &at, 4);
            std::memcpy(head + 4, &len, 4);
        }
        src = bytes + off;
        avail = len - static_cast<int32_t>(off);
        room = spansize_ - static_cast<int32_t>(off) + spanhead + smallfill;  // the pool's tail
    }
    if (want == smallfill && room >= smallfill) {
        // One fixed-size copy; what lies beyond the valid bytes is not
        // counted in the window.
        std::memcpy(buf_, src, smallfill);
        if (avail > smallfill)
            avail = smallfill;
    } else {
        if (avail > want)
            avail = want;
        if (avail > 0)
            std::memcpy(buf_, src, static_cast<size_t>(avail));
    }
    bufofs_ = 0;
    bufleft_ = static_cast<int16_t>(avail);
    curpos_ = pos;
}

// Delivers track i's events at tick t, as long as the track is not done and
// its next event comes at t; next is the tick of the track's next event
// then. 0 when the decoder failed.
//
// own: the reader's getbytes is the library's, so bytes the window holds
// may be taken directly; held: readevent is the library's too, so a channel
// message the window holds is decoded here as readevent would decode it;
// windows: the tracks read through windows of their own (which a reader
// that replaces getbytes reads through its getbytes, request by request).
int MidiMergeRead::deliver(int i, uint64_t t, bool own, bool held, bool windows, uint64_t& next)
{
    curtrack_ = static_cast<uint16_t>(i + 1);
    const uint32_t low = static_cast<uint32_t>(t);
    next = t;
    do {
        runstatus_ = trackstatus_[i];
        int32_t pos = nextpos_[i];
        if (windows) {
            if (pos != curpos_ || bufleft_ < refillbelow)
                fill(i, pos, smallfill);
        } else if (pos != curpos_) {
            seek(pos);
        }
        abstime_ = low;
        int32_t got = held ? decode<true>(this, trackend_[i]) : -1;
        if (got < 0) {
            // A longer event (or one the checked path has to see): as much
            // of it as the track's window holds. A channel message the
            // window holds needs no more.
            if (windows && !(bufleft_ >= 3 && heldchannel(buf_ + bufofs_).channel()))
                fill(i, curpos_, bufsize);
            got = readevent(trackend_[i]);
        }
        if (got <= 0)
            return 0;
        // The end of the chunk, or the end-of-track event that ends a chunk
        // running past the input (the decoder says so with eotended_): the
        // input ended early, reported there as by the plain read, and the
        // tracks after it were found right after the event.
        if (eotended_) {
            eotended_ = eof_ = 0;
            // Once, for the first such chunk in the file, as the plain read
            // reports it.
            if (i == firstcut_) {
                reportcut();
                chunkcut_ = 1;
            }
            trackdone_[i] = 1;
            break;
        }
        if (curpos_ >= trackend_[i]) {
            trackdone_[i] = 1;
            break;
        }
        trackstatus_[i] = runstatus_;
        if (windows && bufleft_ < 4)
            fill(i, curpos_, smallfill);
        uint32_t delta = deltatime(this, own);
        nexttime_[i] += delta;
        next += delta;
        nextpos_[i] = curpos_;
    } while (!trackdone_[i] && nexttime_[i] == low && !pausing_);
    return 1;
}

int MidiMergeRead::run()
{
    // A single track is read exactly as the plain reader reads it.
    if (ntracks_ == 1)
        return MidiRead::run();
    if (!nextpos_ || !begin() || !merge())
        return 0;
    if (curpos_ >= size_) {
        lastpercent_ = 100;
        percent(100);
    }
    endfile();
    return 1;
}

// The run up to the first group: the header again, each track's first
// event, the order. 0 when the file cannot be merged (reported).
int MidiMergeRead::begin()
{
    // A reader that replaces getbytes gets every request through it.
    knowownbytes();
    const bool own = ownbytes_;

    seek(0);
    eventpos_ = 0;
    // A header cut off in its fields fails the run there, as the plain
    // read fails it.
    if (!readheader() || eof_)
        return 0;
    // The file changed since construction: the tables do not fit it.
    if (ntracks_ != tablesize_)
        return 0;

    const int n = tablesize_;
    for (int i = 0; i < n; i++) {
        nextpos_[i] = trackend_[i] = 0;
        nexttime_[i] = 0;
        trackdone_[i] = 0;
        trackstatus_[i] = -1;
    }
    // The file may have changed since the last run: every window empty.
    if (pool_) {
        for (int i = 0; i < n; i++)
            std::memset(pool_ + static_cast<size_t>(i) * (static_cast<size_t>(spansize_) + spanhead), 0, spanhead);
    }

    uint16_t saved = flags;
    flags = skipevents;
    // The tracks the file holds: a header may declare more than follow it.
    // Their events are delivered all the same, and the missing tracks are
    // read after them, where the plain read reads them: the scan stops
    // before a track whose chunk the plain read would not find.
    present_ = n;
    missingat_ = 0;
    firstcut_ = -1;
    for (int i = 0; i < n; i++) {
        if (!trackfollows()) {
            present_ = i;
            missingat_ = curpos_;
            for (int k = i; k < n; k++)
                trackdone_[k] = 1;
            break;
        }
        // Behind the chunk's tag and length (a track that ran to the
        // largest position leaves the cursor there).
        nextpos_[i] = curpos_ > maxsize - 8 ? static_cast<int32_t>(maxsize) : curpos_ + 8;
        curtrack_ = static_cast<uint16_t>(i + 1);
        if (!readtrack(i + 1)) {
            flags = saved;
            return 0;
        }
        // The chunk readtrack read, after any unknown chunk it skipped. Its
        // end never wraps: a length that runs past the largest position (and
        // so past the input) ends the track at the input's end, where the
        // reads report "unexpected end of file" as for a cut file.
        nextpos_[i] = trackstart_;
        uint32_t end = trackend(trackstart_, tracklen_);
        trackend_[i] = end > static_cast<uint32_t>(maxsize) ? static_cast<int32_t>(maxsize) : static_cast<int32_t>(end);
        if (tracklen_ == 0) {
            trackdone_[i] = 1;
        } else {
            // Through the one read window, as the plain reader reads: what
            // it holds when the next chunk begins decides the channel that
            // readtrack finds for that track.
            seek(nextpos_[i]);
            nexttime_[i] = deltatime(this, own);
            nextpos_[i] = curpos_;
            // The track's own window starts with what the read window holds
            // from there, which saves its first positioned read.
            if (pool_ && bufleft_ > 0) {
                unsigned char* head =
                    pool_ + static_cast<size_t>(i) * (static_cast<size_t>(spansize_) + spanhead);
                int32_t len = bufleft_ < spansize_ ? bufleft_ : spansize_;
                std::memcpy(head, &curpos_, 4);
                std::memcpy(head + 4, &len, 4);
                std::memcpy(head + spanhead, buf_ + bufofs_, static_cast<size_t>(len));
            }
            // A chunk that runs past the input ends at its end-of-track
            // event, and the next chunk follows right after it, as in the
            // plain read.
            int32_t next = trackend_[i];
            if (static_cast<long long>(trackstart_) + tracklen_ > size_) {
                seek(trackstart_);
                int32_t eot = endoftrackend();
                if (eot >= 0) {
                    next = eot;
                    if (firstcut_ < 0)
                        firstcut_ = i;
                }
            }
            seek(next);
        }
    }
    flags = saved;
    abstime_ = 0;

    epoch_ = 0;
    for (int i = 0; i < n; i++)
        order_[n + i] = trackdone_[i] ? finished : keyof(nexttime_[i], i);
    for (int p = n - 1; p >= 1; p--)
        order_[p] = order_[2 * p] < order_[2 * p + 1] ? order_[2 * p] : order_[2 * p + 1];

    // The time of the group delivered last, in 64 bits (abstime_ holds its
    // lower 32): a group that time() left empty does not count.
    now_ = 0;
    ingroup_ = false;
    return 1;
}

// The groups in time order, then the tracks the file does not hold: 1 when
// all are read, 0 when the decoder failed. With pausing_ set by a callback,
// 2 after the event it was set in; called again, it goes on from there.
int MidiMergeRead::merge()
{
    const bool own = ownbytes_;
    const bool held = ownevent_;
    const bool windows = mem_ || pool_;
    const int n = tablesize_;
    for (int i = -1; ingroup_ || (i = first()) >= 0;) {
        // The earliest next time: no track can be earlier (after a pause,
        // the group's own).
        uint64_t t = now_;
        if (!ingroup_) {
            t = epoch_ + (order_[1] >> 16);
            if (t - epoch_ >= keyspan) {
                // Every key is at t or later: they count from t from now on.
                uint64_t shift = (t - epoch_) << 16;
                for (int p = 1; p < 2 * n; p++)
                    if (order_[p] != finished)
                        order_[p] -= shift;
                epoch_ = t;
            }
            uint64_t delta = t - now_;
            time(static_cast<int32_t>(delta));
            clockstep(static_cast<uint32_t>(delta), millis_, millifrac_);
        }
        ingroup_ = false;

        // The events at time t, track by track in index order: the tree
        // gives the tracks at t by increasing index. time() and the events'
        // callbacks may end tracks, which first() honours.
        const uint64_t at = t - epoch_;
        while ((i = first()) >= 0 && order_[1] >> 16 == at) {
            uint64_t next = 0;
            now_ = t;
            if (!deliver(i, t, own, held, windows, next))
                return 0;
            place(order_, n, i, trackdone_[i] ? finished : keyof(next - epoch_, i));
            if (pausing_) {
                pausing_ = false;
                ingroup_ = true;
                return 2;
            }
        }
    }

    // The tracks the file does not hold, read from where they would begin
    // as the plain read reads them, which reports what is missing.
    if (present_ < n) {
        seek(missingat_);
        eventpos_ = curpos_;
        for (int k = present_ + 1; k <= n; k++) {
            curtrack_ = static_cast<uint16_t>(k);
            if (!readtrack(k))
                return 0;
        }
        present_ = n;
    }
    // A chunk ran past the end of the input (reported when its track
    // ended): every track was read, and the input still ended early.
    if (chunkcut_) {
        eventpos_ = size_;
        return 0;
    }
    return 1;
}

// Whether a track chunk's header follows at the cursor, after any unknown
// chunks that readtrack passes over (a tag of four printable characters
// whose data the input holds): what readtrack finds there without
// reporting. The cursor stays where it was.
bool MidiMergeRead::trackfollows()
{
    const int32_t at = curpos_;
    int32_t pos = at;
    bool found = false;
    auto be32 = [](const unsigned char* p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    };
    while (size_ - pos >= 8) {
        seek(pos);
        // The tag first, as readtrack reads it, so that the window is left
        // as its reads leave it.
        const unsigned char* p = getbytes(4);
        if (!p)
            break;
        uint32_t tag = be32(p);
        if (tag == protocol::tracktag32) {
            found = true;
            break;
        }
        p = protocol::printabletag(tag) ? getbytes(8) : nullptr;
        long long end = p ? static_cast<long long>(pos) + 8 + be32(p + 4) : size_ + 1;
        if (end > size_)
            break;
        pos = static_cast<int32_t>(end);
    }
    seek(at);
    return found;
}

// The position just past the end-of-track event that ends the track whose
// events begin at the cursor, in a chunk that runs past the input: the
// first one whose bytes the input holds, where the decoder ends such a
// track (metaevent). -1 when the decoder fails before it: the input ends,
// or bytes that start no event, or a system exclusive message without an
// end. The events are framed as the decoder frames them (protocol::frame,
// sysexlength with the chunk's own end), with the track's running status
// from none.
int32_t MidiMergeRead::endoftrackend()
{
    using protocol::Frame;
    using protocol::Kind;
    // The most bytes a delta time and an event's fields take.
    constexpr int32_t fields = 16;
    const uint32_t chunkend = trackend(trackstart_, tracklen_);
    int runstatus = -1;
    while (curpos_ < size_) {
        int32_t k = size_ - curpos_ < fields ? size_ - curpos_ : fields;
        const unsigned char* p = getbytes(k);
        if (!p)
            return -1;
        Frame f = protocol::frame(p, k, runstatus);
        long long end = static_cast<long long>(curpos_) + f.end;
        if (f.result == Frame::invalid || f.result == Frame::partial || end > size_)
            return -1;
        if (f.result == Frame::sysex) {
            seek(curpos_ + f.data);
            int32_t len = sysexlength(chunkend - static_cast<uint32_t>(curpos_));
            if (len == 0)
                return -1;
            seek(curpos_ + len);
            continue;
        }
        if (protocol::statuses.at[f.status].kind == Kind::meta && f.type == protocol::metaendoftrack)
            return static_cast<int32_t>(end);
        if (protocol::setsrunningstatus(f.status))
            runstatus = f.status;
        seek(static_cast<int32_t>(end));
    }
    return -1;
}

}  // namespace smfkit
