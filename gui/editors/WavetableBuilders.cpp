#include "gui/editors/WavetableBuilders.h"

#include "gui/editors/SpectralViews.h"
#include "gui/editors/WavetableChooser.h"
#include "gui/editors/WavetableEditorDialog.h"
#include "gui/editors/WavetableViews.h"

namespace
{
// One line per element; each view declares its builder beside its class.
const SWavetableBuilderEntry kWavetableBuilders[] = {
    {"COscWavetableView", BuildWavetableDropdown},
    {"CWavetableWaveformEditorView", BuildWavetableWaveformEditorView},
    {"CWavetableKeyframeView", BuildWavetableKeyframeView},
    {"CWavetableFileSourceView", BuildWavetableFileSourceView},
    {"CWavetableSpectrumEditorView", BuildSpectrumEditorView},
    {"CWavetableSpectralFilterEditorView", BuildSpectralFilterEditorView},
    {nullptr, nullptr},
};
}  // namespace

const SWavetableBuilderEntry* GetWavetableEditorBuilders()
{
    // The dialog's editor class enters the editor factory with the dialog's builders.
    static const bool registered = (RegisterWavetableEditorDialog(), true);
    (void)registered;
    return kWavetableBuilders;
}
