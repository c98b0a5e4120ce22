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
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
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
// Pieces that a pipe with room for one takes whole, without mixing them with
// another writer's.
constexpr std::size_t kPiece = PIPE_BUF;

// Lines a stream keeps for its writer at most; more are dropped, as lines
// that a stalled reader would not take.
constexpr std::size_t kMostQueued = 1 << 20;

using Clock = std::chrono::steady_clock;

// How long the writer gathers lines after the first one of a batch: the
// console lines of all connections in that moment cost it one wake-up.
constexpr std::chrono::milliseconds kGather{5};

// The end of the next piece of `data` from `from`: whole lines of at most
// kPiece bytes, or one longer line alone.
std::size_t piece_end(const std::string& data, std::size_t from) {
    if (data.size() - from <= kPiece) return data.size();
    const std::size_t last = data.rfind('\n', from + kPiece - 1);
    if (last != std::string::npos && last >= from) return last + 1;
    const std::size_t next = data.find('\n', from + kPiece);
    return next == std::string::npos ? data.size() : next + 1;
}

// How a descriptor takes a text at once, without waiting for its reader.
enum class AtOnce {
    never,     // a terminal, whose room poll() does not promise: only the writer writes
    write,     // a file or a device that is no terminal: write() returns at once
    reopened,  // a pipe: written through a non-blocking descriptor of its own
    send,      // a socket: send() with MSG_DONTWAIT
};

AtOnce at_once(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return AtOnce::never;
    if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd))) return AtOnce::write;
    if (S_ISSOCK(st.st_mode)) return AtOnce::send;
    if (S_ISFIFO(st.st_mode)) return AtOnce::reopened;
    return AtOnce::never;
}

// A descriptor of the pipe's own, non-blocking, that leaves the stream's
// own descriptor (shared with other processes) as it is; -1 where the pipe
// cannot be opened again.
int reopened_non_blocking(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// The lines of one standard stream. A text with nothing queued before it
// is written at once by the thread that prints it, without letting go of
// the interpreter's lock, where the descriptor takes it without waiting
// (see AtOnce); what it does not take waits for a thread of the stream's
// own, which is woken only then, so that the threads that print never wait
// for the descriptor nor hand the interpreter's lock over for a line. The
// lines queued while the writer writes go out together, in one write each
// piece. The writer blocks in write(); a descriptor that is non-blocking is
// polled on EAGAIN, for at most the console wait. Lines queued behind a
// write that has lasted longer than the console wait are dropped.
class LineQueue {
public:
    enum class Queued { yes, stalled };

    explicit LineQueue(int fd) : fd_(fd), at_once_(at_once(fd)) {
        if (at_once_ != AtOnce::reopened) return;
        own_fd_ = reopened_non_blocking(fd);
        if (own_fd_ < 0) at_once_ = AtOnce::never;
    }

    // Starts the writer, which keeps the queue for as long as it runs.
    static std::shared_ptr<LineQueue> start(int fd) {
        auto queue = std::make_shared<LineQueue>(fd);
        std::thread([queue] { queue->run(); }).detach();
        return queue;
    }

    // Queues the text; `stalled` where the reader has not taken the last
    // write within the console wait (the text and the lines waiting are
    // dropped) or the queue is full.
    Queued add(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        if (stalled_now() || pending_.size() + text.size() > kMostQueued) {
            pending_.clear();
            return Queued::stalled;
        }
        const std::size_t taken = pending_.empty() && !busy_ ? write_at_once(text) : 0;
        if (taken == text.size()) return Queued::yes;
        const bool woken = pending_.empty();
        pending_.append(text, taken, std::string::npos);
        if (woken) work_.notify_one();
        return Queued::yes;
    }

    // Waits until every queued line is written (`yes`) or the writer has
    // stalled, which drops them (`stalled`).
    Queued drain() {
        std::unique_lock<std::mutex> hold(lock_);
        ++draining_;
        work_.notify_one();
        // Each round ends with a batch written or the writer stalled.
        while ((!pending_.empty() || busy_) && !stalled_now())
            done_.wait_for(hold, std::chrono::milliseconds(kConsoleWaitMs));
        --draining_;
        if (!stalled_now()) return Queued::yes;
        pending_.clear();
        return Queued::stalled;
    }

    // The errno of the first write that failed since the last call; 0 if none.
    int take_failure() {
        std::lock_guard<std::mutex> hold(lock_);
        return std::exchange(failure_, 0);
    }

private:
    bool stalled_now() const {
        return timed_out_ ||
               (busy_ && Clock::now() - busy_since_ > std::chrono::milliseconds(kConsoleWaitMs));
    }

    // Writes the text's pieces while the descriptor takes them without
    // waiting; how much it took. A failure drops the text (all of it counts
    // as taken) and is kept for take_failure(), as the writer's are.
    std::size_t write_at_once(const std::string& text) {
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t end = piece_end(text, from);
            const ssize_t n = write_piece(text.data() + from, end - from);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            if (n < 0) {
                if (failure_ == 0) failure_ = errno;
                return text.size();
            }
            from += static_cast<std::size_t>(n);
            if (from < end) break;  // the rest of the piece waits for room
        }
        return from;
    }

    // One write that never waits for the reader; -1 with EAGAIN where the
    // descriptor cannot be written so.
    ssize_t write_piece(const char* data, std::size_t size) const {
        switch (at_once_) {
        case AtOnce::write:
            return write(fd_, data, size);
        case AtOnce::reopened:
            return write(own_fd_, data, size);
        case AtOnce::send:
            return send(fd_, data, size, MSG_DONTWAIT);
        case AtOnce::never:
            break;
        }
        errno = EAGAIN;
        return -1;
    }

    [[noreturn]] void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            work_.wait(hold, [this] { return !pending_.empty(); });
            // The lines of a moment go out together, with one wake-up of
            // this thread; a drain does not wait for them.
            work_.wait_for(hold, kGather, [this] { return draining_ > 0; });
            std::string batch;
            batch.swap(pending_);
            busy_ = true;
            busy_since_ = Clock::now();
            hold.unlock();
            int error = 0;
            const bool all = write_all(batch, error);
            hold.lock();
            busy_ = false;
            timed_out_ = !all && error == 0;
            if (error != 0 && failure_ == 0) failure_ = error;
            done_.notify_all();
        }
    }

    // Writes the batch in pieces; false where a piece failed (`error` says
    // why) or a non-blocking descriptor took none within the console wait.
    bool write_all(const std::string& batch, int& error) const {
        std::size_t from = 0;
        while (from < batch.size()) {
            const std::size_t end = piece_end(batch, from);
            const ssize_t n = write(fd_, batch.data() + from, end - from);
            if (n >= 0) {
                from += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) {
                error = errno;
                return false;
            }
            pollfd watched{fd_, POLLOUT, 0};
            const int ready = poll(&watched, 1, kConsoleWaitMs);
            if (ready == 0) return false;
            if (ready < 0 && errno != EINTR) {
                error = errno;
                return false;
            }
        }
        return true;
    }

    const int fd_;
    AtOnce at_once_;
    int own_fd_ = -1;  // the pipe's non-blocking descriptor, for AtOnce::reopened
    std::mutex lock_;  // guards what follows
    std::condition_variable work_, done_;
    std::string pending_;
    bool busy_ = false;  // the writer is writing a batch, since busy_since_
    Clock::time_point busy_since_;
    bool timed_out_ = false;  // the last batch was not taken within the console wait
    int failure_ = 0;
    int draining_ = 0;  // threads waiting in drain()
};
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
// encoding, at once or through a thread of the stream's own (elsewhere a
// LineQueue, which gets each thread's lines whole; on Windows a thread of
// the stream's own always, see handle_writer.h),
// and a line that cannot be written within a moment because nobody reads is
// dropped: that is reported once. Everything else (encoding, fileno,
// isatty, ...) is the stream's own. Its methods run with the interpreter's
// lock held, which guards its members.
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
#ifndef _WIN32
            send_partial(PyThread_get_thread_ident());
#endif
            pyglue::call_method(stream_, kFlush);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            report(e);
        }
    }

    py::object getattr(const py::str& name) { return stream_.attr(name); }

#ifndef _WIN32
    // At the interpreter's exit: every thread's text goes out, and the
    // writer is waited for, until it has written it all or has stalled.
    void drain() {
        try {
            while (!partial_.empty()) send_partial(partial_.begin()->first);
            if (!queue_) return;
            LineQueue::Queued drained;
            {
                py::gil_scoped_release unlocked;
                drained = queue_->drain();
            }
            if (drained == LineQueue::Queued::stalled) say_stalled();
            say_failure();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            report(e);
        }
    }
#endif

private:
#ifndef _WIN32
    // Queues the lines for the writer; a failure of its earlier writes is
    // raised here, as an OSError.
    void queue(const std::string& lines) {
        if (queue_->add(lines) == LineQueue::Queued::stalled) say_stalled();
        say_failure();
    }

    // A thread's text without its line end, sent as it is.
    void send_partial(unsigned long thread) {
        const auto found = partial_.find(thread);
        if (found == partial_.end()) return;
        const std::string text = std::move(found->second);
        partial_.erase(found);
        if (queue_) queue(text);
    }

    void say_failure() {
        const int error = queue_->take_failure();
        if (error == 0) return;
        errno = error;
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
#endif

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
        if (!queue_ || queue_fd_ != fd) {
            queue_ = LineQueue::start(fd);
            queue_fd_ = fd;
        }
        // A thread's text waits for its line end, so that lines go out whole.
        const unsigned long thread = PyThread_get_thread_ident();
        std::string& partial = partial_[thread];
        partial += PyBytes_Check(encoded.ptr()) ? std::string(PyBytes_AS_STRING(encoded.ptr()),
                                                              PyBytes_GET_SIZE(encoded.ptr()))
                                                : encoded.cast<std::string>();
        const std::size_t end = partial.rfind('\n');
        if (end == std::string::npos) return true;
        std::string lines = partial.substr(0, end + 1);
        partial.erase(0, end + 1);
        if (partial.empty()) partial_.erase(thread);
        queue(lines);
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
    std::shared_ptr<LineQueue> queue_;  // made at the first write, for the descriptor queue_fd_
    int queue_fd_ = -1;
    std::unordered_map<unsigned long, std::string>
        partial_;  // each thread's text past its last line end
#endif
};

// A process without a console (a Windows service) has no streams: the text
// is dropped, as print drops it.
// The launcher's own lines are out before it goes on (it may end the
// process at once): a stream with a writer of its own is drained.
void write_to(const char* stream, const char* text) {
    py::object target = py::module_::import("sys").attr(stream);
    if (target.is_none()) return;
    target.attr("write")(py::str(text));
    if (py::hasattr(target, "drain")) target.attr("drain")();
}

}  // namespace

// The record's text and its line end go to standard error in one write, so
// that the stream's writer gets the record whole; the handler keeps no lock
// (the stream's write holds the interpreter's lock throughout) and does not
// flush (the stream writes the record at once or its writer thread does).
constexpr const char* kConsoleRecords = R"(
import logging, sys

class ConsoleRecords(logging.Handler):
    def createLock(self):
        self.lock = None

    def emit(self, record):
        try:
            stream = sys.stderr
            if stream is not None:
                stream.write(self.format(record) + "\n")
        except Exception:
            self.handleError(record)
)";

PYBIND11_EMBEDDED_MODULE(_ordergate_console, m) {
    py::exec(kConsoleRecords, m.attr("__dict__"));
    py::class_<DroppingOutput>(m, "DroppingOutput")
        .def(py::init<py::object, bool>())
        .def("write", &DroppingOutput::write)
        .def("flush", &DroppingOutput::flush)
#ifndef _WIN32
        .def("drain", &DroppingOutput::drain)
#endif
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
        py::object dropping = console.attr("DroppingOutput")(stream, tells);
        sys.attr(name) = dropping;
#ifndef _WIN32
        py::module_::import("atexit").attr("register")(dropping.attr("drain"));
#endif
    }
}

py::object console_records_handler() {
    return py::module_::import("_ordergate_console").attr("ConsoleRecords")();
}

void write_stdout(const char* text) { write_to("stdout", text); }
void write_stderr(const char* text) { write_to("stderr", text); }

}  // namespace launcher
