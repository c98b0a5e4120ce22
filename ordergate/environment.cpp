/*
 * Reads a setting through Python's os.environ, so changes that Python code made there count.
 */
#include "environment.h"

namespace ordergate {

py::object environment_setting(const char* variable, std::string& utf8) {
    py::object value = py::module_::import("os").attr("environ").attr("get")(variable);
    // When the variable is unset, utf8 keeps what the caller had in it.
    if (value.is_none()) return value;
    PyObject* encoded = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass");
    if (!encoded) throw py::error_already_set();
    utf8 = py::reinterpret_steal<py::bytes>(encoded);
    return value;
}

}  // namespace ordergate
