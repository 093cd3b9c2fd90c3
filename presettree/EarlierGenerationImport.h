// What a node's import of an earlier-generation node asks of that generation's import: the
// importer node records which legacy parameter became which current one (its value and its
// modulation routings follow), and a legacy filter node names its type and slope in the current
// lists. The import's own node classes live above the modules and implement these; a node that
// does not is treated as missing, and the step that needs it is skipped.
#pragma once
#include <cstdint>
#include <initializer_list>

class CChunkInstance;
class CParameter;
class QVChunkDataParser;

// One record of the second generation's modulation list, laid out like the matrix's entries.
struct SModMatrixEntry
{
    char sourceName[16] = {};
    char viaName[16] = {};
    char targetPath[32] = {};
    int16_t sourceValue = 0;
    int16_t viaValue = 0;
    int16_t t = 0;
    int16_t a = 0;
    int16_t c = 8192;
    int16_t reserved1 = 0;
    int16_t reserved2 = 128;
};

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

// A second-generation oscillator or filter node: the current module that takes it over.
class ILegacyModuleTarget
{
public:
    // The current module's key for the number (1 or 2), into a buffer of at least 32 characters.
    virtual void GetTargetKey(char* buffer, int number) const = 0;
    // Filters: 1 when the distortion stage comes before the filter, 2 after it, 0 without one.
    virtual int GetDistortionPosition() const { return 0; }

protected:
    ~ILegacyModuleTarget() = default;
};

// The first generation's importer: the legacy node's parent (its layer). Null when missing.
IParameterRenameRecord* FindFirstGenerationImporter(CChunkInstance* legacy);
// The second generation's importer: the nearest ancestor that records renames (its Master).
IParameterRenameRecord* FindSecondGenerationImporter(CChunkInstance* legacy);
// For each key both nodes hold, the current parameter of that key takes the legacy one's value
// and, with an importer, is recorded as its new path.
void RecordParameterRenames(IParameterRenameRecord* importer, CChunkInstance* legacy, CChunkInstance* current,
                            std::initializer_list<const char*> keys);

// What the root asks of the second generation's importer node (its legacy master).
class ISecondGenerationImporter
{
public:
    // Reads a stored preset of that generation into the legacy tree; false when its values fail.
    virtual bool ReadLegacyTree(QVChunkDataParser* parser, int version) = 0;
    virtual void ClearParameterRenames() = 0;
    // The current key path the legacy key path was taken over by, or null.
    virtual const char* FindRenamedPath(const char* oldPath) const = 0;
    virtual int GetMatrixEntryCount() const = 0;
    // Entry i; the caller keeps i below the count.
    virtual const SModMatrixEntry& GetMatrixEntry(int i) const = 0;
    virtual int GetPresetVersion() const = 0;

protected:
    ~ISecondGenerationImporter() = default;
};

// The content services enter the maker of the second generation's importer; the root calls it
// with itself as the parent-to-be. Null while none is entered or the set "Velmora" is missing.
using SecondGenerationImporterCreator = CChunkInstance* (*)(CChunkInstance* root);
void SetSecondGenerationImporterCreator(SecondGenerationImporterCreator creator);
CChunkInstance* CreateSecondGenerationImporterNode(CChunkInstance* root);
