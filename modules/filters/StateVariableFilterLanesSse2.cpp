// The voice-group loop of the state-variable filter on the baseline instruction set: two voices
// per register, groups of up to four.
#include <cstdint>
#include <emmintrin.h>

#include "modules/filters/StateVariableFilterLanes.h"

namespace
{
struct V
{
    using F = __m128;
    using I = __m128i;
    static constexpr int kVoices = 2;
    static constexpr int kWidth = 4;
    static F Zero() { return _mm_setzero_ps(); }
    static F Set1(float x) { return _mm_set1_ps(x); }
    static F Add(F a, F b) { return _mm_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm_div_ps(a, b); }
    static F Min(F a, F b) { return _mm_min_ps(a, b); }
    static F Max(F a, F b) { return _mm_max_ps(a, b); }
    static F And(F a, F b) { return _mm_and_ps(a, b); }
    static F AndNot(F a, F b) { return _mm_andnot_ps(a, b); }
    static F Or(F a, F b) { return _mm_or_ps(a, b); }
    static F LoadC(const float* p) { return _mm_load_ps(p); }
    static void StoreC(float* p, F x) { _mm_store_ps(p, x); }
    static F LoadDoubled(const float* p) { return _mm_load_ps(p); }
    static void StoreDoubled(float* p, F x) { _mm_store_ps(p, x); }
    static I LoadCI(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreCI(int32_t* p, I x) { _mm_store_si128(reinterpret_cast<__m128i*>(p), x); }
    static I AddI(I a, I b) { return _mm_add_epi32(a, b); }
    static I ShiftRight8(I a) { return _mm_srai_epi32(a, 8); }
    static bool SameMask(I a, I b) { return _mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) == 0xFFFF; }
    static F Expand(const float* compact, int r)
    {
        const F c = _mm_load_ps(compact);
        return r == 0 ? _mm_unpacklo_ps(c, c) : _mm_unpackhi_ps(c, c);
    }
    static F LoadPair(F x, const float* p, bool high)
    {
        return high ? _mm_loadh_pi(x, reinterpret_cast<const __m64*>(p))
                    : _mm_loadl_pi(x, reinterpret_cast<const __m64*>(p));
    }
    static F LoadFrames(const float* const* ptr, int r, int f)
    {
        const F lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(ptr[2 * r] + 2 * f));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(ptr[2 * r + 1] + 2 * f));
    }
    static void StoreFrames(float* const* ptr, int r, int f, F x)
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(ptr[2 * r] + 2 * f), x);
        _mm_storeh_pi(reinterpret_cast<__m64*>(ptr[2 * r + 1] + 2 * f), x);
    }
    // The one-voice loop's shaper read on four lanes: clamp before the conversion, NaN to 0.
    static F ReadShaper(const float* table, F x)
    {
        const F pos = _mm_mul_ps(_mm_add_ps(x, _mm_set1_ps(4.0f)), _mm_set1_ps(1048576.0f));
        const F clamped = _mm_min_ps(_mm_max_ps(pos, _mm_setzero_ps()), _mm_set1_ps(8388607.0f));
        const __m128i p = _mm_cvttps_epi32(clamped);
        const __m128i e = _mm_srai_epi32(p, 12);
        const __m128i t = _mm_and_si128(p, _mm_set1_epi32(4095));
        const F w0 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(4095), t));
        const F w1 = _mm_cvtepi32_ps(t);
        alignas(16) int32_t idx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), e);
        const F p01 = LoadPair(LoadPair(_mm_setzero_ps(), table + 2 * idx[0], false), table + 2 * idx[1], true);
        const F p23 = LoadPair(LoadPair(_mm_setzero_ps(), table + 2 * idx[2], false), table + 2 * idx[3], true);
        const F first = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const F second = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_add_ps(_mm_mul_ps(w0, first), _mm_mul_ps(w1, second));
    }
};

#include "modules/filters/StateVariableFilterLaneLoop.h"

const SSvfLaneKernels g_kernels = {RunCubicLanes, RunTableLanes, V::kWidth};
}  // namespace

const SSvfLaneKernels& GetSvfLaneKernelsSse2() { return g_kernels; }

const SSvfLaneKernels& GetSvfLaneKernels(ESimdLevel level)
{
    return level == ESimdLevel::Avx2 ? GetSvfLaneKernelsAvx2() : GetSvfLaneKernelsSse2();
}

const SSvfLaneKernels& GetSvfLaneKernels() { return GetSvfLaneKernels(GetSimdLevel()); }
