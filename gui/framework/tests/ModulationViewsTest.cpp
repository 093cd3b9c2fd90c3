// The root editor's modulation views: adding modulations from a named source, highlighting a
// source's targets, selecting matrix entries and switching the matrix view's filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/framework/ChunkEditors.h"
#include "gui/framework/EditorServices.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"

using namespace framework_test;

namespace
{
// The matrix view double: records what the root editor tells it.
class CMatrixViewDouble : public CBaseView, public IModMatrixView
{
public:
    // The editor and the name "MM" given here are the double's one link to the editor. The tests
    // pass it nowhere else, yet expect the editor's filter and selection calls to arrive.
    explicit CMatrixViewDouble(CBaseEditor* editor)
        : CBaseView(CRect(0, 0, 10, 10), editor, nullptr, nullptr, nullptr, "MM")
    {
    }
    void SetFilter(int mode, int scope, int source, uint32_t target) override
    {
        // One row for each call, in the order mode, scope, source, target; the tests read
        // positions 0 and 2 of the last row. The target is stored as 1 or 0, that is, whether one
        // was given at all.
        filters.push_back({mode, scope, source, int(target != 0)});
    }
    void SelectEntry(int entry) override { entries.push_back(entry); }
    void ScrollPage(int direction) override { scrolled += direction; }
    void RebuildSourceMenus() override { ++rebuilt; }
    std::vector<std::vector<int>> filters;
    std::vector<int> entries;
    int scrolled = 0, rebuilt = 0;
};

struct SModulationFixture : SSynthFixture
{
    // The base fixture has already built the editor and the preset tree when this body runs, so
    // both can be used here. The names list comes from the first layer's runtime and is what
    // SourceName indexes.
    SModulationFixture()
    {
        auto* container = dynamic_cast<CContainerChunkInstance*>(Root());
        main = container->FindChildOfType(CT_MAIN_DIALOG);
        matrixView = new CMatrixViewDouble(editor.get());
        layer = Root()->GetLayerNode(0);
        runtime = layer->GetChunkObject()->GetLayerRuntime();
        names = runtime->GetModulationSourceNames(true);
    }
    // This body runs before the base fixture is destroyed, so the editor still exists while the
    // controls detach from it. A control is detached first and then loses its reference.
    ~SModulationFixture()
    {
        for (CBaseControl* c : controls)
        {
            c->Detach();
            c->forget();
        }
        matrixView->forget();
    }
    // Filter controls bound to the Main Dialog's parameters 60 to 62.
    void AddFilterControls(bool withMode)
    {
        for (int index : {60, 61, 62})
        {
            // Without the mode control two knobs are made, for 61 and 62; with it there are three.
            if (index == 60 && !withMode)
                continue;
            auto* knob = new CTestKnob(CRect(0, 0, 10, 10), main->GetParameter(index), main);
            knob->Init();
            controls.push_back(knob);
        }
        // The lookup follows the loop, so the knobs are bound and initialised by the time the
        // editor searches for its controls.
        editor->LookUpControls();
    }
    // Walks the first layer's synth modules in child order and returns the first parameter of type
    // PT_MODULATEABLE, or nullptr when no module has one.
    CParameter* ModulateableTarget() const
    {
        auto* container = dynamic_cast<CContainerChunkInstance*>(layer);
        CChunkInstance* modules = container->FindChildOfType(CT_SYNTH_MODULES);
        for (int m = 0; m < modules->GetChildCount(); ++m)
            for (int i = 0; i < modules->GetChild(m)->GetParameterCount(); ++i)
                if (CParameter* p = modules->GetChild(m)->GetParameter(i); p->GetType() == PT_MODULATEABLE)
                    return p;
        return nullptr;
    }
    // The item is dereferenced at once, so the index has to lie inside the list.
    const char* SourceName(int s) const { return names->GetItem(s)->displayText; }

    CChunkInstance* main = nullptr;
    CMatrixViewDouble* matrixView = nullptr;
    CChunkInstance* layer = nullptr;
    ILayerRuntime* runtime = nullptr;
    CParameterValueList* names = nullptr;
    std::vector<CBaseControl*> controls;
};
}  // namespace

TEST(ModulationViews, AddingFromANamedSourceSelectsTheEntryAndLabelsTheMacro)
{
    SModulationFixture f;
    // This test adds no filter controls, so it makes the lookup call that AddFilterControls would
    // otherwise make.
    f.editor->LookUpControls();
    ASSERT_EQ(f.Root()->GetState(), kChunkStateApplied);
    CParameter* target = f.ModulateableTarget();
    ASSERT_NE(target, nullptr);
    // Index 12 is read further down, which needs at least 13 names.
    ASSERT_GT(f.names->GetItemCount(), 12);
    // Counts are compared with this starting value, so the test does not depend on how many
    // routings the initial sound has.
    const int entriesBefore = f.Root()->GetModulationCount();

    // A name the layer does not know adds nothing (no routing of source -1).
    EXPECT_EQ(f.editor->AddModulation("No Such Source", 0, target), -1);
    EXPECT_EQ(f.Root()->GetModulationCount(), entriesBefore);

    // "Easy 3" is source-name index 12; its label is empty, so it takes the target's name.
    const std::string easy3 = f.SourceName(12);
    CStringParameter* label = f.Root()->GetTextParameter("EZL3");
    ASSERT_NE(label, nullptr);
    label->SetValueFromText("", false);
    // The knob shows the same parameter that gets the modulation and exists before the call, so
    // the call has a control to label.
    auto* knob = new CTestKnob(CRect(0, 0, 10, 10), target, target->GetOwner());
    knob->Init();
    const int entry = f.editor->AddModulation(easy3.c_str(), 0, target);
    ASSERT_GE(entry, 0);
    EXPECT_EQ(f.Root()->GetModulationCount(), entriesBefore + 1);
    ASSERT_FALSE(f.matrixView->entries.empty());
    EXPECT_EQ(f.matrixView->entries.back(), entry);
    ASSERT_FALSE(f.editor->messages.empty());
    EXPECT_EQ(f.editor->messages.back(), "modulations changed");
    // A copy, because the label is read again after the second call and compared with this text.
    const std::string first = label->GetText();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first.find(' '), std::string::npos);
    // The knob carries at most the first 15 characters of the source name: an 18-character name
    // loses its last three, and a shorter one stays whole.
    EXPECT_STREQ(knob->GetValueLabel(), easy3.substr(0, 15).c_str());

    // The same source and target again: the existing entry, no second one, label kept.
    EXPECT_EQ(f.editor->AddModulation(easy3.c_str(), 0, target), entry);
    EXPECT_EQ(f.Root()->GetModulationCount(), entriesBefore + 1);
    EXPECT_EQ(std::string(label->GetText()), first);

    // Clearing the selection removes the labels in every layer.
    f.editor->SelectModulationEntry(-1);
    EXPECT_STREQ(knob->GetValueLabel(), "");
    EXPECT_STREQ(f.editor->GetHighlightedSource(), "");
    knob->Detach();
    knob->forget();
}

TEST(ModulationViews, HighlightWithoutFilterControlsStillLabelsTargets)
{
    SModulationFixture f;
    // False leaves out parameter 60, the mode control. The labels must still appear, while the
    // matrix view must receive no filter call.
    f.AddFilterControls(false);
    CParameter* target = f.ModulateableTarget();
    ASSERT_NE(target, nullptr);
    SRoutingValues values;
    // The source index is stored times 128, so 1 * 128 = 128 is source 1, the one whose name is
    // highlighted below.
    values.source = 1 * 128;
    // The routing goes straight into the preset and not through the editor, so the label checked
    // below comes from ShowModulationSource.
    ASSERT_GE(f.synth->GetPreset()->AddModulation(target, values, true), 0);
    auto* knob = new CTestKnob(CRect(0, 0, 10, 10), target, target->GetOwner());
    knob->Init();
    f.editor->ShowModulationSource(f.SourceName(1), -1, true);
    EXPECT_STREQ(knob->GetValueLabel(), std::string(f.SourceName(1)).substr(0, 15).c_str());
    EXPECT_TRUE(f.matrixView->filters.empty());
    knob->Detach();
    knob->forget();
}

TEST(ModulationViews, GestureOnAModulateableControlSwitchesTheMatrixFilter)
{
    SModulationFixture f;
    f.AddFilterControls(true);
    ASSERT_EQ(f.controls.size(), 3u);
    // A Master macro-like parameter filters by its source: 88 is "XP3Y", source 23.
    struct SCase
    {
        int masterIndex;
        int mode;
        int source;
    };
    // The pairs follow two offsets: 0 gives 10 and 11 gives 21, which is the index plus 10; 87
    // gives 22 and 90 gives 25, which is the index minus 65.
    for (const SCase& c : {SCase{0, 1, 10}, SCase{11, 1, 21}, SCase{87, 1, 22}, SCase{90, 1, 25}})
    {
        CParameter* p = f.Root()->GetParameter(c.masterIndex);
        // A case counts only where the root has a modulateable parameter at that index; others are
        // passed over.
        if (!p || p->GetType() != PT_MODULATEABLE)
            continue;
        // This knob lives on the stack, so it is detached at the end of the round but not
        // forgotten like the heap controls.
        CTestKnob knob(CRect(0, 0, 10, 10), p, f.Root());
        knob.Init();
        // Emptied for each case, so the last row read below comes from this gesture.
        f.matrixView->filters.clear();
        // The gesture has no value change between its begin and end; touching the control is
        // enough to switch the filter.
        knob.beginEdit();
        knob.endEdit();
        ASSERT_FALSE(f.matrixView->filters.empty()) << c.masterIndex;
        EXPECT_EQ(f.matrixView->filters.back()[0], c.mode);
        EXPECT_EQ(f.matrixView->filters.back()[2], c.source) << c.masterIndex;
        knob.Detach();
    }
    // Any other modulateable parameter filters by target.
    CParameter* target = f.ModulateableTarget();
    CTestKnob knob(CRect(0, 0, 10, 10), target, target->GetOwner());
    knob.Init();
    f.matrixView->filters.clear();
    knob.beginEdit();
    knob.endEdit();
    ASSERT_FALSE(f.matrixView->filters.empty());
    // Mode 2 stands for filtering by target, against mode 1 for the source cases above.
    EXPECT_EQ(f.matrixView->filters.back()[0], 2);
    knob.Detach();
}

TEST(ModulationViews, EditsOfAMatrixEntryRunTheHookOfTheEditedParameter)
{
    SModulationFixture f;
    CParameter* target = f.ModulateableTarget();
    ASSERT_NE(target, nullptr);
    SRoutingValues values;
    values.source = 1 * 128;
    const int entry = f.synth->GetPreset()->AddModulation(target, values, true);
    ASSERT_GE(entry, 0);
    // AddModulation's result doubles as the child index in the matrix; the checks on type and
    // index below confirm that before the node is used.
    CChunkInstance* node = f.Root()->GetModMatrix()->GetChild(entry);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetChunkType(), CT_MOD_MATRIX_ENTRY);
    ASSERT_EQ(node->GetIndex(), entry);
    struct SCase
    {
        int index;
        // The hook's text without the entry number, which the comparison appends: "via" for entry
        // 0 must be recorded as "via 0".
        std::string hook;
    };
    // The target (parameter 0) takes its path from the control's text and is edited last.
    for (const SCase& c : {SCase {1, "source 2"}, SCase {2, "via"}, SCase {3, "type"}, SCase {4, "amount"},
                           SCase {5, "curve"}})
    {
        CParameter* p = node->GetParameter(c.index);
        ASSERT_NE(p, nullptr) << c.index;
        auto* knob = new CTestKnob(CRect(0, 0, 10, 10), p, node);
        knob->Init();
        // Cleared after Init, so anything recorded while the knob was being bound does not count
        // towards the single hook expected.
        f.editor->hooks.clear();
        knob->setValue(c.index == 1 ? 2.0f : knob->getMin());
        // The value is set first and then announced by hand. Exactly one hook may result from the
        // pair, so setting the value must not run a second one.
        knob->NotifyValueChanged();
        ASSERT_EQ(f.editor->hooks.size(), 1u) << c.index;
        EXPECT_EQ(f.editor->hooks[0], c.hook + " " + std::to_string(entry));
        knob->Detach();
        knob->forget();
    }
    // A control of any other node runs no hook.
    auto* other = new CTestKnob(CRect(0, 0, 10, 10), target, target->GetOwner());
    other->Init();
    f.editor->hooks.clear();
    other->NotifyValueChanged();
    EXPECT_TRUE(f.editor->hooks.empty());
    other->Detach();
    other->forget();
}
