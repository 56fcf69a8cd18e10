// The code of each of the library's message texts.
#include "smfkit/smfkit.h"

#include <cstring>

namespace smfkit {

namespace {

struct Message {
    Errc code;
    const char* text;  // the whole text, or its beginning for texts that end in a value
    bool prefix;
};

const Message messages[] = {
    {Errc::missingheader, "missing midi header MThd", false},
    {Errc::illegalheader, "illegal midi header", false},
    {Errc::invalidversion, "invalid midi version", false},
    {Errc::missingtrack, "missing midi track MTrk", false},
    {Errc::unexpectedeof, "unexpected end of file", false},
    {Errc::illegalcommand, "illegal midi command ", true},
    {Errc::unexpectedcommand, "unexpected command byte ", true},
    {Errc::sysexend, "end of sysex not found or sysex too large", false},
    {Errc::largepause, protocol::largepausefound, false},
    {Errc::eventtoolarge, "midi event larger than internal bufsize ignored", false},
    {Errc::unknownchunk, "unknown chunk skipped", false},
    {Errc::invalidcontrol, "invalid control value used", false},
    {Errc::invalidprogram, "invalid program used", false},
    {Errc::writefailed, "write error (maybe disk full)", false},
    {Errc::outputtoolarge, "output file too large", false},
    {Errc::pausetoolong, "pause too long for a delta time, shortened to 0x0FFFFFFF ticks", false},
    {Errc::toomanytracks, "too many tracks (more than 65535)", false},
    {Errc::databyte, "data byte outside 0-127 not written", false},
    {Errc::badchannel, "channel outside 0-15 not written", false},
    {Errc::metalength, "meta event length does not fit, not written", false},
    {Errc::writerlargepause, "generating unrealistic large pause", false},
};

}  // namespace

Errc errorcode(const char* text)
{
    if (!text)
        return Errc::none;
    for (const Message& m : messages) {
        size_t n = std::strlen(m.text);
        if (m.prefix ? std::strncmp(text, m.text, n) == 0 : std::strcmp(text, m.text) == 0)
            return m.code;
    }
    return Errc::other;
}

}  // namespace smfkit
