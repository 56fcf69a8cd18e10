// smfbuild: a MIDI file from CSV records or JSON Lines.
//
// Exit status: 0 the file was made (warnings may have been printed); 1
// refused (command line, an input or output that cannot be opened or
// created, a malformed line), no output made; 3 the output could not be
// written completely.
#include "signalcleanup.h"
#include "smfbuild.h"
#include "standarddescriptors.h"

int main(int argc, char** argv)
{
    if (!openstandarddescriptors())
        return 1;
    installsignalhandlers();
    return smfbuild::smfbuildmain(argc, argv);
}
