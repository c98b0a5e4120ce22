// The launcher's run: the interpreter set up and started, the command line
// read, then help, version, a usage error, a service command or the server.
#include "launch.h"

#include <pybind11/pybind11.h>

#include "console.h"
#include "init_folder.h"
#include "keys_file.h"
#include "label_layout.h"
#include "options.h"
#include "port_owner.h"
#include "pyglue/text.h"
#include "retention.h"
#include "serve.h"
#include "service.h"
#include "start_up_checks.h"
#include "start_up_failure.h"
#include "storage.h"

namespace launcher {
namespace {

namespace py = pybind11;

// Sets the keys from --keys-file and changes to --workdir, before anything
// reads the keys or the working folder. The keys file is read first, so that
// a relative name means the same file as in a service's installation: one
// in the folder the command was given in. Without one, the working folder's
// keys.env gives the keys the environment does not set.
void enter_working_folder(const Options& options) {
    if (!options.keys_file.is_none()) load_keys_file(options.keys_file);
    if (!options.workdir.is_none()) {
        try {
            py::module_::import("os").attr("chdir")(options.workdir);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            throw StartUpFailure("cannot serve in " + pyglue::printable(options.workdir) + ": " +
                                 pyglue::printable(e.value()) +
                                 " (make a working folder with `ordergate-server init DIR`)");
        }
    }
    if (options.keys_file.is_none()) load_working_folder_keys();
    check_environment_keys();
}

// The errno of a taken address, as the interpreter names it on this system.
bool address_in_use(py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object code = e.value().attr("errno");
    return !code.is_none() && code.equal(py::module_::import("errno").attr("EADDRINUSE"));
}

void serve(const Options& options, const StopNoted& stop_noted) {
    const py::object layout = read_label_layout(options);
    refuse_a_full_folder();
    const py::object upkeep = look_at_storage(options);
    check_printer_library();
    remove_unfinished_print_logs();
    warn_about_set_up();
    start_upkeep(upkeep);
    stop_on_signals(stop_noted);
    try {
        if (options.host_program) serve_as_host_program(options, layout);
        else run_server_module(options, layout);
    } catch (py::error_already_set& e) {
        if (!address_in_use(e)) throw;
        const int port = options.port.cast<int>();
        throw StartUpFailure("port " + std::to_string(port) + " on " +
                             pyglue::printable(options.host) + " is taken" + port_owner(port) +
                             ": stop that server, or serve on another port (--port PORT)");
    }
}

// Everything between the interpreter's start and its end; every Python
// object lives within it.
int run(const StopNoted& stop_noted) {
    try {
        keep_console_output_from_failing();
        py::list argv = py::module_::import("sys").attr("argv");
        const Options options = parse_options(argv[py::slice(1, argv.size(), 1)]);
        switch (options.action) {
        case Options::Action::help:
            write_stdout(usage().c_str());
            return 0;
        case Options::Action::version:
            write_stdout(version().c_str());
            return 0;
        case Options::Action::usage_error:
            write_stderr(
                ("ordergate-server: error: " + options.error + "\n" + short_usage()).c_str());
            return kUsageError;
        case Options::Action::init:
            return init_folder(options);
        case Options::Action::serve:
            break;
        }
        switch (options.service) {
        case Options::Service::install:
        case Options::Service::remove:
            return change_service(options);
        case Options::Service::run:
            return run_as_service(
                options, [&] { enter_working_folder(options); },
                [&] { serve(options, stop_noted); });
        case Options::Service::none:
            break;
        }
        if (refuses_system_folder(options)) return kUsageError;
        enter_working_folder(options);
        serve(options, stop_noted);
        return 0;
    } catch (const StartUpFailure& e) {
        write_stderr(("ordergate-server: " + std::string(e.what()) + "\n").c_str());
        return e.status;
    } catch (py::error_already_set& e) {
        if (stopped_before_serving(e)) {
            write_stderr("ordergate-server: stopped before serving\n");
            return 0;  // as a stop while serving
        }
        e.restore();
        PyErr_Print();  // the traceback; SystemExit exits here with its code
        return 1;
    } catch (const std::exception& e) {  // a conversion of the binding layer that failed
        write_stderr(("ordergate-server: " + std::string(e.what()) + "\n").c_str());
        return 1;
    }
}

}  // namespace

int launch(const SetArguments& set_arguments, const StopNoted& stop_noted) {
    // The launcher's own copy of the server module is the one `import
    // ordergate` finds.
    if (PyImport_AppendInittab("ordergate", PyInit_ordergate) < 0) return 1;
    PyStatus preconfigured = preconfigure_console();
    if (PyStatus_Exception(preconfigured)) Py_ExitStatusException(preconfigured);
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;  // the arguments go to sys.argv, none is an interpreter option
    PyStatus status = set_arguments(&config);
    if (!PyStatus_Exception(status)) status = configure_console(&config);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);

    int exit_code = run(stop_noted);
    if (Py_FinalizeEx() < 0) exit_code = 120;
    return exit_code;
}

}  // namespace launcher
