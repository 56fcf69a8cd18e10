// The fuzz targets as plain functions, shared by the libFuzzer harnesses
// and by the test that replays the inputs they once failed on. Each runs
// one input and returns null when every check held, or the first fault.
#ifndef SMFKIT_FUZZ_TARGETS_H
#define SMFKIT_FUZZ_TARGETS_H

#include "eventlog.h"
#include "smfkit/smfkit.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace fuzztarget {

// Base is MidiRead or a subclass with the memory-image constructor. Every
// byte block reaches its callback straight after the window handed it out,
// so it must be the input's bytes just before the cursor: anything else is
// a stale window, a block from the wrong place or one cut short.
template <class Base>
class Checked : public Base {
public:
    Checked(const unsigned char* image, int32_t size) : Base(image, size, 0), image_(image), size_(size) {}

    const char* fault = nullptr;

    void event(int status, int32_t length, const unsigned char* data) override
    {
        same(length, data);
        Base::event(status, length, data);
    }
    void meta(int type, int32_t length, const unsigned char* data) override
    {
        same(length, data);
        Base::meta(type, length, data);
    }
    void text(int type, int32_t length, const char* kind, const unsigned char* data) override
    {
        same(length, data);
        Base::text(type, length, kind, data);
    }
    void sysex(int32_t length, const unsigned char* data) override
    {
        same(length, data);
        Base::sysex(length, data);
    }
    // The clock conversions run on every delta time, on whatever division
    // and tempo the file declared (the sanitizers watch the arithmetic).
    void time(int32_t delta) override
    {
        Base::time(delta);
        uint32_t ms = this->millis_, frac = this->millifrac_;
        this->millis2ticks(ms + 1000, frac);
        this->millis2ticks(ms > 5 ? ms - 5 : 0, 0);
        this->ticks2micros(static_cast<uint32_t>(delta), static_cast<uint32_t>(this->tempo_));
        if (this->tempo_ > 0)
            this->micros2ticks(static_cast<uint32_t>(delta), static_cast<uint32_t>(this->tempo_));
    }
    void error(const char*) override {}
    void warning(const char*) override {}

    // The window invariant; also checked at every byte block.
    void invariant()
    {
        if (this->bufofs_ < 0 || this->bufleft_ < 0 || this->bufofs_ + this->bufleft_ > MidiRead::bufsize ||
            this->curpos_ < 0)
            fail("read window invariant broken");
    }

private:
    void fail(const char* what)
    {
        if (!fault)
            fault = what;
    }
    void same(int32_t length, const unsigned char* data)
    {
        invariant();
        if (length < 0)
            return fail("negative length passed to a callback");
        if (length == 0)
            return;
        int32_t at = this->curpos_ - length;
        if (!data)
            return fail("null data with a length");
        if (at < 0 || this->curpos_ > size_ || std::memcmp(data, image_ + at, static_cast<size_t>(length)) != 0)
            fail("callback data differ from the input bytes before the cursor");
    }

    const unsigned char* image_;
    int32_t size_;
};

// A writer whose reports go nowhere; it completes the file in its own
// destructor so that the late reports reach this error() too.
class QuietWriter : public MidiWrite {
public:
    explicit QuietWriter(const char* name) : MidiWrite(name) {}
    ~QuietWriter() override { finish(); }
    void error(const char*) override {}
    void warning(const char*) override {}
};

// Inputs above this size are not run: the harnesses keep to small files.
constexpr size_t maxinput = 0x100000;

// The plain reader, as a copy reader decoding as the flags say (raw classes
// arrive at event() and go to the writer's event()), into a writer on
// /dev/null, which builds the output in memory. Input: the flags word
// (two bytes, big-endian), then the file.
inline const char* readcopy(const uint8_t* data, size_t size)
{
    if (size < 2 || size > maxinput)
        return nullptr;
    QuietWriter out("/dev/null");
    if (!out.getf())
        return nullptr;
    Checked<MidiCopy> reader(data + 2, static_cast<int32_t>(size - 2));
    reader.flags = static_cast<uint16_t>(data[0] << 8 | data[1]);
    reader.setdest(&out);
    reader.run();
    reader.invariant();
    return reader.fault;
}

// The same input read from memory and from a file (through the window's
// positioned reads, or held whole when small), with the same flags: the
// events, their times and the reports must be the same, and no callback
// may see a position or length beyond the input. path is a scratch file.
// Input: the flags word (two bytes, big-endian), then the file.
inline const char* readboth(const uint8_t* data, size_t size, const std::string& path)
{
    if (size < 2 || size > maxinput)
        return nullptr;
    uint16_t flags = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const unsigned char* image = data + 2;
    int32_t n = static_cast<int32_t>(size - 2);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return nullptr;
    bool written = std::fwrite(image, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    if (std::fclose(f) != 0 || !written)
        return nullptr;
    EventLog<MidiRead> mem(image, n, 0);
    mem.flags = flags;
    int ok = mem.run();
    if (mem.fault)
        return mem.fault;
    // The flags bit 0x8000, which the reader does not look at, picks a
    // file held whole (when small) instead of positioned reads.
    EventLog<MidiRead> file(path.c_str(), nullptr, flags >> 15);
    file.flags = flags;
    if (file.run() != ok || file.errors != mem.errors)
        return "a file reads with another outcome than its memory image";
    if (file.fault)
        return file.fault;
    if (firstdifference(mem.lines, file.lines) >= 0)
        return "a file reads as other events than its memory image";
    return nullptr;
}

// The merging reader, then the copy reader with a channel map. Input: the
// map, one byte per input channel (top bit set: leave the channel out,
// else the low four bits are the output channel), then the file.
inline const char* mergecopy(const uint8_t* data, size_t size)
{
    if (size < 16 || size > maxinput)
        return nullptr;
    const unsigned char* image = data + 16;
    int32_t n = static_cast<int32_t>(size - 16);
    {
        Checked<MidiMergeRead> merge(image, n);
        merge.run();
        merge.invariant();
        if (merge.fault)
            return merge.fault;
    }
    QuietWriter out("/dev/null");
    if (!out.getf())
        return nullptr;
    Checked<MidiCopy> copy(image, n);
    for (int c = 0; c < 16; c++) {
        if (data[c] & 0x80)
            copy.ignorechannel(c);
        else
            copy.mapchannel(c, data[c] & 15);
    }
    copy.setdest(&out);
    copy.run();
    copy.invariant();
    return copy.fault;
}

}  // namespace fuzztarget

#endif
