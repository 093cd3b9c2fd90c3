// The modulator, multistage-envelope and step-LFO editors: the bounds they keep while controls edit.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "gui/framework/tests/FrameworkTestSupport.h"
#include "gui/modviews/ModulatorEditors.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"

using namespace framework_test;

namespace
{
// Both casts give null on a mismatch, so a null layer, a layer that is no container and a missing
// child all end as one null result that AddTo can test.
CCollectionChunkInstance* Collection(CChunkInstance* layer, int type)
{
    auto* container = dynamic_cast<CContainerChunkInstance*>(layer);
    return container ? dynamic_cast<CCollectionChunkInstance*>(container->FindChildOfType(type)) : nullptr;
}

// Plays one whole control gesture: the value is set and announced between beginEdit and endEdit,
// so the tests reach the editor through a control instead of calling ValidateValue themselves.
void Edit(CTestKnob& knob, float value)
{
    knob.beginEdit();
    knob.setValue(value);
    knob.NotifyValueChanged();
    knob.endEdit();
}

class ModulatorEditors : public ::testing::Test
{
protected:
    // Returns null when the layer has no such collection, so each test asserts the result before
    // using it.
    CChunkInstance* AddTo(int collectionType, int chunkType)
    {
        CCollectionChunkInstance* c = Collection(f.Root()->GetLayerNode(0), collectionType);
        return c ? c->AddNewItem(chunkType, -1, true, true) : nullptr;
    }
    SSynthFixture f;
};
}  // namespace

TEST_F(ModulatorEditors, FactoryMakesThemByChunkType)
{
    CChunkInstance* modulator = AddTo(CT_SYNTH_MODULES, CT_MODULATOR);
    CChunkInstance* mseg = AddTo(CT_MODULATION_SOURCES, CT_MULTISTAGE_ENVELOPE);
    CChunkInstance* steps = AddTo(CT_MODULATION_SOURCES, CT_SEQUENCER_LFO);
    ASSERT_TRUE(modulator && mseg && steps);
    // typeid of a dereferenced pointer gives the dynamic type, so a base or a derived editor class
    // would fail here, where a dynamic_cast would let a derived one pass.
    EXPECT_EQ(typeid(*EditorOf(modulator)), typeid(CModulatorEditor));
    EXPECT_EQ(typeid(*EditorOf(mseg)), typeid(CMSEGEnvelopeEditor));
    EXPECT_EQ(typeid(*EditorOf(steps)), typeid(CSequencerLFOEditor));
}

TEST_F(ModulatorEditors, ModulatorCapsFsByTheNumberInItsKey)
{
    CChunkInstance* modulator = AddTo(CT_SYNTH_MODULES, CT_MODULATOR);
    ASSERT_NE(modulator, nullptr);
    // ValidateValue below is called with the bare index 21, so this stops the test if the
    // parameters are ever reordered.
    ASSERT_STREQ(modulator->GetParameter(21)->GetId(), "fs");
    struct SCase
    {
        const char* key;
        float in, out;
        bool changed;
    };
    // The inputs lie on both sides of a bound: with "m3", 6 passes unchanged and reports false,
    // while 7 comes back as 6 and reports true.
    const SCase cases[] = {
        {"m1", 3, 2, true}, {"m2", 3, 3, false}, {"m3", 6, 6, false}, {"m3", 7, 6, true},
        {"m4", 9, 7, true}, {"m4", 1, 1, false},
        // No bound for any other character.
        {"m5", 50, 50, false}, {"mx", 50, 50, false}, {"m", 50, 50, false},
    };
    const std::string name = modulator->GetName();
    for (const SCase& c : cases)
    {
        modulator->SetKeyAndName(c.key, name.c_str());
        // ValidateValue corrects its argument in place, so it gets a copy and c.in stays as it was
        // for the messages.
        float v = c.in;
        const bool changed = EditorOf(modulator)->ValidateValue(21, v);
        EXPECT_EQ(changed, c.changed) << c.key << " " << c.in;
        EXPECT_FLOAT_EQ(v, c.out) << c.key << " " << c.in;
    }
    // Only "fs" is bounded.
    modulator->SetKeyAndName("m1", name.c_str());
    // 9 is above all the caps in the table, so a bound wrongly applied to the neighbouring index
    // 20 would show.
    float v = 9;
    EXPECT_FALSE(EditorOf(modulator)->ValidateValue(20, v));
}

TEST_F(ModulatorEditors, MultistageLoopBordersStayInOrder)
{
    CChunkInstance* mseg = AddTo(CT_MODULATION_SOURCES, CT_MULTISTAGE_ENVELOPE);
    ASSERT_NE(mseg, nullptr);
    ASSERT_STREQ(mseg->GetParameter(13)->GetId(), "ls");
    ASSERT_STREQ(mseg->GetParameter(14)->GetId(), "le");
    ASSERT_STREQ(mseg->GetParameter(19)->GetId(), "ns");
    CParameter* ls = mseg->GetParameter(13);
    CParameter* le = mseg->GetParameter(14);
    CParameter* ns = mseg->GetParameter(19);
    ns->SetValue(ns->GetScaledValue(), false, true);
    // ns holds the index of the last stage, as Synced in the envelope view tests stores stages -
    // 1, so this is also the highest value le may take.
    const float stages = ns->GetScaledValue();
    ASSERT_GT(stages, 0.0f);
    le->SetValue(stages, false, true);
    ls->SetValue(0, false, true);
    // Read back, so the expectations use what the parameter really holds and not what was asked
    // for.
    const float end = le->GetScaledValue();
    CBaseEditor* editor = EditorOf(mseg);
    float v = end + 1;
    EXPECT_TRUE(editor->ValidateValue(13, v));
    EXPECT_FLOAT_EQ(v, end);
    // The upper bound of le is ns, not its own present value: stages + 1 must come back as stages.
    v = stages + 1;
    EXPECT_TRUE(editor->ValidateValue(14, v));
    EXPECT_FLOAT_EQ(v, stages);
    // Through a control: the loop end stops at the loop start.
    ls->SetValue(end, false, true);
    const float start = ls->GetScaledValue();
    // With a start of 0 the edit to 0 below would end at the same value without any bound at work.
    ASSERT_GT(start, 0.0f);
    CTestKnob knob(VSTGUI::CRect(0, 0, 10, 10), le, mseg);
    knob.Init();
    Edit(knob, 0.0f);
    EXPECT_FLOAT_EQ(le->GetScaledValue(), start);
    // The knob is a local and is destroyed before the fixture's f, so it is detached while both
    // still exist.
    knob.Detach();
    v = 0.5f;
    EXPECT_FALSE(editor->ValidateValue(12, v));
    EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST_F(ModulatorEditors, StepLfoSyncSetsTheRateAndTheLoopStartFollowsTheSteps)
{
    CChunkInstance* lfo = AddTo(CT_MODULATION_SOURCES, CT_SEQUENCER_LFO);
    ASSERT_NE(lfo, nullptr);
    ASSERT_STREQ(lfo->GetParameter(2)->GetId(), "fq");
    ASSERT_STREQ(lfo->GetParameter(7)->GetId(), "sm");
    ASSERT_STREQ(lfo->GetParameter(25)->GetId(), "ls");
    ASSERT_STREQ(lfo->GetParameter(26)->GetId(), "ns");
    CParameter* fq = lfo->GetParameter(2);
    CParameter* ls = lfo->GetParameter(25);
    CParameter* ns = lfo->GetParameter(26);
    CTestKnob sync(VSTGUI::CRect(0, 0, 10, 10), lfo->GetParameter(7), lfo);
    CTestKnob steps(VSTGUI::CRect(0, 0, 10, 10), ns, lfo);
    sync.Init();
    steps.Init();
    // Nothing else writes fq from here on, so its later step from 0 to 1 can only come from the
    // edit of sm.
    fq->SetValue(0.0f, false, true);
    Edit(sync, 0.0f);
    EXPECT_FLOAT_EQ(fq->GetScaledValue(), 0.0f);
    Edit(sync, 1.0f);
    EXPECT_FLOAT_EQ(fq->GetScaledValue(), 1.0f);

    // ns goes up first, so that 10 is a valid loop start when ls is written.
    ns->SetValue(15, false, true);
    ls->SetValue(10, false, true);
    ASSERT_FLOAT_EQ(ls->GetScaledValue(), 10.0f);
    Edit(steps, 4.0f);
    EXPECT_FLOAT_EQ(ns->GetScaledValue(), 4.0f);
    EXPECT_FLOAT_EQ(ls->GetScaledValue(), 4.0f);
    // Lowering ns to 4 pulled ls from 10 down to 4; raising it to 12 must not bring the old 10
    // back.
    Edit(steps, 12.0f);
    EXPECT_FLOAT_EQ(ls->GetScaledValue(), 4.0f);
    sync.Detach();
    steps.Detach();
}
