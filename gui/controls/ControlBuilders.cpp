/*
 * Turns element records read from a skin into live controls. Table pairs each element name with a
 * builder function, and registration, removal and the name list all walk that one table, so a new
 * element needs a function and a row there. A builder looks up its values by name in the record,
 * passes them to the control's constructor in that class's own argument order, and ends with
 * FinishControl. List items and page bindings are added between construction and FinishControl, so
 * that they are in place when Init runs.
 */
#include "gui/controls/ControlBuilders.h"

#include "gui/controls/Buttons.h"
#include "gui/controls/Dropdown.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/Labels.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/PianoKeyView.h"
#include "gui/controls/TextBox.h"
#include "gui/controls/TreeView.h"
#include "gui/controls/XYView.h"
#include "gui/framework/MultiView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ParameterValueList.h"

#include <functional>
#include <string>
#include <utility>

using namespace VSTGUI;

namespace
{
using Build = std::function<CView*(const SElementRecord&)>;

// The record is asked for a CView, and the run-time cast turns a null pointer or another kind of
// view into null. BuildGroupButton depends on that null to skip its page binding.
CMultiView* MultiViewOf(const SElementRecord& r)
{
    return dynamic_cast<CMultiView*>(r.Pointer<CView>("multiView"));
}

// The SSkinColor pointer converts implicitly to a CColor pointer. No colour is copied here: the
// control receives the address of the object the record points to, not a value.
const CColor* ColorOf(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinColor>(name);
}

CSkinStyleImpl* StyleOf(const SElementRecord& r, const char* name)
{
    return r.Pointer<CSkinStyleImpl>(name);
}

// The default name serves controls with one picture. A control with a second one asks for it by
// its own name, as BuildSlider does with handleImageId and BuildBankListbox with playImage.
CMyImageList* ImageOf(const SElementRecord& r, const char* name = "image")
{
    return r.Pointer<CMyImageList>(name);
}

// The five arguments that many control constructors start with, in their fixed order. It expands
// to uses of a variable called r, so each builder has to name its record that way. Constructors
// that want the image earlier or have no single parameter, such as those of CLabelView and
// CXYView, spell the arguments out instead.
#define VELMORA_COMMON r.rect, r.editor, r.parameter, r.Pointer<CComplexMidiSynthPreset>("preset"), r.node

// Arguments are matched to the constructor by position alone. The four radius and width values are
// neighbours of the same type, so swapping two lookups would still compile and only show up as a
// wrongly drawn knob.
CView* BuildKnob(const SElementRecord& r)
{
    auto* knob = new CMultiKnob(VELMORA_COMMON, ImageOf(r), ColorOf(r, "modulatorColor"),
                                ColorOf(r, "highlightSkinColor"), r.Bool("alwaysFine"), r.Int("innerRadius"),
                                r.Int("outerRadius"), r.Int("ringWidth"), r.Int("markerRadius"),
                                r.Bool("changeValueOnMouseUp"), r.Text("tooltipTitle"), r.Text("tooltipText"),
                                r.Text("name"));
    FinishControl(knob, r);
    return knob;
}

// The handle picture comes before the default picture in the argument list; both have the same
// pointer type, so the compiler can't catch an exchange. The two offsets are packed into one
// point: offsetX 3 and offsetY 5 become CPoint(3, 5).
CView* BuildSlider(const SElementRecord& r)
{
    auto* slider = new CSliderControl(
        VELMORA_COMMON, r.Int("minimumPosition"), r.Int("maximumPosition"), ImageOf(r, "handleImageId"), ImageOf(r),
        ColorOf(r, "modulatorColor"), ColorOf(r, "highlightSkinColor"), r.Int("barWidth"), r.Int("markerSize"),
        r.Int("cornerRadius"), r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"),
        CPoint(r.Int("offsetX"), r.Int("offsetY")), r.Int("styleFlags"));
    FinishControl(slider, r);
    return slider;
}

// Channel and controller numbers are narrowed to 16 bits because the record yields plain integers.
// The status lookup carries 11 as its fallback, so an element that leaves it out still gets a
// definite value.
CView* BuildMidiSlider(const SElementRecord& r)
{
    auto* slider = new CMidiSlider(VELMORA_COMMON, static_cast<int16_t>(r.Int("channelNumber")),
                                   static_cast<int16_t>(r.Int("controllerNumber")), r.Int("status", 11),
                                   r.Int("minimumPosition"), r.Int("maximumPosition"), ImageOf(r, "handleImageId"),
                                   ImageOf(r), r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"),
                                   CPoint(r.Int("offsetX"), r.Int("offsetY")), r.Int("styleFlags"));
    FinishControl(slider, r);
    return slider;
}

CView* BuildTriState(const SElementRecord& r)
{
    auto* b = new CTriStateButton(VELMORA_COMMON, ImageOf(r), r.Int("margin"), r.Text("firstText"),
                                  r.Text("secondText"), r.Text("thirdText"), StyleOf(r, "firstStyle"),
                                  StyleOf(r, "secondStyle"), StyleOf(r, "thirdStyle"));
    FinishControl(b, r);
    return b;
}

// The multi-view goes straight into the constructor and may be null. No page is bound here, unlike
// in BuildGroupButton, where the builder makes the binding itself. The fallback of 1 for onValue
// keeps the on state apart from an offValue of 0 when the skin names neither.
CView* BuildOnOff(const SElementRecord& r)
{
    auto* b = new COnOffButton2(VELMORA_COMMON, ImageOf(r), MultiViewOf(r), r.Float("offValue"),
                                r.Float("onValue", 1.0f), r.Text("text"), StyleOf(r, "offStyle"),
                                StyleOf(r, "onStyle"), r.Int("zero"), r.Text("tooltipTitle"), r.Text("tooltipText"),
                                r.Text("name"), r.Int("margin"));
    FinishControl(b, r);
    return b;
}

CView* BuildGroupButton(const SElementRecord& r)
{
    // Looked up once and kept, because it is needed both as a constructor argument and for the
    // page binding below.
    CMultiView* multiView = MultiViewOf(r);
    auto* b = new CGroupButton(VELMORA_COMMON, ImageOf(r), r.Int("margin"), r.Float("groupButtonIndex"),
                               r.Text("modulationSourceId"), r.Text("text"), StyleOf(r, "normalStyle"),
                               StyleOf(r, "selectedStyle"), multiView, r.Text("tooltipTitle"), r.Text("tooltipText"),
                               r.Text("name"));
    // Anchors are set here ahead of the page binding, whatever anchorsBeforeInit says.
    // FinishControl sets the same values again at its usual point, which leaves the result
    // unchanged.
    b->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    // Ties this button's group value to a page of the multi-view. With groupButtonIndex 2 and
    // multiViewIndex 1, the value 2 is bound to page 1. The index is read as a float because the
    // constructor is given it in that form, and is cut to an integer for the binding.
    if (multiView)
        multiView->BindControl(b, static_cast<int32_t>(r.Float("groupButtonIndex")), r.Int("multiViewIndex"));
    FinishControl(b, r);
    return b;
}

CView* BuildUpDown(const SElementRecord& r)
{
    auto* b = new CUpDownButton(VELMORA_COMMON, ImageOf(r), r.Float("increment"), StyleOf(r, "backgroundStyle"),
                                StyleOf(r, "pressedStyle"), r.Int("margin"), r.Text("tooltipTitle"),
                                r.Text("tooltipText"), r.Text("name"), MultiViewOf(r));
    FinishControl(b, r);
    return b;
}

CView* BuildPushButton(const SElementRecord& r)
{
    auto* b = new CPushButton(VELMORA_COMMON, ImageOf(r), r.Text("text"), StyleOf(r, "offStyle"),
                              StyleOf(r, "onStyle"), r.Float("alpha", 1.0f), r.Bool("closesDialog"),
                              r.Int("dialogReturnValue"), r.Text("tooltipTitle"), r.Text("tooltipText"),
                              r.Text("name"));
    FinishControl(b, r);
    return b;
}

// Here texts is a list of strings, taken from the record entry itself, and a missing entry becomes
// an empty vector. BuildMultiLineLabel reads an entry of the same name as one single string, so
// the two elements can't share a record layout.
CView* BuildMultiLabel(const SElementRecord& r)
{
    const SSkinValue* texts = r.Find("texts");
    auto* l = new CMultiLabel(VELMORA_COMMON, texts ? texts->texts : std::vector<std::string> {},
                              StyleOf(r, "textStyle"), r.Int("horizontalAlignment", 1), r.Int("verticalAlignment", 1),
                              ImageOf(r));
    FinishControl(l, r);
    return l;
}

CView* BuildMultiLineLabel(const SElementRecord& r)
{
    auto* l = new CMultiLineLabel(VELMORA_COMMON, r.Text("texts"), r.Pointer<SSkinMacro>("lineHeight"),
                                  r.Int("columns", 1), StyleOf(r, "textStyle"), ImageOf(r), r.Text("tooltipTitle"),
                                  r.Text("tooltipText"), r.Text("name"));
    FinishControl(l, r);
    return l;
}

// The at sign is part of the two lookup names, @text and @separator, and has to match the record's
// keys exactly. The separator arrives as an integer and is narrowed to one character.
CView* BuildTextLabel(const SElementRecord& r)
{
    auto* l = new CLabelView(r.rect, r.editor, ImageOf(r), r.parameter, r.Pointer<CComplexMidiSynthPreset>("preset"),
                             r.node, StyleOf(r, "textStyle"), r.Text("@text"),
                             static_cast<char>(r.Int("@separator")), r.Bool("multiLine"),
                             r.Pointer<SSkinMacro>("lineHeight"), r.Int("horizontalAlignment", 1),
                             r.Int("verticalAlignment", 1), r.Text("name"));
    FinishControl(l, r);
    return l;
}

CView* BuildProgressLabel(const SElementRecord& r)
{
    auto* l = new CProgressLabelView(r.rect, r.editor, ImageOf(r), r.parameter,
                                     r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, StyleOf(r, "textStyle"),
                                     r.Text("name"));
    FinishControl(l, r);
    return l;
}

CView* BuildResizeView(const SElementRecord& r)
{
    auto* v = new CResizeView(r.rect, r.editor, ImageOf(r), r.parameter, r.Pointer<CComplexMidiSynthPreset>("preset"),
                              r.node, r.Pointer<SSkinColor>("highlightSkinColor"), r.Int("resizeType"),
                              r.Text("tooltipTitle"), r.Text("tooltipText"));
    FinishControl(v, r);
    return v;
}

// The list made here passes to the dropdown, which deletes it in its destructor, so it must not be
// freed or shared by this function. Without hasItems the pointer stays null, and CDropdown::Init
// then takes the value list of the parameter, if that is a list type.
CView* BuildOptionMenu(const SElementRecord& r)
{
    CParameterValueList* items = nullptr;
    if (r.Bool("hasItems"))
    {
        items = new CParameterValueList();
        const SSkinValue* texts = r.Find("itemTexts");
        const SSkinValue* values = r.Find("itemValues");
        const SSkinValue* pages = r.Find("itemPages");
        // Each row carries a text, a value and a page taken from the same position of three
        // parallel arrays. CDropdown::Init later binds each item's value to its page, so the
        // numbers given here decide which page a choice opens.
        for (size_t i = 0; texts && i < texts->texts.size(); ++i)
            items->InsertItem(texts->texts[i].c_str(), "", "", "", false, values->ints[i], pages->ints[i]);
    }
    auto* d = new CDropdown(VELMORA_COMMON, StyleOf(r, "textStyle"), r.Int("horizontalAlignment", 1), r.Int("margin"),
                            items, ImageOf(r), nullptr, r.Int("style"), MultiViewOf(r), r.Bool("showArrows"),
                            r.Int("arrowLineWidth", 2), r.Int("arrowPadding", 2), r.Int("arrowSpacing", 4),
                            StyleOf(r, "firstItemStyle"), r.Text("tooltipTitle"), r.Text("tooltipText"),
                            r.Text("name"));
    FinishControl(d, r);
    return d;
}

CView* BuildScaleDropdown(const SElementRecord& r)
{
    auto* d = new CScaleDropdown(VELMORA_COMMON, StyleOf(r, "textStyle"), r.Int("horizontalAlignment", 1),
                                 r.Int("margin"), ImageOf(r), nullptr, r.Int("style"), r.Bool("isGlobal"));
    FinishControl(d, r);
    return d;
}

// The position falls back to -1 for both left and top, which keeps an unset position distinct from
// a popup placed at 0, 0. An element that doesn't mention modalDialog gets a modal one.
CView* BuildPopupDialogButton(const SElementRecord& r)
{
    auto* b = new CPopupDialogButton(
        VELMORA_COMMON, ImageOf(r), r.Text("text"), StyleOf(r, "normalStyle"), StyleOf(r, "selectedStyle"),
        r.Text("dialogName"), CPoint(r.Float("popupLeft", -1.0f), r.Float("popupTop", -1.0f)),
        CPoint(r.Float("popupWidth"), r.Float("popupHeight")), r.Bool("modalDialog", true), r.Text("tooltipTitle"),
        r.Text("tooltipText"), r.Text("name"));
    FinishControl(b, r);
    return b;
}

CView* BuildInsertDropdown(const SElementRecord& r)
{
    auto* d = new CInsertDropdown(VELMORA_COMMON, r.Pointer<SSkinColor>("highlightSkinColor"), StyleOf(r, "offStyle"),
                                  StyleOf(r, "onStyle"), ImageOf(r, "imageAddEffect"), r.Int("margin"),
                                  MultiViewOf(r), r.Int("style"));
    FinishControl(d, r);
    return d;
}

// The item and scroll bar measures are passed as SSkinMacro pointers, while BuildTreeView passes
// plain integers for its own. A missing separatorColor becomes a colour with zero alpha, so it is
// fully transparent.
CView* BuildListbox(const SElementRecord& r)
{
    const SSkinValue* color = r.Find("separatorColor");
    auto* l = new CListbox(VELMORA_COMMON, r.Pointer<SSkinMacro>("itemHeight"), r.Pointer<SSkinMacro>("itemSpacing"),
                           r.Pointer<SSkinMacro>("scrollBarWidth"), r.Pointer<SSkinMacro>("scrollBarSpacing"),
                           ImageOf(r), r.Int("itemViewType"), 0, r.Int("columns", 1), r.Bool("canEditItem"),
                           color ? color->color : CColor(0, 0, 0, 0), StyleOf(r, "backStyle"), StyleOf(r, "itemStyle"),
                           StyleOf(r, "selectedItemStyle"), StyleOf(r, "doubleClickItemStyle"),
                           StyleOf(r, "scrollBarStyle"), r.Bool("allowMultipleSelections"), r.Bool("sorted"),
                           r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    // Items are added before FinishControl so that Init already sees the filled list. An item
    // without a value of its own gets its position: texts A, B, C with values 5, 6 give A 5, B 6
    // and C 2. Such fallbacks can equal a value given explicitly to another item, and nothing here
    // checks for duplicates.
    if (const SSkinValue* texts = r.Find("itemTexts"))
    {
        const SSkinValue* values = r.Find("itemValues");
        for (size_t i = 0; i < texts->texts.size(); ++i)
            l->AddItem(texts->texts[i].c_str(), values && i < values->ints.size() ? values->ints[i] : intptr_t(i));
    }
    l->SetEmptyText(r.Text("emptyText"));
    FinishControl(l, r);
    return l;
}

// The argument order differs from CListbox: a second image follows the first, and the separator
// colour comes before the column count. No item texts are read from the record, so the builder
// hands over a list it has not filled.
CView* BuildBankListbox(const SElementRecord& r)
{
    const SSkinValue* color = r.Find("separatorColor");
    auto* l = new CBankListbox(VELMORA_COMMON, r.Pointer<SSkinMacro>("itemHeight"), r.Pointer<SSkinMacro>("itemSpacing"),
                               r.Pointer<SSkinMacro>("scrollBarWidth"), r.Pointer<SSkinMacro>("scrollBarSpacing"),
                               ImageOf(r), ImageOf(r, "playImage"), color ? color->color : CColor(0, 0, 0, 0),
                               r.Int("columns", 1), StyleOf(r, "backStyle"), StyleOf(r, "itemStyle"),
                               StyleOf(r, "selectedItemStyle"), StyleOf(r, "doubleClickItemStyle"),
                               StyleOf(r, "scrollBarStyle"), r.Bool("allowMultipleSelections"), r.Bool("sorted"),
                               r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    FinishControl(l, r);
    return l;
}

// This control works on two parameters, one for each axis, so the record's usual single parameter
// is not passed on. The integer entry zero is turned into a flag: any value other than 0 counts as
// true.
CView* BuildXYView(const SElementRecord& r)
{
    auto* v = new CXYView(r.rect, r.editor, r.Pointer<CParameter>("xAxisParameter"), r.Pointer<CParameter>("yAxisParameter"),
                          r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, r.Pointer<SSkinColor>("backColor"),
                          r.Pointer<SSkinColor>("frameColor"), r.Pointer<SSkinColor>("axisColor"),
                          r.Pointer<SSkinColor>("gridColor"), r.Pointer<SSkinColor>("pointBackColor"),
                          r.Pointer<SSkinColor>("pointFrameColor"), r.Pointer<SSkinColor>("modulatorColor"),
                          r.Int("zero") != 0, r.Bool("showAxis"), r.Pointer<SSkinMacro>("pointRectSize"),
                          r.Pointer<SSkinMacro>("lineWidth"), r.Pointer<SSkinMacro>("axisLineWidth"),
                          r.Pointer<SSkinMacro>("roundRectRadius"), r.Int("margin"), r.Text("tooltipTitle"),
                          r.Text("tooltipText"), r.Text("name"));
    FinishControl(v, r);
    return v;
}

CView* BuildVolumeMeter(const SElementRecord& r)
{
    // The constructor takes colours by value or reference rather than by pointer, so a missing
    // entry can't be passed as null. It becomes a transparent colour instead.
    auto color = [&r](const char* name) {
        const SSkinValue* v = r.Find(name);
        return v ? v->color : CColor(0, 0, 0, 0);
    };
    auto* v = new CVolumeMeterView(r.rect, r.editor, ImageOf(r), r.parameter, color("backColorName"),
                                   color("startColorName"), color("endColorName"),
                                   r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, r.Text("tooltipTitle"),
                                   r.Text("tooltipText"), r.Text("name"));
    FinishControl(v, r);
    return v;
}

CView* BuildTextbox(const SElementRecord& r)
{
    auto* t = new CTextboxControl(VELMORA_COMMON, StyleOf(r, "textStyle"), r.Pointer<SSkinColor>("valueColor"),
                                  ColorOf(r, "modulatorColor"), ColorOf(r, "highlightSkinColor"),
                                  r.Int("horizontalAlignment", 1), r.Bool("multiLine"), r.Float("minValue"),
                                  r.Float("maxValue"), r.Int("roundDigits"), r.Bool("isNumber"), ImageOf(r),
                                  r.Int("style"), r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"),
                                  r.Int("margin"), r.Int("markerRadius", 5), r.Int("barHeight", 4));
    FinishControl(t, r);
    return t;
}

CView* BuildTooltip(const SElementRecord& r)
{
    auto* t = new CTooltipText(VELMORA_COMMON, ImageOf(r), StyleOf(r, "backgroundStyle"),
                               StyleOf(r, "parameterLabelStyle"), StyleOf(r, "parameterValueStyle"),
                               r.Int("textOffset"), r.Text("name"));
    FinishControl(t, r);
    return t;
}

CView* BuildTreeView(const SElementRecord& r)
{
    auto* t = new CTreeView(VELMORA_COMMON, ImageOf(r), r.Int("itemHeight", 12), r.Int("itemSpacing", 1),
                            StyleOf(r, "backStyle"), StyleOf(r, "itemStyle"), StyleOf(r, "selectedItemStyle"),
                            StyleOf(r, "scrollBarStyle"), r.Bool("allowMultipleSelections"), r.Int("scrollBarWidth", 8),
                            r.Int("scrollBarSpacing", 1), r.Bool("sorted"), r.Text("tooltipTitle"),
                            r.Text("tooltipText"), r.Text("name"));
    // Follows the same fallback as BuildListbox: a node without a value gets its position, here
    // widened to 64 bits. Nodes have to be added before FinishControl for Init to see them.
    if (const SSkinValue* texts = r.Find("itemTexts"))
    {
        const SSkinValue* values = r.Find("itemValues");
        for (size_t i = 0; i < texts->texts.size(); ++i)
            t->AddNode(texts->texts[i].c_str(), values && i < values->ints.size() ? values->ints[i] : int64_t(i),
                       nullptr);
    }
    FinishControl(t, r);
    return t;
}

// Collects up to four groups of values into arrays of fixed size before constructing the view.
// Each array starts zeroed, so a short or missing list leaves null pointers or zero offsets at its
// end, and extra entries are dropped. The arrays are locals and vanish on return, so their
// addresses must not outlive the constructor call.
CView* BuildPianoKeyView(const SElementRecord& r)
{
    CParameter* parameters[CPianoKeyView::kParameterCount] = {};
    if (const SSkinValue* list = r.Find("parameters"))
        for (size_t i = 0; i < list->list.size() && i < CPianoKeyView::kParameterCount; ++i)
            parameters[i] = static_cast<CParameter*>(const_cast<void*>(list->list[i]));
    // The position in this array is the colour's index in the view, so the order is part of the
    // contract with CPianoKeyView. If kColorCount grows, a name has to be added here as well,
    // because the array would otherwise end in null names that the loop below looks up.
    static const char* const kColors[CPianoKeyView::kColorCount] = {
        "whiteKeyColor", "blackKeyColor", "pressedKeyColor", "backColor",
        "highlightColor", "disabledColor", "patternColor", "rootKeyColor"};
    const SSkinColor* colors[CPianoKeyView::kColorCount] = {};
    for (int i = 0; i < CPianoKeyView::kColorCount; ++i)
        colors[i] = r.Pointer<SSkinColor>(kColors[i]);
    CMyImageList* images[CPianoKeyView::kKeyImages] = {};
    int32_t offsets[CPianoKeyView::kKeyImages] = {};
    if (const SSkinValue* list = r.Find("keyImages"))
        for (size_t i = 0; i < list->list.size() && i < CPianoKeyView::kKeyImages; ++i)
            images[i] = static_cast<CMyImageList*>(const_cast<void*>(list->list[i]));
    // Images and offsets belong together by position: entry i of keyOffsets goes with entry i of
    // keyImages. The offsets are read from the integer array of the entry, the images from its
    // pointer array.
    if (const SSkinValue* list = r.Find("keyOffsets"))
        for (size_t i = 0; i < list->ints.size() && i < CPianoKeyView::kKeyImages; ++i)
            offsets[i] = list->ints[i];
    auto* v = new CPianoKeyView(r.rect, r.editor, ImageOf(r), parameters, r.Pointer<CComplexMidiSynthPreset>("preset"),
                                r.node, r.frame, colors, images, offsets, StyleOf(r, "textStyle"),
                                r.Int("imageDrawing"), r.Int("horizontalScale", 100), r.Int("labelMargin", 2),
                                r.Int("size"), r.Bool("dialogKeyboard"));
    FinishControl(v, r);
    return v;
}

#undef VELMORA_COMMON

// Built on first use and kept until the program ends. The names are string literals, so pointers
// to them stay valid in the list that GetControlElementNames returns. An element name need not
// equal the class it creates: CSlider makes a CSliderControl, and CGroupButton and CTextButton
// share one builder.
const std::vector<std::pair<const char*, Build>>& Table()
{
    static const std::vector<std::pair<const char*, Build>> table = {
        {"CMultiKnob", BuildKnob},
        {"CSlider", BuildSlider},
        {"CMidiSlider", BuildMidiSlider},
        {"CTriStateButton", BuildTriState},
        {"COnOffButton", BuildOnOff},
        {"CGroupButton", BuildGroupButton},
        {"CTextButton", BuildGroupButton},
        {"CUpDownButton", BuildUpDown},
        {"CPushButton", BuildPushButton},
        {"CMultiLabel", BuildMultiLabel},
        {"CMultiLineLabel", BuildMultiLineLabel},
        {"CTextLabel", BuildTextLabel},
        {"CProgressLabel", BuildProgressLabel},
        {"CResizeView", BuildResizeView},
        {"COptionMenu", BuildOptionMenu},
        {"CScaleDropdown", BuildScaleDropdown},
        {"CPopupDialogButton", BuildPopupDialogButton},
        {"CInsertDropdown", BuildInsertDropdown},
        {"CListbox", BuildListbox},
        {"CBankListbox", BuildBankListbox},
        {"CXYView", BuildXYView},
        {"CTextbox", BuildTextbox},
        {"CTooltip", BuildTooltip},
        {"CTreeView", BuildTreeView},
        {"CVolumeMeterView", BuildVolumeMeter},
        {"CPianoKeyView", BuildPianoKeyView},
    };
    return table;
}
}  // namespace

// The view must not be null, though it need not be a CBaseControl: for other views the cast gives
// null and only Init is skipped. Exactly one of the two SetAnchors calls runs, and at most one of
// the two transparency calls, so each setting lands on the side of Init that the element asked
// for.
void FinishControl(CBaseView* view, const SElementRecord& r)
{
    auto* control = dynamic_cast<CBaseControl*>(view);
    if (r.anchorsBeforeInit)
        view->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    if (r.setTransparency && !r.transparencyAfterInit)
        view->setTransparency(r.transparent);
    // Init is a virtual step kept out of the builders' constructor calls, so that items, bindings
    // and early anchors exist first. CDropdown, for instance, works out its value range and page
    // bindings here.
    if (r.callInit && control)
        control->Init();
    if (!r.anchorsBeforeInit)
        view->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    if (r.setTransparency && r.transparencyAfterInit)
        view->setTransparency(r.transparent);
    // Registration comes last, so the editor learns of the view by its id only once it is fully
    // set up. Elements with an empty id or no editor are left unregistered.
    if (!r.id.empty() && r.editor)
        r.editor->RegisterView(r.id.c_str(), view);
}

// The second member of each SElementBuilder is left null, so only the build function is supplied.
void RegisterControlBuilders()
{
    for (const auto& [name, build] : Table())
        RegisterElementBuilder(name, SElementBuilder {build, nullptr});
}

void UnregisterControlBuilders()
{
    for (const auto& entry : Table())
        UnregisterElementBuilder(entry.first);
}

// The lambda fills the list once, on the first call, and later calls return the same vector. Names
// appear in table order.
const std::vector<const char*>& GetControlElementNames()
{
    static const std::vector<const char*> names = [] {
        std::vector<const char*> n;
        for (const auto& entry : Table())
            n.push_back(entry.first);
        return n;
    }();
    return names;
}
