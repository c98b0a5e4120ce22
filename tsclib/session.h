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

// Every failure writes its reason to standard error (failure_line.h).
class Session {
public:
    // Ends the job open before. A failed open still opens a job, on no
    // printer: its commands fail and go nowhere until closeport. An open
    // fails when no font can be loaded, so that no label goes out without
    // its texts.
    int open(std::string_view name);

    // Without an open job, a command goes as a job of its own to the printer
    // named by the last open, also when that open failed; before any open it
    // goes nowhere and fails.
    int command(std::string_view command);
    int text(const TextCommand& text, std::string_view gb18030);
    int print(std::string_view sets, std::string_view copies);

    int close();

    // The printer's status byte, or -1.
    int query(std::string_view hex);

private:
    int send(const std::string& bytes);
    // With no job open: `operation` on a job of its own on the printer named
    // by the last open; its result, or `failure` when there is no such
    // printer or it does not take the job.
    template <class Operation>
    int one_shot(const char* what, int failure, Operation operation);
    // Ends a job; false, with the reason said, when the printer refuses it.
    bool finish_job(Printer& printer);
    std::unique_ptr<Printer> open_named(const std::string& name);
    bool fonts_ready(std::string& error);

    std::mutex mutex_;
    bool job_open_ = false;
    std::unique_ptr<Printer> job_;  // null while a failed open is open
    bool job_reported_ = false;     // a send of the job has failed and said so
    std::optional<std::string> last_name_;  // of the last open, also a failed one
    std::unique_ptr<TextRenderer> text_;
};

// The one session of the process.
Session& session();

}  // namespace tsclib
