/*
 * Tests how nodes of the preset tree store and restore their parameters, how they are found by
 * key, index or dotted path, and how references, indexes and maps follow when children come and
 * go. Restoring takes two steps: ReadFromParser fills pending values and ApplyPendingValues makes
 * them current, which is why many checks look at GetPendingValue instead of GetValue. Raw values
 * are often the integer setting times 128. A new node starts with one reference, which a test
 * gives to Owned or drops with Release once AddChild has given the container its own.
 */
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "TestNodes.h"
#include "foundation/Hash.h"
#include "foundation/Stream.h"

using namespace testnodes;

namespace
{
// Takes the node classes of chunk types away for one test and gives them back: other tests of the
// same program may have registered them, and these tests need types without one.
class CWithoutCreators
{
public:
    // List each type once. With {T, T} the second pass would save the null that the first had just
    // set, and the destructor, going through the list in the same order, would leave T without its
    // creator.
    explicit CWithoutCreators(std::vector<int> types) : m_types(std::move(types))
    {
        for (int type : m_types)
        {
            // The creator must be saved before the next line overwrites it. A type that had none
            // saves null and gets null back.
            m_saved.push_back(GetChunkInstanceCreator(type));
            SetChunkInstanceCreator(type, nullptr);
        }
    }
    // Also runs when a failed ASSERT leaves the test early, so later tests find the creators in
    // place again.
    ~CWithoutCreators()
    {
        for (size_t i = 0; i < m_types.size(); ++i)
            SetChunkInstanceCreator(m_types[i], m_saved[i]);
    }

private:
    std::vector<int> m_types;
    // Entry i belongs to m_types[i], so both lists must keep the same length and order.
    std::vector<ChunkInstanceCreator> m_saved;
};

class ChunkInstanceTest : public NodeTest
{
protected:
    // The parent is only handed to the constructor: the node is not among the parent's children
    // until AddChild is called. The caller owns the one reference of the result.
    CTestLfoNode* NewLfo(const char* key, CContainerChunkInstance* parent = nullptr)
    {
        return new CTestLfoNode(Chunk("LFO"), parent, key);
    }
};
}  // namespace

TEST_F(ChunkInstanceTest, BlobRoundTrip)
{
    Owned<CTestLfoNode> a(NewLfo("vl1"));
    a->rt.SetIntValue(33);
    a->sh.SetIntValue(4);
    a->ct.SetIntValue(4);
    a->el.SetIntValue(-17);
    a->in.SetIntValue(1234567);
    a->nt.SetIntValue(70);
    a->np.SetValueFromText("Wobble", false);
    a->dc.SetIntValue(77);
    QVChunkDataParser codec;
    EXPECT_TRUE(a->WriteToParser(&codec, "vl1"));
    const uint8_t* blob = nullptr;
    int length = 0;
    ASSERT_TRUE(codec.GetBlob("vl1", &blob, &length));
    // The blob opens with the number of stored values as a 16-bit word, low byte first. All 13
    // parameters count here, though only 12 of them enter the hash below.
    EXPECT_EQ(13, int16_t(blob[0] | blob[1] << 8));

    Owned<CTestLfoNode> b(NewLfo("vl1"));
    EXPECT_TRUE(b->ReadFromParser(&codec, 71, 2, "vl1"));
    EXPECT_EQ(kChunkStateReading, b->GetState());
    // Until this call the values read are only pending, so the comparison of GetValue below has to
    // come after it.
    EXPECT_TRUE(b->ApplyPendingValues());
    EXPECT_EQ(kChunkStateApplied, b->GetState());
    for (int i = 0; i < a->GetParameterCount(); ++i)
        EXPECT_EQ(a->GetParameter(i)->GetValue(), b->GetParameter(i)->GetValue()) << a->GetParameter(i)->GetId();
    EXPECT_STREQ("Wobble", b->np.GetText());
    int64_t ha = 0, hb = 0;
    int sa = 0, sb = 0;
    a->AddValuesHash(sa, ha);
    b->AddValuesHash(sb, hb);
    EXPECT_EQ(ha, hb);
    EXPECT_EQ(12, sa);  // the string parameter adds nothing
    b->rt.SetIntValue(34);
    // The hash and the count are carried on from what is passed in, so both go back to zero.
    // Otherwise the hashes could differ even if the new value of rt had no effect.
    hb = 0;
    sb = 0;
    b->AddValuesHash(sb, hb);
    EXPECT_NE(ha, hb);

    // No blob under the name: the read fails.
    EXPECT_FALSE(b->ReadFromParser(&codec, 71, 2, "other"));
    // Without a name the node chooses the blob name itself, and that is VL3 here, not its key vl1.
    EXPECT_TRUE(b->WriteToParser(&codec, nullptr));
    EXPECT_GE(codec.FindIndex("VL3"), 0);
}

TEST_F(ChunkInstanceTest, ShortBlobResetsTheRestAndTruncatedBlobIsSafe)
{
    Owned<CTestLfoNode> a(NewLfo("vl1"));
    a->rt.SetIntValue(20);
    a->sh.SetIntValue(3);
    QVChunkDataParser codec;
    // A blob that stores two parameters only: count 2, then rt's and on's words.
    const uint8_t twoValues[] = {2, 0, 0, 0, 0x00, 0x0A};
    codec.SetBlob("vl1", twoValues, sizeof(twoValues));
    EXPECT_TRUE(a->ReadFromParser(&codec, 71, 2, "vl1"));
    EXPECT_EQ(0, a->on.GetPendingValue());
    // The bytes 00 0A are read low byte first: 0x0A00 is 2560, or 20 * 128.
    EXPECT_EQ(0x0A00, a->rt.GetPendingValue());
    EXPECT_EQ(128, a->sh.GetPendingValue());   // reset to its default, not applied
    EXPECT_EQ(3 * 128, a->sh.GetValue());

    // A count beyond the node and a body cut short leave the remaining values alone.
    const uint8_t cut[] = {0x7F, 0x00, 0x00};
    codec.SetBlob("vl1", cut, sizeof(cut));
    // The count claims 127 values, but a single byte follows, which is less than one word. The
    // read still reports success.
    EXPECT_TRUE(a->ReadFromParser(&codec, 71, 2, "vl1"));
    const uint8_t negative[] = {0xFF, 0xFF};
    codec.SetBlob("vl1", negative, sizeof(negative));
    // As a signed word FF FF is -1, so there is no value to take. The read succeeds and on falls
    // back to 128, not to the 0 that the first blob gave it.
    EXPECT_TRUE(a->ReadFromParser(&codec, 71, 2, "vl1"));
    EXPECT_EQ(128, a->on.GetPendingValue());  // every parameter back to its default
}

TEST_F(ChunkInstanceTest, StoreInDictionaryAndPersistOff)
{
    Owned<CTestSimpleNode> echo(new CTestSimpleNode(Chunk("Echo"), nullptr, "ec"));
    echo->value.SetIntValue(9);
    QVChunkDataParser codec;
    EXPECT_TRUE(echo->WriteToParser(&codec, "ec"));
    int16_t v = 0;
    EXPECT_TRUE(codec.GetShort("tm", &v));  // under its bare id
    // The dictionary holds the plain 9, and it stays 9 as a pending value. Reverb's value below is
    // 7 * 128 instead.
    EXPECT_EQ(9, v);
    const uint8_t* blob;
    int length;
    // blob and length are not initialized, so the test must stop here if the call does not fill
    // them.
    ASSERT_TRUE(codec.GetBlob("ec", &blob, &length));
    EXPECT_EQ(2, length);  // only the count
    // Moves the value away from 9, so that the 9 found below can only come from the parser.
    echo->value.SetIntValue(1);
    EXPECT_TRUE(echo->ReadFromParser(&codec, 71, 2, "ec"));
    EXPECT_EQ(9, echo->value.GetPendingValue());

    Owned<CTestSimpleNode> reverb(new CTestSimpleNode(Chunk("Reverb"), nullptr, "rv"));
    reverb->value.SetIntValue(7);
    QVChunkDataParser empty;
    // A successful write may store nothing at all: neither a named value nor a blob holding just
    // the count.
    EXPECT_TRUE(reverb->WriteToParser(&empty, "rv"));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(reverb->ReadFromParser(&empty, 71, 2, "rv"));  // mode 2 leaves it alone
    EXPECT_EQ(7 * 128, reverb->value.GetPendingValue());
    EXPECT_TRUE(reverb->ReadFromParser(&empty, 71, 1, "rv"));  // named modes clear pending values
    // -1 marks a parameter that has no pending value.
    EXPECT_EQ(-1, reverb->value.GetPendingValue());
}

TEST_F(ChunkInstanceTest, NamedValueModes)
{
    Owned<CTestLfoNode> a(NewLfo("vl1"));
    QVChunkDataParser codec;
    codec.SetShort("vl1ct", 5);
    codec.SetShort("vl1.ct", 6);
    // Both spellings are present with different values, so the result shows which one was read. In
    // mode 1 the second argument decides: 60 takes vl1ct and 61 takes vl1.ct. Mode 0 takes the
    // form without the dot even at 71.
    EXPECT_TRUE(a->ReadFromParser(&codec, 60, 1, nullptr));
    EXPECT_EQ(5, a->ct.GetPendingValue());
    EXPECT_TRUE(a->ReadFromParser(&codec, 61, 1, nullptr));
    EXPECT_EQ(6, a->ct.GetPendingValue());
    EXPECT_TRUE(a->ReadFromParser(&codec, 71, 0, nullptr));
    EXPECT_EQ(5, a->ct.GetPendingValue());
}

// A positive count fills that many slots; otherwise the list runs to its end marker and fills
// from slot -count on. Unknown indexes and keys give null.
TEST_F(ChunkInstanceTest, ParameterListsByIndexAndKey)
{
    Owned<CTestLfoNode> a(NewLfo("vl1"));
    CParameter* out[6] = {};
    const int indexes[] = {1, 0, 99, -1};
    // The count of 2 ends the walk before 99 and the end marker are reached.
    EXPECT_EQ(2, a->GetParametersByIndex(indexes, out, 2));
    EXPECT_EQ(&a->rt, out[0]);
    EXPECT_EQ(&a->on, out[1]);
    // Cleared so that a null or a pointer found below comes from the next call and not from the
    // previous one.
    std::fill(std::begin(out), std::end(out), nullptr);
    // Filling starts at slot 2 and the three entries before -1 take slots 2 to 4, the unknown 99
    // as null. The result 5 is the slot after the last one filled, not the number of entries, so
    // out needs room for the offset too.
    EXPECT_EQ(5, a->GetParametersByIndex(indexes, out, -2));
    EXPECT_EQ(nullptr, out[1]);
    EXPECT_EQ(&a->rt, out[2]);
    EXPECT_EQ(&a->on, out[3]);
    EXPECT_EQ(nullptr, out[4]);
    EXPECT_EQ(nullptr, out[5]);

    const char* const keys[] = {"sh", "zz", "ce", nullptr};
    std::fill(std::begin(out), std::end(out), nullptr);
    EXPECT_EQ(1, a->FindParameters(keys, out, 1));
    EXPECT_EQ(&a->sh, out[0]);
    std::fill(std::begin(out), std::end(out), nullptr);
    // A count of 0 runs to the null marker from slot 0. The unknown zz keeps its slot, so ce lands
    // in slot 2 and the positions still match the list of keys.
    EXPECT_EQ(3, a->FindParameters(keys, out, 0));
    EXPECT_EQ(&a->sh, out[0]);
    EXPECT_EQ(nullptr, out[1]);
    EXPECT_EQ(&a->ce, out[2]);
    // A missing list or a missing output array gives 0, whatever the count says.
    EXPECT_EQ(0, a->FindParameters(nullptr, out, 3));
    EXPECT_EQ(0, a->GetParametersByIndex(indexes, nullptr, 3));
}

TEST_F(ChunkInstanceTest, KeysNamesAndReset)
{
    Owned<CTestLfoNode> a(NewLfo("vl1"));
    // The older key holds up to and including 65. Asking with 0 gives the current key, although 0
    // lies below that limit.
    a->SetLegacyKey("lfo1", 65);
    EXPECT_STREQ("vl1", a->GetKey(0));
    EXPECT_STREQ("lfo1", a->GetKey(60));
    EXPECT_STREQ("lfo1", a->GetKey(65));
    EXPECT_STREQ("vl1", a->GetKey(66));
    a->np.SetValueFromText("My LFO", false);
    // The flag prefers the text the user can set in np; without it the node's own name is
    // returned.
    EXPECT_STREQ("My LFO", a->GetName(true));
    EXPECT_STREQ("LFO", a->GetName(false));
    a->rt.SetIntValue(1);
    a->ResetToDefaults(true);
    EXPECT_EQ(kChunkStateReset, a->GetState());
    EXPECT_EQ(64 * 128, a->rt.GetValue());
    EXPECT_STREQ("LFO", a->GetName(false));
    a->np.SetValueFromText("Named", false);
    // The reset also covers the text parameter, which returns to the node's name.
    a->ResetToDefaults(true);
    EXPECT_STREQ("LFO", a->np.GetText());
    a->SetKeyAndName("a-very-long-key-beyond-fifteen", "name");
    // Keys are cut to 15 characters, exactly the length of "a-very-long-key".
    EXPECT_STREQ("a-very-long-key", a->GetKey());
    a->SetLocked(true);
    a->rt.SetIntValue(1);
    a->ResetToDefaults(true);
    EXPECT_EQ(128, a->rt.GetValue());  // a locked node keeps its values
}

TEST_F(ChunkInstanceTest, CopyChecksKindAndCopiesPendingValues)
{
    Owned<CTestLfoNode> a(NewLfo("vl1"));
    Owned<CTestLfoNode> b(NewLfo("vl2"));
    Owned<CTestSimpleNode> echo(new CTestSimpleNode(Chunk("Echo"), nullptr, "ec"));
    a->rt.SetIntValue(3);
    a->np.SetValueFromText("Copied", false);
    // Numbers arrive as pending values, while the text can be read from np at once, without an
    // apply step.
    EXPECT_TRUE(b->CopyFrom(a.get()));
    EXPECT_EQ(3 * 128, b->rt.GetPendingValue());
    EXPECT_STREQ("Copied", b->np.GetText());
    EXPECT_FALSE(b->CopyFrom(echo.get()));
}

TEST_F(ChunkInstanceTest, ContainerAddsAtPositions)
{
    Owned<CTestRoot> root(new CTestRoot(set->GetMasterChunk()));
    std::vector<CTestLfoNode*> made;
    for (const char* key : {"a", "b", "c"})
    {
        made.push_back(NewLfo(key, root.get()));
        root->AddChild(made.back(), false, -1);
        // The container now holds the node, so the pointers in made stay valid after this release.
        made.back()->Release();
    }
    CTestLfoNode* first = NewLfo("z", root.get());
    EXPECT_EQ(3, first->GetIndex());  // the place it would take when appended
    // The second argument controls whether root is told: the three silent additions above leave
    // root->added at 0, and this one makes it 1. Placing z at 0 moves a, b and c up to 1, 2 and 3.
    root->AddChild(first, true, 0);
    first->Release();
    EXPECT_EQ(1, root->added);
    EXPECT_EQ(0, first->GetIndex());
    EXPECT_EQ(1, made[0]->GetIndex());
    EXPECT_EQ(3, made[2]->GetIndex());
    CTestLfoNode* late = NewLfo("y");
    // Position 7 lies beyond the four children, so the node is appended at index 4.
    root->AddChild(late, false, 7);
    late->Release();
    EXPECT_EQ(4, late->GetIndex());
    EXPECT_EQ(made[1], root->FindChild("b"));
    EXPECT_EQ(1, root->FindChildIndex("a"));
    EXPECT_EQ(root.get(), made[1]->GetParent());
    EXPECT_TRUE(made[1]->IsAttached());

    root->RemoveChildAt(17, true);  // out of range: nothing
    EXPECT_EQ(5, root->GetChildCount());
    // Keeps b alive past its removal, so that its state and parent can still be examined. At the
    // end this is its only reference.
    made[1]->AddRef();
    root->RemoveChildAt(2, true);
    EXPECT_EQ(1, root->removed);
    EXPECT_EQ(kChunkStateRemoved, made[1]->GetState());
    EXPECT_EQ(nullptr, made[1]->GetParent());
    EXPECT_EQ(nullptr, root->FindChild("b"));
    // The order was z, a, b, c, y; without b, c moves from 3 to 2.
    EXPECT_EQ(2, made[2]->GetIndex());
    EXPECT_EQ(1, made[1]->GetRefCount());
    made[1]->Release();
}

TEST_F(ChunkInstanceTest, SubtreesRegisterWhenAdopted)
{
    Owned<CTestRoot> root(new CTestRoot(set->GetMasterChunk()));
    // root -> layer (attached) ; group built aside, then adopted.
    auto* layer = new CTestSimpleNode(Chunk("Layer"), root.get(), "L1");
    root->AddChild(layer, false, -1);
    layer->Release();
    // The group has no parent while it is filled, so nothing below it can be reached from root
    // until layer adopts it.
    auto* group = new CTestSimpleNode(Chunk("Echo"), nullptr, "G");
    auto* lfo = NewLfo("vl1", group);
    group->AddChild(lfo, false, -1);
    lfo->Release();
    EXPECT_EQ(nullptr, root->FindParameter("G.vl1.rt"));
    // The root is never attached: adopting below it registers nothing in its map.
    EXPECT_EQ(nullptr, root->CChunkInstance::FindParameter("L1.vol"));
    // The qualified call above runs the base class lookup alone and finds nothing, whereas root's
    // own lookup goes to the child L1 first and asks it for vol.
    EXPECT_EQ(&layer->value, root->FindParameter("L1.vol"));  // through the child map

    // Adopting the group enters the whole subtree, not just its top node, into the maps above,
    // each with the path as seen from that container.
    layer->AddChild(group, false, -1);
    group->Release();
    EXPECT_EQ(lfo, layer->FindChild("G.vl1"));
    EXPECT_EQ(group, root->FindChild("L1.G"));
    EXPECT_EQ(lfo, root->FindChild("L1.G.vl1"));
    EXPECT_EQ(&lfo->rt, root->FindParameter("L1.G.vl1.rt"));  // three keys through the map, the last as id
    EXPECT_EQ(&lfo->rt, layer->FindParameter("G.vl1.rt"));
    EXPECT_EQ(&lfo->rt, root->CChunkInstance::FindParameter("L1.G.vl1.rt"));  // the top map by dotted path
    EXPECT_EQ(nullptr, root->FindParameter("L1.G.vl9.rt"));
    EXPECT_EQ(nullptr, root->FindParameter("a.path.that.is.far.longer.than.forty.eight.characters.x"));

    char path[64];
    // The path leaves out the root's own key. With a node as second argument it starts below that
    // node, so naming lfo itself gives an empty path.
    lfo->GetKeyPath(path, nullptr, 32, '.', 0);
    EXPECT_STREQ("L1.G.vl1", path);
    lfo->GetKeyPath(path, layer, 32, '.', 0);
    EXPECT_STREQ("G.vl1", path);
    lfo->GetKeyPath(path, lfo, 32, '.', 0);
    EXPECT_STREQ("", path);
    EXPECT_TRUE(lfo->IsDescendantOf(root.get()));
    // Ownership reaches down through all levels below a node, here from layer through group to
    // lfo, but never upwards.
    EXPECT_TRUE(layer->OwnsParameter(&lfo->rt));
    EXPECT_FALSE(lfo->OwnsParameter(&layer->value));
    EXPECT_EQ(layer, lfo->GetLayerChunkInstance());
    EXPECT_EQ(root.get(), lfo->GetRoot(2));
    EXPECT_EQ(root.get(), root->GetRoot(1));
    EXPECT_EQ(nullptr, lfo->GetRoot(1));  // the parentless root is not the answer of this form

    // Removing the subtree takes its paths and parameters out of every map.
    layer->RemoveChild(group, false);
    EXPECT_EQ(nullptr, root->FindChild("L1.G.vl1"));
    EXPECT_EQ(nullptr, root->CChunkInstance::FindParameter("L1.G.vl1.rt"));
}

TEST_F(ChunkInstanceTest, ParameterChangesReachTheRoot)
{
    Owned<CTestRoot> root(new CTestRoot(set->GetMasterChunk()));
    auto* lfo = NewLfo("vl1", root.get());
    root->AddChild(lfo, false, -1);
    lfo->Release();
    lfo->rt.SetValue(0.3f, true, false);
    EXPECT_EQ(1, root->parameterChanges);
    // The value does change here, from 0.3 to 0.4, so the count stays at 1 because of the false
    // flag and not because nothing was altered.
    lfo->rt.SetValue(0.4f, false, false);
    EXPECT_EQ(1, root->parameterChanges);
}

TEST_F(ChunkInstanceTest, ContainerWritesAndReadsChildren)
{
    Owned<CTestRoot> root(new CTestRoot(set->GetMasterChunk()));
    auto* layer = new CTestSimpleNode(Chunk("Layer"), root.get(), "L1");
    root->AddChild(layer, false, -1);
    layer->Release();
    auto* lfo = NewLfo("vl1", layer);
    layer->AddChild(lfo, false, -1);
    lfo->Release();
    layer->value.SetIntValue(50);
    lfo->rt.SetIntValue(11);
    QVChunkDataParser codec;
    // Writing the layer also writes its children, each in a blob of its own named by the dotted
    // path.
    EXPECT_TRUE(layer->WriteToParser(&codec, "L1"));
    EXPECT_GE(codec.FindIndex("L1"), 0);
    EXPECT_GE(codec.FindIndex("L1.vl1"), 0);

    // Both values are overwritten so that 50 and 11 can only come back through the parser.
    layer->value.SetIntValue(1);
    lfo->rt.SetIntValue(1);
    EXPECT_TRUE(layer->ReadFromParser(&codec, 71, 2, "L1"));
    // Called on the layer alone, yet it applies the pending values of the child as well.
    layer->ApplyPendingValues();
    EXPECT_EQ(50 * 128, layer->value.GetValue());
    EXPECT_EQ(11 * 128, lfo->rt.GetValue());
    EXPECT_EQ(kChunkStateApplied, lfo->GetState());
}

TEST_F(ChunkInstanceTest, RuntimeObjectsBindToTheirNodes)
{
    CTestLfoNode* node = NewLfo("vl1");
    {
        // The object takes a reference and registers itself with the node; leaving the block
        // undoes both, which the checks after it rely on.
        CChunkObject object(node);
        EXPECT_EQ(&object, node->GetChunkObject());
        EXPECT_EQ(2, node->GetRefCount());
        EXPECT_EQ(nullptr, object.GetOwnerObject());
    }
    EXPECT_EQ(nullptr, node->GetChunkObject());
    EXPECT_EQ(1, node->GetRefCount());
    node->Release();

    // Made by chunk type name from the current metadata set, not added to the parent.
    CChunkObject made(nullptr, "vl3", "LFO 3", "LFO", nullptr);
    ASSERT_NE(nullptr, made.GetChunkInstance());
    EXPECT_EQ(CT_LFO, made.GetChunkInstance()->GetChunkType());
    EXPECT_STREQ("vl3", made.GetChunkInstance()->GetKey());
    CChunkObject none(nullptr, "x", "x", nullptr, nullptr);
    EXPECT_EQ(nullptr, none.GetChunkInstance());
    // Declared after made, which still needs its creator. The objects are destroyed in reverse
    // order, so unknown is gone before the creator returns.
    CWithoutCreators without({Chunk("Layers")->GetChunkType()});
    CChunkObject unknown(nullptr, "x", "x", "Layers", nullptr);  // a type without a node class
    EXPECT_EQ(nullptr, unknown.GetChunkInstance());
}

TEST_F(ChunkInstanceTest, FactoryMakesRegisteredClassesOnly)
{
    CChunkInstance* lfo = Chunk("LFO")->CreateInstance(nullptr, "vl1", "LFO 1", "L1", 0, 0, nullptr);
    ASSERT_NE(nullptr, lfo);
    // The single reference belongs to the caller, who has to release the node.
    EXPECT_EQ(1, lfo->GetRefCount());
    EXPECT_EQ(nullptr, lfo->GetParent());
    lfo->Release();
    CWithoutCreators without({Chunk("Layers")->GetChunkType(), Chunk("Effect Rack")->GetChunkType()});
    EXPECT_EQ(nullptr, Chunk("Layers")->CreateInstance(nullptr, "LY", "Layers", nullptr, 0, 0, nullptr));
    EXPECT_EQ(nullptr, Chunk("Effect Rack")->CreateInstance(nullptr, "fx", "Rack", nullptr, 0, 0, nullptr));
}

TEST_F(ChunkInstanceTest, MetadataCheckFindsMismatches)
{
    Owned<CTestLfoNode> lfo(NewLfo("vl1"));
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(lfo.get(), problems)) << problems;

    // A node that registers its parameters in another order than the description lists them.
    class CSwapped : public CChunkInstance
    {
    public:
        // The description has on at index 0 and rt at index 1. Here the two change places, and the
        // rest is left out. Registration sits in the constructor body because a and b do not exist
        // yet while the base class is being constructed.
        explicit CSwapped(CParameterChunk* d) : CChunkInstance(d, CT_LFO, 1, nullptr, "s", "S", nullptr, 0, -1, -1, 0, nullptr)
        {
            AddParameter(&b, "rt");
            AddParameter(&a, "on");
        }
        CParameter a, b;
    };
    Owned<CSwapped> swapped(new CSwapped(Chunk("LFO")));
    problems.clear();
    EXPECT_FALSE(CheckNodeMatchesMetadata(swapped.get(), problems));
    // Both messages are expected in one string: the check goes on after the first mismatch and
    // collects what it finds.
    EXPECT_NE(std::string::npos, problems.find("not registered under the id on"));
    EXPECT_NE(std::string::npos, problems.find("registers 2 parameters"));
}
