// Printers reached through a file descriptor: tcp: and dev: (see stream_printer.h).
#include "stream_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tcp_connect.h"

namespace tsclib {

namespace {

constexpr int kAnswerMs = 1000;
constexpr int kConnectMs = 3000;
constexpr int kSendSeconds = 10;
constexpr size_t kMostStaleBytes = 65536;

// A write to a device that turns out to be a pipe without reader must not
// kill the process: SIGPIPE is held for the call and a pending one dropped.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    const ssize_t n = write(fd, data, size);
    const int code = errno;
    if (n < 0 && code == EPIPE) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = code;
    return n;
}

bool readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN);
}

}  // namespace

StreamPrinter::~StreamPrinter() {
    if (fd_ >= 0) close(fd_);
}

bool StreamPrinter::send(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                  : write_without_sigpipe(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Answers that arrived before the query belong to no one.
void StreamPrinter::drain() {
    char stale[4096];
    for (size_t total = 0; total < kMostStaleBytes && readable_within(fd_, 0);) {
        const ssize_t n = read(fd_, stale, sizeof stale);
        if (n <= 0) return;
        total += static_cast<size_t>(n);
    }
}

int StreamPrinter::query(std::string_view bytes) {
    if (fd_ < 0) return -1;
    drain();
    if (!send(bytes) || !readable_within(fd_, kAnswerMs)) return -1;
    unsigned char status = 0;
    ssize_t n;
    do n = read(fd_, &status, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? status : -1;
}

bool StreamPrinter::finish() {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
}

std::unique_ptr<Printer> open_tcp_printer(const TcpPrinterName& name, std::string& error) {
    const int fd = connect_tcp(name.host, name.port, kConnectMs, error);
    if (fd < 0) return nullptr;
    const timeval send_timeout{kSendSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    return std::make_unique<StreamPrinter>(fd, true);
}

// Read and write where the device allows it, so that it can answer status
// queries; never blocks on a pipe that has no reader.
std::unique_ptr<Printer> open_device_printer(const DevicePrinterName& name, std::string& error) {
    const int flags = O_NOCTTY | O_CLOEXEC | O_APPEND | O_NONBLOCK;
    int fd = open(name.path.c_str(), O_RDWR | flags);
    if (fd < 0) fd = open(name.path.c_str(), O_WRONLY | flags);
    if (fd < 0) {
        error = "cannot open " + name.path + ": " + std::strerror(errno);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<StreamPrinter>(fd, false);
}

}  // namespace tsclib
