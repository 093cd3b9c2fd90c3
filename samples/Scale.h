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

// True when the mapping can be used with a scale of noteCount degrees: 1 to 160 entries, and
// no entry (nor the formal octave) naming a degree past the scale's last one (noteCount).
bool IsKeyboardMappingUsable(const SKeyboardMapping& mapping, int noteCount);

class CScale
{
public:
    // cents holds count + 1 values, the first 0. Takes ownership of the mapping (may be null).
    CScale(const char* name, const char* category, const char* description, int count, const float* cents,
           int rootNote, SKeyboardMapping* mapping, int keyboardMappingSetting);
    ~CScale();
    CScale(const CScale&) = delete;
    CScale& operator=(const CScale&) = delete;

    // Rebuilds the 128-key tables for a root key (48 to 59 for C to B).
    void BuildKeyTables(int rootKey);

    const char* GetName() const { return m_name; }
    const char* GetCategory() const { return m_category; }
    const char* GetDescription() const { return m_description; }
    int GetNoteCount() const { return m_count; }
    float GetCents(int degree) const { return degree >= 0 && degree <= m_count ? m_cents[degree] : 0.0f; }
    const SKeyboardMapping* GetKeyboardMapping() const { return m_mapping; }
    int GetRootNote() const { return m_rootNote; }
    int GetRootKey() const { return m_rootKey; }

    // Note lock: a key moved down onto the nearest degree at or below it, within the octave
    // of the root; scales of 12 or more degrees leave every key as it is. May leave 0..127.
    int QuantizeKey(int key, int rootKey) const;
    int QuantizeKey(int key) const { return QuantizeKey(key, m_rootKey >= 0 ? m_rootKey : 48); }
    // For each semitone above the root, the semitone of the nearest degree at or below it.
    int GetSemitoneDegree(int semitone) const { return m_semitoneDegreeMap[((semitone % 12) + 12) % 12]; }

private:
    char m_name[64] = {};
    char m_category[64] = {};
    char m_description[128] = {};
    int m_count = 0;
    float m_cents[129] = {};
    int m_rootNote = 0;
    int m_keyboardMappingSetting = 0;
    int m_rootKey = -1;
    int m_semitoneDegreeMap[12] = {};
    SKeyboardMapping* m_mapping = nullptr;
};
