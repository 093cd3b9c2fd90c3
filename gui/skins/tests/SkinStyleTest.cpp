// Skin styles: reading, scaling at factors 1 and 2 and at skin percentages, the drawing of boxes,
// symbols and long, short and wrapped texts, and the style-flag words.
#include "gui/skins/tests/SkinTestSupport.h"
#include "testsupport/GoldenImages.h"

#include <functional>

using namespace skintest;

namespace
{
// The styles that the tests look up by name. Several leave attributes out on purpose of the
// checks: NoFrame has no alignment, font or text colour, NoSuchFont names a font that is not
// declared, and Words gives its flags as words where NoFrame gives a number. Changing a value here
// also changes the expected numbers below and the golden images.
const char* const kStyles = R"(
<NamedColors>
  <Color name="Panel" color="212A3AFF"/>
  <Color name="Outline" color="465470FF"/>
  <Color name="Text" color="D6DEEBFF"/>
  <Color name="Accent" color="52B6E6FF"/>
  <Color name="Shadow" color="00000080"/>
</NamedColors>
<NamedFonts>
  <Font name="Small" fontFamily="DejaVu Sans" fontSize="6"/>
  <Font name="Title" fontFamily="DejaVu Sans" fontSize="12" fontStyle="Bold"/>
</NamedFonts>
<Styles>
  <Style name="Box" backColor="Panel" frameColor="Outline" foreColor="Text" lineWidth="1" topLeftRadius="4"
         topRightRadius="4" bottomLeftRadius="4" bottomRightRadius="4" fontFamily="DejaVu Sans" fontSize="11"
         textMargin="4" textAlign="Left"/>
  <Style name="NoFrame" backColor="Panel" frameColor="Outline" style="16384"/>
  <Style name="ClearFrame" backColor="Panel" frameColor="Outline" frameColorAlpha="0"/>
  <Style name="Symbol" backColor="Panel" frameColor="Outline" foreColor="Accent" symbolLineWidth="1.5"
         fontSize="12" shadowColor="Shadow" style="4"/>
  <Style name="Centred" foreColor="Text" textAlign="center" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Right" foreColor="Text" textAlign="Right" textMargin="3" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Titled" font="Title" foreColor="Text"/>
  <Style name="SmallNamed" font="Small"/>
  <Style name="NoSuchFont" font="Nowhere"/>
  <Style name="Words" style="ShadowText NoFrame"/>
  <Style name="Multi" backColor="Panel" frameColor="Outline" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"
         textMargin="2" lineWidth="1"/>
</Styles>
)";

// The skin folder is written anew for each test. The tests load it themselves, at the percentage
// they need, into a local SLoadedSkin that is gone before the fixture removes its STestSkin.
struct StyleTest : ::testing::Test
{
    void SetUp() override { folder = std::make_unique<STestSkin>("skin", "Styles", kStyles); }
    std::unique_ptr<STestSkin> folder;
};

TEST_F(StyleTest, FlagWordsAddTheirBitsWhereverTheyOccur)
{
    // Words are found without separators, so "LeftRight" gives 8 + 16 = 24, and their case counts,
    // so "shadowtext" gives 0. A text that begins with a digit is read as a number: "3DIn" alone
    // gives 3, while in "Popup 3DIn" the same word adds its bit.
    const struct
    {
        const char* text;
        int32_t flags;
    } cases[] = {{nullptr, 0},       {"", 0},           {"ShadowText NoFrame", 16388}, {"12", 12},
                 {"LeftRight", 24}, {"Popup|Checked", 1536}, {"3DIn", 3}, {"Popup 3DIn", 640}, {"shadowtext", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseStyleFlags(c.text), c.flags) << (c.text ? c.text : "(null)");
}

TEST_F(StyleTest, AttributesAndTheirDefaultsAreRead)
{
    SLoadedSkin loaded(folder->folder, 100);
    CSkin* skin = loaded.skin;
    // Style names are found whatever their case, while GetName() keeps the spelling of the file.
    const CSkinStyleImpl* box = skin->FindStyle("box");
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->GetName(), "Box");
    // Alignments are 0 for left, 1 for centre and 2 for right. Since 1 is also what a style
    // without the attribute returns, HasTextAlignment() is needed to tell a chosen centre from the
    // default.
    EXPECT_EQ(box->GetTextAlignment(), 0);
    EXPECT_TRUE(box->HasTextAlignment());
    EXPECT_EQ(box->GetFontSize(), 11);
    EXPECT_TRUE(box->HasFontSize());
    EXPECT_EQ(box->GetBackColor(1.f, 1.f), CColor(0x21, 0x2A, 0x3A, 255));
    // Alignment words are exact: "center" in lower case is no word and gives the centre.
    EXPECT_EQ(skin->FindStyle("Centred")->GetTextAlignment(), 1);
    EXPECT_EQ(skin->FindStyle("Right")->GetTextAlignment(), 2);
    EXPECT_EQ(skin->FindStyle("NoFrame")->GetTextAlignment(), 1);
    EXPECT_FALSE(skin->FindStyle("NoFrame")->HasTextAlignment());
    // A named font gives family, bits and size; a name that finds none gives 10 points.
    const CSkinStyleImpl* titled = skin->FindStyle("Titled");
    EXPECT_EQ(titled->GetFontSize(), 12);
    // The bits come from the named font, here Bold as 2; the style itself sets none.
    EXPECT_EQ(titled->GetFontStyleBits(), 2);
    EXPECT_TRUE(titled->HasFontSize());
    EXPECT_EQ(skin->FindStyle("NoSuchFont")->GetFontSize(), 10);
    EXPECT_TRUE(skin->FindStyle("NoSuchFont")->HasFontSize());
    EXPECT_FALSE(skin->FindStyle("NoFrame")->HasFontSize());
    // The flags word is not a number: 0, but the style still counts as having flags.
    EXPECT_EQ(skin->FindStyle("Words")->GetStyleFlags(), 0);
    EXPECT_TRUE(skin->FindStyle("Words")->HasStyleFlags());
    // An unknown colour shades to transparent black.
    EXPECT_EQ(skin->FindStyle("NoFrame")->GetForeColor(1.f, 1.f), CColor(0, 0, 0, 0));
    // Both factors are one half: 0x46, 0x54 and 0x70 become 0x23, 0x2A and 0x38, and the alpha of
    // 127.5 is cut to 127.
    EXPECT_EQ(box->GetFrameColor(0.5f, 0.5f), CColor(0x23, 0x2A, 0x38, 127));
}

TEST_F(StyleTest, FactorTwoDoublesLengthsAndFontAndIsFoundOnlyByItsSuffix)
{
    // The ".2" copies exist in a skin loaded at 100 %, so the factor is separate from the skin
    // percentage. For Box the radius goes from 4 to 8, the line from 1 to 2 and the font from 11
    // to 22.
    SLoadedSkin loaded(folder->folder, 100);
    const CSkinStyleImpl* one = loaded.skin->FindStyle("Box");
    const CSkinStyleImpl* two = loaded.skin->FindStyle("Box.2");
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two->GetName(), "Box.2");
    EXPECT_EQ(loaded.skin->FindStyle("Box.3"), nullptr);
    EXPECT_EQ(loaded.skin->FindStyle("Box2"), nullptr);
    EXPECT_FLOAT_EQ(two->GetTopLeftRadius(), 2 * one->GetTopLeftRadius());
    EXPECT_FLOAT_EQ(two->GetLineWidth(), 2 * one->GetLineWidth());
    EXPECT_FLOAT_EQ(two->GetTextMargin(), 2 * one->GetTextMargin());
    EXPECT_EQ(two->GetFontSize(), 2 * one->GetFontSize());
    // A radius of 0 stays square at every factor.
    EXPECT_FLOAT_EQ(loaded.skin->FindStyle("NoFrame.2")->GetTopLeftRadius(), 0.f);
}

TEST_F(StyleTest, SkinPercentagesScaleLengthsAndNamedFontsButNotFontSizes)
{
    // Lengths go to the nearest half: at 140 %, 4 gives 5.6 and so 5.5, and 1 gives 1.4 and so
    // 1.5. Named fonts go to whole points, 12 to 16.8 and so 17, 6 to 8.4 and so 8. Box states its
    // size in the style itself, which stays 11 at every percentage.
    struct Case
    {
        int percent;
        float radius, lineWidth, margin;
        int boxFont, titledFont, smallFont;
    } cases[] = {{100, 4.f, 1.f, 4.f, 11, 12, 6}, {140, 5.5f, 1.5f, 5.5f, 11, 17, 8}, {200, 8.f, 2.f, 8.f, 11, 24, 12}};
    for (const Case& c : cases)
    {
        SLoadedSkin loaded(folder->folder, c.percent);
        const CSkinStyleImpl* box = loaded.skin->FindStyle("Box");
        EXPECT_FLOAT_EQ(box->GetTopLeftRadius(), c.radius) << c.percent;
        EXPECT_FLOAT_EQ(box->GetLineWidth(), c.lineWidth) << c.percent;
        EXPECT_FLOAT_EQ(box->GetTextMargin(), c.margin) << c.percent;
        EXPECT_EQ(box->GetFontSize(), c.boxFont) << c.percent;
        EXPECT_EQ(loaded.skin->FindStyle("Titled")->GetFontSize(), c.titledFont) << c.percent;
        EXPECT_EQ(loaded.skin->FindStyle("SmallNamed")->GetFontSize(), c.smallFont) << c.percent;
    }
}

// What one draw records.
std::vector<std::string> Record(const std::function<void(CDrawContext*)>& draw, int w = 200, int h = 60)
{
    std::vector<std::string> lines;
    auto ctx = COffscreenContext::create(nullptr, w, h, 1.0);
    ctx->beginDraw();
    // Set after beginDraw() and taken off before endDraw(), so the list holds only what the
    // callback drew. The recorder refers to the local vector and must not outlive this call.
    ctx->setRecorder([&](const std::string& line) { lines.push_back(line); });
    draw(ctx);
    ctx->setRecorder(nullptr);
    ctx->endDraw();
    return lines;
}

// Counts lines, not occurrences, and respects case. Drawn strings stand in single quotes in a
// line, so searching for "'Res'" with both quotes does not also match 'Resonance Amount'.
int CountContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST_F(StyleTest, BoxesWithoutAVisibleFrameAreOnlyFilled)
{
    SLoadedSkin loaded(folder->folder, 100);
    for (const char* name : {"NoFrame", "ClearFrame", "Box"})
    {
        // The lambda is called at once, so framedPixels is the pair of colours and not a function.
        // The edge is read at the middle of the top side, away from the rounded corners of Box,
        // and both pixels are read only after endDraw() has finished the bitmap.
        auto framedPixels = [&] {
            auto ctx = COffscreenContext::create(nullptr, 40, 20, 1.0);
            ctx->beginDraw();
            loaded.skin->FindStyle(name)->Draw(ctx, CRect(0, 0, 40, 20), nullptr, false, 0, 0, 0, false, false);
            ctx->endDraw();
            CColor edge, inside;
            ctx->getBitmap()->getPlatformBitmap()->getPixel(20, 0, edge);
            ctx->getBitmap()->getPlatformBitmap()->getPixel(20, 10, inside);
            return std::make_pair(edge, inside);
        }();
        const bool framed = std::string(name) == "Box";
        EXPECT_EQ(framedPixels.second, CColor(0x21, 0x2A, 0x3A, 255)) << name;
        // One comparison serves both ways: Box must show the outline colour at its edge, and the
        // other two must not, NoFrame because of its flag and ClearFrame because its frame alpha
        // is 0.
        EXPECT_EQ(framedPixels.first == CColor(0x46, 0x54, 0x70, 255), framed) << name;
    }
}

TEST_F(StyleTest, TooLongTextsDrawTheirShortFormOrTheSmallerFont)
{
    SLoadedSkin loaded(folder->folder, 100);
    const CSkinStyleImpl* box = loaded.skin->FindStyle("Box");
    // The text holds a backslash and a percent sign between its long and its short form. In 40
    // pixels only the short form may appear; in the 200 pixels below the long one appears, without
    // the separator.
    auto narrow = Record([&](CDrawContext* c) {
        box->Draw(c, CRect(0, 0, 40, 20), "Resonance Amount\\%Res", false, 0, 0, 0, true, true);
    });
    EXPECT_EQ(CountContaining(narrow, "'Res'"), 1);
    EXPECT_EQ(CountContaining(narrow, "Resonance"), 0);
    auto wide = Record([&](CDrawContext* c) {
        box->Draw(c, CRect(0, 0, 200, 20), "Resonance Amount\\%Res", false, 0, 0, 0, true, true);
    });
    EXPECT_EQ(CountContaining(wide, "'Resonance Amount'"), 1);
    // Without a short form the whole text is drawn, in the font one point smaller.
    std::vector<std::string> sizes;
    auto longOnly = Record([&](CDrawContext* c) {
        box->Draw(c, CRect(0, 0, 40, 20), "Resonance Amount", false, 0, 0, 0, true, true);
        // The font is read from the context right after Draw(), which leaves the one it used
        // selected: 11 - 1 = 10 points.
        sizes.push_back(std::to_string(static_cast<int>(c->getFont()->getSize())));
    });
    EXPECT_EQ(CountContaining(longOnly, "'Resonance Amount'"), 1);
    EXPECT_EQ(sizes.front(), "10");
}

TEST_F(StyleTest, SymbolsAreCentredSquaresOfTheFontSizeAndNeverStrings)
{
    SLoadedSkin loaded(folder->folder, 100);
    const CSkinStyleImpl* symbol = loaded.skin->FindStyle("Symbol");
    auto lines = Record([&](CDrawContext* c) {
        symbol->Draw(c, CRect(0, 0, 40, 20), "&x", false, 0, 0, 0, true, false);
    });
    // A text that starts with "&" is drawn as lines, so no recorded line may mention text. The
    // next check is needed with it, since a style that drew nothing would pass this one too. The
    // shapes are compared in the golden sheet.
    EXPECT_EQ(CountContaining(lines, "text"), 0);
    EXPECT_GT(lines.size(), 0u);
}

TEST_F(StyleTest, MultiLineTextWrapsIntoTheLinesThatFit)
{
    SLoadedSkin loaded(folder->folder, 100);
    const CSkinStyleImpl* multi = loaded.skin->FindStyle("Multi");
    // 11 point lines are 13 pixels: a 40 pixel high box (38 inside the frame) holds two.
    auto lines = Record([&](CDrawContext* c) {
        multi->Draw(c, CRect(0, 0, 80, 40), "one two three four five six seven", true, 0, 0, 0, true, false);
    });
    // Two lines take 26 of the 38 pixels and a third would need 39, so the rest of the words is
    // dropped.
    EXPECT_EQ(CountContaining(lines, "text "), 2);
    // The text holds a backslash followed by the letter n, not a line feed, and the style breaks
    // at that pair. The third line is left out for the same lack of height.
    auto three = Record([&](CDrawContext* c) {
        multi->Draw(c, CRect(0, 0, 80, 40), "one\\ntwo\\nthree", true, 0, 0, 0, true, false);
    });
    EXPECT_EQ(CountContaining(three, "'one'"), 1);
    EXPECT_EQ(CountContaining(three, "'two'"), 1);
    EXPECT_EQ(CountContaining(three, "'three'"), 0);
}

// The styles drawn as a small sheet: boxes with and without frames, a symbol with its shadow, a
// long text with its short form, the smaller font, and wrapped text; at factor 1 under the
// style's name and at factor 2 (the ".2" copy) on a 200 % drawing surface.
void DrawSheet(CSkin* skin, CDrawContext* c, const char* suffix, float k)
{
    // The suffix picks the copy for the factor, empty for 1 and ".2" for 2. It must agree with k,
    // since k scales only the rectangles while lengths and fonts come already doubled from the
    // style.
    auto s = [&](const char* name) { return skin->FindStyle((std::string(name) + suffix).c_str()); };
    // The background covers the whole sheet first, so the half-transparent shadow and the smoothed
    // edges always blend with the same colour.
    c->setFillColor(CColor(24, 30, 42, 255));
    c->drawRect(CRect(0, 0, 240 * k, 96 * k), kDrawFilled);
    DrawSkinStyle(c, s("Box"), CRect(8 * k, 8 * k, 64 * k, 28 * k), "Cutoff", false, 0, 0, 0, false, true);
    DrawSkinStyle(c, s("Box"), CRect(72 * k, 8 * k, 116 * k, 28 * k), "Resonance\\%Res", false, 0, 0, 0, false, true);
    DrawSkinStyle(c, s("Box"), CRect(124 * k, 8 * k, 232 * k, 28 * k), "Resonance Amount", false, 0, 0, 0, false, true);
    DrawSkinStyle(c, s("NoFrame"), CRect(8 * k, 36 * k, 40 * k, 56 * k), nullptr, false, 0, 0, 0, false, false);
    DrawSkinStyle(c, s("Symbol"), CRect(48 * k, 36 * k, 80 * k, 56 * k), "&x", false, 0, 0, 0, false, false);
    DrawSkinStyle(c, s("Symbol"), CRect(88 * k, 36 * k, 120 * k, 56 * k), "&>", false, 0, 0, 0, false, false);
    DrawSkinStyle(c, s("Multi"), CRect(128 * k, 36 * k, 232 * k, 88 * k), "Filter envelope depth follows key",
                  true, 0, 0, 0, false, false);
    // Drawn straight onto the background, as this style has no back colour; it shows the right
    // alignment with its margin of 3.
    DrawSkinStyle(c, s("Right"), CRect(8 * k, 64 * k, 120 * k, 84 * k), "-12.0 dB", false, 0, 0, 0, true, false);
}

TEST_F(StyleTest, StylesMatchGoldenImagesAtBothFactorsAndScales)
{
    SLoadedSkin loaded(folder->folder, 100);
    // Factor and scale are independent, giving four images. Factor 2 at scale 1 and factor 1 at
    // scale 2 both come to 480 by 192 pixels but have a golden image each, as doubled styles need
    // not give the same pixels as a doubled surface.
    for (double scale : {1.0, 2.0})
        for (int factor : {1, 2})
        {
            const float k = static_cast<float>(factor);
            auto ctx = COffscreenContext::create(nullptr, 240 * k, 96 * k, scale);
            ctx->beginDraw();
            DrawSheet(loaded.skin, ctx, factor == 2 ? ".2" : "", k);
            ctx->endDraw();
            const std::string name = std::string("styles_factor") + std::to_string(factor) + (scale > 1 ? "@2x" : "");
            testsupport::ExpectMatchesGolden(ctx->getBitmap(), VELMORA_TEST_DATA_DIR, name);
        }
}
}  // namespace
