// The text box: typed numbers mapped onto its range (150 in a 0 to 100 box stores 1.0), Return
// commits and Escape cancels, text parameters follow every keystroke, the wheel steps the shown
// integer, a one-point range keeps the value; and the status panel's two lines.
#include "gui/controls/TextBox.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "platform/vstgui/CDrawnTextEdit.h"

#include <cmath>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
class TextBoxTest : public controlstest::ControlsSkinTest
{
protected:
    void SetUp() override
    {
        ControlsSkinTest::SetUp();
        number = FirstOfType(Layer(0), PT_MODULATEABLE);
        ASSERT_NE(number, nullptr);
        // Starts from a known 0, which the first test expects to see in the box.
        number->SetValue(0.0f, false, true);
    }
    // Loads a template holding a single text box bound to p and builds it into f, whose view tree
    // holds the returned box. The extra attributes set the range, and size sets the shape.
    CTextboxControl* Box(OffscreenFrame& f, CParameter* p, const std::string& extra, const char* size = "right=\"60\" bottom=\"16\"")
    {
        LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\"><CTextbox controlId=\"" +
                     IdOf(p) + "\" " + size + " textStyle=\"Off\" " + extra + "/></CViewContainer></CTemplate>");
        auto boxes = All<CTextboxControl>(BuildInto(f));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; hence the null return below.
        EXPECT_EQ(boxes.size(), 1u);
        return boxes.empty() ? nullptr : boxes[0];
    }
    // Opens the entry with a double click (continuous boxes edit on a double click), types the text.
    void Type(OffscreenFrame& f, CTextboxControl* box, const char* text)
    {
        f.platform->mouseDown(CPoint(5, 5), kLButton | kDoubleClick);
        f.platform->mouseUp(CPoint(5, 5));
        // A failure here leaves Type only, and the calling test carries on.
        ASSERT_TRUE(box->IsEditing());
        box->GetEdit()->setText(text);
        // Reports the new text to the box, as the platform does after a keystroke.
        box->platformTextDidChange();
    }
    CParameter* number = nullptr;
};

TEST_F(TextBoxTest, TypedNumbersMapOntoTheRangeAndReturnCommits)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CTextboxControl* box = Box(f, number, "");
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->GetText(), "0");
    // The cases run in order on one box. "warm" follows 50, so its 0 shows that text without a
    // number is stored as 0 and does not keep the previous value.
    const struct
    {
        const char* typed;
        float stored;
        const char* shown;
    } cases[] = {{"150", 1.0f, "100"}, {"50", 0.5f, "50"}, {"warm", 0.0f, "0"}, {"-7", 0.0f, "0"}};
    for (const auto& c : cases)
    {
        Type(f, box, c.typed);
        f.platform->keyDown(0, VKEY_RETURN);
        EXPECT_FALSE(box->IsEditing()) << c.typed;
        EXPECT_NEAR(number->GetScaledValue(), c.stored, 2e-3f) << c.typed;
        EXPECT_STREQ(box->GetText(), c.shown) << c.typed;
    }
    // Escape restores the stored text: the parameter keeps its value.
    number->SetValue(0.25f, true, true);
    // Box and parameter both start at 0.25. Committing 90 would store 0.9, so finding 0.25
    // afterwards proves that the entry was dropped.
    box->setValue(0.25f);
    Type(f, box, "90");
    f.platform->keyDown(0, VKEY_ESCAPE);
    EXPECT_FALSE(box->IsEditing());
    EXPECT_NEAR(number->GetScaledValue(), 0.25f, 2e-3f);
}

TEST_F(TextBoxTest, WheelStepsTheShownIntegerAndAOnePointRangeKeepsTheValue)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CTextboxControl* box = Box(f, number, "minValue=\"-50\" maxValue=\"50\"");
    // Halfway through -50 to 50 is -50 + 0.5 x 100 = 0.
    box->setValue(0.5f);
    EXPECT_STREQ(box->GetText(), "0");
    // The size of the wheel distance does not count, only its sign: -3.0 and -0.2 each raise the
    // number by one, giving 2.
    f.platform->wheel(CPoint(5, 5), -3.0f);
    f.platform->wheel(CPoint(5, 5), -0.2f);
    EXPECT_STREQ(box->GetText(), "2");
    f.platform->wheel(CPoint(5, 5), 1.0f);
    EXPECT_STREQ(box->GetText(), "1");

    OffscreenFrame g(CRect(0, 0, 400, 300));
    // With equal ends the range has no width, so mapping a typed number back to 0..1 would divide
    // by zero. Neither typing nor the wheel may alter the 0.3.
    CTextboxControl* point = Box(g, number, "minValue=\"5\" maxValue=\"5\"");
    point->setValue(0.3f);
    Type(g, point, "9");
    g.platform->keyDown(0, VKEY_RETURN);
    EXPECT_FALSE(std::isnan(point->getValue()));
    EXPECT_FLOAT_EQ(point->getValue(), 0.3f);
    g.platform->wheel(CPoint(5, 5), -1.0f);
    EXPECT_FLOAT_EQ(point->getValue(), 0.3f);
}

TEST_F(TextBoxTest, OrientationFollowsTheShapeOfTheBox)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    // The box turns once its height exceeds twice its width: 41 against 20 gives 2, while exactly
    // 40 still gives 0.
    EXPECT_EQ(Box(f, number, "", "right=\"20\" bottom=\"41\"")->GetOrientation(), 2);
    OffscreenFrame g(CRect(0, 0, 400, 300));
    EXPECT_EQ(Box(g, number, "", "right=\"20\" bottom=\"40\"")->GetOrientation(), 0);
}

TEST_F(TextBoxTest, StatusPanelShowsItsTwoLines)
{
    auto* tip = new CTooltipText(CRect(0, 0, 120, 32), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 2, nullptr);
    tip->SetLabelText("Cutoff\\%Cut");
    // The label ends at the backslash, so the part after it is not shown.
    EXPECT_STREQ(tip->GetLabelText(), "Cutoff");
    tip->SetValueText("1200 Hz");
    EXPECT_STREQ(tip->GetValueLine(), "1200 Hz");
    // A null label is accepted and clears the line.
    tip->SetLabelText(nullptr);
    EXPECT_STREQ(tip->GetLabelText(), "");
    EXPECT_FALSE(tip->isTypeOf("CBaseControl"));
    EXPECT_TRUE(tip->isTypeOf("CTooltipText"));
    // The panel was never added to a frame, so the test releases its own reference.
    tip->forget();
}
}  // namespace
