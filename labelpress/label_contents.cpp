/*
 * Reads an order's members one after another and turns each value into the object to draw.
 * take_contents() makes the lookups and the "NULL" and not-found substitutions, then drawn()
 * accepts or refuses the value, using holds_unprintable() for texts. The first refusal ends the
 * walk, its index being the result.
 */
#include "label_contents.h"

#include "pyglue/names.h"
#include "pyglue/text.h"

namespace labelpress {

namespace {

const pyglue::Name kGet("get"), kNull("NULL"), kBlank(" ");

bool holds_unprintable(py::handle text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    const int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if ((c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// What is drawn for a member's value; a null object for a value that
// cannot be drawn.
py::object drawn(py::handle value) {
    if (PyUnicode_Check(value.ptr())) {
        if (PyUnicode_READY(value.ptr()) < 0) throw py::error_already_set();
        if (holds_unprintable(value)) return py::object();
        return py::reinterpret_borrow<py::object>(value);
    }
    // Python's bool is a subclass of int, so PyLong_Check alone would let True through as a
    // number.
    if ((PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) || PyFloat_Check(value.ptr()))
        return pyglue::text_form(value);
    return py::object();
}

}  // namespace

std::size_t take_contents(py::handle data, const LabelSteps& steps,
                          std::vector<py::object>& contents) {
    const auto& members = steps.members();
    // Entries from a refused member onwards stay null objects, so contents is complete only when
    // the result equals members.size().
    contents.assign(members.size(), py::object());
    py::object get = pyglue::attr(data, kGet);
    for (std::size_t i = 0; i < members.size(); ++i) {
        py::object value = pyglue::call(get, members[i].name);
        const int differs = PyObject_RichCompareBool(value.ptr(), kNull.get(), Py_NE);
        if (differs < 0) throw py::error_already_set();
        if (!differs) {
            contents[i] = py::reinterpret_borrow<py::object>(kBlank.get());
            continue;
        }
        // A not-found text takes the value's place before drawn(), so it has to pass the same
        // check.
        if (value.is_none()) value = members[i].not_found;
        contents[i] = drawn(value);
        if (!contents[i]) return i;
    }
    return members.size();
}

}  // namespace labelpress
