// The effect's render against the synth instance driven directly in whole internal blocks: for
// any sequence of host block sizes the output must be the same, bit for bit, with each event
// played where the FIFO's rule places it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/MidiSynthEngine.h"
#include "testsupport/AllocationCounter.h"
#include "foundation/Random.h"
#include "presettree/GlobalSettingIds.h"
#include "hosts/vst2/tests/Vst2TestSupport.h"
#include "modules/tests/RealtimeStress.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/RealtimeGuard.h"
#include "testsupport/TestFolders.h"

using namespace vst2test;

namespace
{
struct SPlacedEvent
{
    long position; // stream frame it plays at
    SMidiEvent event;
};

// The rule, worked out from the fill alone: a host block of n frames that needs more than the
// fill renders whole internal blocks starting at host offset fill, and the events waiting until
// then play at that first new frame or at their own position when later; a block the fill
// covers renders nothing and its events wait. Blocks beyond the longest single pass are cut
// into slices of it.
std::vector<SPlacedEvent> PlaceEvents(const std::vector<int>& blocks,
                                      const std::vector<std::vector<VstMidiEvent>>& events, int internalBlock)
{
    constexpr int kSlice = 8192 - 256;
    std::vector<SPlacedEvent> placed;
    std::vector<SPlacedEvent> waiting;
    long position = 0;
    int fill = 0;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const int n = blocks[b];
        std::vector<SPlacedEvent> arriving;
        for (const VstMidiEvent& e : events[b])
        {
            SMidiEvent m = MakeMidiEvent(static_cast<uint8_t>(e.midiData[0]), static_cast<uint8_t>(e.midiData[1]),
                                         static_cast<uint8_t>(e.midiData[2]));
            arriving.push_back({position + std::clamp(e.deltaFrames, 0, n - 1), m});
        }
        for (int start = 0; start < n; start += kSlice)
        {
            const int slice = std::min(kSlice, n - start);
            const long sliceStart = position + start;
            std::vector<SPlacedEvent> rest;
            for (const SPlacedEvent& e : arriving)
                (e.position < sliceStart + slice ? waiting : rest).push_back(e);
            arriving = rest;
            if (slice > fill)
            {
                const long firstNew = sliceStart + fill;
                for (SPlacedEvent e : waiting)
                {
                    e.position = std::max(e.position, firstNew);
                    placed.push_back(e);
                }
                waiting.clear();
                const int need = slice - fill;
                const int rendered = (need + internalBlock - 1) / internalBlock * internalBlock;
                fill = fill + rendered - slice;
            }
            else
            {
                fill -= slice;
            }
        }
        position += n;
    }
    return placed;
}

// The reference: the instance rendered block by block with each event in its own block.
std::vector<float> RenderDirect(CVelmoraVst2Effect& effect, long frames, const std::vector<SPlacedEvent>& placed,
                                int internalBlock, std::vector<float>* right)
{
    CMidiSynthPlugin& synth = *effect.GetSynthInstance();
    std::vector<float> left;
    std::vector<float> l(static_cast<size_t>(internalBlock)), r(static_cast<size_t>(internalBlock));
    std::vector<SMidiEvent> block;
    size_t next = 0;
    for (long start = 0; start < frames; start += internalBlock)
    {
        block.clear();
        while (next < placed.size() && placed[next].position < start + internalBlock)
        {
            SMidiEvent e = placed[next++].event;
            e.sampleOffset = static_cast<uint32_t>(placed[next - 1].position - start);
            block.push_back(e);
        }
        synth.SetTransportInfo(synth.GetTempoBeatsPerSecond() * 60.0f, -1.0f, 4, 4);
        synth.SetBlockSize(internalBlock, internalBlock);
        EXPECT_TRUE(synth.ProcessBlock(block.data(), static_cast<int>(block.size()), nullptr, nullptr, l.data(),
                                       r.data(), internalBlock));
        left.insert(left.end(), l.begin(), l.end());
        right->insert(right->end(), r.begin(), r.end());
    }
    return left;
}

void ExpectSameAsDirect(const std::vector<int>& blocks, const std::vector<std::vector<VstMidiEvent>>& events,
                        float rate)
{
    ResetHost();
    EffectPtr viaHost = MakeEffect(rate);
    EffectPtr direct = MakeEffect(rate);
    int frames = 0, internalBlock = 0;
    direct->GetSynthInstance()->GetHostBlockLayout(1, &frames, &internalBlock);

    VelmoraSeedRandom(1234);
    viaHost->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<float> hostLeft, hostRight;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        std::vector<VstMidiEvent> e = events[b];
        if (!e.empty())
            SendEvents(*viaHost, e);
        Render(*viaHost, blocks[b], &hostLeft, &hostRight);
    }

    VelmoraSeedRandom(1234);
    direct->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    const std::vector<SPlacedEvent> placed = PlaceEvents(blocks, events, internalBlock);
    std::vector<float> directRight;
    const std::vector<float> directLeft =
        RenderDirect(*direct, static_cast<long>(hostLeft.size()), placed, internalBlock, &directRight);

    ASSERT_GE(directLeft.size(), hostLeft.size());
    float peak = 0.0f;
    for (float v : hostLeft)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f) << "the notes must sound for the comparison to mean anything";
    for (size_t i = 0; i < hostLeft.size(); ++i)
    {
        ASSERT_EQ(std::memcmp(&hostLeft[i], &directLeft[i], sizeof(float)), 0)
            << "frame " << i << ": " << hostLeft[i] << " vs " << directLeft[i];
        ASSERT_EQ(std::memcmp(&hostRight[i], &directRight[i], sizeof(float)), 0) << "frame " << i;
    }
}

// Events for each block: a note every few blocks at a random offset, released later.
std::vector<std::vector<VstMidiEvent>> NoteEvents(const std::vector<int>& blocks, std::mt19937& random)
{
    std::vector<std::vector<VstMidiEvent>> events(blocks.size());
    int sounding = -1;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const int n = blocks[b];
        // Roughly every 700 frames something happens.
        if (std::uniform_int_distribution<int>(0, 699)(random) >= std::min(n, 700) && b != 0)
            continue;
        const int offset = std::uniform_int_distribution<int>(0, n - 1)(random);
        if (sounding >= 0)
            events[b].push_back(Midi(0x80, sounding, 0, offset));
        sounding = 48 + std::uniform_int_distribution<int>(0, 24)(random);
        events[b].push_back(Midi(0x90, sounding, 100, offset));
        // Now and then an offset beyond the block, which is clamped into it.
        if (std::uniform_int_distribution<int>(0, 9)(random) == 0)
            events[b].push_back(Midi(0xB0, 1, 64, n + 500));
    }
    return events;
}
}  // namespace

TEST(Vst2EffectRender, HostBlockSequencesEqualTheDirectRenderBitForBit)
{
    std::mt19937 random(99);
    std::vector<std::vector<int>> sequences = {
        std::vector<int>(3000, 1), std::vector<int>(300, 37), std::vector<int>(200, 100), std::vector<int>(40, 511),
        std::vector<int>(6, 4096), std::vector<int>(3, 10000)};
    std::vector<int> mix;
    for (int i = 0; i < 150; ++i)
        mix.push_back(i % 50 == 49 ? 10000 : std::uniform_int_distribution<int>(1, 700)(random));
    sequences.push_back(mix);
    // Internal blocks of the default setting, of 128 frames, and doubled above 48 kHz.
    const struct
    {
        float rate;
        int bufferSetting;
    } layouts[] = {{44100.0f, 2}, {48000.0f, 4}, {96000.0f, 3}};
    CMidiSynthEngine* engine = MakeEffect()->GetEngine();
    const int setting = engine->GetGlobalSetting(kSettingEngineBufferSize);
    for (const auto& layout : layouts)
    {
        engine->SetGlobalSetting(kSettingEngineBufferSize, layout.bufferSetting);
        for (const auto& blocks : sequences)
        {
            SCOPED_TRACE(::testing::Message() << layout.rate << " Hz, setting " << layout.bufferSetting << ", "
                                              << blocks.size() << " blocks, first " << blocks[0]);
            ExpectSameAsDirect(blocks, NoteEvents(blocks, random), layout.rate);
        }
    }
    engine->SetGlobalSetting(kSettingEngineBufferSize, setting);
}

TEST(Vst2EffectRender, HundredFrameBlocksKeepTheFifoAsThePartCounts)
{
    ResetHost();
    EffectPtr effect = MakeEffect();
    // The buffer-size setting that gives internal blocks of 64 at 44.1 kHz.
    const int setting = effect->GetEngine()->GetGlobalSetting(kSettingEngineBufferSize);
    effect->GetEngine()->SetGlobalSetting(kSettingEngineBufferSize, 3);
    int frames = 0, block = 0;
    effect->GetSynthInstance()->GetHostBlockLayout(1, &frames, &block);
    ASSERT_EQ(block, 64);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    for (int kept : {28, 56, 20})
    {
        Render(*effect, 100, nullptr);
        EXPECT_EQ(effect->GetFifo().GetFill(), kept);
    }
    // A block the FIFO covers renders nothing and its event waits with offset 0.
    std::vector<VstMidiEvent> e = {Midi(0x90, 60, 100, 15)};
    SendEvents(*effect, e);
    Render(*effect, 20, nullptr);
    EXPECT_EQ(effect->GetPendingEventCount(), 1);
    EXPECT_EQ(effect->GetFifo().GetFill(), 0);
    Render(*effect, 20, nullptr);
    EXPECT_EQ(effect->GetPendingEventCount(), 0);
    effect->GetEngine()->SetGlobalSetting(kSettingEngineBufferSize, setting);
}

TEST(Vst2EffectRender, TransportEdgesRewindAndRelease)
{
    ResetHost();
    EffectPtr effect = MakeEffect();
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    CMidiSynthPlugin& synth = *effect->GetSynthInstance();
    Host().giveTime = true;
    Host().time.tempo = 90.0;
    Host().time.ppqPos = 8.0;
    Host().time.flags = kVstTempoValid | kVstPpqPosValid;
    Render(*effect, 256, nullptr);
    // Neither playing nor recording: no position.
    EXPECT_FLOAT_EQ(synth.GetSongPosition(), -1.0f);
    EXPECT_FLOAT_EQ(synth.GetBeatsPerSecond(), 1.5f);
    EXPECT_GT(synth.GetSamplePosition(), 0);

    Host().time.flags |= kVstTransportPlaying;
    Render(*effect, 64, nullptr);
    EXPECT_FLOAT_EQ(synth.GetSongPosition(), 8.0f);
    EXPECT_EQ(synth.GetTransportChange(), 1);
    EXPECT_LE(synth.GetSamplePosition(), 64 + 64); // rewound before this block

    Host().time.flags &= ~kVstTransportPlaying;
    Host().time.flags |= kVstTransportRecording;
    Render(*effect, 64, nullptr);
    EXPECT_FLOAT_EQ(synth.GetSongPosition(), 8.0f);

    // No time information: stopped, at the tempo the instance already has.
    Host().giveTime = false;
    Render(*effect, 64, nullptr);
    EXPECT_FLOAT_EQ(synth.GetSongPosition(), -1.0f);
    EXPECT_FLOAT_EQ(synth.GetBeatsPerSecond(), 1.5f);

    // A host rendering offline says so through its process level.
    EXPECT_FALSE(synth.IsOfflineRendering());
    Host().processLevel = kVstProcessLevelOffline;
    Render(*effect, 64, nullptr);
    EXPECT_TRUE(synth.IsOfflineRendering());
    Host().processLevel = kVstProcessLevelRealtime;
    Render(*effect, 64, nullptr);
    EXPECT_FALSE(synth.IsOfflineRendering());
}

TEST(Vst2EffectRender, NoteFromTheHostSoundsAndStopEndsIt)
{
    ResetHost();
    EffectPtr effect = MakeEffect();
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<VstMidiEvent> on = {Midi(0x90, 69, 100, 0)};
    SendEvents(*effect, on);
    std::vector<float> left;
    for (int i = 0; i < 40; ++i)
        Render(*effect, 256, &left);
    float peak = 0.0f;
    for (float v : left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);
    // The output MIDI block goes to the host after every render, empty unless MIDI output is on.
    EXPECT_FALSE(CallsOf({audioMasterProcessEvents}).empty());
    EXPECT_TRUE(Host().sent.empty());
}

TEST(Vst2EffectRender, RenderingAllocatesNothing)
{
    ResetHost();
    EffectPtr effect = MakeEffect();
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    Host().giveTime = true;
    Host().time.tempo = 120.0;
    Host().time.flags = kVstTempoValid | kVstTransportPlaying;
    // Buffers and event lists made before counting; the host's call list has room.
    Host().calls.reserve(100000);
    std::vector<float> l(10000), r(10000);
    float* outputs[2] = {l.data(), r.data()};
    AEffect* record = effect->getAeffect();
    std::vector<VstMidiEvent> notes = {Midi(0x90, 60, 100, 3), Midi(0x90, 64, 90, 50), Midi(0x80, 60, 0, 70)};
    std::vector<unsigned char> block(sizeof(VstEvents) + notes.size() * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = static_cast<VstInt32>(notes.size());
    auto** entries = reinterpret_cast<VstEvent**>(block.data() + offsetof(VstEvents, events));
    for (size_t i = 0; i < notes.size(); ++i)
        entries[i] = reinterpret_cast<VstEvent*>(&notes[i]);
    const int sizes[] = {64, 100, 1, 512, 37, 4096, 10000, 128};
    // One round to warm up (voices, tables), then one counted.
    for (int round = 0; round < 2; ++round)
    {
        if (round == 1)
        {
            ResetAllocationCount();
            SetAllocationCounting(true);
        }
        for (int n : sizes)
        {
            effect->dispatcher(effProcessEvents, 0, 0, list, 0.0f);
            record->processReplacing(record, nullptr, outputs, n);
        }
        SetAllocationCounting(false);
    }
    EXPECT_EQ(GetAllocationCount(), 0);
}

namespace
{
// The host's audio thread renders under the real-time guard while other threads load presets
// that differ, automate every host slot and edit the tree: processReplacing never allocates,
// waits for a lock or touches a file, and the last load asked for is the preset in the end.
TEST(Vst2EffectRender, ProcessNeverWaitsWhileOtherThreadsLoadAutomateAndEdit)
{
    ResetHost();
    EffectPtr effect = MakeEffect();
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    Host().calls.reserve(1 << 20);
    CMidiSynthPlugin* synth = effect->GetSynthInstance();
    // The loads wait for their fades as they do in a host: the render below carries them.
    synth->SetLoadFadeWaitScale(1.0f);
    // Presets of every module kind and every effect kind.
    ASSERT_EQ(18, realtimestress::FillWithEveryKind(*synth)) << "modules in the render list";
    const std::filesystem::path folder = testsupport::FreshTestFolder("vst2-stress");
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k)
    {
        synth->GetMasterSettings().volume = 0.3f + 0.2f * float(k);
        effect->setParameter(16, 0.2f + 0.3f * float(k));
        files.push_back((folder / ("Take " + std::to_string(k) + ".vlpr")).string());
        ASSERT_TRUE(synth->SavePresetFile(files.back().c_str()));
    }
    std::vector<float> l(512), r(512);
    float* outputs[2] = {l.data(), r.data()};
    AEffect* record = effect->getAeffect();
    record->processReplacing(record, nullptr, outputs, 512); // the render has started
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread loader([&] {
        for (int i = 0; i < 12; ++i)
            synth->LoadPresetFile(files[size_t(i % 3)].c_str(), -1, nullptr, 0, false);
        stop.store(true);
    });
    std::thread automation([&] {
        for (int step = 0; !stop.load(); ++step)
            for (int i = 0; i < 64; ++i)
                effect->setParameter(i, effect->getParameter(i));
    });
    std::thread editor([&] {
        while (!stop.load())
        {
            CLockScope instance(synth->GetInstanceLock());
            synth->LockPresetTree();
            synth->GetRoot()->GetLayerNode(0)->FindParameter("vovl")->SetNormalizedValue(0.5f, false);
            synth->UnlockPresetTree();
            synth->SyncLayersWithTree();
            const int seen = blocks.load();
            while (!stop.load() && blocks.load() < seen + 4)
                std::this_thread::yield();
        }
    });
    testsupport::ResetRealtimeViolations();
    {
        testsupport::CAudioThreadScope audio;
        while (!stop.load())
        {
            testsupport::CProcessCallScope call;
            record->processReplacing(record, nullptr, outputs, 512);
            blocks.fetch_add(1);
        }
    }
    loader.join();
    automation.join();
    editor.join();
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    EXPECT_STREQ("Take 2", synth->GetPresetName());
}
} // namespace
