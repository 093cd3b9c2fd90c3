// Favourite, hidden and recent presets, filter values and filtering.
#include "content/PresetManager.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "presettree/QVChunkDataParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace
{
// FilterPresets compares these with a preset's productCode: generation 1, 2 and 3 stand for the
// first, second and third code.
constexpr uint32_t kCodeVL1 = MakeFourCC("vl1p");
constexpr uint32_t kCodeVL2 = MakeFourCC("vlst");
constexpr uint32_t kCodeVL3 = MakeFourCC("vl3t");

// Returns false only when the path is empty or the file cannot be opened. An empty file gives true
// and no names, and WriteNameList needs that difference to choose between merging and writing its
// own list as it is.
bool ReadLines(const std::string& path, std::vector<std::string>& names)
{
    FILE* file = path.empty() ? nullptr : OpenStdioFile(path.c_str(), "rb");
    if (!file)
        return false;
    char line[512];
    // One call takes at most 510 characters, so a longer line arrives in pieces, and each piece is
    // handled as a line of its own.
    while (std::fgets(line, 511, file))
    {
        if (std::strlen(line) < 2)
            continue;
        // Two passes remove a two-character line end: "Pad\r\n" loses the '\n' in the first pass
        // and the '\r' in the second. A line that ends in '\n' alone loses nothing more in the
        // second pass.
        for (int pass = 0; pass < 2; ++pass)
        {
            const size_t n = std::strlen(line);
            if (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
                line[n - 1] = 0;
        }
        // Only the part before the first backslash counts as the name.
        if (char* backslash = std::strchr(line, '\\'))
            *backslash = 0;
        // Names are cut to 39 characters, the same limit as in AppendName and WriteNameList, so a
        // long name read back still equals the one that was saved.
        line[39] = std::strlen(line) > 39 ? 0 : line[39];
        names.emplace_back(line);
    }
    std::fclose(file);
    return true;
}

void AppendName(std::string& text, const char* name)
{
    text.append(name, std::min<size_t>(std::strlen(name), 39));
    text += "\r\n";
}

void LogPath(const char* text, const std::string& path)
{
    const std::string line = text + path;
    LogLine(line.c_str(), LOG_NORMAL);
}

bool WriteLines(const std::string& path, const std::string& text)
{
    if (path.empty())
        return false;
    return WriteWholeFile(path.c_str(), text.data(), int64_t(text.size()));
}

std::string JoinFile(const char* folder, const char* a, const char* b)
{
    return std::string(folder) + "/" + a + "/" + b;
}
} // namespace

// The comparison is exact and case-sensitive, and the first match wins, with list 0 searched
// before list 1. It takes no lock itself; the load methods here call it with m_lock held.
SPresetInfo* CPresetManager::FindByName(const char* name, bool alsoOnline) const
{
    for (int kind = 0; kind < (alsoOnline ? 2 : 1); ++kind)
        for (SPresetInfo* info : m_lists[kind])
            if (std::strcmp(info->name, name) == 0)
                return info;
    return nullptr;
}

// Only a real change raises the changed flag, so setting the value a preset already has gives
// SaveFavouritePresets nothing to write. A null preset is ignored.
void CPresetManager::SetFavourite(SPresetInfo* info, bool flag)
{
    CLockScope scope(m_lock);
    if (info && info->favourite != flag)
    {
        info->favourite = flag;
        m_favouritesChanged = true;
    }
}

void CPresetManager::SetVisible(SPresetInfo* info, bool flag)
{
    CLockScope scope(m_lock);
    if (info && info->visible != flag)
    {
        info->visible = flag;
        m_hiddenChanged = true;
    }
}

// With 2 this replaces the favourites by those in the user's own file. With other values it adds
// favourites from an earlier product's folder: no flag is cleared and the baseline stays as it is,
// so a later merge in WriteNameList can count the added names as this copy's own changes.
bool CPresetManager::LoadFavouritePresets(int which)
{
    std::string path;
    CLockScope scope(m_lock);
    if (which == 2)
    {
        for (int kind = 0; kind < 2; ++kind)
            for (SPresetInfo* info : m_lists[kind])
                info->favourite = false;
        path = UserFile("FavouritePresets.txt");
        // Cleared before reading, so a failed read leaves an empty baseline and the next merge
        // treats no name on disk as removed by this copy.
        m_nameListBaseline[0].clear();
    }
    else
    {
        char root[kMaxPath] = {};
        char documents[kMaxPath] = {};
        IPresetManagerHost* host = GetPresetManagerHost();
        // The host's answer serves only as a condition here; the path itself is built from the
        // documents folder.
        if (!host || !host->GetEarlierProductFolder(which == 1 ? 2 : 1, root, sizeof(root)) ||
            !GetDocumentsFolder(documents, sizeof(documents)))
            return false;
        path = JoinFile(documents, which == 1 ? "Velmora" : "VelmoraOne", "FavouritePresets.txt");
    }
    LogPath("Preset manager load favourite presets from file: ", path);
    std::vector<std::string> names;
    if (!ReadLines(path, names))
        return false;
    for (const std::string& name : names)
        if (SPresetInfo* info = FindByName(name.c_str(), true))
            info->favourite = true;
    // The baseline records what the file held when it was read. WriteNameList compares against it
    // to tell a name added or removed here from one changed by another copy.
    if (which == 2)
        m_nameListBaseline[0].insert(names.begin(), names.end());
    return true;
}

// Merges three lists: the baseline, the file as it is now, and this copy's flags. With baseline
// {A, B}, own {A, C} and disk {A, B, D}, A stays, B goes because it was removed here, D stays
// because another copy added it, and C is added, which writes A, D, C. The caller must hold
// m_lock.
bool CPresetManager::WriteNameList(const std::string& path, const char* logText, int which)
{
    if (path.empty())
        return false;
    LogPath(logText, path);
    // Comparisons use the cut names, as the file holds no more than that. Two presets that share
    // their first 39 characters therefore count as one name.
    auto cut = [](const char* name) { return std::string(name, std::min<size_t>(std::strlen(name), 39)); };
    std::vector<std::string> own;
    std::set<std::string> ownSet;
    for (int kind = 0; kind < 2; ++kind)
        for (const SPresetInfo* info : m_lists[kind])
            if ((which == 0 ? info->favourite : !info->visible) && ownSet.insert(cut(info->name)).second)
                own.push_back(cut(info->name));
    // Another running copy may have saved the list since this one read it: under a lock between
    // the two, the file is read again and only this copy's own changes go on top.
    CFileLock lock(path.c_str());
    std::vector<std::string> disk;
    // If the file cannot be opened there is nothing to merge with, and all own names are written
    // whatever the baseline says.
    const bool merge = ReadLines(path, disk);
    const std::set<std::string>& base = m_nameListBaseline[which];
    const std::set<std::string> onDisk(disk.begin(), disk.end());
    std::vector<std::string> names;
    std::set<std::string> result;
    if (merge)
        for (const std::string& name : disk)
            if ((ownSet.count(name) || !base.count(name)) && result.insert(name).second)
                names.push_back(name);
    // Own names follow those from disk. One that is in the baseline but no longer on disk was
    // removed by another copy and stays out.
    for (const std::string& name : own)
        if ((!merge || onDisk.count(name) || !base.count(name)) && result.insert(name).second)
            names.push_back(name);
    std::string text;
    for (const std::string& name : names)
        AppendName(text, name.c_str());
    // A failed write returns before flags and baseline are touched, so the next save works out the
    // same changes again.
    if (!WriteLines(path, text))
        return false;
    // This copy now shows what the file holds.
    for (int kind = 0; kind < 2; ++kind)
        for (SPresetInfo* info : m_lists[kind])
        {
            const bool listed = result.count(cut(info->name)) != 0;
            if (which == 0)
                info->favourite = listed;
            else
                info->visible = !listed;
        }
    // This must come last: the loop above still reads result, and base refers to the very set that
    // is replaced here.
    m_nameListBaseline[which] = std::move(result);
    return true;
}

// Also returns false when nothing has changed and force is not set, so false alone does not mean
// that writing failed.
bool CPresetManager::SaveFavouritePresets(bool force)
{
    CLockScope scope(m_lock);
    if (!m_favouritesChanged && !force)
        return false;
    if (!WriteNameList(UserFile("FavouritePresets.txt"), "Preset manager save favourite presets to file: ", 0))
        return false;
    m_favouritesChanged = false;
    return true;
}

// The file names the hidden presets, not the visible ones. All presets are made visible first, so
// without a file nothing is hidden.
bool CPresetManager::LoadHiddenPresets()
{
    CLockScope scope(m_lock);
    for (int kind = 0; kind < 2; ++kind)
        for (SPresetInfo* info : m_lists[kind])
            info->visible = true;
    const std::string path = UserFile("HiddenPresets.txt");
    std::vector<std::string> names;
    m_nameListBaseline[1].clear();
    if (!ReadLines(path, names))
        return false;
    LogPath("Preset manager load hidden presets from file: ", path);
    for (const std::string& name : names)
        if (SPresetInfo* info = FindByName(name.c_str(), true))
            info->visible = false;
    m_nameListBaseline[1].insert(names.begin(), names.end());
    return true;
}

bool CPresetManager::SaveHiddenPresets(bool force)
{
    CLockScope scope(m_lock);
    if (!m_hiddenChanged && !force)
        return false;
    if (!WriteNameList(UserFile("HiddenPresets.txt"), "Preset manager save hidden presets to file: ", 1))
        return false;
    m_hiddenChanged = false;
    return true;
}

// The list runs from oldest to newest and holds a preset once: adding A to [A, B, C] gives [B, C,
// A]. Its length is not limited here; SaveRecentPresets does that when writing.
void CPresetManager::AddRecentPreset(SPresetInfo* info)
{
    if (!info)
        return;
    CLockScope scope(m_lock);
    auto it = std::find(m_recent.begin(), m_recent.end(), info);
    if (it != m_recent.end())
        m_recent.erase(it);
    m_recent.push_back(info);
    m_recentChanged = true;
}

void CPresetManager::ClearRecentPresets()
{
    CLockScope scope(m_lock);
    m_recent.clear();
}

// Returns a copy of the list, so the caller can walk it without the lock. The pointers still refer
// to the manager's own presets.
std::vector<SPresetInfo*> CPresetManager::GetRecentPresets() const
{
    CLockScope scope(m_lock);
    return m_recent;
}

bool CPresetManager::SaveRecentPresets(bool force)
{
    CLockScope scope(m_lock);
    if (!m_recentChanged && !force)
        return false;
    const std::string path = UserFile("RecentPresets.txt");
    if (path.empty())
        return false;
    LogPath("Preset manager save recent presets to file: ", path);
    std::string text;
    // Keeps the newest entries, which stand at the end: with three more than the limit, writing
    // starts at index 3. Comparing before subtracting keeps the unsigned difference from wrapping
    // on a short list.
    const size_t first = m_recent.size() > size_t(kRecentPresetsKept) ? m_recent.size() - kRecentPresetsKept : 0;
    for (size_t i = first; i < m_recent.size(); ++i)
        AppendName(text, m_recent[i]->name);
    if (!WriteLines(path, text))
        return false;
    m_recentChanged = false;
    return true;
}

// File order becomes list order, so the newest stays last. Names without a preset are skipped, and
// a failed read leaves the list empty.
bool CPresetManager::LoadRecentPresets()
{
    CLockScope scope(m_lock);
    m_recent.clear();
    const std::string path = UserFile("RecentPresets.txt");
    LogPath("Preset manager load recent presets from file: ", path);
    std::vector<std::string> names;
    if (!ReadLines(path, names))
        return false;
    for (const std::string& name : names)
        if (SPresetInfo* info = FindByName(name.c_str(), true))
            m_recent.push_back(info);
    return true;
}

// A preset must pass all the filters to get into out, which is emptied first and then keeps the
// order of the chosen list.
void CPresetManager::FilterPresets(std::vector<SPresetInfo*>& out, const char* categoryFilter,
                                   const char* styleFilter, const char* attributeFilter, const char* authorFilter,
                                   const char* bankFilter, const char* nameSearch, int listKind, int period,
                                   int generation, bool favouritesOnly, bool hidden)
{
    CLockScope scope(m_lock);
    char bank[128];
    // The filter is copied because it is cut at the first '%': "Lead%x" selects the bank "Lead".
    StrCopy(bank, bankFilter ? bankFilter : "", 127);
    if (char* percent = std::strchr(bank, '%'))
        *percent = 0;
    static const int kPeriodDays[] = {0, 1, 7, 15, 30, 60, 90};
    int64_t earliest = 0;
    // Period 3, for example, means 15 days, so earliest lies 1296000 seconds before now. Values
    // outside 1 to 6 leave it at 0 and set no age limit.
    if (period >= 1 && period <= 6)
        earliest = int64_t(std::time(nullptr)) - int64_t(kPeriodDays[period]) * 86400;
    char user[64] = {};
    if (IPresetManagerHost* host = GetPresetManagerHost())
        host->GetUserName(user, sizeof(user));
    const bool anyBank = !bank[0] || std::strcmp(bank, "(All)") == 0;
    const bool myPresets = std::strcmp(bank, "My Presets") == 0;
    const bool userPresets = std::strcmp(bank, "User Presets") == 0;

    out.clear();
    for (SPresetInfo* info : m_lists[KindIndex(listKind)])
    {
        if (int64_t(info->lastModified) < earliest)
            continue;
        // Generation 0 accepts all products, while a value outside 0 to 3 accepts none.
        if (generation != 0 && !((generation == 1 && info->productCode == kCodeVL1) ||
                                 (generation == 2 && info->productCode == kCodeVL2) ||
                                 (generation == 3 && info->productCode == kCodeVL3)))
            continue;
        if (favouritesOnly && !info->favourite)
            continue;
        // Equal values mean the wrong group: a visible preset when hidden ones are wanted, or a
        // hidden one when they are not.
        if (info->visible == hidden)
            continue;
        if (nameSearch && nameSearch[0] && !ContainsText(info->name, nameSearch, true))
            continue;
        if (!MatchesFilter(categoryFilter, info->categories) || !MatchesFilter(styleFilter, info->styles) ||
            !MatchesFilter(attributeFilter, info->attributes) || !MatchesFilter(authorFilter, info->author))
            continue;
        // A preset without a bank file passes for "User Presets" whoever made it; "My Presets"
        // also checks the author. The test of user[0] keeps an unknown user name from being
        // compared with an empty author.
        const bool ownFile = !info->bankFile[0];
        const bool bankMatches =
            anyBank || std::strcmp(bank, info->bank) == 0 ||
            (myPresets && ownFile &&
             ((user[0] && StrEquals(info->author, user, true)) || StrEquals(info->author, "AppStore User", true))) ||
            (userPresets && ownFile);
        if (bankMatches)
            out.push_back(info);
    }
}

// Rebuilds m_templates from list 0 on each call and returns a copy. The search is case-sensitive
// and finds "Template" anywhere in the attributes.
std::vector<SPresetInfo*> CPresetManager::GetTemplatePresets()
{
    CLockScope scope(m_lock);
    m_templates.clear();
    for (SPresetInfo* info : m_lists[0])
        if (info->attributes[0] && std::strstr(info->attributes, "Template"))
            m_templates.push_back(info);
    return m_templates;
}
