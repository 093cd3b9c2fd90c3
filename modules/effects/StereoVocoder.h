// The vocoder: per channel sixteen bands that measure the modulator in an analysis filter with an
// attack/release follower and impose the level on the carrier (the effect's input) through a
// synthesis filter, which may be taken from any other band. Band centres shift by +-1 octave and
// the band-pass bandwidth narrows with the spacing control.
#pragma once
#include <cstdint>

#include "modules/effects/Effect.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CMidiSynthEngine;

class CVocoderChunkInstance : public CChunkInstance
{
public:
    static constexpr int kBands = 16;
    enum
    {
        kBypass,
        kModulator,
        kStored,
        kMix,
        kShift,
        kSpacing,
        kAttack,
        kRelease,
        kFirstLevel,
        kFirstMap = kFirstLevel + kBands,
        kGain = kFirstMap + kBands,
        kInterface,
        kParameterCount,
    };

    CVocoderChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                          const char* name, const char* shortName = nullptr, int layerIndex = 0, int obsoleteFrom = 0);
    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;

    CParameter& Modulator() { return m_cm; }
    CModulateableParameter& Mix() { return m_ea; }
    CModulateableParameter& Shift() { return m_ci; }
    CModulateableParameter& Spacing() { return m_cf; }
    CModulateableParameter& AttackTime() { return m_ca; }
    CModulateableParameter& ReleaseTime() { return m_cd; }
    CParameter& Level(int band) { return m_levels[band]; }
    CParameter& Map(int band) { return m_maps[band]; }
    CModulateableParameter& Gain() { return m_gn; }

private:
    CParameter m_bp, m_cm, m_cc;
    CModulateableParameter m_ea, m_ci, m_cf, m_ca, m_cd;
    CParameter m_levels[kBands], m_maps[kBands];
    CModulateableParameter m_gn;
    CParameter m_ui;
    static const SParameterRow<CVocoderChunkInstance> kParameterRows[];
};

// Band centre frequencies in Hz.
extern const float kVocoderBandFrequencies[CVocoderChunkInstance::kBands];

// One biquad section's two previous internal values.
struct SVocoderSection
{
    float m1 = 0.0f, m2 = 0.0f;
};

struct SVocoderBand
{
    float a1 = 0.0f, a2 = 0.0f, b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    SVocoderSection analysis[3], synthesis[3];
    float envelope = 0.0f;
    float synthesisOutput = 0.0f;  // the last sample's, used by the next sample's output
    float peak4 = 0.0f;
};

// The block values shared by the bands of one bank.
struct SVocoderBlock
{
    float gain = 0.0f;  // G = "gn" x mix x 4
    float dry = 1.0f;
    float attack = 0.0f, release = 0.0f;
    float levels[CVocoderChunkInstance::kBands] = {};  // R per band
    int maps[CVocoderChunkInstance::kBands] = {};      // synthesis band per band
};

class CVocoderBandBank
{
public:
    // context: where the owning effect keeps its render context, read at every block (the
    // effect may adopt one after the banks were made).
    CVocoderBandBank(int rate, IRenderContext* const* context, CVocoderChunkInstance* node);

    void SetSampleRate(int rate);
    void Reset();
    void SetBlockSize(int frames);
    void SetModulator(const float* block) { m_modulator = block; }
    void SetCarrier(const float* block) { m_carrier = block; }
    void UpdateFilters();
    void Process(const float* carrier, float* out);
    // The inner bands run four to a register (on by default; off runs band after band, with the
    // same bits).
    void SetSideBySide(bool on) { m_sideBySide = on; }

    // The block values from the node (levels and maps clamped to their ranges).
    SVocoderBlock ReadBlock() const;
    // Designs every band for a spacing and shift value (what UpdateFilters does on a change).
    void DesignBands(int32_t spacing, int32_t shift);
    // Whether every band's envelope, last output and filter memories are below level.
    bool IsStateBelow(float level) const;

    const SVocoderBand& GetBand(int i) const { return m_bands[i]; }
    const float* GetLevels() const { return m_levels; }
    int GetBandCount() const { return m_bandCount; }

private:
    float m_levels[CVocoderChunkInstance::kBands] = {};
    SVocoderBand m_bands[CVocoderChunkInstance::kBands];
    int32_t m_sampleRate = 44100;
    int32_t m_bandCount = CVocoderChunkInstance::kBands;
    int16_t m_blockSize = 0;
    float m_inverseBlockSize = 0.0f;
    CVocoderChunkInstance* m_node = nullptr;
    IRenderContext* Context() const { return m_context ? *m_context : nullptr; }

    IRenderContext* const* m_context = nullptr;
    int32_t m_cachedSpacing = -1, m_cachedShift = -1;
    const float* m_modulator = nullptr;
    const float* m_carrier = nullptr;
    bool m_sideBySide = true;
};

class CStereoVocoder : public CEffect
{
public:
    CStereoVocoder(CChunkObject* owner, const char* key, const char* name);
    ~CStereoVocoder() override;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    void SetSampleRate(int rate) override;
    void Reset() override;
    void ResetState(bool clearBuffers) override;
    // Over a silent carrier that is its own modulator, once every band's envelope and filter
    // memory has fallen below what could show at the output: only the noise moves on.
    bool SkipSilentBlock(int frames) override;

    // 16 floats that receive the mean band levels of both channels after each block; null detaches.
    void SetLevelOutput(float* levels) { m_levelOutput = levels; }

    CVocoderBandBank* GetBank(int channel) { return channel ? m_right : m_left; }

private:
    CVocoderChunkInstance* m_node = nullptr;
    CVocoderBandBank* m_left = nullptr;
    CVocoderBandBank* m_right = nullptr;
    float* m_levelOutput = nullptr;
};
