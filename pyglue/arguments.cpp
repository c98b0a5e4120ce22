// Binding a call's positional and keyword arguments to the parameters,
// and the TypeError of each way a call can miss them.
#include "arguments.h"

namespace pyglue {
namespace {

// On a surplus, `given` is the number of positional arguments; on a gap it is the index of the
// first unfilled parameter. With two parameters and only the second passed by keyword, the text
// says 2 are needed and 0 given.
bool too_few_or_many(const char* function, Py_ssize_t nparams, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 function, "exactly", nparams, nparams == 1 ? "" : "s", given);
    return false;
}

bool names(PyObject* key, const char* param) {
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, param) == 0;
}

Py_ssize_t param_index(PyObject* key, const char* const* params, Py_ssize_t nparams) {
    for (Py_ssize_t i = 0; i < nparams; ++i)
        if (names(key, params[i])) return i;
    return -1;
}

// Keywords are checked first, so a call with both kinds gets the keyword message.
bool reject_without_params(const char* function, Py_ssize_t nargs, Py_ssize_t nkw) {
    if (nkw > 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", function);
        return false;
    }
    if (nargs > 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", function, nargs);
        return false;
    }
    return true;
}

// A keyword that filled no parameter: report why.
bool reject_keyword(const char* function, PyObject* key, const char* const* params,
                    Py_ssize_t nparams) {
    // This test must come first: the %U in the later messages needs a str object.
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
    } else if (param_index(key, params, nparams) >= 0) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                     function, key);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                     key);
    }
    return false;
}

}  // namespace

bool bind_arguments(const char* function, const char* const* params, Py_ssize_t nparams,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nparams == 0) return reject_without_params(function, nargs, nkw);
    if (nargs > nparams) return too_few_or_many(function, nparams, nargs);

    // The vectorcall layout puts the keyword values right after the nargs positional ones, so
    // keyword k has its value at args[nargs + k]. No reference is taken for what goes into `out`.
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    Py_ssize_t used = 0;
    for (Py_ssize_t i = nargs; i < nparams; ++i) {
        out[i] = nullptr;
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (names(PyTuple_GET_ITEM(kwnames, k), params[i])) {
                out[i] = args[nargs + k];
                ++used;
                break;
            }
        }
        if (!out[i]) return too_few_or_many(function, nparams, i);
    }
    // Every parameter is filled by now; a lower count means that some keyword repeats a positional
    // argument or names no parameter.
    if (used == nkw) return true;

    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // An unknown name gives -1, which is below nargs even when nargs is 0, so one test finds
        // both kinds. With parameters (a, b), one positional argument and keywords b and a, b has
        // index 1 and is passed over, while a has index 0 and is reported as a duplicate.
        if (param_index(key, params, nparams) < nargs)
            return reject_keyword(function, key, params, nparams);
    }
    return true;  // not reached: an unused keyword is one of the cases above
}

}  // namespace pyglue
