// Feed orders and print orders, once the handshake has admitted them. A
// print order's label fields are checked before the printer is touched;
// its reply says whether the label printed. The printer work of an order
// holds the printer's lock, so that the library calls of concurrent orders
// never interleave.
#include "orders.h"

#include "log.h"
#include "ordergate/interpreter_free/printer_lock.h"
#include "print_log.h"
#include "pyglue/console.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kLabelpress("labelpress"), kDatetime("datetime"),
    kConnectPrinter("connectPrinter"), kPush2NextHome("push2NextHome"),
    kSendPrtContent("sendPrtContent"), kRunPrnt("runPrnt"), kCloseport("closeport"), kGet("get"),
    kNow("now"), kStrftime("strftime");

// The texts of an order's handling, made once.
const pyglue::Name kPrinter("打印机"), kConnected("连接成功"), kExtractedId("提取的id:"),
    kExtractedPush("是否推送到下一张起点:"), kSavedTo("打印内容已保存到文件："), kId("id"),
    kIdNotFound("未找到id"), kPushtoNextHome("pushtoNextHome"),
    kPushNotFound("未找到pushtoNextHome"), kTimeFormat("%Y%m%d_%H%M%S"), kOne("1"),
    kPrintReply("Receive print order, start to print.Please check printout result!"),
    kPrinted("打印jsonob："), kSentAndClosed("打印请求已发送并关闭端口连接，请确认打印结果");

// A label field: the order member, the text drawn when it is missing, and
// whether it is a QR code's content.
struct LabelField {
    LabelField(const char* member_name, const char* text, bool is_qr = false)
        : member(member_name), not_found(text), qr(is_qr) {}
    pyglue::Name member;
    pyglue::Name not_found;
    bool qr;
};

// The fourteen fields, in the order of the order's members.
const LabelField kLabelFields[] = {
    {"QR0", "未找到客户内容", true}, {"QR1", "未找到客户内容", true}, {"kh", "未找到客户内容"},
    {"paih", "未找到牌号内容"},      {"gg", "未找到规格内容"},        {"zht", "未找到状态内容"},
    {"pih", "未找到批号内容"},       {"rq", "未找到日期内容"},        {"wlh", "未找到物料号内容"},
    {"mzh", "未找到毛重内容"},       {"pzh", "未找到皮重内容"},       {"jzh", "未找到净重内容"},
    {"chd", "未找到长度内容"},       {"bzh", "未找到备注内容"},
};
constexpr std::size_t kFieldCount = std::size(kLabelFields);

// Fields in sendPrtContent's order, which is also the order in which they
// are checked: qr0, qr1, wlh, mzh, pzh, jzh, chd, bzh, kh, paih, gg, zht,
// pih, rq (indexes into kLabelFields).
constexpr std::size_t kComposeOrder[kFieldCount] = {0, 1, 8, 9, 10, 11, 12, 13, 2, 3, 4, 5, 6, 7};

// The library's handle (ctypes' `_handle`, the loaded file's), or None
// for an object that has none.
py::object library_handle(py::handle tsclibrary) {
    static const pyglue::Name kHandle("_handle");
    PyObject* handle = PyObject_GetAttr(tsclibrary.ptr(), kHandle.get());
    if (handle) return py::reinterpret_steal<py::object>(handle);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
}

// The printer lock of a loaded library. Objects that load the same file
// share its handle and so one lock (the library keeps one job per process).
// An object without a handle has a lock of its own and is kept alive with
// it, so that no other object can later take its address; a handle is the
// address of the loader's record of the file, which no live object shares.
FifoLock& printer_lock(py::handle tsclibrary) {
    static PrinterLocks locks;
    py::object handle = library_handle(tsclibrary);
    if (PyLong_Check(handle.ptr())) {
        void* key = PyLong_AsVoidPtr(handle.ptr());
        if (!key && PyErr_Occurred()) throw py::error_already_set();
        return locks.get(key);
    }
    bool created = false;
    FifoLock& lock = locks.get(tsclibrary.ptr(), &created);
    if (created) tsclibrary.inc_ref();
    return lock;
}

// Holds the printer from construction until release() or destruction,
// unless `stop` is raised while it waits (see held()). Waiting for it
// releases the interpreter.
class PrinterHold {
public:
    explicit PrinterHold(py::handle tsclibrary, LockStop* stop = nullptr)
        : lock_(&printer_lock(tsclibrary)) {
        py::gil_scoped_release unlocked;
        if (!lock_->lock(stop)) lock_ = nullptr;
    }
    ~PrinterHold() { release(); }
    PrinterHold(const PrinterHold&) = delete;
    PrinterHold& operator=(const PrinterHold&) = delete;

    bool held() const { return lock_ != nullptr; }
    void release() {
        if (lock_) std::exchange(lock_, nullptr)->unlock();
    }

private:
    FifoLock* lock_;
};

py::object printer_function(py::handle module, const pyglue::Name& name) {
    return pyglue::attr(pyglue::global(module, kLabelpress), name);
}

using Fields = std::array<py::object, kFieldCount>;

// Whether a text holds a character that cannot be printed: a lone surrogate
// (U+D800 to U+DFFF, which no encoding of the label can carry) anywhere, or
// in a QR code's text a control character (U+0000 to U+001F, U+007F), which
// the printer's command line cannot carry.
bool holds_unprintable(py::handle text, bool qr) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    const int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= 0xD800 && c <= 0xDFFF) return true;
        if (qr && (c < 0x20 || c == 0x7F)) return true;
    }
    return false;
}

// What a field draws for a member's value: a text as it is, a number (not a
// bool) as its text form; a null object for a value that cannot be drawn.
py::object drawn(const LabelField& field, py::handle value) {
    if (PyUnicode_Check(value.ptr())) {
        if (PyUnicode_READY(value.ptr()) < 0) throw py::error_already_set();
        if (holds_unprintable(value, field.qr)) return py::object();
        return py::reinterpret_borrow<py::object>(value);
    }
    if ((PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) || PyFloat_Check(value.ptr()))
        return pyglue::text_form(value);
    return py::object();
}

// The label-field rule: "NULL" draws a blank, a missing member or null its
// not-found text, anything else what `drawn` makes of it. Returns the
// index of the first field, in the checking order, that cannot be drawn,
// or kFieldCount when all can.
std::size_t take_label_fields(py::handle data, Fields& fields) {
    static const pyglue::Name kNull("NULL"), kBlank(" ");
    py::object get = pyglue::attr(data, kGet);
    for (std::size_t i : kComposeOrder) {
        const LabelField& field = kLabelFields[i];
        py::object value = pyglue::call(get, field.member.get());
        const int differs = PyObject_RichCompareBool(value.ptr(), kNull.get(), Py_NE);
        if (differs < 0) throw py::error_already_set();
        if (!differs) {
            fields[i] = py::reinterpret_borrow<py::object>(kBlank.get());
            continue;
        }
        if (value.is_none()) value = py::reinterpret_borrow<py::object>(field.not_found.get());
        fields[i] = drawn(field, value);
        if (!fields[i]) return i;
    }
    return kFieldCount;
}

// The answer to an order with a field that cannot be drawn: nothing is
// printed or stored.
void refuse_field(Message& m, const LabelField& field) {
    m.event.kind = "refused field";
    log_error(m.module,
              pyglue::join({py::str("订单字段"), field.member.get(), py::str("不是可打印的文本")}));
    set_reply(
        m, 0,
        pyglue::join({py::str("Please send right field "), field.member.get(), py::str("!")}));
    send_reply(m);
}

bool equals_one(py::handle value) {
    const int equal = PyObject_RichCompareBool(value.ptr(), py::int_(1).ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    return equal;
}

// The printer work of an order whose printer is open; returns runPrnt's
// result, the print's.
py::object compose_and_print(Message& m, py::handle data, py::handle order, const Fields& fields) {
    pyglue::print(m.module,
                  pyglue::join({kPrinter.get(), pyglue::text_form(m.prterName), kConnected.get()}));
    py::object get = pyglue::attr(data, kGet);
    py::object extracted_id = pyglue::call(get, kId.get(), kIdNotFound.get());
    log_info(m.module,
             pyglue::join({kExtractedId.get(), m.hidden.text(pyglue::text_form(extracted_id))}));
    py::object extracted_push = pyglue::call(get, kPushtoNextHome.get(), kPushNotFound.get());
    log_info(m.module, pyglue::join({kExtractedPush.get(),
                                     m.hidden.text(pyglue::text_form(extracted_push))}));

    py::object now = pyglue::call_method(pyglue::global(m.module, kDatetime), kNow);
    py::object current_time = pyglue::call_method(now, kStrftime, kTimeFormat.get());
    py::str filename = write_print_log(m.module, m.hidden, extracted_id, current_time, order);
    m.event.printlog = filename;
    pyglue::print(m.module, pyglue::join({kSavedTo.get(), m.hidden.text(filename)}));

    set_reply(m, 1, kPrintReply.get());
    if (equals_one(extracted_push))
        pyglue::call(printer_function(m.module, kPush2NextHome), m.tsclibrary);

    py::tuple args(1 + kFieldCount);
    args[0] = m.tsclibrary;
    for (std::size_t i = 0; i < kFieldCount; ++i) args[1 + i] = fields[kComposeOrder[i]];
    pyglue::call_with(printer_function(m.module, kSendPrtContent), args);
    const py::handle one(kOne.get());
    return pyglue::call(printer_function(m.module, kRunPrnt), m.tsclibrary, one, one);
}

// After a failed job the printer is closed, so that the next order finds
// it ready; an ordinary failure of that close does not hide the job's own
// failure, an interrupt or an exit still goes through.
void close_after_failure(py::handle tsclibrary) {
    try {
        pyglue::attr(tsclibrary, kCloseport)();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void set_print_failed(Message& m) {
    set_reply(m, 0,
              pyglue::join({py::str("Printer "), pyglue::text_form(m.prterName),
                            py::str(" print failed,check printer status!")}));
}

// An order still waiting for the printer when the server stops is not
// printed: it is answered at once, so that the stop never waits for the
// orders queued behind the one printing.
void answer_at_stop(Message& m) {
    log_error(m.module, py::str("Server is stopping, the order was not printed."));
    set_print_failed(m);
    send_reply(m);
}

}  // namespace

void handle_feed_order(Message& m) {
    m.event.kind = "feed";
    log_info(m.module, py::str("收到推送纸张指令，推送纸张到下一张起点"));
    set_reply(
        m, 1,
        py::str("Receive push-to-next-page, start to push to next page.Please check result!"));
    send_reply(m);
    PrinterHold printer(m.tsclibrary);
    printer_function(m.module, kPush2NextHome)(m.tsclibrary);
}

void handle_print_order(Message& m, py::handle data, py::handle order) {
    m.event.kind = "print";
    Fields fields;
    const std::size_t refused = take_label_fields(data, fields);
    if (refused < kFieldCount) return refuse_field(m, kLabelFields[refused]);

    PrinterHold printer(m.tsclibrary, m.connection.printer_stop());
    if (!printer.held()) return answer_at_stop(m);
    py::object opened =
        pyglue::call(printer_function(m.module, kConnectPrinter), m.tsclibrary, m.prterName);
    if (!equals_one(opened)) {
        printer.release();
        log_error(m.module, pyglue::join({py::str("打印机"), m.prterName,
                                          py::str("连接失败，请检查打印机驱动名称")}));
        // "conncet" as clients know it: the reply text stays as it is.
        set_reply(m, 0,
                  pyglue::join({py::str("Printer "), pyglue::text_form(m.prterName),
                                py::str(" conncet failed,check printer name!")}));
        send_reply(m);
        return;
    }
    py::object printed;
    try {
        printed = compose_and_print(m, data, order, fields);
        m.event.result = printed;
    } catch (...) {
        close_after_failure(m.tsclibrary);
        throw;
    }
    printer.release();
    if (!equals_one(printed)) {
        log_error(m.module, pyglue::join({kPrinter.get(), m.prterName,
                                          py::str("打印失败，请检查打印机状态")}));
        set_print_failed(m);
    }
    const py::str reply_text(m.reply);
    pyglue::print(m.module, pyglue::join({kPrinted.get(), reply_text}));
    send_reply(m, reply_text);
    pyglue::print(m.module, py::handle(kSentAndClosed.get()));
}

}  // namespace ordergate
