#include "foundation/WorkerThread.h"

#include "content/WebService.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/SearchPath.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"

#include <cstring>

namespace
{
template <typename T> T PayloadOf(const SQueueMessage& message)
{
    T value;
    std::memcpy(&value, message.payload, sizeof(T));
    return value;
}

// Web jobs end alike: one job fewer pending, then the caller's completion.
void FinishWebJob(CWebService* client, PFNJobCompletion callback, void* argument)
{
    if (client)
        client->EndJob();
    if (callback && argument)
        callback(argument);
}
} // namespace

CVelmoraWorkerThread::CVelmoraWorkerThread() { m_Queue.Clear(); }

CVelmoraWorkerThread::~CVelmoraWorkerThread() { Stop(); }

int CVelmoraWorkerThread::Run()
{
    while (!IsStopRequested())
    {
        SQueueMessage* message = m_Queue.Read();
        if (!message)
        {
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
    case kMsgMidiProgram:
    {
        auto p = PayloadOf<SMidiProgramPayload>(message);
        if (p.instance)
            p.instance->LoadPresetFromMidiProgram(p.bank, p.program);
        break;
    }
    case kMsgDownload:
    {
        auto p = PayloadOf<SDownloadPayload>(message);
        if (p.client && p.url && p.path)
            p.client->DownloadFile(p.url, p.path, p.token, p.value);
        FinishWebJob(p.client, p.callback, p.argument);
        break;
    }
    case kMsgUpload:
    {
        auto p = PayloadOf<SUploadPayload>(message);
        if (p.client && p.url && p.path)
            p.client->UploadFile(p.path, p.size, p.url, p.token);
        FinishWebJob(p.client, p.callback, p.argument);
        break;
    }
    case kMsgDelete:
    {
        auto p = PayloadOf<SDeletePayload>(message);
        if (p.client && p.target)
            p.client->DeleteTarget(p.target, p.token);
        FinishWebJob(p.client, p.callback, p.argument);
        break;
    }
    case kMsgQuit:
        return false;
    case kMsgWavetableRebuild:
        if (auto* wavetable = static_cast<CVelmoraWavetable*>(PayloadOf<SObjectPayload>(message).object))
            wavetable->RebuildFrames(0, -1);
        break;
    case kMsgWaveformRebuild:
        if (auto* waveform = static_cast<CSingleCycleWaveform*>(PayloadOf<SObjectPayload>(message).object))
            waveform->RebuildTables(71);
        break;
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
    case kMsgPreview:
    {
        auto p = PayloadOf<SPreviewPayload>(message);
        if (p.instance)
        {
            if (p.path)
                p.instance->StartPreviewFromFile(p.path);
            else
                p.instance->StartPreviewFromObject(p.object);
        }
        break;
    }
    default:
        break; // 16, 17, 23, 24 and unknown types: nothing to do
    }
    CMessageQueue::FreeOwnedTexts(message);
    return true;
}
