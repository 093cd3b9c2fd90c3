// The module panels' preset menu and partial preset save button in an open editor: the module
// menu's entries by module kind, clipboard and lock, partial presets saved, registered once and
// stepped with Shift and the wheel, the MIDI import's extension rule, the button's saves, the
// icons' tooltips, and the icons drawn at 100 % and 200 %.
#include "gui/root/tests/CommandsTestSupport.h"

#include <functional>

#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "gui/browser/ModulePresetMenu.h"
#include "gui/browser/PartialPresetSaveButton.h"
#include "gui/controls/Buttons.h"
#include "gui/framework/ImageList.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/FolderIds.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/ParameterMetadata.h"

using namespace roottest;

namespace
{
// One menu row reduced to what the tests compare. The tag is that of the dropdown entry behind the
// row, or -1 for a submenu heading and for a row whose id leads to no entry.
struct SRow
{
    std::string text;
    int tag;
    bool enabled;
};

// Flattens the native menu depth first: a submenu's heading comes first, then its rows go into the
// same vector. A test can therefore look up an entry by its text without knowing how deep it sits.
void CollectRows(const std::vector<CNativeMenu::Row>& rows, IDropdownMenu* root, std::vector<SRow>& out)
{
    for (const CNativeMenu::Row& row : rows)
    {
        if (row.hasSubmenu)
        {
            // The " >" suffix keeps a heading apart from an ordinary entry with the same text, so
            // "Replace with" becomes "Replace with >". A heading is recorded as enabled whatever
            // state its row has.
            out.push_back({row.text + " >", -1, true});
            CollectRows(row.submenu, root, out);
            continue;
        }
        if (row.separator)
            continue;
        IDropdownMenu* menu = nullptr;
        int32_t index = 0;
        int tag = -1;
        // The native row carries just an id. The lookup starts at the root menu even for rows
        // found in a submenu, and yields the menu that owns the entry and its index there. If any
        // step fails, the tag stays -1.
        if (row.id >= 0 && CNativeMenu::findMenuForId(root, row.id, menu, index) && menu->getEntry(index))
            tag = menu->getEntry(index)->getTag();
        out.push_back({row.text, tag, !row.disabled});
    }
}

// An icon: a tile with a glyph.
CMyImageList* IconStrip(int glyph, double scale)
{
    // 14 x 14 at 100 %, twice that in a skin of 200 %; one frame (a press shows it too).
    auto ctx = COffscreenContext::create(nullptr, int(14 * scale), int(14 * scale), 1.0);
    ctx->beginDraw();
    for (int frame = 0; frame < 1; ++frame)
    {
        // All shapes below are given in the 14-unit grid and enlarged by this transform, so a 1.5
        // wide line comes out 3 pixels wide at 200 %. The transform ends with the loop body's
        // scope.
        CDrawContext::Transform scaled(*ctx, CGraphicsTransform().scale(scale, scale));
        const CCoord top = 14 * frame;
        ctx->setFillColor(frame ? CColor(82, 182, 230, 255) : CColor(44, 54, 74, 255));
        ctx->setFrameColor(CColor(70, 84, 110, 255));
        ctx->setLineWidth(1);
        // The half-unit inset puts the centre of the 1 wide outline at 0.5 and 13.5, so the stroke
        // fills the tile from 0 to 14 and is not cut off at its edge.
        ctx->drawRect(CRect(0.5, top + 0.5, 13.5, top + 13.5), kDrawFilledAndStroked);
        ctx->setFrameColor(CColor(214, 222, 235, 255));
        ctx->setLineWidth(1.5);
        switch (glyph)
        {
        case 0:  // menu: three lines
            // The lines lie 4, 7 and 10 units below the top of the tile.
            for (int i = 0; i < 3; ++i)
                ctx->drawLine(CPoint(3.5, top + 4 + 3 * i), CPoint(10.5, top + 4 + 3 * i));
            break;
        case 1:  // help: a circle and its dot
            ctx->drawEllipse(CRect(4, top + 3, 10, top + 9), kDrawStroked);
            ctx->drawLine(CPoint(7, top + 10.5), CPoint(7, top + 11.5));
            break;
        default:  // zoom: a frame with corners
            ctx->drawRect(CRect(3.5, top + 3.5, 10.5, top + 10.5), kDrawStroked);
            ctx->drawLine(CPoint(7, top + 7), CPoint(10.5, top + 3.5));
            break;
        }
    }
    // Drawing has to be finished before the bitmap is taken from the context.
    ctx->endDraw();
    CBitmap* bitmap = ctx->getBitmap();
    // The context lets go of its bitmap when it is destroyed at the end of this function. The
    // extra reference keeps the pixels alive for the image list.
    bitmap->remember();
    auto* list = new CMyImageList(bitmap);
    return list;
}

// Adds preset dropdowns to an open editor and drives their menus without a user. A menu handler is
// installed, an action is run, and the handler either records the rows or returns the id of the
// row to choose. The fixture keeps the image lists made for the icons and releases them in
// TearDown.
class MenusModulePresetTest : public CommandsEditorTest
{
protected:
    void TearDown() override
    {
        // Gives back the reference that came from creating each list in IconStrip, before the base
        // class takes down the rest.
        for (CMyImageList* image : images)
            image->forget();
        CommandsEditorTest::TearDown();
    }
    // Searches in pre-order: the node itself is tested before its children, and the first child's
    // whole subtree before the second child. A null node gives null, so callers assert on the
    // result before they use it.
    CChunkInstance* FirstOfTypes(CChunkInstance* node, const std::function<bool(int)>& wanted)
    {
        if (!node)
            return nullptr;
        if (wanted(node->GetChunkType()))
            return node;
        for (int i = 0; i < node->GetChildCount(); ++i)
            if (CChunkInstance* found = FirstOfTypes(node->GetChild(i), wanted))
                return found;
        return nullptr;
    }
    CChunkInstance* Oscillator()
    {
        // Accepts six chunk types, 13 to 17 and 75, and looks in the first layer only. The model
        // count in the menu test follows from this: six types less the module's own leave five.
        return FirstOfTypes(synth->GetRoot()->GetLayer(0), [](int t) { return (t >= 13 && t <= 17) || t == 75; });
    }
    std::string PartialFolder()
    {
        char folder[1024] = {};
        GetFolderPath(folder, sizeof(folder), kFolderUserPartialPresets);
        return folder;
    }
    // Places a dropdown for the given node in the editor's frame. The frame owns it from then on,
    // so the returned pointer must not be deleted by the test. The first slot is always
    // kActionAll, which is why the helpers open the menu with RunAction(0); the second and third
    // slots are empty unless asked for.
    CPresetDropdown* AddDropdown(CChunkInstance* node, const CRect& r = CRect(200, 60, 250, 76), double scale = 1.0,
                                 int second = CPresetDropdown::kActionNone, int third = CPresetDropdown::kActionNone)
    {
        images.push_back(IconStrip(0, scale));
        images.push_back(IconStrip(1, scale));
        images.push_back(IconStrip(2, scale));
        // The lists are counted back from the end of the vector because earlier dropdowns may have
        // added theirs: size - 3 is the menu glyph, size - 2 the help glyph and size - 1 the zoom
        // glyph.
        auto* d = new CPresetDropdown(r, editor.get(), nullptr, synth->GetPreset(), node, images[images.size() - 3],
                                      nullptr, images[images.size() - 2], nullptr, nullptr, nullptr,
                                      images[images.size() - 1], 2, CPresetDropdown::kActionAll, second, third, "",
                                      "", "", "", "", "", nullptr, nullptr, nullptr);
        editor->GetFrame()->addView(d);
        return d;
    }
    // Opens the module menu, records its rows and chooses nothing, as the handler answers -1. The
    // handler runs inside RunAction, so the rows are complete when that call returns.
    std::vector<SRow> ModuleMenu(CPresetDropdown* d)
    {
        std::vector<SRow> rows;
        PlatformHooks::menuHandler() = [&](const CNativeMenu& menu) {
            CollectRows(menu.rows, d, rows);
            return -1;
        };
        d->RunAction(0);
        // The handler holds a reference to the local rows, so it must be gone before this function
        // returns. This also removes a handler that ChooseTag left behind.
        PlatformHooks::menuHandler() = nullptr;
        return rows;
    }
    // Returns the first row with exactly this text, or null. The pointer goes into the given
    // vector and is void once that vector is assigned again, so the tests search anew after every
    // ModuleMenu call.
    static const SRow* Find(const std::vector<SRow>& rows, const std::string& text)
    {
        for (const SRow& r : rows)
            if (r.text == text)
                return &r;
        return nullptr;
    }
    // Chooses the entry of that tag in the next menu.
    void ChooseTag(CPresetDropdown* d, int tag)
    {
        // Only installs the handler; the caller still has to open the menu with RunAction(0). The
        // dropdown and the tag are captured by value because the handler outlives this call, and
        // it stays in place until another one replaces it.
        PlatformHooks::menuHandler() = [d, tag](const CNativeMenu& menu) {
            std::vector<SRow> rows;
            int32_t counter = 0;
            (void)counter;
            // A std::function rather than a plain lambda, because it has to call itself for
            // submenus.
            std::function<int(const std::vector<CNativeMenu::Row>&)> find = [&](const std::vector<CNativeMenu::Row>& rs) {
                for (const CNativeMenu::Row& r : rs)
                {
                    if (r.hasSubmenu)
                    {
                        // A negative result means that the submenu lacks the tag, and the search
                        // goes on with the rows after it.
                        if (int id = find(r.submenu); id >= 0)
                            return id;
                        continue;
                    }
                    IDropdownMenu* m = nullptr;
                    int32_t index = 0;
                    // Rows are matched by the tag of their entry, but the value handed back is the
                    // native row id, which is what the menu expects as the choice.
                    if (r.id >= 0 && CNativeMenu::findMenuForId(d, r.id, m, index) && m->getEntry(index) &&
                        m->getEntry(index)->getTag() == tag)
                        return int(r.id);
                }
                return -1;
            };
            return find(menu.rows);
        };
    }
    std::vector<CMyImageList*> images;
};

// Reopens the same dropdown's menu after each change of state, so every step checks that the menu
// is built from the module's present state and not from the one it had when the control was
// created.
TEST_F(MenusModulePresetTest, TheModuleMenuFollowsTheModuleKindItsClipboardAndItsLock)
{
    OpenEditor();
    CChunkInstance* osc = Oscillator();
    ASSERT_NE(osc, nullptr);
    CPresetDropdown* d = AddDropdown(osc);
    const std::string name = d->ModuleName();
    std::vector<SRow> rows = ModuleMenu(d);
    ASSERT_NE(Find(rows, "Edit " + name), nullptr);
    EXPECT_NE(Find(rows, "Copy " + name), nullptr);
    EXPECT_NE(Find(rows, "Reset values"), nullptr);
    EXPECT_EQ(Find(rows, "Paste values"), nullptr);
    EXPECT_NE(Find(rows, "Lock " + name), nullptr);
    EXPECT_NE(Find(rows, "Replace with >"), nullptr);
    EXPECT_NE(Find(rows, "Save Preset"), nullptr);
    // The module's own model is not offered.
    int models = 0;
    // Tags from 100 to 199 stand for the models on offer, each tag being 100 plus a chunk type. A
    // module of type 13, for example, must not find tag 113 in its own menu.
    for (const SRow& r : rows)
        if (r.tag >= 100 && r.tag < 200)
        {
            ++models;
            EXPECT_NE(r.tag - 100, osc->GetChunkType()) << r.text;
        }
    EXPECT_EQ(models, 5);

    // After a copy its type's clipboard offers the pastes.
    ChooseTag(d, CPresetDropdown::kTagCopy);
    // Opens the menu for the handler that ChooseTag installed, which picks the copy entry. The
    // ModuleMenu call that follows puts its own handler in place.
    d->RunAction(0);
    rows = ModuleMenu(d);
    ASSERT_NE(Find(rows, "Paste values"), nullptr);
    EXPECT_TRUE(Find(rows, "Paste values")->enabled);
    EXPECT_NE(Find(rows, "Paste values+modulations"), nullptr);

    // Locked: "Unlock" with the display path, the pastes and resets greyed out.
    osc->SetLocked(true);
    rows = ModuleMenu(d);
    EXPECT_NE(Find(rows, "Unlock " + name), nullptr);
    for (const char* text : {"Paste values", "Paste values+modulations", "Reset values", "Reset values+modulations"})
    {
        // A locked module keeps these rows in the menu, so each one is first required to exist and
        // then to be disabled.
        ASSERT_NE(Find(rows, text), nullptr) << text;
        EXPECT_FALSE(Find(rows, text)->enabled) << text;
    }
    osc->SetLocked(false);

    // A layer: no plain paste, reset or lock, but the modulation forms once its clipboard holds one.
    CChunkInstance* layer = synth->GetRoot()->GetLayer(0);
    CPresetDropdown* l = AddDropdown(layer, CRect(200, 80, 250, 96));
    rows = ModuleMenu(l);
    EXPECT_EQ(Find(rows, "Paste values"), nullptr);
    EXPECT_EQ(Find(rows, "Reset values"), nullptr);
    EXPECT_EQ(Find(rows, "Lock " + l->ModuleName()), nullptr);
    // The oscillator copied above is still on its clipboard, yet the layer gets no paste: what one
    // type has copied does not count for another.
    EXPECT_EQ(Find(rows, "Paste values+modulations"), nullptr);
    synth->GetPreset()->CopyNodeToClipboard(layer);
    rows = ModuleMenu(l);
    EXPECT_EQ(Find(rows, "Paste values"), nullptr);
    EXPECT_NE(Find(rows, "Paste values+modulations"), nullptr);
    EXPECT_NE(Find(rows, "Reset values+modulations"), nullptr);
}

// Follows the manager's file list through a first save, a declined and an accepted overwrite, and
// a save from the button. The list may grow only when a file is new, so its size goes from before
// to before + 1 and ends at before + 2.
TEST_F(MenusModulePresetTest, APartialPresetSavedOverItsFileAsksAndRegistersOnce)
{
    OpenEditor();
    CChunkInstance* osc = Oscillator();
    ASSERT_NE(osc, nullptr);
    fs::create_directories(PartialFolder());
    GetPresetManager()->AddPartialPresets(PartialFolder().c_str());
    CPresetDropdown* d = AddDropdown(osc);
    // The pointer is kept over all the saves below and its size is read again each time, so new
    // files have to be added to this very vector.
    const std::vector<std::string>* list = d->GetPartialPresets();
    ASSERT_NE(list, nullptr);
    const size_t before = list->size();
    char start[1024] = {};
    synth->GetPreset()->GetPartialPresetFolder(osc, start, sizeof(start), true);
    const fs::path folder = ToSystemPath(start);
    const fs::path file = folder / "Warm.vlpp";
    // The prepared answer is the path the save dialog returns. It is not set again for the two
    // overwrites, which are meant to hit the same file.
    AnswerDialogsWith(file.string());
    d->RunMenuCommand(CPresetDropdown::kTagSavePreset);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(list->size(), before + 1);
    EXPECT_STREQ(d->GetLoadedPartialPreset(), "Warm");
    // Again onto the same file: asked; No keeps the file, Yes rewrites it; neither adds an entry.
    const std::string bytes = Bytes(file);
    // Other contents are written on purpose: after No they must still be there, and after Yes they
    // must give way to the bytes of the first save. The module has not changed in between, so both
    // saves write the same bytes.
    WriteBytes(file, "older");
    boxes.answers = {kMessageBoxResultNo};
    d->RunMenuCommand(CPresetDropdown::kTagSavePreset);
    EXPECT_EQ(boxes.shown.back().text, "Are you sure you want to overwrite this preset?");
    EXPECT_EQ(Bytes(file), "older");
    boxes.answers = {kMessageBoxResultYes};
    d->RunMenuCommand(CPresetDropdown::kTagSavePreset);
    EXPECT_EQ(Bytes(file), bytes);
    EXPECT_EQ(list->size(), before + 1);

    // The button saves into a sub-folder, registered with its name.
    fs::create_directories(folder / "Pads");
    auto* button = new CPresetButton(CRect(200, 100, 260, 116), editor.get(), nullptr, synth->GetPreset(), osc,
                                     nullptr, "Save", nullptr, nullptr, nullptr, nullptr, nullptr);
    editor->GetFrame()->addView(button);
    EXPECT_STREQ(button->GetExtension(), "vlpp");
    AnswerDialogsWith((folder / "Pads" / "Soft.vlpp").string());
    CPoint p(210, 108);
    // A press of the right button is left to others and must not save, although a dialog answer is
    // already waiting.
    EXPECT_EQ(button->onMouseDown(p, CButtonState(kRButton)), kMouseEventNotHandled);
    EXPECT_FALSE(fs::exists(folder / "Pads" / "Soft.vlpp"));
    button->onMouseDown(p, CButtonState(kLButton));
    ASSERT_TRUE(fs::exists(folder / "Pads" / "Soft.vlpp"));
    ASSERT_EQ(list->size(), before + 2);
    // A list entry is the file's path, and for a file in a sub-folder a question mark and the
    // folder's name follow, here "?Pads".
    EXPECT_EQ(list->back(), (folder / "Pads" / "Soft.vlpp").string() + "?Pads");
    // A button without a module writes nothing.
    CPresetButton none(CRect(0, 0, 10, 10), editor.get(), nullptr, synth->GetPreset(), nullptr, nullptr, "", nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    // The extension depends on the module: a button with one uses "vlpp", a button without one
    // "vlep".
    EXPECT_STREQ(none.GetExtension(), "vlep");
    EXPECT_FALSE(none.SaveNodeAsPartialPreset());
}

// Uses two dropdowns on the same module, because each remembers its own loaded preset. The second
// one therefore starts with nothing loaded although the first has already stepped through the
// list.
TEST_F(MenusModulePresetTest, ShiftAndTheWheelStepThroughThePartialPresetsAndWrap)
{
    OpenEditor();
    CChunkInstance* osc = Oscillator();
    ASSERT_NE(osc, nullptr);
    char start[1024] = {};
    synth->GetPreset()->GetPartialPresetFolder(osc, start, sizeof(start), true);
    const fs::path folder = ToSystemPath(start);
    for (const char* name : {"A", "B", "C"})
    {
        const fs::path file = folder / (std::string(name) + ".vlpp");
        ASSERT_TRUE(synth->GetPreset()->SavePartialPresetFile(osc, file.string().c_str()));
        GetPresetManager()->AddPartialPresetFile(osc->GetParameterChunk()->GetName(), file.string().c_str(), "");
    }
    // Reduces a list entry to the name a dropdown reports: first the part from the question mark
    // on is cut off, then the folders, then the extension. "/x/Pads/Soft.vlpp?Pads" becomes
    // "Soft". An entry without a question mark passes the first cut whole.
    auto nameAt = [](const std::vector<std::string>& list, size_t i) {
        std::string path = list[i].substr(0, list[i].find('?'));
        path = path.substr(path.find_last_of("/\\") + 1);
        return path.substr(0, path.find_last_of('.'));
    };
    // The distance whose wheel direction is the step.
    auto wheel = [](CPresetDropdown* d, int step, int buttons) {
        // A positive distance may mean either direction, so the sign is taken from
        // GetWheelDirection. If that is negative for 1.0, a step of 1 is sent as a distance of -1,
        // and the dropdown still moves one entry down.
        const float distance = GetWheelDirection(1.0f) > 0 ? float(step) : float(-step);
        return d->onWheel(CPoint(210, 68), kMouseWheelAxisY, distance, CButtonState(buttons));
    };
    // Down the list from nothing loaded, past its end to the start.
    CPresetDropdown* down = AddDropdown(osc);
    ASSERT_NE(down->GetPartialPresets(), nullptr);
    const std::vector<std::string>& list = *down->GetPartialPresets();
    ASSERT_GE(list.size(), 3u);
    // Runs one step more than the list has entries. With three entries, i goes from 0 to 3 and the
    // last step expects entry 3 % 3 = 0, the first one again.
    for (size_t i = 0; i <= list.size(); ++i)
    {
        EXPECT_TRUE(wheel(down, 1, kShift));
        EXPECT_EQ(down->GetLoadedPartialPreset(), nameAt(list, i % list.size())) << i;
    }
    // Up from nothing loaded: the last one first.
    CPresetDropdown* up = AddDropdown(osc, CRect(200, 80, 250, 96));
    EXPECT_TRUE(wheel(up, -1, kShift));
    EXPECT_EQ(up->GetLoadedPartialPreset(), nameAt(list, list.size() - 1));
    EXPECT_TRUE(wheel(up, -1, kShift));
    EXPECT_EQ(up->GetLoadedPartialPreset(), nameAt(list, list.size() - 2));
    // Without Shift the wheel is not the menu's.
    EXPECT_FALSE(wheel(up, 1, 0));
}

TEST_F(MenusModulePresetTest, OnlyAMidiFileWithTheExtensionMidInAnyCaseIsRead)
{
    OpenEditor();
    // Searched from the root and not from the first layer, unlike the oscillator.
    CChunkInstance* sequencer = FirstOfTypes(synth->GetRoot(), [](int t) { return t == CT_SEQUENCER; });
    ASSERT_NE(sequencer, nullptr);
    CPresetDropdown* d = AddDropdown(sequencer);
    const fs::path folder = testsupport::FreshTestFolder("midi");
    // Not a MIDI file: read and refused with the format message; the same under "midi" is not read.
    for (const auto& [name, read] : {std::pair<const char*, bool> {"Song.MID", true}, {"Song.mid", true},
                                     {"Song.midi", false}})
    {
        WriteBytes(folder / name, "not a standard MIDI file");
        // Emptied for each name, so that a message box afterwards proves that this file was read.
        // For "Song.midi" the list has to stay empty.
        boxes.shown.clear();
        AnswerDialogsWith((folder / name).string());
        d->RunMenuCommand(CPresetDropdown::kTagImportMidi);
        EXPECT_EQ(!boxes.shown.empty(), read) << name;
        if (read && !boxes.shown.empty())
        {
            EXPECT_EQ(boxes.shown.back().text, "Unreadable MIDI file");
        }
    }
}

TEST_F(MenusModulePresetTest, TheIconsTooltipsNameTheModuleAndTheButton)
{
    OpenEditor();
    CChunkInstance* osc = Oscillator();
    ASSERT_NE(osc, nullptr);
    CPresetDropdown* d = AddDropdown(osc, CRect(200, 60, 250, 76), 1.0, CPresetDropdown::kActionHelp,
                                     CPresetDropdown::kActionZoom);
    // The icons are drawn once before their rectangles are asked for. The width check in the loop
    // stops the test if a slot has no area to hover over.
    editor->GetFrame()->invalid();
    Platform()->render(true);
    const std::pair<int, const char*> slots[] = {{0, "Module Menu"}, {1, "Help"}, {2, "Full Screen"}};
    for (const auto& [slot, button] : slots)
    {
        CPoint p = d->GetHitRect(slot).getCenter();
        ASSERT_GT(d->GetHitRect(slot).getWidth(), 0) << slot;
        d->onMouseMoved(p, CButtonState(0));
        EXPECT_EQ(d->GetHoveredSlot(), slot);
        char title[64] = {}, text[64] = {};
        // The arrays hold 64 characters and 63 is passed, which leaves room for the terminating
        // zero.
        d->GetTooltip(title, text, 63);
        EXPECT_EQ(std::string(title), d->ModuleName() + " " + button);
        EXPECT_NE(text[0], 0);
    }
}

TEST_F(MenusModulePresetTest, TheIconsDrawInARowFromTheRightAndInAColumnFromTheTop)
{
    InstallSkin();
    for (const char* skin : {"Aurora", "Aurora-200%"})
    {
        // The preset's own skin, not one the engine's setting names.
        engine->SetGlobalSetting(kSettingSkin, 0);
        ChooseSkin(skin);
        // The editor of the previous round is destroyed first, so that the new one is built with
        // the skin just chosen.
        editor.reset();
        ASSERT_TRUE(Open()) << skin;
        const double k = std::string(skin) == "Aurora" ? 1.0 : 2.0;
        CChunkInstance* osc = Oscillator();
        ASSERT_NE(osc, nullptr);
        // This dropdown and the next differ only in their rectangles. At 100 % this one is 100
        // wide and 20 high and gives a row; the other is 20 wide and 60 high and gives a column.
        CPresetDropdown* row = AddDropdown(osc, CRect(150 * k, 150 * k, 250 * k, 170 * k), k,
                                           CPresetDropdown::kActionHelp, CPresetDropdown::kActionZoom);
        CPresetDropdown* column = AddDropdown(osc, CRect(270 * k, 100 * k, 290 * k, 160 * k), k,
                                              CPresetDropdown::kActionHelp, CPresetDropdown::kActionZoom);
        editor->GetFrame()->invalid();
        Platform()->render(true);
        // The first icon at the right edge, the next ones spaced to its left; a column downwards.
        EXPECT_EQ(row->GetHitRect(0).right, 250 * k);
        // The gap is 2 pixels at both scales, while the rectangles grow with k.
        EXPECT_EQ(row->GetHitRect(1).right, row->GetHitRect(0).left - 2);
        EXPECT_EQ(row->GetHitRect(2).right, row->GetHitRect(1).left - 2);
        EXPECT_EQ(column->GetHitRect(0).top, 100 * k);
        EXPECT_EQ(column->GetHitRect(1).top, column->GetHitRect(0).bottom + 2);
        // Hovered: that icon at full strength, the others at half.
        CPoint p = row->GetHitRect(1).getCenter();
        row->onMouseMoved(p, CButtonState(0));
        // The hover changes the look of the icons, so the frame is drawn again before the picture
        // is compared. The picture shows the row and the column together.
        editor->GetFrame()->invalid();
        Platform()->render(true);
        ExpectGolden(Platform()->getBitmap(), k == 1.0 ? "module_preset_icons" : "module_preset_icons@2x");
    }
}
}  // namespace

namespace
{
// Collects the views of type T below the container, in depth-first order. The cast also accepts
// classes derived from T. A child that is no container arrives as null in the nested call and
// gives an empty list, which ends the recursion.
template <class T> std::vector<T*> ViewsIn(CViewContainer* container)
{
    std::vector<T*> out;
    if (!container)
        return out;
    for (CView* child : container->getChildren())
    {
        if (auto* view = dynamic_cast<T*>(child))
            out.push_back(view);
        for (T* inner : ViewsIn<T>(dynamic_cast<CViewContainer*>(child)))
            out.push_back(inner);
    }
    return out;
}

TEST_F(MenusModulePresetTest, TheSkinBuildsThePresetControlsWithTheirAttributes)
{
    std::string interfaces = kInterfaces;
    // The elements are inserted in front of the resize view, which must be present in kInterfaces:
    // otherwise find returns npos and insert throws. The change is made to a copy, so other tests
    // keep the original text.
    interfaces.insert(interfaces.find("<CResizeView"),
                      "<CPresetDropdown left=\"200\" top=\"150\" right=\"250\" bottom=\"166\" defaultAction=\"ModuleActionZoom\""
                      " secondAction=\"NoSuchAction\" iconSpacing=\"5\" topic=\"Filters\" zoomDialog=\"Zoom\"/>"
                      "<CPresetButton left=\"200\" top=\"170\" right=\"250\" bottom=\"186\" text=\"Save\"/>"
                      "<CPresetSaveDropdown left=\"260\" top=\"170\" right=\"290\" bottom=\"186\" text=\"Go\"/>");
    InstallSkin(interfaces);
    ASSERT_TRUE(Open());
    auto dropdowns = ViewsIn<CPresetDropdown>(editor->GetFrame());
    ASSERT_EQ(dropdowns.size(), 1u);
    EXPECT_EQ(dropdowns[0]->GetAction(0), CPresetDropdown::kActionZoom);
    // An action name that is not known leaves the slot empty and does not stop the control from
    // being built.
    EXPECT_EQ(dropdowns[0]->GetAction(1), CPresetDropdown::kActionNone);
    EXPECT_EQ(dropdowns[0]->GetIconSpacing(), 5);
    // The topic has to end in ":Filters". That text is 8 characters long, so it must be found
    // exactly 8 before the end.
    EXPECT_EQ(std::string(dropdowns[0]->GetHelpTopic()).find(":Filters"), std::string(dropdowns[0]->GetHelpTopic()).size() - 8);
    auto buttons = ViewsIn<CPresetButton>(editor->GetFrame());
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_STREQ(buttons[0]->GetCaption(), "Save");
    // The save dropdown element is looked for as a push button. Of the three inserted elements
    // only that one has its left edge at 260, which is how it is told apart from the others.
    auto pushes = ViewsIn<CPushButton>(editor->GetFrame());
    bool plain = false;
    for (CPushButton* b : pushes)
        plain = plain || b->getViewSize().left == 260;
    EXPECT_TRUE(plain);
}
}  // namespace

// The partial preset folders listed again (a rescan) while a module's preset menu is shown: each
// file stays listed once, in the same list the menu reads, so the menu's entries still load the
// file they name.
TEST_F(MenusModulePresetTest, ListingThePartialPresetFoldersAgainKeepsTheMenuWhole)
{
    OpenEditor();
    CChunkInstance* osc = Oscillator();
    ASSERT_NE(osc, nullptr);
    char start[1024] = {};
    synth->GetPreset()->GetPartialPresetFolder(osc, start, sizeof(start), true);
    const fs::path folder = ToSystemPath(start);
    fs::create_directories(folder);
    for (const char* name : {"Alpha", "Beta"})
        ASSERT_TRUE(synth->GetPreset()->SavePartialPresetFile(osc, (folder / (std::string(name) + ".vlpp")).string().c_str()));
    GetPresetManager()->AddPartialPresets(PartialFolder().c_str());
    CPresetDropdown* d = AddDropdown(osc);
    const std::vector<std::string>* list = d->GetPartialPresets();
    ASSERT_NE(list, nullptr);
    // The copy serves to compare the contents later, while the pointer above serves to check that
    // the list is still the same object.
    const std::vector<std::string> before = *list;
    auto count = [](const std::vector<SRow>& rows, const std::string& text) {
        return std::count_if(rows.begin(), rows.end(), [&](const SRow& r) { return r.text == text; });
    };
    std::vector<SRow> rows = ModuleMenu(d);
    EXPECT_EQ(1, count(rows, "Alpha"));
    // The rescans run while the menu is shown, as the idle jobs of an open editor can.
    std::vector<SRow> during;
    // The native rows already exist when this handler runs, so the two rescans fall between
    // building the menu and acting on its choice. The id returned for "Beta" must still lead to
    // that file afterwards.
    PlatformHooks::menuHandler() = [&](const CNativeMenu& menu) {
        GetPresetManager()->AddPartialPresets(PartialFolder().c_str());
        GetPresetManager()->AddPartialPresets(PartialFolder().c_str());
        CollectRows(menu.rows, d, during);
        std::function<int(const std::vector<CNativeMenu::Row>&)> find = [&](const std::vector<CNativeMenu::Row>& rs) {
            for (const CNativeMenu::Row& r : rs)
            {
                if (r.hasSubmenu)
                {
                    if (int id = find(r.submenu); id >= 0)
                        return id;
                    continue;
                }
                if (r.text == "Beta")
                    return int(r.id);
            }
            return -1;
        };
        return find(menu.rows);
    };
    d->RunAction(0);
    // The handler refers to locals of this test and is removed before they go out of scope.
    PlatformHooks::menuHandler() = nullptr;
    EXPECT_EQ(list, GetPresetManager()->GetPartialPresetFiles(osc->GetParameterChunk()->GetName()));
    EXPECT_EQ(*list, before);
    EXPECT_STREQ(d->GetLoadedPartialPreset(), "Beta");
    // A menu built after the rescans must not show duplicates either.
    rows = ModuleMenu(d);
    EXPECT_EQ(1, count(rows, "Alpha"));
    EXPECT_EQ(1, count(rows, "Beta"));
}
