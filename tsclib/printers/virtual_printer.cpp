#include "tsclib/printers/virtual_printer.h"

#include <algorithm>
#include <vector>

#include "tsclib/printers/job_folder.h"
#include "tsclib/render/label_png.h"
#include "tsclib/render/tspl_interpreter.h"

namespace tsclib {

namespace {

struct Picture {
    std::string png;
    int count;
};

// Whether the part may print a label: a cheap look for the command, which
// a bitmap's bytes can only make more often true, and rendering finds no
// label then.
bool may_print(std::string_view part) { return part.find("PRINT") != std::string_view::npos; }

// The pictures of the job's labels after the first `skip`, or the reason.
std::optional<std::vector<Picture>> pictures_after(std::string_view job, int skip,
                                                   std::string& error) {
    std::vector<Picture> pictures;
    int seen = 0;
    render_job(job, [&](const LabelCanvas& label, int count) {
        const int wanted = std::min(count, std::max(0, seen + count - skip));
        seen += count;
        if (wanted == 0) return true;
        std::string png;
        if (!encode_png(label, png, error)) return false;
        pictures.push_back({std::move(png), wanted});
        return true;
    });
    if (!error.empty()) return std::nullopt;
    return pictures;
}

}  // namespace

bool VirtualPrinter::readable(std::string_view command) const {
    for (const ParsedCommand& parsed : parse_job(std::string(command) + "\r\n"))
        if (!parsed.command) return false;
    return true;
}

int VirtualPrinter::query(std::string_view) { return 0; }

bool VirtualPrinter::deliver(std::string_view part, int) {
    std::string job = job_ + std::string(part);
    std::string error;
    std::vector<Picture> pictures;
    if (pictures_ && may_print(part)) {
        auto rendered = pictures_after(job, pictures_written_, error);
        if (!rendered) return fail(error);
        pictures = std::move(*rendered);
    }
    JobFiles files(folder_, stem_);
    if (!files.write_job(std::string(part), error)) return fail(error);
    int number = pictures_written_;
    for (const Picture& picture : pictures)
        for (int i = 0; i < picture.count; ++i)
            if (!files.add_picture(++number, picture.png, error)) return fail(error);
    files.keep();
    stem_ = files.stem();
    job_ = std::move(job);
    pictures_written_ = number;
    return true;
}

}  // namespace tsclib
