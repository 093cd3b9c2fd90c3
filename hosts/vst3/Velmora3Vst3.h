// The one object a VST3 host sees for each plug-in instance: component, processor and edit
// controller in one, with MIDI mapping. It owns a synth instance, publishes the preset's 64 host
// parameters, a program change and per-channel MIDI controller parameters, keeps the sound in
// the host's project and renders host blocks of any length through the host-block FIFO.
#pragma once
#include <atomic>
#include <thread>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/HostBlockFifo.h"
#include "engine/MidiEvents.h"
#include "hosts/vst3/Vst3Identity.h"
#include "platform/vst3/SingleComponentEffect.h"

class CMidiSynthPlugin;
class CVelmoraVST3Editor;

namespace CorvaneAudio
{
class Velmora3Vst3 : public Steinberg::Vst::SingleComponentEffect,
                     public Steinberg::Vst::IMidiMapping,
                     private CHostBlockFifo::IRenderer
{
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using uint32 = Steinberg::uint32;
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;

    static constexpr int kHostParameterCount = 64;
    static constexpr int kEventListSize = 1024;
    static constexpr int kInitialStateBuffer = 32768;
    static constexpr int kInitialProcessingFrames = 8192;

    Velmora3Vst3(CMidiSynthPlugin* synth, uint32_t uniqueId);
    ~Velmora3Vst3() override;

    // The factory's creation function: null while the engine is not ready.
    static Steinberg::FUnknown* CreateInstance(void* context);

    bool isTypeOf(const char* name, bool askBaseClass = true) const override;
    const char* isA() const override { return "Velmora3Vst3"; }

    tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    tresult initialize(Steinberg::FUnknown* context) override;
    tresult terminate() override;
    tresult getState(Steinberg::IBStream* state) override;
    tresult setState(Steinberg::IBStream* state) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    ParamValue getParamNormalized(ParamID id) override;
    // The entries of the program list: the programs of MIDI bank 0 (at least one).
    int GetProgramCount() const { return m_programCount; }
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                  Steinberg::Vst::String128 string) override;
    tresult getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 busIndex,
                         int32 channel, Steinberg::Vst::UnitID& unitId) override;
    tresult getMidiControllerAssignment(int32 busIndex, Steinberg::int16 channel,
                                        Steinberg::Vst::CtrlNumber midiControllerNumber, ParamID& id) override;
    Steinberg::IPlugView* createView(Steinberg::FIDString name) override;

    tresult setActive(Steinberg::TBool state) override;
    tresult setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult process(Steinberg::Vst::ProcessData& data) override;
    uint32 getProcessContextRequirements() override;

    CMidiSynthPlugin* GetSynthInstance() const { return m_synth; }
    // The editor the last createView made, held until the next one or the end of the object.
    CVelmoraVST3Editor* GetEditor() const { return m_editor; }
    // Retitles the 64 host parameters from their slots and asks the host to re-read them.
    void RefreshHostParametersAndRestart();
    const CHostBlockFifo& GetFifo() const { return m_fifo; }
    // Events the host sent while the list was full (dropped, not rendered).
    uint32_t GetDroppedEventCount() const { return m_droppedEvents; }
    int GetQueuedEventCount() const { return m_inCount; }
    int GetProcessingCapacity() const { return m_capacity; }

private:
    int RenderFifoBlock(int need, SMidiEvent* events, int eventCount, float* left, float* right, int hostOffset,
                        int hostFrames) override;
    void LoadStartupPreset();
    void AddParameters();
    void RefreshHostParameters();
    void AllocateProcessingBuffers(int frames);
    void FreeProcessingBuffers();
    void QueueEvent(const SMidiEvent& event);
    void ApplyParameterChanges(Steinberg::Vst::IParameterChanges* changes);
    void ReportLoadedValues(Steinberg::Vst::IParameterChanges* changes);
    void QueueNoteEvents(Steinberg::Vst::IEventList* events, int frames);
    void ApplyTransport(const Steinberg::Vst::ProcessContext& context);

    // instanceGoes: the object ends or terminates; a view the host still holds lets the instance go.
    void ReleaseEditor(bool instanceGoes);

    CMidiSynthPlugin* m_synth;
    uint32_t m_uniqueId;
    CVelmoraVST3Editor* m_editor = nullptr;
    ParamID m_controllerTable[16][130] = {};
    int m_programCount = 1;
    // The instance's finished-load count the host parameters last showed.
    std::atomic<uint32_t> m_shownLoads{0};
    // The finished-load count the render last reported to the host through its output changes.
    uint32_t m_reportedLoads = 0;
    // The thread of the last process call: a program selection there goes the render's road.
    std::atomic<std::thread::id> m_audioThread{};
    // The thread that initialised the object: the host's GUI thread, where a program selection
    // may load before it returns.
    std::atomic<std::thread::id> m_guiThread{};
    // The host's GUI thread, and not the render's: where the editor and the tree may be touched.
    bool IsGuiThread() const;
    // A program set on a thread that neither is the GUI's nor could hand it to the worker: the
    // next block queues it as a program change (-1: none).
    std::atomic<int> m_pendingProgram{-1};
    std::vector<SMidiEvent> m_inEvents, m_outEvents;
    int m_inCount = 0;
    uint32_t m_droppedEvents = 0;
    std::vector<uint8_t> m_stateBuffer;
    CHostBlockFifo m_fifo;
    // The input as the render sees it: aligned to the render's first frame and zero-padded.
    std::vector<float> m_inputCopy[2];
    int m_capacity = 0;
    int m_maxBlock = 0;
    // Per call: the host's input and output event list, for the renders of the FIFO.
    const float* m_hostInput[2] = {};
    int m_hostFrames = 0;
    Steinberg::Vst::IEventList* m_hostOutputEvents = nullptr;
    bool m_midiOutput = false;
    bool m_active = false;
    // Transport of the previous call.
    uint32_t m_lastState = 0;
    int32_t m_lastPosition = 0;
    float m_tempo = 120.0f;
    int m_numerator = 4, m_denominator = 4;
};
}  // namespace CorvaneAudio
