// The render's real-time hand-overs: the host parameter queue (order, coalescing when full),
// the held-note reserve, the silence while a load reads, and non-finite output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "engine/HostParameterQueue.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestModules.h"
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/RealtimeGuard.h"

namespace
{
std::vector<std::pair<int, float>> DrainAll(CHostParameterQueue& queue)
{
    std::vector<std::pair<int, float>> out;
    queue.Drain([&](int slot, float value, uint32_t) { out.emplace_back(slot, value); });
    return out;
}

TEST(HostParameterQueue, ChangesArriveInOrderAndAFullRingCoalescesBySlot)
{
    CHostParameterQueue queue;
    EXPECT_FALSE(queue.Post(64, 0.5f, 0));
    EXPECT_FALSE(queue.Post(-1, 0.5f, 0));
    // Fill the ring with slot 1, then three more values of slot 2 and slot 1 than it holds.
    for (int i = 0; i < CHostParameterQueue::kCapacity; ++i)
        queue.Post(1, float(i), 0);
    EXPECT_EQ(0u, queue.GetCoalescedCount());
    queue.Post(2, 10.0f, 0);
    queue.Post(2, 11.0f, 0);
    queue.Post(1, 1000.0f, 0);
    EXPECT_EQ(3u, queue.GetCoalescedCount());
    EXPECT_TRUE(queue.IsPending(1));
    EXPECT_TRUE(queue.IsPending(2));
    EXPECT_FALSE(queue.IsPending(3));
    const auto applied = DrainAll(queue);
    ASSERT_EQ(size_t(CHostParameterQueue::kCapacity + 2), applied.size());
    for (int i = 0; i < CHostParameterQueue::kCapacity; ++i)
        EXPECT_EQ(std::make_pair(1, float(i)), applied[size_t(i)]);
    // The values that waited aside: only the newest of each slot.
    EXPECT_EQ(std::make_pair(1, 1000.0f), applied[size_t(CHostParameterQueue::kCapacity)]);
    EXPECT_EQ(std::make_pair(2, 11.0f), applied[size_t(CHostParameterQueue::kCapacity + 1)]);
    EXPECT_FALSE(queue.IsPending(1));
    EXPECT_FALSE(queue.IsPending(2));
    // A slot with a value aside sends later ones aside too, so none overtakes it.
    EXPECT_TRUE(DrainAll(queue).empty());
    queue.Post(5, 1.0f, 0);
    EXPECT_EQ((std::vector<std::pair<int, float>>{{5, 1.0f}}), DrainAll(queue));
}

// A load supersedes what the host sent for the sound it replaced, in the ring and aside alike;
// what comes after the load still arrives.
TEST(HostParameterQueue, ALoadSupersedesTheChangesPostedBeforeIt)
{
    CHostParameterQueue queue;
    queue.Post(0, 0.25f, 0);
    for (int i = 0; i <= CHostParameterQueue::kCapacity; ++i)
        queue.Post(1, float(i), 0);
    EXPECT_TRUE(queue.IsPending(0));
    EXPECT_TRUE(queue.IsPending(1));
    queue.Supersede();
    EXPECT_FALSE(queue.IsPending(0));
    EXPECT_FALSE(queue.IsPending(1));
    queue.Post(2, 0.5f, 0);
    EXPECT_TRUE(queue.IsPending(2));
    EXPECT_EQ((std::vector<std::pair<int, float>>{{2, 0.5f}}), DrainAll(queue));
    queue.Post(0, 0.75f, 0);
    EXPECT_EQ((std::vector<std::pair<int, float>>{{0, 0.75f}}), DrainAll(queue));
    EXPECT_FALSE(queue.IsPending(0));
}

TEST(HostParameterQueue, ManyPostersNeverMakeAValueGoBackwards)
{
    CHostParameterQueue queue;
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&queue, t] {
            for (int i = 1; i <= 20000; ++i)
                queue.Post(t, float(i), 0);
        });
    std::vector<float> last(3, 0.0f);
    bool ordered = true;
    auto drain = [&] {
        queue.Drain([&](int slot, float value, uint32_t) {
            ordered = ordered && value > last[size_t(slot)];
            last[size_t(slot)] = value;
        });
    };
    while (!done.load())
    {
        drain();
        done.store(true);
        for (int t = 0; t < 3; ++t)
            if (queue.IsPending(t) || last[size_t(t)] < 20000.0f)
                done.store(false);
        if (!done.load())
            std::this_thread::yield();
    }
    for (std::thread& t : posters)
        t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(std::vector<float>(3, 20000.0f), last);
}

class RealtimeSafety : public ::testing::Test
{
protected:
    void SetUp() override
    {
        synth.SetBlockSize(64, 32);
        SetUpSineLayer(synth.GetLayer(0));
        synth.StartPlayback(false, false, true);
        synth.GetOutputFader().SetOn();
    }
    // Renders one block; true when it held sound.
    bool Render(SMidiEvent* events = nullptr, int count = 0)
    {
        testsupport::CProcessCallScope call;
        synth.ProcessBlock(events, count, nullptr, nullptr, l.data(), r.data(), 64);
        peak = 0.0f;
        finite = true;
        for (int i = 0; i < 64; ++i)
        {
            finite = finite && std::isfinite(l[size_t(i)]) && std::isfinite(r[size_t(i)]);
            peak = std::max({peak, std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)])});
        }
        return peak > 1e-3f;
    }
    // Every voice's sine module gets a NaN phase: the sounding one carries it into the output.
    void PoisonSines()
    {
        for (int k = 0; k < CMidiLayer::kMaxSlots; ++k)
            for (CComplexMidiSynth* voice : synth.GetLayer(0)->GetSlot(k)->voices)
                if (voice && voice->GetModule(0))
                    static_cast<CTestSineModule*>(voice->GetModule(0))->phase = std::numeric_limits<double>::quiet_NaN();
    }

    CMidiSynthPlugin synth{nullptr, 44100, 0};
    std::vector<float> l = std::vector<float>(64), r = std::vector<float>(64);
    float peak = 0.0f;
    bool finite = true;
};

TEST_F(RealtimeSafety, NotesPastTheReserveAreDroppedAndCountedWithoutAllocating)
{
    std::vector<SMidiEvent> ons, offs;
    for (int i = 0; i < 70; ++i)
    {
        ons.push_back(MakeMidiEvent(0x90 | (i / 50), uint8_t(12 + i % 50), 100));
        offs.push_back(MakeMidiEvent(0x80 | (i / 50), uint8_t(12 + i % 50), 0));
    }
    SMidiEvent pedal = MakeMidiEvent(0xB0, 64, 127);
    testsupport::ResetRealtimeViolations();
    {
        testsupport::CAudioThreadScope audio;
        Render(ons.data(), int(ons.size()));
        EXPECT_EQ(int(CMidiSynthPlugin::kHeldNoteReserve), synth.GetHeldNoteCount());
        EXPECT_EQ(6u, synth.GetDroppedNoteCount());
        Render(&pedal, 1);
        Render(offs.data(), int(offs.size()));
    }
    EXPECT_EQ(0, synth.GetHeldNoteCount());
    EXPECT_EQ(int(CMidiSynthPlugin::kHeldNoteReserve), synth.GetSustainedNoteCount());
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
}

// Without the scrub, a NaN in a module's state reaches the output and stays there for good.
TEST_F(RealtimeSafety, ANonFiniteBlockIsSilencedOnceAndTheNextNoteSoundsAgain)
{
    SMidiEvent on = MakeMidiEvent(0x90, 69, 100), off = MakeMidiEvent(0x80, 69, 0);
    ASSERT_TRUE(Render(&on, 1));
    ASSERT_TRUE(Render());
    PoisonSines();
    const bool sounded = Render();
    EXPECT_FALSE(sounded);
    EXPECT_TRUE(finite);
    EXPECT_EQ(1u, synth.GetNonFiniteBlockCount());
    Render(&off, 1);
    EXPECT_TRUE(Render(&on, 1));
    EXPECT_TRUE(finite);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_TRUE(Render()) << i;
        EXPECT_TRUE(finite) << i;
    }
    EXPECT_EQ(1u, synth.GetNonFiniteBlockCount());
}

// While another thread holds the tree (a structural edit, a load's read), a block is silent
// and counted instead of waiting; its events wait for the next block, so no note is lost or
// left hanging.
TEST_F(RealtimeSafety, ABusyTreeMakesARealtimeBlockSilentNotLateAndKeepsItsEvents)
{
    std::atomic<bool> held{false}, release{false};
    auto holdTree = [&] {
        held.store(false);
        release.store(false);
        return std::thread([&] {
            synth.LockPresetTree();
            held.store(true);
            while (!release.load())
                std::this_thread::yield();
            synth.UnlockPresetTree();
        });
    };
    SMidiEvent on = MakeMidiEvent(0x90, 69, 100), off = MakeMidiEvent(0x80, 69, 0);
    std::thread editor = holdTree();
    while (!held.load())
        std::this_thread::yield();
    testsupport::ResetRealtimeViolations();
    {
        testsupport::CAudioThreadScope audio;
        EXPECT_FALSE(Render(&on, 1));
    }
    EXPECT_EQ(1u, synth.GetSilencedBlockCount());
    EXPECT_EQ(0, testsupport::GetRealtimeViolationTotal()) << testsupport::DescribeRealtimeViolations();
    release.store(true);
    editor.join();
    // The note given in the silent block starts with the next one.
    EXPECT_TRUE(Render());
    EXPECT_EQ(1, synth.GetHeldNoteCount());

    editor = holdTree();
    while (!held.load())
        std::this_thread::yield();
    EXPECT_FALSE(Render(&off, 1));
    release.store(true);
    editor.join();
    Render();
    EXPECT_EQ(0, synth.GetHeldNoteCount());
    EXPECT_EQ(2u, synth.GetSilencedBlockCount());
}

// Notes both given and released during a long silence do not come back as a pile of release
// tails; a note the pedal holds, or one still down, does sound afterwards.
TEST_F(RealtimeSafety, NotesGivenAndReleasedInASilenceAreDroppedUnlessThePedalHoldsThem)
{
    std::atomic<bool> held{false}, release{false};
    std::thread editor([&] {
        synth.LockPresetTree();
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
        synth.UnlockPresetTree();
    });
    while (!held.load())
        std::this_thread::yield();
    for (int chord = 0; chord < 40; ++chord)
        for (int note : {48, 55, 64})
        {
            SMidiEvent on = MakeMidiEvent(0x90, uint8_t(note), 100), off = MakeMidiEvent(0x80, uint8_t(note), 0);
            EXPECT_FALSE(Render(&on, 1));
            EXPECT_FALSE(Render(&off, 1));
        }
    // Still down when the silence ends: it starts then.
    SMidiEvent down = MakeMidiEvent(0x90, 72, 100);
    EXPECT_FALSE(Render(&down, 1));
    release.store(true);
    editor.join();
    EXPECT_TRUE(Render());
    EXPECT_EQ(1, synth.GetHeldNoteCount());
    EXPECT_EQ(1, synth.GetLayer(0)->GetActiveSlotCount());
    SMidiEvent up = MakeMidiEvent(0x80, 72, 0);
    Render(&up, 1);

    // Under the pedal the short note is kept and sustained.
    held.store(false);
    release.store(false);
    std::thread second([&] {
        synth.LockPresetTree();
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
        synth.UnlockPresetTree();
    });
    while (!held.load())
        std::this_thread::yield();
    SMidiEvent pedal = MakeMidiEvent(0xB0, 64, 127), on = MakeMidiEvent(0x90, 60, 100),
               off = MakeMidiEvent(0x80, 60, 0);
    EXPECT_FALSE(Render(&pedal, 1));
    EXPECT_FALSE(Render(&on, 1));
    EXPECT_FALSE(Render(&off, 1));
    release.store(true);
    second.join();
    EXPECT_TRUE(Render());
    EXPECT_TRUE(synth.IsSustainPedalDown());
    EXPECT_EQ(1, synth.GetSustainedNoteCount());
}

// A host parameter posted from another thread is read back at once without the tree, and
// reaches the parameter at the start of the next block.
TEST_F(RealtimeSafety, HostValuesArePublishedAndAppliedAtTheNextBlock)
{
    EXPECT_FALSE(synth.PostHostParameterChange(64, 0.5f, 0));
    EXPECT_FALSE(synth.PostHostParameterChange(0, std::numeric_limits<float>::quiet_NaN(), 0));
    EXPECT_TRUE(synth.PostHostParameterChange(3, 0.25f, 0));
    EXPECT_FLOAT_EQ(0.25f, synth.GetHostParameterValue(3));
    EXPECT_TRUE(synth.GetHostParameterQueue().IsPending(3));
    Render();
    EXPECT_FALSE(synth.GetHostParameterQueue().IsPending(3));
}
} // namespace

namespace
{
// The host lets go of the instance while its program change still waits in the worker's ring:
// the message's reference keeps it alive until the job has run (a bare pointer was read after
// the instance was gone).
TEST(WorkerProgramMessages, KeepTheirInstanceAliveUntilTheJobHasRun)
{
    auto* synth = new CMidiSynthPlugin(nullptr, 44100, 0);
    CMessageQueue ring;
    ASSERT_TRUE(ring.PostMidiProgram(synth, 1, 3, synth));
    EXPECT_EQ(2, synth->GetRefCount());
    synth->Release();
    SQueueMessage* message = ring.Read();
    ASSERT_NE(nullptr, message);
    SMidiProgramPayload payload;
    std::memcpy(&payload, message->payload, sizeof(payload));
    // The worker's job, then its release of what the message held.
    auto* posted = static_cast<CMidiSynthPlugin*>(payload.instance);
    posted->RunWorkerProgramLoad(payload.bank, payload.program);
    EXPECT_EQ(1u, posted->GetWorkerProgramLoads());
    CMessageQueue::FreeOwnedTexts(*message);

    // A message the full ring refuses gives its reference back at once.
    auto* other = new CMidiSynthPlugin(nullptr, 44100, 0);
    CMessageQueue full;
    while (full.PostMidiProgram(nullptr, 0, 0))
    {
    }
    EXPECT_FALSE(full.PostMidiProgram(other, 0, 1, other));
    EXPECT_EQ(1, other->GetRefCount());
    other->Release();
}
} // namespace

namespace
{
class OfflineProgramWait : public enginetest::EngineFixture
{
};

std::atomic<bool> g_releaseWorker{false};
std::atomic<bool> g_workerStuck{false};
PFNWorkerJob g_programJob = nullptr;

// A program load that does not start until the test lets it.
void StuckProgramJob(const SQueueMessage& message)
{
    g_workerStuck.store(true);
    while (!g_releaseWorker.load())
        std::this_thread::yield();
    g_programJob(message);
}

// Without a limit, an offline block whose program load never finishes waited for ever.
TEST_F(OfflineProgramWait, GivesUpAtItsLimitAndReports)
{
    CMidiSynthEngine* engine = StartEngine(44100);
    ASSERT_NE(nullptr, engine);
    const PFNWorkerJob original = CVelmoraWorkerThread::GetJob(kMsgMidiProgram);
    g_programJob = original;
    CVelmoraWorkerThread::SetJob(kMsgMidiProgram, StuckProgramJob);
    g_releaseWorker.store(false);
    g_workerStuck.store(false);
    // Made by the engine, which runs its worker while it has instances.
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    ASSERT_TRUE(engine->GetWorkerThread()->IsRunning());
    synth->SetBlockSize(64, 32);
    synth->StartPlayback(false, false, true);
    synth->SetOfflineRendering(true);
    synth->SetOfflineProgramWaitLimit(50);
    std::vector<float> l(64), r(64);
    SMidiEvent change = MakeMidiEvent(0xC0, 5, 0);
    EXPECT_TRUE(synth->ProcessBlock(&change, 1, nullptr, nullptr, l.data(), r.data(), 64));
    EXPECT_EQ(1u, synth->GetOfflineWaitTimeouts());
    // On a busy machine the worker may reach the job only after the block gave up: wait for it,
    // so the release below always finds the load running.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_workerStuck.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(g_workerStuck.load());
    g_releaseWorker.store(true);
    // Waits for the load the worker still runs, then lets go of the instance.
    engine->RemoveSynthInstance(synth);
    CVelmoraWorkerThread::SetJob(kMsgMidiProgram, original);
}
} // namespace

namespace
{
class VoiceBuildMessages : public enginetest::EngineFixture
{
};

std::atomic<bool> g_workerHeld{false};
CVelmoraWorkerThread* g_heldWorker = nullptr;

// Keeps the worker in its job until its engine asks it to stop: what waits behind it is cleared
// with the ring, never run.
void HoldWorkerUntilStop(const SQueueMessage&)
{
    g_workerHeld.store(true);
    while (!g_heldWorker->IsStopRequested())
        std::this_thread::yield();
}

// A voice build posted by a real-time block and cleared unrun when its engine stopped gives its
// hold back and lowers the instance's flag, so that the instance, which outlives the engine,
// never asks the freed engine for its worker (the flag stayed up and the destructor read the
// engine after it was gone).
TEST_F(VoiceBuildMessages, ABuildClearedUnrunLetsTheInstanceOutliveItsEngine)
{
    CMidiSynthEngine* engine = StartEngine(48000);
    ASSERT_NE(nullptr, engine);
    // The engine runs its worker while it has instances of its own.
    engine->CreateSynthInstance(0);
    ASSERT_TRUE(engine->GetWorkerThread()->IsRunning());
    const PFNWorkerJob original = CVelmoraWorkerThread::GetJob(kMsgNotice24);
    g_heldWorker = engine->GetWorkerThread();
    g_workerHeld.store(false);
    CVelmoraWorkerThread::SetJob(kMsgNotice24, HoldWorkerUntilStop);
    ASSERT_TRUE(engine->GetWorkerThread()->GetMessageQueue()->PostValuePair(1, 2));
    while (!g_workerHeld.load())
        std::this_thread::yield();

    // The test's own instance: neither the engine nor a reference keeps it.
    auto* synth = new CMidiSynthPlugin(engine, 48000, 0);
    CParameter* polyphony = synth->GetRoot()->GetLayerNode(0)->FindParameter("vcpl");
    ASSERT_NE(nullptr, polyphony);
    synth->GetRoot()->GetHostParameters()->AssignParameter(polyphony, 3, true);
    synth->PublishHostParameters();
    synth->SetBlockSize(256, 32);
    synth->StartPlayback(false, false, false);
    std::vector<float> l(256), r(256);
    ASSERT_TRUE(synth->PostHostParameterChange(3, 1.0f, 0));
    synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 256);
    ASSERT_TRUE(synth->IsVoiceBuildPosted());
    EXPECT_EQ(2, synth->GetRefCount());

    StopEngine();
    CVelmoraWorkerThread::SetJob(kMsgNotice24, original);
    EXPECT_EQ(0u, synth->GetWorkerVoiceBuildCount());
    EXPECT_FALSE(synth->IsVoiceBuildPosted());
    EXPECT_EQ(1, synth->GetRefCount());
    delete synth;
}
} // namespace
