// Values typed in as a musician does, in each host: the master tune typed as a frequency the
// display shows lands on it, and a typed value is one edit that the Undo button takes back.
// Clicks on tabs and typing in the dialog's field leave the history alone.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"
#include "gui/controls/TextBox.h"
#include "gui/framework/CommandHistory.h"

#include <cstdlib>

using namespace walkthrough;

namespace
{
// Row top of "Enter value by typing" in a knob's menu: a title line, a separator, "Set to
// default", then this entry.
constexpr int kEnterValueRow = 51;

struct STypedCase
{
    const char* id;
    const char* typed;  // keys typed into the box
    const char* edit;   // the value's edit text afterwards
};

class TypedValue : public CWalkthroughTest
{
protected:
    bool PickFromMenu(CView* control, int rowTop) { return ChooseMenuRow(control, rowTop, Button3); }
    static std::string EditText(CParameter* p)
    {
        char text[64] = {};
        p->GetEditText(text, 63);
        return text;
    }
    // Types the keys into "Enter value by typing" of the control and presses Enter.
    void TypeInto(CView* control, const char* keys)
    {
        ASSERT_TRUE(PickFromMenu(control, kEnterValueRow)) << "no menu came";
        ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
        ASSERT_STREQ(Dialog()->GetDialogName(), "Edit Parameter Value");
        user->Tap(XK_a, {XK_Control_L});
        for (const char* k = keys; *k; ++k)
            user->Tap(*k == '.' ? XK_period : (*k == '-' ? XK_minus : KeySym(XK_0 + (*k - '0'))));
        user->Tap(XK_Return);
        ASSERT_TRUE(Until([&] { return Dialog() == nullptr; })) << "Enter did not take the value";
    }
    void Run(const STypedCase& c)
    {
        ASSERT_TRUE(OpenEditor("VL3 Default"));
        CView* view = ControlOf(c.id, "CMultiKnob");
        ASSERT_NE(view, nullptr);
        CParameter* p = dynamic_cast<CBaseControl*>(view)->GetParameter();
        ASSERT_NE(p, nullptr);
        CCommandHistory* history = Editor()->GetHistory();
        ASSERT_NE(history, nullptr);
        // Tabs turned to and back are views, not edits.
        CView* matrix = Tab("Matrix");
        CView* presets = Tab("Presets");
        ASSERT_NE(matrix, nullptr);
        ASSERT_NE(presets, nullptr);
        Click(matrix);
        Click(presets);
        EXPECT_EQ(history->GetUndoCommand(), nullptr)
            << (history->GetUndoCommand() ? history->GetUndoCommand()->GetName() : "");

        // From a tuning away from every typed one (step 40, 24 cents low).
        p->SetNormalizedValue(40.0f * 128.0f / 16256.0f, true);
        Settle();
        const int32_t start = p->GetValue();
        const std::string startText = EditText(p);
        TypeInto(view, c.typed);
        EXPECT_EQ(EditText(p), c.edit) << "typed " << c.typed;
        const int32_t typed = p->GetValue();
        ASSERT_NE(typed, start);
        // Typing it again gives the same stored value: the typed number is one of its steps.
        TypeInto(view, c.typed);
        EXPECT_EQ(p->GetValue(), typed);

        // Undo names the parameter and puts its value back, one typed value at a time.
        CBaseCommand* last = history->GetUndoCommand();
        ASSERT_NE(last, nullptr) << "the typed value left no history entry";
        char full[64] = {};
        p->GetFullName(full, nullptr, 31, ':', false);
        EXPECT_EQ(std::string(last->GetName()), std::string("Parameter change: ") + full);
        CView* undo = ControlOf("UNDO");
        ASSERT_NE(undo, nullptr);
        Click(undo);
        EXPECT_TRUE(Until([&] { return p->GetValue() == start; })) << "Undo left " << EditText(p);
        EXPECT_EQ(EditText(p), startText);
        EXPECT_EQ(history->GetUndoCommand(), nullptr);
    }
};

const STypedCase kMasterTune440{"mtun", "440", "+440.0"};
const STypedCase kMasterTune450{"mtun", "450", "+450.0"};
const STypedCase kMasterTuneShownLow{"mtun", "439.5", "+439.5"};
}  // namespace

TEST_P(TypedValue, MasterTuneTyped440LandsOn440AndUndoes) { Run(kMasterTune440); }
TEST_P(TypedValue, MasterTuneTyped450LandsOn450AndUndoes) { Run(kMasterTune450); }
TEST_P(TypedValue, MasterTuneTypedAsShownBelow440LandsOnItAndUndoes) { Run(kMasterTuneShownLow); }

INSTANTIATE_TEST_SUITE_P(Hosts, TypedValue, kAllHosts, HostParamName);
