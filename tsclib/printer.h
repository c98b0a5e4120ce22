// A printer with a job open on it, and opening one by its name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "printer_name.h"

namespace tsclib {

class Printer {
public:
    virtual ~Printer() = default;

    // Adds bytes to the job; false when the printer does not take them.
    virtual bool send(std::string_view bytes) = 0;

    // Sends a real-time query outside the job and returns the status byte
    // that the printer answers within a second, or -1.
    virtual int query(std::string_view bytes) = 0;

    // Ends the job; false when its end does not reach the printer.
    virtual bool finish() = 0;

    // Why the last call that failed did so.
    const std::string& reason() const { return reason_; }

protected:
    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }

private:
    std::string reason_;
};

// A name that is neither tcp: nor dev: opens its CUPS queue when the CUPS
// daemon has one, else a virtual printer. Virtual printers keep their jobs
// under labels/ of the working directory; TSCLIB_PNG=0 in the environment
// leaves out their pictures.
std::unique_ptr<Printer> open_printer(const PrinterName& name, std::string& error);

}  // namespace tsclib
