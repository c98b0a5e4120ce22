// The caps count the open connections of each client address and of all of
// them, and pace the warnings about the connections they close: at most one
// a second for each address (and one a second for the cap on all), each
// with the number closed since the previous one.
#include "connection_cap.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "environment.h"
#include "log.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

using Clock = std::chrono::steady_clock;

struct CapSetting {
    pyglue::Name global;
    const char* variable;
};
const CapSetting kPerHost{pyglue::Name(kCapGlobal), kCapVariable};
const CapSetting kAll{pyglue::Name(kAllCapGlobal), kAllCapVariable};

constexpr auto kWarningInterval = std::chrono::seconds(1);

// The warnings about one cap's closed connections: a warning is due when
// the previous one is a second old; the connections closed meanwhile are
// counted for the next one.
struct WarningPace {
    std::optional<Clock::time_point> last;
    long long closed_since = 0;

    // Whether a warning is due now; `closed_before` gets the number of
    // connections closed since the previous warning (without this one).
    bool due(Clock::time_point now, long long& closed_before) {
        if (last && now - *last < kWarningInterval) {
            ++closed_since;
            return false;
        }
        closed_before = closed_since;
        closed_since = 0;
        last = now;
        return true;
    }
};

struct HostRecord {
    long long open = 0;
    WarningPace warnings;  // kept while the address has connections open
};

enum class Refusal { none, host, all };

// The open connections of each client address and of all of them, and
// the address of each counted socket. A socket is counted from its accept
// until its handle_client ends; it stays alive all that time, so its
// address is its key. Shared by every server of the process.
class Connections {
public:
    // `warn` tells whether a refusal's warning is due, `closed_before` the
    // connections closed without a warning since the previous one.
    Refusal admit(const void* socket, const std::string& host, std::optional<long long> per_host,
                  std::optional<long long> all, bool& warn, long long& closed_before) {
        std::lock_guard<std::mutex> hold(mutex_);
        const Clock::time_point now = Clock::now();
        if (all && total_ >= *all) {
            warn = all_warnings_.due(now, closed_before);
            return Refusal::all;
        }
        if (per_host) {
            auto found = hosts_.find(host);
            if (found != hosts_.end() && found->second.open >= *per_host) {
                warn = found->second.warnings.due(now, closed_before);
                return Refusal::host;
            }
        }
        ++hosts_[host].open;
        ++total_;
        host_of_[socket] = host;
        return Refusal::none;
    }

    void ended(const void* socket) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto counted = host_of_.find(socket);
        if (counted == host_of_.end()) return;
        auto host = hosts_.find(counted->second);
        if (--host->second.open == 0) hosts_.erase(host);
        host_of_.erase(counted);
        --total_;
    }

private:
    std::mutex mutex_;
    long long total_ = 0;
    WarningPace all_warnings_;
    std::unordered_map<std::string, HostRecord> hosts_;
    std::unordered_map<const void*, std::string> host_of_;
};

Connections& connections() {
    static auto* counted = new Connections();  // never destroyed: outlives every thread
    return *counted;
}

// A positive whole number in ASCII digits.
bool is_positive_whole_number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return text.find_first_not_of('0') != std::string::npos;
}

py::object cap_from_environment(const CapSetting& cap) {
    std::string text;
    py::object value = environment_setting(cap.variable, text);
    if (value.is_none()) return value;
    if (!is_positive_whole_number(text))
        throw py::value_error(std::string(cap.variable) + " must be a positive whole number");
    return py::int_(value);
}

// The module's cap as it is now: nothing for None and for a cap beyond
// any count.
std::optional<long long> current_cap(py::handle module, const CapSetting& cap) {
    py::object value = pyglue::global(module, cap.global);
    if (value.is_none()) return std::nullopt;
    if (!PyLong_Check(value.ptr()))
        throw py::type_error(std::string(cap.global.text()) + " must be an int or None");
    int beyond = 0;
    const long long most = PyLong_AsLongLongAndOverflow(value.ptr(), &beyond);
    if (most == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (beyond > 0) return std::nullopt;
    return most;
}

std::string host_of(py::handle addr) {
    py::object host = py::reinterpret_borrow<py::tuple>(addr)[0];
    return py::str(host).cast<std::string>();
}

py::str refusal_warning(Refusal refusal, py::handle addr, long long closed_before) {
    py::str text =
        refusal == Refusal::host
            ? pyglue::join({py::str("Too many connections from "), pyglue::text_form(addr),
                            py::str(", closing.")})
            : pyglue::join({py::str("Too many connections in all, closing the one from "),
                            pyglue::text_form(addr), py::str(".")});
    if (closed_before == 0) return text;
    return pyglue::join({text, py::str(" "), py::str(py::int_(closed_before)),
                         py::str(" closed since the last line.")});
}

}  // namespace

void bind_connection_cap(py::handle module) {
    for (const CapSetting* cap : {&kPerHost, &kAll})
        pyglue::set_global(module, cap->global, cap_from_environment(*cap));
}

bool admit_connection(py::handle module, py::handle client_socket, py::handle addr) {
    const std::optional<long long> per_host = current_cap(module, kPerHost);
    const std::optional<long long> all = current_cap(module, kAll);
    if (!per_host && !all) return true;
    bool warn = false;
    long long closed_before = 0;
    const Refusal refusal =
        connections().admit(client_socket.ptr(), host_of(addr), per_host, all, warn, closed_before);
    if (refusal == Refusal::none) return true;
    try {
        if (warn) log_warning(module, refusal_warning(refusal, addr, closed_before));
    } catch (py::error_already_set&) {
        client_socket.attr("close")();
        throw;
    }
    client_socket.attr("close")();
    return false;
}

void connection_ended(py::handle client_socket) noexcept {
    connections().ended(client_socket.ptr());
}

}  // namespace ordergate
