// What a sound module reads from the synth instance it plays in: rates and block sizes, the
// instance's lookup tables and noise blocks, tempo and transport, controller and modulation
// values, the random sequence and the resources a module loads under the tree lock. The
// instance implements it; modules hold this, never the instance, so they can be built and
// changed without the instance's header.
#pragma once
#include <atomic>
#include <cstdint>

#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiEvents.h"

class CLock;
class CMidiLayer;
class CMidiSynthEngine;

// The preset root's values the instance reads each block ("Master" node parameters).
struct SMasterSettings
{
    float volume = 1.0f;        // modulateable master volume, 0..1
    int presetLevel = 6;        // 13 steps from -18 dB to +18 dB, 6 = 0 dB
    float velocityCurve = 4.0f * 256.0f / 2047.0f; // 0..1; this value is the linear curve
    int quality = 0;            // oversampling factor - 1
    int bufferSize = 1;         // entry of {16, 32, 64, 128}
    int controllerFilter = 0;   // "MIDI CC Filter Size" of the preset
    int mouseFilter = 0;        // "Mouse Filter Size" of the preset
    int limiter = 0;            // 0 off, 1..6 ceilings
    int scale = 0;
    int scaleRoot = 0;
    int masterTune = 64;        // "mtun" step, 64 = no offset
    float easy[8] = {};         // "Easy" macro values, 0..16256
    float xy[8] = {};           // XY-pad values, 0..16256
    bool easyBipolar[8] = {};
    bool xyBipolar[8] = {};
    // Audio input: filter mode (0 none, 1 low-pass, 2 high-pass, 3 band-pass), cutoffs
    // (0..16256), gain, follower attack and release steps, trigger threshold and note.
    int inputFilterMode = 0;
    int inputCutoff1 = kParameterFullScale;
    int inputCutoff2 = 0;
    float inputGain = 1.0f;
    int inputAttack = 10;
    int inputRelease = 60;
    float inputThreshold = 0.1f;
    int triggerNote = 0; // 0 none, else note - 23
    int triggerVelocity = 100;
};

class IRenderContext
{
public:
    static constexpr int kControllersPerChannel = 132;
    static constexpr int kControllerCount = 16 * kControllersPerChannel;

    // ---- Rates and block sizes ----
    // kind: 0 VST2 and standalone, 1 VST3, 4 AAX.
    virtual int GetKind() const = 0;
    // Read by every voice in every block: plain reads of what the instance keeps here.
    int GetOversamplingFactor() const { return m_factor; }
    int GetInternalBlockSize() const { return m_internalBlockSize; }
    int GetControlStepFrames() const { return 16 * m_factor; }
    int GetInternalSampleRate() const { return m_internalRate; }
    virtual int GetControllerRampLength() const = 0;

    // ---- Tempo and transport ----
    virtual int64_t GetSamplePosition() const = 0;
    float GetBeatsPerSecond() const { return m_beatsPerSecond.load(std::memory_order_relaxed); }
    float GetTempoBeatsPerSecond() const { return m_beatsPerSecond.load(std::memory_order_relaxed); }
    // From the rate and the tempo at the time of asking: the host sets the tempo on its own thread,
    // a load sets the rate under the tree.
    float GetSamplesPerBeat() const
    {
        return static_cast<float>(m_internalRate) / m_beatsPerSecond.load(std::memory_order_relaxed);
    }
    virtual float GetSongPosition() const = 0;

    // ---- Tables and noise ----
    CSampleRateTables* GetRateTables() const { return m_rateTables.Get(); }
    virtual void GetDcBlockerCoefficients(float* b, float* a) const = 0;
    virtual const float* GetCutoffTanTable() const = 0;
    virtual const float* GetCutoffOnePoleTable() const = 0;
    virtual const float* GetCutoffReciprocalTable() const = 0;
    virtual const float* GetZdfGainTable() const = 0;
    virtual const float* GetZdfOnePoleTable() const = 0;
    virtual const float* GetZdfStage2Table() const = 0;
    virtual const float* GetZdfStage3Table() const = 0;
    virtual const float* GetZdfStage4Table() const = 0;
    virtual const float* GetHighPitchGainTable() const = 0;
    virtual int GetPinkNoiseFilter(const float** poles, const float** gains) const = 0;
    virtual int GetBlueNoiseFilter(const float** poles, const float** gains) const = 0;
    virtual const float* GetDenormalNoiseBlock() = 0;
    // Moves on by count noise blocks, as count calls of GetDenormalNoiseBlock would (a sleeping
    // effect keeps the sequence without reading it).
    virtual void SkipDenormalNoiseBlocks(int count)
    {
        for (int i = 0; i < count; ++i)
            GetDenormalNoiseBlock();
    }
    virtual uint32_t NextRandom(uint32_t mask) = 0;

    // ---- Controllers, modulation, layers ----
    // Every voice reads its controllers in every block: plain reads of the instance's values.
    float GetControllerValue(int index) const
    {
        return (index >= 0 && index < kControllerCount) ? m_controllers[index] : 0.0f;
    }
    const float* GetControllerValues() const { return m_controllers; }
    virtual SModulationValues* GetModulationValues(int index) = 0;
    virtual int GetLayerCount() const = 0;
    virtual CMidiLayer* GetLayer(int index) const = 0;
    virtual void GetSideChainSource(int index, const float** left, const float** right) const = 0;
    virtual int ApplyVelocityCurve(int velocity) const = 0;
    virtual SMasterSettings& GetMasterSettings() = 0;

    // ---- Resources ----
    virtual CMidiSynthEngine* GetEngine() const = 0;
    virtual CLock& GetTreeLock() = 0;

protected:
    ~IRenderContext() = default;

    // Set by the instance when its rate, factor or sub-block changes.
    int m_factor = 1;
    int m_internalBlockSize = 0;
    int m_internalRate = 0;
    std::atomic<float> m_beatsPerSecond{2.0f};
    // The rate set of the current rate and factor, replaced under the tree lock.
    CSampleRateTablesHandle m_rateTables;
    // Smoothed controller values of the 16 channels, written by the render.
    float m_controllers[kControllerCount] = {};
};
