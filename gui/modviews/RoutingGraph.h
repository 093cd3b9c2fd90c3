// The editor-side model of one layer's module routing: a node per sound module (and one for the
// layer's insert rack, the layer output) with its ports, rectangle, place in the graph area and a
// small preview, and the drawable connections between output and input ports. The routing itself
// lives in the tree; this model only mirrors the port texts and positions it is fed.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Sortable.h"
#include "platform/vstgui/vstgui.h"
#include "gui/framework/ViewPointer.h"

class CGraphModule;
class CRoutingView;
class CSynthModule;

// One port square of a node.
struct SGraphModulePort
{
    int index = 0;
    int parameterIndex = 0;
    char name[64] = {};
    char connectionText[64] = {};
    int direction = 0;  // 0 input, 1 output
    int kind = 1;       // 2 connects to any kind
    CGraphModule* owner = nullptr;
    VSTGUI::CRect rect;
    std::vector<CGraphModule*> connections;

    int GetIndex() const { return index; }
    bool IsOutput() const { return direction == 1; }
    int GetKind() const { return kind; }
    int GetParameterIndex() const { return parameterIndex; }
    void SetParameterIndex(int i) { parameterIndex = i; }
    const VSTGUI::CRect& GetRect() const { return rect; }
    void SetRect(int left, int top, int right, int bottom);
    CGraphModule* GetOwner() const { return owner; }
    const std::vector<CGraphModule*>& GetConnections() const { return connections; }
    VSTGUI::CPoint GetCentre() const { return rect.getCenter(); }
    // Keeps the text and resolves its keys to nodes of the owner's view; unknown keys are skipped.
    void SetConnectionText(const char* text);
    // The keys of the connected nodes' modules joined with ",".
    void WriteConnectionText(char* out, int size) const;
    bool Accepts(const SGraphModulePort& other) const
    {
        return &other != this && other.direction != direction &&
               (other.kind == kind || other.kind == 2 || kind == 2);
    }
};

// One drawn line from the output port 0 of a source to an input port.
struct SGraphConnection
{
    SGraphModulePort* input = nullptr;
    SGraphModulePort* output = nullptr;
    int pointCount = 2;
    VSTGUI::CPoint points[4];
};

class CGraphModule : public CSortable
{
public:
    static constexpr int kEntriesPerNode = 11;
    static constexpr int kPreviewFloats = 256;

    // Entries of a node in the view's parameter list, from its base.
    enum EEntry
    {
        kEntryBypass = 0,
        kEntryName = 1,
        kEntryX = 2,
        kEntryY = 3,
        kEntryInput0 = 4,
        kEntryInput1 = 5,
        kEntryOutput0 = 6,
        kEntryOutput1 = 7,
        kEntryInputType0 = 8,
        kEntryInputType1 = 9,
        kEntryType = 10,
    };

    CGraphModule(CSynthModule* module, const VSTGUI::CRect& rect, int portSize, int parameterBase, int previewWidth,
                 int previewHeight);
    ~CGraphModule() override;
    CGraphModule(const CGraphModule&) = delete;
    CGraphModule& operator=(const CGraphModule&) = delete;

    int Compare(const CSortable* other) const override;

    void SetView(CRoutingView* view) { m_view = view; }
    CRoutingView* GetView() const { return m_view; }
    CSynthModule* GetModule() const { return m_module; }
    int GetChunkType() const;
    int GetModuleFamily() const;
    const char* GetName() const;
    const char* GetLabel() const;
    bool IsOutputNode() const { return m_outputCount == 0; }
    // Operators and the layer output draw only their label; they have no label strip below.
    bool HasLabelStrip() const;

    const VSTGUI::CRect& GetRect() const { return m_rect; }
    VSTGUI::CRect GetPreviewRect() const;
    // The strip below the box that holds the label.
    VSTGUI::CRect GetLabelRect() const;
    // How far a node's drawing may reach beyond its box: the ports at the sides, the name below.
    void GetReach(float& left, float& right, float& below) const;
    void SetArea(const VSTGUI::CRect& area);
    void SetRect(float left, float top, float right, float bottom);
    void SetNormalisedPosition(float x, float y);
    void SetNormalisedX(float x);
    void SetNormalisedY(float y);
    float GetNormalisedX() const { return m_normalised[0]; }
    float GetNormalisedY() const { return m_normalised[1]; }
    int GetParameterBase() const { return m_parameterBase; }
    void SetParameterBase(int base);
    void RefreshConnections();
    void UpdatePreview();
    void LayoutPorts();

    bool IsBypassed() const { return m_bypassed; }
    void SetBypassed(bool bypassed) { m_bypassed = bypassed; }
    int GetOperatorMode() const { return m_operatorMode; }
    void SetOperatorMode(int mode) { m_operatorMode = mode; }
    const float* GetPreview() const { return m_preview; }
    int GetPreviewWidth() const { return m_previewWidth; }
    // How many floats the last preview filled.
    int GetPreviewCount() const { return m_previewCount; }
    int GetInputCount() const { return m_inputCount; }
    int GetOutputCount() const { return m_outputCount; }
    SGraphModulePort* GetInputPort(int i) const { return i >= 0 && i < m_inputCount ? m_inputs[i].get() : nullptr; }
    SGraphModulePort* GetOutputPort(int i) const
    {
        return i >= 0 && i < m_outputCount ? m_outputs[i].get() : nullptr;
    }

private:
    void PlaceCentre();
    void NormaliseFromCentre();

    std::unique_ptr<SGraphModulePort> m_inputs[2];
    std::unique_ptr<SGraphModulePort> m_outputs[2];
    CSynthModule* m_module;
    TViewPointer<CRoutingView> m_view;
    int m_parameterBase = 0;
    int m_inputCount = 0;
    int m_outputCount = 0;
    VSTGUI::CRect m_rect;
    float m_bounds[4] = {0, 0, 0, 0};
    float m_normalised[2] = {0, 0};
    bool m_bypassed = false;
    int m_portSize = 0;
    int m_operatorMode = 0;
    float m_preview[kPreviewFloats] = {};
    int m_previewWidth = 0;
    int m_previewHeight = 0;
    int m_previewCount = 0;
};
