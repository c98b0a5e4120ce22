// The print log: one JSON file for every order that is printed, exactly as
// json.dump writes the order, in a file of its own that never replaces
// another and that appears under its name only once it is complete. Where
// the file system has no hard links (vfat, exFAT, some network shares) the
// file is instead created under its final name exclusively and written
// there. On Linux the file is written unnamed (O_TMPFILE) and linked to its
// name; where that is refused, under a temporary name that is linked and
// then removed.
#include "print_log.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "ordergate/interpreter_free/log_file_name.h"
#include "hidden_form.h"
#include "platform.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kOpen("open"), kJson("json"), kDumps("dumps"), kWrite("write"), kClose("close"),
    kPath("path"), kLink("link"), kRename("rename"), kUnlink("unlink"), kGetpid("getpid"),
    kIndent("indent"), kExclusive("x"), kFolder(platform::kPrintLogFolder),
    kTemporaryPrefix(".print-log-"), kTemporarySuffix(".tmp"), kDup("dup"),
    kUnnamedFile("O_TMPFILE"), kWriteOnly("O_WRONLY"), kWriteMode("w");

// Same id in the same second: "<id>_<time>_1.json", "_2", ... Bounded so
// that a folder that refuses every name ends in the last error.
constexpr unsigned kMaxNumbered = 100000;

// Tries for a temporary name that is free; bounded so that a folder that
// refuses every name ends in the last error.
constexpr unsigned kMaxTemporaryAttempts = 100;

// The errors of a hard link on a file system that has none.
constexpr int kNoHardLinks[] = {EPERM, EOPNOTSUPP, ENOTSUP, EXDEV};

// The errors with which os.open refuses O_TMPFILE: a file system without
// unnamed files (EOPNOTSUPP), a kernel without them (EISDIR, EINVAL).
constexpr int kNoUnnamedFiles[] = {EOPNOTSUPP, ENOTSUP, EISDIR, EINVAL};

// The file permissions asked for, less the umask, as open() asks.
constexpr int kNewFileMode = 0666;

// The os module, imported once: the interpreter keeps it for its whole
// life. Its functions are looked up at each use, so a rebound os.link is
// the one called.
py::handle os_module() {
    static PyObject* const os = [] {
        PyObject* module = PyImport_ImportModule("os");
        if (!module) throw py::error_already_set();
        return module;
    }();
    return os;
}

std::u32string code_points(py::handle text) {
    const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    if (length < 0) throw py::error_already_set();
    std::unique_ptr<Py_UCS4, decltype(&PyMem_Free)> copy(PyUnicode_AsUCS4Copy(text.ptr()),
                                                         &PyMem_Free);
    if (!copy) throw py::error_already_set();
    return std::u32string(reinterpret_cast<const char32_t*>(copy.get()),
                          static_cast<std::size_t>(length));
}

py::str in_folder(py::handle name) {
    PyObject* path = PyUnicode_Concat(kFolder.get(), name.ptr());
    if (!path) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(path);
}

// A name that no print-log file has: hidden, ".tmp", unique within the
// process by a counter and among processes by the process id (a taken
// name is skipped all the same).
py::str temporary_name() {
    static std::atomic<unsigned long long> counter{0};
    static const std::string process =
        std::to_string(pyglue::attr(os_module(), kGetpid)().cast<long long>()) + "-";
    const std::string unique = process + std::to_string(counter.fetch_add(1));
    return pyglue::join(
        {py::handle(kTemporaryPrefix.get()), py::str(unique), py::handle(kTemporarySuffix.get())});
}

// A clean-up step after a failure. The failure that brought us here is the
// one the order reports, so an ordinary error of the clean-up is not
// reported in its place; an interrupt or an exit still goes through.
template <class Step>
void clean_up(Step step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void remove_file(py::handle path) {
    clean_up([&] { pyglue::attr(os_module(), kUnlink)(path); });
}

// After a failure: the file is closed and removed.
void discard(py::handle file, py::handle path) {
    clean_up([&] { pyglue::attr(file, kClose)(); });
    remove_file(path);
}

// Creates the file exclusively (FileExistsError when the name is taken) in
// text mode with the interpreter's default encoding, writes the text and
// closes it; nothing is left behind when that fails.
void write_new_file(py::handle module, py::handle path, py::handle text) {
    py::object file = pyglue::global(module, kOpen)(path, py::handle(kExclusive.get()));
    try {
        pyglue::attr(file, kWrite)(text);
        pyglue::attr(file, kClose)();  // flushes
    } catch (py::error_already_set&) {
        discard(file, path);
        throw;
    }
}

// Writes the text to a new file under a temporary name in the print-log
// folder and returns its path.
py::str write_temporary(py::handle module, py::handle text) {
    for (unsigned attempt = 0;; ++attempt) {
        py::str path = in_folder(temporary_name());
        try {
            write_new_file(module, path, text);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || attempt == kMaxTemporaryAttempts) throw;
            continue;
        }
        return path;
    }
}

// Whether the error is an OSError with one of the codes.
template <std::size_t N>
bool has_code(const py::error_already_set& e, const int (&codes)[N]) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object code = e.value().attr("errno");
    if (!PyLong_Check(code.ptr())) return false;
    const long value = PyLong_AsLong(code.ptr());
    if (value == -1 && PyErr_Occurred()) {  // beyond a long: no code of ours
        PyErr_Clear();
        return false;
    }
    for (int known : codes)
        if (value == known) return true;
    return false;
}

bool means_no_hard_links(const py::error_already_set& e) { return has_code(e, kNoHardLinks); }

// The UTF-16 code units a print-log name may take: where the process cannot
// use long paths, what keeps the whole path within the limit (the id is
// cut, so that a long id never fails an order); elsewhere no limit.
std::size_t name_units_allowed() {
    if (platform::long_paths_usable()) return std::numeric_limits<std::size_t>::max();
    const std::u32string folder =
        code_points(pyglue::attr(os_module(), kPath).attr("abspath")(py::handle(kFolder.get())));
    std::size_t units = 1;  // the separator before the name
    for (char32_t c : folder) units += c > 0xffff ? 2 : 1;
    return units < platform::kMaxShortPath ? platform::kMaxShortPath - units : 0;
}

// The print-log file names of an order: "<id>_<time>.json", then the
// numbered ones, each within `max_units` UTF-16 code units.
struct FinalNames {
    std::u32string id;
    std::string time;
    std::size_t max_units;
    py::str name(unsigned n) const { return py::str(log_file_name(id, time, n, max_units)); }
};

// A complete file to be linked to its final name: a temporary name, or an
// open unnamed file by its path under /proc/self/fd.
struct LinkSource {
    py::str path;
    std::optional<int> open_file;
};

// Links the source to the path; fails when the path is taken. os.link
// follows the /proc symlink to the open file only through linkat, which it
// calls when a folder descriptor is given: the file's own descriptor, which
// linkat ignores for the absolute path.
void link_to(const LinkSource& source, py::handle path) {
    py::object link = pyglue::attr(os_module(), kLink);
    if (!source.open_file) {
        link(source.path, path);
        return;
    }
    link(source.path, path, py::arg("src_dir_fd") = *source.open_file,
         py::arg("follow_symlinks") = true);
}

// Gives the complete file its final name, the first free one of `names`,
// never replacing an existing file; where hard links fail as on a file
// system without them, writes the text to that name exclusively instead.
// `tried` is the last final name tried, for a failure. None when an open
// file cannot be linked because /proc is missing (nothing was published).
std::optional<py::str> publish(py::handle module, const FinalNames& names, const LinkSource& source,
                               py::handle text, py::object& tried) {
    bool by_link = platform::kPrintLogByHardLink;
    for (unsigned n = 0;;) {
        py::str name = names.name(n);
        tried = in_folder(name);
        try {
            if (!platform::kPrintLogByHardLink)
                pyglue::attr(os_module(), kRename)(source.path, tried);
            else if (by_link) link_to(source, tried);
            else write_new_file(module, tried, text);
        } catch (py::error_already_set& e) {
            if (by_link && means_no_hard_links(e)) {
                by_link = false;  // the same name again, written in place
                continue;
            }
            if (by_link && source.open_file && e.matches(PyExc_FileNotFoundError))
                return std::nullopt;
            if (!e.matches(PyExc_FileExistsError) || n == kMaxNumbered) throw;
            ++n;
            continue;
        }
        if (platform::kPrintLogByHardLink && !source.open_file)
            pyglue::attr(os_module(), kUnlink)(source.path);
        return name;
    }
}

// An unnamed file in the print-log folder, open for writing, as its
// descriptor; none where the system or the file system has no such files.
std::optional<int> open_unnamed() {
    py::handle os = os_module();
    PyObject* unnamed = PyObject_GetAttr(os.ptr(), kUnnamedFile.get());
    if (!unnamed) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    py::object flags = py::reinterpret_steal<py::object>(unnamed) | pyglue::attr(os, kWriteOnly);
    try {
        return pyglue::attr(os, kOpen)(py::handle(kFolder.get()), flags, kNewFileMode).cast<int>();
    } catch (py::error_already_set& e) {
        if (has_code(e, kNoUnnamedFiles)) return std::nullopt;
        throw;
    }
}

// Writes the text to the open file through a copy of its descriptor, opened
// and closed as a text file (the interpreter's default encoding, flushed
// at the close); the descriptor itself stays open to be linked.
void write_unnamed(py::handle module, int descriptor, py::handle text) {
    py::handle os = os_module();
    py::object copy = pyglue::attr(os, kDup)(descriptor);
    py::object file;
    try {
        file = pyglue::global(module, kOpen)(copy, py::handle(kWriteMode.get()));
    } catch (py::error_already_set&) {
        clean_up([&] { pyglue::attr(os, kClose)(copy); });
        throw;
    }
    try {
        pyglue::attr(file, kWrite)(text);
        pyglue::attr(file, kClose)();
    } catch (py::error_already_set&) {
        clean_up([&] { pyglue::attr(file, kClose)(); });
        throw;
    }
}

// Writes the text to an unnamed file and links that to its final name; none
// where unnamed files or their links through /proc are refused, with
// nothing published.
std::optional<py::str> publish_unnamed(py::handle module, const FinalNames& names, py::handle text,
                                       py::object& tried) {
    const std::optional<int> descriptor = open_unnamed();
    if (!descriptor) return std::nullopt;
    std::optional<py::str> name;
    try {
        write_unnamed(module, *descriptor, text);
        PyObject* path = PyUnicode_FromFormat(platform::kOpenFilePathFormat, *descriptor);
        if (!path) throw py::error_already_set();
        name =
            publish(module, names, {py::reinterpret_steal<py::str>(path), descriptor}, text, tried);
    } catch (py::error_already_set&) {
        clean_up([&] { pyglue::attr(os_module(), kClose)(*descriptor); });
        throw;
    }
    pyglue::attr(os_module(), kClose)(*descriptor);
    return name;
}

// An OSError of the print log raised again with the final file's path as
// its file name (keys hidden), in place of a temporary name or none.
[[noreturn]] void raise_for_final_file(const HiddenForm& hidden, py::error_already_set& e,
                                       py::handle final_path) {
    if (!e.matches(PyExc_OSError)) throw;
    py::object code = e.value().attr("errno");
    if (code.is_none()) throw;
    py::object strerror = e.value().attr("strerror");
    py::str shown = hidden.text(py::str(final_path));
    py::object error = e.type()(code, strerror, shown);
    PyErr_SetObject(e.type().ptr(), error.ptr());
    throw py::error_already_set();
}

}  // namespace

py::str write_print_log(py::handle module, const HiddenForm& hidden, py::handle shown_id,
                        py::handle current_time, py::handle order) {
    const FinalNames names{code_points(shown_id),
                           pyglue::text_form(current_time).cast<std::string>(),
                           name_units_allowed()};
    static PyObject* const indented = [] {
        PyObject* options = Py_BuildValue("{Oi}", kIndent.get(), 4);
        if (!options) throw py::error_already_set();
        return options;
    }();
    py::object dumps = pyglue::attr(pyglue::global(module, kJson), kDumps);
    const py::tuple args = py::make_tuple(order);
    auto text = py::reinterpret_steal<py::object>(PyObject_Call(dumps.ptr(), args.ptr(), indented));
    if (!text) throw py::error_already_set();
    py::object tried = in_folder(names.name(0));
    if (platform::kPrintLogByOpenFileLink) {
        try {
            if (std::optional<py::str> name = publish_unnamed(module, names, text, tried))
                return *name;
        } catch (py::error_already_set& e) {
            raise_for_final_file(hidden, e, tried);
        }
        tried = in_folder(names.name(0));
    }
    py::str temporary;
    try {
        temporary = write_temporary(module, text);
    } catch (py::error_already_set& e) {
        raise_for_final_file(hidden, e, tried);
    }
    try {
        return *publish(module, names, {temporary, std::nullopt}, text, tried);
    } catch (py::error_already_set& e) {
        remove_file(temporary);
        raise_for_final_file(hidden, e, tried);
    }
}

}  // namespace ordergate
