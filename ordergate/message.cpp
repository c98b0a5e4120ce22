#include "message.h"

#include "pyglue/names.h"

namespace ordergate {

void set_reply(Message& m, int code, py::handle msg) {
    static const pyglue::Name kCode("code"), kMsg("msg");
    m.reply[py::handle(kCode.get())] = code;
    m.reply[py::handle(kMsg.get())] = msg;
}

void send_reply(Message& m) {
    static const pyglue::Name kSend("send"), kEncode("encode");
    report_order(m);
    pyglue::attr(m.client_socket, kSend)(pyglue::attr(py::str(m.reply), kEncode)("utf-8"));
}

}  // namespace ordergate
