// The sample editor's list of the map's groups: one row per group with its name and a mute and a
// solo toggle. A click selects the group, toggles mute or solo, or (double-click on the name)
// renames it in place; the list only reports the click, the dialog makes the change. Rows of
// sounding groups are lit, the row under the pointer is shaded.
#pragma once
#include "gui/controls/Listbox.h"

#include <cstdint>
#include <memory>

class CSfzFile;
class CSfzGroup;
class CMyImageList;
struct SElementRecord;

// What a click of the group list reports to the dialog.
struct SSampleGroupClick
{
    enum EColumn : int32_t
    {
        kName = 0,
        kMute = 1,
        kSolo = 2,
    };
    int32_t row = -1;     // the row, which is the group's index
    int32_t column = kName;
    int32_t value = 0;    // the new flag; for the name the row's selected flag
    char text[64] = {};
};

struct SSampleGroupItem : SListboxItem
{
    bool mute = false;
    bool solo = false;
};

struct SSampleGroupListLook
{
    CSkinStyleImpl* offButtonStyle = nullptr;
    CSkinStyleImpl* onButtonStyle = nullptr;
    CSkinStyleImpl* soloButtonStyle = nullptr;
    CMyImageList* soloImage = nullptr;
    CMyImageList* muteImage = nullptr;
    float buttonWidth = 20.0f;
    float buttonSpacing = 2.0f;
    VSTGUI::CColor playingGroup {0, 0, 0, 0};
};

class CSampleGroupListbox : public CListbox
{
public:
    CSampleGroupListbox(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                        CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                        SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                        CMyImageList* image, CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle,
                        CSkinStyleImpl* selectedItemStyle, CSkinStyleImpl* scrollBarStyle,
                        const SSampleGroupListLook& look, bool allowMultipleSelections, const char* tooltipTitle,
                        const char* tooltipText, const char* name);
    CSampleGroupListbox(const CSampleGroupListbox& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSampleGroupListbox(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    void DrawItem(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, int32_t index) override;
    // Every selection change reports the group list's own click record.
    int32_t SelectNext() override;
    int32_t SelectPrevious() override;
    std::unique_ptr<SListboxItem> CreateItem(const char* text, int64_t data) override;
    // The end of renaming in place: the row takes the text and the dialog is told at once.
    void OnRenameDone(VSTGUI::IPlatformTextEdit* edit) override;

    // Rows for every group of the map; row 0 selected.
    void SetFile(CSfzFile* map);
    // A row added for group number data (as the dialog rebuilds the list): an empty name shows the
    // group's number, the toggles come from the edited map's group.
    void AddItem(const char* text, intptr_t data) override;
    CSfzFile* GetFile() const { return m_file; }
    const SSampleGroupItem* GetGroupItem(int32_t index) const
    {
        return static_cast<const SSampleGroupItem*>(GetItem(index));
    }
    int32_t GetHoveredRow() const { return m_hovered; }
    const SSampleGroupClick& GetGroupClick() const { return m_groupClick; }

    // The three columns of a row's rectangle; empty under a pixel.
    struct SColumns
    {
        VSTGUI::CRect name, mute, solo;
    };
    SColumns ColumnsOf(const VSTGUI::CRect& row) const;
    // The row under a point (an item index), -1 when none.
    int32_t RowAt(const VSTGUI::CPoint& where) const;

private:
    bool RowIsPlaying(int32_t index) const;
    // The map shown: the one given, else the one the owning dialog edits.
    CSfzFile* ShownFile() const;
    void FillRow(SSampleGroupItem& row, CSfzGroup* group, int32_t index) const;
    void FillRecords(int32_t row, int32_t column, int32_t value, const char* text);
    void ReportSelection(int32_t index, int32_t buttons);
    float MuteWidth() const;
    float SoloWidth() const;

    SSampleGroupListLook m_look;
    CSfzFile* m_file = nullptr;
    int32_t m_hovered = -1;
    int32_t m_renamedRow = -1;
    SSampleGroupClick m_groupClick;
};

VSTGUI::CView* BuildSampleGroupListbox(const SElementRecord& record);
