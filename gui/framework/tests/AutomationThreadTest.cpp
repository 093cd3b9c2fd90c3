// Host automation and notes played on a render thread of their own while the editor's thread
// drains what the engine tells it, sweeps its idle views and reads its controls: the controls end
// up showing what the automation wrote, and nothing on the render thread touches them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/HostParameterQueue.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/Parameter.h"

using namespace framework_test;

namespace
{
// A knob that wants idle updates and the notes of every layer, and counts what reaches it.
class CListeningKnob : public CTestKnob
{
public:
    using CTestKnob::CTestKnob;
    bool attached(CView* parent) override
    {
        const bool result = CTestKnob::attached(parent);
        StartIdleUpdates();
        return result;
    }
    bool ListensToLayer(int) const override { return true; }
    bool OnMidiEvent(int, int, int, int, int, int, int, double) override
    {
        EXPECT_EQ(std::this_thread::get_id(), editorThread);
        ++notes;
        return true;
    }
    bool UpdateOnIdle() override
    {
        ++idles;
        return false;
    }
    // Only the editor's thread may come here.
    void setValue(float value) override
    {
        EXPECT_EQ(std::this_thread::get_id(), editorThread);
        CTestKnob::setValue(value);
    }
    std::thread::id editorThread = std::this_thread::get_id();
    int notes = 0;
    int idles = 0;
};
}  // namespace

TEST(AutomationThread, RenderThreadAutomationReachesTheControlsOnlyThroughTheEditorThread)
{
    SSynthFixture f;
    CComplexMidiSynthPreset* preset = f.editor->GetPreset();
    ASSERT_NE(preset, nullptr);
    // Host slots bound by default whose targets take part: continuous and modulateable alike.
    std::vector<int> slots;
    std::vector<CParameter*> targets;
    for (int slot = 0; slot < CHostParameterQueue::kSlotCount && slots.size() < 6; ++slot)
    {
        CHostParameter* host = preset->GetHostParameter(slot);
        CParameter* target = host ? host->GetTarget() : nullptr;
        if (!target || target->IsListType() || target->IsEnableParameter() || !target->GetOwner() ||
            !target->GetOwner()->GetEditor())
            continue;
        slots.push_back(slot);
        targets.push_back(target);
    }
    ASSERT_GE(slots.size(), 2u);

    SOffscreenFrame frame(CRect(0, 0, 400, 100));
    std::vector<CListeningKnob*> knobs;
    for (size_t i = 0; i < targets.size(); ++i)
        for (int copy = 0; copy < 2; ++copy)
        {
            const float x = float(10 + 60 * i);
            auto* knob = new CListeningKnob(CRect(x, 10.f + 40 * copy, x + 30, 40.f + 40 * copy), targets[i],
                                            targets[i]->GetOwner());
            frame.frame->addView(knob);
            knob->Init();
            f.editor->AddMidiView(knob);
            knobs.push_back(knob);
        }
    ASSERT_GT(f.editor->GetIdleViewCount(), 0);

    f.synth->SetEditorOpen(true);
    f.synth->SetBlockSize(64, 32);
    f.synth->StartPlayback(false, false, true);
    std::atomic<bool> done {false};
    std::thread render([&] {
        std::vector<float> l(64), r(64);
        for (int block = 0; block < 400; ++block)
        {
            const int i = block % int(slots.size());
            const float value = float((block * 37) % 101) / 100.0f;
            const uint32_t flags = CHostParameterQueue::kNotify | (block % 2 ? CHostParameterQueue::kSmoothed : 0u);
            f.synth->PostHostParameterChange(slots[size_t(i)], value, flags);
            if (block % 50 == 0)
            {
                SMidiEventPayload note {};
                note.status = (block % 100 == 0) ? 0x90 : 0x80;
                note.data1 = 60;
                note.data2 = 100;
                f.synth->GetMidiInputQueue()->PostMidiEvent(note);
            }
            f.synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
        }
        done = true;
    });
    // The editor's idle handler, as often as it can while the render runs.
    int sweeps = 0;
    while (!done)
    {
        f.editor->HandleEngineMessages();
        f.editor->UpdateIdleViews();
        for (CListeningKnob* knob : knobs)
            (void)knob->getValue();
        ++sweeps;
        std::this_thread::yield();
    }
    render.join();

    // One last automation of every slot, not smoothed, on a render thread again.
    std::thread([&] {
        std::vector<float> l(64), r(64);
        for (size_t i = 0; i < slots.size(); ++i)
            f.synth->PostHostParameterChange(slots[i], 0.25f + 0.1f * float(i), CHostParameterQueue::kNotify);
        f.synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    }).join();
    f.editor->HandleEngineMessages();
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const float shown = targets[i]->GetScaledValue();
        EXPECT_NEAR(targets[i]->GetNormalizedValue(), 0.25f + 0.1f * float(i), 1e-3f) << targets[i]->GetId();
        EXPECT_NEAR(knobs[2 * i]->getValue(), shown, 1e-3f) << targets[i]->GetId();
        EXPECT_NEAR(knobs[2 * i + 1]->getValue(), shown, 1e-3f) << targets[i]->GetId();
    }
    EXPECT_GT(sweeps, 0);
    EXPECT_GT(knobs[0]->idles, 0);
    EXPECT_GT(knobs[0]->notes, 0);
    for (CListeningKnob* knob : knobs)
    {
        f.editor->RemoveMidiView(knob);
        knob->Detach();
    }
}

// An idle tick with nothing from the engine leaves the tree alone: another thread holding the
// tree (as a load or an edit does) does not hold the tick up, and a block is never kept out of
// the tree by an idle tick that has nothing to do.
TEST(AutomationThread, AnEmptyRingLeavesTheTreeLockAlone)
{
    SSynthFixture f;
    bool held = false, returned = false;
    std::atomic<bool> cameBack {false};
    std::mutex m;
    std::condition_variable changed;
    std::thread holder([&] {
        f.synth->LockPresetTree();
        {
            std::unique_lock<std::mutex> lock(m);
            held = true;
            changed.notify_all();
            // Let go once the tick has come back, or after a long while when it waits for the lock.
            cameBack = changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
        }
        f.synth->UnlockPresetTree();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return held; });
    }
    f.editor->HandleEngineMessages();
    {
        std::lock_guard<std::mutex> lock(m);
        returned = true;
        changed.notify_all();
    }
    holder.join();
    EXPECT_TRUE(cameBack.load()) << "the tick waited for the tree lock with nothing to handle";
}
