/*
 * Lays a text out glyph by glyph along a pen position and merges the glyph pictures into one
 * bitmap. A font chain from the matcher names the font for each character, and the face cache
 * supplies that font's metrics and glyphs. The chain's first font alone fixes the scale, baseline
 * and underline. Failures return empty, with the reason in the caller's error string.
 */
#include "tsclib/render/text_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tsclib {

namespace {

// Every font of the text is drawn at the em size that makes the first font's
// ascender to descender span `height` dots, so that letters from fallback
// fonts keep the size of the others.
struct Scale {
    // In 1/64 dot, FreeType's 26.6 fixed point.
    FT_F26Dot6 em_size;
    int baseline;  // dots from the top
    double dots_per_unit;
};

// The descender is negative below the baseline, so the subtraction gives the full span. Ascender
// 800, descender -200 and 1000 units an em at height 50 give 0.05 dots a unit, an em size of 3200
// (50 dots) and a baseline at 40.
Scale scale_of(const FaceMetrics& m, int height) {
    const double dots_per_unit = static_cast<double>(height) / (m.ascender - m.descender);
    return {static_cast<FT_F26Dot6>(std::lround(dots_per_unit * m.units_per_em * 64)),
            static_cast<int>(std::lround(dots_per_unit * m.ascender)), dots_per_unit};
}

struct PlacedGlyph {
    const Glyph* glyph;
    int pen;
};

// A reason names a few characters, so that its line stays short.
constexpr size_t kMostNamed = 4;

std::string code_point(char32_t c) {
    char text[sizeof "U+10FFFF"];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// "U+10FFFD", "U+0378, U+10FFFD", ... "U+0378, U+0379, U+037A, U+0380 and 2 more"
std::string code_points(const std::vector<char32_t>& characters) {
    std::string named;
    for (size_t i = 0; i < characters.size() && i < kMostNamed; ++i)
        named += (i ? ", " : "") + code_point(characters[i]);
    if (characters.size() > kMostNamed)
        named += " and " + std::to_string(characters.size() - kMostNamed) + " more";
    return named;
}

void draw_underline(Bitmap& image, const FaceMetrics& m, const Scale& scale) {
    const int thickness =
        std::max(1, static_cast<int>(std::lround(m.underline_thickness * scale.dots_per_unit)));
    const int centre =
        scale.baseline - static_cast<int>(std::lround(m.underline_position * scale.dots_per_unit));
    // The clamps keep at least one row inside the picture even when the font puts its line below
    // the box; they need a height of 1 or more.
    const int top = std::clamp(centre - thickness / 2, 0, image.height - 1);
    const int bottom = std::clamp(top + thickness, 1, image.height);
    for (int y = top; y < bottom; ++y)
        std::fill_n(&image.dots[static_cast<size_t>(y) * image.width], image.width, 1);
}

}  // namespace

std::unique_ptr<TextRenderer> TextRenderer::create(std::string& error) {
    auto matcher = FontMatcher::create(error);
    if (!matcher) return nullptr;
    auto faces = FontFaces::create(error);
    if (!faces) return nullptr;
    return std::unique_ptr<TextRenderer>(new TextRenderer(std::move(matcher), std::move(faces)));
}

bool TextRenderer::has_fonts(std::string& error) {
    return matcher_->chain("", FontStyle::Regular, error) != nullptr;
}

// Each missing character is kept once, in text order, so a repeated one does not use up the few
// places in the message.
bool TextRenderer::covers(std::u32string_view text, const TextStyle& style, std::string& error) {
    FontChain* chain = matcher_->chain(style.face, style.style, error);
    if (!chain) return false;
    std::vector<char32_t> missing;
    for (const char32_t c : text)
        if (!chain->covers(c) && std::find(missing.begin(), missing.end(), c) == missing.end())
            missing.push_back(c);
    if (missing.empty()) return true;
    error = "no font has " + code_points(missing);
    return false;
}

std::optional<Bitmap> TextRenderer::render(std::u32string_view text, const TextStyle& style,
                                           std::string& error) {
    // Done before the loop, because `placed` holds pointers to cached glyphs until they are drawn.
    faces_->forget_glyphs_if_many();
    FontChain* chain = matcher_->chain(style.face, style.style, error);
    if (!chain) return std::nullopt;
    const auto metrics = faces_->metrics(chain->font(0), error);
    if (!metrics) return std::nullopt;
    const Scale scale = scale_of(*metrics, style.height);
    std::vector<PlacedGlyph> placed;
    int pen = 0;
    for (const char32_t c : text) {
        const FontFile& font = chain->font(chain->font_for(c));
        // Bold and italic are asked of the glyph only where the chosen font file lacks them,
        // decided anew for each character since a fallback font may differ from the first.
        const GlyphRequest request{c, scale.em_size, is_bold(style.style) && !font.bold,
                                   is_italic(style.style) && !font.italic};
        const Glyph* glyph = faces_->glyph(font, request, error);
        if (!glyph) return std::nullopt;
        placed.push_back({glyph, pen});
        pen += glyph->advance;
        // Checked after each advance, so the width is bounded before the picture is allocated.
        if (pen > kMaxTextWidth) {
            error = "the text is too long for a label";
            return std::nullopt;
        }
    }
    Bitmap image(pen, style.height);
    // An empty text ends here with a picture of no width, which is not an error.
    if (image.empty()) return image;
    // Or keeps the dots of a neighbour where glyph boxes overlap. With baseline 40, a glyph whose
    // top is 30 starts at row 10.
    for (const PlacedGlyph& p : placed)
        blit(image, p.glyph->image, p.pen + p.glyph->left, scale.baseline - p.glyph->top,
             BlendMode::Or);
    if (style.underline) draw_underline(image, *metrics, scale);
    return image;
}

}  // namespace tsclib
