// FreeType faces of the chosen font files, and their glyphs rendered one bit
// a dot, kept for the next label.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "tsclib/render/canvas.h"
#include "tsclib/render/font_match.h"

namespace tsclib {

struct Glyph {
    int left;     // from the pen position to the picture's left edge
    int top;      // from the baseline up to the picture's top edge
    int advance;  // dots to the next pen position
    Bitmap image;
};

// Vertical metrics in font units.
struct FaceMetrics {
    int units_per_em;
    int ascender;
    int descender;  // negative below the baseline
    int underline_position;
    int underline_thickness;
};

struct GlyphRequest {
    char32_t character;
    FT_F26Dot6 em_size;  // 26.6 dots
    bool embolden;
    bool slant;
};

class FontFaces {
public:
    static std::unique_ptr<FontFaces> create(std::string& error);
    ~FontFaces();
    FontFaces(const FontFaces&) = delete;
    FontFaces& operator=(const FontFaces&) = delete;

    std::optional<FaceMetrics> metrics(const FontFile& font, std::string& error);

    // Valid until forget_glyphs_if_many().
    const Glyph* glyph(const FontFile& font, const GlyphRequest& request, std::string& error);

    // Empties the glyph cache once it holds more than a few labels need.
    void forget_glyphs_if_many();

private:
    struct Face {
        FT_Face face;
        FT_F26Dot6 em_size;  // the size set on it, 0 before the first
    };
    struct GlyphKey {
        const Face* face;
        char32_t character;
        FT_F26Dot6 em_size;
        bool embolden;
        bool slant;
        bool operator==(const GlyphKey& o) const {
            return face == o.face && character == o.character && em_size == o.em_size &&
                   embolden == o.embolden && slant == o.slant;
        }
    };
    struct GlyphKeyHash {
        size_t operator()(const GlyphKey& k) const;
    };

    explicit FontFaces(FT_Library library) : library_(library) {}
    Face* face_of(const FontFile& font, std::string& error);
    std::optional<Glyph> render(Face& face, const GlyphRequest& request, std::string& error);

    FT_Library library_;
    std::map<std::pair<std::string, int>, Face> faces_;
    std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> glyphs_;
};

}  // namespace tsclib
