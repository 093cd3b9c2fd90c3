/*
 * Pins down the arithmetic and lifetime rules of the basic VSTGUI types: rectangles, colours,
 * button bits, reference counts, change notification and transforms. Each test builds its own
 * values, so the tests can run in any order. Tracked writes its destruction steps to a log that
 * the test owns, and Listener collects the messages a Subject sends out, which lets the tests
 * check order as well as count.
 */
#include "platform/vstgui/vstgui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VSTGUI;

TEST(VstguiRect, GeometryOperations)
{
    CRect r(10, 20, 110, 70);
    EXPECT_FLOAT_EQ(r.getWidth(), 100);
    EXPECT_FLOAT_EQ(r.getHeight(), 50);
    EXPECT_EQ(r.getCenter(), CPoint(60, 45));

    CRect a = r;
    // A positive inset moves all four edges inward: (10+5, 20+10, 110-5, 70-10) gives (15, 30,
    // 105, 60).
    a.inset(5, 10);
    EXPECT_EQ(a, CRect(15, 30, 105, 60));
    a.offset(-15, -30);
    EXPECT_EQ(a, CRect(0, 0, 90, 30));
    a.moveTo(CPoint(1, 2));
    EXPECT_EQ(a, CRect(1, 2, 91, 32));
    a.setWidth(10).setHeight(5);
    EXPECT_EQ(a, CRect(1, 2, 11, 7));
    // The second point is a size, not a corner: right is 3+10 and bottom is 4+20.
    EXPECT_EQ(CRect(CPoint(3, 4), CPoint(10, 20)), CRect(3, 4, 13, 24));
}

TEST(VstguiRect, IntersectionAndInside)
{
    struct Case
    {
        CRect a, b, bound;
        bool overlap;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, false}, // touching edges do not overlap
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {20, 20, 20, 20}, false},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, true},
    };
    for (const auto& c : cases)
    {
        CRect r = c.a;
        // The result takes the larger left and top and the smaller right and bottom. With nothing
        // in common it collapses to zero size instead of turning inside out: in the third case
        // right would be 10, left of 20, so 20 is expected.
        r.bound(c.b);
        EXPECT_EQ(r, c.bound);
        EXPECT_EQ(c.a.rectOverlap(c.b), c.overlap);
        EXPECT_EQ(r.isEmpty(), !c.overlap);
    }
    CRect r(0, 0, 10, 10);
    EXPECT_TRUE(r.pointInside(CPoint(0, 0)));
    EXPECT_TRUE(r.pointInside(CPoint(9.9f, 9.9f)));
    EXPECT_FALSE(r.pointInside(CPoint(10, 5))); // right and bottom edges are outside
    EXPECT_FALSE(r.pointInside(CPoint(5, 10)));
    EXPECT_FALSE(r.pointInside(CPoint(-0.1f, 5)));
    CRect u(0, 0, 1, 1);
    u.unite(CRect(5, 5, 6, 7));
    EXPECT_EQ(u, CRect(0, 0, 6, 7));
}

TEST(VstguiColor, StandardColoursAndEquality)
{
    EXPECT_EQ(kRedCColor, CColor(255, 0, 0, 255));
    EXPECT_EQ(kCyanCColor, CColor(0, 255, 255, 255));
    EXPECT_EQ(kMagentaCColor, CColor(255, 0, 255, 255));
    EXPECT_EQ(kTransparentCColor.alpha, 0);
    EXPECT_NE(kBlackCColor, kWhiteCColor);
    EXPECT_EQ(MakeCColor(1, 2, 3), CColor(1, 2, 3, 255));
}

TEST(VstguiButtonState, BitsAndMasks)
{
    // The bit values the editor code masks with (0x30e: the five mouse buttons).
    EXPECT_EQ(kLButton, 2);
    EXPECT_EQ(kMButton, 4);
    EXPECT_EQ(kRButton, 8);
    EXPECT_EQ(kShift, 16);
    EXPECT_EQ(kControl, 32);
    EXPECT_EQ(kAlt, 64);
    EXPECT_EQ(kApple, 128);
    EXPECT_EQ(kDoubleClick, 1024);
    EXPECT_EQ(kButtonMask, 0x30e);
    // Buttons, modifiers and the double-click flag share one value, and each getter must return
    // its own group only, so kDoubleClick shows up in neither of the two masked results.
    CButtonState b(kLButton | kShift | kDoubleClick);
    EXPECT_TRUE(b.isLeftButton());
    EXPECT_FALSE(b.isRightButton());
    EXPECT_TRUE(b.isDoubleClick());
    EXPECT_EQ(b.getButtonState(), kLButton);
    EXPECT_EQ(b.getModifierState(), kShift);
    EXPECT_EQ(kMouseEventHandled, 1);
    EXPECT_EQ(kMouseEventNotHandled, 2);
    EXPECT_EQ(VKEY_RETURN, 4);
    EXPECT_EQ(VKEY_ESCAPE, 6);
    EXPECT_EQ(VKEY_ENTER, 19);
    EXPECT_EQ(kCViewTooltipAttribute, 0x63767474u);
}

namespace {
struct Tracked : CBaseObject
{
    // The log is kept by reference, so the vector must outlive the object; the destructor still
    // writes to it.
    explicit Tracked(std::vector<std::string>& log) : log(log) {}
    ~Tracked() override { log.push_back("deleted"); }
    void beforeDelete() override { log.push_back("beforeDelete"); }
    std::vector<std::string>& log;
};
} // namespace

TEST(VstguiBaseObject, RememberForgetAndDeleteOrder)
{
    std::vector<std::string> log;
    auto* t = new Tracked(log);
    // A new object starts with one reference that belongs to its creator. The first forget only
    // undoes remember, and the second one deletes.
    EXPECT_EQ(t->getNbReference(), 1);
    t->remember();
    EXPECT_EQ(t->getNbReference(), 2);
    t->forget();
    EXPECT_TRUE(log.empty());
    t->forget();
    EXPECT_EQ(log, (std::vector<std::string> {"beforeDelete", "deleted"}));
}

TEST(VstguiBaseObject, SharedPointerHoldsOneReference)
{
    std::vector<std::string> log;
    {
        // makeOwned takes over the initial reference without adding another, hence 1 and not 2.
        auto p = makeOwned<Tracked>(log);
        EXPECT_EQ(p->getNbReference(), 1);
        SharedPointer<Tracked> q = p;
        EXPECT_EQ(p->getNbReference(), 2);
        q = nullptr;
        EXPECT_EQ(p->getNbReference(), 1);
    }
    EXPECT_EQ(log.size(), 2u);
}

namespace {
struct Listener : CBaseObject
{
    std::vector<std::string> messages;
    CMessageResult notify(CBaseObject*, IdStringPtr message) override
    {
        messages.push_back(message);
        return kMessageNotified;
    }
};
struct Subject : CBaseObject, IDependency
{
};
} // namespace

TEST(VstguiDependency, ChangedReachesDependentsAndDeferralCollapses)
{
    Subject s;
    Listener l;
    s.addDependency(&l);
    s.changed("a");
    EXPECT_EQ(l.messages, (std::vector<std::string> {"a"}));
    s.deferChanges(true);
    // While changes are deferred nothing is delivered. Repeats of a pending message are merged, so
    // b, b, c arrive as b, c once deferral ends, in the order first sent.
    s.changed("b");
    s.changed("b");
    s.changed("c");
    EXPECT_EQ(l.messages.size(), 1u);
    s.deferChanges(false);
    EXPECT_EQ(l.messages, (std::vector<std::string> {"a", "b", "c"}));
    s.removeDependency(&l);
    s.changed("d");
    EXPECT_EQ(l.messages.size(), 3u);
}

TEST(VstguiTransform, ComposeAndInvert)
{
    CGraphicsTransform t;
    // Each chained call acts after the earlier ones: (1+10)*2 = 22 and (1+5)*2 = 12.
    t.translate(10, 5).scale(2, 2);
    CPoint p(1, 1);
    t.transform(p);
    EXPECT_EQ(p, CPoint(22, 12));
    t.inverse().transform(p);
    EXPECT_NEAR(p.x, 1, 1e-5);
    EXPECT_NEAR(p.y, 1, 1e-5);
    CGraphicsTransform a;
    a.translate(5, 0);
    CGraphicsTransform b;
    b.scale(3, 3);
    CPoint q(1, 1);
    (a * b).transform(q); // b first, then a
    EXPECT_EQ(q, CPoint(8, 3));
}
