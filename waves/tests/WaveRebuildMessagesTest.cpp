// The rebuild messages the wave library hands the engine's worker (wavetable 19, waveform 20):
// each holds its resource while it waits, and the worker builds a wavetable's tables from a
// copy of the Master Filter taken when the frames were rendered, never from the keyframes the
// editor is changing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/BandLevels.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "waves/Waveform.h"

namespace
{
class WaveRebuildMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWaveTableManager(&library);
        library.SetWorkerQueue(&queue);
    }
    void TearDown() override
    {
        queue.Clear();
        CWaveformParameter::DeleteUnusedEmbeddedResources();
        SetWaveTableManager(nullptr);
    }
    // The worker's part: every waiting message's job.
    int RunWaitingJobs()
    {
        int n = 0;
        while (SQueueMessage* message = queue.Read())
        {
            CVelmoraWorkerThread::RunJob(*message);
            ++n;
        }
        return n;
    }

    CWaveTableManager library;
    CMessageQueue queue;
};

// The sweep of unused unlisted resources ran while a rebuild still waited: it freed the
// wavetable, and the worker then rebuilt freed memory.
TEST_F(WaveRebuildMessages, AWaitingRebuildKeepsItsResourceFromTheSweepOfUnusedOnes)
{
    auto* table = new CVelmoraWavetable(&library, 0, 0);
    CWaveformParameter::KeepUnlistedResource(table);
    std::vector<float> saw(2049);
    GenerateShape(kGeneratorSawUp, saw.data(), 2048);
    auto* waveform = new CSingleCycleWaveform(&library, saw.data());
    CWaveformParameter::KeepUnlistedResource(waveform);

    table->AddReference();
    waveform->AddReference();
    table->Prepare(true);
    waveform->Prepare(true);
    // The editor lets go of both before the worker comes round to them.
    table->Release();
    waveform->Release();
    EXPECT_EQ(1, table->GetJobHoldCount());
    EXPECT_EQ(1, waveform->GetJobHoldCount());
    EXPECT_EQ(0, CWaveformParameter::DeleteUnusedEmbeddedResources());

    EXPECT_EQ(2, RunWaitingJobs());
    EXPECT_EQ(0, table->GetJobHoldCount());
    EXPECT_EQ(0, waveform->GetJobHoldCount());
    EXPECT_EQ(2, CWaveformParameter::DeleteUnusedEmbeddedResources());
}

// A message the ring refuses, and one a cleared ring throws away, give their hold back.
TEST_F(WaveRebuildMessages, DroppedAndClearedMessagesGiveTheirHoldBack)
{
    CVelmoraWavetable table(&library, 0, 0);
    table.AddReference();
    table.Prepare(true);
    EXPECT_EQ(1, table.GetJobHoldCount());
    queue.Clear();
    EXPECT_EQ(0, table.GetJobHoldCount());

    while (queue.PostType(kMsgNotice24))
    {
    }
    const uint32_t dropped = queue.GetDropCount();
    table.Prepare(true);
    EXPECT_EQ(dropped + 1, queue.GetDropCount());
    EXPECT_EQ(0, table.GetJobHoldCount());
    // Built at once instead.
    EXPECT_NE(nullptr, table.GetFrameBandTables(0));
    queue.Clear();
    table.Release();
}

// The editor moves the Master Filter's keyframes (each change renders the frames and posts a
// rebuild) while the worker builds: the builds read their own copy, so nothing races
// (ThreadSanitizer), and the tables in the end are those of the last edit.
TEST_F(WaveRebuildMessages, TheWorkerBuildsFromItsOwnCopyOfTheMasterFilter)
{
    auto makeTable = [this](CVelmoraWavetable& table) {
        table.SetFrameCount(4);
        table.AddReference();
        auto* master = static_cast<CMasterFilterProcessor*>(table.GetProcessor(1));
        master->SetCurveMode(1);
        // Flat for the lowest harmonics, 40 dB down above: a shift moves the corner.
        for (int k = 0; k < master->GetKeyframeCount(); ++k)
            std::fill(master->GetKeyframeCurve(k) + 5, master->GetKeyframeCurve(k) + kProcessorBinCount, -40.0f);
        master->SetBypass(false, false);
        return master;
    };
    // A Line Source playing a saw, then the Master Filter.
    CVelmoraWavetable edited(&library, 1, 3);
    CMasterFilterProcessor* master = makeTable(edited);
    RunWaitingJobs();

    std::atomic<bool> done{false};
    std::atomic<int> built{0};
    std::thread worker([&] {
        while (!done.load(std::memory_order_acquire))
        {
            const int n = RunWaitingJobs();
            built.fetch_add(n, std::memory_order_release);
            if (n == 0)
                std::this_thread::yield();
        }
    });
    constexpr int kEdits = 60;
    for (int i = 0; i < kEdits; ++i)
    {
        // Key follow (keyframe 0, shared) and the shift of every keyframe.
        master->SetParameter(1, i % 3 == 0 ? 1.0f : 0.25f);
        for (int k = 0; k < master->GetKeyframeCount(); ++k)
        {
            master->SetCurrentKeyframe(k);
            master->SetParameter(2, 0.3f + 0.005f * float(i));
        }
        // Now and then the editor waits for the worker, so builds and edits interleave.
        if (i % 8 == 0)
            while (built.load(std::memory_order_acquire) == 0)
                std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    worker.join();
    RunWaitingJobs();

    // The same filter built at once, with the last edit's values.
    CVelmoraWavetable reference(&library, 1, 3);
    CMasterFilterProcessor* same = makeTable(reference);
    same->SetParameter(1, master->GetKeyframe(0).parameters[1]);
    for (int k = 0; k < same->GetKeyframeCount(); ++k)
    {
        same->SetCurrentKeyframe(k);
        same->SetParameter(2, master->GetKeyframe(k).parameters[2]);
    }
    RunWaitingJobs();
    for (int j = 0; j < edited.GetFrameCount(); ++j)
        ASSERT_EQ(0, std::memcmp(edited.GetFrameBandTables(j), reference.GetFrameBandTables(j),
                                 sizeof(float) * size_t(kBandTableSetSize)))
            << "frame " << j;
    // And the filter does shape them.
    CVelmoraWavetable plain(&library, 1, 3);
    plain.SetFrameCount(4);
    plain.AddReference();
    EXPECT_NE(0, std::memcmp(edited.GetFrameBandTables(0), plain.GetFrameBandTables(0),
                             sizeof(float) * size_t(kBandTableSetSize)));
    edited.Release();
    reference.Release();
    plain.Release();
}
} // namespace
