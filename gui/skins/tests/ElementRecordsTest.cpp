// The reading halves of the elements built by the libraries above: each element snippet gives
// one record with its values in constructor order, its defaults, its scaling, its node and
// editor, and the cases in which nothing is built.
#include "gui/skins/tests/FactoryTestSupport.h"

#include "presettree/ChunkTypes.h"
#include "presettree/ModulationSource.h"
#include "presettree/SynthModuleCollection.h"

using namespace skintest;
using namespace VSTGUI;

namespace
{
using containertest::OffscreenFrame;

// The skin sections each element is read against. The expected numbers below rest on these values:
// Knob frames are 30 by 20, Box has a line width of 2, Popup carries the style number 512 and Text
// aligns right. Changing an entry, or adding a macro that a test expects to be absent, changes
// results in several tests.
const char* const kSections = R"(
<NamedColors><Color name="Accent" color="52B6E6FF"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="HighlightColor" color="96D6FFFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="GraphLineWidth" value="2"/>
  <Macro name="RoundRectRadius" value="3"/><Macro name="PointRectSize" value="4"/><Macro name="Thick" value="3"/>
  <Macro name="GraphTextHeight" value="10"/></MacroVariables>
<Styles><Style name="Text" textAlign="Right"/><Style name="Box" lineWidth="2"/><Style name="Popup" style="512"/>
  <Style name="On"/><Style name="Off"/></Styles>
<Images><Image index="Knob" name="knob.png" numberOfImages="2" width="30" height="20"/>
  <Image index="Handle" name="handle.png" width="10" height="20"/></Images>
)";

// Fixture that turns an element snippet into the records its build produced. The tests compare the
// number of records first, because an element that is refused leaves no record and shifts the
// index of those after it.
class RecordsTest : public FactoryTest
{
protected:
    // Builds one element inside a container for node (the Master by default) and returns the
    // records the builders were given.
    std::vector<SElementRecord> Read(const std::string& element, int percent = 100, CChunkInstance* node = nullptr)
    {
        // New builders for each call, so the records start empty and a test can call Read several
        // times, as the arpeggiator test does to see the same element first built and then
        // refused.
        builders = std::make_unique<CRecordingBuilders>();
        LoadSkin("<CTemplate name=\"T\"><CViewContainer right=\"600\" bottom=\"400\">" + element +
                     "</CViewContainer></CTemplate>",
                 percent, kSections);
        // The strips must have the frame sizes and counts declared in kSections, and must be on
        // disk before the template is instantiated below.
        WriteStrip(folder->folder / "knob.png", 30, 20, 2);
        WriteStrip(folder->folder / "handle.png", 10, 20, 1);
        OffscreenFrame f(CRect(0, 0, 600, 400));
        CViewTemplateImpl* t = Template("T");
        // The template and the InstantiateElement call get the same node. A null node means root,
        // so a test that looks up its own node has to assert it was found, or Read would quietly
        // build for the Master.
        t->SetCurrentChunkInstance(node ? node : root);
        CView* view = t->InstantiateElement(f.frame, nullptr, editor.get(), node ? node : root, preset.get(), false,
                                            t->GetElement());
        // The view may be null. Otherwise the reference is given back here, as the tests look at
        // the records and not at the view.
        if (view)
            view->forget();
        // Copied out before the builders that own the list are destroyed on the next line.
        auto records = builders->records;
        builders.reset();
        return records;
    }
    // Lists the value names in the order they were recorded, leaving out those that start with
    // '@', so that two elements can be compared by their constructor arguments alone.
    static std::vector<std::string> Names(const SElementRecord& r)
    {
        std::vector<std::string> names;
        for (const auto& v : r.values)
            if (v.name[0] != '@')
                names.push_back(v.name);
        return names;
    }
    // Set only while Read runs; a test works on the copy Read returns.
    std::unique_ptr<CRecordingBuilders> builders;
};

TEST_F(RecordsTest, ValuesComeInConstructorOrderWithTheirDefaults)
{
    auto records = Read(R"(<CCompressionView parameterGroupId="$L" left="10" top="10" right="110" bottom="60"
        lineColor="Accent" margin="3" id="Comp" tooltipTitle="Curve"/>)");
    ASSERT_EQ(records.size(), 1u);
    const SElementRecord& r = records[0];
    EXPECT_EQ(r.element, "CCompressionView");
    // The order is part of the check, not just the set of names. Attributes the snippet leaves
    // out, such as lineColor2 or tooltipText, still hold their place in the list.
    EXPECT_EQ(Names(r), (std::vector<std::string> {"editor", "image", "lineColor", "lineColor2", "backColor",
                                                    "frameColor", "segmentColor", "axisColor", "hiRes", "parameters",
                                                    "count", "preset", "node", "margin", "tooltipTitle",
                                                    "tooltipText", "name"}));
    EXPECT_EQ(r.rect, CRect(10, 10, 110, 60));
    // The "$L" group leads to the first layer although Read was given root, and the editor follows
    // that node.
    EXPECT_EQ(r.node, Layer(0));
    EXPECT_EQ(r.editor, EditorOf(Layer(0)));
    EXPECT_EQ(r.Int("count"), 3);
    EXPECT_EQ(r.Int("margin"), 3);
    EXPECT_STREQ(r.Text("name"), "Comp");
    EXPECT_STREQ(r.Text("tooltipTitle"), "Curve");
    ASSERT_NE(r.Pointer<SSkinColor>("lineColor"), nullptr);
    // A colour that is not given is recorded as a null pointer instead of being dropped from the
    // record.
    EXPECT_EQ(r.Pointer<SSkinColor>("lineColor2"), nullptr);
    const SSkinValue* p = r.Find("parameters");
    // A parameter list holds two parallel arrays: ints has the parameter indices and list the
    // parameters found for them. An index at or past the node's parameter count must give null in
    // list, which the loop checks against the live layer.
    ASSERT_EQ(p->ints, (std::vector<int32_t> {6, 4, 5}));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(p->list[i], Layer(0)->GetParameterCount() > p->ints[i] ? Layer(0)->GetParameter(p->ints[i]) : nullptr);
}

TEST_F(RecordsTest, ScaledSizesMacrosAndFloatsFollowTheSkin)
{
    // Expected sizes per skin percentage. Integers round to the nearest whole: 12 at 140% is 16.8,
    // so 17, and 4 is 5.6, so 6. The line width 3 becomes 4.2 and is expected as 4.0, which fits
    // rounding to half steps.
    struct Case
    {
        int percent;
        int arrowWidth, tabPadding;
        float lineWidth;
    } cases[] = {{100, 12, 4, 3.f}, {140, 17, 6, 4.f}, {200, 24, 8, 6.f}};
    for (const Case& c : cases)
    {
        // The skin is loaded again for each percentage, since scaling is fixed when the skin is
        // read. The fourth element takes macros for the same attribute names that the first and
        // third read as plain floats.
        auto records = Read(R"(<CProductImageList arrowWidth="12" lineWidth="3"/>
            <CSynthModulesTabView tabPadding="4"/><CVoiceModifierView lineWidth="LineWidth"/>
            <CXYView lineWidth="3" roundRectRadius="Thick"/>)",
                            c.percent);
        ASSERT_EQ(records.size(), 4u) << c.percent;
        EXPECT_EQ(records[0].Int("arrowWidth"), c.arrowWidth) << c.percent;
        EXPECT_FLOAT_EQ(records[0].Float("lineWidth"), c.lineWidth) << c.percent;
        EXPECT_EQ(records[0].Int("arrowHeight"), 0);  // 0 stays 0: no minimum
        EXPECT_EQ(records[1].Int("tabPadding"), c.tabPadding) << c.percent;
        // A float attribute holding a name keeps its default.
        EXPECT_FLOAT_EQ(records[2].Float("lineWidth"), c.percent == 100 ? 2.f : c.percent == 140 ? 3.f : 4.f);
        // A number in a macro attribute selects the default macro.
        EXPECT_STREQ(records[3].Pointer<SSkinMacro>("lineWidth")->name, "LineWidth");
        // A macro attribute that holds a name is looked up by it, so "Thick" is found here, while
        // the number 3 in lineWidth above led to LineWidth.
        EXPECT_STREQ(records[3].Pointer<SSkinMacro>("roundRectRadius")->name, "Thick");
        EXPECT_EQ(records[3].Pointer<SSkinMacro>("axisLineWidth"), nullptr);
        // No attribute names this colour, yet it is set, so it has a default, unlike
        // axisLineWidth, which stays null.
        EXPECT_NE(records[3].Pointer<SSkinColor>("modulatorColor"), nullptr);
    }
}

TEST_F(RecordsTest, ControlsCentreOnTheirImageAndBindTheirParameter)
{
    char key[64] = {};
    CParameter* volume = Layer(0)->GetParameter(0);
    ASSERT_NE(volume, nullptr);
    // A control id is the layer's path, a dot and the parameter's own id. The buffer holds 63
    // characters, and a longer key would be cut and no longer match.
    std::snprintf(key, sizeof(key), "%s.%s", layerPath.c_str(), volume->GetId());
    const std::string id = key;
    // Six elements give four records. The second knob has no controlId and the third no image, so
    // neither is built; a slider is built without either.
    auto records = Read("<CMultiKnob controlId=\"" + id + "\" left=\"10\" top=\"10\" right=\"50\" bottom=\"50\"" +
                        " backgroundImageId=\"Knob\"/>" + "<CMultiKnob left=\"10\" top=\"10\" right=\"50\" bottom=\"50\"" +
                        " backgroundImageId=\"Knob\"/>" + "<CMultiKnob controlId=\"" + id +
                        "\" right=\"50\" bottom=\"50\"/>" + "<CSlider right=\"100\" bottom=\"20\" handleImageId=\"Handle\"/>" +
                        "<CSlider right=\"20\" bottom=\"20\"/>" + "<CMidiSlider messageType=\"2\" right=\"20\" bottom=\"100\"/>");
    ASSERT_EQ(records.size(), 4u);
    const SElementRecord& knob = records[0];
    // The element is 40 by 40 from (10, 10) and one Knob frame is 30 by 20. Centring leaves 5 at
    // each side and 10 above and below, which gives 15, 20, 45, 40. The default inner radius is
    // half the frame width, 15.
    EXPECT_EQ(knob.rect, CRect(15, 20, 45, 40));
    EXPECT_EQ(knob.parameter, volume);
    EXPECT_EQ(knob.node, Layer(0));
    EXPECT_EQ(knob.editor, EditorOf(Layer(0)));
    EXPECT_EQ(knob.Int("innerRadius"), 15);
    EXPECT_EQ(knob.Int("ringWidth"), 6);
    EXPECT_NE(knob.Pointer<SSkinColor>("highlightSkinColor"), nullptr);
    const SElementRecord& horizontal = records[1];
    EXPECT_EQ(horizontal.Int("styleFlags"), 9);
    EXPECT_EQ(horizontal.Int("minimumPosition"), 0);
    // The travel is the length less the handle: 100 - 10 = 90. The next slider has no handle
    // image, so its maximum is the full 20.
    EXPECT_EQ(horizontal.Int("maximumPosition"), 90);
    EXPECT_EQ(horizontal.parameter, nullptr);
    // Without a controlId the slider has no parameter and keeps the node the template was built
    // for.
    EXPECT_EQ(horizontal.node, root);
    EXPECT_EQ(records[2].Int("styleFlags"), 66);
    EXPECT_EQ(records[2].Int("maximumPosition"), 20);
    EXPECT_EQ(records[3].Int("status"), 14);
    EXPECT_EQ(records[3].Int("controllerNumber"), 1);
}

TEST_F(RecordsTest, ParameterListsFollowTheNodeType)
{
    // The filter list is chosen by the type of the node the template is built for.
    CChunkInstance* modules = Layer(0)->GetModules();
    // The loop does not stop at the first match, so the last filter in the list is used. The range
    // test relies on the filter types lying next to each other in the enum.
    CChunkInstance* filter = nullptr;
    for (int i = 0; modules && i < modules->GetChildCount(); ++i)
        if (modules->GetChild(i)->GetChunkType() >= CT_DIGITAL_FILTER &&
            modules->GetChild(i)->GetChunkType() <= CT_PHASER_FILTER)
            filter = modules->GetChild(i);
    // A null filter would make Read fall back to root, and the list checked below would then
    // belong to another node type.
    ASSERT_NE(filter, nullptr);
    auto records = Read(R"(<CFilterSpectrumView textHeight="12"/><CDAREnvelopeView/><CEQ2View ySpacing="0" xSpacing="-3"/>
        <CEQ4View ySpacing="0"/>)",
                        100, filter);
    ASSERT_EQ(records.size(), 4u);
    const SSkinValue* list = records[0].Find("parameters");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->list.size(), 17u);
    EXPECT_EQ(list->ints[0], 6);
    EXPECT_EQ(records[0].Int("count"), 17);
    EXPECT_EQ(records[0].Int("textHeight"), 12);
    // Not a modulation source: the six envelope slots stay empty.
    const SSkinValue* dar = records[1].Find("parameters");
    ASSERT_NE(dar, nullptr);
    EXPECT_EQ(dar->list, std::vector<const void*>(6, nullptr));
    // Grid steps below one would never end the grid: one.
    EXPECT_EQ(records[2].Int("ySpacing"), 1);
    // Negative steps are raised to one as well: -3 and 0 both give 1.
    EXPECT_EQ(records[2].Int("xSpacing"), 1);
    EXPECT_EQ(records[3].Int("ySpacing"), 1);
}

TEST_F(RecordsTest, ArpeggiatorsNeedAPatternTheirStoredIndexNames)
{
    CChunkInstance* arp = Layer(0)->GetArpeggiator();
    ASSERT_NE(arp, nullptr);
    char path[64] = {};
    arp->GetKeyPath(path, root, 32, '.', 0);
    // The arpeggiator's key path goes into parameterGroupId, so the element binds to the
    // arpeggiator while the template is still built for root.
    const std::string element = std::string("<CArpeggiatorView parameterGroupId=\"") + path + "\" maxStepsPerPage=\"16\"/>";
    auto records = Read(element);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].node, arp);
    EXPECT_EQ(records[0].Int("count"), 195);
    EXPECT_EQ(records[0].Int("maxStepsPerPage"), 16);
    // A stored index past the patterns (preset data) builds nothing.
    CParameter* cs = arp->FindParameter("cs");
    ASSERT_NE(cs, nullptr);
    // The parameter holds the pattern index times 128, so this value means index 1000 and the -128
    // below means index -1. Both ends of the range are tried, and each Read builds afresh from the
    // changed value.
    cs->SetIntValue(1000 * 128);
    EXPECT_TRUE(Read(element).empty());
    cs->SetIntValue(-128);
    EXPECT_TRUE(Read(element).empty());
    // A node that is neither builds nothing either.
    EXPECT_TRUE(Read("<CArpeggiatorView/>").empty());
}

TEST_F(RecordsTest, MultiLabelsKeepAtMostThirtyOneTexts)
{
    std::string many;
    // Forty texts with blanks around them, joined by '%'. The blanks must be trimmed and the list
    // cut after 31 entries, so the last one kept is T30.
    for (int i = 0; i < 40; ++i)
        many += (i ? "%" : "") + std::string(" T") + std::to_string(i) + " ";
    auto records = Read("<CMultiLabel texts=\"Off%On% Auto \" textStyle=\"Text\"/><CMultiLabel texts=\"\"/>"
                        "<CMultiLabel texts=\"" + many + "\" horizontalAlignment=\"Center\"/>");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Find("texts")->texts, (std::vector<std::string> {"Off", "On", "Auto"}));
    EXPECT_EQ(records[0].Int("horizontalAlignment"), 2);  // the style's
    EXPECT_EQ(records[0].Int("verticalAlignment"), 1);
    // An empty attribute gives an empty list, not a list with one empty text.
    EXPECT_TRUE(records[1].Find("texts")->texts.empty());
    ASSERT_EQ(records[2].Find("texts")->texts.size(), 31u);
    EXPECT_EQ(records[2].Find("texts")->texts[30], "T30");
    EXPECT_EQ(records[2].Int("textCount"), 31);
    // The element's own "Center" is stored as 0, where the Text style's right alignment came out
    // as 2 in the first label.
    EXPECT_EQ(records[2].Int("horizontalAlignment"), 0);
}

TEST_F(RecordsTest, RoutingViewsListEveryModuleAndTheRack)
{
    auto records = Read(R"(<CRoutingView moduleOnStyle="Box" moduleHeight="22"/><CRoutingView/>)", 100, Layer(0));
    ASSERT_EQ(records.size(), 2u);
    const SElementRecord& r = records[0];
    const int modules = Layer(0)->GetModules()->GetChildCount();
    // One node more than there are modules, for the rack, and each node brings 11 parameters. With
    // 5 modules that would be 6 nodes and 66 parameters.
    EXPECT_EQ(r.Int("nodeCount"), modules + 1);
    EXPECT_EQ(r.Int("parameterCount"), 11 * (modules + 1));
    EXPECT_EQ(r.Int("portSize"), 5);
    // The line width is taken off on both sides. Box has 2, so the height 22 becomes 18. The
    // widths 36 here and 38 with a line width of 1 both come from a default width of 40.
    EXPECT_EQ(r.Int("innerWidth"), 36);
    EXPECT_EQ(r.Int("innerHeight"), 18);
    // No module-on style: boxes of line width 1.
    EXPECT_EQ(records[1].Int("innerWidth"), 38);
    // More modules than the fixed tables held: all of them.
    CSynthModuleCollectionChunkInstance* collection = Layer(0)->GetModules();
    // Adding may be refused before 30 is reached, so the loop stops on failure, and the assertion
    // after it makes sure there are enough modules for the check to mean something.
    while (collection->GetChildCount() < 30)
        if (!collection->AddNewItem(CT_BASIC_OSCILLATOR, -1, false, true))
            break;
    ASSERT_GE(collection->GetChildCount(), 23);
    {
        // The view has to be built again, because the earlier records describe the smaller
        // collection.
        auto big = Read(R"(<CRoutingView moduleOnStyle="Box"/>)", 100, Layer(0));
        ASSERT_EQ(big.size(), 1u);
        EXPECT_EQ(big[0].Int("nodeCount"), collection->GetChildCount() + 1);
        EXPECT_EQ(big[0].Find("parameters")->list.size(), size_t(11 * (collection->GetChildCount() + 1)));
    }
}

TEST_F(RecordsTest, MatrixListsPageByRowsOrColumnsAndNeverByZero)
{
    auto records = Read(R"(<CModMatrixView rowsPerPage="1" columnsPerPage="3" columnPadding="6" rowPadding="9"/>
        <CModMatrixView rowsPerPage="0" columnsPerPage="0"/><CModMatrixView rowsPerPage="5"/>)");
    ASSERT_EQ(records.size(), 3u);
    // With one row per page the list pages by columns: 3 entries, and the gap is the columnPadding
    // 6, not the rowPadding 9. The last element has several rows, so it takes rowsPerPage and a
    // default gap of 4.
    EXPECT_EQ(records[0].Int("entriesPerPage"), 3);
    EXPECT_EQ(records[0].Int("gap"), 6);
    EXPECT_EQ(records[1].Int("entriesPerPage"), 1);
    EXPECT_EQ(records[2].Int("entriesPerPage"), 5);
    EXPECT_EQ(records[2].Int("gap"), 4);
}

TEST_F(RecordsTest, CollectionContainersTakeTheirTemplateTables)
{
    auto records = Read(R"(<CModulationSourcesContainer lfoDefaultTemplate="Item"/><CSynthModulesContainer/>
        <CSynthModulesMultiView moduleFilter="synthmodulegenerator"/><CModulationSourcesMultiView lfoTemplate="Item"/>)");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Int("templateCount"), 24);
    EXPECT_EQ(records[1].Int("templateCount"), 54);
    EXPECT_EQ(records[2].Int("moduleFilter"), 0);
    EXPECT_EQ(records[2].Int("templateCount"), 18);
    // Compared in table order and not sorted: 6 comes last, after 11.
    EXPECT_EQ(records[3].Find("templateChunkTypes")->ints, (std::vector<int32_t> {3, 4, 9, 10, 11, 6}));
}

TEST_F(RecordsTest, ButtonsReadTheirPagesTextsAndStyles)
{
    auto records = Read(R"(<CGroupButton groupButtonIndex="3" normalStyle="On" tooltipText="Own"/>
        <CTextButton groupButtonIndex="3" multiViewIndex="0" modulationSourceId="LFO1" modulationSource="LFO 1"/>
        <CGroupButton modulationSourceId="" tooltipTitle="Kept" renderBackground="true" normalStyle="On"/>
        <CPopupDialogButton modalDialog="yes" dialogName="Effect Settings"/><CPopupDialogButton/>
        <CPushButton text="Save" offStyle="Off" alpha="0.5"/><CPresetSaveDropdown text="Save" offStyle="Off" alpha="0.5"/>
        <CUpDownButton increment="-1"/>)");
    ASSERT_EQ(records.size(), 8u);
    // With no multiViewIndex the group button's index is used. The second button gives an explicit
    // 0, which must be kept and not be taken as absent.
    EXPECT_EQ(records[0].Int("multiViewIndex"), 3);
    EXPECT_FLOAT_EQ(records[0].Float("groupButtonIndex"), 3.f);
    EXPECT_NE(records[0].Pointer<CSkinStyleImpl>("normalStyle"), nullptr);
    EXPECT_STREQ(records[0].Text("tooltipText"), "Own");
    EXPECT_EQ(records[1].Int("multiViewIndex"), 0);
    // A button with a modulation source id takes its tooltip from the source. An empty id, as on
    // the third button, leaves the button's own title in place.
    EXPECT_STREQ(records[1].Text("tooltipTitle"), "Modulation Source");
    EXPECT_STREQ(records[1].Text("tooltipText"), "LFO 1");
    EXPECT_STREQ(records[2].Text("tooltipTitle"), "Kept");
    // The style On exists and is named, but renderBackground turns it off.
    EXPECT_EQ(records[2].Pointer<CSkinStyleImpl>("normalStyle"), nullptr);
    // "yes" does not count as true, while leaving the attribute out gives true. The two dialog
    // buttons cover both cases.
    EXPECT_FALSE(records[3].Bool("modalDialog"));
    EXPECT_STREQ(records[3].Text("dialogName"), "Effect Settings");
    EXPECT_TRUE(records[4].Bool("modalDialog"));
    EXPECT_FLOAT_EQ(records[4].Float("popupLeft"), -1.f);
    EXPECT_FLOAT_EQ(records[4].Float("popupTop"), -1.f);
    EXPECT_EQ(Names(records[5]), Names(records[6]));
    EXPECT_FLOAT_EQ(records[6].Float("alpha"), 0.5f);
    EXPECT_FLOAT_EQ(records[7].Float("increment"), -1.f);
}

TEST_F(RecordsTest, DropdownsNeedWhatTheyShow)
{
    char key[64] = {};
    std::snprintf(key, sizeof(key), "%s.%s", layerPath.c_str(), Layer(0)->GetParameter(0)->GetId());
    const std::string id = key;
    auto records = Read("<COptionMenu textStyle=\"Popup\" style=\"NoFrame\"/>"
                        "<COptionMenu controlId=\"" + id + "\"><Items><I text=\"A\" value=\"0\"/>"
                        "<I text=\"B\" value=\"1\"/><I text=\"C\" value=\"2\"/></Items></COptionMenu>"
                        "<COptionMenu controlId=\"none\" textStyle=\"Popup\" style=\"NoFrame\"><Empty/></COptionMenu>"
                        "<CInsertDropdown controlId=\"" + id + "\" renderBackground=\"True\" backgroundImageId=\"Knob\""
                        " offStyle=\"Off\" style=\"12\"/>"
                        "<CInsertDropdown controlId=\"" + id + "\" renderBackground=\"True\"/>"
                        "<CInsertDropdown controlId=\"none\"/>"
                        "<CScaleDropdown class=\"NoSuchStyle\" textStyle=\"Popup\"/>");
    // Seven elements give four records. The first menu has neither a controlId nor child elements
    // and is not built, so record 0 is already the one with the items. Of the three insert
    // dropdowns just one is built.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Find("itemTexts")->texts, (std::vector<std::string> {"A", "B", "C"}));
    EXPECT_EQ(records[0].Find("itemPages")->ints, (std::vector<int32_t> {0, 0, 0}));
    EXPECT_EQ(records[0].parameter, Layer(0)->GetParameter(0));
    EXPECT_FALSE(records[1].Bool("hasItems"));
    EXPECT_EQ(records[1].parameter, nullptr);
    // The 512 comes from the Popup style named by textStyle. Here an unknown controlId still gives
    // a menu, with no parameter.
    EXPECT_EQ(records[1].Int("style"), 512);
    EXPECT_EQ(records[2].Int("style"), 2048);
    EXPECT_EQ(records[2].Pointer<CSkinStyleImpl>("offStyle"), nullptr);
    // A class naming no style counts as absent; textStyle is still not read then.
    EXPECT_EQ(records[3].Pointer<CSkinStyleImpl>("textStyle"), nullptr);
    EXPECT_EQ(records[3].Int("horizontalAlignment"), 1);
}

TEST_F(RecordsTest, LabelsSubstituteTheirNodesNames)
{
    auto records = Read(R"(<CTextLabel text="#name" multiLine="TRUE" parameterGroupId="x"/>
        <CTextLabel text="Plain" renderBackground="true"/><CTextLabel text=":Plain"/>
        <CPresetBrowserFilterLabel renderBackground="true"/><CProgressLabel renderBackground="true"/>
        <CProgressLabel renderBackground="true" backgroundImageId="Knob"/><CMultiLineLabel texts="a
b" columns="2"/>)",
                        100, Layer(0));
    // Of the labels that ask for a background, just a progress label is built; the text label and
    // filter label without an image leave no record, so record 1 is the ":Plain" label.
    ASSERT_EQ(records.size(), 4u);
    char name[64] = {};
    Layer(0)->GetFullName(name, nullptr, 63, ' ', false);
    // "#name" is replaced by the full name of the layer passed to Read, since the group "x" names
    // no node. The expected text is asked from the layer itself with the same separator.
    EXPECT_STREQ(records[0].Text("text"), name);
    EXPECT_TRUE(records[0].Bool("multiLine"));
    EXPECT_STREQ(records[1].Text("text"), ":Plain");
    EXPECT_EQ(records[1].Int("separator"), ':');
    EXPECT_EQ(records[2].element, "CProgressLabel");
    EXPECT_EQ(records[3].Int("columns"), 2);
}

TEST_F(RecordsTest, ModulationControlsTakeTheirImagesAndNames)
{
    CChunkInstance* sources = root->GetLayerNode(0)->GetSources();
    ASSERT_NE(sources, nullptr);
    ASSERT_GT(sources->GetChildCount(), 0);
    CChunkInstance* source = sources->GetChild(0);
    auto records = Read(R"(<CModMatrixAmountKnob backgroundImageId="Knob" innerRadius="10"/>
        <CModMatrixAmountKnob backgroundImageId="Knob"/><CModMatrixAmountKnob/>
        <CModMatrixAmountKnob backgroundImageId="Knob" unipolarImageId="Nothing"/>
        <CModMatrixModulationType/><CModulationSourceButton text="Shown" modulationSource="S"/>)",
                        200, source);
    ASSERT_EQ(records.size(), 3u);
    // An inner radius that is written out is not scaled: it stays 10 in this 200% skin. One that
    // is left out is half the frame width of the image in use.
    EXPECT_EQ(records[0].Int("innerRadius"), 10);
    EXPECT_EQ(records[1].Int("innerRadius"), records[1].Pointer<CMyImageList>("image")->GetFrameWidth() / 2);
    // With no unipolarImageId the knob uses its main image for both. An id that names no image is
    // different: that knob is not built.
    EXPECT_EQ(records[1].Pointer<CMyImageList>("unipolarImage"), records[1].Pointer<CMyImageList>("image"));
    const SElementRecord& button = records[2];
    // What the button shows depends on the category of the layer's first source, so one run checks
    // just one of the two branches.
    if (source->GetCategory() == 1)
    {
        EXPECT_STREQ(button.Text("shortName"), source->GetKey());
        EXPECT_EQ(button.parameter, source->GetNameParameter());
    }
    else
        EXPECT_STREQ(button.Text("displayName"), "Shown");
}

TEST_F(RecordsTest, ChoosersTakeTheParametersOfTheirNodesKind)
{
    CChunkInstance* modules = Layer(0)->GetModules();
    CChunkInstance* basic = nullptr;
    for (int i = 0; i < modules->GetChildCount(); ++i)
        if (modules->GetChild(i)->GetChunkType() == CT_BASIC_OSCILLATOR)
            basic = modules->GetChild(i);
    // As with the filter above, a null node would silently turn into root in Read.
    ASSERT_NE(basic, nullptr);
    auto records = Read(R"(<CWaveformDropdown/><COscWavetableView/><COscWavetableView scrollbarHeight="12"/>
        <CPresetDropdown defaultAction="ModuleActionZoom" secondAction="Zoom" topic="Filters"/>
        <CPresetButton parameterGroupId="NoSuchNode" text="Init"/><CPresetBrowserDropdown/>
        <CSegmentedWaveformView/>)",
                        200, basic);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].node, basic);
    EXPECT_EQ(records[0].Int("count"), 14);
    EXPECT_EQ(records[0].Find("parameters")->list[0], basic->GetParameter(40));
    EXPECT_FALSE(records[0].Bool("sampleChooser"));
    EXPECT_EQ(records[1].Int("scrollbarHeight"), 24);
    // The written 12 doubles to 24 at 200%, and the view without the attribute gets the same, so
    // its default is 12 before scaling.
    EXPECT_EQ(records[2].Int("scrollbarHeight"), 24);
    EXPECT_EQ(records[1].Int("count"), 12);
    // The full action name gives 7. "Zoom" alone is not recognised and gives 0, the same as an
    // action that is left out.
    EXPECT_EQ(records[3].Int("defaultAction"), 7);
    EXPECT_EQ(records[3].Int("secondAction"), 0);
    EXPECT_EQ(records[3].Int("thirdAction"), 0);
    EXPECT_EQ(std::string(records[3].Text("helpTopic")), std::string(basic->GetParameterChunk()->GetName()) + ":Filters");
    // A group that names no node falls back to the node the template is built for.
    EXPECT_EQ(records[4].node, basic);
    EXPECT_STREQ(records[4].Text("text"), "Init");
}

TEST_F(RecordsTest, ListBoxesTakeMacrosAndTheirStaticItems)
{
    auto records = Read(R"(<CListbox itemHeight="20" itemViewType="ListboxGridView" allowMultipleSelections="TRUE"
            separatorColor="Accent" columns="3"><Items><Item text="One" value="1"/><Other text="x"/><Item text="Two"/></Items></CListbox>
        <CListbox itemHeight="Thick" itemViewType="ListboxItemVertical"><Item text="Loose"/></CListbox>
        <CListbox><X/><Items><Item text="Late"/></Items></CListbox>
        <CTreeView itemHeight="12"/><CPresetListbox showLineNumber="yes"/><CWaveformListbox/>)",
                        150);
    ASSERT_EQ(records.size(), 6u);
    // A number selects the default macro, which this skin lacks.
    EXPECT_EQ(records[0].Pointer<SSkinMacro>("itemHeight"), nullptr);
    EXPECT_EQ(records[0].Int("itemViewType"), 1);
    // The spelling matters here: "TRUE" does not count, although multiLine on a text label accepts
    // it.
    EXPECT_FALSE(records[0].Bool("allowMultipleSelections"));
    EXPECT_EQ(records[0].Int("columns"), 3);
    EXPECT_EQ(records[0].Find("separatorColor")->color, CColor(0x52, 0xB6, 0xE6, 255));
    // The Other element between the two items is skipped, and an item without a value gets 0.
    EXPECT_EQ(records[0].Find("itemTexts")->texts, (std::vector<std::string> {"One", "Two"}));
    EXPECT_EQ(records[0].Find("itemValues")->ints, (std::vector<int32_t> {1, 0}));
    EXPECT_STREQ(records[1].Pointer<SSkinMacro>("itemHeight")->name, "Thick");
    EXPECT_EQ(records[1].Int("itemViewType"), 0);
    // Items are read from an Items element that comes first in the list box. A loose Item, or an
    // Items after another child as in the third box, gives an empty list.
    EXPECT_TRUE(records[1].Find("itemTexts")->texts.empty());
    EXPECT_TRUE(records[2].Find("itemTexts")->texts.empty());
    // The tree view takes a plain number and no macro: 12 at 150% is 18.
    EXPECT_EQ(records[3].Int("itemHeight"), 18);
    EXPECT_FALSE(records[4].Bool("showLineNumber"));
    EXPECT_TRUE(records[5].Bool("showLineNumber"));
    EXPECT_EQ(records[5].Int("waveformWidth"), 108);
}

TEST_F(RecordsTest, EditorViewsBindFixedParametersOfTheirNode)
{
    auto records = Read(R"(<CSampleRegionsView scrollbarSize="20" pianoKeyHeight="36"/><CSampleWaveformView scrollbarSize="20"/>
        <CWaveformEditorView lineWidth="1.3" pointRectRadius="4" tooltipText="None"/>
        <CWavetableWaveformEditorView settingsImageOffset="10"/><CWavetableFileSourceView settingsImageOffset="10"/>
        <CWavetableKeyframeView scrollbarStyle="Box" listboxWidth="80"/><CSpectrumEditorView parameterGroupId="NoSuch"/>)",
                        200);
    ASSERT_EQ(records.size(), 6u);
    // Scaling differs from view to view. The regions view keeps 20 at 200%, while the waveform
    // view makes 40 of the same attribute; settingsImageOffset below splits the same way, 10
    // against 20.
    EXPECT_EQ(records[0].Int("scrollbarSize"), 20);
    EXPECT_EQ(records[0].Int("pianoKeyHeight"), 36);
    EXPECT_EQ(records[0].Int("count"), 6);
    EXPECT_EQ(records[1].Int("scrollbarSize"), 40);
    EXPECT_EQ(records[1].Int("count"), 17);
    // 1.3 at 200% is 2.6, which becomes 2.5, the nearest half step.
    EXPECT_FLOAT_EQ(records[2].Float("lineWidth"), 2.5f);
    EXPECT_EQ(records[2].Int("pointRectRadius"), 8);
    // The tooltip "None" leaves no value in the record at all, so Find returns null, not a value
    // with empty text.
    EXPECT_EQ(records[2].Find("tooltipText"), nullptr);
    EXPECT_EQ(records[3].Int("settingsImageOffset"), 10);
    EXPECT_EQ(records[4].Int("settingsImageOffset"), 20);
    EXPECT_EQ(records[5].Pointer<CSkinStyleImpl>("scrollBarStyle"), nullptr);
    EXPECT_EQ(records[5].Int("listboxWidth"), 160);
    for (const auto& r : records)
        EXPECT_EQ(r.node, root) << r.element;
}

TEST_F(RecordsTest, TheKeyboardGathersItsParametersAndKeySlots)
{
    auto records = Read(R"(<CPianoKeyView keyCImage="Knob" blackKeysImage="Handle" cLeft="0" c2Left="140"
        imageDrawing="StretchImageHeight" horizontalScale="90"/><CPianoKeyView imageDrawing="stretchimageheight"/>)",
                        150);
    ASSERT_EQ(records.size(), 2u);
    const SElementRecord& r = records[0];
    const SSkinValue* parameters = r.Find("parameters");
    ASSERT_EQ(parameters->list.size(), 10u);
    EXPECT_EQ(parameters->list[6], root->FindParameter("psrn"));
    EXPECT_EQ(r.Int("count"), 10);
    const SSkinValue* images = r.Find("keyImages");
    ASSERT_EQ(images->list.size(), 13u);
    // Thirteen slots run from C to the C above. The one C image fills the first and the last slot,
    // the black key image is shared by slots 1 and 3, and the D in slot 2 has no image and stays
    // null.
    EXPECT_EQ(images->list[0], images->list[12]);
    EXPECT_EQ(images->list[1], images->list[3]);
    EXPECT_EQ(images->list[2], nullptr);
    // Key offsets are scaled: c2Left 140 at 150% is 210. The horizontalScale of 90 below is taken
    // as written.
    EXPECT_EQ(r.Find("keyOffsets")->ints[12], 210);
    EXPECT_EQ(r.Find("keyOffsets")->ints[0], 0);
    EXPECT_EQ(r.Int("imageDrawing"), 1);
    EXPECT_EQ(r.Int("horizontalScale"), 90);
    EXPECT_EQ(r.Int("labelMargin"), 4);
    EXPECT_EQ(r.Int("size"), 6);
    EXPECT_FALSE(r.Bool("dialogKeyboard"));
    // The lower-case spelling does not match, so the mode falls back to 0.
    EXPECT_EQ(records[1].Int("imageDrawing"), 0);
}
}  // namespace
