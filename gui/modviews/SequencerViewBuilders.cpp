/*
 * Turns the element records of a skin into sequencer, envelope, noise and key range views. A
 * builder reads colours, sizes and object pointers from the record into the view's style,
 * allocates the view without throwing and lets FinishDisplay complete it, or returns null when the
 * allocation fails. Most views here address parameters by fixed position, so their lists are
 * brought to a set length first. Registration enters the builders in the element factory by name,
 * except for the pattern view, which goes in through a separate hook. Removal walks the same name
 * table, so table and registrations have to agree.
 */
#include "gui/modviews/SequencerViewBuilders.h"

#include <new>
#include <vector>

#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/EnvelopeViews.h"
#include "gui/modviews/MasterSequencer.h"
#include "gui/modviews/MultistageEnvelopeView.h"
#include "gui/modviews/NoiseView.h"
#include "gui/modviews/StepLfoView.h"
#include "gui/modviews/PatternKeyView.h"
#include "gui/modviews/SeqPatternView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"

using namespace VSTGUI;

namespace
{
// UnregisterSequencerViewBuilders removes exactly these names, so an element registered below
// needs its name here too. The pattern view is left out because SetSequencerPatternBuilder
// installs it. The last name is served by CSequencerLFOView, whose isTypeOf answers to both names.
const char* const kNames[] = {"CPatternKeyView", "CNoiseView", "CMasterSequenceView", "CMultistageEnvelopeView",
                              "CMultistageLFOView"};

// Collects the record's parameters in the order the skin lists them, as that order decides which
// slot of a view each one fills. A record without the entry gives an empty vector. The list stores
// untyped const pointers, so its entries must really be CParameter objects for the cast to hold.
std::vector<CParameter*> RecordParameters(const SElementRecord& r)
{
    std::vector<CParameter*> out;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* p : v->list)
            out.push_back(static_cast<CParameter*>(const_cast<void*>(p)));
    return out;
}
// Hands out the skin's colour object itself, for styles that keep a pointer, where ColourValue
// gives a plain colour.
const CColor* Colour(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinColor>(name);
}
// A colour the record holds as a value; transparent when absent.
CColor ColourValue(const SElementRecord& r, const char* name)
{
    // An entry of another kind, such as a number, is treated like a missing one, since its colour
    // field would mean nothing.
    const SSkinValue* v = r.Find(name);
    return v && v->kind == SSkinValue::kColorValue ? v->color : CColor(0, 0, 0, 0);
}

// Unlike the other builders here, this one takes a single parameter instead of a list, and its
// colours go into the view's settings as values. Sizes missing from the record fall back to the
// defaults given, for example 16 steps per page and rows of height 20.
CView* BuildMasterSequenceView(const SElementRecord& r)
{
    SMasterSequenceColours c;
    c.highlight = ColourValue(r, "highlightColor");
    c.stepGrid = ColourValue(r, "stepGridColor");
    c.volumeFore = ColourValue(r, "stepVolumeForeColor");
    c.volumeFrame = ColourValue(r, "stepVolumeFrameColor");
    c.volumeBack = ColourValue(r, "stepVolumeBackColor");
    c.noteFore = ColourValue(r, "stepNoteForeColor");
    c.noteFrame = ColourValue(r, "stepNoteFrameColor");
    c.noteBack = ColourValue(r, "stepNoteBackColor");
    c.back = ColourValue(r, "backColor");
    c.frame = ColourValue(r, "frameColor");
    SMasterSequenceSettings s;
    s.stepsPerPage = r.Int("maxStepsPerPage", 16);
    s.textWidth = r.Int("textWidth", 40);
    s.rowHeight = r.Int("textHeight", 20);
    s.padding = r.Int("itemSpacing", 4);
    s.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    s.bypassImage = r.Pointer<CMyImageList>("bypassImage");
    s.soloImage = r.Pointer<CMyImageList>("soloImage");
    s.lineWidth = r.Float("lineWidth", 2.0f);
    // The corner radius is fixed here, so a skin can't change it.
    s.radius = 4.0f;
    auto* view = new (std::nothrow) CMasterSequenceView(
        r.rect, r.editor, r.Pointer<CParameter>("parameter"), r.Pointer<CComplexMidiSynthPreset>("preset"),
        r.Pointer<CChunkInstance>("node"), c, s, r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildMultistageEnvelopeView(const SElementRecord& r)
{
    std::vector<CParameter*> parameters = RecordParameters(r);
    // Missing parameters become null and surplus ones are cut, so the view can index every slot up
    // to kParameterCount but has to test the entry for null. The vector dies when the builder
    // returns, so the view must take the pointers over in its constructor and can't keep data().
    parameters.resize(CMultistageEnvelopeView::kParameterCount, nullptr);
    SEnvelopeViewStyle s;
    s.colors.line = Colour(r, "lineColor");
    s.colors.line2 = Colour(r, "lineColor2");
    s.colors.back = Colour(r, "backColor");
    s.colors.frame = Colour(r, "frameColor");
    s.colors.pointBack = Colour(r, "pointBackColor");
    s.colors.pointFrame = Colour(r, "pointFrameColor");
    s.colors.segment = Colour(r, "segmentColor");
    s.colors.loopLine = Colour(r, "loopLineColor");
    s.colors.loopBack = Colour(r, "loopBackColor");
    s.modulator = Colour(r, "modulatorColor");
    // Sizes given as macros are passed on as objects, not as numbers, so the view reads their
    // value when it needs it.
    s.pointSize = r.Pointer<SSkinMacro>("pointRectSize");
    s.lineWidth = r.Pointer<SSkinMacro>("lineWidth");
    s.graphLineWidth = r.Pointer<SSkinMacro>("graphLineWidth");
    s.cornerRadius = r.Pointer<SSkinMacro>("roundRectRadius");
    s.textHeight = r.Pointer<SSkinMacro>("textHeight");
    s.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    s.dotRadius = r.Int("markerSize", 4);
    // The gap of 10 applies only if the record has no such entry; a skin that states 0 gets 0.
    s.labelGap = r.Find("textSpacing") ? r.Int("textSpacing") : 10;
    auto* view = new (std::nothrow) CMultistageEnvelopeView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), parameters.data(), int(parameters.size()),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"), r.Int("sourceIndex"), s,
        r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"), r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}

// Has the same signature as the other builders but isn't entered by name. Its colours and settings
// come from the shared step pattern helpers, so changes there reach this view as well.
CView* BuildSeqPatternView(const SElementRecord& r)
{
    std::vector<CParameter*> parameters = RecordParameters(r);
    parameters.resize(CSeqPatternView::kParameterCount, nullptr);
    auto* view = new (std::nothrow) CSeqPatternView(
        r.rect, r.editor, parameters.data(), int(parameters.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
        r.Pointer<CChunkInstance>("node"), StepPatternColours(r), StepPatternSettings(r), r.Text("tooltipTitle"),
        r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildPatternKeyView(const SElementRecord& r)
{
    std::vector<CParameter*> parameters = RecordParameters(r);
    // The count passed to the constructor below is a literal 2, so the two numbers must change
    // together. The padding keeps both slots readable when the skin names fewer parameters.
    parameters.resize(2, nullptr);
    SPatternKeyColours c;
    c.blackKey = ColourValue(r, "blackKeyColor");
    c.whiteKey = ColourValue(r, "whiteKeyColor");
    c.highlight = ColourValue(r, "highLightColor");
    c.pattern = ColourValue(r, "patternColor");
    auto* view = new (std::nothrow) CPatternKeyView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), 2, parameters.data(),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"), c, r.Bool("hiRes"),
        r.Text("tooltipTitle"), r.Text("tooltipText"), r.Pointer<CSkinStyleImpl>("textStyle"), r.Int("noteWidth", 12),
        r.Int("startNote", 0));
    return view ? FinishDisplay(view, r) : nullptr;
}

CView* BuildNoiseView(const SElementRecord& r)
{
    // This list keeps the length the skin gave it, with no null padding, and the view learns that
    // length from the count argument.
    std::vector<CParameter*> parameters = RecordParameters(r);
    SNoiseViewStyle s;
    s.line = Colour(r, "lineColor");
    s.line2 = Colour(r, "lineColor2");
    s.back = Colour(r, "backColor");
    s.frame = Colour(r, "frameColor");
    s.axis = Colour(r, "axisColor");
    s.lineWidth = r.Pointer<SSkinMacro>("lineWidth");
    s.graphLineWidth = r.Pointer<SSkinMacro>("graphLineWidth");
    s.cornerRadius = r.Pointer<SSkinMacro>("roundRectRadius");
    auto* view = new (std::nothrow) CNoiseView(
        r.rect, r.editor, parameters.data(), int(parameters.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
        r.Pointer<CChunkInstance>("node"), r.Bool("hiRes"), r.Pointer<CMyImageList>("image"), s,
        r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
// Builds the view for the element name CMultistageLFOView. The record uses much the same entry
// names as the multistage envelope, so a skin can style both alike.
CView* BuildStepLfoView(const SElementRecord& r)
{
    std::vector<CParameter*> parameters = RecordParameters(r);
    // The view finds a step's values by arithmetic on the index, so the list has to span the whole
    // layout even where the skin leaves parameters out.
    parameters.resize(CSequencerLFOView::kParameterCount, nullptr);
    SStepLfoViewStyle s;
    s.colors.line = Colour(r, "lineColor");
    s.colors.line2 = Colour(r, "lineColor2");
    s.colors.back = Colour(r, "backColor");
    s.colors.frame = Colour(r, "frameColor");
    s.colors.pointBack = Colour(r, "pointBackColor");
    s.colors.pointFrame = Colour(r, "pointFrameColor");
    s.colors.segment = Colour(r, "segmentColor");
    s.colors.loopLine = Colour(r, "loopLineColor");
    s.colors.loopBack = Colour(r, "loopBackColor");
    s.modulator = Colour(r, "modulatorColor");
    s.pointSize = r.Pointer<SSkinMacro>("pointRectSize");
    s.lineWidth = r.Pointer<SSkinMacro>("lineWidth");
    s.graphLineWidth = r.Pointer<SSkinMacro>("graphLineWidth");
    s.cornerRadius = r.Pointer<SSkinMacro>("roundRectRadius");
    s.textHeight = r.Pointer<SSkinMacro>("textHeight");
    s.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    // The view raises this to at least 3, so smaller sizes in a skin have no effect.
    s.markerRadius = r.Int("markerSize", 4);
    auto* view = new (std::nothrow) CSequencerLFOView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), parameters.data(), int(parameters.size()),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"), r.Int("sourceIndex"), s,
        r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"), r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}
} // namespace

// The table is static, so the caller must not free it. It has no terminating null, which makes the
// count the only way to know its end; a caller that doesn't need it may pass null.
const char* const* GetSequencerViewBuilderNames(int* count)
{
    if (count)
        *count = int(sizeof(kNames) / sizeof(kNames[0]));
    return kNames;
}

// Each name registered here has its entry in kNames, and the pattern view and the master
// sequencer's editor go in through calls of their own.
void RegisterSequencerViewBuilders()
{
    SetSequencerPatternBuilder(BuildSeqPatternView);
    RegisterElementBuilder("CPatternKeyView", SElementBuilder {BuildPatternKeyView, nullptr});
    RegisterElementBuilder("CNoiseView", SElementBuilder {BuildNoiseView, nullptr});
    RegisterElementBuilder("CMasterSequenceView", SElementBuilder {BuildMasterSequenceView, nullptr});
    RegisterElementBuilder("CMultistageEnvelopeView", SElementBuilder {BuildMultistageEnvelopeView, nullptr});
    RegisterElementBuilder("CMultistageLFOView", SElementBuilder {BuildStepLfoView, nullptr});
    RegisterMasterSequencerEditor();
}

void UnregisterSequencerViewBuilders()
{
    // Null takes the pattern builder out again, because it was set through a hook and has no name
    // to unregister.
    SetSequencerPatternBuilder(nullptr);
    int count = 0;
    const char* const* names = GetSequencerViewBuilderNames(&count);
    // Walking the table instead of repeating the names keeps removal in step with registration.
    for (int i = 0; i < count; ++i)
        UnregisterElementBuilder(names[i]);
}
