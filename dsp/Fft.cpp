#include "dsp/Fft.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <xmmintrin.h>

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
    for (int32_t half = size / 2, groups = 1; half >= 2; half >>= 1, groups <<= 1)
        for (int32_t j = 0; j < half; ++j)
        {
            const float c = m_twiddles[2 * j * groups], s = m_twiddles[2 * j * groups + 1];
            m_stageCos.push_back(c);
            m_stageCos.push_back(c);
            m_stageSin.push_back(s);
            m_stageSin.push_back(-s);
        }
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
    m_work.assign(static_cast<size_t>(2 * size), 0.0f);
}

CFFT::~CFFT() = default;

namespace
{
// Every stage but the last of the decimation-in-frequency transform, two butterflies per pass:
// top = a + b, bottom = (a - b) * (cos -+ i sin). Sign +1 gives the forward factor (cos - i sin).
template <int Sign>
void RunStages(float* data, int32_t size, const float* stageCos, const float* stageSin)
{
    for (int32_t half = size / 2; half >= 2; half >>= 1)
    {
        const int32_t span = half * 2;
        for (int32_t base = 0; base < size; base += span)
        {
            float* top = data + 2 * base;
            float* bottom = top + 2 * half;
            for (int32_t j = 0; j < half; j += 2)
            {
                const __m128 a = _mm_loadu_ps(top + 2 * j);
                const __m128 b = _mm_loadu_ps(bottom + 2 * j);
                _mm_storeu_ps(top + 2 * j, _mm_add_ps(a, b));
                const __m128 d = _mm_sub_ps(a, b);
                const __m128 swapped = _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1));
                const __m128 c = _mm_loadu_ps(stageCos + 2 * j);
                const __m128 s = _mm_loadu_ps(stageSin + 2 * j);
                const __m128 r = Sign > 0 ? _mm_add_ps(_mm_mul_ps(d, c), _mm_mul_ps(swapped, s))
                                          : _mm_sub_ps(_mm_mul_ps(d, c), _mm_mul_ps(swapped, s));
                _mm_storeu_ps(bottom + 2 * j, r);
            }
        }
        stageCos += 2 * half;
        stageSin += 2 * half;
    }
}
} // namespace

void CFFT::RunForwardStages(float* data) const
{
    RunStages<1>(data, m_size, m_stageCos.data(), m_stageSin.data());
}

void CFFT::Forward(const float* input, float* spectrum)
{
    float* w = m_work.data();
    const float scale = 1.0f / static_cast<float>(m_size);
    if (m_windowKind == 0)
        for (int32_t i = 0; i < m_inputLength; ++i)
        {
            w[2 * i] = input[i] * scale;
            w[2 * i + 1] = 0.0f;
        }
    else
        for (int32_t i = 0; i < m_inputLength; ++i)
        {
            w[2 * i] = input[i] * scale * m_window[i];
            w[2 * i + 1] = 0.0f;
        }
    std::fill(w + 2 * m_inputLength, w + 2 * m_size, 0.0f);
    RunForwardStages(w);
    const int32_t* rev = m_bitReversal.data();
    for (int32_t i = 0; i < m_size; i += 2)
    {
        const float ar = w[2 * i], ai = w[2 * i + 1];
        const float br = w[2 * i + 2], bi = w[2 * i + 3];
        spectrum[2 * rev[i]] = ar + br;
        spectrum[2 * rev[i] + 1] = ai + bi;
        spectrum[2 * rev[i + 1]] = ar - br;
        spectrum[2 * rev[i + 1] + 1] = ai - bi;
    }
    m_levelsValid = false;
}

void CFFT::RunInverse(float* data, float* output) const
{
    RunStages<-1>(data, m_size, m_stageCos.data(), m_stageSin.data());
    const int32_t* rev = m_bitReversal.data();
    for (int32_t i = 0; i < m_size; i += 2)
    {
        output[rev[i]] = data[2 * i] + data[2 * i + 2];
        output[rev[i + 1]] = data[2 * i] - data[2 * i + 2];
    }
}

void CFFT::Inverse(float* spectrum, float* output, bool mirror, bool normalise)
{
    if (mirror && m_size > 3)
        for (int32_t k = 1; k < m_size / 2; ++k)
        {
            spectrum[2 * (m_size - k)] = spectrum[2 * k];
            spectrum[2 * (m_size - k) + 1] = -spectrum[2 * k + 1];
        }
    RunInverse(spectrum, output);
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

    float* w = m_work.data();
    for (int32_t k = 0; k <= h; ++k)
    {
        float factor = curve[k];
        if (gains)
            factor *= gains[k];
        w[2 * k] = spectrum[2 * k] * factor;
        w[2 * k + 1] = spectrum[2 * k + 1] * factor;
    }
    for (int32_t k = 1; k < h; ++k)
    {
        w[2 * (m_size - k)] = w[2 * k];
        w[2 * (m_size - k) + 1] = -w[2 * k + 1];
    }
    RunInverse(w, output);
}

void CFFT::ApplySpectralGain(const float* spectrum, float* output, float* gains)
{
    const int32_t h = m_size / 2;
    // The Nyquist bin carries no usable phase; it is always removed.
    gains[h] = 0.0f;
    float* w = m_work.data();
    for (int32_t k = 0; k <= h; ++k)
    {
        w[2 * k] = spectrum[2 * k] * gains[k];
        w[2 * k + 1] = spectrum[2 * k + 1] * gains[k];
    }
    for (int32_t k = 1; k < h; ++k)
    {
        w[2 * (m_size - k)] = w[2 * k];
        w[2 * (m_size - k) + 1] = -w[2 * k + 1];
    }
    RunInverse(w, output);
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
