// The module and source strips and their pages: the header menus (what they offer at the limits,
// what they never offer, the child each entry names), the categories shown, the routing item, and
// the pages the multi views keep in step with the collections. Structural commands are checked by
// the saved state before, after undo and after redo.
#include "gui/modviews/CollectionMultiView.h"
#include "gui/modviews/MenuBuilder.h"
#include "gui/modviews/ModuleContainers.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/framework/tests/EditCommandTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/SynthModuleCollection.h"

using namespace displaystest;

namespace
{
// The names form a chain: the Panel template asks for the style Back, and Back takes its colour
// from Panel here. Renaming one link means renaming the others.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Text" color="D6DEEBFF"/></NamedColors>
<Styles><Style name="Back" backColor="Panel"/></Styles>)";

// All module and source kinds listed for the strips share the one 60 by 40 Panel, since the tests
// look at counts and positions and not at content. ModulePages deliberately matters for what it
// lacks: it names no comb filter template, which the paging test relies on. The itemSpacing of 4
// is used again in the routing item test.
const char* const kTemplates = R"(
<CTemplate name="Panel"><CViewContainer left="0" top="0" right="60" bottom="40" backgroundStyle="Back"/></CTemplate>
<CTemplate name="RoutingItem"><CViewContainer left="0" top="0" right="80" bottom="40"/></CTemplate>
<CTemplate name="Modules"><CSynthModulesContainer left="0" top="0" right="400" bottom="60" itemSpacing="4"
  basicOscDefaultTemplate="Panel" stateVariableFilterDefaultTemplate="Panel" ladderFilterDefaultTemplate="Panel"
  diodeLadderFilterDefaultTemplate="Panel" waveshaperDefaultTemplate="Panel" operatorDefaultTemplate="Panel"
  modulatorOscDefaultTemplate="Panel" wavetableOscDefaultTemplate="Panel" routingViewTemplate="RoutingItem"/></CTemplate>
<CTemplate name="Sources"><CModulationSourcesContainer left="0" top="0" right="400" bottom="60"
  adsrEnvelopeDefaultTemplate="Panel" lfoDefaultTemplate="Panel" noiseDefaultTemplate="Panel"
  sequencerDefaultTemplate="Panel" keyscalerDefaultTemplate="Panel" multistageEnvelopeDefaultTemplate="Panel"/></CTemplate>
<CTemplate name="ModulePages"><CSynthModulesMultiView left="0" top="0" right="200" bottom="100" id="mvM"
  moduleFilter="SynthModuleEffect" stateVariableFilterTemplate="Panel" ladderFilterTemplate="Panel"
  waveshaperTemplate="Panel"/></CTemplate>
<CTemplate name="SourcePages"><CModulationSourcesMultiView left="0" top="0" right="200" bottom="100" id="mvS"
  adsrEnvelopeTemplate="Panel" lfoTemplate="Panel"/></CTemplate>)";

// Flattens a menu to one line per row so that tests can compare it by index. A separator becomes
// "-" and takes up an index too; a submenu becomes its text with ">" followed by its own rows, two
// spaces deeper per level. A submenu "Duplicate" with one row "A" gives "Duplicate>" and "  A".
std::vector<std::string> Texts(const std::vector<CNativeMenu::Row>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows)
    {
        if (r.separator)
            out.push_back("-");
        else if (r.hasSubmenu)
        {
            out.push_back(r.text + ">");
            for (const std::string& s : Texts(r.submenu))
                out.push_back("  " + s);
        }
        else
            out.push_back(r.text);
    }
    return out;
}

// Builds strips and multi views from a small skin written for the test, over the collections of
// the preset's layer. SetUp registers the element builders and loads the skin; a test then changes
// the collections through Run, which puts commands through the editor, and checks what the views
// and the saved state make of it.
class ModuleContainersTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterModuleContainerBuilders();
        RegisterCollectionMultiViewBuilders();
        skin = std::make_unique<skintest::STestSkin>("containers", "Containers",
                                                     std::string("<Interfaces>") + kTemplates + "</Interfaces>" +
                                                         kSections);
        // Loads from the folder that skin has just set up, so skin has to be made first and kept
        // for as long as loaded is in use.
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        frame = std::make_unique<SOffscreenFrame>(CRect(0, 0, 400, 200));
    }
    void TearDown() override
    {
        DisplaysTest::TearDown();
        loaded.reset();
        // Taken out by name, so that the builders registered in SetUp do not stay behind for the
        // tests that run after this one. A new element class in kTemplates needs its name here as
        // well.
        for (const char* n : {"CSynthModulesContainer", "CModulationSourcesContainer", "CSynthModulesMultiView",
                              "CModulationSourcesMultiView"})
            UnregisterElementBuilder(n);
    }
    // Overrides a hook of DisplaysTest; nothing in this class calls it. The null check covers a
    // SetUp that stopped before the frame was made, and the reset turns a second call into a
    // no-op.
    void CloseViews() override
    {
        if (frame)
            Close(*frame);
        frame.reset();
    }
    // Reports with EXPECT and returns null by hand, because the ASSERT macros can only be used in
    // functions that return void. Callers therefore assert the result. A view that is made but is
    // not a T also gives null and is not added to the frame.
    template <class T>
    T* Build(const char* name, CChunkInstance* node)
    {
        CSkinLayout* layout = loaded->skin->GetCurrentInterface();
        EXPECT_NE(layout, nullptr) << "the test skin does not load";
        CViewTemplateImpl* t = layout ? layout->FindTemplate(name) : nullptr;
        EXPECT_NE(t, nullptr) << name;
        if (!t)
            return nullptr;
        // The template is bound to the node before it is instantiated, and the same node is passed
        // on below, so the view and its editor belong to the same chunk.
        t->SetCurrentChunkInstance(node);
        CView* v = t->InstantiateElement(frame->frame, nullptr, EditorOf(node), node, Preset(), false, t->GetElement());
        auto* view = dynamic_cast<T*>(v);
        EXPECT_NE(view, nullptr) << name;
        // From addView on the frame owns the view, so tests hold a plain pointer that is good only
        // until CloseViews.
        if (view)
            frame->frame->addView(view);
        return view;
    }
    CSynthModuleCollectionChunkInstance* Modules() const { return Layer()->GetModules(); }
    CChunkInstance* Sources() const { return Collection(Layer(), CT_MODULATION_SOURCES); }
    // Callers pass a newly allocated command and keep no pointer to it; the result tells them
    // whether it was carried out.
    bool Run(CBaseCommand* c) { return fixture->editor->DoCommand(c); }
    std::vector<char> State() { return framework_test::State(*fixture); }
    // Expects the action under test to be exactly one history entry: a single Undo must give back
    // `before` byte for byte, so `before` has to be taken directly ahead of the action. The first
    // check rules out an action that changed nothing, which would pass the rest. It ends in the
    // redone state, and later steps build on that. A failed ASSERT leaves only this helper, not
    // the test.
    void ExpectUndoRedo(const std::vector<char>& before, const char* what)
    {
        const std::vector<char> after = State();
        EXPECT_NE(after, before) << what;
        ASSERT_TRUE(fixture->editor->GetHistory()->Undo()) << what;
        EXPECT_EQ(State(), before) << what << " undo";
        ASSERT_TRUE(fixture->editor->GetHistory()->Redo()) << what;
        EXPECT_EQ(State(), after) << what << " redo";
    }

    // Members are destroyed in reverse order, so whatever is still set goes as frame, then loaded,
    // then the skin it was loaded from.
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    std::unique_ptr<SOffscreenFrame> frame;
};
}  // namespace

TEST_F(ModuleContainersTest, ModuleMenusGroupTheModulesAndKeepTheDefaultContent)
{
    // ob1, fs1, then a second oscillator, a diode ladder filter and a waveshaper.
    for (int type : {int(CT_BASIC_OSCILLATOR), 22, int(CT_WAVESHAPER)})
        ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), type)));
    auto* strip = Build<CSynthModulesContainer>("Modules", Modules());
    ASSERT_NE(strip, nullptr);
    // The two modules the preset starts with and the three added above.
    EXPECT_EQ(strip->GetItemCount(), 5);
    EXPECT_TRUE(strip->CanAdd());
    EXPECT_TRUE(strip->CanDelete());
    CMenuBuilder remove;
    strip->BuildDeleteMenu(remove);
    std::vector<std::string> names;
    // Starts at 2 to leave out ob1 and fs1 at 0 and 1. The whole list is compared, so an extra row
    // or separator would fail as well.
    for (int i = 2; i < 5; ++i)
        names.push_back(std::string("Remove ") + Modules()->GetChildAt(i)->GetName(true));
    // Oscillators, filters (the diode ladder with them), waveshapers; never ob1 or fs1.
    EXPECT_EQ(Texts(remove.GetMenu().rows), names);
    CMenuBuilder add;
    strip->BuildAddMenu(add);
    const std::vector<std::string> rows = Texts(add.GetMenu().rows);
    // Row 0 is the Duplicate header and rows 1 to 5 its five children, so 7 asks for at least one
    // row after them. The children are grouped by kind, not listed in collection order: ob1 (child
    // 0), the second oscillator (2), fs1 (1), the diode ladder (3), the waveshaper (4). That is
    // why row 3 is child 1 and row 4 is child 3.
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0], "Duplicate>");
    EXPECT_EQ(rows[1], std::string("  ") + Modules()->GetChildAt(0)->GetName(true));
    EXPECT_EQ(rows[3], std::string("  ") + Modules()->GetChildAt(1)->GetName(true));
    EXPECT_EQ(rows[4], std::string("  ") + Modules()->GetChildAt(3)->GetName(true));

    // The entry names its child by key: after the children moved, the same child is duplicated.
    CChunkInstance* shaper = Modules()->GetChildAt(4);
    const std::string shaperKey = shaper->GetKey();
    // A duplicate tag is the base plus the child's index at the time the menu was built; the
    // waveshaper was child 4.
    const int32_t tag = kTagDuplicate + 4;
    ASSERT_TRUE(add.HasTag(tag));
    // Removing child 2 moves the waveshaper from index 4 to 3 and the undo moves it back, both
    // after `add` was built.
    ASSERT_TRUE(Run(new CRemoveSynthModuleCommand(Modules(), Modules()->GetChildAt(2), nullptr)));
    ASSERT_TRUE(fixture->editor->GetHistory()->Undo());
    // Taken after the removal and its undo, so the comparison covers the duplicate alone.
    std::vector<char> before = State();
    const int count = Modules()->GetChildCount();
    strip->Choose(add, tag);
    ASSERT_EQ(Modules()->GetChildCount(), count + 1);
    // The copy goes to the end of the collection, and the old count is the index of the new last
    // child.
    EXPECT_EQ(Modules()->GetChildAt(count)->GetChunkType(), CT_WAVESHAPER);
    ExpectUndoRedo(before, "duplicate");

    before = State();
    // `add` dates from before the duplicate and is used again here, so an entry that adds a module
    // must not depend on the collection being unchanged since the menu was built.
    strip->Choose(add, 123);
    EXPECT_EQ(Modules()->GetChildAt(Modules()->GetChildCount() - 1)->GetChunkType(), CT_STATE_VARIABLE_FILTER);
    ExpectUndoRedo(before, "add");

    // At 16 modules nothing is added.
    while (Modules()->GetChildCount() < 16)
        ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_OPERATOR)));
    EXPECT_FALSE(strip->CanAdd());
    // The menu is empty as a whole, Duplicate included, because a copy would exceed the limit just
    // as a new module would.
    CMenuBuilder full;
    strip->BuildAddMenu(full);
    EXPECT_TRUE(full.IsEmpty());
}

TEST_F(ModuleContainersTest, CategoriesAndTheRoutingItem)
{
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_WAVESHAPER)));
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), 22)));
    auto* strip = Build<CSynthModulesContainer>("Modules", Modules());
    ASSERT_NE(strip, nullptr);
    struct SCase
    {
        int category;
        std::vector<int> shown;
    };
    // The lists are compared in order, so each must follow the probe order 13, 23, 28, 22 used
    // below. This is why category 2 has 23 before 22.
    const SCase cases[] = {{0, {13, 23, 28, 22}}, {1, {13}}, {2, {23, 22}}, {3, {28}}};
    for (const SCase& c : cases)
    {
        std::vector<int> shown;
        for (int type : {13, 23, 28, 22})
            if (strip->IsItemShown(type))
                shown.push_back(type);
        strip->SetViewMode(c.category);
        shown.clear();
        for (int type : {13, 23, 28, 22})
            if (strip->IsItemShown(type))
                shown.push_back(type);
        EXPECT_EQ(shown, c.shown) << c.category;
    }
    // Category 0 shows all the kinds again, so that the position check below has panels to
    // measure.
    strip->SetViewMode(0);
    CParameter* shrt = Layer()->GetParameter(65);
    ASSERT_NE(shrt, nullptr);
    ASSERT_STREQ(shrt->GetId(), "shrt");
    shrt->SetValue(1.0f, true, true);
    fixture->editor->HandleEngineMessages();
    // The handler is called directly, so the strip has dealt with the new value before the next
    // line looks at it.
    strip->OnParameterChanged(shrt);
    EXPECT_TRUE(strip->IsRoutingShown());
    ASSERT_NE(strip->GetRoutingItem(), nullptr);
    // The item existing and the item being in the strip are two things: after shrt returns to 0
    // the test still asks for the item, and only isChild tells that it is out.
    EXPECT_TRUE(strip->isChild(strip->GetRoutingItem()));
    EXPECT_EQ(strip->GetScrollPosition(), 0);
    // The panels follow one spacing after it.
    const double routingRight = strip->GetRoutingItem()->getViewSize().right;
    // A start value beyond any coordinate here: if no panel is attached it stays 1e9 and the
    // comparison fails. Items that are not children of the strip are skipped, since their
    // positions say nothing about the layout.
    double firstPanel = 1e9;
    for (int i = 0; i < strip->GetItemCount(); ++i)
        if (strip->isChild(strip->GetItemView(i)))
            firstPanel = std::min(firstPanel, double(strip->GetItemView(i)->getViewSize().left));
    // The 4 is the itemSpacing of the Modules template. The routing item is 80 wide, so with its
    // left edge at 0 the first panel starts at 84.
    EXPECT_EQ(firstPanel, routingRight + 4);
    shrt->SetValue(0.0f, true, true);
    strip->OnParameterChanged(shrt);
    EXPECT_FALSE(strip->IsRoutingShown());
    EXPECT_FALSE(strip->isChild(strip->GetRoutingItem()));
}

TEST_F(ModuleContainersTest, SourceMenusOfferRemovalOfUnusedSourcesButNeverTheFirstSource)
{
    auto* strip = Build<CModulationSourcesContainer>("Sources", Sources());
    ASSERT_NE(strip, nullptr);
    const int initial = Sources()->GetChildCount();
    ASSERT_GE(initial, 1);
    // The first source is not offered for removal, so a preset with just one would leave no entry
    // to look for; an LFO is added in that case.
    if (initial < 2)
    {
        ASSERT_TRUE(Run(new CAddModulationSourceCommand(static_cast<CCollectionChunkInstance*>(Sources()), CT_LFO)));
    }
    CMenuBuilder remove;
    strip->BuildDeleteMenu(remove);
    const std::vector<std::string> rows = Texts(remove.GetMenu().rows);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Remove all unused sources");
    EXPECT_EQ(rows[1], "-");
    // Built the way the menu words its entries, because the check is by text: no row may equal it.
    const std::string first = std::string("Remove ") + Sources()->GetChild(0)->GetName(true);
    for (const std::string& r : rows)
        EXPECT_NE(r, first);
    // "mcat" 2 shows the LFO kinds only.
    strip->SetViewMode(2);
    EXPECT_TRUE(strip->IsItemShown(CT_LFO));
    EXPECT_TRUE(strip->IsItemShown(CT_NOISE_LFO));
    EXPECT_TRUE(strip->IsItemShown(CT_SEQUENCER_LFO));
    EXPECT_FALSE(strip->IsItemShown(CT_ADSR_ENVELOPE));
    EXPECT_FALSE(strip->IsItemShown(CT_KEY_SCALER));
    // An added source through the menu.
    CMenuBuilder add;
    strip->BuildAddMenu(add);
    const std::vector<char> before = State();
    // As with modules, the new source is expected at the end of the collection, and choosing it
    // must be a single undoable step.
    strip->Choose(add, 109);
    EXPECT_EQ(Sources()->GetChild(Sources()->GetChildCount() - 1)->GetChunkType(), CT_LFO);
    ExpectUndoRedo(before, "add source");
    // 32 sources: nothing more to add.
    while (Sources()->GetChildCount() < 32)
        ASSERT_TRUE(Run(new CAddModulationSourceCommand(static_cast<CCollectionChunkInstance*>(Sources()), CT_LFO)));
    EXPECT_FALSE(strip->CanAdd());
}

TEST_F(ModuleContainersTest, MultiViewPagesFollowTheCollection)
{
    auto* pages = Build<CCollectionMultiView>("ModulePages", Modules());
    ASSERT_NE(pages, nullptr);
    // Build only cast to the common base class, so this is what shows that the template made the
    // module view.
    EXPECT_TRUE(pages->isTypeOf("CSynthModulesMultiView"));
    // The effect side: fs1 only (ob1 is a generator).
    ASSERT_EQ(pages->GetPageCount(), 1);
    // A module whose kind has no template gets no page; one before the filter's page... goes before it.
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_COMB_FILTER)));
    // ModulePages has no template for a comb filter, so the collection grows while the page count
    // stays at 1.
    EXPECT_EQ(pages->GetPageCount(), 1);
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_LADDER_FILTER)));
    // fs1 is page 0 and the ladder filter page 1, although the ladder filter is child 3 of the
    // collection. A page index must not be used as a child index, nor the other way round.
    ASSERT_EQ(pages->GetPageCount(), 2);
    // Counted over the pages there are: the comb filter without a page does not push it past the end.
    EXPECT_EQ(pages->GetCurrentIndex(), 1);
    // An oscillator is a generator, and the effect filter of this view leaves it out.
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_BASIC_OSCILLATOR)));
    EXPECT_EQ(pages->GetPageCount(), 2);
    // The two undos take back the oscillator and the ladder filter. The comb filter stays in the
    // collection, still without a page.
    ASSERT_TRUE(fixture->editor->GetHistory()->Undo());
    ASSERT_TRUE(fixture->editor->GetHistory()->Undo());
    EXPECT_EQ(pages->GetPageCount(), 1);

    auto* sources = Build<CCollectionMultiView>("SourcePages", Sources());
    ASSERT_NE(sources, nullptr);
    EXPECT_TRUE(sources->isTypeOf("CModulationSourcesMultiView"));
    // Compared relatively, since the preset may hold sources of kinds for which SourcePages has no
    // template.
    const int before = sources->GetPageCount();
    ASSERT_TRUE(Run(new CAddModulationSourceCommand(static_cast<CCollectionChunkInstance*>(Sources()), CT_LFO)));
    EXPECT_EQ(sources->GetPageCount(), before + 1);
    const char* key = Sources()->GetChild(Sources()->GetChildCount() - 1)->GetKey();
    EXPECT_EQ(sources->GetCurrentPage(), sources->GetPage(sources->GetCurrentIndex()));
    // Needed beside the line above, which would also hold if both sides were null.
    EXPECT_NE(sources->GetCurrentPage(), nullptr);
    (void)key;
}
