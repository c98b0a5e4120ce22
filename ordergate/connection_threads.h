// The threads of a server's connections that have ended (their
// handle_client has returned), until they finish. Finished threads are
// dropped as connections come and go (asking a finished thread whether
// it is alive also ends CPython's own record of it), so that neither this
// list nor the interpreter's grows with every connection ever made.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

class ConnectionThreads {
public:
    // Keeps a started thread; drops the finished ones now and then, so that
    // the kept ones are at most twice the live ones (and a few more).
    void add(py::handle thread);

    // Waits until every kept thread has finished, in rounds that let
    // signal handlers run between them.
    void join_all();

private:
    void drop_finished();

    py::list threads_;
    std::size_t drop_at_ = kFewest;
    static constexpr std::size_t kFewest = 64;
};

}  // namespace ordergate
