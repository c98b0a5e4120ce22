// The launcher's standard output and standard error: writes that fail drop
// their text, and where the stream has a descriptor every write is bounded
// in time, so that a reader that stops reading never holds the server up.
#include "console.h"

#include "pyglue/names.h"

#include <pybind11/embed.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <memory>

#include "handle_writer.h"
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#endif

namespace launcher {
namespace {

namespace py = pybind11;

constexpr const char* kReport =
    "ordergate-server: writing to standard output failed, console lines are dropped: ";
constexpr const char* kStalled =
    "ordergate-server: standard output is not being read, console lines are dropped\n";

// How long a console line may wait for a reader that does not read.
constexpr int kConsoleWaitMs = 1000;

#ifndef _WIN32
// Pieces that a pipe with room for one takes without blocking.
constexpr std::size_t kPiece = PIPE_BUF;

enum class Written { all, timed_out, failed };

// Writes the bytes to the descriptor, waiting at most `wait_ms` in all for
// it to take them; on `failed`, errno says why. Runs without the
// interpreter's lock; `lock` keeps the lines of threads apart.
Written timed_write(int fd, const char* data, std::size_t size, int wait_ms) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLOUT, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Written::failed;
        if (ready == 0) return Written::timed_out;
        const ssize_t n = write(fd, data, std::min(size, kPiece));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return Written::failed;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Written::all;
}
#endif

// The names a console write looks up, interned once, so that each lookup
// finds the type's cached attribute instead of making and hashing a new text.
const pyglue::Name kWrite("write"), kFlush("flush"), kFileno("fileno"), kEncoding("encoding"),
    kErrors("errors"), kEncode("encode");
#ifdef _WIN32
// What a Windows stream makes of a line end.
const pyglue::Name kReplace("replace"), kLineEnd("\n"), kWindowsLineEnd("\r\n");
#endif

// Writes to a stream as the stream itself does, except that an OSError
// drops the text: the first one is reported on standard error (unless the
// stream is standard error itself, which then has no one to tell). Where the
// stream has a descriptor, the text goes to it directly, in the stream's
// encoding (on Windows to its handle, through a thread of the stream's own,
// see handle_writer.h), and a line that cannot be written within a moment
// because nobody reads is dropped: that is reported once, and later lines do
// not wait until one goes through again. Everything else
// (encoding, fileno, isatty, ...) is the stream's own. Its methods run with
// the interpreter's lock held, which guards `reported_` and `stalled_`.
class DroppingOutput {
public:
    DroppingOutput(py::object stream, bool tells) : stream_(std::move(stream)), tells_(tells) {}

    py::object write(py::object text) {
        try {
            if (!write_to_descriptor(text)) pyglue::call_method(stream_, kWrite, text);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            report(e);
        }
        return py::int_(py::len(text));
    }

    void flush() {
        try {
            pyglue::call_method(stream_, kFlush);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            report(e);
        }
    }

    py::object getattr(const py::str& name) { return stream_.attr(name); }

private:
    // Writes the text to the stream's descriptor; false where the stream
    // has none, so that the stream writes it.
    bool write_to_descriptor(const py::object& text) {
        int fd = -1;
        try {
            fd = pyglue::call_method(stream_, kFileno).cast<int>();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return false;
        }
#ifdef _WIN32
        return write_to_handle(fd, text);
#else
        const py::object encoded = encoded_as_stream(text);
        // Bytes are written from the object, which `encoded` keeps and which
        // never changes while the interpreter's lock is released; anything
        // else an encode returned is taken as a text is.
        std::string copied;
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_Check(encoded.ptr())) {
            if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) < 0)
                throw py::error_already_set();
        } else {
            copied = encoded.cast<std::string>();
            data = copied.data();
            size = static_cast<Py_ssize_t>(copied.size());
        }
        const int wait_ms = stalled_ ? 0 : kConsoleWaitMs;
        Written written;
        int error = 0;
        {
            py::gil_scoped_release unlocked;
            written = timed_write(fd, data, static_cast<std::size_t>(size), wait_ms);
            error = errno;
        }
        stalled_ = written == Written::timed_out;
        if (written == Written::failed) {
            errno = error;
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        if (stalled_) say_stalled();
        return true;
#endif
    }

    // The text in the stream's encoding, with its errors handler.
    py::object encoded_as_stream(const py::object& text) const {
        return pyglue::call_method(text, kEncode, pyglue::attr(stream_, kEncoding),
                                   pyglue::attr(stream_, kErrors));
    }

    void say_stalled() {
        if (!tells_ || stall_reported_) return;
        stall_reported_ = true;
        write_stderr(kStalled);
    }

#ifdef _WIN32
    // Writes the text as the stream would (line ends as CR LF; a console's
    // text as UTF-16, anything else in the stream's encoding) to the
    // descriptor's handle, through the stream's writing thread; false where
    // the descriptor has no handle.
    bool write_to_handle(int fd, const py::object& text) {
        if (!writer_) {
            std::intptr_t handle = 0;
            try {
                handle =
                    py::module_::import("msvcrt").attr("get_osfhandle")(fd).cast<std::intptr_t>();
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_OSError)) throw;
                return false;
            }
            DWORD mode = 0;
            console_ = GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
            writer_ = std::make_unique<HandleWriter>(reinterpret_cast<void*>(handle), console_);
        }
        const py::object lines = pyglue::call_method(text, kReplace, py::handle(kLineEnd.get()),
                                                     py::handle(kWindowsLineEnd.get()));
        std::string data;
        if (console_) {
            Py_ssize_t units = 0;
            wchar_t* wide = PyUnicode_AsWideCharString(lines.ptr(), &units);
            if (!wide) throw py::error_already_set();
            data.assign(reinterpret_cast<const char*>(wide), units * sizeof(wchar_t));
            PyMem_Free(wide);
        } else {
            data = encoded_as_stream(lines).cast<std::string>();
        }
        unsigned long error = 0;
        HandleWritten written;
        {
            py::gil_scoped_release unlocked;
            written = writer_->write(std::move(data), kConsoleWaitMs, error);
        }
        if (written == HandleWritten::failed) {
            PyErr_SetFromWindowsErr(static_cast<int>(error));
            throw py::error_already_set();
        }
        if (written == HandleWritten::timed_out) say_stalled();
        return true;
    }

#endif
    void report(const py::error_already_set& e) {
        if (reported_ || !tells_) return;
        reported_ = true;
        const std::string line = kReport + py::str(e.value()).cast<std::string>() + "\n";
        try {
            write_stderr(line.c_str());
        } catch (py::error_already_set& failed) {
            // Standard error is gone as well: nothing is left to tell.
            if (!failed.matches(PyExc_OSError)) throw;
        }
    }

    py::object stream_;
    bool tells_;  // reports its failures on standard error
    bool reported_ = false;
    bool stall_reported_ = false;
#ifdef _WIN32
    std::unique_ptr<HandleWriter> writer_;  // made at the first write
    bool console_ = false;
#else
    bool stalled_ = false;  // the last line timed out
#endif
};

// A process without a console (a Windows service) has no streams: the text
// is dropped, as print drops it.
void write_to(const char* stream, const char* text) {
    py::object target = py::module_::import("sys").attr(stream);
    if (!target.is_none()) target.attr("write")(py::str(text));
}

}  // namespace

PYBIND11_EMBEDDED_MODULE(_ordergate_console, m) {
    py::class_<DroppingOutput>(m, "DroppingOutput")
        .def(py::init<py::object, bool>())
        .def("write", &DroppingOutput::write)
        .def("flush", &DroppingOutput::flush)
        .def("__getattr__", &DroppingOutput::getattr);
}

PyStatus preconfigure_console() {
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    const char* chosen = std::getenv("PYTHONUTF8");
    if (!chosen || !*chosen) preconfig.utf8_mode = 1;
    return Py_PreInitialize(&preconfig);
}

PyStatus configure_console(PyConfig* config) {
    config->buffered_stdio = 0;
    return PyConfig_SetString(config, &config->stdio_errors, L"backslashreplace");
}

void keep_console_output_from_failing() {
    py::module_ sys = py::module_::import("sys");
    py::object console = py::module_::import("_ordergate_console");
    for (const auto& [name, tells] : {std::pair("stdout", true), std::pair("stderr", false)}) {
        py::object stream = sys.attr(name);
        if (stream.is_none()) continue;  // no such stream at all: nothing is written to it
        sys.attr(name) = console.attr("DroppingOutput")(stream, tells);
    }
}

void write_stdout(const char* text) { write_to("stdout", text); }
void write_stderr(const char* text) { write_to("stderr", text); }

}  // namespace launcher
