#include "foundation/Zip.h"
#include "foundation/Files.h"
#include "foundation/Text.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
struct SZipCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, SZipCloser>;

ZipPtr OpenForReading(const char* zipPath)
{
    if (!zipPath || !*zipPath)
        return nullptr;
    int error = 0;
    return ZipPtr(zip_open(ToSystemPath(zipPath).c_str(), ZIP_RDONLY, &error));
}

bool IsFolderEntry(const char* name)
{
    size_t n = strlen(name);
    return n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
}

// An entry name that stays inside the target folder: relative, without ".." parts.
bool IsSafeEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& target)
{
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        return false;
    FILE* out = OpenStdioFile(target.c_str(), "wb");
    if (!out)
    {
        zip_fclose(entry);
        return false;
    }
    bool ok = true;
    char buffer[16384];
    for (;;)
    {
        zip_int64_t n = zip_fread(entry, buffer, sizeof(buffer));
        if (n < 0)
        {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (fwrite(buffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))
        {
            ok = false;
            break;
        }
    }
    zip_fclose(entry);
    if (fclose(out) != 0)
        ok = false;
    if (!ok)
        RemoveFile(target.c_str());
    return ok;
}

// The whole file in a malloc block that libzip frees once the archive is written.
void* ReadWholeFileMalloc(const char* path, size_t* size)
{
    FILE* file = OpenStdioFile(path, "rb");
    if (!file)
        return nullptr;
    std::string bytes;
    char buffer[16384];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, n);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed)
        return nullptr;
    void* block = malloc(bytes.size() + 1);
    if (block)
        memcpy(block, bytes.data(), bytes.size());
    *size = bytes.size();
    return block;
}
} // namespace

bool UnzipToFolder(const char* zipPath, const char* folder, int* failedEntries, int* skippedEntries)
{
    if (failedEntries)
        *failedEntries = 0;
    if (skippedEntries)
        *skippedEntries = 0;
    ZipPtr archive = OpenForReading(zipPath);
    if (!archive || !folder)
        return false;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0)
        return false;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name || IsFolderEntry(name))
            continue;
        if (!IsSafeEntryName(name))
        {
            if (skippedEntries)
                ++*skippedEntries;
            continue;
        }
        std::string target = std::string(folder) + "/" + name;
        bool written = false;
        if (target.size() <= kMaxPath - 1)
        {
            char parent[kMaxPath];
            GetParentPath(target.c_str(), parent, true);
            if (parent[0] && !FolderExists(parent))
                CreateFolderRecursive(parent);
            written = ExtractEntry(archive.get(), static_cast<zip_uint64_t>(i), target);
        }
        if (!written && failedEntries)
            ++*failedEntries;
    }
    return true;
}

bool ListZipEntries(const char* zipPath, std::vector<char*>& vector)
{
    ZipPtr archive = OpenForReading(zipPath);
    if (!archive)
        return false;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0)
        return false;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name || IsFolderEntry(name))
            continue;
        vector.push_back(StrDup(name, kMaxPath));
    }
    return true;
}

bool IsZippedUserBank(const char* zipPath)
{
    std::vector<char*> entries;
    ListZipEntries(zipPath, entries);
    auto isPair = [](const char* a, const char* b) {
        return (strstr(a, ".vlpb") && strstr(b, ".vlar")) || (strstr(a, ".vlar") && strstr(b, ".vlpb"));
    };
    bool result = false;
    if (entries.size() == 2)
        result = isPair(entries[0], entries[1]);
    else if (entries.size() == 4)
        result = isPair(entries[0], entries[2]);
    FreeTextVector(entries);
    return result;
}

bool AddFilesToZip(const char* zipPath, const char* const* paths, int count)
{
    if (!zipPath || !*zipPath || (!paths && count > 0))
        return false;
    int error = 0;
    zip_t* archive = zip_open(ToSystemPath(zipPath).c_str(), ZIP_CREATE, &error);
    if (!archive)
        return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i)
    {
        size_t size = 0;
        void* copy = paths[i] ? ReadWholeFileMalloc(paths[i], &size) : nullptr;
        if (!copy)
        {
            ok = false;
            break;
        }
        zip_source_t* source = zip_source_buffer(archive, copy, size, 1);
        if (!source)
        {
            free(copy);
            ok = false;
            break;
        }
        char name[kMaxPath];
        GetFileName(paths[i], name, true);
        zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0)
        {
            zip_source_free(source);
            ok = false;
            break;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    if (zip_close(archive) != 0)
    {
        zip_discard(archive);
        return false;
    }
    return ok;
}

bool AddFilesToZip(const char* zipPath, const std::vector<char*>& paths)
{
    return AddFilesToZip(zipPath, paths.data(), static_cast<int>(paths.size()));
}
