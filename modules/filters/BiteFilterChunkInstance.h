// The bite filter's node: the base filter parameters and the kind's own.
#pragma once
#include "modules/filters/BaseFilterChunkInstance.h"

template <class Owner>
struct SParameterRow;

// Holds the selections that CBiteFilter reads: the type chooses the response, the mode the
// saturator, and the character the resonance compensation table.
class CBiteFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    // Indexes continue after the 14 base parameters and must match the row table. kParameterCount
    // is therefore 21, the total with the base ones, and has to stay last.
    enum
    {
        kType = 14,
        kStoredBoost,
        kCharacter,
        kMode,
        kVintageAmount,
        kVintagePreset,
        kParameterCount,
    };

    CBiteFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    bool CopyFrom(CChunkInstance* other) override;
    int GetFilterType() const override { return m_ft.GetIntValue(); }
    int GetFilterMode() const override { return m_am.GetIntValue(); }

    // Read as an on/off switch when a block is prepared.
    CParameter* GetCharacterParameter() { return &m_ac; }

private:
    CParameter m_ft, m_bo, m_ac, m_am;
    CModulateableParameter m_va;
    CParameter m_vp;
    static const SParameterRow<CBiteFilterChunkInstance> kParameterRows[];
};
