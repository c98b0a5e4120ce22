// Units: font_match.cpp, font_faces.cpp, text_render.cpp, canvas.cpp (texts drawn in fonts).
#include "tsclib/render/font_match.h"
#include "tsclib/render/text_render.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace tsclib;

namespace {

// Adds up the entries of the dot array, which is a count of dots as long as each entry is 0 or 1.
int dots(const Bitmap& b) {
    int n = 0;
    for (const auto d : b.dots) n += d;
    return n;
}

// Finds an underline: a row counts as full when its sum equals the width, so a single gap between
// letters rules it out. A picture with no rows gives false.
bool has_full_row(const Bitmap& b) {
    for (int y = 0; y < b.height; ++y) {
        int n = 0;
        for (int x = 0; x < b.width; ++x) n += b.at(x, y);
        if (n == b.width) return true;
    }
    return false;
}

// Gives each test a renderer of its own. The fatal assertion in SetUp() keeps the test body from
// running with a null renderer_.
class TextRender : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        renderer_ = TextRenderer::create(error);
        ASSERT_TRUE(renderer_) << error;
    }

    // Draws at height 33. A failed drawing is noted as a test failure and an empty Bitmap comes
    // back, so the caller goes on without touching an empty image.
    Bitmap render(std::u32string_view text, FontStyle style = FontStyle::Bold,
                  bool underline = false, const std::string& face = "Arial") {
        std::string error;
        const auto image = renderer_->render(text, {face, 33, style, underline}, error);
        EXPECT_TRUE(image) << error;
        return image ? *image : Bitmap();
    }

    std::unique_ptr<TextRenderer> renderer_;
};

}  // namespace

TEST_F(TextRender, TheBoxIsTheHeightTallAndTheAdvanceWide) {
    const Bitmap one = render(U"8");
    const Bitmap four = render(U"8888");
    EXPECT_EQ(one.height, 33);
    EXPECT_EQ(four.height, 33);
    EXPECT_GT(one.width, 10);
    // The width must be an exact multiple: rounding that builds up from character to character
    // would break this.
    EXPECT_EQ(four.width, 4 * one.width);
    // Allows a tenth fewer dots: if one digit has 100, four need more than 400 * 9 / 10 = 360.
    EXPECT_GT(dots(four), 4 * dots(one) * 9 / 10);
}

TEST_F(TextRender, StylesDrawDifferently) {
    const std::u32string text = U"Net 12.5kg";
    const Bitmap regular = render(text, FontStyle::Regular);
    const Bitmap bold = render(text, FontStyle::Bold);
    const Bitmap italic = render(text, FontStyle::Italic);
    // Bold needs over a quarter more dots: with 400 in regular, more than 500.
    EXPECT_GT(dots(bold), dots(regular) * 5 / 4);
    // Compared dot by dot, as a slanted text may well have about as many dots as an upright one.
    EXPECT_NE(italic.dots, regular.dots);
    EXPECT_FALSE(has_full_row(regular));
    EXPECT_TRUE(has_full_row(render(text, FontStyle::Regular, true)));
}

TEST_F(TextRender, ChineseFallsBackToAFontThatHasIt) {
    // Liberation Sans has no 净; the missing-glyph box of the first font
    // would draw the same picture for both characters.
    const Bitmap jing = render(U"\u51C0");
    const Bitmap zhong = render(U"\u91CD");
    // A blank picture would differ from the other character too, so a minimum of dots is asked
    // for.
    EXPECT_GT(dots(jing), 60);
    EXPECT_NE(jing.dots, zhong.dots);
    EXPECT_EQ(jing.height, 33);
}

// The font that draws these characters is not itself bold, as the FontMatch test below checks, so
// the extra dots have to come from the renderer.
TEST_F(TextRender, SyntheticBoldForAFaceWithoutABoldFont) {
    EXPECT_GT(dots(render(U"\u51C0\u91CD", FontStyle::Bold)),
              dots(render(U"\u51C0\u91CD", FontStyle::Regular)));
}

TEST_F(TextRender, AnUnknownFaceStillDraws) {
    EXPECT_GT(dots(render(U"12.5", FontStyle::Regular, false, "No Such Face")), 50);
    EXPECT_GT(dots(render(U"12.5", FontStyle::Regular, false, "")), 50);
}

TEST_F(TextRender, TooLongATextIsAnError) {
    std::string error;
    // Calls the renderer directly, because render() of the fixture would record the expected error
    // as a failure.
    EXPECT_FALSE(renderer_->render(std::u32string(3000, U'W'),
                                   {"Arial", 33, FontStyle::Regular, false}, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(TextRender, ATextIsCoveredOnlyWhenSomeFontHasEveryCharacter) {
    // The second string serves twice: it is the expected error, and when empty it says that the
    // text is covered. With six missing characters four are named and 6 - 4 = 2 are counted.
    const std::pair<std::u32string, std::string> cases[] = {
        {U"Net 12.5kg", ""},
        {U"\u51C0\u91CD", ""},  // not in Arial's font: a fallback font has them
        {U"A\U0010FFFD", "no font has U+10FFFD"},
        {U"\u0378", "no font has U+0378"},  // unassigned
        // each character named once, in the text's order, a few at most
        {U"\U0010FFFD\u51C0\u0378\U0010FFFD", "no font has U+10FFFD, U+0378"},
        {U"\u0378\u0379\u0380\u0381\u0382\u0383",
         "no font has U+0378, U+0379, U+0380, U+0381 and 2 more"},
    };
    for (const auto& [text, missing] : cases) {
        // A new string for each case, so that no message of an earlier case is compared.
        std::string error;
        EXPECT_EQ(renderer_->covers(text, {"Arial", 33, FontStyle::Bold, false}, error),
                  missing.empty())
            << missing;
        EXPECT_EQ(error, missing);
    }
}

TEST(FontMatch, ArialIsLiberationSansAndChineseFallsBackToWenQuanYi) {
    std::string error;
    const auto matcher = FontMatcher::create(error);
    ASSERT_TRUE(matcher) << error;
    FontChain* chain = matcher->chain("Arial", FontStyle::Bold, error);
    ASSERT_TRUE(chain) << error;
    EXPECT_NE(chain->font(0).path.find("LiberationSans-Bold"), std::string::npos)
        << chain->font(0).path;
    EXPECT_TRUE(chain->font(0).bold);
    // font_for() gives an index into the chain, which font() turns into the file.
    const FontFile& chinese = chain->font(chain->font_for(U'\u51C0'));
    EXPECT_NE(chinese.path.find("wqy"), std::string::npos) << chinese.path;
    EXPECT_FALSE(chinese.bold);
}

// Builds a chain by hand whose lookup refers to the matcher, so the matcher is declared first and
// outlives it.
TEST(FontMatch, ACharacterNoFontOfTheChainHasIsAskedOfFontconfig) {
    std::string error;
    const auto matcher = FontMatcher::create(error);
    ASSERT_TRUE(matcher) << error;
    const FontFile arial = matcher->chain("Arial", FontStyle::Regular, error)->font(0);
    // A chain whose one font claims no characters at all.
    FontChain chain({arial}, {FcCharSetCreate()},
                    [&matcher](char32_t c) { return matcher->font_with(c, FontStyle::Regular); });
    ASSERT_TRUE(chain.covers(U'\u51C0'));
    EXPECT_NE(chain.font(chain.font_for(U'\u51C0')).path.find("wqy"), std::string::npos);
    EXPECT_TRUE(chain.covers(U'A'));  // asked too: the first font's charset is empty
    EXPECT_FALSE(chain.covers(U'\U0010FFFD'));
    // Index 0 is also the answer for a character that no font has, so only covers() tells whether
    // the first font really has it.
    EXPECT_EQ(chain.font_for(U'\U0010FFFD'), 0u);
    EXPECT_FALSE(matcher->font_with(U'\u0378', FontStyle::Bold));
}
