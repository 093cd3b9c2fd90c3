/*
 * Renders the state-variable filter either at once or as part of a group of voices. The installed
 * callback enters RenderEntry, which prepares a block description, runs the loop on it and copies
 * the states back. ParkBlock does the same preparation but keeps the description in m_parked and
 * returns the function that later runs the group; FinishParkedBlock then brings states and output
 * home. Both routes share PrepareBlock, which moves the ramp starts in m_previous on to the new
 * targets, so a block must take just one of them.
 */
#include "modules/filters/StateVariableFilter.h"

#include <algorithm>
#include <cstring>

#include "modules/filters/FilterLaneGroup.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/StateVariableFilterLanes.h"

CStateVariableFilter::CStateVariableFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                           IRenderContext* context, CMidiLayer* layer,
                                           CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kFilterStateVariable),
      m_svfNode(dynamic_cast<CStateVariableFilterChunkInstance*>(node))
{
    // A new module renders its node's selection from the start, never the base's default pair.
    ReadSelection();
    // Needs the selection read just before, since it switches on m_selectedMode.
    SelectRenderCallbacks();
}

CStateVariableFilter::~CStateVariableFilter() = default;

void CStateVariableFilter::ClearState() { std::fill(std::begin(m_states), std::end(m_states), 0.0f); }

void CStateVariableFilter::SelectRenderCallbacks()
{
    switch (m_selectedMode)
    {
    case 0:
        m_renderReplace = RenderCubicReplace;
        m_renderAdd = RenderCubicAdd;
        break;
    case 1:
    case 2:
        m_renderReplace = RenderTableReplace;
        m_renderAdd = RenderTableAdd;
        break;
    default:
        // A mode outside the list renders silence rather than whatever pair was left installed.
        InstallSilence();
        break;
    }
}

// Call it once per block: the targets stored in m_previous become the next ramp's starts, so a
// second call would find start and target equal and jump. The states are handed over as a copy,
// which the caller must write back after the loop.
bool CStateVariableFilter::PrepareBlock(SSvfBlock& b)
{
    CStateVariableFilterChunkInstance* node = m_svfNode;
    CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    if (!node || !tables || !m_context->GetZdfGainTable() || !m_context->GetHighPitchGainTable())
        return false;
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();

    const float G = GetOutputGain(sources);
    // A negative entry means there is no previous block, so the ramp starts on its target instead
    // of sweeping to it.
    const float gainStart = m_previous[kPreviousGain] < 0.0f ? G : m_previous[kPreviousGain];
    // The factor 10 here and the 0.1 in the input gain multiply to 1.
    b.gain = gainStart * 10.0f;
    b.gainStep = (G - gainStart) / static_cast<float>(n) * 10.0f;
    m_previous[kPreviousGain] = G;

    CModulateableParameter* pregain = node->GetPregainParameter();
    b.inputGain = m_pregainValue.Get(
        pregain, [&] { return 0.1f * pregain->GetModulatedTableValue(sources, ExpOneToHundredCurve); });

    // The position is an integer with 512 units per grid step, so the loop can step it without
    // floats. Moving from 100 to 101 over 64 frames gives 512 / 64 = 8 units per frame.
    const float target = 512.0f * GetCutoffPosition(sources);
    const float start = m_previous[kPreviousCutoff] < 0.0f ? target : m_previous[kPreviousCutoff];
    b.position = TruncToInt(start);
    // Truncation can leave the ramp short: a move of 51 units over 64 frames has a step of 0. The
    // error does not build up, because the next block starts from the exact target kept in
    // m_previous.
    b.positionStep = TruncToInt((target - start) * (1.0f / static_cast<float>(n)));
    m_previous[kPreviousCutoff] = target;

    CModulateableParameter* drive = node->GetDriveParameter();
    const float d = m_driveValue.Get(drive, [&] { return drive->GetModulatedNormalizedValue(sources); });
    b.drive = d;
    // No drive leaves both factors at 1; full drive gives 2 for the band and 4 for the output.
    b.bandDrive = 1.0f + d;
    b.outputDrive = 3.0f * d + 1.0f;

    const float r =
        std::min(node->GetResonanceParameter()->GetVintageValue(sources, GetVoiceIndex(), m_vintageAmount), 1.0f);
    // Resonance is split at 0.7 and the parts add up to r: 0.5 becomes 0.5 and 0, while 0.9
    // becomes 0.7 and 0.2.
    b.resonanceLow = std::min(r, 0.7f);
    b.resonanceHigh = std::max(r - 0.7f, 0.0f);

    b.zdfGain = m_context->GetZdfGainTable();
    b.highPitch = m_context->GetHighPitchGainTable();
    b.feedbackScale = node->GetCharacterParameter()->IsOn() ? tables->ResonanceCompensationTables[2].data()
                                                             : tables->ResonanceCompensationTables[3].data();
    // The type only sets the weights of the three outputs, so one loop serves them all. In the
    // default case a blend of 0 equals type 0, 1 equals type 1 and 0.5 equals type 3.
    switch (m_selectedType)
    {
    case 0:
        b.wLow = 1.0f, b.wBand = 0.0f, b.wHigh = 0.0f;
        break;
    case 1:
        b.wLow = 0.0f, b.wBand = 0.0f, b.wHigh = 1.0f;
        break;
    case 2:
        b.wLow = 0.0f, b.wBand = 1.0f, b.wHigh = 0.0f;
        break;
    case 3:
        b.wLow = 0.5f, b.wBand = 0.0f, b.wHigh = 0.5f;
        break;
    default:
    {
        CModulateableParameter* blend = node->GetBlendParameter();
        const float t = m_blendValue.Get(blend, [&] { return blend->GetModulatedValue(sources); });
        b.wLow = 1.0f - t, b.wBand = 0.0f, b.wHigh = t;
        break;
    }
    }
    b.frames = n;
    b.in = GetInputBuffer(0);
    b.out = m_output;
    std::copy(std::begin(m_states), std::end(m_states), b.state);
    return b.in && b.out;
}

template <class Saturation, class Output, bool Add>
void CStateVariableFilter::RenderEntry(CMIDISynth* module)
{
    auto* self = static_cast<CStateVariableFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    // BeginRender comes before PrepareBlock, so a block it declines leaves the ramp starts in
    // m_previous as PrepareBlock last set them.
    if (!self->BeginRender(Add))
        return;
    SSvfBlock block;
    if (!self->PrepareBlock(block))
    {
        // Without a usable block a replacing render clears its output, while an adding one leaves
        // what is there.
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    RenderSvfBlock<Saturation, Output>(block);
    std::copy(std::begin(block.state), std::end(block.state), self->m_states);
}

void CStateVariableFilter::RenderCubicReplace(CMIDISynth* m) { RenderEntry<SSvfCubic, SSvfReplace, false>(m); }
void CStateVariableFilter::RenderCubicAdd(CMIDISynth* m) { RenderEntry<SSvfCubic, SSvfAdd, true>(m); }
void CStateVariableFilter::RenderTableReplace(CMIDISynth* m) { RenderEntry<SSvfTable, SSvfReplace, false>(m); }
void CStateVariableFilter::RenderTableAdd(CMIDISynth* m) { RenderEntry<SSvfTable, SSvfAdd, true>(m); }

namespace
{
// Turns the two run-time flags into one of the four loop instances, for blocks that are rendered
// singly.
void RenderOneBlock(SSvfBlock& b, bool table, bool add)
{
    if (table)
        add ? RenderSvfBlock<SSvfTable, SSvfAdd>(b) : RenderSvfBlock<SSvfTable, SSvfReplace>(b);
    else
        add ? RenderSvfBlock<SSvfCubic, SSvfAdd>(b) : RenderSvfBlock<SSvfCubic, SSvfReplace>(b);
}
}  // namespace

// Returns null when the block needs no group run, having been dealt with here, or else the
// function that must run it. In the second case in and out have to stay valid until
// FinishParkedBlock, since m_parked points into them.
IVoiceLaneModule::PFNRunGroup CStateVariableFilter::ParkBlock(float* in, float* out)
{
    const bool add = GetAddMode();
    const PFNModuleRender entry = add ? m_renderAdd : m_renderReplace;
    // The installed callback itself tells which saturation is selected, so the parked loop cannot
    // differ from the one Render would use.
    const bool cubic = entry == RenderCubicReplace || entry == RenderCubicAdd;
    const bool table = entry == RenderTableReplace || entry == RenderTableAdd;
    // Anything but the filter's own loop (silence for a mode outside the list) renders now.
    if (!cubic && !table)
    {
        Render();
        return nullptr;
    }
    // PrepareBlock derives its ramps and frame count from m_blockSize, so the size is brought up
    // to date first.
    UpdateBlockSize();
    if (IsBypassParameterOn())
    {
        RenderBypass(add);
        return nullptr;
    }
    if (!BeginRender(add))
        return nullptr;
    SSvfBlock& b = m_parked;
    if (!PrepareBlock(b))
    {
        if (!add && m_output)
            std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize));
        return nullptr;
    }
    // A block too long for the lanes, or one without staging buffers, is rendered on the spot.
    // PrepareBlock has already moved the ramps on, so it must not go through Render again.
    if (b.frames <= 0 || b.frames > kSvfMaxLaneFrames || !in || !out)
    {
        RenderOneBlock(b, table, add);
        std::copy(std::begin(b.state), std::end(b.state), m_states);
        return nullptr;
    }
    // The input slice belongs to the layer, and the next voice overwrites it before the group runs.
    const size_t floats = 2 * static_cast<size_t>(b.frames);
    std::memcpy(in, b.in, sizeof(float) * floats);
    // The loop adds into the staging, so that has to start with the current output.
    // FinishParkedBlock copies the sum back over the output, and anything written there in between
    // would be lost.
    if (add)
        std::memcpy(out, b.out, sizeof(float) * floats);
    b.in = in;
    b.out = out;
    m_parkedAdd = add ? 1 : 0;
    // Table and cubic blocks get different functions, so the returned pointer also tells which
    // voices can share a group.
    return table ? RunParkedGroup<true> : RunParkedGroup<false>;
}

void CStateVariableFilter::FinishParkedBlock()
{
    // Valid only after the group has run. The length comes from the parked block, so it matches
    // what was staged.
    std::copy(std::begin(m_parked.state), std::end(m_parked.state), m_states);
    if (m_output)
        std::memcpy(m_output, m_parked.out, sizeof(float) * 2 * static_cast<size_t>(m_parked.frames));
}

template <bool Table>
void CStateVariableFilter::RunParkedGroup(IVoiceLaneModule* const* modules, int count)
{
    const SSvfLaneKernels& kernels = GetSvfLaneKernels();
    const PFNSvfLanes lanes = Table ? kernels.table : kernels.cubic;
    // Hands over how to reach a module's parked block, how to run several side by side and how to
    // run one alone. The lane kernel and the single loop use the same saturation, chosen by Table.
    RunParkedFilterBlocks<SSvfBlock, kSvfMaxLanes>(
        modules, count, kernels.width,
        [](IVoiceLaneModule* m, uint8_t& add) -> SSvfBlock& {
            // The cast holds only for modules whose ParkBlock returned this function. The block is
            // returned by reference, so the loop's new states land in m_parked, where
            // FinishParkedBlock reads them.
            auto* f = static_cast<CStateVariableFilter*>(m);
            add = f->m_parkedAdd;
            return f->m_parked;
        },
        [&](SSvfBlock* const* blocks, const uint8_t* add, int n) { lanes(blocks, add, n, ShaperTables[0], ShaperTables[2]); },
        [](SSvfBlock& b, bool add) { RenderOneBlock(b, Table, add); });
}
