// Console writes on Windows, each within a time limit: a thread of the
// stream's own makes the blocking write, so that a pipe nobody reads (or a
// console window whose text is being selected) holds back only that thread.
// A text not written within the limit is still written by that thread once
// the reader takes it; the texts handed over meanwhile are dropped.
#pragma once
#include <memory>
#include <string>

namespace launcher {

enum class HandleWritten { all, timed_out, failed };

class HandleWriter {
public:
    // `handle` is the stream's Windows HANDLE; for a console (`console`)
    // the data are UTF-16 code units, written with WriteConsoleW.
    HandleWriter(void* handle, bool console);
    ~HandleWriter();
    HandleWriter(const HandleWriter&) = delete;
    HandleWriter& operator=(const HandleWriter&) = delete;

    // Hands `data` to the writing thread and waits at most `wait_ms` for it
    // to be written; on `failed`, `error` holds GetLastError's code. Call it
    // without the interpreter's lock.
    HandleWritten write(std::string data, int wait_ms, unsigned long& error);

    struct State;

private:
    std::shared_ptr<State> state_;  // shared with the thread, which may outlive this
};

}  // namespace launcher
