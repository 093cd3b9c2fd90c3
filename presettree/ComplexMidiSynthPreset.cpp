/*
 * Moves presets between a container, the installed banks and the chunk tree under the root, and
 * keeps the identity and version numbers that go with them. Loading has two stages: a read, import
 * or init leaves the tree with new values and raises m_pending, and ApplyPendingChanges then makes
 * the queued nodes take them on. A bank load fills the container that ReadPresetChunk reads, and
 * WriteToParser clears and refills that same container, so its earlier content is lost. Matrix
 * edits go to the root and are followed by a re-apply.
 */
#include "presettree/ComplexMidiSynthPreset.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dsp/ParameterScale.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Random.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Text.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerRuntime.h"
#include "presettree/PresetCategoryConversion.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
constexpr uint32_t kProductVL3 = 0x766C3374u;   // "vl3t"
constexpr uint32_t kProductVL1 = 0x766C3170u;   // "vl1p"
constexpr uint32_t kProductVL2 = 0x766C7374u;   // "vlst"
constexpr uint32_t kProductVP3 = 0x76703374u;   // "vp3t"
// Newest content version ReadPresetChunk accepts, and the one a preset carries once it is loaded
// or made here.
constexpr int kCurrentVersion = 71;

// Tree generation by product code: 0 for vl1p, 1 for vlst, and 2 for everything else, so an
// unknown code is read like the newest form.
int GenerationOf(uint32_t code) { return code == kProductVL1 ? 0 : (code == kProductVL2 ? 1 : 2); }

// The account text of the logged-in user; empty while no account is logged in.
const char* LoggedInAccount() { return ""; }

// One reader for the whole process, shared by all preset objects; while it is null, bank loads
// fail.
std::atomic<BankPresetReader> g_bankPresetReader{nullptr};

// The bank preset's bytes into the container; false when no installed bank holds them whole.
bool ReadBankPresetInto(QVChunkDataParser* container, const char* bank, const char* presetName)
{
    // Loaded once, so that the null test and the call use the same pointer even if another thread
    // swaps the reader in between.
    const BankPresetReader read = g_bankPresetReader.load();
    std::vector<uint8_t> bytes;
    if (!read || !container || !bank || !bank[0] || !presetName || !presetName[0] || !read(bank, presetName, &bytes))
        return false;
    // Cleared only after the reader has succeeded: a preset that is not found leaves the container
    // as it was, while bytes that are empty or do not parse leave it without its old content.
    container->Clear();
    return !bytes.empty() && container->Parse(bytes.data(), bytes.size(), false, true) == 0;
}
}  // namespace

// Passing null withdraws the reader; bank loads then fail until another is entered.
void SetBankPresetReader(BankPresetReader reader)
{
    g_bankPresetReader.store(reader);
    NoteRegistrationHook(kHookBankPresetReader, reader != nullptr);
}

// Makes the two objects know each other and gives the preset an id and a name at once, so both
// exist before anything is loaded. A null root is tolerated here, but most other methods use the
// root unchecked.
CComplexMidiSynthPreset::CComplexMidiSynthPreset(CReferenceObject* instance, CMasterChunkInstance* root)
    : m_instance(instance), m_root(root)
{
    if (m_root)
        m_root->SetPreset(this);
    MakePresetId(m_presetId);
    SetText("PNAM", "Init Preset");
}

CComplexMidiSynthPreset::~CComplexMidiSynthPreset()
{
    // Only its own registration is withdrawn: if another preset has since been set on the root,
    // that link stays.
    if (m_root && m_root->GetPreset() == this)
        m_root->SetPreset(nullptr);
}

// The two apply hooks stay here and run from ApplyPendingChanges; the other five callbacks are
// handed to the root. All share one context. The root must not be null.
void CComplexMidiSynthPreset::SetCallbacks(void* context, TreeParameterCallback parameterChanged,
                                           PresetApplyHook afterApply, PresetApplyHook beforeApply,
                                           TreeChildCallback childAdded, TreeChildCallback childRemoved,
                                           TreeEffectCallback effectReplaced, TreeReplaceCallback childReplaced)
{
    m_context = context;
    m_afterApply = afterApply;
    m_beforeApply = beforeApply;
    m_root->SetParameterChangedCallback(context, parameterChanged);
    m_root->SetChildAddedCallback(context, childAdded);
    m_root->SetChildRemovedCallback(context, childRemoved);
    m_root->SetEffectReplacedCallback(context, effectReplaced);
    m_root->SetChildReplacedCallback(context, childReplaced);
}

// Writes 16 letters and a terminator, so the buffer needs 17 chars. The first eight, A to P, are
// the account hash's 4-bit groups from the highest down: a hash of 0x0000001F would give
// "AAAAAABP". The last eight, a to p, are random.
void CComplexMidiSynthPreset::MakePresetId(char* buffer)
{
    const uint32_t hash = HashStringNoCase(LoggedInAccount());
    for (int i = 0; i < 8; ++i)
        buffer[i] = char('A' + ((hash >> (28 - 4 * i)) & 15));
    VelmoraSeedRandom(uint32_t(std::time(nullptr)));
    for (int i = 8; i < 16; ++i)
        buffer[i] = char('a' + (VelmoraRand() & 15));
    buffer[16] = 0;
}

const char* CComplexMidiSynthPreset::Text(const char* id)
{
    CStringParameter* p = m_root ? m_root->GetTextParameter(id) : nullptr;
    return p ? p->GetText() : "";
}

// A null text is stored as the empty text; an id the root has no parameter for is ignored.
void CComplexMidiSynthPreset::SetText(const char* id, const char* text)
{
    if (CStringParameter* p = m_root ? m_root->GetTextParameter(id) : nullptr)
        p->SetValueFromText(text ? text : "", false);
}

void CComplexMidiSynthPreset::ConvertCategoryTexts(int version, int subVersion)
{
    // The conversion edits both texts in place, so it works on local copies; the extra char holds
    // the terminator.
    char categories[kCategoryTextChars + 1];
    char attributes[kCategoryTextChars + 1];
    StrCopy(categories, Text("PCT1"), kCategoryTextChars);
    StrCopy(attributes, Text("PATT"), kCategoryTextChars);
    ConvertPresetCategoryTexts(categories, attributes, version, subVersion, kCategoryTextChars);
    SetText("PCT1", categories);
    SetText("PATT", attributes);
}

const char* CComplexMidiSynthPreset::GetMacroLabel(int k)
{
    CStringParameter* p = m_root->GetMacroLabel(k);
    return p ? p->GetText() : "";
}

void CComplexMidiSynthPreset::SetMacroLabel(int k, const char* label)
{
    if (CStringParameter* p = m_root->GetMacroLabel(k))
        p->SetValueFromText(label ? label : "", false);
}

const float* const* CComplexMidiSynthPreset::GetLayerLatestVoiceSources(int layerIndex)
{
    ILayerRuntime* runtime = GetLayerRuntime(m_root ? m_root->GetLayer(layerIndex) : nullptr);
    return runtime ? runtime->GetLatestVoiceSources() : nullptr;
}

void* CComplexMidiSynthPreset::GetLayerVoice(int layerIndex)
{
    ILayerRuntime* runtime = GetLayerRuntime(m_root ? m_root->GetLayer(layerIndex) : nullptr);
    return runtime ? runtime->GetCurrentVoice() : nullptr;
}

CModulationSource* CComplexMidiSynthPreset::GetLayerVoiceModulationSource(int sourceIndex, int layerIndex)
{
    ILayerRuntime* runtime = GetLayerRuntime(m_root ? m_root->GetLayer(layerIndex) : nullptr);
    std::vector<CModulationSource*> sources;
    if (!runtime || !runtime->CopyCurrentVoiceSources(sources))
        return nullptr;
    // The index is checked against the copied list, whose length cannot change between the check
    // and the access.
    return (sourceIndex >= 0 && sourceIndex < static_cast<int>(sources.size())) ? sources[size_t(sourceIndex)] : nullptr;
}

CChunkInstance* CComplexMidiSynthPreset::FindNode(const char* path)
{
    // No path means the root itself, so a null result can only come from a path that was not
    // found.
    if (!path || !*path)
        return m_root;
    return m_root->FindChild(path);
}

// ---- Apply step and init ----------------------------------------------------------------------------

bool CComplexMidiSynthPreset::ApplyPendingChanges()
{
    // With nothing pending the call is refused only while processing; otherwise the queue is
    // applied anyway.
    if (!m_pending && m_processing)
        return false;
    // Lowered before the hooks and nodes run, so a request raised by one of them survives for the
    // next call.
    m_pending = false;
    VelmoraSeedRandom(uint32_t(std::time(nullptr)));
    if (m_notify && m_beforeApply)
        m_beforeApply(m_context);
    std::vector<CChunkInstance*>& queue = m_root->GetReapplyQueue();
    // Nodes appended during the pass are not handled in it, and the second loop test stops early
    // if the queue shrinks. With three nodes at the start, a fourth added by the first one is left
    // out.
    const size_t count = queue.size();
    for (size_t i = 0; i < count && i < queue.size(); ++i)
    {
        CChunkInstance* node = queue[i];
        node->FlushCollectionChanges();
        node->ResetModulations();
        node->ApplyPendingValues();
    }
    // Run once after the loop, when every node handled has its new values, rather than once per
    // node.
    m_root->ReapplyModulations();
    if (m_notify && m_afterApply)
        m_afterApply(m_context);
    return true;
}

// Prepares the initial preset without applying it: m_pending is raised at the end and the next
// ApplyPendingChanges does the rest. Id, name, skin and author are set after the reset, so the
// reset cannot overwrite them.
void CComplexMidiSynthPreset::InitPreset(const char* skinName, const char* author)
{
    m_contentVersion = kCurrentVersion;
    m_nksVersion = 15;
    m_originVersion = kCurrentVersion;
    m_root->SetPresetVersion(kCurrentVersion);
    m_root->SetReapplyQueue({m_root});
    m_loadKind = 2;
    m_root->ResetToDefaults(false);
    m_root->LockTree();
    m_root->SetDefaultModulations(true);
    m_root->UnlockTree();
    MakePresetId(m_presetId);
    SetText("PNAM", "Init Preset");
    if (CParameter* skin = m_root->FindParameter("SSEL"))
        skin->SetValueFromText(skinName ? skinName : "", false);
    SetText("PAUT", author);
    m_pending = true;
    m_notify = true;
}

// Resets only the tree and its default modulations. Unlike InitPreset, it does not itself renew
// the id, the versions or the name, nor raise m_pending; applyNow is passed to the root instead.
void CComplexMidiSynthPreset::ResetToInitPreset(bool applyNow)
{
    m_root->SetReapplyQueue({m_root});
    m_loadKind = 2;
    m_root->ResetToDefaults(applyNow);
    m_root->LockTree();
    m_root->SetDefaultModulations(true);
    m_root->UnlockTree();
}

// ---- Loading and saving ----------------------------------------------------------------------------

void CComplexMidiSynthPreset::ReadPresetId()
{
    // Emptied first, so that a missing or empty PRID is recognised below and replaced by a fresh
    // id.
    m_presetId[0] = 0;
    char id[64] = {};
    if (m_container->GetString("PRID", id, sizeof(id)))
        StrCopy(m_presetId, id, 16);
    if (!m_presetId[0])
        MakePresetId(m_presetId);
}

// Reads the preset in the container into the tree, without applying it. Gives 0 on success, 1 for
// content newer than kCurrentVersion, -1 when a bank reference cannot be resolved, and
// kTreeNotReadable without container or root or when the tree is refused. Only success raises
// m_pending.
int CComplexMidiSynthPreset::ReadPresetChunk(int loadKind, int programNumber, const char* target, bool importFlag)
{
    if (!m_container || !m_root)
        return kTreeNotReadable;
    // Set before the code is read below, so this kind gets the vl3t version rule and generation 2,
    // and skips the category conversion.
    if (loadKind == 1)
        m_container->SetProductCode(kProductVL3);
    m_pending = false;
    m_loadKind = loadKind;
    m_programNumber = programNumber;
    int16_t version = 0;
    // A container without VERS counts as version 20.
    int content = m_container->GetShort("VERS", &version) ? version : 20;
    if (content > kCurrentVersion)
        return 1;
    const uint32_t code = m_container->GetProductCode();
    // Versions below 66 under this code are treated as 67: a missing VERS gives 20 and then 67,
    // while 66 stays 66.
    if (code == kProductVL3 && content < 66)
        content = 67;
    int origin = content;
    // Tested after the lift above, so a vl3t container raised to 67 has its VERO read too. Without
    // VERO, origin equals content.
    if (content >= 60 && m_container->GetShort("VERO", &version))
        origin = version;
    const int nks = m_container->GetShort("NKSV", &version) ? version : 10;
    // The container gets the resolved numbers, which may differ from the stored ones.
    m_container->SetNksVersion(nks);
    m_container->SetContentVersion(content);
    m_container->SetOriginVersion(origin);

    char bank[64] = {};
    char bankPreset[64] = {};
    char text[256];
    if (m_container->GetString("PLBF", text, sizeof(text)))
        StrCopy(bank, text, 63);
    if (m_container->GetString("PLBP", text, sizeof(text)))
        StrCopy(bankPreset, text, 63);
    if (bank[0] && bankPreset[0])
    {
        // A reference: the preset it names is read from the installed bank instead (once: a
        // reference inside the bank is not followed).
        if (!m_readingReference && ReadBankPresetInto(m_container, bank, bankPreset))
        {
            // Limits the recursion to one level: if A names B and B names C, reading B ends in the
            // not-installed branch with -1.
            m_readingReference = true;
            const int result = ReadPresetChunk(loadKind, programNumber, target, importFlag);
            m_readingReference = false;
            // Written after the nested read, because a successful one stores its own, empty,
            // reference names.
            StrCopy(m_bankName, bank, 63);
            StrCopy(m_bankPresetName, bankPreset, 63);
            return result;
        }
        m_contentVersion = int16_t(content);
        m_originVersion = int16_t(origin);
        m_nksVersion = int16_t(nks);
        StrCopy(m_bankName, bank, 63);
        StrCopy(m_bankPresetName, bankPreset, 63);
        char message[256];
        std::snprintf(message, sizeof(message), "Preset bank is not installed: %s", bank);
        m_root->AddMissingResource(message);
        return -1;
    }
    // The tree is read aside from the versions the object keeps, so a refused tree leaves them.
    const int previousVersion = m_root->GetPresetVersion();
    // During the read the root holds the origin version, while the content version goes to
    // ReadTree as an argument.
    m_root->SetPresetVersion(origin);
    if (!m_root->ReadTree(m_container, content, GenerationOf(code), target, importFlag))
    {
        // Nothing read is applied: the previous sound stays.
        m_root->ClearPendingValues();
        m_root->SetPresetVersion(previousVersion);
        LogLine("Preset tree could not be read", 2);
        m_root->AddMissingResource("Preset could not be loaded");
        return kTreeNotReadable;
    }
    m_contentVersion = int16_t(content);
    m_originVersion = int16_t(origin);
    m_nksVersion = int16_t(nks);
    ReadPresetId();
    StrCopy(m_bankName, bank, 63);
    StrCopy(m_bankPresetName, bankPreset, 63);
    // MIDI learn entries belong to a whole preset, so a read into a target leaves them alone.
    if (!target && loadKind == 1)
        m_root->ReadMidiLearnEntries(m_container);
    // A missing NKSV counts as 10, so such presets of the earlier products are converted as well.
    if (!target && code != kProductVL3 && code != kProductVP3 && nks < 15)
        ConvertCategoryTexts(content, nks);
    m_notify = true;
    // What was read is now in the current form, so a later save writes these numbers; only the
    // origin remembers the source. A vl1p preset with VERS 50 ends with content 71 and origin 50.
    m_contentVersion = kCurrentVersion;
    m_nksVersion = 15;
    // Raised last, when tree, id and texts are complete, since it lets ApplyPendingChanges run
    // during processing.
    m_pending = true;
    return 0;
}

// Fills the container from the bank, then loads it like any other. bankPath cannot be null or
// empty past the first check, because ReadBankPresetInto refuses both.
int CComplexMidiSynthPreset::LoadPresetFromBank(const char* presetName, const char* bankPath, int loadKind,
                                                int programNumber, const char* target, bool importFlag)
{
    m_pending = false;
    // The banks are the preset manager's: their reader gives the preset's own bytes.
    if (!ReadBankPresetInto(m_container, bankPath, presetName))
    {
        char message[256];
        std::snprintf(message, sizeof(message), "Preset bank is not installed: %s", bankPath ? bankPath : "");
        m_root->AddMissingResource(message);
        return -1;
    }
    const int result = ReadPresetChunk(loadKind, programNumber, target, importFlag);
    if (result == 0)
    {
        // The bank's title: its file name without the extension.
        const char* slash = std::strrchr(bankPath, '/');
        std::string title = slash ? slash + 1 : bankPath;
        // Only the last extension goes, and a leading dot is kept: "/banks/Keys.v2.bank" gives
        // "Keys.v2", and ".bank" stays whole.
        if (const size_t dot = title.rfind('.'); dot != std::string::npos && dot > 0)
            title.resize(dot);
        StrCopy(m_bankName, title.c_str(), 63);
        StrCopy(m_bankPresetName, presetName, 63);
    }
    return result;
}

int CComplexMidiSynthPreset::CreateFromSampleFile(const char* path, const char* target)
{
    m_pending = false;
    m_root->CreateFromSampleFile(path, target);
    TakeNewIdentity();
    return 0;
}

// Program number -1 means none. The preset name is not touched; the caller's changes take effect
// at the next ApplyPendingChanges.
void CComplexMidiSynthPreset::TakeNewIdentity()
{
    m_loadKind = 0;
    m_programNumber = -1;
    MakePresetId(m_presetId);
    m_contentVersion = kCurrentVersion;
    m_nksVersion = 15;
    m_originVersion = kCurrentVersion;
    m_notify = true;
    m_pending = true;
}

int CComplexMidiSynthPreset::ImportTextPatch(const char* path, const char* target)
{
    m_pending = false;
    if (!m_root->ImportTextPatch(path, target))
    {
        // Nothing was touched: the previous sound stays, with a message the editor can show.
        char message[600];
        // The precision cuts a long path at 500 characters, so the message fits the buffer with
        // its text intact.
        std::snprintf(message, sizeof(message), "Text patch could not be imported: %.500s", path ? path : "");
        // Earlier messages are dropped first, so that only this failure is reported.
        m_root->ClearMissingResources();
        m_root->AddMissingResource(message);
        return kTreeNotReadable;
    }
    TakeNewIdentity();
    return 0;
}

// Saves the tree into the container, with versions, id and hash beside it; -1 without a container.
// The clear keeps entries of the last loaded preset out of the saved one.
int CComplexMidiSynthPreset::WriteToParser()
{
    if (!m_container)
        return -1;
    m_container->Clear();
    m_root->WriteToParser(m_container, nullptr);
    m_container->SetShort("VERS", m_contentVersion);
    m_container->SetShort("NKSV", m_nksVersion);
    m_container->SetShort("VERO", m_originVersion);
    m_container->SetString("PRID", m_presetId);
    m_container->SetInt64("HASH", ComputePresetHash());
    return 0;
}

int64_t CComplexMidiSynthPreset::ComputePresetHash()
{
    // Both start from zero on each call, so nothing carries over from an earlier hash.
    int shift = 0;
    int64_t hash = 0;
    m_root->AddValuesHash(shift, hash);
    return hash;
}

// ---- Host slots and matrix forwarding ----------------------------------------------------------------

CHostParameter* CComplexMidiSynthPreset::GetHostParameter(int index)
{
    CHostParametersChunkInstance* host = m_root->GetHostParameters();
    // Slots run from 0 to 63; anything outside gives null without asking the host node.
    return (host && index >= 0 && index < 64) ? host->GetSlot(index) : nullptr;
}

int CComplexMidiSynthPreset::GetHostParameterCount()
{
    CHostParametersChunkInstance* host = m_root->GetHostParameters();
    return host ? host->GetUsedCount() : 0;
}

int CComplexMidiSynthPreset::FindHostParameter(CParameter* parameter)
{
    CHostParametersChunkInstance* host = m_root->GetHostParameters();
    return host ? host->FindSlot(parameter) : -1;
}

// The edit and its re-apply share one hold of the lock, so no other lock holder sees a changed
// matrix not yet re-applied. With lock false, locking is left to the caller. The re-apply runs
// even if nothing was removed. The edits below work the same way.
bool CComplexMidiSynthPreset::RemoveModulation(CParameter* target, int slot, bool lock)
{
    Lock(lock);
    const bool r = m_root->RemoveModulation(target, slot);
    m_root->ReapplyModulations();
    Unlock(lock);
    return r;
}

bool CComplexMidiSynthPreset::ClearModulation(int index, bool lock)
{
    Lock(lock);
    const bool r = m_root->ClearModulation(index);
    m_root->ReapplyModulations();
    Unlock(lock);
    return r;
}

void CComplexMidiSynthPreset::RemoveAllModulations(CParameter* target, bool lock)
{
    Lock(lock);
    m_root->RemoveAllModulations(target);
    m_root->ReapplyModulations();
    Unlock(lock);
}

int CComplexMidiSynthPreset::AddModulation(CParameter* target, const SRoutingValues& values, bool lock)
{
    Lock(lock);
    const int r = m_root->AddModulation(target, values, true, false);
    m_root->ReapplyModulations();
    Unlock(lock);
    return r;
}

int CComplexMidiSynthPreset::SetModulation(int index, CParameter* target, const SRoutingValues& values, bool lock)
{
    Lock(lock);
    const int r = m_root->SetModulation(index, target, values);
    m_root->ReapplyModulations();
    Unlock(lock);
    return r;
}

bool CComplexMidiSynthPreset::UpdateModulation(int index, CParameter* target, const SRoutingValues& values, bool lock)
{
    Lock(lock);
    const bool r = m_root->UpdateModulation(index, target, values);
    m_root->ReapplyModulations();
    Unlock(lock);
    return r;
}

// There is no lock argument: the tree lock is taken on every call.
bool CComplexMidiSynthPreset::AutoAssignMacros()
{
    m_root->LockTree();
    const bool r = m_root->AutoAssignMacros(true);
    m_root->UnlockTree();
    return r;
}

// Null without a matrix; the getters below turn a null entry into 0, so their 0 can also mean that
// there is no such entry.
CModMatrixEntryChunkInstance* CComplexMidiSynthPreset::Entry(int i) const
{
    CModMatrixChunkInstance* matrix = m_root->GetModMatrix();
    return matrix ? matrix->GetEntry(i) : nullptr;
}

// The shift turns the stored parameter value into a step number, the form CountMacroModulations
// compares.
int CComplexMidiSynthPreset::GetMatrixEntrySource(int i)
{
    CModMatrixEntryChunkInstance* e = Entry(i);
    return e ? e->GetSourceValue() >> kParameterStepShift : 0;
}

int CComplexMidiSynthPreset::GetMatrixEntryVia(int i)
{
    CModMatrixEntryChunkInstance* e = Entry(i);
    return e ? e->GetValues().via >> kParameterStepShift : 0;
}

int CComplexMidiSynthPreset::GetMatrixEntryMode(int i)
{
    CModMatrixEntryChunkInstance* e = Entry(i);
    return e ? e->GetValues().mode >> kParameterStepShift : 0;
}

// The raw parameter value, not shifted to a step as the source, via and mode are.
int32_t CComplexMidiSynthPreset::GetMatrixEntryTargetValue(int i)
{
    CModMatrixEntryChunkInstance* e = Entry(i);
    return e ? e->TargetParameter().GetValue() : 0;
}

int CComplexMidiSynthPreset::GetMatrixEntryCurveCode(int i)
{
    CModMatrixEntryChunkInstance* e = Entry(i);
    // Drops the low ten bits: 3072 and 3100 both give 3.
    return e ? e->GetValues().curve >> 10 : 0;
}

int CComplexMidiSynthPreset::CountMacroModulations()
{
    int n = 0;
    for (int i = 0; i < GetModulationCount(); ++i)
    {
        const int step = GetMatrixEntrySource(i);
        // Steps 10 to 17 count as macros, and only as the source, not as the via. Entries with
        // sources 9, 10, 17 and 18 add 2.
        n += step >= 10 && step <= 17;
    }
    return n;
}
