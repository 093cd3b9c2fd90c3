/*
 * Draws a list of sample groups and turns mouse and key input on it into click records for a
 * listener. Rows come either from a whole map at once or one by one, and each row stores its
 * group's number, a name and copies of the mute and solo flags. Drawing and hit testing share one
 * column layout, so a press lands on the column that is painted. Input changes only the row's own
 * copy; the group itself is not written here, and the change goes out through the record filled
 * just before the notification. Whether a group is sounding is not stored but asked of the map at
 * each draw.
 */
#include "gui/editors/SampleGroupListbox.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/Text.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/framework/SampleMapEditing.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"

using namespace VSTGUI;

CSampleGroupListbox::CSampleGroupListbox(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                         CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         SSkinMacro* itemHeight, SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth,
                                         SSkinMacro* scrollBarSpacing, CMyImageList* image, CSkinStyleImpl* backStyle,
                                         CSkinStyleImpl* itemStyle, CSkinStyleImpl* selectedItemStyle,
                                         CSkinStyleImpl* scrollBarStyle, const SSampleGroupListLook& look,
                                         bool allowMultipleSelections, const char* tooltipTitle,
                                         const char* tooltipText, const char* name)
    : CListbox(rect, editor, parameter, preset, node, itemHeight, itemSpacing, scrollBarWidth, scrollBarSpacing, image,
               0, 0, 1, true, CColor(0, 0, 0, 0), backStyle, itemStyle, selectedItemStyle, nullptr, scrollBarStyle,
               allowMultipleSelections, false, tooltipTitle, tooltipText, name),
      m_look(look)
{
}

// The map pointer is shared with the source, while the rows are separate objects. Hover, renamed
// row and click record are not copied and start at their defaults, so a copy has no shaded row and
// no rename under way.
CSampleGroupListbox::CSampleGroupListbox(const CSampleGroupListbox& other)
    : CListbox(other), m_look(other.m_look), m_file(other.m_file)
{
    // The base copied plain items (its constructor cannot make ours): the rows are made again.
    m_items.clear();
    for (const auto& from : other.m_items)
    {
        // During construction a virtual call reaches this class's own override, so the new item is
        // an SSampleGroupItem and the cast below holds. CreateItem sets only text and data, which
        // is why the three flags are copied by hand.
        auto item = CreateItem(from->text, from->data);
        auto* row = static_cast<SSampleGroupItem*>(item.get());
        const auto* source = static_cast<const SSampleGroupItem*>(from.get());
        row->selected = source->selected;
        row->mute = source->mute;
        row->solo = source->solo;
        m_items.push_back(std::move(item));
    }
}

bool CSampleGroupListbox::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CSampleGroupListbox") == 0) || CListbox::isTypeOf(className);
}

// Every row must be made here: the other methods cast items to SSampleGroupItem without a check.
// Null text becomes an empty name, which FillRow and AddItem take as the sign to put in a number.
std::unique_ptr<SListboxItem> CSampleGroupListbox::CreateItem(const char* text, int64_t data)
{
    auto item = std::make_unique<SSampleGroupItem>();
    item->data = data;
    StrCopy(item->text, text ? text : "", 127);
    return item;
}

// The name is chosen in order: the group's own label, then text already in the row, then a number
// counted from one, so index 0 without a label reads "Group 1". A null group leaves both flags
// off.
void CSampleGroupListbox::FillRow(SSampleGroupItem& row, CSfzGroup* group, int32_t index) const
{
    const char* label = group ? group->GetLabel() : "";
    if (label && label[0])
        StrCopy(row.text, label, 127);
    else if (!row.text[0])
        std::snprintf(row.text, sizeof(row.text), "Group %d", int(index + 1));
    row.mute = group && group->GetMute() != 0;
    row.solo = group && group->GetSolo() != 0;
}

// A map given through SetFile wins. Otherwise the listener is asked on each call, so the list
// follows whatever map the editor currently has; a listener that is no ISampleMapEditor gives
// null.
CSfzFile* CSampleGroupListbox::ShownFile() const
{
    if (m_file)
        return m_file;
    auto* editor = dynamic_cast<ISampleMapEditor*>(getListener());
    return editor ? editor->GetSfzFile() : nullptr;
}

// The map is held as a plain pointer and read again while drawing, so it must stay alive until
// another one is set. Passing null empties the list and makes ShownFile fall back to the editor's
// map.
void CSampleGroupListbox::SetFile(CSfzFile* map)
{
    RemoveAllItems();
    m_file = map;
    m_hovered = -1;
    const int32_t count = map ? map->GetGroupCount() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // The row's data is the group number, which RowIsPlaying later uses to find the group. The
        // text is left empty so that FillRow supplies the label or the number.
        auto item = CreateItem("", i);
        FillRow(*static_cast<SSampleGroupItem*>(item.get()), map->GetGroup(i), i);
        m_items.push_back(std::move(item));
        UpdateScrollbar();
        invalid();
    }
    SetSelectedItem(0);
}

void CSampleGroupListbox::AddItem(const char* text, intptr_t data)
{
    auto item = CreateItem(text, data);
    CSfzFile* map = ShownFile();
    // The range is checked on the full-width value before it is narrowed to 32 bits, so a large
    // number cannot wrap round into a valid index. Out of range, the row keeps the given text and
    // both flags stay off.
    CSfzGroup* group = map && data >= 0 && data < map->GetGroupCount() ? map->GetGroup(int32_t(data)) : nullptr;
    auto* row = static_cast<SSampleGroupItem*>(item.get());
    // If the group has a label it replaces the text passed in; the caller's text shows only when
    // the label is empty or there is no group.
    if (group)
        FillRow(*row, group, int32_t(data));
    else if (!row->text[0])
        std::snprintf(row->text, sizeof(row->text), "Group %d", int(data + 1));
    m_items.push_back(std::move(item));
    UpdateScrollbar();
    invalid();
}

// Images count only as a pair: with just one of them set, both widths fall back to buttonWidth.
// DrawItem makes the same choice, so the layout fits what is painted.
float CSampleGroupListbox::MuteWidth() const
{
    return m_look.muteImage && m_look.soloImage ? float(m_look.muteImage->GetFrameWidth()) : m_look.buttonWidth;
}

float CSampleGroupListbox::SoloWidth() const
{
    return m_look.muteImage && m_look.soloImage ? float(m_look.soloImage->GetFrameWidth()) : m_look.buttonWidth;
}

// Columns are laid out from the right edge inwards and the name takes what is left. For a row from
// 0 to 200 with width 20 and spacing 2, solo is 178 to 198, mute 156 to 176 and the name 0 to 154.
// If solo has no width, mute moves to 178 to 198.
CSampleGroupListbox::SColumns CSampleGroupListbox::ColumnsOf(const CRect& row) const
{
    SColumns c;
    const double bs = std::max(0.0f, m_look.buttonSpacing);
    const double soloWidth = SoloWidth(), muteWidth = MuteWidth();
    const double cr = row.right;
    // Buttons under a pixel wide have no column to hit.
    if (soloWidth >= 1.0)
        c.solo = CRect(cr - bs - soloWidth, row.top, cr - bs, row.bottom);
    const double soloLeft = soloWidth >= 1.0 ? c.solo.left : cr;
    if (muteWidth >= 1.0)
        c.mute = CRect(soloLeft - bs - muteWidth, row.top, soloLeft - bs, row.bottom);
    const double muteLeft = muteWidth >= 1.0 ? c.mute.left : soloLeft;
    c.name = CRect(row.left, row.top, std::max(double(row.left), muteLeft - bs), row.bottom);
    // Columns that do not fit are emptied, so they are neither drawn nor hit. In a row from 0 to
    // 30 with the same sizes solo gets 8 to 28, but mute would start at -14 and the name would
    // have no width, so only solo remains.
    for (CRect* r : {&c.name, &c.mute, &c.solo})
        if (r->getWidth() < 1.0 || r->getHeight() < 1.0 || r->left < row.left)
            *r = CRect();
    return c;
}

int32_t CSampleGroupListbox::RowAt(const CPoint& where) const
{
    // Rows under a pixel tall are neither drawn nor hit.
    if (m_scaledItemHeight < 1 || !m_itemArea.pointInside(where))
        return -1;
    // The index is passed on only if an item has it, so callers may use a result of 0 or more
    // directly on m_items.
    const int32_t index = GetItemIndexAt(where);
    return ValidIndex(index) ? index : -1;
}

bool CSampleGroupListbox::RowIsPlaying(int32_t index) const
{
    const SListboxItem* item = GetItem(index);
    CSfzFile* map = ShownFile();
    if (!item || !map)
        return false;
    // The group is found by the row's data, not its position, because AddItem accepts group
    // numbers in any order.
    CSfzGroup* group = map->GetGroup(int32_t(item->data));
    return group && group->IsActive();
}

// The order of painting matters: name and buttons first, then the hover shade and the playing
// colour over the whole row, so a row that is both hovered and sounding shows both.
void CSampleGroupListbox::DrawItem(CDrawContext* context, const CRect& rect, int32_t index)
{
    const auto* item = GetGroupItem(index);
    if (!item || rect.getHeight() < 1.0 || rect.getWidth() < 1.0)
        return;
    const SColumns c = ColumnsOf(rect);
    if (CSkinStyleImpl* style = item->selected ? m_selectedItemStyle : m_itemStyle; style && c.name.getWidth() >= 1.0)
        DrawSkinStyle(context, style, c.name, item->text, false, 0, 0.f, 0.f, false, true);
    // The image starts at the column's left edge and is centred only in height, rounded to a whole
    // pixel: a 15 pixel frame in a 20 pixel column at top 10 gives 12.5, drawn at 13.
    auto centred = [&](const CRect& column, const CMyImageList* image) {
        return CPoint(column.left, std::round(column.top + (column.getHeight() - image->GetFrameHeight()) / 2.0));
    };
    if (m_look.soloImage && m_look.muteImage)
    {
        if (c.solo.getWidth() >= 1.0)
            m_look.soloImage->Draw(context, centred(c.solo, m_look.soloImage), item->solo ? 1 : 0, 1.0f);
        // The mute button shows "on" while the group is audible.
        if (c.mute.getWidth() >= 1.0)
            m_look.muteImage->Draw(context, centred(c.mute, m_look.muteImage), item->mute ? 0 : 1, 1.0f);
    }
    else
    {
        if (c.mute.getWidth() >= 1.0)
        {
            // Here too the lit style means audible: a muted group gets the off style with an "M",
            // an audible one the on style without text. Solo works the other way round, lit when
            // its flag is set, and keeps its "S" in both states.
            if (item->mute)
                DrawSkinStyle(context, m_look.offButtonStyle, c.mute, "M", false, 0, 0.f, 0.f, false, true);
            else
                DrawSkinStyle(context, m_look.onButtonStyle, c.mute, nullptr, false, 0, 0.f, 0.f, false, true);
        }
        if (c.solo.getWidth() >= 1.0)
            DrawSkinStyle(context, item->solo ? m_look.soloButtonStyle : m_look.offButtonStyle, c.solo, "S", false, 0,
                          0.f, 0.f, false, true);
    }
    if (index == m_hovered)
    {
        // Over an item the hover rules give three quarters of the style's alpha; a quarter of
        // that over the whole row keeps the text readable.
        CColor shade = m_itemStyle ? m_itemStyle->GetForeColor(1.0f, 0.75f) : CColor(255, 255, 255, 190);
        // With no item style the fallback alpha of 190 becomes 47.
        shade.alpha = uint8_t(shade.alpha / 4);
        DrawRectangle(context, rect, kDrawFilled, 1.0f, nullptr, &shade);
    }
    // The playing colour is fully transparent by default, so sounding rows look no different until
    // the skin sets playingGroupColor.
    if (RowIsPlaying(index))
        DrawRectangle(context, rect, kDrawFilled, 1.0f, nullptr, &m_look.playingGroup);
}

CMouseEventResult CSampleGroupListbox::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    // While the left button is held the shaded row is frozen, so dragging does not move the shade
    // over other rows. The redraw below is asked for only when the row changes, not on each
    // movement.
    const int32_t row = buttons.isLeftButton() ? m_hovered : RowAt(where);
    if (row != m_hovered)
    {
        m_hovered = row;
        invalid();
    }
    return CListbox::onMouseMoved(where, buttons);
}

CMouseEventResult CSampleGroupListbox::onMouseExited(CPoint& where, const CButtonState& buttons)
{
    if (m_hovered >= 0)
    {
        m_hovered = -1;
        invalid();
    }
    return CListbox::onMouseExited(where, buttons);
}

CMouseEventResult CSampleGroupListbox::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Other buttons, and any press on an empty list, are left unhandled for others to take.
    if (buttons.isRightButton() || !buttons.isLeftButton() || m_items.empty())
        return kMouseEventNotHandled;
    // The scroll bar scrolls as in every list.
    if (m_hasScrollbar && m_track.pointInside(where))
        return CListbox::onMouseDown(where, buttons);
    m_mouseDownPoint = m_lastDragPoint = where;
    m_mouseInside = true;
    invalid();
    const int32_t index = RowAt(where);
    // A press inside the list that meets no row is taken but reports nothing.
    if (index < 0)
        return kMouseEventHandled;
    m_lastClickedRow = GetRowAt(where);
    m_lastClickedColumn = 0;
    SSampleGroupItem* item = static_cast<SSampleGroupItem*>(m_items[size_t(index)].get());
    const SColumns c = ColumnsOf(GetItemRect(index));
    if (c.name.pointInside(where))
    {
        // With multiple selection a press flips this row alone and leaves the others as they are;
        // otherwise the base moves the single selection. The record is filled afterwards, so it
        // carries the new flag.
        if (m_allowMultiple)
        {
            item->selected = !item->selected;
            invalid();
        }
        else
            SetSelectedItem(index);
        FillRecords(index, SSampleGroupClick::kName, item->selected ? 1 : 0, item->text);
        CFrame* frame = getFrame();
        if (buttons.isDoubleClick())
        {
            // The selection index is set directly because the multiple selection branch does not
            // touch it. m_renamedRow remembers the row for OnRenameDone, even if the selection
            // moves while the text is being edited.
            m_selectedIndex = index;
            m_renamedRow = index;
            if (frame)
            {
                // The frame ignores a focus request for the view that already has it, so the focus
                // is cleared first to make the second call a real change.
                frame->setFocusView(nullptr);
                frame->setFocusView(this);
            }
            // The double-click returns without a notification of its own; the report follows from
            // OnRenameDone once there is a new name.
            BeginRename();
            return kMouseEventHandled;
        }
        if (frame && frame->getFocusView() == this)
            frame->setFocusView(nullptr);
    }
    else if (c.mute.pointInside(where))
    {
        // Only the row's copy is flipped, for mute as for solo. The listener must carry the new
        // value over to the group, or the next rebuild of the rows brings the old state back.
        item->mute = !item->mute;
        FillRecords(index, SSampleGroupClick::kMute, item->mute ? 1 : 0, item->text);
        invalid();
    }
    else if (c.solo.pointInside(where))
    {
        item->solo = !item->solo;
        FillRecords(index, SSampleGroupClick::kSolo, item->solo ? 1 : 0, item->text);
        invalid();
    }
    else
        return kMouseEventHandled;
    // The mask strips modifier keys and the double-click flag, leaving just the mouse button.
    NotifyClick(buttons & kButtonMask, &m_groupClick);
    return kMouseEventHandled;
}

// Must run before each NotifyClick, since the listener is handed m_groupClick itself and not a
// copy made for the call. The text is limited to 63 characters here, though a row's name may be
// longer.
void CSampleGroupListbox::FillRecords(int32_t row, int32_t column, int32_t value, const char* text)
{
    m_groupClick = SSampleGroupClick();
    m_groupClick.row = row;
    m_groupClick.column = column;
    m_groupClick.value = value;
    StrCopy(m_groupClick.text, text ? text : "", 63);
    // The list's own record says the same: the row, the column and the new flag as its data.
    m_click.index = row;
    // The two records count rows differently: with row 5 first in view, a click on row 7 gives 7
    // in the group record and 2 here, while index holds the 7.
    m_click.row = row - m_firstVisible;
    m_click.column = column;
    m_click.data = value;
    StrCopy(m_click.text, m_groupClick.text, 63);
}

void CSampleGroupListbox::ReportSelection(int32_t index, int32_t buttons)
{
    const SListboxItem* item = GetItem(index);
    if (!item)
        return;
    FillRecords(index, SSampleGroupClick::kName, item->selected ? 1 : 0, item->text);
    NotifyClick(buttons, &m_groupClick);
}

int32_t CSampleGroupListbox::SelectNext()
{
    if (m_items.empty())
        return -1;
    // Wraps round: of five rows, 4 is followed by 0, and no selection (-1) also leads to 0. A
    // single row selects itself again and is still reported.
    const int32_t next = m_selectedIndex < 0 || m_selectedIndex + 1 >= ItemCount() ? 0 : m_selectedIndex + 1;
    SetSelectedItem(next);
    ReportSelection(next, 8);
    return next;
}

int32_t CSampleGroupListbox::SelectPrevious()
{
    if (m_items.empty())
        return -1;
    // The mirror case: both row 0 and no selection lead to the last row, 4 of five.
    const int32_t previous = m_selectedIndex <= 0 ? ItemCount() - 1 : m_selectedIndex - 1;
    SetSelectedItem(previous);
    ReportSelection(previous, 8);
    return previous;
}

int32_t CSampleGroupListbox::onKeyDown(VstKeyCode& key)
{
    if (IsRenaming())
    {
        // The rename reports itself once as it ends (the list's own record would follow it).
        if (key.virt == VKEY_RETURN || key.virt == VKEY_ENTER)
        {
            if (CFrame* frame = getFrame())
                frame->setFocusView(nullptr);
            // Called directly as well, so that the rename ends even if there is no frame or the
            // frame's focus lies elsewhere.
            looseFocus();
            return 1;
        }
        return CListbox::onKeyDown(key);
    }
    // Left acts as up and right as down. On an empty list the selection methods return -1, so the
    // key counts as not handled and can go on to other views.
    if (key.virt == VKEY_UP || key.virt == VKEY_LEFT)
        return SelectPrevious() >= 0 ? 1 : -1;
    if (key.virt == VKEY_DOWN || key.virt == VKEY_RIGHT)
        return SelectNext() >= 0 ? 1 : -1;
    return -1;
}

void CSampleGroupListbox::OnRenameDone(IPlatformTextEdit* edit)
{
    // The row noted at the double-click comes first; the selected row serves only when that index
    // is not valid. Without an edit or a valid row nothing changes and nothing is reported.
    const int32_t row = ValidIndex(m_renamedRow) ? m_renamedRow : m_selectedIndex;
    if (!edit || !ValidIndex(row))
        return;
    SListboxItem* item = m_items[size_t(row)].get();
    StrCopy(item->text, edit->getText().c_str(), 63);
    // A rename arrives as an ordinary name click: same column, the selected flag as value, and the
    // new name in the text. A listener has to compare the text to notice it.
    FillRecords(row, SSampleGroupClick::kName, item->selected ? 1 : 0, item->text);
    NotifyClick(8, &m_groupClick);
    invalid();
}

// Collects the look first, because the constructor copies it into the list. Styles and images are
// held as plain pointers, so they have to outlive the view.
CView* BuildSampleGroupListbox(const SElementRecord& r)
{
    SSampleGroupListLook look;
    look.offButtonStyle = r.Pointer<CSkinStyleImpl>("offButtonStyle");
    look.onButtonStyle = r.Pointer<CSkinStyleImpl>("onButtonStyle");
    look.soloButtonStyle = r.Pointer<CSkinStyleImpl>("soloButtonStyle");
    look.soloImage = r.Pointer<CMyImageList>("soloImage");
    look.muteImage = r.Pointer<CMyImageList>("muteImage");
    look.buttonWidth = r.Float("buttonWidth", 20.0f);
    look.buttonSpacing = r.Float("buttonSpacing", 2.0f);
    if (const SSkinValue* v = r.Find("playingGroupColor"))
        look.playingGroup = v->color;
    // The record's own parameter goes before one listed by name. If the memory for the view cannot
    // be had, null is returned and FinishDisplay is not called.
    auto* view = new (std::nothrow) CSampleGroupListbox(
        r.rect, r.editor, r.parameter ? r.parameter : r.Pointer<CParameter>("parameter"),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"),
        r.Pointer<SSkinMacro>("itemHeight"), r.Pointer<SSkinMacro>("itemSpacing"),
        r.Pointer<SSkinMacro>("scrollBarWidth"), r.Pointer<SSkinMacro>("scrollBarSpacing"),
        r.Pointer<CMyImageList>("image"), r.Pointer<CSkinStyleImpl>("backStyle"), r.Pointer<CSkinStyleImpl>("itemStyle"),
        r.Pointer<CSkinStyleImpl>("selectedItemStyle"), r.Pointer<CSkinStyleImpl>("scrollBarStyle"), look,
        r.Bool("allowMultipleSelections"), r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
