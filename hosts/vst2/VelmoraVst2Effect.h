// The VST2 face of one synth instance: renders host blocks of any length through the host-block
// FIFO, turns host MIDI into the instance's events, maps the 64 host parameters onto the preset's
// host-parameter slots, saves and restores the state as one chunk and answers the host's
// capability and vendor requests. The VST2 plug-in and the standalone program both use it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/HostBlockFifo.h"
#include "engine/MidiEvents.h"
#include "platform/vst2/AudioEffect.h"

class CComplexMidiSynthPreset;
class CMidiSynthEngine;
class CMidiSynthPlugin;
class CParameter;
class CVelmoraVST2Editor;

class CVelmoraVst2Effect : public AudioEffectX, private CHostBlockFifo::IRenderer
{
public:
    static constexpr int kHostParameterCount = 64;
    static constexpr int kEventCapacity = 4096;
    static constexpr int kChunkHeaderSize = 56;

    CVelmoraVst2Effect(audioMasterCallback audioMaster, CMidiSynthPlugin* synth, CMidiSynthEngine* engine);
    ~CVelmoraVst2Effect() override;

    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 blockSize) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setParameterAutomated(VstInt32 index, float value) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool beginSetProgram() override { return false; }
    bool endSetProgram() override { return false; }
    VstInt32 processEvents(VstEvents* events) override;
    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override { return 35200; }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 canDo(char* text) override;
    VstInt32 getPlugCategory() override { return kPlugCategSynth; }
    VstInt32 getNumMidiInputChannels() override { return 16; }
    VstInt32 getNumMidiOutputChannels() override { return 16; }

    // Replaces the pending input events with count records (the standalone program's MIDI).
    void SetEventList(const SMidiEvent* events, int count);

    CMidiSynthPlugin* GetSynthInstance() const { return m_synth; }
    CMidiSynthEngine* GetEngine() const { return m_engine; }
    CVelmoraVST2Editor* GetVst2Editor() const;
    int GetPendingEventCount() const { return m_pendingCount; }
    const SMidiEvent* GetPendingEvents() const { return m_inputEvents.get(); }
    const CHostBlockFifo& GetFifo() const { return m_fifo; }
    // Host events that did not fit into the pending list, since construction.
    int GetDroppedEventCount() const { return m_droppedEvents; }

private:
    int RenderFifoBlock(int need, SMidiEvent* events, int eventCount, float* left, float* right, int hostOffset,
                        int hostFrames) override;
    CParameter* GetTarget(VstInt32 index) const;
    // The host sees an on/off parameter inverted: the tree keeps it as a bypass state.
    static float HostValue(const CParameter* target, float value);
    // The same from the slot's published switch flag, without the tree.
    float HostSlotValue(VstInt32 index, float value) const;
    bool IsEditorOpen() const;
    bool IsAudioThread() const { return m_audioThread.load(std::memory_order_acquire) == std::this_thread::get_id(); }
    void SetTargetValue(CParameter* target, float value, bool smoothed, bool notify);
    // Whether this block is rendered offline: the host says so, or a host that cannot say calls
    // the blocks much faster than they play (a freewheeling export).
    bool RendersOffline(VstInt32 frames);
    int GetProgramCount() const;
    void LoadDefaultPreset();

    CMidiSynthPlugin* m_synth;
    CMidiSynthEngine* m_engine;
    CComplexMidiSynthPreset* m_preset;
    int m_pendingCount = 0;
    int m_outputCount = 0;
    // The output block for the host: the list header and its 4096 entries, each with its record.
    std::unique_ptr<unsigned char[]> m_vstEventBlock;
    std::unique_ptr<VstMidiEvent[]> m_vstMidiEvents;
    VstEvents* m_vstEvents = nullptr;
    char m_programName[32] = {};
    // The host restored a state since its last program selection: the current program is that.
    bool m_stateRestored = false;
    std::unique_ptr<SMidiEvent[]> m_inputEvents;
    std::unique_ptr<SMidiEvent[]> m_outputEvents;
    VstInt32 m_previousTimeFlags = 0;
    CHostBlockFifo m_fifo;
    // Written by the render, read by parameter writes from any thread.
    std::atomic<bool> m_processingStarted{false};
    int m_droppedEvents = 0;
    // The starts and lengths of the last render calls, for a host that does not tell its process
    // level (render's thread only).
    static constexpr int kPaceWindow = 8;
    double m_callStarts[kPaceWindow] = {};
    int m_callFrames[kPaceWindow] = {};
    int m_callCount = 0;
    bool m_freewheeling = false;
    // The sample rate the host set, for the render's pace (set on the host's thread).
    std::atomic<double> m_paceRate{44100.0};
    // The thread of the last render: parameter writes from any other thread take the tree lock.
    std::atomic<std::thread::id> m_audioThread{};
    static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the render stores its thread without a lock");
};

// Makes the effect of one plug-in instance, creating the process-wide engine on first use; null
// when the engine is not ready.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
