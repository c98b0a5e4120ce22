// start_server: the listening socket and the accept loop, one thread per
// connection, until a keyboard interrupt or stop_server stops it; after
// stop_server, the drain of its connections.
#include "listener.h"

#include "connection_cap.h"
#include "connections.h"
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

// Starts the connection's thread with its ticket handed over; when the
// thread cannot start, the connection is closed and its ticket released.
void start_connection_thread(py::handle module, ConnectionTicket ticket, py::handle client_socket,
                             py::handle addr, py::tuple args) {
    py::object thread =
        pyglue::global(module, kThreading)
            .attr("Thread")("target"_a = pyglue::global(module, kHandleClient), "args"_a = args);
    ticket.set_thread(thread);
    hand_over(client_socket, std::move(ticket));
    try {
        thread.attr("start")();
    } catch (py::error_already_set& e) {
        take_ticket(client_socket).release();  // no handle_client will take it
        if (!e.matches(PyExc_RuntimeError) && !e.matches(PyExc_MemoryError)) throw;
        client_socket.attr("close")();
        log_error(module,
                  pyglue::join({py::str("Could not start a thread for "), pyglue::text_form(addr),
                                py::str(": "), pyglue::text_form(e.value())}));
    }
}

// Serves until stop_server stops the server (then returns) or a keyboard
// interrupt (then raises KeyboardInterrupt).
void accept_until_stopped(py::handle module, const ServerRun& run, py::handle server_socket,
                          py::handle timeout, py::handle tsclibrary, py::handle prterName) {
    const ConnectionWait wait(server_socket);
    for (;;) {
        py::object accepted = accept_next(module, run, wait, server_socket);
        if (accepted.is_none()) return;
        py::object client_socket = accepted[py::int_(0)], addr = accepted[py::int_(1)];
        ConnectionTicket ticket = admit_connection(module, run.connections(), client_socket, addr);
        if (!ticket) continue;
        log_info(module,
                 pyglue::join({py::str("Accepted connection from "), pyglue::text_form(addr)}));
        start_connection_thread(module, std::move(ticket), client_socket, addr,
                                py::make_tuple(client_socket, timeout, tsclibrary, prterName));
    }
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
    try {
        accept_until_stopped(module, run, server_socket, timeout, tsclibrary, prterName);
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
    drain(module, run);
    return py::none();
}

}  // namespace ordergate
