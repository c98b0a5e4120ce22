// The command line: --host, --port, --printer, --backlog, --timeout,
// --max-per-host, --max-connections, --workdir, --keys-file, --label,
// --keep-days and --archive-print-logs, each as
// "--name VALUE" or "--name=VALUE"; the switch --no-journal; --help and
// --version; the service commands with --name; init DIR with --printer. Values are checked here,
// before anything is opened.
#include "options.h"

#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ordergate/connection_cap.h"
#include "ordergate/start_up.h"
#include "pyglue/text.h"
#include "retention.h"

#ifndef ORDERGATE_VERSION
#error "ORDERGATE_VERSION must be defined by the build"
#endif

namespace launcher {
namespace {

// A whole number in ASCII digits within [low, high], or nothing.
std::optional<long long> whole_number(const std::string& text, long long low, long long high) {
    // Ten digits are enough for INT_MAX (2147483647), and the cap keeps the sum below at
    // 9999999999 or less, so it cannot overflow a long long. Leading zeros count towards the ten.
    // An empty text must fail here, since the loop would leave 0, which a range starting at 0
    // accepts.
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        // Signs, spaces and points end the reading, so "-1", "+5" and "2.5" are not whole numbers
        // here.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

using Converter = py::object (*)(const py::str& value);  // a null object: not valid

// Accepts an empty text too, so "--host=" sets an empty str rather than failing.
py::object any_text(const py::str& value) { return value; }

// Only the length counts: a single space passes. The null object tells parse_options to report the
// value as invalid.
py::object non_empty_text(const py::str& value) {
    return PyUnicode_GET_LENGTH(value.ptr()) > 0 ? py::object(value) : py::object();
}

py::object port_number(const py::str& value) {
    auto number = whole_number(pyglue::printable(value), 1, 65535);
    return number ? py::object(py::int_(*number)) : py::object();
}

// Unlike a port or a connection count, a backlog may be 0.
py::object backlog_size(const py::str& value) {
    auto number = whole_number(pyglue::printable(value), 0, INT_MAX);
    return number ? py::object(py::int_(*number)) : py::object();
}

// Zero is refused. No limit is asked for by leaving the option out: the field then stays None and
// serve_as_host_program does not touch the module's cap.
py::object connection_count(const py::str& value) {
    auto number = whole_number(pyglue::printable(value), 1, INT_MAX);
    return number ? py::object(py::int_(*number)) : py::object();
}

// Whether a socket timeout can hold `seconds` (its limit depends on the
// platform): the socket module's default timeout is set to it and put back.
bool socket_takes(py::handle seconds) {
    py::module_ socket = py::module_::import("socket");
    // The default timeout belongs to the whole process, so the earlier value is kept for putting
    // back after the trial.
    py::object previous = socket.attr("getdefaulttimeout")();
    try {
        socket.attr("setdefaulttimeout")(seconds);
    } catch (py::error_already_set& e) {
        // These two mean that the number is out of the platform's range; any other exception is
        // passed on. A refused value leaves the default as it was, so this path has nothing to put
        // back.
        if (!e.matches(PyExc_OverflowError) && !e.matches(PyExc_ValueError)) throw;
        return false;
    }
    socket.attr("setdefaulttimeout")(previous);
    return true;
}

// The shortest idle timeout: below it a connection would close before a
// client's next message could come.
constexpr double kLeastTimeout = 0.1;

// A finite number of seconds from kLeastTimeout on, in any form float()
// reads, that a socket timeout can hold.
py::object seconds(const py::str& value) {
    auto number = py::reinterpret_steal<py::object>(PyFloat_FromString(value.ptr()));
    if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    const double s = PyFloat_AS_DOUBLE(number.ptr());
    if (!std::isfinite(s) || s < kLeastTimeout || !socket_takes(number)) return py::object();
    // A whole number stays an int, as the start-up block passes 30.
    if (auto whole = whole_number(pyglue::printable(value), 1, INT_MAX)) return py::int_(*whole);
    return py::float_(s);
}

// The longest retention that can be asked for, in days (a century).
constexpr long long kMostKeepDays = 36500;

py::object day_count(const py::str& value) {
    auto number = whole_number(pyglue::printable(value), 0, kMostKeepDays);
    return number ? py::object(py::int_(*number)) : py::object();
}

py::object yes_or_no(const py::str& value) {
    const std::string text = pyglue::printable(value);
    if (text == "yes") return py::bool_(true);
    if (text == "no") return py::bool_(false);
    return py::object();
}

py::object service_name(const py::str& value) {
    // A service name is a registry key's name: no separators.
    const std::string text = pyglue::printable(value);
    if (text.empty() || text.size() > 256 || text.find_first_of("\\/") != std::string::npos)
        return py::object();
    // The checks ran on the printable form, but the str itself is kept as it was given.
    return value;
}

// A number as the shortest text that reads back as it ("0.1").
std::string shortest(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

struct OptionSpec {
    const char* name;
    const char* metavar;  // null for a switch, which takes no value and sets its field to False
    const char* help;
    std::string default_value;  // as the help shows it; empty for a switch
    std::string expected;       // what a valid value is, for the error line; empty for a switch
    // Null for a switch, which is handled before any conversion. A null result means a usage
    // error; a Python exception passes through parse_options to its caller.
    Converter convert;
    // The member that the parser writes to. Its address also tells --name apart from the other
    // options when they are counted.
    py::object Options::*field;
    bool server_setting = true;  // given, the server runs as a host program
};

// The defaults are the start-up block's values.
const OptionSpec kOptions[] = {
    {"--host", "ADDRESS", "local IPv4 address to listen on", ordergate::kStartUpHost, "an address",
     any_text, &Options::host},
    {"--port", "PORT", "TCP port to listen on", std::to_string(ordergate::kStartUpPort),
     "a whole number from 1 to 65535", port_number, &Options::port},
    {"--printer", "NAME", "printer name", ordergate::kStartUpPrinter,
     "a printer name that is not empty", non_empty_text, &Options::printer},
    {"--backlog", "N", "connections queued until accepted",
     std::to_string(ordergate::kStartUpBacklog), "a whole number", backlog_size, &Options::backlog},
    {"--timeout", "SECONDS", "a connection idle this long is closed",
     std::to_string(ordergate::kStartUpTimeout),
     "a number of seconds from " + shortest(kLeastTimeout) + " that a socket timeout can hold",
     seconds, &Options::timeout},
    {"--max-per-host", "N", "connections allowed from one address", "any",
     "a positive whole number", connection_count, &Options::max_per_host},
    {"--max-connections", "N", "connections allowed in all", "any", "a positive whole number",
     connection_count, &Options::max_connections},
    {"--workdir", "DIR", "working folder to serve in", "the current directory",
     "a folder name that is not empty", non_empty_text, &Options::workdir, false},
    {"--keys-file", "PATH", "the keys as NAME=value lines, as new-keys prints them",
     "the environment's, else keys.env of the working folder", "a file name that is not empty",
     non_empty_text, &Options::keys_file, false},
    {"--label", "PATH", "the label's layout file", "label.json of the working folder, if any",
     "a file name that is not empty", non_empty_text, &Options::label, false},
    {"--keep-days", "N", "days of journal rows and print logs kept; 0 keeps all",
     std::to_string(kDefaultKeepDays), "a whole number from 0 to " + std::to_string(kMostKeepDays),
     day_count, &Options::keep_days, false},
    {"--archive-print-logs", "yes|no", "archive old print logs; no deletes them", "yes",
     "yes or no", yes_or_no, &Options::archive_print_logs, false},
    {"--name", "NAME", "the service's name (service commands only)", "", "a name without \\ or /",
     service_name, &Options::service_name, false},
    {"--no-journal", nullptr, "keep no journal of the orders in journal.sqlite3", "", "", nullptr,
     &Options::journal, false},
};

struct ServiceCommand {
    const char* name;
    Options::Service service;
};

const ServiceCommand kServiceCommands[] = {
    {"install", Options::Service::install},
    {"remove", Options::Service::remove},
    {"run", Options::Service::run},
};

// Names match whole, with their dashes; a shortened "--max" finds nothing. The pointer refers to
// the static table, so it stays valid.
const OptionSpec* find_option(const std::string& name) {
    for (const OptionSpec& spec : kOptions)
        if (name == spec.name) return &spec;
    return nullptr;
}

Options with_defaults() {
    Options options;
    options.host = py::str(ordergate::kStartUpHost);
    options.port = py::int_(ordergate::kStartUpPort);
    options.printer = py::str(ordergate::kStartUpPrinter);
    options.backlog = py::int_(ordergate::kStartUpBacklog);
    options.timeout = py::int_(ordergate::kStartUpTimeout);
    options.keep_days = py::int_(kDefaultKeepDays);
    return options;
}

// The start-up block's values, as the help's first paragraph names them.
std::string start_up_values() {
    using std::to_string;
    return std::string(ordergate::kStartUpHost) + ":" + to_string(ordergate::kStartUpPort) +
           ", backlog " + to_string(ordergate::kStartUpBacklog) + ", timeout " +
           to_string(ordergate::kStartUpTimeout) + " s, printer\n\"" + ordergate::kStartUpPrinter +
           "\"";
}

// The host, port and similar fields stay null objects in this result; a caller must look at the
// action before using them, as run() does.
Options usage_error(std::string error) {
    Options options;
    options.action = Options::Action::usage_error;
    options.error = std::move(error);
    return options;
}

Options just(Options::Action action) {
    Options options;
    options.action = action;
    return options;
}

// Reads "service COMMAND" from the start of the arguments; returns how many
// arguments it took (0, or 2), or -1 for an unknown command.
int read_service_command(const py::list& args, Options& options) {
    // The word counts only as the very first argument; after an option, "service" is reported as
    // an unexpected argument.
    if (args.size() == 0 || pyglue::printable(args[0]) != "service") return 0;
    // "service" with nothing after it gives an empty command, which matches no row and so ends in
    // -1.
    const std::string command = args.size() > 1 ? pyglue::printable(args[1]) : std::string();
    for (const ServiceCommand& known : kServiceCommands)
        if (command == known.name) {
            options.service = known.service;
            return 2;
        }
    return -1;
}

constexpr const char* kInitCommand = "init";

// Reads "init DIR" from the start of the arguments; returns how many
// arguments it took (0, or 2), or -1 for a missing or empty folder name.
int read_init_command(const py::list& args, Options& options) {
    if (args.size() == 0 || pyglue::printable(args[0]) != kInitCommand) return 0;
    if (args.size() < 2) return -1;
    const py::str folder = args[1];
    const std::string text = pyglue::printable(folder);
    if (text.empty() || text.rfind("-", 0) == 0) return -1;
    options.action = Options::Action::init;
    options.init_folder = folder;
    return 2;
}

// What the init command has too much, or an empty text: of the options it
// takes only --printer, the name the folder's start command gets.
std::string init_problem(const Options& options, const std::vector<std::string>& given) {
    if (options.action != Options::Action::init) return "";
    for (const std::string& name : given)
        if (name != "--printer") return "init takes only --printer NAME, not " + name;
    return "";
}

// What the service command lacks or has too much, or an empty text;
// `others` counts the options other than --name.
std::string service_problem(const Options& options, std::size_t others) {
    // Without a service command the only thing to check is a stray --name, so the later tests can
    // rely on a command being present.
    if (options.service == Options::Service::none)
        return options.service_name.is_none() ? "" : "--name belongs to the service commands";
    if (options.service_name.is_none()) return "the service command needs --name NAME";
    if (options.service == Options::Service::install && options.workdir.is_none())
        return "service install needs --workdir DIR (a service starts in the system folder)";
    // The count takes in --workdir, --keys-file and --no-journal too, so any of them beside remove
    // is refused.
    if (options.service == Options::Service::remove && others > 0)
        return "service remove takes only --name NAME";
    return "";
}

}  // namespace

Options parse_options(py::handle arguments) {
    Options options = with_defaults();
    const py::list all = py::reinterpret_borrow<py::list>(arguments);
    int skipped = read_service_command(all, options);
    if (skipped < 0) return usage_error("service needs a command: install, remove or run");
    if (skipped == 0) skipped = read_init_command(all, options);
    if (skipped < 0) return usage_error("init needs the folder to make: init DIR");
    const py::list args = all[py::slice(skipped, all.size(), 1)];
    options.arguments = args;
    std::size_t others = 0;  // options other than --name
    std::vector<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const py::str arg = args[i];
        const std::string text = pyglue::printable(arg);
        if (text == "--help" || text == "-h") return just(Options::Action::help);
        if (text == "--version") return just(Options::Action::version);
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const OptionSpec* spec = text.rfind("--", 0) == 0 ? find_option(name) : nullptr;
        if (!spec) {
            if (text.rfind("-", 0) == 0) return usage_error("unknown option '" + name + "'");
            return usage_error("unexpected argument '" + text + "'");
        }
        if (spec->field != &Options::service_name) ++others;
        given.push_back(name);
        if (!spec->metavar) {
            if (equals != std::string::npos) return usage_error(name + " takes no value");
            options.*(spec->field) = py::bool_(false);
            continue;
        }
        py::str value;
        if (equals != std::string::npos) {
            const Py_ssize_t at = PyUnicode_FindChar(arg.ptr(), '=', 0, PY_SSIZE_T_MAX, 1);
            value = arg[py::slice(at + 1, PyUnicode_GET_LENGTH(arg.ptr()), 1)];
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage_error(name + " needs a value: " + spec->metavar);
        }
        py::object converted = spec->convert(value);
        if (!converted)
            return usage_error(name + " must be " + spec->expected + ", not '" +
                               pyglue::printable(value) + "'");
        options.*(spec->field) = converted;
        if (spec->server_setting) options.host_program = true;
    }
    std::string problem = service_problem(options, others);
    if (problem.empty()) problem = init_problem(options, given);
    if (!problem.empty()) return usage_error(problem);
    return options;
}

// Where an option's help starts on its line.
constexpr std::size_t kHelpColumn = 26;

std::string usage() {
    std::string text =
        "usage: ordergate-server [OPTION]...\n"
        "       ordergate-server init DIR [--printer NAME]\n"
        "       ordergate-server service install --name NAME --workdir DIR [OPTION]...\n"
        "       ordergate-server service remove --name NAME\n"
        "\n"
        "Serves print orders on a TCP port and prints their labels through the printer\n"
        "library ./libs/TSCLIB.dll. With no option it runs the server module's start-up\n"
        "block: " +
        start_up_values() +
        ". Ctrl-C or SIGTERM stops it: it stops\n"
        "listening, closes idle connections at once, finishes the orders in progress\n"
        "and exits; a second signal exits at once.\n"
        "\n"
        "options:\n";
    for (const OptionSpec& spec : kOptions) {
        std::string left = std::string("  ") + spec.name + (spec.metavar ? " " : "") +
                           (spec.metavar ? spec.metavar : "");
        // A long option takes a line of its own, its help below it.
        if (left.size() >= kHelpColumn) left += "\n";
        left.resize(left.rfind('\n') == std::string::npos ? kHelpColumn : left.size() + kHelpColumn,
                    ' ');
        text += left + spec.help;
        if (!spec.default_value.empty()) text += " (default: " + spec.default_value + ")";
        text += "\n";
    }
    text +=
        "  --help                  show this help and exit\n"
        "  --version               show the version and exit\n"
        "\n"
        "environment:\n"
        "  ORDERGATE_PRINT_KEY     the print-order key, 20 ASCII characters\n"
        "  ORDERGATE_FEED_KEY      the feed-order key, 35 ASCII characters\n"
        "                          (an unset key rejects every order of its kind;\n"
        "                          --keys-file sets both from a file)\n"
        "  " +
        std::string(ordergate::kCapVariable) +
        "\n"
        "                          the default of --max-per-host\n"
        "  " +
        std::string(ordergate::kAllCapVariable) +
        "\n"
        "                          the default of --max-connections\n"
        "  ORDERGATE_LABEL         the label's layout file when --label is not given\n"
        "  PYTHONUTF8=0            no Python UTF-8 mode: the console and the log file take\n"
        "                          the locale's encoding (UTF-8 mode is on by default)\n"
        "\n"
        "service commands (Windows): install registers an automatic service that runs\n"
        "the server with the options given, in DIR, and restarts it after a failure;\n"
        "remove stops and deletes it. Start, stop and failures go to the event log\n"
        "(source ordergate) and to tcpserve.log.\n"
        "\n"
        "init makes DIR a working folder: the printer library (on Windows: where the\n"
        "maker's goes), printlog/, labels/, fresh keys in keys.env (its owner's only)\n"
        "and label.json, the built-in label as a layout file to change.\n"
        "\n"
        "working folder (the current directory, or --workdir):\n"
        "  libs/TSCLIB.dll         the printer library\n"
        "  printlog/               one JSON file per printed order; must exist\n"
        "  tcpserve.log            the log, rotated at 5 MiB, five backups\n"
        "  printlog/archive/       the print logs of old days, a zip file per day\n"
        "  journal.sqlite3         every answered order: kind, id, reply, print result\n"
        "  labels/                 label pictures of the Linux virtual printers\n"
        "  label.json              the label's layout (checked at start-up; without it the\n"
        "                          built-in label: two QR codes and twelve texts)\n"
        "\n"
        "Exit status: 0 after a stop, 1 when the server fails or a second signal cuts\n"
        "the stop short, 2 for a bad command line.\n";
    return text;
}

std::string short_usage() {
    return "usage: ordergate-server [OPTION]... | init DIR [--printer NAME] | service COMMAND --name "
           "NAME\n"
           "Try 'ordergate-server --help' for the options.\n";
}

std::string version() { return std::string("ordergate-server ") + ORDERGATE_VERSION + "\n"; }

}  // namespace launcher
