/*
 * Ties two worker messages to the rebuild calls they stand for: a handler copies the object
 * pointer out of the message payload and, unless it is null, rebuilds that object's tables.
 */
#include "waves/WaveWorkerJobs.h"

#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"

#include <cstring>

namespace
{
void* ObjectOf(const SQueueMessage& message)
{
    SObjectPayload payload;
    std::memcpy(&payload, message.payload, sizeof(payload));
    return payload.object;
}

void RebuildWavetable(const SQueueMessage& message)
{
    if (auto* wavetable = static_cast<CVelmoraWavetable*>(ObjectOf(message)))
        wavetable->RebuildFrames(0, -1);
}

void RebuildWaveform(const SQueueMessage& message)
{
    if (auto* waveform = static_cast<CSingleCycleWaveform*>(ObjectOf(message)))
        waveform->RebuildTables(71);
}
} // namespace

void RegisterWaveWorkerJobs()
{
    // Each handler casts the untyped pointer unchecked, so id and class must match.
    CVelmoraWorkerThread::SetJob(kMsgWavetableRebuild, RebuildWavetable);
    CVelmoraWorkerThread::SetJob(kMsgWaveformRebuild, RebuildWaveform);
}
