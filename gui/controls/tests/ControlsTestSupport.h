// What the controls tests share: the dark test skin (palette, type and strips drawn by the tests'
// own image program at 100 % and 200 %), the controls library's builders registered while a test
// runs, a root editor that records the dialogs it is asked for, and a frame that holds what a
// template built.
#pragma once
#include "gui/controls/ControlBuilders.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/tests/FactoryTestSupport.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"

#include <cmath>
#include <string>
#include <vector>

namespace controlstest
{
using namespace VSTGUI;
using containertest::OffscreenFrame;
namespace fs = std::filesystem;

// "VL 3.5 Tranquil Blue": background, panel, raised panel, accent, modulation, highlight, text.
inline const char* const kSkinSections = R"(
<NamedColors>
  <Color name="Back" color="181E2AFF"/><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Outline" color="46546EFF"/><Color name="Accent" color="52B6E6FF"/>
  <Color name="ModulatorColor" color="F2A440FF"/><Color name="HighlightColor" color="96D6FFFF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="TextDim" color="9AA6BAFF"/><Color name="AccentText" color="0E1420FF"/>
</NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="MultilineTextHeight" value="14"/>
  <Macro name="PointRectSize" value="4"/><Macro name="RoundRectRadius" value="4"/>
  <Macro name="GraphAxisLineWidth" value="1"/>
  <Macro name="ListboxItemHeight" value="16"/><Macro name="ListboxItemSpacing" value="2"/>
  <Macro name="ListboxScrollbaSize" value="8"/><Macro name="ListboxScrollbarSpacing" value="2"/></MacroVariables>
<Styles>
  <Style name="Panel" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
         bottomLeftRadius="4" bottomRightRadius="4" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Off" backColor="Raised" frameColor="Outline" lineWidth="1" topLeftRadius="3" topRightRadius="3"
         bottomLeftRadius="3" bottomRightRadius="3" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Center"/>
  <Style name="On" backColor="Accent" frameColor="Accent" lineWidth="1" topLeftRadius="3" topRightRadius="3"
         bottomLeftRadius="3" bottomRightRadius="3" foreColor="AccentText" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Center"/>
  <Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11" textAlign="Left" transparent="true"/>
  <Style name="Title" backColor="Panel" foreColor="Text" fontFamily="DejaVu Sans" fontSize="12" textAlign="Left"
         textMargin="4"/>
  <Style name="Dim" backColor="Panel" foreColor="TextDim" fontFamily="DejaVu Sans" fontSize="11" textAlign="Left"
         textMargin="4"/>
  <Style name="Selected" backColor="Accent" foreColor="AccentText" fontFamily="DejaVu Sans" fontSize="11"
         textAlign="Left" textMargin="4" topLeftRadius="3" topRightRadius="3" bottomLeftRadius="3"
         bottomRightRadius="3"/>
  <Style name="Bar" backColor="Raised" frameColor="Outline" foreColor="Accent" lineWidth="1"/>
</Styles>
<Images><Image index="Knob" name="knob.png" numberOfImages="101" width="48" height="48"/>
  <Image index="SmallKnob" name="small.png" numberOfImages="33" width="32" height="32"/>
  <Image index="Handle" name="handle.png" width="12" height="20"/>
  <Image index="VHandle" name="vhandle.png" width="20" height="12"/>
  <Image index="Meter" name="meter.png" numberOfImages="72" width="8" height="40"/>
  <Image index="HTrack" name="htrack.png" numberOfImages="33" width="144" height="20"/>
  <Image index="VTrack" name="vtrack.png" numberOfImages="33" width="24" height="68"/></Images>
)";

inline const CColor kBack {24, 30, 42, 255};
inline const CColor kRaised {44, 54, 74, 255};
inline const CColor kOutline {70, 84, 110, 255};
inline const CColor kAccent {82, 182, 230, 255};
inline const CColor kText {214, 222, 235, 255};

// A knob strip: the face, a 270-degree track, the value arc from the minimum and a pointer line,
// antialiased, one frame per value step; scale 2 draws the "@2x" strip.
inline void WriteKnobStrip(const fs::path& path, int size, int frames, double scale)
{
    const double s = size * scale;
    auto ctx = COffscreenContext::create(nullptr, s, s * frames, 1.0);
    ctx->beginDraw();
    ctx->setDrawMode(kAntiAliasing);
    const double ring = 3 * scale;
    for (int i = 0; i < frames; ++i)
    {
        const double top = s * i;
        const double v = frames > 1 ? double(i) / double(frames - 1) : 0.0;
        CRect face(ring + 2 * scale, top + ring + 2 * scale, s - ring - 2 * scale, top + s - ring - 2 * scale);
        ctx->setFillColor(kRaised);
        ctx->setFrameColor(kOutline);
        ctx->setLineWidth(scale);
        ctx->drawEllipse(face, kDrawFilledAndStroked);
        CRect arc(ring, top + ring, s - ring, top + s - ring);
        arc.inset(ring / 2, ring / 2);
        ctx->setLineWidth(ring);
        ctx->setFrameColor(kOutline);
        ctx->drawArc(arc, 135.f, 405.f, kDrawStroked);
        if (v > 0)
        {
            ctx->setFrameColor(kAccent);
            ctx->drawArc(arc, 135.f, float(135.0 + 270.0 * v), kDrawStroked);
        }
        const double angle = (135.0 + 270.0 * v) * M_PI / 180.0;
        const CPoint c = face.getCenter();
        const double r = face.getWidth() / 2 - 2 * scale;
        ctx->setFrameColor(kText);
        ctx->setLineWidth(2 * scale);
        ctx->drawLine(CPoint(c.x + std::cos(angle) * r * 0.3, c.y + std::sin(angle) * r * 0.3),
                      CPoint(c.x + std::cos(angle) * r, c.y + std::sin(angle) * r));
    }
    ctx->endDraw();
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// A slider track: a thin groove with the accent fill from the minimum to the handle's centre,
// one frame per value step; handle is the handle's length along the track.
inline void WriteTrackStrip(const fs::path& path, int w, int h, int frames, int handle, double scale, bool horizontal)
{
    auto ctx = COffscreenContext::create(nullptr, w * scale, h * frames * scale, 1.0);
    ctx->beginDraw();
    ctx->setDrawMode(kAntiAliasing);
    for (int i = 0; i < frames; ++i)
    {
        const double v = frames > 1 ? double(i) / double(frames - 1) : 0.0;
        const double top = h * i;
        CRect groove = horizontal ? CRect(handle / 2.0, top + h / 2.0 - 2, w - handle / 2.0, top + h / 2.0 + 2)
                                  : CRect(w / 2.0 - 2, top + handle / 2.0, w / 2.0 + 2, top + h - handle / 2.0);
        CRect fill = groove;
        if (horizontal)
            fill.right = groove.left + v * groove.getWidth();
        else
            fill.top = groove.bottom - v * groove.getHeight();
        auto scaled = [scale](CRect r) { return CRect(r.left * scale, r.top * scale, r.right * scale, r.bottom * scale); };
        const CColor outline = kOutline, back = kBack, accent = kAccent;
        const float r = float(2 * scale);
        DrawRoundRect(ctx, scaled(groove), r, r, r, r, kDrawFilledAndStroked, float(scale), &outline, &back);
        if (v > 0)
            DrawRoundRect(ctx, scaled(fill), r, r, r, r, kDrawFilled, float(scale), nullptr, &accent);
    }
    ctx->endDraw();
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// A level meter: a vertical bar lit from the bottom, green to amber to red (0 dB at frame 59 of
// 72, the top 12 dB red), one frame per level step.
inline void WriteMeterStrip(const fs::path& path, int w, int h, int frames)
{
    auto ctx = COffscreenContext::create(nullptr, w, h * frames, 1.0);
    ctx->beginDraw();
    for (int i = 0; i < frames; ++i)
    {
        const double top = h * i;
        ctx->setFillColor(kBack);
        ctx->drawRect(CRect(0, top, w, top + h), kDrawFilled);
        const int lit = (h - 2) * i / (frames - 1);
        for (int y = 0; y < lit; ++y)
        {
            const double db = -60.0 + 72.0 * y / (h - 2);
            const CColor c = db > 0 ? CColor(230, 70, 60, 255) : (db > -12 ? CColor(240, 180, 60, 255)
                                                                            : CColor(90, 200, 120, 255));
            ctx->setFillColor(c);
            ctx->drawRect(CRect(1, top + h - 1 - y - 1, w - 1, top + h - 1 - y), kDrawFilled);
        }
    }
    ctx->endDraw();
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// A slider handle: a raised rounded cap with an accent grip line across the axis.
inline void WriteHandle(const fs::path& path, int w, int h, double scale, bool horizontal)
{
    auto ctx = COffscreenContext::create(nullptr, w * scale, h * scale, 1.0);
    ctx->beginDraw();
    ctx->setDrawMode(kAntiAliasing);
    const CRect r(scale, scale, (w - 1) * scale, (h - 1) * scale);
    const CColor frame = kOutline, fill = kRaised;
    DrawRoundRect(ctx, r, 3 * float(scale), 3 * float(scale), 3 * float(scale), 3 * float(scale), kDrawFilledAndStroked,
                  float(scale), &frame, &fill);
    ctx->setFrameColor(kAccent);
    ctx->setLineWidth(2 * scale);
    if (horizontal)
        ctx->drawLine(CPoint(w * scale / 2, 4 * scale), CPoint(w * scale / 2, (h - 4) * scale));
    else
        ctx->drawLine(CPoint(4 * scale, h * scale / 2), CPoint((w - 4) * scale, h * scale / 2));
    ctx->endDraw();
    ASSERT_TRUE(ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string()));
}

// A root editor that records what the controls ask of the editor root.
class CDialogRecordingEditor : public containertest::CRecordingMasterEditor
{
public:
    void ShowParameterValueDialog(CParameter* p, CBaseControl*) override { dialogs.push_back({"Edit Parameter Value", p}); }
    void ShowVoiceModifiersDialog(CParameter* p, CBaseControl*) override { dialogs.push_back({"Voice Modifier Dialog", p}); }
    void ShowParameterModulationsDialog(CParameter* p, CBaseControl*) override
    {
        dialogs.push_back({"Edit Target Modulations", p});
    }
    void ShowModulationSource(const char* source, int layer, bool show) override
    {
        sources.push_back(source ? source : "");
        CMasterEditor::ShowModulationSource(source, layer, show);
    }
    int AddModulation(const char* source, int layer, CParameter* target) override
    {
        added.push_back({source ? source : "", target});
        return CMasterEditor::AddModulation(source, layer, target);
    }
    std::vector<std::pair<std::string, CParameter*>> dialogs;
    std::vector<std::string> sources;
    std::vector<std::pair<std::string, CParameter*>> added;
};

// The factory fixture with the controls' builders and the dark skin.
class ControlsSkinTest : public skintest::FactoryTest
{
protected:
    void SetUp() override
    {
        skintest::FactoryTest::SetUp();
        // The controls call the editor root: swap in one that records the calls.
        editor.reset();
        recorder = new CDialogRecordingEditor();
        editor.reset(recorder);
        editor->SetChunk(root);
        RegisterControlBuilders();
    }
    void TearDown() override
    {
        UnregisterControlBuilders();
        skintest::FactoryTest::TearDown();
    }
    // Loads the skin with the body's templates at a percentage and writes its strips.
    void LoadControls(const std::string& interfaces, int percent = 100)
    {
        LoadSkin(interfaces, percent, kSkinSections);
        WriteStrips();
        // The images were looked up when loading: load again now that the files exist.
        loaded = std::make_unique<skintest::SLoadedSkin>(folder->folder, percent);
    }
    void WriteStrips()
    {
        WriteKnobStrip(folder->folder / "knob.png", 48, 101, 1.0);
        WriteKnobStrip(folder->folder / "knob@2x.png", 48, 101, 2.0);
        WriteKnobStrip(folder->folder / "small.png", 32, 33, 1.0);
        WriteKnobStrip(folder->folder / "small@2x.png", 32, 33, 2.0);
        WriteHandle(folder->folder / "handle.png", 12, 20, 1.0, true);
        WriteHandle(folder->folder / "handle@2x.png", 12, 20, 2.0, true);
        WriteHandle(folder->folder / "vhandle.png", 20, 12, 1.0, false);
        WriteHandle(folder->folder / "vhandle@2x.png", 20, 12, 2.0, false);
        WriteMeterStrip(folder->folder / "meter.png", 8, 40, 72);
        WriteTrackStrip(folder->folder / "htrack.png", 144, 20, 33, 12, 1.0, true);
        WriteTrackStrip(folder->folder / "htrack@2x.png", 144, 20, 33, 12, 2.0, true);
        WriteTrackStrip(folder->folder / "vtrack.png", 24, 68, 33, 12, 1.0, false);
        WriteTrackStrip(folder->folder / "vtrack@2x.png", 24, 68, 33, 12, 2.0, false);
    }
    // Builds template "T" into a frame and keeps it there.
    CViewContainer* BuildInto(OffscreenFrame& f, CChunkInstance* node = nullptr)
    {
        CViewTemplateImpl* t = Template("T");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(node ? node : root);
        CView* view = t->InstantiateElement(f.frame, nullptr, editor.get(), node ? node : root, preset.get(), false,
                                            t->GetElement());
        auto* container = dynamic_cast<CViewContainer*>(view);
        if (view)
            f.frame->addView(view);
        return container;
    }
    // Every view of a class under a container, in document order.
    template <typename T>
    static std::vector<T*> All(CViewContainer* c)
    {
        std::vector<T*> out;
        if (!c)
            return out;
        for (CView* v : c->getChildren())
        {
            if (auto* t = dynamic_cast<T*>(v))
                out.push_back(t);
            if (auto* inner = dynamic_cast<CViewContainer*>(v))
                for (T* t2 : All<T>(inner))
                    out.push_back(t2);
        }
        return out;
    }
    // The controlId text of a parameter of the first layer.
    std::string LayerId(const char* id) const { return layerPath + "." + id; }
    CParameter* FirstOfType(CChunkInstance* node, int type) const
    {
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetOwner() == node && p->GetType() == type)
                return p;
        return nullptr;
    }
    std::string IdOf(CParameter* p) const
    {
        char path[64] = {};
        p->GetOwner()->GetKeyPath(path, root, 32, '.', 0);
        return std::string(path) + "." + p->GetId();
    }

    CDialogRecordingEditor* recorder = nullptr;
};
}  // namespace controlstest
