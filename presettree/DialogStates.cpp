#include "presettree/DialogStates.h"

#include "presettree/ChunkFactory.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

namespace
{

const SNodeParameterKey kMainDialog[] = {
    {"PLST", 'P'}, {"PCMB", 'P'}, {"PRCM", 'P'}, {"PLOD", 'P'}, {"PSAV", 'P'}, {"PPRE", 'P'}, {"PNEX", 'P'},
    {"PNEW", 'P'}, {"UNDO", 'P'}, {"REDO", 'P'}, {"PBCF", 'S'}, {"PBSF", 'S'}, {"PBTF", 'S'}, {"PBAF", 'S'},
    {"PBBF", 'S'}, {"PBTP", 'P'}, {"PUPL", 'P'}, {"PANI", 'P'}, {"POPM", 'P'}, {"TOOL", 'P'}, {"USRN", 'S'},
    {"USRE", 'S'}, {"USRS", 'S'}, {"USRR", 'P'}, {"DLGC", 'P'}, {"NEWL", 'P'}, {"SERT", 'S'}, {"SERB", 'P'},
    {"CLEB", 'P'}, {"ATRT", 'S'}, {"ATRB", 'P'}, {"STYT", 'S'}, {"STYB", 'P'}, {"KYBD", 'P'}, {"MODW", 'P'},
    {"PBND", 'P'}, {"VUML", 'P'}, {"VUMR", 'P'}, {"LCPU", 'S'}, {"LVOI", 'S'}, {"LPAT", 'S'}, {"PFLT", 'P'},
    {"PRDE", 'S'}, {"PRIM", 'P'}, {"PRPR", 'S'}, {"PRNP", 'S'}, {"PRAU", 'S'}, {"PRBT", 'P'}, {"PRSC", 'P'},
    {"PRDT", 'S'}, {"PRLS", 'P'}, {"PTAG", 'S'}, {"PTAF", 'P'}, {"PRNM", 'S'}, {"PPLT", 'P'}, {"PTYP", 'P'},
    {"PBPA", 'P'}, {"MMMM", 'P'}, {"MMNE", 'P'}, {"MMPR", 'P'}, {"MMZF", 'P'}, {"MMZS", 'P'}, {"MMZT", 'T'},
    {"CTAB", 'P'}, {"FXPG", 'P'}, {"PGRP", 'P'}, {"CTUW", 'P'}, {"CTUF", 'P'}, {"CTUT", 'P'}, {"CTUY", 'P'},
    {"CTUS", 'P'}, {"SNLT", 'P'}, {"CTXM", 'P'}, {"LRND", 'P'}, {"SCPR", 'P'}, {"HPRL", 'P'}, {"PBPF", 'P'},
    {"PPRD", 'S'}, {"BTAB", 'P'}, {"STAB", 'P'}, {"DFAT", 'S'}, {"PLAY", 'P'}, {"REC", 'P'}, {"PVTX", 'S'},
    {"PULB", 'S'}, {"FAVB", 'P'}, {"HIDB", 'P'}, {"PATY", 'P'}, {"ADDP", 'P'}, {"DELP", 'P'}, {"PALT", 'P'},
    {"PADF", 'S'}, {"PAUF", 'S'}, {"PAPF", 'S'}, {"SPDF", 'P'}, {"SPUF", 'P'}, {"SPPF", 'P'}, {"PBUR", 'P'},
    {"RBAS", 'P'}, {"BAEM", 'P'}, {"SNLB", 'P'}, {"RDSC", 'P'}, {"PDFL", 'P'}, {"PPLS", 'P'}, {"PLLS", 'P'},
    {"PPBT", 'P'}, {"CPBT", 'P'}, {"CPLS", 'P'}, {"CPDE", 'S'},
};

const SNodeParameterKey kFileDialog[] = {
    {"NB", 'P'}, {"AB", 'P'}, {"CB", 'P'}, {"FD", 'P'}, {"FL", 'P'}, {"FT", 'S'},
};

const SNodeParameterKey kImportDialog[] = {
    {"NF", 'P'}, {"IB", 'P'}, {"CB", 'P'}, {"FT", 'P'},
};

const SNodeParameterKey kMidiBanksDialog[] = {
    {"BL", 'P'}, {"PL", 'P'}, {"PU", 'P'}, {"PD", 'P'}, {"DP", 'P'}, {"BN", 'S'}, {"BU", 'P'}, {"BD", 'P'},
    {"DB", 'P'}, {"SB", 'P'},
};

const SNodeParameterKey kTaskDialog[] = {
    {"PA", 'P'}, {"PD", 'S'},
};

const SNodeParameterKey kSampleEditor[] = {
    {"rl", 'P'}, {"rv", 'P'}, {"sv", 'P'}, {"pv", 'P'}, {"sb", 'P'}, {"ub", 'P'}, {"rb", 'P'}, {"pb", 'P'},
    {"nb", 'P'}, {"ps", 'P'}, {"ns", 'P'}, {"gb", 'P'}, {"re", 'P'}, {"xv", 'P'}, {"xk", 'P'}, {"sa", 'P'},
    {"mi", 'P'}, {"yb", 'P'}, {"mn", 'S'}, {"sf", 'S'}, {"st", 'P'}, {"ss", 'P'}, {"se", 'P'}, {"fi", 'P'},
    {"fo", 'P'}, {"ls", 'P'}, {"le", 'P'}, {"lm", 'P'}, {"lt", 'P'}, {"lc", 'P'}, {"cl", 'P'}, {"ct", 'P'},
    {"pd", 'P'}, {"pq", 'P'}, {"al", 'P'}, {"ds", 'P'}, {"kl", 'P'}, {"kh", 'P'}, {"rk", 'P'}, {"kk", 'P'},
    {"kn", 'S'}, {"vl", 'P'}, {"vh", 'P'}, {"cc", 'P'}, {"co", 'P'}, {"ch", 'P'}, {"pr", 'P'}, {"sn", 'P'},
    {"vo", 'P'}, {"pa", 'P'}, {"tu", 'P'}, {"kt", 'P'}, {"sp", 'P'}, {"sd", 'P'}, {"sy", 'P'}, {"sg", 'P'},
    {"sc", 'P'}, {"ts", 'P'}, {"tm", 'P'}, {"ci", 'P'}, {"cp", 'P'}, {"ke", 'P'}, {"ki", 'P'}, {"kd", 'P'},
    {"vs", 'P'}, {"vc", 'P'}, {"rp", 'P'}, {"rn", 'P'}, {"ra", 'S'}, {"r2", 'P'}, {"bl", 'P'}, {"bh", 'P'},
};

const SNodeParameterKey kWaveformEditor[] = {
    {"wn", 'S'}, {"wt", 'P'}, {"wv", 'P'}, {"wb", 'P'}, {"wi", 'P'}, {"ti", 'P'}, {"sv", 'P'}, {"sz", 'P'},
    {"sb", 'P'}, {"ub", 'P'}, {"rb", 'P'}, {"pb", 'P'}, {"nb", 'P'}, {"eb", 'P'}, {"xq", 'P'}, {"yq", 'P'},
    {"fv", 'P'}, {"fb", 'P'}, {"pv", 'P'}, {"fk", 'P'}, {"fx", 'P'}, {"fy", 'P'}, {"eo", 'P'}, {"ft", 'P'},
};

const SNodeParameterKey kWavetableEditor[] = {
    {"wn", 'S'}, {"wt", 'P'}, {"wv", 'P'}, {"wb", 'P'}, {"bt", 'P'}, {"wi", 'P'}, {"ti", 'P'}, {"sv", 'P'},
    {"sz", 'P'}, {"kv", 'P'}, {"fs", 'P'}, {"sb", 'P'}, {"ub", 'P'}, {"rb", 'P'}, {"pb", 'P'}, {"nb", 'P'},
    {"eb", 'P'}, {"xq", 'P'}, {"yq", 'P'}, {"fv", 'P'}, {"pv", 'P'}, {"fk", 'P'}, {"fx", 'P'}, {"fy", 'P'},
    {"eo", 'P'}, {"dr", 'P'}, {"dc", 'P'}, {"am", 'P'}, {"vl", 'P'}, {"sm", 'P'}, {"tp", 'P'}, {"at", 'P'},
    {"ap", 'P'}, {"rt", 'P'}, {"rp", 'P'}, {"xg", 'P'}, {"yg", 'P'}, {"lm", 'P'}, {"sx", 'P'}, {"xt", 'P'},
    {"sy", 'P'}, {"yt", 'P'}, {"si", 'P'}, {"se", 'P'}, {"mt", 'P'}, {"mw", 'P'}, {"mv", 'P'}, {"mf", 'P'},
    {"mo", 'P'}, {"mp", 'P'}, {"mm", 'P'}, {"ni", 'P'}, {"nl", 'P'}, {"nf", 'P'}, {"np", 'P'}, {"nx", 'P'},
    {"ba", 'P'}, {"bf", 'P'}, {"bp", 'P'}, {"bm", 'P'}, {"fp", 'P'}, {"ws", 'P'}, {"ms", 'P'}, {"mi", 'P'},
    {"wf", 'P'}, {"fb", 'P'}, {"ph", 'P'}, {"ki", 'P'}, {"pi", 'P'}, {"id", 'P'}, {"nw", 'P'}, {"rd", 'P'},
    {"nm", 'P'}, {"ft", 'P'},
};

const SNodeParameterKey kAboutDialog[] = {
    {"NL", 'P'}, {"AB", 'P'}, {"YB", 'P'}, {"TB", 'P'}, {"FB", 'P'}, {"KB", 'P'}, {"VT", 'S'}, {"UT", 'S'},
    {"IT", 'S'}, {"RN", 'P'}, {"ND", 'S'}, {"NI", 'P'},
};

const SNodeParameterKey kWaveformBrowser[] = {
    {"mn", 'S'}, {"sb", 'P'}, {"rb", 'P'}, {"eb", 'P'}, {"wc", 'P'}, {"wl", 'P'}, {"fb", 'P'}, {"vt", 'P'},
};

const SNodeParameterKey kVoiceModifiers[] = {
    {"pl", 'P'}, {"vm", 'P'},
};

const SNodeParameterKey kMasterSequence[] = {
    {"ms", 'P'}, {"pl", 'S'}, {"pp", 'P'}, {"np", 'P'}, {"pm", 'P'}, {"lk", 'P'}, {"hk", 'P'}, {"kr", 'P'},
    {"bp", 'P'}, {"bt", 'P'}, {"ns", 'P'}, {"sp", 'P'}, {"pd", 'P'}, {"mi", 'P'}, {"cs", 'P'}, {"pn", 'S'},
};

template <size_t N> constexpr int Count(const SNodeParameterKey (&)[N]) { return int(N); }
}  // namespace

CStateNodeChunkInstance::CStateNodeChunkInstance(CParameterChunk* description, int chunkType,
                                                 CContainerChunkInstance* parent, const char* key, const char* name,
                                                 const char* shortName, int layerIndex, const SNodeParameterKey* keys,
                                                 int count)
    : CChunkInstance(description, chunkType, kCategoryOther, parent, key, name, shortName, layerIndex, -1, -1, 0,
                     nullptr),
      m_keys(keys), m_count(count)
{
    for (int i = 0; i < m_count; ++i)
    {
        switch (m_keys[i].kind)
        {
        case 'S': m_owned.push_back(std::make_unique<CStringParameter>()); break;
        case 'T': m_owned.push_back(std::make_unique<CModulationTargetParameter>()); break;
        default: m_owned.push_back(std::make_unique<CParameter>()); break;
        }
    }
    RegisterParameters();
}

CStateNodeChunkInstance::~CStateNodeChunkInstance() = default;

void CStateNodeChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    for (int i = 0; i < m_count; ++i)
        AddParameter(m_owned[size_t(i)].get(), m_keys[i].key);
    m_registeredParameters = GetParameterCount();
}

CMainDialogChunkInstance::CMainDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 51, parent, key, name, shortName, layerIndex, kMainDialog, Count(kMainDialog))
{
}

CFileDialogChunkInstance::CFileDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 52, parent, key, name, shortName, layerIndex, kFileDialog, Count(kFileDialog))
{
}

CImportDialogChunkInstance::CImportDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 53, parent, key, name, shortName, layerIndex, kImportDialog, Count(kImportDialog))
{
}

CMidiBanksDialogChunkInstance::CMidiBanksDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 54, parent, key, name, shortName, layerIndex, kMidiBanksDialog, Count(kMidiBanksDialog))
{
}

CTaskDialogChunkInstance::CTaskDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 56, parent, key, name, shortName, layerIndex, kTaskDialog, Count(kTaskDialog))
{
}

CSampleEditorChunkInstance::CSampleEditorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 57, parent, key, name, shortName, layerIndex, kSampleEditor, Count(kSampleEditor))
{
}

CWaveformEditorChunkInstance::CWaveformEditorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 58, parent, key, name, shortName, layerIndex, kWaveformEditor, Count(kWaveformEditor))
{
}

CWavetableEditorChunkInstance::CWavetableEditorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 59, parent, key, name, shortName, layerIndex, kWavetableEditor, Count(kWavetableEditor))
{
}

CAboutDialogChunkInstance::CAboutDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 74, parent, key, name, shortName, layerIndex, kAboutDialog, Count(kAboutDialog))
{
}

CWaveformBrowserDialogChunkInstance::CWaveformBrowserDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 76, parent, key, name, shortName, layerIndex, kWaveformBrowser, Count(kWaveformBrowser))
{
}

CVoiceModifiersDialogChunkInstance::CVoiceModifiersDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 77, parent, key, name, shortName, layerIndex, kVoiceModifiers, Count(kVoiceModifiers))
{
}

CMasterSequenceDialogChunkInstance::CMasterSequenceDialogChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
    const char* name, const char* shortName, int layerIndex)
    : CStateNodeChunkInstance(description, 78, parent, key, name, shortName, layerIndex, kMasterSequence, Count(kMasterSequence))
{
}

const SNodeParameterKey* GetStateNodeKeys(int chunkType, int* count)
{
    switch (chunkType)
    {
    case 51: if (count) *count = Count(kMainDialog); return kMainDialog;
    case 52: if (count) *count = Count(kFileDialog); return kFileDialog;
    case 53: if (count) *count = Count(kImportDialog); return kImportDialog;
    case 54: if (count) *count = Count(kMidiBanksDialog); return kMidiBanksDialog;
    case 56: if (count) *count = Count(kTaskDialog); return kTaskDialog;
    case 57: if (count) *count = Count(kSampleEditor); return kSampleEditor;
    case 58: if (count) *count = Count(kWaveformEditor); return kWaveformEditor;
    case 59: if (count) *count = Count(kWavetableEditor); return kWavetableEditor;
    case 74: if (count) *count = Count(kAboutDialog); return kAboutDialog;
    case 76: if (count) *count = Count(kWaveformBrowser); return kWaveformBrowser;
    case 77: if (count) *count = Count(kVoiceModifiers); return kVoiceModifiers;
    case 78: if (count) *count = Count(kMasterSequence); return kMasterSequence;
    default:
        if (count)
            *count = 0;
        return nullptr;
    }
}

void RegisterStateNodeCreators()
{
    SetChunkInstanceCreator(51, MakeNodeWithoutTable<CMainDialogChunkInstance>);
    SetChunkInstanceCreator(52, MakeNodeWithoutTable<CFileDialogChunkInstance>);
    SetChunkInstanceCreator(53, MakeNodeWithoutTable<CImportDialogChunkInstance>);
    SetChunkInstanceCreator(54, MakeNodeWithoutTable<CMidiBanksDialogChunkInstance>);
    SetChunkInstanceCreator(56, MakeNodeWithoutTable<CTaskDialogChunkInstance>);
    SetChunkInstanceCreator(57, MakeNodeWithoutTable<CSampleEditorChunkInstance>);
    SetChunkInstanceCreator(58, MakeNodeWithoutTable<CWaveformEditorChunkInstance>);
    SetChunkInstanceCreator(59, MakeNodeWithoutTable<CWavetableEditorChunkInstance>);
    SetChunkInstanceCreator(74, MakeNodeWithoutTable<CAboutDialogChunkInstance>);
    SetChunkInstanceCreator(76, MakeNodeWithoutTable<CWaveformBrowserDialogChunkInstance>);
    SetChunkInstanceCreator(77, MakeNodeWithoutTable<CVoiceModifiersDialogChunkInstance>);
    SetChunkInstanceCreator(78, MakeNodeWithoutTable<CMasterSequenceDialogChunkInstance>);
}
