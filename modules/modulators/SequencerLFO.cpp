/*
 * Turns a table of per-step settings into one control value per audio block. The node half
 * registers the parameters, clamps the loop bounds and repeat counts, and takes over settings from
 * older presets. The generator half reads those parameters afresh in RenderBlock, moves a sub-step
 * clock forward by one block, evaluates the current step's curve and passes it through quantising,
 * glide, noise and envelope. NoteOn and Stop reset the clock, random values and glide state that
 * RenderBlock then carries from block to block. The registration function at the end ties both
 * halves to one chunk type.
 */
#include "modules/modulators/SequencerLFO.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dsp/DspTables.h"
#include "engine/VoiceModules.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/modulators/AREnvelopeGenerator.h"
#include "modules/modulators/LFOGenerator.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"

namespace
{
using Q = CSequencerLFOChunkInstance;
// The order is shared by kStepRows and by the part numbers in CopyFrom, so a suffix cannot move
// alone. No suffix is longer than two characters, which with the step character and the terminator
// fills the four-byte keys of StepKey.
const char* const kStepSuffixes[Q::kKeysPerStep] = {"v", "f", "s", "w", "v2", "f2", "s2", "w2", "l"};

// "0v", "0f" ... "Vl", in registration order.
const char* StepKey(int step, int part)
{
    // Static storage keeps the returned key pointers valid for the rest of the program.
    static char keys[Q::kStepCount][Q::kKeysPerStep][4];
    // The initialiser of a function-local static runs once, so the keys are built on the first
    // call and only read afterwards.
    static const bool built = [] {
        for (int i = 0; i < Q::kStepCount; ++i)
            for (int k = 0; k < Q::kKeysPerStep; ++k)
                std::snprintf(keys[i][k], sizeof(keys[i][k]), "%c%s", SequencerStepCharacter(i), kStepSuffixes[k]);
        return true;
    }();
    (void)built;
    // There is no range check: step must be 0 to 31 and part 0 to 8.
    return keys[step][part];
}
}  // namespace

char SequencerStepCharacter(int i) { return static_cast<char>(i < 10 ? '0' + i : 'A' + (i - 10)); }

// ---- Node -------------------------------------------------------------------------------------

CSequencerLFOChunkInstance::CSequencerLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex, int flags)
    : CModulationSourceChunkInstance(description, CT_SEQUENCER_LFO, parent, key, name, shortName, layerIndex, flags,
                                     kBypass, kTrigger, kBipolar, "Sequencers")
{
    RegisterParameters();
    m_nameIndex = kName;
    SetSpecialIndexes(-1, -1, kInterface);
}

namespace
{
using S = SSequencerLFOStep;
// The numbers are offsets within one step, not parameter indexes. The keys are null here because
// StepKey supplies them for each repeat of these rows.
constexpr SParameterRow<S> kStepRows[] = {
    Row<&S::v>(0, nullptr),          Row<&S::f>(1, nullptr),  Row<&S::s>(2, nullptr),
    WaveformRow<&S::w>(3, nullptr),  Row<&S::v2>(4, nullptr), Row<&S::f2>(5, nullptr),
    Row<&S::s2>(6, nullptr),         WaveformRow<&S::w2>(7, nullptr), Row<&S::l>(8, nullptr),
};
static_assert(ParameterRowsInOrder(kStepRows, Q::kKeysPerStep));
}  // namespace

// Row order must equal the enum order, since parameters are fetched by index. The step rows repeat
// nine at a time from kFirstStep, so part p of step s is at kFirstStep + 9 * s + p: "2s" is at
// kFirstStep + 20.
constexpr SParameterRow<Q> Q::kParameterRows[] = {
    Row<&Q::m_st>(kShapeMode, "st"),
    Row<&Q::m_md>(kBipolar, "md"),
    Row<&Q::m_fq>(kRate, "fq"),
    Row<&Q::m_vl>(kLevel, "vl"),
    Row<&Q::m_dc>(kRandomDepth, "dc"),
    Row<&Q::m_nv>(kNoiseLevel, "nv"),
    Row<&Q::m_nc>(kNoiseColour, "nc"),
    Row<&Q::m_sm>(kSync, "sm"),
    Row<&Q::m_bm>(kSyncMultiplier, "bm"),
    Row<&Q::m_b3>(kSyncModifier, "b3"),
    TableRow<&Q::m_stages, kEnvelopeStageRows>(kDelayTime),
    Row<&Q::m_tr>(kTrigger, "tr"),
    Row<&Q::m_qt>(kQt, "qt"),
    Row<&Q::m_n1>(kGlide, "n1"),
    Row<&Q::m_wi>(kMorph, "wi"),
    Row<&Q::m_bd>(kBitDepth, "bd"),
    Row<&Q::m_gt>(kGate, "gt"),
    Row<&Q::m_em>(kEm, "em"),
    Row<&Q::m_by>(kBypass, "by"),
    Row<&Q::m_name>(kName, "name"),
    Row<&Q::m_ls>(kLoopStart, "ls"),
    Row<&Q::m_ns>(kLastStep, "ns"),
    RepeatRow<&Q::m_steps, kStepRows, &StepKey>(kFirstStep),
    Row<&Q::m_ui>(kInterface, "ui"),
};
static_assert(EnvelopeStagesInPlace<Q>());

void CSequencerLFOChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    // The index behind GetModulateable is resolved from the registered parameters, so this has to
    // come after the table. A failed registration returns before it.
    m_modulateable.Resolve(*this);
}

int32_t CSequencerLFOChunkInstance::GetStepRepeats(int i)
{
    // A negative count would make the sub-step divisor zero or negative.
    return std::max(0, GetStep(i).l.GetIntValue());
}

// Both bounds are clamped to valid step indexes but not ordered against each other, so the loop
// start may lie above the last step.
int32_t CSequencerLFOChunkInstance::GetLoopStart() const { return std::clamp(m_ls.GetIntValue(), 0, kStepCount - 1); }

int32_t CSequencerLFOChunkInstance::GetLastStep() const { return std::clamp(m_ns.GetIntValue(), 0, kStepCount - 1); }

void CSequencerLFOChunkInstance::UpgradeFromVersion(int version)
{
    // This applies to version 61 alone, while the test below covers everything before 71. A
    // version 61 preset therefore gets both changes.
    if (version == 61)
        m_n1.SetPendingValue(0);
    if (version < 71)
        ApplyLegacyInterfaceSize();
}

// Returns true once the settings are taken over. The general copy is tried first; the key-by-key
// conversion below runs only when that declines, and only for second-generation sequencer nodes.
bool CSequencerLFOChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    // The second generation's tree holds its sequencers as "Sequencer" nodes.
    const int type = other->GetChunkType();
    if ((type != CT_SEQUENCER && type != CT_SEQUENCER_LFO) || other->GetMetadataGeneration() != kSecondGeneration)
        return false;
    auto* master = dynamic_cast<CMasterChunkInstance*>(other->GetRoot(1));
    // Besides copying the value, this reports the pair of parameters to the master, if the root is
    // one. Without a master the value is still copied. A key missing on either side leaves the
    // parameter as it is.
    auto rename = [&](const char* key) {
        CParameter* theirs = other->FindParameter(key);
        CParameter* mine = FindParameter(key);
        if (!theirs || !mine)
            return;
        if (master)
            master->AddParameterRename(theirs, mine);
        mine->SetPendingValue(theirs->GetPendingValue());
    };
    // Copies the value alone, with no rename reported.
    auto copy = [&](const char* key, CParameter* mine) {
        if (CParameter* theirs = other->FindParameter(key))
            mine->SetPendingValue(theirs->GetPendingValue());
    };
    copy("st", &m_st);
    copy("tr", &m_tr);
    copy("md", &m_md);
    for (const char* key : {"fq", "vl", "dc", "nv", "nc", "wi", "n1", "bd", "gt"})
        rename(key);
    copy("em", &m_em);
    copy("sm", &m_sm);
    copy("bm", &m_bm);
    copy("b3", &m_b3);
    for (const char* key : {"dt", "at", "as", "rt", "rs", "fl"})
        rename(key);
    copy("ns", &m_ns);
    copy("ls", &m_ls);
    copy("qt", &m_qt);
    // The copy always starts with bypass off, whatever the source held.
    m_by.SetPendingValue(0);
    ApplyLegacyInterfaceSize();
    // The step waveforms are not taken over.
    for (int i = 0; i < kStepCount; ++i)
    {
        SSequencerLFOStep& s = m_steps[i];
        CParameter* mine[] = {&s.v, &s.f, &s.s, &s.v2, &s.f2, &s.s2, &s.l};
        // Each entry names the suffix for the parameter at the same place in the array above, and
        // 3 and 7 are the skipped waveforms. For step 0, k = 3 gives part 4, key "0v2", which goes
        // to s.v2.
        const int parts[] = {0, 1, 2, 4, 5, 6, 8};
        for (int k = 0; k < 7; ++k)
            copy(StepKey(i, parts[k]), mine[k]);
    }
    return true;
}

// ---- Generator --------------------------------------------------------------------------------

CSequencerLFO::CSequencerLFO(CSequencerLFOChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                             IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CControlGenerator(node, "Sequencers", 9, sampleRate, engine, context, layer, voice), m_seqNode(node)
{
    // "l" counts the extra passes, so one is added: a value of 3 plays the step's curve four
    // times.
    m_repeatsLeft = node->GetStepRepeats(0) + 1;
}

float CSequencerLFO::NextRandomUnit()
{
    // Without a context the value is a constant 0.5.
    return m_context ? static_cast<float>(m_context->NextRandom(0xFFFF)) / 65536.0f : 0.5f;
}

float CSequencerLFO::SubStepSamples(int32_t fq)
{
    float t;
    if (m_seqNode->GetPlain(Q::kSync)->IsOn())
    {
        // The clamps keep both values inside the divisor tables they index.
        const int bm = std::clamp(m_seqNode->GetPlain(Q::kSyncMultiplier)->GetIntValue(), 0, 15);
        const int b3 = std::clamp(m_seqNode->GetPlain(Q::kSyncModifier)->GetIntValue(), 0, 2);
        // Without a context a beat is half a second, or 120 beats per minute.
        const float samplesPerBeat = m_context ? m_context->GetSamplesPerBeat() : m_sampleRateFloat / 2.0f;
        // With both divisors at 1, a rate of 16256 makes the fraction 16384 / 16384, one beat
        // exactly; higher rates shorten the step. The added 128 keeps the divisor above zero at
        // rate 0.
        t = static_cast<float>(static_cast<double>(samplesPerBeat) * 16384.0 *
                               (static_cast<double>(SyncDivisors[bm]) * SyncModeDivisors[b3]) /
                               static_cast<double>(fq + 128));
    }
    else
    {
        t = m_sampleRateFloat / LfoRateHz(fq);
    }
    // Repeats divide the step's time and do not extend it: 12000 samples with "l" at 3 become four
    // sub-steps of 3000.
    return t / static_cast<float>(m_seqNode->GetStepRepeats(m_step) + 1);
}

void CSequencerLFO::RenderBlock()
{
    const int trigger = m_seqNode->GetPlain(Q::kTrigger)->GetIntValue();
    // When this returns true, none of the clock, curve or glide code below runs for the block.
    if (FollowLayerWide(trigger))
        return;
    const SourceValueTable src = Sources();
    const int32_t B = InternalBlockSize();
    m_blockSize = B;
    m_reciprocalBlockSize = 1.0f / static_cast<float>(B);

    const float Lv = LfoBitLevels(m_seqNode->GetModulateable(Q::kBitDepth)->GetModulatedValue(src));
    // Scaled like the position i below so the two compare directly. A gate of 0.5 becomes 131071
    // and lets the curve through for the first half of each sub-step.
    const int32_t gate = TruncToInt(m_seqNode->GetModulateable(Q::kGate)->GetModulatedValue(src) * 262143.0f);
    const float vl = m_seqNode->GetModulateable(Q::kLevel)->GetModulatedValue(src);
    const float nv = m_seqNode->GetModulateable(Q::kNoiseLevel)->GetModulatedValue(src);
    const bool bipolar = m_seqNode->GetPlain(Q::kBipolar)->IsOn();
    const bool bypass = m_seqNode->GetPlain(Q::kBypass)->IsOn();
    float m = m_subStepLength;
    const int32_t ls = m_seqNode->GetLoopStart();
    const int32_t ns = m_seqNode->GetLastStep();
    // Measured before the step can advance, so a new step's repeat count affects the length from
    // the next block on, where the rescaling carries the position over.
    const float t = SubStepSamples(m_seqNode->GetModulateable(Q::kRate)->GetModulatedIntValue(src));

    // A changed length rescales the elapsed samples: the position within the sub-step stays.
    m_subStepLength = t;
    // NoteOn and Stop leave a length of zero. Taking the new length instead skips the rescaling
    // and avoids a division by zero.
    if (m == 0.0f)
        m = t;
    // With 500 of 1000 samples elapsed, a new length of 2000 gives 1000 before the block is added.
    // Changes under one sample are ignored, so the truncation does not wear the elapsed time down
    // on tiny variations.
    m_subStepElapsed = static_cast<float>(B) + (std::fabs(t - m) >= 1.0f
                                                     ? static_cast<float>(TruncToInt(m_subStepElapsed * t / m))
                                                     : m_subStepElapsed);
    if (m_subStepElapsed >= t)
    {
        m_subStepElapsed -= t;
        // A sub-step shorter than a block crosses a boundary every block; keeping only the
        // remainder stops the elapsed time from growing without bound.
        if (m_subStepElapsed >= t)
            m_subStepElapsed = t > 0.0f ? std::fmod(m_subStepElapsed, t) : 0.0f;
        // At most one sub-step is counted per block, however many would have fitted. The step
        // moves on only when its passes are used up.
        if (--m_repeatsLeft <= 0)
        {
            ++m_step;
            // With a last step of 3 and a loop start of 2, the order is 0, 1, 2, 3, 2, 3. A loop
            // start above the last step makes the sequence stay on that start step.
            if (m_step > ns)
                m_step = ls;
            m_repeatsLeft = m_seqNode->GetStepRepeats(m_step) + 1;
        }
        // A new random value is taken for every sub-step, so repeats of the same step can differ
        // in height.
        m_randomPrevious = m_randomNext;
        m_randomNext = NextRandomUnit();
    }

    const float r = m_seqNode->GetModulateable(Q::kRandomDepth)->GetModulatedValue(src);
    // Depth 0 gives a factor of 1, and depth 0.5 with a random value of 0.5 gives 0.75. The factor
    // scales both ends of each curve.
    const float A = r * m_randomPrevious + (1.0f - r);
    const float D = m_subStepElapsed / m_subStepLength;
    const int32_t i = TruncToInt(D * 262143.0f);

    // The target stays 0 once the gate has closed or while bypassed. The glide below still runs,
    // so the output falls towards that target at the glide's speed.
    float E = 0.0f;
    if (!bypass && i <= gate)
    {
        SSequencerLFOStep& s = m_seqNode->GetStep(m_step);
        const float E1 = CurveShapeAt(s.v.GetUnitValue() * A, s.f.GetUnitValue() * A, i, s.s.GetValue());
        if (m_seqNode->GetPlain(Q::kShapeMode)->GetIntValue() == 0)
        {
            // Rounds down to a multiple of 1 / Lv for positive values: with Lv at 4, 0.7 becomes 2
            // / 4, or 0.5.
            E = static_cast<float>(TruncToInt(E1 * Lv)) / Lv;
        }
        else
        {
            const float E2 = CurveShapeAt(s.v2.GetUnitValue() * A, s.f2.GetUnitValue() * A, i, s.s2.GetValue());
            const float M = m_seqNode->GetModulateable(Q::kMorph)->GetModulatedValue(src);
            // The two curves are blended before quantising, so the result still lies on a level.
            // With M at 0.25, curves at 0.4 and 0.8 blend to 0.5.
            E = static_cast<float>(TruncToInt((E2 * M + E1 * (1.0f - M)) * Lv)) / Lv;
        }
    }

    // The glide time in blocks: a glide of 0.5 over a 6400-sample sub-step in blocks of 64 is 50
    // blocks.
    const float Fs = m_seqNode->GetModulateable(Q::kGlide)->GetModulatedValue(src) * m_subStepLength *
                     (1.0f / static_cast<float>(B));
    if (Fs != m_glideBlocks)
    {
        m_glideBlocks = Fs;
        // After Fs blocks 1% of the distance to a steady target remains; for 50 blocks the
        // coefficient is about 0.912. Zero makes the value jump at once. The power is recomputed
        // only when Fs changes.
        m_glideCoefficient = Fs > 0.0f ? std::pow(0.01f, 1.0f / Fs) : 0.0f;
    }
    m_glideValue = (1.0f - m_glideCoefficient) * E + m_glideCoefficient * m_glideValue;

    const float n = NoiseValue();
    const float e = DriveEnvelope(bypass);
    // Bipolar mode shifts the curve down by half before the level, so a closed gate settles at
    // -0.5 * vl, not at 0. The envelope scales curve and noise together.
    SetOwnValue(((bipolar ? m_glideValue - 0.5f : m_glideValue) * vl + n * nv) * e);

    AdvanceNoise();
    m_display[0] = static_cast<float>(ns + 1);
    // Step index plus position within the sub-step: halfway through a sub-step of step 3 reads
    // 3.5.
    m_display[1] = static_cast<float>(m_step) + D;
    m_rangeMaximum = vl + nv;
    m_rangeMinimum = bipolar ? -(vl + nv) : 0.0f;
    HoldPeak();
}

// Without a retrigger the step and the elapsed time run on from the previous note, but the pass
// count is reloaded in either case.
void CSequencerLFO::NoteOn(int16_t note, int16_t velocity)
{
    const int trigger = m_seqNode->GetPlain(Q::kTrigger)->GetIntValue();
    const int32_t ns = m_seqNode->GetLastStep();
    CMIDISynth::NoteOn(note, velocity);
    m_glideCoefficient = 1.0f;
    m_glideBlocks = 1.0f;
    if (m_retrigger)
    {
        m_subStepLength = 0.0f;
        m_subStepElapsed = 0.0f;
        m_randomPrevious = NextRandomUnit();
        m_randomNext = NextRandomUnit();
        // One of the first 16 steps; "ns" is read inside the steps, so the divisor is 1 at least.
        m_step = (trigger == 3 && m_context) ? static_cast<int32_t>((m_context->NextRandom(255) >> 4) %
                                                                     static_cast<uint32_t>(ns + 1))
                                              : 0;
    }
    // Must follow the choice of step above, because the count belongs to that step.
    m_repeatsLeft = m_seqNode->GetStepRepeats(m_step) + 1;
    if (m_restart)
        m_glideValue = 0.0f;
    ReseedNoise();
    StartEnvelope(note, velocity);
}

// The clock, random values and glide are reset for hard and soft stops alike; the flag only
// matters to the base class and the envelope.
void CSequencerLFO::Stop(bool hard)
{
    CMIDISynth::Stop(hard);
    m_step = 0;
    m_subStepLength = 0.0f;
    m_subStepElapsed = 0.0f;
    m_glideCoefficient = 1.0f;
    m_glideBlocks = 1.0f;
    m_randomPrevious = NextRandomUnit();
    m_randomNext = NextRandomUnit();
    m_glideValue = 0.0f;
    ReseedNoise();
    StopEnvelope(hard);
}

float CSequencerLFO::StepRate(bool modulated)
{
    const bool sync = m_seqNode->GetPlain(Q::kSync)->IsOn();
    // Modulation of the rate is left out when synced, even if the caller asks for it.
    const int32_t fq = (modulated && !sync) ? m_seqNode->GetModulateable(Q::kRate)->GetModulatedIntValue(Sources())
                                            : m_seqNode->GetPlain(Q::kRate)->GetValue();
    return RateHz(fq, sync, m_seqNode->GetPlain(Q::kSyncMultiplier)->GetIntValue(),
                  m_seqNode->GetPlain(Q::kSyncModifier)->GetIntValue());
}

float CSequencerLFO::GetAttackTime()
{
    const float rate = StepRate(true);
    // Based on one pass from step 0 to the last step: 16 steps at 8 steps per second give 2
    // seconds. A rate of zero contributes 0 and avoids the division.
    return EnvelopeTimeAtLeast(true, rate > 0.0f ? static_cast<float>(m_seqNode->GetLastStep() + 1) / rate : 0.0f);
}

float CSequencerLFO::GetReleaseTime()
{
    // Uses the unmodulated rate, unlike the attack time.
    const float rate = StepRate(false);
    return EnvelopeTimeAtLeast(false, rate > 0.0f ? static_cast<float>(m_seqNode->GetLastStep() + 1) / rate : 0.0f);
}

// Computed from the unmodulated settings, and either pointer may be null. A level of 0.8 with
// noise at 0.1 gives -0.9 to 0.9 when bipolar and 0 to 0.9 otherwise.
void CSequencerLFO::GetRange(float* minimum, float* maximum) const
{
    const float a = m_seqNode->GetPlain(Q::kLevel)->GetScaledValue();
    const float n = m_seqNode->GetPlain(Q::kNoiseLevel)->GetScaledValue();
    if (minimum)
        *minimum = m_seqNode->GetPlain(Q::kBipolar)->IsOn() ? -(a + n) : 0.0f;
    if (maximum)
        *maximum = a + n;
}

CSequencerLFO* CreateSequencerLFO(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                  CComplexMidiSynth* voice)
{
    return CreateControlGenerator<CSequencerLFO, CSequencerLFOChunkInstance>(node, context, layer, voice);
}

// Both creators are stored under the same chunk type, one for the preset node and one for the
// generator that plays it, so they have to be registered together.
void RegisterSequencerLfoCreators()
{
    SetChunkInstanceCreator(CT_SEQUENCER_LFO, MakeNodeWithoutTable<CSequencerLFOChunkInstance>);
    SetVoiceSourceCreator(CT_SEQUENCER_LFO, MakeControlGenerator<CSequencerLFO, CSequencerLFOChunkInstance>);
}
