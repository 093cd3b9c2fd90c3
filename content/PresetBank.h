// One preset bank file (".vlpb"): header, directory and the scrambled preset payloads.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/Sortable.h"

class CProduct;

// One directory entry, always held in its largest (3268-byte) form.
struct SBankDirectoryEntry
{
    char name[64];
    char presetId[32];
    char author[64];
    uint32_t payloadOffset;
    int32_t payloadSize;
    uint64_t presetHash;
    uint64_t checksum;
    char categories[1024];
    char styles[1024];
    char attributes[1024];
    int32_t chunkVersion;
    int32_t modificationTime;
    int32_t nksVersion;
};

class CPresetBank : public CSortable
{
public:
    CPresetBank();
    ~CPresetBank() override;
    CPresetBank(const CPresetBank&) = delete;
    CPresetBank& operator=(const CPresetBank&) = delete;

    bool Load(const char* path);
    bool Read(const char* path);

    int GetResultCode() const { return m_resultCode; }
    const char* GetPath() const { return m_path; }
    const char* GetFileTitle() const { return m_fileTitle; }
    const char* GetDisplayName() const { return m_displayName; }
    const char* GetBankName() const { return m_bankName; }
    const char* GetProductId() const { return m_productId; }
    const char* GetAuthor() const { return m_author; }
    const char* GetCompany() const { return m_company; }
    const char* GetEditionTag() const { return m_editionTag; }
    uint32_t GetFormatVersion() const { return m_formatVersion; }
    uint32_t GetKeySeed() const { return m_seed; }
    bool IsOpenBank() const;
    uint64_t GetStoredChecksum() const { return m_storedChecksum; }
    uint64_t GetComputedChecksum() const { return m_computedChecksum; }

    int GetPresetCount() const { return static_cast<int>(m_entries.size()); }
    const SBankDirectoryEntry* GetPresetEntry(int index) const;
    int FindPresetIndex(const char* name) const;
    // The unscrambled preset bytes (the entry's payload size), owned by the bank; null when
    // the payload cannot be read whole.
    const uint8_t* GetPresetData(int index);
    const uint8_t* GetPresetDataByName(const char* name);

    CProduct* GetProduct() const;
    bool HasPreviews() const;
    int Compare(const CSortable* other) const override;

    // An existing file of a preset's name is left alone (and the export reports false) unless
    // replaceExisting; true when every preset was written whole.
    bool ExportPresets(const char* folder, bool asReference, const char* editionTag, bool replaceExisting = false);
    // A whole version-6 bank image in a new buffer (delete[]); false and no buffer when a
    // payload cannot be read.
    bool Serialize(uint8_t** out, int64_t* size);
    void ExtractPresets(const char* folder, const char* name, int flag);
    void CreatePreviews(const char* folder);

private:
    void Reset();

    char m_path[512] = {};
    char m_fileTitle[64] = {};
    char m_displayName[64] = {};
    int m_resultCode = 24;
    uint8_t m_header[3164] = {};
    uint32_t m_formatVersion = 0;
    uint64_t m_storedChecksum = 0;
    char m_productId[64] = {};
    char m_bankName[64] = {};
    char m_author[64] = {};
    char m_company[64] = {};
    char m_editionTag[64] = {};
    uint32_t m_seed = 0;
    uint8_t* m_keyStream = nullptr;
    uint64_t m_computedChecksum = 0;
    int64_t m_fileSize = 0;
    std::vector<SBankDirectoryEntry*> m_entries;
    std::vector<uint8_t*> m_data;
    std::map<uint32_t, int> m_nameIndex;
};
