/*
 * Runs a job through check_job and passes each trouble found to report_failure, in the order they
 * were returned.
 */
#include "tsclib/render/label_report.h"

#include "tsclib/failure_line.h"
#include "tsclib/render/tspl_interpreter.h"

namespace tsclib {

void report_label_trouble(std::string_view printer, std::string_view job) {
    for (const ItemTrouble& trouble : check_job(job).troubles)
        report_failure(item_name(trouble.kind), printer, trouble.reason);
}

}  // namespace tsclib
