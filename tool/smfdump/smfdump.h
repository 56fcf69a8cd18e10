// smfdump: prints what a Standard MIDI File holds, one event per line, as
// readable text (track by track, or all tracks merged into time order), as
// CSV records that spreadsheet and text tools take, or as JSON Lines for
// scripts and data tools.
#ifndef SMFDUMP_SMFDUMP_H
#define SMFDUMP_SMFDUMP_H

#include "input.h"

namespace smfdump {

// What the command line chose beside the kind of listing.
struct Options {
    bool merge = false;     // all tracks as one stream in time order
    bool noheader = false;  // JSON Lines without the header line
};

// What a listing tells beside its lines.
struct Outcome {
    int status = 0;       // 0 read whole, 2 a read error (reported on standard error)
    bool header = false;  // the file's header was read
};

// Each lists the input on the output (out in output.h).
Outcome dumplisting(Input& in, const Options& options);
Outcome dumpcsv(Input& in, const Options& options);
Outcome dumpjson(Input& in, const Options& options);

}  // namespace smfdump

// The program as a function, for the fuzz harness that lists inputs in
// each mode; main only calls it.
int smfdumpmain(int argc, char** argv);

#endif
