// Feed orders and print orders, once the handshake has admitted them. A
// print order's label contents (labelpress/label_contents.h, by the layout
// in force: the module's LABEL_LAYOUT) are checked before the printer is
// touched;
// its reply says whether the label printed. The printer work of an order
// holds the printer's lock, so that the library calls of concurrent orders
// never interleave.
#include "orders.h"

#include "labelpress/label_contents.h"
#include "labelpress/layout_in_force.h"
#include "library_reason.h"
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

// The label's contents by the layout in force: the member rule of
// labelpress/label_contents.h, in the layout's order (for the built-in
// label, sendPrtContent's).
struct Label {
    std::shared_ptr<const labelpress::LabelSteps> layout;
    std::vector<py::object> contents;
};

// The answer to an order with a field that cannot be drawn: nothing is
// printed or stored.
void refuse_field(Message& m, py::handle member) {
    m.event.kind = "refused field";
    log_error(m.module, pyglue::join({py::str("订单字段"), member, py::str("不是可打印的文本")}));
    set_reply(m, 0, pyglue::join({py::str("Please send right field "), member, py::str("!")}));
    send_reply(m);
}

// Draws the label: the built-in one through sendPrtContent, a layout's items
// through the same library calls that labelpress makes for its own.
void draw_label(Message& m, const Label& label) {
    if (label.layout.get() == &labelpress::builtin_steps()) {
        py::tuple args(1 + label.contents.size());
        args[0] = m.tsclibrary;
        for (std::size_t i = 0; i < label.contents.size(); ++i) args[1 + i] = label.contents[i];
        pyglue::call_with(printer_function(m.module, kSendPrtContent), args);
        return;
    }
    std::vector<py::handle> contents(label.contents.begin(), label.contents.end());
    label.layout->draw(m.tsclibrary, contents.data());
}

bool equals_one(py::handle value) {
    const int equal = PyObject_RichCompareBool(value.ptr(), py::int_(1).ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    return equal;
}

// The printer work of an order whose printer is open; returns runPrnt's
// result, the print's.
py::object compose_and_print(Message& m, py::handle data, py::handle order, const Label& label) {
    pyglue::print(m.module,
                  pyglue::join({kPrinter.get(), pyglue::text_form(m.prterName), kConnected.get()}));
    py::object get = pyglue::attr(data, kGet);
    py::object extracted_id = pyglue::call(get, kId.get(), kIdNotFound.get());
    // The id as every line shows it, its keys hidden: the print log's name too.
    const py::str shown_id = m.hidden.text(pyglue::text_form(extracted_id));
    log_info(m.module, pyglue::join({kExtractedId.get(), shown_id}));
    py::object extracted_push = pyglue::call(get, kPushtoNextHome.get(), kPushNotFound.get());
    log_info(m.module, pyglue::join({kExtractedPush.get(),
                                     m.hidden.text(pyglue::text_form(extracted_push))}));

    py::object now = pyglue::call_method(pyglue::global(m.module, kDatetime), kNow);
    py::object current_time = pyglue::call_method(now, kStrftime, kTimeFormat.get());
    py::str filename = write_print_log(m.module, m.hidden, shown_id, current_time, order);
    m.event.printlog = filename;
    pyglue::print(m.module, pyglue::join({kSavedTo.get(), m.hidden.text(filename)}));

    set_reply(m, 1, kPrintReply.get());
    if (equals_one(extracted_push))
        pyglue::call(printer_function(m.module, kPush2NextHome), m.tsclibrary);

    draw_label(m, label);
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

// The label as its event keeps it: what was drawn, by which layout.
void keep_label(Message& m, const Label& label) {
    py::list contents;
    for (const py::object& content : label.contents) contents.append(content);
    m.event.contents = std::move(contents);
}

}  // namespace

void handle_feed_order(Message& m) {
    m.event.kind = "feed";
    log_info(m.module, py::str("收到推送纸张指令，推送纸张到下一张起点"));
    set_reply(
        m, 1,
        py::str("Receive push-to-next-page, start to push to next page.Please check result!"));
    send_reply(m);
    // A feed still waiting for the printer when the server stops is left
    // out, so that a stop never waits for the feeds queued behind a print.
    PrinterHold printer(m.tsclibrary, m.connection.printer_stop());
    if (!printer.held()) {
        log_error(m.module, py::str("Server is stopping, the stock was not fed."));
        return;
    }
    py::object fed = printer_function(m.module, kPush2NextHome)(m.tsclibrary);
    printer.release();
    // The reply has gone: a feed that did not reach the printer is logged.
    if (!equals_one(fed))
        log_error(m.module, pyglue::join({kPrinter.get(), m.prterName,
                                          py::str("推送纸张失败，请检查打印机状态")}));
}

void handle_print_order(Message& m, py::handle data, py::handle order) {
    m.event.kind = "print";
    m.event.order = py::reinterpret_borrow<py::object>(order);
    // One look at the global: the event names the layout that is drawn.
    m.event.layout = labelpress::layout_text_in_force(m.module);
    Label label{labelpress::layout_steps(m.event.layout, labelpress::kLayoutGlobal), {}};
    const std::size_t refused = labelpress::take_contents(data, *label.layout, label.contents);
    if (refused < label.contents.size())
        return refuse_field(m, label.layout->members()[refused].name);
    keep_label(m, label);

    PrinterHold printer(m.tsclibrary, m.connection.printer_stop());
    if (!printer.held()) return answer_at_stop(m);
    py::object opened =
        pyglue::call(printer_function(m.module, kConnectPrinter), m.tsclibrary, m.prterName);
    if (!equals_one(opened)) {
        m.event.reason = library_reason(m.module, m.tsclibrary);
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
        printed = compose_and_print(m, data, order, label);
        m.event.result = printed;
    } catch (...) {
        close_after_failure(m.tsclibrary);
        throw;
    }
    const bool failed = !equals_one(printed);
    if (failed) m.event.reason = library_reason(m.module, m.tsclibrary);
    printer.release();
    if (failed) {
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
