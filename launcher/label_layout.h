// The label's layout file: --label PATH, else the file that ORDERGATE_LABEL
// names, else label.json of the working folder when there is one; read and
// checked before the server listens, and set as LABEL_LAYOUT of the server
// module and of the printer module. Without one the built-in label prints.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "options.h"
#include "start_up_failure.h"

namespace launcher {

namespace py = pybind11;

// A layout file that cannot be read or is not sound: one line that names
// the file, the item and the reason.
struct LayoutFileError : StartUpFailure {
    explicit LayoutFileError(const std::string& line) : StartUpFailure(line, kUsageError) {}
};

// The layout file's text, or None for the built-in label.
py::object read_label_layout(const Options& options);

// Sets the layout on the server module and on labelpress.
void attach_label_layout(py::handle server_module, py::handle text);

}  // namespace launcher
