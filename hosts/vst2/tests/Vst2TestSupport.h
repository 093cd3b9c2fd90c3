// A host callback that records what the effect asks of its host, and effects made through the
// plug-in's own creation path.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "hosts/vst2/VelmoraVst2Effect.h"

namespace vst2test
{
// One call as the host received it. The text is filled for audioMasterCanDo alone, where the
// pointer is a string, and stays empty for other opcodes.
struct SCall
{
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
    std::string text;
};

// Calls and sent are appended to under HostLock. The other three are the answers the callback
// gives: until giveTime is turned on, a time query gets 0.
struct SHostState
{
    std::vector<SCall> calls;
    VstTimeInfo time{};
    bool giveTime = false;
    int processLevel = kVstProcessLevelRealtime;
    std::vector<VstMidiEvent> sent;
};

// An inline function's static is one object for the whole program, so the callback and the tests
// see the same state.
inline SHostState& Host()
{
    static SHostState state;
    return state;
}

// The effect calls its host from the render's thread (MIDI out) and from the editor's (display
// updates) at once, as a real host sees it: the records are kept under this lock.
inline std::mutex& HostLock()
{
    static std::mutex lock;
    return lock;
}

inline VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    SHostState& host = Host();
    SCall call{opcode, index, value, opt, {}};
    if (opcode == audioMasterCanDo && ptr)
        call.text = static_cast<const char*>(ptr);
    // The render's routine questions are answered but not kept: tests look at the rest.
    if (opcode != audioMasterGetTime && opcode != audioMasterGetCurrentProcessLevel)
    {
        // This lock ends with the block. The mutex is not recursive, so taking it again in the
        // MIDI case below while still holding it would deadlock.
        const std::lock_guard<std::mutex> scope(HostLock());
        host.calls.push_back(call);
    }
    switch (opcode)
    {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        // The address points into the static state, so it stays valid after the callback returns.
        return host.giveTime ? reinterpret_cast<VstIntPtr>(&host.time) : 0;
    case audioMasterGetCurrentProcessLevel:
        return host.processLevel;
    case audioMasterProcessEvents:
        if (const auto* events = static_cast<const VstEvents*>(ptr))
        {
            // Events are copied because the effect's list need only last for the call. The call
            // itself was already recorded above, so MIDI out shows in both lists.
            const std::lock_guard<std::mutex> scope(HostLock());
            for (int i = 0; i < events->numEvents; ++i)
                host.sent.push_back(*reinterpret_cast<const VstMidiEvent*>(VstEventEntries(events)[i]));
        }
        return 1;
    case audioMasterCanDo:
        return ptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
    default:
        return 0;
    }
}

inline void ResetHost()
{
    const std::lock_guard<std::mutex> scope(HostLock());
    Host() = SHostState{};
}

// The calls of the given opcodes only.
inline std::vector<SCall> CallsOf(std::initializer_list<VstInt32> opcodes)
{
    const std::lock_guard<std::mutex> scope(HostLock());
    std::vector<SCall> out;
    // Keeps the order in which the calls arrived, whatever the order of the opcodes given. The
    // result is a copy, usable after the lock is released.
    for (const SCall& c : Host().calls)
        for (VstInt32 o : opcodes)
            if (c.opcode == o)
                out.push_back(c);
    return out;
}

// Ends an effect with effClose, the host's closing call, in place of a plain delete.
struct SEffectDeleter
{
    void operator()(CVelmoraVst2Effect* effect) const
    {
        if (effect)
            effect->dispatcher(effClose, 0, 0, nullptr, 0.0f);
    }
};
using EffectPtr = std::unique_ptr<CVelmoraVst2Effect, SEffectDeleter>;

// Returns an effect that is not yet switched on: a test that renders sends effMainsChanged itself.
// The block size is set to 512, so that is the largest frame count to pass to Render.
inline EffectPtr MakeEffect(float rate = 44100.0f)
{
    AudioEffect* made = createEffectInstance(HostCallback);
    // The cast of a null pointer is null too, so one check covers a failed creation and an
    // unexpected type. EXPECT is used because ASSERT cannot appear in a function that returns a
    // value; callers assert on the null.
    auto* effect = dynamic_cast<CVelmoraVst2Effect*>(made);
    EXPECT_NE(effect, nullptr);
    if (!effect)
        return nullptr;
    effect->GetSynthInstance()->SetLoadFadeWaitScale(0.0f);
    effect->dispatcher(effSetSampleRate, 0, 0, nullptr, rate);
    effect->dispatcher(effSetBlockSize, 0, 512, nullptr, 0.0f);
    return EffectPtr(effect);
}

// Midi(0x90, 69, 100, 0) is a note-on for note 69 at velocity 100 on the block's first frame. The
// casts keep the bit pattern of a status such as 0x90, which exceeds a signed char.
inline VstMidiEvent Midi(int status, int data1, int data2, int delta)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    return e;
}

// Hands the events to the effect as a host does.
inline void SendEvents(CVelmoraVst2Effect& effect, std::vector<VstMidiEvent>& events)
{
    // VstEvents ends in a short pointer array, so the list is built in a byte buffer with room for
    // one further pointer per event.
    std::vector<unsigned char> block(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = static_cast<VstInt32>(events.size());
    // The entries point into the caller's vector, which must stay unchanged until the dispatcher
    // returns.
    for (size_t i = 0; i < events.size(); ++i)
        VstEventEntries(list)[i] = reinterpret_cast<VstEvent*>(&events[i]);
    effect.dispatcher(effProcessEvents, 0, 0, list, 0.0f);
}

// Output is appended, not replaced, so repeated calls build one long signal: 48 calls of 512
// frames leave 24576 samples. A null vector discards that channel.
inline void Render(CVelmoraVst2Effect& effect, int frames, std::vector<float>* left, std::vector<float>* right = nullptr)
{
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    float* outputs[2] = {l.data(), r.data()};
    effect.getAeffect()->processReplacing(effect.getAeffect(), nullptr, outputs, frames);
    if (left)
        left->insert(left->end(), l.begin(), l.end());
    if (right)
        right->insert(right->end(), r.begin(), r.end());
}

// The effect only lends a pointer to its chunk, so the bytes are copied out at once. An empty
// vector means that no chunk was given.
inline std::vector<uint8_t> StateOf(CVelmoraVst2Effect& effect)
{
    void* data = nullptr;
    const VstIntPtr size = effect.dispatcher(effGetChunk, 1, 0, &data, 0.0f);
    if (size <= 0 || !data)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
}  // namespace vst2test
