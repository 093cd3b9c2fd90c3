// The per-voice granular oscillator: up to 16 grain streams, each a unison voice with its own
// level, pan, detune, chord interval and drift, playing up to 32 overlapping enveloped grains
// from the regions an sfz map gives the note. Fixed arrays only: nothing is allocated after
// construction.
#pragma once
#include <atomic>
#include <cstdint>

#include "dsp/DriftGenerator.h"
#include "engine/MIDISynth.h"
#include "foundation/Random.h"
#include "modules/oscillators/GrainScheduler.h"
#include "presettree/ModulateableParameter.h"

class CGranularOscillatorChunkInstance;
class CResourceObject;
class CSfzFile;
class CSfzRegion;

struct SGrainStream
{
    const CSfzRegion* Region = nullptr;
    int32_t ChordIndex = 0;
    float ChordFactor = 0.0f;
    float VelocityGain = 1.0f;
    CDriftGenerator Drift;
    float DriftValue = 0.0f;
    float PrevRate = 0.0f;
    float PrevGain = 0.0f;
    float PrevPan = -1.0f;
    // Slots in use; slots are reused, never given back. Read by the editor.
    std::atomic<int32_t> SlotCount{0};
    int64_t NextGrainTime = 0;
    SGrainSlot Grains[32];
};

class CGranularOscillator : public CMIDISynth
{
public:
    static constexpr int kStreamCount = 16;
    static constexpr int kSlotsPerStream = 32;
    static constexpr int kMaxActiveGrains = kStreamCount * kSlotsPerStream;

    // One grain as the editor's sample view shows it.
    struct SActiveGrain
    {
        int32_t frame = 0;
        float level = 0.0f;
    };

    CGranularOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                        IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CGranularOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    float SetSampleRate(int32_t rate) override;
    // Sets the block size; on a voice that is not sounding it also runs one block without output,
    // so its grain clock and grains keep running.
    void UpdateBlockSize() override;
    // An idle voice's grains are never heard, and a note from idle starts every stream afresh
    // (clock, seed, slots, times): its silent advance changes nothing a later note plays, so a
    // resting voice skips it and the rested blocks are not replayed.
    bool IdleUpkeepRepeats() override;
    void TakeRestedBlocks(int32_t) override {}
    bool IsOscillator() override { return false; }
    int32_t GetPhaseIncrement(int) override { return 0; }
    int32_t GetPitch() override { return m_pitch; }
    void Stop(bool hard) override;
    void UpdateParameters() override;
    void SelectRenderCallbacks() override;
    float UpdatePitch() override;

    static void RenderWrite(CMIDISynth* module);
    static void RenderAdd(CMIDISynth* module);

    // The active grains {integer source frame, last envelope value}, streams in order, at most
    // capacity records; 0 while the voice is idle. Takes the tree lock, so the audio thread
    // is between blocks while it reads.
    int GetActiveGrains(SActiveGrain* out, int capacity);

    // Starts a grain on stream i at grain-clock time; the slot used, or -1 when none played.
    int StartGrain(int stream, int64_t time);
    // One block into the output (written or added), and the same block without output.
    void RenderGrains(bool add);
    void AdvanceSilently();
    void UpdateDrift();
    // The layer's first voice leaves its grains for the editor at the end of each block.
    void PublishGrainMarkers();

    // The random generator: Seed = Seed x 196314165 + 907633515.
    uint32_t NextSeed()
    {
        m_seed = NextRandomState(m_seed);
        return m_seed;
    }
    void SetSeed(uint32_t seed) { m_seed = seed; }
    uint32_t GetSeed() const { return m_seed; }
    int64_t GetClock() const { return m_clock; }
    void SetClock(int64_t clock) { m_clock = clock; }
    int32_t GetPitch128() const { return m_pitch128; }
    int32_t GetStreamSpan() const { return m_streamSpan; }
    int32_t GetMaxSlots() const { return m_maxSlots; }
    const int32_t* GetScaleTable() const { return m_scaleTable; }
    const CSfzRegion* GetFirstRegion() const { return m_firstRegion; }
    SGrainStream& GetStream(int i) { return m_streams[i & 15]; }
    void SetBlockLength(int frames)
    {
        m_blockSize = frames;
        m_reciprocalBlockSize = frames > 0 ? 1.0f / static_cast<float>(frames) : 0.0f;
    }

    // Per-stream values of the block step.
    float TransposeRatio();
    float StreamLevel(int i);
    float StreamPan(int i);
    float StreamDetuneRatio(int i, float depth);
    float StreamKeyRatio(int i);
    // x limited to 0..1 spread across the streams by pairs.
    float SpreadValue(float value, float spread, int i) const;

    static float GrainLengthMs(float h);
    // A 1025-point curve at t in 1/256 steps.
    static float CurveAt(const float* curve, int32_t t);
    // 1 / sqrt(k + 1): the level of k + 1 streams together.
    static const float* UnisonGainTable();

private:
    CGranularOscillatorChunkInstance* Node() const { return m_granularNode; }
    SourceValueTable Sources() const;
    float Value(int index) const;
    int32_t IntOf(int index) const;
    void ResetStreams(bool resetGrains, bool reseed, bool rebind);
    void ChooseCurvesAndScale();
    void ReadSlotAndStreamCounts();
    // The map of "wf" when it is an sfz map, else null.
    CSfzFile* TakeSourceMap();
    void FindFirstRegion();
    const CSfzRegion* Placeholder() const;
    void BlockStep(bool render, bool add);

    CGranularOscillatorChunkInstance* m_granularNode = nullptr;
    const float* m_unisonGain = nullptr;
    SGrainStream m_streams[kStreamCount];
    CSfzFile* m_sourceMap = nullptr;
    const CSfzRegion* m_firstRegion = nullptr;
    int64_t m_clock = 0;
    int32_t m_pitch = 0;
    int32_t m_pitch128 = 0;
    uint32_t m_seed = 0;
    const int32_t* m_scaleTable = nullptr;
    int32_t m_streamSpan = 0;
    int32_t m_maxSlots = 4;
    float m_invStreamSpan = 1.0f;
    bool m_singleStream = true;
    bool m_detuneMode = false;
    const float* m_detuneCurve = nullptr;
    const float* m_panCurve = nullptr;
    const float* m_levelCurve = nullptr;
    uint32_t m_lastBlockNoteState = kNoteIdle;
    // The instance's controller values of the note's channel, for the map's controller ranges.
    float m_controllers[128] = {};
};

CMIDISynth* CreateGranularOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
