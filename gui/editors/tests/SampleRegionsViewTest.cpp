// The sample editor's regions map over a map of three regions: its layout and key bounds, drags
// of bodies and edges as one undoable change each, clicks and rubber bands, arrow keys in both
// velocity orientations, the wheel, played notes, views too small to draw, the drop preview of
// every zone, and a region dragged across the keys sounding only where it now lies.
#include "gui/editors/SampleRegionsView.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/MidiSynthPlugin.h"
#include "foundation/Lock.h"
#include "foundation/SearchPath.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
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
// The tests fetch these styles by name with FindStyle, so a renamed style must be renamed there
// too. The golden pictures are drawn with these colours and radii, so a change here changes them
// as well.
const char* const kSkinSections = R"(
<NamedColors><Color name="Back" color="18202CFF"/><Color name="Panel" color="212939FF"/>
<Color name="Raised" color="2C364AFF"/><Color name="Outline" color="46546EFF"/><Color name="Accent" color="52B6E6FF"/>
<Color name="AccentSoft" color="52B6E666"/><Color name="Text" color="D6DEEBFF"/><Color name="Import" color="F2A44099"/>
<Color name="ImportLine" color="F2A440FF"/></NamedColors>
<Styles>
<Style name="MapBack" backColor="Back" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
 bottomLeftRadius="4" bottomRightRadius="4"/>
<Style name="Region" backColor="Raised" frameColor="Outline" lineWidth="1" topLeftRadius="3" topRightRadius="3"
 bottomLeftRadius="3" bottomRightRadius="3"/>
<Style name="RegionSelected" backColor="AccentSoft" frameColor="Accent" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3"/>
<Style name="Scroll" backColor="Panel" frameColor="Outline" foreColor="Accent" lineWidth="1" topLeftRadius="2"
 topRightRadius="2" bottomLeftRadius="2" bottomRightRadius="2"/>
<Style name="Imported" backColor="Import" frameColor="ImportLine" lineWidth="1" topLeftRadius="3" topRightRadius="3"
 bottomLeftRadius="3" bottomRightRadius="3"/>
<Style name="ImportText" backColor="Panel" frameColor="Accent" foreColor="Text" lineWidth="1" topLeftRadius="4"
 topRightRadius="4" bottomLeftRadius="4" bottomRightRadius="4" fontFamily="DejaVu Sans" fontSize="11"/>
</Styles>)";

// A 16-bit mono WAV of a sine of the given period.
void WriteWav(const fs::path& path, int frames, double period)
{
    // Numbers are written just as they lie in memory, which gives the byte order a WAV file needs
    // on a little-endian machine.
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes a frame: 256 frames make 512 bytes of data.
    const uint32_t data = uint32_t(frames) * 2;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data header give 36. With 512 bytes of data it is 548.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    // The format chunk is 16 bytes long: PCM, one channel, 44100 frames and 88200 bytes a second,
    // 2 bytes a frame, 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(44100u * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    // The period is counted in frames, so 100 gives 441 Hz at this rate. The peak of 16000 is
    // about half of full scale and can't overflow 16 bits.
    for (int i = 0; i < frames; ++i)
        u16(uint16_t(int16_t(16000.0 * std::sin(6.283185307179586 * i / period))));
}

// The dialog as the map sees it: the tree lock, a history of its own, the imports it was asked for.
struct SFakeOwner : ISampleRegionsOwner
{
    // Borrowed from the tree in SetUp; the owner doesn't free it.
    CLock* lock = nullptr;
    // Changes made through the map land here and not in the editor's history, so a test can count
    // and undo just its own.
    CCommandHistory history;
    int layer = 0;
    bool follows = false;
    // Counts the requests to redraw, so a test can tell that each note caused one.
    int redraws = 0;
    std::vector<std::string> droppedFiles;
    // With -1 in these, a test can tell that no drop has reached the owner yet.
    int droppedMode = -1, droppedKey = -1, droppedStep = -1;
    std::string droppedSfz;

    CLock* GetTreeLock() override { return lock; }
    void RecordCommand(CBaseCommand* command) override { history.DoCommand(command, false); }
    void ImportDroppedSamples(const std::vector<std::string>& files, int mode, int key, int step) override
    {
        droppedFiles = files;
        droppedMode = mode;
        droppedKey = key;
        droppedStep = step;
    }
    // A null path is stored as an empty string, since a std::string can't be made from a null
    // pointer.
    void ImportDroppedSfz(const char* path) override { droppedSfz = path ? path : ""; }
    int GetRegionsLayerIndex() override { return layer; }
    bool FollowsMidi() override { return follows; }
    void RedrawRegionsLists() override { ++redraws; }
};

// Holds a parsed map of three regions, a fake owner and an offscreen frame. Tests reach the
// regions through Region(0) to Region(2), whose numbers stay the same whatever order the group
// keeps.
class SampleRegionsViewTest : public DisplaysTest
{
protected:
    // The base comes first: the tree, the engine and the editor used below are its work.
    void SetUp() override
    {
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        map = new CSfzFile(library, nullptr, true);
        // Kept with the library's unlisted resources, which free it once it is not in use.
        CWaveformParameter::KeepUnlistedResource(map);
        // The test's own reference keeps the map in use until TearDown gives it back.
        map->AddReference();
        // Region b and region c share keys and root and split the velocities at 63 and 64. This
        // pair serves the tests of layers, of root key selection and of the choice by velocity.
        const std::string text = "<group>\n"
                                 "<region> sample=a.wav lokey=60 hikey=60 pitch_keycenter=60 lovel=1 hivel=127\n"
                                 "<region> sample=b.wav lokey=36 hikey=47 pitch_keycenter=40 lovel=0 hivel=63\n"
                                 "<region> sample=c.wav lokey=36 hikey=47 pitch_keycenter=40 lovel=64 hivel=127\n";
        map->Parse(text.c_str(), int32_t(text.size()));
        ASSERT_GT(map->GetGroupCount(), 0);
        // The last group is the one the text has just opened, even if the file held a group before
        // it was parsed.
        group = map->GetGroup(map->GetGroupCount() - 1);
        ASSERT_EQ(group->GetRegionCount(), 3);
        // The group keeps its regions sorted: name them by what they hold.
        for (int i = 0; i < 3; ++i)
        {
            CSfzRegion* r = group->GetRegion(i);
            // Key 60 is tested first, then a low velocity of 0 picks the soft layer, and what
            // remains is the loud one.
            regions[r->GetLoKey() == 60 ? 0 : r->GetLoVel() == 0 ? 1 : 2] = r;
        }
        owner.lock = RootNode()->GetTreeLock();
        // The orientation is a global setting, so it is put to a known value here and put back in
        // TearDown.
        SetVelocityDisplay(0);
    }
    void TearDown() override
    {
        // The order matters: the view goes first, then the commands in the history, and the map
        // they both refer to is released after them.
        Close(frame);
        owner.history.Clear();
        // SetUp may have stopped at a failed assertion before the map was made, and TearDown still
        // runs then.
        if (map)
            map->Release();
        SetVelocityDisplay(0);
        DisplaysTest::TearDown();
    }
    void SetVelocityDisplay(int value)
    {
        if (engine)
            engine->SetGlobalSetting(kSettingVelocityRegionDisplay, value);
    }
    // A map 600 wide: 50 keys of 12 pixels from key 24; 316 high leaves 256 pixels for the velocities.
    CSampleRegionsView* Make(SOffscreenFrame& f, const CRect& rect, const SSampleRegionsLook& look = {})
    {
        // The editor stands in for the listener and no parameters are given, so the changes can be
        // observed only through the owner and the regions. The 24 is the first key shown.
        auto* view = new CSampleRegionsView(rect, fixture->editor.get(), nullptr, 0, Preset(), nullptr, look, 24,
                                            nullptr, nullptr, nullptr);
        // The frame owns the view from addView on. The group is shown and laid out before
        // returning, so item rectangles can be read at once.
        view->SetOwner(&owner);
        view->Init();
        f.frame->addView(view);
        view->ShowGroup(group);
        view->LayOut();
        return view;
    }
    CSampleRegionsView* Make() { return Make(frame, CRect(0, 0, 600, 316)); }
    CSfzRegion* Region(int i) const { return regions[i]; }
    // Indexes follow the group's order, so tests look a region up anew after a change. The result
    // is -1 if the region isn't shown.
    int IndexOf(CSampleRegionsView* view, CSfzRegion* region) const
    {
        for (int i = 0; i < view->GetRegionCount(); ++i)
            if (view->GetRegion(i) == region)
                return i;
        return -1;
    }
    // The centre is rounded down to whole pixels, as a real pointer would give it. The region must
    // be in the view, because its index isn't checked.
    CPoint CentreOf(CSampleRegionsView* view, CSfzRegion* region) const
    {
        const CRect& r = view->GetItem(IndexOf(view, region)).rect;
        return CPoint(std::floor((r.left + r.right) / 2), std::floor((r.top + r.bottom) / 2));
    }
    // A press, moves and release at the given ticks.
    void Drag(CSampleRegionsView* view, CPoint from, CPoint to, uint32_t pressTicks, uint32_t releaseTicks,
              int modifiers = 0)
    {
        // Ticks are set before the press and again before the release, because the view reads the
        // time to tell a click from a drag.
        frame.platform->setTicks(pressTicks);
        view->onMouseDown(from, Left(modifiers));
        // The stop halfway makes each drag two moves, so a test that expects one history entry
        // also shows that single moves don't add their own.
        CPoint mid((from.x + to.x) / 2, (from.y + to.y) / 2);
        view->onMouseMoved(mid, Left(modifiers));
        view->onMouseMoved(to, Left(modifiers));
        frame.platform->setTicks(releaseTicks);
        view->onMouseUp(to, CButtonState(kLButton | modifiers));
    }
    void Click(CSampleRegionsView* view, CPoint at, int modifiers = 0)
    {
        // A press and a release 100 ticks apart at one point, with no move between them.
        frame.platform->setTicks(1000);
        view->onMouseDown(at, Left(modifiers));
        frame.platform->setTicks(1100);
        view->onMouseUp(at, CButtonState(kLButton | modifiers));
    }

    CWaveTableManager* library = nullptr;
    CSfzFile* map = nullptr;
    // What Make shows. A test may point it at another map's group before it calls Make.
    CSfzGroup* group = nullptr;
    // 60 / 1-127, 36-47 / 0-63, 36-47 / 64-127.
    CSfzRegion* regions[3] = {};
    // Declared before the frame, so it outlives the views in it that point to it.
    SFakeOwner owner;
    SOffscreenFrame frame {CRect(0, 0, 700, 400)};
};
}  // namespace

TEST_F(SampleRegionsViewTest, LayoutKeepsTheVisibleKeysOnTheKeyboard)
{
    CSampleRegionsView* view = Make();
    ASSERT_TRUE(view->IsLaidOut());
    // 600 pixels hold 50 keys of 12, so the keys from 24 run up to 24 + 50 - 1 = 73.
    EXPECT_EQ(view->GetVisibleKeyCount(), 50);
    EXPECT_EQ(view->GetFirstVisibleKey(), 24);
    EXPECT_EQ(view->GetLastVisibleKey(), 73);
    // Map above the keyboard above the scroll strip, no overlap.
    EXPECT_LE(view->GetMapArea().bottom, view->GetKeyboardStrip().top);
    EXPECT_LE(view->GetKeyboardStrip().bottom, view->GetScrollTrack().top);
    EXPECT_DOUBLE_EQ(view->KeyX(24), view->GetMapArea().left);
    // KeyX gives the left edge of a key, so the right edge of the map is where key 74 would start.
    EXPECT_DOUBLE_EQ(view->KeyX(74), view->GetMapArea().right);
    // Wider views: the first key never drops below 0 and the last never passes 127.
    const struct
    {
        double width;
        int askedFirst;
        int first, last;
    } rows[] = {{600, 127, 78, 127}, {600, -5, 0, 49}, {1536, 60, 0, 127}, {3000, 10, 0, 127}, {1548, 0, 0, 127}};
    // With 50 keys in view the first can be at most 128 - 50 = 78, so a request for 127 ends
    // there. 1536 pixels hold exactly 128 keys, and wider views show no more than those.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.width);
        view->setViewSize(CRect(0, 0, row.width, 334));
        view->SetFirstVisibleKey(row.askedFirst);
        EXPECT_EQ(view->GetFirstVisibleKey(), row.first);
        EXPECT_EQ(view->GetLastVisibleKey(), row.last);
        EXPECT_LE(view->GetFirstVisibleKey(), view->GetFirstKeyLimit());
        EXPECT_GE(view->GetFirstKeyLimit(), 0);
    }
}

// The keyboard strip reads as keys: a black key's column is black from top to bottom, with no
// pale sliver under it that would look like a narrow white key.
TEST_F(SampleRegionsViewTest, BlackKeysFillTheirWholeColumnOfTheKeyboard)
{
    // The three colours differ clearly, so a separator drawn over the middle of a key would fail
    // the comparison as well.
    SSampleRegionsLook look;
    look.whiteKey = CColor(214, 222, 235, 255);
    look.blackKey = CColor(33, 41, 57, 255);
    look.separator = CColor(120, 0, 0, 255);
    CSampleRegionsView* view = Make(frame, CRect(0, 0, 600, 316), look);
    // The view has to be drawn into the bitmap before its pixels can be read.
    frame.platform->render(true);
    IPlatformBitmap* pixels = frame.platform->getBitmap()->getPlatformBitmap();
    const CRect kb = view->GetKeyboardStrip();
    // Within an octave the black keys are 1, 3, 6, 8 and 10, so 25, 30, 34 and 46 are black, and
    // each white key here lies just above a black one.
    const struct
    {
        int key;
        bool black;
    } keys[] = {{25, true}, {26, false}, {30, true}, {31, false}, {34, true}, {35, false}, {46, true}};
    // The height near the bottom is the telling one: a black key that stops short would show the
    // white colour there.
    for (const auto& k : keys)
        for (double y : {kb.top + 2, (kb.top + kb.bottom) / 2, kb.bottom - 2})
        {
            SCOPED_TRACE(testing::Message() << "key " << k.key << " at y " << y);
            CColor c;
            // The middle of the column stays clear of lines at its sides: key 25 runs from 12 to
            // 24, so x is 18.
            pixels->getPixel(int(std::floor((view->KeyX(k.key) + view->KeyX(k.key + 1)) / 2)), int(y), c);
            const CColor& want = k.black ? look.blackKey : look.whiteKey;
            EXPECT_EQ(c.red, want.red);
            EXPECT_EQ(c.green, want.green);
            EXPECT_EQ(c.blue, want.blue);
        }
}

TEST_F(SampleRegionsViewTest, ARegionSpanningAllVelocitiesFillsTheMapInBothOrientations)
{
    CSampleRegionsView* view = Make();
    for (int display : {0, 1})
    {
        SetVelocityDisplay(display);
        // The setting alone doesn't move the items; reading the values again lays them out in the
        // new orientation.
        view->ReadValues();
        // The third region covers 64..127, the second 0..63: together the whole height.
        const CRect& low = view->GetItem(IndexOf(view, Region(1))).rect;
        const CRect& high = view->GetItem(IndexOf(view, Region(2))).rect;
        // The smaller top and the larger bottom are compared, so the check holds whichever layer
        // is the upper one. Of 256 pixels, each layer's 64 velocities take 128.
        EXPECT_DOUBLE_EQ(std::min(low.top, high.top), view->GetMapArea().top) << display;
        EXPECT_DOUBLE_EQ(std::max(low.bottom, high.bottom), view->GetMapArea().bottom) << display;
        // Velocity 0 at the top puts the low layer above the high one.
        EXPECT_EQ(low.top < high.top, display == 1) << display;
    }
}

// A body dragged right by three key widths ends three keys up with its root, in one undo step.
TEST_F(SampleRegionsViewTest, DraggingABodyMovesKeysAndRootAsOneUndoableChange)
{
    CSampleRegionsView* view = Make();
    // The region is selected by a click first, so the drag starts on a selected body.
    Click(view, CentreOf(view, Region(0)));
    ASSERT_TRUE(view->IsSelected(IndexOf(view, Region(0))));
    const CPoint from = CentreOf(view, Region(0));
    // 36 pixels are three keys of 12. The height stays the same, so the velocities checked below
    // must not move.
    Drag(view, from, CPoint(from.x + 36, from.y), 2000, 3000);
    EXPECT_EQ(Region(0)->GetLoKey(), 63);
    EXPECT_EQ(Region(0)->GetHiKey(), 63);
    EXPECT_EQ(Region(0)->GetPitchKeycenter(), 63);
    EXPECT_EQ(Region(0)->GetLoVel(), 1);
    EXPECT_EQ(Region(0)->GetHiVel(), 127);
    // The drag sent two moves and changed three values, yet leaves a single entry, and one undo
    // brings all three back.
    ASSERT_EQ(owner.history.GetCount(), 1);
    ASSERT_TRUE(owner.history.Undo());
    EXPECT_EQ(Region(0)->GetLoKey(), 60);
    EXPECT_EQ(Region(0)->GetHiKey(), 60);
    EXPECT_EQ(Region(0)->GetPitchKeycenter(), 60);
    // A drag that ends where it began (a click) changes nothing and records nothing.
    owner.history.Clear();
    // The undo changed the region directly, so the items are read again. The old starting point
    // then lies on the region once more.
    view->ReadValues();
    Drag(view, from, from, 5000, 5050);
    EXPECT_EQ(owner.history.GetCount(), 0);
}

TEST_F(SampleRegionsViewTest, EdgesMoveOneValueEachAndClampToTheKeyboard)
{
    CSampleRegionsView* view = Make();
    // The first letter of the name picks the edge, l for low and h for high, and a horizontal
    // distance that isn't 0 makes it a key edge. New rows must keep to this.
    const struct
    {
        const char* edge;
        double dx, dy;
        int loKey, hiKey, loVel, hiVel;
    } rows[] = {
        // The low key edge dragged past the high one is kept: no order is enforced.
        {"low key past high", 48, 0, 64, 60, 1, 127},
        {"high key down", -24, 0, 60, 58, 1, 127},
        {"high key past 127", 2000, 0, 60, 127, 1, 127},
        {"low key below 0", -2000, 0, 0, 60, 1, 127},
        // 256 pixels for 128 velocities: 20 pixels down lowers the high velocity by 10.
        {"high velocity", 0, 20, 60, 60, 1, 117},
        {"low velocity", 0, -40, 60, 60, 21, 127},
    };
    // At 12 pixels a key, 48 pixels raise the low key by 4 to 64 and -24 lower the high key by 2
    // to 58. Upwards by 40 pixels raises the low velocity by 20, from 1 to 21.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.edge);
        view->SelectOnly(Region(0));
        // The last row's undo changed the region behind the view, so the rectangle must be made up
        // to date before an edge is aimed at.
        view->ReadValues();
        // A copy, since the drag below moves the item's own rectangle.
        const CRect r = view->GetItem(IndexOf(view, Region(0))).rect;
        CPoint from;
        // One pixel inside the item, close enough to its border to catch the edge and not the
        // body.
        if (row.dx != 0)
            from = CPoint(row.edge[0] == 'l' ? r.left + 1 : r.right - 1, (r.top + r.bottom) / 2);
        else
            from = CPoint((r.left + r.right) / 2, row.edge[0] == 'h' ? r.top + 1 : r.bottom - 1);
        int item = -1;
        const int kind = view->HitTest(from, &item, nullptr);
        // This shows only that an edge was hit. Which one it was is shown by the values after the
        // drag, where just one of the four may differ.
        EXPECT_NE(kind, CSampleRegionsView::kHitBody);
        Drag(view, from, CPoint(from.x + row.dx, from.y + row.dy), 10000, 11000);
        EXPECT_EQ(Region(0)->GetLoKey(), row.loKey);
        EXPECT_EQ(Region(0)->GetHiKey(), row.hiKey);
        EXPECT_EQ(Region(0)->GetLoVel(), row.loVel);
        EXPECT_EQ(Region(0)->GetHiVel(), row.hiVel);
        // Each row starts from the same region, so its change is undone and the history emptied
        // before the next.
        ASSERT_TRUE(owner.history.Undo());
        EXPECT_EQ(Region(0)->GetLoKey(), 60);
        EXPECT_EQ(Region(0)->GetHiVel(), 127);
        owner.history.Clear();
    }
}

TEST_F(SampleRegionsViewTest, ClicksAndRubberBandsSelect)
{
    CSampleRegionsView* view = Make();
    std::vector<CSfzRegion*> reported;
    // The callback keeps the regions in the order they are reported. A null in the event's data
    // stays null through the cast and means that nothing is selected.
    view->SetClickCallback(&reported, [](void* context, SControlEvent* event) {
        static_cast<std::vector<CSfzRegion*>*>(context)->push_back(static_cast<CSfzRegion*>(event->data));
        return true;
    });
    // Asks the view anew at each use, so that a check can't see an older selection.
    auto selected = [&] {
        std::vector<CSfzRegion*> out;
        view->GetSelectedRegions(out);
        return out;
    };
    Click(view, CentreOf(view, Region(1)));
    EXPECT_EQ(selected(), std::vector<CSfzRegion*>({Region(1)}));
    EXPECT_TRUE(Region(1)->IsSelected());
    // Ctrl toggles one, keeping the others.
    Click(view, CentreOf(view, Region(0)), kControl);
    // Region 1 was clicked first and region 0 added to it. The same click again takes region 0 out
    // and leaves region 1.
    EXPECT_EQ(view->GetSelectedCount(), 2);
    Click(view, CentreOf(view, Region(0)), kControl);
    EXPECT_EQ(selected(), std::vector<CSfzRegion*>({Region(1)}));
    // Alt takes every region of the clicked root key.
    Click(view, CentreOf(view, Region(0)));
    Click(view, CentreOf(view, Region(2)), kAlt);
    // Regions 1 and 2 share root key 40, so a click on either takes both. They join region 0,
    // which was already selected, and that makes three.
    EXPECT_EQ(view->GetSelectedCount(), 3);
    // A band over the keys 36..47 picks both layers there and reports the first.
    Click(view, CentreOf(view, Region(0)));
    const CRect& map = view->GetMapArea();
    // Emptied so that the band's single report can be told from those of the clicks.
    reported.clear();
    // Key 30 holds no region, so the press starts a band and doesn't drag a body. Region 0 at key
    // 60 lies beyond the band and must drop out of the selection.
    Drag(view, CPoint(view->KeyX(30), map.top + 2), CPoint(view->KeyX(50), map.bottom - 2), 40000, 41000);
    EXPECT_EQ(selected(), std::vector<CSfzRegion*>({Region(1), Region(2)}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], Region(1));
    // Selecting is no change to the map, so none of these gestures may be undoable.
    EXPECT_EQ(owner.history.GetCount(), 0);
    // A band over nothing clears the selection and reports none.
    Drag(view, CPoint(view->KeyX(70), map.top + 2), CPoint(view->KeyX(72), map.top + 20), 50000, 51000);
    // Keys 70 to 72 are empty. The callback still has to be called, with null, so that the dialog
    // learns the selection is gone.
    EXPECT_EQ(view->GetSelectedCount(), 0);
    EXPECT_EQ(reported.back(), nullptr);
}

// The dialog changes regions and their selection itself and asks the map to refresh.
TEST_F(SampleRegionsViewTest, ARefreshFollowsTheGroupsRegionsAndSelection)
{
    CSampleRegionsView* view = Make();
    // A null list of length 0 clears the selection.
    view->SelectRegions(nullptr, 0);
    // Both changes go straight to the regions, past the view, which learns of them only by the
    // refresh.
    Region(2)->SetSelected(true);
    Region(0)->SetIntValue(kSfzHiKey, 64, false);
    view->Refresh();
    EXPECT_TRUE(view->IsSelected(IndexOf(view, Region(2))));
    EXPECT_EQ(view->GetSelectedCount(), 1);
    EXPECT_EQ(view->GetItem(IndexOf(view, Region(0))).values[CSampleRegionsView::kHiKey], 64);
    // The creator holds one reference and gives it back after AddRegion. The pointer stays valid
    // for the lookup below because the group holds the region.
    auto* added = new CSfzRegion(group, "region");
    added->SetIntValue(kSfzLoKey, 90, false);
    added->SetIntValue(kSfzHiKey, 91, false);
    group->AddRegion(added);
    added->Release();
    view->Refresh();
    EXPECT_EQ(view->GetRegionCount(), 4);
    EXPECT_GE(IndexOf(view, added), 0);
    // Without its dialog the map changes nothing.
    view->SetOwner(nullptr);
    view->SelectOnly(Region(0));
    const CPoint from = CentreOf(view, Region(0));
    Drag(view, from, CPoint(from.x + 36, from.y), 2000, 3000);
    EXPECT_EQ(Region(0)->GetLoKey(), 60);
    // Focus is needed for arrow keys to be taken at all. With it set, the missing owner is the one
    // thing left that can stop the nudge.
    frame.frame->setFocusView(view);
    VstKeyCode right;
    right.virt = VKEY_RIGHT;
    view->onKeyDown(right);
    EXPECT_EQ(Region(0)->GetLoKey(), 60);
}

TEST_F(SampleRegionsViewTest, ArrowKeysNudgeTheSelectionInTheShownOrientation)
{
    CSampleRegionsView* view = Make();
    // The view answers arrow keys only while it has the focus, as the end of this test shows.
    frame.frame->setFocusView(view);
    // Each row gives the orientation, the key with its modifier, and the region after one press.
    // All start from key 60 with velocities 1 to 127.
    const struct
    {
        int display;
        uint8_t key;
        uint8_t modifier;
        int loKey, hiKey, root, loVel, hiVel;
    } rows[] = {
        {0, VKEY_RIGHT, 0, 61, 61, 61, 1, 127},
        {0, VKEY_LEFT, 0, 59, 59, 59, 1, 127},
        {0, VKEY_DOWN, 0, 60, 60, 60, 0, 126},
        // Velocity 0 at the top: up lowers the range.
        {1, VKEY_UP, 0, 60, 60, 60, 0, 126},
        {1, VKEY_DOWN, 0, 60, 60, 60, 2, 127},
        // Shift moves only the high values.
        {0, VKEY_RIGHT, MODIFIER_SHIFT, 60, 61, 60, 1, 127},
    };
    // Low and high values stop at 0 and 127 one by one: raising 1 to 127 gives 2 to 127, so the
    // range shrinks at the top and doesn't stay the same width.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(int(row.key) * 10 + row.display);
        SetVelocityDisplay(row.display);
        view->SelectOnly(Region(0));
        VstKeyCode key;
        key.virt = row.key;
        key.modifier = row.modifier;
        EXPECT_EQ(view->onKeyDown(key), 1);
        EXPECT_EQ(Region(0)->GetLoKey(), row.loKey);
        EXPECT_EQ(Region(0)->GetHiKey(), row.hiKey);
        EXPECT_EQ(Region(0)->GetPitchKeycenter(), row.root);
        EXPECT_EQ(Region(0)->GetLoVel(), row.loVel);
        EXPECT_EQ(Region(0)->GetHiVel(), row.hiVel);
        // The history is looked at only after the key is up, so the whole press and release must
        // come to one entry.
        EXPECT_EQ(view->onKeyUp(key), 1);
        ASSERT_EQ(owner.history.GetCount(), 1);
        ASSERT_TRUE(owner.history.Undo());
        owner.history.Clear();
    }
    // Nothing selected: handled, nothing recorded. Other keys and a view without focus: not handled.
    view->SelectRegions(nullptr, 0);
    // The return value 1 means the key was used up, even though there was nothing to move. A -1
    // leaves it to others.
    VstKeyCode right;
    right.virt = VKEY_RIGHT;
    EXPECT_EQ(view->onKeyDown(right), 1);
    EXPECT_EQ(owner.history.GetCount(), 0);
    VstKeyCode space;
    space.virt = VKEY_SPACE;
    EXPECT_EQ(view->onKeyDown(space), -1);
    frame.frame->setFocusView(nullptr);
    // With a region selected again, the missing focus is the only reason for the key to be
    // refused.
    view->SelectOnly(Region(0));
    EXPECT_EQ(view->onKeyDown(right), -1);
    EXPECT_EQ(Region(0)->GetLoKey(), 60);
}

TEST_F(SampleRegionsViewTest, TheWheelScrollsHorizontallyOrWithShift)
{
    CSampleRegionsView* view = Make();
    const CPoint at(100, 100);
    // A plain vertical wheel is left unhandled for whoever is behind the view. With shift, or on
    // the horizontal axis, it scrolls. The starts at 0 and 78 try both ends.
    const struct
    {
        CMouseWheelAxis axis;
        int modifiers;
        float distance;
        int startFirst;
        bool handled;
    } rows[] = {
        {kMouseWheelAxisY, 0, 1.0f, 24, false},     {kMouseWheelAxisY, kShift, 1.0f, 24, true},
        {kMouseWheelAxisY, kShift, -1.0f, 24, true}, {kMouseWheelAxisX, 0, 1.0f, 24, true},
        {kMouseWheelAxisX, 0, -1.0f, 24, true},      {kMouseWheelAxisX, 0, 1.0f, 0, true},
        {kMouseWheelAxisX, 0, -1.0f, 0, true},       {kMouseWheelAxisX, 0, 1.0f, 78, true},
        {kMouseWheelAxisX, 0, -1.0f, 78, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.axis) + " " + std::to_string(row.distance) + " " +
                     std::to_string(row.startFirst));
        // Every row sets its own starting key, so the rows don't depend on each other.
        view->SetFirstVisibleKey(row.startFirst);
        // One key per notch, the way the wheel setting turns it; never past either end.
        const int expected = row.handled ? std::clamp(row.startFirst - TruncToInt(GetWheelStep(row.distance, row.axis)),
                                                      0, view->GetFirstKeyLimit())
                                         : row.startFirst;
        // The expected key comes from GetWheelStep, so the test holds for either wheel direction.
        // From 78, a step upwards would give 79 and is held at 78.
        EXPECT_EQ(view->onWheel(at, row.axis, row.distance, CButtonState(row.modifiers)), row.handled);
        EXPECT_EQ(view->GetFirstVisibleKey(), expected);
    }
    // 128 keys less the 50 in view.
    EXPECT_EQ(view->GetFirstKeyLimit(), 78);
    // The thumb follows the pointer along the track of all keys.
    view->SetFirstVisibleKey(0);
    const CRect thumb = view->GetScrollThumb();
    // The track stands for all 128 keys and not just the visible ones, so one key on it is
    // narrower than a key of the map.
    const double perKey = view->GetScrollTrack().getWidth() / 128.0;
    CPoint press((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
    ASSERT_EQ(view->HitTest(press, nullptr, nullptr), CSampleRegionsView::kHitThumb);
    // The extra half key keeps the result away from the border between two keys, so a small
    // rounding error can't turn 10 into 9 or 11.
    Drag(view, press, CPoint(press.x + 10.5 * perKey, press.y), 1000, 5000);
    EXPECT_EQ(view->GetFirstVisibleKey(), 10);
}

TEST_F(SampleRegionsViewTest, PlayedNotesLightTheirRegionAndFollowMidiSelects)
{
    CSampleRegionsView* view = Make();
    std::vector<CSfzRegion*> reported;
    view->SetClickCallback(&reported, [](void* context, SControlEvent* event) {
        static_cast<std::vector<CSfzRegion*>*>(context)->push_back(static_cast<CSfzRegion*>(event->data));
        return true;
    });
    // The two layers share their keys, so only the velocity can tell which of them a note belongs
    // to.
    const int low = IndexOf(view, Region(1)), high = IndexOf(view, Region(2));
    EXPECT_TRUE(view->OnMidiEvent(9, 0, 40, 100, 0, 0, 0, 0.0));
    // Velocity 100 lies in 64 to 127, the upper layer.
    EXPECT_TRUE(view->GetItem(high).playing);
    EXPECT_FALSE(view->GetItem(low).playing);
    EXPECT_EQ(view->GetNoteVelocity(40), 100);
    // Without following MIDI a note is shown but must not reach the click callback.
    EXPECT_TRUE(reported.empty());
    // The note-off finds the region by the note's own velocity.
    EXPECT_TRUE(view->OnMidiEvent(8, 0, 40, 0, 0, 0, 0, 0.0));
    // The note-off carries velocity 0, which would point to the lower layer. The velocity of 100
    // kept from the note-on leads back to the item that was lit.
    EXPECT_FALSE(view->GetItem(high).playing);
    EXPECT_EQ(view->GetNoteVelocity(40), 0);
    // One for the note-on and one for the note-off.
    EXPECT_EQ(owner.redraws, 2);
    // Another layer's notes, keys outside the keyboard: nothing.
    EXPECT_FALSE(view->OnMidiEvent(9, 0, 40, 100, 1, 0, 0, 0.0));
    // Keys must lie in 0 to 127. These two are turned down with false, like a note of another
    // layer.
    EXPECT_FALSE(view->OnMidiEvent(9, 0, 200, 100, 0, 0, 0, 0.0));
    EXPECT_FALSE(view->OnMidiEvent(9, 0, -1, 100, 0, 0, 0, 0.0));
    // Following MIDI, the played region becomes the selection and is reported.
    owner.follows = true;
    // Velocity 20 falls in 0 to 63, so this time the lower layer must be chosen.
    view->OnMidiEvent(9, 0, 40, 20, 0, 0, 0, 0.0);
    std::vector<CSfzRegion*> selected;
    view->GetSelectedRegions(selected);
    EXPECT_EQ(selected, std::vector<CSfzRegion*>({Region(1)}));
    // The earlier notes reported nothing, so this is the first call.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], Region(1));
}

// Skin key widths or views under a pixel: nothing is laid out, drawn or hit, and nothing divides by
// zero on the way.
TEST_F(SampleRegionsViewTest, SubPixelSizesDrawAndHitNothing)
{
    // NaN has a row of its own because every comparison with it is false, so a plain check for a
    // width below 1 would let it pass. A height of 40 is less than the 60 pixels the strips take.
    const struct
    {
        const char* what;
        float keyWidth;
        CRect rect;
    } rows[] = {{"key width 0", 0.0f, CRect(0, 0, 600, 334)},
                {"key width 0.4", 0.4f, CRect(0, 0, 600, 334)},
                {"key width NaN", std::nanf(""), CRect(0, 0, 600, 334)},
                {"view shorter than its strips", 12.0f, CRect(0, 0, 600, 40)},
                {"view narrower than a key", 12.0f, CRect(0, 0, 8, 334)}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        SSampleRegionsLook look;
        look.pianoKeyWidth = row.keyWidth;
        // Each row has a frame of its own, closed at the end of the loop, so no view from an
        // earlier row gets in the way.
        SOffscreenFrame f(CRect(0, 0, 700, 400));
        CSampleRegionsView* view = Make(f, row.rect, look);
        EXPECT_FALSE(view->IsLaidOut());
        EXPECT_EQ(view->GetVisibleKeyCount(), 0);
        // The recording keeps the drawing calls, so an empty list shows that nothing was drawn,
        // not merely that nothing could be seen.
        drawtest::SRecording recording(700, 400);
        view->draw(recording.context);
        for (const char* kind : {"line", "rect", "path"})
            EXPECT_TRUE(recording.Lines(kind).empty()) << kind;
        // The steps of 37 and 29 pixels scatter points over the area of the largest view, and
        // beyond the smaller ones.
        for (double x = 0; x < 600; x += 37)
            for (double y = 0; y < 334; y += 29)
                EXPECT_EQ(view->HitTest(CPoint(x, y), nullptr, nullptr), CSampleRegionsView::kHitNone);
        // A full press, move and release must also pass without effect, as the mouse handlers use
        // the same key and velocity sizes.
        f.platform->setTicks(100);
        CPoint p(5, 5);
        view->onMouseDown(p, Left());
        CPoint q(300, 200);
        view->onMouseMoved(q, Left());
        view->onMouseUp(q, Left());
        EXPECT_EQ(owner.history.GetCount(), 0);
        // Closing the frame also gives it up, so the pointer is cleared to keep the holder from
        // using it again.
        f.frame->close();
        f.frame = nullptr;
    }
}

// ---- Drops -----------------------------------------------------------------------------------

class SampleRegionsDropTest : public SampleRegionsViewTest
{
protected:
    void SetUp() override
    {
        SampleRegionsViewTest::SetUp();
        folder = Root() / "drops";
        // Makes the drops folder along with the sub-folder inside it.
        fs::create_directories(folder / "sub");
    }
    // Writes a short but valid WAV of four sine cycles. The name matters more than the sound,
    // since notes are read from it.
    fs::path File(const std::string& name)
    {
        const fs::path p = folder / name;
        WriteWav(p, 256, 64.0);
        return p;
    }
    // Import zones need the import text style.
    CSampleRegionsView* MakeWithZones(skintest::SLoadedSkin& loaded)
    {
        SSampleRegionsLook look;
        // The look takes pointers that aren't const while the skin hands out const ones, hence the
        // cast. The skin still owns the styles.
        look.importTextStyle = const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle("ImportText"));
        look.importedItemStyle = const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle("Imported"));
        return Make(frame, CRect(0, 0, 600, 334), look);
    }
    // Gives the low key, high key, low velocity and high velocity of each previewed item. Items
    // that got no place are skipped, as their values mean nothing.
    static std::vector<std::array<int, 4>> Preview(CSampleRegionsView* view)
    {
        std::vector<std::array<int, 4>> out;
        for (const auto& item : view->GetPreviewItems())
            if (item.assigned)
                out.push_back({item.values[CSampleRegionsView::kLoKey], item.values[CSampleRegionsView::kHiKey],
                               item.values[CSampleRegionsView::kLoVel], item.values[CSampleRegionsView::kHiVel]});
        return out;
    }
    fs::path folder;
};

TEST_F(SampleRegionsDropTest, EveryZonePreviewsWhereTheFilesWouldLand)
{
    skintest::STestSkin skin("regions drop", "Regions", kSkinSections);
    skintest::SLoadedSkin loaded(skin.folder, 100);
    CSampleRegionsView* view = MakeWithZones(loaded);
    const CRect automatic = view->GetImportZone(0), sameKey = view->GetImportZone(1);
    // Without a zone of some height the points below would fall elsewhere, and the rows would fail
    // for the wrong reason.
    ASSERT_GE(automatic.getHeight(), 1.0);
    // Three pixels into a column of 12 is safely inside the key, here key 48.
    const CPoint automaticAt(view->KeyX(48) + 3, (automatic.top + automatic.bottom) / 2);
    const CPoint sameKeyAt(view->KeyX(48) + 3, (sameKey.top + sameKey.bottom) / 2);
    const CRect kb = view->GetKeyboardStrip();
    // On the keyboard strip the kind of key under the pointer decides the mode: 49 is a black key
    // and 50 a white one.
    const CPoint blackKeyAt(view->KeyX(49) + 3, (kb.top + kb.bottom) / 2);
    const CPoint whiteKeyAt(view->KeyX(50) + 3, (kb.top + kb.bottom) / 2);
    const CPoint belowZonesAt(view->KeyX(40) + 3, view->GetMapArea().bottom - 4);
    using P = std::vector<std::array<int, 4>>;
    // The names carry the notes: C3 is key 48, E3 is 52 and G3 is 55, so C4 is 60 here.
    const std::vector<std::string> noted = {File("Piano_C3.wav"), File("Piano_E3.wav"), File("Piano_G3.wav")};
    const std::vector<std::string> plain = {File("hit one.wav"), File("hit two.wav")};
    std::vector<std::string> five;
    // Five files go once round the black keys of an octave: from 49 and 51 the next is 54, because
    // 52 and 53 are both white.
    for (int i = 0; i < 5; ++i)
        five.push_back(File("loop " + std::string(1, char('a' + i)) + ".wav"));
    const struct
    {
        const char* what;
        std::vector<std::string> files;
        CPoint at;
        int mode;
        P preview;
    } rows[] = {
        // Three files of one base name with three notes: each on its own note, all velocities.
        {"automatic with notes", noted, automaticAt, CSampleRegionsView::kDropAutomatic,
         P {{48, 48, 0, 127}, {52, 52, 0, 127}, {55, 55, 0, 127}}},
        // Without notes the automatic zone lays the files out chromatically.
        {"automatic without notes", plain, automaticAt, CSampleRegionsView::kDropChromatic,
         P {{48, 48, 1, 127}, {49, 49, 1, 127}}},
        {"same key", plain, sameKeyAt, CSampleRegionsView::kDropSameKey, P {{48, 48, 0, 63}, {48, 48, 64, 127}}},
        {"black keys", five, blackKeyAt, CSampleRegionsView::kDropBlackKeys,
         P {{49, 49, 1, 127}, {51, 51, 1, 127}, {54, 54, 1, 127}, {56, 56, 1, 127}, {58, 58, 1, 127}}},
        {"white keys", plain, whiteKeyAt, CSampleRegionsView::kDropWhiteKeys, P {{50, 50, 1, 127}, {52, 52, 1, 127}}},
        // Below the chromatic zone the step is an octave.
        {"chromatic octaves", plain, belowZonesAt, CSampleRegionsView::kDropChromatic,
         P {{40, 40, 1, 127}, {52, 52, 1, 127}}},
    };
    // Two files on the same key share the velocities in equal parts, 0 to 63 and 64 to 127. An
    // octave step puts the second file 12 keys up, from 40 to 52.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CDropSource drag(row.files);
        view->onDragEnter(&drag, row.at);
        EXPECT_TRUE(view->IsDragging());
        EXPECT_EQ(view->GetDropMode(), row.mode);
        EXPECT_EQ(Preview(view), row.preview);
        // Leaving must drop the preview entirely, and it also gives the next row a fresh start.
        view->onDragLeave(&drag, row.at);
        EXPECT_FALSE(view->IsDragging());
        EXPECT_TRUE(view->GetPreviewItems().empty());
    }
}

TEST_F(SampleRegionsDropTest, PreviewsPastTheTopKeyAreLeftOut)
{
    // This view has no import text style and so no zones. A point near the top of the map
    // therefore means a chromatic drop with a step of one key.
    CSampleRegionsView* view = Make();
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(File("tone " + std::to_string(i) + ".wav"));
    CDropSource drag(files);
    // 127 is held at the highest possible first key, which brings key 127 in as the last one
    // shown.
    view->SetFirstVisibleKey(127);
    // The last key but one is 126, so just one more key is free above the drop.
    const CPoint at(view->KeyX(view->GetLastVisibleKey() - 1) + 2, view->GetMapArea().top + 2);
    view->onDragEnter(&drag, at);
    ASSERT_EQ(view->GetDropMode(), CSampleRegionsView::kDropChromatic);
    const int key = view->GetDropKey();
    ASSERT_EQ(key, 126);
    int shown = 0;
    for (const auto& item : view->GetPreviewItems())
    {
        if (!item.assigned)
            continue;
        ++shown;
        // The five values of an item, root key included, must all stay in the MIDI range.
        for (int v = 0; v < 5; ++v)
        {
            EXPECT_GE(item.values[v], 0);
            EXPECT_LE(item.values[v], 127);
        }
    }
    // Six files from key 126 up would need keys 126 to 131; only the first two exist.
    EXPECT_EQ(shown, 2);
    // The drop still hands every file to the import, with the drop's mode, key and step.
    EXPECT_FALSE(view->onDrop(&drag, at));
    EXPECT_EQ(owner.droppedFiles.size(), files.size());
    EXPECT_EQ(owner.droppedMode, CSampleRegionsView::kDropChromatic);
    EXPECT_EQ(owner.droppedKey, 126);
    EXPECT_EQ(owner.droppedStep, 1);
    EXPECT_FALSE(view->IsDragging());
}

TEST_F(SampleRegionsDropTest, FoldersSfzFilesAndUnusablePaths)
{
    CSampleRegionsView* view = Make();
    File("one.wav");
    File("two.wav");
    // The text inside isn't audio, yet the file counts in the preview: at this stage the extension
    // is enough.
    std::ofstream(folder / "three.aif") << "not a real aif";
    File("sub/deep.wav");
    std::ofstream(folder / "notes.txt") << "text";
    const CPoint at(view->KeyX(48), view->GetMapArea().bottom - 4);
    // A folder gives its own samples, not those of its sub-folders.
    {
        // The folder holds two WAV files, one AIF and a text file, which makes three samples. The
        // sfz file is written only after this block, so it can't disturb the count.
        CDropSource drag(std::vector<std::string> {folder.string()});
        view->onDragEnter(&drag, at);
        ASSERT_NE(view->GetDropList(), nullptr);
        EXPECT_EQ(view->GetPreviewItems().size(), 3u);
        view->onDrop(&drag, at);
        EXPECT_EQ(owner.droppedFiles.size(), 3u);
        for (const std::string& f : owner.droppedFiles)
            EXPECT_EQ(f.find("deep"), std::string::npos) << f;
    }
    // Only sfz files: the first is imported as a map.
    {
        const std::string sfz = (folder / "kit.sfz").string();
        std::ofstream(sfz) << "<region> sample=one.wav\n";
        CDropSource drag(std::vector<std::string> {sfz});
        view->onDragEnter(&drag, at);
        EXPECT_TRUE(view->IsSfzDrop());
        EXPECT_EQ(view->GetDropMode(), CSampleRegionsView::kDropSfz);
        EXPECT_TRUE(view->GetPreviewItems().empty());
        // Another key is under the pointer now, but an sfz file brings its own keys, so the mode
        // must not follow the position.
        CPoint elsewhere(at.x + 100, at.y);
        view->onDragMove(&drag, elsewhere);
        EXPECT_EQ(view->GetDropMode(), CSampleRegionsView::kDropSfz);
        view->onDrop(&drag, at);
        EXPECT_EQ(owner.droppedSfz, sfz);
    }
    // Nothing usable, or a path too long for the import: no preview, the drop does nothing.
    owner.droppedFiles.clear();
    owner.droppedSfz.clear();
    // A name of over 500 characters is passed as text only; no such file is created.
    const std::string longPath = (folder / (std::string(520, 'x') + ".wav")).string();
    for (const std::vector<std::string>& files :
         {std::vector<std::string> {(folder / "notes.txt").string()}, std::vector<std::string> {longPath}})
    {
        CDropSource drag(files);
        view->onDragEnter(&drag, at);
        EXPECT_EQ(view->GetDropMode(), CSampleRegionsView::kDropNone);
        EXPECT_TRUE(view->GetPreviewItems().empty());
        // The drop is made in spite of the empty preview, and the owner must still hear nothing of
        // it.
        view->onDrop(&drag, at);
        EXPECT_TRUE(owner.droppedFiles.empty());
        EXPECT_TRUE(owner.droppedSfz.empty());
    }
}

// ---- Pictures ---------------------------------------------------------------------------------

TEST_F(SampleRegionsDropTest, GoldenMapWithDropPreviewAtBothScales)
{
    skintest::STestSkin skin("regions golden", "Regions", kSkinSections);
    skintest::SLoadedSkin loaded(skin.folder, 100);
    // The names must match those in kSkinSections.
    auto style = [&](const char* name) { return const_cast<CSkinStyleImpl*>(loaded.skin->FindStyle(name)); };
    // The sizes and colours are spelled out, so that the pictures don't change when the defaults
    // of the look do.
    SSampleRegionsLook look;
    look.backStyle = style("MapBack");
    look.itemStyle = style("Region");
    look.selectedItemStyle = style("RegionSelected");
    look.scrollbarStyle = style("Scroll");
    look.importedItemStyle = style("Imported");
    look.importTextStyle = style("ImportText");
    look.scrollbarSize = 14.0f;
    look.pianoKeyHeight = 32.0f;
    look.whiteKey = CColor(214, 222, 235, 255);
    look.blackKey = CColor(33, 41, 57, 255);
    look.pressedKey = CColor(82, 182, 230, 255);
    look.separator = CColor(70, 84, 110, 255);
    look.selection = CColor(150, 214, 255, 60);
    const std::vector<std::string> files = {File("Pad_C4.wav"), File("Pad_E4.wav"), File("Pad_G4.wav")};
    // The layout is the same at both scales; the second picture has twice the pixels each way and
    // catches lines that fit only at scale 1.
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 496, 300), scale);
        f.frame->setBackgroundColor(CColor(24, 30, 42, 255));
        CSampleRegionsView* view = Make(f, CRect(8, 8, 488, 292), look);
        // Starting at key 33 brings both the two layers at 36 to 47 and the region at 60 into this
        // narrower view.
        view->SetFirstVisibleKey(33);
        view->SelectOnly(Region(0));
        // Left sounding on purpose, so that the pictures also show a lit region and a pressed key.
        view->OnMidiEvent(9, 0, 40, 100, 0, 0, 0, 0.0);
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "sample_regions_map@2x" : "sample_regions_map");
        CDropSource drag(files);
        // The zone is read from the laid out view, so the point fits whatever the zone's height
        // is.
        const CRect zone = view->GetImportZone(0);
        view->onDragEnter(&drag, CPoint(view->KeyX(60) + 2, (zone.top + zone.bottom) / 2));
        f.platform->render(true);
        testsupport::ExpectMatchesGolden(f.platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "sample_regions@2x" : "sample_regions");
        // The drag is ended before the frame closes, so the view doesn't go away in the middle of
        // one.
        view->onDragLeave(&drag, CPoint(0, 0));
        f.frame->close();
        f.frame = nullptr;
    }
}

// ---- Sound ------------------------------------------------------------------------------------

// A region dragged from key 60 to 63 plays at 63 and no longer at 60.
TEST_F(SampleRegionsViewTest, ARegionDraggedAcrossTheKeysSoundsOnlyWhereItLies)
{
    const fs::path samples = Root() / "Samples" / "drag test";
    fs::create_directories(samples);
    const fs::path wav = samples / "tone.wav";
    // A full second of tone, so the sample can't run out while the note is held for a tenth of
    // that.
    WriteWav(wav, 44100, 100.0);
    CSearchPathList* paths = library->GetSampleSearchPaths();
    ASSERT_NE(paths, nullptr);
    bool folderAdded = false, isNew = false;
    // The file has to be known to the library's search paths first, because the sample is fetched
    // by the search result and not by its path.
    SFileSearchResult* result = paths->AddResultForFile(wav.string().c_str(), "User", &folderAdded, &isNew);
    ASSERT_NE(result, nullptr);
    CSampleData* sample = library->GetSampleForSearchResult(result, true);
    ASSERT_NE(sample, nullptr);
    auto* played = new CSfzFile(library, sample, 60);
    CWaveformParameter::KeepUnlistedResource(played);
    CSfzRegion* region = played->GetFirstRegion(nullptr);
    ASSERT_NE(region, nullptr);
    // The region is cut down to key 60 alone, so that 63 is silent before the drag.
    region->SetIntValue(kSfzLoKey, 60, false);
    region->SetIntValue(kSfzHiKey, 60, false);
    // A second region far up the keys: a map of one region plays it on every key.
    auto* far = new CSfzRegion(*region);
    far->SetIntValue(kSfzLoKey, 100, false);
    far->SetIntValue(kSfzHiKey, 100, false);
    far->SetIntValue(kSfzPitchKeycenter, 100, false);
    // The copy is tied to its group and added, then the creator's reference is given back, as the
    // group keeps its own.
    far->SetParent(played->GetGroup(0), false);
    played->GetGroup(0)->AddRegion(far);
    far->Release();
    // The values were set directly on the regions, so the key map is rebuilt once they are all in
    // place and before a note is played.
    played->GetGroup(0)->RebuildKeyMap(true);

    // The layer's own oscillator plays the map (a second one would sound beside it).
    CChunkInstance* osc = nullptr;
    CCollectionChunkInstance* modules = Collection(Layer(), CT_SYNTH_MODULES);
    ASSERT_NE(modules, nullptr);
    for (int i = 0; i < modules->GetChildCount() && !osc; ++i)
        if (modules->GetChild(i) && modules->GetChild(i)->GetChunkType() == CT_BASIC_OSCILLATOR)
            osc = modules->GetChild(i);
    // A module is added only if the layer has no oscillator of its own.
    if (!osc)
        osc = AddModule(CT_BASIC_OSCILLATOR);
    ASSERT_NE(osc, nullptr);
    auto* wave = dynamic_cast<CWaveformParameter*>(osc->GetParameter(40));
    // This guards the parameter number used above: if it stopped being a waveform parameter, the
    // cast would give null and the test would end here.
    ASSERT_NE(wave, nullptr);
    played->AddReference();
    ASSERT_TRUE(fixture->editor->DoCommand(new CWaveformUpdateCommand(wave, -1, played)));
    ASSERT_EQ(wave->GetResource(), played);

    CMidiSynthPlugin* synth = fixture->synth.get();
    synth->SetBlockSize(64, 32);
    synth->StartPlayback(false, false, true);
    // The peak of a note held for a tenth of a second, then let go and rendered out.
    auto peakOf = [&](int note) {
        std::vector<float> l(64), r(64);
        SMidiEvent on {};
        on.status = 0x90;
        on.data1 = uint8_t(note);
        on.data2 = 110;
        float peak = 0.0f;
        for (int b = 0; b < 70; ++b)
        {
            synth->ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
            for (int i = 0; i < 64; ++i)
                peak = std::max({peak, std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)])});
        }
        SMidiEvent off = on;
        off.status = 0x80;
        off.data2 = 0;
        for (int b = 0; b < 400; ++b)
            synth->ProcessBlock(b == 0 ? &off : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
        return peak;
    };
    // The drag means nothing unless the tone sounds at 60 and not at 63 beforehand.
    ASSERT_GT(peakOf(60), 0.01f);
    EXPECT_LT(peakOf(63), 1e-6f);

    // Make shows whatever group the fixture points to, so it is turned to the played map first.
    group = played->GetGroup(0);
    CSampleRegionsView* view = Make();
    const int index = IndexOf(view, region);
    ASSERT_GE(index, 0);
    view->SelectOnly(region);
    const CPoint from = CentreOf(view, region);
    // Three keys in pixels, taken from the view's own measures: 3 * 600 / 50 = 36.
    Drag(view, from, CPoint(from.x + 3 * view->GetMapArea().getWidth() / view->GetVisibleKeyCount(), from.y), 2000,
         3000);
    // Checked before listening, so a drag that missed its key isn't mistaken for a fault in the
    // sound.
    ASSERT_EQ(region->GetLoKey(), 63);
    EXPECT_LT(peakOf(60), 1e-6f);
    EXPECT_GT(peakOf(63), 0.01f);
    // The view lets go of the played map's group, and the history of the commands made on its
    // region, before the fixture is torn down.
    view->ShowGroup(nullptr);
    owner.history.Clear();
}
