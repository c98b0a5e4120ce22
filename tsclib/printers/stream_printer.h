// Printers reached through a file descriptor: a network label printer that
// takes raw TSPL over TCP, or a printer device opened for writing only. Each
// part of a job is written whole within its time limit, its last line in a
// write of its own; a part that the printer does not take in time cuts the
// connection, so that the printer sees nothing more of the job (a network
// printer's connection is reset, dropping what is still on its way). How
// many bytes of the cut part reached the printer is kept for the session,
// which finishes the open command before the next job (cut_command.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tsclib/printers/printer.h"
#include "tsclib/printers/printer_name.h"

namespace tsclib {

class StreamPrinter : public Printer {
public:
    // `answers`: where the printer's answers to status queries are read
    // (the connection itself for a network printer), or -1.
    StreamPrinter(int fd, int answers, bool socket) : fd_(fd), answers_(answers), socket_(socket) {}
    ~StreamPrinter() override;
    StreamPrinter(const StreamPrinter&) = delete;
    StreamPrinter& operator=(const StreamPrinter&) = delete;

    bool deliver(std::string_view part, int ms) override;
    std::optional<size_t> taken_before_cut() const override { return taken_; }
    int query(std::string_view bytes) override;

private:
    bool write_by(std::string_view bytes, long long deadline_ms, int ms);
    void drain();
    void cut();

    int fd_;
    int answers_;
    bool socket_;
    size_t taken_ = 0;  // bytes of the part being handed over that left here
};

// Resolves and connects within the open limit; nullptr when nothing answers.
std::unique_ptr<Printer> open_tcp_printer(const TcpPrinterName& name, std::string& error);

// A FIFO or device that no process reads fails the open.
std::unique_ptr<Printer> open_device_printer(const DevicePrinterName& name, std::string& error);

}  // namespace tsclib
