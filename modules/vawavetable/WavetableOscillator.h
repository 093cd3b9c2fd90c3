// The wavetable oscillator's per-voice module: up to 16 unison voices playing the band-limited
// frames of the node's wavetable, morphing between frames, through one of eight renders chosen
// by hard sync and the two inputs.
#pragma once
#include "modules/oscillators/BaseOscillator.h"
#include "modules/oscillators/BasicOscillatorLanes.h"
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

    CWavetableOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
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
    // Consecutive unison voices on the plain read render side by side (the default), or each
    // through the one-voice render: the same bits, for comparing the two.
    void SetVoicesSideBySide(bool on) { m_sideBySide = on; }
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

    // What the unison voices' queries give, kept while their inputs stay put. The inputs are
    // compared by their bit patterns: a kept set is reused only for the very same values.
    template <class T>
    struct SUnisonCache
    {
        uint32_t key[6] = {};
        const float* curve = nullptr;
        bool valid = false;
        uint32_t generation = 0; // counts the changes of the stored inputs
        T value[kMaxUnisonVoices] = {};
        // True when the stored inputs are these; otherwise stores them (the caller then fills value).
        bool Matches(const uint32_t (&words)[6], const float* curveTable)
        {
            bool same = valid && curve == curveTable;
            for (int i = 0; same && i < 6; ++i)
                same = key[i] == words[i];
            if (same)
                return true;
            for (int i = 0; i < 6; ++i)
                key[i] = words[i];
            curve = curveTable;
            valid = true;
            ++generation;
            return false;
        }
    };
    // A parameter that the unison voices read one by one: without modulation slots one
    // evaluation stands for all (true, out[0]); with slots every voice evaluates it in turn, as
    // each evaluation moves the slots' smoothing (false, out[0 ... count - 1]).
    template <class Evaluate>
    static bool QueryPerVoice(const CModulateableParameter* p, int count, float* out, Evaluate evaluate)
    {
        if (!p || p->GetModulationCount() == 0)
        {
            out[0] = evaluate();
            return true;
        }
        for (int j = 0; j < count; ++j)
            out[j] = evaluate();
        return false;
    }
    // Per-voice values of voices 0 ... count - 1 for this block (a kept set holds as many).
    void PrepareGains(int count);
    void PreparePans(int count);
    void PrepareDetunes(int count);
    const float* PrepareSpread(SUnisonCache<float>& cache, CModulateableParameter* value,
                               CModulateableParameter* spread, int count, float* block);
    void PrepareFramePositions(int count);
    void PrepareChordRatios();
    // Detune ratio of unison voice j from its prepared spread part and this block's drift.
    float DetuneRatio(int j, float depth);
    // Frame position of voice j from the spread position d and the half frame spread w.
    int32_t FramePositionOf(int j, float d, float w, bool whole) const;
    // Loads the band tables of frames first ... last + 1 unless this block already did.
    void LoadFrameTablesOnce(int32_t first, int32_t last);

    SUnisonCache<float> m_gainCache, m_panCache, m_detuneCache, m_toneCache, m_amountCache;
    SUnisonCache<int32_t> m_frameCache;       // frames x 16384
    SUnisonCache<float> m_chordCache;         // table points per output frame of each chord interval
    SWavetableShapeMemo m_shapeMemo[kMaxUnisonVoices];
    // Each voice's start for the side-by-side loop with the inputs and kept states it was worked
    // out from: the same inputs meeting the same states start the voice the same way (its phase
    // and pending value aside), and leave the same states.
    struct SVoiceLaneMemo
    {
        STableLaneVoice lane;
        uint32_t gain, pan, ratio, tone, amount, offset, inverse;
        int32_t framePosition, frameCount, shapeType, frames, frame;
        uint32_t readLevel, readPan;
        int32_t readIncrement, readFrame, readPosition;
        int32_t increment, position[3], frameState, phaseOffset;
        float gainValue, panValue;
        bool valid = false;
        bool keyed = false; // worked out or matched under the current block key
    } m_voiceLanes[kMaxUnisonVoices];
    // What every voice's inputs follow from while the per-voice values are the kept ones: when
    // a block's is the one before's, a voice whose kept states match skips working out its inputs.
    struct SLaneBlockKey
    {
        const void* wavetable;
        uint32_t generation[7];
        uint32_t volume, multiplier, level, ratioLow, ratioHigh, offset, inverse;
        int32_t frames, count, unisonCount, frameCount, shapeType, unused;
    };
    static_assert(sizeof(SLaneBlockKey) == 88, "compared as bytes: no padding");
    SLaneBlockKey m_laneKey{};
    bool m_laneKeyValid = false;
    // Last detune offset of each voice (1/1024 semitone) and its ratio.
    int32_t m_detuneOffset[kMaxUnisonVoices] = {};
    float m_detuneRatio[kMaxUnisonVoices] = {};
    bool m_detuneKept[kMaxUnisonVoices] = {};
    // This block's values where a parameter carries modulation slots.
    float m_blockGain[kMaxUnisonVoices] = {};
    float m_blockPan[kMaxUnisonVoices] = {};
    float m_blockDetune[kMaxUnisonVoices] = {};
    float m_blockTone[kMaxUnisonVoices] = {};
    float m_blockAmount[kMaxUnisonVoices] = {};
    int32_t m_blockFrame[kMaxUnisonVoices] = {};
    const float* m_gains = m_blockGain;
    const float* m_pans = m_blockPan;
    const float* m_detunes = m_blockDetune;
    const float* m_tones = m_blockTone;
    const float* m_amounts = m_blockAmount;
    const int32_t* m_frames = m_blockFrame;
    // Frames whose band tables this block loaded (first > last: none yet).
    int32_t m_loadedFirst = 1, m_loadedLast = 0;

    const CSingleCycleWaveform* m_referenceWaveform = nullptr;
    CVelmoraWavetable* m_wavetable = nullptr;
    CResourceObject* m_wavetableResource = nullptr;
    int32_t m_frameCount = 0;
    const float* m_frameTables[kWavetableMaxFrames + 1] = {};
    ERender m_render = kRenderPlain;
    bool m_sideBySide = true;
    // The node's own parameters, resolved once.
    class CModulateableParameter* m_framePosition = nullptr;
    class CModulateableParameter* m_frameSpread = nullptr;
    CParameter* m_frameInterpolation = nullptr;
    CParameter* m_detuneMode = nullptr;
    CResourceParameter* m_wavetableParameter = nullptr;
    // The node's per-voice parameters, resolved once (each node kind returns the same one for
    // every voice index).
    class CModulateableParameter* m_mix = nullptr;
    class CModulateableParameter* m_pan = nullptr;
    class CModulateableParameter* m_panSpread = nullptr;
    class CModulateableParameter* m_detuneSpread = nullptr;
    class CModulateableParameter* m_tone = nullptr;
    class CModulateableParameter* m_toneSpread = nullptr;
    class CModulateableParameter* m_amount = nullptr;
    class CModulateableParameter* m_phaseSpread = nullptr;
    class CModulateableParameter* m_volume = nullptr;
    class CModulateableParameter* m_driftAmount = nullptr;
    CParameter* m_bypass = nullptr;
    CParameter* m_chordMode = nullptr;
    int32_t m_oversamplingFactor = 0;
    float m_oversamplingOffset = 0.0f;
};

// The module factory's creator for wavetable oscillator nodes.
CMIDISynth* CreateWavetableOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                            IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
