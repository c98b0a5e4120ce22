// Multi-phase module initialisation: the module's code runs in its exec
// slot, so that a launcher can execute the same module under another name.
#pragma once
#include "function.h"

namespace pyglue {

template <void (*Exec)(py::handle module)>
int exec_slot(PyObject* module) {
    PyObject* done = guarded([&] {
        Exec(module);
        return py::none();
    });
    if (!done) return -1;
    Py_DECREF(done);
    return 0;
}

// The module definition of a module whose code is `Exec`; the value for its
// PyInit_<name> function to return.
template <void (*Exec)(py::handle module)>
PyObject* define_module(const char* name, const char* doc) {
    static PyModuleDef_Slot slots[] = {
        {Py_mod_exec, reinterpret_cast<void*>(&exec_slot<Exec>)},
        {0, nullptr},
    };
    static PyModuleDef definition = {
        PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, slots, nullptr, nullptr, nullptr,
    };
    return PyModuleDef_Init(&definition);
}

}  // namespace pyglue
