// The preset object of one synth instance: loads presets into the tree, saves the tree, resets
// it to the initial preset and runs the apply step that makes read values take effect.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "presettree/MasterChunkInstance.h"

class CReferenceObject;
class QVChunkDataParser;
class CHostParameter;
class IMidiFileSteps;

using PresetApplyHook = void (*)(void* context);

// The bytes of a preset held in an installed preset bank, the bank named by its file path or its
// bank name. The banks are the preset manager's: the engine enters the reader at start. False
// when no installed bank holds the preset (and while no reader is entered).
using BankPresetReader = bool (*)(const char* bank, const char* presetName, std::vector<uint8_t>* out);
void SetBankPresetReader(BankPresetReader reader);

class CComplexMidiSynthPreset
{
public:
    // Result of a load whose tree could not be read; the previous sound stays.
    static constexpr int kTreeNotReadable = -3;

    // The instance is the synth that owns the preset; the tree only hands it on.
    CComplexMidiSynthPreset(CReferenceObject* instance, CMasterChunkInstance* root);
    virtual ~CComplexMidiSynthPreset();

    void SetContainer(QVChunkDataParser* container) { m_container = container; }
    QVChunkDataParser* GetContainer() const { return m_container; }
    void SetProcessing(bool processing) { m_processing = processing; }
    bool IsProcessing() const { return m_processing; }
    void SetCallbacks(void* context, TreeParameterCallback parameterChanged, PresetApplyHook afterApply,
                      PresetApplyHook beforeApply, TreeChildCallback childAdded, TreeChildCallback childRemoved,
                      TreeEffectCallback effectReplaced, TreeReplaceCallback childReplaced);

    // The context the callbacks were registered with (null when none are).
    void* GetCallbackContext() const { return m_context; }
    bool ApplyPendingChanges();
    void InitPreset(const char* skinName, const char* author);
    void ResetToInitPreset(bool applyNow);
    int ReadPresetChunk(int loadKind, int programNumber, const char* target, bool importFlag);
    int LoadPresetFromBank(const char* presetName, const char* bankPath, int loadKind, int programNumber,
                           const char* target, bool importFlag);
    int CreateFromSampleFile(const char* path, const char* target);
    // Outside-synth text patch into the whole preset (null), a new layer ("new") or a named one:
    // 0, or kTreeNotReadable with the tree untouched when it could not be imported.
    int ImportTextPatch(const char* path, const char* target);
    int WriteToParser();
    int64_t ComputePresetHash();

    // Metadata texts of the root.
    const char* GetPresetName() { return Text("PNAM"); }
    void SetPresetName(const char* name) { SetText("PNAM", name); }
    const char* GetAuthor() { return Text("PAUT"); }
    const char* GetDescription() { return Text("PDES"); }
    const char* GetCategories(bool second) { return Text(second ? "PCT2" : "PCT1"); }
    void AddCategory(const char* category);
    const char* GetAttributes() { return Text("PATT"); }
    void AddAttribute(const char* attribute);
    void RemoveAttribute(const char* attribute);
    // Automatic metadata: categories and attributes from the name's code and the tree's content,
    // and a description of what the performance controllers modulate. Texts only.
    bool AssignCategoriesFromName();
    bool AddCategoryCodeToName();
    bool AssignAutomaticAttributes();
    // Matrix entries with that source (or via) whose target lies in the layer (-1: the whole tree).
    int CountSourceModulations(int source, int layer);
    void AddModulationDescription(const char* heading, int source);
    const char* GetBank() { return Text("PBNK"); }
    void SetBank(const char* bank) { SetText("PBNK", bank); }
    const char* GetCompany() { return Text("PCMP"); }
    const char* GetMacroLabel(int k);
    void SetMacroLabel(int k, const char* label);
    const char* GetPresetId() const { return m_presetId; }
    const char* GetBankName() const { return m_bankName; }
    const char* GetBankPresetName() const { return m_bankPresetName; }
    int GetContentVersion() const { return m_contentVersion; }
    int GetNksVersion() const { return m_nksVersion; }
    int GetOriginVersion() const { return m_originVersion; }
    // Written by a load's read (the engine's worker, a host's thread) and by the editor's
    // opening, read by the editor's after-load pass.
    int GetLoadKind() const { return m_loadKind.load(std::memory_order_relaxed); }
    void SetLoadKind(int kind) { m_loadKind.store(kind, std::memory_order_relaxed); }
    int GetProgramNumber() const { return m_programNumber; }
    bool HasProgramNumber() const { return m_programNumber >= 0; }
    bool IsPending() const { return m_pending; }

    // Lookups.
    CMasterChunkInstance* GetMasterChunkInstance() const { return m_root; }
    CReferenceObject* GetInstance() const { return m_instance; }
    CParameter* FindParameter(const char* path) { return m_root->FindParameter(path); }
    CParameter* FindParameterByHash(uint32_t hash) { return m_root->FindParameterByHash(hash); }
    CChunkInstance* FindNode(const char* path);
    // Source values of the voice a layer started most recently (by layer index); null when none.
    const float* const* GetLayerLatestVoiceSources(int layerIndex);
    // The voice whose note the layer of that index started most recently, while it lasts; null
    // otherwise. The engine's voice object, which the tree only hands on.
    void* GetLayerVoice(int layerIndex);
    // Source number sourceIndex of that voice (read from a copy of its list); null without a
    // voice or outside the list.
    class CModulationSource* GetLayerVoiceModulationSource(int sourceIndex, int layerIndex);

    // Host automation slots.
    CHostParameter* GetHostParameter(int index);
    int GetHostParameterCount();
    int FindHostParameter(CParameter* parameter);

    // MIDI learn, forwarded to the root.
    const SMidiLearnCell* GetMidiLearnCell(int controller, int channel) { return m_root->GetMidiLearnCell(controller, channel); }
    bool FindMidiLearnBinding(CParameter* p, int* controller, int* channel, int* position)
    {
        return m_root->FindMidiLearnBinding(p, controller, channel, position);
    }
    void AddMidiLearnBinding(int16_t controller, CParameter* p, int16_t channel, bool global)
    {
        m_root->AddMidiLearnBinding(controller, p, channel, global);
    }
    void RemoveMidiLearnBinding(int16_t controller, CParameter* p, int16_t channel)
    {
        m_root->RemoveMidiLearnBinding(controller, p, channel);
    }
    void RebuildMidiLearnMap() { m_root->RebuildMidiLearnMap(); }
    void ClearMidiLearnMap() { m_root->ClearMidiLearnMap(false); }

    // Modulation matrix: the root's operation, then the re-apply, inside the lock when asked.
    int FindModulation(CParameter* target, int sourceStep) { return m_root->FindModulation(target, sourceStep); }
    bool RemoveModulation(CParameter* target, int slot, bool lock);
    bool ClearModulation(int index, bool lock);
    void RemoveAllModulations(CParameter* target, bool lock);
    int AddModulation(CParameter* target, const SRoutingValues& values, bool lock);
    int SetModulation(int index, CParameter* target, const SRoutingValues& values, bool lock);
    bool UpdateModulation(int index, CParameter* target, const SRoutingValues& values, bool lock);
    void SetDefaultModulations(bool withDefaults) { m_root->SetDefaultModulations(withDefaults); }
    bool AutoAssignMacros();
    int GetModulationCount() { return m_root->GetModulationCount(); }
    int GetMatrixEntrySource(int i);
    int GetMatrixEntryVia(int i);
    int GetMatrixEntryMode(int i);
    int32_t GetMatrixEntryTargetValue(int i);
    int GetMatrixEntryCurveCode(int i);
    int CountMacroModulations();
    bool HandleModuleMenuCommand(int, CChunkInstance*) { return false; }

    void MakePresetId(char* buffer);

    // Node operations and partial presets; each ends by queueing the changed nodes and
    // applying them at once, inside the tree lock when asked.
    void WriteNodeToParser(CChunkInstance* node, QVChunkDataParser* container, bool onlyGlobalSources);
    // False when the file could not be written.
    bool SavePartialPresetFile(CChunkInstance* node, const char* path);
    bool GetPartialPresetFolder(CChunkInstance* node, char* buffer, int length, bool shared);
    bool ReadNodeFromParser(CChunkInstance* node, QVChunkDataParser* container, bool withRoutings, bool lock);
    bool LoadPartialPresetFile(CChunkInstance* node, const char* path, bool withRoutings, bool lock);
    void CopyNodeToClipboard(CChunkInstance* node);
    QVChunkDataParser* GetClipboard(int chunkType);
    void ResetNode(CChunkInstance* node, bool withRoutings, bool lock);
    bool CopyNodeFrom(CChunkInstance* source, CChunkInstance* destination, bool lock);
    bool ReadNodeAsIs(QVChunkDataParser* container, const char* keyPath, CChunkInstance* node, bool lock);
    CChunkInstance* DuplicateNode(CChunkInstance* item, bool lock);
    int ImportMidiFile(IMidiFileSteps* file, CChunkInstance* sequencer, bool lock);

private:
    // A preset made here rather than read: a new identity, the current versions, pending apply.
    void TakeNewIdentity();
    const char* Text(const char* id);
    void SetText(const char* id, const char* text);
    // Earlier preset forms: category and attribute texts converted by the engine.
    void ConvertCategoryTexts(int version, int subVersion);
    static constexpr int kCategoryTextChars = 2047;
    void Lock(bool lock) { if (lock) m_root->LockTree(); }
    void Unlock(bool lock) { if (lock) m_root->UnlockTree(); }
    int ReadVersions(bool forBank);
    void ReadPresetId();
    CModMatrixEntryChunkInstance* Entry(int i) const;
    void QueueAndApply(std::initializer_list<CChunkInstance*> nodes, bool lock);

    CReferenceObject* m_instance;
    CMasterChunkInstance* m_root;
    std::atomic<int> m_loadKind{0};
    int m_programNumber = -1;
    bool m_processing = false;
    QVChunkDataParser* m_container = nullptr;
    void* m_context = nullptr;
    PresetApplyHook m_beforeApply = nullptr;
    PresetApplyHook m_afterApply = nullptr;
    int16_t m_contentVersion = 71;
    int16_t m_nksVersion = 15;
    int16_t m_originVersion = 71;
    char m_presetId[17] = {};
    char m_bankName[64] = {};
    char m_bankPresetName[64] = {};
    // While the preset a bank reference names is read: a reference in it is not followed.
    bool m_readingReference = false;
    bool m_pending = false;
    bool m_notify = false;
    std::map<int, std::unique_ptr<QVChunkDataParser>> m_clipboards;
};
