// Pitchnudge: adds signed increments to note numbers, velocities and channel
// volume of a Standard MIDI File and writes the result as a new file.
//
// Exit status: 0 converted cleanly (or --help, --version); 1 refused
// (command line, a file that cannot be opened or created); 2 the input
// could not be read without error; 3 the output could not be written;
// 128 + the signal number after a signal that ends the process (it ends by
// the signal once the temporary output is removed).
#include "pitchnudge.h"
#include "signalcleanup.h"
#include "standarddescriptors.h"

int main(int argc, char** argv)
{
    if (!openstandarddescriptors())
        return 1;
    Settings settings;
    int status = parsecommandline(argc, argv, settings);
    if (status != proceed)
        return status;
    installsignalhandlers();
    return convertfile(settings);
}
