// The preset browser dropdown: its menu built at every pop-up (a load between two pop-ups shows
// in the second), newest recent presets first with tags by list position, a tag outside the
// list it was built from doing nothing, the star marking the current preset only, preset files
// accepted by drag and drop and other files not, a loaded preset becoming the current one; its
// look at 100 % and 200 %.
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/browser/tests/BrowserTestSupport.h"
#include "presettree/ChunkTypes.h"

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
// Chooses the menu row with that text (sub-menus searched too) and keeps the rows shown.
struct SMenuChooser
{
    // Installs itself as the shared answer to native menus for as long as it lives. The handler
    // captures this, so the object has to stay where it was built, and a second chooser alive at
    // the same time would take its place.
    explicit SMenuChooser(std::string pick) : text(std::move(pick))
    {
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            ++shownCount;
            // The row lists describe the latest pop-up alone, while shownCount adds up over the
            // chooser's whole life.
            top.clear();
            recent.clear();
            for (const auto& row : menu.rows)
            {
                // A separator is kept as "-", so it takes up an index in top just as a real row
                // does.
                top.push_back(row.separator ? std::string("-") : row.text);
                if (row.hasSubmenu)
                    for (const auto& sub : row.submenu)
                        recent.push_back(sub.text);
            }
            // The id goes back to the menu as the user's choice; -1 stands for a menu closed
            // without one.
            return Find(menu.rows);
        };
    }
    // The hook is emptied, not put back to what it held before, so choosers have to follow one
    // another and not nest.
    ~SMenuChooser() { PlatformHooks::menuHandler() = nullptr; }
    // Searches depth first in menu order and returns the id of the first match, or -1 when no row
    // can be chosen.
    int32_t Find(const std::vector<CNativeMenu::Row>& rows) const
    {
        for (const auto& row : rows)
        {
            // Separators and rows with a negative id are passed over, so a chooser made with an
            // empty text does not pick a separator.
            if (!row.separator && row.text == text && row.id >= 0)
                return row.id;
            // Only a hit ends the search: a sub-menu without the text lets the loop go on to the
            // rows below it.
            if (row.hasSubmenu)
                if (int32_t id = Find(row.submenu); id >= 0)
                    return id;
        }
        return -1;
    }
    std::string text;
    std::vector<std::string> top, recent;
    int shownCount = 0;
};

// Each test builds one dropdown from a small template inside an offscreen frame, then drives it by
// calling its mouse, drag and notify handlers directly, with a menu chooser standing in for the
// user.
class PresetDropdownTest : public browsertest::BrowserTest
{
protected:
    // Returns null unless the template gave exactly one dropdown. A gtest ASSERT cannot be used in
    // a function that returns a value, so each test asserts on the result before using it.
    CPresetBrowserDropdown* Build(OffscreenFrame& f, int percent = 100)
    {
        // The control id is read from the main dialog chunk's parameter 1, so the template follows
        // the tree of this run and holds no fixed number.
        auto* main = dynamic_cast<CContainerChunkInstance*>(root)->FindChildOfType(CT_MAIN_DIALOG);
        EXPECT_NE(main, nullptr);
        const std::string body = "<CPresetBrowserDropdown controlId=\"" + IdOf(main->GetParameter(1)) +
                                 "\" left=\"8\" top=\"8\" right=\"216\" bottom=\"28\" textStyle=\"Off\""
                                 " favouriteImage=\"Fav\"/>";
        LoadBrowser("<CTemplate name=\"T\"><CViewContainer right=\"224\" bottom=\"36\" backgroundStyle=\"Panel\">" +
                        body + "</CViewContainer></CTemplate>",
                    percent);
        CViewContainer* c = BuildInto(f);
        auto all = All<CPresetBrowserDropdown>(c);
        EXPECT_EQ(all.size(), 1u);
        return all.size() == 1 ? all[0] : nullptr;
    }
    // The point is taken by value because onMouseDown wants a point it may change, which the
    // temporary returned by Middle is not.
    CMouseEventResult Press(CPresetBrowserDropdown* d, CPoint where, int buttons = kLButton)
    {
        return d->onMouseDown(where, CButtonState(buttons));
    }
    CPoint Middle(CPresetBrowserDropdown* d) { return d->getViewSize().getCenter(); }
};

TEST_F(PresetDropdownTest, TheMenuIsBuiltAtEveryPopupWithTheNewestRecentPresetFirst)
{
    OffscreenFrame f(CRect(0, 0, 224, 36), 1.0, controlstest::kBack);
    CPresetBrowserDropdown* d = Build(f);
    ASSERT_NE(d, nullptr);
    {
        // An empty text matches no row, so this pop-up closes without a choice and the press
        // counts as not handled. The block ends this chooser before the next one installs itself.
        SMenuChooser none("");
        EXPECT_EQ(Press(d, Middle(d)), kMouseEventNotHandled);
        // With no recent presets there are just the four fixed rows, without separator or
        // sub-menu.
        EXPECT_EQ(none.top, (std::vector<std::string> {"Init preset", "Load default preset", "Load preset from disk",
                                                       "Download NKS content and previews for preset banks"}));
    }
    for (int i = 0; i < 5; ++i)
        AddPreset("Recent " + std::to_string(i));
    // Each added preset goes to the front, so walking the list from "Recent 0" to "Recent 4"
    // leaves "Recent 4" first.
    for (SPresetInfo* info : presets.GetPresetList(0))
        presets.AddRecentPreset(info);
    // The recent list changed since the last pop-up: this one shows it.
    SMenuChooser chooser("Recent 2");
    Press(d, Middle(d));
    // Four fixed rows plus the separator and the sub-menu row make six.
    EXPECT_EQ(chooser.top.size(), 6u);
    EXPECT_EQ(chooser.top[3], "-");
    EXPECT_EQ(chooser.top[4], "Recent Presets");
    EXPECT_EQ(chooser.recent,
              (std::vector<std::string> {"Recent 4", "Recent 3", "Recent 2", "Recent 1", "Recent 0"}));
    // The third from the top is position 2 of the list (tag 1002).
    ASSERT_NE(d->GetCurrentPreset(), nullptr);
    EXPECT_STREQ(d->GetCurrentPreset()->name, "Recent 2");
    EXPECT_EQ(d->GetLastItem()->getTag(), 1002);
    // One more load: the next pop-up lists it first.
    presets.AddRecentPreset(presets.GetPresetList(0)[0]);
    // The same chooser answers again, and its lists now hold this pop-up's rows. "Recent 0" was
    // last of the five; adding it once more moved it to the front.
    Press(d, Middle(d));
    ASSERT_FALSE(chooser.recent.empty());
    EXPECT_EQ(chooser.recent.front(), "Recent 0");
}

TEST_F(PresetDropdownTest, EntriesReachTheEditorAndATagOutsideTheListDoesNothing)
{
    OffscreenFrame f(CRect(0, 0, 224, 36), 1.0, controlstest::kBack);
    CPresetBrowserDropdown* d = Build(f);
    ASSERT_NE(d, nullptr);
    // Each entry is paired with the marker the test host records when the editor is asked for that
    // load.
    const struct
    {
        const char* entry;
        const char* load;
    } cases[] = {{"Load default preset", "(default)"}, {"Load preset from disk", "(ask)"},
                 {"Download NKS content and previews for preset banks", "(nks)"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entry);
        // Without this the comparison below would also see the loads of the cases before.
        host->loads.clear();
        SMenuChooser chooser(c.entry);
        Press(d, Middle(d));
        EXPECT_EQ(host->loads, std::vector<std::string> {c.load});
    }
    {
        SMenuChooser chooser("Init preset");
        // The value starts away from -1, so the -1 read afterwards must come from the "Init
        // preset" entry.
        d->setValue(3.0f);
        Press(d, Middle(d));
        EXPECT_EQ(d->getValue(), -1.0f);
    }
    // A recent tag past the list the menu was built from (an empty one here) names nothing.
    d->setValue(0.0f);
    // Calls the menu's handler directly, since no row of a real pop-up could return this tag. The
    // value 0 set above would show a change.
    d->RunMenuTag(CPresetBrowserDropdown::kTagRecent + 7);
    EXPECT_EQ(d->GetCurrentPreset(), nullptr);
    EXPECT_EQ(d->getValue(), 0.0f);
}

TEST_F(PresetDropdownTest, TheStarMarksOnlyAPresetThereIsAndOpensNoMenu)
{
    OffscreenFrame f(CRect(0, 0, 224, 36), 1.0, controlstest::kBack);
    CPresetBrowserDropdown* d = Build(f);
    ASSERT_NE(d, nullptr);
    // The chooser picks nothing here; it only counts pop-ups, to show that a press on the star
    // opens none.
    SMenuChooser chooser("");
    f.platform->render(true);
    const CPoint star = d->GetStarRect().getCenter();
    // With no current preset there is nothing to mark, yet the press is still consumed and does
    // not fall through to the menu.
    EXPECT_NE(Press(d, star), kMouseEventNotHandled);
    EXPECT_EQ(chooser.shownCount, 0);
    AddPreset("Starred");
    SPresetInfo* info = presets.GetPresetList(0)[0];
    // The dropdown gets the manager's own record, so the star's effect can be read from info
    // directly.
    d->SetCurrentPreset(info);
    Press(d, star);
    EXPECT_TRUE(info->favourite);
    Press(d, star);
    EXPECT_FALSE(info->favourite);
    EXPECT_EQ(chooser.shownCount, 0);
    // The wheel does nothing here.
    EXPECT_FALSE(d->onWheel(star, kMouseWheelAxisY, 1.0f, CButtonState()));
}

TEST_F(PresetDropdownTest, PresetFilesAreAcceptedByDragAndDropOtherFilesNot)
{
    OffscreenFrame f(CRect(0, 0, 224, 36), 1.0, controlstest::kBack);
    CPresetBrowserDropdown* d = Build(f);
    ASSERT_NE(d, nullptr);
    // Two preset files together are refused although each alone has an accepted ending: a drop
    // loads one preset.
    const struct
    {
        std::vector<std::string> files;
        bool accepted;
    } cases[] = {{{"/tmp/a.wav"}, false},
                 {{"/tmp/a.vlpr", "/tmp/b.vlpr"}, false},
                 {{"/tmp/Lead.vlpr"}, true},
                 {{"/tmp/Old.opxpreset"}, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.files[0]);
        host->loads.clear();
        auto drag = SharedPointer<CDropSource>::adopt(new CDropSource(c.files));
        d->onDragEnter(drag, Middle(d));
        EXPECT_EQ(d->IsDragAccepted(), c.accepted);
        // The drop's result follows the judgement made on entering, and an accepted drop hands the
        // host exactly the one path.
        EXPECT_EQ(d->onDrop(drag, Middle(d)), c.accepted);
        EXPECT_EQ(host->loads, c.accepted ? std::vector<std::string> {c.files[0]} : std::vector<std::string> {});
        // A drop ends the drag whether it was accepted or not, so no acceptance is left over for
        // the next one.
        EXPECT_FALSE(d->IsDragAccepted());
    }
    // Leaving takes back the acceptance: the same file that would load above is refused when
    // dropped after onDragLeave.
    auto drag = SharedPointer<CDropSource>::adopt(new CDropSource(std::vector<std::string> {"/tmp/Lead.vlpr"}));
    d->onDragEnter(drag, Middle(d));
    d->onDragLeave(drag, Middle(d));
    EXPECT_FALSE(d->onDrop(drag, Middle(d)));

    // X11 names the files only with the drop: a drag that entered with none is judged by the drop.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("files at the drop: ") + c.files[0]);
        host->loads.clear();
        auto entering = SharedPointer<CDropSource>::adopt(new CDropSource(std::vector<std::string> {}));
        auto dropped = SharedPointer<CDropSource>::adopt(new CDropSource(c.files));
        d->onDragEnter(entering, Middle(d));
        EXPECT_FALSE(d->IsDragAccepted());
        EXPECT_EQ(d->onDrop(dropped, Middle(d)), c.accepted);
        EXPECT_EQ(host->loads, c.accepted ? std::vector<std::string> {c.files[0]} : std::vector<std::string> {});
        EXPECT_FALSE(d->IsDragAccepted());
        // The next drop, without a new drag, finds nothing.
        host->loads.clear();
        // The first drop used up the entered state, so even an acceptable file is refused until
        // another onDragEnter.
        EXPECT_FALSE(d->onDrop(dropped, Middle(d)));
        EXPECT_TRUE(host->loads.empty());
    }
    auto entering = SharedPointer<CDropSource>::adopt(new CDropSource(std::vector<std::string> {}));
    d->onDragEnter(entering, Middle(d));
    d->onDragLeave(entering, Middle(d));
    // The source with Lead.vlpr is reused here because its file is acceptable; only the leave
    // before it can be the cause of the refusal.
    EXPECT_FALSE(d->onDrop(drag, Middle(d)));
}

TEST_F(PresetDropdownTest, ALoadedPresetBecomesTheCurrentOneWithThePresetsName)
{
    OffscreenFrame f(CRect(0, 0, 224, 36), 1.0, controlstest::kBack);
    CPresetBrowserDropdown* d = Build(f);
    ASSERT_NE(d, nullptr);
    AddPreset("Glass Keys");
    // The dropdown learns of a load through the "preset loaded" message: it then takes the record
    // from the host and the label from the preset's own name.
    host->current = presets.GetPresetList(0)[0];
    preset->SetPresetName("Glass Keys");
    d->notify(nullptr, "preset loaded");
    EXPECT_EQ(d->GetCurrentPreset(), host->current);
    EXPECT_STREQ(d->GetLabel(), "Glass Keys");
    // The initial preset has no record; the label still names the sound.
    host->current = nullptr;
    preset->SetPresetName("Init");
    d->notify(nullptr, "preset loaded");
    EXPECT_EQ(d->GetCurrentPreset(), nullptr);
    EXPECT_STREQ(d->GetLabel(), "Init");
    // Another message passes through without disturbing the label.
    d->notify(nullptr, "text size changed");
    EXPECT_STREQ(d->GetLabel(), "Init");
}

TEST_F(PresetDropdownTest, TheDropdownMatchesItsGoldenImages)
{
    // The preset is added once, outside the loop, because the record pointer is used for both
    // sizes.
    AddPreset("Velvet Bass");
    SPresetInfo* info = presets.GetPresetList(0)[0];
    info->favourite = true;
    preset->SetPresetName("Velvet Bass");
    for (int percent : {100, 200})
    {
        const double k = percent / 100.0;
        // Frame and template grow together: 224 x 36 at 100 %, 448 x 72 at 200 %.
        OffscreenFrame f(CRect(0, 0, 224 * k, 36 * k), 1.0, controlstest::kBack);
        CPresetBrowserDropdown* d = Build(f, percent);
        ASSERT_NE(d, nullptr);
        d->SetCurrentPreset(info);
        f.platform->render(true);
        containertest::ExpectMatchesGolden(f.platform->getBitmap(), percent == 100 ? "dropdown" : "dropdown@2x");
    }
}
}  // namespace
