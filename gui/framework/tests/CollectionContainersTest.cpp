// Module strips and paged collection views over real collections: panels in step with the
// children, panel sizes, the bar's scrollbar and its miniature, and the paged view's scrolling.
#include "gui/framework/CollectionContainer.h"
#include "gui/framework/PagedCollectionView.h"
#include "gui/framework/tests/ContainerTestSupport.h"
#include "gui/framework/tests/FrameworkTestSupport.h"

#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"

#include <string>

using namespace VSTGUI;
using namespace containertest;

namespace
{
// Supplies a strip with its templates, styles and images over the first layer's modulation
// sources. Tests change the collection through the helpers and compare the nodes the strip shows
// with the nodes the collection holds.
class ModuleStripTest : public EditorTreeTest
{
protected:
    void SetUp() override
    {
        // The base has to build the tree first, as the next line already asks for a layer.
        EditorTreeTest::SetUp();
        sources = dynamic_cast<CCollectionChunkInstance*>(static_cast<CChunkInstance*>(Layer(0)->GetSources()));
        ASSERT_NE(nullptr, sources);
        // Narrow and Default panels for LFOs, Default only for envelopes.
        AddTemplate(CT_LFO, CBaseCollectionContainer::kNarrow, 80.f);
        AddTemplate(CT_LFO, CBaseCollectionContainer::kDefault, 140.f);
        AddTemplate(CT_ADSR_ENVELOPE, CBaseCollectionContainer::kDefault, 140.f);
    }
    // Entry i of the pointers, types and modes describes one template, so the three lists must
    // grow together. Templates are added before Make, which passes the lists as they stand.
    void AddTemplate(int32_t type, int32_t mode, float width)
    {
        templates.push_back(std::make_unique<CTestTemplate>(width, 90.f, &style));
        pointers.push_back(templates.back().get());
        chunkTypes.push_back(type);
        modes.push_back(mode);
    }
    // Without a collection the strip shows the layer's sources. It belongs to the frame once
    // added, and tests take it out again at their end.
    CBaseCollectionContainer* Make(float width, CChunkInstance* collection = nullptr)
    {
        CMyImageList* images[5] = {add.list, del.list, view.list, nullptr, nullptr};
        auto* strip = new CBaseCollectionContainer(CRect(0, 0, width, 130), f.frame, editor.get(),
                                                   collection ? collection : sources, false, 0, 0, 0,
                                                   static_cast<int32_t>(pointers.size()), pointers.data(),
                                                   chunkTypes.data(), modes.data(), images, &style, &scrollStyle, 0, 16,
                                                   0, 2, -1);
        // Init runs before the strip goes into the frame, so it arrives there with its panels set
        // up.
        strip->Init();
        f.frame->addView(strip);
        return strip;
    }
    CChunkInstance* AddSource(int type)
    {
        // The third argument, false, keeps the tree from sending its own notification, so the
        // editor is told in the next step. A failed add gives null and tells nobody.
        CChunkInstance* n = sources->AddNewItem(type, -1, false, true);
        if (n)
            EditorOf(sources)->OnChildAdded(n);
        return n;
    }
    // The panel children of a strip, in the order they stand.
    static std::vector<CChunkInstance*> Shown(CBaseCollectionContainer* strip)
    {
        std::vector<CChunkInstance*> nodes;
        // The cast relies on the strip having panels as its only child views; its bar and buttons
        // are not views of their own.
        for (CView* v : Children(strip))
            nodes.push_back(static_cast<CBaseViewContainer*>(v)->GetChunkInstance());
        return nodes;
    }
    // Children that have a panel, in the order the strip shows them (by sort number).
    std::vector<CChunkInstance*> Expected(CBaseCollectionContainer* strip) const
    {
        std::vector<CChunkInstance*> nodes;
        for (int32_t i = 0; i < sources->GetChildCount(); ++i)
            nodes.push_back(sources->GetChild(i));
        // The stable sort leaves children with equal order numbers as they stand in the
        // collection, so the expected order is always definite.
        std::stable_sort(nodes.begin(), nodes.end(),
                         [](CChunkInstance* a, CChunkInstance* b) { return a->GetDisplayOrder() < b->GetDisplayOrder(); });
        (void)strip;
        return nodes;
    }

    // Members are destroyed from last to first, so the templates and styles go before this frame.
    // A strip left in it would outlast what it draws with, which is why tests remove theirs. The
    // frame is 1200 wide to hold the widest strip of 1190.
    OffscreenFrame f {CRect(0, 0, 1200, 200)};
    CCollectionChunkInstance* sources = nullptr;
    CTestStyle style {kPanel, kFrameLine, kAccent};
    CTestStyle scrollStyle {kRaised, kFrameLine, kAccent};
    SImage add {'+'}, del {'-'}, view {'='};
    std::vector<std::unique_ptr<CTestTemplate>> templates;
    std::vector<CViewTemplate*> pointers;
    std::vector<int32_t> chunkTypes, modes;
};

TEST_F(ModuleStripTest, PanelsFollowChildrenAddedRemovedAndReplaced)
{
    auto* strip = Make(1100);
    EXPECT_EQ(Expected(strip), Shown(strip));
    CChunkInstance* lfo = AddSource(CT_LFO);
    ASSERT_NE(nullptr, lfo);
    EXPECT_EQ(Expected(strip), Shown(strip));
    EXPECT_NE(-1, strip->FindItem(lfo->GetKey()));

    // Replacing keeps the panel's position: the new node comes in at the end, then takes the
    // old one's place.
    const int32_t place = strip->FindItem(lfo->GetKey());
    // A copy, because the old node may be gone by the time its key is looked up again.
    const std::string oldKey = lfo->GetKey();
    // The new item comes with a reference of the caller's own, given up once the collection has
    // taken one.
    CChunkInstance* replacement = sources->CreateItem(CT_LFO, -1);
    ASSERT_NE(nullptr, replacement);
    sources->InsertItem(replacement, -1, false, true);
    replacement->Release();  // the collection holds it now
    CBaseEditor* sourcesEditor = EditorOf(sources);
    sourcesEditor->OnChildAdded(replacement);
    // Keeps the old node alive through ReplaceChild, as OnChildReplaced is still given its pointer
    // afterwards. The matching Release follows once the editor is done with it.
    lfo->AddRef();
    sources->ReplaceChild(lfo, replacement, false);
    sourcesEditor->OnChildReplaced(lfo, replacement);
    lfo->Release();
    // Place and key are tested apart: the new node must stand where the old one stood, and the old
    // key must no longer lead to a panel.
    EXPECT_EQ(place, strip->FindItem(replacement->GetKey()));
    EXPECT_EQ(-1, strip->FindItem(oldKey.c_str()));
    EXPECT_EQ(Expected(strip), Shown(strip));

    // Removing.
    sourcesEditor->OnChildRemoved(replacement);
    // The editor hears of the removal while the node still exists; after RemoveItem the pointer
    // could no longer be used.
    sources->RemoveItem(replacement, false, true);
    EXPECT_EQ(Expected(strip), Shown(strip));
    EXPECT_EQ(sources->GetChildCount(), strip->GetItemCount());
    // The strip is told to let go of its ties before the frame releases it.
    strip->beforeDelete();
    f.frame->removeView(strip);
}

TEST_F(ModuleStripTest, WideViewsFallBackToDefaultAndWriteTheSizeBack)
{
    AddSource(CT_LFO);
    auto* strip = Make(1100);
    // Stands in for a user choosing a menu row: it finds the row by its text and returns its id,
    // or -1 for no choice.
    PlatformHooks::menuHandler() = [](const CNativeMenu& menu) {
        for (const auto& row : menu.rows)
            if (row.text == "Show Wide views")
                return row.id;
        return -1;
    };
    // The button is hovered first, as with a real mouse; the check after it makes sure that the
    // point lies on the button.
    strip->UpdateHover(strip->GetButtonRect(CBaseCollectionContainer::kViewButton).getTopLeft());
    ASSERT_EQ(CBaseCollectionContainer::kViewButton, strip->GetHoveredArea());
    strip->OnViewButton();
    // The handler is shared by all tests, so it is removed before a failing check can leave the
    // function early.
    PlatformHooks::menuHandler() = nullptr;
    for (int32_t i = 0; i < sources->GetChildCount(); ++i)
    {
        CChunkInstance* child = sources->GetChild(i);
        const int32_t k = strip->FindItem(child->GetKey());
        ASSERT_GE(k, 0);
        // No template is Wide, so the panels end up as Default, and that is also the size kept.
        EXPECT_EQ(CBaseCollectionContainer::kDefault, strip->GetItemMode(k));
        // A child may have no parameter for its panel size. Where it has one, it must hold the
        // mode really used and not the Wide that was asked for.
        if (CParameter* p = child->GetInterfaceParameter())
        {
            EXPECT_EQ(CBaseCollectionContainer::kDefault, static_cast<int32_t>(p->GetScaledValue()));
        }
    }
    EXPECT_EQ(Expected(strip), Shown(strip));
    strip->beforeDelete();
    f.frame->removeView(strip);
}

TEST_F(ModuleStripTest, TemplateFallbacksFollowTheModeTable)
{
    auto* strip = Make(600);
    using C = CBaseCollectionContainer;
    // The templates are 0 for a narrow LFO, 1 for a default LFO and 2 for a default envelope. No
    // minimized one exists, so the search goes on to Narrow.
    EXPECT_EQ(templates[0].get(), strip->FindTemplate(CT_LFO, C::kMinimized, false));  // Narrow
    EXPECT_EQ(templates[0].get(), strip->FindTemplate(CT_LFO, C::kNarrow, false));
    EXPECT_EQ(templates[1].get(), strip->FindTemplate(CT_LFO, C::kWide, false));      // Default
    // A mode number outside the known ones is treated like Default.
    EXPECT_EQ(templates[1].get(), strip->FindTemplate(CT_LFO, 17, false));
    // With true as the last argument only the exact mode counts, and there is no fallback.
    EXPECT_EQ(nullptr, strip->FindTemplate(CT_LFO, C::kWide, true));
    EXPECT_EQ(templates[2].get(), strip->FindTemplate(CT_ADSR_ENVELOPE, C::kNarrow, false));
    // Fallbacks stay within one chunk type: a type with no template gets null and not some other
    // type's panel.
    EXPECT_EQ(nullptr, strip->FindTemplate(CT_OSCILLATOR, C::kDefault, false));
    strip->beforeDelete();
    f.frame->removeView(strip);
}

TEST_F(ModuleStripTest, ANarrowStripHasNoScrollbarAndIgnoresTheWheel)
{
    auto* strip = Make(1190);
    // Checks the starting condition: the panels must be narrower than the viewport, or a visible
    // scrollbar would be right.
    ASSERT_LT(strip->GetStripWidth(), static_cast<int32_t>(strip->GetViewport().getWidth()));
    EXPECT_FALSE(strip->IsScrollbarVisible());
    EXPECT_EQ(0, strip->GetScrollPosition());
    // False tells the caller that the wheel was not used here.
    EXPECT_FALSE(strip->onWheel(CPoint(50, 100), kMouseWheelAxisY, 1.f, 0));
    strip->beforeDelete();
    f.frame->removeView(strip);
}

TEST_F(ModuleStripTest, ATrackClickCentresTheViewportAndALongPressDoesNot)
{
    // Six panels of at least 80 need 480 pixels, more than the 400 the strip is given.
    for (int i = 0; i < 6; ++i)
        AddSource(CT_LFO);
    auto* strip = Make(400);
    ASSERT_TRUE(strip->IsScrollbarVisible());
    const int32_t total = strip->GetStripWidth();
    const float viewportWidth = strip->GetViewport().getWidth();
    const CRect track = strip->GetTrackRect();
    const CPoint end(track.right - 3.f, track.top + 2.f);
    // A press on the thumb would start a drag and not count as a track click.
    ASSERT_FALSE(strip->GetThumbRect().pointInside(end));

    const int32_t start = strip->GetScrollPosition();
    // The strip works with the area under the mouse, so the pointer moves there before the press.
    f.platform->mouseMove(end);
    // The clock is set by hand, so how long the button is held is exact and does not depend on the
    // speed of the machine.
    f.platform->setTicks(5000);
    f.platform->mouseDown(end);
    f.platform->setTicks(5600);  // 600 ms: not a click
    f.platform->mouseUp(end);
    EXPECT_EQ(start, strip->GetScrollPosition());

    f.platform->mouseMove(end);
    f.platform->mouseDown(end);
    // The second press began at 5600, so it lasts 100 ms and counts as a click.
    f.platform->setTicks(5700);
    f.platform->mouseUp(end);
    // Clicked near the end: the viewport ends at the strip's end.
    EXPECT_EQ(total - static_cast<int32_t>(viewportWidth), strip->GetScrollPosition());
    EXPECT_EQ(Shown(strip).size(), Expected(strip).size());

    // The wheel scrolls by half a viewport.
    const int32_t before = strip->GetScrollPosition();
    // The strip stands at its end, where only a step back can change the position.
    EXPECT_TRUE(strip->onWheel(CPoint(50, 100), kMouseWheelAxisY, -1.f, 0));
    EXPECT_NE(before, strip->GetScrollPosition());
    strip->beforeDelete();
    f.frame->removeView(strip);
}

TEST_F(ModuleStripTest, DraggingOnATrackOfNoLengthStaysAtTheStart)
{
    for (int i = 0; i < 6; ++i)
        AddSource(CT_LFO);
    // A bar so narrow that the track has no length between its ends.
    CMyImageList* images[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // Built directly because Make always passes the button images and 0 for the value that is 10
    // here; together with the width of 300 this leaves the track at most 4 pixels.
    auto* strip = new CBaseCollectionContainer(CRect(0, 0, 300, 130), f.frame, editor.get(), sources, false, 0, 0, 0,
                                               static_cast<int32_t>(pointers.size()), pointers.data(), chunkTypes.data(),
                                               modes.data(), images, &style, &scrollStyle, 10, 16, 0, 2, -1);
    strip->Init();
    f.frame->addView(strip);
    ASSERT_TRUE(strip->IsScrollbarVisible());
    EXPECT_LE(strip->GetTrackRect().getWidth(), 4.f);
    // The source range from 7 to 7 is empty. The mapping returns the start of the target range and
    // does not divide by the length of zero.
    EXPECT_EQ(0, MapIntRangeSafe(25, 7, 7, 0, 900, true));
    EXPECT_EQ(0, MapRangeToIntSafe(25.f, 3.f, 3.f, 0, 900, false));
    strip->UpdateHover(strip->GetThumbRect().getTopLeft());
    // On so small a bar another area may lie over the thumb's corner; the drag is tried only if
    // the thumb is really hovered.
    if (strip->GetHoveredArea() == CBaseCollectionContainer::kThumb)
    {
        CPoint p = strip->GetThumbRect().getTopLeft();
        strip->onMouseDown(p, kLButton);
        CPoint q(p.x + 40.f, p.y);
        strip->onMouseMoved(q, kLButton);
        // Even with no track to measure against, a drag of 40 pixels has to end inside the strip.
        EXPECT_GE(strip->GetScrollPosition(), 0);
        EXPECT_LE(strip->GetScrollPosition(), strip->GetStripWidth());
        strip->onMouseUp(q, kLButton);
    }
    strip->beforeDelete();
    f.frame->removeView(strip);
}

// ---------------------------------------------------------------------------------------------

class PagedViewTest : public EditorTreeTest
{
protected:
    // The view is not put into a frame, so each test releases it with forget. Width and height of
    // an item also decide the direction in which the items stand.
    CCollectionViewContainer* Make(const CRect& r, int32_t itemW, int32_t itemH, int32_t gap = 4,
                                   int32_t scrollbarSize = 16, int32_t margin = 4)
    {
        return new CCollectionViewContainer(r, nullptr, nullptr, nullptr, root->GetLayers(), editor.get(), &itemTemplate,
                                            nullptr, itemW, itemH, gap, &scrollStyle, scrollbarSize, margin, 0, 0,
                                            false, 0, 0, 0);
    }
    void SetLayerCount(int n)
    {
        // Only adds layers; a collection that already has n or more stays as it is. The editor is
        // told by hand after each one, so views that exist already follow too.
        CBaseEditor* layersEditor = EditorOf(root->GetLayers());
        while (root->GetLayers()->GetChildCount() < n)
            layersEditor->OnChildAdded(root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true));
    }
    void RemoveLastLayer()
    {
        CChunkInstance* last = root->GetLayers()->GetChild(root->GetLayers()->GetChildCount() - 1);
        // Told before the removal, while the node is still valid. The collection must not be
        // empty.
        EditorOf(root->GetLayers())->OnChildRemoved(last);
        root->GetLayers()->RemoveItem(last, false, true);
    }

    CTestStyle style {kPanel, kFrameLine, kAccent};
    CTestStyle scrollStyle {kRaised, kFrameLine, kAccent};
    CTestTemplate itemTemplate {200.f, 40.f, &style};
};

TEST_F(PagedViewTest, AllItemsFittingShowNoScrollbarAndIgnoreTheWheel)
{
    SetLayerCount(3);
    // The row count below holds only for exactly three layers, and the helper never removes
    // surplus ones.
    ASSERT_EQ(3, root->GetLayers()->GetChildCount());
    auto* v = Make(CRect(0, 0, 220, 132), 200, 40);  // room for three rows of 44
    EXPECT_TRUE(v->IsVertical());
    EXPECT_EQ(3, v->GetItemsPerPage());
    EXPECT_EQ(3, v->GetItemCount());
    EXPECT_FALSE(v->IsScrollbarShown());
    EXPECT_FALSE(v->onWheel(CPoint(10, 10), kMouseWheelAxisY, 1.f, 0));
    EXPECT_EQ(CRect(4, 4, 216, 44), v->GetItem(0)->getViewSize());  // width = container - 2 gaps
    // The second row starts one item and one gap further down: 4 + 40 + 4 = 48.
    EXPECT_EQ(CRect(4, 48, 216, 88), v->GetItem(1)->getViewSize());
    v->forget();
}

TEST_F(PagedViewTest, ScrollingStopsAtTheLastFullPageAlsoAfterARemoval)
{
    SetLayerCount(6);
    auto* v = Make(CRect(0, 0, 220, 132), 200, 40);
    ASSERT_TRUE(v->IsScrollbarShown());
    // Of six items three fit, so the first visible one can be at most 6 - 3 = 3.
    v->ScrollTo(100);
    EXPECT_EQ(3, v->GetFirstVisible());
    // Items before the first visible one are hidden and not merely moved out of sight.
    EXPECT_FALSE(v->GetItem(2)->isVisible());
    EXPECT_TRUE(v->GetItem(3)->isVisible());
    EXPECT_TRUE(v->GetItem(5)->isVisible());
    RemoveLastLayer();
    EXPECT_EQ(5, v->GetItemCount());
    // With five items left the limit falls to 5 - 3 = 2. Staying at 3 would leave an empty row at
    // the end.
    EXPECT_EQ(2, v->GetFirstVisible());
    // The thumb stays on the track (its inset ends may reach two pixels past the end).
    EXPECT_GE(v->GetThumbRect().top, v->GetTrackRect().top);
    EXPECT_LE(v->GetThumbRect().bottom, v->GetTrackRect().bottom + 2.f);
    // The wheel moves one item.
    EXPECT_TRUE(v->onWheel(CPoint(10, 10), kMouseWheelAxisY, -1.f, 0));
    EXPECT_EQ(1, v->GetFirstVisible());
    // Layers added while the view is alive must appear as well, also after a removal.
    SetLayerCount(7);
    EXPECT_EQ(7, v->GetItemCount());
    v->forget();
}

TEST_F(PagedViewTest, SquareItemsStandLeftToRight)
{
    SetLayerCount(2);
    CTestTemplate square {60.f, 60.f, &style};
    auto* v = new CCollectionViewContainer(CRect(0, 0, 300, 80), nullptr, nullptr, nullptr, root->GetLayers(),
                                           editor.get(), &square, nullptr, 60, 60, 4, &scrollStyle, 16, 4, 0, 0, false,
                                           0, 0, 0);
    // Items as wide as they are high stand side by side, while the wide ones of 200 x 40 are
    // stacked.
    EXPECT_FALSE(v->IsVertical());
    // One item with its gap takes 64 pixels, and 300 / 64 leaves room for 4 whole ones.
    EXPECT_EQ(4, v->GetItemsPerPage());
    // The second item starts at 4 + 60 + 4 = 68. Across the row items fill the container: 80 - 2 x
    // 4 = 72, from 4 to 76.
    EXPECT_EQ(CRect(68, 4, 128, 76), v->GetItem(1)->getViewSize());
    v->forget();
}

TEST_F(PagedViewTest, ZeroItemSizesAndTinyTracksNeitherDivideByZeroNorWrap)
{
    SetLayerCount(4);
    // A user skin that gives items no size: one pixel each.
    auto* zero = Make(CRect(0, 0, 220, 132), 0, 0, 0);
    EXPECT_GT(zero->GetItemsPerPage(), 0);
    zero->forget();
    // A container smaller than its scrollbar margins: the track has no length.
    auto* tiny = Make(CRect(0, 0, 220, 8), 200, 40, 0, 16, 4);
    ASSERT_TRUE(tiny->IsScrollbarShown());
    const CRect track = tiny->GetTrackRect();
    const CRect thumb = tiny->GetThumbRect();
    EXPECT_LE(track.getHeight(), 0.f);
    // A negative length taken as unsigned would give a huge thumb; the bound of 1000 catches that.
    EXPECT_LT(thumb.getHeight(), 1000.f);
    EXPECT_GE(thumb.getHeight(), 0.f);
    CPoint p = thumb.getTopLeft();
    tiny->onMouseDown(p, kLButton);
    CPoint q(p.x, p.y + 30.f);
    // Dragging turns pixels into items by way of the track's length, so this step is the one that
    // meets the zero.
    tiny->onMouseMoved(q, kLButton);
    EXPECT_GE(tiny->GetFirstVisible(), 0);
    tiny->onMouseUp(q, kLButton);
    tiny->forget();
}

TEST_F(PagedViewTest, ItemTemplatesWhoseRootIsNoContainerAreRefused)
{
    SetLayerCount(2);
    // Set before Make, because the view creates its items while it is being constructed.
    itemTemplate.makePlainView = true;
    auto* v = Make(CRect(0, 0, 220, 132), 200, 40);
    EXPECT_EQ(0, v->GetItemCount());
    // A refused item must not stay behind as a child view either.
    EXPECT_EQ(0u, v->getNbViews());
    v->forget();
}
}  // namespace

namespace
{
// The whole road for modules and layers: items added and removed through the tree with its
// notifications on, as the undoable commands do, reach the strip and the paged view.
TEST(CollectionViewsOverALiveSynth, ItemsAddedAndRemovedThroughTheTreeKeepTheViewsInStep)
{
    framework_test::SSynthFixture synth;
    auto* sources = dynamic_cast<CCollectionChunkInstance*>(
        static_cast<CChunkInstance*>(synth.Root()->GetLayerNode(0)->GetSources()));
    auto* layers = synth.Root()->GetLayers();
    ASSERT_NE(nullptr, sources);
    CTestStyle style {kPanel, kFrameLine, kAccent};
    CTestTemplate lfoPanel {120.f, 90.f, &style}, envPanel {120.f, 90.f, &style}, layerItem {200.f, 40.f, &style};
    // The three arrays belong together by index: one Default template for each of the two types.
    CViewTemplate* templates[2] = {&lfoPanel, &envPanel};
    const int32_t types[2] = {CT_LFO, CT_ADSR_ENVELOPE};
    const int32_t modes[2] = {CBaseCollectionContainer::kDefault, CBaseCollectionContainer::kDefault};
    // Declared after the templates and the style, so it is destroyed before them, together with
    // the views it owns.
    OffscreenFrame f(CRect(0, 0, 900, 400));
    auto* strip = new CBaseCollectionContainer(CRect(0, 0, 900, 130), f.frame, synth.editor.get(), sources, false, 0,
                                               0, 0, 2, templates, types, modes, nullptr, &style, &style, 0, 16, 0, 2,
                                               -1);
    strip->Init();
    f.frame->addView(strip);
    auto* paged = new CCollectionViewContainer(CRect(0, 140, 220, 272), f.frame, nullptr, nullptr, layers,
                                               synth.editor.get(), &layerItem, nullptr, 200, 40, 4, &style, 16, 4, 0,
                                               0, false, 0, 0, 0);
    f.frame->addView(paged);

    const int sourcesBefore = sources->GetChildCount();
    // With true as the third argument the tree sends the notification itself, so no editor is
    // called by hand as the fixtures above do.
    CChunkInstance* lfo = sources->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(nullptr, lfo);
    EXPECT_EQ(sourcesBefore + 1, strip->GetItemCount());
    EXPECT_NE(-1, strip->FindItem(lfo->GetKey()));
    // Copied because the removal may free the node along with its key.
    const std::string lfoKey = lfo->GetKey();
    sources->RemoveItem(lfo, true, true);
    EXPECT_EQ(sourcesBefore, strip->GetItemCount());
    EXPECT_EQ(-1, strip->FindItem(lfoKey.c_str()));

    const int layersBefore = layers->GetChildCount();
    EXPECT_EQ(layersBefore, paged->GetItemCount());
    CChunkInstance* layer = layers->AddNewItem(CT_LAYER, -1, true, true);
    ASSERT_NE(nullptr, layer);
    EXPECT_EQ(layersBefore + 1, paged->GetItemCount());
    layers->RemoveItem(layer, true, true);
    EXPECT_EQ(layersBefore, paged->GetItemCount());
    // Drawing after all the changes brings up a panel or item that still points to a removed node.
    f.platform->render(true);
    // The strip lets go while the synth and its editors still exist; the frame releases the view
    // itself later.
    strip->beforeDelete();
}
}  // namespace
