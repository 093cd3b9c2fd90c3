#include <cstring>
#include <string>

#include "TestNodes.h"
#include "foundation/Stream.h"

using namespace testnodes;

namespace
{
class CollectionTest : public NodeTest
{
protected:
    void SetUp() override
    {
        NodeTest::SetUp();
        root = new CTestRoot(set->GetMasterChunk());
        // The collection sits below an attached container so that its items register up the tree.
        holder = new CTestSimpleNode(Chunk("Echo"), root, "H");
        root->AddChild(holder, false, -1);
        holder->Release();
        layers = new CCollectionChunkInstance(Chunk("Layers"), CT_LAYERS, kCategoryCollection, holder, "LY", "Layers",
                                              nullptr, 0, nullptr);
        holder->AddChild(layers, false, -1);
        layers->Release();
    }
    void TearDown() override
    {
        root->Release();
        NodeTest::TearDown();
    }
    std::string Keys()
    {
        char keys[1024];
        layers->GetKeyList(keys, sizeof(keys));
        return keys;
    }

    CTestRoot* root = nullptr;
    CTestSimpleNode* holder = nullptr;
    CCollectionChunkInstance* layers = nullptr;
};
}  // namespace

TEST_F(CollectionTest, ItemsAreNumberedFromTemplates)
{
    EXPECT_EQ(CT_LAYER, layers->GetDefaultItemType());
    EXPECT_EQ(1, layers->GetNumberOfItems());
    layers->AddNewItems(3, false, true);
    EXPECT_EQ("L1,L2,L3", Keys());
    CChunkInstance* l2 = layers->FindChild("L2");
    ASSERT_NE(nullptr, l2);
    EXPECT_STREQ("Layer 2", l2->GetName());
    EXPECT_STREQ("L2", l2->GetShortName());
    EXPECT_EQ(3, l2->GetRefCount());  // the collection, and the maps of the holder and the root
    EXPECT_EQ(l2, root->FindChild("H.LY.L2"));
    EXPECT_NE(nullptr, root->FindParameter("H.LY.L2.vol"));

    // Numbers continue above the highest one of the type.
    layers->RemoveItemAt(1, false, true);
    EXPECT_EQ("L1,L3", Keys());
    layers->InsertItem(layers->CreateItem(CT_LAYER, 5), -1, false, true);
    layers->GetChildAt(2)->Release();
    EXPECT_EQ(6, layers->NextItemNumber(0));
    CChunkInstance* six = layers->CreateItem(CT_LAYER, -1);
    ASSERT_NE(nullptr, six);
    EXPECT_STREQ("L6", six->GetKey());
    six->Release();
    EXPECT_EQ(nullptr, layers->CreateItem(CT_LFO, -1));  // not an item type of this collection

    layers->SetItemCount(2, false, true);
    EXPECT_EQ("L1,L3", Keys());
    layers->SetItemCount(4, false, true);
    EXPECT_EQ("L1,L3,L4,L5", Keys());
    EXPECT_EQ(layers->GetChildAt(3), layers->GetItemOfType(CT_LAYER, 3));
    EXPECT_EQ(nullptr, layers->GetItemOfType(CT_LAYER, 4));
    EXPECT_EQ(layers->GetChildAt(0), layers->GetItemOfFamily(CT_LAYER, 0));
}

TEST_F(CollectionTest, KeyListBlob)
{
    layers->AddNewItems(3, false, true);
    QVChunkDataParser codec;
    EXPECT_TRUE(layers->WriteToParser(&codec, "LY"));
    const uint8_t* blob = nullptr;
    int length = 0;
    ASSERT_TRUE(codec.GetBlob("LY", &blob, &length));
    ASSERT_EQ(12, length);
    EXPECT_EQ(10, blob[0] | blob[1] << 8);  // eight characters, the terminator and a pad byte
    EXPECT_EQ(0, std::memcmp(blob + 2, "L1,L2,L3", 8));
    EXPECT_GE(codec.FindIndex("LY.L2"), 0);
}

TEST_F(CollectionTest, ReadingAKeyListDefersRemovals)
{
    layers->AddNewItems(3, false, true);
    layers->SetState(kChunkStateReading);
    layers->SetItemsFromKeyList("L1,L3", true);
    EXPECT_EQ("L1,L2,L3", Keys());  // L2 waits for the apply step
    ASSERT_EQ(1u, layers->GetQueuedRemovals().size());
    EXPECT_STREQ("L2", layers->GetQueuedRemovals()[0]->GetKey());
    root->FlushCollectionChanges();
    EXPECT_EQ("L1,L3", Keys());
    EXPECT_TRUE(layers->GetQueuedRemovals().empty());

    layers->SetItemsFromKeyList("L1,L1,L2", false);
    EXPECT_EQ("L1,L2", Keys());
    layers->SetItemsFromKeyList("", false);  // an empty list names no item
    EXPECT_EQ("", Keys());
    layers->SetItemsFromKeyList("L1,Lx,L2", false);
    EXPECT_EQ("L1,L2", Keys());
}

TEST_F(CollectionTest, WriteReadRoundTrip)
{
    layers->AddNewItems(2, false, true);
    static_cast<CTestSimpleNode*>(layers->GetChildAt(1))->value.SetIntValue(33);
    QVChunkDataParser codec;
    EXPECT_TRUE(root->WriteToParser(&codec, nullptr));

    CTestRoot* other = new CTestRoot(set->GetMasterChunk());
    auto* holder2 = new CTestSimpleNode(Chunk("Echo"), other, "H");
    other->AddChild(holder2, false, -1);
    holder2->Release();
    auto* layers2 = new CCollectionChunkInstance(Chunk("Layers"), CT_LAYERS, kCategoryCollection, holder2, "LY",
                                                 "Layers", nullptr, 0, nullptr);
    holder2->AddChild(layers2, false, -1);
    layers2->Release();
    EXPECT_TRUE(other->ReadFromParser(&codec, 71, 2, nullptr));
    other->FlushCollectionChanges();
    other->ApplyPendingValues();
    char keys[64];
    layers2->GetKeyList(keys, sizeof(keys));
    EXPECT_STREQ("L1,L2", keys);
    EXPECT_EQ(33 * 128, static_cast<CTestSimpleNode*>(layers2->GetChildAt(1))->value.GetValue());

    // Writing again gives the same chunk bytes.
    QVChunkDataParser again;
    EXPECT_TRUE(other->WriteToParser(&again, nullptr));
    codec.SetProductCode(kProductCodeVL3);  // blob lengths follow the product code
    again.SetProductCode(kProductCodeVL3);
    std::vector<uint8_t> a(size_t(codec.GetChunkSize())), b(size_t(again.GetChunkSize()));
    ASSERT_EQ(a.size(), b.size());
    SChunkFileHeader h;
    h.productCode = kProductCodeVL3;
    h.WriteTo(a.data());
    h.WriteTo(b.data());
    EXPECT_EQ(0, codec.Serialize(a.data(), a.size(), true));
    EXPECT_EQ(0, again.Serialize(b.data(), b.size(), true));
    EXPECT_EQ(a, b);
    other->Release();
}

TEST_F(CollectionTest, DuplicateCopiesValuesButNotTheName)
{
    layers->AddNewItems(2, false, true);
    static_cast<CTestSimpleNode*>(layers->FindChild("L2"))->value.SetIntValue(21);
    CChunkInstance* copy = layers->DuplicateItem("L2");
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("L3", copy->GetKey());
    EXPECT_STREQ("Layer 3", copy->GetName());
    EXPECT_EQ(21 * 128, static_cast<CTestSimpleNode*>(copy)->value.GetPendingValue());
    EXPECT_EQ(nullptr, layers->DuplicateItem("L9"));
}

TEST_F(CollectionTest, CollectionOutsideKeyPaths)
{
    // "Modulation Sources" has appendDotToItemId false: its items are stored without its key.
    auto* sources = new CCollectionChunkInstance(Chunk("Modulation Sources"), CT_MODULATION_SOURCES,
                                                 kCategoryCollection, holder, "MS", "Sources", nullptr, 0, nullptr);
    holder->AddChild(sources, false, -1);
    sources->Release();
    EXPECT_FALSE(sources->IsInKeyPaths());
    sources->AddNewItem(CT_LFO, -1, false, true);
    CChunkInstance* lfo = sources->FindChild("vl1");
    ASSERT_NE(nullptr, lfo);
    char path[64];
    lfo->GetKeyPath(path, nullptr, 32, '.', 0);
    EXPECT_STREQ("H.vl1", path);
    EXPECT_EQ(lfo, holder->FindChild("vl1"));
    QVChunkDataParser codec;
    EXPECT_TRUE(sources->WriteToParser(&codec, "H.MS"));
    EXPECT_GE(codec.FindIndex("H.MS"), 0);
    EXPECT_GE(codec.FindIndex("H.vl1"), 0);
    static_cast<CTestLfoNode*>(lfo)->rt.SetIntValue(99);
    EXPECT_TRUE(sources->ReadFromParser(&codec, 71, 2, "H.MS"));
    EXPECT_EQ(64 * 128, static_cast<CTestLfoNode*>(lfo)->rt.GetPendingValue());
}

TEST_F(CollectionTest, ItemKeysByCollectionKind)
{
    struct Case { int collectionType; const char* key; int type; int number; };
    const Case cases[] = {
        {CT_SYNTH_MODULES, "fl2", CT_LADDER_FILTER, 2}, {CT_SYNTH_MODULES, "ox1", CT_OSCILLATOR, 1},
        {CT_SYNTH_MODULES, "ob12", CT_BASIC_OSCILLATOR, 12}, {CT_SYNTH_MODULES, "fz3", CT_FILTER, 3},
        {CT_SYNTH_MODULES, "w1", CT_WAVESHAPER, 1}, {CT_SYNTH_MODULES, "og4", CT_GRANULAR_OSCILLATOR, 4},
        {CT_SYNTH_MODULES, "q1", CT_LFO, 1}, {CT_MODULATION_SOURCES, "vl3", CT_LFO, 3},
        {CT_MODULATION_SOURCES, "ae1", CT_ADSR_ENVELOPE, 1}, {CT_MODULATION_SOURCES, "vs2", CT_SEQUENCER_LFO, 2},
        {CT_MODULATION_SOURCES, "zz", CT_LFO, -1}, {CT_LAYERS, "fl2", CT_LFO, 2},
    };
    for (const Case& c : cases)
    {
        // Same description (two item types, LFO first) under the kinds of collection tested.
        Owned<CCollectionChunkInstance> col(new CCollectionChunkInstance(
            Chunk("Modulation Sources"), c.collectionType, kCategoryCollection, nullptr, "C", "C", nullptr, 0, nullptr));
        int type = 0, number = 0;
        col->ParseItemKey(c.key, &type, &number);
        EXPECT_EQ(c.type, type) << c.key;
        EXPECT_EQ(c.number, number) << c.key;
    }
    // A collection with one item type keeps its default type for any key.
    int type = 0, number = 0;
    layers->ParseItemKey("ae7", &type, &number);
    EXPECT_EQ(CT_LAYER, type);
    EXPECT_EQ(7, number);
}

TEST_F(CollectionTest, TemplatesFormatOnlyNumbers)
{
    char out[32];
    FormatItemTemplate(out, sizeof(out), "L%u", 3);
    EXPECT_STREQ("L3", out);
    FormatItemTemplate(out, sizeof(out), "Osc %02d", 4);
    EXPECT_STREQ("Osc 04", out);
    FormatItemTemplate(out, sizeof(out), "%s%n%u %u 100%%", 5);  // no other conversion is run
    EXPECT_STREQ("%s%n5 %u 100%", out);
    FormatItemTemplate(out, sizeof(out), nullptr, 5);
    EXPECT_STREQ("", out);
}

TEST_F(CollectionTest, CopyTakesOverItemsByKey)
{
    layers->AddNewItems(2, false, true);
    static_cast<CTestSimpleNode*>(layers->FindChild("L2"))->value.SetIntValue(44);
    Owned<CCollectionChunkInstance> other(new CCollectionChunkInstance(Chunk("Layers"), CT_LAYERS, kCategoryCollection,
                                                                       nullptr, "LY", "Layers", nullptr, 0, nullptr));
    EXPECT_TRUE(other->CopyFrom(layers));
    EXPECT_EQ(2, other->GetChildCount());
    EXPECT_EQ(44 * 128, static_cast<CTestSimpleNode*>(other->FindChild("L2"))->value.GetPendingValue());
    EXPECT_FALSE(other->CopyFrom(holder));
}

TEST_F(CollectionTest, ReplaceChildKeepsTheNewNodeFindable)
{
    layers->AddNewItems(2, false, true);
    CChunkInstance* old = layers->FindChild("L1");
    old->AddRef();
    CChunkInstance* replacement = layers->CreateItem(CT_LAYER, 1);
    layers->AddChild(replacement, false, -1);
    replacement->Release();
    layers->ReplaceChild(old, replacement, false);
    EXPECT_EQ(replacement, layers->GetChildAt(0));
    EXPECT_EQ(2, layers->GetChildCount());
    EXPECT_EQ(0, replacement->GetIndex());
    EXPECT_EQ(replacement, layers->FindChild("L1"));
    EXPECT_EQ(kChunkStateRemoved, old->GetState());
    EXPECT_EQ(1, old->GetRefCount());
    old->Release();
}

// An item with two levels of nodes below it (item, G, K) is known to every container above the
// collection. Removing the item, however it leaves, must take all of those mappings with it: a
// mapping left behind keeps the removed node findable and alive, and the next item of the same
// path replaces the mapping and frees the node while others may still point at it.
TEST_F(CollectionTest, RemovedItemsLeaveNoMappingAnywhereAbove)
{
    struct Removal
    {
        const char* name;
        void (*remove)(CCollectionChunkInstance* layers, CChunkInstance* item);
    };
    const Removal removals[] = {
        {"RemoveItemAt", [](CCollectionChunkInstance* c, CChunkInstance* item) {
             c->RemoveItemAt(c->IndexOfChild(item), false, true);
         }},
        {"deferred by a key list", [](CCollectionChunkInstance* c, CChunkInstance*) {
             c->SetState(kChunkStateReading);
             c->SetItemsFromKeyList("", true);
             c->GetTopmost()->FlushCollectionChanges();
         }},
        {"ReplaceChild", [](CCollectionChunkInstance* c, CChunkInstance* item) {
             CChunkInstance* other = c->CreateItem(CT_LAYER, 7);
             c->AddChild(other, false, -1);
             other->Release();
             c->ReplaceChild(item, other, false);
             c->RemoveItemAt(0, false, true);
         }},
    };
    for (const Removal& r : removals)
    {
        for (int round = 0; round < 3; ++round)
        {
            CChunkInstance* item = layers->CreateItem(CT_LAYER, 1);
            auto* g = new CTestSimpleNode(Chunk("Echo"), nullptr, "G");
            static_cast<CContainerChunkInstance*>(item)->AddChild(g, false, -1);
            g->Release();
            auto* k = new CTestSimpleNode(Chunk("Reverb"), nullptr, "K");
            g->AddChild(k, false, -1);
            k->Release();
            layers->InsertItem(item, -1, false, true);
            item->Release();
            ASSERT_EQ(k, root->FindChild("H.LY.L1.G.K")) << r.name;
            ASSERT_EQ(k, holder->FindChild("LY.L1.G.K")) << r.name;
            ASSERT_EQ(k, layers->FindChild("L1.G.K")) << r.name;

            item->AddRef();
            k->AddRef();
            r.remove(layers, item);
            EXPECT_EQ(0, layers->GetChildCount()) << r.name;
            for (const char* path : {"H.LY.L1", "H.LY.L1.G", "H.LY.L1.G.K"})
                EXPECT_EQ(nullptr, root->FindChild(path)) << r.name << ": " << path;
            for (const char* path : {"LY.L1", "LY.L1.G", "LY.L1.G.K"})
                EXPECT_EQ(nullptr, holder->FindChild(path)) << r.name << ": " << path;
            for (const char* path : {"L1", "L1.G", "L1.G.K"})
                EXPECT_EQ(nullptr, layers->FindChild(path)) << r.name << ": " << path;
            // Only the removed item's own subtree (and this test) still holds them.
            EXPECT_EQ(3, k->GetRefCount()) << r.name;  // G, the item's own map and the test
            EXPECT_EQ(1, item->GetRefCount()) << r.name;
            k->Release();
            item->Release();
        }
    }
}

// A key list gives the items their order: kept items move to their listed place, so a state
// saved after a read lists its items as the state it was read from did.
TEST_F(CollectionTest, KeyListOrdersTheItems)
{
    struct Case { const char* before; const char* list; const char* after; };
    const Case cases[] = {
        {"L1,L2,L3", "L3,L1,L2", "L3,L1,L2"},
        {"L1,L2", "L2,L4,L1", "L2,L4,L1"},
        {"L1,L2,L3", "L3,L1", "L3,L1"},
        {"L1,L2", "L1,L2", "L1,L2"},
        {"L1,L2", "L2,L1,L2", "L2,L1"},  // a key named twice takes its first place
    };
    for (const Case& c : cases)
    {
        layers->SetItemsFromKeyList(c.before, false);
        ASSERT_EQ(c.before, Keys());
        CChunkInstance* kept = layers->FindChild("L1");
        layers->SetItemsFromKeyList(c.list, false);
        EXPECT_EQ(c.after, Keys()) << c.list;
        EXPECT_EQ(kept, layers->FindChild("L1")) << "kept items are moved, not made anew";
        for (int i = 0; i < layers->GetChildCount(); ++i)
            EXPECT_EQ(i, layers->GetChildAt(i)->GetIndex()) << c.list;
    }
    // A key that makes an item of a kept key ("L01" is number 1) leaves every item listed once.
    layers->SetItemsFromKeyList("L1,L2", false);
    layers->SetItemsFromKeyList("L2,L01,L1", false);
    EXPECT_EQ("L2,L1,L1", Keys());
    layers->SetItemsFromKeyList("", false);

    // While reading, items to remove wait in their places.
    layers->SetItemsFromKeyList("L1,L2,L3", false);
    layers->SetState(kChunkStateReading);
    layers->SetItemsFromKeyList("L3,L1", true);
    EXPECT_EQ("L3,L2,L1", Keys());
    root->FlushCollectionChanges();
    EXPECT_EQ("L3,L1", Keys());
}
