// Block processing as a host drives it: block sizes, the output stage, faders, state chunks,
// preset files, program changes, MIDI learn, module routing limits and the audio path's
// freedom from allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/GlobalMidiMappings.h"
#include "engine/tests/EngineTestModules.h"
#include "foundation/Random.h"
#include "foundation/Settings.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/tests/MetadataRelease.h"
#include "testsupport/TestFolders.h"

#include "testsupport/AllocationCounter.h"

namespace
{

// Drives an instance as the VST2 adapter does: asks for the block layout, renders whole
// internal blocks and keeps the surplus for the next host call.
std::vector<float> RenderAsHost(int hostFrames, int totalFrames)
{
    // The same seed before each construction keeps random draws equal between runs, whose outputs
    // are compared sample by sample.
    VelmoraSeedRandom(7);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.GetMasterSettings().bufferSize = 1;
    SetUpSineLayer(synth.GetLayer(0));
    synth.SetBlockSize(512, 32);
    synth.StartPlayback(false, false, true);
    std::deque<float> stock;
    // The buffers must hold the adjusted length of the largest request; a host size above 8192
    // needs longer ones.
    std::vector<float> out, left(8192), right(8192);
    bool noteSent = false;
    while (static_cast<int>(out.size()) < totalFrames)
    {
        // The last call is cut to what is left: with 100 host frames and 16384 in all, it asks for
        // 84.
        const int want = std::min(hostFrames, totalFrames - static_cast<int>(out.size()));
        const int missing = want - static_cast<int>(stock.size());
        // A call that the stock can serve alone renders nothing, so with a host size of 1 most
        // calls only take a frame from it.
        if (missing > 0)
        {
            int adjusted = 0, internal = 0;
            synth.GetHostBlockLayout(missing, &adjusted, &internal);
            synth.SetBlockSize(adjusted, internal);
            SMidiEvent on = MakeMidiEvent(0x90, 57, 110);
            // The event count limits the note to the first rendered block; the event itself is
            // built each time.
            const bool ok = synth.ProcessBlock(&on, noteSent ? 0 : 1, nullptr, nullptr, left.data(), right.data(),
                                               adjusted);
            EXPECT_TRUE(ok);
            noteSent = true;
            // Only the left channel is kept and compared. The whole adjusted length goes into the
            // stock, as the synth has already moved past those frames.
            stock.insert(stock.end(), left.begin(), left.begin() + adjusted);
        }
        // This needs adjusted to be at least missing, since front() on an empty deque is
        // undefined.
        for (int i = 0; i < want; ++i)
        {
            out.push_back(stock.front());
            stock.pop_front();
        }
    }
    return out;
}

// The preset object's part, reduced to what the tests need: master volume and a layer count.
void WriteTree(CMidiSynthPlugin* instance, void*, QVChunkDataParser* codec, bool forHost)
{
    codec->SetFloat("Master.vol", instance->GetMasterSettings().volume);
    codec->SetInt("Master.layers", instance->GetLayerCount());
    if (forHost)
        codec->SetString("UI.text", "host");
}

int ReadTree(CMidiSynthPlugin* instance, void* context, QVChunkDataParser* codec, const char*, const char*, int,
             const char*, int, int)
{
    // The context serves as a switch: a non-null pointer refuses the load before the codec is
    // read, whatever it points to.
    if (context)
        return -5; // the preset object refuses
    float volume = 0.0f;
    // The volume is read into a local first, so a codec without the key leaves the master settings
    // as they were.
    if (!codec->GetFloat("Master.vol", &volume))
        return -3;
    instance->GetMasterSettings().volume = volume;
    return 0;
}
}

TEST(BlockProcessing, HostBlockSizesGiveTheSameOutputAsOneLongBlock)
{
    const int total = 8192 * 2;
    const std::vector<float> reference = RenderAsHost(8192, total);
    double energy = 0.0;
    for (float v : reference)
        energy += v * v;
    // Silent runs would match each other as well, so the reference must carry real signal before a
    // comparison means anything.
    ASSERT_GT(energy, 1.0);
    // One frame, a whole number of 32-frame blocks, a size that is no multiple of 32, and one
    // frame short of the reference size.
    for (int host : {1, 64, 100, 8191})
    {
        const std::vector<float> out = RenderAsHost(host, total);
        ASSERT_EQ(out.size(), reference.size());
        // Mismatches are counted instead of asserted one by one, which gives a single message per
        // host size.
        int mismatches = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::fabs(out[i] - reference[i]) > 1e-6f)
                ++mismatches;
        EXPECT_EQ(mismatches, 0) << "host block " << host;
    }
}

TEST(BlockProcessing, OutputStageDriveAndLayerGain)
{
    struct SCase
    {
        int clip, generation;
        // The input swings between -2 and 2: D = 1 gives tanh(2) = 0.964, and D = 10 gives 10
        // tanh(0.2) = 1.974. Headroom 1 with clip on is expected to match clip off, and generation
        // 2 to double the first case.
        float headroom, expected;
    };
    // A full-scale alternating signal passes the 10 Hz DC blocker; the curve is D tanh(x / D).
    const SCase cases[] = {
        {1, 1, 0.0f, std::tanh(2.0f)},
        {1, 2, 0.0f, 2.0f * std::tanh(2.0f)},
        {0, 1, 0.0f, 10.0f * std::tanh(0.2f)},
        {1, 1, 1.0f, 10.0f * std::tanh(0.2f)},
    };
    for (const SCase& c : cases)
    {
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        synth.SetBlockSize(64, 32);
        CMidiLayer* layer = synth.GetLayer(0);
        layer->GetSettings().clip = c.clip;
        layer->GetSettings().headroom = c.headroom;
        layer->GetSettings().generation = c.generation;
        layer->GetSettings().layerGain = 1.0f;
        synth.StartPlayback(false, false, false);
        float* mix = layer->GetMixBuffer();
        // The mix is interleaved, so frame i lies at 2i and 2i + 1. Both channels get the same
        // value, and the sign flips with each frame.
        for (int i = 0; i < 32; ++i)
            mix[2 * i] = mix[2 * i + 1] = (i & 1) ? -2.0f : 2.0f;
        std::vector<float> left(64), right(64);
        // Three passes over one sub-block; the check sees the last one, after the stage has had
        // two to settle.
        for (int pass = 0; pass < 3; ++pass)
            layer->ProcessOutput(left.data(), right.data(), true, false);
        // The magnitude is compared because the signal alternates in sign, with a tolerance of one
        // per cent of the expected value.
        EXPECT_NEAR(std::fabs(left[30]), c.expected, 0.01f * c.expected) << c.clip << c.generation << c.headroom;
    }
    // Without a rendered voice the mix buffer is not read: only the noise floor comes out.
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    CMidiLayer* layer = synth.GetLayer(0);
    synth.StartPlayback(false, false, false);
    // The 64 floats are the 32 stereo frames of one sub-block, filled with a value that could not
    // go unnoticed in the output.
    for (int i = 0; i < 64; ++i)
        layer->GetMixBuffer()[i] = 1000.0f;
    std::vector<float> left(64), right(64);
    layer->ProcessOutput(left.data(), right.data(), false, false);
    layer->ProcessOutput(left.data(), right.data(), false, false);
    for (int i = 0; i < 32; ++i)
    {
        // Both bounds are needed: a leak of the 1000s would break the first, an output simply
        // cleared to zero the second.
        ASSERT_LT(std::fabs(left[i]), 1e-9f);
        ASSERT_NE(left[i], 0.0f);
    }
}

TEST(BlockProcessing, FaderFadesInAndOut)
{
    CFader fader;
    // A new fader is already off, so there is nothing to fade out and the call reports false.
    EXPECT_FALSE(fader.FadeOut(4));
    EXPECT_TRUE(fader.FadeIn(4));
    float last = 0.0f;
    for (int i = 0; i < 4; ++i)
        last = fader.Next();
    EXPECT_FLOAT_EQ(last, 1.0f);
    EXPECT_EQ(fader.GetState(), uint32_t(CFader::kOn));
    // Likewise a fader that is fully on refuses another fade in.
    EXPECT_FALSE(fader.FadeIn(4));
    EXPECT_TRUE(fader.FadeOut(137));
    // One step short of the 137, so that the state just before the end can be examined.
    for (int i = 0; i < 136; ++i)
        fader.Next();
    EXPECT_EQ(fader.GetState(), uint32_t(CFader::kFadingOut));
    // A straight line would stand at 1/137, about 0.0073, here; the expected 0.001 shows that the
    // fade out is curved.
    EXPECT_NEAR(fader.Current(), 0.001f, 0.0002f);
    // The last step must land on exactly 0 and change the state, not merely come close.
    fader.Next();
    EXPECT_EQ(fader.GetState(), uint32_t(CFader::kOff));
    EXPECT_EQ(fader.Current(), 0.0f);
}

TEST(BlockProcessing, StateChunkRoundTripsToTheSameBytes)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetPresetIo(ReadTree, WriteTree, nullptr);
    // The name is longer than the header keeps, so the length read back below is 31.
    synth.SetPresetName("A preset whose name is forty characters");
    synth.GetMasterSettings().volume = 0.625f;
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth.GetStateChunk(&data, &size));
    // The bytes are copied because data and size are used again for the second chunk.
    const std::vector<uint8_t> first(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    SChunkFileHeader header;
    header.ReadFrom(first.data());
    EXPECT_EQ(header.nameLength, 31);
    EXPECT_EQ(header.makerCode, kChunkMakerCode);
    EXPECT_EQ(header.totalSize, uint32_t(size));

    // A fresh instance, so the volume of 0.625 can have come only from the chunk.
    CMidiSynthPlugin other(nullptr, 44100, 0);
    other.SetPresetIo(ReadTree, WriteTree, nullptr);
    ASSERT_EQ(other.LoadPresetFromHostChunk(first.data(), size), 0);
    EXPECT_FLOAT_EQ(other.GetMasterSettings().volume, 0.625f);
    ASSERT_TRUE(other.GetStateChunk(&data, &size));
    const std::vector<uint8_t> second(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // The second instance was never given a name, so equal bytes also show that the shortened name
    // survived the load.
    EXPECT_EQ(first, second);

    // Bad headers are refused without touching the preset.
    std::vector<uint8_t> bad = first;
    // One inverted header byte is enough for the refusal with -1.
    bad[8] ^= 0xFF;
    EXPECT_EQ(other.LoadPresetFromHostChunk(bad.data(), size), -1);
    // The bytes are good but only 10 are declared, which has an error code of its own.
    EXPECT_EQ(other.LoadPresetFromHostChunk(first.data(), 10), -4);
    // Here the header is intact but promises 3 bytes more than are passed; any negative code will
    // do.
    std::vector<uint8_t> truncated(first.begin(), first.begin() + size - 3);
    EXPECT_LT(other.LoadPresetFromHostChunk(truncated.data(), int(truncated.size())), 0);
}

TEST(BlockProcessing, PresetFilesAreReplacedWholeOrNotAtAll)
{
    namespace fs = std::filesystem;
    const fs::path folder = testsupport::FreshTestFolder("presetfiles");
    const fs::path file = folder / "Test.vlpr";
    {
        // The inner scope closes the stream, so the old contents are on disk before the save
        // replaces them.
        std::ofstream old(file, std::ios::binary);
        old << "old contents";
    }
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetPresetIo(ReadTree, WriteTree, nullptr);
    ASSERT_TRUE(synth.SavePresetFile(file.string().c_str()));
    // A finished save must not leave its temporary file beside the preset.
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), size_t(kChunkHeaderSize));
    SChunkFileHeader header;
    header.ReadFrom(bytes.data());
    // Equal sizes show that nothing of the old file trails behind the new chunk.
    EXPECT_EQ(header.totalSize, bytes.size());
    // A folder that does not exist: false, and nothing is left behind.
    EXPECT_FALSE(synth.SavePresetFile((folder / "missing" / "x.vlpr").string().c_str()));
    // The failed save must not have created the folder either.
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// The per-block render settings set nothing while nothing moved, yet follow each change at the
// next block: the controller smoothing, the quality's oversampling, the sub-block and the preview
// render (which has no controller ramp; it comes back after it).
TEST(BlockProcessing, RenderSettingsFollowEachChangeAtTheNextBlock)
{
    // Declared before the synth and so destroyed after it; the parameter tree that the test looks
    // up keys in is checked just below.
    testfolders::SInstalledMetadata metadata;
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_NE(synth.GetRoot(), nullptr);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    auto set = [&](const char* key, int value) {
        CParameter* p = synth.GetRoot()->FindParameter(key);
        // ASSERT_NE returns from this lambda only: an unknown key marks the test as failed, but
        // the steps go on.
        ASSERT_NE(p, nullptr) << key;
        p->SetIntValue(value);
    };
    // The expected settings, updated by each step along with the synth; the defaults describe the
    // synth before the first step.
    struct SState
    {
        int controllerFilter = 0, factor = 1, subBlock = 32;
        bool preview = false;
    } state;
    auto block = [&] {
        // The frame count is asked for anew each time, since a step may change it, and the buffers
        // follow.
        const int frames = synth.GetHostBlockSize();
        l.resize(size_t(frames));
        r.resize(size_t(frames));
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), frames);
    };
    struct SStep
    {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on each other: quality stays at factor 2 and the sub-block at 16 until the
    // end, so every later step also checks that earlier changes persist.
    const SStep steps[] = {
        {"nothing", [] {}},
        {"controller smoothing", [&] { set("PCCT", state.controllerFilter = 10); }},
        {"nothing again", [] {}},
        {"quality", [&] { set("ovrs", 1); state.factor = 2; }},
        {"sub-block", [&] { synth.SetBlockSize(64, 16); state.subBlock = 16; }},
        {"preview on", [&] { synth.SetPreviewRender(true); state.preview = true; }},
        {"preview off", [&] { synth.SetPreviewRender(false); state.preview = false; }},
        {"smoothing off", [&] { set("PCCT", state.controllerFilter = 0); }},
    };
    // A block before the first step takes in the initial settings, so that "nothing" really has no
    // change to handle.
    block();
    for (const SStep& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.change();
        block();
        // The values are read after a second block, so one that was lost again when nothing moved
        // would show.
        block();
        const int factor = state.preview ? 2 : state.factor;
        EXPECT_EQ(synth.GetOversamplingFactor(), factor);
        // Factor 1 gives 0 and factor 2 gives 1/9, about 0.111.
        EXPECT_FLOAT_EQ(synth.GetOctaveValue(), std::log2(float(factor)) / 9.0f);
        const float perSubBlock = 44100.0f / float(state.subBlock * factor);
        // With smoothing 10, sub-block 32 and factor 1 there are 1378.125 sub-blocks a second, and
        // 10 * 0.02 * 1378.125 = 275.6 is cut to 275. Factor 2 halves the rate and gives 137;
        // sub-block 16 then brings it back to 275.
        const int ramp = state.preview ? 0 : int(float(state.controllerFilter) * 0.02f * perSubBlock);
        EXPECT_EQ(synth.GetControllerRampLength(), ramp);
    }
}

TEST(BlockProcessing, FailedLoadFadesBackInAndKeepsTheSound)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    // No block is rendered here that could move the fader, hence the wait scale of 0.
    synth.SetLoadFadeWaitScale(0.0f);
    // Only the address matters: ReadTree refuses on a non-null context and never reads the value.
    int refuse = 1;
    synth.SetPresetIo(ReadTree, WriteTree, &refuse);
    // The fader starts fully on, so the state found after the load comes from the load itself.
    synth.GetOutputFader().SetOn();
    EXPECT_EQ(synth.LoadPreset("x", nullptr, 0, nullptr, 0, 0), -5);
    // The fader is fading in and not yet on, because no block has advanced it.
    EXPECT_EQ(synth.GetOutputFader().GetState(), uint32_t(CFader::kFadingIn));
    // With a null context ReadTree gets past the refusal and fails at the missing volume instead,
    // which gives the other error code.
    synth.SetPresetIo(ReadTree, WriteTree, nullptr);
    EXPECT_EQ(synth.LoadPreset("x", nullptr, 0, nullptr, 0, 0), -3); // the empty codec has no volume
}

TEST(BlockProcessing, OfflineProgramChangeLoadsOutsideTheBlock)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    synth.SetOfflineRendering(true);
    std::vector<float> l(64), r(64);
    SMidiEvent change = MakeMidiEvent(0xC0, 3, 0);
    // A block without events runs first, so that first-time work stays out of the count below.
    EXPECT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
    // Another thread may take the tree lock at once after the block: the load does not hold it.
    // Without an engine's worker it loads on this thread, starting no thread of its own.
    ResetAllocationCount();
    // Starting a std::thread allocates, so a count of 0 also speaks against a thread made for the
    // load.
    SetAllocationCounting(true);
    EXPECT_TRUE(synth.ProcessBlock(&change, 1, nullptr, nullptr, l.data(), r.data(), 64));
    SetAllocationCounting(false);
    EXPECT_EQ(GetAllocationCount(), 0);
    EXPECT_EQ(synth.GetCurrentProgram(), 3);
    // If the block had kept the tree lock, this thread would wait forever and the test would hang
    // at the join.
    std::thread other([&] {
        synth.LockPresetTree();
        synth.UnlockPresetTree();
    });
    other.join();
    // No request is left pending: the change was carried out within the ProcessBlock call.
    EXPECT_EQ(synth.TakeRequestedProgram(), -1);
}

TEST(BlockProcessing, SelfConnectedModuleReadsItsOwnOutput)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    CMidiLayer* layer = synth.GetLayer(0);
    SetUpSineLayer(layer);
    SModuleRouting& r = layer->GetRouting();
    // One input with one source, and that source is module 0 itself. The routing is set before
    // playback starts.
    r.inputCount[0] = 1;
    r.sourceCount[0][0] = 1;
    r.sources[0][0][0] = 0;
    synth.StartPlayback(false, false, false);
    std::vector<float> l(64), rr(64);
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), rr.data(), 64);
    auto* module = static_cast<CTestSineModule*>(layer->GetSlot(0)->voices[0]->GetModule(0));
    ASSERT_NE(module->lastInput, nullptr);
    // The module must get its own output buffer, not a copy, so the pointers are compared and not
    // the samples.
    EXPECT_EQ(module->lastInput, module->GetOutputBuffer(false));
    EXPECT_NE(reinterpret_cast<uintptr_t>(module->lastInput), ~uintptr_t(0));
}

TEST(BlockProcessing, ModulesBeyondTheBufferAreaAreRefused)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    layer->SetModuleFactory(CreateTestSine, nullptr);
    for (int i = 0; i < CMidiLayer::kMaxModules; ++i)
        ASSERT_TRUE(layer->AddModule(nullptr, -1));
    EXPECT_FALSE(layer->AddModule(nullptr, -1));
    EXPECT_EQ(layer->GetModuleCount(), CMidiLayer::kMaxModules);
    // The layer and its voices must agree on the count; a refused module must not have been added
    // to the voices first.
    EXPECT_EQ(layer->GetVoice(0)->GetModuleCount(), CMidiLayer::kMaxModules);
}

TEST(BlockProcessing, TwoOutputModulesSumIntoOneBuffer)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    CMidiLayer* layer = synth.GetLayer(0);
    SetUpSineLayer(layer);
    // Joins the module that SetUpSineLayer made; only the second entries of the render order and
    // the outputs are filled in here.
    layer->AddModule(nullptr, -1);
    SModuleRouting& r = layer->GetRouting();
    r.renderCount = 2;
    r.renderOrder[1] = 1;
    r.outputCount = 2;
    r.outputs[1] = 1;
    synth.StartPlayback(false, false, false);
    std::vector<float> l(64), rr(64);
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), rr.data(), 64);
    CComplexMidiSynth* voice = layer->GetSlot(0)->voices[0];
    EXPECT_EQ(voice->GetChainLength(), 2);
    // The first module overwrites the shared buffer and the second adds to it. If both overwrote,
    // only the second would be heard; if both added, old contents would remain in the sum.
    EXPECT_FALSE(voice->GetModule(0)->GetAddMode());
    EXPECT_TRUE(voice->GetModule(1)->GetAddMode());
    EXPECT_EQ(voice->GetModule(0)->GetOutputBuffer(false), voice->GetModule(1)->GetOutputBuffer(false));
}

TEST(BlockProcessing, LearnCaptureOnTheAudioThreadBindsEveryInstance)
{
    CGlobalMidiMappings& table = CGlobalMidiMappings::Get();
    // The table is shared by the whole process, so entries from earlier tests would upset the
    // counts below.
    table.Clear(nullptr, nullptr);
    CMidiSynthPlugin first(nullptr, 44100, 0), second(nullptr, 44100, 0);
    first.GetLayer(0)->GetSettings().midiChannel = 17;
    first.SetBlockSize(64, 32);
    second.SetBlockSize(64, 32);
    first.ArmMidiLearn("Layer1.Osc1.vol", true);
    std::vector<float> l(64), r(64);
    // Status 0xB2 is a control change with channel index 2; controller 21 and that index are what
    // the binding must report.
    SMidiEvent cc = MakeMidiEvent(0xB2, 21, 100);
    // The audio thread holds only its own tree lock: another instance's lock stays free.
    second.LockPresetTree();
    // The second instance's lock is held by the test thread, so a block that wanted it would never
    // let the join return.
    std::thread audio([&] { first.ProcessBlock(&cc, 1, nullptr, nullptr, l.data(), r.data(), 64); });
    audio.join();
    second.UnlockPresetTree();
    EXPECT_FALSE(first.IsMidiLearnWaiting());
    // The capture ends the waiting but is only queued: no binding exists until ApplyQueuedCaptures
    // runs.
    EXPECT_EQ(first.GetMidiBindingCount(), 0);
    std::vector<CMidiSynthPlugin*> instances = {&first, &second};
    EXPECT_EQ(table.ApplyQueuedCaptures(instances), 1);
    char name[32];
    int controller = 0, channel = 0;
    // Only the first instance was armed, yet both must hold the same binding.
    for (CMidiSynthPlugin* instance : instances)
    {
        ASSERT_TRUE(instance->GetMidiBinding(0, name, &controller, &channel));
        EXPECT_STREQ(name, "Layer1.Osc1.vol");
        EXPECT_EQ(controller, 21);
        EXPECT_EQ(channel, 2);
    }
    EXPECT_EQ(table.GetCount(), 1);
    // Given the instances, Clear also removes their bindings, and it leaves the shared table empty
    // for other tests.
    table.Clear(&instances, nullptr);
    EXPECT_EQ(first.GetMidiBindingCount(), 0);
}

TEST(BlockProcessing, NeverLearntControllersKeepWaiting)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    synth.ArmMidiLearn("Master.vol", true);
    std::vector<float> l(64), r(64);
    // Controller 64 is the sustain pedal, which must not use up the armed learn.
    SMidiEvent pedal = MakeMidiEvent(0xB0, 64, 127);
    synth.ProcessBlock(&pedal, 1, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_TRUE(synth.IsMidiLearnWaiting());
}

TEST(BlockProcessing, TheAudioPathDoesNotAllocate)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(512, 32);
    SetUpSineLayer(synth.GetLayer(0));
    synth.GetLayer(0)->GetSettings().unisonCount = 3;
    synth.StartPlayback(false, false, true);
    std::vector<float> l(512), r(512);
    std::vector<SMidiEvent> events;
    // The 40 notes, 40 to 79, start 10 frames apart, the last at frame 390, so they all fall
    // within the 512-frame block.
    for (int n = 0; n < 40; ++n)
        events.push_back(MakeMidiEvent(0x90, uint8_t(40 + n), 100, uint32_t(n * 10)));
    // Modulation wheel and pitch bend, so that the controller paths are covered by the count as
    // well.
    events.push_back(MakeMidiEvent(0xB0, 1, 64, 5));
    events.push_back(MakeMidiEvent(0xE0, 0, 90, 6));
    // Warm up once so the held-note stack has grown to its working size.
    synth.ProcessBlock(events.data(), int(events.size()), nullptr, nullptr, l.data(), r.data(), 512);
    // The same events become note-offs in place; the mask leaves the two controller events alone.
    for (auto& e : events)
        if ((e.status & 0xF0) == 0x90)
            e.status = 0x80;
    synth.ProcessBlock(events.data(), int(events.size()), nullptr, nullptr, l.data(), r.data(), 512);
    for (auto& e : events)
        if ((e.status & 0xF0) == 0x80)
            e.status = 0x90;
    ResetAllocationCount();
    SetAllocationCounting(true);
    // The counted block repeats the load of the warm-up, so whatever had to grow has already done
    // so.
    synth.ProcessBlock(events.data(), int(events.size()), nullptr, nullptr, l.data(), r.data(), 512);
    // A block without events, with the notes still held, is counted too.
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 512);
    // Counting stops before the expectation, so that the test framework's own allocations are left
    // out.
    SetAllocationCounting(false);
    EXPECT_EQ(GetAllocationCount(), 0);
}

TEST(BlockProcessing, MetersKeepTheirStateFromBlockToBlock)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(256, 32);
    SetUpSineLayer(synth.GetLayer(0));
    synth.StartPlayback(false, false, true);
    std::vector<float> l(256), r(256);
    SMidiEvent on = MakeMidiEvent(0x90, 69, 127);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 256);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 256);
    SMidiEvent off = MakeMidiEvent(0x80, 69, 0);
    synth.ProcessBlock(&off, 1, nullptr, nullptr, l.data(), r.data(), 256);
    // Four blocks of 256 frames are about 23 ms at 44100 Hz, short enough for the meter to be
    // still above its floor.
    for (int i = 0; i < 4; ++i)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 256);
    // The note has died away; the meter is still releasing instead of starting over each block.
    float left = 0.0f, right = 0.0f;
    synth.GetLevels(&left, &right);
    EXPECT_GT(left, 0.01f);
}

// Skipping noise blocks leaves the instance where asking for them one by one would, across the
// cursor's wrap, for several sub-block sizes.
TEST(BlockProcessing, SkippedNoiseBlocksKeepTheSequence)
{
    for (int internal : {8, 16, 32, 64, 128})
        for (int count : {0, 1, 5, 14, 40, 300})
        {
            CMidiSynthPlugin asked(nullptr, 44100, 0), skipped(nullptr, 44100, 0);
            asked.SetBlockSize(512, internal);
            skipped.SetBlockSize(512, internal);
            for (int i = 0; i < count; ++i)
                asked.GetDenormalNoiseBlock();
            skipped.SkipDenormalNoiseBlocks(count);
            // Three further requests are compared, so a cursor that is wrong only on the next step
            // or wrap is found too.
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(asked.GetDenormalNoiseBlock(), skipped.GetDenormalNoiseBlock())
                    << "sub-block " << internal << " count " << count << " then " << i;
        }
    // From a cursor part-way along, and from one that another sub-block size left off its steps.
    struct SStart
    {
        // Five blocks of 16 make 80 frames, no multiple of 64, and 61 blocks of 8 make 488, no
        // multiple of 128; the first two starts keep one size throughout.
        int before, asked, after;
    } starts[] = {{32, 3, 32}, {32, 15, 32}, {16, 5, 64}, {128, 1, 16}, {64, 3, 8}, {8, 61, 128}};
    for (const SStart& start : starts)
        for (int count : {1, 2, 3, 7, 8, 9, 31, 32, 33, 100, 1000})
        {
            // Fresh instances for every count, so no position carries over from the one before.
            CMidiSynthPlugin asked(nullptr, 44100, 0), skipped(nullptr, 44100, 0);
            // Both take the same way to the start by asking block by block; only afterwards does
            // one ask and the other skip.
            for (CMidiSynthPlugin* synth : {&asked, &skipped})
            {
                synth->SetBlockSize(512, start.before);
                for (int i = 0; i < start.asked; ++i)
                    synth->GetDenormalNoiseBlock();
                synth->SetBlockSize(512, start.after);
            }
            for (int i = 0; i < count; ++i)
                asked.GetDenormalNoiseBlock();
            skipped.SkipDenormalNoiseBlocks(count);
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(asked.GetDenormalNoiseBlock(), skipped.GetDenormalNoiseBlock())
                    << start.before << " x " << start.asked << ", then " << start.after << ": count " << count
                    << " then " << i;
        }
}
