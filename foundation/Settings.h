// Plain-text key=value settings files: a "Type=" line, a "Version=" line, then one key per
// line with one value or comma-separated columns; lines beginning with an apostrophe are
// comments. Keys keep the order in which they were first set.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr int32_t kSettingsStoreSize = 8192;
constexpr int32_t kSettingsMaxColumns = 256;

// One key with its columns; key and column texts share one store of 8192 bytes.
struct SSettingsEntry
{
    const char* key = nullptr;
    int32_t columnCount = 0;
    // Column pointers into the store, always followed by a null entry.
    std::vector<const char*> columns;
    std::vector<char> store;
};

class CSettingsFile
{
public:
    CSettingsFile(const char* type, const char* path);
    ~CSettingsFile();
    CSettingsFile(const CSettingsFile&) = delete;
    CSettingsFile& operator=(const CSettingsFile&) = delete;

    // 0 read (also an empty file), 1 the file does not open, 2 no path.
    int32_t Read(const char* path = nullptr);
    // Adds another file's key lines; "Type" and "Version" become ordinary keys there.
    // 0 read, 1 the file does not open.
    int32_t Merge(const char* path);
    // 0 written, 1 the file cannot be written, 2 no path. The file is replaced only once
    // the new text is completely written. Another running copy may have written the file since
    // this one read it: under a lock between processes the file is read again, and the keys this
    // copy did not change since its read take the file's values, so neither copy drops the other's
    // changes.
    int32_t Write(const char* path = nullptr, bool setPermissions = false);

    const char* GetPath() const { return m_path; }
    const char* GetType() const { return m_type; }
    void SetType(const char* type);
    // major * 256 + minor.
    int32_t GetVersion() const { return m_version; }
    void SetVersion(int32_t version) { m_version = version; }

    int32_t FindKey(const char* key) const;
    int32_t GetEntryCount() const { return static_cast<int32_t>(m_entries.size()); }
    const char* GetKeyAt(int32_t index) const;
    const char* GetValueAt(int32_t index) const;
    // Null-terminated column list.
    const char* const* GetColumnsAt(int32_t index) const;

    const char* GetString(const char* key) const;
    const char* const* GetColumns(const char* key) const;
    const char* GetColumn(const char* key, int32_t column) const;
    int32_t GetColumnInt(const char* key, int32_t column) const;
    int32_t GetInt(const char* key) const;
    float GetFloat(const char* key) const;

    // Splits the text at commas into trimmed columns; ignored for a null key, the key
    // "(null)", or a null or empty text.
    void SetString(const char* key, const char* text);
    void SetInt(const char* key, int32_t value);
    void SetFloat(const char* key, float value);

    // As the setters, but only when the key is absent or has no columns.
    void SetDefaultString(const char* key, const char* text);
    void SetDefaultInt(const char* key, int32_t value);
    void SetDefaultFloat(const char* key, float value);

    void RemoveKey(const char* key);

    // The keys prefix + two digits (00 up to count - 1) hold an unordered list: a write merges
    // them by value (another copy's additions stay, the ones this copy removed go) rather than
    // key by key, and numbers the list again from 00.
    void MergeKeysAsList(const char* prefix, int32_t count);

private:
    void Clear();
    int32_t ReadLines(const char* path, bool settingsHeader);
    bool HasColumns(const char* key) const;
    const SSettingsEntry* EntryFor(const char* key) const;
    std::map<std::string, std::string> Snapshot() const;
    std::string JoinedValue(const SSettingsEntry* entry) const;
    void TakeChangesFrom(const CSettingsFile& disk);
    bool IsListKey(const std::string& key) const;
    void TakeListChangesFrom(const std::map<std::string, std::string>& theirs);

    char m_path[512] = {};
    char m_type[64] = {};
    int32_t m_version = 256;
    std::vector<SSettingsEntry*> m_entries;
    // The key values as this copy last read or wrote them (its own), and the file they came from.
    std::map<std::string, std::string> m_baseline;
    std::string m_baselinePath;
    std::vector<std::pair<std::string, int32_t>> m_lists;
};

// True when the file opens and its first line holds "Type=" with the type text after it.
bool FileHasType(const char* path, const char* type);
