// Connecting to a TCP port of a host named by address or name, within one
// time limit for the name lookup and the connection.
#pragma once

#include <string>

namespace tsclib {

// A connected, blocking socket, or -1 when the host's name is not resolved
// or no address of it answers within timeout_ms.
int connect_tcp(const std::string& host, int port, int timeout_ms, std::string& error);

}  // namespace tsclib
