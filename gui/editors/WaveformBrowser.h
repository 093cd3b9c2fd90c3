// The waveform browser dialog and its entry list: a tree of the library's folders, a search
// field, a favourites switch, a random button and the matching entries of the kinds the module
// takes; choosing an entry sets the module's wave at once through one undoable command. The list
// rows show a favourite star, the name, a play icon and a thumbnail of the wave.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/controls/Listbox.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/TaskManager.h"

class CMyImageList;
class CResourceFile;
class CSfzFile;
class CTreeView;
class CTextBox;
class CWaveformParameter;
class CWaveTableManager;
struct SElementRecord;

// One row: the entry is found again by its id, so a library refresh that rebuilds its entries
// leaves no row pointing at a freed one.
struct SWaveformListItem : SListboxItem
{
    uint64_t id = 0;
    bool previewable = true;
    int32_t kind = 0;
    int32_t index = 0;
    float points[512] = {};
    int32_t pointsWidth = 0;
};

struct SWaveformListLook
{
    int32_t waveformWidth = 72;
    int32_t waveformLineWidth = 2;
    VSTGUI::CColor back {20, 20, 24, 255};
    VSTGUI::CColor frame {80, 80, 90, 255};
    VSTGUI::CColor line {120, 110, 80, 255};
    VSTGUI::CColor line2 {230, 190, 80, 255};
    CSkinStyleImpl* favouriteItemStyle = nullptr;
    CMyImageList* favouriteImage = nullptr;
    CMyImageList* playImage = nullptr;
};

class CWaveformListbox : public CListbox
{
public:
    static constexpr int kMaxThumbnailColumns = 256;

    CWaveformListbox(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                     CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                     SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                     CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                     CSkinStyleImpl* scrollBarStyle, const SWaveformListLook& look, const char* tooltipTitle,
                     const char* tooltipText, const char* name);
    CWaveformListbox(const CWaveformListbox& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWaveformListbox(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    void DrawItem(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, int32_t index) override;
    std::unique_ptr<SListboxItem> CreateItem(const char* text, int64_t data) override;

    void SetEntries(const std::vector<CResourceFile*>& entries);
    // Selects the row of an id (none for an id not listed); the index or -1.
    int SelectId(uint64_t id);
    const SWaveformListItem* GetWaveItem(int index) const;
    // The library entry of a row, looked up by its id; null when the library no longer has it.
    CResourceFile* FindEntry(int index) const;
    void StartPreview(int index);
    void StopPreview();
    void SetHoverIndex(int index);
    int GetHoverIndex() const { return m_hovered; }
    int GetPlayingIndex() const { return m_playing; }
    int GetThumbnailWidth() const;
    int GetThumbnailComputations() const { return m_computations; }
    // Asked to list the entries again when the library changed since the last fill.
    void SetRefill(std::function<void()> refill) { m_refill = std::move(refill); }
    // The row parts of an item rectangle.
    VSTGUI::CRect ThumbnailRect(const VSTGUI::CRect& row) const;
    VSTGUI::CRect FavouriteRect(const VSTGUI::CRect& row) const;
    VSTGUI::CRect PlayRect(const VSTGUI::CRect& row) const;

private:
    void ComputePoints(SWaveformListItem& item, int width);
    bool PreviewAllowed() const;
    void CloseHoldingDialog();

    SWaveformListLook m_look;
    int m_hovered = -1;
    int m_playing = -1;
    bool m_mouseInside = false;
    double m_playLeft = 0.0, m_playRight = 0.0;
    uint64_t m_stamp = 0;
    int m_computations = 0;
    std::function<void()> m_refill;
};

// It listens to the collection that holds its target's node: when that node leaves the tree the
// browser lets the target go, and when it is replaced it serves the new node's wave.
class CWaveformBrowserDialogEditor : public CBaseEditor, public CChunkListener, public CTaskManagerListener
{
public:
    enum EParameter : int
    {
        kSearch = 0, kKeep, kRandom, kUnused3, kFolders, kList, kFavourites, kUnused7, kParameterCount
    };
    // Allowed kinds: basic shapes, noise types, single-cycle waveforms, wavetables, samples.
    struct SKinds
    {
        bool shapes = false, noises = false, waveforms = false, wavetables = false, samples = false;
    };

    CWaveformBrowserDialogEditor(CBaseEditor* parent, CChunkInstance* node);
    ~CWaveformBrowserDialogEditor() override;

    void Bind(CParameter* waveform, CParameter* waveType);
    void SetTarget(CParameter* waveform, CParameter* waveType);
    void Close() override {}
    void LookUpControls() override;
    void SetCallbacks() override;
    void OnTasksEnded() override;
    void valueChanged(VSTGUI::CControl* control) override;
    void OnChildRemoved(CChunkInstance* child) override;
    void OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild) override;
    void OnChunkDeleted() override;

    // The callbacks of the controls.
    void OnFolderSelected(const char* path);
    void FolderClicked();
    void OnSearchText(const char* text);
    void OnFavourites(bool only);
    void ApplySelected();
    bool ChooseRandom();
    void ApplyEntry(const CResourceFile* entry);
    void Relist();

    const SKinds& GetKinds() const { return m_kinds; }
    const std::string& GetFolder() const { return m_folder; }
    const std::string& GetSearch() const { return m_search; }
    uint64_t GetCurrentId() const { return m_currentId; }
    const std::vector<CResourceFile*>& GetVisible() const { return m_visible; }
    const std::vector<std::string>& GetFolders() const { return m_folders; }
    const std::string& GetTitle() const { return m_title; }
    CWaveformParameter* GetWaveformParameter() const { return m_parameter; }
    CWaveformListbox* GetList() const { return m_list; }
    CTreeView* GetTree() const { return m_tree; }

    static SKinds KindsFor(int chunkType, const char** titlePrefix);

private:
    using CBaseEditor::m_node;
    CWaveTableManager* Library() const;
    // Listens to the collection of the target's node (none without a target).
    void FollowTarget();
    void LetTargetGo();
    void ListVisible();
    void FillList();
    void RebuildTree();
    bool FavouritesOnly() const;

    CWaveformParameter* m_parameter = nullptr;
    CParameter* m_waveType = nullptr;
    SKinds m_kinds;
    std::string m_search;
    std::string m_folder;
    std::string m_title;
    uint64_t m_currentId = 0;
    bool m_lfo = false;
    std::vector<CResourceFile*> m_visible;
    std::vector<std::string> m_folders;
    CWaveformListbox* m_list = nullptr;
    CTreeView* m_tree = nullptr;
    CBaseControl* m_searchBox = nullptr;
    int m_pendingIndex = -1;
    CSfzFile* m_pendingSfz = nullptr;
    // Held while its load runs: the node may leave the tree meanwhile.
    CWaveformParameter* m_pendingParameter = nullptr;
    CChunkInstance* m_pendingNode = nullptr;
    CTaskManager* m_manager = nullptr;
};

VSTGUI::CView* BuildWaveformListbox(const SElementRecord& record);
void RegisterWaveformBrowserDialog();
