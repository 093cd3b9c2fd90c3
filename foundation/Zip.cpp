/*
 * Unpacks, checks, lists and extends zip archives through libzip. Unpacking first plans from the
 * declared sizes and names, then writes every entry into a staging folder, and moves files to
 * their destination only when all of them came out whole. The in-memory check shares the same
 * planning and reading but discards the data. Adding files works on the archive directly, and
 * libzip writes the result on closing.
 */
#include "foundation/Zip.h"
#include "foundation/Files.h"
#include "foundation/Text.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
// Closes an archive without writing anything back, which suits the read-only uses here.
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

// Folders appear as names ending in a slash of either kind; they hold no data, and parents are
// created from the file names instead.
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
    // Refuses drive prefixes such as "C:".
    if (name.size() >= 2 && name[1] == ':')
        return false;
    size_t start = 0;
    // Compares whole parts between slashes: in "a/../b" the second part spans positions 2 to 4 and
    // is refused, while "a..b" is a single part and passes.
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

// One file to unpack; size is the declared length, which ReadEntry later holds the body to.
struct SEntryPlan
{
    zip_uint64_t index = 0;
    std::string name;
    int64_t size = 0;
};

// Checks the declared sizes against the limits and lists the safe file entries.
EUnzipFailure PlanEntries(zip_t* archive, const SUnzipLimits& limits, std::vector<SEntryPlan>& plan,
                          int64_t& total, int* skipped, const std::vector<std::string>* only = nullptr)
{
    total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0)
        return EUnzipFailure::Unreadable;
    if (count > limits.maxEntries)
        return EUnzipFailure::OverLimit;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name || IsFolderEntry(name))
            continue;
        // Names must match the archive's spelling exactly. This test comes before the name check,
        // so unwanted entries do not add to the skipped count.
        if (only && std::find(only->begin(), only->end(), std::string(name)) == only->end())
            continue;
        if (!IsSafeEntryName(name))
        {
            if (skipped)
                ++*skipped;
            continue;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE))
            return EUnzipFailure::Unreadable;
        // A huge unsigned size would turn negative in the cast and slip under the limits, so it is
        // capped first.
        const int64_t size = int64_t(std::min<zip_uint64_t>(stat.size, zip_uint64_t(INT64_MAX / 4)));
        const int64_t packed = int64_t(std::min<zip_uint64_t>(stat.comp_size, zip_uint64_t(INT64_MAX / 4)));
        if (size > limits.maxEntryBytes)
            return EUnzipFailure::OverLimit;
        // Small files may compress extremely well, so the ratio counts only above the floor. With
        // maxRatio 100, 5050 bytes packed into 50 give 101 and are refused, while 5049 give 100
        // and pass. The lower bound of 1 avoids dividing by zero.
        if (size > limits.ratioFloorBytes && size / std::max<int64_t>(packed, 1) > limits.maxRatio)
            return EUnzipFailure::OverLimit;
        total += size;
        if (total > limits.maxTotalBytes)
            return EUnzipFailure::OverLimit;
        plan.push_back({static_cast<zip_uint64_t>(i), name, size});
    }
    return EUnzipFailure::None;
}

// Reads an entry's body, never more than its declared size (a body that runs on is refused),
// handing each piece to the sink; false on a read error, a size that differs or a refused piece.
template <typename Sink>
bool ReadEntry(zip_t* archive, const SEntryPlan& entry, Sink&& sink)
{
    zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
    if (!file)
        return false;
    bool ok = true;
    int64_t done = 0;
    char buffer[16384];
    for (;;)
    {
        const zip_int64_t n = zip_fread(file, buffer, sizeof(buffer));
        if (n < 0)
        {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        done += n;
        // The length is tested before the sink runs, so bytes past the declared size are never
        // written.
        if (done > entry.size || !sink(buffer, size_t(n)))
        {
            ok = false;
            break;
        }
    }
    zip_fclose(file);
    return ok && done == entry.size;
}

// A single write may take only part of the data, so this repeats with the rest. An interrupted
// call is retried; a result of zero counts as failure, which prevents an endless loop.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Unpacks one entry into the staging folder as a new file that follows no link.
bool ExtractEntry(zip_t* archive, const SEntryPlan& entry, const std::string& staging)
{
    char folder[kMaxPath];
    GetParentPath(entry.name.c_str(), folder, true);
    if (!MakeFolderInside(staging, folder))
        return false;
    const std::string target = staging + "/" + ToSystemPath(entry.name.c_str());
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ReadEntry(archive, entry, [fd](const char* data, size_t size) { return WriteAll(fd, data, size); });
    // The call stands before "&& ok" so that it runs even after a failed read; the same order
    // below makes sure the descriptor is closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Bytes the file system holding the folder can still take for this user.
int64_t FreeBytes(const std::string& folder)
{
    struct statvfs info{};
    // When the free space cannot be found out, the largest value lets unpacking go ahead, and a
    // full disk then shows up as a failed write.
    if (statvfs(folder.c_str(), &info) != 0)
        return INT64_MAX;
    return int64_t(info.f_bavail) * int64_t(info.f_frsize);
}

void RemoveTree(const std::string& folder)
{
    // The error_code form reports problems without throwing; cleaning up is best effort and does
    // not change the result.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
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
    // The extra byte keeps the request above zero: malloc(0) may return null, and the caller would
    // take an empty file for a failed read.
    void* block = malloc(bytes.size() + 1);
    if (block)
        memcpy(block, bytes.data(), bytes.size());
    *size = bytes.size();
    return block;
}
} // namespace

bool UnzipToFolder(const char* zipPath, const char* folder, SUnzipReport& report, const SUnzipLimits& limits,
                   const std::vector<std::string>* only)
{
    report = SUnzipReport();
    ZipPtr archive = OpenForReading(zipPath);
    if (!archive || !folder || !*folder)
    {
        report.failure = EUnzipFailure::Unreadable;
        return false;
    }
    std::vector<SEntryPlan> plan;
    int64_t total = 0;
    report.failure = PlanEntries(archive.get(), limits, plan, total, &report.skippedEntries, only);
    if (report.failure != EUnzipFailure::None)
        return false;
    const std::string root = ToSystemPath(folder);
    if (!FolderExists(root.c_str()))
        CreateFolderRecursive(root.c_str());
    // Room for the unpacked files and a margin: a full disk is found before anything is written.
    if (total + (int64_t(16) << 20) > FreeBytes(root))
    {
        report.failure = EUnzipFailure::NoSpace;
        return false;
    }
    // Staging lies inside the destination so that files can normally be moved within one file
    // system instead of copied. mkdir fails on an existing name, so the folder is sure to be new,
    // and its mode keeps other users out.
    const std::string staging = MakeTemporaryPath((root + "/.unzip").c_str());
    if (::mkdir(staging.c_str(), 0700) != 0)
    {
        report.failure = EUnzipFailure::EntryFailed;
        report.failedEntries = int(plan.size());
        return false;
    }
    // Goes on after a failure so that the report counts every bad entry. The length test uses the
    // final path, since a file that unpacks but cannot be named at its destination is of no use.
    for (const SEntryPlan& entry : plan)
        if (root.size() + 1 + entry.name.size() > size_t(kMaxPath - 1) ||
            !ExtractEntry(archive.get(), entry, staging))
            ++report.failedEntries;
    if (report.failedEntries == 0)
    {
        // Whole: each file takes its place in one step; links in the destination are replaced,
        // never followed.
        for (const SEntryPlan& entry : plan)
        {
            char parent[kMaxPath];
            GetParentPath(entry.name.c_str(), parent, true);
            const std::string relative = ToSystemPath(entry.name.c_str());
            if (!MakeFolderInside(root, parent) ||
                !CommitTemporaryFile((staging + "/" + relative).c_str(), (root + "/" + relative).c_str()))
                ++report.failedEntries;
        }
    }
    // Runs after success and failure alike, so partly unpacked files do not stay behind.
    RemoveTree(staging);
    if (report.failedEntries > 0)
        report.failure = EUnzipFailure::EntryFailed;
    return true;
}

// Variant for callers that want only the two counts; either pointer may be null.
bool UnzipToFolder(const char* zipPath, const char* folder, int* failedEntries, int* skippedEntries)
{
    SUnzipReport report;
    const bool opened = UnzipToFolder(zipPath, folder, report);
    if (failedEntries)
        *failedEntries = report.failedEntries;
    if (skippedEntries)
        *skippedEntries = report.skippedEntries;
    // Refused by its sizes or the free space: nothing written, every entry counts as failed.
    if (!opened && (report.failure == EUnzipFailure::OverLimit || report.failure == EUnzipFailure::NoSpace))
    {
        // The count is still 0 in both of these cases, so this makes it 1, and a caller testing
        // only for failed entries notices the refusal.
        if (failedEntries)
            *failedEntries = std::max(1, *failedEntries);
        return true;
    }
    return opened;
}

// Returns how many planned entries can be read to exactly their declared size, or -1 when the
// archive cannot be opened or planned. Skipped names are not reported, so a caller expecting a
// certain number of files should compare the result with it.
int CheckZipBytes(const void* data, size_t size, const SUnzipLimits& limits)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of data with the caller; libzip reads from it directly, and the
    // archive is closed before this returns.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source)
        return -1;
    zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!opened)
    {
        // A failed open leaves the source with us, whereas a successful one hands it to the
        // archive.
        zip_source_free(source);
        return -1;
    }
    ZipPtr archive(opened);
    std::vector<SEntryPlan> plan;
    int64_t total = 0;
    if (PlanEntries(archive.get(), limits, plan, total, nullptr) != EUnzipFailure::None)
        return -1;
    int whole = 0;
    for (const SEntryPlan& entry : plan)
        if (ReadEntry(archive.get(), entry, [](const char*, size_t) { return true; }))
            ++whole;
    return whole;
}

// Appends heap copies in archive order, which the caller frees. Names come as stored, including
// those that unpacking would skip, so they must not be used as paths unchecked. An archive without
// entries gives false.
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

// Recognises one .vlpb and one .vlar file in either order. Folder entries are not counted. With
// four files, only the first and third are compared; any other number gives false, as does an
// archive that cannot be opened, because its list stays empty.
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

// Creates the archive or extends an existing one. Files are stored under their bare names, so
// "a/x.txt" and "b/x.txt" both become "x.txt" and the later replaces the earlier. The first file
// that fails ends the loop and makes the result false, but closing still writes the files added
// before it.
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
        // The final 1 hands the block to the source, which frees it; if creating the source fails,
        // the block is still ours.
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
            // The archive takes over the source only when adding succeeds.
            zip_source_free(source);
            ok = false;
            break;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    // Compression and writing happen here, so disk errors surface only now. A failed close leaves
    // the archive open, and it must be discarded to free it.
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
