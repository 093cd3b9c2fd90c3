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
template <class Owner>
struct SParameterRow;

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
    // Positions in the parameter list, named after the keys.
    enum
    {
        kEas1 = 0, kEas2, kEas3, kEas4, kEas5, kEas6, kEas7, kEas8, kXp1x, kXp1y, kXp2x, kXp2y, kMbps, kMvlm, kMtun,
        kOvrs, kEbsz, kVcpl, kScgn, kScat, kScdc, kScpf, kScc1, kScc2, kSctn, kSctv, kSctt, kVcrv, kAcrv, kMgbs, kPmic,
        kFx1l1, kFx1l2, kFx1i1, kFx1i2, kFx1i3, kFx1i4, kFx1i5, kFx2l1, kFx2l2, kFx2i1, kFx2i2, kFx2i3, kFx2i4, kFx2i5,
        kEzb1, kEzb2, kEzb3, kEzb4, kEzb5, kEzb6, kEzb7, kEzb8, kEzb9, kEzba, kEzbb, kEzbc, kTmpo, kTmpb, kEzl1, kEzl2,
        kEzl3, kEzl4, kEzl5, kEzl6, kEzl7, kEzl8, kEzl9, kEzla, kEzlb, kEzlc, kPaut, kPdes, kPct1, kPct2, kPatt, kPbnk,
        kPcmp, kSsel, kPscl, kSkbm, kPnam, kParameterCount
    };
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

    CEasyParameter m_eas1, m_eas2, m_eas3, m_eas4, m_eas5, m_eas6, m_eas7, m_eas8, m_xp1x, m_xp1y, m_xp2x, m_xp2y;
    CParameter m_mbps, m_mtun, m_ovrs, m_ebsz, m_vcpl, m_scgn, m_scat, m_scdc, m_scpf, m_scc1, m_scc2, m_sctn, m_sctv,
               m_sctt, m_vcrv, m_acrv, m_mgbs, m_pmic, m_fx1i1, m_fx1i2, m_fx1i3, m_fx1i4, m_fx1i5, m_fx2i1, m_fx2i2,
               m_fx2i3, m_fx2i4, m_fx2i5, m_ezb1, m_ezb2, m_ezb3, m_ezb4, m_ezb5, m_ezb6, m_ezb7, m_ezb8, m_ezb9,
               m_ezba, m_ezbb, m_ezbc, m_tmpo, m_tmpb, m_ssel, m_pscl, m_skbm;
    CModulateableParameter m_mvlm, m_fx1l1, m_fx1l2, m_fx2l1, m_fx2l2;
    CStringParameter m_ezl1, m_ezl2, m_ezl3, m_ezl4, m_ezl5, m_ezl6, m_ezl7, m_ezl8, m_ezl9, m_ezla, m_ezlb, m_ezlc,
                     m_paut, m_pdes, m_pct1, m_pct2, m_patt, m_pbnk, m_pcmp, m_pnam;    static const SParameterRow<CVL2MasterChunkInstance> kParameterRows[];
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
