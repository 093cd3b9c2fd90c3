// The register operations of the filters' voice-group loops on the baseline instruction set.
// A register of the loops is a pair of SSE registers: four voices, each voice's stereo frame in
// two adjacent lanes (left, right). Included, inside an unnamed namespace, only by the loops'
// baseline files, so nothing here is shared with code built for another instruction set.
#pragma once
#include <cstdint>
#include <emmintrin.h>

namespace
{
struct SLaneRegisters
{
    struct F
    {
        __m128 a, b;
    };
    static constexpr int kVoices = 4;  // per register
    static constexpr int kWidth = 8;   // voices per group
    static F Zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
    static F Set1(float x) { return {_mm_set1_ps(x), _mm_set1_ps(x)}; }
    static F Add(F x, F y) { return {_mm_add_ps(x.a, y.a), _mm_add_ps(x.b, y.b)}; }
    static F Sub(F x, F y) { return {_mm_sub_ps(x.a, y.a), _mm_sub_ps(x.b, y.b)}; }
    static F Mul(F x, F y) { return {_mm_mul_ps(x.a, y.a), _mm_mul_ps(x.b, y.b)}; }
    static F Div(F x, F y) { return {_mm_div_ps(x.a, y.a), _mm_div_ps(x.b, y.b)}; }
    // x < y ? x : y and x > y ? x : y lane by lane (a NaN x gives y), as std::min(y, x) and
    // std::max(y, x) do.
    static F Min(F x, F y) { return {_mm_min_ps(x.a, y.a), _mm_min_ps(x.b, y.b)}; }
    static F Max(F x, F y) { return {_mm_max_ps(x.a, y.a), _mm_max_ps(x.b, y.b)}; }
    static F And(F x, F y) { return {_mm_and_ps(x.a, y.a), _mm_and_ps(x.b, y.b)}; }
    static F AndNot(F x, F y) { return {_mm_andnot_ps(x.a, y.a), _mm_andnot_ps(x.b, y.b)}; }
    static F Or(F x, F y) { return {_mm_or_ps(x.a, y.a), _mm_or_ps(x.b, y.b)}; }
    // Ordered comparisons (false with a NaN) as all-ones masks, and a lane-wise choice by mask.
    static F GreaterEqual(F x, F y) { return {_mm_cmpge_ps(x.a, y.a), _mm_cmpge_ps(x.b, y.b)}; }
    static F Greater(F x, F y) { return {_mm_cmpgt_ps(x.a, y.a), _mm_cmpgt_ps(x.b, y.b)}; }
    static F Select(F mask, F x, F y) { return Or(And(mask, x), AndNot(mask, y)); }
    // Each voice's two lanes swapped (left with right).
    static F SwapPairs(F x)
    {
        return {_mm_shuffle_ps(x.a, x.a, _MM_SHUFFLE(2, 3, 0, 1)), _mm_shuffle_ps(x.b, x.b, _MM_SHUFFLE(2, 3, 0, 1))};
    }
    // |x| by clearing the sign, as std::fabs does.
    static F Abs(F x)
    {
        const __m128 m = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        return {_mm_and_ps(x.a, m), _mm_and_ps(x.b, m)};
    }
    // The eight lanes of a register in double precision (four SSE registers, one voice each),
    // for the loops whose recursion runs in doubles; the conversions round as a scalar cast does.
    struct D
    {
        __m128d a, b, c, d;
    };
    static D Widen(F x)
    {
        return {_mm_cvtps_pd(x.a), _mm_cvtps_pd(_mm_movehl_ps(x.a, x.a)), _mm_cvtps_pd(x.b),
                _mm_cvtps_pd(_mm_movehl_ps(x.b, x.b))};
    }
    static F Narrow(D x)
    {
        return {_mm_movelh_ps(_mm_cvtpd_ps(x.a), _mm_cvtpd_ps(x.b)), _mm_movelh_ps(_mm_cvtpd_ps(x.c), _mm_cvtpd_ps(x.d))};
    }
    static D Add(D x, D y) { return {_mm_add_pd(x.a, y.a), _mm_add_pd(x.b, y.b), _mm_add_pd(x.c, y.c), _mm_add_pd(x.d, y.d)}; }
    static D Mul(D x, D y) { return {_mm_mul_pd(x.a, y.a), _mm_mul_pd(x.b, y.b), _mm_mul_pd(x.c, y.c), _mm_mul_pd(x.d, y.d)}; }
    static F LoadC(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
    static void StoreC(float* p, F x)
    {
        _mm_store_ps(p, x.a);
        _mm_store_ps(p + 4, x.b);
    }
    static F LoadDoubled(const float* p) { return LoadC(p); }
    static void StoreDoubled(float* p, F x) { StoreC(p, x); }
    // Voices 4r .. 4r + 3 of a compact register (one lane per voice), each value twice.
    static F ExpandReg(F c, int r)
    {
        const __m128 h = r == 0 ? c.a : c.b;
        return {_mm_unpacklo_ps(h, h), _mm_unpackhi_ps(h, h)};
    }
    static F Expand(const float* compact, int r) { return ExpandReg(LoadC(compact), r); }
    static __m128 Frames2(const float* x, const float* y)
    {
        const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(y));
    }
    static F LoadFrames(const float* const* ptr, int r, int f)
    {
        const float* const* q = ptr + 4 * r;
        return {Frames2(q[0] + 2 * f, q[1] + 2 * f), Frames2(q[2] + 2 * f, q[3] + 2 * f)};
    }
    static void StoreFrames(float* const* ptr, int r, int f, F x)
    {
        float* const* q = ptr + 4 * r;
        _mm_storel_pi(reinterpret_cast<__m64*>(q[0] + 2 * f), x.a);
        _mm_storeh_pi(reinterpret_cast<__m64*>(q[1] + 2 * f), x.a);
        _mm_storel_pi(reinterpret_cast<__m64*>(q[2] + 2 * f), x.b);
        _mm_storeh_pi(reinterpret_cast<__m64*>(q[3] + 2 * f), x.b);
    }
    // The shaper tables' position of x (2^20 x + 2^22 in double precision, limited to
    // 0 .. 8388607, NaN at centre), four lanes.
    static __m128i ShaperPosition4(__m128 x)
    {
        const __m128d scale = _mm_set1_pd(1048576.0), offset = _mm_set1_pd(4194304.0);
        const __m128d zero = _mm_setzero_pd(), last = _mm_set1_pd(8388607.0);
        __m128d lo = _mm_cvtps_pd(x);
        __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        lo = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_mul_pd(lo, scale), offset), zero), last);
        hi = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_mul_pd(hi, scale), offset), zero), last);
        const __m128i p = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
        const __m128i nan = _mm_castps_si128(_mm_cmpunord_ps(x, x));
        return _mm_or_si128(_mm_andnot_si128(nan, p), _mm_and_si128(nan, _mm_set1_epi32(4194304)));
    }
    // A pre-divided shaper table read with weights (First - t, t) at the position of x.
    template <int First>
    static __m128 Shaper4(const float* table, __m128 x)
    {
        const __m128i p = ShaperPosition4(x);
        const __m128 t = _mm_cvtepi32_ps(_mm_and_si128(p, _mm_set1_epi32(4095)));
        alignas(16) int32_t e[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(e), _mm_srli_epi32(p, 12));
        const __m128 p01 = Frames2(table + 2 * e[0], table + 2 * e[1]);  // entry pairs side by side
        const __m128 p23 = Frames2(table + 2 * e[2], table + 2 * e[3]);
        const __m128 first = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 second = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 w0 = _mm_sub_ps(_mm_set1_ps(static_cast<float>(First)), t);
        return _mm_add_ps(_mm_mul_ps(w0, first), _mm_mul_ps(t, second));
    }
    template <int First>
    static F Shaper(const float* table, F x)
    {
        return {Shaper4<First>(table, x.a), Shaper4<First>(table, x.b)};
    }
};
}  // namespace
