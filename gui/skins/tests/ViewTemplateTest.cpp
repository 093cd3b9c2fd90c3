// The view factory: dispatch by element name, the readers and their value kinds, building for a
// node and restoring the template's node, templates placing templates, the frame and the
// framework's containers and multi views, the main dialog in an offscreen frame, and the audit.
#include "gui/skins/tests/FactoryTestSupport.h"

#include "gui/framework/EffectContainers.h"
#include "gui/framework/EffectMultiView.h"
#include "gui/framework/MultiView.h"
#include "gui/framework/PagedCollectionView.h"

using namespace skintest;
using namespace VSTGUI;

namespace
{
using containertest::Children;
using containertest::OffscreenFrame;

// Sections shared by the tests that pass them to LoadSkin. Some expectations repeat these values
// as literals: Accent is compared with CColor(0x52, 0xB6, 0xE6, 255), Back with CColor(0x18, 0x2A,
// 0x3A, 255), and the Strip entry must agree with the 3 frames of 40 x 30 that a test draws. The
// main dialog's golden pictures are drawn with these colours and styles too, so a change here
// needs those tests looked at.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="Thick" value="2"/></MacroVariables>
<Styles>
  <Style name="Back" backColor="182A3AFF"/>
  <Style name="Panel" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
         bottomLeftRadius="4" bottomRightRadius="4"/>
  <Style name="Raised" backColor="Raised" frameColor="Accent" lineWidth="1" topLeftRadius="2" topRightRadius="2"
         bottomLeftRadius="2" bottomRightRadius="2" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
</Styles>
<Images><Image index="Strip" name="strip.png" numberOfImages="3" width="40" height="30"/></Images>
)";

// Reads one element at three scales, then a second element with awkward spellings. Edges follow
// the percentage, while anchors, scaling modes and booleans come out the same at each scale.
TEST_F(FactoryTest, RectanglesAnchorsAndBooleansFollowTheirValueKinds)
{
    const std::string element =
        R"(<CTemplate name="T"><CViewContainer left="10" right="60" top="5" bottom="25" anchor="AnchorLeftRight"
           horizontalScaling="ScaleSize" verticalScaling="scalecenter" transparentBackground="TRUE"/></CTemplate>)";
    // Each edge is multiplied by the percentage: at 140, left 10 becomes 14, top 5 becomes 7,
    // right 60 becomes 84 and bottom 25 becomes 35.
    const struct
    {
        int percent;
        CRect rect;
    } cases[] = {{100, CRect(10, 5, 60, 25)}, {140, CRect(14, 7, 84, 35)}, {200, CRect(20, 10, 120, 50)}};
    for (const auto& c : cases)
    {
        LoadSkin(element, c.percent);
        CViewTemplateImpl* t = Template("T");
        const tinyxml2::XMLElement* e = t->GetElement();
        CRect r;
        // Starts at -1 so that the 0 expected below proves ReadRect writes the margin even though
        // the element has no such attribute.
        int32_t margin = -1;
        t->ReadRect(e, r, &margin);
        EXPECT_EQ(r, c.rect) << c.percent;
        EXPECT_EQ(margin, 0);
        // The -1 values show that all three outputs are written. The lower-case "scalecenter" is
        // expected to read as 0.
        int32_t anchor = -1, h = -1, v = -1;
        t->ReadAnchors(e, anchor, h, v);
        EXPECT_EQ(anchor, 3);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(v, 0);
        // Starts as true, so the result shows that "TRUE" in capitals is actively read as false
        // and does not just leave the variable alone.
        bool transparent = true;
        CViewTemplateImpl::ReadBool(e, "transparentBackground", transparent);
        EXPECT_FALSE(transparent);
        // Set again so that a failure of the check above cannot spill over into the one for the
        // absent attribute.
        transparent = false;
        CViewTemplateImpl::ReadBool(e, "absent", transparent);
        EXPECT_FALSE(transparent);
    }
    // The counterparts of the first element: "anchorleftright" in lower case gives 0 where
    // "AnchorLeftRight" gave 3, so anchor names are case sensitive. For booleans both "True" and
    // "true" count as true, unlike "TRUE".
    LoadSkin(R"(<CTemplate name="T"><X anchor="anchorleftright" a="True" b="true" n=" -12px" f="2.5x"
                m="123" m2="Thick" m3=""/></CTemplate>)",
             100, kSections);
    CViewTemplateImpl* t = Template("T");
    const tinyxml2::XMLElement* e = t->GetElement();
    int32_t anchor = -1, h = -1, v = -1;
    t->ReadAnchors(e, anchor, h, v);
    EXPECT_EQ(anchor, 0);
    bool a = false, b = false;
    CViewTemplateImpl::ReadBool(e, "a", a);
    CViewTemplateImpl::ReadBool(e, "b", b);
    EXPECT_TRUE(a && b);
    // Numbers are read leniently: the leading blank is skipped and the trailing text ignored, so "
    // -12px" gives -12 and "2.5x" gives 2.5.
    int32_t n = 0;
    CViewTemplateImpl::ReadInt(e, "n", n);
    EXPECT_EQ(n, -12);
    float f = 0;
    CViewTemplateImpl::ReadFloat(e, "f", f);
    EXPECT_FLOAT_EQ(f, 2.5f);
    // A macro made of digits, or empty, is the default macro; a name wins.
    EXPECT_STREQ(t->ReadMacro(e, "m", "LineWidth")->name, "LineWidth");
    EXPECT_STREQ(t->ReadMacro(e, "m2", "LineWidth")->name, "Thick");
    EXPECT_STREQ(t->ReadMacro(e, "m3", "LineWidth")->name, "LineWidth");
    // The attribute is absent and the default names no macro either, so the result is null.
    // Callers of ReadMacro have to expect that.
    EXPECT_EQ(t->ReadMacro(e, "absent", "Nowhere"), nullptr);
}

// An unknown element takes its whole subtree with it: the container inside CUnknownView is not
// moved up to the parent, so two children remain out of three elements.
TEST_F(FactoryTest, UnknownElementsAreSkippedWithTheirChildrenAndTheirSiblingsAreBuilt)
{
    CAuditRecorder audit;
    LoadSkin(R"(<CTemplate name="T"><CViewContainer right="200" bottom="100">
        <CUnknownView right="10" bottom="10"><CViewContainer right="5" bottom="5"/></CUnknownView>
        <CViewContainer left="20" right="40" bottom="10"/>
        <CViewContainer left="50" right="70" bottom="10"/>
      </CViewContainer></CTemplate>)");
    OffscreenFrame f(CRect(0, 0, 200, 100));
    CView* view = Build("T", f.frame);
    auto* c = dynamic_cast<CBaseViewContainer*>(view);
    ASSERT_NE(c, nullptr);
    const auto children = Children(c);
    ASSERT_EQ(children.size(), 2u);
    // The first child is the sibling that follows the unknown element. Its missing top edge reads
    // as 0.
    EXPECT_EQ(children[0]->getViewSize(), CRect(20, 0, 40, 10));
    EXPECT_TRUE(audit.Has("element:CUnknownView"));
    view->forget();
}

// Instantiate switches the template to the given node for the length of the build and then returns
// it to the node it had. Templates are shared objects, so a node left behind would leak into the
// next build.
TEST_F(FactoryTest, InstantiateBuildsForTheNodeAndPutsTheTemplatesNodeBack)
{
    // Supplies a builder for leaf elements such as CTooltip and records the node, editor and multi
    // view each one was handed. Containers are built by the factory itself and leave no record.
    CRecordingBuilders builders;
    LoadSkin(R"(<CTemplate name="Item"><CViewContainer right="100" bottom="40">
                  <CTooltip right="10" bottom="10"/></CViewContainer></CTemplate>
                <CDialog name="Dialog"><CViewContainer right="100" bottom="40"/></CDialog>)");
    CViewTemplateImpl* item = Template("Item");
    CViewTemplateImpl* dialog = Template("Dialog");
    OffscreenFrame f(CRect(0, 0, 200, 100));
    // A node other than the one built for, so that the check after the build can tell restoring
    // from leaving Layer(0) in place.
    item->SetCurrentChunkInstance(root);
    CView* v = item->Instantiate(f.frame, nullptr, editor.get(), Layer(0), preset.get(), false, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(item->GetCurrentChunkInstance(), root);
    ASSERT_EQ(builders.records.size(), 1u);
    EXPECT_EQ(builders.records[0].node, Layer(0));
    // The call passed the main editor, yet the leaf receives the editor that belongs to its node.
    EXPECT_EQ(builders.records[0].editor, EditorOf(Layer(0)));
    v->forget();
    // A dialog needs an element to be built from.
    EXPECT_EQ(dialog->Instantiate(f.frame, nullptr, editor.get(), Layer(0), preset.get(), false, nullptr), nullptr);
    // The same dialog and node succeed once the element is passed explicitly; the template above
    // managed with null.
    CView* d = dialog->Instantiate(f.frame, nullptr, editor.get(), Layer(0), preset.get(), false,
                                   ToSkinElement(dialog->GetElement()));
    ASSERT_NE(d, nullptr);
    d->forget();
}

// Covers a template that places itself and a pair that place each other. The inner placement is
// dropped and reported while the view around it is still built, so the outcome is a finite tree
// and not a failed build.
TEST_F(FactoryTest, TemplatesPlacingThemselvesBuildOnceAndStop)
{
    CAuditRecorder audit;
    LoadSkin(R"(<CTemplate name="Self"><CViewContainer right="100" bottom="40">
                  <CTemplateContainer template="Self" parameterGroupId="$L" left="5" top="5"/></CViewContainer></CTemplate>
                <CTemplate name="A"><CViewContainer right="100" bottom="40">
                  <CTemplateContainer template="B" parameterGroupId="$L"/></CViewContainer></CTemplate>
                <CTemplate name="B"><CViewContainer right="80" bottom="30">
                  <CTemplateContainer template="A" parameterGroupId="$r" id="Inner"/></CViewContainer></CTemplate>)");
    OffscreenFrame f(CRect(0, 0, 200, 100));
    CView* self = Build("Self", f.frame);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(Children(dynamic_cast<CViewContainer*>(self)).size(), 0u);
    self->forget();
    CView* a = Build("A", f.frame);
    ASSERT_NE(a, nullptr);
    // A holds B's container, and B holds nothing because its placement of A was refused. That
    // placement asks for another node, "$r", which does not help: A is still being built, and that
    // is what counts.
    auto inner = Children(dynamic_cast<CViewContainer*>(a));
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(Children(dynamic_cast<CViewContainer*>(inner[0])).size(), 0u);
    EXPECT_TRUE(audit.Has("recursion:Self"));
    EXPECT_TRUE(audit.Has("recursion:A"));
    editor.reset();
    a->forget();
}

// Five placements, two rows. The unknown path "NoSuch.Path", the missing parameterGroupId and the
// unknown template "Nothing" each build nothing, without harming their siblings.
TEST_F(FactoryTest, TemplateContainersPlaceAnotherTemplateForANode)
{
    CRecordingBuilders builders;
    LoadSkin(R"(<CTemplate name="Host"><CViewContainer right="300" bottom="200">
                  <CTemplateContainer template="Row" parameterGroupId="$L" left="10" top="20" id="TheRow"/>
                  <CTemplateContainer template="Row" parameterGroupId="NoSuch.Path" />
                  <CTemplateContainer template="Row" parameterGroupId="LNoSuch" left="30" top="40"/>
                  <CTemplateContainer template="Row"/>
                  <CTemplateContainer template="Nothing" parameterGroupId="$L"/>
                </CViewContainer></CTemplate>
                <CTemplate name="Row"><CViewContainer left="3" top="3" right="103" bottom="33">
                  <CTooltip right="10" bottom="10"/></CViewContainer></CTemplate>)",
             140);
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CView* host = Build("Host", f.frame);
    ASSERT_NE(host, nullptr);
    auto rows = Children(dynamic_cast<CViewContainer*>(host));
    // The path beginning with "L" that names nothing falls back to the first layer.
    ASSERT_EQ(rows.size(), 2u);
    // The placement's left and top replace the template's own 3 and 3, and the template supplies
    // the size. At 140 percent, 10 and 20 become 14 and 28, and the 100 x 30 row becomes 140 x 42,
    // which ends at 154 and 70.
    EXPECT_EQ(rows[0]->getViewSize(), CRect(14, 28, 154, 70));
    EXPECT_EQ(rows[1]->getViewSize(), CRect(42, 56, 182, 98));
    // The id on the placing element names the row itself, with no wrapper between, and is
    // registered with the editor of the node the row was built for.
    EXPECT_EQ(EditorOf(Layer(0))->FindView("TheRow"), rows[0]);
    ASSERT_EQ(builders.records.size(), 2u);
    EXPECT_EQ(builders.records[0].node, Layer(0));
    EXPECT_EQ(builders.records[1].node, Layer(0));
    editor.reset();
    host->forget();
}

// One skin with a container for each attribute under test. Ids make the views reachable after the
// build, and the single CTooltip shows which node children are built for.
TEST_F(FactoryTest, ContainersReadTheirAttributesAndBuildChildrenForTheirElementsNode)
{
    CRecordingBuilders builders;
    LoadSkin(R"(<CTemplate name="T"><CViewContainer right="300" bottom="200">
        <CViewContainer id="Grouped" parameterGroupId="$L" right="100" bottom="50" backColor="Panel"
            backgroundStyle="Panel" margin="4"><CTooltip right="10" bottom="10"/></CViewContainer>
        <CViewContainer id="Coloured" left="100" right="150" bottom="50" backColor="Accent" transparentBackground="true"/>
        <CViewContainer id="Missing" parameterGroupId="NoSuchNode" right="10" bottom="10"/>
        <CModuleContainer id="Module" top="60" right="100" bottom="100" margin="6" bypassColor="Accent"/>
        <CBypassContainer id="Bypass" parameterGroupId="$L" top="100" right="100" bottom="140" margin="3"
            bypassColor="Accent"/>
        <CViewContainer id="Fits" top="150" right="100" bottom="190" totalWidth="400" totalHeight="40">
          <CViewContainer left="10" right="90" bottom="30"/></CViewContainer>
        <CViewContainer id="Overflows" left="150" top="150" right="250" bottom="190" totalWidth="400">
          <CViewContainer left="150" right="190" bottom="30"/></CViewContainer>
      </CViewContainer></CTemplate>)",
             100, kSections);
    OffscreenFrame f(CRect(0, 0, 300, 200));
    CViewTemplateImpl* t = Template("T");
    // The current node and the node argument are both the root, so a record for the root cannot be
    // confused with the layer that Grouped names.
    t->SetCurrentChunkInstance(root);
    CView* view = t->InstantiateElement(f.frame, nullptr, editor.get(), root, preset.get(), false, t->GetElement());
    auto* top = dynamic_cast<CViewContainer*>(view);
    ASSERT_NE(top, nullptr);
    // Looks in the root's editor, also for Grouped and Bypass: these containers hold the layer as
    // their node but are registered with the editor of the surrounding build. The cast gives null
    // for a missing view as well as for one of another type.
    auto find = [&](const char* name) { return dynamic_cast<CBaseViewContainer*>(editor->FindView(name)); };
    CBaseViewContainer* grouped = find("Grouped");
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(grouped->GetChunkInstance(), Layer(0));
    // The margin of 4 moves the inner rectangle in from the left edge of the view.
    EXPECT_EQ(grouped->GetInnerRect().left - grouped->getViewSize().left, 4);
    // The child is built for the node the container's own element was built for.
    ASSERT_EQ(builders.records.size(), 1u);
    EXPECT_EQ(builders.records[0].node, root);
    // A style wins over the colour; without one the colour is the background.
    EXPECT_NE(grouped->getBackgroundColor(), CColor(0x52, 0xB6, 0xE6, 255));
    ASSERT_NE(find("Coloured"), nullptr);
    EXPECT_EQ(find("Coloured")->getBackgroundColor(), CColor(0x52, 0xB6, 0xE6, 255));
    EXPECT_TRUE(find("Coloured")->getTransparency());
    // A parameterGroupId that names nothing drops the container altogether; it does not fall back
    // to the surrounding node.
    EXPECT_EQ(find("Missing"), nullptr);
    CBaseViewContainer* module = find("Module");
    ASSERT_NE(module, nullptr);
    // The module container's margin of 6 has no effect on its inner rectangle, unlike the margin
    // of the plain container above.
    EXPECT_EQ(module->GetInnerRect(), module->getViewSize());
    auto* bypass = dynamic_cast<CBypassViewContainer*>(find("Bypass"));
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->GetChunkInstance(), Layer(0));
    // Scrolling: kept only when a child lies outside.
    ASSERT_TRUE(find("Fits") && find("Overflows"));
    // The child of Fits ends at 90 within a width of 100, so the declared total of 400 is given up
    // and the total becomes 100. The child of Overflows spans 150 to 190, beyond the width of 100,
    // so its 400 stays and it scrolls.
    EXPECT_FALSE(find("Fits")->IsScrollable());
    EXPECT_EQ(find("Fits")->GetTotalWidth(), 100);
    EXPECT_TRUE(find("Overflows")->IsScrollable());
    EXPECT_EQ(find("Overflows")->GetTotalWidth(), 400);
    // The registry keeps plain pointers: the editors go before the views they name.
    editor.reset();
    view->forget();
}

// Two identical buttons stand before and after the multi view they name. Elements are built in
// document order, so a look-up by id finds just what has been built by then.
TEST_F(FactoryTest, MultiViewsTakeTheirChildrenAsPagesAndAreFoundByLaterControls)
{
    CRecordingBuilders builders;
    LoadSkin(R"(<CTemplate name="T"><CViewContainer right="300" bottom="200">
        <CGroupButton MultiViewId="Pages" right="10" bottom="10"/>
        <CMultiView id="Pages" right="200" bottom="100">
          <CViewContainer right="200" bottom="100"/><CViewContainer right="200" bottom="100"/>
          <CViewContainer right="200" bottom="100"/><CUnknown/></CMultiView>
        <CGroupButton MultiViewId="Pages" top="110" right="10" bottom="120"/>
      </CViewContainer></CTemplate>)");
    OffscreenFrame f(CRect(0, 0, 300, 200));
    CView* view = Build("T", f.frame);
    ASSERT_NE(view, nullptr);
    auto* pages = dynamic_cast<CMultiView*>(editor->FindView("Pages"));
    ASSERT_NE(pages, nullptr);
    // Four child elements give three pages, as CUnknown builds no view and so takes up no page.
    EXPECT_EQ(pages->GetPageCount(), 3);
    EXPECT_EQ(pages->GetCurrentIndex(), 0);
    EXPECT_TRUE(pages->getTransparency());
    EXPECT_EQ(pages->CheckReferences(), 0);
    // The two records are the buttons. The first was built while "Pages" did not exist yet and got
    // null; the second got the finished multi view.
    ASSERT_EQ(builders.records.size(), 2u);
    EXPECT_EQ(builders.records[0].multiView, nullptr);
    EXPECT_EQ(builders.records[1].multiView, pages);
    view->forget();
}

// The rack views come from the framework and need no registered builder here. The test checks that
// each element name leads to the right class and that the views can be found by id.
TEST_F(FactoryTest, EffectElementsBuildTheFrameworksRackViews)
{
    LoadSkin(R"(<CTemplate name="T"><CViewContainer right="600" bottom="400">
        <CInsertFXContainer id="Inserts" parameterGroupId="$R" right="200" bottom="300" effectsPerPage="0"
            effectSpacing="2" distortionFXTemplate="Panel">
          <EffectTemplates><CViewContainer dataChunk="Echo" right="10" bottom="10"/></EffectTemplates></CInsertFXContainer>
        <CFXMultiView id="FxPages" parameterGroupId="$R" left="200" right="400" bottom="300"
            emptyFXTemplate="Panel" distortionFXTemplate="Panel"/>
        <CEffectModulesContainer parameterGroupId="$R" top="300" right="600" bottom="400" itemSpacing="4"
            delayDefaultTemplate="Panel"/>
        <CCollectionView id="Items" parameterGroupId="$L" left="400" right="600" bottom="300" itemTemplate="Panel"
            itemHeight="40" itemWidth="200"/>
      </CViewContainer></CTemplate>
      <CTemplate name="Panel"><CViewContainer right="100" bottom="50"/></CTemplate>)");
    // The elements below address an effect rack through "$R", so without a rack in the preset the
    // later checks would say nothing useful.
    ASSERT_FALSE(rackPath.empty());
    OffscreenFrame f(CRect(0, 0, 600, 400));
    CViewTemplateImpl* t = Template("T");
    t->SetCurrentChunkInstance(root);
    CView* view = t->InstantiateElement(f.frame, nullptr, editor.get(), root, preset.get(), false, t->GetElement());
    ASSERT_NE(view, nullptr);
    // Inserts is registered with the rack's editor, whereas FxPages, with the same
    // parameterGroupId, and Items are found in the main editor. Code that looks for one of these
    // views has to ask the matching editor.
    auto* inserts = dynamic_cast<CInsertFXContainer*>(EditorOf(Layer(0)->GetEffectRack())->FindView("Inserts"));
    ASSERT_NE(inserts, nullptr);
    EXPECT_EQ(inserts->GetChunkInstance(), Layer(0)->GetEffectRack());
    EXPECT_NE(dynamic_cast<CFXMultiView*>(editor->FindView("FxPages")), nullptr);
    EXPECT_NE(dynamic_cast<CCollectionViewContainer*>(editor->FindView("Items")), nullptr);
    editor.reset();
    view->forget();
}

// Builds a whole dialog into an existing frame and compares the rendering with a stored picture
// for each scale, which catches drawing changes that the size checks cannot see.
TEST_F(FactoryTest, TheMainDialogBuildsIntoTheFrameAtBothScales)
{
    CRecordingBuilders builders;
    const std::string main = R"(<CDialog name="Main Dialog" dataChunk="Master">
      <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back" modulatorColor="ModulatorColor"
          highlightColor="FF0000FF">
        <CViewContainer left="8" top="8" right="152" bottom="192" backgroundStyle="Panel">
          <CViewContainer left="8" top="8" right="136" bottom="40" backgroundStyle="Raised"/>
          <CViewContainer left="8" top="48" right="136" bottom="80" backgroundStyle="Raised"/>
        </CViewContainer>
        <CMultiView id="Pages" left="160" top="8" right="312" bottom="192">
          <CViewContainer right="152" bottom="184" backgroundStyle="Panel">
            <CViewContainer left="12" top="12" right="140" bottom="172" backColor="Raised"/></CViewContainer>
          <CViewContainer right="152" bottom="184" backgroundStyle="Raised"/>
        </CMultiView>
        <CTemplateContainer template="Badge" parameterGroupId="$L" left="24" top="152"/>
      </CFrame></CDialog>
      <CTemplate name="Badge"><CViewContainer right="112" bottom="28" backgroundStyle="Raised"/></CTemplate>)";
    for (int percent : {100, 200})
    {
        LoadSkin(main, percent, kSections);
        CViewTemplateImpl* dialog = loaded->skin->GetCurrentInterface()->FindDialog("Main Dialog");
        ASSERT_NE(dialog, nullptr);
        // Deliberately the wrong size: the build has to resize the frame to the CFrame element,
        // 320 x 200 at 100 percent and 640 x 400 at 200.
        OffscreenFrame f(CRect(0, 0, 10, 10));
        CView* rootView = dialog->CreateRootView(f.frame, editor.get(), preset.get(), percent > 100, 0);
        // The result is the frame that was passed in and not a new view, so there is no extra
        // reference to give up here.
        ASSERT_EQ(rootView, f.frame);
        // Whole-number division, exact for the two percentages used. A scale such as 140 would
        // need the expectations written differently.
        const int k = percent / 100;
        EXPECT_EQ(f.frame->getViewSize(), CRect(0, 0, 320 * k, 200 * k));
        // The panel container, the multi view and the placed Badge. Nested views and pages are not
        // direct children of the frame.
        EXPECT_EQ(Children(f.frame).size(), 3u);
        EXPECT_EQ(dialog->GetCurrentChunkInstance(), root);
        f.platform->render(true);
        containertest::ExpectMatchesGolden(f.platform->getBitmap(), percent == 100 ? "main_dialog" : "main_dialog_200");
        // A minimum width above the skin's widens the frame.
        f.frame->removeAll();
        // The minimum is given in pixels that are already scaled: at 200 percent, 800 is passed
        // and 800 expected, against the skin's own 640. The frame was emptied first so that the
        // second build does not stack on the first.
        dialog->CreateRootView(f.frame, editor.get(), preset.get(), false, 400 * k);
        EXPECT_EQ(f.frame->getViewSize().getWidth(), 400 * k);
    }
}

// A frame element sets up the existing frame, including its size, background and transparency, and
// builds something only as the root of a dialog.
TEST_F(FactoryTest, AFrameElementConfiguresTheFrame)
{
    LoadSkin(R"(<CDialog name="Plain"><CFrame backgroundStyle="Back"/></CDialog>
                <CDialog name="Pictured"><CFrame right="40" bottom="30" backgroundImageId="Strip"/></CDialog>
                <CTemplate name="Nested"><CViewContainer right="40" bottom="30"><CFrame right="40" bottom="30"/>
                  </CViewContainer></CTemplate>)",
             100, kSections);
    // Drawn into the skin's folder before Pictured is built. Its three 40 x 30 frames match the
    // Strip entry in kSections.
    WriteStrip(folder->folder / "strip.png", 40, 30, 3);
    OffscreenFrame f(CRect(5, 5, 100, 100));
    EXPECT_EQ(Template("Plain")->CreateRootView(f.frame, editor.get(), preset.get(), false, 0), f.frame);
    // Plain gives no edges, so the frame shrinks from its initial 95 x 95 to nothing and does not
    // keep its old size.
    EXPECT_EQ(f.frame->getViewSize().getWidth(), 0);
    EXPECT_EQ(f.frame->getViewSize().getHeight(), 0);
    EXPECT_FALSE(f.frame->getTransparency());
    EXPECT_EQ(f.frame->getBackgroundColor(), CColor(0x18, 0x2A, 0x3A, 255));
    // A separate frame, so that the colour and size set by Plain cannot influence the pictured
    // one.
    OffscreenFrame g(CRect(0, 0, 100, 100));
    Template("Pictured")->CreateRootView(g.frame, editor.get(), preset.get(), false, 0);
    CMyImageList* strip = loaded->skin->FindImage("Strip", false);
    ASSERT_NE(strip, nullptr);
    // The build leaves the strip at frame 1, and the frame's background is the strip's own bitmap
    // object, compared by pointer.
    EXPECT_EQ(strip->GetCurrentFrame(), 1);
    EXPECT_EQ(g.frame->getBackground(), strip->GetBitmap());
    // Inside a container the frame element builds nothing.
    CView* nested = Build("Nested", g.frame);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(Children(dynamic_cast<CViewContainer*>(nested)).size(), 0u);
    nested->forget();
}

// Each name in this skin misses on purpose, one for each kind of look-up. Entries have the form
// kind:name, and the kind is not always the attribute: xAxisParameter is reported as controlId and
// MultiViewId as view.
TEST_F(FactoryTest, TheAuditReportsEveryLookUpThatFindsNothing)
{
    CAuditRecorder audit;
    CRecordingBuilders builders;
    LoadSkin(R"(<CTemplate name="T"><CViewContainer right="300" bottom="200" backgroundStyle="NoStyle"
          backgroundImageId="NoImage">
        <CNoSuchElement/>
        <CViewContainer parameterGroupId="NoNode"/>
        <CXYView xAxisParameter="NoParameter" backColor="NoColor" lineWidth="NoMacro"/>
        <CTemplateContainer template="NoTemplate" parameterGroupId="$L"/>
        <CGroupButton MultiViewId="NoView"/>
      </CViewContainer></CTemplate>)",
             100, kSections);
    OffscreenFrame f(CRect(0, 0, 300, 200));
    CViewTemplateImpl* t = Template("T");
    t->SetCurrentChunkInstance(root);
    CView* view = Build("T", f.frame);
    // Failed look-ups are reported but do not abort the build; the outer container exists despite
    // its unknown style and image.
    ASSERT_NE(view, nullptr);
    for (const char* entry : {"style:NoStyle", "image:NoImage", "element:CNoSuchElement", "parameterGroupId:NoNode",
                              "controlId:NoParameter", "color:NoColor", "macro:NoMacro", "template:NoTemplate",
                              "view:NoView"})
        EXPECT_TRUE(audit.Has(entry)) << entry;
    view->forget();
}

// No recording builders here, so CTooltip is an element the factory knows but cannot build. It is
// reported as builder:CTooltip, which differs from the element: entry of an unknown name.
TEST_F(FactoryTest, ElementsWithoutABuilderBuildNothing)
{
    CAuditRecorder audit;
    LoadSkin(R"(<CTemplate name="T"><CViewContainer right="300" bottom="200">
        <CTooltip right="10" bottom="10"/></CViewContainer></CTemplate>)");
    OffscreenFrame f(CRect(0, 0, 300, 200));
    CView* view = Build("T", f.frame);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Children(dynamic_cast<CViewContainer*>(view)).size(), 0u);
    EXPECT_TRUE(audit.Has("builder:CTooltip"));
    view->forget();
}

TEST_F(FactoryTest, TheFactoryKnowsItsHundredElementNames)
{
    // Adding or removing an element name means changing the count below. The set then catches a
    // name entered twice, which the count alone would miss.
    const auto& names = CViewTemplateImpl::GetElementNames();
    EXPECT_EQ(names.size(), 100u);
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
}
}  // namespace

namespace
{
// T0 places T1 n times (for the first layer), T1 places T2 n times (for its rack), T2 holds n
// views: n * n * n views from a few kilobytes of XML.
std::string FanOutSkin(int n)
{
    std::string xml;
    // Indexed by level: T0 reaches T1 through "$L" and T1 reaches T2 through "$r", so the
    // placements walk down the tree from the root to the layer to its rack.
    const char* const paths[] = {"$L", "$r"};
    for (int level = 0; level < 2; ++level)
    {
        xml += "<CTemplate name=\"T" + std::to_string(level) + "\"><CViewContainer right=\"100\" bottom=\"40\">";
        for (int i = 0; i < n; ++i)
            xml += "<CTemplateContainer template=\"T" + std::to_string(level + 1) + "\" parameterGroupId=\"" +
                   paths[level] + "\"/>";
        xml += "</CViewContainer></CTemplate>";
    }
    // The last level holds plain containers and places nothing, which ends the chain.
    xml += "<CTemplate name=\"T2\"><CViewContainer right=\"100\" bottom=\"40\">";
    for (int i = 0; i < n; ++i)
        xml += "<CViewContainer right=\"5\" bottom=\"5\"/>";
    return xml + "</CViewContainer></CTemplate>";
}

// Counts the view itself and everything below it. A view that is no container counts as 1.
int64_t CountViews(CView* view)
{
    int64_t count = 1;
    if (auto* c = dynamic_cast<CViewContainer*>(view))
        for (CView* child : Children(c))
            count += CountViews(child);
    return count;
}

int CountEntries(const CAuditRecorder& audit, const char* kind)
{
    int count = 0;
    // rfind with position 0 matches at the start of the entry alone, and the colon keeps a kind
    // such as "view" from also counting "viewBudget" entries. Each comparison adds 0 or 1.
    for (const std::string& entry : audit.entries)
        count += entry.rfind(std::string(kind) + ":", 0) == 0;
    return count;
}
} // namespace

TEST_F(FactoryTest, TemplatesMultiplyingViewsStopAtTheBuildsBudget)
{
    ASSERT_FALSE(rackInLayerPath.empty());
    // Small enough to build whole: the budget changes nothing.
    {
        // The recorder's destructor clears the listener, so this one has to be gone before the
        // next is created; the braces see to that. In the other order the second recorder would be
        // cut off.
        CAuditRecorder audit;
        LoadSkin(FanOutSkin(6));
        OffscreenFrame f(CRect(0, 0, 200, 100));
        CView* view = Build("T0", f.frame);
        ASSERT_NE(view, nullptr);
        // Each container counts along with its contents: 1 + 6 * (1 + 6 * 7) = 259 views.
        EXPECT_EQ(CountViews(view), 1 + 6 * (1 + 6 * (1 + 6)));
        EXPECT_FALSE(CViewTemplateImpl::WasBuildStopped());
        EXPECT_EQ(CountEntries(audit, "viewBudget"), 0);
        editor.reset();
        view->forget();
    }
    CAuditRecorder audit;
    // 60 * 60 * 60 = 216000 views asked for by 10 KB of XML.
    const std::string skin = FanOutSkin(60);
    EXPECT_LT(skin.size(), 12000u);
    LoadSkin(skin);
    OffscreenFrame f(CRect(0, 0, 200, 100));
    CView* view = Build("T0", f.frame);
    ASSERT_NE(view, nullptr);
    // The build state is static and describes the latest build, so it is read here before the
    // third skin is built.
    EXPECT_TRUE(CViewTemplateImpl::WasBuildStopped());
    EXPECT_LE(CViewTemplateImpl::GetBuildViewCount(), CViewTemplateImpl::kMaxBuildViews);
    EXPECT_LE(CountViews(view), CViewTemplateImpl::kMaxBuildViews);
    // One entry for the whole build, however many placements were given up after the budget ran
    // out.
    EXPECT_EQ(CountEntries(audit, "viewBudget"), 1);
    view->forget();
    editor.reset();
    // The next build has a budget of its own.
    LoadSkin(FanOutSkin(3));
    CView* again = Build("T0", f.frame);
    ASSERT_NE(again, nullptr);
    // 1 + 3 * (1 + 3 * 4) = 40 views, complete again, so neither the count nor the stopped flag
    // carries over from the build before.
    EXPECT_EQ(CountViews(again), 1 + 3 * (1 + 3 * (1 + 3)));
    EXPECT_FALSE(CViewTemplateImpl::WasBuildStopped());
    again->forget();
}

TEST_F(FactoryTest, TemplatesNestedTooDeepStopWithAnAuditEntry)
{
    // A view that places the template its element names inside itself, for the same node (as the
    // framework's lists and multi views place their item templates).
    RegisterElementBuilder("CTooltip", SElementBuilder {[](const SElementRecord& r) -> CView* {
                                                            // Stands for a framework view that builds a template
                                                            // inside itself. It calls InstantiateElement
                                                            // directly, and every template in the chain has its
                                                            // own name, so the recursion check does not end the
                                                            // chain and the nesting limit has to.
                                                            auto* box = new CViewContainer(r.rect);
                                                            const char* next = r.xml->Attribute("next");
                                                            CViewTemplateImpl* t =
                                                                next ? r.owner->GetLayout()->FindTemplate(next) : nullptr;
                                                            if (t)
                                                                if (CView* inner = t->InstantiateElement(
                                                                        r.frame, box, r.editor, r.node, nullptr, false,
                                                                        t->GetElement()))
                                                                    box->addView(inner);
                                                            return box;
                                                        },
                                                        nullptr});
    CAuditRecorder audit;
    // Eight levels more than allowed, so the chain is certain to hit the limit whatever its value.
    const int depth = CViewTemplateImpl::kMaxTemplateNesting + 8;
    std::string xml;
    for (int i = 0; i < depth; ++i)
    {
        xml += "<CTemplate name=\"N" + std::to_string(i) + "\"><CViewContainer right=\"100\" bottom=\"40\">";
        // The last template has no next attribute, so its view stays empty and the chain has an
        // end of its own.
        if (i + 1 < depth)
            xml += "<CTooltip right=\"10\" bottom=\"10\" next=\"N" + std::to_string(i + 1) + "\"/>";
        xml += "</CViewContainer></CTemplate>";
    }
    LoadSkin(xml);
    OffscreenFrame f(CRect(0, 0, 200, 100));
    CView* view = Build("N0", f.frame);
    // Taken out before the first ASSERT, which leaves the test on failure and would otherwise keep
    // this builder registered for the tests that follow.
    UnregisterElementBuilder("CTooltip");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(CViewTemplateImpl::WasBuildStopped());
    // Numbering starts at N0, so the templates up to N(kMaxTemplateNesting - 1) use up the limit
    // and the one numbered with the limit itself is the first refused. Nothing is tried below it,
    // hence the single entry.
    EXPECT_TRUE(audit.Has("nesting:N" + std::to_string(CViewTemplateImpl::kMaxTemplateNesting))) << audit.entries.size();
    EXPECT_EQ(CountEntries(audit, "nesting"), 1);
    // Each level is a template's container holding the placing view.
    EXPECT_LE(CountViews(view), 2 * CViewTemplateImpl::kMaxTemplateNesting + 1);
    view->forget();
}
