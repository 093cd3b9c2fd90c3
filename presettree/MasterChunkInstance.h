// The root of every preset tree: its top nodes, the 108 preset-level parameters, the tree lock,
// the editor's change callbacks, the re-apply queue, the rename map, the MIDI-learn map, the
// tree reader and writer and the operations on the matrix and the macros that need the tree.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterKinds.h"

class CComplexMidiSynthPreset;
class CLayerChunkInstance;
class CLayerCollectionChunkInstance;
class CHostParametersChunkInstance;
class CGlobalChunkInstance;

// One preset binding of a MIDI controller in its stored form (44 bytes).
struct SMidiLearnEntry
{
    int16_t controller = 0;
    int16_t channel = 0;
    float scale = 1.0f;
    uint8_t reserved[4] = {};
    char keyPath[32] = {};
};
static_assert(sizeof(SMidiLearnEntry) == 44, "stored entry layout");

// The parameters a controller drives on one channel.
struct SMidiLearnCell
{
    CParameter* parameters[8] = {};
    int count = 0;
    bool listType = false;
    bool global = false;
};

constexpr int kMidiLearnChannels = 16;
constexpr int kMidiLearnControllers = 132;
constexpr int kMaxMidiLearnEntries = 128;

using TreeParameterCallback = void (*)(void* context, CParameter* parameter);
using TreeChildCallback = void (*)(void* context, CChunkInstance* child);
using TreeReplaceCallback = void (*)(void* context, CChunkInstance* oldChild, CChunkInstance* newChild);
using TreeEffectCallback = void (*)(void* context, CChunkInstance* rack, int first, int second);

class CMasterChunkInstance : public CContainerChunkInstance
{
public:
    static constexpr int kParameterCount = 108;
    static constexpr int kMacroCount = 16;
    static constexpr int kMaxLayers = 16;  // layers an instance plays

    CMasterChunkInstance(CParameterChunk* description, const float* smoothingTable = nullptr);
    ~CMasterChunkInstance() override;

    // Node operations.
    void ResetToDefaults(bool apply) override;
    bool WriteToParser(QVChunkDataParser* parser, const char* path) override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;
    bool ApplyPendingValues() override;
    void RegisterParameters() override;
    CLock* GetTreeLock() override { return m_lock.get(); }
    CChunkInstance* GetLayer(int index) override;
    void NotifyParameterChanged(CChunkInstance* node, int index) override;
    void NotifyChildAdded(CChunkInstance* child) override;
    void NotifyChildRemoved(CChunkInstance* child) override;
    void NotifyChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild) override;
    void DropRoutingsOf(CChunkInstance* node, bool notify) override;
    void ForgetTargetsWithin(const CChunkInstance* node) override;

    // Whether the tree lock exists; a root without one refuses to run unlocked.
    bool IsValid() const { return m_lock != nullptr; }
    CComplexMidiSynthPreset* GetPreset() const { return m_preset; }
    void SetPreset(CComplexMidiSynthPreset* preset) { m_preset = preset; }
    int GetPresetVersion() const { return m_presetVersion; }
    void SetPresetVersion(int version) { m_presetVersion = version; }
    int GetImportMode() const { return m_importMode; }
    bool IsModified() const { return m_modified; }
    bool IsSecondGenerationPreset() const { return m_generation[1]; }
    bool IsWholeTreeQueued() const;
    int GetLayerCount() const;
    CLayerChunkInstance* GetLayerNode(int index) const;
    CLayerChunkInstance* FindLayerByName(const char* name) const;
    CLayerChunkInstance* FindLayerForPath(const char* path) const;
    CParameter* FindParameterByHash(uint32_t hash) const;
    const std::vector<std::string>& GetMissingResources() const { return m_missing; }
    void AddMissingResource(const char* text);
    void ClearMissingResources() { m_missing.clear(); }
    std::vector<CChunkInstance*>& GetReapplyQueue() { return m_reapply; }
    void SetReapplyQueue(std::initializer_list<CChunkInstance*> nodes);
    void AddParameterRename(CParameter* oldParameter, CParameter* newParameter);
    const char* LookupParameterRename(const char* oldPath) const;
    void ClearParameterRenames();
    int GetRenameCount() const { return int(m_oldPaths.size()); }
    void SetParameterChangedCallback(void* context, TreeParameterCallback f) { m_parameterChanged = {context, f}; }
    void SetChildAddedCallback(void* context, TreeChildCallback f) { m_childAdded = {context, f}; }
    void SetChildRemovedCallback(void* context, TreeChildCallback f) { m_childRemoved = {context, f}; }
    void SetChildReplacedCallback(void* context, TreeReplaceCallback f) { m_childReplaced = {context, f}; }
    void SetEffectReplacedCallback(void* context, TreeEffectCallback f) { m_effectReplaced = {context, f}; }
    void NotifyParameterChanged(CParameter* parameter);
    void NotifyEffectReplaced(CChunkInstance* rack, int first, int second);
    void GetKeyboardUsage(int32_t keys[128]);

    // Effect-rack node of FX bus 0 or 1; null while no effect-rack class is registered.
    CChunkInstance* GetFxBus(int i) const { return i == 0 ? m_fxBus1 : (i == 1 ? m_fxBus2 : nullptr); }
    CLayerCollectionChunkInstance* GetLayers() const { return m_layers; }
    CHostParametersChunkInstance* GetHostParameters() const { return m_hostParameters; }
    CModMatrixChunkInstance* GetModMatrix() const { return m_matrix; }
    CChunkInstance* GetGlobalParameters() const { return m_global; }
    CEasyParameter* GetMacro(int k) const { return (k >= 0 && k < kMacroCount) ? m_macros[k] : nullptr; }
    CStringParameter* GetMacroLabel(int k) const { return (k >= 0 && k < kMacroCount) ? m_labels[k] : nullptr; }
    CStringParameter* GetTextParameter(const char* id);

    // The matrix operations that need the tree (values in entry units).
    int GetModulationCount() const;
    int FindModulation(CParameter* target, int sourceStep) const;
    void FindModulationTargets(int sourceStep, int layerIndex, std::vector<CParameter*>* targets,
                               std::vector<int>* indexes, int maximum) const;
    int AddModulation(CParameter* target, const SRoutingValues& values, bool notify, bool lock);
    int SetModulation(int index, CParameter* target, const SRoutingValues& values);
    bool UpdateModulation(int index, CParameter* target, const SRoutingValues& values);
    bool SetModulationTarget(int index, CParameter* oldTarget, CParameter* newTarget);
    bool RemoveModulation(CParameter* target, int slot);
    bool ClearModulation(int index);
    void RemoveAllModulations(CParameter* target);
    void CompactModulations(bool lock);
    void ReapplyModulations();
    void SetDefaultModulations(bool set);

    // Easy macros.
    int CountAssignedMacros() const;
    void ClearMacroAssignments();
    bool AutoAssignMacros(bool onlyWhenFree);

    // MIDI learn.
    void AddMidiLearnBinding(int16_t controller, CParameter* parameter, int16_t channel, bool global);
    void RemoveMidiLearnBinding(int16_t controller, CParameter* parameter, int16_t channel);
    bool FindMidiLearnBinding(CParameter* parameter, int* controller, int* channel, int* position) const;
    const SMidiLearnCell* GetMidiLearnCell(int controller, int channel) const;
    const SMidiLearnCell* GetMidiLearnCellAt(int index) const;
    void ClearMidiLearnMap(bool globalOnly);
    void RebuildMidiLearnMap();
    bool ReadMidiLearnEntries(QVChunkDataParser* parser);
    int GetPendingMidiLearnCount() const { return int(m_pendingLearn.size()); }
    const SMidiLearnEntry* GetPendingMidiLearnEntry(int i) const;
    void ClearPendingMidiLearn() { m_pendingLearn.clear(); }
    void WriteMidiLearnEntries(QVChunkDataParser* parser);

    // Tree reading and writing.
    bool ReadTree(QVChunkDataParser* parser, int version, int generation, const char* target, bool importFlag);
    bool ImportFirstGeneration(QVChunkDataParser* parser, int version, const char* target, bool importFlag);
    bool ImportSecondGeneration(QVChunkDataParser* parser, int version, const char* target, bool importFlag);
    bool CreateFromSampleFile(const char* path, const char* target);
    // An outside synthesizer's text patch into the whole tree (null), a new layer ("new") or the
    // named one; false, with the tree untouched, when no reader is entered or the layer is missing.
    bool ImportTextPatch(const char* path, const char* target);
    void CreateFirstGenerationImporter();
    void CreateSecondGenerationImporter();
    CChunkInstance* GetFirstGenerationImporter() const { return m_importer1; }
    CChunkInstance* GetSecondGenerationImporter() const { return m_importer2; }

private:
    template <class F> struct SCallback
    {
        void* context = nullptr;
        F function = nullptr;
    };
    SMidiLearnCell*& Cell(int controller, int channel) { return m_learnMap[size_t(channel * kMidiLearnControllers + controller)]; }
    SMidiLearnCell* TakeCell(int controller, int channel, bool global);
    void FreeCells(bool globalOnly);
    CLayerChunkInstance* LayerTarget(const char* target);
    void CreateChildren(CParameterMetadata* set);

    std::vector<std::unique_ptr<CParameter>> m_owned;
    CEasyParameter* m_macros[kMacroCount] = {};
    CStringParameter* m_labels[kMacroCount] = {};
    CParameter* m_bipolar[kMacroCount] = {};

    bool m_modified = false;
    int m_presetVersion = 71;
    int m_importMode = 0;
    bool m_generation[3] = {false, false, true};
    bool m_wholeLoad = false;
    bool m_importLayer[2] = {false, false};
    std::vector<CChunkInstance*> m_reapply;
    std::vector<std::string> m_missing;
    SCallback<TreeParameterCallback> m_parameterChanged;
    SCallback<TreeChildCallback> m_childAdded;
    SCallback<TreeChildCallback> m_childRemoved;
    SCallback<TreeReplaceCallback> m_childReplaced;
    SCallback<TreeEffectCallback> m_effectReplaced;
    std::unique_ptr<CLock> m_lock;
    CComplexMidiSynthPreset* m_preset = nullptr;
    std::vector<std::string> m_oldPaths;
    std::vector<std::string> m_newPaths;
    std::map<uint32_t, int> m_renames;
    std::vector<SMidiLearnEntry> m_pendingLearn;
    std::vector<SMidiLearnCell*> m_learnMap;

    CChunkInstance* m_fxBus1 = nullptr;
    CChunkInstance* m_fxBus2 = nullptr;
    CLayerCollectionChunkInstance* m_layers = nullptr;
    CHostParametersChunkInstance* m_hostParameters = nullptr;
    CModMatrixChunkInstance* m_matrix = nullptr;
    CChunkInstance* m_global = nullptr;
    CChunkInstance* m_importer1 = nullptr;
    CChunkInstance* m_importer2 = nullptr;
};

// Registers the node classes of the preset tree with the node factory (once per process).
void RegisterPresetTreeNodeClasses();
// A new root from the "Velmora3" set's "Master" description; null when the set is not loaded
// or the tree lock could not be made.
CMasterChunkInstance* CreateMasterChunkInstance(const float* smoothingTable = nullptr);
