// What the preset browser's tests share: the controls' dark test skin with the browser's icon
// strips (favourite star, hidden eye, play triangle, arrows) drawn by the tests' own image program,
// the browser's builders registered while a test runs, a preset manager of the test's own filled
// with records, and a root editor that is the views' browser host and records what they ask of it.
#pragma once
#include "content/PresetManager.h"
#include "foundation/MessageQueue.h"
#include "gui/browser/BrowserBuilders.h"
#include "gui/browser/BrowserHost.h"
#include "gui/controls/tests/ControlsTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace browsertest
{
using namespace VSTGUI;
namespace fs = std::filesystem;

// The root editor as the browser's views see it.
class CBrowserTestEditor : public controlstest::CDialogRecordingEditor, public IPresetBrowserHost
{
public:
    // The getters answer from the public fields below, so a test changes what the views see by
    // assigning to those fields. There is no synth here.
    int GetBrowserListKind() const override { return listKind; }
    int GetBrowserProductFilter() const override { return productFilter; }
    CPresetManager* GetBrowserPresetManager() const override { return presets; }
    CMidiSynthPlugin* GetBrowserSynth() const override { return nullptr; }
    CProductCatalogue* GetBrowserCatalogue() const override { return catalogue; }
    SPresetInfo* GetBrowserCurrentPreset() const override { return current; }
    // A null path is recorded as "(ask)", which keeps it distinct from a real path and avoids
    // building a string from null.
    void LoadBrowserPresetFile(const char* path) override { loads.push_back(path ? path : "(ask)"); }
    void LoadBrowserDefaultPreset() override { loads.push_back("(default)"); }
    void RestoreBrowserNksContent() override { loads.push_back("(nks)"); }
    CMessageQueue* GetBrowserViewRing() override { return &ring; }
    // Records the question and returns the preset answer without waiting, so a test sets answer
    // before the action that asks.
    int ShowMessage(const char* text, int, int) override
    {
        questions.push_back(text ? text : "");
        return answer;
    }
    // Answered at once, as a person at a box of the editor's window would.
    void AskMessage(const char* text, int buttons, int icon, std::function<void(int)> answered) override
    {
        // Goes through ShowMessage, so questions holds both kinds of box in the order asked. The
        // callback runs before this call returns, and an empty one is skipped because calling it
        // would throw.
        const int said = ShowMessage(text, buttons, icon);
        if (answered)
            answered(said);
    }

    int listKind = 0;
    int productFilter = 0;
    CPresetManager* presets = nullptr;
    CProductCatalogue* catalogue = nullptr;
    SPresetInfo* current = nullptr;
    CMessageQueue ring;
    // Load requests in order: a path, or one of the bracketed words "(ask)", "(default)" and
    // "(nks)".
    std::vector<std::string> loads;
    std::vector<std::string> questions;
    // Returned for every question until a test assigns another result.
    int answer = 6;
};

inline const CColor kStar {242, 196, 64, 255};
inline const CColor kDim {120, 132, 152, 255};

// Two frames of an icon: frame 0 the idle form (dim outline), frame 1 the active one (filled).
// kind 0 star, 1 eye (frame 1 struck through), 2 play triangle, 3 left arrow, 4 right arrow.
inline void WriteIconStrip(const fs::path& path, int size, int kind, double scale, int frames = 2)
{
    // Frames are stacked downwards in one bitmap, so its height is s times the frame count. Size
    // 12 at scale 2 with two frames gives 24 by 48 pixels.
    const double s = size * scale;
    auto ctx = COffscreenContext::create(nullptr, s, s * frames, 1.0);
    ctx->beginDraw();
    ctx->setDrawMode(kAntiAliasing);
    for (int f = 0; f < frames; ++f)
    {
        // The radius stops 1.5 scaled units short of the frame's edge, leaving room for the stroke
        // so that it does not spill into the neighbouring frame. For size 12 at scale 1, frame 1
        // has top 12, centre (6, 18) and radius 4.5.
        const double top = s * f, cx = s / 2, cy = top + s / 2, r = s / 2 - 1.5 * scale;
        const bool active = f == 1;
        ctx->setLineWidth(1.2 * scale);
        if (kind == 0)
        {
            std::vector<CPoint> points;
            for (int i = 0; i < 10; ++i)
            {
                // Ten points 36 degrees apart, starting straight up because y grows downwards.
                // Even points lie on the full radius and odd ones at 0.45 of it, which makes five
                // tips: with r 4.5 the inner points are 2.025 from the centre.
                const double a = -M_PI / 2 + i * M_PI / 5, rr = i % 2 ? r * 0.45 : r;
                points.push_back(CPoint(cx + std::cos(a) * rr, cy + std::sin(a) * rr));
            }
            // Repeats the first point so that the stroked outline closes.
            points.push_back(points.front());
            ctx->setFrameColor(active ? kStar : kDim);
            ctx->setFillColor(kStar);
            ctx->drawPolygon(points, active ? kDrawFilledAndStroked : kDrawStroked);
        }
        else if (kind == 1)
        {
            ctx->setFrameColor(active ? controlstest::kText : kDim);
            // The outline is flattened to 0.55 of the radius in height, and the pupil below is a
            // circle of 0.3 of the radius.
            ctx->drawEllipse(CRect(cx - r, cy - r * 0.55, cx + r, cy + r * 0.55), kDrawStroked);
            ctx->setFillColor(active ? controlstest::kText : kDim);
            ctx->drawEllipse(CRect(cx - r * 0.3, cy - r * 0.3, cx + r * 0.3, cy + r * 0.3), kDrawFilled);
            // The strike runs from lower left to upper right and is drawn last, so it lies over
            // the eye.
            if (active)
            {
                ctx->setFrameColor(CColor(230, 90, 80, 255));
                ctx->setLineWidth(1.6 * scale);
                ctx->drawLine(CPoint(cx - r, cy + r * 0.8), CPoint(cx + r, cy - r * 0.8));
            }
        }
        else
        {
            std::vector<CPoint> points;
            // Kinds 2 and 4 share the triangle pointing right; kind 3, and any other value that
            // reaches here, points left. The tip lies at 0.8 of the radius and the base at 0.6 on
            // the other side.
            if (kind == 2 || kind == 4)
                points = {CPoint(cx - r * 0.6, cy - r), CPoint(cx + r * 0.8, cy), CPoint(cx - r * 0.6, cy + r)};
            else
                points = {CPoint(cx + r * 0.6, cy - r), CPoint(cx - r * 0.8, cy), CPoint(cx + r * 0.6, cy + r)};
            points.push_back(points.front());
            ctx->setFillColor(active ? controlstest::kAccent : kDim);
            ctx->drawPolygon(points, kDrawFilled);
        }
    }
    ctx->endDraw();
    // ASSERT_TRUE returns from the enclosing function on failure, so it needs a void one. The
    // caller carries on after such a return, with the failure already recorded.
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// A product picture: a gradient tile with a ring, in the colours given.
inline void WritePicture(const fs::path& path, int size, const CColor& a, const CColor& b)
{
    auto ctx = COffscreenContext::create(nullptr, size, size, 1.0);
    ctx->beginDraw();
    ctx->setDrawMode(kAntiAliasing);
    for (int y = 0; y < size; ++y)
    {
        // One row at a time, blending from a at the top towards b. t stays below 1, so the last
        // row is close to b but not equal to it: for size 48 it is 47/48.
        const double t = double(y) / size;
        ctx->setFillColor(CColor(uint8_t(a.red + (b.red - a.red) * t), uint8_t(a.green + (b.green - a.green) * t),
                                 uint8_t(a.blue + (b.blue - a.blue) * t), 255));
        ctx->drawRect(CRect(0, y, size, y + 1), kDrawFilled);
    }
    ctx->setFrameColor(CColor(255, 255, 255, 200));
    // The ring scales with the tile: at size 48 the line is 3 wide and the circle's box runs from
    // 12 to 36.
    ctx->setLineWidth(size / 16.0);
    ctx->drawEllipse(CRect(size * 0.25, size * 0.25, size * 0.75, size * 0.75), kDrawStroked);
    ctx->endDraw();
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// Extends the controls' skin text by inserting images, styles and macros just before the matching
// closing tags. The base text has to contain those three tags, because insert throws when find
// returns npos. The file names and frame counts must agree with what LoadBrowser writes: two
// frames for fav, hide and play, one for left, right and tile.
inline std::string BrowserSections()
{
    std::string s = controlstest::kSkinSections;
    const std::string images =
        "<Image index=\"Fav\" name=\"fav.png\" numberOfImages=\"2\" width=\"12\" height=\"12\"/>"
        "<Image index=\"Hide\" name=\"hide.png\" numberOfImages=\"2\" width=\"12\" height=\"12\"/>"
        "<Image index=\"Play\" name=\"play.png\" numberOfImages=\"2\" width=\"12\" height=\"12\"/>"
        "<Image index=\"Left\" name=\"left.png\" numberOfImages=\"1\" width=\"12\" height=\"12\"/>"
        "<Image index=\"Right\" name=\"right.png\" numberOfImages=\"1\" width=\"12\" height=\"12\"/>"
        "<Image index=\"Tile\" name=\"tile.png\" numberOfImages=\"1\" width=\"48\" height=\"48\"/>";
    s.insert(s.find("</Images>"), images);
    const std::string styles =
        "<Style name=\"Row\" backColor=\"Panel\" foreColor=\"Text\" fontFamily=\"DejaVu Sans\" fontSize=\"11\""
        " textAlign=\"Left\" textMargin=\"2\"/>"
        "<Style name=\"FavRow\" backColor=\"Raised\" foreColor=\"Text\" fontFamily=\"DejaVu Sans\" fontSize=\"11\""
        " textAlign=\"Left\" textMargin=\"2\"/>"
        "<Style name=\"Tile\" backColor=\"Raised\" frameColor=\"Outline\" lineWidth=\"1\" topLeftRadius=\"4\""
        " topRightRadius=\"4\" bottomLeftRadius=\"4\" bottomRightRadius=\"4\" foreColor=\"Text\""
        " fontFamily=\"DejaVu Sans\" fontSize=\"11\" textAlign=\"Center\"/>"
        "<Style name=\"TileOn\" backColor=\"Accent\" frameColor=\"Accent\" lineWidth=\"1\" topLeftRadius=\"4\""
        " topRightRadius=\"4\" bottomLeftRadius=\"4\" bottomRightRadius=\"4\" foreColor=\"AccentText\""
        " fontFamily=\"DejaVu Sans\" fontSize=\"11\" textAlign=\"Center\"/>";
    s.insert(s.find("</Styles>"), styles);
    s.insert(s.find("</MacroVariables>"), "<Macro name=\"TileHeight\" value=\"76\"/><Macro name=\"TileSpacing\" value=\"4\"/>");
    return s;
}

// The controls' fixture with the browser's builders, host editor and preset manager.
class BrowserTest : public controlstest::ControlsSkinTest
{
protected:
    void SetUp() override
    {
        controlstest::ControlsSkinTest::SetUp();
        // The base fixture's editor is dropped before the browser's own is made. The editor member
        // owns the new one, while host and recorder are plain pointers to the same object, valid
        // only as long as it lives.
        editor.reset();
        host = new CBrowserTestEditor();
        recorder = host;
        editor.reset(host);
        editor->SetChunk(root);
        host->presets = &presets;
        // Paired with the unregistering in TearDown, so the builders do not stay registered for
        // tests of other fixtures.
        RegisterBrowserBuilders();
    }
    void TearDown() override
    {
        UnregisterBrowserBuilders();
        controlstest::ControlsSkinTest::TearDown();
    }
    // Sets up the skin folder through LoadSkin, draws the pictures into it, then loads the skin
    // again from that folder. The pictures can be written only after LoadSkin, since folder is
    // used from then on, and the second load runs with all of them in place.
    void LoadBrowser(const std::string& interfaces, int percent = 100)
    {
        LoadSkin(interfaces, percent, BrowserSections());
        WriteStrips();
        // Each picture is written twice, plain and with "@2x" in its name at double the pixels:
        // the tile is 48 and 96 pixels wide.
        for (double scale : {1.0, 2.0})
        {
            const std::string at = scale > 1 ? "@2x" : "";
            WriteIconStrip(folder->folder / ("fav" + at + ".png"), 12, 0, scale);
            WriteIconStrip(folder->folder / ("hide" + at + ".png"), 12, 1, scale);
            WriteIconStrip(folder->folder / ("play" + at + ".png"), 12, 2, scale);
            WriteIconStrip(folder->folder / ("left" + at + ".png"), 12, 3, scale, 1);
            WriteIconStrip(folder->folder / ("right" + at + ".png"), 12, 4, scale, 1);
            WritePicture(folder->folder / ("tile" + at + ".png"), int(48 * scale), controlstest::kRaised,
                         controlstest::kBack);
        }
        loaded = std::make_unique<skintest::SLoadedSkin>(folder->folder, percent);
    }
    // A local preset record named after its file.
    void AddPreset(const std::string& name, const char* category = "Bass", const char* author = "Mira",
                   int listKind = 0)
    {
        // The path is built from the name, so "P7" becomes "/presets/P7.vlpr"; distinct names
        // therefore give distinct paths.
        const std::string path = "/presets/" + name + ".vlpr";
        presets.AddPreset(1, 0x766C3370 /* any */, 0, listKind, path.c_str(), "", 0, category, "Dark", "Warm", author,
                          "", "");
    }

    CPresetManager presets;
    CBrowserTestEditor* host = nullptr;
};
}  // namespace browsertest
