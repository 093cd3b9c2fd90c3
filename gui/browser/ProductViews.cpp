/*
 * Draws news and product pictures and handles the mouse for them. Drawing drives the loading: a
 * view asks for its picture, which comes from its cache, else from a file, else a download is
 * queued and nothing is returned for now. The download carries a handle registered for the view,
 * and a later draw finds the file that arrived. Caches own the bitmaps, so the pointers passed
 * around in drawing are borrowed. Files that gave no bitmap are remembered by signature, and a
 * flag on the catalogue item keeps a queued picture from being requested again.
 */
#include "gui/browser/ProductViews.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "content/ProductCatalogue.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Hash.h"
#include "foundation/Text.h"
#include "gui/browser/BrowserHost.h"
#include "gui/browser/ProductPictures.h"
#include "gui/browser/ViewHandles.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"

using namespace VSTGUI;

// ---- Shared pieces ---------------------------------------------------------------------------

CPictureCache::~CPictureCache()
{
    for (auto& entry : m_pictures)
        if (entry.second)
            entry.second->forget();
}

// The returned pointer is borrowed: no reference is added, so a caller that keeps it beyond the
// cache's life must call remember itself.
CBitmap* CPictureCache::Find(uint64_t key) const
{
    auto it = m_pictures.find(key);
    return it == m_pictures.end() ? nullptr : it->second;
}

bool CPictureCache::HasFailed(uint64_t key, uint64_t signature) const
{
    auto it = m_failures.find(key);
    // A failure counts only for the exact signature noted with it. If a new download changes the
    // file's size or time, the signature differs and the file is decoded again.
    return it != m_failures.end() && it->second == signature;
}

void CPictureCache::Put(uint64_t key, CBitmap* bitmap)
{
    // A null bitmap is ignored rather than stored, so an existing picture under that key stays.
    if (!bitmap)
        return;
    CBitmap*& slot = m_pictures[key];
    // The replaced picture loses the cache's reference here, so a pointer obtained earlier from
    // Find may be invalid after this call.
    if (slot)
        slot->forget();
    slot = bitmap;
}

CDownloadHandle::~CDownloadHandle()
{
    // Withdrawing the handle ends the link between it and the view, so that a download finishing
    // later is not matched to a destroyed view.
    browserviews::WithdrawView(m_handle);
}

uint32_t CDownloadHandle::Get(CView* view, CBaseEditor* editor)
{
    // Registration happens at most once. If the editor has no browser host the handle stays 0, and
    // the next call looks for a host again.
    if (!m_handle)
        if (IPresetBrowserHost* host = FindBrowserHost(editor))
            m_handle = browserviews::RegisterView(view, host->GetBrowserViewRing());
    return m_handle;
}

namespace
{
CProductCatalogue* Catalogue(CBaseEditor* editor)
{
    IPresetBrowserHost* host = FindBrowserHost(editor);
    // A view outside a browser host falls back to the general catalogue. Either way the result may
    // be null, and callers check for it.
    return host ? host->GetBrowserCatalogue() : GetProductCatalogue(false);
}

uint32_t ProductKey(const char* code)
{
    // The hash ignores case, so "ABC" and "abc" share one cache entry, matching the file lookup
    // that also tries the lower-case name. A null code is hashed as an empty text.
    return HashStringNoCase(code ? code : "");
}

// The picture of a product: cached, else its file (drawn to size when a size is given), else
// the related product's; with neither, one download of its image link. Codes that are not plain
// file names name no file and start no download.
CBitmap* ProductPicture(CProduct* product, CPictureCache& cache, CDownloadHandle& download, CView* view,
                        CBaseEditor* editor, double size)
{
    const char* code = product ? product->GetProductCode() : nullptr;
    // Checking here covers both the file paths and the download target, since everything below
    // uses the same code.
    if (!code || !IsPlainProductCode(code))
        return nullptr;
    // Tries one code through cache, files and failure record, in that order. It is used first for
    // the product itself and then for its related product, each under its own key, so a related
    // picture is cached once however many products refer to it.
    auto load = [&](const char* c) -> CBitmap* {
        if (CBitmap* cached = cache.Find(ProductKey(c)))
            return cached;
        const std::vector<std::string> files = productpictures::ProductPictureFiles(c);
        const uint64_t signature = productpictures::FilesSignature(files);
        // A signature of 0 means there is no file yet. That is not noted as a failure, so a file
        // that arrives later is picked up at the next draw.
        if (!signature || cache.HasFailed(ProductKey(c), signature))
            return nullptr;
        CBitmap* loaded = productpictures::LoadPicture(files, 1.0);
        if (loaded && size > 0)
        {
            // The size is not part of the cache key, so a cache must be used with one size only.
            // CProductListbox always passes its tile picture size and CProductImageList always
            // passes 0, which keeps the picture as loaded.
            CBitmap* drawn = productpictures::RenderPicture(loaded, view ? view->getFrame() : nullptr, size, size, 1.0);
            // The full-size picture is released whether or not rendering worked. If it failed,
            // drawn is null and the case is noted as a failure below.
            loaded->forget();
            loaded = drawn;
        }
        if (!loaded)
        {
            cache.NoteFailure(ProductKey(c), signature);
            return nullptr;
        }
        // The reference passes to the cache; the pointer returned next is borrowed from it.
        cache.Put(ProductKey(c), loaded);
        return loaded;
    };
    if (CBitmap* picture = load(code))
        return picture;
    const char* related = product->GetRelatedProduct();
    // A related picture that loads ends the search, so no download of the product's own image is
    // started while the related one is available.
    if (related && *related && IsPlainProductCode(related))
        if (CBitmap* picture = load(related))
            return picture;
    const char* link = product->GetImageLink();
    // The requested flag sits on the product, so several views showing it share one request. While
    // other transfers run nothing is queued, and a later draw tries again.
    if (!product->IsImageRequested() && link && *link && !productpictures::TransfersPending())
    {
        const uint32_t handle = download.Get(view, editor);
        // The flag is set only once the client has accepted the job. With no handle or a refused
        // job it stays clear, so the next draw may ask again.
        if (handle && productpictures::QueuePictureDownload(link, productpictures::ProductDownloadTarget(code), handle))
            product->SetImageRequested(true);
    }
    return nullptr;
}
}  // namespace

// ---- News picture ----------------------------------------------------------------------------

CProductNewsImageView::CProductNewsImageView(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                             CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkin* skin,
                                             bool hiRes)
    : CBaseControl(rect, editor, nullptr, parameter, preset, node, nullptr, nullptr, nullptr, false, 0),
      m_skin(skin),
      m_hiRes(hiRes)
{
}

// The cache and the download handle are not taken over: the copy starts with an empty cache and
// registers its own handle when it first needs a download.
CProductNewsImageView::CProductNewsImageView(const CProductNewsImageView& other)
    : CBaseControl(other), m_newsId(other.m_newsId), m_skin(other.m_skin), m_hiRes(other.m_hiRes)
{
}

bool CProductNewsImageView::isTypeOf(IdStringPtr className) const
{
    // A null class name matches nothing here and goes on to the base class.
    return (className && std::strcmp(className, "CProductNewsImageView") == 0) || CBaseControl::isTypeOf(className);
}

void CProductNewsImageView::setValue(float value)
{
    if (value == getValue())
        return;
    CBaseControl::setValue(value);
    // The control's value is the news id, cut to a whole number: 12.0 selects item 12. The picture
    // itself is looked up at the next draw.
    m_newsId = int(value);
    invalid();
}

CBitmap* CProductNewsImageView::GetPicture(int id)
{
    // Going through uint32_t first keeps a negative id from being sign-extended: -1 becomes the
    // key 4294967295.
    if (CBitmap* cached = m_cache->Find(uint64_t(uint32_t(id))))
        return cached;
    CProductCatalogue* catalogue = Catalogue(GetRootEditor());
    CNewsItem* item = catalogue ? catalogue->FindNewsItem(id) : nullptr;
    if (!item)
        return nullptr;
    // The scale applies both to reading the file and to rendering. With hiRes a view 100 units
    // wide gets a bitmap 200 pixels wide, still 100 units in drawing.
    const double scale = m_hiRes ? 2.0 : 1.0;
    const std::vector<std::string> files = productpictures::NewsPictureFiles(id);
    const uint64_t signature = productpictures::FilesSignature(files);
    // The same files have already failed, so neither decoding nor a download is attempted until
    // one of them changes.
    if (signature && m_cache->HasFailed(uint64_t(uint32_t(id)), signature))
        return nullptr;
    if (CBitmap* loaded = signature ? productpictures::LoadPicture(files, scale) : nullptr)
    {
        // The picture is rendered at the view's present size and cached that way, so later draws
        // need no scaling. The key holds only the id, not the size.
        CBitmap* drawn = productpictures::RenderPicture(loaded, getFrame(), getViewSize().getWidth(),
                                                        getViewSize().getHeight(), scale);
        loaded->forget();
        if (drawn)
        {
            m_cache->Put(uint64_t(uint32_t(id)), drawn);
            return drawn;
        }
    }
    // Reached with a non-zero signature only when loading or rendering gave nothing, because
    // success has returned above.
    if (signature)
        m_cache->NoteFailure(uint64_t(uint32_t(id)), signature);
    const char* link = item->GetImageLink();
    if (item->IsImageRequested() || !link || !*link || productpictures::TransfersPending())
        return nullptr;
    const uint32_t handle = m_download.Get(this, GetRootEditor());
    // As with products, the item is marked only after the job was accepted, so a refusal leaves it
    // open for another try.
    if (handle && productpictures::QueuePictureDownload(link, productpictures::NewsDownloadTarget(id), handle))
        item->SetImageRequested(true);
    return nullptr;
}

void CProductNewsImageView::draw(CDrawContext* context)
{
    if (CBitmap* picture = GetPicture(m_newsId))
        context->drawBitmap(picture, getViewSize(), CPoint(0, 0), 1.0f);
    setDirty(false);
}

CMouseEventResult CProductNewsImageView::onMouseDown(CPoint&, const CButtonState& buttons)
{
    // The click is passed on with just the mouse button bits; modifier keys are masked out.
    NotifyClick(buttons & kButtonMask, nullptr);
    return kMouseEventHandled;
}

// ---- One product of a list with arrows -------------------------------------------------------

CProductImageList::CProductImageList(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                     CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                                     const SProductImageListLook& look)
    : CBaseControl(rect, editor, image, parameter, preset, node, nullptr, nullptr, nullptr, false, 0), m_look(look)
{
}

// The copy shares the picture cache through the shared pointer, but has its own download handle
// and starts with the mouse outside. The product pointers are copied as they are; the list does
// not own the products.
CProductImageList::CProductImageList(const CProductImageList& other)
    : CBaseControl(other),
      m_products(other.m_products),
      m_index(other.m_index),
      m_cache(other.m_cache),
      m_look(other.m_look)
{
}

bool CProductImageList::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CProductImageList") == 0) || CBaseControl::isTypeOf(className);
}

void CProductImageList::SetProductList(const std::vector<CProduct*>& products, int index)
{
    m_products = products;
    if (m_products.empty())
    {
        m_index = -1;
        setMin(0.0f);
        setMax(0.0f);
        // The base version is called because the override would set m_index to 0 for a changed
        // value, and an empty list must keep -1.
        CBaseControl::setValue(0.0f);
    }
    else
    {
        m_index = index;
        setMin(0.0f);
        // The control's value is an index into the list, so three products give the range 0 to 2.
        setMax(float(m_products.size() - 1));
        CBaseControl::setValue(float(index));
    }
    invalid();
}

void CProductImageList::setValue(float value)
{
    if (value == getValue())
        return;
    CBaseControl::setValue(value);
    m_index = int(value);
    invalid();
}

CBitmap* CProductImageList::GetPicture(CProduct* product)
{
    // Size 0 keeps the loaded picture unscaled, because draw fits it to the view each time.
    return ProductPicture(product, *m_cache, m_download, this, GetRootEditor(), 0.0);
}

// Places the two arrow strips at the view's full height and centres a symbol in each. An arrow
// image sets its own width and height, and the configured sizes serve only without one. For a view
// from 0 to 101 and an arrow 20 high, the middle is 50.5, so the symbol runs from 40 to 60.
void CProductImageList::Layout()
{
    const CRect& v = getViewSize();
    const double leftWidth = m_look.leftArrow ? m_look.leftArrow->GetFrameWidth() : m_look.arrowWidth;
    const double rightWidth = m_look.rightArrow ? m_look.rightArrow->GetFrameWidth() : m_look.arrowWidth;
    const double leftHeight = m_look.leftArrow ? m_look.leftArrow->GetFrameHeight() : m_look.arrowHeight;
    const double rightHeight = m_look.rightArrow ? m_look.rightArrow->GetFrameHeight() : m_look.arrowHeight;
    m_leftRect = CRect(v.left, v.top, v.left + leftWidth, v.bottom);
    m_rightRect = CRect(v.right - rightWidth, v.top, v.right, v.bottom);
    const double middle = v.top + v.getHeight() / 2;
    m_leftSymbol = CRect(m_leftRect.left + 2, std::trunc(middle - leftHeight / 2), m_leftRect.right - 2,
                         std::trunc(middle - leftHeight / 2) + leftHeight);
    m_rightSymbol = CRect(m_rightRect.left + 2, std::trunc(middle - rightHeight / 2), m_rightRect.right - 2,
                          std::trunc(middle - rightHeight / 2) + rightHeight);
}

void CProductImageList::draw(CDrawContext* context)
{
    Layout();
    const CRect& v = getViewSize();
    if (m_look.backStyle)
        m_look.backStyle->Draw(context, v, nullptr, false, 0, 0.f, 0.f, false, false);
    // The index can come from setValue or SetProductList unchecked, so it is tested here before
    // the list is accessed.
    if (m_index >= 0 && m_index < int(m_products.size()))
        if (CBitmap* picture = GetPicture(m_products[size_t(m_index)]))
        {
            // The picture fills the largest centred square: in a view of 200 by 100 the side is
            // 100, placed 50 from the left and 0 from the top.
            const double side = std::min(v.getWidth(), v.getHeight());
            const double left = std::trunc(v.left + (v.getWidth() - side) / 2);
            const double top = std::trunc(v.top + (v.getHeight() - side) / 2);
            context->drawBitmapScaled(picture, CRect(left, top, left + side, top + side), 1.0f);
        }
    // The arrows come after the picture so that they lie over it, and only while the mouse is
    // inside.
    if (m_mouseInside)
    {
        CColor back = m_look.arrowBackColor, fore = m_look.arrowForeColor;
        // The alphas replace whatever the skin's colours carry, so the strips and symbols are
        // see-through in every skin: 96 and 128 of 255.
        back.alpha = 96;
        fore.alpha = 128;
        context->setFillColor(back);
        context->drawRect(m_leftRect, kDrawFilled);
        context->drawRect(m_rightRect, kDrawFilled);
        context->setLineWidth(m_look.lineWidth);
        context->setFrameColor(fore);
        context->setFillColor(fore);
        if (m_look.leftArrow)
            m_look.leftArrow->Draw(context, m_leftSymbol.getTopLeft(), 0, 1.0f);
        else
            DrawSymbol(context, m_leftSymbol, "&<");
        if (m_look.rightArrow)
            m_look.rightArrow->Draw(context, m_rightSymbol.getTopLeft(), 0, 1.0f);
        else
            DrawSymbol(context, m_rightSymbol, "&>");
    }
    setDirty(false);
}

CMouseEventResult CProductImageList::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventHandled;
    // The rectangles are computed again before the hit test, so a click works on the current view
    // size even before a draw.
    Layout();
    const float low = getMin(), high = getMax();
    if (m_leftRect.pointInside(where))
    {
        float value = getValue() - 1.0f;
        // Stepping wraps around: with three products, left from 0 gives -1, which is below the
        // minimum, and becomes 2. On the other side, right from 2 gives 3 and becomes 0.
        if (value < low)
            value = high;
        CBaseControl::setValue(value);
        // The base setValue bypasses this class's override, so the index has to follow by hand,
        // and before NotifyValueChanged, so that a listener reads the new one.
        m_index = int(value);
        NotifyValueChanged();
    }
    else if (m_rightRect.pointInside(where))
    {
        float value = getValue() + 1.0f;
        if (value > high)
            value = 0.0f;
        CBaseControl::setValue(value);
        m_index = int(value);
        NotifyValueChanged();
    }
    else
    {
        // A click on the picture itself hides the arrows until the mouse enters again, then
        // reports a plain click instead of a value change.
        m_mouseInside = false;
        NotifyClick(buttons & kButtonMask, nullptr);
    }
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CProductImageList::onMouseEntered(CPoint&, const CButtonState&)
{
    m_mouseInside = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CProductImageList::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    invalid();
    return kMouseEventHandled;
}

// ---- The product tiles -----------------------------------------------------------------------

CProductListbox::CProductListbox(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                                 SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                                 CMyImageList* image, int32_t columns, const CColor& separatorColor,
                                 CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle,
                                 CSkinStyleImpl* selectedItemStyle, CSkinStyleImpl* scrollBarStyle,
                                 CMyImageList* itemImage, int32_t productImageSize, int32_t productNameTextHeight,
                                 const char* tooltipTitle, const char* tooltipText, const char* name)
    : CListbox(rect, editor, parameter, preset, node, itemHeight, itemSpacing, scrollBarWidth, scrollBarSpacing, image,
               0, 0, columns, false, separatorColor, backStyle, itemStyle, selectedItemStyle, selectedItemStyle,
               scrollBarStyle, false, false, tooltipTitle, tooltipText, name),
      m_productImageSize(std::max(1, productImageSize)),
      m_productNameTextHeight(std::max(0, productNameTextHeight)),
      m_itemImage(itemImage)
{
    // Two rows of tiles.
    m_visibleRows = 2;
    // The row count is fixed at two, so three columns show six tiles at a time.
    m_visibleCount = 2 * m_columns;
    UpdateScrollbar();
}

// The picture cache is shared with the original, so the copy does not decode the same files again,
// while the download handle is its own.
CProductListbox::CProductListbox(const CProductListbox& other)
    : CListbox(other),
      m_productImageSize(other.m_productImageSize),
      m_productNameTextHeight(other.m_productNameTextHeight),
      m_itemImage(other.m_itemImage),
      m_cache(other.m_cache)
{
    for (size_t i = 0; i < m_items.size() && i < other.m_items.size(); ++i)
        StrCopy(static_cast<SProductListboxItem*>(m_items[i].get())->code,
                static_cast<const SProductListboxItem*>(other.m_items[i].get())->code, 63);
}

bool CProductListbox::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CProductListbox") == 0) || CListbox::isTypeOf(className);
}

// Creates the larger item type that has room for a product code. The casts to SProductListboxItem
// in this class depend on it, so items must be made through this method.
std::unique_ptr<SListboxItem> CProductListbox::CreateItem(const char* text, int64_t data)
{
    auto item = std::make_unique<SProductListboxItem>();
    item->data = data;
    StrCopy(item->text, text ? text : "", 127);
    return item;
}

void CProductListbox::AddProductItem(const char* name, int64_t id, const CProduct* product)
{
    auto item = CreateItem(name, id);
    const char* code = product ? product->GetProductCode() : nullptr;
    // Only the code is kept, not the product pointer, so the item does not depend on how long the
    // product lives. Without a product or code it is an empty text, and 63 leaves room for the
    // terminator in the 64-byte field.
    StrCopy(static_cast<SProductListboxItem*>(item.get())->code, code ? code : "", 63);
    m_items.push_back(std::move(item));
    UpdateScrollbar();
    invalid();
}

const char* CProductListbox::GetItemCode(int index) const
{
    const auto* item = static_cast<const SProductListboxItem*>(GetItem(index));
    // The pointer leads into the item itself and is valid only as long as that item exists; a
    // missing item gives null.
    return item ? item->code : nullptr;
}

CBitmap* CProductListbox::GetPicture(CProduct* product)
{
    // The constructor holds the size at 1 or more, so the picture is rendered to the tile size and
    // never takes the unscaled path that 0 stands for.
    return ProductPicture(product, *m_cache, m_download, this, GetRootEditor(), m_productImageSize);
}

void CProductListbox::DrawItem(CDrawContext* context, const CRect& rect, int32_t index)
{
    const auto* item = static_cast<const SProductListboxItem*>(GetItem(index));
    CSkinStyleImpl* style = item && item->selected ? m_selectedItemStyle : m_itemStyle;
    // This return lies before the catalogue lock, so no path leaves the method with the lock still
    // held.
    if (!item || !style)
        return;
    const double r = std::trunc(style->GetTopLeftRadius());
    const double spacing = GetSkinMacroInt(m_itemSpacing, 0, true);
    // With a cell from 0 to 120, spacing 10 and corner radius 5, the inner area runs from 5 to
    // 105: the radius is kept clear on both sides and the spacing on the right.
    const double innerLeft = rect.left + r, innerRight = rect.right - spacing - r;
    char name[128] = {};
    CBitmap* picture = nullptr;
    // The lock spans the lookup, the copying of the name and the picture request, because all
    // three use the product. After the unlock only the local name and the bitmap held by the cache
    // are used.
    CProductCatalogue::Lock();
    CProductCatalogue* catalogue = Catalogue(GetRootEditor());
    if (CProduct* product = catalogue ? catalogue->FindProduct(item->code) : nullptr)
    {
        // The catalogue's name takes precedence over the text stored with the item, which serves
        // when the product has no name or is no longer found.
        StrCopy(name, product->GetName() ? product->GetName() : item->text, 127);
        picture = GetPicture(product);
    }
    else
        StrCopy(name, item->text, 127);
    CProductCatalogue::Unlock();
    // The cell's width includes the spacing before the next column: the tile keeps clear of it.
    const CRect tile(rect.left, rect.top, rect.right - spacing, rect.bottom);
    style->Draw(context, tile, nullptr, false, 0, 0.f, 0.f, false, false);
    const double nameTop = rect.top + r + spacing;
    if (style->GetFont())
        context->setFont(style->GetFont());
    // The font has to be set before this call, since the text is measured with the context's
    // current font to decide where it is cut.
    const std::string shown = FitTextWithEllipsis(context, name, std::floor(innerRight - innerLeft));
    style->DrawText(context, CRect(innerLeft, nameTop, innerRight, nameTop + m_productNameTextHeight), shown.c_str(), 1,
                    1.0f, 0);
    const double size = m_productImageSize;
    // The picture is centred between the inner edges: with an area from 5 to 105 and a size of 80,
    // it starts at 15.
    const double left = std::trunc(innerLeft + (innerRight - innerLeft - size) / 2);
    // One spacing lies above the name and one below it. With radius 5, spacing 10 and a name
    // height of 20, the name takes 15 to 35 from the cell's top and the picture starts at 45.
    const double top = rect.top + r + m_productNameTextHeight + 2 * spacing;
    // The cached bitmap already has the tile's size, so it is drawn unscaled. Until there is one,
    // the first frame of the item image stands in, if the skin names one.
    if (picture)
        context->drawBitmap(picture, CRect(left, top, left + size, top + size), CPoint(0, 0), 1.0f);
    else if (m_itemImage)
        m_itemImage->Draw(context, CPoint(left, top), 0, 1.0f);
}
