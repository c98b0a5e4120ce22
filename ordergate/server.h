#pragma once
// The server module's functions and the pieces its files share.
#include <array>

#include "function.h"
#include "redact.h"

namespace ordergate {

namespace py = pybind11;

constexpr const char* kModuleName = "ordergate";

struct HandleClient {
    static constexpr const char* name = "handle_client";
    static constexpr std::array<const char*, 4> params{"client_socket", "timeout", "tsclibrary",
                                                       "prterName"};
    static constexpr const char* doc =
        "Serve one accepted connection: answer probes, reject bad messages, carry out orders.";
    static py::object call(py::handle module, py::handle client_socket, py::handle timeout,
                           py::handle tsclibrary, py::handle prterName);
};

struct StartServer {
    static constexpr const char* name = "start_server";
    static constexpr std::array<const char*, 6> params{"host",    "port",       "clCount",
                                                       "timeout", "tsclibrary", "prterName"};
    static constexpr const char* doc =
        "Listen on host:port and serve every connection on a thread of its own until Ctrl-C.";
    static py::object call(py::handle module, py::handle host, py::handle port,
                           py::handle clCount, py::handle timeout, py::handle tsclibrary,
                           py::handle prterName);
};

// Binds PRINT_ORDER_KEY and FEED_ORDER_KEY from the environment.
void bind_keys(py::handle module);

// The forms in which a key shows when it is escaped: as JSON writes it (all
// ASCII, then as UTF-8) and as the text form of a str shows it (in single
// quotes, then in double quotes, where a quote is not escaped). A key such
// as a\b"c shows only in these forms. None for no key.
using EscapedForms = std::array<py::object, 4>;
EscapedForms escaped_forms(py::handle key);

// The handshake keys as the module holds them now: str values, or None;
// with their escaped forms (None where a form is the key itself).
struct Keys {
    py::object print;
    py::object feed;
    EscapedForms print_escaped;
    EscapedForms feed_escaped;
};
Keys current_keys(py::handle module);

// The UTF-8 form of a str in `out`; false for anything else, and for a str
// that has no UTF-8 form (lone surrogates).
bool utf8_of(py::handle value, std::string_view& out);

// Whether `candidate` is a str equal to `key` (compared in constant time).
bool key_matches(py::handle key, py::handle candidate);

// `text` with every occurrence of either key, and of its escaped forms,
// replaced by "***".
py::str hide_keys(const Keys& keys, py::str text);

// The bytes of a bytes object.
std::string_view bytes_view(py::handle bytes);

// A received message, as bytes, with its shakekey values and keys hidden;
// `from` is where the connection's previous message left off.
py::bytes redact(const Keys& keys, py::handle message, ValueCut from);

// Logging through the module's `logger`, looked up at each call.
void log_info(py::handle module, py::handle text);
void log_warning(py::handle module, py::handle text);
void log_error(py::handle module, py::handle text);

// Texts joined with the interpreter's str concatenation (TypeError for a
// part that is not a str).
py::str join(std::initializer_list<py::handle> parts);

// What one message of a connection works with.
struct Message {
    py::handle module;
    py::handle client_socket;
    py::handle tsclibrary;
    py::handle prterName;
    const Keys& keys;
    ValueCut from;   // where the connection's previous message left off
    py::dict reply;  // "code", then "msg"
};

// Sets the reply's members "code" and "msg", in this order.
void set_reply(Message& m, int code, py::handle msg);
// Sends the reply's text form as UTF-8, in one send call.
void send_reply(Message& m);

// The order handling after a successful handshake. `data` is the order;
// `order` is the order without its shakekey member.
void handle_feed_order(Message& m);
void handle_print_order(Message& m, py::handle data, py::handle order);

// Writes the order to a new print-log file and returns the file's name.
py::str write_print_log(py::handle module, const Keys& keys, py::handle extracted_id,
                        py::handle current_time, py::handle order);

}  // namespace ordergate
