/*
 * Keeps a ring buffer of generator levels and draws a window of it as a graph.
 * OnContentRectChanged sizes the buffer and sets the read position a graph's width behind the
 * write position; UpdateOnIdle then writes a pair of values and moves both positions by two, so
 * the distance between them stays the same. DrawGraph unrolls the window into m_shown, which is
 * empty until the first content change, and hands it to the graph drawing.
 */
#include "gui/modviews/NoiseView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/displays/LiveGenerator.h"
#include "gui/displays/StepPatternView.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/SkinServices.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

CNoiseView::CNoiseView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes, CMyImageList* background,
                       const SNoiseViewStyle& style, const char* tooltipTitle, const char* tooltipText,
                       const char* name)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                          false, 0, hiRes),
      m_style(style)
{
}

bool CNoiseView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CNoiseView") == 0) || CBaseControl::isTypeOf(className);
}

float CNoiseView::Macro(const ISkinMacro* macro, float fallback) const
{
    return macro ? macro->GetFloat() : fallback;
}

bool CNoiseView::attached(CView* parent)
{
    const bool result = CAntialiasedControl::attached(parent);
    if (result)
        StartIdleUpdates();
    return result;
}

void CNoiseView::OnContentRectChanged(const CRect& content)
{
    CAntialiasedControl::OnContentRectChanged(content);
    const float W = std::trunc(float(m_offscreenRect.getWidth())), H = std::trunc(float(m_offscreenRect.getHeight()));
    float g = std::trunc(Macro(m_style.lineWidth, 1.0f)) * float(m_renderScale);
    if (getTransparency())
        g = 0;
    m_offscreen = CRect(0, 0, W, H);
    m_graph = CRect(g, g, std::max(g, W - g), std::max(g, H - g));
    const int width = std::max(0, int(std::trunc(float(m_graph.getWidth()))));
    // Two slots beyond the window are needed because a tick writes its pair before the read
    // position moves. With a graph 100 wide, read starts at 0 and write at 100; a tick fills 100
    // and 101, read becomes 2, and the window 2 to 101 ends with the newest pair. The buffer grows
    // but does not shrink, so the modulus below is at least kHistory.
    if (int(m_history.size()) < width + 2)
        m_history.resize(size_t(width + 2), 0.0f);
    m_shown.assign(size_t(width), 0.0f);
    m_history[0] = 0.0f;
    m_read = 0;
    m_write = width % int(m_history.size());
}

bool CNoiseView::UpdateOnIdle()
{
    CAntialiasedControl::UpdateOnIdle();
    float v = 0.0f;
    auto* source = dynamic_cast<CModulationSourceChunkInstance*>(m_node);
    // No peak to take counts as zero, so the trace drops instead of holding its last level.
    if (m_preset && source && !TakeLivePeak(m_preset, source->GetSourceIndex(), m_node->GetLayerIndex(), &v))
        v = 0.0f;
    if (!std::isfinite(v))
        v = 0.0f;
    const int size = int(m_history.size());
    m_history[size_t(m_write)] = v;
    m_history[size_t((m_write + 1) % size)] = v;
    m_write = (m_write + 2) % size;
    m_read = (m_read + 2) % size;
    SetDirty();
    invalid();
    return true;
}

void CNoiseView::DrawGraph(CDrawContext* context)
{
    const float s = float(m_renderScale);
    if (!getTransparency())
    {
        const float r = Macro(m_style.cornerRadius, 0.0f) * s;
        DrawRoundRect(context, m_offscreen, r, r, r, r, kDrawFilledAndStroked, Macro(m_style.lineWidth, 1.0f) * s,
                      m_style.frame, m_style.back);
    }
    const int n = int(m_shown.size());
    const int size = int(m_history.size());
    for (int i = 0; i < n; ++i)
        m_shown[size_t(i)] = m_history[size_t((m_read + i) % size)];
    const CParameter* md = m_count > 0 ? m_entries[0].parameter : nullptr;
    // A plain value of 1 in the first parameter widens the range to -1..1; other values, or no
    // parameter, give 0..1.
    const bool bipolar = md && steppattern::PlainInt(md) == 1;
    const CColor transparentWhite(255, 255, 255, 0);
    if (n > 0)
        DrawGradientGraph(context, m_graph, m_shown.data(), 0, bipolar ? -1.0f : 0.0f, 1.0f, 0.0f, m_style.line2,
                          &transparentWhite, m_style.line, Macro(m_style.graphLineWidth, 1.0f) * s);
}
