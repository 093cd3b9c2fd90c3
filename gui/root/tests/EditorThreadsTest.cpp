// Controls edited and hovered on the GUI thread while a worker rewrites the same parameters under
// the tree lock, as a program change does: every read and write of the editor goes under that
// lock (ThreadSanitizer reports the race otherwise).
#include "gui/root/tests/RootTestSupport.h"

#include <atomic>
#include <thread>

#include "gui/framework/BaseControl.h"

using namespace roottest;

TEST_F(RootEditorTest, ControlEditsAndTooltipsReadTheTreeUnderItsLockWhileTheWorkerRewritesIt)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    editor->Idle();
    CBaseEditor* owner = EditorOf(knob->GetOwner());
    ASSERT_NE(owner, nullptr);
    auto* control = dynamic_cast<CBaseControl*>(owner->FindControl(knob->GetIndex()));
    ASSERT_NE(control, nullptr);

    std::atomic<bool> stop {false};
    std::atomic<int> writes {0};
    std::thread worker([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            synth->LockPresetTree();
            knob->SetValue(i % 2 ? 0.25f : 0.75f, false, true);
            synth->UnlockPresetTree();
            writes.fetch_add(1);
            std::this_thread::yield();
        }
    });
    char title[128], text[128];
    for (int i = 0; i < 400 || writes.load() < 50; ++i)
    {
        control->setValue(i % 3 ? 0.5f : 0.1f);
        control->valueChanged();
        control->GetTooltip(title, text, 127);
    }
    stop.store(true);
    worker.join();
    EXPECT_GE(writes.load(), 50);
}
