/*
 * Builds a list of the files below a root folder, each entry with the size, MD5 digest and
 * modification time read from disk when it is added. ScanFolder walks the folders through
 * ScanLevel, which hands the files it accepts to AddFile; AddFile appends the entry and indexes it
 * by full and by relative path for FindFile. The list owns its entries until it is destroyed, and
 * both indexes hold views into the entries' own text, so an entry must not be deleted while it is
 * listed. Save writes the entries as XML.
 */
#include "content/LocalFileList.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <strings.h>
#include <string>

namespace
{
// Sub-folder levels a recursive scan descends below the folder it starts in.
constexpr int kMaxScanDepth = 5;

bool IsEmpty(const char* text)
{
    return !text || !text[0];
}

int32_t Now()
{
    return static_cast<int32_t>(std::time(nullptr));
}
} // namespace

// rootPath must be the leading part of path: the relative path is cut off by length alone, without
// comparing the text. With root "/lib" and path "/lib/Presets/a.vlpr" it becomes
// "/Presets/a.vlpr", leading slash included; a path no longer than the root leaves it empty.
CLocalFile::CLocalFile(const char* rootPath, const char* path)
{
    StrCopy(m_rootPath, rootPath ? rootPath : "", 511);
    StrCopy(m_path, path ? path : "", 511);
    const size_t cut = std::strlen(m_rootPath);
    if (std::strlen(m_path) > cut)
        StrCopy(m_relativePath, m_path + cut, 511);
    for (char* c = m_relativePath; *c; ++c)
        if (*c == '\\')
            *c = '/';
    m_size = static_cast<int32_t>(GetFileSizeBytes(m_path));
    if (m_size < 0)
        m_size = 0;
    // Room for the 32 hex digits of an MD5 digest and the terminator. When the digest cannot be
    // made the hash stays empty, which equals no real digest.
    char digest[33];
    if (GetFileMD5(m_path, digest))
        StrCopy(m_md5Hash, digest, 63);
    SetModificationTime(GetFileModificationTime(m_path));
}

void CLocalFile::Update(int32_t size, const char* md5Hash)
{
    m_size = size;
    SetModificationTime(Now());
    StrCopy(m_md5Hash, md5Hash ? md5Hash : "", 63);
}

void CLocalFile::SetModificationTime(int32_t time)
{
    m_modificationTime = time;
    FormatTimeStamp(time, m_modificationTimeText, true);
}

CLocalFileList::CLocalFileList(const char* rootPath) : m_syncDate(Now())
{
    StrCopy(m_rootPath, rootPath ? rootPath : "", 511);
}

CLocalFileList::~CLocalFileList()
{
    for (CLocalFile* entry : m_entries)
        delete entry;
}

CLocalFile* CLocalFileList::AddFile(const char* path)
{
    if (!path || std::strlen(path) > 511 || std::strlen(m_rootPath) > 511)
    {
        LogLine("Local file list left out a path too long to keep", LOG_ERROR);
        return nullptr;
    }
    auto* entry = new CLocalFile(m_rootPath, path);
    m_entries.push_back(entry);
    // emplace leaves an existing key alone, so a path added twice still leads to its first entry.
    // The keys point into the entry, which is allocated on its own and stays put when m_entries
    // grows.
    m_byPath.emplace(entry->GetPath(), m_entries.size() - 1);
    m_byRelativePath.emplace(entry->GetRelativePath(), m_entries.size() - 1);
    return entry;
}

void CLocalFileList::ScanFolder(const char* folder, bool recursive, const char* extension)
{
    if (IsEmpty(folder) || !FolderExists(folder))
        return;
    ScanLevel(folder, recursive, IsEmpty(extension) ? "*" : extension, 0);
}

void CLocalFileList::ScanLevel(const char* folder, bool recursive, const char* extension, int depth)
{
    // Walked here rather than through the shared listings, which cut long paths: a cut path
    // would stand for another file. Names beginning with "." are left out as there.
    namespace fs = std::filesystem;
    // An extension beginning with "*" takes every file. Otherwise it is given without the dot:
    // "vlpr" makes the pattern "*.vlpr", matched without regard to case.
    const bool all = extension[0] == '*';
    const std::string pattern = std::string("*.") + extension;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::error_code error;
    // An error ends the walk quietly; what was collected up to then is still added.
    for (fs::directory_iterator it(ToSystemPath(folder), error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code kind;
        if (it->is_directory(kind))
            folders.push_back(it->path().string());
        else if (it->is_regular_file(kind) &&
                 (all || fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0))
            files.push_back(it->path().string());
    }
    // Directories are read in no fixed order, so the paths are sorted without regard to case.
    // Paths that differ only in case fall back to byte order, which gives the same list on each
    // scan.
    const auto order = [](const std::string& a, const std::string& b) {
        const int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(files.begin(), files.end(), order);
    std::sort(folders.begin(), folders.end(), order);
    for (const std::string& path : files)
        if (path.find(".DS_Store") == std::string::npos)
            AddFile(path.c_str());
    // The starting folder is depth 0, so a folder at depth 5 still has its own files listed but is
    // not descended further.
    if (!recursive || depth >= kMaxScanDepth)
        return;
    for (const std::string& sub : folders)
        ScanLevel(sub.c_str(), recursive, extension, depth + 1);
}

CLocalFile* CLocalFileList::FindFile(const char* text) const
{
    if (!text)
        return nullptr;
    // The first entry by either path, as a walk from the front would find it.
    size_t found = m_entries.size();
    if (const auto hit = m_byPath.find(text); hit != m_byPath.end())
        found = hit->second;
    // The lower position wins: entry 1 found by relative path goes before entry 3 found by full
    // path.
    if (const auto hit = m_byRelativePath.find(text); hit != m_byRelativePath.end() && hit->second < found)
        found = hit->second;
    return found < m_entries.size() ? m_entries[found] : nullptr;
}

CLocalFile* CLocalFileList::GetEntry(int index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    return m_entries[static_cast<size_t>(index)];
}

bool CLocalFileList::Save(const char* filePath) const
{
    if (IsEmpty(filePath))
        return false;
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("LocalFileList");
    document.InsertEndChild(root);
    char text[64];
    FormatTimeStamp(m_syncDate, text, true);
    root->SetAttribute("syncDate", text);
    root->SetAttribute("rootPath", m_rootPath);
    for (const CLocalFile* entry : m_entries)
    {
        if (entry->GetState() == CLocalFile::kGone || entry->GetState() == CLocalFile::kDeleted)
            continue;
        tinyxml2::XMLElement* file = root->InsertNewChildElement("LocalFile");
        file->SetAttribute("path", entry->GetPath());
        file->SetAttribute("size", entry->GetSize());
        file->SetAttribute("md5Hash", entry->GetMD5Hash());
        FormatTimeStamp(entry->GetModificationTime(), text, true);
        file->SetAttribute("lastModificationTime", text);
    }
    // Whole or not at all: the list is the sync's record of what was downloaded.
    CWholeFileWriter writer(filePath);
    FILE* out = writer.GetFile();
    if (!out)
        return false;
    // Commit runs only after the XML was written without an error; otherwise the result is false
    // and nothing is committed.
    return document.SaveFile(out) == tinyxml2::XML_SUCCESS && writer.Commit();
}
