// The conversion run of the real executable around the conversion itself:
// standard input and output, the output written under a temporary name and
// renamed only when worth keeping, signals, write failures, progress on a
// terminal, the limit on repeated warnings and inputs that are no files.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>

using namespace testutil;

namespace {

const std::string warn = "Warning: option -channel not used. Transposing channels: ";
const std::string nodrums = "1-9 and 11-16.\n";

const Bytes eot = bytes({0x00, 0xFF, 0x2F, 0x00});

// Two tracks declared, one present: the read fails at the end of the input
// (position 33) after the first track was written.
const Bytes onetrackmissing =
    cat(mthd(1, 2, 96), mtrk(bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00})));
// What the conversion of that file writes.
const Bytes onetrackwritten =
    cat(mthd(1, 1, 96), mtrk(bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00})));

const Bytes oldbytes = {'o', 'l', 'd', '\n'};

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes data(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The names in a folder, sorted: a temporary file left behind shows here.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names(std::initializer_list<const char*> list)
{
    std::vector<std::string> v(list.begin(), list.end());
    std::sort(v.begin(), v.end());
    return v;
}

mode_t modeof(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// ---------------------------------------------------------------------------
// Running the program directly, for what a shell command line cannot set
// up: a terminal as standard error, a file size limit, a signal at a
// chosen moment.

struct Child {
    std::vector<std::string> args;  // after the program name
    std::string dir;                // working folder
    std::string out = "stdout", err = "stderr";  // files in dir
    int errfd = -1;                 // standard error instead of err
    rlim_t fsize = RLIM_INFINITY;   // largest file it may write
    bool fsizesignal = false;       // past fsize SIGXFSZ at its default, not EFBIG
    int ignored = 0;                // a signal ignored from the start
};

pid_t start(const Child& c)
{
    std::vector<std::string> args = {PITCHNUDGE_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string out = c.dir + "/" + c.out, err = c.dir + "/" + c.err;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = c.errfd >= 0 ? c.errfd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || fo < 0 || fe < 0 || chdir(c.dir.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        if (c.fsize != RLIM_INFINITY) {
            // Past the limit a write fails with EFBIG instead of the signal,
            // unless the signal is wanted (as after a plain "ulimit -f").
            signal(SIGXFSZ, c.fsizesignal ? SIG_DFL : SIG_IGN);
            struct rlimit rl = {c.fsize, c.fsize};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        // A signal that dumps core leaves no core file among the names the
        // tests count.
        struct rlimit nocore = {0, 0};
        setrlimit(RLIMIT_CORE, &nocore);
        if (c.ignored)
            signal(c.ignored, SIG_IGN);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or -1 when the child was killed by a signal.
int finish(pid_t pid)
{
    int ws = 0;
    if (pid <= 0 || waitpid(pid, &ws, 0) != pid)
        return -2;
    // A process ended by a signal counts as the shell reports it: 128 + the
    // signal number.
    if (WIFSIGNALED(ws))
        return 128 + WTERMSIG(ws);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// ---------------------------------------------------------------------------
// Standard input and output. Each row is a shell command run in a folder
// holding in.mid (the example), with PN naming the program; its standard
// output and error are captured unless it redirects them, and the file o
// is looked at afterwards.

struct Stream {
    const char* name;
    std::string command;
    std::string out;   // standard output
    std::string err;   // standard error
    int status;
    bool made;         // the file o exists ...
    Bytes o;           // ... with these bytes
};

void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

const Stream streams[] = {
    // Every name of standard output: the stream holds the MIDI file alone,
    // the channel list goes to standard error.
    {"dash", "$PN -note 12 in.mid - >o", "", warn + nodrums, 0, true, example12},
    {"dev_stdout", "$PN -note 12 in.mid /dev/stdout >o", "", warn + nodrums, 0, true, example12},
    {"dev_fd_1", "$PN -note 12 in.mid /dev/fd/1 >o", "", warn + nodrums, 0, true, example12},
    {"proc_self_fd_1", "$PN -note 12 in.mid /proc/self/fd/1 >o", "", warn + nodrums, 0, true, example12},
    // The file standard output goes to, under its own name.
    {"own_name_of_stdout", "$PN -note 12 in.mid o >o", "", warn + nodrums, 0, true, example12},
    // A pipe.
    {"pipe", "$PN -note 12 in.mid - | cat >o", "", warn + nodrums, 0, true, example12},
    // Standard error on a pipe: no progress.
    {"no_progress_on_a_pipe", "$PN -c 1 -note 12 in.mid o 2>&1 | cat", "", "", 0, true, example12},
    // Both streams into one log keep the order of events: the error lines
    // (standard output) before the read-error line (standard error).
    {"log_keeps_order", "$PN -q -c 1 -note 12 bad.mid o >log 2>&1; echo \"status $?\" >>log; cat log",
     "// error: unexpected end of file\n// error: missing midi track MTrk\nbad.mid: midi read error at 0021\n"
     "status 2\n",
     "", 0, true, onetrackwritten},
    // The reader's error lines move to standard error too.
    {"read_error_to_stdout", "$PN -q -note 12 -c 1 bad.mid - >o", "",
     "// error: unexpected end of file\n// error: missing midi track MTrk\nbad.mid: midi read error at 0021\n", 2,
     true, onetrackwritten},
    // Standard output redirected for appending: what the file held stays,
    // the MIDI file follows it.
    {"append", "printf 'abc' >o && $PN -q -c 1 -note 12 in.mid - >>o", "", "", 0, true,
     cat(data("abc"), example12)},

    // No temporary file can be made (the folder is missing, or a file):
    // the output is held in memory and written at the descriptor's
    // position, never by reopening the name, which would truncate.
    {"append_without_temporary", "printf 'abc' >o && TMPDIR=/nonexistent $PN -q -c 1 -note 12 in.mid - >>o", "", "",
     0, true, cat(data("abc"), example12)},
    {"append_with_a_file_as_temporary_folder",
     "printf 'abc' >o && printf x >f && TMPDIR=\"$PWD/f\" $PN -q -c 1 -note 12 in.mid - >>o", "", "", 0, true,
     cat(data("abc"), example12)},
    {"shared_position_without_temporary",
     "{ printf 'abc'; TMPDIR=/nonexistent $PN -q -c 1 -note 12 in.mid -; printf 'z'; } >o", "", "", 0, true,
     cat(cat(data("abc"), example12), data("z"))},
    // Every name of another open descriptor is that descriptor: what the
    // shell opened with ">>" keeps its bytes, nothing is renamed over it.
    {"dev_stderr", "printf 'abc' >o && $PN -q -c 1 -note 12 in.mid /dev/stderr 2>>o", "", "", 0, true,
     cat(data("abc"), example12)},
    {"dev_fd_3", "printf 'abc' >o && $PN -q -c 1 -note 12 in.mid /dev/fd/3 3>>o", "", "", 0, true,
     cat(data("abc"), example12)},
    {"proc_self_fd_3", "printf 'abc' >o && $PN -q -c 1 -note 12 in.mid /proc/self/fd/3 3>>o", "", "", 0, true,
     cat(data("abc"), example12)},
    {"dev_fd_3_without_temporary",
     "printf 'abc' >o && TMPDIR=/nonexistent $PN -q -c 1 -note 12 in.mid /dev/fd/3 3>>o", "", "", 0, true,
     cat(data("abc"), example12)},
    {"link_to_dev_fd_3", "ln -s /dev/fd/3 l && printf 'abc' >o && $PN -q -c 1 -note 12 in.mid l 3>>o && test -L l",
     "", "", 0, true, cat(data("abc"), example12)},
    {"pipe_on_dev_fd_3", "$PN -q -c 1 -note 12 in.mid /dev/fd/3 3>&1 >/dev/null | cat >o", "", "", 0, true,
     example12},
    // A descriptor that is not open is no output.
    {"dev_fd_not_open", "$PN -q -c 1 -note 12 in.mid /dev/fd/9", "", "/dev/fd/9: No such file or directory\n", 1,
     false, {}},

    // Closed standard descriptors are opened on /dev/null first: the
    // output file never gets descriptor 1 (where the channel list would
    // go) and reports never go into a file.
    {"stdin_stdout_closed", "$PN -note 12 in.mid o <&- >&-", "", warn, 0, true, example12},
    {"stderr_closed", "$PN -note 12 in.mid o 2>&-", nodrums, "", 0, true, example12},
    {"all_closed", "$PN -note 12 in.mid o <&- >&- 2>&-", "", "", 0, true, example12},
    // A MIDI file meant for a closed standard output (or any descriptor
    // not open for writing) is refused, never taken for written.
    {"closed_stdout_as_output", "$PN -q -c 1 -note 12 in.mid - >&-", "", "-: Bad file descriptor\n", 1, false, {}},
    {"dev_fd_read_only", "printf abc >r && $PN -q -c 1 -note 12 in.mid /dev/fd/3 3<r", "", "/dev/fd/3: Bad file descriptor\n", 1,
     false, {}},

    // The copy made for a file behind standard output leaves nothing in
    // the temporary folder.
    {"copy_leaves_nothing", "mkdir t && TMPDIR=\"$PWD/t\" $PN -q -c 1 -note 12 in.mid - >o && ls -A t", "", "", 0,
     true, example12},

    // Standard input, read whole: a file, a pipe, both ends standard.
    {"stdin_file", "$PN -q -c 1 -note 12 - o <in.mid", "", "", 0, true, example12},
    {"stdin_pipe", "cat in.mid | $PN -q -c 1 -note 12 - o", "", "", 0, true, example12},
    {"both_ends", "$PN -q -c 1 -note 12 - - <in.mid >o", "", "", 0, true, example12},
    // Two runs chained: an octave up and down again gives the example back.
    {"chained", "$PN -q -c 1 -note 12 in.mid - | $PN -q -c 1 -note -12 - - >o", "", "", 0, true, example},
    // Standard input that is not a MIDI file, or cannot be read at all.
    {"stdin_empty", "$PN -q -c 1 -note 12 - o </dev/null", "// error: missing midi header MThd\n",
     "-: midi read error at 0000\n", 2, false, {}},
    {"stdin_folder", "$PN -q -c 1 -note 12 - o <.", "", "-: Is a directory\n", 1, false, {}},
    // More than 2 GiB (a sparse file) is refused without being read.
    {"stdin_too_large", "truncate -s 2147483648 big && $PN -q -c 1 -note 12 - o <big", "",
     "-: file too large (more than 2 GiB)\n", 1, false, {}},
    // The input redirected from the output file: one file, refused.
    {"stdin_is_the_output", "$PN -q -c 1 -note 12 - in.mid <in.mid", "", "cannot convert midi to same file\n", 1,
     false, {}},
};

class StandardStreams : public testing::TestWithParam<Stream> {};

TEST_P(StandardStreams, Run)
{
    const Stream& row = GetParam();
    TempDir d;
    writefile(d.path("in.mid"), example);
    writefile(d.path("bad.mid"), onetrackmissing);
    std::string command = row.command;
    for (size_t at; (at = command.find("$PN")) != std::string::npos;)
        command.replace(at, 3, std::string("'") + PITCHNUDGE_EXE + "'");
    Result r = run("{ cd '" + d.path("") + "' && " + command + "; }");
    EXPECT_EQ(row.out, r.out);
    EXPECT_EQ(row.err, r.err);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.made, exists(d.path("o")));
    if (row.made) {
        EXPECT_EQ(hex(row.o), hex(readfile(d.path("o"))));
    }
    EXPECT_EQ(example, readfile(d.path("in.mid")));
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, StandardStreams, testing::ValuesIn(streams),
                         [](const testing::TestParamInfo<Stream>& i) { return std::string(i.param.name); });

// Standard output read by the library's reader through a pipe: the events
// of the converted example.
TEST(StandardStreams, PipeIntoTheReader)
{
    TempDir d;
    std::string in = d.path("in.mid");
    writefile(in, example);
    FILE* p = popen(("'" PITCHNUDGE_EXE "' -q -c 1 -note 12 '" + in + "' -").c_str(), "r");
    ASSERT_NE(nullptr, p);
    Bytes image;
    unsigned char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        image.insert(image.end(), buf, buf + n);
    EXPECT_EQ(0, WEXITSTATUS(pclose(p)));

    RecordingReader piped(image), direct(example12);
    EXPECT_EQ(1, piped.run());
    direct.run();
    EXPECT_EQ(direct.joined(), piped.joined());
    EXPECT_NE(std::string::npos, piped.joined().find("noteon 0 72 100 @0"));
}

// ---------------------------------------------------------------------------
// The output file: made under a temporary name beside it and renamed when
// the run is worth keeping. An existing out.mid holds "old\n" at first.

struct Replace {
    const char* name;
    Bytes in;
    const char* options;
    int status;
    Bytes out;  // out.mid afterwards
};

void PrintTo(const Replace& r, std::ostream* os) { *os << r.name; }

const Replace replacements[] = {
    {"clean", example, "-q -note 12 -c 1", 0, example12},
    // A partial read keeps what was read once the header was written.
    {"read_error_after_header", onetrackmissing, "-q -note 12 -c 1", 2, onetrackwritten},
    // Everything else leaves the old file as it was.
    {"refused_option", example, "-q -note 200", 1, oldbytes},
    {"missing_input", Bytes(), "-q -note 12 nosuch.mid", 1, oldbytes},
    {"no_header", data("hello"), "-q -note 12 -c 1", 2, oldbytes},
    {"empty_input", Bytes(), "-q -note 12 -c 1", 2, oldbytes},
};

class AtomicOutput : public testing::TestWithParam<Replace> {};

TEST_P(AtomicOutput, OldFileKeptUnlessWorthReplacing)
{
    const Replace& row = GetParam();
    TempDir d;
    writefile(d.path("in.mid"), row.in);
    writefile(d.path("out.mid"), oldbytes);
    // "missing_input" names its input among the options.
    std::string input = std::string(row.options).find(".mid") == std::string::npos ? " in.mid" : "";
    Result r = run("cd '" + d.path("") + "' && '" PITCHNUDGE_EXE "' " + row.options + input + " out.mid");
    EXPECT_EQ(row.status, r.status) << r.err;
    EXPECT_EQ(hex(row.out), hex(readfile(d.path("out.mid"))));
    EXPECT_EQ(names({"in.mid", "out.mid"}), entries(d.path(""))) << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, AtomicOutput, testing::ValuesIn(replacements),
                         [](const testing::TestParamInfo<Replace>& i) { return std::string(i.param.name); });

// A 5000-byte system exclusive message: more than a file size limit of 2048.
Bytes bigsysex()
{
    return smf({cat(cat(cat(bytes({0x00, 0xF0, 0xA7, 0x06}), letters(4997)), bytes({0xF7})), eot)});
}

// A write that fails part way (the file size limit stands for a full disk):
// status 3, the old file intact, no temporary file left.
TEST(AtomicOutput, WriteFailureKeepsTheOldFile)
{
    TempDir d;
    writefile(d.path("in.mid"), bigsysex());
    writefile(d.path("out.mid"), oldbytes);
    Child c;
    c.dir = d.path("");
    c.out = "o.txt";
    c.err = "e.txt";
    c.args = {"-q", "-note", "12", "in.mid", "out.mid"};
    c.fsize = 2048;
    EXPECT_EQ(3, finish(start(c)));
    EXPECT_NE(std::string::npos, text(readfile(d.path("e.txt"))).find("midi write error: write error (maybe disk full)\n"))
        << text(readfile(d.path("e.txt")));
    EXPECT_EQ(oldbytes, readfile(d.path("out.mid")));
    EXPECT_EQ(names({"e.txt", "in.mid", "o.txt", "out.mid"}), entries(d.path("")));
}

// File modes: an existing file keeps its own; a new one gets what creating
// it would give under the umask.
TEST(AtomicOutput, Modes)
{
    TempDir d;
    writefile(d.path("in.mid"), example);
    writefile(d.path("old.mid"), oldbytes);
    ASSERT_EQ(0, chmod(d.path("old.mid").c_str(), 0640));
    std::string pn = "'" PITCHNUDGE_EXE "' -q -c 1 -note 12 in.mid ";
    EXPECT_EQ(0, run("cd '" + d.path("") + "' && " + pn + "old.mid").status);
    EXPECT_EQ(example12, readfile(d.path("old.mid")));
    EXPECT_EQ(0640u, modeof(d.path("old.mid")));
    EXPECT_EQ(0, run("cd '" + d.path("") + "' && umask 027 && " + pn + "new1.mid").status);
    EXPECT_EQ(0640u, modeof(d.path("new1.mid")));
    EXPECT_EQ(0, run("cd '" + d.path("") + "' && umask 002 && " + pn + "new2.mid").status);
    EXPECT_EQ(0664u, modeof(d.path("new2.mid")));
}

// An output name that is a symbolic link replaces the file it points to,
// through a chain of links and to a file not there yet; the links stay.
TEST(AtomicOutput, SymbolicLinksStay)
{
    TempDir d;
    writefile(d.path("in.mid"), example);
    ASSERT_EQ(0, mkdir(d.path("sub").c_str(), 0755));
    writefile(d.path("sub/real.mid"), oldbytes);
    ASSERT_EQ(0, symlink("sub/real.mid", d.path("link.mid").c_str()));
    ASSERT_EQ(0, symlink("../link.mid", d.path("sub/chain.mid").c_str()));
    ASSERT_EQ(0, symlink("fresh.mid", d.path("sub/dangling.mid").c_str()));
    std::string pn = "cd '" + d.path("") + "' && '" PITCHNUDGE_EXE "' -q -c 1 -note ";

    EXPECT_EQ(0, run(pn + "12 in.mid link.mid").status);
    EXPECT_EQ(example12, readfile(d.path("sub/real.mid")));
    EXPECT_EQ(0, run(pn + "1 in.mid sub/chain.mid").status);
    EXPECT_NE(example12, readfile(d.path("sub/real.mid")));
    EXPECT_EQ(0, run(pn + "12 in.mid sub/dangling.mid").status);
    EXPECT_EQ(example12, readfile(d.path("sub/fresh.mid")));

    struct stat st;
    for (const char* link : {"link.mid", "sub/chain.mid", "sub/dangling.mid"}) {
        ASSERT_EQ(0, lstat(d.path(link).c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(names({"chain.mid", "dangling.mid", "fresh.mid", "real.mid"}), entries(d.path("sub")));
}

// A file the user may not write stays protected: the run is refused as
// when the file is opened in place. (Root may write any file.)
TEST(AtomicOutput, ReadOnlyFileRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write a read-only file";
    TempDir d;
    writefile(d.path("in.mid"), example);
    writefile(d.path("out.mid"), oldbytes);
    ASSERT_EQ(0, chmod(d.path("out.mid").c_str(), 0444));
    Result r = run("cd '" + d.path("") + "' && '" PITCHNUDGE_EXE "' -q -c 1 -note 12 in.mid out.mid");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("out.mid: Permission denied\n", r.err);
    EXPECT_EQ(oldbytes, readfile(d.path("out.mid")));
}

// Where no temporary file can be made beside the output (here its name
// would be longer than a path may be), it is made in $TMPDIR and copied
// over the output when complete.
TEST(AtomicOutput, CopiedOverWhenNoTemporaryFileFitsBeside)
{
    TempDir d;
    writefile(d.path("in.mid"), example);
    // A folder whose path is 4085 characters: "/o.mid" fits under the
    // 4096 of a path, "/.o.mid.XXXXXX" does not.
    std::string dir = d.path("");
    while (dir.size() < 4085)
        dir += "/" + std::string(std::min<size_t>(200, 4085 - dir.size() - 1), 'd');
    ASSERT_EQ(4085u, dir.size());
    ASSERT_EQ(0, run("mkdir -p '" + dir + "'").status);
    std::string out = dir + "/o.mid";
    Result r = run("'" PITCHNUDGE_EXE "' -q -c 1 -note 12 '" + d.path("in.mid") + "' '" + out + "'");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(example12, readfile(out));
    EXPECT_EQ(names({"o.mid"}), entries(dir));
}

// A name of 250 bytes leaves no room for the temporary file's name beside
// it (255 at most). The output is built in $TMPDIR: a failed run leaves an
// existing file as it was (the run used to write in place: a header-less
// input left it empty, a write error half written), and with no $TMPDIR
// either the run is refused before anything is touched.
struct NoRoomBeside {
    const char* name;
    Bytes in;
    bool old;             // the output exists, holding oldbytes
    const char* tmpdir;   // TMPDIR, below the test's folder unless absolute
    rlim_t fsize;         // largest file it may write
    int status;
    std::string err;      // NAME stands for the output's name
    bool made;            // the output exists afterwards ...
    Bytes out;            // ... with these bytes
};

void PrintTo(const NoRoomBeside& r, std::ostream* os) { *os << r.name; }

const NoRoomBeside noroom[] = {
    {"replaced", example, true, "t", RLIM_INFINITY, 0, "", true, example12},
    {"made", example, false, "t", RLIM_INFINITY, 0, "", true, example12},
    {"no_header_keeps_the_old_file", data("hello"), true, "t", RLIM_INFINITY, 2,
     "in.mid: midi read error at 0000\n", true, oldbytes},
    {"no_header_makes_nothing", data("hello"), false, "t", RLIM_INFINITY, 2,
     "in.mid: midi read error at 0000\n", false, {}},
    {"write_error_keeps_the_old_file", bigsysex(), true, "t", 2048, 3,
     "midi write error: write error (maybe disk full)\n", true, oldbytes},
    {"no_temporary_anywhere_keeps_the_old_file", example, true, "/nonexistent", RLIM_INFINITY, 1,
     "cannot create a temporary file for NAME: No such file or directory\n", true, oldbytes},
    // A new output is made without a name in its folder: no room for a
    // temporary name is needed.
    {"no_temporary_anywhere_new_file_made", example, false, "/nonexistent", RLIM_INFINITY, 0, "", true,
     example12},
};

class NoTemporaryBeside : public testing::TestWithParam<NoRoomBeside> {};

TEST_P(NoTemporaryBeside, BuiltInTmpdirOrRefused)
{
    const NoRoomBeside& row = GetParam();
    TempDir d;
    writefile(d.path("in.mid"), row.in);
    std::string name = std::string(246, 'n') + ".mid";
    if (row.old)
        writefile(d.path(name), oldbytes);
    ASSERT_EQ(0, mkdir(d.path("t").c_str(), 0700));
    Child c;
    c.dir = d.path("");
    c.out = "t/o.txt";
    c.err = "t/e.txt";
    c.args = {"-q", "-c", "1", "-note", "12", "in.mid", name};
    c.fsize = row.fsize;
    std::string tmpdir = row.tmpdir[0] == '/' ? row.tmpdir : d.path(row.tmpdir);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    int status = finish(start(c));
    unsetenv("TMPDIR");
    EXPECT_EQ(row.status, status);
    std::string err = row.err;
    size_t at = err.find("NAME");
    if (at != std::string::npos)
        err.replace(at, 4, name);
    Bytes e = readfile(d.path("t/e.txt"));
    EXPECT_EQ(err, std::string(e.begin(), e.end()));
    EXPECT_EQ(row.made, exists(d.path(name)));
    if (row.made) {
        EXPECT_EQ(hex(row.out), hex(readfile(d.path(name))));
    }
    EXPECT_EQ(row.made ? names({"in.mid", "t", name.c_str()}) : names({"in.mid", "t"}), entries(d.path("")));
    EXPECT_EQ(names({"e.txt", "o.txt"}), entries(d.path("t"))) << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Pitchnudge, NoTemporaryBeside, testing::ValuesIn(noroom),
                         [](const testing::TestParamInfo<NoRoomBeside>& i) { return std::string(i.param.name); });

// An output with several names (hard links) is replaced under the given
// name only: the other names keep the old file. Copied over (no room for a
// temporary file beside it), the file itself gets the new bytes, under
// every name.
TEST(AtomicOutput, HardLinks)
{
    TempDir d;
    writefile(d.path("in.mid"), example);
    std::string longname = std::string(246, 'n') + ".mid";
    for (const std::string& out : {std::string("out.mid"), longname}) {
        writefile(d.path(out), oldbytes);
        ASSERT_EQ(0, link(d.path(out).c_str(), d.path("other.mid").c_str()));
        Result r = run("cd '" + d.path("") + "' && '" PITCHNUDGE_EXE "' -q -c 1 -note 12 in.mid " + out);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(example12, readfile(d.path(out)));
        EXPECT_EQ(out == longname ? example12 : oldbytes, readfile(d.path("other.mid"))) << out;
        ASSERT_EQ(0, unlink(d.path("other.mid").c_str()));
        ASSERT_EQ(0, unlink(d.path(out).c_str()));
    }
}

// An empty file name is refused before anything is opened or made.
TEST(AtomicOutput, EmptyNamesRefused)
{
    struct Row {
        const char* in;
        const char* out;
        std::string err;
    } rows[] = {
        {"in.mid", "", "empty output file name\n"},
        {"", "out.mid", "empty input file name\n"},
        {"", "", "empty input file name\n"},
    };
    for (const Row& row : rows) {
        TempDir d;
        writefile(d.path("in.mid"), example);
        Result r = run("cd '" + d.path("") + "' && '" PITCHNUDGE_EXE "' -q -c 1 -note 12 '" + row.in + "' '" +
                       row.out + "'");
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(row.err, r.err);
        EXPECT_EQ(names({"in.mid"}), entries(d.path("")));
    }
}

// ---------------------------------------------------------------------------
// Signals in the middle of a large conversion: the temporary file goes,
// the old file stays, the status is 128 + the signal number.

// About 24 MB of notes in one track: long enough to be caught in the
// middle, in any build.
Bytes large()
{
    const size_t notes = 8 << 20;
    Bytes events;
    events.reserve(notes * 3 + 8);
    events.insert(events.end(), {0x00, 0x90, 0x3C, 0x40});
    for (size_t i = 0; i < notes; i++)
        events.insert(events.end(), {0x00, 0x3C, static_cast<unsigned char>(0x40 + (i & 0x3F))});
    return smf({cat(events, eot)});
}

// Waits until the process has a temporary output file open (hidden beside
// its output or in $TMPDIR, named or not, or made without a name in the
// output's folder) that has grown: the run is then in its middle. False
// when it ended first.
bool working(pid_t pid)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    const std::string gone = " (deleted)";
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        for (const std::string& n : entries(fds)) {
            char buf[4096];
            ssize_t len = readlink((fds + n).c_str(), buf, sizeof buf - 1);
            struct stat st;
            if (len <= 0 || stat((fds + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
                continue;
            std::string target(buf, static_cast<size_t>(len));
            bool nameless = target.size() > gone.size() &&
                            target.compare(target.size() - gone.size(), gone.size(), gone) == 0 &&
                            target.find("/#") != std::string::npos;
            if (nameless || target.find("/.") != std::string::npos)
                return true;
        }
        usleep(1000);
    }
    return false;
}

// Starts the conversion of in.mid into out.mid and waits until the
// temporary output file has grown: the run is then in its middle.
pid_t startlarge(const std::string& dir, int ignored = 0)
{
    Child c;
    c.dir = dir;
    c.out = "o.txt";
    c.err = "e.txt";
    c.args = {"-q", "-c", "1", "-note", "12", "in.mid", "out.mid"};
    c.ignored = ignored;
    pid_t pid = start(c);
    return working(pid) ? pid : -1;  // -1: ended before it was seen working
}

class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, TemporaryFileRemovedOldFileKept)
{
    static const Bytes input = large();
    TempDir d;
    writefile(d.path("in.mid"), input);
    writefile(d.path("out.mid"), oldbytes);
    pid_t pid = startlarge(d.path(""));
    ASSERT_GT(pid, 0) << "the conversion ended before it could be interrupted";
    kill(pid, GetParam());
    // Ended by the signal itself, after the clean-up: a shell reports 128 +
    // the signal number, and a shell loop stops as for any other program.
    int ws = 0;
    ASSERT_EQ(pid, waitpid(pid, &ws, 0));
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == GetParam()) << "wait status " << ws;
    EXPECT_EQ(oldbytes, readfile(d.path("out.mid")));
    EXPECT_EQ(names({"e.txt", "in.mid", "o.txt", "out.mid"}), entries(d.path("")));
}

// Every signal whose default action ends the process.
INSTANTIATE_TEST_SUITE_P(Pitchnudge, Interrupted,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU,
                                         SIGXFSZ, SIGVTALRM, SIGPROF, SIGRTMIN, SIGRTMAX),
                         [](const testing::TestParamInfo<int>& i) {
                             // The signal's description, blanks and signs as "_".
                             std::string name = strsignal(i.param);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// An output with no room for a temporary file beside it is built in
// $TMPDIR: a signal in the middle leaves it as it was, and nothing in
// $TMPDIR.
TEST(Interrupted, OutputToCopyOverKept)
{
    static const Bytes input = large();
    TempDir d;
    writefile(d.path("in.mid"), input);
    std::string name = std::string(246, 'n') + ".mid";
    writefile(d.path(name), oldbytes);
    ASSERT_EQ(0, mkdir(d.path("t").c_str(), 0700));
    Child c;
    c.dir = d.path("");
    c.out = "o.txt";
    c.err = "e.txt";
    c.args = {"-q", "-c", "1", "-note", "12", "in.mid", name};
    setenv("TMPDIR", d.path("t").c_str(), 1);
    pid_t pid = start(c);
    unsetenv("TMPDIR");
    ASSERT_TRUE(working(pid)) << "the conversion ended before it was seen working";
    kill(pid, SIGTERM);
    EXPECT_EQ(128 + SIGTERM, finish(pid));
    EXPECT_EQ(oldbytes, readfile(d.path(name)));
    EXPECT_EQ(names({}), entries(d.path("t")));
    EXPECT_EQ(names({"e.txt", "in.mid", "o.txt", "t", name.c_str()}), entries(d.path("")));
}

// SIGKILL cannot be caught. With the output a regular file behind standard
// output, nothing is left in $TMPDIR (the temporary file there lost its
// name when it was made) and the file stays as the shell left it. With a
// named output, the hidden temporary file beside it is what is left, and
// the README's command finds it.
TEST(Interrupted, KilledLeavesNothingInTmpdir)
{
    static const Bytes input = large();
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named output" : "standard output");
        TempDir d;
        writefile(d.path("in.mid"), input);
        writefile(d.path("out.mid"), oldbytes);
        ASSERT_EQ(0, mkdir(d.path("t").c_str(), 0700));
        Child c;
        c.dir = d.path("");
        c.out = named ? "o.txt" : "out.mid";
        c.err = "e.txt";
        c.args = {"-q", "-c", "1", "-note", "12", "in.mid", named ? "out.mid" : "-"};
        setenv("TMPDIR", d.path("t").c_str(), 1);
        pid_t pid = start(c);
        unsetenv("TMPDIR");
        ASSERT_TRUE(working(pid)) << "the conversion ended before it was seen working";
        kill(pid, SIGKILL);
        EXPECT_EQ(128 + SIGKILL, finish(pid));
        EXPECT_EQ(names({}), entries(d.path("t")));
        if (named) {
            EXPECT_EQ(oldbytes, readfile(d.path("out.mid")));
            Result r = run("cd '" + d.path("") + "' && find . -name '.*.mid." + std::string(6, '?') + "'");
            EXPECT_EQ(0u, r.out.rfind("./.out.mid.", 0)) << r.out;
            EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
        } else {
            // The shell emptied it for ">"; the run never got to write it.
            EXPECT_EQ(Bytes(), readfile(d.path("out.mid")));
        }
    }
}

// A file size limit with its signal at the default (a plain "ulimit -f"):
// the signal ends the program, the temporary file goes, the old file stays.
TEST(Interrupted, FileSizeLimitSignal)
{
    TempDir d;
    writefile(d.path("in.mid"), large());
    writefile(d.path("out.mid"), oldbytes);
    Child c;
    c.dir = d.path("");
    c.out = "o.txt";
    c.err = "e.txt";
    c.args = {"-q", "-c", "1", "-note", "12", "in.mid", "out.mid"};
    c.fsize = 1 << 20;
    c.fsizesignal = true;
    EXPECT_EQ(128 + SIGXFSZ, finish(start(c)));
    EXPECT_EQ(oldbytes, readfile(d.path("out.mid")));
    EXPECT_EQ(names({"e.txt", "in.mid", "o.txt", "out.mid"}), entries(d.path("")));
}

// A signal ignored when the program starts (as nohup does) stays ignored:
// the conversion runs to its end.
TEST(Interrupted, IgnoredSignalStaysIgnored)
{
    TempDir d;
    writefile(d.path("in.mid"), large());
    pid_t pid = startlarge(d.path(""), SIGHUP);
    ASSERT_GT(pid, 0) << "the conversion ended before the signal";
    kill(pid, SIGHUP);
    EXPECT_EQ(0, finish(pid));
    EXPECT_EQ(names({"e.txt", "in.mid", "o.txt", "out.mid"}), entries(d.path("")));
    MidiRead r(d.path("out.mid").c_str());
    EXPECT_EQ(1, r.run());
    EXPECT_EQ(r.size(), static_cast<int32_t>(readfile(d.path("in.mid")).size()));
}

// ---------------------------------------------------------------------------
// Progress: printed only when standard error is a terminal, and cleared
// when the read ends.

struct Terminal {
    int status;
    std::string err;  // what the terminal received
};

// Runs the program with standard error on a pseudo-terminal in raw mode
// (no line-end translation), standard output into the file "stdout".
// seen, when given, is called with the process and all it has written so
// far each time more arrives.
Terminal onterminal(const std::string& dir, const std::vector<std::string>& args,
                    const std::function<void(pid_t, const std::string&)>& seen = nullptr)
{
    Terminal t{-2, ""};
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return t;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios tio;
    if (slave < 0 || tcgetattr(slave, &tio) != 0)
        return t;
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    Child c;
    c.dir = dir;
    c.args = args;
    c.errfd = slave;
    pid_t pid = start(c);
    close(slave);
    // The master reads what the child wrote until its last descriptor of
    // the terminal is closed (EIO).
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        t.err.append(buf, static_cast<size_t>(n));
        if (seen)
            seen(pid, t.err);
    }
    close(master);
    t.status = finish(pid);
    return t;
}

TEST(Progress, OnATerminal)
{
    TempDir d;
    writefile(d.path("in.mid"), example);
    writefile(d.path("bad.mid"), onetrackmissing);
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        // Where each event begins (22, 26 and 30 of 34 bytes), then 100;
        // four blanks clear the line at the end.
        {{"-note", "12", "in.mid", "out.mid"}, 0, warn + "64 %\r76 %\r88 %\r100%\r    \r"},
        {{"-q", "-note", "12", "in.mid", "out.mid"}, 0, ""},
        // The line is cleared before the read-error line (events at 22 and
        // 29 of 33 bytes; the run fails before it reaches 100).
        {{"-c", "1", "-note", "12", "bad.mid", "out.mid"}, 2,
         "66 %\r87 %\r    \rbad.mid: midi read error at 0021\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        Terminal t = onterminal(d.path(""), row.args);
        EXPECT_EQ(row.status, t.status);
        EXPECT_EQ(row.err, t.err);
    }
}

// A signal that ends the program on a terminal leaves no percentage
// behind: the line is cleared before the program ends by the signal.
TEST(Progress, SignalClearsTheLine)
{
    static const Bytes input = large();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir d;
        writefile(d.path("in.mid"), input);
        bool sent = false;
        // Signalled once a percentage stands on the line.
        Terminal t = onterminal(d.path(""), {"-c", "1", "-note", "12", "in.mid", "out.mid"},
                                [&](pid_t pid, const std::string& err) {
                                    if (!sent && err.find("%\r") != std::string::npos) {
                                        kill(pid, sig);
                                        sent = true;
                                    }
                                });
        EXPECT_TRUE(sent) << "no progress was seen";
        EXPECT_EQ(128 + sig, t.status);
        size_t last = t.err.rfind("%\r");
        ASSERT_NE(std::string::npos, last) << t.err;
        EXPECT_EQ("    \r", t.err.substr(last + 2)) << "what follows the last percentage";
        EXPECT_FALSE(exists(d.path("out.mid")));
    }
}

// ---------------------------------------------------------------------------
// Repeated warnings: at most 100 of one text, then one line per text that
// went over, in the order the texts first appeared, before the read-error
// line.

TEST(Warnings, AtMostAHundredOfOneText)
{
    Bytes events = bytes({0x00, 0xC0, 0x80});  // program 128: "invalid program used"
    for (int i = 0; i < 150; i++)
        events = cat(events, bytes({0x00, 0xB0, 0x01, 0x80}));  // value 128: "invalid control value used"
    for (int i = 0; i < 110; i++)
        events = cat(events, bytes({0x00, 0xC0, 0x80}));
    std::string program = "warning: invalid program used\n", control = "warning: invalid control value used\n";
    std::string printed = program;
    for (int i = 0; i < 100; i++)
        printed += control;
    for (int i = 0; i < 99; i++)
        printed += program;
    std::string summary = "warning: 11 more: invalid program used\nwarning: 50 more: invalid control value used\n";

    TempDir d;
    // Read to the end, and cut off after the events (the second track of
    // two is missing).
    writefile(d.path("whole.mid"), smf({cat(events, eot)}));
    writefile(d.path("cut.mid"), cat(mthd(1, 2, 96), mtrk(cat(events, eot))));
    std::string pn = "cd '" + d.path("") + "' && '" PITCHNUDGE_EXE "' -q -c 1 -note 12 ";
    Result whole = run(pn + "whole.mid out.mid");
    EXPECT_EQ(0, whole.status);
    EXPECT_EQ(printed + summary, whole.err);
    Result cut = run(pn + "cut.mid out.mid");
    EXPECT_EQ(2, cut.status);
    EXPECT_EQ(printed + summary + format("cut.mid: midi read error at %04X\n", static_cast<int>(14 + 8 + events.size() + 4)),
              cut.err);

    // On a terminal the progress line is cleared before the summary.
    Terminal t = onterminal(d.path(""), {"-c", "1", "-note", "12", "cut.mid", "out.mid"});
    EXPECT_EQ(2, t.status);
    size_t cleared = t.err.rfind("    \r"), more = t.err.find("warning: 11 more"), error = t.err.find("midi read error");
    EXPECT_NE(std::string::npos, cleared);
    EXPECT_LT(cleared, more);
    EXPECT_LT(more, error);
}

// The writer's warnings are capped the same way, and summed up after the
// reader's: each of these pauses draws one warning from each side.
TEST(Warnings, WriterWarningsCappedToo)
{
    Bytes events;
    for (int i = 0; i < 150; i++)
        events = cat(events, bytes({0x88, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40}));  // 2^24 ticks, note-on
    std::string reader = "warning: Unrealistic large pause found\n";
    std::string writer = "midi write warning: generating unrealistic large pause\n";
    std::string want;
    for (int i = 0; i < 100; i++)
        want += reader + writer;
    want += "warning: 50 more: Unrealistic large pause found\n"
            "midi write warning: 50 more: generating unrealistic large pause\n";

    TempDir d;
    writefile(d.path("in.mid"), smf({cat(events, eot)}));
    Result r = run("cd '" + d.path("") + "' && '" PITCHNUDGE_EXE "' -q -c 1 -note 12 in.mid out.mid");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(want, r.err);
}

// ---------------------------------------------------------------------------
// Inputs that are no regular files are refused without waiting: a FIFO
// that nobody writes to would otherwise block the open for ever.

TEST(Inputs, FifoWithoutWriterRefused)
{
    TempDir d;
    ASSERT_EQ(0, mkfifo(d.path("fifo").c_str(), 0644));
    // The time limit only ends a hang: a working run takes no time.
    Result r = run("cd '" + d.path("") + "' && timeout 60 '" PITCHNUDGE_EXE "' -q -c 1 -note 12 fifo out.mid");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("fifo: not a regular file\n", r.err);
    EXPECT_FALSE(exists(d.path("out.mid")));
}

}  // namespace
