// The render under load: every module kind and every effect kind in one preset, rendered on a
// thread the real-time guard watches while other threads load presets, move host parameters
// and edit the tree's structure. The render never allocates, frees, waits for a lock or
// touches a file; the last preset asked for is the one that stays; every load fades.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/MIDISynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/StructureEdit.h"
#include "engine/VoiceModules.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/tests/RealtimeStress.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModuleCollection.h"
#include "foundation/WorkerThread.h"
#include "testsupport/RealtimeGuard.h"

namespace
{
class RealtimeStressTest : public enginetest::EngineFixture
{
};

TEST_F(RealtimeStressTest, EveryModuleAndEffectKindRendersWithoutWaitingAllocatingOrFileAccess)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0);
    CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
    ASSERT_NE(nullptr, synth.GetRoot());
    EXPECT_EQ(18, realtimestress::FillWithEveryKind(synth)) << "modules in the render list";
    synth.SetBlockSize(512, 32);
    synth.StartPlayback(false, false, false);

    testsupport::ResetRealtimeViolations();
    realtimestress::SBlockTimes times;
    {
        testsupport::CAudioThreadScope audio;
        times = realtimestress::RenderNotes(
            synth, 200, nullptr, [] { testsupport::EnterProcessCall(); }, [] { testsupport::LeaveProcessCall(); });
    }
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    EXPECT_GT(times.peak, 1e-4f) << "the preset of every kind is silent";
    EXPECT_TRUE(std::isfinite(times.peak));
}

TEST_F(RealtimeStressTest, LoadsAutomationAndEditsOnOtherThreadsNeverHoldUpTheRender)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    realtimestress::CStress stress(Root());
    // The render of the stress never stops while a load runs, so each load waits for its whole
    // fade-out however long the render is kept from the core. With the window of a stopped host
    // (250 ms between blocks), a loaded machine that starves the render that long between two
    // blocks makes the load read into its fade, as it must for a host that stopped calling: the
    // block that comes back during the read is silent at the gain the fade had reached.
    stress.Synth().SetLoadFadeWaitScale(realtimestress::kNeverStoppedWindowScale);
    testsupport::ResetRealtimeViolations();
    // Under a sanitizer every block runs many times slower; fewer loads still cross every thread.
    const int loads = testsupport::IsSanitizerBuild() ? 12 : 50;
    stress.Run(
        loads, [](bool on) { testsupport::MarkAudioThread(on); }, [] { testsupport::EnterProcessCall(); },
        [] { testsupport::LeaveProcessCall(); });
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    EXPECT_EQ(stress.LastAskedName(), std::string(stress.Synth().GetPresetName()) + ".vlpr");
    EXPECT_EQ(loads, stress.LoadsRun());
    const std::vector<std::string> unfaded = stress.LoadsThatDidNotFade();
    EXPECT_TRUE(unfaded.empty()) << unfaded.size() << " loads, first: " << (unfaded.empty() ? "" : unfaded[0]);
    EXPECT_GE(stress.FadeOutsSeen(), 1);
    EXPECT_GE(stress.FadeInsSeen(), 1);
    EXPECT_EQ(uint32_t(CFader::kOn), stress.Synth().GetOutputFader().GetState());
    EXPECT_GT(stress.Times().blocks, 0);
}

// Every host slot moved every block from another thread arrives, and never out of order: the
// value the render applies to a slot only ever moves forward.
TEST_F(RealtimeStressTest, HostAutomationEveryBlockArrivesInOrderWithoutTheLock)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    realtimestress::FillWithEveryKind(synth);
    CHostParametersChunkInstance* slots = synth.GetRoot()->GetHostParameters();
    ASSERT_NE(nullptr, slots);
    std::vector<CParameter*> targets;
    realtimestress::CollectContinuousParameters(synth, 64, &targets);
    ASSERT_EQ(64u, targets.size());
    for (int i = 0; i < 64; ++i)
    {
        slots->AssignParameter(targets[size_t(i)], i, true);
        targets[size_t(i)]->SetNormalizedValue(0.0f, false);
    }
    synth.PublishHostParameters();
    synth.SetBlockSize(256, 32);
    synth.StartPlayback(false, false, false);

    constexpr int kSteps = 400;
    std::atomic<int> posted{0};
    std::atomic<bool> done{false};
    std::atomic<int64_t> blocks{0};
    std::thread automation([&] {
        for (int step = 1; step <= kSteps; ++step)
        {
            for (int slot = 0; slot < 64; ++slot)
                synth.PostHostParameterChange(slot, float(step) / kSteps, 0);
            posted.store(step, std::memory_order_release);
            // One step per rendered block at most: audio-rate automation.
            while (!done.load(std::memory_order_acquire) && blocks.load(std::memory_order_acquire) < step)
                std::this_thread::yield();
        }
    });
    std::vector<float> l(256), r(256);
    std::vector<float> last(64, -1.0f);
    bool ordered = true;
    {
        testsupport::CAudioThreadScope audio;
        testsupport::ResetRealtimeViolations();
        while (posted.load(std::memory_order_acquire) < kSteps || synth.GetHostParameterQueue().IsPending(63))
        {
            testsupport::CProcessCallScope call;
            synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 256);
            blocks.fetch_add(1, std::memory_order_release);
            for (int slot = 0; slot < 64; ++slot)
            {
                const float now = targets[size_t(slot)]->GetNormalizedValue();
                if (now < last[size_t(slot)] - 1e-3f && ordered)
                {
                    ordered = false;
                    ADD_FAILURE() << "slot " << slot << " went from " << last[size_t(slot)] << " to " << now << " ("
                                  << targets[size_t(slot)]->GetId() << ")";
                }
                last[size_t(slot)] = now;
            }
        }
    }
    done.store(true);
    automation.join();
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    EXPECT_TRUE(ordered);
    for (int slot = 0; slot < 64; ++slot)
        EXPECT_NEAR(1.0f, targets[size_t(slot)]->GetNormalizedValue(), 2e-3f) << slot;
}
} // namespace

namespace
{
// The master volume moved through a host slot from another thread, one step up every block,
// while a note holds: the level of each block follows the steps in order and never goes back.
TEST_F(RealtimeStressTest, HostAutomationEveryBlockReachesTheSoundInOrder)
{
    constexpr int kFrames = 2048;
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0);
    CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
    CParameter* volume = synth.GetRoot()->FindParameter("mvlm");
    ASSERT_NE(nullptr, volume);
    synth.GetRoot()->GetHostParameters()->AssignParameter(volume, 5, true);
    synth.PublishHostParameters();
    synth.SetBlockSize(kFrames, 32);
    synth.StartPlayback(false, false, false);
    synth.GetOutputFader().SetOn();
    std::vector<float> l(kFrames), r(kFrames);
    auto level = [&](SMidiEvent* events, int count) {
        testsupport::CProcessCallScope call;
        synth.ProcessBlock(events, count, nullptr, nullptr, l.data(), r.data(), kFrames);
        double sum = 0.0;
        for (float x : l)
            sum += double(x) * x;
        return std::sqrt(sum / kFrames);
    };
    SMidiEvent on{};
    on.status = 0x90;
    on.data1 = 69;
    on.data2 = 100;
    ASSERT_TRUE(synth.PostHostParameterChange(5, 1.0f, 0));
    level(&on, 1);
    // The note reaches its sustain at full volume.
    for (int i = 0; i < 40; ++i)
        level(nullptr, 0);
    const double full = level(nullptr, 0);
    ASSERT_GT(full, 1e-4);
    ASSERT_TRUE(synth.PostHostParameterChange(5, 0.0f, 0));
    level(nullptr, 0);

    constexpr int kSteps = 100;
    std::atomic<int> blocks{0}, posted{0};
    std::thread host([&] {
        for (int step = 1; step <= kSteps; ++step)
        {
            synth.PostHostParameterChange(5, float(step) / kSteps, 0);
            posted.store(step, std::memory_order_release);
            while (blocks.load(std::memory_order_acquire) < step)
                std::this_thread::yield();
        }
    });
    std::vector<double> levels;
    levels.reserve(kSteps);
    testsupport::ResetRealtimeViolations();
    {
        testsupport::CAudioThreadScope audio;
        for (int b = 0; b < kSteps; ++b)
        {
            // The wait for the host thread lies outside the process call: one step per block.
            while (posted.load(std::memory_order_acquire) < b + 1)
                std::this_thread::yield();
            levels.push_back(level(nullptr, 0) / full);
            blocks.fetch_add(1, std::memory_order_release);
        }
    }
    host.join();
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    for (size_t i = 1; i < levels.size(); ++i)
        EXPECT_GE(levels[i], levels[i - 1] - 0.01) << "block " << i;
    // Every quarter of the steps is louder than the one before; the last is the full level.
    for (int q = 1; q < 4; ++q)
        EXPECT_GT(levels[size_t(q * kSteps / 4)], levels[size_t((q - 1) * kSteps / 4)] + 0.02) << q;
    EXPECT_NEAR(1.0, levels.back(), 0.02);
}
} // namespace

namespace
{
// The layer's polyphony moved through a host slot while notes play: the render never builds or
// frees a voice itself (the guard sees no allocation), the engine's worker builds the new pool,
// and the layer then deals out the slots of the new polyphony.
TEST_F(RealtimeStressTest, HostAutomatedPolyphonyIsBuiltOffTheAudioThread)
{
    CMidiSynthEngine* engine = StartEngine(48000);
    ASSERT_NE(nullptr, engine);
    // Made by the engine, as a host's instance is: its worker runs.
    struct SRemove
    {
        CMidiSynthEngine* engine;
        CMidiSynthPlugin* synth;
        ~SRemove() { engine->RemoveSynthInstance(synth); }
    } made{engine, engine->CreateSynthInstance(0)};
    CMidiSynthPlugin& synth = *made.synth;
    ASSERT_TRUE(engine->GetWorkerThread()->IsRunning());
    CParameter* polyphony = synth.GetRoot()->GetLayerNode(0)->FindParameter("vcpl");
    ASSERT_NE(nullptr, polyphony);
    synth.GetRoot()->GetHostParameters()->AssignParameter(polyphony, 3, true);
    synth.PublishHostParameters();
    synth.SetBlockSize(256, 32);
    synth.StartPlayback(false, false, false);
    synth.GetOutputFader().SetOn();
    CMidiLayer* layer = synth.GetLayer(0);
    ASSERT_NE(nullptr, layer);

    std::vector<float> l(256), r(256);
    SMidiEvent chord[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        chord[i].status = 0x90;
        chord[i].data1 = uint8_t(48 + 4 * i);
        chord[i].data2 = 100;
    }
    auto slotsNow = [&] {
        synth.LockPresetTree();
        const SLayerSettings& s = layer->GetSettings();
        const int voicesAsked = 2 * std::clamp(polyphony->GetIntValue(), 0, 30) + 4;
        const bool built =
            layer->GetSlotCount() == CMidiLayer::SlotCountFor(voicesAsked, s.playMode != 0, s.unisonCount) &&
            layer->GetVoiceCount() == CMidiLayer::VoicePoolSize(voicesAsked, s.playMode != 0, s.unisonCount);
        const int voices = layer->GetVoiceCount();
        synth.UnlockPresetTree();
        return std::make_pair(built, voices);
    };
    testsupport::ResetRealtimeViolations();
    std::vector<int> pools;
    {
        testsupport::CAudioThreadScope audio;
        for (float value : {1.0f, 0.0f, 0.2f})
        {
            ASSERT_TRUE(synth.PostHostParameterChange(3, value, 0));
            const uint32_t builds = synth.GetWorkerVoiceBuildCount();
            bool built = false;
            // Until the worker has built the pool the host's change asked for.
            for (int b = 0; b < 100000 && !built; ++b)
            {
                {
                    testsupport::CProcessCallScope call;
                    synth.ProcessBlock(b == 0 ? chord : nullptr, b == 0 ? 3 : 0, nullptr, nullptr, l.data(), r.data(),
                                       256);
                }
                if (synth.GetWorkerVoiceBuildCount() == builds)
                {
                    std::this_thread::yield();
                    continue;
                }
                const auto [match, voices] = slotsNow();
                built = match;
                if (built)
                {
                    pools.push_back(voices);
                    // Voices that joined the pool play the layer's modules as the first ones do.
                    synth.LockPresetTree();
                    auto modulesOf = [](CComplexMidiSynth* voice) {
                        int n = 0;
                        for (int i = 0; i < voice->GetModuleCount(); ++i)
                            n += voice->GetModule(i) ? 1 : 0;
                        return n;
                    };
                    const int first = modulesOf(layer->GetVoice(0));
                    EXPECT_GT(first, 0);
                    for (int v = 1; v < layer->GetVoiceCount(); ++v)
                        EXPECT_EQ(first, modulesOf(layer->GetVoice(v))) << "voice " << v << " of " << voices;
                    synth.UnlockPresetTree();
                }
            }
            ASSERT_TRUE(built) << "polyphony " << value << " was never built";
        }
    }
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    // All voices, then the smallest pool, then one between.
    ASSERT_EQ(3u, pools.size());
    EXPECT_EQ(64, pools[0]);
    EXPECT_EQ(8, pools[1]);
    EXPECT_GT(pools[2], 8);
    EXPECT_LT(pools[2], 64);
}
} // namespace

namespace
{
// A module removed from a playing layer through the tree leaves its voices at once, before its
// node is freed, and one added plays at once, each without a full sync of the layers. The voices
// kept the removed node's modules, and the layer the node, until the next sync, and every block
// read the freed node.
TEST_F(RealtimeStressTest, ModulesAddedAndRemovedThroughTheTreeReachTheVoicesAtOnce)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0);
    CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
    realtimestress::FillWithEveryKind(synth);
    synth.SetBlockSize(512, 32);
    synth.StartPlayback(false, false, false);
    synth.GetOutputFader().SetOn();
    realtimestress::RenderNotes(synth, 30, nullptr);
    CMidiLayer* layer = synth.GetLayer(0);
    CSynthModuleCollectionChunkInstance* modules = synth.GetRoot()->GetLayerNode(0)->GetModules();
    const int before = layer->GetModuleCount();
    ASSERT_EQ(before, modules->GetChildCount());
    auto voicesFollow = [&](int count) {
        for (int v = 0; v < layer->GetVoiceCount(); ++v)
        {
            CComplexMidiSynth* voice = layer->GetVoice(v);
            if (voice->GetModuleCount() != count)
                return false;
            for (int i = 0; i < count; ++i)
                if (voice->GetModule(i) && voice->GetModule(i)->GetChunkInstance() != modules->GetChildAt(i))
                    return false;
        }
        return true;
    };
    ASSERT_TRUE(voicesFollow(before));

    // One of the sources that feed the chain in parallel: the others still sound.
    CSynthModule* noise = modules->FindModule("on1");
    ASSERT_NE(nullptr, noise);
    {
        CWaveLibraryScope library;
        // The last reference goes with the removal: the node is freed.
        modules->RemoveItem(noise->GetNode(), false, true);
    }
    EXPECT_EQ(before - 1, layer->GetModuleCount());
    EXPECT_TRUE(voicesFollow(before - 1));
    realtimestress::SBlockTimes times = realtimestress::RenderNotes(synth, 30, nullptr);
    EXPECT_GT(times.peak, 1e-4f);

    CChunkInstance* added = nullptr;
    {
        CWaveLibraryScope library;
        added = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, false, true);
    }
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(before, layer->GetModuleCount());
    EXPECT_TRUE(voicesFollow(before));
    EXPECT_NE(nullptr, layer->GetVoice(0)->FindModule(added));
    times = realtimestress::RenderNotes(synth, 30, nullptr);
    EXPECT_GT(times.peak, 1e-4f);
}
} // namespace

namespace
{
// Records each voice module the layer makes, and whether the tree was free for another thread
// while it was made.
struct SBuildWatch
{
    CMidiSynthPlugin* synth = nullptr;
    int made = 0;
    int underLock = 0;
};

CMIDISynth* WatchedModule(void* context, CChunkInstance* node, int, CMidiSynthPlugin* instance, CMidiLayer* layer,
                          CComplexMidiSynth* voice)
{
    auto* watch = static_cast<SBuildWatch*>(context);
    bool free = false;
    std::thread([&] {
        CLock* tree = watch->synth->GetRoot()->GetTreeLock();
        if (tree->TryEnter())
        {
            free = true;
            tree->Leave();
        }
    }).join();
    ++watch->made;
    watch->underLock += free ? 0 : 1;
    return node ? CreateVoiceModule(node, instance, layer, voice) : nullptr;
}

// A module node an editor's edit adds under the tree lock gets its voices' modules once the edit
// has let the tree go: none is made while the lock is held, the layer plays on meanwhile without
// it, and every voice has it when the edit's scope ends.
TEST_F(RealtimeStressTest, ModulesAnEditAddsAreBuiltAfterItLetsTheTreeGo)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0);
    CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
    realtimestress::FillWithEveryKind(synth);
    synth.SetBlockSize(512, 32);
    synth.StartPlayback(false, false, false);
    synth.GetOutputFader().SetOn();
    realtimestress::RenderNotes(synth, 30, nullptr);
    CMidiLayer* layer = synth.GetLayer(0);
    CSynthModuleCollectionChunkInstance* modules = synth.GetRoot()->GetLayerNode(0)->GetModules();
    SBuildWatch watch;
    watch.synth = &synth;
    layer->SetModuleFactory(WatchedModule, &watch);
    const int before = layer->GetModuleCount();

    CChunkInstance* added = nullptr;
    {
        CStructureEditScope edit(&synth);
        {
            CWaveLibraryScope library;
            synth.LockPresetTree();
            added = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, false, true);
            ASSERT_NE(nullptr, added);
            // In its place, with empty slots in the voices.
            EXPECT_EQ(before + 1, layer->GetModuleCount());
            EXPECT_EQ(added, layer->GetModuleNode(before));
            for (int v = 0; v < layer->GetVoiceCount(); ++v)
                EXPECT_EQ(nullptr, layer->GetVoice(v)->FindModule(added));
            synth.UnlockPresetTree();
        }
        EXPECT_EQ(0, watch.made);
        const realtimestress::SBlockTimes times = realtimestress::RenderNotes(synth, 30, nullptr);
        EXPECT_GT(times.peak, 1e-4f);
    }
    EXPECT_EQ(layer->GetVoiceCount(), watch.made);
    EXPECT_EQ(0, watch.underLock);
    for (int v = 0; v < layer->GetVoiceCount(); ++v)
    {
        CMIDISynth* module = layer->GetVoice(v)->GetModule(before);
        ASSERT_NE(nullptr, module) << "voice " << v;
        EXPECT_EQ(added, module->GetChunkInstance());
    }
    const realtimestress::SBlockTimes times = realtimestress::RenderNotes(synth, 30, nullptr);
    EXPECT_GT(times.peak, 1e-4f);
    layer->SetModuleFactory(nullptr, nullptr);
}

// Layer nodes an editor's edit adds or removes reach the instance's layers when the edit ends, an
// added one built off the lock; outside an edit the next sync follows, as after a load.
TEST_F(RealtimeStressTest, LayersAnEditAddsOrRemovesReachTheInstanceWithTheEdit)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    CMidiSynthPlugin synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0);
    CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
    synth.SetBlockSize(512, 32);
    synth.StartPlayback(false, false, false);
    synth.GetOutputFader().SetOn();
    CLayerCollectionChunkInstance* layers = synth.GetRoot()->GetLayers();
    ASSERT_EQ(1, synth.GetLayerCount());
    CChunkInstance* added = nullptr;
    {
        CStructureEditScope edit(&synth);
        const CWaveLibraryScope library;
        synth.LockPresetTree();
        added = layers->AddNewItem(CT_LAYER, -1, true, true);
        ASSERT_NE(nullptr, added);
        added->AddRef();
        synth.UnlockPresetTree();
    }
    ASSERT_EQ(2, synth.GetLayerCount());
    EXPECT_EQ(added, synth.GetLayer(1)->GetChunkInstance());
    EXPECT_GT(synth.GetLayer(1)->GetVoiceCount(), 0);
    EXPECT_EQ(added->GetChunkObject(), synth.GetLayer(1));
    realtimestress::RenderNotes(synth, 10, nullptr);

    CChunkInstance* first = synth.GetRoot()->GetLayerNode(0);
    {
        CStructureEditScope edit(&synth);
        const CWaveLibraryScope library;
        synth.LockPresetTree();
        layers->RemoveItem(first, true, true);
        synth.UnlockPresetTree();
    }
    ASSERT_EQ(1, synth.GetLayerCount());
    EXPECT_EQ(added, synth.GetLayer(0)->GetChunkInstance());
    realtimestress::RenderNotes(synth, 10, nullptr);

    // Without an edit scope: as after a load, the next sync follows the tree.
    {
        CWaveLibraryScope library;
        synth.LockPresetTree();
        ASSERT_NE(nullptr, layers->AddNewItem(CT_LAYER, -1, true, true));
        synth.UnlockPresetTree();
    }
    EXPECT_EQ(1, synth.GetLayerCount());
    synth.SyncLayersWithTree();
    EXPECT_EQ(2, synth.GetLayerCount());
    added->Release();
}
} // namespace
