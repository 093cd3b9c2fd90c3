// The right column's Products page, in both installed skins and the three hosts: the current
// product's date fits its box whole, measured in the font the skin draws it with (the frame zooms
// the whole page, fonts included, at the other scales), and the number of presets below it is
// captioned instead of reading as the date's second line.
#include "content/PresetBank.h"
#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "engine/MidiSynthEngine.h"
#include "gui/controls/Dropdown.h"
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

// What the page says of the current product and of its own menus stays true: the number of
// presets is the number installed for the product, or none (the catalogue gives no count for the
// factory banks: never a false 0), and the menu of product types reads the one type the page
// lists, from the opening on and after preset steps.
class ProductCounts : public ProductTexts
{
};

TEST_P(ProductCounts, TheNumberOfPresetsIsTheInstalledOnesAndTheTypeMenuReadsOneTypeThroughPresetSteps)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CView* next = ControlOf("PNEX");
        ASSERT_NE(next, nullptr);
        Click(Tab("Products"));
        CBaseControl* number = nullptr;
        CDropdown* type = nullptr;
        ASSERT_TRUE(Until([&] {
            auto numbers = Shown([](CView* v) { return ParameterIdOf(v) == "PRNP"; });
            auto types = Shown([](CView* v) { return ParameterIdOf(v) == "PPLT"; });
            number = numbers.empty() ? nullptr : dynamic_cast<CBaseControl*>(numbers.front());
            type = types.empty() ? nullptr : dynamic_cast<CDropdown*>(types.front());
            return number && type;
        })) << "the Products page shows no number of presets or no type menu";
        Settle();
        // The factory bank shipped with the program: its presets as the bank holds them.
        CPresetManager* presets = GetPresetManager();
        ASSERT_NE(presets, nullptr);
        const CPresetBank* factory = presets->FindBank("Factory Presets", "VL3");
        ASSERT_NE(factory, nullptr);
        ASSERT_GT(factory->GetPresetCount(), 0);
        auto textOf = [](CParameter* p) {
            char text[256] = {};
            if (p)
                p->GetValueText(text, 255, 0);
            return std::string(text);
        };
        const std::string shown = textOf(number->GetParameter());
        const std::string name = textOf(Parameter("UI.PRNM"));
        SCOPED_TRACE(name);
        EXPECT_NE(shown, "0") << "a false count";
        if (name == "Velmora 3 Factory Presets")
            EXPECT_EQ(shown, std::to_string(factory->GetPresetCount()));

        auto typeText = [&] { return std::string(type->GetDisplayText() ? type->GetDisplayText() : ""); };
        const std::string first = typeText();
        EXPECT_FALSE(first.empty()) << "the type menu reads nothing";

        for (int step = 0; step < 3; ++step)
        {
            Click(next);
            Settle();
            Click(Tab("Products"));
            EXPECT_EQ(typeText(), first) << "after " << step + 1 << " preset steps";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProductCounts, kAllHosts, HostParamName);
