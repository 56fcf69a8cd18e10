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

const Message table[] = {
    {Errc::missingheader, messages::missingheader, false},
    {Errc::illegalheader, messages::illegalheader, false},
    {Errc::invalidversion, messages::invalidversion, false},
    {Errc::missingtrack, messages::missingtrack, false},
    {Errc::unexpectedeof, messages::unexpectedeof, false},
    {Errc::illegalcommand, messages::illegalcommand, true},
    {Errc::unexpectedcommand, messages::unexpectedcommand, true},
    {Errc::sysexend, messages::sysexend, false},
    {Errc::largepause, messages::largepause, false},
    {Errc::eventtoolarge, messages::eventtoolarge, false},
    {Errc::unknownchunk, messages::unknownchunk, false},
    {Errc::invalidcontrol, messages::invalidcontrol, false},
    {Errc::invalidprogram, messages::invalidprogram, false},
    {Errc::writefailed, messages::writefailed, false},
    {Errc::outputtoolarge, messages::outputtoolarge, false},
    {Errc::pausetoolong, messages::pausetoolong, false},
    {Errc::toomanytracks, messages::toomanytracks, false},
    {Errc::databyte, messages::databyte, false},
    {Errc::badchannel, messages::badchannel, false},
    {Errc::metalength, messages::metalength, false},
    {Errc::writerlargepause, messages::writerlargepause, false},
};

}  // namespace

Errc errorcode(const char* text)
{
    if (!text)
        return Errc::none;
    for (const Message& m : table) {
        size_t n = std::strlen(m.text);
        if (m.prefix ? std::strncmp(text, m.text, n) == 0 : std::strcmp(text, m.text) == 0)
            return m.code;
    }
    return Errc::other;
}

}  // namespace smfkit
