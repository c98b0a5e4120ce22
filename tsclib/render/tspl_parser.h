// Splitting a TSPL job into commands and reading each one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tsclib/render/qr.h"
#include "tsclib/render/shapes.h"
#include "tsclib/render/symbols.h"
#include "tsclib/render/tspl_bitmap.h"

namespace tsclib {

inline constexpr int kMaxLabelWidth = 2400;   // dots: 300 mm
inline constexpr int kMaxLabelHeight = 8000;  // dots: 1 m
inline constexpr int kMaxPicturesPerPrint = 1000;

struct SizeCommand {
    int width;  // dots
    int height;
};
struct ClsCommand {};
struct PrintCommand {
    int sets;
    int copies;
};
enum class EventKind { Print, Home, Sound };

// HOME and SOUND: things the printer does besides the picture.
struct EventCommand {
    EventKind kind;
    std::string_view text;
};
// BLINE, GAP, SPEED, DENSITY, DIRECTION, LIMITFEED: paper and print settings
// that do not change the picture.
struct SettingCommand {};

using Command =
    std::variant<SizeCommand, ClsCommand, BitmapCommand, QrCommand, BarcodeCommand, MatrixCommand,
                 BarCommand, BoxCommand, PrintCommand, EventCommand, SettingCommand>;

struct ParsedCommand {
    std::string_view text;           // without its line end
    std::optional<Command> command;  // empty when the command cannot be read
    std::string error;
};

// Commands end with CR LF (or LF); BITMAP data is taken by its length.
std::vector<ParsedCommand> parse_job(std::string_view job);

// One command line without its line end.
ParsedCommand parse_command(std::string_view line);

}  // namespace tsclib
