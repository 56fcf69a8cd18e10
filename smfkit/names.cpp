// Name lookups for programs that show MIDI data to people.
#include "smfkit/smfkit.h"

#include <cstring>

namespace smfkit {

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

constexpr const char* pitches[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

// Every note name, one per byte value, made once when the library is
// compiled: notename hands out texts that never change, so two names
// looked up one after the other stay apart and threads share nothing.
struct NoteNames {
    char text[256][5];  // the longest, "d#20", and its terminator
    constexpr NoteNames() : text()
    {
        for (int n = 0; n < 256; n++) {
            char* q = text[n];
            for (const char* p = pitches[n % 12]; *p; p++)
                *q++ = *p;
            int octave = n / 12 - 1;
            if (octave < 0) {
                *q++ = '-';
                octave = -octave;
            }
            if (octave >= 10)
                *q++ = static_cast<char>('0' + octave / 10);
            *q = static_cast<char>('0' + octave % 10);
        }
    }
};
constexpr NoteNames notenames;

}  // namespace

const char* const versionbanner = "smfkit MIDI file library v1.7";

Name instrumentname(int program, int channel)
{
    Name name{};
    const char* text = nullptr;
    int16_t prog = static_cast<int16_t>(program);
    if (static_cast<int16_t>(channel) == 9) {
        for (const DrumKit& kit : drumkits)
            if (kit.program == prog)
                text = kit.name;
    } else if (prog >= 0 && prog <= 127) {
        text = instruments[prog];
    }
    if (text)
        std::strncpy(name.text, text, sizeof name.text - 1);
    else
        std::snprintf(name.text, sizeof name.text, "%d", prog);
    return name;
}

const char* notename(int note)
{
    return notenames.text[static_cast<unsigned>(note) & 0xFF];
}

const char* version()
{
    return versionbanner;
}

}  // namespace smfkit
