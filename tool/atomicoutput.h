// An output that appears complete or not at all, for the tools' OUT
// arguments.
//
// A new regular file is made without a name in its folder and linked to
// its name on commit; an existing one is replaced by a file written under a
// hidden temporary name beside it (".NAME.XXXXXX", also where the file
// system makes no nameless files) and renamed to its name on commit. So a
// refused, failed or interrupted run leaves an existing file untouched and
// no partial file behind. Where no temporary file can be made beside an
// existing file (a name too long for one, a folder the user cannot write),
// it is made in $TMPDIR and copied over the output on commit; where none
// can be made there either, open() refuses before anything is touched.
//
// A name of an open descriptor of the process ("-" and /dev/stdout for
// descriptor 1, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or another name of
// the file behind standard output) is that descriptor, never opened again by
// its name (which would truncate what a shell opened with ">>"). A pipe, a
// terminal or a device gets the output directly; a file or a socket gets it
// at its position on commit, from a temporary file in $TMPDIR whose name is
// removed at once, or from memory when no temporary file can be made.
//
// Use: open() gives the stream to write into; close it (fclose, or a
// MidiWrite's finish) before commit() or discard(). Signals handled by
// installsignalhandlers() remove the temporary file meanwhile.
#ifndef TOOL_ATOMICOUTPUT_H
#define TOOL_ATOMICOUTPUT_H

#include <cstdio>
#include <string>
#include <sys/types.h>

class AtomicOutput {
public:
    // name is the output's name as given ("-" is standard output).
    explicit AtomicOutput(std::string name);
    // Discards what was not committed.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // The open descriptor of this process that name stands for, or -1.
    static int descriptorof(const char* name);
    // True when name stands for standard output. The texts a program would
    // print on standard output then belong elsewhere.
    static bool isstdout(const char* name) { return descriptorof(name) == 1; }

    // The stream to write the output into, or null when nothing could be
    // opened; error() then says why in one line ("NAME: system error",
    // "cannot create a temporary file for NAME: system error", "empty
    // output file name"), and nothing was created or changed.
    FILE* open();

    // After the stream was closed: the output becomes what was written to
    // it. False when that failed (error() says why; writefailed() tells a
    // failed write, such as a full disk, from a failed rename); an existing
    // output then stays as it was where the failure allows it.
    bool commit();
    // After the stream was closed: what was written is thrown away.
    void discard();

    const std::string& error() const { return error_; }
    bool writefailed() const { return writefailed_; }

private:
    FILE* todescriptor(int fd);
    FILE* stream(int fd);
    int nameless();
    int beside(mode_t mode);
    bool linkname();
    bool closecopy(int out, bool copied);
    bool copyover();
    void fail(const std::string& what, int err);
    void removetemporary();

    enum Kind {
        direct,    // the stream writes the output itself
        linknew,   // a file without a name, linked as target_
        replace,   // a temporary file renamed to target_
        copyto,    // a temporary file copied over target_
        copyfd,    // a temporary file copied to descriptor fd_
        memoryfd,  // the output in memory, written to descriptor fd_
    };
    std::string name_;
    std::string target_;  // the file a named output replaces
    std::string temp_;    // the temporary file's name while it has one
    Kind kind_ = direct;
    int fd_ = -1;         // the descriptor the output is
    int tempfd_ = -1;     // the temporary file, read back for a copy
    int slot_ = -1;       // its registration for the signal handler
    char* memory_ = nullptr;  // the memory stream's bytes
    size_t memorysize_ = 0;
    std::string error_;
    bool writefailed_ = false;
};

#endif
