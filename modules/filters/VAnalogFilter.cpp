/*
 * Renders the virtual analog filter for one voice and holds the parameter node that describes it.
 * A block starts in PrepareBlock, which turns the modulated parameters and the states kept in the
 * filter into one SVaBlock; a sample loop renders that block, and StoreStates takes the states
 * back. The installed callback pair fixes the loop and follows the selected type and mode.
 * Rendering runs either at once through Render, or in two halves: ParkBlock prepares the block and
 * hands out a group runner, and FinishParkedBlock collects the result after that runner has run.
 * Ramps start from the targets the previous block left in m_previous, where a negative entry means
 * that nothing is stored.
 */
#include "modules/filters/VAnalogFilter.h"

#include "dsp/ParameterScale.h"
#include "modules/filters/FilterLaneGroup.h"
#include "presettree/EarlierGenerationImport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "modules/filters/VAnalogFilterLanes.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterTable.h"

namespace
{
// NaN fails the comparison and so becomes 0, like negative input; 1.5 becomes 1.
float UnitOrZero(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }

// A 128-step table (values, then slopes) at an internal value 0..16256.
float ReadStepTable(const float* table, int32_t v)
{
    v = std::clamp<int32_t>(v, 0, kParameterFullScale);
    return ReadStepCurve(table, v);
}
}  // namespace

CVAnalogFilterChunkInstance::CVAnalogFilterChunkInstance(CParameterChunk* description,
                                                         CContainerChunkInstance* parent, const char* key,
                                                         const char* name, const char* shortName, int layerIndex)
    : CBaseFilterChunkInstance(description, CT_VANALOG_FILTER, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    m_bo.SetIntValue(0);
    m_am.SetIntValue(0);
    RegisterParameters();
}

using Self = CVAnalogFilterChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, Self>(kType),
    Row<&Self::m_ft>(kType, "ft"),
    Row<&Self::m_c2>(kCutoff2, "c2"),
    Row<&Self::m_fm>(kBalance, "fm"),
    Row<&Self::m_fp>(kRouting, "fp"),
    Row<&Self::m_bo>(kBoost, "bo"),
    Row<&Self::m_s1>(kSlope1, "s1"),
    Row<&Self::m_s2>(kSlope2, "s2"),
    Row<&Self::m_t1>(kMorph1, "t1"),
    Row<&Self::m_t2>(kMorph2, "t2"),
    Row<&Self::m_am>(kMode, "am"),
    Row<&Self::m_pf>(kPanelFirst, "pf"),
    Row<&Self::m_pr>(kPanelFirst + 1, "pr"),
    Row<&Self::m_ps>(kPanelFirst + 2, "ps"),
    Row<&Self::m_pd>(kPanelFirst + 3, "pd"),
    Row<&Self::m_pm>(kPanelFirst + 4, "pm"),
};

void CVAnalogFilterChunkInstance::RegisterParameters()
{
    // The last row is kPanelFirst + 4, so the check takes kPanelFirst + 5 as the end. A new row
    // must keep the index order, or the build stops here.
    static_assert(ParameterRowsInOrder(kParameterRows, kPanelFirst + 5));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CVAnalogFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    const bool copied = CBaseFilterChunkInstance::CopyFrom(other);
    // Sources of other generations are done after the base copy; the steps below apply to
    // second-generation sources alone.
    if (!copied || other->GetMetadataGeneration() != kSecondGeneration)
        return copied;
    RecordParameterRenames(FindSecondGenerationImporter(other), other, this, {"c2", "fm", "fp", "s1", "s2", "t1", "t2"});
    // A parameter the source lacks leaves the target as the base copy left it.
    auto copy = [](CParameter& to, const CParameter* from) {
        if (from)
            to.SetPendingValue(from->GetPendingValue());
    };
    copy(m_am, other->FindParameter("am"));
    copy(m_bo, other->FindParameter("bo"));
    for (CParameter* p : {&m_pf, &m_pr, &m_pd, &m_pm})
        p->SetPendingValue(0);
    return true;
}

// The cast gives null for a node of another class, which is why the methods that use m_vaNode test
// it first. SelectRenderCallbacks works from the selected type and mode, so the selection is read
// before it.
CVAnalogFilter::CVAnalogFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                               IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kFilterVirtualAnalog),
      m_vaNode(dynamic_cast<CVAnalogFilterChunkInstance*>(node))
{
    ReadSelection();
    SelectRenderCallbacks();
}

CVAnalogFilter::~CVAnalogFilter() = default;

// Clears both filters whatever the selected type, together with the last mix and last input that
// PrepareBlock loads into each block.
void CVAnalogFilter::ClearState()
{
    for (auto& filter : m_cascade)
        for (SVaCascade& c : filter)
            c = SVaCascade();
    std::fill(std::begin(m_lastMix), std::end(m_lastMix), 0.0f);
    std::fill(std::begin(m_lastInput), std::end(m_lastInput), 0.0f);
}

void CVAnalogFilter::SelectRenderCallbacks()
{
    const bool dual = m_selectedType == CVAnalogFilterChunkInstance::kDualType;
    switch (m_selectedMode)
    {
    case 0:
        m_renderReplace = dual ? RenderDualInputSaturationReplace : RenderInputSaturationReplace;
        m_renderAdd = dual ? RenderDualInputSaturationAdd : RenderInputSaturationAdd;
        break;
    case 1:
        m_renderReplace = dual ? RenderDualStageClipReplace : RenderStageClipReplace;
        m_renderAdd = dual ? RenderDualStageClipAdd : RenderStageClipAdd;
        break;
    case 2:
        // With two filters, modes 1 and 2 share the stage-clip loop; only the single filter has a
        // stage-saturation loop of its own.
        m_renderReplace = dual ? RenderDualStageClipReplace : RenderStageSaturationReplace;
        m_renderAdd = dual ? RenderDualStageClipAdd : RenderStageSaturationAdd;
        break;
    default:
        // A model outside the list renders silence rather than whatever pair was left installed.
        InstallSilence();
        break;
    }
}

float CVAnalogFilter::GetSecondCutoffPosition()
{
    CVAnalogFilterChunkInstance* node = m_vaNode;
    if (!node)
        return 0.0f;
    const SourceValueTable sources = GetSources();
    float c = node->GetCutoff2Parameter()->GetModulatedValue(sources);
    if (m_layer && m_voice)
    {
        const int n = m_layer->GetSettings().unisonCount;
        if (n != 0)
        {
            // Scales the cutoff by the voice's place in the unison group: with n = 4 and s = 0.2,
            // index 0 gives 0.8 and index 3 gives 0.95. The test above keeps n = 0 out of the
            // division.
            const float s = m_layer->GetUnisonCutoffSpread();
            c = c * (static_cast<float>(m_voice->GetUnisonIndex()) * s / static_cast<float>(n) + 1.0f - s);
        }
    }
    const int bend = ((m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0) - 128) >> 1;
    const float k = node->GetKeyTrackParameter()->GetModulatedValue(sources);
    const float p = k * (m_keyPosition + static_cast<float>(bend)) + kCutoffGridTop * c;
    // Tested before the clamp, because std::clamp would hand NaN through. The result is never
    // negative, so once stored it cannot be mistaken for the empty mark in m_previous.
    if (std::isnan(p))
        return 0.0f;
    return std::clamp(p, 0.0f, kCutoffGridTop);
}

void CVAnalogFilter::RampMixer(SVaBlock& b, int filter, const float* m, int cell, float scale)
{
    // One flag serves all five taps and is read before the loop, since the first pass already
    // overwrites the cell it tests.
    const bool stored = m_previous[cell] >= 0.0f;
    const float twoOverN = 2.0f / static_cast<float>(m_blockSize);
    for (int k = 0; k < 5; ++k)
    {
        const float m0 = stored ? m_previous[cell + k] : m[k];
        b.taps[filter][k] = scale * m0;
        // The step covers the whole difference in half as many steps as the block has frames: with
        // 64 frames, scale 10 and a move from 0 to 0.5, it is 0.15625, and 32 steps reach 5. With
        // nothing stored the step is 0 and the taps start at their target.
        b.tapSteps[filter][k] = scale * (m[k] - m0) * twoOverN;
        // Kept without the scale, so a new scale applies to the whole next ramp, its start
        // included.
        m_previous[cell + k] = m[k];
    }
}

bool CVAnalogFilter::PrepareBlock(SVaBlock& b)
{
    CVAnalogFilterChunkInstance* node = m_vaNode;
    CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    // Tables can only come from a context, so past this test m_context is known to be set. The
    // size test also keeps the ramp divisions below away from zero.
    if (!node || !tables || m_blockSize <= 0)
        return false;
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();
    const bool dual = m_selectedType == CVAnalogFilterChunkInstance::kDualType;
    const int model = m_selectedMode;

    // Glides from the previous block's target to this one, with the same half-length step count as
    // RampMixer: from 100 to 164 over 64 frames the step is 2. A negative cell means no earlier
    // block, so the cutoff starts at its target.
    auto cutoff = [&](SVaCutoff& c, float target, int cell) {
        const float start = m_previous[cell] < 0.0f ? target : m_previous[cell];
        c.position = start;
        c.positionStep = 2.0f * (target - start) / static_cast<float>(n);
        m_previous[cell] = target;
    };
    cutoff(b.cutoff[0], GetCutoffPosition(sources), kPreviousCutoff);
    if (dual)
        cutoff(b.cutoff[1], GetSecondCutoffPosition(), kPreviousCutoff2);

    CVintageParameter* resonance = node->GetResonanceParameter();
    const int32_t r = m_resonanceValue.Get(resonance, [&] { return resonance->GetModulatedIntValue(sources); });
    // The limit also bounds the table index below: at 4.75 the half-step index is 9, at 4.35 it is
    // 8.
    const float limit = model == 0 ? 4.35f : 4.75f;
    const float w = std::min(ReadStepTable(tables->ZeroToFiveCurve, r), limit);
    b.w = w;
    // The factor is 1 / 3.99, so A equals w / 3.99 - 1 and leaves zero without a jump: 0 at w =
    // 3.99, about 0.19 at 4.75.
    b.A = w >= 3.99f ? (w - 3.99f) * 0.2506265640258789f : 0.0f;
    int index;
    if (model == 1 || dual)
    {
        // One gain table per whole unit of w, with phi as the fraction in 128ths: w = 3.3 gives
        // index 3 and phi = 38 / 128.
        index = static_cast<int>(w);
        b.phi = static_cast<float>(static_cast<int32_t>(128.0f * w) & 127) / 128.0f;
    }
    else
    {
        // Here the tables are half a unit of w apart, so the same w = 3.3 gives index 6 and phi =
        // 76 / 128.
        index = static_cast<int>(2.0f * w);
        b.phi = static_cast<float>(static_cast<int32_t>(256.0f * w) & 127) / 128.0f;
    }
    // The upper bound is for index + 1, which is read as well.
    index = std::clamp(index, 0, 10);
    b.comp0 = tables->AnalogGainTables[index].data();
    b.comp1 = tables->AnalogGainTables[index + 1].data();
    b.pole = tables->WarpedOnePoleTables[0].data();
    b.gain = tables->WarpedOnePoleTables[1].data();
    b.trim = tables->RolloffGainTable.data();
    b.rateOffset = 64 * m_rateSemitoneOffset;
    // Below about 41.6 kHz the rate offset passes 24 semitones: the reads stop at the tables' end.
    b.lastEntry = static_cast<int32_t>(std::min(tables->WarpedOnePoleTables[0].size(),
                                                tables->AnalogGainTables[index + 1].size())) - 1;

    // The drive's shape depends on the model and the configuration as well as on "dr".
    const int driveShape = dual ? 2 : (model == 0 ? 0 : 1);
    // The cached value is the result of the formula below, not the raw parameter, so a new shape
    // has to drop it even when the parameter has not moved.
    if (driveShape != m_driveShape)
    {
        m_driveShape = driveShape;
        m_driveValue.valid = false;
    }
    CModulateableParameter* drive = node->GetDriveParameter();
    // For d = 0.5 the single filter gets 1.5 in mode 0 and about 1.11 in the other modes, while
    // the dual filter gets 5.5 in mode 0 and 1 otherwise.
    b.drive = m_driveValue.Get(drive, [&] {
        const float d = UnitOrZero(drive->GetModulatedNormalizedValue(sources));
        if (dual)
            return model == 0 ? 1.0f + 9.0f * d : 1.0f;
        return model == 0 ? 1.0f + d : std::pow(1.0f + d, 0.25f);
    });
    CModulateableParameter* pregain = node->GetPregainParameter();
    b.inputGain = m_pregainValue.Get(
        pregain, [&] { return 0.1f * pregain->GetModulatedTableValue(sources, ExpOneToHundredCurve); });
    const float a = node->GetGainParameter()->GetModulatedValue(sources);
    m_context->GetDcBlockerCoefficients(&b.dcGain, &b.dcPole);

    float m[5];
    if (dual)
    {
        // Balance shares a total of 2a between the filters: a parameter value of 0.5 gives each of
        // them a, and 1 gives everything to the first.
        const float balance = 2.0f * node->GetBalanceParameter()->GetModulatedValue(sources);
        b.routing = node->GetRoutingParameter()->GetModulatedValue(sources);
        ComputeFilterModeMix(balance * a, node->GetSlope1Parameter()->GetModulatedValue(sources),
                             node->GetMorph1Parameter()->GetModulatedValue(sources), 8, m);
        // Must run before the second mix is computed, which reuses m.
        RampMixer(b, 0, m, kPreviousMixer1, 10.0f);
        ComputeFilterModeMix((2.0f - balance) * a, node->GetSlope2Parameter()->GetModulatedValue(sources),
                             node->GetMorph2Parameter()->GetModulatedValue(sources), 8, m);
        RampMixer(b, 1, m, kPreviousMixer2, 10.0f);
    }
    else
    {
        const int type = m_selectedType;
        // A negative type would turn into a huge unsigned number, so it is raised to 0 first.
        ComputeFilterModeMix(a, node->GetSlope1Parameter()->GetModulatedValue(sources),
                             node->GetMorph1Parameter()->GetModulatedValue(sources),
                             static_cast<uint32_t>(std::max(type, 0)), m);
        // The boost applies to types 0 and 1 only and grows with resonance: w = 4 multiplies the
        // taps by 5.
        const float H = node->GetBoostParameter()->IsOn() && (type == 0 || type == 1) ? 1.0f + w : 1.0f;
        RampMixer(b, 0, m, kPreviousMixer1, 10.0f * H);
    }
    m_previous[kPreviousGain] = a;

    b.frames = n;
    b.in = GetInputBuffer(0);
    b.noise = m_context->GetDenormalNoiseBlock();
    b.out = m_output;
    // The loop works on copies, so the filter's own states stay as they were until StoreStates
    // runs.
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 2; ++c)
            b.cascade[f][c] = m_cascade[f][c];
    std::copy(std::begin(m_lastMix), std::end(m_lastMix), b.lastMix);
    std::copy(std::begin(m_lastInput), std::end(m_lastInput), b.lastInput);
    return b.in && b.out;
}

// Only what the sample loop changes comes back here; the ramp targets in m_previous were already
// advanced by PrepareBlock.
void CVAnalogFilter::StoreStates(const SVaBlock& b)
{
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 2; ++c)
            m_cascade[f][c] = b.cascade[f][c];
    std::copy(std::begin(b.lastMix), std::end(b.lastMix), m_lastMix);
    std::copy(std::begin(b.lastInput), std::end(b.lastInput), m_lastInput);
}

template <class Model, bool Dual, bool Add>
void CVAnalogFilter::Render(CMIDISynth* module)
{
    // The cast is unchecked: these callbacks may only be installed on a CVAnalogFilter.
    auto* self = static_cast<CVAnalogFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    if (!self->BeginRender(Add))
        return;
    SVaBlock block;
    if (!self->PrepareBlock(block))
    {
        // A replacing render still owes its caller a defined buffer, so it writes silence; an
        // adding one leaves the mix untouched.
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    using Output = std::conditional_t<Add, SVaAdd, SVaReplace>;
    // Decided at compile time, so each model is only built with the loop it was written for.
    if constexpr (Dual)
        RenderVaDualBlock<Model, Output>(block);
    else
        RenderVaBlock<Model, Output>(block);
    self->StoreStates(block);
}

void CVAnalogFilter::RenderInputSaturationReplace(CMIDISynth* m) { Render<SVaInputSaturation, false, false>(m); }
void CVAnalogFilter::RenderInputSaturationAdd(CMIDISynth* m) { Render<SVaInputSaturation, false, true>(m); }
void CVAnalogFilter::RenderStageClipReplace(CMIDISynth* m) { Render<SVaStageClip, false, false>(m); }
void CVAnalogFilter::RenderStageClipAdd(CMIDISynth* m) { Render<SVaStageClip, false, true>(m); }
void CVAnalogFilter::RenderStageSaturationReplace(CMIDISynth* m) { Render<SVaStageSaturation, false, false>(m); }
void CVAnalogFilter::RenderStageSaturationAdd(CMIDISynth* m) { Render<SVaStageSaturation, false, true>(m); }
void CVAnalogFilter::RenderDualInputSaturationReplace(CMIDISynth* m)
{
    Render<SVaDualInputSaturation, true, false>(m);
}
void CVAnalogFilter::RenderDualInputSaturationAdd(CMIDISynth* m) { Render<SVaDualInputSaturation, true, true>(m); }
void CVAnalogFilter::RenderDualStageClipReplace(CMIDISynth* m) { Render<SVaDualStageClip, true, false>(m); }
void CVAnalogFilter::RenderDualStageClipAdd(CMIDISynth* m) { Render<SVaDualStageClip, true, true>(m); }

// Identifies the loop by the installed callback instead of repeating the choice of type and mode,
// so it cannot drift from SelectRenderCallbacks. Any other callback, such as one for silence,
// gives -1.
int CVAnalogFilter::LaneLoopOf(PFNModuleRender entry)
{
    if (entry == RenderInputSaturationReplace || entry == RenderInputSaturationAdd)
        return kVaLaneInputSaturation;
    if (entry == RenderStageClipReplace || entry == RenderStageClipAdd)
        return kVaLaneStageClip;
    if (entry == RenderStageSaturationReplace || entry == RenderStageSaturationAdd)
        return kVaLaneStageSaturation;
    if (entry == RenderDualInputSaturationReplace || entry == RenderDualInputSaturationAdd)
        return kVaLaneDualInputSaturation;
    if (entry == RenderDualStageClipReplace || entry == RenderDualStageClipAdd)
        return kVaLaneDualStageClip;
    return -1;
}

namespace
{
template <class Output>
void RenderOneVaBlockAs(SVaBlock& b, int loop)
{
    switch (loop)
    {
    case kVaLaneInputSaturation:
        return RenderVaBlock<SVaInputSaturation, Output>(b);
    case kVaLaneStageClip:
        return RenderVaBlock<SVaStageClip, Output>(b);
    case kVaLaneStageSaturation:
        return RenderVaBlock<SVaStageSaturation, Output>(b);
    case kVaLaneDualInputSaturation:
        return RenderVaDualBlock<SVaDualInputSaturation, Output>(b);
    // Also catches any unlisted value, so callers must sort out -1 beforehand, as ParkBlock does.
    default:
        return RenderVaDualBlock<SVaDualStageClip, Output>(b);
    }
}

void RenderOneVaBlock(SVaBlock& b, int loop, bool add)
{
    add ? RenderOneVaBlockAs<SVaAdd>(b, loop) : RenderOneVaBlockAs<SVaReplace>(b, loop);
}
}  // namespace

// Null means the block needs no group run and is already dealt with. Otherwise the block waits in
// m_parked, and the returned runner must run before FinishParkedBlock is called.
IVoiceLaneModule::PFNRunGroup CVAnalogFilter::ParkBlock(float* in, float* out)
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
    // A member, because the block has to outlive this call until the group has run.
    SVaBlock& b = m_parked;
    if (!PrepareBlock(b))
    {
        if (!add && m_output)
            std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize));
        return nullptr;
    }
    // A block too long for the lane loops, or without slices to park in, is rendered at once by
    // the one-voice loop; its pointers still lead to the filter's own buffers.
    if (b.frames > kVaMaxLaneFrames || !in || !out)
    {
        RenderOneVaBlock(b, loop, add);
        StoreStates(b);
        return nullptr;
    }
    // The input slice belongs to the layer, and the next voice overwrites it before the group runs.
    const size_t floats = 2 * static_cast<size_t>(b.frames);
    std::memcpy(in, b.in, sizeof(float) * floats);
    // The loop will add to the slice, so it needs what the output already holds; when replacing,
    // the old contents do not matter.
    if (add)
        std::memcpy(out, b.out, sizeof(float) * floats);
    b.in = in;
    b.out = out;
    m_parkedAdd = add ? 1 : 0;
    // Indexed by the loop number, so the entries must stand in the order of the kVaLane values.
    static constexpr PFNRunGroup kRunners[kVaLaneLoopCount] = {
        RunParkedGroup<kVaLaneInputSaturation>, RunParkedGroup<kVaLaneStageClip>,
        RunParkedGroup<kVaLaneStageSaturation>, RunParkedGroup<kVaLaneDualInputSaturation>,
        RunParkedGroup<kVaLaneDualStageClip>};
    return kRunners[loop];
}

void CVAnalogFilter::FinishParkedBlock()
{
    // Copied, not added, in both modes: an adding block's slice began with the output's earlier
    // contents and already holds the sum.
    StoreStates(m_parked);
    if (m_output)
        std::memcpy(m_output, m_parked.out, sizeof(float) * 2 * static_cast<size_t>(m_parked.frames));
}

// One kernel serves the whole group, so every module passed must have been parked with this same
// Loop. Whether to add is carried per block and may differ between voices.
template <int Loop>
void CVAnalogFilter::RunParkedGroup(IVoiceLaneModule* const* modules, int count)
{
    const SVaLaneKernels& kernels = GetVaLaneKernels();
    const PFNVaLanes lanes = kernels.loops[Loop];
    RunParkedFilterBlocks<SVaBlock, kVaMaxLanes>(
        modules, count, kernels.width,
        [](IVoiceLaneModule* m, uint8_t& add) -> SVaBlock& {
            auto* f = static_cast<CVAnalogFilter*>(m);
            add = f->m_parkedAdd;
            return f->m_parked;
        },
        [&](SVaBlock* const* blocks, const uint8_t* add, int n) { lanes(blocks, add, n, ShaperTables[0]); },
        [](SVaBlock& b, bool add) { RenderOneVaBlock(b, Loop, add); });
}
