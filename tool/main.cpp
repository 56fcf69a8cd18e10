// Pitchnudge: adds signed increments to note numbers, velocities and channel
// volume of a Standard MIDI File and writes the result as a new file.
//
// Exit status: 0 converted cleanly; 1 refused (command line, a file that
// cannot be opened or created); 2 the input could not be read without
// error; 3 the output could not be written.
#include "pitchnudge.h"

int main(int argc, char** argv)
{
    parsecommandline(argc, argv);
    return convertfile();
}
