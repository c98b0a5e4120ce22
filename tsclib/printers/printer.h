// A printer open for one job, and opening one by its name. The session
// keeps a job's commands and hands them to the printer in parts: the label
// up to and including PRINT, then what follows it (the beep) at the close.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tsclib/printers/printer_name.h"

namespace tsclib {

class Printer {
public:
    virtual ~Printer() = default;

    // Hands over the next part of the job: true only once the printer has
    // taken every byte of it within `ms`. After a failure the printer takes
    // nothing more of the job.
    virtual bool deliver(std::string_view part, int ms) = 0;

    // After a failed `deliver`: how many bytes of the part reached a printer
    // that reads one stream across jobs, where the cut command stays open
    // for the next job; none for printers whose jobs stand apart.
    virtual std::optional<size_t> taken_before_cut() const { return std::nullopt; }

    // Whether the printer can run the command line (without its line end);
    // printers that judge their own commands take every line.
    virtual bool readable(std::string_view) const { return true; }

    // Sends a real-time query outside the job and returns the status byte
    // that the printer answers, or -1.
    virtual int query(std::string_view bytes) = 0;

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

// nullptr with the reason when the printer cannot be opened. Virtual
// printers keep their jobs under labels/ of the working directory;
// TSCLIB_PNG=0 in the environment leaves out their pictures.
std::unique_ptr<Printer> open_printer(const PrinterName& name, std::string& error);

}  // namespace tsclib
