#include "gui/framework/CollectionContainer.h"

#include "dsp/Converters.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace VSTGUI;

namespace
{
int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// A size or mode parameter's value as the whole number it stands for (a list index, a count).
int32_t IntegerValue(const CParameter* p) { return static_cast<int32_t>(p->GetScaledValue()); }

bool OverlapsWithEdges(const CRect& a, const CRect& b)
{
    return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}

CRect Relative(CRect r, const CRect& origin)
{
    r.offset(-origin.left, -origin.top);
    return r;
}
}  // namespace

int32_t MapIntRangeSafe(int32_t value, int32_t fromLow, int32_t fromHigh, int32_t toLow, int32_t toHigh, bool clamp)
{
    if (fromLow == fromHigh)
        return toLow;
    return MapIntRange(value, fromLow, fromHigh, toLow, toHigh, clamp, false);
}

int32_t MapRangeToIntSafe(float value, float fromLow, float fromHigh, int32_t toLow, int32_t toHigh, bool clamp)
{
    if (!(fromHigh != fromLow) || !std::isfinite(value))
        return toLow;
    return MapRangeToInt(value, fromLow, fromHigh, toLow, toHigh, clamp, false);
}

CBaseCollectionContainer::CBaseCollectionContainer(
    const CRect& size, CFrame* frame, CBaseEditor* editor, CChunkInstance* collection, bool hiRes, int32_t anchors,
    int32_t horizontalScaling, int32_t verticalScaling, int32_t templateCount, CViewTemplate* const* templates,
    const int32_t* templateChunkTypes, const int32_t* templateModes, CMyImageList* const* buttonImages,
    CSkinStyle* backgroundStyle, CSkinStyle* scrollbarStyle, int32_t scrollbarWidth, int32_t scrollbarHeight,
    int32_t scrollbarPosition, int32_t spacing, int32_t viewModeParameterIndex)
    : CBaseViewContainer(size, frame, editor, nullptr, backgroundStyle, collection, Trunc(size.getWidth()),
                         Trunc(size.getHeight()), hiRes, anchors, horizontalScaling, verticalScaling, nullptr, 0),
      CChunkListener(collection, true, false),
      m_viewModeParameterIndex(viewModeParameterIndex),
      m_scrollbarStyle(scrollbarStyle),
      m_scrollbarWidth(scrollbarWidth),
      m_scrollbarHeight(scrollbarHeight),
      m_scrollbarPosition(scrollbarPosition),
      m_spacing(spacing)
{
    for (int32_t i = 0; i < kButtons; ++i)
        m_buttonImages[i] = buttonImages ? buttonImages[i] : nullptr;
    m_buttonVisible[kAddButton] = true;
    m_buttonVisible[kDeleteButton] = true;
    std::fill(std::begin(m_brightness), std::end(m_brightness), 0.25f);
    m_hoveredArea = CBaseCollectionContainer::HitTestBar(CPoint(-1, -1));
    for (int32_t i = 0; i < templateCount && templates && templateChunkTypes && templateModes; ++i)
    {
        m_templates.push_back(templates[i]);
        m_templateChunkTypes.push_back(templateChunkTypes[i]);
        m_templateModes.push_back(templateModes[i]);
    }
    ComputeRegions();
}

CBaseCollectionContainer::CBaseCollectionContainer(const CBaseCollectionContainer& other)
    : CBaseViewContainer(other),
      CChunkListener(nullptr, true, false),
      m_trackRect(other.m_trackRect),
      m_thumbRect(other.m_thumbRect),
      m_viewport(other.m_viewport),
      m_bar(other.m_bar),
      m_templates(other.m_templates),
      m_templateChunkTypes(other.m_templateChunkTypes),
      m_templateModes(other.m_templateModes),
      m_viewModeParameterIndex(other.m_viewModeParameterIndex),
      m_scrollbarStyle(other.m_scrollbarStyle),
      m_viewMode(other.m_viewMode),
      m_scrollbarWidth(other.m_scrollbarWidth),
      m_scrollbarHeight(other.m_scrollbarHeight),
      m_scrollbarPosition(other.m_scrollbarPosition),
      m_spacing(other.m_spacing)
{
    // The copy builds panels of its own on Init; the copied children are not its panels.
    removeAll(true);
    std::copy(std::begin(other.m_buttonImages), std::end(other.m_buttonImages), std::begin(m_buttonImages));
    std::copy(std::begin(other.m_buttonVisible), std::end(other.m_buttonVisible), std::begin(m_buttonVisible));
    std::copy(std::begin(other.m_brightness), std::end(other.m_brightness), std::begin(m_brightness));
    std::copy(std::begin(other.m_buttonRects), std::end(other.m_buttonRects), std::begin(m_buttonRects));
    m_chunkInstance = other.m_collection ? other.m_collection : other.m_chunkInstance;
    SetChunk(m_chunkInstance);
}

CBaseCollectionContainer::~CBaseCollectionContainer()
{
    // Normally done by beforeDelete; a container destroyed without it still lets go.
    RemoveChildViews();
    if (m_collection)
        DestroyItemViews();
    ReleaseItems();
}

void CBaseCollectionContainer::ReleaseItems()
{
    for (CView* v : m_itemViews)
        if (v)
            v->forget();
    m_itemViews.clear();
    m_itemKeys.clear();
    m_itemModes.clear();
    m_displayOrder.clear();
}

float CBaseCollectionContainer::LineWidth() const
{
    return m_backgroundStyle ? m_backgroundStyle->GetLineWidth() : 0.f;
}

void CBaseCollectionContainer::ComputeRegions()
{
    const float m = static_cast<float>(Trunc(LineWidth() + static_cast<float>(m_spacing)));
    // The first template the skin gives sets the strip's height; a skin may leave earlier modes out.
    float templateHeight = 0.f;
    for (CViewTemplate* t : m_templates)
        if (t)
        {
            templateHeight = t->GetHeight();
            break;
        }
    m_viewport.bottom = m_innerRect.bottom - m;
    m_viewport.top = m_viewport.bottom - templateHeight;
    m_viewport.left = m_innerRect.left + m;
    m_viewport.right = m_innerRect.right - m;
    m_bar.left = m_innerRect.left + static_cast<float>(m_scrollbarPosition);
    m_bar.top = m_innerRect.top;
    m_bar.right = m_scrollbarWidth < 1 ? m_innerRect.right : m_bar.left + static_cast<float>(m_scrollbarWidth);
    m_bar.bottom = m_viewport.top - m;
}

void CBaseCollectionContainer::Init()
{
    CreateItemViews();
    LayoutItems();
}

CView* CBaseCollectionContainer::GetItemView(int32_t i) const
{
    return i >= 0 && i < GetItemCount() ? m_itemViews[static_cast<size_t>(i)] : nullptr;
}

const char* CBaseCollectionContainer::GetItemKey(int32_t i) const
{
    return i >= 0 && i < GetItemCount() ? m_itemKeys[static_cast<size_t>(i)].c_str() : nullptr;
}

int32_t CBaseCollectionContainer::GetItemMode(int32_t i) const
{
    return i >= 0 && i < GetItemCount() ? m_itemModes[static_cast<size_t>(i)] : -1;
}

bool CBaseCollectionContainer::IsButtonVisible(int32_t button) const
{
    return button >= 0 && button < kButtons && m_buttonVisible[button];
}

float CBaseCollectionContainer::GetBrightness(int32_t area) const
{
    return area >= 0 && area < 7 ? m_brightness[area] : 0.f;
}

const CRect& CBaseCollectionContainer::GetButtonRect(int32_t button) const
{
    static const CRect none;
    return button >= 0 && button < kButtons ? m_buttonRects[button] : none;
}

void CBaseCollectionContainer::DrawButtons(CDrawContext* context)
{
    for (int32_t i = 0; i < kButtons; ++i)
    {
        if (!m_buttonVisible[i] || !m_buttonImages[i])
            continue;
        const CRect r = Relative(m_buttonRects[i], m_size);
        m_buttonImages[i]->Draw(context, r.getTopLeft(), -1, m_brightness[i]);
    }
}

void CBaseCollectionContainer::DrawScrollbar(CDrawContext* context)
{
    if (!m_scrollbarVisible || !m_scrollbarStyle)
        return;
    const float a = m_brightness[kTrack], b = m_brightness[kThumb];
    const auto r = static_cast<float>(Trunc(m_scrollbarStyle->GetTopLeftRadius()));
    const float lineWidth = m_scrollbarStyle->GetLineWidth();
    CColor frame, back, fore, foreHalf;
    m_scrollbarStyle->GetFrameColor(frame, 1.f, a);
    m_scrollbarStyle->GetBackColor(back, 1.f, a);
    m_scrollbarStyle->GetForeColor(fore, 1.f, b);
    m_scrollbarStyle->GetForeColor(foreHalf, 1.f, b * 0.5f);
    const CRect track = Relative(m_trackRect, m_size);
    DrawRoundRect(context, track, r, r, r, r, kDrawFilledAndStroked, lineWidth, &frame, &back);
    const CDrawMode mode = context->getDrawMode();
    context->setDrawMode(kAliasing);
    context->setFillColor(foreHalf);
    context->drawRect(Relative(m_thumbRect, m_size), kDrawFilled);
    // The miniature: every panel as a labelled outline at its place in the strip.
    const auto& children = getChildren();
    if (!children.empty())
    {
        const float first = children.front()->getViewSize().left;
        const auto tl = Trunc(track.left), tr = Trunc(track.right);
        const auto top = static_cast<float>(Trunc(m_trackRect.top - m_size.top + 1.f));
        const auto bottom = static_cast<float>(Trunc(m_trackRect.bottom - m_size.top - 1.f));
        context->setFrameColor(fore);
        context->setLineWidth(1.f);
        for (CView* c : children)
        {
            const CRect& v = c->getViewSize();
            const auto left = static_cast<float>(MapIntRangeSafe(Trunc(v.left - first), 0, m_stripWidth, tl, tr, false));
            const auto right =
                static_cast<float>(MapIntRangeSafe(Trunc(v.right - 2.f - first), 0, m_stripWidth, tl, tr, false) - 1);
            const CRect marker(left, top, right, bottom);
            context->drawRect(marker, kDrawStroked);
            if (auto* panel = dynamic_cast<CBaseViewContainer*>(c); panel && panel->GetName()[0])
                m_scrollbarStyle->DrawText(context, marker, panel->GetName(), b);
        }
    }
    context->setDrawMode(mode);
}

int32_t CBaseCollectionContainer::HitTestBar(const CPoint& where) const
{
    for (int32_t i = 0; i < kButtons; ++i)
        if (m_buttonVisible[i] && m_buttonRects[i].pointInside(where))
            return i;
    if (!m_scrollbarVisible)
        return kNone;
    if (m_thumbRect.pointInside(where))
        return kThumb;
    if (m_trackRect.pointInside(where))
        return kTrack;
    return kNone;
}

void CBaseCollectionContainer::UpdateHover(const CPoint& where)
{
    const int32_t area = HitTestBar(where);
    if (area == m_hoveredArea)
        return;
    m_hoveredArea = area;
    const float others = m_bar.pointInside(where) ? 0.5f : 0.25f;
    for (int32_t i = 0; i < 7; ++i)
        m_brightness[i] = i == area ? 1.f : others;
    invalid();
}

void CBaseCollectionContainer::ScrollTo(int32_t position)
{
    const int32_t limit = m_stripWidth - Trunc(m_viewport.getWidth());
    m_scrollPosition = std::max(0, std::min(position, limit));
    float x = static_cast<float>(Trunc(m_viewport.left - m_size.left) - m_scrollPosition);
    const auto top = static_cast<float>(Trunc(m_viewport.top - m_size.top));
    const CRect viewport = Relative(m_viewport, m_size);
    for (CView* c : std::vector<CView*>(getChildren().begin(), getChildren().end()))
    {
        CRect r = c->getViewSize();
        r.moveTo(x, top);
        c->setViewSize(r, true);
        c->setMouseableArea(r);
        c->setVisible(OverlapsWithEdges(r, viewport));
        x = r.right + static_cast<float>(m_spacing);
    }
    invalid();
}

void CBaseCollectionContainer::ComputeThumb()
{
    const int32_t L = Trunc(m_trackRect.left), R = Trunc(m_trackRect.right);
    const int32_t T = Trunc(m_trackRect.top), B = Trunc(m_trackRect.bottom);
    const int32_t left = MapIntRangeSafe(m_scrollPosition, 0, m_stripWidth, L + 2, R - 2, false);
    const int32_t width =
        m_stripWidth > 0 ? Trunc(static_cast<float>(R - L) * m_viewport.getWidth() / static_cast<float>(m_stripWidth))
                         : 0;
    m_thumbRect = CRect(static_cast<float>(left), static_cast<float>(T + 2), static_cast<float>(left + width),
                        static_cast<float>(B - 2));
}

void CBaseCollectionContainer::LayoutBar()
{
    m_scrollbarVisible = static_cast<float>(m_stripWidth) > m_viewport.getWidth();
    if (!m_scrollbarVisible)
        m_scrollPosition = 0;
    m_buttonVisible[kViewButton] = m_buttonImages[kViewButton] != nullptr;
    m_buttonVisible[kAddButton] = CanAdd() && m_buttonImages[kAddButton];
    m_buttonVisible[kDeleteButton] = CanDelete() && m_buttonImages[kDeleteButton];
    m_buttonVisible[kNextButton] = false;
    m_buttonVisible[kPreviousButton] = false;
    const float lineWidth = LineWidth();
    int32_t x = Trunc(lineWidth + static_cast<float>(m_spacing) + m_bar.left);
    for (int32_t i : {kAddButton, kDeleteButton, kViewButton, kPreviousButton, kNextButton})
    {
        if (!m_buttonVisible[i])
            continue;
        const auto w = static_cast<float>(m_buttonImages[i]->GetFrameWidth());
        const auto h = static_cast<float>(m_buttonImages[i]->GetFrameHeight());
        const auto y = static_cast<float>(
            Trunc((m_bar.bottom - m_bar.top - h) * 0.5f + static_cast<float>(Trunc(m_bar.top))));
        m_buttonRects[i] = CRect(static_cast<float>(x), y, static_cast<float>(x) + w, y + h);
        x = Trunc(static_cast<float>(x) + w + static_cast<float>(m_spacing));
    }
    if (m_scrollbarVisible)
    {
        const int32_t L = x + m_spacing;
        const int32_t R = Trunc(m_bar.right - static_cast<float>(m_spacing) - lineWidth);
        const int32_t T = Trunc(lineWidth + static_cast<float>(m_spacing) + static_cast<float>(Trunc(m_bar.top)));
        const int32_t B = Trunc(lineWidth + static_cast<float>(Trunc(m_bar.bottom)) - static_cast<float>(m_spacing));
        m_trackRect = CRect(static_cast<float>(L), static_cast<float>(T), static_cast<float>(R), static_cast<float>(B));
        ComputeThumb();
    }
}

CMouseEventResult CBaseCollectionContainer::OnViewButton()
{
    const CRect& button = m_buttonRects[kViewButton];
    const CRect rect(button.left, button.bottom + 2.f, button.right, button.bottom + 12.f);
    std::vector<std::pair<std::string, int32_t>> entries;
    if (m_collection && m_collection->GetChunkType() == CT_MODULATION_SOURCES)
        entries.emplace_back("Show Minimized views", kMinimized);
    entries.emplace_back("Show Narrow views", kNarrow);
    entries.emplace_back("Show Default views", kDefault);
    entries.emplace_back("Show Wide views", kWide);
    const int32_t choice = RunPopupMenu(entries, rect);
    if (choice < 0 || !m_collection)
        return kMouseEventNotHandled;
    const int32_t count = std::min(m_collection->GetChildCount(), GetItemCount());
    for (int32_t i = 0; i < count; ++i)
    {
        CChunkInstance* child = m_collection->GetChild(i);
        if (!child)
            continue;
        const int32_t k = FindItem(child->GetKey());
        if (k < 0)
            continue;
        int32_t mode = kDefault;
        CView* panel = InstantiatePanel(child, choice, &mode);
        if (CParameter* p = child->GetInterfaceParameter())
            p->SetValue(static_cast<float>(mode), false, false);
        RemoveChildViews();
        ReplacePanel(k, panel, mode);
    }
    LayoutItems();
    return kMouseEventNotHandled;
}

CView* CBaseCollectionContainer::InstantiatePanel(CChunkInstance* child, int32_t mode, int32_t* templateMode)
{
    CViewTemplate* t = child ? FindTemplate(child->GetChunkType(), mode, false) : nullptr;
    if (templateMode)
    {
        *templateMode = kDefault;
        for (size_t i = 0; i < m_templates.size(); ++i)
            if (m_templates[i] == t)
                *templateMode = m_templateModes[i];
    }
    CView* panel = t ? t->Instantiate(getFrame() ? getFrame() : m_frame, this, m_editor, child, m_rootPreset, m_hiRes,
                                      nullptr)
                     : nullptr;
    if (!panel)
    {
        // A kind the skin has no panel for keeps an empty place, so panels stay aligned with children.
        panel = new CBaseViewContainer(CRect(0, 0, 0, m_viewport.getHeight()), m_frame, m_editor, nullptr, nullptr,
                                       child, 0, 0, m_hiRes, 0, 0, 0, nullptr, 0);
    }
    return panel;
}

void CBaseCollectionContainer::ReplacePanel(int32_t index, CView* panel, int32_t mode)
{
    if (index < 0 || index >= GetItemCount())
    {
        if (panel)
            panel->forget();
        return;
    }
    CView* old = m_itemViews[static_cast<size_t>(index)];
    m_itemViews[static_cast<size_t>(index)] = panel;
    m_itemModes[static_cast<size_t>(index)] = mode;
    if (old)
        old->forget();
}

int32_t CBaseCollectionContainer::ModeOf(CChunkInstance* child)
{
    CParameter* p = child ? child->GetInterfaceParameter() : nullptr;
    return p ? IntegerValue(p) : kDefault;
}

void CBaseCollectionContainer::AddItemView(CChunkInstance* child)
{
    if (!child)
        return;
    const int32_t position = FindInsertPosition(child);
    const int32_t mode = ModeOf(child);
    CView* panel = InstantiatePanel(child, mode, nullptr);
    const auto at = static_cast<size_t>(std::clamp(position, 0, GetItemCount()));
    m_itemViews.insert(m_itemViews.begin() + static_cast<ptrdiff_t>(at), panel);
    const char* key = child->GetKey();
    m_itemKeys.insert(m_itemKeys.begin() + static_cast<ptrdiff_t>(at), std::string(key ? key : "").substr(0, 32));
    m_itemModes.insert(m_itemModes.begin() + static_cast<ptrdiff_t>(at), mode);
}

bool CBaseCollectionContainer::RemoveItemView(CChunkInstance* child)
{
    const int32_t i = child ? FindItem(child->GetKey()) : -1;
    if (i < 0)
        return false;
    CView* panel = m_itemViews[static_cast<size_t>(i)];
    m_itemViews.erase(m_itemViews.begin() + i);
    m_itemKeys.erase(m_itemKeys.begin() + i);
    m_itemModes.erase(m_itemModes.begin() + i);
    if (panel)
        panel->forget();
    return true;
}

void CBaseCollectionContainer::CreateItemViews()
{
    if (!m_chunkInstance)
        return;
    m_collection = m_chunkInstance;
    m_collection->AddRef();
    CChunkInstance* root = m_collection->GetRoot(0);
    auto* master = dynamic_cast<CMasterChunkInstance*>(root ? root : m_collection->GetTopmost());
    m_rootPreset = master ? master->GetPreset() : nullptr;
    for (int32_t i = 0; i < m_collection->GetChildCount(); ++i)
        AddItemView(m_collection->GetChild(i));
    SortItems();
    if (CBaseEditor* e = EditorOf(m_collection))
        e->AddListener(this, true, false);
    if (m_viewModeParameterIndex > 0)
    {
        CChunkInstance* parent = m_collection->GetParent();
        if (CBaseEditor* pe = parent ? EditorOf(parent) : nullptr)
            pe->AddListener(this, false, true);
        CParameter* p = parent ? parent->GetParameter(m_viewModeParameterIndex) : nullptr;
        SetViewMode(p ? IntegerValue(p) : 0);
    }
}

void CBaseCollectionContainer::DestroyItemViews()
{
    if (!m_chunkInstance && !m_collection)
        return;
    CChunkInstance* collection = m_collection ? m_collection : m_chunkInstance;
    if (CBaseEditor* e = EditorOf(collection))
        e->RemoveListener(this);
    if (m_viewModeParameterIndex > 0)
        if (CChunkInstance* parent = collection->GetParent(); parent && parent->GetEditor())
            EditorOf(parent)->RemoveListener(this);
    ReleaseItems();
    if (m_collection)
        m_collection->Release();
    m_collection = nullptr;
    m_chunkInstance = nullptr;
}

void CBaseCollectionContainer::RemoveChildViews() { removeAll(true); }

void CBaseCollectionContainer::AddChildView(CView* view)
{
    if (!view)
        return;
    view->remember();
    if (!addView(view))
        view->forget();
}

void CBaseCollectionContainer::LayoutItems()
{
    RemoveChildViews();
    const int32_t start = Trunc(m_viewport.left - m_size.left - static_cast<float>(m_scrollPosition));
    float x = static_cast<float>(start);
    float lastRight = x;
    bool placed = false;
    for (int32_t i = 0; i < GetItemCount(); ++i)
    {
        const int32_t k = GetItemAt(i);
        if (k < 0 || !m_itemViews[static_cast<size_t>(k)])
            continue;
        const CRect r = PlacePanel(k, x);
        x = r.right + static_cast<float>(m_spacing);
        lastRight = r.right;
        placed = true;
    }
    m_stripWidth = placed ? Trunc(lastRight) - start : 0;
    LayoutBar();
    invalid();
}

CRect CBaseCollectionContainer::PlacePanel(int32_t k, float x)
{
    CView* panel = m_itemViews[static_cast<size_t>(k)];
    if (auto* p = dynamic_cast<CBaseViewContainer*>(panel))
        if (CChunkInstance* child = ChildOfItem(k))
            p->SetName(child->GetName(true));
    const auto top = static_cast<float>(Trunc(m_viewport.top - m_size.top));
    const CRect& s = panel->getViewSize();
    const CRect r(x, top, x + s.getWidth(), top + s.getHeight());
    panel->setViewSize(r, true);
    panel->setMouseableArea(r);
    panel->setVisible(OverlapsWithEdges(r, Relative(m_viewport, m_size)));
    AddChildView(panel);
    return r;
}

int32_t CBaseCollectionContainer::FindItem(const char* key) const
{
    if (!key)
        return -1;
    for (size_t i = 0; i < m_itemKeys.size(); ++i)
        if (m_itemKeys[i] == key)
            return static_cast<int32_t>(i);
    return -1;
}

CChunkInstance* CBaseCollectionContainer::ChildOfItem(int32_t index) const
{
    if (!m_collection || index < 0 || index >= GetItemCount())
        return nullptr;
    const std::string& key = m_itemKeys[static_cast<size_t>(index)];
    for (int32_t i = 0; i < m_collection->GetChildCount(); ++i)
        if (CChunkInstance* c = m_collection->GetChild(i); c && c->GetKey() && key == c->GetKey())
            return c;
    return nullptr;
}

int32_t CBaseCollectionContainer::FindInsertPosition(CChunkInstance* child) const
{
    const int32_t n = GetItemCount();
    if (n == 0 || !child)
        return 0;
    const int32_t index = child->GetIndex();
    auto indexOf = [this](int32_t i) {
        CChunkInstance* c = ChildOfItem(i);
        return c ? c->GetIndex() : -1;
    };
    if (index < indexOf(0))
        return 0;
    for (int32_t i = 0; i + 1 < n; ++i)
        if (indexOf(i) <= index && index <= indexOf(i + 1))
            return i + 1;
    return n;
}

int32_t CBaseCollectionContainer::GetItemAt(int32_t displayPosition) const
{
    if (displayPosition < 0 || displayPosition >= static_cast<int32_t>(m_displayOrder.size()))
        return -1;
    const int32_t k = m_displayOrder[static_cast<size_t>(displayPosition)];
    CChunkInstance* child = ChildOfItem(k);
    if (k < 0 || k >= GetItemCount() || (child && !IsItemShown(child->GetChunkType())))
        return -1;
    return k;
}

int32_t CBaseCollectionContainer::RunPopupMenu(const std::vector<std::pair<std::string, int32_t>>& entries,
                                               const CRect& rect)
{
    CFrame* frame = getFrame();
    if (!frame || !frame->getPlatformFrame())
        return -1;
    CView* focus = frame->getFocusView();
    CNativeMenu menu;
    for (const auto& [text, tag] : entries)
    {
        CNativeMenu::Row row;
        row.text = text;
        row.id = tag;
        menu.rows.push_back(row);
    }
    CPoint where = rect.getTopLeft();
    if (CView* parent = getParentView())
        parent->localToFrame(where);
    frame->onStartLocalEventLoop();
    const int32_t choice = frame->getPlatformFrame()->presentMenu(menu, where);
    m_hoveredArea = kNone;
    frame->setFocusView(focus);
    for (const auto& e : entries)
        if (e.second == choice)
            return choice;
    return -1;
}

void CBaseCollectionContainer::SortItems()
{
    const int32_t n = GetItemCount();
    m_displayOrder.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        m_displayOrder[static_cast<size_t>(i)] = i;
    if (m_collection && m_collection->GetChunkType() == CT_EFFECT_RACK)
        return;
    auto sortNumber = [this](int32_t k) {
        CChunkInstance* c = ChildOfItem(k);
        return c ? c->GetDisplayOrder() : 0;
    };
    std::stable_sort(m_displayOrder.begin(), m_displayOrder.end(),
                     [&](int32_t a, int32_t b) { return sortNumber(a) < sortNumber(b); });
}

CViewTemplate* CBaseCollectionContainer::FindTemplate(int32_t chunkType, int32_t mode, bool exact) const
{
    CViewTemplate* byMode[4] = {};
    for (size_t i = 0; i < m_templates.size(); ++i)
        if (m_templateChunkTypes[i] == chunkType && m_templateModes[i] >= 0 && m_templateModes[i] < 4 &&
            !byMode[m_templateModes[i]])
            byMode[m_templateModes[i]] = m_templates[i];
    if (exact)
        return mode >= 0 && mode < 4 ? byMode[mode] : nullptr;
    switch (mode)
    {
    case kMinimized:
        return byMode[kMinimized] ? byMode[kMinimized] : (byMode[kNarrow] ? byMode[kNarrow] : byMode[kDefault]);
    case kNarrow: return byMode[kNarrow] ? byMode[kNarrow] : byMode[kDefault];
    case kWide: return byMode[kWide] ? byMode[kWide] : byMode[kDefault];
    default: return byMode[kDefault];
    }
}

void CBaseCollectionContainer::beforeDelete()
{
    SetChunk(nullptr);
    CBaseViewContainer::beforeDelete();
    RemoveChildViews();
    DestroyItemViews();
}

bool CBaseCollectionContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CBaseCollectionContainer") == 0) ||
           CBaseViewContainer::isTypeOf(className);
}

void CBaseCollectionContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context)
        return;
    CRect oldClip;
    context->getClipRect(oldClip);
    CRect area = updateRect;
    area.bound(m_size);
    area.bound(oldClip);
    if (!area.isEmpty())
    {
        CDrawContext::Transform t(*context, CGraphicsTransform().translate(m_size.left, m_size.top));
        const CRect local = Relative(area, m_size);
        context->setClipRect(local);
        if (m_backgroundStyle)
        {
            CColor frame, back;
            m_backgroundStyle->GetFrameColor(frame, 1.f, 1.f);
            m_backgroundStyle->GetBackColor(back, 1.f, 1.f);
            DrawTabOutline(context, Relative(m_innerRect, m_size), Relative(m_bar, m_size), kDrawFilledAndStroked, 0.f,
                           LineWidth(), &frame, &back);
        }
        DrawButtons(context);
        DrawScrollbar(context);
        CRect viewport = Relative(m_viewport, m_size);
        viewport.bound(local);
        if (!viewport.isEmpty())
            drawChildren(context, viewport);
    }
    context->setClipRect(oldClip);
    setDirty(false);
}

void CBaseCollectionContainer::onMessage(UTF8StringPtr message)
{
    CBaseViewContainer::onMessage(message);
    if (!message || std::strcmp(message, "preset loaded") != 0 || !m_collection)
        return;
    RemoveChildViews();
    m_scrollPosition = 0;
    for (int32_t i = 0; i < m_collection->GetChildCount(); ++i)
    {
        CChunkInstance* child = m_collection->GetChild(i);
        const int32_t k = child ? FindItem(child->GetKey()) : -1;
        if (k < 0)
            continue;
        const int32_t value = ModeOf(child);
        if (value == m_itemModes[static_cast<size_t>(k)])
            continue;
        ReplacePanel(k, InstantiatePanel(child, value, nullptr), value);
    }
    LayoutItems();
}

CMouseEventResult CBaseCollectionContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_thumbDragging = false;
    m_pressPoint = where;
    m_pressTime = getFrame() ? getFrame()->getTicks() : 0;
    switch (m_hoveredArea)
    {
    case kAddButton: return OnAddButton();
    case kDeleteButton: return OnDeleteButton();
    case kViewButton: return OnViewButton();
    case kTrack: return kMouseEventHandled;
    case kThumb:
        m_thumbStart = Trunc(m_thumbRect.left);
        m_thumbDragging = true;
        invalid();
        return kMouseEventHandled;
    default: return CBaseViewContainer::onMouseDown(where, buttons);
    }
}

CMouseEventResult CBaseCollectionContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (m_thumbDragging)
    {
        const int32_t position =
            MapIntRangeSafe(Trunc(where.x - m_pressPoint.x) + m_thumbStart, Trunc(m_trackRect.left) + 2,
                            Trunc(m_trackRect.right) - 2, 0, m_stripWidth, true);
        ScrollTo(position);
        ComputeThumb();
        m_brightness[kTrack] = 1.f;
        m_brightness[kThumb] = 1.f;
        return kMouseEventHandled;
    }
    UpdateHover(where);
    if (CFrame* frame = getFrame())
        frame->setCursor(m_hoveredArea == kTrack || m_hoveredArea == kThumb ? kCursorHSize : kCursorDefault);
    return CBaseViewContainer::onMouseMoved(where, buttons);
}

CMouseEventResult CBaseCollectionContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    CFrame* frame = getFrame();
    if (frame)
        frame->setCursor(kCursorDefault);
    m_thumbDragging = false;
    const uint32_t now = frame ? frame->getTicks() : m_pressTime;
    CMouseEventResult result = kMouseEventNotHandled;
    bool handled = false;
    if (IsDoubleClick(m_pressTime, m_pressPoint, now, where) && m_trackRect.pointInside(where) &&
        !m_thumbRect.pointInside(where))
    {
        float c = static_cast<float>(MapRangeToIntSafe(where.x, m_trackRect.left, m_trackRect.right, 0, m_stripWidth,
                                                       false));
        const float half = m_viewport.getWidth() * 0.5f;
        if (Trunc(c - half) < 0)
            c = half;
        else if (m_stripWidth < Trunc(c + half))
            c = static_cast<float>(m_stripWidth) - half;
        ScrollTo(Trunc(c - half));
        LayoutBar();
        result = kMouseEventHandled;
        handled = true;
    }
    UpdateHover(where);
    invalid();
    if (!handled)
        result = CBaseViewContainer::onMouseUp(where, buttons);
    return result;
}

CMouseEventResult CBaseCollectionContainer::onMouseEntered(CPoint& where, const CButtonState&)
{
    UpdateHover(where);
    return kMouseEventNotImplemented;
}

CMouseEventResult CBaseCollectionContainer::onMouseExited(CPoint& where, const CButtonState&)
{
    if (!m_thumbDragging)
    {
        UpdateHover(where);
        invalid();
    }
    return kMouseEventNotImplemented;
}

bool CBaseCollectionContainer::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                       const CButtonState& buttons)
{
    if (CBaseViewContainer::onWheel(where, axis, distance, buttons))
        return true;
    if (distance == 0.f || !m_scrollbarVisible)
        return false;
    ScrollTo(m_scrollPosition - Trunc(GetWheelDirection(distance) * m_viewport.getWidth() * 0.5f));
    LayoutBar();
    return true;
}

void CBaseCollectionContainer::setViewSize(const CRect& rect, bool doInvalid)
{
    CBaseViewContainer::setViewSize(rect, doInvalid);
    LayoutBar();
}

void CBaseCollectionContainer::OnSizeChanged() { ComputeRegions(); }

void CBaseCollectionContainer::ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk)
{
    if (oldChunk != m_chunkInstance)
        return;
    RemoveChildViews();
    DestroyItemViews();
    m_chunkInstance = newChunk;
    m_editor = newChunk ? EditorOf(newChunk) : nullptr;
    SetChunk(newChunk);
    CreateItemViews();
    LayoutItems();
}

bool CBaseCollectionContainer::GetResourceKey(char* key, int32_t size) const
{
    if (!key || size <= 0)
        return true;
    const char* k = "";
    if (isTypeOf("CSynthModulesContainer") || isTypeOf("CModulationSourcesContainer"))
    {
        const bool synth = isTypeOf("CSynthModulesContainer");
        switch (m_hoveredArea)
        {
        case kAddButton: k = synth ? "SynthModuleCollectionAddButton" : "ModulationSourceCollectionAddButton"; break;
        case kDeleteButton:
            k = synth ? "SynthModuleCollectionDeleteButton" : "ModulationSourceCollectionDeleteButton";
            break;
        case kViewButton: k = synth ? "SynthModuleCollectionViewButton" : "ModulationSourceCollectionViewButton"; break;
        default: k = synth ? "SynthModuleCollection" : "ModulationSourceCollection"; break;
        }
    }
    else if (m_hoveredArea == kViewButton)
        k = "EffectCollectionViewButton";
    else if (CChunkInstance* c = m_collection ? m_collection : m_chunkInstance; c && c->GetKey())
    {
        const char* ck = c->GetKey();
        if (std::strcmp(ck, "lfx") == 0)
            k = "EffectCollectionLayer";
        else if (std::strcmp(ck, "gfx1") == 0)
            k = "EffectCollectionFXBus1";
        else if (std::strcmp(ck, "gfx2") == 0)
            k = "EffectCollectionFXBus2";
    }
    const size_t n = std::min(std::strlen(k), static_cast<size_t>(size - 1));
    std::memcpy(key, k, n);
    key[n] = 0;
    return true;
}

void CBaseCollectionContainer::OnChildAdded(CChunkInstance* child)
{
    AddItemView(child);
    RemoveChildViews();
    m_scrollPosition = 0;
    SetViewMode(m_viewMode);
    SortItems();
    LayoutItems();
}

void CBaseCollectionContainer::OnChildRemoved(CChunkInstance* child)
{
    RemoveItemView(child);
    RemoveChildViews();
    m_scrollPosition = 0;
    SetViewMode(m_viewMode);
    SortItems();
    LayoutItems();
}

void CBaseCollectionContainer::OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild)
{
    const int32_t i = oldChild ? FindItem(oldChild->GetKey()) : -1;
    const int32_t j = newChild ? FindItem(newChild->GetKey()) : -1;
    RemoveChildViews();
    if (i >= 0 && j >= 0 && i != j)
    {
        CView* old = m_itemViews[static_cast<size_t>(i)];
        m_itemViews[static_cast<size_t>(i)] = m_itemViews[static_cast<size_t>(j)];
        m_itemKeys[static_cast<size_t>(i)] = m_itemKeys[static_cast<size_t>(j)];
        m_itemModes[static_cast<size_t>(i)] = m_itemModes[static_cast<size_t>(j)];
        m_itemViews.erase(m_itemViews.begin() + j);
        m_itemKeys.erase(m_itemKeys.begin() + j);
        m_itemModes.erase(m_itemModes.begin() + j);
        if (old)
            old->forget();
    }
    m_scrollPosition = 0;
    SetViewMode(m_viewMode);
    SortItems();
    LayoutItems();
}

void CBaseCollectionContainer::OnParameterChanged(CParameter* parameter)
{
    if (!parameter)
        return;
    if (m_viewModeParameterIndex > 0 && parameter->GetIndex() == m_viewModeParameterIndex)
    {
        m_scrollPosition = 0;
        RemoveChildViews();
        SetViewMode(IntegerValue(parameter));
        LayoutItems();
        return;
    }
    if (!m_collection)
        return;
    for (int32_t c = 0; c < m_collection->GetChildCount(); ++c)
    {
        CChunkInstance* child = m_collection->GetChild(c);
        if (!child || child->GetInterfaceParameter() != parameter)
            continue;
        const int32_t k = FindItem(child->GetKey());
        const int32_t value = IntegerValue(parameter);
        if (k < 0 || value == m_itemModes[static_cast<size_t>(k)])
            return;
        int32_t mode = kDefault;
        CView* panel = InstantiatePanel(child, value, &mode);
        parameter->SetValue(static_cast<float>(mode), false, false);
        RemoveChildViews();
        ReplacePanel(k, panel, mode);
        LayoutItems();
        return;
    }
}
