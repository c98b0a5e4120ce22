#include "tsclib/printers/printer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <variant>

#include "tsclib/printers/cups_printer.h"
#include "tsclib/printers/stream_printer.h"
#include "tsclib/printers/virtual_printer.h"

namespace tsclib {

namespace {

// The lambdas of a visit as one overloaded call.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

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
    // One case for each kind, and no catch-all: a new kind does not compile
    // until it is opened here.
    return std::visit(
        Overloaded{
            [&](const TcpPrinterName& tcp) { return open_tcp_printer(tcp, error); },
            [&](const DevicePrinterName& device) { return open_device_printer(device, error); },
            [&](const VirtualPrinterName& virtual_printer) {
                return open_virtual(virtual_printer.folder, error);
            },
            [&](const CupsQueueName& queue) { return open_queue(queue, error); },
        },
        name);
}

}  // namespace tsclib
