// The runtime of one layer: its voice pool grouped into note slots, note records and voice
// stealing, its modulation source table, and the output stage its voices mix into.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/PeakDetector.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiEvents.h"
#include "presettree/ChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/Parameter.h"

class CComplexMidiSynth;
class ILayerArpeggiator;
class ILayerSequencer;
class CMIDISynth;
class CMidiLayer;
class CMidiSynthEngine;
class CMidiSynthPlugin;
class IRenderContext;
class CParameterValueList;

// The layer's settings as read from its node ("bp", "vcpl", "vsmd", ...). Continuous values
// are already evaluated with the layer's modulation values (fixed-point ones keep 0..16256).
struct SLayerSettings
{
    int bypass = 0;            // "bp"
    int solo = 0;              // "solo"
    // Read by the worker's voice builds beside the render, which writes them every block.
    CRelaxedInt32 polyphonyChoice = 6;   // "vcpl": polyphony 2 x value + 4
    int midiChannel = 16;      // "pmic": 0-15, 16 omni, 17 all channels
    CRelaxedInt32 voiceMode = 1;         // "vall"
    float glideTime = 0.0f;    // "pmtm", 0..16256
    int glideCurve = 0;        // "pmst"
    int playMode = 0;          // "plmd"
    int glideType = 0;         // "pmtp"
    int legato = 0;            // "lega"
    int stealMode = 0;         // "vsmd"
    int pitchBendRange = 2;    // "pbrn"
    int unisonMode = 0;        // "unmd"
    int unisonCount = 0;       // "vcun"
    float unisonPanSpread = 0.0f;       // "unps", 0..1
    float unisonDetune = 0.0f;          // "tntp", 0..16256
    float unisonCutoffSpread = 0.0f;    // "uncs", 0..1
    float unisonWaveSpread = 0.0f;      // "unws", 0..1
    float unisonVelocitySpread = 0.0f;  // "unvs", 0..16256
    float velocityVariation = 0.0f;     // "unve", 0..16256
    float voiceVolume = 1.0f;           // "vovl", 0..1
    float voicePan = 0.5f;              // "vopn", 0..1 (0.5 centre)
    float voiceTune = 8192.0f;          // "voct", 0..16256
    int panLaw = 0;                     // "pant"
    float headroom = 0.0f;              // "amhd", 0..1
    int clip = 1;                       // "clip"
    float layerGain = 0.5f;             // "lygn", 0..1
    int generation = 2;                 // "appl"
    int keyZoneLow = 0, keyZoneHigh = 127;        // "kzls" .. "kzhe"
    int velocityZoneLow = 0, velocityZoneHigh = 127;  // "vzls" .. "vzhe"
    float keyZoneGain[128];             // gain by note, derived from the key zone
    float velocityZoneGain[128];        // gain by velocity
    int midiOutputChannel = 0;          // 0 none, else channel 1-16
    float mainLevel = 1.0f;             // the three output levels the instance mixes with
    float fxSend1 = 0.0f;
    float fxSend2 = 0.0f;
    int arpeggiatorOff = 1;
    int sequencerOff = 1;

    SLayerSettings()
    {
        for (float& g : keyZoneGain)
            g = 1.0f;
        for (float& g : velocityZoneGain)
            g = 1.0f;
    }
};

// Which module of the layer feeds which: the render order, the modules routed to the layer
// output and, per module input port, the modules connected to it (indexes into the module list).
struct SModuleRouting
{
    static constexpr int kMaxModules = 32;
    static constexpr int kMaxPorts = 8;
    int renderCount = 0;
    int8_t renderOrder[kMaxModules] = {};
    int outputCount = 0;
    int8_t outputs[kMaxModules] = {};
    int8_t inputCount[kMaxModules] = {};
    int8_t sourceCount[kMaxModules][kMaxPorts] = {};
    int8_t sources[kMaxModules][kMaxPorts][kMaxModules] = {};
};

// Creates the per-voice module for module node `node` (index in the layer's module list).
typedef CMIDISynth* (*PFNVoiceModuleFactory)(void* context, CChunkInstance* node, int moduleIndex,
                                              CMidiSynthPlugin* instance, CMidiLayer* layer, CComplexMidiSynth* voice);

struct SNoteRecord;

// One note's group of voices: the main voice, then its unison voices.
struct SVoiceSlot
{
    CComplexMidiSynth* voices[8] = {};
    SNoteRecord* record = nullptr;
};

struct SNoteRecord
{
    SNoteRecord* previous = nullptr;
    SNoteRecord* next = nullptr;
    SVoiceSlot* slot = nullptr;
    int16_t index = 0;
    int16_t note = -1;
    int16_t velocity = 0;
    int16_t layerIndex = 0;
    int16_t channel = -1;
};

class CMidiLayer : public CChunkObject, public CPeakDetector, public ILayerRuntime
{
public:
    // Tests compare voices rendered in groups with voices rendered one after another (the default
    // groups them); not for the audio path.
    static void SetVoiceGroupingForTesting(bool on);
    static bool IsVoiceGroupingOn();
    static constexpr int kMaxSlots = 64;
    static constexpr int kMaxUnison = 8;
    static constexpr int kEventCapacity = 2048;
    static constexpr int kModuleSliceFloats = 2048;
    // The layer's mix (interleaved stereo) and its saturation and post-stage buffers.
    static constexpr int kStageBufferFloats = 4096;
    static constexpr int kMaxModules = SModuleRouting::kMaxModules;
    static constexpr int kFirstVoiceSource = 26;
    static constexpr int kVoiceSourceCount = 11;
    static constexpr int kFirstGeneratorSource = 37;

    CMidiLayer(int layerIndex, int sampleRate, CChunkInstance* layerNode, CMidiSynthPlugin* instance,
               CMidiSynthEngine* engine);
    // A layer runtime bound to its node before an instance takes it.
    CMidiLayer(int layerIndex, CChunkInstance* layerNode) : CMidiLayer(layerIndex, 44100, layerNode, nullptr, nullptr) {}
    ~CMidiLayer() override;

    // Settings and polyphony.
    SLayerSettings& GetSettings() { return m_settings; }
    const SLayerSettings& GetSettings() const { return m_settings; }
    void SetPolyphony(int polyphony, bool mono, int unisonCount);
    static int SlotCountFor(int polyphony, bool mono, int unisonCount);
    static int VoicePoolSize(int polyphony, bool mono, int unisonCount);
    void UpdatePolyphony(bool force);
    // A voice pool grown or shrunk by the worker, aside: the look at what the settings ask for
    // under the whole tree lock, the new voices built with the tree held beside the render (the
    // render plays the old pool meanwhile), the placing under the whole lock again, brief, and
    // the freeing of the voices that left after it.
    struct SVoicePoolBuild
    {
        int size = 0;  // the pool the settings ask for
        int from = 0;  // the pool's size at the look
        std::vector<CComplexMidiSynth*> built;
        std::vector<CComplexMidiSynth*> freed;
    };
    bool LookAtVoicePool(SVoicePoolBuild& build) const;
    void BuildVoicesAside(SVoicePoolBuild& build);
    // False when the pool moved since the look (nothing placed). The slots follow the placed
    // pool at the next UpdatePolyphony(true), under the same hold.
    bool PlaceVoicePool(SVoicePoolBuild& build);
    void UpdateParameters();
    // Fills the settings from the layer node's parameters (nothing without a node).
    void ReadSettingsFromNode();
    // Per-voice parameters ("vovl", "vopn", "voct", "unps") evaluated with a voice's values;
    // false without a node, leaving the layer's settings in force.
    bool EvaluateVoiceParameters(SModulationValues* values, float* volume, float* pan, float* tune, float* spread);
    void SetSampleRate(int rate);
    void SetBlockSize(int frames, int subBlock);
    void StartPlayback(bool clear, bool b = false);
    void ClearBuffers();
    void Rewind();
    void RequestRelease(bool kill);
    bool IsAudible() const;
    int GetLayerIndex() const override { return m_layerIndex; }
    ILayerRuntime* GetLayerRuntime() override { return this; }
    void SetLayerIndex(int index) { m_layerIndex = index; }
    // Inside a render neither the settings nor the controllers move: worked out once per render
    // (per channel for the bend), for every voice and module that asks.
    int GetMidiChannelSetting() const
    {
        return (m_rendering && m_channelSettingTick == m_renderTick) ? m_channelSetting : ComputeMidiChannelSetting();
    }
    int GetPitchBendOffset(int channel) const
    {
        return (m_rendering && m_bendTick == m_renderTick && m_bendChannel == channel) ? m_bendOffset
                                                                                       : ComputePitchBendOffset(channel);
    }
    int GetVoicePitch(int noteValue, int unisonIndex) const;
    float GetUnisonCutoffSpread() const { return m_settings.unisonCutoffSpread; }
    // The layer's glide time "pmtm" (null without a node): a voice evaluates it with its own
    // modulation values at each gliding note.
    CParameter* GetGlideTimeParameter() const;
    float GetUnisonWaveSpread() const { return m_settings.unisonWaveSpread; }
    float GetUnisonVelocitySpread() const { return m_settings.unisonVelocitySpread; }
    float GetVelocityVariation() const { return m_settings.velocityVariation; }
    void GetPreviewTiming(int* note, bool* arpeggiated, float* length, float* tail);

    // Modulation sources.
    SModulationValues* GetModulationValues() { return &m_modulationValues; }
    int GetModulationSourceCount() const { return static_cast<int>(m_sourceIds.size()); }
    int FindModulationSourceIndex(const char* id) const override;
    void SetSourceNumber(const char* id, int number);
    // The layer's sources by number: the instance's 26, none for the per-voice 26 to 36 (their
    // values live in the voices), then the layer-wide generators.
    const std::vector<class CModulationSource*>& GetModulationSources() const { return m_sources; }
    // Registers a source under an id at a number (appended when the position is negative or
    // past the end); the later numbers move up one. A generator source, or any source given
    // its node, also gets one per-voice generator in every voice. The layer owns it from here on.
    void AddModulationSource(class CModulationSource* source, const char* id, int position,
                             class CModulationSourceChunkInstance* node = nullptr);
    // Removes a generator source (number 37 on) from the layer and every voice.
    void RemoveModulationSourceAt(int number);
    void OnSourceNodeAdded(class CModulationSourceChunkInstance* node, int position) override;
    void OnSourceNodeRemoved(class CModulationSourceChunkInstance* node, int number) override;
    void OnSourceNodesChanged() override { SyncSourcesWithTree(); }
    void OnModuleNodesChanged() override { SyncModulesWithTree(); }
    // The main voice of the current slot while its note lasts; null otherwise.
    void* GetCurrentVoice() const override;
    bool CopyCurrentVoiceSources(std::vector<class CModulationSource*>& out) const override;
    const char* GetModulationSourceId(int number) const;
    CParameterValueList* GetModulationSourceNames(bool force) override;
    const float* const* GetLatestVoiceSources() override;
    // The main voice's source values as the audio thread published them after its last render,
    // for the editor: each stored and read relaxed (a value stands alone). Copies up to count
    // values into out; 0 while no note sounds.
    int ReadPublishedVoiceValues(float* out, int count) const;
    // One source of the main voice as published after the last render: its value, range and
    // position (a generator's stage or step plus its phase; 0 for other sources), and the voice
    // as a token that changes when another voice becomes the main one. False while no note
    // sounds or past the voice's sources.
    struct SPublishedSource
    {
        float value = 0.0f;
        float minimum = 0.0f;
        float maximum = 1.0f;
        float position = 0.0f;
        const void* voice = nullptr;
    };
    bool ReadPublishedSource(int number, SPublishedSource* out) const;
    // The highest value a source published since the last take (the value as it stands when no
    // render came between); 0 past the voice's sources.
    float TakePublishedPeak(int number);
    // The note velocity (0..127) of the main voice as published after the last render; -1 while no note sounds.
    int ReadPublishedVelocity() const { return m_publishedVelocity.load(std::memory_order_relaxed); }
    // The note (0..127) of the main voice as published after the last render; -1 while no note sounds.
    int ReadPublishedPitch() const { return m_publishedPitch.load(std::memory_order_relaxed); }
    void MarkSourceNamesDirty() { m_namesDirty = true; }
    void InvalidateSourceNames() override { m_namesDirty = true; }
    bool AreSourceNamesInvalid() const { return m_namesDirty; }
    // Module kind of a generator source (5 ADSR, 6 multi-stage); -1 when none.
    int GetSourceModuleKind(int sourceNumber) const override;
    // Generator sources (numbers 37 on) follow the layer node's modulation-source collection.
    void SyncSourcesWithTree();
    // The insert rack follows the layer node's effect rack node.
    void SyncRackWithTree();
    class IEffectRack* GetEffectRack() const { return m_rack; }
    int GetGeneratorCount() const { return static_cast<int>(m_generatorNodes.size()); }
    class CModulationSourceChunkInstance* GetGeneratorNode(int k) const { return m_generatorNodes[k]; }
    // The layer-wide instance of generator k, or null.
    class CModulationSource* GetLayerGenerator(int k) const
    {
        return (k >= 0 && k < static_cast<int>(m_layerGenerators.size())) ? m_layerGenerators[size_t(k)] : nullptr;
    }
    // The same instance as a per-voice module, resolved when the generators are built; or null.
    CMIDISynth* GetLayerGeneratorSynth(int k) const
    {
        return (k >= 0 && k < static_cast<int>(m_layerGeneratorSynths.size())) ? m_layerGeneratorSynths[size_t(k)]
                                                                                : nullptr;
    }

    // Modules: every voice holds one per-voice module per layer module.
    void SetModuleFactory(PFNVoiceModuleFactory factory, void* context)
    {
        m_moduleFactory = factory;
        m_moduleFactoryContext = context;
    }
    // False when the module buffer area has no slice left for another module.
    bool AddModule(CChunkInstance* moduleNode, int position);
    void RemoveModule(int moduleIndex);
    // The same by module node (as the module collection names them).
    void RemoveModule(CChunkInstance* moduleNode) { RemoveModule(FindModuleIndex(moduleNode)); }
    void ReplaceModule(CChunkInstance* moduleNode, int from) { ReplaceModule(FindModuleIndex(moduleNode), from); }
    int FindModuleIndex(const CChunkInstance* moduleNode) const
    {
        for (int i = 0; i < m_moduleCount; ++i)
            if (m_moduleNodes[i] == moduleNode)
                return i;
        return -1;
    }
    void ReplaceModule(int moduleIndex, int from);
    int GetModuleCount() const { return m_moduleCount; }
    CMIDISynth* CreateVoiceModule(CChunkInstance* node, int moduleIndex, CComplexMidiSynth* voice);
    SModuleRouting& GetRouting() { return m_routing; }
    // With a layer node: the per-voice modules follow the node's module collection (modules of
    // nodes that stay keep their state, those of nodes that left go), and the routing snapshot
    // follows its render list and port connections.
    void SyncModulesWithTree();
    void RebuildRoutingFromTree();
    // Module nodes entered within an editor's edit get their voices' modules once the edit has
    // let the tree go: taken under the tree lock (each node held), built off it, placed under it
    // again into the voices whose slots are still empty. Built modules not placed are deleted.
    struct SPendingModules
    {
        CChunkInstance* nodes[kMaxModules] = {};
        int positions[kMaxModules] = {};
        int count = 0;
        std::vector<CComplexMidiSynth*> voices;
        std::vector<CMIDISynth*> built; // voices x count
    };
    bool HasUnbuiltModules() const;
    void TakeUnbuiltModules(SPendingModules& pending);
    void BuildPendingModules(SPendingModules& pending);
    void PlacePendingModules(SPendingModules& pending);
    CChunkInstance* GetModuleNode(int index) const
    {
        return index >= 0 && index < m_moduleCount ? m_moduleNodes[index] : nullptr;
    }
    class CSynthModuleCollectionChunkInstance* GetModuleCollection() const;
    float* GetModuleBuffer(int moduleIndex) { return m_moduleBuffers + moduleIndex * kModuleSliceFloats; }

    // Notes.
    void HandleMidiInput(SMidiEvent* events, int count);
    void ScheduleEvents();
    void StartNote(const SNoteEvent& event);
    void ReleaseNote(const SNoteEvent& event);
    SVoiceSlot* AllocateSlot(int channel, int note);
    int ChooseStealSlot(int note);
    void MoveSlotToEnd(int index);
    // Moves the slot at index to last, the slots between down one place; the moved slot's record is left as it was.
    void RotateSlot(int index, int last);
    void FreeNoteRecord(SNoteRecord* record);
    int FindHeldNote(int note, int channel) const;
    bool IsInZone(int note, int velocity) const;
    void ResetNoteRecords();
    void SetCurrentSlot(SVoiceSlot* slot);
    // A voice of the layer's modules and generators, not yet in the pool.
    CComplexMidiSynth* MakeVoice(int index);
    void SetKeySwitch(int note) { m_keySwitch = note; }
    int GetKeySwitch() const { return m_keySwitch; }

    // Rendering.
    bool Render(int flag, const float* input, float* outLeft, float* outRight, bool add);
    // True once after a render whose voices gave a non-finite sample (that sub-block was silent).
    bool TakeNonFinite()
    {
        const bool seen = m_nonFinite;
        m_nonFinite = false;
        return seen;
    }
    // Counts the layer's renders. Parameter values change between renders, never inside one,
    // so what a voice generator read of its node holds for the rest of a render.
    uint64_t GetRenderTick() const { return m_renderTick; }
    // Whether the layer's render is running (idle voices rest only inside it).
    bool IsRendering() const { return m_rendering; }
    // Moves whenever anything a resting idle voice depends on outside itself moves: the rest
    // inputs of the modules and generators (their nodes' values and routings), which generators
    // are in use, the routing and the render context. Worked out once per render, when a voice
    // first asks.
    uint64_t GetRestEpoch();
    // Blocks counted once for every voice while all of them rest (a resting voice adds what
    // passed since its rest began), and the note of a voice leaving its rest.
    uint64_t GetSharedRestBlocks() const { return m_sharedRestBlocks; }
    void NoteVoiceWoke()
    {
        ++m_wakeCount;
        m_allResting = false;
    }
    bool RenderActiveVoices();
    bool RenderAllVoices();
    void ProcessOutput(float* outLeft, float* outRight, bool voicesRendered, bool add);

    // Event array the instance writes this layer's share of a block into.
    SMidiEvent* GetEventBuffer() { return m_events; }
    // Appends one event; false (and nothing written) when the array is full.
    bool AppendEvent(const SMidiEvent& event);
    int GetRoutedEventCount() const { return m_routedCount; }
    void ClearRoutedEvents() { m_routedCount = 0; }
    int GetOutputEvents(const SNoteEvent** events) const
    {
        *events = m_noteEvents;
        return m_outputEventCount;
    }

    // State queries.
    CMidiSynthPlugin* GetInstance() const { return m_instance; }
    // The instance as its modules see it.
    IRenderContext* GetRenderContext() const;
    CMidiSynthEngine* GetEngine() const { return m_engine; }
    CChunkInstance* GetChunkInstance() const { return m_node; }
    bool IsMono() const { return m_mono; }
    int GetUnisonCount() const { return m_unisonCount; }
    int GetSlotCount() const { return m_slotCount; }
    int GetActiveSlotCount() const { return m_activeSlots; }
    int GetActiveNoteCount() const { return m_activeNoteCount; }
    int GetVoiceCount() const { return static_cast<int>(m_voices.size()); }
    CComplexMidiSynth* GetVoice(int index) const { return m_voices[index]; }
    SVoiceSlot* GetSlot(int index) { return &m_slots[index]; }
    SVoiceSlot* GetCurrentSlot() const { return m_currentSlot; }
    float GetAlternatingValue() const { return m_alternating; }
    float* GetMixBuffer() { return m_mixBuffer; }
    const float* GetSaturatedBuffer(bool right) const { return right ? m_saturatedRight : m_saturatedLeft; }
    const float* GetPostEffectBuffer(bool right) const { return right ? m_postRight : m_postLeft; }
    int GetSubBlockLength() const { return m_subBlock; }
    int GetSampleRate() const { return m_sampleRate; }
    bool IsReleaseRequested() const { return m_releaseRequest != 0; }
    int16_t GetMasterTuneOffset() const { return m_masterTune; }
    int NextLayerRandom();
    // The slide flag of notes that pass the intake: they glide when the layer's glide type is set.
    uint8_t GetSlideFlag() const { return m_settings.glideType ? 1 : 0; }
    ILayerSequencer* GetSequencer() const { return m_sequencer; }
    ILayerArpeggiator* GetArpeggiator() const { return m_arpeggiator; }
    const SNoteRecord* GetLowestNote(int channel) const { return m_lowest[channel & 15]; }
    const SNoteRecord* GetHighestNote(int channel) const { return m_highest[channel & 15]; }

private:
    // After the voices render: the main voice's values for the editor (nothing while idle).
    void PublishVoiceValues();
    void RecomputeLowHigh(int channel);
    int ComputeMidiChannelSetting() const;
    int ComputePitchBendOffset(int channel) const;
    void RetireFinishedSlots(int activeAtEntry);
    void RunVoice(CComplexMidiSynth* voice, bool& anyRendered);
    // Runs the parked loops of the voices rendered since the last flush, then their backs in order.
    void FlushVoiceGroup();
    void RebuildSourceTable();

    CMidiSynthEngine* m_engine;
    CMidiSynthPlugin* m_instance;
    CChunkInstance* m_node;
    // "pmtm" as the last settings read resolved it for the node it read.
    CParameter* m_glideTimeParameter = nullptr;
    SLayerSettings m_settings;

    SNoteRecord m_records[128];
    SNoteRecord* m_head = nullptr;
    SNoteRecord* m_tail = nullptr;
    int m_activeNoteCount = 0;
    const SNoteRecord* m_lowest[16] = {};
    const SNoteRecord* m_highest[16] = {};

    std::vector<CComplexMidiSynth*> m_voices;
    int m_polyphony = -1;
    SVoiceSlot* m_currentSlot = nullptr;
    SVoiceSlot m_slots[kMaxSlots];
    std::atomic<float> m_publishedValues[SModulationValues::kCount] = {};
    std::atomic<int> m_publishedCount{0};
    std::atomic<float> m_publishedRanges[SModulationValues::kCount][2] = {};
    std::atomic<float> m_publishedPositions[SModulationValues::kCount] = {};
    std::atomic<float> m_publishedPeaks[SModulationValues::kCount] = {};
    std::atomic<const void*> m_publishedVoice{nullptr};
    std::atomic<int> m_publishedVelocity{-1};
    std::atomic<int> m_publishedPitch{-1};

    uint8_t m_releaseRequest = 0;
    int16_t m_masterTune = 64;
    int m_activeSlots = 0;
    int64_t m_blockStart = 0;
    int m_eventCount = 0;
    int m_schedulePosition = 0;
    int m_sampleRate;
    int m_subBlock = 32;
    float m_reciprocalSubBlock = 1.0f / 32.0f;
    int m_layerIndex;
    int m_slotCount = 0;
    int m_unisonCount = 0;
    bool m_mono = false;
    int m_storedPolyphony = -1, m_storedUnison = -1;
    bool m_storedMono = false;

    float* m_mixBuffer = nullptr;
    float* m_saturatedLeft = nullptr;
    float* m_saturatedRight = nullptr;
    float* m_postLeft = nullptr;
    float* m_postRight = nullptr;
    float* m_moduleBuffers = nullptr;
    // Voices rendered side by side: up to kLaneSlots parked loops, each with its own staging, and
    // the voices whose backs wait for the group (all of them, parked or not, so that the mixing
    // keeps the voices' order).
    static constexpr int kLaneSlots = 8;
    static constexpr int kPendingVoices = 64;
    SVoiceLaneSlot m_laneSlots[kLaneSlots];
    int m_laneWidth = 0;  // 0: every voice renders whole, one after another
    int m_parkedCount = 0;
    int m_pendingCount = 0;
    CComplexMidiSynth* m_pendingVoices[kPendingVoices] = {};
    uint8_t m_pendingAdd[kPendingVoices] = {};
    std::vector<void*> m_rawBlocks;

    uint8_t m_muted = 0;
    bool m_namesDirty = true;
    float m_alternating = 1.0f;
    std::atomic<int32_t> m_random{0};
    // The last note-on below key 12; 0 before any, which is what a map's groups answer to by default.
    int m_keySwitch = 0;

    float m_previousDrive = -1.0f;
    float m_previousInverseDrive = -1.0f;
    // The drive of the last headroom exponent.
    bool m_driveKnown = false;
    float m_driveExponent = 0.0f;
    float m_drive = 1.0f, m_inverseDrive = 1.0f;
    float m_previousLayerGain = 0.0f;
    float m_dcLeft = 0.0f, m_dcRight = 0.0f;

    SMidiEvent m_events[kEventCapacity];
    int m_routedCount = 0;
    SNoteEvent m_noteEvents[kEventCapacity];
    int m_outputEventCount = 0;
    // The intake's stages, sequencer then arpeggiator (null when no creator is registered).
    ILayerSequencer* m_sequencer = nullptr;
    ILayerArpeggiator* m_arpeggiator = nullptr;
    SNoteEvent m_sequencedEvents[kEventCapacity];
    int m_blockLength = 0;

    SModulationValues m_modulationValues;
    std::vector<class CModulationSource*> m_sources;
    std::vector<std::string> m_sourceIds;
    std::unordered_map<uint32_t, int> m_sourceMap;
    CParameterValueList* m_sourceNames = nullptr;

    class CModulateableParameter* m_voiceParameters[4] = {};
    // The node's parameters by setting key, resolved when the node's key map changes.
    static constexpr int kSettingParameterCount = 40;
    CParameter* m_settingParameters[kSettingParameterCount] = {};
    const CChunkInstance* m_resolvedNode = nullptr;
    uint64_t m_resolvedStamp = 0;
    std::vector<class CModulationSourceChunkInstance*> m_generatorNodes;
    class IEffectRack* m_rack = nullptr;
    bool m_transportPlaying = false;
    uint64_t m_renderTick = 0;
    bool m_rendering = false;
    // What one render reads alike for every voice, with the render it was read in.
    mutable uint64_t m_channelSettingTick = 0, m_bendTick = 0;
    mutable int m_channelSetting = 0, m_bendChannel = 0, m_bendOffset = 0;
    uint64_t m_voiceValuesTick = 0;
    uint32_t m_voiceValuesKnown = 0;
    float m_voiceValues[4] = {};
    static constexpr int kRestSignatureWords = 768;
    uint32_t m_restSignature[kRestSignatureWords] = {};
    int m_restSignatureCount = -1;
    uint64_t m_restEpoch = 1;
    // Every voice of the slots counted its last block at rest, at this epoch, with no voice
    // woken since: the next render at the same epoch counts for all of them at once.
    bool m_allResting = false;
    uint64_t m_allRestingEpoch = 0;
    uint64_t m_allRestingWakes = 0;
    uint64_t m_wakeCount = 0;
    uint64_t m_sharedRestBlocks = 0;
    uint64_t m_restEpochTick = 0;
    bool m_nonFinite = false;
    std::vector<class CModulationSource*> m_layerGenerators; // layer-wide instances, owned
    std::vector<CMIDISynth*> m_layerGeneratorSynths;         // the same objects, typed once
    PFNVoiceModuleFactory m_moduleFactory = nullptr;
    void* m_moduleFactoryContext = nullptr;
    int m_moduleCount = 0;
    CChunkInstance* m_moduleNodes[kMaxModules] = {};
    // Nodes whose voices' modules an editor's edit left to be built after it (empty slots).
    bool m_unbuilt[kMaxModules] = {};
    SModuleRouting m_routing;
    // The tree's routing stamp and the node the routing was built from: the per-block settings
    // pass rebuilds it only when either moved.
    uint64_t m_routingStamp = 0;
    const void* m_routingNode = nullptr;
};
