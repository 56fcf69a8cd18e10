// The command line: options, file names and the channels to change.
#include "atomicoutput.h"
#include "pitchnudge.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/stat.h>

void report(const char* format, ...)
{
    std::fflush(stdout);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

void reporterrno(const char* name)
{
    int e = errno;  // the flush may change it
    report("%s: %s\n", name, std::strerror(e));
}

namespace {

const char usage[] =
    "Pitchnudge increments notes,velocity,volume by a given value\n"
    "usage: Pitchnudge [-q][-channel #][-velocity #][-volume #][-note #] file.mid transpos.mid\n"
    "-q\tbe quiet\n"
    "-velocity #\tadd # to all note velocities (-127..+127)\n"
    "-volume #\tadd # to all volume events (-127..+127)\n"
    "-note#\tadd # to all note values (-127..+127)\n"
    "-channel #\tchanges are done only on these channels (1-16)\n"
    "At least one of the options -velocity, -volume, -note must be used.\n"
    "Default are all channels (except drum channel 10 when incrementing notes)\n";

// The usage text on standard error; the status of a refusal.
int refuse()
{
    report("%s", usage);
    return 1;
}

// --help and --version print on standard output; a failed write there is
// no success.
int printout(const char* text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0) {
        reporterrno("standard output");
        return 1;
    }
    return 0;
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a channel number 1..16 at p; advances p past its digits.
bool channelnumber(const char*& p, int& n)
{
    if (!digit(*p))
        return false;
    n = 0;
    while (digit(*p)) {
        n = n * 10 + (*p++ - '0');
        if (n > 16)
            return false;
    }
    return n >= 1;
}

// A channel list: numbers and ranges of 1..16 separated by commas ("3",
// "1,2", "1-4,7"). Selects them in usechannel only when the whole
// argument is such a list.
bool selectchannels(const char* arg, int (&usechannel)[16])
{
    bool chosen[16] = {};
    const char* p = arg;
    for (;;) {
        int from, to;
        if (!channelnumber(p, from))
            return false;
        to = from;
        if (*p == '-') {
            p++;
            if (!channelnumber(p, to) || to < from)
                return false;
        }
        for (int c = from; c <= to; c++)
            chosen[c - 1] = true;
        if (*p == '\0')
            break;
        if (*p++ != ',')
            return false;
    }
    for (int c = 0; c < 16; c++)
        if (chosen[c])
            usechannel[c] = 1;
    return true;
}

// The argument is meant as a number: a digit, or a sign and a digit.
// Such an argument is taken as an option's value even when it is not a
// valid one; anything else ("-q", a file name) is read as what it is.
bool looksnumeric(const char* arg)
{
    return digit(arg[0]) || ((arg[0] == '+' || arg[0] == '-') && digit(arg[1]));
}

// An increment: a whole decimal number with an optional sign, -127..+127.
bool increment(const char* arg, int16_t& value)
{
    const char* p = arg;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!digit(*p))
        return false;
    int v = 0;
    while (digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > 127)
            return false;
    }
    if (*p != '\0')
        return false;
    value = static_cast<int16_t>(negative ? -v : v);
    return true;
}

// The identity of a named file, or of standard input or output for "-"
// (fd 0 for the input, 1 for the output).
bool identify(const char* name, int fd, struct stat& st)
{
    if (std::strcmp(name, "-") == 0)
        return fstat(fd, &st) == 0;
    return stat(name, &st) == 0;
}

// Two names for one regular file (another path, a link, standard input or
// output redirected from or to it): converting would destroy the input.
bool samefile(const char* in, const char* out)
{
    struct stat si, so;
    return identify(in, 0, si) && identify(out, 1, so) && S_ISREG(si.st_mode) && S_ISREG(so.st_mode) &&
           si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

}  // namespace

int parsecommandline(int argc, char** argv, Settings& settings)
{
    settings = Settings();
    if (argc <= 1)
        return refuse();

    // A bad option value is reported where it stands; the command line is
    // refused once all options have been read, so that every bad value is
    // named in one run.
    bool badvalue = false;
    int i = 1;
    // Options come first; a lone "-" is a file name (standard input or
    // output), and every argument after "--" is one.
    while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
        const char* arg = argv[i++];
        if (std::strcmp(arg, "--") == 0)
            break;
        if (std::strcmp(arg, "--help") == 0)
            return printout(usage);
        if (std::strcmp(arg, "--version") == 0) {
            std::string banner = std::string(smfkit::version()) + "\n";
            return printout(banner.c_str());
        }
        int16_t* inc = nullptr;
        const char* name = nullptr;
        if (std::strcmp(arg, "-q") == 0) {
            settings.quiet = 1;
        } else if (std::strncmp(arg, "-channel", 2) == 0) {
            if (i >= argc || !digit(argv[i][0])) {
                report("option -channel needs channel numbers as parameter (1-16)\n");
                badvalue = true;
            }
            for (; i < argc && digit(argv[i][0]); i++) {
                if (!selectchannels(argv[i], settings.usechannel)) {
                    report("invalid channel number %s (should be 1-16)\n", argv[i]);
                    // Every argument after -channel that begins with a digit
                    // is a list, a file name such as 20-song.mid too.
                    struct stat st;
                    if (stat(argv[i], &st) == 0)
                        report("(to name a file that begins with a digit, put -- before it)\n");
                    badvalue = true;
                }
            }
        } else if (std::strncmp(arg, "-velocity", 3) == 0) {
            inc = &settings.velocityinc, name = "velocity";
        } else if (std::strncmp(arg, "-volume", 3) == 0) {
            inc = &settings.volumeinc, name = "volume";
        } else if (std::strncmp(arg, "-note", 2) == 0) {
            inc = &settings.noteinc, name = "note";
        } else {
            report("invalid option %s\n", arg);
            return refuse();
        }
        if (inc) {
            bool given = i < argc && looksnumeric(argv[i]);
            if (!given || !increment(argv[i], *inc)) {
                report("option -%s needs increment value (-127,+127)\n", name);
                badvalue = true;
            }
            if (given)
                i++;
        }
    }
    if (badvalue)
        return 1;

    if (settings.velocityinc == 0 && settings.volumeinc == 0 && settings.noteinc == 0) {
        report("one of the options -velocity or -volume or -note must be specified!\n");
        return refuse();
    }
    if (argc - i < 2)
        return refuse();
    if (argc - i > 2) {
        report("too many file names: %s\n", argv[i + 2]);
        return refuse();
    }

    const char* inname = argv[i];
    const char* outname = argv[i + 1];
    if (const char* empty = emptyname(inname, outname)) {
        report("%s\n", empty);
        return 1;
    }
    bool bothstd = std::strcmp(inname, "-") == 0 && std::strcmp(outname, "-") == 0;
    if (!bothstd && (std::strcmp(inname, outname) == 0 || samefile(inname, outname))) {
        report("cannot convert midi to same file\n");
        return 1;
    }

    settings.inname = inname;
    settings.outname = outname;
    // The channel list is meant for standard output, unless the MIDI file
    // goes there.
    FILE* textout = AtomicOutput::isstdout(outname) ? stderr : stdout;

    int(&usechannel)[16] = settings.usechannel;
    bool any = false;
    for (int c : usechannel)
        any |= c != 0;
    if (!any) {
        for (int& c : usechannel)
            c = 1;
        // The two halves of this line go to different streams; -q leaves
        // out both.
        bool withdrums = settings.volumeinc || settings.velocityinc;
        if (!settings.quiet) {
            report("Warning: option -channel not used. Transposing channels: ");
            std::fputs(withdrums ? "1-16.\n" : "1-9 and 11-16.\n", textout);
        }
        if (!withdrums)
            usechannel[9] = 0;  // drums have no pitch to transpose
    }
    if (settings.noteinc != 0 && usechannel[9])
        report("Warning: notes on channel 10 (drums) are not transposed.\n");
    return proceed;
}
