// The copy reader: every callback hands its event to the writer operation
// of the same name on the destination, with channels moved or left out.
#include "smfkit/smfkit.h"

MidiCopy::MidiCopy(const char* filename, FILE* f) : MidiRead(filename, f, 0), dest(nullptr)
{
    for (int c = 0; c < 16; c++)
        newchannel[c] = static_cast<int16_t>(c);
}

MidiCopy::MidiCopy(const unsigned char* mem, int32_t size, int ownsmem)
    : MidiRead(mem, size, ownsmem), dest(nullptr)
{
    for (int c = 0; c < 16; c++)
        newchannel[c] = static_cast<int16_t>(c);
}

MidiCopy::~MidiCopy() = default;

void MidiCopy::setdest(MidiWrite* dest)
{
    SMFKIT_CHECK(dest != NULL && dest->getf() != NULL);
    this->dest = dest;
}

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

// The writer counts the tracks it starts and patches the header with them.
void MidiCopy::header(int format, int, int unitsperbeat)
{
    if (dest)
        dest->header(format, 0, unitsperbeat);
}

void MidiCopy::track(int, uint32_t, int)
{
    if (dest)
        dest->track();
}

void MidiCopy::endtrack(int)
{
    if (dest)
        dest->endtrack();
}

// Every delta time is forwarded, also before an event that is left out:
// the writer carries it on to the next event it writes, so every written
// event keeps its absolute time.
void MidiCopy::time(int32_t delta)
{
    if (dest)
        dest->time(static_cast<uint32_t>(delta));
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

void MidiCopy::meta(int type, int32_t length, const unsigned char* data)
{
    if (dest)
        dest->meta(type, length, data);
}

void MidiCopy::text(int type, int32_t length, const char*, const unsigned char* data)
{
    if (dest)
        dest->text(type, length, data);
}

void MidiCopy::endoftrack()
{
    if (dest)
        dest->endoftrack();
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

void MidiCopy::port(int port)
{
    if (dest)
        dest->port(port);
}

void MidiCopy::seqnumber(int number)
{
    if (dest)
        dest->seqnumber(number);
}

void MidiCopy::smpte(int hours, int minutes, int seconds, int frames, int subframes)
{
    if (dest)
        dest->smpte(hours, minutes, seconds, frames, subframes);
}

void MidiCopy::timesig(int numerator, int denominator, int clocks, int thirtyseconds)
{
    if (dest)
        dest->timesig(numerator, denominator, clocks, thirtyseconds);
}

void MidiCopy::tempo(int32_t msperbeat)
{
    if (dest)
        dest->tempo(msperbeat);
}

void MidiCopy::keysig(int sharpsflats, int minor)
{
    if (dest)
        dest->keysig(sharpsflats, minor);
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

void MidiCopy::songposition(int position)
{
    if (dest)
        dest->songposition(position);
}

void MidiCopy::songselect(int song)
{
    if (dest)
        dest->songselect(song);
}

#define SMFKIT_SYSTEM(name)   \
    void MidiCopy::name()     \
    {                         \
        if (dest)             \
            dest->name();     \
    }

SMFKIT_SYSTEM(tunerequest)
SMFKIT_SYSTEM(clock)
SMFKIT_SYSTEM(start)
SMFKIT_SYSTEM(cont)
SMFKIT_SYSTEM(stop)
SMFKIT_SYSTEM(activesense)
SMFKIT_SYSTEM(xgreset)
SMFKIT_SYSTEM(gmreset)
SMFKIT_SYSTEM(gsreset)
SMFKIT_SYSTEM(gsexit)
#undef SMFKIT_SYSTEM

void MidiCopy::sysex(int32_t length, const unsigned char* data)
{
    if (dest)
        dest->sysex(length, data);
}
