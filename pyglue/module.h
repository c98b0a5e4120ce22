#pragma once
// Multi-phase module initialisation: the module's code runs in its exec
// slot, so that a launcher can execute the same module under another name.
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

}  // namespace pyglue
