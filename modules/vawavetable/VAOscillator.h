// The virtual-analog oscillator of one voice: up to 16 unison voices playing a two-segment
// curve wave that morphs between two drawn waves, a sub wave, drift, and 2-4x oversampling
// with a short decimation filter. Ten render instantiations, chosen by hard sync and the inputs.
#pragma once
#include "modules/oscillators/BaseOscillator.h"
#include "modules/vawavetable/VARender.h"

class CSingleCycleWaveform;
class CVAOscillatorChunkInstance;
class CVintageParameter;

class CVAOscillator : public CBaseOscillator
{
public:
    // The ten renders, in the order of their selection table.
    enum ERender
    {
        kPlainRender = 0,
        kSecondInputRender,
        kPhaseOffsetRender,
        kPhaseOffsetSecondInputRender,
        kPhaseRateRender,
        kPhaseRateSecondInputRender,
        kSyncRender,
        kSyncSecondInputRender,
        kSyncPhaseRateRender,
        kSyncPhaseRateSecondInputRender,
        kRenderCount,
    };
    // The largest internal block: a 256-frame sub-block at 4x host oversampling.
    static constexpr int kMaxBlockFrames = 1024;
    static constexpr int kMaxFirTaps = 16;
    // History and the largest block at the largest factor.
    static constexpr int kOversampleFrames = kMaxFirTaps + 4 * kMaxBlockFrames;

    // State of the virtual-analog renders beside the oscillator base's per-unison arrays.
    struct SVAState
    {
        float PrevMorph1[kMaxUnisonVoices]; // negative means none
        float PrevMorph2[kMaxUnisonVoices];
        float PrevIn1[kMaxUnisonVoices];
        float PrevIn2[kMaxUnisonVoices];
        int32_t SubPhase;
        int32_t SubPrevIncrement;
        float SubPendingSample;
        float SubPrevGain;
        float SubPrevPan;  // negative means none
        float SubPrevSkew; // negative means none
    };

    CVAOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                  CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CVAOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    float SetSampleRate(int32_t rate) override;
    void UpdateBlockSize() override;
    void UpdateParameters() override;
    void SelectRenderCallbacks() override;
    void Stop(bool hard) override;
    float GetVoicePan(int unison) override;
    // Against the reference cycle's own rate: 2048 points at the table rate.
    double GetVoicePitchRatio(int unison) override;
    // The skew "p1" with its unison spread "pr".
    float GetVoiceP1(int unison) override;
    CResourceObject* GetWaveform(int index) override;

    // The length morph ("wi" spread by "xs") and the level and curve morph ("zi" by "zs") of
    // unison voice j, before drift.
    float GetVoiceMorph1(int j);
    float GetVoiceMorph2(int j);
    // Turns an oversampled block in the buffer into the output block.
    void Decimate(bool add);

    // The render the last selection installed; runs it as the voice does every block.
    ERender GetSelectedRender() const { return m_render; }
    void RunRenderCallback(bool add) { (add ? m_renderAdd : m_renderReplace)(this); }

    const SVASegment* GetSegments() const { return m_segments; }
    const SVASegment* GetSubSegments() const { return m_subSegments; }
    int GetSegmentCount() const { return m_segmentCount; }
    int GetOversampleMode() const { return m_oversampleMode; }
    int GetOversampleFactor() const { return m_oversampleFactor; }
    int GetFirTaps() const { return m_firTaps; }
    // Pairs (left, right) of the filter in use; null without oversampling.
    const float* GetDecimationFir() const { return m_decimationFir; }
    const float* GetFirTable(int factor) const;
    bool AreParametersReady() const { return m_parametersReady; }
    const SVAState& GetVAState() const { return m_va; }

protected:
    CVAOscillatorChunkInstance* GetVANode() const;
    void SetUpUnison();
    void BuildSegments();
    void DesignDecimationFir(int factor, float* table);
    // The block size the next render uses, as the instance gives it.
    int32_t FreshBlockFrames() const;
    // The note at which the reference cycle plays at its table rate, in 1/2048 semitone.
    int32_t ReferenceRoot() const;

    template <bool Sync, int FirstInput, bool SecondInput>
    void Render(bool add);
    template <bool Sync, int FirstInput, bool SecondInput, int F>
    void RenderVoices(bool add, bool silent, float volume, float subGain);
    template <ERender R, bool Add>
    static void RenderEntry(CMIDISynth* module);

    const CSingleCycleWaveform* m_referenceWaveform = nullptr;
    int m_segmentCount = 2;
    SVASegment m_segments[2];
    SVASegment m_subSegments[2];
    SVAState m_va{};
    int m_oversampleMode = 0;
    int m_oversampleFactor = 1;
    int m_firTaps = 0;
    const float* m_decimationFir = nullptr;
    float m_firTable2[2 * 8] = {};
    float m_firTable3[2 * 12] = {};
    float m_firTable4[2 * 16] = {};
    int m_hostOversampling = 1;
    int m_baseSampleRate = 44100;
    bool m_parametersReady = false;
    ERender m_render = kPlainRender;
    // The node's parameters by role, found once.
    struct SParameters
    {
        CVintageParameter* volume = nullptr;
        CVintageParameter* pan = nullptr;
        CVintageParameter* skew = nullptr;
        CVintageParameter* morph1 = nullptr;
        CVintageParameter* morph2 = nullptr;
        CModulateableParameter* morph1Spread = nullptr;
        CModulateableParameter* morph2Spread = nullptr;
        CModulateableParameter* skewSpread = nullptr;
        CModulateableParameter* panSpread = nullptr;
        CModulateableParameter* driftAmount = nullptr;
        CModulateableParameter* skewDrift = nullptr;
        CModulateableParameter* morph1Drift = nullptr;
        CModulateableParameter* morph2Drift = nullptr;
        CModulateableParameter* subLevel = nullptr;
        CModulateableParameter* subPitch = nullptr;
        CModulateableParameter* subSkew = nullptr;
        CModulateableParameter* vintageAmount = nullptr;
        CParameter* bypass = nullptr;
        CParameter* curveSet = nullptr;
        CParameter* oversampling = nullptr;
        CParameter* fmMode = nullptr;
        CParameter* secondInputMode = nullptr;
        CParameter* sync = nullptr;
        CParameter* detuneMode = nullptr;
        CParameter* unisonCount = nullptr;
    } m_p;
    // Interleaved stereo: history frames, then the block's subsamples.
    float m_oversampleBuffer[2 * kOversampleFrames] = {};
};

// The per-voice module of a "VA Oscillator" node.
CMIDISynth* CreateVAOscillatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                     IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
