// PNG pictures of labels: white paper, black dots, one bit a dot.
#pragma once

#include <optional>
#include <string>

#include "canvas.h"

namespace tsclib {

std::optional<std::string> encode_png(const Bitmap& label, std::string& error);

}  // namespace tsclib
