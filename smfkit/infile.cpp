// The reader's input (InFile) and the read window of MidiRead: every byte
// the reader takes passes through getbytes/readbytes, which check bounds once.
#include "smfkit/smfkit.h"
#include "smfkit/vtable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace smfkit {

void assertfail(const char* condition, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, "SMFKIT", line);
    std::abort();
}

InFile::InFile(const char* filename, FILE* f, int loadwhole)
    : filename_(filename), f_(nullptr), mem_(nullptr), ownsmem_(1), ownsfile_(0), size_(0), fd_(-1),
      block_(nullptr), blockpos_(0), blocklen_(0), lastpos_(0), lastend_(-1)
{
    if (f) {
        f_ = f;
    } else {
        ownsfile_ = 1;
        f_ = filename ? std::fopen(filename, "rb") : nullptr;
    }
    if (!f_)
        return;

    // A regular file is read with positioned reads of its descriptor: one
    // system call per window refill, and no stdio buffer to discard.
    struct stat st;
    int fd = fileno(f_);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        fd_ = fd;
        long long n = st.st_size;
        size_ = static_cast<int32_t>(n > maxsize ? maxsize : n);
    } else if (std::fseek(f_, 0, SEEK_END) == 0) {
        long n = std::ftell(f_);
        size_ = n < 0 ? 0 : static_cast<int32_t>(n > maxsize ? maxsize : n);
    }
    std::fseek(f_, 0, SEEK_SET);

    if (loadwhole && size_ > 0 && size_ <= maxload) {
        auto* m = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size_)));
        if (m) {
            if (std::fread(m, static_cast<size_t>(size_), 1, f_) == 1)
                mem_ = m;
            else
                std::free(m);
        }
    }
}

InFile::InFile(const unsigned char* mem, int32_t size, int ownsmem)
    : filename_(nullptr), f_(nullptr), mem_(mem), ownsmem_(ownsmem ? 1 : 0), ownsfile_(0),
      size_(mem && size > 0 ? size : 0), fd_(-1),
      block_(nullptr), blockpos_(0), blocklen_(0), lastpos_(0), lastend_(-1)
{
}

InFile::~InFile()
{
    std::free(block_);
    if (f_ && ownsfile_) {
        std::fclose(f_);
        f_ = nullptr;
    }
    if (mem_) {
        if (ownsmem_)
            std::free(const_cast<unsigned char*>(mem_));
        mem_ = nullptr;
    }
}

int32_t InFile::read(int32_t pos, unsigned char* dest, int32_t n)
{
    if (!dest || n <= 0 || pos < 0 || pos >= size_)
        return 0;
    if (n > size_ - pos)
        n = size_ - pos;
    if (mem_) {
        std::memcpy(dest, mem_ + pos, static_cast<size_t>(n));
        return n;
    }
    if (fd_ >= 0)
        return readfile(pos, dest, n);
    if (f_) {
        if (std::fseek(f_, pos, SEEK_SET) != 0)
            return 0;
        size_t r = std::fread(dest, 1, static_cast<size_t>(n), f_);
        return static_cast<int32_t>(r);
    }
    return 0;
}

// n bytes (already limited to the input's size) from the descriptor at pos,
// or as many as the file still holds: a file shortened meanwhile gives
// fewer, and the reader reports the end of its input there.
int32_t InFile::readfile(int32_t pos, unsigned char* dest, int32_t n)
{
    int32_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd_, dest + got, static_cast<size_t>(n - got), static_cast<off_t>(pos) + got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<int32_t>(r);
    }
    return got;
}

// Straight-through reading asks for the window at positions that move on
// through the file: each request begins inside (or at the end of) the
// block fetched last or the bytes of the last direct read. Such a request
// is served from the block, which is fetched anew from the request's
// position when it does not hold the request's bytes. Any other request (a
// seek elsewhere, a memory image, a stream) is a direct read, and the
// block is dropped, so that a reader that moves away reads the file as it
// is now.
//
// What the reader sees is what the file held at the moment of a read, as
// with a read per window, only in larger pieces: bytes from beyond the
// size measured at the start never come in, a file shortened meanwhile
// comes back short and ends the input there, one grown meanwhile is read
// up to its old size.
int32_t InFile::readahead(int32_t pos, unsigned char* dest, int32_t n)
{
    if (fd_ < 0 || mem_ || !dest || n <= 0 || n > readblock || pos < 0 || pos >= size_)
        return read(pos, dest, n);
    int32_t want = n > size_ - pos ? size_ - pos : n;
    int32_t blockend = blockpos_ + blocklen_;
    bool inblock = blocklen_ > 0 && pos >= blockpos_ && pos <= blockend;
    if (inblock && pos + want <= blockend) {
        std::memcpy(dest, block_ + (pos - blockpos_), static_cast<size_t>(want));
        return want;
    }
    bool onward = inblock || (lastend_ >= 0 && pos >= lastpos_ && pos <= lastend_);
    if (onward && !block_)
        block_ = static_cast<unsigned char*>(std::malloc(readblock));
    if (!onward || !block_) {
        blocklen_ = 0;
        int32_t got = readfile(pos, dest, want);
        lastpos_ = pos;
        lastend_ = pos + got;
        return got;
    }
    int32_t fetch = size_ - pos < readblock ? size_ - pos : readblock;
    blockpos_ = pos;
    blocklen_ = readfile(pos, block_, fetch);
    lastend_ = -1;
    int32_t got = blocklen_ < want ? blocklen_ : want;
    std::memcpy(dest, block_, static_cast<size_t>(got));
    return got;
}

// ---------------------------------------------------------------------------
// MidiRead construction and the read window.

MidiRead::MidiRead(const char* filename, FILE* f, int loadwhole) : InFile(filename, f, loadwhole)
{
    init();
}

MidiRead::MidiRead(const unsigned char* mem, int32_t size, int ownsmem) : InFile(mem, size, ownsmem)
{
    init();
}

void MidiRead::init()
{
    flags = 0;
    format_ = ntracks_ = unitsperbeat_ = curtrack_ = 0;
    bufleft_ = bufofs_ = 0;
    trackchannel_ = -1;
    abstime_ = millis_ = millifrac_ = 0;
    millidiv_ = tempo_ = 0;
    // No percentage is -1, so the first one of a run is always reported.
    lastpercent_ = -1;
    runstatus_ = -1;
    tracklen_ = 0;
    eof_ = 0;
    eventpos_ = curpos_ = 0;
    varlenbytes_ = 0;
    trackstart_ = 0;
    quiet_ = 0;
    cutreported_ = eotended_ = chunkcut_ = 0;
    big_ = nullptr;
    bigcap_ = 0;
    clocktempo_ = clockdiv_ = clockq_ = clockr_ = 0;
    clockinv_ = 0;
    trackloop_ = nullptr;
    ownbytes_ = ownevent_ = ownclass_ = exactstate_ = 0;
    // Called from MidiRead's constructors: the object's table is still
    // MidiRead's own.
    basetable_ = vtable::tableof(this);
}

MidiRead::~MidiRead()
{
    std::free(big_);
}

const unsigned char* MidiRead::getbytes(int32_t n)
{
    SMFKIT_CHECK(n >= 0);
    if (n == 0)
        return nullptr;
    if (bufleft_ < n) {
        if (n > bufsize)
            return getlarge(n);
        // Always a whole window from the cursor; near the end it gets less.
        bufleft_ = static_cast<int16_t>(readahead(curpos_, buf_, bufsize));
        bufofs_ = 0;
    }
    return bufleft_ >= n ? buf_ + bufofs_ : nullptr;
}

// A request larger than the window, served from the reader's own block.
// Null when the input does not hold the n bytes (nothing is allocated for
// bytes that are not there, so a declared length costs at most the input's
// size) or when the memory cannot be had.
const unsigned char* MidiRead::getlarge(int32_t n)
{
    if (static_cast<long long>(curpos_) + n > size_)
        return nullptr;
    if (n > bigcap_) {
        auto* p = static_cast<unsigned char*>(std::realloc(big_, static_cast<size_t>(n)));
        if (!p)
            return nullptr;
        big_ = p;
        bigcap_ = n;
    }
    return read(curpos_, big_, n) == n ? big_ : nullptr;
}

const unsigned char* MidiRead::readbytes(int32_t n)
{
    if (n <= 0)
        return nullptr;
    const unsigned char* p = getbytes(n);
    if (p) {
        if (n <= bufleft_) {
            bufleft_ = static_cast<int16_t>(bufleft_ - n);
            bufofs_ = static_cast<int16_t>(bufofs_ + n);
        } else {
            // Served past the window: the window is left empty behind it.
            bufleft_ = bufofs_ = 0;
        }
        curpos_ += n;
        return p;
    }
    if (n > bufsize && static_cast<long long>(curpos_) + n <= size_) {
        if (!quiet_)
            warning(messages::eventtoolarge);
        return nullptr;
    }
    if (!quiet_)
        reportcut();
    eof_ = 1;
    return nullptr;
}

int MidiRead::readbyte()
{
    // The common case, one byte the window already holds, without a call
    // (a reader that replaces getbytes gets every request).
    if (bufleft_ > 0 && ownbytes_) {
        bufleft_--;
        curpos_++;
        return buf_[bufofs_++];
    }
    const unsigned char* p = readbytes(1);
    return p ? p[0] : -1;
}

int16_t MidiRead::read16()
{
    const unsigned char* p = readbytes(2);
    return p ? static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])) : 0;
}

int32_t MidiRead::read24()
{
    const unsigned char* p = readbytes(3);
    return p ? static_cast<int32_t>(p[0]) << 16 | p[1] << 8 | p[2] : 0;
}

int32_t MidiRead::read32()
{
    const unsigned char* p = readbytes(4);
    if (!p)
        return 0;
    uint32_t v = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                 static_cast<uint32_t>(p[2]) << 8 | p[3];
    return static_cast<int32_t>(v);
}

uint32_t MidiRead::readvarlen()
{
    // The common case, a quantity that lies whole in the window, without a
    // call per byte.
    uint32_t value;
    if (ownbytes_ && heldvarlen(value))
        return value;
    // With a getbytes that may be replaced: one request for the bytes the
    // window holds, when they hold the quantity whole.
    if (!ownbytes_ && requestedvarlen(value))
        return value;
    // Byte by byte through the window reads. A delta time ends at its
    // fourth byte whatever that byte's top bit, and so does a length here.
    varlenbytes_ = 0;
    auto next = [this]() -> int {
        int c = readbyte();
        varlenbytes_ = static_cast<uint8_t>(varlenbytes_ + (c >= 0));
        return c;
    };
    // Cut off by the end of the input: the read that ran short reported it.
    if (protocol::decodevarlen(next, value, true) == 0)
        return 0;
    return value;
}

void MidiRead::seek(int32_t pos)
{
    if (pos == curpos_ || pos < 0)
        return;
    int32_t start = curpos_ - bufofs_;
    if (pos >= start && pos < curpos_ + bufleft_) {
        int32_t ofs = pos - start;
        bufleft_ = static_cast<int16_t>(bufleft_ + bufofs_ - ofs);
        bufofs_ = static_cast<int16_t>(ofs);
    } else {
        bufleft_ = bufofs_ = 0;
    }
    curpos_ = pos;
}

}  // namespace smfkit
