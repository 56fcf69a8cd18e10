// The writer: a 1024-byte buffer that is a window on the output file, the
// stage behind it that holds a regular file's tail (or a whole output that
// cannot be sought), the chunk and track framing with delta times and
// running status, and one operation per kind of event.
#include "smfkit/smfkit.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace smfkit {

int userunningstatus = 1;

namespace {

// How much of a regular file's tail the writer holds before writing it
// out. A file up to this size is written with one write when it is
// complete, and each track's length is patched in memory while its chunk
// header is still held; beyond it, a length is patched with a seek and a
// short write. 128 KB takes every file of an ordinary collection whole and
// keeps a conversion's peak memory under 2 MB.
constexpr int32_t stagesize = 131072;

}  // namespace

MidiWrite::MidiWrite(const char* filename) : MidiWrite(filename ? std::fopen(filename, "wb") : nullptr) {}

MidiWrite::MidiWrite(FILE* stream)
    : f_(stream), trackpos_(-1), curpos_(0), filesize_(0),
      ntracks_(0), runstatus_(-1),
      // No track yet: nothing may be written as its end-of-track event.
      eotwritten_(1), bufpos_(0), buflen_(0), deltatime_(0), unitsperbeat_(0), streampos_(0),
      finished_(false), whole_(false), failed_(false), refused_(false), datalimit_(0x7F), seekable_(false),
      image_(nullptr), imagecap_(0), imagebase_(0), imagelen_(0)
{
    struct stat st;
    seekable_ = f_ && fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode);
    // Every write to a regular file is a whole stage or a patch, each one
    // system call: a stream buffer would only copy them.
    if (seekable_)
        std::setvbuf(f_, nullptr, _IONBF, 0);
}

MidiWrite::~MidiWrite()
{
    finish();  // writes out and closes the stream before the image goes
    std::free(image_);
}

void MidiWrite::error(const char* message)
{
    std::fprintf(stderr, "midi write error: %s\n", message);
}

void MidiWrite::warning(const char* message)
{
    std::fprintf(stderr, "midi write warning: %s\n", message);
}

// ---------------------------------------------------------------------------
// Buffered output layer.

// Once the output is known to be incomplete, writing on would only repeat
// the report (once per buffer load on a full disk, once per event beyond
// 2 GiB) and could put bytes at wrong places.
void MidiWrite::fail(const char* message)
{
    if (failed_)
        return;
    failed_ = true;
    error(message);
}

// Puts n bytes at file position pos: into the image, and the part that
// lies before a regular file's stage into the stream. Every byte before
// filesize_ that is not in the window has been put, so pos is at most the
// end of the image.
void MidiWrite::putstream(int32_t pos, const unsigned char* data, int32_t n)
{
    if (failed_ || !f_)
        return;
    if (pos < imagebase_) {
        // A patch of bytes already written out: a seek and a short write.
        int32_t before = n < imagebase_ - pos ? n : imagebase_ - pos;
        tostream(pos, data, before);
        pos += before;
        data += before;
        n -= before;
        if (n == 0)
            return;
    }
    putstage(pos, data, n);
}

// Puts n bytes at pos (from imagebase_ to the image's end) into the image.
// A regular file's stage that would grow past stagesize is written out
// first, up to pos (the bytes from pos on are all replaced); a block that
// does not fit an empty stage goes to the stream as it is.
void MidiWrite::putstage(int32_t pos, const unsigned char* data, int32_t n)
{
    int64_t end = static_cast<int64_t>(pos) - imagebase_ + n;
    if (seekable_ && end > stagesize) {
        tostream(imagebase_, image_, pos - imagebase_);
        imagebase_ = pos;
        imagelen_ = 0;
        if (failed_)
            return;
        end = n;
        if (n > stagesize) {
            tostream(pos, data, n);
            imagebase_ = pos + n;
            return;
        }
    }
    if (end > imagecap_) {
        int64_t cap = imagecap_ < 65536 ? 65536 : imagecap_;
        while (cap < end)
            cap *= 2;
        if (seekable_ && cap > stagesize)
            cap = stagesize;
        if (cap > 0x7FFFFFFF)
            cap = 0x7FFFFFFF;
        auto* p = static_cast<unsigned char*>(std::realloc(image_, static_cast<size_t>(cap)));
        if (!p) {
            fail(messages::writefailed);
            return;
        }
        image_ = p;
        imagecap_ = static_cast<int32_t>(cap);
    }
    std::memcpy(image_ + (pos - imagebase_), data, static_cast<size_t>(n));
    if (end > imagelen_)
        imagelen_ = static_cast<int32_t>(end);
}

// Writes n bytes at file position pos of a regular file's stream.
void MidiWrite::tostream(int32_t pos, const unsigned char* data, int32_t n)
{
    if (failed_ || n <= 0)
        return;
    // Appending needs no seek: the stream already stands there.
    if (streampos_ != pos) {
        // A stream handed in may still hold bytes, which a seek writes out
        // first; when that fails (a full disk) the stream stays where it
        // was, and writing there would put the bytes at the wrong place.
        if (std::fseek(f_, pos, SEEK_SET) != 0) {
            fail(messages::writefailed);
            streampos_ = -1;
            return;
        }
        streampos_ = pos;
    }
    if (std::fwrite(data, static_cast<size_t>(n), 1, f_) != 1) {
        fail(messages::writefailed);
        streampos_ = -1;
        return;
    }
    streampos_ += n;
}

void MidiWrite::flush()
{
    if (buflen_ <= 0)
        return;
    putstream(curpos_ - bufpos_, buf_, buflen_);
    // A window that went to the stream as a whole (a patch behind the
    // stage) left the stream right behind it.
    if (!failed_ && streampos_ >= 0 && seekable_ && curpos_ - bufpos_ + buflen_ <= imagebase_) {
        long at = std::ftell(f_);
        if (at != curpos_ - bufpos_ + buflen_)
            assertfail("ftell(f_) == curpos_ - bufpos_ + buflen_", __LINE__);
    }
    bufpos_ = 0;
    buflen_ = 0;
}

void MidiWrite::writeout()
{
    if (!seekable_ || failed_ || !f_)
        return;
    tostream(imagebase_, image_, imagelen_);
    imagebase_ += imagelen_;
    imagelen_ = 0;
}

void MidiWrite::writebytes(int32_t n, const unsigned char* data)
{
    if (n <= 0 || !data || failed_)
        return;
    // Positions are signed 32-bit: compared with what is left, not summed.
    if (n > 0x7FFFFFFF - curpos_) {
        writeout();  // what was written stays in the file
        fail(messages::outputtoolarge);
        return;
    }
    if (n > static_cast<int32_t>(sizeof buf_)) {
        // A block larger than the buffer goes straight to the stream.
        flush();
        putstream(curpos_, data, n);
    } else {
        if (static_cast<int32_t>(sizeof buf_) - bufpos_ < n)
            flush();
        std::memcpy(buf_ + bufpos_, data, static_cast<size_t>(n));
        bufpos_ = static_cast<int16_t>(bufpos_ + n);
        if (bufpos_ > buflen_)
            buflen_ = bufpos_;
    }
    curpos_ += n;
    if (curpos_ > filesize_)
        filesize_ = curpos_;
}

void MidiWrite::writebyte(int value)
{
    unsigned char b = static_cast<unsigned char>(value);
    writebytes(1, &b);
}

void MidiWrite::write16(int value)
{
    unsigned v = static_cast<unsigned>(value);
    unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    writebytes(2, b);
}

void MidiWrite::write24(int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    unsigned char b[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v)};
    writebytes(3, b);
}

void MidiWrite::write32(int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    writebytes(4, b);
}

void MidiWrite::writevarlen(uint32_t value)
{
    using protocol::maxvarlen;
    if (value > maxvarlen)
        value = maxvarlen;  // four 7-bit groups are all a file can hold
    unsigned char b[protocol::maxvarlenbytes];
    int i = protocol::encodevarlen(value, b);
    writebytes(protocol::maxvarlenbytes - i, b + i);
}

void MidiWrite::seek(int32_t pos)
{
    SMFKIT_CHECK(pos >= 0 && pos <= filesize_);
    if (pos == curpos_)
        return;
    int32_t start = curpos_ - bufpos_;
    if (pos < start || pos > start + buflen_)
        flush();  // the window is left: write it out once
    else
        bufpos_ = static_cast<int16_t>(pos - start);
    curpos_ = pos;
}

// ---------------------------------------------------------------------------
// Chunks, tracks and delta times.

void MidiWrite::header(int format, int ntracks, int unitsperbeat)
{
    static const unsigned char tag[4] = {'M', 'T', 'h', 'd'};
    seek(0);
    writebytes(4, tag);
    write32(6);
    write16(format);
    write16(ntracks);
    write16(unitsperbeat);
    unitsperbeat_ = static_cast<int16_t>(unitsperbeat);
}

void MidiWrite::track()
{
    static const unsigned char tag[4] = {'M', 'T', 'r', 'k'};
    if (trackpos_ > 0)
        endtrack();
    eotwritten_ = 0;
    runstatus_ = -1;
    deltatime_ = 0;
    // A new chunk always begins at the end of the output.
    trackpos_ = filesize_;
    seek(filesize_);
    writebytes(4, tag);
    write32(0);  // the length, patched by endtrack
    ntracks_++;
}

// Every track ends with exactly one end-of-track event, carrying the
// track's trailing pause; then the chunk length is patched.
void MidiWrite::endtrack()
{
    seek(filesize_);
    if (!eotwritten_)
        endoftrack();
    if (trackpos_ <= 0)
        return;
    // The length field exists only when the chunk header was written
    // whole; the test also keeps trackpos_ + 4 below 2^31.
    if (filesize_ - trackpos_ >= 8) {
        seek(trackpos_ + 4);
        write32(filesize_ - trackpos_ - 8);
    }
    trackpos_ = 0;
}

void MidiWrite::endoftrack()
{
    if (eotwritten_)
        return;
    eotwritten_ = 1;
    meta(protocol::metaendoftrack, 0, nullptr);
}

bool MidiWrite::finish()
{
    if (finished_)
        return whole_;
    finished_ = true;
    if (ntracks_ > 0) {
        // The header's field holds 0..65535.
        if (ntracks_ > 0xFFFF)
            error(messages::toomanytracks);
        seek(10);
        write16(ntracks_ > 0xFFFF ? 0xFFFF : ntracks_);
    }
    if (trackpos_ > 0)
        endtrack();
    flush();
    if (!f_)
        return false;
    bool failed = false;
    if (seekable_)
        writeout();
    else if (imagelen_ > 0 && !failed_)
        failed = std::fwrite(image_, static_cast<size_t>(imagelen_), 1, f_) != 1;
    // A full disk often shows only when the stream is flushed or closed.
    failed |= std::fflush(f_) != 0;
    failed |= std::fclose(f_) != 0;
    f_ = nullptr;
    if (failed)
        fail(messages::writefailed);
    whole_ = !failed_ && !refused_ && ntracks_ <= 0xFFFF;
    return whole_;
}

// Marked as a failure that is not reported: every write stops at failed_,
// and finish() then writes no image.
void MidiWrite::abandon()
{
    failed_ = true;
    finish();
}

void MidiWrite::writetime()
{
    uint32_t delta = deltatime_;
    // Pauses add up where a caller leaves events out; beyond four 7-bit
    // groups the event comes early, and the output is not what was meant.
    if (delta > protocol::maxvarlen) {
        error(messages::pausetoolong);
        delta = protocol::maxvarlen;
    }
    writevarlen(delta);
    deltatime_ = 0;
}

void MidiWrite::writestatus(int code)
{
    SMFKIT_CHECK(code >= 0x80);
    if (!protocol::writerleavesout(userunningstatus != 0, code, runstatus_))
        writebyte(code);
    runstatus_ = static_cast<int16_t>(code);
}

void MidiWrite::stepwise(int code, int count, int d1, int d2)
{
    writetime();
    writestatus(code);
    unsigned char b[2] = {static_cast<unsigned char>(d1), static_cast<unsigned char>(d2)};
    writebytes(count, b);
}

// ---------------------------------------------------------------------------
// Event writers.

namespace {

// A first data byte with its top bit set reads back as a status byte, so a
// status left out before it could never be found again: such an event
// keeps its status byte (the data bytes themselves are written unchanged).
inline bool looksstatus(int databyte)
{
    return (databyte & 0x80) != 0;
}

// The data length of a meta type that has a fixed one: the writers of such
// events below hold their bytes in an array of it.
template <uint8_t type>
constexpr size_t fixedlength()
{
    static_assert(protocol::metalength(type) > 0, "a meta type of fixed length");
    return static_cast<size_t>(protocol::metalength(type));
}

}  // namespace

// An event no file may hold is left out: reported, and the file is not
// whole, but the rest is written, so that what a program meant to write
// can be seen in it.
void MidiWrite::refuse(int channel)
{
    refused_ = true;
    if (static_cast<unsigned>(channel) > 15)
        error(messages::badchannel);
    else
        error(messages::databyte);
}

void MidiWrite::pitchbendrange(int channel, int semitones)
{
    control(channel, protocol::ctlrpnmsb, 0);
    control(channel, protocol::ctlrpnlsb, 0);
    control(channel, protocol::ctldataentry, semitones);
}

void MidiWrite::songposition(int position)
{
    if (static_cast<unsigned>(position) > 0x3FFF) {
        refuse(0);
        return;
    }
    writetime();
    writestatus(protocol::songpositionstatus);
    unsigned char b[2] = {static_cast<unsigned char>(protocol::low7(position)),
                          static_cast<unsigned char>(protocol::high7(position))};
    static_assert(protocol::statuses.at[protocol::songpositionstatus].databytes == sizeof b,
                  "a song position is two data bytes");
    writebytes(sizeof b, b);
}

void MidiWrite::songselect(int song)
{
    if (static_cast<unsigned>(song) > datalimit_) {
        refuse(0);
        return;
    }
    writetime();
    writestatus(protocol::songselectstatus);
    writebyte(song);
}

void MidiWrite::system(int code)
{
    writetime();
    writestatus(code);
}

// An event whose data are missing (a length but no bytes) would come out
// malformed; such a call writes nothing at all.
void MidiWrite::sysex(int32_t length, const unsigned char* data)
{
    if (length < 0 || (length > 0 && !data))
        return;
    writetime();
    writestatus(protocol::sysexstatus);
    // The bytes as they are, an F0 among them too: a message may begin with
    // one (as a byte of its length field), and a copy must keep it.
    writebytes(length, data);
}

namespace {

// The stored message from its F0 up to and including the first F7.
int32_t resetlength(const unsigned char* msg)
{
    int32_t n = 1;
    while (msg[n - 1] != protocol::escapestatus)
        n++;
    return n;
}

}  // namespace

// The stored messages begin with their F0 status, which sysex writes.
void MidiWrite::gmreset() { sysex(resetlength(midi_gmreset) - 1, midi_gmreset + 1); }
void MidiWrite::gsreset() { sysex(resetlength(midi_gsreset) - 1, midi_gsreset + 1); }
void MidiWrite::gsexit() { sysex(resetlength(midi_gsexit) - 1, midi_gsexit + 1); }
void MidiWrite::xgreset() { sysex(resetlength(midi_xgreset) - 1, midi_xgreset + 1); }

void MidiWrite::event(int code, int32_t length, const unsigned char* data)
{
    if (length < 0 || (length > 0 && !data))
        return;
    writetime();
    if (length > 0 && looksstatus(data[0]))
        runstatus_ = -1;
    writestatus(code);
    writebytes(length, data);
}

void MidiWrite::meta(int type, int32_t length, const unsigned char* data)
{
    if (length < 0 || (length > 0 && !data))
        return;
    if (static_cast<unsigned>(type) > datalimit_) {
        refuse(0);
        return;
    }
    // The length field holds at most four 7-bit groups.
    if (static_cast<uint32_t>(length) > protocol::maxvarlen) {
        refused_ = true;
        error(messages::metalength);
        return;
    }
    writetime();
    writestatus(protocol::metastatus);
    writebyte(type);
    writevarlen(static_cast<uint32_t>(length));
    writebytes(length, data);
}

void MidiWrite::text(int type, int32_t length, const void* data)
{
    if (length < 0)
        length = data ? static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) : 0;
    meta(type, length, static_cast<const unsigned char*>(data));
}

void MidiWrite::seqnumber(int number)
{
    unsigned char b[fixedlength<protocol::metaseqnumber>()] = {static_cast<unsigned char>(number >> 8),
                                                              static_cast<unsigned char>(number)};
    meta(protocol::metaseqnumber, sizeof b, b);
}

void MidiWrite::channelprefix(int channel)
{
    unsigned char b[fixedlength<protocol::metachannelprefix>()] = {static_cast<unsigned char>(channel)};
    meta(protocol::metachannelprefix, sizeof b, b);
}

void MidiWrite::port(int port)
{
    unsigned char b[fixedlength<protocol::metaport>()] = {static_cast<unsigned char>(port)};
    meta(protocol::metaport, sizeof b, b);
}

void MidiWrite::tempo(int32_t microsperbeat)
{
    uint32_t v = static_cast<uint32_t>(microsperbeat);
    unsigned char b[fixedlength<protocol::metatempo>()] = {
        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    meta(protocol::metatempo, sizeof b, b);
}

void MidiWrite::smpte(int hours, int minutes, int seconds, int frames, int subframes)
{
    unsigned char b[fixedlength<protocol::metasmpte>()] = {
        static_cast<unsigned char>(hours), static_cast<unsigned char>(minutes), static_cast<unsigned char>(seconds),
        static_cast<unsigned char>(frames), static_cast<unsigned char>(subframes)};
    meta(protocol::metasmpte, sizeof b, b);
}

void MidiWrite::timesig(int numerator, int denom, int clocks, int thirtyseconds)
{
    // The file stores the denominator as a power of two, up to 2^15 as the
    // reader delivers them; any other value is written with the exponent 2
    // (a quarter note).
    int log2denom = 2;
    for (int e = 0; e <= protocol::maxdenominatorexponent; e++)
        if (denom == 1 << e)
            log2denom = e;
    unsigned char b[fixedlength<protocol::metatimesig>()] = {
        static_cast<unsigned char>(numerator), static_cast<unsigned char>(log2denom), static_cast<unsigned char>(clocks),
        static_cast<unsigned char>(thirtyseconds)};
    meta(protocol::metatimesig, sizeof b, b);
}

void MidiWrite::keysig(int sharpsflats, int minor)
{
    unsigned char b[fixedlength<protocol::metakeysig>()] = {static_cast<unsigned char>(sharpsflats),
                                                           static_cast<unsigned char>(minor)};
    meta(protocol::metakeysig, sizeof b, b);
}

}  // namespace smfkit
