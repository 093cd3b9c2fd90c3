// Every control of the main window and of its dialogs walked over as a curious musician does, in
// each installed skin at 100 % (in the VST2 host): each control the view tree shows is clicked (a
// knob or slider dragged; one that did nothing is dragged up and down as well), and what it did is
// read back: a parameter of the tree changed, the screen or the view tree changed, or something
// opened (a menu, a dialog, a message, a text field, another program's window). Menus, text fields
// and other programs' windows are left with Escape, dialogs by their close box. A control that did
// none of these is listed, and the list must hold only the controls named below as doing nothing
// on purpose.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/controls/Knobs.h"
#include "gui/editors/WaveformChooser.h"
#include "presettree/LayerChunkInstance.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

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
    {"CInsertDropdown", "i1", "the first insert's page is the one shown: a click on the slot shows it"},
    {"CPushButton", "MMNE", "the matrix shows its last page: there is no next one"},
    {"CPushButton", "MMPR", "the matrix shows its first page: there is no previous one"},
    {"CPushButton", "SERB", "the search runs as the text is typed: Find with the same text finds the same"},
    {"CPushButton", "CLEB", "no filter is set when the crawler comes to it: every filter already reads \"(All)\""},
    {"CPushButton", "PRBT", "no product is selected in the test's installation: nothing to download"},
    {"CPushButton", "CPLS", "no product is selected in the test's installation: no product page to show"},
};

// The same in a dialog, by the dialog's name.
struct SQuietInDialog
{
    const char* dialog;
    const char* className;
    const char* parameterId;
    const char* why;
};
const SQuietInDialog kQuietInDialogs[] = {
    {"Edit Parameter Value", "CTextboxControl", "PVTX", "the value box has the keyboard from the dialog's opening"},
    {"Sample Editor", "CPushButton", "ps", "the factory map's region has one sample: there is no previous one"},
    {"Sample Editor", "CPushButton", "ns", "the factory map's region has one sample: there is no next one"},
    {"Waveform Browser Dialog", "CPushButton", "rb", "a random pick may fall on the entry already chosen"},
    {"About Dialog", "CPushButton", "", "the links go to the system's web browser, which the test's machine has not"},
};

bool IsQuietInDialog(const std::string& dialog, const std::string& cls, const std::string& id)
{
    for (const SQuietInDialog& q : kQuietInDialogs)
        if (dialog == q.dialog && cls == q.className && (!*q.parameterId || id == q.parameterId))
            return true;
    return false;
}

// What a musician reads when the pointer rests on a control: its tooltip's title and text.
struct SReading
{
    std::string title, text;
};
SReading ReadingOf(CView* v)
{
    SReading r;
    if (auto* base = dynamic_cast<CBaseView*>(v))
    {
        char title[256] = {}, text[256] = {};
        base->GetTooltip(title, text, 255);
        r.title = title;
        r.text = text;
    }
    return r;
}

// A title that is no name for a musician: a node path ("Layer:Modules::Cutoff", "UI:SERT"), a
// parameter's id or another bare code ("lmt2", "PRCM").
bool IsInternalName(const std::string& title, const std::string& id)
{
    if (title.find(':') != std::string::npos || (!id.empty() && title == id))
        return true;
    const bool word = std::all_of(title.begin(), title.end(), [](char c) { return std::isalnum((unsigned char)c); });
    const bool hasDigit = std::any_of(title.begin(), title.end(), [](char c) { return std::isdigit((unsigned char)c); });
    const bool allUpper = std::none_of(title.begin(), title.end(), [](char c) { return std::islower((unsigned char)c); });
    const bool allLower = std::none_of(title.begin(), title.end(), [](char c) { return std::isupper((unsigned char)c); });
    return word && title.size() <= 4 && (hasDigit || allLower || allUpper) && title != "Pan" && title != "Mix";
}

// Checks the reading of a control bound to a parameter: a name, and for a value with a unit the
// unit. Returns what is wrong ("" when nothing).
std::string CheckReading(CView* v)
{
    auto* control = dynamic_cast<CBaseControl*>(v);
    CParameter* p = control ? control->GetParameter() : nullptr;
    const SReading r = ReadingOf(v);
    const std::string id = p ? p->GetId() : "";
    if (!p && r.title.empty())
        return {};
    if (r.title.empty())
        return "no title";
    if (IsInternalName(r.title, id))
        return "title \"" + r.title + "\" is an internal key";
    if (!p || p->IsListType() || !p->IsContinuousType())
        return {};
    char value[128] = {}, unit[16] = {};
    p->GetValueText(value, 127, 0);
    p->GetEditRange(nullptr, nullptr, nullptr, unit);
    if (r.text == value && unit[0] && std::string(value).find_first_of("HzdBsmct%") == std::string::npos)
        return "value \"" + r.text + "\" has no unit (" + unit + ")";
    return {};
}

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
        // A file chooser the click started runs beside the editor: the second person leaves its
        // window with Escape, and the editor hears the program's end.
        user->Until([&] { return !VSTGUI::CNewFileSelector::isRunning(Editor()->DialogOwner()); }, 30.0);
        done = true;
        other.join();
        Settle(6);
        return came;
    }
    // The controls the crawler tries: shown, taking the pointer, not yet tried, within `inside`
    // (the frame: the main window) and, for the main window, on the half asked for.
    CView* NextControl(const std::set<std::string>& visited, CView* inside, int half) const
    {
        // Undo and Redo last, when there is something to undo.
        auto controls = Shown([](CView* v) { return dynamic_cast<CBaseControl*>(v) != nullptr; });
        std::stable_partition(controls.begin(), controls.end(), [](CView* v) {
            const std::string t = TitleOf(v);
            return t != "Undo" && t != "Redo";
        });
        for (CView* v : controls)
        {
            if (kDisplays.count(ClassOf(v)) || !v->getMouseEnabled() || visited.count(KeyOf(v)))
                continue;
            if (inside && !testsupport::IsWithin(v, inside))
                continue;
            if (!inside && Dialog() && testsupport::IsWithin(v, Dialog()))
                continue;
            const VSTGUI::CRect r = testsupport::FrameRectOf(v);
            if (half != 0 && (((r.left + r.right) / 2 < m_half) != (half < 0)))
                continue;
            return v;
        }
        return nullptr;
    }
    // Tries one control: a click (a knob or slider: a drag up); when that did nothing, a drag up
    // and a drag down, as a person tries what a control takes. Whatever opened is left again:
    // a menu or another program's window by Escape, a text field by Escape, a dialog by its
    // close box unless `keepDialog` (the dialog the crawl is in). True when it did something.
    bool Try(CView* control, SSeen& before, const CDialogViewContainer* keepDialog, std::string* openedDialog)
    {
        const std::string key = KeyOf(control), cls = ClassOf(control);
        bool did = false;
        for (int how = IsDragged(control) ? 1 : 0; how < 3 && !did; ++how)
        {
            if (how > 0)
            {
                auto again = Shown([&](CView* v) { return dynamic_cast<CBaseControl*>(v) && KeyOf(v) == key; });
                if (again.empty())
                    break;
                control = again.front();
            }
            CView* focusBefore = Frame() ? Frame()->getFocusView() : nullptr;
            bool opened = Act(control, how);
            if (Dialog() && Dialog() != keepDialog)
            {
                opened = true;
                if (openedDialog && Dialog()->GetDialogName())
                    *openedDialog = Dialog()->GetDialogName();
                if (!openedDialog)
                    CloseDialog();
            }
            if (CView* focus = Frame() ? Frame()->getFocusView() : nullptr; focus && focus != focusBefore)
            {
                // A text field came to type in: left as it was.
                opened = true;
                user->Tap(XK_Escape);
                Settle(6);
            }
            if (openedDialog && !openedDialog->empty())
                return true;
            SSeen after = Look();
            did = opened || after.parameters != before.parameters || after.views != before.views ||
                  after.boxes != before.boxes || ChangedPixels(before.picture, after.picture) > 0;
            before = std::move(after);
        }
        return did;
    }
    std::string Describe(CView* v) const
    {
        return KeyOf(v) + " " + ParameterIdOf(v) + " \"" + TitleOf(v) + "\"";
    }
    bool Quiet(CView* v) const
    {
        auto* tab = dynamic_cast<CGroupButton*>(v);
        const std::string cls = ClassOf(v), title = TitleOf(v);
        // A lit tab shows its page already. A display or editing view (envelopes, spectra, the
        // routing, waveforms) edits by handles and points the crawler's centre press may miss.
        // Undo and Redo have nothing to do when the controls before them made no undoable edit.
        return IsQuiet(cls, ParameterIdOf(v)) || (tab && tab->IsSelected()) ||
               (cls.size() > 4 && cls.compare(cls.size() - 4, 4, "View") == 0) || title == "Undo" || title == "Redo";
    }
    // Walks the controls of the dialog that the control `openerKey` opened, opening it again by
    // that control when one of them closed it.
    void CrawlDialog(const std::string& name, const std::string& openerKey,
                     const std::chrono::steady_clock::time_point& end, std::vector<std::string>& idle)
    {
        CrawlDialog(name, [&] {
            auto opener = Shown([&](CView* v) { return dynamic_cast<CBaseControl*>(v) && KeyOf(v) == openerKey; });
            if (!opener.empty())
                Act(opener.front(), IsDragged(opener.front()) ? 1 : 0);
        }, end, idle);
    }
    void CrawlDialog(const std::string& name, const std::function<void()>& open,
                     const std::chrono::steady_clock::time_point& end, std::vector<std::string>& idle)
    {
        std::set<std::string> visited;
        LearnMovingPixels();
        SSeen before = Look();
        while (std::chrono::steady_clock::now() < end)
        {
            CDialogViewContainer* dialog = Dialog();
            if (dialog && (!dialog->GetDialogName() || name != dialog->GetDialogName()))
            {
                CloseDialog();  // one opened over it
                continue;
            }
            if (!dialog)
            {
                if (++m_openings > 20)
                    break;
                open();
                Settle();
                if (!Dialog())
                    break;
                before = Look();
                continue;
            }
            CView* next = NextControl(visited, dialog, 0);
            if (!next)
                break;
            visited.insert(KeyOf(next));
            ++m_acted;
            if (std::getenv("CRAWL_TRACE"))
                std::fprintf(stderr, "crawl %s: %s\n", name.c_str(), KeyOf(next).c_str());
            Read(next, name + ": ");
            const bool quiet = Quiet(next) || IsQuietInDialog(name, ClassOf(next), ParameterIdOf(next));
            const std::string described = name + ": " + Describe(next);
            if (!Try(next, before, dialog, nullptr) && !quiet)
                idle.push_back(described);
        }
        if (Dialog())
            CloseDialog();
        m_dialogs.push_back(name + " (" + std::to_string(visited.size()) + " controls)");
    }
    // Runs over every control that the main window shows on one half, as it comes into view,
    // and over every dialog those controls open, until none is left or the time is up; returns
    // the ones that did nothing.
    std::vector<std::string> Crawl(double seconds, bool leftHalf, bool dialogs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        LearnMovingPixels();
        m_half = Frame() ? Frame()->getWidth() / 2 : 0.0;
        std::set<std::string> visited, crawledDialogs;
        std::vector<std::string> idle;
        SSeen before = Look();
        while (std::chrono::steady_clock::now() < end)
        {
            CView* next = NextControl(visited, nullptr, leftHalf ? -1 : 1);
            if (!next)
            {
                m_finished = true;
                break;
            }
            const std::string key = KeyOf(next);
            visited.insert(key);
            ++m_acted;
            // CRAWL_TRACE=1 names each control as it is tried (to find one that stops the walk).
            if (std::getenv("CRAWL_TRACE"))
                std::fprintf(stderr, "crawl %d %s\n", m_acted, key.c_str());
            Read(next, "");
            const bool quiet = Quiet(next);
            const std::string described = Describe(next);
            std::string opened;
            const bool did = Try(next, before, nullptr, &opened);
            if (!opened.empty())
            {
                if (dialogs && !crawledDialogs.count(opened))
                {
                    crawledDialogs.insert(opened);
                    CrawlDialog(opened, key, end, idle);
                }
                if (Dialog())
                    CloseDialog();
                LearnMovingPixels();
                before = Look();
            }
            if (!did && !quiet)
                idle.push_back(described);
        }
        return idle;
    }

    // Reads the control's tooltip as the pointer would show it; a wrong one is listed.
    void Read(CView* v, const std::string& where)
    {
        const std::string wrong = CheckReading(v);
        if (std::getenv("CRAWL_TEXTS"))
        {
            const SReading r = ReadingOf(v);
            char key[128] = {};
            if (auto* base = dynamic_cast<CBaseView*>(v))
                base->GetResourceKey(key, 127);
            std::fprintf(stderr, "text %s%s|%s|%s|%s|%s\n", where.c_str(), ClassOf(v).c_str(), key, r.title.c_str(),
                         r.text.c_str(), wrong.c_str());
        }
        if (!wrong.empty())
            m_readings.push_back(where + Describe(v) + ": " + wrong);
    }

    std::vector<std::string> m_readings;
    std::vector<bool> m_moving;
    double m_half = 0.0;
    bool m_finished = false;
    int m_acted = 0;
    std::vector<std::string> m_dialogs;
    int m_openings = 0;
};

// A sanitizer build runs the editor several times slower, and its suites share a loaded
// machine; the crawl's budget grows with it, up to what ctest gives a sanitizer's test.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kCrawlBudgetScale = 14.5;
#else
constexpr double kCrawlBudgetScale = 1.0;
#endif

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
// section) are walked in cases of their own, each with the dialogs its controls open, to keep
// each short.
class CrawlSkin : public Crawler
{
protected:
    void Run(const char* skin, bool leftHalf)
    {
        ASSERT_TRUE(OpenEditor(skin));
        const auto idle = Crawl(55.0 * kCrawlBudgetScale, leftHalf, true);
        EXPECT_TRUE(m_finished) << "the time was up after " << m_acted << " controls";
        EXPECT_TRUE(idle.empty()) << idle.size() << " of " << m_acted << " controls did nothing:" << Join(idle);
        EXPECT_TRUE(m_readings.empty()) << m_readings.size() << " controls read wrong:" << Join(m_readings);
        RecordProperty("dialogs", Join(m_dialogs));
        if (std::getenv("CRAWL_TRACE"))
            std::fprintf(stderr, "dialogs:%s\n", Join(m_dialogs).c_str());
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

// The dialogs that the main window opens from parts of its controls (a waveform menu's edit icon,
// a knob's context menu, the sequencer's edit button, the logo), opened as those do and walked.
class CrawlDialogs : public Crawler
{
protected:
    void Run(const char* skin)
    {
        ASSERT_TRUE(OpenEditor(skin));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(55000 * kCrawlBudgetScale));
        std::vector<std::string> idle;
        auto* layer = dynamic_cast<CLayerChunkInstance*>(Synth()->GetRoot()->GetLayer(0));
        ASSERT_NE(layer, nullptr);
        auto knobs = Shown([](CView* v) {
            auto* k = dynamic_cast<CMultiKnob*>(v);
            CParameter* p = k ? k->GetParameter() : nullptr;
            return p && !p->IsListType() && p->IsContinuousType();
        });
        ASSERT_FALSE(knobs.empty());
        auto* knob = dynamic_cast<CBaseControl*>(knobs.front());
        auto* chooser = dynamic_cast<CWaveformDropdown2*>(OfClass("CWaveformDropdown2").empty()
                                                              ? nullptr
                                                              : OfClass("CWaveformDropdown2").front());
        ASSERT_NE(chooser, nullptr);
        auto* wave = dynamic_cast<CWaveformParameter*>(chooser->GetWaveParameter());
        ASSERT_NE(wave, nullptr);
        const struct
        {
            const char* name;
            std::function<void()> open;
        } dialogs[] = {
            {"Edit Parameter Value", [&] { Editor()->ShowParameterValueDialog(knob->GetParameter(), knob); }},
            {"Edit Target Modulations", [&] { Editor()->ShowParameterModulationsDialog(knob->GetParameter(), knob); }},
            {"Seq Dialog",
             [&] { Editor()->ShowDialog("Seq Dialog", layer->GetSequencer(), -1, -1, 0, 0, true, false, nullptr, 0, 0); }},
            {"Waveform Editor", [&] { Editor()->ShowWaveformEditorDialog(wave); }},
            {"Sample Editor",
             [&] {
                 // The factory multi-sample on the oscillator, as "Sampled Tine Piano" plays it.
                 if (CWaveTableManager* library = GetWaveTableManager())
                     if (const int map = library->FindSfzFileByName("Velmora Keys"); map >= 0)
                     {
                         // A structural change of the oscillator: under the tree lock, as a
                         // load makes it, not beside the render.
                         Synth()->LockPresetTree();
                         wave->GetWaveTypeParameter()->SetValue(7.0f, false, true);
                         wave->SetValue(float(map), false, true);
                         Synth()->UnlockPresetTree();
                     }
                 Editor()->ShowSampleEditorDialog(wave);
             }},
            {"About Dialog", [&] { Editor()->ShowAboutDialog(true); }},
        };
        for (const auto& d : dialogs)
        {
            SCOPED_TRACE(d.name);
            d.open();
            Settle();
            if (!Dialog() || !Dialog()->GetDialogName() || std::string(Dialog()->GetDialogName()) != d.name)
            {
                ADD_FAILURE() << d.name << " did not open";
                if (Dialog())
                    CloseDialog();
                continue;
            }
            m_openings = 0;
            CrawlDialog(d.name, d.open, end, idle);
        }
        EXPECT_LT(std::chrono::steady_clock::now(), end) << "the time was up";
        EXPECT_TRUE(m_readings.empty()) << m_readings.size() << " controls read wrong:" << Join(m_readings);
        EXPECT_TRUE(idle.empty()) << idle.size() << " of " << m_acted << " controls did nothing:" << Join(idle);
        if (std::getenv("CRAWL_TRACE"))
            std::fprintf(stderr, "dialogs:%s\n", Join(m_dialogs).c_str());
    }
};

TEST_P(CrawlDialogs, EveryControlOfTheDarkSkinsDialogsDoesSomething)
{
    Run(kInstalledSkins[1]);
}

TEST_P(CrawlDialogs, EveryControlOfTheBlueSkinsDialogsDoesSomething)
{
    Run(kInstalledSkins[0]);
}

INSTANTIATE_TEST_SUITE_P(Hosts, CrawlDialogs, ::testing::Values(EHost::kVst2), HostParamName);

INSTANTIATE_TEST_SUITE_P(Hosts, CrawlSkin, ::testing::Values(EHost::kVst2), HostParamName);
