// The one line that every failure of the library leaves on standard error,
//   TSCLIB: <what> <printer>: <reason>
// so that the reason stands next to the host's own log line in a service's
// journal. Callers pass no job data in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsclib {

// The line, with control characters of the printer name shown as "?" so
// that a name cannot forge lines of its own.
std::string failure_line(std::string_view what, std::string_view printer, std::string_view reason);

// Writes the line to standard error in one piece, and keeps its reason as
// the calling thread's latest.
void report_failure(std::string_view what, std::string_view printer, std::string_view reason);

// The reason of the latest line reported on the calling thread since
// forget_latest_failure(), or nothing.
const std::optional<std::string>& latest_failure();
void forget_latest_failure();

}  // namespace tsclib
