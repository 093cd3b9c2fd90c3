// Effect views over a real effect rack: the slot pages of the effect multi view, the column of slot
// views and the strip of effect panels, kept in step as effects come, go, change type and swap.
#include "gui/framework/EffectContainers.h"
#include "gui/framework/EffectMultiView.h"
#include "gui/framework/tests/ContainerTestSupport.h"
#include "gui/framework/tests/FrameworkTestSupport.h"

#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ParameterKinds.h"

#include <array>
#include <string>

using namespace VSTGUI;
using namespace containertest;

namespace
{
// The numbers are the slot's type values, and they also index the sixteen-entry template and skin
// element tables. The page for kEcho is therefore the one labelled "type 7".
enum EffectType { kEmpty = 0, kDistortion = 1, kPhaser = 4, kEcho = 7, kChorus = 8, kReverb = 10 };

// Shared ground for the effect view tests: the real rack of the first layer, and sixteen page
// templates whose label names their type, so a page's text tells which template built it. Tests
// change slots through SetSlot, which also passes the change to the rack's editor and so to the
// views listening there.
class EffectViewsTest : public EditorTreeTest
{
protected:
    void SetUp() override
    {
        // Has to run first, as the rack is looked up in the layers the base fixture sets up.
        EditorTreeTest::SetUp();
        rack = dynamic_cast<CEffectRackChunkInstance*>(Layer(0)->GetEffectRack());
        ASSERT_NE(nullptr, rack);
        ASSERT_NE(nullptr, rack->GetEditor());
        for (int i = 0; i < 16; ++i)
        {
            // The unique_ptr array owns the templates, while the raw array beside it is the form
            // in which the views take the table. Both are members and so outlast the views made in
            // a test.
            pageTemplates[size_t(i)] = std::make_unique<CTestTemplate>(160.f, 100.f, &style, "type " + std::to_string(i));
            pagePointers[size_t(i)] = pageTemplates[size_t(i)].get();
        }
    }

    // Puts an effect type into a slot and tells the rack's editor, as the editor root does once
    // the tree is applied: the effect that left first, then the one that came.
    void SetSlot(int slot, int type)
    {
        CEffectParameter* p = rack->GetSlot(slot);
        CChunkInstance* old = p->GetEffectChunkInstance();
        // Writing the new type takes the old effect out of the slot, yet its node is still needed
        // for OnChildRemoved below. The extra reference keeps it alive until both notifications
        // are done.
        if (old)
            old->AddRef();
        // The integer form of the slot value counts 128 per type, so kEcho (7) is written as 896.
        p->SetIntValue(type * 128);
        if (old)
            EditorOf(rack)->OnChildRemoved(old);
        // An emptied slot has no effect node, so setting kEmpty sends just the removal.
        if (CChunkInstance* node = p->GetEffectChunkInstance())
            EditorOf(rack)->OnChildAdded(node);
        if (old)
            old->Release();
    }

    // A page that is null, holds no views or does not start with a label gives an empty string. A
    // wrong page then fails the comparison instead of crashing the test.
    static std::string LabelOf(CView* page)
    {
        auto* c = dynamic_cast<CViewContainer*>(page);
        if (!c || !c->getNbViews())
            return {};
        auto* label = dynamic_cast<CTestLabel*>(c->getView(0));
        return label ? label->GetText() : std::string();
    }

    // Declared ahead of the templates, which are given its address, so it is destroyed after them.
    CTestStyle style {kPanel, kFrameLine, kAccent};
    CEffectRackChunkInstance* rack = nullptr;
    std::array<std::unique_ptr<CTestTemplate>, 16> pageTemplates;
    std::array<CViewTemplate*, 16> pagePointers {};
};

TEST_F(EffectViewsTest, MultiViewBuildsOnePagePerSlotFromTheSlotsType)
{
    // Both slots are filled before the view exists, so these first pages come from its constructor
    // reading the rack and not from notifications.
    SetSlot(0, kReverb);
    SetSlot(2, kEcho);
    auto* view = new CFXMultiView(CRect(0, 0, 160, 100), nullptr, editor.get(), rack, false, 0, 0, 0, "Inserts",
                                  pagePointers.data(), 16, preset.get());
    // Six pages, one for each slot of the rack, though the template table has sixteen entries.
    ASSERT_EQ(6, view->GetPageCount());
    EXPECT_EQ("type 10", LabelOf(view->GetPage(0)));
    EXPECT_EQ("type 0", LabelOf(view->GetPage(1)));
    EXPECT_EQ("type 7", LabelOf(view->GetPage(2)));
    EXPECT_EQ(0, view->GetCurrentIndex());
    EXPECT_EQ(rack->GetEditor(), view->GetListeningEditor());
    EXPECT_EQ(0, view->CheckReferences());

    // Reverb into the shown slot replaces the visible page at once.
    view->SelectView(3);
    SetSlot(3, kReverb);
    EXPECT_EQ("type 10", LabelOf(view->GetCurrentPage()));
    // The new page must also be the view's child; updating the page list alone would leave the old
    // page on screen.
    EXPECT_EQ(view->GetCurrentPage(), view->getView(0));
    // Into another slot: only the stored page changes.
    SetSlot(5, kChorus);
    EXPECT_EQ("type 10", LabelOf(view->GetCurrentPage()));
    EXPECT_EQ("type 8", LabelOf(view->GetPage(5)));
    // Taking the effect out leaves the empty slot's page.
    SetSlot(3, kEmpty);
    EXPECT_EQ("type 0", LabelOf(view->GetCurrentPage()));
    EXPECT_EQ(0, view->CheckReferences());
    // The view was never added to a parent, so the test holds the reference that new gave it.
    // beforeDelete has to come first, because the pointer may not be used after forget.
    view->beforeDelete();
    view->forget();
}

TEST_F(EffectViewsTest, MultiViewFollowsSwappedSlots)
{
    SetSlot(0, kDistortion);
    SetSlot(1, kPhaser);
    auto* view = new CFXMultiView(CRect(0, 0, 160, 100), nullptr, editor.get(), rack, false, 0, 0, 0, "Inserts",
                                  pagePointers.data(), 16, preset.get());
    view->SelectView(0);
    // Kept as a pointer to show that the swap moves the existing page: a page rebuilt for the
    // Phaser would carry the same label but be another object.
    CView* formerSecond = view->GetPage(1);
    ASSERT_TRUE(rack->SwapEffects(0, 1, true));
    // Slots 0 and 1 have changed places in the rack by now; this call hands their numbers to the
    // view, which follows by exchanging its pages.
    EditorOf(rack)->Notify(0, 1);
    EXPECT_EQ(formerSecond, view->GetCurrentPage());
    EXPECT_EQ(formerSecond, view->getView(0));
    EXPECT_EQ("type 1", LabelOf(view->GetPage(1)));
    EXPECT_EQ(0, view->CheckReferences());
    view->beforeDelete();
    view->forget();
}

TEST_F(EffectViewsTest, OutOfRangeTypesKeysAndSlotIndexesGiveTheEmptySlotOrAreIgnored)
{
    auto* view = new CFXMultiView(CRect(0, 0, 160, 100), nullptr, editor.get(), rack, false, 0, 0, 0, "Inserts",
                                  pagePointers.data(), 16, preset.get());
    view->SelectView(0);
    // A type beyond the sixteen known (a newer or damaged preset) shows as an empty slot.
    rack->GetSlot(4)->SetIntValue(40 * 128);
    // The type was written straight into the slot without telling the editor, so the view has not
    // heard of it. Rebinding the view to the same rack makes it read all slots again.
    view->ReplaceChunkInstance(rack, rack);
    EXPECT_EQ("type 0", LabelOf(view->GetPage(4)));
    // Slot numbers beyond the six are ignored.
    CView* before[6];
    for (int i = 0; i < 6; ++i)
        before[i] = view->GetPage(i);
    // One index is valid here and the other is not, so the whole call has to be dropped and page 2
    // left alone. The next call tries the lower bound in the same way.
    view->OnNotify(2, 9);
    view->OnNotify(-1, 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(before[i], view->GetPage(i));
    // Nodes not keyed by a slot digit are ignored.
    view->OnChildAdded(Layer(0));
    // The rack is a real node of the tree but not an effect in one of its own slots, so there is
    // no page to empty for it.
    view->OnChildRemoved(rack);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(before[i], view->GetPage(i));
    // A short template table: the types it lacks use the empty slot's page.
    auto* shortTable = new CFXMultiView(CRect(0, 0, 160, 100), nullptr, editor.get(), rack, false, 0, 0, 0, "",
                                        pagePointers.data(), 3, preset.get());
    // Three entries cover types 0 to 2. Slot 4 still holds type 40 from above, so its page comes
    // from entry 0.
    EXPECT_EQ("type 0", LabelOf(shortTable->GetPage(4)));
    shortTable->beforeDelete();
    shortTable->forget();
    view->beforeDelete();
    view->forget();
}

TEST_F(EffectViewsTest, MultiViewRebuildsForAnotherRack)
{
    auto* other = dynamic_cast<CEffectRackChunkInstance*>(Layer(1)->GetEffectRack());
    ASSERT_NE(nullptr, other);
    // Written without a notification, as no view follows this rack yet; the rebinding below has to
    // find the echo by itself.
    other->GetSlot(0)->SetIntValue(kEcho * 128);
    auto* view = new CFXMultiView(CRect(0, 0, 160, 100), nullptr, editor.get(), rack, false, 0, 0, 0, "Inserts",
                                  pagePointers.data(), 16, preset.get());
    view->ReplaceChunkInstance(rack, other);
    EXPECT_EQ(other, view->GetChunkInstance());
    EXPECT_EQ(other->GetEditor(), view->GetListeningEditor());
    EXPECT_EQ("type 7", LabelOf(view->GetPage(0)));
    // The old rack's events no longer reach it.
    CView* page0 = view->GetPage(0);
    // SetSlot works on the fixture's first rack. The same slot number is used on purpose: a view
    // still listening there would replace its page 0.
    SetSlot(0, kReverb);
    EXPECT_EQ(page0, view->GetPage(0));
    view->beforeDelete();
    view->forget();
}

// Adds what the column of slot views needs: one skin element per effect type, and a single
// template shared by all slots. The template remembers the element and node it was last asked to
// build for, which is how the tests see what a slot was built from.
class InsertColumnTest : public EffectViewsTest
{
protected:
    void SetUp() override
    {
        EffectViewsTest::SetUp();
        // The elements serve as marks to compare by address. Each points at an int of its own, so
        // they are distinct and not null, but there is no CSkinElement behind them and they must
        // not be dereferenced.
        for (int i = 0; i < 16; ++i)
            elements[size_t(i)] = reinterpret_cast<const CSkinElement*>(&elementTags[size_t(i)]);
        elements[size_t(kChorus)] = nullptr;  // the skin has no element for it
    }
    // With fixedHeight left at 0 the slot height follows from the column's height, the gap of 4
    // and the effects per page. The caller owns the returned view and ends it with forget.
    CInsertFXContainer* Make(int32_t effectsPerPage, int32_t fixedHeight = 0)
    {
        return new CInsertFXContainer(CRect(0, 0, 200, 300), nullptr, editor.get(), nullptr, nullptr, rack, &slotTemplate,
                                      elements.data(), 0, 0, false, fixedHeight, 4, effectsPerPage, 0, 0, 0);
    }

    std::array<int, 16> elementTags {};
    std::array<const CSkinElement*, 16> elements {};
    CTestTemplate slotTemplate {180.f, 40.f, &style};
};

TEST_F(InsertColumnTest, OccupiedSlotsStackWithoutGapsAndFollowTheRack)
{
    SetSlot(0, kReverb);
    SetSlot(3, kEcho);
    auto* column = Make(5);
    EXPECT_EQ(56, column->GetSlotHeight());  // (300 - 4 x 4) / 5, truncated
    EXPECT_EQ(192, column->GetSlotWidth());
    ASSERT_EQ(2u, column->getNbViews());
    // Slots are built in ascending order, so the last element used is the one for slot 3.
    EXPECT_EQ(elements[size_t(kEcho)], slotTemplate.lastElement);
    EXPECT_EQ(0.f, column->getView(0)->getViewSize().top);
    EXPECT_EQ(56.f, column->getView(0)->getViewSize().bottom);
    // The second view starts at 56 + 4 = 60, right below the first. Were empty slots given room,
    // slot 3 would start at 3 x 60 = 180.
    EXPECT_EQ(60.f, column->getView(1)->getViewSize().top);
    // GetSlotView counts by rack slot and getView by child order, so slot 3 is the second child
    // here.
    EXPECT_EQ(column->GetSlotView(3), column->getView(1));

    // A slot type change: the old view goes, the new one takes the slot.
    SetSlot(0, kPhaser);
    ASSERT_EQ(2u, column->getNbViews());
    EXPECT_EQ(elements[size_t(kPhaser)], slotTemplate.lastElement);
    // The Phaser's view was built last but has to stand first again, since its slot comes before
    // slot 3.
    EXPECT_EQ(column->GetSlotView(0), column->getView(0));
    SetSlot(3, kEmpty);
    EXPECT_EQ(1u, column->getNbViews());
    EXPECT_EQ(nullptr, column->GetSlotView(3));
    // A type the skin has no element for leaves the slot empty.
    SetSlot(1, kChorus);
    EXPECT_EQ(1u, column->getNbViews());
    EXPECT_EQ(nullptr, column->GetSlotView(1));
    column->forget();
}

TEST_F(InsertColumnTest, NoEffectsPerPageIsTakenAsOneAndUnknownTypesStayEmpty)
{
    SetSlot(0, kReverb);
    rack->GetSlot(2)->SetIntValue(40 * 128);
    for (int32_t perPage : {0, -3})
    {
        auto* column = Make(perPage);
        EXPECT_EQ(1, column->GetEffectsPerPage());
        // One effect per page leaves no gaps to subtract, so the slot takes the full height of
        // 300. Taken as they are, 0 and -3 would give no usable height.
        EXPECT_EQ(300, column->GetSlotHeight());
        EXPECT_EQ(1u, column->getNbViews());
        EXPECT_EQ(nullptr, column->GetSlotView(2));
        column->forget();
    }
}

TEST_F(InsertColumnTest, RebindingToAnotherRackRebuildsEverySlot)
{
    SetSlot(0, kReverb);
    auto* other = dynamic_cast<CEffectRackChunkInstance*>(Layer(1)->GetEffectRack());
    other->GetSlot(1)->SetIntValue(kEcho * 128);
    other->GetSlot(2)->SetIntValue(kDistortion * 128);
    auto* column = Make(5);
    EXPECT_EQ(1u, column->getNbViews());
    column->SetChunkInstance(other);
    // The two effects of the other rack have views, and the reverb of the old one has left slot 0.
    EXPECT_EQ(2u, column->getNbViews());
    EXPECT_EQ(nullptr, column->GetSlotView(0));
    // Slot 2 is the last occupied slot, so its node is the last one the template saw.
    EXPECT_EQ(other->GetSlot(2)->GetEffectChunkInstance(), slotTemplate.lastNode);
    column->forget();
}

// Prepares the table the strip of panels picks from: three parallel lists in which entry i gives a
// template, the chunk type it is for and its size mode. Twelve effect kinds in three modes make 36
// entries, and the lists must stay equally long and in the same order.
class EffectStripTest : public EffectViewsTest
{
protected:
    void SetUp() override
    {
        EffectViewsTest::SetUp();
        const int types[12] = {CT_ECHO, CT_TREMOLO, CT_REVERB, CT_COMPRESSOR, CT_FILTER_BANK, CT_DISTORTION,
                               CT_LOFI, CT_EQ,     CT_ENSEMBLE, CT_PHASER,  CT_VOCODER,     CT_CHORUS};
        for (int i = 0; i < 12; ++i)
            for (int mode = 1; mode <= 3; ++mode)
            {
                const float width = mode == 1 ? 60.f : (mode == 2 ? 120.f : 200.f);
                templates.push_back(std::make_unique<CTestTemplate>(width, 90.f, &style));
                // The raw pointer stays good while the templates vector grows, because growth
                // moves the unique_ptr and not the template it owns.
                pointers.push_back(templates.back().get());
                chunkTypes.push_back(types[i]);
                modes.push_back(mode);
            }
    }
    CEffectModulesContainer* Make(float width = 600.f)
    {
        CMyImageList* images[5] = {add.list, del.list, view.list, nullptr, nullptr};
        auto* strip = new CEffectModulesContainer(CRect(0, 0, width, 130), nullptr, editor.get(), rack, false, 0, 0, 0,
                                                  pointers.data(), chunkTypes.data(), modes.data(), images, &style,
                                                  &scrollStyle, 0, 16, 0, 2);
        strip->Init();
        return strip;
    }
    // Gives the panel names in child order. The static_cast relies on each child of the strip
    // being a CBaseViewContainer.
    static std::vector<std::string> Names(CViewContainer* strip)
    {
        std::vector<std::string> names;
        for (CView* v : Children(strip))
            names.push_back(static_cast<CBaseViewContainer*>(v)->GetName());
        return names;
    }

    std::vector<std::unique_ptr<CTestTemplate>> templates;
    std::vector<CViewTemplate*> pointers;
    std::vector<int32_t> chunkTypes, modes;
    SImage add {'+'}, del {'-'}, view {'='};
    CTestStyle scrollStyle {kRaised, kFrameLine, kAccent};
};

TEST_F(EffectStripTest, PanelsStandInSlotOrderWithOnlyTheViewButton)
{
    // The later slot is filled first, so the order of arrival differs from the slot order that the
    // strip has to show.
    SetSlot(4, kReverb);
    SetSlot(2, kEcho);
    auto* strip = Make();
    ASSERT_EQ(2u, strip->getNbViews());
    // The echo in slot 3 stands before the reverb in slot 5, whatever the children's order.
    EXPECT_EQ(rack->GetSlot(2)->GetEffectChunkInstance()->GetName(true), Names(strip)[0]);
    EXPECT_EQ(rack->GetSlot(4)->GetEffectChunkInstance()->GetName(true), Names(strip)[1]);
    EXPECT_LT(strip->getView(0)->getViewSize().left, strip->getView(1)->getViewSize().left);
    // Make passes images for the add and delete buttons too, so they are hidden by the strip's own
    // rule and not for want of a picture.
    EXPECT_FALSE(strip->IsButtonVisible(CBaseCollectionContainer::kAddButton));
    EXPECT_FALSE(strip->IsButtonVisible(CBaseCollectionContainer::kDeleteButton));
    EXPECT_TRUE(strip->IsButtonVisible(CBaseCollectionContainer::kViewButton));

    // Adding and removing effects keeps the strip in step.
    SetSlot(0, kDistortion);
    ASSERT_EQ(3u, strip->getNbViews());
    // The distortion came last but sits in the first slot, so its panel goes in front instead of
    // at the end.
    EXPECT_EQ(rack->GetSlot(0)->GetEffectChunkInstance()->GetName(true), Names(strip)[0]);
    SetSlot(2, kEmpty);
    EXPECT_EQ(2u, strip->getNbViews());
    // A swap rebuilds the strip from the rack.
    ASSERT_TRUE(rack->SwapEffects(0, 5, true));
    EditorOf(rack)->Notify(0, 5);
    // Slot 5 was empty, so the distortion has moved behind the reverb. There are still two panels,
    // and the reverb of slot 4 now comes first.
    ASSERT_EQ(2u, strip->getNbViews());
    EXPECT_EQ(rack->GetSlot(4)->GetEffectChunkInstance()->GetName(true), Names(strip)[0]);
    strip->beforeDelete();
    strip->forget();
}

TEST_F(EffectStripTest, TooltipKeysFollowTheRackAndTheHoveredButton)
{
    auto* strip = Make();
    char key[64] = {};
    EXPECT_TRUE(strip->GetResourceKey(key, sizeof(key)));
    EXPECT_STREQ("EffectCollectionLayer", key);
    // The button's top left corner counts as inside it. Once the button is hovered, its own key
    // takes the place of the rack's.
    strip->UpdateHover(strip->GetButtonRect(CBaseCollectionContainer::kViewButton).getTopLeft());
    EXPECT_EQ(CBaseCollectionContainer::kViewButton, strip->GetHoveredArea());
    strip->GetResourceKey(key, sizeof(key));
    EXPECT_STREQ("EffectCollectionViewButton", key);
    strip->beforeDelete();
    strip->forget();

    auto* bus = new CEffectModulesContainer(CRect(0, 0, 300, 130), nullptr, editor.get(), root->GetFxBus(1), false, 0, 0,
                                            0, pointers.data(), chunkTypes.data(), modes.data(), nullptr, &style,
                                            &scrollStyle, 0, 16, 0, 2);
    bus->Init();
    bus->GetResourceKey(key, sizeof(key));
    // The expected text depends on the bus's own key; for a key other than gfx2 it is empty. The
    // buffer still holds the view button's key from above, so a call that left it untouched would
    // fail here.
    EXPECT_STREQ(root->GetFxBus(1)->GetKey() == std::string("gfx2") ? "EffectCollectionFXBus2" : "", key);
    bus->beforeDelete();
    bus->forget();
}
}  // namespace

namespace
{
// The whole road: a synth instance whose root editor hears the tree, slot types changed through the
// tree as an edit does; every effect view over the rack follows.
TEST(EffectViewsOverALiveSynth, SlotTypeChangesThroughTheTreeReachEveryEffectView)
{
    // Declared first and so destroyed last, after the frame and the views that work on its rack
    // and editor.
    framework_test::SSynthFixture synth;
    auto* rack = dynamic_cast<CEffectRackChunkInstance*>(synth.Root()->GetLayerNode(0)->GetEffectRack());
    ASSERT_NE(nullptr, rack);
    CTestStyle style {kPanel, kFrameLine, kAccent};
    std::array<std::unique_ptr<CTestTemplate>, 16> pageTemplates;
    std::array<CViewTemplate*, 16> pages {};
    std::array<int, 16> tags {};
    std::array<const CSkinElement*, 16> elements {};
    for (int i = 0; i < 16; ++i)
    {
        pageTemplates[size_t(i)] = std::make_unique<CTestTemplate>(160.f, 60.f, &style, "type " + std::to_string(i));
        pages[size_t(i)] = pageTemplates[size_t(i)].get();
        elements[size_t(i)] = reinterpret_cast<const CSkinElement*>(&tags[size_t(i)]);
    }
    std::vector<std::unique_ptr<CTestTemplate>> stripTemplates;
    std::vector<CViewTemplate*> stripPointers;
    std::vector<int32_t> types, modes;
    // The strip takes the skin's 36 templates: three sizes of each of the twelve effect kinds.
    for (int type = CT_COMPRESSOR; type <= CT_FILTER_BANK; ++type)
        for (int mode = 1; mode <= 3 && types.size() < CEffectModulesContainer::kTemplates; ++mode)
        {
            stripTemplates.push_back(std::make_unique<CTestTemplate>(120.f, 80.f, &style));
            stripPointers.push_back(stripTemplates.back().get());
            types.push_back(type);
            modes.push_back(mode);
        }
    // The loop's bound keeps the table from exceeding kTemplates; this catches the opposite, a
    // range of types too small to fill it.
    ASSERT_EQ(size_t(CEffectModulesContainer::kTemplates), types.size());
    CTestTemplate slotTemplate {180.f, 40.f, &style};

    OffscreenFrame f(CRect(0, 0, 800, 400));
    auto* multi = new CFXMultiView(CRect(0, 0, 160, 60), f.frame, synth.editor.get(), rack, false, 0, 0, 0, "FX",
                                   pages.data(), 16, synth.editor->GetPreset());
    auto* column = new CInsertFXContainer(CRect(0, 100, 200, 400), f.frame, synth.editor.get(), nullptr, nullptr, rack,
                                          &slotTemplate, elements.data(), 0, 0, false, 0, 4, 6, 0, 0, 0);
    // The strip: one Default panel per effect kind.
    auto* strip = new CEffectModulesContainer(CRect(200, 0, 800, 120), f.frame, synth.editor.get(), rack, false, 0, 0, 0,
                                              stripPointers.data(), types.data(), modes.data(), nullptr, &style, &style,
                                              0, 16, 0, 2);
    strip->Init();
    // The frame takes over the reference of each view added to it, so this test calls no forget,
    // unlike those that keep their views outside a frame.
    f.frame->addView(multi);
    f.frame->addView(column);
    f.frame->addView(strip);

    // Unlike SetSlot in the fixture, this tells no editor by hand: the change has to reach the
    // views through the tree's own notifications. SetValue takes the plain type number, 7 for
    // kEcho, without the factor of 128.
    auto setSlot = [&](int slot, int type) {
        CParameter* p = rack->GetSlot(slot);
        rack->LockTree();
        p->SetValue(float(type), true, false);
        rack->UnlockTree();
    };
    auto label = [](CView* page) {
        auto* c = dynamic_cast<CViewContainer*>(page);
        auto* l = c && c->getNbViews() ? dynamic_cast<CTestLabel*>(c->getView(0)) : nullptr;
        return l ? l->GetText() : std::string();
    };
    // With page 1 shown, the steps for slot 1 replace the visible page and those for slot 4 a
    // hidden one.
    multi->SelectView(1);
    // Both counts equal the number of occupied slots after the step. Over the five steps that is
    // 1, 2, 2, 1 and 0, the third staying at 2 because the reverb merely turns into a Phaser.
    struct SStep
    {
        int slot, type;
        size_t columnViews, stripPanels;
    };
    for (const SStep& s : {SStep{1, kReverb, 1, 1}, SStep{4, kEcho, 2, 2}, SStep{1, kPhaser, 2, 2},
                           SStep{4, kEmpty, 1, 1}, SStep{1, kEmpty, 0, 0}})
    {
        SCOPED_TRACE("slot " + std::to_string(s.slot) + " type " + std::to_string(s.type));
        setSlot(s.slot, s.type);
        EXPECT_EQ("type " + std::to_string(s.type), label(multi->GetPage(s.slot)));
        EXPECT_EQ(multi->GetPage(1), multi->GetCurrentPage());
        EXPECT_EQ(s.columnViews, column->getNbViews());
        EXPECT_EQ(s.stripPanels, strip->getNbViews());
        EXPECT_EQ(0, multi->CheckReferences());
        // Drawing after each step goes through the views now in the frame, so a replaced page or
        // panel left behind would be touched at once.
        f.platform->render(true);
    }
    // Called while the frame, the editors and the templates still exist; the frame then releases
    // the views when it goes.
    strip->beforeDelete();
    multi->beforeDelete();
}
}  // namespace
