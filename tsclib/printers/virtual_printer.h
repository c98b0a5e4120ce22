// A printer without hardware: each job goes to its folder as the job's raw
// TSPL bytes (00000001.tspl, ...) and a PNG picture of every label that the
// job prints (00000001-0001.png, ...). A part of a job is taken only when all
// its files are written whole; a failed part leaves none of its files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tsclib/printers/printer.h"

namespace tsclib {

class VirtualPrinter : public Printer {
public:
    VirtualPrinter(std::filesystem::path folder, bool pictures)
        : folder_(std::move(folder)), pictures_(pictures) {}

    // The first part makes the job's files; a later one is added to the job
    // file, with the pictures of its labels.
    bool deliver(std::string_view part, int ms) override;

    // Only commands that the renderer can run.
    bool readable(std::string_view command) const override;

    // Always ready.
    int query(std::string_view bytes) override;

private:
    std::filesystem::path folder_;
    bool pictures_;
    std::string job_;                  // the parts taken so far
    std::optional<std::string> stem_;  // the job's number, once it has files
    int pictures_written_ = 0;
};

}  // namespace tsclib
