/*
 * Shows and edits step patterns of up to 32 steps, where each step holds a row of lane values such
 * as velocity, length, hold and trigger, and adds the arpeggiator's own note row on top. Binding a
 * pattern maps its parameters to the control's entries, and loading them fills a cache of lane
 * values that drawing and hit testing read. The mouse finds its target while hovering, and a press
 * and drag then work on that target, writing lanes through the select, set and notify path that
 * also refreshes the cache. Steps take one or more grid columns depending on their length, so
 * scrolling, step numbers and hits are reckoned in columns. The layout has to be up to date before
 * anything is drawn or scrolled to.
 */
#include "gui/displays/StepPatternView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/Converters.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/SkinServices.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

using namespace VSTGUI;

namespace steppattern
{
// The three tables run in parallel over the length index, so they have to change together. Index 3
// is one whole step; the three below it are fractions that still fill one column and are drawn as
// 4, 3 or 2 repeats, while index 5 lasts three steps and takes three columns.
const float kLengthInSteps[kMaxLengthIndex + 1] = {0.25f, 1.0f / 3.0f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8};
const int kRepeats[kMaxLengthIndex + 1] = {4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1};
const int kGridColumns[kMaxLengthIndex + 1] = {1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8};

char StepLetter(int step)
{
    // The letter is the first character of a lane's parameter key: step 9 is '9', step 10 is 'A'
    // and step 31 is 'V'.
    static const char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    return step >= 0 && step < kSteps ? kLetters[step] : '?';
}

namespace
{
// Types whose value cell holds whole steps shifted by the step shift.
bool IsShifted(const CParameter* p)
{
    switch (p->GetType())
    {
    case PT_CONTINUOUS:
    case PT_MODULATEABLE:
    case PT_DISCRETE:
    case PT_MODULATION_SOURCE:
    case PT_FX_INSERT:
    case PT_EASY:
        return true;
    default:
        return false;
    }
}
float ScaleOf(const CParameter* p)
{
    const SParameterDefinition* d = p->GetDefinition();
    // A missing definition or a zero scale counts as 1, because ControlValueOfInt divides by the
    // result.
    return d && d->scale != 0.0f ? d->scale : 1.0f;
}
} // namespace

int PlainInt(const CParameter* p)
{
    if (!p)
        return 0;
    // The other types keep their whole number unshifted in the value cell, so it is read as it
    // stands.
    return IsShifted(p) ? p->GetIntValue() : p->GetValue();
}

float ControlValueOfInt(const CParameter* p, int value)
{
    if (!p || !IsShifted(p))
        return float(value);
    // The shift is done in 64 bits so that a large whole number cannot overflow before the scale
    // is divided out. IntOfControlValue goes the opposite way.
    return float(int64_t(value) << kParameterStepShift) / ScaleOf(p);
}

int IntOfControlValue(const CParameter* p, float value)
{
    if (!std::isfinite(value))
        return 0;
    if (!p || !IsShifted(p))
        return int(std::lround(std::clamp(value, -1.0e9f, 1.0e9f)));
    // The limits keep the rounded result within an int; the shift afterwards drops whatever lies
    // below a whole step.
    const double internal = std::clamp(double(value) * ScaleOf(p), -1.0e9, 1.0e9);
    return int(std::lround(internal)) >> kParameterStepShift;
}
} // namespace steppattern

using namespace steppattern;

namespace
{
CColor Shade(const CColor* c, float intensity, float alpha)
{
    CColor out;
    ShadeColor(&out, c, intensity, alpha);
    return out;
}
const CColor kWhiteHighlight(255, 255, 255, 64);

CComplexMidiSynthPreset* PresetOf(CChunkInstance* node)
{
    // The preset is reached through the top of the node's tree; a tree whose top is not a master
    // chunk gives null.
    auto* master = node ? dynamic_cast<CMasterChunkInstance*>(node->GetTopmost()) : nullptr;
    return master ? master->GetPreset() : nullptr;
}
bool IsContinuous(int type)
{
    return type == PT_CONTINUOUS || type == PT_MODULATEABLE || type == PT_EASY || type == PT_HOST;
}
} // namespace

// ---- Context menus ---------------------------------------------------------------------------

int RunViewContextMenu(CBaseControl* view, const CPoint& where, void (*fill)(CPopupMenu*, void*), void* context)
{
    CFrame* frame = view ? view->getFrame() : nullptr;
    if (!frame)
        return -1;
    // The menu gets a 16 by 16 anchor at the view's top left corner. View sizes are in the
    // parent's coordinates, so it is the parent that converts them to the frame's.
    CRect r = view->getViewSize();
    r.setWidth(16);
    r.setHeight(16);
    if (view->getParentView())
        view->getParentView()->localToFrame(r);
    auto* menu = new (std::nothrow) CPopupMenu(r, nullptr, nullptr, view->GetPreset(), view->GetChunkInstance());
    if (!menu)
        return -1;
    fill(menu, context);
    frame->addView(menu);
    CPoint p = where;
    view->localToFrame(p);
    // The choice is read straight after this call, so the menu has to finish inside it. The tag
    // must also be fetched before removeView, which releases the menu along with its items. No
    // choice gives -1, the same as no frame or no memory, so menu entries need tags of 0 or more.
    menu->onMouseDown(p, CButtonState(kRButton));
    const int tag = menu->GetLastItem() && menu->GetLastResult() >= 0 ? menu->GetLastItem()->getTag() : -1;
    frame->removeView(menu, true);
    return tag;
}

// ---- Construction and binding ------------------------------------------------------------------

CStepPatternView::CStepPatternView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                   CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                   const SStepPatternColours& colours, const SStepPatternSettings& settings,
                                   const SLanes& lanes, const char* tooltipTitle, const char* tooltipText,
                                   const char* name)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, tooltipTitle, tooltipText, name, true, 0),
      CChunkListener(node, true, true),
      m_colours(colours),
      m_lanes(lanes),
      m_patternsListener(this),
      m_settings(settings)
{
    // Skin values that would divide by nothing or index past the tables.
    m_settings.stepsPerPage = std::max(1, m_settings.stepsPerPage);
    m_settings.textWidth = std::max(0, m_settings.textWidth);
    m_settings.textHeight = std::max(1, m_settings.textHeight);
    m_settings.velocityHeight = std::max(0, m_settings.velocityHeight);
    // The upper limit matches the 12 lanes of the scratch array that InsertStep hands to
    // NewStepLanes.
    m_lanes.count = std::clamp(m_lanes.count, 1, 12);
    ReadNodeValues();
    // Forcing the bind makes the entries get filled even when no pattern is found and the pattern
    // pointer would look unchanged.
    Rebind(nullptr, true);
}

CStepPatternView::~CStepPatternView()
{
    m_patternsListener.SetChunk(nullptr);
}

void CStepPatternView::CPatternsListener::OnChunkDeleted()
{
    CChunkListener::OnChunkDeleted();
    // The patterns go away with their container, so the entries must let go of their parameters
    // here.
    m_owner->BindPattern(nullptr);
}

CParameter* CStepPatternView::NodeParameter(const char* key) const
{
    return CBaseControl::m_node ? CBaseControl::m_node->FindParameter(key) : nullptr;
}

int CStepPatternView::NodeInt(const char* key, int fallback) const
{
    const CParameter* p = NodeParameter(key);
    return p ? PlainInt(p) : fallback;
}

void CStepPatternView::WriteNodeInt(const char* key, int value, bool notify)
{
    CParameter* p = NodeParameter(key);
    if (!p)
        return;
    // A notifying write goes through the control value and a silent one sets the whole number
    // directly; both store the same number. A node without the parameter is left alone.
    if (notify)
        p->SetValue(ControlValueOfInt(p, value), true, true);
    else
        p->SetIntValue(value);
}

void CStepPatternView::ReadNodeValues()
{
    // The stored number is one less than the step count, so 0 means one step and 31 means 32.
    m_ns = std::clamp(NodeInt("ns"), 0, kSteps - 1);
    m_md = NodeInt("md");
    m_vm = NodeInt("vm");
    m_bp = NodeInt("bp") != 0;
    const CParameter* dr = NodeParameter("dr");
    // This is the share of a step's width its bar fills when the step is not held; without the
    // parameter half is used.
    m_dr = dr ? std::clamp(dr->GetScaledValue(), 0.0f, 1.0f) : 0.5f;
}

CChunkInstance* CStepPatternView::FindPatterns() const
{
    return CBaseControl::m_node ? CBaseControl::m_node->FindChild("S") : nullptr;
}

int CStepPatternView::PatternCount(const CChunkInstance* excluded) const
{
    CChunkInstance* patterns = FindPatterns();
    if (!patterns)
        return 0;
    int n = 0;
    // PatternAt skips the same children, null ones and the excluded one, so every index below this
    // count finds a pattern. Change the two together.
    for (int i = 0; i < patterns->GetChildCount(); ++i)
        if (const CChunkInstance* c = patterns->GetChild(i); c && c != excluded)
            ++n;
    return n;
}

CChunkInstance* CStepPatternView::PatternAt(int index, const CChunkInstance* excluded) const
{
    CChunkInstance* patterns = FindPatterns();
    if (!patterns || index < 0)
        return nullptr;
    for (int i = 0; i < patterns->GetChildCount(); ++i)
    {
        CChunkInstance* c = patterns->GetChild(i);
        if (!c || c == excluded)
            continue;
        // The index counts down over the children that are kept: with A, B and C where B is
        // excluded, index 1 gives C.
        if (index-- == 0)
            return c;
    }
    return nullptr;
}

void CStepPatternView::Rebind(const CChunkInstance* excluded, bool force)
{
    CChunkInstance* patterns = FindPatterns();
    if (patterns != m_patternsListener.GetListenedChunk())
        m_patternsListener.SetChunk(patterns);
    const int count = PatternCount(excluded);
    // The node's "cs" may point past the end after patterns have gone, so it is clamped to the
    // last one; -1 stands for no pattern.
    const int number = count > 0 ? std::clamp(NodeInt("cs"), 0, count - 1) : -1;
    CChunkInstance* pattern = PatternAt(number, excluded);
    // Binding again drops the selection, the hover state and the cached lanes, so an unchanged
    // pattern is left as it is unless forced.
    if (!force && pattern == m_pattern && number == m_patternNumber)
        return;
    m_patternNumber = number;
    BindPattern(pattern);
}

void CStepPatternView::SelectPattern(int number, bool force)
{
    const int count = PatternCount();
    number = count > 0 ? std::clamp(number, 0, count - 1) : -1;
    CChunkInstance* pattern = PatternAt(number);
    if (!force && number == m_patternNumber && pattern == m_pattern)
        return;
    // This changes what the view shows and leaves the node's "cs" as it is; a later Rebind goes
    // back to the node's choice.
    m_patternNumber = number;
    BindPattern(pattern);
}

void CStepPatternView::BindPattern(CChunkInstance* pattern)
{
    // Whether the view was bound has to be noted before the flag is cleared, since it decides
    // below how the new values are loaded. Detach comes before the entries are refilled, while
    // they still hold the old pattern's parameters, and Attach returns at once unless the flag is
    // down.
    const bool wasBound = m_bound;
    Detach(0);
    m_bound = false;
    m_pattern = pattern;
    for (int i = 0; i < m_count; ++i)
    {
        CParameter* p = nullptr;
        if (pattern)
        {
            char key[4] = {};
            if (i < 3)
                p = pattern->FindParameter(i == 0 ? "sn" : i == 1 ? "en" : "ns");
            else
            {
                // Entries 0 to 2 belong to the whole pattern and the rest run step by step. With
                // the six lanes "vldsht", entry 64 gives 61 / 6 = 10 and 61 % 6 = 1, which is key
                // "Al". A key the pattern lacks, or no pattern at all, leaves the entry without a
                // parameter.
                const int step = (i - 3) / m_lanes.count, lane = (i - 3) % m_lanes.count;
                if (step < kSteps)
                {
                    key[0] = StepLetter(step);
                    key[1] = m_lanes.letters[lane];
                    p = pattern->FindParameter(key);
                }
            }
        }
        FillEntry(m_entries[size_t(i)], p);
    }
    // Lanes without a parameter are skipped by the loading below, so they would keep the previous
    // pattern's values if the cache were not cleared.
    std::memset(m_values, 0, sizeof(m_values));
    // The selection and the hover codes refer to entries of the previous pattern and must not
    // survive into the new one.
    m_current = nullptr;
    m_currentIndex = -1;
    m_selectedStep = -1;
    m_selStep = m_selLane = -1;
    m_hoverCode = m_hitParameter = -1;
    m_armed = false;
    // An attached view loads its values through Attach, which also joins the parameter groups; an
    // unattached one just fills its cache.
    if (wasBound || isAttached())
        Attach();
    else
        for (int i = 0; i < m_count; ++i)
            if (CParameter* p = m_entries[size_t(i)].parameter)
            {
                SelectParameter(i);
                setValue(p->GetScaledValue());
            }
    OnPatternBound();
    invalid();
}

void CStepPatternView::Attach()
{
    if (m_bound)
        return;
    // Edits go to the editor of the pattern that owns the parameters, and with no pattern there is
    // no listener, which makes WriteLane skip its notification.
    setListener(m_pattern ? EditorOf(m_pattern) : nullptr);
    char path[64];
    for (int i = 0; i < m_count; ++i)
    {
        SEntry& e = m_entries[size_t(i)];
        if (!e.parameter)
            continue;
        SelectParameter(i);
        float v = e.parameter->GetScaledValue();
        // Only the continuous types are held to 0..1; whole-number lanes such as the length use
        // control values outside that range.
        if (IsContinuous(e.parameter->GetType()))
            v = std::clamp(v, 0.0f, 1.0f);
        // With the entry selected just before, setValue also files the value in the lane cache.
        setValue(v);
        GetParameterIdPath(e.parameter, path, sizeof(path));
        JoinGroup(e, path);
    }
    if (m_showsMidi && CBaseControl::m_node)
        if (CMasterEditor* root = GetMasterEditor())
            root->AddMidiView(this);
    m_bound = true;
}

void CStepPatternView::Detach(int32_t tag)
{
    CBaseControl::Detach(tag);
}

void CStepPatternView::SetChunkInstance(CChunkInstance* node)
{
    // The listener is moved before the early return, so it follows the given node even when the
    // control already holds it.
    CChunkListener::SetChunk(node);
    if (node == CBaseControl::m_node)
        return;
    Detach(0);
    if (!node)
    {
        BindPattern(nullptr);
        m_patternsListener.SetChunk(nullptr);
        setListener(nullptr);
        CBaseControl::m_node = nullptr;
        return;
    }
    // The node has to be in place first, because reading its values and finding its patterns both
    // look it up here. The bind is forced so the new node's pattern is loaded whatever was shown
    // before.
    CBaseControl::m_node = node;
    m_layerIndex = node->GetLayerIndex();
    m_preset = PresetOf(node);
    ReadNodeValues();
    Rebind(nullptr, true);
    OnChunkInstanceChanged();
}

void CStepPatternView::OnChunkDeleted()
{
    // The node's editor goes (a layer removal, a new tree): nothing of the node is kept.
    CChunkListener::OnChunkDeleted();
    BindPattern(nullptr);
    m_patternsListener.SetChunk(nullptr);
    Detach(0);
    setListener(nullptr);
    CBaseControl::m_node = nullptr;
}

bool CStepPatternView::attached(CView* parent)
{
    const bool result = CBaseControl::attached(parent);
    // A view put back on screen starts at its first column with no playing step marked.
    m_firstColumn = 0;
    m_highlightedStep = -1;
    return result;
}

bool CStepPatternView::removed(CView* parent)
{
    return CBaseControl::removed(parent);
}

void CStepPatternView::SelectParameter(int index)
{
    // The base hands the entry's cached value to setValue: it must not land in the old lane.
    m_selStep = m_selLane = -1;
    CBaseControl::SelectParameter(index);
    if (index < 3 || index >= m_count)
        return;
    // The lane is set after the base has passed on its cached value, so the next setValue is the
    // one that lands in it. With six lanes, entry 20 gives 17 / 6 = 2 and 17 % 6 = 5, the sixth
    // lane of the third step.
    m_selStep = (index - 3) / m_lanes.count;
    m_selLane = (index - 3) % m_lanes.count;
    if (m_selStep >= kSteps)
        m_selStep = m_selLane = -1;
}

void CStepPatternView::GetTooltip(char* title, char* text, int max) const
{
    title[0] = text[0] = 0;
    const int step = m_selectedStep;
    char lane[64] = {}, value[64] = {};
    bool described = false;
    if (step >= 0 && step < kSteps && step < GetStepCount())
    {
        const int p = ViewIndex(step, 0);
        // The length is grabbed at the bar's edge and reported through the hover code, while the
        // other lanes come through the hit parameter. A result of -1 reads as 0 from GetLane and
        // leaves the description to DescribeOwnRow.
        const int k = m_hoverCode == p + m_lanes.length ? m_lanes.length
                      : (m_hitParameter >= p && m_hitParameter < p + m_lanes.count) ? m_hitParameter - p
                                                                                      : -1;
        const float v = GetLane(step, k);
        described = true;
        if (k >= 0 && k == m_lanes.velocity)
        {
            StrCopy(lane, "Velocity", 63);
            std::snprintf(value, sizeof(value), "%d", int(std::lround(std::clamp(v, 0.0f, 1.0f) * 127.0f)));
        }
        else if (k >= 0 && k == m_lanes.length)
        {
            StrCopy(lane, "Length", 63);
            static const char* const kFractions[] = {"1/4 step", "1/3 step", "1/2 step"};
            const int index = ClampLength(GetLaneInt(step, k));
            // Cutting to a whole number turns the fractions into 0, which is why indices below 3
            // take their text from the table instead.
            const int whole = int(kLengthInSteps[index]);
            if (index < 3)
                StrCopy(value, kFractions[index], 63);
            else
                std::snprintf(value, sizeof(value), whole == 1 ? "%d step" : "%d steps", whole);
        }
        else if (k >= 0 && (k == m_lanes.slide || k == m_lanes.hold || k == m_lanes.trigger))
        {
            StrCopy(lane, k == m_lanes.slide ? "Slide" : k == m_lanes.hold ? "Hold" : "Trigger", 63);
            std::snprintf(value, sizeof(value), "%d %%", int(std::lround(std::clamp(v, 0.0f, 1.0f) * 100.0f)));
        }
        else
            described = DescribeOwnRow(step, lane, value, 63);
    }
    if (described)
    {
        // The limit max does not count the terminating zero, so the buffer must hold max + 1
        // characters.
        std::snprintf(title, size_t(max) + 1, "Step %d %s", step + 1, lane);
        StrCopy(text, value, max);
        return;
    }
    StrCopy(title, m_tooltipTitle[0] ? m_tooltipTitle : "Pattern", max);
    StrCopy(text, m_tooltipText, max);
}

void CStepPatternView::setValue(float value)
{
    CBaseControl::setValue(value);
    // The cache follows the value only when the current entry is the selected lane's.
    // SelectParameter relies on this: it clears the lane first, so the base's repeat of an old
    // value is not filed anywhere.
    if (m_selStep >= 0 && m_selLane >= 0 && m_currentIndex == ViewIndex(m_selStep, m_selLane))
    {
        const int lane = m_selLane;
        const bool isFloat = lane == m_lanes.velocity || lane == m_lanes.slide || lane == m_lanes.hold ||
                             lane == m_lanes.trigger;
        // Four lanes keep their fractional value, with a non-finite one stored as 0; the others
        // are decoded to the whole number that GetLaneInt reads back.
        m_values[m_selStep][lane] =
            isFloat ? (std::isfinite(value) ? value : 0.0f) : float(IntOfControlValue(m_current, value));
    }
    invalid();
}

float CStepPatternView::GetLane(int step, int lane) const
{
    // Out-of-range steps and lanes read as 0, which lets callers pass -1 for no lane.
    if (step < 0 || step >= kSteps || lane < 0 || lane >= m_lanes.count)
        return 0.0f;
    return m_values[step][lane];
}

int CStepPatternView::GetLaneInt(int step, int lane) const
{
    return int(GetLane(step, lane));
}

void CStepPatternView::WriteLane(int step, int lane, float value)
{
    if (step < 0 || step >= kSteps || lane < 0 || lane >= m_lanes.count)
        return;
    const int index = ViewIndex(step, lane);
    SelectParameter(index);
    const bool isFloat =
        lane == m_lanes.velocity || lane == m_lanes.slide || lane == m_lanes.hold || lane == m_lanes.trigger;
    const CParameter* p = index < m_count ? m_entries[size_t(index)].parameter : nullptr;
    // Once the entry is selected, the value travels in control units and setValue decodes it back
    // into the cache. If the selection did not take, the cache is written directly, so the drawing
    // still follows.
    if (m_currentIndex == index)
        setValue(isFloat ? value : ControlValueOfInt(p, int(value)));
    else
        m_values[step][lane] = value;
    // Without a parameter or a listener the change stays in the view's cache.
    if (p && getListener())
        NotifyValueChanged();
}

void CStepPatternView::LoadStepEditState(int step)
{
    m_selectedStep = step;
    // Drags and clicks work from this copy of the hovered step, so values written during the
    // gesture do not feed back into its own arithmetic.
    for (int lane = 0; lane < m_lanes.count; ++lane)
        m_edit[lane] = GetLane(step, lane);
}

// ---- Columns -------------------------------------------------------------------------------------

int CStepPatternView::GetStepCount() const
{
    // No pattern means no steps at all, whatever the last count read was.
    return m_pattern ? std::clamp(m_ns, 0, kSteps - 1) + 1 : 0;
}

int CStepPatternView::GetStepColumns(int step) const
{
    return kGridColumns[ClampLength(GetLaneInt(step, m_lanes.length))];
}

int CStepPatternView::CountColumns() const
{
    int total = 0;
    for (int i = 0; i < GetStepCount(); ++i)
        total += GetStepColumns(i);
    return total;
}

int CStepPatternView::FindStepAtColumn(int column) const
{
    if (column < 0)
        return -1;
    int start = 0;
    for (int i = 0; i < GetStepCount(); ++i)
    {
        // Each step covers a half-open run of columns. Length indices 3, 5 and 3 take 1, 3 and 1
        // columns, so column 2 belongs to step 1, column 4 to step 2, and column 5 gives -1.
        const int next = start + GetStepColumns(i);
        if (column >= start && column < next)
            return i;
        start = next;
    }
    return -1;
}

int CStepPatternView::GetStepStartColumn(int step) const
{
    int start = 0;
    // A step past the end yields the total column count.
    for (int i = 0; i < step && i < GetStepCount(); ++i)
        start += GetStepColumns(i);
    return start;
}

void CStepPatternView::ClampFirstColumn()
{
    // The furthest scroll shows the last full window; when all columns fit, the start is held at
    // 0.
    m_firstColumn = std::clamp(m_firstColumn, 0, std::max(0, m_totalColumns - m_visibleColumns));
}

void CStepPatternView::LayoutColumns(float gridLeft, float gridRight, float areaTop, float areaBottom)
{
    m_visibleColumns = std::max(1, m_visibleColumns);
    m_scrollable = m_visibleColumns < m_totalColumns;
    m_columnWidth = (gridRight - gridLeft) / float(m_visibleColumns);
    m_firstVisibleStep = FindStepAtColumn(m_firstColumn);
    m_lastVisibleStep = FindStepAtColumn(m_firstColumn + m_visibleColumns - 1);
    // A window reaching past the last column finds no step there, so the pattern's last step is
    // taken.
    if (m_lastVisibleStep < 0)
        m_lastVisibleStep = GetStepCount() - 1;
    // The start is moved left by the scrolled columns so that the first visible one lands on the
    // grid's left edge; steps scrolled out get positions outside the grid.
    float x = gridLeft - float(m_firstColumn) * m_columnWidth;
    for (int i = 0; i < kSteps; ++i)
    {
        if (i >= GetStepCount())
        {
            // Unused steps are parked far to the left, out of reach of the drawing.
            m_stepRects[i] = CRect(-1e6, areaTop, -1e6, areaBottom);
            continue;
        }
        const float next = x + float(GetStepColumns(i)) * m_columnWidth;
        // Rounding the edges separately leaves a pixel between neighbours: with next at 40, this
        // step ends at 39 and the following one starts at 40. The unrounded x is carried on, so
        // rounding does not add up across the grid.
        m_stepRects[i] = CRect(std::floor(x + 0.5f), areaTop, std::floor(next - 0.5f), areaBottom);
        x = next;
    }
    const CRect& row = m_stepNumberRow;
    // Without columns the mapping would have an empty source range, so the thumb is left empty.
    if (m_totalColumns > 0)
        m_scrollThumb = CRect(
            MapRange(float(m_firstColumn), 0, float(m_totalColumns), float(row.left + 1), float(row.right - 1), false),
            row.top + 1,
            MapRange(float(m_firstColumn + m_visibleColumns - 1), 0, float(m_totalColumns), float(row.left + 1),
                     float(row.right - 1), false),
            row.bottom - 1);
    else
        m_scrollThumb = CRect();
}

void CStepPatternView::ScrollToStep(int step)
{
    const int start = GetStepStartColumn(step);
    // A step that already starts inside the window does not move it. With 8 columns from 0, a step
    // starting at column 7 stays put and one starting at column 8 becomes the first.
    if (start < m_firstColumn || start > m_firstColumn + m_visibleColumns - 1)
        m_firstColumn = start;
}

// ---- Mouse ----------------------------------------------------------------------------------

uint32_t CStepPatternView::Ticks() const
{
    CFrame* frame = getFrame();
    return frame ? frame->getTicks() : 0;
}

void CStepPatternView::HitTest(const CPoint& where)
{
    m_armed = false;
    m_hoverCode = m_hitParameter = m_selectedStep = -1;
    m_cursor = kCursorDefault;
    // The derived class gets the first try with -1, meaning that no step has been found yet.
    if (HitOwnRow(where, -1))
        return;
    // The thumb is tested before the step area and leaves m_armed false, so scrolling does not
    // open an edit.
    if (m_scrollable && m_scrollThumb.pointInside(where))
    {
        m_hoverCode = kColumnDrag;
        m_cursor = kCursorHSize;
        return;
    }
    if (where.x < m_gridArea.left || where.x > m_gridArea.right || where.y < m_stepNumberRow.bottom ||
        where.y > m_content.bottom)
        return;
    int step = -1;
    for (int i = 0; i < GetStepCount(); ++i)
        if (m_stepRects[i].left <= where.x && where.x <= m_stepRects[i].right)
        {
            step = i;
            break;
        }
    if (step < 0)
        return;
    // The step's values are captured on hover, since a press starts from the last hit test without
    // running a new one.
    LoadStepEditState(step);
    const int p = ViewIndex(step, 0);
    m_armed = true;
    // Rows are half-open, so a shared edge belongs to the lower one, and a hidden row of zero
    // height cannot be hit.
    auto inside = [&where](const CRect& r) { return r.getHeight() > 0 && where.y >= r.top && where.y < r.bottom; };
    if (m_slideShown && inside(m_slideRow))
        m_hitParameter = p + m_lanes.slide;
    else if (inside(m_holdRow))
        m_hitParameter = p + m_lanes.hold;
    else if (inside(m_triggerRow) || (where.y >= m_triggerRow.bottom && where.y <= m_content.bottom))
        m_hitParameter = p + m_lanes.trigger;
    else if (!HitOwnRow(where, p))
    {
        const CRect& r = m_stepRects[step];
        const float gate = GetLane(step, m_lanes.hold) == 1.0f ? 1.0f : m_dr;
        // The length is grabbed at the end of the drawn bar. For a step from 100 to 140 with a
        // gate of 0.5 the end is 120, and with a tolerance of 5 the positions 116 to 124 count as
        // the edge. The rest of the column falls to the velocity.
        const int gateEnd = int(r.left + std::trunc((r.right - r.left) * gate));
        const int near = int(FrameScaleValue(getFrame(), 5.0f));
        if (std::abs(float(where.x) - float(gateEnd)) < float(near))
        {
            m_hoverCode = p + m_lanes.length;
            m_cursor = kCursorHSize;
        }
        else
        {
            m_hitParameter = p + m_lanes.velocity;
            m_cursor = kCursorVSize;
        }
    }
}

CMouseEventResult CStepPatternView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // The menu acts on the hovered step, so it opens before any drag state is touched.
    if (buttons & kRButton)
    {
        ShowContextMenu(where);
        return kMouseEventHandled;
    }
    m_downPoint = m_lastPoint = where;
    m_downTime = m_upTime = Ticks();
    m_dragging = true;
    // A thumb drag adds its distance to this column, not to the one reached by the previous move.
    m_savedFirstColumn = m_firstColumn;
    if (m_hitParameter == kRowDrag)
    {
        DragOwn(where, buttons);
        return kMouseEventHandled;
    }
    // With no step selected, -1000 pushes the difference far outside the lane numbers, so no lane
    // comparison below can match by chance.
    const int p = m_selectedStep >= 0 ? ViewIndex(m_selectedStep, 0) : -1000;
    const int lane = m_hitParameter - p;
    if (m_selectedStep >= 0 && (lane == m_lanes.slide || lane == m_lanes.hold || lane == m_lanes.trigger))
    {
        m_dragStart = m_edit[lane];
        SelectParameter(m_hitParameter);
    }
    if (m_armed)
    {
        if (CFrame* frame = getFrame())
            frame->setCursor(m_cursor);
        // The edit opened here stays open for the whole drag and is closed in onMouseUp under the
        // same m_armed flag; the flag must not change in between.
        beginEdit();
    }
    return kMouseEventHandled;
}

CMouseEventResult CStepPatternView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_dragging)
    {
        HitTest(where);
        if (CFrame* frame = getFrame())
            frame->setCursor(m_cursor);
        m_lastPoint = where;
        return kMouseEventHandled;
    }
    // Distances are measured from the press, so dragging back to where it began restores the
    // starting value.
    const float dx = std::trunc(float(where.x - m_downPoint.x));
    const int s = m_selectedStep;
    const int p = s >= 0 ? ViewIndex(s, 0) : -1000;
    if (m_hoverCode == kColumnDrag)
    {
        const float width = std::max(1.0f, float(m_stepNumberRow.getWidth()));
        // The full width of the number row stands for all columns: with 32 columns over 320
        // pixels, 50 pixels scroll by 5.
        m_firstColumn = int(std::trunc(float(m_totalColumns) * dx / width)) + m_savedFirstColumn;
        ClampFirstColumn();
        invalid();
    }
    else if (m_hitParameter == kRowDrag)
        DragOwn(where, buttons);
    else if (s >= 0 && m_hoverCode == p + m_lanes.length)
    {
        // Each column width dragged moves the length index by one from where it started. Starting
        // at 3 with columns 20 wide, 45 pixels to the right give 5 and 45 to the left give 1.
        const int length =
            std::clamp(int(std::trunc(dx / std::max(1.0f, m_columnWidth))) + int(m_edit[m_lanes.length]), 0,
                       kMaxLengthIndex);
        if (length != GetLaneInt(s, m_lanes.length))
        {
            WriteLane(s, m_lanes.length, float(length));
            invalid();
        }
    }
    else if (s >= 0 && m_hitParameter == p + m_lanes.velocity)
    {
        const float h = float(m_velocityArea.getHeight());
        // Velocity is absolute: it follows the pointer's height in the area, not the distance
        // dragged.
        const float v = h > 0 ? std::clamp(float(m_velocityArea.bottom - where.y) / h, 0.0f, 1.0f) : 0.0f;
        if (v != GetLane(s, m_lanes.velocity))
        {
            WriteLane(s, m_lanes.velocity, v);
            invalid();
        }
    }
    else if (s >= 0 && (m_hitParameter == p + m_lanes.slide || m_hitParameter == p + m_lanes.hold ||
                        m_hitParameter == p + m_lanes.trigger))
    {
        // Moving 256 pixels covers the whole range and upward raises the value: from 0.5, 64
        // pixels up give 0.75.
        const float v = std::clamp(m_dragStart - float(where.y - m_downPoint.y) / 256.0f, 0.0f, 1.0f);
        WriteLane(s, m_hitParameter - p, v);
        invalid();
    }
    else
        DragOwn(where, buttons);
    m_lastPoint = where;
    return kMouseEventHandled;
}

CMouseEventResult CStepPatternView::onMouseUp(CPoint&, const CButtonState&)
{
    m_upTime = Ticks();
    if (m_dragging)
    {
        const int s = m_selectedStep;
        const int lane = s >= 0 ? m_hitParameter - ViewIndex(s, 0) : -1;
        // A press shorter than 250 ms is a click and switches the lane between 0 and 1. It judges
        // by the value captured on hover, so a slight drag in between does not matter: 0.3 becomes
        // 0 and 0 becomes 1. This comes before endEdit to stay within the same edit, and the
        // signed difference survives a wrap of the tick counter.
        if (int32_t(m_upTime - m_downTime) < 250 && s >= 0 &&
            (lane == m_lanes.slide || lane == m_lanes.hold || lane == m_lanes.trigger))
            WriteLane(s, lane, m_edit[lane] > 0.0f ? 0.0f : 1.0f);
        if (m_armed)
            endEdit();
    }
    m_cursor = kCursorDefault;
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    m_dragging = false;
    return kMouseEventHandled;
}

// ---- Insert and delete --------------------------------------------------------------------------

void CStepPatternView::WritePatternSteps(int last)
{
    const CParameter* ns = m_count > 2 ? m_entries[2].parameter : nullptr;
    if (!m_pattern || !getListener())
        return;
    // Steps before the selected one have not moved, so writing starts there. The count goes out
    // after the steps, so an added step holds its values before the pattern counts it.
    for (int step = std::max(0, m_selectedStep); step <= last && step < kSteps; ++step)
        for (int lane = 0; lane < m_lanes.count; ++lane)
            WriteLane(step, lane, m_values[step][lane]);
    SelectParameter(2);
    setValue(ControlValueOfInt(ns, m_ns));
    if (ns)
        NotifyValueChanged();
}

void CStepPatternView::InsertStep()
{
    if (m_selectedStep < 0 || !m_pattern || m_selectedStep >= GetStepCount())
        return;
    const int s = m_selectedStep;
    beginEdit();
    const int n = std::clamp(m_ns, 0, kSteps - 1);
    // In a full pattern, with n at 31, the count stays and the last step is pushed out.
    const int last = std::min(n + 1, kSteps - 1);
    // Copying runs downward so no step is overwritten before it has moved: with n at 3 and s at 1,
    // 3 goes to 4, 2 to 3 and 1 to 2. The new step then takes the selected place.
    for (int k = std::min(n, kSteps - 2); k >= s; --k)
        std::memcpy(m_values[k + 1], m_values[k], sizeof(m_values[k]));
    float fresh[12] = {};
    NewStepLanes(fresh);
    std::memcpy(m_values[s], fresh, sizeof(fresh));
    // The count is set before WritePatternSteps, which sends it, and again after the node's write,
    // because a notification can lead to the node's values being read again.
    m_ns = last;
    WritePatternSteps(last);
    WriteNodeInt("ns", last, true);
    m_ns = last;
    LoadStepEditState(s);
    invalid();
    endEdit();
}

void CStepPatternView::DeleteStep()
{
    if (m_selectedStep < 0 || !m_pattern || m_selectedStep >= GetStepCount())
        return;
    const int s = m_selectedStep;
    beginEdit();
    const int n = std::clamp(m_ns, 0, kSteps - 1);
    // With two steps or one nothing is removed, so deleting does not take a pattern below two
    // steps.
    if (n > 1)
    {
        // Moving down goes in ascending order, the reverse of inserting. The slot at n keeps its
        // old values but falls outside the count.
        for (int k = s + 1; k <= n; ++k)
            std::memcpy(m_values[k - 1], m_values[k], sizeof(m_values[k]));
        m_ns = n - 1;
        WritePatternSteps(n - 1);
        WriteNodeInt("ns", n - 1, true);
        m_ns = n - 1;
    }
    // Deleting the last step leaves the selection one past the end, which is why the code using it
    // checks it against the step count.
    LoadStepEditState(s);
    invalid();
    endEdit();
}

// ---- Playing step -------------------------------------------------------------------------------

bool CStepPatternView::OnMidiEvent(int type, int, int key, int velocity, int layer, int eventValue, int stepValue,
                                   double time)
{
    // Events of other layers are refused; events of this layer return true even if the playing
    // step is not followed.
    if (!CBaseControl::m_node || layer != m_layerIndex)
        return false;
    OnNoteEvent(type, key, velocity, time);
    if (!FollowsPlayingStep())
        return true;
    const int step = StepOfEvent(eventValue, stepValue);
    // Types 9 and 8 are MIDI note on and note off. The mark moves with a note on, and a note off
    // removes it when it carries no step.
    if (type == 9 && step != m_highlightedStep)
    {
        // Steps the pattern does not have are not followed.
        if (step >= 0 && step < GetStepCount())
        {
            // The window as the next draw lays it out.
            UpdateLayout();
            m_highlightedStep = step;
            ScrollToStep(step);
            invalid();
        }
    }
    else if (type == 8 && step < 0 && m_highlightedStep != -1)
    {
        m_highlightedStep = -1;
        invalid();
    }
    return true;
}

// ---- Drawing helpers ------------------------------------------------------------------------------

void CStepPatternView::DrawFrame(CDrawContext* context)
{
    const float r = m_settings.radius;
    DrawRoundRect(context, getViewSize(), r, r, r, r, kDrawFilledAndStroked, m_settings.lineWidth, m_colours.frame,
                  m_colours.back);
    const CColor back = Shade(m_colours.volumeBack, 1.0f, 1.0f);
    DrawRectangle(context, m_gridArea, kDrawFilled, 1.0f, nullptr, &back);
}

void CStepPatternView::DrawLabel(CDrawContext* context, const CRect& row, const char* text)
{
    if (!m_settings.textStyle || row.getHeight() <= 0)
        return;
    // Only the row's top and bottom matter here, as the sides come from the name column; callers
    // can pass a rectangle with zero sides.
    const CRect cell(m_nameColumn.left, row.top, m_nameColumn.right, row.bottom);
    m_settings.textStyle->DrawText(context, cell, text, 1.0f);
}

void CStepPatternView::DrawStepNumbers(CDrawContext* context)
{
    if (!m_settings.textStyle)
        return;
    const int end = std::min(m_firstColumn + m_visibleColumns, m_totalColumns);
    // Numbers are drawn per column, so a step three columns wide shows its number three times.
    for (int c = m_firstColumn; c < end; ++c)
    {
        char text[12];
        std::snprintf(text, sizeof(text), "%d", FindStepAtColumn(c) + 1);
        const float x = float(m_gridArea.left) + float(c - m_firstColumn) * m_columnWidth;
        m_settings.textStyle->DrawText(context, CRect(x, m_stepNumberRow.top, x + m_columnWidth, m_stepNumberRow.bottom),
                                       text, 1.0f);
    }
}

void CStepPatternView::DrawColumnLines(CDrawContext* context)
{
    const CColor grid = Shade(m_colours.stepGrid, 1.0f, 0.5f);
    const CRect view = getViewSize();
    for (int c = 0; c < m_visibleColumns; ++c)
    {
        const float x = float(m_gridArea.left) + float(c) * m_columnWidth;
        DrawLineXY(context, x, float(view.top), x, float(view.bottom), &grid, 1.0f, kLineSolid);
    }
}

void CStepPatternView::DrawRowLine(CDrawContext* context, float y, float left)
{
    const CColor grid = Shade(m_colours.stepGrid, 1.0f, 0.5f);
    DrawLineXY(context, left, y, float(m_content.right), y, &grid, 1.0f, kLineSolid);
}

void CStepPatternView::DrawScrollBar(CDrawContext* context)
{
    if (!m_scrollable)
        return;
    const CColor bar = Shade(m_colours.volumeFore, 1.0f, 0.5f);
    const CColor none(0, 0, 0, 0);
    DrawStepBar(context, m_stepNumberRow, &none, &bar, &none, m_firstColumn, m_visibleColumns, m_totalColumns);
}

void CStepPatternView::DrawCells(CDrawContext* context, int step, float left, float right)
{
    auto cell = [&](const CRect& row, float value) {
        // One pixel is taken off each side, so a row of 2 or less has nothing left to fill. The
        // value serves as the opacity, and 0 draws nothing.
        if (row.getHeight() <= 2 || value <= 0.0f)
            return;
        const CColor c = Shade(m_colours.noteFore, 1.0f, std::min(1.0f, value));
        DrawRectangle(context, CRect(left + 1, row.top + 1, right - 1, row.bottom - 1), kDrawFilled, 1.0f, nullptr,
                      &c);
    };
    if (m_slideShown)
        cell(m_slideRow, GetLane(step, m_lanes.slide));
    cell(m_holdRow, GetLane(step, m_lanes.hold));
    cell(m_triggerRow, GetLane(step, m_lanes.trigger));
}

void CStepPatternView::DrawHighlight(CDrawContext* context, float top, float bottom)
{
    const int h = m_highlightedStep;
    if (h < 0 || h >= GetStepCount() || h < m_firstVisibleStep)
        return;
    const CRect& r = m_stepRects[h];
    // The highlight is drawn after the grid's clip has been lifted, so it checks the bounds
    // itself: a step starting left of the window is left out, and one running over the right edge
    // is cut.
    if (r.left < m_gridArea.left || r.left >= m_gridArea.right)
        return;
    DrawRectangle(context, CRect(r.left, top, std::min(r.right, m_gridArea.right), bottom), kDrawFilled, 1.0f,
                  nullptr, &kWhiteHighlight);
}

// ---- The arpeggiator's view -----------------------------------------------------------------------

namespace
{
// The letters are picked by lane number when parameter keys are built, so their order has to agree
// with the lane constants.
const CStepPatternView::SLanes kArpLanes = {CArpPatternView::kLaneCount, CArpPatternView::kLaneVelocity,
                                            CArpPatternView::kLaneLength, CArpPatternView::kLaneSlide,
                                            CArpPatternView::kLaneHold, CArpPatternView::kLaneTrigger, "vldsht"};
// Dragging and the wheel stay within choices 0 to 9, so the last two labels appear only if the
// parameter already holds 10 or 11.
const char* const kNoteChoices[] = {"1st", "2nd", "3rd", "Last", "Rnd", "-2", "-1", "0", "+1", "+2", "Rnd-", "Rnd+"};
} // namespace

CArpPatternView::CArpPatternView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                 const SStepPatternColours& colours, const SStepPatternSettings& settings,
                                 const char* tooltipTitle, const char* tooltipText, const char* name)
    : CStepPatternView(rect, editor, parameters, count, preset, node, colours, settings, kArpLanes, tooltipTitle,
                       tooltipText, name)
{
    // The base bound the pattern before this class's step count could be taken from it.
    ReadNodeValues();
}

void CArpPatternView::ReadNodeValues()
{
    CStepPatternView::ReadNodeValues();
    // The node's step count only mirrors the pattern's, which the arpeggiator plays: a node that
    // never took it (a new layer's arpeggiator says 0) shows the pattern's own steps.
    if (m_ns > 0)
        return;
    if (const CParameter* ns = GetPattern() ? GetPattern()->FindParameter("ns") : nullptr)
        m_ns = std::clamp(PlainInt(ns), 0, kSteps - 1);
}

bool CArpPatternView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CArpPatternView") == 0) || CBaseControl::isTypeOf(className);
}

void CArpPatternView::NoteChoiceLabel(int choice, char* out, int size)
{
    if (choice >= 0 && choice < int(sizeof(kNoteChoices) / sizeof(kNoteChoices[0])))
        std::snprintf(out, size_t(size), "%s", kNoteChoices[choice]);
    else
        std::snprintf(out, size_t(size), "%d", choice);
}

void CArpPatternView::UpdateLayout()
{
    CChunkInstance* layer = CBaseControl::m_node ? CBaseControl::m_node->GetLayerChunkInstance() : nullptr;
    const CParameter* plmd = layer ? layer->FindParameter("plmd") : nullptr;
    m_slideShown = plmd && PlainInt(plmd) == 1 && m_md != 1;
    m_noteShown = m_md == 0;
    const float lw = m_settings.lineWidth, TH = float(m_settings.textHeight);
    CRect view = getViewSize();
    m_content = CRect(view.left + lw, view.top + lw, view.right - lw, view.bottom - lw);
    const float L = float(m_content.left), T = float(m_content.top), R = float(m_content.right),
                B = float(m_content.bottom);
    const float X = std::min(R, L + float(m_settings.textWidth));
    m_nameColumn = CRect(L, T, X, B);
    m_gridArea = CRect(X, T, R, B);
    // Rows stack up from the bottom and a hidden one has zero height, so those above close the
    // gap. With a text height of 12 and a bottom at 200, trigger starts at 188, hold at 176, slide
    // at 164 and note at 152; without slide, note starts at 164.
    const float S = m_slideShown ? TH : 0.0f, N = m_noteShown ? TH : 0.0f;
    m_triggerRow = CRect(X, B - TH, R, B);
    m_holdRow = CRect(X, B - 2 * TH, R, B - TH);
    m_slideRow = CRect(X, B - 2 * TH - S, R, B - 2 * TH);
    m_noteRow = CRect(X, B - 2 * TH - S - N, R, B - 2 * TH - S);
    m_stepNumberRow = CRect(X, T, R, T + TH);
    // The velocity bars take what is left between the numbers and the rows; the maximum keeps the
    // area from turning upside down in a short view.
    m_velocityArea = CRect(X, T + TH, R, std::max(T + TH, float(m_noteRow.top)));
    m_totalColumns = CountColumns();
    // A shorter pattern can leave the scroll position past its end, where no step would be found.
    if (m_firstColumn >= m_totalColumns)
        m_firstColumn = 0;
    m_visibleColumns = std::max(1, std::min(m_settings.stepsPerPage, m_totalColumns));
    // The number row and the column counts must be set by now, since the scroll thumb and the step
    // rectangles are derived from them.
    LayoutColumns(X, R, float(m_velocityArea.top), float(m_velocityArea.bottom));
    m_scrollable = m_settings.stepsPerPage < m_totalColumns;
}

void CArpPatternView::draw(CDrawContext* context)
{
    UpdateLayout();
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawFrame(context);
    DrawStepNumbers(context);
    DrawLabel(context, CRect(0, m_stepNumberRow.top, 0, m_stepNumberRow.bottom), "Step");
    DrawLabel(context, m_triggerRow, "Trigger");
    DrawLabel(context, m_holdRow, "Hold");
    if (m_slideShown)
        DrawLabel(context, m_slideRow, "Slide");
    if (m_noteShown)
        DrawLabel(context, m_noteRow, "Note");

    CRect savedClip;
    context->getClipRect(savedClip);
    // Bars of partly scrolled steps would run over the name column without this clip. It is
    // narrowed by the caller's clip and taken off again before the lines that cross the names.
    CRect clip = m_gridArea;
    clip.bound(savedClip);
    context->setClipRect(clip);
    const CColor fore = Shade(m_colours.volumeFore, 1.0f, 0.25f);
    const CColor frame = Shade(m_colours.volumeFrame, 1.0f, 0.25f);
    const CColor lines = Shade(m_colours.stepGrid, 1.0f, 0.5f);
    const float vTop = float(m_velocityArea.top), vBottom = float(m_velocityArea.bottom);
    for (int i = std::max(0, m_firstVisibleStep); i <= m_lastVisibleStep && i < GetStepCount(); ++i)
    {
        const CRect& r = m_stepRects[i];
        if (r.right < m_gridArea.left || r.left > m_gridArea.right)
            continue;
        const int length = ClampLength(GetLaneInt(i, kLaneLength));
        const float gate = GetLane(i, kLaneHold) > 0.0f ? 1.0f : m_dr;
        const float velocity = std::clamp(GetLane(i, kLaneVelocity), 0.0f, 1.0f);
        const float left = float(r.left) + 1;
        // The bar covers the step's columns shortened by the gate, and a held step takes the full
        // width. A two-column step with columns 42 wide and a gate of 0.5 gives 40 x 2 x 0.5 = 40
        // pixels.
        const float right = left + (m_columnWidth - 2) * float(kGridColumns[length]) * gate;
        CRect bar(left, vBottom - (vBottom - vTop) * velocity, right, vBottom);
        bar.bound(m_velocityArea);
        if (bar.getWidth() > 0 && bar.getHeight() > 0)
            DrawRectangle(context, bar, kDrawFilledAndStroked, 1.0f, &frame, &fore);
        DrawCells(context, i, float(r.left), float(r.right));
        if (m_noteShown && m_settings.textStyle)
        {
            char label[16];
            NoteChoiceLabel(GetLaneInt(i, kLaneNote), label, sizeof(label));
            m_settings.textStyle->DrawText(context, CRect(r.left + 1, m_noteRow.top, r.right - 1, m_noteRow.bottom),
                                           label, 1.0f);
        }
        const int repeats = kRepeats[length];
        // Fractional lengths repeat within the step, so the bar is divided into that many equal
        // parts, with a line at the start of each.
        if (repeats > 1)
            for (int j = 0; j < repeats; ++j)
            {
                const float x = left + float(j) * (right - left) / float(repeats);
                DrawLineXY(context, x, vTop, x, vBottom, &lines, 2.0f, kLineSolid);
            }
    }
    context->setClipRect(savedClip);

    DrawColumnLines(context);
    const float left = float(m_content.left);
    DrawRowLine(context, float(m_holdRow.top), left);
    DrawRowLine(context, float(m_triggerRow.top), left);
    DrawRowLine(context, float(m_stepNumberRow.bottom), left);
    if (m_slideShown)
        DrawRowLine(context, float(m_slideRow.top), left);
    if (m_noteShown)
        DrawRowLine(context, float(m_noteRow.top), left);
    DrawScrollBar(context);
    DrawHighlight(context, vTop, vBottom);
    setDirty(false);
}

bool CArpPatternView::HitOwnRow(const CPoint& where, int p)
{
    // The early call from HitTest passes -1 and is turned down here, because the note row needs a
    // known step.
    if (p < 0 || !m_noteShown || m_noteRow.getHeight() <= 0)
        return false;
    if (where.y < m_noteRow.top || where.y >= m_noteRow.bottom)
        return false;
    m_hitParameter = p + kLaneNote;
    m_cursor = kCursorVSize;
    return true;
}

void CArpPatternView::DragOwn(const CPoint& where, const CButtonState&)
{
    const int s = m_selectedStep;
    // onMouseMoved also comes here when no other target matched, so anything but the note lane is
    // turned away.
    if (s < 0 || m_hitParameter != ViewIndex(s, kLaneNote))
        return;
    // Each text height dragged upward raises the choice by one, counted from the value at the
    // press.
    const int v = int(std::trunc(m_edit[kLaneNote] - float(where.y - m_downPoint.y) / float(m_settings.textHeight)));
    // The second modulo brings negative results back into 0 to 9: -1 becomes 9, and 12 becomes 2.
    const int choice = ((v % 10) + 10) % 10;
    if (choice != GetLaneInt(s, kLaneNote))
        WriteLane(s, kLaneNote, float(choice));
    invalid();
}

bool CArpPatternView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                              const CButtonState& buttons)
{
    const int s = m_selectedStep;
    if (s < 0 || s >= GetStepCount())
        return false;
    const bool shift = (buttons & kShift) != 0;
    const bool horizontal = axis == kMouseWheelAxisX || shift;
    const int delta = int(GetWheelDirection(distance));
    const bool inVelocity = where.y >= m_velocityArea.top && where.y < m_velocityArea.bottom;
    auto inRow = [&where](const CRect& r) { return r.getHeight() > 0 && where.y >= r.top && where.y < r.bottom; };
    if (!inVelocity)
    {
        if (!horizontal && m_noteShown && inRow(m_noteRow))
        {
            // The choice wraps at both ends, from 9 to 0 and from 0 to 9, as it does when dragged.
            int choice = GetLaneInt(s, kLaneNote) + delta;
            if (choice < 0)
                choice = 9;
            else if (choice > 9)
                choice = 0;
            WriteLane(s, kLaneNote, float(choice));
            return true;
        }
        if (!horizontal && inRow(m_holdRow))
            WriteLane(s, kLaneHold, std::clamp(GetLane(s, kLaneHold) + float(delta) / 64.0f, 0.0f, 1.0f));
        else if (inRow(m_triggerRow))
            WriteLane(s, kLaneTrigger, std::clamp(GetLane(s, kLaneTrigger) + float(delta) / 64.0f, 0.0f, 1.0f));
        return false;
    }
    // One unit of wheel movement changes the velocity by 1/64, so 32 units take it from 0 to 0.5.
    if (!horizontal)
        WriteLane(s, kLaneVelocity, std::clamp(GetLane(s, kLaneVelocity) + float(delta) / 64.0f, 0.0f, 1.0f));
    else
    {
        // A vertical wheel with Shift counts as a horizontal one without it.
        const int d = axis == kMouseWheelAxisX && shift ? delta : -delta;
        WriteLane(s, kLaneLength, float(std::clamp(GetLaneInt(s, kLaneLength) + d, 0, kMaxLengthIndex)));
    }
    return true;
}

void CArpPatternView::NewStepLanes(float* lanes) const
{
    lanes[kLaneVelocity] = 1.0f;
    // Index 3 is a length of one whole step, so an inserted step takes one column, at full
    // velocity and with its trigger on.
    lanes[kLaneLength] = 3.0f;
    lanes[kLaneNote] = 0.0f;
    lanes[kLaneSlide] = 0.0f;
    lanes[kLaneHold] = 0.0f;
    lanes[kLaneTrigger] = 1.0f;
}

namespace
{
void FillArpMenu(CPopupMenu* menu, void*)
{
    // The tags are what ShowContextMenu compares; they have to differ from the -1 that means
    // nothing was chosen.
    menu->AddEntry("Insert Step", 1);
    menu->AddEntry("Delete Step", 2);
}
} // namespace

void CArpPatternView::ShowContextMenu(const CPoint& where)
{
    const int tag = RunViewContextMenu(this, where, FillArpMenu, nullptr);
    if (tag == 1)
        InsertStep();
    else if (tag == 2)
        DeleteStep();
}

void CArpPatternView::OnParameterChanged(CParameter* parameter)
{
    // The pattern has an "ns" of its own, so the owner is checked before the names are compared.
    if (!parameter || !CBaseControl::m_node || parameter->GetOwner() != CBaseControl::m_node)
        return;
    const char* id = parameter->GetId();
    // strcmp gives 0 on a match, so the return is taken when none of the five names fits.
    if (std::strcmp(id, "bp") && std::strcmp(id, "vm") && std::strcmp(id, "md") && std::strcmp(id, "dr") &&
        std::strcmp(id, "ns"))
        return;
    ReadNodeValues();
    invalid();
}
