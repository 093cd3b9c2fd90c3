// The synth instance's preset loaders: preset files, text patches, MIDI programs and host
// chunks; their refusals and codes, fades, locks and messages, and the browser state a host
// chunk carries beside the preset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestModules.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Lock.h"
#include "foundation/MessageBox.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/TextPatch.h"
#include "presettree/tests/MetadataRelease.h"
#include "testsupport/TestFolders.h"

namespace
{
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// True when a thread other than the caller holds the lock.
bool HeldElsewhere(CLock& lock)
{
    bool held = false;
    std::thread([&] {
        held = !lock.TryEnter();
        if (!held)
            lock.Leave();
    }).join();
    return held;
}

// No text patch reader entered while it lives. A test program that starts an engine enters the
// content importers for the rest of the process, so a test of the path without one clears it.
class CWithoutTextPatchReader
{
public:
    CWithoutTextPatchReader() : m_reader(GetTextPatchReader()) { SetTextPatchReader(nullptr); }
    ~CWithoutTextPatchReader() { SetTextPatchReader(m_reader); }
    CWithoutTextPatchReader(const CWithoutTextPatchReader&) = delete;
    CWithoutTextPatchReader& operator=(const CWithoutTextPatchReader&) = delete;

private:
    TextPatchReader m_reader;
};

// The preset object's part reduced to the master volume, recording what each read saw.
struct SReadProbe
{
    int refuse = 0;
    int reads = 0;
    bool instanceLockHeld = false;
    int origin = -99;
    int midiBank = -99;
    std::function<void(CMidiSynthPlugin*)> during;
};

void WriteVolume(CMidiSynthPlugin* instance, void*, QVChunkDataParser* codec, bool)
{
    codec->SetFloat("Master.vol", instance->GetMasterSettings().volume);
}

int ReadVolume(CMidiSynthPlugin* instance, void* context, QVChunkDataParser* codec, const char*, const char*,
               int index, const char*, int mode, int)
{
    float volume = 0.0f;
    if (auto* probe = static_cast<SReadProbe*>(context))
    {
        ++probe->reads;
        probe->instanceLockHeld = HeldElsewhere(instance->GetInstanceLock());
        probe->origin = mode;
        probe->midiBank = index;
        if (probe->during)
            probe->during(instance);
        if (probe->refuse)
            return probe->refuse;
    }
    if (!codec->GetFloat("Master.vol", &volume))
        return -3;
    instance->GetMasterSettings().volume = volume;
    return 0;
}

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PutU32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

Bytes StateOf(CMidiSynthPlugin& synth)
{
    void* data = nullptr;
    int size = 0;
    EXPECT_TRUE(synth.GetStateChunk(&data, &size));
    return Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// The message boxes shown while an object of this class lives.
class CBoxRecorder
{
public:
    CBoxRecorder() { SetMessageBoxHandler(&CBoxRecorder::Show, this); }
    ~CBoxRecorder() { SetMessageBoxHandler(nullptr, nullptr); }
    struct SBox
    {
        std::string title, text;
        int type, icon;
    };
    std::vector<SBox> boxes;

private:
    static int Show(const SMessageBoxRequest& request, void* context)
    {
        static_cast<CBoxRecorder*>(context)->boxes.push_back(
            {request.title ? request.title : "", request.text ? request.text : "", request.type, request.icon});
        return kMessageBoxResultOk;
    }
};

const char kInvalidChunkText[] = "Error occurred while loading preset from project file: \r\nPreset data is invalid";

// Sub-blocks a load's fade-out and fade-in last, counted by rendering one sub-block per block.
std::pair<int, int> MeasureFades(CMidiSynthPlugin& synth, SReadProbe& probe, const fs::path& file)
{
    synth.SetBlockSize(64, 64);
    synth.StartPlayback(false, false, true);
    synth.GetOutputFader().SetOn();
    std::vector<float> l(64), r(64);
    int out = 0, in = 0;
    probe.during = [&](CMidiSynthPlugin* s) {
        while (s->GetOutputFader().GetState() == CFader::kFadingOut && out < 100000)
        {
            s->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
            ++out;
        }
    };
    EXPECT_EQ(synth.LoadPresetFile(file.c_str(), -1, nullptr, 0, false), 0);
    probe.during = nullptr;
    while (synth.GetOutputFader().GetState() == CFader::kFadingIn && in < 100000)
    {
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
        ++in;
    }
    EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kOn));
    return {out, in};
}

// An instance whose preset object is the probe above, its fade wait cut short.
class PresetLoaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = testsupport::FreshTestFolder("loaders");
        Prepare(synth);
    }

    void Prepare(CMidiSynthPlugin& instance)
    {
        instance.SetLoadFadeWaitScale(0.0f);
        instance.SetPresetIo(ReadVolume, WriteVolume, &probe);
        instance.GetOutputFader().SetOn();
        instance.SetPresetName("Before");
    }

    // A preset file the instance writes, holding the volume and the name given.
    fs::path SavePreset(const char* fileName, float volume, const char* nameInside)
    {
        CMidiSynthPlugin writer(nullptr, 44100, 0);
        writer.SetPresetIo(ReadVolume, WriteVolume, nullptr);
        writer.GetMasterSettings().volume = volume;
        writer.SetPresetName(nameInside);
        const fs::path path = m_folder / fileName;
        EXPECT_TRUE(writer.SavePresetFile(path.c_str()));
        return path;
    }

    Bytes ChunkWithVolume(float volume)
    {
        CMidiSynthPlugin writer(nullptr, 44100, 0);
        writer.SetPresetIo(ReadVolume, WriteVolume, nullptr);
        writer.GetMasterSettings().volume = volume;
        writer.SetPresetName("Chunk");
        return StateOf(writer);
    }

    SReadProbe probe;
    CMidiSynthPlugin synth{nullptr, 44100, 0};
    fs::path m_folder;
};
} // namespace

TEST_F(PresetLoaders, MissingFilesAreRefusedWithoutTouchingTheSound)
{
    const std::string missing = (m_folder / "Missing.vlpr").string();
    EXPECT_EQ(synth.LoadPresetFile(missing.c_str(), -1, nullptr, 0, false), CMidiSynthPlugin::kLoadFileMissing);
    EXPECT_EQ(synth.LoadPresetFile(nullptr, -1, nullptr, 0, false), CMidiSynthPlugin::kLoadFileMissing);
    EXPECT_EQ(synth.LoadPresetFile("", -1, nullptr, 0, false), CMidiSynthPlugin::kLoadFileMissing);
    EXPECT_EQ(synth.LoadPresetFromPath(missing.c_str(), nullptr), -1);
    EXPECT_EQ(synth.LoadPresetFromPath(nullptr, nullptr), -1);
    // A folder is no preset file either.
    EXPECT_NE(synth.LoadPresetFile(m_folder.c_str(), -1, nullptr, 0, false), 0);
    EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kOn));
    EXPECT_EQ(probe.reads, 0);
    EXPECT_STREQ(synth.GetPresetName(), "Before");
}

TEST_F(PresetLoaders, FileLoadTakesTheFileNameAndPassesItsArgumentsUnderTheLock)
{
    const fs::path path = SavePreset("Warm Pad.vlpr", 0.625f, "Name inside the chunk");
    ASSERT_EQ(synth.LoadPresetFile(path.c_str(), 7, nullptr, 4, false), 0);
    EXPECT_STREQ(synth.GetPresetName(), "Warm Pad");
    EXPECT_FLOAT_EQ(synth.GetMasterSettings().volume, 0.625f);
    EXPECT_EQ(probe.origin, 4);
    EXPECT_EQ(probe.midiBank, 7);
    EXPECT_TRUE(probe.instanceLockHeld);
    EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kFadingIn));
    EXPECT_FALSE(HeldElsewhere(synth.GetInstanceLock()));
}

TEST_F(PresetLoaders, RefusedFilesReturnACodeReleaseTheLockAndKeepTheSound)
{
    struct SCase
    {
        const char* what;
        std::function<void(Bytes&)> damage;
        int refuse; // the preset reader's answer
        int expected;
        bool readsFile; // past the header check, so the output faded out and back in
    };
    const SCase cases[] = {
        {"maker code", [](Bytes& b) { PutU32(b, 8, 0x12345678u); }, 0, -1, false},
        {"product code", [](Bytes& b) { PutU32(b, 12, 0x12345678u); }, 0, -2, false},
        {"file-type code", [](Bytes& b) { PutU32(b, 20, kChunkFileTypePartial); }, 0, -4, false},
        {"shorter than a header", [](Bytes& b) { b.resize(30); }, 0, -5, false},
        {"damaged body", [](Bytes& b) { b[kChunkHeaderSize] ^= 0xFF; }, 0, -2, true},
        {"reader refuses", [](Bytes&) {}, -7, -7, true},
        {"newer preset", [](Bytes&) {}, 1, 1, true},
    };
    const fs::path path = SavePreset("Refused.vlpr", 0.25f, "Refused");
    const Bytes good = ReadBytes(path);
    for (const SCase& c : cases)
    {
        Bytes bytes = good;
        c.damage(bytes);
        WriteBytes(path, bytes);
        synth.GetOutputFader().SetOn();
        synth.GetMasterSettings().volume = 1.0f;
        probe.reads = 0;
        probe.refuse = c.refuse;
        EXPECT_EQ(synth.LoadPresetFile(path.c_str(), -1, nullptr, 0, false), c.expected) << c.what;
        EXPECT_FALSE(HeldElsewhere(synth.GetInstanceLock())) << c.what;
        EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(c.readsFile ? CFader::kFadingIn : CFader::kOn))
            << c.what;
        EXPECT_EQ(probe.reads, c.refuse ? 1 : 0) << c.what;
        EXPECT_STREQ(synth.GetPresetName(), "Before") << c.what;
        EXPECT_EQ(synth.GetMasterSettings().volume, 1.0f) << c.what;
    }
}

TEST_F(PresetLoaders, FadesLastTheSubBlocksOfTheirTimes)
{
    // "Fadeout Audio During Preset Load" off: 0.1 s each way; 44100 x 0.1 / 64 = 68.9.
    const fs::path path = SavePreset("Fade.vlpr", 0.5f, "Fade");
    const std::pair<int, int> fades = MeasureFades(synth, probe, path);
    EXPECT_EQ(fades.first, 68);
    EXPECT_EQ(fades.second, 68);
}

// A render far slower than real time (a block every 20 ms for 32 frames) carries the fade-out
// for almost three seconds: the load waits for the fade's end as long as blocks keep coming, so
// the read finds the fade-out ended. (A fixed bound of two seconds cut the fade.)
TEST_F(PresetLoaders, AnySlowRenderCarriesTheWholeFadeOutBeforeTheRead)
{
    const fs::path path = SavePreset("Slow.vlpr", 0.5f, "Slow");
    synth.SetLoadFadeWaitScale(1.0f);
    synth.SetBlockSize(32, 32);
    synth.StartPlayback(false, false, true);
    synth.GetOutputFader().SetOn();
    std::atomic<bool> loaded{false};
    std::atomic<int> rendered{0};
    std::thread audio([&] {
        std::vector<float> l(32), r(32);
        while (!loaded.load() || synth.GetOutputFader().GetState() != CFader::kOn)
        {
            synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 32);
            rendered.fetch_add(1);
            if (!loaded.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The render runs before the load asks for its fade.
    while (rendered.load() < 4)
        std::this_thread::yield();
    const int before = rendered.load();
    uint32_t stateAtRead = CFader::kOn;
    int blocksAtRead = 0;
    probe.during = [&](CMidiSynthPlugin* s) {
        stateAtRead = s->GetOutputFader().GetState();
        blocksAtRead = rendered.load();
    };
    EXPECT_EQ(synth.LoadPresetFile(path.c_str(), -1, nullptr, 0, false), 0);
    probe.during = nullptr;
    loaded.store(true);
    audio.join();
    EXPECT_FLOAT_EQ(synth.GetMasterSettings().volume, 0.5f);
    EXPECT_EQ(uint32_t(CFader::kOff), stateAtRead);
    // The fade-out's 137 sub-blocks, one a block, were all rendered before the read. The block
    // that ends the fade wakes the loader from inside ProcessBlock, before this thread counts it.
    EXPECT_GE(blocksAtRead - before, 136);
}

namespace
{
// A sine whose every sub-block takes a fixed time while the instance fades out, so that one host
// block of many sub-blocks lasts several times a load's stopped window.
struct SSlowFade
{
    const CFader* fader = nullptr;
    std::chrono::microseconds perSubBlock{0};
    std::atomic<int> fadingSubBlocks{0};
};

class CSlowFadeModule : public CTestSineModule
{
public:
    using CTestSineModule::CTestSineModule;
    SSlowFade* slow = nullptr;
    void SelectRenderCallbacks() override
    {
        m_renderReplace = Render;
        m_renderAdd = Render;
    }
    static void Render(CMIDISynth* base)
    {
        auto* self = static_cast<CSlowFadeModule*>(base);
        if (self->slow->fader->GetState() == CFader::kFadingOut)
        {
            self->slow->fadingSubBlocks.fetch_add(1);
            std::this_thread::sleep_for(self->slow->perSubBlock);
        }
        RenderBlock(base, false);
    }
};

CMIDISynth* CreateSlowFadeModule(void* context, CChunkInstance* node, int index, CMidiSynthPlugin* instance,
                                 CMidiLayer* layer, CComplexMidiSynth* voice)
{
    auto* module = new CSlowFadeModule(node, layer->GetSampleRate(), nullptr, instance, layer, voice,
                                       static_cast<int16_t>(index));
    module->slow = static_cast<SSlowFade*>(context);
    module->SelectRenderCallbacks();
    return module;
}
} // namespace

// Host blocks of 16 sub-blocks with a held note, each block taking about twice the stopped
// window while the fade runs: a render inside one block is never taken for a stopped
// one, so the read still finds the whole fade-out rendered. Without the in-block check the load
// gives up in the first long block and reads into the fade as soon as the block ends.
TEST_F(PresetLoaders, BlocksLongerThanTheStoppedWindowStillCarryTheWholeFadeOut)
{
    const fs::path path = SavePreset("LongBlocks.vlpr", 0.5f, "LongBlocks");
    SSlowFade slow;
    slow.fader = &synth.GetOutputFader();
    slow.perSubBlock = std::chrono::microseconds(6000);
    // A stopped window of 50 ms; each block of 16 sub-blocks takes about 100 ms while the fade runs.
    synth.SetLoadFadeWaitScale(0.2f);
    CMidiLayer* layer = synth.GetLayer(0);
    layer->SetModuleFactory(CreateSlowFadeModule, &slow);
    layer->AddModule(nullptr, -1);
    SModuleRouting& routing = layer->GetRouting();
    routing.renderCount = 1;
    routing.renderOrder[0] = 0;
    routing.outputCount = 1;
    routing.outputs[0] = 0;
    synth.SetBlockSize(512, 32);
    synth.StartPlayback(false, false, true);
    synth.GetOutputFader().SetOn();
    std::atomic<bool> loaded{false};
    std::atomic<int> rendered{0};
    std::thread audio([&] {
        std::vector<float> l(512), r(512);
        SMidiEvent on = MakeMidiEvent(0x90, 69, 100);
        while (!loaded.load() || synth.GetOutputFader().GetState() != CFader::kOn)
        {
            synth.ProcessBlock(&on, rendered.load() == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 512);
            rendered.fetch_add(1);
            // A host's pace: a loader waiting for the tree gets it between blocks.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (rendered.load() < 4)
        std::this_thread::yield();
    uint32_t stateAtRead = CFader::kOn;
    int fadingAtRead = 0;
    probe.during = [&](CMidiSynthPlugin* s) {
        stateAtRead = s->GetOutputFader().GetState();
        fadingAtRead = slow.fadingSubBlocks.load();
    };
    EXPECT_EQ(synth.LoadPresetFile(path.c_str(), -1, nullptr, 0, false), 0);
    probe.during = nullptr;
    loaded.store(true);
    audio.join();
    EXPECT_FLOAT_EQ(synth.GetMasterSettings().volume, 0.5f);
    EXPECT_EQ(uint32_t(CFader::kOff), stateAtRead);
    // 44100 x 0.1 / 32: the fade-out's 137 sub-blocks (the last one may end it unmeasured).
    EXPECT_GE(fadingAtRead, 136);
}

TEST_F(PresetLoaders, TextPatchWithoutImporterIsRefusedAndTheSoundComesBack)
{
    const CWithoutTextPatchReader noReader;
    const fs::path patch = m_folder / "Outside.txt";
    WriteBytes(patch, Bytes{'p', 'a', 't', 'c', 'h', '\n'});
    const int result = synth.LoadPresetFromPath(patch.c_str(), nullptr);
    EXPECT_NE(result, 0);
    EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kFadingIn));
    EXPECT_FALSE(HeldElsewhere(synth.GetInstanceLock()));
    EXPECT_STREQ(synth.GetPresetName(), "Before");
}

TEST_F(PresetLoaders, HostChunkHeadersAreCheckedAndBadOnesReported)
{
    struct SCase
    {
        const char* what;
        std::function<void(Bytes&)> change;
        int expected;
    };
    const SCase cases[] = {
        {"as saved", [](Bytes&) {}, 0},
        {"type code of this generation, product of another",
         [](Bytes& b) { PutU32(b, 12, kVelmoraProductCodes[3]); }, 0},
        {"product code of this generation, type of another", [](Bytes& b) { PutU32(b, 16, kVelmoraTypeCodes[1]); },
         0},
        {"maker code", [](Bytes& b) { PutU32(b, 8, 0x12345678u); }, -1},
        {"product and type of another generation",
         [](Bytes& b) {
             PutU32(b, 12, kVelmoraProductCodes[1]);
             PutU32(b, 16, kVelmoraTypeCodes[1]);
         },
         -2},
        {"file-type code", [](Bytes& b) { PutU32(b, 20, kChunkFileTypePartial); }, -4},
        {"shorter than a header", [](Bytes& b) { b.resize(40); }, -4},
        {"damaged body", [](Bytes& b) { b[kChunkHeaderSize] ^= 0xFF; }, -2},
        {"size beyond the bytes", [](Bytes& b) { PutU32(b, 0, uint32_t(b.size() + 100)); }, -2},
    };
    const Bytes good = ChunkWithVolume(0.75f);
    for (const SCase& c : cases)
    {
        Bytes bytes = good;
        c.change(bytes);
        synth.GetMasterSettings().volume = 1.0f;
        synth.SetPresetName("Before");
        synth.GetOutputFader().SetOn();
        CBoxRecorder recorder;
        EXPECT_EQ(synth.LoadPresetFromHostChunk(bytes.data(), int(bytes.size())), c.expected) << c.what;
        // No fade on this road.
        EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kOn)) << c.what;
        if (c.expected == 0)
        {
            EXPECT_TRUE(recorder.boxes.empty()) << c.what;
            EXPECT_FLOAT_EQ(synth.GetMasterSettings().volume, 0.75f) << c.what;
            EXPECT_STREQ(synth.GetPresetName(), "Chunk") << c.what;
            continue;
        }
        ASSERT_EQ(recorder.boxes.size(), 1u) << c.what;
        EXPECT_EQ(recorder.boxes[0].text, kInvalidChunkText) << c.what;
        EXPECT_EQ(recorder.boxes[0].title, "Velmora 3");
        EXPECT_EQ(recorder.boxes[0].type, kMessageBoxOk);
        EXPECT_EQ(recorder.boxes[0].icon, kMessageBoxIconWarning);
        EXPECT_EQ(synth.GetMasterSettings().volume, 1.0f) << c.what;
        EXPECT_STREQ(synth.GetPresetName(), "Before") << c.what;
    }
    CBoxRecorder recorder;
    EXPECT_EQ(synth.LoadPresetFromHostChunk(nullptr, 100), -4);
    EXPECT_EQ(recorder.boxes.size(), 1u);
}

TEST_F(PresetLoaders, HostChunkReadsUnderTheInstanceLockAsABatchLoad)
{
    const Bytes chunk = ChunkWithVolume(0.5f);
    ASSERT_EQ(synth.LoadPresetFromHostChunk(chunk.data(), int(chunk.size())), 0);
    EXPECT_TRUE(probe.instanceLockHeld);
    EXPECT_EQ(probe.origin, 1);
    EXPECT_EQ(probe.midiBank, -1);
    EXPECT_FALSE(HeldElsewhere(synth.GetInstanceLock()));
}

// Host restores and file loads on two threads share the instance's one parser: each load has
// it to itself, and every one of them succeeds (the sanitizer builds watch the parser).
TEST_F(PresetLoaders, HostChunkAndFileLoadsOnTwoThreadsTakeTurns)
{
    const Bytes chunk = ChunkWithVolume(0.5f);
    const fs::path path = SavePreset("Turns.vlpr", 0.25f, "Turns");
    synth.SetPresetIo(ReadVolume, WriteVolume, nullptr);
    int chunkFailures = 0, fileFailures = 0;
    std::thread host([&] {
        for (int i = 0; i < 40; ++i)
            chunkFailures += synth.LoadPresetFromHostChunk(chunk.data(), int(chunk.size())) != 0;
    });
    for (int i = 0; i < 40; ++i)
        fileFailures += synth.LoadPresetFile(path.c_str(), -1, nullptr, 1, false) != 0;
    host.join();
    EXPECT_EQ(chunkFailures, 0);
    EXPECT_EQ(fileFailures, 0);
}

TEST_F(PresetLoaders, UnmappedMidiProgramWithoutEngineChangesNothing)
{
    EXPECT_EQ(synth.LoadPresetFromMidiProgram(0, 5), 0);
    EXPECT_EQ(probe.reads, 0);
    EXPECT_FALSE(synth.GetProgramLoadFlag());
}

// ---------------------------------------------------------------------------------------------
// With an engine: its settings and its preset manager.

namespace
{
class PresetLoadersWithEngine : public enginetest::EngineFixture
{
};
} // namespace

TEST_F(PresetLoadersWithEngine, UnmappedMidiProgramsReturnZeroAndChangeNothing)
{
    // Without the factory program bank of the installed data no program is mapped.
    fs::remove(DataFolder() / "Presets" / "MidiPrograms.xml");
    CMidiSynthEngine* engine = StartEngine();
    CMidiSynthPlugin synth(engine, 44100, 0);
    SReadProbe probe;
    synth.SetLoadFadeWaitScale(0.0f);
    synth.SetPresetIo(ReadVolume, WriteVolume, &probe);
    synth.GetOutputFader().SetOn();
    synth.SetPresetName("Before");
    const Bytes before = StateOf(synth);
    const int programs[][2] = {{0, 0}, {0, 5}, {127, 127}, {-1, 0}, {128, 0}, {0, -1}, {0, 32767}};
    for (const auto& p : programs)
        EXPECT_EQ(synth.LoadPresetFromMidiProgram(p[0], p[1]), 0) << p[0] << " " << p[1];
    EXPECT_EQ(probe.reads, 0);
    EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kOn));
    EXPECT_STREQ(synth.GetPresetName(), "Before");
    EXPECT_FALSE(synth.GetProgramLoadFlag());
    EXPECT_EQ(StateOf(synth), before);
}

TEST_F(PresetLoadersWithEngine, LongFadesWhenTheSettingAsksForThem)
{
    CMidiSynthEngine* engine = StartEngine();
    engine->SetGlobalSetting(kSettingFadeOutOnLoad, 1);
    CMidiSynthPlugin synth(engine, 44100, 0);
    SReadProbe probe;
    synth.SetLoadFadeWaitScale(0.0f);
    synth.SetPresetIo(ReadVolume, WriteVolume, &probe);
    const fs::path path = testsupport::FreshTestFolder("fades") / "Fade.vlpr";
    ASSERT_TRUE(synth.SavePresetFile(path.c_str()));
    // 44100 x 0.25 / 64 = 172.3 and 44100 x 0.5 / 64 = 344.5.
    const std::pair<int, int> fades = MeasureFades(synth, probe, path);
    EXPECT_EQ(fades.first, 172);
    EXPECT_EQ(fades.second, 344);
}

// ---------------------------------------------------------------------------------------------
// With the installed metadata: real preset trees (without sound modules).

namespace
{
using SMetadata = testfolders::SInstalledMetadata;

CParameter* Ui(CMidiSynthPlugin& synth, const char* key)
{
    const std::string path = std::string("UI.") + key;
    CParameter* p = synth.GetRoot() ? synth.GetRoot()->FindParameter(path.c_str()) : nullptr;
    EXPECT_NE(p, nullptr) << key;
    return p;
}

std::string TextOf(CParameter* p)
{
    auto* text = dynamic_cast<CStringParameter*>(p);
    return text ? text->GetText() : "";
}

// A host chunk from the state's entries with some entries set.
Bytes EditedChunk(const Bytes& state, const std::function<void(QVChunkDataParser&)>& edit)
{
    QVChunkDataParser parser(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    EXPECT_EQ(parser.Parse(state.data(), state.size(), false, true), 0);
    edit(parser);
    parser.SetProductCode(kVelmoraProductCodes[0]);
    Bytes bytes(size_t(parser.GetChunkSize()), 0);
    SChunkFileHeader header;
    header.ReadFrom(state.data());
    header.totalSize = uint32_t(bytes.size());
    header.WriteTo(bytes.data());
    EXPECT_EQ(parser.Serialize(bytes.data(), true), 0);
    return bytes;
}
} // namespace

TEST(PresetLoadersTree, HostChunkRestoresTheBrowserStateAndEndsTheAudition)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin first(nullptr, 44100, 0);
    ASSERT_NE(first.GetRoot(), nullptr);
    ASSERT_TRUE(Ui(first, "SERT")->SetValueFromText("warm strings", false));
    Ui(first, "PBAF")->SetValueFromText("Author A", false);
    Ui(first, "CTAB")->SetValue(2.0f, false, false);
    Ui(first, "FAVB")->SetValue(1.0f, false, false);
    const Bytes state = StateOf(first);

    CMidiSynthPlugin second(nullptr, 44100, 0);
    Ui(second, "PLAY")->SetValue(1.0f, false, false);
    Ui(second, "REC")->SetValue(1.0f, false, false);
    CBoxRecorder recorder;
    ASSERT_EQ(second.LoadPresetFromHostChunk(state.data(), int(state.size())), 0);
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_EQ(TextOf(Ui(second, "SERT")), "warm strings");
    EXPECT_EQ(TextOf(Ui(second, "PBAF")), "Author A");
    EXPECT_EQ(Ui(second, "CTAB")->GetValue(), Ui(first, "CTAB")->GetValue());
    EXPECT_EQ(Ui(second, "FAVB")->GetValue(), Ui(first, "FAVB")->GetValue());
    EXPECT_NE(Ui(second, "CTAB")->GetValue(), Ui(second, "CTAB")->GetDefaultValue());
    EXPECT_EQ(Ui(second, "PLAY")->GetScaledValue(), 0.0f);
    EXPECT_EQ(Ui(second, "REC")->GetScaledValue(), 0.0f);
    // Saved again, the restored state gives the same bytes.
    EXPECT_EQ(StateOf(second), state);
}

TEST(PresetLoadersTree, PresetFileLoadsAsAHostChunkAndAsAFileUnderItsFileName)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    const fs::path path = testsupport::FreshTestFolder("tree") / "Bright Lead.vlpr";
    {
        CMidiSynthPlugin writer(nullptr, 44100, 0);
        writer.SetPresetName("Name inside");
        writer.GetPreset()->SetPresetName("Name inside");
        writer.GetLayer(0)->GetChunkInstance()->FindParameter("vsmd")->SetIntValue(4);
        ASSERT_TRUE(writer.SavePresetFile(path.c_str()));
    }
    const Bytes file = ReadBytes(path);

    CMidiSynthPlugin fromChunk(nullptr, 44100, 0);
    ASSERT_EQ(fromChunk.LoadPresetFromHostChunk(file.data(), int(file.size())), 0);
    fromChunk.UpdateRenderSettings();
    EXPECT_EQ(fromChunk.GetLayer(0)->GetSettings().stealMode, 4);

    CMidiSynthPlugin fromFile(nullptr, 44100, 0);
    fromFile.SetLoadFadeWaitScale(0.0f);
    ASSERT_EQ(fromFile.LoadPresetFile(path.c_str(), -1, nullptr, 0, false), 0);
    EXPECT_STREQ(fromFile.GetPresetName(), "Bright Lead");
    EXPECT_STREQ(fromFile.GetPreset()->GetPresetName(), "Bright Lead");
    EXPECT_EQ(fromFile.GetLayer(0)->GetSettings().stealMode, 4);
}

TEST(PresetLoadersTree, PresetFileLoadsIntoANewLayer)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    const fs::path path = testsupport::FreshTestFolder("layer") / "Layer Source.vlpr";
    {
        CMidiSynthPlugin writer(nullptr, 44100, 0);
        writer.GetLayer(0)->GetChunkInstance()->FindParameter("vsmd")->SetIntValue(3);
        ASSERT_TRUE(writer.SavePresetFile(path.c_str()));
    }
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetLoadFadeWaitScale(0.0f);
    const int layers = synth.GetLayerCount();
    ASSERT_EQ(synth.LoadPresetFile(path.c_str(), -1, "new", 0, false), 0);
    ASSERT_EQ(synth.GetLayerCount(), layers + 1);
    EXPECT_EQ(synth.GetRoot()->GetLayerCount(), layers + 1);
    EXPECT_EQ(synth.GetLayer(layers)->GetSettings().stealMode, 3);
    EXPECT_NE(synth.GetLayer(0)->GetSettings().stealMode, 3);
}

TEST(PresetLoadersTree, FailedTreeReadShowsOnlyThisLoadsMissingResource)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin writer(nullptr, 44100, 0);
    const Bytes state = StateOf(writer);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    {
        CBoxRecorder recorder;
        const Bytes bankReference = EditedChunk(state, [](QVChunkDataParser& p) {
            p.SetString("PLBF", "Factory Bank");
            p.SetString("PLBP", "Lead");
        });
        EXPECT_EQ(synth.LoadPresetFromHostChunk(bankReference.data(), int(bankReference.size())), -1);
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].text,
                  "Error occurred while loading preset from project file: \r\nPreset bank is not installed: Factory Bank");
    }
    {
        // A newer preset records nothing: no box, not even the earlier load's.
        CBoxRecorder recorder;
        const Bytes newer = EditedChunk(state, [](QVChunkDataParser& p) { p.SetShort("VERS", 72); });
        EXPECT_EQ(synth.LoadPresetFromHostChunk(newer.data(), int(newer.size())), 1);
        EXPECT_TRUE(recorder.boxes.empty());
    }
    // The previous sound is still there and restores.
    EXPECT_EQ(synth.LoadPresetFromHostChunk(state.data(), int(state.size())), 0);
}

TEST(PresetLoadersTree, TextPatchImportIsRefusedWithALoadError)
{
    const CWithoutTextPatchReader noReader;
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetLoadFadeWaitScale(0.0f);
    synth.GetOutputFader().SetOn();
    const Bytes before = StateOf(synth);
    const fs::path patch = testsupport::FreshTestFolder("patch") / "Outside.txt";
    WriteBytes(patch, Bytes{'x', '\n'});
    EXPECT_NE(synth.LoadPresetFromPath(patch.c_str(), nullptr), 0);
    EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kFadingIn));
    const std::vector<std::string>& errors = synth.GetRoot()->GetMissingResources();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Outside.txt"), std::string::npos);
    EXPECT_EQ(StateOf(synth), before);
}

// A program change of an offline render loads off the audio thread (on the engine's worker, or
// on the block's thread after the block let go of the tree): the post-load takes the tree lock.
TEST(PresetLoadersTree, OfflineProgramLoadAppliesUnderTheTreeLock)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    const fs::path path = testsupport::FreshTestFolder("offline") / "Program.vlpr";
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetLoadFadeWaitScale(0.0f);
    ASSERT_TRUE(synth.SavePresetFile(path.c_str()));
    struct SSeen
    {
        CMidiSynthPlugin* synth;
        int applies = 0;
        bool treeLockHeld = false;
    } seen{&synth};
    synth.GetPreset()->SetCallbacks(
        &seen, nullptr,
        [](void* context) {
            auto* s = static_cast<SSeen*>(context);
            ++s->applies;
            s->treeLockHeld = HeldElsewhere(s->synth->GetTreeLock());
        },
        nullptr, nullptr, nullptr, nullptr, nullptr);
    synth.SetOfflineRendering(true);
    synth.SetProgramLoadFlag(true);
    ASSERT_EQ(synth.LoadPresetFile(path.c_str(), 0, nullptr, 4, false), 0);
    synth.SetProgramLoadFlag(false);
    EXPECT_EQ(seen.applies, 1);
    EXPECT_TRUE(seen.treeLockHeld);
    EXPECT_FALSE(HeldElsewhere(synth.GetTreeLock()));
}

// The audio thread keeps rendering while loads replace the preset under it: the fades are
// requested from the loading thread and carried out by the audio thread.
TEST(PresetLoadersTree, AudioKeepsRenderingThroughLoads)
{
    SMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    const fs::path path = testsupport::FreshTestFolder("rendering") / "Pad.vlpr";
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_TRUE(synth.SavePresetFile(path.c_str()));
    const Bytes state = StateOf(synth);
    synth.SetBlockSize(256, 64);
    synth.StartPlayback(false, false, true);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        while (!done.load())
        {
            synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 256);
            for (float v : l)
                finite = finite && std::isfinite(v);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(synth.LoadPresetFile(path.c_str(), -1, nullptr, 0, false), 0);
        EXPECT_EQ(synth.LoadPresetFromHostChunk(state.data(), int(state.size())), 0);
        EXPECT_EQ(synth.LoadPresetFile((path.string() + ".missing").c_str(), -1, nullptr, 0, false), -11);
        // The editor's restore of a state it read into the preset object.
        synth.ApplyLoadedState(nullptr, nullptr);
    }
    // The last fade-in runs to its end on the audio thread.
    while (synth.GetOutputFader().GetState() != CFader::kOn)
        std::this_thread::yield();
    done.store(true);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(blocks.load(), 0);
}
