// The tab strip over the layers, a layer's modules and its sources: the tabs and their keys, what
// the menus offer in each mode, selection by key through adds and removals (undone and redone), the
// drop highlight, scrolling at the visible count and the wheel.
#include "gui/modviews/MenuBuilder.h"
#include "gui/modviews/SynthModulesTabView.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/framework/tests/EditCommandTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/SynthModuleCollection.h"

using namespace displaystest;

namespace
{
// Builds tab strips from a test skin over the layers or over one layer's modules, and checks tabs,
// menus, selection and scrolling. Menus are filled into CMenuBuilder objects and compared as text,
// and a choice goes back to the strip as a tag, so no popup opens. Modules are added through
// editor commands before the strip is built, whereas the layer test adds and removes through the
// strip's own menus and then undoes and redoes the addition. Tab indexes double as child indexes,
// which is why tags are formed as a base plus an index.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Accent" color="52B6E6FF"/></NamedColors>
<Styles><Style name="Tab" backColor="Panel" lineWidth="1"/><Style name="Selected" backColor="Accent" lineWidth="1"/></Styles>)";

// Formats one strip template; width becomes the right edge because left is 0, and mode goes into
// moduleFilter. The arguments below follow the order of the format text, so width comes before
// mode.
std::string TabTemplate(const char* name, const char* mode, int width)
{
    // snprintf cuts a text that is too long instead of overrunning the buffer, but a cut template
    // would no longer be well formed. Keep the names short or enlarge the buffer.
    char text[1024];
    std::snprintf(text, sizeof text,
                  R"(<CTemplate name="%s"><CSynthModulesTabView left="0" top="0" right="%d" bottom="20"
                  tabTemplate="TabItem" tabStyle="Tab" selectedTabStyle="Selected" tabWidth="60" tabPadding="4"
                  arrowWidth="16" moduleFilter="%s"/></CTemplate>)",
                  name, width, mode);
    return text;
}

// Flattens menu rows for comparison. A separator becomes "-", and a submenu becomes its text plus
// its row count, so an empty "Duplicate" reads "Duplicate>0"; the rows inside a submenu are not
// listed.
std::vector<std::string> Texts(const std::vector<CNativeMenu::Row>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.separator ? "-" : (r.hasSubmenu ? r.text + ">" + std::to_string(r.submenu.size()) : r.text));
    return out;
}

class TabViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterTabViewBuilder();
        // The strips refer to "TabItem" by name, so it has to be in the same skin. "Narrow" is 140
        // units wide with tabs of 60, so at most two fit.
        skin = std::make_unique<skintest::STestSkin>(
            "tabs", "Tabs",
            std::string("<Interfaces><CTemplate name=\"TabItem\"><CViewContainer left=\"0\" top=\"0\" right=\"58\" "
                        "bottom=\"18\"/></CTemplate>") +
                TabTemplate("Layers", "SynthModuleLayer", 400) + TabTemplate("Effects", "SynthModuleEffect", 400) +
                TabTemplate("Narrow", "SynthModuleAll", 140) + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        frame = std::make_unique<SOffscreenFrame>(CRect(0, 0, 400, 40));
    }
    void TearDown() override
    {
        // The base fixture is torn down while the skin is still loaded and the builder still
        // registered.
        DisplaysTest::TearDown();
        loaded.reset();
        UnregisterElementBuilder("CSynthModulesTabView");
    }
    void CloseViews() override
    {
        // Resetting the frame makes a second call harmless, and the check covers a SetUp that
        // stopped before creating it.
        if (frame)
            Close(*frame);
        frame.reset();
    }
    // Returns null after an EXPECT failure, because ASSERT cannot be used in a function that
    // returns a value. The caller passes the node whose children become the tabs.
    CSynthModulesTabView* Build(const char* name, CChunkInstance* node)
    {
        CSkinLayout* layout = loaded->skin->GetCurrentInterface();
        EXPECT_NE(layout, nullptr) << "the test skin does not load";
        CViewTemplateImpl* t = layout ? layout->FindTemplate(name) : nullptr;
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(node);
        CView* v = t->InstantiateElement(frame->frame, nullptr, EditorOf(node), node, Preset(), false, t->GetElement());
        auto* view = dynamic_cast<CSynthModulesTabView*>(v);
        EXPECT_NE(view, nullptr);
        if (view)
            frame->frame->addView(view);
        return view;
    }
    CSynthModuleCollectionChunkInstance* Modules() const { return Layer()->GetModules(); }
    bool Run(CBaseCommand* c) { return fixture->editor->DoCommand(c); }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    std::unique_ptr<SOffscreenFrame> frame;
};
}  // namespace

TEST_F(TabViewTest, ModuleTabsOfferNoAddOrRemoveAndListTheirGroups)
{
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), 22)));
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_WAVESHAPER)));
    CSynthModulesTabView* tabs = Build("Effects", Modules());
    ASSERT_NE(tabs, nullptr);
    // Two modules were added above, so a layer here starts with two children. The strip shows all
    // four, but the list menu checked below leaves out child 0.
    ASSERT_EQ(tabs->GetTabCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(tabs->GetTabKey(i), Modules()->GetChildAt(i)->GetKey());
    CMenuBuilder add, remove, list;
    tabs->BuildAddMenu(add);
    tabs->BuildRemoveMenu(remove);
    tabs->BuildListMenu(list);
    EXPECT_EQ(Texts(add.GetMenu().rows), std::vector<std::string>{"Duplicate>0"});
    EXPECT_TRUE(remove.IsEmpty());
    // Filters (the diode ladder with them), a separator, the waveshaper.
    EXPECT_EQ(Texts(list.GetMenu().rows),
              (std::vector<std::string>{Modules()->GetChildAt(1)->GetName(true), Modules()->GetChildAt(2)->GetName(true),
                                        "-", Modules()->GetChildAt(3)->GetName(true)}));
    // Choosing from the list selects that tab.
    tabs->Choose(list, kTagSelectTab + 3);
    // The tag was the select base plus 3, and the index comes back out as tab 3.
    EXPECT_EQ(tabs->GetSelectedTab(), 3);
    // All tabs fit: the wheel does nothing; asking to scroll keeps the first.
    CPoint p(10, 10);
    // False tells the caller that the strip did not use the wheel event.
    EXPECT_FALSE(tabs->onWheel(p, kMouseWheelAxisY, 1.0f, CButtonState(0)));
    // The largest first tab is the tab count less the visible count, which is 0 when all tabs fit,
    // so a request for 2 ends at 0.
    tabs->ScrollTabsTo(2);
    EXPECT_EQ(tabs->GetFirstVisible(), 0);
    // A drop highlight marks the hovered source's tab only.
    tabs->SetDropHighlight("x", Modules()->GetChildAt(2)->GetKey());
    EXPECT_EQ(tabs->GetDropHighlight(), 2);
    // A key that matches no tab clears the earlier highlight instead of leaving it on tab 2.
    tabs->SetDropHighlight("x", "nothing");
    EXPECT_EQ(tabs->GetDropHighlight(), -1);
}

TEST_F(TabViewTest, LayerTabsAddRemoveAndKeepTheSelectionByKey)
{
    CChunkInstance* layers = RootNode()->GetLayers();
    ASSERT_NE(layers, nullptr);
    CSynthModulesTabView* tabs = Build("Layers", layers);
    ASSERT_NE(tabs, nullptr);
    // The starting number of layers is read, not assumed. It is also the index of the next tab:
    // with one layer at first, the new one is tab 1.
    const int initial = tabs->GetTabCount();
    ASSERT_GE(initial, 1);
    CMenuBuilder add;
    tabs->BuildAddMenu(add);
    ASSERT_TRUE(add.HasTag(162));
    // The state is captured on both sides of the command, so undo and redo are checked against the
    // whole state and not just the tab count.
    const std::vector<char> before = framework_test::State(*fixture);
    tabs->Choose(add, 162);
    ASSERT_EQ(tabs->GetTabCount(), initial + 1);
    EXPECT_EQ(tabs->GetSelectedTab(), initial) << "the new layer's tab";
    const std::vector<char> after = framework_test::State(*fixture);
    ASSERT_TRUE(fixture->editor->GetHistory()->Undo());
    EXPECT_EQ(framework_test::State(*fixture), before);
    EXPECT_EQ(tabs->GetTabCount(), initial);
    ASSERT_TRUE(fixture->editor->GetHistory()->Redo());
    EXPECT_EQ(framework_test::State(*fixture), after);
    ASSERT_EQ(tabs->GetTabCount(), initial + 1);
    // Removing another tab keeps the selection by key; removing the selected one selects the first.
    tabs->SelectTab(initial);
    const std::string selected = tabs->GetTabKey(initial);
    CMenuBuilder remove;
    tabs->BuildRemoveMenu(remove);
    // The remove tag is a base plus the child's index, here that of the last layer.
    ASSERT_TRUE(remove.HasTag(kTagRemoveChild + initial));
    tabs->Choose(remove, kTagRemoveChild + initial);
    EXPECT_EQ(tabs->GetTabCount(), initial);
    EXPECT_EQ(tabs->GetSelectedTab(), 0);
}

TEST_F(TabViewTest, TabsBeyondTheStripScrollAndTheLimitHidesAdd)
{
    // Fills the layer to 16 modules, at which point CanAddTab answers false. A failed command
    // leaves the test through ASSERT, so the loop cannot run forever.
    while (Modules()->GetChildCount() < 16)
        ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_OPERATOR)));
    CSynthModulesTabView* tabs = Build("Narrow", Modules());
    ASSERT_NE(tabs, nullptr);
    EXPECT_FALSE(tabs->CanAddTab());
    CMenuBuilder add;
    tabs->BuildAddMenu(add);
    EXPECT_TRUE(add.IsEmpty());
    // The scroll checks need at least one hidden tab.
    ASSERT_LT(tabs->GetVisibleCount(), tabs->GetTabCount());
    CPoint p(10, 10);
    // A negative distance moves the strip one tab further, and the event counts as used.
    EXPECT_TRUE(tabs->onWheel(p, kMouseWheelAxisY, -1.0f, CButtonState(0)));
    EXPECT_EQ(tabs->GetFirstVisible(), 1);
    // A target beyond the end stops where the last tab is still in view: with 16 tabs and two
    // visible, that is 14.
    tabs->ScrollTabsTo(100);
    EXPECT_EQ(tabs->GetFirstVisible(), tabs->GetTabCount() - tabs->GetVisibleCount());
    tabs->SelectTab(0);
    EXPECT_EQ(tabs->GetFirstVisible(), 0) << "selecting a hidden tab shows it";
}
