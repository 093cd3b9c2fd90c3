// Container bases: drag scrolling, anchored resizing, tooltips, rebinding to other nodes, the
// control container's group membership, bypass dimming and the module panel's preset menu.
#include "gui/framework/tests/ContainerTestSupport.h"

#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"

#include <cstring>

using namespace VSTGUI;
using namespace containertest;

namespace
{
// Callers own the returned container: they hand it to a parent with addView or release it with
// forget. With the default total size of 0 it does not scroll.
CBaseViewContainer* MakeContainer(const CRect& r, CChunkInstance* node = nullptr, int32_t totalW = 0, int32_t totalH = 0,
                                  int32_t anchors = 0, int32_t hs = 0, int32_t vs = 0, int32_t inset = 0,
                                  CSkinStyle* style = nullptr)
{
    return new CBaseViewContainer(r, nullptr, nullptr, nullptr, style, node, totalW, totalH, false, anchors, hs, vs,
                                  nullptr, inset);
}

TEST(BaseViewContainer, DragScrollMovesChildrenWithinTheContentAndOnlyOnTheBackground)
{
    OffscreenFrame f(CRect(0, 0, 200, 200));
    // The content is 300 x 200 in a 100 x 100 container, so the scroll range is 0 to 200 across
    // and 0 to 100 down.
    auto* c = MakeContainer(CRect(10, 10, 110, 110), nullptr, 300, 200);
    auto* child = new CView(CRect(0, 0, 40, 40));
    // addView takes over the reference, so neither the child nor the container is forgotten by the
    // test; both go with the frame.
    c->addView(child);
    f.frame->addView(c);
    ASSERT_TRUE(c->IsScrollable());

    // A press on the child goes to the child (not handled there), then the container drags.
    f.platform->mouseDown(CPoint(80, 80));
    // The press at (80, 80) is (70, 70) inside the container, clear of the 40 x 40 child. The
    // cursor shows that the drag has begun.
    EXPECT_EQ(kCursorSizeAll, f.platform->getCursor());
    f.platform->mouseMove(CPoint(30, 20), kLButton);  // 50 left, 60 up
    EXPECT_EQ(50, c->GetScrollX());
    EXPECT_EQ(60, c->GetScrollY());
    // Scrolling moves the child's own rectangle by the negative offset: 0 - 50 = -50 and 40 - 50 =
    // -10 across, 0 - 60 = -60 and 40 - 60 = -20 down.
    EXPECT_EQ(CRect(-50, -60, -10, -20), child->getViewSize());
    // Never beyond total size minus inner size, never below 0.
    f.platform->mouseMove(CPoint(-500, -500), kLButton);
    // The drag asks for 80 + 500 = 580 to the left, but 300 - 100 = 200 is the limit; down it is
    // 200 - 100 = 100.
    EXPECT_EQ(200, c->GetScrollX());
    EXPECT_EQ(100, c->GetScrollY());
    f.platform->mouseMove(CPoint(500, 500), kLButton);
    EXPECT_EQ(0, c->GetScrollX());
    EXPECT_EQ(0, c->GetScrollY());
    f.platform->mouseUp(CPoint(500, 500));
    EXPECT_EQ(kCursorDefault, f.platform->getCursor());

    // Total size equal to the rectangle: not scrollable, the press is passed on unhandled.
    auto* still = MakeContainer(CRect(0, 0, 50, 50), nullptr, 50, 50);
    EXPECT_FALSE(still->IsScrollable());
    CPoint p(10, 10);
    EXPECT_EQ(kMouseEventNotHandled, still->onMouseDown(p, kLButton));
    still->forget();
}

TEST(BaseViewContainer, SettingScrollingOffShrinksTheContentToTheInnerSize)
{
    // The last argument is an inset of 5 on each side, which leaves 100 - 10 = 90 by 80 - 10 = 70
    // for the content.
    auto* c = MakeContainer(CRect(0, 0, 100, 80), nullptr, 400, 300, 0, 0, 0, 5);
    EXPECT_TRUE(c->IsScrollable());
    c->SetScrollable(false);
    EXPECT_EQ(90, c->GetTotalWidth());
    EXPECT_EQ(70, c->GetTotalHeight());
    EXPECT_EQ(CRect(5, 5, 95, 75), c->GetInnerRect());
    // The area that takes the mouse must follow the inner rectangle, or clicks would still land on
    // the border.
    EXPECT_EQ(CRect(5, 5, 95, 75), c->getMouseableArea());
    c->forget();
}

// One resize of the parent and the rectangle the container should have afterwards.
struct AnchorCase
{
    const char* name;
    int32_t anchors, hs, vs;
    // Movement of the parent's left, top, right and bottom edges. Each is signed along its axis,
    // so dl = -10 means that the left edge moved outwards.
    int32_t dl, dt, dr, db;
    // The parent's rectangle once the change is done. It has to agree with the four movements, for
    // instance 600 - 200 = 400 for the old width.
    CRect parentAfter;
    CRect expected;
};

TEST(BaseViewContainer, AnchoredResizeFollowsTheParentsEdges)
{
    const CRect start(100, 50, 200, 150);
    // In the centre case the middle stood at 150 of 400, which becomes 225 of 600; the width of
    // 100 stays, giving 175 to 275. Size scaling doubles each edge when the parent doubles. With
    // both side anchors, left becomes 100 - 10 = 90 and right 200 + 40 = 240.
    const AnchorCase cases[] = {
        {"no anchor, no scaling", 0, 0, 0, 0, 0, 40, 30, CRect(0, 0, 440, 330), start},
        {"right only moves", kAnchorRight, 0, 0, 0, 0, 40, 0, CRect(0, 0, 440, 300), CRect(140, 50, 240, 150)},
        {"left and right stretch", kAnchorLeft | kAnchorRight, 0, 0, -10, 0, 40, 0, CRect(-10, 0, 440, 300),
         CRect(90, 50, 240, 150)},
        {"bottom only moves", kAnchorBottom, 0, 0, 0, 0, 0, 20, CRect(0, 0, 400, 320), CRect(100, 70, 200, 170)},
        {"centre keeps width, moves centre", 0, kScaleCenter, 0, 0, 0, 200, 0, CRect(0, 0, 600, 300),
         CRect(175, 50, 275, 150)},
        {"size scales both", 0, kScaleSize, kScaleSize, 0, 0, 400, 300, CRect(0, 0, 800, 600),
         CRect(200, 100, 400, 300)},
        {"no width change leaves centre scaling alone", 0, kScaleCenter, 0, 0, 0, 0, 0, CRect(0, 0, 400, 300), start},
        {"no width change leaves size scaling alone", 0, kScaleSize, 0, 0, 0, 0, 10, CRect(0, 0, 400, 310), start},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        // The container is never added to this parent, which is only handed over for its size, so
        // it can live on the stack.
        CView parent(k.parentAfter);  // parent was 400 x 300 before the change
        auto* c = MakeContainer(start, nullptr, 0, 0, k.anchors, k.hs, k.vs);
        // The call comes after the parent has its new size; the movements are what lead back to
        // the old one.
        c->OnParentSizeChanged(k.dl, k.dt, k.dr, k.db, &parent);
        EXPECT_EQ(k.expected, c->getViewSize());
        c->forget();
    }
}

TEST(BaseViewContainer, ResizeTellsChildContainersTheChange)
{
    auto* outer = MakeContainer(CRect(0, 0, 100, 100));
    auto* inner = MakeContainer(CRect(10, 10, 90, 90), nullptr, 0, 0,
                                kAnchorLeft | kAnchorRight);
    outer->addView(inner);
    // The inner container is tied to both sides and keeps its margins of 10, so its right edge
    // goes from 90 to 150 - 10 = 140. Its height stays, as the outer height does not change.
    outer->Resize(150, 100);
    EXPECT_EQ(CRect(0, 0, 150, 100), outer->getViewSize());
    EXPECT_EQ(150, outer->GetTotalWidth());
    EXPECT_EQ(CRect(10, 10, 140, 90), inner->getViewSize());
    outer->forget();
}

TEST(BaseViewContainer, TooltipAttributeJoinsTitleTextAndHelp)
{
    auto* c = MakeContainer(CRect(0, 0, 10, 10));
    uint32_t size = 0;
    // With neither tooltip nor help text set, the attribute counts as absent.
    EXPECT_FALSE(c->getAttributeSize(kCViewTooltipAttribute, size));
    c->SetTooltip("T", nullptr);
    c->SetHelpText("H");
    ASSERT_TRUE(c->getAttributeSize(kCViewTooltipAttribute, size));
    // The reported size is room for the text and not its length: 32 here, while getAttribute
    // writes only 5 bytes.
    EXPECT_EQ(32u, size);
    char buf[64] = {};
    uint32_t written = 0;
    ASSERT_TRUE(c->getAttribute(kCViewTooltipAttribute, sizeof(buf), buf, written));
    // Four characters and the closing zero. With no tooltip text the title is followed directly by
    // the blank line and the help.
    EXPECT_EQ(5u, written);
    EXPECT_EQ(0, std::memcmp(buf, "T\n\nH", 5));
    c->SetTooltip("Title", "Text");
    ASSERT_TRUE(c->getAttribute(kCViewTooltipAttribute, sizeof(buf), buf, written));
    EXPECT_STREQ("Title\nText\n\nH", buf);
    // A buffer too short for the text gets nothing.
    EXPECT_FALSE(c->getAttribute(kCViewTooltipAttribute, 4, buf, written));
    // Nothing can be stored on the container.
    EXPECT_FALSE(c->setAttribute(kCViewTooltipAttribute, 2, "x"));
    EXPECT_FALSE(c->removeAttribute(kCViewTooltipAttribute));
    // An id the container does not know has no size, even while a tooltip is set.
    EXPECT_FALSE(c->getAttributeSize(0x61626364, size));
    // A long help text is kept to 511 characters.
    const std::string longHelp(700, 'h');
    c->SetHelpText(longHelp.c_str());
    char help[600] = {};
    // The buffer would take 599 characters, so the cut to 511 comes from the container and not
    // from this call.
    c->GetHelpText(help, 599);
    EXPECT_EQ(511u, std::strlen(help));
    c->forget();
}

TEST(BaseViewContainer, FindViewAtGivesTheDeepestNonContainerView)
{
    auto* outer = MakeContainer(CRect(100, 100, 300, 300), nullptr, 400, 400);
    auto* inner = MakeContainer(CRect(10, 10, 110, 110));
    auto* leaf = new CView(CRect(5, 5, 25, 25));
    inner->addView(leaf);
    outer->addView(inner);
    // The point is in the coordinates of the outer container's parent: (120, 120) is (20, 20) in
    // the outer and (10, 10) in the inner container, within the leaf.
    EXPECT_EQ(leaf, outer->FindViewAt(CPoint(120, 120)));
    // Inside the inner container but over no view: the scrollable outer answers for itself.
    EXPECT_EQ(outer, outer->FindViewAt(CPoint(180, 180)));
    inner->setVisible(false);
    // A hidden container is skipped with all it holds, so the leaf below the point no longer
    // counts.
    EXPECT_EQ(outer, outer->FindViewAt(CPoint(120, 120)));
    auto* fixed = MakeContainer(CRect(0, 0, 50, 50));
    // A container that does not scroll has no use for the mouse itself and gives null where no
    // child lies.
    EXPECT_EQ(nullptr, fixed->FindViewAt(CPoint(10, 10)));
    fixed->forget();
    outer->forget();
}

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class ContainerTreeTest : public EditorTreeTest
{
};

TEST_F(ContainerTreeTest, RebindingMovesControlsAndChildContainersToTheSamePlaceBelowTheNewNode)
{
    CLayerChunkInstance* a = Layer(0);
    CLayerChunkInstance* b = Layer(1);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    auto* panel = MakeContainer(CRect(0, 0, 100, 100), a);
    auto* rackPanel = MakeContainer(CRect(0, 0, 50, 50), a->GetEffectRack());
    auto* control = new CKindControl("CKnob");
    control->SetChunkInstance(a);
    auto* stranger = new CKindControl("CKnob");
    // Bound to a node outside the subtree of a, so the rebinding has no matching place to look up
    // and must leave this control as it is.
    stranger->SetChunkInstance(b->GetEffectRack());
    panel->addView(rackPanel);
    panel->addView(control);
    panel->addView(stranger);

    // Each child is placed by where its node stood below a: the rack panel was on a's effect rack
    // and so gets b's, the control was on a itself and gets b.
    panel->SetChunkInstance(b);
    EXPECT_EQ(b, panel->GetChunkInstance());
    EXPECT_EQ(b->GetEffectRack(), rackPanel->GetChunkInstance());
    EXPECT_EQ(b, control->GetChunkInstance());
    EXPECT_EQ(b->GetEffectRack(), stranger->GetChunkInstance());

    // Rebinding to nothing leaves the subtree unbound; a nested container searches upwards.
    panel->SetChunkInstance(nullptr);
    EXPECT_EQ(nullptr, rackPanel->GetChunkInstance());
    EXPECT_EQ(nullptr, control->GetChunkInstance());
    OffscreenFrame f(CRect(0, 0, 20, 20));
    auto* top = MakeContainer(CRect(0, 0, 10, 10), a);
    auto* unbound = MakeContainer(CRect(0, 0, 5, 5));
    top->addView(unbound);
    f.frame->addView(top);
    // Passing false asks for the container's own node only; true goes on through the parents until
    // one has a node.
    EXPECT_EQ(nullptr, unbound->GetChunkInstance(false));
    EXPECT_EQ(a, unbound->GetChunkInstance(true));
    // This panel was never given to a frame, so the test releases it; top belongs to the frame.
    panel->forget();
}

TEST_F(ContainerTreeTest, ControlContainerJoinsTheGroupOfItsParameterAndFollowsRebinding)
{
    CChunkInstance* rackA = Layer(0)->GetEffectRack();
    CChunkInstance* rackB = Layer(1)->GetEffectRack();
    CParameter* p = rackA->GetParameter(0);
    ASSERT_NE(nullptr, p);
    auto* c = new CBaseControlContainer(CRect(0, 0, 20, 20), nullptr, EditorOf(rackA), nullptr, nullptr, rackA, 0, 0,
                                        false, 0, 0, 0, nullptr, p);
    // After Init the container is tied to its parameter: it has a nonzero tag, shows the
    // parameter's value and stands in the control group its editor keeps for that tag.
    c->Init();
    EXPECT_TRUE(c->IsAttached());
    EXPECT_NE(0, c->GetTag());
    EXPECT_FLOAT_EQ(p->GetScaledValue(), c->GetValue());
    // Kept aside because the container's own tag changes with the parameter it is bound to.
    const int32_t tagA = c->GetTag();
    CControlGroup* groupA = EditorOf(rackA)->FindControlGroupByTag(tagA);
    ASSERT_NE(nullptr, groupA);
    EXPECT_GE(groupA->IndexOf(c), 0);

    // The container has to leave the old group as well as join the new one, or changes in the
    // first rack would still reach it.
    c->ReplaceChunkInstance(rackA, rackB);
    EXPECT_EQ(rackB->GetParameter(0), c->GetParameter());
    EXPECT_NE(tagA, c->GetTag());
    EXPECT_LT(groupA->IndexOf(c), 0);
    CControlGroup* groupB = EditorOf(rackB)->FindControlGroupByTag(c->GetTag());
    ASSERT_NE(nullptr, groupB);
    EXPECT_GE(groupB->IndexOf(c), 0);

    // Another node than its own changes nothing; a null node leaves it unbound.
    c->ReplaceChunkInstance(rackA, rackA);
    EXPECT_EQ(rackB, c->GetChunkInstance());
    c->ReplaceChunkInstance(rackB, nullptr);
    EXPECT_EQ(nullptr, c->GetChunkInstance());
    EXPECT_EQ(nullptr, c->GetParameter());
    EXPECT_LT(groupB->IndexOf(c), 0);
    c->forget();

    // Texts are copied up to the capacity.
    auto* t = new CBaseControlContainer(CRect(0, 0, 20, 20), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, false, 0,
                                        0, 0, nullptr, nullptr);
    const std::string longText(200, 'x');
    // No Init is needed for this: the text is stored in the container itself, which keeps 63 of
    // the 200 characters.
    t->SetText(longText.c_str());
    EXPECT_EQ(63u, std::strlen(t->GetText()));
    t->forget();
}

TEST_F(ContainerTreeTest, BypassContainerDimsAndRefusesTheMouseWhileItsNodeIsSwitchedOff)
{
    CChunkInstance* rack = Layer(0)->GetEffectRack();
    CParameter* bypass = rack->GetEnableParameter();
    ASSERT_NE(nullptr, bypass);
    const CColor dim(0, 0, 0, 160);
    OffscreenFrame f(CRect(0, 0, 100, 100), 1.0, kWhiteCColor);
    auto* c = new CBypassViewContainer(CRect(10, 10, 90, 90), f.frame, EditorOf(rack), nullptr, nullptr, rack, 0, 0,
                                       false, 0, 0, 0, 0, &dim);
    // White below the dimming makes the result predictable: 255 x (255 - 160) / 255 = 95, well
    // under the limit of 140 checked further down.
    c->setBackgroundColor(kWhiteCColor);
    f.frame->addView(c);
    EXPECT_FALSE(c->IsBypassed());
    EXPECT_TRUE(c->hitTest(CPoint(50, 50)));

    bypass->SetIntValue(1);
    // Setting the value does not reach the container in this test, so the editor is told by hand.
    // A value of 1 bypasses the node and 0 lets it run.
    EditorOf(rack)->NotifyParameterChanged(bypass);
    EXPECT_TRUE(c->IsBypassed());
    EXPECT_FALSE(c->hitTest(CPoint(50, 50)));
    f.platform->render(true);
    CColor px;
    ASSERT_TRUE(f.platform->getPixel(50, 50, px));
    EXPECT_LT(px.red, 140);  // white under a 160-alpha black
    ASSERT_TRUE(f.platform->getPixel(5, 5, px));
    EXPECT_EQ(255, px.red);  // outside the panel stays white

    // A preset load reads the switch again.
    bypass->SetIntValue(0);
    // The editor is not told this time, so only the message can make the container look at the
    // switch.
    c->onMessage("preset loaded");
    EXPECT_FALSE(c->IsBypassed());

    // A node without an on/off switch is never dimmed.
    auto* plain = new CBypassViewContainer(CRect(0, 0, 10, 10), f.frame, nullptr, nullptr, nullptr, nullptr, 0, 0, false,
                                           0, 0, 0, 0, &dim);
    EXPECT_FALSE(plain->IsBypassed());
    plain->onMessage("preset loaded");
    EXPECT_FALSE(plain->IsBypassed());
    // It was given the frame as a constructor argument but never added to it, so the test still
    // owns it.
    plain->forget();
}

// Passes for the preset dropdown by its type name, which lets the module panel be tested without
// the real control and its menu.
class CFakePresetDropdown : public CView
{
public:
    CFakePresetDropdown() : CView(CRect(0, 0, 40, 12)) {}
    bool isTypeOf(IdStringPtr name) const override
    {
        return (name && std::strcmp(name, "CPresetDropdown") == 0) || CView::isTypeOf(name);
    }
    // Set by the test and read back through the query function it installs.
    bool menuOpen = false;
};

TEST(ModuleViewContainer, PresetMenuShowsOnHoverAndStaysWhileItsMenuIsOpen)
{
    // The cast holds only because this test's panel contains no other kind of dropdown.
    SetPresetMenuOpenQuery([](CView* v) { return static_cast<CFakePresetDropdown*>(v)->menuOpen; });
    auto* c = new CModuleViewContainer(CRect(0, 0, 100, 60), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, false,
                                       0, 0, 0);
    auto* dropdown = new CFakePresetDropdown();
    c->addView(dropdown);
    EXPECT_EQ(dropdown, c->GetPresetDropdown());
    EXPECT_FALSE(dropdown->isVisible());
    CPoint p(10, 10);
    // The panel reacts to the mouse entering but reports the event as not implemented, so it does
    // not claim it.
    EXPECT_EQ(kMouseEventNotImplemented, c->onMouseEntered(p, 0));
    EXPECT_TRUE(dropdown->isVisible());
    dropdown->menuOpen = true;
    // While the menu is open the mouse is over the menu and not the panel; hiding the dropdown now
    // would take away the control the menu belongs to.
    c->onMouseExited(p, 0);
    EXPECT_TRUE(dropdown->isVisible());
    dropdown->menuOpen = false;
    c->onMouseExited(p, 0);
    EXPECT_FALSE(dropdown->isVisible());
    // Showing the panel shows its children but keeps the menu hidden while the mouse is away.
    c->setVisible(true);
    EXPECT_FALSE(dropdown->isVisible());
    c->removeView(dropdown);
    EXPECT_EQ(nullptr, c->GetPresetDropdown());
    c->forget();
    // The query outlives the test, and its cast would be wrong for other views, so it is taken out
    // again.
    SetPresetMenuOpenQuery(nullptr);
}
}  // namespace
