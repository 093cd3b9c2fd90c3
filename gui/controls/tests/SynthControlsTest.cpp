// Knobs, sliders and wheels on a real synth instance: the modulation ring of a routing from the
// highlighted source, the live dot of a sounding voice, the wheels' bytes read back from the
// editor-to-engine ring and incoming controllers moving the wheels.
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "gui/controls/Knobs.h"
#include "gui/framework/tests/ControlsTestSupport.h"
#include "gui/framework/tests/DrawTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace VSTGUI;
using namespace controls_test;

namespace
{
// Both colours reach the knob by address, so they live at namespace scope and outlast the knobs
// the tests build.
const CColor kModulator {242, 164, 64, 255};
const CColor kHighlight {150, 214, 255, 255};

// Supplies a layer, its runtime and one modulateable parameter on the fixture's synth. The tests
// add a routing to that parameter or build a wheel on the editor, then compare control state with
// engine state.
class SynthControlsTest : public ControlsFixture
{
protected:
    void SetUp() override
    {
        // Has to run first: the lines below read the synth that the base fixture holds.
        ControlsFixture::SetUp();
        root = synth->Root();
        preset = root->GetPreset();
        layer = root->GetLayer(0);
        // A failed ASSERT returns from SetUp here, so the null layer is not handed to the lookups
        // below.
        ASSERT_NE(layer, nullptr);
        runtime = dynamic_cast<CMidiLayer*>(GetLayerRuntime(layer));
        ASSERT_NE(runtime, nullptr);
        target = FindParameter(layer, PT_MODULATEABLE);
        ASSERT_NE(target, nullptr);
    }
    // Adds a routing onto target and returns AddModulation's result, which the callers require to
    // be at least 0. The source is stored one up and times 128, so source 0 becomes 128 and source
    // 2 becomes 384.
    int Route(int source, int depth, int mode)
    {
        SRoutingValues v;
        v.source = (source + 1) * 128;
        v.depth = depth;
        v.mode = mode;
        return preset->AddModulation(target, v, true);
    }
    // The editor and the node both come from the parameter's owner, so the knob is tied to the
    // place where the parameter lives. The caller hands the knob to a frame, which then owns it.
    CMultiKnob* MakeKnob(CParameter* p)
    {
        CChunkInstance* node = p->GetOwner();
        return new CMultiKnob(CRect(10, 10, 58, 58), EditorOf(node), p, preset, node, nullptr, &kModulator,
                              &kHighlight, false, 24, 0, 6, 6, false, nullptr, nullptr, nullptr);
    }
    // Every MIDI event the editor posted to the engine since the last call.
    std::vector<SMidiEventPayload> Sent()
    {
        std::vector<SMidiEventPayload> out;
        // Reading consumes the queue, and messages of other types are dropped along the way. A
        // call whose result is ignored therefore serves to empty it.
        while (SQueueMessage* m = synth->synth->GetMidiInputQueue()->Read())
            if (m->type == kMsgMidiEvent)
            {
                SMidiEventPayload e;
                // Copying the bytes works whatever the alignment of the payload, and the event no
                // longer depends on the queue's storage.
                std::memcpy(&e, m->payload, sizeof(e));
                out.push_back(e);
            }
        return out;
    }

    CMasterChunkInstance* root = nullptr;
    CComplexMidiSynthPreset* preset = nullptr;
    CChunkInstance* layer = nullptr;
    CMidiLayer* runtime = nullptr;
    CParameter* target = nullptr;
};

TEST_F(SynthControlsTest, RingSpansTheRangeTheHighlightedSourceMovesTheValueOver)
{
    float a = 0, b = 0;
    // Adding: the source runs from 0 to 1 at depth 0.5, so the value moves from 0.25 to 0.25 + 0.5
    // = 0.75.
    ModulationArc(0.25f, 0.5f, true, 0.0f, 1.0f, true, a, b);
    EXPECT_FLOAT_EQ(a, 0.25f);
    EXPECT_FLOAT_EQ(b, 0.75f);
    ModulationArc(0.5f, 0.5f, false, 0.0f, 1.0f, true, a, b);  // scaling: (1 - d) v .. v
    EXPECT_FLOAT_EQ(a, 0.25f);
    EXPECT_FLOAT_EQ(b, 0.5f);
    // A source of -1 gives 0.8 + 1 = 1.8, limited to 1; a source of 1 gives 0.8 - 1 = -0.2,
    // limited to 0. The ends arrive in falling order and are returned in rising order.
    ModulationArc(0.8f, -1.0f, true, -1.0f, 1.0f, true, a, b);  // clamped to the range, swapped
    EXPECT_FLOAT_EQ(a, 0.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);

    target->SetValue(0.25f, false, true);
    const int velocity = CComplexMidiSynth::kSourceVelocity;
    // Depth is centred on 8192, and 4096 above it acts as +0.5: the ring checked below ends at
    // 0.25 + 0.5.
    ASSERT_GE(Route(velocity, 8192 + 4096, 128), 0);
    SOffscreenFrame f;
    CMultiKnob* knob = MakeKnob(target);
    f.frame->addView(knob);
    knob->Init();
    int32_t start = -1, end = -1;
    EXPECT_FALSE(knob->GetRingAngles(start, end));  // no source highlighted
    const char* id = runtime->GetModulationSourceId(velocity);
    ASSERT_NE(id, nullptr);
    knob->SetValueLabel(id);
    ASSERT_TRUE(knob->GetRingAngles(start, end));
    // The knob's sweep starts at 130 degrees and spans 280, so 0.25 lies 70 degrees in and 0.75
    // lies 210 degrees in.
    EXPECT_EQ(start, 130 + 70);
    EXPECT_EQ(end, 130 + 210);
    // The ring is drawn as a thinner arc in the modulation colour.
    drawtest::SRecording rec(100, 100);
    knob->draw(rec.context);
    EXPECT_FALSE(rec.Lines("arc").empty());

    // A press on the ring edits the routing's depth for that press only.
    CPoint onRing(10 + 24 + 22, 10 + 24);
    // The point is 22 pixels right of the centre (34, 34), 2 pixels inside the knob's edge. The
    // move carries no button, so it tests hovering alone.
    knob->onMouseMoved(onRing, CButtonState(0));
    EXPECT_EQ(knob->GetHoverZone(), 1);
    knob->onMouseDown(onRing, CButtonState(kLButton));
    EXPECT_TRUE(knob->IsEditingDepth());
    knob->onMouseUp(onRing, CButtonState(kLButton));
    EXPECT_FALSE(knob->IsEditingDepth());
}

TEST_F(SynthControlsTest, LiveDotFollowsTheSoundingVoice)
{
    target->SetValue(0.5f, false, true);
    ASSERT_GE(Route(CComplexMidiSynth::kSourceVelocity, 8192 + 4096, 128), 0);
    SOffscreenFrame f;
    CMultiKnob* knob = MakeKnob(target);
    f.frame->addView(knob);
    knob->Init();
    SetAnimation(2);
    knob->UpdateOnIdle();
    // The routing exists already, so this shows that a routing without a voice yields no dot.
    EXPECT_EQ(knob->GetLiveAngle(), -1);  // no voice yet
    NoteOn(64);
    knob->UpdateOnIdle();
    const float live = knob->GetDisplayValue();
    ASSERT_GE(live, 0.0f);
    // The angle is derived from the value the knob itself reports, so the test does not depend on
    // how velocity 64 is scaled. The remainder wraps past the full circle: a value of 1 gives 410,
    // which becomes 50.
    EXPECT_EQ(knob->GetLiveAngle(), (130 + static_cast<int>(280 * live)) % 360);
    // The note has not been released, so the dot disappears because of the animation setting and
    // not because the voice ended.
    SetAnimation(0);
    knob->UpdateOnIdle();
    EXPECT_EQ(knob->GetLiveAngle(), -1);
}

TEST_F(SynthControlsTest, PitchWheelSendsTheCentreAtRestAndSpringsBack)
{
    SOffscreenFrame f;
    auto* wheel = new CMidiSlider(CRect(0, 0, 20, 100), synth->editor.get(), nullptr, nullptr, nullptr, 0, 0, 14, 0,
                                  80, nullptr, nullptr, nullptr, nullptr, nullptr, CPoint(0, 0), 66);
    f.frame->addView(wheel);
    wheel->Init();
    // Empties the queue, so the count below covers SendMidiValue alone.
    Sent();
    EXPECT_FLOAT_EQ(wheel->getValue(), 0.5f);
    wheel->SendMidiValue();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // round(0.5 x 16383) = 8192, the MIDI centre: no lasting detune.
    EXPECT_EQ(sent[0].status, 224);
    // The 14-bit value is split into seven low bits, then seven high bits: 8192 = 64 x 128 + 0.
    EXPECT_EQ(sent[0].data1, 0);
    EXPECT_EQ(sent[0].data2, 64);
    wheel->setValue(1.0f);
    wheel->SendMidiValue();
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Full travel is 16383 = 127 x 128 + 127.
    EXPECT_EQ(sent[0].data1, 127);
    EXPECT_EQ(sent[0].data2, 127);

    // A drag bends, the release springs back to the centre and sends it.
    wheel->setValue(0.5f);
    f.platform->mouseDown(CPoint(10, 50));
    f.platform->mouseMove(CPoint(10, 10), kLButton);
    EXPECT_GT(wheel->getValue(), 0.5f);
    f.platform->setTicks(5000);
    f.platform->mouseUp(CPoint(10, 10));
    EXPECT_FLOAT_EQ(wheel->getValue(), 0.5f);
    sent = Sent();
    // The number of messages during the drag is left open; what matters is that the last one is
    // the centre, or the engine would stay bent.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back().status, 224);
    EXPECT_EQ(sent.back().data1, 0);
    EXPECT_EQ(sent.back().data2, 64);
}

TEST_F(SynthControlsTest, ModulationWheelTakesItsControllerOnAnyChannel)
{
    SOffscreenFrame f;
    auto* wheel = new CMidiSlider(CRect(0, 0, 20, 100), synth->editor.get(), nullptr, nullptr, nullptr, 3, 1, 11, 0,
                                  80, nullptr, nullptr, nullptr, nullptr, nullptr, CPoint(0, 0), 66);
    f.frame->addView(wheel);
    wheel->Init();
    // Init has registered the wheel with the editor as a receiver of MIDI.
    EXPECT_EQ(synth->editor->GetMidiViewCount(), 1);
    // Controller 7 is not the wheel's controller 1, so the event is refused and the value stays at
    // 0.
    EXPECT_FALSE(wheel->OnMidiEvent(11, 0, 7, 100, 0, 0, 0, 0.0));
    EXPECT_FLOAT_EQ(wheel->getValue(), 0.0f);
    // The wheel was built with channel 3, yet it accepts its controller on channel 9.
    EXPECT_TRUE(wheel->OnMidiEvent(11, 9, 1, 127, 0, 0, 0, 0.0));
    EXPECT_FLOAT_EQ(wheel->getValue(), 1.0f);
    EXPECT_FALSE(wheel->OnMidiEvent(14, 0, 0, 64, 0, 0, 0, 0.0));
    Sent();
    wheel->setValue(0.5f);
    wheel->SendMidiValue();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Unlike reception, sending uses the wheel's own channel: message type 11 in the high four
    // bits and channel 3 in the low four give 0xB3.
    EXPECT_EQ(sent[0].status, 0xB3);
    EXPECT_EQ(sent[0].data1, 1);
    // 0.5 x 127 = 63.5 goes out as 63, whereas the pitch wheel's 8191.5 goes up to 8192.
    EXPECT_EQ(sent[0].data2, 63);
}
}  // namespace
