// The noise LFO's view: on every editor idle tick the highest output of the module's generator in
// the voice the layer shows is appended twice to a history, and the newest graph-width values are
// drawn as a trace that scrolls from right to left.
#pragma once
#include "gui/framework/AntialiasedControl.h"

#include <new>
#include <vector>

struct ISkinMacro;

struct SNoiseViewStyle
{
    const VSTGUI::CColor* line = nullptr;
    const VSTGUI::CColor* line2 = nullptr;
    const VSTGUI::CColor* back = nullptr;
    const VSTGUI::CColor* frame = nullptr;
    const VSTGUI::CColor* axis = nullptr; // kept, not drawn
    const ISkinMacro* lineWidth = nullptr;
    const ISkinMacro* graphLineWidth = nullptr;
    const ISkinMacro* cornerRadius = nullptr;
};

class CNoiseView : public CAntialiasedControl
{
public:
    static constexpr int kHistory = 1024;

    CNoiseView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
               CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes, CMyImageList* background,
               const SNoiseViewStyle& style, const char* tooltipTitle, const char* tooltipText, const char* name);
    CNoiseView(const CNoiseView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CNoiseView(*this); }
    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;

    int GetReadPosition() const { return m_read; }
    int GetWritePosition() const { return m_write; }
    int GetHistorySize() const { return int(m_history.size()); }
    float GetHistory(int i) const { return m_history[size_t(i)]; }
    const VSTGUI::CRect& GetGraphRect() const { return m_graph; }
    // The shown values, oldest first.
    const std::vector<float>& GetShown() const { return m_shown; }

private:
    float Macro(const ISkinMacro* macro, float fallback) const;

    SNoiseViewStyle m_style;
    VSTGUI::CRect m_offscreen, m_graph;
    // The history holds at least a graph's width so that the write position can run ahead of the
    // read position by that width.
    std::vector<float> m_history = std::vector<float>(kHistory, 0.0f);
    std::vector<float> m_shown;
    int m_read = 0, m_write = 0;
};
