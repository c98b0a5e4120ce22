// A printer without hardware: each job goes to its folder as the job's raw
// TSPL bytes and a PNG picture of every label that the job prints.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "printer.h"

namespace tsclib {

class VirtualPrinter : public Printer {
public:
    VirtualPrinter(std::filesystem::path folder, bool pictures)
        : folder_(std::move(folder)), pictures_(pictures) {}

    // Keeps every byte; false when a command in them cannot be read.
    bool send(std::string_view bytes) override;

    // Always ready.
    int query(std::string_view bytes) override;

    // Writes the job's files; a job without bytes leaves none.
    bool finish() override;

private:
    std::filesystem::path folder_;
    bool pictures_;
    std::string job_;
};

}  // namespace tsclib
