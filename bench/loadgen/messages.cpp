/*
 * Builds the table of message kinds, each with its request pieces and expected reply, and picks
 * one out by name. The table is made afresh on every lookup and both keys are read from the
 * environment first, so even a probe needs both set.
 */
#include "messages.h"

#include <cstdlib>
#include <stdexcept>

namespace bench {

static std::string key(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) throw std::runtime_error(std::string(variable) + " is not set");
    return value;
}

// The first print request on connection 3 (n = 0) carries the id C3-0, since head ends in C and
// tail begins with the closing quote. Connection and count together keep the ids distinct within a
// run.
std::string Exchange::request(std::size_t connection, unsigned long n) const {
    if (!numbered) return head;
    return head + std::to_string(connection) + "-" + std::to_string(n) + tail;
}

// A label as a weighing line sends it: fourteen fields, some of them Chinese,
// after the order id.
static const char* const kPrintOrderTail =
    "\", \"pushtoNextHome\": 0,"
    " \"QR0\": \"https://example.invalid/coil/C24030517\","
    " \"QR1\": \"C24030517|Q235B|2.75x1250|7.48t\","
    " \"kh\": \"客户甲\", \"paih\": \"Q235B\", \"gg\": \"2.75*1250*C\","
    " \"zht\": \"合格\", \"pih\": \"C24030517\", \"rq\": \"2024-03-05\","
    " \"wlh\": \"M-100245\", \"mzh\": \"7.520t\", \"pzh\": \"0.040t\","
    " \"jzh\": \"7.480t\", \"chd\": \"286m\", \"bzh\": \"NULL\"}";

std::vector<Exchange> exchanges() {
    const std::string print_key = key("ORDERGATE_PRINT_KEY");
    const std::string feed_key = key("ORDERGATE_FEED_KEY");
    return {
        {"probe", "hello tcp", "yes tcp", "", false},
        {"reject", "{\"shakekey\": \"not-a-key\", \"id\": \"C24030517\"}",
         "{'code': 0, 'msg': 'Please send right shakekeys!'}", "", false},
        {"print", "{\"shakekey\": \"" + print_key + "\", \"id\": \"C",
         "{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}",
         kPrintOrderTail, true},
        {"feed", "{\"shakekey\": \"" + feed_key + "\"}",
         "{'code': 1, 'msg': 'Receive push-to-next-page, start to push to next page.Please check result!'}",
         "", false},
    };
}

Exchange exchange(const std::string& kind) {
    for (Exchange& e : exchanges()) {
        // Returns a copy, because the table is a temporary that is gone once the loop ends.
        if (e.kind == kind) return e;
    }
    throw std::runtime_error("unknown kind of message: " + kind);
}

}  // namespace bench
