// Modulation sources, module routing and the modulation matrix of a whole tree.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <map>
#include <string>

#include "presettree/tests/TreeFixture.h"

#include "engine/VoiceModules.h"

#include "presettree/ModulationSource.h"

using treetest::TreeTest;

namespace
{
// Builds the routing values most tests add to the matrix. The stored source word is the number
// plus one, times 128, so source 2 becomes 384 and source 38 becomes 4992. Slots report the plain
// number again.
SRoutingValues Additive(int sourceNumber, int depth)
{
    SRoutingValues v;
    v.source = (sourceNumber + 1) * 128;
    v.mode = 128;
    v.depth = depth;
    return v;
}
}  // namespace

// ---- Sources ---------------------------------------------------------------------------------------

TEST(ModulationSourceTest, HeldValueShowsThePeakOnceThenTheOwnValue)
{
    CModulationSource source("Env", "Envelopes", 0.0f, 1.0f, 37, 0.0f, nullptr);
    EXPECT_FALSE(source.HasOwner());
    // Before anything has been set or held, taking the value gives the initial 0.
    EXPECT_EQ(0.0f, source.TakeHeldValue());
    source.SetOwnValue(0.8f);
    source.HoldPeak();
    source.SetOwnValue(0.3f);
    // The second hold must not lower the peak: the own value is now 0.3, but the held 0.8 stays
    // until it has been taken once. The take after that falls back to 0.3.
    source.HoldPeak();
    EXPECT_FLOAT_EQ(0.8f, source.TakeHeldValue());
    EXPECT_FLOAT_EQ(0.3f, source.TakeHeldValue());
}

TEST(ModulationSourceTest, OutsideFloatTakesTheInitialValueAndNamesAreCut)
{
    float outside = 5.0f;
    // The constructor is given the address of the float, so it writes the initial 0.25 over the
    // 5.0 and uses that float as its value storage. The float has to outlive the source.
    CModulationSource source("A name that is far longer than thirty-one characters", "MIDI", &outside, -1.0f,
                             1.0f, 2, 0.25f, &outside);
    EXPECT_EQ(0.25f, outside);
    EXPECT_EQ(&outside, source.GetValuePointer());
    // Only the first 31 characters of the longer name are kept.
    EXPECT_EQ(31u, std::strlen(source.GetName()));
    float lo = 0, hi = 0;
    source.GetRange(&lo, &hi);
    EXPECT_EQ(-1.0f, lo);
    EXPECT_EQ(1.0f, hi);
}

TEST(ModulationSourceTest, FixedSourceNumbering)
{
    // Fixed numbers run from 0 to 36 in these cases. Unknown and empty keys give -1, and so does a
    // layer key such as ae1, because this lookup knows nothing of a layer's own sources.
    const struct
    {
        const char* key;
        int number;
    } cases[] = {{"aftr", 0}, {"cc74", 8}, {"ez01", 9}, {"xy4y", 24}, {"cnst", 25}, {"velo", 26}, {"urn2", 36},
                 {"none", -1}, {"", -1}, {"ae1", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.number, FindFixedSourceNumber(c.key)) << c.key;
    EXPECT_STREQ("Easy 1", GetInstanceSourceName(9).name);
    EXPECT_STREQ("PolyAT", GetVoiceSourceName(3).shortName);
}

// Layer sources continue directly after the last fixed number, 36, so a node's number is 37 plus
// its position in the collection: ae1 gets 37 and ae2 gets 38.
TEST_F(TreeTest, LayerSourceNodesAreNumberedFrom37)
{
    CModulationSourceCollectionChunkInstance* sources = Layer()->GetSources();
    ASSERT_EQ(2, sources->GetChildCount());
    EXPECT_EQ(37, sources->GetSource(0)->GetSourceIndex());
    EXPECT_EQ(38, sources->GetSource(1)->GetSourceIndex());
    EXPECT_EQ(37, FindLayerSourceNumber(Layer(), "ae1"));
    EXPECT_STREQ("ae2", GetLayerSourceKey(Layer(), 38));
    // With two sources the numbers end at 38. One past that is answered with an empty string, not
    // a null pointer.
    EXPECT_STREQ("", GetLayerSourceKey(Layer(), 39));
    // The envelope's generator comes from the modulation-source factory.
    std::unique_ptr<CModulationSource> generator(CreateVoiceSource(sources->GetSource(0), nullptr, nullptr, nullptr));
    EXPECT_NE(nullptr, generator);
    // Both default envelopes drive a routing.
    EXPECT_EQ(1, sources->GetSource(0)->GetUseCount());
    EXPECT_EQ(1, sources->GetSource(1)->GetUseCount());
}

TEST_F(TreeTest, InsertingAndRemovingASourceShiftsTheRoutings)
{
    CModulationSourceCollectionChunkInstance* sources = Layer()->GetSources();
    CModulateableParameter* cutoff = Mod("L1.M.fs1.cf");
    ASSERT_NE(nullptr, cutoff);
    // A new envelope before the others takes number 37; the routing from the old 38 follows.
    CChunkInstance* added = sources->AddNewItem(CT_ADSR_ENVELOPE, 0, false, true);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(37, sources->GetSource(0)->GetSourceIndex());
    EXPECT_EQ(39, cutoff->GetModulationSlot(0)->source);
    ExpectMatrixAndSlotsAgree();
    // Removing the added envelope undoes the shift: the cutoff's source goes from 39 back to 38,
    // and the first remaining envelope is 37 again.
    sources->RemoveItemAt(0, false, true);
    EXPECT_EQ(38, cutoff->GetModulationSlot(0)->source);
    EXPECT_EQ(37, sources->GetSource(0)->GetSourceIndex());
    ExpectMatrixAndSlotsAgree();
}

// ---- Routing ---------------------------------------------------------------------------------------

class RoutingTest : public TreeTest
{
protected:
    CSynthModuleCollectionChunkInstance* Modules() { return Layer()->GetModules(); }
    // Index -1 adds the oscillator behind the existing modules. It has no connections yet, so it
    // takes no part in rendering until a test wires it.
    CSynthModule* AddOscillator()
    {
        return GetSynthModule(Modules()->AddNewItem(CT_BASIC_OSCILLATOR, -1, false, true));
    }
};

TEST_F(RoutingTest, LaterSourcesOfAPortRenderAfterTheFirst)
{
    CSynthModule* a = Modules()->FindModule("ob1");
    CSynthModule* b = AddOscillator();
    CSynthModule* filter = Modules()->FindModule("fs1");
    ASSERT_TRUE(b && filter);
    // The filter's port already lists ob1, so the new oscillator becomes its second source.
    // Sources get their order as the port lists them, and the filter follows once both are done:
    // 0, 1, 2, even though the new oscillator stands last in the collection.
    EXPECT_TRUE(Modules()->ConnectModules(b, filter, 0, true, false));
    EXPECT_EQ(0, a->GetRenderOrder());
    EXPECT_EQ(1, b->GetRenderOrder());
    EXPECT_EQ(2, filter->GetRenderOrder());
    const auto& list = Modules()->GetRenderList();
    // The list holds ob1, the new oscillator and the filter. The output node is where the chain
    // ends but is not itself an entry.
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(a, list[0]);
    EXPECT_EQ(b, list[1]);
    EXPECT_EQ(filter, list[2]);
    std::vector<CSynthModule*> sources;
    Modules()->GetSourceModules(filter, sources);
    EXPECT_EQ(2u, sources.size());
}

TEST_F(RoutingTest, ModulesThatDoNotReachTheOutputAreNotRendered)
{
    CSynthModule* lonely = AddOscillator();
    ASSERT_NE(nullptr, lonely);
    // Feeding itself only: no order, not rendered.
    EXPECT_TRUE(Modules()->ConnectModules(lonely, lonely, 0, true, false));
    // An order of -1 marks a module with no path to the output. The list keeps its two entries,
    // ob1 and the filter.
    EXPECT_EQ(-1, lonely->GetRenderOrder());
    EXPECT_EQ(2u, Modules()->GetRenderList().size());
    // A module whose only port source is itself still gets order 0 once it feeds the chain.
    CSynthModule* filter = Modules()->FindModule("fs1");
    EXPECT_TRUE(Modules()->ConnectModules(lonely, filter, 0, true, false));
    // The filter's port lists ob1 first, which takes order 0, so the new oscillator follows with
    // 1. Its connection to itself does not hold it back.
    EXPECT_EQ(1, lonely->GetRenderOrder());
}

TEST_F(RoutingTest, CyclicStoredConnectionsAreDroppedWithoutHanging)
{
    // Port texts from a preset that form a loop: fs1 <- ob1 <- fs1.
    CSynthModule* osc = Modules()->FindModule("ob1");
    CSynthModule* filter = Modules()->FindModule("fs1");
    // The text is only pending here. Names turn into connections when the layer applies its
    // pending values, and that is where the loop has to be noticed.
    osc->GetInputPort(0)->SetPendingText("fs1", 71);
    Layer()->ApplyPendingValues();
    // Both modules still render, so only the connection that closes the loop is given up. The
    // empty text read back from ob1's port shows that it was the one from fs1 into ob1.
    EXPECT_EQ(2u, Modules()->GetRenderList().size());
    EXPECT_FALSE(osc->FeedsInto(osc) && filter->FeedsInto(filter));
    char text[64];
    osc->GetInputPort(0)->GetValueText(text, 63, 0);
    EXPECT_STREQ("", text);
}

TEST_F(RoutingTest, DeepChainsAndWideFanInFinishQuickly)
{
    // 40 oscillators feeding each other in a line and all into the filter: each module is
    // computed once, so this stays fast however the paths multiply.
    CSynthModule* filter = Modules()->FindModule("fs1");
    CSynthModule* previous = Modules()->FindModule("ob1");
    // Each pass links the previous oscillator to the new one and to the filter, then steps on. The
    // last oscillator is left without a line to the filter, which the call after the loop adds.
    for (int i = 0; i < 40; ++i)
    {
        CSynthModule* next = AddOscillator();
        ASSERT_NE(nullptr, next);
        Modules()->ConnectModules(previous, next, 0, false, false);
        Modules()->ConnectModules(previous, filter, 0, false, false);
        previous = next;
    }
    // Calls inside the loop pass false as the fourth argument and this last one passes true. The
    // render list is read only after it, a pattern other batches of connections here follow too.
    Modules()->ConnectModules(previous, filter, 0, true, false);
    // ob1 plus 40 added oscillators plus the filter make 42. The oscillators take the orders 0 to
    // 40, so the filter has to come after 40.
    EXPECT_EQ(42u, Modules()->GetRenderList().size());
    EXPECT_GT(filter->GetRenderOrder(), 40);
}

TEST_F(RoutingTest, RemovalAndChainRules)
{
    CSynthModule* osc = Modules()->FindModule("ob1");
    CSynthModule* filter = Modules()->FindModule("fs1");
    // The only oscillator and the only filter may not be removed, but the oscillator may be
    // replaced. Once a second oscillator exists, even an unconnected one, the first becomes
    // removable.
    EXPECT_FALSE(Modules()->CanRemoveModule(osc));
    EXPECT_FALSE(Modules()->CanRemoveModule(filter));
    EXPECT_TRUE(Modules()->CanReplaceModule(osc));
    AddOscillator();
    EXPECT_TRUE(Modules()->CanRemoveModule(osc));
    EXPECT_EQ(2, Modules()->CountOscillators());
    EXPECT_EQ(1, Modules()->CountFilters());
    // A filter that feeds only the output node has no next filter in its chain.
    EXPECT_EQ(nullptr, Modules()->GetNextInChain(filter));
    EXPECT_EQ(nullptr, Modules()->GetPreviousInChain(filter));
    std::vector<CSynthModule*> chain;
    // The chain is collected against the signal flow, from the filter back to the oscillator that
    // feeds it. Passing true hands out each node with a reference, which the loop at the end gives
    // back; without it the nodes would never be freed.
    Modules()->CollectModuleChain(filter, chain, true);
    ASSERT_EQ(2u, chain.size());
    EXPECT_EQ(osc, chain[1]);
    for (CSynthModule* m : chain)
        m->GetNode()->Release();
}

TEST_F(RoutingTest, PortNamesClassesAndFirstInputs)
{
    // ob1 -> fs1 -> ws1 -> output, with a second oscillator into ws1 and an operator fed by ob1.
    CSynthModule* osc = Modules()->FindModule("ob1");
    CSynthModule* filter = Modules()->FindModule("fs1");
    CSynthModule* shaper = GetSynthModule(Modules()->AddNewItem(CT_WAVESHAPER, -1, false, true));
    CSynthModule* second = AddOscillator();
    CSynthModule* op = GetSynthModule(Modules()->AddNewItem(CT_OPERATOR, -1, false, true));
    CSynthModule* output = Modules()->GetOutputModule();
    ASSERT_TRUE(osc && filter && shaper && second && op && output);
    // The filter's direct line to the output is cut first, so that its signal reaches the output
    // through the waveshaper alone.
    ASSERT_TRUE(Modules()->DisconnectModules(filter, output, 0, false, false));
    ASSERT_TRUE(Modules()->ConnectModules(filter, shaper, 0, false, false));
    ASSERT_TRUE(Modules()->ConnectModules(second, shaper, 0, false, false));
    ASSERT_TRUE(Modules()->ConnectModules(shaper, output, 0, false, false));
    ASSERT_TRUE(Modules()->ConnectModules(osc, op, 1, true, false));

    // One expected row per module: its class, the names of its first two inputs and of its output,
    // and the module its first input answers with. An empty name means the module has no such port
    // to label.
    struct SCase
    {
        CSynthModule* module;
        int type;
        const char* input0;
        const char* input1;
        const char* output;
        CSynthModule* firstInput;
    };
    const SCase cases[] = {
        {osc, CT_OSCILLATOR, "FM Input", "AM Input", "Osc Out", nullptr},
        {filter, CT_FILTER, "Audio In", "", "Filter Out", osc},
        {shaper, CT_WAVESHAPER, "Audio In", "", "Waveshaper Out", filter},
        // Its port 1 is fed, but only filters and waveshapers answer a first input.
        {op, CT_OPERATOR, "Input 1", "Input 2", "Op Out", nullptr},
        {output, CT_EFFECT_RACK, "Audio In", "", "", nullptr},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.module->GetKey());
        EXPECT_EQ(c.type, c.module->GetModuleType());
        EXPECT_STREQ(c.input0, c.module->GetInputName(0));
        EXPECT_STREQ(c.input1, c.module->GetInputName(1));
        EXPECT_STREQ(c.output, c.module->GetOutputName());
        // Asking with true gives an empty name for each module in the table, including those that
        // have a normal output name.
        EXPECT_STREQ("", c.module->GetOutputName(true));
        EXPECT_STREQ("", c.module->GetInputName(-1));
        // Indexes on both sides of the valid range, -1 and kMaxInputs, give an empty string, so a
        // caller can use the result without a null check.
        EXPECT_STREQ("", c.module->GetInputName(CSynthModule::kMaxInputs));
        EXPECT_EQ(c.firstInput, c.module->GetFirstInputModule());
    }
    // A filter whose input port is emptied has no first input any more.
    ASSERT_TRUE(Modules()->DisconnectModules(osc, filter, 0, true, false));
    EXPECT_EQ(nullptr, filter->GetFirstInputModule());
    // The first source of a port is the one listed first, not the one connected last.
    EXPECT_EQ(filter, shaper->GetFirstInputModule());
    // With the filter gone, the second oscillator moves up to be the first source in the
    // waveshaper's port.
    ASSERT_TRUE(Modules()->DisconnectModules(filter, shaper, 0, true, false));
    EXPECT_EQ(second, shaper->GetFirstInputModule());
}

// The routing view's queries: what a module feeds first and whether it is wired at all.
TEST_F(RoutingTest, FirstDestinationsAndConnectedModules)
{
    // ob1 -> fs1 -> output; ob2 feeds the operator's second input and the filter; m1 feeds ob1;
    // the operator and ob3 stay apart from the chain.
    CSynthModule* osc = Modules()->FindModule("ob1");
    CSynthModule* filter = Modules()->FindModule("fs1");
    CSynthModule* second = AddOscillator();
    CSynthModule* lonely = AddOscillator();
    CSynthModule* op = GetSynthModule(Modules()->AddNewItem(CT_OPERATOR, -1, false, true));
    CSynthModule* mod = GetSynthModule(Modules()->AddNewItem(CT_MODULATOR, -1, false, true));
    CSynthModule* opFed = GetSynthModule(Modules()->AddNewItem(CT_OPERATOR, -1, false, true));
    CSynthModule* output = Modules()->GetOutputModule();
    ASSERT_TRUE(osc && filter && second && lonely && op && mod && opFed && output);
    // The filter stands before the operator in the collection, so its port is the first that lists
    // ob2, although ob2 was connected to the operator first.
    ASSERT_TRUE(Modules()->ConnectModules(second, op, 1, false, false));
    ASSERT_TRUE(Modules()->ConnectModules(second, filter, 0, false, false));
    ASSERT_TRUE(Modules()->ConnectModules(mod, osc, 0, false, false));
    ASSERT_TRUE(Modules()->ConnectModules(op, opFed, 0, true, false));

    // Destination and connected state are separate answers: an operator or the output node can be
    // connected and still give no destination, so a null destination must not be read as unwired.
    struct SCase
    {
        CSynthModule* module;
        CSynthModule* destination;
        bool connected;
    };
    const SCase cases[] = {
        {osc, filter, true},
        {filter, output, true},
        {second, filter, true},
        {mod, osc, true},
        {lonely, nullptr, false},
        // Operators answer no destination even when they feed one.
        {op, nullptr, true},
        {opFed, nullptr, true},
        {output, nullptr, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.module->GetKey());
        EXPECT_EQ(c.destination, c.module->GetFirstDestinationModule());
        EXPECT_EQ(c.connected, c.module->IsConnected());
    }
    // A module fed only by itself counts as connected; cutting every line leaves it apart.
    ASSERT_TRUE(Modules()->ConnectModules(lonely, lonely, 0, true, false));
    EXPECT_TRUE(lonely->IsConnected());
    EXPECT_EQ(lonely, lonely->GetFirstDestinationModule());
    ASSERT_TRUE(Modules()->DisconnectModules(lonely, lonely, 0, true, false));
    EXPECT_FALSE(lonely->IsConnected());
    // Cutting its only outgoing line leaves ob1 without a destination, but m1 still feeds it, so
    // it stays connected. Incoming lines count as much as outgoing ones.
    ASSERT_TRUE(Modules()->DisconnectModules(osc, filter, 0, true, false));
    EXPECT_EQ(nullptr, osc->GetFirstDestinationModule());
    EXPECT_TRUE(osc->IsConnected());
}

// Module positions are fractions of the routing area, kept in the same 16-bit words as before: a
// stored 0 is still the top-left corner, and a saved layout reads back as it was written.
TEST_F(RoutingTest, ModulePositionsAreFractionsThatSurviveSaveAndLoad)
{
    CSynthModule* osc = Modules()->FindModule("ob1");
    CSynthModule* filter = Modules()->FindModule("fs1");
    CSynthModule* output = Modules()->GetOutputModule();
    ASSERT_TRUE(osc && filter && output);
    // A module with the position it is given, as fractions of the area's width and height.
    struct SPlace
    {
        CSynthModule* module;
        float x, y;
    };
    const SPlace places[] = {{osc, 0.125f, 0.75f}, {filter, 0.5f, 0.3333f}, {output, 0.99f, 0.0f}};
    for (const SPlace& p : places)
    {
        ASSERT_TRUE(p.module->GetPositionXParameter() && p.module->GetPositionYParameter());
        // Modules nobody has placed start at the stored word 0, which reads as the fraction 0.
        EXPECT_EQ(0, p.module->GetPositionXParameter()->GetValue());
        EXPECT_EQ(0.0f, p.module->GetPositionXParameter()->GetScaledValue());
        p.module->GetPositionXParameter()->SetValue(p.x, false, true);
        p.module->GetPositionYParameter()->SetValue(p.y, false, true);
    }
    const std::vector<uint8_t> bytes = Save();
    // The positions are set back to 0 after saving, so the values checked below can only have come
    // from the loaded bytes.
    for (const SPlace& p : places)
    {
        p.module->GetPositionXParameter()->SetValue(0.0f, false, true);
        p.module->GetPositionYParameter()->SetValue(0.0f, false, true);
    }
    ASSERT_EQ(0, Load(bytes));
    // The modules are looked up again by key after loading, so the checks do not depend on the old
    // nodes surviving it.
    const SPlace loaded[] = {{Modules()->FindModule("ob1"), 0.125f, 0.75f},
                             {Modules()->FindModule("fs1"), 0.5f, 0.3333f},
                             {Modules()->GetOutputModule(), 0.99f, 0.0f}};
    for (const SPlace& p : loaded)
    {
        ASSERT_NE(nullptr, p.module);
        SCOPED_TRACE(p.module->GetKey());
        // One step of 1/16256 at most.
        EXPECT_NEAR(p.x, p.module->GetPositionXParameter()->GetScaledValue(), 1.0f / 16256);
        EXPECT_NEAR(p.y, p.module->GetPositionYParameter()->GetScaledValue(), 1.0f / 16256);
        // The stored word is the fraction times 16256, rounded to the nearest whole number: 0.125
        // gives 2032, 0.5 gives 8128, and 0.99 gives 16093 from 16093.44. This rounding is why the
        // fractions above are compared with a tolerance.
        EXPECT_EQ(std::lround(p.x * 16256), p.module->GetPositionXParameter()->GetValue());
    }
}

TEST_F(RoutingTest, StoredOutputPortTextsHaveNoEffect)
{
    CSynthModule* osc = Modules()->FindModule("ob1");
    // The names in this text match no module. If the output port took its connections from its own
    // text, ob1 would lose its line to the filter after the load.
    osc->GetOutputPort()->SetPendingText("nothing,at,all", 71);
    const std::vector<uint8_t> bytes = Save();
    ASSERT_EQ(0, Load(bytes));
    osc = Modules()->FindModule("ob1");
    // The output port lists fs1 alone, which matches what the filter's input port says. Input
    // ports decide the wiring.
    ASSERT_EQ(1u, osc->GetOutputPort()->GetConnectedModules().size());
    EXPECT_EQ(Modules()->FindModule("fs1"), osc->GetOutputPort()->GetConnectedModules()[0]);
}

// ---- Matrix ----------------------------------------------------------------------------------------

TEST_F(TreeTest, TwoRoutingsToOneTargetFollowEntryOrder)
{
    CModulateableParameter* target = Mod("L1.M.ob1.ct");
    ASSERT_NE(nullptr, target);
    const int first = root->AddModulation(target, Additive(2, 9000), false, true);
    const int second = root->AddModulation(target, Additive(3, 10000), false, true);
    // The default tree already holds two routings, one per envelope, as entries 0 and 1, so the
    // new ones are 2 and 3. The target's slots count separately from 0.
    EXPECT_EQ(2, first);
    EXPECT_EQ(3, second);
    ASSERT_EQ(2, target->GetModulationCount());
    EXPECT_EQ(2, target->GetModulationSlot(0)->source);
    EXPECT_EQ(3, target->GetModulationSlot(1)->source);
    ExpectMatrixAndSlotsAgree();
    // The same pair again is the same entry.
    EXPECT_EQ(first, root->AddModulation(target, Additive(2, 1), false, true));
    EXPECT_EQ(9000, target->GetModulationSlot(0)->depth);
    // The index here is a slot of the target, not a matrix entry: slot 0 holds source 2. Its
    // removal lets source 3 move up into slot 0.
    EXPECT_TRUE(root->RemoveModulation(target, 0));
    root->ReapplyModulations();
    ASSERT_EQ(1, target->GetModulationCount());
    EXPECT_EQ(3, target->GetModulationSlot(0)->source);
    ExpectMatrixAndSlotsAgree();
}

TEST_F(TreeTest, NewAndClampedDepths)
{
    CModulateableParameter* target = Mod("L1.M.ob1.ct");
    target->SetPendingValue(4096);
    target->ApplyPendingValue();
    // A depth of -1 is not stored as it stands. With the target's value at 4096, the new entry
    // ends up with a depth of 14272.
    const int i = root->AddModulation(target, Additive(2, -1), false, true);
    EXPECT_EQ(14272, Matrix()->GetEntry(i)->GetValues().depth);
    // The depth limit depends on the mode. In mode 0 a depth of 20000 is cut to
    // kParameterFullScale, while in mode 128 the same 20000 is kept.
    SRoutingValues scaling = Additive(2, 20000);
    scaling.mode = 0;
    EXPECT_TRUE(root->UpdateModulation(i, target, scaling));
    EXPECT_EQ(kParameterFullScale, Matrix()->GetEntry(i)->GetValues().depth);
    EXPECT_TRUE(root->UpdateModulation(i, target, Additive(2, 20000)));
    EXPECT_EQ(20000, Matrix()->GetEntry(i)->GetValues().depth);
    ExpectMatrixAndSlotsAgree();
}

TEST_F(TreeTest, MatrixOperationsKeepTheSlotsInStep)
{
    CModulateableParameter* a = Mod("L1.M.ob1.ct");
    CModulateableParameter* b = Mod("L1.M.fs1.re");
    // With the two default routings in front, these become entries 2, 3 and 4. The slots are
    // compared with the matrix after nearly each step, so a mismatch points at the operation that
    // caused it.
    root->AddModulation(a, Additive(2, 9000), false, true);
    root->AddModulation(b, Additive(3, 9000), false, true);
    root->AddModulation(a, Additive(4, 9000), false, true);
    ExpectMatrixAndSlotsAgree();
    EXPECT_TRUE(root->SetModulationTarget(3, b, a));  // entry 3 moves from b to a
    ExpectMatrixAndSlotsAgree();
    EXPECT_TRUE(root->ClearModulation(0));
    ExpectMatrixAndSlotsAgree();
    // An index far beyond the last entry is answered with true, not as a failure.
    EXPECT_TRUE(root->ClearModulation(999));
    root->RemoveAllModulations(a);
    EXPECT_EQ(0, a->GetModulationCount());
    ExpectMatrixAndSlotsAgree();
    // After compacting, no entry without a target parameter may be left in the matrix.
    root->CompactModulations(true);
    for (int i = 0; i < Matrix()->GetEntryCount(); ++i)
        EXPECT_NE(nullptr, Matrix()->GetEntry(i)->GetTargetParameter()) << i;
    ExpectMatrixAndSlotsAgree();
    root->ReapplyModulations();
    ExpectMatrixAndSlotsAgree();
}

TEST_F(TreeTest, EntryValueChangesReachTheSlot)
{
    CModMatrixEntryChunkInstance* entry = Matrix()->GetEntry(1);
    CModulateableParameter* cutoff = Mod("L1.M.fs1.cf");
    // The last argument is false, so 10000 is taken as the stored word and not as a fraction,
    // unlike the position values. The slot must follow directly, with no reapply in between.
    entry->DepthParameter().SetValue(10000.0f, false, false);
    EXPECT_EQ(10000, cutoff->GetModulationSlot(0)->depth);
    ExpectMatrixAndSlotsAgree();
}

TEST_F(TreeTest, MasterVolumeIsRestoredWithoutARoutingToIt)
{
    CParameter* volume = Param("mvlm");
    volume->SetPendingValue(100);
    volume->ApplyPendingValue();
    std::vector<uint8_t> bytes = Save();
    ASSERT_EQ(0, Load(bytes));
    // Loading raises the saved 100 to 8192 because no routing aims at the master volume. A routing
    // could open up a low volume by itself, so once one exists the saved value is kept.
    EXPECT_EQ(8192, Param("mvlm")->GetValue());
    // With a routing to it, a low volume stays.
    Param("mvlm")->SetPendingValue(100);
    Param("mvlm")->ApplyPendingValue();
    root->AddModulation(Param("mvlm"), Additive(2, 9000), false, true);
    bytes = Save();
    ASSERT_EQ(0, Load(bytes));
    EXPECT_EQ(100, Param("mvlm")->GetValue());
}

TEST_F(TreeTest, RemovingASourceNodeRemovesItsRoutings)
{
    CModulationSourceCollectionChunkInstance* sources = Layer()->GetSources();
    // The second envelope drives only the cutoff, so one of the two default entries goes and the
    // first envelope's routing stays.
    Matrix()->RemoveModulationsOf(sources->GetSource(1), false, true);
    EXPECT_EQ(1, Matrix()->GetEntryCount());
    EXPECT_EQ(0, Mod("L1.M.fs1.cf")->GetModulationCount());
    ExpectMatrixAndSlotsAgree();
    std::vector<CModMatrixEntryChunkInstance*> collected;
    // Given the whole layer, the search covers the sources inside it. Passing false collects the
    // entries without extra references, so nothing is released here.
    Matrix()->CollectModulationsOf(Layer(), collected, false, false);
    EXPECT_EQ(1u, collected.size());
    EXPECT_EQ(1, Matrix()->CountModulationsInside(Layer()));
}

TEST_F(RoutingTest, NodesWithoutAPerVoiceClassMakeNoModule)
{
    // A null node, a modulation source and a matrix entry each give null instead of a module, so
    // the caller has to check the result.
    EXPECT_EQ(nullptr, CreateVoiceModule(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, CreateVoiceModule(Layer()->GetSources()->GetChildAt(0), nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, CreateVoiceModule(Matrix()->GetEntry(0), nullptr, nullptr, nullptr));
    EXPECT_EQ(CT_OSCILLATOR, GetModuleClass(Modules()->GetChildAt(0)));
    EXPECT_EQ(CT_FILTER, GetModuleClass(Modules()->GetChildAt(1)));
}

TEST_F(TreeTest, RemovedSourceRoutingsComeBackOnUndo)
{
    CModulationSourceCollectionChunkInstance* sources = Layer()->GetSources();
    CModulateableParameter* extra = Mod("L1.M.ob1.ct");
    root->AddModulation(extra, Additive(38, 9000), false, true);  // a second routing from ae2
    std::vector<CModMatrixEntryChunkInstance*> entries;
    std::vector<std::string> keys;
    // Each entry is collected with the key of the one before it, which tells undo where it
    // belongs. Passing true takes a reference on each entry, so they outlive their removal from
    // the matrix and can be put back.
    Matrix()->CollectModulationsWithKeys(sources->GetSource(1), entries, keys, true, false);
    ASSERT_EQ(2u, entries.size());
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ(Matrix()->GetEntry(0)->GetKey(), keys[0]);  // the entry before the cutoff routing
    Matrix()->RemoveModulationsOf(sources->GetSource(1), false, true);
    EXPECT_EQ(0, extra->GetModulationCount());
    EXPECT_EQ(0, Mod("L1.M.fs1.cf")->GetModulationCount());
    ExpectMatrixAndSlotsAgree();
    // Undo: the entries go back behind the entries that preceded them.
    std::vector<CChunkInstance*> nodes(entries.begin(), entries.end());
    // These pointers refer to the text inside the keys vector, so it must stay alive and unchanged
    // until the insert has run.
    std::vector<const char*> keyTexts;
    for (const std::string& k : keys)
        keyTexts.push_back(k.c_str());
    Matrix()->InsertItemsAfter(nodes, keyTexts, false, true);
    // Putting the entries back restores the matrix; the reapply then brings the targets' slots in
    // line with it before they are checked.
    root->ReapplyModulations();
    EXPECT_EQ(1, extra->GetModulationCount());
    EXPECT_EQ(1, Mod("L1.M.fs1.cf")->GetModulationCount());
    ExpectMatrixAndSlotsAgree();
    for (CModMatrixEntryChunkInstance* e : entries)
        e->Release();
}

TEST_F(RoutingTest, PortsFedByAModuleAndClearedWiring)
{
    CSynthModule* osc = Modules()->FindModule("ob1");
    CSynthModule* filter = Modules()->FindModule("fs1");
    std::vector<CModulePortParameter*> ports;
    Modules()->GetInputPortsFedBy(filter, ports);
    // The search runs over input ports, so the result is the receiving side: the filter feeds one
    // port, and it belongs to the output node.
    ASSERT_EQ(1u, ports.size());
    EXPECT_TRUE(ports[0]->GetModule()->IsOutputNode());
    EXPECT_TRUE(osc->FeedsInto(filter));
    EXPECT_FALSE(filter->FeedsInto(osc));
    // With the wiring cleared and applied, nothing reaches the output any more. The render list is
    // empty and ob1 falls back to the order -1.
    Modules()->ClearModuleWiring();
    Layer()->ApplyPendingValues();
    EXPECT_TRUE(Modules()->GetRenderList().empty());
    EXPECT_EQ(-1, osc->GetRenderOrder());
}

// Removing modules while ports still name them, at once or on a later apply: no port keeps the
// removed module, the render order never walks into it, and the stored texts of the ports stay
// for the next apply to resolve.
TEST_F(RoutingTest, RemovedModulesLeaveNoConnectionBehind)
{
    const std::vector<uint8_t> initial = Save();
    for (bool replace : {false, true})
    {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        // Each round starts from the same saved tree, so the replacing round does not inherit the
        // wiring left by the removing one.
        ASSERT_EQ(0, Load(initial));
        CSynthModule* osc = Modules()->FindModule("ob1");
        CSynthModule* filter = Modules()->FindModule("fs1");
        CSynthModule* output = Modules()->GetOutputModule();
        ASSERT_TRUE(osc && filter && output);
        ASSERT_EQ(filter, output->GetInputPort(0)->GetConnectedModules().at(0));
        // Kept only as an address to compare with. The module may already be destroyed when the
        // checks run, so this pointer must not be followed.
        const CSynthModule* gone = filter;
        if (replace)
        {
            // The new key list leaves out fs1 and names fl1 instead, so the filter is swapped in a
            // single step. The other branch leaves no filter at all.
            Modules()->SetItemsFromKeyList("ob1,fl1", false);
        }
        else
        {
            filter->GetInputPort(0)->SetPendingText("", 71);
            Modules()->SetItemsFromKeyList("ob1", false);
        }
        ASSERT_EQ(nullptr, Modules()->FindModule("fs1"));
        // A missing port counts as holding nothing. The reference keeps the list it is bound to
        // alive until the search is done.
        auto holds = [gone](const CModulePortParameter* port) {
            const auto& m = port ? port->GetConnectedModules() : std::vector<CSynthModule*>{};
            return std::find(m.begin(), m.end(), gone) != m.end();
        };
        // A connection is listed at both ends, so the removed filter has to vanish from the
        // output's input port as well as from ob1's output port.
        EXPECT_FALSE(holds(output->GetInputPort(0)));
        EXPECT_FALSE(holds(osc->GetOutputPort()));
        // The order is rebuilt before the pending texts are applied again, the moment when a
        // leftover pointer to the filter would be walked.
        Modules()->RebuildRenderOrder();
        for (const CSynthModule* m : Modules()->GetRenderList())
            EXPECT_NE(gone, m);
        char text[64];
        output->GetInputPort(0)->GetPendingText(text, 63);
        EXPECT_STREQ("fs1", text);
        // The output's pending text still names fs1, which no longer exists. Applying it must
        // succeed all the same.
        ASSERT_TRUE(preset->ApplyPendingChanges());
    }
}
