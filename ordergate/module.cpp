// The server module's execution: standard-library imports, the printer
// module, the handshake keys, the logger with its rotating log file and
// console handler, the server's functions, and the start-up block when the
// module runs as the main module.
#include "connection_cap.h"
#include "connection.h"
#include "drain.h"
#include "keys.h"
#include "listener.h"
#include "log.h"
#include "order_events.h"
#include "pyglue/module.h"
#include "start_up.h"

namespace ordergate {
namespace {

using pyglue::Name;

// Has to agree with the suffix of PyInit_ordergate below, by which the interpreter finds the entry
// point.
constexpr const char* kModuleName = "ordergate";

const Name kSocket("socket"), kThreading("threading"), kJson("json"), kLogging("logging"),
    kBinascii("binascii"), kCtypes("ctypes"), kRotatingFileHandler("RotatingFileHandler"),
    kDatetime("datetime"), kLabelpress("labelpress"), kLogger("logger"),
    kFileHandler("file_handler"), kFileFormatter("file_formatter"),
    kConsoleHandler("console_handler"), kConsoleFormatter("console_formatter"),
    kTsclibrary("tsclibrary"), kPrterName("PrterName"), kHost("HOST"), kPort("PORT");

constexpr const char* kLogFormat = "%(asctime)s - %(levelname)s - %(message)s";
// A relative path: the handler resolves it against the working directory at the time the module
// executes.
constexpr const char* kLogFile = "tcpserve.log";
// 5 * 1024 * 1024 bytes, or 5 MiB a file. With the current file and five backups the log takes up
// to about 30 MiB.
constexpr long kLogMaxBytes = 5242880;
constexpr int kLogBackups = 5;

void bind_imports(py::handle module) {
    // These globals are looked up again when they are used (the listener takes socket and
    // threading from them, the order events json), so a name dropped here fails only at that later
    // call.
    for (const Name* name : {&kSocket, &kThreading, &kJson, &kLogging, &kBinascii, &kCtypes})
        pyglue::set_global(module, *name, py::module_::import(name->text()));
    // Importing logging alone does not load its handlers submodule, so it is imported by its full
    // name.
    pyglue::set_global(module, kRotatingFileHandler,
                       py::module_::import("logging.handlers").attr("RotatingFileHandler"));
    pyglue::set_global(module, kDatetime, py::module_::import("datetime").attr("datetime"));
    pyglue::set_global(module, kLabelpress, py::module_::import("labelpress"));
}

void bind_logger(py::handle module) {
    using namespace pybind11::literals;
    py::object logging = pyglue::global(module, kLogging);
    py::object logger = logging.attr("getLogger")("tcp_server");
    pyglue::set_global(module, kLogger, logger);
    // Without a level of its own the logger would inherit the root logger's, by default WARNING,
    // and the lines of log_info would be dropped.
    logger.attr("setLevel")(logging.attr("DEBUG"));

    // The handler opens the log file as it is constructed, so an unwritable directory raises here
    // and ends the module's execution.
    py::object file_handler = pyglue::global(module, kRotatingFileHandler)(
        kLogFile, "maxBytes"_a = kLogMaxBytes, "backupCount"_a = kLogBackups);
    pyglue::set_global(module, kFileHandler, file_handler);
    py::object file_formatter = logging.attr("Formatter")(kLogFormat);
    pyglue::set_global(module, kFileFormatter, file_formatter);
    file_handler.attr("setFormatter")(file_formatter);

    // The host's console handler if it bound one before the module ran.
    py::dict globals = module.attr("__dict__");
    py::object console_handler = globals.contains(kConsoleHandlerGlobal)
                                     ? globals[kConsoleHandlerGlobal]
                                     : logging.attr("StreamHandler")();
    pyglue::set_global(module, kConsoleHandler, console_handler);
    py::object console_formatter = logging.attr("Formatter")(kLogFormat);
    pyglue::set_global(module, kConsoleFormatter, console_formatter);
    // This applies to a host's handler too: a formatter it already had is replaced.
    console_handler.attr("setFormatter")(console_formatter);

    // The handlers are attached last, once their formatters are set, so no line goes out in the
    // default format.
    logger.attr("addHandler")(file_handler);
    logger.attr("addHandler")(console_handler);
}

// Loads the printer library and serves on all IPv4 addresses, port 12345,
// printing to the start-up printer.
void run_start_up_block(py::handle module) {
    // Comes first so that a library that fails to load raises before the serving call is reached.
    pyglue::set_global(module, kTsclibrary, load_printer_library(module));
    pyglue::set_global(module, kPrterName, py::str(kStartUpPrinter));
    pyglue::set_global(module, kHost, py::str(kStartUpHost));
    pyglue::set_global(module, kPort, py::int_(kStartUpPort));
    announce_and_serve(module, pyglue::global(module, kHost), pyglue::global(module, kPort),
                       py::int_(kStartUpBacklog), py::int_(kStartUpTimeout),
                       pyglue::global(module, kTsclibrary), pyglue::global(module, kPrterName));
}

// The order of the steps matters. bind_logger takes logging and RotatingFileHandler from the
// globals that bind_imports sets, and bind_keys runs before it, so a malformed key raises before
// the log file is opened. The start-up block comes last because it needs the keys, the logger and
// the functions in place.
void exec_module(py::handle module) {
    bind_imports(module);
    bind_keys(module);
    bind_connection_cap(module);
    bind_order_events(module);
    bind_logger(module);
    pyglue::add_function<HandleClient>(module, kModuleName);
    pyglue::add_function<StartServer>(module, kModuleName);
    pyglue::add_function<StopServer>(module, kModuleName);
    // An ordinary import ends without serving; the host then calls start_server itself.
    if (py::str("__main__").equal(module.attr("__name__"))) run_start_up_block(module);
}

}  // namespace
}  // namespace ordergate

extern "C" PYBIND11_EXPORT PyObject* PyInit_ordergate() {
    return pyglue::define_module<ordergate::exec_module>(
        ordergate::kModuleName,
        "Print-order server: JSON orders over TCP, printed as TSPL labels.");
}
