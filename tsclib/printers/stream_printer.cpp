#include "tsclib/printers/stream_printer.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tsclib/printers/printer_limits.h"
#include "tsclib/printers/tcp_connect.h"

namespace tsclib {

namespace {

constexpr size_t kMostStaleBytes = 65536;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string in_seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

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

bool set_nonblocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

// Waits for `events` on `fd` until the deadline; false when it passed.
bool ready_by(int fd, short events, long long deadline_ms) {
    pollfd p{fd, events, 0};
    int n;
    do {
        const long long left = deadline_ms - now_ms();
        n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    } while (n < 0 && errno == EINTR);
    return n > 0;  // ready, or an error that the next read or write reports
}

// Where the last line of the part begins: the part ends with a line end.
size_t last_line_start(std::string_view part) {
    if (part.size() < 2) return 0;
    const size_t end = part.rfind('\n', part.size() - 2);
    return end == std::string_view::npos ? 0 : end + 1;
}

}  // namespace

StreamPrinter::~StreamPrinter() {
    if (fd_ >= 0) close(fd_);
    if (answers_ >= 0 && answers_ != fd_) close(answers_);
}

bool StreamPrinter::write_by(std::string_view bytes, long long deadline_ms, int ms) {
    while (!bytes.empty()) {
        const ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                  : write_without_sigpipe(fd_, bytes.data(), bytes.size());
        const int code = errno;
        if (n < 0 && code == EINTR) continue;
        if (n < 0 && (code == EAGAIN || code == EWOULDBLOCK)) {
            if (!ready_by(fd_, POLLOUT, deadline_ms))
                return fail("the printer has not taken the job in " + in_seconds(ms));
            continue;
        }
        if (n < 0) return fail(std::string("cannot send: ") + std::strerror(code));
        if (n == 0) return fail("the printer takes no more bytes");
        bytes.remove_prefix(static_cast<size_t>(n));
        taken_ += static_cast<size_t>(n);
    }
    return true;
}

// The last line (PRINT, for a label) goes in one write of its own, which a
// pipe takes whole or not at all: a cut job never ends in its PRINT.
bool StreamPrinter::deliver(std::string_view part, int ms) {
    if (fd_ < 0) return fail("the connection to the printer is closed");
    const long long deadline = now_ms() + ms;
    taken_ = 0;
    const size_t last = last_line_start(part);
    if (write_by(part.substr(0, last), deadline, ms) && write_by(part.substr(last), deadline, ms))
        return true;
    cut();
    return false;
}

// A network printer's connection is reset: the bytes still in the buffers
// never reach it, and those it has not acknowledged are not counted as taken
// (when the socket cannot say, every byte sent is).
void StreamPrinter::cut() {
    int unacknowledged = 0;
    if (socket_ && ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
        taken_ -= std::min(taken_, static_cast<size_t>(unacknowledged));
    if (socket_) {
        const linger reset{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    if (answers_ == fd_) answers_ = -1;
    close(fd_);
    fd_ = -1;
}

// Answers that arrived before the query belong to no one.
void StreamPrinter::drain() {
    char stale[4096];
    for (size_t total = 0; total < kMostStaleBytes && ready_by(answers_, POLLIN, 0);) {
        const ssize_t n = read(answers_, stale, sizeof stale);
        if (n <= 0) return;
        total += static_cast<size_t>(n);
    }
}

int StreamPrinter::query(std::string_view bytes) {
    if (fd_ < 0) {
        fail("the connection to the printer is closed");
        return -1;
    }
    if (answers_ < 0) {
        fail("the printer device cannot be read: it gives no status");
        return -1;
    }
    drain();
    const long long deadline = now_ms() + kAnswerMs;
    if (!write_by(bytes, deadline, kAnswerMs)) return -1;
    if (!ready_by(answers_, POLLIN, deadline)) {
        fail("the printer has not answered in " + in_seconds(kAnswerMs));
        return -1;
    }
    unsigned char status = 0;
    ssize_t n;
    do n = read(answers_, &status, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) return status;
    fail(n < 0 ? std::string("cannot read the answer: ") + std::strerror(errno)
               : "the printer closed without an answer");
    return -1;
}

std::unique_ptr<Printer> open_tcp_printer(const TcpPrinterName& name, std::string& error) {
    const int fd = connect_tcp(name.host, name.port, kOpenMs, error);
    if (fd < 0) return nullptr;
    if (!set_nonblocking(fd)) {
        error = std::string("cannot set up the connection: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<StreamPrinter>(fd, fd, true);
}

// Never blocks, also not on a pipe that has no reader (which fails the
// open). Answers are read from a character device (a USB printer) only.
std::unique_ptr<Printer> open_device_printer(const DevicePrinterName& name, std::string& error) {
    const int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    const int fd = open(name.path.c_str(), O_WRONLY | O_APPEND | flags);
    if (fd < 0) {
        error = errno == ENXIO ? "no process reads " + name.path
                               : "cannot open " + name.path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat about {};
    const bool device = fstat(fd, &about) == 0 && S_ISCHR(about.st_mode);
    const int answers = device ? open(name.path.c_str(), O_RDONLY | flags) : -1;
    return std::make_unique<StreamPrinter>(fd, answers, false);
}

}  // namespace tsclib
