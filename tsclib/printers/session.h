// The printer library's operations on its process-global state: the job
// open now and the printer opened last. Callers may be on several threads;
// each operation holds the session's lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tsclib/printers/printer.h"
#include "tsclib/printers/printer_name.h"
#include "tsclib/render/text_render.h"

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

// A job's commands are kept until printlabelW and handed to the printer
// there, PRINT last, in one piece within the delivery limit; printlabelW
// says 1 only once the printer took all of it. A job with a text that lost
// a character (no font has it) is not whole: its print fails and nothing of
// it reaches the printer. What follows it (the beep) goes out at closeport
// within its own limit. A job that closeport ends
// without a print is dropped: nothing of it reaches the printer. A delivery
// cut inside a command of a printer that reads one stream across jobs is
// finished before the next job to that printer name (cut_command.h). Every
// failure writes its reason to standard error (failure_line.h).
class Session {
public:
    // Ends the job open before. A failed open still opens a job, on no
    // printer: its commands fail and go nowhere until closeport, but for a
    // command that moves the stock (HOME), which goes to the named printer
    // as a job of its own, as without an open job. An open
    // fails when no font can be loaded, so that no label goes out without
    // its texts.
    int open(std::string_view name);

    // A command line without line end; one holding CR, LF or NUL is
    // refused. Without an open job, a command (or a print) goes as a job of
    // its own to the printer named by the last open, also when that open
    // failed; before any open it goes nowhere and fails.
    int command(std::string_view command);
    int text(const TextCommand& text, std::string_view gb18030);
    int print(std::string_view sets, std::string_view copies);

    int close();

    // The printer's status byte, or -1.
    int query(std::string_view hex);
    // An operation refused before it reached the session (its text cannot
    // be converted): says why and returns 0.
    int refuse(std::string_view what, std::string_view reason);

private:
    struct Job {
        std::unique_ptr<Printer> printer;  // null when the open failed
        std::string held;                  // not handed over yet
        bool printed = false;              // a label of it has been handed over
        bool cut = false;                  // a hand-over failed: nothing more goes out
        std::string lost;                  // why a text is not whole, when one is not
    };

    // Adds command lines to the open job, or with none open sends them as a
    // job of their own; `print`: the job is handed over with them.
    int add(const std::string& bytes, bool print);
    // Sends command lines as a job of their own to the printer opened last.
    int send_alone(const std::string& bytes);
    // Hands over what the job holds; false, with the reason said, when the
    // printer did not take it all.
    bool hand_over(Job& job, const char* what, int ms);
    // Fails the print of a job that is not whole, with its reason said.
    int drop_unwhole(Job& job);
    // Delivers a part to the printer opened last, after what finishes a
    // command cut there before; keeps what a cut of this delivery leaves.
    bool deliver(Printer& printer, const std::string& part, int ms);
    // Ends the open job; false when it had no printer or lost bytes.
    bool end_job();
    template <class Operation>
    int one_shot(const char* what, int failure, Operation operation);
    std::unique_ptr<Printer> open_named(const std::string& name);
    bool fonts_ready(std::string& error);

    std::mutex mutex_;
    std::optional<Job> job_;
    std::optional<std::string> last_name_;           // of the last open, also a failed one
    std::map<std::string, std::string> unfinished_;  // by printer name: what a cut left owed
    std::unique_ptr<TextRenderer> text_;
};

// The one session of the process.
Session& session();

}  // namespace tsclib
