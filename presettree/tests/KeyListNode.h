// A test node whose parameters are made and registered from a key list given at run time, in
// list order: stands in for nodes of earlier generations and for nodes a test shapes itself.
#pragma once
#include <memory>
#include <vector>

#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

// One parameter of a key list: its key and kind ('P' plain, 'S' text, 'T' target).
struct SNodeParameterKey
{
    const char* key;
    char kind;
};

class CTestKeyListNode : public CChunkInstance
{
public:
    CTestKeyListNode(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent, const char* key,
                     const char* name, const char* shortName, int layerIndex, const SNodeParameterKey* keys,
                     int count)
        : CChunkInstance(description, chunkType, kCategoryOther, parent, key, name, shortName, layerIndex, -1, -1, 0,
                         nullptr),
          m_keys(keys), m_count(count)
    {
        for (int i = 0; i < m_count; ++i)
        {
            switch (m_keys[i].kind)
            {
            case 'S': m_owned.push_back(std::make_unique<CStringParameter>()); break;
            case 'T': m_owned.push_back(std::make_unique<CModulationTargetParameter>()); break;
            default: m_owned.push_back(std::make_unique<CParameter>()); break;
            }
        }
        RegisterParameters();
    }

    void RegisterParameters() override
    {
        if (m_registeredParameters != 0)
            return;
        for (int i = 0; i < m_count; ++i)
            AddParameter(m_owned[size_t(i)].get(), m_keys[i].key);
        m_registeredParameters = GetParameterCount();
    }
    int GetKeyCount() const { return m_count; }

private:
    const SNodeParameterKey* m_keys;
    int m_count;
    std::vector<std::unique_ptr<CParameter>> m_owned;
};
