// The keys file: the two handshake keys as NAME=value lines, as
// `order_client.py new-keys` prints them, for a service that has no
// environment of its own.
#pragma once
#include <pybind11/pybind11.h>

namespace launcher {

namespace py = pybind11;

// Sets the environment variables of the keys from the file at `path`
// (they win over the environment). The file is UTF-8, or UTF-8 or UTF-16
// (either byte order) with a byte-order mark. Blank lines and lines starting with #
// are skipped; any other line must be NAME=value with the name of a key.
// A file that cannot be read, has another line or a key that is not of
// its length and ASCII raises StartUpFailure naming the file and the line,
// never a value.
void load_keys_file(py::handle path);

// keys.env of the working folder (the file `init` writes), when there is
// one and the environment sets neither key.
void load_working_folder_keys();

// StartUpFailure for a key in the environment that is not of its length
// and ASCII, naming the variable.
void check_environment_keys();

}  // namespace launcher
