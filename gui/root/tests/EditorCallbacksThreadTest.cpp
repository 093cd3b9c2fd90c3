// The editor taking clicks while presets are applied on another thread and the host automates a
// parameter that the render applies: the applied and parameter callbacks off the GUI thread only
// set flags or post, so the views change in the idle pass alone (run under ThreadSanitizer). The
// frame draws only once the other threads have stopped: a control's draw reads its parameter's
// modulations without the tree lock.
#include "gui/root/tests/RootTestSupport.h"

#include <atomic>
#include <thread>

#include "presettree/ChunkTypes.h"
#include "presettree/HostParameters.h"

using namespace roottest;

TEST_F(RootEditorTest, ClicksWhileTheWorkerAppliesPresetsAndTheHostAutomatesChangeViewsOnlyOnTheGuiThread)
{
    InstallSkin();
    auto* slots = dynamic_cast<CHostParametersChunkInstance*>(synth->GetRoot()->FindChildOfType(CT_HOST_PARAMETERS));
    ASSERT_NE(slots, nullptr);
    slots->AssignParameter(knob, 3, true);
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
    }
    stop.store(true);
    worker.join();
    host.join();
    audio.join();
    editor->Idle();
    EXPECT_GE(applies.load(), 5);
    EXPECT_GE(posts.load(), 5);
    EXPECT_GE(editor->GetAfterLoadCount(), loads);
    // The views still stand after every pass: the frame draws.
    ASSERT_NE(editor->GetRootFrame(), nullptr);
    p->render(true);
}
