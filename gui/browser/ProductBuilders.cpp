/*
 * Builds the news picture, the arrow list and the tiled product list from skin element records.
 * Each builder gathers the attributes its view needs, constructs the view, passes it through
 * FinishControl and returns it. GetProductBuilders exposes the builders as a table of names and
 * functions that ends with a null pair.
 */
#include "gui/browser/BrowserBuilders.h"

#include "gui/browser/ProductViews.h"
#include "gui/controls/ControlBuilders.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"

using namespace VSTGUI;

namespace
{
// Expands to the five leading constructor arguments the three views share. It names r directly, so
// it works only where the element record is a variable called r.
#define VELMORA_COMMON r.rect, r.editor, r.parameter, r.Pointer<CComplexMidiSynthPreset>("preset"), r.node

CView* BuildImageView(const SElementRecord& r)
{
    auto* view = new CProductNewsImageView(VELMORA_COMMON, r.Pointer<CSkin>("skin"), r.Bool("hiRes"));
    FinishControl(view, r);
    return view;
}

CView* BuildProductImageList(const SElementRecord& r)
{
    SProductImageListLook look;
    look.backStyle = r.Pointer<CSkinStyleImpl>("backStyle");
    look.leftArrow = r.Pointer<CMyImageList>("leftArrowImage");
    look.rightArrow = r.Pointer<CMyImageList>("rightArrowImage");
    look.arrowWidth = r.Int("arrowWidth");
    look.arrowHeight = r.Int("arrowHeight");
    look.lineWidth = r.Float("lineWidth", 1.0f);
    // Find returns null for an absent attribute, and the colour then keeps the default from
    // SProductImageListLook: opaque black behind the arrows, opaque white for the arrows
    // themselves.
    if (const SSkinValue* c = r.Find("arrowBackColor"))
        look.arrowBackColor = c->color;
    if (const SSkinValue* c = r.Find("arrowForeColor"))
        look.arrowForeColor = c->color;
    auto* view = new CProductImageList(VELMORA_COMMON, r.Pointer<CMyImageList>("image"), look);
    FinishControl(view, r);
    return view;
}

CView* BuildProductListbox(const SElementRecord& r)
{
    // Kept as a pointer so that an absent attribute can be told from a set colour; absent means a
    // fully transparent separator, with alpha 0.
    const SSkinValue* color = r.Find("separatorColor");
    auto* list = new CProductListbox(
        VELMORA_COMMON, r.Pointer<SSkinMacro>("itemHeight"), r.Pointer<SSkinMacro>("itemSpacing"),
        r.Pointer<SSkinMacro>("scrollBarWidth"), r.Pointer<SSkinMacro>("scrollBarSpacing"),
        r.Pointer<CMyImageList>("image"), r.Int("columns", 1), color ? color->color : CColor(0, 0, 0, 0),
        r.Pointer<CSkinStyleImpl>("backStyle"), r.Pointer<CSkinStyleImpl>("itemStyle"),
        r.Pointer<CSkinStyleImpl>("selectedItemStyle"), r.Pointer<CSkinStyleImpl>("scrollBarStyle"),
        r.Pointer<CMyImageList>("itemImage"), r.Int("productImageSize", 100), r.Int("productNameTextHeight", 20),
        r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    // The text is set on the finished object because it is not among the constructor arguments.
    list->SetEmptyText(r.Text("emptyText"));
    FinishControl(list, r);
    return list;
}

// One line per element; each view declares its builder beside its class.
const SBrowserBuilderEntry kBuilders[] = {
    {"CProductListbox", BuildProductListbox},
    {"CProductImageList", BuildProductImageList},
    {"CImageView", BuildImageView},
    {nullptr, nullptr},
};
}  // namespace

const SBrowserBuilderEntry* GetProductBuilders()
{
    return kBuilders;
}
