// The printer library's operations on its process-global state: the job
// open now and the printer opened last. Callers may be on several threads;
// each operation holds the session's lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "printer.h"
#include "printer_name.h"
#include "text_render.h"

namespace tsclib {

inline constexpr int kMaxTextHeight = 1000;

struct TextCommand {
    int x;
    int y;
    int height;
    int rotation;
    int style;
    int underline;
    std::string face;
};

class Session {
public:
    // Ends the job open before. A failed open still opens a job, on no
    // printer: its commands fail and go nowhere until closeport.
    int open(std::string_view name);

    // Without an open job, a command goes to the printer opened last as a
    // job of its own (to the virtual printer "default" before any open).
    int command(std::string_view command);
    int text(const TextCommand& text, std::string_view gb18030);
    int print(std::string_view sets, std::string_view copies);

    int close();

    // The printer's status byte, or -1.
    int query(std::string_view hex);

private:
    int send(const std::string& bytes);
    std::optional<Bitmap> render(std::u32string_view text, const TextStyle& style);

    std::mutex mutex_;
    bool job_open_ = false;
    std::unique_ptr<Printer> job_;  // null while a failed open is open
    PrinterName last_ = VirtualPrinterName{"default"};
    std::unique_ptr<TextRenderer> text_;
};

// The one session of the process.
Session& session();

}  // namespace tsclib
