// The track's events: the sorting window and the writing with running
// status.
#include "builder.h"

#include "smfbuild.h"

#include <algorithm>
#include <string>

namespace smfbuild {

namespace protocol = smfkit::protocol;

void Track::add(uint64_t tick, const unsigned char* bytes, size_t n, uint64_t line, smfkit::MidiWrite& out)
{
    // The held bytes stay below 4 GiB (their positions are 32-bit): a
    // window is written out first; a whole track held (no window) that
    // large is refused, as is an event of that size (a file holds at most
    // 2 GiB).
    constexpr size_t most = 0xFFFFFFF0u;
    if (n > most || (!window_ && bytes_.size() + n > most))
        throw BadInput{line, "a track of more than 4 GiB"};
    if (bytes_.size() + n > most)
        writeout(events_.size(), out);
    uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    push(tick, line, at, static_cast<uint32_t>(n), out);
}

void Track::endoftrack(uint64_t tick, uint64_t line, smfkit::MidiWrite& out)
{
    ended_ = true;
    push(tick, line, 0, endoftrack_, out);
}

void Track::push(uint64_t tick, uint64_t line, uint32_t at, uint32_t n, smfkit::MidiWrite& out)
{
    if (anywritten_ && tick < written_)
        throw BadInput{line, "tick " + std::to_string(tick) + " comes before tick " + std::to_string(written_) +
                                 ", which is written already (records may be out of time order by at most " +
                                 std::to_string(window_ / 2) + " records of their track)"};
    if (!events_.empty() && tick < events_.back().tick)
        sorted_ = false;
    if (tick > maxtick_)
        maxtick_ = tick;
    if (events_.empty() && window_)
        events_.reserve(window_);
    events_.push_back({tick, line, at, n});
    if (window_ && events_.size() >= window_)
        writeout(events_.size() / 2, out);
}

void Track::drain(smfkit::MidiWrite& out)
{
    writeout(events_.size(), out);
}

void Track::writeout(size_t count, smfkit::MidiWrite& out)
{
    if (!sorted_) {
        std::stable_sort(events_.begin(), events_.end(),
                         [](const Event& a, const Event& b) { return a.tick < b.tick; });
        sorted_ = true;
    }
    for (size_t i = 0; i < count; i++)
        emit(events_[i], out);
    // The events kept move to the front, their bytes with them.
    size_t keep = events_.size() - count;
    if (keep == 0) {
        events_.clear();
        bytes_.clear();
        return;
    }
    spare_.clear();
    for (size_t i = 0; i < keep; i++) {
        Event& e = events_[count + i];
        if (e.n != endoftrack_) {
            uint32_t at = static_cast<uint32_t>(spare_.size());
            spare_.insert(spare_.end(), bytes_.begin() + e.at, bytes_.begin() + e.at + e.n);
            e.at = at;
        }
        events_[i] = e;
    }
    events_.resize(keep);
    bytes_.swap(spare_);
}

void Track::emit(const Event& e, smfkit::MidiWrite& out)
{
    uint64_t delta = e.tick - written_;
    if (delta > protocol::maxvarlen)
        throw BadInput{e.line, "tick " + std::to_string(e.tick) + " is " + std::to_string(delta) +
                                   " ticks after the event before it, more than a delta time holds (" +
                                   std::to_string(protocol::maxvarlen) + ")"};
    written_ = e.tick;
    anywritten_ = true;
    out.time(static_cast<uint32_t>(delta));
    if (e.n == endoftrack_) {
        out.endoftrack();
        running_ = -1;
        return;
    }
    const unsigned char* b = bytes_.data() + e.at;
    int32_t n = static_cast<int32_t>(e.n);
    out.writetime();
    // Running status: a channel message whose status byte is the one
    // before it leaves it out; any other event ends the run.
    int status = b[0];
    if (status < 0xF0) {
        if (status == running_) {
            b++;
            n--;
        }
        running_ = status;
    } else {
        running_ = -1;
    }
    out.writebytes(n, b);
}

}  // namespace smfbuild
