// transpose and transpose_many: the tool's conversion, in-process, with
// the GIL released, one run per job on as many threads as asked.
#ifndef SMFKIT_PYTHON_TRANSPOSE_H
#define SMFKIT_PYTHON_TRANSPOSE_H

#include <pybind11/pybind11.h>

namespace smfkit_python {

namespace py = pybind11;

// job: (src, dst, note, velocity, volume, channels, keeppartial) with
// channels a mask of 16 bits (bit 9 is channel 10); the caller has checked
// every value. The outcome: (status as the tool's exit status, or -1 when
// src and dst are the same file and nothing was done, [(kind
// "error"/"warning", line as printed, "stdout"/"stderr", position or
// -1)]).
py::tuple transpose(const py::tuple& job);

// The jobs on `workers` threads (at least 1); progress, when not None, is
// called on the calling thread with the number of jobs finished since its
// last call, at most every 50 ms and once at the end. The outcomes in the
// order of the jobs. A KeyboardInterrupt (or an exception from progress)
// lets the running jobs finish, starts no more, and propagates.
py::list transposemany(const py::list& jobs, int workers, const py::object& progress);

}  // namespace smfkit_python

#endif
