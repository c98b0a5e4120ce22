// Binding a call's arguments to named parameters, with the interpreter's
// TypeError texts.
#pragma once
#include <Python.h>

namespace pyglue {

// Binds the arguments of a vectorcall to the parameters named in `params`:
// positional arguments first, then keywords by name. On success every slot
// of `out` holds a borrowed reference. On failure raises TypeError with the
// interpreter's texts and returns false; nothing else has happened then.
bool bind_arguments(const char* function, const char* const* params, Py_ssize_t nparams,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

}  // namespace pyglue
