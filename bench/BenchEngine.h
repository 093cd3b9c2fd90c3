// The engine of the benches that drive a synth instance as a host does: started once on the
// installed data (VELMORA3_DATA_DIR, else ../share/velmora3 beside the binary, else the source
// tree's data/), with the user and public folders in a fresh temporary home that is removed at
// exit, so that a bench runs from any folder and leaves nothing behind.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "engine/MidiSynthEngine.h"
#include "foundation/Folders.h"

namespace benchsupport
{
inline CMidiSynthEngine*& BenchEngine()
{
    static CMidiSynthEngine* engine = nullptr;
    return engine;
}

// The engine at the rate, started on the first call; null with the reason in error when it
// cannot start (the reason is kept for later calls).
inline CMidiSynthEngine* StartBenchEngine(int rate, std::string& error)
{
    static std::string failure;
    CMidiSynthEngine*& engine = BenchEngine();
    if (engine)
        return engine;
    if (failure.empty())
    {
        // The temporary home holds no data folder, so this is the binary's or the source tree's.
        const std::filesystem::path metadata =
            std::filesystem::path(GetInstallDataFolder()) / "Resources" / "ParameterMetadata.xml";
        if (!std::filesystem::exists(metadata))
            failure = "no installed parameter metadata at " + metadata.string();
        else
        {
            engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, rate, nullptr);
            if (!engine || !engine->IsInitialised())
            {
                engine = nullptr;
                failure = "the engine did not start";
            }
        }
    }
    error = failure;
    return engine;
}

// Runs the registered benches inside a temporary home, then what the bench still holds (atEnd),
// the engine and the home.
inline int RunEngineBenchmarks(int argc, char** argv, void (*atEnd)() = nullptr)
{
    namespace fs = std::filesystem;
    std::string home = (fs::temp_directory_path() / "velmora3-bench-XXXXXX").string();
    if (!mkdtemp(home.data()))
    {
        std::fprintf(stderr, "cannot create a temporary home folder\n");
        return 1;
    }
    setenv("VELMORA3_HOME", home.c_str(), 1);
    // Folders moved one by one would escape the temporary home.
    unsetenv("VELMORA3_USER_DIR");
    unsetenv("VELMORA3_SHARED_DIR");
    benchmark::Initialize(&argc, argv);
    int result = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        result = 1;
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd)
        atEnd();
    if (CMidiSynthEngine*& engine = BenchEngine())
    {
        engine->Release();
        CMidiSynthEngine::ReleaseInstance();
        engine = nullptr;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return result;
}
}  // namespace benchsupport
