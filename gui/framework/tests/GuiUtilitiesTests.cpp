/*
 * Tests the small GUI helpers: click and wheel handling, distances, dropdown building, text
 * wrapping, clipboard, bitmap scaling, file dialogs and monitor size. Menus are built into a fake
 * dropdown that prints itself as one string, so order, nesting, tags and check marks are compared
 * together. Dialog tests install a handler on CNewFileSelector that stands in for the user: it
 * fills the list of chosen paths and returns whether the dialog was confirmed. That handler and
 * WheelDirection are shared state, which the tests using them put back at the end.
 */
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MonitorSize.h"
#include "gui/framework/tests/DrawTestSupport.h"

#include "presettree/ParameterValueList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace VSTGUI;

namespace {

// A dropdown that keeps its rows, so a test can print the menu it was given.
class CFakeDropdown final : public IDropdown
{
public:
    // A row is one of three things: an entry with item set, a sub-menu with sub set, or a
    // separator with neither.
    struct SRow
    {
        std::string text;
        SharedPointer<CDropdownMenuItem> item;
        std::unique_ptr<CFakeDropdown> sub;
        bool separator = false;
    };

    // The text "-" makes a separator and returns null, so a caller cannot count on getting an item
    // back.
    CDropdownMenuItem* AddEntry(const char* text, int32_t tag) override
    {
        if (std::strcmp(text, "-") == 0)
        {
            AddSeparator();
            return nullptr;
        }
        SRow row;
        row.text = text;
        // adopt takes over the reference from new without adding one. The row then owns the item,
        // and the returned pointer stays good while rows grows.
        row.item = SharedPointer<CDropdownMenuItem>::adopt(new CDropdownMenuItem(text, tag));
        rows.push_back(std::move(row));
        return rows.back().item;
    }
    IDropdown* AddSubMenu(const char* name, int32_t) override
    {
        SRow row;
        row.text = name;
        // The sub-menu lives on the heap, so the pointer handed out survives when the vector moves
        // its rows.
        row.sub = std::make_unique<CFakeDropdown>();
        rows.push_back(std::move(row));
        return rows.back().sub.get();
    }
    void AddSeparator() override
    {
        SRow row;
        row.separator = true;
        rows.push_back(std::move(row));
    }
    // Looks at this level only, and an entry with the same text does not count as a sub-menu.
    IDropdown* FindSubMenu(const char* name) override
    {
        for (auto& r : rows)
            if (r.sub && r.text == name)
                return r.sub.get();
        return nullptr;
    }
    // "A=100 Pads{Warm{B=101 D=103}} -" with "*" on checked and "#" on title entries.
    std::string Describe() const
    {
        std::string out;
        for (const auto& r : rows)
        {
            if (!out.empty())
                out += ' ';
            // Separators and sub-menus must be sorted out first, because their item is null and
            // the last branch reads it.
            if (r.separator)
                out += '-';
            else if (r.sub)
                out += r.text + "{" + r.sub->Describe() + "}";
            else
                out += r.text + "=" + std::to_string(r.item->getTag()) + (r.item->isChecked() ? "*" : "") +
                       (r.item->isTitle() ? "#" : "");
        }
        return out;
    }
    std::vector<SRow> rows;
};

// The handlers capture a test's locals by reference, so they must not outlive the test. A
// destructor also runs when a failed ASSERT returns early.
struct SHandlerReset
{
    ~SHandlerReset() { CNewFileSelector::setHandler(nullptr); }
};

SharedPointer<CFrame> MakeFrame()
{
    // adopt takes over the constructor's reference, so the frame goes away with the returned
    // pointer. It is never opened.
    return SharedPointer<CFrame>::adopt(new CFrame(CRect(0, 0, 100, 100), nullptr));
}

} // namespace

TEST(GuiUtilities, DoubleClickNeedsHalfASecondAndOnePixel)
{
    // Both limits are inclusive: 500 ticks and a distance of 1 pass, 501 ticks do not, and a step
    // of (1, 1) is about 1.41 away. In the last case unsigned subtraction gives 0x10 - 0xFFFFFF00
    // = 0x110, or 272 ticks, despite the wrap.
    struct Case
    {
        uint32_t t0, t1;
        CPoint p0, p1;
        bool expected;
    } cases[] = {
        {1000, 1500, {10, 10}, {11, 10}, true},
        {1000, 1501, {10, 10}, {11, 10}, false},
        {1000, 1200, {0, 0}, {1, 1}, false},
        {0xFFFFFF00u, 0x00000010u, {5, 5}, {5, 5}, true}, // the tick counter wrapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDoubleClick(c.t0, c.p0, c.t1, c.p1), c.expected) << c.t0 << " " << c.t1;
}

TEST(GuiUtilities, WheelFollowsTheReversedSetting)
{
    // Only the sign of the wheel movement counts: 3.0 and 0.5 both give a step of size 1, and 0
    // gives 0. With the setting at 1, GetWheelDirection turns the sign round, while GetWheelStep
    // with 1 as its second argument keeps it; -1 reverses both.
    WheelDirection = 1;
    EXPECT_EQ(GetWheelStep(3.0f, 1), 1.0f);
    EXPECT_EQ(GetWheelStep(3.0f, 0), -1.0f);
    EXPECT_EQ(GetWheelDirection(0), 0.0f);
    EXPECT_EQ(GetWheelDirection(-2.0f), 1.0f);
    WheelDirection = -1;
    EXPECT_EQ(GetWheelDirection(0.5f), 1.0f);
    EXPECT_EQ(GetWheelStep(-0.5f, 1), 1.0f);
    // Puts the shared setting back for whatever runs later in this process.
    WheelDirection = 1;
}

TEST(GuiUtilities, DistancesToPointsSegmentsAndRectangles)
{
    EXPECT_FLOAT_EQ(GetPointDistance(CPoint(0, 0), CPoint(3, 4)), 5);
    // -1 means that the point lies beyond the ends of the segment, so callers must test for it
    // before comparing distances. On the nearly flat segment the expected 9.5 is the vertical gap
    // to y 10.5 at x 50; the perpendicular distance, about 9.4995, would miss the tolerance.
    struct Case
    {
        CPoint p, a, b;
        float expected;
    } cases[] = {
        {{50, 20}, {0, 10}, {100, 11}, 9.5f},
        {{120, 10}, {0, 10}, {100, 11}, -1},
        {{50, 20}, {100, 11}, {0, 10}, 9.5f},      // ends in either order
        {{5, 50}, {0, 0}, {10, 100}, 0},           // on a steep segment
        {{5, 120}, {0, 0}, {10, 100}, -1},         // beside it
        {{5, 50}, {5, 0}, {5, 100}, 0},            // a vertical segment
        {{0, 0}, {0, 0}, {10, 10}, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(GetDistanceToSegment(c.p, c.a, c.b), c.expected, 1e-4f) << c.p.x << "," << c.p.y;
    // On a diagonal the distance is the perpendicular one: the foot is at (5, 5), which gives the
    // root of 50.
    EXPECT_NEAR(GetDistanceToSegment(CPoint(10, 0), CPoint(0, 0), CPoint(10, 10)), std::sqrt(50.0f), 1e-4f);

    const CRect rects[] = {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}};
    float distance = 0;
    bool right = false;
    // The distance runs to the centre of the rectangle, not to its edge: the middle one has its
    // centre at x 25, so 27 is 2 away and on the right, and 23 is on the left.
    EXPECT_EQ(FindNearestRect(CPoint(27, 5), rects, 3, &distance, &right), 1);
    EXPECT_FLOAT_EQ(distance, 2);
    EXPECT_TRUE(right);
    EXPECT_EQ(FindNearestRect(CPoint(23, 5), rects, 3, &distance, &right), 1);
    EXPECT_FALSE(right);
    // Too far from all of them: the index is -1 and the distance stays at its limit of 1000. right
    // turns from false to true, so the outputs are written even when nothing is found.
    EXPECT_EQ(FindNearestRect(CPoint(5000, 5), rects, 3, &distance, &right), -1);
    EXPECT_EQ(distance, 1000);
    EXPECT_TRUE(right);
    EXPECT_EQ(FindNearestRect(CPoint(0, 0), nullptr, 0, &distance, &right), -1);
}

TEST(GuiUtilities, DropdownGroupsFoldersAtTheirFirstItem)
{
    CParameterValueList list;
    // The third text is the folder path, with a backslash between levels. The flag is true only
    // for C and puts a separator after it.
    list.InsertItem("A", "", "", nullptr, false, -1, -1);
    list.InsertItem("B", "", "Pads\\Warm", nullptr, false, -1, -1);
    list.InsertItem("C", "", "", nullptr, true, -1, -1);
    list.InsertItem("D", "", "Pads\\Warm", nullptr, false, -1, -1);
    list.InsertItem("E", "", "Pads", nullptr, false, -1, -1);
    list.InsertItem("F", "", " Pads \\ Warm ", nullptr, false, -1, -1);
    list.InsertItem("G", "", "", nullptr, false, -1, -1);
    list.InsertItem("H", "", "Leads", nullptr, false, -1, -1);
    list.GetItem(6)->visible = false; // top-level items show whatever their flag
    list.GetItem(7)->visible = false; // items in folders do not

    CFakeDropdown menu;
    // Index 2 is checked and tags count from 100 by list index, so C is 102 wherever the folders
    // place it. Pads appears where its first item B stands, and Leads is created although its only
    // item is hidden.
    BuildDropdownMenu(&menu, &list, 2, nullptr, 100);
    // F's folder trims to the same sub-menus; its text differs, so it is a group of its own there.
    EXPECT_EQ(menu.Describe(), "A=100 Pads{Warm{B=101 D=103 F=105} E=104} C=102* - G=106 Leads{}");

    CFakeDropdown titled;
    BuildDropdownMenu(&titled, &list, -1, "Shape", 0);
    // Title and separator, then A, Pads, C, a separator, G and Leads.
    EXPECT_EQ(titled.rows.size(), 2u + 6u);
    EXPECT_EQ(titled.rows[0].text, "Shape");
    EXPECT_TRUE(titled.rows[0].item->isTitle());
    // Item tags start at 0 here, so -1 keeps the title apart from them.
    EXPECT_EQ(titled.rows[0].item->getTag(), -1);
    EXPECT_TRUE(titled.rows[1].separator);
    EXPECT_EQ(titled.Describe().find('*'), std::string::npos);

    // No bound on depth.
    char deep[] = "a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\q";
    CFakeDropdown root;
    IDropdown* last = FindOrAddSubMenu(&root, deep);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(root.Describe(), "a{b{c{d{e{f{g{h{i{j{k{l{m{n{o{p{q{}}}}}}}}}}}}}}}}}");
    char empty[] = "";
    // An empty or null path gives null, not the root menu, so a caller has to add top-level items
    // to the root itself.
    EXPECT_EQ(FindOrAddSubMenu(&root, empty), nullptr);
    EXPECT_EQ(FindOrAddSubMenu(&root, nullptr), nullptr);
}

TEST(GuiUtilities, WrapTextBreaksAtSpacesAndLineBreaks)
{
    auto ctx = COffscreenContext::create(nullptr, 100, 20);
    ctx->setFont(kNormalFontSmall);
    // Measured with the font set above, so the limit follows the font's real metrics. The width is
    // no hard bound: "two three" stays on one line although it is wider than "three" plus 1, and a
    // single long word is never split.
    const float one = ctx->getStringWidth("three");
    // A line break may be a newline, a carriage return with newline, or a backslash followed by
    // the letter n. A break at the very end adds no empty line, but empty text still counts as one
    // line.
    struct Case
    {
        const char* text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"one two three", one + 1, {"one", "two three"}},
        {"one two\nthree", 1000, {"one two", "three"}},
        {"one two\r\nthree", 1000, {"one two", "three"}},
        {"one two\\nthree", 1000, {"one two", "three"}},
        {"unbreakablewordthatiswide", 5, {"unbreakablewordthatiswide"}},
        {"ends with a break\n", 1000, {"ends with a break"}},
        {"", 10, {""}},
    };
    for (const auto& c : cases)
    {
        // WrapTextLines takes a writable buffer, so each literal is copied; the + 1 takes its
        // terminating zero along.
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        char* lines[8] = {};
        const int n = WrapTextLines(text.data(), lines, 8, ctx, 0, c.width);
        // Must stop the test on a mismatch, since the loop indexes the expected lines by n.
        ASSERT_EQ(n, int(c.lines.size())) << c.text;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(std::string(lines[i]), c.lines[size_t(i)]) << c.text;
    }
    // At capacity the rest stays in the last line.
    char text[] = "a\nb\nc\nd";
    char* lines[2] = {};
    EXPECT_EQ(WrapTextLines(text, lines, 2, ctx, 0, 1000), 2);
    EXPECT_STREQ(lines[0], "a");
    EXPECT_STREQ(lines[1], "b\nc\nd");
}

TEST(GuiUtilities, ClipboardGoesThroughTheFramesWindow)
{
    // close() releases the frame's own reference.
    auto* frame = new CFrame(CRect(0, 0, 100, 100), nullptr);
    IPlatformFrameConfig config;
    // The clipboard is reached through the platform frame, which exists only once the frame is
    // open.
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen, &config));
    EXPECT_NE(CopyTextToClipboard("Lead: Saw Stack", frame), 0);
    std::string text;
    ASSERT_TRUE(frame->getPlatformFrame()->getClipboardText(text));
    EXPECT_EQ(text, "Lead: Saw Stack");
    EXPECT_EQ(CopyTextToClipboard("x", nullptr), 0);
    frame->close();
}

TEST(GuiUtilities, ScaledBitmapKeepsTheSourcesScaleUnlessAsked)
{
    auto src = COffscreenContext::create(nullptr, 8, 8, 2.0);
    src->setFillColor(kRedCColor);
    src->drawRect(CRect(0, 0, 8, 8), kDrawFilled);
    // Drawing has to be finished before the bitmap is used as a source.
    src->endDraw();
    // A scale of 0 keeps the source's 2.0, so 16 by 4 becomes 32 by 8 pixels, and (31, 7) is the
    // far corner. The result carries one reference that belongs to the caller, hence adopt.
    auto own = SharedPointer<CBitmap>::adopt(CreateScaledBitmap(src->getBitmap(), 16, 4, nullptr, 0));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->getPlatformBitmap()->getScaleFactor(), 2.0);
    EXPECT_EQ(own->getPlatformBitmap()->getPixelWidth(), 32);
    EXPECT_EQ(own->getNbReference(), 1);
    EXPECT_EQ(drawtest::PixelAt(own, 31, 7), kRedCColor);
    auto one = SharedPointer<CBitmap>::adopt(CreateScaledBitmap(src->getBitmap(), 16, 4, nullptr, 1));
    EXPECT_EQ(one->getPlatformBitmap()->getPixelWidth(), 16);
    EXPECT_EQ(CreateScaledBitmap(nullptr, 16, 4, nullptr, 1), nullptr);
    EXPECT_EQ(CreateScaledBitmap(src->getBitmap(), 0, 4, nullptr, 1), nullptr);
}

TEST(GuiUtilities, SaveDialogAppendsTheExtensionUnlessTheNameEndsInIt)
{
    SHandlerReset reset;
    auto frame = MakeFrame();
    std::string chosen;
    // The expectations inside the handler check what the dialog was given. chosen is captured by
    // reference, so each case sets it before running the dialog.
    CNewFileSelector::setHandler([&](const CNewFileSelector& s, std::vector<std::string>& out) {
        EXPECT_EQ(s.getStyle(), CNewFileSelector::kSelectSaveFile);
        EXPECT_EQ(s.getTitle(), "Save Preset");
        EXPECT_EQ(s.getInitialDirectory(), "/presets");
        EXPECT_EQ(s.getDefaultSaveName(), "Init");
        EXPECT_EQ(s.getFileExtensions().size(), 1u);
        out = {chosen};
        return true;
    });
    // The extension is compared with its case, so .VLPR gets a second one. Only the end of the
    // name counts: the dot in the folder presets.old does not pass for an extension.
    struct Case
    {
        std::string chosen, expected;
    } cases[] = {
        {"/presets/Pad.vlpr", "/presets/Pad.vlpr"},
        {"/presets/Pad", "/presets/Pad.vlpr"},
        {"/presets/Pad.VLPR", "/presets/Pad.VLPR.vlpr"},
        {"/presets.old/Pad", "/presets.old/Pad.vlpr"},
    };
    char path[kDialogPathSize];
    for (const auto& c : cases)
    {
        chosen = c.chosen;
        ASSERT_TRUE(RunSaveFileDialog(frame, "Save Preset", "/presets", path, "vlpr", "Velmora Preset", "Init"));
        EXPECT_STREQ(path, c.expected.c_str());
    }
}

TEST(GuiUtilities, DialogsRefusePathsThatDoNotFitInsteadOfCuttingThem)
{
    SHandlerReset reset;
    auto frame = MakeFrame();
    // 242 characters with both slashes, which the lengths below build on.
    const std::string folder = "/" + std::string(240, 'f') + "/";
    std::vector<std::string> chosen;
    CNewFileSelector::setHandler([&](const CNewFileSelector&, std::vector<std::string>& out) {
        out = chosen;
        return true;
    });
    char path[kDialogPathSize];
    // 255 characters fit; the extension would make 260.
    chosen = {folder + std::string(255 - folder.size(), 'n')};
    // The old text shows that a refused path leaves an empty string behind, not the previous
    // content.
    std::strcpy(path, "stale");
    EXPECT_FALSE(RunSaveFileDialog(frame, "Save", nullptr, path, "vlpr", "Preset", nullptr));
    EXPECT_STREQ(path, "");
    // Opening appends nothing, so the same 255 characters now fit.
    EXPECT_TRUE(RunOpenFileDialog(frame, "Open", nullptr, path, "vlpr", "Preset"));
    EXPECT_EQ(std::strlen(path), 255u);
    // 242 + 20 + 5 = 267 characters, too long with or without filters.
    chosen = {folder + std::string(20, 'n') + ".vlpr"};
    EXPECT_FALSE(RunOpenFileDialog(frame, "Open", nullptr, path, nullptr, nullptr));
    EXPECT_STREQ(path, "");
    const char* exts[] = {"wav", "flac"};
    const char* descs[] = {"Wave", "FLAC"};
    EXPECT_FALSE(RunOpenFileDialogWithFilters(frame, "Open", nullptr, path, exts, descs, 2));

    std::vector<std::string> paths;
    // With several files only the one that is too long is dropped, and the call still succeeds
    // with the rest in order.
    chosen = {"/s/a.wav", folder + std::string(30, 'x') + ".wav", "/s/b.wav"};
    EXPECT_TRUE(RunOpenFilesDialog(frame, "Open", "/s", paths, "wav", "Wave"));
    EXPECT_EQ(paths, (std::vector<std::string> {"/s/a.wav", "/s/b.wav"}));
    // Nothing usable remains, so the call fails and also clears the two paths left from before.
    chosen = {folder + std::string(30, 'x') + ".wav"};
    EXPECT_FALSE(RunOpenFilesDialog(frame, "Open", "/s", paths, "wav", "Wave"));
    EXPECT_TRUE(paths.empty());

    // 18 characters and a terminator: too many for 10 bytes, fine for 64. The limit here is the
    // size passed in, not kDialogPathSize.
    chosen = {"/home/user/Samples"};
    char small[10];
    EXPECT_FALSE(RunFolderDialog(small, "Choose", sizeof(small)));
    EXPECT_STREQ(small, "");
    char big[64];
    EXPECT_TRUE(RunFolderDialog(big, "Choose", sizeof(big)));
    EXPECT_STREQ(big, "/home/user/Samples");
}

TEST(GuiUtilities, OpenDialogsPassTheirFiltersAndCancelGivesFalse)
{
    SHandlerReset reset;
    auto frame = MakeFrame();
    std::vector<CFileExtension> seen;
    // Starts true so that the false expected later must have come from the handler.
    bool multiple = true;
    bool confirm = true;
    CNewFileSelector::setHandler([&](const CNewFileSelector& s, std::vector<std::string>& out) {
        seen = s.getFileExtensions();
        multiple = s.getAllowMultiFileSelection();
        EXPECT_EQ(s.getStyle(), CNewFileSelector::kSelectFile);
        out = {"/s/a.wav"};
        return confirm;
    });
    char path[kDialogPathSize];
    const char* exts[] = {"wav", "flac"};
    const char* descs[] = {"Wave", "FLAC"};
    ASSERT_TRUE(RunOpenFileDialogWithFilters(frame, "Open", "/s", path, exts, descs, 2));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].getExtension(), "flac");
    EXPECT_EQ(seen[1].getDescription(), "FLAC");
    EXPECT_FALSE(multiple);
    // Without an extension there is no filter at all, and the description is dropped with it.
    ASSERT_TRUE(RunOpenFileDialog(frame, "Open", nullptr, path, nullptr, "ignored"));
    EXPECT_TRUE(seen.empty());
    // The handler still fills in a path when cancelled, so the empty result shows that its list is
    // ignored then.
    confirm = false;
    std::strcpy(path, "stale");
    EXPECT_FALSE(RunOpenFileDialog(frame, "Open", nullptr, path, "wav", "Wave"));
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(RunOpenFileDialog(nullptr, "Open", nullptr, path, "wav", "Wave"));
}

TEST(GuiUtilities, MonitorSizeFallsBackWithoutADisplay)
{
    // Each test runs in its own process, so the display variable can go for this one.
    unsetenv("DISPLAY");
    int width = 0, height = 0;
    // Starts true to show that the fallback writes it. The call returns false but still fills in a
    // usable size, 1920 by 1080.
    bool measured = true;
    EXPECT_FALSE(GetMonitorSize(nullptr, &width, &height, &measured));
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_FALSE(measured);
}
