#include "handle_writer.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace launcher {

struct HandleWriter::State {
    HANDLE handle;
    bool console;
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;
    bool queued = false;   // `pending` waits for the thread
    bool busy = false;     // a text is handed over and not yet written
    bool closing = false;  // the writer is gone: the thread ends when idle
    bool failed = false;
    DWORD error = 0;
};

namespace {

// The most one call writes: consoles take at most some tens of thousands
// of characters a call.
constexpr std::size_t kConsoleUnits = 16384;
constexpr std::size_t kFileBytes = 1 << 20;

// Writes all of `data`; false, with the error, when the handle fails.
bool write_all(HANDLE handle, bool console, const std::string& data, DWORD& error) {
    const char* at = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        DWORD done = 0;
        BOOL ok;
        if (console) {
            const auto units = static_cast<DWORD>(std::min(left / 2, kConsoleUnits));
            ok = WriteConsoleW(handle, at, units, &done, nullptr);
            done *= 2;
        } else {
            ok = WriteFile(handle, at, static_cast<DWORD>(std::min(left, kFileBytes)), &done,
                           nullptr);
        }
        if (!ok) {
            error = GetLastError();
            return false;
        }
        if (done == 0) {  // nothing taken and no error: the handle takes no more
            error = ERROR_WRITE_FAULT;
            return false;
        }
        at += done;
        left -= done;
    }
    return true;
}

void write_what_comes(std::shared_ptr<HandleWriter::State> state) {
    HandleWriter::State& s = *state;
    std::unique_lock<std::mutex> hold(s.mutex);
    for (;;) {
        s.changed.wait(hold, [&] { return s.closing || s.queued; });
        if (!s.queued) return;
        const std::string data = std::move(s.pending);
        s.queued = false;
        hold.unlock();
        DWORD error = 0;
        const bool ok = write_all(s.handle, s.console, data, error);
        hold.lock();
        s.busy = false;
        s.failed = !ok;
        s.error = error;
        s.changed.notify_all();
    }
}

}  // namespace

HandleWriter::HandleWriter(void* handle, bool console) : state_(std::make_shared<State>()) {
    state_->handle = static_cast<HANDLE>(handle);
    state_->console = console;
    std::thread(write_what_comes, state_).detach();
}

HandleWriter::~HandleWriter() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->closing = true;
    state_->changed.notify_all();
}

HandleWritten HandleWriter::write(std::string data, int wait_ms, unsigned long& error) {
    State& s = *state_;
    std::unique_lock<std::mutex> hold(s.mutex);
    if (s.busy) return HandleWritten::timed_out;  // the text before still waits for the reader
    s.pending = std::move(data);
    s.queued = true;
    s.busy = true;
    s.changed.notify_all();
    if (!s.changed.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] { return !s.busy; }))
        return HandleWritten::timed_out;
    if (s.failed) {
        error = s.error;
        return HandleWritten::failed;
    }
    return HandleWritten::all;
}

}  // namespace launcher
