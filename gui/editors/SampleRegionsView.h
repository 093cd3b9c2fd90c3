// The key-and-velocity map of the sample editor: the current group's regions as rectangles over a
// keyboard and a velocity axis, with a scroll strip of all 128 keys. Regions are selected by click,
// Ctrl/Alt-click or rubber band, moved or resized with the mouse and nudged with the arrow keys,
// each change one undoable property change; notes played on the layer light the regions they
// sound. Sample files, folders and sfz files dragged over it preview where they would land and
// are handed to the dialog's import when dropped.
#pragma once
#include "gui/editors/SampleMapHost.h"
#include "gui/framework/BaseControl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBaseCommand;
class CLock;
class CSfzGroup;
class CSfzRegion;
class CSkinStyleImpl;
class CWaveformInformationList;
struct SElementRecord;

// What the regions map asks of the dialog that owns it.
class ISampleRegionsOwner : public ISampleMapHost
{
public:
    virtual void ImportDroppedSamples(const std::vector<std::string>& files, int mode, int key, int step) = 0;
    virtual void ImportDroppedSfz(const char* path) = 0;
    // The layer whose notes the map shows.
    virtual int GetRegionsLayerIndex() = 0;
    // "mi": a played note selects the region that plays it.
    virtual bool FollowsMidi() = 0;
    virtual void RedrawRegionsLists() = 0;
};

// The skin's look of the map.
struct SSampleRegionsLook
{
    CSkinStyleImpl* backStyle = nullptr;
    CSkinStyleImpl* itemStyle = nullptr;
    CSkinStyleImpl* selectedItemStyle = nullptr;
    CSkinStyleImpl* textStyle = nullptr;
    CSkinStyleImpl* scrollbarStyle = nullptr;
    CSkinStyleImpl* importedItemStyle = nullptr;
    CSkinStyleImpl* importTextStyle = nullptr;
    float pianoKeyHeight = 36.0f;
    float pianoKeyWidth = 12.0f;
    float scrollbarSize = 20.0f;
    float scrollbarSpacing = 2.0f;
    VSTGUI::CColor whiteKey {0, 0, 0, 0};
    VSTGUI::CColor blackKey {0, 0, 0, 0};
    VSTGUI::CColor disabledKey {0, 0, 0, 0};
    VSTGUI::CColor pressedKey {0, 0, 0, 0};
    VSTGUI::CColor rootKey {0, 0, 0, 0};
    VSTGUI::CColor separator {0, 0, 0, 0};
    VSTGUI::CColor selection {0, 0, 0, 0};
};

class CSampleRegionsView : public CBaseControl
{
public:
    // Bound parameter positions; the current one is also the drag mode.
    enum EMode : int
    {
        kModeMove = 0,
        kModeLowKey = 1,
        kModeHighKey = 2,
        kModeRootKey = 3,
        kModeLowVelocity = 4,
        kModeHighVelocity = 5,
    };
    enum EHit : int
    {
        kHitNone = 0,
        kHitThumb = 1,
        kHitKeyboard = 4,
        kHitBody = 5,
        kHitLowVelocityEdge = 6,
        kHitLowKeyEdge = 7,
        kHitHighKeyEdge = 8,
        kHitHighVelocityEdge = 9,
    };
    enum EDropMode : int
    {
        kDropNone = 0,
        kDropAutomatic = 1,
        kDropChromatic = 2,
        kDropSameKey = 3,
        kDropWhiteKeys = 4,
        kDropBlackKeys = 5,
        kDropSfz = 6,
    };

    struct SItem
    {
        CSfzRegion* region = nullptr;
        bool selected = false;
        bool visible = false;
        bool playing = false;
        // A preview item that the drop gives a region.
        bool assigned = false;
        // What is drawn, and what a gesture started from: low key, low velocity, high key, high
        // velocity, root key.
        int values[5] = {};
        int start[5] = {};
        VSTGUI::CRect rect;
        VSTGUI::CRect rootRect;
    };
    enum EValue : int
    {
        kLoKey = 0,
        kLoVel,
        kHiKey,
        kHiVel,
        kRoot,
    };

    CSampleRegionsView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSampleRegionsLook& look,
                       int firstKey, const char* tooltipTitle, const char* tooltipText, const char* name);
    CSampleRegionsView(const CSampleRegionsView& other);
    ~CSampleRegionsView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSampleRegionsView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    int32_t onKeyUp(VSTGUI::VstKeyCode& keyCode) override;
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragEnter(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragMove(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    bool ListensToLayer(int layer) const override;
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                     double time) override;

    // ---- What the dialog calls
    void ShowGroup(CSfzGroup* group);
    CSfzGroup* GetShownGroup() const { return m_group; }
    // After a change elsewhere: the dialog's current group shown again, its regions' values and
    // selection read.
    void Refresh() override;
    int GetRegionCount() const { return int(m_items.size()); }
    CSfzRegion* GetRegion(int index) const;
    bool IsSelected(int index) const;
    int GetSelectedCount() const;
    void GetSelectedRegions(std::vector<CSfzRegion*>& out) const;
    // At most count regions; the number written.
    int CopySelectionTo(CSfzRegion** out, int count) const;
    void SelectRegions(CSfzRegion* const* regions, int count);
    void SelectAll();
    void SelectOnly(CSfzRegion* region);
    void ReadValues();

    // The dialog that owns the map; tests set a stand-in. Without one the listener is asked.
    void SetOwner(ISampleRegionsOwner* owner) { m_owner = owner; }
    ISampleRegionsOwner* GetOwner() const;

    // ---- Geometry (view coordinates), valid after LayOut
    void LayOut();
    bool IsLaidOut() const { return m_laidOut; }
    int GetFirstVisibleKey() const { return m_firstKey; }
    // Inclusive; never above 127.
    int GetLastVisibleKey() const { return m_lastKey; }
    int GetVisibleKeyCount() const { return m_keyCount; }
    // The highest first visible key the view allows.
    int GetFirstKeyLimit() const;
    void SetFirstVisibleKey(int key);
    const VSTGUI::CRect& GetInnerArea() const { return m_inner; }
    const VSTGUI::CRect& GetMapArea() const { return m_map; }
    const VSTGUI::CRect& GetKeyboardStrip() const { return m_keyboard; }
    const VSTGUI::CRect& GetScrollTrack() const { return m_track; }
    const VSTGUI::CRect& GetScrollThumb() const { return m_thumb; }
    const VSTGUI::CRect& GetImportZone(int zone) const { return m_zones[zone < 0 ? 0 : zone > 2 ? 2 : zone]; }
    double KeyX(double key) const;
    double VelocityY(double velocity) const;
    bool VelocityZeroAtTop() const;
    // The hit kind under a point; the item or key it names.
    int HitTest(const VSTGUI::CPoint& where, int* item, int* key) const;
    const SItem& GetItem(int index) const { return m_items[size_t(index)]; }
    int GetNoteVelocity(int note) const { return note >= 0 && note < 128 ? m_noteVelocities[note] : 0; }

    // ---- Drops
    int GetDropMode() const { return m_dropMode; }
    int GetDropKey() const { return m_dropKey; }
    int GetDropStep() const { return m_dropStep; }
    bool IsDragging() const { return m_dragging; }
    bool IsSfzDrop() const { return m_sfzDrop; }
    const std::vector<SItem>& GetPreviewItems() const { return m_preview; }
    const CWaveformInformationList* GetDropList() const { return m_dropList; }
    // Mode, key and step of a point while samples are dragged.
    void DropHitTest(const VSTGUI::CPoint& where, int* mode, int* key, int* step) const;
    void AssignDropPreview(int mode, int key, int step);

private:
    void ReadItem(SItem& item) const;
    void PlaceItem(SItem& item) const;
    void PlacePreviewItem(SItem& item) const;
    void PlaceItems();
    float GrabDistance() const;
    void ApplyWorkingValues();
    void Nudge(int dk, int dv, bool highOnly);
    void ReportClick(CSfzRegion* region);
    void FreeDrop();
    bool HasLayout() const { return m_laidOut; }
    void DrawKeyboard(VSTGUI::CDrawContext* context);
    void DrawScrollStrip(VSTGUI::CDrawContext* context);
    void DrawItems(VSTGUI::CDrawContext* context);
    void DrawDropPreview(VSTGUI::CDrawContext* context);
    uint32_t Ticks() const;

    SSampleRegionsLook m_look;
    ISampleRegionsOwner* m_owner = nullptr;
    // What stands for the sample editor dialog when that is the listener.
    mutable std::unique_ptr<ISampleRegionsOwner> m_dialogOwner;
    mutable const void* m_dialogOwnerOf = nullptr;
    std::vector<SItem> m_items;
    CSfzGroup* m_group = nullptr;
    int m_firstKey = 24;
    int m_lastKey = 24;
    int m_keyCount = 0;
    double m_keyPitch = 0.0;
    bool m_laidOut = false;
    VSTGUI::CRect m_inner, m_strip, m_track, m_thumb, m_keyboard, m_map;
    VSTGUI::CRect m_zones[3];
    // Pointer state.
    bool m_inside = false;
    bool m_pressed = false;
    bool m_thumbDragging = false;
    bool m_rubberBand = false;
    bool m_moved = false;
    int m_hitKind = kHitNone;
    int m_mode = kModeMove;
    int m_hoverItem = -1;
    int m_hoverKey = -1;
    int m_pressItem = -1;
    VSTGUI::CPoint m_pressPoint, m_currentPoint;
    uint32_t m_pressTime = 0;
    uint32_t m_currentTime = 0;
    int m_firstKeyAtPress = 0;
    int m_arrowHeld = 0;
    int m_noteVelocities[128] = {};
    bool m_suppress = false;
    // Drop state.
    CWaveformInformationList* m_dropList = nullptr;
    std::vector<std::string> m_dropPaths;
    std::vector<SItem> m_preview;
    int m_rootKeyCount = 0;
    int m_groupCount = 0;
    int m_dropMode = kDropNone;
    int m_dropKey = 0;
    int m_dropStep = 1;
    bool m_sfzDrop = false;
    bool m_dragging = false;
};

VSTGUI::CView* BuildSampleRegionsView(const SElementRecord& record);
