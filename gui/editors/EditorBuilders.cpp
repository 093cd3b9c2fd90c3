#include "gui/editors/EditorBuilders.h"

#include <mutex>

#include "gui/editors/SpectralViews.h"
#include "gui/editors/WaveChooser.h"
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
    {"CSpectralFilterEditorView", BuildSpectralFilterEditorView},
    {"CSpectrumEditorView", BuildSpectrumEditorView},
    {nullptr, nullptr},
};

constexpr int kBuilderCount = int(sizeof(kBuilders) / sizeof(kBuilders[0])) - 1;

const char* const* Names()
{
    static const char* names[kBuilderCount + 1] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kBuilderCount; ++i)
            names[i] = kBuilders[i].name;
    });
    return names;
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

const char* const* GetEditorBuilderNames(int* count)
{
    if (count)
        *count = kBuilderCount;
    return Names();
}

void RegisterEditorBuilders()
{
    for (int i = 0; i < kBuilderCount; ++i)
        if (kBuilders[i].name && kBuilders[i].build)
            RegisterElementBuilder(kBuilders[i].name, SElementBuilder {kBuilders[i].build, nullptr});
}

void UnregisterEditorBuilders()
{
    for (int i = 0; i < kBuilderCount; ++i)
        if (kBuilders[i].name)
            UnregisterElementBuilder(kBuilders[i].name);
}
