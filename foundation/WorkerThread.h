// Background job thread: polls its own message ring every 25 ms and runs one job at a time
// (preset loads on MIDI program change, web transfers, table rebuilds, cache saves, file copies).
#pragma once

#include "foundation/MessageQueue.h"
#include "foundation/Thread.h"

class CVelmoraWorkerThread : public CThread
{
public:
    CVelmoraWorkerThread();
    ~CVelmoraWorkerThread() override;

    CMessageQueue* GetMessageQueue() { return &m_Queue; }

    // Runs jobs until the stop flag is set or a quit message (18) comes; 0.
    int Run() override;

    // Runs the job of one message; false for the quit message.
    static bool RunJob(SQueueMessage& message);

private:
    CMessageQueue m_Queue;
};
