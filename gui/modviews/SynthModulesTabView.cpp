/*
 * Shows the children of a chunk collection as a scrolling strip of tabs, followed by up to five
 * image buttons. Tabs, keys and rectangles are kept in parallel lists: the tree's added and
 * removed callbacks change them, UpdateButtons then decides how many tabs show, and ScrollTabsTo
 * lays out and attaches just those. A click, a menu choice or a key passed to SetText ends in
 * SelectTab, which switches the linked multi view or hands the child chunk to a template view.
 * Menu commands change the tree, and the listener callbacks bring the strip into line with it.
 */
#include "gui/modviews/SynthModulesTabView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/LayerCommands.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/MultiView.h"
#include "gui/modviews/MenuBuilder.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkTypes.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Button and tab rectangles share m_rects and m_hovered uses the same numbering: indices below
// this one are buttons, and tab i sits at kFirstTab + i.
constexpr int kFirstTab = CSynthModulesTabView::kButtons;

// Right and bottom edges are outside, so a tab from x = 4 to 64 contains 4 but not 64. An empty
// rectangle contains nothing, which keeps hidden buttons from being hit.
bool Inside(const CRect& r, const CPoint& p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
}  // namespace

CSynthModulesTabView::CSynthModulesTabView(const CRect& size, CFrame* frame, CBaseEditor* editor,
                                           CSkinStyle* backgroundStyle, CComplexMidiSynthPreset* preset,
                                           CChunkInstance* collection, CParameter* tabParameter,
                                           CViewTemplateImpl* owner, const tinyxml2::XMLElement* tabLayout,
                                           CMultiView* multiView, CBaseViewContainer* templateView, int mode,
                                           const SLook& look, bool hiRes)
    : CBaseControlContainer(size, frame, editor, nullptr, backgroundStyle, collection, int32_t(size.getWidth()),
                            int32_t(size.getHeight()), hiRes, 0, 0, 0, owner, tabParameter),
      CChunkListener(collection, true, false),
      m_preset(preset), m_owner(owner), m_tabLayout(tabLayout), m_multiView(multiView), m_templateView(templateView),
      m_mode(mode), m_look(look)
{
    m_horizontal = size.getWidth() > size.getHeight();
    // The style's line width keeps the tab's contents inside its frame; without a style the inset
    // is one pixel.
    m_margin = look.tabStyle ? int(look.tabStyle->GetLineWidth()) : 1;
    // The counts have to exist before BuildTabs, because UpdateButtons picks the number of visible
    // tabs from them.
    ComputeCounts();
    BuildTabs();
}

CSynthModulesTabView::~CSynthModulesTabView()
{
    // beforeDelete may already have done part of this. ClearTabs leaves the lists empty, so
    // running it a second time releases no tab twice.
    LeaveRegistry();
    ClearTabs();
    CChunkListener::SetChunk(nullptr);
}

bool CSynthModulesTabView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CSynthModulesTabView") == 0) ||
           CBaseControlContainer::isTypeOf(className);
}

// Works out how many tabs fit beside all five buttons and beside two only. With a width of 400,
// spacing 4, tab width 60 and button width 16, a tab takes 64: (400 - 4 - 100) / 64 gives 4 and
// (400 - 4 - 40) / 64 gives 5. Five tabs then show in full, while a sixth makes the strip scroll
// with four visible.
void CSynthModulesTabView::ComputeCounts()
{
    m_tabHeight = int(getViewSize().getHeight());
    if (!m_horizontal)
    {
        m_countFive = m_countTwo = 0;
        return;
    }
    const float w = float(getViewSize().getWidth());
    const float step = float(m_look.tabSpacing + m_look.tabWidth);
    // A zero step, from a look without tab width or spacing, gives zero counts instead of a
    // division by zero.
    const float a = step > 0.0f ? 1.0f / step : 0.0f;
    m_countFive = std::max(0, int((w - m_look.tabSpacing - 5.0f * (m_look.buttonWidth + m_look.tabSpacing)) * a));
    m_countTwo = std::max(0, int((w - m_look.tabSpacing - 2.0f * (m_look.buttonWidth + m_look.tabSpacing)) * a));
}

// Add is offered while the collection has fewer than 32 children in the sources mode and fewer
// than 16 in the other modes.
bool CSynthModulesTabView::CanAddTab() const
{
    CChunkInstance* c = Collection();
    const int count = c ? c->GetChildCount() : 0;
    return m_mode == kModeSources ? count < 32 : count < 16;
}

// Call this after the tab count or the view size changes and before ScrollTabsTo, which reads
// m_visible and m_shown. Overflow is judged against the two-button count, since add and delete are
// all that is needed when everything fits; once the list and arrow buttons appear, the smaller
// five-button count applies. A button without an image stays hidden.
void CSynthModulesTabView::UpdateButtons()
{
    m_overflow = m_countTwo < GetTabCount();
    m_shown[kAdd] = CanAddTab() && m_look.images[kAdd];
    // Delete needs two tabs, so the menu cannot be opened to remove the last one.
    m_shown[kDelete] = GetTabCount() >= 2 && m_look.images[kDelete];
    m_shown[kList] = m_overflow && m_look.images[kList];
    m_shown[kNext] = m_overflow && m_look.images[kNext];
    m_shown[kPrevious] = m_overflow && m_look.images[kPrevious];
    m_visible = m_overflow ? m_countFive : m_countTwo;
}

void CSynthModulesTabView::BuildTabs()
{
    // The button slots must be there first, because AddTab inserts each tab's rectangle behind
    // them.
    m_rects.assign(kFirstTab, CRect());
    if (CChunkInstance* c = Collection())
        for (int i = 0; i < c->GetChildCount(); ++i)
            AddTab(c->GetChild(i), i);
    UpdateButtons();
    ScrollTabsTo(0);
    m_hovered = -1;
}

void CSynthModulesTabView::ClearTabs()
{
    // The container holds only the tabs scrolled into view, while m_tabs keeps a reference to
    // every tab. The views are therefore taken out without being released, and each is then
    // released once through m_tabs.
    removeAll(false);
    for (CView* v : m_tabs)
        if (v)
            v->forget();
    m_tabs.clear();
    m_keys.clear();
    m_rects.assign(kFirstTab, CRect());
}

// Creates the tab's view from the skin's tab layout but does not attach it; ScrollTabsTo does that
// when the tab is in range. Without an owner or layout the view stays null, yet the entry is still
// inserted, so that the three lists keep matching positions and the tab can be drawn and clicked.
void CSynthModulesTabView::AddTab(CChunkInstance* child, int at)
{
    if (!child)
        return;
    CView* tab = nullptr;
    if (m_owner && m_tabLayout)
        tab = m_owner->InstantiateElement(getFrame() ? getFrame() : m_frame, this, EditorOf(child), child, m_preset,
                                          IsHiRes(), m_tabLayout);
    at = std::clamp(at, 0, GetTabCount());
    m_tabs.insert(m_tabs.begin() + at, tab);
    m_keys.insert(m_keys.begin() + at, child->GetKey());
    m_rects.insert(m_rects.begin() + kFirstTab + at, CRect());
}

// Makes the requested tab the first visible one and rebuilds the layout. With 7 tabs and 4
// visible, a request for 5 is limited to 3, so that tabs 3 to 6 fill the strip; a negative request
// starts at 0. Rectangles are relative to this view's top left corner.
void CSynthModulesTabView::ScrollTabsTo(int request)
{
    const int n = m_visible, count = GetTabCount();
    if (count < n || request < 0)
        m_first = 0;
    else if (n < count)
        m_first = std::min(request, count - n);
    m_last = std::min(m_first + n - 1, count - 1);
    // Detaches the old range without releasing it, as the views are attached again when they
    // scroll back into range.
    removeAll(false);
    const int s = m_look.tabSpacing, w = m_look.tabWidth;
    int x = s;
    for (int i = m_first; i <= m_last; ++i)
    {
        CRect r(x, s, x + w, m_tabHeight + s);
        m_rects[size_t(kFirstTab + i)] = r;
        if (CView* tab = m_tabs[size_t(i)])
        {
            CRect inner = r;
            inner.inset(m_margin, m_margin);
            tab->setViewSize(inner);
            tab->setMouseableArea(inner);
            addView(tab);
        }
        x += w + s;
    }
    // The buttons follow the last visible tab, or start from zero when no tab is visible. If that
    // tab ends at 128 and the spacing is 4, the strip starts at 136 and the first button at 140
    // plus the style's line width.
    const double stripLeft = (m_last >= m_first && m_last >= 0 ? m_rects[size_t(kFirstTab + m_last)].right : 0) + 2 * s;
    const CRect strip(stripLeft, s, getViewSize().getWidth(), m_tabHeight + s);
    double bx = strip.left + s + (m_look.tabStyle ? m_look.tabStyle->GetLineWidth() : 0);
    for (int b = 0; b < kButtons; ++b)
    {
        // Cleared first, so a button that is now hidden keeps no old rectangle that could be hit.
        m_rects[size_t(b)] = CRect();
        if (!m_shown[b] || !m_look.images[b])
            continue;
        const int iw = m_look.images[b]->GetFrameWidth(), ih = m_look.images[b]->GetFrameHeight();
        // Cut to a whole number, so an image 11 high in a strip of 24 sits 6 below its top rather
        // than 6.5 and is not drawn between pixels.
        const double top = strip.top + std::trunc((strip.getHeight() - ih) / 2);
        m_rects[size_t(b)] = CRect(bx, top, bx + iw, top + ih);
        bx += iw + s;
    }
    invalid();
}

void CSynthModulesTabView::setViewSize(const CRect& rect, bool doInvalid)
{
    // The base class goes first because ComputeCounts reads the new size through getViewSize.
    CBaseControlContainer::setViewSize(rect, doInvalid);
    ComputeCounts();
    UpdateButtons();
    // The rectangles are empty until BuildTabs has made the button slots that ScrollTabsTo writes
    // to.
    if (!m_rects.empty())
        ScrollTabsTo(m_first);
}

// Takes a position relative to the view and looks at the buttons before the tabs. Only tabs from
// m_first to m_last are tested, since the others may still hold rectangles from an earlier scroll
// position.
void CSynthModulesTabView::UpdateHover(const CPoint& local)
{
    int hovered = -1;
    for (int b = 0; b < kButtons && hovered < 0; ++b)
        if (m_shown[b] && Inside(m_rects[size_t(b)], local))
            hovered = b;
    for (int i = m_first; i <= m_last && hovered < 0; ++i)
        if (Inside(m_rects[size_t(kFirstTab + i)], local))
            hovered = kFirstTab + i;
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    // The button under the pointer is drawn at full strength, the others at half while the pointer
    // is in the view and at a quarter otherwise.
    for (int b = 0; b < kButtons; ++b)
        m_intensity[b] = b == hovered ? 1.0f : (m_mouseInside ? 0.5f : 0.25f);
    invalid();
}

CMouseEventResult CSynthModulesTabView::onMouseEntered(CPoint& where, const CButtonState&)
{
    // Set before UpdateHover, which reads it to choose the button intensities.
    m_mouseInside = true;
    UpdateHover(CPoint(where.x - getViewSize().left, where.y - getViewSize().top));
    invalid();
    return kMouseEventNotImplemented;
}

CMouseEventResult CSynthModulesTabView::onMouseExited(CPoint& where, const CButtonState&)
{
    m_mouseInside = false;
    UpdateHover(CPoint(where.x - getViewSize().left, where.y - getViewSize().top));
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSynthModulesTabView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    UpdateHover(CPoint(where.x - getViewSize().left, where.y - getViewSize().top));
    return CBaseControlContainer::onMouseMoved(where, buttons);
}

CMouseEventResult CSynthModulesTabView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_mouseInside = true;
    // Hit testing is redone here, so the press acts on what is under the pointer now and not on
    // the last move. A press on a button or tab is handled here and is not passed to the base
    // class; one that hits neither is.
    UpdateHover(CPoint(where.x - getViewSize().left, where.y - getViewSize().top));
    const int count = GetTabCount();
    switch (m_hovered)
    {
    case -1: return CBaseControlContainer::onMouseDown(where, buttons);
    case kAdd:
    case kDelete:
    case kList: RunMenu(m_hovered); break;
    case kNext:
        if (m_first < count - m_visible)
            ScrollTabsTo(m_first + 1);
        break;
    case kPrevious:
        if (m_first > 0)
            ScrollTabsTo(m_first - 1);
        break;
    default:
    {
        const int i = m_hovered - kFirstTab;
        // SelectTab changes the view but not the stored value, so a click also copies the key to
        // m_text and writes it to the parameter.
        SelectTab(i);
        StrCopy(m_text, GetTabKey(i), m_textCapacity);
        StoreKey(m_text);
        break;
    }
    }
    return kMouseEventHandled;
}

// Scrolls one tab per event. While tabs overflow, the event is consumed even at either end; when
// all tabs fit it is left unhandled.
bool CSynthModulesTabView::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance,
                                   const CButtonState&)
{
    if (!m_overflow)
        return false;
    const float step = GetWheelDirection(distance);
    if (step > 0 && m_first < GetTabCount() - m_visible)
        ScrollTabsTo(m_first + 1);
    else if (step < 0 && m_first > 0)
        ScrollTabsTo(m_first - 1);
    return true;
}

void CSynthModulesTabView::StoreKey(const char* key)
{
    if (m_parameter)
        m_parameter->SetValueFromText(key ? key : "", true);
}

// Limits the position to the existing tabs and does nothing if that tab is already selected.
// Callers that need the linked view refreshed for the same position set m_selected to -1 first.
// The strip scrolls only when the tab lies outside the visible range, and a multi view takes
// precedence over a template view.
void CSynthModulesTabView::SelectTab(int position)
{
    if (GetTabCount() == 0)
        return;
    position = std::clamp(position, 0, GetTabCount() - 1);
    if (position == m_selected)
        return;
    LogText("Tab view set selected index: ", 0);
    LogInt(position, 0);
    LogLine("", 0);
    m_selected = position;
    if (position < m_first || position > m_last)
        ScrollTabsTo(position);
    if (m_multiView)
        m_multiView->SelectViewByName(GetTabKey(position));
    else if (m_templateView)
        if (CChunkInstance* c = Collection())
            m_templateView->SetChunkInstance(c->GetChild(position));
    invalid();
}

// Selects the tab whose key equals the text; a null or unknown key falls back to the first tab.
void CSynthModulesTabView::SetText(const char* text)
{
    int found = -1;
    for (int i = 0; i < GetTabCount() && text; ++i)
        if (m_keys[size_t(i)] == text)
            found = i;
    if (found >= 0)
    {
        StrCopy(m_text, text, m_textCapacity);
        SelectTab(found);
    }
    else if (GetTabCount() > 0)
    {
        StrCopy(m_text, GetTabKey(0), m_textCapacity);
        SelectTab(0);
    }
    // The key is written back only while a command from this view's own menus is running.
    // Otherwise the parameter keeps its value, even when the first tab had to stand in for an
    // unknown key.
    if (m_adding || m_removing)
        StoreKey(m_text);
}

// Marks the tab with the hovered key, which is then drawn like the selected one; a null or unknown
// key removes the mark.
void CSynthModulesTabView::SetDropHighlight(const char*, const char* hoveredKey)
{
    m_dropHighlight = -1;
    for (int i = 0; i < GetTabCount() && hoveredKey; ++i)
        if (m_keys[size_t(i)] == hoveredKey)
            m_dropHighlight = i;
    invalid();
}

void CSynthModulesTabView::OnChildAdded(CChunkInstance* child)
{
    CChunkInstance* c = Collection();
    if (!child || !c)
        return;
    LogText("Tab view tab added: ", 0);
    LogLine(child->GetName(true), 0);
    int at = 0;
    for (int i = 0; i < c->GetChildCount(); ++i)
        if (c->GetChild(i) == child)
            at = i;
    AddTab(child, at);
    UpdateButtons();
    // The selection moves with its tab.
    if (m_selected >= at)
        ++m_selected;
    // Scrolls to the end, or to the start when the tabs do not fill the strip. SetText then
    // selects the new tab and scrolls again if it was inserted outside that range.
    ScrollTabsTo(GetTabCount() - m_visible);
    SetText(child->GetKey());
}

void CSynthModulesTabView::OnChildRemoved(CChunkInstance* child)
{
    if (!child)
        return;
    LogText("Tab view tab removed: ", 0);
    LogLine(child->GetName(true), 0);
    int index = -1;
    for (int i = 0; i < GetTabCount(); ++i)
        if (m_keys[size_t(i)] == child->GetKey())
            index = i;
    if (index < 0)
        return;
    // The views leave the container before one of them is released, so the container never holds a
    // released view. ScrollTabsTo attaches the remaining ones again.
    removeAll(false);
    if (m_tabs[size_t(index)])
        m_tabs[size_t(index)]->forget();
    m_tabs.erase(m_tabs.begin() + index);
    m_keys.erase(m_keys.begin() + index);
    m_rects.erase(m_rects.begin() + kFirstTab + index);
    UpdateButtons();
    // Positions have shifted, so the old index means nothing. With -1, SetText selects again and
    // refreshes the linked view even if the position turns out the same.
    m_selected = -1;
    ScrollTabsTo(0);
    // SetText copies its argument into m_text, so it gets a separate copy rather than the buffer
    // it writes to. If the removed tab was the one named there, the first tab is selected.
    const std::string text = m_text;
    SetText(text.c_str());
}

void CSynthModulesTabView::ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk)
{
    // Only a replacement of the whole collection rebuilds the strip; any other chunk is left to
    // the base class.
    if (oldChunk != Collection())
    {
        CBaseControlContainer::ReplaceChunkInstance(oldChunk, newChunk);
        return;
    }
    // The old tabs, the listener and the parameter link are let go before the new collection is
    // set, and BuildTabs runs only after m_chunkInstance has changed.
    ClearTabs();
    CChunkListener::SetChunk(nullptr);
    Detach();
    CChunkListener::SetChunk(newChunk);
    m_chunkInstance = newChunk;
    m_selected = -1;
    BuildTabs();
    SelectTab(0);
    if (m_parameter && newChunk && newChunk->GetParent())
    {
        m_editor = EditorOf(newChunk->GetParent());
        // The tab parameter belongs to the collection's parent, so the one with the same index is
        // fetched from the new parent before attaching again.
        m_parameter = newChunk->GetParent()->GetParameter(m_parameter->GetIndex());
        Attach();
    }
}

void CSynthModulesTabView::beforeDelete()
{
    LeaveRegistry();
    Detach();
    ClearTabs();
    CBaseControlContainer::beforeDelete();
}

// ---- Menus -------------------------------------------------------------------------------------

void CSynthModulesTabView::BuildAddMenu(CMenuBuilder& menu) const
{
    if (!CanAddTab())
        return;
    if (m_mode == kModeLayers)
    {
        // Choose tests for this same number, so the two must change together.
        menu.AddEntry("Add new Layer", 162);
        menu.AddSeparator();
    }
    menu.BeginSubMenu("Duplicate");
    // The tag carries the child's position, and the key is stored with the row so that the choice
    // can be traced back to its chunk.
    if (m_mode == kModeLayers)
        if (CChunkInstance* c = Collection())
            for (int i = 0; i < c->GetChildCount(); ++i)
                if (CChunkInstance* layer = c->GetChild(i))
                    menu.AddChildEntry(layer->GetName(true), kTagDuplicate + i, layer->GetKey());
    menu.EndSubMenu();
}

void CSynthModulesTabView::BuildRemoveMenu(CMenuBuilder& menu) const
{
    if (m_mode != kModeLayers || GetTabCount() < 2)
        return;
    if (CChunkInstance* c = Collection())
        for (int i = 0; i < c->GetChildCount(); ++i)
            if (CChunkInstance* layer = c->GetChild(i))
            {
                char text[64];
                StrCopy(text, "Remove ", 63);
                StrAppend(text, layer->GetName(true), 63);
                menu.AddChildEntry(text, kTagRemoveChild + i, layer->GetKey());
            }
}

// In the layers mode the rows follow tab order. The other modes list the children by group of
// module types, so the menu order can differ from the order of the tabs.
void CSynthModulesTabView::BuildListMenu(CMenuBuilder& menu) const
{
    CChunkInstance* c = Collection();
    if (!c)
        return;
    std::vector<std::vector<int>> groups;
    switch (m_mode)
    {
    case kModeLayers:
        for (int i = 0; i < GetTabCount(); ++i)
            if (CChunkInstance* child = c->GetChild(i))
                menu.AddEntry(child->GetName(true), kTagSelectTab + i);
        return;
    case kModeGenerators: groups = {ModuleGroupTypes()[kGroupOscillators], ModuleGroupTypes()[kGroupModulators]}; break;
    case kModeEffects:
        groups = {ModuleGroupTypes()[kGroupFilters], ModuleGroupTypes()[kGroupWaveshapers],
                  ModuleGroupTypes()[kGroupOperators]};
        break;
    case kModeSources:
        for (int kind : SourceKindOrder())
            groups.push_back({kind});
        break;
    default: return;
    }
    for (const std::vector<int>& group : groups)
    {
        const bool before = !menu.IsEmpty();
        // Each group is first built in a menu of its own to see whether it has rows. If the first
        // of three groups is empty, the only separator comes between the second and the third.
        CMenuBuilder part;
        part.AddChildren(c, {group}, kTagSelectTab, "", [](int, CChunkInstance*) { return false; });
        if (part.IsEmpty())
            continue;
        if (before)
            menu.AddSeparator();
        for (const auto& row : part.GetMenu().rows)
            menu.AddChildEntry(row.text.c_str(), row.id, part.KeyOfTag(row.id));
    }
}

// Carries out the chosen row. A negative tag means that nothing is to be done, and without a
// collection or a master editor no command can run.
void CSynthModulesTabView::Choose(const CMenuBuilder& menu, int32_t tag)
{
    CChunkInstance* c = Collection();
    CMasterEditor* root = m_editor ? m_editor->GetRootEditor()->AsMasterEditor() : nullptr;
    if (tag < 0 || !c || !root)
        return;
    if (tag == 162)
    {
        // The flag is up only while the command runs, so that SetText, reached through
        // OnChildAdded, stores the new tab's key in the parameter.
        m_adding = true;
        LogLine("Tab view add new layer to preset", 1);
        root->DoCommand(new CAddLayerCommand(static_cast<CCollectionChunkInstance*>(c)));
        m_adding = false;
    }
    else if (tag >= kTagDuplicate && tag < kTagDuplicate + 100)
    {
        if (CChunkInstance* layer = menu.ChildOfTag(c, tag))
        {
            LogText("Tab view duplicate: ", 1);
            LogLine(layer->GetName(true), 1);
            m_adding = true;
            root->DoCommand(new CChunkDuplicateCommand(m_preset, layer));
            m_adding = false;
        }
    }
    else if (tag >= kTagRemoveChild && tag < kTagRemoveChild + 100)
    {
        if (CChunkInstance* layer = menu.ChildOfTag(c, tag))
        {
            m_removing = true;
            LogText("Tab view remove layer from preset: ", 1);
            // The name is logged before the command, while the layer is still in the collection.
            LogLine(layer->GetName(true), 1);
            root->DoCommand(new CRemoveLayerCommand(layer));
            m_removing = false;
        }
    }
    else if (tag >= kTagSelectTab)
    {
        const char* key = menu.KeyOfTag(tag);
        for (int i = 0; i < GetTabCount(); ++i)
            if ((key && m_keys[size_t(i)] == key) || (!key && i == tag - kTagSelectTab))
            {
                SelectTab(i);
                return;
            }
    }
}

void CSynthModulesTabView::RunMenu(int button)
{
    CMenuBuilder menu;
    if (button == kAdd)
        BuildAddMenu(menu);
    else if (button == kDelete)
        BuildRemoveMenu(menu);
    else
        BuildListMenu(menu);
    const CRect& b = m_rects[size_t(button)];
    // The menu opens two pixels below the button; the view's origin is added because the
    // rectangles are relative to it.
    const CPoint where(getViewSize().left + b.left, getViewSize().top + b.bottom + 2);
    Choose(menu, menu.Present(this, where));
}

// ---- Drawing -----------------------------------------------------------------------------------

void CSynthModulesTabView::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    // The container draws its background in its own coordinates, where the tab rectangles are.
    CBaseControlContainer::drawBackgroundRect(context, updateRect);
    for (int i = m_first; i <= m_last; ++i)
    {
        const CRect r = m_rects[size_t(kFirstTab + i)];
        const bool marked = i == m_selected || i == m_dropHighlight;
        // A tab image takes precedence over the styles; its frame 1 shows a selected or
        // drop-marked tab and frame 0 the others.
        if (CMyImageList* image = m_look.images[5])
            image->Draw(context, r.getTopLeft(), marked ? 1 : 0, 1.0f);
        else if (CSkinStyleImpl* s = marked ? m_look.selectedTabStyle : m_look.tabStyle)
            s->Draw(context, r, nullptr, false, 0, 0, 0, false, false);
    }
    for (int b = 0; b < kButtons; ++b)
        if (m_shown[b] && m_look.images[b])
        {
            const CRect r = m_rects[size_t(b)];
            // An intensity of zero is drawn at a quarter, the same as a button with the pointer
            // outside.
            m_look.images[b]->Draw(context, r.getTopLeft(), 0, m_intensity[b] > 0 ? m_intensity[b] : 0.25f);
        }
}

// ---- Builder -----------------------------------------------------------------------------------

namespace
{
CView* BuildTabView(const SElementRecord& r)
{
    CSynthModulesTabView::SLook look;
    // The order matters: the first five images are read by button number, and slot 5 is the
    // background of a tab.
    const char* names[6] = {"addImage", "deleteImage", "showImage", "nextImage", "prevImage", "tabImage"};
    for (int i = 0; i < 6; ++i)
        look.images[i] = r.Pointer<CMyImageList>(names[i]);
    look.tabStyle = r.Pointer<CSkinStyleImpl>("tabStyle");
    look.selectedTabStyle = r.Pointer<CSkinStyleImpl>("selectedTabStyle");
    look.tabWidth = r.Int("tabWidth");
    look.tabSpacing = r.Int("tabPadding", 4);
    look.buttonWidth = r.Int("arrowWidth");
    auto* view = new (std::nothrow) CSynthModulesTabView(
        r.rect, r.Pointer<CFrame>("frame"), r.editor, r.Pointer<CSkinStyleImpl>("backgroundStyle"),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, r.Pointer<CParameter>("controlId"),
        r.Pointer<CViewTemplateImpl>("template"),
        static_cast<const tinyxml2::XMLElement*>(r.Pointer<void>("tabTemplate")),
        dynamic_cast<CMultiView*>(r.Pointer<CView>("multiViewId")),
        dynamic_cast<CBaseViewContainer*>(r.Pointer<CView>("templateViewId")), r.Int("moduleFilter"), look,
        r.Bool("hiRes"));
    if (!view)
        return nullptr;
    view->Init();
    view->RegisterIn(r.editor, r.id.c_str(), view);
    return view;
}
}  // namespace

// Has to run before a skin using this element name is built, as it ties the name to BuildTabView.
void RegisterTabViewBuilder()
{
    RegisterElementBuilder("CSynthModulesTabView", SElementBuilder {BuildTabView, nullptr});
}
