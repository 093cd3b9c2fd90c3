// What the preset tree asks of the first generation's importer, whose node classes live in the
// content services: the holder root translates legacy parameter paths, and its oscillator and
// filter nodes name the current modules that take them over. The content services register the
// creator; without it no first-generation preset can be read.
#pragma once

class CChunkInstance;
class CParameterChunk;

class IFirstGenerationImporter
{
public:
    virtual void ClearParameterRenames() = 0;
    // The current dotted path recorded for a legacy path (no separators), or null.
    virtual const char* GetRenamedParameterPath(const char* legacyPath) const = 0;

protected:
    ~IFirstGenerationImporter() = default;
};

// A legacy oscillator or filter node: the current module (and modulator) it becomes.
class ILegacyModuleKind
{
public:
    // Writes the module key for the index into out (at least 32 bytes); leaves out untouched when
    // the legacy type has no current module.
    virtual void GetModuleKey(char* out, int index) const = 0;
    virtual int GetCurrentChunkType() const = 0;
    // Oscillators also yield a modulator; other nodes leave out untouched and answer -1.
    virtual void GetModulatorKey(char*, int) const {}
    virtual int GetModulatorChunkType() const { return -1; }

protected:
    ~ILegacyModuleKind() = default;
};

// Builds the holder root on the "Master" description of the first generation's set.
using FirstGenerationImporterCreator = CChunkInstance* (*)(CParameterChunk* description);
void SetFirstGenerationImporterCreator(FirstGenerationImporterCreator creator);
FirstGenerationImporterCreator GetFirstGenerationImporterCreator();
