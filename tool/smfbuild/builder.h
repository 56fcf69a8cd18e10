// A MIDI file assembled from events at absolute ticks, track by track, on
// the library's writer.
//
// Each event is given as its bytes in the file (status and data bytes; FF,
// type, length field and data; F0 or F7, length field and data) with its
// tick and the input line it came from. Within a track the events are
// written in time order, those at one tick in the order given: records out
// of order are sorted (stably) within a window of the latest events the
// track holds, so that memory stays bounded however long the track. A
// record that belongs before an event already written (further back than
// the window) is an error. Channel messages are written with running
// status: a status byte equal to the one before it in the track is left
// out, and after any other event the next status byte is written.
#ifndef SMFBUILD_BUILDER_H
#define SMFBUILD_BUILDER_H

#include "smfkit/smfkit.h"

#include <cstdint>
#include <vector>

namespace smfbuild {

// The events of one track, held until they can be written in order.
class Track {
public:
    // window: the events held for sorting before the earliest are
    // written; 0 holds the whole track.
    explicit Track(size_t window) : window_(window) {}

    // Adds an event; writes the earliest ones to out (which has this
    // track's chunk open) when the window is full.
    void add(uint64_t tick, const unsigned char* bytes, size_t n, uint64_t line, smfkit::MidiWrite& out);
    // The end-of-track event, at tick (later events of the track are
    // still written after it).
    void endoftrack(uint64_t tick, uint64_t line, smfkit::MidiWrite& out);
    // Writes every event held, in time order.
    void drain(smfkit::MidiWrite& out);

    bool ended() const { return ended_; }
    // The latest tick of an event added or written.
    uint64_t lasttick() const { return maxtick_; }

private:
    struct Event {
        uint64_t tick;
        uint64_t line;
        uint32_t at;  // its bytes in bytes_
        uint32_t n;   // their number; endoftrack for the end-of-track event
    };
    static constexpr uint32_t endoftrack_ = 0xFFFFFFFF;
    size_t window_;
    std::vector<Event> events_;
    // The held events' bytes, and the buffer they move to when the
    // earliest events are written.
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> spare_;
    bool sorted_ = true;
    bool ended_ = false;
    uint64_t maxtick_ = 0;
    // The tick of the last event written, and the status byte a channel
    // message may leave out (-1: none).
    uint64_t written_ = 0;
    bool anywritten_ = false;
    int running_ = -1;

    void push(uint64_t tick, uint64_t line, uint32_t at, uint32_t n, smfkit::MidiWrite& out);
    // Writes the first count events (in time order) and keeps the rest.
    void writeout(size_t count, smfkit::MidiWrite& out);
    void emit(const Event& e, smfkit::MidiWrite& out);
};

}  // namespace smfbuild

#endif
