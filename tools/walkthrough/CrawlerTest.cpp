// Every control of the main window walked over as a curious musician does, in each installed skin
// at 100 %: each control the view tree shows is clicked (a knob or slider dragged), and what it
// did is read back: a parameter of the tree changed, the screen or the view tree changed, or
// something opened (a menu, a dialog, a message, a text field). Menus and text fields are
// dismissed with Escape, dialogs closed by their close box. A control that did none of these is
// listed, and the list must hold only the controls named below as doing nothing on purpose.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace walkthrough;

namespace
{
// Controls that show and do not take the pointer: labels, meters, progress.
const std::set<std::string> kDisplays = {"CLabelView",       "CMultiLabel",      "CMultiLineLabel",
                                         "CProgressLabelView", "CVolumeMeterView", "CTooltipText"};

// Controls that answer a click with nothing to see on purpose, by class and parameter id.
struct SQuiet
{
    const char* className;
    const char* parameterId;  // "" for any
    const char* why;
};
const SQuiet kQuiet[] = {
    {"CResizeView", "", "the window's size grip: a drag at its corner resizes, the crawler's drags do not reach it"},
    {"CFilterSpectrumView", "", "the filter display edits by its handles: a drag away from them does nothing"},
    {"CInsertDropdown", "i1", "the first insert's page is the one shown: a click on the slot shows it"},
    {"CPushButton", "MMNE", "the matrix shows its last page: there is no next one"},
    {"CPushButton", "SERB", "the search runs as the text is typed: Find with the same text finds the same"},
    {"CPushButton", "PRBT", "no product is selected in the test's installation: nothing to download"},
    {"CPushButton", "CPLS", "no product is selected in the test's installation: no product page to show"},
};

bool IsQuiet(const std::string& cls, const std::string& id)
{
    for (const SQuiet& q : kQuiet)
        if (cls == q.className && (!*q.parameterId || id == q.parameterId))
            return true;
    return false;
}

void HashTree(CChunkInstance* node, uint64_t& h)
{
    if (!node)
        return;
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (CParameter* p = node->GetParameter(i))
            h = (h ^ uint64_t(uint32_t(p->GetValue()))) * 1099511628211ull + uint64_t(i);
    for (int i = 0; i < node->GetChildCount(); ++i)
        HashTree(node->GetChild(i), h);
    h = h * 31 + uint64_t(node->GetChildCount());
}

class Crawler : public CWalkthroughTest
{
protected:
    struct SSeen
    {
        uint64_t parameters = 0;
        std::string views;
        size_t boxes = 0;
        testsupport::SScreenImage picture;
    };
    // Where the pointer rests between actions: beside the window, where nothing lights up.
    testsupport::SScreenPoint Rest() const
    {
        const testsupport::SScreenRect r = user->WindowRect(testsupport::FrameWindow(Frame()));
        return {r.left + r.width + 20, r.top + r.height + 20};
    }
    uint64_t ParameterHash() const
    {
        uint64_t h = 1469598103934665603ull;
        if (Synth())
            HashTree(Synth()->GetRoot(), h);
        return h;
    }
    std::string ViewSignature() const
    {
        std::ostringstream out;
        for (CView* v : Shown([](CView*) { return true; }))
        {
            const VSTGUI::CRect r = testsupport::FrameRectOf(v);
            out << ClassOf(v) << ' ' << int(r.left) << ',' << int(r.top) << ',' << int(r.right) << ',' << int(r.bottom);
            if (auto* c = dynamic_cast<CBaseControl*>(v))
                out << '=' << c->getValue();
            out << ';';
        }
        return out.str();
    }
    SSeen Look()
    {
        user->MoveTo(Rest());
        Settle(6);
        SSeen s;
        s.parameters = ParameterHash();
        s.views = ViewSignature();
        s.boxes = s_boxes().size();
        s.picture = WindowPicture();
        return s;
    }
    // Pixels that change by themselves (meters, the oscillator's moving display): masked.
    void LearnMovingPixels()
    {
        const auto a = WindowPicture();
        Settle(24);
        const auto b = WindowPicture();
        m_moving.assign(a.pixels.size(), false);
        for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
            m_moving[i] = a.pixels[i] != b.pixels[i];
    }
    int ChangedPixels(const testsupport::SScreenImage& a, const testsupport::SScreenImage& b) const
    {
        if (a.width != b.width || a.height != b.height)
            return int(a.pixels.size());
        int n = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i)
            if (a.pixels[i] != b.pixels[i] && !(i < m_moving.size() && m_moving[i]))
                ++n;
        return n;
    }
    static std::string KeyOf(CView* v)
    {
        const VSTGUI::CRect r = testsupport::FrameRectOf(v);
        std::ostringstream out;
        out << ClassOf(v) << '|' << int(r.left) << ',' << int(r.top) << ',' << int(r.right) << ',' << int(r.bottom);
        return out.str();
    }
    static bool IsDragged(CView* v)
    {
        const std::string c = ClassOf(v);
        return c == "CMultiKnob" || c == "CSliderControl" || c == "CMidiSlider" || c == "CModMatrixAmountKnob" ||
               c == "CXYView";
    }
    // Acts on the control; menus that open meanwhile are answered with Escape by a second
    // person at the screen. True when a menu came.
    bool Act(CView* control, int how)
    {
        std::vector<Window> before = user->TopLevelWindows();
        std::atomic<bool> done {false}, came {false};
        std::thread other([&] {
            testsupport::CUserSession second;
            Display* display = second.GetDisplay();
            bool released = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done && std::chrono::steady_clock::now() < deadline)
            {
                Window menu = 0, window = 0;
                for (Window w : second.TopLevelWindows())
                {
                    XWindowAttributes a {};
                    if (std::find(before.begin(), before.end(), w) != before.end() ||
                        !XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable || a.width < 40)
                        continue;
                    if (a.override_redirect && (a.all_event_masks & ButtonPressMask))
                        menu = w;
                    else if (!a.override_redirect)
                        window = w;  // another program's window: the file chooser a button starts
                }
                if (!menu && !window)
                {
                    usleep(10000);
                    continue;
                }
                came = true;
                before.push_back(menu ? menu : window);
                if (!released)
                {
                    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
                    XSync(display, False);
                    released = true;
                }
                // A menu takes no choice in its first quarter second; a program's window is given
                // the keyboard as a window manager would, once it has drawn.
                usleep(menu ? 300000 : 1500000);
                if (window)
                {
                    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
                    XSync(display, False);
                }
                second.Tap(XK_Escape);
            }
        });
        const auto at = CentreOf(control);
        if (how == 2)
            user->Drag(at, {at.x, at.y + 40}, 8);
        else if (how == 1 || IsDragged(control))
            user->Drag(at, {at.x, at.y - 40}, 8);
        else
            user->Click(at);
        done = true;
        other.join();
        Settle(6);
        return came;
    }
    // Runs over every control that the main window shows, as it comes into view, until none is
    // left or the time is up; returns the ones that did nothing.
    std::vector<std::string> Crawl(double seconds, bool leftHalf)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        LearnMovingPixels();
        m_half = Frame() ? Frame()->getWidth() / 2 : 0.0;
        std::set<std::string> visited;
        std::vector<std::string> idle;
        SSeen before = Look();
        int acted = 0;
        while (std::chrono::steady_clock::now() < end)
        {
            CView* next = nullptr;
            for (CView* v : Shown([](CView* v) { return dynamic_cast<CBaseControl*>(v) != nullptr; }))
            {
                if (kDisplays.count(ClassOf(v)) || !v->getMouseEnabled() || visited.count(KeyOf(v)))
                    continue;
                const VSTGUI::CRect r = testsupport::FrameRectOf(v);
                if (((r.left + r.right) / 2 < m_half) != leftHalf)
                    continue;
                next = v;
                break;
            }
            if (!next)
            {
                m_finished = true;
                break;
            }
            const std::string key = KeyOf(next);
            const std::string cls = ClassOf(next), id = ParameterIdOf(next), title = TitleOf(next);
            visited.insert(key);
            ++acted;
            auto* tab = dynamic_cast<CGroupButton*>(next);
            const bool litTab = tab && tab->IsSelected();
            // CRAWL_TRACE=1 names each control as it is tried (to find one that stops the walk).
            if (std::getenv("CRAWL_TRACE"))
                std::fprintf(stderr, "crawl %d %s\n", acted, key.c_str());
            // A click (a knob or slider: a drag up); when that did nothing, a drag up and a drag
            // down, as a person tries what a control takes.
            bool did = false;
            for (int how = IsDragged(next) ? 1 : 0; how < 3 && !did; ++how)
            {
                if (how > 0)
                {
                    auto again = Shown([&](CView* v) { return dynamic_cast<CBaseControl*>(v) && KeyOf(v) == key; });
                    if (again.empty())
                        break;
                    next = again.front();
                }
                CView* focusBefore = Frame() ? Frame()->getFocusView() : nullptr;
                bool opened = Act(next, how);
                if (Dialog())
                {
                    opened = true;
                    CloseDialog();
                }
                if (CView* focus = Frame() ? Frame()->getFocusView() : nullptr; focus && focus != focusBefore)
                {
                    // A text field came to type in: left as it was.
                    opened = true;
                    user->Tap(XK_Escape);
                    Settle(6);
                }
                SSeen after = Look();
                did = opened || after.parameters != before.parameters || after.views != before.views ||
                      after.boxes != before.boxes || ChangedPixels(before.picture, after.picture) > 0;
                before = std::move(after);
            }
            // A lit tab shows its page already.
            if (!did && !IsQuiet(cls, id) && !litTab)
                idle.push_back(key + " " + id + " \"" + title + "\"");
        }
        m_acted = acted;
        return idle;
    }

    std::vector<bool> m_moving;
    double m_half = 0.0;
    bool m_finished = false;
    int m_acted = 0;
};

std::string Join(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& s : list)
        out += "\n  " + s;
    return out;
}
}  // namespace

// The main window's left half (the layer: its modules, sources, routing, effects, sequencer and
// arpeggiator pages) and its right half (the browser, matrix, products, settings, the master
// section) are walked in cases of their own, to keep each short.
class CrawlSkin : public Crawler
{
protected:
    void Run(const char* skin, bool leftHalf)
    {
        ASSERT_TRUE(OpenEditor(skin));
        const auto idle = Crawl(55.0, leftHalf);
        EXPECT_TRUE(m_finished) << "the time was up after " << m_acted << " controls";
        EXPECT_TRUE(idle.empty()) << idle.size() << " of " << m_acted << " controls did nothing:" << Join(idle);
    }
};

TEST_P(CrawlSkin, EveryControlOfTheDarkSkinsLeftHalfDoesSomething)
{
    Run(kInstalledSkins[1], true);
}

TEST_P(CrawlSkin, EveryControlOfTheDarkSkinsRightHalfDoesSomething)
{
    Run(kInstalledSkins[1], false);
}

TEST_P(CrawlSkin, EveryControlOfTheBlueSkinsLeftHalfDoesSomething)
{
    Run(kInstalledSkins[0], true);
}

TEST_P(CrawlSkin, EveryControlOfTheBlueSkinsRightHalfDoesSomething)
{
    Run(kInstalledSkins[0], false);
}

INSTANTIATE_TEST_SUITE_P(Hosts, CrawlSkin, ::testing::Values(EHost::kVst2), HostParamName);
