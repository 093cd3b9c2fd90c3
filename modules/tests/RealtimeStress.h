// A synth instance holding every module kind and every effect kind, and the stress that
// renders it while other threads load presets, move host parameters and edit the tree. Shared
// by the real-time tests (under the guard) and the render-latency benchmark.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"
#include "waves/WaveTableManager.h"

namespace realtimestress
{
// A load's stopped-render window this many times its own (hours): the load waits for the fade as
// long as the render keeps delivering blocks, however far apart a loaded machine puts them.
inline constexpr float kNeverStoppedWindowScale = 100000.0f;

// Sources, then the filters in series, the waveshaper last.
inline const char* const kSourceModules[] = {"ob1", "oa1", "og1", "ov1", "ow1", "on1", "p1", "m1"};
inline const char* const kChainModules[] = {"fs1", "fb1", "fc1", "fd1", "ff1", "fl1", "fo1", "fv1", "fp1", "w1"};
inline const char kEveryModule[] = "ob1,oa1,og1,ov1,ow1,on1,p1,m1,fs1,fb1,fc1,fd1,ff1,fl1,fo1,fv1,fp1,w1";
inline const char kEverySource[] = "ae1,ae2,me1,ks1,vl1,vn1,vs1";

// Fills layer 0 with every module kind wired into one chain, every modulation source kind and
// both FX buses with the effect types; returns the number of modules the render list holds.
inline int FillWithEveryKind(CMidiSynthPlugin& synth)
{
    CMasterChunkInstance* root = synth.GetRoot();
    CLayerChunkInstance* layer = root->GetLayerNode(0);
    // Making a wavetable oscillator loads its table: the library's lock comes first.
    CWaveLibraryScope library;
    synth.LockPresetTree();
    CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
    layer->GetSources()->SetItemsFromKeyList(kEverySource, false);
    layer->GetSources()->ApplyPendingValues();
    modules->SetItemsFromKeyList(kEveryModule, false);
    modules->ApplyPendingValues();
    CSynthModule* output = modules->GetOutputModule();
    CSynthModule* first = modules->FindModule(kChainModules[0]);
    if (output && first)
    {
        for (CSynthModule* fed : output->GetInputPort(0) ? output->GetInputPort(0)->GetConnectedModules()
                                                         : std::vector<CSynthModule*>{})
            modules->DisconnectModules(fed, output, 0, false, false);
        for (const char* key : kSourceModules)
            if (CSynthModule* source = modules->FindModule(key))
                modules->ConnectModules(source, first, 0, false, false);
        CSynthModule* previous = first;
        for (size_t i = 1; i < sizeof(kChainModules) / sizeof(kChainModules[0]); ++i)
            if (CSynthModule* next = modules->FindModule(kChainModules[i]))
            {
                modules->ConnectModules(previous, next, 0, false, false);
                previous = next;
            }
        modules->ConnectModules(previous, output, 0, true, false);
    }
    int type = 1;
    for (int bus = 0; bus < 2; ++bus)
    {
        auto* rack = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(bus));
        for (int slot = 0; rack && slot < CEffectRackChunkInstance::kSlots; ++slot)
        {
            CEffectParameter* p = rack->GetSlot(slot);
            p->SetPendingValue((type++ << 7));
            p->ApplyPendingValue();
        }
    }
    if (synth.GetPreset())
        synth.GetPreset()->ApplyPendingChanges();
    const int rendered = static_cast<int>(modules->GetRenderList().size());
    synth.UnlockPresetTree();
    synth.SyncLayersWithTree();
    // As a load does: the voices of the new polyphony are built here, not by the render.
    synth.LockPresetTree();
    synth.UpdateRenderSettings();
    synth.UnlockPresetTree();
    synth.StartPlayback(true, false, false);
    return rendered;
}

// The first n continuous parameters of the tree's layers and modules (host automation targets).
inline void CollectContinuousParameters(CMidiSynthPlugin& synth, size_t n, std::vector<CParameter*>* out)
{
    CLayerChunkInstance* layer = synth.GetRoot()->GetLayerNode(0);
    std::vector<CChunkInstance*> nodes = {layer};
    for (int i = 0; i < layer->GetModules()->GetChildCount(); ++i)
        nodes.push_back(layer->GetModules()->GetChildAt(i));
    for (int i = 0; i < layer->GetSources()->GetChildCount(); ++i)
        nodes.push_back(layer->GetSources()->GetChildAt(i));
    for (CChunkInstance* node : nodes)
        for (int p = 0; p < node->GetParameterCount() && out->size() < n; ++p)
        {
            CParameter* parameter = node->GetParameter(p);
            if (parameter && parameter->IsModulateable() && !parameter->IsEnableParameter())
                out->push_back(parameter);
        }
}

inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct SBlockTimes
{
    int blocks = 0;
    double longest = 0.0; // seconds
    double total = 0.0;
    // The render thread's own time, apart from time other threads had the core (a loaded machine).
    double longestCpu = 0.0, totalCpu = 0.0;
    float peak = 0.0f;
    double Mean() const { return blocks ? total / blocks : 0.0; }
    double MeanCpu() const { return blocks ? totalCpu / blocks : 0.0; }
};

// The output fader after one block: the state last asked for and the gain the block ended on.
struct SFaderRecord
{
    uint32_t state;
    float gain;
    bool silent; // the block found the tree busy or a load reading
};

// Renders blocks of 512 frames with a chord every 24 blocks, stopping after `blocks` blocks
// or, with a stop flag, when it is set. With a pace (seconds a block), each block starts on its
// own tick as a device's callback does, and the time slept before it is not the block's. A chord
// still held at the end is let go in one more block (not timed), so that calls one after the
// other do not pile up held notes.
template <class FEnter = void (*)(), class FLeave = void (*)()>
SBlockTimes RenderNotes(CMidiSynthPlugin& synth, int blocks, const std::atomic<bool>* stop,
                        FEnter enter = [] {}, FLeave leave = [] {}, std::atomic<int64_t>* rendered = nullptr,
                        std::vector<SFaderRecord>* faderRecords = nullptr, double pace = 0.0)
{
    SBlockTimes times;
    std::vector<float> l(512), r(512);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(pace));
    auto tick = std::chrono::steady_clock::now();
    int last = -1;
    for (int b = 0; stop ? !stop->load(std::memory_order_acquire) : b < blocks; ++b)
    {
        last = b;
        if (pace > 0.0)
        {
            // A render that fell behind starts again from now rather than catching up.
            tick = std::max(tick + period, std::chrono::steady_clock::now() - period);
            std::this_thread::sleep_until(tick);
        }
        SMidiEvent events[4] = {};
        int count = 0;
        if (b % 24 == 0 || b % 24 == 12)
            for (int note : {48, 55, 64})
            {
                events[count].status = b % 24 == 0 ? 0x90 : 0x80;
                events[count].data1 = uint8_t(note);
                events[count].data2 = b % 24 == 0 ? 100 : 0;
                ++count;
            }
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = ThreadCpuSeconds();
        const uint32_t silencedBefore = synth.GetSilencedBlockCount();
        enter();
        synth.ProcessBlock(events, count, nullptr, nullptr, l.data(), r.data(), 512);
        leave();
        const bool silent = synth.GetSilencedBlockCount() != silencedBefore;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ThreadCpuSeconds() - startCpu;
        times.longestCpu = std::max(times.longestCpu, cpu);
        times.totalCpu += cpu;
        times.longest = std::max(times.longest, seconds);
        times.total += seconds;
        ++times.blocks;
        for (int i = 0; i < 512; ++i)
            times.peak = std::max({times.peak, std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)])});
        // Recorded before the block counts, so a loader reading the count knows the records.
        if (faderRecords)
            faderRecords->push_back({synth.GetOutputFader().GetState(), synth.GetOutputFader().Current(), silent});
        if (rendered)
            rendered->fetch_add(1, std::memory_order_release);
    }
    if (last >= 0 && last % 24 < 12)
    {
        SMidiEvent offs[3] = {};
        int count = 0;
        for (int note : {48, 55, 64})
        {
            offs[count].status = 0x80;
            offs[count].data1 = uint8_t(note);
            ++count;
        }
        synth.ProcessBlock(offs, count, nullptr, nullptr, l.data(), r.data(), 512);
    }
    return times;
}

// The instance, its preset files, and the threads of the stress.
class CStress
{
public:
    static constexpr int kPresetCount = 5;

    explicit CStress(const std::filesystem::path& folder) : m_synth(CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr), 48000, 0)
    {
        CMidiSynthEngine::GetInstance(0, 0, 0, 0, 48000, nullptr)->Release();
        FillWithEveryKind(m_synth);
        std::vector<CParameter*> targets;
        CollectContinuousParameters(m_synth, 64, &targets);
        for (size_t i = 0; i < targets.size(); ++i)
            m_synth.GetRoot()->GetHostParameters()->AssignParameter(targets[i], int(i), true);
        std::filesystem::create_directories(folder / "stress");
        // Presets that differ: the master volume and the first layer's voice volume move.
        for (int k = 0; k < kPresetCount; ++k)
        {
            if (!targets.empty())
                targets[0]->SetNormalizedValue(0.2f + 0.15f * float(k), false);
            m_files.push_back((folder / "stress" / ("Stress " + std::to_string(k) + ".vlpr")).string());
            m_synth.SavePresetFile(m_files.back().c_str());
        }
        m_synth.SetBlockSize(512, 32);
        m_synth.StartPlayback(false, false, false);
        m_synth.GetOutputFader().SetOn();
        m_synth.PublishHostParameters();
    }

    CMidiSynthPlugin& Synth() { return m_synth; }
    // The render's pace, in seconds a block (0: as fast as it goes), for the steady blocks and
    // the stress alike.
    void SetPace(double seconds) { m_pace = seconds; }
    const SBlockTimes& Times() const { return m_times; }
    const SBlockTimes& SteadyTimes() const { return m_steady; }
    std::string LastAskedName() const { return m_lastAsked; }
    const std::vector<std::string>& Files() const { return m_files; }
    int FadeOutsSeen() const { return m_fadeOuts; }
    int FadeInsSeen() const { return m_fadeIns; }
    int LoadsRun() const { return int(m_loads.size()); }
    // The blocks counted when each load was asked for and when it returned.
    const std::vector<std::pair<int64_t, int64_t>>& Loads() const { return m_loads; }

    // Each load's fade, read from the gain the fader gave every block: once the render has taken
    // a load's fade-out up, no block goes silent (the tree kept from the render while the load
    // reads) before the gain has fallen to -60 dB, so the read never cuts a fade short; and after
    // the load the gain climbs again from where it stood in small steps, never jumping back. An
    // account of every load that did not, empty when all did. Only for a render the loads never
    // take for stopped (kNeverStoppedWindowScale): a render kept from the core for the stopped
    // window between two blocks is let go by the load, which then reads into the fade.
    std::vector<std::string> LoadsThatDidNotFade() const
    {
        std::vector<std::string> faults;
        const int64_t count = int64_t(m_records.size());
        auto gain = [&](int64_t b) { return m_records[size_t(b)].gain; };
        for (size_t i = 0; i < m_loads.size(); ++i)
        {
            const std::string name = "load " + std::to_string(i) + ": ";
            const int64_t begin = std::min(m_loads[i].first, count), end = std::min(m_loads[i].second, count);
            const int64_t next = i + 1 < m_loads.size() ? std::min(m_loads[i + 1].first, count) : count;
            int64_t cut = -1, lowest = begin;
            bool falling = false;
            for (int64_t b = begin; b < end; ++b)
            {
                const SFaderRecord& r = m_records[size_t(b)];
                // The render has taken the fade-out up: the gain falls.
                falling = falling || (b > 0 && !r.silent && r.state == CFader::kFadingOut && r.gain < gain(b - 1));
                if (cut < 0 && falling && r.silent && r.gain > 0.001f)
                    cut = b;
                if (gain(b) < gain(lowest))
                    lowest = b;
            }
            if (cut >= 0)
            {
                // Runs of equal records: s marks silent blocks, the digit the fader's state.
                std::string gains;
                for (int64_t b = begin, runs = 0; b < end && runs < 48; ++runs)
                {
                    int64_t e = b;
                    auto same = [&](int64_t x) {
                        return gain(x) == gain(b) && m_records[size_t(x)].silent == m_records[size_t(b)].silent &&
                               m_records[size_t(x)].state == m_records[size_t(b)].state;
                    };
                    while (e < end && same(e))
                        ++e;
                    gains += " " + std::to_string(gain(b)).substr(0, 6) + (m_records[size_t(b)].silent ? "s" : "") +
                             std::to_string(m_records[size_t(b)].state) + (e - b > 1 ? "x" + std::to_string(e - b) : "");
                    b = e;
                }
                faults.push_back(name + "silence cut the fade-out at gain " + std::to_string(gain(cut)) + " (blocks " +
                                 std::to_string(begin) + " to " + std::to_string(end) + ":" + gains + ")");
                continue;
            }
            if (lowest >= end)
                continue; // nothing rendered while the load ran
            float previous = gain(lowest);
            for (int64_t b = lowest + 1; b < next; ++b)
            {
                const float g = gain(b);
                if (g > previous + 0.25f)
                {
                    faults.push_back(name + "the gain jumped from " + std::to_string(previous) + " to " +
                                     std::to_string(g) + " after the load");
                    break;
                }
                previous = g;
            }
            // The block that ends the fade-in may be counted just after the next load began.
            float highest = 0.0f;
            for (int64_t b = lowest; b < std::min(next + 1, count); ++b)
                highest = std::max(highest, gain(b));
            if (next > end && highest != 1.0f)
                faults.push_back(name + "the fade-in did not reach full gain before the next load (" +
                                 std::to_string(highest) + ")");
        }
        return faults;
    }

    template <class FMark, class FEnter, class FLeave>
    void Run(int loads, FMark markAudio, FEnter enter, FLeave leave)
    {
        markAudio(true);
        m_steady = RenderNotes(m_synth, 200, nullptr, [] {}, [] {}, nullptr, nullptr, m_pace);
        markAudio(false);
        std::atomic<bool> stop{false};
        std::atomic<int64_t> rendered{0};
        std::thread loader([&] {
            for (int i = 0; i < loads; ++i)
            {
                const std::string& file = m_files[size_t(i % kPresetCount)];
                m_lastAsked = std::filesystem::path(file).filename().string();
                const int64_t begin = rendered.load(std::memory_order_acquire);
                m_synth.LoadPresetFile(file.c_str(), -1, nullptr, 0, false);
                // The render carries the fade-in to its end before the next load starts its
                // fade-out.
                const int64_t now = rendered.load(std::memory_order_acquire);
                m_loads.emplace_back(begin, now);
                while (m_synth.GetOutputFader().GetState() != CFader::kOn &&
                       rendered.load(std::memory_order_acquire) < now + 20000)
                    std::this_thread::yield();
                // The fade-in may end within a block: that block is counted (with its full
                // gain) before the next fade-out is asked for.
                const int64_t on = rendered.load(std::memory_order_acquire);
                while (rendered.load(std::memory_order_acquire) == on && !stop.load(std::memory_order_acquire))
                    std::this_thread::yield();
            }
            stop.store(true, std::memory_order_release);
        });
        std::thread automation([&] {
            for (int step = 0; !stop.load(std::memory_order_acquire); ++step)
            {
                for (int slot = 0; slot < 64; ++slot)
                    m_synth.PostHostParameterChange(slot, float((step + slot) % 100) / 100.0f,
                                                    CHostParameterQueue::kSmoothed);
                const int64_t now = rendered.load(std::memory_order_acquire);
                while (!stop.load(std::memory_order_acquire) && rendered.load(std::memory_order_acquire) == now)
                    std::this_thread::yield();
            }
        });
        std::thread editor([&] {
            for (int step = 0; !stop.load(std::memory_order_acquire); ++step)
            {
                {
                    // As the editor does: a structural edit between loads, under the tree lock.
                    CLockScope instance(m_synth.GetInstanceLock());
                    m_synth.LockPresetTree();
                    CSynthModuleCollectionChunkInstance* modules = m_synth.GetRoot()->GetLayerNode(0)->GetModules();
                    const bool hasFormant = modules->FindModule("ff1") != nullptr;
                    CSynthModule* formant = modules->FindModule("ff1");
                    CSynthModule* before = modules->FindModule("fd1");
                    CSynthModule* after = modules->FindModule("fl1");
                    if (hasFormant && before && after)
                    {
                        modules->DisconnectModules(before, formant, 0, false, false);
                        modules->ConnectModules(before, after, 0, true, false);
                    }
                    else if (formant && before && after)
                    {
                        modules->ConnectModules(before, formant, 0, true, false);
                    }
                    if (m_synth.GetPreset())
                        m_synth.GetPreset()->ApplyPendingChanges();
                    m_synth.UnlockPresetTree();
                    m_synth.SyncLayersWithTree();
                }
                const int64_t now = rendered.load(std::memory_order_acquire);
                while (!stop.load(std::memory_order_acquire) && rendered.load(std::memory_order_acquire) < now + 8)
                    std::this_thread::yield();
            }
        });
        m_records.clear();
        m_records.reserve(1 << 20);
        m_loads.clear();
        m_loads.reserve(size_t(loads));
        markAudio(true);
        m_times = RenderNotes(m_synth, 0, &stop, enter, leave, &rendered, &m_records, m_pace);
        markAudio(false);
        loader.join();
        automation.join();
        editor.join();
        // The fade-in of the last load.
        for (int i = 0; i < 2000 && m_synth.GetOutputFader().GetState() != CFader::kOn; ++i)
            RenderNotes(m_synth, 1, nullptr);
        for (size_t i = 1; i < m_records.size(); ++i)
            if (m_records[i].state != m_records[i - 1].state)
            {
                m_fadeOuts += m_records[i].state == CFader::kFadingOut;
                m_fadeIns += m_records[i].state == CFader::kFadingIn;
            }
    }

    void Run(int loads)
    {
        Run(loads, [](bool) {}, [] {}, [] {});
    }

private:
    CMidiSynthPlugin m_synth;
    std::vector<std::string> m_files;
    std::string m_lastAsked;
    // Per block of the stress, and the blocks counted when each load was asked for and returned.
    std::vector<SFaderRecord> m_records;
    std::vector<std::pair<int64_t, int64_t>> m_loads;
    SBlockTimes m_times, m_steady;
    int m_fadeOuts = 0, m_fadeIns = 0;
    double m_pace = 0.0;
};
} // namespace realtimestress
