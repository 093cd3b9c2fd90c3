#include "samples/Scale.h"

#include "foundation/Text.h"

CScale::CScale(const char* name, const char* category, const char* description, int count, const float* cents,
               int rootNote, SKeyboardMapping* mapping, int keyboardMappingSetting)
    : m_rootNote(rootNote), m_keyboardMappingSetting(keyboardMappingSetting), m_mapping(mapping)
{
    StrCopy(m_name, name ? name : "", 63);
    StrCopy(m_category, category ? category : "", 63);
    StrCopy(m_description, description ? description : "", 127);
    m_count = count < 0 ? 0 : (count > 128 ? 128 : count);
    for (int i = 0; cents && i <= m_count; ++i)
        m_cents[i] = cents[i];
    m_cents[0] = 0.0f;
    for (int i = 0; i < 12; ++i)
        m_semitoneDegreeMap[i] = m_count >= 12 ? i : -1;
    if (m_count < 12)
    {
        for (int i = 0; i < m_count; ++i)
        {
            const int slot = static_cast<int>(m_cents[i] * 0.01f + 0.49f);
            if (slot >= 0 && slot <= 11)
                m_semitoneDegreeMap[slot] = slot;
        }
        m_semitoneDegreeMap[0] = 0;
        for (int i = 1; i < 12; ++i)
            if (m_semitoneDegreeMap[i] < 0)
                m_semitoneDegreeMap[i] = m_semitoneDegreeMap[i - 1];
    }
}

int CScale::QuantizeKey(int key, int rootKey) const
{
    if (m_count >= 12)
        return key;
    // Floored division: keys below the root fall into the octave below, never a negative slot.
    const int base = ((rootKey % 12) + 12) % 12;
    const int d = key - base;
    const int octave = (d >= 0 ? d / 12 : -((-d + 11) / 12));
    const int semitone = d - octave * 12;
    return octave * 12 + m_semitoneDegreeMap[semitone] + base;
}

CScale::~CScale()
{
    delete m_mapping;
}

// The key tables are not built yet; only the root key is remembered.
void CScale::BuildKeyTables(int rootKey)
{
    m_rootKey = rootKey;
}

bool IsKeyboardMappingUsable(const SKeyboardMapping& mapping, int noteCount)
{
    if (mapping.mapSize <= 0 || mapping.mapSize > kMaxKeyboardMapEntries)
        return false;
    for (int i = 0; i < mapping.mapSize; ++i)
        if (mapping.entries[i] < 0 || mapping.entries[i] > noteCount)
            return false;
    return mapping.formalOctaveDegree >= 0 && mapping.formalOctaveDegree <= noteCount;
}
