// The right column's Products page, in both installed skins and the three hosts: the current
// product's date fits its box whole, measured in the font the skin draws it with (the frame zooms
// the whole page, fonts included, at the other scales), and the number of presets below it is
// captioned instead of reading as the date's second line.
#include "content/ProductCatalogue.h"
#include "engine/MidiSynthEngine.h"
#include "gui/controls/Labels.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "tools/walkthrough/WalkthroughFixture.h"

#include "platform/vstgui/CDrawContext.h"

using namespace walkthrough;

namespace
{
class ProductTexts : public CWalkthroughTest
{
protected:
    // The width a text takes in a style's font.
    double WidthIn(const char* styleName, const std::string& text) const
    {
        CSkinStyleImpl* style = Editor()->GetSkin()->FindStyle(styleName);
        if (!style || !style->GetFont())
        {
            ADD_FAILURE() << "no font for " << styleName;
            return 1e9;
        }
        auto context = VSTGUI::COffscreenContext::create(nullptr, 16, 16, 1.0);
        context->beginDraw();
        context->setFont(style->GetFont());
        const double width = context->getStringWidth(text.c_str());
        context->endDraw();
        return width;
    }
    // The room a style leaves for text in a box: its margins and its frame off both sides.
    double RoomIn(const char* styleName, double boxWidth) const
    {
        CSkinStyleImpl* style = Editor()->GetSkin()->FindStyle(styleName);
        const double inset = style ? std::max(style->GetLineWidth(), style->GetTopLeftRadius()) : 0.0;
        const double margin = style ? style->GetTextMargin() : 0.0;
        return std::floor(boxWidth - 2.0 * inset - 2.0 * margin);
    }
};
}  // namespace

TEST_P(ProductTexts, TheDateFitsAndTheNumberOfPresetsIsCaptioned)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        Click(Tab("Products"));
        CBaseControl* date = nullptr;
        char text[256] = {};
        ASSERT_TRUE(Until([&] {
            auto dates = Shown([](CView* v) { return ParameterIdOf(v) == "PRDT"; });
            date = dates.empty() ? nullptr : dynamic_cast<CBaseControl*>(dates.front());
            if (date && date->GetParameter())
                date->GetParameter()->GetValueText(text, 255, 0);
            return date && text[0];
        })) << "the Products page shows no product's date";
        Settle();

        const double dateRoom = RoomIn("k2Status", date->getViewSize().getWidth());
        EXPECT_LE(WidthIn("k2Status", text), dateRoom) << "\"" << text << "\" does not fit its box";

        // With room to spare: a wider font or a later date still fits.
        EXPECT_LE(WidthIn("k2Status", std::string(text) + "00"), dateRoom) << "\"" << text << "\" barely fits its box";

        // The number of presets under it reads as what it is: a caption beside it on its row.
        auto numbers = Shown([](CView* v) { return ParameterIdOf(v) == "PRNP"; });
        ASSERT_EQ(numbers.size(), 1u);
        const VSTGUI::CRect number = testsupport::FrameRectOf(numbers.front());
        auto captions = Shown([&](CView* v) {
            auto* label = dynamic_cast<CLabelView*>(v);
            if (!label || !label->GetText() || std::string(label->GetText()) != "Presets")
                return false;
            const VSTGUI::CRect at = testsupport::FrameRectOf(v);
            return at.top < number.bottom && at.bottom > number.top && at.right <= number.left;
        });
        EXPECT_EQ(captions.size(), 1u) << "the number of presets stands alone under the date";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProductTexts, kAllHosts, HostParamName);
