/*
 * Covers the worker thread's message handling in two ways: by posting to a worker's ring and
 * starting it, and by calling RunJob directly on a message read from a ring. Jobs are held per
 * message type in a table shared by all workers, so tests set them through a scope object that
 * takes them back. The direct calls need no waiting, as the job has finished when RunJob returns.
 * Texts in a message are freed by RunJob, or by the reader when the message is never run.
 */
#include "foundation/WorkerThread.h"

#include "foundation/Files.h"

#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{
using testsupport::WaitFor;

// A type no library of the program sets a job for.
constexpr int32_t kFreeType = 30;

// Sets a job for the scope of one test and takes it back at its end.
struct SJobScope
{
    SJobScope(int32_t jobType, PFNWorkerJob job) : type(jobType) { EXPECT_TRUE(CVelmoraWorkerThread::SetJob(type, job)); }
    // Setting null empties the entry. The table is static, so a job left behind would still run in
    // later tests.
    ~SJobScope() { CVelmoraWorkerThread::SetJob(type, nullptr); }
    int32_t type;
};

// The jobs capture nothing and report through these globals. The counter is atomic because a
// worker thread raises it while the test polls; the string is plain because its job runs on the
// test's own thread.
std::atomic<int> g_runs{0};
std::string g_seenUrl;
} // namespace

TEST(WorkerThread, StartedEmptyAndStoppedAtOnce)
{
    CVelmoraWorkerThread worker;
    worker.Start();
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
}

TEST(WorkerThread, QuitMessageEndsRunAndLaterMessagesStay)
{
    auto worker = std::make_unique<CVelmoraWorkerThread>();
    // All three messages are in the ring before Start, so the order is fixed: the worker takes the
    // first two, leaves at the quit message and never reaches the copy.
    CMessageQueue* ring = worker->GetMessageQueue();
    ring->PostType(kMsgJobFinished); // consumed, no effect
    ring->PostType(kMsgQuit);
    ring->PostCopyFile("never", "copied");
    worker->Start();
    ASSERT_TRUE(WaitFor([&] { return !worker->IsRunning(); }));
    SQueueMessage* left = ring->Read();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->type, kMsgCopyFile);
    // Nobody ran this message, so its two texts still belong to it and must be released here.
    CMessageQueue::FreeOwnedTexts(*left);
    EXPECT_EQ(ring->Read(), nullptr);
}

TEST(WorkerThread, PostedMessagesRunTheJobSetForTheirType)
{
    g_runs = 0;
    SJobScope scope(kFreeType, [](const SQueueMessage& message) {
        EXPECT_EQ(message.type, kFreeType);
        g_runs.fetch_add(1);
    });
    EXPECT_NE(CVelmoraWorkerThread::GetJob(kFreeType), nullptr);
    auto worker = std::make_unique<CVelmoraWorkerThread>();
    CMessageQueue* ring = worker->GetMessageQueue();
    ring->PostType(kFreeType);
    ring->PostType(kMsgJobFinished); // no job: consumed
    ring->PostType(kFreeType);
    worker->Start();
    // Jobs run in ring order, so the message between the two was consumed too.
    ASSERT_TRUE(WaitFor([&] { return g_runs.load() == 2; }));
    worker->Stop();
}

TEST(WorkerThread, JobsSeeTheOwnedTextsWhichAreFreedAfterwards)
{
    g_seenUrl.clear();
    SJobScope scope(kMsgDownload, [](const SQueueMessage& message) {
        SDownloadPayload p;
        // The payload is raw bytes, so it is copied into a typed struct instead of being read in
        // place. The copied pointers still refer to the message's texts, valid only while the job
        // runs, which is why the URL is stored as a string.
        std::memcpy(&p, message.payload, sizeof(p));
        g_seenUrl = p.url ? p.url : "";
    });
    const std::string dir = testsupport::MakeTestFolder();
    CMessageQueue ring;
    ring.PostDownload(nullptr, "https://example.invalid/a", (dir + "/a").c_str(), "token", nullptr, nullptr, 5);
    SQueueMessage* message = ring.Read();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(CVelmoraWorkerThread::RunJob(*message));
    EXPECT_EQ(g_seenUrl, "https://example.invalid/a");
    SDownloadPayload after;
    std::memcpy(&after, message->payload, sizeof(after));
    EXPECT_EQ(after.url, nullptr); // freed and cleared (the leak checker watches the others)
}

TEST(WorkerThread, TheWorkersOwnTypesAndTypesOutOfRangeTakeNoJob)
{
    const PFNWorkerJob job = [](const SQueueMessage&) {};
    // The first three types are handled by the worker itself. The last two lie just outside the
    // table, whose indexes run from 0 to kMaxJobTypes - 1.
    for (int32_t type : {int32_t(kMsgQuit), int32_t(kMsgSaveSearchDatabase), int32_t(kMsgCopyFile), -1,
                         CVelmoraWorkerThread::kMaxJobTypes})
    {
        EXPECT_FALSE(CVelmoraWorkerThread::SetJob(type, job)) << type;
        EXPECT_EQ(CVelmoraWorkerThread::GetJob(type), nullptr) << type;
    }
    // Taking a job back leaves its messages without effect.
    SQueueMessage message{};
    message.type = kFreeType;
    {
        SJobScope scope(kFreeType, job);
    }
    EXPECT_EQ(CVelmoraWorkerThread::GetJob(kFreeType), nullptr);
    EXPECT_TRUE(CVelmoraWorkerThread::RunJob(message));
}

TEST(WorkerThread, SkippedTypesAreConsumedWithoutEffect)
{
    SQueueMessage message{};
    for (int type : {16, 17, 23, 24, 99})
    {
        message.type = type;
        std::memset(message.payload, 0, sizeof(message.payload));
        EXPECT_TRUE(CVelmoraWorkerThread::RunJob(message)) << type;
    }
    // Quit is the type RunJob answers with false; a type without any effect, as above, still
    // answers true.
    message.type = kMsgQuit;
    EXPECT_FALSE(CVelmoraWorkerThread::RunJob(message));
}

TEST(WorkerThread, CopyJobCopiesTheFile)
{
    namespace fs = std::filesystem;
    fs::path dir = testsupport::FreshTestFolder("worker_copy");
    fs::path source = dir / "source.bin";
    fs::path target = dir / "target.bin";
    {
        std::ofstream out(source, std::ios::binary);
        out << "job data";
    }
    CMessageQueue ring;
    ring.PostCopyFile(source.c_str(), target.c_str());
    SQueueMessage* message = ring.Read();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(CVelmoraWorkerThread::RunJob(*message));
    std::ifstream in(target, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "job data");
}
