// The editor tree follows the preset tree: built whole with the root editor, and kept equal to
// it while layers and modules come, go and are replaced through the tree's notifications.
#include <gtest/gtest.h>

#include <typeinfo>

#include "gui/framework/BaseEditor.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulationMatrix.h"

using namespace framework_test;

namespace
{
// Null comes back in three cases: the layer is not a container, it has no child of that type, or
// the child found is not a collection. The second cast passes a null through, so callers need just
// one check.
CCollectionChunkInstance* Collection(CChunkInstance* layer, int type)
{
    auto* container = dynamic_cast<CContainerChunkInstance*>(layer);
    return container ? dynamic_cast<CCollectionChunkInstance*>(container->FindChildOfType(type)) : nullptr;
}

// Counts the calls it gets, so a test can tell how often a change was reported and not merely that
// it was. The two flags go straight to the base: the first asks for structure changes, the second
// for parameter changes.
class CRecordingListener : public CChunkListener
{
public:
    CRecordingListener(CChunkInstance* node, bool structure, bool parameters)
        : CChunkListener(node, structure, parameters)
    {
    }
    void OnChildAdded(CChunkInstance*) override { ++added; }
    void OnChildRemoved(CChunkInstance*) override { ++removed; }
    void OnChildReplaced(CChunkInstance*, CChunkInstance*) override { ++replaced; }
    void OnParameterChanged(CParameter*) override { ++changed; }
    // Adds both arguments to one total, so Notify(2, 3) shows as 5 and a lost argument would show
    // as 2 or 3.
    void OnNotify(int32_t a, int32_t b) override { notified += a + b; }
    int added = 0, removed = 0, replaced = 0, changed = 0, notified = 0;
};
}  // namespace

TEST(EditorTree, RootEditorBuildsTheWholeTree)
{
    SSynthFixture f;
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
    EXPECT_EQ(f.Root()->GetEditor(), f.editor.get());
    // A node without an editor class of its own gets the plain base.
    CChunkInstance* matrix = f.Root()->GetModMatrix();
    ASSERT_NE(matrix, nullptr);
    ASSERT_NE(matrix->GetEditor(), nullptr);
    // typeid on the dereferenced pointer gives the class of the object itself, so this demands
    // exactly CBaseEditor. A dynamic_cast would also pass for an editor derived from it.
    EXPECT_EQ(typeid(*EditorOf(matrix)), typeid(CBaseEditor));
    // Unbinding the root drops every editor and clears every node's binding.
    f.editor->SetChunk(nullptr);
    EXPECT_EQ(f.Root()->GetEditor(), nullptr);
    EXPECT_EQ(matrix->GetEditor(), nullptr);
}

TEST(EditorTree, FollowsLayersAndModulesAddedRemovedAndReplaced)
{
    SSynthFixture f;
    CCollectionChunkInstance* layers = f.Root()->GetLayers();
    ASSERT_NE(layers, nullptr);
    // Taken before anything is added, so the later checks hold however many layers the fixture's
    // preset starts with.
    const int layerCount = layers->GetChildCount();

    CChunkInstance* added = layers->AddNewItem(CT_LAYER, -1, true, true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(layers->GetChildCount(), layerCount + 1);
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");

    CCollectionChunkInstance* sounds = Collection(added, CT_SYNTH_MODULES);
    ASSERT_NE(sounds, nullptr);
    ASSERT_NE(sounds->AddNewItem(CT_DIGITAL_FILTER, -1, true, true), nullptr);
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
    CCollectionChunkInstance* modules = Collection(added, CT_MODULATION_SOURCES);
    ASSERT_NE(modules, nullptr);
    // Created after the filter was added and bound to the modulation sources alone, so its count
    // starts with the LFO below.
    CRecordingListener listener(modules, true, false);
    CChunkInstance* lfo = modules->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(listener.added, 1);
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");

    // Replacement: the new node comes in at the end, then takes the old one's place.
    CChunkInstance* noise = modules->AddNewItem(CT_NOISE_LFO, -1, true, true);
    ASSERT_NE(noise, nullptr);
    // Read before the replacement, while the LFO still holds its place in the collection.
    const int lfoIndex = lfo->GetIndex();
    modules->LockTree();
    modules->ReplaceChild(lfo, noise, true);
    modules->UnlockTree();
    EXPECT_EQ(noise->GetIndex(), lfoIndex);
    EXPECT_EQ(listener.replaced, 1);
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");

    modules->RemoveItem(noise, true, true);
    // Still one after both the replacement and this removal: had ReplaceChild also been reported
    // as a removal of the LFO, the count would be two.
    EXPECT_EQ(listener.removed, 1);
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");

    // The layer goes with the filter still inside it, so the editors of a whole branch have to go
    // with it.
    layers->RemoveItem(added, true, true);
    EXPECT_EQ(layers->GetChildCount(), layerCount);
    EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "");
}

TEST(EditorTree, ListenersKeepOneEntryAndHearOnlyWhatTheyAskFor)
{
    SSynthFixture f;
    CChunkInstance* layer = f.Root()->GetLayerNode(0);
    ASSERT_NE(layer, nullptr);
    CBaseEditor* editor = EditorOf(layer);
    ASSERT_NE(editor, nullptr);
    // The layer's editor may have listeners of its own already, so the counts below are checked
    // relative to this one.
    const int before = editor->GetListenerCount();
    CRecordingListener structure(layer, true, false);
    CRecordingListener parameters(layer, false, true);
    editor->AddListener(&structure, false, true);  // already there: the first flags stay
    EXPECT_EQ(editor->GetListenerCount(), before + 2);
    editor->NotifyParameterChanged(layer->GetParameter(0));
    // With the flags of the second AddListener call this listener would have heard the change, so
    // zero shows that they were not taken over.
    EXPECT_EQ(structure.changed, 0);
    EXPECT_EQ(parameters.changed, 1);
    editor->Notify(2, 3);
    // Notify passes by both flags: the structure listener and the parameter listener each receive
    // 2 + 3 = 5.
    EXPECT_EQ(structure.notified, 5);
    EXPECT_EQ(parameters.notified, 5);
    // A removal that finds no child editor only tells the listeners.
    editor->OnChildRemoved(f.Root()->GetModMatrix());
    // The matrix hangs under the root and not under this layer, so the layer's editor has no child
    // editor for it and the tree itself stays as it was.
    EXPECT_EQ(structure.removed, 1);
    EXPECT_EQ(parameters.removed, 0);
    {
        // The constructor registers with the node's editor and the destructor unregisters at the
        // end of this block, so the count goes to three above the start and back to two.
        CRecordingListener gone(layer, true, true);
        EXPECT_EQ(editor->GetListenerCount(), before + 3);
    }
    EXPECT_EQ(editor->GetListenerCount(), before + 2);
}

TEST(EditorTree, ListenerOfARemovedNodeIsToldAndForgetsIt)
{
    SSynthFixture f;
    CCollectionChunkInstance* layers = f.Root()->GetLayers();
    CChunkInstance* added = layers->AddNewItem(CT_LAYER, -1, true, true);
    ASSERT_NE(added, nullptr);
    CRecordingListener listener(added, true, true);
    EXPECT_EQ(listener.GetListenedChunk(), added);
    layers->RemoveItem(added, true, true);
    // The removed node's editor went and told its listeners; the listener's destructor then
    // has nothing to unregister from.
    EXPECT_EQ(listener.GetListenedChunk(), nullptr);
}

TEST(EditorTree, FollowsEffectSlotTypeChanges)
{
    SSynthFixture f;
    CChunkInstance* layer = f.Root()->GetLayerNode(0);
    auto* rack = dynamic_cast<CContainerChunkInstance*>(dynamic_cast<CContainerChunkInstance*>(layer)->FindChild("lfx"));
    ASSERT_NE(rack, nullptr);
    CParameter* slot = rack->FindParameter("i1");
    ASSERT_NE(slot, nullptr);
    CRecordingListener listener(rack, true, false);
    const int children = rack->GetChildCount();
    // childDelta is measured from the count before the first step, not from the previous step.
    // Changing Distortion to Phaser therefore keeps it at 1, as one effect leaves and another
    // comes.
    struct SStep
    {
        int type;
        int childDelta;
    };
    // Empty to Distortion, Distortion to Phaser, Phaser to empty.
    for (const SStep& step : {SStep{1, 1}, SStep{4, 1}, SStep{0, 0}})
    {
        rack->LockTree();
        slot->SetValue(float(step.type), true, false);
        rack->UnlockTree();
        EXPECT_EQ(rack->GetChildCount(), children + step.childDelta) << "type " << step.type;
        EXPECT_EQ(CompareEditorTree(f.Root(), f.editor.get()), "") << "type " << step.type;
    }
    // The first step adds, the second removes and adds, the third removes: two of each. A type
    // change is thus reported as a removal plus an addition.
    EXPECT_EQ(listener.added, 2);
    EXPECT_EQ(listener.removed, 2);
}
