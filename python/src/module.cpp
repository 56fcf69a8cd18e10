// The extension module smfkit._smfkit: the C++ side of the Python package.
// The package (smfkit/__init__.py) wraps these functions, documents them
// and turns their logs into results and exceptions.
#include "read.h"
#include "stream.h"
#include "transpose.h"


PYBIND11_MODULE(_smfkit, m)
{
    namespace sp = smfkit_python;
    namespace py = pybind11;
    m.doc() = "The C++ side of the smfkit package; use the functions of smfkit itself.";
    m.def("read", &sp::read, py::arg("source"), py::arg("merged"));
    m.def("notes", &sp::notes, py::arg("source"), py::arg("merged"), py::arg("close_open"));
    py::class_<sp::EventStream>(m, "EventStream")
        .def(py::init<const py::object&, bool, size_t>(), py::arg("source"), py::arg("merged"), py::arg("chunk_size"))
        .def("next", &sp::EventStream::next)
        .def("close", &sp::EventStream::close)
        .def("log", &sp::EventStream::log);
    m.def("transpose", &sp::transpose, py::arg("job"));
    m.def("transpose_many", &sp::transposemany, py::arg("jobs"), py::arg("workers"), py::arg("progress"));
    m.attr("library_version") = sp::libraryversion();
}
