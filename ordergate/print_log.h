// The print log: one JSON file for every order that is printed.
#pragma once
#include <pybind11/pybind11.h>

#include "hidden_form.h"

namespace ordergate {

namespace py = pybind11;

// Writes the order to a new print-log file, named from the safe form of
// the id as the lines show it (its keys hidden) and the time, and returns
// the file's name. A failure names the file in the message's hidden form.
py::str write_print_log(py::handle module, const HiddenForm& hidden, py::handle shown_id,
                        py::handle current_time, py::handle order);

}  // namespace ordergate
