// The dropdown's variants: the tuning-scale chooser, the invisible context menu the editors pop
// up, and the push button that opens (and, when modeless, closes again) a dialog of the skin.
#pragma once
#include "gui/controls/Buttons.h"
#include "gui/controls/Dropdown.h"
#include "gui/framework/DialogContainer.h"

#include <vector>
#include "gui/framework/ViewPointer.h"

class CScaleDropdown : public CDropdown
{
public:
    CScaleDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                   CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                   int32_t horizontalAlignment, int margin, CMyImageList* image, VSTGUI::CBitmap* pressedBitmap,
                   int32_t styleFlags, bool global);
    CScaleDropdown(const CScaleDropdown& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CScaleDropdown(*this); }
    void setValue(float value) override { CDropdown::setValue(value); }
    bool IsGlobal() const { return m_global; }

private:
    bool m_global = false;
};

class CEffectParameter;
class CModulateableParameter;
struct SSkinColor;

// A dropdown rendered once, antialiased, into an offscreen bitmap and then only copied; with live
// modulation on it follows the modulated values of its parameters in the layer's newest voice
// and draws an overlay over the copy. The base of the shape, sample and wavetable choosers.
class CAntialiasedDropdown : public CDropdown
{
public:
    CAntialiasedDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                         CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                         CSkinStyleImpl* textStyle, int32_t horizontalAlignment, bool hiRes, bool unused, int margin,
                         const SSkinColor* modulatorColor, int32_t arrowLineWidth, int32_t arrowPadding,
                         int32_t arrowSpacing, const char* tooltipTitle, const char* tooltipText, const char* name);
    // The copy renders its own offscreen.
    CAntialiasedDropdown(const CAntialiasedDropdown& other);
    ~CAntialiasedDropdown() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CAntialiasedDropdown(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    void setValue(float value) override;
    bool UpdateOnIdle() override;
    void Init() override;

    virtual void ReadModulatedValues();
    // Renders the control's picture into the offscreen; the base clears it.
    virtual void ClearOffscreen(VSTGUI::CDrawContext* context);
    // Drawn over the copied bitmap while live modulation is shown.
    virtual void DrawOverlay(VSTGUI::CDrawContext*) {}
    VSTGUI::CColor GetModulatorColor(float intensity, float alpha) const;

    bool IsHiRes() const { return m_hiRes; }
    bool IsOffscreenDirty() const { return m_offscreenDirty; }
    bool WasSourceFound() const { return m_sourceFound; }
    const VSTGUI::CRect& GetOffscreenRect() const { return m_offscreenRect; }
    // The modulated value of a parameter index read at the last idle tick (its own value before).
    float GetModulatedValue(int index) const;

protected:
    float EntryValue(int index) const;

    bool m_hiRes = false;
    bool m_offscreenDirty = true;
    const SSkinColor* m_modulatorColor = nullptr;
    VSTGUI::CRect m_offscreenRect;
    VSTGUI::SharedPointer<VSTGUI::COffscreenContext> m_offscreen;
    std::vector<CModulateableParameter*> m_modulateable;
    std::vector<float> m_modulatedValues;
    std::vector<float> m_shownValues;
    bool m_sourceFound = false;
};

class CInsertDropdown : public CDropdown
{
public:
    CInsertDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* insertParameter,
                    CComplexMidiSynthPreset* preset, CChunkInstance* rack, const SSkinColor* highlightColor,
                    CSkinStyleImpl* offStyle, CSkinStyleImpl* onStyle, CMyImageList* addEffectImage, int margin,
                    CMultiView* multiView, int32_t styleFlags);
    CInsertDropdown(const CInsertDropdown& other);
    ~CInsertDropdown() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CInsertDropdown(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    void Init() override;
    void SelectParameterByTag(int32_t tag) override;
    void SetChunkInstance(CChunkInstance* node) override;
    void Detach(int32_t tag = 0) override;
    void OnGroupRemoved(int32_t tag) override { Detach(tag); }

    VSTGUI::CMouseEventResult PopupInsertMenu();
    CParameter* GetBypassParameter() const { return m_bypassParameter; }
    CParameter* GetInsertParameter() const { return m_insertParameter; }
    int32_t GetInsertValue() const { return m_insertValue; }
    int32_t GetBypassValue() const { return m_bypassValue; }
    int32_t GetInsertTag() const { return m_insertTag; }
    int32_t GetBypassTag() const { return m_bypassTag; }
    bool IsDragging() const { return m_dragging; }
    // The slot number 0..5 of the insert parameter.
    int32_t GetSlot() const;

protected:
    void CollectBoundNodes(std::vector<CChunkInstance*>& out) const override;

private:
    void ToggleBypass();
    void UnregisterBypass();

    CParameter* m_insertParameter = nullptr;
    int32_t m_insertTag = 0;
    int32_t m_insertValue = -1;
    CParameter* m_bypassParameter = nullptr;
    int32_t m_bypassTag = 0;
    int32_t m_bypassValue = -1;
    CBaseEditor* m_bypassEditor = nullptr;
    CSkinStyleImpl* m_offStyle = nullptr;
    CSkinStyleImpl* m_onStyle = nullptr;
    CMyImageList* m_addEffectImage = nullptr;
    const SSkinColor* m_highlightColor = nullptr;
    uint32_t m_mouseDownTime = 0;
    uint32_t m_lastMoveTime = 0;
    bool m_hadEffect = false;
    bool m_buttonDown = false;
    bool m_dragging = false;
    TViewPointer<CInsertDropdown> m_dropTarget;
};

class CPopupMenu : public CDropdown
{
public:
    CPopupMenu(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
               CChunkInstance* node);
    CPopupMenu(const CPopupMenu& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPopupMenu(*this); }
    void draw(VSTGUI::CDrawContext* context) override { setDirty(false); (void)context; }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool hitTest(const VSTGUI::CPoint&, const VSTGUI::CButtonState& = -1) override { return false; }
    bool onWheel(const VSTGUI::CPoint&, const float&, const VSTGUI::CButtonState&) override { return false; }
    // The menu stands, one pixel large, where it last popped up. It is never shown: a dialog
    // that closes over that point shows again what it covered, and a menu found there would
    // take the next right click (and the hover) from the control under it.
    void setVisible(bool) override { CDropdown::setVisible(false); }

    CBaseControl* GetClickedControl() const { return m_clicked; }

private:
    TViewPointer<CBaseControl> m_clicked;
};

class CPopupDialogButton : public CPushButton, public IDialogOpener
{
public:
    CPopupDialogButton(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image, const char* title,
                       CSkinStyleImpl* normalStyle, CSkinStyleImpl* selectedStyle, const char* dialogName,
                       const VSTGUI::CPoint& position, const VSTGUI::CPoint& size, bool modal,
                       const char* tooltipTitle, const char* tooltipText, const char* name);
    // The copy has no dialog open.
    CPopupDialogButton(const CPopupDialogButton& other);
    ~CPopupDialogButton() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPopupDialogButton(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void OnDialogClosed() override;

    const char* GetDialogName() const { return m_dialogName; }
    bool IsModal() const { return m_modal; }
    const VSTGUI::CPoint& GetPopupPosition() const { return m_position; }
    const VSTGUI::CPoint& GetPopupSize() const { return m_popupSize; }
    VSTGUI::CViewContainer* GetDialog() const { return m_dialog; }

private:
    void ReleaseDialog();

    char m_dialogName[32] = {};
    bool m_modal = true;
    VSTGUI::CPoint m_position;
    VSTGUI::CPoint m_popupSize;
    // One reference while remembered, so a dialog that outlives its panel is never freed under us.
    TViewPointer<VSTGUI::CViewContainer> m_dialog;
};
