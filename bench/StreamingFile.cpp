// Cost on the audio thread of servicing streamed reads, by the number of living streamers.
#include "foundation/StreamingFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

static void BM_ServiceStreamingReads(benchmark::State& state)
{
    // A folder of its own, so concurrent runs never share the file.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora_bench_XXXXXX";
    if (!mkdtemp(folder.data()))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = folder + "/stream.raw";
    if (std::FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::vector<char> zeros(4096 * 2 * 4, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
    }
    std::vector<std::unique_ptr<CStreamingFile>> files;
    for (int i = 0; i < state.range(0); ++i)
        files.push_back(std::make_unique<CStreamingFile>(path.c_str(), 0, 4096 * 2 * 4, 4096, 3, kStreamInt16LE, -1, -1));
    for (auto _ : state)
        ServiceStreamingReads();
    files.clear();
    std::remove(path.c_str());
    rmdir(folder.c_str());
}
BENCHMARK(BM_ServiceStreamingReads)->Arg(16)->Arg(256)->Arg(2048);
