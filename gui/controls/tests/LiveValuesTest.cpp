// Live modulation in the controls: the antialiased dropdown reads the newest voice's modulated
// values only while live display is on and draws its overlay over the copied picture; the XY pad
// shows the modulated point; and the values the editor reads are the ones the audio thread
// published after its render, read while another thread renders.
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/XYView.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/tests/ControlsTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace VSTGUI;
using namespace controls_test;

namespace
{
// The counts tell apart reading live values, rendering the picture and drawing the overlay. The
// first two overrides still call the base, so the control behaves as usual; each ClearOffscreen
// call is taken as one render of the picture.
class CCountingDropdown : public CAntialiasedDropdown
{
public:
    using CAntialiasedDropdown::CAntialiasedDropdown;
    void ReadModulatedValues() override
    {
        ++reads;
        CAntialiasedDropdown::ReadModulatedValues();
    }
    void ClearOffscreen(CDrawContext* context) override
    {
        ++renders;
        CAntialiasedDropdown::ClearOffscreen(context);
    }
    // Does not call the base: the overlay is counted but nothing is painted.
    void DrawOverlay(CDrawContext*) override { ++overlays; }
    int reads = 0;
    int renders = 0;
    int overlays = 0;
};

// Only the first of the two parameters gets a routing, so the second shows what an unmodulated
// value does. A failed ASSERT in SetUp keeps GoogleTest from running the test body, which is why
// the tests use these pointers unchecked.
class LiveValuesTest : public ControlsFixture
{
protected:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        root = synth->Root();
        layer = root->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        gain = FindParameter(layer, PT_MODULATEABLE);
        second = FindParameter(layer, PT_MODULATEABLE, gain);
        ASSERT_NE(gain, nullptr);
        ASSERT_NE(second, nullptr);
        // Velocity (a voice's own source) drives the first parameter.
        gain->SetValue(0.25f, false, true);
        SRoutingValues routing;
        // The source is written as one above its index, times 128. The depth of 12288 has to raise
        // the parameter, since the tests expect more than its base of 0.25.
        routing.source = (CComplexMidiSynth::kSourceVelocity + 1) * 128;
        routing.depth = 8192 + 4096;
        ASSERT_GE(root->GetPreset()->AddModulation(gain, routing, true), 0);
    }
    CMasterChunkInstance* root = nullptr;
    CChunkInstance* layer = nullptr;
    CParameter* gain = nullptr;
    CParameter* second = nullptr;
};

TEST_F(LiveValuesTest, AntialiasedDropdownFollowsTheVoiceOnlyWhileLiveDisplayIsOn)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 200, 60));
    // The empty middle slot keeps the indexes apart: 0 is the routed parameter, 2 the unrouted
    // one, and 1 has none to read.
    CParameter* parameters[3] = {gain, nullptr, second};
    auto* dropdown = new CCountingDropdown(CRect(10, 10, 110, 30), EditorOf(layer), nullptr, parameters, 3, nullptr,
                                           layer, nullptr, 1, false, false, 0, nullptr, 1, 2, 4, nullptr, nullptr,
                                           nullptr);
    f.frame->addView(dropdown);
    dropdown->Init();
    EXPECT_TRUE(dropdown->isTypeOf("CAntialiasedDropdown"));
    EXPECT_TRUE(dropdown->isTypeOf("CDropdown"));
    EXPECT_TRUE(dropdown->ShowsArrows());
    f.platform->render(true);
    EXPECT_EQ(dropdown->renders, 1);
    EXPECT_FALSE(dropdown->IsOffscreenDirty());

    // The note sounds before the settings are tried, so a missing read can only come from the
    // display setting, not from a missing voice.
    NoteOn(60);
    for (int setting : {0, 1})
    {
        SetAnimation(setting);
        EXPECT_TRUE(dropdown->UpdateOnIdle());
        EXPECT_EQ(dropdown->reads, 0) << setting;
        EXPECT_FALSE(dropdown->IsModulationShown()) << setting;
    }
    f.platform->render(true);
    EXPECT_EQ(dropdown->overlays, 0);

    // Live: the routed parameter moves by the voice's velocity, the others keep their values;
    // the overlay is drawn over the copy, which is not rendered again.
    SetAnimation(2);
    // Taken before the idle update, so a render caused by the update or by the following draw
    // would both show up.
    const int renders = dropdown->renders;
    EXPECT_TRUE(dropdown->UpdateOnIdle());
    EXPECT_EQ(dropdown->reads, 1);
    EXPECT_TRUE(dropdown->WasSourceFound());
    EXPECT_TRUE(dropdown->IsModulationShown());
    // The margin of 0.001 keeps float rounding from passing as modulation.
    EXPECT_GT(dropdown->GetModulatedValue(0), 0.25f + 1e-3f);
    EXPECT_FLOAT_EQ(dropdown->GetModulatedValue(2), second->GetScaledValue());
    f.platform->render(true);
    EXPECT_EQ(dropdown->overlays, 1);
    EXPECT_EQ(dropdown->renders, renders);

    // A new value renders the picture again; the copy renders its own.
    dropdown->SelectParameter(2);
    // Setting the value only marks the picture dirty; the render happens in the next draw, which
    // is why the count is checked after it.
    dropdown->setValue(0.75f);
    EXPECT_TRUE(dropdown->IsOffscreenDirty());
    f.platform->render(true);
    EXPECT_EQ(dropdown->renders, renders + 1);
    // The copy is dirty although the original has just rendered, so the two do not share a
    // picture. It was never added to a frame, so its one reference is given up here.
    auto* copy = static_cast<CAntialiasedDropdown*>(dropdown->newCopy());
    EXPECT_TRUE(copy->IsOffscreenDirty());
    copy->forget();
}

TEST_F(LiveValuesTest, XYPadShowsTheModulatedPointOfTheSoundingVoice)
{
    framework_test::SOffscreenFrame f(CRect(0, 0, 120, 120));
    auto* pad = new CXYView(CRect(0, 0, 100, 100), EditorOf(layer), gain, second, nullptr, layer, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, false, true, nullptr, nullptr, nullptr,
                            nullptr, 0, nullptr, nullptr, nullptr);
    f.frame->addView(pad);
    pad->Init();
    SetAnimation(2);
    pad->UpdateOnIdle();
    // With no voice sounding, the shown point is the parameter's own value. The second idle update
    // below is needed to pick up the note.
    EXPECT_FLOAT_EQ(pad->GetShownModulated(0), 0.25f);
    NoteOn(60);
    pad->UpdateOnIdle();
    EXPECT_GT(pad->GetShownModulated(0), 0.25f + 1e-3f);
    EXPECT_FLOAT_EQ(pad->GetShownModulated(1), second->GetScaledValue());
}

TEST_F(LiveValuesTest, TheEditorReadsACopyThatTheAudioThreadPublishes)
{
    auto* runtime = dynamic_cast<CMidiLayer*>(GetLayerRuntime(layer));
    ASSERT_NE(runtime, nullptr);
    CComplexMidiSynthPreset* preset = root->GetPreset();
    EXPECT_EQ(FindLatestVoiceTable(preset, 0), nullptr);
    NoteOn(60);
    auto* voice = static_cast<CComplexMidiSynth*>(runtime->GetCurrentVoice());
    ASSERT_NE(voice, nullptr);
    SourceValueTable table = FindLatestVoiceTable(preset, 0);
    ASSERT_NE(table, nullptr);
    const int velocity = CComplexMidiSynth::kSourceVelocity;
    // Different addresses with equal contents prove a copy; the check against zero below rules out
    // two tables that agree only because they are empty.
    EXPECT_NE(table[velocity], voice->GetVoiceModulationValues()->values[velocity]);
    EXPECT_FLOAT_EQ(*table[velocity], *voice->GetVoiceModulationValues()->values[velocity]);
    EXPECT_GT(*table[velocity], 0.0f);

    // The note ends: once the voice falls idle the editor finds none.
    Play({SMidiEvent {0, 0, 0x80, 60, 0, 0, 0, 0}});
    // The release may take many blocks. The limit of 400 turns a voice that never ends into a
    // failed check instead of an endless loop.
    for (int i = 0; i < 400 && FindLatestVoiceTable(preset, 0); ++i)
        Play({});
    EXPECT_EQ(FindLatestVoiceTable(preset, 0), nullptr);

    // An audio thread renders notes while the editor reads the live values.
    SetAnimation(2);
    std::atomic<bool> done {false};
    std::thread audio([&] {
        // A note starts every tenth block and ends five blocks later on the same key: block 10
        // plays 48 + 10 = 58, and block 15 releases 48 + (15 - 5) % 24 = 58.
        for (int block = 0; block < 300; ++block)
        {
            const uint8_t note = uint8_t(48 + block % 24);
            if (block % 10 == 0)
                Play({SMidiEvent {0, 0, 0x90, note, uint8_t(20 + block % 100), 0, 0, 0}});
            else if (block % 10 == 5)
                Play({SMidiEvent {0, 0, 0x80, uint8_t(48 + (block - 5) % 24), 0, 0, 0, 0}});
            else
                Play({});
        }
        done.store(true);
    });
    auto* modulateable = static_cast<CModulateableParameter*>(gain);
    while (!done.load())
    {
        // Between notes there may be no table, so it is tested on each pass before being read.
        if (SourceValueTable live = FindLatestVoiceTable(preset, 0))
        {
            const float v = modulateable->GetDisplayedModulatedValue(live);
            // Which block is sounding is unknown here, so only the range of the value can be
            // checked.
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
        std::this_thread::yield();
    }
    // The thread uses locals by reference, so it must end before they go out of scope.
    audio.join();
}
}  // namespace
