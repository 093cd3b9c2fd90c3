// The wave library's start-up over 2000 content files (single cycles, multi-cycle wavetables and
// samples in 20 folders): cold (every file measured, both search caches written) and from the
// search caches of the run before.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "presettree/FolderIds.h"
#include "waves/WaveTableManager.h"

namespace
{
namespace fs = std::filesystem;

// Measures the construction of the wave library over a generated tree of 2000 WAV files. A small
// host object answers the library's folder and settings queries, and a static fixture writes the
// tree under a temporary root, points the home variable at it and removes it at exit. Both
// benchmarks share that tree and differ in the search caches: one deletes them before each
// construction, the other lets an untimed library write them first.
class CBenchHost final : public IWaveLibraryHost
{
public:
    std::string root;
    void GetFolderPath(char* out, int size, int kind) override
    {
        // The path must match what SContent::Folder() builds for the same kind, since the fixture
        // writes files there and the library looks for them through this call.
        std::snprintf(out, static_cast<size_t>(size), "%s/folder%d", root.c_str(), kind);
    }
    int GetSettingInt(const char*) override { return 0; }
    void SetSettingInt(const char*, int) override {}
    int GetLastVersionNumber() override { return 17701; }
    bool IsGen1ProductLookupEnabled() override { return false; }
    bool IsGen1ProductInstalled() override { return false; }
    bool IsGen2ProductInstalled() override { return false; }
    bool GetGen2ProductFolder(char* out, int size) override
    {
        if (out && size > 0)
            out[0] = 0;
        return false;
    }
};

// Returns a complete mono 16-bit PCM WAV file at 44100 Hz as a byte string.
std::string WaveBytes(int frames)
{
    std::string data(static_cast<size_t>(frames) * 2, '\0');
    for (int i = 0; i < frames; ++i)
    {
        // Gives a repeating ramp within -10000 and 9999, which fits 16 bits: i = 0 gives -10000, i
        // = 1 gives -9963, and i = 541 wraps to -9983.
        const int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
        std::memcpy(data.data() + 2 * i, &v, 2);
    }
    // Copies the bytes in host order, which gives valid RIFF fields on a little-endian machine.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size leaves out its own 8 leading bytes: 2048 frames are 4096 data bytes, so the
    // field holds 4132 and the file has 4140 bytes. The rate of 88200 is 44100 frames of 2 bytes.
    return "RIFF" + u32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
           u32(44100) + u32(88200) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(data.size())) + data;
}

// A temporary content tree standing in for the home folder, removed at exit.
struct SContent
{
    CBenchHost host;
    std::string savedHome;
    SContent()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp() replaces the X characters in place, so it needs a writable, null-terminated
        // buffer rather than the string's constant data.
        buffer.push_back(0);
        host.root = mkdtemp(buffer.data()) ? buffer.data() : "";
        if (const char* home = std::getenv("VELMORA3_HOME"))
            savedHome = home;
        setenv("VELMORA3_HOME", host.root.c_str(), 1);
        // The search caches live in this folder, as RemoveCaches() shows, so it is created before
        // a library runs.
        fs::create_directories(Folder(kFolderPublicFiles));
        const std::string single = WaveBytes(2048);
        const std::string multi = WaveBytes(2048 * 4);
        const std::string sample = WaveBytes(4000);
        for (int i = 0; i < 2000; ++i)
        {
            // Files 0 to 1799 go to Waveforms in Set0 to Set17, and the last 200 go to Samples in
            // Set18 and Set19.
            const bool isSample = i >= 1800;
            const fs::path dir = Folder(kFolderUserFiles) / (isSample ? "Samples" : "Waveforms") /
                                 ("Set" + std::to_string(i / 100));
            fs::create_directories(dir);
            std::ofstream out(dir / ("Wave " + std::to_string(i) + ".wav"), std::ios::binary);
            // Every sixth waveform file has four cycles, which makes 1500 single cycles, 300
            // multi-cycle files and 200 samples.
            const std::string& bytes = isSample ? sample : (i % 6 == 5 ? multi : single);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~SContent()
    {
        if (savedHome.empty())
            unsetenv("VELMORA3_HOME");
        else
            setenv("VELMORA3_HOME", savedHome.c_str(), 1);
        // The overload with an error code does not throw on file system errors, which would end
        // the program if it left a destructor.
        std::error_code ignored;
        if (!host.root.empty())
            fs::remove_all(host.root, ignored);
    }
    fs::path Folder(int kind) const { return fs::path(host.root) / ("folder" + std::to_string(kind)); }
    // A cache that does not exist is not an error for fs::remove(), so this also works before the
    // first run.
    void RemoveCaches() const
    {
        std::error_code ignored;
        fs::remove(Folder(kFolderPublicFiles) / "VelmoraWaveforms.wfdb", ignored);
        fs::remove(Folder(kFolderPublicFiles) / "VelmoraSamples.wfdb", ignored);
    }
};

// The tree is written on the first call and reused after that, so callers fetch it before their
// timed loop.
SContent& Content()
{
    static SContent content;
    return content;
}

void BM_StartUpCold(benchmark::State& state)
{
    SContent& content = Content();
    for (auto _ : state)
    {
        // Needed in each iteration, because the library built in the previous one has written the
        // caches again. The deletion is part of the measured time.
        content.RemoveCaches();
        CWaveTableManager library(nullptr, &content.host);
        benchmark::DoNotOptimize(library.GetSingleCycleWaveformCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_StartUpCold)->Unit(benchmark::kMillisecond);

void BM_StartUpFromCaches(benchmark::State& state)
{
    SContent& content = Content();
    {
        // Starting from no caches and building one library makes this benchmark independent of
        // what ran before. The inner scope destroys that library before timing starts.
        content.RemoveCaches();
        CWaveTableManager first(nullptr, &content.host);
    }
    for (auto _ : state)
    {
        CWaveTableManager library(nullptr, &content.host);
        benchmark::DoNotOptimize(library.GetSingleCycleWaveformCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_StartUpFromCaches)->Unit(benchmark::kMillisecond);
} // namespace
