#include "virtual_printer.h"

#include "job_folder.h"
#include "label_pictures.h"
#include "tspl_interpreter.h"

namespace tsclib {

bool VirtualPrinter::send(std::string_view bytes) {
    job_ += bytes;
    for (const ParsedCommand& command : parse_job(bytes))
        if (!command.command) return fail("the printer cannot read a command");
    return true;
}

int VirtualPrinter::query(std::string_view) { return 0; }

bool VirtualPrinter::finish() {
    if (job_.empty()) return true;
    std::string error;
    const auto stem = add_job_file(folder_, job_, error);
    if (!stem) return fail(error);
    if (!pictures_) return true;
    const std::string picture_error = write_job_pictures(folder_, *stem, job_);
    return picture_error.empty() || fail(picture_error);
}

}  // namespace tsclib
