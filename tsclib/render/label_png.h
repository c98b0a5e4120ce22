// PNG pictures of labels: white paper, black dots, one bit a dot; red marks
// where an item runs off the label or covers another.
#pragma once

#include <string>

#include "tsclib/render/label_canvas.h"

namespace tsclib {

// Replaces the contents of `png` with the picture (its memory is kept, so a
// buffer that is reused for every label is allocated once); false with the
// reason on failure.
bool encode_png(const LabelCanvas& label, std::string& png, std::string& error);

}  // namespace tsclib
