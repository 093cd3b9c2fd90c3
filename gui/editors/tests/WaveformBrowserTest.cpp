// The waveform browser over the engine's library: the kinds and title by the module, the folder
// and entry of the current wave, the keep switch, a search that finds nothing, the random button
// on an empty list, an entry applied through one undoable command, a retarget; its list's star,
// hover wheel, thumbnails computed once per width, four frames of a wavetable, and rows that find
// their entries again after the library rebuilt its list.
#include "gui/editors/WaveformBrowser.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "gui/controls/TreeView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/ModuleCommands.h"
#include "presettree/SynthModuleCollection.h"
#include "gui/skins/Skin.h"
#include "presettree/ContainerChunkInstance.h"
#include "waves/ResourceFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace displaystest;

namespace
{
CWaveformParameter* FirstWaveform(CChunkInstance* node)
{
    for (int i = 0; node && i < node->GetParameterCount(); ++i)
        if (auto* w = dynamic_cast<CWaveformParameter*>(node->GetParameter(i)))
            return w;
    return nullptr;
}

class WaveformBrowserTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        RegisterEditorBuilders();
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        osc = AddModule(CT_BASIC_OSCILLATOR);
        ASSERT_NE(osc, nullptr);
        node = RootNode()->FindChildOfType(CT_WAVEFORM_BROWSER);
        ASSERT_NE(node, nullptr);
        browser = dynamic_cast<CWaveformBrowserDialogEditor*>(EditorOf(node));
        ASSERT_NE(browser, nullptr);
        height.value = 16;
        spacing.value = 2;
        bar.value = 8;
        star = makeOwned<CMyImageList>(new CBitmap(CPoint(12, 24), 1.0));
        list = new CWaveformListbox(CRect(0, 20, 300, 220), browser, node->GetParameter(5), Preset(), node, &height,
                                    &spacing, &bar, &spacing, nullptr, nullptr, nullptr, nullptr, Look(), nullptr,
                                    nullptr, nullptr);
        list->Init();
        frame.frame->addView(list);
        tree = new CTreeView(CRect(300, 20, 400, 220), browser, node->GetParameter(4), Preset(), node, nullptr, 12, 1,
                             nullptr, nullptr, nullptr, nullptr, false, 8, 1, false, nullptr, nullptr, nullptr);
        tree->Init();
        frame.frame->addView(tree);
        Wave()->GetWaveTypeParameter()->SetValue(0.0f, false, true);
        Wave()->SetValue(0.0f, false, true);
    }
    void CloseViews() override { Close(frame); }
    SWaveformListLook Look()
    {
        SWaveformListLook look;
        look.favouriteImage = star.get();
        return look;
    }
    CWaveformParameter* Wave() const { return dynamic_cast<CWaveformParameter*>(osc->GetParameter(40)); }
    void Bind(CChunkInstance* owner)
    {
        CWaveformParameter* w = FirstWaveform(owner);
        ASSERT_NE(w, nullptr);
        browser->Bind(w, w->GetWaveTypeParameter());
    }
    int RootHistory() const { return fixture->editor->GetHistory()->GetCount(); }

    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CChunkInstance* node = nullptr;
    CWaveformBrowserDialogEditor* browser = nullptr;
    CWaveformListbox* list = nullptr;
    CTreeView* tree = nullptr;
    SSkinMacro height, spacing, bar;
    SharedPointer<CMyImageList> star;
    SOffscreenFrame frame {CRect(0, 0, 400, 240)};
};
}  // namespace

TEST_F(WaveformBrowserTest, AnOscillatorsBrowserOpensOnItsBasicShape)
{
    Bind(osc);
    EXPECT_EQ(browser->GetList(), list);
    EXPECT_EQ(browser->GetTree(), tree);
    const auto& kinds = browser->GetKinds();
    EXPECT_TRUE(kinds.shapes && kinds.noises && kinds.waveforms && kinds.samples);
    EXPECT_FALSE(kinds.wavetables);
    EXPECT_EQ(browser->GetTitle().rfind("Waveform / Noise / Sample Browser for ", 0), 0u) << browser->GetTitle();
    EXPECT_EQ(browser->GetFolder(), "Basic Shapes");
    ASSERT_FALSE(browser->GetVisible().empty());
    for (const CResourceFile* e : browser->GetVisible())
        EXPECT_EQ(std::strncmp(e->GetCategoryPath(), "Basic Shapes", 12), 0) << e->GetCategoryPath();
    // The sine is the current entry and the list's selection.
    ASSERT_GE(list->GetSelectedIndex(), 0);
    EXPECT_EQ(list->GetWaveItem(list->GetSelectedIndex())->id, browser->GetCurrentId());
    EXPECT_EQ(list->GetWaveItem(list->GetSelectedIndex())->kind, 0);
    EXPECT_GT(tree->GetNodeCount(), 0);
}

TEST_F(WaveformBrowserTest, EachModuleFamilyListsItsOwnKinds)
{
    const struct
    {
        int type;
        const char* prefix;
        bool shapes, noises, waveforms, wavetables, samples;
    } cases[] = {{CT_LFO, "Waveform Browser for ", false, false, true, false, false},
                 {CT_MODULATOR, "Waveform / Noise / Sample Browser for ", true, true, true, false, true},
                 {CT_WAVETABLE_OSCILLATOR, "Wavetable Browser for ", false, false, false, true, false},
                 {CT_GRANULAR_OSCILLATOR, "Sample Browser for ", false, false, false, false, true}};
    for (const auto& c : cases)
    {
        const char* prefix = nullptr;
        const auto k = CWaveformBrowserDialogEditor::KindsFor(c.type, &prefix);
        EXPECT_STREQ(prefix, c.prefix);
        EXPECT_EQ(k.shapes, c.shapes);
        EXPECT_EQ(k.noises, c.noises);
        EXPECT_EQ(k.waveforms, c.waveforms);
        EXPECT_EQ(k.wavetables, c.wavetables);
        EXPECT_EQ(k.samples, c.samples);
    }
    // The LFO's kinds list single-cycle waveforms only, never a basic shape or a noise type.
    const auto lfo = CWaveformBrowserDialogEditor::KindsFor(CT_LFO, nullptr);
    std::vector<CResourceFile*> entries;
    library->FilterResourceFiles(entries, "", "", false, lfo.shapes, lfo.waveforms, lfo.wavetables, lfo.noises,
                                 lfo.samples);
    ASSERT_FALSE(entries.empty());
    for (const CResourceFile* e : entries)
        EXPECT_EQ(e->GetType(), kResourceFileWaveform);
}

TEST_F(WaveformBrowserTest, ASearchThatFindsNothingEmptiesTheListAndRandomThenDoesNothing)
{
    Bind(osc);
    const int nodes = tree->GetNodeCount();
    const int before = RootHistory();
    browser->OnSearchText("no entry is named like this");
    EXPECT_TRUE(browser->GetVisible().empty());
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(tree->GetNodeCount(), nodes);
    EXPECT_FALSE(browser->ChooseRandom());
    EXPECT_EQ(RootHistory(), before);
}

TEST_F(WaveformBrowserTest, AChosenEntryIsOneUndoableChangeAndTheKeepSwitchKeepsTheFilter)
{
    Bind(osc);
    browser->OnFolderSelected("Noise Types");
    ASSERT_GE(browser->GetVisible().size(), 2u);
    const CResourceFile* pink = browser->GetVisible()[1];
    const int before = RootHistory();
    browser->ApplyEntry(pink);
    EXPECT_EQ(RootHistory(), before + 1);
    EXPECT_EQ(Wave()->GetWaveTypeParameter()->GetIntValue(), 5);
    EXPECT_EQ(Wave()->GetValue(), pink->GetIndex());
    EXPECT_EQ(browser->GetCurrentId(), pink->GetKey());
    ASSERT_TRUE(fixture->editor->GetHistory()->Undo());
    EXPECT_EQ(Wave()->GetWaveTypeParameter()->GetIntValue(), 0);

    // Without the keep switch a retarget starts from the wave's folder; with it the filter stays.
    browser->OnSearchText("Noise");
    browser->SetTarget(Wave(), Wave()->GetWaveTypeParameter());
    EXPECT_EQ(browser->GetFolder(), "Basic Shapes");
    EXPECT_EQ(browser->GetSearch(), "");
    node->GetParameter(CWaveformBrowserDialogEditor::kKeep)->SetValue(1.0f, false, true);
    browser->OnFolderSelected("Noise Types");
    browser->OnSearchText("Pink");
    browser->SetTarget(Wave(), Wave()->GetWaveTypeParameter());
    EXPECT_EQ(browser->GetFolder(), "Noise Types");
    EXPECT_EQ(browser->GetSearch(), "Pink");
    ASSERT_FALSE(browser->GetVisible().empty());
    for (const CResourceFile* e : browser->GetVisible())
        EXPECT_NE(std::strstr(e->GetName(), "Pink"), nullptr) << e->GetName();
}

TEST_F(WaveformBrowserTest, TheStarTogglesTheFavouriteWithoutChoosingTheRow)
{
    Bind(osc);
    ASSERT_GT(list->GetItemCount(), 1);
    const int selected = list->GetSelectedIndex();
    const int row = selected == 0 ? 1 : 0;
    CResourceFile* entry = list->FindEntry(row);
    ASSERT_NE(entry, nullptr);
    const bool was = entry->IsFavourite();
    const int before = RootHistory();
    const CRect rect = list->GetItemRect(row);
    CPoint at(rect.left + 3, rect.getCenter().y);
    list->onMouseDown(at, Left());
    EXPECT_EQ(entry->IsFavourite(), !was);
    EXPECT_EQ(list->GetSelectedIndex(), selected);
    EXPECT_EQ(RootHistory(), before);
    list->onMouseDown(at, Left());
    EXPECT_EQ(entry->IsFavourite(), was);
}

TEST_F(WaveformBrowserTest, ShiftWheelWrapsTheHoverAndThumbnailsAreComputedOnce)
{
    Bind(osc);
    browser->OnFolderSelected("");
    const int count = list->GetItemCount();
    ASSERT_GT(count, 20);
    // A wheel distance that steps by +1 from the last row reaches the first one, at the top.
    const float up = GetWheelStep(1.0f, 1) > 0.0f ? 1.0f : -1.0f;
    list->SetHoverIndex(count - 1);
    EXPECT_GT(list->GetFirstVisibleItem(), 0);
    list->onWheel(CPoint(10, 30), kMouseWheelAxisY, up, CButtonState(kShift));
    EXPECT_EQ(list->GetHoverIndex(), 0);
    EXPECT_EQ(list->GetFirstVisibleItem(), 0);
    list->onWheel(CPoint(10, 30), kMouseWheelAxisY, -up, CButtonState(kShift));
    EXPECT_EQ(list->GetHoverIndex(), count - 1);
    frame.platform->render(true);
    const int computed = list->GetThumbnailComputations();
    EXPECT_GT(computed, 0);
    list->invalid();
    frame.platform->render(true);
    EXPECT_EQ(list->GetThumbnailComputations(), computed);
}

// A load holds the wave library and then takes the editor's drawing lock, while a drawing list
// holds the drawing lock and makes a wavetable's thumbnail: the draw must not wait for the library,
// or the two wait for each other. The row draws empty and is made once the library is free.
TEST_F(WaveformBrowserTest, AWavetableRowDrawsWithoutWaitingForTheLibraryAnotherThreadHolds)
{
    CChunkInstance* wavetable = AddModule(CT_WAVETABLE_OSCILLATOR);
    ASSERT_NE(wavetable, nullptr);
    Bind(wavetable);
    browser->OnFolderSelected("");
    ASSERT_GT(list->GetItemCount(), 0);
    ASSERT_EQ(list->GetWaveItem(0)->kind, kResourceFileWavetable);

    std::promise<void> held, drawn;
    std::future<void> drawnDone = drawn.get_future();
    bool drawWaited = false;
    std::thread loader([&] {
        library->Lock();
        held.set_value();
        // Bounded, so that a draw that does wait fails the test instead of hanging it.
        drawWaited = drawnDone.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        library->Unlock();
    });
    held.get_future().wait();
    frame.platform->render(true);
    drawn.set_value();
    loader.join();
    EXPECT_FALSE(drawWaited) << "the draw waited for the library";
    const auto drawnLevel = [&] {
        float peak = 0.0f;
        for (float p : list->GetWaveItem(0)->points)
            peak = std::max(peak, std::fabs(p));
        return peak;
    };
    EXPECT_EQ(drawnLevel(), 0.0f) << "the thumbnail was made while the library was held";

    // Free again: the next drawing makes the thumbnail.
    frame.platform->render(true);
    EXPECT_GT(drawnLevel(), 0.0f);
}

// A batch of the browser (an sfz's samples loading) may end after its dialog closed and the list
// went with the dialog's views: the end does not reach for the list it was built with.
TEST_F(WaveformBrowserTest, ABatchThatEndsAfterTheListWentLeavesItAlone)
{
    Bind(osc);
    ASSERT_EQ(browser->GetList(), list);
    frame.frame->removeView(list, true);
    list = nullptr;
    browser->OnTasksEnded();
    EXPECT_EQ(browser->GetList(), nullptr);
}

TEST_F(WaveformBrowserTest, RowsFindTheirEntriesAgainAfterTheLibraryRebuildsItsList)
{
    Bind(osc);
    browser->OnFolderSelected("");
    ASSERT_GT(list->GetItemCount(), 3);
    const uint64_t id = list->GetWaveItem(3)->id;
    // A library change drops and rebuilds every entry object.
    std::vector<float> cycle(2048, 0.1f);
    library->AddSingleCycleWaveform(new CSingleCycleWaveform(library, cycle.data()));
    std::vector<CResourceFile*> relisted;
    library->FilterResourceFiles(relisted, "", "", false, true, true, true, true, true);
    CResourceFile* found = nullptr;
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (list->GetWaveItem(i)->id == id)
            found = list->FindEntry(i);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetKey(), id);
    // The next drawing lists the entries again.
    const int items = list->GetItemCount();
    frame.platform->render(true);
    EXPECT_GE(list->GetItemCount(), items);
}

// The browser kept the parameter of a module that was replaced or removed: choosing an entry then
// changed a freed parameter (replacement) or a module no longer in the tree (removal).
TEST_F(WaveformBrowserTest, TheBrowserFollowsItsModuleReplacedAndLetsItGoWhenRemoved)
{
    Bind(osc);
    ASSERT_FALSE(browser->GetVisible().empty());
    auto* modules = Layer()->GetModules();
    ASSERT_NE(modules, nullptr);
    auto* replace = new CReplaceSynthModuleCommand(modules, osc, CT_BASIC_OSCILLATOR, nullptr);
    ASSERT_TRUE(replace->Execute());
    CChunkInstance* replacement = replace->GetNewModule();
    ASSERT_NE(replacement, nullptr);
    // The command was the last holder of the old module.
    delete replace;
    osc = replacement;
    ASSERT_NE(browser->GetWaveformParameter(), nullptr);
    EXPECT_EQ(browser->GetWaveformParameter(), Wave());
    EXPECT_EQ(browser->GetWaveformParameter()->GetOwner(), replacement);
    browser->OnFolderSelected("Noise Types");
    ASSERT_GE(browser->GetVisible().size(), 2u);
    const CResourceFile* pink = browser->GetVisible()[1];
    browser->ApplyEntry(pink);
    EXPECT_EQ(Wave()->GetWaveTypeParameter()->GetIntValue(), 5);
    EXPECT_EQ(Wave()->GetValue(), pink->GetIndex());

    // Removed: the browser serves nothing and changes nothing.
    fixture->editor->DoCommand(new CRemoveSynthModuleCommand(modules, replacement, nullptr));
    ASSERT_EQ(replacement->GetParent(), nullptr);
    EXPECT_EQ(browser->GetWaveformParameter(), nullptr);
    EXPECT_TRUE(browser->GetVisible().empty());
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(browser->GetTitle(), "");
    const int before = RootHistory();
    EXPECT_FALSE(browser->ChooseRandom());
    browser->ApplyEntry(pink);
    EXPECT_EQ(RootHistory(), before);
    // A new module is served again once a chooser asks.
    CChunkInstance* another = AddModule(CT_BASIC_OSCILLATOR);
    ASSERT_NE(another, nullptr);
    Bind(another);
    EXPECT_EQ(browser->GetWaveformParameter()->GetOwner(), another);
    EXPECT_FALSE(browser->GetVisible().empty());
}

// A box the list finds as its dialog.
class CDialogBox : public CViewContainer
{
public:
    using CViewContainer::CViewContainer;
    bool isTypeOf(IdStringPtr name) const override
    {
        return std::strcmp(name, "CDialogViewContainer") == 0 || CViewContainer::isTypeOf(name);
    }
};

TEST_F(WaveformBrowserTest, ReturnAndEscapeCloseTheDialogAndTheArrowsMoveTheSelection)
{
    auto* box = new CDialogBox(CRect(0, 0, 300, 200));
    frame.frame->addView(box);
    auto* held = new CWaveformListbox(CRect(0, 0, 300, 200), browser, node->GetParameter(5), Preset(), node, &height,
                                      &spacing, &bar, &spacing, nullptr, nullptr, nullptr, nullptr, Look(), nullptr,
                                      nullptr, nullptr);
    held->Init();
    box->addView(held);
    Bind(osc);
    browser->OnFolderSelected("");
    held->SetEntries(browser->GetVisible());
    ASSERT_GT(held->GetItemCount(), 2);
    held->SetSelectedItem(0);
    const struct
    {
        unsigned char key;
        int32_t handled;
        int closes;
    } cases[] = {
        {VKEY_RETURN, 1, 1}, {VKEY_ESCAPE, 1, 1}, {VKEY_DOWN, 1, 0}, {VKEY_SPACE, -1, 0}, {VKEY_TAB, -1, 0},
    };
    for (const auto& c : cases)
    {
        const int closed = fixture->editor->closedDialogs;
        const int selected = held->GetSelectedIndex();
        VstKeyCode code {};
        code.virt = c.key;
        EXPECT_EQ(held->onKeyDown(code), c.handled) << int(c.key);
        EXPECT_EQ(fixture->editor->closedDialogs - closed, c.closes) << int(c.key);
        if (c.key == VKEY_DOWN)
        {
            EXPECT_EQ(held->GetSelectedIndex(), selected + 1);
        }
    }
}

TEST_F(WaveformBrowserTest, AClickOnEachFolderOfTheTreeListsThatFoldersOwnEntries)
{
    Bind(osc);
    tree->Layout();
    ASSERT_NE(tree->GetRowNode(0), nullptr);
    int folders = 0;
    for (int row = 0; CTreeNode* folder = tree->GetRowNode(row); ++row)
    {
        const std::string path = folder->GetPath();
        // The pointer on the row's name, right of its expander box: the tree scrolls it into view first.
        tree->SelectRow(row);
        tree->Layout();
        const CRect r = folder->GetRowRect();
        const CPoint at(r.right - 4, r.top + r.getHeight() / 2);
        frame.platform->mouseDown(at);
        frame.platform->mouseUp(at);
        EXPECT_EQ(browser->GetFolder(), path) << "row " << row;
        ASSERT_FALSE(browser->GetVisible().empty()) << path;
        EXPECT_EQ(list->GetItemCount(), int(browser->GetVisible().size())) << path;
        for (const CResourceFile* e : browser->GetVisible())
            EXPECT_EQ(std::strncmp(e->GetCategoryPath(), path.c_str(), path.size()), 0)
                << path << " lists " << e->GetCategoryPath();
        ++folders;
    }
    EXPECT_GE(folders, 2);
    EXPECT_NE(tree->FindNodeByPath("Noise Types"), nullptr);
}
