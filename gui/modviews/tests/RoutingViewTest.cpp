// The layer routing view: its nodes and entries from a layer built by the skin factory, the automatic
// layout stored once in the modules' positions, clicks, drags and drops, its menus and the commands
// they run (each checked by the saved state before, after undo and after redo), stored texts that
// form loops, long chains and layers larger than the menus allow, and golden images.
#include "gui/modviews/RoutingView.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/framework/tests/EditCommandTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/SynthModuleCollection.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>

using namespace displaystest;

namespace
{
// The styles and colours that RoutingTemplate names. Panel's value 212939 is written out again as
// the background colour in the readability test, so the two have to change together. The modulator
// colour has more red than blue and the text colour more blue than red; the same test tells ink
// from lines by this.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E660"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/><Color name="Off" color="5A6272FF"/></NamedColors>
<Styles><Style name="Back" backColor="Panel" frameColor="Outline" lineWidth="1"/>
  <Style name="ModuleOn" backColor="Raised" frameColor="Accent" foreColor="Text" lineWidth="1" topLeftRadius="3"
    topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="10" textAlign="Center"/>
  <Style name="ModuleOff" backColor="Panel" frameColor="Off" foreColor="Off" lineWidth="1" topLeftRadius="3"
    topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="10" textAlign="Center"/>
  <Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10"/></Styles>)";

// The module height stays at 20 and the spacing at 40 in every look; only the size of the view and
// the width of a module vary. The port positions expected below follow from the height of 20.
std::string RoutingTemplate(const char* name, int width, int height, int moduleWidth)
{
    char text[1024];
    // snprintf cuts a text longer than the buffer, which would leave broken XML, so the buffer has
    // to grow if the template does.
    std::snprintf(text, sizeof text,
                  R"(<CTemplate name="%s"><CRoutingView left="0" top="0" right="%d" bottom="%d" backStyle="Back" )"
                  R"(moduleOnStyle="ModuleOn" moduleOffStyle="ModuleOff" textStyle="Label" lineColor="ModulatorColor" )"
                  R"(waveformLineColor="Accent" waveformFillColor="Fill" moduleWidth="%d" moduleHeight="20" )"
                  R"(moduleSpacing="40"/></CTemplate>)",
                  name, width, height, moduleWidth);
    return text;
}

// Builds the routing view from a skin template on the fixture's layer and works it with mouse
// events at set times. Menus do not open: the platform hook records each one and answers with an
// entry. Most tests go from Build to DrawAndIdle, then to a Gesture aimed with Centre or
// PortCentre, and then compare the module graph or the saved State.
class RoutingViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterRoutingViewBuilder();
        // Three looks in views of the same size: boxes 40 wide for most tests, 700 wide (wider
        // than the view) for the preview buffer, and 20 wide for names broader than their box.
        skin = std::make_unique<skintest::STestSkin>(
            "routing", "Routing",
            "<Interfaces>" + RoutingTemplate("Routing", 400, 200, 40) +
                RoutingTemplate("WideModules", 400, 200, 700) + RoutingTemplate("Narrow", 400, 200, 20) +
                "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        // Each menu is copied before it is answered, so its rows can be read after it has closed.
        // The answer -1 chooses nothing, and that is what happens while no choose function is set.
        VSTGUI::PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            menus.push_back(menu);
            return choose ? choose(menu) : -1;
        };
    }
    void TearDown() override
    {
        // The handler holds a pointer to this fixture, so it is cleared before the fixture goes.
        VSTGUI::PlatformHooks::menuHandler() = nullptr;
        DisplaysTest::TearDown();
        loaded.reset();
        UnregisterElementBuilder("CRoutingView");
    }
    void CloseViews() override
    {
        // Tests also call this midway to start a fresh view, and it may run before a frame was
        // made. Dropping the frame lets the next Build create one.
        if (frame)
            Close(*frame);
        frame.reset();
    }
    CRoutingView* Build(const char* name = "Routing", double scale = 1.0)
    {
        // An existing frame is kept together with its scale, so a test that wants another scale
        // has to call CloseViews first.
        if (!frame)
            frame = std::make_unique<SOffscreenFrame>(CRect(0, 0, 400, 200), scale);
        frame->frame->setBackgroundColor(drawtest::kBackground);
        // Gesture presses at this same tick, so the times in a test count from 1000.
        frame->platform->setTicks(1000);
        CSkinLayout* layout = loaded->skin->GetCurrentInterface();
        EXPECT_NE(layout, nullptr) << "the test skin does not load";
        CViewTemplateImpl* t = layout ? layout->FindTemplate(name) : nullptr;
        EXPECT_NE(t, nullptr);
        // The expectation above does not stop the function, so a missing template returns null
        // here and the test's own assertion ends the test.
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(Layer());
        CView* v = t->InstantiateElement(frame->frame, nullptr, fixture->editor.get(), Layer(), Preset(), scale > 1,
                                         t->GetElement());
        auto* view = dynamic_cast<CRoutingView*>(v);
        EXPECT_NE(view, nullptr);
        if (view)
            frame->frame->addView(view);
        return view;
    }
    CSynthModuleCollectionChunkInstance* Modules() const { return Layer()->GetModules(); }
    CSynthModule* Module(const char* key) const { return Modules()->FindModule(key); }
    CCommandHistory* History() const { return fixture->editor->GetHistory(); }
    // A frame drawn, then the editor's idle pass, where what the draw laid out is stored.
    void DrawAndIdle()
    {
        frame->platform->render(true);
        fixture->editor->UpdateIdleViews();
    }
    std::vector<char> State() { return framework_test::State(*fixture); }
    // Goes through the editor, so the edit enters the history and can be undone. Tests pass a new
    // command and do not delete it.
    bool Run(CBaseCommand* command) { return fixture->editor->DoCommand(command); }
    // The centre of a module's box in view coordinates, ready for a mouse event. It is right only
    // after a layout; a module without a node fails the test and gives the point 0, 0.
    CPoint Centre(CRoutingView* view, const char* key)
    {
        CGraphModule* n = view->FindNode(Module(key));
        EXPECT_NE(n, nullptr) << key;
        return n ? view->FromGraph(n->GetRect().getCenter()) : CPoint();
    }
    CPoint PortCentre(CRoutingView* view, const char* key, bool output, int index)
    {
        // A null key stands for the layer's output, which is looked up by its module and not by a
        // key.
        CGraphModule* n = key ? view->FindNode(Module(key)) : view->FindNode(Modules()->GetOutputModule());
        SGraphModulePort* p = n ? (output ? n->GetOutputPort(index) : n->GetInputPort(index)) : nullptr;
        EXPECT_NE(p, nullptr) << (key ? key : "FX");
        return p ? view->FromGraph(p->GetCentre()) : CPoint();
    }
    // Hover, press, move at a time after the press, release there; the modifiers ride on every event.
    void Gesture(CRoutingView* view, CPoint from, CPoint to, uint32_t heldMs, int32_t buttons = kLButton,
                 int32_t modifiers = 0)
    {
        CPoint p = from;
        // The hover comes first because it tells the view what lies under the pointer. The button
        // is pressed only after that.
        view->onMouseMoved(p, CButtonState(modifiers));
        frame->platform->setTicks(1000);
        view->onMouseDown(p, CButtonState(buttons | modifiers));
        // The clock moves between press and move, so the view sees a move made heldMs after the
        // press. This time decides between a click and a drag.
        frame->platform->setTicks(1000 + heldMs);
        CPoint q = to;
        // Equal points send no move at all, which makes the gesture a plain click.
        if (q != from)
            view->onMouseMoved(q, CButtonState(buttons | modifiers));
        view->onMouseUp(q, CButtonState(buttons | modifiers));
    }
    void RightClick(CRoutingView* view, CPoint where) { Gesture(view, where, where, 50, kRButton); }
    // Every structural edit: the state after the command, after undo equal to before, after redo
    // equal to after.
    void ExpectUndoRedo(const std::vector<char>& before, const std::string& what)
    {
        // Call this right after a single edit: it undoes one step only. It ends on the redone
        // state, so the test goes on with the edit in place.
        const std::vector<char> after = State();
        EXPECT_NE(after, before) << what << " changed nothing";
        ASSERT_TRUE(History()->Undo()) << what;
        EXPECT_EQ(State(), before) << what << " undo";
        ASSERT_TRUE(History()->Redo()) << what;
        EXPECT_EQ(State(), after) << what << " redo";
    }
    // The texts of a menu's rows (sub-menus as "name>" followed by their rows in brackets).
    static std::vector<std::string> Rows(const std::vector<CNativeMenu::Row>& rows)
    {
        std::vector<std::string> out;
        for (const auto& r : rows)
        {
            if (r.separator)
                out.push_back("-");
            else if (r.hasSubmenu)
            {
                out.push_back(r.text + ">");
                // Each level of sub-menu indents its rows by two more spaces, since the call adds
                // them to rows that are already indented.
                for (const std::string& s : Rows(r.submenu))
                    out.push_back("  " + s);
            }
            else
                out.push_back(r.text);
        }
        return out;
    }
    static const CNativeMenu::Row* SubMenu(const CNativeMenu& menu, const std::string& text)
    {
        // Looks at the top level only. The result points into the menu passed in, so it is lost
        // once the recorded menus are cleared or another menu is added to them.
        for (const auto& r : menu.rows)
            if (r.hasSubmenu && r.text == text)
                return &r;
        return nullptr;
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    // Made by the first Build after a CloseViews, at the scale which that call asks for.
    std::unique_ptr<SOffscreenFrame> frame;
    std::vector<CNativeMenu> menus;
    // Gives the id of the row to choose. Left empty, every menu closes with nothing chosen.
    std::function<int32_t(const CNativeMenu&)> choose;
};
}  // namespace

TEST_F(RoutingViewTest, ANodePerModuleAndTheLayerOutputWithElevenEntriesEach)
{
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    // The layer starts with ob1, fs1 and its output, so there are 3 * 11 = 33 parameter entries.
    ASSERT_EQ(view->GetNodeCount(), 3);
    EXPECT_EQ(view->GetParameterCount(), 33);
    // One row for each node, in the order of the entries. An empty text means that no parameter is
    // expected there, except for the name and bypass entries, where an empty text leaves the entry
    // unchecked.
    const char* keys[3][11] = {{"bp", "name", "px", "py", "in1", "in2", "out", "", "fo", "vt", ""},
                               {"bp", "name", "px", "py", "in1", "", "out", "", "", "", ""},
                               {"bp", "", "px", "py", "in1", "", "", "", "", "", ""}};
    for (int n = 0; n < 3; ++n)
        for (int e = 0; e < 11; ++e)
        {
            // The entries of a node lie together: in1 of the second node is 11 * 1 + 4 = 15.
            CParameter* p = view->GetParameterAt(11 * n + e);
            const std::string id = p ? p->GetId() : "";
            if (keys[n][e][0])
            {
                EXPECT_EQ(id, keys[n][e]) << n << " " << e;
            }
            else if (e != CGraphModule::kEntryName && e != CGraphModule::kEntryBypass)
            {
                EXPECT_EQ(p, nullptr) << n << " " << e;
            }
        }
    EXPECT_STREQ(view->GetNode(2)->GetLabel(), "FX");
    EXPECT_EQ(view->GetNode(2)->GetOutputCount(), 0);
    EXPECT_STREQ(view->GetTitle(), (std::string(Layer()->GetName(true)) + " Routing").c_str());

    // Lays out without a draw, so that connections and port squares exist for the checks below.
    view->RebuildLayout();
    // ob1 -> fs1 -> FX, each from output port 0.
    ASSERT_EQ(view->GetConnections().size(), 2u);
    for (const SGraphConnection& c : view->GetConnections())
    {
        EXPECT_EQ(c.pointCount, 2);
        EXPECT_EQ(c.output->GetIndex(), 0);
        // A line runs from its output to its input, so the first point belongs to the source.
        EXPECT_EQ(c.points[0], c.output->GetCentre());
        EXPECT_EQ(c.points[1], c.input->GetCentre());
    }
    // One input sits at the middle of the box, two at the middles of its halves.
    CGraphModule* osc = view->FindNode(Module("ob1"));
    CGraphModule* filter = view->FindNode(Module("fs1"));
    const CRect o = osc->GetRect(), f = filter->GetRect();
    // Port squares of a quarter of the height, centred in equal shares of the box's whole pixels.
    const double ft = std::trunc(f.top), ot = std::trunc(o.top);
    // A box 20 high has ports of 5. One port leaves (20 - 5) / 2 = 7.5, cut to 7. Two ports share
    // halves of 10 and leave 2.5 each, cut to 2, so they start at 2 and 12. Inputs lie just left
    // of the box and outputs just right of it.
    EXPECT_EQ(filter->GetInputPort(0)->GetRect(), CRect(std::trunc(f.left - 5), ft + 7, std::trunc(f.left - 5) + 5, ft + 12));
    EXPECT_EQ(osc->GetInputPort(0)->GetRect(), CRect(std::trunc(o.left - 5), ot + 2, std::trunc(o.left - 5) + 5, ot + 7));
    EXPECT_EQ(osc->GetInputPort(1)->GetRect(), CRect(std::trunc(o.left - 5), ot + 12, std::trunc(o.left - 5) + 5, ot + 17));
    EXPECT_EQ(osc->GetOutputPort(0)->GetRect(), CRect(std::trunc(o.right), ot + 7, std::trunc(o.right) + 5, ot + 12));
}

TEST_F(RoutingViewTest, TheAutomaticLayoutIsStoredOutsideTheHistoryAndReusedByTheNextView)
{
    for (const char* key : {"ob1", "fs1"})
        ASSERT_EQ(Module(key)->GetPositionXParameter()->GetScaledValue(), 0.0f);
    // Counted before the view is built, so a write made while building would show up as well.
    const int commands = History()->GetCount();
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    // The draw writes nothing (it holds the drawing lock, which loads take inside the tree
    // lock); the idle pass after it stores the places.
    frame->platform->render(true);
    EXPECT_EQ(History()->GetCount(), commands) << "a value written while drawing";
    fixture->editor->UpdateIdleViews();
    // Stored, but no edit of the user's to undo.
    EXPECT_EQ(History()->GetCount(), commands) << "the layout entered the history";
    CSynthModule* output = Modules()->GetOutputModule();
    const float xo = Module("ob1")->GetPositionXParameter()->GetScaledValue();
    const float xf = Module("fs1")->GetPositionXParameter()->GetScaledValue();
    const float xx = output->GetPositionXParameter()->GetScaledValue();
    // Columns run from the output on the right towards the sources; rows share the chain's height.
    EXPECT_GT(xf, xo);
    EXPECT_GT(xx, xf);
    EXPECT_NEAR(Module("ob1")->GetPositionYParameter()->GetScaledValue(),
                output->GetPositionYParameter()->GetScaledValue(), 1.0f / 1000);
    // Keyed by module, because the nodes go with the first view while the modules stay. The
    // rectangles are copied for the same reason.
    std::map<const CSynthModule*, CRect> placed;
    for (int i = 0; i < view->GetNodeCount(); ++i)
        placed[view->GetNode(i)->GetModule()] = view->GetNode(i)->GetRect();

    // A second view takes the stored positions and writes nothing.
    CloseViews();
    CRoutingView* again = Build();
    ASSERT_NE(again, nullptr);
    // The stored places are no longer 0, so this pass has to use them and not lay the nodes out
    // again.
    DrawAndIdle();
    EXPECT_EQ(History()->GetCount(), commands);
    for (int i = 0; i < again->GetNodeCount(); ++i)
    {
        const CRect r = again->GetNode(i)->GetRect();
        const CRect& p = placed[again->GetNode(i)->GetModule()];
        // The places were stored as parts of the area and turned back into pixels, so a pixel of
        // difference is allowed.
        EXPECT_NEAR(r.left, p.left, 1.0) << i;
        EXPECT_NEAR(r.top, p.top, 1.0) << i;
    }
}

TEST_F(RoutingViewTest, ClicksToggleBypassAndTheLabelStripDoesNot)
{
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    DrawAndIdle();
    CParameter* bypass = Module("fs1")->GetNode()->GetEnableParameter();
    ASSERT_NE(bypass, nullptr);
    // This parameter is on when the module is bypassed, as the check of IsBypassed after the first
    // click shows.
    ASSERT_FALSE(bypass->IsOn());
    const CPoint c = Centre(view, "fs1");
    Gesture(view, c, c, 100);
    EXPECT_TRUE(bypass->IsOn());
    EXPECT_TRUE(view->FindNode(Module("fs1"))->IsBypassed());
    // Moved more than a click but released before the drag began: still a bypass toggle.
    Gesture(view, c, CPoint(c.x + 6, c.y), 200);
    // The second toggle brings the parameter back to off. Had the 6 pixels counted as a drag, it
    // would have stayed on and the box would have moved.
    EXPECT_FALSE(bypass->IsOn());
    EXPECT_EQ(view->FindNode(Module("fs1"))->GetRect().getCenter(), view->ToGraph(c));
    // The label strip opens the panel (a click for the root), no bypass.
    CGraphModule* filter = view->FindNode(Module("fs1"));
    const CPoint label = view->FromGraph(filter->GetLabelRect().getCenter());
    int clicks = 0;
    // The callback counts through its context pointer, so clicks has to outlive the gesture.
    view->SetClickCallback(&clicks, [](void* context, SControlEvent*) {
        ++*static_cast<int*>(context);
        return true;
    });
    Gesture(view, label, label, 100);
    // The mode is still there after the release, so it tells what the last press took hold of.
    EXPECT_EQ(view->GetMode(), CRoutingView::kModeLabel);
    EXPECT_FALSE(bypass->IsOn());
    EXPECT_EQ(clicks, 1);
}

TEST_F(RoutingViewTest, ANodeDragBeginsAfter250MillisecondsAndShiftMovesEveryNode)
{
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    DrawAndIdle();
    const CPoint c = Centre(view, "ob1");
    const CRect before = view->FindNode(Module("ob1"))->GetRect();
    // 251 ms is just past the limit, while the click test stays at 200 and below.
    Gesture(view, c, CPoint(c.x, c.y + 30), 251);
    const CRect after = view->FindNode(Module("ob1"))->GetRect();
    EXPECT_EQ(after.top, before.top + 30);
    // The place is stored as a fraction of the area, so it is compared with the node's normalised
    // value and not with pixels.
    EXPECT_NEAR(Module("ob1")->GetPositionYParameter()->GetScaledValue(),
                view->FindNode(Module("ob1"))->GetNormalisedY(), 1.0f / 8000);
    EXPECT_FALSE(Module("ob1")->GetNode()->GetEnableParameter()->IsOn()) << "a drag is no click";

    // The places of all nodes, the output among them, since the Shift drag has to carry every one
    // by the same distance.
    std::map<const CSynthModule*, CRect> rects;
    for (int i = 0; i < view->GetNodeCount(); ++i)
        rects[view->GetNode(i)->GetModule()] = view->GetNode(i)->GetRect();
    const CPoint f = Centre(view, "fs1");
    Gesture(view, f, CPoint(f.x - 10, f.y - 5), 400, kLButton, kShift);
    for (int i = 0; i < view->GetNodeCount(); ++i)
    {
        CGraphModule* n = view->GetNode(i);
        EXPECT_EQ(n->GetRect().left, rects[n->GetModule()].left - 10) << i;
        // Every moved node has to store its new place, not only the one under the pointer.
        EXPECT_NEAR(n->GetModule()->GetPositionXParameter()->GetScaledValue(), n->GetNormalisedX(), 1.0f / 8000);
    }
}

TEST_F(RoutingViewTest, DraggingFromAnOutputToAnInputConnectsThem)
{
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_BASIC_OSCILLATOR)));
    // A new module is the last child, so this is the oscillator just added.
    CSynthModule* added = Modules()->GetModule(Modules()->GetChildCount() - 1);
    // The view follows the command by itself: ob1, fs1, the new oscillator and the output.
    ASSERT_EQ(view->GetNodeCount(), 4);
    // Wherever the new oscillator went, take it off every line first.
    Modules()->DisconnectModules(added, Module("fs1"), 0, true, true);
    Modules()->DisconnectModules(added, Modules()->GetOutputModule(), 0, true, true);
    // The lines were taken off behind the view's back, so the layout is marked stale before the
    // next draw.
    view->InvalidateLayout();
    DrawAndIdle();
    // Copied, because the text is passed on to PortCentre several times.
    const std::string key = added->GetKey();
    const std::vector<char> before = State();
    // Input to input finds nothing; a drop on nothing does nothing.
    Gesture(view, PortCentre(view, key.c_str(), false, 0), PortCentre(view, "fs1", false, 0), 300);
    Gesture(view, PortCentre(view, key.c_str(), true, 0), CPoint(2, 2), 300);
    // Both failed drags are checked against one state, so neither may leave a trace.
    EXPECT_EQ(State(), before);
    Gesture(view, PortCentre(view, key.c_str(), true, 0), PortCentre(view, "fs1", false, 0), 300);
    EXPECT_TRUE(IsModuleConnected(added->GetNode(), Module("fs1")->GetNode(), 0));
    ExpectUndoRedo(before, "connect");
    DrawAndIdle();
    // The two first lines and the new one from the added oscillator into fs1.
    EXPECT_EQ(view->GetConnections().size(), 3u);
    // The same line dragged again changes nothing, and undoing that keeps the line.
    const std::vector<char> connected = State();
    const int commands = History()->GetCount();
    Gesture(view, PortCentre(view, key.c_str(), true, 0), PortCentre(view, "fs1", false, 0), 300);
    EXPECT_EQ(State(), connected);
    // The repeated drag may or may not add a history entry. If it does, undoing that entry must
    // not take away a line that was there before it.
    if (History()->GetCount() > commands)
    {
        ASSERT_TRUE(History()->Undo());
        EXPECT_TRUE(IsModuleConnected(added->GetNode(), Module("fs1")->GetNode(), 0));
        EXPECT_EQ(State(), connected);
    }
}

TEST_F(RoutingViewTest, AnUnconnectedModuleGoesInParallelOrInSeries)
{
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    CChunkInstance* osc = Modules()->AddNewItem(CT_BASIC_OSCILLATOR, -1, false, true);
    ASSERT_NE(osc, nullptr);
    // The module is added without a command, so the editor is told by hand and the view gets its
    // node. An added module has to stay unconnected here, which the next assertion makes sure of.
    EditorOf(Modules())->OnChildAdded(osc);
    CSynthModule* free = GetSynthModule(osc);
    ASSERT_FALSE(free->IsConnected());
    view->InvalidateLayout();
    DrawAndIdle();
    // Onto the first oscillator: beside it, into the filter.
    const CPoint from = Centre(view, osc->GetKey());
    const CPoint onto = Centre(view, "ob1");
    // The gesture is written out step by step because the status text has to be read while the
    // button is still down.
    CPoint p = from;
    view->onMouseMoved(p, CButtonState(0));
    frame->platform->setTicks(1000);
    view->onMouseDown(p, CButtonState(kLButton));
    // Held for 300 ms, past the 250 at which a node drag begins.
    frame->platform->setTicks(1300);
    CPoint q = onto;
    view->onMouseMoved(q, CButtonState(kLButton));
    const std::string expected = std::string("Connect ") + view->FindNode(free)->GetName() + " to " +
                                 view->FindNode(Module("ob1"))->GetName() + " in parallel";
    EXPECT_STREQ(view->GetStatusText(), expected.c_str());
    // Taken with the drag under way but before the release, so both edits of the drop lie after
    // it.
    const std::vector<char> before = State();
    view->onMouseUp(q, CButtonState(kLButton));
    EXPECT_TRUE(IsModuleConnected(osc, Module("fs1")->GetNode(), 0));
    // The drop stores the dragged node's place (one edit), then inserts it (one command).
    const std::vector<char> inserted = State();
    // The history goes backwards: the first undo takes out the connection, the second puts the
    // place back. The redos then pass through the same states in the other order.
    ASSERT_TRUE(History()->Undo());
    EXPECT_FALSE(IsModuleConnected(osc, Module("fs1")->GetNode(), 0));
    const std::vector<char> placed = State();
    ASSERT_TRUE(History()->Undo());
    EXPECT_EQ(State(), before);
    ASSERT_TRUE(History()->Redo());
    EXPECT_EQ(State(), placed);
    ASSERT_TRUE(History()->Redo());
    EXPECT_EQ(State(), inserted);

    // A waveshaper dropped on the line from the filter into the output goes in between.
    CChunkInstance* second = Modules()->AddNewItem(CT_WAVESHAPER, -1, false, true);
    ASSERT_NE(second, nullptr);
    EditorOf(Modules())->OnChildAdded(second);
    view->InvalidateLayout();
    DrawAndIdle();
    const SGraphConnection* intoFx = nullptr;
    // Finds the line that ends at the layer's output. The pointer leads into the view's own list,
    // so it is used before the next layout.
    for (const SGraphConnection& c : view->GetConnections())
        if (c.input->GetOwner()->IsOutputNode())
            intoFx = &c;
    ASSERT_NE(intoFx, nullptr);
    const CPoint middle((intoFx->points[0].x + intoFx->points[1].x) / 2, (intoFx->points[0].y + intoFx->points[1].y) / 2 + 1);
    const CPoint start = Centre(view, second->GetKey());
    CGraphModule* dragged = view->FindNode(GetSynthModule(second));
    // The distance from the box's centre to the middle of the line. Added to the point of the
    // press, it brings the centre of the dragged box onto the line.
    const CPoint offset(middle.x - dragged->GetRect().getCenter().x, middle.y - dragged->GetRect().getCenter().y);
    p = start;
    view->onMouseMoved(p, CButtonState(0));
    frame->platform->setTicks(2000);
    view->onMouseDown(p, CButtonState(kLButton));
    frame->platform->setTicks(2300);
    q = CPoint(start.x + offset.x, start.y + offset.y);
    view->onMouseMoved(q, CButtonState(kLButton));
    EXPECT_NE(std::string(view->GetStatusText()).find(" in series"), std::string::npos) << view->GetStatusText();
    view->onMouseUp(q, CButtonState(kLButton));
    // The old line from the filter to the output is now two: filter to waveshaper and waveshaper
    // to output.
    EXPECT_TRUE(IsModuleConnected(Module("fs1")->GetNode(), second, 0));
    EXPECT_TRUE(IsModuleConnected(second, Modules()->GetOutputNode(), 0));
}

TEST_F(RoutingViewTest, MenusOfferWhatTheModuleAllowsAndRunTheirCommands)
{
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    DrawAndIdle();
    // "Replace with" lists the other kinds of the family.
    menus.clear();
    RightClick(view, Centre(view, "ob1"));
    ASSERT_EQ(menus.size(), 1u);
    const CNativeMenu::Row* replace = SubMenu(menus[0], "Replace with");
    ASSERT_NE(replace, nullptr);
    // The module's own kind is missing from the list, as replacing it with itself would do
    // nothing.
    EXPECT_EQ(Rows(replace->submenu),
              (std::vector<std::string>{"Granular Osc", "Additive Osc", "Vector Osc", "Wavetable Osc", "VAnalog Osc"}));
    // Empties the list that the replace pointer leads into, so the pointer is set again from the
    // next menu before it is used.
    menus.clear();
    RightClick(view, Centre(view, "fs1"));
    ASSERT_EQ(menus.size(), 1u);
    replace = SubMenu(menus[0], "Replace with");
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(Rows(replace->submenu),
              (std::vector<std::string>{"Digital Filter", "VAnalog Filter", "Ladder Filter", "Diode Ladder Filter",
                                        "Bite Filter", "Comb Filter", "Formant Filter", "Phaser Filter",
                                        "WaveShaper"}));
    // The only oscillator and the only filter cannot be removed.
    for (const std::string& row : Rows(menus[0].rows))
        EXPECT_NE(row, "Remove module");

    // The empty area adds a module.
    std::vector<char> before = State();
    // Chooses the entry that adds a wavetable oscillator, as the type of the new child confirms.
    choose = [](const CNativeMenu&) { return 216; };
    RightClick(view, CPoint(2, 190));
    // The layer's output is no child of the collection but has a node in the view: 3 children, 4
    // nodes.
    EXPECT_EQ(Modules()->GetChildCount(), 3);
    EXPECT_EQ(Modules()->GetChildAt(2)->GetChunkType(), CT_WAVETABLE_OSCILLATOR);
    EXPECT_EQ(view->GetNodeCount(), 4);
    ExpectUndoRedo(before, "add");

    // The only line into the output stays; another line goes.
    DrawAndIdle();
    choose = nullptr;
    const SGraphConnection* intoFx = nullptr;
    const SGraphConnection* intoFilter = nullptr;
    // Sorts the lines by where they end. If several miss the output, the last one found is kept,
    // and each of them will do for the test.
    for (const SGraphConnection& c : view->GetConnections())
        (c.input->GetOwner()->IsOutputNode() ? intoFx : intoFilter) = &c;
    ASSERT_TRUE(intoFx && intoFilter);
    auto middle = [view](const SGraphConnection* c) {
        return view->FromGraph(CPoint((c->points[0].x + c->points[1].x) / 2, (c->points[0].y + c->points[1].y) / 2));
    };
    // Both points are worked out before the first click, since an edit may replace the list which
    // the two pointers lead into.
    const CPoint fxLine = middle(intoFx), filterLine = middle(intoFilter);
    // Either oscillator may be the source of the line that was found, so the module is read from
    // the line and not assumed.
    CChunkInstance* lineSource = intoFilter->output->GetOwner()->GetModule()->GetNode();
    before = State();
    RightClick(view, fxLine);
    EXPECT_EQ(State(), before);
    RightClick(view, filterLine);
    EXPECT_FALSE(IsModuleConnected(lineSource, Module("fs1")->GetNode(), 0));
    ExpectUndoRedo(before, "disconnect");
}

TEST_F(RoutingViewTest, RemoveMoveAndTheFullLayer)
{
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    // ob1 -> fs1 -> ws1 -> FX: the waveshaper can move before the filter.
    ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_WAVESHAPER)));
    CSynthModule* shaper = Modules()->GetModule(Modules()->GetChildCount() - 1);
    CSynthModule* output = Modules()->GetOutputModule();
    // The new waveshaper may have been wired in by the add command, so its line and the filter's
    // line to the output are taken off before the chain is built.
    Modules()->DisconnectModules(shaper, output, 0, false, true);
    Modules()->DisconnectModules(Module("fs1"), output, 0, false, true);
    Modules()->ConnectModules(Module("fs1"), shaper, 0, false, true);
    Modules()->ConnectModules(shaper, output, 0, true, true);
    view->InvalidateLayout();
    DrawAndIdle();
    const std::vector<char> before = State();
    menus.clear();
    // Matches the start of the text, since the name of the other module follows it.
    choose = [](const CNativeMenu& menu) {
        for (const auto& r : menu.rows)
            if (r.text.rfind("Move before ", 0) == 0)
                return r.id;
        return -1;
    };
    RightClick(view, Centre(view, shaper->GetKey()));
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_TRUE(IsModuleConnected(shaper->GetNode(), Module("fs1")->GetNode(), 0));
    ExpectUndoRedo(before, "move before");

    // With a second filter, the waveshaper may go.
    const std::vector<char> removeBefore = State();
    choose = [](const CNativeMenu& menu) {
        for (const auto& r : menu.rows)
            if (r.text == "Remove module")
                return r.id;
        return -1;
    };
    DrawAndIdle();
    RightClick(view, Centre(view, shaper->GetKey()));
    EXPECT_EQ(Modules()->GetChildCount(), 2);
    // ob1, fs1 and the output are left.
    EXPECT_EQ(view->GetNodeCount(), 3);
    ExpectUndoRedo(removeBefore, "remove");

    // Sixteen modules: the empty area has no menu.
    while (Modules()->GetChildCount() < 16)
        ASSERT_TRUE(Run(new CAddSynthModuleCommand(Modules(), CT_OPERATOR)));
    menus.clear();
    DrawAndIdle();
    RightClick(view, CPoint(1, 199));
    EXPECT_TRUE(menus.empty());
}

// Port texts from a file may name each other in a loop, and chains may run deeper than the
// column counters: the layout ends and stays inside the area.
TEST_F(RoutingViewTest, StoredLoopsDeepChainsAndLargeLayersLayOutSafely)
{
    // A chain of 24 filters, deeper than 16 columns.
    CSynthModule* previous = Module("fs1");
    CSynthModule* output = Modules()->GetOutputModule();
    // The chain is built between fs1 and the output, so their direct line has to go first.
    Modules()->DisconnectModules(previous, output, 0, false, false);
    for (int i = 0; i < 24; ++i)
    {
        CSynthModule* next = GetSynthModule(Modules()->AddNewItem(CT_STATE_VARIABLE_FILTER, -1, false, true));
        ASSERT_NE(next, nullptr);
        // Each new filter is fed by the one before it, so the depth grows by one with each round.
        Modules()->ConnectModules(previous, next, 0, false, false);
        previous = next;
    }
    Modules()->ConnectModules(previous, output, 0, true, false);
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    // 24 filters, ob1, fs1 and the output. The view is built after the chain, so it finds all the
    // modules at once.
    EXPECT_EQ(view->GetNodeCount(), 27);
    DrawAndIdle();
    for (int i = 0; i < view->GetNodeCount(); ++i)
    {
        CGraphModule* n = view->GetNode(i);
        EXPECT_GE(n->GetNormalisedX(), 0.0f);
        EXPECT_LE(n->GetNormalisedX(), 1.0f);
        EXPECT_GE(n->GetNormalisedY(), 0.0f);
        EXPECT_LE(n->GetNormalisedY(), 1.0f);
    }
    // Texts that loop (fs1 <- the last filter <- fs1) reach the view as they are stored.
    for (int i = 0; i < view->GetNodeCount(); ++i)
        view->GetNode(i)->GetModule()->GetPositionXParameter()->SetValue(0, false, true);
    // With all places back at 0, the next draw has to run the automatic layout over the looped
    // texts.
    for (int i = 0; i < view->GetNodeCount(); ++i)
        view->GetNode(i)->GetModule()->GetPositionYParameter()->SetValue(0, false, true);
    CGraphModule* first = view->FindNode(Module("fs1"));
    // A port text is a list of module keys parted by commas. This one makes the last filter a
    // source of fs1, which already leads to it through the chain.
    first->GetInputPort(0)->SetConnectionText(std::string(std::string("ob1,") + previous->GetKey()).c_str());
    // Closes the loop and adds a key of no module, an empty item and a repeated key.
    view->FindNode(previous)->GetInputPort(0)->SetConnectionText("fs1,nothing,,fs1");
    view->InvalidateLayout();
    DrawAndIdle();
    EXPECT_FALSE(view->IsLayoutStale());
    // More nodes than the 32 the press used to keep: a press and a Shift drag move them all.
    while (Modules()->GetChildCount() < 40)
        EditorOf(Modules())->OnChildAdded(Modules()->AddNewItem(CT_OPERATOR, -1, false, true));
    // 40 modules and the output.
    EXPECT_EQ(view->GetNodeCount(), 41);
    DrawAndIdle();
    const CPoint c = Centre(view, "ob1");
    // 400 ms makes this a drag and Shift takes all 41 nodes along.
    Gesture(view, c, CPoint(c.x + 3, c.y + 3), 400, kLButton, kShift);
    EXPECT_EQ(view->GetMode(), CRoutingView::kModeNode);
}

TEST_F(RoutingViewTest, APreviewNeverPassesItsBuffer)
{
    CRoutingView* view = Build("WideModules");
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < view->GetNodeCount(); ++i)
    {
        CGraphModule* n = view->GetNode(i);
        // The boxes are wider than 256 pixels, so a preview with one value for each pixel would be
        // long. The count has to stay within the buffer however wide the box is.
        EXPECT_GT(n->GetPreviewWidth(), 256);
        EXPECT_LE(n->GetPreviewCount(), CGraphModule::kPreviewFloats);
    }
    DrawAndIdle();
}

TEST_F(RoutingViewTest, GoldenRouting)
{
    // ob1 and a second oscillator into fs1, a modulator feeding itself that reaches nothing.
    CChunkInstance* osc = Modules()->AddNewItem(CT_BASIC_OSCILLATOR, -1, false, true);
    CChunkInstance* mod = Modules()->AddNewItem(CT_MODULATOR, -1, false, true);
    Modules()->ConnectModules(GetSynthModule(osc), Module("fs1"), 0, false, false);
    // The modulator is its own source, so no path leads from it to the output and it is laid out
    // apart from the chain.
    Modules()->ConnectModules(GetSynthModule(mod), GetSynthModule(mod), 0, true, false);
    // Off means not bypassed, so the filter is drawn in the style of an active module.
    Module("fs1")->GetNode()->GetEnableParameter()->SetValue(0, false, true);
    // Clears the places and builds a new view for each scale, so neither picture depends on the
    // places stored by the one before.
    auto render = [&](double scale) {
        for (int i = 0; i < Modules()->GetChildCount(); ++i)
        {
            Modules()->GetModule(i)->GetPositionXParameter()->SetValue(0, false, true);
            Modules()->GetModule(i)->GetPositionYParameter()->SetValue(0, false, true);
        }
        // The output is not among the children, so the loop above does not reach it.
        Modules()->GetOutputModule()->GetPositionXParameter()->SetValue(0, false, true);
        Modules()->GetOutputModule()->GetPositionYParameter()->SetValue(0, false, true);
        CloseViews();
        CRoutingView* view = Build("Routing", scale);
        // An ASSERT cannot be used in a lambda that returns a value, so the test for null below
        // guards the use of the view.
        EXPECT_NE(view, nullptr);
        DrawAndIdle();
        // The pointer over the filter's input shows the port's circle.
        if (view)
        {
            CPoint port = PortCentre(view, "fs1", false, 0);
            view->onMouseMoved(port, CButtonState(0));
        }
        // Draws again, so the circle raised by the hover is in the bitmap.
        DrawAndIdle();
        // The shared pointer keeps the bitmap alive when the next call closes this frame.
        return SharedPointer<CBitmap>(frame->platform->getBitmap());
    };
    drawtest::ExpectMatchesGolden(render(1.0).get(), "routing_view");
    drawtest::ExpectMatchesGolden(render(2.0).get(), "routing_view@2x");
}

// Port texts as a damaged preset may hold them: keys of modules, of nothing, repeated, cut off,
// commas alone. Every layout ends, every connection joins two live ports, and the view survives.
// The relative luminance contrast of two colours (1 to 21).
double Contrast(const CColor& a, const CColor& b)
{
    auto luminance = [](const CColor& c) {
        auto channel = [](uint8_t v) {
            const double x = v / 255.0;
            // Undoes the sRGB curve: luminance adds up light, and the stored channel values are
            // not in proportion to light.
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(RoutingViewTest, EveryNameIsWrittenReadablyInsideTheView)
{
    // A modulator laid at the view's left edge and the chain in the middle, as the golden shows.
    CChunkInstance* mod = Modules()->AddNewItem(CT_MODULATOR, -1, false, true);
    Modules()->ConnectModules(GetSynthModule(mod), GetSynthModule(mod), 0, true, false);
    for (int i = 0; i < Modules()->GetChildCount(); ++i)
    {
        Modules()->GetModule(i)->GetPositionXParameter()->SetValue(0, false, true);
        Modules()->GetModule(i)->GetPositionYParameter()->SetValue(0, false, true);
    }
    // The ink width of each name in the first look: a narrower box writes the same whole name.
    std::map<std::string, int> widths;
    // The boxes are 40 wide in the first look and 20 in the second, while the font stays the same.
    for (const char* look : {"Routing", "Narrow"})
    {
    SCOPED_TRACE(look);
    CloseViews();
    CRoutingView* view = Build(look);
    ASSERT_NE(view, nullptr);
    // The first pass lays out and stores the places; the second draws with them stored, and its
    // pixels are the ones read below.
    DrawAndIdle();
    DrawAndIdle();
    const CColor panel(0x21, 0x29, 0x39, 255);
    const CRect area = view->getViewSize();
    int named = 0;
    for (CGraphModule* n : view->GetSortedNodes())
    {
        if (!n->HasLabelStrip())
            continue;
        SCOPED_TRACE(n->GetLabel());
        ++named;
        // The strip below the box: the name's ink is the run of text-coloured columns around the
        // box's centre (gaps between letters are narrow), not the modulator's orange loop.
        const CRect strip = n->GetLabelRect();
        const int width = int(area.getWidth());
        // One flag for each pixel column, set when the column holds ink in any row of the strip.
        std::vector<char> ink(size_t(width), 0);
        double best = 1.0;
        for (int y = int(strip.top) + 1; y < int(strip.bottom) - 1; ++y)
            for (int x = int(area.left) + 1; x < int(area.right) - 1; ++x)
            {
                CColor c;
                ASSERT_TRUE(frame->platform->getPixel(x, y, c));
                // Skips the orange of the modulator lines, which has more red than blue, and looks
                // no further than 40 pixels to either side of the strip, so that other names stay
                // out.
                if (c.blue < c.red || x < strip.left - 40 || x >= strip.right + 40)
                    continue;
                const double k = Contrast(c, panel);
                best = std::max(best, k);
                // Edges of letters are blended with the background, so 3 is enough to count as
                // ink. The stricter 4.5 is asked of the strongest pixel only.
                if (k >= 3.0)
                    ink[size_t(x)] = 1;
            }
        const int centre = int(strip.getCenter().x);
        int seed = -1;
        // Searches outwards from the centre, one column left and right at a time, for the nearest
        // ink to start from.
        for (int d = 0; d < 40 && seed < 0; ++d)
            for (int x : {centre - d, centre + d})
                if (seed < 0 && x >= 0 && x < width && ink[size_t(x)])
                    seed = x;
        ASSERT_GE(seed, 0) << "no name is written";
        // Walks from the seed and returns the last column with ink. Gaps of up to 4 empty columns
        // are crossed as spaces between letters; the fifth ends the name.
        auto extend = [&](int from, int step) {
            int last = from;
            for (int x = from, gap = 0; x >= 0 && x < width && gap <= 4; x += step)
                if (ink[size_t(x)])
                    last = x, gap = 0;
                else
                    ++gap;
            return last;
        };
        const int inkLeft = extend(seed, -1), inkRight = extend(seed, 1);
        // The name reads against the view's background as secondary text must (4.5:1).
        EXPECT_GE(best, 4.5) << "the name is not readable on the view's background";
        // The whole name is inside the view, clear of its outline.
        EXPECT_GE(inkLeft, int(area.left) + 1);
        // The right border is exclusive: in a view 400 wide the outline is column 399, so ink may
        // reach 398.
        EXPECT_LE(inkRight, int(area.right) - 2);
        // The first look stores the width. In the second the label is already known, so emplace
        // leaves the old value and returns it for the comparison.
        const auto [known, first] = widths.emplace(n->GetLabel(), inkRight - inkLeft + 1);
        if (!first)
            EXPECT_NEAR(inkRight - inkLeft + 1, known->second, 1) << "the name is cut";
        // And where the view says it writes it.
        const CRect written = view->LabelRectOf(*n, double(inkRight - inkLeft + 1));
        EXPECT_GE(written.left, area.left);
        EXPECT_LE(written.right, area.right);
    }
    // Guards against a loop that skipped its checks: of the four nodes, three have to carry a
    // name.
    EXPECT_EQ(named, 3);
    }
}

TEST_F(RoutingViewTest, MutatedPortTextsNeverBreakTheGraph)
{
    for (int type : {int(CT_BASIC_OSCILLATOR), int(CT_LADDER_FILTER), int(CT_MODULATOR), int(CT_OPERATOR)})
        Modules()->AddNewItem(type, -1, false, true);
    CRoutingView* view = Build();
    ASSERT_NE(view, nullptr);
    // The keys of all nodes, the output's too, followed by texts that are wrong in some way:
    // empty, commas alone, unknown, two keys run together, cut short, and one key ten times over.
    std::vector<std::string> words;
    for (int i = 0; i < view->GetNodeCount(); ++i)
        words.push_back(view->GetNode(i)->GetModule()->GetKey());
    for (const char* w : {"", ",", "nothing", "ob1ob1", ",,,", "lfx", "ob", "fs1,fs1,fs1,fs1,fs1,fs1,fs1,fs1,fs1,fs1"})
        words.push_back(w);
    // A fixed seed gives the same 200 rounds on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // The product is meant to overflow; unsigned arithmetic wraps by definition. The low 8
        // bits are dropped because they repeat soonest in such a generator.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 200; ++round)
    {
        CGraphModule* node = view->GetNode(int(next() % uint32_t(view->GetNodeCount())));
        SGraphModulePort* port = node->GetInputPort(int(next() % 2));
        // Index 1 does not exist on a module with a single input, such as fs1, so that round is
        // passed over.
        if (!port)
            continue;
        std::string text;
        for (int k = int(next() % 5); k > 0; --k)
            text += (text.empty() ? "" : ",") + words[next() % words.size()];
        // The cut at 63 characters can fall inside a key. The repeated word alone has 39, so two
        // of them joined make 79 and lose their end.
        port->SetConnectionText(text.substr(0, 63).c_str());
        // Every third round clears the x places so that the automatic layout meets the new text.
        // The other rounds rebuild the lines around places already set.
        if (round % 3 == 0)
            for (int i = 0; i < view->GetNodeCount(); ++i)
                view->GetNode(i)->GetModule()->GetPositionXParameter()->SetValue(0, false, true);
        view->InvalidateLayout();
        view->RebuildLayout();
        for (const SGraphConnection& c : view->GetConnections())
        {
            ASSERT_NE(c.input, nullptr);
            ASSERT_NE(c.output, nullptr);
            // Both ends of a line have to belong to modules which the view still has a node for,
            // whatever the text said.
            EXPECT_NE(view->FindNode(c.input->GetOwner()->GetModule()), nullptr);
            EXPECT_NE(view->FindNode(c.output->GetOwner()->GetModule()), nullptr);
        }
    }
    // The last mutated graph is also drawn and stored, not only laid out.
    DrawAndIdle();
}
