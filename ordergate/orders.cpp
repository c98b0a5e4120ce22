// Feed orders and print orders, once the handshake has admitted them. The
// printer work of an order holds the printer's lock, so that the library
// calls of concurrent orders never interleave.
#include "functions.h"
#include "keys.h"
#include "log.h"
#include "message.h"
#include "ordergate/interpreter_free/printer_lock.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kLabelpress("labelpress"), kDatetime("datetime"), kConnectPrinter("connectPrinter"),
    kPush2NextHome("push2NextHome"), kSendPrtContent("sendPrtContent"), kRunPrnt("runPrnt"),
    kCloseport("closeport"), kGet("get"), kNow("now"), kStrftime("strftime");

// A label field: the order member, and the text drawn when it is missing.
struct LabelField {
    const char* member;
    const char* not_found;
};

// In the order in which they are taken from the order.
constexpr LabelField kLabelFields[] = {
    {"QR0", "未找到客户内容"}, {"QR1", "未找到客户内容"}, {"kh", "未找到客户内容"},
    {"paih", "未找到牌号内容"}, {"gg", "未找到规格内容"},  {"zht", "未找到状态内容"},
    {"pih", "未找到批号内容"},  {"rq", "未找到日期内容"},  {"wlh", "未找到物料号内容"},
    {"mzh", "未找到毛重内容"},  {"pzh", "未找到皮重内容"}, {"jzh", "未找到净重内容"},
    {"chd", "未找到长度内容"},  {"bzh", "未找到备注内容"},
};
constexpr std::size_t kFieldCount = std::size(kLabelFields);

// Fields in sendPrtContent's order: qr0, qr1, wlh, mzh, pzh, jzh, chd, bzh,
// kh, paih, gg, zht, pih, rq (indexes into kLabelFields).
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

// Holds the printer from construction until release() or destruction.
// Waiting for it releases the interpreter.
class PrinterHold {
public:
    explicit PrinterHold(py::handle tsclibrary) : lock_(&printer_lock(tsclibrary)) {
        py::gil_scoped_release unlocked;
        lock_->lock();
    }
    ~PrinterHold() { release(); }
    PrinterHold(const PrinterHold&) = delete;
    PrinterHold& operator=(const PrinterHold&) = delete;

    void release() {
        if (lock_) std::exchange(lock_, nullptr)->unlock();
    }

private:
    FifoLock* lock_;
};

py::object printer_function(py::handle module, const pyglue::Name& name) {
    return pyglue::attr(pyglue::global(module, kLabelpress), name);
}

// The label-field rule: "NULL" draws a blank, a missing member its
// not-found text, anything else is taken as it is.
std::array<py::object, kFieldCount> label_fields(py::handle data) {
    static const py::str kNull("NULL"), kBlank(" ");
    py::object get = pyglue::attr(data, kGet);
    std::array<py::object, kFieldCount> fields;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        py::object value = get(kLabelFields[i].member);
        const int differs = PyObject_RichCompareBool(value.ptr(), kNull.ptr(), Py_NE);
        if (differs < 0) throw py::error_already_set();
        fields[i] = differs ? get(kLabelFields[i].member, kLabelFields[i].not_found)
                            : py::object(kBlank);
    }
    return fields;
}

bool equals_one(py::handle value) {
    const int equal = PyObject_RichCompareBool(value.ptr(), py::int_(1).ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    return equal;
}

void compose_and_print(Message& m, py::handle data, py::handle order) {
    pyglue::print(m.module,
                  pyglue::join({py::str("打印机"), pyglue::text_form(m.prterName), py::str("连接成功")}));
    py::object get = pyglue::attr(data, kGet);
    py::object extracted_id = get("id", "未找到id");
    log_info(m.module,
             pyglue::join({py::str("提取的id:"), hide_keys(m.keys, pyglue::text_form(extracted_id))}));
    py::object extracted_push = get("pushtoNextHome", "未找到pushtoNextHome");
    log_info(m.module, pyglue::join({py::str("是否推送到下一张起点:"),
                                     hide_keys(m.keys, pyglue::text_form(extracted_push))}));

    py::object now = pyglue::attr(pyglue::global(m.module, kDatetime), kNow)();
    py::object current_time = pyglue::attr(now, kStrftime)("%Y%m%d_%H%M%S");
    py::str filename = write_print_log(m.module, extracted_id, current_time, order);
    m.event.printlog = filename;
    pyglue::print(m.module,
                  pyglue::join({py::str("打印内容已保存到文件："), hide_keys(m.keys, filename)}));

    const auto fields = label_fields(data);
    set_reply(m, 1, py::str("Receive print order, start to print.Please check printout result!"));
    if (equals_one(extracted_push)) printer_function(m.module, kPush2NextHome)(m.tsclibrary);

    py::tuple args(1 + kFieldCount);
    args[0] = m.tsclibrary;
    for (std::size_t i = 0; i < kFieldCount; ++i) args[1 + i] = fields[kComposeOrder[i]];
    printer_function(m.module, kSendPrtContent)(*args);
    m.event.result = printer_function(m.module, kRunPrnt)(m.tsclibrary, "1", "1");
}

// After a failed job the printer is closed, so that the next order finds
// it ready; a failure of that close does not hide the job's own failure.
void close_after_failure(py::handle tsclibrary) {
    try {
        pyglue::attr(tsclibrary, kCloseport)();
    } catch (py::error_already_set&) {
    }
}

}  // namespace

void handle_feed_order(Message& m) {
    m.event.kind = "feed";
    log_info(m.module, py::str("收到推送纸张指令，推送纸张到下一张起点"));
    set_reply(m, 1,
              py::str("Receive push-to-next-page, start to push to next page.Please check result!"));
    send_reply(m);
    PrinterHold printer(m.tsclibrary);
    printer_function(m.module, kPush2NextHome)(m.tsclibrary);
}

void handle_print_order(Message& m, py::handle data, py::handle order) {
    m.event.kind = "print";
    PrinterHold printer(m.tsclibrary);
    py::object opened = printer_function(m.module, kConnectPrinter)(m.tsclibrary, m.prterName);
    if (!equals_one(opened)) {
        printer.release();
        log_error(m.module, pyglue::join({py::str("打印机"), m.prterName,
                                          py::str("连接失败，请检查打印机驱动名称")}));
        // "conncet" as clients know it: the reply text stays as it is.
        set_reply(m, 0, pyglue::join({py::str("Printer "), pyglue::text_form(m.prterName),
                                      py::str(" conncet failed,check printer name!")}));
        send_reply(m);
        return;
    }
    try {
        compose_and_print(m, data, order);
    } catch (py::error_already_set&) {
        close_after_failure(m.tsclibrary);
        throw;
    }
    printer.release();
    pyglue::print(m.module, pyglue::join({py::str("打印jsonob："), py::str(m.reply)}));
    send_reply(m);
    pyglue::print(m.module, py::str("打印请求已发送并关闭端口连接，请确认打印结果"));
}

}  // namespace ordergate
