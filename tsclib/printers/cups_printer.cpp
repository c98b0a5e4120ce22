#include "tsclib/printers/cups_printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tsclib/printers/cups_status.h"
#include "tsclib/failure_line.h"
#include "tsclib/printers/job_folder.h"
#include "tsclib/render/label_pictures.h"
#include "tsclib/printers/printer_limits.h"

namespace tsclib {

namespace {

using Clock = std::chrono::steady_clock;

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
    void operator()(ipp_t* message) const { ippDelete(message); }
};
using Message = std::unique_ptr<ipp_t, IppDeleter>;

// How often a wait of libcups on the connection asks whether its deadline
// has passed: a deadline is kept to within this.
constexpr int kDeadlineCheckMs = 50;

// Where libcups looks for the daemon when nothing names one: its socket,
// else localhost.
constexpr std::string_view kLocalSocket = "/run/cups/cups.sock";

int ms_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(1, left));
}

// A connection to the daemon that libcups finds, made by `deadline`.
Connection connect_to_cups(Clock::time_point deadline) {
    return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                   ms_until(deadline), nullptr));
}

bool folder_exists(const std::filesystem::path& socket) {
    std::error_code code;
    return std::filesystem::is_directory(socket.parent_path(), code);
}

// Whether a daemon has been set up where libcups looks for one: a socket
// counts once its folder exists (a daemon that is killed or stopped leaves
// its folder, and one never set up has none); a host named by CUPS_SERVER or
// client.conf always counts. The bare localhost that libcups falls back to
// counts only when the local socket's folder exists.
bool daemon_set_up() {
    const std::string_view server = cupsServer();
    if (!server.empty() && server.front() == '/') return folder_exists(std::string(server));
    if (server == "localhost" && !std::getenv("CUPS_SERVER"))
        return folder_exists(std::string(kLocalSocket));
    return true;
}

// The library never asks anyone for a password.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

bool ipp_ok(ipp_status_t status) { return status <= IPP_STATUS_OK_CONFLICTING; }

std::string job_title() {
    static std::atomic<unsigned long> jobs{0};
    return "label job " + std::to_string(++jobs);
}

struct QueueReport {
    int state = 0;
    bool accepting = false;
    std::vector<std::string> reasons;
    std::string message;
};

class CupsPrinter : public Printer {
public:
    CupsPrinter(Connection http, std::string queue)
        : http_(std::move(http)), queue_(std::move(queue)) {
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/printers/%s", queue_.c_str());
        uri_ = uri;
        resource_ = "/printers/" + queue_;
    }

    bool deliver(std::string_view part, int ms) override;

    int query(std::string_view) override {
        const auto state =
            ask_state(Clock::now() + std::chrono::milliseconds(kAnswerMs), kAnswerMs);
        if (!state) return -1;
        return status_byte(static_cast<QueueState>(state->state), state->reasons, state->message);
    }

    // The queue's state by `deadline`, the end of a limit of `ms`; the
    // reason when there is none.
    std::optional<QueueReport> ask_state(Clock::time_point deadline, int ms);

    ipp_status_t last_status() const { return last_status_; }

private:
    // Every wait of libcups on the connection ends at `deadline`, all waits
    // of a request together, and no request asks for a password. libcups
    // keeps the password callback per thread, so it is set again on the
    // thread that makes the request.
    void limit(Clock::time_point deadline) {
        deadline_ = deadline;
        httpSetTimeout(http_.get(), kDeadlineCheckMs / 1000.0, before_deadline, this);
        cupsSetPasswordCB2(no_password, nullptr);
    }
    // libcups asks this after each kDeadlineCheckMs of waiting: 1 waits on.
    static int before_deadline(http_t*, void* printer) {
        return Clock::now() < static_cast<const CupsPrinter*>(printer)->deadline_ ? 1 : 0;
    }
    ipp_t* request(ipp_op_t operation) const;
    // Why the request failed: the daemon's words, or the limit of `ms` that
    // ran out.
    std::string why(ipp_t* response, int ms) const;
    void preview(int job, std::string_view part) const;

    Connection http_;
    std::string queue_;
    std::string uri_;
    std::string resource_;
    Clock::time_point deadline_ = Clock::now();
    ipp_status_t last_status_ = IPP_STATUS_OK;
};

ipp_t* CupsPrinter::request(ipp_op_t operation) const {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

std::string CupsPrinter::why(ipp_t* response, int ms) const {
    if (response) {
        ipp_attribute_t* message = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
        const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
        return text ? text : ippErrorString(ippGetStatusCode(response));
    }
    // On a timeout libcups tells no reason of its own.
    if (Clock::now() >= deadline_) return "no answer within " + std::to_string(ms) + " ms";
    return cupsLastErrorString();
}

std::optional<QueueReport> CupsPrinter::ask_state(Clock::time_point deadline, int ms) {
    if (!http_) {
        fail("the connection to CUPS is closed");
        return std::nullopt;
    }
    limit(deadline);
    ipp_t* question = request(IPP_OP_GET_PRINTER_ATTRIBUTES);
    static const char* const kWanted[] = {"printer-state", "printer-state-reasons",
                                          "printer-state-message", "printer-is-accepting-jobs"};
    ippAddStrings(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                  kWanted);
    const Message response(cupsDoRequest(http_.get(), question, "/"));
    last_status_ = response ? ippGetStatusCode(response.get()) : cupsLastError();
    if (!response || !ipp_ok(last_status_)) {
        fail("no state of CUPS queue " + queue_ + ": " + why(response.get(), ms));
        return std::nullopt;
    }
    QueueReport state;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        state.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a =
            ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT))
        if (const char* message = ippGetString(a, 0, nullptr)) state.message = message;
    if (ipp_attribute_t* a =
            ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        state.accepting = ippGetBoolean(a, 0);
    if (ipp_attribute_t* a =
            ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (const char* reason = ippGetString(a, i, nullptr))
                state.reasons.emplace_back(reason);
    return state;
}

// One request with the part as its document. A request cut by the time
// limit leaves the connection in the middle of a request: it is closed, and
// the daemon makes no job of a request that did not arrive whole.
bool CupsPrinter::deliver(std::string_view part, int ms) {
    if (!http_) return fail("the connection to CUPS is closed");
    limit(Clock::now() + std::chrono::milliseconds(ms));
    const std::string title = job_title();
    const Message job(request(IPP_OP_PRINT_JOB));
    ippAddString(job.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(job.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 CUPS_FORMAT_RAW);
    http_status_t status = cupsSendRequest(http_.get(), job.get(), resource_.c_str(),
                                           ippLength(job.get()) + part.size());
    if (status == HTTP_STATUS_CONTINUE && !part.empty())
        status = cupsWriteRequestData(http_.get(), part.data(), part.size());
    const Message response(status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK
                               ? cupsGetResponse(http_.get(), resource_.c_str())
                               : nullptr);
    if (!response || !ipp_ok(ippGetStatusCode(response.get()))) {
        const std::string reason = why(response.get(), ms);
        http_.reset();
        return fail((response ? "CUPS refuses the job: " : "CUPS has not taken the job: ") +
                    reason);
    }
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    preview(id ? ippGetInteger(id, 0) : 0, part);
    return true;
}

void CupsPrinter::preview(int job, std::string_view part) const {
    const char* folder = std::getenv("TSCLIB_PREVIEW");
    if (!folder || !*folder) return;
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        report_failure("preview", queue_,
                       std::string("cannot create ") + folder + ": " + code.message());
        return;
    }
    const std::string picture_error =
        write_job_pictures(folder, stem_of(static_cast<unsigned long>(job)), part);
    if (!picture_error.empty()) report_failure("preview", queue_, picture_error);
}

}  // namespace

std::unique_ptr<Printer> open_cups_printer(const std::string& queue, CupsOpen& outcome,
                                           std::string& error) {
    // One limit for the whole open: the connection and the question.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kOpenMs);
    Connection http = connect_to_cups(deadline);
    // libcups tells no reason for a failed connection (every one is "Host
    // is down").
    if (!http) {
        outcome = daemon_set_up() ? CupsOpen::NoAnswer : CupsOpen::NoDaemon;
        error = "the CUPS daemon does not answer";
        return nullptr;
    }
    auto printer = std::make_unique<CupsPrinter>(std::move(http), queue);
    const auto state = printer->ask_state(deadline, kOpenMs);
    if (!state && printer->last_status() == IPP_STATUS_ERROR_NOT_FOUND) {
        outcome = CupsOpen::NoQueue;
        error = "no CUPS queue " + queue + " (lpstat -e lists the queues)";
        return nullptr;
    }
    if (!state) {
        outcome = CupsOpen::LookupFailed;
        error = printer->reason();
        return nullptr;
    }
    if (!state->accepting) {
        outcome = CupsOpen::Refused;
        error = "CUPS queue " + queue + " does not accept jobs";
        return nullptr;
    }
    outcome = CupsOpen::Opened;
    return printer;
}

}  // namespace tsclib
