/*
 * Turns a stereo feed into a decaying tail using state that lives in ring buffers between blocks.
 * Allocate and Reset must come before any audio; after that, each block calls Update once and then
 * ProcessLines, with ProcessDiffuser preparing a mono feed. Update leaves a start and a target
 * delay in every line, and the line kernels glide from one to the other. ProcessLines picks
 * between a frame-by-frame kernel, which works for short delays, and a run-based SIMD kernel,
 * which needs every read to lie clear of the run's own writes.
 */
#include "modules/effects/ReverbLateNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/RingTaps.h"
#include "dsp/SimdDispatch.h"
#include "dsp/TableBuilders.h"
#include "foundation/Numeric.h"
#include "modules/effects/EffectKernels.h"

// m_raw is the pointer AllocAlignedFloats handed back for freeing; m_data is the one to read and
// write through, so it is never passed to FreeAligned.
CAlignedFloats::~CAlignedFloats()
{
    FreeAligned(m_raw);
}

// The old block goes before the new one is obtained, so its contents are lost and every pointer
// taken from Get earlier is dangling. Owners must set their derived pointers again, as
// CReverbLateNetwork::Allocate does for its lines.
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
// Stage delays in frames at 1x, all prime, so that their echoes rarely coincide. At the largest
// factor of 4 the longest becomes 2164, which still fits the 4096-float ring.
const int32_t kDiffuserLengths[kReverbDiffuserStages] = {107, 149, 277, 379, 541};
// How far full diffusion raises each stage's coefficient above its 0.35 base: the later the stage,
// the stronger the effect.
const double kDiffuserSpread[kReverbDiffuserStages] = {0.025, 0.05, 0.075, 0.1, 0.125};
}  // namespace

CReverbLateNetwork::CReverbLateNetwork()
{
    // One block of 5 * 4096 floats is cut into five rings. Read and write indexes both stay 0
    // here, which would act as a delay of the full 4096 frames, so Reset has to run before
    // ProcessDiffuser.
    m_diffuserMemory.Allocate(kReverbDiffuserStages * (kReverbDiffuserMask + 1));
    for (int k = 0; k < kReverbDiffuserStages; ++k)
    {
        m_stages[k].buffer = m_diffuserMemory.Get() + k * (kReverbDiffuserMask + 1);
        m_stages[k].length = kDiffuserLengths[k];
        m_stages[k].coefficient = 0.6f;
    }
    // Table entries 700, 750 and so on up to 1850 give each line a different allpass length. These
    // stay fixed for the object's life, while the main delays follow rate, depth and density.
    for (int j = 0; j < kReverbLineCount; ++j)
        m_lines[j].allpassLength = PrimeAtMostTable[700 + 50 * j];
}

void CReverbLateNetwork::Allocate(int32_t lineLength, int32_t allpassLength)
{
    // Equal sizes keep the buffers and the tail in them; use ClearBuffers to silence it.
    if (lineLength == m_lineLength && allpassLength == m_allpassBufferLength && m_lineMemory.Get())
        return;
    // The lines write at the same index together: buffers a power of two apart would put all
    // those writes into one cache set. Each line starts one cache line further on, the allpass
    // buffers past the main lines' sets.
    constexpr size_t kStagger = 16;
    const size_t lineSpan = static_cast<size_t>(lineLength) + kStagger;
    const size_t allpassSpan = static_cast<size_t>(allpassLength) + kStagger;
    // 768 floats, or 48 cache lines: the main lines use offsets 0 to 23 and the allpass buffers
    // start at 48.
    const size_t allpassStart = 2 * kReverbLineCount * kStagger;
    m_lineMemory.Allocate(static_cast<int32_t>(kReverbLineCount * lineSpan));
    m_allpassMemory.Allocate(static_cast<int32_t>(allpassStart + kReverbLineCount * allpassSpan));
    m_lineLength = lineLength;
    m_allpassBufferLength = allpassLength;
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        SReverbLine& line = m_lines[j];
        line.buffer1 = m_lineMemory.Get() + static_cast<size_t>(j) * lineSpan;
        // Length minus one works as a wrap mask only for a power of two: 4096 gives 4095, all low
        // bits set.
        line.mask1 = static_cast<uint32_t>(lineLength - 1);
        line.buffer2 = m_allpassMemory.Get() + allpassStart + static_cast<size_t>(j) * allpassSpan;
        line.mask2 = static_cast<uint32_t>(allpassLength - 1);
        // The write indexes survive reallocation, so they are folded into the new size; an index
        // from a longer buffer would otherwise write out of bounds.
        line.write1 &= static_cast<int32_t>(line.mask1);
        line.write2 &= static_cast<int32_t>(line.mask2);
    }
}

// Changes the stage lengths but not their read indexes, so Reset must follow before the next
// ProcessDiffuser: its run length trusts that each read index trails the write index by the
// stage's length. The coefficient set here holds until the next Update, which recomputes it
// because the cached key is marked invalid.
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

// Rewinds positions, drift and filter states but leaves the audio memory as it is; ClearBuffers
// empties that.
void CReverbLateNetwork::Reset()
{
    m_coefficientsValid = false;
    for (SReverbDiffuserStage& stage : m_stages)
    {
        stage.write = 0;
        // Puts the read index one stage length behind the write index, modulo the ring: a length
        // of 107 gives -107 & 4095 = 3989.
        stage.read = -stage.length & kReverbDiffuserMask;
    }
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        m_drift[j].Restart(static_cast<float>(j) / 24.0f);
        SReverbLine& line = m_lines[j];
        // A negative value means there is no previous delay, so the next Update starts the ramp on
        // its target instead of gliding from a stale one.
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
    // Keeps the division below from meeting a zero block size.
    const int32_t N = std::max(1, in.frames);
    const int32_t s = std::clamp(in.speed, 0, kParameterFullScale);
    const float speed = ReadStepCurve(LfoRateCurve, s);
    // A rate of 48000, blocks of 64 frames and a speed of 1 give 750 blocks per cycle, hence
    // segments of 337 to 412 blocks.
    const float blocksPerCycle = in.rate / (speed * static_cast<float>(N));
    *shortest = TruncToInt(0.45f * blocksPerCycle);
    *longest = TruncToInt(0.55f * blocksPerCycle);
}
}  // namespace

// The segment range and the 0.1f must stay the same as in Update, or the drift after a sleep would
// differ from that of a network that kept running.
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
    // A bitwise test lets a NaN match itself, so it does not force a recalculation every block,
    // while 0.0 and -0.0 count as different. The tangent table is compared by address, so new
    // values written into the same table go unnoticed.
    return same(a.rate, b.rate) && same(a.decaySeconds, b.decaySeconds) && same(a.diffusion, b.diffusion) &&
           same(a.density, b.density) && same(a.depth, b.depth) && a.damping == b.damping &&
           a.oversampling == b.oversampling && a.tangents == b.tangents;
}

// The drift generators advance on every call, even when the cached coefficients are reused;
// calling this twice for one block would move the modulation on twice and drop a ramp.
void CReverbLateNetwork::Update(const SReverbLateInputs& in, const float* cutoffTangents)
{
    const float R = in.rate;
    const float dr = in.depth;
    // Main delay swing in frames, 0.75 to 1.25 ms: 36 to 60 frames at a rate of 48000.
    const float depth1 = static_cast<float>(static_cast<double>((0.5f * dr + 0.75f) * R) * 0.001);
    // Allpass swing in frames, 0.025 to 2.5 ms: 1.2 to 120 frames at 48000.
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
    // depth1 needs no place in the key, as it depends on rate and depth alone, and both are in it.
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
        // 16.16 fixed point: a nominal delay of 1500 with depth1 at 60 and a drift of 0.5 gives
        // 1530 frames, stored as 1530 * 65536.
        const int32_t target1 = TruncToInt((depth1 * d[j] + I) * 65536.0f);
        // Starting where the last block was headed keeps the delay continuous across blocks,
        // without a jump in the read position.
        line.start1 = line.target1 < 0 ? target1 : line.target1;
        line.target1 = target1;
        // The mirrored drift index makes a line's two delays move differently. Adding 1 means a
        // drift of -1 leaves the allpass at its base length and higher values only lengthen it.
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
    // Runs from 1 at density 0 down to 0.01 at density 1, bunching the line delays together
    // without making them equal.
    const float spread = 1.0f - 0.99f * in.density;
    const float t60 = in.decaySeconds * 1000.0f;
    const float df = in.diffusion;
    const int32_t damping = std::clamp(in.damping, 0, kParameterFullScale);
    // The shift maps the raw range 0..16256 onto table indexes 0..127.
    const int32_t c = TruncToInt(CutoffIndexTable()[damping >> 7]);
    const float dmin = 34.013607f * R * 0.001f;
    // The step shares the distance from the shortest delay among 24 lines. At 48000 and density 0
    // the shortest is about 1632.7 frames and the step about 68, so the last line lies near 3197,
    // before depth1 is added.
    float step = ((68.027214f - 34.013607f) * spread + 34.013607f) * R * 0.001f - dmin;
    step *= 0.041666668f;
    const float W = R * t60 * 0.001f;
    m_decaySamples = TruncToInt(W);
    m_minimumDelay = TruncToInt(dmin);
    // Lies between 0.2 and 0.75, and must be set before the loop, which divides by one minus it.
    m_allpassCoefficient = static_cast<float>(static_cast<double>(df) * 0.55 + 0.2);
    float nominal = dmin;
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        SReverbLine& line = m_lines[j];
        // Adding the swing to the nominal delay means a drift of -1 brings the line back to its
        // nominal value, not below it.
        const float I = nominal + depth1;
        nominal += step;
        m_nominalDelays[j] = I;
        // The decay counts the whole loop: the allpass inside it holds the signal for about its
        // length over (1 - g) besides the main delay, which alone would ring twice as long as set.
        const float loop = I + static_cast<float>(line.allpassLength) / (1.0f - m_allpassCoefficient);
        // 6.9077554 is ln 1000, so the level falls by 60 dB over W frames. With W at 96000 and a
        // loop of 4800 the signal goes round 20 times, and K of about 0.708 to the 20th power is
        // 0.001.
        const float K = std::exp(loop * -6.9077554f / W);
        line.feedback = K;
        const float w = cutoffTangents[((c - 16 * j) >> 1) + 4096];
        DesignOnePoleLowPass(w, K, &line.b0, &line.a1);
    }
    // The largest value, with full diffusion at 4x in the last stage, is 0.35 + 0.125 + 0.15 =
    // 0.625; staying below 1 keeps the allpass recursion stable.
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
    // At 1x the shortest stage limits a run to 107 frames; at 4x it is 428 and the cap of 256
    // applies.
    const int run = std::min(shortest, 256);
    // Very short stages go frame by frame. This also covers a length of 0, with which the run loop
    // below would never advance.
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
        // The stages work in place in the output, each taking the previous one's result as its
        // input, so the noise block must not overlap out.
        float* x = out + i0;
        const float* n = noise + i0;
        for (int t = 0; t < count; ++t)
            x[t] = left[i0 + t] + right[i0 + t];
        for (SReverbDiffuserStage& stage : m_stages)
        {
            const float a = stage.coefficient;
            float* buffer = stage.buffer;
            const int32_t read = stage.read, write = stage.write;
            // A run that ends exactly at the ring's end still counts as contiguous: read 3989 with
            // 107 frames reaches 4096.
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
            // Both indexes move by the same count, which preserves the stage's delay.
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
    // Unsigned arithmetic lets the position wrap below zero. With mask 4095, write index 10 and a
    // delay of 20.25, the position is -10.25, which becomes 4085.75: k is 4085 and f is 0.75.
    const uint32_t q = ((static_cast<uint32_t>(write) << 16) - static_cast<uint32_t>(delay)) & positionMask;
    const uint32_t k = q >> 16;
    const float f = static_cast<float>(q & 65535u) / 65536.0f;
    return (1.0f - f) * buffer[k] + f * buffer[(k + 1) & mask];
}

inline SReverbLineRamp StartRamp(const SReverbLine& line, int frames)
{
    // The division truncates, so a ramp can end short of its target by less than frames units of
    // 1/65536. The error does not build up, because the next block starts from the exact target.
    // Callers must rule out zero frames first.
    return {line.start1, (line.target1 - line.start1) / frames, line.start2, (line.target2 - line.start2) / frames};
}

inline void StepLine(SReverbLine& line, SReverbLineRamp& r, float g, float x, float& out, float n)
{
    const float rd = ReadLine(line.buffer1, line.mask1, line.write1, r.c1);
    const double y = static_cast<double>(rd) * line.b0 + static_cast<double>(line.a1) * line.y + static_cast<double>(n);
    // Adding the previous state to the new one puts a zero at half the sample rate; line.y must
    // therefore be overwritten only after this sum.
    const double s = line.y + y;
    line.y = y;
    out += static_cast<float>(s);
    const float u = ReadLine(line.buffer2, line.mask2, line.write2, r.c2);
    // Together with the buffer1 write below this forms the allpass: v goes into its memory, and g
    // * v + u returns to the main delay, closing the loop.
    const double v = static_cast<double>(x) + s - static_cast<double>(g) * static_cast<double>(u) +
                     static_cast<double>(n);
    line.buffer2[line.write2] = static_cast<float>(v);
    line.write2 = static_cast<int32_t>(static_cast<uint32_t>(line.write2 + 1) & line.mask2);
    // Uses v after narrowing to float, the same value the allpass memory holds; the run kernel
    // does likewise so that results agree.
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
    // The ramps are local copies: the lines' own start and target stay untouched for the next
    // Update.
    SReverbLineRamp re = StartRamp(even, frames), ro = StartRamp(odd, frames);
    for (int i = 0; i < frames; ++i)
    {
        StepLine(even, re, g, in[i], outL[i], noise[i]);
        StepLine(odd, ro, g, in[i], outR[i], noise[i]);
    }
}

namespace
{
#include "modules/effects/ReverbLineRuns.h"

// Whether every read of a ramp from start by step over frames, in runs of count, lies behind
// what the run writes: further back than the run, and not wrapping round onto it.
inline bool ReadsBehindRun(int32_t start, int32_t step, int frames, int count, uint32_t mask)
{
    // The ramp is linear, so its first and last frames hold its extremes.
    const int32_t end = start + (frames - 1) * step;
    const int64_t shortest = std::min(start, end) >> 16;
    // One more frame covers the older neighbour that interpolation reads when the delay has a
    // fraction.
    const int64_t longest = (std::max(start, end) >> 16) + 1;
    // For runs of 32 the delay must be at least 34 frames and, with a mask of 4095, longest at
    // most 4062. The margin of two leaves room for the interpolation neighbour at either end.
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
    SReverbLineRamp ramps[kReverbLineCount];
    bool blocked = true;
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        ramps[j] = StartRamp(m_lines[j], frames);
        const int count = std::min(frames, kLineRun);
        // A single line with too short or too long a delay sends all twenty-four to the pair
        // kernel.
        blocked = blocked && ReadsBehindRun(ramps[j].c1, ramps[j].s1, frames, count, m_lines[j].mask1) &&
                  ReadsBehindRun(ramps[j].c2, ramps[j].s2, frames, count, m_lines[j].mask2);
    }
    if (!blocked)
    {
        // Here each frame's writes finish before the next frame reads, so delays shorter than a
        // run are handled correctly.
        for (int p = 0; p < kReverbLineCount / 2; ++p)
            RunReverbLinePair(m_lines[2 * p], m_lines[2 * p + 1], g, in, outL, outR, frames, noise[p]);
        return;
    }
    const PFNReverbLineRuns run = GetSimdLevel() == ESimdLevel::Avx2 ? &RunReverbLineRunsAvx2 : &RunReverbLineRunsSse2;
    run(m_lines, ramps, g, in, outL, outR, frames, noise);
}

void RunReverbLineRunsSse2(SReverbLine* lines, const SReverbLineRamp* start, float g, const float* in, float* outL,
                           float* outR, int frames, const float* const noise[12])
{
    // A working copy, since the positions advance from run to run while the caller's ramps are
    // const.
    SReverbLineRamp ramps[kReverbLineCount];
    std::copy(start, start + kReverbLineCount, ramps);
    // Per line and run: main and allpass reads (line by line), the sums of the low-pass.
    alignas(16) float reads[kReverbLineCount][kLineRun];
    alignas(16) float allpassReads[kReverbLineCount][kLineRun];
    // Each row spans a multiple of 16 bytes, so every row starts aligned, as the aligned loads and
    // stores in the run helpers require.
    alignas(16) double sums[kReverbLineCount][kLineRun];
    // Lines 2p and 2p + 1 side by side: they share their noise block.
    __m128d y[kReverbLineCount / 2], b0[kReverbLineCount / 2], a1[kReverbLineCount / 2];
    for (int p = 0; p < kReverbLineCount / 2; ++p)
    {
        const SReverbLine& e = lines[2 * p];
        const SReverbLine& o = lines[2 * p + 1];
        // The filter states live in these registers for the whole block; line.y is stale until the
        // write-back at the end.
        y[p] = _mm_setr_pd(e.y, o.y);
        b0[p] = _mm_setr_pd(e.b0, o.b0);
        a1[p] = _mm_setr_pd(static_cast<double>(e.a1), static_cast<double>(o.a1));
    }
    const double gd = static_cast<double>(g);
    for (int i0 = 0; i0 < frames; i0 += kLineRun)
    {
        const int count = std::min(kLineRun, frames - i0);
        // The reads use the write indexes as they stood at the start of the run, so they must
        // finish before WriteLineRun moves them.
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            const SReverbLine& line = lines[j];
            const SReverbLineRamp& r = ramps[j];
            ReadLineRunSse2(line.buffer1, line.mask1, line.write1, r.c1, r.s1, count, reads[j]);
            ReadLineRunSse2(line.buffer2, line.mask2, line.write2, r.c2, r.s2, count, allpassReads[j]);
        }
        // The low-pass recursions, one frame at a time for all lines at once.
        for (int t = 0; t < count; ++t)
            for (int p = 0; p < kReverbLineCount / 2; ++p)
            {
                // Widens one frame of both lines to double, even line in the low half and odd line
                // in the high half.
                const __m128d r = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&reads[2 * p][t]),
                                                               _mm_load_ss(&reads[2 * p + 1][t])));
                const __m128d n = _mm_set1_pd(static_cast<double>(noise[p][i0 + t]));
                const __m128d yn = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r, b0[p]), _mm_mul_pd(a1[p], y[p])), n);
                // Takes the old state before it is replaced, as StepLine does.
                const __m128d sum = _mm_add_pd(y[p], yn);
                _mm_storel_pd(&sums[2 * p][t], sum);
                _mm_storeh_pd(&sums[2 * p + 1][t], sum);
                y[p] = yn;
            }
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            SReverbLine& line = lines[j];
            WriteLineRun(line, sums[j], allpassReads[j], in + i0, noise[j >> 1] + i0, (j & 1) ? outR + i0 : outL + i0,
                         g, gd, count);
            // Integer steps make this jump exactly equal to adding the step once per frame.
            ramps[j].c1 += count * ramps[j].s1;
            ramps[j].c2 += count * ramps[j].s2;
        }
    }
    alignas(16) double lanes[2];
    // Hands the final states back so that the next block, with either kernel, continues from them.
    for (int p = 0; p < kReverbLineCount / 2; ++p)
    {
        _mm_store_pd(lanes, y[p]);
        lines[2 * p].y = lanes[0];
        lines[2 * p + 1].y = lanes[1];
    }
}
