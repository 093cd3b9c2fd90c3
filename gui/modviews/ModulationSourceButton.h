// The button of one modulation source: its name, a ring with the source's live value and a badge
// with the number of modulations that use it. A click shows the source (its targets marked, the
// matrix filtered to it); dragging it onto a control of a modulateable parameter adds a modulation
// from the source to that parameter; its tooltip lists the targets; a click on the badge opens the
// source's modulations; a double click on a source node's button renames the source in place.
#pragma once
#include <cstdint>
#include <string>

#include "gui/framework/BaseControl.h"
#include "platform/vstgui/IPlatformTextEdit.h"
#include "gui/framework/ViewPointer.h"

class CSkinStyleImpl;
class CSynthModulesTabView;

class CModulationSourceButton : public CBaseControl, public VSTGUI::IPlatformTextEditCallback
{
public:
    static constexpr uint32_t kDragDelay = 251;
    static constexpr int kMaxTextLength = 32;
    CModulationSourceButton(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                            CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* background,
                            const char* sourceKey, const char* text, CSkinStyleImpl* normalStyle,
                            CSkinStyleImpl* selectedStyle, const VSTGUI::CColor& modulatorColor,
                            VSTGUI::CFontRef targetsFont, int ringSize, float ringLineWidth, int textDirection,
                            const char* tooltipTitle, const char* tooltipText, const char* name);
    ~CModulationSourceButton() override;
    CModulationSourceButton(const CModulationSourceButton&) = delete;
    CModulationSourceButton& operator=(const CModulationSourceButton&) = delete;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void beforeDelete() override;
    void draw(VSTGUI::CDrawContext* context) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& key) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void parentSizeChanged() override;
    void looseFocus() override;
    void takeFocus() override;
    bool attached(VSTGUI::CView* parent) override;
    void beginEdit() override;
    void endEdit() override;
    bool UpdateOnIdle() override;
    void GetTooltip(char* title, char* text, int max) const override;
    void Init() override;
    void SetText(const char* text) override;
    const char* GetText() const override { return m_label; }
    void GetParameterText(char* out, int max) const override;

    // The in-place rename.
    VSTGUI::CColor platformGetBackColor() const override;
    VSTGUI::CColor platformGetFontColor() const override;
    VSTGUI::CFontRef platformGetFont() const override;
    VSTGUI::CHoriTxtAlign platformGetHoriTxtAlign() const override { return VSTGUI::kCenterText; }
    VSTGUI::UTF8StringPtr platformGetText() const override { return m_label; }
    VSTGUI::CRect platformGetSize() const override;
    VSTGUI::CRect platformGetVisibleSize() const override;
    VSTGUI::CPoint platformGetTextInset() const override { return VSTGUI::CPoint(0, 0); }
    void platformLooseFocus(bool returnPressed) override;
    bool platformOnKeyDown(const VSTGUI::VstKeyCode& key) override;
    void platformTextDidChange() override;
    bool platformIsSecureTextEdit() override { return false; }
    int32_t platformGetMaxChars() override { return kMaxTextLength; }
    bool IsRenaming() const { return m_edit != nullptr; }
    VSTGUI::IPlatformTextEdit* GetTextEdit() const { return m_edit; }
    bool WasReturnPressed() const { return m_returnPressed; }
    const VSTGUI::CRect& GetBadgeRect() const { return m_badge; }
    bool IsBadgeDrawn() const { return m_badgeDrawn; }

    // The ring's value angle for a value in a range; -1 (no arc) for a range of one point or a value
    // that is no number.
    static int ValueAngle(float value, float minimum, float maximum);
    // Whether a drop onto a parameter adds a modulation from a source of a layer.
    static bool AcceptsDrop(const CParameter* target, int sourceLayer);

    const char* GetSourceKey() const { return m_sourceKey.c_str(); }
    bool IsSourceNode() const { return m_sourceNode; }
    bool IsDragging() const { return m_dragging; }
    CBaseControl* GetDropTarget() const { return m_dropTarget; }
    int GetValueAngle() const { return m_valueAngle; }
    int GetTargetCount() const { return m_targetCount; }
    bool IsBipolar() const { return m_bipolar; }
    // The help line the tooltip shows: the source's modulation targets.
    void BuildTargetList();

private:
    void SetDropTarget(CBaseControl* target);
    void EndDrag();
    int SourceNumber() const;
    int LayerOfButton() const;
    // The edit's text into the name when it differs.
    void CommitEdit(VSTGUI::IPlatformTextEdit* edit);
    void CloseEdit();
    // Commits and releases an open edit without touching the frame's focus.
    void DropEdit();
    VSTGUI::CRect EditRect(VSTGUI::CRect r) const;

    std::string m_sourceKey;
    char m_label[64] = {};
    CSkinStyleImpl* m_normalStyle;
    CSkinStyleImpl* m_selectedStyle;
    VSTGUI::CColor m_modulatorColor;
    VSTGUI::CFontRef m_targetsFont;
    int m_ringSize;
    float m_ringLineWidth;
    int m_textDirection;
    int m_valueAngle = -1;
    int m_targetCount = 0;
    uint32_t m_pressTime = 0;
    CParameter* m_dropParameter = nullptr;
    // Kept with a reference: the panels may be rebuilt while the drag runs.
    TViewPointer<CBaseControl> m_dropTarget;
    bool m_sourceNode = false;
    bool m_dragging = false;
    bool m_pressed = false;
    bool m_bipolar = false;
    bool m_badgeDrawn = false;
    VSTGUI::CRect m_badge;
    // The tab strip whose tab shows the hovered source, while it does.
    TViewPointer<CSynthModulesTabView> m_highlightStrip;
    bool m_returnPressed = false;
    VSTGUI::IPlatformTextEdit* m_edit = nullptr;
    // The edit's font at the frame's zoom (none at 1).
    mutable VSTGUI::CFontRef m_editFont = nullptr;
};

void RegisterSourceButtonBuilder();
