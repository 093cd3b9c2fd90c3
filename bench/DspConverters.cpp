// Device-format conversion of one audio block per channel.
#include "dsp/Converters.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
// Times six float-to-integer writers, the six matching readers and a stereo interleaver on blocks
// of 512 frames. The benchmark argument, 0 to 5, picks an entry from the writer or reader table
// and the label at the same index, so the three tables must keep one order. Input is prepared
// before the timed loop, and each iteration converts the same data again.
typedef void (*ToIntFn)(const float*, void*, uint32_t);
typedef void (*ToFloatFn)(const void*, float*, uint32_t);
const ToIntFn kWriters[] = {ConvertFloatToInt16LSB, ConvertFloatToInt24LSB, ConvertFloatToInt32LSB,
                            ConvertFloatToInt16MSB, ConvertFloatToInt24MSB, ConvertFloatToInt32MSB};
const ToFloatFn kReaders[] = {ConvertInt16LSBToFloat, ConvertInt24LSBToFloat, ConvertInt32LSBToFloat,
                              ConvertInt16MSBToFloat, ConvertInt24MSBToFloat, ConvertInt32MSBToFloat};
const char* kNames[] = {"Int16LSB", "Int24LSB", "Int32LSB", "Int16MSB", "Int24MSB", "Int32MSB"};
}

static void BM_FloatToDevice(benchmark::State& state)
{
    const int format = static_cast<int>(state.range(0));
    const int n = 512;
    std::vector<float> in(n);
    for (int i = 0; i < n; ++i)
        in[i] = 0.001f * static_cast<float>(i % 1000) - 0.5f;
    // Four bytes per sample holds the widest format, 32 bits, so one size of 2048 bytes serves all
    // six writers.
    std::vector<uint8_t> out(4 * n);
    for (auto _ : state)
    {
        kWriters[format](in.data(), out.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kNames[format]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
// DenseRange includes both ends, so 0 to 5 covers six table entries; a new format needs the upper
// bound raised too.
BENCHMARK(BM_FloatToDevice)->DenseRange(0, 5);

static void BM_DeviceToFloat(benchmark::State& state)
{
    const int format = static_cast<int>(state.range(0));
    const int n = 512;
    // A repeated byte reads the same in either byte order, so LSB and MSB readers of one width
    // decode equal values.
    std::vector<uint8_t> in(4 * n, 0x35);
    std::vector<float> out(n);
    for (auto _ : state)
    {
        kReaders[format](in.data(), out.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kNames[format]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_DeviceToFloat)->DenseRange(0, 5);

static void BM_InterleaveStereo(benchmark::State& state)
{
    const int n = 512;
    std::vector<float> l(n, 0.25f), r(n, -0.25f);
    std::vector<int16_t> out(2 * n);
    for (auto _ : state)
    {
        InterleaveFloatToInt16Stereo(l.data(), r.data(), out.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_InterleaveStereo);
