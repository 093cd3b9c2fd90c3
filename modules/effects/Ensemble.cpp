/*
 * Mixes the dry stereo input with two to eight voices that read a mono sum of it back from one
 * shared delay line. For each block, Process runs two sets of LFOs, turns their outputs and the
 * parameters into a delay per voice, and hands a filled SEnsembleBlock to a loop built for that
 * voice count and drive setting. The line, the filter state, the LFO phases and the last delay
 * targets live on between blocks. Over silence SkipSilentBlock merely counts blocks, and
 * CatchUpSleep settles that count before the next processed block or a new sample rate. The node
 * class holds the parameters and imports older presets.
 */
#include "modules/effects/Ensemble.h"
#include "modules/effects/EffectRack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/AudioBuffer.h"
#include "dsp/DspTables.h"
#include "dsp/MirroredDelayLine.h"
#include "dsp/SampleRateTables.h"
#include "dsp/VectorOps.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

CEnsembleChunkInstance::CEnsembleChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                               const char* key, const char* name, const char* shortName,
                                               int layerIndex, int obsoleteFrom)
    : CContainerChunkInstance(description, CT_ENSEMBLE, kCategoryEffect, parent, key, name, shortName, layerIndex, 0,
                              -1, obsoleteFrom, nullptr)
{
    RegisterParameters();
    SetSpecialIndexes(-1, -1, kInterface);
    // The node keeps a reference to the curve child for direct access and gives it back in the
    // destructor.
    m_curve = AddDriveCurveChild(this);
}

CEnsembleChunkInstance::~CEnsembleChunkInstance()
{
    if (m_curve)
        m_curve->Release();
}

using Self = CEnsembleChunkInstance;
// CopyFrom looks parameters up in older nodes by these keys, so a changed key would cut off their
// import. The tone filter's upper cutoff has the key "lp", not one matching "lc".
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_am>(kAmount, "am"),
    Row<&Self::m_ns>(kVoices, "ns"),
    Row<&Self::m_ss>(kSpread, "ss"),
    Row<&Self::m_ph>(kPhase, "ph"),
    Row<&Self::m_id>(kDelay, "id"),
    Row<&Self::m_cd>(kDepth1, "cd"),
    Row<&Self::m_c2>(kDepth2, "c2"),
    Row<&Self::m_c3>(kDepth3, "c3"),
    Row<&Self::m_ds>(kSpacing, "ds"),
    Row<&Self::m_sd>(kSpacingDepth1, "sd"),
    Row<&Self::m_s2>(kSpacingDepth2, "s2"),
    Row<&Self::m_s3>(kSpacingDepth3, "s3"),
    Row<&Self::m_mr>(kRate1, "mr"),
    Row<&Self::m_m2>(kRate2, "m2"),
    Row<&Self::m_m3>(kRate3, "m3"),
    Row<&Self::m_pn>(kPan, "pn"),
    Row<&Self::m_ee>(kToneOn, "ee"),
    Row<&Self::m_tone, &SToneFilterParameters::lowCutoff>(kLowCutoff, "lc"),
    Row<&Self::m_tone, &SToneFilterParameters::lowType>(kLowType, "lt"),
    Row<&Self::m_tone, &SToneFilterParameters::lowGain>(kLowGain, "lg"),
    Row<&Self::m_tone, &SToneFilterParameters::highCutoff>(kHighCutoff, "lp"),
    Row<&Self::m_tone, &SToneFilterParameters::highType>(kHighType, "ht"),
    Row<&Self::m_tone, &SToneFilterParameters::highGain>(kHighGain, "hg"),
    Row<&Self::m_de>(kDriveOn, "de"),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CEnsembleChunkInstance::RegisterParameters()
{
    // Checks order and count at compile time; kInterface has to stay the last position for the
    // count to hold.
    static_assert(ParameterRowsInOrder(kParameterRows, kInterface + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CEnsembleChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // The list is rebuilt on each call; without the clearing, a second call would add the same
    // four entries again.
    ClearMainParameters();
    AddMainParameter("Amount", kAmount, nullptr);
    AddMainParameter("Delay", kDelay, nullptr);
    AddMainParameter("Phase", kPhase, nullptr);
    AddMainParameter("Spacing", kSpacing, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CEnsembleChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // The container's copy gets the first try. What it declines is imported only from an ensemble
    // node of an earlier generation.
    if (CContainerChunkInstance::CopyFrom(other))
        return true;
    if (other->GetChunkType() != CT_ENSEMBLE || !other->IsEarlierGeneration())
        return false;
    // Copies the pending value under one key; a key the older node lacks leaves this node's value
    // alone.
    auto copy = [other](CParameter& mine, const char* key) {
        if (const CParameter* theirs = other->FindParameter(key))
            mine.SetPendingValue(theirs->GetPendingValue());
    };
    const CParameter* bypass = other->FindParameter("bp");
    // Brings a bypass of 1 or more to the full on value of 128, so an older 1 does not end up as a
    // small fraction of a step.
    m_bp.SetPendingValue(bypass && bypass->GetPendingValue() >= 1 ? 128 : 0);
    copy(m_ns, "ns");
    static const std::initializer_list<const char*> kRenamed = {"id", "ds", "ph", "ss", "pn", "am",
                                                                "cd", "sd", "c2", "s2", "mr", "m2"};
    if (other->GetMetadataGeneration() == kFirstGeneration)
    {
        // Tone filter and drive are switched off for this generation, and neither a drive curve
        // nor tone settings are copied from it.
        m_ee.SetPendingValue(0);
        m_de.SetPendingValue(0);
        RecordParameterRenames(FindFirstGenerationImporter(other), other, this, kRenamed);
    }
    else
    {
        auto* container = other->IsContainer() ? static_cast<CContainerChunkInstance*>(other) : nullptr;
        CChunkInstance* curve = container ? container->FindChildOfType(CT_DRIVE_CURVE) : nullptr;
        if (curve && m_curve)
            m_curve->CopyFrom(curve);
        copy(m_ee, "ee");
        copy(m_de, "de");
        RecordParameterRenames(FindSecondGenerationImporter(other), other, this, kRenamed);
        // The two spare values are reached through the class rather than by key, so they come
        // across only when the older node is of this very class.
        if (auto* legacy = dynamic_cast<CEnsembleChunkInstance*>(other))
        {
            m_tone.spare0.SetPendingValue(legacy->m_tone.spare0.GetPendingValue());
            m_tone.spare1.SetPendingValue(legacy->m_tone.spare1.GetPendingValue());
        }
        for (auto [mine, key] : {std::pair<CParameter*, const char*>{&m_tone.lowType, "lt"}, {&m_tone.lowCutoff, "lc"},
                                 {&m_tone.lowGain, "lg"}, {&m_tone.highType, "ht"}, {&m_tone.highCutoff, "lp"},
                                 {&m_tone.highGain, "hg"}})
            copy(*mine, key);
    }
    ApplyLegacyInterfaceSize();
    return true;
}

namespace
{
// Voice count and drive are template arguments, so the inner loop has a fixed length and the drive
// needs no test per frame.
template <int V, bool Drive>
void EnsembleLoop(const float* inL, const float* inR, float* outL, float* outR, int frames, SEnsembleBlock& b,
                  SEnsembleState& s, float* line)
{
    // Positions are in 1/16384 frame. The mask wraps them to the line, which works only for a line
    // length that is a power of two.
    constexpr uint64_t kPositionMask = (uint64_t(kEnsembleLineMask) + 1) * 16384 - 1;
    int64_t D[V];
    for (int k = 0; k < V; ++k)
        D[k] = b.delay[k];
    const float wet = b.amount, dry = 1.0f - b.amount;
    uint32_t w = s.write;
    for (int n = 0; n < frames; ++n)
    {
        const float z = b.noise[n];
        const float mono = (inL[n] + inR[n]) * 0.5f;
        float xL = 0.0f, xR = 0.0f;
        for (int k = 0; k < V; ++k)
        {
            // With w at 10 and a delay of 20 frames the difference is negative and wraps as
            // unsigned; the mask turns it into the position 10 frames before the end of the line.
            const uint64_t position = (uint64_t(w) * 16384 - uint64_t(D[k])) & kPositionMask;
            const float v = ReadMirroredLine8(line, static_cast<uint32_t>(position));
            // Glides the delay a little each frame. Only the local copy moves; Process works out a
            // fresh start for the next block.
            D[k] += b.step[k];
            xL += v * b.left[k];
            xR += v * b.right[k];
        }
        // Only the voices' sum is filtered; the dry signal bypasses the filters. The noise z keeps
        // their memories from decaying into denormals.
        float yL = RunToneFilter(b.tone, xL, z, s.lowL, s.highL);
        float yR = RunToneFilter(b.tone, xR, z, s.lowR, s.highR);
        if constexpr (Drive)
        {
            // Maps the signal onto the curve's table: -10, 0 and 10 become 0, 1048576 and 2097152.
            // The factor of 10 afterwards undoes the scaling by range.
            const float uL = ReadDriveCurveAt<SPreDividedWeights4095>(b.curve, yL * 104857.6f + 1048576.0f) * 10.0f;
            const float uR = ReadDriveCurveAt<SPreDividedWeights4095>(b.curve, yR * 104857.6f + 1048576.0f) * 10.0f;
            // A curve that is not symmetric adds a constant offset, which is taken out again
            // before the mix.
            yL = RunDcBlocker(b.dc, uL, z, s.dcL);
            yR = RunDcBlocker(b.dc, uR, z, s.dcR);
        }
        // Written after the voices have read, so a voice never hears the current input frame by
        // way of this write.
        WriteMirroredLine(line, w, kEnsembleLineMask, mono);
        // A linear crossfade: an amount of 0.25 gives three quarters dry and one quarter wet.
        outL[n] = inL[n] * dry + yL * wet;
        outR[n] = inR[n] * dry + yR * wet;
        w = (w + 1) & kEnsembleLineMask;
    }
    s.write = w;
}

using FEnsembleLoop = void (*)(const float*, const float*, float*, float*, int, SEnsembleBlock&, SEnsembleState&,
                               float*);
// Indexed by voices minus 2, then by drive: five voices with drive are row 3, column 1.
const FEnsembleLoop kEnsembleLoops[7][2] = {
    {EnsembleLoop<2, false>, EnsembleLoop<2, true>}, {EnsembleLoop<3, false>, EnsembleLoop<3, true>},
    {EnsembleLoop<4, false>, EnsembleLoop<4, true>}, {EnsembleLoop<5, false>, EnsembleLoop<5, true>},
    {EnsembleLoop<6, false>, EnsembleLoop<6, true>}, {EnsembleLoop<7, false>, EnsembleLoop<7, true>},
    {EnsembleLoop<8, false>, EnsembleLoop<8, true>}};

int64_t ToDelay(double x)
{
    // Delays in 1/16384 frame pass 2^31 at high internal rates; wrapped to the line first.
    if (!(x >= 0.0 && x < 9.0e18))
        return 0;
    // Whole turns around the line don't change which frame is read, so the remainder is enough.
    // The test above sends negative and NaN delays to 0 and keeps out values too large for 64
    // bits.
    return static_cast<int64_t>(std::fmod(x, static_cast<double>((uint64_t(kEnsembleLineMask) + 1) * 16384)));
}
}  // namespace

void RunEnsembleLoop(int voices, bool drive, const float* inL, const float* inR, float* outL, float* outR, int frames,
                     SEnsembleBlock& b, SEnsembleState& s, float* line)
{
    // The clamp keeps the table index within its seven rows. With drive on, b.curve must not be
    // null, as the loop reads it without a test.
    kEnsembleLoops[std::clamp(voices, 2, 8) - 2][drive ? 1 : 0](inL, inR, outL, outR, frames, b, s, line);
}

CEnsembleEffect::CEnsembleEffect(CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "Ensemble"),
      m_line(new float[kEnsembleLineMask + 1 + kMirroredLineGuard]())
{
    m_node = dynamic_cast<CEnsembleChunkInstance*>(GetChunkInstance());
    const int32_t rate = m_sampleRate;
    // Cleared so that SetSampleRate sees a change; with the rate already equal it would return
    // before working out the delay scale.
    m_sampleRate = 0;
    CEnsembleEffect::SetSampleRate(rate);
    CEnsembleEffect::ResetState(true);
}

void CEnsembleEffect::SetSampleRate(int rate)
{
    if (rate == m_sampleRate)
        return;
    // Comes before the change because the blocks slept through are owed at the old rate and the
    // old delay scale.
    CatchUpSleep();
    CEffect::SetSampleRate(rate);
    // Turns a delay value into 1/16384 frame, with 1.0 standing for a tenth of a second: at 48000
    // Hz that is 4800 frames, or 78643200 units.
    m_delayScale = static_cast<double>(static_cast<float>(m_sampleRate) * 1638.4f);
}

void CEnsembleEffect::ResetState(bool clearBuffers)
{
    // Blocks still owed to the LFOs are dropped rather than caught up, as the phases start again
    // from 0 anyway.
    m_sleptBlocks = 0;
    m_state = SEnsembleState();
    std::fill(std::begin(m_phase1), std::end(m_phase1), 0);
    std::fill(std::begin(m_phase2), std::end(m_phase2), 0);
    // A negative entry means no earlier delay: the next block then starts right at its target
    // instead of gliding there.
    std::fill(std::begin(m_previous), std::end(m_previous), -1.0);
    if (clearBuffers)
        ClearBuffers();
}

void CEnsembleEffect::ClearBuffers()
{
    // The guard past the line's end is cleared along with it, or reads near the wrap would still
    // pick up old sound.
    std::memset(m_line.get(), 0, sizeof(float) * (kEnsembleLineMask + 1 + kMirroredLineGuard));
}

void CEnsembleEffect::RunLFO(float rate, float spread, int voices, int frames, int32_t* phases, float* outputs)
{
    const CWaveTableManager* library = GetWaveTableManager();
    const CWaveform* shape = library ? library->GetBasicShape(0) : nullptr;
    const CAudioBuffer* buffer = shape ? shape->GetAudioBuffer() : nullptr;
    // The masks below need a table length that is a power of two; any other length is treated like
    // a missing table.
    const int32_t N = buffer ? buffer->GetLength(true) : 0;
    if (N <= 0 || (N & (N - 1)) != 0)
    {
        // No sine to read: the LFOs rest at their centre.
        std::fill(outputs, outputs + 8, 0.5f);
        return;
    }
    // A phase has 16 fraction bits above which the table index sits. A table of 1024 samples gives
    // a mask of 67108863, one less than 1024 * 65536.
    const uint32_t M = (static_cast<uint32_t>(N) << 16) - 1;
    const float* samples = buffer->GetSamples();
    const int32_t channels = buffer->GetChannelCount();
    // The advance of one whole block: frames * rate / sample rate cycles. At 1 Hz, 480 frames,
    // 48000 Hz and 1024 samples that is a hundredth of a cycle, about 671088. SkipLFO must use the
    // same formula.
    const uint32_t increment = static_cast<uint32_t>(TruncToInt(static_cast<float>(frames) * rate * static_cast<float>(N) *
                                                                (m_inverseSampleRate * 65536.0f)));
    const float step = spread / static_cast<float>(voices);
    for (int k = 0; k < 8; ++k)
    {
        // Spreads the voices over the cycle: with spread 1, four voices and 1024 samples, voice 1
        // reads 256 samples, a quarter cycle, ahead. The offset is not stored in the phase, so a
        // changed spread does not build up.
        const uint32_t offset = static_cast<uint32_t>(TruncToInt(static_cast<float>(k * N) * step));
        const uint32_t position = (offset * 65536u + static_cast<uint32_t>(phases[k])) & M;
        const uint32_t i = position >> 16;
        const float* w = HannXfadePairs + 2 * ((position >> 8) & 255);
        // Blends two neighbouring samples by the top eight fraction bits, then moves the range
        // -1..1 to 0..1. A sample of 0 gives 0.5, the same centre used when there is no table.
        outputs[k] = (samples[i * channels] * w[0] + samples[(i + 1) * channels] * w[1] + 1.0f) * 0.5f;
        // Advanced after the read, so the output belongs to the start of the block. All eight
        // move, whatever the voice count, and a voice added later joins in step.
        phases[k] = static_cast<int32_t>((static_cast<uint32_t>(phases[k]) + increment) & M);
    }
}

void CEnsembleEffect::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    CEnsembleChunkInstance* node = m_node;
    if (frames <= 0 || !node)
        return;
    // Settled before anything else, so that the LFOs and the last delays are current for this
    // block.
    if (m_sleptBlocks > 0)
        CatchUpSleep();
    if (IsBypassed())
    {
        CopyStereo(inL, inR, outL, outR, frames);
        return;
    }
    frames = std::min(frames, 1024);
    const SourceValueTable sources = GetEffectSources(m_context, node);
    // Steps past the list would leave the outputs unwritten: the voices stay within 2..8.
    const int V = std::clamp(node->m_ns.GetIntValue(), 0, 6) + 2;
    const float ph = node->m_ph.GetModulatedNormalizedValue(sources);
    // Both sets must run before ComputeDelayTargets, which reads the outputs they leave in m_out1
    // and m_out2.
    RunLFO(node->m_mr.GetModulatedTableValue(sources, LfoRateCurve), ph, V, frames, m_phase1, m_out1);
    RunLFO(node->m_m2.GetModulatedTableValue(sources, LfoRateCurve), ph, V, frames, m_phase2, m_out2);

    SEnsembleBlock b;
    const float pn = node->m_pn.GetModulatedNormalizedValue(sources);
    const float ss = node->m_ss.GetModulatedNormalizedValue(sources);
    for (int k = 0; k < 8; ++k)
    {
        // Places the voices evenly around the pan position: pan 0.5, spread 1 and three voices
        // give 0, 0.5 and 1. At least two voices keep the divisor from being 0.
        const float f = pn - ss / 2.0f + ss * static_cast<float>(k) / static_cast<float>(V - 1);
        // Clamps f to 0..1 without a branch: 1.3 gives (1.3 - 0.3 + 1) / 2 = 1, and -0.2 gives
        // (0.2 - 1.2 + 1) / 2 = 0.
        const float pan = (std::fabs(f) - std::fabs(f - 1.0f) + 1.0f) * 0.5f;
        b.left[k] = 1.0f - pan;
        b.right[k] = pan;
    }
    SToneFilterSettings t = ReadToneFilter(node->GetToneGroup(), sources, m_rateTableOffset);
    // With the tone switch off the filters still run, set to shelves of zero gain, so the loop
    // needs no variant without them.
    if (node->m_ee.IsOff())
    {
        t.lowShelf = t.highShelf = true;
        t.lowGain = t.highGain = 0.0f;
    }
    const float* tan = m_context && m_context->GetRateTables() ? m_context->GetRateTables()->CutoffTables64[0].data()
                                                                 : nullptr;
    b.tone = ComputeToneFilter(tan, t.lowIndex, t.lowGain, t.lowShelf, t.highIndex, t.highGain, t.highShelf);
    if (m_context)
        m_context->GetDcBlockerCoefficients(&b.dc.e, &b.dc.f);
    else
        b.dc = ComputeDcBlocker(m_sampleRate);
    CDriveCurveChunkInstance* curve = node->GetDriveCurve();
    b.curve = curve ? curve->GetCurveTable() : nullptr;
    b.noise = m_context ? m_context->GetDenormalNoiseBlock() : m_silence;
    b.amount = node->m_am.GetModulatedNormalizedValue(sources);

    const float inverse = 1.0f / static_cast<float>(frames);
    double targets[8];
    ComputeDelayTargets(sources, targets);
    for (int k = 0; k < 8; ++k)
    {
        const double target = targets[k];
        // Glides from the last block's target to the new one. After a reset, or when the last
        // target was NaN, it starts at the new target and the step is 0.
        const double start = (m_previous[k] < 0.0 || std::isnan(m_previous[k])) ? target : m_previous[k];
        b.delay[k] = ToDelay(start);
        const double slope = (target - start) * static_cast<double>(inverse);
        // From 614400 to 618496 over 64 frames the step is 64 units per frame. The fraction is cut
        // off, but the exact target is kept below, so the loss doesn't add up over blocks.
        b.step[k] = std::isfinite(slope) ? static_cast<int64_t>(slope) : 0;
        m_previous[k] = target;
    }
    // Without a curve table the drive stays off even when its switch is on.
    RunEnsembleLoop(V, node->m_de.IsOn() && b.curve, inL, inR, outL, outR, frames, b, m_state, m_line.get());
}

void CEnsembleEffect::ComputeDelayTargets(SourceValueTable sources, double targets[8]) const
{
    CEnsembleChunkInstance* node = m_node;
    // The added 0.0078125 keeps a minimum delay at the knob's zero: 37.5 frames at 48000 Hz.
    const float id = node->m_id.GetModulatedNormalizedValue(sources) + 0.0078125f;
    const float ds = node->m_ds.GetModulatedNormalizedValue(sources);
    // Depths are cut to a quarter, so a full one swings the delay by up to a fortieth of a second.
    const float cd = node->m_cd.GetModulatedNormalizedValue(sources) * 0.25f;
    const float c2 = node->m_c2.GetModulatedNormalizedValue(sources) * 0.25f;
    const float sd = node->m_sd.GetModulatedNormalizedValue(sources) * 0.25f;
    const float s2 = node->m_s2.GetModulatedNormalizedValue(sources) * 0.25f;
    float W = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        targets[k] = static_cast<double>(id + W + cd * m_out1[k] + c2 * m_out2[k]) * m_delayScale;
        // Spacing adds up from voice to voice, with each voice's LFO outputs stretching the gap to
        // the next. Unmodulated with a spacing of 0.05, voices 0, 1 and 2 sit 0, 0.05 and 0.1 past
        // the base delay.
        W = W + ds + sd * m_out1[k] + s2 * m_out2[k];
    }
}

void CEnsembleEffect::SkipLFO(float rate, int frames, int32_t* phases, int32_t blocks) const
{
    const CWaveTableManager* library = GetWaveTableManager();
    const CWaveform* shape = library ? library->GetBasicShape(0) : nullptr;
    const CAudioBuffer* buffer = shape ? shape->GetAudioBuffer() : nullptr;
    const int32_t N = buffer ? buffer->GetLength(true) : 0;
    // The same table test as in RunLFO, which leaves the phases standing in these cases too.
    if (N <= 0 || (N & (N - 1)) != 0 || blocks <= 0)
        return;
    // The phases wrap at a power of two that divides 2^32: n steps are one step n times as long.
    const uint32_t M = (static_cast<uint32_t>(N) << 16) - 1;
    const uint32_t increment = static_cast<uint32_t>(TruncToInt(static_cast<float>(frames) * rate * static_cast<float>(N) *
                                                                (m_inverseSampleRate * 65536.0f)));
    for (int k = 0; k < 8; ++k)
        phases[k] = static_cast<int32_t>((static_cast<uint32_t>(phases[k]) + static_cast<uint32_t>(blocks) * increment) & M);
}

bool CEnsembleEffect::SkipSilentBlock(int frames)
{
    // False tells the rack to run the effect as usual.
    if (frames <= 0 || !m_node || IsBypassed())
        return false;
    // Not before the tone filters and the DC blocker have fallen to the silence level: the
    // drive would amplify what they hold when the input returns.
    const SEnsembleState& st = m_state;
    const float held = std::max({std::fabs(st.lowL), std::fabs(st.highL), std::fabs(st.lowR), std::fabs(st.highR),
                                 std::fabs(st.dcL), std::fabs(st.dcR)});
    if (!(held <= kEffectSilenceLevel))
        return false;
    // The same limit as in Process, so a slept block moves the LFOs as far as a processed one.
    frames = std::min(frames, 1024);
    // The LFOs are owed these blocks; they catch up when the ensemble runs again.
    if (m_sleptBlocks > 0 && frames != m_sleptFrames)
        CatchUpSleep();
    // The count covers blocks of one length only. After five blocks of 64 frames, one of 128 first
    // settles the five and then starts again at 1.
    m_sleptFrames = frames;
    ++m_sleptBlocks;
    if (m_context)
        m_context->GetDenormalNoiseBlock();
    return true;
}

void CEnsembleEffect::CatchUpSleep()
{
    if (m_sleptBlocks <= 0 || !m_node)
    {
        m_sleptBlocks = 0;
        return;
    }
    CEnsembleChunkInstance* node = m_node;
    // The parameters and modulation of this moment are applied to all blocks owed, since none were
    // recorded while asleep.
    const SourceValueTable sources = GetEffectSources(m_context, node);
    const int V = std::clamp(node->m_ns.GetIntValue(), 0, 6) + 2;
    const float ph = node->m_ph.GetModulatedNormalizedValue(sources);
    const float rate1 = node->m_mr.GetModulatedTableValue(sources, LfoRateCurve);
    const float rate2 = node->m_m2.GetModulatedTableValue(sources, LfoRateCurve);
    // All but the last block at once; the last leaves the LFOs and delays where a block would.
    SkipLFO(rate1, m_sleptFrames, m_phase1, m_sleptBlocks - 1);
    SkipLFO(rate2, m_sleptFrames, m_phase2, m_sleptBlocks - 1);
    // Ten blocks slept are nine skipped and one run here, which also fills the outputs the delay
    // targets need. With a single block the skips do nothing.
    RunLFO(rate1, ph, V, m_sleptFrames, m_phase1, m_out1);
    RunLFO(rate2, ph, V, m_sleptFrames, m_phase2, m_out2);
    double targets[8];
    ComputeDelayTargets(sources, targets);
    for (int k = 0; k < 8; ++k)
        m_previous[k] = targets[k];
    m_sleptBlocks = 0;
}

// One full line length: after that many silent frames each position has been overwritten with
// silence, and no voice can still reach an old sound.
int32_t CEnsembleEffect::GetSilenceHoldFrames() const { return static_cast<int32_t>(kEnsembleLineMask) + 1; }
