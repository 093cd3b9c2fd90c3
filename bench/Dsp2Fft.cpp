// Our radix-2 FFT against FFTW (single precision, complex, same size), forward and inverse, in
// the same run.
// FFTW is loaded at run time so that nothing but this benchmark depends on it; the counters
// ns_ours, ns_fftw and ratio (ours / FFTW) give the comparison.
#include "dsp/Fft.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include "BenchFftw.h"
#include <vector>

namespace
{
using namespace benchsupport;
constexpr int kForward = kFftwForward;
constexpr int kBackward = kFftwBackward;
constexpr unsigned kMeasure = kFftwMeasure;

// Nanoseconds per transform of FFTW's complex transform of the same size in the given direction,
// after copying the given input into its input array (as our inverse needs a fresh spectrum).
double FftwNanoseconds(const std::vector<float>& complexInput, int sign, bool copyEachRun, int64_t runs)
{
    const SFftw& fftw = Fftw();
    const int n = static_cast<int>(complexInput.size() / 2);
    auto* in = static_cast<float(*)[2]>(fftw.alloc(sizeof(float) * 2 * n));
    auto* out = static_cast<float(*)[2]>(fftw.alloc(sizeof(float) * 2 * n));
    FftwPlan plan = fftw.plan(n, in, out, sign, kMeasure);
    std::copy(complexInput.begin(), complexInput.end(), &in[0][0]);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t r = 0; r < runs; ++r)
    {
        if (copyEachRun)
            std::copy(complexInput.begin(), complexInput.end(), &in[0][0]);
        fftw.execute(plan);
        benchmark::DoNotOptimize(out);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(runs);
    fftw.destroy(plan);
    fftw.release(in);
    fftw.release(out);
    return ns;
}

void ReportAgainstFftw(benchmark::State& state, double oursNs, const std::vector<float>& complexInput, int sign,
                       bool copyEachRun, int64_t iterations)
{
    state.counters["ns_ours"] = oursNs;
    if (!Fftw().Ready())
    {
        state.SetLabel("FFTW not installed");
        return;
    }
    const double fftwNs = FftwNanoseconds(complexInput, sign, copyEachRun, std::max<int64_t>(iterations, 1000));
    state.counters["ns_fftw"] = fftwNs;
    state.counters["ratio"] = oursNs / fftwNs;
}

void BM_Dsp2FftForward(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    CFFT fft(n, 0);
    std::vector<float> input(n), spectrum(2 * n), complexInput(2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        input[i] = static_cast<float>(std::sin(i * 0.37) + 0.25 * std::cos(i * 1.9));
        complexInput[2 * i] = input[i];
    }
    int64_t iterations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        fft.Forward(input.data(), spectrum.data());
        benchmark::DoNotOptimize(spectrum.data());
        ++iterations;
    }
    const double oursNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iterations;
    ReportAgainstFftw(state, oursNs, complexInput, kForward, false, iterations);
}

// Ours overwrites its spectrum, so each run starts from a copy; FFTW copies its input as well.
void BM_Dsp2FftInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    CFFT fft(n, 0);
    std::vector<float> input(n), spectrum(2 * n), work(2 * n), output(n);
    for (int i = 0; i < n; ++i)
        input[i] = static_cast<float>(std::sin(i * 0.37));
    fft.Forward(input.data(), spectrum.data());
    int64_t iterations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        std::copy(spectrum.begin(), spectrum.end(), work.begin());
        fft.Inverse(work.data(), output.data(), false, false);
        benchmark::DoNotOptimize(output.data());
        ++iterations;
    }
    const double oursNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iterations;
    ReportAgainstFftw(state, oursNs, spectrum, kBackward, true, iterations);
}
} // namespace

BENCHMARK(BM_Dsp2FftForward)->Arg(2048)->Arg(4096)->Arg(8192);
BENCHMARK(BM_Dsp2FftInverse)->Arg(2048)->Arg(4096)->Arg(8192);
