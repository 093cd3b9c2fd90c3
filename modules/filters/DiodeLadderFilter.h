// The diode-ladder filter: four coupled stages of a diode ladder with zero-delay feedback, a
// low-pass with an asymmetric cubic or tanh saturator at its input.
#pragma once
#include "modules/filters/LadderFilter.h"

class CDiodeLadderFilterChunkInstance : public CLadderFilterChunkInstance
{
public:
    CDiodeLadderFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                    const char* name, const char* shortName = nullptr, int layerIndex = 0);
    bool CopyFrom(CChunkInstance* other) override;
};

class CDiodeLadderFilter : public CLadderFilter
{
public:
    CDiodeLadderFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                       CMidiLayer* layer, CComplexMidiSynth* voice);

    void SelectRenderCallbacks() override;
    bool PrepareBlock(SLadderBlock& block);

    static void RenderInputClipReplace(CMIDISynth* module);
    static void RenderInputClipAdd(CMIDISynth* module);
    static void RenderInputSaturationReplace(CMIDISynth* module);
    static void RenderInputSaturationAdd(CMIDISynth* module);

protected:
    int LaneLoopOf(PFNModuleRender entry) const override;
    bool PrepareLaneBlock(SLadderBlock& block) override { return PrepareBlock(block); }

private:
    template <class Model, bool Add>
    static void Render(CMIDISynth* module);
};
