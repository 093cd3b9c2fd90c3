// The voice modifiers dialog: its editor lists the vintage parameters of one module and hands the
// chosen one to the offset view, which draws the parameter's per-voice offsets as bars above and
// below a centre line and lets the user paint them.
#pragma once
#include "gui/displays/DisplayNode.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ChunkListener.h"

#include <new>

class CListbox;
class CVintageParameter;

class CVoiceModifierView : public CAntialiasedControl
{
public:
    static constexpr int kMaxBars = 16;

    CVoiceModifierView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter* parameter,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, const VSTGUI::CColor& barFill,
                       const VSTGUI::CColor& barFrame, const VSTGUI::CColor& boxBack, const VSTGUI::CColor& boxFrame,
                       const VSTGUI::CColor& centreLine, float lineWidth, float cornerRadius, bool hiRes);
    CVoiceModifierView(const CVoiceModifierView& other) = default;

    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CVoiceModifierView(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    bool UpdateOnIdle() override { return false; }

    // The parameter whose offsets are shown (null: none, no bars); the node that owns it is held
    // while it is shown.
    void SetVintageParameter(CVintageParameter* parameter);
    CVintageParameter* GetVintageParameter() const { return m_parameter; }
    int GetBarCount() const { return m_count; }
    const VSTGUI::CRect& GetBarRect(int i) const { return m_bars[i]; }
    int GetDraggedBar() const { return m_dragged; }

private:
    void LayOut();
    VSTGUI::CPoint ToContent(const VSTGUI::CPoint& where) const;

    VSTGUI::CColor m_boxBack, m_boxFrame, m_barFill, m_barFrame, m_centreLine;
    bool m_pressed = false;
    VSTGUI::CRect m_bars[kMaxBars];
    CVintageParameter* m_parameter = nullptr;
    int m_count = 0;
    float m_amount = 0.0f;
    int m_dragged = -1;
    float m_lineWidth = 2.0f, m_cornerRadius = 4.0f;
    VSTGUI::CRect m_graph;
    CDisplayNodeHold m_hold;
};

// The editor of the dialog's node (chunk type 77): parameter 0 is the list, parameter 1 the view.
class CVoiceModifiersDialogEditor : public CBaseEditor, public CChunkListener
{
public:
    CVoiceModifiersDialogEditor(CBaseEditor* parent, CChunkInstance* node);
    ~CVoiceModifiersDialogEditor() override;

    // Opens the dialog's controls on a module and one of its parameters, focuses the list and
    // titles the dialog.
    void OpenForParameter(CChunkInstance* target, CParameter* parameter);
    // The same module change without opening, focusing or titling.
    void SetTarget(CChunkInstance* target, CParameter* parameter);
    void RefreshList();
    void OnListClicked();

    void Close() override {}
    void SetCallbacks() override;
    void LookUpControls() override;
    void OnParameterChanged(CParameter*) override {}
    // The module went (removed, undone, a preset loaded): nothing of it is shown any more.
    void OnChunkDeleted() override;

    CListbox* GetList() const { return m_list; }
    CVoiceModifierView* GetView() const { return m_view; }
    CChunkInstance* GetTarget() const { return m_target; }
    CParameter* GetSelectedParameter() const { return m_selected; }

private:
    void Retarget(CChunkInstance* target, CParameter* parameter);
    void Show(CParameter* parameter);

    CListbox* m_list = nullptr;
    CVoiceModifierView* m_view = nullptr;
    CChunkInstance* m_target = nullptr;
    CParameter* m_selected = nullptr;
};

void RegisterVoiceModifiersEditor();
