// smfdump's command line.
//
// Exit status: 0 the whole file was read; 1 wrong usage; 2 the file could
// not be opened or read without error; 3 standard output could not be
// written.
#include "output.h"
#include "smfdump.h"

#include "smfkit/smfkit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char* const usagetext =
    "usage: smfdump [--merge] [--csv | --json [--no-header]] [file.mid]\n"
    "  (no option)  the header, then each track's events: track, tick, milliseconds, event\n"
    "  --merge      all tracks as one stream in time order\n"
    "  --csv        CSV records: track, tick, record type, values\n"
    "  --json       JSON Lines: the header, then one object per event (with --merge, in time order)\n"
    "  --no-header  JSON Lines without the header line\n"
    "Without a file name, or with -, standard input is read.\n";

[[noreturn]] void usage(FILE* to, int status)
{
    std::fputs(usagetext, to);
    std::exit(status);
}

}  // namespace

int smfdumpmain(int argc, char** argv)
{
    smfdump::Options options;
    bool csv = false, json = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--merge") == 0) {
            options.merge = true;
        } else if (std::strcmp(arg, "--csv") == 0) {
            csv = true;
        } else if (std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (std::strcmp(arg, "--no-header") == 0) {
            options.noheader = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(stdout, 0);
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("smfdump (%s)\n", smfkit::version());
            return 0;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "smfdump: unknown option %s\n", arg);
            usage(stderr, 1);
        } else if (name) {
            std::fputs("smfdump: one file at a time\n", stderr);
            usage(stderr, 1);
        } else {
            name = arg;
        }
    }
    if (csv && json) {
        std::fputs("smfdump: --csv and --json cannot be combined\n", stderr);
        usage(stderr, 1);
    }
    if (options.noheader && !json) {
        std::fputs("smfdump: --no-header needs --json\n", stderr);
        usage(stderr, 1);
    }
    // Standard input, as a filter reads it; but a terminal holds no MIDI
    // file, and a program that waits there for one looks hung.
    if (!name) {
        if (isatty(0))
            usage(stderr, 1);
        name = "-";
    }

    smfdump::Input in;
    in.name = name;
    if (!smfdump::openinput(in))
        return 2;
    int status;
    if (json)
        status = smfdump::dumpjson(in, options);
    else if (csv)
        status = smfdump::dumpcsv(in, options);
    else
        status = smfdump::dumplisting(in, options);
    std::free(in.mem);
    smfdump::out.flush();
    if (smfdump::out.takefailure() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("smfdump: write error on standard output\n", stderr);
        if (status == 0)
            status = 3;
    }
    return status;
}
