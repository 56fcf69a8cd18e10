// The merging reader: the events of all tracks as one stream in time order.
// A first pass notes where each track's events lie; then the track whose
// next event is earliest is decoded, one event at a time.
#include "smfkit/hotpath.h"

#include <cstdlib>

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
    tablesize_ = 0;
    if (!readheader()) {
        ntracks_ = 0;
        return;
    }
    // More than 255 tracks: not a file this reader merges.
    if (ntracks_ < 0 || ntracks_ > 255) {
        ntracks_ = 0;
        return;
    }
    size_t n = static_cast<size_t>(ntracks_);
    if (n == 0) {
        freetables();
        return;
    }
    nextpos_ = static_cast<int32_t*>(std::malloc(4 * n));
    trackend_ = static_cast<int32_t*>(std::malloc(4 * n));
    nexttime_ = static_cast<uint32_t*>(std::malloc(4 * n));
    trackdone_ = static_cast<uint8_t*>(std::malloc(n));
    trackstatus_ = static_cast<int16_t*>(std::malloc(2 * n));
    if (!nextpos_ || !trackend_ || !nexttime_ || !trackdone_ || !trackstatus_)
        freetables();
    else
        tablesize_ = ntracks_;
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
    nextpos_ = trackend_ = nullptr;
    nexttime_ = nullptr;
    trackdone_ = nullptr;
    trackstatus_ = nullptr;
    tablesize_ = 0;
    ntracks_ = 0;
}

void MidiMergeRead::track(int, int32_t, int) {}
void MidiMergeRead::endtrack(int) {}

int MidiMergeRead::run()
{
    // A single track is read exactly as the plain reader reads it.
    if (ntracks_ == 1)
        return MidiRead::run();
    if (!nextpos_)
        return 0;
    // A reader that replaces getbytes gets every request through it.
    const bool own = smfkit_hot::owngetbytes(this);

    // Nearly every event lies in another track than the one before, far
    // away in the file, so the window is refilled at nearly every event:
    // from a map of the input that is a memory copy, not a system call.
    struct Mapped {
        MidiMergeRead* r;
        bool on;
        ~Mapped()
        {
            if (on)
                r->unmapinput();
        }
    } mapped{this, mapinput()};

    seek(0);
    eventpos_ = 0;
    if (!readheader())
        return 0;
    // The file changed since construction: the tables do not fit it.
    if (ntracks_ != tablesize_)
        return 0;

    int n = tablesize_;
    for (int i = 0; i < n; i++) {
        nextpos_[i] = trackend_[i] = 0;
        nexttime_[i] = 0;
        trackdone_[i] = 0;
        trackstatus_[i] = -1;
    }

    uint16_t saved = flags;
    flags = skipevents;
    for (int i = 0; i < n; i++) {
        nextpos_[i] = curpos_ + 8;
        curtrack_ = static_cast<int16_t>(i + 1);
        if (!readtrack(i + 1)) {
            flags = saved;
            return 0;
        }
        // The chunk readtrack read, after any unknown chunk it skipped.
        nextpos_[i] = trackstart_;
        trackend_[i] = static_cast<int32_t>(static_cast<uint32_t>(trackstart_) +
                                            static_cast<uint32_t>(tracklen_));
        if (tracklen_ == 0) {
            trackdone_[i] = 1;
        } else {
            seek(nextpos_[i]);
            nexttime_[i] = readvarlen();
            if (nexttime_[i] >= 0x1000000)
                warning("Unrealistic large pause found");
            nextpos_[i] = curpos_;
            seek(trackend_[i]);
        }
    }
    flags = saved;
    abstime_ = 0;

    for (;;) {
        // The earliest pending event; the first track wins a tie, and no
        // event can be earlier than the group just delivered.
        // The minimum of time and track number, found without a branch per
        // track. Only when a time has wrapped below the current one (the
        // scan below stops at the first track at the current time) does
        // the scan decide.
        // Four minimums side by side keep the chain of comparisons short.
        auto key = [this](int i) {
            uint64_t k = static_cast<uint64_t>(nexttime_[i]) << 8 | static_cast<uint64_t>(i);
            return k | (0 - static_cast<uint64_t>(trackdone_[i] != 0));
        };
        auto lesser = [](uint64_t a, uint64_t b) { return a < b ? a : b; };
        uint64_t m0 = ~uint64_t(0), m1 = m0, m2 = m0, m3 = m0;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            m0 = lesser(m0, key(i));
            m1 = lesser(m1, key(i + 1));
            m2 = lesser(m2, key(i + 2));
            m3 = lesser(m3, key(i + 3));
        }
        for (; i < n; i++)
            m0 = lesser(m0, key(i));
        uint64_t least = lesser(lesser(m0, m1), lesser(m2, m3));
        int first = -1;
        uint32_t t = 0;
        if (least != ~uint64_t(0) && static_cast<uint32_t>(least >> 8) >= abstime_) {
            first = static_cast<int>(least & 0xFF);
            t = static_cast<uint32_t>(least >> 8);
        } else {
            for (int i = 0; i < n; i++) {
                if (trackdone_[i] || (first >= 0 && nexttime_[i] >= t))
                    continue;
                first = i;
                t = nexttime_[i];
                if (t == abstime_)
                    break;
            }
        }
        if (first < 0)
            break;

        uint32_t delta = t - abstime_;
        time(static_cast<int32_t>(delta));
        clockstep(delta, millis_, millifrac_);

        // Tracks before the first one found hold no event at time t. The
        // tables are looked up afresh after every event (its callbacks may
        // change them); between events the scan keeps where they are.
        const uint8_t* done = trackdone_;
        const uint32_t* times = nexttime_;
        for (int i = first; i < n; i++) {
            if (done[i] || times[i] != t)
                continue;
            for (; !trackdone_[i] && nexttime_[i] == t; done = trackdone_, times = nexttime_) {
                curtrack_ = static_cast<int16_t>(i + 1);
                runstatus_ = trackstatus_[i];
                if (nextpos_[i] != curpos_)  // seek does nothing then
                    seek(nextpos_[i]);
                abstime_ = t;
                if (readevent(trackend_[i]) <= 0)
                    return 0;
                if (curpos_ >= trackend_[i]) {
                    trackdone_[i] = 1;
                } else {
                    trackstatus_[i] = runstatus_;
                    uint32_t d;
                    if (!(own && heldvarlen(d)))
                        d = readvarlen();
                    if (d >= 0x1000000)
                        warning("Unrealistic large pause found");
                    nexttime_[i] += d;
                    nextpos_[i] = curpos_;
                }
            }
        }
    }

    if (curpos_ >= size_) {
        lastpercent_ = 100;
        percent(100);
    }
    endfile();
    return 1;
}
