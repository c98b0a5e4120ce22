// The caps count the open connections of each client address and of all of
// them, and pace the warnings about the connections they close: at most one
// a second for each address (and one a second for the cap on all), each
// with the number closed since the previous one.
#include "connection_cap.h"

#include "connections.h"
#include "environment.h"
#include "log.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

struct CapSetting {
    pyglue::Name global;
    const char* variable;
};
const CapSetting kPerHost{pyglue::Name(kCapGlobal), kCapVariable};
const CapSetting kAll{pyglue::Name(kAllCapGlobal), kAllCapVariable};

constexpr auto kWarningInterval = std::chrono::seconds(1);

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

// A warning is due when the previous one is a second old; the connections
// closed meanwhile are counted for the next one.
RefusalWarning CapCounts::WarningPace::due(Clock::time_point now) {
    if (last && now - *last < kWarningInterval) {
        ++closed_since;
        return {};
    }
    last = now;
    return {true, std::exchange(closed_since, 0)};
}

Refusal CapCounts::admit(const std::string& host, const Caps& caps, RefusalWarning& warning) {
    const Clock::time_point now = Clock::now();
    if (caps.all && total_ >= *caps.all) {
        warning = all_warnings_.due(now);
        return Refusal::all;
    }
    if (caps.per_host) {
        auto found = hosts_.find(host);
        if (found != hosts_.end() && found->second.open >= *caps.per_host) {
            warning = found->second.warnings.due(now);
            return Refusal::host;
        }
    }
    ++hosts_[host].open;
    ++total_;
    return Refusal::none;
}

void CapCounts::ended(const std::string& host) {
    auto found = hosts_.find(host);
    if (found == hosts_.end()) return;
    if (--found->second.open == 0) hosts_.erase(found);
    --total_;
}

void bind_connection_cap(py::handle module) {
    for (const CapSetting* cap : {&kPerHost, &kAll})
        pyglue::set_global(module, cap->global, cap_from_environment(*cap));
}

ConnectionTicket admit_connection(py::handle module, const std::shared_ptr<Connections>& table,
                                  py::handle client_socket, py::handle addr) {
    const Caps caps{current_cap(module, kPerHost), current_cap(module, kAll)};
    RefusalWarning warning;
    Refusal refusal = Refusal::none;
    ConnectionTicket ticket =
        Connections::admit(table, client_socket, host_of(addr), caps, refusal, warning);
    if (refusal == Refusal::none) return ticket;
    try {
        if (warning.due) log_warning(module, refusal_warning(refusal, addr, warning.closed_before));
    } catch (py::error_already_set&) {
        client_socket.attr("close")();
        throw;
    }
    client_socket.attr("close")();
    return ticket;
}

}  // namespace ordergate
