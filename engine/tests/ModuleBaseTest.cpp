// The per-voice module base: note events, legato decisions, glide of pitch and velocity,
// velocity scaling and the render convention.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/ParameterScale.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MIDISynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"

using namespace enginetest;

namespace
{
// Feeds hand-built note events straight into a module derived from CMIDISynth and checks the
// results: note state, retrigger and restart decisions, glide counters, pitch, velocity and
// buffers. The fixture starts an engine, builds a plugin on it and hands out fresh probe modules
// tied to the plugin's layer 0. Tests write the layer's settings first and send the note
// afterwards, because the note-on decides on legato, glide and velocity. Pitch and velocity then
// advance through explicit update calls, so a glide can be followed one step at a time. The last
// two tests look past the module, at the layer's tuning and the plugin's controller routing.
SNoteEvent Event(uint8_t status, uint8_t note, uint8_t velocity, int64_t time = 0, uint8_t glide = 0)
{
    SNoteEvent e{};
    e.status = status;
    e.data1 = note;
    e.data2 = velocity;
    e.time = time;
    e.glide = glide;
    return e;
}

// A module with access to the glide counters the base keeps for derived modules.
class CProbeModule : public CMIDISynth
{
public:
    using CMIDISynth::CMIDISynth;
    // Above 0 after a note-on means that a glide was started; 0 means that the note jumps to its
    // pitch. Even a glide time of 0 counts one step.
    int LinearSteps() const { return m_linearGlideSteps; }
    // Counts the steps still to run, not the length of the glide: it reads 0 after as many
    // UpdatePitch calls as it showed at the note-on.
    int ExponentialSteps() const { return m_exponentialGlideSteps; }
    int VelocitySteps() const { return m_velocityGlideSteps; }
    bool Retrigger() const { return m_retrigger != 0; }
    bool Restart() const { return m_restart != 0; }
    float TargetVelocity() const { return m_targetVelocity; }
    int EnvelopeTable() const { return m_envelopeTimeTable; }
};
} // namespace

// Modules run on a synth instance of their own, with the engine started for its settings
// and time tables.
class ModuleBase : public EngineFixture
{
protected:
    // The engine has to exist before the plugin, which takes its pointer. Of the two sizes, 64 is
    // the host block and 32 the sub-block that modules render, which is why GetBlockSize gives 32
    // below.
    void SetUp() override
    {
        EngineFixture::SetUp();
        m_engine = StartEngine();
        synth = std::make_unique<CMidiSynthPlugin>(m_engine, 44100, 0);
        synth->SetBlockSize(64, 32);
        layer = synth->GetLayer(0);
    }
    // The plugin was built on the fixture's engine, so it is destroyed before the base teardown
    // runs. The layer pointer dangles from here on.
    void TearDown() override
    {
        synth.reset();
        EngineFixture::TearDown();
    }

    // Without a voice the module has no unison index and no chord offset. A voice passed in must
    // outlive the module, so the tests declare it first.
    std::unique_ptr<CProbeModule> Module(CComplexMidiSynth* voice = nullptr)
    {
        return std::make_unique<CProbeModule>(nullptr, 44100, m_engine, synth.get(), layer, voice, 0);
    }
    // Polyphony stays at 16 in both modes; only the mono flag and the unison count differ between
    // tests.
    void Mono(bool mono, int unison = 0) { layer->SetPolyphony(16, mono, unison); }

    CMidiSynthEngine* m_engine = nullptr;
    std::unique_ptr<CMidiSynthPlugin> synth;
    CMidiLayer* layer = nullptr;
};

TEST_F(ModuleBase, NoteEventsAndTheirResults)
{
    auto m = Module();
    EXPECT_EQ(m->GetNoteState(), kNoteIdle);
    EXPECT_TRUE(m->IsIdle());
    // The low nibble of the status is the zero-based channel, so 0x93 has to come back as channel
    // 3.
    SNoteEvent on = Event(0x93, 60, 100, 0x10005);
    EXPECT_EQ(m->HandleMidiEvent(&on), 0);
    EXPECT_EQ(m->GetNoteState(), kNoteHeld);
    EXPECT_EQ(m->GetNote(), 60);
    EXPECT_EQ(m->GetMidiChannel(), 3);
    EXPECT_FLOAT_EQ(m->GetVelocity(), 100.0f);

    // A note-off for another note leaves the module sounding.
    SNoteEvent otherOff = Event(0x83, 61, 0);
    EXPECT_EQ(m->HandleMidiEvent(&otherOff), 3);
    EXPECT_EQ(m->GetNoteState(), kNoteHeld);
    // The base has no release phase of its own: the matching note-off takes it from held straight
    // to idle.
    SNoteEvent off = Event(0x83, 60, 64);
    EXPECT_EQ(m->HandleMidiEvent(&off), 0);
    EXPECT_EQ(m->GetNoteState(), kNoteIdle);
    // Not held any more: a second note-off is ignored.
    EXPECT_EQ(m->HandleMidiEvent(&off), 3);
    // The result tells the cases apart: 0 for an event taken, 3 for a note-off that does not
    // apply, 1 for a controller, which the module leaves alone.
    SNoteEvent controller = Event(0xB0, 1, 10);
    EXPECT_EQ(m->HandleMidiEvent(&controller), 1);
    SNoteEvent pressure = Event(0xA0, 60, 64);
    EXPECT_EQ(m->HandleMidiEvent(&pressure), 0);
}

TEST_F(ModuleBase, LegatoModesDecideRetriggerAndRestart)
{
    struct SCase
    {
        int legato;
        bool fromHeld;
        bool retrigger;
        bool restart;
    };
    // The modes differ only when the second note follows a held one: 0 retriggers and restarts, 1
    // retriggers without a restart, 2 and 5 do neither. After a released note both flags are set
    // whatever the mode.
    const SCase cases[] = {
        {0, false, true, true}, {0, true, true, true},   {1, false, true, true},
        {1, true, true, false}, {2, false, true, true},  {2, true, false, false},
        {5, true, false, false},
    };
    for (const SCase& c : cases)
    {
        layer->GetSettings().legato = c.legato;
        // A fresh module per row, so that no flag or note state carries over from the row before.
        auto m = Module();
        SNoteEvent first = Event(0x90, 60, 100);
        m->HandleMidiEvent(&first);
        // The note-off makes the module idle, so the second note no longer counts as following a
        // held one.
        if (!c.fromHeld)
        {
            SNoteEvent off = Event(0x80, 60, 0);
            m->HandleMidiEvent(&off);
        }
        SNoteEvent second = Event(0x90, 64, 100);
        m->HandleMidiEvent(&second);
        EXPECT_EQ(m->Retrigger(), c.retrigger) << c.legato << " " << c.fromHeld;
        EXPECT_EQ(m->Restart(), c.restart) << c.legato << " " << c.fromHeld;
    }
}

TEST_F(ModuleBase, WithoutVariationTheVelocityIsKeptAndNoRandomIsDrawn)
{
    // The reference plugin gets no notes, so its layer's next random value is the starting one.
    // The two values agree only if the note-on above drew nothing from the sequence.
    CMidiSynthPlugin other(m_engine, 44100, 0);
    layer->GetSettings().velocityVariation = 0.0f;
    auto m = Module();
    SNoteEvent on = Event(0x90, 60, 77);
    m->HandleMidiEvent(&on);
    EXPECT_FLOAT_EQ(m->GetVelocity(), 77.0f);
    // The layer's random sequence is where an untouched layer's is.
    EXPECT_EQ(layer->NextLayerRandom(), other.GetLayer(0)->NextLayerRandom());
}

TEST_F(ModuleBase, VelocityVariationReducesByUpToItsShare)
{
    layer->GetSettings().velocityVariation = 8192.0f;
    // 8192 / 16383 is just over one half, so a velocity of 100 may fall to about 50 but never
    // rise. The small margin in the lower bound absorbs float rounding.
    const float k = 1.0f / 16383.0f;
    // The reduction is random, so one note would prove little; fifty draws are held against the
    // same bounds.
    for (int i = 0; i < 50; ++i)
    {
        auto m = Module();
        SNoteEvent on = Event(0x90, 60, 100);
        m->HandleMidiEvent(&on);
        EXPECT_LE(m->GetVelocity(), 100.0f);
        EXPECT_GE(m->GetVelocity(), 100.0f * (1.0f - 8192.0f * k) - 1e-3f);
    }
}

TEST_F(ModuleBase, UnisonVelocitySpreadFollowsTheVoicesUnisonIndex)
{
    Mono(false, 3);
    layer->GetSettings().unisonCount = 3;
    layer->GetSettings().unisonVelocitySpread = static_cast<float>(kParameterFullScale);
    CComplexMidiSynth voice(44100, m_engine, synth.get(), layer, 0, 0);
    // With u = 3 and v = 101 the targets for index 0 to 3 are 1, 34.33, 67.67 and 101: the first
    // voice drops to the minimum of 1 and the last keeps the full velocity.
    for (int index = 0; index <= 3; ++index)
    {
        voice.SetUnisonIndex(index);
        auto m = Module(&voice);
        SNoteEvent on = Event(0x90, 60, 101);
        m->HandleMidiEvent(&on);
        // e = 1: (i / u) x (v - 1) + 1.
        EXPECT_NEAR(m->TargetVelocity(), index / 3.0f * 100.0f + 1.0f, 1e-3f) << index;
        // The second argument is the amount of spread. At 1 the value is scaled by index / 3, so
        // index 1 turns 2.0 into 0.667; at 0 it stays as it was.
        EXPECT_NEAR(m->ApplyUnisonSpread(2.0f, 1.0f), 2.0f * index / 3.0f, 1e-6f);
        EXPECT_FLOAT_EQ(m->ApplyUnisonSpread(2.0f, 0.0f), 2.0f);
    }
    // With a unison count of 0 there is nothing to divide the index by, so the value must come
    // back unchanged even at full spread and with the voice still at index 3.
    layer->GetSettings().unisonCount = 0;
    auto plain = Module(&voice);
    EXPECT_FLOAT_EQ(plain->ApplyUnisonSpread(2.0f, 1.0f), 2.0f);
}

TEST_F(ModuleBase, FirstNoteNeverGlidesFromPitchZero)
{
    Mono(true);
    auto m = Module();
    // Mono mode and the event's glide flag both favour a glide, but a new module has no earlier
    // pitch to start from, so the first update must give 60 at once.
    SNoteEvent on = Event(0x90, 60, 100, 0, 1);   // glide requested
    m->HandleMidiEvent(&on);
    EXPECT_FLOAT_EQ(m->UpdatePitch(), 60.0f);
}

TEST_F(ModuleBase, LinearGlideReachesTheTargetInEqualSteps)
{
    Mono(true);
    layer->GetSettings().glideCurve = 0;
    layer->GetSettings().glideTime = 4000.0f;
    auto m = Module();
    SNoteEvent first = Event(0x90, 60, 100);
    m->HandleMidiEvent(&first);
    // Settles the pitch at 60, which becomes the start of the glide to 72.
    m->UpdatePitch();
    // The layer's scheduler marks a note that follows a held one.
    m->SetPreviousNoteState(kNoteHeld);
    SNoteEvent second = Event(0x90, 72, 50);
    m->HandleMidiEvent(&second);
    const int steps = m->LinearSteps();
    // The steps divide the interval below; more than one is needed to show that the movement is
    // spread evenly.
    ASSERT_GT(steps, 1);
    EXPECT_EQ(m->ExponentialSteps(), steps);
    EXPECT_EQ(m->VelocitySteps(), steps);
    float previous = 60.0f;
    for (int i = 0; i < steps; ++i)
    {
        const float pitch = m->UpdatePitch();
        EXPECT_NEAR(pitch - previous, 12.0f / steps, 1e-3f) << i;
        previous = pitch;
        // Velocity has a counter of its own and does not move with UpdatePitch. It needs the same
        // number of calls to get from 100 to 50.
        m->StepVelocityGlide();
    }
    EXPECT_NEAR(m->GetGlidePitch(), 72.0f, 1e-3f);
    EXPECT_NEAR(m->GetVelocity(), 50.0f, 1e-3f);
    // One update past the end must hold the target and not overshoot by another step.
    EXPECT_NEAR(m->UpdatePitch(), 72.0f, 1e-3f);
}

TEST_F(ModuleBase, ExponentialGlideRunsTwiceTheStepsWhileVelocityRunsOnce)
{
    Mono(true);
    layer->GetSettings().glideCurve = 1;
    layer->GetSettings().glideTime = 4000.0f;
    auto m = Module();
    SNoteEvent first = Event(0x90, 60, 100);
    m->HandleMidiEvent(&first);
    m->UpdatePitch();
    m->SetPreviousNoteState(kNoteHeld);
    SNoteEvent second = Event(0x90, 72, 100);
    m->HandleMidiEvent(&second);
    const int steps = m->VelocitySteps();
    ASSERT_GT(steps, 0);
    EXPECT_EQ(m->ExponentialSteps(), 2 * steps);
    // The factor is chosen so that 1% of the distance is left after the given steps. The first
    // update therefore covers 1 - c of the way from 60 to 72.
    const float c = std::pow(0.01f, 1.0f / steps);
    EXPECT_NEAR(m->UpdatePitch(), (1.0f - c) * 72.0f + c * 60.0f, 1e-4f);
    // Starts at 1 because the expectation above has already made the first update.
    for (int i = 1; i < 2 * steps; ++i)
        m->UpdatePitch();
    EXPECT_EQ(m->ExponentialSteps(), 0);
    // After twice the steps 0.01 x 0.01 of the 12 semitones remains, about 0.0012, so the pitch is
    // still just below 72 when the counter reaches 0.
    EXPECT_LT(m->GetGlidePitch(), 72.0f);
    // Once the counter has run out the pitch lands on the target.
    EXPECT_FLOAT_EQ(m->UpdatePitch(), 72.0f);
}

TEST_F(ModuleBase, VeryShortGlideCompletesInOneSubBlock)
{
    // Replaces the fixture's 32-frame sub-block with one of 512, so that a single step spans the
    // whole host block.
    synth->SetBlockSize(512, 512);
    Mono(true);
    layer->GetSettings().glideTime = 0.0f;
    auto m = Module();
    SNoteEvent first = Event(0x90, 60, 100);
    m->HandleMidiEvent(&first);
    m->UpdatePitch();
    m->SetPreviousNoteState(kNoteHeld);
    SNoteEvent second = Event(0x90, 67, 100);
    m->HandleMidiEvent(&second);
    // The count is held at one step and not 0, so the glide still runs, but its first update
    // already lands on 67.
    EXPECT_EQ(m->LinearSteps(), 1);
    EXPECT_FLOAT_EQ(m->UpdatePitch(), 67.0f);
}

TEST_F(ModuleBase, PolyVoicesGlideOnlyWithVoiceModeOff)
{
    Mono(false);
    layer->GetSettings().voiceMode = 1;
    auto m = Module();
    SNoteEvent first = Event(0x90, 60, 100);
    m->HandleMidiEvent(&first);
    // The event asks for a glide, yet voice mode 1 overrules it in a poly layer.
    SNoteEvent second = Event(0x90, 72, 100, 0, 1);
    m->HandleMidiEvent(&second);
    EXPECT_EQ(m->LinearSteps(), 0);
    EXPECT_FLOAT_EQ(m->UpdatePitch(), 72.0f);

    layer->GetSettings().voiceMode = 0;
    auto g = Module();
    g->HandleMidiEvent(&first);
    g->UpdatePitch();
    SNoteEvent requested = Event(0x90, 72, 100, 0, 1);
    // Rules out the held-note route to a glide, so that only the event's flag can explain the
    // steps counted below.
    g->SetPreviousNoteState(kNoteIdle);
    g->HandleMidiEvent(&requested);   // the event's glide flag lets it glide
    EXPECT_GT(g->LinearSteps(), 0);
}

TEST_F(ModuleBase, TiedNoteInMonoLayerIsLegato)
{
    Mono(true);
    layer->GetSettings().legato = 2;
    CComplexMidiSynth voice(44100, m_engine, synth.get(), layer, 0, 0);
    // Plays the same three events with the tie setting on or off and returns whether the second
    // note retriggered and whether it glides.
    auto run = [&](bool tie) {
        m_engine->SetGlobalSetting(55, tie ? 1 : 0);
        auto m = Module(&voice);
        SNoteEvent first = Event(0x90, 60, 100, 5);
        m->HandleMidiEvent(&first);
        m->UpdatePitch();
        // The module is already idle when the next note arrives. Only the equal time of 7 on both
        // events can mark the notes as tied.
        SNoteEvent off = Event(0x80, 60, 0, 7);
        m->HandleMidiEvent(&off);
        SNoteEvent again = Event(0x90, 64, 100, 7);   // the very sample of the note-off
        m->HandleMidiEvent(&again);
        return std::make_pair(m->Retrigger(), m->LinearSteps() > 0);
    };
    const auto tied = run(true);
    EXPECT_FALSE(tied.first);   // no retrigger with "lega" 2
    EXPECT_TRUE(tied.second);   // and it glides
    const auto untied = run(false);
    EXPECT_TRUE(untied.first);
    EXPECT_FALSE(untied.second);
}

TEST_F(ModuleBase, UnisonChordOffsetsAreAddedToThePitch)
{
    layer->GetSettings().unisonMode = 3;
    CComplexMidiSynth voice(44100, m_engine, synth.get(), layer, 0, 2);
    auto m = Module(&voice);
    SNoteEvent on = Event(0x90, 60, 100);
    m->HandleMidiEvent(&on);
    EXPECT_FLOAT_EQ(m->UpdatePitch(), 60.0f + 24.0f);   // mode 3 stacks 0, 12, 24: unison voice 2 is two octaves up
    // Same layer and same unison mode, but no voice to supply a unison index, so no offset is
    // added.
    auto alone = Module();
    alone->HandleMidiEvent(&on);
    EXPECT_FLOAT_EQ(alone->UpdatePitch(), 60.0f);
}

TEST_F(ModuleBase, InputsOutputsAndTheDefaultRoutines)
{
    auto m = Module();
    // Rendering with no output connected must be harmless, since nothing has been set yet.
    m->Render();
    // Unconnected inputs read the noise block, never null.
    const float* noise = m->GetInputBuffer(0);
    ASSERT_NE(noise, nullptr);
    EXPECT_NE(m->GetInputBuffer(7), nullptr);
    EXPECT_NE(m->GetInputBuffer(-1), nullptr);
    // 64 floats hold 32 interleaved stereo frames, one sub-block. The 9.0 fill proves that the
    // replacing render overwrites the buffer.
    std::vector<float> input(64, 0.5f), output(64, 9.0f);
    m->SetInputBuffer(input.data(), 2);
    EXPECT_EQ(m->GetInputBuffer(2), input.data());
    m->SetOutputBuffer(output.data(), false);
    m->Render();
    const int block = m->GetBlockSize();
    ASSERT_EQ(block, 32);
    for (int i = 0; i < block; ++i)
    {
        EXPECT_EQ(output[2 * i], output[2 * i + 1]);
        // Near silence and not exact zero is what the default render promises, the same in both
        // channels.
        EXPECT_LT(std::fabs(output[2 * i]), 1e-6f);
    }
    // Adding does nothing by default.
    std::fill(output.begin(), output.end(), 3.0f);
    m->SetAddMode(true);
    m->Render();
    EXPECT_FLOAT_EQ(output[10], 3.0f);

    // An idle module clears its output unless asked to keep it.
    EXPECT_TRUE(m->ClearOutputIfIdle(true));
    EXPECT_FLOAT_EQ(output[10], 3.0f);
    EXPECT_TRUE(m->ClearOutputIfIdle(false));
    EXPECT_FLOAT_EQ(output[10], 0.0f);
    // Index 63 is the right sample of the last frame, so the clearing covers the whole sub-block.
    EXPECT_FLOAT_EQ(output[63], 0.0f);
    SNoteEvent on = Event(0x90, 60, 100);
    m->HandleMidiEvent(&on);
    // A held module must report that it is not idle and leave its output alone, even when not
    // asked to keep it.
    output[10] = 3.0f;
    EXPECT_FALSE(m->ClearOutputIfIdle(false));
    EXPECT_FLOAT_EQ(output[10], 3.0f);

    // Drops the output as well as the inputs; input 2 goes back to the fallback buffer instead of
    // returning null.
    m->DisconnectInputs();
    EXPECT_EQ(m->GetOutputBuffer(false), nullptr);
    EXPECT_NE(m->GetInputBuffer(2), input.data());
}

TEST_F(ModuleBase, StopAndResetReturnToIdle)
{
    Mono(true);
    auto m = Module();
    SNoteEvent on = Event(0x90, 60, 100);
    m->HandleMidiEvent(&on);
    m->Stop(false);
    EXPECT_EQ(m->GetNoteState(), kNoteIdle);
    // Sounds the note again, so that Reset is tested from the held state and not from the idle one
    // Stop left.
    m->HandleMidiEvent(&on);
    m->Reset();
    EXPECT_EQ(m->GetNoteState(), kNoteIdle);
    EXPECT_EQ(m->GetNote(), 0);
    EXPECT_FLOAT_EQ(m->GetGlidePitch(), 0.0f);
    EXPECT_FLOAT_EQ(m->GetVelocity(), 0.0f);
    // Reset takes the time table from the layer's generation setting and does not simply zero it.
    EXPECT_EQ(m->EnvelopeTable(), layer->GetSettings().generation);
}

TEST_F(ModuleBase, TheA4ReferenceTunesEveryVoice)
{
    const int at440 = layer->GetVoicePitch(60 * 128, 0);
    m_engine->SetGlobalSetting(5, 40);   // 460 Hz
    const int at460 = layer->GetVoicePitch(60 * 128, 0);
    // The argument counts 128 units to a semitone and the result 2048, hence the factor 16. The
    // offset must be read while the setting is still at 460 Hz.
    EXPECT_EQ(at460 - at440, GetA4PitchOffset() * 16);
    // 12 x log2(460 / 440) is about 0.77 semitones, or some 1576 units of the result.
    EXPECT_NEAR((at460 - at440) / 2048.0, 12.0 * std::log2(460.0 / 440.0), 0.01);
    // One unit of the setting is one hertz: 20 stands for 440 and 40 for 460.
    m_engine->SetGlobalSetting(5, 20);
    EXPECT_EQ(layer->GetVoicePitch(60 * 128, 0), at440);
}

TEST_F(ModuleBase, ControllerInputsFeedTheirControllers)
{
    synth->StartPlayback(false, false, true);
    std::vector<float> left(8192), right(8192);
    // Sends the controller in the first block only and then renders 39 empty ones, 2560 frames in
    // all, so that the value has time to arrive before it is read.
    auto send = [&](uint8_t controller, uint8_t value) {
        SMidiEvent e{};
        e.status = 0xB0;
        e.data1 = controller;
        e.data2 = value;
        for (int block = 0; block < 40; ++block)
            synth->ProcessBlock(block == 0 ? &e : nullptr, block == 0 ? 1 : 0, nullptr, nullptr, left.data(),
                                right.data(), 64);
    };
    // By default every controller feeds itself.
    send(1, 127);
    EXPECT_GT(synth->GetControllerValue(1), 0.9f);
    EXPECT_FLOAT_EQ(synth->GetControllerValue(2), 0.0f);
    EXPECT_FLOAT_EQ(synth->GetControllerValue(74), 0.0f);
    // Back to 0 first, or the value left from before would satisfy the last check without
    // controller 74 doing anything.
    send(1, 0);
    // Controller 1 fed by controller 74 (position 6 of the table).
    m_engine->SetGlobalSetting(39, 6);
    EXPECT_EQ(m_engine->GetMidiControllerSource(1), 74);
    send(74, 127);
    EXPECT_GT(synth->GetControllerValue(1), 0.9f);
}
