// The pieces of the reverb lines' run loops that every instruction set shares: the run length,
// the interpolated reads of a run (one frame, then four at a time) and the writes of a run.
// Included inside an unnamed namespace by each file that builds the loops, so that each keeps
// the copy built for its own instructions.
#pragma once
// Needs <emmintrin.h>, <algorithm> and modules/effects/ReverbLateNetwork.h included first.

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
    const uint32_t wholeMask = (mask << 16) | 65535u;
    // Mostly the fraction does not wrap within the run and no read passes the buffer's end: then
    // frame t reads places k0 + t and k0 + t + 1 with the fraction f0 - t step, for the whole run.
    const uint32_t q0 = ((static_cast<uint32_t>(write) << 16) - static_cast<uint32_t>(delay)) & wholeMask;
    const int64_t f0 = q0 & 65535u;
    const int64_t fLast = f0 - static_cast<int64_t>(count - 1) * step;
    if (whole == count && count > 0 && fLast >= 0 && fLast <= 65535 &&
        static_cast<int64_t>(q0 >> 16) + count <= static_cast<int64_t>(mask))
    {
        const float* p = buffer + (q0 >> 16);
        const __m128 unit = _mm_set1_ps(1.0f);
        const __m128 scale = _mm_set1_ps(1.0f / 65536.0f);
        const int32_t f = static_cast<int32_t>(f0);
        __m128i fraction = _mm_setr_epi32(f, f - step, f - 2 * step, f - 3 * step);
        const __m128i stepFour = _mm_set1_epi32(4 * step);
        for (int t = 0; t < count; t += 4)
        {
            const __m128 w = _mm_mul_ps(_mm_cvtepi32_ps(fraction), scale);
            const __m128 a = _mm_loadu_ps(p + t);
            const __m128 b = _mm_loadu_ps(p + t + 1);
            _mm_store_ps(out + t, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(unit, w), a), _mm_mul_ps(w, b)));
            fraction = _mm_sub_epi32(fraction, stepFour);
        }
        return;
    }
    const __m128i positionMask = _mm_set1_epi32(static_cast<int32_t>(wholeMask));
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

