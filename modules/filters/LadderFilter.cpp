/*
 * Runs a ladder filter with one of three saturation models, either directly for one voice or
 * parked so that several voices are computed as a group. For each block the node's modulated
 * values become gains, ramps and tap weights in an SLadderBlock, which also carries a copy of the
 * filter's state. On the direct path the installed callback prepares and renders in one go. On the
 * lane path ParkBlock prepares the block and returns a runner, the runner processes the group, and
 * FinishParkedBlock then brings state and output back. The diode ladder loops use the same parking
 * and group code.
 */
#include "modules/filters/LadderFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/filters/FilterLaneGroup.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "modules/filters/LadderFilterLanes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterTable.h"

namespace
{
// A modulated value that may have met a NaN source: limited to 0..1, NaN to 0.
float UnitOrZero(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }
}  // namespace

CLadderFilterChunkInstance::CLadderFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CLadderFilterChunkInstance(description, CT_LADDER_FILTER, parent, key, name, shortName, layerIndex)
{
}

// Takes the chunk type as an argument so that a related model can reuse this parameter set; the
// form above passes CT_LADDER_FILTER.
CLadderFilterChunkInstance::CLadderFilterChunkInstance(CParameterChunk* description, int chunkType,
                                                       CContainerChunkInstance* parent, const char* key,
                                                       const char* name, const char* shortName, int layerIndex)
    : CBaseFilterChunkInstance(description, chunkType, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    m_bo.SetIntValue(0);
    m_ac.SetIntValue(0);
    m_am.SetIntValue(0);
    RegisterParameters();
    SetSpecialIndexes(kGain, kVintageAmount, kInterface);
}

using Self = CLadderFilterChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, Self>(kType),
    Row<&Self::m_ft>(kType, "ft"),
    Row<&Self::m_bo>(kBoost, "bo"),
    Row<&Self::m_ac>(kCharacter, "ac"),
    Row<&Self::m_am>(kMode, "am"),
    Row<&Self::m_va>(kVintageAmount, "va"),
    Row<&Self::m_vp>(kVintagePreset, "vp"),
};

void CLadderFilterChunkInstance::RegisterParameters()
{
    // kVintagePreset closes the index range, so the end value here must move along with a
    // parameter added after it.
    static_assert(ParameterRowsInOrder(kParameterRows, kVintagePreset + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CLadderFilterChunkInstance::CopyEarlierGeneration(CChunkInstance* other)
{
    return CopyLegacyModel(other, m_ac, m_bo, m_am);
}

// The base values are copied first, and a failure there ends the copy. If CopyEarlierGeneration
// accepts the source, its result stands; otherwise the type is taken over from the source's "ft".
bool CLadderFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    const bool copied = CBaseFilterChunkInstance::CopyFrom(other);
    if (!copied)
        return false;
    if (CopyEarlierGeneration(other))
        return true;
    const CParameter* ft = other->FindParameter("ft");
    const int type = ft ? (ft->GetPendingValue() >> 7) : 0;
    // Pending values hold the list index times 128: 300 >> 7 is 2 and is stored as 256, which
    // drops the fraction. A missing type, or one outside the list such as 640 >> 7 = 5, becomes 0.
    m_ft.SetPendingValue((type >= 0 && type <= 3 ? type : 0) * 128);
    return copied;
}

CLadderFilter::CLadderFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                             IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CLadderFilter(node, sampleRate, engine, context, layer, voice, kFilterLadder)
{
    // A new module renders its node's selection from the start, never the base's default pair.
    ReadSelection();
    // Must follow ReadSelection, because it switches on m_selectedMode. The constructor that takes
    // a kind does neither and leaves both to its caller.
    SelectRenderCallbacks();
}

CLadderFilter::CLadderFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                             IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice, uint32_t kind)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kind),
      m_ladderNode(dynamic_cast<CLadderFilterChunkInstance*>(node))
{
}

CLadderFilter::~CLadderFilter() = default;

void CLadderFilter::ClearState() { std::fill(std::begin(m_states), std::end(m_states), 0.0f); }

// Installs the replace and add forms as a pair. LaneLoopOf recognises the model by these same
// pointers, so a model added here needs its entry there too.
void CLadderFilter::SelectRenderCallbacks()
{
    switch (m_selectedMode)
    {
    case 0:
        m_renderReplace = RenderInputSaturationReplace;
        m_renderAdd = RenderInputSaturationAdd;
        break;
    case 1:
        m_renderReplace = RenderStageClipReplace;
        m_renderAdd = RenderStageClipAdd;
        break;
    case 2:
        m_renderReplace = RenderStageSaturationReplace;
        m_renderAdd = RenderStageSaturationAdd;
        break;
    default:
        // A model outside the list renders silence rather than whatever pair was left installed.
        InstallSilence();
        break;
    }
}

// Fills the part of the block that does not depend on type, slope or boost, and hands back the
// whole scaled resonance for the caller's gain formulas. An early false leaves *resonance
// unwritten.
bool CLadderFilter::PrepareCommon(SLadderBlock& b, const SConstants& k, float* resonance)
{
    CLadderFilterChunkInstance* node = m_ladderNode;
    CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    if (!node || !tables || !m_context->GetZdfGainTable() || !m_context->GetZdfOnePoleTable() ||
        !m_context->GetHighPitchGainTable())
        return false;
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();

    CModulateableParameter* drive = node->GetDriveParameter();
    const float d = m_driveValue.Get(drive, [&] { return UnitOrZero(drive->GetModulatedNormalizedValue(sources)); });
    const float d3 = 3.0f * d;
    b.driveGain = 1.0f + d3;
    const float r =
        k.resonanceScale *
        UnitOrZero(node->GetResonanceParameter()->GetVintageValue(sources, GetVoiceIndex(), m_vintageAmount));
    // Resonance is split at a limit that falls as drive rises. With a scale of 5, a base of 3 and
    // a drive factor of 1/3, full resonance at full drive has the limit 3 - 3 / 3 = 2, giving 2
    // linear and 3 excess.
    const float limit = k.limitBase - k.limitDrive * d3;
    b.resonanceLinear = std::min(r, limit);
    b.resonanceExcess = std::max(r - limit, 0.0f);
    *resonance = r;

    CModulateableParameter* pregain = node->GetPregainParameter();
    b.inputGain = m_pregainValue.Get(
        pregain, [&] { return 0.1f * pregain->GetModulatedTableValue(sources, ExpOneToHundredCurve); });

    const float target = 512.0f * GetCutoffPosition(sources);
    // A negative stored cutoff means there is no previous block: the ramp then starts at its
    // target instead of sweeping up from nowhere.
    const float start = m_previous[kPreviousCutoff] < 0.0f ? target : m_previous[kPreviousCutoff];
    const int32_t q0 = TruncToInt(start);
    b.position = q0;
    // Sized for one advance every two frames: from 1000 to 1100 in 64 frames the step is 100 * 2 /
    // 64 = 3.125, cut to 3, and 32 advances reach 1096. Storing the target below, not the position
    // reached, keeps this loss from adding up over blocks.
    b.positionStep = TruncToInt((target - static_cast<float>(q0)) * 2.0f / static_cast<float>(n));
    m_previous[kPreviousCutoff] = target;

    b.zdfGain = m_context->GetZdfGainTable();
    b.onePole = m_context->GetZdfOnePoleTable();
    // The numbers run in opposite directions: gamma3 takes the stage 2 table and gamma1 the stage
    // 4 table.
    b.gamma3 = m_context->GetZdfStage2Table();
    b.gamma2 = m_context->GetZdfStage3Table();
    b.gamma1 = m_context->GetZdfStage4Table();
    // Has to point into HighCutGainTable, since the last index below comes from a pointer
    // difference. With 1000 entries and a start at entry 100 it is 999 - 100 = 899.
    b.highPitch = m_context->GetHighPitchGainTable();
    b.highPitchShift = TruncToInt(384.0f * d);
    // Full drive reads three semitones past the top cutoff: the read stops at the table's end.
    b.highPitchLast =
        static_cast<int32_t>(tables->HighCutGainTable.size()) - 1 -
        static_cast<int32_t>(b.highPitch - tables->HighCutGainTable.data());
    // With character off, table 3 applies whatever the model; with it on, the caller's constants
    // choose the table.
    b.feedbackScale = node->GetCharacterParameter()->IsOn() ? tables->ResonanceCompensationTables[k.characterTable].data()
                                                             : tables->ResonanceCompensationTables[3].data();
    b.frames = n;
    b.in = GetInputBuffer(0);
    b.noise = m_context->GetDenormalNoiseBlock();
    b.out = m_output;
    std::copy(std::begin(m_states), std::end(m_states), b.state);
    return b.in && b.out && n > 0;
}

// Ramps linearly from the last block's gain, or starts at the new one when the stored value is
// negative. From 0.5 to 1 in 64 frames the step is 0.0078125 per frame. PrepareBlock calls it only
// after PrepareCommon has confirmed a block size above 0, which the division needs.
void CLadderFilter::SetGainRamp(SLadderBlock& b, float a)
{
    const float a0 = m_previous[kPreviousGain] < 0.0f ? a : m_previous[kPreviousGain];
    b.gain = a0;
    b.gainStep = (a - a0) / static_cast<float>(m_blockSize);
    m_previous[kPreviousGain] = a;
}

bool CLadderFilter::PrepareBlock(SLadderBlock& b)
{
    float r5 = 0.0f;
    if (!PrepareCommon(b, {5.0f, 3.0f, 1.0f / 3.0f, 0}, &r5))
        return false;
    const float d3 = b.driveGain - 1.0f;
    // Both branches meet at r5 = 2.5, where 0.125 / 3 equals 0.0416667, so the makeup does not
    // jump. At full drive (d3 = 3) it is 1.125 / 4 = 0.28125 up to there and rises to 1.25 / 4 =
    // 0.3125 at r5 = 5.
    const float e = r5 >= 2.5f ? ((r5 - 2.5f) * 0.05f + 0.125f) * d3 / 3.0f : d3 * 0.041666668f;
    b.makeup = (1.0f + e) / (1.0f + d3);
    // Cancels the division by 1 + r5 in the gain ramp below, and only the default type uses it.
    const float boost = m_ladderNode->GetBoostParameter()->IsOn() ? 1.0f + r5 : 1.0f;
    SetGainRamp(b, GetOutputGain() / (1.0f + r5));

    const bool model0 = m_selectedMode == 0;
    const float v = model0 ? 1.0f : b.makeup;
    const bool twelve = m_selectedSlope == 1;
    // Weights for the input and for taps 2 and 4. Slope matters only to type 1 and the default,
    // which use one tap or the other; types 2 and 3 combine both taps. Only tap 2 takes the factor
    // v.
    switch (m_selectedType)
    {
    case 1:
        b.tapInput = 1.0f, b.tap2 = twelve ? -v : 0.0f, b.tap4 = twelve ? 0.0f : -1.0f;
        break;
    case 2:
        b.tapInput = 0.0f, b.tap2 = -v, b.tap4 = 1.0f;
        break;
    case 3:
        b.tapInput = 1.0f, b.tap2 = v, b.tap4 = -1.0f;
        break;
    default:
        b.tapInput = 0.0f, b.tap2 = twelve ? boost * v : 0.0f, b.tap4 = twelve ? 0.0f : boost;
        break;
    }
    return true;
}

namespace
{
template <class Model, class Output>
struct SLadderRun
{
    static bool Prepare(CLadderFilter* filter, SLadderBlock& block) { return filter->PrepareBlock(block); }
    static void Run(SLadderBlock& block) { RenderLadderBlock<Model, Output>(block); }
};
}  // namespace

// Add chooses the output policy and is also passed to RenderEntry, so the two cannot disagree.
template <class Model, bool Add>
void CLadderFilter::Render(CMIDISynth* module)
{
    RenderEntry<SLadderRun<Model, std::conditional_t<Add, SLadderAdd, SLadderReplace>>, Add>(module);
}

void CLadderFilter::RenderInputSaturationReplace(CMIDISynth* m) { Render<SLadderInputSaturation, false>(m); }
void CLadderFilter::RenderInputSaturationAdd(CMIDISynth* m) { Render<SLadderInputSaturation, true>(m); }
void CLadderFilter::RenderStageClipReplace(CMIDISynth* m) { Render<SLadderStageClip, false>(m); }
void CLadderFilter::RenderStageClipAdd(CMIDISynth* m) { Render<SLadderStageClip, true>(m); }
void CLadderFilter::RenderStageSaturationReplace(CMIDISynth* m) { Render<SLadderStageSaturation, false>(m); }
void CLadderFilter::RenderStageSaturationAdd(CMIDISynth* m) { Render<SLadderStageSaturation, true>(m); }

// Replace and add forms of a model share one loop number, as the add flag travels separately. The
// silence pair matches nothing and gives -1, which sends ParkBlock to the ordinary render call.
int CLadderFilter::LaneLoopOf(PFNModuleRender entry) const
{
    if (entry == RenderInputSaturationReplace || entry == RenderInputSaturationAdd)
        return kLadderLaneInputSaturation;
    if (entry == RenderStageClipReplace || entry == RenderStageClipAdd)
        return kLadderLaneStageClip;
    if (entry == RenderStageSaturationReplace || entry == RenderStageSaturationAdd)
        return kLadderLaneStageSaturation;
    return -1;
}

namespace
{
// The default branch takes every number not listed, so a new loop needs its own case before it can
// run here.
template <class Output>
void RenderOneLadderBlockAs(SLadderBlock& b, int loop)
{
    switch (loop)
    {
    case kLadderLaneInputSaturation:
        return RenderLadderBlock<SLadderInputSaturation, Output>(b);
    case kLadderLaneStageClip:
        return RenderLadderBlock<SLadderStageClip, Output>(b);
    case kLadderLaneStageSaturation:
        return RenderLadderBlock<SLadderStageSaturation, Output>(b);
    case kDiodeLaneInputClip:
        return RenderDiodeLadderBlock<SDiodeInputClip, Output>(b);
    default:
        return RenderDiodeLadderBlock<SDiodeInputSaturation, Output>(b);
    }
}

void RenderOneLadderBlock(SLadderBlock& b, int loop, bool add)
{
    add ? RenderOneLadderBlockAs<SLadderAdd>(b, loop) : RenderOneLadderBlockAs<SLadderReplace>(b, loop);
}
}  // namespace

// A null result means the block has been dealt with and needs no group run or finish. Otherwise in
// and out must each hold two floats per frame, and out must stay valid until FinishParkedBlock has
// read it.
IVoiceLaneModule::PFNRunGroup CLadderFilter::ParkBlock(float* in, float* out)
{
    const bool add = GetAddMode();
    const int loop = LaneLoopOf(add ? m_renderAdd : m_renderReplace);
    if (loop < 0)
    {
        CMIDISynth::Render();
        return nullptr;
    }
    UpdateBlockSize();
    if (IsBypassParameterOn())
    {
        RenderBypass(add);
        return nullptr;
    }
    if (!BeginRender(add))
        return nullptr;
    SLadderBlock& b = m_parked;
    if (!PrepareLaneBlock(b))
    {
        if (!add && m_output)
            std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize));
        return nullptr;
    }
    // Blocks too long for the lanes, or without lane buffers, are rendered at once. They write
    // straight to m_output, so only the state has to be copied back.
    if (b.frames > kLadderMaxLaneFrames || !in || !out)
    {
        RenderOneLadderBlock(b, loop, add);
        std::copy(std::begin(b.state), std::end(b.state), m_states);
        return nullptr;
    }
    // The input slice belongs to the layer, and the next voice overwrites it before the group runs.
    const size_t floats = 2 * static_cast<size_t>(b.frames);
    std::memcpy(in, b.in, sizeof(float) * floats);
    // The add loop sums onto what its output holds, so the current mix is copied in before b.out
    // is redirected.
    if (add)
        std::memcpy(out, b.out, sizeof(float) * floats);
    b.in = in;
    b.out = out;
    m_parkedAdd = add ? 1 : 0;
    // Indexed by loop number, so the order must match the lane loop constants.
    static constexpr PFNRunGroup kRunners[kLadderLaneLoopCount] = {
        RunParkedGroup<kLadderLaneInputSaturation>, RunParkedGroup<kLadderLaneStageClip>,
        RunParkedGroup<kLadderLaneStageSaturation>, RunParkedGroup<kDiodeLaneInputClip>,
        RunParkedGroup<kDiodeLaneInputSaturation>};
    return kRunners[loop];
}

// Call it after the runner and before this filter parks again, which would overwrite m_parked. The
// copy replaces m_output even in add mode, so anything mixed in there since ParkBlock would be
// lost.
void CLadderFilter::FinishParkedBlock()
{
    std::copy(std::begin(m_parked.state), std::end(m_parked.state), m_states);
    if (m_output)
        std::memcpy(m_output, m_parked.out, sizeof(float) * 2 * static_cast<size_t>(m_parked.frames));
}

// Each module must be a CLadderFilter or derived from it, parked for this same Loop. The add flag
// is passed per block, so replacing and adding voices can share a run; the last callback renders a
// single block with the plain loop.
template <int Loop>
void CLadderFilter::RunParkedGroup(IVoiceLaneModule* const* modules, int count)
{
    const SLadderLaneKernels& kernels = GetLadderLaneKernels();
    const PFNLadderLanes lanes = kernels.loops[Loop];
    RunParkedFilterBlocks<SLadderBlock, kLadderMaxLanes>(
        modules, count, kernels.width,
        [](IVoiceLaneModule* m, uint8_t& add) -> SLadderBlock& {
            auto* f = static_cast<CLadderFilter*>(m);
            add = f->m_parkedAdd;
            return f->m_parked;
        },
        [&](SLadderBlock* const* blocks, const uint8_t* add, int n) { lanes(blocks, add, n, ShaperTables[0]); },
        [](SLadderBlock& b, bool add) { RenderOneLadderBlock(b, Loop, add); });
}
