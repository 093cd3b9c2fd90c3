// Per-voice base of every filter kind: key tracking and its glide, the cutoff position on the
// shared cutoff grid, the output gain, the bypass render and the render-pair selection.
#pragma once
#include <cstdint>

#include "engine/MIDISynth.h"
#include "presettree/ModulateableParameter.h"

class CBaseFilterChunkInstance;
class CChunkInstance;

enum EFilterKind : uint32_t
{
    kFilterDigital = 0,
    kFilterVirtualAnalog = 1,
    kFilterLadder = 2,
    kFilterDiodeLadder = 3,
    kFilterStateVariable = 4,
    kFilterBite = 5,
    kFilterComb = 6,
    kFilterFormant = 7,
    kFilterPhaser = 8,
};

// Grid position of 20 kHz: the cutoff grid spans 8191 steps of 1/64 semitone.
constexpr float kCutoffGridTop = 8190.0f;

// A value a filter derives once per block from one modulateable parameter, kept with the stored
// value it came from: while the parameter has no modulation routing and its value stays, the
// derivation is not repeated. With routings it runs every block, as their smoothing moves with
// every evaluation.
template <class T>
struct TDerivedParameterValue
{
    int32_t from = 0;
    bool valid = false;
    T value{};
    template <class Derive>
    T Get(CModulateableParameter* p, Derive derive)
    {
        if (p->GetModulationCount() != 0)
        {
            valid = false;
            return derive();
        }
        const int32_t v = p->GetValue();
        if (!valid || v != from)
        {
            value = derive();
            from = v;
            valid = true;
        }
        return value;
    }
};
using SDerivedParameterValue = TDerivedParameterValue<float>;

class CBaseFilter : public CMIDISynth
{
public:
    static constexpr int kPreviousCells = 16;
    enum
    {
        kPreviousCutoff = 0,
        kPreviousGain = 1,
    };

    CBaseFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                CMidiLayer* layer, CComplexMidiSynth* voice, uint32_t kind);
    ~CBaseFilter() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    float SetSampleRate(int32_t rate) override;
    void Reset() override;
    void Stop(bool hard) override;
    void UpdateParameters() override;

    float GetCutoffPosition() { return GetCutoffPosition(GetSources()); }
    float GetOutputGain() { return GetOutputGain(GetSources()); }
    // The same with the voice's source table already at hand.
    float GetCutoffPosition(SourceValueTable sources);
    float GetOutputGain(SourceValueTable sources);
    // False for an idle module (its replace form zeroes the output); else steps the key glide.
    bool BeginRender(bool add);
    void RenderBypass(bool add);
    // Runs the installed entry for the module's add flag (the voice does this through Render).
    void RunRenderCallback(bool add) { add ? m_renderAdd(this) : m_renderReplace(this); }
    // Block length for callers that render without a synth instance's block layout.
    void SetBlockLength(int frames)
    {
        m_blockSize = frames;
        m_reciprocalBlockSize = frames > 0 ? 1.0f / static_cast<float>(frames) : 0.0f;
    }

    uint32_t GetFilterKind() const { return m_filterKind; }
    int32_t GetSelectedType() const { return m_selectedType; }
    int32_t GetSelectedSlope() const { return m_selectedSlope; }
    int32_t GetSelectedMode() const { return m_selectedMode; }
    int32_t GetRateSemitoneOffset() const { return m_rateSemitoneOffset; }
    uint32_t GetDelayLineMask() const { return m_delayLineMask; }
    float GetKeyPosition() const { return m_keyPosition; }
    float GetKeyGlideIncrement() const { return m_keyGlideIncrement; }
    int32_t GetKeyGlideBlocks() const { return m_keyGlideBlocks; }
    float GetVintageAmount() const { return m_vintageAmount; }
    float GetPreviousCell(int i) const { return (i >= 0 && i < kPreviousCells) ? m_previous[i] : 0.0f; }
    int32_t GetApplSnapshot() const { return m_applSnapshot; }
    PFNModuleRender GetReplaceEntry() const { return m_renderReplace; }
    PFNModuleRender GetAddEntry() const { return m_renderAdd; }

    // Layer state the filter reads; neutral values without a layer.
    int32_t GetLayerAppl() const;
    int32_t GetVoiceIndex() const;
    SourceValueTable GetSources() const { return m_modulationValues ? m_modulationValues->values : s_noSources.values; }
    CBaseFilterChunkInstance* GetFilterNode() const;
    bool IsBypassParameterOn() const;

protected:
    // Takes the node's type, slope and mode as the selected ones.
    void ReadSelection();
    // The kind's own DSP state, zeroed by a state-clearing note-on.
    virtual void ClearState() {}
    // Entries of a kind without a render routine of its own, and of an invalid selection.
    static void RenderSilenceReplace(CMIDISynth* module);
    static void RenderSilenceAdd(CMIDISynth* module);
    void InstallSilence();
    void StepKeyGlide();

    float m_vintageAmount = 0.0f;
    int32_t m_rateSemitoneOffset = 0;
    float m_previous[kPreviousCells];
    double m_previousDouble = -1.0;
    int32_t m_selectedType = 0;
    int32_t m_selectedSlope = 0;
    int32_t m_selectedMode = 0;
    uint32_t m_filterKind;
    uint8_t m_monoLayer = 0;
    uint8_t m_voiceAllOff = 0;
    float m_keyPosition = 0.0f;
    float m_keyGlideIncrement = 0.0f;
    int32_t m_keyGlideBlocks = 0;
    uint32_t m_delayLineMask = 4095;
    int32_t m_applSnapshot = 2;
    uint8_t m_clearState = 1;
    float* m_combBuffers[2] = {};

private:
    // Without a voice every source reads 0.
    static const SModulationValues s_noSources;
    CBaseFilterChunkInstance* m_filterNode = nullptr;
    CModulateableParameter* m_vintageAmountParameter = nullptr;
    SDerivedParameterValue m_outputGainValue;
};

// A filter kind whose render routine is not available yet: the bypass render when "bp" is on,
// silence otherwise.
class CUnavailableFilter : public CBaseFilter
{
public:
    CUnavailableFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                       CMidiLayer* layer, CComplexMidiSynth* voice, uint32_t kind);
    void SelectRenderCallbacks() override;
};

// The per-voice module of a filter node (chunk types 19..27), made by the creator its kind
// entered (a silent filter for a kind without one); null for any other node.
CMIDISynth* CreateFilterModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                               IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
