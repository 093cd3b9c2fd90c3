// The register operations of the filters' voice-group loops for processors with AVX2: four
// voices per register, each voice's stereo frame in two adjacent lanes (left, right). Included,
// inside an unnamed namespace, only by the loops' AVX2 files (built with AVX2, no fused
// multiply-add), so nothing here is shared with code built for another instruction set.
#pragma once
#include <cstdint>
#include <immintrin.h>

namespace
{
struct SLaneRegisters
{
    using F = __m256;
    static constexpr int kVoices = 4;  // per register
    static constexpr int kWidth = 8;   // voices per group
    static F Zero() { return _mm256_setzero_ps(); }
    static F Set1(float x) { return _mm256_set1_ps(x); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    // a < b ? a : b and a > b ? a : b lane by lane (a NaN a gives b).
    static F Min(F a, F b) { return _mm256_min_ps(a, b); }
    static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    static F And(F a, F b) { return _mm256_and_ps(a, b); }
    static F AndNot(F a, F b) { return _mm256_andnot_ps(a, b); }
    static F Or(F a, F b) { return _mm256_or_ps(a, b); }
    // Ordered comparisons (false with a NaN) as all-ones masks, and a lane-wise choice by mask.
    static F GreaterEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static F Greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F Select(F mask, F x, F y) { return _mm256_blendv_ps(y, x, mask); }
    // Each voice's two lanes swapped (left with right).
    static F SwapPairs(F x) { return _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1)); }
    static F Abs(F x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }
    // The eight lanes of a register in double precision (two AVX registers, two voices each),
    // for the loops whose recursion runs in doubles; the conversions round as a scalar cast does.
    struct D
    {
        __m256d lo, hi;
    };
    static D Widen(F x) { return {_mm256_cvtps_pd(_mm256_castps256_ps128(x)), _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1))}; }
    static F Narrow(D x)
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(x.lo)), _mm256_cvtpd_ps(x.hi), 1);
    }
    static D Add(D a, D b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
    static D Mul(D a, D b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
    static F LoadC(const float* p) { return _mm256_load_ps(p); }
    static void StoreC(float* p, F x) { _mm256_store_ps(p, x); }
    static F LoadDoubled(const float* p) { return _mm256_load_ps(p); }
    static void StoreDoubled(float* p, F x) { _mm256_store_ps(p, x); }
    static F ExpandReg(F c, int r)
    {
        return _mm256_permutevar8x32_ps(c, r == 0 ? _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)
                                                  : _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
    }
    static F Expand(const float* compact, int r) { return ExpandReg(_mm256_load_ps(compact), r); }
    static __m128 Frames2(const float* a, const float* b)
    {
        const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(b));
    }
    static F LoadFrames(const float* const* ptr, int r, int f)
    {
        const float* const* q = ptr + 4 * r;
        const __m128 lo = Frames2(q[0] + 2 * f, q[1] + 2 * f);
        const __m128 hi = Frames2(q[2] + 2 * f, q[3] + 2 * f);
        return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    }
    static void StoreFrames(float* const* ptr, int r, int f, F x)
    {
        float* const* q = ptr + 4 * r;
        const __m128 lo = _mm256_castps256_ps128(x);
        const __m128 hi = _mm256_extractf128_ps(x, 1);
        _mm_storel_pi(reinterpret_cast<__m64*>(q[0] + 2 * f), lo);
        _mm_storeh_pi(reinterpret_cast<__m64*>(q[1] + 2 * f), lo);
        _mm_storel_pi(reinterpret_cast<__m64*>(q[2] + 2 * f), hi);
        _mm_storeh_pi(reinterpret_cast<__m64*>(q[3] + 2 * f), hi);
    }
    // The shaper tables' position of x (2^20 x + 2^22 in double precision, limited to
    // 0 .. 8388607, NaN at centre).
    static __m128i ShaperPosition4(__m128 x)
    {
        const __m256d d = _mm256_cvtps_pd(x);
        const __m256d p = _mm256_min_pd(
            _mm256_max_pd(_mm256_add_pd(_mm256_mul_pd(d, _mm256_set1_pd(1048576.0)), _mm256_set1_pd(4194304.0)),
                          _mm256_setzero_pd()),
            _mm256_set1_pd(8388607.0));
        return _mm256_cvttpd_epi32(p);
    }
    // A pre-divided shaper table read with weights (First - t, t) at the position of x. The
    // entry pairs are read two floats at a time: on some processors a gather costs more than
    // the eight loads it stands for.
    template <int First>
    static F Shaper(const float* table, F x)
    {
        const __m256i p0 = _mm256_set_m128i(ShaperPosition4(_mm256_extractf128_ps(x, 1)),
                                            ShaperPosition4(_mm256_castps256_ps128(x)));
        const __m256i nan = _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_UNORD_Q));
        const __m256i p = _mm256_blendv_epi8(p0, _mm256_set1_epi32(4194304), nan);
        alignas(32) int32_t e[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(e), _mm256_srli_epi32(p, 12));
        const __m128 p01 = Frames2(table + 2 * e[0], table + 2 * e[1]);
        const __m128 p23 = Frames2(table + 2 * e[2], table + 2 * e[3]);
        const __m128 p45 = Frames2(table + 2 * e[4], table + 2 * e[5]);
        const __m128 p67 = Frames2(table + 2 * e[6], table + 2 * e[7]);
        const F lo = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);  // entries 0 1 | 4 5
        const F hi = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);  // entries 2 3 | 6 7
        const F first = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const F second = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        const F t = _mm256_cvtepi32_ps(_mm256_and_si256(p, _mm256_set1_epi32(4095)));
        const F w0 = _mm256_sub_ps(_mm256_set1_ps(static_cast<float>(First)), t);
        return _mm256_add_ps(_mm256_mul_ps(w0, first), _mm256_mul_ps(t, second));
    }
};
}  // namespace
