// One order's row of the journal, as the writer stores it: every text
// already UTF-8, so that storing it needs no interpreter.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace journal_writer {

using Text = std::optional<std::string>;  // none: NULL

struct Row {
    std::string time, day, kind, outcome;
    Text order_id, peer, printer;
    std::optional<std::int64_t> code;
    Text msg, printlog, result, members, label_contents, layout_key, reason;
    // The layout text the label was drawn by, stored once by its key.
    Text layout_text;
    // The error of the first text that was not valid UTF-8 and is stored
    // escaped; empty when every text was valid.
    std::string invalid_text;
};

// Kinds of order that the server carried out, and their outcome when the
// reply's code is 1; every other kind was refused.
std::string outcome_of(const std::string& kind, bool code_is_one);

}  // namespace journal_writer
