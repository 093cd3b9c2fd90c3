#include "modules/effects/ReverbLateNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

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
    m_coefficientsValid = false;
    m_oversampling = std::clamp(factor, 1, 4);
    for (int k = 0; k < kReverbDiffuserStages; ++k)
    {
        m_stages[k].length = m_oversampling * kDiffuserLengths[k];
        m_stages[k].coefficient = 0.6f + 0.05f * static_cast<float>(m_oversampling - 1);
    }
}

void CReverbLateNetwork::Reset()
{
    m_coefficientsValid = false;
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

namespace
{
// The drift generators' segment range in blocks: 0.45 to 0.55 of a modulation cycle.
void DriftSegmentRange(const SReverbLateInputs& in, int32_t* shortest, int32_t* longest)
{
    const int32_t N = std::max(1, in.frames);
    const int32_t s = std::clamp(in.speed, 0, kParameterFullScale);
    const float speed = ReadStepCurve(LfoRateCurve, s);
    const float blocksPerCycle = in.rate / (speed * static_cast<float>(N));
    *shortest = TruncToInt(0.45f * blocksPerCycle);
    *longest = TruncToInt(0.55f * blocksPerCycle);
}
}  // namespace

void CReverbLateNetwork::SkipDrift(const SReverbLateInputs& in, int32_t blocks)
{
    int32_t shortest = 0, longest = 0;
    DriftSegmentRange(in, &shortest, &longest);
    for (CDriftGenerator& drift : m_drift)
        drift.SkipWithRange(blocks, shortest, longest, 0.1f);
}

bool CReverbLateNetwork::SameInputs(const SCoefficientInputs& a, const SCoefficientInputs& b)
{
    // Bit for bit: the values they were worked out from, not values that compare equal.
    auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof(float)) == 0; };
    return same(a.rate, b.rate) && same(a.decaySeconds, b.decaySeconds) && same(a.diffusion, b.diffusion) &&
           same(a.density, b.density) && same(a.depth, b.depth) && a.damping == b.damping &&
           a.oversampling == b.oversampling && a.tangents == b.tangents;
}

void CReverbLateNetwork::Update(const SReverbLateInputs& in, const float* cutoffTangents)
{
    const float R = in.rate;
    const float dr = in.depth;
    const float depth1 = static_cast<float>(static_cast<double>((0.5f * dr + 0.75f) * R) * 0.001);
    const float depth2 = static_cast<float>(static_cast<double>((0.99f * dr + 0.01f) * R) * 0.0025);
    int32_t shortest = 0, longest = 0;
    DriftSegmentRange(in, &shortest, &longest);
    float d[kReverbLineCount];
    for (int i = 0; i < kReverbLineCount; ++i)
        d[i] = m_drift[i].NextWithRange(shortest, longest, 0.1f);
    // The gains, damping and nominal delays follow the settings alone: worked out again only
    // when one of them moved.
    const SCoefficientInputs key{R, in.decaySeconds, in.diffusion, in.density, dr, in.damping, m_oversampling,
                                 cutoffTangents};
    if (!m_coefficientsValid || !SameInputs(key, m_coefficientInputs))
    {
        UpdateCoefficients(in, cutoffTangents, depth1);
        m_coefficientInputs = key;
        m_coefficientsValid = true;
    }
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        SReverbLine& line = m_lines[j];
        const float I = m_nominalDelays[j];
        const int32_t target1 = TruncToInt((depth1 * d[j] + I) * 65536.0f);
        line.start1 = line.target1 < 0 ? target1 : line.target1;
        line.target1 = target1;
        const int32_t target2 =
            TruncToInt(((d[kReverbLineCount - 1 - j] + 1.0f) * depth2 + static_cast<float>(line.allpassLength)) *
                       65536.0f);
        line.start2 = line.target2 < 0 ? target2 : line.target2;
        line.target2 = target2;
    }
}

void CReverbLateNetwork::UpdateCoefficients(const SReverbLateInputs& in, const float* cutoffTangents, float depth1)
{
    const float R = in.rate;
    const float spread = 1.0f - 0.99f * in.density;
    const float t60 = in.decaySeconds * 1000.0f;
    const float df = in.diffusion;
    const int32_t damping = std::clamp(in.damping, 0, kParameterFullScale);
    const int32_t c = TruncToInt(CutoffIndexTable()[damping >> 7]);
    const float dmin = 34.013607f * R * 0.001f;
    float step = ((68.027214f - 34.013607f) * spread + 34.013607f) * R * 0.001f - dmin;
    step *= 0.041666668f;
    const float W = R * t60 * 0.001f;
    m_decaySamples = TruncToInt(W);
    m_minimumDelay = TruncToInt(dmin);
    m_allpassCoefficient = static_cast<float>(static_cast<double>(df) * 0.55 + 0.2);
    float nominal = dmin;
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        SReverbLine& line = m_lines[j];
        const float I = nominal + depth1;
        nominal += step;
        m_nominalDelays[j] = I;
        // The decay counts the whole loop: the allpass inside it holds the signal for about its
        // length over (1 - g) besides the main delay, which alone would ring twice as long as set.
        const float loop = I + static_cast<float>(line.allpassLength) / (1.0f - m_allpassCoefficient);
        const float K = std::exp(loop * -6.9077554f / W);
        line.feedback = K;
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
    // Stage by stage over runs of frames shorter than every stage's delay, so that no frame
    // waits on the one before it; each frame still meets the stages in order.
    int32_t shortest = kReverbDiffuserMask + 1;
    for (const SReverbDiffuserStage& stage : m_stages)
        shortest = std::min(shortest, stage.length);
    const int run = std::min(shortest, 256);
    if (run < 4)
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
        return;
    }
    for (int i0 = 0; i0 < frames; i0 += run)
    {
        const int count = std::min(run, frames - i0);
        float* x = out + i0;
        const float* n = noise + i0;
        for (int t = 0; t < count; ++t)
            x[t] = left[i0 + t] + right[i0 + t];
        for (SReverbDiffuserStage& stage : m_stages)
        {
            const float a = stage.coefficient;
            float* buffer = stage.buffer;
            const int32_t read = stage.read, write = stage.write;
            if (read + count <= kReverbDiffuserMask + 1 && write + count <= kReverbDiffuserMask + 1)
            {
                const float* z = buffer + read;
                float* wOut = buffer + write;
                for (int t = 0; t < count; ++t)
                {
                    const float zt = z[t];
                    const float w = x[t] - a * zt + n[t];
                    wOut[t] = w;
                    x[t] = a * w + zt;
                }
            }
            else
            {
                for (int t = 0; t < count; ++t)
                {
                    const float zt = buffer[(read + t) & kReverbDiffuserMask];
                    const float w = x[t] - a * zt + n[t];
                    buffer[(write + t) & kReverbDiffuserMask] = w;
                    x[t] = a * w + zt;
                }
            }
            stage.read = (read + count) & kReverbDiffuserMask;
            stage.write = (write + count) & kReverbDiffuserMask;
        }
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

namespace
{
constexpr int kLineRun = 32;

// The interpolated reads of one line over a run: x = (1 - f) buffer[k] + f buffer[k + 1] at the
// 16.16 position (write + t) - delay, the delay stepping after each frame.
inline void ReadLineRun(const float* buffer, uint32_t mask, int32_t write, int32_t delay, int32_t step, int count,
                        float* out, int stride)
{
    const uint32_t positionMask = (mask << 16) | 65535u;
    for (int t = 0; t < count; ++t)
    {
        const uint32_t q = ((static_cast<uint32_t>(write + t) << 16) -
                            static_cast<uint32_t>(delay + t * step)) & positionMask;
        const uint32_t k = q >> 16;
        const float f = static_cast<float>(q & 65535u) / 65536.0f;
        out[t * stride] = (1.0f - f) * buffer[k] + f * buffer[(k + 1) & mask];
    }
}

// ReadLineRun four frames at a time: the same positions, weights and sums, lane by lane.
inline void ReadLineRunSse2(const float* buffer, uint32_t mask, int32_t write, int32_t delay, int32_t step, int count,
                            float* out)
{
    const int whole = count & ~3;
    const __m128i positionMask = _mm_set1_epi32(static_cast<int32_t>((mask << 16) | 65535u));
    const __m128i fraction = _mm_set1_epi32(65535);
    const __m128i maskV = _mm_set1_epi32(static_cast<int32_t>(mask));
    const __m128i one = _mm_set1_epi32(1);
    const __m128 unit = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(1.0f / 65536.0f);
    __m128i w = _mm_setr_epi32(write, write + 1, write + 2, write + 3);
    __m128i d = _mm_setr_epi32(delay, delay + step, delay + 2 * step, delay + 3 * step);
    const __m128i four = _mm_set1_epi32(4);
    const __m128i stepFour = _mm_set1_epi32(4 * step);
    const __m128i ramp = _mm_setr_epi32(0, 1, 2, 3);
    alignas(16) int32_t k0[4], k1[4];
    for (int t = 0; t < whole; t += 4)
    {
        const __m128i q = _mm_and_si128(_mm_sub_epi32(_mm_slli_epi32(w, 16), d), positionMask);
        const __m128i k = _mm_srli_epi32(q, 16);
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(q, fraction)), scale);
        __m128 a, b;
        // Mostly the four frames read four neighbouring places away from the buffer's end: two
        // loads of four then give the same values as eight single ones.
        const int32_t first = _mm_cvtsi128_si32(k);
        const __m128i together = _mm_add_epi32(_mm_set1_epi32(first), ramp);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(k, together)) == 0xFFFF && first + 4 <= static_cast<int32_t>(mask))
        {
            a = _mm_loadu_ps(buffer + first);
            b = _mm_loadu_ps(buffer + first + 1);
        }
        else
        {
            _mm_store_si128(reinterpret_cast<__m128i*>(k0), k);
            _mm_store_si128(reinterpret_cast<__m128i*>(k1), _mm_and_si128(_mm_add_epi32(k, one), maskV));
            a = _mm_setr_ps(buffer[k0[0]], buffer[k0[1]], buffer[k0[2]], buffer[k0[3]]);
            b = _mm_setr_ps(buffer[k1[0]], buffer[k1[1]], buffer[k1[2]], buffer[k1[3]]);
        }
        _mm_store_ps(out + t, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(unit, f), a), _mm_mul_ps(f, b)));
        w = _mm_add_epi32(w, four);
        d = _mm_add_epi32(d, stepFour);
    }
    if (whole < count)
        ReadLineRun(buffer, mask, write + whole, delay + whole * step, step, count - whole, out + whole, 1);
}

// The writes of one line over a run, from its low-pass sums and allpass reads: the output
// gains the sum, the allpass memory v = x + s - g u + n (double), the main memory v g + u + n.
inline void WriteLineRun(SReverbLine& line, const double* sums, const float* u, const float* x, const float* n,
                         float* out, float g, double gd, int count)
{
    float* buffer1 = line.buffer1;
    float* buffer2 = line.buffer2;
    const uint32_t mask1 = line.mask1, mask2 = line.mask2;
    const uint32_t write1 = static_cast<uint32_t>(line.write1), write2 = static_cast<uint32_t>(line.write2);
    int t = 0;
    if (write1 + static_cast<uint32_t>(count) <= mask1 + 1 && write2 + static_cast<uint32_t>(count) <= mask2 + 1)
    {
        const __m128d gv = _mm_set1_pd(gd);
        const __m128 gs = _mm_set1_ps(g);
        float* w1 = buffer1 + write1;
        float* w2 = buffer2 + write2;
        for (; t + 4 <= count; t += 4)
        {
            const __m128d s01 = _mm_load_pd(sums + t), s23 = _mm_load_pd(sums + t + 2);
            const __m128 u4 = _mm_load_ps(u + t);
            const __m128 x4 = _mm_loadu_ps(x + t);
            const __m128 n4 = _mm_loadu_ps(n + t);
            const __m128 o4 = _mm_add_ps(_mm_loadu_ps(out + t), _mm_movelh_ps(_mm_cvtpd_ps(s01), _mm_cvtpd_ps(s23)));
            _mm_storeu_ps(out + t, o4);
            const __m128d v01 = _mm_add_pd(
                _mm_sub_pd(_mm_add_pd(_mm_cvtps_pd(x4), s01), _mm_mul_pd(gv, _mm_cvtps_pd(u4))), _mm_cvtps_pd(n4));
            const __m128d v23 = _mm_add_pd(_mm_sub_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x4, x4)), s23),
                                                      _mm_mul_pd(gv, _mm_cvtps_pd(_mm_movehl_ps(u4, u4)))),
                                           _mm_cvtps_pd(_mm_movehl_ps(n4, n4)));
            const __m128 v4 = _mm_movelh_ps(_mm_cvtpd_ps(v01), _mm_cvtpd_ps(v23));
            _mm_storeu_ps(w2 + t, v4);
            _mm_storeu_ps(w1 + t, _mm_add_ps(_mm_add_ps(_mm_mul_ps(v4, gs), u4), n4));
        }
    }
    for (; t < count; ++t)
    {
        const double sum = sums[t];
        out[t] += static_cast<float>(sum);
        const double v = static_cast<double>(x[t]) + sum - gd * static_cast<double>(u[t]) + static_cast<double>(n[t]);
        buffer2[(write2 + static_cast<uint32_t>(t)) & mask2] = static_cast<float>(v);
        buffer1[(write1 + static_cast<uint32_t>(t)) & mask1] = static_cast<float>(v) * g + u[t] + n[t];
    }
    line.write1 = static_cast<int32_t>((write1 + static_cast<uint32_t>(count)) & mask1);
    line.write2 = static_cast<int32_t>((write2 + static_cast<uint32_t>(count)) & mask2);
}

// Whether every read of a ramp from start by step over frames, in runs of count, lies behind
// what the run writes: further back than the run, and not wrapping round onto it.
inline bool ReadsBehindRun(int32_t start, int32_t step, int frames, int count, uint32_t mask)
{
    const int32_t end = start + (frames - 1) * step;
    const int64_t shortest = std::min(start, end) >> 16;
    const int64_t longest = (std::max(start, end) >> 16) + 1;
    return shortest >= count + 2 && longest + count + 2 <= static_cast<int64_t>(mask) + 1;
}
}  // namespace

void CReverbLateNetwork::ProcessLines(const float* in, float* outL, float* outR, int frames,
                                      const float* const noise[12])
{
    if (frames <= 0)
        return;
    const float g = m_allpassCoefficient;
    // Runs shorter than every delay read in them: a run reads only what earlier runs wrote, so
    // its reads come first, then the twenty-four low-pass recursions side by side, then the
    // writes. Each line's own order of operations is that of the frame loop.
    SLineRamp ramps[kReverbLineCount];
    bool blocked = true;
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        ramps[j] = StartRamp(m_lines[j], frames);
        const int count = std::min(frames, kLineRun);
        blocked = blocked && ReadsBehindRun(ramps[j].c1, ramps[j].s1, frames, count, m_lines[j].mask1) &&
                  ReadsBehindRun(ramps[j].c2, ramps[j].s2, frames, count, m_lines[j].mask2);
    }
    if (!blocked)
    {
        for (int p = 0; p < kReverbLineCount / 2; ++p)
            RunReverbLinePair(m_lines[2 * p], m_lines[2 * p + 1], g, in, outL, outR, frames, noise[p]);
        return;
    }
    // Per line and run: main and allpass reads (line by line), the sums of the low-pass.
    alignas(16) float reads[kReverbLineCount][kLineRun];
    alignas(16) float allpassReads[kReverbLineCount][kLineRun];
    alignas(16) double sums[kReverbLineCount][kLineRun];
    // Lines 2p and 2p + 1 side by side: they share their noise block.
    __m128d y[kReverbLineCount / 2], b0[kReverbLineCount / 2], a1[kReverbLineCount / 2];
    for (int p = 0; p < kReverbLineCount / 2; ++p)
    {
        const SReverbLine& e = m_lines[2 * p];
        const SReverbLine& o = m_lines[2 * p + 1];
        y[p] = _mm_setr_pd(e.y, o.y);
        b0[p] = _mm_setr_pd(e.b0, o.b0);
        a1[p] = _mm_setr_pd(static_cast<double>(e.a1), static_cast<double>(o.a1));
    }
    const double gd = static_cast<double>(g);
    for (int i0 = 0; i0 < frames; i0 += kLineRun)
    {
        const int count = std::min(kLineRun, frames - i0);
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            const SReverbLine& line = m_lines[j];
            const SLineRamp& r = ramps[j];
            ReadLineRunSse2(line.buffer1, line.mask1, line.write1, r.c1, r.s1, count, reads[j]);
            ReadLineRunSse2(line.buffer2, line.mask2, line.write2, r.c2, r.s2, count, allpassReads[j]);
        }
        // The low-pass recursions, one frame at a time for all lines at once.
        for (int t = 0; t < count; ++t)
            for (int p = 0; p < kReverbLineCount / 2; ++p)
            {
                const __m128d r = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&reads[2 * p][t]),
                                                               _mm_load_ss(&reads[2 * p + 1][t])));
                const __m128d n = _mm_set1_pd(static_cast<double>(noise[p][i0 + t]));
                const __m128d yn = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r, b0[p]), _mm_mul_pd(a1[p], y[p])), n);
                const __m128d sum = _mm_add_pd(y[p], yn);
                _mm_storel_pd(&sums[2 * p][t], sum);
                _mm_storeh_pd(&sums[2 * p + 1][t], sum);
                y[p] = yn;
            }
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            SReverbLine& line = m_lines[j];
            WriteLineRun(line, sums[j], allpassReads[j], in + i0, noise[j >> 1] + i0, (j & 1) ? outR + i0 : outL + i0,
                         g, gd, count);
            ramps[j].c1 += count * ramps[j].s1;
            ramps[j].c2 += count * ramps[j].s2;
        }
    }
    alignas(16) double lanes[2];
    for (int p = 0; p < kReverbLineCount / 2; ++p)
    {
        _mm_store_pd(lanes, y[p]);
        m_lines[2 * p].y = lanes[0];
        m_lines[2 * p + 1].y = lanes[1];
    }
}
