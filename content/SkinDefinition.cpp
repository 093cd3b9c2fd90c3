/*
 * Fills a skin's fields either from attributes found in one line of text or by copying another
 * skin and replacing its scale, and orders skins for sorting. Both constructors finish by building
 * the display name, so it agrees with the name and scale.
 */
#include "content/SkinDefinition.h"

#include "foundation/Files.h"
#include "foundation/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// name, "-", the scale text and "%", at most 63 characters.
void BuildDisplayName(char* out, const char* name, const char* scale)
{
    StrCopy(out, name, 63);
    StrAppend(out, "-", 63);
    StrAppend(out, scale, 63);
    StrAppend(out, "%", 63);
}
} // namespace

CSkinDefinition::CSkinDefinition(const char* path)
{
    FILE* file = path ? OpenStdioFile(path, "r") : nullptr;
    if (!file)
        return;
    char line[1024] = {};
    // At most 1023 characters of the line are read, so attributes beyond that are not seen. A
    // failed read leaves an empty text to search.
    if (!std::fgets(line, sizeof(line), file))
        line[0] = 0;
    std::fclose(file);
    char scale[64] = {};
    char version[64] = {};
    GetQuotedAttribute(line, "name", m_name, 63);
    GetQuotedAttribute(line, "application", m_application, 63);
    GetQuotedAttribute(line, "scaleFactor", scale, 63);
    GetQuotedAttribute(line, "chunkVersion", version, 63);
    // atoi gives 0 for a text without a leading number, so the header's defaults 100 and 57 are
    // kept only when the file did not open.
    m_scaleFactor = std::atoi(scale);
    m_chunkVersion = std::atoi(version);
    BuildDisplayName(m_displayName, m_name, scale);
}

CSkinDefinition::CSkinDefinition(const CSkinDefinition& source, int scaleFactor) : CSortable()
{
    std::memcpy(m_name, source.m_name, sizeof(m_name));
    std::memcpy(m_application, source.m_application, sizeof(m_application));
    m_chunkVersion = source.m_chunkVersion;
    m_scaleFactor = scaleFactor;
    char scale[16];
    IntToText(scaleFactor, scale, 10);
    // "Dark" at 150 becomes "Dark-150%".
    BuildDisplayName(m_displayName, m_name, scale);
}

int CSkinDefinition::Compare(const CSortable* other) const
{
    const auto* skin = static_cast<const CSkinDefinition*>(other);
    const int byName = std::strcmp(m_name, skin->m_name);
    if (byName != 0)
        return byName < 0 ? -1 : 1;
    if (m_scaleFactor != skin->m_scaleFactor)
        return m_scaleFactor < skin->m_scaleFactor ? -1 : 1;
    return 0;
}
