/*
 * Keeps a list of the files found under registered folders and in archives, with hash maps that
 * lead from path, display folder and checksum to the same results. Folders come from a settings
 * file or from direct calls; scanning them makes a result for each new file or wanted archive
 * entry, after which properties are read and a cache is written to disk. The vector owns the
 * results and the maps only borrow them, so a result has to be unmapped before it is deleted.
 * Loading the cache before the first scan lets that scan skip the files already known.
 */
#include "foundation/SearchPath.h"

#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/ResourceLibrary.h"
#include "foundation/Settings.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of a folder text without trailing separators (a lone "/" keeps its one character).
size_t TrimmedLength(const char* folder)
{
    size_t n = std::strlen(folder);
    // The n > 1 test also covers the empty text, where n - 1 would wrap around. "/a//" gives 2.
    while (n > 1 && IsSeparator(folder[n - 1]))
        --n;
    return n;
}

// Characters of path after folder and its separator; null when path is not inside folder.
const char* RestAfterFolder(const char* path, const char* folder)
{
    // An empty folder is refused here; with no characters to compare it would take in each path
    // that starts with a separator.
    if (!path || !folder || !folder[0])
        return nullptr;
    size_t n = TrimmedLength(folder);
    for (size_t i = 0; i < n; ++i)
    {
        char a = path[i];
        char b = folder[i];
        if (a == 0)
            return nullptr;
        // Letters must match exactly, case included, while the two separators count as equal, so
        // "C:\Samples" holds "C:/Samples/Kick.wav".
        if (a != b && !(IsSeparator(a) && IsSeparator(b)))
            return nullptr;
    }
    // The folder itself counts as inside, with an empty rest, which JoinDisplayFolder turns into
    // the category alone.
    if (path[n] == 0)
        return path + n;
    // Asking for a separator here keeps "/a/Drums2" out of "/a/Drums". A run of separators is
    // skipped so that the rest starts with a name.
    if (IsSeparator(path[n]))
    {
        const char* rest = path + n;
        while (IsSeparator(*rest))
            ++rest;
        return rest;
    }
    if (n == 1 && IsSeparator(folder[0]))
        return path + 1; // the root folder holds everything absolute
    return nullptr;
}

// category + "\" + rest (rest in back-slash form), or the category alone.
void JoinDisplayFolder(const char* category, const char* rest, char* out, int size)
{
    StrCopy(out, category, size - 1);
    if (rest && rest[0])
    {
        StrAppend(out, "\\", size - 1);
        // Only the part from start on is converted, so a slash inside the category text stays.
        // "User" with "Drums/Kicks/" becomes "User\Drums\Kicks".
        size_t start = std::strlen(out);
        StrAppend(out, rest, size - 1);
        for (char* c = out + start; *c; ++c)
            if (*c == '/')
                *c = '\\';
        size_t n = std::strlen(out);
        while (n > 0 && out[n - 1] == '\\')
            out[--n] = 0;
    }
}

// Copies bytes instead of casting the pointer, because not every offset suits its type:
// furtherValue takes four bytes at 990, which is not a multiple of four.
template <typename T> void Put(uint8_t* block, int offset, const T& value)
{
    std::memcpy(block + offset, &value, sizeof(T));
}

template <typename T> T Get(const uint8_t* block, int offset)
{
    T value;
    std::memcpy(&value, block + offset, sizeof(T));
    return value;
}

// A text field of the cache: copied with a terminator inside its width.
void GetText(const uint8_t* block, int offset, int width, char* out)
{
    std::memcpy(out, block + offset, size_t(width));
    out[width - 1] = 0;
}

// Writes at most width - 1 bytes and no terminator, so the block has to be zeroed beforehand. A
// longer text is cut: the 128-byte name field takes up to 127 bytes.
void PutText(uint8_t* block, int offset, int width, const char* text)
{
    std::memcpy(block + offset, text, strnlen(text, size_t(width) - 1));
}

// Visits the folders a list file names, in key order; an entry without a category is a user folder.
template <typename Visit> void ForEachListedFolder(CSettingsFile& settings, const char* listName, Visit&& visit)
{
    // Keys are numbered from 1, and a gap does not end the search, so a key missing in the middle
    // hides none of those after it.
    for (int n = 1; n <= CSearchPathList::kMaxFolderKeys; ++n)
    {
        char key[96];
        std::snprintf(key, sizeof(key), "%s%d", listName, n);
        const char* folder = settings.GetColumn(key, 0);
        if (!folder || !folder[0])
            continue;
        const char* category = settings.GetColumn(key, 1);
        visit(folder, category && category[0] ? category : "User");
    }
}

uint64_t KeyOf(const char* text) { return HashStringNoCase64(text); }
} // namespace

bool IsPathInFolder(const char* path, const char* folder) { return RestAfterFolder(path, folder) != nullptr; }

// ---- SFileSearchResult ---------------------------------------------------------------

int SFileSearchResult::Compare(const CSortable* other) const
{
    auto* o = static_cast<const SFileSearchResult*>(other);
    // A folder text starting with F sorts before one starting with E, the reverse of byte order,
    // which puts "Factory" ahead of "Effects". No other character lies between the two, so the
    // order stays consistent for sorting.
    char a = displayFolder[0];
    char b = o->displayFolder[0];
    if (a == 'F' && b == 'E')
        return -1;
    if (a == 'E' && b == 'F')
        return 1;
    int c = std::strcmp(displayFolder, o->displayFolder); // unsigned bytes
    if (c != 0)
        return c;
    return std::strcmp(fileName, o->fileName);
}

void SFileSearchResult::GetDisplayPath(char* out, int size) const
{
    StrCopy(out, displayFolder, size - 1);
    StrAppend(out, "\\", size - 1);
    StrAppend(out, fileName, size - 1);
}

// ---- CSearchPathList: set-up ------------------------------------------------------------

CSearchPathList::CSearchPathList(IResourceLibrary* library, const char* databasePath,
                                 const char* const* extensions, int extensionCount, const char* listName,
                                 int32_t category, int, bool readProperties)
    : m_ReadProperties(readProperties), m_Category(category), m_Library(library)
{
    StrCopy(m_DatabasePath, databasePath ? databasePath : "", int(sizeof(m_DatabasePath)) - 1);
    StrCopy(m_ListName, listName ? listName : "", int(sizeof(m_ListName)) - 1);
    // Joins the extensions into one text such as "wav,aif", in which ScanFolder looks up the
    // extension of each file. A null array leaves it empty.
    for (int i = 0; extensions && i < extensionCount; ++i)
    {
        if (i > 0)
            StrAppend(m_Extensions, ",", int(sizeof(m_Extensions)) - 1);
        StrAppend(m_Extensions, extensions[i], int(sizeof(m_Extensions)) - 1);
    }
}

CSearchPathList::CSearchPathList(IResourceLibrary* library, const char* databasePath,
                                 const char* const* extensions, int extensionCount, const char* listName,
                                 int32_t category, int ownerOption, bool readProperties,
                                 const int32_t* archiveKinds, int archiveKindCount)
    : CSearchPathList(library, databasePath, extensions, extensionCount, listName, category, ownerOption,
                      readProperties)
{
    // Only this constructor turns archives on; without the flag AddArchiveResults returns at once.
    // At most eight kinds are kept and further ones are ignored.
    m_ArchiveKinds = true;
    for (int i = 0; archiveKinds && i < archiveKindCount && i < 8; ++i)
        m_Kinds[m_KindCount++] = archiveKinds[i];
}

// Frees the folders and results, which the list owns. The archive entries that results point to
// are left alone.
CSearchPathList::~CSearchPathList()
{
    for (SSearchPath* p : m_SearchPaths)
        delete p;
    for (SFileSearchResult* r : m_Results)
        delete r;
}

const SSearchPath* CSearchPathList::GetSearchPath(int n) const
{
    return n >= 0 && n < int(m_SearchPaths.size()) ? m_SearchPaths[size_t(n)] : nullptr;
}

// Takes the first match in the order of adding, so with nested folders the earlier one decides the
// category and the display folder.
const SSearchPath* CSearchPathList::FindSearchPathFor(const char* folder) const
{
    for (const SSearchPath* p : m_SearchPaths)
        if (IsPathInFolder(folder, p->folder))
            return p;
    return nullptr;
}

// Answers 0 when the folder was added or already lies in a listed one, -1 when it is null or does
// not exist, and -2 for a drive root or "/", whose scan could walk a whole volume.
int CSearchPathList::AddSearchPath(const char* folder, const char* category, bool recurse, bool saved,
                                   bool scanNow)
{
    if (!folder)
        return -1;
    if (IsDriveRoot(folder) || (IsSeparator(folder[0]) && TrimmedLength(folder) == 1))
        return -2;
    if (!FolderExists(folder))
        return -1;
    LogText("Search path list add search path: ", 1);
    LogText(folder, 1);
    LogText(", category: ", 1);
    LogLine(category ? category : "", 1);
    if (FindSearchPathFor(folder))
        return 0;
    auto* p = new SSearchPath{};
    StrCopy(p->folder, folder, int(sizeof(p->folder)) - 1);
    // Stored without trailing separators, because RemoveSearchPath compares lengths and the list
    // of removed folders compares whole texts.
    p->folder[TrimmedLength(p->folder)] = 0;
    StrCopy(p->category, category ? category : "", int(sizeof(p->category)) - 1);
    p->recurse = recurse;
    p->saved = saved;
    p->folderLength = int32_t(std::strlen(p->folder));
    m_SearchPaths.push_back(p);
    // Adding a saved folder again cancels its earlier removal, so it no longer counts as removed
    // when SaveSearchPaths merges the file.
    if (saved)
        for (auto it = m_RemovedFolders.begin(); it != m_RemovedFolders.end();)
            it = *it == p->folder ? m_RemovedFolders.erase(it) : it + 1;
    if (scanNow)
        ScanFolder(p->folder, p->category, recurse);
    else
        m_RescanNeeded = true;
    return 0;
}

// Needs an exact match apart from trailing separators; a mere subfolder of a listed folder answers
// false. The results under the folder are deleted with it and the cache is rewritten.
bool CSearchPathList::RemoveSearchPath(const char* folder)
{
    if (!folder)
        return false;
    size_t n = TrimmedLength(folder);
    auto it = m_SearchPaths.begin();
    for (; it != m_SearchPaths.end(); ++it)
        if (std::strlen((*it)->folder) == n && std::strncmp((*it)->folder, folder, n) == 0)
            break;
    if (it == m_SearchPaths.end())
        return false;
    LogText("Search path list remove search path: ", 1);
    LogLine(folder, 1);
    // Takes ownership before the erase, because the folder text is still needed for the removed
    // list and for choosing the results to delete.
    std::unique_ptr<SSearchPath> removed(*it);
    m_SearchPaths.erase(it);
    // Has to come before saving: the file still lists the folder, and the merge in SaveSearchPaths
    // would bring it back.
    if (removed->saved)
        m_RemovedFolders.emplace_back(removed->folder);
    if (m_FolderFilePath[0])
        SaveSearchPaths(nullptr);
    std::vector<SFileSearchResult*> kept;
    for (SFileSearchResult* r : m_Results)
    {
        if (IsPathInFolder(r->path, removed->folder))
        {
            UnmapResult(r);
            delete r;
        }
        else
            kept.push_back(r);
    }
    m_Results.swap(kept);
    SaveDatabase();
    return true;
}

void CSearchPathList::LoadSearchPaths(const char* file)
{
    if (!file)
        return;
    LogText("Loading search paths from file: ", 1);
    LogLine(file, 1);
    CSettingsFile settings("Velmora Folder Locations", file);
    if (settings.Read(file) == 0)
    {
        // A listed folder that does not exist at the moment is not added, yet its entry can
        // survive later saves, which carry over entries from the file. Scanning is left to
        // GetResults, so that several folders cost one pass.
        ForEachListedFolder(settings, m_ListName, [this](const char* folder, const char* category) {
            AddSearchPath(folder, category, true, true, false);
        });
    }
    // Remembered even when the read fails, so that a file that does not exist yet can become the
    // target of later saves.
    StrCopy(m_FolderFilePath, file, int(sizeof(m_FolderFilePath)) - 1);
}

void CSearchPathList::SaveSearchPaths(const char* file)
{
    const char* path = file ? file : m_FolderFilePath;
    if (!path || !path[0])
        return;
    LogText("Saving search paths from file: ", 1);
    LogLine(path, 1);
    // Read, merged and written under the file's lock: two running copies each keep their addition.
    // (A lock of its own: the settings writer takes the file's lock itself.)
    CFileLock lock((std::string(path) + ".folders").c_str());
    std::vector<std::pair<std::string, std::string>> folders;
    auto listed = [&folders](const std::string& folder) {
        for (const auto& f : folders)
            if (f.first == folder)
                return true;
        return false;
    };
    // This list's own folders go in first, so their category wins over the one the file has for
    // the same folder. The file's other entries follow, except those removed here.
    for (const SSearchPath* p : m_SearchPaths)
        if (p->saved && !listed(p->folder))
            folders.emplace_back(p->folder, p->category);
    CSettingsFile disk("Velmora Folder Locations", path);
    if (disk.Read(path) == 0)
        ForEachListedFolder(disk, m_ListName, [&](const char* folder, const char* category) {
            if (listed(folder))
                return;
            for (const std::string& gone : m_RemovedFolders)
                if (gone == folder)
                    return;
            folders.emplace_back(folder, category);
        });
    CSettingsFile settings("Velmora Folder Locations", path);
    int n = 1;
    // Renumbers from 1 without gaps and stops after kMaxFolderKeys, the highest key
    // ForEachListedFolder reads. Entries carried over from the file stand last and are cut first.
    for (const auto& f : folders)
    {
        if (n > kMaxFolderKeys)
            break;
        char key[96];
        std::snprintf(key, sizeof(key), "%s%d", m_ListName, n++);
        settings.SetString(key, (f.first + "," + f.second).c_str());
    }
    settings.Write(path, true);
}

int CSearchPathList::GetSavedPathCount() const
{
    int count = 0;
    for (const SSearchPath* p : m_SearchPaths)
        count += p->saved ? 1 : 0;
    return count;
}

const char* CSearchPathList::GetSavedPath(int n) const
{
    // The decrement runs only for saved folders, so n counts just those: with saved, unsaved,
    // saved, n = 1 answers the third. An n out of range gives null.
    for (const SSearchPath* p : m_SearchPaths)
        if (p->saved && n-- == 0)
            return p->folder;
    return nullptr;
}

// ---- Scanning ---------------------------------------------------------------------------

SFileSearchResult* CSearchPathList::AddFileResult(const char* fileName, const char* path, const char* displayFolder)
{
    // The list owns the result once RegisterResult has put it into m_Results. Name, path and
    // display folder must be filled before that call, which makes the keys and the size from them.
    auto* r = new SFileSearchResult;
    StrCopy(r->fileName, fileName, int(sizeof(r->fileName)) - 1);
    StrCopy(r->path, path, int(sizeof(r->path)) - 1);
    StrCopy(r->displayFolder, displayFolder, int(sizeof(r->displayFolder)) - 1);
    r->category = m_Category;
    r->modificationTime = GetFileModificationTime(path);
    RegisterResult(r);
    return r;
}

// Adds results for the new files of a folder, then calls itself for the subfolders, extending the
// disk path with "/" and the display folder with "\". It only adds; results whose files have gone
// are dropped when LoadDatabase next reads the cache.
void CSearchPathList::ScanFolder(const char* folder, const char* displayFolder, bool recurse)
{
    std::vector<char*> files;
    ListFiles(folder, "*", files);
    for (char* file : files)
    {
        char extension[16] = {};
        GetFileExtension(file, extension, true);
        // Archives are taken before the extension test, so their extension need not be among the
        // listed ones.
        if (std::strcmp(extension, "vlar") == 0)
        {
            AddArchiveResults(file, displayFolder);
            continue;
        }
        // "aiff" is the long spelling of "aif": a list that takes one takes both.
        const char* listed = std::strcmp(extension, "aiff") == 0 ? "aif" : extension;
        if (!extension[0] || !ContainsText(m_Extensions, listed, false) || !IsNewFile(file))
            continue;
        char name[kMaxPath];
        GetFileName(file, name, true);
        AddFileResult(name, file, displayFolder);
    }
    FreeTextVector(files);
    if (!recurse)
        return;
    std::vector<char*> folders;
    ListFolders(folder, folders, 0);
    for (char* name : folders)
    {
        // A subfolder whose display text would pass 127 characters is skipped with everything
        // below it. With 100 characters so far, a name of 26 gives 127 and passes, while one of 27
        // gives 128 and does not.
        if (std::strlen(name) + std::strlen(displayFolder) + 1 >= 128)
            continue;
        std::string sub(folder);
        sub.append(1, '/').append(name);
        std::string display = std::string(displayFolder) + "\\" + name;
        ScanFolder(sub.c_str(), display.c_str(), true);
    }
    FreeTextVector(folders);
}

// Entries of one archive share its file path, so their key comes from folder, name and archive
// title, as in "Bass\Sub.wav!Title". Caches on disk hold these keys, so a change of the form would
// keep cached entries from being recognised.
uint64_t CSearchPathList::ArchiveEntryKey(const SArchiveEntry* entry)
{
    std::string text = std::string(entry->folder) + "\\" + entry->name + "!" +
                       (entry->archive ? entry->archive->GetTitle() : "");
    return KeyOf(text.c_str());
}

// Gives a result its keys and size and enters it in the vector and the maps. The archive entry, if
// there is one, must be set beforehand, since it decides where key and size come from. The
// checksum stays 0 until ReadFileProperties fills it.
void CSearchPathList::RegisterResult(SFileSearchResult* result)
{
    result->pathKey = 0;
    result->folderKey = 0;
    result->checksum = 0;
    if (result->archiveEntry)
    {
        result->fileSize = result->archiveEntry->size;
        result->pathKey = ArchiveEntryKey(result->archiveEntry);
    }
    else
    {
        result->fileSize = GetFileSizeBytes(result->path);
        result->pathKey = KeyOf(result->path);
    }
    char name[kMaxPath];
    GetFileName(result->fileName, name, false);
    char folder[256];
    StrCopy(folder, result->displayFolder, 255);
    char extension[16] = {};
    GetFileExtension(result->fileName, extension, true);
    if (!result->archiveEntry && std::strcmp(extension, "sfz") == 0)
        RemoveSuffix(name, folder);
    std::string key = std::string(folder) + "\\" + name;
    result->folderKey = KeyOf(key.c_str());
    LogText("Adding search result: ", 0);
    LogText(result->path, 0);
    LogText(", category: ", 0);
    LogLine(result->displayFolder, 0);
    // A result with the same key as an earlier one replaces it in the map, so lookups find the
    // latest, while the vector keeps both.
    m_ByPath[result->pathKey] = result;
    m_ByFolder[result->folderKey] = result;
    m_Changed = true;
    m_Results.push_back(result);
}

// Has to run before a result is deleted, or the maps would keep a dangling pointer. An entry is
// erased only when it points to this very result, because a later one with the same key may have
// taken its place.
void CSearchPathList::UnmapResult(SFileSearchResult* result)
{
    auto drop = [result](std::unordered_map<uint64_t, SFileSearchResult*>& map, uint64_t key) {
        auto it = map.find(key);
        if (it != map.end() && it->second == result)
            map.erase(it);
    };
    drop(m_ByPath, result->pathKey);
    drop(m_ByFolder, result->folderKey);
    drop(m_ByChecksum, result->checksum);
}

int CSearchPathList::AddArchiveResults(const char* archivePath, const char* category)
{
    // Archives met while scanning must have one of the two names in their path; AddArchiveFile
    // lifts that test through m_NamedArchive.
    if (!m_ArchiveKinds || !m_Library || !archivePath ||
        !(m_NamedArchive || std::strstr(archivePath, "FactoryWaveforms") || std::strstr(archivePath, "FactorySamples")))
        return 0;
    bool isNew = false;
    CMyArchive* archive = m_Library->AddArchive(archivePath, &isNew);
    if (!archive)
        return 0;
    const char* word = std::strstr(archivePath, "Factory") ? "Factory" : (category ? category : "");
    for (int32_t i = 0; i < archive->GetEntryCount(); ++i)
    {
        SArchiveEntry* entry = archive->GetEntry(i);
        bool wanted = false;
        for (int k = 0; k < m_KindCount; ++k)
            wanted = wanted || entry->kind == m_Kinds[k];
        if (!wanted || !IsNewArchiveEntry(entry))
            continue;
        auto* r = new SFileSearchResult;
        r->archiveEntry = entry;
        // The cache stores this index because a pointer means nothing to a later run; LoadDatabase
        // uses it to find the entry again.
        r->archiveEntryIndex = i;
        r->category = m_Category;
        StrCopy(r->path, archivePath, int(sizeof(r->path)) - 1);
        StrCopy(r->fileName, entry->name, int(sizeof(r->fileName)) - 1);
        // An entry folder that already starts with the word is kept, so "Factory\Bass" does not
        // get a second "Factory", while "Bass" becomes "Factory\Bass".
        if (std::strncmp(entry->folder, word, std::strlen(word)) == 0 && word[0])
            StrCopy(r->displayFolder, entry->folder, 127);
        else
        {
            StrCopy(r->displayFolder, word, 127);
            StrAppend(r->displayFolder, "\\", 127);
            StrAppend(r->displayFolder, entry->folder, 127);
        }
        RegisterResult(r);
    }
    // Counts the whole archive, unwanted and known entries included, not the results added.
    return archive->GetEntryCount();
}

// Until GetResults or LoadDatabase has filled the list once, each file counts as new and the map
// is not asked. Afterwards a known path key keeps a rescan from adding the file twice.
bool CSearchPathList::IsNewFile(const char* path)
{
    return !m_Populated || m_ByPath.find(KeyOf(path)) == m_ByPath.end();
}

bool CSearchPathList::IsNewArchiveEntry(const SArchiveEntry* entry)
{
    return !m_Populated || m_ByPath.find(ArchiveEntryKey(entry)) == m_ByPath.end();
}

// Scans only when a rescan is pending or forced, and otherwise answers the list as it stands. The
// caller gets the list's own vector, whose pointers last until a removal deletes the results.
const std::vector<SFileSearchResult*>& CSearchPathList::GetResults(bool forceRescan)
{
    if (forceRescan)
        m_RescanNeeded = true;
    if (!m_RescanNeeded)
        return m_Results;
    m_Changed = false;
    for (size_t i = 0; i < m_SearchPaths.size(); ++i)
        ScanFolder(m_SearchPaths[i]->folder, m_SearchPaths[i]->category, m_SearchPaths[i]->recurse);
    // The sorter takes base pointers, so a copy is sorted and written back. The maps point to the
    // results themselves, not to positions, and need no change.
    std::vector<CSortable*> sortable(m_Results.begin(), m_Results.end());
    SortSortables(sortable, 0, -999);
    for (size_t i = 0; i < sortable.size(); ++i)
        m_Results[i] = static_cast<SFileSearchResult*>(sortable[i]);
    // Comes after the sort so that the cache is written in sorted order.
    ReadMissingPropertiesAndSave();
    m_RescanNeeded = false;
    m_Populated = true;
    return m_Results;
}

SFileSearchResult* CSearchPathList::AddResultForFile(const char* path, const char* categoryName,
                                                     bool* folderAdded, bool* newResult)
{
    if (folderAdded)
        *folderAdded = false;
    if (newResult)
        *newResult = false;
    if (!path || !path[0])
        return nullptr;
    // A path already known answers its result at once, with both flags left false.
    if (SFileSearchResult* existing = FindResultByPath(path))
        return existing;
    char folder[kMaxPath];
    char name[kMaxPath];
    SplitPath(path, folder, name);
    folder[TrimmedLength(folder)] = 0;
    char display[256] = {};
    const char* category = categoryName ? categoryName : "";
    if (IsAbsolutePath(folder))
    {
        if (const SSearchPath* p = FindSearchPathFor(folder))
            JoinDisplayFolder(p->category, RestAfterFolder(folder, p->folder), display, int(sizeof(display)));
        else
        {
            // Reached only when no listed folder covers the file, so an answer of 0 means the
            // folder was really added. It is added without recursion, so one file does not bring
            // in the subfolders beside it.
            if (AddSearchPath(folder, category, false, true, false) == 0 && folderAdded)
                *folderAdded = true;
            StrCopy(display, category, 255);
        }
    }
    else
        StrCopy(display, folder, 255);
    // Runs even when AddSearchPath refused the folder, so a file lying directly in a drive root
    // still gets a result.
    SFileSearchResult* r = AddFileResult(name, path, display);
    ReadFileProperties(r, false);
    if (newResult)
        *newResult = true;
    return r;
}

void CSearchPathList::RescanPath(const char* folder, bool readProperties)
{
    if (!folder)
        return;
    // Builds the display text that a full scan would reach by recursion, so the folder keys agree.
    // With category "User" on "/s", the files of "/s/Drums" are listed under "User\Drums".
    if (const SSearchPath* p = FindSearchPathFor(folder))
    {
        char display[256];
        JoinDisplayFolder(p->category, RestAfterFolder(folder, p->folder), display, int(sizeof(display)));
        ScanFolder(folder, display, p->recurse);
    }
    else
        AddSearchPath(folder, "User", true, true, true);
    if (readProperties)
        ReadMissingProperties();
    m_RescanNeeded = false;
    SaveDatabase();
}

// Answers the index of the first result added, as new ones are appended: with 40 results before,
// that is 40. It equals the list's size when nothing was added, and holds only until GetResults
// sorts the list again.
int CSearchPathList::AddArchiveFile(const char* archivePath)
{
    int before = int(m_Results.size());
    m_NamedArchive = true;
    AddArchiveResults(archivePath, "User");
    m_NamedArchive = false;
    ReadMissingProperties();
    m_RescanNeeded = false;
    SaveDatabase();
    return before;
}

// Reads the archive through the entry of each result, so it has to be called while the entries
// still exist. The cache is rewritten only when something was removed.
int CSearchPathList::RemoveArchiveResults(const CMyArchive* archive)
{
    if (!archive)
        return 0;
    std::vector<SFileSearchResult*> kept;
    int removed = 0;
    for (SFileSearchResult* r : m_Results)
    {
        if (r->archiveEntry && r->archiveEntry->archive == archive)
        {
            UnmapResult(r);
            delete r;
            ++removed;
        }
        else
            kept.push_back(r);
    }
    m_Results.swap(kept);
    if (removed)
        SaveDatabase();
    return removed;
}

// ReadFileProperties sets another status whatever the outcome, failure included, so a result is
// not picked up here a second time.
void CSearchPathList::ReadMissingProperties()
{
    for (SFileSearchResult* r : m_Results)
        if (r->status == kResultNotRead)
        {
            ReadFileProperties(r, false);
            ++m_PropertiesRead;
        }
}

void CSearchPathList::ReadMissingPropertiesAndSave()
{
    ReadMissingProperties();
    m_RescanNeeded = false;
    SaveDatabase();
}

// ---- Properties -------------------------------------------------------------------------

void CSearchPathList::ParseNameFields(SFileSearchResult* result)
{
    // Sample libraries put the root key and the velocity into file names.
    char name[64] = {};
    char suffix[64] = {};
    bool nameIsFileName = true;
    int rootNote = -1;
    float velocity = -1.0f;
    int velocityLow = -1;
    int velocityHigh = -1;
    int tempo = 0;
    ParseSampleFileName(result->fileName, int(sizeof(result->fileName)), name, suffix, nullptr, &nameIsFileName,
                        &rootNote, &velocity, &velocityLow, &velocityHigh, &tempo, false, false);
    result->rootKey = int16_t(rootNote);
    // A negative velocity means none and is stored as -1; others lose their fraction, so 99.5
    // becomes 99.
    result->furtherValue = velocity >= 0 ? int32_t(velocity) : -1;
    StrCopy(result->nameText, name, int(sizeof(result->nameText)) - 1);
}

// Opens the file or the archive entry, lets the library measure it and copies the figures. A file
// that cannot be read stays in the list, marked kResultInvalidWave and with its main figures
// zeroed.
void CSearchPathList::ReadWaveProperties(SFileSearchResult* result)
{
    std::unique_ptr<CMyStream> stream;
    if (result->archiveEntry)
        stream.reset(OpenArchiveEntryStream(result->archiveEntry));
    else
        stream.reset(OpenFileStreamForReading(result->path));
    // Sound files are read by the library's reader; a list without a library cannot read them.
    SSoundFileProperties wave;
    // An archive member's stream does not report itself open; reading it decides.
    const bool open = stream && (stream->IsOpen() || result->archiveEntry);
    bool read = open && m_Library && m_Library->ReadSoundFileProperties(stream.get(), &wave);
    if (!read)
    {
        LogText("Invalid wave file: ", 2);
        LogLine(result->path, 2);
        result->checksum = 0;
        result->sampleRate = 0;
        result->frameCount = 0;
        result->level1 = 0;
        result->level2 = 0;
        result->channels = 0;
        result->bytesPerSample = 0;
        result->status = kResultInvalidWave;
        return;
    }
    result->bytesPerSample = int16_t(wave.bitsPerSample / 8);
    result->channels = wave.channels;
    result->sampleRate = wave.sampleRate;
    // Without sample data the figures derived from it are 0. A checksum of 0 means none and keeps
    // the result out of m_ByChecksum.
    result->frameCount = wave.hasData ? wave.frameCount : 0;
    result->checksum = wave.hasData ? wave.dataChecksum : 0;
    result->level1 = wave.hasData ? wave.level1 : 0;
    result->level2 = wave.hasData ? wave.level2 : 0;
    result->cuePointCount = wave.cuePointCount;
    if (wave.hasLoop)
    {
        result->unityNote = int16_t(wave.unityNote);
        // Turns 1/256 semitone into cents: 128 * 100 / 256 = 50. The product is formed in 64 bits
        // so that it cannot overflow.
        result->pitchFraction = int16_t(int64_t(wave.pitchFraction) * 100 / 256);
        result->loopPlayCount = wave.loopPlayCount;
        result->loopType = wave.loopType;
        result->loopStart = wave.loopStart;
        result->loopEnd = wave.loopEnd;
    }
    result->status = kResultRead;
}

void CSearchPathList::ReadFileProperties(SFileSearchResult* result, bool force)
{
    if (!result)
        return;
    // A list made without property reading only marks the result, unless the caller forces the
    // read.
    if (!m_ReadProperties && !force)
    {
        result->status = kResultNotReadByList;
        return;
    }
    LogText("Reading properties for file: ", 0);
    LogLine(result->fileName, 0);
    char extension[16] = {};
    GetFileExtension(result->fileName, extension, true);
    // Set ahead of the reading: ReadWaveProperties replaces it on failure, and file kinds with no
    // branch below keep it.
    result->status = kResultRead;
    bool wave = std::strcmp(extension, "wav") == 0 || std::strncmp(extension, "aif", 3) == 0;
    const bool flac = std::strcmp(extension, "flac") == 0;
    if ((wave || flac) && m_Category == 2)
        ParseNameFields(result);
    // FLAC files are measured as wave files are: their stream information fills the same fields.
    if (wave || flac)
        ReadWaveProperties(result);
    else if (std::strcmp(extension, "vlwt") == 0 || std::strcmp(extension, "vlwf") == 0)
    {
        std::unique_ptr<CMyStream> stream;
        if (result->archiveEntry)
            stream.reset(OpenArchiveEntryStream(result->archiveEntry));
        else
            stream.reset(OpenFileStreamForReading(result->path));
        result->checksum = stream ? stream->ReadChecksum(20) : 0;
        // Fixed figures for these two kinds, not measured from the file.
        result->frameCount = 2048;
        result->sampleRate = 44100;
    }
    // Files of equal content can share a checksum; the map then leads to the one read last.
    if (result->checksum != 0)
        m_ByChecksum[result->checksum] = result;
}

// ---- Lookups ----------------------------------------------------------------------------

SFileSearchResult* CSearchPathList::FindResultByPath(const char* path) const
{
    if (!path)
        return nullptr;
    auto it = m_ByPath.find(KeyOf(path));
    return it == m_ByPath.end() ? nullptr : it->second;
}

SFileSearchResult* CSearchPathList::FindResultByArchiveEntry(const SArchiveEntry* entry) const
{
    if (!entry)
        return nullptr;
    auto it = m_ByPath.find(ArchiveEntryKey(entry));
    return it == m_ByPath.end() ? nullptr : it->second;
}

// The name must have the form RegisterResult used for the folder key, which GetFileName makes with
// false as its last argument, not the form stored in fileName.
SFileSearchResult* CSearchPathList::FindResultByFolderAndName(const char* name, const char* displayFolder) const
{
    if (!name || !displayFolder)
        return nullptr;
    std::string key = std::string(displayFolder) + "\\" + name;
    auto it = m_ByFolder.find(KeyOf(key.c_str()));
    return it == m_ByFolder.end() ? nullptr : it->second;
}

SFileSearchResult* CSearchPathList::FindResultByChecksum(uint64_t checksum) const
{
    if (checksum == 0)
        return nullptr;
    auto it = m_ByChecksum.find(checksum);
    return it == m_ByChecksum.end() ? nullptr : it->second;
}

// Compares plain text rather than folders: "/s/Kick" also takes "/s/Kick2.wav", and an empty
// prefix takes all results. Matches are appended, and what the list already holds stays.
void CSearchPathList::FindResultsByPath(const char* prefix, std::vector<SFileSearchResult*>& list) const
{
    if (!prefix)
        return;
    size_t n = std::strlen(prefix);
    for (SFileSearchResult* r : m_Results)
        if (std::strncmp(r->path, prefix, n) == 0)
            list.push_back(r);
}

bool CSearchPathList::GetDisplayFolder(const char* folder, char* out, int size) const
{
    if (!out || size <= 0)
        return false;
    // Emptied first, so that a folder outside the search paths leaves an empty text along with the
    // false answer.
    out[0] = 0;
    if (!folder)
        return false;
    if (!IsAbsolutePath(folder))
    {
        StrCopy(out, folder, size - 1);
        return true;
    }
    const SSearchPath* p = FindSearchPathFor(folder);
    if (!p)
        return false;
    JoinDisplayFolder(p->category, RestAfterFolder(folder, p->folder), out, size);
    return true;
}

bool CSearchPathList::SplitPathForDisplay(const char* path, char* name, char* displayFolder) const
{
    if (!path)
        return false;
    char folder[kMaxPath];
    char file[kMaxPath];
    SplitPath(path, folder, file);
    folder[TrimmedLength(folder)] = 0;
    const SSearchPath* p = FindSearchPathFor(folder);
    if (!p)
        return false;
    // The name needs room for 128 characters and the display folder for 256. Either may be null,
    // and on failure neither is written.
    if (name)
        StrCopy(name, file, 127);
    if (displayFolder)
        JoinDisplayFolder(p->category, RestAfterFolder(folder, p->folder), displayFolder, 256);
    return true;
}

// ---- The cache --------------------------------------------------------------------------

bool CSearchPathList::SaveDatabase()
{
    if (!m_DatabasePath[0])
        return false;
    // Asked before writing, because after the commit the file exists either way. Permissions are
    // set only when the cache is first created.
    bool existed = FileExists(m_DatabasePath);
    // Written whole beside the cache and renamed over it: a full disk keeps the old cache.
    CWholeFileWriter writer(m_DatabasePath);
    std::FILE* file = writer.GetFile();
    if (!file)
        return false;
    uint32_t head[3] = {kCacheMagic, kCacheVersion, uint32_t(m_Results.size())};
    bool ok = std::fwrite(head, 1, sizeof(head), file) == sizeof(head);
    uint8_t block[kCacheEntrySize];
    for (const SFileSearchResult* r : m_Results)
    {
        // Cleared for each entry, so that nothing of a longer text from the entry before remains
        // and PutText's fields end in a zero byte.
        std::memset(block, 0, sizeof(block));
        PutText(block, 0, 512, r->path);
        PutText(block, 512, 128, r->fileName);
        PutText(block, 640, 256, r->displayFolder);
        // The offsets are the file format and must match the reads in LoadDatabase. Each field
        // starts where the one before ends: sampleRate takes four bytes at 948, so frameCount
        // stands at 952.
        Put(block, 896, r->pathKey);
        Put(block, 904, r->folderKey);
        Put(block, 912, r->checksum);
        Put(block, 920, r->modificationTime);
        Put(block, 928, r->fileSize);
        Put(block, 936, r->category);
        Put(block, 940, r->archiveEntryIndex);
        Put(block, 944, r->status);
        Put(block, 948, r->sampleRate);
        Put(block, 952, r->frameCount);
        Put(block, 956, r->loopStart);
        Put(block, 960, r->loopEnd);
        Put(block, 964, r->loopPlayCount);
        Put(block, 968, r->loopType);
        Put(block, 972, r->level1);
        Put(block, 976, r->level2);
        Put(block, 980, r->channels);
        Put(block, 982, r->bytesPerSample);
        Put(block, 984, r->unityNote);
        Put(block, 986, r->pitchFraction);
        Put(block, 988, r->rootKey);
        Put(block, 990, r->furtherValue);
        Put(block, 994, r->cuePointCount);
        PutText(block, 996, 64, r->nameText);
        ok = ok && std::fwrite(block, 1, sizeof(block), file) == sizeof(block);
    }
    ok = ok && writer.Commit();
    if (ok && !existed)
        SetSharedFilePermissions(m_DatabasePath);
    return ok;
}

// Works in two passes. The first reads and checks all entries without touching the list, so a
// damaged cache changes nothing; the second admits the results that still match the disk.
bool CSearchPathList::LoadDatabase()
{
    std::FILE* file = OpenStdioFile(m_DatabasePath, "rb");
    if (!file)
        return false;
    uint32_t head[3] = {};
    bool ok = std::fread(head, 1, sizeof(head), file) == sizeof(head) && head[0] == kCacheMagic &&
              head[1] <= kCacheVersion;
    if (ok)
    {
        // A count the file cannot hold, or a file that is not whole entries, is damaged.
        ok = std::fseek(file, 0, SEEK_END) == 0;
        // A count of 3 needs a file of exactly 12 + 3 * kCacheEntrySize bytes, so a wrong count is
        // refused before the loop relies on it. A failed ftell gives -1, which the test for 12
        // refuses.
        long end = ok ? std::ftell(file) : -1;
        ok = ok && end >= 12 && (end - 12) % kCacheEntrySize == 0 &&
             uint64_t(end - 12) / kCacheEntrySize == head[2] && std::fseek(file, 12, SEEK_SET) == 0;
    }
    std::vector<SFileSearchResult*> loaded;
    uint8_t block[kCacheEntrySize];
    for (uint32_t i = 0; ok && i < head[2]; ++i)
    {
        if (std::fread(block, 1, sizeof(block), file) != sizeof(block))
        {
            ok = false;
            break;
        }
        auto* r = new SFileSearchResult;
        GetText(block, 0, 512, r->path);
        GetText(block, 512, 128, r->fileName);
        GetText(block, 640, 256, r->displayFolder);
        r->pathKey = Get<uint64_t>(block, 896);
        r->folderKey = Get<uint64_t>(block, 904);
        r->checksum = Get<uint64_t>(block, 912);
        r->modificationTime = Get<int64_t>(block, 920);
        r->fileSize = Get<int64_t>(block, 928);
        r->category = Get<int32_t>(block, 936);
        r->archiveEntryIndex = Get<int32_t>(block, 940);
        r->status = Get<int32_t>(block, 944);
        r->sampleRate = Get<int32_t>(block, 948);
        r->frameCount = Get<int32_t>(block, 952);
        r->loopStart = Get<int32_t>(block, 956);
        r->loopEnd = Get<int32_t>(block, 960);
        r->loopPlayCount = Get<int32_t>(block, 964);
        r->loopType = Get<int32_t>(block, 968);
        r->level1 = Get<float>(block, 972);
        r->level2 = Get<float>(block, 976);
        r->channels = Get<int16_t>(block, 980);
        r->bytesPerSample = Get<int16_t>(block, 982);
        r->unityNote = Get<int16_t>(block, 984);
        r->pitchFraction = Get<int16_t>(block, 986);
        r->rootKey = Get<int16_t>(block, 988);
        r->furtherValue = Get<int32_t>(block, 990);
        r->cuePointCount = Get<int16_t>(block, 994);
        GetText(block, 996, 64, r->nameText);
        // An index of -1 marks a plain file, and 0 or more a position in an archive. The rejected
        // result is still pushed below, so that the failure path deletes it with the others.
        if (r->status < kResultNotRead || r->status > kResultInvalidWave || r->archiveEntryIndex < -1)
            ok = false; // not something this list wrote
        loaded.push_back(r);
    }
    std::fclose(file);
    if (!ok)
    {
        for (SFileSearchResult* r : loaded)
            delete r;
        LogText("Ignoring damaged search cache: ", 2);
        LogLine(m_DatabasePath, 2);
        return false;
    }
    for (SFileSearchResult* r : loaded)
    {
        // Leaving the result out makes the file new to the next scan, which then tries to read it
        // again.
        if (r->status == kResultInvalidWave)
        {
            LogText("Invalid wave file: ", 2);
            LogLine(r->path, 2);
            delete r;
            continue;
        }
        // For an archive result the path is the archive's own, so its entries all go when that
        // file has gone. The key test drops results the list already holds.
        if (!FileExists(r->path) || (r->pathKey != 0 && m_ByPath.count(r->pathKey)))
        {
            delete r;
            continue;
        }
        if (r->archiveEntryIndex >= 0)
        {
            // The entry comes from the archive as it is now; a result it no longer has is dropped.
            CMyArchive* archive = m_Library ? m_Library->AddArchive(r->path, nullptr) : nullptr;
            r->archiveEntry = archive ? archive->GetEntry(r->archiveEntryIndex) : nullptr;
            // An archive rebuilt since the save may hold another entry at the same index, so the
            // name has to agree too.
            if (!r->archiveEntry || std::strcmp(r->archiveEntry->name, r->fileName) != 0)
            {
                delete r;
                continue;
            }
        }
        // Entered directly rather than through RegisterResult, which would clear the checksum just
        // loaded and work out the keys and the file size again.
        m_ByFolder[r->folderKey] = r;
        if (r->pathKey != 0)
            m_ByPath[r->pathKey] = r;
        if (r->checksum != 0)
            m_ByChecksum[r->checksum] = r;
        m_Results.push_back(r);
    }
    // From here on IsNewFile and IsNewArchiveEntry ask the map, so the next scan adds only what
    // the cache lacked.
    m_Populated = true;
    return true;
}
