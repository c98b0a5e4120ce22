/*
 * Resolves a host name and tries the addresses found one after another until one accepts, with a
 * single deadline for all attempts. Each attempt connects without blocking, so that poll can limit
 * the wait, and the socket is made blocking again before it is handed over. The cause of a failure
 * travels up in errno, from wait_connected through connect_one, and becomes text in connect_tcp.
 */
#include "tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace tsclib {

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

bool wait_connected(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int n;
    do {
        // Worked out anew on each round, so that repeated signals cannot stretch the wait beyond
        // the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        errno = n == 0 ? ETIMEDOUT : errno;
        return false;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    // A writable socket only means that the attempt has ended; SO_ERROR tells how, with 0 for
    // connected.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return false;
    errno = failure;
    return failure == 0;
}

int connect_one(const addrinfo& a, int timeout_ms) {
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return -1;
    const bool connected =
        connect(fd, a.ai_addr, a.ai_addrlen) == 0 || (errno == EINPROGRESS && wait_connected(fd, timeout_ms));
    if (!connected || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        // close may change errno, which connect_tcp still needs for its message.
        const int code = errno;
        close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

}  // namespace

int connect_tcp(const std::string& host, int port, int timeout_ms, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
        error = "cannot find " + host + ": " + gai_strerror(code);
        return -1;
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Each address gets what the earlier ones left: with 3000 ms in all and 1200 spent, the
        // next has 1800.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int fd = connect_one(*a, static_cast<int>(left));
        if (fd >= 0) return fd;
        error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    }
    if (error.empty()) error = "cannot connect to " + host + ": timed out";
    return -1;
}

}  // namespace tsclib
