/*
 * Shared arithmetic and state for stages that turn notes into timed note events. The free
 * functions cover step lengths, wrapping through held notes and octaves, and velocity mixing;
 * CNoteStage adds random draws, step timing, beat alignment and the writing of events. Timing and
 * velocity share one random state, so the order and number of draws decide the sequence a stage
 * produces. Missing layers, contexts and parameters are replaced by fixed fallback values.
 */
#include "modules/modulators/NoteStage.h"

#include <algorithm>
#include <cmath>

#include "engine/LayerNoteStages.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "foundation/Random.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

namespace notesteps
{
namespace
{
// Dotted entries are 1.5 times the straight entry seven places earlier, and triplet entries a
// third of the straight one fourteen places earlier: index 2 is 2.0, index 9 is 3.0 and index 16
// is 2/3.
const double kBeatsPerStep[kRateCount] = {
    8.0,       4.0,       2.0,       1.0,       0.5,       0.25,       0.125,       // straight
    12.0,      6.0,       3.0,       1.5,       0.75,      0.375,      0.1875,      // dotted
    8.0 / 3.0, 4.0 / 3.0, 2.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0, 1.0 / 12.0, 1.0 / 24.0, // triplet
};

// The first number equals the third divided by the second, as in 0.5 = 1 / 2 and 3.0 = 3 / 1; a
// new entry has to keep the three in agreement.
const SStepLength kStepLengths[kLengthCount] = {
    {0.25, 4, 1}, {1.0 / 3.0, 3, 1}, {0.5, 2, 1}, {1.0, 1, 1}, {2.0, 1, 2}, {3.0, 1, 3},
    {4.0, 1, 4},  {5.0, 1, 5},       {6.0, 1, 6}, {7.0, 1, 7}, {8.0, 1, 8},
};
}  // namespace

double BeatsPerStep(int rateIndex) { return kBeatsPerStep[std::clamp(rateIndex, 0, kRateCount - 1)]; }

const SStepLength& StepLength(int lengthIndex) { return kStepLengths[std::clamp(lengthIndex, 0, kLengthCount - 1)]; }

int ClampNoteRule(int rule) { return std::clamp(rule, 0, kNoteRuleCount - 1); }

// The stored value is one less than the count: 0 means one step, and kMaxSteps - 1 or more means
// kMaxSteps.
int StepCount(int ns) { return std::clamp(ns, 0, kMaxSteps - 1) + 1; }

bool IsStepCountCapped(int ns) { return ns > kMaxSteps - 1; }

// With 3 held notes and an octave range of 1, index 7 in octave 0 goes to 4 in octave 1, then to 1
// in octave 0. Index -1 in octave 0 becomes 2 in octave 1. With no held notes the loops could not
// end, so both values stay untouched.
void WrapNotePosition(int* index, int* octave, int heldCount, int octaveRange)
{
    if (heldCount <= 0)
        return;
    while (*index >= heldCount)
    {
        *index -= heldCount;
        if (++*octave > octaveRange)
            *octave = 0;
    }
    while (*index < 0)
    {
        *index += heldCount;
        if (--*octave < 0)
            *octave = octaveRange;
    }
}

int CombineVelocity(int mode, int played, int pattern)
{
    switch (std::clamp(mode, 0, 3))
    {
    case 1:
        return std::clamp(played, 0, 127);
    case 2:
        return std::clamp(played + pattern, 0, 127);
    case 3:
        // Multiplying before the integer division keeps the precision: 100 and 64 give 6400 / 127
        // = 50.
        return std::clamp(played * pattern / 127, 0, 127);
    default:
        return std::clamp(pattern, 0, 127);
    }
}
}  // namespace notesteps

CNoteStage::CNoteStage(CChunkInstance* node, CMidiLayer* layer, IRenderContext* context, CMidiSynthEngine* engine)
    : CChunkObject(node), m_layer(layer), m_context(context), m_engine(engine)
{
    if (engine)
        m_sampleRate = engine->GetSampleRate();
    else if (context)
        m_sampleRate = context->GetInternalSampleRate();
    // A positive rate is needed because the beat length and the alignment tolerance are derived
    // from it.
    if (m_sampleRate <= 0)
        m_sampleRate = 44100;
}

void CNoteStage::SetStageBlockSizes(int subBlockLength, int blockLength)
{
    // ComputeStepTiming uses this as its shortest duration, so at least 1 means no step or note of
    // zero length.
    m_subBlockLength = std::max(1, subBlockLength);
    m_blockLength = std::max(0, blockLength);
}

double CNoteStage::Draw()
{
    // Each stage draws from its own generator: sharing the instance's would make what one
    // stage draws depend on how many draws the other made in the same host block.
    m_random = NextRandomState(m_random);
    // The largest case is 16383 * 16385 = 268435455, one less than the divisor, so a draw runs
    // from 0 to just below 1. A test such as draw > chance therefore never succeeds for a chance
    // of 1.
    return static_cast<double>(m_random & 0x3FFF) * 16385.0 / 268435456.0;
}

void CNoteStage::SeedDraws(uint32_t salt)
{
    // The same layer and salt give the same sequence again; without a layer the index is 0 and the
    // seed is the salt alone.
    m_random = static_cast<uint32_t>(GetLayerIndex()) * 7919u + salt;
}

double CNoteStage::DrawIn(CModulateableParameter* value, CModulateableParameter* spread)
{
    const double r = Draw();
    return notesteps::RandomIn(Modulated(value), Modulated(spread), r);
}

float CNoteStage::Modulated(CModulateableParameter* parameter) const
{
    if (!parameter)
        return 0.0f;
    if (!m_layer)
        return parameter->GetUnitValue();
    return parameter->GetModulatedValue(m_layer->GetModulationValues()->values);
}

int CNoteStage::IntValue(const CParameter* parameter)
{
    if (!parameter)
        return 0;
    // Short values (a pattern's step count) are stored unscaled.
    return parameter->GetType() == PT_SHORT ? parameter->GetValue() : parameter->GetIntValue();
}

bool CNoteStage::IsOn(const CParameter* parameter)
{
    if (!parameter)
        return false;
    return parameter->GetType() == PT_SHORT ? parameter->GetValue() != 0 : parameter->IsOn();
}

float CNoteStage::UnitValue(const CParameter* parameter)
{
    return parameter ? std::clamp(parameter->GetUnitValue(), 0.0f, 1.0f) : 0.0f;
}

double CNoteStage::GetSamplesPerBeat() const
{
    const double samples = m_context ? static_cast<double>(m_context->GetSamplesPerBeat()) : 0.0;
    // Without a usable tempo a beat lasts half a second, or 22050 samples at 44.1 kHz.
    return samples > 0.0 ? samples : static_cast<double>(m_sampleRate) / 2.0;
}

bool CNoteStage::IsLockToBeatOn() const
{
    return m_engine && m_context && m_engine->GetGlobalSetting(kSettingArpLockToBeat) != 0 &&
           m_context->GetSongPosition() >= 0.0f;
}

int64_t CNoteStage::LockToBeatDelay(int64_t eventTime, double samplesPerStep, double beatsPerStep) const
{
    if (samplesPerStep <= 0.0 || beatsPerStep <= 0.0 || !m_context)
        return 0;
    // p is the event's position counted in steps from the start of the song. With 6000 samples per
    // step and p = 2.5, the step began at 12000 and the event lies at 15000, so the delay to the
    // next step is 3000.
    const double p = static_cast<double>(eventTime) / samplesPerStep +
                     static_cast<double>(m_context->GetSongPosition()) / beatsPerStep;
    const double s0 = std::floor(p) * samplesPerStep;
    const double x = p * samplesPerStep;
    const int64_t start = static_cast<int64_t>(std::floor(s0));
    const int64_t position = static_cast<int64_t>(std::floor(x));
    // An event at most 1/300 second after the step start, 147 samples at 44.1 kHz, counts as on
    // time; otherwise it would wait for almost a whole step.
    if (position - start <= m_sampleRate / 300)
        return 0;
    const int64_t delay = static_cast<int64_t>(std::floor(s0 + samplesPerStep)) - position;
    return std::max<int64_t>(0, delay);
}

CNoteStage::SStepTiming CNoteStage::ComputeStepTiming(int lengthIndex, int slotStart, int slotEnd,
                                                      double samplesPerStep, float holdChance,
                                                      CModulateableParameter* swing,
                                                      CModulateableParameter* swingSpread,
                                                      CModulateableParameter* gate,
                                                      CModulateableParameter* gateSpread)
{
    const double g = DrawIn(swing, swingSpread) * samplesPerStep * 0.75;
    double d = notesteps::StepLength(lengthIndex).factor * samplesPerStep;
    // Every odd slot of the swing grid is pushed late.
    if (slotStart & 1)
        d -= g;
    if (slotEnd & 1)
        d += g;
    double factor = 1.0;
    // When the draw does not exceed holdChance the note fills the step. The gate is drawn only in
    // the other case, so a call uses two or three draws.
    if (Draw() > static_cast<double>(holdChance))
        factor = DrawIn(gate, gateSpread);
    SStepTiming timing;
    timing.stepDuration = std::max<int64_t>(m_subBlockLength, static_cast<int64_t>(std::floor(d)));
    timing.noteDuration = std::max<int64_t>(m_subBlockLength, static_cast<int64_t>(std::floor(factor * d)));
    return timing;
}

int CNoteStage::ComputeStepVelocity(int mode, int played, float patternVelocity, float triggerChance,
                                    CModulateableParameter* amount, CModulateableParameter* spread)
{
    // Both draws happen before the chance is tested, so a step that stays silent uses up as many
    // random values as one that sounds.
    const double r1 = Draw();
    const double v = DrawIn(amount, spread);
    const int pattern = static_cast<int>(static_cast<double>(patternVelocity) * v * 127.0 + 0.49);
    if (r1 > static_cast<double>(triggerChance))
        return 0;
    return notesteps::CombineVelocity(mode, played, pattern);
}

int CNoteStage::ApplyVelocityCurve(int velocity) const
{
    return m_context ? m_context->ApplyVelocityCurve(velocity) : std::clamp(velocity, 0, 127);
}

int CNoteStage::GetLayerIndex() const { return m_layer ? m_layer->GetLayerIndex() : 0; }

uint8_t CNoteStage::GetLegatoFlag() const { return m_layer ? m_layer->GetSlideFlag() : 0; }

bool CNoteStage::Write(SNoteEvent* out, int* count, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3,
                       int64_t time, int16_t arpeggiatorStep, int16_t sequencerStep, int16_t sequencerPattern,
                       uint8_t slide) const
{
    // A full buffer drops the event and leaves the count unchanged, which the caller learns only
    // from the false result.
    if (*count >= ILayerNoteStage::kOutputCapacity)
        return false;
    SNoteEvent& e = out[(*count)++];
    // Resets the whole slot first, so fields not assigned below do not keep values from an earlier
    // use of the array.
    e = SNoteEvent{};
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.data3 = data3;
    e.time = time;
    e.layerIndex = static_cast<int16_t>(GetLayerIndex());
    e.arpeggiatorStep = arpeggiatorStep;
    e.sequencerStep = sequencerStep;
    e.sequencerPattern = sequencerPattern;
    e.glide = slide;
    return true;
}
