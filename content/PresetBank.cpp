/*
 * Loads a preset bank file and hands out, exports or rebuilds its contents. Read takes in the
 * header and directory, checks them and makes the key stream from the seed in the header; payloads
 * stay on disk until GetPresetData reads one, decodes it by XOR and caches it. m_entries and
 * m_data run in parallel, one slot per preset, and own their memory until Reset. A bank therefore
 * has to be loaded before payloads can be had, and ExportPresets and Serialize both get theirs
 * through GetPresetData.
 */
#include "content/PresetBank.h"

#include "content/PresetBankFormat.h"
#include "foundation/ByteOrder.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "presettree/FolderIds.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// A fixed text field of the file: terminated at the field's end whatever the file holds.
void CopyField(char* out, const uint8_t* field, int size)
{
    // The whole field is copied and its last byte overwritten, so a 64-byte field keeps at most 63
    // characters.
    std::memcpy(out, field, size_t(size));
    out[size - 1] = 0;
}

// Decodes one directory record at fixed offsets. The text and payload fields are the same in all
// accepted versions; only the last three numbers depend on the version.
void ReadEntry(SBankDirectoryEntry* e, const uint8_t* raw, uint32_t version)
{
    CopyField(e->name, raw, 64);
    CopyField(e->presetId, raw + 64, 32);
    CopyField(e->author, raw + 96, 64);
    e->payloadOffset = LoadLittleEndian32(raw + 160);
    e->payloadSize = int32_t(LoadLittleEndian32(raw + 164));
    e->presetHash = LoadLittleEndian64(raw + 168);
    e->checksum = LoadLittleEndian64(raw + 176);
    CopyField(e->categories, raw + 184, 1024);
    CopyField(e->styles, raw + 1208, 1024);
    CopyField(e->attributes, raw + 2232, 1024);
    // Version 3 files do not hold these numbers, so fixed values stand in: 60, 0 and 10. Version 4
    // holds the first two and gets nksVersion 0; from version 5 on all three are read.
    e->chunkVersion = version >= 4 ? int32_t(LoadLittleEndian32(raw + 3256)) : 60;
    e->modificationTime = version >= 4 ? int32_t(LoadLittleEndian32(raw + 3260)) : 0;
    e->nksVersion = version >= 5 ? int32_t(LoadLittleEndian32(raw + 3264)) : version == 4 ? 0 : 10;
}

// Writes the newest layout, the counterpart of ReadEntry at the same offsets. The payload offset
// comes from the caller instead of the entry, because Serialize packs the payloads anew.
void WriteEntry(const SBankDirectoryEntry* e, uint8_t* raw, uint32_t payloadOffset)
{
    std::memcpy(raw, e->name, 64);
    std::memcpy(raw + 64, e->presetId, 32);
    std::memcpy(raw + 96, e->author, 64);
    StoreLittleEndian32(raw + 160, payloadOffset);
    StoreLittleEndian32(raw + 164, uint32_t(e->payloadSize));
    StoreLittleEndian64(raw + 168, e->presetHash);
    StoreLittleEndian64(raw + 176, e->checksum);
    std::memcpy(raw + 184, e->categories, 1024);
    std::memcpy(raw + 1208, e->styles, 1024);
    std::memcpy(raw + 2232, e->attributes, 1024);
    StoreLittleEndian32(raw + 3256, uint32_t(e->chunkVersion));
    StoreLittleEndian32(raw + 3260, uint32_t(e->modificationTime));
    StoreLittleEndian32(raw + 3264, uint32_t(e->nksVersion));
}

// The texts may stand anywhere in the path, folders included, and upper and lower case count as
// different.
bool IsFirstGenerationPath(const char* path)
{
    for (const char* text : kBankGen1PathTexts)
        if (std::strstr(path, text))
            return true;
    return false;
}

bool SeedIn(uint32_t seed, const uint32_t (&seeds)[3])
{
    for (uint32_t s : seeds)
        if (s == seed)
            return true;
    return false;
}

// A preset name as a file name: separators and characters no file system takes become '_',
// and a name of dots only (".", "..") or none at all gets a plain one.
std::string SafeFileName(const char* name)
{
    std::string out;
    bool onlyDots = true;
    for (const char* p = name; *p; ++p)
    {
        // Without the unsigned type, bytes of 128 and above could be negative and be taken for
        // control characters, which would break UTF-8 names.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || std::strchr("/\\:*?\"<>|", c))
            out += '_';
        else
            out += char(c);
        if (c != '.')
            onlyDots = false;
    }
    // The flag is still true for an empty name, so "" becomes "Preset" and ".." becomes
    // "Preset..".
    if (onlyDots)
        out = "Preset" + out;
    return out;
}
} // namespace

CPresetBank::CPresetBank() = default;

CPresetBank::~CPresetBank() { Reset(); }

// Frees the key stream, entries and cached payloads, so pointers handed out by GetPresetEntry and
// GetPresetData end here. Header fields, path and result code stay. The null key stream makes
// GetPresetData and Serialize refuse until the next load.
void CPresetBank::Reset()
{
    delete[] m_keyStream;
    m_keyStream = nullptr;
    for (SBankDirectoryEntry* e : m_entries)
        delete e;
    m_entries.clear();
    for (uint8_t* d : m_data)
        delete[] d;
    m_data.clear();
    m_nameIndex.clear();
}

// Read accepts a bank with this seed without comparing checksums.
bool CPresetBank::IsOpenBank() const { return m_seed == kBankOpenSeed; }

bool CPresetBank::Load(const char* path)
{
    // The ending is compared with case. A path that does not match returns before Read, so a bank
    // loaded earlier stays as it is.
    const size_t length = path ? std::strlen(path) : 0;
    if (length < 4 || std::strcmp(path + length - 4, "vlpb") != 0)
        return false;
    const bool result = Read(path);
    // Failures in Read leave a positive code: 22 for a file that cannot be opened or is too short,
    // 3 and 4 for a version too old or too new, 2 for an unknown edition tag, 23 for a checksum
    // that differs.
    if (m_resultCode > 0)
    {
        const std::string line = std::string("preset bank load result for file: ") + path + " is " +
                                 std::to_string(m_resultCode);
        LogLine(line.c_str(), LOG_NORMAL);
    }
    return result;
}

bool CPresetBank::Read(const char* path)
{
    Reset();
    std::memset(m_header, 0, sizeof(m_header));
    StrCopy(m_path, path ? path : "", 511);
    char title[kMaxPath];
    GetFileName(m_path, title, false);
    StrCopy(m_fileTitle, title, 63);

    FILE* file = path ? OpenStdioFile(path, "rb") : nullptr;
    if (!file)
    {
        m_resultCode = 22;
        return false;
    }
    FileSeek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    m_fileSize = end < 0 ? 0 : int64_t(end);
    FileSeek(file, 0, SEEK_SET);

    // Closes the file and drops whatever was loaded so far. It must not be used after the fclose
    // further down, which would close the file twice.
    auto fail = [&](int code) {
        std::fclose(file);
        m_resultCode = code;
        Reset();
        return false;
    };
    if (std::fread(m_header, 1, 4, file) != 4 || LoadLittleEndian32(m_header) != kBankFileType)
        return fail(22);
    // The header is read in parts because its length grew with the version: 412 bytes up to
    // version 4, 64 more in version 5 and another 2688 in version 6. The version in bytes 4 to 7
    // has to be known before reading on.
    if (std::fread(m_header + 4, 1, 408, file) != 408)
        return fail(22);
    m_formatVersion = LoadLittleEndian32(m_header + 4);
    if (m_formatVersion > 6)
    {
        char message[256];
        StrCopy(message,
                "The following preset bank file is saved with a higher version of Velmora and therefore can "
                "not be loaded: \n",
                255);
        StrAppend(message, m_path, 255);
        LogLine(message, LOG_ERROR);
        return fail(4);
    }
    if (m_formatVersion < 3)
        return fail(3);

    m_storedChecksum = LoadLittleEndian64(m_header + 8);
    const uint32_t count = LoadLittleEndian32(m_header + 16);
    // The seed is spread over eight bytes, four bits in each; the upper half of each byte is
    // ignored.
    uint8_t nibbles[8];
    for (int i = 0; i < 8; ++i)
        nibbles[i] = m_header[20 + i] & 15;
    m_seed = JoinHexNibbles32(nibbles);
    CopyField(m_productId, m_header + 28, 64);
    CopyField(m_bankName, m_header + 92, 64);
    CopyField(m_author, m_header + 156, 64);
    CopyField(m_company, m_header + 220, 64);

    if (m_formatVersion <= 4)
    {
        // Files up to version 4 hold no edition tag, so it is worked out. The path text or a
        // first-generation seed decides first, then a third-generation seed; everything else
        // counts as VL2.
        const char* tag = IsFirstGenerationPath(m_path) || SeedIn(m_seed, kBankGen1Seeds) ? "VL1"
                          : SeedIn(m_seed, kBankGen3Seeds)                                ? "VL3"
                                                                                          : "VL2";
        StrCopy(m_editionTag, tag, 63);
    }
    else
    {
        if (std::fread(m_header + 412, 1, 64, file) != 64)
            return fail(22);
        CopyField(m_editionTag, m_header + 412, 64);
        // These product ids override the stored tag. This happens before the tag is checked, so
        // such a bank passes whatever its tag field holds.
        if (std::strstr(m_productId, "velmora3playerios") || std::strstr(m_productId, "velmora3ios"))
            StrCopy(m_editionTag, "VL3", 63);
        else if (std::strstr(m_productId, "velmora2ios"))
            StrCopy(m_editionTag, "VL2", 63);
        else if (std::strstr(m_productId, "ridividuzivor"))
            StrCopy(m_editionTag, "VL1", 63);
        if (m_formatVersion == 6 && std::fread(m_header + 476, 1, 2688, file) != 2688)
            return fail(22);
        if (std::strcmp(m_editionTag, "VL1") != 0 && std::strcmp(m_editionTag, "VL2") != 0 &&
            std::strcmp(m_editionTag, "VL3") != 0)
            return fail(2);
    }

    // The directory must fit the file: a count from a damaged file allocates nothing.
    const int entrySize = BankEntrySize(m_formatVersion);
    // The product is formed in 64 bits, since a 32-bit count times the entry size could wrap and
    // slip under the limit.
    if (int64_t(count) * entrySize > m_fileSize - BankHeaderSize(m_formatVersion))
        return fail(22);
    // The buffer has the newest entry size and is cleared for each entry, so shorter records of
    // older versions leave zeros at the end instead of bytes of the preceding entry.
    std::vector<uint8_t> raw(size_t(kBankEntrySize), 0);
    m_entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        std::fill(raw.begin(), raw.end(), uint8_t(0));
        if (std::fread(raw.data(), 1, size_t(entrySize), file) != size_t(entrySize))
            return fail(22);
        auto* entry = new SBankDirectoryEntry();
        ReadEntry(entry, raw.data(), m_formatVersion);
        m_entries.push_back(entry);
        // The empty slot keeps m_data in step with m_entries; GetPresetData fills it at the first
        // request.
        m_data.push_back(nullptr);
        // Of presets whose names differ only in case or not at all, the last one is found by name.
        m_nameIndex[HashStringNoCase(entry->name)] = int(i);
    }
    // The entries now hold all fields of the newest layout. This may only happen after the
    // directory was read, because entry size and defaults depend on the version of the file.
    m_formatVersion = 6;

    StrCopy(m_displayName, m_bankName, 63);
    if (!m_entries.empty())
    {
        const char* author = m_entries[0]->author;
        const size_t authorLength = std::strlen(author);
        // Drops the author and the character after it from the shown name: bank "ABC Pads" by
        // "ABC" is shown as "Pads". The length test keeps the full name when nothing would be
        // left.
        if (authorLength > 0 && std::strstr(m_bankName, author) && std::strlen(m_bankName) > authorLength + 1)
            StrCopy(m_displayName, m_bankName + authorLength + 1, 63);
    }
    std::fclose(file);

    // The stored checksum takes bytes 8 to 15 of the file, and 16 is the first position after it.
    m_computedChecksum = FileChecksum(m_path, 16, 63);
    m_keyStream = new uint8_t[kBankKeyStreamSize];
    MakeKeyStream(m_seed, m_keyStream, kBankKeyStreamSize);
    if (IsOpenBank())
        return true;
    // Unlike the failures above, a differing checksum returns false but keeps the entries and key
    // stream. The file is already closed here, so fail cannot be used.
    if (m_computedChecksum != m_storedChecksum)
    {
        m_resultCode = 23;
        return false;
    }
    m_resultCode = 0;
    return true;
}

// The entry stays the bank's property; an index out of range gives null.
const SBankDirectoryEntry* CPresetBank::GetPresetEntry(int index) const
{
    return index >= 0 && index < GetPresetCount() ? m_entries[size_t(index)] : nullptr;
}

int CPresetBank::FindPresetIndex(const char* name) const
{
    auto it = m_nameIndex.find(HashStringNoCase(name));
    return it == m_nameIndex.end() ? -1 : it->second;
}

// Returns the decoded payload, which the bank owns and keeps until Reset. The first request opens
// the file again by its path, so the file must still be there. Failures are not cached: null is
// returned and a later call tries again.
const uint8_t* CPresetBank::GetPresetData(int index)
{
    if (index < 0 || index >= GetPresetCount() || !m_keyStream)
        return nullptr;
    if (m_data[size_t(index)])
        return m_data[size_t(index)];
    const SBankDirectoryEntry* e = m_entries[size_t(index)];
    const std::string line = std::string("Preset bank get preset binary data for preset: ") + e->name;
    LogLine(line.c_str(), LOG_DETAIL);
    if (e->payloadSize <= 0)
        return nullptr;
    FILE* file = OpenStdioFile(m_path, "rb");
    if (!file)
        return nullptr;
    FileSeek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    // Offset and size come from the file, so their sum is formed in 64 bits and checked against
    // the real length before anything is allocated.
    if (end < 0 || int64_t(e->payloadOffset) + e->payloadSize > int64_t(end) ||
        FileSeek(file, int64_t(e->payloadOffset), SEEK_SET) != 0)
    {
        std::fclose(file);
        return nullptr;
    }
    auto* bytes = new uint8_t[size_t(e->payloadSize)];
    const size_t got = std::fread(bytes, 1, size_t(e->payloadSize), file);
    std::fclose(file);
    if (got != size_t(e->payloadSize))
    {
        delete[] bytes;
        return nullptr;
    }
    // The key position follows from the byte's place in the file, not in the payload, so the same
    // payload is encoded differently at another offset.
    for (int32_t i = 0; i < e->payloadSize; ++i)
        bytes[i] ^= m_keyStream[(e->payloadOffset + uint32_t(i)) % kBankKeyStreamSize];
    m_data[size_t(index)] = bytes;
    return bytes;
}

const uint8_t* CPresetBank::GetPresetDataByName(const char* name)
{
    const int index = FindPresetIndex(name);
    return index < 0 ? nullptr : GetPresetData(index);
}

// The catalogue belongs to the engine, which does not hand it to the banks: no product is found.
CProduct* CPresetBank::GetProduct() const { return nullptr; }

// Tells whether more than three quarters of the presets have a preview file. The division drops
// the fraction: for 10 presets the limit is 7, so 8 must be found; a single preset needs its one.
bool CPresetBank::HasPreviews() const
{
    const int count = GetPresetCount();
    ISynthServices* services = GetSynthServices();
    if (count == 0 || !services)
        return false;
    char folder[kMaxPath] = {};
    services->GetFolderPath(folder, sizeof(folder), kFolderPublicFiles);
    int found = 0;
    for (const SBankDirectoryEntry* e : m_entries)
    {
        const std::string preview = std::string(folder) + "/NKS Presets/.previews/" + e->name + ".nksf.ogg";
        if (FileExists(preview.c_str()))
            ++found;
    }
    return found > count * 3 / 4;
}

// Orders by bank name, byte by byte and with case. The cast is unchecked, so only banks may be
// compared with each other.
int CPresetBank::Compare(const CSortable* other) const
{
    const int c = std::strcmp(m_bankName, static_cast<const CPresetBank*>(other)->m_bankName);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Writes one file per preset, either the decoded payload or, with asReference, a small file that
// names the bank and preset. A preset that cannot be written does not stop the rest; it only makes
// the result false. The edition tag matters for references alone, where "V3P" selects other type
// codes, and it may be null.
bool CPresetBank::ExportPresets(const char* folder, bool asReference, const char* editionTag, bool replaceExisting)
{
    if (!folder)
        return false;
    bool allWritten = true;
    QVChunkDataParser parser;
    const bool player = editionTag && std::strcmp(editionTag, "V3P") == 0;
    for (int i = 0; i < GetPresetCount(); ++i)
    {
        const SBankDirectoryEntry* e = m_entries[size_t(i)];
        char target[kMaxPath];
        StrCopy(target, folder, 511);
        StrAppend(target, "/", 511);
        StrAppend(target, SafeFileName(e->name).c_str(), 511);
        StrAppend(target, ".vlpr", 511);
        // A file of that name is the user's own: replaced only when the caller says so.
        if (!replaceExisting && FileExists(target))
        {
            allWritten = false;
            continue;
        }
        if (!asReference)
        {
            const uint8_t* data = GetPresetData(i);
            const bool written = data && (replaceExisting ? WriteWholeFile(target, data, e->payloadSize)
                                                          : WriteNewWholeFile(target, data, e->payloadSize));
            allWritten = allWritten && written;
            continue;
        }
        char text[64];
        StrCopy(text, m_bankName, 63);
        parser.SetString("PLBF", text);
        // The factory bank's product id is replaced by its store code; other ids go in unchanged.
        parser.SetString("PLPR", std::strcmp(m_productId, "Factory Presets") == 0 ? kFactoryStoreCodeVL3 : m_productId);
        parser.SetString("PLBP", e->name);
        parser.SetShort("VERS", int16_t(e->chunkVersion));
        parser.SetShort("NKSV", int16_t(e->nksVersion));
        parser.SetInt64("HASH", int64_t(e->presetHash));
        parser.SetString("PNAM", e->name);
        parser.SetString("PAUT", e->author);
        parser.SetString("PCT1", e->categories);
        parser.SetString("PATT", e->attributes);
        parser.SetString("PBNK", m_bankName);
        if (parser.SaveFile(target, player ? MakeFourCC("vp3t") : MakeFourCC("vl3t"),
                            player ? MakeFourCC("vp3r") : MakeFourCC("vl3r")) != 0)
            allWritten = false;
    }
    return allWritten;
}

// Builds a complete version 6 file in memory. On success the caller owns the image and has to free
// it with delete[]; otherwise out is null and size 0. All payloads are loaded in the first loop,
// so the second can read m_data without testing for null.
bool CPresetBank::Serialize(uint8_t** out, int64_t* size)
{
    if (!out || !size)
        return false;
    *out = nullptr;
    *size = 0;
    if (!m_keyStream)
        return false;
    const int64_t count = GetPresetCount();
    int64_t total = kBankHeaderSize + count * kBankEntrySize;
    for (int i = 0; i < count; ++i)
    {
        // A payload that cannot be read would leave a hole in the image: no image at all.
        if (!GetPresetData(i))
            return false;
        total += m_entries[size_t(i)]->payloadSize;
    }
    // Payload offsets are stored in 32 bits, so a larger image could not be addressed.
    if (total > int64_t(UINT32_MAX))
        return false;
    auto* image = new uint8_t[size_t(total)];
    std::memset(image, 0, size_t(total));
    // Starts from the header as loaded, to keep the bytes that have no member of their own, and
    // then overwrites the known fields.
    std::memcpy(image, m_header, kBankHeaderSize);
    StoreLittleEndian32(image, kBankFileType);
    StoreLittleEndian32(image + 4, 6);
    StoreLittleEndian64(image + 8, m_storedChecksum);
    StoreLittleEndian32(image + 16, uint32_t(count));
    // The field is cleared first, so a shorter tag leaves nothing of the old one behind.
    std::memset(image + 412, 0, 64);
    std::memcpy(image + 412, m_editionTag, std::strlen(m_editionTag));
    // Payloads follow the directory without gaps in entry order: after a payload of 100 bytes the
    // next starts 100 further on.
    uint32_t offset = uint32_t(kBankHeaderSize + count * kBankEntrySize);
    for (int i = 0; i < count; ++i)
    {
        const SBankDirectoryEntry* e = m_entries[size_t(i)];
        WriteEntry(e, image + kBankHeaderSize + i * kBankEntrySize, offset);
        const uint8_t* data = m_data[size_t(i)];
        // Encodes again with the new offset, so that GetPresetData can decode the image once it is
        // saved as a file.
        for (int32_t k = 0; k < e->payloadSize; ++k)
            image[offset + uint32_t(k)] = data[k] ^ m_keyStream[(offset + uint32_t(k)) % kBankKeyStreamSize];
        offset += uint32_t(e->payloadSize);
    }
    *out = image;
    *size = total;
    return true;
}

// The bank menu offers these; they do nothing.
void CPresetBank::ExtractPresets(const char*, const char*, int) {}
void CPresetBank::CreatePreviews(const char*) {}
