// ordergate-server: runs the server module as the main module of an
// embedded interpreter, as `python -m ordergate` would for a module written
// in Python. The module's start-up block loads ./libs/TSCLIB.dll and serves
// on port 12345; Ctrl-C (or SIGTERM) stops it in order, and the interpreter
// waits for the open connections' threads before the process exits.
#include <Python.h>

#include "launcher/run_launcher.h"

extern "C" PyObject* PyInit_ordergate();

namespace {

// Ctrl-C (SIGINT) and SIGTERM, as sent by service managers, stop the server
// in order. SIGINT gets its handler also when the process started with it
// ignored, as a shell's background job does.
int stop_on_signals() {
    PyObject* globals = PyDict_New();
    if (!globals) return -1;
    PyObject* result = PyRun_String(
        "import signal\n"
        "for number in (signal.SIGINT, signal.SIGTERM):\n"
        "    signal.signal(number, signal.default_int_handler)\n",
        Py_file_input, globals, globals);
    Py_DECREF(globals);
    if (!result) return -1;
    Py_DECREF(result);
    return 0;
}

PyObject* main_spec() {
    PyObject* machinery = PyImport_ImportModule("importlib.machinery");
    if (!machinery) return nullptr;
    PyObject* spec = PyObject_CallMethod(machinery, "ModuleSpec", "sO", "__main__", Py_None);
    Py_DECREF(machinery);
    return spec;
}

// Creates the server module under the name "__main__", registers it as the
// main module and executes it. Returns false with an exception set.
bool run_server_module() {
    PyObject* definition = PyInit_ordergate();
    if (!definition) return false;
    PyObject* spec = main_spec();
    if (!spec) return false;
    PyObject* module =
        PyModule_FromDefAndSpec(reinterpret_cast<PyModuleDef*>(definition), spec);
    Py_DECREF(spec);
    if (!module) return false;
    bool ok = PyDict_SetItemString(PyImport_GetModuleDict(), "__main__", module) == 0 &&
              PyModule_ExecDef(module, reinterpret_cast<PyModuleDef*>(definition)) == 0;
    Py_DECREF(module);
    return ok;
}

}  // namespace

int run_launcher(PyConfig* config) {
    PyStatus status = Py_InitializeFromConfig(config);
    PyConfig_Clear(config);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);

    int exit_code = 0;
    if (stop_on_signals() < 0 || !run_server_module()) {
        PyErr_Print();  // the traceback; SystemExit exits here with its code
        exit_code = 1;
    }
    if (Py_FinalizeEx() < 0) exit_code = 120;
    return exit_code;
}

#ifndef _WIN32  // Windows starts at wmain (windows_entry.cpp)
int main(int argc, char** argv) {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;  // the arguments go to sys.argv, none is an interpreter option
    PyStatus status = PyConfig_SetBytesArgv(&config, argc, argv);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        Py_ExitStatusException(status);
    }
    return run_launcher(&config);
}
#endif
