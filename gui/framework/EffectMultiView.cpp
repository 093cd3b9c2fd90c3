/*
 * Keeps six pages in step with the six slots of an effect rack, with page index and slot index the
 * same number throughout. BuildPages makes the whole set from the rack's slot parameters; after
 * that the nested listener forwards rack events, which replace a single page or swap two. The page
 * records, the current index and the current page are shared by all these paths and have to agree
 * whenever one returns. Changing to another rack node tears everything down first, while the old
 * node is still known, and then builds again.
 */
#include "gui/framework/EffectMultiView.h"

#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ParameterKinds.h"

#include <algorithm>
#include <utility>

using namespace VSTGUI;

namespace
{
// Gives null when the node is null or is not an effect rack, since dynamic_cast yields null in
// both cases. Callers then treat the slot as type 0.
CEffectParameter* SlotParameter(CChunkInstance* rack, int32_t slot)
{
    auto* r = dynamic_cast<CEffectRackChunkInstance*>(rack);
    return r ? r->GetSlot(slot) : nullptr;
}

// Slot of an effect node by its key "i1" to "i6"; -1 for any other key.
int32_t SlotOfKey(const char* key)
{
    // The tests run left to right and stop at the first mismatch, so a short key is not read past
    // its terminator. "i3" gives slot 2, "i" fails at its second character and "i12" at its third.
    if (!key || key[0] != 'i' || key[1] < '1' || key[1] > '6' || key[2] != 0)
        return -1;
    return key[1] - '1';
}
}  // namespace

CFXMultiView::CFXMultiView(const CRect& size, CFrame* frame, CBaseEditor* editor, CChunkInstance* rack, bool hiRes,
                           int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling, const char* name,
                           CViewTemplate* const* templates, int32_t templateCount, CComplexMidiSynthPreset* preset)
    : CMultiView(size, frame, editor, rack, hiRes, anchors, horizontalScaling, verticalScaling, name),
      m_listener(this, rack),
      m_templateCount(std::clamp(templateCount, 0, kEffectTypes)),
      m_preset(preset)
{
    // Entries past the count stay null, and BuildPage falls back to template 0 for them. A count
    // of 20 has already been clamped to 16, so the copy cannot run past m_templates.
    for (int32_t i = 0; i < m_templateCount && templates; ++i)
        m_templates[i] = templates[i];
    // BuildPages is virtual, but a call from the constructor reaches this class's version and not
    // a derived override.
    if (rack)
        BuildPages();
}

// The listener member leaves its node's editor as it is destroyed.
CFXMultiView::~CFXMultiView() = default;

int32_t CFXMultiView::SlotType(int32_t slot) const
{
    CEffectParameter* p = SlotParameter(m_chunkInstance, slot);
    return p ? p->GetIntValue() : 0;
}

CView* CFXMultiView::BuildPage(int32_t effectType, CChunkInstance* node, CBaseEditor* editor)
{
    // A type beyond the table (a newer preset, a damaged file) shows as an empty slot.
    if (effectType < 0 || effectType >= m_templateCount)
        effectType = 0;
    // With ten templates, type 12 has just become 0; type 3 with a null entry ends at template 0
    // as well.
    CViewTemplate* t = m_templates[effectType] ? m_templates[effectType] : m_templates[0];
    // getFrame() is null until the view is attached to a frame, so m_frame stands in for pages
    // built during construction.
    CView* page = t ? t->Instantiate(getFrame() ? getFrame() : m_frame, this, editor, node, m_preset, m_hiRes, nullptr)
                    : nullptr;
    // Without any template the slot still gets a page, so pages and slots stay aligned.
    if (!page)
        page = new CViewContainer(CRect(0, 0, getWidth(), getHeight()));
    return page;
}

void CFXMultiView::BuildPages()
{
    // Empty slots get a page too. Skipping them would shift the later pages and break the slot
    // indexing in ReplaceSlotPage and OnNotify.
    for (int32_t slot = 0; slot < kSlots; ++slot)
    {
        CEffectParameter* p = SlotParameter(m_chunkInstance, slot);
        CChunkInstance* effect = p ? p->GetEffectChunkInstance() : nullptr;
        // The fallback to the rack only decides which editor is used; the page itself is still
        // built for the effect, which is null for an empty slot.
        CChunkInstance* node = effect ? effect : m_chunkInstance;
        CBaseEditor* editor = node ? EditorOf(node) : nullptr;
        CView* page = BuildPage(p ? p->GetIntValue() : 0, effect, editor);
        AddView(page, -1, nullptr);
        // Gives up the builder's reference, leaving the page to the one its record holds.
        page->forget();
    }
    SelectView(0);
    m_listeningEditor = m_chunkInstance ? EditorOf(m_chunkInstance) : nullptr;
    // SetChunk is for a listener that sits on another node. When it is already on this one, for
    // instance after RemoveAllViews took it off the editor, it only has to be entered with the
    // editor again.
    if (m_listener.GetListenedChunk() != m_chunkInstance)
        m_listener.SetChunk(m_chunkInstance);
    else if (m_listeningEditor)
        m_listeningEditor->AddListener(&m_listener, true, false);
}

// Takes over the caller's reference to the page on every path: a page for an invalid slot is
// released here, so callers never clean up after a refusal.
void CFXMultiView::ReplaceSlotPage(int32_t slot, CView* page)
{
    if (slot < 0 || slot >= GetPageCount() || !page)
    {
        if (page)
            page->forget();
        return;
    }
    SMultiViewPage& record = *m_pages[static_cast<size_t>(slot)];
    CView* old = record.view;
    record.view = page;  // takes the builder's reference
    // Only the page on show needs the child views changed; for a hidden slot, exchanging the
    // record's pointer is enough.
    if (slot == m_currentIndex && old == m_currentPage)
    {
        HideChild(old);
        m_currentPage = page;
        ShowAsChild(page);
        page->setVisible(true);
    }
    // Released last, so that HideChild above still works on a live view.
    if (old)
        old->forget();
}

void CFXMultiView::OnChildAdded(CChunkInstance* child)
{
    const int32_t slot = child ? SlotOfKey(child->GetKey()) : -1;
    if (slot < 0)
        return;
    ReplaceSlotPage(slot, BuildPage(SlotType(slot), child, EditorOf(child)));
}

void CFXMultiView::OnChildRemoved(CChunkInstance* child)
{
    const int32_t slot = child ? SlotOfKey(child->GetKey()) : -1;
    if (slot < 0)
        return;
    // The empty slot's page belongs to the rack, not to the effect that is leaving.
    ReplaceSlotPage(slot, BuildPage(0, nullptr, m_chunkInstance ? EditorOf(m_chunkInstance) : nullptr));
}

// Follows two slots trading places by swapping their views, with no page rebuilt. The current
// index stays put: with slot 1 on show, swapping 1 and 4 brings up the page that was at 4, and the
// index remains 1.
void CFXMultiView::OnNotify(int32_t a, int32_t b)
{
    const int32_t count = GetPageCount();
    if (a < 0 || b < 0 || a >= count || b >= count || a == b)
        return;
    CView* pageA = m_pages[static_cast<size_t>(a)]->view;
    CView* pageB = m_pages[static_cast<size_t>(b)]->view;
    CView* shownNext = nullptr;
    if (a == m_currentIndex)
        shownNext = pageB;
    else if (b == m_currentIndex)
        shownNext = pageA;
    if (shownNext && m_currentPage)
    {
        HideChild(m_currentPage);
        m_currentPage = shownNext;
        ShowAsChild(shownNext);
        shownNext->setVisible(true);
    }
    std::swap(m_pages[static_cast<size_t>(a)]->view, m_pages[static_cast<size_t>(b)]->view);
}

void CFXMultiView::RemoveAllViews()
{
    // The editor is looked up from the current node, so this has to run before m_chunkInstance
    // changes.
    m_listeningEditor = m_chunkInstance ? EditorOf(m_chunkInstance) : nullptr;
    if (m_listeningEditor)
        m_listeningEditor->RemoveListener(&m_listener);
    m_listeningEditor = nullptr;
    CMultiView::RemoveAllViews();
}

// VSTGUI calls this when the last reference goes, before any destructor runs, so the pages and the
// listener entry are dropped while the object is still whole.
void CFXMultiView::beforeDelete() { RemoveAllViews(); }

void CFXMultiView::ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk)
{
    if (oldChunk != m_chunkInstance)
        return;
    // Has to come before the assignment below, because RemoveAllViews finds the editor to leave
    // through the old node.
    RemoveAllViews();
    m_chunkInstance = newChunk;
    // BuildPages moves the listener to the new node; without a new node nothing else would take it
    // off the old one.
    if (newChunk)
        BuildPages();
    else
        m_listener.SetChunk(nullptr);
}
