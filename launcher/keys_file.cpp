// Reading the keys file (UTF-8, or UTF-8 or UTF-16 with a byte-order
// mark): each NAME=value line of a key sets that key in the environment; any other line that is not
// blank or a comment fails, and so does a key of the wrong length. The keys in the environment are
// checked as the server module checks them, so that a failure names where
// the key came from.
#include "keys_file.h"

#include <string>

#include "ordergate/environment.h"
#include "ordergate/keys.h"
#include "pyglue/text.h"
#include "start_up_failure.h"

namespace launcher {
namespace {

const ordergate::KeySetting* key_setting(const std::string& name) {
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (name == key.variable) return &key;
    return nullptr;
}

constexpr const char* kNewKeys = ": write fresh ones with `ordergate-order-client new-keys`";

// The encodings a keys file may have, by its first bytes: what Windows
// editors and PowerShell write (UTF-8 with a byte-order mark, UTF-16 in
// either byte order with one) and plain UTF-8. The "utf-16" codec reads
// the mark and takes its byte order.
struct Encoding {
    const char* mark;
    std::size_t mark_size;
    const char* codec;
};
constexpr Encoding kMarkedEncodings[] = {
    {"\xEF\xBB\xBF", 3, "utf-8-sig"},
    {"\xFF\xFE", 2, "utf-16"},
    {"\xFE\xFF", 2, "utf-16"},
};
constexpr const char* kUnmarkedCodec = "utf-8";

const char* codec_of(const std::string& start) {
    for (const Encoding& encoding : kMarkedEncodings)
        if (start.compare(0, encoding.mark_size, encoding.mark, encoding.mark_size) == 0)
            return encoding.codec;
    return kUnmarkedCodec;
}

// The file's lines, decoded by its byte-order mark; bytes that are not of
// that encoding are refused with the line they stand on.
py::list read_lines(py::handle path) {
    py::bytes data;
    try {
        py::object file = py::module_::import("io").attr("open")(path, "rb");
        try {
            data = file.attr("read")();
        } catch (py::error_already_set&) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        throw StartUpFailure("cannot read the keys file " + pyglue::printable(path) + ": " +
                             pyglue::printable(e.value()));
    }
    const std::string head = py::bytes(data[py::slice(0, 3, 1)]);
    const char* codec = codec_of(head);
    try {
        return data.attr("decode")(codec).attr("splitlines")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        using namespace pybind11::literals;
        const py::object before =
            data[py::slice(0, e.value().attr("start").cast<py::ssize_t>(), 1)];
        const std::size_t line = before.attr("decode")(codec, "errors"_a = "replace")
                                     .attr("count")("\n")
                                     .cast<std::size_t>() +
                                 1;
        throw StartUpFailure("the keys file " + pyglue::printable(path) + " line " +
                             std::to_string(line) + " is not " + codec +
                             " text (keys files are UTF-8, or UTF-8 or UTF-16 with a byte-order "
                             "mark)");
    }
}

}  // namespace

void load_keys_file(py::handle path) {
    py::object environment = py::module_::import("os").attr("environ");
    const py::list lines = read_lines(path);

    std::size_t number = 0;
    for (py::handle line : lines) {
        ++number;
        const std::string text = py::str(line).attr("strip")().cast<std::string>();
        if (text.empty() || text[0] == '#') continue;
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const ordergate::KeySetting* key =
            equals == std::string::npos ? nullptr : key_setting(name);
        const std::string where =
            "the keys file " + pyglue::printable(path) + " line " + std::to_string(number);
        if (!key)
            throw StartUpFailure(where +
                                 " is not ORDERGATE_PRINT_KEY=... or ORDERGATE_FEED_KEY=...");
        const std::string value = text.substr(equals + 1);
        const std::string problem = ordergate::key_problem(*key, value);
        if (!problem.empty()) throw StartUpFailure(where + ": " + problem + kNewKeys);
        environment[py::str(name)] = py::str(value);
    }
}

void load_working_folder_keys() {
    py::module_ os = py::module_::import("os");
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (os.attr("environ").contains(key.variable)) return;
    if (os.attr("path").attr("isfile")(kFolderKeysFile).cast<bool>())
        load_keys_file(py::str(kFolderKeysFile));
}

void check_environment_keys() {
    for (const ordergate::KeySetting& key : ordergate::kKeySettings) {
        std::string value;  // as the server module reads it: its UTF-8 form
        if (ordergate::environment_setting(key.variable, value).is_none()) continue;
        const std::string problem = ordergate::key_problem(key, value);
        if (!problem.empty())
            throw StartUpFailure("the environment variable " + problem + kNewKeys);
    }
}

}  // namespace launcher
