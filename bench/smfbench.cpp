// smfbench: throughput of the library's main paths, in-process.
//
//   smfbench [--sizes 1,16,64] [--formats 1,0] [--paths read,merged,copy,convert]
//            [--reps 5] [--seed 1] [--dir DIR] [--files A.mid,B.mid]
//       generates files of the given sizes (MB) and formats (or takes the
//       given files instead), adds the corpus (SMFKIT_CORPUS, when set), and
//       times on each: a plain read with no callback overridden, a merged
//       read, a copy into a writer and the conversion of
//       `Pitchnudge -q -note 12`, taking turns round after round; prints the
//       median of the repetitions in MB/s and events/s.
//   smfbench --generate SIZE -o FILE [--format 0|1] [--tracks N (1..65535)] [--seed S]
//   smfbench --count N --out-dir DIR [--min-size 20K] [--max-size 50K] [--seed S]
//       writes benchmark inputs only.
#include "gensmf.h"
#include "pitchnudge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A size such as 64M, 30K or 1048576.
long long parsesize(const char* text)
{
    // strtod stops at the first character that is not part of the number, and that one character
    // picks the unit: 30K gives 30720 and 1.5M gives 1572864. Text after the suffix is ignored,
    // and text without a number gives 0.
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end && (*end == 'K' || *end == 'k'))
        v *= 1024;
    else if (end && (*end == 'M' || *end == 'm'))
        v *= 1024 * 1024;
    else if (end && (*end == 'G' || *end == 'g'))
        v *= 1024.0 * 1024 * 1024;
    return static_cast<long long>(v);
}

// Empty pieces are dropped, so "1,,16" gives two entries and an empty text gives an empty list.
std::vector<std::string> split(const char* text)
{
    std::vector<std::string> out;
    std::string cur;
    // The closing zero byte is handled like a comma, so the last piece is stored before the loop
    // ends.
    for (const char* p = text;; p++) {
        if (*p == ',' || *p == 0) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
            if (*p == 0)
                break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// A file that cannot be examined counts as 0 bytes; main relies on this to generate an input that
// does not exist yet.
long long filesize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Every .mid file below dir, sorted.
void findmidi(const std::string& dir, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Following these two entries would make the recursion circle through the same
        // directories.
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            findmidi(path, out);
        } else if (name.size() > 4) {
            std::string ext = name.substr(name.size() - 4);
            // Setting bit 0x20 turns ASCII capitals into small letters, so .MID matches too; the
            // dot (0x2E) already has that bit and stays as it is.
            for (char& c : ext)
                c = static_cast<char>(c | 0x20);
            if (ext == ".mid")
                out.push_back(path);
        }
    }
    closedir(d);
    // readdir gives no fixed order. Nested calls sort the shared list as well, but the outermost
    // sort comes last and settles the order of the whole list.
    std::sort(out.begin(), out.end());
}

// Counts the events of a file: each one is preceded by exactly one time().
class Counter : public MidiRead {
public:
    explicit Counter(const char* name) : MidiRead(name) {}
    void time(int32_t) override { events++; }
    void error(const char*) override {}
    void warning(const char*) override {}
    long long events = 0;
};

// One input of the result table. The corpus is a single input with many files, so bytes and events
// are sums over its files.
struct Input {
    std::string name;
    std::vector<std::string> files;
    long long bytes = 0;
    long long events = 0;
};

// The output file that copy and convert both write, each run replacing the last. It is set once in
// main before any timing; convert hands out a pointer into it, so it must not change while a
// conversion runs.
std::string outpath;

void plainread(const std::string& path)
{
    MidiRead r(path.c_str());
    r.run();
}

void mergedread(const std::string& path)
{
    MidiMergeRead r(path.c_str());
    r.run();
}

void copy(const std::string& path)
{
    MidiCopy c(path.c_str());
    MidiWrite w(outpath.c_str());
    if (!w.getf())
        return;
    c.setdest(&w);
    c.run();
    // Finishing the file here keeps that work inside the measured time.
    w.finish();
}

// The conversion of `Pitchnudge -q -note 12`: every channel but 10.
Settings conversion;

void convert(const std::string& path)
{
    conversion.inname = path;
    conversion.outname = outpath;
    convertfile(conversion);
}

struct Bench {
    const char* name;
    void (*fn)(const std::string&);
};

// The order matters: main holds its results in arrays of four by index and takes 0 and 1 as read
// and merged, 2 and 3 as copy and convert, for the ratio lines.
const Bench benches[] = {
    {"read", plainread},
    {"merged", mergedread},
    {"copy", copy},
    {"convert", convert},
};

// Elapsed time for one pass over all files of the input, with opening and closing them included.
// The steady clock is not disturbed when the system time is set.
double seconds(const Input& in, void (*fn)(const std::string&))
{
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& f : in.files)
        fn(f);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

// Takes a copy, so sorting leaves the caller's list in its order. It needs at least one value,
// which the lower limit of 1 on reps provides. For 4, 1, 3, 2 the middle values 2 and 3 give 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage()
{
    std::fputs("usage: smfbench [--sizes 1,16,64] [--formats 1,0] [--paths read,merged,copy,convert]\n"
               "                [--reps 5] [--seed 1] [--dir DIR] [--files A.mid,B.mid]\n"
               "       smfbench --generate SIZE -o FILE [--format 0|1] [--tracks N] [--seed S]\n"
               "       smfbench --count N --out-dir DIR [--min-size 20K] [--max-size 50K] [--seed S]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> sizes = {"1", "16", "64"};
    std::vector<std::string> formats = {"1", "0"};
    std::vector<std::string> paths = {"read", "merged", "copy", "convert"};
    std::vector<std::string> given;
    int reps = 5;
    uint64_t seed = 1;
    std::string dir;
    long long generate = -1;
    const char* output = nullptr;
    int format = 1;
    int tracks = 16;
    int count = 0;
    const char* outdir = nullptr;
    long long minsize = 20 * 1024, maxsize = 50 * 1024;

    // Options and their values come in pairs.
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v && a != "--help")
            return usage();
        if (a == "--sizes") sizes = split(v);
        else if (a == "--formats") formats = split(v);
        else if (a == "--paths") paths = split(v);
        else if (a == "--files") given = split(v);
        else if (a == "--reps") reps = std::max(1, std::atoi(v));
        else if (a == "--seed") seed = std::strtoull(v, nullptr, 10);
        else if (a == "--dir") dir = v;
        else if (a == "--generate") generate = parsesize(v);
        else if (a == "-o") output = v;
        else if (a == "--format") format = std::atoi(v);
        else if (a == "--tracks") tracks = std::atoi(v);
        else if (a == "--count") count = std::atoi(v);
        else if (a == "--out-dir") outdir = v;
        else if (a == "--min-size") minsize = parsesize(v);
        else if (a == "--max-size") maxsize = parsesize(v);
        else return usage();
    }

    if (generate >= 0) {
        if (!output)
            return usage();
        return gensmf(output, generate, format, format == 0 ? 1 : tracks, seed);
    }
    if (count > 0) {
        if (!outdir)
            return usage();
        mkdir(outdir, 0755);
        for (int k = 0; k < count; k++) {
            // Sizes spread evenly over the range, in a fixed shuffled order.
            long long span = maxsize - minsize;
            long long size = minsize + (span > 0 ? (k * 7919LL) % (span + 1) : 0);
            char name[64];
            std::snprintf(name, sizeof name, "/f%03d.mid", k);
            std::string path = std::string(outdir) + name;
            if (gensmf(path.c_str(), size, 1, 16, seed * 7777 + static_cast<uint64_t>(k)) != 0)
                return 1;
        }
        return 0;
    }

    bool tempdir = dir.empty();
    if (tempdir) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/smfbench-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = buf.data();
    } else {
        mkdir(dir.c_str(), 0755);
    }
    outpath = dir + "/out.mid";

    conversion.quiet = 1;
    conversion.noteinc = 12;
    for (int c = 0; c < 16; c++)
        conversion.usechannel[c] = c != 9;

    std::vector<Input> inputs;
    std::vector<std::string> generated;
    for (const std::string& g : given) {
        Input in;
        size_t slash = g.rfind('/');
        in.name = slash == std::string::npos ? g : g.substr(slash + 1);
        in.files.push_back(g);
        inputs.push_back(in);
    }
    if (!given.empty())
        formats.clear();
    for (const std::string& f : formats) {
        for (const std::string& s : sizes) {
            Input in;
            in.name = s + " MB format " + f;
            std::string path = dir + "/gen-" + s + "M-f" + f + ".mid";
            long long size = parsesize((s + "M").c_str());
            if (filesize(path) < size) {
                std::fprintf(stderr, "generating %s\n", path.c_str());
                if (gensmf(path.c_str(), size, std::atoi(f.c_str()), 16, seed) != 0) {
                    std::fprintf(stderr, "%s: cannot write\n", path.c_str());
                    return 1;
                }
                if (tempdir)
                    generated.push_back(path);
            }
            in.files.push_back(path);
            inputs.push_back(in);
        }
    }
    if (const char* corpus = std::getenv("SMFKIT_CORPUS"); corpus && *corpus) {
        Input in;
        in.name = "corpus";
        findmidi(corpus, in.files);
        if (!in.files.empty())
            inputs.push_back(in);
    }

    for (Input& in : inputs) {
        for (const std::string& f : in.files) {
            in.bytes += filesize(f);
            Counter c(f.c_str());
            c.run();
            in.events += c.events;
        }
    }

    std::printf("%-18s %9s %10s  %-8s %9s %9s %10s\n", "input", "MB", "events", "path", "median s",
                "MB/s", "Mevents/s");
    for (const Input& in : inputs) {
        double mb = static_cast<double>(in.bytes) / (1024.0 * 1024.0);
        double med[4] = {0, 0, 0, 0};
        // The paths take turns, round after round, so that a change in the
        // machine's load falls on all of them alike.
        std::vector<double> times[4];
        bool chosen[4];
        for (int b = 0; b < 4; b++) {
            chosen[b] = std::find(paths.begin(), paths.end(), benches[b].name) != paths.end();
            if (chosen[b])
                seconds(in, benches[b].fn);  // warm the page cache and the heap
        }
        for (int r = 0; r < reps; r++)
            for (int b = 0; b < 4; b++)
                if (chosen[b])
                    times[b].push_back(seconds(in, benches[b].fn));
        for (int b = 0; b < 4; b++) {
            if (!chosen[b])
                continue;
            med[b] = median(times[b]);
            std::printf("%-18s %9.2f %10lld  %-8s %9.4f %9.1f %10.2f\n", in.name.c_str(), mb, in.events,
                        benches[b].name, med[b], mb / med[b],
                        static_cast<double>(in.events) / med[b] / 1e6);
            std::fflush(stdout);
        }
        if (med[0] > 0 && med[1] > 0)
            std::printf("%-18s merged/read %.2fx\n", in.name.c_str(), med[1] / med[0]);
        if (med[2] > 0 && med[3] > 0)
            std::printf("%-18s copy/convert %.2fx\n", in.name.c_str(), med[2] / med[3]);
    }

    unlink(outpath.c_str());
    for (const std::string& g : generated)
        unlink(g.c_str());
    if (tempdir)
        rmdir(dir.c_str());
    return 0;
}
