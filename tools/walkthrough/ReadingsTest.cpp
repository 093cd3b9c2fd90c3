// What a musician reads off the editor, in each host and skin: the pitch wheel rests at its
// centre and springs back there after a bend, the modulation wheel rests at the bottom, and the
// sequencer dialog shows its whole-number settings as the numbers they are.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "presettree/LayerChunkInstance.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/TextBox.h"

using namespace walkthrough;

namespace
{
class Readings : public CWalkthroughTest
{
protected:
    void Wheels(const char* skin);
    void Sequencer(const char* skin);
    CMidiSlider* Wheel(int messageType) const
    {
        for (CView* v : OfClass("CMidiSlider"))
            if (auto* slider = dynamic_cast<CMidiSlider*>(v); slider && slider->GetMessageType() == messageType)
                return slider;
        return nullptr;
    }
    static float Position(const CMidiSlider* slider)
    {
        return (slider->getValue() - slider->getMin()) / (slider->getMax() - slider->getMin());
    }
    CTextboxControl* Box(const char* id) const
    {
        for (CView* v : testsupport::FindViews(Dialog(), [](CView* v) { return dynamic_cast<CTextboxControl*>(v); }))
            if (ParameterIdOf(v) == id)
                return dynamic_cast<CTextboxControl*>(v);
        return nullptr;
    }
};

TEST_P(Readings, ThePitchWheelRestsAtItsCentreAndSpringsBackAfterABendInTheDefaultSkin) { Wheels("VL3 Default"); }
TEST_P(Readings, ThePitchWheelRestsAtItsCentreAndSpringsBackAfterABendInTranquilBlue) { Wheels("VL 3.5 Tranquil Blue"); }
TEST_P(Readings, TheSequencerDialogShowsItsSettingsAsWholeNumbersInTheDefaultSkin) { Sequencer("VL3 Default"); }
TEST_P(Readings, TheSequencerDialogShowsItsSettingsAsWholeNumbersInTranquilBlue) { Sequencer("VL 3.5 Tranquil Blue"); }

void Readings::Wheels(const char* skin)
{
    {
        SCOPED_TRACE(skin);
        ASSERT_TRUE(OpenEditor(skin));
        CMidiSlider* bend = Wheel(14);
        CMidiSlider* mod = Wheel(11);
        ASSERT_NE(bend, nullptr);
        ASSERT_NE(mod, nullptr);
        EXPECT_FLOAT_EQ(Position(bend), 0.5f);
        EXPECT_FLOAT_EQ(Position(mod), 0.0f);
        EXPECT_FLOAT_EQ(bend->getMax(), 1.0f);

        // A bend up by a quarter of the wheel's travel, then let go.
        const auto from = CentreOf(bend);
        user->MoveTo(from);
        user->ButtonDown();
        for (int dy = 4; dy <= 20; dy += 4)
            user->MoveTo({from.x, from.y - dy});
        Settle();
        EXPECT_GT(Position(bend), 0.5f) << "the wheel did not follow the drag";
        user->ButtonUp();
        EXPECT_TRUE(Until([&] { return Position(bend) == 0.5f; })) << Position(bend);
        // The modulation wheel moves up and stays there.
        DragBy(mod, 0, -20);
        EXPECT_GT(Position(mod), 0.05f);
        EXPECT_LE(Position(mod), 1.0f);
    }
}

void Readings::Sequencer(const char* skin)
{
    {
        SCOPED_TRACE(skin);
        ASSERT_TRUE(OpenEditor(skin));
        auto* layer = dynamic_cast<CLayerChunkInstance*>(Synth()->GetRoot()->GetLayer(0));
        ASSERT_NE(layer, nullptr);
        CChunkInstance* sequencer = layer->GetSequencer();
        ASSERT_NE(sequencer, nullptr);
        ASSERT_NE(Editor()->ShowDialog("Seq Dialog", sequencer, -1, -1, 0, 0, true, false, nullptr, 0, 0), nullptr);
        ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
        Settle();
        // The defaults: 16 steps (the last step 15), rate index 6, mode 0.
        const struct
        {
            const char* id;
            const char* shown;
        } defaults[] = {{"ns", "15"}, {"bt", "6"}, {"md", "0"}, {"oc", "0"}, {"vm", "0"}, {"sp", "0"}, {"pm", "0"}};
        for (const auto& d : defaults)
        {
            CTextboxControl* box = Box(d.id);
            ASSERT_NE(box, nullptr) << d.id;
            EXPECT_STREQ(box->GetText(), d.shown) << d.id;
        }
        // Stored as before: a step count kept in the upper bits of the raw value.
        EXPECT_EQ(sequencer->FindParameter("ns")->GetValue(), 15 * 128);
        EXPECT_EQ(sequencer->FindParameter("bt")->GetValue(), 6 * 128);

        ASSERT_TRUE(CloseDialog());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Readings, kAllHosts, HostParamName);
}  // namespace
