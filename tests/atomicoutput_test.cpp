// The atomic output in-process, as any tool uses it for its OUT argument:
// which names are descriptors, and what commit and discard leave behind
// for each kind of output.
#include "atomicoutput.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testutil;

namespace {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The names in a folder, sorted: a temporary file left behind shows here.
std::string names(const std::string& dir)
{
    std::string s;
    for (const std::string& n : testutil::listing(dir))
        s += n + " ";
    return s;
}

// TMPDIR set while the object lives.
class Tmpdir {
public:
    explicit Tmpdir(const std::string& dir) { setenv("TMPDIR", dir.c_str(), 1); }
    ~Tmpdir() { unsetenv("TMPDIR"); }
};

}  // namespace

TEST(AtomicOutputNames, Descriptors)
{
    TempDir d;
    int fd = open(d.path("f").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 3);
    int closed = fd + 1;
    ASSERT_EQ(-1, fcntl(closed, F_GETFD));
    std::string n = std::to_string(fd);
    ASSERT_EQ(0, symlink(("/dev/fd/" + n).c_str(), d.path("link").c_str()));
    const std::pair<std::string, int> rows[] = {
        {"-", 1},
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/fd/1", 1},
        {"/dev/fd/" + n, fd},
        {"/proc/self/fd/" + n, fd},
        {"/proc/" + std::to_string(getpid()) + "/fd/" + n, fd},
        {d.path("link"), fd},  // a link to a descriptor's name
        {"/dev/fd/" + std::to_string(closed), -1},
        {"/dev/fd/" + n + "x", -1},
        {"/dev/fd/", -1},
        {d.path("f"), -1},        // a file, not the one behind standard output
        {"", -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.second, AtomicOutput::descriptorof(row.first.c_str())) << row.first;
    close(fd);
}

// Each kind of output, given "new" and then committed or discarded: what
// the output holds afterwards, and that no temporary file is left.
TEST(AtomicOutputKinds, CommitAndDiscard)
{
    struct Row {
        const char* name;
        bool descriptor;  // the output is "/dev/fd/N" of a file opened for appending
        bool old;         // the file holds "old" first
        bool tmpdir;      // $TMPDIR exists
        bool commit;
        std::string after;
    } rows[] = {
        {"new_file", false, false, true, true, "new"},
        {"replaced_file", false, true, true, true, "new"},
        {"discarded_new_file", false, false, true, false, "(none)"},
        {"discarded_old_file", false, true, true, false, "old"},
        {"no_tmpdir_needed_beside", false, true, false, true, "new"},
        {"descriptor_appended", true, true, true, true, "oldnew"},
        {"descriptor_in_memory", true, true, false, true, "oldnew"},
        {"descriptor_discarded", true, true, true, false, "old"},
        {"descriptor_in_memory_discarded", true, true, false, false, "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir d;
        ASSERT_EQ(0, mkdir(d.path("t").c_str(), 0700));
        Tmpdir env(row.tmpdir ? d.path("t") : d.path("missing"));
        std::string path = d.path("out.txt");
        if (row.old)
            writefile(path, {'o', 'l', 'd'});
        int fd = -1;
        std::string name = path;
        if (row.descriptor) {
            fd = open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            name = "/dev/fd/" + std::to_string(fd);
        }
        {
            AtomicOutput out(name);
            FILE* f = out.open();
            ASSERT_NE(nullptr, f) << out.error();
            std::fputs("new", f);
            ASSERT_EQ(0, std::fclose(f));
            if (row.commit)
                EXPECT_TRUE(out.commit()) << out.error();
            else
                out.discard();
        }
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(row.after, exists(path) ? text(readfile(path)) : "(none)");
        EXPECT_EQ(exists(path) ? "out.txt t " : "t ", names(d.path("")));
        EXPECT_EQ("", names(d.path("t")));
    }
}

// A new file has no name in its folder until it is committed, then gets
// the mode creating it gives. A file of its name made meanwhile is
// replaced; a link that points to no file gets its file made.
TEST(AtomicOutputKinds, NewFileNamedOnCommit)
{
    struct Row {
        const char* name;
        bool dangling;  // out.txt is a link to a missing file.txt
        bool meanwhile; // out.txt is made while the output is written
        std::string names;  // the folder afterwards
    } rows[] = {
        {"new_file", false, false, "out.txt "},
        {"made_meanwhile", false, true, "out.txt "},
        {"through_a_dangling_link", true, false, "file.txt out.txt "},
    };
    mode_t saved = umask(027);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir d;
        std::string path = d.path("out.txt"), target = row.dangling ? d.path("file.txt") : path;
        if (row.dangling) {
            ASSERT_EQ(0, symlink("file.txt", path.c_str()));
        }
        std::string before = names(d.path(""));
        AtomicOutput out(path);
        FILE* f = out.open();
        ASSERT_NE(nullptr, f) << out.error();
        std::fputs("new", f);
        ASSERT_EQ(0, std::fclose(f));
        EXPECT_EQ(before, names(d.path(""))) << "a name before the commit";
        if (row.meanwhile)
            writefile(path, {'o', 't', 'h', 'e', 'r'});
        EXPECT_TRUE(out.commit()) << out.error();
        EXPECT_EQ("new", text(readfile(path)));
        EXPECT_EQ(row.names, names(d.path("")));
        struct stat st;
        ASSERT_EQ(0, stat(target.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777);
    }
    umask(saved);
}

// Refusals, before anything is made or changed.
TEST(AtomicOutputKinds, Refused)
{
    TempDir d;
    Tmpdir env(d.path("missing"));
    // No room for ".NAME.XXXXXX" beside an existing file's name of 250
    // bytes, nor in $TMPDIR.
    std::string base = std::string(246, 'n') + ".mid";
    std::string longname = d.path(base);
    writefile(longname, Bytes{'o', 'l', 'd'});
    const std::pair<std::string, std::string> rows[] = {
        {"", "empty output file name"},
        {longname, "cannot create a temporary file for " + longname + ": No such file or directory"},
        {d.path("nofolder/out.mid"), d.path("nofolder/out.mid") + ": No such file or directory"},
        {d.path(std::string(256, 'n')), d.path(std::string(256, 'n')) + ": File name too long"},
    };
    for (const auto& row : rows) {
        AtomicOutput out(row.first);
        EXPECT_EQ(nullptr, out.open()) << row.first;
        EXPECT_EQ(row.second, out.error());
    }
    EXPECT_EQ(base + " ", names(d.path("")));
    EXPECT_EQ("old", text(readfile(longname)));
}
