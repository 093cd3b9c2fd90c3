// Synth instance, layers and voices: construction, intake, allocation, rendering and state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "dsp/ParameterScale.h"
#include "engine/GlobalMidiMappings.h"
#include "engine/tests/EngineTestModules.h"
#include "foundation/Random.h"
#include "presettree/QVChunkDataParser.h"

namespace
{

// A playing instance with a sine on layer 0, plus the output buffers. The tests that use it build
// their own, so notes, controllers and settings do not carry over from one test to another.
struct SInstanceFixture
{
    CMidiSynthPlugin synth{nullptr, 44100, 0};
    std::vector<float> left, right;

    // The second argument of SetBlockSize is the sub-block length, so a default block of 512
    // samples is worked through in 16 sub-blocks of 32. Playback starts last, once the sizes and
    // the layer are set.
    explicit SInstanceFixture(int hostBlock = 512)
    {
        synth.SetBlockSize(hostBlock, 32);
        SetUpSineLayer(synth.GetLayer(0));
        synth.StartPlayback(false, false, true);
        // 8192 samples are more than the largest host block used here, 2048, so a test can pick
        // its block size without resizing the buffers.
        left.assign(8192, 0.0f);
        right.assign(8192, 0.0f);
    }
    CMidiLayer* Layer(int i = 0) { return synth.GetLayer(i); }
    // Renders exactly one host block without audio input, overwriting the start of both buffers. A
    // test that needs samples from several blocks must read them between the calls, as RenderRms
    // does.
    bool Run(std::vector<SMidiEvent> events = {})
    {
        return synth.ProcessBlock(events.data(), static_cast<int>(events.size()), nullptr, nullptr, left.data(),
                                  right.data(), synth.GetHostBlockSize());
    }
    // Gives one note per active slot, read from its first voice, so unison voices do not repeat a
    // note. A slot stays active while its release is still sounding, so a note can be listed here
    // after its note-off.
    std::vector<int> HeldNotes(int layer = 0)
    {
        std::vector<int> notes;
        CMidiLayer* l = Layer(layer);
        for (int k = 0; k < l->GetActiveSlotCount(); ++k)
            notes.push_back(l->GetSlot(k)->voices[0]->GetNote());
        return notes;
    }
};

// The sum is kept in double so that long buffers lose no precision. The length must be above 0,
// since it is the divisor.
double Rms(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / n);
}

// Frequency from rising zero crossings.
double EstimateFrequency(const float* x, int n, int rate)
{
    int first = -1, last = -1, crossings = 0;
    for (int i = 1; i < n; ++i)
    {
        // The sample before must be below zero and this one at or above it, so each rise counts
        // once, even if it lands exactly on zero. A silent buffer has no crossing at all.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // With fewer than two crossings there is no full period to measure. Returning 0 also avoids
    // dividing by zero when the first and last crossing are the same sample.
    if (crossings < 2)
        return 0.0;
    // A number of crossings encloses one period less. At 440 Hz and 44100 samples per second a
    // period is about 100.2 samples; 17 crossings span 16 periods, about 1604 samples, so an error
    // of one sample shifts the result by roughly 0.3 Hz, well within the tolerance of 3.
    return double(crossings - 1) * rate / double(last - first);
}
}

TEST(SynthInstance, NewInstanceHasSourcesOneLayerProgramZeroAndTempo120)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    EXPECT_EQ(synth.GetModulationSourceCount(), 26);
    EXPECT_STREQ(CMidiSynthPlugin::GetInstanceSource(0)->name, "Channel Aftertouch");
    EXPECT_STREQ(CMidiSynthPlugin::GetInstanceSource(8)->name, "CC74 (Brighthness)");
    EXPECT_STREQ(CMidiSynthPlugin::GetInstanceSource(17)->name, "XYPad1 X");
    EXPECT_STREQ(CMidiSynthPlugin::GetInstanceSource(25)->category, "Other");
    EXPECT_FLOAT_EQ(*synth.GetModulationValues(-1)->values[25], 1.0f);
    EXPECT_EQ(synth.GetLayerCount(), 1);
    EXPECT_EQ(synth.GetCurrentProgram(), 0);
    EXPECT_FLOAT_EQ(synth.GetBeatsPerSecond() * 60.0f, 120.0f);
    // A layer counts the 26 sources of the instance first, 0 to 25, and its own sources follow.
    // "velo" is therefore 26, and another source added to the instance would move every layer
    // source up by one.
    EXPECT_EQ(synth.GetLayer(0)->FindModulationSourceIndex("velo"), 26);
    EXPECT_EQ(synth.GetLayer(0)->FindModulationSourceIndex("urn2"), 36);
    EXPECT_EQ(synth.GetLayer(0)->FindModulationSourceIndex("nope"), -1);
    EXPECT_EQ(synth.GetLayer(0)->FindModulationSourceIndex(""), -1);
}

TEST(SynthInstance, LinearVelocityCurveKeepsVelocities)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.GetMasterSettings().velocityCurve = 4.0f * 256.0f / 2047.0f;
    EXPECT_EQ(synth.ApplyVelocityCurve(0), 0);
    EXPECT_EQ(synth.ApplyVelocityCurve(127), 127);
}

TEST(SynthInstance, ControllerDefaultsAfterReset)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.ResetControllers();
    EXPECT_FLOAT_EQ(synth.GetControllerValue(7), 1.0f);
    // 0.503937 is 64 / 127, the middle value of a 7-bit controller on a scale where 127 is 1.
    EXPECT_NEAR(synth.GetControllerValue(10), 0.503937f, 1e-6);
    // Index 128 follows the 128 controller numbers and holds the channel's pitch bend, which rests
    // at 0.
    EXPECT_FLOAT_EQ(synth.GetControllerValue(128), 0.0f);
}

TEST(SynthInstance, SampleRateFactorAndHostBlockLayout)
{
    CMidiSynthPlugin synth(nullptr, 96000, 0);
    synth.SetSampleRate(96000, 4);
    // A factor of 4 is asked for, but at 96000 Hz the instance settles on 2.
    EXPECT_EQ(synth.GetOversamplingFactor(), 2);
    synth.GetMasterSettings().bufferSize = 1;
    int adjusted = 0, internal = 0;
    synth.GetHostBlockLayout(100, &adjusted, &internal);
    EXPECT_EQ(internal, 64);
    // The host's length is rounded up to whole internal blocks: 100 samples need two blocks of 64,
    // which is 128. For the second instance 500 becomes 8 times 64, which is 512.
    EXPECT_EQ(adjusted, 128);
    CMidiSynthPlugin slow(nullptr, 44100, 0);
    slow.GetMasterSettings().bufferSize = 2;
    slow.GetHostBlockLayout(500, &adjusted, &internal);
    EXPECT_EQ(internal, 64);
    EXPECT_EQ(adjusted, 512);
    float bps = slow.GetBeatsPerSecond();
    // The negative second value must be ignored: the beats per second stay as they were read just
    // before.
    slow.SetTransportInfo(0.0f, -1.0f, 4, 4);
    EXPECT_FLOAT_EQ(slow.GetBeatsPerSecond(), bps);
    EXPECT_NE(slow.GetRateTables(), nullptr);
    EXPECT_NE(slow.GetCutoffTanTable(), nullptr);
}

TEST(SynthInstance, WrongBlockLengthIsSilenceAndFalse)
{
    SInstanceFixture f;
    // The buffers start at 1 so that the zeros checked below must have been written by the call.
    // Their 100 samples do not match the host block of 512, and a refused block must still leave
    // silence behind.
    std::vector<float> l(100, 1.0f), r(100, 1.0f);
    EXPECT_FALSE(f.synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 100));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(l[i], 0.0f);
}

TEST(SynthInstance, NoteOnSoundsAtItsFrequencyRampsUpAndReleasesToIdle)
{
    SInstanceFixture f(2048);
    ASSERT_TRUE(f.Run({MakeMidiEvent(0x90, 69, 100)}));
    EXPECT_EQ(f.HeldNotes(), std::vector<int>{69});
    // The first sub-block ramps from silence.
    EXPECT_LT(Rms(f.left.data(), 8), Rms(f.left.data() + 24, 8));
    EXPECT_GT(Rms(f.left.data() + 512, 1024), 0.05);
    // The first 256 samples are left out to keep the ramp away from the measurement, and 256 +
    // 1792 ends exactly at the block's 2048. Note 69 is the A at 440 Hz.
    EXPECT_NEAR(EstimateFrequency(f.left.data() + 256, 1792, 44100), 440.0, 3.0);
    ASSERT_TRUE(f.Run({MakeMidiEvent(0x80, 69, 0)}));
    // The loop ends as soon as the release has finished. The limit of 20 blocks, a little under
    // one second of sound, keeps a voice that does not end from hanging the test.
    for (int i = 0; i < 20 && f.Layer()->GetActiveSlotCount() > 0; ++i)
        f.Run();
    EXPECT_EQ(f.Layer()->GetActiveSlotCount(), 0);
    EXPECT_EQ(f.Layer()->GetActiveNoteCount(), 0);
    // One more block is needed because the last one may still hold the end of the release; this
    // one is rendered with no slot active from its start.
    f.Run();
    EXPECT_LT(Rms(f.left.data(), 2048), 1e-6);
}

TEST(SynthInstance, VelocityZeroNoteOnReleasesLikeNoteOff)
{
    SInstanceFixture f;
    f.Run({MakeMidiEvent(0x90, 60, 100)});
    EXPECT_EQ(f.synth.GetHeldNoteCount(), 1);
    f.Run({MakeMidiEvent(0x90, 60, 0)});
    EXPECT_EQ(f.synth.GetHeldNoteCount(), 0);
    EXPECT_EQ(f.Layer()->GetSlot(0)->voices[0]->GetVoiceState(), uint32_t(kNoteReleased));
}

TEST(SynthInstance, SustainPedalHoldsNoteOffsUntilReleased)
{
    SInstanceFixture f;
    // Offsets 0, 10 and 20 put the pedal between the note and its note-off. The note-off then
    // moves the note from the held count to the sustained count, while the voice itself stays in
    // the held state until the pedal comes up.
    f.Run({MakeMidiEvent(0x90, 60, 100), MakeMidiEvent(0xB0, 64, 127, 10), MakeMidiEvent(0x80, 60, 0, 20)});
    EXPECT_EQ(f.synth.GetHeldNoteCount(), 0);
    EXPECT_EQ(f.synth.GetSustainedNoteCount(), 1);
    EXPECT_EQ(f.Layer()->GetSlot(0)->voices[0]->GetVoiceState(), uint32_t(kNoteHeld));
    f.Run({MakeMidiEvent(0xB0, 64, 0, 5)});
    EXPECT_EQ(f.synth.GetSustainedNoteCount(), 0);
    EXPECT_EQ(f.Layer()->GetSlot(0)->voices[0]->GetVoiceState(), uint32_t(kNoteReleased));
}

TEST(SynthInstance, HeldNoteStackCountsPerSubBlock)
{
    SInstanceFixture f;
    // With sub-blocks of 32 samples, offset 100 falls in sub-block 3 and offset 200 in sub-block
    // 6. The counts are therefore 1 at the start, 2 from sub-block 3 and 1 again by sub-block 7.
    f.Run({MakeMidiEvent(0x90, 60, 100, 0), MakeMidiEvent(0x90, 64, 100, 100), MakeMidiEvent(0x80, 60, 0, 200)});
    EXPECT_FLOAT_EQ(f.synth.GetHeldNoteCountOfSubBlock(0), 1.0f);
    EXPECT_FLOAT_EQ(f.synth.GetHeldNoteCountOfSubBlock(3), 2.0f);
    EXPECT_FLOAT_EQ(f.synth.GetHeldNoteCountOfSubBlock(7), 1.0f);
    EXPECT_EQ(f.synth.GetHeldNoteCount(), 1);
}

TEST(SynthInstance, LowNotesOnlySetTheKeySwitch)
{
    SInstanceFixture f;
    f.Run({MakeMidiEvent(0x90, 5, 100)});
    EXPECT_EQ(f.Layer()->GetKeySwitch(), 5);
    EXPECT_EQ(f.Layer()->GetActiveSlotCount(), 0);
}

TEST(SynthInstance, ChannelSettingsRouteEvents)
{
    struct SCase
    {
        int setting;
        uint8_t status;
        bool routed;
        uint8_t routedStatus;
    };
    // The low four bits of the status are the channel. Omni (16) accepts 0x93 and rewrites it to
    // channel 0, giving 0x90; 17 accepts it and keeps the channel; 3 takes 0x93 unchanged and
    // turns 0x94 away.
    const SCase cases[] = {
        {16, 0x93, true, 0x90}, {17, 0x93, true, 0x93}, {3, 0x93, true, 0x93}, {3, 0x94, false, 0},
    };
    for (const SCase& c : cases)
    {
        SInstanceFixture f;
        f.Layer()->GetSettings().midiChannel = c.setting;
        f.Run({MakeMidiEvent(c.status, 60, 100)});
        ASSERT_EQ(f.Layer()->GetRoutedEventCount(), c.routed ? 1 : 0) << c.setting;
        if (c.routed)
        {
            EXPECT_EQ(f.Layer()->GetEventBuffer()[0].status, c.routedStatus);
        }
    }
}

TEST(SynthInstance, EventArraysNeverOverflow)
{
    SInstanceFixture f;
    std::vector<SMidiEvent> events;
    // The offsets run from 0 to 511 and start over, so the array is not in time order as a whole.
    // The block must still report success, with the layer keeping no more events than its
    // capacity.
    for (int i = 0; i < 6000; ++i)
        events.push_back(MakeMidiEvent(0xB0, 1, uint8_t(i & 127), uint32_t(i % 512)));
    EXPECT_TRUE(f.Run(events));
    EXPECT_LE(f.Layer()->GetRoutedEventCount(), CMidiLayer::kEventCapacity);
    // A flood of editor events is bounded too.
    for (int i = 0; i < 1000; ++i)
    {
        // These notes go through the queue and meet the 6000 host events in the same next block,
        // so both ways in are loaded at once.
        SMidiEventPayload p{};
        p.status = 0x90;
        p.data1 = 60;
        p.data2 = 1;
        f.synth.GetMidiInputQueue()->PostMidiEvent(p);
    }
    EXPECT_TRUE(f.Run(events));
}

TEST(SynthInstance, ControllerPassSeesEventsOfEveryLayer)
{
    SInstanceFixture f;
    CMidiLayer* second = f.synth.AddLayer();
    ASSERT_NE(second, nullptr);
    f.Layer(0)->GetSettings().midiChannel = 2;
    second->GetSettings().midiChannel = 5;
    f.synth.StartPlayback(false, false, true);
    // Both messages are on channel index 5, which the second layer alone listens to. Their effect
    // on the instance shows that the pass does not stop at the events of layer 0.
    f.Run({MakeMidiEvent(0xB5, 1, 127), MakeMidiEvent(0xC5, 7, 0, 40)});
    // Each channel has 132 values in a row, so controller 1 of channel index 5 is at 5 * 132 + 1 =
    // 661.
    EXPECT_NEAR(f.synth.GetControllerValue(5 * 132 + 1), 127.0f * 128.0f / static_cast<float>(kParameterFullScale),
                1e-6);
    EXPECT_EQ(f.synth.GetCurrentProgram(), 7);
    EXPECT_EQ(f.synth.TakeRequestedProgram(), 7);
    // An event both layers receive is taken once.
    f.Layer(0)->GetSettings().midiChannel = 17;
    second->GetSettings().midiChannel = 17;
    f.Run({MakeMidiEvent(0xC0, 9, 0)});
    EXPECT_EQ(f.synth.GetCurrentProgram(), 9);
}

TEST(SynthInstance, PitchBendRange)
{
    SInstanceFixture f;
    // A bend has 14 bits with the low 7 bits sent first: 0 and 64 make 64 * 128 = 8192, the
    // centre, which must read as exactly 0.
    f.Run({MakeMidiEvent(0xE0, 0, 64)});
    EXPECT_FLOAT_EQ(f.synth.GetControllerValue(128), 0.0f);
    f.Run({MakeMidiEvent(0xE0, 127, 127)});
    // 16382 / 16256 is clamped to the range of the ramp.
    EXPECT_FLOAT_EQ(f.synth.GetControllerValue(128), 1.0f);
    // A timing clock message carries no bend. Its data bytes of 0 and 0 would be the lowest bend
    // if they were read as one, so an unchanged 1 shows that they are not.
    f.Run({MakeMidiEvent(0xF8, 0, 0)});
    EXPECT_FLOAT_EQ(f.synth.GetControllerValue(128), 1.0f);
}

TEST(SynthInstance, AudioInputTriggersANote)
{
    SInstanceFixture f(256);
    SMasterSettings& m = f.synth.GetMasterSettings();
    m.triggerNote = 37; // note 60
    m.inputThreshold = 0.1f;
    m.inputRelease = 0; // fastest release
    std::vector<float> loud(256, 0.8f), quiet(256, 0.0f);
    // The input of 0.8 is well above the threshold of 0.1, so the first block already starts the
    // note without a MIDI event. The second loud block then shows state 3, the state that the
    // quiet blocks below must leave.
    f.synth.ProcessBlock(nullptr, 0, loud.data(), loud.data(), f.left.data(), f.right.data(), 256);
    EXPECT_EQ(f.HeldNotes(), std::vector<int>{60});
    EXPECT_GT(f.synth.GetCurrentInputLevel(), 0.1f);
    f.synth.ProcessBlock(nullptr, 0, loud.data(), loud.data(), f.left.data(), f.right.data(), 256);
    EXPECT_EQ(f.synth.GetTriggerState(), 3);
    // The follower falls below the threshold: the note is released.
    for (int i = 0; i < 8; ++i)
        f.synth.ProcessBlock(nullptr, 0, quiet.data(), quiet.data(), f.left.data(), f.right.data(), 256);
    EXPECT_NE(f.Layer()->GetSlot(0)->voices[0]->GetVoiceState(), uint32_t(kNoteHeld));
    EXPECT_NE(f.synth.GetTriggerState(), 3);
    EXPECT_EQ(f.synth.GetHeldNoteCount(), 0);
}

namespace
{
// Every Run overwrites the buffer, so the squares are added up after each block and the sample
// count runs on across blocks. At least one block must be asked for, as the count is the divisor.
double RenderRms(SInstanceFixture& f, int blocks)
{
    double sum = 0.0;
    int n = 0;
    for (int b = 0; b < blocks; ++b)
    {
        f.Run();
        for (int i = 0; i < f.synth.GetHostBlockSize(); ++i, ++n)
            sum += double(f.left[i]) * f.left[i];
    }
    return std::sqrt(sum / n);
}
}

TEST(SynthInstance, SoloBypassAndSendsDecideWhatIsMixed)
{
    struct SCase
    {
        const char* what;
        void (*setup)(CMidiLayer* sounding, CMidiLayer* other);
        bool audible;
    };
    // The setup functions get the layer whose sound is measured first and the added one second.
    // Two rows set the main level to 0 and open one send, which must be enough to be heard; the
    // last row does the same without a send and must be silent.
    const SCase cases[] = {
        {"plain", [](CMidiLayer*, CMidiLayer*) {}, true},
        {"other soloed", [](CMidiLayer*, CMidiLayer* o) { o->GetSettings().solo = 1; }, false},
        {"both soloed", [](CMidiLayer* s, CMidiLayer* o) { s->GetSettings().solo = o->GetSettings().solo = 1; }, true},
        {"bypassed", [](CMidiLayer* s, CMidiLayer*) { s->GetSettings().bypass = 1; }, false},
        {"send 1 only",
         [](CMidiLayer* s, CMidiLayer*) {
             s->GetSettings().mainLevel = 0.0f;
             s->GetSettings().fxSend1 = 1.0f;
         },
         true},
        {"send 2 only",
         [](CMidiLayer* s, CMidiLayer*) {
             s->GetSettings().mainLevel = 0.0f;
             s->GetSettings().fxSend2 = 1.0f;
         },
         true},
        {"no level", [](CMidiLayer* s, CMidiLayer*) { s->GetSettings().mainLevel = 0.0f; }, false},
    };
    for (const SCase& c : cases)
    {
        SInstanceFixture f;
        CMidiLayer* other = f.synth.AddLayer();
        c.setup(f.Layer(0), other);
        // Playback is started again after the second layer and the case's settings are in place,
        // and before the note, so the note meets the finished setup.
        f.synth.StartPlayback(false, false, true);
        f.Run({MakeMidiEvent(0x90, 69, 100)});
        const double rms = RenderRms(f, 2);
        // The threshold of 0.01 only separates sound from silence. The measurement starts with the
        // block after the note-on, so the ramp at the start of the note does not lower it.
        EXPECT_EQ(rms > 0.01, c.audible) << c.what << " " << rms;
    }
}

TEST(SynthInstance, OversampledRenderKeepsThePitch)
{
    SInstanceFixture f(2048);
    f.synth.GetMasterSettings().quality = 1; // factor 2
    f.Run({MakeMidiEvent(0x90, 69, 100)});
    // The factor is read after a block has been rendered, because the quality set above is a plain
    // setting that the instance has to take up first.
    EXPECT_EQ(f.synth.GetOversamplingFactor(), 2);
    f.Run();
    EXPECT_NEAR(EstimateFrequency(f.left.data(), 2048, 44100), 440.0, 3.0);
    EXPECT_GT(Rms(f.left.data(), 2048), 0.05);
}

// The layer gets its sub-block already in internal samples: events land in the sub-block of
// their own offset at every factor, and the largest sub-block fits the instance's buffers.
TEST(SynthInstance, OversampledNotesStartAtTheirOffset)
{
    struct SCase
    {
        int quality, subBlock, offset;
    };
    // For offset 400 and sub-blocks of 32 the start is 384 and the latest onset allowed is 480.
    // With sub-blocks of 256, offsets 300 and 260 both belong to the sub-block starting at 256.
    const SCase cases[] = {{1, 32, 400}, {3, 32, 400}, {3, 256, 300}, {1, 256, 260}};
    for (const SCase& c : cases)
    {
        SInstanceFixture f(512);
        f.synth.SetBlockSize(512, c.subBlock);
        f.synth.GetMasterSettings().quality = c.quality;
        // An empty block comes first so that the new quality is in effect before the factor is
        // read and before the note arrives.
        f.Run();
        const int factor = f.synth.GetOversamplingFactor();
        ASSERT_GT(factor, 1);
        f.Run({MakeMidiEvent(0x90, 69, 100, c.offset)});
        // -1 stands for a block without sound. It is below every possible start, so the lower
        // bound also fails when the note is not heard at all.
        int onset = -1;
        for (int i = 0; i < 512 && onset < 0; ++i)
            if (std::fabs(f.left[i]) > 1e-4f)
                onset = i;
        const int subBlockStart = c.offset / c.subBlock * c.subBlock;
        EXPECT_GE(onset, subBlockStart) << "quality " << c.quality << " sub-block " << c.subBlock;
        EXPECT_LE(onset, subBlockStart + c.subBlock + 64) << "quality " << c.quality << " sub-block " << c.subBlock;
    }
}

TEST(SynthInstance, LimiterHoldsTheCeiling)
{
    SInstanceFixture f(2048);
    f.synth.GetMasterSettings().presetLevel = 12; // +18 dB
    f.synth.GetMasterSettings().limiter = 1;      // 0 dB ceiling
    f.Run({MakeMidiEvent(0x90, 57, 127), MakeMidiEvent(0x90, 64, 127), MakeMidiEvent(0x90, 69, 127)});
    for (int i = 0; i < 3; ++i)
        f.Run();
    // The peak comes from the last of four blocks, after the limiter has had time to settle. The
    // lower bound of 0.5 shows that there is loud sound to limit, and the upper one leaves 5%
    // above the ceiling of 1.0.
    float peak = 0.0f;
    for (int i = 0; i < 2048; ++i)
        peak = std::max(peak, std::fabs(f.left[i]));
    EXPECT_GT(peak, 0.5f);
    EXPECT_LT(peak, 1.05f);
}

TEST(SynthInstance, TransportMessagesAndPosition)
{
    SInstanceFixture f;
    f.Run();
    EXPECT_EQ(f.synth.GetSamplePosition(), 512);
    f.Run({MakeMidiEvent(0xFA, 0, 0)});
    // Rewound at the start of the first sub-block: the block then counts from 0 again.
    EXPECT_EQ(f.synth.GetSamplePosition(), 512);
    // The note starts at offset 0 and the stop message comes at offset 100 of the same block, so
    // the voice is already sounding when playback ends.
    f.Run({MakeMidiEvent(0x90, 60, 100), MakeMidiEvent(0xFC, 0, 0, 100)});
    EXPECT_FALSE(f.synth.IsPlaying());
    f.Run();
    EXPECT_NE(f.Layer()->GetSlot(0)->voices[0]->GetVoiceState(), uint32_t(kNoteHeld));
}

TEST(SynthInstance, EditorEventsAndOutgoingMidi)
{
    SInstanceFixture f;
    CMidiLayer* second = f.synth.AddLayer();
    SetUpSineLayer(second);
    // The output channel counts from 1: setting 2 appears as status 0x91 and setting 3 as 0x92.
    f.Layer(0)->GetSettings().midiOutputChannel = 2;
    second->GetSettings().midiOutputChannel = 3;
    f.synth.StartPlayback(false, false, true);
    SMidiEventPayload payload{};
    payload.status = 0x90;
    payload.data1 = 64;
    payload.data2 = 90;
    f.synth.GetMidiInputQueue()->PostMidiEvent(payload);
    f.Run({MakeMidiEvent(0x90, 60, 100, 40), MakeMidiEvent(0x80, 60, 0, 200)});
    const std::vector<int> notes = f.HeldNotes(0);
    EXPECT_NE(std::find(notes.begin(), notes.end(), 64), notes.end());
    EXPECT_EQ(f.synth.GetHeldNoteCount(), 1);
    SMidiEvent out[16];
    int count = 0;
    EXPECT_TRUE(f.synth.CollectOutputMidiEvents(&count, out, 16));
    // Three events, the host's note-on and note-off and the editor's note, each go out once for
    // both layers, which makes six.
    ASSERT_EQ(count, 6);
    // In time order; within one time, layer order.
    EXPECT_EQ(out[0].status, 0x91);
    EXPECT_EQ(out[1].status, 0x92);
    EXPECT_EQ(out[0].sampleOffset, 40u);
    // The editor's note carries no time of its own from the host. It is lined up behind the host's
    // events and gets the offset of the last one, 200.
    EXPECT_EQ(out[4].status, 0x91);
    EXPECT_EQ(out[4].data1, 64);
    EXPECT_EQ(out[4].sampleOffset, 200u);
}

TEST(SynthInstance, PitchBendOffsetAndUnisonDetune)
{
    SInstanceFixture f;
    CMidiLayer* layer = f.Layer();
    f.Run({MakeMidiEvent(0xE0, 127, 127)});
    // 2 * 2048 shifted right by 4 is 256, which is two notes in the unit of the pitches below,
    // where a note is 128.
    EXPECT_EQ(layer->GetPitchBendOffset(0), (2 * 2048) >> 4);
    layer->GetSettings().unisonCount = 3;
    layer->GetSettings().unisonDetune = 1600.0f;
    // Voices 0 and 3 are the two ends of the spread, and a detune of 1600 puts them 1600 / 16 =
    // 100 below and above. The full bend sent earlier is still in force but is not part of this
    // value.
    const int low = layer->GetVoicePitch(60 * 128, 0);
    const int high = layer->GetVoicePitch(60 * 128, 3);
    EXPECT_EQ(low, -100);
    EXPECT_EQ(high, 100);
    layer->GetSettings().unisonCount = 0;
    EXPECT_EQ(layer->GetVoicePitch(60 * 128, 3), 0);
    // Out-of-range notes are clamped for the lookup only.
    EXPECT_EQ(layer->GetVoicePitch(-128, 0), 128 * 16);
}

TEST(SynthInstance, AllNotesOffTellsAnOpenEditor)
{
    SInstanceFixture f;
    // Messages left over from starting up are read away first, so that an empty queue below really
    // means that the request posted nothing.
    while (f.synth.GetNotificationQueue()->Read())
    {
    }
    f.synth.RequestAllNotesOff(false);
    EXPECT_EQ(f.synth.GetNotificationQueue()->Read(), nullptr);
    f.synth.SetEditorOpen(true);
    f.synth.RequestAllNotesOff(false);
    SQueueMessage* message = f.synth.GetNotificationQueue()->Read();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->type, kMsgParameterChange);
    SParameterChangePayload payload;
    // The payload is held in the message as raw bytes, so it is copied into a typed object rather
    // than read through a cast pointer.
    std::memcpy(&payload, message->payload, sizeof(payload));
    EXPECT_STREQ(payload.keyPath, "UI.PANI");
    EXPECT_EQ(payload.value, 0.0f);
}

// The live values the editor's controls read are copied by the render only while an editor is open.
TEST(SynthInstance, LiveValuesArePublishedOnlyForAnOpenEditor)
{
    SInstanceFixture f;
    f.synth.StartPlayback(false, false, true);
    CMidiLayer* layer = f.synth.GetLayer(0);
    ASSERT_NE(layer, nullptr);
    float values[SModulationValues::kCount];
    f.Run({MakeMidiEvent(0x90, 60, 100)});
    f.Run({});
    // The note is sounding by now, so a count of 0 is due to the closed editor and not to a
    // missing voice. One block after opening is enough for values to appear.
    EXPECT_EQ(0, layer->ReadPublishedVoiceValues(values, SModulationValues::kCount));
    f.synth.SetEditorOpen(true);
    f.Run({});
    EXPECT_GT(layer->ReadPublishedVoiceValues(values, SModulationValues::kCount), 0);
    f.synth.SetEditorOpen(false);
}

TEST(SynthInstance, NoteEventsForAnOpenEditorCarryTheirLayerAndSteps)
{
    SInstanceFixture f;
    CMidiLayer* second = f.synth.AddLayer();
    ASSERT_NE(second, nullptr);
    f.synth.StartPlayback(false, false, true);
    while (f.synth.GetNotificationQueue()->Read())
    {
    }
    f.synth.SetEditorOpen(true);
    f.Run({MakeMidiEvent(0x90, 60, 100)});
    std::vector<SMidiEventPayload> notes;
    // The queue carries other messages too, so they are filtered by type and then by the upper
    // half of the status, which accepts a note-on of any channel.
    while (SQueueMessage* message = f.synth.GetNotificationQueue()->Read())
        if (message->type == kMsgMidiEvent)
        {
            SMidiEventPayload e;
            std::memcpy(&e, message->payload, sizeof(e));
            if ((e.status & 0xF0) == 0x90)
                notes.push_back(e);
        }
    f.synth.SetEditorOpen(false);
    ASSERT_EQ(notes.size(), 2u);
    std::vector<int> layers = {notes[0].values[0], notes[1].values[0]};
    // Which layer reports first is not part of the rule, so the layer numbers are sorted before
    // the comparison. One key must give exactly one event for each layer.
    std::sort(layers.begin(), layers.end());
    EXPECT_EQ(layers, (std::vector<int> {0, 1}));
    // Neither layer's arpeggiator or sequencer plays: no step.
    for (const SMidiEventPayload& e : notes)
    {
        EXPECT_EQ(e.values[1], -1);
        EXPECT_EQ(e.values[2], -1);
    }
}

TEST(SynthInstance, ControllersReachTheChannelsTheirLayersPlayOn)
{
    // An omni layer plays on channel 1, a channel-6 layer on channel 6: a controller on channel 6
    // must reach both channels' values.
    SInstanceFixture f;
    CMidiLayer* second = f.synth.AddLayer();
    f.Layer(0)->GetSettings().midiChannel = 16;
    second->GetSettings().midiChannel = 5;
    f.synth.StartPlayback(false, false, true);
    f.Run({MakeMidiEvent(0xB5, 1, 127)});
    // The omni layer reads the values of channel index 0, so controller 1 is at index 1 there and
    // at 5 * 132 + 1 = 661 for the second layer. The single event must have set both places to the
    // same value.
    EXPECT_NEAR(f.synth.GetControllerValue(1), 127.0f * 128.0f / static_cast<float>(kParameterFullScale), 1e-6);
    EXPECT_NEAR(f.synth.GetControllerValue(5 * 132 + 1), 127.0f * 128.0f / static_cast<float>(kParameterFullScale),
                1e-6);
}
