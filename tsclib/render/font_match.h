// Choosing fonts with fontconfig: for a face name and style, the fonts that
// fontconfig ranks best first, and for every character the first of them
// that has it (so Chinese characters fall back to a font that has them).
#pragma once

#include <fontconfig/fontconfig.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tsclib {

// windowsfont's style numbers 0 to 3.
enum class FontStyle { Regular, Italic, Bold, BoldItalic };

std::optional<FontStyle> font_style_from_number(int style);
bool is_bold(FontStyle style);
bool is_italic(FontStyle style);

struct FontFile {
    std::string path;
    int index;    // face within the file
    bool bold;    // the face itself is bold; otherwise bold is synthesised
    bool italic;  // likewise for italic or oblique
};

// A font that has a character, with its charset (one reference, which the
// taker owns).
struct FontWithCharset {
    FontFile font;
    FcCharSet* charset;
};

// Asks for a font outside the chain that has the character.
using FontQuery = std::function<std::optional<FontWithCharset>(char32_t)>;

class FontChain {
public:
    // `charsets` hold one reference each, which the chain takes over.
    FontChain(std::vector<FontFile> fonts, std::vector<FcCharSet*> charsets, FontQuery ask = {});
    ~FontChain();
    FontChain(const FontChain&) = delete;
    FontChain& operator=(const FontChain&) = delete;

    const FontFile& font(size_t i) const { return fonts_[i]; }

    // The first font that has the character. When none of the chain has it,
    // the query's font, which joins the chain; the first font when there is
    // none either (it draws its missing-character box).
    size_t font_for(char32_t c);

    // Whether any font of the chain has the character.
    bool covers(char32_t c);

private:
    std::optional<size_t> first_with(char32_t c);
    std::optional<size_t> add_font_with(char32_t c);

    std::vector<FontFile> fonts_;
    std::vector<FcCharSet*> charsets_;  // one reference each
    FontQuery ask_;
    std::unordered_map<char32_t, std::optional<size_t>> chosen_;  // none: no font has it
};

class FontMatcher {
public:
    static std::unique_ptr<FontMatcher> create(std::string& error);
    ~FontMatcher();
    FontMatcher(const FontMatcher&) = delete;
    FontMatcher& operator=(const FontMatcher&) = delete;

    // The chain for the face name and style, matched once and kept; valid
    // until the next call. A character that none of its fonts has is asked
    // of font_with.
    FontChain* chain(const std::string& face, FontStyle style, std::string& error);

    // The scalable font that fontconfig ranks best for the character in the
    // style, when one has it.
    std::optional<FontWithCharset> font_with(char32_t c, FontStyle style);

private:
    explicit FontMatcher(FcConfig* config) : config_(config) {}
    std::unique_ptr<FontChain> match(const std::string& face, FontStyle style, std::string& error);

    FcConfig* config_;
    std::map<std::pair<std::string, FontStyle>, std::unique_ptr<FontChain>> chains_;
};

}  // namespace tsclib
