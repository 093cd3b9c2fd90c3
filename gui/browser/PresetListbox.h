// The list of presets in the preset browser: each row a preset of the browser's list kind with
// its favourite, hidden and preview icons; a click on an icon changes the mark in the preset
// manager (the click report carries the record), hovering the play icon plays the preview, Alt
// with the arrow keys or the wheel moves the hover. The owner loads presets; the list loads none.
#pragma once
#include <cstdint>
#include <memory>

#include "gui/controls/Listbox.h"

class CMyImageList;
class CPresetManager;
class CSkinStyleImpl;
struct SPresetInfo;

struct SPresetListboxItem : SListboxItem
{
    bool visible = true;
    bool favourite = false;
    bool hasPreview = false;
};

struct SPresetListLook
{
    CSkinStyleImpl* favouriteItemStyle = nullptr;
    CMyImageList* favouriteImage = nullptr;
    CMyImageList* hiddenImage = nullptr;
    CMyImageList* playImage = nullptr;
    bool showLineNumber = true;
};

class CPresetListbox : public CListbox
{
public:
    CPresetListbox(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                   CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                   SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                   CMyImageList* image, int32_t columns, const VSTGUI::CColor& separatorColor,
                   CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                   CSkinStyleImpl* doubleClickItemStyle, CSkinStyleImpl* scrollBarStyle, const SPresetListLook& look,
                   const char* tooltipTitle, const char* tooltipText, const char* name);
    CPresetListbox(const CPresetListbox& other);
    ~CPresetListbox() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPresetListbox(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    void DrawItem(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, int32_t index) override;
    int32_t SelectNext() override;
    int32_t SelectPrevious() override;
    std::unique_ptr<SListboxItem> CreateItem(const char* text, int64_t data) override;

    void AddPresetItem(const char* text, uint64_t id, bool favourite, bool visible, bool hasPreview);
    void SetItemFavourite(int index, bool favourite);
    bool GetItemFavourite(int index) const;
    void SetItemVisible(int index, bool visible);
    bool GetItemVisible(int index) const;
    void SetItemHasPreview(int index, bool hasPreview);
    bool GetItemHasPreview(int index) const;
    int GetHoverIndex() const { return m_hoverIndex; }
    void SetHoverIndex(int index, bool play);
    int GetPlayingIndex() const { return m_playingIndex; }
    bool IsMouseInside() const { return m_mouseInside; }
    void StartPreview(int index);
    void StopPreview();

    // Icon hit tests on the row under the point (x only).
    bool IsOnFavouriteIcon(const VSTGUI::CPoint& where, const VSTGUI::CRect& row) const;
    bool IsOnHiddenIcon(const VSTGUI::CPoint& where, const VSTGUI::CRect& row) const;
    bool IsOnPlayIcon(const VSTGUI::CPoint& where, const VSTGUI::CRect& row, int index) const;
    int32_t ItemAt(const VSTGUI::CPoint& where) const;
    // The drawn rectangle of a visible item.
    VSTGUI::CRect GetRowRect(int index) const;

private:
    const SPresetListboxItem* PresetItem(int index) const;
    SPresetListboxItem* PresetItem(int index);
    int ListKind() const;
    CPresetManager* Presets() const;
    bool PreviewEnabled() const;
    double FavouriteWidth() const;
    double HiddenWidth() const;
    double PlayWidth() const;
    int32_t Spacing() const;
    int32_t Neighbour(int start, int32_t key) const;
    int32_t KeyMove(int32_t key, bool alt);

    SPresetListLook m_look;
    int m_playingIndex = -1;
    int m_hoverIndex = -1;
    VSTGUI::CColor m_hoverColor {128, 128, 128, 32};
};
