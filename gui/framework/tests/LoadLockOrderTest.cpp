// Preset loads from three threads at once, each taking the instance's lock, the wave library's
// and the tree's: the editor's load command with its undo (a host chunk) through the command
// history, the engine worker's program changes that the render hands over, and a host's state
// restores. They all take the locks in one order, so none waits for another for good; the
// lock-order check and the thread sanitizer see every enter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Lock.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "modules/SoundModules.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

namespace fs = std::filesystem;

namespace
{
// A root editor whose preset loads reach the instance as the editor root's do: straight to the
// instance's loaders, which take their locks themselves.
class CInstanceLoadingEditor : public framework_test::CRecordingEditor
{
public:
    using CRecordingEditor::CRecordingEditor;
    bool LoadPresetFile(const char* path) override
    {
        const bool loaded = GetSynth()->LoadPresetFile(path, -1, nullptr, 0, false) == 0;
        failures += !loaded;
        return loaded;
    }
    bool LoadPresetFromData(const void* data, int size, const char*) override
    {
        const bool loaded = GetSynth()->LoadPresetFromHostChunk(data, size) == 0;
        failures += !loaded;
        return loaded;
    }
    std::atomic<int> failures{0};
};

std::vector<std::string>* g_orderLines = nullptr;
std::atomic<int> g_orderReports{0};
void CollectOrderLine(const char* line)
{
    // The first few, for the failure message; the count says the rest.
    if (g_orderReports.fetch_add(1) < 4 && g_orderLines)
        g_orderLines->push_back(line);
}

class LoadLockOrder : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        m_wasChecking = LockOrder::SetChecking(true);
        m_previousReport = LockOrder::SetReport(CollectOrderLine);
        g_orderLines = &orderLines;
        g_orderReports = 0;
        LockOrder::ResetViolationCount();
    }
    void TearDown() override
    {
        g_orderLines = nullptr;
        LockOrder::SetReport(m_previousReport);
        LockOrder::SetChecking(m_wasChecking);
        LockOrder::ResetViolationCount();
        EngineFixture::TearDown();
    }
    std::vector<std::string> orderLines;

private:
    bool m_wasChecking = false;
    LockOrder::FReport m_previousReport = nullptr;
};

TEST_F(LoadLockOrder, CommandLoadsWorkerProgramChangesAndHostRestoresRunTogether)
{
    // Without the factory program bank, bank 0 holds only the programs mapped here.
    fs::remove(DataFolder() / "Presets" / "MidiPrograms.xml");
    CMidiSynthEngine* engine = StartEngine(48000);
    ASSERT_NE(engine, nullptr);
    RegisterSoundModules();
    CPresetManager* presets = GetPresetManager();
    ASSERT_NE(presets, nullptr);
    // An instance of the engine's list: its worker runs the program changes.
    CMidiSynthPlugin& synth = *engine->CreateSynthInstance(0);
    ASSERT_TRUE(engine->GetWorkerThread()->IsRunning());
    ASSERT_NE(synth.GetRoot(), nullptr);
    // The loads do not wait for the fades: the render below carries them anyway.
    synth.SetLoadFadeWaitScale(0.0f);
    synth.SetBlockSize(256, 32);
    synth.StartPlayback(false, false, false);

    // Three presets that differ in their first layer's volume: two for the programs, one for the
    // command, and the state of the first as the host's chunk.
    CParameter* volume = synth.GetRoot()->GetLayerNode(0)->FindParameter("vovl");
    ASSERT_NE(volume, nullptr);
    const fs::path folder = UserFolder() / "lockorder";
    fs::create_directories(folder);
    SPresetInfo infos[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        volume->SetNormalizedValue(0.3f + 0.2f * float(i), false);
        const std::string path = (folder / ("Order " + std::to_string(i) + ".vlpr")).string();
        ASSERT_TRUE(synth.SavePresetFile(path.c_str()));
        std::snprintf(infos[i].path, sizeof(infos[i].path), "%s", path.c_str());
        std::snprintf(infos[i].name, sizeof(infos[i].name), "Order %d", i);
    }
    presets->SetMidiProgram(0, 5, &infos[0]);
    presets->SetMidiProgram(0, 6, &infos[1]);
    ASSERT_EQ(presets->GetMidiProgram(0, 6), &infos[1]);
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth.GetStateChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    auto editor = std::make_unique<CInstanceLoadingEditor>(&synth);
    constexpr int kRounds = 12;
    std::atomic<bool> done{false};
    std::atomic<int> hostFailures{0};
    // The render: the two programs by turns, each handed to the worker once it has loaded the one
    // before. A block that finds a load reading is silent and keeps its events for the next.
    std::atomic<int64_t> sounding{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        uint32_t asked = 0;
        for (int b = 0; !done.load(std::memory_order_acquire); ++b)
        {
            // The next program once the worker has loaded the last one.
            SMidiEvent change{};
            change.status = 0xC0;
            change.data1 = uint8_t(5 + asked % 2);
            const bool ask = synth.GetWorkerProgramLoads() == asked;
            asked += ask;
            const uint32_t silenced = synth.GetSilencedBlockCount();
            synth.ProcessBlock(&change, ask ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 256);
            if (synth.GetSilencedBlockCount() == silenced)
                sounding.fetch_add(1, std::memory_order_release);
            std::this_thread::yield();
        }
    });
    // Between its loads a thread lets the render sound a few blocks, so program changes come.
    auto letTheRenderSound = [&] {
        const int64_t now = sounding.load(std::memory_order_acquire);
        while (sounding.load(std::memory_order_acquire) < now + 4)
            std::this_thread::yield();
    };
    // The editor and the host go on until the worker has loaded a few program changes beside
    // them (a bound keeps a worker that never loads from holding the test).
    auto workerBusy = [&](int i) {
        return i < kRounds || (synth.GetWorkerProgramLoads() < uint32_t(kRounds / 2) && i < 20 * kRounds);
    };
    std::thread host([&] {
        for (int i = 0; workerBusy(i); ++i)
        {
            hostFailures += synth.LoadPresetFromHostChunk(chunk.data(), int(chunk.size())) != 0;
            letTheRenderSound();
        }
    });
    // The editor: the load command and its undo, which restores the state the command kept.
    int commandFailures = 0;
    for (int i = 0; workerBusy(i); ++i)
    {
        commandFailures += !editor->DoCommand(new CPresetLoadCommand(editor.get(), &synth, &infos[2]));
        letTheRenderSound();
        editor->Undo();
        letTheRenderSound();
    }
    host.join();
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_GT(synth.GetWorkerProgramLoads(), 0u);
    EXPECT_EQ(editor->failures.load(), 0);
    editor.reset();
    // After the worker's last load of the instance.
    engine->RemoveSynthInstance(&synth);

    EXPECT_EQ(commandFailures, 0);
    EXPECT_EQ(hostFailures.load(), 0);
    EXPECT_EQ(LockOrder::GetViolationCount(), 0) << (orderLines.empty() ? "" : orderLines[0]);
}

// Each road into a load, taken alone on the caller's thread, takes the locks in the one order.
TEST_F(LoadLockOrder, EveryLoadRoadTakesTheInstanceThenTheLibraryThenTheTree)
{
    // Without the factory program bank, bank 0 holds only the programs mapped here.
    fs::remove(DataFolder() / "Presets" / "MidiPrograms.xml");
    CMidiSynthEngine* engine = StartEngine(48000);
    ASSERT_NE(engine, nullptr);
    RegisterSoundModules();
    CMidiSynthPlugin synth(engine, 48000, 0);
    ASSERT_NE(synth.GetRoot(), nullptr);
    synth.SetLoadFadeWaitScale(0.0f);
    const fs::path folder = UserFolder() / "roads";
    fs::create_directories(folder);
    SPresetInfo info{};
    const std::string path = (folder / "Road.vlpr").string();
    ASSERT_TRUE(synth.SavePresetFile(path.c_str()));
    std::snprintf(info.path, sizeof(info.path), "%s", path.c_str());
    std::snprintf(info.name, sizeof(info.name), "Road");
    GetPresetManager()->SetMidiProgram(0, 9, &info);
    ASSERT_EQ(GetPresetManager()->GetMidiProgram(0, 9), &info);
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth.GetStateChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    CInstanceLoadingEditor editor(&synth);

    struct SRoad
    {
        const char* name;
        std::function<bool()> run;
    };
    const SRoad roads[] = {
        {"file", [&] { return synth.LoadPresetFile(path.c_str(), -1, nullptr, 0, false) == 0; }},
        {"host chunk", [&] { return synth.LoadPresetFromHostChunk(chunk.data(), int(chunk.size())) == 0; }},
        {"program change", [&] { return synth.LoadPresetFromMidiProgram(0, 9) == 0; }},
        {"load command", [&] { return editor.DoCommand(new CPresetLoadCommand(&editor, &synth, &info)); }},
        {"undo of the load", [&] {
             editor.Undo();
             return editor.failures.load() == 0;
         }},
        {"redo of the load", [&] {
             editor.Redo();
             return editor.failures.load() == 0;
         }},
        {"state save", [&] { return synth.GetStateChunk(&data, &size); }},
    };
    for (const SRoad& road : roads)
    {
        SCOPED_TRACE(road.name);
        LockOrder::ResetViolationCount();
        orderLines.clear();
        g_orderReports = 0;
        EXPECT_TRUE(road.run());
        EXPECT_EQ(LockOrder::GetViolationCount(), 0) << (orderLines.empty() ? "" : orderLines[0]);
    }
}
} // namespace
