// A CUPS queue as a printer: the job's bytes are kept and handed to the
// queue as one raw job when the job ends; a status query asks the queue for
// its state. The daemon is the one libcups finds (CUPS_SERVER, client.conf).
// TSCLIB_PREVIEW=DIR in the environment keeps a PNG picture of every label
// of a job in DIR, named after the CUPS job number.
#pragma once

#include <memory>
#include <string>

#include "printer.h"

namespace tsclib {

// The printer when the daemon has the queue. nullptr otherwise: with `error`
// left empty when no daemon answers the connection within three seconds or
// the daemon has no such queue (the name is then not a queue), with the
// reason when the lookup failed in another way (no answer to the question
// within the three seconds, an error of the daemon).
std::unique_ptr<Printer> open_cups_printer(const std::string& queue, std::string& error);

}  // namespace tsclib
