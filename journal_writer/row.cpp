/*
 * Maps an order's kind to its outcome: "print" gives "printed" for code 1, otherwise "failed"; an
 * unlisted kind gives "refused" whatever the code.
 */
#include "journal_writer/row.h"

namespace journal_writer {

std::string outcome_of(const std::string& kind, bool code_is_one) {
    static const struct {
        const char* kind;
        const char* done;
    } carried_out[] = {{"print", "printed"}, {"feed", "fed"}};
    for (const auto& entry : carried_out)
        if (kind == entry.kind) return code_is_one ? entry.done : "failed";
    return "refused";
}

}  // namespace journal_writer
