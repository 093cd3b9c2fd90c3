/*
 * Transforms real signals to interleaved complex spectra and back, and shapes, measures or draws
 * those spectra. The constructor prepares the window, factors and bit order for a power-of-two
 * size. A transform then fills the shared work area, runs its stages there and writes the result
 * in its last stage. Forward divides by the size and the inverse does not, so a round trip returns
 * the windowed input. Since the work area, cached levels and band-limit curves belong to the
 * object, one object must not be used by two threads at once.
 */
#include "dsp/Fft.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <cstdint>
#include <immintrin.h>

namespace
{
constexpr double kPi = 3.14159265358979323846;
}

// Sums up to three cosine terms: kind 0 is rectangular, 1 Hamming, 2 Hann and 3 Blackman. An
// unknown kind keeps zero coefficients and yields a silent window. A length of zero or less writes
// nothing.
void BuildAnalysisWindow(int32_t kind, int32_t length, float* destination)
{
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    switch (kind)
    {
    case 0: a0 = 1.0f; break;
    case 1: a0 = 0.54f; a1 = 0.46f; break;
    case 2: a0 = 0.5f; a1 = 0.5f; break;
    case 3: a0 = 0.42659f; a1 = 0.49656f; a2 = 0.076849f; break;
    default: break;
    }
    if (length <= 0)
        return;
    // Dividing by the length rather than length - 1 makes the window periodic: a Hann window of 4
    // is 0, 0.5, 1, 0.5.
    const float step1 = static_cast<float>(2.0 * kPi / length);
    const float step2 = static_cast<float>(4.0 * kPi / length);
    for (int32_t i = 0; i < length; ++i)
    {
        const float fi = static_cast<float>(i);
        destination[i] = a0 - a1 * std::cos(fi * step1) + a2 * std::cos(fi * step2);
    }
}

namespace
{
// The transform is radix-2 decimation in frequency on split real and imaginary parts: at every
// stage but the last, a butterfly of a top value a and a bottom value b (half the span apart)
// makes a + b and (a - b) times the stage's factor, cos -+ i sin (Sign +1 forward, -1 inverse);
// the last stage (neighbours, no factor) writes to the bit-reversed places. The faster paths
// below fuse stages and work on eight lanes, but every value takes the same operations in the
// same order, so all paths give the same bits.

// Forward: (r c + i s, i c - r s); inverse: (r c - i s, i c + r s).
template <int Sign>
inline void Turn(float r, float i, float c, float s, float& outR, float& outI)
{
    // Sign is a template constant, so the test costs nothing at run time.
    if (Sign > 0)
    {
        outR = r * c + i * s;
        outI = i * c - r * s;
    }
    else
    {
        outR = r * c - i * s;
        outI = i * c + r * s;
    }
}

// Writes the spectrum (interleaved complex, Full) or the real parts only.
template <int Sign, bool Full>
void PlainTransform(float* re, float* im, int32_t n, const float* stageCos, const float* stageSin,
                    const int32_t* rev, float* out)
{
    for (int32_t half = n / 2; half >= 2; half >>= 1)
    {
        // The stage tables lie end to end, longest first. For n = 8, half 4 starts at 0 and half 2
        // at 4.
        const float* c = stageCos + n - 2 * half;
        const float* s = stageSin + n - 2 * half;
        for (int32_t base = 0; base < n; base += 2 * half)
            for (int32_t j = 0; j < half; ++j)
            {
                const int32_t a = base + j, b = a + half;
                // All four parts are read before any is written, because the sums overwrite the
                // values the differences need.
                const float ar = re[a], ai = im[a], br = re[b], bi = im[b];
                re[a] = ar + br;
                im[a] = ai + bi;
                Turn<Sign>(ar - br, ai - bi, c[j], s[j], re[b], im[b]);
            }
    }
    // The last stage has a factor of 1, so it is a plain sum and difference. Writing through rev
    // puts the results into natural order; out must not overlap the work area.
    for (int32_t i = 0; i < n; i += 2)
        if (Full)
        {
            out[2 * rev[i]] = re[i] + re[i + 1];
            out[2 * rev[i] + 1] = im[i] + im[i + 1];
            out[2 * rev[i + 1]] = re[i] - re[i + 1];
            out[2 * rev[i + 1] + 1] = im[i] - im[i + 1];
        }
        else
        {
            out[rev[i]] = re[i] + re[i + 1];
            out[rev[i + 1]] = re[i] - re[i + 1];
        }
}

bool CpuHasAvx()
{
    // The explicit initialisation keeps the query valid when a CFFT is constructed during static
    // initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

// Lets these functions use AVX while the rest of the program is built for a plainer CPU, so they
// may be reached only after the CPU check. Enabling fused multiply-add here would change the
// rounding and break the match with the plain path.
#define VELMORA_AVX __attribute__((target("avx")))

template <int Sign>
VELMORA_AVX inline void Turn8(__m256 r, __m256 i, __m256 c, __m256 s, __m256& outR, __m256& outI)
{
    // The same products and sums in the same order as Turn, which is what keeps the results
    // bit-identical.
    if (Sign > 0)
    {
        outR = _mm256_add_ps(_mm256_mul_ps(r, c), _mm256_mul_ps(i, s));
        outI = _mm256_sub_ps(_mm256_mul_ps(i, c), _mm256_mul_ps(r, s));
    }
    else
    {
        outR = _mm256_sub_ps(_mm256_mul_ps(r, c), _mm256_mul_ps(i, s));
        outI = _mm256_add_ps(_mm256_mul_ps(i, c), _mm256_mul_ps(r, s));
    }
}

// Butterfly in place: a + b into a, (a - b) turned into b.
template <int Sign>
VELMORA_AVX inline void Butterfly8(__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 c, __m256 s)
{
    // The differences are taken first, since the next two lines overwrite a.
    const __m256 dr = _mm256_sub_ps(ar, br), di = _mm256_sub_ps(ai, bi);
    ar = _mm256_add_ps(ar, br);
    ai = _mm256_add_ps(ai, bi);
    Turn8<Sign>(dr, di, c, s, br, bi);
}

// The forward transform's real input, read by the first pass in place of the work area: each
// value scaled (then windowed) as a copy into the work area would be, imaginary parts zero.
struct SRealInput
{
    // A null input means that the work area is read; a null window means no window multiplication.
    const float* input = nullptr;
    const float* window = nullptr;
    float scale = 1.0f;
};

VELMORA_AVX inline __m256 LoadInput(const SRealInput& x, int32_t at)
{
    // Scale first, window second, as in the scalar loop of Forward: float products round
    // differently in another order. The caller's buffer may have any alignment, hence the
    // unaligned loads.
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x.input + at), _mm256_set1_ps(x.scale));
    if (x.window)
        v = _mm256_mul_ps(v, _mm256_loadu_ps(x.window + at));
    return v;
}

// Loads point `at` of the work area, or of the real input on the first pass.
template <bool FromInput>
VELMORA_AVX inline void LoadPoint(const float* re, const float* im, const SRealInput& x, int32_t at, __m256& r,
                                  __m256& i)
{
    if constexpr (FromInput)
    {
        r = LoadInput(x, at);
        i = _mm256_setzero_ps();
    }
    else
    {
        // Aligned loads are possible because the constructor places both halves on 64-byte
        // boundaries and the offsets are multiples of eight floats.
        r = _mm256_load_ps(re + at);
        i = _mm256_load_ps(im + at);
    }
}

// One stage of half h (h >= 8), eight butterflies at a time.
template <int Sign, bool FromInput = false>
VELMORA_AVX void Radix2Pass(float* re, float* im, int32_t n, int32_t half, const float* c, const float* s,
                            const SRealInput& x = {})
{
    for (int32_t base = 0; base < n; base += 2 * half)
        for (int32_t j = 0; j < half; j += 8)
        {
            float* pr = re + base + j;
            float* pi = im + base + j;
            __m256 ar, ai, br, bi;
            // Whatever the source, results are stored in the work area, so reading from the input
            // makes sense on the first pass alone.
            LoadPoint<FromInput>(re, im, x, base + j, ar, ai);
            LoadPoint<FromInput>(re, im, x, base + j + half, br, bi);
            Butterfly8<Sign>(ar, ai, br, bi, _mm256_load_ps(c + j), _mm256_load_ps(s + j));
            _mm256_store_ps(pr, ar);
            _mm256_store_ps(pi, ai);
            _mm256_store_ps(pr + half, br);
            _mm256_store_ps(pi + half, bi);
        }
}

// The stages of half h and h/2 (h >= 16) in one pass over the data.
template <int Sign, bool FromInput = false>
VELMORA_AVX void Radix4Pass(float* re, float* im, int32_t n, int32_t half, const float* c1, const float* s1,
                            const float* c2, const float* s2, const SRealInput& x = {})
{
    // Four points a quarter block apart go through two stages while held in registers, which saves
    // a store and a reload between them.
    const int32_t quarter = half / 2;
    for (int32_t base = 0; base < n; base += 2 * half)
        for (int32_t j = 0; j < quarter; j += 8)
        {
            float* pr = re + base + j;
            float* pi = im + base + j;
            __m256 r0, i0, r1, i1, r2, i2, r3, i3;
            LoadPoint<FromInput>(re, im, x, base + j, r0, i0);
            LoadPoint<FromInput>(re, im, x, base + j + quarter, r1, i1);
            LoadPoint<FromInput>(re, im, x, base + j + half, r2, i2);
            LoadPoint<FromInput>(re, im, x, base + j + half + quarter, r3, i3);
            // The longer stage pairs points 0 with 2 and 1 with 3, the second pair being a quarter
            // further along its table. The shorter stage then pairs 0 with 1 and 2 with 3, and
            // both pairs share one set of factors.
            Butterfly8<Sign>(r0, i0, r2, i2, _mm256_load_ps(c1 + j), _mm256_load_ps(s1 + j));
            Butterfly8<Sign>(r1, i1, r3, i3, _mm256_load_ps(c1 + quarter + j), _mm256_load_ps(s1 + quarter + j));
            const __m256 c = _mm256_load_ps(c2 + j), s = _mm256_load_ps(s2 + j);
            Butterfly8<Sign>(r0, i0, r1, i1, c, s);
            Butterfly8<Sign>(r2, i2, r3, i3, c, s);
            _mm256_store_ps(pr, r0);
            _mm256_store_ps(pi, i0);
            _mm256_store_ps(pr + quarter, r1);
            _mm256_store_ps(pi + quarter, i1);
            _mm256_store_ps(pr + half, r2);
            _mm256_store_ps(pi + half, i2);
            _mm256_store_ps(pr + half + quarter, r3);
            _mm256_store_ps(pi + half + quarter, i3);
        }
}

// Treats the eight vectors as rows of a matrix and swaps rows with columns. The unpack and shuffle
// steps work within 128-bit halves; the final permutes exchange those halves.
VELMORA_AVX inline void Transpose8(__m256* v)
{
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The index with its three bits reversed: 3 is 011 and becomes 110, or 6.
constexpr int32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The stages of half 4 and 2 and the last stage, on blocks of eight points. Lane L carries block
// q + reverse3(L) * n/64, so that, after a transpose, point e of all eight lanes lands on eight
// neighbouring bins: reverse(8 b + e) = reverse3(e) * n/8 + reverse(q) * 8 + L.
template <int Sign, bool Full>
VELMORA_AVX void LastStages(const float* re, const float* im, int32_t n, const float* stageCos,
                            const float* stageSin, const int32_t* rev, float* out)
{
    const int32_t groups = n / 64, eighth = n / 8;
    // The tables of half 4 and half 2 occupy the final places before the end: n - 8 to n - 5, then
    // n - 4 and n - 3.
    const float* c4 = stageCos + n - 8;
    const float* s4 = stageSin + n - 8;
    const float* c2 = stageCos + n - 4;
    const float* s2 = stageSin + n - 4;
    __m256 cos4[4], sin4[4], cos2[2], sin2[2];
    for (int e = 0; e < 4; ++e)
    {
        // After the transpose a vector holds the same point of eight blocks, so one factor serves
        // all eight lanes.
        cos4[e] = _mm256_set1_ps(c4[e]);
        sin4[e] = _mm256_set1_ps(s4[e]);
    }
    for (int e = 0; e < 2; ++e)
    {
        cos2[e] = _mm256_set1_ps(c2[e]);
        sin2[e] = _mm256_set1_ps(s2[e]);
    }
    for (int32_t q = 0; q < groups; ++q)
    {
        __m256 r[8], i[8];
#pragma GCC unroll 8
        for (int L = 0; L < 8; ++L)
        {
            // For n = 64 there is one group, and the lanes load blocks 0, 4, 2, 6, 1, 5, 3, 7.
            const int32_t block = q + kReverse3[L] * groups;
            r[L] = _mm256_load_ps(re + 8 * block);
            i[L] = _mm256_load_ps(im + 8 * block);
        }
        Transpose8(r);
        Transpose8(i);
#pragma GCC unroll 4
        for (int e = 0; e < 4; ++e)
            Butterfly8<Sign>(r[e], i[e], r[e + 4], i[e + 4], cos4[e], sin4[e]);
#pragma GCC unroll 4
        // The tops of the half 2 butterflies; the lowest bit of e selects the factor, and each
        // partner is two places on.
        for (int e : {0, 1, 4, 5})
            Butterfly8<Sign>(r[e], i[e], r[e + 2], i[e + 2], cos2[e & 1], sin2[e & 1]);
        // Reversing 64 q leaves the reversed q in the low bits. For n = 128, q = 1 gives rev[64] =
        // 1, so this group writes from bin 8 of each eighth.
        const int32_t at = rev[64 * q] * 8;
#pragma GCC unroll 4
        for (int e = 0; e < 8; e += 2)
        {
            const __m256 sumR = _mm256_add_ps(r[e], r[e + 1]), diffR = _mm256_sub_ps(r[e], r[e + 1]);
            const int32_t to0 = kReverse3[e] * eighth + at, to1 = kReverse3[e + 1] * eighth + at;
            if (Full)
            {
                const __m256 sumI = _mm256_add_ps(i[e], i[e + 1]), diffI = _mm256_sub_ps(i[e], i[e + 1]);
                // Unpacking pairs real with imaginary parts, but within 128-bit halves; the
                // permutes put the bins back into rising order, four per store.
                const __m256 lo0 = _mm256_unpacklo_ps(sumR, sumI), hi0 = _mm256_unpackhi_ps(sumR, sumI);
                const __m256 lo1 = _mm256_unpacklo_ps(diffR, diffI), hi1 = _mm256_unpackhi_ps(diffR, diffI);
                _mm256_storeu_ps(out + 2 * to0, _mm256_permute2f128_ps(lo0, hi0, 0x20));
                _mm256_storeu_ps(out + 2 * to0 + 8, _mm256_permute2f128_ps(lo0, hi0, 0x31));
                _mm256_storeu_ps(out + 2 * to1, _mm256_permute2f128_ps(lo1, hi1, 0x20));
                _mm256_storeu_ps(out + 2 * to1 + 8, _mm256_permute2f128_ps(lo1, hi1, 0x31));
            }
            else
            {
                // The inverse needs no imaginary output, so eight neighbouring samples are stored
                // directly.
                _mm256_storeu_ps(out + to0, sumR);
                _mm256_storeu_ps(out + to1, diffR);
            }
        }
    }
}

// n >= 64: the stages of half n/2 down to 8 in fused pairs (one single stage first when their
// count is odd), then the last three stages. With a real input (x.input), the first pass reads it
// instead of the work area.
template <int Sign, bool Full>
VELMORA_AVX void WideTransform(float* re, float* im, int32_t n, const float* stageCos, const float* stageSin,
                               const int32_t* rev, float* out, const SRealInput& x = {})
{
    // For n = 64 the halves 32, 16 and 8 make three stages, so 32 runs alone and 16 is fused with
    // 8. For n = 128 there are four, which form two fused pairs.
    int32_t half = n / 2;
    int32_t count = 0;
    for (int32_t h = half; h >= 8; h >>= 1)
        ++count;
    // Cleared after the first pass: from then on the partial results are in the work area, and
    // reading the input again would discard them.
    bool first = x.input != nullptr;
    if (count & 1)
    {
        if (first)
            Radix2Pass<Sign, true>(re, im, n, half, stageCos + n - 2 * half, stageSin + n - 2 * half, x);
        else
            Radix2Pass<Sign>(re, im, n, half, stageCos + n - 2 * half, stageSin + n - 2 * half);
        first = false;
        half >>= 1;
    }
    for (; half >= 16; half >>= 2)
    {
        if (first)
            Radix4Pass<Sign, true>(re, im, n, half, stageCos + n - 2 * half, stageSin + n - 2 * half,
                                   stageCos + n - half, stageSin + n - half, x);
        else
            Radix4Pass<Sign>(re, im, n, half, stageCos + n - 2 * half, stageSin + n - 2 * half, stageCos + n - half,
                             stageSin + n - half);
        first = false;
    }
    LastStages<Sign, Full>(re, im, n, stageCos, stageSin, rev, out);
}
// Interleaved complex values to split real and imaginary parts, eight at a time (n % 8 == 0).
VELMORA_AVX void Deinterleave(const float* spectrum, float* re, float* im, int32_t n)
{
    for (int32_t k = 0; k < n; k += 8)
    {
        const __m256 a = _mm256_loadu_ps(spectrum + 2 * k), b = _mm256_loadu_ps(spectrum + 2 * k + 8);
        // Regroups the 128-bit halves first so that the shuffles, which work within halves,
        // deliver the parts in order. 0x88 picks the even places (real) and 0xDD the odd ones
        // (imaginary).
        const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
        _mm256_store_ps(re + k, _mm256_shuffle_ps(lo, hi, 0x88));
        _mm256_store_ps(im + k, _mm256_shuffle_ps(lo, hi, 0xDD));
    }
}
} // namespace

// The size must be a power of two: wrapping by mask and bit reversal both rely on it. An input
// length of zero or less, or above the size, means the whole size.
CFFT::CFFT(int32_t size, int32_t windowKind, int32_t inputLength)
    : m_inputLength(inputLength > 0 ? std::min(inputLength, size) : size),
      m_size(size),
      m_mask(size - 1),
      m_stages(0),
      m_windowKind(windowKind)
{
    while ((1 << m_stages) < size)
        ++m_stages;
    m_window.assign(static_cast<size_t>(size), 0.0f);
    // Turns radians into table steps with ten fraction bits, so a full turn is size * 1024.
    // MakeBin uses it.
    m_phaseScale = static_cast<float>(size * 1024.0 / (2.0 * kPi));
    m_twiddles.resize(static_cast<size_t>(2 * size));
    for (int32_t k = 0; k < size; ++k)
    {
        // The angle is computed afresh in double for each entry, so no rounding error builds up
        // along the table.
        const double a = 2.0 * kPi * k / size;
        const float c = static_cast<float>(std::cos(a));
        const float s = static_cast<float>(std::sin(a));
        m_twiddles[2 * k] = c;
        m_twiddles[2 * k + 1] = s;
    }

    // Work area (2n) and stage tables (n - 2 cosines, n - 2 sines), 64-byte aligned.
    m_storage.assign(static_cast<size_t>(4 * size + 16), 0.0f);
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_storage.data());
    // Skips at most 15 floats to reach the boundary, which the 16 spare ones cover. An address 16
    // bytes past a boundary skips 48 bytes, or 12 floats. The pointers below aim into m_storage,
    // so it must not be resized afterwards.
    float* base = m_storage.data() + ((64 - address % 64) % 64) / sizeof(float);
    m_re = base;
    m_im = base + size;
    m_stageCos = base + 2 * size;
    m_stageSin = base + 3 * size;
    // The stage of half h starts at n - 2h; its butterfly j turns by twiddle j * (n / 2h).
    for (int32_t half = size / 2, groups = 1; half >= 2; half >>= 1, groups <<= 1)
        for (int32_t j = 0; j < half; ++j)
        {
            // For n = 8, half 4 takes twiddles 0 to 3, and half 2 takes 0 and 2 into places 4 and
            // 5.
            m_stageCos[size - 2 * half + j] = m_twiddles[2 * j * groups];
            m_stageSin[size - 2 * half + j] = m_twiddles[2 * j * groups + 1];
        }
    // The wide path ends in groups of 64 points; a smaller size would have no group and produce no
    // output.
    m_wide = size >= 64 && CpuHasAvx();

    m_bitReversal.resize(static_cast<size_t>(size));
    for (int32_t u = 0; u < size; ++u)
    {
        int32_t r = 0;
        // Bit b moves to the mirrored place: with three stages, 3 becomes 6.
        for (int32_t b = 0; b < m_stages; ++b)
            if (u & (1 << b))
                r |= 1 << (m_stages - 1 - b);
        m_bitReversal[u] = r;
    }
    const int32_t half = size / 2;
    m_binTable.resize(static_cast<size_t>(half + 1));
    m_binTable[0] = 0.0f;
    // A geometric series up to half: with half = 512, entry 256 is about 22.6. Entry 0 is set to
    // 0, where the formula would give 1.
    for (int32_t j = 1; j <= half; ++j)
        m_binTable[j] = static_cast<float>(std::pow(static_cast<double>(half), static_cast<double>(j) / half));
    // Covers just the input length; the window beyond it stays at zero from the assignment above.
    BuildAnalysisWindow(windowKind, m_inputLength, m_window.data());
}

CFFT::~CFFT() = default;

// Writes 2 * size floats to spectrum, with the upper half included.
void CFFT::Forward(const float* input, float* spectrum)
{
    float* re = m_re;
    float* im = m_im;
    // With this factor a constant input of 1 gives 1 in bin 0 when no window applies.
    const float scale = 1.0f / static_cast<float>(m_size);
    // A whole-length input goes straight into the first pass (n >= 64 has at least one).
    if (m_wide && m_inputLength == m_size)
    {
        SRealInput x;
        x.input = input;
        // The rectangular window is all ones, so the multiplication is left out.
        x.window = m_windowKind == 0 ? nullptr : m_window.data();
        x.scale = scale;
        WideTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum, x);
        m_levelsValid = false;
        return;
    }
    if (m_windowKind == 0)
        for (int32_t i = 0; i < m_inputLength; ++i)
            re[i] = input[i] * scale;
    else
        for (int32_t i = 0; i < m_inputLength; ++i)
            re[i] = input[i] * scale * m_window[i];
    // Pads a short input with zeros. Both fills are needed because the work area still holds the
    // remains of the previous transform.
    std::fill(re + m_inputLength, re + m_size, 0.0f);
    std::fill(im, im + m_size, 0.0f);
    if (m_wide)
        WideTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum);
    else
        PlainTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum);
    // The cached levels describe the previous spectrum, so GetBinLevels has to compute them again.
    m_levelsValid = false;
}

void CFFT::LoadWorkFromSpectrum(const float* spectrum)
{
    if (m_wide)
    {
        Deinterleave(spectrum, m_re, m_im, m_size);
        return;
    }
    for (int32_t k = 0; k < m_size; ++k)
    {
        m_re[k] = spectrum[2 * k];
        m_im[k] = spectrum[2 * k + 1];
    }
}

// Destroys the contents of the work area, so it must be loaded before each call. Real parts alone
// are written, which is complete when the upper bins are the conjugates of the lower ones.
void CFFT::RunInverse(float* output)
{
    if (m_wide)
        WideTransform<-1, false>(m_re, m_im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), output);
    else
        PlainTransform<-1, false>(m_re, m_im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), output);
}

void CFFT::Inverse(float* spectrum, float* output, bool mirror, bool normalise)
{
    // Rebuilds the upper half in the caller's array, so the spectrum is changed. For a size of 8,
    // bin 5 becomes the conjugate of bin 3; bins 0 and 4 are their own partners and stay.
    if (mirror && m_size > 3)
        for (int32_t k = 1; k < m_size / 2; ++k)
        {
            spectrum[2 * (m_size - k)] = spectrum[2 * k];
            spectrum[2 * (m_size - k) + 1] = -spectrum[2 * k + 1];
        }
    LoadWorkFromSpectrum(spectrum);
    RunInverse(output);
    if (normalise)
    {
        float peak = 0.0f;
        for (int32_t i = 0; i < m_size; ++i)
            peak = std::max(peak, std::fabs(output[i]));
        // Scales down but not up: a peak of 2 halves the signal, while a peak of 0.5 leaves it
        // alone.
        if (peak > 1.0f)
            for (int32_t i = 0; i < m_size; ++i)
                output[i] /= peak;
    }
}

// Evaluates the transform sum bin by bin, without window or work area. The cost grows with the
// square of the size, and a larger step reduces it by skipping bins.
void CFFT::ComputeSpectrumDirect(const float* input, float* spectrum, int32_t step)
{
    // A step of zero would keep the loop from advancing.
    if (step < 1)
        step = 1;
    const int32_t half = m_size / 2;
    for (int32_t k = 0; k <= half; k += step)
    {
        double re = 0.0, im = 0.0;
        for (int32_t m = 0; m < m_size; ++m)
        {
            // The product is formed in 64 bits because it can exceed 32 for large sizes. The mask
            // removes whole turns, which do not change the angle.
            const int32_t idx = static_cast<int32_t>((static_cast<int64_t>(k) * m) & m_mask);
            re += input[m] * m_twiddles[2 * idx];
            im -= input[m] * m_twiddles[2 * idx + 1];
        }
        spectrum[2 * k] = static_cast<float>(re);
        spectrum[2 * k + 1] = static_cast<float>(im);
    }
    // Fills the conjugate upper half for the bins just computed. Skipped bins are not written,
    // only scaled below, so their contents come from the caller.
    for (int32_t k = step; k < half; k += step)
    {
        spectrum[2 * (m_size - k)] = spectrum[2 * k];
        spectrum[2 * (m_size - k) + 1] = -spectrum[2 * k + 1];
    }
    const float scale = 1.0f / static_cast<float>(m_size);
    for (int32_t i = 0; i < 2 * m_size; ++i)
        spectrum[i] *= scale;
}

void CFFT::ApplyBandLimit(const float* spectrum, float* output, float cutoffRatio, float slope, float floor,
                          const float* gains, bool slopeKind)
{
    // The number of semitones below the full band, nearly rounded: a ratio of 1 gives 0 and 0.5
    // gives 12. The ratio must be positive for the logarithm. The clamp keeps the index within the
    // 128 cached curves.
    int32_t index = static_cast<int32_t>(0.49 - 12.0 * std::log2(static_cast<double>(cutoffRatio)));
    index = std::clamp(index, 0, 127);
    std::vector<float>& curve = m_curves[slopeKind ? 1 : 0][index];
    const int32_t h = m_size / 2;
    if (curve.empty())
    {
        // Built once per semitone index with the first caller's slope and floor.
        curve.assign(static_cast<size_t>(h + 1), 1.0f);
        if (slopeKind)
        {
            // Here slope is in decibels per bin past the corner. With h = 512 and a ratio of 0.5
            // the corner is 255, so a slope of -1 puts bin 265 at -10 dB, unless floor is higher.
            const float c = static_cast<float>(h) * cutoffRatio - 1.0f;
            for (int32_t j = 1; j < h; ++j)
            {
                const float a = static_cast<float>(j) > c ? (static_cast<float>(j) - c) * slope : 0.0f;
                curve[j] = static_cast<float>(std::pow(10.0, std::max(a, floor) * 0.05));
            }
            curve[h] = curve[h - 1];
        }
        else
        {
            // Starts at bin 1 at the earliest, so the constant part keeps its gain of 1.
            const int32_t first = std::max(static_cast<int32_t>(static_cast<float>(h) * cutoffRatio) - 1, 1);
            const float g = static_cast<float>(std::pow(10.0, slope * 0.05));
            const float limit = static_cast<float>(std::pow(10.0, floor * 0.05));
            float value = g;
            bool floored = false;
            for (int32_t j = first; j <= h; ++j)
            {
                // The first value at or below the limit is still stored and then held. With a
                // slope of -6 and a floor of -20 the bins run -6, -12, -18, -24 and stay at -24
                // dB.
                if (!floored && !(value > limit))
                    floored = true;
                curve[j] = value;
                if (!floored)
                    value *= g;
            }
        }
    }

    for (int32_t k = 0; k <= h; ++k)
    {
        // A local copy takes the optional gains, so the cached curve stays as built. The gains
        // array needs size / 2 + 1 entries.
        float factor = curve[k];
        if (gains)
            factor *= gains[k];
        m_re[k] = spectrum[2 * k] * factor;
        m_im[k] = spectrum[2 * k + 1] * factor;
    }
    // The upper half is made from the shaped lower half, so the caller's upper bins are not read
    // and the output is real.
    for (int32_t k = 1; k < h; ++k)
    {
        m_re[m_size - k] = m_re[k];
        m_im[m_size - k] = -m_im[k];
    }
    RunInverse(output);
}

// Changes the caller's gains: the entry at size / 2 is set to 0. The array must have that entry.
void CFFT::ApplySpectralGain(const float* spectrum, float* output, float* gains)
{
    const int32_t h = m_size / 2;
    // The Nyquist bin carries no usable phase; it is always removed.
    gains[h] = 0.0f;
    for (int32_t k = 0; k <= h; ++k)
    {
        m_re[k] = spectrum[2 * k] * gains[k];
        m_im[k] = spectrum[2 * k + 1] * gains[k];
    }
    for (int32_t k = 1; k < h; ++k)
    {
        m_re[m_size - k] = m_re[k];
        m_im[m_size - k] = -m_im[k];
    }
    RunInverse(output);
}

void CFFT::GetBinLevels(const float* spectrum, float* destination)
{
    const int32_t h = m_size / 2;
    // A valid cache is returned whatever spectrum is passed; the next Forward is what clears it.
    if (!m_levelsValid)
    {
        m_levels.resize(static_cast<size_t>(h + 1));
        for (int32_t k = 0; k < h; ++k)
        {
            const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
            const float p = re * re + im * im;
            // Ten times the logarithm of the power equals twenty times that of the magnitude: 0.5
            // gives about -6 dB. Zero power has no logarithm and takes the floor of -120.
            float level = p > 0.0f ? 10.0f * std::log10(p) : -120.0f;
            if (!(level >= -120.0f))
                level = -120.0f;
            m_levels[k] = level;
        }
        m_levelsValid = true;
    }
    std::copy(m_levels.begin(), m_levels.begin() + h, destination);
}

// Finds the strongest bin in each stretch one fundamental wide, joins these peaks with straight
// lines, and reads the result at pointCount positions through a smoothing filter. The output is in
// decibels.
void CFFT::ComputeSpectralEnvelope(const float* spectrum, float* destination, int32_t pointCount, float fundamental,
                                   int32_t sampleRate, float smoothing, bool linearAxis)
{
    if (pointCount <= 0)
        return;
    const int32_t last = m_size / 2 - 1;
    std::vector<float> levels(static_cast<size_t>(m_size / 2));
    GetBinLevels(spectrum, levels.data());

    struct SPiece
    {
        float start, end, startLevel, endLevel, slope;
    };
    std::vector<SPiece> pieces;
    // Bins per fundamental: 4096 * 375 / 48000 = 32. Without a positive rate and fundamental there
    // are no segments, and the curve stays flat at the level of bin 0.
    const float spacing = sampleRate > 0 ? static_cast<float>(m_size) * fundamental / static_cast<float>(sampleRate) : 0.0f;
    const int32_t segments = spacing > 0.0f ? static_cast<int32_t>(static_cast<float>(last) / spacing) : 0;
    float prevPos = 0.0f, prevLevel = levels[0];
    int32_t segStart = 0;
    for (int32_t k = 0; k < segments; ++k)
    {
        int32_t segEnd = static_cast<int32_t>(static_cast<float>(k + 1) * spacing);
        if (segEnd >= last)
            segEnd = last - 1;
        // Below the -120 floor of the levels, so the first bin of a segment that is not empty wins
        // at once.
        float best = -1000.0f;
        int32_t bestPos = -1;
        for (int32_t b = segStart; b <= segEnd; ++b)
            if (levels[b] > best)
            {
                best = levels[b];
                bestPos = b;
            }
        // Advanced before the checks below, so a skipped segment is not searched again.
        segStart = segEnd + 1;
        // Segments narrower than one bin, or peaks not beyond the previous one, add no piece.
        if (bestPos < 0 || static_cast<float>(bestPos) <= prevPos)
            continue;
        const float pos = static_cast<float>(bestPos);
        // The position is strictly beyond the previous one here, so the division cannot be by
        // zero.
        pieces.push_back({prevPos, pos, prevLevel, best, (best - prevLevel) / (pos - prevPos)});
        prevPos = pos;
        prevLevel = best;
    }
    // Holds the last peak level up to the final bin. It also guarantees at least one piece, which
    // the front() calls below depend on.
    pieces.push_back({prevPos, static_cast<float>(last), prevLevel, prevLevel, 0.0f});

    // Coefficients of a first-order low-pass with unity gain for a steady level. Larger values
    // smooth less: 0.5 gives b0 = 0.5 and v = 0, the mean of two neighbouring points. At 0 the
    // factor b0 is 0 and the output sits at -120.
    const double K = std::tan(static_cast<double>(smoothing) * kPi / 2.0);
    const float b0 = static_cast<float>(K / (1.0 + K));
    const float v = static_cast<float>((1.0 - K) / (1.0 + K));
    float vp = 1.0f, sum = 0.0f;
    // Eight terms of the geometric series approximate the filter's settled state, so the curve
    // starts near the first level instead of climbing from the floor.
    for (int i = 0; i < 8; ++i)
    {
        sum += vp;
        vp *= v;
    }
    float state = (pieces.front().startLevel + 120.0f) * sum;

    // The ratio between neighbouring positions on the logarithmic axis; pointCount steps lead from
    // 1 to the last bin.
    const float r = std::pow(static_cast<float>(last), 1.0f / static_cast<float>(pointCount));
    float logPos = 1.0f;
    size_t piece = 0;
    int32_t t = 0;
    float lastWritten = pieces.front().startLevel;
    for (; t < pointCount; ++t)
    {
        float pos;
        if (linearAxis)
            pos = static_cast<float>(t) * static_cast<float>(last) / static_cast<float>(pointCount);
        else
        {
            logPos *= r;
            pos = logPos;
        }
        // Rounding may bring the final position to the last bin early; the remaining points are
        // filled below.
        if (pos >= static_cast<float>(last))
            break;
        // Positions only rise, so the search continues from the current piece and stops at the
        // last one.
        while (piece + 1 < pieces.size() && pos >= pieces[piece].end)
            ++piece;
        const SPiece& p = pieces[piece];
        const float level = p.startLevel + (pos - p.start) * p.slope;
        // Levels are shifted by 120 so that the floor counts as zero inside the filter, and
        // shifted back on output.
        const float u = level + 120.0f + v * state;
        const float out = b0 * (u + state) - 120.0f;
        state = u;
        destination[t] = out;
        lastWritten = out;
    }
    for (; t < pointCount; ++t)
        destination[t] = lastWritten;
}

void CFFT::MakeBin(float level, float phase, float* destination) const
{
    // The negated test also catches a level that is not a number.
    if (!(level >= -120.0f))
    {
        destination[0] = destination[1] = 0.0f;
        return;
    }
    const float amplitude = static_cast<float>(std::pow(10.0, level * 0.05));
    // For a size of 1024, a phase of pi / 2 gives about 262144, which is index 256 with no
    // fraction. Negative phases become 0, while those beyond a full turn wrap through the mask.
    int32_t d = static_cast<int32_t>(phase * m_phaseScale);
    if (d < 0)
        d = 0;
    const int32_t i = (d >> 10) & m_mask;
    // The neighbour of the last entry is entry 0, as the table covers a full turn.
    const int32_t j = (i + 1) & m_mask;
    const float f = static_cast<float>(d & 1023) / 1024.0f;
    // Interpolates between neighbouring table entries, cosine into the real part and sine into the
    // imaginary part.
    destination[0] = amplitude * ((1.0f - f) * m_twiddles[2 * i] + f * m_twiddles[2 * j]);
    destination[1] = amplitude * ((1.0f - f) * m_twiddles[2 * i + 1] + f * m_twiddles[2 * j + 1]);
}
