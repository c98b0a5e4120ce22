#include "tsclib/failure_line.h"

#include <cstdio>

namespace tsclib {

namespace {

thread_local std::optional<std::string> latest;

std::string printable(std::string_view text) {
    std::string shown(text);
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would turn into "?".
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

}  // namespace

std::string failure_line(std::string_view what, std::string_view printer, std::string_view reason) {
    return "TSCLIB: " + std::string(what) + " " + printable(printer) + ": " + printable(reason) +
           "\n";
}

void report_failure(std::string_view what, std::string_view printer, std::string_view reason) {
    const std::string line = failure_line(what, printer, reason);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    latest = printable(reason);
}

const std::optional<std::string>& latest_failure() { return latest; }

void forget_latest_failure() { latest.reset(); }

}  // namespace tsclib
