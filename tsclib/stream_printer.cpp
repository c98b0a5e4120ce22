/*
 * Carries a job over a non-blocking descriptor to a network printer or a device. send passes its
 * bytes to write_all, which turns to writable_in_time whenever the descriptor is full; the time
 * spent there adds up in waited_ms_ over all sends of the job. A failed send sets lost_, which
 * makes finish fail later even if the descriptor closes well. query discards old answers, sends
 * its bytes and waits for a single byte. After finish the descriptor is gone, and send, query and
 * finish all fail.
 */
#include "stream_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tcp_connect.h"

namespace tsclib {

namespace {

constexpr int kAnswerMs = 1000;
constexpr int kConnectMs = 3000;
constexpr int kDeliveryMs = 10000;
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
    // A blocked SIGPIPE stays pending and would be delivered as soon as the old mask returns. The
    // zero timeout takes it off without waiting.
    if (n < 0 && code == EPIPE) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // sigtimedwait may have changed errno, and write_all decides by the code of the write itself.
    errno = code;
    return n;
}

bool set_nonblocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

bool readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    // poll also returns for an error or a hang-up alone; without POLLIN there is nothing to read.
    return n > 0 && (p.revents & POLLIN);
}

}  // namespace

StreamPrinter::~StreamPrinter() {
    if (fd_ >= 0) close(fd_);
}

// Waits for room in the printer's buffers, within what is left of the job's
// ten seconds.
bool StreamPrinter::writable_in_time() {
    using Clock = std::chrono::steady_clock;
    if (waited_ms_ >= kDeliveryMs) return fail("the printer has not taken the job in 10 s");
    pollfd p{fd_, POLLOUT, 0};
    const auto start = Clock::now();
    // Each wait gets only the rest of the limit: after waits of 4000 and 3000 ms, this one may
    // last 3000 ms.
    const int n = poll(&p, 1, kDeliveryMs - waited_ms_);
    const int code = errno;
    waited_ms_ += static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    // The interrupted wait has been counted above; write_all tries the write again and comes back
    // here if the buffers are still full.
    if (n < 0 && code == EINTR) return true;
    if (n < 0) return fail(std::string("cannot wait for the printer: ") + std::strerror(code));
    if (n == 0) {
        // Set to the full limit whatever the clock measured, so that the next full buffer in this
        // job fails at once.
        waited_ms_ = kDeliveryMs;
        return fail("the printer has not taken the job in 10 s");
    }
    return true;  // writable, or an error that the next write reports
}

bool StreamPrinter::send(std::string_view bytes) {
    if (fd_ < 0) return fail("the printer is closed");
    const bool sent = write_all(bytes);
    // Once set it stays set: a later send may succeed, but the job then has a gap.
    lost_ = lost_ || !sent;
    return sent;
}

bool StreamPrinter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL does for a socket what the signal mask does for a device, on which the
        // socket call would not work.
        const ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                  : write_without_sigpipe(fd_, bytes.data(), bytes.size());
        const int code = errno;
        if (n < 0 && code == EINTR) continue;
        if (n < 0 && (code == EAGAIN || code == EWOULDBLOCK)) {
            if (!writable_in_time()) return false;
            continue;
        }
        if (n < 0) return fail(std::string("cannot send: ") + std::strerror(code));
        if (n == 0) return fail("the printer takes no more bytes");
        // A write may take only part of the bytes: when 2000 of 5000 are taken, the loop goes on
        // with the other 3000.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Answers that arrived before the query belong to no one.
void StreamPrinter::drain() {
    char stale[4096];
    // The zero timeout takes just what has already arrived, and the limit keeps a printer that
    // sends without pause from holding the query here.
    for (size_t total = 0; total < kMostStaleBytes && readable_within(fd_, 0);) {
        const ssize_t n = read(fd_, stale, sizeof stale);
        if (n <= 0) return;
        total += static_cast<size_t>(n);
    }
}

int StreamPrinter::query(std::string_view bytes) {
    if (fd_ < 0) {
        fail("the printer is closed");
        return -1;
    }
    // Must come before the send; afterwards it could swallow the very answer that is awaited.
    drain();
    if (!send(bytes)) return -1;
    if (!readable_within(fd_, kAnswerMs)) {
        fail("the printer has not answered in 1 s");
        return -1;
    }
    unsigned char status = 0;
    ssize_t n;
    do n = read(fd_, &status, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) return status;
    fail(n < 0 ? std::string("cannot read the answer: ") + std::strerror(errno) : "the printer closed without an answer");
    return -1;
}

bool StreamPrinter::finish() {
    if (fd_ < 0) return fail("the printer is closed");
    const int fd = fd_;
    // Cleared before close, whatever close returns, so that the destructor does not close the same
    // number again when it may already belong to another file.
    fd_ = -1;
    if (close(fd) != 0) return fail(std::string("cannot close: ") + std::strerror(errno));
    if (lost_) return fail("the job did not reach the printer whole");
    return true;
}

std::unique_ptr<Printer> open_tcp_printer(const TcpPrinterName& name, std::string& error) {
    const int fd = connect_tcp(name.host, name.port, kConnectMs, error);
    if (fd < 0) return nullptr;
    // connect_tcp hands over a blocking socket. Left so, a full buffer would stall the write
    // itself and the time limit in writable_in_time would never be consulted.
    if (!set_nonblocking(fd)) {
        error = std::string("cannot set up the connection: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<StreamPrinter>(fd, true);
}

// Read and write where the device allows it, so that it can answer status
// queries; never blocks, also not on a pipe that has no reader.
std::unique_ptr<Printer> open_device_printer(const DevicePrinterName& name, std::string& error) {
    const int flags = O_NOCTTY | O_CLOEXEC | O_APPEND | O_NONBLOCK;
    int fd = open(name.path.c_str(), O_RDWR | flags);
    // A device that refuses reading may still take a job. If this attempt fails too, its errno is
    // the one in the message.
    if (fd < 0) fd = open(name.path.c_str(), O_WRONLY | flags);
    if (fd < 0) {
        error = "cannot open " + name.path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<StreamPrinter>(fd, false);
}

}  // namespace tsclib
