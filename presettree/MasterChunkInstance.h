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
template <class Owner>
struct SParameterRow;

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
    // Each parameter's name in the editor ring's messages, made when the binding is, so that the
    // render reports a controller's ramp without building text.
    char names[8][32] = {};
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
    // Positions in the parameter list, named after the keys.
    enum
    {
        kEas1 = 0, kEas2, kEas3, kEas4, kEas5, kEas6, kEas7, kEas8, kXp1x, kXp1y, kXp2x, kXp2y, kMbps, kMvlm, kMtun,
        kOvrs, kEbsz, kVcpl, kScgn, kScat, kScdc, kScpf, kScc1, kScc2, kSctn, kSctv, kSctt, kVcrv, kAcrv, kMgbs, kPmic,
        kFx1l1, kFx1l2, kFx1i1, kFx1i2, kFx1i3, kFx1i4, kFx1i5, kFx2l1, kFx2l2, kFx2i1, kFx2i2, kFx2i3, kFx2i4, kFx2i5,
        kEzb1, kEzb2, kEzb3, kEzb4, kEzb5, kEzb6, kEzb7, kEzb8, kEzb9, kEzba, kEzbb, kEzbc, kTmpo, kTmpb, kEzl1, kEzl2,
        kEzl3, kEzl4, kEzl5, kEzl6, kEzl7, kEzl8, kEzl9, kEzla, kEzlb, kEzlc, kPaut, kPdes, kPct1, kPct2, kPatt, kPbnk,
        kPcmp, kSsel, kPscl, kSkbm, kPsrn, kPnam, kLtab, kPcct, kPmlg, kSswp, kXp3x, kXp3y, kXp4x, kXp4y, kEzbd, kEzbe,
        kEzbf, kEzbg, kEzld, kEzle, kEzlf, kEzlg, kLmtr, kNorm, kPnot, kPnve, kPnty, kPnmw, kPnln, kPtln, kLtal,
        kParameterCount
    };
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
    bool IsValid() const { return m_lock != nullptr && m_renderLock != nullptr; }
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
    // Whether a preset file's load ends by removing every layer's unused modulation sources.
    bool GetPruneModulationSources() const { return m_pruneSources; }
    void SetPruneModulationSources(bool prune) { m_pruneSources = prune; }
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

    CEasyParameter m_eas1, m_eas2, m_eas3, m_eas4, m_eas5, m_eas6, m_eas7, m_eas8, m_xp1x, m_xp1y, m_xp2x, m_xp2y,
                   m_xp3x, m_xp3y, m_xp4x, m_xp4y;
    CParameter m_mbps, m_mtun, m_ovrs, m_ebsz, m_vcpl, m_scgn, m_scat, m_scdc, m_scpf, m_scc1, m_scc2, m_sctn, m_sctv,
               m_sctt, m_vcrv, m_acrv, m_mgbs, m_pmic, m_fx1i1, m_fx1i2, m_fx1i3, m_fx1i4, m_fx1i5, m_fx2i1, m_fx2i2,
               m_fx2i3, m_fx2i4, m_fx2i5, m_ezb1, m_ezb2, m_ezb3, m_ezb4, m_ezb5, m_ezb6, m_ezb7, m_ezb8, m_ezb9,
               m_ezba, m_ezbb, m_ezbc, m_tmpo, m_tmpb, m_ssel, m_pscl, m_skbm, m_psrn, m_pcct, m_pmlg, m_sswp, m_ezbd,
               m_ezbe, m_ezbf, m_ezbg, m_lmtr, m_norm, m_pnot, m_pnve, m_pnty, m_pnmw, m_pnln, m_ptln;
    CModulateableParameter m_mvlm, m_fx1l1, m_fx1l2, m_fx2l1, m_fx2l2;
    CStringParameter m_ezl1, m_ezl2, m_ezl3, m_ezl4, m_ezl5, m_ezl6, m_ezl7, m_ezl8, m_ezl9, m_ezla, m_ezlb, m_ezlc,
                     m_paut, m_pdes, m_pct1, m_pct2, m_patt, m_pbnk, m_pcmp, m_pnam, m_ltab, m_ezld, m_ezle, m_ezlf,
                     m_ezlg, m_ltal;
    static const SParameterRow<CMasterChunkInstance> kParameterRows[];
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
    bool m_pruneSources = false;
    std::vector<std::string> m_missing;
    SCallback<TreeParameterCallback> m_parameterChanged;
    SCallback<TreeChildCallback> m_childAdded;
    SCallback<TreeChildCallback> m_childRemoved;
    SCallback<TreeReplaceCallback> m_childReplaced;
    SCallback<TreeEffectCallback> m_effectReplaced;
    // The tree lock's inner lock, which the render tries (declared first: it outlives the tree lock).
    std::unique_ptr<CLock> m_renderLock;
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
