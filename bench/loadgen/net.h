// Loopback sockets for the load generator and the floor server.
#pragma once
#include <cstdint>
#include <string>

namespace bench {

// Raises the soft limit on open files to the hard limit.
void raise_file_limit();

// A non-blocking TCP socket connecting to 127.0.0.1:port; the connect may
// still be in progress when it returns. Throws std::runtime_error.
int connect_loopback(std::uint16_t port);

// A non-blocking listening socket on 127.0.0.1:port (0: any free port).
int listen_loopback(std::uint16_t port, int backlog);

// The local port a socket is bound to.
std::uint16_t local_port(int fd);

// Monotonic time in nanoseconds.
std::int64_t now_ns();

// Throws std::runtime_error with `what` and the text of errno.
[[noreturn]] void throw_errno(const std::string& what);

}  // namespace bench
