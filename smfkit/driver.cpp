// The file and track driver: finds and checks the header chunk, walks the
// track chunks and hands each event to the decoder.
#include "smfkit/smfkit.h"
#include "smfkit/vtable.h"

#include <cstring>
#include <typeinfo>

namespace smfkit {

// The end of a chunk's data: its start plus its declared length, which may
// be anything up to 2^32 - 1. The sum is formed in 64 bits; an end beyond
// 32 bits is held as 2^32 - 1, which lies beyond every input (inputs are
// below 2^31 bytes), so such a chunk still runs past the end of the input
// and is read like a cut file.
uint32_t MidiRead::trackend(int32_t start, uint32_t length)
{
    uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(start)) + length;
    return end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

void MidiRead::beginrun()
{
    eof_ = cutreported_ = chunkcut_ = 0;
}

int MidiRead::run()
{
    beginrun();
    eventpos_ = curpos_;
    if (!readheader())
        return 0;
    // A header cut off in its fields reached header() with the missing
    // fields 0: the cut (reported by the read) fails the run there.
    if (eof_)
        return 0;
    eventpos_ = curpos_;
    for (int trackno = 1; trackno <= ntracks_; trackno++) {
        curtrack_ = static_cast<uint16_t>(trackno);
        if (!readtrack(trackno))
            return 0;
    }
    // A chunk ran past the end of the input (reported when its track
    // ended): every track was read, and the input still ended early.
    if (chunkcut_) {
        eventpos_ = size_;
        return 0;
    }
    // Data after the last track: the file was not read to its end.
    if (curpos_ >= size_) {
        lastpercent_ = 100;
        percent(100);
    }
    endfile();
    return 1;
}

// Consecutive windows start 1021 bytes apart and overlap by 3, so a tag
// straddling a window boundary is still found.
int32_t MidiRead::findheader()
{
    int32_t i = 0;
    while (size() > i) {
        seek(i);
        int32_t n = size() - i < bufsize ? size() - i : bufsize;
        const unsigned char* p = getbytes(n);
        if (!p)
            break;
        for (int32_t k = 0; k + 4 <= n; k++, i++) {
            if (std::memcmp(p + k, protocol::headertag, 4) == 0) {
                seek(i);
                return i;
            }
        }
        if (size() - i < 4)
            break;
    }
    seek(0);
    return -1;
}

int MidiRead::readheader()
{
    // Every run reads the header first, the merging reader's too.
    beginrun();
    if (findheader() < 0 || static_cast<uint32_t>(read32()) != protocol::headertag32) {
        error(messages::missingheader);
        return 0;
    }
    // Longer header chunks are refused too.
    if (read32() != protocol::headerlength) {
        error(messages::illegalheader);
        return 0;
    }
    format_ = read16();
    if (format_ < 0 || format_ > 2) {
        error(messages::invalidversion);
        return 0;
    }
    ntracks_ = static_cast<uint16_t>(read16());
    unitsperbeat_ = read16();  // top bit set: SMPTE time, left as it is
    millidiv_ = 1000 * unitsperbeat_;
    tempo_ = protocol::defaulttempo;
    header(format_, ntracks_, unitsperbeat_);
    return 1;
}

// Without a bound loop: whether the object's getbytes and readevent are
// MidiRead's own, which no class between replaced, from its virtual table
// (vtable.h; where that gives no answer, only the library's own reader
// classes count, none of which replaces either).
void MidiRead::knowownbytes()
{
    if (trackloop_)
        return;
    const std::type_info& t = typeid(*this);
    ownclass_ = t == typeid(MidiRead) || t == typeid(MidiMergeRead) || t == typeid(MidiForward) ||
                t == typeid(MidiCopy);
    ownbytes_ = ownclass_ || vtable::ownentry(this, basetable_, &MidiRead::getbytes);
    ownevent_ = ownbytes_ && (ownclass_ || vtable::ownentry(this, basetable_, &MidiRead::readevent));
}

int MidiRead::readtrack(int trackno)
{
    knowownbytes();
    eof_ = eotended_ = 0;
    abstime_ = millis_ = millifrac_ = 0;
    runstatus_ = -1;
    eventpos_ = curpos_;

    for (;;) {
        uint32_t tag = static_cast<uint32_t>(read32());
        if (tag == protocol::tracktag32)
            break;
        if (!eof_ && protocol::printabletag(tag) && size_ - curpos_ >= 4) {
            uint32_t length = static_cast<uint32_t>(read32());
            if (static_cast<long long>(curpos_) + length <= size_) {
                warning(messages::unknownchunk);
                seek(curpos_ + static_cast<int32_t>(length));
                eventpos_ = curpos_;
                continue;
            }
        }
        error(messages::missingtrack);
        return 0;
    }

    tracklen_ = static_cast<uint32_t>(read32());
    // A chunk header cut off by the end of the input: the cut (reported by
    // the read) is the failure, and no track begins.
    if (eof_) {
        eof_ = 0;
        return 0;
    }
    trackchannel_ = static_cast<int16_t>(detectchannel(tracklen_));
    track(trackno, tracklen_, trackchannel_);

    int32_t start = curpos_;
    trackstart_ = start;
    uint32_t end = trackend(start, tracklen_);
    runstatus_ = -1;

    if (!(flags & skipevents)) {
        if (!(trackloop_ ? trackloop_(this, end) : readevents(end))) {
            eof_ = 0;
            return 0;
        }
        if (eof_ && end > static_cast<uint32_t>(size_)) {
            eof_ = 0;
            // A meta event cut off by the end of the input ended the loop
            // (reported by the read): the chunk was cut, and so is the file.
            if (!eotended_)
                return 0;
            // The end-of-track event ended a chunk whose declared length
            // runs past the input, most often a wrong length: the next
            // chunk is read right after the event, and the run fails once
            // it has read every track.
            reportcut();
            chunkcut_ = 1;
            eventpos_ = curpos_;
            endtrack(trackno);
            return 1;
        }
    }

    eof_ = 0;
    // A chunk that runs past the input (only when its events are skipped)
    // ends where the input ends.
    seek(end > static_cast<uint32_t>(size_) ? size_ : static_cast<int32_t>(end));
    eventpos_ = curpos_;
    endtrack(trackno);
    return 1;
}

// The channel of a track whose channel messages all use one channel, found
// from the track bytes the window already holds: 0..15, -1 for none seen,
// -2 for more than one. The events that begin there are framed as the
// decoder frames them (protocol::frame, sysexlength), with the scan's own
// running status; one that crosses the window's end is read on from the
// input. The scan stops before a byte that starts no event, an escape
// packet, and a meta event longer than the window (reading it would tell
// nothing and cost up to the rest of the file for every track), and after
// the end-of-track event of a chunk that runs past the input, which ends
// its track as it ends the event loop (metaevent). The cursor is back
// where it was afterwards, and the window as the reads would leave it.
int MidiRead::detectchannel(uint32_t tracklen)
{
    int32_t n = static_cast<uint32_t>(bufleft_) < tracklen ? bufleft_ : static_cast<int32_t>(tracklen);
    const int32_t saved = curpos_;
    if (!getbytes(n))
        return -1;
    const int32_t limit = curpos_ + n;
    const bool overlong = static_cast<long long>(saved) + tracklen > size_;
    using protocol::Frame;
    using protocol::Kind;
    // The event at the cursor, from the bytes the window holds.
    auto framed = [this](int runstatus) {
        const unsigned char* p = bufleft_ > 0 ? getbytes(bufleft_) : nullptr;
        return protocol::frame(p, p ? bufleft_ : 0, runstatus);
    };
    // Past k bytes from the cursor: consumed from the window as the reads
    // consume it when it holds them (so that a scan ending at the window's
    // end keeps the window), else sought.
    auto pass = [this](int64_t k) {
        if (k <= bufleft_)
            readbytes(static_cast<int32_t>(k));
        else
            seek(static_cast<int32_t>(curpos_ + k));
    };
    // Set once the scan has read past the window the track began in: the
    // window then holds other bytes, and is left empty at the end.
    bool moved = false;
    int runstatus = -1;
    int result = -1;
    quiet_ = 1;
    while (curpos_ < limit && !eof_) {
        Frame f = framed(runstatus);
        Kind kind = f.status >= 0 ? protocol::statuses.at[f.status].kind : Kind::undefined;
        bool meta = f.status >= 0 && kind == Kind::meta;
        // The event goes on past the window: its fields, a message's data
        // bytes, or the data of a meta event no longer than the window (a
        // longer one ends the scan unread). The window is refilled from the
        // cursor then, as the window reads refill it, and left empty at the
        // end: what it holds afterwards decides the next track's scan.
        bool beyond = f.status < 0 || (meta && f.result == Frame::partial) ||
                      (f.result == Frame::whole && f.end > bufleft_ &&
                       (!meta || f.length <= static_cast<uint32_t>(bufsize)));
        if (beyond) {
            moved = true;
            getbytes(bufsize);  // the window from the cursor on
            f = framed(runstatus);
        }
        const int64_t end = curpos_ + f.end;
        if (f.status < 0)
            break;  // the input ends in the delta time or before the status
        if (protocol::ischannel(f.status)) {
            int ch = f.status & 15;
            if (result < 0) {
                result = ch;
            } else if (ch != result) {
                result = -2;
                break;
            }
            // The data bytes cut off by the end of the input end the scan.
            if (f.end > bufleft_)
                break;
        } else if (kind == Kind::songposition || kind == Kind::songselect || kind == Kind::system) {
            if (f.end > bufleft_)
                break;
        } else if (kind == Kind::sysex) {
            pass(f.data);
            int32_t len = sysexlength(static_cast<uint32_t>(limit - curpos_));
            if (len == 0)
                break;
            pass(len);
            continue;
        } else if (meta) {
            if (f.result == Frame::partial || end > size_ || f.length > static_cast<uint32_t>(bufsize))
                break;
            if (f.type == protocol::metaendoftrack && overlong)
                break;
        } else {
            break;
        }
        if (protocol::setsrunningstatus(f.status))
            runstatus = f.status;
        pass(f.end);
    }
    quiet_ = 0;
    if (moved) {
        bufleft_ = bufofs_ = 0;
        curpos_ = saved;
    } else {
        seek(saved);
    }
    return result;
}

int MidiRead::setchannel(int channel)
{
    SMFKIT_CHECK(channel >= -1 && channel <= 15);
    trackchannel_ = static_cast<int16_t>(channel);
    return channel;
}

}  // namespace smfkit
