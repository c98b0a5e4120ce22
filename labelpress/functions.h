// The printer module's functions. Each takes the printer library object
// (any object with the library's operations as attributes, looked up at
// every call) and drives the printer through it.
#pragma once
#include <array>

#include "pyglue/function.h"

namespace labelpress {

namespace py = pybind11;

// Each struct describes one Python function as static data plus a `call`, and `add_function` takes
// the struct as its template argument. `call` receives the module first, then one handle per
// `params` entry in the same order. A label goes through connect, draw and run; the run closes the
// port, so the next label needs a new connect.
struct ConnectPrinter {
    static constexpr const char* name = "connectPrinter";
    static constexpr std::array<const char*, 2> params{"tsclibrary", "PrterName"};
    static constexpr const char* doc =
        "Open the named printer and send the label set-up; return the open result (1: open).";
    // An `Exception` from the open is printed and becomes 0. One raised during the set-up is only
    // printed, so a result of 1 does not prove the set-up arrived.
    static py::object call(py::handle module, py::handle tsclibrary, py::handle PrterName);
};

struct SendPrtContent {
    static constexpr const char* name = "sendPrtContent";
    // Order decides the position: `wlh` is drawn at 180,500 and `kh`, the seventh text, at
    // 180,900.
    static constexpr std::array<const char*, 15> params{"tsclibrary", "qr0", "qr1", "wlh", "mzh",
                                                        "pzh",        "jzh", "chd", "bzh", "kh",
                                                        "paih",       "gg",  "zht", "pih", "rq"};
    static constexpr const char* doc =
        "Draw the two QR codes and the twelve field texts of a label on the open printer.";
    static py::object call(py::handle module, py::handle tsclibrary, py::handle qr0, py::handle qr1,
                           py::handle wlh, py::handle mzh, py::handle pzh, py::handle jzh,
                           py::handle chd, py::handle bzh, py::handle kh, py::handle paih,
                           py::handle gg, py::handle zht, py::handle pih, py::handle rq);
};

struct RunPrnt {
    static constexpr const char* name = "runPrnt";
    static constexpr std::array<const char*, 3> params{"tsclibrary", "a", "b"};
    static constexpr const char* doc =
        "Print the composed label (a sets, b copies), beep and close the printer port; return "
        "the print result (1: printed).";
    // Returns what `printlabelW` gave; the results of the beep and the close are discarded.
    static py::object call(py::handle module, py::handle tsclibrary, py::handle a, py::handle b);
};

struct Push2NextHome {
    static constexpr const char* name = "push2NextHome";
    static constexpr std::array<const char*, 1> params{"tsclibrary"};
    static constexpr const char* doc = "Feed the label stock to the start of the next label.";
    static py::object call(py::handle module, py::handle tsclibrary);
};

struct SendRltmCheck {
    static constexpr const char* name = "sendRltmCheck";
    // No library parameter: the module's global `tsclibrary` is used, which importing does not
    // set, so it must be assigned first.
    static constexpr std::array<const char*, 0> params{};
    static constexpr const char* doc =
        "Send the real-time status query through the module's tsclibrary; return its result.";
    static py::object call(py::handle module);
};

struct Testout {
    static constexpr const char* name = "testout";
    static constexpr std::array<const char*, 0> params{};
    static constexpr const char* doc = "Print the module's test text.";
    // Reads the global `string` at each call, so rebinding it changes the output.
    static py::object call(py::handle module);
};

}  // namespace labelpress
