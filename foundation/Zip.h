// Zip archives (libzip): entries are read by name and extracted to files, and files
// are added at the strongest compression with UTF-8 entry names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What an extraction may unpack: an archive beyond any of these is refused whole before
// anything is written (a small archive must not fill the disk).
struct SUnzipLimits
{
    int64_t maxEntries = 20000;
    int64_t maxEntryBytes = int64_t(2) << 30;
    int64_t maxTotalBytes = int64_t(8) << 30;
    // Unpacked size over packed size, for entries larger than ratioFloorBytes (deflate reaches
    // about 1000 on runs of one byte; real content stays far below 100).
    int64_t maxRatio = 100;
    int64_t ratioFloorBytes = int64_t(16) << 20;
};

enum class EUnzipFailure
{
    None,
    Unreadable,    // no archive, or no entries
    OverLimit,     // the archive's sizes, entry count or compression ratio are beyond the limits
    NoSpace,       // the destination's disk cannot hold what the archive unpacks to
    EntryFailed,   // an entry could not be unpacked whole (nothing was put in place)
};

struct SUnzipReport
{
    EUnzipFailure failure = EUnzipFailure::None;
    // Safe entries that could not be written whole (a full disk, a write error, a name too long,
    // a body larger than declared); entries skipped for their names.
    int failedEntries = 0;
    int skippedEntries = 0;
};

// Extracts every file entry to folder/entry name, creating sub-folders; entries with
// absolute names or ".." parts are skipped, and no link found in the folder is followed.
// Entries are unpacked into a staging folder inside the destination first and moved into
// place only when every safe entry is whole, so a failed extraction leaves the destination's
// files as they were. False when the archive cannot be opened, holds no entries or is refused;
// the report says why.
// only (may be null): the entry names to extract; every other entry is left in the archive.
bool UnzipToFolder(const char* zipPath, const char* folder, SUnzipReport& report,
                   const SUnzipLimits& limits = SUnzipLimits(), const std::vector<std::string>* only = nullptr);
bool UnzipToFolder(const char* zipPath, const char* folder, int* failedEntries = nullptr,
                   int* skippedEntries = nullptr);
// Reads a whole archive from memory as extraction would (names, sizes, limits, bodies) without
// writing anything; the count of entries read whole, or -1 when refused. For fuzzing.
int CheckZipBytes(const void* data, size_t size, const SUnzipLimits& limits = SUnzipLimits());
// Appends a 512-byte heap text (delete[]) with the name of every file entry; true
// when the archive could be opened and has entries.
bool ListZipEntries(const char* zipPath, std::vector<char*>& vector);
// True for an archive holding one preset bank (".vlpb") and one resource archive
// (".vlar"): as its two entries, or as entries 0 and 2 of four.
bool IsZippedUserBank(const char* zipPath);
// Adds each file, whole, under its file name at level 9, creating or extending the
// archive in place; an entry of the same name is replaced. False at the first file
// that cannot be read or added.
bool AddFilesToZip(const char* zipPath, const char* const* paths, int count);
bool AddFilesToZip(const char* zipPath, const std::vector<char*>& paths);
