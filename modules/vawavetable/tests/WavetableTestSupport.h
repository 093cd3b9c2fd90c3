// Shared by the wavetable oscillator tests: wavetables built from given cycles through the wave
// library, a plain radix-2 transform for spectra and a one-frequency level measure.
#pragma once
#include "testsupport/WindowedSpectrum.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveformProcessor.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace wttest
{
constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> Sine(int harmonic, double amplitude = 1.0)
{
    std::vector<float> v(2048);
    for (int i = 0; i < 2048; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * harmonic * i / 2048.0));
    return v;
}

// A falling ramp 1 ... -1 (a sawtooth, harmonic h at 2 / (pi h)).
inline std::vector<float> Saw()
{
    std::vector<float> v(2048);
    for (int i = 0; i < 2048; ++i)
        v[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
    return v;
}

struct SWavetableRelease
{
    void operator()(CVelmoraWavetable* t) const
    {
        while (t->GetReferenceCount() > 0)
            t->Release();
        delete t;
    }
};
using Wavetable = std::unique_ptr<CVelmoraWavetable, SWavetableRelease>;

// A wavetable whose frame j is cycles[j], loaded and built (one reference, dropped with it).
inline Wavetable MakeWavetable(CWaveTableManager& library,
                                                        const std::vector<std::vector<float>>& cycles)
{
    Wavetable t(new CVelmoraWavetable(&library, 0, 0));
    std::vector<float> joined;
    for (const auto& c : cycles)
        joined.insert(joined.end(), c.begin(), c.end());
    auto* source = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, t.get(), false));
    source->SetWavesFromBuffer(joined.data(), static_cast<int32_t>(joined.size()), 2048);
    t->ReplaceProcessor(0, source);
    source->Release();
    const int32_t frames = static_cast<int32_t>(cycles.size());
    t->SetFrameCount(frames);
    for (int i = 0; i < t->GetProcessorCount(); ++i)
        t->GetProcessor(i)->SetFrameCount(frames);
    t->AddReference();
    return t;
}

// The frame list a render reads: every frame, then the last again.
inline std::vector<const float*> FrameList(const CVelmoraWavetable& t)
{
    const int32_t n = t.GetFrameCount();
    std::vector<const float*> list(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i <= n; ++i)
        list[static_cast<size_t>(i)] = t.GetFrameBandTables(i < n ? i : n - 1);
    return list;
}

// Power spectrum (|X|^2) of x (length a power of two) after a 4-term Blackman-Harris window.
inline std::vector<double> PowerSpectrum(const std::vector<float>& x)
{
    const std::vector<std::complex<double>> a = testsupport::WindowedTransform(x);
    std::vector<double> p(x.size() / 2);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = std::norm(a[i]);
    return p;
}

// Peak power within +-width bins of frequency f.
inline double PeakNear(const std::vector<double>& p, double f, double rate, int width = 4)
{
    const double bin = f * 2.0 * static_cast<double>(p.size()) / rate;
    double best = 0.0;
    for (long k = std::lround(bin) - width; k <= std::lround(bin) + width; ++k)
        if (k >= 0 && k < static_cast<long>(p.size()))
            best = std::max(best, p[static_cast<size_t>(k)]);
    return best;
}

// Amplitude of the component at frequency f (windowless single-frequency correlation over
// whole periods of the signal's length).
inline double Level(const std::vector<float>& x, double f, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double a = 2.0 * kPi * f * static_cast<double>(i) / rate;
        re += x[i] * std::cos(a);
        im += x[i] * std::sin(a);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}
} // namespace wttest
