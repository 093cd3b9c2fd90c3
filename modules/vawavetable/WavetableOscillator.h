// The wavetable oscillator's per-voice module: up to 16 unison voices playing the band-limited
// frames of the node's wavetable, morphing between frames, through one of eight renders chosen
// by hard sync and the two inputs.
#pragma once
#include "modules/oscillators/BaseOscillator.h"
#include "modules/vawavetable/WavetableRender.h"

class CResourceParameter;
class CVelmoraWavetable;

class CWavetableOscillator : public CBaseOscillator
{
public:
    // List positions of the wavetable node's own parameters.
    enum EWavetableParameter
    {
        kPan = 23, kStartPhase, kTone, kFramePosition, kShapeType, kUnisonCount, kChordMode, kMix, kMixCurve,
        kToneSpread, kPhaseSpread, kDetuneSpread, kDetuneCurve, kFrameSpread, kPanSpread, kPanCurve, kUnusedPv,
        kUnusedCp, kUnusedIp, kFrameInterpolation, kWavetable, kShapeAmount, kUnusedVp, kDetuneMode,
        kWavetableParameterCount,
    };
    // The eight renders, in the order of their selection table.
    enum ERender
    {
        kRenderSync = 0,
        kRenderSyncAmInput,
        kRenderFmDrivenAmInput,
        kRenderPhaseModAmInput,
        kRenderAmInput,
        kRenderFmDriven,
        kRenderPhaseMod,
        kRenderPlain,
    };

    CWavetableOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, CMidiSynthPlugin* instance,
                         CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CWavetableOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void UpdateBlockSize() override;
    void UpdateParameters() override;
    void SelectRenderCallbacks() override;
    CResourceObject* GetWaveform(int) override;
    // The reference cycle (2048 points at 44100 Hz) whose pitch the voices' ratios count from.
    const CSingleCycleWaveform* GetSingleCycleWaveform(int) override { return m_referenceWaveform; }

    // Frame position of unison voice j for the block, frames x 16384.
    int32_t GetFramePosition(int j);

    CVelmoraWavetable* GetWavetable() const { return m_wavetable; }
    int32_t GetFrameCount() const { return m_frameCount; }
    ERender GetSelectedRender() const { return m_render; }
    // Runs the selected writing (add false) or adding entry, as the voice does every block.
    void RunRenderCallback(bool add) { (add ? m_renderAdd : m_renderReplace)(this); }

    void Render(bool add) { RenderBlock<kWavetableFreePhase, kWavetablePlainRead, false>(add); }
    void RenderAmInput(bool add) { RenderBlock<kWavetableFreePhase, kWavetablePlainRead, true>(add); }
    void RenderSync(bool add) { RenderBlock<kWavetableSyncPhase, kWavetablePlainRead, false>(add); }
    void RenderSyncAmInput(bool add) { RenderBlock<kWavetableSyncPhase, kWavetablePlainRead, true>(add); }
    void RenderPhaseMod(bool add) { RenderBlock<kWavetableFreePhase, kWavetableOffsetRead, false>(add); }
    void RenderPhaseModAmInput(bool add) { RenderBlock<kWavetableFreePhase, kWavetableOffsetRead, true>(add); }
    void RenderFmDriven(bool add) { RenderBlock<kWavetableRatePhase, kWavetablePlainRead, false>(add); }
    void RenderFmDrivenAmInput(bool add) { RenderBlock<kWavetableRatePhase, kWavetablePlainRead, true>(add); }

private:
    template <EWavetablePhaseDriver Driver, EWavetableReadPosition Read, bool SecondInput>
    void RenderBlock(bool add);
    template <ERender Which, bool Add>
    static void Entry(CMIDISynth* module);
    void SetUpShared(bool atNoteStart);
    // Takes the wavetable of "w1" and its frame count (at most 256); false when neither changed.
    bool RefreshWavetable();
    void RestartPhases();
    // Loads the band-table pointers of frames first ... last + 1 (inside a read scope).
    void LoadFrameTables(int32_t first, int32_t last);
    float OversamplingOffset();

    const CSingleCycleWaveform* m_referenceWaveform = nullptr;
    CVelmoraWavetable* m_wavetable = nullptr;
    CResourceObject* m_wavetableResource = nullptr;
    int32_t m_frameCount = 0;
    const float* m_frameTables[kWavetableMaxFrames + 1] = {};
    ERender m_render = kRenderPlain;
    // The node's own parameters, resolved once.
    class CModulateableParameter* m_framePosition = nullptr;
    class CModulateableParameter* m_frameSpread = nullptr;
    CParameter* m_frameInterpolation = nullptr;
    CParameter* m_detuneMode = nullptr;
    CResourceParameter* m_wavetableParameter = nullptr;
    int32_t m_oversamplingFactor = 0;
    float m_oversamplingOffset = 0.0f;
};

// The module factory's creator for wavetable oscillator nodes.
CMIDISynth* CreateWavetableOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                            CMidiSynthPlugin* instance, CMidiLayer* layer, CComplexMidiSynth* voice);
