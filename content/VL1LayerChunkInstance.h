// Holder root of a first-generation preset: the old product's single layer with its modules and
// effects, read from the preset's named values (legacy key paths such as o1pt, e3at, mvlm), and
// the register of which legacy parameter became which current one while a layer takes it over.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "content/VL1NodeBase.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/FirstGenerationImport.h"

class CVL1LayerChunkInstance : public TVL1ChunkInstance<CContainerChunkInstance>,
                               public IParameterRenameRecord,
                               public IFirstGenerationImporter
{
public:
    static constexpr int kParameterCount = 26;
    static constexpr int kPathChars = 32;

    explicit CVL1LayerChunkInstance(CParameterChunk* description);
    ~CVL1LayerChunkInstance() override;

    void RegisterParameters() override { RegisterCells(); }
    // The first two characters name a child, which gets the rest; else the holder's own ids.
    CParameter* FindParameter(const char* path) override;
    void UpgradeFromVersion(int version) override;

    void AddParameterRename(CParameter* legacy, CParameter* current) override { AddParameterRename(legacy, current, false); }
    void AddParameterRename(CParameter* legacy, CParameter* current, bool copyValue);
    const char* GetRenamedParameterPath(const char* legacyPath) const override;
    void ClearParameterRenames() override;
    int GetRenameCount() const { return int(m_legacyPaths.size()); }

    // The engine's voice limit, a quarter of which caps the legacy voice count.
    static void SetVoiceLimit(int voices);

private:
    using Path = std::array<char, kPathChars + 1>;
    std::vector<Path> m_legacyPaths;
    std::vector<Path> m_currentPaths;
    std::map<uint32_t, int> m_renames;
};

// Lets the preset tree build holders over the "VelmoraOne" set; voiceLimit is the engine's.
void RegisterFirstGenerationImporter(int voiceLimit);
