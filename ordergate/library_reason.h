// The printer library's reason for a failed open or print, for the order's
// event. The Linux library says it through an optional export, lasterrorW;
// a library without it (the vendor's) gives no reason.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// The text of the first failure the library reported on this thread since
// its last open, or None when there was none or the library cannot say.
py::object library_reason(py::handle module, py::handle tsclibrary);

}  // namespace ordergate
