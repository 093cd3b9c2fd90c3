/*
 * Turns a fixed table of intervals into chord definitions and uses them to name a set of notes.
 * NameChord asks every definition for an exact match first and then for an inversion, and GetName
 * writes the root and an alias for the first one that agrees. Definition order therefore decides
 * between chords that share the same notes.
 */
#include "engine/ChordDefinition.h"

#include "foundation/Text.h"

#include <cstring>

namespace {

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

struct SBuiltInChord
{
    const char* names;
    int count;
    int32_t intervals[4];
};

// The position here is the index CreateBuiltInChord takes and decides ties, so moving a row can
// change names. Unused interval slots stay 0 and count says how many are valid.
const SBuiltInChord kChords[] = {
    {"2", 2, {0, 2}},
    {"m3", 2, {0, 3}},
    {"M3", 2, {0, 4}},
    {"4", 2, {0, 5}},
    {"5", 2, {0, 7}},
    {"m6", 2, {0, 8}},
    {"M6", 2, {0, 9}},
    {"m7", 2, {0, 10}},
    {"M7", 2, {0, 11}},
    {"Major, maj", 3, {0, 4, 7}},
    {"Minor, min", 3, {0, 3, 7}},
    {"Augmented, aug", 3, {0, 4, 8}},
    {"Mb5", 3, {0, 4, 6}},
    {"Diminished, dim", 3, {0, 3, 6}},
    {"sus2", 3, {0, 2, 7}},
    {"sus4", 3, {0, 5, 7}},
    {"add9", 4, {0, 4, 7, 14}},
    {"madd9", 4, {0, 3, 7, 14}},
    {"maj6", 4, {0, 4, 7, 9}},
    {"min6", 4, {0, 3, 7, 9}},
    {"7", 4, {0, 4, 7, 10}},
    {"maj7", 4, {0, 4, 7, 11}},
    {"min7", 4, {0, 3, 7, 11}}, // minor with the major seventh
};

} // namespace

CChordDefinition::CChordDefinition(const char* names, const int32_t* intervals, int count)
{
    m_noteCount = count < 0 ? 0 : (count > kMaxNotes ? kMaxNotes : count);
    for (int i = 0; i < m_noteCount; ++i)
        m_intervals[i] = intervals[i];

    // The aliases are split in a writable copy, which leaves the caller's string alone. An empty
    // string gives no alias, and the name is then the bare note.
    char text[128];
    StrCopy(text, names, 127);
    char* tokens[kMaxNames + 1] = {};
    const int found = text[0] ? SplitString(text, ',', tokens, kMaxNames + 1) : 0;
    for (int i = 0; i < found && i < kMaxNames; ++i)
    {
        m_names[m_nameCount] = new char[kNameChars + 1];
        StrCopy(m_names[m_nameCount], TrimText(tokens[i]), kNameChars);
        m_nameLengths[m_nameCount] = static_cast<int32_t>(strlen(m_names[m_nameCount]));
        ++m_nameCount;
    }
}

CChordDefinition::~CChordDefinition()
{
    for (char* name : m_names)
        delete[] name;
}

bool CChordDefinition::Matches(const int* notes, int count) const
{
    if (count != m_noteCount)
        return false;
    for (int i = 0; i < count; ++i)
        if (notes[i] != m_intervals[i])
            return false;
    return true;
}

bool CChordDefinition::Recognize(const int* notes, int count, int* inversion) const
{
    if (inversion)
        *inversion = -1;
    if (count != m_noteCount || count <= 0)
        return false;
    for (int i = 0; i < count; ++i)
    {
        bool match = true;
        for (int j = 0; j < count && match; ++j)
        {
            // Measures the chord from its i-th note, lifting the notes below it by an octave.
            // Major {0, 4, 7} from i = 1 gives 0, 3, 8, which fits 64, 67, 72.
            int c = m_intervals[(i + j) % count] - m_intervals[i];
            if (c < 0)
                c += 12;
            match = c == notes[j] - notes[0];
        }
        if (match)
        {
            if (inversion)
                *inversion = i;
            return true;
        }
    }
    return false;
}

void CChordDefinition::GetName(int root, char* dest, int size) const
{
    if (!dest)
        return;
    // Done before the size check because dest holds size + 1 bytes, so a size of 0 still has room
    // for the terminator.
    dest[0] = 0;
    if (size <= 0)
        return;
    // The second modulo handles negative roots: -1 becomes 11, which is B.
    const char* note = kNoteNames[((root % 12) + 12) % 12];
    const int noteLength = static_cast<int>(strlen(note));
    // Starts at the last alias as the fallback, or -1 without aliases. With "Major, maj" on C#,
    // size 5 picks "maj" and size 4 cuts it to "C#ma".
    int pick = m_nameCount - 1;
    for (int i = 0; i < m_nameCount; ++i)
        if (noteLength + m_nameLengths[i] <= size)
        {
            pick = i;
            break;
        }
    StrCopy(dest, note, size);
    if (pick >= 0)
        StrAppend(dest, m_names[pick], size);
}

int GetBuiltInChordCount()
{
    return static_cast<int>(sizeof(kChords) / sizeof(kChords[0]));
}

// The caller owns the returned object; an index outside the table gives null.
CChordDefinition* CreateBuiltInChord(int index)
{
    if (index < 0 || index >= GetBuiltInChordCount())
        return nullptr;
    return new CChordDefinition(kChords[index].names, kChords[index].intervals, kChords[index].count);
}

bool NameChord(CChordDefinition* const* definitions, int definitionCount, const int* notes, int count,
               char* dest, int size, const char* fallback)
{
    // For {0, 5, 7} this pass finds sus4 on C. Without it sus2, earlier in the built-in table,
    // would match as an inversion rooted on F.
    for (int i = 0; i < definitionCount; ++i)
        if (definitions[i]->Matches(notes, count))
        {
            definitions[i]->GetName(notes[0], dest, size);
            return true;
        }
    for (int i = 0; i < definitionCount; ++i)
    {
        int inversion = -1;
        if (definitions[i]->Recognize(notes, count, &inversion))
        {
            // In inversion i the root sits at count - i: for 64, 67, 72 that is notes[2].
            // Inversion 0 is separate, as count - 0 would read past the end.
            definitions[i]->GetName(notes[inversion == 0 ? 0 : count - inversion], dest, size);
            return true;
        }
    }
    if (dest && size > 0)
    {
        dest[0] = 0;
        if (fallback)
            StrCopy(dest, fallback, size);
    }
    return false;
}
