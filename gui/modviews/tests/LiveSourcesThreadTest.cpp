// The live readers of the modulation views beside a rendering instance: a render thread plays a
// held note while the editor's thread, without the preset-tree lock (as a view message reaches
// them), reads the sounding voice's sources for the source button's ring, the matrix row's live bar
// and the live displays' position and peak. They read the copy the render publishes after each
// block, so ThreadSanitizer sees no race.
#include "gui/displays/LiveGenerator.h"
#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModulationSourceButton.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/SynthModuleCollection.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace displaystest;

namespace
{
class LiveSourcesTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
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
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    CParameter* Modulateable(CChunkInstance* node)
    {
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetType() == PT_MODULATEABLE && p->GetOwner() == node)
                return p;
        return nullptr;
    }

    static constexpr int kBlock = 64;
    int saved = 0;
    SOffscreenFrame frame {CRect(0, 0, 300, 60)};
};
}  // namespace

TEST_F(LiveSourcesTest, TheViewsReadThePublishedSourcesWhileAnotherThreadRenders)
{
    CChunkInstance* lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    const int number = static_cast<CModulationSourceChunkInstance*>(lfo)->GetSourceIndex();
    ASSERT_GE(number, kFirstModuleSourceNumber);
    CParameter* target = Modulateable(Layer()->GetModules()->GetChildAt(0));
    ASSERT_NE(target, nullptr);
    SRoutingValues routing;
    routing.source = (number + 1) * 128;
    routing.mode = 128;
    const int index = Preset()->AddModulation(target, routing, true);
    ASSERT_GE(index, 0);
    CModMatrixEntryChunkInstance* entry = RootNode()->GetModMatrix()->GetEntry(index);
    ASSERT_NE(entry, nullptr);
    RootNode()->ApplyPendingValues();

    auto* button = new CModulationSourceButton(CRect(0, 0, 80, 20), EditorOf(lfo), lfo->GetNameParameter(), Preset(),
                                               lfo, nullptr, lfo->GetKey(), lfo->GetName(true), nullptr, nullptr,
                                               drawtest::kModulator, nullptr, 12, 2.0f, 0, nullptr, nullptr, nullptr);
    button->Init();
    frame.frame->addView(button);
    auto* bar = new CModMatrixSourceDropdown(CRect(100, 0, 200, 20), EditorOf(entry), entry->GetParameter(1), Preset(),
                                             entry, nullptr, nullptr, 1, drawtest::kModulator);
    bar->Init();
    frame.frame->addView(bar);
    bar->setValue(float(number + 1));
    // Nothing sounds yet: no ring, no bar, no live position.
    button->UpdateOnIdle();
    bar->UpdateOnIdle();
    SLiveSource live;
    EXPECT_EQ(button->GetValueAngle(), -1);
    EXPECT_EQ(bar->GetBarLength(), -1);
    EXPECT_FALSE(FindLiveGenerator(Preset(), number, 0, &live));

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
    // The readers run until the ring and the bar show the voice and the LFO's published phase has
    // moved on from where they first saw it; at most five minutes of sound.
    bool shown = false, moved = false;
    float first = -1.0f, peak = 0.0f;
    while (!moved && blocks.load(std::memory_order_acquire) < 300 * 44100 / kBlock)
    {
        button->UpdateOnIdle();
        bar->UpdateOnIdle();
        const bool generator = FindLiveGenerator(Preset(), number, 0, &live);
        const bool taken = TakeLivePeak(Preset(), number, 0, &peak);
        if (generator && taken && button->GetValueAngle() >= 135 && bar->GetBarLength() >= 0)
        {
            shown = true;
            EXPECT_NE(live.voice, nullptr);
            EXPECT_TRUE(std::isfinite(live.value) && std::isfinite(peak));
            EXPECT_LT(live.minimum, live.maximum);
            EXPECT_GE(live.position, 0.0f);
            EXPECT_LE(live.position, 1.0f);
            if (first < 0.0f)
                first = live.position;
            else
                moved = live.position != first;
        }
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    render.join();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(moved);
    EXPECT_LE(button->GetValueAngle(), 405);
    bar->Detach();
}

TEST_F(LiveSourcesTest, APeakIsTakenOnceThenTheValueStands)
{
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    std::vector<float> l(kBlock), r(kBlock);
    CChunkInstance* lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    const int number = static_cast<CModulationSourceChunkInstance*>(lfo)->GetSourceIndex();
    RootNode()->ApplyPendingValues();
    fixture->synth->ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), kBlock);
    float highest = -INFINITY;
    SLiveSource live;
    for (int b = 0; b < 40; ++b)
    {
        fixture->synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), kBlock);
        ASSERT_TRUE(ReadLiveSource(Preset(), number, 0, &live));
        highest = std::max(highest, live.value);
    }
    float peak = 0.0f;
    ASSERT_TRUE(TakeLivePeak(Preset(), number, 0, &peak));
    EXPECT_GE(peak, highest);
    // No block since: the value as it stands.
    ASSERT_TRUE(TakeLivePeak(Preset(), number, 0, &peak));
    EXPECT_EQ(peak, live.value);
    // Past the voice's sources there is nothing to read.
    EXPECT_FALSE(ReadLiveSource(Preset(), SModulationValues::kCount, 0, &live));
    EXPECT_FALSE(ReadLiveSource(Preset(), -1, 0, &live));
    EXPECT_FALSE(ReadLiveSource(Preset(), number, 5, &live));
}
