// A CUPS queue as a printer: at the open, one connection to the daemon and
// the question whether the queue takes jobs; each part of a job goes to the
// queue as one raw job, in one Print-Job request on that connection; a
// status query asks the queue for its state. The daemon is the one libcups
// finds (CUPS_SERVER, client.conf, the local socket); the whole open has the
// one limit kOpenMs. TSCLIB_PREVIEW=DIR in the environment
// keeps a PNG picture of every label of a job in DIR, named after the CUPS
// job number.
#pragma once

#include <memory>
#include <string>

#include "tsclib/printers/printer.h"

namespace tsclib {

enum class CupsOpen {
    Opened,
    NoDaemon,      // no daemon is set up where libcups looks for one
    NoAnswer,      // one is set up there but refuses or misses the connection
    NoQueue,       // the daemon has no such queue
    LookupFailed,  // no answer to the question in time, an error of the daemon
    Refused,       // the queue does not accept jobs
};

// The printer, or nullptr with `outcome` and the reason in `error`.
std::unique_ptr<Printer> open_cups_printer(const std::string& queue, CupsOpen& outcome,
                                           std::string& error);

}  // namespace tsclib
