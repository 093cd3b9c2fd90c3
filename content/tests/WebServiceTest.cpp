#include "content/WebService.h"

#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"
#include "foundation/tests/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

TEST(WebService, TransferJobsLowerTheJobCountAndCallBack)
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
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.GetJobCount() == 0; }));
    worker->Stop();
    EXPECT_EQ(calls, 2);
}

TEST(WebService, JobWithoutItsTextsStillEndsAndCallsBack)
{
    CWebService client;
    int calls = 0;
    auto callback = [](void* argument) { ++*static_cast<int*>(argument); };
    client.BeginJob();
    SQueueMessage message{};
    message.type = kMsgDownload;
    SDownloadPayload payload{};
    payload.client = &client;
    payload.callback = callback;
    payload.argument = &calls;
    std::memcpy(message.payload, &payload, sizeof(payload));
    EXPECT_TRUE(CVelmoraWorkerThread::RunJob(message));
    EXPECT_EQ(client.GetJobCount(), 0);
    EXPECT_EQ(calls, 1);
}
