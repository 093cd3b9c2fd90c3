// The voice-group loop of the state-variable filter for processors with AVX2: four voices per
// register, groups of up to eight. Built with AVX2 for this file alone (no fused multiply-add),
// and only called when the processor has it.
#include <cstdint>
#include <immintrin.h>

#include "modules/filters/FilterLaneRegistersAvx2.h"
#include "modules/filters/StateVariableFilterLanes.h"

namespace
{
// The shared register operations plus the integer ones of the cutoff index and the filter's own
// shaper read.
struct V : SLaneRegisters
{
    using I = __m256i;
    static I LoadCI(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreCI(int32_t* p, I x) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), x); }
    static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    static I ShiftRight8(I a) { return _mm256_srai_epi32(a, 8); }
    static bool SameMask(I a, I b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1; }
    static I ShiftRight1(I a) { return _mm256_srai_epi32(a, 1); }
    static F ToFloat(I a) { return _mm256_cvtepi32_ps(a); }
    // Only when a voice's cutoff index moves, not per sample: plain loads here measured slower, as
    // they take registers the loop keeps its states in.
    static F Gather(const float* table, I index) { return _mm256_i32gather_ps(table, index, 4); }
    // The one-voice loop's shaper read on eight lanes: clamp before the conversion, NaN to 0.
    // The entry pairs are read two floats at a time, not gathered: on some processors a gather
    // costs more than the loads it stands for, and it lies on the filter's feedback path here.
    static F ReadShaper(const float* table, F x)
    {
        const F pos = _mm256_mul_ps(_mm256_add_ps(x, _mm256_set1_ps(4.0f)), _mm256_set1_ps(1048576.0f));
        const F clamped = _mm256_min_ps(_mm256_max_ps(pos, _mm256_setzero_ps()), _mm256_set1_ps(8388607.0f));
        const __m256i p = _mm256_cvttps_epi32(clamped);
        // Byte offsets of the entry pairs, taken from the register rather than through memory.
        const __m256i o = _mm256_slli_epi32(_mm256_srli_epi32(p, 12), 3);
        const __m128i ol = _mm256_castsi256_si128(o), oh = _mm256_extracti128_si256(o, 1);
        const char* base = reinterpret_cast<const char*>(table);
        const auto at = [base](int32_t off) { return reinterpret_cast<const float*>(base + off); };
        const __m256i t = _mm256_and_si256(p, _mm256_set1_epi32(4095));
        const F w0 = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(4095), t));
        const F w1 = _mm256_cvtepi32_ps(t);
        const __m128 p01 = Frames2(at(_mm_cvtsi128_si32(ol)), at(_mm_extract_epi32(ol, 1)));
        const __m128 p23 = Frames2(at(_mm_extract_epi32(ol, 2)), at(_mm_extract_epi32(ol, 3)));
        const __m128 p45 = Frames2(at(_mm_cvtsi128_si32(oh)), at(_mm_extract_epi32(oh, 1)));
        const __m128 p67 = Frames2(at(_mm_extract_epi32(oh, 2)), at(_mm_extract_epi32(oh, 3)));
        const F lo = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);  // entries 0 1 | 4 5
        const F hi = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);  // entries 2 3 | 6 7
        const F first = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const F second = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        return _mm256_add_ps(_mm256_mul_ps(w0, first), _mm256_mul_ps(w1, second));
    }
};

#include "modules/filters/StateVariableFilterLaneLoop.h"

const SSvfLaneKernels g_kernels = {RunCubicLanes, RunTableLanes, V::kWidth};
}  // namespace

const SSvfLaneKernels& GetSvfLaneKernelsAvx2() { return g_kernels; }
