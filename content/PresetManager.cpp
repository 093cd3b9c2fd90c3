/*
 * Keeps the catalogue of presets found as single files or inside bank files, and answers lookups
 * on it. Search folders feed ScanFolder, which turns preset files into records through AddPreset
 * and hands bank files to GetBank, whose loading adds one record per bank entry. Records live in
 * lists by kind, with m_keyIndex giving the position for a path hash, so moving records calls for
 * RebuildKeyIndex. Removed records and banks are retired and freed at a later rebuild, because
 * other lists may still point to them. One re-entrant lock guards this state, and listeners are
 * told of changes after these methods release their own hold on it.
 */
#include "content/PresetManager.h"

#include "content/MidiBank.h"
#include "content/PresetBank.h"
#include "content/PresetBankFormat.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Settings.h"
#include "foundation/Sortable.h"
#include "foundation/Text.h"
#include "presettree/FolderIds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace
{
// Null until a host is set, so each use tests it first. Without a host, the folders of earlier
// products are not added and old categories stay unconverted.
IPresetManagerHost* g_host = nullptr;

constexpr uint32_t kCodeVL1 = MakeFourCC("vl1p");
constexpr uint32_t kCodeVL2 = MakeFourCC("vlst");
constexpr uint32_t kCodeVL3 = MakeFourCC("vl3t");

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Search paths are stored and compared in this form, so "/a/Presets/" and "/a/Presets" count as
// one folder. A single separator is removed, not a run of them.
std::string WithoutTrailingSeparator(const char* path)
{
    std::string s(path);
    if (!s.empty() && IsSeparator(s.back()))
        s.pop_back();
    return s;
}

std::string Join(const std::string& folder, const char* name)
{
    if (folder.empty())
        return name;
    return IsSeparator(folder.back()) ? folder + name : folder + "/" + name;
}

int GenerationTag(uint32_t productCode)
{
    // A code other than the first two counts as generation 3, including the 0 that a file header
    // may leave behind.
    return productCode == kCodeVL1 ? 1 : productCode == kCodeVL2 ? 2 : 3;
}

// The text between the last separator and the last '.' after it; empty without either.
void NameFromPath(const char* path, char* out, int limit)
{
    out[0] = 0;
    const char* slash = nullptr;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p))
            slash = p;
    if (!slash)
        return;
    // Searching from the last separator keeps a dot in a folder name out of it. The last dot ends
    // the name, so "/p/Pad.v2.vlpr" gives "Pad.v2".
    const char* dot = std::strrchr(slash + 1, '.');
    if (!dot)
        return;
    // The limit leaves out the terminating zero, so the buffer needs limit + 1 bytes: 63 for a
    // 64-byte name.
    const int length = std::min<int>(int(dot - slash - 1), limit);
    std::memcpy(out, slash + 1, size_t(length));
    out[length] = 0;
}

void LogPair(const char* text, const char* value)
{
    const std::string line = std::string(text) + (value ? value : "");
    LogLine(line.c_str(), LOG_NORMAL);
}

} // namespace

void SetPresetManagerHost(IPresetManagerHost* host)
{
    g_host = host;
    NoteRegistrationHook(kHookPresetManagerHost, host != nullptr);
}
IPresetManagerHost* GetPresetManagerHost() { return g_host; }

void NormaliseAuthorName(char* author)
{
    if (!author)
        return;
    // The first matching prefix decides, and the whole name is replaced, not just the prefix.
    // While the table's count is 0 the name passes through unchanged.
    for (int i = 0; i < kAuthorNameCount; ++i)
        if (kAuthorNames[i].first && std::strncmp(author, kAuthorNames[i].first, std::strlen(kAuthorNames[i].first)) == 0)
        {
            StrCopy(author, kAuthorNames[i].second, 63);
            return;
        }
}

// Orders by name, byte by byte, so "Zap" comes before "air". Sorting moves records without
// touching their index field or m_keyIndex, so the caller has to run RebuildKeyIndex afterwards.
void SortPresetList(std::vector<SPresetInfo*>& list, int first, int last)
{
    if (list.size() < 2)
        return;
    QuickSortRange(list, first, last == -99999 ? -999 : last,
                   [](const SPresetInfo* a, const SPresetInfo* b) { return std::strcmp(a->name, b->name); });
}

bool MatchesFilter(const char* filter, const char* text, char separator)
{
    // These filters accept everything, even a null text, so this test has to come before the one
    // on text.
    if (!filter || !filter[0] || std::strcmp(filter, "(All)") == 0 || std::strcmp(filter, "(All)%") == 0)
        return true;
    if (!text)
        return false;
    if (!std::strchr(filter, separator))
        return ContainsText(text, filter, true);
    // Each value is tested when its separator is reached, and one hit is enough: with '%',
    // "Bass%Lead%" is cut into "Bass" and "Lead".
    const char* start = filter;
    for (const char* p = filter; *p; ++p)
    {
        if (*p != separator)
            continue;
        const std::string value(start, size_t(p - start));
        if (ContainsText(text, value.c_str(), true))
            return true;
        start = p + 1;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Life cycle

CPresetManager::CPresetManager()
{
    LogLine("Preset manager constructor", LOG_NORMAL);
    m_parser = new QVChunkDataParser(kVelmoraProductCodes, kVelmoraTypeCodes, false);

    // The order of these calls matters. Folders are scanned in the order they were added, and
    // AddPresetBank refuses a second bank with the same name and edition tag, so the bank in the
    // earlier folder wins.
    auto add = [this](const std::string& path, bool local, bool banksOnly, bool create) {
        if (path.empty())
            return;
        if (create && !FolderExists(path.c_str()))
            CreateFolderRecursive(path.c_str());
        AddSearchPathEntry(path.c_str(), local, banksOnly);
    };
    const std::string user = FolderPath(kFolderUserFiles);
    if (!user.empty())
        add(Join(user, "Presets"), true, false, true);
    // Imported user banks are unpacked into the common preset folder.
    const std::string common = FolderPath(kFolderPublicFiles);
    if (!common.empty())
        add(Join(common, "Presets"), true, true, false);
    const std::string online = FolderPath(kFolderOnlineLibrary);
    if (!online.empty())
        add(Join(online, "Presets"), false, false, true);
    char documents[kMaxPath] = {};
    char publicDocuments[kMaxPath] = {};
    GetDocumentsFolder(documents, sizeof(documents));
    GetPublicDocumentsFolder(publicDocuments, sizeof(publicDocuments));
    for (int generation = 1; generation <= 2; ++generation)
    {
        char root[kMaxPath] = {};
        // A generation the host does not report adds no folders at all. A host that answers true
        // but leaves root empty still gets the documents folders added.
        if (!g_host || !g_host->GetEarlierProductFolder(generation, root, sizeof(root)))
            continue;
        const char* product = generation == 1 ? "VelmoraOne" : "Velmora";
        if (root[0])
            add(Join(root, "Presets"), true, true, false);
        if (documents[0])
            add(Join(Join(documents, product), "Presets"), true, false, false);
        if (publicDocuments[0])
        {
            add(Join(Join(publicDocuments, product), "Presets"), true, false, false);
            add(Join(Join(publicDocuments, product), "OnlineLibrary"), false, false, false);
        }
    }
    const std::string previews = FolderPath(kFolderPreviews);
    if (!previews.empty())
        add(previews, true, true, false);
}

CPresetManager::~CPresetManager()
{
    LogLine("Preset manager destructor", LOG_NORMAL);
    for (CMidiBank*& bank : m_midiBanks)
    {
        delete bank;
        bank = nullptr;
    }
    for (auto& list : m_lists)
    {
        for (SPresetInfo* info : list)
            delete info;
        list.clear();
    }
    // Banks are deleted through m_banks and not through m_bankMap, where one bank can stand under
    // several keys and would be deleted more than once.
    for (CPresetBank* bank : m_banks)
        delete bank;
    // Retired records and banks have already left the live lists, so nothing here is deleted
    // twice.
    for (auto& r : m_retiredRecords)
        delete r.first;
    for (auto& r : m_retiredBanks)
        delete r.first;
    delete m_parser;
}

std::string CPresetManager::FolderPath(int kind) const
{
    ISynthServices* services = GetSynthServices();
    if (!services)
        return {};
    char folder[kMaxPath] = {};
    services->GetFolderPath(folder, sizeof(folder), kind);
    return folder;
}

std::string CPresetManager::UserFile(const char* name) const
{
    const std::string folder = FolderPath(kFolderUserFiles);
    return folder.empty() ? std::string() : Join(folder, name);
}

// ---------------------------------------------------------------------------------------
// Retirement

void CPresetManager::RetireRecord(SPresetInfo* info)
{
    // The stamp is the rebuild count at this moment, and ReleaseRetired compares it with the later
    // count. The caller has to take the record out of its list, or the destructor would meet it
    // twice.
    if (info)
        m_retiredRecords.emplace_back(info, m_rebuildCount);
}

void CPresetManager::RetireBank(CPresetBank* bank)
{
    if (!bank)
        return;
    // A bank is entered under its path, its bank name and perhaps its file title, so the whole map
    // is searched by value. A key left behind would let GetBank return a retired bank.
    for (auto it = m_bankMap.begin(); it != m_bankMap.end();)
        it = it->second == bank ? m_bankMap.erase(it) : std::next(it);
    m_retiredBanks.emplace_back(bank, m_rebuildCount);
}

// Frees what was retired before the last finished rebuild: the lists that pointed to it
// (recent, MIDI programs, templates) were rebuilt then and the listeners told.
void CPresetManager::ReleaseRetired()
{
    // Frees entries with a stamp below the current count. A record retired during a rebuild at
    // count 4 is stamped 4, the count then becomes 5, and the next rebuild frees it since 4 < 5.
    // One retired afterwards, with stamp 5, lasts one rebuild longer.
    auto release = [this](auto& retired) {
        // Partitioning keeps the entries to be freed intact behind the kept ones. std::remove_if
        // would leave unspecified values there, and their pointers would be lost.
        auto keep = std::stable_partition(retired.begin(), retired.end(),
                                          [this](const auto& r) { return r.second >= m_rebuildCount; });
        for (auto it = keep; it != retired.end(); ++it)
            delete it->first;
        retired.erase(keep, retired.end());
    };
    // A record still named by the recent list or a MIDI program stays (they point to it).
    auto stillUsed = [this](const SPresetInfo* info) {
        if (std::find(m_recent.begin(), m_recent.end(), info) != m_recent.end())
            return true;
        for (const CMidiBank* bank : m_midiBanks)
            for (int i = 0; bank && i < bank->GetProgramCount(); ++i)
                if (bank->GetProgram(i) == info)
                    return true;
        return false;
    };
    // While anyone holds records, nothing retired goes: they may point at any of it.
    if (m_recordHolds.load(std::memory_order_acquire) > 0)
    {
        // Raising the stamps to the current count, not just returning, also carries everything
        // past the rebuild now starting, so a holder that lets go has until the next one.
        for (auto& r : m_retiredRecords)
            r.second = m_rebuildCount;
        for (auto& r : m_retiredBanks)
            r.second = m_rebuildCount;
        return;
    }
    // Records still pointed to get a new stamp and are looked at again next time. This has to run
    // before the release below.
    for (auto& r : m_retiredRecords)
        if (r.second < m_rebuildCount && stillUsed(r.first))
            r.second = m_rebuildCount;
    release(m_retiredRecords);
    release(m_retiredBanks);
}

// ---------------------------------------------------------------------------------------
// Loading

void CPresetManager::SortValueLists(int kinds)
{
    for (int k = 0; k < kinds; ++k)
        for (int v : {kValueCategories, kValueAuthors, kValueAttributes, kValueStyles, kValueBanks})
            m_values[k][v].Sort();
}

void CPresetManager::FinishValueLists()
{
    // Has to run after SortValueLists, since sorting later would move the fixed bank names from
    // the front.
    SortPresetList(m_lists[0]);
    SortPresetList(m_lists[1]);
    for (int k = 0; k < 2; ++k)
    {
        CMyStringList& banks = m_values[k][kValueBanks];
        // Both names go in at position 0, so the one inserted last leads: "My Presets", "User
        // Presets", then the sorted banks. A name already present stays where it is.
        if (banks.Find("User Presets") < 0)
            banks.Insert(0, "User Presets");
        if (banks.Find("My Presets") < 0)
            banks.Insert(0, "My Presets");
        m_values[k][kValueAttributes].Remove("Favourite");
    }
}

// Fills the catalogue in stages: stored metadata first, then the search folders, then the
// favourite, hidden, recent and partial presets, and the MIDI banks at the end. The lock is taken
// per stage and not held throughout.
void CPresetManager::LoadPresets()
{
    std::vector<SSearchPath> paths;
    {
        CLockScope scope(m_lock);
        LogLine("Preset manager load presets", LOG_NORMAL);
        for (SPresetInfo* info : m_lists[0])
            RetireRecord(info);
        m_lists[0].clear();
        for (auto& list : m_values[0])
            list.Clear();
        m_keyIndex.clear();
        RebuildKeyIndex();
        // Copied under the lock, so the later scan does not depend on m_searchPaths staying
        // unchanged while the lock is free.
        paths = m_searchPaths;
    }
    const bool cached = LoadPresetMetadata();
    {
        CLockScope scope(m_lock);
        // Preset files that already have a record in list 0 are skipped by their key, so the scan
        // adds what the metadata did not bring.
        for (const SSearchPath& entry : paths)
            ScanFolder(entry.path.c_str(), 0, 2, entry.local, entry.banksOnly);
    }
    LoadFavouritePresets(2);
    LoadFavouritePresets(1);
    LoadFavouritePresets(0);
    LoadHiddenPresets();
    LoadRecentPresets();
    // The loop runs over a copy, so a change to m_partialPaths inside AddPartialPresets cannot
    // invalidate it.
    for (const std::string& folder : std::vector<std::string>(m_partialPaths))
        AddPartialPresets(folder.c_str());
    if (!cached)
        SavePresetMetadata();
    {
        CLockScope scope(m_lock);
        SortPresetList(m_lists[0]);
        SortPresetList(m_lists[1]);
        SortValueLists(3);
        FinishValueLists();
        // The sorts above moved records, so positions are renumbered before the MIDI banks are
        // loaded.
        RebuildKeyIndex();
    }
    LoadMidiBanks();
}

// Saves the lists that refer to presets, drops all records and banks, scans the folders again and
// loads those lists back against the new records. The lock is held from the first step to the
// last, so other threads that take it see either the old catalogue or the new one.
void CPresetManager::RebuildPresetMetadata(bool notify, CPresetManagerListener* except)
{
    LogLine("Preset manager rebuild preset metadata", LOG_NORMAL);
    {
        CLockScope scope(m_lock);
        // Comes before the clearing, so that it judges what earlier rebuilds retired and not what
        // this one is about to retire.
        ReleaseRetired();
        // Saving has to come before ClearPresets, while the records that these lists refer to are
        // still in the catalogue.
        SaveMidiBanks();
        SaveFavouritePresets(false);
        SaveHiddenPresets(false);
        SaveRecentPresets(false);
        ClearPresets();
        ClearOnlinePresets();
        // Needed for the scan to bring bank presets back: GetBank returns a bank it still knows
        // without adding records for it.
        ClearBanks();
        for (auto& list : m_values[0])
            list.Clear();
        m_templates.clear();
        const std::vector<SSearchPath> paths = m_searchPaths;
        for (const SSearchPath& entry : paths)
            ScanFolder(entry.path.c_str(), 0, 2, entry.local, entry.banksOnly);
        SortPresetList(m_lists[0]);
        SortPresetList(m_lists[1]);
        SortValueLists(2);
        FinishValueLists();
        RebuildKeyIndex();
        LoadMidiBanks();
        LoadFavouritePresets(2);
        LoadHiddenPresets();
        LoadRecentPresets();
        // Counted up at the end, after the pointing lists were loaded again. Everything retired
        // above now has a stamp below the count and can go at the next rebuild.
        ++m_rebuildCount;
    }
    if (notify)
        NotifyListeners(except);
}

void CPresetManager::SortPresets(bool notify, CPresetManagerListener* except)
{
    {
        CLockScope scope(m_lock);
        LogLine("Preset manager sort presets", LOG_NORMAL);
        SortPresetList(m_lists[0]);
        RebuildKeyIndex();
    }
    if (notify)
        NotifyListeners(except);
}

void CPresetManager::RebuildKeyIndex()
{
    m_keyIndex.clear();
    // The lists share one map. Where a key occurs in two lists, the position in the later list
    // remains, and FindPresetByKey checks the record it finds for that reason.
    for (auto& list : m_lists)
        for (size_t i = 0; i < list.size(); ++i)
        {
            list[i]->index = int32_t(i);
            m_keyIndex[list[i]->key] = int32_t(i);
        }
}

// ---------------------------------------------------------------------------------------
// Search folders

bool CPresetManager::AddSearchPathEntry(const char* path, bool local, bool banksOnly)
{
    const std::string text = WithoutTrailingSeparator(path);
    if (text.empty() || int(m_searchPaths.size()) >= kMaxSearchPaths)
        return false;
    for (const SSearchPath& entry : m_searchPaths)
        if (entry.path == text)
            return false;
    LogPair("Preset manager add preset search path: ", text.c_str());
    m_searchPaths.push_back({text, local, banksOnly});
    return true;
}

bool CPresetManager::AddSearchPath(const char* path, bool local, bool banksOnly, bool scanNow)
{
    if (!path || !path[0])
        return false;
    {
        CLockScope scope(m_lock);
        // A known folder or a full table ends here, without a scan and without telling the
        // listeners.
        if (!AddSearchPathEntry(path, local, banksOnly))
            return false;
        if (scanNow)
        {
            ScanFolder(WithoutTrailingSeparator(path).c_str(), 0, 2, true, false);
            RebuildKeyIndex();
        }
    }
    // Told after the scope above has closed, so a listener does not run under the lock taken here.
    if (scanNow)
        NotifyListeners(nullptr);
    return true;
}

// Only registers the folder. Its banks appear with the next LoadPresets or RebuildPresetMetadata.
void CPresetManager::AddFactoryPresetsSearchPath()
{
    const std::string data = FolderPath(kFolderData);
    if (data.empty())
        return;
    CLockScope scope(m_lock);
    AddSearchPathEntry(Join(data, "Presets").c_str(), true, true);
}

int CPresetManager::GetSearchPathCount() const
{
    CLockScope scope(m_lock);
    return int(m_searchPaths.size());
}

std::string CPresetManager::GetSearchPath(int index) const
{
    CLockScope scope(m_lock);
    return index >= 0 && index < int(m_searchPaths.size()) ? m_searchPaths[size_t(index)].path : std::string();
}

bool CPresetManager::RemoveSearchPath(const char* path)
{
    if (!path || !path[0])
        return false;
    const std::string text = WithoutTrailingSeparator(path);
    {
        CLockScope scope(m_lock);
        auto entry = std::find_if(m_searchPaths.begin(), m_searchPaths.end(),
                                  [&](const SSearchPath& e) { return e.path == text; });
        if (entry == m_searchPaths.end())
            return false;
        LogPair("Preset manager remove search path: ", text.c_str());
        auto user = std::find(m_userFolders.begin(), m_userFolders.end(), text);
        if (user != m_userFolders.end())
            m_userFolders.erase(user);
        SaveUserPresetsFolders();
        m_searchPaths.erase(entry);

        std::vector<SPresetInfo*>& list = m_lists[0];
        // Runs from the end, so erasing an element does not shift those still to be visited. The
        // folder is searched for anywhere in the path because a bank record's path starts with the
        // preset name: "Pad@/p/Soft.vlpb".
        for (size_t i = list.size(); i-- > 0;)
            if (std::strstr(list[i]->path, text.c_str()))
            {
                RetireRecord(list[i]);
                list.erase(list.begin() + long(i));
            }
        for (size_t i = m_banks.size(); i-- > 0;)
            if (std::strstr(m_banks[i]->GetPath(), text.c_str()))
            {
                RetireBank(m_banks[i]);
                m_banks.erase(m_banks.begin() + long(i));
            }
        // Erasing closed gaps in the list, so the positions behind them have to be renumbered.
        RebuildKeyIndex();
    }
    NotifyListeners(nullptr);
    return true;
}

// Visits subfolders before the files of the folder itself, down to maxDepth. With 0 and 2, as the
// callers here pass, it covers the folder and two levels below it. The nested calls take m_lock
// again, so the lock must be re-entrant.
void CPresetManager::ScanFolder(const char* path, int depth, int maxDepth, bool local, bool banksOnly)
{
    if (!path || !path[0])
        return;
    CLockScope scope(m_lock);
    LogPair("Preset manager add presets under directory: ", path);
    std::vector<char*> folders;
    ListFolders(path, folders, 0);
    for (char* name : folders)
        if (std::strcmp(name, "Partial Presets") != 0 && depth < maxDepth)
            ScanFolder(Join(path, name).c_str(), depth + 1, maxDepth, local, banksOnly);
    FreeTextVector(folders);

    std::vector<char*> files;
    ListFiles(path, "*", files);
    for (char* file : files)
    {
        const char* slash = file;
        for (const char* p = file; *p; ++p)
            if (IsSeparator(*p))
                slash = p + 1;
        const char* dot = std::strrchr(slash, '.');
        if (!dot)
            continue;
        // Banks are loaded even with banksOnly set, as that flag holds back single preset files
        // alone. The result of GetBank is not needed, because loading a bank adds its records.
        if (std::strcmp(dot + 1, "vlpb") == 0)
        {
            if (!std::strstr(slash, "OnlinePresets"))
                GetBank(file);
            continue;
        }
        // The key test keeps a file that already has a record from being listed twice, and comes
        // before the header is read to save that work.
        if (std::strcmp(dot + 1, "vlpr") != 0 || banksOnly || FindPresetByKey(HashPathNoCase64(file), 0))
            continue;
        // Starting values for fields the header may not supply. With nks at 10, below the limit of
        // 15, such a file goes through the category conversion.
        int16_t version = 71;
        int16_t nks = 10;
        int64_t hash = 0;
        uint32_t productCode = 0;
        char presetId[32] = {};
        char author[64] = {};
        char company[64] = {};
        char bank[64] = {};
        // The conversion may lengthen the texts up to 2047 characters.
        std::vector<char> categories(2048, 0), styles(1024, 0), attributes(2048, 0);
        const int read = m_parser->PeekFileHeader(file, &version, presetId, &hash, &nks, author, company, bank,
                                                  nullptr, categories.data(), styles.data(), attributes.data(),
                                                  &productCode);
        if (read < 0)
            continue;
        if (nks < 15 && g_host)
            g_host->ConvertPresetCategories(categories.data(), attributes.data(), version, nks, 2047);
        // Tested after the conversion, which may have changed the attributes. A bank name from the
        // file takes precedence over this one.
        if (ContainsText(attributes.data(), "Factory", false) && !bank[0])
            StrCopy(bank, "Factory Presets", 63);
        // Presets with a newer chunk version than the current one are left out of the catalogue.
        if (version > kCurrentChunkVersion)
            continue;
        AddPreset(version, productCode, GetFileModificationTime(file), local ? 0 : 1, file, presetId,
                  uint64_t(hash), categories.data(), styles.data(), attributes.data(), author, company, bank);
    }
    FreeTextVector(files);
}

// ---------------------------------------------------------------------------------------
// Records

SPresetInfo* CPresetManager::NewRecord(int listKind, int chunkVersion, uint32_t productCode, int lastModified,
                                       uint64_t presetHash, const char* presetId)
{
    auto* info = new SPresetInfo();
    // Zeroing makes all texts empty, which FillTexts relies on when it skips missing ones. It also
    // means SPresetInfo has to stay a plain struct: a member such as std::string would be
    // overwritten.
    std::memset(info, 0, sizeof(SPresetInfo));
    info->listKind = KindIndex(listKind);
    info->chunkVersion = chunkVersion;
    info->productCode = productCode;
    info->lastModified = lastModified;
    info->presetHash = presetHash;
    info->visible = true;
    StrCopy(info->presetId, presetId ? presetId : "", 31);
    return info;
}

// Copies the texts into the record and adds them to the value lists under the given tag. Null or
// empty texts are skipped and leave the field as it was, so a caller refilling a record has to
// clear it first. The first three go to the value lists of the record's own kind, the others to
// those of valueKind.
void CPresetManager::FillTexts(SPresetInfo* info, const char* categories, const char* styles,
                               const char* attributes, const char* author, const char* company, const char* bank,
                               int tag, bool normalise, int valueKind)
{
    CMyStringList* values = m_values[KindIndex(info->listKind)];
    struct
    {
        const char* text;
        char* field;
        int list;
    } lists[] = {{categories, info->categories, kValueCategories},
                 {styles, info->styles, kValueStyles},
                 {attributes, info->attributes, kValueAttributes}};
    for (auto& l : lists)
        if (l.text && l.text[0])
        {
            StrCopy(l.field, l.text, 1023);
            // Splits the stored copy, already cut to the field size, so the value list gets no
            // text that the record lacks.
            values[l.list].AddSeparated(l.field, '%', tag);
        }
    CMyStringList* kindValues = m_values[KindIndex(valueKind)];
    if (author && author[0])
    {
        // Normalised before it is added, so the value list and the record carry the same spelling.
        StrCopy(info->author, author, 63);
        if (normalise)
            NormaliseAuthorName(info->author);
        kindValues[kValueAuthors].Add(info->author, tag);
    }
    if (company && company[0])
    {
        StrCopy(info->company, company, 63);
        kindValues[kValueCompanies].Add(company, tag);
    }
    if (bank && bank[0])
    {
        StrCopy(info->bank, bank, 63);
        kindValues[kValueBanks].Add(info->bank, tag);
    }
}

// Expects key and listKind to be set. The record goes to the end, out of name order, until the
// list is next sorted. If the key is already known, the map moves on to this newer record.
void CPresetManager::Append(SPresetInfo* info)
{
    std::vector<SPresetInfo*>& list = m_lists[info->listKind];
    info->index = int32_t(list.size());
    m_keyIndex[info->key] = info->index;
    list.push_back(info);
}

// Builds the record from the arguments and derives key and name from the stored path. A path
// without a separator or a dot gives an empty name. A null path adds nothing and tells nobody.
void CPresetManager::AddPreset(int chunkVersion, uint32_t productCode, int lastModified, int listKind,
                               const char* path, const char* presetId, uint64_t presetHash,
                               const char* categories, const char* styles, const char* attributes,
                               const char* author, const char* company, const char* bank, bool notify,
                               CPresetManagerListener* except)
{
    if (!path)
        return;
    {
        CLockScope scope(m_lock);
        SPresetInfo* info = NewRecord(listKind, chunkVersion, productCode, lastModified, presetHash, presetId);
        StrCopy(info->path, path, 511);
        info->key = HashPathNoCase64(info->path);
        NameFromPath(info->path, info->name, 63);
        FillTexts(info, categories, styles, attributes, author, company, bank, GenerationTag(productCode), true,
                  info->listKind);
        Append(info);
    }
    if (notify)
        NotifyListeners(except);
}

void CPresetManager::AddBankPreset(int chunkVersion, uint32_t productCode, int lastModified, int listKind,
                                   const char* bankFile, const char* name, const char* presetId,
                                   uint64_t presetHash, const char* categories, const char* styles,
                                   const char* attributes, const char* author, const char* company,
                                   const char* bank, bool notify, CPresetManagerListener* except)
{
    if (!bankFile || !name)
        return;
    {
        CLockScope scope(m_lock);
        SPresetInfo* info = NewRecord(listKind, chunkVersion, productCode, lastModified, presetHash, presetId);
        StrCopy(info->bankFile, bankFile, 511);
        StrCopy(info->name, name, 63);
        // The path of a bank preset is name, '@' and bank file: "Pad" in "/p/Soft.vlpb" becomes
        // "Pad@/p/Soft.vlpb". FindBankPreset builds the same text, so both have to change
        // together.
        StrCopy(info->path, info->name, 511);
        StrAppend(info->path, "@", 511);
        StrAppend(info->path, info->bankFile, 511);
        info->key = HashPathNoCase64(info->path);
        // Presets of open banks, which AddPresetBank puts into list 2, are identified by their
        // place and not by the hash passed in.
        if (info->listKind == 2)
            info->presetHash = info->key;
        FillTexts(info, categories, styles, attributes, author, company, bank, GenerationTag(productCode), true,
                  info->listKind);
        Append(info);
    }
    if (notify)
        NotifyListeners(except);
}

void CPresetManager::UpdatePreset(int chunkVersion, int lastModified, const char* path, uint64_t presetHash,
                                  const char* categories, const char* styles, const char* attributes,
                                  const char* author, const char* company, const char* bank, bool notify,
                                  CPresetManagerListener* except)
{
    if (!path)
        return;
    {
        CLockScope scope(m_lock);
        LogPair("Preset manager update preset: ", path);
        SPresetInfo* info = FindPresetByKey(HashPathNoCase64(path), 0);
        // An unknown path has no record to update.
        if (!info)
            return;
        info->presetHash = presetHash;
        info->chunkVersion = chunkVersion;
        info->lastModified = lastModified;
        // Cleared first because FillTexts leaves a field alone when its new text is empty, and the
        // old text would stay. Path, key and position do not change, so the index needs no
        // rebuild.
        info->categories[0] = info->styles[0] = info->attributes[0] = 0;
        info->author[0] = info->company[0] = info->bank[0] = 0;
        FillTexts(info, categories, styles, attributes, author, company, bank, 0, false, 0);
    }
    if (notify)
        NotifyListeners(except);
}

bool CPresetManager::DeletePreset(const char* path, bool notify, CPresetManagerListener* except)
{
    if (!path)
        return false;
    {
        CLockScope scope(m_lock);
        SPresetInfo* info = FindPresetByKey(HashPathNoCase64(path), 0);
        if (!info)
            return false;
        LogPair("Preset manager delete preset: ", path);
        // The file goes first. If it cannot be removed, the record stays and the catalogue still
        // matches the disk.
        if (!RemoveFile(path))
            return false;
        std::vector<SPresetInfo*>& list = m_lists[info->listKind];
        auto it = std::find(list.begin(), list.end(), info);
        if (it != list.end())
            list.erase(it);
        // Retired and not deleted, since the recent list or a MIDI program may still point to it.
        RetireRecord(info);
        RebuildKeyIndex();
    }
    if (notify)
        NotifyListeners(except);
    return true;
}

bool CPresetManager::RenamePreset(SPresetInfo* info, const char* newPath, bool notify, CPresetManagerListener* except)
{
    if (!info || !newPath || !newPath[0])
        return false;
    {
        CLockScope scope(m_lock);
        LogPair("Preset manager rename preset: ", info->path);
        // Moved before the record changes, so a failed move leaves the record describing the old
        // file.
        if (!MoveFileTo(info->path, newPath))
            return false;
        char name[kMaxPath];
        GetFileName(newPath, name, false);
        StrCopy(info->name, name, 63);
        StrCopy(info->path, newPath, 511);
        // The old key has to be erased before it is overwritten. If both paths hash to the same
        // key, the entry is simply set again below. The record keeps its position, so the list is
        // out of name order until the next sort.
        m_keyIndex.erase(info->key);
        info->key = HashPathNoCase64(info->path);
        m_keyIndex[info->key] = info->index;
    }
    if (notify)
        NotifyListeners(except);
    return true;
}

void CPresetManager::ClearPresets()
{
    CLockScope scope(m_lock);
    LogLine("Preset manager clear presets list", LOG_NORMAL);
    for (int kind : {0, 2})
    {
        for (SPresetInfo* info : m_lists[kind])
            RetireRecord(info);
        m_lists[kind].clear();
    }
    // Drops the keys of list 1 as well, although its records remain. They cannot be found by key
    // until RebuildKeyIndex runs.
    m_keyIndex.clear();
}

void CPresetManager::ClearOnlinePresets()
{
    CLockScope scope(m_lock);
    LogLine("Preset manager clear online presets list", LOG_NORMAL);
    for (SPresetInfo* info : m_lists[1])
        RetireRecord(info);
    // m_keyIndex keeps its entries for these records. FindPresetByKey rejects them through its
    // checks on position and key.
    m_lists[1].clear();
}

// ---------------------------------------------------------------------------------------
// Lookups

SPresetInfo* CPresetManager::FindPresetByKey(uint64_t key, int listKind) const
{
    CLockScope scope(m_lock);
    auto it = m_keyIndex.find(key);
    const std::vector<SPresetInfo*>& list = m_lists[KindIndex(listKind)];
    // Positions can be out of date or belong to another list, so the range is checked before the
    // list is read.
    if (it == m_keyIndex.end() || it->second < 0 || size_t(it->second) >= list.size())
        return nullptr;
    SPresetInfo* info = list[size_t(it->second)];
    // The index is shared by the lists: the record there must be the one with this key.
    return info && info->key == key ? info : nullptr;
}

SPresetInfo* CPresetManager::FindBankPreset(const char* bankFile, const char* name) const
{
    char path[512];
    StrCopy(path, name ? name : "", 511);
    StrAppend(path, "@", 511);
    StrAppend(path, bankFile ? bankFile : "", 511);
    return FindPresetByKey(HashPathNoCase64(path), 0);
}

// Compares exactly, including case, and returns the first match in list order, so of two presets
// with one name the later is not reached.
const SPresetInfo* CPresetManager::FindPreset(const char* name, int listKind) const
{
    if (!name)
        return nullptr;
    CLockScope scope(m_lock);
    for (const SPresetInfo* info : m_lists[KindIndex(listKind)])
        if (std::strcmp(info->name, name) == 0)
            return info;
    return nullptr;
}

std::vector<SPresetInfo*> CPresetManager::GetPresetList(int listKind) const
{
    CLockScope scope(m_lock);
    // The vector is a copy, but the pointers lead to the manager's own records. A caller that
    // keeps them across rebuilds needs a record hold, which ReleaseRetired respects.
    return m_lists[KindIndex(listKind)];
}

int CPresetManager::GetPresetCount(int listKind) const
{
    CLockScope scope(m_lock);
    return int(m_lists[KindIndex(listKind)].size());
}

void CPresetManager::GetPresetName(int index, char* out, int size) const
{
    if (!out || size <= 0)
        return;
    // Set first, so an index out of range gives an empty text.
    out[0] = 0;
    CLockScope scope(m_lock);
    if (index >= 0 && size_t(index) < m_lists[0].size())
        StrCopy(out, m_lists[0][size_t(index)]->name, size - 1);
}

// Looks at list 0 alone. Records without an id are passed over, and an empty id counts as not in
// use.
bool CPresetManager::IsPresetIdInUse(const char* presetId) const
{
    if (!presetId || !presetId[0])
        return false;
    CLockScope scope(m_lock);
    for (const SPresetInfo* info : m_lists[0])
        if (info->presetId[0] && std::strcmp(info->presetId, presetId) == 0)
            return true;
    return false;
}

bool CPresetManager::GetPresetPreviewFile(const SPresetInfo* info, char* out, int size) const
{
    if (!out || size <= 0)
        return false;
    out[0] = 0;
    if (!info)
        return false;
    // The preview is named after the preset, so "Pad" has "Pad.nksf.ogg".
    const std::string file = std::string(info->name) + ".nksf.ogg";
    char root[kMaxPath] = {};
    char publicDocuments[kMaxPath] = {};
    // Presets of the first two generations are looked up in their own product's folder and then,
    // if nothing is there, in the common one. Others get 0 here and go straight to the common
    // folder.
    const int generation = info->productCode == kCodeVL1 ? 1 : info->productCode == kCodeVL2 ? 2 : 0;
    if (generation && g_host && g_host->GetEarlierProductFolder(generation, root, sizeof(root)) &&
        GetPublicDocumentsFolder(publicDocuments, sizeof(publicDocuments)))
    {
        const std::string candidate =
            Join(Join(Join(Join(publicDocuments, generation == 1 ? "VelmoraOne" : "Velmora"), "NKS Presets"),
                      ".previews"),
                 file.c_str());
        if (FileExists(candidate.c_str()))
        {
            StrCopy(out, candidate.c_str(), size - 1);
            return true;
        }
    }
    const std::string folder = FolderPath(kFolderPublicFiles);
    if (folder.empty())
        return false;
    const std::string candidate = Join(Join(Join(folder, "NKS Presets"), ".previews"), file.c_str());
    if (!FileExists(candidate.c_str()))
        return false;
    StrCopy(out, candidate.c_str(), size - 1);
    return true;
}

// ---------------------------------------------------------------------------------------
// Banks

CPresetBank* CPresetManager::GetBank(const char* path)
{
    if (!path || !path[0])
        return nullptr;
    CLockScope scope(m_lock);
    auto it = m_bankMap.find(HashPathNoCase(path));
    // A known bank is returned without looking at the disk, so a file changed since then is not
    // read again here.
    if (it != m_bankMap.end())
        return it->second;
    return FileExists(path) ? AddPresetBank(path) : nullptr;
}

// Loads a bank and adds a record for each of its entries. Returns the bank already loaded from
// this exact path, if there is one, without adding records again. Null means a relative path, a
// failed load or a bank already present under the same name and tag. Nothing is remembered about a
// refused file, so asking again loads it again.
CPresetBank* CPresetManager::AddPresetBank(const char* path)
{
    if (!path || !IsAbsolutePath(path))
        return nullptr;
    CLockScope scope(m_lock);
    for (CPresetBank* bank : m_banks)
        if (std::strcmp(bank->GetPath(), path) == 0)
            return bank;
    auto* bank = new CPresetBank();
    if (!bank->Load(path))
    {
        const std::string line = std::string("Could not load preset bank: ") + path + ", reason: " +
                                 std::to_string(bank->GetResultCode());
        LogLine(line.c_str(), LOG_ERROR);
        delete bank;
        return nullptr;
    }
    const char* tag = bank->GetEditionTag();
    const uint32_t productCode = std::strcmp(tag, "VL1") == 0 ? kCodeVL1 : std::strcmp(tag, "VL2") == 0 ? kCodeVL2 : kCodeVL3;
    // Banks of one name may coexist with different tags, such as "VL1" and "VL2". With equal tags
    // the first one loaded stays.
    for (CPresetBank* other : m_banks)
        if (std::strcmp(other->GetBankName(), bank->GetBankName()) == 0 && std::strcmp(other->GetEditionTag(), tag) == 0)
        {
            delete bank;
            return nullptr;
        }
    m_bankMap[HashPathNoCase(path)] = bank;
    // Banks of one name with different tags share this key, and the last one loaded holds it.
    // FindBank also compares the tag and tells them apart.
    m_bankMap[HashStringNoCase(bank->GetBankName())] = bank;
    if (std::strcmp(bank->GetFileTitle(), bank->GetBankName()) != 0)
        m_bankMap[HashStringNoCase(bank->GetFileTitle())] = bank;
    LogPair("Preset manager add preset bank: ", path);
    m_banks.push_back(bank);
    const int listKind = bank->IsOpenBank() ? 2 : 0;
    for (int i = 0; i < bank->GetPresetCount(); ++i)
    {
        const SBankDirectoryEntry* e = bank->GetPresetEntry(i);
        std::vector<char> categories(2048, 0), attributes(2048, 0);
        // Worked on in larger copies, because the conversion may lengthen the texts and the entry
        // belongs to the bank.
        StrCopy(categories.data(), e->categories, 1023);
        StrCopy(attributes.data(), e->attributes, 1023);
        if (e->nksVersion < 15 && g_host)
            g_host->ConvertPresetCategories(categories.data(), attributes.data(), e->chunkVersion, e->nksVersion, 1023);
        // An entry without an author takes the bank's. Company and bank name come from the bank
        // for all its entries.
        AddBankPreset(e->chunkVersion, productCode, e->modificationTime, listKind, path, e->name, e->presetId,
                      e->presetHash, categories.data(), e->styles, attributes.data(),
                      e->author[0] ? e->author : bank->GetAuthor(), bank->GetCompany(), bank->GetBankName());
    }
    return bank;
}

bool CPresetManager::ReadBankPreset(const char* bank, const char* presetName, std::vector<uint8_t>* out)
{
    if (!bank || !bank[0] || !presetName || !out)
        return false;
    CLockScope scope(m_lock);
    CPresetBank* found = nullptr;
    if (auto it = m_bankMap.find(HashPathNoCase(bank)); it != m_bankMap.end())
        found = it->second;
    // Reached when the path lookup fails, so that callers can also pass a bank name. With several
    // banks of that name, the first one loaded is read.
    for (size_t i = 0; !found && i < m_banks.size(); ++i)
        if (std::strcmp(m_banks[i]->GetBankName(), bank) == 0)
            found = m_banks[i];
    const int index = found ? found->FindPresetIndex(presetName) : -1;
    if (index < 0)
        return false;
    const SBankDirectoryEntry* entry = found->GetPresetEntry(index);
    const uint8_t* data = found->GetPresetData(index);
    if (!entry || !data || entry->payloadSize <= 0)
        return false;
    // Copied while the lock is held, because the bank owns the data. On a failure above, out is
    // left untouched.
    out->assign(data, data + entry->payloadSize);
    return true;
}

CPresetBank* CPresetManager::FindBank(const char* bankName, const char* editionTag) const
{
    if (!bankName || !editionTag)
        return nullptr;
    CLockScope scope(m_lock);
    for (CPresetBank* bank : m_banks)
        if (std::strcmp(bank->GetBankName(), bankName) == 0 && std::strcmp(bank->GetEditionTag(), editionTag) == 0)
            return bank;
    return nullptr;
}

CPresetBank* CPresetManager::FindBankForProduct(const char* text, int generation) const
{
    if (!text)
        return nullptr;
    std::string wanted = text;
    // A store code is exchanged for its bank name before the search. A code not in the table is
    // then compared as if it were a name.
    if (std::strstr(text, kStoreProductCodePrefix) || std::strstr(text, kReverseDomainPrefix))
        for (int i = 0; i < kExpansionBankCount; ++i)
            if (kExpansionBanks[i].first && wanted == kExpansionBanks[i].first)
            {
                wanted = kExpansionBanks[i].second;
                break;
            }
    const bool factory = wanted == "Factory Presets";
    const char* tag = generation == 1 ? "VL1" : generation == 2 ? "VL2" : "VL3";
    CLockScope scope(m_lock);
    // Factory banks of the generations may share a name, so there the tag decides: "Factory
    // Presets" with generation 2 matches only a bank tagged "VL2". For other names the generation
    // is ignored and the first match returned.
    for (CPresetBank* bank : m_banks)
        if ((wanted == bank->GetBankName() || wanted == bank->GetDisplayName()) &&
            (!factory || std::strcmp(bank->GetEditionTag(), tag) == 0))
            return bank;
    return nullptr;
}

void CPresetManager::ClearBanks()
{
    CLockScope scope(m_lock);
    LogLine("Preset manager clear banks list", LOG_NORMAL);
    // RetireBank changes m_bankMap but not m_banks, so this loop stays valid. The banks live on
    // until a later rebuild frees them.
    for (CPresetBank* bank : m_banks)
        RetireBank(bank);
    m_banks.clear();
    m_bankMap.clear();
}

int CPresetManager::GetBankCount() const
{
    CLockScope scope(m_lock);
    return int(m_banks.size());
}

// ---------------------------------------------------------------------------------------
// Listeners

void CPresetManager::AddListener(CPresetManagerListener* listener)
{
    CLockScope scope(m_lock);
    // Duplicates are not filtered: a listener added twice is called twice and needs two removals.
    // The listener stays the caller's property.
    m_listeners.push_back(listener);
}

void CPresetManager::RemoveListener(CPresetManagerListener* listener)
{
    CLockScope scope(m_lock);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

void CPresetManager::NotifyListeners(CPresetManagerListener* except)
{
    LogLine("Preset manager notify listeners", LOG_NORMAL);
    std::vector<CPresetManagerListener*> listeners;
    {
        CLockScope scope(m_lock);
        // Calling from a copy lets a listener add or remove listeners during the round without
        // breaking the loop. One removed meanwhile is still called if its turn has not come, so it
        // has to outlive the round.
        listeners = m_listeners;
    }
    for (CPresetManagerListener* listener : listeners)
        if (listener && listener != except)
            listener->OnPresetsChanged();
}
