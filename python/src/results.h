// Handing results of a read to Python: records as numpy bytes without a
// copy, and the read's log as a dict.
#ifndef SMFKIT_PYTHON_RESULTS_H
#define SMFKIT_PYTHON_RESULTS_H

#include "eventreader.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace smfkit_python {

namespace py = pybind11;

// The bytes of v as a one-dimensional uint8 array that owns them; the
// Python side views it with the records' dtype.
template <class T>
py::array handover(std::vector<T>&& v)
{
    auto* owned = new std::vector<T>(std::move(v));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array(py::dtype("uint8"), {static_cast<py::ssize_t>(owned->size() * sizeof(T))},
                     {static_cast<py::ssize_t>(1)}, reinterpret_cast<const unsigned char*>(owned->data()), free);
}

// {"format", "ntracks", "division", "errors", "warnings", "dropped_warnings",
//  "ok", "position"}: errors and warnings as lists of (position, text).
py::dict logdict(const ReadLog& log, bool ok, int64_t failpos);

}  // namespace smfkit_python

#endif
