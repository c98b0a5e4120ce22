// Texts drawn as pictures with FreeType in fonts that fontconfig chooses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tsclib/render/canvas.h"
#include "tsclib/render/font_faces.h"
#include "tsclib/render/font_match.h"

namespace tsclib {

inline constexpr int kMaxTextWidth = 32767;

struct TextStyle {
    std::string face;  // a family name such as "Arial"; fontconfig's aliases apply
    int height;        // dots from the top of the tallest letter to the bottom of the lowest
    FontStyle style;
    bool underline;
};

class TextRenderer {
public:
    static std::unique_ptr<TextRenderer> create(std::string& error);

    // Whether fontconfig finds a font at all.
    bool has_fonts(std::string& error);

    // Whether every character of the text is in one of the fonts for the
    // style, fontconfig's fallback fonts included; the error names the
    // missing characters ("no font has U+10FFFD").
    bool covers(std::u32string_view text, const TextStyle& style, std::string& error);

    // The text unrotated: as wide as its advance, `height` tall, the baseline
    // where the first font puts it. Dots past the box are cut off. A text
    // wider than kMaxTextWidth is an error.
    std::optional<Bitmap> render(std::u32string_view text, const TextStyle& style,
                                 std::string& error);

private:
    TextRenderer(std::unique_ptr<FontMatcher> matcher, std::unique_ptr<FontFaces> faces)
        : matcher_(std::move(matcher)), faces_(std::move(faces)) {}

    std::unique_ptr<FontMatcher> matcher_;
    std::unique_ptr<FontFaces> faces_;
};

}  // namespace tsclib
