// Containers of the editor: a panel bound to one node of the preset tree, with its own tooltip and
// help text, anchored resizing, drag scrolling of larger content and a background drawn from an
// image, a skin style or a colour; a container that joins a parameter's control group; a module
// panel dimmed while its node is switched off; and a module panel whose preset menu shows on hover.
#pragma once
#include "gui/framework/BaseEditor.h"
#include "gui/framework/BaseView.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/SkinServices.h"
#include "platform/vstgui/vstgui.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CChunkInstance;
class CContainerChunkInstance;
class CParameter;

class CBaseViewContainer : public VSTGUI::CViewContainer
{
public:
    CBaseViewContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor, CMyImageList* background,
                       CSkinStyle* backgroundStyle, CChunkInstance* chunk, int32_t totalWidth,
                       int32_t totalHeight, bool hiRes, int32_t anchors, int32_t horizontalScaling,
                       int32_t verticalScaling, CViewTemplate* creator, int32_t inset);
    CBaseViewContainer(const CBaseViewContainer& other);
    ~CBaseViewContainer() override;

    // The deepest visible non-container view under the point (parent coordinates); the container
    // itself when nothing is there and it scrolls; else null.
    virtual VSTGUI::CView* FindViewAt(const VSTGUI::CPoint& where);
    virtual void OnSizeChanged() {}
    virtual void SetChunkInstance(CChunkInstance* chunk);
    virtual void ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk);
    virtual void Resize(int32_t width, int32_t height);
    virtual void OnParentSizeChanged(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom, VSTGUI::CView* parent);
    virtual bool GetResourceKey(char* key, int32_t size) const;
    virtual void GetTooltip(char* title, char* text, int32_t maxLength) const;
    virtual void SetTooltip(const char* title, const char* text);
    virtual void GetHelpText(char* text, int32_t maxLength) const;
    virtual void SetHelpText(const char* text);
    virtual void DrawBackground(VSTGUI::CDrawContext* context);

    CChunkInstance* GetChunkInstance(bool searchAncestors = false) const;
    CBaseEditor* GetEditor() const { return m_editor; }
    bool IsScrollable() const { return m_scrollable; }
    void SetScrollable(bool state);
    void SetName(const char* name);
    const char* GetName() const { return m_name; }
    const VSTGUI::CRect& GetInnerRect() const { return m_innerRect; }
    int32_t GetScrollX() const { return m_scrollX; }
    int32_t GetScrollY() const { return m_scrollY; }
    int32_t GetTotalWidth() const { return m_totalWidth; }
    int32_t GetTotalHeight() const { return m_totalHeight; }
    bool IsHiRes() const { return m_hiRes; }
    VSTGUI::CBitmap* GetCachedBackground() const { return m_cachedBackground; }

    // Toolkit
    void beforeDelete() override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CBaseViewContainer(*this); }
    void setVisible(bool state) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    bool getAttributeSize(const VSTGUI::CViewAttributeID id, uint32_t& outSize) const override;
    bool getAttribute(const VSTGUI::CViewAttributeID id, const uint32_t inSize, void* outData,
                      uint32_t& outSize) const override;
    bool setAttribute(const VSTGUI::CViewAttributeID id, const uint32_t inSize, const void* inData) override;
    bool removeAttribute(const VSTGUI::CViewAttributeID id) override;
    bool removed(VSTGUI::CView* parent) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;

protected:
    // Tells every child that this container's size changed by (dw, dh).
    void TellChildrenSizeChanged(int32_t dw, int32_t dh);
    void UpdateInnerRect();
    void ReleaseCachedBackground();

    CBaseEditor* m_editor;
    CViewTemplate* m_template;
    CSkinStyle* m_backgroundStyle;
    CChunkInstance* m_chunkInstance;
    VSTGUI::CFrame* m_frame;
    VSTGUI::CBitmap* m_cachedBackground {nullptr};
    VSTGUI::CRect m_innerRect;
    int32_t m_inset;
    int32_t m_totalWidth;
    int32_t m_totalHeight;
    bool m_scrollable;
    bool m_horizontallyScrollable;
    bool m_verticallyScrollable;
    bool m_hiRes;
    bool m_dragging {false};
    int32_t m_scrollX {0};
    int32_t m_scrollY {0};
    std::vector<VSTGUI::CRect> m_savedChildRects;
    VSTGUI::CPoint m_mouseDownPoint;
    int32_t m_scrollXAtMouseDown {0};
    int32_t m_scrollYAtMouseDown {0};
    int32_t m_cursorToRestore {0};
    int32_t m_anchors;
    int32_t m_horizontalScaling;
    int32_t m_verticalScaling;
    char m_name[64] {};
    char m_tooltipTitle[128] {};
    char m_tooltipText[128] {};
    std::unique_ptr<char[]> m_helpText;
};

// A container that joins the control group of one parameter like a control does, so that it
// receives that parameter's value or text.
class CBaseControlContainer : public CBaseViewContainer, public IControlContainer
{
public:
    CBaseControlContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                          CMyImageList* background, CSkinStyle* backgroundStyle, CChunkInstance* chunk,
                          int32_t totalWidth, int32_t totalHeight, bool hiRes, int32_t anchors,
                          int32_t horizontalScaling, int32_t verticalScaling, CViewTemplate* creator,
                          CParameter* parameter);

    virtual void Init() { Attach(); }
    virtual void Update() {}
    virtual void Attach();
    virtual void Detach();
    virtual int32_t GetTag() const { return m_tag; }

    // As a member of a control group
    VSTGUI::CView* GetControlView() override { return this; }
    bool UpdateOnIdle() override { return false; }
    void SetValueLabel(const char*) override {}
    void SetTag(int32_t tag) override { m_tag = tag; }
    void SetValue(float value) override { m_value = value; }
    void SetText(const char* text) override;
    const char* GetText() override { return m_text; }
    float GetValue() override { return m_value; }
    void OnControlGroupDeleted(int32_t) override { m_attachedToGroup = false; }

    CParameter* GetParameter() const { return m_parameter; }
    bool IsAttached() const { return m_attachedToGroup; }

    void beforeDelete() override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CBaseControlContainer(*this); }
    void ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk) override;

protected:
    int32_t m_tag {0};
    int32_t m_textCapacity {63};
    float m_value {0.f};
    char m_text[1024] {};
    CParameter* m_parameter;
    bool m_attachedToGroup {false};
};

// A module panel that dims its content and takes no mouse while its node's on/off switch is on
// (for effects that switch is the bypass).
class CBypassViewContainer : public CBaseViewContainer, public CChunkListener
{
public:
    CBypassViewContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                         CMyImageList* background, CSkinStyle* backgroundStyle, CChunkInstance* chunk,
                         int32_t totalWidth, int32_t totalHeight, bool hiRes, int32_t anchors,
                         int32_t horizontalScaling, int32_t verticalScaling, int32_t inset,
                         const VSTGUI::CColor* bypassColor);
    CBypassViewContainer(const CBypassViewContainer& other);

    bool IsBypassed() const { return m_bypassed; }

    VSTGUI::CView* newCopy() const override { return new CBypassViewContainer(*this); }
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons = -1) override;
    void OnParameterChanged(CParameter* parameter) override;

private:
    bool ReadBypassed() const;

    const VSTGUI::CColor* m_bypassColor;
    bool m_bypassed;
};

// A module panel that shows its preset menu only while the mouse is over it.
class CModuleViewContainer : public CBaseViewContainer
{
public:
    CModuleViewContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                         CMyImageList* background, CSkinStyle* backgroundStyle, CChunkInstance* chunk,
                         int32_t totalWidth, int32_t totalHeight, bool hiRes, int32_t anchors,
                         int32_t horizontalScaling, int32_t verticalScaling);
    CModuleViewContainer(const CModuleViewContainer& other);

    VSTGUI::CView* GetPresetDropdown() const { return m_presetDropdown; }

    VSTGUI::CView* newCopy() const override { return new CModuleViewContainer(*this); }
    bool addView(VSTGUI::CView* view) override;
    using CBaseViewContainer::addView;
    void setVisible(bool state) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool removeView(VSTGUI::CView* view, bool withForget = true) override;

private:
    VSTGUI::CView* m_presetDropdown {nullptr};
    bool m_mouseInside {false};
};

// Whether a preset dropdown's own menu is open (the dropdown keeps a flag while it runs); the
// controls library fills it in, the base answers false.
using PresetMenuOpenQuery = bool (*)(VSTGUI::CView* dropdown);
void SetPresetMenuOpenQuery(PresetMenuOpenQuery query);
