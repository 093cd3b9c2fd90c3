// A control bound to one modulateable parameter that knows the parameter's modulation routings: it
// lists them in its help text, can be switched to edit the depth of the routing from the highlighted
// modulation source, shows the modulated range in its tooltip and follows the live modulated value.
// Knobs, sliders and value boxes derive from it and draw the modulation ring in its two colours.
#pragma once
#include <cstdint>

#include "gui/framework/BaseControl.h"

class CModulationSource;

class CModulateableControl : public CBaseControl
{
public:
    CModulateableControl(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                         CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* background,
                         const VSTGUI::CColor* modulatorColor, const VSTGUI::CColor* highlightColor,
                         const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi,
                         int inset);
    // The copy starts detached: it joins its groups when it is initialised.
    CModulateableControl(const CModulateableControl& other);
    ~CModulateableControl() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CModulateableControl(*this); }
    void setValue(float value) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    bool UpdateOnIdle() override;
    void GetTooltip(char* title, char* text, int max) const override;
    void SelectParameterByTag(int32_t tag) override;
    void SetValueLabel(const char* text) override;
    void SetChunkInstance(CChunkInstance* node) override;
    void Detach(int32_t tag = 0) override;
    void Attach() override;
    void OnGroupRemoved(int32_t tag) override;

    VSTGUI::CColor* GetModulatorColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetHighlightColor(VSTGUI::CColor* out, float intensity, float alpha) const;

    int GetModulationSlotIndex() const { return m_slotIndex; }
    int GetMatrixEntryIndex() const { return m_entryIndex; }
    float GetDisplayValue() const { return m_displayValue; }
    float GetBaseValue() const { return m_baseValue; }
    float GetDepthValue() const { return m_depthValue; }
    CParameter* GetMainParameter() const { return m_mainParameter; }
    CParameter* GetDepthParameter() const { return m_depthParameter; }
    uint32_t GetMainTag() const { return m_mainTag; }
    uint32_t GetDepthTag() const { return m_depthTag; }
    bool IsListValued() const { return m_listValued; }
    bool IsEditingDepth() const { return m_depthParameter && m_current == m_depthParameter; }

    // What a draw shows of the main parameter's routings and MIDI-learn binding. Another thread
    // (the worker applying a program change) rewrites the routings under the tree lock, so a draw
    // reads them only when it gets that lock at once; otherwise it draws what it read last.
    struct SDrawnRouting
    {
        bool modulated = false;  // the parameter has routings
        bool midiLearned = false;
        int source = -1;  // the source the label names, -1 none
        int slot = -1;    // its routing of the parameter, -1 none
        float depth = 0.0f;
        bool bipolar = false;  // the routing's mode is not the plain one
        float low = 0.0f, high = 1.0f;
    };
    const SDrawnRouting& ReadRoutingForDraw();
    // The same read now, for a caller that holds the tree lock or runs on the only thread.
    SDrawnRouting ReadRouting() const;

protected:
    // The layer node of the main parameter, the index of the modulation source the label names in it
    // (-1 when none), and the source's display name and range.
    CChunkInstance* MainLayer() const;
    int LabelSourceIndex() const;
    void SourceDisplayName(int source, char* out, int max) const;
    void SourceRange(int source, float& low, float& high) const;
    // Leaves the depth parameter's group and forgets it (the main parameter becomes current again
    // when the depth was).
    void UnbindDepth(bool leaveGroup);
    void MakeMainCurrent();
    // Range and wheel step of the parameter the control edits now.
    void ApplyRangeOf(CParameter* parameter);
    void CollectBoundNodes(std::vector<CChunkInstance*>& out) const override;

    int32_t m_slotIndex = -1;
    int32_t m_entryIndex = -1;
    float m_displayValue = -1.0f;
    float m_baseValue = 0.0f;
    float m_depthValue = 0.5f;
    const VSTGUI::CColor* m_modulatorColor = nullptr;
    const VSTGUI::CColor* m_highlightColor = nullptr;
    CParameter* m_mainParameter = nullptr;
    CParameter* m_depthParameter = nullptr;
    uint32_t m_mainTag = 0;
    uint32_t m_depthTag = 0;
    bool m_listValued = false;
    // The editor whose group of the depth tag holds the control; null when none.
    CBaseEditor* m_depthEditor = nullptr;
    SDrawnRouting m_drawnRouting;
};
