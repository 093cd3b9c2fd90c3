// Background job thread: polls its own message ring every 25 ms and runs one job at a time
// (preset loads on MIDI program change, web transfers, table rebuilds, cache saves, file copies),
// each message type by the job its library has set.
#pragma once

#include "foundation/MessageQueue.h"
#include "foundation/Thread.h"

// The job of one message type: runs on the worker thread with the message, whose payload has
// the type's layout. The owned texts are freed after the job returns.
typedef void (*PFNWorkerJob)(const SQueueMessage& message);

class CVelmoraWorkerThread : public CThread
{
public:
    // Message types a job can be set for: 0 ... kMaxJobTypes - 1.
    static constexpr int32_t kMaxJobTypes = 32;
    CVelmoraWorkerThread();
    ~CVelmoraWorkerThread() override;

    CMessageQueue* GetMessageQueue() { return &m_Queue; }

    // Runs jobs until the stop flag is set or a quit message (18) comes; 0.
    int Run() override;

    // Runs the job of one message; false for the quit message.
    static bool RunJob(SQueueMessage& message);

    // The job of a message type, for every worker. The libraries whose objects the messages
    // carry set their jobs when they start (the engine its program loads and previews, the wave
    // library its table rebuilds, the web-service client its transfers). The file copy, the
    // search-cache save and the quit message are the worker's own. Null: messages of the type
    // are consumed without effect. False for a type out of range or one of the worker's own.
    static bool SetJob(int32_t type, PFNWorkerJob job);
    static PFNWorkerJob GetJob(int32_t type);

private:
    CMessageQueue m_Queue;
};
