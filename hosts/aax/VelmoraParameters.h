// The AAX parameters-and-processing object of one plug-in instance: it owns a synth instance,
// publishes the master bypass and the 64 host slots, keeps the preset as the host's "elck" chunk
// and renders host blocks of any length from the host's MIDI packets through the host-block
// FIFO.
#pragma once
#include <atomic>
#include <vector>

#include "engine/HostBlockFifo.h"
#include "engine/MidiEvents.h"
#include "platform/aax/AaxEffect.h"
#include "presettree/QVChunkDataParser.h"

class CMidiSynthPlugin;
class CComplexMidiSynthPreset;
class VelmoraContinuousParameter;

// Answered by Velmora_Parameters only: the GUI of the same module finds its instance through it.
constexpr acfIID IID_Velmora_Parameters = MakeAaxIID(0x42);

class Velmora_Parameters : public AAX_CInstrumentParameters, private CHostBlockFifo::IRenderer
{
public:
    static constexpr int kHostParameterCount = 64;
    static constexpr int kEventCapacity = 512;
    static constexpr const char* kSkinName = "VL 3.5 Tranquil Blue";

    Velmora_Parameters();
    ~Velmora_Parameters() override;

    // The description's creation procedure.
    static AAX_IEffectParameters* Create();
    // The object behind an effect-parameters interface of this module (null for any other).
    static Velmora_Parameters* From(AAX_IEffectParameters* parameters);

    ACFRESULT QueryInterface(const acfIID& iid, void** out) override;

    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* equal) const override;
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) override;

    void RenderAudio(AAX_SInstrumentRenderInfo* info) override;

    CMidiSynthPlugin* GetSynthInstance() const { return m_synth; }
    CComplexMidiSynthPreset* GetPreset() const { return m_preset; }
    // The host parameter of a slot (null before initialisation or for a slot not registered).
    VelmoraContinuousParameter* GetSlotParameter(int slot) const;
    // The slot an identifier names, -1 when none.
    int FindSlot(AAX_CParamID id) const;
    double GetLastHostTempo() const { return m_tempo; }
    // Packets past the event buffer, dropped.
    uint32_t GetDroppedPacketCount() const { return m_droppedPackets.load(std::memory_order_relaxed); }
    const CHostBlockFifo& GetFifo() const { return m_fifo; }

protected:
    AAX_Result EffectInit() override;
    const char* MasterBypassID() const override;

private:
    int RenderFifoBlock(int need, SMidiEvent* events, int eventCount, float* left, float* right, int hostOffset,
                        int hostFrames) override;
    // Writes the preset into the object's own parser; the serialised size with the header.
    int PrepareChunk() const;
    void ApplyHostSampleRate();
    void RefreshSlots();

    CMidiSynthPlugin* m_synth = nullptr;
    CComplexMidiSynthPreset* m_preset = nullptr;
    mutable QVChunkDataParser m_parser;
    mutable int32_t m_chunkSize = 0;
    double m_tempo = 120.0;
    SMidiEvent m_events[kEventCapacity] = {};
    int m_eventCount = 0;
    std::atomic<uint32_t> m_droppedPackets{0};
    CHostBlockFifo m_fifo;
    // The input as the render sees it: aligned to the render's first frame and zero-padded.
    std::vector<float> m_inputCopy[2];
    const float* m_hostInput[2] = {};
    int m_hostFrames = 0;
    VelmoraContinuousParameter* m_slots[kHostParameterCount] = {};
};
