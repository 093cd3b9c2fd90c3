// The plain table read of up to eight unison voices for processors with AVX2. Built with AVX2
// for this file alone (no fused multiply-add), and only called when the processor has it. Each
// lane's four table floats come in one 128-bit load (no gathers: slow on some processors).
#include <immintrin.h>

#include <cstdint>

#include "dsp/BandLevels.h"
#include "modules/oscillators/BasicOscillatorLanes.h"
#include "modules/oscillators/OscillatorRenderState.h"

namespace
{
// Runs one to eight voices in step through a block of stereo frames, one voice per 32-bit lane.
// Run and the two RunLanes overloads turn the voice count and the glide, write and shared-table
// choices into template arguments, so the frame loop in RunGroup does not branch on them. RunGroup
// copies the voices into STableLaneArrays, then in each frame emits the previous read through
// SumFrame, reads the next value and advances the phase. Phase and pending go back to the voices
// at the end and carry the signal into the next block.
constexpr int kWidth = 8;

// Adds the lane products of one frame in lane order; the first replaces the frame with Write.
// a holds (left, right) of lanes 0, 1 | 4, 5, b of lanes 2, 3 | 6, 7.
template <int Lanes, bool Write>
__attribute__((always_inline)) inline void SumFrame(float* o, __m256 a, __m256 b)
{
    // Float addition is not associative: in single precision 1e8 - 1e8 + 1 gives 1, but 1e8 +
    // (-1e8 + 1) gives 0. So lanes are added singly, taking the low halves of a and b (lanes 0 to
    // 3) before the high halves (4 to 7).
    const __m128 a0 = _mm256_castps256_ps128(a), b0 = _mm256_castps256_ps128(b);
    __m128 sum;
    if constexpr (Write)
        sum = a0;
    else
        sum = _mm_add_ps(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(o))), a0);
    if constexpr (Lanes > 1)
        sum = _mm_add_ps(sum, _mm_movehl_ps(a0, a0));
    if constexpr (Lanes > 2)
        sum = _mm_add_ps(sum, b0);
    if constexpr (Lanes > 3)
        sum = _mm_add_ps(sum, _mm_movehl_ps(b0, b0));
    if constexpr (Lanes > 4)
    {
        const __m128 a1 = _mm256_extractf128_ps(a, 1);
        sum = _mm_add_ps(sum, a1);
        if constexpr (Lanes > 5)
            sum = _mm_add_ps(sum, _mm_movehl_ps(a1, a1));
    }
    if constexpr (Lanes > 6)
    {
        const __m128 b1 = _mm256_extractf128_ps(b, 1);
        sum = _mm_add_ps(sum, b1);
        if constexpr (Lanes > 7)
            sum = _mm_add_ps(sum, _mm_movehl_ps(b1, b1));
    }
    // Only the low two floats are the frame; the upper two hold leftovers of the lane adds and are
    // dropped.
    _mm_store_sd(reinterpret_cast<double*>(o), _mm_castps_pd(sum));
}

// Shared: every lane reads the same band-table set, so one base serves them all.
template <int Lanes, bool Glide, bool Write, bool Shared>
void RunGroup(STableLaneVoice* v, float* out, int32_t frames)
{
    STableLaneArrays<kWidth> a;
    a.Load(v, Lanes, Glide);
    auto &phase = a.phase, &increment = a.increment, &step = a.step, &length = a.length;
    auto &position = a.position, &positionStep = a.positionStep, &band = a.band, &offset = a.offset;
    auto &gl = a.gl, &sl = a.sl, &gr = a.gr, &sr = a.sr, &pending = a.pending, &fraction = a.fraction;
    // TakeBands rewrites this array in place, so row sees a new band at once, while L and O are
    // register copies that must be loaded again.
    auto& base = a.base;
    __m256i P = _mm256_load_si256(reinterpret_cast<const __m256i*>(phase));
    __m256i I = _mm256_load_si256(reinterpret_cast<const __m256i*>(increment));
    const __m256i S = _mm256_load_si256(reinterpret_cast<const __m256i*>(step));
    __m256i L = _mm256_load_si256(reinterpret_cast<const __m256i*>(length));
    __m256i B = _mm256_load_si256(reinterpret_cast<const __m256i*>(band));
    __m256i X = _mm256_load_si256(reinterpret_cast<const __m256i*>(position));
    __m256i O = _mm256_load_si256(reinterpret_cast<const __m256i*>(offset));
    const float* const shared = v[0].tables;
    const __m256i XS = _mm256_load_si256(reinterpret_cast<const __m256i*>(positionStep));
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(kOscillatorPhaseMask));
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    __m256 GL = _mm256_load_ps(gl), SL = _mm256_load_ps(sl), GR = _mm256_load_ps(gr), SR = _mm256_load_ps(sr);
    __m256 Y = _mm256_load_ps(pending);
    __m256 F = _mm256_load_ps(fraction);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 by256 = _mm256_set1_ps(1.0f / 256.0f);
    const __m256 by65536 = _mm256_set1_ps(1.0f / 65536.0f);
    alignas(32) int32_t k[kWidth];

    for (int32_t i = 0; i < frames; ++i)
    {
        // Emit the value read one frame earlier.
        const __m256 pl = _mm256_mul_ps(Y, GL);
        const __m256 pr = _mm256_mul_ps(Y, GR);
        // The gain moves after its use, so frame i has the start gain plus i steps added one by
        // one; start + i * step could round differently.
        GL = _mm256_add_ps(GL, SL);
        GR = _mm256_add_ps(GR, SR);
        SumFrame<Lanes, Write>(out + 2 * i, _mm256_unpacklo_ps(pl, pr), _mm256_unpackhi_ps(pl, pr));

        if constexpr (Glide)
        {
            // The band changes rarely; its fraction every frame.
            const __m256i now = _mm256_srai_epi32(X, 16);
            // One lane in a new band refreshes all eight; the others get the same values back. The
            // band indexes the level tables unclamped, so a glide must keep its position within
            // them for the whole block.
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(now, B)) != -1)
            {
                _mm256_store_si256(reinterpret_cast<__m256i*>(band), now);
                a.TakeBands(v, Lanes);
                B = now;
                L = _mm256_load_si256(reinterpret_cast<const __m256i*>(length));
                O = _mm256_load_si256(reinterpret_cast<const __m256i*>(offset));
            }
            F = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(X, low16)), by65536);
        }
        // A 27-bit phase leaves 16 bits in u, and u times the band length is the table place in
        // 16.16. With u = 0x8040 and length 256, s is 0x804000: sample 128, fraction 0x40 = 64, so
        // w1 is 0.25 and w0 is 0.75.
        const __m256i u = _mm256_srli_epi32(P, 11);
        const __m256i s = _mm256_mullo_epi32(u, L);
        if constexpr (Shared)
            _mm256_store_si256(reinterpret_cast<__m256i*>(k),
                               _mm256_add_epi32(O, _mm256_slli_epi32(_mm256_srli_epi32(s, 16), 1)));
        else
            _mm256_store_si256(reinterpret_cast<__m256i*>(k), _mm256_srli_epi32(s, 16));
        const __m256 w1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(s, 8), low8)), by256);
        const __m256 w0 = _mm256_sub_ps(one, w1);
        // Lane l in the low half and lane l + 4 in the high half of each row.
        auto row = [&](int l) __attribute__((always_inline)) {
            // A sample is a pair of floats, and the load takes this pair and the next. The index
            // reaches length - 1 at most, where the load covers one pair past the band's length,
            // so that pair must be readable.
            return Shared ? _mm_loadu_ps(shared + k[l]) : _mm_loadu_ps(base[l] + 2 * k[l]);
        };
        __m256 r0 = _mm256_set_m128(row(4), row(0));
        __m256 r1 = _mm256_set_m128(row(5), row(1));
        __m256 r2 = _mm256_set_m128(row(6), row(2));
        __m256 r3 = _mm256_set_m128(row(7), row(3));
        // Transposes four rows within each 128-bit half. Lanes 4 to 7 already sit in the high
        // halves, so c0 to c3 come out in lane order, matching F, w0 and w1, with no permute
        // across the halves.
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
        const __m256 t1 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t2 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 c0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 c1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 c2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 c3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
        // F scales the second float of each pair onto the first, then w0 and w1 blend the two
        // samples. Each product is rounded before its add, as a fused operation would not do.
        const __m256 s0 = _mm256_add_ps(c0, _mm256_mul_ps(F, c1));
        const __m256 s1 = _mm256_add_ps(c2, _mm256_mul_ps(F, c3));
        Y = _mm256_add_ps(_mm256_mul_ps(s0, w0), _mm256_mul_ps(s1, w1));

        P = _mm256_and_si256(_mm256_add_epi32(P, I), mask);
        // The increment changes after the phase has used it, so the first frame advances by the
        // voice's own starting increment.
        I = _mm256_add_epi32(I, S);
        if constexpr (Glide)
            X = _mm256_add_epi32(X, XS);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(phase), P);
    _mm256_store_ps(pending, Y);
    for (int l = 0; l < Lanes; ++l)
    {
        v[l].phase = phase[l];
        v[l].pending = pending[l];
    }
}

template <int Lanes, bool Shared>
void RunLanes(STableLaneVoice* v, float* out, int32_t frames, bool write, bool glide)
{
    if (glide)
        write ? RunGroup<Lanes, true, true, Shared>(v, out, frames) : RunGroup<Lanes, true, false, Shared>(v, out, frames);
    else
        write ? RunGroup<Lanes, false, true, Shared>(v, out, frames)
              : RunGroup<Lanes, false, false, Shared>(v, out, frames);
}

// Comparing set pointers is enough, as lanes in different bands of one set differ only in offset.
// A single voice skips the loop and counts as shared.
template <int Lanes>
void RunLanes(STableLaneVoice* v, float* out, int32_t frames, bool write, bool glide)
{
    bool shared = true;
    for (int l = 1; l < Lanes; ++l)
        shared = shared && v[l].tables == v[0].tables;
    shared ? RunLanes<Lanes, true>(v, out, frames, write, glide) : RunLanes<Lanes, false>(v, out, frames, write, glide);
}

// One moving voice makes the whole group glide; a voice with step 0 then recomputes the same
// fraction each frame. A count outside 1 to 8 does nothing, leaving the block unwritten even with
// write set.
void Run(STableLaneVoice* v, int count, float* out, int32_t frames, bool write)
{
    bool glide = false;
    for (int l = 0; l < count; ++l)
        glide = glide || v[l].positionStep != 0;
    switch (count)
    {
    case 1: RunLanes<1>(v, out, frames, write, glide); break;
    case 2: RunLanes<2>(v, out, frames, write, glide); break;
    case 3: RunLanes<3>(v, out, frames, write, glide); break;
    case 4: RunLanes<4>(v, out, frames, write, glide); break;
    case 5: RunLanes<5>(v, out, frames, write, glide); break;
    case 6: RunLanes<6>(v, out, frames, write, glide); break;
    case 7: RunLanes<7>(v, out, frames, write, glide); break;
    case 8: RunLanes<8>(v, out, frames, write, glide); break;
    default: break;
    }
}

const STableLaneKernels g_kernels{&Run, kWidth};
} // namespace

const STableLaneKernels& GetTableLaneKernelsAvx2() { return g_kernels; }
