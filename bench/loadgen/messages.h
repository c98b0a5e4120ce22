// The messages the load generator sends, one kind per run: probes, rejected
// orders, feed and print orders.
#pragma once
#include <string>
#include <vector>

namespace bench {

// One kind of message of the print-order protocol and the whole reply the
// server gives to it. A numbered request carries a different order id in
// every message, as a line's orders do: "<head><connection>-<n><tail>".
struct Exchange {
    std::string kind;
    std::string head;
    std::string reply;
    std::string tail;
    bool numbered = false;

    std::string request(std::size_t connection, unsigned long n) const;
};

// The probe, a rejected order, a print order and a feed order, with the keys
// from ORDERGATE_PRINT_KEY and ORDERGATE_FEED_KEY. Throws std::runtime_error
// when a key is unset.
std::vector<Exchange> exchanges();

// The exchange of that kind; throws std::runtime_error for an unknown kind.
Exchange exchange(const std::string& kind);

}  // namespace bench
