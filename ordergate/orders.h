// The order handling after a successful handshake: feed orders and print
// orders.
#pragma once
#include "message.h"

namespace ordergate {

// `data` is the order; `order` is the order without its shakekey member.
void handle_feed_order(Message& m);
void handle_print_order(Message& m, py::handle data, py::handle order);

}  // namespace ordergate
