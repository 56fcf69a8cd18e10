// smfdump's JSON Lines into a MIDI file.
#include "readers.h"
#include "smfbuild.h"

namespace smfbuild {

void readjson(LineReader&, smfkit::MidiWrite&)
{
    throw BadInput{0, "--json is not built yet"};
}

}  // namespace smfbuild
