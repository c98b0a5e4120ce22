/*
 * Gathers a job's bytes in memory and hands them to a CUPS queue as one raw document when the job
 * finishes. Opening connects and asks for the queue's state once, so a printer is returned only
 * after the daemon has answered for that queue. Then send() appends, query() asks for the state
 * again, and finish() delivers, cancelling the job on failure and writing preview pictures on
 * success. The requests share one deadline, which has to be set anew before each exchange.
 */
#include "cups_printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "cups_status.h"
#include "failure_line.h"
#include "label_pictures.h"
#include "job_folder.h"

namespace tsclib {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpenMs = 3000;
constexpr int kAnswerMs = 1000;
constexpr int kDeliveryMs = 10000;
constexpr int kCancelMs = 1000;
// How often libcups breaks off a wait to ask before_deadline(), so a wait can outlast its deadline
// by about this much.
constexpr double kPollSeconds = 0.1;

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
    void operator()(ipp_t* message) const { ippDelete(message); }
};
using Response = std::unique_ptr<ipp_t, IppDeleter>;

// A connection to the daemon that libcups finds, made within `ms`.
Connection connect_to_cups(int ms) {
    return Connection(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, ms, nullptr));
}

// libcups asks this while it waits for the daemon: 1 to wait on.
int before_deadline(http_t*, void* deadline) {
    // Reads the printer's deadline_ through the pointer at each call, so a new limit() takes
    // effect without registering the callback again.
    return Clock::now() < *static_cast<Clock::time_point*>(deadline) ? 1 : 0;
}

// The library never asks anyone for a password.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

bool ipp_ok(ipp_status_t status) { return status <= IPP_STATUS_OK_CONFLICTING; }

// The counter is atomic, so jobs sent from several threads of the process still get different
// titles: "label job 1", "label job 2".
std::string job_title() {
    static std::atomic<unsigned long> jobs{0};
    return "label job " + std::to_string(++jobs);
}

struct QueueReport {
    int state;
    std::vector<std::string> reasons;
};

// libcups keeps the address of deadline_, so the object must stay where it was built while its
// connection is in use.
class CupsPrinter : public Printer {
public:
    CupsPrinter(Connection http, std::string queue) : http_(std::move(http)), queue_(std::move(queue)) {
        // Uses the member, as the parameter http is empty after the move.
        watch(http_.get());
    }

    // Nothing reaches CUPS here, so delivery errors show up only in finish().
    bool send(std::string_view bytes) override {
        job_ += bytes;
        return true;
    }

    // The command's bytes are ignored: whatever is asked, the answer is built from the queue's
    // state, or is -1 when there is none.
    int query(std::string_view) override {
        const auto state = ask_state(kAnswerMs);
        if (!state) return -1;
        return status_byte(static_cast<QueueState>(state->state), state->reasons);
    }

    bool finish() override;

    // The queue's state within `ms`; the reason when there is none.
    std::optional<QueueReport> ask_state(int ms);

private:
    void limit(int ms) { deadline_ = Clock::now() + std::chrono::milliseconds(ms); }
    // Every wait of libcups on `http` ends at the deadline set by limit().
    void watch(http_t* http) { httpSetTimeout(http, kPollSeconds, before_deadline, &deadline_); }
    void cancel(int job);
    void preview(int job) const;

    Connection http_;
    std::string queue_;
    std::string job_;
    Clock::time_point deadline_ = Clock::now();
};

std::optional<QueueReport> CupsPrinter::ask_state(int ms) {
    limit(ms);
    // The password callback of libcups belongs to the thread, so it is set before the requests
    // here rather than once at opening.
    cupsSetPasswordCB2(no_password, nullptr);
    // cupsDoRequest() frees the request, so it gets no owner here.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    // Escapes the queue's name for the URI: "label 1" becomes "label%201". The host is only part
    // of the printer's name; the request itself goes over http_.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue_.c_str());
    static const char* const kWanted[] = {"printer-state", "printer-state-reasons"};
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
    const Response response(cupsDoRequest(http_.get(), request, "/"));
    if (!response || !ipp_ok(ippGetStatusCode(response.get()))) {
        // On a timeout libcups tells no reason of its own.
        const std::string why = !response && Clock::now() >= deadline_
                                    ? "no answer within " + std::to_string(ms) + " ms"
                                    : cupsLastErrorString();
        fail("no state of CUPS queue " + queue_ + ": " + why);
        return std::nullopt;
    }
    // The state stays 0 and the reasons stay empty when the answer lacks these attributes.
    QueueReport state{0, {}};
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        state.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (const char* reason = ippGetString(a, i, nullptr)) state.reasons.emplace_back(reason);
    return state;
}

bool CupsPrinter::finish() {
    // A job without bytes succeeds without creating anything in the queue.
    if (job_.empty()) return true;
    // One deadline covers creating, starting, writing and finishing together, not ten seconds for
    // each.
    limit(kDeliveryMs);
    cupsSetPasswordCB2(no_password, nullptr);
    const std::string title = job_title();
    const int job = cupsCreateJob(http_.get(), queue_.c_str(), title.c_str(), 0, nullptr);
    if (job == 0) return fail(std::string("CUPS refuses the job: ") + cupsLastErrorString());
    // The steps must run in this order, and the first that fails stops the rest.
    const bool taken =
        cupsStartDocument(http_.get(), queue_.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) ==
            HTTP_STATUS_CONTINUE &&
        cupsWriteRequestData(http_.get(), job_.data(), job_.size()) == HTTP_STATUS_CONTINUE &&
        ipp_ok(cupsFinishDocument(http_.get(), queue_.c_str()));
    if (!taken) {
        // Copied before cancel(), whose own requests would replace the last error of libcups.
        const std::string reason = cupsLastErrorString();
        cancel(job);
        return fail("CUPS has not taken job " + std::to_string(job) + " in time: " + reason);
    }
    // Comes after delivery, and a failed picture is only reported: the label job still counts as
    // sent.
    preview(job);
    return true;
}

// A job that did not arrive whole is not printed: with a fresh connection,
// as the old one may be in the middle of a request.
void CupsPrinter::cancel(int job) {
    const Connection http = connect_to_cups(kCancelMs);
    if (!http) return;
    // The connection had its own limit, so the request gets a full second again. Its result is not
    // looked at, as finish() reports a failure either way.
    limit(kCancelMs);
    watch(http.get());
    cupsCancelJob2(http.get(), queue_.c_str(), job, 0);
}

void CupsPrinter::preview(int job) const {
    const char* folder = std::getenv("TSCLIB_PREVIEW");
    // An unset or empty variable turns the pictures off.
    if (!folder || !*folder) return;
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        report_failure("preview", queue_, std::string("cannot create ") + folder + ": " + code.message());
        return;
    }
    const std::string picture_error =
        write_job_pictures(folder, stem_of(static_cast<unsigned long>(job)), job_);
    if (!picture_error.empty()) report_failure("preview", queue_, picture_error);
}

}  // namespace

std::unique_ptr<Printer> open_cups_printer(const std::string& queue, std::string& error) {
    const auto start = Clock::now();
    Connection http = connect_to_cups(kOpenMs);
    // libcups tells no reason for a failed connection (every one is "Host
    // is down"): no daemon, the normal case of a machine without CUPS.
    if (!http) return nullptr;
    auto printer = std::make_unique<CupsPrinter>(std::move(http), queue);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Connecting and asking share the three seconds: after 1200 ms for the connection 1800 ms are
    // left. The answer gets at least 1 ms.
    if (!printer->ask_state(std::max(1, kOpenMs - static_cast<int>(spent)))) {
        // No other request has run since ask_state(), so the last error is still the one of that
        // question. An unknown queue leaves the error empty.
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) error = printer->reason();
        return nullptr;
    }
    return printer;
}

}  // namespace tsclib
