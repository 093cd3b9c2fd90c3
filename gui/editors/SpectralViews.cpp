/*
 * Draws and edits two pictures of a sound's spectrum: a filter curve from -100 to +20 dB, and bars
 * for the level and phase of each bin. Each view class serves two dialogs, and a policy object
 * hides which one by casting the control's listener to that dialog on every call. Mouse handlers
 * turn pointer positions into line units, decibels or radians and pass edits to the policy.
 * Display data is then marked stale and recomputed from the dialog at the next draw or the next
 * press. Handle and bin indexes therefore hold only until the next recomputation. The builders at
 * the end fill the look from a skin record and choose the view class by the node's chunk type.
 */
#include "gui/editors/SpectralViews.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/DisplayCurves.h"
#include "foundation/Text.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/editors/WaveformEditorDialog.h"
#include "gui/editors/WavetableEditorDialog.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/Parameter.h"
#include "waves/Line.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveformProcessor.h"

using namespace VSTGUI;

namespace
{
// Level range of the filter graph in decibels. The line limits below are the same range times 256,
// so -25600 is -100 dB and 5120 is +20 dB; the two pairs have to change together.
constexpr float kFilterLow = -100.0f;
constexpr float kFilterHigh = 20.0f;
constexpr int32_t kLineLow = -25600;
constexpr int32_t kLineHigh = 5120;
// Shortest time between two throttled refreshes, in the milliseconds that CFrame::getTicks counts.
constexpr uint32_t kRefreshTicks = 21;
constexpr float kPi = 3.14159265358979f;

// A null name matches nothing, so isTypeOf can be asked with one without strcmp reading it.
bool Named(IdStringPtr className, const char* name)
{
    return className && std::strcmp(className, name) == 0;
}

// Whole pixels, so that areas inset by the radius keep whole-pixel edges; no style means no inset.
float StyleRadius(const CSkinStyleImpl* style)
{
    return style ? std::trunc(style->GetTopLeftRadius()) : 0.0f;
}
float StyleLineWidth(const CSkinStyleImpl* style)
{
    return style ? std::trunc(style->GetLineWidth()) : 0.0f;
}

// Draws nothing without a style. The top left radius is used for all four corners.
void DrawBox(CDrawContext* context, const CSkinStyleImpl* style, const CRect& box, float alpha = 1.0f)
{
    if (!style)
        return;
    const CColor back = style->GetBackColor(1.0f, alpha), edge = style->GetFrameColor(1.0f, alpha);
    const float r = style->GetTopLeftRadius();
    DrawRoundRect(context, box, r, r, r, r, kDrawFilledAndStroked, style->GetLineWidth(), &edge, &back);
}

// The clamp comes before the cast because converting a float outside 0 to 255 to uint8_t is
// undefined. Alpha 200 with factor 0.25 gives 50.
CColor WithAlpha(const CColor& c, float factor)
{
    CColor out = c;
    out.alpha = uint8_t(std::clamp(float(c.alpha) * factor, 0.0f, 255.0f));
    return out;
}

// ---- The two filter policies ------------------------------------------------------------------

CWaveformEditorDialogEditor* WaveformDialog(IControlListener* l)
{
    // Null when the listener is some other editor or there is none, so callers test the result
    // before using it.
    return dynamic_cast<CWaveformEditorDialogEditor*>(l);
}
CWavetableEditorDialogEditor* WavetableDialog(IControlListener* l)
{
    return dynamic_cast<CWavetableEditorDialogEditor*>(l);
}

// Filter access for the waveform dialog. It keeps no state and looks up the dialog and its
// waveform on each call, so one instance can serve several views.
class CWaveformFilterPolicy final : public ISpectralFilterPolicy
{
public:
    static CSingleCycleWaveform* Wave(IControlListener* l)
    {
        CWaveformEditorDialogEditor* d = WaveformDialog(l);
        return d ? d->GetWaveform() : nullptr;
    }
    // Non-null only in filter mode 1. The view takes a null line as the sign to work freehand on
    // the curve, so this and GetCurve must not both answer for one mode.
    CLine* GetLine(IControlListener* l) const override
    {
        CSingleCycleWaveform* w = Wave(l);
        return w && w->GetFilterMode() == 1 ? w->GetFilterLine() : nullptr;
    }
    // The count is written even when null is returned; callers test the pointer first.
    const float* GetCurve(IControlListener* l, int32_t* count) const override
    {
        CSingleCycleWaveform* w = Wave(l);
        *count = CWaveformEditorDialogEditor::kCurvePoints;
        return w && w->GetFilterMode() == 0 ? w->GetFilterCurve() : nullptr;
    }
    bool HasFilter(IControlListener* l) const override { return Wave(l) != nullptr; }
    int32_t LineXRange(const CLine* line) const override { return line ? line->GetLength() : 0; }
    // The line's own limits scale both the handles and the pointer; without a line the default
    // limits of -100 to +20 dB apply.
    void LineYRange(const CLine* line, int32_t* low, int32_t* high) const override
    {
        *low = line ? line->GetMinimum() : kLineLow;
        *high = line ? line->GetMaximum() : kLineHigh;
    }
    void InsertPoint(IControlListener* l, int32_t x, int32_t y) const override
    {
        if (auto* d = WaveformDialog(l))
            d->InsertFilterPoint(x, y);
    }
    void DeletePoint(IControlListener* l, int32_t point) const override
    {
        if (auto* d = WaveformDialog(l))
            d->DeleteFilterPoint(point);
    }
    void MoveStart(IControlListener* l, int32_t point, int32_t x, int32_t y, bool link) const override
    {
        if (auto* d = WaveformDialog(l))
            d->MoveFilterPointStart(point, x, y, link);
    }
    void MoveEnd(IControlListener* l, int32_t point, int32_t x, int32_t y, bool link) const override
    {
        if (auto* d = WaveformDialog(l))
            d->MoveFilterPointEnd(point, x, y, link);
    }
    void SetCurve(IControlListener* l, int32_t point, int32_t value) const override
    {
        if (auto* d = WaveformDialog(l))
            d->SetFilterCurve(point, value);
    }
    void SetHandle1(IControlListener* l, int32_t point, int32_t y) const override
    {
        if (auto* d = WaveformDialog(l))
            d->SetFilterHandle1(point, y);
    }
    void SetHandle2(IControlListener* l, int32_t point, int32_t y) const override
    {
        if (auto* d = WaveformDialog(l))
            d->SetFilterHandle2(point, y);
    }
    void SetCurveValues(IControlListener* l, const float* values, int32_t first, int32_t count) const override
    {
        if (auto* d = WaveformDialog(l))
            d->SetFilterCurveValues(values, first, count);
    }
    // False makes the view clear its background, so nothing is drawn behind this filter.
    bool ComputeBackground(IControlListener*, std::vector<float>&, int32_t) const override { return false; }
    void OnRelease(IControlListener* l) const override
    {
        if (auto* d = WaveformDialog(l))
            d->Rebuild();
    }
    bool FilledGraph() const override { return true; }
    bool ThrottledRefresh() const override { return true; }
    void PostRebuild(IControlListener* l) const override
    {
        // The waveform takes the copy its worker job builds from under the library's lock, here on
        // the thread that edits the filter; the worker never reads the line being dragged.
        if (CSingleCycleWaveform* w = Wave(l))
            w->Prepare(true);
    }
    const char* ClassName() const override { return "CSpectralFilterEditorView"; }
};

// Filter access for the wavetable dialog, working on whichever processor is current there,
// provided it is a spectral filter.
class CWavetableFilterPolicy final : public ISpectralFilterPolicy
{
public:
    // Null when the dialog's current processor is of another type. HasFilter is then false, and
    // the view neither draws a curve nor reacts to presses.
    static CSpectralFilterProcessor* Filter(IControlListener* l)
    {
        CWavetableEditorDialogEditor* d = WavetableDialog(l);
        return d ? dynamic_cast<CSpectralFilterProcessor*>(d->GetCurrentProcessor()) : nullptr;
    }
    // The mode numbers run the other way from the waveform policy: here 0 is the line and anything
    // else the freehand curve.
    CLine* GetLine(IControlListener* l) const override
    {
        CSpectralFilterProcessor* f = Filter(l);
        return f && f->GetCurveMode() == 0 ? f->GetCurrentLine() : nullptr;
    }
    const float* GetCurve(IControlListener* l, int32_t* count) const override
    {
        CSpectralFilterProcessor* f = Filter(l);
        *count = 1024;
        return f && f->GetCurveMode() != 0 ? f->GetCurrentCurve() : nullptr;
    }
    bool HasFilter(IControlListener* l) const override { return Filter(l) != nullptr; }
    int32_t LineXRange(const CLine*) const override { return CSpectralFilterProcessor::kLineLength; }
    // A fixed range, so the line passed in is not consulted and may be null.
    void LineYRange(const CLine*, int32_t* low, int32_t* high) const override
    {
        *low = kLineLow;
        *high = kLineHigh;
    }
    void InsertPoint(IControlListener* l, int32_t x, int32_t y) const override
    {
        if (auto* d = WavetableDialog(l))
            d->InsertFilterPoint(-1, x, y);
    }
    void DeletePoint(IControlListener* l, int32_t point) const override
    {
        if (auto* d = WavetableDialog(l))
            d->DeleteFilterPoint(-1, point);
    }
    void MoveStart(IControlListener* l, int32_t point, int32_t x, int32_t y, bool link) const override
    {
        if (auto* d = WavetableDialog(l))
            d->MoveFilterPointStart(-1, point, x, y, link);
    }
    void MoveEnd(IControlListener* l, int32_t point, int32_t x, int32_t y, bool link) const override
    {
        if (auto* d = WavetableDialog(l))
            d->MoveFilterPointEnd(-1, point, x, y, link);
    }
    void SetCurve(IControlListener* l, int32_t point, int32_t value) const override
    {
        if (auto* d = WavetableDialog(l))
            d->SetFilterCurve(-1, point, value);
    }
    void SetHandle1(IControlListener* l, int32_t point, int32_t y) const override
    {
        if (auto* d = WavetableDialog(l))
            d->SetFilterHandle1(-1, point, y);
    }
    void SetHandle2(IControlListener* l, int32_t point, int32_t y) const override
    {
        if (auto* d = WavetableDialog(l))
            d->SetFilterHandle2(-1, point, y);
    }
    void SetCurveValues(IControlListener* l, const float* values, int32_t first, int32_t count) const override
    {
        if (auto* d = WavetableDialog(l))
            d->SetFilterCurveValues(-1, values, first, count);
    }
    // The filter as it stands at the current wavetable position, behind the edited keyframe.
    bool ComputeBackground(IControlListener* l, std::vector<float>& columns, int32_t width) const override
    {
        // Fails before touching the output when there is nothing to compute; the view then clears
        // its stored background.
        CWavetableEditorDialogEditor* d = WavetableDialog(l);
        CSpectralFilterProcessor* f = Filter(l);
        if (!d || !f || width < 1)
            return false;
        // Starts at gain 1, which is 0 dB, so an entry that the filter leaves alone reads as
        // unchanged level.
        std::vector<float> gains(1025, 1.0f);
        f->ComputeFilterCurve(d->GetCurrentFramePosition(), gains.data());
        // Gain to decibels within the graph's range: 0.5 becomes about -6 dB, and 100 would be 40
        // dB but stops at 20. Zero and negative gains go straight to the floor, since their
        // logarithm is not a finite number.
        for (float& g : gains)
            g = std::clamp(g > 0.0f ? 20.0f * std::log10(g) : kFilterLow, kFilterLow, kFilterHigh);
        // Two floats per pixel column, the layout that the view checks for before drawing the
        // background.
        columns.assign(size_t(2 * width), 0.0f);
        ComputeWaveformDisplayPoints(gains.data(), 1025, 1, 0, 1025, columns.data(), width);
        return true;
    }
    // Dragging only changes the filter settings, because PostRebuild is empty here; the wavetable
    // is asked to prepare itself once, when the mouse is released.
    void OnRelease(IControlListener* l) const override
    {
        CWavetableEditorDialogEditor* d = WavetableDialog(l);
        if (CVelmoraWavetable* t = d ? d->GetWavetable() : nullptr)
            t->Prepare(true);
    }
    bool FilledGraph() const override { return false; }
    bool ThrottledRefresh() const override { return false; }
    void PostRebuild(IControlListener*) const override {}
    const char* ClassName() const override { return "CWavetableSpectralFilterEditorView"; }
};

// ---- The two spectrum policies ----------------------------------------------------------------

class CWaveformSpectrumPolicy final : public ISpectrumPolicy
{
public:
    // Editing needs the waveform dialog and a parameter at position 2 that is absent or not above
    // 0. The view asks again at each step of a stroke, so a change of that parameter takes effect
    // at once.
    bool MayEdit(IControlListener* l, const CBaseControl* view) const override
    {
        const CParameter* type = view->GetParameterAt(2);
        return WaveformDialog(l) && (!type || type->GetScaledValue() <= 0.0f);
    }
    const float* GetSpectrum(IControlListener* l) const override
    {
        CWaveformEditorDialogEditor* d = WaveformDialog(l);
        // The view reads two floats, real and imaginary, for each of kBins bins without further
        // checks, so a shorter spectrum has to be refused here. Null makes the view show all bins
        // at the floor.
        if (!d || !d->GetSamples() || d->GetSpectrum().size() < size_t(2 * CSpectrumEditorView::kBins))
            return nullptr;
        return d->GetSpectrum().data();
    }
    const float* GetBackground(IControlListener*) const override { return nullptr; }
    void SetMagnitudes(IControlListener* l, const float* decibels, int32_t first, int32_t count) const override
    {
        if (auto* d = WaveformDialog(l))
            d->SetSpectrumMagnitudes(decibels, first, count);
    }
    void SetPhases(IControlListener* l, const float* phases, int32_t first, int32_t count) const override
    {
        if (auto* d = WaveformDialog(l))
            d->SetSpectrumPhases(phases, first, count);
    }
    bool RestartOnWidthChange() const override { return true; }
    bool ThrottledRefresh() const override { return true; }
    bool HighlightsNeedAlpha() const override { return false; }
    const char* ClassName() const override { return "CSpectrumEditorView"; }
};

// Shows two spectra at once: the source's in front, where it can be edited, and the current
// frame's behind it.
class CWavetableSpectrumPolicy final : public ISpectrumPolicy
{
public:
    // Only the source processor can be drawn on, and only while it is the current one and of type
    // 0. With any other processor selected the bars are for viewing.
    bool MayEdit(IControlListener* l, const CBaseControl*) const override
    {
        CWavetableEditorDialogEditor* d = WavetableDialog(l);
        CWaveformProcessor* p = d ? d->GetCurrentProcessor() : nullptr;
        return p && p == d->GetSourceProcessor() && p->GetType() == 0;
    }
    const float* GetSpectrum(IControlListener* l) const override
    {
        CWavetableEditorDialogEditor* d = WavetableDialog(l);
        return d ? d->ComputeSourceSpectrum() : nullptr;
    }
    const float* GetBackground(IControlListener* l) const override
    {
        CWavetableEditorDialogEditor* d = WavetableDialog(l);
        return d ? d->ComputeFrameSpectrum() : nullptr;
    }
    void SetMagnitudes(IControlListener* l, const float* decibels, int32_t first, int32_t count) const override
    {
        if (auto* d = WavetableDialog(l))
            d->SetSpectrumMagnitudes(-1, decibels, first, count);
    }
    void SetPhases(IControlListener* l, const float* phases, int32_t first, int32_t count) const override
    {
        if (auto* d = WavetableDialog(l))
            d->SetSpectrumPhases(-1, phases, first, count);
    }
    bool RestartOnWidthChange() const override { return false; }
    bool ThrottledRefresh() const override { return false; }
    bool HighlightsNeedAlpha() const override { return true; }
    const char* ClassName() const override { return "CWavetableSpectrumEditorView"; }
};

// One instance per policy type, created on first use; C++ makes that initialisation thread-safe.
// Every view of a kind shares it, so a policy must not store anything that belongs to a single
// view.
template <class Policy>
std::shared_ptr<const Policy> Shared()
{
    static const std::shared_ptr<const Policy> policy = std::make_shared<Policy>();
    return policy;
}
}  // namespace

// ==== Spectral filter ==============================================================================

CSpectralFilterEditorView::CSpectralFilterEditorView(const CRect& rect, CBaseEditor* editor, CParameter** parameters,
                                                     int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                                     const SSpectralViewLook& look, const char* tooltipTitle,
                                                     const char* tooltipText, const char* name)
    : CSpectralFilterEditorView(rect, editor, parameters, count, preset, node, look,
                                Shared<CWaveformFilterPolicy>(), tooltipTitle, tooltipText, name)
{
}

// Both public constructors end up here. Layout reads the look, so it can run only once the members
// are initialised.
CSpectralFilterEditorView::CSpectralFilterEditorView(const CRect& rect, CBaseEditor* editor, CParameter** parameters,
                                                     int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                                     const SSpectralViewLook& look,
                                                     std::shared_ptr<const ISpectralFilterPolicy> policy,
                                                     const char* tooltipTitle, const char* tooltipText,
                                                     const char* name)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_policy(std::move(policy)),
      m_look(look)
{
    Layout();
}

CWavetableSpectralFilterEditorView::CWavetableSpectralFilterEditorView(const CRect& rect, CBaseEditor* editor,
                                                                       CParameter** parameters, int count,
                                                                       CComplexMidiSynthPreset* preset,
                                                                       CChunkInstance* node,
                                                                       const SSpectralViewLook& look,
                                                                       const char* tooltipTitle,
                                                                       const char* tooltipText, const char* name)
    : CSpectralFilterEditorView(rect, editor, parameters, count, preset, node, look,
                                Shared<CWavetableFilterPolicy>(), tooltipTitle, tooltipText, name)
{
}

// Answers to the policy's name as well as the plain view's, so the wavetable variant is also found
// by a search for the plain one.
bool CSpectralFilterEditorView::isTypeOf(IdStringPtr className) const
{
    return Named(className, m_policy->ClassName()) || Named(className, "CSpectralFilterEditorView") ||
           CBaseControl::isTypeOf(className);
}

// Nothing to add: the policy chosen in the constructor already supplies this class's name to the
// base method.
bool CWavetableSpectralFilterEditorView::isTypeOf(IdStringPtr className) const
{
    return CSpectralFilterEditorView::isTypeOf(className);
}

void CSpectralFilterEditorView::OnContentRectChanged(const CRect&)
{
    Layout();
}

// Derives the box and the graph inside it from the view size. The sides are inset by the corner
// radius, top and bottom by the line width: a 200 by 100 view with radius 6 and line width 1 has a
// 188 by 98 graph.
void CSpectralFilterEditorView::Layout()
{
    const CRect& v = getViewSize();
    m_box = CRect(std::trunc(v.left), std::trunc(v.top), std::trunc(v.right), std::trunc(v.bottom));
    const float r = StyleRadius(m_look.backStyle), w = StyleLineWidth(m_look.backStyle);
    m_graph = CRect(m_box.left + r, m_box.top + w, m_box.right - r, m_box.bottom - w);
    // A skin whose margins meet leaves an empty graph, never a negative one.
    if (m_graph.right < m_graph.left)
        m_graph.right = m_graph.left;
    if (m_graph.bottom < m_graph.top)
        m_graph.bottom = m_graph.top;
    // Two floats per pixel column, 376 for a graph 188 wide. A new width makes the old columns
    // useless, so they drop to the floor and the curve is marked for recomputation.
    const size_t columns = size_t(2 * int32_t(m_graph.getWidth()));
    if (m_display.size() != columns)
    {
        m_display.assign(columns, kFilterLow);
        m_stale = true;
    }
}

// +20 dB lies on the top edge and -100 dB on the bottom one. In a graph 120 pixels high each
// decibel is one pixel, so 0 dB is 20 pixels below the top.
float CSpectralFilterEditorView::ValueToY(float decibels) const
{
    return float(m_graph.bottom) - (decibels - kFilterLow) / (kFilterHigh - kFilterLow) * float(m_graph.getHeight());
}

// Rebuilds everything shown from the dialog's present state: the handles, the curve's pixel
// columns and the background. It goes by whether the policy returns a line, which gets handles, or
// not, which gives the freehand curve.
void CSpectralFilterEditorView::UpdateCurve()
{
    Layout();
    // Cleared after Layout, which may itself set the flag when the width changed; the other way
    // round the curve would be computed again at the next draw.
    m_stale = false;
    const int32_t width = int32_t(m_graph.getWidth());
    IControlListener* dialog = getListener();
    const CLine* line = m_policy->GetLine(dialog);
    m_handles.clear();
    // The handles are already gone at this point, so the hovered index must not survive the early
    // return.
    if (width < 1 || m_graph.getHeight() < 1)
    {
        m_hovered = -1;
        return;
    }
    std::vector<float> values;
    if (line)
    {
        // The line is sampled at 1024 places in decibels, whatever its own length. The samples
        // feed both the drawn curve and renderedAt below.
        values.assign(1024, kFilterLow);
        line->Render(values.data(), 1024, kFilterLow, kFilterHigh, false, false, 0.0f, 0.0f);
        const auto& points = line->GetPoints();
        // Room for every handle of this line, whatever its length.
        m_handles.reserve(points.size() * 4);
        const int32_t low = line->GetMinimum(), high = line->GetMaximum();
        // At least 1, so a line whose limits coincide does not cause a division by zero.
        const float span = float(std::max(1, high - low));
        const float r = m_look.pointRadius;
        // Takes x in 1024ths of the graph and the level in line units. With limits -25600 and
        // 5120, level 0 is -100 + 25600 / 30720 * 120 = 0 dB; x 256 in a graph 512 wide is 128
        // pixels from the left.
        auto add = [&](int32_t point, int32_t kind, float x1024, float level) {
            const float x = float(m_graph.left) + x1024 / 1024.0f * float(width);
            const float db = kFilterLow + (level - float(low)) / span * (kFilterHigh - kFilterLow);
            const float y = ValueToY(db);
            m_handles.push_back({point, kind, CRect(x - r, y - r, x + r, y + r)});
        };
        // The level that the curve really has at x. It reads the rendered decibels and converts
        // them back to line units, because add expects those; the index is clamped so x 1024 reads
        // the last sample.
        auto renderedAt = [&](float x1024) {
            const int32_t i = std::clamp(int32_t(x1024), 0, 1023);
            return float(low) + (values[size_t(i)] - kFilterLow) / (kFilterHigh - kFilterLow) * span;
        };
        const int32_t mode = line->GetMode();
        // Handles are added in point order. FindHandle returns the first hit, so where the end of
        // one segment covers the start of the next, the end is the one picked up.
        for (size_t i = 0; i < points.size(); ++i)
        {
            const SLinePoint& p = points[i];
            // Line positions are 1024 times finer than the x that add takes: position 262144
            // becomes 256, a quarter of the way across.
            const float x = float(p.position) / 1024.0f, length = float(p.width) / 1024.0f;
            const int32_t n = int32_t(i);
            add(n, kHandleStart, x, float(p.startValue));
            // In step mode a point gets only its start handle; the rest of the loop is for modes
            // where a segment has an end level of its own.
            if (mode == kLineModeSteps)
                continue;
            add(n, kHandleEnd, x + length, float(p.endValue));
            if (mode == kLineModeShaped)
                add(n, kHandleCurve, x + length / 2.0f, renderedAt(x + length / 2.0f));
            else if (mode == kLineModeQuadratic)
                add(n, kHandleControl1, x + length / 2.0f, float(p.control1));
            else if (mode == kLineModeCubic)
            {
                // The two cubic control handles sit at one third and two thirds of the segment.
                // The quadratic mode's single one sits in the middle, and all show the control
                // value itself, which need not lie on the curve.
                add(n, kHandleControl1, x + length / 3.0f, float(p.control1));
                add(n, kHandleControl2, x + 2.0f * length / 3.0f, float(p.control2));
            }
        }
    }
    else
    {
        int32_t count = 0;
        const float* curve = m_policy->GetCurve(dialog, &count);
        if (curve && count > 0)
            values.assign(curve, curve + count);
    }
    // The handle list can be shorter than before, for example after a point was deleted. An index
    // that still fits is kept, because a drag in progress identifies its handle by it.
    if (m_hovered >= int32_t(m_handles.size()))
        m_hovered = -1;
    // Without a line or a curve the display is a flat floor instead of the previous curve.
    if (values.empty())
    {
        std::fill(m_display.begin(), m_display.end(), kFilterLow);
    }
    else
    {
        m_display.assign(size_t(2 * width), kFilterLow);
        ComputeWaveformDisplayPoints(values.data(), int32_t(values.size()), 1, 0, int32_t(values.size()),
                                     m_display.data(), width);
    }
    if (!m_policy->ComputeBackground(dialog, m_background, width))
        m_background.clear();
}

// Paints from back to front: box, background, curve, grid, handles. Data is recomputed first if it
// is stale.
void CSpectralFilterEditorView::draw(CDrawContext* context)
{
    CFrame* frame = getFrame();
    // Refresh measures its throttle from this time. Until m_drawn is set it does not hold anything
    // back.
    m_lastDraw = frame ? frame->getTicks() : 0;
    m_drawn = true;
    if (m_stale)
        UpdateCurve();
    else
        Layout();
    context->setDrawMode(kAntiAliasing);
    DrawBox(context, m_look.backStyle, m_box);
    const int32_t width = int32_t(m_graph.getWidth());
    // Under a pixel nothing is drawn.
    if (width < 1 || m_graph.getHeight() < 1)
    {
        setDirty(false);
        return;
    }
    // The stored columns may date from another width, so their number is checked against the
    // present one before they are drawn.
    if (!m_background.empty() && int32_t(m_background.size()) >= 2 * width)
        DrawMinMaxGraph(context, m_graph, m_background.data(), kFilterLow, kFilterHigh, nullptr, &m_look.waveIndex,
                        1.0f);
    if (int32_t(m_display.size()) >= 2 * width && m_policy->HasFilter(getListener()))
    {
        if (m_policy->FilledGraph())
            DrawGradientGraph(context, m_graph, m_display.data(), 2, kFilterLow, kFilterHigh, kFilterLow,
                              &m_look.line2, &kTransparentCColor, &m_look.line, m_look.lineWidth);
        else
            ::DrawGraph(context, m_graph, m_display.data(), 2, kFilterLow, kFilterHigh, kFilterLow, nullptr,
                        &m_look.line, m_look.lineWidth);
    }
    // The graph spans 120 semitones, ten octaves, with a line every quarter octave and a thicker
    // one at each octave. In a graph 480 pixels wide neighbouring lines are 12 pixels apart.
    for (int32_t semitone = 3; semitone <= 117; semitone += 3)
    {
        const bool octave = semitone % 12 == 0;
        const CColor c = WithAlpha(m_look.grid, octave ? 1.0f : 0.9f);
        const float x = float(m_graph.left) + float(semitone) / 120.0f * float(width);
        DrawLineXY(context, x, float(m_graph.top), x, float(m_graph.bottom), &c,
                   octave ? m_look.lineWidth + 1.0f : 1.0f, kLineSolid);
    }
    // A line every 20 dB, thicker at 0 dB. The loop ends there because +20 dB is the graph's top
    // edge.
    for (int32_t db = -100; db <= 0; db += 20)
    {
        const CColor c = WithAlpha(m_look.grid, db == 0 ? 1.0f : 0.9f);
        const float y = ValueToY(float(db));
        DrawLineXY(context, float(m_graph.left), y, float(m_graph.right), y, &c,
                   db == 0 ? m_look.lineWidth + 1.0f : 1.0f, kLineSolid);
    }
    // Handles are faint while the pointer is outside and clearer when it is inside. The hovered
    // one stands out more, and most of all during a drag.
    for (int32_t i = 0; i < int32_t(m_handles.size()); ++i)
    {
        const SHandle& h = m_handles[size_t(i)];
        CRect r = h.rect;
        float alpha = m_mouseInside ? 0.5f : 0.25f;
        float lineWidth = m_look.pointLineWidth;
        if (i == m_hovered)
        {
            // A negative inset enlarges the rectangle: with a quarter on each side, a handle 8
            // pixels wide becomes 12. Only this drawn copy grows, and the area that can be hit
            // stays as it was.
            r.inset(-r.getWidth() / 4.0f, -r.getHeight() / 4.0f);
            alpha = m_dragging ? 1.0f : 0.75f;
            lineWidth += m_dragging ? 2.0f : 1.0f;
        }
        const CColor fill = WithAlpha(m_look.pointBack, alpha), edge = WithAlpha(m_look.pointFrame, alpha);
        context->setFillColor(fill);
        context->setFrameColor(edge);
        context->setLineWidth(lineWidth);
        // Squares mark the ends of segments, circles the handles that only bend them.
        if (h.kind == kHandleStart || h.kind == kHandleEnd)
            context->drawRect(r, kDrawFilledAndStroked);
        else
            context->drawEllipse(r, kDrawFilledAndStroked);
    }
    setDirty(false);
}

// Lowest index whose rectangle contains the point, or -1. The rectangles date from the last
// UpdateCurve, so callers bring a stale curve up to date first.
int32_t CSpectralFilterEditorView::FindHandle(const CPoint& where) const
{
    for (int32_t i = 0; i < int32_t(m_handles.size()); ++i)
        if (m_handles[size_t(i)].rect.pointInside(where))
            return i;
    return -1;
}

// Pointer position to line units, the reverse of what UpdateCurve does for handles. With the
// default limits the middle of the graph's height is -25600 + 0.5 * 30720 = -10240, which is -40
// dB. A pointer outside the graph counts as on its edge, so a drag may leave the view.
void CSpectralFilterEditorView::MapToLine(const CPoint& where, const CLine* line, int32_t* x, int32_t* y) const
{
    const int32_t xRange = m_policy->LineXRange(line);
    int32_t low = kLineLow, high = kLineHigh;
    m_policy->LineYRange(line, &low, &high);
    const float w = std::max(1.0f, float(m_graph.getWidth())), h = std::max(1.0f, float(m_graph.getHeight()));
    const float tx = std::clamp(float(where.x - m_graph.left) / w, 0.0f, 1.0f);
    const float ty = std::clamp(float(m_graph.bottom - where.y) / h, 0.0f, 1.0f);
    *x = std::clamp(int32_t(tx * float(xRange)), 0, std::max(0, xRange));
    *y = std::clamp(int32_t(float(low) + ty * float(high - low)), std::min(low, high), std::max(low, high));
}

// Sorts presses into four cases: a double click adds a point, a right click deletes one, a press
// on a handle starts a drag, and any other press starts a stroke if there is no line. Each
// beginEdit is matched by an endEdit, here or in onMouseUp.
CMouseEventResult CSpectralFilterEditorView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    IControlListener* dialog = getListener();
    if (!m_policy->HasFilter(dialog))
        return kMouseEventHandled;
    // FindHandle below must search the handles of the present line, and a press can come before
    // the next draw.
    if (m_stale)
        UpdateCurve();
    // Points move linked unless the control modifier was down at the press. The state is held for
    // the whole drag, so changing the key later has no effect.
    m_linked = (buttons.getModifierState() & kControl) == 0;
    m_previous = m_pressed = where;
    m_mouseInside = true;
    m_dragging = true;
    SelectParameter(0);
    CLine* line = m_policy->GetLine(dialog);
    const int32_t handle = line ? FindHandle(where) : -1;
    if (buttons.isDoubleClick())
    {
        // Only empty space takes a new point; a double click on a handle changes nothing.
        if (line && handle < 0)
        {
            int32_t x = 0, y = 0;
            MapToLine(where, line, &x, &y);
            beginEdit();
            m_policy->InsertPoint(dialog, x, y);
            // Set before Refresh, which may return early when throttled. Whatever draws next then
            // still recomputes the curve.
            m_stale = true;
            Refresh();
            endEdit();
        }
        m_dragging = false;
        return kMouseEventHandled;
    }
    if (buttons.isRightButton())
    {
        if (line && handle >= 0)
        {
            const SHandle& h = m_handles[size_t(handle)];
            if (h.kind == kHandleStart || h.kind == kHandleEnd)
            {
                beginEdit();
                // The end of segment n is the place where point n + 1 starts, so a right click on
                // the end handle of point 2 deletes point 3.
                m_policy->DeletePoint(dialog, h.kind == kHandleStart ? h.point : h.point + 1);
                // Deleting shifts the handles that follow, so the old index would point at a
                // different one.
                m_hovered = -1;
                m_stale = true;
                Refresh();
                endEdit();
            }
        }
        m_dragging = false;
        return kMouseEventHandled;
    }
    // With a line a drag needs a handle. Without one any press begins a freehand stroke, and the
    // handle is then -1.
    if (!line || handle >= 0)
    {
        m_hovered = handle;
        if (line && m_handles[size_t(handle)].kind == kHandleCurve)
        {
            const auto& points = line->GetPoints();
            const int32_t p = m_handles[size_t(handle)].point;
            // The shape at the moment of the press. The drag adds its total distance to this value
            // on every move.
            m_pressedCurve = p >= 0 && p < int32_t(points.size()) ? points[size_t(p)].shape : 0;
        }
        beginEdit();
        // Tells onMouseUp that an edit is open and has to be ended there.
        m_editOpen = true;
    }
    else
    {
        // A press beside the handles of a line is not a drag, so later moves only update the
        // hover.
        m_dragging = false;
    }
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSpectralFilterEditorView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    IControlListener* dialog = getListener();
    CLine* line = m_policy->GetLine(dialog);
    // Without a left-button drag the move only tracks which handle is under the pointer,
    // repainting when that changes. A freehand curve has no handles to find.
    if (!m_dragging || !buttons.isLeftButton())
    {
        if (line)
        {
            if (m_stale)
                UpdateCurve();
            const int32_t h = FindHandle(where);
            if (h != m_hovered)
            {
                m_hovered = h;
                invalid();
            }
        }
        m_previous = where;
        return kMouseEventHandled;
    }
    if (line && m_hovered >= 0 && m_hovered < int32_t(m_handles.size()))
    {
        // A copy, since UpdateCurve empties the list and a reference into it would not outlive
        // that.
        const SHandle h = m_handles[size_t(m_hovered)];
        int32_t x = 0, y = 0;
        MapToLine(where, line, &x, &y);
        switch (h.kind)
        {
        case kHandleStart: m_policy->MoveStart(dialog, h.point, x, y, m_linked); break;
        case kHandleEnd: m_policy->MoveEnd(dialog, h.point, x, y, m_linked); break;
        case kHandleCurve:
        {
            const auto& points = line->GetPoints();
            if (h.point >= 0 && h.point < int32_t(points.size()))
            {
                const SLinePoint& p = points[size_t(h.point)];
                const float height = std::max(1.0f, float(m_graph.getHeight()));
                // The distance counts from the press, not the previous move, so rounding does not
                // add up. A segment rising by 5120 dragged down 30 pixels in a graph 120 high
                // changes the shape by 5120 * 30 / 120 = 1280; on a falling segment the sign turns
                // round.
                const float delta = float(p.endValue - p.startValue) * float(where.y - m_pressed.y) / height;
                m_policy->SetCurve(dialog, h.point, m_pressedCurve + int32_t(delta));
            }
            break;
        }
        case kHandleControl1: m_policy->SetHandle1(dialog, h.point, y); break;
        case kHandleControl2: m_policy->SetHandle2(dialog, h.point, y); break;
        default: break;
        }
        m_stale = true;
        Refresh();
    }
    else if (!line)
    {
        // A freehand stroke from the previous pointer position to this one.
        float x1 = float(m_previous.x), y1 = float(m_previous.y), x2 = float(where.x), y2 = float(where.y);
        // Puts the stroke in left to right order, each level travelling with its x, so the ramp
        // below runs upwards through the points.
        if (x2 < x1)
        {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const float left = float(m_graph.left), right = float(m_graph.right);
        const float top = float(m_graph.top), bottom = float(m_graph.bottom);
        const float w = float(m_graph.getWidth()), hgt = float(m_graph.getHeight());
        // A stroke wholly to the left or right of the graph writes nothing, and a graph under a
        // pixel in size would spoil the divisions below.
        if (x2 >= left && x1 <= right && w >= 1.0f && hgt >= 1.0f)
        {
            auto toDb = [&](float y) {
                const float t = (bottom - std::clamp(y, top, bottom)) / hgt;
                return kFilterLow + t * (kFilterHigh - kFilterLow);
            };
            // The curve has points 0 to 1024. Half way across a graph 512 wide is 0.5 * 1025 =
            // 512.5, so point 512. The right edge itself gives 1025, one past the last point.
            auto toPoint = [&](float x) { return int32_t((std::clamp(x, left, right) - left) / w * 1025.0f); };
            const float d1 = toDb(y1), d2 = toDb(y2);
            const int32_t first = toPoint(x1), last = toPoint(x2);
            // A stroke lying on the right edge starts at 1025 and has no point to write; the ramp
            // would have no entries.
            if (first <= 1024)
            {
                const int32_t end = std::min(last, 1024);
                // One value for each point the stroke passes, so a fast move leaves no gaps. From
                // point 10 at -40 dB to point 14 at -20 dB this writes -40, -35, -30, -25 and -20.
                // A stroke within a single point avoids the division by zero.
                std::vector<float> ramp(size_t(end - first + 1));
                for (int32_t i = first; i <= end; ++i)
                    ramp[size_t(i - first)] =
                        last == first ? d2 : d1 + (d2 - d1) * float(i - first) / float(last - first);
                m_policy->SetCurveValues(dialog, ramp.data(), first, int32_t(ramp.size()));
                m_stale = true;
                // Repaints directly and not through Refresh, so each piece of the stroke shows
                // without waiting for the throttle and no rebuild is posted before the release.
                invalid();
            }
        }
    }
    m_previous = where;
    return kMouseEventHandled;
}

CMouseEventResult CSpectralFilterEditorView::onMouseUp(CPoint&, const CButtonState&)
{
    // The release always reaches the policy after a drag, which covers moves whose refresh the
    // throttle dropped. It runs before endEdit, so it still belongs to the open edit.
    if (m_dragging || m_editOpen)
        m_policy->OnRelease(getListener());
    m_dragging = false;
    if (m_editOpen)
    {
        m_editOpen = false;
        endEdit();
    }
    m_stale = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSpectralFilterEditorView::onMouseEntered(CPoint&, const CButtonState&)
{
    m_mouseInside = true;
    m_hovered = -1;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSpectralFilterEditorView::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    m_hovered = -1;
    invalid();
    return kMouseEventHandled;
}

// Asks for a recomputation and a repaint, in one of two ways. A throttled policy also gets
// PostRebuild, which starts the heavier work; an unthrottled one only needs the view to be
// attached.
void CSpectralFilterEditorView::Refresh()
{
    if (m_policy->ThrottledRefresh())
    {
        CFrame* frame = getFrame();
        const uint32_t now = frame ? frame->getTicks() : 0;
        // Too soon after the last draw, nothing happens at all: drawn at 1000, a call at 1015
        // returns and one at 1021 goes on. The unsigned difference stays right when the tick
        // counter wraps.
        if (m_drawn && now - m_lastDraw < kRefreshTicks)
            return;
        m_policy->PostRebuild(getListener());
        ++m_posted;
    }
    else if (!isAttached())
    {
        return;
    }
    m_stale = true;
    invalid();
}

// ==== Spectrum =====================================================================================

CSpectrumEditorView::CSpectrumEditorView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                         CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         const SSpectralViewLook& look, const char* tooltipTitle,
                                         const char* tooltipText, const char* name)
    : CSpectrumEditorView(rect, editor, parameters, count, preset, node, look, Shared<CWaveformSpectrumPolicy>(),
                          tooltipTitle, tooltipText, name)
{
}

// The bin buffers start as silence. They are indexed from the first visible bin, not from bin 0.
CSpectrumEditorView::CSpectrumEditorView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                         CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         const SSpectralViewLook& look, std::shared_ptr<const ISpectrumPolicy> policy,
                                         const char* tooltipTitle, const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_policy(std::move(policy)),
      m_look(look),
      m_magnitudes(2048, -100.0f),
      m_phases(2048, 0.0f),
      m_backMagnitudes(2048, -100.0f),
      m_backPhases(2048, 0.0f)
{
    // The order matters: Layout gives the magnitude area its width, and SetWindow divides that
    // width by the step to find how many bins fit. Bars one pixel wide are drawn without gaps.
    m_step = m_binWidth + (m_binWidth != 1 ? m_look.binSpacing : 0);
    Layout();
    SetWindow(0);
}

CWavetableSpectrumEditorView::CWavetableSpectrumEditorView(const CRect& rect, CBaseEditor* editor,
                                                           CParameter** parameters, int count,
                                                           CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                                           const SSpectralViewLook& look, const char* tooltipTitle,
                                                           const char* tooltipText, const char* name)
    : CSpectrumEditorView(rect, editor, parameters, count, preset, node, look, Shared<CWavetableSpectrumPolicy>(),
                          tooltipTitle, tooltipText, name)
{
}

bool CSpectrumEditorView::isTypeOf(IdStringPtr className) const
{
    return Named(className, m_policy->ClassName()) || Named(className, "CSpectrumEditorView") ||
           CBaseControl::isTypeOf(className);
}

bool CWavetableSpectrumEditorView::isTypeOf(IdStringPtr className) const
{
    return CSpectrumEditorView::isTypeOf(className);
}

// Whole bins that fit: 300 pixels with a step of 4 hold 75. A step of 0 or less gives 0 instead of
// a division by zero.
int32_t CSpectrumEditorView::GetBinsPerView() const
{
    const int32_t width = std::max(0, int32_t(m_magnitudeArea.getWidth()));
    return m_step > 0 ? width / m_step : 0;
}

// Powers of two from 1 to 512, each an octave above the one before. A power of two has a single
// bit set, so 8 & 7 is 0, while 6 & 5 is 4.
bool CSpectrumEditorView::IsOctaveBin(int32_t bin) const
{
    return bin >= 1 && bin <= 512 && (bin & (bin - 1)) == 0;
}

// Horizontal place of a bin along the scrollbar, inside its frame and one more pixel. With 341
// pixels between the ends, bin 300 is at 300 / 1023 * 341 = 100.
float CSpectrumEditorView::BinX(int32_t bin) const
{
    const float v = m_look.scrollbarStyle ? std::trunc(m_look.scrollbarStyle->GetLineWidth()) : 0.0f;
    const float l = float(m_scrollbarArea.left) + v + 1.0f, r = float(m_scrollbarArea.right) - v - 1.0f;
    return l + float(bin) / float(kBins - 1) * std::max(0.0f, r - l);
}

// A new width changes how many bins fit, so the window is worked out again from the same first
// bin.
void CSpectrumEditorView::OnContentRectChanged(const CRect&)
{
    Layout();
    SetWindow(m_first);
}

// Stacks the areas from the bottom up, and the magnitudes get what is left. A view 200 high with
// line width 1, scrollbar 20, spacing 2 and phase height 50 has its scrollbar at 178 to 198, the
// phases at 126 to 176 and the magnitudes at 1 to 124.
void CSpectrumEditorView::Layout()
{
    const CRect& view = getViewSize();
    m_box = CRect(std::trunc(view.left), std::trunc(view.top), std::trunc(view.right), std::trunc(view.bottom));
    const float r = StyleRadius(m_look.backStyle), w = StyleLineWidth(m_look.backStyle);
    const float v = m_look.scrollbarStyle ? std::trunc(m_look.scrollbarStyle->GetLineWidth()) : 0.0f;
    const float L = m_box.left + r, R = std::max(L, float(m_box.right) - r);
    const float B = m_box.bottom - w - 1.0f;
    const float G = B - float(m_look.scrollbarHeight);
    const float P = G - float(m_look.itemSpacing) - float(m_look.phaseHeight);
    const float top = m_box.top + w;
    // Areas a small view cannot hold are empty (bottom at their top), never turned over.
    auto area = [](float l, float t, float rr, float b) { return CRect(l, t, rr, std::max(t, b)); };
    m_magnitudeArea = area(L, top, R, P - float(m_look.itemSpacing));
    m_phaseArea = area(L, std::max(top, P), R, G - float(m_look.itemSpacing));
    m_scrollbarArea = area(L, std::max(top, G), R, B);
    // The thumb spans the visible bins, so it is right only after m_first and m_last are set;
    // SetWindow therefore calls Layout last.
    m_thumb = area(BinX(m_first), m_scrollbarArea.top + v + 1.0f, std::max(BinX(m_first), BinX(m_last)),
                   m_scrollbarArea.bottom - v - 1.0f);
}

// The one place that moves the visible range. It keeps the range inside the spectrum and marks the
// buffers stale, because they hold values relative to m_first.
void CSpectrumEditorView::SetWindow(int32_t first)
{
    const int32_t n = GetBinsPerView();
    // The window lies within bins 0 .. 1023 whatever the view's width: the bound is never negative.
    const int32_t maxFirst = std::max(0, kBins - 1 - n);
    // Both ends are included, so the window covers n + 1 bins and the last may be partly cut off.
    // With n = 75, asking for 1000 gives first 1023 - 75 = 948 and last 1023.
    m_first = std::clamp(first, 0, maxFirst);
    m_last = std::min(m_first + n, kBins - 1);
    m_stale = true;
    Layout();
}

void CSpectrumEditorView::setValue(float value)
{
    // Read before the base class handles the value, so the test below goes by the parameter that
    // was selected when the value arrived.
    const int index = GetCurrentIndex();
    CBaseControl::setValue(value);
    // The parameter at position 1 holds the bar width less one, so 0 means one pixel; the result
    // is kept within 1 to 256. A value that is not finite is ignored, as converting it to an
    // integer is undefined.
    if (index == 1 && std::isfinite(value))
    {
        const int32_t width = std::clamp(int32_t(value) + 1, 1, 256);
        if (width != m_binWidth)
        {
            m_binWidth = width;
            m_step = m_binWidth + (m_binWidth != 1 ? m_look.binSpacing : 0);
            // Needs the new step, so it comes after it. Depending on the policy the view jumps
            // back to bin 0 or keeps its first bin.
            SetWindow(m_policy->RestartOnWidthChange() ? 0 : m_first);
            invalid();
        }
    }
}

float CSpectrumEditorView::GetMagnitude(int32_t bin) const
{
    // The buffer starts at the first visible bin: with m_first at 100, bin 107 is entry 7. Outside
    // the buffer the answer is the floor.
    const int32_t i = bin - m_first;
    return i >= 0 && i < int32_t(m_magnitudes.size()) ? m_magnitudes[size_t(i)] : -100.0f;
}

float CSpectrumEditorView::GetPhase(int32_t bin) const
{
    const int32_t i = bin - m_first;
    return i >= 0 && i < int32_t(m_phases.size()) ? m_phases[size_t(i)] : 0.0f;
}

namespace
{
// Turns interleaved real and imaginary parts into decibels from -100 to 0 and a phase in radians.
// Both ends of the range are included, and the output begins at index 0 for the first bin. A null
// spectrum gives silence.
void FillBins(const float* spectrum, int32_t first, int32_t last, float* magnitudes, float* phases)
{
    for (int32_t bin = first; bin <= last; ++bin)
    {
        float m = -100.0f, p = 0.0f;
        if (spectrum)
        {
            const float re = spectrum[2 * bin], im = spectrum[2 * bin + 1];
            const float power = re * re + im * im;
            // Ten times the logarithm of the power equals twenty times that of the magnitude,
            // which saves a square root: real 0.5, imaginary 0 gives about -6 dB. Zero or
            // non-finite power becomes -120, below the floor on purpose, so that the test below
            // also leaves the phase at 0.
            m = power > 0.0f && std::isfinite(power) ? std::max(-120.0f, 10.0f * std::log10(power)) : -120.0f;
            if (m > 0.0f)
                m = 0.0f;
            if (m < -100.0f)
                m = -100.0f;
            else
                p = std::atan2(im, re);
        }
        magnitudes[bin - first] = m;
        phases[bin - first] = p;
    }
}
}  // namespace

// Replaces the buffers with the dialog's values. During a stroke the buffers are the only place
// that holds the drawn values, so the stroke code leaves m_stale alone until they have been handed
// over.
void CSpectrumEditorView::UpdateBins()
{
    IControlListener* dialog = getListener();
    FillBins(m_policy->GetSpectrum(dialog), m_first, m_last, m_magnitudes.data(), m_phases.data());
    const float* back = m_policy->GetBackground(dialog);
    // Remembered so that draw knows whether the back buffers hold anything current.
    m_hasBackground = back != nullptr;
    if (back)
        FillBins(back, m_first, m_last, m_backMagnitudes.data(), m_backPhases.data());
    m_stale = false;
}

// Finds the area under the pointer and, in the two bar areas, the bin and the value its height
// stands for. Elsewhere the bin is -1.
int32_t CSpectrumEditorView::HitTest(const CPoint& where, int32_t* bin, float* value) const
{
    int32_t zone = kZoneNone;
    // A stroke keeps the area it began in, even when the pointer wanders into the other one or
    // outside the view.
    if (m_dragging && (m_dragZone == kZoneMagnitude || m_dragZone == kZonePhase))
        zone = m_dragZone;
    else if (m_magnitudeArea.pointInside(where))
        zone = kZoneMagnitude;
    else if (m_phaseArea.pointInside(where))
        zone = kZonePhase;
    else if (m_thumb.pointInside(where))
        zone = kZoneThumb;
    *bin = -1;
    *value = 0.0f;
    if (zone == kZoneMagnitude || zone == kZonePhase)
    {
        const CRect& a = zone == kZoneMagnitude ? m_magnitudeArea : m_phaseArea;
        // With a step of 4, a pointer 30 pixels in is at offset 7, bin 107 if the window starts at
        // 100. Rounding down, not towards zero, gives positions left of the area a negative
        // offset, which the clamp then brings to the first bin.
        const int32_t offset = m_step > 0 ? int32_t(std::floor(float(where.x - a.left) / float(m_step))) : 0;
        *bin = std::clamp(m_first + offset, m_first, std::max(m_first, m_last));
        // Three quarters of the way up means -25 dB in the magnitude area; half way up means phase
        // 0 in the other.
        const float h = float(a.getHeight());
        const float t = h >= 1.0f ? std::clamp(float(a.bottom - where.y) / h, 0.0f, 1.0f) : 0.0f;
        *value = zone == kZoneMagnitude ? -100.0f + 100.0f * t : -kPi + 2.0f * kPi * t;
    }
    return zone;
}

// Changes only the view's own copy. The dialog learns of the values in onMouseUp.
void CSpectrumEditorView::SetBin(int32_t zone, int32_t bin, float value)
{
    const int32_t i = bin - m_first;
    if (i < 0 || i >= 2048)
        return;
    if (zone == kZoneMagnitude)
        m_magnitudes[size_t(i)] = value;
    else if (zone == kZonePhase)
        m_phases[size_t(i)] = value;
}

CMouseEventResult CSpectrumEditorView::onMouseDown(CPoint& where, const CButtonState&)
{
    Layout();
    // The stroke writes into the buffers, so they must hold the present window first; a later
    // recomputation would wipe out what was drawn.
    if (m_stale)
        UpdateBins();
    m_click = where;
    m_clickFirst = m_first;
    // Cleared before HitTest, which would otherwise return the area of an earlier drag instead of
    // the one under the pointer.
    m_dragging = false;
    m_zone = HitTest(where, &m_hoveredBin, &m_hoveredValue);
    m_dragZone = m_zone;
    m_mouseInside = true;
    m_dragging = true;
    m_scrolling = false;
    // The stroke starts here; the first move draws its line from this point.
    m_previousBin = m_hoveredBin;
    m_previousValue = m_hoveredValue;
    if ((m_zone == kZoneMagnitude || m_zone == kZonePhase) && m_policy->MayEdit(getListener(), this))
        SetBin(m_zone, m_hoveredBin, m_hoveredValue);
    else if (m_zone == kZoneThumb)
        m_scrolling = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSpectrumEditorView::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (m_scrolling)
    {
        const float width = std::max(1.0f, float(m_scrollbarArea.getWidth()));
        // Counts from the press, so the thumb follows the pointer without drifting. On a scrollbar
        // 256 pixels wide, 10 pixels move the window by 10 * 1024 / 256 = 40 bins.
        const int32_t first = m_clickFirst + int32_t(float(where.x - m_click.x) * float(kBins) / width);
        SetWindow(std::clamp(first, 0, std::max(0, kBins - GetBinsPerView())));
        invalid();
        return kMouseEventHandled;
    }
    int32_t bin = -1;
    float value = 0.0f;
    const int32_t zone = HitTest(where, &bin, &value);
    if (!m_dragging)
        m_zone = zone;
    // A drag that stays on the same bin and value has nothing new to write or paint.
    if (bin != m_hoveredBin || value != m_hoveredValue || !m_dragging)
    {
        if (m_dragging && (m_dragZone == kZoneMagnitude || m_dragZone == kZonePhase) && bin >= 0 &&
            m_previousBin >= 0 && m_policy->MayEdit(getListener(), this))
        {
            // The straight line between the previous and the current point, whichever way it runs.
            int32_t b0 = m_previousBin, b1 = bin;
            float v0 = m_previousValue, v1 = value;
            if (b1 < b0)
            {
                std::swap(b0, b1);
                std::swap(v0, v1);
            }
            // Fills in every bin passed between two mouse events: from bin 20 at -60 dB to bin 23
            // at -30 dB it sets -60, -50, -40 and -30. When both points are in one bin, the newest
            // value wins and nothing is divided by zero.
            for (int32_t b = b0; b <= b1; ++b)
                SetBin(m_dragZone, b, b1 == b0 ? value : v0 + (v1 - v0) * float(b - b0) / float(b1 - b0));
        }
        m_hoveredBin = bin;
        m_hoveredValue = value;
        if (m_dragging)
        {
            // The next piece starts where this one ended, so the stroke stays connected.
            m_previousBin = bin;
            m_previousValue = value;
        }
        invalid();
    }
    return kMouseEventHandled;
}

// Hands the finished stroke to the dialog as a single edit. Moving the thumb changes no sound data
// and is left out.
CMouseEventResult CSpectrumEditorView::onMouseUp(CPoint&, const CButtonState&)
{
    const bool wasDragging = m_dragging && !m_scrolling;
    m_dragging = m_scrolling = false;
    IControlListener* dialog = getListener();
    if (wasDragging && (m_dragZone == kZoneMagnitude || m_dragZone == kZonePhase) &&
        m_policy->MayEdit(dialog, this))
    {
        SelectParameter(0);
        beginEdit();
        const int32_t count = m_last - m_first;
        // Only the kind that was drawn is sent, judged by the area of the press, so a magnitude
        // stroke does not write phases.
        if (m_dragZone == kZoneMagnitude)
            m_policy->SetMagnitudes(dialog, m_magnitudes.data(), m_first, count);
        else
            m_policy->SetPhases(dialog, m_phases.data(), m_first, count);
        endEdit();
    }
    // Reset after the hand-over, which still needs the area.
    m_dragZone = kZoneNone;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSpectrumEditorView::onMouseEntered(CPoint& where, const CButtonState&)
{
    Layout();
    m_zone = HitTest(where, &m_hoveredBin, &m_hoveredValue);
    m_mouseInside = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSpectrumEditorView::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    // A drag that leaves the view keeps its area and bin, so it can go on outside or after coming
    // back.
    if (!m_dragging)
    {
        m_zone = kZoneNone;
        m_hoveredBin = -1;
    }
    invalid();
    return kMouseEventHandled;
}

// Marks the bins for recomputation, no more often than the throttle allows where the policy has
// one. Unlike the filter view it posts no rebuild.
void CSpectrumEditorView::Refresh()
{
    if (m_policy->ThrottledRefresh())
    {
        CFrame* frame = getFrame();
        const uint32_t now = frame ? frame->getTicks() : 0;
        if (m_drawn && now - m_lastDraw < kRefreshTicks)
            return;
    }
    else if (!isAttached())
    {
        return;
    }
    m_stale = true;
    invalid();
}

// Draws one set of bars for the visible bins, used for the background and for the editable
// spectrum. The arrays start at m_first. Highlights are painted only with the editable set, so
// they appear once.
void CSpectrumEditorView::DrawBars(CDrawContext* context, const float* magnitudes, const float* phases,
                                   const CColor* even, const CColor* odd, bool highlights)
{
    const float mh = float(m_magnitudeArea.getHeight()), ph = float(m_phaseArea.getHeight());
    for (int32_t bin = m_first; bin <= m_last; ++bin)
    {
        const float x = float(m_magnitudeArea.left) + float((bin - m_first) * m_step);
        const float right = std::min(x + float(m_binWidth), float(m_magnitudeArea.right));
        // Bars further right have no room either, so the first one that starts at or beyond the
        // edge ends the loop. One that is partly visible is cut at the edge.
        if (right <= x)
            break;
        // Colour goes by the bin's own number, not its place on screen, so a bin keeps its colour
        // while scrolling.
        const CColor* colour = (bin & 1) ? odd : even;
        // Share of the area's height: -25 dB fills 0.75 of it, and in the phase area a phase of 0
        // fills half.
        const float m = std::clamp((magnitudes[bin - m_first] + 100.0f) / 100.0f, 0.0f, 1.0f);
        const float p = std::clamp((phases[bin - m_first] + kPi) / (2.0f * kPi), 0.0f, 1.0f);
        if (mh >= 1.0f)
            DrawRectangle(context, CRect(x, m_magnitudeArea.bottom - m * mh, right, m_magnitudeArea.bottom), kDrawFilled,
                          0.0f, nullptr, colour);
        // A bin at the floor has no phase to show: its 0 would draw a half-height bar, and a
        // silent frame a solid band.
        if (ph >= 1.0f && magnitudes[bin - m_first] > -100.0f)
            DrawRectangle(context, CRect(x, m_phaseArea.bottom - p * ph, right, m_phaseArea.bottom), kDrawFilled, 0.0f,
                          nullptr, colour);
        if (!highlights)
            continue;
        // Where the policy asks for it, a fully transparent highlight colour turns that highlight
        // off; otherwise it is drawn whatever its alpha.
        const bool octaveShown = !m_policy->HighlightsNeedAlpha() || m_look.octaveBin.alpha != 0;
        const bool selectedShown = !m_policy->HighlightsNeedAlpha() || m_look.selectedBin.alpha != 0;
        if (octaveShown && IsOctaveBin(bin))
        {
            DrawRectangle(context, CRect(x, m_magnitudeArea.top, right, m_magnitudeArea.bottom), kDrawFilled, 0.0f,
                          nullptr, &m_look.octaveBin);
            DrawRectangle(context, CRect(x, m_phaseArea.top, right, m_phaseArea.bottom), kDrawFilled, 0.0f, nullptr,
                          &m_look.octaveBin);
        }
        // Follows the pointer in the area it is over, and during a stroke in the area where the
        // stroke began.
        if (selectedShown && bin == m_hoveredBin && (m_zone == kZoneMagnitude || m_zone == kZonePhase))
        {
            const CRect& a = m_zone == kZoneMagnitude ? m_magnitudeArea : m_phaseArea;
            DrawRectangle(context, CRect(x, a.top, right, a.bottom), kDrawFilled, 0.0f, nullptr, &m_look.selectedBin);
        }
    }
}

void CSpectrumEditorView::draw(CDrawContext* context)
{
    CFrame* frame = getFrame();
    m_lastDraw = frame ? frame->getTicks() : 0;
    m_drawn = true;
    // Layout first: the tests and bar positions below depend on the areas it sets.
    Layout();
    if (m_stale)
        UpdateBins();
    context->setDrawMode(kAntiAliasing);
    DrawBox(context, m_look.backStyle, m_box);
    // Under a pixel nothing is drawn.
    if (m_magnitudeArea.getWidth() < 1.0f || GetBinsPerView() < 1)
    {
        setDirty(false);
        return;
    }
    if (m_hasBackground)
        DrawBars(context, m_backMagnitudes.data(), m_backPhases.data(), &m_look.waveIndex, &m_look.waveIndex, false);
    // The source's bars go over the background. If there is a background but no source spectrum,
    // they are skipped.
    if (!m_hasBackground || m_policy->GetSpectrum(getListener()))
        DrawBars(context, m_magnitudes.data(), m_phases.data(), &m_look.evenBin, &m_look.oddBin, true);
    if (const CSkinStyleImpl* s = m_look.scrollbarStyle; s && m_thumb.getWidth() >= 1.0f && m_thumb.getHeight() >= 1.0f)
    {
        // The thumb grows more opaque as the pointer comes closer: outside the view, inside it,
        // over the thumb, dragging.
        const float alpha = m_scrolling ? 1.0f : m_zone == kZoneThumb ? 0.75f : m_mouseInside ? 0.5f : 0.25f;
        const CColor fore = s->GetForeColor(1.0f, alpha), edge = s->GetFrameColor(1.0f, alpha);
        const float r = s->GetTopLeftRadius();
        DrawRoundRect(context, m_thumb, r, r, r, r, kDrawFilledAndStroked, s->GetLineWidth(), &edge, &fore);
    }
    setDirty(false);
}

// ==== Builders =====================================================================================

namespace
{
// The record stores its list as untyped const pointers, so they are cast back here. The result is
// empty when the record has no such entry.
std::vector<CParameter*> Parameters(const SElementRecord& r)
{
    std::vector<CParameter*> out;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* p : v->list)
            out.push_back(static_cast<CParameter*>(const_cast<void*>(p)));
    return out;
}

// Reads the skin's settings for both kinds of view; a setting that is absent takes the default
// given here or in the struct.
SSpectralViewLook Look(const SElementRecord& r)
{
    SSpectralViewLook look;
    look.backStyle = r.Pointer<CSkinStyleImpl>("backStyle");
    look.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    look.scrollbarStyle = r.Pointer<CSkinStyleImpl>("scrollbarStyle");
    look.lineWidth = r.Float("lineWidth", 2.0f);
    look.pointLineWidth = float(r.Int("pointLineWidth", 2));
    look.pointRadius = float(r.Int("pointRectRadius", 4));
    look.binSpacing = r.Int("binSpacing", 1);
    look.itemSpacing = r.Int("itemSpacing", 2);
    look.scrollbarHeight = r.Int("scrollbarHeight", 20);
    look.phaseHeight = r.Int("phaseHeight", 50);
    // A colour is taken only if it has some opacity, so a missing or fully transparent entry
    // leaves the struct's default in place.
    auto colour = [&](const char* name, CColor& out) {
        if (const SSkinValue* v = r.Find(name); v && v->color.alpha > 0)
            out = v->color;
    };
    colour("lineColor", look.line);
    colour("lineColor2", look.line2);
    colour("gridColor", look.grid);
    colour("pointBackColor", look.pointBack);
    colour("pointFrameColor", look.pointFrame);
    colour("waveIndexColor", look.waveIndex);
    colour("evenBinColor", look.evenBin);
    colour("oddBinColor", look.oddBin);
    colour("octaveBinColor", look.octaveBin);
    colour("selectedBinColor", look.selectedBin);
    return look;
}

// Shared by both builders. A node of the wavetable editor's chunk type gets the second class; any
// other node, or none, gets the first.
template <class Waveform, class Wavetable>
CView* Build(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    auto* node = r.Pointer<CChunkInstance>("node");
    const bool wavetable = node && node->GetChunkType() == CT_WAVETABLE_EDITOR;
    auto* preset = r.Pointer<CComplexMidiSynthPreset>("preset");
    const SSpectralViewLook look = Look(r);
    CBaseControl* view = nullptr;
    if (wavetable)
        view = new (std::nothrow) Wavetable(r.rect, r.editor, p.data(), int(p.size()), preset, node, look,
                                            r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    else
        view = new (std::nothrow) Waveform(r.rect, r.editor, p.data(), int(p.size()), preset, node, look,
                                           r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    // The allocation returns null on failure instead of throwing, and then there is no view to
    // finish.
    return view ? FinishDisplay(view, r) : nullptr;
}
}  // namespace

CView* BuildSpectralFilterEditorView(const SElementRecord& r)
{
    return Build<CSpectralFilterEditorView, CWavetableSpectralFilterEditorView>(r);
}

CView* BuildSpectrumEditorView(const SElementRecord& r)
{
    return Build<CSpectrumEditorView, CWavetableSpectrumEditorView>(r);
}
