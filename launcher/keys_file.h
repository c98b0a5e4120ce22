// The keys file: the two handshake keys as NAME=value lines, as
// `order_client.py new-keys` prints them, for a service that has no
// environment of its own.
#pragma once
#include <pybind11/pybind11.h>

#include <stdexcept>

namespace launcher {

namespace py = pybind11;

// A keys file that cannot be read or is not a keys file: one line that
// names the file (and the line), never a value.
class KeysFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets the environment variables of the keys from the file at `path`
// (they win over the environment). The file is UTF-8, or UTF-8 or UTF-16
// (either byte order) with a byte-order mark. Blank lines and lines
// starting with # are skipped; any other line must be NAME=value with the
// name of a key. Throws KeysFileError otherwise.
void load_keys_file(py::handle path);

}  // namespace launcher
