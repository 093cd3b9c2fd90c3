#include "engine/MidiLayer.h"

#include "presettree/ParameterValueList.h"

// No sources are registered yet: the names list holds only "none".
CMidiLayer::CMidiLayer(int layerIndex, CChunkInstance* layerNode)
    : CChunkObject(layerNode), m_layerIndex(layerIndex), m_sourceNames(new CParameterValueList())
{
    m_sourceNames->SetName("ModulationSources");
    m_sourceNames->InsertItem("--", nullptr, nullptr, "none", false, -1, -1);
}

CMidiLayer::~CMidiLayer() { delete m_sourceNames; }

CParameterValueList* CMidiLayer::GetModulationSourceNames(bool)
{
    m_namesChanged = false;
    return m_sourceNames;
}

int CMidiLayer::FindModulationSourceIndex(const char*) const { return -1; }

int CMidiLayer::GetSourceModuleKind(int) const { return -1; }
