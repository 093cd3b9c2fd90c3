/*
 * Shows the effects of a rack chunk in two kinds of container. One lays panels side by side in
 * slot order and rebuilds them from the rack when notified; the other stacks one view per occupied
 * slot, instantiated from a template with the skin element for the slot's effect type. In the
 * stacked one, BuildSlotView and ReleaseSlotView change single slots, and LayoutSlots has to
 * follow to close the gaps. It keeps its own reference to each slot view beside the child list's,
 * so a layout can take the views out and add them again.
 */
#include "gui/framework/EffectContainers.h"

#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterKinds.h"

#include <algorithm>
#include <cstring>

using namespace VSTGUI;

namespace
{
// The cast truncates toward zero, so an offset of -20.7 becomes -20, not -21.
int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// A null rack or one of another type fails the cast and gives null, so callers need no test of
// their own.
CEffectParameter* SlotParameter(CChunkInstance* rack, int32_t slot)
{
    auto* r = dynamic_cast<CEffectRackChunkInstance*>(rack);
    return r ? r->GetSlot(slot) : nullptr;
}

// GetTopmost() is asked only when GetRoot(0) finds nothing. If the node found is not a master
// chunk, the result is null.
CComplexMidiSynthPreset* RootPreset(CChunkInstance* node)
{
    if (!node)
        return nullptr;
    CChunkInstance* root = node->GetRoot(0);
    auto* master = dynamic_cast<CMasterChunkInstance*>(root ? root : node->GetTopmost());
    return master ? master->GetPreset() : nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// CEffectModulesContainer

CEffectModulesContainer::CEffectModulesContainer(const CRect& size, CFrame* frame, CBaseEditor* editor,
                                                 CChunkInstance* rack, bool hiRes, int32_t anchors,
                                                 int32_t horizontalScaling, int32_t verticalScaling,
                                                 CViewTemplate* const* templates, const int32_t* templateChunkTypes,
                                                 const int32_t* templateModes, CMyImageList* const* buttonImages,
                                                 CSkinStyle* backgroundStyle, CSkinStyle* scrollbarStyle,
                                                 int32_t scrollbarWidth, int32_t scrollbarHeight,
                                                 int32_t scrollbarPosition, int32_t spacing)
    : CBaseCollectionContainer(size, frame, editor, rack, hiRes, anchors, horizontalScaling, verticalScaling, kTemplates,
                               templates, templateChunkTypes, templateModes, buttonImages, backgroundStyle,
                               scrollbarStyle, scrollbarWidth, scrollbarHeight, scrollbarPosition, spacing, -1)
{
}

bool CEffectModulesContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CEffectModulesContainer") == 0) ||
           CBaseCollectionContainer::isTypeOf(className);
}

void CEffectModulesContainer::LayoutItems()
{
    RemoveChildViews();
    // The strip starts in the container's own coordinates and moves left as it scrolls: a viewport
    // at 110, a container at 100 and a scroll position of 30 give -20.
    const int32_t start = Trunc(m_viewport.left - m_size.left - static_cast<float>(m_scrollPosition));
    float x = static_cast<float>(start), lastRight = x;
    bool placed = false;
    // Slot order: the panel keyed "i1" first, whatever the order of the rack's children.
    for (int32_t i = 0; i < 6; ++i)
    {
        const char key[3] = {'i', static_cast<char>('1' + i), 0};
        const int32_t k = FindItem(key);
        // A slot without a panel leaves no gap, since x advances only after a panel is placed.
        if (k < 0 || !m_itemViews[static_cast<size_t>(k)])
            continue;
        const CRect r = PlacePanel(k, x);
        x = r.right + static_cast<float>(m_spacing);
        lastRight = r.right;
        placed = true;
    }
    // The spacing after the last panel is not counted, and subtracting start takes the scroll
    // offset out again: panels at -20 to 80 and 85 to 185 give 185 + 20 = 205.
    m_stripWidth = placed ? Trunc(lastRight) - start : 0;
    LayoutBar();
    invalid();
}

void CEffectModulesContainer::OnNotify(int32_t, int32_t)
{
    // Any rack notification (slots exchanged) rebuilds the strip from the rack as it is now.
    CChunkInstance* rack = m_collection ? m_collection : m_chunkInstance;
    if (!rack)
        return;
    // The extra reference keeps the rack alive through the teardown and the switch, in case one of
    // them gives up the last other one.
    rack->AddRef();
    RemoveChildViews();
    DestroyItemViews();
    m_chunkInstance = rack;
    m_editor = EditorOf(rack);
    SetChunk(rack);
    CreateItemViews();
    LayoutItems();
    rack->Release();
}

// ---------------------------------------------------------------------------------------------
// CInsertFXContainer

CInsertFXContainer::CInsertFXContainer(const CRect& size, CFrame* frame, CBaseEditor* editor, CMyImageList* background,
                                       CSkinStyle* backgroundStyle, CChunkInstance* rack, CViewTemplate* creator,
                                       const CSkinElement* const* effectElements, int32_t totalWidth,
                                       int32_t totalHeight, bool hiRes, int32_t fixedSlotHeight, int32_t spacing,
                                       int32_t effectsPerPage, int32_t anchors, int32_t horizontalScaling,
                                       int32_t verticalScaling)
    : CBaseViewContainer(size, frame, editor, background, backgroundStyle, rack, totalWidth, totalHeight, hiRes,
                         anchors, horizontalScaling, verticalScaling, nullptr, 0),
      CChunkListener(rack, true, false),
      m_creator(creator),
      m_spacing(spacing),
      // A skin that asks for no effects per page would divide by zero: it gets one.
      m_effectsPerPage(std::max(1, effectsPerPage))
{
    // Skin elements and slot sizes have to be ready before the first BuildSlotView, which reads
    // them.
    for (int32_t i = 0; i < kEffectTypes && effectElements; ++i)
        m_effectElements[i] = effectElements[i];
    // Without a fixed height the page is divided after the gaps are taken off: height 200, spacing
    // 4 and 3 effects per page give (200 - 8) / 3 = 64.
    m_slotHeight = fixedSlotHeight != 0
                       ? fixedSlotHeight
                       : Trunc((size.getHeight() - static_cast<float>(spacing * (m_effectsPerPage - 1))) /
                               static_cast<float>(m_effectsPerPage));
    m_slotWidth = Trunc(size.getWidth() - 2.f * static_cast<float>(spacing));
    for (int32_t slot = 0; slot < kSlots; ++slot)
        BuildSlotView(slot);
    LayoutSlots();
}

CInsertFXContainer::CInsertFXContainer(const CInsertFXContainer& other)
    : CBaseViewContainer(other),
      CChunkListener(other.m_chunkInstance, true, false),
      m_creator(other.m_creator),
      m_slotWidth(other.m_slotWidth),
      m_slotHeight(other.m_slotHeight),
      m_spacing(other.m_spacing),
      m_effectsPerPage(other.m_effectsPerPage)
{
    // The copy builds slot views of its own rather than sharing the copied container's.
    removeAll(true);
    // Needed before the loop: without a skin element for its type, BuildSlotView leaves a slot
    // empty.
    std::copy(std::begin(other.m_effectElements), std::end(other.m_effectElements), std::begin(m_effectElements));
    for (int32_t slot = 0; slot < kSlots; ++slot)
        BuildSlotView(slot);
    LayoutSlots();
}

CInsertFXContainer::~CInsertFXContainer()
{
    // removeAll gives up the child list's references, the loop then the container's own.
    removeAll(true);
    for (int32_t slot = 0; slot < kSlots; ++slot)
        ReleaseSlotView(slot);
}

void CInsertFXContainer::ReleaseSlotView(int32_t slot)
{
    if (CView* v = m_slotViews[slot])
    {
        // The entry is cleared first, so code that runs during the removal finds the slot empty.
        // removeView drops the child list's reference, forget the one kept in m_slotViews.
        m_slotViews[slot] = nullptr;
        if (isChild(v))
            removeView(v, true);
        v->forget();
    }
}

void CInsertFXContainer::BuildSlotView(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return;
    // Releasing first lets one call both replace and clear: if the rack's slot is empty now, the
    // old view goes and nothing takes its place.
    ReleaseSlotView(slot);
    CEffectParameter* p = SlotParameter(m_chunkInstance, slot);
    const int32_t type = p ? p->GetIntValue() : 0;
    // Types outside the table (a newer or damaged preset) show as an empty slot.
    if (type < 1 || type >= kEffectTypes || !m_effectElements[type] || !m_creator)
        return;
    // p is not null here: a missing parameter gives type 0, which has already returned. getFrame()
    // is null until the container is attached, so m_frame serves until then.
    CView* view = m_creator->Instantiate(getFrame() ? getFrame() : m_frame, this, m_editor, p->GetEffectChunkInstance(),
                                         RootPreset(m_chunkInstance), m_hiRes, m_effectElements[type]);
    if (!view)
        return;
    m_slotViews[slot] = view;
    if (auto* c = dynamic_cast<CBaseViewContainer*>(view))
        c->Resize(m_slotWidth, m_slotHeight);
    // The first reference stays with m_slotViews. This second one goes to the child list, or is
    // given back if addView refuses the view.
    view->remember();
    if (!addView(view))
        view->forget();
}

// Takes the views out and adds them again from the top in slot order. Empty slots take no height:
// at height 64 and spacing 4, three views start at 0, 68 and 136, whichever slots they come from.
void CInsertFXContainer::LayoutSlots()
{
    removeAll(true);
    float y = 0.f;
    for (CView* view : m_slotViews)
    {
        if (!view)
            continue;
        float h = static_cast<float>(m_slotHeight);
        // Used only when the stored height is 0: a container 200 high with 3 effects per page
        // gives 66.67 - 1, cut to 65.
        if (m_slotHeight == 0)
            h = static_cast<float>(Trunc(getHeight() / static_cast<float>(m_effectsPerPage) - 1.f));
        const CRect& s = view->getViewSize();
        const CRect r(s.left, y, s.right, y + h);
        view->setViewSize(r, true);
        // VSTGUI keeps the mouse area apart from the view size, so it has to move along or clicks
        // would miss the view.
        view->setMouseableArea(r);
        view->remember();
        if (!addView(view))
            view->forget();
        y = y + h + static_cast<float>(m_spacing);
    }
    invalid();
}

// Searches the rack as it is now, whereas FindSlotOfView searches the chunks the views show; the
// two can differ while a slot changes.
int32_t CInsertFXContainer::FindSlot(CChunkInstance* node) const
{
    if (!node)
        return -1;
    for (int32_t slot = 0; slot < kSlots; ++slot)
        if (CEffectParameter* p = SlotParameter(m_chunkInstance, slot); p && p->GetEffectChunkInstance() == node)
            return slot;
    return -1;
}

int32_t CInsertFXContainer::FindSlotOfView(CChunkInstance* node) const
{
    if (!node)
        return -1;
    for (int32_t slot = 0; slot < kSlots; ++slot)
        if (auto* c = dynamic_cast<CBaseViewContainer*>(m_slotViews[slot]); c && c->GetChunkInstance() == node)
            return slot;
    return -1;
}

bool CInsertFXContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CInsertFXContainer") == 0) || CBaseViewContainer::isTypeOf(className);
}

void CInsertFXContainer::SetChunkInstance(CChunkInstance* rack)
{
    if (rack == m_chunkInstance)
        return;
    // The old views go before the switch because they belong to the old rack. m_chunkInstance is
    // set before the rebuild since BuildSlotView reads the slots from it; with a null rack every
    // slot stays empty.
    removeAll(true);
    for (int32_t slot = 0; slot < kSlots; ++slot)
        ReleaseSlotView(slot);
    SetChunk(rack);
    m_chunkInstance = rack;
    m_editor = rack ? EditorOf(rack) : nullptr;
    for (int32_t slot = 0; slot < kSlots; ++slot)
        BuildSlotView(slot);
    LayoutSlots();
}

void CInsertFXContainer::OnChildAdded(CChunkInstance* child)
{
    const int32_t slot = FindSlot(child);
    if (slot < 0)
        return;
    BuildSlotView(slot);
    LayoutSlots();
}

void CInsertFXContainer::OnChildRemoved(CChunkInstance* child)
{
    // The views are asked first, since the rack may no longer list the child. The rack lookup
    // covers a slot whose view is missing or is not a CBaseViewContainer.
    int32_t slot = FindSlotOfView(child);
    if (slot < 0)
        slot = FindSlot(child);
    if (slot < 0)
        return;
    ReleaseSlotView(slot);
    LayoutSlots();
}
