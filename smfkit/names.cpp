// Name lookups for programs that show MIDI data to people.
#include "smfkit/smfkit.h"

namespace {

// Indexed directly by the zero-based program number, so the order of the entries is the mapping:
// program 0 gives "Piano", 127 gives "GunShot".
const char* const instruments[128] = {
    "Piano", "BritePiano", "HammerPiano", "HonkeyTonk", "NewTines", "DigiPiano", "Harpsicord", "Clav",
    "Celesta", "Glocken", "MusicBox", "Vibes", "Marimba", "Xylophon", "Tubular", "Santur",
    "FullOrgan", "PercOrgan", "BX-3Organ", "ChurchPipe", "Positive", "Musette", "Harmonica", "Tango",
    "ClassicGtr", "A.Guitar", "JazzGuitar", "CleanGtr", "MuteGuitar", "OverDrive", "DistGuitar", "RockMonics",
    "JazzBass", "DeepBass", "PickBass", "FretLess", "SlapBass1", "SlapBass2", "SynthBass1", "SynthBass2",
    "Violin", "Viola", "Cello", "ContraBass", "TremoloStr", "Pizzicato", "Harp", "Timpani",
    "Marcato", "SlowString", "AnalogPad", "StringPad", "Choir", "DooVoice", "Voices", "OrchHit",
    "Trumpet", "Trombone", "Tuba", "MutedTrumpet", "FrenchHorn", "Brass", "SynBrass1", "SynBrass2",
    "SopranoSax", "AltoSax", "TenorSax", "BariSax", "SweetOboe", "EnglishHorn", "BasoonOboe", "Clarinet",
    "Piccolo", "Flute", "Recorder", "PanFlute", "Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "SquareWave", "SawWave", "SynCalinope", "SynChiff", "Charang", "AirChorus", "Rezzo4ths", "Bass&Lead",
    "Fantasia", "WarmPad", "PolyPad", "GhostPad", "BowedGlas", "MetalPad", "HaloPad", "Sweep",
    "IceRain", "SoundTrack", "Crystal", "Atmosphere", "Brightness", "Goblin", "EchoDrop", "StarTheme",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Scotland", "Fiddle", "Shanai",
    "MetalBell", "Agogo", "SteelDrums", "Woodblock", "Taiko", "Tom", "SynthTom", "RevCymbal",
    "FretNoise", "NoiseChiff", "Seashore", "Birds", "Telephone", "Helicopter", "Stadium!!", "GunShot",
};

struct DrumKit {
    int program;
    const char* name;
};
// Found by a linear search on program, so the entries need not be sorted.
const DrumKit drumkits[8] = {{0, "Dr1"},  {16, "Dr2"}, {25, "Dr3"}, {32, "Dr4"},
                             {40, "Dr5"}, {64, "Dr6"}, {24, "Dr7"}, {48, "Dr8"}};

const char* const pitches[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

// Shared by every call that falls back to a number: a caller must copy the text before the next
// such call. The longest 16-bit value, "-32768", takes 7 bytes with its terminator.
char numberbuf[10];
// Overwritten by each notename call. Five bytes just hold the longest results, such as "c#-1" or
// "d#20", with the terminator.
char notebuf[5];

const char* const banner = "smfkit MIDI file library v1.7";

}  // namespace

const char* const smfkit_version = banner;

const char* instrumentname(int program, int channel)
{
    // Only the low 16 bits count, so 65536 is looked up as program 0.
    int16_t prog = static_cast<int16_t>(program);
    // Channels count from 0, so 9 is the drum channel. A program without a kit there skips the
    // instrument table: program 1 gives "1".
    if (static_cast<int16_t>(channel) == 9) {
        for (const DrumKit& kit : drumkits)
            if (kit.program == prog)
                return kit.name;
    } else if (prog >= 0 && prog <= 127) {
        return instruments[prog];
    }
    std::snprintf(numberbuf, sizeof numberbuf, "%d", prog);
    return numberbuf;
}

const char* notename(int note)
{
    // The mask keeps the index below 256 and nonnegative: -1 becomes 255, shown as "d#20".
    unsigned n = static_cast<unsigned>(note) & 0xFF;
    // Octaves start at -1, so note 60 gives 60 % 12 = 0 and 60 / 12 - 1 = 4: "c4".
    std::snprintf(notebuf, sizeof notebuf, "%s%d", pitches[n % 12], static_cast<int>(n / 12) - 1);
    return notebuf;
}

const char* version()
{
    return smfkit_version;
}
