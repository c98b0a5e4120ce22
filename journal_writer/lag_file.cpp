#include "journal_writer/lag_file.h"

#include <algorithm>

#include "journal_writer/files.h"

namespace journal_writer {
namespace {

// The file is written again once the lag has moved by a tenth of what it
// says (at least one row): a handful of writes from 1 to 100,000 rows.
constexpr std::size_t kStepFraction = 10;

}  // namespace

void LagFile::clear(std::vector<std::string>& said) {
    shown_ = std::make_pair(std::size_t{0}, std::size_t{0});  // whatever is there goes
    show(0, 0, said);
}

void LagFile::show(std::size_t behind, std::size_t dropped, std::vector<std::string>& said) {
    if (!due(behind, dropped)) return;
    std::string error;
    const bool done = behind ? replace_with(path_,
                                            "{\"behind\": " + std::to_string(behind) +
                                                ", \"dropped\": " + std::to_string(dropped) + "}",
                                            error)
                             : remove_file(path_, error);
    if (!done) {
        if (!failed_)
            said.push_back("ordergate-server: the journal's lag cannot be shown in " + path_ +
                           " (" + error + ")");
        failed_ = true;
        return;
    }
    if (behind) shown_ = std::make_pair(behind, dropped);
    else shown_.reset();
}

bool LagFile::due(std::size_t behind, std::size_t dropped) const {
    if (!shown_) return behind > 0;
    const auto [shown_behind, shown_dropped] = *shown_;
    const std::size_t step = std::max<std::size_t>(1, shown_behind / kStepFraction);
    const std::size_t moved = behind > shown_behind ? behind - shown_behind : shown_behind - behind;
    return behind == 0 || dropped != shown_dropped || moved >= step;
}

}  // namespace journal_writer
