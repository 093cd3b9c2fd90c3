/*
 * Takes messages from the worker's queue and runs one job at a time on its thread. Copying files,
 * saving the search database and quitting are handled directly; other types go through a table of
 * function pointers shared by all workers. Jobs should be set before messages of their type
 * arrive, since a message without a job is used up.
 */
#include "foundation/WorkerThread.h"

#include "foundation/Files.h"
#include "foundation/SearchPath.h"

#include <atomic>
#include <cstring>

namespace
{
template <typename T> T PayloadOf(const SQueueMessage& message)
{
    T value;
    // Copying the bytes avoids reading the payload through a pointer of another type. T must be
    // trivially copyable and fit in the payload.
    std::memcpy(&value, message.payload, sizeof(T));
    return value;
}

// Set at start-up and read by every job: a plain atomic slot per type, no lock.
std::atomic<PFNWorkerJob> g_Jobs[CVelmoraWorkerThread::kMaxJobTypes];

bool IsOwnJob(int32_t type)
{
    return type == kMsgQuit || type == kMsgSaveSearchDatabase || type == kMsgCopyFile;
}
} // namespace

bool CVelmoraWorkerThread::SetJob(int32_t type, PFNWorkerJob job)
{
    // The switch in RunJob handles its own types first, so a job stored for them would never run.
    if (type < 0 || type >= kMaxJobTypes || IsOwnJob(type))
        return false;
    g_Jobs[type].store(job, std::memory_order_release);
    return true;
}

PFNWorkerJob CVelmoraWorkerThread::GetJob(int32_t type)
{
    if (type < 0 || type >= kMaxJobTypes)
        return nullptr;
    return g_Jobs[type].load(std::memory_order_acquire);
}

CVelmoraWorkerThread::CVelmoraWorkerThread() { m_Queue.Clear(); }

// Stops here because Run uses m_Queue, which is destroyed before the base destructor runs.
CVelmoraWorkerThread::~CVelmoraWorkerThread() { Stop(); }

int CVelmoraWorkerThread::Run()
{
    while (!IsStopRequested())
    {
        SQueueMessage* message = m_Queue.Read();
        if (!message)
        {
            // Only an empty queue sleeps; waiting messages are worked off without a pause.
            SleepInterval();
            continue;
        }
        if (!RunJob(*message))
            return 0;
    }
    return 0;
}

bool CVelmoraWorkerThread::RunJob(SQueueMessage& message)
{
    switch (message.type)
    {
    case kMsgQuit:
        return false;
    case kMsgSaveSearchDatabase:
        if (auto* list = static_cast<CSearchPathList*>(PayloadOf<SObjectPayload>(message).object))
            list->ReadMissingPropertiesAndSave();
        break;
    case kMsgCopyFile:
    {
        auto p = PayloadOf<SCopyFilePayload>(message);
        if (p.source && p.destination)
            CopyFileTo(p.source, p.destination);
        break;
    }
    default:
        // Types without a job (16, 17, 23, 24 and unknown ones) are consumed without effect.
        if (const PFNWorkerJob job = GetJob(message.type))
            job(message);
        break;
    }
    // Texts die here, so a job must copy any it wants to keep.
    CMessageQueue::FreeOwnedTexts(message);
    return true;
}
