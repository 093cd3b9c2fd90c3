/*
 * Draws and edits a step pattern as a grid: steps run from left to right and, depending on the
 * mode, note rows, drum pads or velocity bars stand above the slide, hold and trigger rows. Each
 * draw recomputes the layout first, and the rectangles, row height and mode flags it leaves are
 * what the hit tests, drags and wheel handling read afterwards. Edits from clicks, the wheel and
 * live recording go through the base class's WriteLane. Recording runs from OnNoteEvent through
 * RecordNote to AdvanceRecordStep, which share the held keys, the record step and the collected
 * drum bits. A dropped MIDI file is parsed here and applied by a command.
 */
#include "gui/modviews/SeqPatternView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "dsp/Converters.h"
#include "engine/MidiFile.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/Tuning.h"
#include "foundation/Files.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/SkinServices.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "samples/Scale.h"

using namespace VSTGUI;
using namespace steppattern;

namespace
{
// Tells the shared base class which lane index plays which part in this pattern, so the order here
// must match its SLanes fields.
const CStepPatternView::SLanes kSeqLanes = {CSeqPatternView::kLaneCount, CSeqPatternView::kLaneVelocity,
                                            CSeqPatternView::kLaneLength, CSeqPatternView::kLaneSlide,
                                            CSeqPatternView::kLaneHold, CSeqPatternView::kLaneTrigger,
                                            "vlshtnmpqrub"};
const char* const kNoteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

CColor Shade(const CColor* c, float intensity, float alpha)
{
    CColor out;
    ShadeColor(&out, c, intensity, alpha);
    return out;
}

// Falls back when there is no engine, no string under the id, or an empty one. The result is a
// borrowed pointer, either into the engine's string or to the caller's fallback, so the caller
// must not free it.
const char* ResourceText(const char* id, const char* fallback)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const SResourceString* s = engine ? engine->FindResourceString(id) : nullptr;
    return s && s->GetName() && s->GetName()[0] ? s->GetName() : fallback;
}
} // namespace

CSeqPatternView::CSeqPatternView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                 const SStepPatternColours& colours, const SStepPatternSettings& settings,
                                 const char* tooltipTitle, const char* tooltipText, const char* name)
    : CStepPatternView(rect, editor, parameters, count, preset, node, colours, settings, kSeqLanes, tooltipTitle,
                       tooltipText, name)
{
    // Called here because a call made during the base constructor could not reach this class's
    // version, which would leave the view type, kit and window fields unread.
    ReadNodeValues();
}

bool CSeqPatternView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CSeqPatternView") == 0) || CBaseControl::isTypeOf(className);
}

// Loads the base's values first, then the ones this view adds. The window values ("xf", "xp" for
// rows, "yf", "yp" for columns) are taken as stored, even when out of range; UpdateLayout corrects
// them at the next draw, once the row and column counts are known.
void CSeqPatternView::ReadNodeValues()
{
    CStepPatternView::ReadNodeValues();
    m_vt = std::clamp(NodeInt("vt"), 0, 2);
    m_re = NodeInt("re") != 0;
    SetDrumKit(NodeInt("dk"));
    m_firstRow = NodeInt("xf");
    m_visibleRows = NodeInt("xp");
    m_firstColumn = NodeInt("yf");
    m_visibleColumns = NodeInt("yp");
}

// The kit is borrowed from the engine and is null without one, so code that uses m_kit tests it
// first. UpdateLayout then gives drum mode zero rows.
void CSeqPatternView::SetDrumKit(int index)
{
    m_dk = index;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    m_kit = engine ? engine->GetDrumMap(index) : nullptr;
}

void CSeqPatternView::OnRefresh(CChunkInstance*)
{
    ReadNodeValues();
    Rebind(nullptr, false);
    invalid();
}

// Reacts to parameters of this view's own node only. "re" switches recording; the mirrored ids
// refresh the cached copies the drawing uses; other ids are ignored.
void CSeqPatternView::OnParameterChanged(CParameter* parameter)
{
    if (!parameter || !CBaseControl::m_node || parameter->GetOwner() != CBaseControl::m_node)
        return;
    const char* id = parameter->GetId();
    if (std::strcmp(id, "re") == 0)
    {
        const bool on = PlainInt(parameter) != 0;
        m_re = on;
        // Comparing with m_recording makes a repeated value harmless: a second "on" does not
        // restart the take and throw away the held notes and the record position.
        if (on && !m_recording)
        {
            WriteNodeInt("bp", 1, true);
            StartRecording();
        }
        else if (!on && m_recording)
        {
            StopRecording();
            WriteNodeInt("bp", 0, true);
        }
        return;
    }
    static const char* const kMirrored[] = {"bp", "vm", "md", "dr", "ns", "vt", "dk"};
    if (std::none_of(std::begin(kMirrored), std::end(kMirrored), [id](const char* k) { return !std::strcmp(id, k); }))
        return;
    // Deliberately the base version and not this class's own: rereading the window values here
    // would replace the current scroll position with the stored one whenever, say, the kit
    // changes.
    CStepPatternView::ReadNodeValues();
    m_vt = std::clamp(NodeInt("vt"), 0, 2);
    SetDrumKit(NodeInt("dk"));
    invalid();
}

// ---- Layout ---------------------------------------------------------------------------------------

void CSeqPatternView::UpdateLayout()
{
    // Rebuilds the rectangles from the bottom edge upwards, then settles the visible window. Mode
    // 0 and 1 edit notes, mode 2 edits drum pads, and mode 3 shows neither and never uses the
    // piano roll.
    CChunkInstance* layer = CBaseControl::m_node ? CBaseControl::m_node->GetLayerChunkInstance() : nullptr;
    const CParameter* plmd = layer ? layer->FindParameter("plmd") : nullptr;
    // The slide row needs both the layer's "plmd" at 1 and pattern mode 0; without a layer or that
    // parameter it stays hidden.
    m_slideShown = plmd && PlainInt(plmd) == 1 && m_md == 0;
    m_noteEditing = m_md < 2;
    m_drumMode = m_md == 2;
    m_pianoRoll = m_settings.showPianoRoll && m_md != 3;
    const int viewType = m_md == 3 ? 1 : m_vt;

    const float lw = m_settings.lineWidth, TH = float(m_settings.textHeight), VH = float(m_settings.velocityHeight);
    const CRect view = getViewSize();
    m_content = CRect(view.left + lw, view.top + lw, view.right - lw, view.bottom - lw);
    const float L = float(m_content.left), T = float(m_content.top), R = float(m_content.right),
                B = float(m_content.bottom);
    // Limited to the right edge, so a view narrower than the text column gets an empty grid
    // instead of one with negative width.
    const float X = std::min(R, L + float(m_settings.textWidth));
    m_nameColumn = CRect(L, T, X, B);
    m_gridArea = CRect(X, T, R, B);
    // A hidden slide row takes no height and the rows above move down. With B = 200 and TH = 15,
    // trigger is 185 to 200 and hold 170 to 185; slide is 155 to 170 when shown, so Y3 is 155,
    // otherwise Y3 is 170.
    const float S = m_slideShown ? TH : 0.0f;
    m_triggerRow = CRect(X, B - TH, R, B);
    m_holdRow = CRect(X, B - 2 * TH, R, B - TH);
    m_slideRow = CRect(X, B - 2 * TH - S, R, B - 2 * TH);
    const float Y3 = B - 2 * TH - S;
    m_stepNumberRow = CRect(X, T, R, T + TH);
    m_keyColumn = CRect(L, T + TH + 1, X, std::max(T + TH + 1, Y3 - 1));
    m_rowsArea = CRect(X, T + TH + 1, R, std::max(T + TH + 1, Y3 - 1));
    // Keeps a rectangle from turning upside down when the view is too low for its rows. It
    // collapses to zero height instead, which the drawing and hit tests check for.
    auto flat = [](float left, float right, float top, float bottom) {
        return CRect(left, top, right, std::max(top, bottom));
    };
    // Without a piano roll the velocity bars fill the space down to the note label row, or down to
    // Y3 in modes that edit no notes, where that row is empty.
    if (!m_pianoRoll)
    {
        const float N = m_noteEditing ? TH : 0.0f;
        m_noteRow = flat(X, R, Y3 - N, Y3);
        m_velocityArea = flat(X, R, T + TH, Y3 - N);
    }
    else
    {
        // The piano roll shows the notes itself, so the label row is reduced to a line with no
        // height.
        m_noteRow = CRect(X, Y3, R, Y3);
        // View type 0 shows rows only, 1 velocity only, and 2 rows with a velocity strip of height
        // VH underneath. The part left out keeps a rectangle of no height, so code that tests the
        // height skips it.
        switch (viewType)
        {
        case 0:
            m_rowsArea = flat(X, R, T + TH + 1, Y3 - 1);
            m_velocityArea = CRect(X, Y3 - 1, R, Y3 - 1);
            break;
        case 1:
            m_velocityArea = flat(X, R, T + TH + 1, Y3 - 1);
            m_rowsArea = CRect(X, T + TH + 1, R, T + TH + 1);
            break;
        default:
            m_velocityArea = flat(X, R, Y3 - 1 - VH, Y3 - 1);
            m_rowsArea = flat(X, R, T + TH + 1, Y3 - 2 - VH);
            break;
        }
        // The keys follow the rows' height; in view type 1 that is zero, which also turns off
        // dragging and wheeling on them.
        m_keyColumn = CRect(L, m_rowsArea.top, X, m_rowsArea.bottom);
    }
    // Note rows and drum pads differ in number, so a window from the former mode would not fit.
    // Zero makes the code below choose a fresh default.
    if (m_md != m_previousMode)
        m_visibleRows = 0;

    m_totalColumns = CountColumns();
    // A pattern that became shorter can leave the stored first column past its end.
    if (m_firstColumn < 0 || m_firstColumn >= m_totalColumns)
        m_firstColumn = 0;
    // Rows: the kit's pads in drum mode (none without a kit), else the note rows.
    if (m_drumMode)
    {
        // Sixteen is the limit because the pads of a step are drawn and toggled as bits 0 to 15 of
        // one lane value.
        m_rowCount = m_maximumRows = m_kit ? std::clamp(int(m_kit->count), 0, 16) : 0;
        m_firstRow = 0;
    }
    else
        m_rowCount = m_maximumRows = kNoteRows;
    // A width of zero or less means that no window has been chosen yet. With 16 steps per page and
    // 40 columns it becomes 16, with 8 columns it becomes 8, and the choice is stored in the node.
    if (m_visibleColumns <= 0)
    {
        m_firstColumn = 0;
        m_visibleColumns = std::max(1, std::min(m_settings.stepsPerPage, m_totalColumns));
        WriteColumnWindow();
    }
    // A window wider than the pattern is kept, since the upper bound takes in the current width
    // itself.
    m_visibleColumns = std::clamp(m_visibleColumns, 1, std::max(1, std::max(m_totalColumns, m_visibleColumns)));
    // Chooses as many rows as fit at text height: 300 pixels at 14 per row give 21. That number
    // also becomes the lower limit for zooming with the wheel. Note mode starts at row 25, the row
    // of the untransposed key, and drum mode at pad 0.
    if (m_pianoRoll && m_visibleRows <= 0)
    {
        m_firstRow = m_drumMode ? 0 : 25;
        const int fit = std::min(int(std::trunc(float(m_rowsArea.getHeight()) / TH)), m_rowCount);
        m_visibleRows = m_minimumRows = std::max(0, fit);
        WriteRowWindow();
    }
    // The order matters: the highest allowed first row depends on the number of visible rows, so
    // that number is limited first. With no kit both end at 0.
    m_visibleRows = std::clamp(m_visibleRows, 0, m_rowCount);
    m_firstRow = std::clamp(m_firstRow, 0, std::max(0, m_rowCount - m_visibleRows));
    m_minimumRows = std::clamp(m_minimumRows, std::min(1, m_rowCount), std::max(1, m_rowCount));
    LayoutColumns(X, R, float(m_rowsArea.top), float(m_rowsArea.bottom));
    // A height of 0 means there are no rows. RowAt and the row drawing test for it, which also
    // keeps RowAt from dividing by zero.
    m_rowHeight = m_visibleRows > 0 ? float(m_rowsArea.getHeight()) / float(m_visibleRows) : 0.0f;
    m_previousMode = m_md;
}

void CSeqPatternView::WriteRowWindow()
{
    WriteNodeInt("xf", m_firstRow, false);
    WriteNodeInt("xp", m_visibleRows, false);
}

void CSeqPatternView::WriteColumnWindow()
{
    WriteNodeInt("yf", m_firstColumn, false);
    WriteNodeInt("yp", m_visibleColumns, false);
}

// Rows count upwards from the bottom edge. With the bottom at 300, rows 20 high and first row 25,
// y = 250 gives 50 / 20, truncated to 2, so row 27. A point beyond either edge gives the nearest
// visible row; -1 means there are no rows.
int CSeqPatternView::RowAt(float y) const
{
    if (m_rowHeight <= 0 || m_visibleRows <= 0)
        return -1;
    const int u = m_firstRow + int(std::trunc((float(m_rowsArea.bottom) - y) / m_rowHeight));
    return std::clamp(u, m_firstRow, m_firstRow + m_visibleRows - 1);
}

// ---- Labels ---------------------------------------------------------------------------------------

void CSeqPatternView::GetStepNoteLabel(int step, char* out, int size) const
{
    // Writes "--" for a step without notes, a note name for one note, and a chord name for
    // several. The distinct notes are collected first, so two lanes holding the same note count as
    // one.
    constexpr int kNoteLanes = kLaneNote6 - kLaneNote1 + 1;
    int offsets[kNoteLanes];
    int n = 0;
    for (int lane = kLaneNote1; lane <= kLaneNote6; ++lane)
    {
        const int v = GetLaneInt(step, lane);
        if (v <= 0)
            continue;
        // Lane values run from 1 to 49, with 0 for an empty lane and 25 for the key as played, so
        // this is the distance in semitones: 28 gives 3, a "D#".
        const int f = v - 25;
        if (std::find(offsets, offsets + n, f) == offsets + n)
            offsets[n++] = f;
    }
    if (n == 0)
    {
        std::snprintf(out, size_t(size), "--");
        return;
    }
    if (n == 1)
    {
        const int f = offsets[0];
        const int octave = f / 12;
        // The octave is written only when it is not 0: an offset of 15 gives "D# 1" and -12 gives
        // "C -1". The remainder of a negative offset is negative in C++, so 12 is added before the
        // second modulo: -5 becomes 7, "G".
        if (octave != 0)
            std::snprintf(out, size_t(size), "%s %d", kNoteNames[((f % 12) + 12) % 12], octave);
        else
            std::snprintf(out, size_t(size), "%s", kNoteNames[((f % 12) + 12) % 12]);
        return;
    }
    // At most six notes: a plain insertion sort, whose bound the compiler can see.
    for (int i = 1; i < n && i < kNoteLanes; ++i)
        for (int j = i; j > 0 && offsets[j - 1] > offsets[j]; --j)
            std::swap(offsets[j - 1], offsets[j]);
    // The chord lookup gets the offsets in ascending order. If it finds no name, or there is no
    // engine, the generic word is written instead, so the buffer is filled either way.
    const char* fallback = n == 2 ? "Dyad" : "Chord";
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    if (!engine || !engine->GetChordName(offsets, n, out, size - 1, fallback))
        std::snprintf(out, size_t(size), "%s", fallback);
}

// ---- Drawing --------------------------------------------------------------------------------------

void CSeqPatternView::DrawLabels(CDrawContext* context)
{
    DrawStepNumbers(context);
    DrawLabel(context, CRect(0, m_stepNumberRow.top, 0, m_stepNumberRow.bottom), "Step");
    DrawLabel(context, m_triggerRow, "Trigger");
    DrawLabel(context, m_holdRow, "Hold");
    // Labels appear under the same conditions that give their rows a height in UpdateLayout;
    // change both together.
    if (m_slideShown)
        DrawLabel(context, m_slideRow, "Slide");
    if (!m_pianoRoll && m_noteEditing)
        DrawLabel(context, m_noteRow, "Note");
}

void CSeqPatternView::DrawRowLines(CDrawContext* context)
{
    DrawColumnLines(context);
    const float left = float(m_content.left);
    // One line more than there are rows, so that the top and the bottom of the block both get an
    // edge.
    if (m_pianoRoll && m_rowHeight > 0)
        for (int r = 0; r <= m_visibleRows; ++r)
            DrawRowLine(context, float(m_rowsArea.bottom) - float(r) * m_rowHeight, left);
    DrawRowLine(context, float(m_triggerRow.top), left);
    DrawRowLine(context, float(m_holdRow.top), left);
    DrawRowLine(context, float(m_stepNumberRow.bottom), left);
    if (m_slideShown)
        DrawRowLine(context, float(m_slideRow.top), left);
    if (!m_pianoRoll)
        DrawRowLine(context, float(m_noteRow.top), left);
}

void CSeqPatternView::DrawNotes(CDrawContext* context)
{
    // Paints in layers: keys and row bands first, then, clipped to the grid, each step's cells,
    // velocity bar, notes and repeat marks.
    CMasterEditor* root = GetMasterEditor();
    const CScale* scale = root && root->GetSynth() ? root->GetSynth()->GetScale() : nullptr;
    // Also protects the scale calls below: a missing scale counts as chromatic, so the pointer is
    // used only when it is set.
    const bool chromatic = !scale || scale->GetNoteCount() == 12;
    // Mirrors RowAt: the first visible row sits on the bottom edge and higher rows stack upwards.
    // If one of the two changes, clicks no longer land on the row that is drawn.
    auto rowRect = [this](int r, float left, float right) {
        const float bottom = float(m_rowsArea.bottom) - float(r - m_firstRow) * m_rowHeight;
        return CRect(left, bottom - m_rowHeight, right, bottom);
    };
    if (m_pianoRoll && m_rowHeight > 0)
        for (int r = m_firstRow; r < m_firstRow + m_visibleRows; ++r)
        {
            // Position within the octave, with row 25 as C. Rows below it need the added 12: row
            // 24 gives -1, which becomes 11, a white key.
            const int k = (((r - 25) % 12) + 12) % 12;
            const bool black = k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
            const CRect key = rowRect(r, float(m_keyColumn.left), float(m_keyColumn.right));
            const CColor keyColour = Shade(black ? m_colours.blackKey : m_colours.whiteKey, 1.0f, 1.0f);
            const CColor band = black ? Shade(m_colours.blackKey, 1.2f, 0.1f) : Shade(m_colours.whiteKey, 0.8f, 0.1f);
            DrawRectangle(context, key, kDrawFilled, 1.0f, nullptr, &keyColour);
            DrawRectangle(context, rowRect(r, float(m_gridArea.left), float(m_gridArea.right)), kDrawFilled, 1.0f,
                          nullptr, &band);
            // For a scale that does not have twelve notes, the rows it maps to a key get a second
            // tint over the piano colours.
            if (!chromatic && scale->GetMappedKey(r - 25, 1) >= 0)
            {
                const CColor scaleKey = Shade(m_colours.scaleKey, 1.0f, 0.5f);
                const CColor scaleBand = Shade(m_colours.scaleKey, 0.8f, 0.1f);
                DrawRectangle(context, key, kDrawFilled, 1.0f, nullptr, &scaleKey);
                DrawRectangle(context, rowRect(r, float(m_gridArea.left), float(m_gridArea.right)), kDrawFilled,
                              1.0f, nullptr, &scaleBand);
            }
            // The C rows carry their octave number: row 13 shows -1, row 25 shows 0 and row 37
            // shows 1. Only multiples of 12 reach the division, so it is exact.
            if (k == 0 && m_settings.textStyle)
            {
                char text[12];
                std::snprintf(text, sizeof(text), "%d", (r - 25) / 12);
                // In the black keys' colour: the style's light text all but vanishes on the white key.
                const auto* style = dynamic_cast<const CSkinStyleImpl*>(m_settings.textStyle);
                if (style && style->GetFont() && m_colours.blackKey)
                {
                    context->setFont(style->GetFont());
                    context->setFontColor(Shade(m_colours.blackKey, 1.0f, 1.0f));
                    context->drawString(text, key, kCenterText, true);
                }
                else
                    m_settings.textStyle->DrawText(context, key, text, 1.0f);
            }
        }

    CRect savedClip;
    context->getClipRect(savedClip);
    // Keeps steps scrolled partly out of view from painting over the name column. Intersecting
    // with the existing clip avoids drawing outside the area being refreshed.
    CRect clip = m_gridArea;
    clip.bound(savedClip);
    context->setClipRect(clip);
    const CColor fore = Shade(m_colours.volumeFore, 1.0f, 0.5f);
    const CColor frame = Shade(m_colours.volumeFrame, 1.0f, 1.0f);
    const CColor repeatLine = Shade(m_colours.volumeFrame, 1.0f, 0.6f);
    const CColor note = Shade(m_colours.noteFore, 1.0f, 1.0f);
    const float vTop = float(m_velocityArea.top), vBottom = float(m_velocityArea.bottom);
    const int viewType = m_md == 3 ? 1 : m_vt;
    for (int i = 0; i < GetStepCount(); ++i)
    {
        const CRect& r = m_stepRects[i];
        // A step is drawn when its left or its right edge lies in the grid; the clip cuts off the
        // rest.
        const bool visible = (r.left >= m_gridArea.left && r.left < m_gridArea.right) ||
                             (r.right > m_gridArea.left && r.right <= m_gridArea.right);
        if (!visible)
            continue;
        const int length = ClampLength(GetLaneInt(i, kLaneLength));
        // A step with any hold sounds to its end, so its bar has full length; otherwise m_dr
        // shortens it. With columns 12 wide, a step of 2 columns and m_dr at 0.5, the bar is (12 -
        // 2) * 2 * 0.5 = 10 wide.
        const float gate = GetLane(i, kLaneHold) > 0.0f ? 1.0f : m_dr;
        const float barWidth = (m_columnWidth - 2) * float(kGridColumns[length]) * gate;
        DrawCells(context, i, float(r.left), float(r.right));
        const float left = float(r.left) + 1, right = left + barWidth;
        if (!(viewType == 2 && m_settings.velocityHeight == 0) && m_velocityArea.getHeight() > 0)
        {
            const float velocity = std::clamp(GetLane(i, kLaneVelocity), 0.0f, 1.0f);
            // Grows from the bottom edge, so velocity 0 gives a bar without height, which the size
            // test below leaves out.
            CRect bar(left, vBottom - (vBottom - vTop) * velocity, right, vBottom);
            bar.bound(m_gridArea);
            if (bar.getWidth() > 0 && bar.getHeight() > 0)
                DrawRectangle(context, bar, kDrawFilledAndStroked, 1.0f, &frame, &fore);
        }
        if (!m_pianoRoll && m_md != 3 && m_settings.textStyle && m_noteRow.getHeight() > 0)
        {
            char label[16];
            GetStepNoteLabel(i, label, sizeof(label));
            m_settings.textStyle->DrawText(context, CRect(r.left + 1, m_noteRow.top, r.right - 1, m_noteRow.bottom),
                                           label, 1.0f);
        }
        if (m_pianoRoll && m_rowHeight > 0)
            for (int lane = kLaneNote1; lane <= kLaneNote6; ++lane)
            {
                const int v = GetLaneInt(i, lane);
                // The lane value is used directly as the row index, and 0 marks an empty lane.
                if (v <= 0 || v < m_firstRow || v >= m_firstRow + m_visibleRows)
                    continue;
                CRect cell = rowRect(v, float(r.left) + 1, float(r.right) - 1);
                cell.inset(0, 1);
                DrawRectangle(context, cell, kDrawFilled, 1.0f, nullptr, &note);
            }
        // Some lengths play the step several times. The marks divide the bar evenly: a bar 30 wide
        // with 3 repeats gets lines at 0, 10 and 20.
        const int repeats = kRepeats[length];
        if (repeats > 1 && m_velocityArea.getHeight() > 0)
            for (int j = 0; j < repeats; ++j)
            {
                const float x = left + float(j) * (right - left) / float(repeats);
                DrawLineXY(context, x, vTop, x, vBottom, &repeatLine, 2.0f, kLineSolid);
            }
    }
    // The row lines and the scroll bar are drawn after this and reach outside the grid, so the
    // former clip has to be back.
    context->setClipRect(savedClip);
}

// Walks the visible columns instead of the step list and keeps in x the distance from the grid's
// left edge, which places the velocity bars.
void CSeqPatternView::DrawDrums(CDrawContext* context)
{
    auto rowRect = [this](int r, float left, float right) {
        const float bottom = float(m_rowsArea.bottom) - float(r - m_firstRow) * m_rowHeight;
        return CRect(left, bottom - m_rowHeight, right, bottom);
    };
    if (m_pianoRoll && m_kit && m_rowHeight > 0)
        for (int r = m_firstRow; r < m_firstRow + m_visibleRows && r < 16; ++r)
        {
            const CRect key = rowRect(r, float(m_keyColumn.left), float(m_keyColumn.right));
            DrawSkinStyle(context, m_settings.textStyle, key, m_kit->entryNames[r] ? m_kit->entryNames[r] : "");
            // One bit per pad, set and cleared by OnNoteEvent, so a pad lights up while its key is
            // held, whether or not a recording runs.
            if (m_litPads & (1u << r))
            {
                const CColor lit(255, 255, 255, 64);
                DrawRectangle(context, key, kDrawFilled, 1.0f, nullptr, &lit);
            }
        }
    CRect savedClip;
    context->getClipRect(savedClip);
    CRect clip = m_gridArea;
    clip.bound(savedClip);
    context->setClipRect(clip);
    const CColor fore = Shade(m_colours.volumeFore, 1.0f, 0.5f);
    const CColor frame = Shade(m_colours.volumeFrame, 1.0f, 1.0f);
    const CColor boundary = Shade(m_colours.volumeFrame, 1.0f, 0.75f);
    const CColor pad = Shade(m_colours.noteFore, 1.0f, 1.0f);
    const int viewType = m_vt;
    const int end = std::min(m_firstColumn + m_visibleColumns, m_totalColumns);
    float x = 0;
    // Advances by the width of the step found, so each turn starts at the next step. This ends
    // only as long as GetStepColumns returns at least 1. A column with no step ends the drawing.
    for (int c = m_firstColumn; c < end;)
    {
        const int i = FindStepAtColumn(c);
        if (i < 0)
            break;
        const int columns = GetStepColumns(i);
        const CRect& r = m_stepRects[i];
        const bool visible = (r.left >= m_gridArea.left && r.left < m_gridArea.right) ||
                             (r.right > m_gridArea.left && r.right <= m_gridArea.right);
        if (visible)
        {
            const float gate = GetLane(i, kLaneHold) > 0.0f ? 1.0f : m_dr;
            DrawCells(context, i, float(r.left), float(r.right));
            if ((viewType == 0 || viewType == 2) && m_rowHeight > 0)
            {
                // Bit j stands for pad j: a value of 5 fills the cells of pads 0 and 2.
                const int bits = GetLaneInt(i, kLaneDrums);
                for (int j = m_firstRow; j < m_firstRow + m_visibleRows && j < 16; ++j)
                    if (bits & (1 << j))
                    {
                        CRect cell = rowRect(j, float(r.left) + 1, float(r.right) - 1);
                        cell.inset(0, 1);
                        DrawRectangle(context, cell, kDrawFilled, 1.0f, nullptr, &pad);
                    }
            }
            if ((viewType == 1 || viewType == 2) && m_velocityArea.getHeight() > 0)
            {
                const float vTop = float(m_velocityArea.top), vBottom = float(m_velocityArea.bottom);
                const float velocity = std::clamp(GetLane(i, kLaneVelocity), 0.0f, 1.0f);
                // Edges are cut to whole pixels. With x = 40, columns 10 wide, a step of 4 columns
                // and gate 0.5, the bar runs from 40 to 60 within the grid.
                CRect bar(float(m_gridArea.left) + std::trunc(x),
                          vBottom - std::trunc((vBottom - vTop) * velocity),
                          float(m_gridArea.left) + std::trunc(x + gate * float(columns) * m_columnWidth), vBottom);
                bar.bound(m_gridArea);
                if (bar.getWidth() > 0 && bar.getHeight() > 0)
                    DrawRectangle(context, bar, kDrawFilledAndStroked, 1.0f, &frame, &fore);
            }
            // A step several columns wide gets a line at each of its columns, so the time grid
            // stays readable through long steps.
            for (int k = 0; k < columns; ++k)
            {
                const float lx = std::trunc(float(r.left) + float(k) * m_columnWidth);
                if (lx >= m_gridArea.left && lx <= m_gridArea.right)
                    DrawLineXY(context, lx, float(m_velocityArea.top), lx, float(m_content.bottom), &boundary, 1.0f,
                               kLineSolid);
            }
        }
        c += columns;
        x += float(columns) * m_columnWidth;
    }
    context->setClipRect(savedClip);
}

void CSeqPatternView::draw(CDrawContext* context)
{
    // Has to come first: the mode flag tested below, the rectangles and the step positions are all
    // taken from this layout. The lines, scroll bar and highlight follow the cells so that they
    // are not painted over.
    UpdateLayout();
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawFrame(context);
    DrawLabels(context);
    if (m_drumMode)
        DrawDrums(context);
    else
        DrawNotes(context);
    DrawRowLines(context);
    DrawScrollBar(context);
    DrawHighlight(context, float(m_rowsArea.top), float(m_velocityArea.bottom));
    setDirty(false);
}

// ---- Mouse and wheel --------------------------------------------------------------------------------

bool CSeqPatternView::HitOwnRow(const CPoint& where, int p)
{
    // With a negative p only the key column is left to test, and it starts a vertical scroll drag;
    // otherwise the point may be on a row of the step. The value left in m_hitParameter decides
    // what the press, drag and release handlers do.
    if (p < 0)
    {
        if (m_pianoRoll && m_keyColumn.getHeight() > 0 && m_keyColumn.pointInside(where))
        {
            m_hitParameter = kRowDrag;
            m_cursor = kCursorVSize;
            return true;
        }
        return false;
    }
    // A click in the rows area toggles a note or a pad of the step.
    if (m_pianoRoll && m_rowsArea.getHeight() > 0 && where.y >= m_rowsArea.top && where.y < m_rowsArea.bottom &&
        m_visibleRows > 0)
    {
        m_hitParameter = kRowClick;
        return true;
    }
    return false;
}

// The first row is saved before the base handles the press, because DragOwn measures the whole
// drag from it.
CMouseEventResult CSeqPatternView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (m_hitParameter == kRowDrag)
        m_savedFirstRow = m_firstRow;
    const CMouseEventResult result = CStepPatternView::onMouseDown(where, buttons);
    // During a recording the highlight otherwise marks the step being recorded; a press that
    // selects a step moves it there.
    if (!(buttons & kRButton) && !m_armed && m_selectedStep >= 0 && m_recording)
    {
        m_highlightedStep = m_selectedStep;
        invalid();
    }
    return result;
}

// The row is toggled on release, at the point of the press, so a small slip of the pointer does
// not hit a neighbouring row. It runs ahead of the base handler, while the fields still describe
// the press.
CMouseEventResult CSeqPatternView::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (m_dragging && m_hitParameter == kRowClick && m_selectedStep >= 0)
        ToggleRow(m_selectedStep, m_downPoint);
    return CStepPatternView::onMouseUp(where, buttons);
}

// Adds the row under the point to the step, or removes it if it is already there. In drum mode
// this flips one bit, in the note modes it rewrites the six note lanes.
void CSeqPatternView::ToggleRow(int step, const CPoint& where)
{
    const int u = RowAt(float(where.y));
    if (u < 0 || !m_pattern)
        return;
    if (m_drumMode)
    {
        if (u >= m_rowCount || u >= 16)
            return;
        // Exclusive or flips the one pad and leaves the others: with only pad 0 set (1), clicking
        // pad 3 gives 9, and clicking it again gives 1.
        WriteLane(step, kLaneDrums, float(GetLaneInt(step, kLaneDrums) ^ (1 << (u % 16))));
        invalid();
        return;
    }
    // Row 0 is refused because a lane value of 0 means empty, and 49 is the highest note a lane
    // takes.
    if (!m_noteEditing || u < 1 || u > 49)
        return;
    int notes[6];
    for (int k = 0; k < 6; ++k)
        notes[k] = GetLaneInt(step, kLaneNote1 + k);
    // A note already present is removed: 25, 29, 32 with a click on 29 becomes 25, 32. Otherwise
    // the note goes into the first empty lane, and with all six in use the click does nothing.
    int* held = std::find(notes, notes + 6, u);
    if (held != notes + 6)
    {
        // Emptied: the later notes move down so that the notes stay first.
        std::move(held + 1, notes + 6, held);
        notes[5] = 0;
    }
    else
    {
        int* free = std::find(notes, notes + 6, 0);
        if (free == notes + 6)
            return;
        *free = u;
    }
    // Also closes gaps that were already in the stored lanes: with 0, 0, 32, adding 30 first gives
    // 30, 0, 32 and then 30, 32.
    std::vector<int> compact;
    for (int v : notes)
        if (v > 0)
            compact.push_back(v);
    compact.resize(6, 0);
    // Brackets the six writes so that they count as one edit by the user.
    beginEdit();
    for (int k = 0; k < 6; ++k)
        WriteLane(step, kLaneNote1 + k, float(compact[size_t(k)]));
    endEdit();
    invalid();
}

// A piano-roll row under the pointer: the note it stands for (from the key played) and whether the
// step plays it; in drum mode the pad.
bool CSeqPatternView::DescribeOwnRow(int step, char* lane, char* value, int max) const
{
    if (m_hitParameter != kRowClick)
        return false;
    const int u = RowAt(float(m_lastPoint.y));
    if (u < 0)
        return false;
    if (m_drumMode)
    {
        if (!m_kit || u >= m_rowCount || u >= 16)
            return false;
        const bool hits = (GetLaneInt(step, kLaneDrums) >> u) & 1;
        const char* pad = m_kit->entryNames[u] ? m_kit->entryNames[u] : "";
        // The limit passed on is max + 1, so both buffers must have room for max characters and
        // the terminator.
        std::snprintf(lane, size_t(max) + 1, "Pad %d", u + 1);
        std::snprintf(value, size_t(max) + 1, "%s%s", pad, hits ? " (plays)" : "");
        return true;
    }
    if (u < 1 || u > 49)
        return false;
    bool plays = false;
    for (int k = kLaneNote1; k <= kLaneNote6; ++k)
        plays = plays || GetLaneInt(step, k) == u;
    // The same naming as in GetStepNoteLabel, so the hint and the step's label agree.
    const int f = u - 25;
    const int octave = f / 12;
    char name[16];
    if (octave != 0)
        std::snprintf(name, sizeof(name), "%s %d", kNoteNames[((f % 12) + 12) % 12], octave);
    else
        std::snprintf(name, sizeof(name), "%s", kNoteNames[((f % 12) + 12) % 12]);
    std::snprintf(lane, size_t(max) + 1, "Note");
    std::snprintf(value, size_t(max) + 1, "%s%s", name, plays ? " (plays)" : "");
    return true;
}

void CSeqPatternView::DragOwn(const CPoint& where, const CButtonState&)
{
    if (m_hitParameter != kRowDrag || !m_dragging || m_visibleRows <= 0)
        return;
    const float h = std::max(1.0f, float(m_rowsArea.getHeight()));
    // Turns the pointer's way into rows: 45 pixels down, with 20 rows on 300 pixels, is 3 rows.
    // Dragging down therefore brings in higher rows, as if the keyboard were pulled along.
    // Measuring from the press each time keeps rounding errors from adding up.
    const int d = int(std::trunc(std::trunc(float(where.y - m_downPoint.y)) * float(m_visibleRows) / h));
    int first;
    // Moving towards lower rows is stopped at row 0, moving towards higher ones where the last row
    // reaches the top of the window.
    if (d < 1)
        first = std::max(0, m_savedFirstRow + d);
    else
        first = std::min(m_savedFirstRow + d + m_visibleRows, m_rowCount) - m_visibleRows;
    first = std::max(0, first);
    if (first != m_firstRow)
    {
        m_firstRow = first;
        invalid();
    }
}

void CSeqPatternView::ScrollRowsUp()
{
    // Moves by the top visible row, limited to the last one. With first row 10, 20 visible and 50
    // in all, min(30, 49) - 20 + 1 gives 11; from 30 the result stays 30.
    m_firstRow = std::max(0, std::min(m_firstRow + m_visibleRows, m_rowCount - 1) - m_visibleRows + 1);
}

void CSeqPatternView::ScrollRowsDown()
{
    m_firstRow = std::max(0, m_firstRow - 1);
}

void CSeqPatternView::ScrollColumnsRight()
{
    // Stops when the last column is in view; a window wider than the pattern gives a negative
    // limit, which becomes 0.
    m_firstColumn = std::max(0, std::min(m_firstColumn + 1, m_totalColumns - m_visibleColumns));
}

// Shifts the notes of the selected step or of all steps in use. With allSteps false,
// m_selectedStep must be a valid step, which onWheel checks before the call.
void CSeqPatternView::Transpose(int delta, bool allSteps)
{
    SelectParameter(8);
    beginEdit();
    const int first = allSteps ? 0 : m_selectedStep;
    // m_ns is the index of the last step, not a count, hence the inclusive loop.
    const int last = allSteps ? std::clamp(m_ns, 0, kSteps - 1) : m_selectedStep;
    for (int step = first; step <= last; ++step)
        for (int lane = kLaneNote1; lane <= kLaneNote6; ++lane)
        {
            // Empty lanes stay empty. Each note is limited to 1 to 49 by itself, so notes of a
            // chord pushed against a limit can become equal: 48 and 49 raised by 1 both end at 49.
            const int v = GetLaneInt(step, lane);
            if (v > 0)
                WriteLane(step, lane, float(std::clamp(v + delta, 1, 49)));
        }
    endEdit();
    invalid();
}

// The areas are tried in order: the keys scroll or zoom the rows, a horizontal turn over the grid
// does so with the columns, and the remaining areas edit the selected step.
bool CSeqPatternView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                              const CButtonState& buttons)
{
    const bool shift = (buttons & kShift) != 0, control = (buttons & kControl) != 0;
    // A vertical wheel with Shift counts as a horizontal one without it.
    const bool horizontal = axis == kMouseWheelAxisX || shift;
    const bool horizontalShift = axis == kMouseWheelAxisX && shift;
    // Excludes the right and bottom edges, so adjoining areas never both match, and rejects areas
    // the layout collapsed to no height.
    auto inside = [&where](const CRect& r) {
        return r.getHeight() > 0 && where.x >= r.left && where.x < r.right && where.y >= r.top && where.y < r.bottom;
    };
    if (!horizontal && m_pianoRoll && inside(m_keyColumn))
    {
        const float s = GetWheelStep(distance, kMouseWheelAxisY);
        if (control)
        {
            // With Control the number of visible rows changes, between the number that fitted at
            // text height and the full count. Growing at the top end pulls the first row back: 21
            // rows from 30 of 50 would end at 51, so the first row becomes 29.
            m_visibleRows = std::clamp(m_visibleRows + (s < 0 ? 1 : -1), m_minimumRows, std::max(1, m_maximumRows));
            if (m_firstRow + m_visibleRows > m_maximumRows)
                m_firstRow = std::max(0, m_maximumRows - m_visibleRows);
            WriteRowWindow();
        }
        else
        {
            if (s < 1)
                ScrollRowsUp();
            else
                ScrollRowsDown();
            WriteNodeInt("xf", m_firstRow, false);
        }
        invalid();
        return true;
    }
    if (horizontal && (inside(m_stepNumberRow) || inside(m_rowsArea) || inside(m_noteRow)))
    {
        const float s = GetWheelStep(distance, kMouseWheelAxisX);
        const float d = horizontalShift ? s : -s;
        if (control)
        {
            // Zooming changes the width first, and the first column is then moved back if the
            // wider window would run past the end of the pattern.
            m_visibleColumns = std::clamp(m_visibleColumns + (d < 1 ? 1 : -1), 1, std::max(1, m_totalColumns));
            m_firstColumn = std::max(0, std::min(m_firstColumn, m_totalColumns - m_visibleColumns));
            WriteColumnWindow();
        }
        else if (m_scrollable)
        {
            if (d >= 0)
                ScrollColumnsRight();
            else
                m_firstColumn = std::max(0, m_firstColumn - 1);
        }
        invalid();
        return true;
    }
    // Everything from here on edits the selected step, wherever the pointer is horizontally, so
    // without a valid selection the wheel is left to others.
    const int s = m_selectedStep;
    if (s < 0 || s >= GetStepCount())
        return false;
    int delta = int(GetWheelDirection(distance));
    if (axis == kMouseWheelAxisX && !shift)
        delta = -delta;
    if (!horizontal && inside(m_holdRow))
    {
        // One notch is 1/64 of the range. The change starts from the edit copy, which is then
        // reloaded from the lane, so the next notch continues from the value really stored.
        WriteLane(s, kLaneHold, std::clamp(m_edit[kLaneHold] + float(delta) / 64.0f, 0.0f, 1.0f));
        m_edit[kLaneHold] = GetLane(s, kLaneHold);
        return false;
    }
    if (!horizontal && inside(m_triggerRow))
    {
        WriteLane(s, kLaneTrigger, std::clamp(m_edit[kLaneTrigger] + float(delta) / 64.0f, 0.0f, 1.0f));
        m_edit[kLaneTrigger] = GetLane(s, kLaneTrigger);
        return false;
    }
    // Where the notes are edited depends on the layout: the rows of the piano roll, or the single
    // label row without it. Control transposes the whole pattern.
    const CRect notes = m_pianoRoll ? m_rowsArea : m_noteRow;
    if (!horizontal && m_noteEditing && inside(notes))
    {
        Transpose(delta, control);
        return true;
    }
    if (where.x >= m_gridArea.left && where.x <= m_gridArea.right && where.y >= m_velocityArea.top &&
        where.y < m_velocityArea.bottom)
    {
        // Over the bars a vertical turn changes the velocity by 1/64 per notch, a horizontal one
        // the length by one table entry. The edit copy is reloaded afterwards so that it matches
        // the lanes.
        if (!horizontal)
            WriteLane(s, kLaneVelocity, std::clamp(GetLane(s, kLaneVelocity) + float(delta) / 64.0f, 0.0f, 1.0f));
        else
            WriteLane(s, kLaneLength, float(std::clamp(GetLaneInt(s, kLaneLength) + delta, 0, kMaxLengthIndex)));
        LoadStepEditState(s);
        return true;
    }
    return false;
}

// ---- Insert, menu ------------------------------------------------------------------------------------

void CSeqPatternView::NewStepLanes(float* lanes) const
{
    // A new step has full velocity, plays the untransposed key (25) and, in drum mode, pad 0,
    // whose bit is 1. Length index 3 is one sixteenth, as in SetRecordedStepLength, where 1 + 2
    // gives 3.
    lanes[kLaneVelocity] = 1.0f;
    lanes[kLaneLength] = 3.0f;
    lanes[kLaneSlide] = lanes[kLaneHold] = 0.0f;
    lanes[kLaneTrigger] = 1.0f;
    lanes[kLaneNote1] = 25.0f;
    for (int lane = kLaneNote2; lane <= kLaneNote6; ++lane)
        lanes[lane] = 0.0f;
    lanes[kLaneDrums] = 1.0f;
}

namespace
{
// Carries the view and its mode through the menu's untyped context pointer; it lives on the stack
// of ShowContextMenu while the menu runs.
struct SSeqMenu
{
    CSeqPatternView* view;
    bool drums;
};
// The numbers given to the entries are the cases of the switch in ShowContextMenu, so both must
// change together.
void FillSeqMenu(CPopupMenu* menu, void* context)
{
    auto* m = static_cast<SSeqMenu*>(context);
    CSeqPatternView* view = m->view;
    menu->AddEntry("Insert Step", 1);
    menu->AddEntry("Delete Step", 2);
    menu->AddSeparator();
    if (CDropdown* options = menu->AddSubMenu("Recording Options", 0))
    {
        (void)view;
        options->AddEntry("Record note velocity", 3);
        options->AddEntry("Set note velocity to 127", 4);
        options->AddSeparator();
        options->AddEntry("Update number of steps", 5);
        options->AddEntry("Don't update number of steps", 6);
    }
    menu->AddSeparator();
    if (view->IsRecording())
        menu->AddEntry("Stop recording", 8);
    else
        menu->AddEntry("Start recording", 7);
    if (m->drums)
    {
        menu->AddSeparator();
        if (CDropdown* kits = menu->AddSubMenu("Change Drumkit", 0))
        {
            CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
            // Kits are numbered from 100 up to keep clear of the fixed entries. Without an engine
            // the submenu stays empty.
            for (int i = 0; engine && i < engine->GetDrumMapCount(); ++i)
                kits->AddEntry(engine->GetDrumMapName(i), 100 + i);
        }
    }
}
} // namespace

void CSeqPatternView::ShowContextMenu(const CPoint& where)
{
    SSeqMenu context {this, m_drumMode};
    const int tag = RunViewContextMenu(this, where, FillSeqMenu, &context);
    // A tag below 100 that has no case of its own falls into the default branch and changes
    // nothing.
    switch (tag)
    {
    case 1: InsertStep(); break;
    case 2: DeleteStep(); break;
    case 3: m_recordVelocity = true; break;
    case 4: m_recordVelocity = false; break;
    case 5: m_updateSteps = true; break;
    case 6: m_updateSteps = false; break;
    case 7: StartRecording(); break;
    case 8: StopRecording(); break;
    default:
        if (tag >= 100)
        {
            // One edit of the sequencer's "dk".
            CParameter* dk = NodeParameter("dk");
            if (dk)
            {
                CMasterEditor* root = GetMasterEditor();
                const float value = ControlValueOfInt(dk, tag - 100);
                // The command records the old and the new value before the parameter changes,
                // which makes the choice undoable. DoCommand takes the command over; if it is not
                // handed on it is deleted here, and the value is still set, but without undo.
                auto* command = root ? new (std::nothrow) CParameterUpdateCommand(dk) : nullptr;
                if (command && command->RecordValueChangeFrom(dk, dk->GetScaledValue(), value))
                    root->DoCommand(command);
                else
                    delete command;
                dk->SetValue(value, true, true);
                SetDrumKit(tag - 100);
                // The new kit may have a different number of pads, so the next layout has to
                // choose the row window again.
                m_visibleRows = 0;
                invalid();
            }
        }
        break;
    }
}

// ---- Note events and recording ---------------------------------------------------------------------------

void CSeqPatternView::OnNoteEvent(int type, int key, int velocity, double time)
{
    // Lights the pads in any case, then records if a recording runs. Types 8 and 9 are MIDI note
    // off and note on, and a note on with velocity 0 counts as a release.
    if (m_drumMode && m_kit)
    {
        const int pad = m_kit->FindPadByNote(key);
        if (pad >= 0 && pad < 16)
        {
            const uint32_t before = m_litPads;
            if (type == 9 && velocity > 0)
                m_litPads |= 1u << pad;
            else if (type == 8 || type == 9)
                m_litPads &= ~(1u << pad);
            if (before != m_litPads)
                invalid();
        }
    }
    if (!m_recording || !m_pattern)
        return;
    beginEdit();
    if (type == 9 && velocity > 0)
    {
        // Further keys are dropped when the table is full; their release finds no entry and is
        // ignored too.
        if (m_heldCount < kMaxHeldNotes)
        {
            // In ascending order, after any equal note.
            int at = 0;
            while (at < m_heldCount && m_held[at] <= key)
                ++at;
            std::move_backward(m_held + at, m_held + m_heldCount, m_held + m_heldCount + 1);
            m_held[at] = key;
            // Counted before RecordNote runs, because that method takes a count of 1 as the start
            // of a new chord.
            ++m_heldCount;
            RecordNote(key, m_recordVelocity ? velocity : 127, time);
        }
    }
    else if (type == 8 || type == 9)
    {
        int* found = std::find(m_held, m_held + m_heldCount, key);
        if (found != m_held + m_heldCount)
        {
            std::move(found + 1, m_held + m_heldCount, found);
            --m_heldCount;
            // In every mode but 0 a step is finished when the last key is released, so keys that
            // overlap in time form one step. Mode 0 has already advanced when the key was pressed.
            if (m_heldCount == 0 && m_md != 0)
            {
                SetRecordedStepLength(m_recordStep, m_chordStart, time - m_firstTime);
                AdvanceRecordStep();
            }
        }
    }
    endEdit();
}

void CSeqPatternView::StartRecording()
{
    // Goes back to step 0 and clears what the former take left. A first note of -1 means none yet:
    // the first key then sets both the time origin and the reference pitch.
    beginEdit();
    m_previousRecordStep = -1;
    m_highlightedStep = 0;
    m_selectedStep = 0;
    m_recordStep = 0;
    m_firstColumn = 0;
    m_firstVisibleStep = 0;
    m_firstNote = -1;
    m_heldCount = 0;
    m_firstTime = 0;
    m_chordStart = 0;
    m_recording = true;
    if (m_drumMode)
        m_drumVelocity = m_drumBits = 0;
    invalid();
    endEdit();
}

void CSeqPatternView::StopRecording()
{
    // Recorded steps stay as they are. The held keys are not cleared here; StartRecording does
    // that before they are used again.
    m_highlightedStep = -1;
    m_recording = false;
    invalid();
}

void CSeqPatternView::RecordNote(int note, int velocity, double time)
{
    if (m_firstNote < 0)
    {
        m_firstTime = time;
        m_firstNote = note;
    }
    // A first key closes the step before it with the distance from start to start. This replaces
    // the length set at the release, so a rest after a chord becomes part of its step.
    if (m_heldCount == 1)
    {
        m_previousChordStart = m_chordStart;
        m_chordStart = time - m_firstTime;
        if (m_previousRecordStep >= 0)
            SetRecordedStepLength(m_previousRecordStep, m_previousChordStart, m_chordStart);
        m_previousRecordStep = m_recordStep;
    }
    // Pitches are kept relative to the first key of the take, which becomes 25: after a first key
    // of 60, key 64 gives 29 and key 36 gives 1. Keys more than two octaves away are held at the
    // limit.
    const int relative = std::clamp(25 + note - m_firstNote, 1, 49);
    const int step = std::clamp(m_recordStep, 0, kSteps - 1);
    switch (m_md)
    {
    // Chords: the first key resets the step and clears the other lanes, and each further key goes
    // to the lane of its count, so the third key held lands in the third. Keys beyond six are not
    // stored.
    case 1:
        if (m_heldCount == 1)
        {
            WriteLane(step, kLaneLength, 3.0f);
            WriteLane(step, kLaneVelocity, float(velocity) / 127.0f);
            WriteLane(step, kLaneNote1, float(relative));
            for (int lane = kLaneNote2; lane <= kLaneNote6; ++lane)
                WriteLane(step, lane, 0.0f);
            invalid();
        }
        else if (m_heldCount <= 6)
            WriteLane(step, kLaneNote1 + m_heldCount - 1, float(relative));
        break;
    case 0:
        if (m_heldCount > 1)
        {
            // The earlier note is tied into this one: the step recorded before it, which after a
            // wrap to step 0 is the pattern's last step, not step 31.
            const int count = GetStepCount();
            // A pattern of one step has no other step to tie, which the comparison below catches.
            const int previous = step > 0 ? step - 1 : count - 1;
            if (previous >= 0 && previous != step)
                WriteLane(previous, kLaneHold, 1.0f);
        }
        WriteLane(step, kLaneLength, 3.0f);
        WriteLane(step, kLaneVelocity, float(velocity) / 127.0f);
        WriteLane(step, kLaneNote1, float(relative));
        for (int lane = kLaneNote2; lane <= kLaneNote6; ++lane)
            WriteLane(step, lane, 0.0f);
        AdvanceRecordStep();
        invalid();
        break;
    // Pads are only collected here, with the velocity of the first one; AdvanceRecordStep writes
    // them when the last key is released.
    case 2:
        if (m_kit)
        {
            const int pad = m_kit->FindPadByNote(note);
            if (pad >= 0 && pad < 16)
            {
                m_drumBits |= 1 << pad;
                if (m_drumVelocity == 0)
                    m_drumVelocity = velocity;
            }
        }
        break;
    default:
        break;
    }
}

void CSeqPatternView::SetRecordedStepLength(int step, double start, double end)
{
    if (step < 0 || step >= kSteps)
        return;
    // Times are in quarter notes, so times 4 gives sixteenths, rounded to about the nearest: a
    // span of 0.4 gives 1.6 + 0.49, truncated to 2, and is stored as length index 4. The shortest
    // result is one sixteenth.
    int d = int(std::trunc((end - start) * 4.0 + 0.49));
    d = std::clamp(d, 1, 16);
    // Spans past eight sixteenths keep the longest length the tables hold.
    WriteLane(step, kLaneLength, float(std::min(d + 2, kMaxLengthIndex)));
    invalid();
}

// Writes the collected pads in drum mode, then moves to the next step. Past the last step it
// either lengthens the pattern or starts over at step 0 and records over it.
void CSeqPatternView::AdvanceRecordStep()
{
    const int step = std::clamp(m_recordStep, 0, kSteps - 1);
    if (m_drumMode)
    {
        WriteLane(step, kLaneVelocity, float(m_drumVelocity) / 127.0f);
        WriteLane(step, kLaneDrums, float(m_drumBits));
    }
    int next = step + 1;
    if (next > m_ns)
    {
        if (m_updateSteps)
        {
            // With the last step at 7, finishing it gives next = 8, which becomes the new last
            // step. At the table's limit the length stays at its maximum and recording wraps to
            // step 0.
            int steps = next;
            if (steps > kSteps - 1)
            {
                steps = kSteps - 1;
                next = 0;
            }
            const CParameter* ns = m_count > 2 ? m_entries[2].parameter : nullptr;
            SelectParameter(2);
            setValue(ControlValueOfInt(ns, steps));
            if (ns && getListener())
                NotifyValueChanged();
            WriteNodeInt("ns", steps, true);
            // Updated at once, because the next call compares with this field to decide whether
            // the pattern has to grow again.
            m_ns = steps;
        }
        else
            next = 0;
    }
    m_recordStep = next;
    m_highlightedStep = next;
    if (m_drumMode)
        m_drumVelocity = m_drumBits = 0;
}

// ---- MIDI files ----------------------------------------------------------------------------------------------

bool CSeqPatternView::onDrop(IDataPackage* drag, const CPoint&)
{
    // Takes exactly one item, and only a file path. True means the drop was accepted, even if the
    // file then turns out to be unusable.
    if (!drag || drag->getCount() != 1)
        return false;
    const void* data = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    const uint32_t size = drag->getData(0, data, type);
    if (type != IDataPackage::kFilePath || !data || size == 0)
        return false;
    // The data comes with a size and may or may not include a terminator, so it is copied by
    // length and cut at the first zero.
    std::string path(static_cast<const char*>(data), size);
    if (const size_t zero = path.find('\0'); zero != std::string::npos)
        path.resize(zero);
    ImportMidiFile(path.c_str());
    return true;
}

void CSeqPatternView::ImportMidiFile(const char* path)
{
    if (!path || !CBaseControl::m_node)
        return;
    char extension[64] = {};
    GetFileExtension(path, extension, true);
    if (std::strcmp(extension, "mid") != 0)
        return;
    // The file object belongs to this method until the command has been created; the failure
    // branches before that delete it. Afterwards it is the command's, and must not be deleted
    // here.
    auto* file = new (std::nothrow) CMidiFile();
    if (!file)
        return;
    const int result = file->Read(path, true);
    CMasterEditor* root = GetMasterEditor();
    if (result != CMidiFile::kOk)
    {
        delete file;
        const char* text = result == CMidiFile::kNoNotes
                               ? ResourceText("MidiFileNoNotesMessage", "The MIDI file holds no notes.")
                               : ResourceText("MidiFileIncorrectFormatMessage",
                                              "The file is not a MIDI file this sequencer can read.");
        if (root)
            root->ShowMessage(text, 0, 0);
        return;
    }
    auto* command = new (std::nothrow) CImportMidiFileCommand(m_preset, CBaseControl::m_node, file);
    if (!command)
    {
        delete file;
        return;
    }
    // With an editor root the import goes through DoCommand, which takes the command over. Without
    // one it is run directly and deleted, and cannot be undone.
    if (root)
        root->DoCommand(command);
    else
    {
        command->Execute();
        delete command;
    }
    // The import has changed the node behind the cached values, so they are read again before the
    // view is bound anew.
    ReadNodeValues();
    Rebind(nullptr, true);
}
