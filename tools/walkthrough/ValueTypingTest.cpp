// A frequency knob read and typed in as a musician does, in each host: the pointer resting on it
// shows its name and its value in hertz; "Enter value by typing" from its context menu shows the
// value in hertz, "440" and Enter set 440 Hz, the knob's tooltip reads it back and the sound
// changes.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"
#include "gui/controls/TextBox.h"

#include <atomic>
#include <cmath>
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
    bool PickFromMenu(CView* control, int rowTop) { return ChooseMenuRow(control, rowTop, Button3); }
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
        // The typed frequency lands on the value nearest to it: the text reads it back to the hertz.
        EXPECT_NEAR(Hertz(shown), 440.0, 0.5) << shown;
        EXPECT_LT(cutoff->GetNormalizedValue(), 0.9f);
        knob->GetTooltip(title, text, 255);
        EXPECT_STREQ(text, shown);

        const double brightAfter = PowerAbove(Hear(24000), 1500.0, 48000.0);
        EXPECT_LT(brightAfter, brightBefore * 0.7) << brightBefore << " -> " << brightAfter;
        host->Note(48, 0);
    }
};
}  // namespace

namespace
{
// The strongest component below 3 kHz, between bins by the parabola through the peak's
// neighbours on a log scale (the played note's fundamental for a saw-like oscillator).
double PeakFrequency(const std::vector<float>& x, double rate)
{
    size_t n = 1;
    while (n * 2 <= x.size() && n < 32768)
        n *= 2;
    const std::vector<float> tail(x.end() - std::ptrdiff_t(n), x.end());
    const auto spectrum = testsupport::WindowedTransform(tail);
    size_t best = 1;
    for (size_t k = 2; k + 1 < n / 2 && double(k) * rate / double(n) < 3000.0; ++k)
        if (std::norm(spectrum[k]) > std::norm(spectrum[best]))
            best = k;
    const double a = std::log(std::norm(spectrum[best - 1]) + 1e-30), b = std::log(std::norm(spectrum[best]) + 1e-30),
                 c = std::log(std::norm(spectrum[best + 1]) + 1e-30);
    const double shift = (a - 2.0 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
    return (double(best) + shift) * rate / double(n);
}

// An oscillator's pitch knobs read and typed in their units: Coarse in semitones, Fine in cents.
// The pointer resting on the knob shows its name and unit; a number typed into "Enter value by
// typing" moves the played note's fundamental by that interval, measured by FFT.
struct SPitchCase
{
    const char* id;
    const char* title;
    const char* unit;      // in the tooltip and beside the box
    const char* typed;     // keys typed into the box
    double semitones;      // the interval the typed number is
};

class PitchTyping : public ValueTyping
{
protected:
    void Run(const char* skin, const SPitchCase& c)
    {
        ASSERT_TRUE(OpenEditor(skin));
        CView* view = ControlOf(c.id, "CMultiKnob");
        ASSERT_NE(view, nullptr);
        auto* knob = dynamic_cast<CMultiKnob*>(view);
        ASSERT_NE(knob, nullptr);
        CParameter* p = knob->GetParameter();
        ASSERT_NE(p, nullptr);
        p->SetNormalizedValue(8192.0f / 16256.0f, true);  // step 64, the centre: no transposition
        Settle();

        user->MoveTo(CentreOf(knob));
        ASSERT_TRUE(Until([&] { return UnderPointer() == knob; }));
        char title[256] = {}, text[256] = {};
        knob->GetTooltip(title, text, 255);
        EXPECT_STREQ(title, c.title);
        EXPECT_NE(std::string(text).find(c.unit), std::string::npos) << text;

        host->Note(57, 100);
        Hear(24000);
        const double before = PeakFrequency(Hear(32768), 48000.0);

        ASSERT_TRUE(PickFromMenu(knob, kEnterValueRow)) << "no menu came";
        ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
        // Titled by the module's and the parameter's names, not by a node path and an id.
        CChunkInstance* owner = p->GetOwner();
        ASSERT_NE(owner, nullptr);
        std::string module = owner->GetName(true) ? owner->GetName(true) : "";
        if (module.empty())
            module = owner->GetName(false);
        EXPECT_FALSE(module.empty());
        EXPECT_EQ(std::string(Dialog()->GetTitle()), module + " " + c.title);
        EXPECT_EQ(std::string(Dialog()->GetTitle()).find(':'), std::string::npos) << Dialog()->GetTitle();
        auto boxes = testsupport::FindViews(Dialog(), [](CView* v) { return dynamic_cast<CTextboxControl*>(v) != nullptr; });
        ASSERT_FALSE(boxes.empty());
        EXPECT_NEAR(std::atof(dynamic_cast<CTextboxControl*>(boxes.front())->GetText()), 0.0, 1e-6);
        bool unitShown = false;
        for (CView* v : testsupport::FindViews(Dialog(), [](CView* v) { return dynamic_cast<CBaseControl*>(v) != nullptr; }))
            if (auto* b = dynamic_cast<CBaseControl*>(v); b && b->GetParameter() && ParameterIdOf(v) == "PULB")
            {
                char unit[32] = {};
                b->GetParameter()->GetValueText(unit, 31, 0);
                unitShown = std::string(unit) == c.unit;
            }
        EXPECT_TRUE(unitShown) << "the dialog shows no " << c.unit;

        user->Tap(XK_a, {XK_Control_L});
        for (const char* k = c.typed; *k; ++k)
            user->Tap(*k == '-' ? XK_minus : KeySym(XK_0 + (*k - '0')));
        user->Tap(XK_Return);
        ASSERT_TRUE(Until([&] { return Dialog() == nullptr; })) << "Enter did not take the value";
        char shown[64] = {};
        p->GetValueText(shown, 63, 0);
        knob->GetTooltip(title, text, 255);
        EXPECT_STREQ(text, shown);
        Settle();

        Hear(24000);
        const double after = PeakFrequency(Hear(32768), 48000.0);
        host->Note(57, 0);
        // Within a tenth of a cent of the typed interval's ratio plus the measure's own spread.
        const double measured = 12.0 * std::log2(after / before);
        EXPECT_NEAR(measured, c.semitones, 0.02) << before << " Hz -> " << after << " Hz, shown " << shown;
    }
};

const SPitchCase kCoarseSeven{"ct", "Coarse", "semi", "7", 7.0};
const SPitchCase kFineDownForty{"ft", "Fine", "cent", "-40", -0.4};
}  // namespace

TEST_P(ValueTyping, AFrequencyKnobShowsHertzAndTakes440TypedInTheDefaultSkin) { Run("VL3 Default"); }
TEST_P(ValueTyping, AFrequencyKnobShowsHertzAndTakes440TypedInTranquilBlue) { Run("VL 3.5 Tranquil Blue"); }

TEST_P(PitchTyping, CoarseShowsSemitonesAndTakesAFifthTypedInTheDefaultSkin) { Run("VL3 Default", kCoarseSeven); }
TEST_P(PitchTyping, CoarseShowsSemitonesAndTakesAFifthTypedInTranquilBlue) { Run("VL 3.5 Tranquil Blue", kCoarseSeven); }
TEST_P(PitchTyping, FineShowsCentsAndTakesMinusFortyTypedInTheDefaultSkin) { Run("VL3 Default", kFineDownForty); }
TEST_P(PitchTyping, FineShowsCentsAndTakesMinusFortyTypedInTranquilBlue) { Run("VL 3.5 Tranquil Blue", kFineDownForty); }

INSTANTIATE_TEST_SUITE_P(Hosts, ValueTyping, kAllHosts, HostParamName);
INSTANTIATE_TEST_SUITE_P(Hosts, PitchTyping, kAllHosts, HostParamName);
