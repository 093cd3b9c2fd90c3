/*
 * Turns skin element records into preset controls. A static table pairs each element name with a
 * builder function, and GetPresetMenuBuilders hands that table out. A builder reads images,
 * styles, texts and numbers from the record by attribute name, constructs the control and passes
 * it through FinishControl before returning it. Two of the names give controls of their own
 * classes, while the third gives a plain CPushButton.
 */
#include "gui/browser/BrowserBuilders.h"

#include "gui/browser/ModulePresetMenu.h"
#include "gui/browser/PartialPresetSaveButton.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/ControlBuilders.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ComplexMidiSynthPreset.h"

using namespace VSTGUI;

namespace
{
CMyImageList* Image(const SElementRecord& r, const char* name)
{
    return r.Pointer<CMyImageList>(name);
}

CView* BuildPresetDropdown(const SElementRecord& r)
{
    // The third argument is null here, whereas BuildPresetSaveDropdown passes r.parameter in that
    // place. The numbers given to Int are fallbacks for a missing attribute: an icon spacing of 2,
    // default action 1, and 0 for the second and third actions.
    auto* d = new CPresetDropdown(r.rect, r.editor, nullptr, r.Pointer<CComplexMidiSynthPreset>("preset"), r.node,
                                  Image(r, "image"), Image(r, "lockImage"), Image(r, "helpImage"),
                                  Image(r, "loadImage"), Image(r, "loadRandomImage"), Image(r, "viewImage"),
                                  Image(r, "zoomImage"), r.Int("iconSpacing", 2), r.Int("@defaultAction", 1),
                                  r.Int("@secondAction", 0), r.Int("@thirdAction", 0), r.Text("@helpTopic"),
                                  r.Text("zoomDialog"), r.Text("zoomDialogLeft"), r.Text("zoomDialogTop"),
                                  r.Text("zoomDialogRight"), r.Text("zoomDialogBottom"), r.Text("tooltipTitle"),
                                  r.Text("tooltipText"), r.Text("name"));
    FinishControl(d, r);
    return d;
}

CView* BuildPresetButton(const SElementRecord& r)
{
    auto* b = new CPresetButton(r.rect, r.editor, nullptr, r.Pointer<CComplexMidiSynthPreset>("preset"), r.node,
                                Image(r, "image"), r.Text("text"), r.Pointer<CSkinStyleImpl>("normalStyle"),
                                r.Pointer<CSkinStyleImpl>("selectedStyle"), r.Text("tooltipTitle"),
                                r.Text("tooltipText"), r.Text("name"));
    FinishControl(b, r);
    return b;
}

// "CPresetSaveDropdown" is another spelling of the plain push button.
CView* BuildPresetSaveDropdown(const SElementRecord& r)
{
    // Unlike the two builders above, this one forwards r.parameter. Without an "alpha" attribute
    // the button gets 1.0.
    auto* b = new CPushButton(r.rect, r.editor, r.parameter, r.Pointer<CComplexMidiSynthPreset>("preset"), r.node,
                              Image(r, "image"), r.Text("text"), r.Pointer<CSkinStyleImpl>("offStyle"),
                              r.Pointer<CSkinStyleImpl>("onStyle"), r.Float("alpha", 1.0f), r.Bool("closesDialog"),
                              r.Int("dialogReturnValue"), r.Text("tooltipTitle"), r.Text("tooltipText"),
                              r.Text("name"));
    FinishControl(b, r);
    return b;
}

// One line per element; each view declares its builder beside its class.
const SBrowserBuilderEntry kBuilders[] = {
    {"CPresetDropdown", BuildPresetDropdown},
    {"CPresetButton", BuildPresetButton},
    {"CPresetSaveDropdown", BuildPresetSaveDropdown},
    {nullptr, nullptr},
};
}  // namespace

// The table closes with a null pair, so a caller can walk it without a count. It is static storage
// and must not be freed.
const SBrowserBuilderEntry* GetPresetMenuBuilders()
{
    return kBuilders;
}
