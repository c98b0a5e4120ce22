// The keys file: the two handshake keys as NAME=value lines, as
// `order_client.py new-keys` prints them, for a service that has no
// environment of its own.
#pragma once
#include <pybind11/pybind11.h>

namespace launcher {

namespace py = pybind11;

// Sets the environment variables of the keys from the file at `path`
// (they win over the environment). Blank lines and lines starting with #
// are skipped; any other line must be NAME=value with the name of a key.
// A file that cannot be read or has another line raises ValueError or
// OSError naming the file and the line, never a value.
void load_keys_file(py::handle path);

}  // namespace launcher
