// An editor's structural edit, on the thread that makes it: within the scope, the voices'
// modules of module nodes the edit adds are left to be built when the outermost scope ends,
// after the edit let the tree go (aside, with the tree lock held only for the look and the
// placing), and the instance's layers follow the layer nodes the edit added or removed then.
#pragma once
#include "presettree/ContainerChunkInstance.h"

class CMidiSynthPlugin;

class CStructureEditScope
{
public:
    explicit CStructureEditScope(CMidiSynthPlugin* synth);
    ~CStructureEditScope();
    CStructureEditScope(const CStructureEditScope&) = delete;
    CStructureEditScope& operator=(const CStructureEditScope&) = delete;

private:
    CMidiSynthPlugin* m_synth;
    CMidiSynthPlugin* m_saved;
    // The nodes the edit makes are made with the render let in; they join under the whole lock.
    CItemsMadeBesideRenderScope m_itemsBesideRender;
};

// True on the thread of an open edit scope of the instance (outside the builds themselves).
bool DefersStructureBuilds(const CMidiSynthPlugin* synth);

// True on the thread of an open edit scope of the instance for its first few whole holds of the
// tree: each of those may wait for a block's end before it takes the tree.
bool TakesBlockGapTurn(const CMidiSynthPlugin* synth);

// Builds what the edits left: modules of the layers, then layers for the tree's layer nodes.
void BuildPendingStructure(CMidiSynthPlugin* synth);

// Everything is built in place within it, also inside an edit scope (a full sync of the layers).
class CStructureBuildScope
{
public:
    CStructureBuildScope();
    ~CStructureBuildScope();
    CStructureBuildScope(const CStructureBuildScope&) = delete;
    CStructureBuildScope& operator=(const CStructureBuildScope&) = delete;

private:
    CMidiSynthPlugin* m_saved;
};
