// Opening a read's input.
#include "input.h"

#include "smfkit/smfkit.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace smfkit_python {

void raisemidierror(const std::string& text, int64_t position, const std::string& path)
{
    py::object error = py::module_::import("smfkit").attr("MidiError");
    PyErr_SetObject(error.ptr(), error(text, position, path).ptr());
    throw py::error_already_set();
}

bool pathof(const py::handle& source, std::string& path)
{
    if (!py::isinstance<py::str>(source) && !py::hasattr(source, "__fspath__"))
        return false;
    py::object fs = py::module_::import("os").attr("fsencode")(source);
    path = fs.cast<std::string>();
    return true;
}

Input::Input(const py::handle& source)
{
    if (pathof(source, name_)) {
        if (name_.find('\0') != std::string::npos)
            throw py::value_error("embedded null byte in path");
        // Without blocking: opening a FIFO that no program writes to would
        // wait for ever before its kind could be checked.
        int fd = open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
            errno = EISDIR;
        }
        if (fd < 0) {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, name_.c_str());
            throw py::error_already_set();
        }
        const char* refusal = nullptr;
        if (!S_ISREG(st.st_mode))
            refusal = "not a regular file";
        else if (st.st_size > InFile::maxsize)
            refusal = "file too large (more than 2 GiB)";
        if (refusal) {
            close(fd);
            raisemidierror(refusal, 0, name_);
        }
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0)
            fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        size_ = static_cast<int32_t>(st.st_size);
        file_ = fdopen(fd, "rb");
        if (!file_) {
            close(fd);
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, name_.c_str());
            throw py::error_already_set();
        }
        return;
    }
    if (!PyObject_CheckBuffer(source.ptr()))
        throw py::type_error("expected a path (str or os.PathLike) or the file's bytes (bytes, bytearray, "
                             "memoryview)");
    buffer_ = py::reinterpret_borrow<py::buffer>(source).request();
    if (buffer_.itemsize != 1 || buffer_.ndim > 1 || (buffer_.ndim == 1 && buffer_.strides[0] != 1))
        throw py::type_error("a buffer of the file's bytes must be contiguous single bytes");
    if (buffer_.size > InFile::maxsize)
        raisemidierror("file too large (more than 2 GiB)", 0, "<bytes>");
    data_ = static_cast<const unsigned char*>(buffer_.ptr);
    size_ = static_cast<int32_t>(buffer_.size);
    name_ = "<bytes>";
}

Input::~Input()
{
    if (file_)
        std::fclose(file_);
}

}  // namespace smfkit_python
