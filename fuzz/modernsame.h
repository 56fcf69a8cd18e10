// The modern API against the callback readers it stands on: File::events()
// reads as MidiRead, File::merged() as MidiMergeRead, with every event as
// its bytes. The same events (track, tick, status, bytes), the same clock
// at each channel message, the same warnings at the same positions and the
// same first error. The iteration decodes most channel messages straight
// from its window; the callback readers go through the track loop.
#ifndef SMFKIT_FUZZ_MODERNSAME_H
#define SMFKIT_FUZZ_MODERNSAME_H

#include "smfkit/smfkit.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace fuzztarget {

// What a read gave, each event and warning as a number.
struct Reading {
    std::vector<uint64_t> events;
    std::vector<uint64_t> clocks;
    std::vector<uint64_t> warnings;
    smfkit::Errc error = smfkit::Errc::none;
    int32_t errorpos = -1;
};

inline uint64_t mixin(uint64_t h, uint64_t v)
{
    return (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 0xFF51AFD7ED558CCDull;
}

inline uint64_t eventkey(int track, uint64_t tick, int status, const unsigned char* d, int32_t n)
{
    uint64_t h = mixin(mixin(mixin(0, static_cast<uint64_t>(track)), tick), static_cast<uint64_t>(status));
    h = mixin(h, static_cast<uint64_t>(n));
    for (int32_t i = 0; i < n; i++)
        h = mixin(h, d[i]);
    return h;
}

inline uint64_t warningkey(smfkit::Errc code, int32_t pos)
{
    return mixin(static_cast<uint64_t>(code), static_cast<uint64_t>(static_cast<uint32_t>(pos)));
}

// The callback reader with every event at event(), as the iteration's
// reader takes them; with clocks set only the channel messages' clock is
// noted (the other events decoded, so that tempo changes set it).
template <class Base>
class RawReading : public Base {
public:
    RawReading(const unsigned char* image, int32_t size, bool clocks) : Base(image, size, 0), clocks_(clocks)
    {
        this->flags = MidiRead::rawnote | MidiRead::rawpolyaftertouch | MidiRead::rawcontrol |
                      MidiRead::rawprogram | MidiRead::rawaftertouch | MidiRead::rawpitchbend;
        if (!clocks)
            this->flags |= MidiRead::rawsystem | MidiRead::onlysysex;
    }
    Reading r;

    void track(int, uint32_t, int) override
    {
        if (!merging(static_cast<Base*>(this)))
            tick_ = 0;
    }
    void time(int32_t delta) override { tick_ += static_cast<uint32_t>(delta); }
    void event(int status, int32_t n, const unsigned char* d) override
    {
        if (!clocks_)
            r.events.push_back(eventkey(this->trackno() - 1, tick_, status, d, n));
        else if (status < 0xF0)
            r.clocks.push_back(mixin(this->millis(), this->millifrac()));
    }
    void error(const char* m) override
    {
        if (r.error == smfkit::Errc::none) {
            r.error = smfkit::errorcode(m);
            r.errorpos = this->eventpos();
        }
    }
    void warning(const char* m) override { r.warnings.push_back(warningkey(smfkit::errorcode(m), this->eventpos())); }

private:
    static bool merging(const MidiRead*) { return false; }
    static bool merging(const MidiMergeRead*) { return true; }
    bool clocks_;
    uint64_t tick_ = 0;
};

inline Reading modernreading(const unsigned char* image, int32_t size, bool merged)
{
    Reading r;
    smfkit::File file = smfkit::File::open(image, static_cast<size_t>(size));
    if (!file.ready()) {
        r.error = file.error().code;
        r.errorpos = file.error().pos;
        return r;
    }
    file.onwarning([&r](const smfkit::Error& w) { r.warnings.push_back(warningkey(w.code, w.pos)); });
    smfkit::Events events = merged ? file.merged() : file.events();
    for (const smfkit::Event& e : events) {
        r.events.push_back(eventkey(e.track, e.tick, e.status, e.bytes(), e.size()));
        if (e.ischannel()) {
            smfkit::Millis m = e.millis();
            r.clocks.push_back(mixin(static_cast<uint32_t>(m.ms), m.frac));
        }
    }
    r.error = events.error().code;
    r.errorpos = events.error().pos;
    return r;
}

// Null when the modern read of the image equals Base's, else what differs;
// a is Base's reading.
template <class Base>
const char* samereading(const unsigned char* image, int32_t size, Reading& a)
{
    RawReading<Base> events(image, size, false);
    events.run();
    a = events.r;
    Reading b = modernreading(image, size, std::is_same<Base, MidiMergeRead>::value);
    if (a.events != b.events)
        return "the modern API gives other events than the callback reader";
    if (a.error != b.error || a.errorpos != b.errorpos)
        return "the modern API reports another error than the callback reader";
    if (a.warnings != b.warnings)
        return "the modern API gives other warnings than the callback reader";
    // The clock means nothing in SMPTE time or without a division.
    RawReading<Base> clocks(image, size, true);
    clocks.run();
    if (clocks.millidiv() > 0 && clocks.r.clocks != b.clocks)
        return "the modern API gives other times than the callback reader's clock";
    return nullptr;
}

// The plain and the merged modern read against the callback readers.
// Input: the file.
inline const char* modernsame(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return nullptr;
    int32_t n = static_cast<int32_t>(size);
    Reading plain;
    if (const char* fault = samereading<MidiRead>(data, n, plain))
        return fault;
    // The merging reader reads the header in its constructor, which
    // reports a bad one (at position 0) to MidiRead's error(): the plain
    // read compared it.
    if (plain.error != smfkit::Errc::none && plain.errorpos == 0)
        return nullptr;
    Reading merged;
    return samereading<MidiMergeRead>(data, n, merged);
}

}  // namespace fuzztarget

#endif
