/*
 * Builds a low-pass on top of the shared ladder filter, supplying only its render entries, its
 * per-block gains and its lane loop. The selected mode picks a pair of static entries, one that
 * replaces the output and one that adds to it. Both go through Render to RenderEntry with a run
 * type whose Prepare fills the block and whose Run processes it. Group rendering prepares through
 * the same PrepareBlock and finds its loop from the entry in use.
 */
#include "modules/filters/DiodeLadderFilter.h"

#include <type_traits>

#include "modules/filters/LadderFilterLanes.h"

#include "presettree/Parameter.h"

CDiodeLadderFilterChunkInstance::CDiodeLadderFilterChunkInstance(CParameterChunk* description,
                                                                 CContainerChunkInstance* parent, const char* key,
                                                                 const char* name, const char* shortName,
                                                                 int layerIndex)
    : CLadderFilterChunkInstance(description, CT_DIODE_LADDER_FILTER, parent, key, name, shortName, layerIndex)
{
}

bool CDiodeLadderFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    // Calls the base filter's copy directly, passing over the ladder class, and leaves the type
    // untouched if that copy fails.
    const bool copied = CBaseFilterChunkInstance::CopyFrom(other);
    if (!copied)
        return false;
    // A low-pass only: whatever type the source had, the type is the low-pass.
    m_ft.SetPendingValue(0);
    if (CopyEarlierGeneration(other))
        return true;
    return copied;
}

CDiodeLadderFilter::CDiodeLadderFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                       IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CLadderFilter(node, sampleRate, engine, context, layer, voice, kFilterDiodeLadder)
{
    // Comes before the callbacks are chosen, because that choice depends on the selected mode.
    ReadSelection();
    SelectRenderCallbacks();
}

void CDiodeLadderFilter::SelectRenderCallbacks()
{
    switch (m_selectedMode)
    {
    case 0:
        m_renderReplace = RenderInputClipReplace;
        m_renderAdd = RenderInputClipAdd;
        break;
    case 1:
    case 2:
        m_renderReplace = RenderInputSaturationReplace;
        m_renderAdd = RenderInputSaturationAdd;
        break;
    default:
        InstallSilence();
        break;
    }
}

bool CDiodeLadderFilter::PrepareBlock(SLadderBlock& b)
{
    float r18 = 0.0f;
    if (!PrepareCommon(b, {18.0f, 12.0f, 2.0f, 1}, &r18))
        return false;
    const float d3 = b.driveGain - 1.0f;
    // Falls from 1 towards 0.3 as the drive rises: a drive gain of 11 gives (3 + 1) / 11, about
    // 0.36.
    b.makeup = (0.3f * d3 + 1.0f) / (d3 + 1.0f);
    const float boost = m_ladderNode->GetBoostParameter()->IsOn() ? 1.0f + r18 : 1.0f;
    // Boost cancels the division by 1 + r18; without it, r18 = 3 leaves a quarter of the output
    // gain.
    SetGainRamp(b, GetOutputGain() * boost / (1.0f + r18));
    return b.gamma1 && b.gamma2 && b.gamma3;
}

namespace
{
template <class Model, class Output>
struct SDiodeRun
{
    static bool Prepare(CLadderFilter* filter, SLadderBlock& block)
    {
        return static_cast<CDiodeLadderFilter*>(filter)->PrepareBlock(block);
    }
    static void Run(SLadderBlock& block) { RenderDiodeLadderBlock<Model, Output>(block); }
};
}  // namespace

template <class Model, bool Add>
void CDiodeLadderFilter::Render(CMIDISynth* module)
{
    RenderEntry<SDiodeRun<Model, std::conditional_t<Add, SLadderAdd, SLadderReplace>>, Add>(module);
}

void CDiodeLadderFilter::RenderInputClipReplace(CMIDISynth* m) { Render<SDiodeInputClip, false>(m); }
void CDiodeLadderFilter::RenderInputClipAdd(CMIDISynth* m) { Render<SDiodeInputClip, true>(m); }
void CDiodeLadderFilter::RenderInputSaturationReplace(CMIDISynth* m) { Render<SDiodeInputSaturation, false>(m); }
void CDiodeLadderFilter::RenderInputSaturationAdd(CMIDISynth* m) { Render<SDiodeInputSaturation, true>(m); }

int CDiodeLadderFilter::LaneLoopOf(PFNModuleRender entry) const
{
    // The replacing and adding entries share one loop, so the output mode has to reach the group
    // separately.
    if (entry == RenderInputClipReplace || entry == RenderInputClipAdd)
        return kDiodeLaneInputClip;
    if (entry == RenderInputSaturationReplace || entry == RenderInputSaturationAdd)
        return kDiodeLaneInputSaturation;
    return -1;
}
