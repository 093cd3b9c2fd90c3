/*
 * Holds settings as an ordered list of entries, each a key with comma-separated columns, and moves
 * them to and from text files of "key=value" lines. Read fills the entries and records a baseline
 * of their values; Write compares that baseline with its own entries and with the file as it now
 * stands, so that changes made by another running copy are merged before the file is replaced.
 * Lookups go through FindKey, and new or changed values through SetString, which builds the
 * entries. Keys that form a numbered list must be registered with MergeKeysAsList before Write to
 * be merged as a set.
 */
#include "foundation/Settings.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace
{
constexpr int kLineSize = 8192;  // lines of at most 8191 characters

const char* SkipSpace(const char* text)
{
    // The cast matters: isspace is undefined for negative values, which a plain char gives for
    // bytes above 127 where char is signed.
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// The C runtime's text-to-integer rule (leading space, sign, digits), clamped to 32 bits.
int32_t ParseInt(const char* text)
{
    // Null gives 0, so GetInt and GetColumnInt return 0 for a missing key or column.
    if (!text)
        return 0;
    text = SkipSpace(text);
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9')
    {
        value = value * 10 + (*text++ - '0');
        // The cap is one above INT32_MAX so that INT32_MIN still fits once negated, and it stops
        // long digit runs from overflowing the 64-bit value. "-2147483648" comes out exactly,
        // while "99999999999" stays at 2147483648 here and is clamped to 2147483647 on return.
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

// The C runtime's text-to-double rule, independent of the process locale (hosts set theirs).
double ParseDouble(const char* text)
{
    if (!text)
        return 0.0;
    text = SkipSpace(text);
    // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
    if (*text == '+')
        ++text;
    // from_chars leaves this untouched when it finds no number or one out of range, so such text
    // reads as 0. Trailing text is ignored: "1.5 dB" gives 1.5.
    double value = 0.0;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

void TrimLineEnd(char* line)
{
    // Removes one line feed and then the carriage returns before it, so files with Windows line
    // ends read the same on systems that do not translate them.
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = 0;
    while (n > 0 && line[n - 1] == '\r')
        line[--n] = 0;
}
} // namespace

CSettingsFile::CSettingsFile(const char* type, const char* path)
{
    SetType(type);
    StrCopy(m_path, path, sizeof(m_path) - 1);
}

CSettingsFile::~CSettingsFile() { Clear(); }

// Frees the entries only; type, path, version, baseline and registered lists stay. Pointers
// obtained earlier from the getters point into the entries and are invalid afterwards.
void CSettingsFile::Clear()
{
    for (SSettingsEntry* entry : m_entries)
        delete entry;
    m_entries.clear();
}

void CSettingsFile::SetType(const char* type)
{
    StrCopy(m_type, type, sizeof(m_type) - 1);
    // The type is written on a line of its own: a line break in it would start another line,
    // and a carriage return at its end would be trimmed when the file is read back.
    for (char* c = m_type; *c; ++c)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
}

// Returns 0 when read, 1 when the file can't be opened and 2 when there is no path. A null path
// reads the remembered one again. The old entries are gone even when the read fails.
int32_t CSettingsFile::Read(const char* path)
{
    Clear();
    if (path)
        StrCopy(m_path, path, sizeof(m_path) - 1);
    if (!m_path[0])
        return 2;
    const int32_t result = ReadLines(m_path, true);
    m_baseline = Snapshot();
    // An empty baseline path after a failed read makes the next Write skip the merge, which
    // compares this path with its target.
    m_baselinePath = result == 0 ? m_path : "";
    return result;
}

std::string CSettingsFile::JoinedValue(const SSettingsEntry* entry) const
{
    // An entry without columns gives the same empty string as no entry.
    if (!entry || entry->columnCount == 0)
        return {};
    std::unique_ptr<char[]> joined(new char[kLineSize]);
    joined[0] = 0;
    JoinStringList(entry->columns.data(), ',', joined.get(), kLineSize - 1);
    return joined.get();
}

std::map<std::string, std::string> CSettingsFile::Snapshot() const
{
    std::map<std::string, std::string> values;
    // Entries without columns are left out, as Write leaves them out too; in the comparisons such
    // a key counts as absent.
    for (const SSettingsEntry* entry : m_entries)
        if (entry->columnCount > 0)
            values.emplace(entry->key, JoinedValue(entry));
    return values;
}

// Keys this copy left as it read them take the file's present value (or go with it).
void CSettingsFile::TakeChangesFrom(const CSettingsFile& disk)
{
    const std::map<std::string, std::string> mine = Snapshot();
    const std::map<std::string, std::string> theirs = disk.Snapshot();
    // The optional keeps "key absent" apart from any value, so additions and removals compare like
    // changes.
    auto valueIn = [](const std::map<std::string, std::string>& values, const std::string& key) {
        const auto it = values.find(key);
        return it == values.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    };
    std::vector<std::string> keys;
    for (const auto& [key, value] : theirs)
        keys.push_back(key);
    // Baseline keys are added because a key removed from the file shows up only there. A key in
    // both maps is handled twice, with the same outcome, since the three maps compared do not
    // change.
    for (const auto& [key, value] : m_baseline)
        keys.push_back(key);
    for (const std::string& key : keys)
    {
        // Numbered list keys are left to TakeListChangesFrom; taken one by one, entries that
        // merely moved to another number would mix.
        if (IsListKey(key))
            continue;
        const auto base = valueIn(m_baseline, key);
        const auto own = valueIn(mine, key);
        const auto other = valueIn(theirs, key);
        // Skipped when this copy changed the key or the file did not. With baseline 5, own 5 and
        // file 7, the 7 is taken; with own 6 and file 7, the 6 stays.
        if (own != base || other == base)
            continue;
        if (other)
            SetString(key.c_str(), other->c_str());
        else
            RemoveKey(key.c_str());
    }
}

void CSettingsFile::MergeKeysAsList(const char* prefix, int32_t count)
{
    // Capped at 100 because the keys carry two digits, 00 to 99. An empty prefix or a count below
    // 1 registers nothing.
    if (prefix && *prefix && count > 0)
        m_lists.emplace_back(prefix, std::min<int32_t>(count, 100));
}

bool CSettingsFile::IsListKey(const std::string& key) const
{
    // Needs the prefix plus exactly two digits: for the prefix "Item", "Item03" matches, "Item3"
    // and "Item003" do not.
    for (const auto& [prefix, count] : m_lists)
        if (key.size() == prefix.size() + 2 && key.compare(0, prefix.size(), prefix) == 0 &&
            std::isdigit(static_cast<unsigned char>(key[prefix.size()])) &&
            std::isdigit(static_cast<unsigned char>(key[prefix.size() + 1])))
            return true;
    return false;
}

// The list's values, merged as sets against this copy's baseline, this copy's order first.
void CSettingsFile::TakeListChangesFrom(const std::map<std::string, std::string>& theirs)
{
    const std::map<std::string, std::string> mine = Snapshot();
    for (const auto& [prefix, count] : m_lists)
    {
        // Collects the values in number order and passes over missing numbers, so a gap does not
        // end the list.
        auto values = [&prefix = prefix, count = count](const std::map<std::string, std::string>& from) {
            std::vector<std::string> list;
            for (int32_t i = 0; i < count; ++i)
            {
                char digits[8];
                std::snprintf(digits, sizeof(digits), "%02d", int(i));
                const auto it = from.find(prefix + digits);
                if (it != from.end())
                    list.push_back(it->second);
            }
            return list;
        };
        const std::vector<std::string> base = values(m_baseline), own = values(mine), other = values(theirs);
        auto contains = [](const std::vector<std::string>& list, const std::string& value) {
            return std::find(list.begin(), list.end(), value) != list.end();
        };
        // Kept: what both hold, what this copy added and what the other copy added; what either
        // took out since the baseline goes.
        std::vector<std::string> merged;
        // Example: baseline A B, own A C, file A B D. A is in both, C is new here, B was taken out
        // here and D is new in the file, giving A C D.
        for (const std::string& value : own)
            if ((contains(other, value) || !contains(base, value)) && !contains(merged, value))
                merged.push_back(value);
        // The other copy's additions only fill the room left up to count, so this copy's values
        // win when the list is full.
        for (const std::string& value : other)
            if (!contains(base, value) && !contains(merged, value) && int32_t(merged.size()) < count)
                merged.push_back(value);
        // An unchanged list keeps its entries, with their numbers and positions.
        if (merged == own)
            continue;
        // The old numbers are cleared first; otherwise a list that became shorter would keep stale
        // values at its end.
        for (int32_t i = 0; i < count; ++i)
        {
            char digits[8];
            std::snprintf(digits, sizeof(digits), "%02d", int(i));
            RemoveKey((prefix + digits).c_str());
        }
        for (size_t i = 0; i < merged.size(); ++i)
        {
            char digits[8];
            std::snprintf(digits, sizeof(digits), "%02d", int(i));
            SetString((prefix + digits).c_str(), merged[i].c_str());
        }
    }
}

// Lays the file's keys over the present entries, replacing equal keys. The baseline is not
// touched, so values that differ from it count as this copy's own changes at the next Write.
int32_t CSettingsFile::Merge(const char* path)
{
    if (!path || !*path)
        return 1;
    return ReadLines(path, false);
}

// With settingsHeader, "Version" and "Type" lines set the members; without it they are stored as
// ordinary keys.
int32_t CSettingsFile::ReadLines(const char* path, bool settingsHeader)
{
    FILE* file = OpenStdioFile(path, "r");
    if (!file)
        return 1;
    std::unique_ptr<char[]> line(new char[kLineSize]);
    while (std::fgets(line.get(), kLineSize, file))
    {
        TrimLineEnd(line.get());
        char* equals = std::strchr(line.get(), '=');
        // Skips lines starting with an apostrophe and lines without "=", key or value. The split
        // is at the first "=", so "a=b=c" gives key "a" and value "b=c".
        if (line[0] == '\'' || !equals || equals == line.get() || equals[1] == 0)
            continue;
        *equals = 0;
        const char* key = line.get();
        const char* value = equals + 1;
        if (settingsHeader && std::strcmp(key, "Version") == 0)
        {
            const char* point = std::strchr(value, '.');
            const int64_t major = ParseInt(value);
            const int64_t minor = point ? ParseInt(point + 1) : 0;
            // Major in the upper bits, minor in the low byte: "2.5" becomes 2 * 256 + 5 = 517,
            // which Write turns back into 2 and 5. A minor above 255 would carry into the major.
            m_version = static_cast<int32_t>(major * 256 + minor);
        }
        else if (settingsHeader && std::strcmp(key, "Type") == 0)
            SetType(value);
        else
            SetString(key, value);
    }
    std::fclose(file);
    return 0;
}

int32_t CSettingsFile::Write(const char* path, bool setPermissions)
{
    if (path)
        StrCopy(m_path, path, sizeof(m_path) - 1);
    if (!m_path[0])
        return 2;
    // Taken before the file is looked at and held until return, so that reading, merging and
    // replacing form one step for copies using the same lock.
    CFileLock lock(m_path);
    const bool existed = FileExists(m_path);
    std::map<std::string, std::string> own = Snapshot();
    // Merges only with a file this object has read or written before; at another path the existing
    // content is replaced by this copy's entries.
    if (existed && m_baselinePath == m_path)
    {
        CSettingsFile disk(m_type, m_path);
        if (disk.ReadLines(m_path, true) == 0)
        {
            TakeChangesFrom(disk);
            if (!m_lists.empty())
                TakeListChangesFrom(disk.Snapshot());
        }
    }

    std::string text;
    {
        char head[160];
        // The type must stay on the first line, the only one FileHasType reads.
        std::snprintf(head, sizeof(head), "Type=%s\nVersion=%d.%d\n", m_type, m_version >> 8, m_version & 255);
        text = head;
    }
    std::unique_ptr<char[]> joined(new char[kLineSize]);
    for (const SSettingsEntry* entry : m_entries)
    {
        // A key without columns would be a "key=" line, which no reader takes back.
        if (entry->columnCount == 0)
            continue;
        joined[0] = 0;
        JoinStringList(entry->columns.data(), ',', joined.get(), kLineSize - 1);
        text.append(entry->key).append("=").append(joined.get()).append("\n");
    }
    // A file that already holds these bytes is left alone: a quit saves the settings more than
    // once, and each replacement waits for the disk.
    bool same = false;
    if (existed)
    {
        char* current = nullptr;
        int64_t size = 0;
        if (ReadWholeFile(m_path, &current, &size))
            same = size == int64_t(text.size()) && std::memcmp(current, text.data(), text.size()) == 0;
        delete[] current;
    }
    // Written beside the file and moved over it at the end, so a failed write (a full disk)
    // leaves the previous settings in place.
    if (!same)
    {
        CWholeFileWriter writer(m_path);
        if (!writer.IsOpen() || !writer.Write(text.data(), text.size()) || !writer.Commit())
            return 1;
    }
    // What this copy holds stays its baseline: keys taken from the file above are another
    // copy's, and the next write takes that copy's newer values again.
    m_baseline = std::move(own);
    m_baselinePath = m_path;
    // Decided by the state before writing, so a file that was already there does not have its
    // permissions set here.
    if (!existed && setPermissions)
        SetSharedFilePermissions(m_path);
    return 0;
}

int32_t CSettingsFile::FindKey(const char* key) const
{
    if (!key)
        return -1;
    // A linear, case-sensitive search; the index found holds only until a key is removed.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (std::strcmp(m_entries[i]->key, key) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

const SSettingsEntry* CSettingsFile::EntryFor(const char* key) const
{
    const int32_t index = FindKey(key);
    return index < 0 ? nullptr : m_entries[static_cast<size_t>(index)];
}

const char* CSettingsFile::GetKeyAt(int32_t index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    return m_entries[static_cast<size_t>(index)]->key;
}

const char* CSettingsFile::GetValueAt(int32_t index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    // Valid even for an entry without columns: SetString ends each column list with a null
    // pointer, which is then returned.
    return m_entries[static_cast<size_t>(index)]->columns[0];
}

const char* const* CSettingsFile::GetColumnsAt(int32_t index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    // The list ends with a null pointer and stays valid until the key is set again or removed, or
    // the entries are cleared.
    return m_entries[static_cast<size_t>(index)]->columns.data();
}

const char* CSettingsFile::GetString(const char* key) const
{
    const SSettingsEntry* entry = EntryFor(key);
    return entry ? entry->columns[0] : nullptr;
}

const char* const* CSettingsFile::GetColumns(const char* key) const
{
    const SSettingsEntry* entry = EntryFor(key);
    return entry ? entry->columns.data() : nullptr;
}

const char* CSettingsFile::GetColumn(const char* key, int32_t column) const
{
    const SSettingsEntry* entry = EntryFor(key);
    if (!entry || column < 0 || column >= entry->columnCount)
        return nullptr;
    return entry->columns[static_cast<size_t>(column)];
}

int32_t CSettingsFile::GetColumnInt(const char* key, int32_t column) const { return ParseInt(GetColumn(key, column)); }
int32_t CSettingsFile::GetInt(const char* key) const { return ParseInt(GetString(key)); }
float CSettingsFile::GetFloat(const char* key) const { return static_cast<float>(ParseDouble(GetString(key))); }

void CSettingsFile::SetString(const char* key, const char* text)
{
    // Empty text is ignored and leaves the old value in place; RemoveKey is the way to delete one.
    if (!key || std::strcmp(key, "(null)") == 0 || !text || !*text)
        return;
    // A key must read back as itself: no "=" or line break in it, and room in the store.
    const size_t keyLength = std::strlen(key);
    if (keyLength == 0 || keyLength >= size_t(kSettingsStoreSize) || std::strpbrk(key, "=\r\n"))
        return;

    std::unique_ptr<char[]> value(new char[kLineSize]);
    StrCopy(value.get(), text, kLineSize - 1);
    // A line break inside a value would start a new line of the file.
    for (char* c = value.get(); *c; ++c)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    const int tokenCapacity = kLineSize / 2 + 2;
    std::vector<char*> tokens(static_cast<size_t>(tokenCapacity), nullptr);
    const int tokenCount = SplitString(value.get(), ',', tokens.data(), tokenCapacity);

    auto entry = std::make_unique<SSettingsEntry>();
    entry->store.insert(entry->store.end(), key, key + keyLength + 1);
    // Offsets are kept instead of pointers because the store may move as it grows. For key "Size"
    // and text "10,20" the store holds "Size", "10" and "20", each with its zero, and the offsets
    // are 5 and 8.
    std::vector<size_t> offsets;
    for (int i = 0; i < tokenCount && i < kSettingsMaxColumns; ++i)
    {
        const char* token = tokens[static_cast<size_t>(i)];
        if (!token || !*token)
            break;
        const size_t length = std::strlen(token);
        // Columns that no longer fit in the entry's store are left out.
        if (entry->store.size() + length + 1 > size_t(kSettingsStoreSize))
            break;
        offsets.push_back(entry->store.size());
        entry->store.insert(entry->store.end(), token, token + length + 1);
    }
    // Pointers into the store are taken only now that it has its final size; adding to it later
    // would break them.
    entry->key = entry->store.data();
    entry->columnCount = static_cast<int32_t>(offsets.size());
    for (size_t offset : offsets)
        entry->columns.push_back(entry->store.data() + offset);
    entry->columns.push_back(nullptr);

    // The new entry is complete before the old one is freed, so text may point into the value
    // being replaced. A replaced key keeps its position; a new one goes to the end.
    const int32_t index = FindKey(key);
    if (index >= 0)
    {
        delete m_entries[static_cast<size_t>(index)];
        m_entries[static_cast<size_t>(index)] = entry.release();
    }
    else
        m_entries.push_back(entry.release());
}

void CSettingsFile::SetInt(const char* key, int32_t value)
{
    // The longest value, "-2147483648", needs 12 bytes with its zero.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    SetString(key, text);
}

void CSettingsFile::SetFloat(const char* key, float value)
{
    char text[64];
    FormatValue(value, text, nullptr, 3, 0, sizeof(text) - 1, false, true);
    SetString(key, text);
}

bool CSettingsFile::HasColumns(const char* key) const
{
    const SSettingsEntry* entry = EntryFor(key);
    return entry && entry->columnCount > 0;
}

void CSettingsFile::SetDefaultString(const char* key, const char* text)
{
    // Defaults fill only keys that are missing or have no columns, so calling this after Read
    // keeps the file's values.
    if (!HasColumns(key))
        SetString(key, text);
}

void CSettingsFile::SetDefaultInt(const char* key, int32_t value)
{
    if (!HasColumns(key))
        SetInt(key, value);
}

void CSettingsFile::SetDefaultFloat(const char* key, float value)
{
    if (!HasColumns(key))
        SetFloat(key, value);
}

void CSettingsFile::RemoveKey(const char* key)
{
    const int32_t index = FindKey(key);
    if (index < 0)
        return;
    delete m_entries[static_cast<size_t>(index)];
    // Later entries move down by one, so a loop by index that removes keys must allow for it.
    m_entries.erase(m_entries.begin() + index);
}

bool FileHasType(const char* path, const char* type)
{
    if (!path || !*path || !type)
        return false;
    FILE* file = OpenStdioFile(path, "r");
    if (!file)
        return false;
    std::unique_ptr<char[]> line(new char[kLineSize]);
    bool found = false;
    if (std::fgets(line.get(), kLineSize, file))
    {
        const char* tag = std::strstr(line.get(), "Type=");
        // A substring test after the five characters of "Type=": a line "Type=UserPreset" also
        // matches the type "Preset".
        found = tag && std::strstr(tag + 5, type) != nullptr;
    }
    std::fclose(file);
    return found;
}
