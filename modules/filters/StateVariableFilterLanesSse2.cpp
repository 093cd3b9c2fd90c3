// The voice-group loop of the state-variable filter on the baseline instruction set. A register
// of the loop is a pair of SSE registers (four voices), so that two of them keep eight voices in
// flight, as on AVX2: the loop's recursion is long, and more independent voices hide it.
#include <cstdint>
#include <emmintrin.h>

#include "modules/filters/FilterLaneRegistersSse2.h"
#include "modules/filters/StateVariableFilterLanes.h"

namespace
{
// The shared register operations plus the integer ones of the cutoff index and the filter's own
// shaper read.
struct V : SLaneRegisters
{
    struct I
    {
        __m128i a, b;
    };
    static I LoadCI(const int32_t* p)
    {
        return {_mm_load_si128(reinterpret_cast<const __m128i*>(p)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(p + 4))};
    }
    static void StoreCI(int32_t* p, I x)
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), x.a);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), x.b);
    }
    static I AddI(I x, I y) { return {_mm_add_epi32(x.a, y.a), _mm_add_epi32(x.b, y.b)}; }
    static I ShiftRight8(I x) { return {_mm_srai_epi32(x.a, 8), _mm_srai_epi32(x.b, 8)}; }
    static I ShiftRight1(I x) { return {_mm_srai_epi32(x.a, 1), _mm_srai_epi32(x.b, 1)}; }
    static F ToFloat(I x) { return {_mm_cvtepi32_ps(x.a), _mm_cvtepi32_ps(x.b)}; }
    static bool SameMask(I x, I y)
    {
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(x.a, y.a), _mm_cmpeq_epi32(x.b, y.b));
        return _mm_movemask_epi8(same) == 0xFFFF;
    }
    static F Gather(const float* table, I index)
    {
        alignas(16) int32_t k[8];
        StoreCI(k, index);
        return {_mm_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]]),
                _mm_setr_ps(table[k[4]], table[k[5]], table[k[6]], table[k[7]])};
    }
    // The one-voice loop's shaper read on four lanes: clamp before the conversion, NaN to 0.
    static __m128 ReadShaper4(const float* table, __m128 x)
    {
        const __m128 pos = _mm_mul_ps(_mm_add_ps(x, _mm_set1_ps(4.0f)), _mm_set1_ps(1048576.0f));
        const __m128 clamped = _mm_min_ps(_mm_max_ps(pos, _mm_setzero_ps()), _mm_set1_ps(8388607.0f));
        const __m128i p = _mm_cvttps_epi32(clamped);
        const __m128i e = _mm_srai_epi32(p, 12);
        const __m128i t = _mm_and_si128(p, _mm_set1_epi32(4095));
        const __m128 w0 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(4095), t));
        const __m128 w1 = _mm_cvtepi32_ps(t);
        // Byte offsets of the entry pairs, two per 64-bit move out of the register rather than
        // through memory: the read lies on the filter's feedback path.
        const __m128i o = _mm_slli_epi32(e, 3);
        const uint64_t o01 = static_cast<uint64_t>(_mm_cvtsi128_si64(o));
        const uint64_t o23 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(o, o)));
        const char* base = reinterpret_cast<const char*>(table);
        const auto at = [base](uint64_t off) { return reinterpret_cast<const float*>(base + (off & 0xFFFFFFFFu)); };
        const __m128 p01 = Frames2(at(o01), at(o01 >> 32));  // entry pairs side by side
        const __m128 p23 = Frames2(at(o23), at(o23 >> 32));
        const __m128 first = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 second = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_add_ps(_mm_mul_ps(w0, first), _mm_mul_ps(w1, second));
    }
    static F ReadShaper(const float* table, F x) { return {ReadShaper4(table, x.a), ReadShaper4(table, x.b)}; }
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
