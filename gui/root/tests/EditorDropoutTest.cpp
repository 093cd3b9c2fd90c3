// A knob dragged through its own mouse handlers and the idle pass of an open editor while a
// render thread plays held notes: neither takes the lock the render takes, so no block is silent
// for them, and the render never waits (the real-time guard watches its thread).
#include "gui/root/tests/RootTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/MidiEvents.h"
#include "engine/MidiSynthEngine.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ControlGroup.h"
#include "gui/modviews/ModMatrixControls.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "testsupport/RealtimeGuard.h"

using namespace roottest;

namespace
{
class EditorDropoutTest : public RootEditorTest
{
protected:
    void SetUp() override
    {
        RootEditorTest::SetUp();
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
    }
    void TearDown() override
    {
        StopRender();
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        RootEditorTest::TearDown();
    }
    // Blocks back to back on a thread marked as an audio thread, four notes held from the first;
    // a block of exact zeros once they sounded is counted.
    void StartRender()
    {
        stop.store(false);
        audio = std::thread([this] {
            const testsupport::CAudioThreadScope marked;
            const int frames = synth->GetHostBlockSize();
            std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
            SMidiEvent notes[4] = {{0, 0, 0x90, 48, 100, 0, 0, 0}, {0, 0, 0x90, 55, 100, 0, 0, 0},
                                   {0, 0, 0x90, 60, 100, 0, 0, 0}, {0, 0, 0x90, 64, 100, 0, 0, 0}};
            for (int block = 0; !stop.load(std::memory_order_acquire); ++block)
            {
                {
                    const testsupport::CProcessCallScope call;
                    synth->ProcessBlock(block == 0 ? notes : nullptr, block == 0 ? 4 : 0, nullptr, nullptr, l.data(),
                                        r.data(), frames);
                }
                bool zero = true;
                for (int i = 0; i < frames && zero; ++i)
                    zero = l[size_t(i)] == 0.0f && r[size_t(i)] == 0.0f;
                if (!zero)
                    sounding.store(true, std::memory_order_release);
                else if (sounding.load(std::memory_order_relaxed))
                    silent.fetch_add(1, std::memory_order_relaxed);
                blocks.fetch_add(1, std::memory_order_release);
                std::this_thread::yield();
            }
        });
    }
    void StopRender()
    {
        stop.store(true);
        if (audio.joinable())
            audio.join();
    }
    void WaitForBlocks(int more)
    {
        const int target = blocks.load() + more;
        while (blocks.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    CBaseControl* KnobControl() const
    {
        CBaseEditor* owner = knob && knob->GetOwner() ? EditorOf(knob->GetOwner()) : nullptr;
        CControlGroup* group = owner ? owner->FindControlGroupByTag(ControlTagOf(knob)) : nullptr;
        return group && group->GetCount() > 0 ? dynamic_cast<CBaseControl*>(group->GetControl(0)) : nullptr;
    }

    CMidiSynthEngine* engine = nullptr;
    std::thread audio;
    std::atomic<bool> stop{false};
    std::atomic<bool> sounding{false};
    std::atomic<int> blocks{0};
    std::atomic<int> silent{0};
};
}  // namespace

TEST_F(EditorDropoutTest, AKnobDragAndTheIdlePassTakeNoLockTheRenderTakes)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    CBaseControl* control = KnobControl();
    ASSERT_NE(control, nullptr);
    editor->Idle();
    testsupport::ResetRealtimeViolations();
    StartRender();
    while (!sounding.load(std::memory_order_acquire))
    {
        editor->Idle();
        WaitForBlocks(1);
    }
    CLock& renderLock = synth->GetRenderLock();
    const uint32_t entersBefore = renderLock.GetEnterCount();
    const uint32_t silencedBefore = synth->GetSilencedBlockCount();
    const float before = knob->GetScaledValue();

    // The idle pass while the notes sound, then a drag: each move an edit, a pass between moves.
    for (int i = 0; i < 20; ++i)
    {
        editor->Idle();
        WaitForBlocks(1);
    }
    CPoint where(control->getViewSize().getCenter());
    // Towards the far end of the knob's range, so that the value moves.
    const float up = knob->GetNormalizedValue() < 0.5f ? 1.0f : -1.0f;
    ASSERT_EQ(control->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    for (int move = 1; move <= 30; ++move)
    {
        CPoint to(where.x, where.y - up * float(move));
        control->onMouseMoved(to, CButtonState(kLButton));
        editor->Idle();
        WaitForBlocks(1);
    }
    CPoint last(where.x, where.y - up * 30.0f);
    control->onMouseUp(last, CButtonState(kLButton));
    editor->Idle();
    WaitForBlocks(2);
    const uint32_t entersAfter = renderLock.GetEnterCount();
    StopRender();

    EXPECT_EQ(entersAfter, entersBefore) << "the drag or the idle pass took the render's lock";
    EXPECT_EQ(synth->GetSilencedBlockCount(), silencedBefore);
    EXPECT_EQ(silent.load(), 0);
    EXPECT_EQ(testsupport::GetRealtimeViolations(testsupport::kRtLockWait), 0)
        << testsupport::DescribeRealtimeViolations();
    // The drag reached the sound: the render applied the knob's last value.
    EXPECT_NE(knob->GetScaledValue(), before);
    // (Within the parameter's fixed-point step.)
    EXPECT_NEAR(knob->GetScaledValue(), control->getValue(), 1e-3f);
}

// A knob a host slot also drives, turned while the render ramps the value after it: the idle pass
// that shows the slot's move shows where the ramp ends, so the knob stays where it was turned
// instead of stepping back along the ramp (a musician sees the knob jump back after a drag).
TEST_F(EditorDropoutTest, AKnobAHostSlotDrivesStaysWhereItWasTurnedWhileTheRenderRampsTheValue)
{
    CParameter* volume = synth->GetRoot()->FindParameter("mvlm");
    ASSERT_NE(volume, nullptr);
    ASSERT_GE(volume->GetHostSlot(), 0);
    ASSERT_TRUE(volume->IsModulateable());
    InstallSkin(kInterfaces, "Aurora", volume);
    ASSERT_TRUE(Open());
    CBaseControl* control = KnobControl();
    ASSERT_NE(control, nullptr);
    const int frames = synth->GetHostBlockSize();
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    const auto render = [&] { synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), frames); };
    render();
    editor->Idle();

    const float turned = volume->NormalizedToScaled(volume->GetNormalizedValue() < 0.5f ? 0.9f : 0.1f);
    control->beginEdit();
    control->setValue(turned);
    control->valueChanged();
    control->endEdit();
    // A render runs, so the edit waits for the next block and is ramped there.
    ASSERT_FALSE(synth->GetEditorValueQueue().IsEmpty());
    render();
    auto* smoothed = static_cast<CModulateableParameter*>(volume);
    ASSERT_GE(smoothed->GetRampSlot(), 0) << "the block applied the edit without a ramp";
    ASSERT_GT(std::fabs(volume->GetScaledValue() - turned), 0.01f) << "the ramp ended within one block";

    for (int pass = 0; pass < 3; ++pass)
    {
        editor->Idle();
        EXPECT_NEAR(control->getValue(), turned, 1e-3f) << "pass " << pass << ", the value ramping at "
                                                         << volume->GetScaledValue();
    }
    for (int block = 0; block < 2000 && smoothed->GetRampSlot() >= 0; ++block)
        render();
    ASSERT_LT(smoothed->GetRampSlot(), 0);
    editor->Idle();
    EXPECT_NEAR(volume->GetScaledValue(), turned, 1e-3f);
    EXPECT_NEAR(control->getValue(), turned, 1e-3f);
}

// With no render running the posted values are applied by the poster, so an edit is never lost
// to a stopped host.
TEST_F(EditorDropoutTest, AKnobEditWithoutARenderIsAppliedAtOnce)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    CBaseControl* control = KnobControl();
    ASSERT_NE(control, nullptr);
    const float target = knob->NormalizedToScaled(knob->GetNormalizedValue() < 0.5f ? 0.75f : 0.25f);
    control->beginEdit();
    control->setValue(target);
    control->valueChanged();
    control->endEdit();
    EXPECT_NEAR(knob->GetScaledValue(), target, 1e-3f);
    EXPECT_TRUE(synth->GetEditorValueQueue().IsEmpty());
}

namespace
{
template <class T>
T* FindViewOf(CView* view)
{
    if (auto* t = dynamic_cast<T*>(view))
        return t;
    if (auto* c = dynamic_cast<CViewContainer*>(view))
        for (uint32_t i = 0; i < c->getNbViews(); ++i)
            if (T* t = FindViewOf<T>(c->getView(i)))
                return t;
    return nullptr;
}

// The test skin with the modulation matrix under the knob: a row per entry, with its amount knob.
std::string InterfacesWithMatrix()
{
    std::string text = kInterfaces;
    const std::string matrix =
        R"(<CModMatrixView id="MM" parameterGroupId="MM" left="80" top="120" right="310" bottom="168" rowsPerPage="2"
             rowHeight="24" columnWidth="220" rowPadding="0"><ItemTemplate>
           <CViewContainer left="0" top="0" right="220" bottom="24" transparentBackground="true">
             <CModMatrixAmountKnob controlId="a" left="0" top="0" right="48" bottom="48" backgroundImageId="Knob"/>
           </CViewContainer></ItemTemplate></CModMatrixView>
    )";
    const size_t at = text.find("<CResizeView");
    text.insert(at, matrix);
    return text;
}
}  // namespace

// A modulation amount dragged while the render plays held notes: each move goes the value road,
// and the render applies it by moving the routing's slot in place: neither side waits for the
// other, the render allocates nothing, and no block is silent.
TEST_F(EditorDropoutTest, AMatrixAmountDragTakesNoLockTheRenderTakesAndTheRenderAllocatesNothing)
{
    CMasterChunkInstance* root = synth->GetRoot();
    CModMatrixChunkInstance* matrix = root->GetModMatrix();
    ASSERT_NE(matrix, nullptr);
    auto* target = dynamic_cast<CModulateableParameter*>(FirstModulateable(root->GetLayer(0)));
    ASSERT_NE(target, nullptr);
    matrix->SetItemCount(0, false, true);
    SRoutingValues values;
    values.source = 128;
    values.depth = 2000;
    ASSERT_EQ(matrix->AddModulation(target, values, false, true), 0);
    CParameter* depth = matrix->GetEntry(0)->GetParameter(CModMatrixEntryChunkInstance::kDepth);
    InstallSkin(InterfacesWithMatrix());
    ASSERT_TRUE(Open());
    editor->Idle();
    auto* amount = FindViewOf<CModMatrixAmountKnob>(editor->GetFrame());
    ASSERT_NE(amount, nullptr);
    ASSERT_EQ(amount->GetParameter(), depth);
    testsupport::ResetRealtimeViolations();
    StartRender();
    while (!sounding.load(std::memory_order_acquire))
    {
        editor->Idle();
        WaitForBlocks(1);
    }
    CLock& renderLock = synth->GetRenderLock();
    const uint32_t entersBefore = renderLock.GetEnterCount();
    const uint32_t silencedBefore = synth->GetSilencedBlockCount();
    testsupport::ResetRealtimeViolations();

    CPoint where(amount->getViewSize().getCenter());
    ASSERT_EQ(amount->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    for (int move = 1; move <= 30; ++move)
    {
        CPoint to(where.x, where.y - 4.0 * move);
        amount->onMouseMoved(to, CButtonState(kLButton));
        editor->Idle();
        WaitForBlocks(1);
    }
    CPoint last(where.x, where.y - 120.0);
    amount->onMouseUp(last, CButtonState(kLButton));
    editor->Idle();
    WaitForBlocks(2);
    const uint32_t entersAfter = renderLock.GetEnterCount();
    StopRender();

    EXPECT_EQ(entersAfter, entersBefore) << "the drag or the idle pass took the render's lock";
    EXPECT_EQ(synth->GetSilencedBlockCount(), silencedBefore);
    EXPECT_EQ(silent.load(), 0);
    EXPECT_EQ(testsupport::GetRealtimeViolationTotal(), 0) << testsupport::DescribeRealtimeViolations();
    // The drag reached the routing the voices read.
    EXPECT_NEAR(depth->GetScaledValue(), amount->getValue(), 1.0f);
    const SModulationSlot* slot = target->GetModulationSlot(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_NEAR(float(slot->depth), amount->getValue(), 1.0f);
    EXPECT_GT(slot->depth, 2000);
}
