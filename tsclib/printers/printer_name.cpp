/*
 * Sorts a printer name into one of the PrinterName kinds by its prefix, compared byte for byte,
 * and turns names into folder and queue names. A name without a known prefix becomes a CUPS queue,
 * and only the exact start-up name also carries a folder to fall back on.
 */
#include "tsclib/printers/printer_name.h"

#include "tsclib/render/tspl_fields.h"

namespace tsclib {

namespace {

constexpr std::string_view kTcp = "tcp:";
constexpr std::string_view kDevice = "dev:";
constexpr std::string_view kVirtual = "virtual:";
constexpr size_t kLongestFolderName = 200;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool bracketed(std::string_view host) {
    return host.size() >= 2 && host.front() == '[' && host.back() == ']';
}

std::optional<PrinterName> parse_tcp(std::string_view address, std::string& error) {
    // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:9100"
    // gives host "::1" and port 9100. "[]:9100" is refused, as its host is empty once the brackets
    // are gone.
    const size_t colon = address.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = address.substr(0, colon);
        const std::string_view port_text = address.substr(colon + 1);
        if (bracketed(host)) host = host.substr(1, host.size() - 2);
        const auto port =
            trim(port_text) == port_text ? parse_int(port_text, 1, 65535) : std::nullopt;
        if (!host.empty() && port) return TcpPrinterName{std::string(host), *port};
    }
    error = "a network printer is named tcp:HOST:PORT";
    return std::nullopt;
}

// Bytes that stay as they are in a folder name; every other ASCII byte
// becomes "_". Bytes of UTF-8 sequences stay, so Chinese names keep their text.
bool keeps(unsigned char c, bool first) {
    if (c >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == '-' || c == '_' || (c == '.' && !first);
}

// Cut at a character boundary of the UTF-8 text.
std::string_view shortened(std::string_view name) {
    if (name.size() <= kLongestFolderName) return name;
    // The name is longer than the limit here, so name[end] exists. Continuation bytes (10xxxxxx)
    // are stepped back over: a character in bytes 199 to 201 is dropped whole, leaving 199 bytes.
    size_t end = kLongestFolderName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Takes an unsigned char because bytes from 0x80 up, negative in a signed char, would fail the
// first test and UTF-8 names would lose their text.
bool allowed_in_queue_name(unsigned char c) {
    return c > 0x20 && c != 0x7F && c != '/' && c != '\\' && c != '#';
}

}  // namespace

std::optional<PrinterName> parse_printer_name(std::string_view name, std::string& error) {
    if (starts_with(name, kTcp)) return parse_tcp(name.substr(kTcp.size()), error);
    if (starts_with(name, kDevice)) {
        if (name.size() == kDevice.size()) {
            error = "a printer device is named dev:PATH";
            return std::nullopt;
        }
        return DevicePrinterName{std::string(name.substr(kDevice.size()))};
    }
    if (starts_with(name, kVirtual)) {
        if (name.size() == kVirtual.size()) {
            error = "a virtual printer is named virtual:NAME";
            return std::nullopt;
        }
        return VirtualPrinterName{folder_name(name.substr(kVirtual.size()))};
    }
    if (name == kStartUpPrinterName) return CupsQueueName{cups_queue_name(name), folder_name(name)};
    return CupsQueueName{cups_queue_name(name), std::nullopt};
}

std::string folder_name(std::string_view printer) {
    std::string folder;
    // folder is empty only at the first byte, which is where a dot is replaced: "../x" becomes
    // "_._x".
    for (const char c : shortened(printer))
        folder += keeps(static_cast<unsigned char>(c), folder.empty()) ? c : '_';
    return folder.empty() ? "_" : folder;
}

std::string cups_queue_name(std::string_view printer) {
    std::string queue(printer);
    for (char& c : queue)
        if (!allowed_in_queue_name(static_cast<unsigned char>(c))) c = '_';
    return queue;
}

}  // namespace tsclib
