// What runs off a job's labels, said before the job goes to its printer:
// one line on standard error for each text or QR code that runs off the
// label or covers another item, such as
//   TSCLIB: text <printer>: 180,900 runs 12 dots off the label's bottom edge
// The job is printed as composed all the same.
#pragma once

#include <string_view>

namespace tsclib {

void report_label_trouble(std::string_view printer, std::string_view job);

}  // namespace tsclib
