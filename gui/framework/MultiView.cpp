/*
 * Shows one page at a time out of a list of views, chosen by index, by name or through a bound
 * control. A page's record holds one reference and the shown page has a second as the container's
 * child, so hiding a page does not destroy it. SelectView and valueChanged send the old page
 * "detached" before taking it down and the new one "attached" once it is up, and guard flags keep
 * the setValue calls they make from starting another change. Drawing covers the shown page alone,
 * while messages and resizing go through the whole list.
 */
#include "gui/framework/MultiView.h"

#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "gui/framework/BaseControl.h"
#include "presettree/ChunkInstance.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace VSTGUI;

namespace
{
// Cuts the name to fit and always ends it with a zero: "Filter" with a capacity of 4 becomes
// "Fil". A null name gives an empty string.
void CopyName(char* out, const char* name, size_t capacity)
{
    const size_t n = name ? std::min(std::strlen(name), capacity - 1) : 0;
    if (n)
        std::memcpy(out, name, n);
    out[n] = 0;
}

// Null and empty names both hash to 0, so unnamed pages match each other in the lookups below,
// which compare hashes and not text.
uint32_t NameHash(const char* name) { return name && name[0] ? HashString(name) : 0; }

// Controls that show which page is chosen by their value.
bool ShowsPageByValue(const CControl* c)
{
    return c->isTypeOf("CGroupButton") || c->isTypeOf("CTextButton") || c->isTypeOf("CUpDownButton");
}
}  // namespace

CMultiView::CMultiView(const CRect& size, CFrame* frame, CBaseEditor* editor, CChunkInstance* chunk, bool hiRes,
                       int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling, const char* name)
    : CBaseViewContainer(size, frame, editor, nullptr, nullptr, chunk, static_cast<int32_t>(size.getWidth()),
                         static_cast<int32_t>(size.getHeight()), hiRes, anchors, horizontalScaling, verticalScaling,
                         nullptr, 0)
{
    CopyName(m_viewName, name, sizeof(m_viewName));
    // Registration needs both an editor and a name; a nameless multi view cannot be looked up.
    if (editor && m_viewName[0])
        editor->RegisterView(m_viewName, this);
}

CMultiView::CMultiView(const CMultiView& other)
    : CBaseViewContainer(other),
      IControlListener(other),
      IRegisteredView(other),
      m_bindings(other.m_bindings),
      m_currentIndex(-1),
      m_currentControl(other.m_currentControl)
{
    // The toolkit copied the shown page as a child; a page is shown by one multi view only, so
    // the copy lists the same pages (each with a reference of its own) and shows none yet.
    removeAll(true);
    std::memcpy(m_viewName, other.m_viewName, sizeof(m_viewName));
    std::memcpy(m_currentName, other.m_currentName, sizeof(m_currentName));
    for (const auto& p : other.m_pages)
    {
        auto record = std::make_unique<SMultiViewPage>(*p);
        if (record->view)
            record->view->remember();
        m_pages.push_back(std::move(record));
    }
}

CMultiView::~CMultiView()
{
    if (m_registry && m_viewName[0])
        m_registry->UnregisterView(m_viewName);
    // Normally emptied by beforeDelete; a multi view destroyed without it still lets go of its pages.
    if (m_currentPage)
        HideChild(m_currentPage);
    for (auto& p : m_pages)
        if (p->view)
            p->view->forget();
    m_pages.clear();
}

// An index out of range gives null, which callers rely on: m_currentIndex is -1 while nothing is
// shown.
CView* CMultiView::GetPage(int32_t index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)]->view : nullptr;
}

// The reference taken here passes to the container, and removeView in HideChild gives it up again.
// When addView refuses the page it is returned at once, so the count stays balanced.
void CMultiView::ShowAsChild(CView* page)
{
    if (!page)
        return;
    page->remember();
    if (!addView(page))
        page->forget();
}

void CMultiView::HideChild(CView* page)
{
    if (page && isChild(page))
        removeView(page, true);  // drops the child's reference only; the record keeps the page
}

// Changes the one flag bit and leaves the control's other state flags alone. Controls not derived
// from CBaseControl are skipped.
void CMultiView::SetShownMark(CControl* control, bool state)
{
    if (auto* c = dynamic_cast<CBaseControl*>(control))
    {
        const int32_t flags = c->GetStateFlags();
        c->SetStateFlags(state ? (flags | CBaseControl::kStateShownPage) : (flags & ~CBaseControl::kStateShownPage));
    }
}

// Takes a reference for the record, which lasts until the page leaves the list. An index outside
// the list, such as the -1 from FindSortedInsertIndex, appends.
void CMultiView::AddView(CView* page, int32_t index, const char* name)
{
    if (!page)
        return;
    page->remember();
    auto record = std::make_unique<SMultiViewPage>();
    record->view = page;
    CopyName(record->name, name, sizeof(record->name));
    record->hash = NameHash(record->name);
    if (index >= 0 && index < GetPageCount())
    {
        m_pages.insert(m_pages.begin() + index, std::move(record));
        // Keeps the index on the page being shown: with page 2 shown, an insert at 1 moves it to
        // 3.
        if (m_currentIndex >= index)
            ++m_currentIndex;
    }
    else
        m_pages.push_back(std::move(record));
}

void CMultiView::RemoveView(const char* name)
{
    const uint32_t hash = NameHash(name);
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
    {
        if ((*it)->hash != hash)
            continue;
        CView* page = (*it)->view;
        m_pages.erase(it);
        if (page)
        {
            page->beforeDelete();
            page->forget();
        }
        return;
    }
}

// Expects the pages to be sorted by name already. With pages A, C, E the name B gives 1, C gives 1
// (in front of its equal), and E or F gives -1, which AddView takes as append.
int32_t CMultiView::FindSortedInsertIndex(const char* name) const
{
    if (m_pages.empty())
        return -1;
    const char* n = name ? name : "";
    if (std::strcmp(n, m_pages.back()->name) >= 0)
        return -1;
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (std::strcmp(m_pages[i]->name, n) >= 0)
            return static_cast<int32_t>(i);
    return -1;
}

// Reorders by moving the records, so no reference count changes. With pages A, B, C and the names
// C, A the result is C, A, B; if B was shown, its index goes from 1 to 2.
void CMultiView::SetViewOrder(const std::vector<const char*>& names)
{
    CView* shown = GetPage(m_currentIndex);
    std::vector<std::unique_ptr<SMultiViewPage>> ordered;
    for (const char* name : names)
    {
        const uint32_t hash = NameHash(name);
        // Records already moved out are null, so the test on p comes before its hash is read. A
        // name listed twice therefore picks the next page of that name, or none.
        auto it = std::find_if(m_pages.begin(), m_pages.end(), [&](const auto& p) { return p && p->hash == hash; });
        if (it != m_pages.end())
            ordered.push_back(std::move(*it));
    }
    // Pages the list does not name keep their order after the named ones.
    for (auto& p : m_pages)
        if (p)
            ordered.push_back(std::move(p));
    m_pages = std::move(ordered);
    // The index is found again by view pointer, since names may repeat.
    if (shown)
    {
        m_currentIndex = -1;
        for (size_t i = 0; i < m_pages.size(); ++i)
            if (m_pages[i]->view == shown)
                m_currentIndex = static_cast<int32_t>(i);
    }
}

void CMultiView::SelectView(int32_t index)
{
    if (m_selectGuard)
        return;
    m_selectGuard = true;
    // The order of the clamp matters for an empty list: max gives at least 0, then min with a
    // count of 0 gives -1, which the next test catches. With three pages, 7 becomes 2 and -4
    // becomes 0.
    index = std::min(std::max(index, 0), GetPageCount() - 1);
    if (index < 0)
    {
        // No pages: nothing to show.
        m_selectGuard = false;
        return;
    }
    CControl* newControl = nullptr;
    float x = 0.f;
    // The first binding for the page wins when several controls lead to it. Without one,
    // newControl stays null and x stays 0.
    for (const auto& b : m_bindings)
        if (b.page == index)
        {
            newControl = b.control;
            x = static_cast<float>(b.value);
            break;
        }
    CView* page = GetPage(index);
    const bool samePage = page == m_currentPage;
    if (m_currentControl && !(samePage && m_currentControl == newControl))
    {
        if (ShowsPageByValue(m_currentControl))
            m_currentControl->setValue(x);
        SetShownMark(m_currentControl, false);
    }
    if (!samePage)
    {
        // The old page gets its message while it is still attached; removeAll then drops the
        // child's reference and the record keeps the page alive.
        if (m_currentPage)
            m_currentPage->onMessage("detached");
        removeAll(true);
        CopyName(m_currentName, m_pages[static_cast<size_t>(index)]->name, sizeof(m_currentName));
        m_currentIndex = index;
        m_currentControl = newControl;
        m_currentPage = page;
        if (newControl)
        {
            // The value set here may call back into valueChanged, which returns at once because
            // m_selectGuard is still set.
            SetShownMark(newControl, true);
            if (ShowsPageByValue(newControl))
                newControl->setValue(x);
        }
        ShowAsChild(page);
        page->setVisible(true);
        page->onMessage("attached");
    }
    invalid();
    m_selectGuard = false;
}

// A name that matches no page selects page 0.
void CMultiView::SelectViewByName(const char* name)
{
    const uint32_t hash = NameHash(name);
    int32_t index = 0;
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->hash == hash)
        {
            index = static_cast<int32_t>(i);
            break;
        }
    SelectView(index);
}

void CMultiView::RemoveAllViews()
{
    if (!m_pages.empty() && m_currentIndex >= 0)
    {
        // The list may have been reordered since the page was shown, so the index is looked up
        // again by the remembered name before hiding.
        if (m_currentName[0])
        {
            const uint32_t hash = NameHash(m_currentName);
            m_currentIndex = -1;
            for (size_t i = 0; i < m_pages.size(); ++i)
                if (m_pages[i]->hash == hash)
                {
                    m_currentIndex = static_cast<int32_t>(i);
                    break;
                }
        }
        if (CView* shown = GetPage(m_currentIndex))
            HideChild(shown);
    }
    // Whatever is still a child is a page shown before a rebuild; it goes with its record.
    if (m_currentPage)
        HideChild(m_currentPage);
    // The records are moved to a local list first, so that code run by a page's destruction finds
    // this multi view already empty. The child's reference has gone by now, and forget gives up
    // the record's.
    std::vector<std::unique_ptr<SMultiViewPage>> pages = std::move(m_pages);
    m_pages.clear();
    for (auto& p : pages)
        if (p->view)
            p->view->forget();
    m_currentIndex = -1;
    m_currentPage = nullptr;
}

// The shown page should have two references, its record's and the child's, and a hidden page just
// one. Each mismatch is logged with the page's index, and the number of mismatches is returned.
int32_t CMultiView::CheckReferences() const
{
    int32_t errors = 0;
    for (size_t i = 0; i < m_pages.size(); ++i)
    {
        CView* v = m_pages[i]->view;
        if (!v)
            continue;
        const int32_t expected = static_cast<int32_t>(i) == m_currentIndex && v == m_currentPage ? 2 : 1;
        if (v->getNbReference() != expected)
        {
            ++errors;
            std::string line = "ERROR: incorrect reference for multiview: ";
            line += m_viewName;
            line += " item: ";
            line += std::to_string(i);
            LogLine(line.c_str(), LOG_ERROR);
        }
    }
    return errors;
}

void CMultiView::BindControl(CControl* control, int32_t value, int32_t page)
{
    // The list grows: a dropdown binds one entry per item, so long lists pass any fixed bound.
    m_bindings.push_back({control, value, page});
    // The first control bound counts as current before any page is chosen, so the first change has
    // a control to clear.
    if (m_bindings.size() == 1)
        m_currentControl = control;
}

void CMultiView::valueChanged(CControl* control)
{
    // setValue on bound controls can lead back here; both guards end such nested calls before they
    // touch the pages. Each return after this point has to clear m_changeGuard, or later changes
    // would be ignored.
    if (m_changeGuard || m_selectGuard || !control)
        return;
    m_changeGuard = true;
    if (!control->isTypeOf("CBaseControl"))
    {
        m_changeGuard = false;
        return;
    }
    const float v = control->getValue();
    CControl* newControl = nullptr;
    int32_t p = -1;
    float x = 0.f;
    if (control->isTypeOf("CUpDownButton"))
    {
        newControl = control;
        // An up/down button needs no binding, as its value is the page index: 2.0 means page 2.
        p = static_cast<int32_t>(v);
    }
    else
    {
        const bool anyValue = control->isTypeOf("CInsertDropdown");
        // Values are compared after cutting to whole numbers, so 1.9 matches a binding for 1. A
        // CInsertDropdown takes its first binding whatever its value. With no match p stays -1,
        // which is brought up to page 0 below.
        for (const auto& b : m_bindings)
            if (b.control == control && (anyValue || b.value == static_cast<int32_t>(v)))
            {
                newControl = b.control;
                p = b.page;
                x = static_cast<float>(b.value);
                break;
            }
    }
    // A control re-stating the page already shown (a refresh of every control after a load) leaves
    // the page as it is: taking it down would drop the keyboard focus and hover of its views.
    if (m_currentPage && newControl && newControl == m_currentControl &&
        m_currentPage == GetPage(std::clamp(p, 0, GetPageCount() - 1)))
    {
        m_changeGuard = false;
        return;
    }
    if (control->isTypeOf("CGroupButton") || control->isTypeOf("CTextButton"))
    {
        auto* base = dynamic_cast<CBaseControl*>(control);
        // Without a parameter behind the button, its value is copied to the other bound controls
        // here to keep them in step.
        if (base && !base->GetParameter())
            for (const auto& b : m_bindings)
                if (b.control != control && b.control)
                    b.control->setValue(v);
    }
    if (m_currentControl && m_currentControl != control)
    {
        if (ShowsPageByValue(m_currentControl))
            m_currentControl->setValue(x);
        SetShownMark(m_currentControl, false);
    }
    if (m_currentPage)
    {
        m_currentPage->onMessage("detached");
        HideChild(m_currentPage);
    }
    // With no pages p goes to 0 and then to -1, so GetPage gives null and nothing is attached.
    const int32_t count = GetPageCount();
    if (p < 0)
        p = 0;
    if (p >= count)
        p = count - 1;
    m_currentIndex = p;
    m_currentControl = newControl;
    m_currentPage = GetPage(p);
    if (m_currentPage)
    {
        CopyName(m_currentName, m_pages[static_cast<size_t>(p)]->name, sizeof(m_currentName));
        ShowAsChild(m_currentPage);
        m_currentPage->setVisible(true);
        m_currentPage->onMessage("attached");
    }
    if (newControl)
        SetShownMark(newControl, true);
    invalid();
    m_changeGuard = false;
}

void CMultiView::beforeDelete()
{
    // The registry must not keep a view that is going: the editor that maps the name to it (the
    // node's, or the one it registered with when it has no node) forgets it.
    if (m_registry && m_viewName[0])
        m_registry->UnregisterView(m_viewName);
    m_editor = nullptr;
    // Empties the list, which leaves the destructor no pages to release.
    RemoveAllViews();
}

bool CMultiView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CMultiView") == 0) || CBaseViewContainer::isTypeOf(className);
}

void CMultiView::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context)
        return;
    CRect oldClip;
    context->getClipRect(oldClip);
    // Clips the update to this view and the caller's clip in the parent's coordinates, then shifts
    // it to the page's. With the view at 100, 50, an update starting at 120, 60 starts at 20, 10
    // for the page.
    CRect area = updateRect;
    area.bound(m_size);
    area.bound(oldClip);
    CView* page = m_currentPage;
    if (page && !area.isEmpty())
    {
        CDrawContext::Transform t(*context, CGraphicsTransform().translate(m_size.left, m_size.top));
        CRect local = area;
        local.offset(-m_size.left, -m_size.top);
        if (page->isVisible() && page->checkUpdate(local))
        {
            CRect clip = page->getViewSize();
            clip.bound(local);
            if (!clip.isEmpty())
            {
                const float alpha = context->getGlobalAlpha();
                context->setClipRect(clip);
                // The page's alpha multiplies the one in force, so 0.5 within 0.5 draws at 0.25;
                // the old value is put back afterwards.
                context->setGlobalAlpha(alpha * page->getAlphaValue());
                page->drawRect(context, clip);
                context->setGlobalAlpha(alpha);
            }
        }
    }
    // The transform ended with the block above, so the old clip is restored in the coordinates it
    // was read in.
    context->setClipRect(oldClip);
    setDirty(false);
}

void CMultiView::onMessage(UTF8StringPtr message)
{
    CBaseViewContainer::onMessage(message);
    // The views are copied first because a message handler may change m_pages, which would
    // invalidate a loop running over it.
    std::vector<CView*> pages;
    for (const auto& p : m_pages)
        if (p->view)
            pages.push_back(p->view);
    for (CView* v : pages)
        v->onMessage(message);
}

// Goes over the page list and not the children, since hidden pages are not children and would keep
// the old chunk. Pages that are not CBaseViewContainer are skipped.
void CMultiView::ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk)
{
    for (const auto& p : m_pages)
        if (auto* c = dynamic_cast<CBaseViewContainer*>(p->view))
            c->ReplaceChunkInstance(oldChunk, newChunk);
}

void CMultiView::OnParentSizeChanged(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom, CView* parent)
{
    if (m_anchors == 0 && m_horizontalScaling == kScaleOff && m_verticalScaling == kScaleOff)
        return;
    const CRect old = m_size;
    CBaseViewContainer::OnParentSizeChanged(dLeft, dTop, dRight, dBottom, parent);
    if (m_size == old)
        return;
    const auto w = static_cast<int32_t>(getWidth()), h = static_cast<int32_t>(getHeight());
    // Hidden pages are resized too, so that each one already fits when it is next shown.
    // Containers go through Resize; other views keep their top left corner and take the new width
    // and height.
    for (const auto& p : m_pages)
    {
        if (auto* c = dynamic_cast<CBaseViewContainer*>(p->view))
            c->Resize(w, h);
        else if (p->view)
        {
            CRect r = p->view->getViewSize();
            p->view->setViewSize(r.setWidth(static_cast<CCoord>(w)).setHeight(static_cast<CCoord>(h)));
        }
    }
}
