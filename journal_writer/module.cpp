// ordergate_journal_writer: the journal's writer (journal.h) for the
// interpreter. Journal(path, cap, identity_check_seconds).record is the
// server module's order hook: the event dict becomes a row here, with the
// interpreter's lock held; the row is stored with it released, so that the
// journal costs an order one handoff of the lock.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <datetime.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "journal_writer/database.h"
#include "journal_writer/journal.h"
#include "journal_writer/row.h"
#include "ordergate/order_events.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace journal_writer {
namespace {

using namespace ordergate::event_member;

// The server's own form of a label's JSON: its contents, then its layout.
constexpr std::string_view kContentsStart = "{\"contents\": [";
constexpr std::string_view kLayoutNull = "], \"layout\": null}";
constexpr std::string_view kLayoutText = "], \"layout\": \"";

// A text in UTF-8; one that is not valid text (a lone surrogate) is
// escaped with backslashes, and its error kept in `invalid`.
std::string utf8(py::handle text, std::string& invalid) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return std::string(data, static_cast<std::size_t>(size));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    py::error_already_set error;
    if (invalid.empty()) invalid = py::str(error.value());
    py::object escaped = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!escaped) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(escaped.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(escaped.ptr())));
}

// str(value) in UTF-8; none for a value that is None or missing.
Text text_of(PyObject* value, std::string& invalid) {
    if (!value || value == Py_None) return std::nullopt;
    if (PyUnicode_CheckExact(value)) return utf8(value, invalid);
    py::object text = py::reinterpret_steal<py::object>(PyObject_Str(value));
    if (!text) throw py::error_already_set();
    return utf8(text, invalid);
}

PyObject* member(py::handle event, const pyglue::Name& name) {
    PyObject* value = PyDict_GetItemWithError(event.ptr(), name.get());
    if (!value && PyErr_Occurred()) throw py::error_already_set();
    return value ? value : Py_None;
}

// The event's time as "YYYY-MM-DD HH:MM:SS" and its day.
void set_time(Row& row, PyObject* value, std::string& invalid) {
    if (PyDateTime_Check(value)) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                      PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value),
                      PyDateTime_GET_DAY(value), PyDateTime_DATE_GET_HOUR(value),
                      PyDateTime_DATE_GET_MINUTE(value), PyDateTime_DATE_GET_SECOND(value));
        row.time = text;
        row.day = row.time.substr(0, 10);
        return;
    }
    py::object text = py::reinterpret_steal<py::object>(PyObject_Str(value));
    if (!text) throw py::error_already_set();
    py::object day = py::reinterpret_steal<py::object>(PyUnicode_Substring(text.ptr(), 0, 10));
    if (!day) throw py::error_already_set();
    row.time = utf8(text, invalid);
    row.day = utf8(day, invalid);
}

class JournalObject {
public:
    JournalObject(py::object path, std::size_t cap, double identity_check_seconds)
        : journal_(path_text(path), cap, identity_check_seconds, Hooks{create, say}) {}

    void record(py::handle event) {
        Row row = row_of(event);
        py::gil_scoped_release unlocked;
        journal_.record(std::move(row));
    }

    std::size_t wait_written(double timeout) {
        py::gil_scoped_release unlocked;
        return journal_.wait_written(timeout);
    }

    void close(double timeout) {
        py::gil_scoped_release unlocked;
        journal_.close(timeout);
    }

    const std::string& path() const { return journal_.path(); }

    std::optional<std::int64_t> query(const std::string& sql) {
        py::gil_scoped_release unlocked;
        return journal_.query(sql);
    }

private:
    static std::string path_text(py::handle path) {
        std::string ignored;
        return utf8(py::module_::import("os").attr("fspath")(path), ignored);
    }

    // The tables made by the readers' own definition of them.
    static void create(const std::string& path, double timeout) {
        py::gil_scoped_acquire locked;
        try {
            py::object connect = py::module_::import("ordergate_journal.store").attr("connect");
            py::object connection =
                timeout < 0 ? connect(path) : connect(path, "timeout"_a = timeout);
            connection.attr("close")();
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) throw;
            throw DatabaseError(py::str(error.value()));
        }
    }

    // Each line on sys.stderr, as print(line, file=sys.stderr, flush=True)
    // writes it; a standard error that fails has no one to tell.
    static void say(const std::vector<std::string>& lines) {
        py::gil_scoped_acquire locked;
        PyObject* stream = PySys_GetObject("stderr");
        if (!stream || stream == Py_None) return;
        py::handle err(stream);
        for (const std::string& line : lines) {
            const std::string whole = line + "\n";
            try {
                py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                    whole.data(), static_cast<Py_ssize_t>(whole.size()), "surrogateescape"));
                if (!text) throw py::error_already_set();
                err.attr("write")(text);
                err.attr("flush")();
            } catch (py::error_already_set& error) {
                if (!error.matches(PyExc_Exception)) throw;
            }
        }
    }

    Row row_of(py::handle event) {
        if (!PyDict_Check(event.ptr())) throw py::type_error("an order event is a dict");
        Row row;
        std::string& invalid = row.invalid_text;
        set_time(row, member(event, kTime), invalid);
        row.kind = text_of(member(event, kKind), invalid).value_or("None");
        PyObject* code = member(event, kCode);
        const int is_one = code == Py_None ? 0 : PyObject_RichCompareBool(code, one().ptr(), Py_EQ);
        if (is_one < 0) throw py::error_already_set();
        row.outcome = outcome_of(row.kind, is_one == 1);
        row.order_id = text_of(member(event, kId), invalid);
        row.peer = text_of(member(event, kPeer), invalid);
        row.printer = text_of(member(event, kPrinter), invalid);
        row.code = code_of(code);
        row.msg = text_of(member(event, kMsg), invalid);
        row.printlog = text_of(member(event, kPrintlog), invalid);
        row.result = text_of(member(event, kResult), invalid);
        row.members = text_of(member(event, kMembers), invalid);
        set_label(row, member(event, kLabel));
        row.reason = text_of(member(event, kReason), invalid);
        return row;
    }

    static py::handle one() {
        static PyObject* value = PyLong_FromLong(1);  // kept for the process's life
        return value;
    }

    static std::optional<std::int64_t> code_of(PyObject* code) {
        if (!PyLong_Check(code)) return std::nullopt;
        const long long value = PyLong_AsLongLong(code);
        if (value == -1 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();  // no integer column holds it
            return std::nullopt;
        }
        return value;
    }

    // The label's contents as a JSON list, its layout's key and text. The
    // server's own form is cut apart here; any other goes through the
    // package's rule (ordergate_journal.writer.label_parts).
    void set_label(Row& row, PyObject* label) {
        if (label == Py_None) return;  // no label (every event but a print order's): NULLs
        std::string& invalid = row.invalid_text;
        if (PyUnicode_Check(label)) {
            std::string check;
            const std::string text = utf8(label, check);
            if (check.empty() && cut_label(row, text)) return;
        }
        py::tuple parts =
            py::module_::import("ordergate_journal.writer").attr("label_parts")(py::handle(label));
        row.label_contents = text_of(parts[0].ptr(), invalid);
        row.layout_key = text_of(parts[1].ptr(), invalid);
        row.layout_text = text_of(parts[2].ptr(), invalid);
    }

    static bool ends_with(const std::string& text, std::string_view end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    // The server's form: as json.dumps(..., ensure_ascii=False) writes it,
    // with no backslash-u escape, which writing the contents again would undo.
    bool cut_label(Row& row, const std::string& text) {
        if (text.compare(0, kContentsStart.size(), kContentsStart) != 0 ||
            text.find("\\u") != std::string::npos)
            return false;
        const std::size_t start = kContentsStart.size() - 1;  // the contents' "["
        if (ends_with(text, kLayoutNull)) {
            row.label_contents = text.substr(start, text.size() - kLayoutNull.size() + 1 - start);
            return true;
        }
        // A quote inside a JSON text is escaped, so the last ', "layout": "'
        // is the member's own.
        const std::size_t at = text.rfind(kLayoutText);
        if (!ends_with(text, "\"}") || at == std::string::npos || at < start) return false;
        row.label_contents = text.substr(start, at + 1 - start);
        const std::size_t quote = at + kLayoutText.size() - 1;
        const std::string layout_json = text.substr(quote, text.size() - 1 - quote);
        // Decoded once for as long as it stays the same.
        if (layout_json != layout_json_) {
            py::object decoded = py::module_::import("json").attr("loads")(layout_json);
            if (!PyUnicode_Check(decoded.ptr())) return false;
            py::object key =
                py::module_::import("ordergate_journal.store").attr("layout_key")(decoded);
            std::string ignored;  // the row's own texts say whether one was escaped
            layout_key_ = text_of(key.ptr(), ignored);
            layout_invalid_.clear();
            layout_text_ = text_of(decoded.ptr(), layout_invalid_);
            layout_json_ = layout_json;
        }
        row.layout_key = layout_key_;
        row.layout_text = layout_text_;
        if (row.invalid_text.empty()) row.invalid_text = layout_invalid_;
        return true;
    }

    Journal journal_;
    // The last layout JSON text decoded, with its key and text.
    std::string layout_json_, layout_invalid_;
    Text layout_key_, layout_text_;
};

}  // namespace
}  // namespace journal_writer

PYBIND11_MODULE(ordergate_journal_writer, m) {
    using journal_writer::JournalObject;
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw py::error_already_set();
    py::register_exception<journal_writer::DatabaseError>(m, "JournalError");
    m.attr("IDENTITY_CHECK_SECONDS") = journal_writer::kIdentityCheckSeconds;
    py::class_<JournalObject>(m, "Journal")
        .def(py::init<py::object, std::size_t, double>(), "path"_a,
             "cap"_a = journal_writer::kKeptRowsCap,
             "identity_check_seconds"_a = journal_writer::kIdentityCheckSeconds)
        .def("record", &JournalObject::record, "event"_a)
        .def("wait_written", &JournalObject::wait_written, "timeout"_a)
        .def("close", &JournalObject::close, "timeout"_a = journal_writer::kStopSeconds)
        .def_property_readonly("_path", &JournalObject::path)
        .def("_execute", &JournalObject::query, "sql"_a);
}
