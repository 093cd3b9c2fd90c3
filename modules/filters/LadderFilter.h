// The transistor-ladder filter: four trapezoidal one-pole stages solved together with the
// feedback from the fourth stage, a saturator at the ladder input and, by analog model, between
// the stages; low-, high-, band-pass and band-reject outputs at 12 or 24 dB per octave.
#pragma once
#include "engine/ComplexMidiSynth.h"
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/LadderFilterKernels.h"

#include <algorithm>
#include <cstring>

template <class Owner>
struct SParameterRow;

// The ladder's node; the diode ladder's node has the same parameters.
class CLadderFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    enum
    {
        kType = 14,
        kBoost,
        kCharacter,
        kMode,
        kVintageAmount,
        kVintagePreset,
    };

    CLadderFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    bool CopyFrom(CChunkInstance* other) override;
    int GetFilterType() const override { return m_ft.GetIntValue(); }
    int GetFilterMode() const override { return m_am.GetIntValue(); }

    CParameter* GetBoostParameter() { return &m_bo; }
    CParameter* GetCharacterParameter() { return &m_ac; }

protected:
    CLadderFilterChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                               const char* key, const char* name, const char* shortName, int layerIndex);
    // The earlier generations' analog switches and model; false when the source has none.
    bool CopyEarlierGeneration(CChunkInstance* other);

    CParameter m_ft, m_bo, m_ac, m_am;
    CModulateableParameter m_va;
    CParameter m_vp;

private:
    static const SParameterRow<CLadderFilterChunkInstance> kParameterRows[];
};

class CLadderFilter : public CBaseFilter, public IVoiceLaneModule
{
public:
    CLadderFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                  CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CLadderFilter() override;

    void SelectRenderCallbacks() override;

    // Fills the loop's block description and stores the block's targets; false without the
    // synth instance's tables or a ladder node.
    bool PrepareBlock(SLadderBlock& block);
    const float* GetStates() const { return m_states; }

    PFNRunGroup ParkBlock(float* in, float* out) override;
    void FinishParkedBlock() override;

    static void RenderInputSaturationReplace(CMIDISynth* module);
    static void RenderInputSaturationAdd(CMIDISynth* module);
    static void RenderStageClipReplace(CMIDISynth* module);
    static void RenderStageClipAdd(CMIDISynth* module);
    static void RenderStageSaturationReplace(CMIDISynth* module);
    static void RenderStageSaturationAdd(CMIDISynth* module);

protected:
    CLadderFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                  CMidiLayer* layer, CComplexMidiSynth* voice, uint32_t kind);
    void ClearState() override;
    // Resonance scale, the limit's base and its drive share, the character table.
    struct SConstants
    {
        float resonanceScale, limitBase, limitDrive;
        int characterTable;
    };
    bool PrepareCommon(SLadderBlock& block, const SConstants& constants, float* resonance);
    // Ramps the output gain from the stored one to a across the block.
    void SetGainRamp(SLadderBlock& block, float a);
    template <class Block, bool Add>
    static void RenderEntry(CMIDISynth* module);
    // The voice-group loop of a render entry of this kind (ELadderLaneLoop), or -1 for an entry
    // whose block renders at once (silence for a model outside the list); and that loop's set-up.
    virtual int LaneLoopOf(PFNModuleRender entry) const;
    virtual bool PrepareLaneBlock(SLadderBlock& block) { return PrepareBlock(block); }

    CLadderFilterChunkInstance* m_ladderNode;  // null when the node is of another kind
    // Block set-up values kept while their parameters do not move.
    SDerivedParameterValue m_driveValue, m_pregainValue;
    float m_states[8] = {};

private:
    template <class Model, bool Add>
    static void Render(CMIDISynth* module);
    template <int Loop>
    static void RunParkedGroup(IVoiceLaneModule* const* modules, int count);

    // The loop parked by ParkBlock, reading and writing the layer's staging.
    SLadderBlock m_parked;
    uint8_t m_parkedAdd = 0;
};

template <class Block, bool Add>
void CLadderFilter::RenderEntry(CMIDISynth* module)
{
    auto* self = static_cast<CLadderFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    if (!self->BeginRender(Add))
        return;
    SLadderBlock block;
    const bool ready = Block::Prepare(self, block);
    if (!ready)
    {
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    Block::Run(block);
    std::copy(std::begin(block.state), std::end(block.state), self->m_states);
}

