#include "connection_cap.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "environment.h"
#include "log.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kMaxConnectionsPerHost(kCapGlobal);

// The open connections of each client address, and the address of each
// counted socket. A socket is counted from its accept until its
// handle_client ends; it stays alive all that time, so its address is its
// key. Shared by every server of the process.
class HostConnections {
public:
    bool admit(const void* socket, const std::string& host, long long cap) {
        std::lock_guard<std::mutex> hold(mutex_);
        long long& open = open_[host];
        if (open >= cap) {
            if (open == 0) open_.erase(host);
            return false;
        }
        ++open;
        hosts_[socket] = host;
        return true;
    }

    void ended(const void* socket) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto counted = hosts_.find(socket);
        if (counted == hosts_.end()) return;
        auto open = open_.find(counted->second);
        if (--open->second == 0) open_.erase(open);
        hosts_.erase(counted);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, long long> open_;
    std::unordered_map<const void*, std::string> hosts_;
};

HostConnections& host_connections() {
    static auto* connections = new HostConnections();  // never destroyed: outlives every thread
    return *connections;
}

// A positive whole number in ASCII digits.
bool is_positive_whole_number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return text.find_first_not_of('0') != std::string::npos;
}

py::object cap_from_environment() {
    std::string text;
    py::object value = environment_setting(kCapVariable, text);
    if (value.is_none()) return value;
    if (!is_positive_whole_number(text))
        throw py::value_error(std::string(kCapVariable) + " must be a positive whole number");
    return py::int_(value);
}

std::string host_of(py::handle addr) {
    py::object host = py::reinterpret_borrow<py::tuple>(addr)[0];
    return py::str(host).cast<std::string>();
}

}  // namespace

void bind_connection_cap(py::handle module) {
    pyglue::set_global(module, kMaxConnectionsPerHost, cap_from_environment());
}

bool admit_connection(py::handle module, py::handle client_socket, py::handle addr) {
    py::object cap = pyglue::global(module, kMaxConnectionsPerHost);
    if (cap.is_none()) return true;
    if (!PyLong_Check(cap.ptr()))
        throw py::type_error(std::string(kCapGlobal) + " must be an int or None");
    int beyond = 0;  // a cap beyond any count is no cap
    const long long most = PyLong_AsLongLongAndOverflow(cap.ptr(), &beyond);
    if (most == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (beyond > 0) return true;
    if (host_connections().admit(client_socket.ptr(), host_of(addr), most)) return true;
    try {
        log_warning(module, pyglue::join({py::str("Too many connections from "),
                                          pyglue::text_form(addr), py::str(", closing.")}));
    } catch (py::error_already_set&) {
        client_socket.attr("close")();
        throw;
    }
    client_socket.attr("close")();
    return false;
}

void connection_ended(py::handle client_socket) noexcept {
    host_connections().ended(client_socket.ptr());
}

}  // namespace ordergate
