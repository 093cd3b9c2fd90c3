// What a node's import of an earlier-generation node asks of that generation's import: the
// importer node records which legacy parameter became which current one (its value and its
// modulation routings follow), and a legacy filter node names its type and slope in the current
// lists. The import's own node classes live above the modules and implement these; a node that
// does not is treated as missing, and the step that needs it is skipped.
#pragma once
#include <initializer_list>

class CChunkInstance;
class CParameter;

class IParameterRenameRecord
{
public:
    virtual void AddParameterRename(CParameter* legacy, CParameter* current) = 0;

protected:
    ~IParameterRenameRecord() = default;
};

class ILegacyFilterTypes
{
public:
    // Integer steps of the current type and slope lists.
    virtual int GetCurrentFilterType() const = 0;
    virtual int GetCurrentSlope() const = 0;

protected:
    ~ILegacyFilterTypes() = default;
};

// The first generation's importer: the legacy node's parent (its layer). Null when missing.
IParameterRenameRecord* FindFirstGenerationImporter(CChunkInstance* legacy);
// The second generation's importer: the nearest ancestor that records renames (its Master).
IParameterRenameRecord* FindSecondGenerationImporter(CChunkInstance* legacy);
// Records, for each key both nodes hold, the legacy parameter as renamed to the current one of
// the same key; nothing without an importer.
void RecordParameterRenames(IParameterRenameRecord* importer, CChunkInstance* legacy, CChunkInstance* current,
                            std::initializer_list<const char*> keys);
