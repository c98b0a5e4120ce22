#include "library_reason.h"

#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kLasterror("lasterrorW"), kCtypes("ctypes"), kCWcharP("c_wchar_p"),
    kRestype("restype");

// The library's export, or None when the library has none: ctypes raises
// AttributeError for a symbol the library does not hold.
py::object export_or_none(py::handle tsclibrary) {
    PyObject* function = PyObject_GetAttr(tsclibrary.ptr(), kLasterror.get());
    if (function) return py::reinterpret_steal<py::object>(function);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
}

}  // namespace

py::object library_reason(py::handle module, py::handle tsclibrary) {
    py::object function = export_or_none(tsclibrary);
    if (function.is_none()) return function;
    // The export returns a wide text (null for none), which ctypes reads
    // only when told.
    py::object wide = pyglue::attr(pyglue::global(module, kCtypes), kCWcharP);
    if (PyObject_SetAttr(function.ptr(), kRestype.get(), wide.ptr()) < 0)
        throw py::error_already_set();
    return function();
}

}  // namespace ordergate
