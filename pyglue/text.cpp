// Texts joined with str concatenation, a str's UTF-8 form and the bytes
// of a bytes object.
#include "text.h"

namespace pyglue {

py::str join(std::initializer_list<py::handle> parts) {
    py::object text = py::str("");
    for (py::handle part : parts) {
        PyObject* joined = PyUnicode_Concat(text.ptr(), part.ptr());
        if (!joined) throw py::error_already_set();
        // The concatenation returns a new reference, which is taken over here while the previous
        // partial text is released. With no parts the result is the empty str.
        text = py::reinterpret_steal<py::object>(joined);
    }
    return py::reinterpret_steal<py::str>(text.release());
}

// The view points into the UTF-8 buffer that the str itself keeps, so it is valid only while that
// str lives. `out` is left unchanged when the result is false.
bool utf8_of(py::handle value, std::string_view& out) {
    if (!PyUnicode_Check(value.ptr())) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) {
        // Other errors, such as running out of memory, must reach the caller instead of passing
        // for a text without a UTF-8 form.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
        PyErr_Clear();  // lone surrogates
        return false;
    }
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

std::string printable(py::handle value) {
    PyObject* encoded =
        PyUnicode_AsEncodedString(text_form(value).ptr(), "utf-8", "backslashreplace");
    if (!encoded) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(encoded);
}

std::string_view bytes_view(py::handle bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) < 0) throw py::error_already_set();
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace pyglue
