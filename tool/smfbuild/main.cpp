// smfbuild: a MIDI file from CSV records or JSON Lines.
#include "smfbuild.h"

int main(int argc, char** argv)
{
    return smfbuild::smfbuildmain(argc, argv);
}
