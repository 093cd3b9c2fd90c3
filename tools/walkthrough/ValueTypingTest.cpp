// A frequency knob read and typed in as a musician does, in each host: the pointer resting on it
// shows its name and its value in hertz; "Enter value by typing" from its context menu shows the
// value in hertz, "440" and Enter set 440 Hz, the knob's tooltip reads it back and the sound
// changes.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"
#include "gui/controls/TextBox.h"

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace walkthrough;

namespace
{
// Row top of "Enter value by typing" in a knob's menu: a title line, a separator, "Set to
// default", then this entry.
constexpr int kEnterValueRow = 51;

class ValueTyping : public CWalkthroughTest
{
protected:
    // The first shown knob whose value is a frequency.
    CMultiKnob* FrequencyKnob() const
    {
        for (CView* v : OfClass("CMultiKnob"))
        {
            auto* knob = dynamic_cast<CMultiKnob*>(v);
            CParameter* p = knob ? knob->GetParameter() : nullptr;
            char unit[16] = {};
            if (p && p->IsContinuousType() && !p->IsListType())
            {
                p->GetEditRange(nullptr, nullptr, nullptr, unit);
                if (std::string(unit) == "Hz" && ParameterIdOf(v) == "cf")
                    return knob;
            }
        }
        return nullptr;
    }
    static double Hertz(const std::string& text)
    {
        const double x = std::atof(text.c_str());
        return text.find("kHz") != std::string::npos ? x * 1000.0 : x;
    }
    // Right-clicks the control and picks the menu's row from a second person's hands.
    bool PickFromMenu(CView* control, int rowTop)
    {
        return ClickAndAnswerMenu(
            control,
            [rowTop](testsupport::CUserSession& second, Window menu) {
                usleep(300000);  // a menu takes no choice in its first quarter second
                const testsupport::SScreenRect r = second.WindowRect(menu);
                second.Click({r.left + 24, r.top + rowTop + 10});
            },
            Button3);
    }
    void Run(const char* skin)
    {
        ASSERT_TRUE(OpenEditor(skin));
        CMultiKnob* knob = FrequencyKnob();
        ASSERT_NE(knob, nullptr) << "no frequency knob shows";
        CParameter* cutoff = knob->GetParameter();
        cutoff->SetNormalizedValue(0.9f, true);
        Settle();

        // Hovered: a name and a value in hertz.
        user->MoveTo(CentreOf(knob));
        ASSERT_TRUE(Until([&] { return UnderPointer() == knob; }));
        char title[256] = {}, text[256] = {};
        knob->GetTooltip(title, text, 255);
        EXPECT_STREQ(title, "Cutoff");
        EXPECT_NE(std::string(text).find("Hz"), std::string::npos) << text;

        host->Note(48, 100);
        const double brightBefore = PowerAbove(Hear(24000), 1500.0, 48000.0);

        ASSERT_TRUE(PickFromMenu(knob, kEnterValueRow)) << "no menu came";
        ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
        ASSERT_STREQ(Dialog()->GetDialogName(), "Edit Parameter Value");
        auto boxes = testsupport::FindViews(Dialog(), [](CView* v) { return dynamic_cast<CTextboxControl*>(v) != nullptr; });
        ASSERT_FALSE(boxes.empty());
        auto* box = dynamic_cast<CTextboxControl*>(boxes.front());
        // The value it opens with is the knob's in hertz; the unit stands beside it.
        char shown[64] = {};
        cutoff->GetValueText(shown, 63, 0);
        EXPECT_NEAR(std::atof(box->GetText()), Hertz(shown), Hertz(shown) * 0.01) << box->GetText() << " for " << shown;
        // The label beside the box shows the unit text the dialog was given.
        bool unitShown = false;
        for (CView* v : testsupport::FindViews(Dialog(), [](CView* v) { return dynamic_cast<CBaseControl*>(v) != nullptr; }))
            if (auto* c = dynamic_cast<CBaseControl*>(v); c && c->GetParameter() && ParameterIdOf(v) == "PULB")
            {
                char unit[32] = {};
                c->GetParameter()->GetValueText(unit, 31, 0);
                unitShown = std::string(unit) == "Hz";
            }
        EXPECT_TRUE(unitShown) << "the dialog shows no unit";

        user->Tap(XK_a, {XK_Control_L});
        for (KeySym k : {XK_4, XK_4, XK_0})
            user->Tap(k);
        user->Tap(XK_Return);
        ASSERT_TRUE(Until([&] { return Dialog() == nullptr; })) << "Enter did not take the value";
        cutoff->GetValueText(shown, 63, 0);
        EXPECT_NEAR(Hertz(shown), 440.0, 440.0 * 0.06) << shown;
        EXPECT_LT(cutoff->GetNormalizedValue(), 0.9f);
        knob->GetTooltip(title, text, 255);
        EXPECT_STREQ(text, shown);

        const double brightAfter = PowerAbove(Hear(24000), 1500.0, 48000.0);
        EXPECT_LT(brightAfter, brightBefore * 0.7) << brightBefore << " -> " << brightAfter;
        host->Note(48, 0);
    }
};
}  // namespace

TEST_P(ValueTyping, AFrequencyKnobShowsHertzAndTakes440TypedInTheDefaultSkin) { Run("VL3 Default"); }
TEST_P(ValueTyping, AFrequencyKnobShowsHertzAndTakes440TypedInTranquilBlue) { Run("VL 3.5 Tranquil Blue"); }

INSTANTIATE_TEST_SUITE_P(Hosts, ValueTyping, kAllHosts, HostParamName);
