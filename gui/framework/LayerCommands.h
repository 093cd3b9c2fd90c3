// Commands on the modulation side of a preset tree: layers, a layer's modulation sources, the
// modulations of one parameter and single matrix entries. Each changes the tree only through the
// collection and matrix operations, under the tree lock, and keeps what it needs to go back.
#pragma once
#include <string>
#include <vector>

#include "gui/framework/CommandHistory.h"
#include "gui/framework/CommandTools.h"
#include "presettree/ModulationMatrix.h"

class CChunkObject;
class CCollectionChunkInstance;
class CComplexMidiSynthPreset;
class CMasterEditor;

class CAddLayerCommand : public CBaseCommand
{
public:
    explicit CAddLayerCommand(CCollectionChunkInstance* layers);
    bool Execute() override;
    bool Undo() override;
    CChunkInstance* GetLayer() const { return m_layer; }

private:
    CHeld<CCollectionChunkInstance> m_layers;
    CHeld<CChunkInstance> m_layer;
    CHeld<CChunkObject> m_runtime;
};

class CRemoveLayerCommand : public CBaseCommand
{
public:
    explicit CRemoveLayerCommand(CChunkInstance* layer);
    ~CRemoveLayerCommand() override;
    bool Execute() override;
    bool Undo() override;

private:
    CHeld<CContainerChunkInstance> m_layers;
    CHeld<CChunkInstance> m_layer;
    CHeld<CChunkObject> m_runtime;
    std::string m_predecessor;
    std::vector<CModMatrixEntryChunkInstance*> m_entries;  // each with a reference
};

class CAddModulationSourceCommand : public CBaseCommand
{
public:
    CAddModulationSourceCommand(CCollectionChunkInstance* sources, int chunkType);
    bool Execute() override;
    bool Undo() override;
    CChunkInstance* GetSource() const { return m_source; }

private:
    CHeld<CCollectionChunkInstance> m_sources;
    int m_type;
    CHeld<CChunkInstance> m_source;
};

class CRemoveModulationSourceCommand : public CBaseCommand
{
public:
    CRemoveModulationSourceCommand(CMasterEditor* editor, CChunkInstance* source);
    bool Execute() override;
    bool Undo() override;

private:
    CMasterEditor* m_editor;
    CHeld<CContainerChunkInstance> m_sources;
    CHeld<CChunkInstance> m_source;
    std::string m_predecessor;
    CRemovedModulations m_modulations;
};

// Run once and never recorded: what it removes cannot be brought back.
class CRemoveUnusedModulationSourcesCommand : public CBaseCommand
{
public:
    CRemoveUnusedModulationSourcesCommand(CMasterEditor* editor, CChunkInstance* layer);
    bool Execute() override;
    bool Undo() override { return false; }

private:
    CMasterEditor* m_editor;
    CHeld<CChunkInstance> m_layer;
    bool m_firstRun = true;
};

class CAddParameterModulationCommand : public CBaseCommand
{
public:
    // sourceValue: source number + 1.
    CAddParameterModulationCommand(CMasterEditor* editor, CComplexMidiSynthPreset* preset, CParameter* target,
                                   int sourceValue);
    bool Execute() override;
    bool Undo() override;
    int GetEntryIndex() const { return m_entry; }

private:
    CMasterEditor* m_editor;
    CComplexMidiSynthPreset* m_preset;
    CParameter* m_target;
    CHeld<CChunkInstance> m_targetNode;
    int m_source;
    int m_entry = -1;
    // What the run changed: whether the routing existed already, whether its entry was appended
    // (else an empty entry was taken, whose values go back), and whether a macro label was set.
    bool m_existed = false;
    bool m_appended = false;
    SRoutingValues m_reusedValues;
    CStringParameter* m_label = nullptr;
};

class CRemoveParameterModulationCommand : public CBaseCommand
{
public:
    CRemoveParameterModulationCommand(CMasterEditor* editor, CComplexMidiSynthPreset* preset, CParameter* target,
                                      int slotIndex);
    bool Execute() override;
    bool Undo() override;

private:
    CMasterEditor* m_editor;
    CComplexMidiSynthPreset* m_preset;
    CParameter* m_target;
    CHeld<CChunkInstance> m_targetNode;
    int m_source = 0;  // entry units; 0 when the slot did not exist
    int m_entry = -1;
    SRoutingValues m_values;
};

class CClearParameterModulationsCommand : public CBaseCommand
{
public:
    CClearParameterModulationsCommand(CMasterEditor* editor, CComplexMidiSynthPreset* preset, CParameter* target);
    ~CClearParameterModulationsCommand() override;
    bool Execute() override;
    bool Undo() override;

private:
    CMasterEditor* m_editor;
    CComplexMidiSynthPreset* m_preset;
    CParameter* m_target;
    CHeld<CChunkInstance> m_targetNode;
    bool m_firstRun = true;
    std::vector<CModMatrixEntryChunkInstance*> m_entries;  // each with a reference
    std::vector<std::string> m_keys;
};

class CRemoveModMatrixEntryCommand : public CBaseCommand
{
public:
    explicit CRemoveModMatrixEntryCommand(CModMatrixEntryChunkInstance* entry);
    bool Execute() override;
    bool Undo() override;

private:
    CHeld<CContainerChunkInstance> m_matrix;
    CHeld<CChunkInstance> m_entry;
    std::string m_predecessor;
};

// Redraws the controls of a parameter in its node's editor; with a label, sets it first.
void InvalidateParameterControls(CParameter* parameter, const char* label);
