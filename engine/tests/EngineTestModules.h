// Test modules for the engine core: a sine oscillator module and a layer set-up helper.
#pragma once
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/ComplexMidiSynth.h"
#include "engine/MIDISynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

// Renders a sine at the note's pitch (amplitude 0.5) that dies away over 10 ms after its
// note-off; reads input 0 and keeps the pointer it saw.
class CTestSineModule : public CMIDISynth
{
public:
    using CMIDISynth::CMIDISynth;
    const float* lastInput = nullptr;
    double phase = 0.0;
    double amplitude = 0.5;
    bool releasing = false;

    void NoteOn(int16_t note, int16_t velocity) override
    {
        CMIDISynth::NoteOn(note, velocity);
        if (m_stateBeforeNoteOn == kNoteIdle)
            phase = 0.0;
        amplitude = 0.5;
        releasing = false;
    }
    void NoteOff(int16_t velocity) override
    {
        CMIDISynth::NoteOff(velocity);
        releasing = true;
    }
    void SelectRenderCallbacks() override
    {
        m_renderReplace = RenderWrite;
        m_renderAdd = RenderAdd;
    }
    static void RenderBlock(CMIDISynth* base, bool add)
    {
        auto* self = static_cast<CTestSineModule*>(base);
        self->lastInput = self->GetInputBuffer(0);
        float* out = self->GetOutputBuffer(false);
        const double frequency = 440.0 * std::pow(2.0, (self->m_currentPitch - 69.0) / 12.0);
        const double step = 2.0 * M_PI * frequency / self->m_sampleRate;
        for (int i = 0; i < self->m_blockSize; ++i)
        {
            if (self->releasing)
                self->amplitude = std::max(0.0, self->amplitude - 0.5 / (0.01 * self->m_sampleRate));
            const float v = static_cast<float>(self->amplitude * std::sin(self->phase));
            self->phase += step;
            out[2 * i] = add ? out[2 * i] + v : v;
            out[2 * i + 1] = add ? out[2 * i + 1] + v : v;
        }
        self->phase = std::fmod(self->phase, 2.0 * M_PI);
    }
    static void RenderWrite(CMIDISynth* m) { RenderBlock(m, false); }
    static void RenderAdd(CMIDISynth* m) { RenderBlock(m, true); }
};

inline CMIDISynth* CreateTestSine(void*, CChunkInstance* node, int index, CMidiSynthPlugin* instance,
                                  CMidiLayer* layer, CComplexMidiSynth* voice)
{
    auto* module = new CTestSineModule(node, layer->GetSampleRate(), nullptr, instance, layer, voice,
                                       static_cast<int16_t>(index));
    module->SelectRenderCallbacks();
    return module;
}

// One sine module routed to the layer output.
inline void SetUpSineLayer(CMidiLayer* layer)
{
    layer->SetModuleFactory(CreateTestSine, nullptr);
    layer->AddModule(nullptr, -1);
    SModuleRouting& r = layer->GetRouting();
    r.renderCount = 1;
    r.renderOrder[0] = 0;
    r.outputCount = 1;
    r.outputs[0] = 0;
}

// An instance of no engine at 44.1 kHz whose first layer plays that sine, started, with blocks of
// 64 frames in sub-blocks of 32.
inline std::unique_ptr<CMidiSynthPlugin> NewPlayingSineInstance()
{
    auto synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
    if (!synth->GetRoot())
        return nullptr;
    synth->SetBlockSize(64, 32);
    SetUpSineLayer(synth->GetLayer(0));
    synth->StartPlayback(false, false, true);
    return synth;
}
