// A person at the editor of each installed skin, embedded in a host's X11 window on a virtual X
// server, using only the X server: a knob's context menu opens again after each of its entries
// (one of them opens a dialog that is closed by its close box); the preset list reaches its last
// row by the wheel and follows the arrow keys; the category tree scrolls by rows; each folder of
// the waveform browser lists its own entries; the sample editor shows a factory map's region
// with its key range and waveform.
#include "gui/root/tests/DefaultSkinSupport.h"
#include "gui/root/tests/X11Keys.h"

#include "engine/MidiSynthEngine.h"
#include "foundation/Platform.h"
#include "gui/browser/PresetListbox.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TreeView.h"
#include "gui/editors/SampleEditorDialog.h"
#include "gui/editors/SampleRegionsView.h"
#include "gui/editors/SampleWaveformView.h"
#include "gui/editors/WaveformBrowser.h"
#include "gui/editors/WaveformChooser.h"
#include "gui/framework/DialogContainer.h"
#include "presettree/ChunkTypes.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/Parameter.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "waves/ResourceFile.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

// Last: Xlib's macros would clash with the toolkit's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace defaultskin;
using namespace roottest;

namespace
{
// A host's own window, as a plug-in host makes one for the editor.
struct SHost
{
    Display* display = nullptr;
    Window window = 0;
    SHost(int width, int height)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0,
                                     0, 0xffffff);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~SHost()
    {
        if (!display)
            return;
        if (window)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

// Pointer and key events to a window, as the X server delivers them, through a connection of
// the test's own.
void SendButton(Window window, int x, int y, unsigned button, bool press, int rootX = -1, int rootY = -1)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XEvent e {};
    e.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = display;
    e.xbutton.window = window;
    e.xbutton.root = DefaultRootWindow(display);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.x_root = rootX < 0 ? x : rootX;
    e.xbutton.y_root = rootY < 0 ? y : rootY;
    e.xbutton.button = button;
    e.xbutton.state = press ? 0 : (button == Button1 ? Button1Mask : button == Button3 ? Button3Mask : 0);
    e.xbutton.same_screen = True;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
    XFlush(display);
    XCloseDisplay(display);
}

void SendKeyTo(Window window, KeySym symbol, bool press)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XKeyEvent e {};
    e.type = press ? KeyPress : KeyRelease;
    e.display = display;
    e.window = window;
    e.root = DefaultRootWindow(display);
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(display, symbol);
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(display);
    XCloseDisplay(display);
}

// The menus that pop up while it runs: each mapped override-redirect window of the root is a
// menu; the answer given for the n-th menu is a click on one of its rows (by its top, in
// pixels of the menu window) or the Escape key.
class CMenuUser
{
public:
    static constexpr int kEscape = -1;
    explicit CMenuUser(std::vector<int> answers) : m_answers(std::move(answers))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CMenuUser()
    {
        m_stop = true;
        m_thread.join();
    }
    int Seen() const { return m_seen.load(); }

private:
    void Run()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        std::vector<Window> known;
        while (!m_stop && size_t(m_seen.load()) < m_answers.size())
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            Window menu = 0;
            XWindowAttributes where {};
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            {
                for (unsigned i = 0; i < count && !menu; ++i)
                {
                    XWindowAttributes a {};
                    // Tooltips are such windows too; only a menu takes button presses.
                    if (XGetWindowAttributes(display, children[i], &a) && a.override_redirect &&
                        a.map_state == IsViewable && (a.all_event_masks & ButtonPressMask) &&
                        std::find(known.begin(), known.end(), children[i]) == known.end())
                    {
                        menu = children[i];
                        where = a;
                    }
                }
                if (children)
                    XFree(children);
            }
            if (!menu)
            {
                ::usleep(20000);
                continue;
            }
            known.push_back(menu);
            // The menu ignores a release within its first quarter second; a press chooses.
            ::usleep(300000);
            const int answer = m_answers[size_t(m_seen.load())];
            if (answer == kEscape)
            {
                SendKeyTo(menu, XK_Escape, true);
                SendKeyTo(menu, XK_Escape, false);
            }
            else
            {
                const int x = 24, y = answer + 10;
                SendButton(menu, x, y, Button1, true, where.x + x, where.y + y);
                SendButton(menu, x, y, Button1, false, where.x + x, where.y + y);
            }
            ++m_seen;
        }
        XCloseDisplay(display);
    }
    std::vector<int> m_answers;
    std::atomic<int> m_seen {0};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

class WalkthroughTest : public DefaultSkinTest
{
protected:
    static int IgnoreXError(Display*, XErrorEvent*) { return 0; }
    int (*m_previousXErrors)(Display*, XErrorEvent*) = nullptr;

    // A synth of a started engine, as the hosts open it: the wave library and the factory
    // content are there.
    void SetUp() override
    {
        DefaultSkinTest::SetUp();
        // As a host does: an error on the test's own connections (an event sent to a menu
        // window that has just gone) is the test's to ignore, not the end of the process.
        m_previousXErrors = XSetErrorHandler(&IgnoreXError);
        CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        engine->SetGlobalSetting(kSettingSkin, 0);
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
    }
    // The editor of the installed skin at 100 %, in a host's window on a virtual X server.
    bool OpenEmbedded(const SInstalledSkin& installed)
    {
        if (!OpenWith(installed.name, 100))
            return false;
        // The process's first drawn window shows the About dialog; this one is drawn and closed.
        Render();
        const CRect size = editor->GetFrame()->getViewSize();
        editor->CloseEditorWindow();
        editor.reset();
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            host.reset();
            server = std::make_unique<testsupport::CVirtualX11Server>();
            if (!server->start("2200x1500x24"))
                continue;
            host = std::make_unique<SHost>(int(size.getWidth()), int(size.getHeight()));
            if (!host->window)
                continue;
            editor = std::make_unique<CRecordingAdapter>(synth.get());
            editor->SetPlatformType(PlatformType::kX11EmbedWindowID);
            editor->SetMonitorSize(int(size.getWidth()) * 5 / 4 + 1, int(size.getHeight()) * 5 / 4 + 1);
            if (editor->OpenEditorWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(host->window))))
                break;
            editor.reset();
        }
        if (!editor)
            return false;
        window = WindowOf(editor.get());
        editor->CloseCurrentDialog();
        Settle();
        return window != 0;
    }
    void TearDown() override
    {
        if (editor)
        {
            editor->CloseCurrentDialog();
            editor->CloseEditorWindow();
        }
        editor.reset();
        host.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        CVelmora3Editor::ForgetWaveformBrowserPlaceForTests();
        DefaultSkinTest::TearDown();
        XSetErrorHandler(m_previousXErrors);
    }
    // Lets the window take the events sent so far (and the editor its idle passes).
    void Settle(int passes = 20)
    {
        for (int i = 0; i < passes; ++i)
        {
            VSTGUI::CRunLoop::instance().runOnce(5);
            editor->Idle();
        }
    }
    static CPoint Centre(CView* view)
    {
        CRect r = view->getViewSize();
        CPoint p(r.left + r.getWidth() / 2, r.top + r.getHeight() / 2);
        if (view->getParentView())
            view->getParentView()->localToFrame(p);
        return p;
    }
    static CPoint InFrame(CView* view, CPoint p)
    {
        if (view->getParentView())
            view->getParentView()->localToFrame(p);
        return p;
    }
    void Move(const CPoint& p)
    {
        Display* display = XOpenDisplay(nullptr);
        XEvent e {};
        e.type = MotionNotify;
        e.xmotion.window = window;
        e.xmotion.x = int(p.x);
        e.xmotion.y = int(p.y);
        e.xmotion.same_screen = True;
        XSendEvent(display, window, True, PointerMotionMask, &e);
        XFlush(display);
        XCloseDisplay(display);
        Settle(5);
    }
    void Click(const CPoint& p, unsigned button = Button1)
    {
        Move(p);
        SendButton(window, int(p.x), int(p.y), button, true);
        SendButton(window, int(p.x), int(p.y), button, false);
        Settle(10);
    }
    void Wheel(const CPoint& p, bool down)
    {
        Move(p);
        SendButton(window, int(p.x), int(p.y), down ? Button5 : Button4, true);
        SendButton(window, int(p.x), int(p.y), down ? Button5 : Button4, false);
        Settle(4);
    }
    void Key(KeySym symbol)
    {
        SendKeyTo(window, symbol, true);
        SendKeyTo(window, symbol, false);
        Settle(10);
    }
    // The first shown view of the class, in the frame.
    template <typename T>
    T* Shown(CView* in, const std::function<bool(T*)>& test = nullptr)
    {
        std::vector<T*> views;
        CollectViews<T>(in, views);
        for (T* v : views)
        {
            bool shown = v->isVisible();
            for (CView* p = v->getParentView(); p && shown; p = p->getParentView())
                shown = p->isVisible();
            if (shown && (!test || test(v)))
                return v;
        }
        return nullptr;
    }

    std::unique_ptr<testsupport::CVirtualX11Server> server;
    std::unique_ptr<SHost> host;
    Window window = 0;
};

// Row tops of the control menu: a title line (4), a separator, then the entries.
constexpr int kSetDefaultRow = 31;
constexpr int kEnterValueRow = 51;
}  // namespace

TEST_F(WalkthroughTest, AKnobsContextMenuOpensAgainAfterEachEntryAndADialogClosedOverIt)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        ASSERT_TRUE(OpenEmbedded(installed));
        CMultiKnob* knob = Shown<CMultiKnob>(editor->GetFrame(), [](CMultiKnob* k) {
            CParameter* p = k->GetParameter();
            return p && !p->IsListType() && p->IsContinuousType();
        });
        ASSERT_NE(knob, nullptr);
        CParameter* parameter = knob->GetParameter();
        const float original = parameter->GetScaledValue();
        parameter->SetValue(parameter->GetDefaultScaledValue() > 0.5f ? 0.1f : 0.9f, false, true);
        ASSERT_NE(parameter->GetScaledValue(), parameter->GetDefaultScaledValue());
        const CPoint at = Centre(knob);
        CMenuUser user({kSetDefaultRow, kEnterValueRow, CMenuUser::kEscape});
        // First: back to the default.
        Click(at, Button3);
        ASSERT_TRUE(testsupport::RunUntil([&] { return user.Seen() >= 1; }));
        Settle();
        EXPECT_NEAR(parameter->GetScaledValue(), parameter->GetDefaultScaledValue(), 1e-4);
        (void)original;
        // Again at the same place: the value dialog, closed by its close box.
        Click(at, Button3);
        ASSERT_TRUE(testsupport::RunUntil([&] { return user.Seen() >= 2; }));
        Settle();
        CDialogViewContainer* dialog = editor->GetCurrentDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(dialog->GetDialogName(), "Edit Parameter Value");
        CRect box = dialog->GetCloseBoxRect();
        CPoint close(box.left + box.getWidth() / 2, box.top + box.getHeight() / 2);
        dialog->localToFrame(close);
        Click(close);
        ASSERT_TRUE(testsupport::RunUntil([&] { return editor->GetCurrentDialog() == nullptr; }));
        // And once more: the menu opens (and Escape dismisses it).
        Click(at, Button3);
        EXPECT_TRUE(testsupport::RunUntil([&] { return user.Seen() >= 3; }));
        Settle();
        editor->CloseEditorWindow();
        editor.reset();
    }
}

TEST_F(WalkthroughTest, ThePresetListReachesItsLastRowByTheWheelAndFollowsTheArrowKeys)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        ASSERT_TRUE(OpenEmbedded(installed));
        CPresetListbox* list = Shown<CPresetListbox>(editor->GetFrame());
        ASSERT_NE(list, nullptr);
        // The factory presets, or (where this build's content has fewer than a few pages) rows
        // enough to scroll through, of a count no page size divides.
        if (list->GetItemCount() < 3 * list->GetVisibleCount())
            for (int i = list->GetItemCount(); i < 55; ++i)
                list->AddPresetItem(("Preset " + std::to_string(i + 1)).c_str(), uint64_t(0x5eed0000 + i), false,
                                    true, false);
        const int count = list->GetItemCount();
        ASSERT_GT(count, list->GetVisibleCount()) << "too few presets to scroll";
        const CPoint at = Centre(list);
        // Each notch moves less than a page; the end shows the last preset.
        const int page = list->GetVisibleCount();
        int previous = list->GetFirstVisibleItem(), notches = 0;
        bool down = true;
        Wheel(at, down);
        if (list->GetFirstVisibleItem() == previous)
        {
            down = false;  // the user's wheel direction is the other way
            Wheel(at, down);
        }
        ASSERT_GT(list->GetFirstVisibleItem(), previous);
        EXPECT_LT(list->GetFirstVisibleItem() - previous, page);
        while (notches++ < 2 * count && list->GetFirstVisibleItem() != previous)
        {
            previous = list->GetFirstVisibleItem();
            Wheel(at, down);
        }
        EXPECT_GE(list->GetFirstVisibleItem() + list->GetVisibleCount(), count);
        // A click on the first row selects (and loads) the first preset; Up wraps to the last
        // one, Down back to the first and on past the page: the list keeps the selection in view.
        list->SetFirstVisibleItem(0);
        list->UpdateScrollbar();
        Settle();
        Click(InFrame(list, CPoint(list->GetRowRect(0).getCenter())));
        ASSERT_EQ(list->GetSelectedIndex(), 0);
        auto inView = [&] {
            return list->GetSelectedIndex() >= list->GetFirstVisibleItem() &&
                   list->GetSelectedIndex() < list->GetFirstVisibleItem() + list->GetVisibleCount();
        };
        Key(XK_Up);
        ASSERT_TRUE(testsupport::RunUntil([&] { return list->GetSelectedIndex() == count - 1; }));
        EXPECT_TRUE(inView()) << "the last preset out of view";
        for (int step = 0; step <= page + 1; ++step)
        {
            Key(XK_Down);
            ASSERT_TRUE(testsupport::RunUntil([&] { return list->GetSelectedIndex() == step; })) << step;
            EXPECT_TRUE(inView()) << "preset " << step << " out of view";
        }
        editor->CloseEditorWindow();
        editor.reset();
    }
}

TEST_F(WalkthroughTest, TheCategoryTreeScrollsByRowsAndShowsEveryCategory)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        ASSERT_TRUE(OpenEmbedded(installed));
        CTreeView* tree = Shown<CTreeView>(editor->GetFrame());
        ASSERT_NE(tree, nullptr);
        const int page = tree->GetRowsPerPage();
        if (!tree->GetRowNode(3 * page))
        {
            for (int i = 0; i < 4 * page + 1; ++i)
                tree->AddNode(("Category " + std::to_string(100 + i)).c_str(), 0, nullptr);
            tree->Layout();
            Settle();
        }
        int rows = 0;
        while (tree->GetRowNode(rows))
            ++rows;
        ASSERT_GT(rows, page) << "too few categories to scroll";
        const CPoint at = Centre(tree);
        std::vector<bool> seen(size_t(rows), false);
        int previous = tree->GetFirstRow();
        for (int r = previous; r < std::min(rows, previous + page); ++r)
            seen[size_t(r)] = true;
        bool down = true;
        Wheel(at, down);
        if (tree->GetFirstRow() == previous)
        {
            down = false;
            Wheel(at, down);
        }
        // Every row passes through the page on the way down: no notch steps over one.
        for (int notch = 0; notch < 4 * rows; ++notch)
        {
            const int first = tree->GetFirstRow();
            EXPECT_LT(first - previous, page) << "a notch skipped rows";
            for (int r = first; r < std::min(rows, first + page); ++r)
                seen[size_t(r)] = true;
            if (notch > 0 && first == previous)
                break;
            previous = first;
            Wheel(at, down);
        }
        for (int r = 0; r < rows; ++r)
            EXPECT_TRUE(seen[size_t(r)]) << tree->GetRowNode(r)->GetPath();
        editor->CloseEditorWindow();
        editor.reset();
    }
}

TEST_F(WalkthroughTest, EachWaveformBrowserFolderListsItsOwnEntries)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        ASSERT_TRUE(OpenEmbedded(installed));
        CWaveformDropdown2* chooser = Shown<CWaveformDropdown2>(editor->GetFrame());
        ASSERT_NE(chooser, nullptr);
        // A click on the chooser's body (below its name row and icons) opens the browser.
        const CRect r = chooser->getViewSize();
        Click(InFrame(chooser, CPoint(r.left + r.getWidth() / 3, r.bottom - 6)));
        ASSERT_TRUE(testsupport::RunUntil([&] { return editor->GetCurrentDialog() != nullptr; }));
        CDialogViewContainer* dialog = editor->GetCurrentDialog();
        ASSERT_STREQ(dialog->GetDialogName(), "Waveform Browser Dialog");
        CTreeView* tree = Shown<CTreeView>(dialog);
        CWaveformListbox* list = Shown<CWaveformListbox>(dialog);
        ASSERT_TRUE(tree && list);
        int folders = 0;
        for (int row = 0; CTreeNode* folder = tree->GetRowNode(row); ++row)
        {
            if (row >= tree->GetFirstRow() + tree->GetRowsPerPage())
                break;
            const std::string path = folder->GetPath();
            const CRect rr = folder->GetRowRect();
            Click(InFrame(tree, CPoint(rr.right - 6, rr.top + rr.getHeight() / 2)));
            ASSERT_GT(list->GetItemCount(), 0) << path;
            for (int i = 0; i < list->GetItemCount(); ++i)
                if (CResourceFile* entry = list->FindEntry(i))
                    EXPECT_EQ(std::strncmp(entry->GetCategoryPath(), path.c_str(), path.size()), 0)
                        << path << " lists " << entry->GetCategoryPath();
            ++folders;
        }
        EXPECT_GE(folders, 3);
        editor->CloseCurrentDialog();
        editor->CloseEditorWindow();
        editor.reset();
    }
}

TEST_F(WalkthroughTest, TheSampleEditorShowsAFactoryRegionsKeyRangeAndWaveform)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(library, nullptr);
    const int map = library->FindSfzFileByName("Velmora Keys");
    ASSERT_GE(map, 0) << "the factory multi-sample is not installed";
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        ASSERT_TRUE(OpenEmbedded(installed));
        CWaveformDropdown2* chooser = Shown<CWaveformDropdown2>(editor->GetFrame());
        ASSERT_NE(chooser, nullptr);
        auto* wave = dynamic_cast<CWaveformParameter*>(chooser->GetWaveParameter());
        ASSERT_NE(wave, nullptr);
        wave->GetWaveTypeParameter()->SetValue(7.0f, false, true);
        wave->SetValue(float(map), false, true);
        ASSERT_EQ(wave->GetResource(), library->GetSfzFile(map));
        Settle();
        editor->ShowSampleEditorDialog(wave, nullptr);
        CDialogViewContainer* dialog = editor->GetCurrentDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_STREQ(dialog->GetDialogName(), "Sample Editor");
        Settle();
        // The map shows the first group's regions.
        CSampleRegionsView* regions = Shown<CSampleRegionsView>(dialog);
        ASSERT_NE(regions, nullptr);
        EXPECT_NE(regions->GetShownGroup(), nullptr);
        EXPECT_GT(regions->GetRegionCount(), 0);
        EXPECT_GT(regions->GetVisibleKeyCount(), 0) << "the map lays out no keys";
        // A click on the first region of the list shows its keys, its sample and its waveform.
        CListbox* list = Shown<CListbox>(dialog, [](CListbox* l) {
            CParameter* p = l->GetParameter();
            return p && p->GetIndex() == CSampleEditorDialogEditor::kRegionList && !l->isTypeOf("CSampleGroupListbox");
        });
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->GetItemCount(), 0);
        Click(InFrame(list, list->GetItemRect(0).getCenter()));
        CChunkInstance* state = synth->GetRoot()->FindChildOfType(CT_SAMPLE_EDITOR);
        ASSERT_NE(state, nullptr);
        auto* region = reinterpret_cast<CSfzRegion*>(intptr_t(list->GetItemData(0)));
        ASSERT_NE(region, nullptr);
        CSampleWaveformView* waveform = Shown<CSampleWaveformView>(dialog);
        ASSERT_NE(waveform, nullptr);
        EXPECT_EQ(waveform->GetRegion(), region);
        EXPECT_NE(region->GetSampleData(), nullptr);
        const int low = region->GetIntValue(kSfzLoKey), high = region->GetIntValue(kSfzHiKey);
        EXPECT_FALSE(low == 0 && high == 127) << "the region's own key range";
        EXPECT_EQ(int(std::lround(state->GetParameter(CSampleEditorDialogEditor::kLowKey)->GetScaledValue())), low);
        EXPECT_EQ(int(std::lround(state->GetParameter(CSampleEditorDialogEditor::kHighKey)->GetScaledValue())), high);
        editor->CloseCurrentDialog();
        editor->CloseEditorWindow();
        editor.reset();
    }
}
