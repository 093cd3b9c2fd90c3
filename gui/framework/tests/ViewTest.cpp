// The view base: registration by name, tooltip attribute texts, idle registration and anchored
// movement in a resized parent.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/framework/BaseView.h"
#include "gui/framework/tests/FrameworkTestSupport.h"

using namespace framework_test;

TEST(BaseView, RegistersByNameAndLeavesTheRegistryWhenDestroyed)
{
    CBaseEditor editor(nullptr, nullptr);
    {
        auto unnamed = makeOwned<CBaseView>(CRect(0, 0, 5, 5), &editor, nullptr, nullptr, nullptr, "");
        auto noEditor = makeOwned<CBaseView>(CRect(0, 0, 5, 5), nullptr, nullptr, nullptr, nullptr, "knob");
        EXPECT_STREQ(noEditor->GetName(), "knob");
        EXPECT_EQ(editor.GetViewCount(), 0);
    }
    auto* view = new CBaseView(CRect(0, 0, 5, 5), &editor, nullptr, nullptr, nullptr, "panel");
    EXPECT_EQ(editor.FindView("panel"), view);
    view->forget();
    // A destroyed view must not stay mapped.
    EXPECT_EQ(editor.FindView("panel"), nullptr);

    // A later view of the same name replaces the first; the first then leaves nothing behind.
    auto* first = new CBaseView(CRect(0, 0, 5, 5), &editor, nullptr, nullptr, nullptr, "same");
    auto* second = new CBaseView(CRect(0, 0, 5, 5), &editor, nullptr, nullptr, nullptr, "same");
    first->forget();
    EXPECT_EQ(editor.FindView("same"), second);
    editor.Reset();
    EXPECT_EQ(editor.FindView("same"), nullptr);
    second->forget();
}

TEST(BaseView, ViewOutlivingItsEditorDoesNotReachIt)
{
    auto* editor = new CBaseEditor(nullptr, nullptr);
    auto* view = new CBaseView(CRect(0, 0, 5, 5), editor, nullptr, nullptr, nullptr, "orphan");
    delete editor;
    EXPECT_EQ(view->GetRegistryEditor(), nullptr);
    view->forget();
}

// Builders register plain toolkit views (containers, controls) by their skin id too: those go with
// their frame, before the editors of a closing window, and must leave every name they hold.
TEST(BaseView, PlainViewsLeaveTheRegistryUnderEveryNameWhenTheyGo)
{
    auto* editor = new CBaseEditor(nullptr, nullptr);
    auto* container = new CViewContainer(CRect(0, 0, 50, 50));
    auto* kept = new CView(CRect(0, 0, 5, 5));
    editor->RegisterView("rack", container);
    editor->RegisterView("rack again", container);
    editor->RegisterView("kept", kept);
    container->forget();
    EXPECT_EQ(editor->FindView("rack"), nullptr);
    EXPECT_EQ(editor->FindView("rack again"), nullptr);
    EXPECT_EQ(editor->FindView("kept"), kept);
    EXPECT_EQ(editor->GetViewCount(), 1);
    // A view that outlives the editor is not told about it any more.
    delete editor;
    kept->forget();
}

TEST(BaseView, TooltipAttributeTexts)
{
    struct SCase
    {
        const char* title;
        const char* text;
        const char* help;
        uint32_t size;
        const char* expected;
    };
    const SCase cases[] = {
        {"", "", nullptr, 0, nullptr},
        {"abcdefghijklmn", "", nullptr, 16, "abcdefghijklmn\n"},
        {"abcdefghijklmno", "", nullptr, 32, "abcdefghijklmno\n"},
        {"abc", "", "xyz", 32, "abc\n\nxyz"},
        {"abc", "def", "xyz", 48, "abc\ndef\n\nxyz"},
        {"", "def", nullptr, 16, "\ndef\n"},
    };
    for (const SCase& c : cases)
    {
        auto view = makeOwned<CBaseView>(CRect(0, 0, 5, 5), nullptr, nullptr, c.title, c.text, nullptr);
        if (c.help)
            view->SetHelpText(c.help);
        uint32_t size = 0;
        EXPECT_EQ(view->getAttributeSize(kCViewTooltipAttribute, size), c.size != 0) << c.title;
        if (c.size == 0)
            continue;
        EXPECT_EQ(size, c.size) << c.title;
        char buffer[128];
        uint32_t written = 0;
        ASSERT_TRUE(view->getAttribute(kCViewTooltipAttribute, sizeof(buffer), buffer, written));
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(written, std::strlen(c.expected) + 1);
        // Too little room: nothing is written beyond it and the call fails.
        EXPECT_FALSE(view->getAttribute(kCViewTooltipAttribute, 2, buffer, written));
        EXPECT_FALSE(view->getAttribute(0x61626364, sizeof(buffer), buffer, written));
    }
}

TEST(BaseView, AnchoredAndScaledMovement)
{
    struct SCase
    {
        int32_t anchors, h, v;
        CRect start;
        CRect expected;
    };
    // Parent grows from 100 x 100 to 200 x 150 at its right and bottom edges.
    const SCase cases[] = {
        {kAnchorLeft, kScaleOff, kScaleOff, CRect(10, 10, 30, 20), CRect(10, 10, 30, 20)},
        {kAnchorLeft | kAnchorRight, kScaleOff, kScaleOff, CRect(10, 10, 30, 20), CRect(10, 10, 130, 20)},
        {kAnchorRight | kAnchorBottom, kScaleOff, kScaleOff, CRect(10, 10, 30, 20), CRect(110, 60, 130, 70)},
        {kAnchorTop | kAnchorBottom, kScaleOff, kScaleOff, CRect(10, 10, 30, 20), CRect(10, 10, 30, 70)},
        {0, kScaleSize, kScaleOff, CRect(40, 0, 60, 10), CRect(80, 0, 120, 10)},
        {0, kScaleCenter, kScaleCenter, CRect(40, 40, 60, 60), CRect(90, 65, 110, 85)},
    };
    for (const SCase& c : cases)
    {
        SOffscreenFrame frame(CRect(0, 0, 300, 300));
        auto* parent = new CViewContainer(CRect(0, 0, 200, 150));
        frame.frame->addView(parent);
        auto* view = new CBaseView(c.start, nullptr, nullptr, nullptr, nullptr, nullptr);
        parent->addView(view);
        view->SetAnchors(c.anchors, c.h, c.v);
        view->OnParentSizeChanged(0, 0, 100, 50, parent);
        EXPECT_EQ(view->getViewSize(), c.expected) << "anchors " << c.anchors << " scaling " << c.h << c.v;
        EXPECT_EQ(view->getMouseableArea(), c.expected);
    }
    EXPECT_EQ(AnchorFromName("AnchorBottomTopLeftRight"), 15);
    EXPECT_EQ(AnchorFromName("AnchorTopLeft"), 5);
    EXPECT_EQ(ScalingFromName("ScaleSize"), 2);
    EXPECT_EQ(AnchorFromName("Sideways"), -1);
}

namespace
{
// A view that stops its own idle updates (and a neighbour's) during the sweep.
class CSelfStoppingView : public CBaseView
{
public:
    CSelfStoppingView(CBaseEditor* editor) : CBaseView(CRect(0, 0, 5, 5), editor, nullptr, nullptr, nullptr, nullptr) {}
    bool UpdateOnIdle() override
    {
        ++updates;
        StopIdleUpdates();
        if (neighbour)
            neighbour->StopIdleUpdates();
        return true;
    }
    int updates = 0;
    CBaseView* neighbour = nullptr;
};
}  // namespace

TEST(BaseView, IdleRegistrationAndRemovalDuringTheSweep)
{
    CMasterEditor root;
    SOffscreenFrame frame;
    auto* detached = new CSelfStoppingView(&root);
    detached->StartIdleUpdates();
    EXPECT_FALSE(detached->IsIdleRegistered());
    detached->forget();

    auto* a = new CSelfStoppingView(&root);
    auto* b = new CSelfStoppingView(&root);
    auto* c = new CSelfStoppingView(&root);
    for (CBaseView* v : {static_cast<CBaseView*>(a), static_cast<CBaseView*>(b), static_cast<CBaseView*>(c)})
    {
        frame.frame->addView(v);
        v->StartIdleUpdates();
        v->StartIdleUpdates();  // once only
    }
    EXPECT_EQ(root.GetIdleViewCount(), 3);
    a->neighbour = b;  // a takes itself and b out while the sweep is at a
    root.UpdateIdleViews();
    EXPECT_EQ(a->updates, 1);
    EXPECT_EQ(b->updates, 0);
    EXPECT_EQ(c->updates, 1);
    EXPECT_EQ(root.GetIdleViewCount(), 0);

    // A registered view that goes leaves the list.
    c->StartIdleUpdates();
    EXPECT_EQ(root.GetIdleViewCount(), 1);
    frame.frame->removeView(c);
    EXPECT_EQ(root.GetIdleViewCount(), 0);
}
