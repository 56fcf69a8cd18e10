// smfdump's command line.
//
// Exit status: 0 the whole file was read; 1 wrong usage; 2 the file could
// not be opened or read without error; 3 the output could not be made or
// written.
#include "atomicoutput.h"
#include "output.h"
#include "smfdump.h"

#include "smfkit/smfkit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const usagetext =
    "usage: smfdump [--merge] [--csv | --json [--no-header]] [file.mid [output]]\n"
    "  (no option)  the header, then each track's events: track, tick, milliseconds, event\n"
    "  --merge      all tracks as one stream in time order\n"
    "  --csv        CSV records: track, tick, record type, values\n"
    "  --json       JSON Lines: the header, then one object per event (with --merge, in time order)\n"
    "  --no-header  JSON Lines without the header line\n"
    "Without a file name, or with -, standard input is read. A named output is\n"
    "replaced when the listing is complete.\n";

[[noreturn]] void usage(FILE* to, int status)
{
    std::fputs(usagetext, to);
    std::exit(status);
}

// Whether the two names are one file (a listing must not replace its input).
bool samefile(const char* a, const char* b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int smfdumpmain(int argc, char** argv)
{
    smfdump::Options options;
    bool csv = false, json = false;
    const char* name = nullptr;
    const char* outname = nullptr;  // null: standard output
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
        } else if (outname) {
            std::fputs("smfdump: one file at a time\n", stderr);
            usage(stderr, 1);
        } else if (name) {
            outname = arg;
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

    if (!*name || (outname && !*outname)) {
        std::fprintf(stderr, "smfdump: empty %s file name\n", *name ? "output" : "input");
        return 1;
    }
    // Standard output by another name is written as standard output is.
    if (outname && AtomicOutput::isstdout(outname))
        outname = nullptr;
    if (outname && std::strcmp(name, "-") != 0 && samefile(name, outname)) {
        std::fprintf(stderr, "smfdump: %s: the output would replace the input\n", outname);
        return 1;
    }

    smfdump::Input in;
    in.name = name;
    if (!smfdump::openinput(in))
        return 2;
    // A named output is made once the input could be opened, and becomes
    // the listing when it is complete.
    std::unique_ptr<AtomicOutput> output;
    FILE* stream = nullptr;
    if (outname) {
        output.reset(new AtomicOutput(outname));
        stream = output->open();
        if (!stream) {
            std::fprintf(stderr, "smfdump: %s\n", output->error().c_str());
            std::free(in.mem);
            return 3;
        }
        smfdump::out.setstream(stream);
    }
    smfdump::Outcome done;
    if (json)
        done = smfdump::dumpjson(in, options);
    else if (csv)
        done = smfdump::dumpcsv(in, options);
    else
        done = smfdump::dumplisting(in, options);
    std::free(in.mem);
    smfdump::out.flush();
    smfdump::out.setstream(nullptr);
    int status = done.status;
    bool failed = smfdump::out.takefailure();
    if (output) {
        failed = std::fclose(stream) != 0 || failed;
        // As on standard output, a failed read keeps what was listed up to
        // the failure; a file that is no MIDI file leaves no output.
        if (failed || !done.header) {
            output->discard();
        } else if (!output->commit()) {
            if (output->writefailed()) {
                failed = true;
            } else {
                // Written, but it could not take the output's place.
                std::fprintf(stderr, "smfdump: %s\n", output->error().c_str());
                if (status == 0)
                    status = 3;
            }
        }
        if (failed)
            std::fprintf(stderr, "smfdump: write error on %s\n", outname);
    } else {
        failed = std::fflush(stdout) != 0 || std::ferror(stdout) || failed;
        if (failed)
            std::fputs("smfdump: write error on standard output\n", stderr);
    }
    if (failed && status == 0)
        status = 3;
    return status;
}
