/*
 * A reply is filled by set_reply and leaves through either send_reply; both run the event hook
 * first, so a slow hook delays the client's answer.
 */
#include "message.h"

#include "pyglue/names.h"

namespace ordergate {
namespace {

void send_reply_text(Message& m, py::handle text) {
    static const pyglue::Name kSend("send"), kEncode("encode"), kUtf8("utf-8");
    pyglue::call_method(m.client_socket, kSend, pyglue::call_method(text, kEncode, kUtf8.get()));
}

}  // namespace

void set_reply(Message& m, int code, py::handle msg) {
    static const pyglue::Name kCode("code"), kMsg("msg");
    m.reply[py::handle(kCode.get())] = code;
    m.reply[py::handle(kMsg.get())] = msg;
}

void send_reply(Message& m) {
    report_order(m);
    // The text is Python's form of the dict, such as {'code': 1, 'msg': 'ok'}, not JSON.
    send_reply_text(m, py::str(m.reply));
}

void send_reply(Message& m, py::handle reply_text) {
    report_order(m);
    send_reply_text(m, reply_text);
}

}  // namespace ordergate
