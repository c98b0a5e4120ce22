// Load generator for the print-order protocol.
//
//   loadgen --port P --conns N --kind probe|reject|print|feed
//           [--seconds S] [--warmup S] [--threads T] [--echo] [--idle]
//
// Opens N connections to 127.0.0.1:P, a few at a time, each confirmed by one
// probe so that the server has surely accepted it (a listen backlog of 5
// drops connections that arrive faster). Then every connection sends its
// message and waits for the whole reply before the next, for the warm-up and
// the measured seconds. Prints one JSON object: messages per second over the
// measured seconds and the latency percentiles of the messages sent in them.
//
// --echo expects every reply to equal its request (the floor server).
// --idle prints the JSON object once the connections are open, keeps them
// open and idle until standard input closes, then exits.
#include "messages.h"
#include "net.h"
#include "stats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Exchange;
using bench::now_ns;

constexpr int kConnectsInFlight = 4;  // below the servers' backlog of 5
constexpr std::int64_t kConnectLimitNs = 120'000'000'000;
constexpr std::int64_t kDrainLimitNs = 60'000'000'000;  // replies still due after the window
constexpr int kEvents = 256;

struct Options {
    std::uint16_t port = 0;
    int conns = 1;
    std::string kind = "probe";
    double seconds = 1.0;
    double warmup = 0.2;
    int threads = 2;
    bool echo = false;
    bool idle = false;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "loadgen: %s\nusage: loadgen --port P --conns N --kind probe|reject|print|feed"
                 " [--seconds S] [--warmup S] [--threads T] [--echo] [--idle]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--echo") {
            o.echo = true;
            continue;
        }
        if (arg == "--idle") {
            o.idle = true;
            continue;
        }
        if (i + 1 >= argc) usage(("no value for " + arg).c_str());
        const char* value = argv[++i];
        if (arg == "--port") o.port = static_cast<std::uint16_t>(std::atoi(value));
        else if (arg == "--conns") o.conns = std::atoi(value);
        else if (arg == "--kind") o.kind = value;
        else if (arg == "--seconds") o.seconds = std::atof(value);
        else if (arg == "--warmup") o.warmup = std::atof(value);
        else if (arg == "--threads") o.threads = std::atoi(value);
        else usage(("unknown option " + arg).c_str());
    }
    if (o.port == 0 || o.conns < 1 || o.seconds <= 0 || o.warmup < 0 || o.threads < 1)
        usage("bad or missing option");
    return o;
}

// One connection, its last request and the reply it is collecting.
struct Conn {
    int fd = -1;
    std::size_t index = 0;
    unsigned long sent = 0;
    std::string request;
    std::string got;
    std::int64_t sent_at = 0;
};

enum class Reply { pending, complete, failed };

void send_request(Conn& c, const Exchange& ex) {
    c.request = ex.request(c.index, c.sent++);
    ssize_t sent = send(c.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(c.request.size())) bench::throw_errno("send");
    c.sent_at = now_ns();
}

// Reads what has arrived. A reply is whole at its expected length, or
// earlier at a closing brace (the end of every reply but the probe's, so
// that a different reply is reported rather than waited for). With --echo
// the expected reply is the request itself.
Reply read_reply(Conn& c, const std::string& reply, bool echo) {
    const std::string& expected = echo ? c.request : reply;
    char buf[4096];
    ssize_t got = recv(c.fd, buf, sizeof buf, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return Reply::pending;
    if (got <= 0) {
        std::fprintf(stderr, "loadgen: %s\n",
                     got == 0 ? "server closed a connection" : std::strerror(errno));
        return Reply::failed;
    }
    c.got.append(buf, static_cast<std::size_t>(got));
    bool whole = c.got.size() >= expected.size() || (!echo && c.got.back() == '}');
    if (!whole) return Reply::pending;
    bool ok = c.got == expected;
    if (!ok) std::fprintf(stderr, "loadgen: unexpected reply: %.300s\n", c.got.c_str());
    c.got.clear();
    return ok ? Reply::complete : Reply::failed;
}

void watch(int epoll, int fd, unsigned events, void* ptr, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = ptr;
    if (epoll_ctl(epoll, op, fd, &ev) != 0) bench::throw_errno("epoll_ctl");
}

// Connects all, a few at a time, each confirmed by one probe exchange.
std::vector<Conn> open_connections(const Options& o, const Exchange& probe) {
    std::vector<Conn> conns(static_cast<std::size_t>(o.conns));
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) bench::throw_errno("epoll_create1");
    const std::int64_t deadline = now_ns() + kConnectLimitNs;
    std::size_t next = 0, confirmed = 0, in_flight = 0;
    std::vector<bool> connected(conns.size(), false);
    epoll_event events[kEvents];
    while (confirmed < conns.size()) {
        for (; in_flight < kConnectsInFlight && next < conns.size(); ++next, ++in_flight) {
            conns[next].fd = bench::connect_loopback(o.port);
            conns[next].index = next;
            watch(epoll, conns[next].fd, EPOLLOUT, reinterpret_cast<void*>(next), EPOLL_CTL_ADD);
        }
        if (now_ns() > deadline) throw std::runtime_error("connections not confirmed in time");
        int n = epoll_wait(epoll, events, kEvents, 100);
        if (n < 0 && errno != EINTR) bench::throw_errno("epoll_wait");
        for (int i = 0; i < n; ++i) {
            auto index = reinterpret_cast<std::size_t>(events[i].data.ptr);
            Conn& c = conns[index];
            if (!connected[index]) {
                int error = 0;
                socklen_t len = sizeof error;
                if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    bench::throw_errno("getsockopt");
                if (error != 0) {
                    errno = error;
                    bench::throw_errno("connect to 127.0.0.1:" + std::to_string(o.port));
                }
                connected[index] = true;
                send_request(c, probe);
                watch(epoll, c.fd, EPOLLIN, events[i].data.ptr, EPOLL_CTL_MOD);
                continue;
            }
            Reply r = read_reply(c, probe.reply, o.echo);
            if (r == Reply::failed) throw std::runtime_error("probe not answered");
            if (r == Reply::complete) {
                watch(epoll, c.fd, 0, nullptr, EPOLL_CTL_DEL);
                ++confirmed;
                --in_flight;
            }
        }
    }
    close(epoll);
    return conns;
}

struct Window {
    std::int64_t start, end;
};

struct Tally {
    std::vector<std::int64_t> latencies_ns;  // of the messages sent in the window
    long completed = 0;                      // replies that arrived in the window
    long replies = 0;                        // all replies, warm-up and drain included
    long errors = 0;
};

// Drives its share of the connections through the window, then waits for
// the replies still due. The first messages are spread over the first half
// of the warm-up: a burst of a thousand at once can throw a server with a
// thread per connection into a convoy that says nothing of its steady pace.
void drive(std::vector<Conn*> mine, const Exchange& ex, bool echo, Window w, Tally& tally) {
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) bench::throw_errno("epoll_create1");
    for (Conn* c : mine) watch(epoll, c->fd, EPOLLIN, c, EPOLL_CTL_ADD);
    const std::int64_t begin = now_ns();
    const std::int64_t spread = std::max<std::int64_t>(w.start - begin, 0) / 2;
    const auto first_send_at = [&](std::size_t k) {
        return begin +
               spread * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(mine.size());
    };
    std::size_t started = 0, active = mine.size();
    epoll_event events[kEvents];
    while (active > 0) {
        const std::int64_t now = now_ns();
        for (; started < mine.size() && first_send_at(started) <= now; ++started)
            send_request(*mine[started], ex);
        if (now > w.end + kDrainLimitNs) {
            std::fprintf(stderr, "loadgen: %zu replies never came\n", active);
            tally.errors += static_cast<long>(active);
            break;
        }
        int n = epoll_wait(epoll, events, kEvents, started < mine.size() ? 1 : 50);
        if (n < 0 && errno != EINTR) bench::throw_errno("epoll_wait");
        for (int i = 0; i < n; ++i) {
            Conn& c = *static_cast<Conn*>(events[i].data.ptr);
            Reply r = read_reply(c, ex.reply, echo);
            if (r == Reply::pending) continue;
            std::int64_t t = now_ns();
            if (r == Reply::failed) {
                ++tally.errors;
                --active;
                watch(epoll, c.fd, 0, nullptr, EPOLL_CTL_DEL);
                continue;
            }
            ++tally.replies;
            if (c.sent_at >= w.start) tally.latencies_ns.push_back(t - c.sent_at);
            if (t >= w.start && t <= w.end) ++tally.completed;
            if (t < w.end) send_request(c, ex);
            else --active;
        }
    }
    close(epoll);
}

void print_result(const Options& o, double connect_s, std::vector<Tally>& tallies) {
    std::vector<std::int64_t> all;
    long completed = 0, replies = o.conns, errors = 0;  // one probe per connection to begin with
    for (Tally& t : tallies) {
        all.insert(all.end(), t.latencies_ns.begin(), t.latencies_ns.end());
        completed += t.completed;
        replies += t.replies;
        errors += t.errors;
    }
    bench::Percentiles p = bench::percentiles(all);
    std::printf(
        "{\"kind\": \"%s\", \"conns\": %d, \"seconds\": %.3f, \"connect_s\": %.3f, \"messages\": %ld,"
        " \"rate\": %.1f, \"replies\": %ld, \"samples\": %zu, \"p50_us\": %.1f, \"p90_us\": %.1f, \"p99_us\": %.1f,"
        " \"max_us\": %.1f, \"errors\": %ld}\n",
        o.kind.c_str(), o.conns, o.seconds, connect_s, completed,
        static_cast<double>(completed) / o.seconds, replies, all.size(), p.p50_us, p.p90_us,
        p.p99_us, p.max_us, errors);
}

void measure(const Options& o, const Exchange& ex, std::vector<Conn>& conns, double connect_s) {
    const int threads = std::min(o.threads, o.conns);
    std::vector<std::vector<Conn*>> shares(static_cast<std::size_t>(threads));
    for (std::size_t i = 0; i < conns.size(); ++i) shares[i % shares.size()].push_back(&conns[i]);
    const std::int64_t start = now_ns() + static_cast<std::int64_t>(o.warmup * 1e9);
    const Window w{start, start + static_cast<std::int64_t>(o.seconds * 1e9)};
    std::vector<Tally> tallies(shares.size());
    std::vector<std::thread> workers;
    std::exception_ptr failure;
    std::mutex failure_mutex;
    for (std::size_t t = 0; t < shares.size(); ++t) {
        workers.emplace_back([&, t] {
            try {
                drive(shares[t], ex, o.echo, w, tallies[t]);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failure_mutex);
                failure = std::current_exception();  // one of them is enough
            }
        });
    }
    for (std::thread& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);
    print_result(o, connect_s, tallies);
}

void wait_for_stdin_close() {
    char buf[256];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    try {
        bench::raise_file_limit();
        const Exchange ex = bench::exchange(o.kind);
        const std::int64_t t0 = now_ns();
        std::vector<Conn> conns = open_connections(o, bench::exchange("probe"));
        const double connect_s = static_cast<double>(now_ns() - t0) / 1e9;
        if (o.idle) {
            std::printf("{\"conns\": %d, \"connect_s\": %.3f}\n", o.conns, connect_s);
            std::fflush(stdout);
            wait_for_stdin_close();
        } else {
            measure(o, ex, conns, connect_s);
        }
        for (Conn& c : conns) close(c.fd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "loadgen: %s\n", e.what());
        return 1;
    }
}
