// The VST2 effect hosted in-process, as the standalone program's playback drives it: its host callback
// answers the time information from the standalone's transport, passes editor size requests on and
// hands the effect's outgoing MIDI to the MIDI output; every other request goes nowhere.
#pragma once
#include <functional>
#include <memory>

#include "hosts/standalone/StandaloneEffect.h"
#include "platform/vst2/VstInterface.h"

class CMidiOutputSender;
class CMidiSynthEngine;
class CMidiSynthPlugin;
class CVelmoraVst2Effect;

class CVst2EffectAdapter : public IStandaloneEffect
{
public:
    // One per process: the host callback finds it through a process-wide pointer.
    CVst2EffectAdapter(CMidiSynthPlugin* synth, CMidiSynthEngine* engine, const SStandaloneTimeInfo* time);
    ~CVst2EffectAdapter() override;

    void SetEventList(SMidiEvent* events, int count) override;
    void ProcessReplacing(float** inputs, float** outputs, int frames) override;
    void Resume(int sampleRate, int blockFrames) override;
    void Suspend() override;
    void LockPresetTree() override;
    void UnlockPresetTree() override;
    int GetActiveVoiceCount() override;

    CVelmoraVst2Effect* GetEffect() const { return m_effect.get(); }
    // The editor asks for another size (width, height); the main window follows.
    void SetSizeHandler(std::function<void(int, int)> handler) { m_onSize = std::move(handler); }
    // Where the effect's outgoing MIDI goes (set before playback starts); none: nowhere.
    void SetMidiOutput(CMidiOutputSender* output) { m_midiOutput = output; }

    static VstIntPtr StandaloneHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                            float opt);

private:
    CMidiSynthPlugin* m_synth;
    const SStandaloneTimeInfo* m_time;
    std::unique_ptr<CVelmoraVst2Effect> m_effect;
    VstTimeInfo m_timeInfo {};
    std::function<void(int, int)> m_onSize;
    CMidiOutputSender* m_midiOutput {nullptr};
};
