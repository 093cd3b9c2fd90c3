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
