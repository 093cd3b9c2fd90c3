/*
 * Keeps an ordered child list for one level of an sfz map and answers note lookups from it through
 * a 128-entry table that gives, for a key, the list index where the search starts. Edits and
 * Prepare change the list under the root map's lock; the table holds indexes, so it must be
 * rebuilt after the list is sorted or shortened and before the next FindRegions. Opcode values are
 * split by index: those below kSfzRegionOpcodeCount go to the region base class, the rest live
 * here. The default path is normalised when stored and resolved to a real folder later, from the
 * first region's sample. Writing pairs the group's values with those of the level above.
 */
#include "samples/SfzGroup.h"

#include <algorithm>
#include <cstring>

#include "foundation/Files.h"
#include "foundation/Numeric.h"
#include "foundation/SearchPath.h"
#include "foundation/Text.h"
#include "foundation/TextBuffer.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"

namespace
{
// Maps write either separator after a folder ("samples/" is the common form).
void RemoveTrailingSeparator(char* text)
{
    // Removes one separator at most: "samples/" becomes "samples", and an empty text is left
    // alone.
    const size_t n = std::strlen(text);
    if (n > 0 && (text[n - 1] == '\\' || text[n - 1] == '/'))
        text[n - 1] = 0;
}

// The folder of a map file: its path up to the last separator.
void MapFolder(const char* mapPath, char* out)
{
    // The local copy lets mapPath and out be the same buffer, as GetResolvedSampleFolder uses it
    // to climb one folder in place. "C:\maps\a.sfz" gives "C:\maps"; a path whose only separator
    // is its first character, or a null path, gives an empty text.
    char copy[512];
    StrCopy(copy, mapPath ? mapPath : "", 511);
    StrCopy(out, copy, 511);
    const int at = std::max(LastIndexOfChar(out, '\\'), LastIndexOfChar(out, '/'));
    out[at > 0 ? at : 0] = 0;
}
} // namespace

CSfzGroup::CSfzGroup(CSfzRegion* parent, int32_t groupNumber, const char* schemaName)
    : CSfzRegion(parent, schemaName), m_groupNumber(groupNumber)
{
    // Everything built through this constructor starts as a group level. The key map starts at -1,
    // meaning no child for that key, so lookups find nothing until RebuildKeyMap has run.
    m_level = kSfzLevelGroup;
    std::fill(std::begin(m_keyMap), std::end(m_keyMap), -1);
    // The level check must come before the cast, since only levels above a region are CSfzGroup
    // objects. The parent's default path is then inherited, and an absolute one serves as the
    // resolved folder at once.
    if (parent && parent->GetLevel() != kSfzLevelRegion)
    {
        const auto* p = static_cast<const CSfzGroup*>(parent);
        StrCopy(m_defaultPath, p->m_defaultPath, 511);
        RemoveTrailingSeparator(m_defaultPath);
        if (std::strncmp(m_defaultPath, "..", 2) == 0)
            MapFolder(parent->GetMapPath(), m_defaultPath);
        else if (IsAbsolutePath(p->m_defaultPath))
            StrCopy(m_resolvedSampleFolder, p->m_defaultPath, 511);
    }
}

CSfzGroup::CSfzGroup(const CSfzGroup& source, bool withRegions) : CSfzRegion(source)
{
    // The copied table would index the source's list, so it starts empty and m_keyMapStale keeps
    // its initial 1; the copy needs Prepare or RebuildKeyMap before it can play. The off_by
    // pointer is not taken either: it names a group in the source's own map.
    std::fill(std::begin(m_keyMap), std::end(m_keyMap), -1);
    m_groupNumber = source.m_groupNumber;
    m_offMode = source.m_offMode;
    m_offTime = source.m_offTime;
    m_swLast = source.m_swLast;
    m_ccNumber = source.m_ccNumber;
    m_ccLow = source.m_ccLow;
    m_ccHigh = source.m_ccHigh;
    m_lowKey = source.m_lowKey;
    m_highKey = source.m_highKey;
    StrCopy(m_defaultPath, source.m_defaultPath, 511);
    // Only a group's children are plain regions, which this copy constructor call can duplicate
    // whole. The children of a global level are groups and would lose their group part here.
    if (withRegions && source.GetLevel() == kSfzLevelGroup)
        for (CSfzRegion* child : source.m_children)
        {
            // The copies go straight into the list instead of through AddRegion, so no lock is
            // taken and neither Prepare nor the key range update runs for them.
            auto* copy = new CSfzRegion(*child);
            copy->SetParent(this, false);
            copy->SetLoadState(2);
            m_children.push_back(copy);
        }
    SetState(2);
}

CSfzGroup::~CSfzGroup()
{
    // Gives back the one reference the list holds on each child; a child may outlive the group if
    // something else still refers to it.
    for (CSfzRegion* child : m_children)
        child->Release();
    m_children.clear();
}

void CSfzGroup::LockMap()
{
    // A group with no root takes no lock. Calls nest: Prepare holds the lock while SortRegions and
    // RebuildKeyMap take it again, so the root's lock must allow re-entry by the same thread. The
    // root must also stay the same until UnlockMap, or the pair would not match.
    if (CSfzFile* root = GetRoot())
        root->Lock();
}

void CSfzGroup::UnlockMap()
{
    if (CSfzFile* root = GetRoot())
        root->Unlock();
}

// ---- Values ----------------------------------------------------------------------------------------------

const char* CSfzGroup::GetTextValue(int index)
{
    if (index == kSfzOffBy)
        return m_offBy ? m_offBy->GetLabel() : nullptr;
    if (index == kSfzDefaultPath)
        return m_defaultPath;
    return index < kSfzRegionOpcodeCount ? CSfzRegion::GetTextValue(index) : nullptr;
}

int32_t CSfzGroup::GetIntValue(int index)
{
    switch (index)
    {
    case kSfzOffMode: return m_offMode;
    case kSfzSwLast: return m_swLast;
    case kSfzCcNumber: return m_ccNumber;
    case kSfzCcLow: return m_ccLow;
    case kSfzCcHigh: return m_ccHigh;
    case kSfzMute: return m_mute;
    case kSfzSolo: return m_solo;
    default: return index < kSfzRegionOpcodeCount ? CSfzRegion::GetIntValue(index) : 0;
    }
}

float CSfzGroup::GetFloatValue(int index)
{
    if (index == kSfzOffTime)
        return m_offTime;
    return index < kSfzRegionOpcodeCount ? CSfzRegion::GetFloatValue(index) : 0.0f;
}

bool CSfzGroup::SetTextValue(int index, const char* text, bool notify)
{
    if (index < kSfzRegionOpcodeCount)
        return CSfzRegion::SetTextValue(index, text, notify);
    if (index == kSfzOffBy)
    {
        // The reference is cleared first, so a label that matches no group leaves off_by unset.
        // The search covers only groups already in the map, and with duplicate labels the first
        // one wins; a group read later than this call is not found.
        m_offBy = nullptr;
        if (CSfzFile* root = GetRoot())
            for (int32_t i = 0; i < root->GetGroupCount(); ++i)
                if (CSfzGroup* g = root->GetGroup(i); g && std::strcmp(g->GetLabel(), text ? text : "") == 0)
                {
                    m_offBy = g;
                    break;
                }
        NotifyPropertyChanged(notify, index);
        return true;
    }
    if (index == kSfzDefaultPath)
    {
        SetDefaultPath(text);
        NotifyPropertyChanged(notify, index);
    }
    return false;
}

bool CSfzGroup::SetIntValue(int index, int32_t value, bool notify)
{
    // Region opcodes are handled by the base class. An index that neither class knows returns
    // false with no notification, and group values are stored without a range check, which is why
    // FindRegions clamps the controller number itself.
    if (index < kSfzRegionOpcodeCount)
        return CSfzRegion::SetIntValue(index, value, notify);
    switch (index)
    {
    case kSfzOffMode: m_offMode = value; break;
    case kSfzSwLast: m_swLast = value; break;
    case kSfzCcNumber: m_ccNumber = value; break;
    case kSfzCcLow: m_ccLow = value; break;
    case kSfzCcHigh: m_ccHigh = value; break;
    case kSfzMute: m_mute = value; break;
    case kSfzSolo: m_solo = value; break;
    default: return false;
    }
    NotifyPropertyChanged(notify, index);
    return true;
}

bool CSfzGroup::SetFloatValue(int index, float value, bool notify)
{
    if (index < kSfzRegionOpcodeCount)
        return CSfzRegion::SetFloatValue(index, value, notify);
    if (index != kSfzOffTime)
        return false;
    m_offTime = value;
    NotifyPropertyChanged(notify, index);
    return true;
}

bool CSfzGroup::Differs(CDynamicObject* other)
{
    // Own values are compared first, then the child counts, so that the loop's indexes exist on
    // both sides. Children are compared by position: the same regions in another order count as a
    // difference.
    if (CDynamicObject::Differs(other))
        return true;
    if (GetChildCount() != other->GetChildCount())
        return true;
    for (int i = 0; i < GetChildCount(); ++i)
    {
        CDynamicObject* a = GetChild(i);
        CDynamicObject* b = other->GetChild(i);
        if (!a || !b || a->Differs(b))
            return true;
    }
    return false;
}

CDynamicObject* CSfzGroup::GetChild(int index)
{
    return GetRegion(index);
}

void CSfzGroup::PropagateText(int index, const char* text)
{
    for (CSfzRegion* child : m_children)
        child->SetTextValue(index, text, false);
}

void CSfzGroup::PropagateInt(int index, int32_t value)
{
    for (CSfzRegion* child : m_children)
        child->SetIntValue(index, value, false);
}

void CSfzGroup::PropagateFloat(int index, float value)
{
    for (CSfzRegion* child : m_children)
        child->SetFloatValue(index, value, false);
}

bool CSfzGroup::IsActive()
{
    // The answer comes from the children alone, not from the flag SetActive stores, so an empty
    // group is never active.
    for (CSfzRegion* child : m_children)
        if (child->IsActive())
            return true;
    return false;
}

void CSfzGroup::SetActive(bool active, bool recurse)
{
    m_active.store(active ? 1 : 0, std::memory_order_relaxed);
    // A child that is itself a group gets recurse set, so a call on the global level reaches the
    // regions two levels down.
    if (recurse)
        for (CSfzRegion* child : m_children)
            child->SetActive(active, child->GetLevel() != kSfzLevelRegion);
}

void CSfzGroup::SetParent(CSfzRegion* parent, bool inherit)
{
    CSfzRegion::SetParent(parent, inherit);
    // With inherit false the group keeps its own default path; otherwise the parent's replaces it.
    if (parent && inherit && parent->GetLevel() != kSfzLevelRegion)
        SetDefaultPath(static_cast<CSfzGroup*>(parent)->m_defaultPath);
}

void CSfzGroup::SetDiskStreamingAll(int32_t value)
{
    m_i[kSfzDiskStreaming] = value;
    for (CSfzRegion* child : m_children)
        child->SetDiskStreaming(value);
}

void CSfzGroup::SetQualityAll(int32_t value)
{
    m_i[kSfzQuality] = value;
    for (CSfzRegion* child : m_children)
        child->SetIntValue(kSfzQuality, value, false);
}

// ---- Default path ---------------------------------------------------------------------------------------

void CSfzGroup::StoreDefaultPath(const char* text)
{
    StrCopy(m_defaultPath, text ? text : "", 511);
    // The separator goes before the tests below, so they and later prefix comparisons see the bare
    // folder name.
    RemoveTrailingSeparator(m_defaultPath);
    if (std::strncmp(m_defaultPath, "..", 2) == 0)
    {
        // The map's path is known to the global level, which is this object itself or else the
        // group's parent. With neither, the folder comes out empty.
        CSfzRegion* map = m_level == kSfzLevelGlobal ? this : m_parent;
        MapFolder(map ? map->GetMapPath() : "", m_defaultPath);
    }
    else if (IsAbsolutePath(m_defaultPath))
        StrCopy(m_resolvedSampleFolder, m_defaultPath, 511);
}

void CSfzGroup::SetDefaultPath(const char* text)
{
    StoreDefaultPath(text);
}

const char* CSfzGroup::GetResolvedSampleFolder()
{
    // An absolute default path needs no sample to resolve it. The returned pointer is the member
    // buffer, so its text changes with the next resolution or path change.
    if (IsAbsolutePath(m_defaultPath))
    {
        StrCopy(m_resolvedSampleFolder, m_defaultPath, 511);
        return m_resolvedSampleFolder;
    }
    CSfzRegion* first = GetRegion(0);
    // On the global level the first child is a group, so one more step down is needed to reach a
    // region.
    if (first && first->GetLevel() != kSfzLevelRegion)
        first = static_cast<CSfzGroup*>(first)->GetRegion(0);
    CSampleData* sample = first ? first->GetSampleData() : nullptr;
    CSfzFile* root = GetRoot();
    ISfzSampleLibrary* library = root ? root->GetLibrary() : nullptr;
    // Without a library, or with a sample that is absent or lies in an archive, there is no file
    // path to work from, and the last folder resolved, possibly empty, is returned.
    if (!sample || !first->HasSample() || sample->GetArchiveEntry() || !library)
        return m_resolvedSampleFolder;
    CSearchPathList* paths = library->GetSfzSampleSearchPaths();
    const SFileSearchResult* result = paths ? paths->FindResultByPath(sample->GetPath()) : nullptr;
    if (!result)
        return m_resolvedSampleFolder;
    char folder[512];
    MapFolder(sample->GetPath(), folder);
    char rest[512] = {};
    GetRelativePath(result->displayFolder, m_defaultPath, rest);
    // When the sample's display folder goes deeper than the default path, the folder is taken one
    // level up. With default path "Piano", display folder "Piano\Soft" and sample
    // "D:\Lib\Piano\Soft\c4.wav", folder goes from "D:\Lib\Piano\Soft" to "D:\Lib\Piano".
    if (m_defaultPath[0] && StartsWithNoCase(result->displayFolder, m_defaultPath) && rest[0])
        MapFolder(folder, folder);
    StrCopy(m_resolvedSampleFolder, folder, 511);
    return m_resolvedSampleFolder;
}

// ---- Children ---------------------------------------------------------------------------------------------

void CSfzGroup::AddRegion(CSfzRegion* child)
{
    if (!child)
        return;
    LockMap();
    // The list takes its own reference, given back by RemoveRegion or the destructor. The child's
    // parent is not set here.
    child->AddRef();
    child->SetLoadState(2);
    child->Prepare();
    m_children.push_back(child);
    // The child is appended unsorted and the table is only marked stale, so Prepare has to run
    // before lookups can rely on the new child.
    m_keyMapStale = 1;
    UpdateKeyRange(true);
    UnlockMap();
}

void CSfzGroup::RemoveRegion(CSfzRegion* child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return;
    LockMap();
    m_children.erase(it);
    m_keyMapStale = 1;
    // The key map must not name a child that is gone.
    RebuildKeyMap(true);
    // Released last, because this may be the final reference and child must not be used
    // afterwards.
    child->Release();
    UpdateKeyRange(true);
    UnlockMap();
}

int32_t CSfzGroup::GetOffByGroupNumber() const
{
    return m_offBy ? m_offBy->GetGroupNumber() : -1;
}

void CSfzGroup::SetOffByGroupIndex(int32_t index)
{
    CSfzFile* root = GetRoot();
    // An index out of range yields null, so passing -1 clears the reference.
    m_offBy = root ? root->GetGroup(index) : nullptr;
}

// Sorting moves children without marking the key map stale, so a caller must follow it with
// RebuildKeyMap(true), as Prepare does.
void CSfzGroup::SortRegions()
{
    // Stable, so regions that compare equal keep the file's order and a map saved and read
    // again lists them as before.
    LockMap();
    std::stable_sort(m_children.begin(), m_children.end(),
                     [](const CSfzRegion* a, const CSfzRegion* b) { return a->Compare(b) < 0; });
    UnlockMap();
}

void CSfzGroup::RebuildKeyMap(bool force)
{
    if (!force && !m_keyMapStale)
        return;
    LockMap();
    std::fill(std::begin(m_keyMap), std::end(m_keyMap), -1);
    int32_t previousLow = -1, previousHigh = -1;
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        const CSfzRegion* child = m_children[i];
        const int32_t low = child->GetLoKey(), high = child->GetHiKey();
        if (low == previousLow || high == previousHigh)
            continue;
        // Ranges are cut to 0..127 and an entry already set is kept, so the earlier child wins.
        // With child 0 on keys 36 to 48 and child 1 on 48 to 60, key 48 stores 0 and keys 49 to 60
        // store 1; the lookup walks on from 0 and still meets both at key 48.
        for (int32_t k = std::max(low, 0); k <= std::min(high, 127); ++k)
            if (m_keyMap[k] == -1)
                m_keyMap[k] = static_cast<int32_t>(i);
        previousLow = low;
        previousHigh = high;
    }
    m_keyMapStale = 0;
    UnlockMap();
}

void CSfzGroup::Prepare()
{
    LockMap();
    UpdateGain();
    m_prepared = 1;
    // Sorting must precede the rebuild, since the table stores list positions, and the rebuild is
    // forced because the sort leaves the stale flag untouched.
    SortRegions();
    RebuildKeyMap(true);
    for (CSfzRegion* child : m_children)
        child->Prepare();
    FixLoopFromSample();
    UpdateKeyRange(false);
    UnlockMap();
}

void CSfzGroup::UpdateKeyRange(bool recurse)
{
    CSfzFile* root = GetRoot();
    // Nothing is computed until the root has reached state 2, so adding children earlier leaves
    // the range as it was.
    if (!root || root->GetState() != 2)
        return;
    m_highKey = 0;
    if (m_children.empty())
        m_lowKey = 0;
    else
    {
        // Starting from the inverted range 127..0 lets the first child set both ends: children on
        // 36 to 48 and 48 to 60 give 36..60. An empty group reports 0..0.
        m_lowKey = 127;
        for (const CSfzRegion* child : m_children)
        {
            m_lowKey = std::min(m_lowKey, child->GetLoKey());
            m_highKey = std::max(m_highKey, child->GetHiKey());
        }
    }
    // The parent is called without recursion, which is enough because a group's parent is the
    // global level.
    if (recurse && m_parent && m_parent->GetLevel() != kSfzLevelRegion)
        static_cast<CSfzGroup*>(m_parent)->UpdateKeyRange(false);
}

float CSfzGroup::GetPeakLevel(bool useLevel) const
{
    float peak = 0.0f;
    // Without useLevel the larger magnitude of both extremes counts: a maximum of 0.5 and a
    // minimum of -0.8 give 0.8. Children without sample data are passed over, and the result is 0
    // when none has any.
    for (const CSfzRegion* child : m_children)
        if (const CSampleData* s = child->GetSampleData())
            peak = std::max(peak, useLevel ? s->GetLevel() : std::max(s->GetMaximum(), -s->GetMinimum()));
    return peak;
}

// ---- Lookup ------------------------------------------------------------------------------------------------

void CSfzGroup::FindRegions(int32_t key, int32_t velocity, const float* controllers, CSfzRegion** out,
                            int32_t& count, bool advance, int32_t& setCount, CSfzRoundRobinSet** sets,
                            int32_t keyswitch, float tempo)
{
    // A muted group stays silent unless it is soloed itself and the root counts at least one solo.
    if (m_mute)
    {
        CSfzFile* root = GetRoot();
        if (!(root && root->GetSoloCount() > 0 && m_solo))
            return;
    }
    // The keyswitch must match exactly, and both tempo bounds are inclusive. count runs on across
    // the groups of one lookup, so a group reached with 8 regions already found adds nothing.
    if (m_swLast != keyswitch || count >= kMaxRegionsPerNote || tempo < m_f[kSfzLoBpm] || tempo > m_f[kSfzHiBpm])
        return;
    // Controller number 0 means no condition, as does a null controller array. Values are scaled
    // by 127 and truncated: 0.5 gives 63, which fails a range of 64 to 127.
    if (m_ccNumber > 0 && controllers)
    {
        const int32_t v = TruncToInt(controllers[std::clamp(m_ccNumber, 0, 127)] * 127.0f);
        if (v < m_ccLow || v > m_ccHigh)
            return;
    }
    if (key < 0 || key > 127)
        return;
    const int32_t start = m_keyMap[key];
    const int32_t children = static_cast<int32_t>(m_children.size());
    if (start < 0 || start >= children)
        return;
    for (int32_t i = start; i < children; ++i)
    {
        CSfzRegion* child = m_children[static_cast<size_t>(i)];
        // Relies on the list being sorted by low key: once one child starts above the key, all
        // later ones do too.
        if (child->GetLoKey() > key)
            break;
        if (!child->Contains(key, velocity))
            continue;
        CSfzRoundRobinSet* set = child->GetRoundRobinSet();
        if (set)
        {
            // Only the region whose turn it is plays. The set is recorded, not moved on here, so
            // further regions sharing it are tested against the same position; a set is recorded
            // once for each region that matches, so sets may hold duplicates.
            if (child->GetSeqPosition() != set->GetPosition())
                continue;
            if (advance && setCount < kMaxSetsPerNote)
                sets[setCount++] = set;
        }
        out[count++] = child;
        if (count >= kMaxRegionsPerNote)
            break;
    }
}

// ---- Writing ------------------------------------------------------------------------------------------------

void CSfzGroup::WriteOpcodes(CTextBuffer* text)
{
    WriteRegionPart(text);
    WriteGroupPart(text);
}

void CSfzGroup::WriteGroupPart(CTextBuffer* text)
{
    const CSfzGroup defaults(nullptr, 0, "group");
    // The level above supplies the comparison values; without one, a fresh group's defaults do,
    // such as 127 for cc_high and 0.005 for off_time.
    const CSfzGroup* p =
        m_parent && m_parent->GetLevel() != kSfzLevelRegion ? static_cast<const CSfzGroup*>(m_parent) : &defaults;
    if (m_label[0] && m_level == kSfzLevelGroup)
        WriteSfzText(text, "group_label", m_label, "");
    WriteSfzNote(text, "sw_last", m_swLast, p->m_swLast);
    // The reference is written as a label, and reading it back picks the first group with that
    // label, so labels need to be distinct to survive a save.
    if (m_offBy)
        WriteSfzText(text, "off_by", m_offBy->GetLabel(), "");
    WriteSfzEnum(text, "off_mode", kSfzOffModeNames, m_offMode, p->m_offMode);
    WriteSfzFloat(text, "off_time", m_offTime, p->m_offTime);
    WriteSfzInt(text, "cc_number", m_ccNumber, p->m_ccNumber);
    WriteSfzInt(text, "cc_low", m_ccLow, p->m_ccLow);
    WriteSfzInt(text, "cc_high", m_ccHigh, p->m_ccHigh);
    WriteSfzInt(text, "mute", m_mute, p->m_mute);
    WriteSfzInt(text, "solo", m_solo, p->m_solo);
}

void CSfzGroup::WriteChildren(CTextBuffer* text)
{
    text->Append("\r\n");
    // Children are written in list order, which after Prepare is the sorted order.
    for (CSfzRegion* child : m_children)
        child->Write(text);
}
