// Texts as the interpreter makes them: a value's text form, texts joined
// with str concatenation, a str's UTF-8 form and the bytes of a bytes
// object.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace pyglue {

namespace py = pybind11;

// The value's text form, as the interpreter's `str` gives it. (Converting a
// py::object with py::str keeps a str subclass as it is, skipping its
// __str__.)
inline py::str text_form(py::handle value) { return py::str(value); }

// Texts joined with the interpreter's str concatenation (TypeError for a
// part that is not a str).
py::str join(std::initializer_list<py::handle> parts);

// The UTF-8 form of a str in `out`; false for anything else, and for a str
// that has no UTF-8 form (lone surrogates).
bool utf8_of(py::handle value, std::string_view& out);

// The value's text form as UTF-8, with backslash escapes for what has no
// UTF-8 form (lone surrogates): for the messages that C++ code writes.
std::string printable(py::handle value);

// The bytes of a bytes object (TypeError for anything else).
std::string_view bytes_view(py::handle bytes);

}  // namespace pyglue
