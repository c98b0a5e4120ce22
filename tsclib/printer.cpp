#include "printer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cups_printer.h"
#include "stream_printer.h"
#include "virtual_printer.h"

namespace tsclib {

namespace {

std::unique_ptr<Printer> open_virtual(const std::string& folder, std::string& error) {
    std::error_code code;
    const std::filesystem::path here = std::filesystem::current_path(code);
    if (code) {
        error = "no working directory: " + code.message();
        return nullptr;
    }
    const char* png = std::getenv("TSCLIB_PNG");
    const bool pictures = !(png && std::strcmp(png, "0") == 0);
    return std::make_unique<VirtualPrinter>(here / "labels" / folder, pictures);
}

// The outcomes of a CUPS open that leave the start-up name to its virtual
// printer: no daemon set up, or one that answers without the queue. A
// daemon set up that does not answer, or answers otherwise, fails the open.
constexpr CupsOpen kVirtualOutcomes[] = {CupsOpen::NoDaemon, CupsOpen::NoQueue};

bool leaves_to_virtual(CupsOpen outcome) {
    return std::find(std::begin(kVirtualOutcomes), std::end(kVirtualOutcomes), outcome) !=
           std::end(kVirtualOutcomes);
}

// Looked up at every open, so that a queue added while the host runs is
// used from its next job on.
std::unique_ptr<Printer> open_queue(const CupsQueueName& name, std::string& error) {
    CupsOpen outcome;
    auto queue = open_cups_printer(name.queue, outcome, error);
    if (queue || !name.otherwise_folder || !leaves_to_virtual(outcome)) return queue;
    error.clear();
    return open_virtual(*name.otherwise_folder, error);
}

}  // namespace

std::unique_ptr<Printer> open_printer(const PrinterName& name, std::string& error) {
    if (const auto* tcp = std::get_if<TcpPrinterName>(&name)) return open_tcp_printer(*tcp, error);
    if (const auto* device = std::get_if<DevicePrinterName>(&name))
        return open_device_printer(*device, error);
    if (const auto* virtual_printer = std::get_if<VirtualPrinterName>(&name))
        return open_virtual(virtual_printer->folder, error);
    return open_queue(std::get<CupsQueueName>(name), error);
}

}  // namespace tsclib
