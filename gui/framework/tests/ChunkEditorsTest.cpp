// The editors the factory makes for envelopes, LFOs, filters, arpeggiators, layers and the about
// dialog: the rules they tie their node's parameters together with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <typeinfo>

#include "gui/framework/ChunkEditors.h"
#include "gui/framework/EditorServices.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

using namespace framework_test;

namespace
{
// Searches depth first and tests a node before its children, so the first match from the top wins.
// The start node must not be null; null comes back when nothing matches.
CChunkInstance* FindNode(CChunkInstance* node, const std::function<bool(CChunkInstance*)>& match)
{
    if (match(node))
        return node;
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CChunkInstance* n = FindNode(node->GetChild(i), match))
            return n;
    return nullptr;
}

// The start node itself counts if it has the type.
CChunkInstance* FindType(CChunkInstance* root, int type)
{
    return FindNode(root, [type](CChunkInstance* n) { return n->GetChunkType() == type; });
}

// Gives null if the layer is no container, has no such child or the child is no collection; a
// dynamic_cast of null is null again, so the steps need no checks of their own.
CCollectionChunkInstance* Collection(CChunkInstance* layer, int type)
{
    auto* container = dynamic_cast<CContainerChunkInstance*>(layer);
    return container ? dynamic_cast<CCollectionChunkInstance*>(container->FindChildOfType(type)) : nullptr;
}

// A knob on a node's parameter, edited as the user would.
void Edit(CTestKnob& knob, float value)
{
    // Setting the value and reporting it are separate steps. The report is what brings the
    // editor's rules into play, and the begin and end calls frame it as one user edit.
    knob.beginEdit();
    knob.setValue(value);
    knob.NotifyValueChanged();
    knob.endEdit();
}
}  // namespace

TEST(ChunkEditors, StepGridSnapping)
{
    // Values and results are fractions from 0 to 1, written in 127ths to keep the grid readable.
    struct SCase
    {
        float value;
        int g;
        float expected;
    };
    // The points for size 1 lie one below multiples of 4, such as 3, 11 and 127. Values move up to
    // the next point and not to the nearest: in size 5, 70 goes to 127.
    const SCase cases[] = {
        {10.0f / 127, 1, 11.0f / 127}, {1.0f / 127, 1, 3.0f / 127}, {127.0f / 127, 1, 127.0f / 127},
        {10.0f / 127, 2, 15.0f / 127}, {70.0f / 127, 5, 127.0f / 127},
        // Outside the grid's five sizes the value stays.
        {10.0f / 127, 0, 10.0f / 127}, {10.0f / 127, 6, 10.0f / 127}, {10.0f / 127, -3, 10.0f / 127},
    };
    for (const SCase& c : cases)
        EXPECT_FLOAT_EQ(SnapToStepGrid(c.value, c.g), c.expected) << c.value * 127 << " g " << c.g;
}

TEST(ChunkEditors, FactoryMakesTheEditorOfEachKind)
{
    SSynthFixture f;
    CChunkInstance* layer = f.Root()->GetLayerNode(0);
    ASSERT_NE(layer, nullptr);
    // Comparing typeid on the object demands exactly this class; a dynamic_cast would let a
    // derived editor pass too.
    EXPECT_EQ(typeid(*EditorOf(layer)), typeid(CLayerEditor));
    CChunkInstance* adsr = FindType(layer, CT_ADSR_ENVELOPE);
    ASSERT_NE(adsr, nullptr);
    EXPECT_EQ(typeid(*EditorOf(adsr)), typeid(CADSREnvelopeEditor));
    // The LFO is added here, so the test does not depend on the layer having one from the start.
    CChunkInstance* lfo = Collection(layer, CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(typeid(*EditorOf(lfo)), typeid(CLFOEditor));
}

TEST(ChunkEditors, EnvelopeTimesSnapToTheStepGridWhenSnappingIsOn)
{
    SSynthFixture f;
    CChunkInstance* adsr = FindType(f.Root()->GetLayerNode(0), CT_ADSR_ENVELOPE);
    ASSERT_NE(adsr, nullptr);
    // The test reaches parameters by index. Checking the ids first makes a reordered parameter
    // table fail here and not as a puzzling wrong value later.
    ASSERT_STREQ(adsr->GetParameter(11)->GetId(), "sb");
    ASSERT_STREQ(adsr->GetParameter(19)->GetId(), "st");
    ASSERT_STREQ(adsr->GetParameter(1)->GetId(), "at");
    CParameter* snap = adsr->GetParameter(11);
    CParameter* steps = adsr->GetParameter(19);
    CParameter* attack = adsr->GetParameter(1);
    CTestKnob knob(CRect(0, 0, 10, 10), attack, adsr);
    knob.Init();
    // With snapping off the edit must go through unchanged, which shows that the later 11 comes
    // from the grid.
    snap->SetValue(0.0f, false, true);
    Edit(knob, 10.0f / 127);
    EXPECT_NEAR(attack->GetScaledValue(), 10.0f / 127, 1e-4f);
    snap->SetValue(1.0f, false, true);
    // Continuous and list kinds take the plain number, other kinds take 128ths, so 128 stands for
    // one unit. The check below demands 1 either way.
    steps->SetIntValue(steps->IsContinuousType() || steps->IsListType() ? 1 : 128);
    ASSERT_TRUE(snap->IsOn());
    ASSERT_EQ(steps->GetIntValue(), 1);
    Edit(knob, 10.0f / 127);
    EXPECT_NEAR(attack->GetScaledValue(), 11.0f / 127, 1e-4f);
    // The snapped value also goes back into the knob that made the edit, or it would show 10 while
    // the parameter holds 11.
    EXPECT_NEAR(knob.getValue(), 11.0f / 127, 1e-6f);
    // The knob lives on the stack, so it is taken off its parameter before it goes out of scope.
    knob.Detach();
}

TEST(ChunkEditors, LfoSyncAtFullSetsTheFrequency)
{
    SSynthFixture f;
    CChunkInstance* lfo = Collection(f.Root()->GetLayerNode(0), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    ASSERT_STREQ(lfo->GetParameter(7)->GetId(), "sm");
    ASSERT_STREQ(lfo->GetParameter(2)->GetId(), "fq");
    CTestKnob sync(CRect(0, 0, 10, 10), lfo->GetParameter(7), lfo);
    CTestKnob frequency(CRect(0, 0, 10, 10), lfo->GetParameter(2), lfo);
    sync.Init();
    frequency.Init();
    // Starting from 0 makes sure that a 1 found later was set by the sync rule.
    lfo->GetParameter(2)->SetValue(0.0f, false, true);
    // Half way up, the rule must not act; only the full value sets the frequency.
    Edit(sync, 0.5f * sync.getMax());
    EXPECT_NE(lfo->GetParameter(2)->GetScaledValue(), 1.0f);
    Edit(sync, 1.0f);
    EXPECT_FLOAT_EQ(lfo->GetParameter(2)->GetScaledValue(), 1.0f);
    // The other knob is checked only after the waiting messages have been handled.
    f.editor->HandleEngineMessages();
    // The change came back through the tree's callback to the other control.
    EXPECT_FLOAT_EQ(frequency.getValue(), 1.0f);
    sync.Detach();
    frequency.Detach();
}

TEST(ChunkEditors, FilterModeResetsAShapeItDoesNotAllow)
{
    SSynthFixture f;
    // The node is found by its shape: no children, and lists at indexes 4 and 5. The count has to
    // be tested first, as it guards the two index accesses.
    CChunkInstance* node = FindNode(f.Root(), [](CChunkInstance* n) {
        return n->GetParameterCount() > 5 && n->GetParameter(4)->GetType() != PT_STRING &&
               n->GetParameter(5)->GetType() != PT_STRING && n->GetParameter(4)->IsListType() &&
               n->GetParameter(5)->IsListType() && n->GetChildCount() == 0;
    });
    ASSERT_NE(node, nullptr);
    CParameter* mode = node->GetParameter(4);
    CParameter* shape = node->GetParameter(5);
    // The editor serves the node for this test.
    CBaseEditor* previous = EditorOf(node);
    {
        // The inner block ends the life of this editor, and of the knob using it, before the
        // earlier one is put back.
        CFilterEditor editor(previous ? previous->GetParentEditor() : nullptr, node);
        CTestKnob knob(CRect(0, 0, 10, 10), mode, node);
        knob.Init();
        struct SCase
        {
            int m, s;
            bool reset;
        };
        // Whether a shape is allowed depends on the mode: shape 5 stays in mode 1 but is reset in
        // mode 4, where 9 stays.
        const SCase cases[] = {{3, 2, true}, {4, 9, false}, {4, 5, true}, {1, 6, true}, {1, 5, false},
                               {2, 3, false}, {5, 2, true}, {7, 7, false}};
        for (const SCase& c : cases)
        {
            // Pairs beyond the end of either list are passed over, since the value could not be
            // set as written.
            if (float(c.s) > float(shape->GetValueCount() - 1) || float(c.m) > knob.getMax())
                continue;
            // The shape is set first, so that the following mode change is what triggers the rule.
            shape->SetValue(float(c.s), false, true);
            ASSERT_EQ(int(shape->GetScaledValue()), c.s);
            Edit(knob, float(c.m));
            EXPECT_EQ(int(shape->GetScaledValue()), c.reset ? 0 : c.s) << "mode " << c.m << " shape " << c.s;
        }
        knob.Detach();
    }
    // The node outlives the local editor and would otherwise be left without its former one.
    node->SetEditor(previous);
}

TEST(ChunkEditors, LayerHighlightLabelsTargetsAndSurvivesTheirRemoval)
{
    SSynthFixture f;
    CChunkInstance* layer = f.Root()->GetLayerNode(0);
    auto* layerEditor = dynamic_cast<CLayerEditor*>(EditorOf(layer));
    ASSERT_NE(layerEditor, nullptr);
    CCollectionChunkInstance* sources = Collection(layer, CT_MODULATION_SOURCES);
    CChunkInstance* lfo = sources->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    CParameter* target = nullptr;
    // The loop ends at the first parameter that can be modulated.
    for (int i = 0; i < lfo->GetParameterCount() && !target; ++i)
        if (lfo->GetParameter(i)->GetType() == PT_MODULATEABLE)
            target = lfo->GetParameter(i);
    ASSERT_NE(target, nullptr);

    // A routing from the layer's first named source to the LFO's parameter.
    ILayerRuntime* runtime = layer->GetChunkObject()->GetLayerRuntime();
    ASSERT_NE(runtime, nullptr);
    CParameterValueList* names = runtime->GetModulationSourceNames(true);
    ASSERT_NE(names, nullptr);
    ASSERT_GT(names->GetItemCount(), 2);
    const int s = 1;
    const char* name = names->GetItem(s)->displayText;
    SRoutingValues values{};
    // The source is given in 128ths, so index 1 becomes 128.
    values.source = s * 128;
    // A negative result means that the routing was not made.
    ASSERT_GE(f.synth->GetPreset()->AddModulation(target, values, true), 0);

    // On the heap, since it has to go in the middle of the test, before the parameter it is bound
    // to.
    auto* knob = new CTestKnob(CRect(0, 0, 10, 10), target, lfo);
    knob->Init();
    layerEditor->ShowModulationSource(name);
    // The knob's label holds 15 characters of the name, while the layer's parameter below keeps it
    // whole.
    EXPECT_STREQ(knob->GetValueLabel(), std::string(name).substr(0, 15).c_str());
    EXPECT_EQ(layerEditor->GetTargetCount(), 1);
    auto* msfl = dynamic_cast<CStringParameter*>(layer->FindParameter("msfl"));
    ASSERT_NE(msfl, nullptr);
    EXPECT_STREQ(msfl->GetText(), name);

    // The target's module goes (its knob with it); clearing the highlight then finds nothing.
    knob->forget();
    // The knob is released first because removing the LFO takes its parameter away as well.
    sources->RemoveItem(lfo, true, true);
    layerEditor->ShowModulationSource("");
    EXPECT_EQ(layerEditor->GetTargetCount(), 0);
    EXPECT_STREQ(layerEditor->GetSelectedModulationSource(), "");
}

TEST(ChunkEditors, NewsAddressEncodesItsReferrer)
{
    SetNewsPageSettings("https://news.example", "Velmora 3?x=1");
    char address[256];
    ASSERT_TRUE(CAboutDialogEditor::BuildNewsAddress(42, address, sizeof(address)));
    // The space, the question mark and the equals sign are escaped as %20, %3F and %3D; left as
    // they are, they could be read as part of the query itself.
    EXPECT_STREQ(address, "https://news.example/gotonews.aspx?newsId=42&referrer=Velmora%203%3Fx%3D1");
    // Twenty bytes hold the host part but not even its closing zero, and the call must report
    // that.
    EXPECT_FALSE(CAboutDialogEditor::BuildNewsAddress(42, address, 20));
    // These settings are shared by the whole process, so the example values are replaced before
    // other tests run.
    SetNewsPageSettings("https://www.corvaneaudio.com", "Velmora3");
}
