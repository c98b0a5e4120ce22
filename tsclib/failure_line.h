// The one line that every failure of the library leaves on standard error,
//   TSCLIB: <what> <printer>: <reason>
// so that the reason stands next to the host's own log line in a service's
// journal. Callers pass no job data in it.
#pragma once

#include <string>
#include <string_view>

namespace tsclib {

// The line, with control characters of the printer name shown as "?" so
// that a name cannot forge lines of its own.
std::string failure_line(std::string_view what, std::string_view printer, std::string_view reason);

// Writes the line to standard error in one piece.
void report_failure(std::string_view what, std::string_view printer, std::string_view reason);

}  // namespace tsclib
