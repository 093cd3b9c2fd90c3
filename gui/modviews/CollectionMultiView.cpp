/*
 * Keeps a stack of pages in step with the children of one preset tree node. A page is built from
 * the template paired with the child's chunk type and is filed under the child's key, which is how
 * later steps find it again. BuildViews fills the pages in child order and starts listening last,
 * so OnChildAdded and OnChildRemoved deal with just the changes after that. Swapping the bound
 * node detaches the listener, drops the pages and builds anew. Two skin elements share this code
 * and differ in the configuration their builder passes.
 */
#include "gui/modviews/CollectionMultiView.h"

#include <cstring>
#include <new>

#include "foundation/Log.h"
#include "gui/framework/SkinServices.h"
#include "gui/modviews/MenuBuilder.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"

using namespace VSTGUI;

// The listener base starts without a node; BuildViews attaches it once the pages exist. A virtual
// call made here runs this class's BuildViews, not an override further down.
CCollectionMultiView::CCollectionMultiView(const CRect& size, CFrame* frame, CBaseEditor* editor, CChunkInstance* node,
                                           bool hiRes, int32_t anchors, int32_t horizontalScaling,
                                           int32_t verticalScaling, const char* name, const SConfig& config)
    : CMultiView(size, frame, editor, node, hiRes, anchors, horizontalScaling, verticalScaling, name),
      CChunkListener(nullptr, true, false),
      m_config(config),
      m_bound(node)
{
    if (m_bound)
        BuildViews();
}

CCollectionMultiView::~CCollectionMultiView()
{
    CChunkListener::SetChunk(nullptr);
}

bool CCollectionMultiView::isTypeOf(IdStringPtr className) const
{
    if (className && m_config.className && std::strcmp(className, m_config.className) == 0)
        return true;
    return CMultiView::isTypeOf(className);
}

bool CCollectionMultiView::Accepts(const CChunkInstance* child) const
{
    if (!child)
        return false;
    // A filter value other than kGenerators or kEffects, whatever the skin gave, lets every
    // non-null child through.
    const int group = ModuleGroupOf(child->GetChunkType());
    switch (m_config.filter)
    {
    case kGenerators: return group == kGroupOscillators || group == kGroupModulators;
    case kEffects: return group == kGroupFilters || group == kGroupWaveshapers || group == kGroupOperators;
    default: return true;
    }
}

CViewTemplate* CCollectionMultiView::TemplateFor(int chunkType) const
{
    // The two tables are parallel and the first match wins. The loop ends with the shorter one:
    // with three chunk types and two templates, the third type has no template and so gets no
    // page.
    for (size_t i = 0; i < m_config.chunkTypes.size() && i < m_config.templates.size(); ++i)
        if (m_config.chunkTypes[i] == chunkType)
            return m_config.templates[i];
    return nullptr;
}

CView* CCollectionMultiView::MakePage(CChunkInstance* child)
{
    CViewTemplate* t = child ? TemplateFor(child->GetChunkType()) : nullptr;
    if (!t)
        return nullptr;
    // getFrame() can be null while the view is not yet attached, as during construction, so the
    // frame handed to the constructor stands in.
    return t->Instantiate(getFrame() ? getFrame() : m_frame, this, EditorOf(child), child, m_config.preset, IsHiRes(),
                          nullptr);
}

void CCollectionMultiView::BuildViews()
{
    if (!m_bound)
        return;
    for (int i = 0; i < m_bound->GetChildCount(); ++i)
    {
        CChunkInstance* child = m_bound->GetChild(i);
        if (!Accepts(child))
            continue;
        if (CView* page = MakePage(child))
        {
            AddView(page, -1, child->GetKey());
            // Gives up our own reference; from here on the container's reference keeps the page
            // alive.
            page->forget();
        }
    }
    SelectView(0);
    // Attached after the loop so that no child is added twice, once by the loop and once by a
    // notification.
    CChunkListener::SetChunk(m_bound);
    invalid();
}

void CCollectionMultiView::OnChildAdded(CChunkInstance* child)
{
    if (!Accepts(child) || !m_bound)
        return;
    CView* page = MakePage(child);
    if (!page)
        return;
    // -1 appends. With children A, B and C, where B has no page and C is new, A counts and B does
    // not, so the position is 1; that equals the page count and becomes -1.
    int32_t position = -1;
    if (m_config.sortedInsert)
        position = FindSortedInsertIndex(child->GetKey());
    else
    {
        // Counted over the pages there are: children without a page do not move the new one past the end.
        position = 0;
        for (int i = 0; i < m_bound->GetChildCount(); ++i)
        {
            CChunkInstance* other = m_bound->GetChild(i);
            if (other == child)
                break;
            for (int32_t k = 0; k < GetPageCount(); ++k)
                if (other && std::strcmp(m_pages[size_t(k)]->name, other->GetKey()) == 0)
                {
                    ++position;
                    break;
                }
        }
        if (position >= GetPageCount())
            position = -1;
    }
    AddView(page, position, child->GetKey());
    page->forget();
    SelectViewByName(child->GetKey());
}

void CCollectionMultiView::OnChildRemoved(CChunkInstance* child)
{
    if (child)
        RemoveView(child->GetKey());
}

void CCollectionMultiView::ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk)
{
    if (oldChunk != m_bound)
    {
        CMultiView::ReplaceChunkInstance(oldChunk, newChunk);
        return;
    }
    // This order matters: RemoveAllViews detaches the listener while the old node is still bound.
    // With a null new node BuildViews returns at once, leaving no pages and no listener.
    RemoveAllViews();
    m_bound = newChunk;
    m_chunkInstance = newChunk;
    BuildViews();
}

void CCollectionMultiView::RemoveAllViews()
{
    // Detached first, so no child notification arrives while the pages are going away.
    CChunkListener::SetChunk(nullptr);
    CMultiView::RemoveAllViews();
}

void CCollectionMultiView::beforeDelete()
{
    RemoveAllViews();
    CMultiView::beforeDelete();
}

// ---- Builders ----------------------------------------------------------------------------------

namespace
{
template <bool Sources>
CView* BuildMultiView(const SElementRecord& r)
{
    CCollectionMultiView::SConfig config;
    // The config keeps this pointer without copying the text, so it has to be a string that
    // outlives the view, as a literal does.
    config.className = Sources ? "CModulationSourcesMultiView" : "CSynthModulesMultiView";
    config.sortedInsert = Sources;
    config.filter = Sources ? CCollectionMultiView::kAllChildren : r.Int("moduleFilter");
    config.preset = r.Pointer<CComplexMidiSynthPreset>("preset");
    // The record holds untyped pointers to CViewTemplateImpl. The cast goes back to that type
    // first, because the step to its base class may change the address.
    if (const SSkinValue* v = r.Find("templates"))
        for (const void* t : v->list)
            config.templates.push_back(static_cast<CViewTemplate*>(static_cast<CViewTemplateImpl*>(const_cast<void*>(t))));
    if (const SSkinValue* v = r.Find("templateChunkTypes"))
        config.chunkTypes = v->ints;
    auto* view = new (std::nothrow)
        CCollectionMultiView(r.rect, r.Pointer<CFrame>("frame"), r.editor, r.node, r.Bool("hiRes"), r.anchor,
                             r.horizontalScaling, r.verticalScaling, r.Text("id"), config);
    return view;
}
}  // namespace

void RegisterCollectionMultiViewBuilders()
{
    RegisterElementBuilder("CSynthModulesMultiView", SElementBuilder {BuildMultiView<false>, nullptr});
    RegisterElementBuilder("CModulationSourcesMultiView", SElementBuilder {BuildMultiView<true>, nullptr});
}
