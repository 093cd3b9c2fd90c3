// Chunk encoding and decoding of a preset-sized container, and the per-sub-block evaluation of
// a modulateable parameter with routings (run for every parameter of every voice).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "dsp/DspTables.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
// Gives both benchmarks the same contents: 400 objects, each with a 300-byte blob and a short
// under the same name plus ".v", and one string, so 801 set calls in all.
void FillPreset(QVChunkDataParser& p)
{
    std::vector<uint8_t> blob(300, 7);
    for (int i = 0; i < 400; ++i)
    {
        // The longest name, "L1.M.ob399.v", takes 13 bytes with its terminator.
        char name[32];
        std::snprintf(name, sizeof(name), "L1.M.ob%d", i);
        p.SetBlob(name, blob.data(), int(blob.size()));
        std::snprintf(name, sizeof(name), "L1.M.ob%d.v", i);
        p.SetShort(name, int16_t(i));
    }
    p.SetString("PNAM", "Benchmark preset");
}

void BM_SerializePreset(benchmark::State& state)
{
    QVChunkDataParser p;
    FillPreset(p);
    p.SetProductCode(kProductCodeVL3);
    // Sized only after the fill and the product code, so the size asked for is that of the
    // finished container.
    std::vector<uint8_t> buffer(size_t(p.GetChunkSize()));
    SChunkFileHeader header;
    header.productCode = kProductCodeVL3;
    for (auto _ : state)
    {
        // Inside the loop, so the header write is timed along with the serialization.
        header.WriteTo(buffer.data());
        benchmark::DoNotOptimize(p.Serialize(buffer.data(), buffer.size(), true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_SerializePreset);

void BM_ParsePreset(benchmark::State& state)
{
    QVChunkDataParser p;
    FillPreset(p);
    p.SetProductCode(kProductCodeVL3);
    std::vector<uint8_t> buffer(size_t(p.GetChunkSize()));
    SChunkFileHeader header;
    header.productCode = kProductCodeVL3;
    header.WriteTo(buffer.data());
    p.Serialize(buffer.data(), buffer.size(), true);
    // Kept across iterations, so from the second on each parse runs on an object that has already
    // parsed the same bytes.
    QVChunkDataParser q;
    for (auto _ : state)
        benchmark::DoNotOptimize(q.Parse(buffer.data(), buffer.size(), false, true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_ParsePreset);

void BM_ModulatedValue(benchmark::State& state)
{
    BuildStaticTables();
    CModulateableParameter p;  // unbound: the evaluators need only the value and the slots
    std::vector<float> values(40, 0.3f);
    std::vector<const float*> sources;
    // Points into values, which must not grow afterwards or the pointers would dangle.
    for (float& v : values)
        sources.push_back(&v);
    // With 8 routings the third argument runs from 128 to 1024, and the fifth alternates between
    // 8192 for even i and 3072 for odd.
    for (int i = 0; i < state.range(0); ++i)
        p.InsertModulation(i, 12000, (i + 1) * 128, 0, (i % 2 ? 3 : 8) * 1024, 128, 0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.GetModulatedValue(sources.data()));
}
// With 0 no routing is inserted, which gives the base cost to subtract from the runs with 2 and 8.
BENCHMARK(BM_ModulatedValue)->Arg(0)->Arg(2)->Arg(8);
}  // namespace
