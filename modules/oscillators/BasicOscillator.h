// The basic oscillator: per voice, a stack of up to 16 unison voices playing a band-limited
// single-cycle waveform (or a sample, noise or an sfz map) through one of ten render loops
// chosen by hard sync and the amplitude and FM inputs.
#pragma once
#include "modules/oscillators/BaseOscillator.h"
#include "modules/oscillators/BasicOscillatorLanes.h"
#include "modules/oscillators/BasicOscillatorRender.h"
#include "modules/oscillators/NoiseRender.h"
#include "modules/oscillators/SamplePlayer.h"

class CBasicOscillatorChunkInstance;
class CSfzFile;

class CBasicOscillator : public CBaseOscillator, public ISamplePlayerOwner
{
public:
    // The ten loops, in the order of their selection table.
    enum ERenderLoop
    {
        kLoopPlain = 0,
        kLoopAm,
        kLoopFm,
        kLoopPm,
        kLoopAmFm,
        kLoopAmPm,
        kLoopSync,
        kLoopSyncAm,
        kLoopSyncFm,
        kLoopSyncAmFm,
        kLoopCount,
    };
    // Source kinds that are not single-cycle tables.
    static constexpr int16_t kSourceNoise = 5;
    static constexpr int16_t kSourceSampleMap = 7;

    CBasicOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                     CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CBasicOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    void UpdateBlockSize() override;
    // At rest an idle voice's oscillator steps the same increments and drift ranges block after
    // block: the steps are taken in one go when the voice wakes.
    bool IdleUpkeepRepeats() override;
    void TakeRestedBlocks(int32_t blocks) override;
    int ReadRestInputs(uint32_t* out, int capacity) override;
    void UpdateParameters() override;
    void SelectRenderCallbacks() override;
    float GetVoiceP1(int unison) override;
    float GetVoiceR1(int unison) override;
    float GetVoiceN1(int unison) override;
    float GetVoicePan(int unison) override;
    CResourceObject* GetWaveform(int index) override;
    const CSingleCycleWaveform* GetSingleCycleWaveform(int index) override { return m_singleCycle[index & 15]; }

    // The sample players of an sfz source: one per unison voice (16), per additive source (8)
    // or per vector source (4); the entries past the count are null.
    CSamplePlayer* SamplePlayers[kMaxUnisonVoices] = {};
    int GetSamplePlayerCount() const { return m_samplePlayerCount; }
    float GetSampleChordRatio(int voiceIndex) override;
    double GetSamplePitchFactor(int voiceIndex, float detuneDepth) override;

    ERenderLoop GetSelectedLoop() const { return m_loop; }
    // Consecutive unison voices on the plain kernel render side by side (the default), or each
    // through the one-voice loop: the same bits, for comparing the two.
    void SetVoicesSideBySide(bool on) { m_sideBySide = on; }
    int16_t GetSourceKind(int index) const { return m_sourceKind[index & 15]; }

    // Runs the selected write (add false) or add routine, as the voice does every sub-block.
    void RunRenderCallback(bool add) { (add ? m_renderAdd : m_renderReplace)(this); }

    void RenderPlain(bool addFlag) { RenderVoices(addFlag, false, false, kNoFm); }
    void RenderAm(bool addFlag) { RenderVoices(addFlag, false, true, kNoFm); }
    void RenderFm(bool addFlag) { RenderVoices(addFlag, false, false, kLinearFm); }
    void RenderPm(bool addFlag) { RenderVoices(addFlag, false, false, kPhaseModulation); }
    void RenderAmFm(bool addFlag) { RenderVoices(addFlag, false, true, kLinearFm); }
    void RenderAmPm(bool addFlag) { RenderVoices(addFlag, false, true, kPhaseModulation); }
    void RenderSync(bool addFlag) { RenderVoices(addFlag, true, false, kNoFm); }
    void RenderSyncAm(bool addFlag) { RenderVoices(addFlag, true, true, kNoFm); }
    void RenderSyncFm(bool addFlag) { RenderVoices(addFlag, true, false, kLinearFm); }
    void RenderSyncAmFm(bool addFlag) { RenderVoices(addFlag, true, true, kLinearFm); }
    // One unison voice's noise for a sub-block; am is null outside the amplitude-input loops.
    struct SNoiseCall
    {
        int unison = 0;
        int32_t shapeType = 0;
        float tone = 0.0f;
        float amount = 0.0f;
        float* out = nullptr;
        int32_t frames = 0;
        bool add = false;
        SNoiseGains gains;
        const SNoiseAmplitudeInput* am = nullptr;
    };
    void RenderNoiseWhite(const SNoiseCall& c) { RenderNoiseOf(0, c); }
    void RenderNoisePink(const SNoiseCall& c) { RenderNoiseOf(1, c); }
    void RenderNoiseLowPassed(const SNoiseCall& c) { RenderNoiseOf(2, c); }
    void RenderNoiseHighPassed(const SNoiseCall& c) { RenderNoiseOf(3, c); }
    void RenderNoiseBlue(const SNoiseCall& c) { RenderNoiseOf(4, c); }
    void RenderNoiseSampled(const SNoiseCall& c) { RenderNoiseOf(5, c); }

protected:
    // For the oscillators built on this one (additive, vector): their own kind number.
    CBasicOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                     CMidiLayer* layer, CComplexMidiSynth* voice, int32_t kind);
    // Each source's waveform typed when it is assigned (null for other resources), for the
    // per-block phase upkeep of idle voices.
    void SetResource(int index, CResourceObject* resource);
    // Starts the note in the sample player of unison voice or source j from map.
    void StartSamplePlayer(int j, CSfzFile* map, bool resetPosition, bool resetHistory, bool advance);
    // The host tempo rounded to 0.1 beats per minute, as the maps' tempo ranges read it.
    float GetSampleTempo() const;
    // The sfz map a waveform parameter names; null when it names none.
    static CSfzFile* AsSampleMap(CResourceObject* resource);

private:
    // The unison voice's value of a vintage parameter spread by a spread parameter.
    float SpreadVoiceValue(int valueIndex, int spreadIndex, int unison);
    CBasicOscillatorChunkInstance* GetBasicNode() const;
    void SetUpShared(bool atNoteStart);
    void SetUpSources();
    void RestartPhases();
    enum EFmUse
    {
        kNoFm,
        kLinearFm,
        kPhaseModulation,
    };
    void RenderVoices(bool addFlag, bool sync, bool amplitude, EFmUse fm);
    void RenderNoiseOf(int32_t noiseType, const SNoiseCall& c);
    // Hands a noise source's unison voice to the renderer of its noise type.
    void RenderNoiseSource(int src, const SNoiseCall& c);
    template <ERenderLoop Loop, bool Add>
    static void RenderCallback(CMIDISynth* module);

    ERenderLoop m_loop = kLoopPlain;
    bool m_sideBySide = true;
    int m_samplePlayerCount = 0;
    // Band offset of the last oversampling factor (a logarithm per block otherwise).
    bool m_bandOffsetKnown = false;
    int32_t m_bandOffsetFactor = 0;
    float m_bandOffset = 0.0f;
    const class CSingleCycleWaveform* m_singleCycle[kMaxUnisonVoices] = {};
    // What an idle voice's phase increments were computed from. Between notes nothing moves
    // them unless a parameter, the waveform or the rate does, so the block only steps phases
    // and drift. Only unmodulated, drift-free basic oscillators take it; the rest compute.
    struct SIdleIncrementKey
    {
        const float* detuneCurve;
        const class CSingleCycleWaveform* waveform;
        int32_t count, unisonCount, pitchMode, pitch, notePitch, pitchOffset;
        int32_t chordMode, pivot, track, spread, spreadDetune, curveInput;
        int32_t kind, root;
        uint32_t inverseRate, unisonInverse, rate, unused;
    };
    static_assert(sizeof(SIdleIncrementKey) == 88, "compared as bytes: no padding");
    // An additive node's eight sources (a vector node's four) each read their own waveform,
    // harmonic and detune: the part of the key they add (zero past the count).
    struct SIdleSourceKey
    {
        const class CSingleCycleWaveform* waveform[8];
        int32_t kind[8], root[8], harmonic[8], detune[8];
        uint32_t rate[8], unused[8];
    };
    static_assert(sizeof(SIdleSourceKey) == 256, "compared as bytes: no padding");
    // False when the increments depend on more than the key holds.
    bool ReadIdleIncrementKey(SIdleIncrementKey* key, int count, float depth);
    bool ReadIdleSourceKey(SIdleSourceKey* key, int count);
    bool ReadIdleKeys(SIdleIncrementKey* key, SIdleSourceKey* sources, int count, float depth);
    bool IdleKeysKnown(const SIdleIncrementKey& key, const SIdleSourceKey& sources) const;
    int ReadSourceRestInputs(uint32_t* out, int capacity);
    bool m_perSourceKey = false;
    SIdleSourceKey m_idleSourceKey{};
    int IdleUnisonCount();
    // The parameters the key reads, resolved once for a basic node (null otherwise).
    struct SIdleInputs
    {
        CModulateableParameter *pivot = nullptr, *track = nullptr, *drift = nullptr, *spread = nullptr;
        CParameter *chordMode = nullptr, *unisonCount = nullptr;
    } m_idleInputs;
    SIdleIncrementKey m_idleKey{};
    // The per-unison values of a stack differ only by the unison index once their parameters
    // are read: read once per block when none of them has a routing (a routed one smooths at
    // every read, so it is read per unison voice as before).
    struct SStackInputs
    {
        CVintageParameter *pan = nullptr, *tone = nullptr, *amount = nullptr;
        CModulateableParameter *toneSpread = nullptr, *phaseSpread = nullptr, *panSpread = nullptr;
        CModulateableParameter *mix = nullptr;
    } m_stackInputs;
    struct SStackValues
    {
        float tone, toneSpread, amount, phaseSpread, panCentre, panSpread, mix;
        SDetuneInput detune;
    };
    bool ReadStackValues(SStackValues* values, int voice, float driftDepth);
    // What the stack's voices take from its parameters alone (their share of the level, pan,
    // tone, amount, the detune curve's part and the chord factor), worked out again only when
    // one of the inputs it lists moved.
    struct SStackKey
    {
        const float *mixCurve, *panCurve, *detuneCurve;
        uint32_t tone, toneSpread, amount, phaseSpread, panCentre, panSpread, mix, spreadAmount;
        uint32_t unisonInverse, inverseRate, rate;
        int32_t count, unisonCount, flags, chordMode, unused;
    };
    static_assert(sizeof(SStackKey) == 88, "compared as bytes: no padding");
    struct SStackMemo
    {
        SStackKey key{};
        bool valid = false;
        float unisonGain[kMaxUnisonVoices], pan[kMaxUnisonVoices], tone[kMaxUnisonVoices];
        float amount[kMaxUnisonVoices], detunePart[kMaxUnisonVoices], chord[kMaxUnisonVoices];
        uint32_t generation = 0; // counts the recomputations
    } m_stackMemo;
    // Each voice's start for the side-by-side loop, with the block's inputs and the voice's kept
    // states it was worked out from: a block with the same inputs whose voice finds the same
    // kept states starts that voice the same way (its phase and pending value aside).
    struct SLaneBlockKey
    {
        const void *wave, *tables;
        uint32_t gain, transpose, level, bandOffset, ratioLow, ratioHigh, generation;
        int32_t frames, count, shape, kind, sine;
    };
    static_assert(sizeof(SLaneBlockKey) == 64, "compared as bytes: no padding");
    struct SVoiceLaneMemo
    {
        STableLaneVoice lane;
        int32_t readIncrement, readPosition;
        uint32_t readLevel, readPan;
        int32_t increment, offset, position;
        float level, pan;
        bool valid = false;
    };
    SLaneBlockKey m_laneKey{};
    bool m_laneKeyValid = false;
    SVoiceLaneMemo m_voiceLanes[kMaxUnisonVoices];
    void PrepareStack(const SStackValues& stack, int count, float inverseRate, float rate);
    // Detune ratio of voice j from its kept curve part and this block's drift; the ratio is kept
    // with the offset it came from.
    float StackDetune(int j, const SDetuneInput& detune);
    int32_t m_detuneOffset[kMaxUnisonVoices] = {};
    float m_detuneRatio[kMaxUnisonVoices] = {};
    bool m_detuneKept[kMaxUnisonVoices] = {};
    // The shape set-up of each unison voice with the inputs it was worked out from: between
    // changes of pitch, tone or amount a block reuses it.
    struct SShapeMemo
    {
        int32_t sourceKind = -1, shapeType = -1;
        uint32_t tone = 0, amount = 0, increment = 0, bandsPerSemitone = 0, bandOffset = 0;
        SShapeSetup shape;
    } m_shapeMemo[kMaxUnisonVoices];
    const SShapeSetup* ShapeSetupFor(int j, const STableVoiceInput& in);
    bool m_idleKeyValid = false;
    int32_t m_idleIncrements[kMaxUnisonVoices] = {};
};

// The per-voice module of a basic (chunk type 13), additive (14) or vector (15) oscillator node,
// made by the creator its kind entered; null for any other node.
CMIDISynth* CreateOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                   IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
