// The root of a second-generation preset's legacy tree: preset-level values, the global LFOs,
// the FX buses, the fixed effects and the two layers; the legacy modulation list; the record of
// which legacy parameter the current tree took over where; and the upgrade of older versions,
// which moves global and voice LFOs into the layers and fixed effects into rack slots.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content/VL2ModulationList.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

class CVL2LayerChunkInstance;
class QVChunkDataParser;

// One module moved by the upgrade.
struct SVL2ConversionJob
{
    CChunkInstance* source = nullptr;
    CChunkInstance* target = nullptr;
    int oldSourceNumber = 0;
    int newSourceNumber = 0;
    int layer = 0;
    bool bothLayers = false;
};

class CVL2MasterChunkInstance : public CContainerChunkInstance,
                                public IParameterRenameRecord,
                                public ISecondGenerationImporter
{
public:
    static constexpr int kParameterCount = 82;
    static constexpr int kMacroCount = 12;

    explicit CVL2MasterChunkInstance(CParameterChunk* description);
    ~CVL2MasterChunkInstance() override;

    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;

    bool ReadLegacyTree(QVChunkDataParser* parser, int version) override;
    void ClearParameterRenames() override;
    void AddParameterRename(CParameter* oldParameter, CParameter* newParameter) override
    {
        AddParameterRename(oldParameter, newParameter, false);
    }
    void AddParameterRename(CParameter* oldParameter, CParameter* newParameter, bool copy);
    const char* FindRenamedPath(const char* oldPath) const override;
    int GetMatrixEntryCount() const override { return m_entryCount; }
    const SModMatrixEntry& GetMatrixEntry(int i) const override { return m_entries[i]; }
    int GetPresetVersion() const override { return m_presetVersion; }

    // The layer an entry belongs to (0 or 1).
    int GetMatrixEntryLayer(const SModMatrixEntry& entry) const;
    void CountGlobalLFOUses(int number, int counters[2], int depth) const;
    int CountSourceUses(int number, int layer) const;
    void RunConversionJobs();

    CVL2LayerChunkInstance* GetLegacyLayer(int i) const { return i >= 0 && i < 2 ? m_layers[i] : nullptr; }
    // Appends an entry as read (false when the list is full).
    bool AppendMatrixEntry(const SModMatrixEntry& entry);
    SModMatrixEntry* GetMutableMatrixEntry(int i) { return i >= 0 && i < m_entryCount ? &m_entries[i] : nullptr; }

    // The effect type of an old slot code (0 for codes outside the table).
    static int EffectTypeOfSlotCode(int code);

private:
    void ReadItemsForm(QVChunkDataParser* parser);
    void ReadNumberedForm(QVChunkDataParser* parser, int version);
    void MigrateModules();
    void MigrateGlobalLFOs(int lfoNext[2], int seqNext[2]);
    void MigrateVoiceLFOs(int lfoNext[2], int seqNext[2]);
    void RenumberSources();
    void MigrateEffectSlots();
    void NameSources();
    void AddJob(CChunkInstance* source, int layer, bool convertsToLFO, int oldNumber, bool both, int lfoNext[2],
                int seqNext[2]);
    CChunkInstance* OldEffectNode(int code) const;
    void AddEffectNode(int chunkType, const char* description, const char* key, const char* name);

    std::vector<std::unique_ptr<CParameter>> m_owned;
    CVL2LayerChunkInstance* m_layers[2] = {};
    int m_presetVersion = 0;
    SModMatrixEntry m_entries[vl2::kMaxMatrixEntries];
    int m_entryCount = 0;
    std::vector<std::string> m_oldPaths;
    std::vector<std::string> m_newPaths;
    std::map<uint32_t, int> m_renames;
    std::vector<SVL2ConversionJob> m_jobs;
};

// Enters the maker of the second generation's importer with the root (once per process).
void RegisterSecondGenerationImporter();
