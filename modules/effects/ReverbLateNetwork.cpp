#include "modules/effects/ReverbLateNetwork.h"

#include <algorithm>
#include <cmath>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/RingTaps.h"
#include "dsp/TableBuilders.h"
#include "foundation/Numeric.h"
#include "modules/effects/EffectKernels.h"

CAlignedFloats::~CAlignedFloats()
{
    FreeAligned(m_raw);
}

void CAlignedFloats::Allocate(int32_t count)
{
    FreeAligned(m_raw);
    m_raw = nullptr;
    m_data = AllocAlignedFloats(count, &m_raw);
    m_count = count;
}

void CAlignedFloats::Clear()
{
    if (m_data)
        std::fill(m_data, m_data + m_count, 0.0f);
}

namespace
{
const int32_t kDiffuserLengths[kReverbDiffuserStages] = {107, 149, 277, 379, 541};
const double kDiffuserSpread[kReverbDiffuserStages] = {0.025, 0.05, 0.075, 0.1, 0.125};
}  // namespace

CReverbLateNetwork::CReverbLateNetwork()
{
    m_diffuserMemory.Allocate(kReverbDiffuserStages * (kReverbDiffuserMask + 1));
    for (int k = 0; k < kReverbDiffuserStages; ++k)
    {
        m_stages[k].buffer = m_diffuserMemory.Get() + k * (kReverbDiffuserMask + 1);
        m_stages[k].length = kDiffuserLengths[k];
        m_stages[k].coefficient = 0.6f;
    }
    for (int j = 0; j < kReverbLineCount; ++j)
        m_lines[j].allpassLength = PrimeAtMostTable[700 + 50 * j];
}

void CReverbLateNetwork::Allocate(int32_t lineLength, int32_t allpassLength)
{
    if (lineLength == m_lineLength && allpassLength == m_allpassBufferLength && m_lineMemory.Get())
        return;
    m_lineMemory.Allocate(kReverbLineCount * lineLength);
    m_allpassMemory.Allocate(kReverbLineCount * allpassLength);
    m_lineLength = lineLength;
    m_allpassBufferLength = allpassLength;
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        SReverbLine& line = m_lines[j];
        line.buffer1 = m_lineMemory.Get() + static_cast<size_t>(j) * static_cast<size_t>(lineLength);
        line.mask1 = static_cast<uint32_t>(lineLength - 1);
        line.buffer2 = m_allpassMemory.Get() + static_cast<size_t>(j) * static_cast<size_t>(allpassLength);
        line.mask2 = static_cast<uint32_t>(allpassLength - 1);
        line.write1 &= static_cast<int32_t>(line.mask1);
        line.write2 &= static_cast<int32_t>(line.mask2);
    }
}

void CReverbLateNetwork::SetOversampling(int32_t factor)
{
    m_oversampling = std::clamp(factor, 1, 4);
    for (int k = 0; k < kReverbDiffuserStages; ++k)
    {
        m_stages[k].length = m_oversampling * kDiffuserLengths[k];
        m_stages[k].coefficient = 0.6f + 0.05f * static_cast<float>(m_oversampling - 1);
    }
}

void CReverbLateNetwork::Reset()
{
    for (SReverbDiffuserStage& stage : m_stages)
    {
        stage.write = 0;
        stage.read = -stage.length & kReverbDiffuserMask;
    }
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        m_drift[j].Restart(static_cast<float>(j) / 24.0f);
        SReverbLine& line = m_lines[j];
        line.target1 = line.start1 = -1;
        line.target2 = line.start2 = -1;
        line.write1 = line.write2 = 0;
        line.y = 0.0;
    }
}

void CReverbLateNetwork::ClearBuffers()
{
    m_diffuserMemory.Clear();
    m_lineMemory.Clear();
    m_allpassMemory.Clear();
}

void CReverbLateNetwork::ClearLowPassStates()
{
    for (SReverbLine& line : m_lines)
        line.y = 0.0;
}

void CReverbLateNetwork::Update(const SReverbLateInputs& in, const float* cutoffTangents)
{
    const float R = in.rate;
    const int32_t N = std::max(1, in.frames);
    const float spread = 1.0f - 0.99f * in.density;
    const float t60 = in.decaySeconds * 1000.0f;
    const float df = in.diffusion;
    const float dr = in.depth;
    const int32_t damping = std::clamp(in.damping, 0, kParameterFullScale);
    const int32_t c = TruncToInt(CutoffIndexTable()[damping >> 7]);
    const float depth1 = static_cast<float>(static_cast<double>((0.5f * dr + 0.75f) * R) * 0.001);
    const float depth2 = static_cast<float>(static_cast<double>((0.99f * dr + 0.01f) * R) * 0.0025);
    const int32_t s = std::clamp(in.speed, 0, kParameterFullScale);
    const float speed = ReadStepCurve(LfoRateCurve, s);
    const float blocksPerCycle = R / (speed * static_cast<float>(N));
    const int32_t shortest = TruncToInt(0.45f * blocksPerCycle);
    const int32_t longest = TruncToInt(0.55f * blocksPerCycle);
    const float dmin = 34.013607f * R * 0.001f;
    float step = ((68.027214f - 34.013607f) * spread + 34.013607f) * R * 0.001f - dmin;
    step *= 0.041666668f;
    const float W = R * t60 * 0.001f;
    m_decaySamples = TruncToInt(W);
    m_minimumDelay = TruncToInt(dmin);
    float d[kReverbLineCount];
    for (int i = 0; i < kReverbLineCount; ++i)
        d[i] = m_drift[i].NextWithRange(shortest, longest, 0.1f);
    m_allpassCoefficient = static_cast<float>(static_cast<double>(df) * 0.55 + 0.2);
    float nominal = dmin;
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        SReverbLine& line = m_lines[j];
        const float I = nominal + depth1;
        nominal += step;
        // The decay counts the whole loop: the allpass inside it holds the signal for about its
        // length over (1 - g) besides the main delay, which alone would ring twice as long as set.
        const float loop = I + static_cast<float>(line.allpassLength) / (1.0f - m_allpassCoefficient);
        const float K = std::exp(loop * -6.9077554f / W);
        line.feedback = K;
        const int32_t target1 = TruncToInt((depth1 * d[j] + I) * 65536.0f);
        line.start1 = line.target1 < 0 ? target1 : line.target1;
        line.target1 = target1;
        const int32_t target2 =
            TruncToInt(((d[kReverbLineCount - 1 - j] + 1.0f) * depth2 + static_cast<float>(line.allpassLength)) *
                       65536.0f);
        line.start2 = line.target2 < 0 ? target2 : line.target2;
        line.target2 = target2;
        const float w = cutoffTangents[((c - 16 * j) >> 1) + 4096];
        DesignOnePoleLowPass(w, K, &line.b0, &line.a1);
    }
    for (int k = 0; k < kReverbDiffuserStages; ++k)
        m_stages[k].coefficient = static_cast<float>(0.35 + static_cast<double>(df) * kDiffuserSpread[k] +
                                                     0.05 * static_cast<double>(m_oversampling - 1));
}

void CReverbLateNetwork::ProcessDiffuser(const float* left, const float* right, float* out, int frames,
                                         const float* noise)
{
    for (int i = 0; i < frames; ++i)
    {
        float x = left[i] + right[i];
        for (SReverbDiffuserStage& stage : m_stages)
        {
            const float a = stage.coefficient;
            const float z = stage.buffer[stage.read];
            const float w = x - a * z + noise[i];
            stage.buffer[stage.write] = w;
            x = a * w + z;
            stage.read = (stage.read + 1) & kReverbDiffuserMask;
            stage.write = (stage.write + 1) & kReverbDiffuserMask;
        }
        out[i] = x;
    }
}

namespace
{
// A 16.16 read from a line, linearly interpolated; the mask keeps any delay inside the buffer.
inline float ReadLine(const float* buffer, uint32_t mask, int32_t write, int32_t delay)
{
    const uint32_t positionMask = (mask << 16) | 65535u;
    const uint32_t q = ((static_cast<uint32_t>(write) << 16) - static_cast<uint32_t>(delay)) & positionMask;
    const uint32_t k = q >> 16;
    const float f = static_cast<float>(q & 65535u) / 65536.0f;
    return (1.0f - f) * buffer[k] + f * buffer[(k + 1) & mask];
}

// Running delays of one line over a block.
struct SLineRamp
{
    int32_t c1, s1, c2, s2;
};

inline SLineRamp StartRamp(const SReverbLine& line, int frames)
{
    return {line.start1, (line.target1 - line.start1) / frames, line.start2, (line.target2 - line.start2) / frames};
}

inline void StepLine(SReverbLine& line, SLineRamp& r, float g, float x, float& out, float n)
{
    const float rd = ReadLine(line.buffer1, line.mask1, line.write1, r.c1);
    const double y = static_cast<double>(rd) * line.b0 + static_cast<double>(line.a1) * line.y + static_cast<double>(n);
    const double s = line.y + y;
    line.y = y;
    out += static_cast<float>(s);
    const float u = ReadLine(line.buffer2, line.mask2, line.write2, r.c2);
    const double v = static_cast<double>(x) + s - static_cast<double>(g) * static_cast<double>(u) +
                     static_cast<double>(n);
    line.buffer2[line.write2] = static_cast<float>(v);
    line.write2 = static_cast<int32_t>(static_cast<uint32_t>(line.write2 + 1) & line.mask2);
    line.buffer1[line.write1] = static_cast<float>(v) * g + u + n;
    line.write1 = static_cast<int32_t>(static_cast<uint32_t>(line.write1 + 1) & line.mask1);
    r.c1 += r.s1;
    r.c2 += r.s2;
}
}  // namespace

void RunReverbLinePair(SReverbLine& even, SReverbLine& odd, float g, const float* in, float* outL, float* outR,
                       int frames, const float* noise)
{
    if (frames <= 0)
        return;
    SLineRamp re = StartRamp(even, frames), ro = StartRamp(odd, frames);
    for (int i = 0; i < frames; ++i)
    {
        StepLine(even, re, g, in[i], outL[i], noise[i]);
        StepLine(odd, ro, g, in[i], outR[i], noise[i]);
    }
}

void CReverbLateNetwork::ProcessLines(const float* in, float* outL, float* outR, int frames,
                                      const float* const noise[12])
{
    for (int p = 0; p < kReverbLineCount / 2; ++p)
        RunReverbLinePair(m_lines[2 * p], m_lines[2 * p + 1], m_allpassCoefficient, in, outL, outR, frames, noise[p]);
}
