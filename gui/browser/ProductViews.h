// The pictures of the news and product pages: one news item's picture chosen by the control's
// value, one product of a list with arrows to step through it, and the product list drawn as
// tiles (name above picture). Pictures load from the shipped or downloaded PNG files; a missing
// one is downloaded once, and its redraw reaches the view through its handle on the editor's
// ring (ViewHandles.h), never through the view's address.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gui/controls/Listbox.h"
#include "gui/framework/BaseControl.h"

class CMyImageList;
class CProduct;
class CSkin;
class CSkinStyleImpl;

// Pictures by key, each holding one reference; shared by copies of a view.
class CPictureCache
{
public:
    CPictureCache() = default;
    ~CPictureCache();
    CPictureCache(const CPictureCache&) = delete;
    CPictureCache& operator=(const CPictureCache&) = delete;
    VSTGUI::CBitmap* Find(uint64_t key) const;
    // Takes over the caller's reference.
    void Put(uint64_t key, VSTGUI::CBitmap* bitmap);
    int GetCount() const { return int(m_pictures.size()); }
    // A picture whose files (by their signature) gave no bitmap is not decoded again at every draw.
    bool HasFailed(uint64_t key, uint64_t signature) const;
    void NoteFailure(uint64_t key, uint64_t signature) { m_failures[key] = signature; }

private:
    std::map<uint64_t, VSTGUI::CBitmap*> m_pictures;
    std::map<uint64_t, uint64_t> m_failures;
};

// The handle a view waits on for its downloads, registered at the first download and withdrawn
// with the view.
class CDownloadHandle
{
public:
    CDownloadHandle() = default;
    ~CDownloadHandle();
    CDownloadHandle(const CDownloadHandle&) = delete;
    CDownloadHandle& operator=(const CDownloadHandle&) = delete;
    // 0 when the view has no editor ring to be redrawn through.
    uint32_t Get(VSTGUI::CView* view, CBaseEditor* editor);
    uint32_t Peek() const { return m_handle; }

private:
    uint32_t m_handle = 0;
};

class CProductNewsImageView : public CBaseControl
{
public:
    CProductNewsImageView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                          CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkin* skin, bool hiRes);
    CProductNewsImageView(const CProductNewsImageView& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CProductNewsImageView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;

    int GetNewsId() const { return m_newsId; }
    // The picture of a news item (cached, loaded or, once, downloaded); null while there is none.
    VSTGUI::CBitmap* GetPicture(int id);
    uint32_t GetDownloadHandle() const { return m_download.Peek(); }

private:
    std::shared_ptr<CPictureCache> m_cache = std::make_shared<CPictureCache>();
    CDownloadHandle m_download;
    int m_newsId = -1;
    CSkin* m_skin = nullptr;
    bool m_hiRes = false;
};

struct SProductImageListLook
{
    CSkinStyleImpl* backStyle = nullptr;
    CMyImageList* leftArrow = nullptr;
    CMyImageList* rightArrow = nullptr;
    int32_t arrowWidth = 0;
    int32_t arrowHeight = 0;
    float lineWidth = 1.0f;
    VSTGUI::CColor arrowBackColor {0, 0, 0, 255};
    VSTGUI::CColor arrowForeColor {255, 255, 255, 255};
};

class CProductImageList : public CBaseControl
{
public:
    CProductImageList(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                      CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                      const SProductImageListLook& look);
    CProductImageList(const CProductImageList& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CProductImageList(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;

    void SetProductList(const std::vector<CProduct*>& products, int index);
    int GetCurrentIndex() const { return m_index; }
    bool IsMouseInside() const { return m_mouseInside; }
    const VSTGUI::CRect& GetLeftArrowRect() const { return m_leftRect; }
    const VSTGUI::CRect& GetRightArrowRect() const { return m_rightRect; }
    VSTGUI::CBitmap* GetPicture(CProduct* product);
    uint32_t GetDownloadHandle() const { return m_download.Peek(); }

private:
    void Layout();

    std::vector<CProduct*> m_products;
    int m_index = -1;
    std::shared_ptr<CPictureCache> m_cache = std::make_shared<CPictureCache>();
    CDownloadHandle m_download;
    bool m_mouseInside = false;
    SProductImageListLook m_look;
    VSTGUI::CRect m_leftRect, m_rightRect, m_leftSymbol, m_rightSymbol;
};

struct SProductListboxItem : SListboxItem
{
    char code[64] = {};
};

class CProductListbox : public CListbox
{
public:
    CProductListbox(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                    SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                    CMyImageList* image, int32_t columns, const VSTGUI::CColor& separatorColor,
                    CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                    CSkinStyleImpl* scrollBarStyle, CMyImageList* itemImage, int32_t productImageSize,
                    int32_t productNameTextHeight, const char* tooltipTitle, const char* tooltipText,
                    const char* name);
    CProductListbox(const CProductListbox& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CProductListbox(*this); }
    void DrawItem(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, int32_t index) override;
    std::unique_ptr<SListboxItem> CreateItem(const char* text, int64_t data) override;

    void AddProductItem(const char* name, int64_t id, const CProduct* product);
    const char* GetItemCode(int index) const;
    VSTGUI::CBitmap* GetPicture(CProduct* product);
    int GetCachedPictureCount() const { return m_cache->GetCount(); }
    uint32_t GetDownloadHandle() const { return m_download.Peek(); }

private:
    int32_t m_productImageSize = 100;
    int32_t m_productNameTextHeight = 20;
    CMyImageList* m_itemImage = nullptr;
    std::shared_ptr<CPictureCache> m_cache = std::make_shared<CPictureCache>();
    CDownloadHandle m_download;
};
