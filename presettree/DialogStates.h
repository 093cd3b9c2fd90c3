// State nodes of the editor's windows and dialogs: plain nodes that own and register the
// parameters the windows' controls bind to. Their types and defaults come from the metadata.
#pragma once
#include <memory>
#include <vector>

#include "presettree/ChunkInstance.h"

// One parameter of a table-built node: its key and kind ('P' plain, 'S' text, 'T' target).
struct SNodeParameterKey
{
    const char* key;
    char kind;
};

// A node whose parameters are made and registered from a key table, in table order.
class CStateNodeChunkInstance : public CChunkInstance
{
public:
    CStateNodeChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                            const char* key, const char* name, const char* shortName, int layerIndex,
                            const SNodeParameterKey* keys, int count);
    ~CStateNodeChunkInstance() override;

    void RegisterParameters() override;
    int GetKeyCount() const { return m_count; }

private:
    const SNodeParameterKey* m_keys;
    int m_count;
    std::vector<std::unique_ptr<CParameter>> m_owned;
};

#define VELMORA_STATE_NODE(Class)                                                                              \
    class Class : public CStateNodeChunkInstance                                                              \
    {                                                                                                          \
    public:                                                                                                    \
        Class(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name, \
              const char* shortName = nullptr, int layerIndex = 0);                                           \
    };

VELMORA_STATE_NODE(CMainDialogChunkInstance)
VELMORA_STATE_NODE(CFileDialogChunkInstance)
VELMORA_STATE_NODE(CImportDialogChunkInstance)
VELMORA_STATE_NODE(CMidiBanksDialogChunkInstance)
VELMORA_STATE_NODE(CTaskDialogChunkInstance)
VELMORA_STATE_NODE(CWaveformEditorChunkInstance)
VELMORA_STATE_NODE(CWavetableEditorChunkInstance)
VELMORA_STATE_NODE(CAboutDialogChunkInstance)
VELMORA_STATE_NODE(CWaveformBrowserDialogChunkInstance)
VELMORA_STATE_NODE(CVoiceModifiersDialogChunkInstance)
VELMORA_STATE_NODE(CMasterSequenceDialogChunkInstance)
VELMORA_STATE_NODE(CSampleEditorChunkInstance)

#undef VELMORA_STATE_NODE

// Key table of a state node's chunk type (null when the type has none); for the metadata check.
const SNodeParameterKey* GetStateNodeKeys(int chunkType, int* count);
void RegisterStateNodeCreators();
