// The live displays beside a rendering instance: a render thread plays a held note while the
// editor's idle ticks read the voice for every live display, and a preset load on another thread
// between two ticks takes the displays' nodes away.
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "engine/MidiEvents.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/MessageQueue.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/TaskManager.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "testsupport/TestFolders.h"

#include <atomic>
#include <thread>

using namespace displaystest;

namespace
{
class LiveDisplaysTest : public DisplayPanelTest
{
protected:
    void SetUp() override
    {
        DisplayPanelTest::SetUp();
        ASSERT_NE(engine, nullptr);
        saved = engine->GetGlobalSetting(kSettingAnimations);
        engine->SetGlobalSetting(kSettingAnimations, 2);
        CMidiSynthPlugin& synth = *fixture->synth;
        synth.SetEditorOpen(true);
        synth.SetBlockSize(kBlock, 32);
        synth.StartPlayback(false, false, true);
    }
    void TearDown() override
    {
        if (engine)
            engine->SetGlobalSetting(kSettingAnimations, saved);
        DisplayPanelTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // One editor idle as the root editor's handler runs it: the engine's messages, the idle views
    // under the preset-tree lock, then the frame drawn with the overlays.
    void Tick()
    {
        fixture->editor->HandleEngineMessages();
        CChunkInstance* root = fixture->synth->GetRoot();
        root->LockTree();
        fixture->editor->UpdateIdleViews();
        root->UnlockTree();
        frame.platform->render(true);
    }
    void Render(int blocks, SMidiEvent* event = nullptr)
    {
        for (int b = 0; b < blocks; ++b)
            fixture->synth->ProcessBlock(b == 0 ? event : nullptr, b == 0 && event ? 1 : 0, nullptr, nullptr,
                                         left.data(), right.data(), kBlock);
    }
    template <class View>
    View* Find(const std::vector<CView*>& views) const
    {
        for (CView* v : views)
            if (auto* view = dynamic_cast<View*>(v))
                return view;
        return nullptr;
    }

    static constexpr int kBlock = 64;
    int saved = 0;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    SOffscreenFrame frame {CRect(0, 0, 600, 308)};
};
}  // namespace

TEST_F(LiveDisplaysTest, ARenderThreadAndTheIdleTicksShareTheSoundingVoice)
{
    const std::vector<CView*> views = BuildPanel(frame.frame, false);
    ASSERT_EQ(views.size(), std::size(kPanel));
    ASSERT_GT(fixture->editor->GetIdleViewCount(), 0);
    auto* adsr = Find<CADSREnvelopeView>(views);
    auto* filter = Find<CFilterSpectrumView>(views);
    ASSERT_NE(adsr, nullptr);
    ASSERT_NE(filter, nullptr);
    // An attack and a sustain the playhead passes through, then its release.
    CChunkInstance* envelope = nodes["CADSREnvelopeView"];
    Set(envelope, "at", 0.5f);
    Set(envelope, "sl", 0.6f);
    RootNode()->ApplyPendingValues();

    CMidiSynthPlugin& synth = *fixture->synth;
    std::atomic<bool> stop {false};
    std::atomic<int> blocks {0};
    std::thread render([&] {
        std::vector<float> l(kBlock), r(kBlock);
        SMidiEventPayload note {};
        note.status = 0x90;
        note.data1 = 60;
        note.data2 = 100;
        synth.GetMidiInputQueue()->PostMidiEvent(note);
        while (!stop.load(std::memory_order_acquire))
        {
            synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), kBlock);
            blocks.fetch_add(1, std::memory_order_release);
        }
    });
    // The ticks run until both live views showed the held voice, then the note is released on the
    // editor's side and they run until the playhead has left the sustain; the render stops after
    // five minutes of sound at the latest.
    int heldColumn = -1, releasedColumn = -1;
    bool released = false;
    while (blocks.load(std::memory_order_acquire) < 300 * 44100 / kBlock)
    {
        Tick();
        // The render gets the tree between ticks.
        std::this_thread::yield();
        const int column = adsr->GetPlayheadColumn();
        if (!released && column >= 0 && filter->IsModulationShown())
        {
            heldColumn = column;
            SMidiEventPayload off {};
            off.status = 0x80;
            off.data1 = 60;
            synth.GetMidiInputQueue()->PostMidiEvent(off);
            released = true;
        }
        else if (released && column != heldColumn)
        {
            releasedColumn = column;
            break;
        }
    }
    stop.store(true, std::memory_order_release);
    render.join();
    EXPECT_TRUE(released);
    EXPECT_GE(heldColumn, 0);
    // On to the right (the rest of the attack or the release), or none once the voice has gone.
    EXPECT_TRUE(releasedColumn > heldColumn || releasedColumn == -1) << heldColumn << " " << releasedColumn;
    // Every view read the voice and drew its overlay without a race; the response stays finite.
    for (int j = 0; j < filter->GetPointCount(); ++j)
        ASSERT_TRUE(std::isfinite(filter->GetLiveResponse()[j])) << j;
}

TEST_F(LiveDisplaysTest, APresetLoadBetweenTwoTicksLeavesNoDisplayReadingAFreedNode)
{
    // The preset the load brings: a new instance's tree, without the panel's modules.
    const std::filesystem::path path = testsupport::FreshTestFolder("live-load") / "Plain.vlpr";
    {
        CMidiSynthPlugin plain(nullptr, 44100, 0);
        ASSERT_TRUE(plain.SavePresetFile(path.c_str()));
    }
    fixture->synth->SetLoadFadeWaitScale(0.0f);
    const std::vector<CView*> views = BuildPanel(frame.frame, false);
    ASSERT_EQ(views.size(), std::size(kPanel));
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    Render(20, &on);
    Tick();
    ASSERT_TRUE(Find<CFilterSpectrumView>(views)->IsModulationShown());
    ASSERT_GE(Find<CADSREnvelopeView>(views)->GetPlayheadColumn(), 0);

    // The editor's task thread loads the preset; the editor hears of it only when the batch has
    // ended and its idle polls the tasks, so ticks in between meet the nodes the load took away.
    class CLoadTask : public CAsyncTask
    {
    public:
        CLoadTask(CTaskManager* manager, CMidiSynthPlugin* synth, std::string file)
            : CAsyncTask("Load", "", manager), m_synth(synth), m_file(std::move(file))
        {
        }
        int Run() override
        {
            SetStatus(kRunning);
            const int status = m_synth->LoadPresetFile(m_file.c_str(), -1, nullptr, 0, false) == 0 ? kCompleted : kFailed;
            SetStatus(status);
            return status;
        }

    private:
        CMidiSynthPlugin* m_synth;
        std::string m_file;
    };
    auto* task = new CLoadTask(fixture->editor->GetTaskManager(), fixture->synth.get(), path.string());
    ASSERT_TRUE(fixture->editor->StartTaskBatch({task}));
    while (task->GetStatus() != CAsyncTask::kCompleted && task->GetStatus() != CAsyncTask::kFailed)
        std::this_thread::yield();
    EXPECT_EQ(task->GetStatus(), CAsyncTask::kCompleted);
    task->Release();
    // A note of the new preset's layer sounds while the views still hold their old nodes.
    SMidiEvent again = MakeMidiEvent(0x90, 64, 100);
    Render(20, &again);
    for (int i = 0; i < 3; ++i)
    {
        Tick();
        Render(4);
    }
    // Views whose node the load took away show no voice; the envelope the load kept follows the new one.
    for (CView* v : views)
    {
        if (auto* control = dynamic_cast<CBaseView*>(v))
        {
            auto* c = dynamic_cast<CBaseControl*>(v);
            CChunkInstance* node = c ? c->GetChunkInstance() : nullptr;
            if (!node || !node->IsAttached() || node->GetState() == kChunkStateRemoved)
            {
                EXPECT_FALSE(control->IsModulationShown()) << v->getViewSize().left << "," << v->getViewSize().top;
            }
        }
    }
    EXPECT_FALSE(Find<CFilterSpectrumView>(views)->IsModulationShown());
    EXPECT_GE(Find<CADSREnvelopeView>(views)->GetPlayheadColumn(), 0);
    // Then the editor's idle rebuilds its tree after the batch; the panel is still drawn and ticked.
    while (fixture->editor->GetTaskManager()->Poll() != CTaskManager::kPollEnded)
        std::this_thread::yield();
    Tick();
    Render(4);
    Tick();
}
