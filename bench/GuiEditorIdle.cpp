// The editor root's idle pass over an offscreen window: a full engine-to-editor ring (1023
// parameter messages) and 64 idle views, timing the whole pass and how long it holds the
// instance's tree lock (the lock the audio thread takes for its blocks), as the pass measures it and
// as a thread waiting for the lock meanwhile sees it.
#include "bench/BenchSkin.h"
#include "foundation/MessageQueue.h"
#include "gui/framework/BaseControl.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>

using namespace VSTGUI;

namespace
{
// A view that asks for idle calls and does a little work in each.
class CIdleCounter : public CBaseControl
{
public:
    explicit CIdleCounter(const CRect& r)
        : CBaseControl(r, nullptr, nullptr, static_cast<CParameter*>(nullptr), nullptr, nullptr, nullptr, nullptr,
                       nullptr, false, 0)
    {
    }
    bool UpdateOnIdle() override
    {
        ++calls;
        return false;
    }
    CView* newCopy() const override { return nullptr; }
    int calls = 0;
};

struct SBenchEditor : benchsupport::CBenchSkinEditor
{
    SBenchEditor() : CBenchSkinEditor("idle", "Bench", benchsupport::BenchSkinText("Bench", 640, 400, std::string()))
    {
        editor->SetMonitorSize(1920, 1080);
        opened = editor->OpenEditorWindow(nullptr);
        if (!opened)
            return;
        for (int i = 0; i < 64; ++i)
        {
            auto* view = new CIdleCounter(CRect(i % 16 * 40, i / 16 * 40, i % 16 * 40 + 32, i / 16 * 40 + 32));
            editor->GetFrame()->addView(view);
            editor->AddIdleView(view);
        }
        CMasterChunkInstance* root = synth->GetRoot();
        for (int i = 0; i < root->GetParameterCount() && path.empty(); ++i)
            if (CParameter* p = root->GetParameter(i); p && p->GetType() == PT_MODULATEABLE)
                path = p->GetId();
        editor->Idle();
    }
    void FillRing()
    {
        CMessageQueue* ring = synth->GetNotificationQueue();
        for (int i = 0; i < CMessageQueue::kSlotCount - 1; ++i)
            ring->PostParameterChange(path.c_str(), float(i % 100) / 100.0f);
    }

    std::string path;
    bool opened = false;
};

SBenchEditor& Bench()
{
    static SBenchEditor bench;
    return bench;
}

// The whole pass with a full ring and 64 idle views.
void BM_IdlePassFullRing(benchmark::State& state)
{
    SBenchEditor& b = Bench();
    if (!b.opened)
    {
        state.SkipWithError("the bench skin did not open");
        return;
    }
    double held = 0.0, longest = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        b.FillRing();
        const int locks = b.editor->GetIdleTreeLockCount();
        state.ResumeTiming();
        b.editor->Idle();
        state.PauseTiming();
        // The pass's own measure of how long it kept the tree lock.
        if (b.editor->GetIdleTreeLockCount() != locks)
        {
            held += b.editor->GetLastTreeLockHoldMicros();
            longest = std::max(longest, b.editor->GetLastTreeLockHoldMicros());
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (CMessageQueue::kSlotCount - 1));
    state.counters["tree_lock_hold_us"] = state.iterations() ? held / double(state.iterations()) : 0.0;
    state.counters["longest_tree_lock_hold_us"] = longest;
}
BENCHMARK(BM_IdlePassFullRing)->Unit(benchmark::kMicrosecond);

// How long the pass keeps the tree lock: a second thread measures how long it waits for it
// while passes run (the audio thread's worst wait).
void BM_IdlePassTreeLockWait(benchmark::State& state)
{
    SBenchEditor& b = Bench();
    if (!b.opened)
    {
        state.SkipWithError("the bench skin did not open");
        return;
    }
    double worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        b.FillRing();
        std::atomic<bool> done {false};
        std::atomic<double> longest {0.0};
        std::thread audio([&] {
            while (!done.load())
            {
                const auto t0 = std::chrono::steady_clock::now();
                b.synth->LockPresetTree();
                const double waited = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
                b.synth->UnlockPresetTree();
                if (waited > longest.load())
                    longest.store(waited);
            }
        });
        state.ResumeTiming();
        b.editor->Idle();
        state.PauseTiming();
        done.store(true);
        audio.join();
        worst = std::max(worst, longest.load());
        state.ResumeTiming();
    }
    state.counters["worst_tree_lock_wait_us"] = worst;
}
BENCHMARK(BM_IdlePassTreeLockWait)->Unit(benchmark::kMicrosecond);
}  // namespace
