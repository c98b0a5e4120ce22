// A message's JSON outline (the server's scan of joined parts): the first
// byte says where the rest is cut; the verdict must not depend on the cut,
// nor on parts of a byte each.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ordergate/interpreter_free/json_scan.h"

namespace {

bool same(const ordergate::JsonScan& a, const ordergate::JsonScan& b) {
    return a.could_be_complete() == b.could_be_complete() && a.too_deep() == b.too_deep() &&
           a.value_end() == b.value_end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    ordergate::JsonScan whole, two, bytes;
    whole.feed(text);
    const std::size_t cut = data[0] % (text.size() + 1);
    two.feed(text.substr(0, cut));
    two.feed(text.substr(cut));
    for (std::size_t i = 0; i < text.size(); ++i) bytes.feed(text.substr(i, 1));
    if (!same(whole, two) || !same(whole, bytes)) __builtin_trap();
    if (whole.value_end() > text.size()) __builtin_trap();
    return 0;
}
