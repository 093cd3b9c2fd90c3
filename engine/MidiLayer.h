// The runtime of one layer: its voices, its modulation sources and their names.
// Only what the preset tree needs is declared so far.
#pragma once
#include "presettree/ChunkInstance.h"

class CParameterValueList;

class CMidiLayer : public CChunkObject
{
public:
    CMidiLayer(int layerIndex, CChunkInstance* layerNode);
    ~CMidiLayer() override;

    int GetLayerIndex() const { return m_layerIndex; }
    // Item 0 is "--" (none); item n + 1 names source number n.
    CParameterValueList* GetModulationSourceNames(bool force);
    // Source number of the source with that key; -1 for none or an unknown key.
    int FindModulationSourceIndex(const char* key) const;
    void InvalidateSourceNames() { m_namesChanged = true; }
    bool AreSourceNamesInvalid() const { return m_namesChanged; }
    // Module kind of the first generator of a source number (5 ADSR, 6 multistage); -1 when none.
    int GetSourceModuleKind(int sourceNumber) const;

private:
    int m_layerIndex;
    bool m_namesChanged = false;
    CParameterValueList* m_sourceNames;
};
