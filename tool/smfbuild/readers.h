// The two input formats, each read into the file the writer makes.
#ifndef SMFBUILD_READERS_H
#define SMFBUILD_READERS_H

#include "lines.h"

#include "smfkit/smfkit.h"

namespace smfbuild {

// midicsv's CSV records (as smfdump --csv writes them too).
void readcsv(LineReader& in, smfkit::MidiWrite& out);
// smfdump --json's JSON Lines, the events in track order or (--merge) in
// time order across tracks.
void readjson(LineReader& in, smfkit::MidiWrite& out);

// The events a track holds for sorting before the earliest are written:
// records may be out of time order by half as many records.
inline constexpr size_t sortwindow = 1 << 18;

}  // namespace smfbuild

#endif
