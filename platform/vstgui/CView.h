// Views of our GUI toolkit layer: the view, the drag data package, the container and the control.
// A child's rectangle is in its parent's coordinates; event points are in the receiving view's
// parent's coordinates (the coordinates of its view size).
#pragma once
#include "platform/vstgui/CDrawContext.h"

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace VSTGUI {

class CFrame;
class CViewContainer;
class VSTGUIEditorInterface;

// Data dragged onto a view: a list of items, each a file path, a text or binary data.
class IDataPackage : public CBaseObject
{
public:
    enum Type { kFilePath = 0, kText, kBinary, kError = -1 };
    virtual uint32_t getCount() const = 0;
    virtual uint32_t getDataSize(uint32_t index) const = 0;
    virtual Type getDataType(uint32_t index) const = 0;
    // Points buffer at the item's bytes (UTF-8 text for paths and texts) and returns their size.
    virtual uint32_t getData(uint32_t index, const void*& buffer, Type& type) const = 0;
};

// A data package holding file paths or texts.
class CDropSource : public IDataPackage
{
public:
    CDropSource() = default;
    explicit CDropSource(const std::vector<std::string>& filePaths)
    {
        for (const auto& p : filePaths)
            add(p, kFilePath);
    }
    void add(const std::string& data, Type type) { m_items.push_back({data, type}); }
    uint32_t getCount() const override { return static_cast<uint32_t>(m_items.size()); }
    uint32_t getDataSize(uint32_t index) const override
    {
        return index < m_items.size() ? static_cast<uint32_t>(m_items[index].first.size()) : 0;
    }
    Type getDataType(uint32_t index) const override { return index < m_items.size() ? m_items[index].second : kError; }
    uint32_t getData(uint32_t index, const void*& buffer, Type& type) const override
    {
        if (index >= m_items.size())
        {
            buffer = nullptr;
            type = kError;
            return 0;
        }
        buffer = m_items[index].first.c_str();
        type = m_items[index].second;
        return static_cast<uint32_t>(m_items[index].first.size());
    }

private:
    std::vector<std::pair<std::string, Type>> m_items;
};

class CView;

// Told when a view it watches goes, so that whoever keeps a bare pointer to it can drop it.
class IViewListener
{
public:
    virtual ~IViewListener() = default;
    virtual void viewWillDelete(CView* view) = 0;
};

class CView : public CBaseObject
{
public:
    explicit CView(const CRect& size);
    CView(const CView& other);
    ~CView() override;

    // Kind test by class name; every class answers its own name and passes on to its base.
    virtual bool isTypeOf(IdStringPtr className) const;
    virtual CView* newCopy() const { return new CView(*this); }

    // Drawing
    virtual void draw(CDrawContext* context);
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);
    virtual bool checkUpdate(const CRect& updateRect) const { return updateRect.rectOverlap(m_size); }
    virtual void setDirty(bool state = true);
    virtual bool isDirty() const { return m_dirty; }
    virtual void invalid()
    {
        setDirty(false);
        invalidRect(m_size);
    }
    // A plain text message; containers pass it on to their children.
    virtual void onMessage(UTF8StringPtr message);
    virtual void invalidRect(const CRect& rect);

    // Mouse
    virtual CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseEntered(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseCancel() { return kMouseEventNotImplemented; }
    // The form without an axis answers the vertical wheel; the default of the axis form calls it for that axis.
    virtual bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons);
    virtual bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState& buttons);
    virtual bool hitTest(const CPoint& where, const CButtonState& buttons = -1);
    void setMouseEnabled(bool state) { m_mouseEnabled = state; }
    bool getMouseEnabled() const { return m_mouseEnabled; }
    virtual void setMouseableArea(const CRect& rect) { m_mouseableArea = rect; }
    const CRect& getMouseableArea() const { return m_mouseableArea; }
    CRect& getMouseableArea(CRect& rect) const { return rect = m_mouseableArea; }

    // Drag and drop
    virtual bool onDrop(IDataPackage* drag, const CPoint& where);
    virtual void onDragEnter(IDataPackage* drag, const CPoint& where);
    virtual void onDragLeave(IDataPackage* drag, const CPoint& where);
    virtual void onDragMove(IDataPackage* drag, const CPoint& where);

    // Keys: 1 handled, -1 not handled
    virtual int32_t onKeyDown(VstKeyCode& keyCode);
    virtual int32_t onKeyUp(VstKeyCode& keyCode);

    // Size and position
    const CRect& getViewSize() const { return m_size; }
    CRect& getViewSize(CRect& rect) const { return rect = m_size; }
    virtual void setViewSize(const CRect& rect, bool invalid = true);
    virtual void parentSizeChanged() {}
    // The part of the view that its ancestors do not cut off, in the view's parent's coordinates.
    virtual CRect getVisibleViewSize() const;
    CCoord getWidth() const { return m_size.getWidth(); }
    CCoord getHeight() const { return m_size.getHeight(); }
    // From the view's own parent coordinates to the frame's, and back.
    virtual CPoint& localToFrame(CPoint& point) const;
    virtual CPoint& frameToLocal(CPoint& point) const;
    CRect& localToFrame(CRect& rect) const;
    CRect& frameToLocal(CRect& rect) const;

    // Attachment
    virtual bool attached(CView* parent);
    virtual bool removed(CView* parent);
    bool isAttached() const { return m_attached; }
    CView* getParentView() const { return m_parentView; }
    CFrame* getFrame() const { return m_parentFrame; }
    virtual VSTGUIEditorInterface* getEditor() const;

    // Appearance
    virtual void setVisible(bool state);
    bool isVisible() const { return m_visible && m_alphaValue > 0.f; }
    virtual void setAlphaValue(float alpha);
    float getAlphaValue() const { return m_alphaValue; }
    virtual void setTransparency(bool state) { m_transparent = state; setDirty(); }
    bool getTransparency() const { return m_transparent; }
    virtual void setBackground(CBitmap* background);
    CBitmap* getBackground() const { return m_background; }
    virtual void setDisabledBackground(CBitmap* background);
    CBitmap* getDisabledBackground() const { return m_disabledBackground; }

    // Focus
    virtual void looseFocus() {}
    virtual void takeFocus() {}
    virtual bool wantsFocus() const { return m_wantsFocus; }
    void setWantsFocus(bool state) { m_wantsFocus = state; }
    virtual bool wantsWindowActiveStateChangeNotification() const { return false; }

    // Attributes: bytes stored under a four-character id
    virtual bool getAttributeSize(const CViewAttributeID id, uint32_t& outSize) const;
    virtual bool getAttribute(const CViewAttributeID id, const uint32_t inSize, void* outData, uint32_t& outSize) const;
    virtual bool setAttribute(const CViewAttributeID id, const uint32_t inSize, const void* inData);
    virtual bool removeAttribute(const CViewAttributeID id);
    void setTooltipText(UTF8StringPtr text);

    // Watchers of the view's end; a copy of the view starts without any.
    void registerViewListener(IViewListener* listener);
    void unregisterViewListener(IViewListener* listener);

protected:
    CRect m_size;
    CRect m_mouseableArea;
    CFrame* m_parentFrame {nullptr};
    CView* m_parentView {nullptr};
    CBitmap* m_background {nullptr};
    CBitmap* m_disabledBackground {nullptr};
    float m_alphaValue {1.f};
    bool m_dirty {false};
    bool m_mouseEnabled {true};
    bool m_transparent {false};
    bool m_wantsFocus {false};
    bool m_visible {true};
    bool m_attached {false};
    std::map<CViewAttributeID, std::vector<uint8_t>> m_attributes;
    std::vector<IViewListener*> m_viewListeners;
};

class CControl;

class IControlListener
{
public:
    virtual ~IControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    virtual int32_t controlModifierClicked(CControl* control, CButtonState button)
    {
        (void)control;
        (void)button;
        return 0;
    }
    virtual void controlBeginEdit(CControl* control) { (void)control; }
    virtual void controlEndEdit(CControl* control) { (void)control; }
    virtual void controlTagWillChange(CControl* control) { (void)control; }
    virtual void controlTagDidChange(CControl* control) { (void)control; }
};

// A view with a value in a range, a tag and a listener that hears of changes and edit gestures.
class CControl : public CView, public IFocusDrawing, public IDependency
{
public:
    CControl(const CRect& size, IControlListener* listener = nullptr, int32_t tag = 0, CBitmap* background = nullptr);
    CControl(const CControl& other);
    ~CControl() override;

    bool isTypeOf(IdStringPtr className) const override;
    CView* newCopy() const override { return new CControl(*this); }
    void draw(CDrawContext* context) override;

    // Stores the value limited to the range.
    virtual void setValue(float value);
    virtual float getValue() const { return m_value; }
    virtual void setValueNormalized(float value);
    virtual float getValueNormalized() const;
    virtual void setMin(float v) { m_vmin = v; }
    virtual float getMin() const { return m_vmin; }
    virtual void setMax(float v) { m_vmax = v; }
    virtual float getMax() const { return m_vmax; }
    float getRange() const { return m_vmax - m_vmin; }
    virtual void setDefaultValue(float v) { m_defaultValue = v; }
    virtual float getDefaultValue() const { return m_defaultValue; }
    virtual void setOldValue(float v) { m_oldValue = v; }
    virtual float getOldValue() const { return m_oldValue; }
    virtual void setWheelInc(float v) { m_wheelInc = v; }
    virtual float getWheelInc() const { return m_wheelInc; }
    // Limits the value to the range.
    virtual void bounceValue();
    // A left click with the default-value modifier resets the control to its default as one gesture.
    virtual bool checkDefaultValue(CButtonState button);

    virtual void setTag(int32_t tag);
    int32_t getTag() const { return m_tag; }
    virtual void setListener(IControlListener* l) { m_listener = l; }
    IControlListener* getListener() const { return m_listener; }

    // Tells the listener of a change of the value.
    virtual void valueChanged();
    // Gestures nest; the listener hears the first begin and the last end.
    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const { return m_editing > 0; }

    bool drawFocusOnTop() override { return false; }
    bool getFocusPath(CGraphicsPath& outPath) override;

    static IdStringPtr kMessageValueChanged;
    static IdStringPtr kMessageBeginEdit;
    static IdStringPtr kMessageEndEdit;

protected:
    IControlListener* m_listener {nullptr};
    int32_t m_tag {0};
    float m_oldValue {1.f};
    float m_defaultValue {0.5f};
    float m_value {0.f};
    float m_vmin {0.f};
    float m_vmax {1.f};
    float m_wheelInc {0.1f};
    int32_t m_editing {0};
};

// A view that holds child views; children are owned through the reference count.
class CViewContainer : public CView
{
public:
    using ViewList = std::list<CView*>;

    explicit CViewContainer(const CRect& size);
    CViewContainer(const CViewContainer& other);
    ~CViewContainer() override;

    bool isTypeOf(IdStringPtr className) const override;
    CView* newCopy() const override { return new CViewContainer(*this); }

    // Takes over the caller's reference.
    virtual bool addView(CView* view);
    virtual bool addView(CView* view, CView* before);
    virtual bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true);
    virtual bool removeView(CView* view, bool withForget = true);
    virtual bool removeAll(bool withForget = true);
    virtual bool changeViewZOrder(CView* view, uint32_t newIndex);
    bool isChild(CView* view, bool deep = false) const;
    bool hasChildren() const { return !m_children.empty(); }
    uint32_t getNbViews() const { return static_cast<uint32_t>(m_children.size()); }
    CView* getView(uint32_t index) const;
    const ViewList& getChildren() const { return m_children; }
    void forEachChild(const std::function<void(CView*)>& f) const;
    // The topmost visible child under the point (in this container's parent coordinates); with deep,
    // the search goes on into child containers.
    virtual CView* getViewAt(const CPoint& where, bool deep = false, bool mustBeMouseEnabled = false) const;
    virtual CViewContainer* getContainerAt(const CPoint& where, bool deep = true) const;
    // Shows or hides the non-container children lying wholly inside rect (frame coordinates), going
    // into child containers that overlap it; skip is left alone.
    virtual void setVisibilityInRect(CView* skip, const CRect& rect, bool visible);

    virtual void setBackgroundColor(const CColor& color);
    CColor getBackgroundColor() const { return m_backgroundColor; }
    void setBackgroundOffset(const CPoint& p) { m_backgroundOffset = p; }
    const CPoint& getBackgroundOffset() const { return m_backgroundOffset; }
    virtual void drawBackgroundRect(CDrawContext* context, const CRect& updateRect);

    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    virtual void drawRectWithChildren(CDrawContext* context, const CRect& updateRect) { drawRect(context, updateRect); }
    void setDirty(bool state = true) override;
    bool isDirty() const override;
    void invalid() override;
    void onMessage(UTF8StringPtr message) override;
    void invalidRect(const CRect& rect) override;
    void setViewSize(const CRect& rect, bool invalid = true) override;
    void parentSizeChanged() override;
    void setAutosizingEnabled(bool state) { (void)state; }

    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState& buttons) override;
    bool hitTest(const CPoint& where, const CButtonState& buttons = -1) override;
    bool onDrop(IDataPackage* drag, const CPoint& where) override;
    void onDragEnter(IDataPackage* drag, const CPoint& where) override;
    void onDragLeave(IDataPackage* drag, const CPoint& where) override;
    void onDragMove(IDataPackage* drag, const CPoint& where) override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    int32_t onKeyUp(VstKeyCode& keyCode) override;

    bool attached(CView* parent) override;
    bool removed(CView* parent) override;
    CPoint& localToFrame(CPoint& point) const override;
    CPoint& frameToLocal(CPoint& point) const override;

    CView* getMouseDownView() const { return m_mouseDownView; }
    void setMouseDownView(CView* view) { m_mouseDownView = view; }
    // Drops every reference to a view that leaves the tree below this container.
    virtual void forgetChildReferences(CView* view);

protected:
    // Draws the visible children that meet rect (local coordinates; the context is already translated).
    void drawChildren(CDrawContext* context, const CRect& rect);

    ViewList m_children;
    CColor m_backgroundColor {kBlackCColor};
    CPoint m_backgroundOffset;
    CView* m_mouseDownView {nullptr};
    CView* m_dragView {nullptr};
};

} // namespace VSTGUI
