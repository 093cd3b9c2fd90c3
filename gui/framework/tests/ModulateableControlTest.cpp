// Modulateable controls: values clamped (lists shown whole), the help text listing the routings,
// the depth of the highlighted source's routing bound and edited through its own tag, the tooltip's
// modulated range, live display values, rebinding; and a removed matrix entry's depth parameter let
// go before its node is freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/ModulateableControl.h"
#include "gui/framework/tests/ControlsTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterValueList.h"

using namespace controls_test;

namespace
{
// Both colours have static lifetime, since the controls are given their addresses.
const CColor kModulator {242, 164, 64, 255};
const CColor kHighlight {150, 214, 255, 255};

// Builds a control for a parameter and takes the node and its editor from the parameter's owner; a
// null parameter gives neither. The tests hand the returned pointer to a frame, which then owns
// the view, so they do not delete it. The default rectangle contains the point (20, 20) used for
// the mouse.
CModulateableControl* MakeControl(CParameter* p, const CRect& r = CRect(10, 10, 42, 42))
{
    CChunkInstance* node = p ? p->GetOwner() : nullptr;
    return new CModulateableControl(r, node ? EditorOf(node) : nullptr, p, nullptr, node, nullptr, &kModulator,
                                    &kHighlight, nullptr, nullptr, nullptr, false, 0);
}

// Gives each test a layer with one modulateable parameter at 0.5, and helpers that add routings to
// it and look up the ids and names of sources. A fatal failure in SetUp keeps the test body from
// running, so the tests use these pointers unchecked.
class ModulateableControlTest : public ControlsFixture
{
protected:
    void SetUp() override
    {
        // Must come first: the lines below read the synth that the base fixture provides.
        ControlsFixture::SetUp();
        root = synth->Root();
        preset = root->GetPreset();
        layer = root->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        runtime = dynamic_cast<CMidiLayer*>(GetLayerRuntime(layer));
        ASSERT_NE(runtime, nullptr);
        // Chosen by its type flag, not by a name, so the tests hold for whichever parameter is
        // found.
        target = FindParameter(layer, PT_MODULATEABLE);
        ASSERT_NE(target, nullptr);
        // The middle of the range leaves room for modulation both ways, and later checks count on
        // this 0.5.
        target->SetValue(0.5f, false, true);
    }
    // A routing from a source number into the target; returns its matrix entry index.
    int Route(int source, int depth, int mode = 128, int via = -1)
    {
        SRoutingValues v;
        // Sources are stored one step up in units of 128, which keeps 0 for none: number 3 becomes
        // 512, and the default via of -1 becomes 0.
        v.source = (source + 1) * 128;
        v.via = (via + 1) * 128;
        // In additive mode 8192 is no modulation: 8192 + 4096 is a depth of +0.5 and 8192 - 2048
        // is -0.25. In scaling mode the depth counts from 0, as a share of the full scale.
        v.depth = depth;
        // 128 adds the source to the value, shown as (+) in the help text; 0 scales the value,
        // shown as (x).
        v.mode = mode;
        return preset->AddModulation(target, v, true);
    }
    std::string SourceId(int number) const
    {
        const char* id = runtime->GetModulationSourceId(number);
        // A null id becomes an empty string, because a std::string must not be built from null.
        return id ? id : "";
    }
    std::string SourceName(int number) const
    {
        CParameterValueList* names = runtime->GetModulationSourceNames(false);
        // The name list has the same offset as the stored source number: the entry of source n is
        // at n + 1.
        const SValueListItem* item = names ? names->GetItem(number + 1) : nullptr;
        return item ? item->displayText : "";
    }

    // Borrowed pointers into the synth's tree and engine, set in SetUp and not freed here.
    CMasterChunkInstance* root = nullptr;
    CComplexMidiSynthPreset* preset = nullptr;
    CChunkInstance* layer = nullptr;
    CMidiLayer* runtime = nullptr;
    CParameter* target = nullptr;
};
}  // namespace

TEST_F(ModulateableControlTest, BindsToItsParameterAndClampsValues)
{
    SOffscreenFrame f;
    CModulateableControl* c = MakeControl(target);
    f.frame->addView(c);
    c->Init();
    EXPECT_TRUE(c->isTypeOf("CModulateableControl"));
    EXPECT_TRUE(c->isTypeOf("CBaseControl"));
    EXPECT_EQ(c->GetMainParameter(), target);
    EXPECT_EQ(c->GetMainTag(), uint32_t(ControlTagOf(target)));
    // The control keeps its tag unsigned and the view's tag is signed, hence the casts in these
    // comparisons.
    EXPECT_EQ(c->getTag(), int32_t(c->GetMainTag()));
    EXPECT_FLOAT_EQ(c->getValue(), 0.5f);
    EXPECT_FLOAT_EQ(c->GetBaseValue(), 0.5f);
    EXPECT_FLOAT_EQ(c->getMax(), 1.0f);
    // Fatal, because the group is looked up again and dereferenced after the control is detached.
    ASSERT_NE(EditorOf(target->GetOwner())->FindControlGroupByTag(c->getTag()), nullptr);
    c->setValue(1.7f);
    EXPECT_FLOAT_EQ(c->getValue(), 1.0f);
    c->setValue(-0.2f);
    EXPECT_FLOAT_EQ(c->getValue(), 0.0f);
    CColor shaded;
    // The first factor scales the colour channels and the second the alpha, with fractions cut
    // off: 255 * 0.5 = 127.5 gives 127. For the highlight, 150, 214 and 255 halve to 75, 107 and
    // 127.
    EXPECT_EQ(*c->GetModulatorColor(&shaded, 1.0f, 0.5f), CColor(242, 164, 64, 127));
    EXPECT_EQ(*c->GetHighlightColor(&shaded, 0.5f, 1.0f), CColor(75, 107, 127, 255));

    // Detached, it is out of its group and holds no parameter.
    c->Detach();
    EXPECT_EQ(c->GetMainParameter(), nullptr);
    // The emptied group stays registered, and the control still knows its main tag, which is how
    // it is found here.
    EXPECT_EQ(EditorOf(target->GetOwner())->FindControlGroupByTag(int32_t(c->GetMainTag()))->GetCount(), 0);
    c->Attach();
    // Attaching alone binds the parameter again; Init is not repeated.
    EXPECT_EQ(c->GetMainParameter(), target);
}

TEST_F(ModulateableControlTest, ListValuedControlShowsWholeEntriesAndKeepsTheBaseValue)
{
    CParameter* list = FindParameter(root, PT_DISCRETE);
    // Goes on from the last match until a list has at least four entries, so that 2.7 lies below
    // the maximum of 3 and is not clamped. If none is found the pointer ends as null and the
    // assertion stops the test.
    while (list && (!list->GetValueList() || list->GetValueList()->GetItemCount() < 4))
        list = FindParameter(root, PT_DISCRETE, list);
    ASSERT_NE(list, nullptr);
    SOffscreenFrame f;
    CModulateableControl* c = MakeControl(list);
    f.frame->addView(c);
    c->Init();
    EXPECT_TRUE(c->IsListValued());
    EXPECT_FLOAT_EQ(c->getMax(), float(list->GetValueList()->GetItemCount() - 1));
    c->setValue(2.7f);
    // The shown value is cut to a whole entry, not rounded to 3, while the base value keeps the
    // fraction.
    EXPECT_FLOAT_EQ(c->getValue(), 2.0f);
    EXPECT_FLOAT_EQ(c->GetBaseValue(), 2.7f);
}

TEST_F(ModulateableControlTest, HelpTextListsEveryRouting)
{
    SOffscreenFrame f;
    CModulateableControl* c = MakeControl(target);
    f.frame->addView(c);
    c->Init();
    CPoint p(20, 20);
    char help[512];
    c->onMouseEntered(p, CButtonState());
    // The length passed is one less than the buffer, leaving room for the terminating zero; the
    // other text calls do the same.
    c->GetHelpText(help, 511);
    const SResourceString* none = engine->FindResourceString("NoModulationSourcesString");
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(help, none->GetName());

    const int velocity = CComplexMidiSynth::kSourceVelocity, key = CComplexMidiSynth::kSourceKeyTrack;
    ASSERT_GE(Route(velocity, 8192 + 2048), 0);
    // A scaling routing with velocity as its via source, so that the second line shows both the
    // (x) sign and the via part.
    ASSERT_GE(Route(key, 4096, 0, velocity), 0);
    c->onMouseEntered(p, CButtonState());
    c->GetHelpText(help, 511);
    const SResourceString* some = engine->FindResourceString("ModulationSourcesString");
    ASSERT_NE(some, nullptr);
    // Routings are numbered from 1 in the order they were added.
    const std::string expected = std::string(some->GetName()) + ":\n\n1: (+) " + SourceName(velocity) + "\n2: (x) " +
                                 SourceName(key) + " via: " + SourceName(velocity) + "\n";
    EXPECT_EQ(help, expected);
}

TEST_F(ModulateableControlTest, LabelBindsTheDepthOfTheHighlightedSourcesRouting)
{
    const int velocity = CComplexMidiSynth::kSourceVelocity;
    const int entry = Route(velocity, 8192 + 4096);
    ASSERT_GE(entry, 0);
    SOffscreenFrame f;
    CModulateableControl* c = MakeControl(target);
    f.frame->addView(c);
    c->Init();

    // An id the layer does not have binds nothing.
    c->SetValueLabel("NoSuchSource");
    EXPECT_EQ(c->GetModulationSlotIndex(), -1);
    EXPECT_EQ(c->GetMatrixEntryIndex(), -1);
    // With no routing bound, the depth value rests at 0.5.
    EXPECT_FLOAT_EQ(c->GetDepthValue(), 0.5f);
    EXPECT_EQ(c->GetDepthParameter(), nullptr);
    // A tag that is neither the main nor the depth tag is ignored, and the control stays on its
    // main parameter.
    c->SelectParameterByTag(12345);
    EXPECT_EQ(c->GetParameter(), target);

    const std::string id = SourceId(velocity);
    ASSERT_FALSE(id.empty());
    c->SetValueLabel(id.c_str());
    // The label keeps at most 15 characters, so a longer id is compared in its shortened form.
    EXPECT_STREQ(c->GetValueLabel(), id.substr(0, 15).c_str());
    EXPECT_EQ(c->GetModulationSlotIndex(), 0);
    // The index in the whole matrix, as returned when the routing was added; the slot index above
    // is 0 for the parameter's only routing.
    EXPECT_EQ(c->GetMatrixEntryIndex(), entry);
    CModMatrixEntryChunkInstance* node = root->GetModMatrix()->GetEntry(entry);
    // The very parameter inside the matrix entry is bound, not a copy, so the pointer is good only
    // as long as the entry exists.
    ASSERT_EQ(c->GetDepthParameter(), &node->DepthParameter());
    EXPECT_EQ(c->GetDepthTag(), uint32_t(ControlTagOf(&node->DepthParameter())));

    // Switched to the depth tag, the control edits the routing's depth through the entry's editor.
    c->SelectParameterByTag(int32_t(c->GetDepthTag()));
    EXPECT_TRUE(c->IsEditingDepth());
    EXPECT_EQ(c->getListener(), EditorOf(node));
    EXPECT_FLOAT_EQ(c->GetDepthValue(), node->DepthParameter().GetScaledValue());
    // The value is now in the depth's own units, 12288, not in 0..1. That is why 10000 below is
    // accepted without being clamped to 1.
    EXPECT_FLOAT_EQ(c->getValue(), float(8192 + 4096));
    c->setValue(10000.0f);
    EXPECT_FLOAT_EQ(c->GetDepthValue(), 10000.0f);
    EXPECT_FLOAT_EQ(c->GetBaseValue(), 0.5f);
    // The same label again does not search again (which would reset the depth value).
    c->SetValueLabel(id.c_str());
    EXPECT_FLOAT_EQ(c->GetDepthValue(), 10000.0f);
    c->SelectParameterByTag(int32_t(c->GetMainTag()));
    EXPECT_FALSE(c->IsEditingDepth());
    EXPECT_EQ(c->getListener(), EditorOf(target->GetOwner()));
    EXPECT_FLOAT_EQ(c->getValue(), 0.5f);
}

TEST_F(ModulateableControlTest, RemovedMatrixEntryLetsGoOfItsDepthParameter)
{
    const int velocity = CComplexMidiSynth::kSourceVelocity;
    const int entry = Route(velocity, 8192 + 4096);
    ASSERT_GE(entry, 0);
    SOffscreenFrame f;
    CModulateableControl* c = MakeControl(target);
    f.frame->addView(c);
    c->Init();
    c->SetValueLabel(SourceId(velocity).c_str());
    ASSERT_NE(c->GetDepthParameter(), nullptr);
    // Switched to the depth before the removal, so that the control's tag, listener and current
    // parameter all belong to the entry about to go.
    c->SelectParameterByTag(int32_t(c->GetDepthTag()));
    ASSERT_TRUE(c->IsEditingDepth());

    // The entry goes, with its editor and the depth tag's group.
    root->GetModMatrix()->SetItemCount(entry, true, true);
    // The new count equals the removed index: the routing was the last entry, so cutting the list
    // to that length drops it alone.
    ASSERT_EQ(root->GetModMatrix()->GetEntryCount(), entry);
    EXPECT_EQ(c->GetDepthParameter(), nullptr);
    // A depth tag of 0 stands for no depth bound.
    EXPECT_EQ(c->GetDepthTag(), 0u);
    EXPECT_FALSE(c->IsEditingDepth());
    EXPECT_EQ(c->GetParameter(), target);
    EXPECT_EQ(c->getTag(), int32_t(c->GetMainTag()));
    // The listener has to fall back to the target's editor, as the entry's own editor went with
    // the entry.
    EXPECT_EQ(c->getListener(), EditorOf(target->GetOwner()));
    // Detaching then reads nothing of the freed entry.
    c->Detach();
    EXPECT_EQ(c->GetMainParameter(), nullptr);
}

TEST_F(ModulateableControlTest, TooltipShowsTheModulatedRangeOfTheHighlightedSource)
{
    const int velocity = CComplexMidiSynth::kSourceVelocity;
    SOffscreenFrame f;
    CModulateableControl* c = MakeControl(target);
    f.frame->addView(c);
    c->Init();
    char title[128], text[128];
    c->GetTooltip(title, text, 127);
    // The name the resource strings give the parameter, else its node path.
    char full[256], value[64], key[128];
    target->GetFullName(full, nullptr, 255, ':', true);
    target->GetValueText(value, 63, 0);
    // Without a resource key nothing is looked up, and the title falls back to the full name.
    const SResourceString* named = c->GetResourceKey(key, 127) ? engine->FindResourceString(key) : nullptr;
    EXPECT_STREQ(title, named && named->GetName() ? named->GetName() : full);
    // With no source highlighted, the text is the plain value and not a range.
    EXPECT_STREQ(text, value);

    struct Case
    {
        int depth, mode;
        // Expected ends as shares of the full scale. A depth of 8192 - 2048 is -0.25, so 0.5 falls
        // to 0.25 and that end comes first; scaling by a quarter gives 0.75 * 0.5 = 0.375.
        float low, high;
    };
    // Additive: base 0.5 plus depth times the source's 0..1 range, low written first even for a
    // negative depth; scaling: high = base, low = (1 - depth) x high.
    for (const Case& k : {Case {8192 + 4096, 128, 0.5f, 1.0f}, Case {8192 - 2048, 128, 0.25f, 0.5f},
                          Case {kParameterFullScale / 4, 0, 0.375f, 0.5f}})
    {
        // Drops the routing of the round before, so the velocity source has just one routing to be
        // found.
        preset->RemoveAllModulations(target, true);
        ASSERT_GE(Route(velocity, k.depth, k.mode), 0);
        // Clearing the label forces a new search: setting the same label twice is skipped, and the
        // control would miss the new routing.
        c->SetValueLabel("");
        c->SetValueLabel(SourceId(velocity).c_str());
        c->SelectParameterByTag(int32_t(c->GetDepthTag()));
        c->GetTooltip(title, text, 127);
        EXPECT_EQ(std::string(title), SourceName(velocity) + " -> " + target->GetName());
        char low[16], high[16];
        // Expected texts go through the parameter's own formatter, so the check does not depend on
        // its units.
        target->FormatValueText(int32_t(k.low * float(kParameterFullScale)), low, 15, 0);
        target->FormatValueText(int32_t(k.high * float(kParameterFullScale)), high, 15, 0);
        EXPECT_EQ(std::string(text), std::string(low) + " -> " + high) << k.depth;
        // Back to the main parameter, so the next round does not remove a routing whose depth is
        // still being edited.
        c->SelectParameterByTag(int32_t(c->GetMainTag()));
    }
}

TEST_F(ModulateableControlTest, DisplayValueFollowsTheNewestVoice)
{
    const int velocity = CComplexMidiSynth::kSourceVelocity;
    SOffscreenFrame f;
    CModulateableControl* c = MakeControl(target);
    f.frame->addView(c);
    c->Init();
    SetAnimation(1);
    EXPECT_TRUE(c->UpdateOnIdle());
    // A display value of -1 means there is nothing to show. It takes a routing, a sounding voice
    // and animation switched on to get another one, and the steps below add or take away one at a
    // time.
    EXPECT_FLOAT_EQ(c->GetDisplayValue(), -1.0f);  // no routing
    ASSERT_GE(Route(velocity, 8192 + 4096), 0);
    EXPECT_TRUE(c->UpdateOnIdle());
    EXPECT_FLOAT_EQ(c->GetDisplayValue(), -1.0f);  // no voice
    NoteOn(64);
    // Any setting but off computes it.
    EXPECT_TRUE(c->UpdateOnIdle());
    // Base 0.5 plus a depth of 0.5 times the velocity, which lies in 0..1: above 0.5 for a
    // sounding note and at most 1.
    EXPECT_GT(c->GetDisplayValue(), 0.5f);
    EXPECT_LE(c->GetDisplayValue(), 1.0f);
    SetAnimation(0);
    EXPECT_TRUE(c->UpdateOnIdle());
    // Switching animation off clears the value on the next idle call, although the routing is
    // still there and no note-off was sent.
    EXPECT_FLOAT_EQ(c->GetDisplayValue(), -1.0f);
}
