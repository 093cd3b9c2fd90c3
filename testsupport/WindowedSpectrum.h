// Spectra for tests: the transform of a block under a four-term Blackman-Harris window (side
// lobes below -92 dB), so a tone's neighbours do not hide under its leakage.
#pragma once
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace testsupport
{
// In-place radix-2 transform; the size is a power of two.
inline void Transform(std::vector<std::complex<double>>& a)
{
    const double pi = 3.14159265358979323846;
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The whole transform of x (size a power of two) under the window.
inline std::vector<std::complex<double>> WindowedTransform(const std::vector<float>& x)
{
    const double pi = 3.14159265358979323846;
    const size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = x[i] * w;
    }
    Transform(a);
    return a;
}
}  // namespace testsupport
