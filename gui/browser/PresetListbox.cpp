/*
 * Draws the rows of a preset list and turns mouse, wheel and key input into selection, mark
 * changes and preview playback. Each row keeps its preset's key in the item data; clicks and
 * previews look the record up in the preset manager by that key and the list kind. ItemAt and
 * GetRowRect convert between points and items for both layouts, and drawing and icon hit tests
 * share the same width helpers, so they must change together. The hovered row and the playing row
 * are separate states, and a row can be hovered without playing.
 */
#include "gui/browser/PresetListbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Text.h"
#include "gui/browser/BrowserHost.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/GlobalSettingIds.h"

using namespace VSTGUI;

CPresetListbox::CPresetListbox(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                               CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                               SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                               CMyImageList* image, int32_t columns, const CColor& separatorColor,
                               CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                               CSkinStyleImpl* doubleClickItemStyle, CSkinStyleImpl* scrollBarStyle,
                               const SPresetListLook& look, const char* tooltipTitle, const char* tooltipText,
                               const char* name)
    : CListbox(rect, editor, parameter, preset, node, itemHeight, itemSpacing, scrollBarWidth, scrollBarSpacing, image,
               0, 0, columns, false, separatorColor, backStyle, itemStyle, selectedItemStyle, doubleClickItemStyle,
               scrollBarStyle, false, false, tooltipTitle, tooltipText, name),
      m_look(look)
{
    // The layout follows the engine's "Preset List View Type": 0 rows, 1 column-wise.
    CMasterEditor* root = GetMasterEditor();
    // Any missing link in this chain leaves the engine null, and the list then falls back to
    // orientation 0. This class reads the setting only here, so a later change of it does not
    // reach an existing list through this code.
    CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr;
    CMidiSynthEngine* engine = synth ? synth->GetEngine() : nullptr;
    SetOrientation(engine && engine->GetGlobalSetting(kSettingPresetListView) == 1 ? 1 : 0);
}

// Copies the marks that SPresetListboxItem adds to the base item. The hover and playing indexes
// are left out of the initialiser list, so a copy starts with both at -1. The pointers in m_look
// are copied as they are, and both lists then use the same images and styles.
CPresetListbox::CPresetListbox(const CPresetListbox& other) : CListbox(other), m_look(other.m_look)
{
    for (size_t i = 0; i < m_items.size() && i < other.m_items.size(); ++i)
    {
        auto* to = static_cast<SPresetListboxItem*>(m_items[i].get());
        const auto* from = static_cast<const SPresetListboxItem*>(other.m_items[i].get());
        to->visible = from->visible;
        to->favourite = from->favourite;
        to->hasPreview = from->hasPreview;
    }
}

// The images and styles in m_look are raw pointers and are not released here.
CPresetListbox::~CPresetListbox() = default;

bool CPresetListbox::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPresetListbox") == 0) || CListbox::isTypeOf(className);
}

// Overridden so that rows have the derived type: the static_casts throughout this class are valid
// only for items of that type. A new row starts visible, not a favourite and without a preview;
// null text becomes an empty string.
std::unique_ptr<SListboxItem> CPresetListbox::CreateItem(const char* text, int64_t data)
{
    auto item = std::make_unique<SPresetListboxItem>();
    item->data = data;
    StrCopy(item->text, text ? text : "", 127);
    return item;
}

void CPresetListbox::AddPresetItem(const char* text, uint64_t id, bool favourite, bool visible, bool hasPreview)
{
    // The unsigned key is kept in the signed data field and cast back to uint64_t before each
    // lookup, so a key with its top bit set survives although it reads as negative in between.
    auto item = CreateItem(text, int64_t(id));
    auto* preset = static_cast<SPresetListboxItem*>(item.get());
    preset->favourite = favourite;
    preset->visible = visible;
    preset->hasPreview = hasPreview;
    // Not marked for sorting: the browser's order stays whatever the skin says.
    m_items.push_back(std::move(item));
    // The row count has just changed, so the scrollbar is worked out again before the repaint.
    UpdateScrollbar();
    invalid();
}

const SPresetListboxItem* CPresetListbox::PresetItem(int index) const
{
    return static_cast<const SPresetListboxItem*>(GetItem(index));
}

SPresetListboxItem* CPresetListbox::PresetItem(int index)
{
    // Null for an index out of range; the setters below rely on this and then change no item.
    return ValidIndex(index) ? static_cast<SPresetListboxItem*>(m_items[size_t(index)].get()) : nullptr;
}

// Changes only the mark shown in the row. The preset manager is not told; onMouseDown is the place
// that updates both.
void CPresetListbox::SetItemFavourite(int index, bool favourite)
{
    if (SPresetListboxItem* item = PresetItem(index))
        item->favourite = favourite;
    invalid();
}

bool CPresetListbox::GetItemFavourite(int index) const
{
    const SPresetListboxItem* item = PresetItem(index);
    return item && item->favourite;
}

void CPresetListbox::SetItemVisible(int index, bool visible)
{
    if (SPresetListboxItem* item = PresetItem(index))
        item->visible = visible;
    invalid();
}

// An index out of range gives false, the same answer as for a hidden preset.
bool CPresetListbox::GetItemVisible(int index) const
{
    const SPresetListboxItem* item = PresetItem(index);
    return item && item->visible;
}

void CPresetListbox::SetItemHasPreview(int index, bool hasPreview)
{
    if (SPresetListboxItem* item = PresetItem(index))
        item->hasPreview = hasPreview;
    invalid();
}

bool CPresetListbox::GetItemHasPreview(int index) const
{
    const SPresetListboxItem* item = PresetItem(index);
    return item && item->hasPreview;
}

// Falls back to kind 0 when no browser host is found. The kind decides what a click may do and is
// part of every preset lookup here.
int CPresetListbox::ListKind() const
{
    IPresetBrowserHost* host = FindBrowserHost(GetRootEditor());
    return host ? host->GetBrowserListKind() : 0;
}

// The host's manager takes precedence, and the global one serves only a list without a host.
// Callers still test the result for null.
CPresetManager* CPresetListbox::Presets() const
{
    IPresetBrowserHost* host = FindBrowserHost(GetRootEditor());
    return host ? host->GetBrowserPresetManager() : GetPresetManager();
}

// False when the editor, synth or engine is missing, so hovering then starts no playback and no
// play icon is drawn.
bool CPresetListbox::PreviewEnabled() const
{
    CMasterEditor* root = GetMasterEditor();
    CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr;
    CMidiSynthEngine* engine = synth ? synth->GetEngine() : nullptr;
    return engine && engine->GetGlobalSetting(kSettingPresetPreview) > 0;
}

// A missing strip counts one pixel wide.
double CPresetListbox::FavouriteWidth() const
{
    return m_look.favouriteImage ? m_look.favouriteImage->GetFrameWidth() : 1.0;
}

double CPresetListbox::HiddenWidth() const
{
    return m_look.hiddenImage ? m_look.hiddenImage->GetFrameWidth() : 1.0;
}

double CPresetListbox::PlayWidth() const
{
    return m_look.playImage ? m_look.playImage->GetFrameWidth() : 1.0;
}

int32_t CPresetListbox::Spacing() const
{
    return GetSkinMacroInt(m_itemSpacing, 0, true);
}

// The item under a point. The rows are drawn the item spacing to the right of their cells, so
// the last pixels of the last column belong to it, not to a column past it.
int32_t CPresetListbox::ItemAt(const CPoint& where) const
{
    // At least one row, because GetRowRect divides by the same value and both must agree on the
    // layout.
    const int32_t rows = std::max(1, m_visibleRows);
    const int32_t row = m_horizontal ? std::min(GetRowAt(where), rows - 1) : GetRowAt(where);
    const int32_t column = m_horizontal ? GetColumnAt(where) : std::min(GetColumnAt(where), m_columns - 1);
    if (row < 0 || column < 0)
        return -1;
    // Column-wise with 10 rows, first item 20, column 1 and row 3 give 20 + 10 + 3 = 33. Row-wise
    // with 3 columns, first item 6, row 2 and column 1 give 6 + 6 + 1 = 13. The result can lie
    // past the last item, so callers check it with ValidIndex.
    return m_horizontal ? m_firstVisible + column * rows + row : m_firstVisible + row * m_columns + column;
}

CRect CPresetListbox::GetRowRect(int index) const
{
    // The reverse of ItemAt: row-wise with 3 columns and first item 6, index 13 gives k = 7, hence
    // row 2 and column 1. The index must not be below m_firstVisible, or k turns negative and the
    // remainder no longer names a cell.
    const int32_t k = index - m_firstVisible;
    const int32_t rows = std::max(1, m_visibleRows);
    const int32_t row = m_horizontal ? k % rows : k / m_columns;
    const int32_t column = m_horizontal ? k / rows : k % m_columns;
    const double left = std::trunc(m_itemArea.left + column * m_columnWidth + Spacing());
    const double top = std::trunc(m_itemArea.top + row * m_rowPitch + Spacing());
    return CRect(left, top, left + m_columnWidth, top + GetSkinMacroInt(m_itemHeight, 0, true));
}

// The hidden icon is tested first because the two ranges share one edge, which thus counts as
// hidden. With row.left 10, a 16 pixel favourite icon and spacing 2, x from 10 to just under 28 is
// the favourite and 28 belongs to the hidden icon.
bool CPresetListbox::IsOnFavouriteIcon(const CPoint& where, const CRect& row) const
{
    return !IsOnHiddenIcon(where, row) && where.x >= row.left && where.x <= row.left + FavouriteWidth() + Spacing();
}

bool CPresetListbox::IsOnHiddenIcon(const CPoint& where, const CRect& row) const
{
    // Both strips are required: with either one missing, no point counts as the hidden icon.
    if (!m_look.favouriteImage || !m_look.hiddenImage)
        return false;
    const double from = row.left + FavouriteWidth() + Spacing();
    return where.x >= from && where.x <= from + HiddenWidth() + Spacing();
}

// Measured from the right edge of the row, unlike the other two icons. A row without a preview has
// no play area, so a click there acts as a click on the row.
bool CPresetListbox::IsOnPlayIcon(const CPoint& where, const CRect& row, int index) const
{
    const SPresetListboxItem* item = PresetItem(index);
    return m_look.playImage && item && item->hasPreview && where.x >= row.right - PlayWidth() && where.x <= row.right;
}

void CPresetListbox::DrawItem(CDrawContext* context, const CRect& rect, int32_t index)
{
    const SPresetListboxItem* item = PresetItem(index);
    if (!item)
        return;
    const int32_t spacing = Spacing(), height = GetSkinMacroInt(m_itemHeight, 0, true);
    const double favouriteWidth = FavouriteWidth(), hiddenWidth = HiddenWidth(), playWidth = PlayWidth();
    // Selection wins over the favourite style, and a favourite falls back to the normal item style
    // when the skin gives none of its own.
    CSkinStyleImpl* style = item->selected ? m_selectedItemStyle
                                           : (item->favourite && m_look.favouriteItemStyle ? m_look.favouriteItemStyle
                                                                                           : m_itemStyle);
    char text[128] = {};
    if (m_look.showLineNumber)
    {
        // Numbers start at 1, so item 0 named "Bass" reads "1 - Bass". The zero at position 63
        // limits number and name together to 63 characters.
        std::snprintf(text, sizeof(text), "%d - %.63s", index + 1, item->text);
        text[63] = 0;
    }
    else
        StrCopy(text, item->text, 127);
    // Text starts after both icon columns: rect.left 10, icons of 16 pixels and spacing 2 give 46.
    // A missing strip still takes its one pixel.
    const CRect textRect(rect.left + favouriteWidth + spacing + hiddenWidth + spacing, rect.top, rect.right, rect.bottom);
    if (style)
    {
        style->Draw(context, rect, nullptr, false, 0, 0.f, 0.f, false, false);
        // Hidden presets stay in the list and are drawn with their text at half strength.
        style->DrawText(context, textRect, text, 0, item->visible ? 1.0f : 0.5f, 0);
    }
    // Centres a strip's frame in the row height: a 15 pixel frame in a 20 pixel row starts at
    // trunc(2.5) = 2 pixels below the top.
    auto middle = [&](const CMyImageList* strip) {
        return rect.top + std::trunc((height - strip->GetFrameHeight()) / 2.0);
    };
    if (m_look.favouriteImage)
        m_look.favouriteImage->Draw(context, CPoint(rect.left, middle(m_look.favouriteImage)), item->favourite ? 1 : 0,
                                    1.0f);
    // The frame order is the reverse of the favourite strip's: frame 1 stands for the mark being
    // on, which here means not visible.
    if (m_look.hiddenImage)
        m_look.hiddenImage->Draw(context, CPoint(rect.left + favouriteWidth + spacing, middle(m_look.hiddenImage)),
                                 item->visible ? 0 : 1, 1.0f);
    if (m_look.playImage && PreviewEnabled() && item->hasPreview && m_mouseInside)
        m_look.playImage->Draw(context, CPoint(rect.right - playWidth, middle(m_look.playImage)),
                               index == m_playingIndex ? 1 : 0, 1.0f);
    // Drawn last so that the mostly transparent grey tints background, text and icons alike.
    if (index == m_hoverIndex)
    {
        context->setFillColor(m_hoverColor);
        context->drawRect(rect, kDrawFilled);
    }
}

// Handles a left click in a fixed order: scrollbar, play icon, marks, then selection. The first
// match ends the click, so toggling a mark leaves the selection as it was.
CMouseEventResult CPresetListbox::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton() || m_items.empty())
        return kMouseEventNotHandled;
    m_mouseDownPoint = m_lastDragPoint = where;
    m_mouseInside = true;
    invalid();
    if (m_hasScrollbar && (m_thumb.pointInside(where) || m_track.pointInside(where)))
        return CListbox::onMouseDown(where, buttons);
    const int32_t index = ItemAt(where);
    // A click past the last item is consumed without touching the selection.
    if (!ValidIndex(index))
        return kMouseEventHandled;
    m_lastClickedRow = GetRowAt(where);
    m_lastClickedColumn = GetColumnAt(where);
    FillRecord(index);
    const CRect row = GetRowRect(index);
    const int kind = ListKind();
    // Kind 1 skips the play icon test altogether. For the others a click plays only while preview
    // on hover is switched off; otherwise onMouseMoved starts it.
    if (kind != 1)
    {
        if (IsOnPlayIcon(where, row, index) && !PreviewEnabled())
        {
            StartPreview(index);
            return kMouseEventHandled;
        }
        // Lists of kind 2 stop here, so their clicks change neither marks nor selection.
        if (kind == 2)
            return kMouseEventHandled;
    }
    SPresetListboxItem* item = PresetItem(index);
    const bool hidden = IsOnHiddenIcon(where, row);
    if (hidden || IsOnFavouriteIcon(where, row))
    {
        CPresetManager* presets = Presets();
        SPresetInfo* info = presets ? presets->FindPresetByKey(uint64_t(item->data), kind) : nullptr;
        // A row whose preset the manager no longer holds changes nothing.
        if (!info)
            return kMouseEventHandled;
        if (hidden)
        {
            // The row copies the flag back from the record after the call, so it shows what the
            // manager holds and not what was asked for.
            presets->SetVisible(info, !info->visible);
            item->visible = info->visible;
        }
        else
        {
            presets->SetFavourite(info, !info->favourite);
            item->favourite = info->favourite;
        }
        // Passing the record tells the receiver that a mark changed; the plain selection below
        // reports the same code with null.
        NotifyClick(8, info);
        invalid();
        return kMouseEventHandled;
    }
    SetSelectedItem(index);
    NotifyClick(8, nullptr);
    return kMouseEventHandled;
}

CMouseEventResult CPresetListbox::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    int candidate = -1;
    // The edge where the scrollbar zone begins, its spacing included. The bar lies below the items
    // in the column-wise layout and to their right otherwise, hence top against left.
    const double before = m_horizontal ? m_track.top - GetSkinMacroInt(m_scrollBarSpacing, 0, true)
                                       : m_track.left - GetSkinMacroInt(m_scrollBarSpacing, 0, true);
    // Past that edge, or while the thumb is dragged, no row counts as hovered, even if the pointer
    // strays over the items.
    if (!m_hasScrollbar || (!m_thumbDrag && (m_horizontal ? where.y : where.x) < before))
        candidate = ItemAt(where);
    if (!ValidIndex(candidate))
        candidate = -1;
    if (candidate != m_hoverIndex)
    {
        // Leaving the rows must stop playback here, since the block below runs only while some row
        // is hovered.
        if (m_hoverIndex >= 0 && candidate < 0)
            StopPreview();
        m_hoverIndex = candidate;
        invalid();
    }
    if (m_hoverIndex >= 0)
    {
        if (IsOnPlayIcon(where, GetRowRect(m_hoverIndex), m_hoverIndex) && PreviewEnabled())
        {
            // Moves within the icon arrive repeatedly; this test keeps them from restarting a
            // preview that is already playing.
            if (m_playingIndex != m_hoverIndex)
                StartPreview(m_hoverIndex);
        }
        else
            StopPreview();
    }
    return CListbox::onMouseMoved(where, buttons);
}

// Resets the hover to -1 so that the next move over a row counts as a change and repaints.
// StopPreview goes by m_playingIndex, so clearing the hover first does not prevent it.
CMouseEventResult CPresetListbox::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseInside = false;
    m_mouseOverTrack = false;
    m_hoverIndex = -1;
    StopPreview();
    if (m_hasScrollbar)
        invalid();
    return kMouseEventHandled;
}

void CPresetListbox::StartPreview(int index)
{
    const SPresetListboxItem* item = PresetItem(index);
    CPresetManager* presets = Presets();
    // Without an item or a manager info stays null, so the test below never reaches presets
    // through a null pointer.
    const SPresetInfo* info = item && presets ? presets->FindPresetByKey(uint64_t(item->data), ListKind()) : nullptr;
    char path[512] = {};
    // The limit of 511 leaves the last byte of the zeroed buffer as terminator. If no preview file
    // is found, the playing row stays unchanged.
    if (!info || !presets->GetPresetPreviewFile(info, path, 511))
        return;
    CMasterEditor* root = GetMasterEditor();
    if (CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr)
        synth->PlayPreviewFile(path);
    m_playingIndex = index;
    invalid();
}

void CPresetListbox::StopPreview()
{
    // Makes repeated calls cheap: onMouseMoved calls this on moves outside the icon, and without
    // the test each would reach the synth and repaint.
    if (m_playingIndex == -1)
        return;
    CMasterEditor* root = GetMasterEditor();
    if (CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr)
        synth->StopPreview();
    m_playingIndex = -1;
    invalid();
}

// The neighbour of an item by the list's own rules: along the rows and columns of the layout,
// wrapping at both ends.
int32_t CPresetListbox::Neighbour(int start, int32_t key) const
{
    const bool sideways = key == VKEY_LEFT || key == VKEY_RIGHT;
    int32_t step;
    // Row-wise, left and right move one item and up and down a whole row; in a single column
    // sideways keys have step 0. Column-wise the roles swap.
    if (!m_horizontal)
        step = sideways ? (m_columns > 1 ? 1 : 0) : m_columns;
    else
        step = sideways ? m_visibleRows : 1;
    const int32_t sign = (key == VKEY_LEFT || key == VKEY_UP) ? -1 : 1;
    int32_t next = start + sign * step;
    // Wrapping goes to the very first or last item and does not keep the column: with 7 items in 3
    // columns, down from 5 gives 8, which becomes 0.
    if (next > ItemCount() - 1)
        next = 0;
    else if (next < 0)
        next = ItemCount() - 1;
    return next;
}

// Shared by keys and wheel. With alt it moves the hover and plays the row if it has a preview,
// leaving the selection alone; otherwise it moves the selection and reports code 2, where clicks
// report 8.
int32_t CPresetListbox::KeyMove(int32_t key, bool alt)
{
    const int32_t next = Neighbour(alt ? m_hoverIndex : m_selectedIndex, key);
    if (!ValidIndex(next))
        return -1;
    if (alt)
    {
        const SPresetListboxItem* item = PresetItem(next);
        SetHoverIndex(next, item && item->hasPreview);
        return 1;
    }
    SetSelectedItem(next);
    NotifyClick(2, nullptr);
    // Must follow SetSelectedItem, as it takes the new index from m_selectedIndex.
    m_value = float(m_selectedIndex);
    return 1;
}

// Returns -1 for other keys and for an empty list, marking the key as unused; a completed move
// returns 1.
int32_t CPresetListbox::onKeyDown(VstKeyCode& key)
{
    if (key.virt != VKEY_LEFT && key.virt != VKEY_UP && key.virt != VKEY_RIGHT && key.virt != VKEY_DOWN)
        return -1;
    if (m_items.empty())
        return -1;
    return KeyMove(key.virt, (key.modifier & MODIFIER_ALTERNATE) != 0);
}

void CPresetListbox::SetHoverIndex(int index, bool play)
{
    if (m_items.empty())
        return;
    // Wraps at both ends, so -1 means the last item and the item count means the first.
    if (index < 0)
        index = ItemCount() - 1;
    else if (index >= ItemCount())
        index = 0;
    // Setting the same row again does nothing, so it does not restart its preview.
    if (index == m_hoverIndex)
        return;
    m_hoverIndex = index;
    if (index < m_firstVisible || index > m_firstVisible + m_visibleCount - 1)
    {
        // Brings an off-screen row to about the middle: index 50 with 20 visible items makes 40
        // the first one, within the scroll limits.
        SetFirstVisibleItem(std::clamp(index - m_visibleCount / 2, 0, ScrollLimit()));
        KeepInView(index);
        UpdateScrollbar();
    }
    invalid();
    if (play)
        StartPreview(index);
}

bool CPresetListbox::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                             const CButtonState& buttons)
{
    if (m_items.empty())
        return false;
    const int32_t step = static_cast<int32_t>(GetWheelStep(distance, axis));
    const bool horizontalAxis = axis == kMouseWheelAxisX;
    // Only the sign of the step is used here, so with Ctrl or Alt one wheel event makes one move
    // however large the distance.
    const int32_t key = horizontalAxis ? (step >= 0 ? VKEY_RIGHT : VKEY_LEFT) : (step >= 0 ? VKEY_DOWN : VKEY_UP);
    if (buttons & kControl)
    {
        KeyMove(key, false);
        return true;
    }
    if (buttons & kAlt)
    {
        KeyMove(key, true);
        return true;
    }
    if (m_hasScrollbar)
    {
        // Over the rows a notch moves two rows, or one column of a list of several columns laid
        // out column-wise; a single column laid out column-wise is a column of rows like any other.
        int32_t move;
        // Over the scrollbar track one notch moves a full page: with 12 visible items, step 1
        // moves 12.
        if (m_track.pointInside(where))
            move = step * m_visibleCount;
        else if (m_horizontal && m_columns > 1)
            move = step * std::max(1, m_visibleRows);
        else
            move = step * 2 * (m_horizontal ? 1 : m_columns);
        // Clamped, so scrolling stops at the ends, whereas selection and hover wrap.
        SetFirstVisibleItem(std::clamp(m_firstVisible + move, 0, ScrollLimit()));
        UpdateScrollbar();
        invalid();
    }
    return true;
}

int32_t CPresetListbox::SelectNext()
{
    if (m_items.empty())
        return -1;
    // With nothing selected, or at the last item, the first one comes next.
    const int32_t next = m_selectedIndex < 0 || m_selectedIndex + 1 >= ItemCount() ? 0 : m_selectedIndex + 1;
    SetSelectedItem(next);
    NotifyClick(8, nullptr);
    return next;
}

int32_t CPresetListbox::SelectPrevious()
{
    if (m_items.empty())
        return -1;
    // The test for <= 0 covers both no selection (-1) and the first item; either leads to the last
    // one.
    const int32_t previous = m_selectedIndex <= 0 ? ItemCount() - 1 : m_selectedIndex - 1;
    SetSelectedItem(previous);
    NotifyClick(8, nullptr);
    return previous;
}
