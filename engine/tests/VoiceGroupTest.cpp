// Voices rendered in groups: a layer whose last module parks its loop renders the same bits as
// one voice after another, for any number of notes, unison, both voice modes, a module that adds
// into the output, on both vector paths; a module whose output feeds back, or that is not last,
// never parks. The parked module draws from the instance's shared noise sequence in its set-up,
// so a set-up run out of the voices' order shows as changed output; some voices' loops do not
// park and render between parked ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dsp/SimdDispatch.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/RenderContext.h"
#include "engine/tests/EngineTestModules.h"

namespace
{
// A one-pole low-pass per channel with a per-note coefficient; its set-up takes a dither value
// from the instance's noise sequence. It parks its loop when the voice asks.
class CTestLaneModule : public CMIDISynth, public IVoiceLaneModule
{
public:
    using CMIDISynth::CMIDISynth;
    static inline int parkedLoops = 0;
    static inline int largestGroup = 0;

    void NoteOn(int16_t note, int16_t velocity) override
    {
        CMIDISynth::NoteOn(note, velocity);
        coefficient = 0.05f + static_cast<float>(note) / 300.0f;
    }
    void SelectRenderCallbacks() override
    {
        m_renderReplace = RenderWrite;
        m_renderAdd = RenderAdd;
    }
    PFNRunGroup ParkBlock(float* stageIn, float* stageOut) override
    {
        UpdateBlockSize();
        SetUpBlock(GetAddMode());
        // Some voices render at once (as a bypassed filter does), between parked ones.
        if (m_note % 5 == 0)
        {
            Loop();
            return nullptr;
        }
        std::memcpy(stageIn, in, sizeof(float) * 2 * size_t(frames));
        if (add)
            std::memcpy(stageOut, out, sizeof(float) * 2 * size_t(frames));
        in = stageIn;
        out = stageOut;
        return RunGroup;
    }
    void FinishParkedBlock() override { std::memcpy(m_output, out, sizeof(float) * 2 * size_t(frames)); }

private:
    void SetUpBlock(bool adding)
    {
        dither = m_context->GetDenormalNoiseBlock()[0] * 1e3f;
        in = GetInputBuffer(0);
        out = m_output;
        frames = m_blockSize;
        add = adding;
    }
    void Loop()
    {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
            {
                state[c] += coefficient * (in[2 * i + c] + dither - state[c]);
                out[2 * i + c] = add ? out[2 * i + c] + state[c] : state[c];
            }
    }
    static void RenderBlock(CMIDISynth* m, bool adding)
    {
        auto* self = static_cast<CTestLaneModule*>(m);
        self->SetUpBlock(adding);
        self->Loop();
    }
    static void RenderWrite(CMIDISynth* m) { RenderBlock(m, false); }
    static void RenderAdd(CMIDISynth* m) { RenderBlock(m, true); }
    static void RunGroup(IVoiceLaneModule* const* modules, int count)
    {
        for (int k = 0; k < count; ++k)
            static_cast<CTestLaneModule*>(modules[k])->Loop();
        parkedLoops += count;
        largestGroup = std::max(largestGroup, count);
    }

    float coefficient = 0.1f;
    float state[2] = {};
    float dither = 0.0f;
    const float* in = nullptr;
    float* out = nullptr;
    int frames = 0;
    bool add = false;
};

// Module 0 a sine, module 1 the parking low-pass.
CMIDISynth* CreateModule(void*, CChunkInstance* node, int index, CMidiSynthPlugin* instance, CMidiLayer* layer,
                         CComplexMidiSynth* voice)
{
    CMIDISynth* m = nullptr;
    if (index == 1)
        m = new CTestLaneModule(node, layer->GetSampleRate(), nullptr, instance, layer, voice, int16_t(index));
    else
        m = new CTestSineModule(node, layer->GetSampleRate(), nullptr, instance, layer, voice, int16_t(index));
    m->SelectRenderCallbacks();
    return m;
}

enum ERouting
{
    kSineIntoLane,      // sine -> low-pass -> output: parks
    kBothToOutput,      // sine and an unfed low-pass both to the output: the low-pass adds, parks
    kLaneFeedsSine,     // sine -> low-pass -> output, the low-pass also into the sine: never parks
    kLaneFirst,         // low-pass -> sine -> output: the low-pass is not last, never parks
    kLaneAside,         // sine -> output, the sine also into a low-pass that goes nowhere: parks
};

void Route(SModuleRouting& r, ERouting routing)
{
    r = SModuleRouting();
    r.renderCount = 2;
    switch (routing)
    {
    case kSineIntoLane:
    case kLaneFeedsSine:
        r.renderOrder[0] = 0, r.renderOrder[1] = 1;
        r.outputCount = 1, r.outputs[0] = 1;
        r.inputCount[1] = 1, r.sourceCount[1][0] = 1, r.sources[1][0][0] = 0;
        if (routing == kLaneFeedsSine)
            r.inputCount[0] = 1, r.sourceCount[0][0] = 1, r.sources[0][0][0] = 1;
        break;
    case kBothToOutput:
        r.renderOrder[0] = 0, r.renderOrder[1] = 1;
        r.outputCount = 2, r.outputs[0] = 0, r.outputs[1] = 1;
        break;
    case kLaneAside:
        r.renderOrder[0] = 0, r.renderOrder[1] = 1;
        r.outputCount = 1, r.outputs[0] = 0;
        r.inputCount[1] = 1, r.sourceCount[1][0] = 1, r.sources[1][0][0] = 0;
        break;
    case kLaneFirst:
        r.renderOrder[0] = 1, r.renderOrder[1] = 0;
        r.outputCount = 1, r.outputs[0] = 0;
        r.inputCount[0] = 1, r.sourceCount[0][0] = 1, r.sources[0][0][0] = 1;
        break;
    }
}

struct SCase
{
    ERouting routing;
    int notes;
    int unison;
    int voiceMode;
};

// Notes start over the first blocks, a few end mid-way (their voices finish and retire), one
// starts late; returns both channels of every block.
std::vector<float> Play(const SCase& c, bool grouped)
{
    CMidiLayer::SetVoiceGroupingForTesting(grouped);
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    synth.SetBlockSize(128, 32);
    CMidiLayer* layer = synth.GetLayer(0);
    layer->GetSettings().polyphonyChoice = 30;  // 64 voices
    layer->GetSettings().unisonCount = c.unison;
    layer->GetSettings().voiceMode = c.voiceMode;
    layer->UpdatePolyphony(true);
    layer->SetModuleFactory(CreateModule, nullptr);
    layer->AddModule(nullptr, -1);
    layer->AddModule(nullptr, -1);
    Route(layer->GetRouting(), c.routing);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(128), r(128), all;
    for (int block = 0; block < 40; ++block)
    {
        std::vector<SMidiEvent> events;
        for (int n = 0; n < c.notes; ++n)
        {
            if (block == n % 4)
                events.push_back(MakeMidiEvent(0x90, uint8_t(41 + 3 * n), uint8_t(60 + n), uint32_t(7 * n % 128)));
            if (n % 3 == 1 && block == 12)
                events.push_back(MakeMidiEvent(0x80, uint8_t(41 + 3 * n), 0, uint32_t(5 * n % 128)));
        }
        if (block == 20)
            events.push_back(MakeMidiEvent(0x90, 100, 90, 3));
        std::stable_sort(events.begin(), events.end(),
                         [](const SMidiEvent& a, const SMidiEvent& b) { return a.sampleOffset < b.sampleOffset; });
        synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr, l.data(),
                           r.data(), 128);
        all.insert(all.end(), l.begin(), l.end());
        all.insert(all.end(), r.begin(), r.end());
    }
    CMidiLayer::SetVoiceGroupingForTesting(true);
    return all;
}
}  // namespace

TEST(VoiceGroups, GroupedVoicesRenderTheBitsOfVoicesOneAfterAnother)
{
    const ESimdLevel before = GetSimdLevel();
    const SCase cases[] = {
        {kSineIntoLane, 1, 0, 1},  {kSineIntoLane, 3, 0, 1},  {kSineIntoLane, 5, 0, 1}, {kSineIntoLane, 9, 0, 1},
        {kSineIntoLane, 16, 0, 1}, {kSineIntoLane, 17, 0, 1}, {kSineIntoLane, 4, 3, 1}, {kSineIntoLane, 6, 7, 1},
        {kSineIntoLane, 7, 0, 0},  {kSineIntoLane, 3, 3, 0},  {kBothToOutput, 6, 0, 1}, {kBothToOutput, 5, 1, 0},
        {kLaneFeedsSine, 6, 0, 1}, {kLaneFirst, 6, 0, 1},    {kLaneAside, 6, 0, 1},   {kLaneAside, 3, 1, 0},
    };
    std::vector<ESimdLevel> levels = {ESimdLevel::Sse2};
    if (IsAvx2Available())
        levels.push_back(ESimdLevel::Avx2);
    for (ESimdLevel level : levels)
    {
        SetSimdLevelForTesting(level);
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << GetSimdLevelName(level) << " routing " << c.routing << " notes "
                                            << c.notes << " unison " << c.unison << " vall " << c.voiceMode);
            const std::vector<float> alone = Play(c, false);
            CTestLaneModule::parkedLoops = 0;
            CTestLaneModule::largestGroup = 0;
            const std::vector<float> grouped = Play(c, true);
            ASSERT_EQ(alone.size(), grouped.size());
            EXPECT_EQ(0, std::memcmp(alone.data(), grouped.data(), alone.size() * sizeof(float)));
            float peak = 0.0f;
            for (float x : alone)
                peak = std::max(peak, std::fabs(x));
            EXPECT_GT(peak, 0.01f);
            const bool parks = c.routing == kSineIntoLane || c.routing == kBothToOutput || c.routing == kLaneAside;
            if (parks)
            {
                EXPECT_GT(CTestLaneModule::parkedLoops, 0);
                const int width = 8;
                EXPECT_LE(CTestLaneModule::largestGroup, width);
                if (c.notes * (c.unison + 1) >= 3)
                {
                    EXPECT_GE(CTestLaneModule::largestGroup, 2);
                }
                if (c.unison == 7)
                {
                    EXPECT_EQ(CTestLaneModule::largestGroup, width);
                }
            }
            else
                EXPECT_EQ(CTestLaneModule::parkedLoops, 0);
        }
    }
    SetSimdLevelForTesting(before);
}
