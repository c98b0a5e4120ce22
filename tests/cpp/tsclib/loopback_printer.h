// A network label printer stand-in for the tests: listens on 127.0.0.1,
// takes one connection, keeps what it receives and answers every status
// query (ESC ! ?) with a status byte, if it has one to give.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

namespace tsclib_test {

class LoopbackPrinter {
public:
    explicit LoopbackPrinter(std::optional<char> status = std::nullopt) : status_(status) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackPrinter() {
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }

    int port() const { return port_; }

    // Everything received until the client closed (or five quiet seconds).
    std::string received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 5000) == 1;
    }

    void serve() {
        if (!readable(listener_)) return;
        const int peer = accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        size_t answered = 0;
        char chunk[4096];
        ssize_t n;
        while (received_.size() < (1u << 24) && readable(peer) &&
               (n = read(peer, chunk, sizeof chunk)) > 0) {
            received_.append(chunk, static_cast<size_t>(n));
            for (size_t at;
                 status_ && (at = received_.find("\x1B!?", answered)) != std::string::npos;) {
                answered = at + 3;
                (void)!write(peer, &*status_, 1);
            }
        }
        close(peer);
    }

    std::optional<char> status_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string received_;
};

// A loopback port where nothing listens.
inline int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace tsclib_test
