// The sample editor dialog built by the skin factory from a test skin on the dialog node: the
// dialog finds its controls, shows the map's groups, the current group's regions, the current
// region's waveform and fields, and looks the same at 100 % and 200 %.
#include "gui/editors/tests/SampleEditorDialogTestFixture.h"

#include "gui/controls/ControlBuilders.h"
#include "gui/controls/Listbox.h"
#include "gui/editors/SampleGroupListbox.h"
#include "gui/editors/SampleRegionsView.h"
#include "gui/skins/Skin.h"
#include "presettree/ParameterKinds.h"
#include "gui/skins/ViewTemplate.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "testsupport/GoldenImages.h"

using namespace sampleeditortest;

namespace
{
// The colours, macros and styles that the layouts below refer to by name. A style renamed here
// must be renamed in Dialog() and in the second test's layout as well.
const char* const kSections = R"(
<NamedColors>
  <Color name="Back" color="181E2AFF"/><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Outline" color="46546EFF"/><Color name="Accent" color="52B6E6FF"/><Color name="Loop" color="96D6FF30"/>
  <Color name="HighlightColor" color="96D6FFFF"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="TextDim" color="9AA6BAFF"/><Color name="AccentText" color="0E1420FF"/>
  <Color name="White" color="D6DEEBFF"/><Color name="Black" color="181E2AFF"/>
</NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="MultilineTextHeight" value="14"/>
  <Macro name="RoundRectRadius" value="4"/><Macro name="PointRectSize" value="4"/>
  <Macro name="ListboxItemHeight" value="16"/><Macro name="ListboxItemSpacing" value="2"/>
  <Macro name="ListboxScrollbaSize" value="8"/><Macro name="ListboxScrollbarSpacing" value="2"/></MacroVariables>
<Styles>
  <Style name="Dialog" backColor="Back" frameColor="Outline" lineWidth="1"/>
  <Style name="Panel" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
         bottomLeftRadius="4" bottomRightRadius="4" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Item" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11" textAlign="Left" textMargin="4"
         transparent="true"/>
  <Style name="Selected" backColor="Raised" frameColor="HighlightColor" lineWidth="1" foreColor="HighlightColor"
         fontFamily="DejaVu Sans" fontSize="11" textAlign="Left" textMargin="4"/>
  <Style name="Scroll" backColor="Raised" foreColor="Outline"/>
  <Style name="Title" foreColor="Text" fontFamily="DejaVu Sans" fontSize="12" textAlign="Left" transparent="true"/>
  <Style name="Label" foreColor="TextDim" fontFamily="DejaVu Sans" fontSize="11" textAlign="Left" transparent="true"/>
  <Style name="Field" backColor="Raised" frameColor="Outline" lineWidth="1" topLeftRadius="3" topRightRadius="3"
         bottomLeftRadius="3" bottomRightRadius="3" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Left" textMargin="4"/>
  <Style name="Off" backColor="Raised" frameColor="Outline" lineWidth="1" topLeftRadius="3" topRightRadius="3"
         bottomLeftRadius="3" bottomRightRadius="3" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Center"/>
  <Style name="On" backColor="Accent" frameColor="Accent" lineWidth="1" topLeftRadius="3" topRightRadius="3"
         bottomLeftRadius="3" bottomRightRadius="3" foreColor="AccentText" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Center"/>
  <Style name="WaveBack" backColor="Panel" frameColor="Outline" lineWidth="1"/>
  <Style name="Marker" backColor="Raised" foreColor="HighlightColor" fontFamily="DejaVu Sans" fontSize="10"/>
</Styles>)";

// Formats the four edges, not a width and height, as layout attributes. The fixed text takes 33
// characters and four integers at most 44, so the 96-byte buffer holds any values.
std::string Rect(int l, int t, int r, int b)
{
    char text[96];
    std::snprintf(text, sizeof(text), R"(left="%d" top="%d" right="%d" bottom="%d")", l, t, r, b);
    return text;
}

// Builds the dialog from skin text instead of by hand: the layout is written to a test skin,
// loaded, and instantiated on the dialog's node, so the tests cover the way from skin elements to
// the controls the dialog finds.
class SampleEditorDialogGoldenTest : public SampleEditorDialogFixture
{
protected:
    void SetUp() override
    {
        SampleEditorDialogFixture::SetUp();
        // The builders must be in place before BuildDialog, because the skin's elements are
        // created through them.
        RegisterControlBuilders();
        // The tests rely on this map having two groups, with three regions in the first.
        mapIndex = AddStandardMap();
        PlayMap(mapIndex);
        char path[64] = {};
        node->GetKeyPath(path, RootNode(), 32, '.', 0);
        nodePath = path;
    }
    void TearDown() override
    {
        // The base class goes first, then the loaded skin, then the builders, so that the skin is
        // still there while the fixture is taken down.
        SampleEditorDialogFixture::TearDown();
        loaded.reset();
        UnregisterControlBuilders();
    }
    // The attribute that carries a control's key. A layout may use another control class under the
    // same key, as the second test does for the group list.
    std::string Id(const char* key) const { return std::string("controlId=\"") + key + "\""; }
    // The dialog's layout on a 4-pixel grid: lists on the left, the waveform and the region's
    // fields in the middle, the keyboard along the bottom.
    std::string Dialog() const
    {
        // BuildDialog looks the template up by this name, so a replacement layout has to use it
        // too.
        std::string body = "<CTemplate name=\"Sample Editor\"><CViewContainer " + Rect(0, 0, 640, 400) +
                           " backgroundStyle=\"Dialog\">";
        body += "<CTextLabel " + Rect(8, 8, 200, 24) + " text=\"Sample Editor\" textStyle=\"Title\"/>";
        body += "<CTextLabel " + Rect(208, 8, 448, 24) + " " + Id("mn") + " textStyle=\"Label\"/>";
        body += "<CPushButton " + Rect(456, 8, 496, 24) + " " + Id("pb") + " text=\"Prev\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "<CPushButton " + Rect(500, 8, 540, 24) + " " + Id("nb") + " text=\"Next\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "<CPushButton " + Rect(548, 8, 588, 24) + " " + Id("ub") + " text=\"Undo\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "<CPushButton " + Rect(592, 8, 632, 24) + " " + Id("rb") + " text=\"Redo\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "<CTextLabel " + Rect(8, 32, 160, 48) + " text=\"Groups\" textStyle=\"Label\"/>";
        body += "<CListbox " + Rect(8, 48, 160, 128) + " " + Id("rl") +
                " backStyle=\"Panel\" itemStyle=\"Item\" selectedItemStyle=\"Selected\" scrollBarStyle=\"Scroll\"/>";
        body += "<CTextLabel " + Rect(8, 136, 160, 152) + " text=\"Regions\" textStyle=\"Label\"/>";
        body += "<CListbox " + Rect(8, 152, 160, 332) + " " + Id("r2") +
                " backStyle=\"Panel\" itemStyle=\"Item\" selectedItemStyle=\"Selected\" scrollBarStyle=\"Scroll\"/>";
        // The waveform view has no control id, yet the first test expects the dialog to find it,
        // so that lookup does not depend on an id.
        body += "<CSampleWaveformView " + Rect(168, 32, 632, 200) +
                " backStyle=\"WaveBack\" markerStyle=\"Marker\" scrollbarStyle=\"Scroll\" waveformColor=\"Accent\""
                " loopColor=\"Loop\" markerSize=\"16\" scrollbarSize=\"12\"/>";
        body += "<CTextLabel " + Rect(168, 208, 220, 224) + " text=\"Sample\" textStyle=\"Label\"/>";
        body += "<CTextLabel " + Rect(224, 208, 632, 224) + " " + Id("sf") + " textStyle=\"Field\"/>";
        struct SField
        {
            const char* label;
            const char* key;
        };
        // Listed row by row, four to a row; the loop below runs to 12 and must match the length of
        // this table.
        const SField fields[] = {{"Start", "ss"}, {"End", "se"},   {"Loop Start", "ls"}, {"Loop End", "le"},
                                 {"Low Key", "kl"}, {"High Key", "kh"}, {"Root", "rk"},     {"Volume", "vo"},
                                 {"Low Vel", "vl"}, {"High Vel", "vh"}, {"Tune", "tu"},     {"Pan", "pa"}};
        for (int i = 0; i < 12; ++i)
        {
            // Field 5, High Key, falls in column 1 and row 1, so x is 168 + 116 = 284 and y is 232
            // + 24 = 256.
            const int column = i % 4, row = i / 4;
            const int x = 168 + column * 116, y = 232 + row * 24;
            // The label and its box are 56 pixels wide each, and a column step of 116 leaves a gap
            // of 4. The last column ends at 628 and the last row at 296, clear of the keyboard
            // that starts at 308.
            body += "<CTextLabel " + Rect(x, y, x + 56, y + 16) + " text=\"" + fields[i].label + "\" textStyle=\"Label\"/>";
            body += "<CTextbox " + Rect(x + 56, y, x + 112, y + 16) + " " + Id(fields[i].key) +
                    " textStyle=\"Field\" isNumber=\"true\"/>";
        }
        body += "<CPianoKeyView " + Rect(168, 308, 632, 392) + " " + Id("pv") +
                " whiteKeyColor=\"White\" blackKeyColor=\"Black\" pressedKeyColor=\"Accent\" backColor=\"Panel\""
                " highlightColor=\"HighlightColor\" rootKeyColor=\"Accent\"/>";
        body += "<CPushButton " + Rect(8, 340, 80, 356) + " " + Id("gb") + " text=\"Group\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "<CPushButton " + Rect(88, 340, 160, 356) + " " + Id("re") + " text=\"Regions\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "<COnOffButton " + Rect(8, 364, 80, 380) + " " + Id("yb") + " text=\"Audition\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "<CPushButton " + Rect(88, 364, 160, 380) + " " + Id("sa") + " text=\"Select All\" offStyle=\"Off\" onStyle=\"On\"/>";
        body += "</CViewContainer></CTemplate>";
        return body;
    }
    // Returns the dialog's root view, which then belongs to the given frame, or null when the
    // template is not found. An empty templates string selects the layout from Dialog().
    CView* BuildDialog(CFrame* into, bool hiRes, const std::string& templates = "")
    {
        // Each call replaces the skin of the call before, so a test that builds twice closes the
        // earlier dialog and frame first.
        skin = std::make_unique<skintest::STestSkin>("sample-editor-skin", "SampleEditor",
                                                     "<Interfaces>" + (templates.empty() ? Dialog() : templates) +
                                                         "</Interfaces>" + kSections);
        // The skin is loaded with the same size argument for both scales; the doubling comes from
        // the frame and the hiRes flag.
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("Sample Editor");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        // Set before the elements are created, so that they are built for the dialog's own node.
        t->SetCurrentChunkInstance(node);
        CView* v = t->InstantiateElement(into, nullptr, dialog, node, Preset(), hiRes, t->GetElement());
        if (v)
            into->addView(v);
        return v;
    }

    int mapIndex = -1;
    std::string nodePath;
    // Members are destroyed in reverse order, so if TearDown did not release the loaded skin it
    // would still go before the test skin it was read from.
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
};
}  // namespace

TEST_F(SampleEditorDialogGoldenTest, TheSkinsDialogFindsItsControlsAndLooksTheSameAtBothScales)
{
    // Each pass builds skin, frame and controls anew, so the second image cannot inherit anything
    // from the first set of views.
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        SOffscreenFrame f(VSTGUI::CRect(0, 0, 640, 400), scale);
        ASSERT_NE(BuildDialog(f.frame, scale > 1), nullptr);
        // Binding comes after the build, because the lists checked below can only be filled once
        // their controls exist.
        ASSERT_TRUE(dialog->Bind(Wave()));
        // Checked with EXPECT, so that one run reports each missing control by its index.
        for (int index : {SE::kGroupList, SE::kRegionList, SE::kWaveformView, SE::kKeyboard, SE::kSampleField,
                          SE::kUndo, SE::kRedo, SE::kAudition})
            EXPECT_NE(dialog->GetControl(index), nullptr) << index;
        auto* groups = dynamic_cast<CListbox*>(dialog->GetControl(SE::kGroupList));
        ASSERT_NE(groups, nullptr);
        EXPECT_EQ(groups->GetItemCount(), 2);
        auto* regions = dynamic_cast<CListbox*>(dialog->GetControl(SE::kRegionList));
        ASSERT_NE(regions, nullptr);
        // Binding shows the first group, whose three regions must be listed. This one is an ASSERT
        // because row 1 is selected further down.
        ASSERT_EQ(regions->GetItemCount(), 3);
        dialog->SelectObject(Region(0, 1), nullptr);
        // The loop is set on the region itself, past the dialog, so the fields have to be
        // refreshed by hand below. The range from 1500 to 4500 gives the waveform view a loop to
        // draw.
        Region(0, 1)->SetLoopMode(kSfzLoopContinuous);
        Region(0, 1)->SetLoopStart(1500);
        Region(0, 1)->SetLoopEnd(4500);
        dialog->RefreshFields();
        // Puts the list's highlight on the row of the region selected above, so that the image
        // shows both in agreement.
        regions->SetSelectedItem(1);
        // The same index names the control in the dialog and the parameter on the node; the text
        // is read from the parameter, which is what the refresh has to update.
        auto* sample = dynamic_cast<CStringParameter*>(node->GetParameter(SE::kSampleField));
        ASSERT_NE(sample, nullptr);
        EXPECT_STREQ(sample->GetText(), "b.wav");
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "sample_editor_dialog@2x" : "sample_editor_dialog");
        // The dialog is closed before the frame, while the controls it found there still exist.
        // The frame's pointer is then cleared because closing released it.
        dialog->Close();
        f.frame->close();
        f.frame = nullptr;
    }
}

// With the skin's own regions map and group list the dialog shows them the current group, and
// the map's selection is the one the operations act on and the region list follows.
TEST_F(SampleEditorDialogGoldenTest, TheRegionsMapAndGroupListFollowTheDialog)
{
    // Only three controls, so binding must also succeed when the fields, buttons and keyboard are
    // absent. The region list allows several selected rows, which the check for two listed regions
    // below needs.
    const std::string templates =
        "<CTemplate name=\"Sample Editor\"><CViewContainer " + Rect(0, 0, 640, 400) + " backgroundStyle=\"Dialog\">" +
        "<CSampleGroupListbox " + Rect(8, 8, 200, 120) + " " + Id("rl") +
        " backStyle=\"Panel\" itemStyle=\"Item\" selectedItemStyle=\"Selected\" offButtonStyle=\"Off\""
        " onButtonStyle=\"On\" soloButtonStyle=\"On\" scrollBarStyle=\"Scroll\"/>" +
        "<CListbox " + Rect(8, 128, 200, 392) + " " + Id("r2") + " backStyle=\"Panel\" itemStyle=\"Item\""
        " selectedItemStyle=\"Selected\" allowMultipleSelections=\"true\"/>" +
        "<CSampleRegionsView " + Rect(208, 8, 632, 392) + " backStyle=\"Panel\" itemStyle=\"Off\""
        " selectedItemStyle=\"On\" textStyle=\"Label\" scrollbarStyle=\"Scroll\"/>" +
        "</CViewContainer></CTemplate>";
    SOffscreenFrame f(VSTGUI::CRect(0, 0, 640, 400), 1.0);
    ASSERT_NE(BuildDialog(f.frame, false, templates), nullptr);
    ASSERT_TRUE(dialog->Bind(Wave()));
    auto* map = dynamic_cast<CSampleRegionsView*>(dialog->GetControl(SE::kRegionsView));
    auto* groups = dynamic_cast<CSampleGroupListbox*>(dialog->GetControl(SE::kGroupList));
    ASSERT_NE(map, nullptr);
    ASSERT_NE(groups, nullptr);
    // Binding alone puts the first group into the map, with nothing selected by the test yet.
    EXPECT_EQ(map->GetShownGroup(), Edited()->GetGroup(0));
    EXPECT_EQ(groups->GetItemCount(), 2);
    // Selected through the dialog, with no view passed along: the map has to take over the choice,
    // and the operations must see the same single region.
    dialog->SelectObject(Region(0, 1), nullptr);
    EXPECT_EQ(map->GetSelectedCount(), 1);
    EXPECT_EQ(dialog->GetSelectedRegions(), (std::vector<CSfzRegion*> {Region(0, 1)}));
    // Selected in the map: the operations and the region list take the map's selection.
    CSfzRegion* both[] = {Region(0, 0), Region(0, 2)};
    // Two steps: the map takes its new selection, then the dialog is told with the map as second
    // argument. The result must be regions 0 and 2, without region 1 from the earlier selection.
    map->SelectRegions(both, 2);
    dialog->SelectObject(Region(0, 2), map);
    EXPECT_EQ(dialog->GetSelectedRegions(), (std::vector<CSfzRegion*> {Region(0, 0), Region(0, 2)}));
    std::vector<int64_t> listed;
    // Only the number of selected rows is compared here; which regions they are is covered by the
    // check on the dialog's selection.
    dynamic_cast<CListbox*>(dialog->GetControl(SE::kRegionList))->GetSelectedData(listed);
    EXPECT_EQ(listed.size(), 2u);
    // Another group: the map shows it.
    dialog->OnGroupListClick(1, 0, 1, Edited()->GetGroup(1)->GetLabel());
    EXPECT_EQ(map->GetShownGroup(), Edited()->GetGroup(1));
    // As in the first test, the dialog lets go of its controls before the frame that owns them is
    // closed.
    dialog->Close();
    f.frame->close();
    f.frame = nullptr;
}
