// The standalone program's device callback with the real synth behind it, under the real-time
// guard: sixty seconds recorded while a preset loads every two seconds, host parameters move
// every block and the tree is edited, and the callback never waits, allocates or touches a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "hosts/standalone/StandalonePlayback.h"
#include "hosts/standalone/Vst2EffectAdapter.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/standalone/tests/WavReadBack.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "modules/SoundModules.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/RealtimeGuard.h"
#include "testsupport/TestFolders.h"

using namespace standalonetest;

namespace
{
// One test drives a recording playback from its own thread while three helper threads disturb the
// synth. The atomic count of rendered blocks is the shared clock: the loader, the parameter writer
// and the tree editor all pace themselves by it rather than by wall time. In return the render
// loop waits for the loader's count before it starts a chord, so load and chord keep their order
// at any speed. Once the helpers are joined, the guard's count, the preset name and the WAV file
// are checked.
class StandaloneRealtime : public enginetest::EngineFixture
{
};

TEST_F(StandaloneRealtime, SixtySecondsRecordWholeWhileAPresetLoadsEveryTwoSeconds)
{
    constexpr int kRate = 44100, kBlock = 512;
    RegisterSoundModules();
    CMidiSynthEngine* engine = StartEngine(kRate);
    ASSERT_NE(nullptr, engine);
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    ASSERT_NE(nullptr, synth);

    CFakeAudio audio;
    CFakeMidi midi;
    CStandalonePlayback playback(audio, midi);
    CVst2EffectAdapter effect(synth, engine, &playback.GetTimeInfo());
    playback.SetEffect(&effect);
    // Locals are destroyed in reverse order, so this one goes before the effect, the playback and
    // the fake devices. Playback is therefore stopped while they still exist, even when an ASSERT
    // returns early.
    struct SStopFirst
    {
        CStandalonePlayback& playback;
        ~SStopFirst() { playback.StopPlayback(true); }
    } stopFirst{playback};

    // Presets that differ: the master volume and the first layer's voice volume.
    const std::string folder = testsupport::FreshTestFolder("standalone-rt").string();
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k)
    {
        // The three files get 0.4, 0.6 and 0.8 here and 0.5, 0.6 and 0.7 for the layer's volume.
        effect.GetEffect()->setParameter(16, 0.4f + 0.2f * float(k));
        synth->LockPresetTree();
        synth->GetRoot()->GetLayerNode(0)->FindParameter("vovl")->SetNormalizedValue(0.5f + 0.1f * float(k), false);
        synth->UnlockPresetTree();
        files.push_back(folder + "/Take " + std::to_string(k) + ".vlpr");
        ASSERT_TRUE(synth->SavePresetFile(files.back().c_str()));
    }

    int scanState = 0;
    playback.BuildDeviceTable({[&] { return scanState; }, [&](int s) { scanState = s; }, [] {}});
    playback.GetChoices().outputDevice = playback.GetDeviceTable().FindByName("Null Output");
    playback.GetChoices().midiInputChannel = 17;
    playback.GetValues().bufferedBlockSize = kBlock;
    playback.SetRunningSampleRate(kRate);
    ASSERT_TRUE(playback.StartPlayback());
    ASSERT_EQ(kBlock, playback.GetBlockSize());
    const std::string path = folder + "/sixty.wav";
    ASSERT_TRUE(playback.StartRecording(path.c_str()));

    // Integer division drops partial blocks: 2646000 / 512 gives 5167 blocks, and 88200 / 512
    // below gives a period of 172.
    const int blocks = 60 * kRate / kBlock;
    const int everyTwoSeconds = 2 * kRate / kBlock;
    std::atomic<int> rendered{0};
    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    // Written by the loader alone and read only after its join, so it needs no lock.
    std::string lastAsked;
    // From here to the joins no fatal assertion may return: destroying a std::thread that is still
    // joinable terminates the process.
    std::thread loader([&] {
        for (int next = everyTwoSeconds; !done.load(); next += everyTwoSeconds)
        {
            // This wait ends on either condition, so done is tested again before another load
            // begins.
            while (!done.load() && rendered.load() < next)
                std::this_thread::yield();
            if (done.load())
                break;
            const std::string& file = files[size_t(loads.load() % 3)];
            lastAsked = "Take " + std::to_string(loads.load() % 3);
            synth->LoadPresetFile(file.c_str(), -1, nullptr, 0, false);
            // Counted only after LoadPresetFile has returned; the render loop relies on this when
            // it waits for a period's load.
            loads.fetch_add(1);
        }
    });
    std::thread automation([&] {
        for (int seen = 0; !done.load();)
        {
            // Each value is written back as read, to exercise the parameter path. If several
            // blocks pass during one sweep, a single further sweep covers them.
            for (int i = 0; i < 64; ++i)
                effect.GetEffect()->setParameter(i, effect.GetEffect()->getParameter(i));
            while (!done.load() && rendered.load() == seen)
                std::this_thread::yield();
            seen = rendered.load();
        }
    });
    std::thread editor([&] {
        for (int step = 0; !done.load(); ++step)
        {
            {
                // The instance lock is taken before the tree lock and is still held for the sync,
                // which runs after the tree is unlocked. The inner block releases it before the
                // wait for 16 more blocks.
                CLockScope instance(synth->GetInstanceLock());
                synth->LockPresetTree();
                synth->GetRoot()->GetLayerNode(0)->FindParameter("vovl")->SetNormalizedValue(0.5f + 0.01f * float(step % 10), false);
                synth->UnlockPresetTree();
                synth->SyncLayersWithTree();
            }
            const int seen = rendered.load();
            while (!done.load() && rendered.load() < seen + 16)
                std::this_thread::yield();
        }
    });

    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    // Clears whatever was counted during setup, so the total covers the run alone.
    testsupport::ResetRealtimeViolations();
    {
        testsupport::CAudioThreadScope audioThread;
        for (int b = 0; b < blocks; ++b)
        {
            // A chord held for a second out of every two, once the period's load is in (the
            // load restarts playback); the blocks before it render while the load runs.
            const int phase = b % everyTwoSeconds, on = everyTwoSeconds / 4, off = 3 * everyTwoSeconds / 4;
            // Block 215 is phase 43 of period 1 and needs one finished load. The loader was
            // released at 172 rendered blocks, so this wait cannot deadlock.
            if (phase == on)
                while (loads.load() < b / everyTwoSeconds)
                    std::this_thread::yield();
            // With a period of 172, notes start at phase 43 and end at 129: 86 blocks, about one
            // second.
            if (phase == on || phase == off)
                for (uint8_t note : {57, 64, 69})
                {
                    const uint8_t message[3] = {uint8_t(phase == on ? 0x90 : 0x80), note, 100};
                    playback.OnMidiMessage(message, 3);
                }
            // Faster than real time: the test lets the writer keep up as a real device would.
            while (playback.GetRecordingBacklog() > playback.GetRecordingRingSize() / 2)
                std::this_thread::yield();
            {
                // The device thread's call, into buffers of the device's own.
                testsupport::CProcessCallScope call;
                playback.RenderAudio(channels, 2, kBlock);
            }
            rendered.fetch_add(1);
        }
    }
    // Must come before the joins, because the helpers would otherwise spin on a block count that
    // no longer moves.
    done.store(true);
    loader.join();
    automation.join();
    editor.join();
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    playback.StopPlayback(true);

    // The last chord starts in period 29, so at least 29 loads have finished by now.
    EXPECT_GE(loads.load(), 25);
    EXPECT_EQ(0u, playback.GetRecordingOverflows());
    EXPECT_EQ(lastAsked, std::string(synth->GetPresetName()));
    const SWavFile w = ReadWav(path);
    ASSERT_TRUE(w.ok);
    // Four bytes a frame, two channels of 16 bits: 5167 * 512 * 4 = 10582016. A lost or repeated
    // block would change the size.
    EXPECT_EQ(uint32_t(blocks) * kBlock * 4u, w.dataSize);
    EXPECT_EQ(w.dataSize + 38, w.riffSize);
    ASSERT_EQ(size_t(blocks) * kBlock * 2, w.samples.size());
    // Every two seconds the chord sounds, loads or not.
    const size_t period = size_t(everyTwoSeconds) * kBlock;
    // Only whole periods are examined: 30 of them, leaving out the last 7 blocks. Each spans a
    // complete chord, and the first sample of each interleaved pair stands for the frame.
    for (size_t start = 0; start + period <= w.samples.size() / 2; start += period)
    {
        int peak = 0;
        for (size_t i = start; i < start + period; ++i)
            peak = std::max(peak, std::abs(int(w.samples[2 * i])));
        EXPECT_GT(peak, 300) << "silent from second " << 2 * start / period;
    }
}
} // namespace
