// An output that appears complete or not at all, for the tools' OUT
// arguments.
//
// A regular file is written under a hidden temporary name beside it
// (".NAME.XXXXXX") and renamed to its name on commit, so that a refused,
// failed or interrupted run leaves an existing file untouched and no partial
// file behind. An output that is standard output ("-", or another name of
// the file behind it) is made in a temporary file in $TMPDIR (its name
// removed at once) and copied to the descriptor at its position on commit,
// so that ">>" appends. Pipes, terminals and devices are written directly.
//
// Use: open() gives the stream to write into; close it (fclose, or a
// MidiWrite's finish) before commit() or discard(). Signals handled by
// installsignalhandlers() remove the temporary file meanwhile.
#ifndef TOOL_ATOMICOUTPUT_H
#define TOOL_ATOMICOUTPUT_H

#include <cstdio>
#include <string>

class AtomicOutput {
public:
    // name is the output's name as given ("-" is standard output).
    explicit AtomicOutput(std::string name);
    // Discards what was not committed.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // True when name stands for standard output: "-", /dev/stdout and its
    // other names, or any other name of the file standard output is. The
    // texts a program would print on standard output then belong elsewhere.
    static bool isstdout(const char* name);

    // The stream to write the output into, or null when nothing could be
    // opened; error() then says why in one line ("NAME: system error"),
    // and nothing was created or changed.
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
    FILE* tostandardoutput();
    FILE* stream(int fd);
    void fail(const std::string& what, int err);
    void removetemporary();

    enum Kind {
        direct,   // the stream writes the output itself
        replace,  // a temporary file renamed to target_
        copy,     // a temporary file copied to standard output
    };
    std::string name_;
    std::string target_;  // the file a named output replaces
    std::string temp_;    // the temporary file's name while it has one
    Kind kind_ = direct;
    int tempfd_ = -1;     // the temporary file, read back for a copy
    int slot_ = -1;       // its registration for the signal handler
    std::string error_;
    bool writefailed_ = false;
};

#endif
