// The command line: options, file names and the channels to change.
#include "pitchnudge.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

const char* inname;
const char* outname;
MidiWrite* writer;
int quiet;
int16_t noteinc;
int16_t velocityinc;
int16_t volumeinc;
int usechannel[16];

namespace {

[[noreturn]] void printusage()
{
    std::fputs("Pitchnudge increments notes,velocity,volume by a given value\n"
               "usage: Pitchnudge [-q][-channel #][-velocity #][-volume #][-note #] file.mid transpos.mid\n"
               "-q\tbe quiet\n"
               "-velocity #\tadd # to all note velocities (-127..+127)\n"
               "-volume #\tadd # to all volume events (-127..+127)\n"
               "-note#\tadd # to all note values (-127..+127)\n"
               "-channel #\tchanges are done only on these channels (1-16)\n"
               "At least one of the options -velocity, -volume, -note must be used.\n"
               "Default are all channels (except drum channel 10 when incrementing notes)\n",
               stderr);
    std::exit(1);
}

bool isdigitstart(const char* arg)
{
    unsigned char c = static_cast<unsigned char>(arg[0]);
    return c >= '0' && c <= '9';
}

bool isnumberstart(const char* arg)
{
    return isdigitstart(arg) || arg[0] == '+' || arg[0] == '-';
}

// The decimal value of the argument's leading sign and digits, taken modulo
// 65536 into a signed 16-bit value: "65536" is 0, "65535" is -1.
int16_t convert(const char* arg)
{
    const char* p = arg;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint16_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p++ - '0'));
    if (negative)
        value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

// Two names for one file (another path, a link): converting would truncate
// the input when the output is opened.
bool samefile(const char* a, const char* b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void parsecommandline(int argc, char** argv)
{
    if (argc <= 1)
        printusage();

    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        const char* arg = argv[i++];
        if (std::strcmp(arg, "-q") == 0) {
            quiet = 1;
        } else if (std::strncmp(arg, "-channel", 2) == 0) {
            if (i >= argc || !isdigitstart(argv[i]))
                std::fputs("option -channel needs channel numbers as parameter (1-16)\n", stderr);
            while (i < argc && isdigitstart(argv[i])) {
                int n = convert(argv[i]);
                if (n >= 1 && n <= 16)
                    usechannel[n - 1] = 1;
                else
                    std::fprintf(stderr, "invalid channel number %s (should be 1-16)\n", argv[i]);
                i++;
            }
        } else if (std::strncmp(arg, "-velocity", 3) == 0) {
            if (i < argc && isnumberstart(argv[i]))
                velocityinc = convert(argv[i++]);
            else
                std::fputs("option -velocity needs increment value (-127,+127)\n", stderr);
        } else if (std::strncmp(arg, "-volume", 3) == 0) {
            if (i < argc && isnumberstart(argv[i]))
                volumeinc = convert(argv[i++]);
            else
                std::fputs("option -volume needs increment value (-127,+127)\n", stderr);
        } else if (std::strncmp(arg, "-note", 2) == 0) {
            if (i < argc && isnumberstart(argv[i]))
                noteinc = convert(argv[i++]);
            else
                std::fputs("option -note needs increment value (-127,+127)\n", stderr);
        } else {
            std::fprintf(stderr, "invalid option %s\n", arg);
            printusage();
        }
    }

    if (velocityinc == 0 && volumeinc == 0 && noteinc == 0) {
        std::fputs("one of the options -velocity or -volume or -note must be specified!\n", stderr);
        printusage();
    }
    if (argc - i < 2)
        printusage();

    inname = argv[i];
    outname = argv[i + 1];
    if (std::strcmp(inname, outname) == 0 || samefile(inname, outname)) {
        std::fputs("cannot convert midi to same file\n", stderr);
        std::exit(1);
    }

    bool any = false;
    for (int c : usechannel)
        any |= c != 0;
    if (!any) {
        for (int& c : usechannel)
            c = 1;
        // The two halves of this line go to different streams.
        std::fputs("Warning: option -channel not used. Transposing channels: ", stderr);
        if (volumeinc || velocityinc) {
            std::fputs("1-16.\n", stdout);
        } else {
            std::fputs("1-9 and 11-16.\n", stdout);
            usechannel[9] = 0;  // drums have no pitch to transpose
        }
    }
}
