// A named chord or interval: its intervals above the root and up to four aliases. Names a set
// of notes in root position or in any inversion.
#pragma once

#include <cstdint>

class CChordDefinition
{
public:
    static constexpr int kMaxNotes = 4;
    static constexpr int kMaxNames = 4;
    static constexpr int kNameChars = 31;

    // names: the aliases separated by "," (each trimmed); intervals: count values, the first 0.
    CChordDefinition(const char* names, const int32_t* intervals, int count);
    ~CChordDefinition();
    CChordDefinition(const CChordDefinition&) = delete;
    CChordDefinition& operator=(const CChordDefinition&) = delete;

    int GetNoteCount() const { return m_noteCount; }
    int GetNameCount() const { return m_nameCount; }
    const char* GetAlias(int index) const { return index >= 0 && index < m_nameCount ? m_names[index] : ""; }
    // The values compared directly with the intervals.
    bool Matches(const int* notes, int count) const;
    // Notes ascending: true when they are an inversion of the chord (inversion 0 .. count - 1).
    bool Recognize(const int* notes, int count, int* inversion) const;
    // The root's note name and the first alias that fits size characters (else the last alias,
    // cut to fit); dest holds size + 1 bytes.
    void GetName(int root, char* dest, int size) const;

private:
    int32_t m_noteCount = 0;
    int32_t m_intervals[kMaxNotes] = {};
    int32_t m_nameCount = 0;
    char* m_names[kMaxNames] = {};
    int32_t m_nameLengths[kMaxNames] = {};
};

// The chord vocabulary in recognition order (the first match wins).
int GetBuiltInChordCount();
CChordDefinition* CreateBuiltInChord(int index);
// Names sorted notes with the definitions: exact intervals first, then inversions; false and
// the fallback (when given) copied when nothing matches. dest holds size + 1 bytes.
bool NameChord(CChordDefinition* const* definitions, int definitionCount, const int* notes, int count,
               char* dest, int size, const char* fallback);
