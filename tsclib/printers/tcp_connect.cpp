/*
 * Turns a host and a port into a connected TCP socket, with one deadline shared by the name lookup
 * and the connection attempts. connect_tcp sets the deadline, resolve gets the address list within
 * it, and connect_one tries the addresses in order, giving each the time still left, until one
 * connects. A name is looked up on a detached thread, because getaddrinfo has no time limit of its
 * own. The reason why a connection fails travels in errno from the helpers and becomes text in
 * connect_tcp.
 */
#include "tsclib/printers/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tsclib {

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using Addresses = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// A name lookup that the resolver may answer after its caller gave up: the
// thread that runs it owns it with the caller, and the last one frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable answered;
    // Guarded by mutex, like code and found. The wait tests it, so an answer that came before the
    // wait is not missed.
    bool done = false;
    int code = 0;
    Addresses found;
};

addrinfo hints_for(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

// The addresses of `host` by `deadline`; an address in numeric form is read
// at once, a name is asked of the resolver on a thread of its own.
Addresses resolve(const std::string& host, const std::string& port, Clock::time_point deadline,
                  std::string& error) {
    const addrinfo numeric = hints_for(AI_NUMERICHOST | AI_NUMERICSERV);
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &found) == 0) return Addresses(found);
    const auto lookup = std::make_shared<Lookup>();
    // The thread takes copies of host and port: the caller's strings may be gone when a late
    // answer comes.
    std::thread([lookup, host, port] {
        const addrinfo hints = hints_for(AI_NUMERICSERV);
        addrinfo* answer = nullptr;
        const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &answer);
        const std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->code = code;
        lookup->found.reset(code == 0 ? answer : nullptr);
        lookup->done = true;
        lookup->answered.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->answered.wait_until(lock, deadline, [&] { return lookup->done; })) {
        error = "cannot find " + host + ": the resolver has not answered in time";
        return nullptr;
    }
    if (lookup->code != 0) error = "cannot find " + host + ": " + gai_strerror(lookup->code);
    return std::move(lookup->found);
}

// Waits for a connect in progress to end and leaves its outcome in errno. A refused connection
// also wakes poll, so SO_ERROR decides, not the wakeup.
bool wait_connected(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int n;
    do {
        // Computed anew on each turn, so that signals do not lengthen the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        errno = n == 0 ? ETIMEDOUT : errno;
        return false;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return false;
    errno = failure;
    return failure == 0;
}

int connect_one(const addrinfo& a, int timeout_ms) {
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return -1;
    const bool connected = connect(fd, a.ai_addr, a.ai_addrlen) == 0 ||
                           (errno == EINPROGRESS && wait_connected(fd, timeout_ms));
    // The socket is non-blocking only for the timed connect; the caller gets it back in blocking
    // mode.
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const Addresses addresses = resolve(host, std::to_string(port), deadline, error);
    if (!addresses) return -1;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int fd = connect_one(*a, static_cast<int>(left));
        if (fd >= 0) return fd;
        error =
            "cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    }
    // A failed attempt has already set its reason; this covers a lookup that left no time for one.
    if (error.empty()) error = "cannot connect to " + host + ": timed out";
    return -1;
}

}  // namespace tsclib
