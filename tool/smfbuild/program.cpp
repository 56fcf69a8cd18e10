// smfbuild's command line, input and output, and exit status.
#include "atomicoutput.h"
#include "lines.h"
#include "readers.h"
#include "reportcap.h"
#include "smfbuild.h"

#include "smfkit/smfkit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace smfbuild {

namespace {

const char usagetext[] =
    "usage: smfbuild [--json] [IN [OUT]]\n"
    "  Builds a MIDI file from CSV records (as midicsv and smfdump --csv write them)\n"
    "  or with --json from JSON Lines (as smfdump --json writes them, with or without --merge).\n"
    "  IN defaults to standard input, OUT to standard output; - names either.\n"
    "  --help, --version\n";

// The writer, with its reports as this program's: a warning it repeats
// (a long pause before every event) printed 100 times, then counted.
class Writer final : public smfkit::MidiWrite {
public:
    explicit Writer(FILE* stream) : MidiWrite(stream) {}
    ~Writer() override { finish(); }
    void error(const char* message) override { failure_ = message; }
    void warning(const char* message) override
    {
        if (cap_.admit(message))
            warn(0, message);
    }
    const std::string& failure() const { return failure_; }
    // The counts of the warnings left out, one line per text.
    void summarize()
    {
        cap_.summarize("", [](const char* line) { warn(0, std::string(line, std::strlen(line) - 1)); });
    }

private:
    std::string failure_;
    ReportCap cap_;
};

}  // namespace

void warn(uint64_t line, const std::string& message)
{
    std::fflush(stdout);
    if (line)
        std::fprintf(stderr, "smfbuild: warning: line %llu: %s\n", static_cast<unsigned long long>(line),
                     message.c_str());
    else
        std::fprintf(stderr, "smfbuild: warning: %s\n", message.c_str());
}

int smfbuildmain(int argc, char** argv)
{
    bool json = false;
    const char* names[2] = {"-", "-"};
    int given = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            std::fputs(usagetext, stdout);
            return 0;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("smfbuild (%s)\n", smfkit::version());
            return 0;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "smfbuild: unknown option %s\n", arg);
            std::fputs(usagetext, stderr);
            return 1;
        } else if (given == 2) {
            std::fprintf(stderr, "smfbuild: too many file names: %s\n", arg);
            std::fputs(usagetext, stderr);
            return 1;
        } else {
            names[given++] = arg;
        }
    }

    FILE* in = stdin;
    if (std::strcmp(names[0], "-") != 0) {
        struct stat st;
        if (stat(names[0], &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "smfbuild: %s: %s\n", names[0], std::strerror(EISDIR));
            return 1;
        }
        in = std::fopen(names[0], "rb");
        if (!in) {
            std::fprintf(stderr, "smfbuild: %s: %s\n", names[0], std::strerror(errno));
            return 1;
        }
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(in == stdin ? nullptr : in, std::fclose);

    AtomicOutput output(names[1]);
    FILE* stream = output.open();
    if (!stream) {
        std::fprintf(stderr, "smfbuild: %s\n", output.error().c_str());
        return 1;
    }
    bool whole;
    std::string failure;
    {
        Writer out(stream);
        LineReader lines(in);
        try {
            if (json)
                readjson(lines, out);
            else
                readcsv(lines, out);
        } catch (const BadInput& bad) {
            out.abandon();
            output.discard();
            std::fflush(stdout);
            if (bad.line)
                std::fprintf(stderr, "smfbuild: line %llu: %s\n", static_cast<unsigned long long>(bad.line),
                             bad.message.c_str());
            else
                std::fprintf(stderr, "smfbuild: %s: %s\n", in == stdin ? "standard input" : names[0],
                             bad.message.c_str());
            return 1;
        }
        whole = out.finish();
        failure = out.failure();
        out.summarize();
    }
    if (!whole) {
        output.discard();
        std::fprintf(stderr, "smfbuild: %s: %s\n", std::strcmp(names[1], "-") == 0 ? "standard output" : names[1],
                     failure.empty() ? "write error" : failure.c_str());
        return 3;
    }
    if (!output.commit()) {
        std::fprintf(stderr, "smfbuild: %s\n", output.error().c_str());
        return 3;
    }
    return 0;
}

}  // namespace smfbuild
