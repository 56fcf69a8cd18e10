// The reader under every Python function that looks at events: one final
// reader class over the plain or the merging reader that turns each event
// into a Record, with its bytes, and hands it to a sink. The sink decides
// what is kept (every event for read(), paired notes for notes(), chunks
// for the stream).
#ifndef SMFKIT_PYTHON_EVENTREADER_H
#define SMFKIT_PYTHON_EVENTREADER_H

#include "smfkit/smfkit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace smfkit_python {
using namespace smfkit;

// One event as the Python side sees it: the layout of the numpy dtype
// EVENT_DTYPE in smfkit/__init__.py, 32 bytes.
struct Record {
    double ms;        // exact time in milliseconds, rounded once to double; NaN for SMPTE time
    int64_t tick;     // the event's tick, as the reader counts it (modulo 2^32)
    uint32_t offset;  // where the event's bytes begin in the payload block
    uint32_t length;  // how many there are (0 for channel messages)
    uint16_t track;   // the track chunk, counted from 0
    uint8_t status;   // 80..EF with the channel, F0 sysex, F7 escape, FF meta, F1..FE system
    int8_t channel;   // 0..15, -1 for events that have none
    uint8_t data1;    // first data byte; the type of a meta event
    uint8_t data2;    // second data byte
    uint8_t pad[2];
};
static_assert(sizeof(Record) == 32, "Record is the dtype's 32 bytes");

// A report of the reader: its position in the input and its text.
struct Report {
    int64_t position;
    std::string text;
};

// What a read saw besides its events.
struct ReadLog {
    int format = -1;
    int ntracks = 0;
    int division = 0;
    std::vector<Report> errors;
    std::vector<Report> warnings;
    // Warnings past `keptwarnings` are counted, not kept: a damaged file
    // can draw the same warning at every event.
    int64_t droppedwarnings = 0;
    static constexpr size_t keptwarnings = 1000;
};

// The exact time num / div (div > 0) as the nearest double, ties to even.
double exactmillis(uint64_t num, uint64_t div);

// The reader. Base is MidiRead (events in file order) or MidiMergeRead
// (time order); Sink has
//   void event(const Record& r, const unsigned char* bytes, uint32_t n)
//   void endoftrack(int track, int64_t tick, double ms)   (also at endfile for unended tracks)
// Channel messages arrive undecoded (their status as stored, so a note-on
// with velocity 0 stays one); sysex events whole, the known resets too;
// meta events that the reader decodes are given back their data bytes.
template <class Base, class Sink>
class EventReader final : public Base {
public:
    EventReader(const char* name, FILE* f, Sink& sink, ReadLog& log)
        : Base(name, f), sink_(sink), log_(log)
    {
        init();
    }
    EventReader(const unsigned char* mem, int32_t size, Sink& sink, ReadLog& log)
        : Base(mem, size), sink_(sink), log_(log)
    {
        init();
    }

    void header(int format, int ntracks, int unitsperbeat) override
    {
        log_.format = format;
        log_.ntracks = ntracks;
        log_.division = unitsperbeat;
    }
    void event(int status, int32_t length, const unsigned char* data) override
    {
        Record r = record(status);
        if (protocol::ischannel(status)) {
            r.channel = static_cast<int8_t>(status & 0x0F);
            r.data1 = length > 0 ? data[0] : 0;
            r.data2 = length > 1 ? data[1] : 0;
            sink_.event(r, nullptr, 0);
        } else {
            sink_.event(r, data, static_cast<uint32_t>(length));  // an F7 packet: length field and bytes
        }
    }
    void sysex(int32_t length, const unsigned char* data) override
    {
        sink_.event(record(0xF0), data, static_cast<uint32_t>(length));
    }
    void meta(int type, int32_t length, const unsigned char* data) override { metaevent(type, data, length); }
    void text(int type, int32_t length, const char*, const unsigned char* data) override
    {
        metaevent(type, data, length);
    }
    void endoftrack() override
    {
        metaevent(protocol::metaendoftrack, nullptr, 0);
        int t = this->trackno() - 1;
        if (t >= 0 && static_cast<size_t>(t) < ended_.size())
            ended_[static_cast<size_t>(t)] = 1;
        sink_.endoftrack(t, this->tick(), ms());
    }
    void channelprefix(int channel) override { metabytes(protocol::metachannelprefix, {channel}); }
    void port(int port) override { metabytes(protocol::metaport, {port}); }
    void seqnumber(int number) override { metabytes(protocol::metaseqnumber, {number >> 8, number}); }
    void smpte(int hours, int minutes, int seconds, int frames, int subframes) override
    {
        metabytes(protocol::metasmpte, {hours, minutes, seconds, frames, subframes});
    }
    void timesig(int numerator, int denominator, int clocks, int thirtyseconds) override
    {
        int exponent = 0;
        while ((1 << exponent) < denominator)
            exponent++;
        metabytes(protocol::metatimesig, {numerator, exponent, clocks, thirtyseconds});
    }
    void tempo(int32_t microsperbeat) override
    {
        metabytes(protocol::metatempo, {microsperbeat >> 16, microsperbeat >> 8, microsperbeat});
    }
    void keysig(int sharpsflats, int minor) override { metabytes(protocol::metakeysig, {sharpsflats, minor}); }

    void songposition(int position) override
    {
        system(0xF2, protocol::low7(position), protocol::high7(position));
    }
    void songselect(int song) override { system(0xF3, song, 0); }
    void tunerequest() override { system(0xF6, 0, 0); }
    void clock() override { system(0xF8, 0, 0); }
    void start() override { system(0xFA, 0, 0); }
    void cont() override { system(0xFB, 0, 0); }
    void stop() override { system(0xFC, 0, 0); }
    void activesense() override { system(0xFE, 0, 0); }

    // Tracks that had no end-of-track event end with their last event.
    void endfile() override
    {
        for (size_t t = 0; t < ended_.size(); t++)
            if (!ended_[t])
                sink_.endoftrack(static_cast<int>(t), lasttick_[t], lastms_[t]);
    }

    void error(const char* message) override { log_.errors.push_back({this->eventpos(), message}); }
    void warning(const char* message) override
    {
        if (log_.warnings.size() < ReadLog::keptwarnings)
            log_.warnings.push_back({this->eventpos(), message});
        else
            log_.droppedwarnings++;
    }
    void percent(int) override {}

private:
    void init()
    {
        this->flags = MidiRead::rawnote | MidiRead::rawpolyaftertouch | MidiRead::rawcontrol |
                      MidiRead::rawprogram | MidiRead::rawaftertouch | MidiRead::rawpitchbend |
                      MidiRead::onlysysex;
        this->bindtrackloop(this);
    }

    double ms() const
    {
        int32_t div = this->millidiv();
        if (div <= 0)
            return __builtin_nan("");
        uint64_t d = static_cast<uint32_t>(div);
        uint64_t num = static_cast<uint64_t>(this->millis()) * d + this->millifrac();
        // Below 2^53 both operands are exact doubles and one division rounds
        // once: every time up to 2^53 / 32767000 ms (about 76 hours).
        if (num < (UINT64_C(1) << 53))
            return static_cast<double>(num) / static_cast<double>(d);
        return exactmillis(num, d);
    }

    Record record(int status)
    {
        Record r{};
        r.ms = ms();
        r.tick = this->tick();
        int t = this->trackno() - 1;
        r.track = static_cast<uint16_t>(t);
        r.status = static_cast<uint8_t>(status);
        r.channel = -1;
        if (t >= 0) {
            size_t k = static_cast<size_t>(t);
            if (k >= ended_.size()) {
                ended_.resize(k + 1, 0);
                lasttick_.resize(k + 1, 0);
                lastms_.resize(k + 1, 0);
            }
            lasttick_[k] = r.tick;
            lastms_[k] = r.ms;
        }
        return r;
    }
    void metaevent(int type, const unsigned char* data, int32_t length)
    {
        Record r = record(0xFF);
        r.data1 = static_cast<uint8_t>(type);
        sink_.event(r, data, static_cast<uint32_t>(length));
    }
    void metabytes(int type, std::initializer_list<int> values)
    {
        unsigned char bytes[8];
        int32_t n = 0;
        for (int v : values)
            bytes[n++] = static_cast<unsigned char>(v);
        metaevent(type, bytes, n);
    }
    void system(int status, int d1, int d2)
    {
        Record r = record(status);
        r.data1 = static_cast<uint8_t>(d1);
        r.data2 = static_cast<uint8_t>(d2);
        sink_.event(r, nullptr, 0);
    }

    Sink& sink_;
    ReadLog& log_;
    // Per track: whether its end-of-track event came, and its last event's time.
    std::vector<uint8_t> ended_;
    std::vector<int64_t> lasttick_;
    std::vector<double> lastms_;
};

// A reader that only reads the header, for the merged read: the merging
// reader reads it in its constructor, where its reports could not reach a
// derived class.
class HeaderProbe final : public MidiRead {
public:
    HeaderProbe(const char* name, FILE* f, ReadLog& log) : MidiRead(name, f), log_(log) {}
    HeaderProbe(const unsigned char* mem, int32_t size, ReadLog& log) : MidiRead(mem, size), log_(log) {}
    void header(int format, int ntracks, int unitsperbeat) override
    {
        log_.format = format;
        log_.ntracks = ntracks;
        log_.division = unitsperbeat;
    }
    void error(const char* message) override { log_.errors.push_back({eventpos(), message}); }
    void warning(const char*) override {}

private:
    ReadLog& log_;
};

// Reads the whole input into sink (the caller releases the GIL). True when
// the read ended without error; else failpos is where the failing chunk or
// event began. merged: time order through the merging reader.
template <class Sink, class Input>
bool readall(const Input& in, bool merged, Sink& sink, ReadLog& log, int64_t& failpos)
{
    failpos = 0;
    if (!merged) {
        auto reader = in.isfile() ? EventReader<MidiRead, Sink>(in.name(), in.file(), sink, log)
                                  : EventReader<MidiRead, Sink>(in.data(), in.size(), sink, log);
        int ok = reader.run();
        failpos = reader.geteventpos();
        return ok != 0;
    }
    {
        auto probe = in.isfile() ? HeaderProbe(in.name(), in.file(), log) : HeaderProbe(in.data(), in.size(), log);
        if (!probe.readheader()) {
            failpos = probe.geteventpos();
            return false;
        }
        if (in.isfile())
            std::rewind(in.file());
    }
    auto reader = in.isfile() ? EventReader<MidiMergeRead, Sink>(in.name(), in.file(), sink, log)
                              : EventReader<MidiMergeRead, Sink>(in.data(), in.size(), sink, log);
    if (!reader.ready()) {
        if (log.ntracks == 0)
            return true;  // a file of no tracks holds no events
        log.errors.push_back({0, "out of memory"});
        return false;
    }
    int ok = reader.run();
    failpos = reader.geteventpos();
    return ok != 0;
}

}  // namespace smfkit_python

#endif
