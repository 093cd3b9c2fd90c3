/*
 * Turns element records from the skin into finished display views. RegisterDisplayBuilders ties
 * each element name to a builder, which reads colours, sizes and parameters from the record,
 * constructs the view and hands it to FinishDisplay for the shared closing steps. The pattern
 * element is the exception: for a sequencer node it passes the record on to a builder stored
 * through SetSequencerPatternBuilder. UnregisterDisplayBuilders undoes the registrations by
 * walking the name table, so that table and the registration list must name the same elements.
 */
#include "gui/displays/DisplayBuilders.h"

#include <new>
#include <vector>

#include "gui/displays/CurveView.h"
#include "gui/displays/EffectDisplayBuilders.h"
#include "gui/displays/EnvelopeViews.h"
#include "gui/displays/ResponseViews.h"
#include "gui/displays/StepPatternView.h"
#include "gui/displays/VoiceModifierViews.h"
#include "gui/displays/WaveshaperViews.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/BaseEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkTypes.h"

using namespace VSTGUI;

namespace
{
// A name added to RegisterDisplayBuilders belongs here as well, or UnregisterDisplayBuilders
// leaves its builder registered.
const char* const kNames[] = {"CFilterSpectrumView", "CEQ2View", "CEQ4View", "CChorusSpectrumView",
                              "CPhaserSpectrumView", "CCurveView", "CADSREnvelopeView", "CDAREnvelopeView",
                              "CGrainEnvelopeView", "CArpeggiatorView", "CLoFiView", "CCompressionView",
                              "CDriveView", "CVocoderAnalysisView", "CKeyboardZoneView", "CKeyScalerView",
                              "CWaveshaperView", "CWaveshaperCurveView", "CAdditiveOscView",
                              "CVoiceModifierView", "CLFODualWaveformView"};

// Returns a reference so that the setter can assign the one slot that BuildPatternView reads. It
// is null until a builder is set.
ElementBuildFunction& SequencerPatternBuilder()
{
    static ElementBuildFunction builder = nullptr;
    return builder;
}

// Hands on the record's pointer, not a copy of the colour, so a view that stores it depends on the
// lifetime of the object behind it.
const CColor* Colour(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinColor>(name);
}
// Gives the macro itself instead of a number, which leaves it to the receiver to read its value.
const ISkinMacro* Macro(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinMacro>(name);
}

// The record's parameter list; entries that found nothing stay null.
std::vector<CParameter*> Parameters(const SElementRecord& r)
{
    // Null entries are kept because views receive a plain array, and dropping one would shift
    // every later parameter to a wrong index. A record without the list gives an empty vector. The
    // vector belongs to the calling builder and ends with it, so the array is valid only during
    // the view's construction.
    std::vector<CParameter*> out;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* p : v->list)
            out.push_back(static_cast<CParameter*>(const_cast<void*>(p)));
    return out;
}

SFrequencyDisplayColors FrequencyColours(const SElementRecord& r)
{
    SFrequencyDisplayColors c;
    c.line = Colour(r, "lineColor");
    c.line2 = Colour(r, "lineColor2");
    c.back = Colour(r, "backColor");
    c.frame = Colour(r, "frameColor");
    c.grid = Colour(r, "gridColor");
    c.axis = Colour(r, "axisColor");
    c.pointBack = Colour(r, "pointBackColor");
    c.pointFrame = Colour(r, "pointFrameColor");
    c.modulator = Colour(r, "modulatorColor");
    return c;
}

// Where a key is missing, the numbers for decibels, spacing and label width fall back to the
// values the settings struct starts with, passed in here as defaults.
SFrequencyDisplaySettings FrequencySettings(const SElementRecord& r)
{
    SFrequencyDisplaySettings s;
    s.maxDb = r.Int("maxResponseDb", s.maxDb);
    s.minDb = r.Int("minResponseDb", s.minDb);
    s.dbSpacing = r.Int("ySpacing", s.dbSpacing);
    s.axisTextStyle = r.Pointer<CSkinStyleImpl>("axisTextStyle");
    s.semitoneSpacing = r.Int("xSpacing", s.semitoneSpacing);
    s.labelWidth = r.Int("yAxisWidth", s.labelWidth);
    s.pointSize = Macro(r, "pointRectSize");
    // Looked up first because the axis must show when the record says nothing about it; only a
    // present entry can turn it off.
    s.showAxis = r.Find("showAxis") ? r.Bool("showAxis") : true;
    s.lineWidth = Macro(r, "lineWidth");
    s.graphLineWidth = Macro(r, "graphLineWidth");
    s.cornerRadius = Macro(r, "roundRectRadius");
    s.bottomReserve = r.Int("textHeight", 0);
    return s;
}

// Serves the five spectrum and equaliser views, which must therefore keep the same constructor
// signature.
template <class View>
CView* BuildFrequencyView(const SElementRecord& r)
{
    std::vector<CParameter*> parameters = Parameters(r);
    auto* view = new (std::nothrow)
        View(r.rect, r.editor, r.Pointer<CMyImageList>("image"), FrequencyColours(r), FrequencySettings(r),
             r.Bool("hiRes"), parameters.data(), int(parameters.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
             r.Pointer<CChunkInstance>("node"), r.Int("margin"), r.Text("tooltipTitle"), r.Text("tooltipText"),
             r.Text("name"));
    // A failed allocation gives null, which must not reach FinishDisplay because that calls
    // methods on the view at once.
    return view ? FinishDisplay(view, r) : nullptr;
}
// Unlike most displays here, this one binds a single parameter instead of a list. The second line
// colour comes before the first in the constructor, and as all four colours share one type, the
// compiler would not notice a swap. The radius key is "roundedRectRadius", while the other
// builders in this file read "roundRectRadius".
CView* BuildCurveView(const SElementRecord& r)
{
    // Pixel sizes come scaled by the skin; the radius is cut to whole pixels.
    auto* view = new (std::nothrow)
        CCurveView(r.rect, r.editor, r.Pointer<CMyImageList>("image"), r.Pointer<CParameter>("parameter"),
                   r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"),
                   Colour(r, "lineColor2"), Colour(r, "lineColor"), Colour(r, "backColor"), Colour(r, "frameColor"),
                   r.Bool("reverseDisplay"), r.Bool("analogEnvelope"), r.Float("lineWidth", 2.0f), r.Int("margin"),
                   int(r.Float("roundedRectRadius", 2.0f)), r.Bool("hiRes"), r.Text("tooltipTitle"),
                   r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
// The label gap is an argument because the callers differ: stage envelopes may take it from the
// record, the grain envelope always uses 10. "textHeight" is read as a macro here, but as a whole
// number for the frequency views.
SEnvelopeViewStyle EnvelopeStyle(const SElementRecord& r, int labelGap)
{
    SEnvelopeViewStyle s;
    s.colors.line = Colour(r, "lineColor");
    s.colors.line2 = Colour(r, "lineColor2");
    s.colors.back = Colour(r, "backColor");
    s.colors.frame = Colour(r, "frameColor");
    s.colors.pointBack = Colour(r, "pointBackColor");
    s.colors.pointFrame = Colour(r, "pointFrameColor");
    s.colors.segment = Colour(r, "segmentColor");
    s.modulator = Colour(r, "modulatorColor");
    s.pointSize = Macro(r, "pointRectSize");
    s.lineWidth = Macro(r, "lineWidth");
    s.graphLineWidth = Macro(r, "graphLineWidth");
    s.cornerRadius = Macro(r, "roundRectRadius");
    s.textHeight = Macro(r, "textHeight");
    s.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    s.dotRadius = r.Int("markerSize", 4);
    s.labelGap = labelGap;
    return s;
}

// Both stage envelopes share this constructor signature, including the source index that the grain
// envelope does without.
template <class View>
CView* BuildStageEnvelope(const SElementRecord& r)
{
    std::vector<CParameter*> parameters = Parameters(r);
    // The ADSR view's gap follows the skin's scale; the DAR view's stays 10 pixels.
    const int gap = r.Find("textSpacing") ? r.Int("textSpacing") : 10;
    auto* view = new (std::nothrow)
        View(r.rect, r.editor, r.Pointer<CMyImageList>("image"), parameters.data(), int(parameters.size()),
             r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"), r.Int("sourceIndex"),
             EnvelopeStyle(r, gap), r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"), r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}

// Separate from the template above because this view takes an octave separator colour and no
// source index.
CView* BuildGrainEnvelope(const SElementRecord& r)
{
    std::vector<CParameter*> parameters = Parameters(r);
    auto* view = new (std::nothrow) CGrainEnvelopeView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), parameters.data(), int(parameters.size()),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"), EnvelopeStyle(r, 10),
        Colour(r, "octaveSeparatorColor"), r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"),
        r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}
// One element serves both pattern views: an arpeggiator node gets the arpeggiator's view here, a
// sequencer node the view the library above entered.
CView* BuildPatternView(const SElementRecord& r)
{
    auto* node = r.Pointer<CChunkInstance>("node");
    // A null node falls through to the arpeggiator view. For a sequencer node without a stored
    // builder the element yields no view. The stored builder's result is returned as it is, so
    // that builder also has to do the work of FinishDisplay.
    if (node && node->GetChunkType() == CT_SEQUENCER)
        return SequencerPatternBuilder() ? SequencerPatternBuilder()(r) : nullptr;
    std::vector<CParameter*> parameters = Parameters(r);
    auto* view = new (std::nothrow) CArpPatternView(
        r.rect, r.editor, parameters.data(), int(parameters.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
        node, StepPatternColours(r), StepPatternSettings(r), r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
}  // namespace

// Outside the unnamed namespace, like the settings below, so that a sequencer builder in another
// library can read the same record keys.
SStepPatternColours StepPatternColours(const SElementRecord& r)
{
    SStepPatternColours c;
    c.whiteKey = Colour(r, "whiteKeyColor");
    c.blackKey = Colour(r, "blackKeyColor");
    c.scaleKey = Colour(r, "scaleKeyColor");
    c.highlight = Colour(r, "highlightColor");
    c.stepGrid = Colour(r, "stepGridColor");
    c.volumeFore = Colour(r, "stepVolumeForeColor");
    c.volumeFrame = Colour(r, "stepVolumeFrameColor");
    c.volumeBack = Colour(r, "stepVolumeBackColor");
    c.noteFore = Colour(r, "stepNoteForeColor");
    c.noteFrame = Colour(r, "stepNoteFrameColor");
    c.noteBack = Colour(r, "stepNoteBackColor");
    c.back = Colour(r, "backColor");
    c.frame = Colour(r, "frameColor");
    return c;
}

// Missing entries give a piano roll with 8 steps per page, a 30 by 10 note text and no velocity
// area. Line width and radius are read as plain numbers here, not as macros as in the frequency
// and envelope views.
SStepPatternSettings StepPatternSettings(const SElementRecord& r)
{
    SStepPatternSettings s;
    s.showPianoRoll = r.Find("showPianoRoll") ? r.Bool("showPianoRoll") : true;
    s.stepsPerPage = r.Int("maxStepsPerPage", 8);
    s.textWidth = r.Int("stepNoteTextWidth", 30);
    s.textHeight = r.Int("stepNoteTextHeight", 10);
    s.velocityHeight = r.Int("velocityHeight", 0);
    s.textStyle = r.Pointer<CSkinStyleImpl>("stepNoteTextStyle");
    s.lineWidth = r.Float("lineWidth", 2.0f);
    s.radius = r.Float("roundRectRadius", 4.0f);
    return s;
}

// Replaces any earlier builder; passing null empties the slot, which UnregisterDisplayBuilders
// leaves untouched.
void SetSequencerPatternBuilder(ElementBuildFunction builder)
{
    SequencerPatternBuilder() = builder;
}

// The record's flags fix the order around Init. Anchors are set exactly once, before or after it,
// even if Init itself is skipped. Transparency is set at most once. With anchorsBeforeInit and
// transparencyAfterInit both on, the order is anchors, Init, transparency. The view must not be
// null.
CView* FinishDisplay(CBaseControl* view, const SElementRecord& r)
{
    if (r.setTransparency && !r.transparencyAfterInit)
        view->setTransparency(r.transparent);
    if (r.anchorsBeforeInit)
        view->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    if (r.callInit)
        view->Init();
    if (!r.anchorsBeforeInit)
        view->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    if (r.setTransparency && r.transparencyAfterInit)
        view->setTransparency(r.transparent);
    // Registration comes last, so the editor learns of the view only after its setup is complete.
    // An empty id or a missing editor skips it.
    if (!r.id.empty() && r.editor)
        r.editor->RegisterView(r.id.c_str(), view);
    return view;
}

// The table is static, so the caller must not free it. It has no end marker, which makes the count
// the only way to know its length; a null count is accepted.
const char* const* GetDisplayBuilderNames(int* count)
{
    if (count)
        *count = int(sizeof(kNames) / sizeof(kNames[0]));
    return kNames;
}

// Each name registered here must also stand in kNames.
void RegisterDisplayBuilders()
{
    RegisterElementBuilder("CFilterSpectrumView", SElementBuilder {BuildFrequencyView<CFilterSpectrumView>, nullptr});
    RegisterElementBuilder("CEQ2View", SElementBuilder {BuildFrequencyView<CEQ2View>, nullptr});
    RegisterElementBuilder("CEQ4View", SElementBuilder {BuildFrequencyView<CEQ4View>, nullptr});
    RegisterElementBuilder("CChorusSpectrumView", SElementBuilder {BuildFrequencyView<CChorusSpectrumView>, nullptr});
    RegisterElementBuilder("CPhaserSpectrumView", SElementBuilder {BuildFrequencyView<CPhaserSpectrumView>, nullptr});
    RegisterElementBuilder("CCurveView", SElementBuilder {BuildCurveView, nullptr});
    RegisterElementBuilder("CADSREnvelopeView", SElementBuilder {BuildStageEnvelope<CADSREnvelopeView>, nullptr});
    RegisterElementBuilder("CDAREnvelopeView", SElementBuilder {BuildStageEnvelope<CDAREnvelopeView>, nullptr});
    RegisterElementBuilder("CGrainEnvelopeView", SElementBuilder {BuildGrainEnvelope, nullptr});
    // The element name differs from the class built: BuildPatternView creates a CArpPatternView or
    // calls the stored sequencer builder, depending on the node.
    RegisterElementBuilder("CArpeggiatorView", SElementBuilder {BuildPatternView, nullptr});
    RegisterElementBuilder("CLoFiView", SElementBuilder {BuildLoFiView, nullptr});
    RegisterElementBuilder("CCompressionView", SElementBuilder {BuildCompressionView, nullptr});
    RegisterElementBuilder("CDriveView", SElementBuilder {BuildDriveView, nullptr});
    RegisterElementBuilder("CVocoderAnalysisView", SElementBuilder {BuildVocoderAnalysisView, nullptr});
    RegisterElementBuilder("CKeyboardZoneView", SElementBuilder {BuildKeyboardZoneView, nullptr});
    RegisterElementBuilder("CKeyScalerView", SElementBuilder {BuildKeyScalerView, nullptr});
    RegisterElementBuilder("CWaveshaperView", SElementBuilder {BuildWaveshaperView, nullptr});
    RegisterElementBuilder("CWaveshaperCurveView", SElementBuilder {BuildWaveshaperCurveView, nullptr});
    RegisterElementBuilder("CAdditiveOscView", SElementBuilder {BuildAdditiveOscView, nullptr});
    RegisterElementBuilder("CVoiceModifierView", SElementBuilder {BuildVoiceModifierView, nullptr});
    RegisterElementBuilder("CLFODualWaveformView", SElementBuilder {BuildLFODualWaveformView, nullptr});
    RegisterWaveshaperEditor();
    RegisterVoiceModifiersEditor();
}

void UnregisterDisplayBuilders()
{
    int count = 0;
    const char* const* names = GetDisplayBuilderNames(&count);
    for (int i = 0; i < count; ++i)
        UnregisterElementBuilder(names[i]);
    // Editor creators are keyed by chunk type, not by element name, so the loop above does not
    // reach them and they are cleared one by one.
    SetEditorCreator(CT_WAVESHAPER, nullptr);
    SetEditorCreator(CT_VOICE_MODIFIERS_EDITOR, nullptr);
}
