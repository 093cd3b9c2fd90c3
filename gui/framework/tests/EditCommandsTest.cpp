// Every structural and value command over a real instance: the state before, after the run, after
// the undo and after the redo, with the editor tree checked against the preset tree at each step;
// then a seeded run of commands, undos and redos against recorded states while a render
// thread plays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/MIDISynth.h"
#include "engine/MidiFile.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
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

using namespace framework_test;

namespace
{
// Returns an empty string for equal states, so a test compares the result with "" and a failure
// prints where the chunks part.
std::string Difference(const std::vector<char>& a, const std::vector<char>& b)
{
    if (a == b)
        return "";
    // If one chunk is a prefix of the other, the search stops at the shorter length. Sizes 100 and
    // 120 with equal beginnings report offset 100.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    auto around = [i](const std::vector<char>& v) {
        std::string text;
        // The window runs from 48 bytes before the difference to 23 after it, clipped to the
        // chunk. The test on i keeps the unsigned subtraction from wrapping: i = 10 starts at 0, i
        // = 60 starts at 12.
        for (size_t k = i > 48 ? i - 48 : 0; k < i + 24 && k < v.size(); ++k)
            text += (v[k] >= 32 && v[k] < 127) ? v[k] : '.';
        return text;
    };
    return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
           std::to_string(i) + ": [" + around(a) + "] / [" + around(b) + "]";
}

CModulationSourceCollectionChunkInstance* Sources(SSynthFixture& f, int layer = 0)
{
    return Layer(f, layer)->GetSources();
}

CChunkInstance* AddLfo(SSynthFixture& f)
{
    // Added straight through the collection, so the LFO belongs to a case's starting state and not
    // to the history.
    return Sources(f)->AddNewItem(CT_LFO, -1, true, true);
}

// The source value (number + 1) of a layer source.
int SourceValueOf(CChunkInstance* source)
{
    // The node must be a modulation source, as the cast is unchecked. Index 0 gives source value
    // 1.
    return static_cast<CModulationSourceChunkInstance*>(source)->GetSourceIndex() + 1;
}

// The search order is fixed, so repeated calls give the same parameter while the first oscillator
// stays in place. The cases rely on this when they route to the target and then build a command
// for it. Null when there is no oscillator or it has no editable modulateable parameter.
CParameter* ModulationTarget(SSynthFixture& f)
{
    CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
    return osc ? FirstOfType(osc, PT_MODULATEABLE) : nullptr;
}

// Makes a routing directly on the preset as part of a case's setup, without a command.
int Route(SSynthFixture& f, CParameter* target, int sourceValue, int depth = 12000)
{
    SRoutingValues v;
    // The routing holds the source value times 128, so 12 is stored as 1536. The add-modulation
    // command takes the plain value, 12.
    v.source = sourceValue * 128;
    v.depth = depth;
    return f.editor->GetPreset()->AddModulation(target, v, true);
}

// The first plain value of a node (continuous, else modulateable).
CParameter* ValueParameter(CChunkInstance* node)
{
    CParameter* p = node ? FirstOfType(node, PT_CONTINUOUS) : nullptr;
    return p ? p : (node ? FirstOfType(node, PT_MODULATEABLE) : nullptr);
}

// Sets whichever parameter ValueParameter finds, which can be a modulateable one, and does nothing
// when the node has neither kind.
void SetFirstContinuous(CChunkInstance* node, float value)
{
    if (CParameter* p = ValueParameter(node))
        p->SetValue(value, true, false);
}

// A folder for one case's files, removed with its contents when the case ends. It outlives the
// undo and redo rounds, so a file a command loads from is still there.
struct STempFolder
{
    STempFolder()
    {
        // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/velmora-edit-commands-XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~STempFolder()
    {
        // The overload with an error code reports failures without throwing, which matters in a
        // destructor. With an empty path no folder was made and there is nothing to remove.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// A parsed MIDI file of four one-note steps.
class CFourStepMidiFile : public CMidiFile
{
public:
    // Fills in the fields itself, so the import can be tested without reading a file.
    CFourStepMidiFile()
    {
        m_division = 96;
        m_grid = 24;
        m_lowestNote = 60;
        m_highestNote = 67;
        m_averageGate = 0.5f;
        for (int i = 0; i < 5; ++i)
        {
            auto step = std::make_unique<SMidiFileStep>();
            // The formula gives the notes 60, 67, 66, 65 and 64, which stay within the lowest and
            // highest note set above.
            step->notes[0] = uint8_t(60 + (i * 7) % 8);
            step->length = 1;
            m_steps.push_back(std::move(step));
        }
    }
};

struct SCommandCase
{
    // Shown by SCOPED_TRACE, so a failure says which case it came from.
    const char* name;
    // Prepares the instance and builds the command, or null when the case cannot be set up.
    std::function<CBaseCommand*(SSynthFixture&, STempFolder&)> make;
    // False marks a command that succeeds and is recorded although the state stays the same. Cases
    // that leave it out expect a change.
    bool changes = true;  // the run changes the state
};

// The setup in each entry edits the tree directly and returns the command without running it. The
// test takes its snapshot in between, so undo has to return to the prepared tree and not to a
// fresh instance.
std::vector<SCommandCase> CommandCases()
{
    return {
        {"add layer",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* { return new CAddLayerCommand(f.Root()->GetLayers()); }},
        {"remove the first of two layers",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             // With a second layer behind it, the removed layer has to return to the front on
             // undo. Putting it back at the end would give another state.
             f.Root()->GetLayers()->AddNewItem(CT_LAYER, -1, true, true);
             return new CRemoveLayerCommand(Layer(f, 0));
         }},
        {"add LFO",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             return new CAddModulationSourceCommand(Sources(f), CT_LFO);
         }},
        {"remove a source that modulates",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* lfo = AddLfo(f);
             // The second LFO follows the one removed, so undo has to restore the position as well
             // as the source and its routing.
             AddLfo(f);
             Route(f, ModulationTarget(f), SourceValueOf(lfo));
             return new CRemoveModulationSourceCommand(f.editor.get(), lfo);
         }},
        {"add an Easy 3 modulation",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             return new CAddParameterModulationCommand(f.editor.get(), f.editor->GetPreset(), ModulationTarget(f), 12);
         }},
        {"add a modulation that exists",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             // The routing is already there, so the run changes nothing, and undo must not take
             // the earlier routing away.
             Route(f, ModulationTarget(f), 12);
             return new CAddParameterModulationCommand(f.editor.get(), f.editor->GetPreset(), ModulationTarget(f), 12);
         },
         false},
        {"remove a parameter modulation",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             Route(f, ModulationTarget(f), 12);
             // A second routing stays behind when slot 0 goes, so undo must put the first back in
             // its old place.
             Route(f, ModulationTarget(f), 13);
             return new CRemoveParameterModulationCommand(f.editor.get(), f.editor->GetPreset(), ModulationTarget(f),
                                                          0);
         }},
        {"clear parameter modulations",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             Route(f, ModulationTarget(f), 12);
             Route(f, ModulationTarget(f), 14);
             return new CClearParameterModulationsCommand(f.editor.get(), f.editor->GetPreset(), ModulationTarget(f));
         }},
        {"remove the first matrix entry",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             Route(f, ModulationTarget(f), 12);
             // The second entry remains after the first is removed, which makes the order of the
             // matrix part of what undo restores.
             Route(f, ModulationTarget(f), 14);
             return new CRemoveModMatrixEntryCommand(f.Root()->GetModMatrix()->GetEntry(0));
         }},
        {"load a partial preset with modulations",
         [](SSynthFixture& f, STempFolder& folder) -> CBaseCommand* {
             CChunkInstance* lfo = AddLfo(f);
             CParameter* p = ValueParameter(lfo);
             const float old = p->GetScaledValue();
             // Picks a value clearly away from the present one, so that the load has something to
             // change: 0.7 becomes 0.1, and 0.5 becomes 0.9.
             p->SetValue(old > 0.5f ? 0.1f : 0.9f, true, false);
             Route(f, ModulationTarget(f), SourceValueOf(lfo));
             const std::string path = folder.path + "/lfo.vlpp";
             EXPECT_TRUE(f.editor->GetPreset()->SavePartialPresetFile(lfo, path.c_str()));
             // The file now holds the changed value and the routing. Both are taken back from the
             // tree here, so only the load can bring them in.
             p->SetValue(old, true, false);
             f.Root()->GetModMatrix()->RemoveModulationsOf(lfo, true, true);
             return new CChunkLoadCommand(f.editor->GetPreset(), lfo, path.c_str(), true);
         }},
        {"paste with modulations",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* lfo = AddLfo(f);
             // The paste goes to a second LFO, while the copied one keeps its own value and
             // routing.
             CChunkInstance* other = AddLfo(f);
             SetFirstContinuous(lfo, 0.9f);
             Route(f, ModulationTarget(f), SourceValueOf(lfo));
             f.editor->GetPreset()->CopyNodeToClipboard(lfo);
             return new CChunkPasteCommand(f.editor->GetPreset(), other, true);
         }},
        {"reset an oscillator with modulations",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
             SetFirstContinuous(osc, 0.77f);
             // The routing gives the reset something to clear besides the value, as the flag
             // passed below includes the modulations.
             Route(f, ModulationTarget(f), 12);
             return new CChunkResetCommand(f.editor->GetPreset(), osc, true);
         }},
        {"reset a layer",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             AddLfo(f);
             SetFirstContinuous(Layer(f), 0.33f);
             return new CChunkResetCommand(f.editor->GetPreset(), Layer(f), false);
         }},
        {"import a MIDI file",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* sequencer = Layer(f)->GetSequencer();
             // A null command makes the test fail at its ASSERT_NE, so a layer without a sequencer
             // is reported and not passed over.
             return sequencer ? new CImportMidiFileCommand(f.editor->GetPreset(), sequencer, new CFourStepMidiFile)
                              : nullptr;
         }},
        {"duplicate a source",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* lfo = AddLfo(f);
             SetFirstContinuous(lfo, 0.66f);
             // The copied source already modulates something, so the duplicate is made from a
             // source in use.
             Route(f, ModulationTarget(f), SourceValueOf(lfo));
             return new CChunkDuplicateCommand(f.editor->GetPreset(), lfo);
         }},
        {"duplicate an oscillator",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
             SetFirstContinuous(osc, 0.44f);
             return new CChunkDuplicateCommand(f.editor->GetPreset(), osc);
         }},
        {"add a basic oscillator",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             return new CAddSynthModuleCommand(Modules(f), CT_BASIC_OSCILLATOR);
         }},
        {"add a filter",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             return new CAddSynthModuleCommand(Modules(f), CT_DIGITAL_FILTER);
         }},
        {"remove a filter",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* filter = ModuleOfClass(f, CT_FILTER);
             return filter ? new CRemoveSynthModuleCommand(Modules(f), filter, nullptr) : nullptr;
         }},
        {"remove an oscillator",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
             // The target belongs to the oscillator about to be removed, so undo has to bring back
             // its routing along with the module and its connections.
             Route(f, ModulationTarget(f), 12);
             return osc ? new CRemoveSynthModuleCommand(Modules(f), osc, nullptr) : nullptr;
         }},
        {"swap two chained filters",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CSynthModuleCollectionChunkInstance* modules = Modules(f);
             CChunkInstance* first = ModuleOfClass(f, CT_FILTER);
             CChunkInstance* second = modules->AddNewItem(CT_DIGITAL_FILTER, -1, true, true);
             if (!first || !second)
                 return nullptr;
             // osc -> first -> second -> output
             std::vector<CModulePortParameter*> fed;
             // The first filter is cut from what it fed before, so the two filters form a single
             // line with no path around the second.
             modules->GetInputPortsFedBy(GetSynthModule(first), fed);
             for (CModulePortParameter* port : fed)
                 modules->DisconnectModules(GetSynthModule(first), port->GetModule(), 0, false, true);
             modules->ConnectModules(GetSynthModule(first), GetSynthModule(second), 0, false, true);
             modules->ConnectModules(GetSynthModule(second), modules->GetOutputModule(), 0, true, true);
             return new CSwapSynthModulesCommand(modules, first, second, nullptr);
         }},
        {"connect an oscillator to a filter",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             // The filter gains this oscillator as a further source on port 0, and undo must
             // remove only that one.
             CChunkInstance* osc = Modules(f)->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true);
             CChunkInstance* filter = ModuleOfClass(f, CT_FILTER);
             return filter && osc ? new CAddSynthModuleConnectionCommand(Modules(f), filter, 0, osc) : nullptr;
         }},
        {"disconnect an oscillator",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
             std::vector<CModulePortParameter*> fed;
             Modules(f)->GetInputPortsFedBy(GetSynthModule(osc), fed);
             if (fed.empty())
                 return nullptr;
             // The command takes the receiving node, its port and then the feeding node, the same
             // order as for connecting.
             return new CRemoveSynthModuleConnectionCommand(Modules(f), fed[0]->GetModule()->GetNode(),
                                                            fed[0]->GetPortIndex(), osc);
         }},
        {"insert a filter into a connection",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* osc = ModuleOfClass(f, CT_OSCILLATOR);
             std::vector<CModulePortParameter*> fed;
             // The destination is read before the new filter is added, so fed[0] is a connection
             // of the existing graph.
             Modules(f)->GetInputPortsFedBy(GetSynthModule(osc), fed);
             CChunkInstance* added = Modules(f)->AddNewItem(CT_DIGITAL_FILTER, -1, true, true);
             if (fed.empty() || !added)
                 return nullptr;
             // The last argument is false to insert in series, between the oscillator and what it
             // feeds. The next case passes true to insert in parallel.
             return new CConnectSynthModuleToModulesCommand(Modules(f), added, fed[0]->GetModule()->GetNode(), osc,
                                                            false);
         }},
        {"insert a module in parallel",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CChunkInstance* filter = ModuleOfClass(f, CT_FILTER);
             // The source and the destination of the existing filter give the new module the same
             // two ends, which puts it beside the filter.
             CSynthModule* upstream = filter ? GetSynthModule(filter)->GetFirstInputModule() : nullptr;
             std::vector<CModulePortParameter*> fed;
             Modules(f)->GetInputPortsFedBy(GetSynthModule(filter), fed);
             CChunkInstance* added = Modules(f)->AddNewItem(CT_WAVESHAPER, -1, true, true);
             if (!upstream || fed.empty() || !added)
                 return nullptr;
             return new CConnectSynthModuleToModulesCommand(Modules(f), added, fed[0]->GetModule()->GetNode(),
                                                            upstream->GetNode(), true);
         }},
        {"parameter gesture over two parameters",
         [](SSynthFixture& f, STempFolder&) -> CBaseCommand* {
             CParameter* a = ValueParameter(ModuleOfClass(f, CT_OSCILLATOR));
             CParameter* b = ValueParameter(Layer(f));
             auto* c = new CParameterUpdateCommand(a);
             // Each new value lies on the other side of the middle from the present one, so the
             // run changes something: 0.6 becomes 0.25 and 0.3 becomes 0.75. The parameters are
             // not set here, as running the command has to apply both.
             c->RecordValueChange(a, a->GetScaledValue() > 0.5f ? 0.25f : 0.75f);
             c->RecordValueChange(b, b->GetScaledValue() > 0.5f ? 0.125f : 0.875f);
             return c;
         }},
    };
}
}  // namespace

// The snapshots before and after the run are the reference for every later step. The editor tree
// is compared with the preset tree each time as well, since the state chunk says nothing about the
// views.
TEST(EditCommands, EveryCommandUndoesToTheSameStateAndRedoesToTheSame)
{
    for (const SCommandCase& c : CommandCases())
    {
        SCOPED_TRACE(c.name);
        SSynthFixture f;
        STempFolder folder;
        CBaseCommand* command = c.make(f, folder);
        ASSERT_NE(command, nullptr);
        const std::vector<char> before = State(f);
        // Checked before the command runs, so a mismatch found later comes from the command and
        // not from the setup.
        ASSERT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
        CCommandHistory* history = f.editor->GetHistory();

        ASSERT_TRUE(f.editor->DoCommand(command));
        ASSERT_EQ(history->GetCount(), 1);
        const std::vector<char> done = State(f);
        EXPECT_EQ(c.changes, done != before);
        EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
        // The second round shows that an undo and a redo leave the command fit to run again, for
        // example after it has put removed nodes back.
        for (int round = 0; round < 2; ++round)
        {
            ASSERT_TRUE(history->Undo());
            EXPECT_EQ(Difference(State(f), before), "") << "undo, round " << round;
            EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
            ASSERT_TRUE(history->Redo());
            EXPECT_EQ(Difference(State(f), done), "") << "redo, round " << round;
            EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
        }
    }
}

namespace
{
// A command of a kind chosen by the number, on targets picked from the tree as it is now; null
// when the tree offers none.
CBaseCommand* RandomCommand(SSynthFixture& f, std::mt19937& random)
{
    // The targets are looked up on every call, since earlier commands, undos and redos may have
    // replaced or removed them.
    CModulationSourceCollectionChunkInstance* sources = Sources(f);
    CSynthModuleCollectionChunkInstance* modules = Modules(f);
    CParameter* target = ModulationTarget(f);
    // Gives an index from 0 to n - 1, or -1 for an empty collection without drawing a number. The
    // remainder is used because the standard fixes the output of mt19937 but not that of its
    // distributions, so the seed gives the same picks with any library.
    auto pick = [&](int n) { return n > 0 ? int(random() % uint32_t(n)) : -1; };
    // Kinds 0 to 9 have their own case and 10 falls to the default, a parameter gesture.
    switch (random() % 11)
    {
    case 0: return new CAddModulationSourceCommand(sources, random() % 2 ? CT_LFO : CT_ADSR_ENVELOPE);
    case 1:
    {
        const int i = pick(sources->GetChildCount());
        return i >= 0 ? new CRemoveModulationSourceCommand(f.editor.get(), sources->GetChildAt(i)) : nullptr;
    }
    case 2:
    {
        const int i = pick(sources->GetChildCount());
        // About half the time an existing layer source, otherwise a value from 10 to 25. With no
        // sources the first test is false and the second draw is skipped.
        const int value = i >= 0 && random() % 2 ? SourceValueOf(sources->GetChildAt(i)) : 10 + int(random() % 16);
        return target ? new CAddParameterModulationCommand(f.editor.get(), f.editor->GetPreset(), target, value)
                      : nullptr;
    }
    case 3:
        // Slot 0 may be empty at this point. The command then fails, which the run accepts as long
        // as nothing has changed.
        return target ? new CRemoveParameterModulationCommand(f.editor.get(), f.editor->GetPreset(), target, 0)
                      : nullptr;
    case 4:
        return target ? new CClearParameterModulationsCommand(f.editor.get(), f.editor->GetPreset(), target)
                      : nullptr;
    case 5: return new CAddSynthModuleCommand(modules, random() % 2 ? CT_BASIC_OSCILLATOR : CT_DIGITAL_FILTER);
    case 6:
    {
        // Never the module the modulation target lives in, so that the target stays in the tree.
        const int i = pick(modules->GetChildCount());
        CChunkInstance* m = i >= 0 ? modules->GetChildAt(i) : nullptr;
        return m && (!target || m != target->GetOwner()) ? new CRemoveSynthModuleCommand(modules, m, nullptr)
                                                          : nullptr;
    }
    case 7:
    {
        const int i = pick(sources->GetChildCount());
        return i >= 0 ? new CChunkDuplicateCommand(f.editor->GetPreset(), sources->GetChildAt(i)) : nullptr;
    }
    case 8:
        return target ? new CChunkResetCommand(f.editor->GetPreset(), target->GetOwner(), random() % 2 == 0)
                      : nullptr;
    case 9:
    {
        // The two picks can be the same module, or a pair that cannot be joined. The command may
        // refuse, and the run then checks that the state is untouched.
        const int i = pick(modules->GetChildCount()), j = pick(modules->GetChildCount());
        if (i < 0 || j < 0)
            return nullptr;
        return new CAddSynthModuleConnectionCommand(modules, modules->GetChildAt(i), 0, modules->GetChildAt(j));
    }
    default:
    {
        CParameter* p = target ? ValueParameter(target->GetOwner()) : nullptr;
        if (!p)
            return nullptr;
        auto* c = new CParameterUpdateCommand(p);
        // A value from 0.00 to 1.00 in steps of 0.01. The gesture applies it when it is run.
        c->RecordValueChange(p, float(random() % 101) / 100.0f);
        return c;
    }
    }
}
}  // namespace

// The history position selects the recorded state each step must match, so an undo or redo that
// drifts is caught at the step where it happens. The render thread reads the instance during the
// edits and must not affect the result.
TEST(EditCommands, SeededRunOfCommandsUndosAndRedosReplaysTheRecordedStates)
{
    SSynthFixture f;
    f.synth->SetBlockSize(64, 32);
    f.synth->StartPlayback(false, false, true);
    std::atomic<bool> done {false};
    std::atomic<int> blocks {0};
    // Ends the render also when an assertion leaves the test early.
    struct SJoin
    {
        std::atomic<bool>& done;
        std::thread& thread;
        ~SJoin()
        {
            // The flag has to be set before the join, or the render loop would never end and the
            // join would wait for ever.
            done = true;
            // After the normal join at the end of the run the thread is no longer joinable, and
            // the destructor has nothing left to wait for.
            if (thread.joinable())
                thread.join();
        }
    };
    // Declared before the guard and so destroyed after it. A std::thread that is still joinable
    // when destroyed ends the program, so the guard must have joined it by then.
    std::thread render;
    SJoin join {done, render};
    render = std::thread([&] {
        // 64 samples for each channel, the length passed to ProcessBlock below.
        std::vector<float> l(64), r(64);
        while (!done)
        {
            const int block = blocks++;
            // Every 40th block carries an event, a note-on at multiples of 80 and a note-off
            // halfway between. Block 0 starts note 60, block 40 ends it, and block 80 starts note
            // 61.
            if (block % 40 == 0)
            {
                SMidiEventPayload note {};
                note.status = (block % 80 == 0) ? 0x90 : 0x80;
                // Dividing by 80 gives a note-on and its note-off the same number. The notes climb
                // through twelve semitones and start again at 60 with block 960.
                note.data1 = 60 + (block / 80) % 12;
                note.data2 = 100;
                f.synth->GetMidiInputQueue()->PostMidiEvent(note);
            }
            f.synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
        }
    });

    CCommandHistory* history = f.editor->GetHistory();
    // A fixed seed, so a failing step can be repeated.
    std::mt19937 random(53);
    // states[n]: the state with the first n recorded commands in effect.
    std::vector<std::vector<char>> states {State(f)};
    int done_ = 0, undone = 0, redone = 0;
    for (int step = 0; step < 160; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        // 0 and 1 run a new command, 2 undoes and 3 redoes, so the history grows on average while
        // both directions get used.
        const uint32_t choice = random() % 4;
        if (choice < 2)
        {
            CBaseCommand* command = RandomCommand(f, random);
            // A step without a usable target still counts towards the 160, but it changes nothing
            // and skips the checks below.
            if (!command)
                continue;
            // The number of commands in effect, which is also the index of the present state in
            // states. An empty history has index -1 and gives 0.
            const int position = history->GetIndex() + 1;
            // Read before the command is handed over, because the test cannot count on the object
            // afterwards.
            const bool kept = command->undoable;
            SCOPED_TRACE(std::string("command ") + command->name);
            if (!f.editor->DoCommand(command))
            {
                // A refused command must neither move the history nor discard the states that can
                // still be redone.
                ASSERT_EQ(history->GetIndex() + 1, position);
                ASSERT_EQ(Difference(State(f), states[size_t(position)]), "");
                continue;
            }
            // The numbering of states holds only if every command that succeeds is recorded, so
            // each kind drawn here must be undoable.
            ASSERT_TRUE(kept);
            // Drops the states of undone commands, which the new one replaces in the history. With
            // five recorded and two undone, position is 3: states shrinks from 6 entries to 4, and
            // the new state becomes states[4].
            states.resize(size_t(position) + 1);
            states.push_back(State(f));
            ++done_;
        }
        else if (choice == 2)
        {
            if (!history->CanUndo())
                continue;
            // The name is taken before the call, because afterwards GetUndoCommand refers to
            // another command or to none.
            SCOPED_TRACE(std::string("undo of ") + history->GetUndoCommand()->name);
            ASSERT_TRUE(history->Undo());
            // Undo has already lowered the index, so index + 1 again counts the commands in
            // effect.
            ASSERT_EQ(Difference(State(f), states[size_t(history->GetIndex() + 1)]), "");
            ++undone;
        }
        else
        {
            if (!history->CanRedo())
                continue;
            SCOPED_TRACE(std::string("redo of ") + history->GetRedoCommand()->name);
            ASSERT_TRUE(history->Redo());
            ASSERT_EQ(Difference(State(f), states[size_t(history->GetIndex() + 1)]), "");
            ++redone;
        }
        ASSERT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
        f.editor->HandleEngineMessages();
    }
    // Rendering stops here, and the undos that follow run without the second thread.
    done = true;
    render.join();
    // These minimums keep the test from passing on a run in which nearly every step was refused or
    // skipped.
    EXPECT_GT(done_, 20);
    EXPECT_GT(undone, 10);
    EXPECT_GT(redone, 5);
    // Shows that the render thread really processed audio next to the edits.
    EXPECT_GT(blocks.load(), 0);
    // Everything undone brings the first state back.
    while (history->CanUndo())
    {
        SCOPED_TRACE(std::string("final undo of ") + history->GetUndoCommand()->name + " at " +
                     std::to_string(history->GetIndex()));
        ASSERT_TRUE(history->Undo());
        ASSERT_EQ(Difference(State(f), states[size_t(history->GetIndex() + 1)]), "");
    }
    // Also covers the case where nothing was left to undo and the loop above made no comparison.
    EXPECT_EQ(Difference(State(f), states[0]), "");
}

// The editor's layer and module commands reach the instance when they return, undone and redone
// alike: a layer added plays in a layer of its own, one removed is no longer played, and every
// voice has the module a command added (built after the command let the tree go). So do the
// same commands run, undone and redone through the editor's history directly.
TEST(EditCommands, LayerAndModuleCommandsReachTheInstanceWhenTheyReturn)
{
    // One way to run, undo and redo a command. The same steps go through both the editor and its
    // history, so the update of the instance cannot depend on the editor's own wrappers.
    struct SPath
    {
        const char* name;
        std::function<bool(SSynthFixture&, CBaseCommand*)> run;
        std::function<bool(SSynthFixture&)> undo, redo;
    };
    const SPath paths[] = {
        {"editor", [](SSynthFixture& f, CBaseCommand* c) { return f.editor->DoCommand(c); },
         [](SSynthFixture& f) { f.editor->Undo(); return true; },
         [](SSynthFixture& f) { f.editor->Redo(); return true; }},
        {"history", [](SSynthFixture& f, CBaseCommand* c) { return f.editor->GetHistory()->DoCommand(c, true); },
         [](SSynthFixture& f) { return f.editor->GetHistory()->Undo(); },
         [](SSynthFixture& f) { return f.editor->GetHistory()->Redo(); }},
    };
    for (const SPath& path : paths)
    {
        SCOPED_TRACE(path.name);
        SSynthFixture f;
        CMidiSynthPlugin* synth = f.synth.get();
        // Compares the nodes by address and in order, so a layer built from another node, or in
        // the wrong place, fails even when the counts agree.
        auto playsTheTree = [&] {
            if (synth->GetLayerCount() != f.Root()->GetLayerCount())
                return false;
            for (int i = 0; i < synth->GetLayerCount(); ++i)
                if (synth->GetLayer(i)->GetChunkInstance() !=
                    static_cast<CChunkInstance*>(f.Root()->GetLayerNode(i)))
                    return false;
            return true;
        };
        ASSERT_EQ(synth->GetLayerCount(), 1);
        ASSERT_TRUE(path.run(f, new CAddLayerCommand(f.Root()->GetLayers())));
        EXPECT_EQ(synth->GetLayerCount(), 2);
        EXPECT_TRUE(playsTheTree());
        ASSERT_TRUE(path.undo(f));
        EXPECT_EQ(synth->GetLayerCount(), 1);
        EXPECT_TRUE(playsTheTree());
        ASSERT_TRUE(path.redo(f));
        EXPECT_EQ(synth->GetLayerCount(), 2);
        EXPECT_TRUE(playsTheTree());
        // Removing the layer in front leaves the added one behind, which must then be the layer
        // played at index 0.
        ASSERT_TRUE(path.run(f, new CRemoveLayerCommand(Layer(f, 0))));
        EXPECT_EQ(synth->GetLayerCount(), 1);
        EXPECT_TRUE(playsTheTree());
        ASSERT_TRUE(path.undo(f));
        EXPECT_EQ(synth->GetLayerCount(), 2);
        EXPECT_TRUE(playsTheTree());

        // The pointer is kept so that the test can ask for the new node after the run. The command
        // is in the history by then and stays there through the undo and redo.
        auto* add = new CAddSynthModuleCommand(Modules(f), CT_BASIC_OSCILLATOR);
        ASSERT_TRUE(path.run(f, add));
        // Fetched after the layer commands are done. Only modules change from here on, so the same
        // layer serves for the remaining checks.
        CMidiLayer* layer = synth->GetLayer(0);
        CChunkInstance* node = add->GetModule();
        ASSERT_NE(node, nullptr);
        auto everyVoiceHasIt = [&] {
            // A module has the same index in the layer and in each voice, so the position found
            // here is where every voice is expected to hold it.
            const int index = layer->FindModuleIndex(node);
            // A layer without voices counts as a failure, because the loop below would otherwise
            // succeed without checking anything.
            if (index < 0 || layer->GetVoiceCount() == 0)
                return false;
            for (int v = 0; v < layer->GetVoiceCount(); ++v)
            {
                CComplexMidiSynth* voice = layer->GetVoice(v);
                // The voice's own count is tested first, so a voice that was not rebuilt gives
                // null instead of a read past its modules.
                CMIDISynth* module = index < voice->GetModuleCount() ? voice->GetModule(index) : nullptr;
                if (!module || module->GetChunkInstance() != node)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(everyVoiceHasIt());
        ASSERT_TRUE(path.undo(f));
        // A negative index means that the layer no longer knows the node.
        EXPECT_LT(layer->FindModuleIndex(node), 0);
        ASSERT_TRUE(path.redo(f));
        // The redo has to put back the same node and not a new one, since the comparison is by
        // address.
        EXPECT_TRUE(everyVoiceHasIt());
    }
}

// Removing a layer reads the collection under the tree lock while another thread edits the
// same collection under it (ThreadSanitizer reports the unlocked look-up).
TEST(EditCommands, LayerRemovalLooksTheLayerUpUnderTheTreeLock)
{
    // No editor: only the command and the other thread touch the tree.
    RegisterSoundModules();
    testfolders::SInstalledMetadata metadata;
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CCollectionChunkInstance* layers = synth.GetRoot()->GetLayers();
    // A second layer means that the collection still has one while the first is out.
    ASSERT_NE(layers->AddNewItem(CT_LAYER, -1, true, true), nullptr);
    CChunkInstance* first = synth.GetRoot()->GetLayerNode(0);
    std::atomic<bool> done{false};
    std::thread other([&] {
        // Adds a layer at the end and takes it away again, each under the lock.
        while (!done.load())
            if (CChunkInstance* extra = layers->AddNewItem(CT_LAYER, -1, false, true))
                layers->RemoveItem(extra, false, true);
    });
    // The command is run directly and no history takes part, so the loop can repeat the same
    // removal and its undo.
    CRemoveLayerCommand command(first);
    // Repeated to give the two threads many chances to overlap. The checks are EXPECTs because
    // leaving the test early would destroy a thread that is still joinable and end the program.
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_TRUE(command.Execute()) << i;
        EXPECT_TRUE(command.Undo()) << i;
    }
    done.store(true);
    // Once the other thread has ended, the final look-up needs no lock.
    other.join();
    // The last undo must put the same node back at the front, even though the other thread was
    // changing the end of the collection.
    EXPECT_EQ(static_cast<CChunkInstance*>(synth.GetRoot()->GetLayerNode(0)), first);
}

namespace
{
std::string ConnectionText(CModulePortParameter* port)
{
    // The buffer starts zeroed and the call is given 63 of its 64 bytes, which leaves room for the
    // terminator. A missing port gives an empty text.
    char text[64] = "";
    if (port)
        port->GetValueText(text, 63, 0);
    return text;
}

// Looks for the module itself in the collection's render list. A module can be connected and still
// be absent from the list, so both are checked.
bool Renders(CSynthModuleCollectionChunkInstance* modules, CSynthModule* module)
{
    for (CSynthModule* m : modules->GetRenderList())
        if (m == module)
            return true;
    return false;
}

// The oscillator feeds the filter and the filter the layer's output, and both render.
void ExpectDefaultChain(CLayerChunkInstance* layer)
{
    // An ASSERT here leaves only this helper. The calling test goes on, but it is still marked as
    // failed.
    ASSERT_NE(layer, nullptr);
    CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
    ASSERT_NE(modules, nullptr);
    CSynthModule* osc = modules->FindModule("ob1");
    CSynthModule* filter = modules->FindModule("fs1");
    CSynthModule* output = modules->GetOutputModule();
    ASSERT_TRUE(osc && filter && output);
    // The text is the name stored in the port and the connected modules are what it was resolved
    // to. Both are checked, because a name that was never resolved would read correctly and carry
    // no sound.
    EXPECT_EQ(ConnectionText(filter->GetInputPort(0)), "ob1");
    EXPECT_EQ(ConnectionText(output->GetInputPort(0)), "fs1");
    // ConnectionText accepts a missing port, but the next line dereferences it.
    ASSERT_NE(filter->GetInputPort(0), nullptr);
    const auto& fed = filter->GetInputPort(0)->GetConnectedModules();
    // Exactly one source, so a connection made twice during an undo or redo is caught too.
    EXPECT_TRUE(fed.size() == 1 && fed[0] == osc);
    EXPECT_TRUE(Renders(modules, osc));
    EXPECT_TRUE(Renders(modules, filter));
}

}  // namespace

// A layer the editor adds comes with its oscillator wired through its filter to its output, ready
// to render; so it does after the add was undone and redone. (The walkthrough hears it.)
TEST(EditCommands, AddedLayerIsWired)
{
    SSynthFixture f;
    // The fixture starts with one layer, so the added one is found at index 1 both times.
    ASSERT_EQ(f.Root()->GetLayerCount(), 1);
    ASSERT_TRUE(f.editor->DoCommand(new CAddLayerCommand(f.Root()->GetLayers())));
    ASSERT_EQ(f.Root()->GetLayerCount(), 2);
    ExpectDefaultChain(Layer(f, 1));
    f.editor->Undo();
    ASSERT_EQ(f.Root()->GetLayerCount(), 1);
    f.editor->Redo();
    ASSERT_EQ(f.Root()->GetLayerCount(), 2);
    // The layer is looked up again by its index, so the check applies to what the redo put into
    // the tree.
    ExpectDefaultChain(Layer(f, 1));
}

// The same chain for a layer made by the collection directly (the content builder's layer step),
// and for a layer reset without apply once its values are applied (a load).
TEST(EditCommands, NewAndResetLayersAreWired)
{
    SSynthFixture f;
    // Held from the first edit to the last check, and released before the fixture goes because it
    // is declared after it.
    CTreeLockScope lock(f.Root()->GetLayers());
    // If the add fails or makes another kind of node, the cast gives null and the helper's first
    // ASSERT reports it.
    auto* added = dynamic_cast<CLayerChunkInstance*>(f.Root()->GetLayers()->AddNewItem(CT_LAYER, -1, true, true));
    ExpectDefaultChain(added);
    CLayerChunkInstance* first = Layer(f, 0);
    // Passing false leaves the values pending. The chain is expected only after the next call has
    // applied them, the same two steps a load goes through.
    first->ResetToDefaults(false);
    first->ApplyPendingValues();
    ExpectDefaultChain(first);
}
