// The printer names that openportW takes:
//   tcp:HOST:PORT     a network label printer that takes raw TSPL
//   dev:PATH          a printer device, such as a USB printer's character device
//   virtual:NAME      a virtual printer that keeps its jobs as files in
//                     labels/NAME (see folder_name)
//   the start-up name "Microsoft XPS Document Writer": the CUPS queue
//                     Microsoft_XPS_Document_Writer where there is one, else
//                     the virtual printer of that name where no CUPS daemon
//                     is set up or the daemon has no such queue; a daemon set
//                     up that does not answer fails the open
//   anything else     the CUPS queue of that name (see cups_queue_name); with
//                     no such queue the open fails
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tsclib {

struct TcpPrinterName {
    std::string host;  // without the brackets of an IPv6 address
    int port;
};
struct DevicePrinterName {
    std::string path;
};
struct VirtualPrinterName {
    std::string folder;  // under labels/
};
struct CupsQueueName {
    std::string queue;
    // The start-up name only: the virtual printer's folder when CUPS has no
    // such queue or no daemon is set up.
    std::optional<std::string> otherwise_folder;
};
using PrinterName =
    std::variant<TcpPrinterName, DevicePrinterName, VirtualPrinterName, CupsQueueName>;

// The printer name that the server starts with: on Windows the system's own
// printer to files.
inline constexpr std::string_view kStartUpPrinterName = "Microsoft XPS Document Writer";

// The printer a UTF-8 name stands for; a tcp:, dev: or virtual: name without
// its parts is an error.
std::optional<PrinterName> parse_printer_name(std::string_view name, std::string& error);

// The name made safe as one folder name: no separators, no characters that
// file systems or shells trip on, not hidden, not empty, not too long.
std::string folder_name(std::string_view printer);

// The name of the CUPS queue for a printer name: every character that CUPS
// does not allow in a queue name (blank, "/", "\\", "#", control characters)
// becomes "_", so "Microsoft XPS Document Writer" is the queue
// Microsoft_XPS_Document_Writer.
std::string cups_queue_name(std::string_view printer);

}  // namespace tsclib
