#include "modules/effects/EffectLfo.h"
#include "dsp/AudioBuffer.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "foundation/Numeric.h"
#include "engine/MidiEvents.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "modules/effects/EffectLFOParameters.h"
#include "presettree/ChunkInstance.h"
#include "waves/Waveform.h"
#include "waves/WaveTableManager.h"
#include <algorithm>

CEffectLFO::CEffectLFO(int32_t sampleRate, IRenderContext* const* context, EForm form)
    : m_outputOffset(form == kTremoloForm ? 1.0f : 0.0f),
      m_bias(form == kTremoloForm ? 0.0f : 1.0f),
      m_context(context)
{
    SetSampleRate(sampleRate);
}

void CEffectLFO::Bind(SEffectLFOParameters* group, CChunkInstance* chunk)
{
    m_group = group;
    m_chunk = chunk;
    if (!group)
        return;
    group->off.SetPendingValue(0);
    group->off.ApplyPendingValue();
    group->depth.SetPendingValue(kParameterFullScale);
    group->depth.ApplyPendingValue();
}

SEffectLFOSettings CEffectLFO::ReadSettings(SourceValueTable sources) const
{
    SEffectLFOSettings s;
    if (!m_group)
        return s;
    SEffectLFOParameters& g = *m_group;
    s.sync = g.sync.IsOn();
    s.rate = g.rate.GetModulatedTableValue(sources, LfoRateCurve);
    s.division = g.division.GetIntValue();
    s.modifier = g.modifier.GetIntValue();
    s.waveform = g.waveform.GetIntValue();
    s.depth = g.depth.GetModulatedTableValue(sources, LinearCurve);
    s.mute = g.off.IsOn();
    s.stereoOffset = g.stereoOffset.GetModulatedIntValue(sources);
    s.ratio = g.ratio.GetModulatedTableValue(sources, RateFactorCurve);
    return s;
}

void CEffectLFO::SetSampleRate(int32_t sampleRate)
{
    m_sampleRate = sampleRate > 0 ? sampleRate : 44100;
    m_inverseSampleRate = 1.0f / static_cast<float>(m_sampleRate);
}

void CEffectLFO::Reset()
{
    m_leftPhase = 0;
    m_rightPhase = 0;
}

void CEffectLFO::SetBlockLength(int32_t count)
{
    m_blockLength = std::clamp(count, 0, 32767);
}

float CEffectLFO::ComputeIncrement(const SEffectLFOSettings& s, double beatsPerSecond, int32_t cycleFrames) const
{
    const float perCycle = m_inverseSampleRate * 65536.0f * static_cast<float>(cycleFrames);
    if (s.sync)
    {
        const double division = SyncMultipliers[std::clamp(s.division, 0, 15)];
        const double modifier = SyncModeMultipliers[std::clamp(s.modifier, 0, 2)];
        return static_cast<float>(static_cast<double>(m_blockLength) * beatsPerSecond * division *
                                  static_cast<double>(perCycle) * modifier);
    }
    return perCycle * s.rate * static_cast<float>(m_blockLength);
}

void CEffectLFO::Step(const SEffectLFOSettings& s, float increment, uint32_t mask)
{
    m_leftPhase = static_cast<int32_t>((static_cast<uint32_t>(m_leftPhase) + static_cast<uint32_t>(TruncToInt(increment))) & mask);
    m_rightPhase = static_cast<int32_t>(
        (static_cast<uint32_t>(m_rightPhase) + static_cast<uint32_t>(TruncToInt(s.ratio * increment))) & mask);
}

int32_t CEffectLFO::Tick(const SEffectLFOSettings& s, double beatsPerSecond, const CAudioBuffer& shape,
                         float* destination)
{
    const int32_t cycle = shape.GetLength(true);
    if (cycle <= 0 || (cycle & (cycle - 1)) != 0)
    {
        destination[0] = destination[1] = m_outputOffset;
        return m_leftPhase;
    }
    const uint32_t mask = (static_cast<uint32_t>(cycle) << 16) - 1;
    const float increment = ComputeIncrement(s, beatsPerSecond, cycle);
    const float* samples = shape.GetSamples();
    const int32_t channels = shape.GetChannelCount();
    const float depth = s.mute ? 0.0f : s.depth * m_depthScale;
    const uint32_t positions[2] = {
        static_cast<uint32_t>(m_leftPhase),
        (static_cast<uint32_t>(m_rightPhase) + static_cast<uint32_t>(4 * cycle * s.stereoOffset)) & mask};
    for (int side = 0; side < 2; ++side)
    {
        const uint32_t p = positions[side];
        const int32_t i = static_cast<int32_t>(p >> 16);
        const float* w = HannXfadePairs + 2 * ((p >> 8) & 255);
        // The frame past the cycle's end is the buffer's first spare frame.
        const float a = samples[i * channels];
        const float b = samples[(i + 1) * channels];
        destination[side] = ((a * w[0] + m_bias) + b * w[1]) * depth + m_outputOffset;
    }
    Step(s, increment, mask);
    return m_leftPhase;
}

void CEffectLFO::Advance(const SEffectLFOSettings& s, double beatsPerSecond, const CAudioBuffer& shape)
{
    const int32_t cycle = shape.GetLength(true);
    if (cycle <= 0 || (cycle & (cycle - 1)) != 0)
        return;
    Step(s, ComputeIncrement(s, beatsPerSecond, cycle), (static_cast<uint32_t>(cycle) << 16) - 1);
}

const CAudioBuffer* CEffectLFO::PrepareBlock(SEffectLFOSettings& settings, double& beatsPerSecond) const
{
    SourceValueTable sources = nullptr;
    beatsPerSecond = 2.0;
    if (IRenderContext* context = GetSynth())
    {
        const int layer = m_chunk ? m_chunk->GetLayerIndex() : -1;
        if (const SModulationValues* values = context->GetModulationValues(layer))
            sources = values->values;
        beatsPerSecond = context->GetTempoBeatsPerSecond();
    }
    settings = ReadSettings(sources);
    const CWaveTableManager* library = GetWaveTableManager();
    if (!library)
        return nullptr;
    // The library looks shapes up without a range check; stored values may hold anything.
    const CWaveform* shape = library->GetBasicShape(std::clamp(settings.waveform, 0, 3));
    return shape ? shape->GetAudioBuffer() : nullptr;
}

int32_t CEffectLFO::Tick(float* destination)
{
    SEffectLFOSettings settings;
    double beatsPerSecond = 2.0;
    const CAudioBuffer* shape = PrepareBlock(settings, beatsPerSecond);
    if (!shape)
    {
        // No shape to read: the LFO rests at its centre.
        const float depth = settings.mute ? 0.0f : settings.depth * m_depthScale;
        destination[0] = destination[1] = m_bias * depth + m_outputOffset;
        return m_leftPhase;
    }
    return Tick(settings, beatsPerSecond, *shape, destination);
}

void CEffectLFO::Advance()
{
    SEffectLFOSettings settings;
    double beatsPerSecond = 2.0;
    if (const CAudioBuffer* shape = PrepareBlock(settings, beatsPerSecond))
        Advance(settings, beatsPerSecond, *shape);
}

void CEffectLFO::Skip(int32_t blocks)
{
    if (blocks <= 0)
        return;
    SEffectLFOSettings s;
    double beatsPerSecond = 2.0;
    const CAudioBuffer* shape = PrepareBlock(s, beatsPerSecond);
    const int32_t cycle = shape ? shape->GetLength(true) : 0;
    if (cycle <= 0 || (cycle & (cycle - 1)) != 0)
        return;
    // The phases wrap at a power of two that divides 2^32: n steps are one step n times as long.
    const uint32_t mask = (static_cast<uint32_t>(cycle) << 16) - 1;
    const float increment = ComputeIncrement(s, beatsPerSecond, cycle);
    const uint32_t n = static_cast<uint32_t>(blocks);
    m_leftPhase = static_cast<int32_t>(
        (static_cast<uint32_t>(m_leftPhase) + n * static_cast<uint32_t>(TruncToInt(increment))) & mask);
    m_rightPhase = static_cast<int32_t>(
        (static_cast<uint32_t>(m_rightPhase) + n * static_cast<uint32_t>(TruncToInt(s.ratio * increment))) & mask);
}
