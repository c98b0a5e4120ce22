// The printer module: importing it binds ctypes, the test text and the six
// functions, in this order. It binds no library object of its own.
#include "functions.h"
#include "pyglue/module.h"

namespace labelpress {
namespace {

constexpr const char* kModuleName = "labelpress";

void exec_module(py::handle module) {
    static const pyglue::Name kCtypes("ctypes"), kString("string");
    pyglue::set_global(module, kCtypes, py::module_::import("ctypes"));
    pyglue::set_global(module, kString, py::str("你好世界"));
    pyglue::add_function<SendRltmCheck>(module, kModuleName);
    pyglue::add_function<Testout>(module, kModuleName);
    pyglue::add_function<ConnectPrinter>(module, kModuleName);
    pyglue::add_function<Push2NextHome>(module, kModuleName);
    pyglue::add_function<SendPrtContent>(module, kModuleName);
    pyglue::add_function<RunPrnt>(module, kModuleName);
}

}  // namespace
}  // namespace labelpress

extern "C" PYBIND11_EXPORT PyObject* PyInit_labelpress() {
    return pyglue::define_module<labelpress::exec_module>(
        labelpress::kModuleName,
        "Label printer driver: opens the printer, composes and prints labels.");
}
