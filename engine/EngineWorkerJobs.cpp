#include "engine/EngineWorkerJobs.h"

#include "engine/MidiSynthPlugin.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"

#include <cstring>

namespace
{
template <typename T> T PayloadOf(const SQueueMessage& message)
{
    T value;
    std::memcpy(&value, message.payload, sizeof(T));
    return value;
}

void LoadMidiProgram(const SQueueMessage& message)
{
    const auto p = PayloadOf<SMidiProgramPayload>(message);
    if (p.instance)
        p.instance->RunWorkerProgramLoad(p.bank, p.program);
}

void StartPreview(const SQueueMessage& message)
{
    const auto p = PayloadOf<SPreviewPayload>(message);
    if (!p.instance)
        return;
    if (p.path)
        p.instance->StartPreviewFromFile(p.path);
    else
        p.instance->StartPreviewFromObject(p.object);
}
} // namespace

void RegisterEngineWorkerJobs()
{
    CVelmoraWorkerThread::SetJob(kMsgMidiProgram, LoadMidiProgram);
    CVelmoraWorkerThread::SetJob(kMsgPreview, StartPreview);
}
