// start_server: the listening socket and the accept loop, one thread per
// connection, until a keyboard interrupt or stop_server stops it; after
// stop_server, the drain of its connections.
#include "listener.h"

#include "connection_cap.h"
#include "connection_threads.h"
#include "drain.h"
#include "log.h"
#include "platform.h"
#include "pyglue/console.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

using namespace pybind11::literals;

const pyglue::Name kSocket("socket"), kThreading("threading"), kHandleClient("handle_client");

bool is_transient_accept_error(const py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object code = e.value().attr("errno");
    if (code.is_none()) return false;
    py::module_ errno_module = py::module_::import("errno");
    for (const char* name : platform::kTransientAcceptErrors)
        if (py::hasattr(errno_module, name) && code.equal(errno_module.attr(name))) return true;
    return false;
}

// The listener waits for a connection in rounds of this many seconds and
// runs the pending signal handlers between them. A blocking accept would
// miss a Ctrl-C or stop signal that arrives just before it blocks (the
// interpreter runs handlers only between its instructions, and on Windows
// nothing interrupts accept) until the next connection came.
constexpr double kAcceptWaitRound = 0.5;

// One round of the wait: poll where the select module has it, since select
// refuses a descriptor of FD_SETSIZE (1024) or more, which a host program
// with many files open gives its listening socket; select elsewhere
// (Windows, whose select counts sockets instead).
class ConnectionWait {
public:
    explicit ConnectionWait(py::handle server_socket) {
        py::module_ select = py::module_::import("select");
        if (py::hasattr(select, "poll")) {
            poller_ = select.attr("poll")();
            poller_.attr("register")(server_socket, select.attr("POLLIN"));
        } else {
            select_ = select.attr("select");
            watched_ = py::make_tuple(server_socket);
        }
    }

    // Whether the listening socket became ready within one round.
    bool ready() const {
        if (poller_) return py::len(poller_.attr("poll")(kAcceptWaitRound * 1000)) > 0;
        const py::tuple none;
        py::tuple ready = select_(watched_, none, none, kAcceptWaitRound);
        return py::len(ready[0]) > 0;
    }

private:
    py::object poller_, select_;
    py::tuple watched_;
};

// Returns true once the listening socket has a connection waiting; false
// when the server is stopped meanwhile. A keyboard interrupt raises
// KeyboardInterrupt.
bool wait_for_connection(const ServerRun& run, const ConnectionWait& wait) {
    for (;;) {
        const bool ready = wait.ready();
        if (PyErr_CheckSignals() < 0) throw py::error_already_set();
        if (run.stopping()) return false;
        if (ready) return true;
    }
}

// Accepts the next connection; the transient failures (shortages, and
// connections that failed before their accept) are logged and waited out,
// so that neither a flood of connections nor one failed peer stops the server.
// Returns None once the server is stopped.
py::object accept_next(py::handle module, const ServerRun& run, const ConnectionWait& wait,
                       py::handle server_socket) {
    for (;;) {
        try {
            if (run.stopping() || !wait_for_connection(run, wait)) return py::none();
            return server_socket.attr("accept")();
        } catch (py::error_already_set& e) {
            // The stop shut the listening socket down (or closed it) under the wait.
            if (run.stopping() && e.matches(PyExc_Exception)) return py::none();
            if (!is_transient_accept_error(e)) throw;
            log_error(module,
                      pyglue::join({py::str("Accept failed: "), pyglue::text_form(e.value())}));
            py::module_::import("time").attr("sleep")(0.1);
        }
    }
}

bool start_connection_thread(py::handle module, ConnectionThreads& threads,
                             py::handle client_socket, py::handle addr, py::tuple args) {
    py::object thread =
        pyglue::global(module, kThreading)
            .attr("Thread")("target"_a = pyglue::global(module, kHandleClient), "args"_a = args);
    try {
        thread.attr("start")();
        threads.add(thread);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_RuntimeError) && !e.matches(PyExc_MemoryError)) throw;
        client_socket.attr("close")();
        log_error(module,
                  pyglue::join({py::str("Could not start a thread for "), pyglue::text_form(addr),
                                py::str(": "), pyglue::text_form(e.value())}));
        return false;
    }
}

// Serves until stop_server stops the server (then returns) or a keyboard
// interrupt (then raises KeyboardInterrupt).
void accept_until_stopped(py::handle module, ServerRun& run, ConnectionThreads& threads,
                          py::handle server_socket, py::handle timeout, py::handle tsclibrary,
                          py::handle prterName) {
    const ConnectionWait wait(server_socket);
    for (;;) {
        py::object accepted = accept_next(module, run, wait, server_socket);
        if (accepted.is_none()) return;
        py::object client_socket = accepted[py::int_(0)], addr = accepted[py::int_(1)];
        if (!admit_connection(module, client_socket, addr)) continue;
        bool started = false;
        try {
            log_info(module,
                     pyglue::join({py::str("Accepted connection from "), pyglue::text_form(addr)}));
            run.connection_accepted(client_socket);
            started = start_connection_thread(
                module, threads, client_socket, addr,
                py::make_tuple(client_socket, timeout, tsclibrary, prterName));
        } catch (py::error_already_set&) {
            connection_ended(client_socket);
            connection_closed(client_socket);
            throw;
        }
        if (!started) {  // no handle_client will end it
            connection_ended(client_socket);
            connection_closed(client_socket);
        }
    }
}

py::str count_of(int n, const char* one, const char* many) {
    return pyglue::join({py::str(py::int_(n)), py::str(n == 1 ? one : many)});
}

// After stop_server: the listening socket is closed, the idle connections
// have been shut down, and those in the middle of a message close after
// its reply; returns once all of them have ended.
void drain(py::handle module, const ServerRun& run, ConnectionThreads& threads) {
    log_info(module, py::str("Server is shutting down."));
    if (run.busy_at_stop() > 0)
        log_info(module, pyglue::join({py::str("Waiting for "),
                                       count_of(run.busy_at_stop(), " reply", " replies"),
                                       py::str(" in progress.")}));
    threads.join_all();
    log_info(module, pyglue::join({py::str("Closed "),
                                   count_of(run.open_at_stop(), " connection.", " connections.")}));
}

}  // namespace

py::object StartServer::call(py::handle module, py::handle host, py::handle port,
                             py::handle clCount, py::handle timeout, py::handle tsclibrary,
                             py::handle prterName) {
    py::object socket = pyglue::global(module, kSocket);
    py::object server_socket =
        socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
    server_socket.attr("setsockopt")(socket.attr("SOL_SOCKET"),
                                     socket.attr(platform::kListeningSocketOption), 1);
    server_socket.attr("bind")(py::make_tuple(host, port));
    server_socket.attr("listen")(clCount);
    ServerRun run(server_socket);
    py::str announcement =
        pyglue::join({py::str(kListeningAnnouncement), py::str(host), py::str(":"), py::str(port)});
    log_info(module, announcement);
    pyglue::print(module, announcement);
    ConnectionThreads threads;
    try {
        accept_until_stopped(module, run, threads, server_socket, timeout, tsclibrary, prterName);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyboardInterrupt)) {
            server_socket.attr("close")();
            throw;
        }
        try {
            log_info(module, py::str("Server is shutting down."));
        } catch (py::error_already_set&) {
            server_socket.attr("close")();
            throw;
        }
        server_socket.attr("close")();
        return py::none();
    }
    server_socket.attr("close")();
    drain(module, run, threads);
    return py::none();
}

}  // namespace ordergate
