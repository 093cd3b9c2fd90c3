#include "modules/modulators/ArpeggiatorChunkInstance.h"

#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"

namespace
{
CSequencePatternsChunkInstance* MakePatternCollection(CContainerChunkInstance* owner, const char* description,
                                                      int layerIndex, const float* table)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    CParameterChunk* d = set ? set->FindChunk(description) : nullptr;
    auto* patterns = new CSequencePatternsChunkInstance(d, owner, "S", "Patterns", "Pat", layerIndex, table);
    owner->AddChild(patterns, false, -1);
    patterns->Release();  // the owner holds it
    return patterns;
}
}  // namespace

CArpeggiatorChunkInstance::CArpeggiatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                     const char* key, const char* name, const char* shortName,
                                                     int layerIndex, const float* smoothingTable)
    : CContainerChunkInstance(description, CT_ARPEGGIATOR, kCategorySynthModule, parent, key, name, shortName,
                              layerIndex, 0, -1, 0, smoothingTable)
{
    RegisterParameters();
    m_patterns = MakePatternCollection(this, "Arp Patterns", layerIndex, smoothingTable);
}

CArpeggiatorChunkInstance::~CArpeggiatorChunkInstance() = default;

void CArpeggiatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_oc, "oc");
    AddParameter(&m_vm, "vm");
    AddParameter(&m_bt, "bt");
    AddParameter(&m_md, "md");
    AddParameter(&m_dr, "dr");
    AddParameter(&m_gr, "gr");
    AddParameter(&m_gp, "gp");
    AddParameter(&m_vl, "vl");
    AddParameter(&m_vr, "vr");
    AddParameter(&m_vp, "vp");
    AddParameter(&m_sw, "sw");
    AddParameter(&m_sr, "sr");
    AddParameter(&m_wp, "wp");
    AddParameter(&m_rp, "rp");
    AddParameter(&m_ns, "ns");
    AddParameter(&m_sp, "sp");
    AddParameter(&m_pm, "pm");
    AddParameter(&m_cs, "cs");
    AddParameter(&m_st, "st");
    AddParameter(&m_tr, "tr");
    AddParameter(&m_tp, "tp");
    m_registeredParameters = GetParameterCount();
}

int CArpeggiatorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("Gate", 5, nullptr);
    AddMainParameter("Swing", 11, nullptr);
    return CContainerChunkInstance::GetMainParameters(max, labels, parameters);
}

CSequencerChunkInstance::CSequencerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex, const float* smoothingTable)
    : CContainerChunkInstance(description, CT_SEQUENCER, kCategorySynthModule, parent, key, name, shortName, layerIndex,
                              0, -1, 0, smoothingTable)
{
    RegisterParameters();
    m_patterns = MakePatternCollection(this, "Seq Patterns", layerIndex, smoothingTable);
}

CSequencerChunkInstance::~CSequencerChunkInstance() = default;

void CSequencerChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CParameter* const all[] = {&m_bp, &m_oc, &m_vm, &m_bt, &m_md, &m_dr, &m_gr, &m_gp, &m_vl, &m_vr, &m_vp,
                               &m_sw, &m_sr, &m_wp, &m_st, &m_tr, &m_tp, &m_rn, &m_dk, &m_ls, &m_ns, &m_sp,
                               &m_pm, &m_cs, &m_re, &m_xp, &m_xf, &m_yp, &m_yf, &m_vt, &m_cn};
    const char* const keys[] = {"bp", "oc", "vm", "bt", "md", "dr", "gr", "gp", "vl", "vr", "vp",
                                "sw", "sr", "wp", "st", "tr", "tp", "rn", "dk", "ls", "ns", "sp",
                                "pm", "cs", "re", "xp", "xf", "yp", "yf", "vt", "cn"};
    static_assert(sizeof(all) / sizeof(all[0]) == sizeof(keys) / sizeof(keys[0]), "one key per parameter");
    for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i)
        AddParameter(all[i], keys[i]);
    m_registeredParameters = GetParameterCount();
}

int CSequencerChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("Gate", 5, nullptr);
    AddMainParameter("Swing", 11, nullptr);
    return CContainerChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CSequencerChunkInstance::KeepsOwnValues()
{
    // A layer imported with the import flag keeps the destination's sequencer.
    auto* root = dynamic_cast<CMasterChunkInstance*>(GetTopmost());
    return root && root->GetImportMode() == 2;
}

bool CSequencerChunkInstance::ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path)
{
    if (KeepsOwnValues())
        return false;
    return CContainerChunkInstance::ReadFromParser(parser, version, mode, path);
}

bool CSequencerChunkInstance::ApplyPendingValues()
{
    // Nothing stored was read in that mode; what is pending are the import flag's own settings.
    return CContainerChunkInstance::ApplyPendingValues();
}

namespace
{
CChunkInstance* MakeArpeggiator(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                                const char* shortName, int layerIndex, int, const float* table)
{
    return new CArpeggiatorChunkInstance(d, parent, key, name, shortName, layerIndex, table);
}
CChunkInstance* MakeSequencer(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                              const char* shortName, int layerIndex, int, const float* table)
{
    return new CSequencerChunkInstance(d, parent, key, name, shortName, layerIndex, table);
}
}  // namespace

void RegisterSequencerCreators()
{
    SetChunkInstanceCreator(CT_ARPEGGIATOR, MakeArpeggiator);
    SetChunkInstanceCreator(CT_SEQUENCER, MakeSequencer);
}
