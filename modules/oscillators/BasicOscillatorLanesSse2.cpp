// The plain table read of up to four unison voices on the baseline instruction set. The 32-bit
// cycle-position product goes through two 16-bit multiplies (both factors are below 2^16), each
// lane's four table floats come in one load and are transposed, and the crossfade weights are
// formed from the 8-bit fraction (i / 256 and 1 - i / 256 are exact, as in the weight table).
#include <emmintrin.h>

#include <cstdint>

#include "dsp/BandLevels.h"
#include "modules/oscillators/BasicOscillatorLanes.h"
#include "modules/oscillators/OscillatorRenderState.h"

namespace
{
// Runs one to four voices in step through a block of stereo frames, one voice per 32-bit lane, and
// picks between this kernel set and the AVX2 one. Run settles count, glide, write and table
// sharing once per call and enters the matching RunGroup instance. There each frame emits the
// pending value, follows a band glide if there is one, reads and blends the next value, and steps
// the phase. The lookups at the end hand out the function together with the largest count it
// accepts.
constexpr int kWidth = 4;

// Adds lane products into one stereo frame in lane order; the first lane replaces it when
// Write is set (the first voice writes every frame). lo holds (left, right) of lanes 0 and 1,
// hi of lanes 2 and 3.
template <int Lanes, bool Write>
__attribute__((always_inline)) inline void SumFrame(float* o, __m128 lo, __m128 hi)
{
    __m128 sum;
    // With Write the old frame is never read, so the block need not be cleared beforehand.
    if constexpr (Write)
        sum = lo;
    else
        sum = _mm_add_ps(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(o))), lo);
    if constexpr (Lanes > 1)
        sum = _mm_add_ps(sum, _mm_movehl_ps(lo, lo));
    if constexpr (Lanes > 2)
        sum = _mm_add_ps(sum, hi);
    // movehl brings the (left, right) pair of the odd lane down to the low half, the only half
    // that is stored.
    if constexpr (Lanes > 3)
        sum = _mm_add_ps(sum, _mm_movehl_ps(hi, hi));
    _mm_store_sd(reinterpret_cast<double*>(o), _mm_castps_pd(sum));
}

// Shared: every lane reads the same band-table set, so one base serves them all.
template <int Lanes, bool Glide, bool Write, bool Shared>
void RunGroup(STableLaneVoice* v, float* out, int32_t frames)
{
    STableLaneArrays<kWidth> a;
    // Load also sets band, length, offset and fraction from the start position; without Glide
    // these hold for the whole block.
    a.Load(v, Lanes, Glide);
    auto &phase = a.phase, &increment = a.increment, &step = a.step, &length = a.length;
    auto &position = a.position, &positionStep = a.positionStep, &band = a.band, &offset = a.offset;
    auto &gl = a.gl, &sl = a.sl, &gr = a.gr, &sr = a.sr, &pending = a.pending, &fraction = a.fraction;
    auto& base = a.base;
    __m128i P = _mm_load_si128(reinterpret_cast<const __m128i*>(phase));
    __m128i I = _mm_load_si128(reinterpret_cast<const __m128i*>(increment));
    const __m128i S = _mm_load_si128(reinterpret_cast<const __m128i*>(step));
    __m128i L = _mm_load_si128(reinterpret_cast<const __m128i*>(length));
    __m128i B = _mm_load_si128(reinterpret_cast<const __m128i*>(band));
    __m128i X = _mm_load_si128(reinterpret_cast<const __m128i*>(position));
    __m128i O = _mm_load_si128(reinterpret_cast<const __m128i*>(offset));
    const float* const shared = v[0].tables;
    const __m128i XS = _mm_load_si128(reinterpret_cast<const __m128i*>(positionStep));
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(kOscillatorPhaseMask));
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    __m128 GL = _mm_load_ps(gl), SL = _mm_load_ps(sl), GR = _mm_load_ps(gr), SR = _mm_load_ps(sr);
    __m128 Y = _mm_load_ps(pending);
    __m128 F = _mm_load_ps(fraction);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 by256 = _mm_set1_ps(1.0f / 256.0f);
    const __m128 by65536 = _mm_set1_ps(1.0f / 65536.0f);
    alignas(16) int32_t k[kWidth];

    for (int32_t i = 0; i < frames; ++i)
    {
        // Emit the value read one frame earlier.
        const __m128 pl = _mm_mul_ps(Y, GL);
        const __m128 pr = _mm_mul_ps(Y, GR);
        GL = _mm_add_ps(GL, SL);
        GR = _mm_add_ps(GR, SR);
        // Interleaving the left and right products gives L0 R0 L1 R1 and L2 R2 L3 R3, the pairs
        // SumFrame expects.
        SumFrame<Lanes, Write>(out + 2 * i, _mm_unpacklo_ps(pl, pr), _mm_unpackhi_ps(pl, pr));

        if constexpr (Glide)
        {
            // The band changes rarely; its fraction every frame.
            const __m128i now = _mm_srai_epi32(X, 16);
            // The mask has one bit per byte, so 0xFFFF means that all four bands are unchanged. On
            // the first frame they match, because Load took the band from the same position.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(now, B)) != 0xFFFF)
            {
                _mm_store_si128(reinterpret_cast<__m128i*>(band), now);
                a.TakeBands(v, Lanes);
                B = now;
                L = _mm_load_si128(reinterpret_cast<const __m128i*>(length));
                O = _mm_load_si128(reinterpret_cast<const __m128i*>(offset));
            }
            // The low 16 bits are how far the position lies into its band: 0x24000 is band 2 with
            // F = 0.25. Masked values fit a float exactly.
            F = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(X, low16)), by65536);
        }
        const __m128i u = _mm_srli_epi32(P, 11);
        // The low product halves fill bits 0 to 15 and the high halves move up to bits 16 to 31.
        // For u = 0x8040 and L = 0x100 they are 0x4000 and 0x80, giving 0x804000. The high
        // multiply must be unsigned, since u can exceed 0x7FFF.
        const __m128i s = _mm_or_si128(_mm_mullo_epi16(u, L), _mm_slli_epi32(_mm_mulhi_epu16(u, L), 16));
        // With one table set, k is the whole float index: band offset plus twice the sample
        // number. Otherwise k is the sample number alone, and base already includes the offset.
        if constexpr (Shared)
            _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_add_epi32(O, _mm_slli_epi32(_mm_srli_epi32(s, 16), 1)));
        else
            _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_srli_epi32(s, 16));
        const __m128 w1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(s, 8), low8)), by256);
        const __m128 w0 = _mm_sub_ps(one, w1);
        // Lanes past the count load too. They repeat the first voice, so their addresses are as
        // valid as its own.
        auto row = [&](int l) __attribute__((always_inline)) {
            return Shared ? _mm_loadu_ps(shared + k[l]) : _mm_loadu_ps(base[l] + 2 * k[l]);
        };
        __m128 r0 = row(0);
        __m128 r1 = row(1);
        __m128 r2 = row(2);
        __m128 r3 = row(3);
        // After the transpose r0 and r1 hold the current sample's pair for all lanes, r2 and r3
        // the next sample's.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128 s0 = _mm_add_ps(r0, _mm_mul_ps(F, r1));
        const __m128 s1 = _mm_add_ps(r2, _mm_mul_ps(F, r3));
        Y = _mm_add_ps(_mm_mul_ps(s0, w0), _mm_mul_ps(s1, w1));

        // The mask wraps the phase at the end of a cycle, which keeps u below 2^16 as the split
        // multiply requires.
        P = _mm_and_si128(_mm_add_epi32(P, I), mask);
        I = _mm_add_epi32(I, S);
        if constexpr (Glide)
            X = _mm_add_epi32(X, XS);
    }
    // Only the real lanes are copied back. Increment, gains and position in the voice keep their
    // block-start values, so the caller has to set them for the next block.
    _mm_store_si128(reinterpret_cast<__m128i*>(phase), P);
    _mm_store_ps(pending, Y);
    for (int l = 0; l < Lanes; ++l)
    {
        v[l].phase = phase[l];
        v[l].pending = pending[l];
    }
}

// Every flag pair has its own RunGroup instance, so a held position pays nothing for the glide
// code.
template <int Lanes, bool Shared>
void RunLanes(STableLaneVoice* v, float* out, int32_t frames, bool write, bool glide)
{
    if (glide)
        write ? RunGroup<Lanes, true, true, Shared>(v, out, frames) : RunGroup<Lanes, true, false, Shared>(v, out, frames);
    else
        write ? RunGroup<Lanes, false, true, Shared>(v, out, frames)
              : RunGroup<Lanes, false, false, Shared>(v, out, frames);
}

template <int Lanes>
void RunLanes(STableLaneVoice* v, float* out, int32_t frames, bool write, bool glide)
{
    bool shared = true;
    for (int l = 1; l < Lanes; ++l)
        shared = shared && v[l].tables == v[0].tables;
    shared ? RunLanes<Lanes, true>(v, out, frames, write, glide) : RunLanes<Lanes, false>(v, out, frames, write, glide);
}

void Run(STableLaneVoice* v, int count, float* out, int32_t frames, bool write)
{
    bool glide = false;
    for (int l = 0; l < count; ++l)
        glide = glide || v[l].positionStep != 0;
    // Lanes must be a compile-time constant, hence one case per count. Zero or more than four
    // voices run nothing and leave out and the voices as they were.
    switch (count)
    {
    case 1: RunLanes<1>(v, out, frames, write, glide); break;
    case 2: RunLanes<2>(v, out, frames, write, glide); break;
    case 3: RunLanes<3>(v, out, frames, write, glide); break;
    case 4: RunLanes<4>(v, out, frames, write, glide); break;
    default: break;
    }
}

const STableLaneKernels g_kernels{&Run, kWidth};
} // namespace

const STableLaneKernels& GetTableLaneKernelsSse2() { return g_kernels; }

// Any level other than Avx2 gets the four-lane set, so callers should take the group size from
// width rather than assume eight.
const STableLaneKernels& GetTableLaneKernels(ESimdLevel level)
{
    return level == ESimdLevel::Avx2 ? GetTableLaneKernelsAvx2() : GetTableLaneKernelsSse2();
}

const STableLaneKernels& GetTableLaneKernels() { return GetTableLaneKernels(GetSimdLevel()); }
