// Interned names, and module globals looked up and bound as the
// interpreter does.
#include "names.h"

namespace pyglue {

PyObject* Name::get() const {
    if (!object_) {
        object_ = PyUnicode_InternFromString(text_);
        if (!object_) throw py::error_already_set();
    }
    return object_;
}

namespace {

// The namespace of the interpreter's builtins module: what a module written
// in Python has as its __builtins__, whatever builtins the calling code
// runs with (exec with a __builtins__ of its own, for one). The interpreter
// keeps it for its whole life.
PyObject* builtins_namespace() {
    static PyObject* const names = [] {
        PyObject* builtins = PyImport_AddModule("builtins");
        if (!builtins) throw py::error_already_set();
        return PyModule_GetDict(builtins);
    }();
    return names;
}

}  // namespace

py::object global(py::handle module, const Name& name) {
    PyObject* key = name.get();
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), key);
    if (!value && !PyErr_Occurred()) value = PyDict_GetItemWithError(builtins_namespace(), key);
    if (!value) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name.text());
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

void set_global(py::handle module, const Name& name, py::handle value) {
    if (PyDict_SetItem(PyModule_GetDict(module.ptr()), name.get(), value.ptr()) < 0)
        throw py::error_already_set();
}

}  // namespace pyglue
