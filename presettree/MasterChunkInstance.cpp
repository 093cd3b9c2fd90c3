/*
 * Builds the root node of a preset tree and serves as the entry point for work that spans its
 * children. Construction sets up the two locks, registers the root's parameters, creates the fixed
 * set of child nodes and then the importers for earlier generations. Values arrive as pending
 * values, from a load or from CopyFrom, and take effect when ApplyPendingValues walks the
 * parameters and then the children. Structural changes are reported through optional callbacks,
 * during which the render lock can be handed back while the tree lock stays held. The remaining
 * methods look up layers and parameters, keep a table of renamed paths, or forward routing work to
 * the matrix child.
 */
#include "presettree/MasterChunkInstance.h"
#include "presettree/FirstGenerationImport.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

#include "foundation/Text.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ControllerMappings.h"
#include "presettree/DialogStates.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/GlobalSettings.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
// Index k means the same macro here, in kMacroSources, in kMacroDigits and in m_macros, m_labels
// and m_bipolar, so the tables must be changed together. The first twelve entries are also the
// ones CopyFrom reads from a second generation preset, so the order cannot be shuffled.
const char* const kMacroKeys[CMasterChunkInstance::kMacroCount] = {
    "EAS1", "EAS2", "EAS3", "EAS4", "EAS5", "EAS6", "EAS7", "EAS8",
    "XP1X", "XP1Y", "XP2X", "XP2Y", "XP3X", "XP3Y", "XP4X", "XP4Y"};
const char* const kMacroSources[CMasterChunkInstance::kMacroCount] = {
    "ez01", "ez02", "ez03", "ez04", "ez05", "ez06", "ez07", "ez08",
    "xy1x", "xy1y", "xy2x", "xy2y", "xy3x", "xy3y", "xy4x", "xy4y"};
// Fourth character of the label and bipolar ids for macro k. For k = 9 it is 'A', which gives
// "EZLA" and "EZBA" for the macro "XP1Y".
const char kMacroDigits[] = "123456789ABCDEFG";

// A null set gives a null description instead of a crash, so the child constructors in
// CreateChildren can be called even when the metadata was not found.
CParameterChunk* FindDescription(CParameterMetadata* set, const char* name)
{
    return set ? set->FindChunk(name) : nullptr;
}

// Matches the creator signature the factory stores. The parent, key and name arguments are ignored
// because the root has no parent and its constructor fixes its own identity.
CChunkInstance* MakeMaster(CParameterChunk* d, CContainerChunkInstance*, const char*, const char*, const char*, int,
                           int, const float* table)
{
    return new CMasterChunkInstance(d, table);
}
}  // namespace

// Both CreateMasterChunkInstance and the root's constructor call this, so it may run many times
// and from several threads. The once flag makes the later calls cheap and holds back concurrent
// ones until the first has finished.
void RegisterPresetTreeNodeClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SetChunkInstanceCreator(CT_MASTER, MakeMaster);
        RegisterLayerCreators();
        RegisterStateNodeCreators();
        RegisterHostParametersCreator();
        RegisterGlobalCreator();
        RegisterMatrixCreators();
        RegisterControllerMappingCreators();
        RegisterDriveCurveCreator();
    });
}

// Returns a root the caller owns and gives up with Release, or null when the metadata set or its
// master chunk cannot be found, or when the built node reports itself invalid.
CMasterChunkInstance* CreateMasterChunkInstance(const float* smoothingTable)
{
    RegisterPresetTreeNodeClasses();
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    CParameterChunk* d = set ? set->GetMasterChunk() : nullptr;
    if (!d)
        return nullptr;
    auto* root = new CMasterChunkInstance(d, smoothingTable);
    if (!root->IsValid())
    {
        // The node is reference counted, so a failed one is released, not deleted.
        root->Release();
        return nullptr;
    }
    return root;
}

// ---- Construction -----------------------------------------------------------------------------------

CMasterChunkInstance::CMasterChunkInstance(CParameterChunk* description, const float* smoothingTable)
    : CContainerChunkInstance(description, CT_MASTER, kCategoryOther, nullptr, "", nullptr, nullptr, 0, -1, -1, 0,
                              smoothingTable)
{
    // Repeated here because a root can be constructed without CreateMasterChunkInstance, and
    // CreateChildren needs the effect rack creators to have had their chance to register.
    RegisterPresetTreeNodeClasses();
    // One flat table with a cell for each pair of channel and controller. Null means that nothing
    // is assigned to the pair.
    m_learnMap.assign(size_t(kMidiLearnChannels * kMidiLearnControllers), nullptr);
    // Both allocations are non-throwing, so either lock can be null. That is why the destructor
    // and CRenderLetIn test the pointers before they use them.
    m_renderLock.reset(new (std::nothrow) CLock(LockRank::kRender));
    m_lock.reset(new (std::nothrow) CLock());
    // The render lock becomes the inner lock of the tree lock, which is what lets CRenderLetIn
    // expect a thread holding the whole tree to hold both.
    if (m_lock)
        m_lock->SetInner(m_renderLock.get());
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    // Parameters come before children, so the macros are already bound when child nodes are
    // created with this root as their parent. The importers come last, when the tree they are to
    // fill is complete.
    RegisterParameters();
    CreateChildren(set);
    CreateFirstGenerationImporter();
    CreateSecondGenerationImporter();
}

// Creates the children in one order and adds them in another. The list order is the one that
// matters later, because ApplyPendingValues follows it.
void CMasterChunkInstance::CreateChildren(CParameterMetadata* set)
{
    const float* table = GetSmoothingTable();
    m_matrix = new CModMatrixChunkInstance(FindDescription(set, "Mod Matrix"), this, "MM", "Mod Matrix", "Matrix", 0,
                                           table);
    m_layers = new CLayerCollectionChunkInstance(FindDescription(set, "Layers"), this, "L", "Layers", nullptr, 0, table);
    auto* ui = new CMainDialogChunkInstance(FindDescription(set, "Main Dialog"), this, "UI", "UI", "UI");
    auto* fd = new CFileDialogChunkInstance(FindDescription(set, "File Dialog"), this, "FD", "File Dialog");
    auto* id = new CImportDialogChunkInstance(FindDescription(set, "Import Dialog"), this, "ID", "Import Dialog");
    auto* td = new CTaskDialogChunkInstance(FindDescription(set, "Task Dialog"), this, "TD", "Task Dialog");
    auto* ad = new CAboutDialogChunkInstance(FindDescription(set, "About Dialog"), this, "AD", "About Dialog");
    auto* se = new CSampleEditorChunkInstance(FindDescription(set, "Sample Editor"), this, "SE", "Sample Editor");
    auto* we = new CWaveformEditorChunkInstance(FindDescription(set, "Waveform Editor"), this, "WE", "Waveform Editor");
    auto* te = new CWavetableEditorChunkInstance(FindDescription(set, "Wavetable Editor"), this, "TE",
                                                 "Wavetable Editor");
    auto* bd = new CMidiBanksDialogChunkInstance(FindDescription(set, "MIDI Banks Dialog"), this, "BD",
                                                 "MIDI Banks Dialog");
    auto* wb = new CWaveformBrowserDialogChunkInstance(FindDescription(set, "Waveform Browser"), this, "WB",
                                                       "Waveform Browser Dialog");
    auto* vm = new CVoiceModifiersDialogChunkInstance(FindDescription(set, "Voice Modifiers Editor"), this, "VM",
                                                      "Voice Modifiers Dialog");
    auto* msa = new CMasterSequenceDialogChunkInstance(FindDescription(set, "Master Sequence Editor"), this, "MSA",
                                                       "Master Sequence Editor");
    m_global = new CGlobalChunkInstance(FindDescription(set, "Global Parameters"), this, "GP", "Global");
    m_hostParameters = new CHostParametersChunkInstance(FindDescription(set, "Host Parameters"), this, "HP",
                                                        "Host Parameters");
    // The FX buses are effect-rack modules: present once the sound modules are registered.
    m_fxBus1 = CreateChunkInstanceOfType(CT_EFFECT_RACK, FindDescription(set, "Insert FX"), this, "gfx1", "FX Bus 1",
                                         "FXB1", 0, table);
    m_fxBus2 = CreateChunkInstanceOfType(CT_EFFECT_RACK, FindDescription(set, "Insert FX"), this, "gfx2", "FX Bus 2",
                                         "FXB2", 0, table);
    // The buses and layers stand ahead of the host parameters and the matrix, so when pending
    // values are applied the nodes that hold the targets go first and the nodes that refer to them
    // follow.
    CChunkInstance* const order[] = {m_fxBus1, m_fxBus2, m_layers, m_hostParameters, m_matrix, m_global, fd, id, td,
                                     ad,       se,       we,       te,       bd,               wb,       vm,       msa, ui};
    for (CChunkInstance* child : order)
    {
        // A bus is null while no class is registered for the effect rack type. The tree then
        // simply has no such child, and users of m_fxBus1 and m_fxBus2 have to test for null.
        if (!child)
            continue;
        AddChild(child, false, -1);
        // Dropping the creation reference leaves the child list as the owner. The members such as
        // m_matrix and m_layers are plain pointers that stay usable only as long as the list keeps
        // the node.
        child->Release();  // the child list holds it
    }
}

CMasterChunkInstance::~CMasterChunkInstance()
{
    if (m_lock)
        m_lock->Enter();
    // The cells and the importers go while the tree lock is held, so a thread working under that
    // lock cannot meet them half freed.
    FreeCells(false);
    if (m_importer1)
        m_importer1->Release();
    if (m_importer2)
        m_importer2->Release();
    m_importer1 = m_importer2 = nullptr;
    if (m_lock)
        m_lock->Leave();
    // The children go with the container; they must not call back into a half-destroyed root.
    m_preset = nullptr;
    // The Notify methods call nothing unless both context and function are set. Emptying the
    // callbacks therefore turns each notice sent during the rest of the teardown into a no-op.
    m_parameterChanged = {};
    m_childAdded = {};
    m_childRemoved = {};
    m_childReplaced = {};
    m_effectReplaced = {};
}

using Self = CMasterChunkInstance;
// A row's enum constant is the parameter's position in the list, so rows must stand in enum order.
// Macros 0 to 11 sit together at the top, but XP3X to XP4Y come much later, after SSWP. A macro
// number is therefore not a safe offset for all sixteen, and RegisterParameters finds them by key.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_eas1>(kEas1, "EAS1"),
    Row<&Self::m_eas2>(kEas2, "EAS2"),
    Row<&Self::m_eas3>(kEas3, "EAS3"),
    Row<&Self::m_eas4>(kEas4, "EAS4"),
    Row<&Self::m_eas5>(kEas5, "EAS5"),
    Row<&Self::m_eas6>(kEas6, "EAS6"),
    Row<&Self::m_eas7>(kEas7, "EAS7"),
    Row<&Self::m_eas8>(kEas8, "EAS8"),
    Row<&Self::m_xp1x>(kXp1x, "XP1X"),
    Row<&Self::m_xp1y>(kXp1y, "XP1Y"),
    Row<&Self::m_xp2x>(kXp2x, "XP2X"),
    Row<&Self::m_xp2y>(kXp2y, "XP2Y"),
    Row<&Self::m_mbps>(kMbps, "mbps"),
    Row<&Self::m_mvlm>(kMvlm, "mvlm"),
    Row<&Self::m_mtun>(kMtun, "mtun"),
    Row<&Self::m_ovrs>(kOvrs, "ovrs"),
    Row<&Self::m_ebsz>(kEbsz, "ebsz"),
    Row<&Self::m_vcpl>(kVcpl, "vcpl"),
    Row<&Self::m_scgn>(kScgn, "scgn"),
    Row<&Self::m_scat>(kScat, "scat"),
    Row<&Self::m_scdc>(kScdc, "scdc"),
    Row<&Self::m_scpf>(kScpf, "scpf"),
    Row<&Self::m_scc1>(kScc1, "scc1"),
    Row<&Self::m_scc2>(kScc2, "scc2"),
    Row<&Self::m_sctn>(kSctn, "sctn"),
    Row<&Self::m_sctv>(kSctv, "sctv"),
    Row<&Self::m_sctt>(kSctt, "sctt"),
    Row<&Self::m_vcrv>(kVcrv, "vcrv"),
    Row<&Self::m_acrv>(kAcrv, "acrv"),
    Row<&Self::m_mgbs>(kMgbs, "mgbs"),
    Row<&Self::m_pmic>(kPmic, "pmic"),
    Row<&Self::m_fx1l1>(kFx1l1, "fx1l1"),
    Row<&Self::m_fx1l2>(kFx1l2, "fx1l2"),
    Row<&Self::m_fx1i1>(kFx1i1, "fx1i1"),
    Row<&Self::m_fx1i2>(kFx1i2, "fx1i2"),
    Row<&Self::m_fx1i3>(kFx1i3, "fx1i3"),
    Row<&Self::m_fx1i4>(kFx1i4, "fx1i4"),
    Row<&Self::m_fx1i5>(kFx1i5, "fx1i5"),
    Row<&Self::m_fx2l1>(kFx2l1, "fx2l1"),
    Row<&Self::m_fx2l2>(kFx2l2, "fx2l2"),
    Row<&Self::m_fx2i1>(kFx2i1, "fx2i1"),
    Row<&Self::m_fx2i2>(kFx2i2, "fx2i2"),
    Row<&Self::m_fx2i3>(kFx2i3, "fx2i3"),
    Row<&Self::m_fx2i4>(kFx2i4, "fx2i4"),
    Row<&Self::m_fx2i5>(kFx2i5, "fx2i5"),
    Row<&Self::m_ezb1>(kEzb1, "EZB1"),
    Row<&Self::m_ezb2>(kEzb2, "EZB2"),
    Row<&Self::m_ezb3>(kEzb3, "EZB3"),
    Row<&Self::m_ezb4>(kEzb4, "EZB4"),
    Row<&Self::m_ezb5>(kEzb5, "EZB5"),
    Row<&Self::m_ezb6>(kEzb6, "EZB6"),
    Row<&Self::m_ezb7>(kEzb7, "EZB7"),
    Row<&Self::m_ezb8>(kEzb8, "EZB8"),
    Row<&Self::m_ezb9>(kEzb9, "EZB9"),
    Row<&Self::m_ezba>(kEzba, "EZBA"),
    Row<&Self::m_ezbb>(kEzbb, "EZBB"),
    Row<&Self::m_ezbc>(kEzbc, "EZBC"),
    Row<&Self::m_tmpo>(kTmpo, "TMPO"),
    Row<&Self::m_tmpb>(kTmpb, "TMPB"),
    Row<&Self::m_ezl1>(kEzl1, "EZL1"),
    Row<&Self::m_ezl2>(kEzl2, "EZL2"),
    Row<&Self::m_ezl3>(kEzl3, "EZL3"),
    Row<&Self::m_ezl4>(kEzl4, "EZL4"),
    Row<&Self::m_ezl5>(kEzl5, "EZL5"),
    Row<&Self::m_ezl6>(kEzl6, "EZL6"),
    Row<&Self::m_ezl7>(kEzl7, "EZL7"),
    Row<&Self::m_ezl8>(kEzl8, "EZL8"),
    Row<&Self::m_ezl9>(kEzl9, "EZL9"),
    Row<&Self::m_ezla>(kEzla, "EZLA"),
    Row<&Self::m_ezlb>(kEzlb, "EZLB"),
    Row<&Self::m_ezlc>(kEzlc, "EZLC"),
    Row<&Self::m_paut>(kPaut, "PAUT"),
    Row<&Self::m_pdes>(kPdes, "PDES"),
    Row<&Self::m_pct1>(kPct1, "PCT1"),
    Row<&Self::m_pct2>(kPct2, "PCT2"),
    Row<&Self::m_patt>(kPatt, "PATT"),
    Row<&Self::m_pbnk>(kPbnk, "PBNK"),
    Row<&Self::m_pcmp>(kPcmp, "PCMP"),
    Row<&Self::m_ssel>(kSsel, "SSEL"),
    Row<&Self::m_pscl>(kPscl, "PSCL"),
    Row<&Self::m_skbm>(kSkbm, "skbm"),
    Row<&Self::m_psrn>(kPsrn, "psrn"),
    Row<&Self::m_pnam>(kPnam, "PNAM"),
    Row<&Self::m_ltab>(kLtab, "LTAB"),
    Row<&Self::m_pcct>(kPcct, "PCCT"),
    Row<&Self::m_pmlg>(kPmlg, "PMLG"),
    Row<&Self::m_sswp>(kSswp, "SSWP"),
    Row<&Self::m_xp3x>(kXp3x, "XP3X"),
    Row<&Self::m_xp3y>(kXp3y, "XP3Y"),
    Row<&Self::m_xp4x>(kXp4x, "XP4X"),
    Row<&Self::m_xp4y>(kXp4y, "XP4Y"),
    Row<&Self::m_ezbd>(kEzbd, "EZBD"),
    Row<&Self::m_ezbe>(kEzbe, "EZBE"),
    Row<&Self::m_ezbf>(kEzbf, "EZBF"),
    Row<&Self::m_ezbg>(kEzbg, "EZBG"),
    Row<&Self::m_ezld>(kEzld, "EZLD"),
    Row<&Self::m_ezle>(kEzle, "EZLE"),
    Row<&Self::m_ezlf>(kEzlf, "EZLF"),
    Row<&Self::m_ezlg>(kEzlg, "EZLG"),
    Row<&Self::m_lmtr>(kLmtr, "LMTR"),
    Row<&Self::m_norm>(kNorm, "NORM"),
    Row<&Self::m_pnot>(kPnot, "PNOT"),
    Row<&Self::m_pnve>(kPnve, "PNVE"),
    Row<&Self::m_pnty>(kPnty, "PNTY"),
    Row<&Self::m_pnmw>(kPnmw, "PNMW"),
    Row<&Self::m_pnln>(kPnln, "PNLN"),
    Row<&Self::m_ptln>(kPtln, "PTLN"),
    Row<&Self::m_ltal>(kLtal, "LTAL"),
};


void CMasterChunkInstance::RegisterParameters()
{
    // Breaks the build when a row is added, dropped or moved without the same change to the enum.
    // Otherwise a position constant would silently address another parameter.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // When the table reports false the macro arrays are left as they are, since the lookups below
    // depend on the registered parameters.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    for (int k = 0; k < kMacroCount; ++k)
    {
        // Only the character at index 3 changes from macro to macro, and the rest of the
        // zero-filled array ends the string. For k = 12 the ids become "EZLD" and "EZBD", which
        // belong to "XP3X".
        char label[8] = "EZL?";
        char bipolar[8] = "EZB?";
        label[3] = kMacroDigits[k];
        bipolar[3] = kMacroDigits[k];
        // The casts give null for an absent parameter as well as for one of another kind, so the
        // array entries must be tested before use, as CopyFrom does.
        m_macros[k] = dynamic_cast<CEasyParameter*>(FindParameter(kMacroKeys[k]));
        m_labels[k] = dynamic_cast<CStringParameter*>(FindParameter(label));
        m_bipolar[k] = FindParameter(bipolar);
        if (m_macros[k])
            m_macros[k]->BindEasy(this, m_macros[k]->GetIndex(), kMacroSources[k], m_labels[k], m_bipolar[k]);
    }
}

// ---- Node operations -----------------------------------------------------------------------------------

void CMasterChunkInstance::ResetToDefaults(bool apply)
{
    // The import mode is cleared before the children reset, so none of them acts on the mode of an
    // earlier import. The modified flag is cleared after, so changes made by the reset itself do
    // not mark the preset as edited.
    m_importMode = 0;
    CContainerChunkInstance::ResetToDefaults(apply);
    m_modified = false;
}

// Translates the one root value whose meaning changed after version 66, then lets the container do
// the general upgrade. The result is pending and takes effect at the next apply.
void CMasterChunkInstance::UpgradeFromVersion(int version)
{
    if (version == 66)
        if (CParameter* step = FindParameter("mgbs"))
        {
            // A pending value of -1 means that none is waiting, and the applied value is used
            // instead. With pending -1 and applied 256 the result is 1280. With pending 0 it is
            // 768, whatever the applied value is.
            const int32_t v = step->GetPendingValue() != -1 ? step->GetPendingValue() : step->GetValue();
            step->SetPendingValue(v > 0 ? 1280 : 768);
        }
    CContainerChunkInstance::UpgradeFromVersion(version);
}

// Takes over a second generation preset and refuses any other node before changing anything.
// Numbers are read from the source's pending values, because legacy nodes never hold applied ones,
// and are stored as pending here. Texts have no pending form and change at once, so a copy that is
// not followed by an apply is only half visible.
bool CMasterChunkInstance::CopyFrom(CChunkInstance* other)
{
    // Whole presets of the second generation convert through their importer, which the content
    // services provide; without it nothing is copied.
    if (!other || other->GetChunkType() != CT_MASTER || !other->GetParameterChunk())
        return false;
    const CParameterMetadata* set = other->GetParameterChunk()->GetMetadata();
    if (!set || std::strcmp(set->GetName(), "Velmora") != 0)
        return false;
    // Only the routing step at the end needs this interface. When the cast gives null, the macros,
    // layers and buses are still copied and the routings are left out.
    auto* importer = dynamic_cast<ISecondGenerationImporter*>(other);
    // Macros: the twelve of the second generation; the pads it did not have start centred.
    for (int k = 0; k < kMacroCount; ++k)
    {
        char bipolar[8] = "EZB?";
        bipolar[3] = kMacroDigits[k];
        // From k = 12 on nothing is looked up in the source, so these macros get the fixed values
        // below and an empty label. A missing parameter among the first twelve also falls back to
        // 8192.
        CParameter* from = k < 12 ? other->FindParameter(kMacroKeys[k]) : nullptr;
        CParameter* fromBipolar = k < 12 ? other->FindParameter(bipolar) : nullptr;
        char label[8] = "EZL?";
        label[3] = kMacroDigits[k];
        auto* fromLabel = k < 12 ? dynamic_cast<CStringParameter*>(other->FindParameter(label)) : nullptr;
        if (m_macros[k])
            m_macros[k]->SetPendingValue(from ? from->GetPendingValue() : 8192);
        // The fallback differs by group: a macro among the first twelve whose flag is not found
        // gets 0, while the four pads the source never had get 128.
        if (m_bipolar[k])
            m_bipolar[k]->SetPendingValue(k < 12 ? (fromBipolar ? fromBipolar->GetPendingValue() : 0) : 128);
        if (m_labels[k])
            m_labels[k]->SetValueFromText(fromLabel ? fromLabel->GetText() : "", false);
    }
    // Ids this root does not know are skipped silently.
    auto pending = [&](const char* id, int32_t value) {
        if (CParameter* p = FindParameter(id))
            p->SetPendingValue(value);
    };
    // These settings belong to the whole preset and are replaced only in a whole load. In other
    // imports the current values stay, while macros, layers and buses are taken over either way.
    if (m_wholeLoad)
    {
        // A parameter the source lacks is left untouched here, unlike the texts below, which are
        // emptied in that case.
        for (const char* id : {"mvlm", "mtun", "vcrv", "acrv", "ovrs", "vcpl", "pmic"})
            if (CParameter* from = other->FindParameter(id))
                pending(id, from->GetPendingValue());
        CParameter* mgbs = other->FindParameter("mgbs");
        // The same mapping UpgradeFromVersion uses for version 66: any positive value becomes
        // 1280, and zero, negative or absent becomes 768.
        pending("mgbs", mgbs && mgbs->GetPendingValue() > 0 ? 1280 : 768);
        pending("TMPB", 0);
        for (const char* id : {"PDES", "PATT", "PAUT", "PBNK", "PCT1", "PCMP", "PCT2", "PNAM"})
        {
            auto* from = dynamic_cast<CStringParameter*>(other->FindParameter(id));
            if (CStringParameter* to = GetTextParameter(id))
                to->SetValueFromText(from ? from->GetText() : "", false);
        }
        // These are set outright, not read from the source, so the settings of the preset loaded
        // before do not linger.
        pending("PCCT", 256);
        pending("PMLG", 256);
        pending("SSWP", 0);
    }
    auto* legacy = static_cast<CContainerChunkInstance*>(other);
    // The source has at most two layers under fixed keys, and either pointer can be null.
    CChunkInstance* legacyLayers[2] = {legacy->FindChild("L1"), legacy->FindChild("L2")};
    CParameter* secondBypass = legacyLayers[1] ? legacyLayers[1]->FindParameter("bp") : nullptr;
    // A second layer that is absent, has no bypass parameter or is bypassed is not imported at
    // all. With "bp" pending at 0 the key list is "L1,L2" and two layers are copied; with any
    // positive value only "L1" is.
    const bool single = !secondBypass || secondBypass->GetPendingValue() > 0;
    if (m_layers)
    {
        // The collection must have its final items before the loop, because GetLayerNode(i) can
        // only return layers that already exist.
        m_layers->SetItemsFromKeyList(single ? "L1" : "L1,L2", false);
        for (int i = 0; i < (single ? 1 : 2); ++i)
            if (CChunkInstance* layer = GetLayerNode(i))
                if (legacyLayers[i])
                    layer->CopyFrom(legacyLayers[i]);
    }
    if (m_fxBus1)
        if (CChunkInstance* bus = legacy->FindChild("gfx1"))
            m_fxBus1->CopyFrom(bus);
    if (m_fxBus2)
        if (CChunkInstance* bus = legacy->FindChild("gfx2"))
            m_fxBus2->CopyFrom(bus);
    if (m_matrix && importer)
    {
        m_matrix->ReserveRoutings(importer->GetMatrixEntryCount());
        for (int i = 0; i < importer->GetMatrixEntryCount(); ++i)
        {
            // Target paths are written in the source's terms and have to be translated. A null
            // result means there is no counterpart, and that routing is dropped, so the count
            // reserved above is an upper limit.
            const SModMatrixEntry& e = importer->GetMatrixEntry(i);
            if (const char* path = importer->FindRenamedPath(e.targetPath))
                m_matrix->AddRouting(path, e.sourceName, e.viaName, e.a, e.c, e.t);
        }
    }
    return true;
}

// Makes the pending values current, with the root's own parameters and OnApplied ahead of the
// children, so a child that consults the root finds the new values. The result is true in all
// cases.
bool CMasterChunkInstance::ApplyPendingValues()
{
    for (int i = 0; i < GetParameterCount(); ++i)
        GetParameter(i)->ApplyPendingValue();
    OnApplied();
    // The parent test passes over a listed node that belongs to another parent, which would
    // otherwise be applied from two places.
    for (int i = 0; i < GetChildCount(); ++i)
        if (CChunkInstance* child = GetChildAt(i); child && child->GetParent() == this)
            child->ApplyPendingValues();
    SetState(kChunkStateApplied);
    // Rebuilt last, when the values of the whole tree are in force.
    RebuildMidiLearnMap();
    return true;
}

CChunkInstance* CMasterChunkInstance::GetLayer(int index) { return GetLayerNode(index); }

void CMasterChunkInstance::NotifyParameterChanged(CChunkInstance* node, int index)
{
    // A null node is passed on as a null parameter, so the callback has to accept null.
    NotifyParameterChanged(node ? node->GetParameter(index) : nullptr);
}

void CMasterChunkInstance::NotifyParameterChanged(CParameter* parameter)
{
    // Runs with whatever locks the caller holds. Unlike the notices about children, it does not
    // hand the render lock back.
    if (m_parameterChanged.context && m_parameterChanged.function)
        m_parameterChanged.function(m_parameterChanged.context, parameter);
}

namespace
{
// An editor's answer to a node that came or went (its editors and views made or dropped) reads
// the tree and writes nothing the render reads: it runs beside the render, as the editor's idle
// pass does. The thread that holds the whole tree keeps it, so no load or other edit comes in,
// and gives the render its lock back meanwhile: the tree and the layers are in step at each
// notice, so a block that comes plays them as they stand, instead of waiting for the editor.
class CRenderLetIn
{
public:
    // Gives the lock up only when this thread holds both locks. In any other case m_render is
    // null, the depth is 0 and the destructor does nothing, so the guard can be placed without
    // knowing how the caller got here.
    CRenderLetIn(CLock* tree, CLock* render)
        : m_render(tree && render && tree->IsHeldHere() && render->IsHeldHere() ? render : nullptr),
          m_depth(m_render ? m_render->LeaveAllHere() : 0)
    {
    }
    ~CRenderLetIn()
    {
        // Restores the same nesting depth, so a lock held three levels deep is held three levels
        // deep again and the callers' own Leave calls still balance. The tree lock was kept
        // throughout, so the order of tree first, render second is preserved.
        if (m_render)
            m_render->EnterAgain(m_depth);
    }
    // A copy would enter the lock a second time for a single release.
    CRenderLetIn(const CRenderLetIn&) = delete;
    CRenderLetIn& operator=(const CRenderLetIn&) = delete;

private:
    // Must stay declared before m_depth. Members are initialised in declaration order, and the
    // depth is computed from m_render.
    CLock* m_render;
    int m_depth;
};
} // namespace

void CMasterChunkInstance::NotifyChildAdded(CChunkInstance* child)
{
    if (m_childAdded.context && m_childAdded.function)
    {
        // The object needs its name: it lives to the end of the block and so spans the callback.
        // An unnamed temporary would take the lock back before the callback started.
        const CRenderLetIn beside(m_lock.get(), m_renderLock.get());
        m_childAdded.function(m_childAdded.context, child);
    }
}

void CMasterChunkInstance::NotifyChildRemoved(CChunkInstance* child)
{
    if (m_childRemoved.context && m_childRemoved.function)
    {
        // The render can run during this notice, and the callback receives the node itself. The
        // caller must therefore have taken the node out of use and still keep it alive until the
        // call returns.
        const CRenderLetIn beside(m_lock.get(), m_renderLock.get());
        m_childRemoved.function(m_childRemoved.context, child);
    }
}

void CMasterChunkInstance::NotifyChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild)
{
    if (m_childReplaced.context && m_childReplaced.function)
    {
        // Both nodes have to be alive for the length of the call, since the callback receives the
        // old one as well as the new one.
        const CRenderLetIn beside(m_lock.get(), m_renderLock.get());
        m_childReplaced.function(m_childReplaced.context, oldChild, newChild);
    }
}

void CMasterChunkInstance::NotifyEffectReplaced(CChunkInstance* rack, int first, int second)
{
    // The render lock is not handed back here, so a slow callback can hold up a render that waits
    // for it.
    if (m_effectReplaced.context && m_effectReplaced.function)
        m_effectReplaced.function(m_effectReplaced.context, rack, first, second);
}

// The matrix is skipped as a node, because it should not be asked to strip its own routings while
// it is itself the node being handled.
void CMasterChunkInstance::DropRoutingsOf(CChunkInstance* node, bool notify)
{
    if (m_matrix && node != m_matrix)
        m_matrix->RemoveModulationsOf(node, notify, false);
}

void CMasterChunkInstance::ForgetTargetsWithin(const CChunkInstance* node)
{
    if (m_matrix && node != m_matrix)
        m_matrix->ForgetTargetsWithin(node);
    // A host slot keeps its path (a node put back under it binds again at the next apply) but
    // no pointer into a node that is about to go: the block end reads the slots' targets.
    if (m_hostParameters && node && node != m_hostParameters)
        for (int slot = 0; slot < CHostParametersChunkInstance::kSlotCount; ++slot)
            if (CHostParameter* host = m_hostParameters->GetSlot(slot))
                if (CParameter* target = host->GetTarget())
                    if (CChunkInstance* owner = target->GetOwner(); owner && (owner == node || owner->IsDescendantOf(node)))
                        host->ForgetTarget();
}

// ---- Lookups ------------------------------------------------------------------------------------------

bool CMasterChunkInstance::IsWholeTreeQueued() const
{
    // An empty queue counts as the whole tree, as does a queue with the root alone. A queue
    // holding the root and one layer does not, although the root is in it.
    return m_reapply.empty() || (m_reapply.size() == 1 && m_reapply[0] == this);
}

void CMasterChunkInstance::SetReapplyQueue(std::initializer_list<CChunkInstance*> nodes)
{
    // Replaces the queue instead of adding to it. An empty list therefore asks for the whole tree,
    // by the rule in IsWholeTreeQueued.
    m_reapply.assign(nodes.begin(), nodes.end());
}

int CMasterChunkInstance::GetLayerCount() const { return m_layers ? m_layers->GetChildCount() : 0; }

CLayerChunkInstance* CMasterChunkInstance::GetLayerNode(int index) const
{
    // Only the lower bound is tested here. Callers in this code test the result for null.
    return (m_layers && index >= 0) ? m_layers->GetLayerItem(index) : nullptr;
}

// Compares without regard to case, and the first layer in list order wins when names repeat. A
// null name finds nothing, because the loop condition fails at once.
CLayerChunkInstance* CMasterChunkInstance::FindLayerByName(const char* name) const
{
    for (int i = 0; name && i < GetLayerCount(); ++i)
        if (CLayerChunkInstance* layer = GetLayerNode(i))
            if (auto* text = dynamic_cast<CStringParameter*>(layer->GetNameParameter()))
                if (strcasecmp(text->GetText(), name) == 0)
                    return layer;
    return nullptr;
}

// Finds the layer a parameter path starts with, so a path beginning "L2" gives the layer with key
// "L2". A null path, one that does not start with 'L' or one without a match falls back to the
// first layer, so a result does not prove that the path named it.
CLayerChunkInstance* CMasterChunkInstance::FindLayerForPath(const char* path) const
{
    if (path && path[0] == 'L')
        for (int i = 0; i < GetLayerCount(); ++i)
            if (CLayerChunkInstance* layer = GetLayerNode(i))
            {
                const char* key = layer->GetKey();
                // The length test matters for the bare path "L": strncmp would call it equal to a
                // key "L", since both end after one character.
                if (std::strncmp(key, path, 2) == 0 && std::strlen(key) >= 2)
                    return layer;
            }
    return GetLayerNode(0);
}

// Tries the hash map first and walks the tree only when that fails. An unknown hash therefore
// costs a visit to the whole tree, and gives null.
CParameter* CMasterChunkInstance::FindParameterByHash(uint32_t hash) const
{
    auto it = m_keyMap.find(hash);
    if (it != m_keyMap.end())
        return it->second;
    // Parameters with long node paths are known by their shortened id path only.
    std::vector<const CChunkInstance*> stack{this};
    // An explicit stack replaces recursion. Children are pushed in order and popped from the end,
    // so if two parameters shared a hash, the one reached first in that order would be returned.
    while (!stack.empty())
    {
        const CChunkInstance* node = stack.back();
        stack.pop_back();
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetIdHash() == hash)
                return p;
        auto* n = const_cast<CChunkInstance*>(node);
        // Following only children whose parent is this node keeps the walk from entering a node
        // through a second listing.
        for (int i = 0; i < n->GetChildCount(); ++i)
            if (CChunkInstance* child = n->GetChild(i); child && child->GetParent() == node)
                stack.push_back(child);
    }
    return nullptr;
}

// Null both for an unknown id and for a parameter that is not a text.
CStringParameter* CMasterChunkInstance::GetTextParameter(const char* id)
{
    return dynamic_cast<CStringParameter*>(FindParameter(id));
}

void CMasterChunkInstance::AddMissingResource(const char* text)
{
    // The text is cut to the size of this buffer. A null text is stored as an empty entry, and
    // repeated texts are stored again.
    char copy[256];
    StrCopy(copy, text ? text : "", 255);
    m_missing.emplace_back(copy);
}

// Records a pair of id paths, each at most 32 characters plus the terminator. A null parameter
// leaves its path empty, so an old parameter with no successor is recorded with an empty new path.
void CMasterChunkInstance::AddParameterRename(CParameter* oldParameter, CParameter* newParameter)
{
    char oldPath[33] = {};
    char newPath[33] = {};
    if (oldParameter)
        GetParameterIdPath(oldParameter, oldPath, sizeof(oldPath));
    if (newParameter)
        GetParameterIdPath(newParameter, newPath, sizeof(newPath));
    // The index is taken before the two appends, so it is the position the pair is about to get:
    // with two pairs stored, the third gets 2. Both vectors must grow together. Recording the same
    // old path again redirects the hash to the later pair.
    m_renames[HashString(oldPath)] = int(m_oldPaths.size());
    m_oldPaths.emplace_back(oldPath);
    m_newPaths.emplace_back(newPath);
}

// Null means that no rename is recorded, while an empty string means that the old parameter has no
// successor. The pointer belongs to m_newPaths, so use it before the next rename is added or the
// table is cleared.
const char* CMasterChunkInstance::LookupParameterRename(const char* oldPath) const
{
    auto it = m_renames.find(HashString(oldPath));
    return it == m_renames.end() ? nullptr : m_newPaths[size_t(it->second)].c_str();
}

// All three are emptied together, since an index left in m_renames would point beyond the vectors.
void CMasterChunkInstance::ClearParameterRenames()
{
    m_oldPaths.clear();
    m_newPaths.clear();
    m_renames.clear();
}

// Fills one entry per key: bit 1 for a key that plays something, bit 2 for a key on which a
// sequencer pattern starts. The bits of all layers are combined with OR, so overlapping layers do
// not erase each other.
void CMasterChunkInstance::GetKeyboardUsage(int32_t keys[128])
{
    std::fill(keys, keys + 128, 0);
    for (int l = 0; l < GetLayerCount(); ++l)
    {
        CLayerChunkInstance* layer = GetLayerNode(l);
        if (!layer)
            continue;
        CChunkInstance* seq = layer->GetSequencer();
        CParameter* mode = seq ? seq->FindParameter("md") : nullptr;
        if (mode && mode->GetIntValue() == 3)
        {
            // Starting values chosen so that the marking loop runs zero times when no usable
            // pattern is found.
            int lowest = 128, highest = -1;
            CChunkInstance* patterns = GetSequencerPatterns(seq);
            for (int i = 0; patterns && i < patterns->GetChildCount(); ++i)
            {
                CChunkInstance* pattern = patterns->GetChild(i);
                CParameter* sn = pattern ? pattern->FindParameter("sn") : nullptr;
                CParameter* en = pattern ? pattern->FindParameter("en") : nullptr;
                if (!sn || !en)
                    continue;
                const int start = std::clamp(sn->GetIntValue(), 0, 127);
                // Bit 2 goes to the start key alone, while bit 1 covers the span from the lowest
                // start to the highest end, gaps included. Patterns on 36 to 39 and 48 to 50 give
                // bit 1 to keys 36 to 50, so keys 36 and 48 end up as 3.
                keys[start] |= 2;
                lowest = std::min(lowest, start);
                highest = std::max(highest, std::clamp(en->GetIntValue(), 0, 127));
            }
            for (int k = lowest; k <= highest && k < 128; ++k)
                keys[k] |= 1;
            // In this mode the patterns alone decide, and the layer's oscillators and key zone are
            // not consulted.
            continue;
        }
        bool playing = false;
        CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
        for (int i = 0; modules && i < modules->GetChildCount(); ++i)
        {
            const int type = modules->GetChildAt(i)->GetChunkType();
            // Sample maps are resources of the wave library; without one an oscillator plays the zone.
            if ((type >= CT_BASIC_OSCILLATOR && type <= CT_VA_OSCILLATOR))
                playing = true;
        }
        if (playing)
        {
            // Both ends are included, so 36 and 60 mark 25 keys. If the low end lies above the
            // high end, nothing is marked.
            const int low = std::clamp(layer->FindParameter("kzls")->GetIntValue(), 0, 127);
            const int high = std::clamp(layer->FindParameter("kzhe")->GetIntValue(), 0, 127);
            for (int k = low; k <= high; ++k)
                keys[k] |= 1;
        }
    }
}

// Does nothing once an importer exists. As long as there is none, because no creator is registered
// or the metadata is not available, a later call tries again.
void CMasterChunkInstance::CreateFirstGenerationImporter()
{
    // The importer node classes of the earlier generations belong to the content services.
    if (m_importer1)
        return;
    CParameterMetadata* set = GetParameterMetadata("VelmoraOne");
    const FirstGenerationImporterCreator create = GetFirstGenerationImporterCreator();
    if (set && create && set->GetMasterChunk())
        m_importer1 = create(set->GetMasterChunk());
}

void CMasterChunkInstance::CreateSecondGenerationImporter()
{
    if (!m_importer2)
        m_importer2 = CreateSecondGenerationImporterNode(this);
}

// ---- Matrix operations -----------------------------------------------------------------------------------

int CMasterChunkInstance::GetModulationCount() const { return m_matrix ? m_matrix->GetEntryCount() : 0; }

// This and the methods below forward to the matrix child and answer with a neutral value while
// there is none, as is the case until CreateChildren has made it. Here that value is -1, for not
// found.
int CMasterChunkInstance::FindModulation(CParameter* target, int sourceStep) const
{
    return m_matrix ? m_matrix->FindModulation(target, sourceStep) : -1;
}

void CMasterChunkInstance::FindModulationTargets(int sourceStep, int layerIndex, std::vector<CParameter*>* targets,
                                                 std::vector<int>* indexes, int maximum) const
{
    // Without a matrix both output vectors are left untouched, so callers that reuse them should
    // clear them first.
    if (m_matrix)
        m_matrix->FindModulationTargets(sourceStep, layerIndex, targets, indexes, maximum);
}

int CMasterChunkInstance::AddModulation(CParameter* target, const SRoutingValues& values, bool notify, bool lock)
{
    return m_matrix ? m_matrix->AddModulation(target, values, notify, lock) : -1;
}

int CMasterChunkInstance::SetModulation(int index, CParameter* target, const SRoutingValues& values)
{
    // The fallback is 0 here, not the -1 of AddModulation, so the two results cannot be tested in
    // the same way.
    return m_matrix ? m_matrix->SetModulation(index, target, values) : 0;
}

bool CMasterChunkInstance::UpdateModulation(int index, CParameter* target, const SRoutingValues& values)
{
    return m_matrix && m_matrix->UpdateModulation(index, target, values);
}

bool CMasterChunkInstance::SetModulationTarget(int index, CParameter* oldTarget, CParameter* newTarget)
{
    return m_matrix && m_matrix->SetModulationTarget(index, oldTarget, newTarget);
}

bool CMasterChunkInstance::RemoveModulation(CParameter* target, int slot)
{
    return m_matrix && m_matrix->RemoveModulation(target, slot);
}

// Succeeds without a matrix, since there is nothing to clear. RemoveModulation answers false in
// the same situation.
bool CMasterChunkInstance::ClearModulation(int index) { return !m_matrix || m_matrix->ClearModulation(index); }

void CMasterChunkInstance::RemoveAllModulations(CParameter* target)
{
    if (m_matrix)
        m_matrix->RemoveAllModulations(target);
}

void CMasterChunkInstance::CompactModulations(bool lock)
{
    if (m_matrix)
        m_matrix->CompactModulations(lock);
}

void CMasterChunkInstance::ReapplyModulations()
{
    if (m_matrix)
        m_matrix->ReapplyModulations();
}

void CMasterChunkInstance::SetDefaultModulations(bool set)
{
    if (m_matrix)
        m_matrix->SetDefaultModulations(set);
}
