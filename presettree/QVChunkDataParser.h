// Typed name/value container and its binary form, the chunk file: presets, partial presets
// and host state chunks are all written and read through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum ChunkEntryKind : int
{
    kChunkEntryNone = 0,
    kChunkEntryFloat = 1,
    kChunkEntryInt32 = 2,
    kChunkEntryDouble = 3,
    kChunkEntryInt16 = 4,
    kChunkEntryString = 5,
    kChunkEntryBlob = 6,
    kChunkEntryInt64 = 7,
};

// Four-character code: the first character is the most significant byte.
constexpr uint32_t MakeFourCC(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kChunkMakerCode = 0x6372766E;        // crvn
constexpr uint32_t kChunkFileTypePreset = 0x656C636B;   // full preset
constexpr uint32_t kChunkFileTypePartial = 0x766C7070;  // vlpp
constexpr uint32_t kChunkBodyMarker = 0x01010101;
constexpr uint32_t kProductCodeVL3 = 0x766C3374;        // vl3t: blobs carry 32-bit lengths
constexpr uint32_t kTypeCodeVL3 = 0x766C3372;           // vl3r
constexpr int kChunkHeaderSize = 56;

// The program's zero-terminated code lists: products vl3t vlst vl1p vp3t vl3f,
// types vl3r vlrt vl1t vp3r vl3F.
extern const uint32_t kVelmoraProductCodes[6];
extern const uint32_t kVelmoraTypeCodes[6];

// 56-byte little-endian header in front of every chunk body.
struct SChunkFileHeader
{
    uint32_t totalSize = 0;
    uint32_t formatVersion = 1;
    uint32_t makerCode = kChunkMakerCode;
    uint32_t productCode = 0;
    uint32_t typeCode = 0;
    uint32_t fileTypeCode = kChunkFileTypePreset;
    uint8_t nameLength = 0;
    char name[31] = {};

    void ReadFrom(const uint8_t* bytes);
    void WriteTo(uint8_t* bytes) const;
    // Length byte cut to 31 and that many characters of the name, the rest zero.
    void SetName(const char* presetName);
};

class QVChunkDataParser
{
public:
    QVChunkDataParser();
    QVChunkDataParser(const uint32_t* productCodes, const uint32_t* typeCodes, bool partial);
    ~QVChunkDataParser() = default;
    QVChunkDataParser(const QVChunkDataParser&) = delete;
    QVChunkDataParser& operator=(const QVChunkDataParser&) = delete;

    void SetCodeLists(const uint32_t* productCodes, const uint32_t* typeCodes, bool partial);
    void SetProductCode(uint32_t code) { m_currentProductCode = code; }
    uint32_t GetProductCode() const { return m_currentProductCode; }
    uint32_t GetFileTypeCode() const { return m_fileTypeCode; }
    bool IsPartial() const { return m_partial; }
    int GetFormatVersion() const { return m_formatVersion; }
    int GetLastBodySize() const { return m_lastBodySize; }

    void SetContentVersion(int v) { m_contentVersion = v; }
    void SetNksVersion(int v) { m_nksVersion = v; }
    void SetOriginVersion(int v) { m_originVersion = v; }
    int GetContentVersion() const { return m_contentVersion; }
    int GetNksVersion() const { return m_nksVersion; }
    int GetOriginVersion() const { return m_originVersion; }

    void SetLoadName(const char* text);
    const char* GetLoadName() const { return m_loadName; }

    void EnsureCapacity(int size);
    uint8_t* GetBuffer() { return m_buffer.data(); }
    int GetBufferCapacity() const { return int(m_buffer.size()); }

    // Values.
    void SetFloat(const char* name, float value);
    void SetInt(const char* name, int32_t value);
    void SetDouble(const char* name, double value);
    void SetShort(const char* name, int16_t value);
    void SetInt64(const char* name, int64_t value);
    void SetString(const char* name, const char* text);
    void SetBlob(const char* name, const void* bytes, int length);

    bool GetFloat(const char* name, float* out) const;
    bool GetInt(const char* name, int32_t* out) const;
    bool GetDouble(const char* name, double* out) const;
    bool GetShort(const char* name, int16_t* out) const;
    bool GetInt64(const char* name, int64_t* out) const;
    bool GetString(const char* name, char* buffer, int size) const;
    bool GetBlob(const char* name, const uint8_t** bytes, int* length) const;

    int FindIndex(const char* name) const;
    bool Remove(const char* name);
    bool IsEmpty() const { return m_entries.empty(); }
    int GetEntryCount() const { return int(m_entries.size()); }
    void Clear();

    // Encoding and decoding.
    int GetBodySize() const;
    int GetChunkSize() const { return GetBodySize() + kChunkHeaderSize; }
    // The buffer holds the caller's header and room for GetChunkSize() bytes.
    int Serialize(uint8_t* buffer, bool totalIncludesHeader);
    // The same, refusing (-333) when the chunk would not fit the capacity given.
    int Serialize(uint8_t* buffer, size_t capacity, bool totalIncludesHeader);
    // Decodes a header and body of `length` bytes; a malformed body is refused with -2.
    int Parse(const uint8_t* buffer, size_t length, bool metadataOnly, bool totalIncludesHeader);
    int SaveFile(const char* path, uint32_t productCode, uint32_t typeCode);
    int LoadFile(const char* path, bool decode, bool metadataOnly);
    // version, presetId (32) and productCode are required; the other outputs may be null.
    int PeekFileHeader(const char* path, int16_t* version, char* presetId, int64_t* hash,
                       int16_t* nksVersion, char* author, char* company, char* bank,
                       char* description, char* category1, char* category2,
                       char* attributes, uint32_t* productCode);

private:
    struct SEntry
    {
        std::string name;   // empty: removed
        int kind = kChunkEntryNone;
        uint64_t slot = 0;
        std::vector<uint8_t> data;  // texts and blobs
    };

    SEntry* FindEntry(const char* name);
    const SEntry* FindEntry(const char* name) const;
    SEntry& EntryFor(const char* name, int kind);
    bool BlobLengthIs32() const { return m_currentProductCode == kProductCodeVL3; }
    bool IsAcceptedProduct(uint32_t code) const;
    int ReadFileIntoBuffer(const char* path);
    int ParseBody(const uint8_t* body, size_t bodySize, bool metadataOnly);
    void KeepEntry(const std::string& name, int kind, uint64_t slot, const uint8_t* data, size_t length);

    std::vector<uint8_t> m_buffer;
    uint32_t m_makerCode = kChunkMakerCode;
    uint32_t m_productCodes[5] = {};
    int m_productCodeCount = 0;
    uint32_t m_typeCodes[5] = {};
    int m_typeCodeCount = 0;
    uint32_t m_fileTypeCode = kChunkFileTypePreset;
    int m_formatVersion = 1;
    bool m_partial = false;
    int m_lastBodySize = 0;
    uint32_t m_currentProductCode = 0;
    int m_contentVersion = 0;
    int m_nksVersion = 0;
    int m_originVersion = 0;
    char m_loadName[64] = {};
    std::vector<SEntry> m_entries;
    std::map<std::string, int> m_map;
};

// Reads only the 56 header bytes: -5 when the file cannot be opened or is shorter.
int PeekChunkFileCodes(const char* path, uint32_t* maker, uint32_t* product, uint32_t* type,
                       uint32_t* fileType);
