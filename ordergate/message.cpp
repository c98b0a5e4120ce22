/*
 * Sends what a message is answered with, and has the order's event reported before a reply leaves.
 * Replies are encoded as UTF-8 and, like raw answers, go through one send function, which marks
 * the connection as sending for as long as the call runs.
 */
#include "message.h"

#include "order_events.h"

#include "pyglue/names.h"

namespace ordergate {
namespace {

// The time-out of a send that the stop cut: what socket.timeout says.
[[noreturn]] void raise_send_timeout(const Message& m) {
    static const pyglue::Name kSocket("socket"), kTimeout("timeout");
    py::object timeout = pyglue::attr(pyglue::global(m.module, kSocket), kTimeout);
    PyErr_SetString(timeout.ptr(), "timed out");
    throw py::error_already_set();
}

// One send call; the stop cuts it by shutting the connection down.
void send_bytes(Message& m, py::handle bytes) {
    static const pyglue::Name kSend("send");
    m.connection.sending(true);
    try {
        pyglue::call_method(m.client_socket, kSend, bytes);
    } catch (py::error_already_set& e) {
        // Both ways out clear the mark, here before any other exception is raised.
        m.connection.sending(false);
        if (e.matches(PyExc_OSError) && m.connection.cut_by_stop()) raise_send_timeout(m);
        throw;
    }
    m.connection.sending(false);
}

void send_reply_text(Message& m, py::handle text) {
    static const pyglue::Name kEncode("encode"), kUtf8("utf-8");
    send_bytes(m, pyglue::call_method(text, kEncode, kUtf8.get()));
}

}  // namespace

py::object peer(py::handle client_socket, py::object& known) {
    static const pyglue::Name kGetpeername("getpeername");
    // If getpeername raises, `known` stays empty and the next call asks again.
    if (!known) known = py::str(pyglue::call_method(client_socket, kGetpeername));
    return known;
}

void set_reply(Message& m, int code, py::handle msg) {
    static const pyglue::Name kCode("code"), kMsg("msg");
    // A dict keeps insertion order, so code 0 with msg "ok" is sent as {'code': 0, 'msg': 'ok'}.
    m.reply[py::handle(kCode.get())] = code;
    m.reply[py::handle(kMsg.get())] = msg;
}

void send_reply(Message& m) {
    // The event reads its code and msg from m.reply, so set_reply has to come first.
    report_order(m);
    send_reply_text(m, py::str(m.reply));
}

void send_reply(Message& m, py::handle reply_text) {
    report_order(m);
    send_reply_text(m, reply_text);
}

void send_answer(Message& m, py::handle bytes) { send_bytes(m, bytes); }

}  // namespace ordergate
