/*
 * Tests views, controls, text entry, dropdown menus, timers and the run loop without opening a
 * real window. OffscreenFrame opens a frame on the offscreen platform, whose calls feed in mouse,
 * key, wheel and drop events and give back pixels and the dirty rectangle. Logging views,
 * containers and listeners write what reaches them into a shared list of strings, and the tests
 * compare that list with the expected order. The log is declared before the frame, because views
 * still write to it while the frame is taken down. Clocks and menu handlers are shared by the
 * process, so tests that replace them reset them at the end.
 */
#include "platform/vstgui/vstgui.h"
#include "platform/vstgui/CDrawnTextEdit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace VSTGUI;

namespace {

using Log = std::vector<std::string>;

// A view that logs what happens to it and answers mouse events as told.
class LogView : public CView
{
public:
    // The log is kept by reference and written to from the destructor, so it must outlive the
    // view.
    LogView(const CRect& r, std::string name, Log& log) : CView(r), m_name(std::move(name)), m_log(log) {}
    ~LogView() override { m_log.push_back(m_name + " deleted"); }
    bool attached(CView* parent) override
    {
        bool r = CView::attached(parent);
        // Logged after the base call, while removed below logs before it. LogContainer does the
        // opposite in both, which lets the log show the nesting of containers and children.
        m_log.push_back(m_name + " attached");
        return r;
    }
    bool removed(CView* parent) override
    {
        m_log.push_back(m_name + " removed");
        return CView::removed(parent);
    }
    void beforeDelete() override { m_log.push_back(m_name + " beforeDelete"); }
    void draw(CDrawContext* context) override
    {
        m_log.push_back(m_name + " draw");
        context->setFillColor(color);
        context->drawRect(getViewSize(), kDrawFilled);
        // Clearing the flag is what lets a test see that a view is no longer dirty after a render.
        setDirty(false);
    }
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState&) override
    {
        // The point is in the parent's coordinates, not relative to this view's own corner.
        m_log.push_back(m_name + " down " + Pt(where));
        return downResult;
    }
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState&) override
    {
        m_log.push_back(m_name + " up " + Pt(where));
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState&) override
    {
        m_log.push_back(m_name + " moved " + Pt(where));
        return movedResult;
    }
    CMouseEventResult onMouseEntered(CPoint&, const CButtonState&) override
    {
        m_log.push_back(m_name + " entered");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint&, const CButtonState&) override
    {
        m_log.push_back(m_name + " exited");
        return kMouseEventHandled;
    }
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState&) override
    {
        m_log.push_back(m_name + " wheel " + Pt(where) + " axis " + std::to_string(axis) + " " +
                        std::to_string(static_cast<int>(distance)));
        return wheelResult;
    }
    int32_t onKeyDown(VstKeyCode& key) override
    {
        m_log.push_back(m_name + " key " + std::to_string(key.character));
        return keyResult;
    }
    void takeFocus() override { m_log.push_back(m_name + " takeFocus"); }
    void looseFocus() override { m_log.push_back(m_name + " looseFocus"); }
    void onDragEnter(IDataPackage* drag, const CPoint&) override { m_log.push_back(m_name + " dragEnter " + std::to_string(drag->getCount())); }
    void onDragLeave(IDataPackage*, const CPoint&) override { m_log.push_back(m_name + " dragLeave"); }
    bool onDrop(IDataPackage* drag, const CPoint& where) override
    {
        const void* data = nullptr;
        IDataPackage::Type type;
        // getData returns the length in bytes, and the string is built from that length, so the
        // data needs no terminating zero. Only item 0 is read, even when several files are
        // dropped.
        uint32_t n = drag->getData(0, data, type);
        m_log.push_back(m_name + " drop " + std::string(static_cast<const char*>(data), n) + " at " + Pt(where) +
                        (type == IDataPackage::kFilePath ? " file" : ""));
        return true;
    }
    void onMessage(UTF8StringPtr message) override
    {
        m_log.push_back(m_name + " message " + message);
        // The base class still gets the message, because its own reaction, such as a redraw after
        // a text size change, is tested too.
        CView::onMessage(message);
    }

    static std::string Pt(const CPoint& p)
    {
        // The cast drops fractions, so logged points are whole numbers such as "15,15".
        return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
    }

    CColor color {kRedCColor};
    // These results are public so that a test can change a view's answers between two events. A
    // keyResult of -1 means the key was not used, while 1 makes the frame report it as handled.
    CMouseEventResult downResult {kMouseEventHandled};
    CMouseEventResult movedResult {kMouseEventHandled};
    bool wheelResult {true};
    int32_t keyResult {-1};

private:
    std::string m_name;
    Log& m_log;
};

class LogContainer : public CViewContainer
{
public:
    LogContainer(const CRect& r, std::string name, Log& log) : CViewContainer(r), m_name(std::move(name)), m_log(log) {}
    bool attached(CView* parent) override
    {
        // Logged before the base call, which attaches the children, so the container's line
        // precedes theirs.
        m_log.push_back(m_name + " attached");
        return CViewContainer::attached(parent);
    }
    bool removed(CView* parent) override
    {
        // The base call detaches the children first, so their lines come before the container's
        // own.
        bool r = CViewContainer::removed(parent);
        m_log.push_back(m_name + " removed");
        return r;
    }
    CMouseEventResult onMouseEntered(CPoint&, const CButtonState&) override
    {
        m_log.push_back(m_name + " entered");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint&, const CButtonState&) override
    {
        m_log.push_back(m_name + " exited");
        return kMouseEventHandled;
    }

private:
    std::string m_name;
    Log& m_log;
};

// Opens a frame for the length of a scope and closes it at the end. Both pointers are for use
// within that scope; pf is the platform side, through which tests send events and read pixels.
struct OffscreenFrame
{
    explicit OffscreenFrame(CRect size = CRect(0, 0, 200, 100), double scale = 1.0)
    {
        frame = new CFrame(size, nullptr);
        IPlatformFrameConfig config;
        config.scaleFactor = scale;
        EXPECT_TRUE(frame->open(nullptr, PlatformType::kOffscreen, &config));
        // The cast relies on the frame having been opened with kOffscreen just above.
        pf = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    }
    ~OffscreenFrame()
    {
        if (frame)
            frame->close();
    }
    CFrame* frame;
    COffscreenPlatformFrame* pf;
};

} // namespace

TEST(VstguiView, TypeTestsAndCopies)
{
    Log log;
    auto* v = new CView(CRect(1, 2, 3, 4));
    EXPECT_TRUE(v->isTypeOf("CView"));
    EXPECT_FALSE(v->isTypeOf("CControl"));
    auto* c = new CControl(CRect(0, 0, 10, 10));
    EXPECT_TRUE(c->isTypeOf("CControl"));
    EXPECT_TRUE(c->isTypeOf("CView"));
    auto* cont = new CViewContainer(CRect(0, 0, 50, 50));
    EXPECT_TRUE(cont->isTypeOf("CViewContainer"));
    cont->addView(v);
    cont->addView(c);
    // The copy is deep: its child at index 0 is another object with the same rectangle, held by
    // the copied container alone. Releasing the copy therefore leaves the original views
    // untouched.
    auto* copy = static_cast<CViewContainer*>(cont->newCopy());
    EXPECT_EQ(copy->getNbViews(), 2u);
    EXPECT_NE(copy->getView(0), v);
    EXPECT_EQ(copy->getView(0)->getViewSize(), CRect(1, 2, 3, 4));
    EXPECT_EQ(copy->getNbReference(), 1);
    copy->forget();
    // Releases v and c as well, since addView handed them to the container.
    cont->forget();
}

TEST(VstguiView, AttachAndRemoveOrderAndOwnership)
{
    Log log;
    {
        OffscreenFrame f;
        auto* cont = new LogContainer(CRect(10, 10, 110, 60), "box", log);
        cont->addView(new LogView(CRect(0, 0, 10, 10), "a", log));
        cont->addView(new LogView(CRect(10, 0, 20, 10), "b", log));
        EXPECT_TRUE(log.empty()); // not attached until the container is
        f.frame->addView(cont);
        // The container comes first because LogContainer logs before the base class attaches the
        // children, which follow in the order they were added.
        EXPECT_EQ(log, (Log {"box attached", "a attached", "b attached"}));
        auto* a = cont->getView(0);
        EXPECT_TRUE(a->isAttached());
        EXPECT_EQ(a->getFrame(), f.frame);
        EXPECT_EQ(a->getParentView(), cont);

        log.clear();
        // Without this extra reference removeView would delete the view, and the checks after it
        // would read freed memory.
        a->remember();
        EXPECT_TRUE(cont->removeView(a, true)); // the container's reference goes; ours stays
        EXPECT_EQ(log, (Log {"a removed"}));
        EXPECT_FALSE(a->isAttached());
        EXPECT_EQ(a->getNbReference(), 1);
        log.clear();
        a->forget();
        // The last forget announces the deletion through beforeDelete before the destructor runs.
        EXPECT_EQ(log, (Log {"a beforeDelete", "a deleted"}));

        log.clear();
        auto* b = cont->getView(0);
        cont->removeView(b, false); // without forget the caller owns it again
        EXPECT_EQ(log, (Log {"b removed"}));
        // The caller holds the only reference here, so this deletes b; the log is cleared
        // afterwards to keep its deletion out of the next check.
        b->forget();
        log.clear();
        f.frame->removeAll();
        // Both children are gone by now, and LogContainer doesn't log its deletion, so a single
        // line remains.
        EXPECT_EQ(log, (Log {"box removed"}));
    }
}

TEST(VstguiView, ContainerRemovalDetachesChildrenBeforeItself)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new LogContainer(CRect(0, 0, 50, 50), "box", log);
    cont->addView(new LogView(CRect(0, 0, 10, 10), "a", log));
    f.frame->addView(cont);
    log.clear();
    f.frame->removeView(cont);
    // Detaching is finished for the whole branch before anything is deleted, so a child is still a
    // complete object when its container reports removal.
    EXPECT_EQ(log, (Log {"a removed", "box removed", "a beforeDelete", "a deleted"}));
}

TEST(VstguiView, InvalidationReachesTheFrameInFrameCoordinates)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new CViewContainer(CRect(20, 10, 120, 90));
    auto* v = new LogView(CRect(5, 5, 15, 25), "v", log);
    cont->addView(v);
    f.frame->addView(cont);
    // A full render clears what attaching the views marked dirty, so the checks below start from
    // an empty rectangle.
    f.pf->render(true);
    EXPECT_TRUE(f.pf->getDirtyRect().isEmpty());

    v->invalid();
    // The view's 5,5 to 15,25 is moved by the container's corner at 20,10, which gives 25,15 to
    // 35,35.
    EXPECT_EQ(f.pf->getDirtyRect(), CRect(25, 15, 35, 35));
    f.pf->render();
    EXPECT_TRUE(f.pf->getDirtyRect().isEmpty());

    v->setDirty(true);
    EXPECT_TRUE(v->isDirty());
    // A container reports itself dirty as soon as one of its children is.
    EXPECT_TRUE(cont->isDirty());
    EXPECT_EQ(f.pf->getDirtyRect(), CRect(25, 15, 35, 35));
    log.clear();
    f.pf->render();
    EXPECT_FALSE(v->isDirty());
    EXPECT_EQ(log, (Log {"v draw"}));

    // Moving a view redraws its old and new places.
    v->setViewSize(CRect(50, 50, 60, 60));
    // The new place is 70,60 to 80,70 in the frame. Joined with the old 25,15 to 35,35 it gives
    // one rectangle from 25,15 to 80,70.
    EXPECT_EQ(f.pf->getDirtyRect(), CRect(25, 15, 80, 70));
    f.pf->render();
    // A hidden view draws nothing and is not hit.
    v->setVisible(false);
    log.clear();
    f.pf->render(true);
    EXPECT_TRUE(log.empty());
    // Invalidation is cut at the container's edges.
    v->setVisible(true);
    f.pf->render(true);
    // In the frame this is 110,80 to 220,210, and the container ends at 120,90. The rectangle lies
    // outside the view's own size, so the view's edges don't limit it.
    v->invalidRect(CRect(90, 70, 200, 200));
    EXPECT_EQ(f.pf->getDirtyRect(), CRect(110, 80, 120, 90));
}

TEST(VstguiView, DrawingIsClippedToViewsAndContainers)
{
    Log log;
    OffscreenFrame f(CRect(0, 0, 40, 40));
    f.frame->setBackgroundColor(kWhiteCColor);
    auto* cont = new CViewContainer(CRect(10, 10, 30, 30));
    cont->setBackgroundColor(kBlueCColor);
    // A child reaching out of its container is cut at the container's edge.
    auto* v = new LogView(CRect(10, 10, 40, 40), "v", log);
    cont->addView(v);
    f.frame->addView(cont);
    f.pf->render(true);
    CColor c;
    // The child starts at 20,20 in the frame, so 15,15 shows the container's blue and 25,25 the
    // child's red. The point 35,35 is inside the child's full size but past the container's edge
    // at 30, so the frame's white remains.
    ASSERT_TRUE(f.pf->getPixel(15, 15, c));
    EXPECT_EQ(c, kBlueCColor);
    f.pf->getPixel(25, 25, c);
    EXPECT_EQ(c, kRedCColor);
    f.pf->getPixel(35, 35, c);
    EXPECT_EQ(c, kWhiteCColor);
    // Alpha of a view fades it over the background.
    v->setAlphaValue(0.5f);
    f.pf->render();
    f.pf->getPixel(25, 25, c);
    // Half of red 255 over blue 255 leaves about 127.5 of either; the tolerance of 2 allows for
    // rounding.
    EXPECT_NEAR(c.red, 128, 2);
    EXPECT_NEAR(c.blue, 127, 2);
    // A transparent container draws no background.
    cont->setTransparency(true);
    f.pf->render();
    f.pf->getPixel(15, 15, c);
    // With the blue gone, the white of the frame shows where the child doesn't cover.
    EXPECT_EQ(c, kWhiteCColor);
}

TEST(VstguiView, MouseDownGoesToTopmostChildAndFollowsWithMovesAndUp)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new CViewContainer(CRect(20, 20, 120, 80));
    auto* below = new LogView(CRect(0, 0, 50, 50), "below", log);
    auto* above = new LogView(CRect(10, 10, 60, 40), "above", log);
    cont->addView(below);
    // Views added later lie on top, so above is asked first wherever the two overlap.
    cont->addView(above);
    f.frame->addView(cont);
    log.clear();

    // 35,35 is 15,15 inside the container, a point that both children cover.
    EXPECT_EQ(f.pf->mouseDown(CPoint(35, 35)), kMouseEventHandled);
    // The pressed view is kept as a chain: the frame remembers the container, and the container
    // remembers its child. Moves and the release follow that chain instead of the mouse position.
    EXPECT_EQ(f.frame->getMouseDownView(), cont);
    EXPECT_EQ(cont->getMouseDownView(), above);
    f.pf->mouseMove(CPoint(100, 90), kLButton); // outside: the pressed view still gets the moves
    f.pf->mouseUp(CPoint(100, 90));
    // The point 100,90 is outside the container yet still arrives as 80,70, with the container's
    // corner taken off.
    EXPECT_EQ(log, (Log {"above down 15,15", "above moved 80,70", "above up 80,70"}));
    EXPECT_EQ(cont->getMouseDownView(), nullptr);

    // A view that does not handle the press and is not transparent stops the search.
    log.clear();
    // The default answer is changed on the view itself; the press below stops at it although below
    // would handle it.
    above->downResult = kMouseEventNotHandled;
    EXPECT_EQ(f.pf->mouseDown(CPoint(35, 35)), kMouseEventNotHandled);
    EXPECT_EQ(log, (Log {"above down 15,15"}));
    // A transparent one lets it through to the view below.
    log.clear();
    above->setTransparency(true);
    EXPECT_EQ(f.pf->mouseDown(CPoint(35, 35)), kMouseEventHandled);
    EXPECT_EQ(log, (Log {"above down 15,15", "below down 15,15"}));
    f.pf->mouseUp(CPoint(35, 35));

    // A press that needs no moves or up gets none.
    log.clear();
    below->downResult = kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    above->setMouseEnabled(false);
    // 25,25 is 5,5 in the container, outside above, which begins at 10,10, so below gets the
    // press.
    EXPECT_EQ(f.pf->mouseDown(CPoint(25, 25)), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    f.pf->mouseMove(CPoint(26, 26), kLButton);
    f.pf->mouseUp(CPoint(26, 26));
    EXPECT_EQ(log[0], "below down 5,5");
    // Only releases are counted. A move may still reach the view as ordinary hovering, so the test
    // doesn't demand a log of one line.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.find("up") != std::string::npos; }), 0);
}

TEST(VstguiView, HoverEntersAndExitsOuterFirstAndMovesGoInnermostFirst)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new LogContainer(CRect(20, 20, 120, 80), "box", log);
    auto* v = new LogView(CRect(10, 10, 30, 30), "v", log);
    // An unhandled move is offered on to the outer views; LogContainer doesn't log moves, so the
    // log shows just the inner one.
    v->movedResult = kMouseEventNotHandled;
    cont->addView(v);
    f.frame->addView(cont);
    log.clear();
    f.pf->mouseMove(CPoint(25, 25));
    // 25,25 is 5,5 in the box and misses the child, which starts at 10,10.
    EXPECT_EQ(log, (Log {"box entered"}));
    log.clear();
    f.pf->mouseMove(CPoint(35, 35));
    EXPECT_EQ(log, (Log {"v entered", "v moved 15,15"}));
    log.clear();
    f.pf->mouseMove(CPoint(150, 90));
    // Exits run from the inside out, the reverse of the order in which views are entered.
    EXPECT_EQ(log, (Log {"v exited", "box exited"}));
    log.clear();
    f.pf->mouseMove(CPoint(35, 35));
    // Leaving the window ends the hover of the whole chain, just as moving to an empty place does.
    f.pf->mouseExit();
    EXPECT_EQ(log, (Log {"box entered", "v entered", "v moved 15,15", "v exited", "box exited"}));
}

TEST(VstguiView, WheelGoesToChildUnderMouseWithAxis)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new CViewContainer(CRect(20, 20, 120, 80));
    auto* v = new LogView(CRect(10, 10, 30, 30), "v", log);
    cont->addView(v);
    f.frame->addView(cont);
    log.clear();
    EXPECT_TRUE(f.pf->wheel(CPoint(35, 35), 2.f));
    // Without an axis the wheel call means the vertical one, which the log shows as axis 1;
    // kMouseWheelAxisX shows as 0.
    EXPECT_TRUE(f.pf->wheel(CPoint(35, 35), -1.f, kMouseWheelAxisX));
    EXPECT_FALSE(f.pf->wheel(CPoint(5, 5), 1.f));
    v->wheelResult = false;
    // The view is still asked, so this call adds a log line, but its refusal comes back as false.
    EXPECT_FALSE(f.pf->wheel(CPoint(35, 35), 1.f));
    EXPECT_EQ(log, (Log {"v wheel 15,15 axis 1 2", "v wheel 15,15 axis 0 -1", "v wheel 15,15 axis 1 1"}));

    // The form without an axis answers only the vertical wheel.
    struct Plain : CView
    {
        using CView::CView;
        using CView::onWheel;
        int calls = 0;
        // Overrides the form without an axis and returns true whenever it is reached, since the
        // count is then at least 1. A false result below therefore means that the call never got
        // here.
        bool onWheel(const CPoint&, const float&, const CButtonState&) override { return ++calls > 0; }
    };
    auto* p = new Plain(CRect(150, 0, 200, 50));
    f.frame->addView(p);
    EXPECT_TRUE(f.pf->wheel(CPoint(160, 10), 1.f, kMouseWheelAxisY));
    EXPECT_FALSE(f.pf->wheel(CPoint(160, 10), 1.f, kMouseWheelAxisX));
    EXPECT_EQ(p->calls, 1);
}

TEST(VstguiView, GetViewAtAndCoordinateConversion)
{
    Log log;
    OffscreenFrame f;
    auto* outer = new CViewContainer(CRect(20, 20, 120, 80));
    auto* inner = new CViewContainer(CRect(10, 10, 60, 50));
    auto* v = new LogView(CRect(5, 5, 15, 15), "v", log);
    inner->addView(v);
    outer->addView(inner);
    f.frame->addView(outer);
    // Without the second argument the search stops at the frame's direct children.
    EXPECT_EQ(f.frame->getViewAt(CPoint(36, 36)), outer);
    // 36,36 becomes 16,16 in outer and 6,6 in inner, which falls inside v at 5,5 to 15,15.
    EXPECT_EQ(f.frame->getViewAt(CPoint(36, 36), true), v);
    // 32,32 ends up as 2,2 in inner and misses v, so the container itself is the answer.
    EXPECT_EQ(f.frame->getViewAt(CPoint(32, 32), true), inner);
    EXPECT_EQ(f.frame->getViewAt(CPoint(5, 5), true), nullptr);
    v->setVisible(false);
    // A hidden view is passed over, and the search ends at its parent.
    EXPECT_EQ(f.frame->getViewAt(CPoint(36, 36), true), inner);
    v->setVisible(true);

    CPoint p(0, 0);
    v->localToFrame(p); // v's parent coordinates are inner's
    // The corners of inner and outer add up: 10 and 20 give 30 on both axes. The view's own
    // position is not part of the sum.
    EXPECT_EQ(p, CPoint(30, 30));
    v->frameToLocal(p);
    EXPECT_EQ(p, CPoint(0, 0));
    CRect r = v->getViewSize();
    v->localToFrame(r);
    EXPECT_EQ(r, CRect(35, 35, 45, 45));
    // The visible size is cut by the ancestors.
    v->setViewSize(CRect(40, 30, 80, 60));
    // inner is 50 wide and 40 high, so v is cut from 80,60 to 50,40. The result stays in the
    // coordinates of v's parent.
    EXPECT_EQ(v->getVisibleViewSize(), CRect(40, 30, 50, 40));
}

TEST(VstguiView, MessagesReachEveryViewOfTheFrame)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new CViewContainer(CRect(0, 0, 50, 50));
    cont->addView(new LogView(CRect(0, 0, 10, 10), "a", log));
    f.frame->addView(cont);
    f.frame->addView(new LogView(CRect(60, 0, 70, 10), "b", log));
    // Leaves the dirty rectangle empty, so that the check after the first message shows that an
    // ordinary message causes no redraw.
    f.pf->render(true);
    log.clear();
    f.frame->onMessage("preset loaded");
    // The container hands the message on to its child before the frame moves on to b.
    EXPECT_EQ(log, (Log {"a message preset loaded", "b message preset loaded"}));
    // "attached" and "text size changed" make views redraw.
    EXPECT_TRUE(f.pf->getDirtyRect().isEmpty());
    f.frame->onMessage("text size changed");
    EXPECT_FALSE(f.pf->getDirtyRect().isEmpty());
}

TEST(VstguiView, FocusMovesWithLooseAndTakeAndKeysFollowIt)
{
    Log log;
    OffscreenFrame f;
    auto* a = new LogView(CRect(0, 0, 10, 10), "a", log);
    auto* b = new LogView(CRect(20, 0, 30, 10), "b", log);
    a->setWantsFocus(true);
    f.frame->addView(a);
    f.frame->addView(b);
    log.clear();
    f.frame->setFocusView(a);
    EXPECT_EQ(f.frame->getFocusView(), a);
    // Although b gets no takeFocus, it does become the focus view: the keys below go to it, and it
    // is later told looseFocus.
    f.frame->setFocusView(b); // b does not want the focus: a loses it, b gets no takeFocus
    EXPECT_EQ(log, (Log {"a takeFocus", "a looseFocus"}));
    log.clear();
    // b still answers -1, so the frame reports the key as unused; the log shows that b was asked.
    // The number 120 is the character code of 'x'.
    EXPECT_FALSE(f.pf->keyDown('x'));
    b->keyResult = 1;
    EXPECT_TRUE(f.pf->keyDown('y'));
    EXPECT_EQ(log, (Log {"b key 120", "b key 121"}));
    // Clicking a view that wants the focus gives it the focus.
    log.clear();
    f.pf->mouseDown(CPoint(5, 5));
    f.pf->mouseUp(CPoint(5, 5));
    EXPECT_EQ(f.frame->getFocusView(), a);
    // The focus changes before the press is delivered. The view is entered only after the release,
    // when hovering is brought up to date again.
    EXPECT_EQ(log, (Log {"b looseFocus", "a takeFocus", "a down 5,5", "a up 5,5", "a entered"}));
    // A removed focus view leaves the frame without focus.
    f.frame->removeView(a);
    EXPECT_EQ(f.frame->getFocusView(), nullptr);
}

TEST(VstguiView, ModalViewTakesTheMouseAndKeys)
{
    Log log;
    OffscreenFrame f;
    // Covers the whole frame, so a press outside the dialog would reach it if the modal view
    // didn't block it.
    auto* back = new LogView(CRect(0, 0, 200, 100), "back", log);
    f.frame->addView(back);
    auto* dialog = new LogView(CRect(50, 20, 150, 80), "dialog", log);
    EXPECT_TRUE(f.frame->setModalView(dialog));
    EXPECT_EQ(f.frame->getModalView(), dialog);
    // The frame refuses this view and takes no reference, so makeOwned releases it at the end of
    // the test.
    auto other = makeOwned<LogView>(CRect(0, 0, 1, 1), "other", log);
    EXPECT_FALSE(f.frame->setModalView(other)); // one modal view at a time
    log.clear();
    EXPECT_EQ(f.pf->mouseDown(CPoint(10, 10)), kMouseEventNotHandled); // outside the modal view: nobody
    EXPECT_EQ(f.pf->mouseDown(CPoint(60, 30)), kMouseEventHandled);
    f.pf->mouseUp(CPoint(60, 30));
    f.pf->keyDown('k');
    // The dialog is a direct child of the frame, whose corner is at 0,0, so its points equal the
    // frame's. Nothing from the first press appears, not even for back.
    EXPECT_EQ(log, (Log {"dialog down 60,30", "dialog up 60,30", "dialog entered", "dialog key 107"}));
    // Ending the modal state hands the view back to the caller.
    dialog->remember();
    EXPECT_TRUE(f.frame->setModalView(nullptr));
    EXPECT_FALSE(f.frame->isChild(dialog));
    // One reference is the caller's original, handed back when the modal state ended, and the
    // other comes from remember. Both have to be released, hence the two forgets.
    EXPECT_EQ(dialog->getNbReference(), 2);
    dialog->forget();
    dialog->forget();
}

TEST(VstguiView, DroppedFilesReachTheViewUnderTheMouse)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new CViewContainer(CRect(20, 20, 120, 80));
    cont->addView(new LogView(CRect(10, 10, 40, 40), "target", log));
    f.frame->addView(cont);
    log.clear();
    EXPECT_TRUE(f.pf->dropFiles({"/tmp/a.wav", "/tmp/b.wav"}, CPoint(35, 35)));
    // dragEnter sees the whole package of two files, while LogView reads only the first one on the
    // drop. A drop that lands brings no dragLeave.
    EXPECT_EQ(log, (Log {"target dragEnter 2", "target drop /tmp/a.wav at 15,15 file"}));
    log.clear();
    // No view lies under 5,5, so the drop is refused and nothing is logged.
    EXPECT_FALSE(f.pf->dropFiles({"/tmp/c.wav"}, CPoint(5, 5)));
    EXPECT_TRUE(log.empty());
}

TEST(VstguiView, AttributesAndTooltipAfterHoverDelay)
{
    constexpr CViewAttributeID kTestAttr = 0x74657374;
    OffscreenFrame f;
    auto* v = new CView(CRect(10, 10, 50, 50));
    const char data[] = "abc";
    // The length of 4 includes the terminating zero of "abc", which is why the copy read back can
    // be compared as a C string.
    EXPECT_TRUE(v->setAttribute(kTestAttr, 4, data));
    uint32_t size = 0;
    EXPECT_TRUE(v->getAttributeSize(kTestAttr, size));
    EXPECT_EQ(size, 4u);
    char out[8] = {};
    uint32_t written = 0;
    EXPECT_FALSE(v->getAttribute(kTestAttr, 2, out, written)); // no room
    EXPECT_TRUE(v->getAttribute(kTestAttr, sizeof(out), out, written));
    EXPECT_STREQ(out, "abc");
    EXPECT_TRUE(v->removeAttribute(kTestAttr));
    EXPECT_FALSE(v->getAttributeSize(kTestAttr, size));

    v->setTooltipText("Cutoff\nFilter cutoff\n");
    f.frame->addView(v);
    f.frame->setTooltipDelay(500);
    // These ticks are the frame's own time, by which the tooltip delay is measured. They are
    // separate from the run loop's clock, which decides when timers fire.
    f.pf->setTicks(1000);
    f.pf->mouseMove(CPoint(20, 20));
    uint64_t now = uint64_t(1) << 40; // every timer is due
    // The clock advances by 1000 at each reading, so a timer is due again on every processTimers
    // call. What remains under test is the delay: the mouse came to rest at 1000, so with 500 to
    // wait 1400 is too early and 1600 is late enough.
    CRunLoop::instance().setClock([&now] { return now += 1000; });
    f.pf->setTicks(1400);
    CRunLoop::instance().processTimers();
    EXPECT_EQ(f.pf->getTooltip(), "");
    f.pf->setTicks(1600);
    CRunLoop::instance().processTimers();
    // The clock function refers to a local variable and the loop outlives this test, so it has to
    // be taken out before the test returns.
    CRunLoop::instance().setClock(nullptr);
    EXPECT_EQ(f.pf->getTooltip(), "Cutoff\nFilter cutoff\n");
    f.pf->mouseDown(CPoint(20, 20));
    // A press takes the tooltip away at once.
    EXPECT_EQ(f.pf->getTooltip(), "");
}

TEST(VstguiView, VisibilitySweepHidesViewsWhollyInsideRect)
{
    Log log;
    OffscreenFrame f;
    auto* cont = new CViewContainer(CRect(0, 0, 100, 100));
    auto* inside = new LogView(CRect(20, 20, 40, 40), "in", log);
    auto* across = new LogView(CRect(45, 20, 70, 40), "across", log);
    cont->addView(inside);
    cont->addView(across);
    f.frame->addView(cont);
    auto* dialog = new LogView(CRect(10, 10, 60, 60), "dialog", log);
    f.frame->addView(dialog);
    // The first argument is left alone, although it lies wholly inside the rectangle itself. The
    // view across reaches 70, past the edge at 60, and the container is larger than the rectangle,
    // so both stay visible.
    f.frame->setVisibilityInRect(dialog, CRect(10, 10, 60, 60), false);
    EXPECT_FALSE(inside->isVisible());
    EXPECT_TRUE(across->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(cont->isVisible());
    // The same rectangle undoes the hiding, as it is again checked against the views' positions.
    f.frame->setVisibilityInRect(dialog, CRect(10, 10, 60, 60), true);
    EXPECT_TRUE(inside->isVisible());
}

TEST(VstguiView, ZoomScalesWindowPixelsAndEvents)
{
    Log log;
    OffscreenFrame f(CRect(0, 0, 50, 50));
    auto* v = new LogView(CRect(10, 10, 20, 20), "v", log);
    f.frame->addView(v);
    f.frame->setZoom(2.0);
    CRect size;
    f.pf->getSize(size);
    // Zoom enlarges the window, not the frame's coordinates: 50 by 50 becomes 100 by 100 pixels.
    EXPECT_EQ(size, CRect(0, 0, 100, 100));
    f.pf->render(true);
    CColor c;
    // getPixel takes frame points, so 15,15 is inside the view. As a window pixel it would be
    // frame point 7.5,7.5, outside the view.
    f.pf->getPixel(15, 15, c);
    EXPECT_EQ(c, kRedCColor);
    EXPECT_EQ(f.pf->getBitmap()->getPlatformBitmap()->getPixelWidth(), 100);
    f.pf->mouseDown(CPoint(30, 30)); // window pixels: frame point 15,15
    EXPECT_EQ(log.back(), "v down 15,15");
}

// ---- controls

namespace {
// Records listener calls in order. Values pass through std::to_string and so show six decimals, as
// in "0.700000".
struct ListenerLog : IControlListener
{
    Log log;
    void valueChanged(CControl* c) override { log.push_back("changed " + std::to_string(c->getValue())); }
    void controlBeginEdit(CControl*) override { log.push_back("begin"); }
    void controlEndEdit(CControl*) override { log.push_back("end"); }
    void controlTagWillChange(CControl* c) override { log.push_back("tag will " + std::to_string(c->getTag())); }
    void controlTagDidChange(CControl* c) override { log.push_back("tag did " + std::to_string(c->getTag())); }
    int32_t controlModifierClicked(CControl*, CButtonState b) override
    {
        log.push_back("modifier " + std::to_string(static_cast<int32_t>(b)));
        return 0;
    }
};
} // namespace

TEST(VstguiControl, ValueRangeDefaultsAndClamping)
{
    ListenerLog l;
    auto c = makeOwned<CControl>(CRect(0, 0, 10, 10), &l, 7);
    EXPECT_EQ(c->getTag(), 7);
    EXPECT_FLOAT_EQ(c->getMin(), 0);
    EXPECT_FLOAT_EQ(c->getMax(), 1);
    // The minimum stays 0, so the range is now 0 to 10; 12 is cut to 10 and -3 to 0.
    c->setMax(10);
    c->setValue(12);
    EXPECT_FLOAT_EQ(c->getValue(), 10);
    c->setValue(-3);
    EXPECT_FLOAT_EQ(c->getValue(), 0);
    c->setValueNormalized(0.25f);
    // A quarter of the range from 0 to 10 is 2.5.
    EXPECT_FLOAT_EQ(c->getValue(), 2.5f);
    EXPECT_FLOAT_EQ(c->getValueNormalized(), 0.25f);
    c->setMax(2);
    // The value is still 2.5 from before, above the new maximum; bounceValue pulls it back to 2.
    c->bounceValue();
    EXPECT_FLOAT_EQ(c->getValue(), 2);
    c->setWheelInc(1.f / 127);
    EXPECT_FLOAT_EQ(c->getWheelInc(), 1.f / 127);
    c->setOldValue(0.3f);
    EXPECT_FLOAT_EQ(c->getOldValue(), 0.3f);
    EXPECT_TRUE(l.log.empty()); // setValue alone tells the listener nothing

    c->setTag(9);
    // The first call still sees the old tag and the second the new one, so a listener can drop one
    // and take up the other.
    EXPECT_EQ(l.log, (Log {"tag will 7", "tag did 9"}));
}

TEST(VstguiControl, EditGesturesAreCountedAndDefaultValueClick)
{
    ListenerLog l;
    auto c = makeOwned<CControl>(CRect(0, 0, 10, 10), &l, 1);
    c->beginEdit();
    // Gestures nest: the listener hears begin for the first call and end when the count returns to
    // 0.
    c->beginEdit();
    EXPECT_TRUE(c->isEditing());
    c->setValue(0.7f);
    // This call tells the listener; setValue before it changes the value silently.
    c->valueChanged();
    c->endEdit();
    EXPECT_TRUE(c->isEditing());
    c->endEdit();
    c->endEdit(); // one too many changes nothing
    EXPECT_FALSE(c->isEditing());
    EXPECT_EQ(l.log, (Log {"begin", "changed 0.700000", "end"}));

    l.log.clear();
    c->setDefaultValue(0.2f);
    EXPECT_FALSE(c->checkDefaultValue(kLButton));
    EXPECT_FALSE(c->checkDefaultValue(kRButton | kControl));
    // Only the left button together with Control resets the value. The reset is a complete gesture
    // of its own, with begin, change and end.
    EXPECT_TRUE(c->checkDefaultValue(kLButton | kControl));
    EXPECT_FLOAT_EQ(c->getValue(), 0.2f);
    EXPECT_EQ(l.log, (Log {"begin", "changed 0.200000", "end"}));
}

TEST(VstguiControl, ModifierClicksAreOfferedToTheListener)
{
    ListenerLog l;
    OffscreenFrame f;
    f.frame->addView(new CControl(CRect(0, 0, 10, 10), &l, 1));
    f.pf->mouseDown(CPoint(5, 5), kLButton);
    EXPECT_TRUE(l.log.empty());
    f.pf->mouseDown(CPoint(5, 5), kRButton);
    // A plain left press isn't offered to the listener. The 8 is kRButton as an integer.
    EXPECT_EQ(l.log, (Log {"modifier 8"}));
}

// ---- text entry

namespace {
// Stands in for a view that owns the text while a platform edit changes it. The edit asks for
// colours, font, size and limits through the callback, and the text comes back when the focus is
// lost. log, changes and the public switches let a test watch and steer the exchange.
class EditHost : public CView, public IPlatformTextEditCallback
{
public:
    explicit EditHost(const CRect& r) : CView(r) {}
    CColor platformGetBackColor() const override { return kWhiteCColor; }
    CColor platformGetFontColor() const override { return kBlackCColor; }
    CFontRef platformGetFont() const override { return kNormalFont; }
    CHoriTxtAlign platformGetHoriTxtAlign() const override { return kLeftText; }
    UTF8StringPtr platformGetText() const override { return text.c_str(); }
    CRect platformGetSize() const override
    {
        // A local copy is needed because localToFrame changes the rectangle it is given. The edit
        // works in frame coordinates.
        CRect r = getViewSize();
        return localToFrame(r);
    }
    CRect platformGetVisibleSize() const override { return platformGetSize(); }
    CPoint platformGetTextInset() const override { return {2, 2}; }
    void platformLooseFocus(bool returnPressed) override
    {
        log.push_back(std::string("loose ") + (returnPressed ? "return" : "other"));
        // With no edit open this does nothing more than log, so a second call doesn't release the
        // edit twice.
        if (edit)
        {
            // The text has to be copied before forget, which may delete the edit.
            text = edit->getText();
            edit->forget();
            edit = nullptr;
        }
    }
    bool platformOnKeyDown(const VstKeyCode& key) override
    {
        log.push_back("key " + std::to_string(key.virt));
        if (key.virt == VKEY_ESCAPE && escapeRestores && edit)
        {
            // The old text goes into the edit first, because platformLooseFocus reads the edit
            // back into text. Without this step the abandoned typing would be kept.
            edit->setText(text.c_str());
            platformLooseFocus(false);
            return true;
        }
        return false;
    }
    void platformTextDidChange() override { ++changes; }
    bool platformIsMultiLine() override { return multiLine; }
    int32_t platformGetMaxChars() override { return maxChars; }
    bool platformIsNumeric() override { return numeric; }

    // The returned edit carries a reference that this host must release, which platformLooseFocus
    // does.
    void open() { edit = getFrame()->getPlatformFrame()->createPlatformTextEdit(this); }

    IPlatformTextEdit* edit {nullptr};
    std::string text;
    Log log;
    int changes {0};
    bool multiLine {false};
    int32_t maxChars {255};
    bool numeric {false};
    bool escapeRestores {false};
};
} // namespace

TEST(VstguiTextEdit, TypingEditingAndReturnEndTheEntry)
{
    OffscreenFrame f;
    auto* host = new EditHost(CRect(10, 10, 110, 30));
    f.frame->addView(host);
    host->text = "ab";
    host->open();
    ASSERT_NE(host->edit, nullptr);
    EXPECT_EQ(host->edit->getText(), "ab");
    // é is two bytes in UTF-8 but counts as one character, so a single Backspace below removes it
    // whole.
    f.pf->typeText("cé");
    EXPECT_EQ(host->edit->getText(), "abcé");
    f.pf->keyDown(0, VKEY_BACK);
    f.pf->keyDown(0, VKEY_LEFT);
    f.pf->keyDown(0, VKEY_LEFT);
    f.pf->typeText("X");
    f.pf->keyDown(0, VKEY_END);
    f.pf->keyDown(0, VKEY_HOME);
    f.pf->keyDown(0, VKEY_DELETE);
    // Backspace leaves "abc", two steps left put the caret after a, and X makes "aXbc". Home and
    // Delete then remove the a.
    EXPECT_EQ(host->edit->getText(), "Xbc");
    // One change for each of c, é, Backspace, X and Delete; moving the caret changes nothing.
    EXPECT_EQ(host->changes, 5);
    f.pf->render(true); // the edit draws over the view without trouble
    f.pf->keyDown(0, VKEY_RETURN);
    EXPECT_EQ(host->text, "Xbc");
    EXPECT_EQ(host->edit, nullptr);
    // Return is offered to the host first and ends the entry because the host doesn't use it. The
    // earlier editing keys aren't in the log, as the edit dealt with them itself.
    EXPECT_EQ(host->log, (Log {"key 4", "loose return"}));
    EXPECT_EQ(f.frame->getActiveTextEdit(), nullptr);
}

TEST(VstguiTextEdit, ReplacedEntryOutlivesTheFrame)
{
    auto* host = new EditHost(CRect(0, 0, 50, 20));
    IPlatformTextEdit* first = nullptr;
    {
        OffscreenFrame f;
        f.frame->addView(host);
        // Keeps the host alive after the frame has dropped its own reference, since both edits
        // still hold it as their callback.
        host->remember();
        first = f.frame->getPlatformFrame()->createPlatformTextEdit(host);
        host->open(); // a second entry replaces the first
        // The frame knows only the newer edit, yet first remains a valid object until its own
        // reference is released.
        EXPECT_EQ(f.frame->getActiveTextEdit(), static_cast<CDrawnTextEdit*>(host->edit));
    }
    // Both entries are released after the frame is gone, without touching it.
    first->forget();
    host->edit->forget();
    host->edit = nullptr;
    host->forget();
}

TEST(VstguiTextEdit, LimitsNumbersMultiLineEscapeAndClickOutside)
{
    OffscreenFrame f;
    auto* host = new EditHost(CRect(10, 10, 110, 30));
    f.frame->addView(host);
    host->maxChars = 3;
    host->numeric = true;
    host->open();
    f.pf->typeText("1a2.5-");
    // The a is refused as not numeric. "12." then fills the limit of three characters, so 5 and -
    // find no room.
    EXPECT_EQ(host->edit->getText(), "12.");
    host->platformLooseFocus(false);

    host->text = "";
    host->maxChars = 255;
    host->numeric = false;
    host->multiLine = true;
    host->open();
    f.pf->typeText("one");
    // In a multi-line entry Return adds a line end instead of closing the edit.
    f.pf->keyDown(0, VKEY_RETURN);
    f.pf->typeText("two");
    EXPECT_EQ(host->edit->getText(), "one\ntwo");
    f.pf->render(true);
    // A click outside ends the entry without Return.
    host->log.clear();
    // The host ends at 110,30, so 150,80 is outside it. The typed text is kept, as the line after
    // the log check shows.
    f.pf->mouseDown(CPoint(150, 80));
    EXPECT_EQ(host->log, (Log {"loose other"}));
    EXPECT_EQ(host->text, "one\ntwo");

    // Escape reaches the view, which restores its text.
    host->multiLine = false;
    host->escapeRestores = true;
    host->open();
    f.pf->typeText("zzz");
    // The host puts "one\ntwo" back before it closes the edit, so "zzz" is lost.
    f.pf->keyDown(0, VKEY_ESCAPE);
    EXPECT_EQ(host->text, "one\ntwo");
    EXPECT_EQ(host->edit, nullptr);
}

// Ctrl+A selects the whole text: a typed value replaces it, Backspace clears it, an arrow key
// ends the selection and typing goes on at the caret.
TEST(VstguiTextEdit, ControlASelectsAllAndWhatIsTypedReplacesIt)
{
    OffscreenFrame f;
    auto* host = new EditHost(CRect(10, 10, 110, 30));
    f.frame->addView(host);
    host->text = "0.504";
    host->open();
    f.pf->keyDown('a', 0, MODIFIER_CONTROL);
    EXPECT_TRUE(static_cast<CDrawnTextEdit*>(host->edit)->isAllSelected());
    f.pf->render(true);
    // The first digit replaces the selected text and ends the selection; the other two are added
    // after it.
    f.pf->typeText("440");
    EXPECT_EQ(host->edit->getText(), "440");
    f.pf->keyDown('a', 0, MODIFIER_CONTROL);
    f.pf->keyDown(0, VKEY_BACK);
    EXPECT_EQ(host->edit->getText(), "");
    f.pf->typeText("12");
    f.pf->keyDown('a', 0, MODIFIER_CONTROL);
    // End drops the selection and leaves the caret behind "12". Had the text still been selected,
    // 3 would have replaced it.
    f.pf->keyDown(0, VKEY_END);
    f.pf->typeText("3");
    EXPECT_EQ(host->edit->getText(), "123");
    host->platformLooseFocus(false);
}

// ---- dropdown

namespace {
// A menu with a plain reference count that starts at 1 for its creator. It takes over one
// reference to each item and releases it when destroyed. The numbers it reports are public, so a
// test sets them directly.
class TestMenu : public IDropdownMenu
{
public:
    explicit TestMenu(std::vector<CDropdownMenuItem*> items) : m_items(std::move(items)) {}
    ~TestMenu() override
    {
        for (auto* i : m_items)
            i->forget();
    }
    int32_t getDropdownStyle() const override { return style; }
    int32_t getNbEntries() const override { return static_cast<int32_t>(m_items.size()); }
    CDropdownMenuItem* getEntry(int32_t index) const override
    {
        return index >= 0 && index < getNbEntries() ? m_items[index] : nullptr;
    }
    int32_t getCurrentIndex() const override { return current; }
    int32_t getItemsPerColumn() const override { return perColumn; }
    int32_t getPrefixNumbers() const override { return prefix; }
    CRect getDropdownRect() const override { return CRect(10, 10, 60, 25); }
    void rememberMenu() override { ++refs; }
    void forgetMenu() override
    {
        // Menus that a test keeps on the stack must not reach this point, so calls to rememberMenu
        // and forgetMenu have to balance for them.
        if (--refs == 0)
            delete this;
    }

    // A current of -1 marks no entry.
    int32_t style {0}, current {-1}, perColumn {0}, prefix {0}, refs {1};

private:
    std::vector<CDropdownMenuItem*> m_items;
};

CDropdownMenuItem* Separator()
{
    auto* i = new CDropdownMenuItem("-");
    i->setIsSeparator();
    return i;
}
} // namespace

TEST(VstguiDropdown, RowsNumberedThroughSeparators)
{
    TestMenu menu({new CDropdownMenuItem("A", 0), Separator(), new CDropdownMenuItem("B", 1)});
    menu.prefix = 3;
    int32_t counter = 0;
    // The counter hands out the row ids and is left at the next free one: three rows from 0 leave
    // it at 3.
    CNativeMenu native = CNativeMenu::build(&menu, counter);
    ASSERT_EQ(native.rows.size(), 3u);
    EXPECT_EQ(native.rows[0].text, "01 A"); // mode 3: two digits
    EXPECT_TRUE(native.rows[1].separator);
    // The separator uses up a number and an id although it shows neither, so B is 03 with id 2.
    // This keeps ids of the top menu equal to item indices.
    EXPECT_EQ(native.rows[2].text, "03 B");
    EXPECT_EQ(native.rows[2].id, 2);
    EXPECT_EQ(counter, 3);
    IDropdownMenu* chosen = nullptr;
    int32_t index = -1;
    // The way back from an id to a menu and index; it has to count rows exactly as build does.
    ASSERT_TRUE(CNativeMenu::findMenuForId(&menu, 2, chosen, index));
    EXPECT_EQ(chosen, &menu);
    EXPECT_EQ(index, 2);
}

TEST(VstguiDropdown, SubMenusGetTheFollowingIdRanges)
{
    auto* sub = new TestMenu({new CDropdownMenuItem("s0", 0), new CDropdownMenuItem("s1", 1),
                              new CDropdownMenuItem("s2", 2), new CDropdownMenuItem("s3", 3)});
    auto* subItem = new CDropdownMenuItem("Sub", sub);
    // The item takes its own reference, next to the one the test still holds.
    EXPECT_EQ(sub->refs, 2);
    TestMenu menu({new CDropdownMenuItem("A", 0), subItem, new CDropdownMenuItem("C", 2)});
    int32_t counter = 0;
    CNativeMenu native = CNativeMenu::build(&menu, counter);
    // The top menu claims ids 0 to 2 for all its rows before the submenu gets 3 to 6, so the next
    // free id is 7.
    EXPECT_EQ(counter, 7);
    ASSERT_TRUE(native.rows[1].hasSubmenu);
    // A row that opens a submenu can't be chosen itself. It has no id, but its place 1 stays
    // reserved, and C after it keeps 2.
    EXPECT_EQ(native.rows[1].id, -1);
    ASSERT_EQ(native.rows[1].submenu.size(), 4u);
    EXPECT_EQ(native.rows[1].submenu[0].id, 3);
    EXPECT_EQ(native.rows[1].submenu[3].id, 6);
    EXPECT_EQ(native.rows[2].id, 2);

    struct Case
    {
        int32_t id;
        IDropdownMenu* menu;
        int32_t index;
    };
    // Id 5 lies in the submenu's range, which starts at 3, so its index there is 2.
    for (const Case& c : {Case {0, &menu, 0}, Case {2, &menu, 2}, Case {5, sub, 2}, Case {6, sub, 3}})
    {
        IDropdownMenu* chosen = nullptr;
        int32_t index = -1;
        ASSERT_TRUE(CNativeMenu::findMenuForId(&menu, c.id, chosen, index)) << c.id;
        EXPECT_EQ(chosen, c.menu) << c.id;
        EXPECT_EQ(index, c.index) << c.id;
    }
    IDropdownMenu* chosen = nullptr;
    int32_t index = -1;
    // 7 is one past the last id, and -1 is what a dismissed menu gives; neither leads to an entry.
    EXPECT_FALSE(CNativeMenu::findMenuForId(&menu, 7, chosen, index));
    EXPECT_FALSE(CNativeMenu::findMenuForId(&menu, -1, chosen, index));
    sub->forgetMenu(); // the test's own reference; the item keeps one
    EXPECT_EQ(sub->refs, 1);
}

TEST(VstguiDropdown, ColumnsChecksAndFlags)
{
    std::vector<CDropdownMenuItem*> items;
    for (int i = 0; i < 20; ++i)
        items.push_back(new CDropdownMenuItem(std::string("i").append(std::to_string(i)).c_str(), i));
    items[3]->setChecked();
    items[4]->setEnabled(false);
    items[5]->setIsTitle();
    TestMenu menu(items);
    menu.perColumn = 8;
    menu.style = 1 | (1 << 10);
    menu.current = 7;
    int32_t counter = 0;
    CNativeMenu native = CNativeMenu::build(&menu, counter);
    // Twenty items at eight a column make three columns, beginning at rows 0, 8 and 16. The first
    // needs no break.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(native.rows[i].columnBreak, i == 8 || i == 16) << i;
    EXPECT_TRUE(native.rows[3].checked);
    // Item 7 was not checked by itself; it shows a mark because it is the current entry.
    EXPECT_TRUE(native.rows[7].checked);
    EXPECT_FALSE(native.rows[6].checked);
    EXPECT_TRUE(native.rows[4].disabled);
    EXPECT_TRUE(native.rows[5].title);

    std::vector<CDropdownMenuItem*> many;
    for (int i = 0; i < 160; ++i)
        many.push_back(new CDropdownMenuItem("x", i));
    TestMenu big(many);
    big.perColumn = 8;
    counter = 0;
    native = CNativeMenu::build(&big, counter);
    // At eight a column 160 items would need twenty columns. This menu, which also keeps style 0,
    // is built as a single column.
    for (const auto& row : native.rows)
        EXPECT_FALSE(row.columnBreak);
}

TEST(VstguiDropdown, PopupThroughPlatformFrameReturnsMenuAndIndex)
{
    OffscreenFrame f;
    auto* sub = new TestMenu({new CDropdownMenuItem("s0", 0), new CDropdownMenuItem("s1", 1)});
    TestMenu menu({new CDropdownMenuItem("A", 0), new CDropdownMenuItem("Sub", sub)});
    // The item keeps the submenu alive, so comparing the result with sub further down remains
    // valid.
    sub->forgetMenu();
    auto dropdown = SharedPointer<IPlatformDropdown>::adopt(f.frame->getPlatformFrame()->createPlatformDropdown());
    ASSERT_TRUE(dropdown);

    const CNativeMenu* seen = nullptr;
    // The handler takes the place of a user's choice: it receives the built menu and returns the
    // id of a row.
    PlatformHooks::menuHandler() = [&seen](const CNativeMenu& m) {
        seen = &m;
        // The top menu has ids 0 and 1, the submenu 2 and 3, so this returns 3, the entry "s1".
        return m.rows[1].submenu[1].id;
    };
    PlatformDropdownResult r = dropdown->popup(&menu);
    // Used only as a sign that the handler ran. The menu it points to belongs to the popup call
    // and isn't read afterwards.
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(r.menu, sub);
    EXPECT_EQ(r.index, 1);

    PlatformHooks::menuHandler() = [](const CNativeMenu&) { return -1; };
    r = dropdown->popup(&menu);
    // After a dismissed menu the index is 0, which could also be a real entry, so callers have to
    // test the menu for null.
    EXPECT_EQ(r.menu, nullptr);
    EXPECT_EQ(r.index, 0);
    PlatformHooks::menuHandler() = nullptr;
}

TEST(VstguiDropdown, MenuItemFieldsAndCopies)
{
    auto* icon = new CBitmap(4, 4);
    CDropdownMenuItem item("Title", "k", kShift, icon, CDropdownMenuItem::kChecked);
    EXPECT_EQ(icon->getNbReference(), 2);
    EXPECT_EQ(item.getKeycode(), "k");
    // Setting a virtual key clears the character key, so an item has one kind of shortcut at a
    // time.
    item.setVirtualKey(VKEY_F1, kControl);
    EXPECT_EQ(item.getKeycode(), "");
    EXPECT_EQ(item.getVirtualKeyCode(), VKEY_F1);
    EXPECT_TRUE(item.isChecked());
    item.setChecked(false);
    item.setEnabled(false);
    // Clearing the check removes only its own bit, which leaves the disabled flag alone.
    EXPECT_EQ(item.getFlags(), CDropdownMenuItem::kDisabled);
    EXPECT_EQ(item.getTag(), -1);
    {
        CDropdownMenuItem copy(item);
        EXPECT_EQ(copy.getTitle(), "Title");
        // A copy shares the bitmap and takes one more reference, which goes when the inner block
        // ends.
        EXPECT_EQ(icon->getNbReference(), 3);
    }
    EXPECT_EQ(icon->getNbReference(), 2);
    // Releases the test's own reference; the item holds the last one until it goes out of scope.
    icon->forget();
}

// ---- timers and the run loop

TEST(VstguiTimer, FiresOnTheRunLoopAndNotifiesItsTarget)
{
    uint64_t now = 1000;
    CRunLoop& loop = CRunLoop::instance();
    // With time moved by hand, a timer comes due exactly when the test says so, without sleeping.
    loop.setClock([&now] { return now; });
    struct Target : CBaseObject
    {
        int ticks = 0;
        CMessageResult notify(CBaseObject*, IdStringPtr msg) override
        {
            if (std::strcmp(msg, "timer fired") == 0)
                ++ticks;
            return kMessageNotified;
        }
    } target;
    auto timer = SharedPointer<CVSTGUITimer>::adopt(new CVSTGUITimer(&target, 50, true));
    int calls = 0;
    auto lambdaTimer = SharedPointer<CVSTGUITimer>::adopt(new CVSTGUITimer([&calls](CVSTGUITimer*) { ++calls; }, 20));
    loop.processTimers();
    EXPECT_EQ(target.ticks, 0);
    now += 50;
    loop.processTimers();
    EXPECT_EQ(target.ticks, 1);
    // Two periods of 20 fit into the 50 that passed, yet the timer fires once: missed periods
    // aren't made up.
    EXPECT_EQ(calls, 1);
    timer->stop();
    now += 100;
    loop.processTimers();
    EXPECT_EQ(target.ticks, 1);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(timer->start());
    // A running timer refuses a second start, so it isn't registered twice.
    EXPECT_FALSE(timer->start());
    lambdaTimer = nullptr; // destroying a timer unregisters it
    now += 100;
    loop.processTimers();
    EXPECT_EQ(calls, 2);
    // The timer ran again from the moment of its restart. It fires once although 100 covers two of
    // its periods.
    EXPECT_EQ(target.ticks, 2);
    timer = nullptr;
    loop.setClock(nullptr);
}

TEST(VstguiTimer, InstalledRunLoopReceivesTimers)
{
    struct HostLoop : IRunLoop
    {
        std::map<uint64_t, TimerCallback> timers;
        uint64_t registerTimer(uint32_t, TimerCallback cb) override
        {
            // The size is read before the new entry is added, so the first id is 1, and the size
            // afterwards equals that id. This numbering is enough for the single timer registered
            // here.
            timers[timers.size() + 1] = std::move(cb);
            return timers.size();
        }
        void unregisterTimer(uint64_t id) override { timers.erase(id); }
        uint64_t registerFileDescriptor(int, FileDescriptorCallback) override { return 1; }
        void unregisterFileDescriptor(uint64_t) override {}
    } host;
    IRunLoop::install(&host);
    int calls = 0;
    {
        CVSTGUITimer t([&calls](CVSTGUITimer*) { ++calls; }, 10);
        ASSERT_EQ(host.timers.size(), 1u);
        // Calls the registered function directly, as a host's loop would when the time is up.
        host.timers.begin()->second();
        EXPECT_EQ(calls, 1);
        IRunLoop::install(nullptr); // the timer still stops on the loop it started on
    }
    // The timer's destructor removed its entry from the host's map, although no host loop was
    // installed any more at that point.
    EXPECT_TRUE(host.timers.empty());
}

TEST(VstguiFrame, FrameTimerDrivesIdleAndTicks)
{
    struct Editor : VSTGUIEditorInterface
    {
        int idles = 0;
        void doIdleStuff() override { ++idles; }
    } editor;
    uint64_t now = 0;
    CRunLoop::instance().setClock([&now] { return now; });
    auto* frame = new CFrame(CRect(0, 0, 10, 10), &editor);
    EXPECT_EQ(frame->getEditor(), &editor);
    // Set before the frame is opened, so the timer that opening starts already has this rate.
    frame->setIdleRate(10);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
    now += 10;
    CRunLoop::instance().processTimers();
    now += 10;
    CRunLoop::instance().processTimers();
    EXPECT_EQ(editor.idles, 2);
    static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame())->setTicks(1234);
    // The frame passes on the platform's ticks, so setting them there changes what the frame
    // reports.
    EXPECT_EQ(frame->getTicks(), 1234u);
    frame->setCursor(kCursorWait);
    EXPECT_EQ(static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame())->getCursor(), kCursorWait);
    frame->close();
    now += 10;
    CRunLoop::instance().processTimers();
    // Closing stops the frame's timer, so a due time that passes later no longer reaches the
    // editor.
    EXPECT_EQ(editor.idles, 2);
    CRunLoop::instance().setClock(nullptr);
}

TEST(VstguiFrame, ClipboardRoundTrip)
{
    OffscreenFrame f;
    EXPECT_TRUE(f.frame->getPlatformFrame()->setClipboardText("hello"));
    std::string text;
    EXPECT_TRUE(f.frame->getPlatformFrame()->getClipboardText(text));
    EXPECT_EQ(text, "hello");
}

// An idle call a host makes from inside one of the loop's own callbacks serves nothing: no timer
// runs inside another, and none runs twice for one due time.
TEST(VstguiRunLoop, ServingFromInsideACallbackRunsNothing)
{
    // A loop of its own, not the shared instance, so timers from elsewhere can't disturb the
    // counts.
    CRunLoop loop;
    uint64_t now = 1000;
    loop.setClock([&now] { return now; });
    int outer = 0, inner = 0, nestedWhileOuter = 0;
    bool inOuter = false;
    loop.registerTimer(10, [&] {
        ++outer;
        inOuter = true;
        EXPECT_TRUE(loop.isServing());
        // Both timers are due at this moment, so a nested call that did any work would run the
        // second one inside the first.
        loop.serveOnce();
        inOuter = false;
    });
    loop.registerTimer(10, [&] {
        ++inner;
        if (inOuter)
            ++nestedWhileOuter;
    });
    EXPECT_FALSE(loop.isServing());
    now += 10;
    loop.serveOnce();
    EXPECT_EQ(outer, 1);
    // The second timer isn't lost through the refused nested call; the outer round goes on and
    // runs it afterwards.
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(nestedWhileOuter, 0);
    // Nothing is due yet: serving again runs nothing and never waits.
    loop.serveOnce();
    EXPECT_EQ(outer + inner, 2);
    now += 10;
    loop.serveOnce();
    // Both timers come due again after another 10 and run once more, so the loop has left its
    // serving state properly.
    EXPECT_EQ(outer + inner, 4);
}
