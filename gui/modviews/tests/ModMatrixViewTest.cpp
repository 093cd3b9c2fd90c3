// The modulation matrix page of a test skin: rows in entry order bound to their entries, filters by
// scope, source and target, paging, the scrollbar, highlighting, removals undone back into their
// place, and the row controls (amount knob, curve, target and source) with their gestures.
#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModMatrixView.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/tests/EditCommandTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/ModulationMatrix.h"

#include <cmath>

using namespace displaystest;

namespace
{
// These names are looked up from MatrixTemplate: the styles Label, Bar and Page, the image Amount
// and the colours Accent, Fill, Panel and Outline. Rename an entry here and there together. The
// image entry promises five frames of 24 by 24, which is what SetUp writes to amount.png.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E660"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/></NamedColors>
<Styles><Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10"/>
  <Style name="Bar" backColor="Panel" frameColor="Outline" foreColor="Accent" lineWidth="1" topLeftRadius="2"/>
  <Style name="Page" backColor="Raised"/></Styles>
<Images><Image index="Amount" name="amount.png" numberOfImages="5" width="24" height="24"/></Images>)";

// Returns one template as XML; the name and the rows per page are all that differ between calls.
// The tests press at fixed points that rely on these rectangles: x 196 lies in the knob (184 to
// 208), 230 in the curve (212 to 260) and 140 in the source (114 to 180). Moving a control here
// means moving those points too.
std::string MatrixTemplate(const char* name, int rowsPerPage)
{
    // snprintf writes at most 2047 characters and the terminator. A template that outgrows this
    // would be cut without notice and end as broken XML, so raise the size along with the text.
    char text[2048];
    std::snprintf(text, sizeof text, R"(<CTemplate name="%s"><CModMatrixView left="0" top="0" right="300" bottom="92"
        id="MM" backgroundStyle="Page" rowsPerPage="%d" rowHeight="24" columnWidth="272" rowPadding="4"
        scrollbarStyle="Bar" scrollbarSize="8" scrollbarPadding="2" rowSeparatorColor="Accent">
      <ItemTemplate><CViewContainer left="0" top="0" right="272" bottom="24">
        <CModMatrixParameter controlId="p" left="0" top="0" right="110" bottom="24" textStyle="Label"/>
        <CModMatrixModulationSource controlId="s" left="114" top="0" right="180" bottom="24" textStyle="Label"/>
        <CModMatrixAmountKnob controlId="a" left="184" top="0" right="208" bottom="24" backgroundImageId="Amount"/>
        <CModMatrixCurveView controlId="c" left="212" top="0" right="260" bottom="24" lineColor="Accent"
          lineColor2="Fill" backColor="Panel" frameColor="Outline"/>
      </CViewContainer></ItemTemplate></CModMatrixView></CTemplate>)",
                  name, rowsPerPage);
    return text;
}

// Depth first search that tries the view itself before its children and returns the first match. A
// null view fails both casts and gives nullptr, as does a tree without a T.
template <class T>
T* FindIn(CView* view)
{
    if (auto* t = dynamic_cast<T*>(view))
        return t;
    if (auto* c = dynamic_cast<CViewContainer*>(view))
        for (uint32_t i = 0; i < c->getNbViews(); ++i)
            if (T* t = FindIn<T>(c->getView(i)))
                return t;
    return nullptr;
}

// Keeps the skin, the frame and the candidate targets for one test. A test first adds entries with
// Route, then calls Build, and compares what the list shows with the matrix through RowEntries and
// Entries.
class ModMatrixViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // Build instantiates a template that names these elements, so their builders have to be
        // registered by then. TearDown removes them by name: a builder added here needs its name
        // in that list.
        RegisterModMatrixViewBuilder();
        RegisterModMatrixControlBuilders();
        // Two templates that differ in rowsPerPage, 3 and 0. Build picks one by name, and the 0 is
        // there for the paging edge case.
        skin = std::make_unique<skintest::STestSkin>(
            "matrix", "Matrix",
            "<Interfaces>" + MatrixTemplate("Matrix", 3) + MatrixTemplate("NoRows", 0) + "</Interfaces>" + kSections);
        // The strip has to lie in the folder before SLoadedSkin opens it on the next line. Its
        // size and frame count repeat those of the Amount image entry.
        skintest::WriteStrip(skin->folder / "amount.png", 24, 24, 5);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        // The default content's entries go first: each test lists its own.
        Matrix()->SetItemCount(0, true, true);
        // Targets: modulateable values of the first oscillator, and one of the Master node itself.
        CChunkInstance* osc = Layer()->GetModules()->GetChildAt(0);
        // Takes up to five targets in parameter order. There may be fewer, so each test asserts
        // the number it needs before it indexes the vector.
        for (int i = 0; i < osc->GetParameterCount() && targets.size() < 5; ++i)
            if (CParameter* p = osc->GetParameter(i); p && p->GetType() == PT_MODULATEABLE)
                targets.push_back(p);
        // Starts at 12 because the first 12 parameters of the Master node take no modulation. The
        // owner check passes over parameters that the node lists but another node owns, since the
        // scope filter test needs a target of the Master itself. Without a match rootTarget stays
        // null.
        for (int i = 12; i < RootNode()->GetParameterCount() && !rootTarget; ++i)
            if (CParameter* p = RootNode()->GetParameter(i);
                p && p->GetType() == PT_MODULATEABLE && p->GetOwner() == RootNode())
                rootTarget = p;
    }
    // The skin is released after the base teardown, because views built by Build were given things
    // that come from it. The builders go last, so that a later test does not find them registered.
    void TearDown() override
    {
        DisplaysTest::TearDown();
        loaded.reset();
        for (const char* n : {"CModMatrixView", "CModMatrixAmountKnob", "CModMatrixCurveView", "CModMatrixParameter",
                              "CModMatrixModulationSource"})
            UnregisterElementBuilder(n);
    }
    // Does nothing harmful without a frame, so it can be called before the first Build, as the
    // golden test does. The frame is closed before its pointer is dropped.
    void CloseViews() override
    {
        if (frame)
            Close(*frame);
        frame.reset();
    }
    // Builds the named template on the matrix node in a new frame of the template's own size, 300
    // by 92. The frame owns the returned list, so the pointer is good until CloseViews or the next
    // Build. EXPECT is used since ASSERT cannot leave a function that returns a value; a failure
    // gives nullptr, which callers assert on.
    CModMatrixViewContainer* Build(const char* name = "Matrix", double scale = 1.0)
    {
        frame = std::make_unique<SOffscreenFrame>(CRect(0, 0, 300, 92), scale);
        frame->frame->setBackgroundColor(drawtest::kBackground);
        CSkinLayout* layout = loaded->skin->GetCurrentInterface();
        EXPECT_NE(layout, nullptr) << "the test skin does not load";
        CViewTemplateImpl* t = layout ? layout->FindTemplate(name) : nullptr;
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        CChunkInstance* matrix = RootNode()->GetModMatrix();
        t->SetCurrentChunkInstance(matrix);
        CView* v = t->InstantiateElement(frame->frame, nullptr, EditorOf(matrix), matrix, Preset(), scale > 1,
                                         t->GetElement());
        auto* list = dynamic_cast<CModMatrixViewContainer*>(v);
        EXPECT_NE(list, nullptr);
        if (list)
            frame->frame->addView(list);
        return list;
    }
    // Source and via are stored times 128, so source 38 goes in as 4864, while SetFilter takes the
    // plain 38. A via of 0 stands for none and mode 128 is the additive one. Callers read a result
    // of 0 or more as success.
    int Route(CParameter* target, int sourceValue, int via = 0, int mode = 128)
    {
        SRoutingValues v;
        v.source = sourceValue * 128;
        v.via = via * 128;
        v.mode = mode;
        v.depth = 12000;
        return Preset()->AddModulation(target, v, true);
    }
    CModMatrixChunkInstance* Matrix() const { return RootNode()->GetModMatrix(); }
    // The entries the list's rows stand for, in row order.
    std::vector<CChunkInstance*> RowEntries(CModMatrixViewContainer* list) const
    {
        std::vector<CChunkInstance*> out;
        for (int i = 0; i < list->GetRowCount(); ++i)
        {
            auto* row = dynamic_cast<CBaseViewContainer*>(list->GetRow(i));
            out.push_back(row ? row->GetChunkInstance() : nullptr);
        }
        return out;
    }
    std::vector<CChunkInstance*> Entries() const
    {
        std::vector<CChunkInstance*> out;
        for (int i = 0; i < Matrix()->GetEntryCount(); ++i)
            out.push_back(Matrix()->GetEntry(i));
        return out;
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    std::unique_ptr<SOffscreenFrame> frame;
    std::vector<CParameter*> targets;
    CParameter* rootTarget = nullptr;
};
}  // namespace

TEST_F(ModMatrixViewTest, AnEmptyMatrixListsNothingAndHearsOfItsFirstEntry)
{
    ASSERT_EQ(Matrix()->GetEntryCount(), 0);
    CModMatrixViewContainer* list = Build();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetRowCount(), 0);
    EXPECT_FALSE(list->IsScrollbarShown());
    EXPECT_EQ(list->GetFirstShown(), 0);
    ASSERT_FALSE(targets.empty());
    // The entry is added after the list was built, and the test does not tell the list. The row
    // counted below can therefore come only from the list listening to the matrix.
    ASSERT_GE(Route(targets[0], 38), 0);
    EXPECT_EQ(list->GetRowCount(), 1);
    EXPECT_EQ(list->GetFiltered(), std::vector<int32_t>{0});
    EXPECT_EQ(list->getNbViews(), 1u);
    frame->platform->render(true);
}

TEST_F(ModMatrixViewTest, FiltersByScopeSourceAndTargetAndPagesThroughTheRest)
{
    ASSERT_GE(targets.size(), 4u);
    ASSERT_NE(rootTarget, nullptr);
    // 0..3 on the oscillator with sources 38, 39, 38 and via 38; 4 on the Master; 5, 6 again on the oscillator.
    Route(targets[0], 38);
    Route(targets[1], 39);
    Route(targets[2], 38);
    Route(targets[3], 40, 38);
    Route(rootTarget, 2);
    Route(targets[0], 41);
    Route(targets[1], 42);
    ASSERT_EQ(Matrix()->GetEntryCount(), 7);
    CModMatrixViewContainer* list = Build();
    ASSERT_NE(list, nullptr);
    frame->platform->render(true);
    // There is a row for each of the seven entries, although the page shows three. GetRowCount
    // counts rows, while the child view count checked further down covers just the rows on the
    // page.
    EXPECT_EQ(RowEntries(list), Entries());
    struct SCase
    {
        // The mode picks the one criterion that counts: 0 the scope, 1 the source, 2 the target's
        // id hash. A mode outside these, such as 7, admits nothing. The admitted list holds entry
        // indices in ascending order.
        int mode, scope, source;
        uint32_t target;
        std::vector<int32_t> admitted;
    };
    const SCase cases[] = {
        {0, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6}},
        {1, 0, 38, 0, {0, 2, 3}},        // the via source counts too
        {2, 0, 0, targets[0]->GetIdHash(), {0, 5}},
        {2, 1, 0, targets[0]->GetIdHash(), {0, 5}},  // the target filter looks at no scope
        {0, 3, 0, 0, {0, 1, 2, 3, 4, 5, 6}},         // layer 0 also shows the Master's own targets
        {0, 4, 0, 0, {4}},                           // layer 0's rack: the Master's targets only
        {0, 1, 0, 0, {}},                            // FX bus 1
        {0, 5, 0, 0, {}},                            // a layer that does not exist
        {7, 0, 0, 0, {}},
    };
    for (const SCase& c : cases)
    {
        list->SetFilter(c.mode, c.scope, c.source, c.target);
        EXPECT_EQ(list->GetFiltered(), c.admitted) << c.mode << " " << c.scope << " " << c.source;
        // The scrollbar appears when more entries are admitted than fit on a page. The source
        // filter admits exactly 3, which fills the page of three and still shows no bar.
        EXPECT_EQ(list->IsScrollbarShown(), c.admitted.size() > 3u);
        // With seven entries admitted and the scrollbar shown there are still just three child
        // views: the bar is not a child view of the list.
        EXPECT_EQ(list->getNbViews(), std::min<size_t>(3, c.admitted.size()));
    }
    list->SetFilter(0, 0, 0, 0);
    struct SScroll
    {
        int request, first;
    };
    // The first shown row is held between 0 and the admitted count less one page, here 7 - 3 = 4.
    // So -5 becomes 0 and 100 becomes 4, and the last page is always a full one.
    for (const SScroll& s : {SScroll{-5, 0}, SScroll{2, 2}, SScroll{100, 4}, SScroll{4, 4}})
    {
        list->ScrollTo(s.request);
        EXPECT_EQ(list->GetFirstShown(), s.first) << s.request;
    }
    // A page is three rows, so one page back from 4 lands on 1, not on a multiple of three.
    list->ScrollPage(-1);
    EXPECT_EQ(list->GetFirstShown(), 1);
    // Highlighting an entry on another page shows that page; one the filter leaves out only marks.
    list->ScrollTo(0);
    list->HighlightEntry(5);
    EXPECT_EQ(list->GetHighlightedEntry(), 5);
    // The page that starts at 3 shows entries 3 to 5, so the highlighted entry is its last row.
    EXPECT_EQ(list->GetFirstShown(), 3);
    // Leaves entries 0, 2 and 3. Entry 6 has source 42, so highlighting it has no row to scroll to
    // and the page stays at 0.
    list->SetFilter(1, 0, 38, 0);
    list->HighlightEntry(6);
    EXPECT_EQ(list->GetFirstShown(), 0);
    // The wheel and the handle move the page.
    list->SetFilter(0, 0, 0, 0);
    CPoint p(100, 40);
    // A wheel distance of +1 moves the page down by a single row, from 0 to 1.
    EXPECT_TRUE(list->onWheel(p, kMouseWheelAxisY, 1.0f, CButtonState(0)));
    EXPECT_EQ(list->GetFirstShown(), 1);
    // Read after the wheel step, because the handle moves with the page and the press has to land
    // on it.
    const CRect handle = list->GetHandleRect();
    CPoint grab(handle.getCenter());
    list->onMouseDown(grab, CButtonState(kLButton));
    // 200 pixels is more than the whole view height of 92, so the drag runs past the end of the
    // track and has to stop at the last page, 4.
    CPoint drag(grab.x, grab.y + 200);
    list->onMouseMoved(drag, CButtonState(kLButton));
    list->onMouseUp(drag, CButtonState(kLButton));
    EXPECT_EQ(list->GetFirstShown(), 4);
    // Even at the last page the handle keeps one pixel clear of the bottom of the track. The 0.001
    // allows for rounding in the coordinates.
    EXPECT_LE(list->GetHandleRect().bottom, list->GetTrackRect().bottom - 1 + 0.001);
}

TEST_F(ModMatrixViewTest, ARemovedEntryComesBackIntoItsPlaceOnUndo)
{
    ASSERT_GE(targets.size(), 3u);
    Route(targets[0], 38);
    Route(targets[1], 39);
    Route(targets[2], 40);
    CModMatrixViewContainer* list = Build();
    ASSERT_NE(list, nullptr);
    frame->platform->render(true);
    list->ScrollTo(1);
    // The saved state is compared as a whole after the undo, so a value the command fails to
    // restore shows up even where the list does not display it.
    const std::vector<char> before = framework_test::State(*fixture);
    auto* middle = Matrix()->GetEntry(1);
    ASSERT_TRUE(fixture->editor->DoCommand(new CRemoveModMatrixEntryCommand(middle)));
    EXPECT_EQ(list->GetRowCount(), 2);
    // The indices close up after the removal: the former entry 2 is now entry 1. Stale indices
    // would give 0 and 2 here.
    EXPECT_EQ(list->GetFiltered(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(list->GetFirstShown(), 0);
    EXPECT_EQ(RowEntries(list), Entries());
    const std::vector<char> after = framework_test::State(*fixture);
    ASSERT_TRUE(fixture->editor->GetHistory()->Undo());
    EXPECT_EQ(framework_test::State(*fixture), before);
    EXPECT_EQ(list->GetRowCount(), 3);
    // Compares node pointers in order. A row appended at the end on undo would still give the
    // right count, but the order 0, 2, 1 would fail here.
    EXPECT_EQ(RowEntries(list), Entries()) << "rows stay in entry order";
    EXPECT_EQ(list->GetFiltered(), (std::vector<int32_t>{0, 1, 2}));
    ASSERT_TRUE(fixture->editor->GetHistory()->Redo());
    EXPECT_EQ(framework_test::State(*fixture), after);
    EXPECT_EQ(RowEntries(list), Entries());
    // A key the list never had changes nothing.
    list->OnChildRemoved(RootNode());
    EXPECT_EQ(list->GetRowCount(), 2);
}

TEST_F(ModMatrixViewTest, NoRowsPerPageStillPagesOneAtATime)
{
    ASSERT_GE(targets.size(), 3u);
    for (int i = 0; i < 3; ++i)
        Route(targets[size_t(i)], 38 + i);
    CModMatrixViewContainer* list = Build("NoRows");
    ASSERT_NE(list, nullptr);
    // A rowsPerPage of 0 is taken as 1. With one row to a page, the page that shows entry 2 has to
    // start at 2.
    EXPECT_EQ(list->GetItemsPerPage(), 1);
    list->HighlightEntry(2);
    EXPECT_EQ(list->GetFirstShown(), 2);
}

TEST_F(ModMatrixViewTest, RowControlsFollowTheirEntry)
{
    ASSERT_GE(targets.size(), 2u);
    Route(targets[0], 38, 0, 0);    // scaling
    Route(targets[1], 38, 0, 128);  // additive
    CModMatrixViewContainer* list = Build();
    ASSERT_NE(list, nullptr);
    frame->platform->render(true);
    auto* knob0 = FindIn<CModMatrixAmountKnob>(list->GetRow(0));
    auto* knob1 = FindIn<CModMatrixAmountKnob>(list->GetRow(1));
    auto* curve = FindIn<CModMatrixCurveView>(list->GetRow(0));
    auto* target = FindIn<CModMatrixParameterDropdown>(list->GetRow(0));
    auto* source = FindIn<CModMatrixSourceDropdown>(list->GetRow(0));
    // All five controls are dereferenced below, so a row that lacks one ends the test here.
    ASSERT_TRUE(knob0 && knob1 && curve && target && source);
    // The strip and the default follow the mode.
    EXPECT_FALSE(knob0->IsBipolar());
    // Dividing by kFull gives the position in the knob's travel. A scaling entry defaults to the
    // full amount, 1.0, while an additive one defaults to the middle of its two-sided range, 0.5.
    EXPECT_FLOAT_EQ(knob0->getDefaultValue() / CModMatrixAmountKnob::kFull, 1.0f);
    EXPECT_TRUE(knob1->IsBipolar());
    EXPECT_FLOAT_EQ(knob1->getDefaultValue() / CModMatrixAmountKnob::kFull, 0.5f);
    char title[128], text[128];
    // Half the travel is not quite the zero point. With the full scale of 16256 used further down,
    // half is 8128, which is 64 below 8192 and reads as -1; the raw value 8192 reads as 0.
    knob1->SetNormalisedValue(0.5f);
    knob1->GetTooltip(title, text, 127);
    EXPECT_STREQ(text, "-1");
    knob1->setValue(8192.0f);
    knob1->GetTooltip(title, text, 127);
    EXPECT_STREQ(text, "0");
    // 256 pixels up: one whole value, clamped; a tenth with Shift.
    knob0->SetNormalisedValue(0.25f);
    // The end point has y = -244, far outside the control, and the drag still counts. From 0.25 a
    // full step would give 1.25, which is clamped to 1; with Shift the same way adds 0.1 and gives
    // 0.35.
    CPoint start(196, 12), up(196, 12 - 256);
    knob0->onMouseDown(start, CButtonState(kLButton));
    knob0->onMouseMoved(up, CButtonState(kLButton));
    knob0->onMouseUp(up, CButtonState(kLButton));
    EXPECT_FLOAT_EQ(knob0->GetNormalisedValue(), 1.0f);
    knob0->SetNormalisedValue(0.25f);
    knob0->onMouseDown(start, CButtonState(kLButton | kShift));
    knob0->onMouseMoved(up, CButtonState(kLButton | kShift));
    knob0->onMouseUp(up, CButtonState(kLButton | kShift));
    EXPECT_NEAR(knob0->GetNormalisedValue(), 0.35f, 1e-4f);
    // The drag reached the entry in its whole steps.
    EXPECT_NEAR(Matrix()->GetEntry(0)->GetParameter(4)->GetScaledValue(), 0.35f * 16256, 1.0f);

    // The curve: 64 is curve 8, the straight line; one pixel up lowers the value by 2.
    curve->SetCurveValue(64.0f);
    EXPECT_EQ(curve->GetCurveNumber(), 8);
    // On the straight line output equals input, so 0.3 has to come back as 0.3. The tooltip counts
    // from this curve, which is why it reads 0.
    EXPECT_NEAR(curve->CurveAt(0.3f), 0.3f, 1e-3f);
    curve->GetTooltip(title, text, 127);
    EXPECT_STREQ(text, "0");
    CPoint c0(230, 12), c1(230, 11);
    curve->onMouseDown(c0, CButtonState(kLButton));
    curve->onMouseMoved(c1, CButtonState(kLButton));
    curve->onMouseUp(c1, CButtonState(kLButton));
    EXPECT_FLOAT_EQ(curve->GetCurveValue(), 62.0f);

    // The target: its name, its key path; none shows "--" and an empty path.
    char path[64];
    // The size passed is one less than the buffer, which leaves room for the terminator. The path
    // must equal the one the target parameter itself gives with dots between its parts.
    target->GetParameterText(path, 63);
    char expected[64];
    targets[0]->GetKeyPath(expected, nullptr, 63, '.');
    EXPECT_STREQ(path, expected);
    target->SetTargetParameter(nullptr);
    EXPECT_STREQ(target->GetTargetName(), "--");
    target->GetParameterText(path, 63);
    EXPECT_STREQ(path, "");
    // Text that leads to no parameter leaves the control without a target, so the name stays at
    // the two dashes.
    target->SetText("no.such.path");
    EXPECT_STREQ(target->GetTargetName(), "--");

    // A short right click opens no menu.
    int menus = 0;
    // The handler is global and captures a local counter by reference. It has to be cleared before
    // the test returns, or a later menu would write to a variable that is gone.
    VSTGUI::PlatformHooks::menuHandler() = [&menus](const CNativeMenu&) {
        ++menus;
        return -1;
    };
    frame->platform->setTicks(1000);
    CPoint s(140, 12);
    source->onMouseDown(s, CButtonState(kRButton));
    // 100 ms after the press counts as a short click. The left click that follows opens one menu,
    // which shows that the handler does get called.
    frame->platform->setTicks(1100);
    source->onMouseUp(s, CButtonState(kRButton));
    EXPECT_EQ(menus, 0);
    source->onMouseDown(s, CButtonState(kLButton));
    source->onMouseUp(s, CButtonState(kLButton));
    EXPECT_EQ(menus, 1);
    VSTGUI::PlatformHooks::menuHandler() = nullptr;
}

TEST(ModMatrixSourceBar, RangesWithoutLengthOrNumbersDrawNoBar)
{
    struct SCase
    {
        float value, lo, hi, width;
        int expected;
    };
    // A width of 102 leaves 100 pixels for the bar. 0.5 of 0 to 1 gives 50, and 3.0 is clamped to
    // the full 100. Infinity is not clamped like that: it gives -1, the same as NaN and a range
    // with equal ends.
    const SCase cases[] = {
        {0.5f, 0.0f, 1.0f, 102.0f, 50},  {-1.0f, -1.0f, 1.0f, 102.0f, 0}, {1.0f, -1.0f, 1.0f, 102.0f, 100},
        {3.0f, 0.0f, 1.0f, 102.0f, 100}, {0.5f, 1.0f, 1.0f, 102.0f, -1},  {NAN, 0.0f, 1.0f, 102.0f, -1},
        {INFINITY, 0.0f, 1.0f, 102.0f, -1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CModMatrixSourceDropdown::BarLength(c.value, c.lo, c.hi, c.width), c.expected) << c.value;
}

TEST_F(ModMatrixViewTest, GoldenMatrixPage)
{
    ASSERT_GE(targets.size(), 4u);
    // The four entries cover a scaling and an additive amount and one with a via source. Being one
    // more than a page holds, they also bring the scrollbar into the picture.
    Route(targets[0], 38, 0, 0);
    Route(targets[1], 39);
    Route(targets[2], 38, 40);
    Route(targets[3], 41);
    // Each scale gets a new frame, and the old one is closed first. The bitmap is handed out in a
    // SharedPointer, which holds it while it is compared.
    auto render = [&](double scale) {
        CloseViews();
        CModMatrixViewContainer* list = Build("Matrix", scale);
        EXPECT_NE(list, nullptr);
        if (list)
            list->HighlightEntry(1);
        frame->platform->render(true);
        return SharedPointer<CBitmap>(frame->platform->getBitmap());
    };
    drawtest::ExpectMatchesGolden(render(1.0).get(), "matrix_page");
    drawtest::ExpectMatchesGolden(render(2.0).get(), "matrix_page@2x");
}
