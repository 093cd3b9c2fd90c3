// Where a load came from, read and written on different threads: a MIDI program change on the
// engine's worker, an editor's bank load, the VST3 editor's opening that marks the preset as the
// host's own, and the editor's after-load pass that reads the origin back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
namespace fs = std::filesystem;

// The origin of every read, in the order the reads ran.
struct SOrigins
{
    std::mutex lock;
    std::vector<int> seen;
};

int RecordOrigin(CMidiSynthPlugin*, void* context, QVChunkDataParser*, const char*, const char*, int, const char*,
                 int origin, int)
{
    auto* origins = static_cast<SOrigins*>(context);
    const std::lock_guard<std::mutex> hold(origins->lock);
    origins->seen.push_back(origin);
    return 0;
}

void WriteNothing(CMidiSynthPlugin*, void*, QVChunkDataParser* codec, bool) { codec->SetFloat("Master.vol", 1.0f); }

class LoadOriginThreads : public enginetest::EngineFixture
{
protected:
    // A preset file the program change maps to, written by the instance itself.
    SPresetInfo ProgramEntry(CMidiSynthPlugin& synth)
    {
        const fs::path folder = UserFolder() / "origins";
        fs::create_directories(folder);
        const std::string path = (folder / "Program.vlpr").string();
        EXPECT_TRUE(synth.SavePresetFile(path.c_str()));
        SPresetInfo info{};
        std::snprintf(info.path, sizeof(info.path), "%s", path.c_str());
        std::snprintf(info.name, sizeof(info.name), "Program");
        return info;
    }
};

// An editor's bank load holds the instance while a program change arrives on another thread and
// waits its turn: the editor's load is read as the editor's (origin 0), the program change's
// after it as a program change (4). The program change raised its flag before it had the
// instance, and the bank load, which reads the flag, took itself for a program change.
TEST_F(LoadOriginThreads, AProgramChangeThatWaitsItsTurnLeavesTheLoadBeforeItsOrigin)
{
    // Without the factory program bank, bank 0 holds only the program mapped here.
    fs::remove(DataFolder() / "Presets" / "MidiPrograms.xml");
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0);
    CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
    SOrigins origins;
    synth.SetPresetIo(RecordOrigin, WriteNothing, &origins);
    synth.SetLoadFadeWaitScale(0.0f);
    synth.GetOutputFader().SetOn();
    SPresetInfo info = ProgramEntry(synth);
    GetPresetManager()->SetMidiProgram(0, 9, &info);
    ASSERT_EQ(&info, GetPresetManager()->GetMidiProgram(0, 9));

    // The tree held here keeps the bank load inside the instance lock, before its read.
    synth.LockPresetTree();
    const uint32_t asked = synth.GetLoadRequestCount();
    std::thread editor([&] { EXPECT_EQ(0, synth.LoadPreset("Bank Preset", "Some Bank", -1, nullptr, 0, 0)); });
    // Its fade-out is asked for under the instance lock, before the read.
    while (synth.GetOutputFader().GetState() == CFader::kOn)
        std::this_thread::yield();
    std::thread worker([&] { EXPECT_EQ(0, synth.LoadPresetFromMidiProgram(0, 9)); });
    // The program change has asked for its load and waits for the instance.
    while (synth.GetLoadRequestCount() < asked + 2)
        std::this_thread::yield();
    synth.UnlockPresetTree();
    editor.join();
    worker.join();

    EXPECT_EQ((std::vector<int>{0, 4}), origins.seen);
    EXPECT_FALSE(synth.GetProgramLoadFlag());
}

// The load origin is written by every load's read (here a worker's program-change loads) while
// the GUI thread marks the preset as the host's own (the VST3 editor opening) and reads it back
// (the editor's after-load pass). A sanitizer build sees the race of a plain value.
TEST_F(LoadOriginThreads, TheOriginIsWrittenByLoadsWhileTheGuiThreadSetsAndReadsIt)
{
    fs::remove(DataFolder() / "Presets" / "MidiPrograms.xml");
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0);
    CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
    CComplexMidiSynthPreset* preset = synth.GetPreset();
    ASSERT_NE(nullptr, preset);
    synth.SetLoadFadeWaitScale(0.0f);
    SPresetInfo info = ProgramEntry(synth);
    GetPresetManager()->SetMidiProgram(0, 9, &info);

    constexpr int kLoads = 6;
    std::atomic<int> loaded{0};
    std::thread worker([&] {
        for (int i = 0; i < kLoads; ++i)
        {
            EXPECT_EQ(0, synth.LoadPresetFromMidiProgram(0, 9));
            loaded.fetch_add(1, std::memory_order_release);
        }
    });
    int seen = 0;
    while (loaded.load(std::memory_order_acquire) < kLoads)
    {
        preset->SetLoadKind(1);
        const int kind = preset->GetLoadKind();
        EXPECT_TRUE(kind == 1 || kind == 4) << kind;
        ++seen;
    }
    worker.join();
    EXPECT_GT(seen, 0);
    ASSERT_EQ(0, synth.LoadPresetFromMidiProgram(0, 9));
    EXPECT_EQ(4, preset->GetLoadKind());
}
} // namespace
