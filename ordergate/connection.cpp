// handle_client: the message loop of one connection. Each message (see
// receive.h) is the probe, an order, or something that is rejected, and gets
// one reply.
#include "connection.h"

#include "connections.h"
#include "hidden_form.h"
#include "log.h"
#include "message.h"
#include "orders.h"
#include "pyglue/text.h"
#include "receive.h"

namespace ordergate {
namespace {

const pyglue::Name kSocket("socket"), kJson("json"), kBinascii("binascii"),
    kSettimeout("settimeout"), kClose("close"), kDecode("decode"), kLoads("loads"), kGet("get"),
    kHexlify("hexlify");

py::object decode_utf8(py::handle bytes) { return pyglue::attr(bytes, kDecode)("utf-8"); }

// The order without its shakekey member, for the log and the print log.
py::object without_shakekey(py::handle data) {
    if (!PyDict_Check(data.ptr())) return py::reinterpret_borrow<py::object>(data);
    py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(data.ptr()));
    if (!copy) throw py::error_already_set();
    static const pyglue::Name kShakekey("shakekey");
    const int present = PyDict_Contains(copy.ptr(), kShakekey.get());
    if (present < 0 || (present && PyDict_DelItem(copy.ptr(), kShakekey.get()) < 0))
        throw py::error_already_set();
    return std::move(copy);
}

void reject_non_json(Message& m, py::handle message) {
    py::object text = decode_utf8(message);
    log_info(m.module, pyglue::join({py::str("Received non-JSON message from "), peer(m),
                                     py::str(": "), decode_utf8(m.hidden.message())}));
    if (py::str("hello tcp").equal(text)) {
        send_answer(m, py::bytes("yes tcp"));
        return;
    }
    m.event.kind = "not JSON";
    set_reply(m, 0, py::str("Please send right message"));
    send_reply(m);
}

// A message that reached the most a message may join is not a message the
// server can read: it is answered as text that is not JSON. Its line shows
// its first bytes and its length only, so that a long message never makes a
// longer line (each byte that is not UTF-8 is shown as four characters).
void reject_oversize(Message& m) {
    constexpr Py_ssize_t kShownBytes = 1024;
    m.event.kind = "not JSON";
    py::object first = m.hidden.message()[py::slice(0, kShownBytes, 1)];
    py::object text = pyglue::attr(first, kDecode)("utf-8", "backslashreplace");
    log_info(m.module,
             pyglue::join({py::str("Received non-JSON message from "), peer(m), py::str(": "), text,
                           py::str("... ("), py::str(py::int_(m.hidden.message_size())),
                           py::str(" bytes)")}));
    set_reply(m, 0, py::str("Please send right message"));
    send_reply(m);
}

void reject_undecodable(Message& m) {
    m.event.kind = "unreadable";
    py::object hexlify = pyglue::attr(pyglue::global(m.module, kBinascii), kHexlify);
    py::object hex = decode_utf8(hexlify(m.hidden.message()));
    // "massage" as the log readers know it: the text stays as it is.
    log_info(m.module, pyglue::join({py::str("Received massage in hex: "), hex}));
    log_error(m.module, py::str("Decode error "));
    set_reply(m, 0, py::str("Please send utf8 character!"));
    send_reply(m);
}

void handshake(Message& m, py::handle data, py::handle order, py::handle shakekey) {
    m.event.data = py::reinterpret_borrow<py::object>(data);
    if (key_matches(m.hidden.keys().feed, shakekey)) return handle_feed_order(m);
    if (key_matches(m.hidden.keys().print, shakekey)) return handle_print_order(m, data, order);
    m.event.kind = "wrong key";
    set_reply(m, 0, py::str("Please send right shakekeys!"));
    log_info(m.module, py::str("没有找到握手验证或者验证错误，请发送正确的握手验证"));
    send_reply(m);
}

// What became of a message's parse.
enum class Parsed {
    kOrder,    // the order and its shakekey
    kNotJson,  // UTF-8 text nested too deep to be a message
    kFailed,   // the exception is pending
};

// Parses a message into the order. Every probe fails here with the exception
// pending, so the common failures (bytes that are not UTF-8, text that is
// not JSON) throw no C++ exception. Text nested too deep is not parsed.
Parsed parse(Message& m, const Received& received, py::object& data, py::object& order,
             py::object& shakekey) {
    static const pyglue::Name kUtf8("utf-8");
    py::object loads = pyglue::attr(pyglue::global(m.module, kJson), kLoads);
    auto text = py::reinterpret_steal<py::object>(
        PyObject_CallMethodObjArgs(received.message.ptr(), kDecode.get(), kUtf8.get(), nullptr));
    if (!text) return Parsed::kFailed;
    if (received.too_deep) return Parsed::kNotJson;
    data = py::reinterpret_steal<py::object>(
        PyObject_CallFunctionObjArgs(loads.ptr(), text.ptr(), nullptr));
    if (!data) return Parsed::kFailed;
    order = without_shakekey(data);
    static const pyglue::Name kReceivedJson("Received JSON data from "), kColon(": "),
        kShakekey("shakekey"), kNoShakekey("未找到shakekey");
    log_info(m.module,
             pyglue::join({kReceivedJson.get(), peer(m), kColon.get(), m.hidden.parsed(order)}));
    shakekey = pyglue::attr(data, kGet)(py::handle(kShakekey.get()), py::handle(kNoShakekey.get()));
    return Parsed::kOrder;
}

// The exception of a failed parse, taken from the interpreter.
class PendingError {
public:
    PendingError() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        type_ = py::reinterpret_steal<py::object>(type);
        value_ = py::reinterpret_steal<py::object>(value);
        traceback_ = py::reinterpret_steal<py::object>(traceback);
    }
    bool matches(py::handle kind) const {
        return PyErr_GivenExceptionMatches(type_.ptr(), kind.ptr()) != 0;
    }
    [[noreturn]] void raise() {
        PyErr_Restore(type_.release().ptr(), value_.release().ptr(), traceback_.release().ptr());
        throw py::error_already_set();
    }

private:
    py::object type_, value_, traceback_;
};

// What is not JSON is answered as text (the probe among it); any other
// failure to parse, in hexadecimal.
void reject_unparsed(Message& m, py::handle message) {
    PendingError error;
    if (error.matches(pyglue::global(m.module, kJson).attr("JSONDecodeError")))
        return reject_non_json(m, message);
    if (error.matches(PyExc_Exception)) return reject_undecodable(m);
    error.raise();
}

void handle_message(Message& m, const Received& received) {
    py::object data, order, shakekey;
    Parsed parsed = Parsed::kFailed;
    try {
        parsed = parse(m, received, data, order, shakekey);
    } catch (py::error_already_set& e) {
        e.restore();
    }
    switch (parsed) {
    case Parsed::kOrder:
        return handshake(m, data, order, shakekey);
    case Parsed::kNotJson:
        return reject_non_json(m, received.message);
    case Parsed::kFailed:
        return reject_unparsed(m, received.message);
    }
}

void serve(ConnectionTicket& ticket, py::handle module, py::handle client_socket,
           py::handle timeout, py::handle tsclibrary, py::handle prterName,
           py::object& known_peer) {
    MemberCut cut;  // a shakekey member that a message cut goes on in the next one
    for (;;) {
        if (!ticket.before_receive()) return;  // the server is stopping
        Received received;
        try {
            received = receive_message(module, client_socket, timeout);
        } catch (py::error_already_set& e) {
            // Windows fails a receive on a socket that the stop shut down.
            if (e.matches(PyExc_OSError) && !ticket.after_receive()) return;
            throw;
        }
        const Py_ssize_t size = PyObject_Length(received.message.ptr());
        if (size < 0) throw py::error_already_set();
        if (size == 0) return;                // the peer closed its side
        if (!ticket.after_receive()) return;  // closed by the stop meanwhile
        const HiddenForm hidden(module, received.message, cut);
        cut = hidden.cut_at_end();
        Message m{module, client_socket, tsclibrary, prterName,   ticket,
                  hidden, known_peer,    py::dict(), OrderEvent()};
        if (received.oversize) reject_oversize(m);
        else handle_message(m, received);
        // The message has been handled and answered.
        if (received.peer_closed) return;
    }
}

bool is_timeout(py::handle module, const py::error_already_set& e) {
    return e.matches(pyglue::global(module, kSocket).attr("timeout"));
}

}  // namespace

py::object HandleClient::call(py::handle module, py::handle client_socket, py::handle timeout,
                              py::handle tsclibrary, py::handle prterName) {
    // The accept loop's entry of the connection, ended when this returns,
    // however it does; none for a connection the host accepted itself.
    ConnectionTicket ticket = take_ticket(client_socket);
    py::object known_peer;
    try {
        pyglue::attr(client_socket, kSettimeout)(timeout);
        try {
            serve(ticket, module, client_socket, timeout, tsclibrary, prterName, known_peer);
        } catch (py::error_already_set& e) {
            if (!is_timeout(module, e)) throw;
            log_warning(module, pyglue::join({py::str("Client "), peer(client_socket, known_peer),
                                              py::str(" timeout, closing connection.")}));
        }
    } catch (...) {  // also what the module's own code throws
        pyglue::attr(client_socket, kClose)();
        throw;
    }
    pyglue::attr(client_socket, kClose)();
    return py::none();
}

}  // namespace ordergate
