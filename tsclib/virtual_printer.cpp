// A printer without hardware: job files and label pictures (see virtual_printer.h).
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
    PictureFiles files(folder_, *stem);
    const Rendering rendering =
        render_job(job_, [&files](const Bitmap& label, int count) { return files.write(label, count); });
    if (!files.error().empty()) return fail(files.error());
    if (files.written() != rendering.pictures) return fail("not every label has its picture");
    return true;
}

}  // namespace tsclib
