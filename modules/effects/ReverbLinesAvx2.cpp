// The reverb lines' run loops for processors with AVX2: reads eight frames at a time, the low-pass
// recursions of four lines per register, the writes four frames of doubles at a time. Built with
// AVX2 for this file alone (no fused multiply-add) and only called when the processor has it;
// every lane runs the operations of the baseline loops in their order.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "modules/effects/ReverbLateNetwork.h"

namespace
{
#include "modules/effects/ReverbLineRuns.h"

// Frames t .. t + count - 1 of a run whose fraction stays within 0 .. 65535 and whose reads stay
// before the buffer's end: frame t + i reads p[i] and p[i + 1] with the fraction f - i step.
inline void ReadContiguous(const float* p, int32_t f, int32_t step, int count, float* out)
{
    int t = 0;
    const __m256 unit = _mm256_set1_ps(1.0f);
    const __m256 scale = _mm256_set1_ps(1.0f / 65536.0f);
    __m256i fraction = _mm256_sub_epi32(_mm256_set1_epi32(f), _mm256_mullo_epi32(_mm256_set1_epi32(step),
                                                                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256i stepEight = _mm256_set1_epi32(8 * step);
    for (; t + 8 <= count; t += 8)
    {
        const __m256 w = _mm256_mul_ps(_mm256_cvtepi32_ps(fraction), scale);
        const __m256 a = _mm256_loadu_ps(p + t);
        const __m256 b = _mm256_loadu_ps(p + t + 1);
        _mm256_storeu_ps(out + t, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(unit, w), a), _mm256_mul_ps(w, b)));
        fraction = _mm256_sub_epi32(fraction, stepEight);
    }
    if (t + 4 <= count)
    {
        const __m128 w = _mm_mul_ps(_mm_cvtepi32_ps(_mm256_castsi256_si128(fraction)), _mm_set1_ps(1.0f / 65536.0f));
        const __m128 a = _mm_loadu_ps(p + t);
        const __m128 b = _mm_loadu_ps(p + t + 1);
        _mm_storeu_ps(out + t, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), w), a), _mm_mul_ps(w, b)));
        t += 4;
    }
    for (; t < count; ++t)
    {
        const float w = static_cast<float>(f - t * step) / 65536.0f;
        out[t] = (1.0f - w) * p[t] + w * p[t + 1];
    }
}

// ReadLineRunSse2 eight frames at a time where the fraction does not wrap within the run and no
// read passes the buffer's end (mostly the whole run); the other runs take the four-frame loop.
void ReadLineRunAvx2(const float* buffer, uint32_t mask, int32_t write, int32_t delay, int32_t step, int count,
                     float* out)
{
    const uint32_t q = ((static_cast<uint32_t>(write) << 16) - static_cast<uint32_t>(delay)) & ((mask << 16) | 65535u);
    const int32_t f = static_cast<int32_t>(q & 65535u);
    const int64_t fLast = f - static_cast<int64_t>(count - 1) * step;
    if (count <= 0 || fLast < 0 || fLast > 65535 || static_cast<int64_t>(q >> 16) + count > static_cast<int64_t>(mask))
    {
        ReadLineRunSse2(buffer, mask, write, delay, step, count, out);
        return;
    }
    ReadContiguous(buffer + (q >> 16), f, step, count, out);
}

// WriteLineRun with the doubles four frames at a time.
void WriteLineRunAvx2(SReverbLine& line, const double* sums, const float* u, const float* x, const float* n,
                      float* out, float g, double gd, int count)
{
    const uint32_t write1 = static_cast<uint32_t>(line.write1), write2 = static_cast<uint32_t>(line.write2);
    if ((count & 3) != 0 || write1 + static_cast<uint32_t>(count) > line.mask1 + 1 ||
        write2 + static_cast<uint32_t>(count) > line.mask2 + 1)
    {
        WriteLineRun(line, sums, u, x, n, out, g, gd, count);
        return;
    }
    float* w1 = line.buffer1 + write1;
    float* w2 = line.buffer2 + write2;
    const __m256d gv = _mm256_set1_pd(gd);
    const __m128 gs = _mm_set1_ps(g);
    for (int t = 0; t < count; t += 4)
    {
        const __m256d s = _mm256_load_pd(sums + t);
        const __m128 u4 = _mm_load_ps(u + t);
        const __m128 x4 = _mm_loadu_ps(x + t);
        const __m128 n4 = _mm_loadu_ps(n + t);
        _mm_storeu_ps(out + t, _mm_add_ps(_mm_loadu_ps(out + t), _mm256_cvtpd_ps(s)));
        const __m256d v = _mm256_add_pd(
            _mm256_sub_pd(_mm256_add_pd(_mm256_cvtps_pd(x4), s), _mm256_mul_pd(gv, _mm256_cvtps_pd(u4))),
            _mm256_cvtps_pd(n4));
        const __m128 v4 = _mm256_cvtpd_ps(v);
        _mm_storeu_ps(w2 + t, v4);
        _mm_storeu_ps(w1 + t, _mm_add_ps(_mm_add_ps(_mm_mul_ps(v4, gs), u4), n4));
    }
    line.write1 = static_cast<int32_t>((write1 + static_cast<uint32_t>(count)) & line.mask1);
    line.write2 = static_cast<int32_t>((write2 + static_cast<uint32_t>(count)) & line.mask2);
}

constexpr int kQuads = kReverbLineCount / 4;
}  // namespace

void RunReverbLineRunsAvx2(SReverbLine* lines, const SReverbLineRamp* start, float g, const float* in, float* outL,
                           float* outR, int frames, const float* const noise[12])
{
    SReverbLineRamp ramps[kReverbLineCount];
    std::copy(start, start + kReverbLineCount, ramps);
    alignas(32) float reads[kReverbLineCount][kLineRun];
    alignas(32) float allpassReads[kReverbLineCount][kLineRun];
    alignas(32) double sums[kReverbLineCount][kLineRun];
    // Lines 4q .. 4q + 3 side by side; lines 2p and 2p + 1 share the noise block of pair p.
    __m256d y[kQuads], b0[kQuads], a1[kQuads];
    for (int q = 0; q < kQuads; ++q)
    {
        const SReverbLine* l = lines + 4 * q;
        y[q] = _mm256_setr_pd(l[0].y, l[1].y, l[2].y, l[3].y);
        b0[q] = _mm256_setr_pd(l[0].b0, l[1].b0, l[2].b0, l[3].b0);
        a1[q] = _mm256_setr_pd(static_cast<double>(l[0].a1), static_cast<double>(l[1].a1),
                               static_cast<double>(l[2].a1), static_cast<double>(l[3].a1));
    }
    const double gd = static_cast<double>(g);
    for (int i0 = 0; i0 < frames; i0 += kLineRun)
    {
        const int count = std::min(kLineRun, frames - i0);
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            const SReverbLine& line = lines[j];
            const SReverbLineRamp& r = ramps[j];
            ReadLineRunAvx2(line.buffer1, line.mask1, line.write1, r.c1, r.s1, count, reads[j]);
            ReadLineRunAvx2(line.buffer2, line.mask2, line.write2, r.c2, r.s2, count, allpassReads[j]);
        }
        // The low-pass recursions four frames at a time: the reads of four lines turned into
        // frames, each frame's step for the four lines at once, the sums turned back into lines.
        const int whole = count & ~3;
        for (int t = 0; t < whole; t += 4)
            for (int q = 0; q < kQuads; ++q)
            {
                __m128 r0 = _mm_load_ps(&reads[4 * q][t]);
                __m128 r1 = _mm_load_ps(&reads[4 * q + 1][t]);
                __m128 r2 = _mm_load_ps(&reads[4 * q + 2][t]);
                __m128 r3 = _mm_load_ps(&reads[4 * q + 3][t]);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                const __m256d n0 = _mm256_cvtps_pd(_mm_loadu_ps(noise[2 * q] + i0 + t));
                const __m256d n1 = _mm256_cvtps_pd(_mm_loadu_ps(noise[2 * q + 1] + i0 + t));
                const __m256d evenFrames = _mm256_unpacklo_pd(n0, n1);  // frames 0 and 2 of both pairs
                const __m256d oddFrames = _mm256_unpackhi_pd(n0, n1);   // frames 1 and 3
                const __m256d n[4] = {_mm256_permute4x64_pd(evenFrames, _MM_SHUFFLE(1, 1, 0, 0)),
                                      _mm256_permute4x64_pd(oddFrames, _MM_SHUFFLE(1, 1, 0, 0)),
                                      _mm256_permute4x64_pd(evenFrames, _MM_SHUFFLE(3, 3, 2, 2)),
                                      _mm256_permute4x64_pd(oddFrames, _MM_SHUFFLE(3, 3, 2, 2))};
                const __m128 r[4] = {r0, r1, r2, r3};
                __m256d s[4];
                for (int k = 0; k < 4; ++k)
                {
                    const __m256d yn = _mm256_add_pd(
                        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(r[k]), b0[q]), _mm256_mul_pd(a1[q], y[q])), n[k]);
                    s[k] = _mm256_add_pd(y[q], yn);
                    y[q] = yn;
                }
                const __m256d lo01 = _mm256_unpacklo_pd(s[0], s[1]);  // lines 0 and 2, frames 0 and 1
                const __m256d hi01 = _mm256_unpackhi_pd(s[0], s[1]);  // lines 1 and 3
                const __m256d lo23 = _mm256_unpacklo_pd(s[2], s[3]);
                const __m256d hi23 = _mm256_unpackhi_pd(s[2], s[3]);
                _mm256_store_pd(&sums[4 * q][t], _mm256_permute2f128_pd(lo01, lo23, 0x20));
                _mm256_store_pd(&sums[4 * q + 1][t], _mm256_permute2f128_pd(hi01, hi23, 0x20));
                _mm256_store_pd(&sums[4 * q + 2][t], _mm256_permute2f128_pd(lo01, lo23, 0x31));
                _mm256_store_pd(&sums[4 * q + 3][t], _mm256_permute2f128_pd(hi01, hi23, 0x31));
            }
        for (int t = whole; t < count; ++t)
            for (int q = 0; q < kQuads; ++q)
            {
                const __m128d np0 = _mm_set1_pd(static_cast<double>(noise[2 * q][i0 + t]));
                const __m128d np1 = _mm_set1_pd(static_cast<double>(noise[2 * q + 1][i0 + t]));
                const __m256d n = _mm256_insertf128_pd(_mm256_castpd128_pd256(np0), np1, 1);
                const __m256d r = _mm256_setr_pd(reads[4 * q][t], reads[4 * q + 1][t], reads[4 * q + 2][t],
                                                 reads[4 * q + 3][t]);
                const __m256d yn = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r, b0[q]), _mm256_mul_pd(a1[q], y[q])), n);
                alignas(32) double s[4];
                _mm256_store_pd(s, _mm256_add_pd(y[q], yn));
                for (int k = 0; k < 4; ++k)
                    sums[4 * q + k][t] = s[k];
                y[q] = yn;
            }
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            WriteLineRunAvx2(lines[j], sums[j], allpassReads[j], in + i0, noise[j >> 1] + i0,
                             (j & 1) ? outR + i0 : outL + i0, g, gd, count);
            ramps[j].c1 += count * ramps[j].s1;
            ramps[j].c2 += count * ramps[j].s2;
        }
    }
    alignas(32) double lanes[4];
    for (int q = 0; q < kQuads; ++q)
    {
        _mm256_store_pd(lanes, y[q]);
        for (int k = 0; k < 4; ++k)
            lines[4 * q + k].y = lanes[k];
    }
}
