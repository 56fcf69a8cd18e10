// The whole-file reads behind smfkit.read and smfkit.notes.
#ifndef SMFKIT_PYTHON_READ_H
#define SMFKIT_PYTHON_READ_H

#include <pybind11/pybind11.h>

namespace smfkit_python {

namespace py = pybind11;

// (records as uint8 array, payload bytes, log dict)
py::tuple read(const py::object& source, bool merged);
// (notes as uint8 array, log dict); closeopen: notes still open when their
// track ends end there, else they are left out.
py::tuple notes(const py::object& source, bool merged, bool closeopen);

// The library's version banner.
const char* libraryversion();

}  // namespace smfkit_python

#endif
