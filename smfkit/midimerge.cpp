// The merging reader: the events of all tracks as one stream in time order.
// A first pass notes where each track's events lie; then the track whose
// next event is earliest is decoded, one event at a time.
#include "smfkit/hotpath.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The merge looks for the earliest pending event after every group of
// events at one time: over all tracks, since callbacks may change the
// tables at any event. With SSE2 four tracks are tested at once.
#if defined(__SSE2__)
// All ones in the lanes of the four tracks from d on that are not done.
inline __m128i livemask(const uint8_t* d)
{
    int32_t w;
    std::memcpy(&w, d, 4);
    __m128i b = _mm_cvtsi32_si128(w);
    b = _mm_unpacklo_epi8(b, b);
    b = _mm_unpacklo_epi16(b, b);
    return _mm_cmpeq_epi32(b, _mm_setzero_si128());
}

// Lanes of a where a < b, of b elsewhere (signed).
inline __m128i lesser(__m128i a, __m128i b)
{
    __m128i lt = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(lt, a), _mm_andnot_si128(lt, b));
}
#endif

// The earliest next-event time among the n tracks that are not done;
// false when every track is done.
bool earliest(const uint32_t* times, const uint8_t* done, int n, uint32_t& t)
{
    uint32_t least = ~0u;
    bool any = false;
    int i = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        // Unsigned order as signed order of the values with the top bit
        // flipped; a track that is done counts as the largest time.
        const __m128i top = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m128i ones = _mm_set1_epi32(-1);
        __m128i best = _mm_set1_epi32(0x7FFFFFFF);
        __m128i live = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(times + i));
            __m128i l = livemask(done + i);
            __m128i key = _mm_xor_si128(_mm_or_si128(tv, _mm_andnot_si128(l, ones)), top);
            best = lesser(key, best);
            live = _mm_or_si128(live, l);
        }
        best = lesser(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
        best = lesser(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
        least = static_cast<uint32_t>(_mm_cvtsi128_si32(best)) ^ 0x80000000u;
        any = _mm_movemask_epi8(live) != 0;
    }
#endif
    for (; i < n; i++) {
        if (!done[i]) {
            any = true;
            if (times[i] < least)
                least = times[i];
        }
    }
    t = least;
    return any;
}

// The first track from `from` on that is not done and whose next event is
// at time t; n when there is none.
int findtime(const uint32_t* times, const uint8_t* done, int n, int from, uint32_t t)
{
    int i = from;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi32(static_cast<int>(t));
    for (; i + 4 <= n; i += 4) {
        __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(times + i));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi32(tv, want), livemask(done + i));
        int m = _mm_movemask_ps(_mm_castsi128_ps(hit));
        if (m != 0)
            return i + __builtin_ctz(static_cast<unsigned>(m));
    }
#endif
    for (; i < n; i++) {
        if (!done[i] && times[i] == t)
            return i;
    }
    return n;
}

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
    tablesize_ = 0;
    if (!readheader()) {
        ntracks_ = 0;
        return;
    }
    // More than 255 tracks: not a file this reader merges.
    if (ntracks_ > 255) {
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

void MidiMergeRead::track(int, uint32_t, int) {}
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
    // With the library's own readevent too, a channel message that the
    // window holds is decoded here, as readevent would decode it.
    const bool held = own && smfkit_hot::ownreadevent(this);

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
        curtrack_ = static_cast<uint16_t>(i + 1);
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
        // event can be earlier than the group just delivered. Only when a
        // time has wrapped below the current one (the scan below stops at
        // the first track at the current time) does the ordered scan
        // decide.
        uint32_t least;
        bool any = earliest(nexttime_, trackdone_, n, least);
        uint32_t t = least;
        if (any && least < abstime_) {
            int first = -1;
            for (int i = 0; i < n; i++) {
                if (trackdone_[i] || (first >= 0 && nexttime_[i] >= t))
                    continue;
                first = i;
                t = nexttime_[i];
                if (t == abstime_)
                    break;
            }
        }
        if (!any)
            break;

        uint32_t delta = t - abstime_;
        time(static_cast<int32_t>(delta));
        clockstep(delta, millis_, millifrac_);

        // The events at time t, track by track in index order. The tables
        // are looked up afresh after every callback (time() and the events'
        // callbacks may change them); between events the scan goes on from
        // where it is.
        for (int i = findtime(nexttime_, trackdone_, n, 0, t); i < n;
             i = findtime(nexttime_, trackdone_, n, i + 1, t)) {
            while (!trackdone_[i] && nexttime_[i] == t) {
                curtrack_ = static_cast<uint16_t>(i + 1);
                runstatus_ = trackstatus_[i];
                if (nextpos_[i] != curpos_)  // seek does nothing then
                    seek(nextpos_[i]);
                abstime_ = t;
                int32_t got = -1;
                if (held) {
                    // readevent's own first steps: the refill of an empty
                    // window, then a channel message the window holds.
                    if (bufleft_ == 0) {
                        bufleft_ = static_cast<int16_t>(read(curpos_, buf_, bufsize));
                        bufofs_ = 0;
                    }
                    got = heldevent(this);
                }
                if (got < 0)
                    got = readevent(trackend_[i]);
                if (got <= 0)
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
