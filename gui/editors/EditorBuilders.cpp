/*
 * Joins the fixed table of element names and build functions with the list of the wavetable editor
 * into one list, made on first use and unchanged from then on. Registering, unregistering and the
 * name query all read that list, so they agree on which elements exist. Registering also enters
 * the three dialogs, which unregistering leaves in place. A helper gathers the icon pointers that
 * the chooser builders take from an element's record.
 */
#include "gui/editors/EditorBuilders.h"

#include <vector>

#include "gui/editors/SampleEditorDialog.h"
#include "gui/editors/SampleGroupListbox.h"
#include "gui/editors/SampleRegionsView.h"
#include "gui/editors/SampleWaveformView.h"
#include "gui/editors/SegmentedWaveformView.h"
#include "gui/editors/SpectralViews.h"
#include "gui/editors/VelocityZoneView.h"
#include "gui/editors/WaveChooser.h"
#include "gui/editors/WaveformBrowser.h"
#include "gui/editors/WaveformChooser.h"
#include "gui/editors/WaveformEditorDialog.h"
#include "gui/editors/WaveformEditorView.h"
#include "gui/editors/WavetableBuilders.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/ViewTemplate.h"

using namespace VSTGUI;

namespace
{
using Builder = CView* (*)(const SElementRecord&);
struct SBuilderEntry
{
    const char* name;
    Builder build;
};

// One line per element; each chooser, list and view declares its builder beside its class.
const SBuilderEntry kBuilders[] = {
    {"CWaveformDropdown", BuildWaveformDropdown},
    {"CWaveformListbox", BuildWaveformListbox},
    {"CWaveformEditorView", BuildWaveformEditorView},
    {"CSpectralFilterEditorView", BuildSpectralFilterEditorView},
    {"CSpectrumEditorView", BuildSpectrumEditorView},
    {"CSampleWaveformView", BuildSampleWaveformView},
    {"CVelocityZoneView", BuildVelocityZoneView},
    {"CSegmentedWaveformView", BuildSegmentedWaveformView},
    {"CSampleRegionsView", BuildSampleRegionsView},
    {"CSampleGroupListbox", BuildSampleGroupListbox},
    {nullptr, nullptr},
};

// Leaves out the closing null row: 11 rows give 10 builders.
constexpr int kOwnCount = int(sizeof(kBuilders) / sizeof(kBuilders[0])) - 1;

// This library's builders: the table above, then the wavetable editor's.
struct SAllBuilders
{
    std::vector<SBuilderEntry> entries;
    std::vector<const char*> names;
};

// The list is a local static, built once on the first call. Nothing alters the vectors afterwards,
// so pointers into them stay valid until the program ends. The names are not copied: the entries
// hold only pointers, and the strings behind them must live as long.
const SAllBuilders& All()
{
    static const SAllBuilders all = [] {
        SAllBuilders a;
        for (int i = 0; i < kOwnCount; ++i)
            a.entries.push_back(kBuilders[i]);
        // The foreign table has no count: it ends at the first row without a name, and a null
        // table adds nothing.
        for (const SWavetableBuilderEntry* e = GetWavetableEditorBuilders(); e && e->name; ++e)
            a.entries.push_back({e->name, e->build});
        for (const SBuilderEntry& e : a.entries)
            a.names.push_back(e.name);
        a.names.push_back(nullptr);
        return a;
    }();
    return all;
}
}  // namespace

SWaveChooserIcons ChooserIcons(const SElementRecord& r)
{
    SWaveChooserIcons icons;
    icons.edit = r.Pointer<CMyImageList>("editImage");
    icons.create = r.Pointer<CMyImageList>("newImage");
    icons.random = r.Pointer<CMyImageList>("randomImage");
    icons.previous = r.Pointer<CMyImageList>("leftArrowImage");
    icons.next = r.Pointer<CMyImageList>("rightArrowImage");
    return icons;
}

// The array ends with a null that the count leaves out, so a caller can use either to find the
// end. The count may be null when it is not wanted.
const char* const* GetEditorBuilderNames(int* count)
{
    if (count)
        *count = int(All().entries.size());
    return All().names.data();
}

void RegisterEditorBuilders()
{
    RegisterWaveformEditorDialog();
    RegisterSampleEditorDialog();
    RegisterWaveformBrowserDialog();
    for (const SBuilderEntry& e : All().entries)
        if (e.name && e.build)
            RegisterElementBuilder(e.name, SElementBuilder {e.build, nullptr});
}

void UnregisterEditorBuilders()
{
    for (const SBuilderEntry& e : All().entries)
        if (e.name)
            UnregisterElementBuilder(e.name);
}
