// The floor of the benchmark: a loopback server that answers every message
// with the same bytes and does nothing else. It shows what the kernel's
// loopback and the load generator cost on their own.
//
//   floor PORT [THREADS]
//
// Each thread runs its own epoll over the shared listening socket
// (EPOLLEXCLUSIVE wakes one of them per new connection). It runs until it is
// killed.
#include "net.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBacklog = 1024;
constexpr int kEvents = 256;

class Echo {
public:
    explicit Echo(int listener) : listener_(listener), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_ < 0) bench::throw_errno("epoll_create1");
        watch(listener_, EPOLLIN | EPOLLEXCLUSIVE, EPOLL_CTL_ADD);
    }

    [[noreturn]] void run() {
        epoll_event events[kEvents];
        for (;;) {
            int n = epoll_wait(epoll_, events, kEvents, -1);
            if (n < 0 && errno != EINTR) bench::throw_errno("epoll_wait");
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == listener_) accept_all();
                else if (events[i].events & EPOLLOUT) flush(fd);
                else answer(fd);
            }
        }
    }

private:
    void watch(int fd, unsigned events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        if (epoll_ctl(epoll_, op, fd, &ev) != 0) bench::throw_errno("epoll_ctl");
    }

    void accept_all() {
        for (;;) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return;
                bench::throw_errno("accept4");
            }
            if (static_cast<std::size_t>(fd) >= pending_.size()) pending_.resize(fd + 1);
            watch(fd, EPOLLIN, EPOLL_CTL_ADD);
        }
    }

    void drop(int fd) {
        pending_[fd].clear();
        close(fd);  // also takes it out of the epoll set
    }

    void answer(int fd) {
        char buf[65536];
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) return drop(fd);
        send_or_keep(fd, std::string(buf, static_cast<std::size_t>(got)));
    }

    // Sends what it can; the rest waits for EPOLLOUT, and reading stops
    // until it has gone, so the order of bytes is kept.
    void send_or_keep(int fd, std::string data) {
        ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN) return drop(fd);
        std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
        if (done == data.size()) return;
        pending_[fd] = data.substr(done);
        watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
    }

    void flush(int fd) {
        std::string rest;
        rest.swap(pending_[fd]);
        watch(fd, EPOLLIN, EPOLL_CTL_MOD);
        send_or_keep(fd, std::move(rest));
    }

    int listener_;
    int epoll_;
    std::vector<std::string> pending_;
};

[[noreturn]] void serve(int listener) {
    try {
        Echo(listener).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PORT [THREADS]\n", argv[0]);
        return 2;
    }
    try {
        bench::raise_file_limit();
        int listener =
            bench::listen_loopback(static_cast<std::uint16_t>(std::atoi(argv[1])), kBacklog);
        int threads = argc == 3 ? std::atoi(argv[2]) : 2;
        std::vector<std::thread> workers;
        for (int i = 1; i < threads; ++i) workers.emplace_back(serve, listener);
        serve(listener);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        return 1;
    }
}
