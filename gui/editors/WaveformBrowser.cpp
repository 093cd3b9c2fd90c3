/*
 * Lets the user pick a library entry for one waveform parameter, through a folder tree, filters
 * and a list with thumbnails. Binding a parameter derives the permitted kinds of entry, the
 * folders and the current entry; the filtered entries then become rows. Changing folder, search
 * text or favourites filters again and refills the rows. A click or a random choice ends in a
 * command on the root editor, at once or, for an sfz map whose samples need loading, when the
 * load's task batch ends. Rows keep the entries' keys, not pointers, and look the entry up at each
 * use.
 */
#include "gui/editors/WaveformBrowser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/AudioBuffer.h"
#include "dsp/DisplayCurves.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/Text.h"
#include "gui/controls/TreeView.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/editors/WaveformChooser.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/SfzTasks.h"
#include "gui/framework/WaveformCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "waves/ResourceFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace VSTGUI;

namespace
{
const CColor kHover(128, 128, 128, 32);

// A linear search, run for each row drawn, so an entry that has left the library gives null
// instead of a stale pointer. Id 0 stands for no entry and matches nothing; callers have to test
// the result.
CResourceFile* FindById(CWaveTableManager* library, uint64_t id)
{
    if (!library || id == 0)
        return nullptr;
    for (CResourceFile* e : library->GetResourceFiles())
        if (e && e->GetKey() == id)
            return e;
    return nullptr;
}

CBaseEditor* CreateBrowser(CBaseEditor* parent, CChunkInstance* node)
{
    return new CWaveformBrowserDialogEditor(parent, node);
}
}  // namespace

// ---- The entry list ----------------------------------------------------------------------------

CWaveformListbox::CWaveformListbox(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                   CComplexMidiSynthPreset* preset, CChunkInstance* node, SSkinMacro* itemHeight,
                                   SSkinMacro* itemSpacing, SSkinMacro* scrollBarWidth, SSkinMacro* scrollBarSpacing,
                                   CSkinStyleImpl* backStyle, CSkinStyleImpl* itemStyle,
                                   CSkinStyleImpl* selectedItemStyle, CSkinStyleImpl* scrollBarStyle,
                                   const SWaveformListLook& look, const char* tooltipTitle, const char* tooltipText,
                                   const char* name)
    : CListbox(rect, editor, parameter, preset, node, itemHeight, itemSpacing, scrollBarWidth, scrollBarSpacing,
               nullptr, 0, 0, 1, false, CColor(0, 0, 0, 0), backStyle, itemStyle, selectedItemStyle, nullptr,
               scrollBarStyle, false, false, tooltipTitle, tooltipText, name),
      m_look(look)
{
    // A negative width from the skin becomes 0. ThumbnailRect then has no width and DrawItem
    // leaves the thumbnail out; a negative line width would make the inset in DrawItem grow the
    // graph beyond its frame.
    m_look.waveformWidth = std::max(0, m_look.waveformWidth);
    m_look.waveformLineWidth = std::max(0, m_look.waveformLineWidth);
}

bool CWaveformListbox::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CWaveformListbox") == 0) || CListbox::isTypeOf(className);
}

// Gives rows made through the base list the derived type as well, so the casts in GetWaveItem and
// DrawItem succeed on them. The text is cut at 127 characters and null becomes an empty string.
std::unique_ptr<SListboxItem> CWaveformListbox::CreateItem(const char* text, int64_t data)
{
    auto item = std::make_unique<SWaveformListItem>();
    StrCopy(item->text, text ? text : "", 127);
    item->data = data;
    return item;
}

const SWaveformListItem* CWaveformListbox::GetWaveItem(int index) const
{
    return dynamic_cast<const SWaveformListItem*>(GetItem(index));
}

CResourceFile* CWaveformListbox::FindEntry(int index) const
{
    const SWaveformListItem* item = GetWaveItem(index);
    return item ? FindById(GetWaveTableManager(), item->id) : nullptr;
}

// Replaces every row. The preview is stopped first because m_playing is an index into the old
// rows, and selection and hover are dropped for the same reason. FillList selects again by id
// afterwards. Null entries are skipped, so a row's index can differ from its place in the vector
// passed in.
void CWaveformListbox::SetEntries(const std::vector<CResourceFile*>& entries)
{
    StopPreview();
    m_items.clear();
    m_selectedIndex = -1;
    for (const CResourceFile* e : entries)
    {
        if (!e)
            continue;
        auto item = std::make_unique<SWaveformListItem>();
        StrCopy(item->text, e->GetName(), 127);
        item->id = e->GetKey();
        item->kind = e->GetType();
        item->index = e->GetIndex();
        item->previewable = true;
        // Width 0 marks the points as not computed: DrawItem asks only for widths of 1 or more, so
        // the first draw of the row always computes them. Filling a long list therefore reads no
        // audio.
        item->pointsWidth = 0;
        m_items.push_back(std::move(item));
    }
    m_hovered = -1;
    // Keeps the scroll position across a refill as far as the new list reaches: first row 40 with
    // 10 rows left becomes 9, and an empty list gives 0.
    m_firstVisible = std::min(m_firstVisible, std::max(0, ItemCount() - 1));
    // Records the library state these rows were made from, which draw compares to decide whether
    // to list again.
    m_stamp = CWaveList::LibraryStamp(GetWaveTableManager());
    UpdateScrollbar();
    invalid();
}

// Selects the first row with this id and returns its index. Id 0 or an id the current filter hides
// clears the selection and returns -1, so an old selection does not linger.
int CWaveformListbox::SelectId(uint64_t id)
{
    for (int i = 0; i < ItemCount(); ++i)
        if (const SWaveformListItem* item = GetWaveItem(i); item && item->id == id && id != 0)
        {
            SetSelectedItem(i);
            return i;
        }
    SetSelectedItem(-1);
    return -1;
}

int CWaveformListbox::GetThumbnailWidth() const
{
    // The room holds 256 columns; a wider skin value draws 256 of them stretched.
    return std::min(m_look.waveformWidth, kMaxThumbnailColumns);
}

// Laid out from the right, so it moves left when the scroll bar shows. With a row from 0 to 300,
// no scroll bar, spacing 4 and width 72 it spans 224 to 296. Both edges are held at the row's
// left, so a narrow row gives an empty rectangle and not an inverted one.
CRect CWaveformListbox::ThumbnailRect(const CRect& row) const
{
    const double spacing = m_itemSpacing ? m_itemSpacing->GetValue(true) : 0.0;
    const double right = (HasScrollbar() ? m_track.left : row.right) - spacing;
    const double left = row.left;
    return CRect(std::max(left, right - m_look.waveformWidth), row.top, std::max(left, right), row.bottom);
}

// Sits two spacings left of the thumbnail and is centred in the row's height. With a thumbnail
// starting at 224, spacing 4 and an image 16 wide it spans 200 to 216. Without an image it counts
// as 1 by 1.
CRect CWaveformListbox::PlayRect(const CRect& row) const
{
    const double spacing = m_itemSpacing ? m_itemSpacing->GetValue(true) : 0.0;
    const double w = m_look.playImage ? m_look.playImage->GetFrameWidth() : 1.0;
    const double h = m_look.playImage ? m_look.playImage->GetFrameHeight() : 1.0;
    const double right = ThumbnailRect(row).left - 2 * spacing;
    const double top = row.top + (row.getHeight() - h) / 2;
    return CRect(right - w, top, right, top + h);
}

CRect CWaveformListbox::FavouriteRect(const CRect& row) const
{
    const double w = m_look.favouriteImage ? m_look.favouriteImage->GetFrameWidth() : 1.0;
    const double h = m_look.favouriteImage ? m_look.favouriteImage->GetFrameHeight() : 1.0;
    const double top = row.top + (row.getHeight() - h) / 2;
    return CRect(row.left, top, row.left + w, top + h);
}

// Fills the row's points, two floats per column, from the entry's preview audio. DrawItem calls it
// only when the thumbnail width differs from pointsWidth, so the result stays until the width
// changes or the rows are replaced.
void CWaveformListbox::ComputePoints(SWaveformListItem& item, int width)
{
    ++m_computations;
    std::fill(std::begin(item.points), std::end(item.points), 0.0f);
    // Stored before the outcome is known: an entry without audio keeps its zeroed points and is
    // not tried again at every draw. Only the wavetable case below resets it to 0, which makes the
    // next draw try again.
    item.pointsWidth = width;
    CResourceFile* entry = FindById(GetWaveTableManager(), item.id);
    // Drawn under the frame's drawing lock: the preview is not waited for while a load holds the
    // library; the row is drawn empty and computed again at the next draw.
    CAudioBuffer* audio = entry ? entry->GetPreviewBuffer(false) : nullptr;
    if (entry && !audio && item.kind == kResourceFileWavetable)
    {
        item.pointsWidth = 0;
        invalid();
        return;
    }
    const float* samples = audio ? audio->GetSamples() : nullptr;
    const int length = audio ? audio->GetLength(true) : 0;
    const int columns = std::clamp(width, 0, kMaxThumbnailColumns);
    if (!samples || length <= 0 || columns <= 0)
        return;
    const int stride = std::max(1, audio->GetChannelCount());
    // Five frames of 2048 samples is the least that gets the split view; a shorter wavetable is
    // drawn as one continuous wave like the other kinds.
    if (item.kind == kResourceFileWavetable && length >= 10240)
    {
        // Four frames side by side: 0, N/4, N/2 and 3N/4.
        const int frames = length / 2048;
        // Each frame gets a quarter of the columns. With 20480 samples there are 10 frames, and q
        // * 10 / 4 picks frames 0, 2, 5 and 7; with 72 columns each gets 18, written at float
        // offsets 0, 36, 72 and 108. Fewer than 4 columns leave part at 0 and the points at zero.
        const int part = columns / 4;
        for (int q = 0; q < 4 && part > 0; ++q)
        {
            const int frame = q * frames / 4;
            ComputeWaveformDisplayPoints(samples, length, stride, frame * 2048, frame * 2048 + 2048,
                                         item.points + 2 * q * part, part);
        }
        return;
    }
    ComputeWaveformDisplayPoints(samples, length, stride, 0, length, item.points, columns);
}

void CWaveformListbox::draw(CDrawContext* context)
{
    // The library moved on: the owner lists again before the rows are drawn.
    if (m_refill && m_stamp != CWaveList::LibraryStamp(GetWaveTableManager()))
    {
        // Stored before the callback runs, so a callback that does not reach SetEntries is still
        // called once per library change and not at every draw. The refill has to come before the
        // base draw, because it replaces the rows the base goes through.
        m_stamp = CWaveList::LibraryStamp(GetWaveTableManager());
        m_refill();
    }
    CListbox::draw(context);
}

// Paints one row from back to front: background and name, star, play icon, thumbnail, hover tint.
// A selected row uses the selected style even if it is a favourite; the favourite style needs both
// a favourite entry and a style in the skin. The favourite state is read from the entry at each
// draw, so a toggle needs only a repaint.
void CWaveformListbox::DrawItem(CDrawContext* context, const CRect& rect, int32_t index)
{
    auto* item = dynamic_cast<SWaveformListItem*>(m_items[size_t(index)].get());
    if (!item || rect.getWidth() < 1 || rect.getHeight() < 1)
        return;
    CResourceFile* entry = FindById(GetWaveTableManager(), item->id);
    const bool favourite = entry && entry->IsFavourite();
    CSkinStyleImpl* style = item->selected ? m_selectedItemStyle
                                           : (favourite && m_look.favouriteItemStyle ? m_look.favouriteItemStyle
                                                                                      : m_itemStyle);
    const double spacing = m_itemSpacing ? m_itemSpacing->GetValue(true) : 0.0;
    const CRect play = PlayRect(rect);
    const double favouriteWidth = m_look.favouriteImage ? m_look.favouriteImage->GetFrameWidth() : 1.0;
    // The name may run under the play icon, which is drawn over its end and only while the mouse
    // is inside the list. Its left edge leaves room for the star.
    const CRect text(rect.left + favouriteWidth + spacing, rect.top, std::max(rect.left, play.right), rect.bottom);
    char name[64] = {};
    StrCopy(name, item->text, 63);
    if (style)
    {
        const CColor back = style->GetBackColor(1.0f, 1.0f), edge = style->GetFrameColor(1.0f, 1.0f);
        const float r = style->GetTopLeftRadius();
        DrawRoundRect(context, rect, r, r, r, r, kDrawFilledAndStroked, style->GetLineWidth(), &edge, &back);
        if (text.getWidth() >= 1)
            style->DrawText(context, text, name, 0, 1.0f, 0);
    }
    if (m_look.favouriteImage)
        m_look.favouriteImage->Draw(context, FavouriteRect(rect).getTopLeft(), favourite ? 1 : 0, 1.0f);
    // Kept for onMouseMoved and onWheel, which compare the mouse's x with them. One pair serves
    // the whole list as long as the rows share their left and right edges, since PlayRect takes
    // its horizontal place from those alone.
    m_playLeft = play.left;
    m_playRight = play.right;
    if (m_look.playImage && item->previewable && m_mouseInside)
        m_look.playImage->Draw(context, play.getTopLeft(), index == m_playing ? 1 : 0, 1.0f);
    const CRect thumbnail = ThumbnailRect(rect);
    const int width = TruncToInt(thumbnail.getWidth());
    if (width >= 1)
    {
        if (width != item->pointsWidth)
            ComputePoints(*item, width);
        DrawRectangle(context, thumbnail, kDrawFilledAndStroked, float(m_look.waveformLineWidth), &m_look.frame,
                      &m_look.back);
        const int columns = std::min(width, kMaxThumbnailColumns);
        CRect inner = thumbnail;
        inner.inset(m_look.waveformLineWidth, m_look.waveformLineWidth);
        if (inner.getWidth() >= 1 && inner.getHeight() >= 1)
            DrawMinMaxGraph(context, inner, item->points, -1.0f, 1.0f, &m_look.line, &m_look.line2, 1.0f);
        (void)columns;
    }
    // Drawn last and mostly transparent (alpha 32 of 255), so it tints the finished row and leaves
    // its content readable.
    if (index == m_hovered)
        DrawRectangle(context, rect, kDrawFilled, 0.0f, nullptr, &kHover);
}

// Hovering plays sound only when the global preview setting is above 0. A missing root editor,
// synth or engine counts as not permitted.
bool CWaveformListbox::PreviewAllowed() const
{
    CMasterEditor* root = GetMasterEditor();
    CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr;
    CMidiSynthEngine* engine = synth ? synth->GetEngine() : nullptr;
    return engine && engine->GetGlobalSetting(kSettingPresetPreview) > 0;
}

void CWaveformListbox::StartPreview(int index)
{
    CMasterEditor* root = GetMasterEditor();
    CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr;
    CResourceFile* entry = FindEntry(index);
    if (!synth || !entry)
        return;
    if (CAudioBuffer* audio = entry->GetPreviewBuffer())
        synth->PlayPreviewResource(audio);
    // Set even if the entry gave no audio. onMouseMoved starts a preview only when the row differs
    // from m_playing, so an entry without sound is not asked for again with each movement over its
    // icon.
    m_playing = index;
    invalid();
}

void CWaveformListbox::StopPreview()
{
    // Returning early makes this cheap enough to call on each mouse move, and leaves the synth
    // alone when this list started nothing.
    if (m_playing < 0)
        return;
    CMasterEditor* root = GetMasterEditor();
    if (CMidiSynthPlugin* synth = root ? root->GetSynth() : nullptr)
        synth->StopPreview();
    m_playing = -1;
    invalid();
}

void CWaveformListbox::CloseHoldingDialog()
{
    CloseDialog();
}

// The star is tested before the base class sees the click, so toggling a favourite neither selects
// the row nor applies its wave. Its hit area is the full row height, as wide as the image plus one
// spacing. A click on the scroll bar is kept out of it. A double click closes the dialog after the
// base has handled the press.
CMouseEventResult CWaveformListbox::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (m_items.empty())
        return kMouseEventNotHandled;
    const int32_t index = GetItemIndexAt(where);
    // The star toggles the favourite and nothing else.
    if (buttons.isLeftButton() && m_look.favouriteImage && ValidIndex(index) &&
        !(HasScrollbar() && m_track.pointInside(where)))
    {
        const CRect row = GetItemRect(index);
        const double spacing = m_itemSpacing ? m_itemSpacing->GetValue(true) : 0.0;
        if (where.x >= row.left && where.x <= row.left + m_look.favouriteImage->GetFrameWidth() + spacing)
        {
            if (CResourceFile* entry = FindEntry(index))
            {
                entry->SetFavourite(!entry->IsFavourite());
                if (CWaveTableManager* library = GetWaveTableManager())
                    library->SetFavouritesChanged();
            }
            invalid();
            return kMouseEventHandled;
        }
    }
    const CMouseEventResult result = CListbox::onMouseDown(where, buttons);
    if (buttons.isLeftButton() && buttons.isDoubleClick() && ValidIndex(index))
        CloseHoldingDialog();
    return result;
}

// Moves the hover by index and scrolls by whole pages when the row is out of view: with 10 visible
// rows, index 23 makes row 20 the first one. An index of -1 removes the hover without scrolling.
// The m_visibleCount test also guards the modulo against zero.
void CWaveformListbox::SetHoverIndex(int index)
{
    m_hovered = index;
    if (index >= 0 && m_visibleCount > 0 && (index < m_firstVisible || index >= m_firstVisible + m_visibleCount))
    {
        SetFirstVisibleItem(index - index % m_visibleCount);
        UpdateScrollbar();
    }
    invalid();
}

CMouseEventResult CWaveformListbox::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    int row = -1;
    // The test against the area's top is needed because the cast truncates toward zero: a point 5
    // above the rows with a pitch of 20 gives -0.25 and would count as the first visible row.
    // Inside, a point 50 down with row 10 at the top gives 2 + 10 = 12. Points past the last row
    // or on the scroll bar give -1.
    if (!m_thumbDrag && m_rowPitch > 0 && where.y >= m_itemArea.top)
    {
        const int r = int((where.y - m_itemArea.top) / m_rowPitch) + m_firstVisible;
        row = r < ItemCount() && !(HasScrollbar() && m_track.pointInside(where)) ? r : -1;
    }
    m_mouseInside = true;
    if (row != m_hovered)
    {
        m_hovered = row;
        invalid();
    }
    if (row >= 0)
    {
        const SWaveformListItem* item = GetWaveItem(row);
        // The preview follows the play column: entering it on another row starts that row, staying
        // on the playing row changes nothing, and any other place on a row stops the sound.
        if (item && item->previewable && where.x >= m_playLeft && where.x < m_playRight && PreviewAllowed())
        {
            if (row != m_playing)
                StartPreview(row);
        }
        else
            StopPreview();
    }
    return CListbox::onMouseMoved(where, buttons);
}

CMouseEventResult CWaveformListbox::onMouseExited(CPoint& where, const CButtonState& buttons)
{
    m_mouseInside = false;
    m_hovered = -1;
    StopPreview();
    invalid();
    return CListbox::onMouseExited(where, buttons);
}

// Ctrl moves the selection by one row however large the step is, Shift moves the hover with
// wrapping, and the plain wheel scrolls by pages. Vertical movement is reported as handled even
// when the list has no scroll bar; the horizontal axis and an empty list are not.
bool CWaveformListbox::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                               const CButtonState& buttons)
{
    if (axis != kMouseWheelAxisY || m_items.empty())
        return false;
    const int step = TruncToInt(GetWheelStep(distance, 1));
    if (buttons.getModifierState() & kControl)
    {
        if (step < 0)
            SelectPrevious();
        else if (step > 0)
            SelectNext();
        invalid();
        return true;
    }
    if (buttons.getModifierState() & kShift)
    {
        // Without a hovered row the first visible one is the start. Overshoot is not carried over
        // the end: with 20 rows, hover 18 and step 3 give 21, which becomes 0, and anything below
        // 0 becomes 19.
        int next = (m_hovered < 0 ? m_firstVisible : m_hovered) + step;
        if (next < 0)
            next = ItemCount() - 1;
        else if (next >= ItemCount())
            next = 0;
        SetHoverIndex(next);
        const SWaveformListItem* item = GetWaveItem(next);
        if (item && item->previewable && where.x >= m_playLeft && where.x < m_playRight && PreviewAllowed())
            StartPreview(next);
        return true;
    }
    if (HasScrollbar())
    {
        // One step is one page, or 10 rows while the visible count is unknown. The clamp keeps the
        // last page full: 30 rows, 10 visible, first row 15 and step 1 give 25, held at 20.
        const int move = m_visibleCount > 0 ? step * m_visibleCount : step * 10;
        SetFirstVisibleItem(std::clamp(m_firstVisible + move, 0, std::max(0, ItemCount() - m_visibleCount)));
        UpdateScrollbar();
        invalid();
    }
    return true;
}

// Return and Escape both just close the dialog, since a selection has already been applied by its
// click; with multiple selection they are left to others. Only the four arrow keys, which have
// consecutive key codes, go to the base list. The result 1 means the key was used and -1 that it
// was not.
int32_t CWaveformListbox::onKeyDown(VstKeyCode& key)
{
    if (key.virt == VKEY_RETURN || key.virt == VKEY_ESCAPE)
    {
        if (m_allowMultiple)
            return -1;
        CloseHoldingDialog();
        return 1;
    }
    if (key.virt >= VKEY_LEFT && key.virt <= VKEY_DOWN)
        return CListbox::onKeyDown(key);
    return -1;
}

// Builds the list from a skin record. Settings the record lacks fall back to the values given here
// or to the defaults of SWaveformListLook. Returns null if the allocation fails, so FinishDisplay
// gets only a real view.
CView* BuildWaveformListbox(const SElementRecord& r)
{
    SWaveformListLook look;
    look.waveformWidth = r.Int("waveformWidth", 72);
    look.waveformLineWidth = r.Int("waveformLineWidth", 2);
    // A colour with alpha 0 counts as not set and keeps the default, so a skin cannot make one of
    // these four colours fully transparent.
    auto colour = [&](const char* name, CColor& out) {
        if (const SSkinValue* v = r.Find(name); v && v->color.alpha > 0)
            out = v->color;
    };
    colour("waveformBackColor", look.back);
    colour("waveformFrameColor", look.frame);
    colour("waveformLineColor", look.line);
    colour("waveformLineColor2", look.line2);
    look.favouriteItemStyle = r.Pointer<CSkinStyleImpl>("favouriteItemStyle");
    look.favouriteImage = r.Pointer<CMyImageList>("favouriteImage");
    look.playImage = r.Pointer<CMyImageList>("playImage");
    auto* view = new (std::nothrow) CWaveformListbox(
        r.rect, r.editor, r.parameter ? r.parameter : r.Pointer<CParameter>("parameter"),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"),
        r.Pointer<SSkinMacro>("itemHeight"), r.Pointer<SSkinMacro>("itemSpacing"),
        r.Pointer<SSkinMacro>("scrollBarWidth"), r.Pointer<SSkinMacro>("scrollBarSpacing"),
        r.Pointer<CSkinStyleImpl>("backStyle"), r.Pointer<CSkinStyleImpl>("itemStyle"),
        r.Pointer<CSkinStyleImpl>("selectedItemStyle"), r.Pointer<CSkinStyleImpl>("scrollBarStyle"), look,
        r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}

// ---- The browser dialog ------------------------------------------------------------------------

void RegisterWaveformBrowserDialog()
{
    SetEditorCreator(CT_WAVEFORM_BROWSER, CreateBrowser);
}

CWaveformBrowserDialogEditor::CWaveformBrowserDialogEditor(CBaseEditor* parent, CChunkInstance* node)
    : CBaseEditor(parent, node), CChunkListener(nullptr, true, false)
{
}

// Leaves both listener lists first, so neither the collection nor a running load calls into a
// destroyed object. The map and node references taken in ApplyEntry are then given back; a load
// still running at this point changes no wave.
CWaveformBrowserDialogEditor::~CWaveformBrowserDialogEditor()
{
    SetChunk(nullptr);
    if (m_manager)
        m_manager->RemoveListener(this);
    if (m_pendingSfz)
        m_pendingSfz->Release();
    if (m_pendingNode)
        m_pendingNode->Release();
}

// Listens to the parent of the node that owns the target, because the removal or replacement of
// that node is reported by its collection. Without a target it listens to nothing.
void CWaveformBrowserDialogEditor::FollowTarget()
{
    CChunkInstance* owner = m_parameter ? m_parameter->GetOwner() : nullptr;
    // Again even for the same collection: a reset of the editors empties their listener lists
    // without telling us.
    SetChunk(nullptr);
    SetChunk(owner ? owner->GetParent() : nullptr);
}

void CWaveformBrowserDialogEditor::LetTargetGo()
{
    // A closed dialog took its views along: only those still bound here are refreshed.
    LookUpControls();
    SetTarget(nullptr, nullptr);
}

void CWaveformBrowserDialogEditor::OnChildRemoved(CChunkInstance* child)
{
    if (child && m_parameter && child == m_parameter->GetOwner())
        LetTargetGo();
}

void CWaveformBrowserDialogEditor::OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild)
{
    if (!oldChild || !m_parameter || oldChild != m_parameter->GetOwner())
        return;
    // The new node's wave at the same place, when it has one there.
    const int index = m_parameter->GetIndex();
    // The index is checked against the new node because it may have fewer parameters, and the cast
    // rejects a parameter of another kind at that place. The wave type parameter is then taken
    // from the new wave, since the old one belongs to the replaced node.
    auto* wave = newChild && index >= 0 && index < newChild->GetParameterCount()
                     ? dynamic_cast<CWaveformParameter*>(newChild->GetParameter(index))
                     : nullptr;
    if (!wave)
    {
        LetTargetGo();
        return;
    }
    LookUpControls();
    SetTarget(wave, wave->GetWaveTypeParameter());
}

void CWaveformBrowserDialogEditor::OnChunkDeleted()
{
    // The collection's editor went, and with it the target's node.
    CChunkListener::OnChunkDeleted();
    if (m_parameter)
        LetTargetGo();
}

CWaveTableManager* CWaveformBrowserDialogEditor::Library() const
{
    return GetWaveTableManager();
}

// Maps the node type to the kinds of entry it can use and to the start of the dialog title. A type
// that is not listed permits nothing and gets an empty prefix. The prefix points to a string
// literal, so it stays valid; pass null if it is not wanted.
CWaveformBrowserDialogEditor::SKinds CWaveformBrowserDialogEditor::KindsFor(int chunkType, const char** prefix)
{
    SKinds k;
    const char* p = "";
    switch (chunkType)
    {
    case CT_LFO:
        k.waveforms = true;
        p = "Waveform Browser for ";
        break;
    case CT_BASIC_OSCILLATOR:
    case CT_ADDITIVE_OSCILLATOR:
    case CT_VECTOR_OSCILLATOR:
    case CT_MODULATOR:
        k.shapes = k.noises = k.waveforms = k.samples = true;
        p = "Waveform / Noise / Sample Browser for ";
        break;
    case CT_WAVETABLE_OSCILLATOR:
        k.wavetables = true;
        p = "Wavetable Browser for ";
        break;
    case CT_GRANULAR_OSCILLATOR:
        k.samples = true;
        p = "Sample Browser for ";
        break;
    default: break;
    }
    if (prefix)
        *prefix = p;
    return k;
}

// The pointers are borrowed from the current views and go stale when these are destroyed, so this
// has to run again before they are used with new views. A control the skin lacks gives null, which
// the users of the pointers test for. It also hooks Relist to the list's draw.
void CWaveformBrowserDialogEditor::LookUpControls()
{
    m_tree = dynamic_cast<CTreeView*>(FindFirstControl(kFolders));
    m_list = dynamic_cast<CWaveformListbox*>(FindFirstControl(kList));
    m_searchBox = dynamic_cast<CBaseControl*>(FindFirstControl(kSearch));
    if (m_list)
        m_list->SetRefill([this] { Relist(); });
}

void CWaveformBrowserDialogEditor::SetCallbacks()
{
    if (!m_node)
        return;
    SetClickCallback(m_node, kRandom, this, [](void* c, SControlEvent*) {
        static_cast<CWaveformBrowserDialogEditor*>(c)->ChooseRandom();
        return true;
    });
    SetClickCallback(m_node, kList, this, [](void* c, SControlEvent*) {
        static_cast<CWaveformBrowserDialogEditor*>(c)->ApplySelected();
        return true;
    });
    // A click on a folder selects it without changing the tree's value: the click is what lists it.
    SetClickCallback(m_node, kFolders, this, [](void* c, SControlEvent*) {
        static_cast<CWaveformBrowserDialogEditor*>(c)->FolderClicked();
        return true;
    });
}

void CWaveformBrowserDialogEditor::FolderClicked()
{
    // The folder is the selected node's own path (the tree's selection text ends each path
    // with its separator).
    CTreeNode* node = m_tree ? m_tree->GetRowNode(m_tree->GetSelectedRow()) : nullptr;
    if (node && node->GetPath()[0])
        OnFolderSelected(node->GetPath());
}

// Only parameters of the dialog's own node count here; others give index -1 and get just the base
// handling. The search text is cut to 31 characters, the same limit as in OnSearchText.
void CWaveformBrowserDialogEditor::valueChanged(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* p = control ? control->GetParameter() : nullptr;
    const int index = p && p->GetOwner() == m_node ? p->GetIndex() : -1;
    CBaseEditor::valueChanged(toolkitControl);
    if (index == kFolders)
        FolderClicked();
    else if (index == kSearch)
    {
        char text[64] = {};
        if (auto* s = dynamic_cast<CStringParameter*>(p))
            StrCopy(text, s->GetText(), 31);
        OnSearchText(text);
    }
    else if (index == kFavourites)
        OnFavourites(p->GetScaledValue() > 0.0f);
}

bool CWaveformBrowserDialogEditor::FavouritesOnly() const
{
    CParameter* p = m_node ? m_node->GetParameter(kFavourites) : nullptr;
    return p && p->GetScaledValue() > 0.0f;
}

void CWaveformBrowserDialogEditor::Bind(CParameter* waveform, CParameter* waveType)
{
    Open();
    SetTarget(waveform, waveType);
    // With the focus on the list, the arrow keys, Return and Escape reach its onKeyDown without a
    // click first.
    if (m_list)
        if (CFrame* frame = m_list->getFrame())
            frame->setFocusView(m_list);
}

// Points the dialog at another parameter and rebuilds title, folders, rows and selection. A null
// waveform, or a parameter that is no CWaveformParameter, clears the target and empties the list.
// The folder and search text are reset unless the keep switch of the dialog's node is on.
void CWaveformBrowserDialogEditor::SetTarget(CParameter* waveform, CParameter* waveType)
{
    CWaveTableManager* library = Library();
    m_parameter = dynamic_cast<CWaveformParameter*>(waveform);
    m_waveType = m_parameter ? waveType : nullptr;
    FollowTarget();
    m_visible.clear();
    m_folders.clear();
    CChunkInstance* owner = m_parameter ? m_parameter->GetOwner() : nullptr;
    const int chunkType = owner ? owner->GetChunkType() : -1;
    m_lfo = chunkType == CT_LFO;
    const char* prefix = "";
    m_kinds = KindsFor(chunkType, &prefix);
    char title[128] = {};
    if (owner && m_parameter)
        std::snprintf(title, sizeof(title), "%s%s : %s", prefix, owner->GetName(), m_parameter->GetName());
    m_title = title;
    if (auto* dialog = dynamic_cast<CDialogViewContainer*>(GetDialogContainer()))
        dialog->SetTitle(title);
    CParameter* keep = m_node ? m_node->GetParameter(kKeep) : nullptr;
    const bool keepFilter = keep && keep->GetScaledValue() > 0.0f;
    if (!keepFilter)
    {
        m_search.clear();
        m_folder.clear();
    }
    if (!library || !m_parameter)
    {
        FillList();
        return;
    }
    // Collected without folder or search text, because the tree has to offer every folder and the
    // current entry has to be found even when a kept filter would hide it. The favourites switch
    // does apply, so it thins out the tree too.
    std::vector<CResourceFile*> all;
    library->FilterResourceFiles(all, "", "", FavouritesOnly(), m_kinds.shapes, m_kinds.waveforms, m_kinds.wavetables,
                                 m_kinds.noises, m_kinds.samples);
    for (const CResourceFile* e : all)
    {
        if (e->GetType() == kResourceFileWaveform && std::strstr(e->GetCategory(), "Basic Shapes"))
            continue;
        // Compares with the last folder only, which is enough for entries that arrive grouped by
        // category. A folder that comes up again later does no harm, as RebuildTree looks for an
        // existing node before adding one.
        if (!m_folders.empty() && m_folders.back() == e->GetCategory())
            continue;
        m_folders.emplace_back(e->GetCategory());
    }
    // The current wave: its kind and index, as the list names them.
    int type = m_waveType ? m_waveType->GetIntValue() : (chunkType == CT_WAVETABLE_OSCILLATOR ? 8 : 6);
    int index = -1;
    CResourceObject* resource = m_parameter->GetResource();
    // The type numbers are those of the folder switch below: 0 to 4 basic shapes, 5 noise, 6
    // waveforms, 7 multi samples, 8 wavetables, 9 single samples. For noise the parameter's own
    // value is the index; the others take it from the resource, with -1 for one not stored in the
    // library.
    if (type == 5)
        index = m_parameter->GetValue();
    else if (auto* map = dynamic_cast<CSfzFile*>(resource))
    {
        bool only = false;
        CSfzRegion* region = map->GetFirstRegion(&only);
        CSampleData* sample = region ? region->GetSampleData() : nullptr;
        // A map that merely wraps one library sample is shown as that sample: if the sample has
        // index 12, the search below looks for type 9, index 12. Any other map is looked up as
        // itself.
        if (only && sample && sample->IsStoredInLibrary())
        {
            type = 9;
            index = sample->GetIndex();
        }
        else
            index = map->IsStoredInLibrary() ? map->GetIndex() : -1;
    }
    else if (resource)
        index = resource->IsStoredInLibrary() ? resource->GetIndex() : -1;
    m_currentId = 0;
    const CResourceFile* current = nullptr;
    // For types 0 to 4 the type alone identifies the entry, so the index is ignored. For an LFO
    // the entry must also lie under the Waveforms folder. If nothing matches, m_currentId stays 0
    // and no row gets selected.
    for (const CResourceFile* e : all)
        if (e->GetType() == type && (type <= 4 || e->GetIndex() == index) &&
            (!m_lfo || std::strstr(e->GetCategoryPath(), "Waveforms\\")))
        {
            current = e;
            m_currentId = e->GetKey();
            break;
        }
    // Opens the folder holding the current wave. Type 8 in folder "User" gives "Wavetables\User".
    // Type 6 gives "Basic Shapes" for indexes 0 to 4 outside an LFO, and no folder filter at all
    // for waves in "Factory\Basic". A wave without a library index leaves the folder empty.
    if (!keepFilter && index >= 0)
    {
        const char* folder = resource ? resource->GetFolder() : "";
        switch (type)
        {
        case 5: m_folder = "Noise Types"; break;
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: m_folder = "Basic Shapes"; break;
        case 6:
            if (m_lfo)
                m_folder = std::string("Waveforms\\") + folder;
            else if (index <= 4)
                m_folder = "Basic Shapes";
            else if (std::strcmp(folder, "Factory\\Basic") == 0)
                m_folder.clear();
            else
                m_folder = std::string("Waveforms\\") + folder;
            break;
        case 7: m_folder = std::string("Multi Samples\\") + folder; break;
        case 8: m_folder = std::string("Wavetables\\") + folder; break;
        case 9: m_folder = std::string("Single Samples\\") + folder; break;
        default: break;
        }
        // For the basic shapes and the noises the entry's own category replaces the fixed name set
        // above, so the filter matches what the library uses. The other types keep the path built
        // from the resource's folder.
        if (current && type != 9 && type != 7 && type != 8 && type != 6)
            m_folder = current->GetCategory();
        m_folder = m_folder.substr(0, 127);
    }
    ListVisible();
    if (m_searchBox)
        m_searchBox->SetText(m_search.c_str());
    RebuildTree();
    FillList();
}

void CWaveformBrowserDialogEditor::ListVisible()
{
    m_visible.clear();
    if (CWaveTableManager* library = Library())
        library->FilterResourceFiles(m_visible, m_folder.c_str(), m_search.c_str(), FavouritesOnly(), m_kinds.shapes,
                                     m_kinds.waveforms, m_kinds.wavetables, m_kinds.noises, m_kinds.samples);
}

// Adds each leading part of a path before the path itself: "Wavetables\Factory\Basic" adds
// "Wavetables", then "Wavetables\Factory", then the whole. Parts already present are skipped, so
// folders with a common parent share its node. The selection comes after the layout, once all
// nodes exist.
void CWaveformBrowserDialogEditor::RebuildTree()
{
    if (!m_tree)
        return;
    m_tree->Clear();
    for (const std::string& folder : m_folders)
    {
        size_t at = 0;
        while ((at = folder.find('\\', at)) != std::string::npos)
        {
            const std::string part = folder.substr(0, at);
            if (!part.empty() && !m_tree->FindNodeByPath(part.c_str()))
                m_tree->AddNode(part.c_str(), 0, nullptr);
            // Steps past the separator just found; without it the search would return the same
            // position forever.
            ++at;
        }
        if (!m_tree->FindNodeByPath(folder.c_str()))
            m_tree->AddNode(folder.c_str(), 0, nullptr);
    }
    m_tree->Layout();
    if (!m_folder.empty())
        m_tree->SelectPath(m_folder.c_str());
    m_tree->invalid();
}

// The selection is restored by id, so it comes back as soon as the filter lets the current entry
// through again, and shows nothing while it is hidden.
void CWaveformBrowserDialogEditor::FillList()
{
    if (!m_list)
        return;
    m_list->SetEntries(m_visible);
    m_list->SelectId(m_currentId);
}

void CWaveformBrowserDialogEditor::Relist()
{
    ListVisible();
    FillList();
}

void CWaveformBrowserDialogEditor::OnFolderSelected(const char* path)
{
    m_folder = std::string(path ? path : "").substr(0, 127);
    Relist();
}

void CWaveformBrowserDialogEditor::OnSearchText(const char* text)
{
    m_search = std::string(text ? text : "").substr(0, 31);
    Relist();
}

void CWaveformBrowserDialogEditor::OnFavourites(bool only)
{
    if (CParameter* p = m_node ? m_node->GetParameter(kFavourites) : nullptr)
        p->SetValue(only ? 1.0f : 0.0f, false, true);
    Relist();
}

void CWaveformBrowserDialogEditor::ApplySelected()
{
    if (!m_list)
        return;
    if (CResourceFile* entry = m_list->FindEntry(m_list->GetSelectedIndex()))
        ApplyEntry(entry);
}

// Draws from the filtered entries only, so folder, search and favourites limit the choice. The
// empty test is needed because the modulo would otherwise divide by zero. The entry already in use
// can come up again.
bool CWaveformBrowserDialogEditor::ChooseRandom()
{
    if (m_visible.empty())
        return false;
    const CResourceFile* entry = m_visible[size_t(VelmoraRand()) % m_visible.size()];
    m_currentId = entry->GetKey();
    if (m_list)
        m_list->SelectId(m_currentId);
    ApplyEntry(entry);
    return true;
}

// Puts the entry on the target parameter. An sfz map that still needs its samples is loaded first,
// and the change then waits for OnTasksEnded, which also resets the wait cursor. Everything else
// becomes a command here. Without an entry, target or root editor nothing happens.
void CWaveformBrowserDialogEditor::ApplyEntry(const CResourceFile* entry)
{
    CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr;
    if (!entry || !m_parameter || !root)
        return;
    m_currentId = entry->GetKey();
    CFrame* frame = m_list ? m_list->getFrame() : nullptr;
    if (frame)
        frame->setCursor(kCursorWait);
    CWaveTableManager* library = Library();
    const int kind = entry->GetType(), index = entry->GetIndex();
    if (kind == kResourceFileSfz && index >= 0 && library && index < library->GetSfzFileCount())
    {
        CSfzFile* map = library->GetSfzFile(index);
        if (map && map->NeedsSampleLoad())
        {
            // A newer choice replaces a load still pending: the dialog stops listening and gives
            // back the older map, so the end of that load no longer sets a wave.
            if (m_manager)
                m_manager->RemoveListener(this);
            if (m_pendingSfz)
                m_pendingSfz->Release();
            CTaskManager* manager = root->GetTaskManager();
            m_pendingIndex = index;
            m_pendingSfz = map;
            // A retarget while the load runs leaves the load on the chooser that asked for it.
            m_pendingParameter = m_parameter;
            if (m_pendingNode)
                m_pendingNode->Release();
            // The reference keeps the node, and with it the pending parameter, in memory if the
            // node is removed from the tree during the load.
            m_pendingNode = m_parameter->GetOwner();
            if (m_pendingNode)
                m_pendingNode->AddRef();
            map->AddReference();
            if (!manager)
                return;
            // Registered before the task is started, so the end of even a very short batch is not
            // missed. OnTasksEnded checks the batch name to tell this load from other work of the
            // same manager.
            manager->AddListener(this);
            m_manager = manager;
            manager->SetBatchName("LoadSfz");
            auto* task = new CLoadSfzTask(map, manager);
            root->ShowTaskDialog("Loading sfz file", {task});
            task->Release();
            return;
        }
    }
    root->DoCommand(new CWaveformUpdateCommand(m_parameter, kind, index));
    if (frame)
        frame->setCursor(kCursorDefault);
}

// Finishes a load begun in ApplyEntry. The pending members are moved to locals and cleared before
// the command runs, so a new choice made in the course of it, or the destructor, cannot release
// the same map or node twice.
void CWaveformBrowserDialogEditor::OnTasksEnded()
{
    CTaskManagerListener::OnTasksEnded();
    CTaskManager* manager = m_manager;
    m_manager = nullptr;
    CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr;
    CSfzFile* map = m_pendingSfz;
    m_pendingSfz = nullptr;
    CWaveformParameter* target = m_pendingParameter;
    m_pendingParameter = nullptr;
    CChunkInstance* targetNode = m_pendingNode;
    m_pendingNode = nullptr;
    // A node that left the tree while its samples loaded takes no change.
    if (targetNode && !targetNode->GetEditor())
        target = nullptr;
    // The map reference taken in ApplyEntry goes along with the command; it is released here only
    // when no command is made, for instance because the target has gone or the batch was another
    // one.
    if (manager && root && target && map && manager->GetBatchName() &&
        std::strcmp(manager->GetBatchName(), "LoadSfz") == 0)
        root->DoCommand(new CWaveformUpdateCommand(target, m_pendingIndex, map));
    else if (map)
        map->Release();
    m_pendingIndex = -1;
    // Released only after the command has run, because the target parameter belongs to this node.
    if (targetNode)
        targetNode->Release();
    // The batch may end after the dialog closed and its views went: the list is looked up again,
    // not taken from when the dialog was built.
    m_list = dynamic_cast<CWaveformListbox*>(FindFirstControl(kList));
    if (m_list)
        if (CFrame* frame = m_list->getFrame())
        {
            frame->setCursor(kCursorDefault);
            frame->setFocusView(m_list);
        }
}
