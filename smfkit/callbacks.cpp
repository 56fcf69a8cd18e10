// Default bodies of the reader's callbacks. Most do nothing; the controller
// callbacks hand their event to control(), so a subclass that overrides only
// control() and time() still sees every control change of a file.
#include "smfkit/smfkit.h"

namespace smfkit {

void MidiRead::header(int, int, int) {}
void MidiRead::track(int, uint32_t, int) {}
void MidiRead::endtrack(int) {}
void MidiRead::time(int32_t) {}
void MidiRead::event(int, int32_t, const unsigned char*) {}
// Also gets time signatures with an exponent above 15 and key signatures out of range, as their
// raw bytes. The length can be 0, so test it before reading the data.
void MidiRead::meta(int, int32_t, const unsigned char*) {}
void MidiRead::text(int, int32_t, const char*, const unsigned char*) {}
void MidiRead::endoftrack() {}
void MidiRead::channelprefix(int) {}
void MidiRead::port(int) {}
// The two bytes are joined as a signed 16-bit value: FF FF arrives as -1.
void MidiRead::seqnumber(int) {}
void MidiRead::smpte(int, int, int, int, int) {}
// The second argument is the denominator itself, not the stored exponent: a stored 3 arrives as 8.
void MidiRead::timesig(int, int, int, int) {}
void MidiRead::tempo(int32_t) {}
void MidiRead::keysig(int, int) {}
void MidiRead::program(int, int) {}
// Controllers without a callback of their own, such as 3, come here directly, as do all of them
// under the onlycontrol flag.
void MidiRead::control(int, int, int) {}

void MidiRead::bank(int channel, int value) { control(channel, protocol::ctlbank, value); }
void MidiRead::modulation(int channel, int value) { control(channel, protocol::ctlmodulation, value); }
void MidiRead::breath(int channel, int value) { control(channel, protocol::ctlbreath, value); }
void MidiRead::foot(int channel, int value) { control(channel, protocol::ctlfoot, value); }
void MidiRead::portamentotime(int channel, int value) { control(channel, protocol::ctlportamentotime, value); }
void MidiRead::dataentry(int channel, int value) { control(channel, protocol::ctldataentry, value); }
void MidiRead::volume(int channel, int value) { control(channel, protocol::ctlvolume, value); }
void MidiRead::pan(int channel, int value) { control(channel, protocol::ctlpan, value); }
void MidiRead::expression(int channel, int value) { control(channel, protocol::ctlexpression, value); }
void MidiRead::banklsb(int channel, int value) { control(channel, protocol::ctlbanklsb, value); }
void MidiRead::sustain(int channel, int value) { control(channel, protocol::ctlsustain, value); }
void MidiRead::reverb(int channel, int value) { control(channel, protocol::ctlreverb, value); }
void MidiRead::chorus(int channel, int value) { control(channel, protocol::ctlchorus, value); }
void MidiRead::dataincrement(int channel, int value) { control(channel, protocol::ctldataincrement, value); }
void MidiRead::datadecrement(int channel, int value) { control(channel, protocol::ctldatadecrement, value); }
void MidiRead::rpnlsb(int channel, int value) { control(channel, protocol::ctlrpnlsb, value); }
void MidiRead::rpnmsb(int channel, int value) { control(channel, protocol::ctlrpnmsb, value); }

// The three messages the setting came from, with the zero delta times that
// the recogniser required between them.
void MidiRead::pitchbendrange(int channel, int semitones)
{
    // With the default bodies a range of 12 reaches control() as 101=0, 100=0 and 6=12.
    rpnmsb(channel, 0);
    time(0);
    rpnlsb(channel, 0);
    time(0);
    dataentry(channel, semitones);
}

void MidiRead::noteon(int, int, int) {}
void MidiRead::noteoff(int, int, int) {}
void MidiRead::pitchbend(int, int) {}
void MidiRead::polyaftertouch(int, int, int) {}
void MidiRead::aftertouch(int, int) {}
void MidiRead::songposition(int) {}
void MidiRead::songselect(int) {}
void MidiRead::tunerequest() {}
void MidiRead::clock() {}
void MidiRead::start() {}
void MidiRead::cont() {}
void MidiRead::stop() {}
void MidiRead::activesense() {}
// The bytes start after F0 and include the length field, if there is one.
void MidiRead::sysex(int32_t, const unsigned char*) {}
void MidiRead::xgreset() {}
void MidiRead::gmreset() {}
void MidiRead::gsreset() {}
void MidiRead::gsexit() {}
void MidiRead::endfile() {}

// Returns normally; the decoder gives up on the event through its own return value.
void MidiRead::error(const char* message)
{
    std::fprintf(stderr, "error: %s\n", message);
}

void MidiRead::warning(const char* message)
{
    std::fprintf(stderr, "warning: %s\n", message);
}

void MidiRead::percent(int) {}

}  // namespace smfkit
