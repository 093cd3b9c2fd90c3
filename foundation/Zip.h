// Zip archives (libzip): entries are read by name and extracted to files, and files
// are added at the strongest compression with UTF-8 entry names.
#pragma once
#include <vector>

// Extracts every file entry to folder/entry name, creating sub-folders; entries with
// absolute names or ".." parts are skipped. False when the archive cannot be opened
// or holds no entries. failedEntries, when given, counts the safe entries that could not be
// written whole (a full disk, a write error, a name too long); skippedEntries, when given, the
// entries skipped for their names.
bool UnzipToFolder(const char* zipPath, const char* folder, int* failedEntries = nullptr,
                   int* skippedEntries = nullptr);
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
