// The input of a read: a path (str, bytes or os.PathLike), opened and
// checked here, or a buffer holding a file's bytes (bytes, bytearray,
// memoryview, a numpy array of bytes), read where it lies.
#ifndef SMFKIT_PYTHON_INPUT_H
#define SMFKIT_PYTHON_INPUT_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace smfkit_python {

namespace py = pybind11;

class Input {
public:
    // Opens source; raises OSError (FileNotFoundError, IsADirectoryError,
    // PermissionError) for a path that cannot be read, MidiError for one
    // that is not a regular file or is over 2 GiB, TypeError for anything
    // that is neither a path nor a buffer. Needs the GIL.
    explicit Input(const py::handle& source);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // A file: its name and the open stream (the reader reads it, this object
    // closes it); a buffer: its bytes. size: the bytes of either.
    bool isfile() const { return file_ != nullptr; }
    const char* name() const { return name_.c_str(); }
    FILE* file() const { return file_; }
    const unsigned char* data() const { return data_; }
    int32_t size() const { return size_; }

private:
    std::string name_;
    FILE* file_ = nullptr;
    py::buffer_info buffer_;
    const unsigned char* data_ = nullptr;
    int32_t size_ = 0;
};

// Raises smfkit.MidiError(text, position, path).
[[noreturn]] void raisemidierror(const std::string& text, int64_t position, const std::string& path);

// The file-system path of source (str, bytes, os.PathLike), or false.
bool pathof(const py::handle& source, std::string& path);

}  // namespace smfkit_python

#endif
