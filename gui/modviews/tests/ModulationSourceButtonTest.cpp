// The modulation source button: the ring's angle, which drops add a modulation, the drag that
// begins only after 251 ms, the drop target it keeps through a preset load, and its target list.
#include "gui/modviews/ModulationSourceButton.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/SynthModuleCollection.h"

#include <functional>

#include <cmath>

using namespace displaystest;
using framework_test::CTestKnob;

TEST(ModulationSourceButtonRing, AnglesOfTheLiveValue)
{
    struct SCase
    {
        float value, lo, hi;
        int angle;
    };
    const SCase cases[] = {
        {0.0f, 0.0f, 1.0f, 135}, {1.0f, 0.0f, 1.0f, 405}, {0.0f, -1.0f, 1.0f, 270}, {0.5f, 0.0f, 1.0f, 270},
        // Outside the range the ring stops at its ends; a range of one point or no number draws no arc.
        {2.0f, 0.0f, 1.0f, 405}, {0.5f, 1.0f, 1.0f, -1}, {NAN, 0.0f, 1.0f, -1}, {0.5f, 1.0f, 0.0f, -1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CModulationSourceButton::ValueAngle(c.value, c.lo, c.hi), c.angle) << c.value;
}

class SourceButtonTest : public DisplaysTest
{
protected:
    void CloseViews() override
    {
        if (frame)
            Close(*frame);
        frame.reset();
    }
    CModulationSourceButton* MakeButton(CChunkInstance* source)
    {
        auto* b = new CModulationSourceButton(CRect(0, 0, 60, 20), EditorOf(source), source->GetNameParameter(),
                                              Preset(), source, nullptr, source->GetKey(), source->GetName(true),
                                              nullptr, nullptr, drawtest::kModulator, nullptr, 12, 2.0f, 0, nullptr,
                                              nullptr, nullptr);
        b->Init();
        frame->frame->addView(b);
        return b;
    }
    CParameter* Modulateable(CChunkInstance* node)
    {
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetType() == PT_MODULATEABLE && p->GetOwner() == node)
                return p;
        return nullptr;
    }
    std::unique_ptr<SOffscreenFrame> frame = std::make_unique<SOffscreenFrame>(CRect(0, 0, 200, 100));
};

TEST_F(SourceButtonTest, WhichDropsAddAModulation)
{
    CChunkInstance* osc = Layer()->GetModules()->GetChildAt(0);
    CParameter* target = Modulateable(osc);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(CModulationSourceButton::AcceptsDrop(target, 0));
    EXPECT_TRUE(CModulationSourceButton::AcceptsDrop(target, 1));
    EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(nullptr, 0));
    // The first 12 parameters of the Master node are refused.
    for (int i = 0; i < 12 && i < RootNode()->GetParameterCount(); ++i)
        EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(RootNode()->GetParameter(i), 0)) << i;
    // Easy (macro) parameters are marked during a drag but take no drop.
    for (int i = 0; i < RootNode()->GetParameterCount(); ++i)
        if (CParameter* p = RootNode()->GetParameter(i); p && p->GetType() == PT_EASY)
        {
            EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(p, 0)) << p->GetId();
            break;
        }
    // A global effect bus takes sources of the first layer only.
    if (CChunkInstance* bus = RootNode()->GetFxBus(0))
    {
        std::function<CParameter*(CChunkInstance*)> find = [&](CChunkInstance* n) -> CParameter* {
            if (CParameter* p = Modulateable(n))
                return p;
            for (int i = 0; i < n->GetChildCount(); ++i)
                if (CParameter* p = find(n->GetChild(i)))
                    return p;
            return nullptr;
        };
        if (CParameter* p = find(bus))
        {
            EXPECT_TRUE(CModulationSourceButton::AcceptsDrop(p, 0));
            EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(p, 1));
        }
    }
}

TEST_F(SourceButtonTest, ADragBeginsAt251MillisecondsAndAPresetLoadEndsIt)
{
    CChunkInstance* sources = Collection(Layer(), CT_MODULATION_SOURCES);
    ASSERT_NE(sources, nullptr);
    CChunkInstance* env = sources->GetChild(0);
    CModulationSourceButton* button = MakeButton(env);
    CChunkInstance* osc = Layer()->GetModules()->GetChildAt(0);
    CParameter* target = Modulateable(osc);
    ASSERT_NE(target, nullptr);
    auto* knob = new CTestKnob(CRect(100, 0, 140, 40), target, osc);
    knob->Init();
    frame->frame->addView(knob);
    const int entries = RootNode()->GetModMatrix()->GetEntryCount();

    frame->platform->setTicks(1000);
    CPoint press(10, 10), over(120, 20);
    button->onMouseDown(press, CButtonState(kLButton));
    frame->platform->setTicks(1250);
    button->onMouseMoved(over, CButtonState(kLButton));
    EXPECT_FALSE(button->IsDragging());
    button->onMouseUp(over, CButtonState(kLButton));
    EXPECT_EQ(RootNode()->GetModMatrix()->GetEntryCount(), entries) << "released before the drag";

    frame->platform->setTicks(2000);
    button->onMouseDown(press, CButtonState(kLButton));
    frame->platform->setTicks(2251);
    button->onMouseMoved(over, CButtonState(kLButton));
    EXPECT_TRUE(button->IsDragging());
    EXPECT_EQ(button->GetDropTarget(), knob);
    EXPECT_TRUE(knob->GetStateFlags() & CBaseControl::kStateDragHighlight);
    // A load rebuilds the panels: the drag ends and lets its target go.
    button->onMessage("preset loaded");
    EXPECT_FALSE(button->IsDragging());
    EXPECT_EQ(button->GetDropTarget(), nullptr);
    EXPECT_FALSE(knob->GetStateFlags() & CBaseControl::kStateDragHighlight);
    button->onMouseUp(over, CButtonState(kLButton));
    EXPECT_EQ(RootNode()->GetModMatrix()->GetEntryCount(), entries);

    frame->platform->setTicks(3000);
    button->onMouseDown(press, CButtonState(kLButton));
    frame->platform->setTicks(3300);
    button->onMouseMoved(over, CButtonState(kLButton));
    button->onMouseUp(over, CButtonState(kLButton));
    EXPECT_EQ(RootNode()->GetModMatrix()->GetEntryCount(), entries + 1);
    knob->Detach();
}

TEST_F(SourceButtonTest, TheTooltipListsTheTargets)
{
    CChunkInstance* sources = Collection(Layer(), CT_MODULATION_SOURCES);
    CChunkInstance* lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_TRUE(sources && lfo);
    CModulationSourceButton* button = MakeButton(lfo);
    button->BuildTargetList();
    char help[512] = {};
    button->GetHelpText(help, 511);
    const SResourceString* none = engine->FindResourceString("NoModulationTargetsString");
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(help, none->GetName());
    CParameter* target = Modulateable(Layer()->GetModules()->GetChildAt(0));
    ASSERT_NE(target, nullptr);
    SRoutingValues v;
    v.source = (static_cast<CModulationSourceChunkInstance*>(lfo)->GetSourceIndex() + 1) * 128;
    v.mode = 128;
    ASSERT_GE(Preset()->AddModulation(target, v, true), 0);
    button->BuildTargetList();
    button->GetHelpText(help, 511);
    char name[32] = {};
    target->GetFullName(name, nullptr, 31, ':', true);
    EXPECT_EQ(std::string(help), std::string("Modulation Targets:\n\n1: (+) ") + name + "\n");
}
