// A test as a musician at the editor: one of the three hosts started on a virtual X server with an
// installed skin, the editor found by its views and driven only through the X server (pointer,
// wheel, keys), what the screen shows read back, and the host's output heard.
//
//   TEST_P(MyWalk, ...) { ASSERT_TRUE(OpenEditor("VL3 Default")); Click(Tab("Matrix")); ... }
//   INSTANTIATE_TEST_SUITE_P(Hosts, MyWalk, walkthrough::kAllHosts, walkthrough::HostParamName);
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "gui/controls/Buttons.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/DialogContainer.h"
#include "gui/root/Velmora3Editor.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/CVSTGUITimer.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/VirtualX11Server.h"
#include "testsupport/WindowedSpectrum.h"
#include "tools/walkthrough/EditorHosts.h"

// Last: Xlib's macros would clash with the names above.
#include "testsupport/UserSession.h"
#include "testsupport/ViewTree.h"

namespace walkthrough
{
using VSTGUI::CView;

inline const auto kAllHosts = ::testing::Values(EHost::kStandalone, EHost::kVst2, EHost::kVst3);
inline std::string HostParamName(const ::testing::TestParamInfo<EHost>& info)
{
    return HostName(info.param);
}

// The installed skins by name.
inline constexpr const char* kInstalledSkins[] = {"VL 3.5 Tranquil Blue", "VL3 Default"};

// What a control shows itself as: a button's caption, else its tooltip's title.
inline std::string TitleOf(const CView* view)
{
    auto present = [](const char* s) { return s && *s; };
    if (auto* b = dynamic_cast<const CGroupButton*>(view); b && present(b->GetCaption()))
        return b->GetCaption();
    if (auto* b = dynamic_cast<const COnOffButton2*>(view); b && present(b->GetCaption()))
        return b->GetCaption();
    if (auto* b = dynamic_cast<const CPushButton*>(view); b && present(b->GetTitle()))
        return b->GetTitle();
    if (auto* control = dynamic_cast<const CBaseControl*>(view); control && present(control->GetControlText()))
        return control->GetControlText();
    auto* base = dynamic_cast<const CBaseView*>(view);
    if (!base)
        return {};
    char title[256] = {}, text[256] = {};
    base->GetTooltip(title, text, sizeof(title));
    return title;
}

// The id of the parameter a control edits ("" for none), e.g. "lmt2", "CTAB".
inline std::string ParameterIdOf(const CView* view)
{
    auto* control = dynamic_cast<const CBaseControl*>(view);
    return control && control->GetParameter() ? control->GetParameter()->GetId() : "";
}

// The class a view is of, as the skin names it (a C++ class name without its namespace).
inline std::string ClassOf(const CView* view)
{
    std::string name = typeid(*view).name();
    // Itanium names: digits then the name; nested names begin with N.
    size_t i = 0;
    if (!name.empty() && name[0] == 'N')
        ++i;
    std::string last;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
    {
        size_t length = 0;
        while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
            length = length * 10 + size_t(name[i++] - '0');
        last = name.substr(i, length);
        i += length;
    }
    return last.empty() ? name : last;
}

inline double Rms(const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0.0;
}

// The share of the signal's power above a frequency (a brightness measure for filter checks).
inline double PowerAbove(const std::vector<float>& x, double frequency, double rate)
{
    size_t n = 1;
    while (n * 2 <= x.size() && n < 16384)
        n *= 2;
    const std::vector<float> tail(x.end() - std::ptrdiff_t(n), x.end());
    const auto spectrum = testsupport::WindowedTransform(tail);
    double all = 0.0, above = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double p = std::norm(spectrum[k]);
        all += p;
        if (double(k) * rate / double(n) > frequency)
            above += p;
    }
    return all > 0.0 ? above / all : 0.0;
}

class CWalkthroughTest : public enginetest::EngineFixture, public ::testing::WithParamInterface<EHost>
{
protected:
    void SetUp() override
    {
        if (!IsProgramOnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        EngineFixture::SetUp();
        RegisterSoundModules();
        // Servers started at the same moment can race for a display number; a fresh start settles it.
        for (int attempt = 0; attempt < 4 && !m_display; ++attempt)
        {
            m_server = std::make_unique<testsupport::CVirtualX11Server>();
            if (!m_server->start(Screen()))
                continue;
            for (int i = 0; i < 100 && !m_display; ++i)
                if (!(m_display = XOpenDisplay(nullptr)))
                    usleep(20000);
        }
        ASSERT_NE(m_display, nullptr);
        m_previousXErrors = XSetErrorHandler(&IgnoreXError);
        user = std::make_unique<testsupport::CUserSession>([this] { Turn(); });
        ASSERT_TRUE(user->IsReady()) << "no XTest on the virtual server";
        s_boxes().clear();
        SetMessageBoxHandler(&AnswerBox, nullptr);
    }
    void TearDown() override
    {
        if (IsSkipped() && !m_display)
            return;
        host.reset();
        user.reset();
        SetMessageBoxHandler(nullptr, nullptr);
        if (m_display)
        {
            XCloseDisplay(m_display);
            XSetErrorHandler(m_previousXErrors);
        }
        m_server.reset();
        EngineFixture::TearDown();
    }

    // The virtual screen's size: room for the editor at the scales the test shows it in.
    virtual const char* Screen() const { return "1280x1024x24"; }

    // The editor's window is on the screen and drawn.
    bool WaitForEditorWindow()
    {
        return user->Until([&] {
            const Window w = testsupport::FrameWindow(Frame());
            return w && user->IsMapped(w) && testsupport::CountColours(user->Capture(w), 4) > 3;
        });
    }
    // The host opens the closed editor again, and it shows.
    void ReopenEditor()
    {
        std::string error;
        ASSERT_TRUE(host->OpenEditorAgain(error)) << error;
        ASSERT_TRUE(WaitForEditorWindow()) << "the editor's window never showed again";
        Settle();
    }

    // Starts the test's host with the skin and waits until the editor's window shows.
    bool OpenEditor(const char* skin, const std::string& moreSettings = {})
    {
        WriteUserSettings(std::string("Default Skin Name=") + skin +
                          "\nMidi Input Device=Test Keys\nAudio Output Device=ALSA: hw:Card,0\nSampling Rate=48000\n" +
                          moreSettings);
        host = MakeHost(GetParam(), m_display);
        std::string error;
        if (!host->Open(error))
        {
            ADD_FAILURE() << HostName(GetParam()) << ": " << error;
            return false;
        }
        const bool shown = WaitForEditorWindow();
        EXPECT_TRUE(shown) << "the editor's window never showed";
        if (!shown)
            return false;
        // The first editor window of a process greets with the About dialog when it is due (always
        // on a fresh user's first run): closed as a user does.
        static bool greeted = false;
        if (!greeted)
        {
            greeted = true;
            if (greetedAtFirstOpening && (!Until([&] { return Dialog() != nullptr; }) || !CloseDialog()))
            {
                ADD_FAILURE() << "the first opening's About dialog did not come and go";
                return false;
            }
        }
        // The host has the keyboard, as Ardour keeps it on its own window.
        host->TakeFocus();
        Settle();
        return true;
    }

    // The dialog the editor shows in its window (nullptr: none).
    CDialogViewContainer* Dialog() const { return Editor() ? Editor()->GetCurrentDialog() : nullptr; }
    // Clicks the shown dialog's close box and waits until it has gone.
    bool CloseDialog()
    {
        CDialogViewContainer* dialog = Dialog();
        if (!dialog)
            return false;
        const VSTGUI::CRect box = dialog->GetCloseBoxRect();
        const VSTGUI::CRect at = testsupport::FrameRectOf(dialog);
        const auto origin = user->ToScreen(testsupport::FrameWindow(dialog->getFrame()), 0, 0);
        user->Click({origin.x + int(at.left + (box.left + box.right) / 2), origin.y + int(at.top + (box.top + box.bottom) / 2)});
        return Until([&] { return Dialog() == nullptr; });
    }

    CVelmora3Editor* Editor() const { return host ? host->Editor() : nullptr; }
    VSTGUI::CFrame* Frame() const { return Editor() ? Editor()->GetFrame() : nullptr; }
    CMidiSynthPlugin* Synth() const { return host ? host->Synth() : nullptr; }
    CParameter* Parameter(const char* path) const
    {
        return Synth() && Synth()->GetRoot() ? Synth()->GetRoot()->FindParameter(path) : nullptr;
    }

    // ---- finding what the screen shows ----
    std::vector<CView*> Shown(const std::function<bool(CView*)>& match) const
    {
        return testsupport::FindViews(Frame(), match);
    }
    // The one shown control titled so (a tab, a button): nullptr (and a failure) when none or several.
    CView* Titled(const std::string& title, const std::string& className = {}) const
    {
        auto found = Shown([&](CView* v) { return TitleOf(v) == title && (className.empty() || ClassOf(v) == className); });
        if (found.size() != 1)
        {
            ADD_FAILURE() << found.size() << " shown views titled \"" << title << "\" " << className;
            return nullptr;
        }
        return found.front();
    }
    // A tab button of a group, by its title.
    CView* Tab(const std::string& title) const { return Titled(title, "CGroupButton"); }
    // The shown controls of a parameter id (e.g. "vovl"), first in the tree's order.
    CView* ControlOf(const std::string& parameterId, const std::string& className = {}) const
    {
        auto found = Shown([&](CView* v) {
            return ParameterIdOf(v) == parameterId && (className.empty() || ClassOf(v) == className);
        });
        if (found.empty())
        {
            ADD_FAILURE() << "no shown control of " << parameterId;
            return nullptr;
        }
        return found.front();
    }
    // The first shown control of a main-dialog parameter, by its index (4: the header's preset
    // menu, 88: the Settings page's Add folder button).
    CView* MainDialogControlShown(int index) const
    {
        auto found = Shown([index](CView* v) {
            auto* control = dynamic_cast<CBaseControl*>(v);
            CParameter* p = control ? control->GetParameter() : nullptr;
            return p && p->GetOwner() && p->GetOwner()->GetChunkType() == CT_MAIN_DIALOG && p->GetIndex() == index;
        });
        return found.empty() ? nullptr : found.front();
    }
    // Every shown view of a class.
    std::vector<CView*> OfClass(const std::string& className) const
    {
        return Shown([&](CView* v) { return ClassOf(v) == className; });
    }

    // ---- acting as a person ----
    testsupport::SScreenPoint CentreOf(const CView* view) const { return testsupport::ScreenCentreOf(*user, view); }
    void Click(const CView* view)
    {
        ASSERT_NE(view, nullptr);
        user->Click(CentreOf(view));
        Settle();
    }
    void RightClick(const CView* view)
    {
        ASSERT_NE(view, nullptr);
        user->RightClick(CentreOf(view));
        Settle();
    }
    // A vertical drag from the view's centre by dy pixels (negative: up).
    void DragBy(const CView* view, int dx, int dy)
    {
        ASSERT_NE(view, nullptr);
        const auto from = CentreOf(view);
        user->Drag(from, {from.x + dx, from.y + dy}, 12);
        Settle();
    }
    // Clicks a control that opens a menu (the program stays in the menu's own loop until it
    // closes) and lets `answer` act on the menu from a second user session once it shows: e.g.
    // click one of its rows, or press outside it. False when no menu came.
    bool ClickAndAnswerMenu(const CView* view, const std::function<void(testsupport::CUserSession&, Window)>& answer,
                            unsigned button = Button1)
    {
        return view && ClickAndAnswerMenu(CentreOf(view), answer, button);
    }
    // Opens the control's menu (Button3: its context menu) and clicks the row whose top is
    // `rowTop` pixels down the menu's window.
    bool ChooseMenuRow(const CView* view, int rowTop, unsigned button = Button1)
    {
        return ClickAndAnswerMenu(
            view,
            [rowTop](testsupport::CUserSession& second, Window menu) {
                usleep(300000);  // a menu takes no choice in its first quarter second
                const testsupport::SScreenRect r = second.WindowRect(menu);
                second.Click({r.left + 24, r.top + rowTop + 10});
            },
            button);
    }
    // The same for a click at a point of the screen (a part of a view).
    bool ClickAndAnswerMenu(testsupport::SScreenPoint where,
                            const std::function<void(testsupport::CUserSession&, Window)>& answer,
                            unsigned button = Button1)
    {
        std::vector<Window> before = user->TopLevelWindows();
        std::atomic<bool> returned {false}, came {false};
        std::thread other([&] {
            testsupport::CUserSession second;
            bool released = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // A window that shows meanwhile (a tooltip) is answered too: the program comes back
            // from the click only once its menu has gone.
            Window menu = 0;
            while (!returned && std::chrono::steady_clock::now() < deadline)
            {
                // A menu still up after its answer (on a loaded machine the answer may come
                // before the menu took the pointer) is answered again.
                if (!menu || !second.IsMapped(menu))
                {
                    menu = second.WaitForNewTopLevel(before, 2.0);
                    if (!menu)
                        continue;
                    came = true;
                    before.push_back(menu);
                }
                // The opening click ends with its release, which the menu's loop takes: the
                // pointer's one button must be up before it can be pressed again.
                if (!released)
                {
                    XTestFakeButtonEvent(second.GetDisplay(), button, False, CurrentTime);
                    XSync(second.GetDisplay(), False);
                    released = true;
                }
                answer(second, menu);
                for (int i = 0; i < 100 && !returned && second.IsMapped(menu); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Never leave the program inside a menu: what the answer did not close is dismissed,
            // and the test fails on what it checks instead of hanging.
            const auto last = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!returned && std::chrono::steady_clock::now() < last)
            {
                second.KeyDown(XK_Escape);
                second.KeyUp(XK_Escape);
                PressOutside(second, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        user->Click(where, button);
        returned = true;
        other.join();
        Settle();
        return came;
    }
    // Dismisses a menu as a user does: a press away from it (the screen's bottom-left corner).
    static void PressOutside(testsupport::CUserSession& second, Window)
    {
        const int h = DisplayHeight(second.GetDisplay(), DefaultScreen(second.GetDisplay()));
        second.Click({2, h - 2});
    }
    void Wheel(const CView* view, int notches)
    {
        ASSERT_NE(view, nullptr);
        user->Wheel(CentreOf(view), notches);
        Settle();
    }
    // The program answers what was done: its loop turns until the editor's idle has run a few times.
    void Settle(int turns = 12) { user->Settle(turns); }
    template <class F>
    bool Until(F condition, double seconds = 20.0)
    {
        return user->Until(condition, seconds);
    }
    // The view the pointer is over now, as the frame finds it.
    CView* UnderPointer() const { return testsupport::ViewUnderPointer(*user, Frame()); }
    testsupport::SScreenImage Picture(const CView* view) const { return testsupport::CaptureView(*user, view); }
    testsupport::SScreenImage WindowPicture() const { return user->Capture(testsupport::FrameWindow(Frame())); }

    // ---- hearing ----
    std::vector<float> Hear(int frames) { return host->Render(frames); }

    static std::vector<std::string>& s_boxes()
    {
        static std::vector<std::string> boxes;
        return boxes;
    }

    std::unique_ptr<CEditorHost> host;
    std::unique_ptr<testsupport::CUserSession> user;
    // Whether the About dialog greets the first opening (false where the settings say it is not due).
    bool greetedAtFirstOpening = true;

private:
    void Turn()
    {
        VSTGUI::CRunLoop::instance().runOnce(1);
        if (host)
            host->Idle();
    }
    static int IgnoreXError(Display*, XErrorEvent*) { return 0; }
    static int AnswerBox(const SMessageBoxRequest& request, void*)
    {
        s_boxes().emplace_back(request.text ? request.text : "");
        return GetMessageBoxDefaultResult(request.type);
    }

    std::unique_ptr<testsupport::CVirtualX11Server> m_server;
    Display* m_display = nullptr;
    int (*m_previousXErrors)(Display*, XErrorEvent*) = nullptr;
};
}  // namespace walkthrough
