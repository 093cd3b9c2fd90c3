// A tuning scale: its degrees in cents and an optional keyboard mapping, from which the
// per-key pitch tables are built for a root key.
#pragma once
#include <cstdint>

constexpr int kMaxScaleNotes = 128;
constexpr int kMaxKeyboardMapEntries = 160;

// A Scala keyboard mapping (".kbm"); the whole record starts zeroed.
struct SKeyboardMapping
{
    int32_t formalOctaveDegree = 0;
    int32_t firstNote = 0;
    int32_t lastNote = 0;
    int32_t middleNote = 0;
    int32_t referenceNote = 0;
    float referenceFrequency = 0.0f;
    int32_t mapSize = 0;
    int32_t entries[kMaxKeyboardMapEntries] = {};
};

// True when the mapping can be used with a scale of noteCount degrees: at most 160 entries, and
// no entry (nor the formal octave) naming a degree past the scale's last one (noteCount). A map
// size of 0 is the linear mapping: one degree per key from the middle key.
bool IsKeyboardMappingUsable(const SKeyboardMapping& mapping, int noteCount);

// Sorts the first n values ascending; equal values keep their order.
void SortFloatsAscending(float* values, int n);

class CScale
{
public:
    // cents holds count + 1 values, the first 0. Takes ownership of the mapping (may be null).
    // The tables of every root key from 48 to 59 are built here, once: later calls only select
    // them, so the audio thread never allocates and instances with other roots never rewrite
    // tables another one reads.
    CScale(const char* name, const char* category, const char* description, int count, const float* cents,
           int rootNote, SKeyboardMapping* mapping, int keyboardMappingSetting);
    ~CScale();
    CScale(const CScale&) = delete;
    CScale& operator=(const CScale&) = delete;

    // Selects (or, for a root outside 48 to 59, builds) the 128-key tables of a root key; nothing
    // happens when the root is the one selected.
    void BuildKeyTables(int rootKey);
    void SetRootKey(int rootKey);

    const char* GetName() const { return m_name; }
    const char* GetCategory() const { return m_category; }
    const char* GetDescription() const { return m_description; }
    int GetNoteCount() const { return m_count; }
    float GetCents(int degree) const { return degree >= 0 && degree <= m_count ? m_cents[degree] : 0.0f; }
    float GetPeriodCents() const { return m_periodCents; }
    const SKeyboardMapping* GetKeyboardMapping() const { return m_mapping; }
    bool HasKeyboardMapping() const { return m_mapping != nullptr; }
    int GetRootNote() const { return m_rootNote; }
    int GetRootKey() const { return m_rootKey; }
    bool AreTablesValid() const { return m_tablesValid; }

    // Pitches per key in 1/128 semitone of the selected root (null before the first selection).
    const int32_t* GetSemitoneTable() const { return m_semitoneTable; }
    const int32_t* GetDegreeTable() const { return m_degreeTable; }
    const int32_t* GetSnappedTable() const { return m_snappedTable; }
    // The tables of a root key from 48 to 59 (others are clamped into that range), whatever root
    // is selected: what an instance with a root of its own reads.
    const int32_t* GetSemitoneTable(int rootKey) const { return TablesOf(rootKey).semitone; }
    const int32_t* GetDegreeTable(int rootKey) const { return TablesOf(rootKey).degree; }
    const int32_t* GetSnappedTable(int rootKey) const { return TablesOf(rootKey).snapped; }
    // The instance's table: one key per semitone up to 12 degrees, one key per degree above.
    const int32_t* GetPitchTable(int rootKey) const
    {
        return m_count <= 12 ? GetSemitoneTable(rootKey) : GetDegreeTable(rootKey);
    }
    // The marker of a key for the keyboard display: the semitone slot of a degree in the 12-key
    // layout (mode 1, 12 degrees or fewer), else 0 on the roots of the per-degree layout; -1
    // elsewhere.
    int GetMappedKey(int key, int mode) const;
    // The same marker for a root key from 48 to 59 (others are clamped into that range), whatever
    // root is selected: what a display of a root of its own reads without touching the selection.
    int GetMappedKey(int key, int mode, int rootKey) const
    {
        if (key < 0 || key > 127 || !m_tables)
            return -1;
        const STables& t = TablesOf(rootKey);
        return m_count <= 12 && mode == 1 ? t.semitoneMarkers[key] : t.degreeMarkers[key];
    }

    // Note lock: a key moved down onto the nearest degree at or below it, within the octave
    // of the root; scales of 12 or more degrees leave every key as it is. May leave 0..127.
    int QuantizeKey(int key, int rootKey) const;
    int QuantizeKey(int key) const { return QuantizeKey(key, m_rootKey >= 0 ? m_rootKey : 48); }
    // For each semitone above the root, the semitone of the nearest degree at or below it.
    int GetSemitoneDegree(int semitone) const { return m_semitoneDegreeMap[((semitone % 12) + 12) % 12]; }

private:
    struct STables
    {
        int32_t semitone[128];
        int32_t degree[128];
        int32_t snapped[128];
        int32_t semitoneMarkers[128];
        int32_t degreeMarkers[128];
    };
    static constexpr int kFirstRootKey = 48;
    static constexpr int kRootKeys = 12;

    const STables& TablesOf(int rootKey) const;
    void Build(STables& t, int rootKey) const;
    void BuildSnapped(STables& t, int rootKey) const;

    char m_name[64] = {};
    char m_category[64] = {};
    char m_description[128] = {};
    int m_count = 0;
    float m_cents[129] = {};
    float m_periodCents = 0.0f;
    int m_rootNote = 0;
    int m_keyboardMappingSetting = 0;
    int m_rootKey = -1;
    bool m_tablesValid = false;
    int m_semitoneDegreeMap[12] = {};
    SKeyboardMapping* m_mapping = nullptr;
    // Roots 48 to 59, then one set for any other root a caller selects.
    STables* m_tables = nullptr;
    const int32_t* m_semitoneTable = nullptr;
    const int32_t* m_degreeTable = nullptr;
    const int32_t* m_snappedTable = nullptr;
    const int32_t* m_semitoneMarkers = nullptr;
    const int32_t* m_degreeMarkers = nullptr;
};
