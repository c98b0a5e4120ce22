/*
 * Asks fontconfig for a ranked list of scalable fonts and settles, character by character, which
 * of them to draw with. FontMatcher builds a pattern from face name and style, sorts the installed
 * fonts by it and keeps the result as a FontChain. The chain searches its charsets in rank order
 * and, when none has the character, calls back into the matcher for one more font, which it
 * appends. Both the chains and the answers per character are cached. Charsets are reference
 * counted, and each one stored in a chain holds its own reference.
 */
#include "tsclib/render/font_match.h"

namespace tsclib {

namespace {

// Callers choose among a few faces; the limit only keeps odd callers from
// growing the cache without end.
constexpr size_t kMostChains = 64;

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

struct CharSetDeleter {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// An empty face name adds no family, which leaves the choice of family to the configuration and
// the defaults.
Pattern pattern_for(const std::string& face, FontStyle style) {
    Pattern pattern(FcPatternCreate());
    if (!pattern) return pattern;
    if (!face.empty())
        FcPatternAddString(pattern.get(), FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(face.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        is_bold(style) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT,
                        is_italic(style) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    return pattern;
}

// A font of the sorted set that FreeType can draw as outlines, with its charset.
std::optional<FontFile> font_file_of(FcPattern* font, FcCharSet** charset) {
    // The path and the charset handed back still belong to the font pattern. The path is copied
    // into the FontFile; a caller that keeps the charset must take a reference before the pattern
    // goes.
    FcChar8* path = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcBool scalable = FcFalse;
    if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch) return std::nullopt;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, charset) != FcResultMatch) return std::nullopt;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable)
        return std::nullopt;
    // Results are ignored here on purpose of the defaults above: a font without these properties
    // counts as face 0, regular weight and upright.
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    return FontFile{reinterpret_cast<const char*>(path), index, weight >= FC_WEIGHT_DEMIBOLD,
                    slant != FC_SLANT_ROMAN};
}

}  // namespace

std::optional<FontStyle> font_style_from_number(int style) {
    if (style < 0 || style > 3) return std::nullopt;
    return static_cast<FontStyle>(style);
}

bool is_bold(FontStyle style) { return style == FontStyle::Bold || style == FontStyle::BoldItalic; }
bool is_italic(FontStyle style) {
    return style == FontStyle::Italic || style == FontStyle::BoldItalic;
}

FontChain::FontChain(std::vector<FontFile> fonts, std::vector<FcCharSet*> charsets, FontQuery ask)
    : fonts_(std::move(fonts)), charsets_(std::move(charsets)), ask_(std::move(ask)) {}

FontChain::~FontChain() {
    for (FcCharSet* charset : charsets_) FcCharSetDestroy(charset);
}

// Remembers misses as well as hits, so a character that no font has is searched for and asked
// about once per chain.
std::optional<size_t> FontChain::first_with(char32_t c) {
    const auto known = chosen_.find(c);
    if (known != chosen_.end()) return known->second;
    std::optional<size_t> chosen;
    for (size_t i = 0; i < charsets_.size() && !chosen; ++i)
        if (FcCharSetHasChar(charsets_[i], c)) chosen = i;
    if (!chosen && ask_) chosen = add_font_with(c);
    chosen_.emplace(c, chosen);
    return chosen;
}

std::optional<size_t> FontChain::add_font_with(char32_t c) {
    auto found = ask_(c);
    if (!found) return std::nullopt;
    // Font and charset are appended together because one index serves both vectors. Growing fonts_
    // may move its elements, so a reference from font() should not be held across a lookup.
    fonts_.push_back(std::move(found->font));
    charsets_.push_back(found->charset);
    return fonts_.size() - 1;
}

// Index 0 exists in every chain that match builds, since match refuses an empty list.
size_t FontChain::font_for(char32_t c) { return first_with(c).value_or(0); }

bool FontChain::covers(char32_t c) { return first_with(c).has_value(); }

std::unique_ptr<FontMatcher> FontMatcher::create(std::string& error) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) {
        error = "fontconfig cannot load its configuration";
        return nullptr;
    }
    return std::unique_ptr<FontMatcher>(new FontMatcher(config));
}

FontMatcher::~FontMatcher() {
    // The chains' charsets and their callbacks into this matcher go before the configuration does.
    chains_.clear();
    FcConfigDestroy(config_);
}

FontChain* FontMatcher::chain(const std::string& face, FontStyle style, std::string& error) {
    const auto key = std::make_pair(face, style);
    const auto known = chains_.find(key);
    if (known != chains_.end()) return known->second.get();
    auto chain = match(face, style, error);
    if (!chain) return nullptr;
    // Clearing waits until the new chain has been matched, so a failed request leaves the cached
    // chains alone. At 64 chains all of them go, and with them the pointers handed out earlier.
    if (chains_.size() >= kMostChains) chains_.clear();
    return chains_.emplace(key, std::move(chain)).first->second.get();
}

std::unique_ptr<FontChain> FontMatcher::match(const std::string& face, FontStyle style,
                                              std::string& error) {
    const auto pattern = pattern_for(face, style);
    if (!pattern || !FcConfigSubstitute(config_, pattern.get(), FcMatchPattern)) {
        error = "fontconfig cannot build a font pattern";
        return nullptr;
    }
    // Defaults fill in what the configuration's own rules left open, so this follows
    // FcConfigSubstitute and comes before the sort.
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // FcTrue trims fonts that add no characters to those ranked before them, which shortens the
    // search in first_with.
    const std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(config_, pattern.get(), FcTrue, nullptr, &result));
    std::vector<FontFile> fonts;
    std::vector<FcCharSet*> charsets;
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        FcCharSet* charset = nullptr;
        auto font = font_file_of(sorted->fonts[i], &charset);
        if (!font) continue;
        fonts.push_back(std::move(*font));
        // The sorted set is destroyed on return, so the chain needs a reference of its own.
        charsets.push_back(FcCharSetCopy(charset));
    }
    if (fonts.empty()) {
        error = "fontconfig finds no scalable font";
        return nullptr;
    }
    // The callback holds this matcher's address, so a chain must not outlive the matcher.
    return std::make_unique<FontChain>(std::move(fonts), std::move(charsets),
                                       [this, style](char32_t c) { return font_with(c, style); });
}

// The character's charset weighs more in fontconfig's ranking than the
// family, so the best match has the character when any scalable font has
// it; the match is checked all the same.
std::optional<FontWithCharset> FontMatcher::font_with(char32_t c, FontStyle style) {
    const Pattern pattern = pattern_for("", style);
    const std::unique_ptr<FcCharSet, CharSetDeleter> wanted(FcCharSetCreate());
    if (!pattern || !wanted || !FcCharSetAddChar(wanted.get(), c) ||
        !FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get()) ||
        !FcConfigSubstitute(config_, pattern.get(), FcMatchPattern))
        return std::nullopt;
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(config_, pattern.get(), &result));
    if (!match) return std::nullopt;
    FcCharSet* charset = nullptr;
    auto font = font_file_of(match.get(), &charset);
    // fontconfig returns its nearest font even when that one lacks the character, so the charset
    // decides.
    if (!font || !FcCharSetHasChar(charset, c)) return std::nullopt;
    return FontWithCharset{std::move(*font), FcCharSetCopy(charset)};
}

}  // namespace tsclib
