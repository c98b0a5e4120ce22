// Who listens on a TCP port: for the line that says the port is taken.
#pragma once
#include <string>

namespace launcher {

// " by PID (NAME)" for the process that listens on `port`, where the system
// can tell (Linux: /proc/net/tcp, tcp6 and /proc/*/fd); else a hint where
// to look. Never fails.
std::string port_owner(int port);

}  // namespace launcher
