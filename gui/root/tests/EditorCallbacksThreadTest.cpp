// The editor taking clicks while presets are applied on another thread and the host automates a
// parameter that the render applies: the applied and parameter callbacks off the GUI thread only
// set flags or post, so the views change in the idle pass alone (run under ThreadSanitizer). The
// frame draws between the passes while the threads run: the knob's routings, which every apply
// clears and builds again, are read by its draw only under the tree lock.
#include "gui/root/tests/RootTestSupport.h"

#include <atomic>
#include <functional>
#include <thread>

#include "engine/ComplexMidiSynth.h"
#include "gui/controls/Knobs.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"

using namespace roottest;

TEST_F(RootEditorTest, ClicksWhileTheWorkerAppliesPresetsAndTheHostAutomatesChangeViewsOnlyOnTheGuiThread)
{
    InstallSkin();
    auto* slots = dynamic_cast<CHostParametersChunkInstance*>(synth->GetRoot()->FindChildOfType(CT_HOST_PARAMETERS));
    ASSERT_NE(slots, nullptr);
    slots->AssignParameter(knob, 3, true);
    // The knob draws its ring: velocity drives it.
    SRoutingValues routing;
    routing.source = (CComplexMidiSynth::kSourceVelocity + 1) * 128;
    routing.depth = 8192 + 4096;
    ASSERT_GE(synth->GetPreset()->AddModulation(knob, routing, true), 0);
    ASSERT_TRUE(Open());
    editor->Idle();
    const int loads = editor->GetAfterLoadCount();
    const uint32_t blocksBefore = synth->GetProcessedBlockCount();

    std::atomic<bool> stop {false};
    std::atomic<int> applies {0}, posts {0};
    std::thread worker([&] {
        while (!stop.load())
        {
            ApplyWholePreset();
            applies.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::thread host([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            if (synth->PostHostParameterChange(3, i % 2 ? 0.2f : 0.8f, CHostParameterQueue::kSmoothed))
                posts.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::thread audio([&] {
        std::vector<float> left(512), right(512);
        while (!stop.load())
            synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), 512);
    });

    COffscreenPlatformFrame* p = Platform();
    for (int i = 0; i < 200 || applies.load() < 5 || posts.load() < 5 ||
                    synth->GetProcessedBlockCount() < blocksBefore + 5;
         ++i)
    {
        // A drag on the knob, a click on the keyboard and tab buttons, then the idle pass.
        p->mouseMove(CPoint(48, 96));
        p->mouseDown(CPoint(48, 96), kLButton);
        p->mouseMove(CPoint(48, i % 2 ? 84 : 104), kLButton);
        p->mouseUp(CPoint(48, i % 2 ? 84 : 104), kLButton);
        const CPoint button(140, i % 2 ? 26 : 54);
        p->mouseDown(button, kLButton);
        p->mouseUp(button, kLButton);
        editor->Idle();
        p->render(true);
    }
    stop.store(true);
    worker.join();
    host.join();
    audio.join();
    editor->Idle();
    EXPECT_GE(applies.load(), 5);
    EXPECT_GE(posts.load(), 5);
    EXPECT_GE(editor->GetAfterLoadCount(), loads);
    // The views still stand after every pass, and the knob still shows its routing.
    ASSERT_NE(editor->GetRootFrame(), nullptr);
    p->render(true);
    CMultiKnob* drawn = nullptr;
    std::function<void(CViewContainer*)> find = [&](CViewContainer* container) {
        for (uint32_t i = 0; i < container->getNbViews() && !drawn; ++i)
        {
            CView* view = container->getView(i);
            if (auto* k = dynamic_cast<CMultiKnob*>(view))
                drawn = k;
            else if (auto* inner = dynamic_cast<CViewContainer*>(view))
                find(inner);
        }
    };
    find(editor->GetRootFrame());
    ASSERT_NE(drawn, nullptr);
    EXPECT_TRUE(drawn->ReadRoutingForDraw().modulated);
}
