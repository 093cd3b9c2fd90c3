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
        const float* c = stageCos + n - 2 * half;
        const float* s = stageSin + n - 2 * half;
        for (int32_t base = 0; base < n; base += 2 * half)
            for (int32_t j = 0; j < half; ++j)
            {
                const int32_t a = base + j, b = a + half;
                const float ar = re[a], ai = im[a], br = re[b], bi = im[b];
                re[a] = ar + br;
                im[a] = ai + bi;
                Turn<Sign>(ar - br, ai - bi, c[j], s[j], re[b], im[b]);
            }
    }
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
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

bool CpuHasFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// The forward transform's real input, read by the first pass in place of the work area: each
// value scaled (then windowed) as a copy into the work area would be, imaginary parts zero.
struct SRealInput
{
    const float* input = nullptr;
    const float* window = nullptr;
    float scale = 1.0f;
};

} // namespace

// Plain AVX: every value takes the stepwise transform's operations in its order.
namespace avxwide
{
#define VELMORA_AVX __attribute__((target("avx")))
constexpr bool kFused = false;
#include "dsp/FftWide.inc"
#undef VELMORA_AVX
} // namespace avxwide

// AVX2 with FMA: each turn's first product is rounded once with its sum (within a rounding of the
// plain path per stage).
namespace fmawide
{
#define VELMORA_AVX __attribute__((target("avx2,fma")))
constexpr bool kFused = true;
#include "dsp/FftWide.inc"
#undef VELMORA_AVX
} // namespace fmawide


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
    m_phaseScale = static_cast<float>(size * 1024.0 / (2.0 * kPi));
    m_twiddles.resize(static_cast<size_t>(2 * size));
    for (int32_t k = 0; k < size; ++k)
    {
        const double a = 2.0 * kPi * k / size;
        const float c = static_cast<float>(std::cos(a));
        const float s = static_cast<float>(std::sin(a));
        m_twiddles[2 * k] = c;
        m_twiddles[2 * k + 1] = s;
    }

    // Work area (2n) and stage tables (n - 2 cosines, n - 2 sines), 64-byte aligned.
    m_storage.assign(static_cast<size_t>(4 * size + 16), 0.0f);
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_storage.data());
    float* base = m_storage.data() + ((64 - address % 64) % 64) / sizeof(float);
    m_re = base;
    m_im = base + size;
    m_stageCos = base + 2 * size;
    m_stageSin = base + 3 * size;
    // The stage of half h starts at n - 2h; its butterfly j turns by twiddle j * (n / 2h).
    for (int32_t half = size / 2, groups = 1; half >= 2; half >>= 1, groups <<= 1)
        for (int32_t j = 0; j < half; ++j)
        {
            m_stageCos[size - 2 * half + j] = m_twiddles[2 * j * groups];
            m_stageSin[size - 2 * half + j] = m_twiddles[2 * j * groups + 1];
        }
    m_wide = size >= 64 && CpuHasAvx();
    m_fused = m_wide && CpuHasFma();

    m_bitReversal.resize(static_cast<size_t>(size));
    for (int32_t u = 0; u < size; ++u)
    {
        int32_t r = 0;
        for (int32_t b = 0; b < m_stages; ++b)
            if (u & (1 << b))
                r |= 1 << (m_stages - 1 - b);
        m_bitReversal[u] = r;
    }
    const int32_t half = size / 2;
    m_binTable.resize(static_cast<size_t>(half + 1));
    m_binTable[0] = 0.0f;
    for (int32_t j = 1; j <= half; ++j)
        m_binTable[j] = static_cast<float>(std::pow(static_cast<double>(half), static_cast<double>(j) / half));
    BuildAnalysisWindow(windowKind, m_inputLength, m_window.data());
}

CFFT::~CFFT() = default;

void CFFT::Forward(const float* input, float* spectrum)
{
    float* re = m_re;
    float* im = m_im;
    const float scale = 1.0f / static_cast<float>(m_size);
    // A whole-length input goes straight into the first pass (n >= 64 has at least one).
    if (m_wide && m_inputLength == m_size)
    {
        SRealInput x;
        x.input = input;
        x.window = m_windowKind == 0 ? nullptr : m_window.data();
        x.scale = scale;
        if (m_fused)
            fmawide::WideTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum, x);
        else
            avxwide::WideTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum, x);
        m_levelsValid = false;
        return;
    }
    if (m_windowKind == 0)
        for (int32_t i = 0; i < m_inputLength; ++i)
            re[i] = input[i] * scale;
    else
        for (int32_t i = 0; i < m_inputLength; ++i)
            re[i] = input[i] * scale * m_window[i];
    std::fill(re + m_inputLength, re + m_size, 0.0f);
    std::fill(im, im + m_size, 0.0f);
    if (m_fused)
        fmawide::WideTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum);
    else if (m_wide)
        avxwide::WideTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum);
    else
        PlainTransform<1, true>(re, im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), spectrum);
    m_levelsValid = false;
}

void CFFT::LoadWorkFromSpectrum(const float* spectrum)
{
    for (int32_t k = 0; k < m_size; ++k)
    {
        m_re[k] = spectrum[2 * k];
        m_im[k] = spectrum[2 * k + 1];
    }
}

void CFFT::RunInverse(float* output)
{
    if (m_fused)
        fmawide::WideTransform<-1, false>(m_re, m_im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), output);
    else if (m_wide)
        avxwide::WideTransform<-1, false>(m_re, m_im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), output);
    else
        PlainTransform<-1, false>(m_re, m_im, m_size, m_stageCos, m_stageSin, m_bitReversal.data(), output);
}

void CFFT::Inverse(float* spectrum, float* output, bool mirror, bool normalise)
{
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
        if (peak > 1.0f)
            for (int32_t i = 0; i < m_size; ++i)
                output[i] /= peak;
    }
}

void CFFT::ComputeSpectrumDirect(const float* input, float* spectrum, int32_t step)
{
    if (step < 1)
        step = 1;
    const int32_t half = m_size / 2;
    for (int32_t k = 0; k <= half; k += step)
    {
        double re = 0.0, im = 0.0;
        for (int32_t m = 0; m < m_size; ++m)
        {
            const int32_t idx = static_cast<int32_t>((static_cast<int64_t>(k) * m) & m_mask);
            re += input[m] * m_twiddles[2 * idx];
            im -= input[m] * m_twiddles[2 * idx + 1];
        }
        spectrum[2 * k] = static_cast<float>(re);
        spectrum[2 * k + 1] = static_cast<float>(im);
    }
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
            const int32_t first = std::max(static_cast<int32_t>(static_cast<float>(h) * cutoffRatio) - 1, 1);
            const float g = static_cast<float>(std::pow(10.0, slope * 0.05));
            const float limit = static_cast<float>(std::pow(10.0, floor * 0.05));
            float value = g;
            bool floored = false;
            for (int32_t j = first; j <= h; ++j)
            {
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
        float factor = curve[k];
        if (gains)
            factor *= gains[k];
        m_re[k] = spectrum[2 * k] * factor;
        m_im[k] = spectrum[2 * k + 1] * factor;
    }
    for (int32_t k = 1; k < h; ++k)
    {
        m_re[m_size - k] = m_re[k];
        m_im[m_size - k] = -m_im[k];
    }
    RunInverse(output);
}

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
    if (!m_levelsValid)
    {
        m_levels.resize(static_cast<size_t>(h + 1));
        for (int32_t k = 0; k < h; ++k)
        {
            const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
            const float p = re * re + im * im;
            float level = p > 0.0f ? 10.0f * std::log10(p) : -120.0f;
            if (!(level >= -120.0f))
                level = -120.0f;
            m_levels[k] = level;
        }
        m_levelsValid = true;
    }
    std::copy(m_levels.begin(), m_levels.begin() + h, destination);
}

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
    const float spacing = sampleRate > 0 ? static_cast<float>(m_size) * fundamental / static_cast<float>(sampleRate) : 0.0f;
    const int32_t segments = spacing > 0.0f ? static_cast<int32_t>(static_cast<float>(last) / spacing) : 0;
    float prevPos = 0.0f, prevLevel = levels[0];
    int32_t segStart = 0;
    for (int32_t k = 0; k < segments; ++k)
    {
        int32_t segEnd = static_cast<int32_t>(static_cast<float>(k + 1) * spacing);
        if (segEnd >= last)
            segEnd = last - 1;
        float best = -1000.0f;
        int32_t bestPos = -1;
        for (int32_t b = segStart; b <= segEnd; ++b)
            if (levels[b] > best)
            {
                best = levels[b];
                bestPos = b;
            }
        segStart = segEnd + 1;
        // Segments narrower than one bin, or peaks not beyond the previous one, add no piece.
        if (bestPos < 0 || static_cast<float>(bestPos) <= prevPos)
            continue;
        const float pos = static_cast<float>(bestPos);
        pieces.push_back({prevPos, pos, prevLevel, best, (best - prevLevel) / (pos - prevPos)});
        prevPos = pos;
        prevLevel = best;
    }
    pieces.push_back({prevPos, static_cast<float>(last), prevLevel, prevLevel, 0.0f});

    const double K = std::tan(static_cast<double>(smoothing) * kPi / 2.0);
    const float b0 = static_cast<float>(K / (1.0 + K));
    const float v = static_cast<float>((1.0 - K) / (1.0 + K));
    float vp = 1.0f, sum = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        sum += vp;
        vp *= v;
    }
    float state = (pieces.front().startLevel + 120.0f) * sum;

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
        if (pos >= static_cast<float>(last))
            break;
        while (piece + 1 < pieces.size() && pos >= pieces[piece].end)
            ++piece;
        const SPiece& p = pieces[piece];
        const float level = p.startLevel + (pos - p.start) * p.slope;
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
    if (!(level >= -120.0f))
    {
        destination[0] = destination[1] = 0.0f;
        return;
    }
    const float amplitude = static_cast<float>(std::pow(10.0, level * 0.05));
    int32_t d = static_cast<int32_t>(phase * m_phaseScale);
    if (d < 0)
        d = 0;
    const int32_t i = (d >> 10) & m_mask;
    const int32_t j = (i + 1) & m_mask;
    const float f = static_cast<float>(d & 1023) / 1024.0f;
    destination[0] = amplitude * ((1.0f - f) * m_twiddles[2 * i] + f * m_twiddles[2 * j]);
    destination[1] = amplitude * ((1.0f - f) * m_twiddles[2 * i + 1] + f * m_twiddles[2 * j + 1]);
}
