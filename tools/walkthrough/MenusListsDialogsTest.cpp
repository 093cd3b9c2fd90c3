// Menus, lists and the sample dialogs under a musician's hands, in each host: a knob's context
// menu opens again after each of its entries (one opens a dialog, closed by its close box); the
// preset list reaches its last row by the wheel and follows the arrow keys; the category tree
// scrolls by rows; each folder of the waveform browser lists its own entries; the sample editor
// shows a factory map's region with its key range and waveform.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "gui/browser/PresetListbox.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TreeView.h"
#include "gui/editors/SampleEditorDialog.h"
#include "gui/editors/SampleRegionsView.h"
#include "gui/editors/SampleWaveformView.h"
#include "gui/editors/WaveformBrowser.h"
#include "gui/editors/WaveformChooser.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "waves/ResourceFile.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace walkthrough;

namespace
{
// A second person at the screen who answers the menus that pop up: each newly mapped
// override-redirect window that takes button presses (tooltips do not) is a menu; the n-th gets
// a click on the row whose top is given (pixels of the menu window), or Escape.
class CMenuAnswers
{
public:
    static constexpr int kEscape = -1;
    explicit CMenuAnswers(std::vector<int> answers) : m_answers(std::move(answers))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CMenuAnswers()
    {
        m_stop = true;
        m_thread.join();
    }
    int Answered() const { return m_answered.load(); }

private:
    void Run()
    {
        testsupport::CUserSession person;
        if (!person.IsReady())
            return;
        Display* display = person.GetDisplay();
        std::vector<Window> known;
        while (!m_stop && size_t(m_answered.load()) < m_answers.size())
        {
            Window menu = 0;
            for (Window w : person.TopLevelWindows())
            {
                XWindowAttributes a {};
                if (XGetWindowAttributes(display, w, &a) && a.override_redirect && (a.all_event_masks & ButtonPressMask) &&
                    std::find(known.begin(), known.end(), w) == known.end())
                    menu = w;
            }
            if (!menu)
            {
                usleep(20000);
                continue;
            }
            known.push_back(menu);
            // The menu takes no choice in its first quarter second.
            usleep(300000);
            const int answer = m_answers[size_t(m_answered.load())];
            if (answer == kEscape)
                person.Tap(XK_Escape);
            else
            {
                const testsupport::SScreenRect r = person.WindowRect(menu);
                person.Click({r.left + 24, r.top + answer + 10});
            }
            ++m_answered;
        }
    }
    std::vector<int> m_answers;
    std::atomic<int> m_answered {0};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// Row tops of a control's menu: a title line (4), a separator, then the entries.
constexpr int kSetDefaultRow = 31;
constexpr int kEnterValueRow = 51;

class MenusListsDialogs : public CWalkthroughTest
{
protected:
    template <class T>
    T* First(CView* in = nullptr) const
    {
        auto found = testsupport::FindViews(in ? in : Frame(), [](CView* v) { return dynamic_cast<T*>(v) != nullptr; });
        return found.empty() ? nullptr : dynamic_cast<T*>(found.front());
    }
    // A point of a view given in the view's own parent's coordinates, on the screen.
    testsupport::SScreenPoint OnScreen(const CView* view, const VSTGUI::CRect& local) const
    {
        const VSTGUI::CRect frameRect = testsupport::FrameRectOf(view);
        const VSTGUI::CRect size = view->getViewSize();
        const auto origin = user->ToScreen(testsupport::FrameWindow(view->getFrame()), 0, 0);
        return {origin.x + int(frameRect.left + (local.left + local.right) / 2 - size.left),
                origin.y + int(frameRect.top + (local.top + local.bottom) / 2 - size.top)};
    }
};
}  // namespace

TEST_P(MenusListsDialogs, AKnobsContextMenuOpensAgainAfterEachEntry)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    auto knobs = Shown([](CView* v) {
        auto* k = dynamic_cast<CMultiKnob*>(v);
        CParameter* p = k ? k->GetParameter() : nullptr;
        return p && !p->IsListType() && p->IsContinuousType();
    });
    ASSERT_FALSE(knobs.empty());
    CView* knob = knobs.front();
    CParameter* parameter = dynamic_cast<CBaseControl*>(knob)->GetParameter();
    parameter->SetValue(parameter->GetDefaultScaledValue() > 0.5f ? 0.1f : 0.9f, false, true);
    Settle();
    CMenuAnswers answers({kSetDefaultRow, kEnterValueRow, CMenuAnswers::kEscape});
    RightClick(knob);
    ASSERT_TRUE(Until([&] { return answers.Answered() >= 1; }));
    Settle();
    EXPECT_NEAR(parameter->GetScaledValue(), parameter->GetDefaultScaledValue(), 1e-4);
    RightClick(knob);
    ASSERT_TRUE(Until([&] { return answers.Answered() >= 2; }));
    ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
    EXPECT_STREQ(Dialog()->GetDialogName(), "Edit Parameter Value");
    ASSERT_TRUE(CloseDialog());
    RightClick(knob);
    EXPECT_TRUE(Until([&] { return answers.Answered() >= 3; })) << "the menu did not open a third time";
    Settle();
}

TEST_P(MenusListsDialogs, ThePresetListReachesItsLastRowByTheWheelAndFollowsTheArrowKeys)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    auto* list = First<CPresetListbox>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Until([&] { return list->GetItemCount() > 3 * list->GetVisibleCount(); }))
        << list->GetItemCount() << " presets listed";
    const int count = list->GetItemCount(), page = list->GetVisibleCount();
    // Each notch towards the user moves on by less than a page; the end shows the last preset.
    int previous = list->GetFirstVisibleItem();
    Wheel(list, -1);
    int notches = 1;
    int direction = -1;
    if (list->GetFirstVisibleItem() == previous)
    {
        direction = 1;  // the wheel-direction setting turns it round
        Wheel(list, 1);
    }
    ASSERT_GT(list->GetFirstVisibleItem(), previous);
    EXPECT_LT(list->GetFirstVisibleItem() - previous, page);
    // Then a few notches at a time, as a hand spins the wheel through a long list.
    while (notches++ < 2 * count && list->GetFirstVisibleItem() != previous)
    {
        previous = list->GetFirstVisibleItem();
        Wheel(list, 4 * direction);
    }
    EXPECT_GE(list->GetFirstVisibleItem() + page, count) << "the last preset never shows";
    // A click on the first row, then Up to the last preset and Down past the first page.
    list->SetFirstVisibleItem(0);
    list->UpdateScrollbar();
    list->invalid();
    Settle();
    user->Click(OnScreen(list, list->GetRowRect(0)));
    Settle();
    ASSERT_TRUE(Until([&] { return list->GetSelectedIndex() == 0; }));
    auto inView = [&] {
        return list->GetSelectedIndex() >= list->GetFirstVisibleItem() &&
               list->GetSelectedIndex() < list->GetFirstVisibleItem() + list->GetVisibleCount();
    };
    user->Tap(XK_Up);
    ASSERT_TRUE(Until([&] { return list->GetSelectedIndex() == count - 1; })) << "Up did not reach the list";
    EXPECT_TRUE(inView()) << "the last preset out of view";
    for (int step = 0; step <= page + 1; ++step)
    {
        user->Tap(XK_Down);
        ASSERT_TRUE(Until([&] { return list->GetSelectedIndex() == step; }))
            << "Down to " << step << " left the selection at " << list->GetSelectedIndex() << " of " << count;
        EXPECT_TRUE(inView()) << "preset " << step << " out of view";
    }
}

TEST_P(MenusListsDialogs, TheCategoryTreeScrollsByRows)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    auto* tree = First<CTreeView>();
    ASSERT_NE(tree, nullptr);
    const int page = tree->GetRowsPerPage();
    int rows = 0;
    while (tree->GetRowNode(rows))
        ++rows;
    ASSERT_GT(rows, page) << "too few categories to scroll";
    std::vector<bool> seen(size_t(rows), false);
    auto mark = [&] {
        for (int r = tree->GetFirstRow(); r < std::min(rows, tree->GetFirstRow() + page); ++r)
            seen[size_t(r)] = true;
    };
    mark();
    int previous = tree->GetFirstRow();
    int direction = -1;
    Wheel(tree, direction);
    if (tree->GetFirstRow() == previous)
    {
        direction = 1;
        Wheel(tree, direction);
    }
    for (int notch = 0; notch < 4 * rows; ++notch)
    {
        EXPECT_LT(tree->GetFirstRow() - previous, page) << "a notch stepped over rows";
        mark();
        if (notch > 0 && tree->GetFirstRow() == previous)
            break;
        previous = tree->GetFirstRow();
        Wheel(tree, direction);
    }
    for (int r = 0; r < rows; ++r)
        EXPECT_TRUE(seen[size_t(r)]) << tree->GetRowNode(r)->GetPath() << " never came into view";
}

TEST_P(MenusListsDialogs, EachWaveformBrowserFolderListsItsOwnEntries)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    auto* chooser = First<CWaveformDropdown2>();
    ASSERT_NE(chooser, nullptr);
    // The chooser's body, below its name row and icons, opens the browser.
    const VSTGUI::CRect r = chooser->getViewSize();
    user->Click(OnScreen(chooser, VSTGUI::CRect(r.left + r.getWidth() / 3, r.bottom - 7, r.left + r.getWidth() / 3,
                                                r.bottom - 5)));
    ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
    ASSERT_STREQ(Dialog()->GetDialogName(), "Waveform Browser Dialog");
    auto* tree = First<CTreeView>(Dialog());
    auto* list = First<CWaveformListbox>(Dialog());
    ASSERT_TRUE(tree && list);
    int folders = 0;
    for (int row = tree->GetFirstRow(); CTreeNode* folder = tree->GetRowNode(row); ++row)
    {
        if (row >= tree->GetFirstRow() + tree->GetRowsPerPage())
            break;
        const std::string path = folder->GetPath();
        const VSTGUI::CRect rr = folder->GetRowRect();
        user->Click(OnScreen(tree, VSTGUI::CRect(rr.right - 8, rr.top, rr.right - 8, rr.bottom)));
        Settle();
        ASSERT_TRUE(Until([&] { return list->GetItemCount() > 0 && list->FindEntry(0) &&
                                       std::strncmp(list->FindEntry(0)->GetCategoryPath(), path.c_str(), path.size()) == 0; }))
            << path << " does not list its entries";
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (CResourceFile* entry = list->FindEntry(i))
                EXPECT_EQ(std::strncmp(entry->GetCategoryPath(), path.c_str(), path.size()), 0)
                    << path << " lists " << entry->GetCategoryPath();
        ++folders;
    }
    EXPECT_GE(folders, 3);
    ASSERT_TRUE(CloseDialog());
}

TEST_P(MenusListsDialogs, TheSampleEditorShowsAFactoryRegionsKeyRangeAndWaveform)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(library, nullptr);
    const int map = library->FindSfzFileByName("Velmora Keys");
    ASSERT_GE(map, 0) << "the factory multi-sample is not installed";
    auto* chooser = First<CWaveformDropdown2>();
    ASSERT_NE(chooser, nullptr);
    auto* wave = dynamic_cast<CWaveformParameter*>(chooser->GetWaveParameter());
    ASSERT_NE(wave, nullptr);
    // The factory map on the oscillator, as the preset "Sampled Tine Piano" plays it. A wave
    // choice is an edit of a structure kind: made under the library lock and the whole tree
    // lock, as the editor makes it, since the render reads the wave each block.
    {
        CLockScope libraryScope(library->GetLock());
        CLockScope treeScope(Synth()->GetTreeLock());
        wave->GetWaveTypeParameter()->SetValue(7.0f, false, true);
        wave->SetValue(float(map), false, true);
    }
    Settle();
    Editor()->ShowSampleEditorDialog(wave, nullptr);
    ASSERT_TRUE(Until([&] { return Dialog() != nullptr; }));
    ASSERT_STREQ(Dialog()->GetDialogName(), "Sample Editor");
    Settle();
    auto* regions = First<CSampleRegionsView>(Dialog());
    ASSERT_NE(regions, nullptr);
    EXPECT_NE(regions->GetShownGroup(), nullptr);
    EXPECT_GT(regions->GetRegionCount(), 0);
    EXPECT_GT(regions->GetVisibleKeyCount(), 0) << "the map lays out no keys";
    const auto before = Picture(regions);
    // A click on the list's first region shows its keys, its sample and its waveform.
    auto lists = testsupport::FindViews(Dialog(), [](CView* v) {
        auto* l = dynamic_cast<CListbox*>(v);
        return l && l->GetParameter() && l->GetParameter()->GetIndex() == CSampleEditorDialogEditor::kRegionList;
    });
    ASSERT_EQ(lists.size(), 1u);
    auto* list = dynamic_cast<CListbox*>(lists.front());
    ASSERT_GT(list->GetItemCount(), 0);
    user->Click(OnScreen(list, list->GetItemRect(0)));
    Settle();
    auto* region = reinterpret_cast<CSfzRegion*>(intptr_t(list->GetItemData(0)));
    ASSERT_NE(region, nullptr);
    auto* waveform = First<CSampleWaveformView>(Dialog());
    ASSERT_NE(waveform, nullptr);
    EXPECT_TRUE(Until([&] { return waveform->GetRegion() == region; }));
    EXPECT_NE(region->GetSampleData(), nullptr);
    const int low = region->GetIntValue(kSfzLoKey), high = region->GetIntValue(kSfzHiKey);
    EXPECT_FALSE(low == 0 && high == 127) << "the region's own key range";
    CChunkInstance* state = Synth()->GetRoot()->FindChildOfType(CT_SAMPLE_EDITOR);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(int(std::lround(state->GetParameter(CSampleEditorDialogEditor::kLowKey)->GetScaledValue())), low);
    EXPECT_EQ(int(std::lround(state->GetParameter(CSampleEditorDialogEditor::kHighKey)->GetScaledValue())), high);
    // What the screen shows: the waveform is drawn (more than a flat line's colours).
    EXPECT_GT(testsupport::CountColours(Picture(waveform), 16), 3);
    (void)before;
    ASSERT_TRUE(CloseDialog());
}

INSTANTIATE_TEST_SUITE_P(Hosts, MenusListsDialogs, kAllHosts, HostParamName);
