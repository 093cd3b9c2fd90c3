#include "gui/editors/SpectralViews.h"

#include <cstring>
#include <new>
#include <vector>

#include "gui/displays/DisplayBuilders.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"

using namespace VSTGUI;

namespace
{
bool Named(IdStringPtr className, const char* name)
{
    return className && std::strcmp(className, name) == 0;
}

std::vector<CParameter*> Parameters(const SElementRecord& r)
{
    std::vector<CParameter*> out;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* p : v->list)
            out.push_back(static_cast<CParameter*>(const_cast<void*>(p)));
    return out;
}

template <class Waveform, class Wavetable>
CView* Build(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    auto* node = r.Pointer<CChunkInstance>("node");
    const bool wavetable = node && node->GetChunkType() == CT_WAVETABLE_EDITOR;
    CBaseControl* view = nullptr;
    if (wavetable)
        view = new (std::nothrow) Wavetable(r.rect, r.editor, nullptr, p.data(), int(p.size()),
                                            r.Pointer<CComplexMidiSynthPreset>("preset"), node, r.Text("tooltipTitle"),
                                            r.Text("tooltipText"), r.Text("name"), false, 0);
    else
        view = new (std::nothrow) Waveform(r.rect, r.editor, nullptr, p.data(), int(p.size()),
                                           r.Pointer<CComplexMidiSynthPreset>("preset"), node, r.Text("tooltipTitle"),
                                           r.Text("tooltipText"), r.Text("name"), false, 0);
    return view ? FinishDisplay(view, r) : nullptr;
}
}  // namespace

bool CSpectralFilterEditorView::isTypeOf(IdStringPtr className) const
{
    return Named(className, "CSpectralFilterEditorView") || CBaseControl::isTypeOf(className);
}

bool CWavetableSpectralFilterEditorView::isTypeOf(IdStringPtr className) const
{
    return Named(className, "CWavetableSpectralFilterEditorView") || CSpectralFilterEditorView::isTypeOf(className);
}

bool CSpectrumEditorView::isTypeOf(IdStringPtr className) const
{
    return Named(className, "CSpectrumEditorView") || CBaseControl::isTypeOf(className);
}

bool CWavetableSpectrumEditorView::isTypeOf(IdStringPtr className) const
{
    return Named(className, "CWavetableSpectrumEditorView") || CSpectrumEditorView::isTypeOf(className);
}

CView* BuildSpectralFilterEditorView(const SElementRecord& r)
{
    return Build<CSpectralFilterEditorView, CWavetableSpectralFilterEditorView>(r);
}

CView* BuildSpectrumEditorView(const SElementRecord& r)
{
    return Build<CSpectrumEditorView, CWavetableSpectrumEditorView>(r);
}
