// Printers reached through a file descriptor: a network label printer that
// takes raw TSPL over TCP, or a printer device. The job goes out as it is
// built.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "printer.h"
#include "printer_name.h"

namespace tsclib {

class StreamPrinter : public Printer {
public:
    StreamPrinter(int fd, bool socket) : fd_(fd), socket_(socket) {}
    ~StreamPrinter() override;
    StreamPrinter(const StreamPrinter&) = delete;
    StreamPrinter& operator=(const StreamPrinter&) = delete;

    bool send(std::string_view bytes) override;
    int query(std::string_view bytes) override;
    bool finish() override;

private:
    void drain();

    int fd_;
    bool socket_;
};

// Connects within a few seconds; nullptr when nothing answers.
std::unique_ptr<Printer> open_tcp_printer(const TcpPrinterName& name, std::string& error);

std::unique_ptr<Printer> open_device_printer(const DevicePrinterName& name, std::string& error);

}  // namespace tsclib
