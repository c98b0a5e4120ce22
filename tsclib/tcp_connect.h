// Connecting to a TCP port with a time limit.
#pragma once

#include <string>

namespace tsclib {

// A connected, blocking socket, or -1 when no address of the host answers
// within timeout_ms.
int connect_tcp(const std::string& host, int port, int timeout_ms, std::string& error);

}  // namespace tsclib
