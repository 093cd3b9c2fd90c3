/*
 * Turns skin element records into display views. A builder collects the element's parameters,
 * colours, macros, images and texts from the record by attribute name, passes them to a view
 * constructor and hands the new view to FinishDisplay together with the same record. Views are
 * created with a non-throwing new, and a failed allocation returns null without reaching
 * FinishDisplay. Some views take colours by value, others as pointers into the skin's data, and
 * the attribute names differ between elements, so a mapping can't be carried over from one builder
 * to the next unchecked.
 */
#include "gui/displays/EffectDisplayBuilders.h"

#include <new>
#include <tinyxml2.h>
#include <vector>

#include "gui/displays/AdditiveOscView.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/EffectCurveViews.h"
#include "gui/displays/KeyViews.h"
#include "gui/displays/LfoWaveformView.h"
#include "gui/displays/VoiceModifierViews.h"
#include "gui/displays/WaveshaperViews.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"

using namespace VSTGUI;

namespace
{
// Returns the address of the skin's own colour, not a copy, so a view that keeps it depends on the
// skin's data staying alive.
const CColor* Colour(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinColor>(name);
}
const ISkinMacro* Macro(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinMacro>(name);
}
// A colour given by value; transparent black when the element has none.
CColor ColourValue(const SElementRecord& r, const char* name)
{
    const SSkinValue* v = r.Find(name);
    return v ? v->color : CColor(0, 0, 0, 0);
}
// Entries are taken over in list order, nulls included, because the views address their parameters
// by position. The casts are valid only if the list was filled with CParameter pointers. The
// vector belongs to the calling builder and dies when that returns, so a view must not keep the
// array address it is given. Without a "parameters" value the result is empty and the count passed
// on is 0.
std::vector<CParameter*> Parameters(const SElementRecord& r)
{
    std::vector<CParameter*> out;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* p : v->list)
            out.push_back(static_cast<CParameter*>(const_cast<void*>(p)));
    return out;
}
CComplexMidiSynthPreset* PresetOf(const SElementRecord& r)
{
    return r.Pointer<CComplexMidiSynthPreset>("preset");
}
CChunkInstance* NodeOf(const SElementRecord& r)
{
    return r.Pointer<CChunkInstance>("node");
}
}  // namespace

CView* BuildLoFiView(const SElementRecord& r)
{
    // The list order carries meaning: CLoFiView reads entry 0 as bits, 1 as hold and 2 as amount.
    // Its colours are copies, so an absent one turns transparent here.
    std::vector<CParameter*> p = Parameters(r);
    auto* view = new (std::nothrow)
        CLoFiView(r.rect, r.editor, p.data(), int(p.size()), PresetOf(r), NodeOf(r), r.Bool("hiRes"),
                  r.Pointer<CMyImageList>("image"), r.Int("margin"), ColourValue(r, "lineColor"),
                  ColourValue(r, "lineColor2"), ColourValue(r, "backColor"), ColourValue(r, "frameColor"),
                  r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildCompressionView(const SElementRecord& r)
{
    // CCompressionView reads the entries as knee, threshold and ratio, in this order. Unlike the
    // lo-fi view it gets colour pointers, which it keeps for its lifetime.
    std::vector<CParameter*> p = Parameters(r);
    auto* view = new (std::nothrow)
        CCompressionView(r.rect, r.editor, r.Pointer<CMyImageList>("image"), Colour(r, "lineColor"),
                         Colour(r, "lineColor2"), Colour(r, "backColor"), Colour(r, "frameColor"),
                         Colour(r, "segmentColor"), Colour(r, "axisColor"), r.Bool("hiRes"), p.data(), int(p.size()),
                         PresetOf(r), NodeOf(r), r.Int("margin"), r.Text("tooltipTitle"), r.Text("tooltipText"),
                         r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildDriveView(const SElementRecord& r)
{
    // CDriveCurveView reads entries up to index 12: the initial level at 0, then end level and
    // shape pairs starting at 2, 5, 8 and 11.
    std::vector<CParameter*> p = Parameters(r);
    // The display's line is the element's second line colour and its fill the first; the axis
    // colour draws the centre cross.
    SDisplayColors c;
    c.line = Colour(r, "lineColor2");
    c.line2 = Colour(r, "lineColor");
    c.back = Colour(r, "backColor");
    c.frame = Colour(r, "frameColor");
    c.pointBack = Colour(r, "pointBackColor");
    // The point outline comes from "pointForeColor" on this element, whereas the key and
    // waveshaper curve views read "pointFrameColor".
    c.pointFrame = Colour(r, "pointForeColor");
    c.segment = Colour(r, "axisColor");
    // This constructor takes the image before the editor and the count before the array, unlike
    // the lo-fi one.
    auto* view = new (std::nothrow)
        CDriveCurveView(r.rect, r.Pointer<CMyImageList>("image"), r.editor, c, Macro(r, "pointRectSize"),
                        Macro(r, "lineWidth"), Macro(r, "graphLineWidth"), Macro(r, "roundRectRadius"),
                        r.Int("margin"), r.Bool("hiRes"), int(p.size()), p.data(), PresetOf(r), NodeOf(r),
                        r.Text("name"), r.Text("tooltipTitle"), r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildVocoderAnalysisView(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    // The colour attributes of this element end in "Name", and the foreground colour becomes the
    // bars. Parameter i drives band i; bands beyond the list's length are neither drawn nor
    // painted.
    auto* view = new (std::nothrow) CVocoderAnalyserView(
        r.rect, r.editor, p.data(), int(p.size()), PresetOf(r), NodeOf(r), ColourValue(r, "backColorName"),
        ColourValue(r, "foreColorName"), ColourValue(r, "frameColorName"), r.Text("tooltipTitle"),
        r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}

namespace
{
// Shared by the keyboard zone and key scaler builders. The two line colours go in straight order
// here, not swapped as in BuildDriveView, and the segment colour is left as SDisplayColors
// initialises it.
SDisplayColors KeyColours(const SElementRecord& r)
{
    SDisplayColors c;
    c.line = Colour(r, "lineColor");
    c.line2 = Colour(r, "lineColor2");
    c.back = Colour(r, "backColor");
    c.frame = Colour(r, "frameColor");
    c.pointFrame = Colour(r, "pointFrameColor");
    c.pointBack = Colour(r, "pointBackColor");
    return c;
}
}  // namespace

CView* BuildKeyboardZoneView(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    // The marker size falls back to 4 when the element gives none. Line widths, corner radius,
    // point size and text height go in as macro pointers, not as numbers read now.
    auto* view = new (std::nothrow) CKeyboardZoneView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), int(p.size()), p.data(), PresetOf(r), NodeOf(r),
        r.Int("markerSize", 4), Colour(r, "modulatorColor"), KeyColours(r), Colour(r, "octaveSeparatorColor"),
        Macro(r, "lineWidth"), Macro(r, "graphLineWidth"), Macro(r, "roundRectRadius"), Macro(r, "pointRectSize"),
        r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Pointer<CSkinStyleImpl>("textStyle"), Macro(r, "textHeight"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildKeyScalerView(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    // Much the same as the zone view, but with a source index ahead of the marker size and no text
    // height macro at the end.
    auto* view = new (std::nothrow) CKeyScalerView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), int(p.size()), p.data(), PresetOf(r), NodeOf(r),
        r.Int("sourceIndex"), r.Int("markerSize", 4), Colour(r, "modulatorColor"), KeyColours(r),
        Colour(r, "octaveSeparatorColor"), Macro(r, "lineWidth"), Macro(r, "graphLineWidth"),
        Macro(r, "roundRectRadius"), Macro(r, "pointRectSize"), r.Int("margin"), r.Bool("hiRes"),
        r.Text("tooltipTitle"), r.Text("tooltipText"), r.Pointer<CSkinStyleImpl>("textStyle"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildWaveshaperView(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    // Line width and corner radius are plain numbers here, with fallbacks of 2 and 4, so they are
    // fixed when the view is built, unlike the macros the curve view below receives.
    auto* view = new (std::nothrow) CWaveshaperView(
        r.rect, r.editor, p.data(), int(p.size()), PresetOf(r), NodeOf(r), r.Bool("hiRes"),
        r.Pointer<CMyImageList>("image"), Colour(r, "lineColor"), Colour(r, "lineColor2"), Colour(r, "backColor"),
        Colour(r, "frameColor"), Colour(r, "segmentColor"), Colour(r, "modulatorColor"), r.Float("lineWidth", 2.0f),
        r.Float("roundRectRadius", 4.0f), r.Int("margin"), r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildWaveshaperCurveView(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    // Filled by hand and not through KeyColours, because this view also needs the segment colour.
    SDisplayColors c;
    c.line = Colour(r, "lineColor");
    c.line2 = Colour(r, "lineColor2");
    c.back = Colour(r, "backColor");
    c.frame = Colour(r, "frameColor");
    c.pointBack = Colour(r, "pointBackColor");
    c.pointFrame = Colour(r, "pointFrameColor");
    // The axis colour draws the axes and the grid.
    c.segment = Colour(r, "axisColor");
    auto* view = new (std::nothrow) CWaveshaperCurveView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), int(p.size()), p.data(), PresetOf(r), NodeOf(r),
        Colour(r, "modulatorColor"), c, Macro(r, "textHeight"), Macro(r, "lineWidth"), Macro(r, "graphLineWidth"),
        Macro(r, "pointRectSize"), Macro(r, "roundRectRadius"), r.Int("margin"), r.Bool("hiRes"),
        r.Text("tooltipTitle"), r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildAdditiveOscView(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    // The node comes from the "@elementNode" value, not from "node" as in the other builders, so
    // NodeOf would look up the wrong key. No tooltip or name is passed to this view.
    auto* node = r.Pointer<CChunkInstance>("@elementNode");
    auto* view = new (std::nothrow) CAdditiveOscView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), int(p.size()), p.data(), PresetOf(r), node,
        r.Bool("hiRes"), Colour(r, "backColor"), Colour(r, "frameColor"), Colour(r, "lineColor"),
        Colour(r, "lineColor2"), Colour(r, "volumeBackColor"), Colour(r, "volumeFrameColor"),
        Colour(r, "modulatorColor"), r.Float("lineWidth", 2.0f), r.Float("roundRectRadius", 4.0f), r.Int("margin"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildVoiceModifierView(const SElementRecord& r)
{
    // The centre line takes the skin's axis colour when it gives one, else opaque white.
    const bool axis = r.xml && r.xml->Attribute("axisColor");
    const CColor centre = axis ? ColourValue(r, "axisColor") : CColor(255, 255, 255, 255);
    // This view is bound to the single "parameter" value and not to a list, so no parameter vector
    // is needed.
    auto* view = new (std::nothrow) CVoiceModifierView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), r.Pointer<CParameter>("parameter"), PresetOf(r),
        NodeOf(r), ColourValue(r, "lineColor"), ColourValue(r, "lineColor2"), ColourValue(r, "backColor"),
        ColourValue(r, "frameColor"), centre, r.Float("lineWidth", 2.0f), r.Float("roundRectRadius", 4.0f),
        r.Bool("hiRes"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildLFODualWaveformView(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    // The skin record is a local that gathers pointers, so the view has to copy the struct and may
    // not hold on to its address. The colours, macros and images it points to are not owned here.
    SLfoChooserSkin skin;
    skin.modulator = r.Pointer<SSkinColor>("modulatorColor");
    skin.back = r.Pointer<SSkinColor>("backColor");
    skin.frame = r.Pointer<SSkinColor>("frameColor");
    skin.line = r.Pointer<SSkinColor>("lineColor");
    skin.line2 = r.Pointer<SSkinColor>("lineColor2");
    skin.waveformSize = Macro(r, "waveformSize");
    skin.padding = Macro(r, "padding");
    skin.textHeight = Macro(r, "textHeight");
    skin.arrowPadding = Macro(r, "arrowPadding");
    skin.arrowSpacing = Macro(r, "arrowSpacing");
    skin.lineWidth = Macro(r, "lineWidth");
    skin.graphLineWidth = Macro(r, "graphLineWidth");
    skin.roundRectRadius = Macro(r, "roundRectRadius");
    skin.pointRectSize = Macro(r, "pointRectSize");
    skin.leftArrow = r.Pointer<CMyImageList>("leftArrowImage");
    skin.rightArrow = r.Pointer<CMyImageList>("rightArrowImage");
    skin.edit = r.Pointer<CMyImageList>("editImage");
    skin.random = r.Pointer<CMyImageList>("randomImage");
    // The fallbacks are 1 for the alignment, -1 for the source index and 4 for the marker size.
    // BuildKeyScalerView reads the same "sourceIndex" without giving a fallback, so a missing
    // attribute need not mean the same in both.
    auto* view = new (std::nothrow) CLFODualWaveformView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), int(p.size()), p.data(), PresetOf(r), NodeOf(r),
        r.Pointer<CSkinStyleImpl>("textStyle"), r.Int("horizontalAlignment", 1), r.Int("sourceIndex", -1),
        r.Int("markerSize", 4), skin, r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"),
        r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}
