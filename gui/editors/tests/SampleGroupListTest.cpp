// The sample editor's group list over a map of three groups: the rows' names and toggles, what
// each column's click reports, renaming in place reported once, the image strips' frames, the
// hovered and the sounding rows, rows too small to draw, and its picture at both scales.
#include "gui/editors/SampleGroupListbox.h"

#include <filesystem>

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzRegion.h"
#include "testsupport/GoldenImages.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace displaystest;
namespace fs = std::filesystem;

namespace
{
// Shared by the shading test and the golden picture. Selected rows and the three button states
// differ in colours, so a wrongly chosen style shows in the pixels.
const char* const kSkinSections = R"(
<NamedColors><Color name="Back" color="18202CFF"/><Color name="Panel" color="212939FF"/>
<Color name="Raised" color="2C364AFF"/><Color name="Outline" color="46546EFF"/><Color name="Accent" color="52B6E6FF"/>
<Color name="Text" color="D6DEEBFF"/><Color name="Dim" color="8C9AB0FF"/><Color name="Solo" color="E6C452FF"/>
<Color name="Ink" color="18202CFF"/></NamedColors>
<Styles>
<Style name="ListBack" backColor="Back" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
 bottomLeftRadius="4" bottomRightRadius="4"/>
<Style name="Row" backColor="Panel" frameColor="Panel" foreColor="Text" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="11" textMargin="6"
 textAlign="Left"/>
<Style name="RowSelected" backColor="Raised" frameColor="Accent" foreColor="Text" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="11" textMargin="6"
 textAlign="Left"/>
<Style name="ButtonOff" backColor="Raised" frameColor="Outline" foreColor="Dim" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="10"/>
<Style name="ButtonOn" backColor="Accent" frameColor="Accent" foreColor="Ink" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="10"/>
<Style name="ButtonSolo" backColor="Solo" frameColor="Solo" foreColor="Ink" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="10"/>
</Styles>)";

// Compares each colour channel on its own and leaves alpha out. The tolerance absorbs small
// blending and rounding differences.
bool Near(const CColor& a, const CColor& b, int tolerance = 12)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

// Holds a map of three groups, the skin macros for the row metrics and an offscreen frame. Make
// puts a list over the map into a frame, and its clicks collect in a vector that the tests read
// and clear.
class SampleGroupListTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        map = new CSfzFile(library, nullptr, false);
        // Kept with the library's unlisted resources, which free it once it is not in use.
        CWaveformParameter::KeepUnlistedResource(map);
        // The library may free the map as soon as nobody uses it, so the fixture holds a reference
        // of its own until TearDown.
        map->AddReference();
        // The first group is muted and unnamed, the second named and soloed, the third plain, so
        // every toggle and both kinds of name appear in one map.
        const std::string text = "<group> mute=1\n<region> sample=a.wav lokey=36 hikey=47\n"
                                 "<group> group_label=Pads solo=1\n<region> sample=b.wav lokey=48 hikey=59\n"
                                 "<group>\n<region> sample=c.wav lokey=60 hikey=71\n";
        map->Parse(text.c_str(), int32_t(text.size()));
        ASSERT_EQ(map->GetGroupCount(), 3);
        // Three rows of 20 with gaps of 2 need about 64 of the list's 120 pixels, so all rows are
        // visible without scrolling.
        height.value = 20;
        spacing.value = 2;
        bar.value = 8;
    }
    void TearDown() override
    {
        // The frame closes first, because its list still points at the map; only then is the
        // fixture's reference given up. The map is null if SetUp stopped before creating it.
        Close(frame);
        if (map)
            map->Release();
        DisplaysTest::TearDown();
    }
    // Null styles and a default look give the plain list. A test that needs other row heights
    // passes its own macro, and the bar and spacing stay those of the fixture.
    CSampleGroupListbox* Make(SOffscreenFrame& f, const SSampleGroupListLook& look, CSkinStyleImpl* back = nullptr,
                              CSkinStyleImpl* row = nullptr, CSkinStyleImpl* selected = nullptr,
                              SSkinMacro* itemHeight = nullptr)
    {
        auto* list = new CSampleGroupListbox(CRect(4, 4, 204, 124), fixture->editor.get(), nullptr, Preset(), nullptr,
                                             itemHeight ? itemHeight : &height, &spacing, &bar, &spacing, nullptr,
                                             back, row, selected, nullptr, look, false, nullptr, nullptr, nullptr);
        list->Init();
        // The view goes to the frame, which is why no test deletes its list.
        f.frame->addView(list);
        // The callback has no captures, so the vector arrives through the context pointer. Each
        // click is copied out of the event, and events without click data are passed over.
        list->SetClickCallback(&clicks, [](void* context, SControlEvent* e) {
            auto* to = static_cast<std::vector<SSampleGroupClick>*>(context);
            if (e->data)
                to->push_back(*static_cast<SSampleGroupClick*>(e->data));
            return true;
        });
        // Filling the list comes last, when it is initialised, in its frame and connected to the
        // callback.
        list->SetFile(map);
        return list;
    }
    CSampleGroupListbox* Make() { return Make(frame, SSampleGroupListLook()); }
    // A strip of two frames: the first of one colour, the second of another.
    CMyImageList* Strip(const char* name, CColor first, CColor second)
    {
        const fs::path path = Root() / (std::string(name) + ".png");
        // Two squares of 16 by 16 stand one above the other, so the strip is 16 wide and 32 high,
        // and frame 0 is the upper one.
        auto ctx = COffscreenContext::create(nullptr, 16, 32, 1.0);
        ctx->beginDraw();
        ctx->setFillColor(first);
        ctx->drawRect(CRect(0, 0, 16, 16), kDrawFilled);
        ctx->setFillColor(second);
        ctx->drawRect(CRect(0, 16, 16, 32), kDrawFilled);
        ctx->endDraw();
        // An EXPECT and not an ASSERT, since a fatal check cannot return from a function that
        // gives back a value.
        EXPECT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
        SImageListSource source;
        source.imageCount = 2;
        source.path = path.string();
        // The vector owns the image list; the look only gets a plain pointer, which stays valid as
        // long as the fixture keeps this entry.
        images.push_back(makeOwned<CMyImageList>(name, source, 100, false, nullptr));
        return images.back().get();
    }

    CWaveTableManager* library = nullptr;
    CSfzFile* map = nullptr;
    SSkinMacro height, spacing, bar;
    std::vector<SSampleGroupClick> clicks;
    std::vector<SharedPointer<CMyImageList>> images;
    SOffscreenFrame frame {CRect(0, 0, 240, 140)};
};
}  // namespace

TEST_F(SampleGroupListTest, RowsNameEveryGroupAndShowItsToggles)
{
    CSampleGroupListbox* list = Make();
    ASSERT_EQ(list->GetItemCount(), 3);
    // A group without a label is shown by its number, counted from one, so the third row reads
    // "Group 3" although its index is 2.
    const char* names[] = {"Group 1", "Pads", "Group 3"};
    const bool mutes[] = {true, false, false}, solos[] = {false, true, false};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const SSampleGroupItem* item = list->GetGroupItem(i);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->text, names[i]);
        EXPECT_EQ(item->data, i);
        EXPECT_EQ(item->mute, mutes[i]);
        EXPECT_EQ(item->solo, solos[i]);
        // Setting a file selects the first row.
        EXPECT_EQ(item->selected, i == 0);
    }
    // A copy keeps the rows' toggles.
    auto* copy = static_cast<CSampleGroupListbox*>(list->newCopy());
    EXPECT_TRUE(copy->GetGroupItem(0)->mute);
    EXPECT_TRUE(copy->GetGroupItem(1)->solo);
    EXPECT_TRUE(copy->isTypeOf("CSampleGroupListbox"));
    EXPECT_TRUE(copy->isTypeOf("CListbox"));
    // newCopy hands over a reference and the copy was never added to a frame, so it is released
    // here.
    copy->forget();
    list->SetFile(nullptr);
    EXPECT_EQ(list->GetItemCount(), 0);
    // Rows the dialog adds one by one: an empty label shows the group's number.
    list->AddItem("", 1);
    list->AddItem("Keys", 2);
    EXPECT_STREQ(list->GetGroupItem(0)->text, "Group 2");
    EXPECT_STREQ(list->GetGroupItem(1)->text, "Keys");
}

TEST_F(SampleGroupListTest, EachColumnReportsItsOwnClick)
{
    CSampleGroupListbox* list = Make();
    // Asks the list for the row's rectangle and its columns, so the points to click follow the
    // layout instead of being fixed numbers.
    const auto columns = [&](int row) { return list->ColumnsOf(list->GetItemRect(row)); };
    // The order of the cases matters, because a click changes the row's flag and the next case
    // starts from there: the first group begins muted, "unmute" reports 0, and only then can "mute
    // again" report 1.
    const struct
    {
        const char* what;
        int row;
        int column;  // 0 name, 1 mute, 2 solo, -1 the gap between the buttons
        int reportedColumn;
        int value;
    } rows[] = {
        {"name selects", 1, 0, SSampleGroupClick::kName, 1},
        // The first group is muted: its mute column reports the flag it becomes.
        {"unmute", 0, 1, SSampleGroupClick::kMute, 0},
        {"mute again", 0, 1, SSampleGroupClick::kMute, 1},
        {"solo off", 1, 2, SSampleGroupClick::kSolo, 0},
        {"solo on", 2, 2, SSampleGroupClick::kSolo, 1},
        {"between the buttons", 2, -1, -1, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        clicks.clear();
        const auto c = columns(row.row);
        // The gap is hit one pixel left of the solo column, between it and the mute column.
        CPoint at = row.column == 0   ? c.name.getCenter()
                    : row.column == 1 ? c.mute.getCenter()
                    : row.column == 2 ? c.solo.getCenter()
                                      : CPoint(c.solo.left - 1, c.solo.getCenter().y);
        // The press goes through the platform frame, so it is routed to the list as a real click
        // would be.
        frame.platform->mouseDown(at);
        frame.platform->mouseUp(at);
        if (row.reportedColumn < 0)
        {
            EXPECT_TRUE(clicks.empty());
            continue;
        }
        // One click gives one report, and its value is the state after the click, as with "solo
        // off" on the soloed second group, which reports 0.
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].row, row.row);
        EXPECT_EQ(clicks[0].column, row.reportedColumn);
        EXPECT_EQ(clicks[0].value, row.value);
        EXPECT_STREQ(clicks[0].text, list->GetGroupItem(row.row)->text);
        // The list's own record says the same for readers of any list.
        const SListboxClick& record = list->GetClickRecord();
        EXPECT_EQ(record.index, row.row);
        EXPECT_EQ(record.column, row.reportedColumn);
        EXPECT_EQ(record.data, row.value);
        EXPECT_STREQ(record.text, clicks[0].text);
    }
    // The right button and a list without rows report nothing.
    clicks.clear();
    // The point is taken while the list still has rows and is used again after they are gone. The
    // handler is called directly, since its return value is what shows that the click was refused.
    CPoint at = columns(0).name.getCenter();
    EXPECT_EQ(list->onMouseDown(at, CButtonState(kRButton)), kMouseEventNotHandled);
    list->SetFile(nullptr);
    EXPECT_EQ(list->onMouseDown(at, Left()), kMouseEventNotHandled);
    EXPECT_TRUE(clicks.empty());
}

// A double-click on a name renames the row in place; the new name is reported once, as a name click.
TEST_F(SampleGroupListTest, RenamingReportsTheNewNameOnce)
{
    CSampleGroupListbox* list = Make();
    const CPoint name = list->ColumnsOf(list->GetItemRect(2)).name.getCenter();
    // The first click selects row 2, which the arrow key at the end starts from. Its report is
    // cleared so that only those of the renaming are counted.
    frame.platform->mouseDown(name);
    frame.platform->mouseUp(name);
    clicks.clear();
    frame.platform->mouseDown(name, kLButton | kDoubleClick);
    frame.platform->mouseUp(name);
    ASSERT_TRUE(list->IsRenaming());
    // Opening the text field reports nothing; the report waits until the name is confirmed.
    EXPECT_TRUE(clicks.empty());
    list->GetTextEdit()->setText("Strings");
    // Return both takes the text and closes the field, and the two together must still give a
    // single report.
    frame.platform->keyDown(0, VKEY_RETURN);
    EXPECT_FALSE(list->IsRenaming());
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].row, 2);
    EXPECT_EQ(clicks[0].column, SSampleGroupClick::kName);
    EXPECT_STREQ(clicks[0].text, "Strings");
    EXPECT_STREQ(list->GetGroupItem(2)->text, "Strings");
    // The arrows move the selection and report the list's own record too.
    clicks.clear();
    frame.frame->setFocusView(list);
    VstKeyCode up;
    up.virt = VKEY_UP;
    // From row 2 the selection moves up to row 1, "Pads". A result of 1 means the key was handled.
    EXPECT_EQ(list->onKeyDown(up), 1);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].row, 1);
    EXPECT_STREQ(clicks[0].text, "Pads");
}

TEST_F(SampleGroupListTest, ImagesShowSoloAndAudibleGroupsOnTheirSecondFrame)
{
    // The two colours are 160 apart in red and in green, far beyond Near's tolerance of 12, so one
    // frame cannot pass for the other.
    const CColor off(200, 40, 40, 255), on(40, 200, 40, 255);
    SSampleGroupListLook look;
    look.soloImage = Strip("solo", off, on);
    look.muteImage = Strip("mute", off, on);
    CSampleGroupListbox* list = Make(frame, look);
    frame.platform->render(true);
    CBitmap* bitmap = frame.platform->getBitmap();
    // Row 0 is muted (mute frame 0), row 1 soloed and audible (both frame 1), row 2 audible.
    const bool muteOn[] = {false, true, true}, soloOn[] = {false, true, false};
    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(row);
        const auto c = list->ColumnsOf(list->GetItemRect(row));
        // Without a width in the look the column takes the 16 pixels of the image.
        EXPECT_EQ(c.mute.getWidth(), 16);
        // 8 pixels in is the middle of the 16 pixel frame, away from edges that may be blended.
        const CColor mute = drawtest::PixelAt(bitmap, int(c.mute.left + 8), int(c.mute.getCenter().y));
        const CColor solo = drawtest::PixelAt(bitmap, int(c.solo.left + 8), int(c.solo.getCenter().y));
        EXPECT_TRUE(Near(mute, muteOn[row] ? on : off));
        EXPECT_TRUE(Near(solo, soloOn[row] ? on : off));
    }
}

TEST_F(SampleGroupListTest, HoveredAndSoundingRowsAreShaded)
{
    skintest::STestSkin skin("group list shade", "Groups", kSkinSections);
    skintest::SLoadedSkin loaded(skin.folder, 100);
    // FindStyle gives a const style while the list takes a plain pointer, hence the cast.
    auto style = [&](const char* name) { return const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle(name)); };
    SSampleGroupListLook look;
    look.playingGroup = CColor(82, 182, 230, 120);
    CSampleGroupListbox* list = Make(frame, look, style("ListBack"), style("Row"), style("RowSelected"));
    // Rows 1 and 2 are both unselected, since row 0 is the selected one. The points lie 120 pixels
    // in, and the equal colours checked below show that no name or toggle of one row alone lies
    // under them.
    const CPoint probe1(list->GetItemRect(1).left + 120, list->GetItemRect(1).getCenter().y);
    const CPoint probe2(list->GetItemRect(2).left + 120, list->GetItemRect(2).getCenter().y);
    frame.platform->render(true);
    const CColor plain1 = drawtest::PixelAt(frame.platform->getBitmap(), int(probe1.x), int(probe1.y));
    const CColor plain2 = drawtest::PixelAt(frame.platform->getBitmap(), int(probe2.x), int(probe2.y));
    EXPECT_TRUE(Near(plain1, plain2, 2));
    // The pointer over row 1.
    CPoint over = probe1;
    // The list is called directly, so the hover does not depend on how the frame routes the
    // pointer. The position is a named variable because the handler takes it by reference.
    list->onMouseMoved(over, CButtonState());
    EXPECT_EQ(list->GetHoveredRow(), 1);
    frame.platform->render(true);
    const CColor hovered = drawtest::PixelAt(frame.platform->getBitmap(), int(probe1.x), int(probe1.y));
    EXPECT_FALSE(Near(hovered, plain1, 4));
    CPoint away(-50, -50);
    list->onMouseExited(away, CButtonState());
    // No hovered row is -1, the same value RowAt gives for a point outside all rows.
    EXPECT_EQ(list->GetHoveredRow(), -1);
    // A region of the third group sounds: its row lights up.
    map->GetGroup(2)->GetRegion(0)->SetActive(true, false);
    frame.platform->render(true);
    const CColor playing = drawtest::PixelAt(frame.platform->getBitmap(), int(probe2.x), int(probe2.y));
    // The unselected row's back colour has a blue of 57. Blending 230 over it with an alpha of 120
    // would give about 138, so the margin of 20 is passed easily, and shading that is missing is
    // still caught.
    EXPECT_GT(playing.blue, plain2.blue + 20);
    // The sounding state belongs to the map and not to the list, so it is taken back once the
    // picture is checked.
    map->GetGroup(2)->GetRegion(0)->SetActive(false, false);
}

// Rows under a pixel tall (a skin macro of 0.4) are neither drawn nor hit; buttons under a pixel wide
// have no column.
TEST_F(SampleGroupListTest, SubPixelSizesDrawAndHitNothing)
{
    SSkinMacro tiny;
    tiny.value = 0.4f;
    CSampleGroupListbox* list = Make(frame, SSampleGroupListLook(), nullptr, nullptr, nullptr, &tiny);
    // Steps of 3 pixels run down the whole height of the list, from 4 to 124, so a hit anywhere
    // but in the first row would show too.
    for (double y = 4; y < 124; y += 3)
        EXPECT_EQ(list->RowAt(CPoint(60, y)), -1);
    CPoint at(60, 6);
    list->onMouseDown(at, Left());
    EXPECT_TRUE(clicks.empty());
    // Recording the draw calls shows that no text is drawn at all, which a picture of rows 0.4
    // pixels high could not prove.
    drawtest::SRecording recording(240, 140);
    list->draw(recording.context);
    EXPECT_TRUE(recording.Lines("text").empty());

    SSampleGroupListLook thin;
    thin.buttonWidth = 0.5f;
    // A frame of its own, as the fixture's frame already holds the first list.
    SOffscreenFrame f(CRect(0, 0, 240, 140));
    CSampleGroupListbox* narrow = Make(f, thin);
    const auto c = narrow->ColumnsOf(narrow->GetItemRect(0));
    // A button of 0.5 pixels gets a width of exactly zero, so no sliver of a column is left to
    // hit, and the name keeps the room.
    EXPECT_EQ(c.mute.getWidth(), 0);
    EXPECT_EQ(c.solo.getWidth(), 0);
    EXPECT_GT(c.name.getWidth(), 100);
    // TearDown closes only the fixture's frame, so this one is closed by hand and the pointer
    // cleared before the holder goes out of scope.
    f.frame->close();
    f.frame = nullptr;
}

TEST_F(SampleGroupListTest, GoldenListAtBothScales)
{
    skintest::STestSkin skin("group list golden", "Groups", kSkinSections);
    skintest::SLoadedSkin loaded(skin.folder, 100);
    auto style = [&](const char* name) { return const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle(name)); };
    SSampleGroupListLook look;
    look.offButtonStyle = style("ButtonOff");
    look.onButtonStyle = style("ButtonOn");
    look.soloButtonStyle = style("ButtonSolo");
    look.playingGroup = CColor(82, 182, 230, 60);
    // Each scale gets a new frame and a new list, while the map and styles are shared. The logical
    // size stays 208 by 128 and only the pixel density changes.
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 208, 128), scale);
        f.frame->setBackgroundColor(CColor(24, 30, 42, 255));
        CSampleGroupListbox* list = Make(f, look, style("ListBack"), style("Row"), style("RowSelected"));
        // The second group sounds, so one picture covers the selected first row, the muted and
        // soloed buttons and the shading of a sounding row.
        map->GetGroup(1)->GetRegion(0)->SetActive(true, false);
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "sample_group_list@2x" : "sample_group_list");
        // Reset before the next pass, so both scales start from the same map and no region is left
        // sounding after the test.
        map->GetGroup(1)->GetRegion(0)->SetActive(false, false);
        (void)list;
        f.frame->close();
        f.frame = nullptr;
    }
}
