// The forwarding reader, and the copy reader built on it: every callback
// hands its event to the writer operation of the same name on the
// destination; the copy reader moves channels or leaves them out.
#include "smfkit/smfkit.h"

namespace smfkit {

MidiForward::MidiForward(const char* filename, FILE* f, int loadwhole)
    : MidiRead(filename, f, loadwhole), dest(nullptr)
{
}

MidiForward::MidiForward(const unsigned char* mem, int32_t size, int ownsmem)
    : MidiRead(mem, size, ownsmem), dest(nullptr)
{
}

MidiForward::~MidiForward() = default;

void MidiForward::setdest(MidiWrite* dest)
{
    SMFKIT_CHECK(dest != NULL && dest->getf() != NULL);
    // A copy keeps the data bytes of a damaged file as they stand.
    dest->keepbytes(true);
    this->dest = dest;
}

MidiCopy::MidiCopy(const char* filename, FILE* f) : MidiForward(filename, f, 0)
{
    for (int c = 0; c < 16; c++)
        newchannel[c] = static_cast<int16_t>(c);
}

MidiCopy::MidiCopy(const unsigned char* mem, int32_t size, int ownsmem) : MidiForward(mem, size, ownsmem)
{
    for (int c = 0; c < 16; c++)
        newchannel[c] = static_cast<int16_t>(c);
}

MidiCopy::~MidiCopy() = default;

void MidiCopy::mapchannel(int channel, int newchannel)
{
    SMFKIT_CHECK(channel >= 0 && channel < 16);
    SMFKIT_CHECK(newchannel >= 0 && newchannel < 16);
    this->newchannel[channel] = static_cast<int16_t>(newchannel);
}

void MidiCopy::ignorechannel(int channel)
{
    SMFKIT_CHECK(channel >= 0 && channel < 16);
    newchannel[channel] = -1;
}

// Raw events pass unchanged: their channel is inside their bytes.
// Raw classes pass unchanged. A pitch bend whose data bytes have the top
// bit set arrives here as its bytes when it is not raw: its channel is
// mapped like that of any other pitch bend.
void MidiCopy::event(int status, int32_t length, const unsigned char* data)
{
    if ((status >> 4) == 0xE && !(flags & rawpitchbend)) {
        int channel = map(status & 15);
        if (channel >= 0)
            dest->event((status & 0xF0) | channel, length, data);
    } else if (dest) {
        dest->event(status, length, data);
    }
}

// A prefix names a channel and follows the map; a value above 15 names no
// channel and is copied as it stands.
void MidiCopy::channelprefix(int channel)
{
    if (!dest)
        return;
    if (channel > 15) {
        dest->channelprefix(channel);
    } else if (int c = map(channel); c >= 0) {
        dest->channelprefix(c);
    }
}

#define SMFKIT_MAPPED(name)                         \
    void MidiCopy::name(int channel, int value)     \
    {                                               \
        int c = map(channel);                       \
        if (c >= 0)                                 \
            dest->name(c, value);                   \
    }

SMFKIT_MAPPED(program)
SMFKIT_MAPPED(bank)
SMFKIT_MAPPED(modulation)
SMFKIT_MAPPED(breath)
SMFKIT_MAPPED(foot)
SMFKIT_MAPPED(portamentotime)
SMFKIT_MAPPED(dataentry)
SMFKIT_MAPPED(volume)
SMFKIT_MAPPED(pan)
SMFKIT_MAPPED(expression)
SMFKIT_MAPPED(banklsb)
SMFKIT_MAPPED(sustain)
SMFKIT_MAPPED(reverb)
SMFKIT_MAPPED(chorus)
SMFKIT_MAPPED(dataincrement)
SMFKIT_MAPPED(datadecrement)
SMFKIT_MAPPED(pitchbend)
SMFKIT_MAPPED(aftertouch)
#undef SMFKIT_MAPPED

void MidiCopy::control(int channel, int controller, int value)
{
    int c = map(channel);
    if (c >= 0)
        dest->control(c, controller, value);
}

void MidiCopy::noteon(int channel, int note, int velocity)
{
    int c = map(channel);
    if (c >= 0)
        dest->noteon(c, note, velocity);
}

void MidiCopy::noteoff(int channel, int note, int velocity)
{
    int c = map(channel);
    if (c >= 0)
        dest->noteoff(c, note, velocity);
}

void MidiCopy::polyaftertouch(int channel, int note, int pressure)
{
    int c = map(channel);
    if (c >= 0)
        dest->polyaftertouch(c, note, pressure);
}

}  // namespace smfkit
