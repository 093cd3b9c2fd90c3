// Program changes from threads that may not load (a host's render threads) while the engine's
// worker ring has no room: the caller never loads, the newest change waits, and it loads on the
// worker once the ring has room again.
#include "engine/tests/EngineTestSupport.h"

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// The worker's program job, held at its first load until the test lets it go; every load it
// runs for an instance is recorded.
struct SHeldProgramJob
{
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::vector<int> programs;
    PFNWorkerJob original = nullptr;
};
SHeldProgramJob* g_job = nullptr;

void HeldProgramJob(const SQueueMessage& message)
{
    SMidiProgramPayload payload;
    std::memcpy(&payload, message.payload, sizeof(payload));
    if (payload.instance)
    {
        std::unique_lock<std::mutex> hold(g_job->lock);
        g_job->held = true;
        g_job->changed.notify_all();
        g_job->changed.wait(hold, [] { return g_job->released; });
    }
    g_job->original(message);
    if (payload.instance)
    {
        std::lock_guard<std::mutex> hold(g_job->lock);
        g_job->programs.push_back(payload.program);
        g_job->changed.notify_all();
    }
}

class WorkerProgramQueue : public enginetest::EngineFixture
{
};

enum class ECaller
{
    kHostProgramSet,   // the host's program interface from a render thread
    kMidiProgramChange // a program change in a realtime block's events
};

TEST_F(WorkerProgramQueue, AChangeTheFullRingRefusesIsNeverLoadedByItsCallerAndTheNewestLoadsOnTheWorker)
{
    for (const ECaller caller : {ECaller::kHostProgramSet, ECaller::kMidiProgramChange})
    {
        SCOPED_TRACE(caller == ECaller::kHostProgramSet ? "host program set" : "MIDI program change");
        CMidiSynthEngine* engine = StartEngine(44100);
        ASSERT_NE(nullptr, engine);
        SHeldProgramJob job;
        job.original = CVelmoraWorkerThread::GetJob(kMsgMidiProgram);
        g_job = &job;
        CVelmoraWorkerThread::SetJob(kMsgMidiProgram, HeldProgramJob);
        CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
        ASSERT_TRUE(engine->GetWorkerThread()->IsRunning());
        synth->SetBlockSize(64, 32);
        synth->StartPlayback(false, false, true);
        std::vector<float> l(64), r(64);
        auto block = [&](SMidiEvent* events, int count) {
            synth->ProcessBlock(events, count, nullptr, nullptr, l.data(), r.data(), 64);
        };

        // The worker is busy with a first load, and its ring is full behind it.
        synth->SelectProgram(0, 1, false);
        {
            std::unique_lock<std::mutex> hold(job.lock);
            ASSERT_TRUE(job.changed.wait_for(hold, std::chrono::seconds(30), [&] { return job.held; }));
        }
        CMessageQueue* ring = engine->GetWorkerThread()->GetMessageQueue();
        while (ring->PostMidiProgram(nullptr, 0, 0))
        {
        }
        const uint32_t loadsBefore = synth->GetFinishedLoadCount();

        // Two changes on a render thread: neither loads there.
        std::thread render([&] {
            if (caller == ECaller::kHostProgramSet)
            {
                synth->SelectProgram(0, 4, false);
                synth->SelectProgram(0, 6, false);
            }
            else
            {
                SMidiEvent changes[] = {MakeMidiEvent(0xC0, 4, 0), MakeMidiEvent(0xC0, 6, 0)};
                block(&changes[0], 1);
                block(&changes[1], 1);
            }
        });
        render.join();
        EXPECT_EQ(synth->GetFinishedLoadCount(), loadsBefore) << "the render thread loaded the program itself";

        // Room again: the next blocks hand the newest change over.
        {
            std::lock_guard<std::mutex> hold(job.lock);
            job.released = true;
            job.changed.notify_all();
        }
        bool loaded = false;
        for (int i = 0; i < 30000 && !loaded; ++i)
        {
            block(nullptr, 0);
            std::unique_lock<std::mutex> hold(job.lock);
            loaded = job.changed.wait_for(hold, std::chrono::milliseconds(1),
                                          [&] { return !job.programs.empty() && job.programs.back() == 6; });
        }
        EXPECT_TRUE(loaded) << "the waiting change never loaded";
        {
            std::lock_guard<std::mutex> hold(job.lock);
            EXPECT_EQ(job.programs, (std::vector<int>{1, 6})) << "not the first and the newest, in order";
        }
        EXPECT_GT(synth->GetFinishedLoadCount(), loadsBefore);
        engine->RemoveSynthInstance(synth);
        CVelmoraWorkerThread::SetJob(kMsgMidiProgram, job.original);
        g_job = nullptr;
        CMidiSynthEngine::ReleaseInstance();
    }
}
}  // namespace
