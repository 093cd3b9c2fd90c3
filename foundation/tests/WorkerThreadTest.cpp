#include "foundation/WorkerThread.h"

#include "content/WebService.h"
#include "foundation/Files.h"

#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace
{
using testsupport::WaitFor;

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
    CMessageQueue* ring = worker->GetMessageQueue();
    ring->PostType(kMsgJobFinished); // consumed, no effect
    ring->PostType(kMsgQuit);
    ring->PostCopyFile("never", "copied");
    worker->Start();
    ASSERT_TRUE(WaitFor([&] { return !worker->IsRunning(); }));
    SQueueMessage* left = ring->Read();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->type, kMsgCopyFile);
    CMessageQueue::FreeOwnedTexts(*left);
    EXPECT_EQ(ring->Read(), nullptr);
}

TEST(WorkerThread, WebJobsLowerTheJobCountAndCallBack)
{
    auto worker = std::make_unique<CVelmoraWorkerThread>();
    CMessageQueue* ring = worker->GetMessageQueue();
    CWebService client;
    int calls = 0;
    auto callback = [](void* argument) { ++*static_cast<int*>(argument); };

    const std::string dir = testsupport::MakeTestFolder();

    // A null token: the two owned texts are freed, nothing else (the leak checker watches).
    client.BeginJob();
    ring->PostDownload(&client, "https://example.invalid/a", (dir + "/a").c_str(), nullptr, callback, &calls, 5);
    client.BeginJob();
    ring->PostUpload(&client, "https://example.invalid/b", (dir + "/b").c_str(), "tok", 10, callback, &calls);
    client.BeginJob();
    ring->PostDelete(&client, (dir + "/none").c_str(), nullptr, callback, nullptr); // no argument: no callback
    worker->Start();
    ASSERT_TRUE(WaitFor([&] { return client.GetJobCount() == 0; }));
    worker->Stop();
    EXPECT_EQ(calls, 2);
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
