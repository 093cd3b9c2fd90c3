/*
 * Draws and edits an LFO's waveform choice, either as one panel or as two stacked panels beside a
 * larger preview of their morph. LayOut computes the rectangles relative to the content area, and
 * both the painting and the mouse handling depend on them, so the handlers lay out before they
 * test a position. ClearOffscreen paints the stored state, draw adds the hover icons and focus
 * outline, and DrawOverlay adds the modulated curve with a marker at the phase found by
 * UpdateOnIdle. The area under the mouse is kept in m_hovered, which also tells SetWaveform which
 * of the two waveforms to change.
 */
#include "gui/displays/LfoWaveformView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/Random.h"
#include "gui/displays/LiveGenerator.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/SkinServices.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/Parameter.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformRenderers.h"

using namespace VSTGUI;

namespace
{
CColor Shade(const CColor* c, float intensity, float alpha)
{
    CColor out;
    ShadeColor(&out, c, intensity, alpha);
    return out;
}

// Left and top edges count as inside, right and bottom do not, so rectangles that touch never both
// claim a point. An empty rectangle contains nothing, which keeps icons without an image from
// being hit.
bool Inside(const CRect& r, const CPoint& p)
{
    return r.getWidth() > 0 && r.getHeight() > 0 && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
}  // namespace

// Missing skin macros fall back to a line width of 1 and no padding or spacing. The base takes
// whole numbers, so 1.5 is passed as 1. The marker radius is at least 3, which keeps the dot
// visible.
CLFODualWaveformView::CLFODualWaveformView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                                           CParameter** parameters, CComplexMidiSynthPreset* preset,
                                           CChunkInstance* node, CSkinStyleImpl* textStyle,
                                           int32_t horizontalAlignment, int sourceNumber, int markerRadius,
                                           const SLfoChooserSkin& skin, int inset, bool hiRes,
                                           const char* tooltipTitle, const char* tooltipText)
    : CAntialiasedDropdown(rect, editor, background, parameters, count, preset, node, textStyle, horizontalAlignment,
                           hiRes, false, inset, skin.modulator,
                           int32_t(skin.graphLineWidth ? skin.graphLineWidth->GetFloat() : 1.0f),
                           int32_t(skin.arrowPadding ? skin.arrowPadding->GetFloat() : 0.0f),
                           int32_t(skin.arrowSpacing ? skin.arrowSpacing->GetFloat() : 0.0f), tooltipTitle,
                           tooltipText, nullptr),
      m_sourceNumber(sourceNumber),
      m_markerRadius(std::max(3, markerRadius)),
      m_skin(skin)
{
}

bool CLFODualWaveformView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CLFODualWaveformView") == 0) || CDropdown::isTypeOf(className);
}

float CLFODualWaveformView::Macro(const ISkinMacro* macro, float fallback) const
{
    return macro ? macro->GetFloat() : fallback;
}

void CLFODualWaveformView::Init()
{
    CAntialiasedDropdown::Init();
    // A negative source number starts no idle updates at this point; attached starts them without
    // looking at the number.
    if (m_sourceNumber >= 0)
        StartIdleUpdates();
}

bool CLFODualWaveformView::attached(CView* parent)
{
    const bool ok = CAntialiasedDropdown::attached(parent);
    if (ok)
        StartIdleUpdates();
    return ok;
}

// Places the icons from right to left and gives the name the room that remains. With a right edge
// of 100, padding 2, spacing 3 and icons 10 wide, the right arrow covers 88 to 98 and the left
// arrow 75 to 85.
void CLFODualWaveformView::LayOutPanel(SPanel& p, float right, float top, float nameGap)
{
    const float P = std::trunc(Macro(m_skin.arrowPadding, 0.0f)), S = std::trunc(Macro(m_skin.arrowSpacing, 0.0f));
    float x = right - P;
    const float start = x;
    CMyImageList* images[4] = {m_skin.rightArrow, m_skin.leftArrow, m_skin.random, m_skin.edit};
    CRect* rects[4] = {&p.right, &p.left, &p.random, &p.edit};
    for (int i = 0; i < 4; ++i)
    {
        *rects[i] = CRect();
        // An icon without an image keeps its empty rectangle and takes no room, so the next one
        // moves into its place.
        if (!images[i])
            continue;
        const float w = float(images[i]->GetFrameWidth()), h = float(images[i]->GetFrameHeight());
        *rects[i] = CRect(x - w, top + P, x, top + P + h);
        x -= w + S;
    }
    const float L = Macro(m_skin.lineWidth, 1.0f);
    // The name starts beyond the border line and the rounded corner.
    const float W = std::trunc(L + Macro(m_skin.roundRectRadius, 0.0f));
    const float x0 = m_skin.edit ? float(p.edit.left) : start;
    // Without a left arrow the row height comes from the font size plus 2, or 12 when there is no
    // text style either. LayOut uses the same rule, so the previews begin below the name.
    const float hA = m_skin.leftArrow ? float(m_skin.leftArrow->GetFrameHeight())
                                      : float((m_textStyle ? m_textStyle->GetFontSize() : 10) + 2);
    // The maximum keeps the name's width from going negative in a narrow panel; it becomes empty
    // and ClearOffscreen skips the text.
    p.name = CRect(W, top + P, std::max(W, x0 - nameGap), top + hA + P);
}

// Must run before m_panels, m_morph or their previews are used, since they depend on the content
// size and on whether the view is dual. Coordinates start at 0, 0 in the content rectangle.
void CLFODualWaveformView::LayOut()
{
    m_offscreenRect = CRect(0, 0, m_contentRect.getWidth(), m_contentRect.getHeight());
    const float w = float(m_offscreenRect.getWidth()), h = float(m_offscreenRect.getHeight());
    const float P = std::trunc(Macro(m_skin.arrowPadding, 0.0f)), S = std::trunc(Macro(m_skin.arrowSpacing, 0.0f));
    const float hA = m_skin.leftArrow ? float(m_skin.leftArrow->GetFrameHeight())
                                      : float((m_textStyle ? m_textStyle->GetFontSize() : 10) + 2);
    const float L = Macro(m_skin.lineWidth, 1.0f);
    // Clears the second panel so that rectangles from an earlier dual layout do not linger in the
    // single form.
    m_panels[1] = SPanel();
    if (!IsDual())
    {
        // The single panel fills the whole area and its preview doubles as the morph preview, so
        // the overlay and the marker need no special case.
        m_panels[0].panel = m_offscreenRect;
        m_morph = m_offscreenRect;
        m_panels[0].preview = CRect(std::trunc(L), hA + P + 1, std::trunc(w - L), std::trunc(h - L));
        m_morphPreview = m_panels[0].preview;
        LayOutPanel(m_panels[0], w, 0.0f, S);
        return;
    }
    // The left column takes at most half the width. Without a size macro the full width is asked
    // for, so the half applies.
    const float A = std::min(std::floor(w * 0.5f), std::trunc(Macro(m_skin.waveformSize, w)));
    const float E = Macro(m_skin.padding, 0.0f);
    // Height of the first panel: its header plus half of what two headers and the gap leave over.
    // For a height of 100, padding 2, arrows 10 high and a gap of 4, that is 12 + 36 = 48, and the
    // second panel runs from 52 to 100. An odd pixel goes to the second panel.
    const float F = hA + P + float((int(std::trunc(h)) - int(2 * P) - int(2 * hA) - int(E)) / 2);
    const float G = F + E;
    m_panels[0].panel = CRect(0, 0, A, F);
    m_panels[1].panel = CRect(0, G, A, h);
    LayOutPanel(m_panels[0], A, 0.0f, P);
    LayOutPanel(m_panels[1], A, G, P);
    m_panels[0].preview = CRect(L, P + hA + 1, A - L, F - L);
    m_panels[1].preview = CRect(L, G + P + hA + 1, A - L, h - L);
    m_morph = CRect(A + E, 0, w, h);
    m_morphPreview = CRect(A + E + L, L, w - L, h - L);
}

int CLFODualWaveformView::LibraryCount() const
{
    // No wave table manager counts as an empty library, which makes the random, arrow and wheel
    // actions do nothing.
    CWaveTableManager* library = GetWaveTableManager();
    return library ? library->GetSingleCycleWaveformCount() : 0;
}

const CSingleCycleWaveform* CLFODualWaveformView::Waveform(int k) const
{
    // Null when the entry is not a waveform parameter, or when its resource is missing or of
    // another kind. The pointer is borrowed; no reference is taken.
    auto* p = dynamic_cast<CWaveformParameter*>(GetParameterAt(k == 0 ? kWave1 : kWave2));
    return p ? dynamic_cast<const CSingleCycleWaveform*>(p->GetResource()) : nullptr;
}

// Renders one curve and paints it at once. m_preview is shared by the previews and the overlay, so
// its contents are valid only until the next render. The array v holds phase, shape, morph, level,
// noise, steps, hold and gate, in that order.
void CLFODualWaveformView::DrawShapePreview(CDrawContext* context, const CSingleCycleWaveform* a,
                                            const CSingleCycleWaveform* b, const CRect& rect, int outputMode,
                                            const float v[8])
{
    const int columns = int(std::trunc(rect.getWidth()));
    if (columns < 1 || rect.getHeight() <= 0)
        return;
    // Two values a column, however wide the preview.
    if (m_preview.size() < size_t(2 * columns))
        m_preview.assign(size_t(2 * columns), 0.0f);
    RenderLFODisplayCurve(m_preview.data(), columns, a, b, outputMode, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    // Mode 1 is drawn from -1.25 to 1.25, which leaves a margin: a value of 1 lies at 90 percent
    // of the height. Other modes use 0 to 1 and fill the preview.
    const bool bipolar = outputMode == 1;
    const CColor fill = Shade(m_skin.line2, 1, 1), line = Shade(m_skin.line, 1, 1);
    const CColor clearWhite(255, 255, 255, 0);
    DrawGradientGraph(context, rect, m_preview.data(), 1, bipolar ? -1.25f : 0.0f, bipolar ? 1.25f : 1.0f, 0.0f,
                      &fill, &clearWhite, &line, Macro(m_skin.graphLineWidth, 1.0f));
}

void CLFODualWaveformView::ClearOffscreen(CDrawContext* context)
{
    // The base clears first and the layout is refreshed before anything is painted, as the boxes,
    // names and previews below take their places from it.
    CAntialiasedDropdown::ClearOffscreen(context);
    LayOut();
    const float L = Macro(m_skin.lineWidth, 1.0f), r = Macro(m_skin.roundRectRadius, 0.0f);
    const CColor back = Shade(m_skin.back, 1, 1), frame = Shade(m_skin.frame, 1, 1);
    auto box = [&](const CRect& rect) {
        // Skips empty rectangles, such as a morph area with no room left.
        if (rect.getWidth() > 0 && rect.getHeight() > 0)
            DrawRoundRect(context, rect, r, r, r, r, kDrawFilledAndStroked, L, &frame, &back);
    };
    auto name = [&](int k) {
        auto* p = dynamic_cast<CWaveformParameter*>(GetParameterAt(k == 0 ? kWave1 : kWave2));
        const CResourceObject* resource = p ? p->GetResource() : nullptr;
        if (m_textStyle && resource && m_panels[k].name.getWidth() > 0)
            m_textStyle->DrawText(context, m_panels[k].name, resource->GetName(), m_horizontalAlignment, 1.0f, 0);
    };
    const CSingleCycleWaveform* a = Waveform(0);
    const CSingleCycleWaveform* b = Waveform(1);
    if (!IsDual())
    {
        box(m_panels[0].panel);
        name(0);
        // The single form passes a morph of 0 and leaves the stored morph entry out.
        const float v[8] = {EntryValue(kPhase), EntryValue(kShape), 0.0f, EntryValue(kLevel),
                            EntryValue(kNoise), EntryValue(kSteps), EntryValue(kHold), EntryValue(kGate)};
        DrawShapePreview(context, a, b, m_panels[0].preview, int(EntryValue(kOutputMode)), v);
        return;
    }
    box(m_morph);
    const float all[8] = {EntryValue(kPhase), EntryValue(kShape), EntryValue(kMorph), EntryValue(kLevel),
                          EntryValue(kNoise), EntryValue(kSteps), EntryValue(kHold), EntryValue(kGate)};
    DrawShapePreview(context, a, b, m_morphPreview, int(EntryValue(kOutputMode)), all);
    for (int k = 0; k < 2; ++k)
    {
        box(m_panels[k].panel);
        name(k);
        // The small previews ignore the stored settings. They use fixed ones that differ only in
        // the morph, 0 for the first panel and 1 for the second, so each shows its own end of the
        // morph.
        const float plain[8] = {0.0f, 1.0f, float(k), 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
        DrawShapePreview(context, a, b, m_panels[k].preview, 1, plain);
    }
}

// Polls the live voice and turns its phase into a column of the morph preview. It relies on the
// rectangle of the latest LayOut, so the column matches what was last laid out.
bool CLFODualWaveformView::UpdateOnIdle()
{
    CAntialiasedDropdown::UpdateOnIdle();
    CChunkInstance* node = GetChunkInstance();
    // The LFO publishes its phase as its position.
    SLiveSource live;
    // The node's own layer index is preferred; the stored index serves only when there is no node.
    const bool found = FindLiveGenerator(m_preset, m_sourceNumber, node ? node->GetLayerIndex() : m_layerIndex, &live);
    const void* source = found ? live.voice : nullptr;
    int column = -1;
    if (found)
    {
        const int width = int(std::trunc(m_morphPreview.getWidth()));
        // Clamping lets NaN through, so the next line tests for it and uses phase 0. With a width
        // of 200, a phase of 0.25 gives column 50.
        const float phase = std::clamp(live.position, 0.0f, 1.0f);
        column = std::clamp(int(float(width) * (std::isfinite(phase) ? phase : 0.0f)), 0, std::max(0, width));
    }
    // A new voice in the same column also needs a redraw, hence the second comparison.
    if (column != m_column || source != m_shownSource)
    {
        m_column = column;
        m_shownSource = source;
        invalid();
    }
    return true;
}

// Renders the curve again with the modulated values and puts the marker on it. It draws straight
// into the view, so the preview rectangle is moved by the content origin first.
void CLFODualWaveformView::DrawOverlay(CDrawContext* context)
{
    if (m_column < 0)
        return;
    const CRect r(m_contentRect.left + m_morphPreview.left, m_contentRect.top + m_morphPreview.top,
                  m_contentRect.left + m_morphPreview.right, m_contentRect.top + m_morphPreview.bottom);
    const int columns = int(std::trunc(r.getWidth()));
    if (columns < 1 || r.getHeight() <= 0)
        return;
    // The overlay can be wider than the last preview rendered, so the shared buffer is checked for
    // two values a column here too.
    if (m_preview.size() < size_t(2 * columns))
        m_preview.assign(size_t(2 * columns), 0.0f);
    const int mode = int(GetModulatedValue(kOutputMode));
    RenderLFODisplayCurve(m_preview.data(), columns, Waveform(0), Waveform(1), mode, GetModulatedValue(kPhase),
                          GetModulatedValue(kShape), IsDual() ? GetModulatedValue(kMorph) : 0.0f,
                          GetModulatedValue(kLevel), GetModulatedValue(kNoise), GetModulatedValue(kSteps),
                          GetModulatedValue(kHold), GetModulatedValue(kGate));
    const CSkin::SDrawingFactors& f = CSkin::GetDrawingFactors();
    const CColor colour = GetModulatorColor(f.modulationIntensity, f.modulationAlpha);
    const CColor dot = GetModulatorColor(0.9f * f.modulationIntensity, 0.9f * f.modulationAlpha);
    const CColor none(255, 255, 255, 0);
    // The same limits as in DrawShapePreview, so that the modulated and the stored curve lie on
    // one scale.
    const float lo = mode == 1 ? -1.25f : 0.0f, hi = mode == 1 ? 1.25f : 1.0f;
    DrawGraph(context, r, m_preview.data(), 1, lo, hi, 0.0f, &colour, &none, 1.0f);
    // A phase of 1 gives a column equal to the width, one past the last pair, so the index is held
    // back while the line is drawn at the true column.
    const int c = std::clamp(m_column, 0, columns - 1);
    const float x = float(r.left) + float(m_column);
    DrawLineXY(context, x, float(r.top), x, float(r.bottom), &colour, 2.0f, kLineSolid);
    // Reads the second value of the column's pair: column 50 uses index 101. Clamping keeps the
    // centre of the dot within the preview's height.
    const float value = std::clamp(m_preview[size_t(2 * c + 1)], lo, hi);
    const float y = float(r.bottom) - (value - lo) / (hi - lo) * float(r.getHeight());
    const float radius = float(m_markerRadius);
    context->setFillColor(dot);
    context->drawEllipse(CRect(x - radius, y - radius, x + radius, y + radius), kDrawFilled);
}

CPoint CLFODualWaveformView::ToOffscreen(const CPoint& where) const
{
    return CPoint(where.x - m_contentRect.left, where.y - m_contentRect.top);
}

// The first match wins, so the icons are tested before the panel that contains them. The name
// counts as part of its panel.
int CLFODualWaveformView::AreaAt(const CPoint& p) const
{
    const SPanel& a = m_panels[0];
    const struct
    {
        const CRect* rect;
        int area;
    } single[] = {{&a.left, kAreaLeft1}, {&a.right, kAreaRight1}, {&a.random, kAreaRandom1},
                  {&a.edit, kAreaEdit1},  {&a.panel, kAreaPanel1}, {&a.name, kAreaPanel1}};
    for (const auto& s : single)
        if (Inside(*s.rect, p))
            return s.area;
    // The single form stops here and never reports the morph area, although m_morph then covers
    // the whole view.
    if (!IsDual())
        return kAreaNone;
    const SPanel& b = m_panels[1];
    const struct
    {
        const CRect* rect;
        int area;
    } dual[] = {{&b.left, kAreaLeft2}, {&b.right, kAreaRight2}, {&b.random, kAreaRandom2}, {&b.edit, kAreaEdit2},
                {&b.panel, kAreaPanel2}, {&b.name, kAreaPanel2}, {&m_morph, kAreaMorph}};
    for (const auto& s : dual)
        if (Inside(*s.rect, p))
            return s.area;
    return kAreaNone;
}

CMouseEventResult CLFODualWaveformView::onMouseMoved(CPoint& where, const CButtonState&)
{
    // While a press is being handled the hovered area stays fixed, because SetWaveform uses it to
    // pick the waveform.
    if (m_mouseDown)
        return kMouseEventHandled;
    LayOut();
    const int area = AreaAt(ToOffscreen(where));
    // Redraws only when the mouse crosses into another area, not on every movement.
    if (area != m_hovered)
    {
        m_hovered = area;
        invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CLFODualWaveformView::onMouseEntered(CPoint&, const CButtonState&)
{
    m_mouseInside = true;
    m_offscreenDirty = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CLFODualWaveformView::onMouseExited(CPoint&, const CButtonState&)
{
    // m_hovered keeps its last value, so draw tests m_mouseInside as well before it shows any
    // icons.
    m_mouseInside = false;
    m_offscreenDirty = true;
    invalid();
    return kMouseEventHandled;
}

void CLFODualWaveformView::draw(CDrawContext* context)
{
    CAntialiasedDropdown::draw(context);
    const CPoint origin(m_contentRect.left, m_contentRect.top);
    const bool images = m_skin.leftArrow || m_skin.rightArrow || m_skin.edit || m_skin.random;
    // Icons appear only over the panel under the mouse. The range test and the offsets below need
    // each panel's areas to be numbered in the order panel, edit, random, left arrow, right arrow;
    // onMouseDown depends on the same order.
    if (images && m_mouseInside && m_hovered >= kAreaPanel1 && m_hovered <= kAreaRight2)
    {
        const int k = WaveOfArea(m_hovered);
        const int first = k == 0 ? kAreaPanel1 : kAreaPanel2;
        const SPanel& p = m_panels[k];
        const struct
        {
            CMyImageList* image;
            const CRect* rect;
            int area;
        } icons[] = {{m_skin.edit, &p.edit, first + 1},
                     {m_skin.random, &p.random, first + 2},
                     {m_skin.leftArrow, &p.left, first + 3},
                     {m_skin.rightArrow, &p.right, first + 4}};
        for (const auto& icon : icons)
            if (icon.image)
                icon.image->Draw(context, CPoint(origin.x + icon.rect->left, origin.y + icon.rect->top),
                                 icon.area == m_hovered ? 1 : 0, 1.0f);
    }
    CFrame* frame = getFrame();
    CMasterEditor* root = GetMasterEditor();
    const bool focused = frame && frame->getFocusView() == this;
    // The outline also stays while the waveform browser is open for this view, even if the focus
    // has moved elsewhere.
    if (focused || (root && root->GetWaveformBrowserChooser() == this))
    {
        CColor highlight = FrameHighlightColor(frame);
        highlight.alpha = uint8_t(highlight.alpha / 2);
        const float r = Macro(m_skin.roundRectRadius, 0.0f);
        DrawRoundRect(context, getViewSize(), r, r, r, r, kDrawStroked, Macro(m_skin.lineWidth, 1.0f), &highlight,
                      nullptr);
    }
}

// Changes the waveform of the panel in m_hovered, so the caller must have set that first. Without
// a waveform parameter or a master editor it returns before touching the cursor.
void CLFODualWaveformView::SetWaveform(int index)
{
    const int k = WaveOfArea(m_hovered);
    auto* parameter = dynamic_cast<CWaveformParameter*>(GetParameterAt(k == 0 ? kWave1 : kWave2));
    CMasterEditor* root = GetMasterEditor();
    if (!parameter || !root)
        return;
    CFrame* frame = getFrame();
    if (frame)
        frame->setCursor(kCursorWait);
    // The change goes through a command of the master editor, and the wait cursor stays up until
    // the command returns.
    root->DoCommand(new CWaveformUpdateCommand(parameter, CWaveformUpdateCommand::kTypeSingleCycle, index));
    const int entry = k == 0 ? kWave1 : kWave2;
    // In array form the view holds its own entry values, so the new index is stored there as well;
    // onMouseDown counts its arrow steps from that entry.
    if (IsArrayForm() && entry < m_count)
        m_entries[size_t(entry)].value = float(index);
    m_offscreenDirty = true;
    invalid();
    if (frame)
        frame->setCursor(kCursorDefault);
}

// Acts on the press, not on the release. The area is worked out afresh from the click position, so
// a missed move event cannot send the click to the wrong panel.
CMouseEventResult CLFODualWaveformView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventHandled;
    m_mouseDown = true;
    LayOut();
    m_hovered = AreaAt(ToOffscreen(where));
    const int k = WaveOfArea(m_hovered);
    const int entry = k == 0 ? kWave1 : kWave2;
    const int first = k == 0 ? kAreaPanel1 : kAreaPanel2;
    const int n = LibraryCount();
    CMasterEditor* root = GetMasterEditor();
    const int current = int(EntryValue(entry));
    // A click on the morph preview or outside the areas is accepted without effect.
    if (m_hovered == kAreaNone || m_hovered == kAreaMorph)
    {
    }
    else if (m_hovered == first)
    {
        if (root)
            root->ShowWaveformBrowserDialog(GetParameterAt(entry), this);
    }
    else if (m_hovered == first + 1)
    {
        if (root)
            root->ShowWaveformEditorDialog(GetParameterAt(entry));
    }
    else if (n > 0 && m_hovered == first + 2)
    {
        // The project's generator: tests seed it.
        SetWaveform(std::abs(VelmoraRand()) % n);
    }
    else if (n > 0 && (m_hovered == first + 3 || m_hovered == first + 4))
    {
        // The arrows wrap round: with ten waveforms, right from 9 goes to 0 and left from 0 goes
        // to 9.
        int index = m_hovered == first + 4 ? current + 1 : current - 1;
        if (index >= n)
            index = 0;
        if (index < 0)
            index = n - 1;
        SelectParameter(entry);
        beginEdit();
        SetWaveform(index);
        endEdit();
        m_offscreenDirty = true;
    }
    m_mouseDown = false;
    return kMouseEventHandled;
}

CMouseEventResult CLFODualWaveformView::onMouseUp(CPoint&, const CButtonState&)
{
    m_mouseDown = false;
    return kMouseEventHandled;
}

bool CLFODualWaveformView::onWheel(const CPoint& where, const CMouseWheelAxis&, const float& distance,
                                   const CButtonState&)
{
    // Tests the area under the pointer itself and leaves m_hovered alone. Over an icon or the
    // morph preview the wheel is reported as not handled.
    LayOut();
    CPoint p(where);
    const int area = AreaAt(ToOffscreen(p));
    if (area != kAreaPanel1 && area != kAreaPanel2)
        return false;
    const int n = LibraryCount();
    if (n <= 0)
        return false;
    const int entry = area == kAreaPanel1 ? kWave1 : kWave2;
    // Unlike the arrows, the wheel stops at the ends: with ten waveforms, a step up from 9 stays
    // at 9.
    const int index = std::clamp(int(EntryValue(entry)) + int(GetWheelDirection(distance)), 0, n - 1);
    // Loaded before the edit sets it; the parameter takes its own reference.
    CSingleCycleWaveform* wave = GetWaveTableManager()->GetSingleCycleWaveform(index);
    // The extra reference keeps the waveform alive until the edit has ended, and the Release below
    // balances it.
    if (wave)
        wave->AddReference();
    SelectParameter(entry);
    beginEdit();
    setValue(float(index));
    NotifyValueChanged();
    endEdit();
    if (wave)
        wave->Release();
    return true;
}

// Both buffers must hold max characters. They are emptied first, so a missing parameter leaves an
// empty tooltip and not old text.
void CLFODualWaveformView::GetTooltip(char* title, char* text, int max) const
{
    if (!title || !text || max <= 0)
        return;
    title[0] = text[0] = 0;
    auto fullName = [&](int entry) {
        if (CParameter* p = GetParameterAt(entry))
            p->GetFullName(title, nullptr, max, ':', true);
    };
    const int area = m_hovered;
    if (area == kAreaPanel1 || area == kAreaLeft1 || area == kAreaRight1 || area == kAreaPanel2 ||
        area == kAreaLeft2 || area == kAreaRight2)
    {
        // Depends on the second panel's areas being numbered after those of the first.
        const int entry = area >= kAreaPanel2 ? kWave2 : kWave1;
        fullName(entry);
        auto* p = dynamic_cast<CWaveformParameter*>(GetParameterAt(entry));
        // The text shows the name of the loaded waveform, cut to the buffer size if it is too
        // long.
        if (p && p->GetResource())
            std::snprintf(text, size_t(max), "%s", p->GetResource()->GetName());
        return;
    }
    // The remaining areas, the edit and random icons among them, describe the morph parameter and
    // its value.
    fullName(kMorph);
    if (CParameter* p = GetParameterAt(kMorph))
        p->GetValueText(text, max, 0);
}
