// smfkit: a small, exact library for Standard MIDI Files.
//
// Read this header top to bottom as the library's manual:
//   File, Events  a file's events as values, in file or time order, in a
//                 range-for loop; errors as values (Errc), warnings to a sink
//   InFile        the input: a file or a memory image with positioned reads
//   MidiRead      a streaming, callback-driven reader over a 1024-byte window
//   MidiWrite     a buffered writer whose operations mirror the callbacks
//   MidiForward   a reader that hands every event to a writer
//   MidiCopy      a MidiForward remapping channels
//   MidiMergeRead a reader that delivers all tracks in time order
//   instrumentname, notename, version: name lookups
//
// The library throws nothing and allocates on the per-event path only for
// events larger than the read window.
//
// What every user must know:
// - The data pointer a callback gets points into the reader's window or
//   its block for large events: valid only during the callback, as an
//   Event's bytes() of a system exclusive or meta event are until the loop
//   moves on. Copy what you keep.
// - Channels are 0 to 15 everywhere in the library (channel 1 of a
//   sequencer's display is 0 here); the writer checks it.
// - Threads: a reader or a writer object is used by one thread at a time;
//   objects of their own on different threads are independent, but for
//   the one thing shared by the whole library: userunningstatus is one
//   setting for every writer.
//
// The file format itself (status bytes, meta event types and their names,
// variable-length numbers, running status, limits) is in smfkit/protocol.h,
// which this header includes. Where things are: smfkit/README.md says
// which file holds what.
#ifndef SMFKIT_SMFKIT_H
#define SMFKIT_SMFKIT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "smfkit/protocol.h"

// What a shared build of the library exports: the classes below marked
// SMFKIT_API as a whole (their virtual tables and type information, which a
// program's derived classes need, and their member functions) and the free
// functions and variables declared here, marked SMFKIT_API. Everything else
// is compiled hidden. Private members are hidden too (SMFKIT_LOCAL), except
// the six that inline and template code of the installed headers calls from
// a program's own object code: Events::next (the iterator's step to the next
// batch), MidiRead::setclock and MidiRead::controlchange (the track loop that
// bindtrackloop compiles, smfkit/detail/trackloop.h) and MidiWrite::system,
// MidiWrite::stepwise and MidiWrite::refuse (the inline system and channel
// message writers below). The templates of the track loop are instantiated
// in the program that binds them and stay hidden there.
#if defined(__GNUC__)
#define SMFKIT_API __attribute__((visibility("default")))
#define SMFKIT_LOCAL __attribute__((visibility("hidden")))
#else
#define SMFKIT_API
#define SMFKIT_LOCAL
#endif

// Everything the library defines is in namespace smfkit. The reader and
// writer classes are also declared at global scope (at the end of this
// header), and so is userunningstatus; nothing else is, so a program may
// have its own version(), notename() or instrumentname().
namespace smfkit {

// ===========================================================================
// Reading a file: events as values.
//
//     smfkit::File file = smfkit::File::open("song.mid");
//     if (!file.ready()) {                      // missing, unreadable, no header
//         std::fprintf(stderr, "%s\n", file.error().text);
//         return 1;
//     }
//     smfkit::Events events = file.events();    // file order; file.merged(): time order
//     for (const smfkit::Event& e : events)
//         if (e.kind() == smfkit::Kind::noteon)
//             std::printf("%llu %d %d\n", (unsigned long long)e.tick, e.channel(), e.note());
//     if (events.error())                       // the file is damaged: the events
//         return 2;                             // before the damage were delivered
//
// The events stream: an iteration holds a small batch of events and the
// reader's window, never the whole file. Nothing is printed: errors are
// values, warnings go to a sink given with onwarning().

// What went wrong, or what the reader or a writer warns about: one code per
// message text of the library.
enum class Errc : uint8_t {
    none = 0,
    // Opening a file.
    notfound,           // no such file
    cannotopen,         // it exists and cannot be read (the text says why)
    // The reader's errors: the read ends there (or, where the callback
    // reader goes on, the track does; Events::error() keeps the first).
    missingheader,      // "missing midi header MThd"
    illegalheader,      // "illegal midi header"
    invalidversion,     // "invalid midi version"
    missingtrack,       // "missing midi track MTrk"
    unexpectedeof,      // "unexpected end of file"
    illegalcommand,     // "illegal midi command XX"
    unexpectedcommand,  // "unexpected command byte XX"
    sysexend,           // "end of sysex not found or sysex too large"
    // The reader's warnings: the read goes on.
    largepause,         // "Unrealistic large pause found"
    eventtoolarge,      // "midi event larger than internal bufsize ignored"
    unknownchunk,       // "unknown chunk skipped"
    invalidcontrol,     // "invalid control value used"
    invalidprogram,     // "invalid program used"
    // The writer's errors (nothing is written after the first of the first
    // two; an event with a value no file may hold is left out, and the file
    // goes on).
    writefailed,        // "write error (maybe disk full)"
    outputtoolarge,     // "output file too large"
    pausetoolong,       // "pause too long for a delta time, shortened to 0x0FFFFFFF ticks"
    toomanytracks,      // "too many tracks (more than 65535)"
    databyte,           // "data byte outside 0-127 not written"
    badchannel,         // "channel outside 0-15 not written"
    metalength,         // "meta event length does not fit, not written"
    // The writer's warning.
    writerlargepause,   // "generating unrealistic large pause"
    other,              // a text of no code above
};

// The library's message texts, each named as its code: what error() and
// warning() are given and an Error holds. A program compares with these
// (or with the code errorcode gives) rather than spelling a text. Two texts
// go on with the byte in hex: "illegal midi command XX" and "unexpected
// command byte XX" begin with illegalcommand and unexpectedcommand.
namespace messages {
inline constexpr char missingheader[] = "missing midi header MThd";
inline constexpr char illegalheader[] = "illegal midi header";
inline constexpr char invalidversion[] = "invalid midi version";
inline constexpr char missingtrack[] = "missing midi track MTrk";
inline constexpr char unexpectedeof[] = "unexpected end of file";
inline constexpr char illegalcommand[] = "illegal midi command ";
inline constexpr char unexpectedcommand[] = "unexpected command byte ";
inline constexpr char sysexend[] = "end of sysex not found or sysex too large";
inline constexpr const char* largepause = protocol::largepausefound;
inline constexpr char eventtoolarge[] = "midi event larger than internal bufsize ignored";
inline constexpr char unknownchunk[] = "unknown chunk skipped";
inline constexpr char invalidcontrol[] = "invalid control value used";
inline constexpr char invalidprogram[] = "invalid program used";
inline constexpr char writefailed[] = "write error (maybe disk full)";
inline constexpr char outputtoolarge[] = "output file too large";
inline constexpr char pausetoolong[] = "pause too long for a delta time, shortened to 0x0FFFFFFF ticks";
inline constexpr char toomanytracks[] = "too many tracks (more than 65535)";
inline constexpr char databyte[] = "data byte outside 0-127 not written";
inline constexpr char badchannel[] = "channel outside 0-15 not written";
inline constexpr char metalength[] = "meta event length does not fit, not written";
inline constexpr char writerlargepause[] = "generating unrealistic large pause";
}  // namespace messages

// The code of one of the library's message texts (Errc::other for any
// other text, Errc::none for null).
SMFKIT_API Errc errorcode(const char* text);

// An error or a warning as a value: its code, where in the input it was
// found (the event's position, -1 when none), and the library's text.
struct Error {
    Errc code = Errc::none;
    int32_t pos = -1;
    char text[72] = {};
    explicit operator bool() const { return code != Errc::none; }

    Error() = default;
    Error(Errc c, int32_t p, const char* t) : code(c), pos(p) { std::snprintf(text, sizeof text, "%s", t ? t : ""); }
};

// The kinds of events, as their status byte says.
enum class Kind : uint8_t {
    noteoff,         // 8n (a note-on of velocity 0 stays noteon: see isnoteoff)
    noteon,          // 9n
    polyaftertouch,  // An: key pressure
    control,         // Bn
    program,         // Cn
    aftertouch,      // Dn: channel pressure
    pitchbend,       // En
    sysex,           // F0
    escape,          // F7: a sysex continuation or any bytes sent as they are
    meta,            // FF
    system,          // F1 to FE: song position and select, tune request, real time
};

// The exact time of an event: ms + frac / div milliseconds, at the tempo
// changes read so far (those of its own track and the tracks before it in
// file order, those of every track in time order). div is 0 for a file
// timed in SMPTE frames, which has no such clock.
struct Millis {
    uint64_t ms;
    uint32_t frac;
    uint32_t div;
    double value() const { return div ? static_cast<double>(ms) + static_cast<double>(frac) / div : 0; }
};

// One event, a small value; copy it freely. The bytes of a system exclusive,
// escape or meta event (bytes()) belong to the iteration and stay valid
// until it moves to the next event; everything else is held in the value.
struct Event {
    uint64_t tick;    // the sum of the delta times before it in its track (time order: in the file)
    uint16_t track;   // the track, from 0 in file order
    uint8_t status;   // the status byte, also when running status left it out
    uint8_t data[2];  // a channel message's data bytes (the second 0 for program and channel pressure)

    Kind kind() const { return status >= 0xF0 ? otherkind() : static_cast<Kind>((status >> 4) - 8); }
    bool ischannel() const { return status < 0xF0; }
    int channel() const { return status & 0x0F; }  // 0..15, of a channel message
    // A note-off, or a note-on of velocity 0, which the file format counts as one.
    bool isnoteoff() const { return (status >> 4) == 0x8 || ((status >> 4) == 0x9 && data[1] == 0); }
    int note() const { return data[0]; }
    int velocity() const { return data[1]; }
    int controller() const { return data[0]; }
    int value() const { return data[1]; }
    int program() const { return data[0]; }
    int pressure() const { return (status >> 4) == 0xA ? data[1] : data[0]; }
    int bend() const { return data[0] | data[1] << 7; }  // 0..16383, 8192 the centre

    // The bytes after the status byte as the file holds them: a channel
    // message's data bytes; a meta event's type, length field and data; a
    // system exclusive or escape event's length field and bytes.
    const unsigned char* bytes() const { return status < 0xF0 ? data : ext_; }
    int32_t size() const { return status < 0xF0 ? datasize() : extsize_; }
    // A meta event's type, and its data without the type and length (-1
    // and null for other events).
    int metatype() const { return status == 0xFF && extsize_ > 0 ? ext_[0] : -1; }
    const unsigned char* payload() const;
    int32_t payloadsize() const;

    // The time in milliseconds, computed when asked, exactly as the
    // callback readers' clock (millis, millifrac, millidiv) gives it.
    Millis millis() const
    {
        if (clockdiv_ == 0)
            return Millis{0, 0, 0};
        // In 64 bits while the time in 1/div ms fits them (over 500,000
        // years at 1000 ticks a beat), else in 128.
        uint64_t span;
        uint64_t parts;
        if (__builtin_mul_overflow(tick - clocktick_, static_cast<uint64_t>(clocktempo_), &span) ||
            __builtin_add_overflow(clockparts_, span, &parts))
            return widemillis();
        return Millis{parts / clockdiv_, static_cast<uint32_t>(parts % clockdiv_), clockdiv_};
    }
    double ms() const { return millis().value(); }

    // Filled by the iteration.
    const unsigned char* ext_;
    int32_t extsize_;
    // The clock at the last tempo change before the event: its tick, its
    // time in 1/div ms, the tempo from there (microseconds a beat) and div
    // (1000 ticks a beat, 0 for SMPTE time).
    uint64_t clocktick_;
    uint64_t clockparts_;
    uint32_t clocktempo_;
    uint32_t clockdiv_;

private:
    Millis widemillis() const
    {
        __extension__ typedef unsigned __int128 u128;
        u128 parts = static_cast<u128>(clockparts_) + static_cast<u128>(tick - clocktick_) * clocktempo_;
        return Millis{static_cast<uint64_t>(parts / clockdiv_), static_cast<uint32_t>(parts % clockdiv_), clockdiv_};
    }
    int32_t datasize() const { return (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2; }
    Kind otherkind() const
    {
        return status == 0xF0 ? Kind::sysex : status == 0xF7 ? Kind::escape : status == 0xFF ? Kind::meta : Kind::system;
    }
};

namespace detail {

template <class Base>
class Reader;

// One event of a batch, as the reader left it.
struct Slot {
    uint64_t tick;
    uint16_t track;
    uint8_t status;
    uint8_t data[2];
};

// Where an iteration gets its events: a reader that stops after a batch.
class SMFKIT_API Source {
public:
    virtual ~Source();
    // Reads the next batch into slots; false when there is none (the
    // iteration is over; error() says whether the file was read whole).
    virtual bool refill() = 0;

    const Slot* at = nullptr;
    const Slot* end = nullptr;
    Event current{};
    Error failure;
};

}  // namespace detail

// The events of a file, in file order (File::events) or in time order
// (File::merged), read as the loop asks for them. An Events is iterated
// once; it holds the input open until it is destroyed.
class SMFKIT_API Events {
public:
    struct sentinel {};
    class iterator {
    public:
        const Event& operator*() const { return src_->current; }
        const Event* operator->() const { return &src_->current; }
        iterator& operator++()
        {
            // The batch's place is kept here, where the loop's registers
            // can hold it, and stored back for begin().
            if (at_ != end_) {
                Events::load(*at_++, src_->current);
                src_->at = at_;
            } else {
                Events::next(src_);
                at_ = src_->at;
                end_ = src_->end;
            }
            return *this;
        }
        bool operator!=(sentinel) const { return at_ != nullptr; }
        bool operator==(sentinel) const { return at_ == nullptr; }

    private:
        friend class Events;
        explicit iterator(detail::Source* src) : src_(src), at_(src->at), end_(src->end) {}
        detail::Source* src_;
        const detail::Slot* at_;  // the event after the current one, null after the last
        const detail::Slot* end_;
    };

    iterator begin();
    sentinel end() { return {}; }

    // After the loop: what ended the read early (a damaged file), or none.
    const Error& error() const { return src_->failure; }

    Events(Events&& other) noexcept;
    Events& operator=(Events&& other) noexcept;
    ~Events();

private:
    friend class File;
    explicit Events(detail::Source* src) : src_(src) {}
    // An event of the batch as the current one.
    static void load(const detail::Slot& k, Event& e)
    {
        e.tick = k.tick;
        e.track = k.track;
        e.status = k.status;
        e.data[0] = k.data[0];
        e.data[1] = k.data[1];
    }
    // The next batch and its first event, or at and end null.
    static void next(detail::Source* s);
    detail::Source* src_;
};

using WarningSink = std::function<void(const Error&)>;

// A MIDI file to read: a path, or a memory image that the caller keeps
// alive while File and its Events are used. Opening checks that the input
// is there and begins with a header; each events() or merged() reads it
// anew.
class SMFKIT_API File {
public:
    static File open(const char* path);
    static File open(const unsigned char* data, size_t size);

    // True when the input was opened and its header read; else error()
    // says why (Errc::notfound for a missing file, not a missing header).
    bool ready() const { return !failure_; }
    const Error& error() const { return failure_; }

    // The header's fields (0 when not ready).
    int format() const { return format_; }
    int ntracks() const { return ntracks_; }
    int division() const { return division_; }  // ticks a beat; top bit set: SMPTE

    // Warnings of later reads go to sink (none by default).
    void onwarning(WarningSink sink) { sink_ = std::move(sink); }

    // The events in file order: track after track.
    Events events() const;
    // The events in time order: by tick, then track, each track's events
    // in file order; the clock follows tempo changes of any track.
    Events merged() const;

private:
    File() = default;
    SMFKIT_LOCAL Events read(bool merged) const;
    std::string path_;
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    Error failure_;
    int format_ = 0;
    int ntracks_ = 0;
    int division_ = 0;
    WarningSink sink_;
};

// Writing a file from events: a copy is a loop.
//
//     smfkit::Writer out = smfkit::Writer::create("copy.mid");
//     out.header(file.format(), file.division());
//     for (const smfkit::Event& e : file.events())
//         out.write(e);                         // a new track at each new e.track
//     smfkit::Error e = out.finish();           // none when the file is whole
//
// Each event is written at its tick, counted from the start of its track;
// its channel, data bytes and lengths are checked as MidiWrite checks them
// (an event that no file may hold is left out and reported). The writer
// writes each track's end-of-track event itself, at the tick of the one it
// is given or of the track's last event.
class SMFKIT_API Writer {
public:
    static Writer create(const char* path);

    // True when the output was created; else error() says why.
    bool ready() const;
    // The first error so far (Errc::none while there is none).
    const Error& error() const;
    // Warnings go to sink (none by default).
    void onwarning(WarningSink sink);

    // The header: format 0..2, ticks a beat (top bit set: SMPTE).
    void header(int format, int division);
    // Begins a track (the one before ends): write() does it at each new
    // track number, a program writing from scratch calls it.
    void track();
    // One event, at its tick in the current track (or a new one when its
    // track differs from the last event's). An event earlier than the one
    // before it in its track is written at that one's tick.
    void write(const Event& e);
    // Completes the file: the error that made it incomplete, or none.
    Error finish();

    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    ~Writer();

private:
    class Out;
    explicit Writer(Out* out) : out_(out) {}
    Out* out_;
};

// Reports a failed precondition ("Assertion failed: %s, file SMFKIT, line %d")
// and ends the program. Only a wrong call by the program itself reaches it.
[[noreturn]] SMFKIT_API void assertfail(const char* condition, int line);
#define SMFKIT_CHECK(cond) ((cond) ? (void)0 : ::smfkit::assertfail(#cond, __LINE__))

// The four well-known system exclusive messages, as complete events from the
// F0 status to the closing F7. The byte after F0 is the message's one-byte
// length field, so each is exactly the form the message takes in a file.
// The reader recognises them; the writer writes them.
extern SMFKIT_API const unsigned char midi_gmreset[7];   // GM System On
extern SMFKIT_API const unsigned char midi_gsreset[12];  // GS Reset
extern SMFKIT_API const unsigned char midi_gsexit[12];   // GS exit (leave GS mode)
extern SMFKIT_API const unsigned char midi_xgreset[10];  // XG System On

// ---------------------------------------------------------------------------
// InFile: the reader's input.
class SMFKIT_API InFile {
public:
    // Opens filename ("rb"), or adopts f when given (f is then not closed
    // here). With loadwhole, a file of 1..32767 bytes is read into memory
    // whole: small files are the common case in collections, and holding
    // them turns every window refill into a memory copy; larger files are
    // read through positioned reads so memory stays constant.
    InFile(const char* filename, FILE* f, int loadwhole);
    // A memory image of size bytes. With ownsmem nonzero the image is handed
    // over and released with free() when the object is destroyed.
    InFile(const unsigned char* mem, int32_t size, int ownsmem);
    virtual ~InFile();

    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    int32_t size() const { return size_; }
    // The open input file; null when it could not be opened or for an image.
    FILE* getf() const { return f_; }
    // Copies up to n bytes from position pos to dest; returns the count,
    // 0 when dest is null, n <= 0, pos is outside the input or none is open.
    int32_t read(int32_t pos, unsigned char* dest, int32_t n);

    // Largest input the library reads: positions are signed 32-bit.
    static constexpr long long maxsize = 0x7FFFFFFF;
    // Largest file that loadwhole holds in memory.
    static constexpr int32_t maxload = 32767;

protected:
    const char* filename_;       // the name given, or null for an image
    FILE* f_;                    // the open file, or null
    const unsigned char* mem_;   // the whole input in memory, or null
    uint8_t ownsmem_;            // nonzero: mem_ is freed with the object
    uint8_t ownsfile_;           // nonzero: f_ was opened here and is closed here
    int32_t size_;               // bytes in the input (0 when none is open)

protected:
    // read() for the reader's window refills: a reader that runs straight
    // through a file is served from a block of readblock bytes that one
    // positioned read fetched ahead, instead of one read per window. A
    // request that does not continue the reading so far goes to read().
    SMFKIT_LOCAL int32_t readahead(int32_t pos, unsigned char* dest, int32_t n);

    // The block's size: large enough that the system calls cost little
    // next to the decoding, small enough to keep a reader's memory small.
    static constexpr int32_t readblock = 32768;

private:
    SMFKIT_LOCAL int32_t readfile(int32_t pos, unsigned char* dest, int32_t n);

    // Descriptor for positioned reads of a regular file, or -1. The input
    // is never mapped into memory: a file that another program shortens
    // while it is read would turn the map's lost pages into a fatal signal,
    // where a positioned read simply comes back short ("unexpected end of
    // file").
    int fd_;
    // The block readahead fetched last: blocklen_ bytes of the file from
    // blockpos_ on (allocated at the first fetch, none for an image), and
    // the bytes of the last direct read, lastpos_ up to lastend_, where
    // straight-through reading goes on (lastend_ -1: none since the block).
    unsigned char* block_;
    int32_t blockpos_;
    int32_t blocklen_;
    int32_t lastpos_;
    int32_t lastend_;
};

// ---------------------------------------------------------------------------
// MidiRead: the reader. Derive from it and override the callbacks you need;
// every default does nothing or hands the event to a more general callback.
class SMFKIT_API MidiRead : public InFile {
public:
    // Bits of `flags`: whole classes of events arrive undecoded.
    enum : uint16_t {
        onlycontrol = 0x0001,        // every control change goes to control()
        skipevents = 0x0002,         // readtrack skips the events of each track
        onlymeta = 0x0004,           // every meta event goes to meta()
        onlysysex = 0x0008,          // every sysex goes to sysex() (resets not recognised)
        rawnote = 0x0010,            // note-off and note-on go to event()
        rawpolyaftertouch = 0x0020,  // key pressure goes to event()
        rawcontrol = 0x0040,         // control change goes to event()
        rawprogram = 0x0080,         // program change goes to event()
        rawaftertouch = 0x0100,      // channel pressure goes to event()
        rawpitchbend = 0x0200,       // pitch bend goes to event()
        rawsystem = 0x0400,          // meta and system messages go to event()
    };

    // The read window: large enough for nearly every event of real files,
    // small enough to live inside the reader object without a heap block.
    static constexpr int bufsize = 1024;

    MidiRead(const char* filename, FILE* f = nullptr, int loadwhole = 0);
    MidiRead(const unsigned char* mem, int32_t size, int ownsmem = 0);

    // The 63 virtual operations, in slot order.
    virtual ~MidiRead();                                                 // 0
    virtual int run();                                                   // 1
    virtual int readheader();                                            // 2
    virtual int readtrack(int trackno);                                  // 3
    virtual int32_t readevent(int32_t trackend);                         // 4
    virtual void header(int format, int ntracks, int unitsperbeat);      // 5
    // length: the chunk's declared data length, which may run past the
    // end of the input.
    virtual void track(int trackno, uint32_t length, int channel);       // 6
    virtual void endtrack(int trackno);                                  // 7
    virtual void time(int32_t delta);                                    // 8
    virtual void event(int status, int32_t length, const unsigned char* data);  // 9
    virtual void meta(int type, int32_t length, const unsigned char* data);     // 10
    // Meta types 1 to 15. data are the text's length bytes as stored: not
    // NUL-terminated, in no particular encoding. kind names types 1 to 7
    // ("text", "copyright", "trackname", "instrument", "lyric", "marker",
    // "cuepoint") and is null for 8 to 15.
    virtual void text(int type, int32_t length, const char* kind,
                      const unsigned char* data);                        // 11
    virtual void endoftrack();                                           // 12
    virtual void channelprefix(int channel);                             // 13
    virtual void port(int port);                                         // 14
    virtual void seqnumber(int number);                                  // 15
    virtual void smpte(int hours, int minutes, int seconds, int frames,
                       int subframes);                                   // 16
    virtual void timesig(int numerator, int denominator, int clocks,
                         int thirtyseconds);                             // 17
    virtual void tempo(int32_t microsperbeat);                           // 18
    virtual void keysig(int sharpsflats, int minor);                     // 19
    virtual void program(int channel, int program);                      // 20
    virtual void control(int channel, int controller, int value);        // 21
    virtual void bank(int channel, int value);                           // 22 (0)
    virtual void modulation(int channel, int value);                     // 23 (1)
    virtual void breath(int channel, int value);                         // 24 (2)
    virtual void foot(int channel, int value);                           // 25 (4)
    virtual void portamentotime(int channel, int value);                 // 26 (5)
    virtual void dataentry(int channel, int value);                      // 27 (6)
    virtual void volume(int channel, int value);                         // 28 (7)
    virtual void pan(int channel, int value);                            // 29 (10)
    virtual void expression(int channel, int value);                     // 30 (11)
    virtual void banklsb(int channel, int value);                        // 31 (32)
    virtual void sustain(int channel, int value);                        // 32 (64)
    virtual void reverb(int channel, int value);                         // 33 (91)
    virtual void chorus(int channel, int value);                         // 34 (93)
    virtual void dataincrement(int channel, int value);                  // 35 (96)
    virtual void datadecrement(int channel, int value);                  // 36 (97)
    virtual void rpnlsb(int channel, int value);                         // 37 (100)
    virtual void rpnmsb(int channel, int value);                         // 38 (101)
    // Controllers 101, 100 and 6 in a row; by default expands into rpnmsb(0),
    // time(0), rpnlsb(0), time(0), dataentry(semitones).
    virtual void pitchbendrange(int channel, int semitones);             // 39
    virtual void noteon(int channel, int note, int velocity);            // 40
    // Also a note-on with velocity 0 (delivered with velocity 0).
    virtual void noteoff(int channel, int note, int velocity);           // 41
    virtual void pitchbend(int channel, int value);                      // 42
    virtual void polyaftertouch(int channel, int note, int pressure);    // 43
    virtual void aftertouch(int channel, int pressure);                  // 44
    virtual void songposition(int position);                             // 45
    virtual void songselect(int song);                                   // 46
    virtual void tunerequest();                                          // 47
    virtual void clock();                                                // 48
    virtual void start();                                                // 49
    virtual void cont();                                                 // 50
    virtual void stop();                                                 // 51
    virtual void activesense();                                          // 52
    // data: the bytes after F0 up to and including F7, as stored.
    virtual void sysex(int32_t length, const unsigned char* data);       // 53
    virtual void xgreset();                                              // 54
    virtual void gmreset();                                              // 55
    virtual void gsreset();                                              // 56
    virtual void gsexit();                                               // 57
    virtual void endfile();                                              // 58
    // Default: "error: %s\n" / "warning: %s\n" on standard error.
    virtual void error(const char* message);                             // 59
    virtual void warning(const char* message);                           // 60
    virtual void percent(int percent);                                   // 61
    // The next n bytes at the cursor without consuming them, or null.
    virtual const unsigned char* getbytes(int32_t n);                    // 62

    // Window reads. Each sets eof_ when the input runs out, and the first
    // such read of a run reports "unexpected end of file" through error().
    const unsigned char* readbytes(int32_t n);
    int readbyte();          // 0..255, or -1
    int16_t read16();        // big-endian, 0 when missing
    int32_t read24();
    int32_t read32();
    uint32_t readvarlen();   // at most four bytes; 0 when cut off
    void seek(int32_t pos);  // negative positions are ignored
    int32_t geteventpos() const { return eventpos_; }

    // What a callback may ask about the event it is given (the same as the
    // protected members below, read-only; the names do not collide with
    // the callbacks').
    // The event's position in the input: its status byte, or its first
    // data byte under running status.
    int32_t eventpos() const { return eventpos_; }
    // The event's tick: the sum of the delta times before it in its track
    // (in the merged read, in the file), modulo 2^32.
    uint32_t tick() const { return abstime_; }
    // The event's time is exactly millis() + millifrac() / millidiv()
    // milliseconds after the start of its track (of the file in the merged
    // read), at the tempo changes read so far; millidiv() is 0 or negative
    // for a file timed in SMPTE frames, and millis() then means nothing.
    uint32_t millis() const { return millis_; }
    uint32_t millifrac() const { return millifrac_; }
    int32_t millidiv() const { return millidiv_; }
    // The event's track, 1 to ntracks().
    int trackno() const { return curtrack_; }
    // The tempo in force, in microseconds a beat (500000 before the first
    // tempo event).
    int32_t currenttempo() const { return tempo_; }
    // The header's fields (0 before it is read).
    int fileformat() const { return format_; }
    int ntracks() const { return ntracks_; }
    int unitsperbeat() const { return unitsperbeat_; }

    // File and track driver.
    int32_t findheader();
    int detectchannel(uint32_t tracklen);
    int setchannel(int channel);

    // System exclusive helpers.
    int32_t sysexlength(uint32_t remaining);
    static int sysexmatch(const unsigned char* tmpl, const unsigned char* data, int32_t length);

    // Time conversion, exact, in closed form.
    void addticks(uint32_t delta, uint32_t& millis, uint32_t& millifrac);
    int32_t millis2ticks(uint32_t millis, uint32_t millifrac);
    uint32_t ticks2micros(uint32_t ticks, uint32_t microsperbeat);
    uint32_t micros2ticks(uint32_t micros, uint32_t microsperbeat);

    uint16_t flags;

protected:
    // The reader's state. The accessors above read the parts a callback
    // needs; a derived class may read these during callbacks, and write
    // them only as this header says (trackdone_ of the merging reader).
    int16_t format_;        // the header's format, 0..2, once readheader read it
    uint16_t ntracks_;      // 0..65535, as the header's field holds them
    int16_t unitsperbeat_;  // the header's division; top bit set: SMPTE time
    uint16_t curtrack_;     // the track being read, from 1 (0 before the first)
    // The read window: bufleft_ bytes of the input from buf_ + bufofs_ on,
    // the first of them at position curpos_.
    unsigned char buf_[bufsize];
    int16_t bufleft_;
    int16_t bufofs_;
    // detectchannel's finding for the track being read: its one channel
    // 0..15, -1 no channel message in the part looked at, -2 several.
    int16_t trackchannel_;
    uint32_t abstime_;    // the current event's tick (see tick())
    uint32_t millis_;     // the current event's time (see millis())
    uint32_t millifrac_;  // ... its fraction, in 1/millidiv_ ms
    int32_t millidiv_;    // 1000 * unitsperbeat_; 0 or less: no clock
    int32_t tempo_;       // microseconds a beat, set by every tempo event
    int16_t lastpercent_; // the value percent() was given last
    // The status of the track's last channel message, -1 for none: the
    // status of the next event that begins with a data byte.
    int16_t runstatus_;
    uint32_t tracklen_;   // the track chunk's declared length
    // Set when a read ran out of input, or when an end-of-track event ended
    // a track whose chunk runs past the input; readtrack clears it after a
    // track.
    uint8_t eof_;
    int32_t eventpos_;    // the current event's position (see eventpos())
    int32_t curpos_;      // the input position of the read cursor
    uint8_t varlenbytes_; // the bytes the last readvarlen took
    // Position of the first data byte of the track chunk readtrack read
    // last (after any unknown chunks it skipped).
    int32_t trackstart_;
    // Set while detectchannel looks ahead: its reads report nothing and
    // leave eof_ as it was, so that the events before a cut in the input
    // are still read, and the cut reported, by the event loop.
    uint8_t quiet_;

    // Optional tuning, never needed for the library's speed (every reader
    // class reads through the same loop, final or not, bound or not, and
    // one that keeps the library's getbytes and readevent takes the bytes
    // the window holds directly, which the reader finds out when a read
    // starts): called as bindtrackloop(this) from the constructor of R, a
    // final class (R is deduced, so no other class can be named), it has
    // the track loop compiled for R, its callbacks called directly; what
    // they see is the same. R may also promise that its time(), percent(),
    // warning() and channel message callbacks never look at the clock
    // (`static constexpr bool readsclock = false`), or, but for percent(),
    // at any of the reader's state (`readsstate = false`): the loop then
    // keeps the clock, or the state, exact only where another callback (and
    // error()) can see it. Binding alone saves a few per cent of a read,
    // the promises a fifth and a third of it; smfkit/detail/trackloop.h
    // says how and what each step buys, measured.
    template <class R>
    void bindtrackloop(R* self);

public:
    // For a class that declares readsclock = false or readsstate = false:
    // true makes its bound loop keep the millisecond clock and the reader's
    // state exact at every event all the same (slower), so that a test can
    // run the class both ways and compare what its callbacks see. No effect
    // on other readers.
    void keepstateexact(bool on) { exactstate_ = on; }

private:
    SMFKIT_LOCAL void init();
    SMFKIT_LOCAL const unsigned char* getlarge(int32_t n);
    void controlchange(int status, int channel, const unsigned char* d);
    template <class R>
    inline void channelevent(R* self, int status, const unsigned char* d);

    // The per-event steps of the library's own loops
    // (smfkit/detail/trackloop.h, decoder.cpp).
    friend class MidiMergeRead;
    template <class Base>
    friend class detail::Reader;
    inline bool heldvarlen(uint32_t& value);
    inline bool requestedvarlen(uint32_t& value);
    inline int eventstatus();
    template <class R>
    inline uint32_t deltatime(R* self, bool own);
    inline void clockstep(uint32_t delta, uint32_t& millis, uint32_t& millifrac);
    void setclock(uint32_t tempo, uint32_t divisor);
    struct HeldChannel;
    inline HeldChannel heldchannel(const unsigned char* at) const;
    template <bool held, class R>
    inline int32_t decode(R* self, int32_t trackend);
    SMFKIT_LOCAL int systemevent(int status, int32_t trackend);
    struct Progress;
    template <class R>
    SMFKIT_LOCAL void progress(R* self, Progress& p);
    template <class R, bool lazyclock, bool blind>
    SMFKIT_LOCAL int trackevents(R* self, uint32_t end);
    template <class R, bool lazyclock>
    inline int channelrun(R* self, const Progress& pr, uint32_t& pending);
    template <class R, bool lazyclock>
    inline int forwardrun(R* self, const Progress& pr, uint32_t& pending);
    template <class R>
    SMFKIT_LOCAL static int boundtrackloop(MidiRead* reader, uint32_t end);
    SMFKIT_LOCAL int readevents(uint32_t end);
    SMFKIT_LOCAL void knowownbytes();
    // Set when getbytes (ownbytes_) and readevent too (ownevent_) are known
    // to be the library's own, so that bytes the window holds may be taken
    // directly: by bindtrackloop from the final class, else before a read
    // from the object's virtual table against MidiRead's (basetable_, taken
    // in the constructor, where the object is still a MidiRead). Other
    // readers take every byte through getbytes.
    uint8_t ownbytes_;
    uint8_t ownevent_;
    // Set before a read for an object of one of the library's reader
    // classes itself, whose callbacks look at none of the reader's state.
    uint8_t ownclass_;
    const void* basetable_;
    uint8_t exactstate_;  // see keepstateexact
    // The input has one end: "unexpected end of file" is reported once in a
    // run (set when it was), and every later read past the end is the same
    // cut, reported no more.
    uint8_t cutreported_;
    inline void reportcut()
    {
        if (!cutreported_) {
            cutreported_ = 1;
            error(messages::unexpectedeof);
        }
    }
    // Set by the decoder when an end-of-track event ended a track whose
    // chunk runs past the input (readtrack reads on after it); chunkcut_
    // once that happened in a run, which then fails at its end.
    uint8_t eotended_;
    uint8_t chunkcut_;
    SMFKIT_LOCAL void beginrun();
    // The loop bindtrackloop compiled, or null for readevents.
    int (*trackloop_)(MidiRead* reader, uint32_t end);
    SMFKIT_LOCAL int32_t metaevent(int32_t trackend);
    SMFKIT_LOCAL int32_t findf7(int32_t from, int32_t to);
    SMFKIT_LOCAL int continued(int32_t at, long long trackleft, long long inputleft);
    SMFKIT_LOCAL static uint32_t trackend(int32_t start, uint32_t length);

    // Over-size requests (more than bufsize) are served from this block,
    // grown on demand and reused, so no event is lost for its size.
    unsigned char* big_;
    int32_t bigcap_;

    // The per-tick quotient and remainder of tempo_ / millidiv_ and the
    // reciprocal of millidiv_, for the pair they were computed from.
    uint32_t clocktempo_;
    uint32_t clockdiv_;
    uint32_t clockq_;
    uint32_t clockr_;
    uint64_t clockinv_;
};

// ---------------------------------------------------------------------------
// MidiWrite: the writer. Operations carry the names of the reader callbacks,
// so forwarding an event is a call of the same name.

// Nonzero: note-off and note-on status bytes are left out when repeated.
extern SMFKIT_API int userunningstatus;

class SMFKIT_API MidiWrite {
public:
    // Creates filename ("wb"); getf() is null when that failed. Output that
    // is not a regular file (a pipe, a terminal, /dev/null) is kept in
    // memory and written out in one pass when the file is complete, since
    // such a stream cannot be sought back to patch lengths.
    explicit MidiWrite(const char* filename);
    // Writes into stream, an open stream (or null) that the writer owns
    // from then on and closes when the file is complete; otherwise as for
    // a named file.
    explicit MidiWrite(FILE* stream);
    // Completes the file (see finish) if that was not done yet.
    virtual ~MidiWrite();                                       // 0
    virtual void channelprefix(int channel);                    // 1
    virtual void port(int port);                                // 2
    virtual void seqnumber(int number);                         // 3
    virtual void smpte(int hours, int minutes, int seconds, int frames,
                       int subframes);                          // 4
    virtual void keysig(int sharpsflats, int minor);            // 5
    // Default: "midi write error: %s\n" / "midi write warning: %s\n" on stderr.
    // The first write failure ("write error (maybe disk full)", "output
    // file too large") is reported once; the writer writes nothing after it.
    virtual void error(const char* message);                    // 6
    virtual void warning(const char* message);                  // 7

    MidiWrite(const MidiWrite&) = delete;
    MidiWrite& operator=(const MidiWrite&) = delete;

    FILE* getf() const { return f_; }

    // Completes the file: the track count in the header, the last track,
    // the final flush and the close, reporting a write error that shows
    // only then. True when the file was opened and every byte was written
    // (a header that could not count all the tracks is not); later calls
    // give the same answer and do nothing else. A program that must know
    // whether its output is whole calls it and tests the result; the
    // destructor calls it too, but a report made from there reaches only
    // MidiWrite::error, not a derived class's override, so a derived class
    // calls finish() from its own destructor.
    bool finish();
    // Gives the file up, for a program that finds halfway that it must not
    // be made: nothing more is written (an output kept in memory is never
    // written out), finish() only closes the stream, and it returns false.
    void abandon();

    // Buffered output layer.
    void writebytes(int32_t n, const unsigned char* data);
    void writebyte(int value);
    void write16(int value);
    void write24(int32_t value);
    void write32(int32_t value);
    void writevarlen(uint32_t value);
    void seek(int32_t pos);
    void flush();
    // Writes every byte that has left the buffer window to the stream now
    // (a regular file's writer otherwise holds up to 128 KB of them, to
    // patch chunk lengths without seeking), for a program that reads the
    // file while it is being written. An output that cannot be sought
    // stays in memory until finish().
    void writeout();
    // The size of the output so far, including what the writer still holds.
    int32_t getfilesize() const { return filesize_; }

    // Chunks, tracks and delta times.
    void header(int format, int ntracks, int unitsperbeat);
    void track();
    void endtrack();
    void endoftrack();
    // Inline: called once per event. A delta of largepause ticks or more
    // is warned about; a pause beyond maxvarlen (0x0FFFFFFF, the most a
    // delta time holds) is clamped when it is written, and reported
    // through error().
    void time(uint32_t delta)
    {
        if (protocol::islargepause(delta))
            warning(messages::writerlargepause);
        uint32_t sum = deltatime_ + delta;
        deltatime_ = sum < delta ? 0xFFFFFFFFu : sum;  // saturates
    }
    void droppause() { deltatime_ = 0; }
    // See the channel messages below.
    void keepbytes(bool on) { datalimit_ = on ? 0xFF : 0x7F; }
    int getntracks() const { return ntracks_; }
    int getunitsperbeat() const { return unitsperbeat_; }
    void writetime();
    void writestatus(int code);

    // Channel messages. Inline, so that a reader forwarding them (the
    // track loop compiled for a final class) appends each message to the
    // buffer in place. A channel outside 0..15 ("channel outside 0-15 not
    // written") or a data byte outside 0..127 ("data byte outside 0-127 not
    // written"; pitch bend 0..16383) is reported through error() and the
    // event is left out (its delta time goes on to the next event), and
    // finish() then returns false.
    //
    // A copy keeps the bytes of a damaged file: with keepbytes (which
    // MidiForward::setdest sets) data bytes of 128 to 255, which the reader
    // hands on as they stand, are written unchanged. A first data byte with
    // its top bit set would read back as a status byte, so a note keeps its
    // status byte before one.
    // Velocity 0 after a note-on status is written as a note-on: with the
    // same channel its status byte is then left out (runstatus_ is -1 when
    // there is none, and -1 >> 4 is not 9).
    void noteoff(int channel, int note, int velocity)
    {
        if (!acceptable(channel, note, velocity))
            return;
        int code = noteoffstatus(channel, velocity, runstatus_);
        if (note & 0x80)
            runstatus_ = -1;
        message(code, protocol::channelbytes.at[0x8], note, velocity);
    }
    void noteon(int channel, int note, int velocity)
    {
        if (!acceptable(channel, note, velocity))
            return;
        if (note & 0x80)
            runstatus_ = -1;
        message(0x90 + channel, protocol::channelbytes.at[0x9], note, velocity);
    }
    void polyaftertouch(int channel, int note, int pressure)
    {
        if (!acceptable(channel, note, pressure))
            return;
        message(0xA0 + channel, protocol::channelbytes.at[0xA], note, pressure);
    }
    void control(int channel, int controller, int value)
    {
        if (!acceptable(channel, controller, value))
            return;
        message(0xB0 + channel, protocol::channelbytes.at[0xB], controller, value);
    }
    void bank(int channel, int value) { control(channel, protocol::ctlbank, value); }
    void modulation(int channel, int value) { control(channel, protocol::ctlmodulation, value); }
    void breath(int channel, int value) { control(channel, protocol::ctlbreath, value); }
    void foot(int channel, int value) { control(channel, protocol::ctlfoot, value); }
    void portamentotime(int channel, int value) { control(channel, protocol::ctlportamentotime, value); }
    void dataentry(int channel, int value) { control(channel, protocol::ctldataentry, value); }
    void volume(int channel, int value) { control(channel, protocol::ctlvolume, value); }
    void pan(int channel, int value) { control(channel, protocol::ctlpan, value); }
    void expression(int channel, int value) { control(channel, protocol::ctlexpression, value); }
    void banklsb(int channel, int value) { control(channel, protocol::ctlbanklsb, value); }
    void sustain(int channel, int value) { control(channel, protocol::ctlsustain, value); }
    void reverb(int channel, int value) { control(channel, protocol::ctlreverb, value); }
    void chorus(int channel, int value) { control(channel, protocol::ctlchorus, value); }
    void dataincrement(int channel, int value) { control(channel, protocol::ctldataincrement, value); }
    void datadecrement(int channel, int value) { control(channel, protocol::ctldatadecrement, value); }
    void rpnlsb(int channel, int value) { control(channel, protocol::ctlrpnlsb, value); }
    void rpnmsb(int channel, int value) { control(channel, protocol::ctlrpnmsb, value); }
    void program(int channel, int program)
    {
        if (!acceptable(channel, program, 0))
            return;
        message(0xC0 + channel, protocol::channelbytes.at[0xC], program, 0);
    }
    void aftertouch(int channel, int pressure)
    {
        if (!acceptable(channel, pressure, 0))
            return;
        message(0xD0 + channel, protocol::channelbytes.at[0xD], pressure, 0);
    }
    void pitchbend(int channel, int value)
    {
        if (!acceptable(channel, value >> 7, value & 0x7F) || !fits14(value))
            return;
        message(0xE0 + channel, protocol::channelbytes.at[0xE], protocol::low7(value),
                protocol::high7(value));
    }
    void pitchbendrange(int channel, int semitones);

    // System messages.
    void songposition(int position);
    void songselect(int song);
    void tunerequest() { system(protocol::tunerequeststatus); }
    void clock() { system(protocol::clockstatus); }
    void start() { system(protocol::startstatus); }
    void cont() { system(protocol::continuestatus); }
    void stop() { system(protocol::stopstatus); }
    void activesense() { system(protocol::activesensestatus); }

    // System exclusive: data are the bytes after F0 as a file holds them
    // (length field, message, F7), written as they are.
    void sysex(int32_t length, const unsigned char* data);
    void gmreset();
    void gsreset();
    void gsexit();
    void xgreset();
    // A raw event: the status byte and the bytes that follow it in a file.
    void event(int code, int32_t length, const unsigned char* data);

    // Meta events.
    void meta(int type, int32_t length, const unsigned char* data);
    // A negative length means: the length of the zero-terminated text.
    void text(int type, int32_t length, const void* data);
    void tempo(int32_t microsperbeat);
    void timesig(int numerator, int denom, int clocks, int thirtyseconds);

private:
    // The reader's forwarding run appends channel messages through a Tail.
    friend class MidiRead;

    // The status byte a note-off is written with: a note-on with velocity
    // 0 where the status written last is a note-on (of any channel), so
    // that running status may leave it out; else the note-off's.
    static int noteoffstatus(int channel, int velocity, int runstatus)
    {
        static_assert(protocol::channelbytes.at[0x8] == protocol::channelbytes.at[0x9],
                      "a note-off written as a note-on has its data bytes");
        int on = static_cast<int>(velocity == 0) & static_cast<int>((runstatus >> 4) == 9);
        return 0x80 + (on << 4) + channel;
    }

    // The end of the buffer, taken for appending channel messages with the
    // writer's state in the caller's registers: message() for one, the
    // reader's forwarding run for a run of them (smfkit/detail/writetail.h).
    struct Tail;
    static constexpr int32_t tailroom();
    Tail tail(int32_t pos);
    bool opentail(Tail& t);
    void closetail(const Tail& t);

    void system(int code);
    // Whether a channel message may be written (see the channel messages);
    // refused, it is reported.
    bool acceptable(int channel, int d1, int d2)
    {
        bool bad = (static_cast<unsigned>(channel) > 15) |
                   ((static_cast<unsigned>(d1) | static_cast<unsigned>(d2)) > datalimit_);
        if (__builtin_expect(bad, 0)) {
            refuse(channel);
            return false;
        }
        return true;
    }
    bool fits14(int value)
    {
        if (__builtin_expect(static_cast<unsigned>(value) > 0x3FFF, 0)) {
            refuse(0);
            return false;
        }
        return true;
    }
    SMFKIT_LOCAL void putstream(int32_t pos, const unsigned char* data, int32_t n);
    // writetime, writestatus and writebytes of the count data bytes d1, d2
    // (count: the status's, 1 or 2), assembled into one block: one buffer
    // operation per channel message.
    inline void message(int code, int count, int d1, int d2);
    // The same three steps one by one, for what message's fast form leaves
    // out.
    void stepwise(int code, int count, int d1, int d2);

    FILE* f_;
    int32_t trackpos_;
    int32_t curpos_;
    int32_t filesize_;
    int32_t ntracks_;  // tracks begun; the header holds at most 65535
    int16_t runstatus_;
    int16_t eotwritten_;
    unsigned char buf_[1024];
    int16_t bufpos_;
    int16_t buflen_;
    uint32_t deltatime_;
    int16_t unitsperbeat_;

    int32_t streampos_;    // where the stream stands, -1 when unknown
    bool finished_;
    // finish() found the file whole (kept where the padding was, so that
    // the object's size and layout stay as they were).
    bool whole_;
    // A write failed or the output reached 2 GiB: reported once through
    // error(), and nothing is written from then on.
    bool failed_;
    SMFKIT_LOCAL void fail(const char* message);
    // An event was refused for a value no file may hold (refuse): finish()
    // reports the file as not whole.
    bool refused_;
    // The largest data byte a channel message may carry: 127, or 255 with
    // keepbytes.
    uint8_t datalimit_;
    // The output can be sought back (a regular file): the image below is
    // then a stage that is written out when full, else the whole file.
    bool seekable_;
    // Reports a channel message that acceptable() refused.
    void refuse(int channel);
    // The bytes that left the window and are not yet in the stream: file
    // positions imagebase_ to imagebase_ + imagelen_ - 1. A non-seekable
    // output holds the whole file there until finish(); a regular file at
    // most stagesize bytes of its tail, so that a small file is written
    // with one write and its lengths are patched in memory.
    unsigned char* image_;
    int32_t imagecap_;
    int32_t imagebase_;
    int32_t imagelen_;
    SMFKIT_LOCAL void putstage(int32_t pos, const unsigned char* data, int32_t n);
    SMFKIT_LOCAL void tostream(int32_t pos, const unsigned char* data, int32_t n);
};


// ---------------------------------------------------------------------------
// MidiForward: a reader that hands every event to the writer operation of
// the same name on its destination, as it is read. A class that changes
// some events (MidiCopy, the Pitchnudge tool's reader) derives from it and
// overrides only the callbacks of those events. run() it after setdest();
// the caller owns the writer. Without a destination nothing is written.
//
// What is forwarded: the header (the writer counts the tracks itself), each
// track's start and end, every delta time (also before an event a class
// leaves out: the writer carries it on to the next event it writes), every
// channel, system, system exclusive and meta event. Not forwarded: the
// pitch-bend-range setting and the registered parameter numbers, which
// arrive as the controllers they are made of (their defaults), and errors,
// warnings and progress.
//
// Optional tuning: a final class that binds its track loop and declares
// readsstate = false may also say which data bytes its channel callbacks
// forward (forwardeddata, see smfkit/detail/forwardrun.h); its runs of
// channel messages then go from the read window to the writer without a
// callback, the same bytes written.
class SMFKIT_API MidiForward : public MidiRead {
public:
    MidiForward(const char* filename, FILE* f = nullptr, int loadwhole = 0);
    MidiForward(const unsigned char* mem, int32_t size, int ownsmem = 0);
    ~MidiForward() override;

    // dest must be open (its getf() not null).
    void setdest(MidiWrite* dest);
    void cleardest() { dest = nullptr; }
    MidiWrite* getdest() const { return dest; }

    void header(int format, int, int unitsperbeat) override
    {
        if (dest)
            dest->header(format, 0, unitsperbeat);
    }
    void track(int, uint32_t, int) override
    {
        if (dest)
            dest->track();
    }
    void endtrack(int) override
    {
        if (dest)
            dest->endtrack();
    }
    void time(int32_t delta) override
    {
        if (dest)
            dest->time(static_cast<uint32_t>(delta));
    }

#define SMFKIT_FORWARD(name, params, args) \
    void name params override              \
    {                                      \
        if (dest)                          \
            dest->name args;               \
    }
    SMFKIT_FORWARD(event, (int status, int32_t length, const unsigned char* data), (status, length, data))
    SMFKIT_FORWARD(meta, (int type, int32_t length, const unsigned char* data), (type, length, data))
    void text(int type, int32_t length, const char*, const unsigned char* data) override
    {
        if (dest)
            dest->text(type, length, data);
    }
    SMFKIT_FORWARD(endoftrack, (), ())
    SMFKIT_FORWARD(channelprefix, (int channel), (channel))
    SMFKIT_FORWARD(port, (int port), (port))
    SMFKIT_FORWARD(seqnumber, (int number), (number))
    SMFKIT_FORWARD(smpte, (int hours, int minutes, int seconds, int frames, int subframes),
                   (hours, minutes, seconds, frames, subframes))
    SMFKIT_FORWARD(timesig, (int numerator, int denominator, int clocks, int thirtyseconds),
                   (numerator, denominator, clocks, thirtyseconds))
    SMFKIT_FORWARD(tempo, (int32_t microsperbeat), (microsperbeat))
    SMFKIT_FORWARD(keysig, (int sharpsflats, int minor), (sharpsflats, minor))
    SMFKIT_FORWARD(program, (int channel, int program), (channel, program))
    SMFKIT_FORWARD(control, (int channel, int controller, int value), (channel, controller, value))
    SMFKIT_FORWARD(bank, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(modulation, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(breath, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(foot, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(portamentotime, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(dataentry, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(volume, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(pan, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(expression, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(banklsb, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(sustain, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(reverb, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(chorus, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(dataincrement, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(datadecrement, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(noteon, (int channel, int note, int velocity), (channel, note, velocity))
    SMFKIT_FORWARD(noteoff, (int channel, int note, int velocity), (channel, note, velocity))
    SMFKIT_FORWARD(pitchbend, (int channel, int value), (channel, value))
    SMFKIT_FORWARD(polyaftertouch, (int channel, int note, int pressure), (channel, note, pressure))
    SMFKIT_FORWARD(aftertouch, (int channel, int pressure), (channel, pressure))
    SMFKIT_FORWARD(songposition, (int position), (position))
    SMFKIT_FORWARD(songselect, (int song), (song))
    SMFKIT_FORWARD(tunerequest, (), ())
    SMFKIT_FORWARD(clock, (), ())
    SMFKIT_FORWARD(start, (), ())
    SMFKIT_FORWARD(cont, (), ())
    SMFKIT_FORWARD(stop, (), ())
    SMFKIT_FORWARD(activesense, (), ())
    SMFKIT_FORWARD(sysex, (int32_t length, const unsigned char* data), (length, data))
    SMFKIT_FORWARD(xgreset, (), ())
    SMFKIT_FORWARD(gmreset, (), ())
    SMFKIT_FORWARD(gsreset, (), ())
    SMFKIT_FORWARD(gsexit, (), ())
#undef SMFKIT_FORWARD

protected:
    // The writer every event goes to, or null (set by setdest).
    MidiWrite* dest;
};

// ---------------------------------------------------------------------------
// MidiCopy: copies a file into a writer while it is read, with channels
// moved or left out: a MidiForward whose channel events follow the map.
class SMFKIT_API MidiCopy : public MidiForward {
public:
    MidiCopy(const char* filename, FILE* f = nullptr);
    MidiCopy(const unsigned char* mem, int32_t size, int ownsmem = 0);
    ~MidiCopy() override;

    void mapchannel(int channel, int newchannel);
    void ignorechannel(int channel);

    // A raw pitch bend (the only raw class whose channel the map follows,
    // when rawpitchbend is off) and a channel prefix of 0..15 are mapped
    // too; every other event passes as MidiForward passes it.
    void event(int status, int32_t length, const unsigned char* data) override;
    void channelprefix(int channel) override;
    void program(int channel, int program) override;
    void control(int channel, int controller, int value) override;
    void bank(int channel, int value) override;
    void modulation(int channel, int value) override;
    void breath(int channel, int value) override;
    void foot(int channel, int value) override;
    void portamentotime(int channel, int value) override;
    void dataentry(int channel, int value) override;
    void volume(int channel, int value) override;
    void pan(int channel, int value) override;
    void expression(int channel, int value) override;
    void banklsb(int channel, int value) override;
    void sustain(int channel, int value) override;
    void reverb(int channel, int value) override;
    void chorus(int channel, int value) override;
    void dataincrement(int channel, int value) override;
    void datadecrement(int channel, int value) override;
    void noteon(int channel, int note, int velocity) override;
    void noteoff(int channel, int note, int velocity) override;
    void pitchbend(int channel, int value) override;
    void polyaftertouch(int channel, int note, int pressure) override;
    void aftertouch(int channel, int pressure) override;

protected:
    // The output channel of each input channel, -1: left out.
    int16_t newchannel[16];

private:
    // The output channel for an input channel, or -1: leave the event out
    // (also when there is no destination).
    int map(int channel) const { return dest ? newchannel[channel & 15] : -1; }
};

// ---------------------------------------------------------------------------
// MidiMergeRead: delivers the events of all tracks as one stream in time
// order; the millisecond clock follows tempo changes from any track.
//
// The order: groups of events in increasing time (the ticks from the start
// of the file, in 64 bits: a track that passes 2^32 ticks keeps its place);
// in each group track 1's events in file order, then track 2's, and so on.
// Before each group time() gets the distance from the group before (less
// than 2^28 ticks, the longest delta time). A file of one track is read
// exactly as by MidiRead::run. When the header declares more tracks than
// the file holds, the events of the tracks it holds are delivered, then the
// missing tracks are read as the plain read reads them, which reports the
// first (run() returns 0). A track chunk whose length runs past the input
// ends at its end-of-track event, the next chunk is looked for right after
// it, and the cut is reported when that event is delivered, as the plain
// read does (run() returns 0 after the last event).
//
// The tables below describe each track's next event while run() goes on.
// A callback may end a track early by setting its trackdone_ entry: nothing
// more is delivered from it (a group that this leaves empty has had its
// time() call; the next one counts from the group delivered last). Other
// writes to the tables during run() are outside this contract: the reader
// stays within its memory and the input, but the order that follows is not
// specified.
//
// Memory: about 30 bytes a track for the tables and the order, and over a
// file a read window per track (512 KB shared out, 64 bytes to 16 KB a
// track, at least 112 bytes up to 16384 tracks). A reader that replaces getbytes gets every request through it,
// the tracks' windows served through it as the read window.
class SMFKIT_API MidiMergeRead : public MidiRead {
public:
    // Reads the header and allocates the per-track tables for the number of
    // tracks it declares (1..65535); no tables for 0 tracks or a bad header.
    MidiMergeRead(const char* filename, FILE* f = nullptr, int loadwhole = 0);
    MidiMergeRead(const unsigned char* mem, int32_t size, int ownsmem = 0);
    ~MidiMergeRead() override;

    // True when the constructor read the header and holds the tables for
    // its tracks (until freetables). False when the header was damaged
    // (reported then, through MidiRead::error), declared no tracks, or the
    // tables did not fit in memory; run() then returns 0 at once.
    bool ready() const { return nextpos_ != nullptr; }

    // 1 when every event was delivered; 0 at once without tables, else after
    // the reader's error report.
    int run() override;
    void track(int trackno, uint32_t length, int channel) override;
    void endtrack(int trackno) override;
    void freetables();

protected:
    int32_t* nextpos_;      // position of the track's next event (after its delta time)
    int32_t* trackend_;     // position just past the track chunk's data
    uint32_t* nexttime_;    // tick of the track's next event, modulo 2^32
    uint8_t* trackdone_;    // nonzero: the track has no further event
    int16_t* trackstatus_;  // the track's running status between its events, -1 for none

private:
    SMFKIT_LOCAL void init();
    SMFKIT_LOCAL int first();
    SMFKIT_LOCAL void fill(int track, int32_t pos, int32_t want);
    SMFKIT_LOCAL int deliver(int track, uint64_t time, bool own, bool held, bool windows, uint64_t& next);
    SMFKIT_LOCAL int begin();
    SMFKIT_LOCAL int merge();
    SMFKIT_LOCAL bool trackfollows();
    SMFKIT_LOCAL int32_t endoftrackend();
    template <class Base>
    friend class detail::Reader;
    // The pause of merge() for the reader behind Events: set by a callback,
    // merge() returns 2 after that event, and ingroup_ says that it goes on
    // in the group of now_.
    bool pausing_;
    bool ingroup_;
    // Where merge() stands: the time of the group delivered last, the
    // tracks the file holds and where the first missing one would begin;
    // the first track whose chunk runs past the input and ends at its
    // end-of-track event (-1 for none), where the cut is reported.
    uint64_t now_;
    int present_;
    int32_t missingat_;
    int firstcut_;

    int32_t tablesize_;  // entries in each table
    // The tracks in order of their next event: a tournament tree of
    // 2 * tablesize_ keys (next time, track), the leaves from tablesize_ on.
    uint64_t* order_;
    // The tick the keys of order_ count from.
    uint64_t epoch_;
    // A read window per track over a file, one after the other in pool_:
    // the position of its first byte, the count of bytes it holds, and
    // spansize_ bytes, refilled with one positioned read when they run
    // short. A memory image needs none.
    unsigned char* pool_;
    int32_t spansize_;
};

// ---------------------------------------------------------------------------
// Name lookups.

// A looked-up name as a small value that holds its text: names looked up
// one after another stay apart, and threads share nothing.
struct Name {
    char text[16];  // the longest name is 12 characters, a number 6
    const char* c_str() const { return text; }
};

// A short instrument name for a program; drum kit names on channel 9.
// Other numbers (16-bit) come back as decimal text.
SMFKIT_API Name instrumentname(int program, int channel);
// "c4" for 60: pitch name and octave of the note taken as a byte. The text
// is constant, one per note: printf("%s %s", notename(60), notename(67))
// prints both.
SMFKIT_API const char* notename(int note);
// The library's version banner; its address is also held in versionbanner.
SMFKIT_API const char* version();
extern SMFKIT_API const char* const versionbanner;

}  // namespace smfkit

// The per-event machinery: the writer's appending of channel messages, the
// track loop, the event decoder's fast form, the merging reader's steps and
// the optional tuning of bindtrackloop. It is inline code that the
// templates above need; nothing in it is part of the interface.
#include "smfkit/detail/writetail.h"
#include "smfkit/detail/trackloop.h"

// The reader and writer classes under their own names, and the writer's
// one library-wide setting.
using smfkit::InFile;
using smfkit::MidiCopy;
using smfkit::MidiForward;
using smfkit::MidiMergeRead;
using smfkit::MidiRead;
using smfkit::MidiWrite;
using smfkit::userunningstatus;

#endif
