// The check of a layout before the server takes it: every value within its
// range, every command on one line, every item placed on the label, and the
// items whose size is known at start-up (captions, boxes, bars) wholly on the
// label and clear of the others. A box may frame items; its lines may not
// cross one. The size of what a member fills in is known only per order: the
// printer library marks it in the label's picture when it runs off.
#pragma once

#include <optional>
#include <string>

#include "layout.h"

namespace labelpress::layout {

struct Fault {
    std::string where;  // "setup[2]", "items[5]" or "layout"
    std::string reason;
};

std::optional<Fault> check_layout(const Layout& layout);

// Dots from left to right and top to bottom, the right and bottom excluded.
struct Area {
    int left, top, right, bottom;
};

// Where a caption of this text stands, its width estimated from its
// characters: a wide (East Asian) one as wide as the text is high, any
// other six tenths of that.
Area caption_area(const Item& item, const std::string& text);

}  // namespace labelpress::layout
