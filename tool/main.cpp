// Pitchnudge: adds signed increments to note numbers, velocities and channel
// volume of a Standard MIDI File and writes the result as a new file.
//
// Exit status: 0 converted cleanly (or --help, --version); 1 refused
// (command line, a file that cannot be opened or created); 2 the input
// could not be read without error; 3 the output could not be written;
// 128 + the signal number after SIGINT, SIGTERM or SIGHUP (the process ends
// by the signal once the temporary output is removed).
#include "pitchnudge.h"
#include "signalcleanup.h"

int main(int argc, char** argv)
{
    Settings settings;
    int status = parsecommandline(argc, argv, settings);
    if (status != proceed)
        return status;
    installsignalhandlers();
    return convertfile(settings);
}
