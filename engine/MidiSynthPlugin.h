// The synth instance of one plug-in instance: its layers, instance-wide modulation sources,
// MIDI intake and controller state, block processing with the FX buses and master stage,
// transport and sample rate, and preset load, save and host state.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/LoudnessMeter.h"
#include "dsp/ParameterScale.h"
#include "dsp/PeakDetector.h"
#include "dsp/SampleRateTables.h"
#include "engine/EditorValueQueue.h"
#include "engine/HostParameterQueue.h"
#include "engine/MidiEvents.h"
#include "engine/RenderContext.h"
#include "foundation/Lock.h"
#include "foundation/MessageQueue.h"
#include "foundation/ReferenceObject.h"

class CAudioBuffer;
class CDecimator;
class CMIDISynth;
class CMidiLayer;
class CMidiSynthEngine;
class CScale;
class CUpsampler;
class QVChunkDataParser;
class CMasterChunkInstance;
class CComplexMidiSynthPreset;
class CHostSlotPublisher;

// Gain ramp that hides preset switches: fades over a number of sub-blocks. Any thread may ask
// for a fade; the audio thread takes the request up in Next(), so only it touches the ramp.
class CFader
{
public:
    enum EState : uint32_t
    {
        kOff = 0,
        kFadingIn = 1,
        kOn = 2,
        kFadingOut = 3,
    };
    bool FadeIn(int subBlocks);
    bool FadeOut(int subBlocks);
    float Next();
    float Current() const { return (m_to - m_from) * m_lastPosition + m_from; }
    uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    // Only while nothing renders.
    void SetOn()
    {
        m_request.store(0, std::memory_order_relaxed);
        m_phase = kOn;
        m_position = m_lastPosition = 1.0f;
        m_count = 0;
        m_state.store(kOn, std::memory_order_release);
    }

private:
    void Request(uint32_t state, int subBlocks);
    void Finish(uint32_t from, uint32_t to);

    // The state last asked for (the fade's end once the audio thread reaches it).
    std::atomic<uint32_t> m_state{kOff};
    // A fade not yet taken up: (state << 32) | sub-blocks, 0 for none.
    std::atomic<uint64_t> m_request{0};
    // The ramp the audio thread is running.
    uint32_t m_phase = kOff;
    int m_count = 0;
    float m_from = 0.0f;
    float m_to = 1.0f;
    float m_position = 0.0f;
    float m_lastPosition = 0.0f;
    float m_step = 0.0f;
    uint8_t m_flag = 0;
};

struct SInstanceSource
{
    const char* id;
    const char* name;
    const char* category;
};

class CMidiSynthPlugin final : public CReferenceObject, public CPeakDetector, public IRenderContext
{
public:
    static constexpr int kMaxLayers = 16;
    static constexpr int kSourceCount = 26;
    static constexpr int kMaxHostBlock = 8192;
    static constexpr int kEventCapacity = 4096;
    static constexpr int kMaxSmoothed = 64;
    static constexpr int kMaxRamps = 128;

    CMidiSynthPlugin() : CMidiSynthPlugin(nullptr, 44100, 0) {}
    // kind: 0 VST2 and standalone, 1 VST3, 4 AAX.
    CMidiSynthPlugin(CMidiSynthEngine* engine, int sampleRate, int kind);
    ~CMidiSynthPlugin() override;

    // ---- Layers ----
    void InsertLayer(int position, CMidiLayer* layer);
    // Creates a layer at the end (as the layer collection does for a new layer node).
    CMidiLayer* AddLayer();
    bool RemoveLayer(CMidiLayer* layer);
    int FindLayerIndex(const CMidiLayer* layer) const;
    int GetLayerCount() const override { return static_cast<int>(m_layers.size()); }
    CMidiLayer* GetLayer(int index) const override { return m_layers[index]; }
    // The layer of that index, or null when there is none (a view's index may be stale).
    CMidiLayer* FindLayer(int index) const
    {
        return index >= 0 && index < GetLayerCount() ? m_layers[size_t(index)] : nullptr;
    }
    bool IsSoloMode() const { return m_soloMode; }
    void UpdateLayerTables();
    void GetSideChainSource(int index, const float** left, const float** right) const override;

    // ---- Accessors ----
    CMidiSynthEngine* GetEngine() const override { return m_engine; }
    int GetKind() const override { return m_kind; }
    int GetInternalMinBlockSize() const { return 16 * m_factor; }
    int GetSampleRate() const { return m_sampleRate; }
    int GetHostBlockSize() const { return m_hostBlock; }
    int GetSubBlockSize() const { return m_subBlock; }
    int64_t GetSamplePosition() const override { return m_samplePosition.load(std::memory_order_relaxed); }
    float GetSongPosition() const override { return m_songPosition.load(std::memory_order_relaxed); }
    // Host transport since the last transport report: 0 stopped, 1 just started, 2 playing, 3 just stopped.
    int GetTransportChange() const
    {
        return m_transportPlaying ? (m_previousTransportPlaying ? 2 : 1) : (m_previousTransportPlaying ? 3 : 0);
    }
    SModulationValues* GetModulationValues(int index) override;
    // The modulation values of the voice a layer started most recently; null when none.
    SModulationValues* GetLayerLatestVoiceEntry(int layerIndex);
    int GetModulationSourceCount() const { return kSourceCount; }
    // The instance's sources by number for index < 0 (the 26 of its own, then layer 0's from 26
    // on), else those of the layer of that index; null for a layer index out of range.
    const std::vector<class CModulationSource*>* GetModulationSources(int index) const;
    // The category names modulation sources carry in this process: the instance's in number
    // order, then each further one in the order a layer first took a source of it.
    static std::vector<std::string> GetModulationCategoryNames();
    static void AddModulationCategoryName(const char* category);
    // From number 26 up to the list's length, the instance's sources and value entries become
    // those of a layer's (list and values); the entries past it go back to none.
    void CopyModulationSources(const std::vector<class CModulationSource*>& list, const SModulationValues* values);
    void FollowFirstLayerSources();
    static const SInstanceSource* GetInstanceSource(int number);
    float* GetSourceValue(int number) { return (number >= 0 && number < kSourceCount) ? &m_sourceValues[number] : nullptr; }
    CMessageQueue* GetNotificationQueue() { return &m_toEditor; }
    CMessageQueue* GetMidiInputQueue() { return &m_fromEditor; }
    // Whether the editor-to-audio ring may carry a parameter of this type: the kinds whose
    // owners allocate or rebuild on a change (waveforms, sources, targets, texts, dynamic lists,
    // insert slots, module ports) never reach the audio thread.
    static bool IsEditorRingType(int parameterType);
    // An editor's change of a parameter (normalized value): through the ring when its kind may
    // travel there, else at once on the calling thread under the tree lock. False when the ring
    // is full or the parameter is missing.
    bool PostEditorParameterChange(class CParameter* parameter, float value);
    // The editor's road for values: whether a parameter's change goes to the render (a "value"
    // kind, whose change does no work the render may not do) or is made under the whole tree
    // lock (a "structure" kind: it allocates, rebuilds or changes what the render reads).
    static bool IsRenderValueParameter(const class CParameter* parameter);
    // Posts an edit of a value kind (in the parameter's scale; smoothed for modulateable ones) to
    // the render, which applies it at the start of its next block. While no render runs, or
    // when the ring is full, the value is applied here under the whole tree lock. False for a
    // structure kind (nothing is done).
    bool PostEditorValue(class CParameter* parameter, float scaledValue, bool smoothed);
    // Applies every posted editor value; the caller holds the render lock. Without smoothing
    // (no render to carry the ramps) each is set as it is.
    void ApplyEditorValues(bool smoothed = true);
    CEditorValueQueue& GetEditorValueQueue() { return m_editorValues; }
    // Whether a render is running: inside a block, or one delivered within the last 250 ms.
    bool IsRenderRunning() const;
    void GetDcBlockerCoefficients(float* b, float* a) const override
    {
        *b = m_dcB;
        *a = m_dcA;
    }
    const float* GetCutoffTanTable() const override { return m_cutoffTan.load(std::memory_order_relaxed); }
    const float* GetCutoffOnePoleTable() const override { return m_cutoffOnePole; }
    const float* GetCutoffReciprocalTable() const override { return m_cutoffReciprocal; }
    const float* GetZdfGainTable() const override { return m_zdf[0]; }
    const float* GetZdfOnePoleTable() const override { return m_zdf[1]; }
    const float* GetZdfStage2Table() const override { return m_zdf[2]; }
    const float* GetZdfStage3Table() const override { return m_zdf[3]; }
    const float* GetZdfStage4Table() const override { return m_zdf[4]; }
    const float* GetHighPitchGainTable() const override { return m_highCutGain; }
    int GetPinkNoiseFilter(const float** poles, const float** gains) const override;
    int GetBlueNoiseFilter(const float** poles, const float** gains) const override;
    float GetOctaveValue() const { return m_octaveValue; }
    // The pitch table of the selected scale at the instance's root, or equal temperament.
    const int32_t* GetScalePitchTable() const { return m_scalePitchTable ? m_scalePitchTable : m_pitchTable; }
    const CScale* GetScale() const { return m_scale.load(std::memory_order_acquire); }
    bool GetBlockSizeMatches() const { return m_blockSizeMatches.load(std::memory_order_relaxed); }
    // The host asked for blocks that hold no whole number of the engine's sub-blocks.
    bool IsBufferSizeIncompatible() const { return m_bufferSizeIncompatible.load(std::memory_order_relaxed); }
    int GetRequestedHostBlock() const { return m_requestedHostBlock.load(std::memory_order_relaxed); }
    bool IsSuspended() const { return m_suspended; }
    void SetSuspended(bool suspended) { m_suspended = suspended; }
    // The voices the layers hold, as the last block or build left them.
    int GetTotalVoiceCount() const;
    int GetMasterTuneStep() const { return m_master.masterTune; }
    float GetLayerControllerValue(int controller, int channel, int channelSetting) const;
    bool PollControllerActivity() { return false; }
    float GetCpuLoad() const;
    int GetControllerRampLength() const override { return m_controllerRampLength; }
    int GetParameterSmoothingLength() const { return m_smoothingLength; }
    int GetCurrentProgram() const { return m_program; }
    // A host's own program selection (its program list): program n of MIDI bank `bank` loads as
    // a MIDI program change would, on this thread when `here` (a host's GUI thread, which may
    // wait for the load), else on the engine's worker. An offline block waits for either.
    // Returns the load's result (0 when it went to the worker or nothing is mapped).
    int SelectProgram(int bank, int program, bool here);
    // Loads finished so far (every loader): an adapter that mirrors the preset's values to its
    // host compares it with the count it last showed.
    uint32_t GetFinishedLoadCount() const { return m_finishedLoads.load(std::memory_order_acquire); }
    // An offline block first waits for every load asked for before it (bounded like a program
    // change's wait): an export never begins inside a load.
    void WaitForLoadsBeforeOfflineBlock();
    void LoadOfflineProgramChanges(const SMidiEvent* events, int eventCount);
    // A program change of an instance without engine and editor: (bank << 16) | program, or -1.
    int TakeRequestedProgram() { return m_requestedProgram.exchange(-1); }
    // Program loads the engine's worker has finished for this instance.
    uint32_t GetWorkerProgramLoads() const { return m_workerProgramsDone.load(std::memory_order_acquire); }
    // Returns once the engine's worker has run every program load handed to it for this
    // instance (its messages carry this instance's address), or at once when no worker runs.
    void WaitForWorkerProgramLoads() const;
    int GetBankSelectMsb() const { return m_bankMsb; }
    int GetBankSelectLsb() const { return m_bankLsb; }
    int GetHeldNoteCount() const { return static_cast<int>(m_heldNotes.size()); }
    int GetSustainedNoteCount() const { return static_cast<int>(m_sustainedNotes.size()); }
    bool IsSustainPedalDown() const { return m_pedalDown; }
    float GetHeldNoteCountOfSubBlock(int i) const;
    float GetCurrentHeldNoteCount() const { return m_currentHeldCount; }
    float GetPreviousHeldNoteCount() const { return m_previousHeldCount; }
    bool IsPlaying() const { return m_playing; }
    bool IsConstructed() const { return m_constructed; }
    const float* GetSmoothingTable() const { return m_smoothingTable; }
    SMasterSettings& GetMasterSettings() override { return m_master; }
    CFader& GetOutputFader() { return m_outputFader; }
    CLoudnessMeter& GetLoudnessMeter() { return m_loudness; }
    const float* GetLayerInput(bool right) const { return right ? m_inputRight : m_inputLeft; }
    float GetCurrentInputLevel() const { return m_inputLevel; }

    // The root's lock when the instance has a preset tree, else its own. Entered whole it also
    // takes the render lock, its inner lock, which the render tries at the start of a block:
    // loads, structural edits and swaps. Beside the render it keeps those out while the render
    // plays on: readers of the tree on other threads (the editor's idle pass, its tooltips, the
    // old value of an edit), which read values and published copies only.
    void LockPresetTree() { m_activeTreeLock->Enter(); }
    void UnlockPresetTree() { m_activeTreeLock->Leave(); }
    void LockPresetTreeBesideRender() { m_activeTreeLock->EnterBeside(); }
    void UnlockPresetTreeBesideRender() { m_activeTreeLock->LeaveBeside(); }
    // The lock the render tries; waiting enters of it count every whole hold of the tree.
    CLock& GetRenderLock() { return *m_activeTreeLock->GetInner(); }
    CLock& GetTreeLock() override { return *m_activeTreeLock; }
    // The preset tree ("Master") and preset object; null when no parameter metadata is loaded.
    CMasterChunkInstance* GetRoot() const { return m_root; }
    CComplexMidiSynthPreset* GetPreset() const { return m_preset; }
    // The version the loaded preset was first saved with (0 without a preset object).
    int GetPresetOriginalVersion() const;
    // Makes the layer list follow the root's layer nodes (after loads and structural edits).
    void SyncLayersWithTree();
    CLock& GetInstanceLock() { return m_instanceLock; }

    int ApplyVelocityCurve(int velocity) const override;
    // Set and cleared on the GUI thread, read by the audio thread and the worker.
    void SetEditorOpen(bool open) { m_editorOpen.store(open, std::memory_order_release); }
    bool IsEditorOpen() const { return m_editorOpen.load(std::memory_order_acquire); }
    void SetOfflineRendering(bool offline) { m_offline.store(offline, std::memory_order_relaxed); }
    bool IsOfflineRendering() const { return m_offline.load(std::memory_order_relaxed); }
    // Set while a MIDI program change's load holds the instance lock (the road of
    // `LoadPresetFromMidiProgram`), so no other load that holds it reads its origin.
    void SetProgramLoadFlag(bool flag) { m_programLoad = flag; }
    bool GetProgramLoadFlag() const { return m_programLoad; }
    // Faded loads asked for so far (each takes its ticket before it waits for the instance).
    uint32_t GetLoadRequestCount() const { return m_loadRequests.load(std::memory_order_acquire); }
    void SyncGlobalParametersFromEngine();

    // ---- Block processing and MIDI intake ----
    bool ProcessBlock(SMidiEvent* events, int eventCount, const float* inLeft, const float* inRight,
                      float* outLeft, float* outRight, int frames);
    void HandleMidiInput(SMidiEvent* events, int eventCount);
    void HandleControllerEvents(int layerIndex);
    void RenderSubBlock(int index, const float* inLeft, const float* inRight, float* outLeft, float* outRight);
    void ProcessAudioInput(SMidiEvent* events, int* eventCount);
    bool CollectOutputMidiEvents(int* count, SMidiEvent* out, int capacity);
    const float* GetDenormalNoiseBlock() override;
    void SkipDenormalNoiseBlocks(int count) override;
    uint32_t NextRandom(uint32_t mask) override;
    void SetController(int controller, bool immediate, int channel, int value);

    // ---- Transport, sample rate and playback ----
    void SetTransportInfo(float tempo, float songPosition, int numerator, int denominator);
    void SetSampleRate(int rate, int factor);
    bool SetBlockSize(int hostBlock, int subBlock);
    void GetHostBlockLayout(int hostFrames, int* adjustedFrames, int* internalBlock) const;
    void UpdateRenderSettings();
    // Fills the master settings from the root's parameters (nothing without a tree).
    void ReadMasterSettings();
    void StartPlayback(bool a, bool b, bool resetControllers);
    void StopPlayback();
    void Rewind();
    void Reset();
    void ResetControllers();
    void RequestAllNotesOff(bool flag);
    void ClearBuffers();
    void UpdateLayerActivity(bool starting);
    void SetPreviewRender(bool on) { m_previewRender = on; }

    // ---- Preset load, save and host state ----
    // The preset object's side of a load and a save: the reader fills the tree from the codec
    // or from a bank (0 on success), the writer puts the whole tree into the codec.
    typedef int (*PFNPresetReader)(CMidiSynthPlugin* instance, void* context, QVChunkDataParser* codec,
                                   const char* presetName, const char* bankPath, int index, const char* extra,
                                   int mode, int option);
    typedef void (*PFNPresetWriter)(CMidiSynthPlugin* instance, void* context, QVChunkDataParser* codec,
                                    bool forHost);
    void SetPresetIo(PFNPresetReader reader, PFNPresetWriter writer, void* context)
    {
        m_presetReader = reader;
        m_presetWriter = writer;
        m_presetIoContext = context;
    }
    int LoadPreset(const char* presetName, const char* bankPath, int index, const char* extra, int mode,
                   int option);
    // Load results beside the preset reader's own codes.
    static constexpr int kLoadTooLittleMemory = -10;
    static constexpr int kLoadFileMissing = -11;
    // A load that was still waiting for its turn when a newer one was asked for: the newer one
    // runs instead and this one leaves the sound alone.
    static constexpr int kLoadSuperseded = -12;
    // A preset file: midiBank -1 unless a program change asked for it; targetLayer null (the whole
    // preset), a layer name or "new"; origin 0 editor, 1 batch and bank writer, 4 program change.
    int LoadPresetFile(const char* path, int midiBank, const char* targetLayer, int origin, bool asDrumPart);
    // An outside synthesizer's text patch; -1 when the file is missing.
    int LoadPresetFromPath(const char* path, const char* targetLayer);
    // The preset a MIDI program bank maps the program to; 0 also when none is mapped.
    int LoadPresetFromMidiProgram(int bank, int program);
    // ---- Previews, preview chord and preset level tools ----
    // Longest preview, in frames.
    static constexpr int kPreviewFrames = 384000;
    // Stops the playing preview and has the engine's worker decode an Ogg Vorbis file (or play
    // an audio clip) as the next one; 0, or -1 when the worker's ring refused the job. Without
    // an engine the file is decoded at once.
    int PlayPreviewFile(const char* path);
    int PlayPreviewResource(CAudioBuffer* resource);
    // The worker's side: decodes (copies) into the instance's spare buffer, which no render
    // reads, and swaps it in under the tree lock. A file that does not decode is ignored.
    void LoadPreviewFile(const char* path);
    void LoadPreviewResource(CAudioBuffer* resource);
    // True when a preview was playing and now fades out.
    bool StopPreview();
    // Adds the playing preview to one sub-block of output; false when none plays.
    bool MixPreview(float* left, float* right, int count);
    // The preview chord's note, chord flag and note length and tail (whole seconds) for the
    // preset's category and layers.
    void ComputePreviewTiming(int* note, bool* chord, float* length, float* tail);
    // Sets the preview chord from the preset where it still holds the defaults.
    void AssignPreviewAttributes();
    // The preset tools render the instance themselves, block by block: they are meant for an
    // instance of their own (kind 0) that no host drives. Scratch buffers hold a host block.
    void NormalizePresetLevel(float* scratchLeft, float* scratchRight);
    // Renders the preview chord into a raw stereo 32-bit float file at the host rate; true when
    // the whole file was written.
    bool GeneratePresetPreview(const char* path, float* scratchLeft, float* scratchRight);
    // The level step (0..12) that brings a measured loudness to the target.
    static int ComputeLevelStep(float loudness, float target);
    // Preview state, for the editor and checks.
    int GetPreviewFrameCount() const { return m_previewFrames; }
    float GetPreviewPosition() const { return m_previewPosition; }
    int GetPreviewSourceRate() const { return m_previewRate; }
    float GetPreviewStep() const { return m_previewStep; }
    bool IsPreviewFromFile() const { return m_previewFromFile != 0; }
    const float* GetPreviewSamples(bool right) const;
    CFader& GetPreviewFader() { return m_previewFader; }
    // Loads finished by LoadPreviewFile and LoadPreviewResource (ignored files included).
    uint32_t GetPreviewLoadCount() const { return m_previewLoads.load(std::memory_order_acquire); }
    bool IsPreviewNoteActive() const { return m_previewNote.active; }
    // 0 idle, 1 measuring, 2 done; the last measurement.
    int GetLevelState() const { return m_levelState; }
    float GetMeasuredLoudness() const { return m_measuredLoudness; }
    float GetMeasuredPeak() const { return m_measuredPeak; }
    const char* GetPresetName() const { return m_presetName; }
    void SetPresetName(const char* name);
    bool GetStateChunk(void** data, int* size);
    bool SavePresetFile(const char* path);
    bool AutoSavePresetEdits(const char* path);
    int LoadPresetFromHostChunk(const void* chunk, int size);
    QVChunkDataParser* GetChunkCodec() { return m_codec; }
    // After the editor restored a state into the preset object: applies it and restarts.
    void ApplyLoadedState(const void* data, void* context);
    // A load waits for the render to carry its fade-out to the end while blocks keep coming; a
    // render that delivers no block for 250 ms (or two host blocks) counts as stopped. Tests that
    // render on the loading thread themselves set 0 (never wait) or shorten the window; a test
    // whose render never stops sets it so large that a starved render is still waited for.
    void SetLoadFadeWaitScale(float scale) { m_fadeWaitScale = scale; }
    bool HasUnsavedEdits() const { return m_unsavedEdits; }
    void SetUnsavedEdits(bool edits)
    {
        m_unsavedEdits = edits;
        if (edits)
            m_editsSinceAutoSave = true;
    }

    // ---- MIDI learn ----
    void ArmMidiLearn(const char* dottedName, bool enabled);
    bool IsMidiLearnWaiting() const
    {
        const int state = m_learnState.load(std::memory_order_acquire);
        return state == kLearnWriting || state == kLearnArmed;
    }
    void ArmNavigationLearn(int pair) { m_learnNavigation = pair; }
    bool BindMidiController(const char* dottedName, int controller, int channel);
    bool UnbindMidiController(const char* dottedName);
    bool ClearMidiBindings();
    int GetMidiBindingCount() const { return m_bindingCount; }
    bool GetMidiBinding(int index, char* name, int* controller, int* channel) const;

    // ---- Parameter smoothing ----
    void SetParameterValue(class CParameter* parameter, float value, bool notify);
    void SetParameterSmoothed(class CParameter* parameter, float value, uint32_t flags);
    void NotifyParameterChange(class CParameter* parameter, float value);
    // The same with the parameter's message name made beforehand (the learn map keeps them).
    void NotifyParameterChange(class CParameter* parameter, const char* name, float value);
    int GetSmoothedParameterCount() const { return m_smoothedCount; }
    int GetTriggerState() const { return m_triggerState; }

    // ---- Real-time hand-over ----
    // Host automation slots (0..63): any thread posts, the next block applies (values in the
    // target parameter's normalized range, flags of CHostParameterQueue).
    bool PostHostParameterChange(int slot, float value, uint32_t flags);
    // The slot's value as last set or applied, read without the tree lock.
    float GetHostParameterValue(int slot) const;
    // Whether the slot's target is an enable switch (hosts show those inverted).
    bool IsHostParameterSwitch(int slot) const;
    // Whether the slot has a parameter behind it, as the last block published.
    bool HasHostParameterTarget(int slot) const;
    // Copies every slot's current target value into the published values (under the tree lock).
    void PublishHostParameters();
    CHostParameterQueue& GetHostParameterQueue() { return m_hostChanges; }
    // Blocks answered with silence because a load ran or another thread held the tree lock.
    uint32_t GetSilencedBlockCount() const { return m_silencedBlocks.load(std::memory_order_relaxed); }
    // Blocks that found the render lock held by a brief swap and waited for it (never longer than
    // the wait limit), and the longest such wait in microseconds.
    uint32_t GetSwapWaitedBlockCount() const { return m_swapWaitedBlocks.load(std::memory_order_relaxed); }
    uint32_t GetLongestSwapWaitMicros() const { return m_longestSwapWait.load(std::memory_order_relaxed); }
    // Process calls so far: the editor's stamp for "the levels and live values may have moved".
    uint32_t GetProcessedBlockCount() const { return m_processedBlocks.load(std::memory_order_relaxed); }
    // Note-ons past the held-note reserve, and note-offs past the sustained reserve, left out.
    uint32_t GetDroppedNoteCount() const { return m_droppedNotes.load(std::memory_order_relaxed); }
    // Blocks in which a layer's or the instance's output held a non-finite sample.
    uint32_t GetNonFiniteBlockCount() const { return m_nonFiniteBlocks.load(std::memory_order_relaxed); }
    // How long an offline block waits for the worker's program load before it renders on
    // (reported in the log and counted).
    void SetOfflineProgramWaitLimit(int milliseconds) { m_offlineWaitLimitMs = milliseconds; }
    uint32_t GetOfflineWaitTimeouts() const { return m_offlineWaitTimeouts.load(std::memory_order_relaxed); }
    // Writes the real-time reports the render only counted (once each); never on the audio thread.
    void LogRealtimeReports();
    // Entries the held and sustained note lists keep; the audio thread never grows them.
    static constexpr size_t kHeldNoteReserve = 64;

    // The engine worker's job for a program change this instance posted to it.
    void RunWorkerProgramLoad(int bank, int program);
    // Whether this thread may build or free a layer's voices: not a real-time block's thread
    // while an engine worker runs to build them instead.
    bool MayBuildVoicesHere() const;
    // Asked by a layer whose polyphony the render met but may not build: the worker builds the
    // voices under the tree (one job at a time per instance).
    void RequestVoiceBuild();
    // The worker's job: every layer builds the voices of its polyphony.
    void RunWorkerVoiceBuild();
    uint32_t GetWorkerVoiceBuildCount() const { return m_voiceBuilds.load(std::memory_order_acquire); }
    // A voice-build message names the instance (posted, not yet given back).
    bool IsVoiceBuildPosted() const { return m_voiceBuildPosted.load(std::memory_order_acquire); }

    // Default length of a sub-block's worth of ramp.
    float GetRampStep() const { return m_rampStep; }

private:
    void UpdateMacroSources();
    void AdvanceControllerRamps();
    void HandleControllerEvent(const SMidiEvent& event);
    void HandleControlChange(int channel, int controller, int value, int data3);
    void RouteEvent(const SMidiEvent& event, const bool* receives);
    // Hands a program change to the engine's worker; false when the ring is full.
    bool PostProgramToWorker(int bank, int program);
    // A program change for the worker from a thread that may not load: it waits in the queued
    // slot (a newer one replaces it) until the ring has room, tried now and at every block.
    void QueueProgramForWorker(int bank, int program);
    void HandQueuedProgramToWorker();
    void LoadOfflineProgram(int bank, int program);
    void UpdateHeldCounts(int fromSubBlock);
    void ComputeNoiseFilters();
    void ComputeSmoothingTable();
    void MixLayers(float masterGain, int frames, float* mainLeft, float* mainRight, bool& mainWritten,
                   bool& bus1Written, bool& bus2Written);
    void ApplyLimiter(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);
    bool IsLearnable(int controller) const;
    void DrainEditorRing(SMidiEvent* events, int* eventCount);
    void AdoptRateTables(int rate);
    // The render's hold on the tree: false while a load runs or another thread holds the lock
    // (the block is then silent); offline renders wait for it.
    bool EnterRender();
    void LeaveRender();
    // Before a structural edit's hold of the whole tree (the tree lock's call, on the editor's
    // thread): the hold starts where a block has just ended, so the next block meets at most
    // what is left of it after the gap, and waits for that within its share.
    static void BeforeWholeTreeHold(void* context);
    void WaitForBlockGap();
    void DeferBlockEvents(const SMidiEvent* events, int count);
    bool GatherOutputMidiEvents(int* count, SMidiEvent* out, int capacity);
    bool IsLoadSilent() const;
    void SilenceBlock(float* left, float* right, int frames);
    void ApplyHostParameterChanges();
    void PublishHostParametersAtBlockEnd();
    // Silence for a block whose output turned non-finite, and a fresh start of what carried it.
    bool ScrubNonFinite(float* left, float* right, int frames);
    void ScrubLayerOutput(int layer, int frames);
    void ResetAfterNonFinite();
    // The shared road of every faded load: under the instance lock, preview stopped, output faded
    // out, `read` fills the tree, the post-load on success, the output faded back in either way.
    // layerCleanUp: a preset file's load, which ends with the Master's source pruning when set.
    template <class FRead>
    int RunFadedLoad(const char* loadedName, bool namePresetObject, FRead&& read, bool layerCleanUp = false);
    void WaitForFadeOut();
    // Counts a process call for the loads that wait on the render, and wakes them.
    void CountProcessedBlock();
    // The tree read from the codec, through the test hook or the preset object.
    int ReadPresetFromCodec(const char* name, int origin, int midiBank, const char* targetLayer, bool asDrumPart);
    // Brings playback in line with the new tree (under the re-entrant tree lock).
    void FinishPresetLoad(bool clearEffectBuffers, bool clearBuffers, bool layerCleanUp = false);
    // The editor's browser and window state that a host chunk carries beside the preset.
    void WriteBrowserState(QVChunkDataParser* codec);
    void ReadBrowserState(QVChunkDataParser* codec);
    // Preview chord and level measurement: the tree's parameters they use, looked up again only
    // when the nodes' key maps change.
    void ResolvePreviewParameters();
    void AppendPreviewChordEvents(SMidiEvent* events, int* count);
    void CapturePreviewChord();
    void StepLevelMeasurement(const float* left, const float* right);
    // Swaps the spare buffer in with frames frames at the source rate (under the tree lock).
    void PublishPreview(int frames, int sourceRate, bool fromFile);
    float* SparePreviewBuffer();

    CMidiSynthEngine* m_engine;
    CLock m_instanceLock;
    CLock m_renderLock{LockRank::kRender};
    CLock m_treeLock;
    CLock* m_activeTreeLock = &m_treeLock;
    // The render holds the whole tree lock (an offline block), not its inner lock alone.
    bool m_renderHoldsTree = false;
    CEditorValueQueue m_editorValues;
    std::atomic<uint32_t> m_swapWaitedBlocks{0};
    std::atomic<uint32_t> m_longestSwapWait{0};
    CMasterChunkInstance* m_root = nullptr;
    // The root's parameters by master setting key, resolved when the root's key map changes.
    static constexpr int kMasterParameterCount = 51;
    class CParameter* m_masterParameters[kMasterParameterCount] = {};
    const CMasterChunkInstance* m_masterResolvedNode = nullptr;
    uint64_t m_masterResolvedStamp = 0;
    class IEffectRack* m_fxRacks[2] = {};
    CComplexMidiSynthPreset* m_preset = nullptr;
    CFader m_outputFader;
    CFader m_previewFader;
    // Preview playback: two buffers of left then right, each channel with a zero guard frame
    // after the data; the audio thread reads only the front one. Loads take turns.
    float* m_previewBuffers[2] = {};
    void* m_previewRaw[2] = {};
    int m_previewFront = 0;
    std::mutex m_previewLoadLock;
    int m_previewFrames = 0;
    int m_previewFromFile = 0;
    float m_previewPosition = -1.0f;
    int m_previewRate = 0;
    float m_previewStep = 1.0f;
    // A published preview plays and has not reached its end or faded out (set with the buffer,
    // cleared by the render): a stop reads it without the tree.
    std::atomic<bool> m_previewSounding{false};
    std::atomic<uint32_t> m_previewLoads{0};
    struct SPreviewNote
    {
        bool active = false;
        bool released = false;
        int64_t noteOff = 0;
        int64_t end = 0;
        int note = 60;
        int type = 0;
    } m_previewNote;
    struct SPreviewParameters
    {
        class CParameter *note, *velocity, *type, *wheel, *noteLength, *totalLength, *measure, *levelStep,
            *volume, *category, *play, *capture, *playing;
    } m_previewParameters = {};
    const void* m_previewResolvedRoot = nullptr;
    class CChunkInstance* m_previewUiNode = nullptr;
    uint64_t m_previewResolvedStamps[2] = {};
    // Level measurement.
    int m_levelState = 0;
    float m_measuredLoudness = 0.0f;
    float m_measuredPeak = 0.0f;
    int m_lastMeasureSwitch = 0;

    float m_inputFilter[6] = {};
    bool m_triggerSounding = false;
    int m_triggerState = 0;
    float m_dcB = 1.0f, m_dcA = 1.0f;
    bool m_constructed = false;
    std::atomic<bool> m_editorOpen {false};
    // Set by the host's process call every block; a load's settings update reads it.
    std::atomic<bool> m_offline{false};
    std::atomic<bool> m_programLoad{false};
    bool m_soloMode = false;
    bool m_playing = false;
    int16_t m_bankMsb = 0, m_bankLsb = 0, m_program = 0;
    uint8_t m_inaudible[kMaxLayers] = {};
    int m_sampleRate = 0;
    const float* m_inputLeft = nullptr;
    const float* m_inputRight = nullptr;
    bool m_monoInput = true;
    float* m_upsampledLeft = nullptr;
    float* m_upsampledRight = nullptr;
    float* m_outLeft = nullptr;
    float* m_outRight = nullptr;
    CDecimator* m_decimator = nullptr;
    CUpsampler* m_upsamplers[2] = {};

    std::vector<int16_t> m_heldNotes, m_heldChannels, m_heldVelocities;
    std::vector<int16_t> m_sustainedNotes, m_sustainedChannels;
    // Read by a silent block (without the tree) while a load's playback start may clear it.
    std::atomic<bool> m_pedalDown{false};
    std::atomic<bool> m_blockSizeMatches {true};
    std::atomic<bool> m_bufferSizeIncompatible {false};
    std::atomic<int> m_requestedHostBlock {0};
    // The sub-block the render set last, for a loader on another thread to time its fades by.
    std::atomic<int> m_publishedSubBlock {0};
    // The host block the render last set, for loads that time their wait by it on other threads.
    std::atomic<int> m_publishedHostBlock {0};
    std::atomic<int> m_publishedVoiceCount {0};
    void PublishVoiceCount();
    float* m_oversampled = nullptr;   // 2 x 1024
    float* m_limiterLeft = nullptr;
    float* m_limiterRight = nullptr;
    int m_subBlock = 0;
    int m_minSubBlock = 16;
    float m_rampStep = 1.0f / 32.0f;
    SMasterSettings m_master;
    int16_t m_lastController = -1, m_lastControllerValue = 0;
    int m_smoothedCount = 0;
    class CModulateableParameter* m_smoothed[kMaxSmoothed] = {};
    uint8_t m_smoothedFlags[kMaxSmoothed] = {};
    float m_inputState[2][2][4] = {}; // channel, section, (x1, x2, y1, y2)
    float m_follower = 0.0f;
    int m_rampCount = 0;
    float m_controllerIncrements[kControllerCount] = {};
    std::vector<CMidiLayer*> m_layers;
    int16_t m_rampSteps[kControllerCount] = {};
    int16_t m_rampList[kMaxRamps] = {};
    int m_rampPosition[kControllerCount] = {};
    int m_hostBlock = 0;
    int m_subBlocksPerBlock = 0;
    SModulationValues m_modulationValues;
    std::vector<class CModulationSource*> m_sources; // owned up to 25
    float m_sourceValues[kSourceCount] = {};
    bool m_suspended = false;
    int m_controllerRampLength = 0;
    float m_controllerRampReciprocal = 0.0f;
    int m_smoothingLength = 0;
    float m_smoothingReciprocal = 0.0f;
    // Read by structure edits on other threads when they start a layer's playback.
    std::atomic<int64_t> m_samplePosition{0};
    int m_controllerEventCount = 0;
    int m_controllerReadIndex[kMaxLayers] = {};
    int64_t m_controllerWindowStart = 0;
    int m_learnNavigation = 0;
    // The learn request: the editor owns the fields while it writes them whole, then publishes
    // them with one release store; the MIDI intake takes them with an acquire exchange and hands
    // them back, so it never reads a half-written request.
    enum ELearnState : int
    {
        kLearnIdle = 0,
        kLearnWriting,
        kLearnArmed,
        kLearnTaking,
    };
    std::atomic<int> m_learnState {kLearnIdle};
    char m_learnName[32] = {};
    bool m_learnEnabled = false;
    // The editor's filter curves read it while the render may set it: an atomic, stored only when it moves.
    std::atomic<const float*> m_cutoffTan{nullptr};
    const float* m_cutoffSquare = nullptr;
    const float* m_cutoffOnePole = nullptr;
    const float* m_cutoffReciprocal = nullptr;
    const float* m_zdf[5] = {};
    const float* m_highCutGain = nullptr;
    float m_octaveValue = 0.0f;
    CMessageQueue m_toEditor;
    CMessageQueue m_fromEditor;
    float m_pinkPoles[6] = {}, m_pinkGains[6] = {};
    float m_bluePoles[6] = {}, m_blueGains[6] = {};
    CLoudnessMeter m_loudness;
    float m_inputLevels[kMaxHostBlock / 16] = {};
    float m_inputLevel = 0.0f;
    float m_previousHeldCount = 0.0f, m_currentHeldCount = 0.0f;
    float m_heldCounts[kMaxHostBlock / 16] = {};
    float* m_busIn1 = nullptr;
    float* m_busIn2 = nullptr;
    float* m_busOut1 = nullptr;
    float* m_busOut2 = nullptr;
    float* m_layerOutputs = nullptr; // 16 layers x 2 x 1024
    float m_previousGains[kMaxLayers][3];
    // The host's transport, written by its process call outside the tree.
    std::atomic<float> m_songPosition{0.0f};
    std::atomic<bool> m_transportPlaying{false}, m_previousTransportPlaying{false};
    int m_kind;
    int32_t m_pitchTable[129] = {};
    // Selected per block; the scale's tables of every root are built when the engine reads it.
    // Atomic: the editor reads it beside the render (the sequencer's scale rows).
    std::atomic<const CScale*> m_scale{nullptr};
    const int32_t* m_scalePitchTable = nullptr;
    const float* m_sideChainLeft[34] = {};
    const float* m_sideChainRight[34] = {};
    // Limiter.
    bool m_limiterOn = false;
    float m_limiterCeiling = 1.0f;
    float m_limiterAttack = 0.0f, m_limiterRelease = 0.0f;
    int m_limiterHold = 0;
    float m_limiterEnvelope = 0.0f, m_limiterHeldPeak = 0.0f, m_limiterPreviousPeak = 0.0f;
    int m_limiterCounter = 0;
    bool m_previewRender = false;
    double m_lastAutoSave = -1.0e9;
    float m_smoothingTable[128] = {};
    std::atomic<uint32_t> m_random{0};
    void (CMidiSynthPlugin::*m_intake)(SMidiEvent*, int) = nullptr;
    // Written by the render, read by the editor's status display.
    std::atomic<float> m_loadRing[64] = {};
    int m_loadIndex = 0;
    int m_noiseCursor = 0;
    // Events appended during a block (ring, trigger) live in this copy of the host list.
    SMidiEvent m_blockEvents[kEventCapacity];
    // Events of blocks that could not read the tree, for the next block that can.
    SMidiEvent m_deferredEvents[kEventCapacity];
    int m_deferredCount = 0;
    // The MIDI output of the last block, gathered under the tree.
    SMidiEvent m_outputMidi[kEventCapacity];
    int m_outputMidiCount = 0;
    bool m_outputMidiAny = false;
    bool m_deferredPedalDown = false; // the pedal as the deferred events leave it
    PFNPresetReader m_presetReader = nullptr;
    PFNPresetWriter m_presetWriter = nullptr;
    void* m_presetIoContext = nullptr;
    char m_presetName[64] = {};
    std::vector<uint8_t> m_chunk;
    QVChunkDataParser* m_codec = nullptr;
    std::vector<void*> m_rawBlocks;
    float m_fadeWaitScale = 1.0f;
    // Loads between their fade-out and their fade-in: the render stays off the tree meanwhile.
    std::atomic<int> m_loadsRunning{0};
    // Loads asked for (a waiting load gives way to a newer one), and those that have returned.
    std::atomic<uint32_t> m_loadRequests{0};
    std::atomic<uint32_t> m_loadsReturned{0};
    std::atomic<uint32_t> m_finishedLoads{0};
    // (bank << 16) | program of the program the last program change or host selection asked for,
    // -1 once another load replaced it: a program change loads unless its program already plays.
    std::atomic<int> m_programKey{-1};
    CHostParameterQueue m_hostChanges;
    std::atomic<float> m_hostValues[CHostParameterQueue::kSlotCount] = {};
    std::atomic<uint64_t> m_hostSwitchMask{0};
    std::atomic<uint64_t> m_hostTargetMask{0};
    // Publishes the slots' values when a slot is assigned or freed between blocks.
    friend class CHostSlotPublisher;
    CHostSlotPublisher* m_hostSlotPublisher = nullptr;
    std::atomic<uint32_t> m_silencedBlocks{0};
    // Set while a voice-build message names the instance: from its post until the message gives
    // its hold back, whether its job ran or it was cleared unrun (a stopped engine).
    std::atomic<bool> m_voiceBuildPosted{false};
    // The message's hold: a reference on the instance that lowers the flag when it goes.
    class CVoiceBuildHold final : public CReferenceObject
    {
    public:
        explicit CVoiceBuildHold(CMidiSynthPlugin& owner) : m_owner(owner) {}
        int AddRef() override { return m_owner.AddRef(); }
        int Release() override;

    private:
        CMidiSynthPlugin& m_owner;
    };
    friend class CVoiceBuildHold;
    CVoiceBuildHold m_voiceBuildHold{*this};
    std::atomic<uint32_t> m_voiceBuilds{0};
    // Process calls, silent or not, and when the last one ended: a load's wait watches the
    // render go on (it sleeps on the count; the render wakes it only while it waits).
    std::atomic<uint32_t> m_processedBlocks{0};
    std::atomic<int64_t> m_lastBlockMicroseconds{0};
    std::atomic<bool> m_renderInBlock{false};
    std::atomic<uint32_t> m_blockWaiters{0};
    std::atomic<uint32_t> m_droppedNotes{0};
    std::atomic<uint32_t> m_nonFiniteBlocks{0};
    bool m_nonFiniteLogged = false;
    int m_offlineWaitLimitMs = 30000;
    std::atomic<uint32_t> m_offlineWaitTimeouts{0};
    bool m_unsavedEdits = false;
    // An edit came after the last auto-save: "Always" saves after a change only.
    bool m_editsSinceAutoSave = false;
    int m_pendingProgram = -1;
    int m_pendingBank = 0;
    std::atomic<int> m_requestedProgram{-1};
    // Program loads handed to the engine's worker (audio thread) and those it has finished:
    // an offline block waits until the two meet.
    std::atomic<uint32_t> m_workerProgramsPosted{0};
    std::atomic<uint32_t> m_workerProgramsDone{0};
    // (bank << 16) | program waiting for room in the worker's ring, -1 for none; one thread at a
    // time hands it over, so two changes never reach the ring out of order.
    std::atomic<int> m_queuedProgram{-1};
    std::atomic_flag m_handingProgram = ATOMIC_FLAG_INIT;
    // Per-instance MIDI-learn map (name, controller, channel).
    static constexpr int kMaxBindings = 128;
    struct SBinding
    {
        char name[32];
        int16_t controller;
        int16_t channel;
    };
    SBinding m_bindings[kMaxBindings] = {};
    int m_bindingCount = 0;
};
