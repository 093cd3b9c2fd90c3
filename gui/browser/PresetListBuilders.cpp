/*
 * Builds the preset browser's views from skin element records. Each builder reads its attributes
 * from the record, constructs its view, passes it through FinishControl and returns it as a plain
 * CView. A constant table pairs element class names with these functions, and
 * GetPresetListBuilders hands that table out.
 */
#include "gui/browser/BrowserBuilders.h"

#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/browser/PresetBrowserLabel.h"
#include "gui/browser/PresetListbox.h"
#include "gui/controls/ControlBuilders.h"
#include "gui/framework/MultiView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"

using namespace VSTGUI;

namespace
{
// Needs a local record named r, and the order must match the leading constructor parameters of the
// views that use it.
#define VELMORA_COMMON r.rect, r.editor, r.parameter, r.Pointer<CComplexMidiSynthPreset>("preset"), r.node

CView* BuildPresetListbox(const SElementRecord& r)
{
    SPresetListLook look;
    look.favouriteItemStyle = r.Pointer<CSkinStyleImpl>("favouriteItemStyle");
    look.favouriteImage = r.Pointer<CMyImageList>("favouriteImage");
    look.hiddenImage = r.Pointer<CMyImageList>("hiddenImage");
    look.playImage = r.Pointer<CMyImageList>("playImage");
    // The line number shows unless the skin turns it off.
    look.showLineNumber = r.Bool("showLineNumber", true);
    // Without a separatorColor attribute the separator gets alpha 0, so it is fully transparent.
    const SSkinValue* color = r.Find("separatorColor");
    auto* list = new CPresetListbox(
        VELMORA_COMMON, r.Pointer<SSkinMacro>("itemHeight"), r.Pointer<SSkinMacro>("itemSpacing"),
        r.Pointer<SSkinMacro>("scrollBarWidth"), r.Pointer<SSkinMacro>("scrollBarSpacing"),
        r.Pointer<CMyImageList>("image"), r.Int("columns", 1), color ? color->color : CColor(0, 0, 0, 0),
        r.Pointer<CSkinStyleImpl>("backStyle"), r.Pointer<CSkinStyleImpl>("itemStyle"),
        r.Pointer<CSkinStyleImpl>("selectedItemStyle"), r.Pointer<CSkinStyleImpl>("doubleClickItemStyle"),
        r.Pointer<CSkinStyleImpl>("scrollBarStyle"), look, r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Text("name"));
    FinishControl(list, r);
    return list;
}

CView* BuildPresetBrowserDropdown(const SElementRecord& r)
{
    auto* dropdown = new CPresetBrowserDropdown(
        VELMORA_COMMON, r.Pointer<CMyImageList>("image"), r.Pointer<CSkinStyleImpl>("textStyle"),
        r.Int("horizontalAlignment", 1), r.Int("margin"), r.Int("style"), r.Pointer<CMyImageList>("favouriteImage"),
        r.Text("tooltipTitle"), r.Text("tooltipText"));
    FinishControl(dropdown, r);
    return dropdown;
}

CView* BuildFilterLabel(const SElementRecord& r)
{
    // Spelled out without VELMORA_COMMON because this constructor takes the image between the
    // editor and the parameter. The dynamic_cast gives a null page view when multiView is absent
    // or names a view of another class.
    auto* label = new CPresetBrowserLabelView(r.rect, r.editor, r.Pointer<CMyImageList>("image"), r.parameter,
                                              r.Pointer<CComplexMidiSynthPreset>("preset"), r.node,
                                              r.Pointer<CSkinStyleImpl>("textStyle"), r.Int("horizontalAlignment", 1),
                                              dynamic_cast<CMultiView*>(r.Pointer<CView>("multiView")));
    FinishControl(label, r);
    return label;
}

// One line per element; each view declares its builder beside its class. The module preset
// buttons ("CPresetDropdown") are built with the module preset menu.
const SBrowserBuilderEntry kBuilders[] = {
    {"CPresetListbox", BuildPresetListbox},
    {"CPresetBrowserDropdown", BuildPresetBrowserDropdown},
    {"CPresetBrowserFilterLabel", BuildFilterLabel},
    {nullptr, nullptr},
};
}  // namespace

// The table has static lifetime, so callers may keep the pointer but must not free it. No count is
// returned: a walk over it has to stop at the entry whose pointers are null.
const SBrowserBuilderEntry* GetPresetListBuilders()
{
    return kBuilders;
}
