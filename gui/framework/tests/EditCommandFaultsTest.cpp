// The edit commands where a plain reading of their steps goes wrong: full collections, missing
// slots, connections and routings that existed before, reads that fail, failed preset loads, the
// swap of a module with two inputs, the copy-connections switch, and nodes that leave for good.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/framework/ChunkCommands.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/framework/tests/EditCommandTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"
#include "content/PresetManager.h"

using namespace framework_test;

// Each case runs on its own fixture. The command must report failure, stay out of the history and
// leave the state chunk byte for byte as it was.
TEST(EditCommandFaults, CommandsWhoseNewItemIsNotMadeFailAndChangeNothing)
{
    // The collections here carry no item limit, so the factory's refusal of a type stands in for
    // the limit: both leave AddNewItem without an item.
    constexpr int kNoSuchType = 9999;
    struct SCase
    {
        const char* name;
        // A factory and not a ready command, because a command is bound to the nodes of one
        // fixture and the loop makes a new fixture for each case.
        std::function<CBaseCommand*(SSynthFixture&)> make;
    };
    const SCase cases[] = {
        {"add source",
         [](SSynthFixture& f) -> CBaseCommand* {
             return new CAddModulationSourceCommand(f.Root()->GetLayerNode(0)->GetSources(), kNoSuchType);
         }},
        {"add module",
         [](SSynthFixture& f) -> CBaseCommand* { return new CAddSynthModuleCommand(Modules(f), kNoSuchType); }},
        {"replace module",
         [](SSynthFixture& f) -> CBaseCommand* {
             // The oscillator to be replaced does exist and only the new type is refused, so the
             // unchanged state shows that the old module kept its place and its connections.
             return new CReplaceSynthModuleCommand(Modules(f), ModuleOfClass(f, CT_OSCILLATOR), kNoSuchType, nullptr);
         }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SSynthFixture f;
        CBaseCommand* command = c.make(f);
        // Taken after the command is built, so the comparison covers what DoCommand does and
        // nothing else.
        const std::vector<char> before = State(f);
        EXPECT_FALSE(f.editor->DoCommand(command));
        EXPECT_EQ(f.editor->GetHistory()->GetCount(), 0);
        EXPECT_TRUE(State(f) == before);
    }
}

// No routing is added to the target here, so slot 3 names nothing. The removal has to fail instead
// of recording a command whose undo would have nothing to restore.
TEST(EditCommandFaults, RemovingAModulationSlotTheTargetDoesNotHaveFails)
{
    SSynthFixture f;
    CParameter* target = FirstOfType(ModuleOfClass(f, CT_OSCILLATOR), PT_MODULATEABLE);
    ASSERT_NE(target, nullptr);
    const std::vector<char> before = State(f);
    EXPECT_FALSE(f.editor->DoCommand(
        new CRemoveParameterModulationCommand(f.editor.get(), f.editor->GetPreset(), target, 3)));
    EXPECT_TRUE(State(f) == before);
    EXPECT_FALSE(f.editor->GetHistory()->CanUndo());
}

// The undo of a connect or disconnect may reverse only what the run really changed. A blind
// inverse would cut a connection that was there before, or make one that never was.
TEST(EditCommandFaults, UndoLeavesConnectionsThatExistedBefore)
{
    SSynthFixture f;
    CSynthModuleCollectionChunkInstance* modules = Modules(f);
    CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
    std::vector<CModulePortParameter*> fed;
    modules->GetInputPortsFedBy(GetSynthModule(osc), fed);
    // The test needs a connection that already exists. The first port the oscillator feeds
    // supplies both the target node and the port number for the two halves.
    ASSERT_FALSE(fed.empty());
    CChunkInstance* target = fed[0]->GetModule()->GetNode();
    const int port = fed[0]->GetPortIndex();
    CCommandHistory* h = f.editor->GetHistory();

    // Connecting what is connected already: undo keeps the connection.
    ASSERT_TRUE(f.editor->DoCommand(new CAddSynthModuleConnectionCommand(modules, target, port, osc)));
    ASSERT_TRUE(h->Undo());
    EXPECT_TRUE(IsModuleConnected(osc, target, port));

    // Disconnecting what is not connected: undo makes no connection.
    CChunkInstance* spare = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true);
    // The spare oscillator is added through the collection and not by a command, so the next Undo
    // belongs to the disconnect below.
    ASSERT_NE(spare, nullptr);
    ASSERT_TRUE(f.editor->DoCommand(new CRemoveSynthModuleConnectionCommand(modules, target, port, spare)));
    ASSERT_TRUE(h->Undo());
    EXPECT_FALSE(IsModuleConnected(spare, target, port));
}

// The graph is first -> filter -> downstream, with second feeding both the filter and downstream.
// Removing the filter bridges its sources to downstream. Undo must take back the bridge of first
// but keep the connection second already had.
TEST(EditCommandFaults, RemovingAFilterBridgesAndUndoKeepsWhatASecondSourceHadBefore)
{
    SSynthFixture f;
    CSynthModuleCollectionChunkInstance* modules = Modules(f);
    CChunkInstance* filter = ModuleOfClass(f, CT_FILTER);
    CChunkInstance* first = ModuleOfClass(f, CT_OSCILLATOR);
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(first, nullptr);
    std::vector<CModulePortParameter*> fed;
    modules->GetInputPortsFedBy(GetSynthModule(filter), fed);
    // With exactly one fed port, downstream and port describe the whole output side of the filter,
    // and the checks after the removal have a single place to look.
    ASSERT_EQ(fed.size(), 1u);
    CChunkInstance* downstream = fed[0]->GetModule()->GetNode();
    const int port = fed[0]->GetPortIndex();
    // Make the oscillator the filter's only source, and a second one that feeds the filter and,
    // already, the filter's destination.
    std::vector<CSynthModule*> sources;
    // Every other source is cut from all of the filter's inputs, so that later only first and
    // second can be bridged.
    modules->GetSourceModules(GetSynthModule(filter), sources);
    for (CSynthModule* s : sources)
        if (s->GetNode() != first)
            for (int i = 0; i < GetSynthModule(filter)->GetInputCount(); ++i)
                modules->DisconnectModules(s, GetSynthModule(filter), i, false, true);
    ASSERT_TRUE(modules->ConnectModules(GetSynthModule(first), GetSynthModule(filter), 0, false, true));
    CChunkInstance* second = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(modules->ConnectModules(GetSynthModule(second), GetSynthModule(filter), 0, false, true));
    // This is the connection undo must not remove: the bridge for second would lead to the same
    // port, so the command has to know that it was there before.
    ASSERT_TRUE(modules->ConnectModules(GetSynthModule(second), GetSynthModule(downstream), port, true, true));
    // The first source feeds only the filter.
    std::vector<CModulePortParameter*> firstFeeds;
    // Any other path from first is cut. If first already fed downstream, the check that undo
    // removes its bridge could not hold. The ports were collected into a vector beforehand, so
    // disconnecting does not disturb the loop.
    modules->GetInputPortsFedBy(GetSynthModule(first), firstFeeds);
    for (CModulePortParameter* p : firstFeeds)
        if (p->GetModule()->GetNode() != filter)
            modules->DisconnectModules(GetSynthModule(first), p->GetModule(), p->GetPortIndex(), true, true);
    const std::vector<char> before = State(f);

    ASSERT_TRUE(f.editor->DoCommand(new CRemoveSynthModuleCommand(modules, filter, nullptr)));
    EXPECT_TRUE(IsModuleConnected(first, downstream, port));
    EXPECT_TRUE(IsModuleConnected(second, downstream, port));
    ASSERT_TRUE(f.editor->GetHistory()->Undo());
    EXPECT_FALSE(IsModuleConnected(first, downstream, port));
    EXPECT_TRUE(IsModuleConnected(second, downstream, port));
    EXPECT_TRUE(IsModuleConnected(first, filter, 0));
    EXPECT_TRUE(IsModuleConnected(filter, downstream, port));
    // The full comparison also catches differences in the graph that the four connection checks do
    // not name.
    EXPECT_TRUE(State(f) == before);
}

// These commands also deal with the modulations of their node, so a read that fails must be
// noticed before any routing is dropped. The LFO is given a routing so that such a loss would show
// in the state.
TEST(EditCommandFaults, LoadAndPasteThatCannotReadFailBeforeTouchingTheModulations)
{
    SSynthFixture f;
    CComplexMidiSynthPreset* preset = f.editor->GetPreset();
    CCollectionChunkInstance* sources = f.Root()->GetLayerNode(0)->GetSources();
    CChunkInstance* lfo = sources->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    CParameter* target = FirstOfType(ModuleOfClass(f, CT_OSCILLATOR), PT_MODULATEABLE);
    SRoutingValues v;
    // The routing stores the source as its index plus one, times 128. Index 2, for example, gives
    // (2 + 1) * 128 = 384.
    v.source = (static_cast<CModulationSourceChunkInstance*>(lfo)->GetSourceIndex() + 1) * 128;
    v.depth = 12000;
    ASSERT_GE(preset->AddModulation(target, v, true), 0);
    // A clipboard of another chunk type than the LFO's.
    preset->CopyNodeToClipboard(ModuleOfClass(f, CT_OSCILLATOR));
    // Taken before the commands are built, so their constructors must leave the state alone as
    // well.
    const std::vector<char> before = State(f);

    struct SCase
    {
        const char* name;
        CBaseCommand* command;
    };
    // All the cases share one fixture and one snapshot, so each command has to leave the tree
    // intact for the next.
    const SCase cases[] = {
        {"missing file", new CChunkLoadCommand(preset, lfo, "/nonexistent/velmora/none.vlpp", true)},
        {"empty clipboard", new CChunkPasteCommand(preset, lfo, true)},
        {"clipboard of another type", new CChunkPasteCommand(preset, ModuleOfClass(f, CT_FILTER), true)},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(f.editor->DoCommand(c.command));
        EXPECT_TRUE(State(f) == before);
        EXPECT_EQ(f.editor->GetHistory()->GetCount(), 0);
    }
}

namespace
{
// A root editor whose preset loads answer as told and record what they were asked.
class CLoadingEditor : public CRecordingEditor
{
public:
    using CRecordingEditor::CRecordingEditor;
    bool InitPreset() override
    {
        // The calls are logged even when the answer is a failure, so the test can tell an attempt
        // that failed from one that was never made.
        calls.push_back("init");
        return succeed;
    }
    bool LoadPresetFile(const char* path) override
    {
        calls.push_back(std::string("file ") + path);
        return succeed;
    }
    bool LoadPresetFromBank(const char* bank, const char* preset) override
    {
        calls.push_back(std::string("bank ") + bank + " " + preset);
        return succeed;
    }
    // Undo restores the earlier preset through this call, so it succeeds whatever the flag says.
    // The log notes only whether any state bytes were passed, and under which name.
    bool LoadPresetFromData(const void*, int size, const char* name) override
    {
        calls.push_back(std::string("data ") + (size > 0 ? "state " : "none ") + name);
        return true;
    }
    bool succeed = true;
};
}  // namespace

// A load that fails must not enter the history. One that works must undo by handing back the state
// and the name from before it.
TEST(EditCommandFaults, PresetLoadThatFailsIsNotRecordedAndOneThatLoadsUndoesToTheState)
{
    testfolders::SInstalledMetadata metadata;
    RegisterSoundModules();
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    // The editor is declared after the synth it points to and is therefore destroyed first, while
    // the synth still exists.
    CLoadingEditor editor(&synth);
    // This name has to come back in the undo's call, logged as "data state Before".
    synth.GetPreset()->SetPresetName("Before");
    // Zeroing the struct leaves bankFile empty, which makes the first loads go by path. Once
    // bankFile is filled in below, the command asks for the bank and the preset name instead.
    SPresetInfo info {};
    std::snprintf(info.path, sizeof(info.path), "%s", "/presets/Bright.vl3");
    std::snprintf(info.name, sizeof(info.name), "%s", "Bright");

    editor.succeed = false;
    EXPECT_FALSE(editor.DoCommand(new CPresetLoadCommand(&editor, &synth, &info)));
    EXPECT_EQ(editor.GetHistory()->GetCount(), 0);

    editor.succeed = true;
    auto* load = new CPresetLoadCommand(&editor, &synth, &info);
    EXPECT_STREQ(load->name, "Load Preset: Bright");
    EXPECT_EQ(load->kind, 48);
    EXPECT_TRUE(editor.DoCommand(load));
    ASSERT_TRUE(editor.GetHistory()->Undo());
    std::snprintf(info.bankFile, sizeof(info.bankFile), "%s", "/banks/Factory.vlb");
    EXPECT_TRUE(editor.DoCommand(new CPresetLoadCommand(&editor, &synth, &info)));
    // A null info selects the init preset, with its own command name and its own editor call.
    auto* init = new CPresetLoadCommand(&editor, &synth, nullptr);
    EXPECT_STREQ(init->name, "Init Preset");
    EXPECT_TRUE(editor.DoCommand(init));
    // In order: the load that failed, the same load succeeding, its undo, the load from the bank,
    // and the init.
    const std::vector<std::string> expected = {"file /presets/Bright.vl3", "file /presets/Bright.vl3",
                                               "data state Before", "bank /banks/Factory.vlb Bright", "init"};
    EXPECT_EQ(editor.calls, expected);
}

// The graph a -> x -> y -> output becomes a -> y -> x -> output. What feeds x's port 1 belongs to
// x itself and must stay there.
TEST(EditCommandFaults, SwapMovesOnlyThePortZeroSourcesAndUndoRestoresTheGraph)
{
    SSynthFixture f;
    CSynthModuleCollectionChunkInstance* modules = Modules(f);
    // x (an operator, two inputs) feeds y (a waveshaper) feeds the output; a feeds x's port 0, b
    // its port 1.
    CChunkInstance* x = modules->AddNewItem(CT_OPERATOR, -1, true, true);
    CChunkInstance* y = modules->AddNewItem(CT_WAVESHAPER, -1, true, true);
    CChunkInstance* a = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true);
    CChunkInstance* b = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true);
    ASSERT_TRUE(x && y && a && b);
    // Without a second input on x there would be no port for b, and nothing to show that the swap
    // leaves the other ports alone.
    ASSERT_GE(GetSynthModule(x)->GetInputCount(), 2);
    modules->ConnectModules(GetSynthModule(x), GetSynthModule(y), 0, false, true);
    modules->ConnectModules(GetSynthModule(y), modules->GetOutputModule(), 0, false, true);
    modules->ConnectModules(GetSynthModule(a), GetSynthModule(x), 0, false, true);
    modules->ConnectModules(GetSynthModule(b), GetSynthModule(x), 1, true, true);
    // Confirmed before the swap, because the check that b stays on port 1 means something only if
    // b was there to begin with.
    ASSERT_TRUE(IsModuleConnected(b, x, 1));
    const std::vector<char> before = State(f);

    ASSERT_TRUE(f.editor->DoCommand(new CSwapSynthModulesCommand(modules, x, y, nullptr)));
    EXPECT_TRUE(IsModuleConnected(a, y, 0));
    EXPECT_TRUE(IsModuleConnected(y, x, 0));
    EXPECT_TRUE(IsModuleConnected(x, modules->GetOutputNode(), 0));
    EXPECT_TRUE(IsModuleConnected(b, x, 1));
    // b must not follow a to y: only the port 0 sources change over.
    EXPECT_FALSE(IsModuleConnected(b, y, 0));
    ASSERT_TRUE(f.editor->GetHistory()->Undo());
    EXPECT_TRUE(State(f) == before);
}

// Both starting values are tried, because a command that just left the switch at a fixed value
// would pass with one of them by chance.
TEST(EditCommandFaults, ResetAndReplaceLeaveTheCopyConnectionsSwitchAsTheyFoundIt)
{
    SSynthFixture f;
    for (bool initial : {false, true})
    {
        SCOPED_TRACE(initial);
        CChunkInstance::SetLayerOperationFlag(initial);
        EXPECT_TRUE(f.editor->DoCommand(new CChunkResetCommand(f.editor->GetPreset(), f.Root()->GetLayerNode(0), false)));
        EXPECT_EQ(CChunkInstance::GetLayerOperationFlag(), initial);
        EXPECT_TRUE(f.editor->DoCommand(
            new CChunkResetCommand(f.editor->GetPreset(), ModuleOfClass(f, CT_OSCILLATOR), false)));
        EXPECT_EQ(CChunkInstance::GetLayerOperationFlag(), initial);
        // The oscillator is looked up afresh for each command, since the replacement in the first
        // pass takes the earlier node out of the collection.
        EXPECT_TRUE(f.editor->DoCommand(
            new CReplaceSynthModuleCommand(Modules(f), ModuleOfClass(f, CT_OSCILLATOR), CT_VA_OSCILLATOR, nullptr)));
        EXPECT_EQ(CChunkInstance::GetLayerOperationFlag(), initial);
    }
    // The switch is static and would carry over into later tests. The loop uses only EXPECT
    // checks, so this line is reached even after one of them fails.
    CChunkInstance::SetLayerOperationFlag(false);
}

// The gesture stays in the history while its node is taken out of the tree by a command that
// cannot be undone. The history must still be able to write to that parameter.
TEST(EditCommandFaults, AGestureOnASourceThatIsRemovedForGoodStillUndoes)
{
    SSynthFixture f;
    CCollectionChunkInstance* sources = f.Root()->GetLayerNode(0)->GetSources();
    CChunkInstance* lfo = sources->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    CParameter* p = FirstOfType(lfo, PT_MODULATEABLE);
    ASSERT_NE(p, nullptr);
    auto* gesture = new CParameterUpdateCommand(p);
    gesture->RecordValueChange(p, 0.9f);
    // The value is set by hand before the command is handed over, as a control being dragged would
    // do. The gesture only has to remember the old and the new value.
    p->SetValue(0.9f, true, false);
    ASSERT_TRUE(f.editor->GetHistory()->DoCommand(gesture, false));

    // Nothing routes the new LFO: the sweep removes it, and the command is not kept.
    const int before = sources->GetChildCount();
    EXPECT_TRUE(f.editor->DoCommand(new CRemoveUnusedModulationSourcesCommand(f.editor.get(), f.Root()->GetLayerNode(0))));
    EXPECT_LT(sources->GetChildCount(), before);
    // The one command counted is the gesture.
    EXPECT_EQ(f.editor->GetHistory()->GetCount(), 1);
    // The gesture's record still holds the node, so its undo writes into a live node.
    EXPECT_EQ(lfo->GetRefCount(), 1);
    EXPECT_TRUE(f.editor->GetHistory()->Undo());
    EXPECT_TRUE(f.editor->GetHistory()->Redo());
    // p is read after its node has left the tree, which works only because the gesture's record
    // keeps the node alive.
    EXPECT_NEAR(p->GetScaledValue(), 0.9f, 1e-3f);
}

namespace
{
// The routing view's part: rebuild requests counted, held while a command keeps it.
class CFakeRoutingView : public IRoutingViewRebuild
{
public:
    void RequestRebuild() override { ++rebuilds; }
    void RetainRoutingView() override { ++holds; }
    void ReleaseRoutingView() override { --holds; }
    int rebuilds = 0;
    // Goes up with each retain and down with each release, so zero means that no command refers to
    // the view any more.
    int holds = 0;
};
}  // namespace

// The rebuild count goes 1 for the removal, 2 for its undo, 3 for the swap and 4 for the
// replacement.
TEST(EditCommandFaults, RoutingCommandsAskTheirViewForARebuildAfterEveryRunAndUndo)
{
    SSynthFixture f;
    // Declared after the fixture, so it is destroyed before the editor and its history. The hold
    // count of zero at the end confirms that no command still keeps it by then.
    CFakeRoutingView view;
    CSynthModuleCollectionChunkInstance* modules = Modules(f);
    CChunkInstance* added = modules->AddNewItem(CT_DIGITAL_FILTER, -1, true, true);
    ASSERT_NE(added, nullptr);
    ASSERT_TRUE(f.editor->DoCommand(new CRemoveSynthModuleCommand(modules, added, &view)));
    EXPECT_EQ(view.rebuilds, 1);
    // The hold lasts while the command sits in the history, since an undo will need the view
    // again.
    EXPECT_EQ(view.holds, 1);
    ASSERT_TRUE(f.editor->GetHistory()->Undo());
    EXPECT_EQ(view.rebuilds, 2);
    CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
    ASSERT_TRUE(f.editor->DoCommand(new CSwapSynthModulesCommand(modules, osc, added, &view)));
    EXPECT_EQ(view.rebuilds, 3);
    // The replacement runs once, empties the history and lets go of the view at once.
    EXPECT_TRUE(f.editor->DoCommand(new CReplaceSynthModuleCommand(modules, osc, CT_VA_OSCILLATOR, &view)));
    EXPECT_EQ(view.rebuilds, 4);
    // Zero also means that the undone removal and the swap released the view when the history was
    // emptied.
    EXPECT_EQ(view.holds, 0);
    EXPECT_EQ(f.editor->GetHistory()->GetCount(), 0);
}
