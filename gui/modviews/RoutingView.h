// The routing graph of one layer: a box per sound module and one "FX" box for the layer output,
// ports on the box edges and lines from outputs to inputs. Ports are connected by dragging, lines
// removed with a right click, unconnected modules inserted into a line or beside a module, boxes
// moved, bypassed and opened; menus add, remove, reorder and replace modules. Structural edits are
// undoable commands of the editor root; positions and bypass go through the ordinary value path.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/RoutingViewRebuild.h"
#include "gui/modviews/RoutingGraph.h"

class CSkinStyleImpl;
class CSynthModuleCollectionChunkInstance;

struct SRoutingViewLook
{
    CSkinStyleImpl* backStyle = nullptr;
    CSkinStyleImpl* moduleOnStyle = nullptr;
    CSkinStyleImpl* moduleOffStyle = nullptr;
    CSkinStyleImpl* textStyle = nullptr;
    const VSTGUI::CColor* lineColor = nullptr;
    const VSTGUI::CColor* waveformLineColor = nullptr;
    const VSTGUI::CColor* waveformFillColor = nullptr;
    // What covers a module that does not reach the layer output.
    VSTGUI::CColor disabledColor {40, 40, 40, 160};
    float lineWidth = 2.0f;
    int moduleHeight = 20;
    int moduleWidth = 40;
    int moduleSpacing = 10;
};

class CRoutingView : public CAntialiasedControl, public CChunkListener, public IRoutingViewRebuild
{
public:
    // Interaction modes the hover leaves for the press.
    enum EMode
    {
        kModeNone = 0,
        kModeNode = 1,
        kModePort = 2,
        kModeConnection = 3,
        kModeLabel = 4,
    };
    static constexpr int kColumnCounters = 16;

    // node: the layer's module collection, or the layer itself.
    CRoutingView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                 CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes, const SRoutingViewLook& look);
    ~CRoutingView() override;
    CRoutingView(const CRoutingView&) = delete;
    CRoutingView& operator=(const CRoutingView&) = delete;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    bool UpdateOnIdle() override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    void GetTooltip(char* title, char* text, int max) const override;
    void SelectParameterByTag(int32_t tag) override;
    void SetText(const char* text) override;
    bool IsUndoable() const override;
    const char* GetText() const override { return m_text; }
    void SetChunkInstance(CChunkInstance* node) override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;

    // CChunkListener
    void SetChunk(CChunkInstance* node) override { SetChunkInstance(node); }
    void OnChildAdded(CChunkInstance* child) override;
    void OnChildRemoved(CChunkInstance* child) override;
    void OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild) override;
    void OnParameterChanged(CParameter* parameter) override;
    void OnRefresh(CChunkInstance* node) override;

    // IRoutingViewRebuild: the commands that take the view rebuild it after each run.
    void RequestRebuild() override { InvalidateLayout(); }
    void RetainRoutingView() override { remember(); }
    void ReleaseRoutingView() override { forget(); }

    void InvalidateLayout();
    CGraphModule* FindNodeByKey(const char* key) const;
    void BuildConnections();
    // From a draw the places found are stored on the next idle pass: a draw writes no values.
    void RebuildLayout(bool fromDraw = false);
    void BuildNodes();
    void ClearNodes();

    CSynthModuleCollectionChunkInstance* GetCollection() const { return m_collection; }
    int GetNodeCount() const { return int(m_nodes.size()); }
    CGraphModule* GetNode(int i) const { return i >= 0 && i < GetNodeCount() ? m_nodes[size_t(i)] : nullptr; }
    CGraphModule* FindNode(const CSynthModule* module) const;
    const std::vector<CGraphModule*>& GetSortedNodes() const { return m_sorted; }
    const std::vector<SGraphConnection>& GetConnections() const { return m_connections; }
    const VSTGUI::CRect& GetGraphArea() const { return m_area; }
    bool IsLayoutStale() const { return m_layoutStale; }
    int GetMode() const { return m_mode; }
    const char* GetTitle() const { return m_title; }
    const char* GetStatusText() const { return m_status; }
    int GetHoveredConnection() const { return m_hoveredConnection; }
    // Maps a point of the view's parent to the offscreen drawing.
    VSTGUI::CPoint ToGraph(const VSTGUI::CPoint& where) const;
    // The point of the view's parent that a point of the drawing comes from.
    VSTGUI::CPoint FromGraph(const VSTGUI::CPoint& graph) const;

    // Opens the menu of the mode the hover left at a point of the drawing; public for the editor root.
    void ShowContextMenu(const VSTGUI::CPoint& graphPoint);
    // Where a node's name of that width is written in the drawing: below its box, widened to the
    // text and moved inside the view.
    VSTGUI::CRect LabelRectOf(const CGraphModule& node, double textWidth) const;
    const SRoutingViewLook& GetLook() const { return m_look; }

private:
    void DrawLabel(VSTGUI::CDrawContext* context, const CGraphModule& node);
    void AddNodeFor(CChunkInstance* chunk);
    int FindNodeIndex(uint32_t keyHash) const;
    void RebaseNodes();
    void ResolveAllPorts();
    void ForgetPointers();
    void UpdateHover(const VSTGUI::CPoint& p);
    void PlaceColumns(CGraphModule* node, int column, const float steps[2], int counters[kColumnCounters],
                      std::vector<CGraphModule*>& visited);
    void CentreOnSources(CGraphModule* node, std::vector<CGraphModule*>& visited);
    void CenterGraph();
    void StorePositions(const std::vector<CGraphModule*>& nodes);
    void WriteEntry(int index, float value);
    void ToggleBypass(CGraphModule* node);
    // The hint of a module's box: its kind and whether it is bypassed, as the box shows it.
    void SetModuleHelpText(CGraphModule* node);
    void ShowModulePanel(CSynthModule* module);
    void StoreLayout();
    void ScrollStripsTo(VSTGUI::CViewContainer* parent, CChunkInstance* module);
    bool RunCommand(class CBaseCommand* command);
    int PortRadius() const { return m_moduleHeight / 2; }
    CChunkInstance* ChunkOf(const CGraphModule* node) const;
    int RunMenu(class CPopupMenu* menu, const VSTGUI::CPoint& graphPoint, bool zeroWidth);

    SRoutingViewLook m_look;
    int m_moduleHeight;
    int m_moduleWidth;
    int m_spacing;
    int m_portSize;
    bool m_mouseDown = false;
    bool m_layoutStale = true;
    bool m_positionsUnstored = false;
    // While the view stores a layout of its own making.
    bool m_storingLayout = false;
    CSynthModuleCollectionChunkInstance* m_collection = nullptr;
    std::vector<CGraphModule*> m_nodes;
    std::vector<CGraphModule*> m_sorted;
    std::vector<uint32_t> m_keyHashes;
    std::vector<SGraphConnection> m_connections;
    VSTGUI::CRect m_area;
    VSTGUI::CRect m_pressedRect;
    VSTGUI::CPoint m_pressPosition;
    VSTGUI::CPoint m_dragPosition;
    int m_pressedNode = -1;
    int m_parallelTarget = -1;
    int m_hoveredConnection = -1;
    int m_seriesTarget = -1;
    SGraphModulePort* m_currentPort = nullptr;
    SGraphModulePort* m_targetPort = nullptr;
    int m_mode = kModeNone;
    bool m_dragActive = false;
    uint32_t m_pressTime = 0;
    uint32_t m_currentTime = 0;
    // Every node's rectangle at the press, in sorted order; as many as there are nodes.
    std::vector<VSTGUI::CRect> m_snapshots;
    char m_title[64] = {};
    char m_status[128] = {};
};

// Registers the builder of "CRoutingView" with the skins' view factory.
void RegisterRoutingViewBuilder();
