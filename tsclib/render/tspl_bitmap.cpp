/*
 * Splits a BITMAP command into a short text header and the binary data after it. The data's size
 * comes from the header's width and height, never from a search for a line end. The result views
 * the caller's text, which must outlive it.
 */
#include "tsclib/render/tspl_bitmap.h"

#include <iterator>

#include "tsclib/render/tspl_fields.h"

namespace tsclib {

namespace {

constexpr std::string_view kKeyword = "BITMAP";
// Bounds the search for commas, so that a broken header does not lead far into binary data.
constexpr size_t kLongestHeader = 64;

// The header up to and including the fifth comma, on one line.
std::optional<std::string_view> header_of(std::string_view text) {
    int commas = 0;
    for (size_t i = kKeyword.size(); i < text.size() && i < kLongestHeader; ++i) {
        if (text[i] == '\r' || text[i] == '\n') return std::nullopt;
        if (text[i] == ',' && ++commas == 5) return text.substr(0, i + 1);
    }
    return std::nullopt;
}

std::optional<BlendMode> mode_of(int mode) {
    // BITMAP's mode numbers, in the order of BlendMode.
    constexpr BlendMode kModes[] = {BlendMode::Overwrite, BlendMode::Or, BlendMode::Xor};
    if (mode < 0 || static_cast<size_t>(mode) >= std::size(kModes)) return std::nullopt;
    return kModes[mode];
}

size_t line_end_length(std::string_view rest) {
    if (rest.substr(0, 2) == "\r\n") return 2;
    if (rest.substr(0, 1) == "\n") return 1;
    return 0;
}

}  // namespace

std::optional<BitmapCommand> parse_bitmap(std::string_view text, size_t& length,
                                          std::string& error) {
    const auto header = header_of(text);
    if (!header || split_keyword(*header).name != kKeyword) {
        error = "BITMAP needs x,y,width,height,mode, before its data";
        return std::nullopt;
    }
    // The five commas found by header_of guarantee that fields 0 to 4 exist.
    const auto fields = split_fields(split_keyword(*header).args);
    const auto x = parse_int(fields[0], 0, kMaxCoordinate);
    const auto y = parse_int(fields[1], 0, kMaxCoordinate);
    const auto width = parse_int(fields[2], 1, kMaxBitmapBytes);
    const auto height = parse_int(fields[3], 1, kMaxBitmapBytes);
    const auto mode_number = parse_int(fields[4], 0, 2);
    if (!x || !y || !width || !height || !mode_number) {
        error = "BITMAP has a bad x, y, width, height or mode";
        return std::nullopt;
    }
    // Multiplied as long long: both factors may reach 2^21, and their product would overflow an
    // int.
    if (static_cast<long long>(*width) * *height > kMaxBitmapBytes) {
        error = "BITMAP is too large";
        return std::nullopt;
    }
    const size_t size = static_cast<size_t>(*width) * *height;
    const std::string_view data = text.substr(header->size());
    if (data.size() < size) {
        // Takes the whole rest, so that the parser does not read the partial data as commands.
        length = text.size();
        error = "BITMAP data ends early";
        return std::nullopt;
    }
    // For "BITMAP 0,0,2,3,0," the header is 17 bytes and the data 2 * 3 = 6; with CR LF after it
    // the length is 25.
    length = header->size() + size + line_end_length(data.substr(size));
    return BitmapCommand{{*x, *y}, *width, *height, *mode_of(*mode_number), data.substr(0, size)};
}

}  // namespace tsclib
