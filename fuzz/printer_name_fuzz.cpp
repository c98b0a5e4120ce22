// Printer names given to openportW, and the folder names of virtual printers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tsclib/printers/printer_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto printer = tsclib::parse_printer_name(name, error);
    if (printer && std::holds_alternative<tsclib::TcpPrinterName>(*printer)) {
        const auto& tcp = std::get<tsclib::TcpPrinterName>(*printer);
        if (tcp.host.empty() || tcp.port < 1 || tcp.port > 65535) __builtin_trap();
    }
    // A virtual printer's folder is one folder under labels/, never a path.
    const std::string folder =
        printer && std::holds_alternative<tsclib::VirtualPrinterName>(*printer)
            ? std::get<tsclib::VirtualPrinterName>(*printer).folder
            : tsclib::folder_name(name);
    if (folder.empty() || folder.size() > 200 || folder[0] == '.' ||
        folder.find('/') != std::string::npos || folder.find('\0') != std::string::npos)
        __builtin_trap();
    return 0;
}
