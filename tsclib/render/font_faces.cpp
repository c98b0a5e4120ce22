/*
 * Opens font files through FreeType, one face per path and index, and turns characters into
 * one-bit pictures with the numbers that place them. A glyph request finds or opens the face,
 * looks in the glyph cache and renders on a miss; metrics shares the face lookup but reads design
 * units, so it needs no size set. Faces stay open until destruction, while the glyph cache can be
 * emptied between labels. Failures put their reason in error and are not cached, so the next
 * request tries again.
 */
#include "tsclib/render/font_faces.h"

#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <functional>

namespace tsclib {

namespace {

// Enough for the characters of a few label sizes; past it the cache starts
// over rather than grow without end.
constexpr size_t kMostGlyphs = 8192;

std::string freetype_error(const char* what, FT_Error code) {
    const char* text = FT_Error_String(code);
    return std::string(what) + ": " + (text ? text : "FreeType error " + std::to_string(code));
}

// Counts rows from the top whatever the pitch. A negative pitch means the buffer begins with the
// bottom row, so of 10 rows, row 0 lies 9 pitches into it.
const unsigned char* row_of(const FT_Bitmap& bitmap, unsigned row) {
    const int pitch = bitmap.pitch;
    return pitch >= 0 ? bitmap.buffer + static_cast<size_t>(row) * pitch
                      : bitmap.buffer + static_cast<size_t>(bitmap.rows - 1 - row) * -pitch;
}

Bitmap picture_of(const FT_Bitmap& mono) {
    Bitmap image(static_cast<int>(mono.width), static_cast<int>(mono.rows));
    for (unsigned y = 0; y < mono.rows; ++y) {
        const unsigned char* row = row_of(mono, y);
        for (unsigned x = 0; x < mono.width; ++x) image.set(x, y, (row[x / 8] >> (7 - x % 8)) & 1);
    }
    return image;
}

// Synthetic bold, thickening strokes across more than along so that the
// dense strokes of Chinese characters stay apart at label sizes.
void embolden(FT_GlyphSlot slot, FT_F26Dot6 em_size) {
    // For an em of 24 dots, 1536 in 26.6 units, across is 54 and along 27, about 0.84 and 0.42 of
    // a dot.
    const FT_Pos across = em_size / 28, along = em_size / 56;
    FT_Outline_EmboldenXY(&slot->outline, across, along);
    slot->advance.x += across;
}

}  // namespace

size_t FontFaces::GlyphKeyHash::operator()(const GlyphKey& k) const {
    size_t h = std::hash<const void*>()(k.face);
    h = h * 31 + k.character;
    h = h * 31 + static_cast<size_t>(k.em_size);
    return h * 4 + (k.embolden ? 2 : 0) + (k.slant ? 1 : 0);
}

std::unique_ptr<FontFaces> FontFaces::create(std::string& error) {
    FT_Library library = nullptr;
    if (const FT_Error code = FT_Init_FreeType(&library)) {
        error = freetype_error("cannot start FreeType", code);
        return nullptr;
    }
    return std::unique_ptr<FontFaces>(new FontFaces(library));
}

FontFaces::~FontFaces() {
    glyphs_.clear();
    // Faces belong to the library, so they are closed first; FT_Done_FreeType releases whatever is
    // still open.
    for (auto& entry : faces_) FT_Done_Face(entry.second.face);
    FT_Done_FreeType(library_);
}

FontFaces::Face* FontFaces::face_of(const FontFile& font, std::string& error) {
    const auto key = std::make_pair(font.path, font.index);
    const auto known = faces_.find(key);
    if (known != faces_.end()) return &known->second;
    FT_Face face = nullptr;
    if (const FT_Error code = FT_New_Face(library_, font.path.c_str(), font.index, &face)) {
        error = freetype_error(("cannot open the font " + font.path).c_str(), code);
        return nullptr;
    }
    // Size 0 makes the first render set one. A map does not move its entries as it grows, so this
    // address can be part of the glyph keys.
    return &faces_.emplace(key, Face{face, 0}).first->second;
}

std::optional<FaceMetrics> FontFaces::metrics(const FontFile& font, std::string& error) {
    const Face* face = face_of(font, error);
    if (!face) return std::nullopt;
    const FT_Face f = face->face;
    if (f->ascender - f->descender <= 0 || f->units_per_EM == 0) {
        error = "the font " + font.path + " has no usable height";
        return std::nullopt;
    }
    return FaceMetrics{f->units_per_EM, f->ascender, f->descender, f->underline_position,
                       f->underline_thickness};
}

const Glyph* FontFaces::glyph(const FontFile& font, const GlyphRequest& request,
                              std::string& error) {
    Face* face = face_of(font, error);
    if (!face) return nullptr;
    const GlyphKey key{face, request.character, request.em_size, request.embolden, request.slant};
    const auto known = glyphs_.find(key);
    if (known != glyphs_.end()) return &known->second;
    auto glyph = render(*face, request, error);
    if (!glyph) return nullptr;
    return &glyphs_.emplace(key, std::move(*glyph)).first->second;
}

void FontFaces::forget_glyphs_if_many() {
    if (glyphs_.size() > kMostGlyphs) glyphs_.clear();
}

std::optional<Glyph> FontFaces::render(Face& face, const GlyphRequest& request,
                                       std::string& error) {
    const FT_Face f = face.face;
    if (face.em_size != request.em_size) {
        // At 72 dpi a point is one pixel, so em_size is in dots; width 0 means the same as the
        // height.
        if (const FT_Error code = FT_Set_Char_Size(f, 0, request.em_size, 72, 72)) {
            error = freetype_error("cannot size the font", code);
            return std::nullopt;
        }
        face.em_size = request.em_size;
    }
    const FT_UInt index = FT_Get_Char_Index(f, request.character);
    if (const FT_Error code = FT_Load_Glyph(f, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO)) {
        error = freetype_error("cannot load a glyph", code);
        return std::nullopt;
    }
    // Both change the outline, so they belong between loading and rendering; FT_LOAD_NO_BITMAP
    // keeps embedded bitmaps from taking the outline's place.
    if (request.slant) FT_GlyphSlot_Oblique(f->glyph);
    if (request.embolden) embolden(f->glyph, request.em_size);
    if (const FT_Error code = FT_Render_Glyph(f->glyph, FT_RENDER_MODE_MONO)) {
        error = freetype_error("cannot render a glyph", code);
        return std::nullopt;
    }
    const FT_GlyphSlot slot = f->glyph;
    // The advance is rounded to whole dots, so 800 / 64 = 12.5 gives 13. The picture is copied out
    // because the next load on this face reuses the slot.
    return Glyph{slot->bitmap_left, slot->bitmap_top,
                 std::max(0, static_cast<int>((slot->advance.x + 32) >> 6)),
                 picture_of(slot->bitmap)};
}

}  // namespace tsclib
