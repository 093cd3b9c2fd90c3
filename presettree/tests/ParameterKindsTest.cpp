/*
 * Checks the parameter kinds whose value stands for something else: a text, another parameter, a
 * modulation source, connected modules or an effect type. The tests build small node trees, bind
 * or use a parameter in them and take it through its text, stream and parser forms. Most of these
 * reads leave a pending value, and ApplyPendingValue then resolves it against the tree or layer,
 * so a check on the resolved result has to follow that call. Port connections are kept on both
 * ends, while their stored form belongs to the input.
 */
#include <cstring>
#include <string>
#include <vector>

#include "TestNodes.h"
#include "presettree/LayerRuntime.h"
#include "presettree/ParameterValueList.h"
#include "foundation/Stream.h"
#include "presettree/SynthModule.h"

using namespace testnodes;

namespace
{
std::vector<uint8_t> StreamBytes(CParameter& p)
{
    CMyMemoryStream stream(256);
    CMyStreamWriter writer(&stream);
    p.WriteToStream(&writer);
    // The bytes are copied out before the stream is closed, so the result does not depend on it.
    std::vector<uint8_t> bytes(stream.GetData(), stream.GetData() + stream.GetSize());
    stream.Close();
    return bytes;
}

// Records what the owner is told about text changes, then passes the call on so the node still
// behaves as usual.
class CountingLfo : public CTestLfoNode
{
public:
    using CTestLfoNode::CTestLfoNode;
    void OnParameterTextChanged(int index, const char* oldText, const char* newText, bool notify) override
    {
        ++textChanges;
        // Either text may be null, which std::string cannot be assigned from, so null is recorded
        // as empty.
        lastOld = oldText ? oldText : "";
        lastNew = newText ? newText : "";
        CTestLfoNode::OnParameterTextChanged(index, oldText, newText, notify);
    }
    int textChanges = 0;
    std::string lastOld, lastNew;
};

// A module node with one input port, one output port and its position parameters, over the
// "Layer" description's single definition (the port kinds are checked by class, not by type here).
class CTestModule : public CContainerChunkInstance, public CSynthModule
{
public:
    CTestModule(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, int chunkType = CT_LADDER_FILTER)
        : CContainerChunkInstance(d, chunkType, kCategorySynthModule, parent, key, key, nullptr, 0, -1, -1, 0, nullptr),
          CSynthModule(this)
    {
        // The ports are registered as parameters first and then assigned to the module's input and
        // output positions.
        AddPortParameter(&in, "in1", 1, 0, 0, this);
        AddPortParameter(&out, "out", 1, 1, 0, this);
        SetInputPort(0, &in, nullptr, "Audio In");
        SetOutputPort(0, &out, "Filter Out");
    }
    CModulePortParameter in, out;
};
}  // namespace

class ParameterKindsTest : public NodeTest
{
};

TEST_F(ParameterKindsTest, StringParameter)
{
    Owned<CountingLfo> lfo(new CountingLfo(Chunk("LFO"), nullptr, "vl1"));
    CStringParameter& s = lfo->np;
    EXPECT_EQ(16, s.GetMaxLength());
    EXPECT_TRUE(s.SetValueFromText("Slow", true));
    EXPECT_EQ(1, lfo->textChanges);
    // The text field starts as "LFO", so that is the old text reported by the first change.
    EXPECT_EQ("LFO", lfo->lastOld);
    EXPECT_TRUE(s.SetValueFromText("Slow", true));  // unchanged, but the owner still hears of it
    EXPECT_EQ(2, lfo->textChanges);
    // A null text is refused, whereas a text that is too long is accepted and cut.
    EXPECT_FALSE(s.SetValueFromText(nullptr, true));
    EXPECT_TRUE(s.SetValueFromText("A text much longer than the field", false));
    EXPECT_STREQ("A text much lon", s.GetText());  // maximum length - 1 characters

    s.SetValueFromText("abcde", false);
    auto five = StreamBytes(s);
    // Five characters and the terminator make 6 bytes after a 2-byte length, 8 in total. "abcd"
    // needs 5 bytes and is padded to an even 6, so it takes the same space.
    ASSERT_EQ(8u, five.size());
    EXPECT_EQ(6, five[0]);
    EXPECT_EQ(0, std::memcmp(five.data() + 2, "abcde", 6));
    s.SetValueFromText("abcd", false);
    auto four = StreamBytes(s);
    ASSERT_EQ(8u, four.size());
    EXPECT_EQ(6, four[0]);

    // An over-long stored text is read whole and cut to the field.
    CMyMemoryStream big(256);
    CMyStreamWriter w(&big);
    w.WriteInt16(40);
    std::string forty(40, 'x');
    w.Write(forty.data(), 40);
    // This marker shows that the reader consumed the whole 40 characters although it kept fewer.
    w.WriteInt16(1234);
    CMyMemoryStream in(big.GetData(), big.GetSize());
    CMyStreamReader reader(&in, 0);
    EXPECT_TRUE(s.ReadFromStream(&reader, 71));
    // The stream path keeps 16 characters, one more than the 15 that setting a text allows.
    EXPECT_EQ(16u, std::strlen(s.GetText()));
    int16_t after = 0;
    reader.ReadInt16(&after);
    EXPECT_EQ(1234, after);
    big.Close();

    QVChunkDataParser codec;
    // With no key given, the parameter writes under its node's key and its own, "vl1.np".
    EXPECT_TRUE(s.WriteToParser(&codec, nullptr, false));
    char text[32];
    EXPECT_TRUE(codec.GetString("vl1.np", text, 32));
    s.SetValueFromText("zzz", false);
    EXPECT_TRUE(s.ReadFromParser(&codec, 71, 1, nullptr, false));
    // The parser path cuts to 15 characters again, so just that much of the written text is
    // compared.
    EXPECT_EQ(std::string(text).substr(0, 15), std::string(s.GetText()));
}

TEST_F(ParameterKindsTest, TargetsResolveThroughTheRoot)
{
    // The root's key is empty, so paths start at its children, as in "vl1.rt".
    Owned<CTestSimpleNode> root(new CTestSimpleNode(set->GetMasterChunk(), nullptr, ""));
    auto* lfo = new CTestLfoNode(Chunk("LFO"), root.get(), "vl1");
    root->AddChild(lfo, false, -1);
    // The root holds its own reference after AddChild, so dropping this one leaves the pointer
    // usable while the root lives.
    lfo->Release();
    auto* holder = new CTestSimpleNode(Chunk("Echo"), root.get(), "mx");
    root->AddChild(holder, false, -1);
    holder->Release();

    // A free-standing target parameter bound to the holder node.
    CModulationTargetParameter target;
    // Binding to the holder gives the parameter a place in the tree; it then finds nodes elsewhere
    // under the same root.
    target.Bind(holder, 1);
    target.SetTarget(&lfo->rt);
    EXPECT_EQ(&lfo->rt, target.GetTarget());
    EXPECT_STREQ("vl1.rt", target.GetTargetPath());
    // The integer value of a target is the id hash of the parameter it points to, not a position
    // on a scale.
    EXPECT_EQ(int32_t(lfo->rt.GetIdHash()), target.GetValue());
    char text[64];
    target.GetValueText(text, 63, 0);
    EXPECT_STREQ("LFO:Rate", text);

    QVChunkDataParser codec;
    EXPECT_TRUE(target.WriteToParser(&codec, "t", false));
    // Clearing the target first makes sure the one found later comes from the parser.
    target.Reset(true);
    EXPECT_EQ(nullptr, target.GetTarget());
    EXPECT_TRUE(target.ReadFromParser(&codec, 71, 1, "t", false));
    target.ApplyPendingValue();
    EXPECT_EQ(&lfo->rt, target.GetTarget());

    // A path to a node that is not there still reads successfully; applying it leaves no target
    // and the value 0.
    codec.SetString("t", "vl9.rt");
    EXPECT_TRUE(target.ReadFromParser(&codec, 71, 1, "t", false));
    target.ApplyPendingValue();
    EXPECT_EQ(nullptr, target.GetTarget());
    EXPECT_EQ(0, target.GetValue());

    // Setting by text or by hash resolves at once, with no pending step to apply.
    EXPECT_TRUE(target.SetValueFromText("vl1.sh", false));
    EXPECT_EQ(&lfo->sh, target.GetTarget());
    target.SetIntValue(int32_t(lfo->ct.GetIdHash()));
    EXPECT_EQ(&lfo->ct, target.GetTarget());
    target.Reset(true);
}

namespace
{
// A layer runtime whose only source is "none", as a layer without modulation sources lists.
class CTestLayerRuntime : public CChunkObject, public ILayerRuntime
{
public:
    explicit CTestLayerRuntime(CChunkInstance* node) : CChunkObject(node)
    {
        // "none" goes in first and so becomes index 0, the index an unknown source falls back to.
        names.InsertItem("none", "none", "", "none", false, -1, -1);
    }
    ILayerRuntime* GetLayerRuntime() override { return this; }
    int GetLayerIndex() const override { return 0; }
    int GetSourceModuleKind(int) const override { return -1; }
    int FindModulationSourceIndex(const char* id) const override
    {
        // An id that is not in the list yields a negative index, which the caller has to handle.
        return names.FindItemByText(id, true, -1);
    }
    CParameterValueList* GetModulationSourceNames(bool) override { return &names; }
    void InvalidateSourceNames() override {}

    CParameterValueList names;
};
}  // namespace

TEST_F(ParameterKindsTest, SourcesResolveThroughTheLayer)
{
    Owned<CTestSimpleNode> layer(new CTestSimpleNode(Chunk("Layer"), nullptr, "L1"));
    // The runtime attaches itself to the layer node, and the source parameter bound to that node
    // gets its names from there.
    auto* runtime = new CTestLayerRuntime(layer.get());
    CModulationSourceParameter source;
    source.Bind(layer.get(), 1);
    EXPECT_NE(nullptr, source.GetValueList());
    source.SetSourceId("zzzz");
    source.ApplyPendingValue();
    EXPECT_EQ(0, source.GetValue());  // not a source of this layer: none
    CMyMemoryStream out(64);
    CMyStreamWriter writer(&out);
    EXPECT_TRUE(source.WriteToStream(&writer));
    EXPECT_EQ(8, out.GetSize());
    CMyMemoryStream in(out.GetData(), out.GetSize());
    CMyStreamReader reader(&in, 0);
    // An id is kept as given until it is applied, even an unknown one, so the later "none" must
    // come from the stream.
    source.SetSourceId("abcdefghij");
    EXPECT_STREQ("abcdefghij", source.GetSourceId());
    EXPECT_TRUE(source.ReadFromStream(&reader, 71));
    EXPECT_STREQ("none", source.GetSourceId());  // item 0 of the layer's names
    out.Close();
    runtime->Release();
}

TEST_F(ParameterKindsTest, PortsConnectWithoutLoops)
{
    Owned<CCollectionChunkInstance> modules(new CCollectionChunkInstance(
        Chunk("Layers"), CT_SYNTH_MODULES, kCategoryCollection, nullptr, "M", "Modules", nullptr, 0, nullptr));
    // Adds a module and drops the local reference; the collection keeps the module alive, so the
    // returned pointer is good as long as modules is.
    auto add = [&](const char* key, int type = CT_LADDER_FILTER) {
        auto* m = new CTestModule(Chunk("Layer"), modules.get(), key, type);
        modules->AddChild(m, false, -1);
        m->Release();
        return m;
    };
    CTestModule* a = add("fl1");
    CTestModule* b = add("fl2");
    CTestModule* c = add("fl3");
    CTestModule* mod = add("mo1", CT_MODULATOR);

    // An input port takes the module that feeds it, and the link is entered in that module's
    // output port as well.
    EXPECT_TRUE(b->in.Connect(a, false));  // a -> b
    EXPECT_TRUE(c->in.Connect(b, false));  // b -> c
    EXPECT_STREQ("fl1", b->in.GetConnectionText());
    ASSERT_EQ(1u, a->out.GetConnectedModules().size());
    EXPECT_EQ(b, a->out.GetConnectedModules()[0]);
    // The check follows the chain: a reaches c through b without a direct link.
    EXPECT_TRUE(a->FeedsInto(c));
    // c -> a would close a loop: refused, and reported as refused.
    EXPECT_FALSE(a->in.Connect(c, false));
    EXPECT_STREQ("", a->in.GetConnectionText());
    EXPECT_TRUE(b->in.Connect(a, false));  // already connected: true, no change
    EXPECT_EQ(1u, b->in.GetConnectedModules().size());
    // A Modulator's port may take its own module.
    EXPECT_TRUE(mod->in.Connect(mod, false));
    EXPECT_STREQ("mo1", mod->in.GetConnectionText());

    // Disconnecting from the input also clears the output's list; repeating it on a link that is
    // gone still returns true.
    EXPECT_TRUE(c->in.Disconnect(b, false));
    EXPECT_TRUE(b->out.GetConnectedModules().empty());
    EXPECT_TRUE(c->in.Disconnect(b, false));

    // Parsing a text that names two modules and an unknown key between them.
    c->in.SetPendingText("fl1,zz9,fl2", 71);
    c->in.ApplyPendingValue();
    ASSERT_EQ(2u, c->in.GetConnectedModules().size());
    EXPECT_EQ(a, c->in.GetConnectedModules()[0]);
    EXPECT_EQ(b, c->in.GetConnectedModules()[1]);
    EXPECT_EQ(2, c->in.CountDistinctModules());

    // Resetting keeps connections unless a whole layer is the subject.
    c->in.Reset(true);
    EXPECT_EQ(2u, c->in.GetConnectedModules().size());
    // The flag is shared by the whole class, so it must go back to false or later resets would
    // drop connections too.
    CChunkInstance::SetLayerOperationFlag(true);
    c->in.Reset(true);
    CChunkInstance::SetLayerOperationFlag(false);
    EXPECT_TRUE(c->in.GetConnectedModules().empty());

    // Stored forms: input ports only.
    QVChunkDataParser codec;
    EXPECT_TRUE(b->in.WriteToParser(&codec, "p", false));
    // An output port reports false, so a link is stored once, at its input end.
    EXPECT_FALSE(b->out.WriteToParser(&codec, "q", false));
    char text[64];
    EXPECT_TRUE(codec.GetString("p", text, 64));
    EXPECT_STREQ("fl1", text);
}

TEST_F(ParameterKindsTest, EffectTypesFromTheStream)
{
    Owned<CTestSimpleNode> rack(new CTestSimpleNode(Chunk("Echo"), nullptr, "lfx"));
    CEffectParameter slot;
    slot.Bind(rack.get(), 1);
    // Sends one word through a stream. The stream version stays 71 while the node's own version
    // changes, so it is the node's version that decides which types are accepted.
    auto read = [&](int16_t word, int nodeVersion) {
        rack->SetVersion(nodeVersion);
        CMyMemoryStream out(16);
        CMyStreamWriter w(&out);
        w.WriteInt16(word);
        CMyMemoryStream in(out.GetData(), out.GetSize());
        CMyStreamReader r(&in, 0);
        slot.ReadFromStream(&r, 71);
        out.Close();
        return slot.GetPendingValue();
    };
    EXPECT_EQ(0, read(13 * 128, 67));  // types above 12 did not exist in version 67
    EXPECT_EQ(13 * 128, read(13 * 128, 71));
    // The type is a multiple of 128 and the remainder is dropped: 901 becomes 896.
    EXPECT_EQ(7 * 128, read(7 * 128 + 5, 71));
    EXPECT_EQ(CT_HARMONIC_EXCITER, GetEffectChunkType(13));
    EXPECT_EQ(CT_DISTORTION, GetEffectChunkType(1));
    // Type 13 still maps to an effect, while 14 is beyond the table and gives CT_UNKNOWN.
    EXPECT_EQ(CT_UNKNOWN, GetEffectChunkType(14));
    // The last word read was the one for type 7, and it becomes the value once applied.
    slot.ApplyPendingValue();
    EXPECT_EQ(7 * 128, slot.GetValue());
    EXPECT_EQ(nullptr, slot.GetEffect());  // no effect kinds are built yet
}
