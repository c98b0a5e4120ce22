// The TSPL that draws a layout's codes and lines. A code's command is its
// head, the content with its double quotes written as TSPL's escape \["],
// and a closing quote; a line's command is whole. Texts are not commands
// but the library's windowsfont calls, with the item's own arguments.
#pragma once

#include <string>
#include <string_view>

#include "layout.h"

namespace labelpress::layout {

// A code's command up to and including the quote that opens its content:
// `QRCODE 140,800,M,4,A,90,M2,S7,"`.
std::string code_command_head(const Item& item);

// The whole command of a code with this content.
std::string code_command(const Item& item, std::string_view content);

// `BOX x,y,x_end,y_end,thickness` or `BAR x,y,width,height`.
std::string line_command(const Item& item);

// The content with each double quote written as \["].
std::string escaped_quotes(std::string_view content);

}  // namespace labelpress::layout
