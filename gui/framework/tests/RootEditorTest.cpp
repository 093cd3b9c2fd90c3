// The root editor's own roads: values shown by key path and by hash, notes sent to the engine and
// notes shown by the controls of their layer, commands done through it, tree notices and the
// source menus rebuilt when a modulation source comes or goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/Hash.h"
#include "foundation/MessageQueue.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/EditorServices.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

using namespace framework_test;

namespace
{
// A continuous parameter of the first layer's node that has controls, with two knobs on it.
struct SBoundKnobs
{
    // Takes the first continuous parameter that the layer owns itself and puts two knobs on it. If
    // there is none, parameter and both knobs stay null, so a test must check parameter before it
    // uses them.
    explicit SBoundKnobs(SSynthFixture& f) : frame(CRect(0, 0, 200, 100))
    {
        CChunkInstance* layer = f.Root()->GetLayerNode(0);
        for (int i = 0; i < layer->GetParameterCount() && !parameter; ++i)
        {
            CParameter* p = layer->GetParameter(i);
            if (p && p->GetType() == PT_CONTINUOUS && p->GetOwner() == layer)
                parameter = p;
        }
        if (!parameter)
            return;
        // Two knobs share one parameter and node, so a test can tell an update of every bound
        // control from an update of the first one found.
        a = new CTestKnob(CRect(10, 10, 50, 50), parameter, layer);
        b = new CTestKnob(CRect(60, 10, 100, 50), parameter, layer);
        frame.frame->addView(a);
        frame.frame->addView(b);
        a->Init();
        b->Init();
    }
    // The body runs before the members are destroyed, so the knobs are detached while the frame
    // still keeps them alive. They are null when no parameter was found.
    ~SBoundKnobs()
    {
        if (a)
            a->Detach();
        if (b)
            b->Detach();
    }
    SOffscreenFrame frame;
    CParameter* parameter = nullptr;
    CTestKnob* a = nullptr;
    CTestKnob* b = nullptr;
};

// A control showing the notes of one layer.
class CNoteControl : public CBaseControl
{
public:
    CNoteControl(CBaseEditor* editor, int layer)
        : CBaseControl(CRect(0, 0, 10, 10), editor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       false, 0),
          m_layer(layer)
    {
    }
    bool ListensToLayer(int layer) const override { return layer == m_layer; }
    // Keeps each event as type, channel, key, velocity and layer, in that order, which is the
    // order the expected vectors use. The time is a double and goes into its own list at the same
    // index.
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int, int, double time) override
    {
        events.push_back({type, channel, key, velocity, layer});
        times.push_back(time);
        return true;
    }
    std::vector<std::vector<int>> events;
    std::vector<double> times;

private:
    int m_layer;
};

// Execute returns what the test asked for, and the shared counter goes up on construction and down
// on destruction. A test can thus see whether a command was kept or released without touching a
// pointer that may be gone.
class CTestCommand : public CBaseCommand
{
public:
    CTestCommand(bool succeeds, bool clears, int* alive) : m_succeeds(succeeds), m_alive(alive)
    {
        clearsHistory = clears;
        std::snprintf(name, sizeof(name), "%s", clears ? "Load Preset" : "Change Something");
        ++*m_alive;
    }
    ~CTestCommand() override { --*m_alive; }
    bool Execute() override { return m_succeeds; }
    bool Undo() override { return true; }

private:
    bool m_succeeds;
    int* m_alive;
};

// The matrix view double counts how often its source menus are rebuilt.
class CMenuCountingMatrix : public CBaseView, public IModMatrixView
{
public:
    explicit CMenuCountingMatrix(CBaseEditor* editor)
        : CBaseView(CRect(0, 0, 10, 10), editor, nullptr, nullptr, nullptr, "MM")
    {
    }
    void SetFilter(int, int, int, uint32_t) override {}
    void SelectEntry(int) override {}
    void ScrollPage(int) override {}
    void RebuildSourceMenus() override { ++rebuilt; }
    int rebuilt = 0;
};
}  // namespace

TEST(RootEditor, ValuesShownByKeyPathAndByHash)
{
    SSynthFixture f;
    SBoundKnobs k(f);
    ASSERT_NE(k.parameter, nullptr);
    char path[64];
    k.parameter->GetKeyPath(path, nullptr, sizeof(path), '.');
    // An empty, null or unknown path is refused with false, before any valid path has been used.
    EXPECT_FALSE(f.editor->SetParameterValueByPath("", 0.5f));
    EXPECT_FALSE(f.editor->SetParameterValueByPath(nullptr, 0.5f));
    EXPECT_FALSE(f.editor->SetParameterValueByPath("NOPE.none", 0.5f));
    // The knob's tag is the hash of the parameter's key path, cast because tags are signed. The
    // calls by hash below find the knobs through this match, so the test stops here if it fails.
    ASSERT_EQ(int32_t(HashString(path)), k.a->getTag()) << path;
    ASSERT_TRUE(f.editor->SetParameterValueByPath(path, 0.625f)) << path;
    EXPECT_NEAR(k.parameter->GetScaledValue(), 0.625f, 1e-3f);
    EXPECT_NEAR(k.a->getValue(), 0.625f, 1e-3f);
    EXPECT_NEAR(k.b->getValue(), 0.625f, 1e-3f);

    // By hash only the controls show the value; the parameter keeps its own.
    f.editor->SetControlValueByHash(HashString(path), 0.25f);
    EXPECT_NEAR(k.parameter->GetScaledValue(), 0.625f, 1e-3f);
    EXPECT_NEAR(k.a->getValue(), 0.25f, 1e-3f);
    EXPECT_NEAR(k.b->getValue(), 0.25f, 1e-3f);
    // This call reports nothing back, so the unchanged 0.25 on the knob is the sign that an
    // unknown hash was ignored.
    f.editor->SetControlValueByHash(HashString("NOPE.none"), 0.75f);
    EXPECT_NEAR(k.a->getValue(), 0.25f, 1e-3f);
}

TEST(RootEditor, NotesGoToTheEngineAndComeBackToTheControlsOfTheirLayer)
{
    SSynthFixture f;
    // A plug-in of another kind than VST3 sends no fourth byte.
    f.editor->SendMidiEvent(0x91, 60, 100, 7);
    SQueueMessage* message = f.synth->GetMidiInputQueue()->Read();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->type, kMsgMidiEvent);
    SMidiEventPayload sent;
    std::memcpy(&sent, message->payload, sizeof(sent));
    EXPECT_EQ(sent.status, 0x91);
    EXPECT_EQ(sent.data1, 60);
    EXPECT_EQ(sent.data2, 100);
    EXPECT_EQ(sent.data3, f.synth->GetKind() == 1 ? 7 : 0);
    // A second read finds nothing: one call queues exactly one message.
    EXPECT_EQ(f.synth->GetMidiInputQueue()->Read(), nullptr);

    SOffscreenFrame frame;
    auto* first = new CNoteControl(f.editor.get(), 0);
    auto* second = new CNoteControl(f.editor.get(), 1);
    // Listens to layer 0 like the first control but is not put into the frame. It must stay
    // without events even when a note for its layer arrives.
    auto* detached = new CNoteControl(f.editor.get(), 0);
    frame.frame->addView(first);
    frame.frame->addView(second);
    for (CBaseControl* c : {static_cast<CBaseControl*>(first), static_cast<CBaseControl*>(second),
                            static_cast<CBaseControl*>(detached)})
        f.editor->AddMidiView(c);
    f.editor->AddMidiView(first);  // once only
    EXPECT_EQ(f.editor->GetMidiViewCount(), 3);

    SMidiEventPayload played {};
    // The status byte is split for the controls: the high four bits, 9 for note on, become the
    // type and the low four bits, 3, the channel.
    played.status = 0x93;
    played.data1 = 64;
    played.data2 = 90;
    played.samplePosition = int32_t(f.synth->GetSampleRate());  // one second in
    played.values[0] = 1;                                       // layer
    f.editor->OnMidiEvent(played);
    EXPECT_TRUE(first->events.empty());
    EXPECT_TRUE(detached->events.empty());
    ASSERT_EQ(second->events.size(), 1u);
    EXPECT_EQ(second->events[0], (std::vector<int> {9, 3, 64, 90, 1}));
    // Controls get the time in beats, not in samples or seconds. The position equals the sample
    // rate, which is one second, so the expected time is just the beats per second: at 120 beats
    // per minute that would be 2.
    EXPECT_NEAR(second->times[0], f.synth->GetBeatsPerSecond(), 1e-6);

    played.values[0] = 0;
    f.editor->OnMidiEvent(played);
    EXPECT_EQ(first->events.size(), 1u);
    EXPECT_TRUE(detached->events.empty());
    // The views are taken off the editor before the frame goes, which happens ahead of the editor
    // at the end of the test. Otherwise the editor would be left with pointers to destroyed
    // controls.
    for (CBaseControl* c : {static_cast<CBaseControl*>(first), static_cast<CBaseControl*>(second),
                            static_cast<CBaseControl*>(detached)})
        f.editor->RemoveMidiView(c);
    EXPECT_EQ(f.editor->GetMidiViewCount(), 0);
    // No frame holds this control, so the test gives up the reference it got from new.
    detached->forget();
}

TEST(RootEditor, CommandsDoneThroughItAreKeptOnlyWhenTheySucceed)
{
    SSynthFixture f;
    CCommandHistory* history = f.editor->GetHistory();
    // Each command's destructor writes to this counter, and it goes out of scope before the editor
    // does. The history must therefore be empty by the end of the test, which the clearing command
    // below sees to.
    int alive = 0;
    EXPECT_TRUE(f.editor->DoCommand(new CTestCommand(true, false, &alive)));
    EXPECT_TRUE(f.editor->DoCommand(new CTestCommand(true, false, &alive)));
    EXPECT_EQ(history->GetCount(), 2);
    EXPECT_EQ(alive, 2);
    // A failed command leaves the history as it was and is released.
    EXPECT_FALSE(f.editor->DoCommand(new CTestCommand(false, false, &alive)));
    EXPECT_EQ(history->GetCount(), 2);
    EXPECT_EQ(alive, 2);
    // A command that clears the history leaves nothing to undo.
    EXPECT_TRUE(f.editor->DoCommand(new CTestCommand(true, true, &alive)));
    EXPECT_EQ(history->GetCount(), 0);
    EXPECT_FALSE(history->CanUndo());
    // All three are gone: the two kept earlier and the clearing command itself, which is not kept
    // although it succeeded.
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(f.editor->DoCommand(nullptr));
}

TEST(RootEditor, TreeNoticesReachTheNodesEditorAndSourceChangesRebuildTheMenus)
{
    SSynthFixture f;
    // Created before LookUpControls so that the lookup can find it. The rebuild counts below
    // depend on the editor knowing this view.
    auto* matrix = new CMenuCountingMatrix(f.editor.get());
    f.editor->LookUpControls();
    CChunkInstance* layer = f.Root()->GetLayerNode(0);
    auto* container = dynamic_cast<CContainerChunkInstance*>(layer);
    auto* sources = dynamic_cast<CCollectionChunkInstance*>(container->FindChildOfType(CT_MODULATION_SOURCES));
    auto* sounds = dynamic_cast<CCollectionChunkInstance*>(container->FindChildOfType(CT_SYNTH_MODULES));
    ASSERT_NE(sources, nullptr);
    ASSERT_NE(sounds, nullptr);
    ASSERT_EQ(f.Root()->GetState(), kChunkStateApplied);

    // Adding a node and removing it again count separately: a source with rebuilds 1 raises the
    // counter by 2 in all. The filter goes into the sound modules instead and must leave it alone.
    struct SCase
    {
        CCollectionChunkInstance* collection;
        int type;
        int rebuilds;  // per addition and per removal
    };
    for (const SCase& c : {SCase {sources, CT_LFO, 1}, SCase {sources, CT_ADSR_ENVELOPE, 1},
                           SCase {sources, CT_KEY_SCALER, 1}, SCase {sounds, CT_DIGITAL_FILTER, 0}})
    {
        const int before = matrix->rebuilt;
        CChunkInstance* node = c.collection->AddNewItem(c.type, -1, true, true);
        ASSERT_NE(node, nullptr) << c.type;
        EXPECT_EQ(matrix->rebuilt, before + c.rebuilds) << c.type;
        c.collection->RemoveItem(node, true, true);
        EXPECT_EQ(matrix->rebuilt, before + 2 * c.rebuilds) << c.type;
    }
    // After four nodes have come and gone, the editor's tree must still match the preset tree.
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");

    struct SNoticeListener : CChunkListener
    {
        using CChunkListener::CChunkListener;
        void OnNotify(int32_t a, int32_t b) override { notices.push_back({a, b}); }
        std::vector<std::pair<int32_t, int32_t>> notices;
    } listener(layer, false, false);
    f.editor->OnTreeNotify(layer, 4, 2);
    // A notice for no node is accepted and reaches nobody, so the listener below has one entry,
    // not two.
    f.editor->OnTreeNotify(nullptr, 1, 1);
    ASSERT_EQ(listener.notices.size(), 1u);
    EXPECT_EQ(listener.notices[0], std::make_pair(4, 2));
    // The matrix was not added to a frame, so the test releases it itself.
    matrix->forget();
}
