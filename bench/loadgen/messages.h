#pragma once
#include <string>
#include <vector>

namespace bench {

// One kind of message of the print-order protocol and the whole reply the
// server gives to it.
struct Exchange {
    std::string kind;
    std::string request;
    std::string reply;
};

// The probe, a rejected order, a print order and a feed order, with the keys
// from ORDERGATE_PRINT_KEY and ORDERGATE_FEED_KEY. Throws std::runtime_error
// when a key is unset.
std::vector<Exchange> exchanges();

// The exchange of that kind; throws std::runtime_error for an unknown kind.
Exchange exchange(const std::string& kind);

}  // namespace bench
