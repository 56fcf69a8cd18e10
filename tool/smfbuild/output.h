// The output file as a whole or not at all: a named file is written under
// a temporary name beside it (".NAME.XXXXXX") and renamed to its name when
// the run succeeds. Standard output ("-") and outputs that are not regular
// files (a pipe, a terminal, a device) get the file made in $TMPDIR copied
// to them when it is complete, so that a failed run writes nothing there
// and the file is never held in memory. A signal that ends the run
// (SIGINT, SIGTERM, SIGHUP) removes the temporary file.
#ifndef SMFBUILD_OUTPUT_H
#define SMFBUILD_OUTPUT_H

#include <string>
#include <utility>

namespace smfbuild {

class Output {
public:
    explicit Output(std::string name) : name_(std::move(name)) {}
    ~Output() { discard(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The name to write the file under, or null when no file could be
    // made (error() says why; nothing was changed).
    const char* open();
    // After the file was written and closed: it becomes the output. False
    // when that failed (error() says why).
    bool commit();
    // What was written is thrown away.
    void discard();

    const std::string& error() const { return error_; }

private:
    std::string name_;
    std::string temp_;     // the temporary file while there is one
    bool copy_ = false;    // temp_ is copied to the output on commit
    std::string error_;
};

}  // namespace smfbuild

#endif
