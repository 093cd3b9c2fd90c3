/*
 * Reads, builds, saves and unpacks archives that hold a header, a directory of fixed-size records
 * and then the entries' bytes end to end. Loading reads only the directory; an entry's bytes are
 * fetched later, by reopening the file at the data start plus the entry's offset, while added
 * files are held in memory from the start. One hash map serves searches by name, by folder and
 * name, and by source path. Saving first pulls all bytes into memory, then writes a temporary file
 * that takes the archive's place. The default author is shared by all archives and guarded by a
 * lock.
 */
#include "foundation/Archive.h"

#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/ResourceLibrary.h"
#include "foundation/SearchPath.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
std::mutex g_AuthorLock;
char g_DefaultPresetAuthor[64] = "                                                               ";

// Indexed by entry kind, so the order must follow EArchiveEntryKind, with the empty text standing
// for kind 0.
const char* const kKindNames[] = {"",
                                  "single cycle wave file",
                                  "sample file",
                                  "sfz file",
                                  "preset file",
                                  "scale file",
                                  "drum kit file",
                                  "interface definition file",
                                  "image file"};

// Written as the author of archives converted from the first-generation layout.
const char kConvertedAuthor[] = "Converted archive";

// The kind may come from a caller unchecked, so values below 0 or above kArchiveKindImage give an
// empty text instead of reading outside the table.
const char* KindName(int32_t kind)
{
    return kind >= 0 && kind <= kArchiveKindImage ? kKindNames[kind] : "";
}

// Measures by seeking to the end, then rewinds, so the next read starts at byte 0. Returns -1 when
// a seek or the position query fails, which the caller's minimum size test then rejects.
int64_t FileSizeOf(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A folder or file name from an archive may only name places below the destination: no
// leading separator, no drive, no "." or ".." component, no control characters.
bool IsSafeRelative(const char* text, bool singleName)
{
    if (!text)
        return false;
    // An empty folder is accepted and means the destination itself, but an entry must have a name.
    size_t length = std::strlen(text);
    if (length == 0)
        return !singleName;
    if (IsSeparator(text[0]) || (length >= 2 && text[1] == ':'))
        return false;
    size_t start = 0;
    // Runs to i == length on purpose: the terminating zero closes the last component just as a
    // separator does. For "a/../b" the parts tested are "a" and then "..", where it stops with
    // false.
    for (size_t i = 0; i <= length; ++i)
    {
        char c = text[i];
        // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from counting as negative and
        // so as control characters.
        if (c != 0 && static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c == 0 || IsSeparator(c))
        {
            if (singleName && c != 0)
                return false;
            std::string part(text + start, i - start);
            if (part == "." || part == "..")
                return false;
            if (part.empty() && singleName)
                return false;
            start = i + 1;
        }
    }
    return true;
}

// Writes a new file without following a link that may stand where it goes.
bool WriteNewFile(const std::string& path, const uint8_t* data, int32_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A write may take fewer bytes than asked, so the loop goes on from what is done. With size 0
    // it is skipped and an empty file is made.
    int64_t done = 0;
    while (done < size)
    {
        ssize_t n = ::write(fd, data + done, size_t(size - done));
        // An interrupted call wrote nothing and is simply repeated; another error, or a write of 0
        // bytes, ends the loop so that it cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ::close(fd);
            return false;
        }
        done += n;
    }
    // Some file systems report a failed write only at close, so its result decides success too.
    return ::close(fd) == 0;
}
} // namespace

void SetDefaultPresetAuthor(const char* author)
{
    std::lock_guard<std::mutex> guard(g_AuthorLock);
    // A null author clears the setting to an empty text. The limit is one less than the buffer,
    // leaving room for the terminating zero.
    StrCopy(g_DefaultPresetAuthor, author ? author : "", int(sizeof(g_DefaultPresetAuthor)) - 1);
}

// Copies under the lock rather than returning the buffer, so a caller cannot see a half-changed
// name. The size is that of the whole output buffer, terminator included.
void GetDefaultPresetAuthor(char* out, int size)
{
    std::lock_guard<std::mutex> guard(g_AuthorLock);
    StrCopy(out, g_DefaultPresetAuthor, size - 1);
}

CMyArchive::CMyArchive(const char* path, int32_t loadFlag)
{
    // The path is kept in a fixed buffer of 512 bytes, and later loads and saves use this copy.
    // The result of the load is not reported here.
    StrCopy(m_Path, path ? path : "", int(sizeof(m_Path)) - 1);
    if (loadFlag == 1 && FileExists(m_Path))
        Load();
}

CMyArchive::~CMyArchive() { ClearEntries(); }

// The archive owns its entries with their bytes and source paths, so pointers from GetEntry end
// here. The header and data start are left alone; the caller sets them.
void CMyArchive::ClearEntries()
{
    for (SArchiveEntry* entry : m_Entries)
    {
        delete[] entry->data;
        delete[] entry->sourcePath;
        delete entry;
    }
    m_Entries.clear();
    m_NameMap.clear();
    m_TotalDataBytes = 0;
}

void CMyArchive::SetTitleFromPath()
{
    char title[kMaxPath];
    GetFileName(m_Path, title, false);
    StrCopy(m_Header.title, title, int(sizeof(m_Header.title)) - 1);
}

// Keys ignore case, and a later entry with the same key replaces the earlier one in the map,
// though both stay in the directory.
void CMyArchive::MapKey(const char* text, int32_t index) { m_NameMap[HashStringNoCase(text)] = index; }

// An entry is found by its name and, when it has a folder, by "folder\name" too.
void CMyArchive::MapEntryKeys(const SArchiveEntry* entry, int32_t index)
{
    if (entry->folder[0])
    {
        char key[256];
        StrCopy(key, entry->folder, 255);
        StrAppend(key, "\\", 255);
        StrAppend(key, entry->name, 255);
        MapKey(key, index);
    }
    MapKey(entry->name, index);
}

// The entry still belongs to the archive. An index out of range gives null, so the -1 of a failed
// search can be passed straight in.
SArchiveEntry* CMyArchive::GetEntry(int32_t index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    return m_Entries[size_t(index)];
}

bool CMyArchive::Load()
{
    std::FILE* file = OpenStdioFile(m_Path, "rb");
    if (!file)
        return false;
    ClearEntries();
    bool ok = false;
    int64_t fileSize = FileSizeOf(file);
    char first[4];
    if (fileSize >= 4 && std::fread(first, 1, 4, file) == 4)
    {
        // The older layout has no magic: its first four bytes are the entry count, already
        // consumed here, so the file stands at the first record when LoadLegacy takes over.
        if (std::memcmp(first, "VLAR", 4) == 0)
            ok = LoadCurrent(file, fileSize);
        else
        {
            int32_t count;
            std::memcpy(&count, first, 4);
            ok = LoadLegacy(file, fileSize, count);
        }
    }
    std::fclose(file);
    if (!ok)
    {
        // A directory that failed halfway is dropped whole, and the data start goes back to that
        // of an archive without entries.
        ClearEntries();
        m_DataStart = kHeaderSize;
    }
    // Tells AddFile whether the data start describes a real file and must be left as it is.
    m_FileBacked = ok;
    return ok;
}

bool CMyArchive::LoadCurrent(std::FILE* file, int64_t fileSize)
{
    m_Converted = false;
    if (fileSize < kHeaderSize || std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fread(&m_Header, 1, kHeaderSize, file) != size_t(kHeaderSize))
        return false;
    // Texts in the file may lack a terminator, so the last byte is forced to zero before they are
    // used as strings.
    m_Header.title[63] = 0;
    m_Header.author[63] = 0;
    if (std::memcmp(m_Header.magic, "VLAR", 4) != 0 || m_Header.version > 2)
        return false;
    if (std::memcmp(m_Header.edition, "VL1", 4) != 0 && std::memcmp(m_Header.edition, "VL2", 4) != 0 &&
        std::memcmp(m_Header.edition, "VL3", 4) != 0)
        return false;
    int32_t count = m_Header.entryCount;
    // Dividing the room instead of multiplying the count avoids overflow. A file of 1000 bytes has
    // (1000 - 148) / 204 = 4 records at most; with 4, data starts at 964 and 36 bytes are left for
    // it.
    if (count < 0 || int64_t(count) > (fileSize - kHeaderSize) / kRecordSize)
        return false;
    m_DataStart = kHeaderSize + kRecordSize * count;
    int64_t room = fileSize - m_DataStart;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* entry = new SArchiveEntry{};
        // Stored before it is filled, so that ClearEntries frees it when a read or check below
        // fails.
        m_Entries.push_back(entry);
        // Reads straight into the struct, whose first 204 bytes match the record. Members from
        // dataOffset on are not in the file and are set below.
        if (std::fread(entry, 1, kRecordSize, file) != size_t(kRecordSize))
            return false;
        entry->name[63] = 0;
        entry->folder[127] = 0;
        entry->reserved[0] = entry->reserved[1] = entry->reserved[2] = 0;
        // The sum is taken in 64 bits, so large sizes cannot wrap around and pass the test.
        if (entry->size < 0 || total + entry->size > room)
            return false;
        // Offsets are not stored but follow from the order: sizes 10, 20 and 30 give offsets 0, 10
        // and 30. Reordering entries would break them.
        entry->dataOffset = int32_t(total);
        entry->data = nullptr;
        entry->sourcePath = nullptr;
        entry->archive = this;
        entry->index = i;
        MapEntryKeys(entry, i);
        total += entry->size;
    }
    m_TotalDataBytes = int32_t(total);
    return true;
}

bool CMyArchive::LoadLegacy(std::FILE* file, int64_t fileSize, int32_t count)
{
    if (count < 0 || int64_t(count) > (fileSize - 4) / kLegacyRecordSize)
        return false;
    m_Converted = true;
    // This layout has no header, so one is made up in memory; the file itself is not changed.
    std::memset(&m_Header, 0, sizeof(m_Header));
    std::memcpy(m_Header.magic, "VLAR", 4);
    m_Header.version = 1;
    m_Header.time = 0;
    std::memcpy(m_Header.edition, "VL2", 4);
    SetTitleFromPath();
    StrCopy(m_Header.author, kConvertedAuthor, 63);
    m_Header.entryCount = count;
    // Data follows the 4-byte count and the 140-byte records: with 2 entries it starts at 284.
    m_DataStart = 4 + kLegacyRecordSize * count;
    int64_t room = fileSize - m_DataStart;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        uint8_t record[kLegacyRecordSize];
        auto* entry = new SArchiveEntry{};
        m_Entries.push_back(entry);
        if (std::fread(record, 1, kLegacyRecordSize, file) != size_t(kLegacyRecordSize))
            return false;
        // The entry was zeroed, so copying 63 of the 64 bytes leaves a terminator in place. The
        // folder field is 64 bytes wide here, against 128 in the current record.
        std::memcpy(entry->name, record, 63);
        std::memcpy(entry->folder, record + 64, 63);
        std::memcpy(&entry->size, record + 128, 4);
        std::memcpy(&entry->kind, record + 132, 4);
        entry->flag = record[136];
        if (entry->size < 0 || total + entry->size > room)
            return false;
        entry->dataOffset = int32_t(total);
        entry->archive = this;
        entry->index = i;
        MapKey(entry->name, i);
        total += entry->size;
    }
    m_TotalDataBytes = int32_t(total);
    return true;
}

int32_t CMyArchive::FindEntry(const char* name, const char* folder, bool allowNameAlone) const
{
    if (!name)
        return -1;
    // The full key is tried without its leading word first: folder "User\Bass" and name "a.sfz"
    // look up "Bass\a.sfz", then "User\Bass\a.sfz". The leading word must match in case, although
    // the hash ignores it.
    if (folder && folder[0])
    {
        char key[256];
        StrCopy(key, folder, 255);
        StrAppend(key, "\\", 255);
        StrAppend(key, name, 255);
        const char* text = key;
        if (std::strncmp(text, "User\\", 5) == 0)
            text += 5;
        else if (std::strncmp(text, "Factory\\", 8) == 0)
            text += 8;
        else if (std::strncmp(text, "Expansions\\", 11) == 0)
            text += 11;
        auto it = m_NameMap.find(HashStringNoCase(text));
        if (it == m_NameMap.end() && text != key)
            it = m_NameMap.find(HashStringNoCase(key)); // stored with the word kept
        if (it != m_NameMap.end())
            return it->second;
    }
    // Reached without a folder or when the folder search found nothing, so a caller that allows
    // this may get an entry from another folder.
    if (allowNameAlone)
    {
        auto it = m_NameMap.find(HashStringNoCase(name));
        if (it != m_NameMap.end())
            return it->second;
    }
    return -1;
}

bool CMyArchive::LoadEntryData(int32_t index)
{
    SArchiveEntry* entry = GetEntry(index);
    if (!entry)
        return false;
    // Also covers added entries, which have no place in the file yet and must not be read from it.
    if (entry->data)
        return true;
    // The extra byte is not filled. An entry of size 0 still gets a non-null pointer, which marks
    // it as loaded.
    auto* data = new uint8_t[size_t(entry->size) + 1];
    std::FILE* file = OpenStdioFile(m_Path, "rb");
    // The sum is 64-bit: data start 284 and offset 10 read from byte 294.
    bool ok = file && FileSeek(file, int64_t(m_DataStart) + entry->dataOffset, SEEK_SET) == 0 &&
              std::fread(data, 1, size_t(entry->size), file) == size_t(entry->size);
    if (file)
        std::fclose(file);
    if (!ok)
    {
        delete[] data;
        return false;
    }
    // Set only after a complete read, so a failed attempt leaves the entry unloaded and can be
    // repeated.
    entry->data = data;
    return true;
}

bool CMyArchive::ReadSfzText(SArchiveEntry* entry, const char* path)
{
    // The map the library has loaded for this file is written with its display folder, so
    // its sample paths resolve inside the archive.
    if (!m_Library)
        return false;
    char folder[kMaxPath];
    char name[kMaxPath];
    char display[256] = {};
    SplitPath(path, folder, name);
    if (CSearchPathList* samples = m_Library->GetSampleSearchPaths())
        samples->GetDisplayFolder(folder, display, int(sizeof(display)));
    // The source file's size serves as the stream's starting size, with 1024 when it is unknown,
    // zero or too large for 32 bits.
    int64_t fileSize = GetFileSizeBytes(path);
    CMyMemoryStream stream(int32_t(fileSize > 0 && fileSize < INT32_MAX ? fileSize : 1024));
    if (!m_Library->WriteSfzText(path, &stream, display))
        return false;
    int32_t size = stream.GetSize();
    entry->data = new uint8_t[size_t(size) + 1];
    std::memcpy(entry->data, stream.GetData(), size_t(size));
    entry->size = size;
    return true;
}

// The entry joins the directory only once its bytes are in memory, so a failure leaves the archive
// as it was. The source path is mapped as a key as well, which is how a second add of the same
// path is caught; paths are not saved, so a reloaded archive does not know them.
bool CMyArchive::AddFile(const char* path, int32_t kind, const char* folder, uint8_t flag)
{
    if (!path || m_NameMap.count(HashStringNoCase(path)) || !FileExists(path))
        return false;
    LogText("Adding ", 1);
    LogText(KindName(kind), 1);
    LogText(" : ", 1);
    LogText(path, 1);
    LogText(" to archive, folder: ", 1);
    LogLine(folder ? folder : "", 1);

    auto* entry = new SArchiveEntry{};
    entry->flag = flag;
    entry->kind = kind;
    entry->index = GetEntryCount();
    entry->archive = this;
    // When the library cannot write the map, an sfz file is added with its raw bytes like other
    // kinds.
    if (kind != kArchiveKindSfz || !ReadSfzText(entry, path))
    {
        char* bytes = nullptr;
        int64_t size = 0;
        // Offsets and the total are 32-bit. Subtracting from the maximum tests the new total
        // without overflowing it.
        if (!ReadWholeFile(path, &bytes, &size) || size > INT32_MAX - m_TotalDataBytes)
        {
            delete[] bytes;
            delete entry;
            return false;
        }
        // The buffer is taken over, not copied, and ClearEntries later frees it with delete[].
        entry->data = reinterpret_cast<uint8_t*>(bytes);
        entry->size = int32_t(size);
    }
    // New data goes behind all existing data: with a total of 30, a 12-byte file gets offset 30
    // and the total becomes 42. The total must therefore be raised only afterwards.
    entry->dataOffset = m_TotalDataBytes;
    entry->sourcePath = new char[256];
    StrCopy(entry->sourcePath, path, 255);
    StrCopy(entry->folder, folder ? folder : "", 127);
    char name[kMaxPath];
    GetFileName(path, name, true);
    StrCopy(entry->name, name, int(sizeof(entry->name)) - 1);

    int32_t index = entry->index;
    MapKey(path, index);
    MapEntryKeys(entry, index);
    m_Entries.push_back(entry);
    // Entries still read from the file keep the file's layout until the archive is saved.
    if (!m_FileBacked)
        m_DataStart = kHeaderSize + kRecordSize * GetEntryCount();
    m_TotalDataBytes += entry->size;
    return true;
}

bool CMyArchive::Save()
{
    LogText("Saving archive to file: ", 1);
    LogLine(m_Path, 1);
    // Every entry's bytes are in memory before the file is replaced: an archive saved over
    // its own file must not read from the file it is truncating.
    for (int32_t i = 0; i < GetEntryCount(); ++i)
        if (!LoadEntryData(i))
            return false;

    // Writing beside the target keeps a failed write from damaging the existing archive.
    std::string temporary = MakeTemporaryPath(m_Path);
    std::FILE* file = OpenStdioFile(temporary.c_str(), "wb");
    if (!file)
        return false;

    // Clearing first leaves no remains of older, longer texts in the bytes written to the file. An
    // archive from the older layout gets the current header here.
    std::memset(&m_Header, 0, sizeof(m_Header));
    SetTitleFromPath();
    m_Header.version = 2;
    m_Header.time = int32_t(std::time(nullptr));
    std::memcpy(m_Header.magic, "VLAR", 4);
    m_Header.entryCount = GetEntryCount();
    std::memcpy(m_Header.edition, "VL3", 4);
    GetDefaultPresetAuthor(m_Header.author, int(sizeof(m_Header.author)));

    bool ok = std::fwrite(&m_Header, 1, kHeaderSize, file) == size_t(kHeaderSize);
    // Only the first 204 bytes of each entry are written, which keeps offsets and pointers out of
    // the file.
    for (SArchiveEntry* entry : m_Entries)
        ok = ok && std::fwrite(entry, 1, kRecordSize, file) == size_t(kRecordSize);
    // Data must go out in directory order without gaps, since loading derives the offsets from the
    // sizes alone.
    for (SArchiveEntry* entry : m_Entries)
        ok = ok && std::fwrite(entry->data, 1, size_t(entry->size), file) == size_t(entry->size);
    // The close comes first in the expression so that it happens even after a failed write.
    ok = (std::fclose(file) == 0) && ok;
    if (ok)
        ok = CommitTemporaryFile(temporary.c_str(), m_Path);
    if (!ok)
    {
        RemoveFile(temporary.c_str());
        return false;
    }
    // The new file may have another layout or more entries: two older-layout entries move the data
    // start from 284 to 556.
    m_DataStart = kHeaderSize + kRecordSize * GetEntryCount();
    m_FileBacked = true;
    return true;
}

// A refused or failed entry does not stop the others, so false can mean a partly filled
// destination. Loaded bytes stay in memory afterwards.
bool CMyArchive::ExtractAll(const char* destination)
{
    if (!destination || !destination[0])
        return false;
    CreateFolderRecursive(destination);
    std::string root = ToSystemPath(destination);
    bool allWritten = true;
    for (int32_t i = 0; i < GetEntryCount(); ++i)
    {
        SArchiveEntry* entry = m_Entries[size_t(i)];
        // Names are checked before they touch a path. The folder may have several components, the
        // name just one.
        if (!IsSafeRelative(entry->folder, false) || !IsSafeRelative(entry->name, true))
        {
            LogText("Refusing archive entry outside the destination: ", 2);
            LogText(entry->folder, 2);
            LogText("\\", 2);
            LogLine(entry->name, 2);
            allWritten = false;
            continue;
        }
        std::string folder = root;
        if (entry->folder[0])
            folder.append(1, '/').append(ToSystemPath(entry->folder));
        if (folder.size() > 511)
        {
            allWritten = false;
            continue;
        }
        // Each folder level is made and checked in turn, so a link planted in the destination
        // cannot lead the write (or a new folder) elsewhere.
        if (!MakeFolderInside(root, entry->folder))
        {
            LogText("Refusing archive folder outside the destination: ", 2);
            LogLine(entry->folder, 2);
            allWritten = false;
            continue;
        }
        std::string target = folder;
        target.append(1, '/').append(entry->name);
        // The order matters: an overlong path is given up before its data is read, and the data
        // pointer is valid only after LoadEntryData succeeds.
        if (target.size() > 511 || !LoadEntryData(i) ||
            !WriteNewFile(target, entry->data, entry->size))
        {
            allWritten = false;
            continue;
        }
    }
    return allWritten;
}
