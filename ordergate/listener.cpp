// start_server: the listening socket and the accept loop, one thread per
// connection, until a keyboard interrupt stops it.
#include "listener.h"

#include "connection_cap.h"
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

// Returns once the listening socket has a connection waiting, where accept
// cannot be interrupted (see platform.h); a keyboard interrupt meanwhile
// raises KeyboardInterrupt.
void wait_for_connection(py::handle server_socket) {
    if (platform::kAcceptWaitRound <= 0) return;
    py::object select = py::module_::import("select").attr("select");
    const py::tuple watched = py::make_tuple(server_socket), none;
    for (;;) {
        py::tuple ready = select(watched, none, none, platform::kAcceptWaitRound);
        if (py::len(ready[0]) > 0) return;
        if (PyErr_CheckSignals() < 0) throw py::error_already_set();
    }
}

// Accepts the next connection; descriptor or memory shortages are logged
// and waited out, so that a flood of connections never stops the server.
py::tuple accept_next(py::handle module, py::handle server_socket) {
    for (;;) {
        try {
            wait_for_connection(server_socket);
            return server_socket.attr("accept")();
        } catch (py::error_already_set& e) {
            if (!is_transient_accept_error(e)) throw;
            log_error(module,
                      pyglue::join({py::str("Accept failed: "), pyglue::text_form(e.value())}));
            py::module_::import("time").attr("sleep")(0.1);
        }
    }
}

bool start_connection_thread(py::handle module, py::handle client_socket, py::handle addr,
                             py::tuple args) {
    py::object thread = pyglue::global(module, kThreading)
                            .attr("Thread")("target"_a = pyglue::global(module, kHandleClient),
                                            "args"_a = args);
    try {
        thread.attr("start")();
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_RuntimeError) && !e.matches(PyExc_MemoryError)) throw;
        client_socket.attr("close")();
        log_error(module, pyglue::join({py::str("Could not start a thread for "),
                                        pyglue::text_form(addr), py::str(": "),
                                        pyglue::text_form(e.value())}));
        return false;
    }
}

void accept_forever(py::handle module, py::handle server_socket, py::handle timeout,
                    py::handle tsclibrary, py::handle prterName) {
    for (;;) {
        py::tuple accepted = accept_next(module, server_socket);
        py::object client_socket = accepted[0], addr = accepted[1];
        if (!admit_connection(module, client_socket, addr)) continue;
        bool started = false;
        try {
            log_info(module,
                     pyglue::join({py::str("Accepted connection from "), pyglue::text_form(addr)}));
            started = start_connection_thread(
                module, client_socket, addr,
                py::make_tuple(client_socket, timeout, tsclibrary, prterName));
        } catch (py::error_already_set&) {
            connection_ended(client_socket);
            throw;
        }
        if (!started) connection_ended(client_socket);  // no handle_client will end it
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
    py::str announcement =
        pyglue::join({py::str("Server listening on "), py::str(host), py::str(":"), py::str(port)});
    log_info(module, announcement);
    pyglue::print(module, announcement);
    try {
        accept_forever(module, server_socket, timeout, tsclibrary, prterName);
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
    }
    server_socket.attr("close")();
    return py::none();
}

}  // namespace ordergate
