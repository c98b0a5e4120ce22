#include "printer.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cups_printer.h"
#include "failure_line.h"
#include "stream_printer.h"
#include "virtual_printer.h"

namespace tsclib {

namespace {

std::unique_ptr<Printer> open_virtual(const VirtualPrinterName& name, std::string& error) {
    std::error_code code;
    const std::filesystem::path here = std::filesystem::current_path(code);
    if (code) {
        error = "no working directory: " + code.message();
        return nullptr;
    }
    const char* png = std::getenv("TSCLIB_PNG");
    const bool pictures = !(png && std::strcmp(png, "0") == 0);
    return std::make_unique<VirtualPrinter>(here / "labels" / folder_name(name.name), pictures);
}

}  // namespace

std::unique_ptr<Printer> open_printer(const PrinterName& name, std::string& error) {
    if (const auto* tcp = std::get_if<TcpPrinterName>(&name)) return open_tcp_printer(*tcp, error);
    if (const auto* device = std::get_if<DevicePrinterName>(&name)) return open_device_printer(*device, error);
    const auto& other = std::get<VirtualPrinterName>(name);
    // Chosen at every open, so that a queue added while the host runs is
    // used from its next job on.
    // A lookup that fails for a reason other than "no daemon" or "no such
    // queue" may have missed a queue: the job still goes to the virtual
    // printer, and the reason goes to standard error.
    std::string lookup_failure;
    if (auto queue = open_cups_printer(cups_queue_name(other.name), lookup_failure)) return queue;
    if (!lookup_failure.empty()) report_failure("CUPS lookup", other.name, lookup_failure);
    return open_virtual(other, error);
}

}  // namespace tsclib
