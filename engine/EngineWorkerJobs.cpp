/*
 * Routes three queue message types to the synth instance calls that serve them: registration gives
 * the worker one handler per type, and each handler copies its payload out of the message and does
 * nothing when the instance pointer is null.
 */
#include "engine/EngineWorkerJobs.h"

#include "dsp/AudioBuffer.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"

#include <cstring>

namespace
{
// Copies bytes instead of casting the payload pointer, so the payload need not be aligned for T; T
// must be trivially copyable and fit in the payload.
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
        static_cast<CMidiSynthPlugin*>(p.instance)->RunWorkerProgramLoad(p.bank, p.program);
}

void BuildVoices(const SQueueMessage& message)
{
    const auto p = PayloadOf<SVoiceBuildPayload>(message);
    if (p.instance)
        static_cast<CMidiSynthPlugin*>(p.instance)->RunWorkerVoiceBuild();
}

// The message holds a reference on the instance and the audio; the worker releases them after
// this returns.
void LoadPreview(const SQueueMessage& message)
{
    const auto p = PayloadOf<SPreviewPayload>(message);
    auto* instance = static_cast<CMidiSynthPlugin*>(p.instance);
    if (!instance)
        return;
    // A path wins; the audio object is used only without one.
    if (p.path)
        instance->LoadPreviewFile(p.path);
    else
        instance->LoadPreviewResource(static_cast<CAudioBuffer*>(p.object));
}
} // namespace

void RegisterEngineWorkerJobs()
{
    CVelmoraWorkerThread::SetJob(kMsgMidiProgram, LoadMidiProgram);
    CVelmoraWorkerThread::SetJob(kMsgPreview, LoadPreview);
    CVelmoraWorkerThread::SetJob(kMsgVoiceBuild, BuildVoices);
}
