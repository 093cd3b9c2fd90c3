#include "content/LocalFileList.h"

#include "foundation/Files.h"
#include "foundation/Text.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <ctime>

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
    auto* entry = new CLocalFile(m_rootPath, path);
    m_entries.push_back(entry);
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
    std::vector<char*> files;
    ListFiles(folder, extension, files);
    for (const char* path : files)
        if (!std::strstr(path, ".DS_Store"))
            AddFile(path);
    FreeTextVector(files);
    if (!recursive || depth >= kMaxScanDepth)
        return;
    std::vector<char*> folders;
    ListFolders(folder, folders, 1);
    for (const char* sub : folders)
        ScanLevel(sub, recursive, extension, depth + 1);
    FreeTextVector(folders);
}

CLocalFile* CLocalFileList::FindFile(const char* text) const
{
    if (!text)
        return nullptr;
    for (CLocalFile* entry : m_entries)
        if (std::strcmp(entry->GetPath(), text) == 0 || std::strcmp(entry->GetRelativePath(), text) == 0)
            return entry;
    return nullptr;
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
    return document.SaveFile(out) == tinyxml2::XML_SUCCESS && writer.Commit();
}
