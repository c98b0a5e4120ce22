// Printers reached through a file descriptor: a network label printer that
// takes raw TSPL over TCP, or a printer device. The job goes out as it is
// built; the descriptor never blocks, and a job may wait for the printer to
// take its bytes for ten seconds in all, after which its sends fail.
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
    bool write_all(std::string_view bytes);
    bool writable_in_time();

    int fd_;
    bool socket_;
    int waited_ms_ = 0;  // for the printer to take bytes, in this job
    bool lost_ = false;  // bytes of the job did not reach the printer
};

// Connects within three seconds; nullptr when nothing answers.
std::unique_ptr<Printer> open_tcp_printer(const TcpPrinterName& name, std::string& error);

std::unique_ptr<Printer> open_device_printer(const DevicePrinterName& name, std::string& error);

}  // namespace tsclib
