// For targets that drive the VST2 plug-in as a host does: one effect made through the plug-in's
// own creation path, kept for the life of the process and closed at exit.
#pragma once
#include "FuzzSupport.h"

#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "hosts/vst2/Vst2Module.h"
#include "modules/SoundModules.h"
#include "presettree/ParameterMetadata.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace fuzzsupport
{
// A host that answers the questions a render asks and takes the events the effect sends.
inline VstIntPtr Vst2HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    case audioMasterProcessEvents:
        if (const auto* events = static_cast<const VstEvents*>(ptr))
        {
            VstEvent* const* entries = VstEventEntries(events);
            for (VstInt32 i = 0; i < events->numEvents; ++i)
                if (!entries[i] || entries[i]->type != kVstMidiType)
                    Fail("the effect sent an event that is not MIDI");
        }
        return 1;
    default:
        return 0;
    }
}

inline void CloseEffect(CVelmoraVst2Effect* effect)
{
    if (effect)
        effect->dispatcher(effClose, 0, 0, nullptr, 0.0f);
}

inline CVelmoraVst2Effect* OpenEffect()
{
    SetUpHome();
    static const bool registered = (RegisterSoundModules(), true);
    (void)registered;
    AudioEffect* made = createEffectInstance(Vst2HostCallback);
    auto* effect = dynamic_cast<CVelmoraVst2Effect*>(made);
    if (!effect)
        Fail("the VST2 plug-in made no effect");
    effect->GetSynthInstance()->SetLoadFadeWaitScale(0.0f);
    effect->dispatcher(effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    effect->dispatcher(effSetBlockSize, 0, 256, nullptr, 0.0f);
    effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
    return effect;
}

inline CVelmoraVst2Effect*& EffectSlot()
{
    static CVelmoraVst2Effect* effect = nullptr;
    return effect;
}

inline void EndEffect()
{
    CloseEffect(EffectSlot());
    EffectSlot() = nullptr;
    ReleaseVst2Module();
    FreeParameterMetadata();
}

// The target's one effect (inputs reach it one after another, as a host's loads do).
inline CVelmoraVst2Effect& Effect()
{
    if (!EffectSlot())
    {
        EffectSlot() = OpenEffect();
        SetLogThreshold(LOG_DISABLED);
        std::atexit(EndEffect);
    }
    return *EffectSlot();
}

inline std::vector<uint8_t> EffectChunk(CVelmoraVst2Effect& effect, bool isPreset)
{
    void* data = nullptr;
    const VstIntPtr size = effect.dispatcher(effGetChunk, isPreset ? 1 : 0, 0, &data, 0.0f);
    if (size <= 0 || !data)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Renders a few blocks; every sample must be a number.
inline void RenderEffect(CVelmoraVst2Effect& effect, int blocks, int frames)
{
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* outputs[2] = {left.data(), right.data()};
    for (int b = 0; b < blocks; ++b)
    {
        effect.getAeffect()->processReplacing(effect.getAeffect(), nullptr, outputs, frames);
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(left[size_t(i)]) || !std::isfinite(right[size_t(i)]))
                Fail("the effect rendered a sample that is not a number");
    }
}

// Hands MIDI events to the effect as a host does: a block of pointers past the two declared.
inline void SendEffectEvents(CVelmoraVst2Effect& effect, std::vector<VstMidiEvent>& events)
{
    std::vector<unsigned char> block(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = VstInt32(events.size());
    VstEvent** entries = VstEventEntries(list);
    for (size_t i = 0; i < events.size(); ++i)
        entries[i] = reinterpret_cast<VstEvent*>(&events[i]);
    effect.dispatcher(effProcessEvents, 0, 0, list, 0.0f);
}
} // namespace fuzzsupport
