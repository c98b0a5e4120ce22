// Making a line's working folder. The folder must be new or empty, so that
// init never replaces a line's keys or layout; what it made is removed again
// when a step fails.
#include "init_folder.h"

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "console.h"
#include "labelpress/layout/layout.h"
#include "ordergate/platform.h"
#include "pyglue/text.h"
#include "start_up_failure.h"

namespace launcher {
namespace {

namespace py = pybind11;
using namespace pybind11::literals;
using labelpress::layout::Item;

constexpr int kFailed = 1;
constexpr const char* kLabelsFolder = "labels";
// What init makes, in the order it makes it (and removes it after a failure).
const char* const kMade[] = {kLibraryFolder, ordergate::platform::kPrintLogFolder, kLabelsFolder,
                             kFolderKeysFile, kFolderLayoutFile};

void put_text(py::dict& object, const char* name, const std::string& text) {
    if (!text.empty()) object[name] = py::str(text);
}

// A member as the layout file reads it; an empty text is left out.
void put_member(py::dict& object, const Item& item, const labelpress::layout::KindMember& member) {
    // The field is a variant of pointers to members of Item, so the type it holds decides how the
    // value is written: a number as it is, even when it is 0, a text only when it has characters,
    // and a char as a text of one character. The last branch takes whatever is left for a char, so
    // a further type in the variant needs a branch of its own before it, or std::get throws.
    if (auto number = std::get_if<int Item::*>(&member.field))
        object[member.name] = item.*(*number);
    else if (auto text = std::get_if<std::string Item::*>(&member.field))
        put_text(object, member.name, item.*(*text));
    else object[member.name] = std::string(1, item.*std::get<char Item::*>(member.field));
}

py::dict item_object(const Item& item) {
    namespace layout = labelpress::layout;
    py::dict object;
    // A Python dict keeps the order of insertion, so each item in the file starts with its kind,
    // then come the members common to the kinds, then those of its own.
    object["kind"] = layout::kind_name(item.kind);
    for (const auto* members : {&layout::common_members(), &layout::kind_members(item.kind)})
        for (const layout::KindMember& member : *members) put_member(object, item, member);
    return object;
}

// The built-in layout as a layout file's text.
py::str builtin_layout_text() {
    const labelpress::layout::Layout& builtin = labelpress::layout::builtin_layout();
    py::list setup, items;
    for (const std::string& command : builtin.setup) setup.append(py::str(command));
    for (const Item& item : builtin.items) items.append(item_object(item));
    py::dict layout("comment"_a =
                        "The built-in label: change it, then check it with "
                        "`ordergate-label check label.json`.",
                    "setup"_a = setup, "items"_a = items);
    // ensure_ascii=False leaves characters outside ASCII readable in the file, which
    // write_new_file encodes as UTF-8. dumps ends without a line end, so one is added.
    return py::module_::import("json").attr("dumps")(layout, "ensure_ascii"_a = false,
                                                     "indent"_a = 1) +
           py::str("\n");
}

// A new file with `text`; `mode` is its permission bits where the system has them.
void write_new_file(py::handle os, py::handle path, py::handle text, int mode) {
    // With O_CREAT, O_EXCL makes the open fail when the name is already there, so a file that
    // turned up after the folder was checked is not overwritten. The mode counts from the creation
    // on, so the keys are at no moment in a file with wider bits; the umask can only take bits
    // away (0644 under a umask of 027 gives 0640).
    const int flags = os.attr("O_WRONLY").cast<int>() | os.attr("O_CREAT").cast<int>() |
                      os.attr("O_EXCL").cast<int>();
    py::object descriptor = os.attr("open")(path, flags, mode);
    // The file object takes over the descriptor, so closing the file closes both. The newline
    // setting keeps "\n" from becoming "\r\n" on Windows.
    py::object file = py::module_::import("io").attr("open")(
        descriptor, "w", "encoding"_a = "utf-8", "newline"_a = "\n");
    try {
        file.attr("write")(text);
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
    // The text may still sit in the file's buffer, so a full disk can show up only at this close;
    // its error goes to the caller like that of a failed write.
    file.attr("close")();
}

// The printer library: the wheel's copy on Linux; on Windows the maker's,
// which the user puts there. Returns the line that says which.
std::string place_library(py::handle os, py::handle folder) {
    py::object libs = os.attr("path").attr("join")(folder, kLibraryFolder);
    os.attr("mkdir")(libs);
    if (os.attr("name").cast<std::string>() == "nt")
        return "  libs\\           put the printer maker's TSCLIB.dll here";
    py::object source = py::module_::import("ordergate_tools.program")
                            .attr("LIBRARY_FOLDER")
                            .attr("joinpath")(kLibraryName);
    // Raised as FileNotFoundError, which is an OSError, so that init_folder removes the new libs
    // folder again and reports one line instead of a traceback.
    if (!source.attr("is_file")().cast<bool>()) {
        PyErr_SetObject(PyExc_FileNotFoundError,
                        (py::str("no printer library at ") + py::str(source) +
                         py::str(" to copy (reinstall ordergate)"))
                            .ptr());
        throw py::error_already_set();
    }
    py::module_::import("shutil").attr("copyfile")(
        source, os.attr("path").attr("join")(libs, kLibraryName));
    return "  libs/TSCLIB.dll  the printer library";
}

// Makes the contents step by step and collects a line on each. The text is returned only when
// every step has succeeded, so a failed init never lists files that are gone again; the removal is
// left to init_folder.
std::string make_folder(py::handle os, py::handle folder, const Options& options) {
    const py::object join = os.attr("path").attr("join");
    std::string made = place_library(os, folder) + "\n";
    os.attr("mkdir")(join(folder, ordergate::platform::kPrintLogFolder));
    os.attr("mkdir")(join(folder, kLabelsFolder));
    made += "  printlog/        the print log; labels/: the virtual printers' pictures\n";
    const py::object keys = py::module_::import("ordergate_tools.order_client").attr("key_lines")();
    write_new_file(os, join(folder, kFolderKeysFile), keys, 0600);
    made +=
        "  keys.env         fresh keys, readable by their owner only: give them to the line's "
        "clients\n";
    write_new_file(os, join(folder, kFolderLayoutFile), builtin_layout_text(), 0644);
    made += "  label.json       the built-in label as a layout file, to change\n";
    std::string start = "cd " + pyglue::printable(folder) + " && ordergate-server";
    if (options.host_program)  // --printer given
        start += " --printer " +
                 pyglue::printable(py::module_::import("shlex").attr("quote")(options.printer));
    return made + "start it: " + start + "\n";
}

// Takes away what init made in the folder, and the folder if it made it.
void remove_made(py::handle os, py::handle folder, bool made_folder) {
    // Goes by the names in kMade, not by a record of the steps done, so it depends on init_folder
    // having found the folder empty or made it. Names that the failed run did not reach are passed
    // over.
    py::object shutil = py::module_::import("shutil");
    for (const char* name : kMade) {
        py::object path = os.attr("path").attr("join")(folder, name);
        if (os.attr("path").attr("isdir")(path).cast<bool>()) shutil.attr("rmtree")(path);
        else if (os.attr("path").attr("lexists")(path).cast<bool>()) os.attr("unlink")(path);
    }
    // rmdir takes only an empty folder, so a file that something else put there under another name
    // is not deleted with it.
    if (made_folder) os.attr("rmdir")(folder);
}

void fail(py::handle folder, const std::string& reason) {
    write_stderr(("ordergate-server: init: cannot make " + pyglue::printable(folder) +
                  " a working folder: " + reason + "\n")
                     .c_str());
}

}  // namespace

// Works in two stages: the folder is checked or made, then filled. Only a failure of the second
// stage calls remove_made, so a folder that was refused keeps its contents.
int init_folder(const Options& options) {
    py::module_ os = py::module_::import("os");
    const py::object folder = options.init_folder;
    bool made_folder = false;
    try {
        // A path that names a plain file exists too, but listdir then raises NotADirectoryError,
        // which is reported below as an OSError.
        if (!os.attr("path").attr("exists")(folder).cast<bool>()) {
            os.attr("makedirs")(folder);
            made_folder = true;
        } else if (py::len(os.attr("listdir")(folder)) > 0) {
            fail(folder, "it is not empty (init makes a new folder and replaces nothing)");
            return kFailed;
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        fail(folder, pyglue::printable(e.value()));
        return kFailed;
    }
    try {
        const std::string made = make_folder(os, folder, options);
        write_stdout(("ordergate-server: made the working folder " + pyglue::printable(folder) +
                      ":\n" + made)
                         .c_str());
        return 0;
    } catch (py::error_already_set& e) {
        // ImportError is expected as well, since the library's path and the fresh keys come from
        // the ordergate_tools package.
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ImportError)) throw;
        // The reason is read before restore() hands the error back to the interpreter. PyErr_Clear
        // then drops it, so that the Python calls in remove_made do not start with an error set.
        const std::string reason = pyglue::printable(e.value());
        e.restore();
        PyErr_Clear();
        remove_made(os, folder, made_folder);
        fail(folder, reason);
        return kFailed;
    }
}

}  // namespace launcher
