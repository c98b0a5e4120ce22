// The launcher as a Windows service (see service.h): `service install`
// registers it with the service control manager (automatic start, restart
// 5 s after a failure, three times) and the event log source "ordergate";
// `service remove` stops and deletes it; `service run` is the service's
// command line. The service control manager's thread only reports states
// and turns a stop request into a keyboard interrupt; the server runs on
// the main thread as at the console, so a stop drains as Ctrl-C does.
#include <windows.h>

#include <pybind11/pybind11.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "keys_file.h"
#include "ordergate/interpreter_free/redact.h"
#include "ordergate/keys.h"
#include "ordergate/listener.h"
#include "ordergate/platform.h"
#include "pyglue/text.h"
#include "service.h"
#include "start_up_checks.h"
#include "start_up_failure.h"
#include "windows_text.h"

namespace launcher {
namespace {

using windows::executable_path;
using windows::to_utf8;

constexpr wchar_t kEventSource[] = L"ordergate";
constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ordergate";
constexpr DWORD kEventText = 1;  // the message "%1" of event_messages.mc
constexpr DWORD kRestartDelayMs = 5000;
constexpr DWORD kRestartCount = 3;
constexpr DWORD kFailureCountResetSeconds = 24 * 60 * 60;
constexpr DWORD kStopWaitHintMs = 30000;
constexpr int kRemoveStopPolls = 240;  // of 250 ms: a minute for the drain
constexpr DWORD kStartFault = 1;       // the service's own exit code of a failed start

// The options that the service's own command line sets from the install
// command's values; the others are copied as they were given.
constexpr const char* kServiceOwnOptions[] = {"--name", "--workdir", "--keys-file"};

std::wstring wide(py::handle text) {
    Py_ssize_t size = 0;
    wchar_t* chars = PyUnicode_AsWideCharString(text.ptr(), &size);
    if (!chars) throw py::error_already_set();
    std::wstring result(chars, static_cast<std::size_t>(size));
    PyMem_Free(chars);
    return result;
}

std::string error_number(DWORD error) { return "Windows error " + std::to_string(error); }

// The system's own words for an error, without the line end it carries.
std::string system_words(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || !text) return "the system gives no text for it";
    std::wstring words(text, n);
    LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    return to_utf8(words);
}

// The errors an administrator meets with the service commands, in words that
// name the service; any other in the system's words.
std::string error_text(DWORD error, const std::string& name) {
    std::string words;
    switch (error) {
    case ERROR_SERVICE_EXISTS:
        words = "a service named " + name + " exists";
        break;
    case ERROR_SERVICE_DOES_NOT_EXIST:
        words = "no service named " + name + " exists";
        break;
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        words = "the service " + name + " is marked for deletion (close the Services window)";
        break;
    case ERROR_ACCESS_DENIED:
        words = "access is denied (run it as an administrator)";
        break;
    default:
        words = system_words(error);
    }
    return words + " [" + error_number(error) + "]";
}

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool is_own_option(const std::string& text, bool& takes_next) {
    for (const char* name : kServiceOwnOptions) {
        if (text == name) {
            takes_next = true;
            return true;
        }
        if (text.rfind(std::string(name) + "=", 0) == 0) {
            takes_next = false;
            return true;
        }
    }
    return false;
}

// The installed service's command line: this executable in service mode,
// with absolute folder and file names (a service starts in System32).
std::wstring service_command_line(const Options& options) {
    py::object absolute = py::module_::import("os").attr("path").attr("abspath");
    std::vector<std::wstring> args = {executable_path(),
                                      L"service",
                                      L"run",
                                      L"--name",
                                      wide(options.service_name),
                                      L"--workdir",
                                      wide(absolute(options.workdir))};
    if (!options.keys_file.is_none()) {
        args.push_back(L"--keys-file");
        args.push_back(wide(absolute(options.keys_file)));
    }
    for (std::size_t i = 0; i < options.arguments.size(); ++i) {
        py::handle arg = options.arguments[i];
        bool takes_next = false;
        if (is_own_option(py::str(arg).cast<std::string>(), takes_next)) {
            if (takes_next) ++i;
            continue;
        }
        args.push_back(wide(arg));
    }
    std::wstring line;
    for (const std::wstring& arg : args) line += (line.empty() ? L"" : L" ") + quoted(arg);
    return line;
}

// A service control manager handle, closed at the end of its scope.
class Handle {
public:
    explicit Handle(SC_HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_) CloseServiceHandle(handle_);
    }
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

int failed(const std::string& what, DWORD error, const std::string& name) {
    write_stderr(("ordergate-server: " + what + ": " + error_text(error, name) + "\n").c_str());
    return 1;
}

// A refused install: one line, the usage error's status.
int refused(const std::string& why) {
    write_stderr(("ordergate-server: error: " + why + "\n").c_str());
    return kUsageError;
}

// What makes the installed service fail at every start: a working folder
// that does not exist, a keys file that cannot be read, no keys at all.
// Returns the reason, or nothing.
std::optional<std::string> install_problem(const Options& options) {
    py::module_ os = py::module_::import("os");
    if (!os.attr("path").attr("isdir")(options.workdir).cast<bool>())
        return "the working folder " + pyglue::printable(options.workdir) + " does not exist";
    if (!options.keys_file.is_none()) {
        try {
            load_keys_file(options.keys_file);
        } catch (const StartUpFailure& e) {
            return std::string(e.what());
        }
    }
    py::object environment = os.attr("environ");
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (environment.contains(key.variable)) return std::nullopt;
    return std::string(
        "no keys: give --keys-file FILE with ORDERGATE_PRINT_KEY and "
        "ORDERGATE_FEED_KEY (order_client.py new-keys --out FILE writes one)");
}

bool configure_recovery(SC_HANDLE service, const std::wstring& name) {
    std::wstring description =
        L"ordergate print-order server, line " + name + L": serves print orders on TCP";
    SERVICE_DESCRIPTIONW about = {&description[0]};
    SC_ACTION restart[kRestartCount];
    for (SC_ACTION& action : restart) action = {SC_ACTION_RESTART, kRestartDelayMs};
    SERVICE_FAILURE_ACTIONSW actions = {};
    actions.dwResetPeriod = kFailureCountResetSeconds;
    actions.cActions = kRestartCount;
    actions.lpsaActions = restart;
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &about) ||
        !ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions))
        return false;
    // An exit with an error status counts as a failure too, not only a
    // crash. A service control manager without that setting (Wine's)
    // restarts after crashes only: said, and the service is kept.
    SERVICE_FAILURE_ACTIONS_FLAG on_error_exit = {TRUE};
    if (ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error_exit))
        return true;
    if (GetLastError() != ERROR_INVALID_LEVEL) return false;
    write_stderr(
        "ordergate-server: warning: this system restarts the service after a crash "
        "only, not after an exit with an error status\n");
    return true;
}

// The event log source, whose messages are the executable's message table.
LSTATUS register_event_source() {
    HKEY key;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    const std::wstring file = executable_path();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(file.c_str()),
                            static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(key);
    return status;
}

int install(const Options& options) {
    if (auto problem = install_problem(options)) return refused(*problem);
    const std::wstring name = wide(options.service_name);
    const std::string name_text = to_utf8(name);
    const std::wstring command = service_command_line(options);
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return failed("the service control manager cannot be opened", GetLastError(), name_text);
    const std::wstring display = L"ordergate " + name;
    Handle service(CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    if (!service)
        return failed("the service " + name_text + " cannot be created", GetLastError(), name_text);
    if (!configure_recovery(service.get(), name)) {
        const DWORD error = GetLastError();
        DeleteService(service.get());
        return failed("the service's recovery cannot be set", error, name_text);
    }
    if (LSTATUS status = register_event_source(); status != ERROR_SUCCESS) {
        DeleteService(service.get());
        return failed("the event log source ordergate cannot be registered",
                      static_cast<DWORD>(status), name_text);
    }
    write_stdout(("Service " + to_utf8(name) + " installed: " + to_utf8(command) + "\n").c_str());
    return 0;
}

// Asks a running service to stop and waits for the drain, a minute at most.
bool stop_and_wait(SC_HANDLE service) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (status.dwCurrentState != SERVICE_STOP_PENDING &&
        !ControlService(service, SERVICE_CONTROL_STOP, &status))
        return false;
    for (int poll = 0; poll < kRemoveStopPolls; ++poll) {
        if (!QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == SERVICE_STOPPED) return true;
        Sleep(250);
    }
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
}

int remove(const Options& options) {
    const std::wstring name = wide(options.service_name);
    const std::string name_text = to_utf8(name);
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return failed("the service control manager cannot be opened", GetLastError(), name_text);
    Handle service(
        OpenServiceW(manager.get(), name.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service)
        return failed("the service " + name_text + " cannot be opened", GetLastError(), name_text);
    if (!stop_and_wait(service.get()))
        return failed("the service " + name_text + " did not stop", GetLastError(), name_text);
    if (!DeleteService(service.get()))
        return failed("the service " + name_text + " cannot be deleted", GetLastError(), name_text);
    // The event source stays: other lines' services share it, and the
    // events already written keep their text.
    write_stdout(("Service " + to_utf8(name) + " removed.\n").c_str());
    return 0;
}

void write_event(WORD type, const std::wstring& text) {
    HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (!source) return;  // no event log: tcpserve.log still has the line
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source, type, 0, kEventText, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// What the service control manager's thread shares with the main thread.
struct ServiceState {
    std::wstring name;
    SERVICE_STATUS_HANDLE handle = nullptr;
    HANDLE registered = nullptr;  // set once the handler is registered (or failed)
    HANDLE finished = nullptr;    // set once the server has stopped
    DWORD dispatcher_error = ERROR_SUCCESS;
    DWORD exit_code = 0;
    bool started = false;    // the listener has announced its port
    std::wstring folder;     // the working folder, once entered
    py::list kept_handlers;  // the imported module's log handlers, taken off
};

ServiceState* state = nullptr;  // the one service of this process

void report_state(DWORD current, DWORD exit_code = 0, DWORD wait_hint = 0) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = current;
    status.dwControlsAccepted =
        current == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
    status.dwWaitHint = wait_hint;
    SetServiceStatus(state->handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report_state(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
        PyErr_SetInterrupt();  // the main thread drains as after Ctrl-C
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI service_main(DWORD, wchar_t**) {
    state->handle = RegisterServiceCtrlHandlerExW(state->name.c_str(), on_control, nullptr);
    if (!state->handle) {
        state->dispatcher_error = GetLastError();
        SetEvent(state->registered);
        return;
    }
    report_state(SERVICE_START_PENDING, 0, kStopWaitHintMs);
    SetEvent(state->registered);
    WaitForSingleObject(state->finished, INFINITE);
    report_state(SERVICE_STOPPED, state->exit_code);
}

void dispatch() {
    SERVICE_TABLE_ENTRYW table[] = {{&state->name[0], service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) state->dispatcher_error = GetLastError();
    SetEvent(state->registered);  // the dispatcher failed, or ended
}

py::object server_logger() {
    return py::module_::import("logging").attr("getLogger")("tcp_server");
}

// Writes a line to tcpserve.log through the server logger's handlers; while
// the logger has none (a run as the main module binds its own later), through
// the imported module's, kept aside for that and closed again after.
void log_line(const char* level, const std::wstring& text) {
    py::object logger = server_logger();
    const bool borrowed = py::len(logger.attr("handlers")) == 0;
    if (borrowed)
        for (py::handle handler : state->kept_handlers) logger.attr("addHandler")(handler);
    logger.attr(level)(py::str(to_utf8(text)));
    if (borrowed)
        for (py::handle handler : state->kept_handlers) {
            logger.attr("removeHandler")(handler);
            handler.attr("close")();
        }
}

// A run as the main module binds a second set of handlers to the same
// logger: the imported module's are taken off first, so each record is
// written once. Closed, the file handler lets the log be rotated; it opens
// again when log_line borrows it.
void detach_log_handlers() {
    py::object logger = server_logger();
    for (py::handle handler : py::list(logger.attr("handlers"))) {
        logger.attr("removeHandler")(handler);
        handler.attr("close")();
        state->kept_handlers.append(handler);
    }
}

// A text with the handshake keys of the environment hidden, as in every
// line of the log.
std::string hidden(const std::string& text) {
    py::object environment = py::module_::import("os").attr("environ");
    std::string keys[std::size(ordergate::kKeySettings)];
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const char* variable = ordergate::kKeySettings[i].variable;
        if (environment.contains(variable))
            keys[i] = py::str(environment[variable]).cast<std::string>();
    }
    return ordergate::redact_message(text, {keys[0], keys[1]});
}

std::wstring traceback_text(py::handle type, py::handle value, py::handle traceback) {
    py::object lines =
        py::module_::import("traceback").attr("format_exception")(type, value, traceback);
    return windows::from_utf8(hidden(pyglue::printable(py::str("").attr("join")(lines))));
}

// threading.excepthook of a service: the traceback of a thread that ended
// with an exception goes to tcpserve.log (a service has no standard error).
void log_thread_failure(py::handle args) {
    if (!state) return;  // the service's run is over
    py::object thread = args.attr("thread");
    const std::wstring name =
        thread.is_none() ? L"a thread" : L"the thread " + wide(py::str(thread.attr("name")));
    log_line("error", L"ordergate service " + state->name + L": " + name + L" failed:\n" +
                          traceback_text(args.attr("exc_type"), args.attr("exc_value"),
                                         args.attr("exc_traceback")));
}

// The logger's filter that says "started" once the listener announces its
// port, and reports the service running then, not before.
bool on_log_record(py::handle record) {
    if (!state || state->started) return true;
    try {
        py::str message = record.attr("getMessage")();
        if (!message.attr("startswith")(ordergate::kListeningAnnouncement).cast<bool>())
            return true;
        state->started = true;
        py::str address =
            message[py::slice(std::strlen(ordergate::kListeningAnnouncement), py::len(message), 1)];
        write_event(EVENTLOG_INFORMATION_TYPE, L"ordergate service " + state->name +
                                                   L" started in " + state->folder +
                                                   L", listening on " + wide(address) + L".");
        report_state(SERVICE_RUNNING);
    } catch (py::error_already_set&) {
        // A record whose text cannot be made: not the announcement; its
        // handlers report it.
    }
    return true;
}

// The port the server will listen on, bound and released at once: a port
// another program holds, or one the system reserves, fails the start with
// its number instead of a bare socket error after "started".
std::optional<std::string> port_problem(const Options& options) {
    py::module_ socket = py::module_::import("socket");
    py::object probe = socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
    try {
        probe.attr("setsockopt")(socket.attr("SOL_SOCKET"),
                                 socket.attr(ordergate::platform::kListeningSocketOption), 1);
        probe.attr("bind")(py::make_tuple(options.host, options.port));
    } catch (py::error_already_set& e) {
        probe.attr("close")();
        if (!e.matches(PyExc_OSError)) throw;
        return "the port " + pyglue::printable(options.port) + " on " +
               pyglue::printable(options.host) + " cannot be bound (" +
               pyglue::printable(e.value()) + ")";
    }
    probe.attr("close")();
    return std::nullopt;
}

// Writes each start-up problem to the event log and tcpserve.log; returns
// the reasons that fail the start, joined, or nothing.
std::wstring start_up_faults(const Options& options) {
    std::vector<SetUpProblem> problems = set_up_problems(true);
    if (auto port = port_problem(options)) problems.push_back({*port, true});
    std::wstring faults;
    for (const SetUpProblem& problem : problems) {
        const std::wstring text =
            L"ordergate service " + state->name + L": " + windows::from_utf8(problem.text);
        if (!problem.fatal) {
            write_event(EVENTLOG_WARNING_TYPE, text);
            log_line("warning", text);
            continue;
        }
        faults += (faults.empty() ? L"" : L"; ") + windows::from_utf8(problem.text);
    }
    return faults;
}

std::wstring failure_text(py::error_already_set& e) {
    return wide(py::str(e.value().is_none() ? py::str(e.type()) : py::str(e.value())));
}

DWORD start_failed(const std::wstring& why) {
    const std::wstring text = L"ordergate service " + state->name + L" failed: " + why;
    write_event(EVENTLOG_ERROR_TYPE, text);
    log_line("error", text);
    return kStartFault;
}

// The server on the main thread, between the reports of running and stopped.
DWORD serve_reported(const Options& options, const std::function<void()>& prepare,
                     const std::function<void()>& serve) {
    const std::wstring line = L"ordergate service " + state->name;
    try {
        prepare();
        state->folder = wide(py::module_::import("os").attr("getcwd")());
        py::module_::import("ordergate");  // its log, tcpserve.log, opens here
        py::module_::import("threading").attr("excepthook") = py::cpp_function(&log_thread_failure);
        server_logger().attr("addFilter")(py::cpp_function(&on_log_record));
        log_line("info", line + L" is starting in " + state->folder + L".");
        if (std::wstring faults = start_up_faults(options); !faults.empty())
            return start_failed(faults);
        if (!options.host_program) detach_log_handlers();
        serve();
    } catch (py::error_already_set& e) {
        // A service has no console: a keyboard interrupt is the stop control's,
        // come before the server listened. It ends the start as a stop.
        if (!e.matches(PyExc_KeyboardInterrupt)) {
            const DWORD code = start_failed(failure_text(e));
            log_line("error", traceback_text(e.type(), e.value(), e.trace()));
            return code;
        }
    } catch (const std::exception&
                 e) {  // a layout file's or a start-up failure's line, a failed conversion
        return start_failed(windows::from_utf8(e.what()));
    }
    log_line("info", line + L" stopped.");
    write_event(EVENTLOG_INFORMATION_TYPE, line + L" stopped.");
    return 0;
}

}  // namespace

bool refuses_system_folder(const Options& options) {
    if (!options.workdir.is_none()) return false;
    std::wstring system(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(&system[0], static_cast<UINT>(system.size()));
    if (n == 0 || n >= system.size()) return false;  // no system folder to compare with
    system.resize(n);
    py::object path = py::module_::import("os").attr("path");
    py::object here = py::module_::import("os").attr("getcwd")();
    auto same = [&](py::handle folder) {
        return path.attr("normcase")(path.attr("realpath")(folder));
    };
    if (!same(here).equal(same(py::str(to_utf8(system))))) return false;
    write_stderr(("ordergate-server: error: this is the system folder " + pyglue::printable(here) +
                  ": give --workdir DIR, the folder with libs\\ and printlog\\\n")
                     .c_str());
    return true;
}

int change_service(const Options& options) {
    return options.service == Options::Service::install ? install(options) : remove(options);
}

int run_as_service(const Options& options, const std::function<void()>& prepare,
                   const std::function<void()>& serve) {
    ServiceState shared;
    shared.name = wide(options.service_name);
    shared.registered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    shared.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state = &shared;
    std::thread dispatcher;
    {
        py::gil_scoped_release unlocked;
        dispatcher = std::thread(dispatch);
        WaitForSingleObject(shared.registered, INFINITE);
    }
    if (!shared.handle) {
        dispatcher.join();
        write_stderr(("ordergate-server: error: service run is the command line of an installed "
                      "service, started by the service control manager (" +
                      error_number(shared.dispatcher_error) + ")\n")
                         .c_str());
        state = nullptr;
        return kUsageError;
    }
    shared.exit_code = serve_reported(options, prepare, serve);
    SetEvent(shared.finished);
    {
        py::gil_scoped_release unlocked;
        dispatcher.join();
    }
    CloseHandle(shared.registered);
    CloseHandle(shared.finished);
    state = nullptr;
    return static_cast<int>(shared.exit_code);
}

}  // namespace launcher
