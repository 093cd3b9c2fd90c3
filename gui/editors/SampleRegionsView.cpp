/*
 * Draws an editable map of a sample group's regions, with keys across and velocities up or down,
 * above a piano keyboard and a scroll strip, and lets the user select, move, resize and drop onto
 * it. Each region has an item holding a working copy of its ranges; LayOut turns those values into
 * rectangles, and drawing and hit testing both read the rectangles. A mouse drag changes the
 * working copies alone, and the release sends them to the regions as one command, executed under
 * the owner's tree lock and then handed to its history. File drags build a separate preview list
 * beside the items, and the import itself is left to the owner. The region and group pointers are
 * borrowed, so Refresh or ShowGroup has to run after the group's content changes and before the
 * items are used again.
 */
#include "gui/editors/SampleRegionsView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/Files.h"
#include "foundation/Numeric.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/editors/SampleEditorDialog.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/framework/SampleMapEditing.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/Parameter.h"
#include "presettree/SynthServices.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "waves/WaveformInformation.h"

using namespace VSTGUI;

namespace
{
// The scroll strip spans this whole key range whatever the view's width, while the map and
// keyboard show the window from m_firstKey to m_lastKey.
constexpr int kKeys = 128;
// The drop paths the import takes hold at most this many characters.
constexpr size_t kMaxDropPath = 511;
// The order is that of m_zones and of the index DrawDropPreview derives from the drop mode, so the
// three must change together.
const char* const kZoneTexts[3] = {"Automatic Import", "Same Key Import", "Chromatic Import"};

// Key 0 is a C, so the remainders 1, 3, 6, 8 and 10 are the black keys.
bool IsBlackKey(int key)
{
    // The second addition and modulo keep negative keys in range, since % keeps the sign in C++:
    // -2 gives -2, then 10, a black key.
    switch (((key % 12) + 12) % 12)
    {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10: return true;
    default: return false;
    }
}

int Clamp127(int v)
{
    return std::clamp(v, 0, 127);
}

// Looks for the extension as a substring, so ".aif" accepts ".aiff" names as well.
bool HasSampleExtension(const std::string& path)
{
    return path.find(".wav") != std::string::npos || path.find(".aif") != std::string::npos ||
           path.find(".flac") != std::string::npos;
}

bool HasSfzExtension(const std::string& path)
{
    return path.find(".sfz") != std::string::npos;
}

// Returns one drag entry as text, or an empty string when it has no data or reports an error. The
// type is written to the caller in both cases, so it can be checked even when the text is empty.
std::string DragItem(IDataPackage* drag, uint32_t index, IDataPackage::Type* type)
{
    const void* data = nullptr;
    IDataPackage::Type t = IDataPackage::kError;
    const uint32_t size = drag->getData(index, data, t);
    if (type)
        *type = t;
    if (!data || size == 0 || t == IDataPackage::kError)
        return {};
    const char* text = static_cast<const char*>(data);
    // The package gives a size and need not end the text with a zero, so the length is bounded by
    // that size and cut at the first zero if there is one.
    return std::string(text, strnlen(text, size));
}

// The sample editor dialog as the map's owner.
class CDialogRegionsOwner : public ISampleRegionsOwner
{
public:
    explicit CDialogRegionsOwner(CSampleEditorDialogEditor* dialog) : m_dialog(dialog) {}
    CLock* GetTreeLock() override { return m_dialog->GetTreeLock(); }
    void RecordCommand(CBaseCommand* command) override { m_dialog->RecordCommand(command); }
    void ImportDroppedSamples(const std::vector<std::string>& files, int mode, int key, int step) override
    {
        m_dialog->ImportDroppedSamples(files, mode, key, step);
    }
    void ImportDroppedSfz(const char* path) override { m_dialog->ImportDroppedSfz(path); }
    int GetRegionsLayerIndex() override { return m_dialog->GetLayerIndex(); }
    bool FollowsMidi() override
    {
        CChunkInstance* node = m_dialog->GetChunkInstance();
        CParameter* follow = node ? node->GetParameter(CSampleEditorDialogEditor::kFollowMidi) : nullptr;
        // A missing node or parameter counts as not following, so incoming notes then leave the
        // selection alone.
        return follow && follow->GetScaledValue() > 0.5f;
    }
    void RedrawRegionsLists() override { m_dialog->RedrawLists(); }

private:
    CSampleEditorDialogEditor* m_dialog;
};

// The alpha the hover rules give a state.
float HoverAlpha(bool inside, bool active)
{
    return active ? 0.75f : (inside ? 0.5f : 0.25f);
}
}  // namespace

// The first key is clamped to the plain key range here because the number of visible keys is not
// known yet. LayOut works that number out from the width and then clamps again, so that the last
// visible key stays within 127.
CSampleRegionsView::CSampleRegionsView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                       CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                       const SSampleRegionsLook& look, int firstKey, const char* tooltipTitle,
                                       const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, tooltipTitle, tooltipText, name, true, 0),
      m_look(look),
      m_firstKey(std::clamp(firstKey, 0, 127))
{
    setWantsFocus(true);
    LayOut();
}

// The copy shares the borrowed region and group pointers and the explicitly set owner. The drop
// list is left out because each view deletes its own in FreeDrop, and the dialog adapter is left
// out because GetOwner builds one per view on demand.
CSampleRegionsView::CSampleRegionsView(const CSampleRegionsView& other)
    : CBaseControl(other),
      m_look(other.m_look),
      m_owner(other.m_owner),
      m_items(other.m_items),
      m_group(other.m_group),
      m_firstKey(other.m_firstKey),
      m_lastKey(other.m_lastKey),
      m_keyCount(other.m_keyCount),
      m_keyPitch(other.m_keyPitch),
      m_laidOut(other.m_laidOut),
      m_inner(other.m_inner),
      m_strip(other.m_strip),
      m_track(other.m_track),
      m_thumb(other.m_thumb),
      m_keyboard(other.m_keyboard),
      m_map(other.m_map),
      m_preview(other.m_preview),
      m_dropMode(other.m_dropMode),
      m_dropKey(other.m_dropKey),
      m_dropStep(other.m_dropStep)
{
    for (int i = 0; i < 3; ++i)
        m_zones[i] = other.m_zones[i];
    // The drop list is the drag's own: a copy starts without a drag.
    m_preview.clear();
    m_dropMode = kDropNone;
}

CSampleRegionsView::~CSampleRegionsView()
{
    // A view destroyed in the middle of a drag still holds its drop list, which is released here.
    FreeDrop();
}

bool CSampleRegionsView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CSampleRegionsView") == 0) || CBaseControl::isTypeOf(className);
}

// Finds who supplies the lock, the history and the imports: an explicitly set owner first, then a
// sample editor dialog as listener, wrapped in an adapter, then a listener that implements the
// interface itself. The result can be null, and callers must handle that.
ISampleRegionsOwner* CSampleRegionsView::GetOwner() const
{
    if (m_owner)
        return m_owner;
    auto* dialog = dynamic_cast<CSampleEditorDialogEditor*>(getListener());
    if (!dialog)
        return dynamic_cast<ISampleRegionsOwner*>(getListener());
    // The adapter is kept for as long as the listener is the same dialog and rebuilt when it
    // changes, so a pointer returned earlier does not survive a change of dialog.
    if (m_dialogOwnerOf != dialog)
    {
        m_dialogOwner = std::make_unique<CDialogRegionsOwner>(dialog);
        m_dialogOwnerOf = dialog;
    }
    return m_dialogOwner.get();
}

uint32_t CSampleRegionsView::Ticks() const
{
    const CFrame* frame = getFrame();
    return frame ? frame->getTicks() : 0;
}

// ---- Items -----------------------------------------------------------------------------------

CSfzRegion* CSampleRegionsView::GetRegion(int index) const
{
    return index >= 0 && index < GetRegionCount() ? m_items[size_t(index)].region : nullptr;
}

bool CSampleRegionsView::IsSelected(int index) const
{
    return index >= 0 && index < GetRegionCount() && m_items[size_t(index)].selected;
}

int CSampleRegionsView::GetSelectedCount() const
{
    return int(std::count_if(m_items.begin(), m_items.end(), [](const SItem& i) { return i.selected; }));
}

// Replaces the content of the caller's vector; regions come out in item order, which is the
// group's order.
void CSampleRegionsView::GetSelectedRegions(std::vector<CSfzRegion*>& out) const
{
    out.clear();
    for (const SItem& item : m_items)
        if (item.selected && item.region)
            out.push_back(item.region);
}

// Writes at most count regions and returns how many were written, not how many are selected. A
// null array gives 0; GetSelectedCount gives the size to allow for.
int CSampleRegionsView::CopySelectionTo(CSfzRegion** out, int count) const
{
    int n = 0;
    for (const SItem& item : m_items)
        if (item.selected && out && n < count)
            out[n++] = item.region;
    return n;
}

namespace
{
// The selection is held twice, in the item for drawing and hit testing and in the region itself,
// from which ShowGroup and Refresh read it back. Changing one without the other would make the
// next Refresh undo the change.
void SetItemSelected(CSampleRegionsView::SItem& item, bool selected)
{
    item.selected = selected;
    if (item.region)
        item.region->SetSelected(selected);
}
}  // namespace

// Replaces the selection: everything is cleared first, then items whose region is in the array are
// set. A null array or a count of zero therefore clears the selection, and regions that are not in
// this map are ignored.
void CSampleRegionsView::SelectRegions(CSfzRegion* const* regions, int count)
{
    for (SItem& item : m_items)
        SetItemSelected(item, false);
    for (int i = 0; regions && i < count; ++i)
        for (SItem& item : m_items)
            if (item.region == regions[i])
                SetItemSelected(item, true);
    invalid();
}

void CSampleRegionsView::SelectAll()
{
    for (SItem& item : m_items)
        SetItemSelected(item, true);
    invalid();
}

void CSampleRegionsView::SelectOnly(CSfzRegion* region)
{
    // The view's own command reports changes that must not select again.
    if (m_suppress)
        return;
    // A null region matches no item, so passing null clears the selection.
    for (SItem& item : m_items)
        SetItemSelected(item, item.region == region && region);
    invalid();
}

// Loads the region's ranges into both arrays: values is what is drawn and edited, start is the
// baseline a drag measures from. Reading again therefore drops any uncommitted edit of the item.
void CSampleRegionsView::ReadItem(SItem& item) const
{
    CSfzRegion* r = item.region;
    if (!r)
        return;
    item.values[kLoKey] = r->GetLoKey();
    item.values[kLoVel] = r->GetLoVel();
    item.values[kHiKey] = r->GetHiKey();
    item.values[kHiVel] = r->GetHiVel();
    item.values[kRoot] = r->GetPitchKeycenter();
    std::copy(std::begin(item.values), std::end(item.values), std::begin(item.start));
}

// Rebuilds the items from scratch for a group, or empties the map when it is null. Hover and press
// indices are reset first because they point into the old list. The group stays the caller's; the
// view stores the pointer and deletes nothing.
void CSampleRegionsView::ShowGroup(CSfzGroup* group)
{
    m_group = group;
    m_items.clear();
    m_hoverItem = m_pressItem = -1;
    if (group)
        for (int i = 0; i < group->GetRegionCount(); ++i)
        {
            SItem item;
            item.region = group->GetRegion(i);
            // Empty slots are skipped, so an item's index can differ from the region's index in
            // the group.
            if (!item.region)
                continue;
            item.selected = item.region->IsSelected();
            ReadItem(item);
            m_items.push_back(item);
        }
    LayOut();
    invalid();
}

// Brings the map in line with the regions at the lowest cost. If the group, its region count and
// the order of its region pointers are unchanged, the items are kept and just their selection and
// values are read again, which preserves their playing marks; otherwise ShowGroup rebuilds the
// list.
void CSampleRegionsView::Refresh()
{
    auto* editor = dynamic_cast<ISampleMapEditor*>(getListener());
    CSfzGroup* group = editor ? editor->GetCurrentGroup() : m_group;
    // A null group never counts as the same, so it goes through ShowGroup and clears the map.
    bool same = group == m_group && group && group->GetRegionCount() == int(m_items.size());
    for (int i = 0; same && i < int(m_items.size()); ++i)
        same = group->GetRegion(i) == m_items[size_t(i)].region;
    if (!same)
    {
        ShowGroup(group);
        return;
    }
    for (SItem& item : m_items)
        item.selected = item.region && item.region->IsSelected();
    ReadValues();
}

void CSampleRegionsView::ReadValues()
{
    for (SItem& item : m_items)
        ReadItem(item);
    PlaceItems();
    invalid();
}

// ---- Geometry --------------------------------------------------------------------------------

bool CSampleRegionsView::VelocityZeroAtTop() const
{
    const ISynthServices* services = GetSynthServices();
    return services && services->GetGlobalSetting(kSettingVelocityRegionDisplay) == 1;
}

// With 58 visible keys the limit is 70, which puts key 127 in the last column. Before a usable
// layout exists the key count is 0 and any real key is accepted.
int CSampleRegionsView::GetFirstKeyLimit() const
{
    // Never below 0, and the last visible key stays a real key.
    return m_keyCount > 0 ? std::max(0, kKeys - m_keyCount) : 127;
}

void CSampleRegionsView::SetFirstVisibleKey(int key)
{
    const int clamped = std::clamp(key, 0, GetFirstKeyLimit());
    if (clamped == m_firstKey)
        return;
    m_firstKey = clamped;
    LayOut();
    invalid();
}

// Left edge of a key's column. Keys outside the visible window give positions outside the map,
// which lets a region that is partly scrolled out keep its true width and be clipped when drawn.
double CSampleRegionsView::KeyX(double key) const
{
    return m_map.left + (key - m_firstKey) * m_keyPitch;
}

// Splits the map's height into 128 equal steps and returns the edge where a velocity begins. In a
// map 256 high with zero at the bottom, velocity 64 lies 128 pixels above the bottom edge, and 128
// is the top edge itself.
double CSampleRegionsView::VelocityY(double velocity) const
{
    const double step = m_map.getHeight() / 128.0;
    return VelocityZeroAtTop() ? m_map.top + velocity * step : m_map.bottom - velocity * step;
}

void CSampleRegionsView::setViewSize(const CRect& rect, bool doInvalid)
{
    CBaseControl::setViewSize(rect, doInvalid);
    LayOut();
}

// Computes all areas from the view's size and the look, from the bottom up: scroll strip,
// keyboard, then the map in what is left. It also fixes the visible key window and places the
// items, so it must run before anything uses those rectangles. Calling it again with nothing
// changed gives the same result.
void CSampleRegionsView::LayOut()
{
    const CRect b = getViewSize();
    // The margin keeps the content clear of the background's line and rounded corners; with a line
    // of 1 and a radius of 4 it is 5 pixels.
    double a = 0.0;
    if (m_look.backStyle)
        a = std::max(double(m_look.backStyle->GetLineWidth()), double(m_look.backStyle->GetTopLeftRadius())) + 1.0;
    const double s = m_look.scrollbarSize, sp = m_look.scrollbarSpacing, kh = m_look.pianoKeyHeight;
    const double kw = m_look.pianoKeyWidth;
    m_inner = CRect(b.left + a, b.top + a, b.right - a, b.bottom - a);
    // For a view 200 high with margin 5, strip 20, spacing 2 and key height 36, f is 175: the
    // strip takes 175 to 195, the keyboard 127 to 168 and the map 5 to 120.
    const double f = b.bottom - s - a;
    m_strip = CRect(b.left + a, f, b.right - a, b.bottom - a);
    m_track = m_strip;
    if (m_look.scrollbarStyle)
    {
        const double lw = m_look.scrollbarStyle->GetLineWidth();
        const double h = std::max(lw, double(m_look.scrollbarStyle->GetTopLeftRadius()));
        m_track.inset(h, lw);
    }
    m_keyboard = CRect(b.left + a, f - sp - a - kh - a, b.right - a, f - sp - a);
    m_map = CRect(b.left + a, b.top + a, b.right - a, f - kh - 2 * sp - 3 * a);
    // Each import zone is two font sizes high with 4 pixels between them, stacked from the top of
    // the map. At font size 12 they cover 0 to 24, 28 to 52 and 56 to 80 from there. Without a
    // text style they have no height.
    const double z = m_look.importTextStyle ? 2.0 * m_look.importTextStyle->GetFontSize() : 0.0;
    const double top = b.top + a;
    m_zones[0] = CRect(m_map.left, top, m_map.right, top + z);
    m_zones[1] = CRect(m_map.left, top + z + 4, m_map.right, top + 2 * z + 4);
    m_zones[2] = CRect(m_map.left, top + 2 * z + 8, m_map.right, top + 3 * z + 8);

    // A key or a map under a pixel (skin sizes, a tiny view) draws and hits nothing.
    const bool usable = std::isfinite(kw) && kw >= 1.0 && m_map.getWidth() >= 1.0 && m_map.getHeight() >= 1.0 &&
                        m_keyboard.getHeight() >= 0.0;
    // The configured key width is a minimum: a map 700 wide with 12 pixel keys holds 58 keys, and
    // the pitch below then widens to about 12.07 so that the columns fill the map exactly.
    m_keyCount = usable ? std::min(kKeys, int(m_map.getWidth() / kw)) : 0;
    m_laidOut = usable && m_keyCount >= 1;
    // In the unusable state the count, pitch and thumb are zeroed and the items hidden. Code that
    // divides by the pitch or the count relies on m_laidOut being checked first.
    if (!m_laidOut)
    {
        m_keyCount = 0;
        m_keyPitch = 0.0;
        m_lastKey = m_firstKey;
        m_thumb = CRect();
        for (SItem& item : m_items)
            item.visible = false;
        return;
    }
    m_firstKey = std::clamp(m_firstKey, 0, GetFirstKeyLimit());
    m_lastKey = m_firstKey + m_keyCount - 1;
    m_keyPitch = m_map.getWidth() / m_keyCount;
    const double trackKey = m_track.getWidth() / double(kKeys);
    // The thumb covers the visible window on the track of all 128 keys; its right edge uses the
    // key after the last, so the last visible key is included.
    m_thumb = CRect(m_track.left + m_firstKey * trackKey, m_track.top, m_track.left + (m_lastKey + 1) * trackKey,
                    m_track.bottom);
    PlaceItems();
}

// Turns an item's values into its rectangle and its root key column. Both ranges include their
// high end, so the far edges are taken at high + 1; without that, a region on a single key would
// have no width.
void CSampleRegionsView::PlaceItem(SItem& item) const
{
    if (!m_laidOut)
    {
        item.visible = false;
        return;
    }
    const int* v = item.values;
    const bool top = VelocityZeroAtTop();
    // One pixel is taken off the right side so that regions on neighbouring keys stay visibly
    // apart.
    const double x0 = KeyX(v[kLoKey]), x1 = KeyX(v[kHiKey] + 1) - 1;
    const double yLow = VelocityY(v[kLoVel]), yHigh = VelocityY(v[kHiVel] + 1);
    // The low velocity edge is the upper one when zero is at the top and the lower one otherwise.
    item.rect = top ? CRect(x0, yLow, x1, yHigh) : CRect(x0, yHigh, x1, yLow);
    item.rect.normalize();
    // The root column has the height of the region but follows the root key, so it can lie outside
    // the region's own key range.
    item.rootRect = CRect(KeyX(v[kRoot]), item.rect.top, KeyX(v[kRoot] + 1) - 1, item.rect.bottom);
    item.visible = item.rect.rectOverlap(m_inner);
}

// A preview item shows only if the drop gives its file a key; AssignDropPreview sets that flag
// before calling this.
void CSampleRegionsView::PlacePreviewItem(SItem& item) const
{
    PlaceItem(item);
    item.visible = item.visible && item.assigned;
}

void CSampleRegionsView::PlaceItems()
{
    for (SItem& item : m_items)
        PlaceItem(item);
    for (SItem& item : m_preview)
        PlacePreviewItem(item);
}

// The reach within which an edge can be grabbed, passed through the frame's scale so it suits the
// zoomed size.
float CSampleRegionsView::GrabDistance() const
{
    return FrameScaleValue(getFrame(), 5.0f);
}

// Tells what lies under a point and, through the optional outputs, which item or key; outputs that
// do not apply are -1. Edges of selected items are tested before any body, so a selected region
// can be resized even where another region covers its edge.
int CSampleRegionsView::HitTest(const CPoint& p, int* itemOut, int* keyOut) const
{
    if (itemOut)
        *itemOut = -1;
    if (keyOut)
        *keyOut = -1;
    if (!m_laidOut)
        return kHitNone;
    if (m_thumb.pointInside(p))
        return kHitThumb;
    if (m_map.pointInside(p))
    {
        if (m_items.empty())
            return kHitNone;
        const double g = GrabDistance();
        const bool top = VelocityZeroAtTop();
        for (int i = 0; i < int(m_items.size()); ++i)
        {
            const SItem& item = m_items[size_t(i)];
            if (!item.selected || !item.visible)
                continue;
            // An edge is grabbed beside its own rectangle only, never along the whole map.
            CRect reach = item.rect;
            reach.extend(2 * g, 2 * g);
            if (!reach.pointInside(p))
                continue;
            int kind = kHitNone;
            // Key edges come before velocity edges, so a corner changes the key range. In a region
            // narrower than the grab distance the left edge wins over the right.
            if (std::fabs(p.x - item.rect.left) < g)
                kind = kHitLowKeyEdge;
            else if (std::fabs(p.x - item.rect.right) < g)
                kind = kHitHighKeyEdge;
            else if (std::fabs(p.y - item.rect.top) < g)
                kind = top ? kHitLowVelocityEdge : kHitHighVelocityEdge;
            else if (std::fabs(p.y - item.rect.bottom) < g)
                kind = top ? kHitHighVelocityEdge : kHitLowVelocityEdge;
            if (kind != kHitNone)
            {
                if (itemOut)
                    *itemOut = i;
                return kind;
            }
        }
        // Where regions overlap, the first in list order is hit, whether or not it is selected.
        for (int i = 0; i < int(m_items.size()); ++i)
            if (m_items[size_t(i)].visible && m_items[size_t(i)].rect.pointInside(p))
            {
                if (itemOut)
                    *itemOut = i;
                return kHitBody;
            }
        return kHitNone;
    }
    if (m_keyboard.pointInside(p))
    {
        // The clamp keeps a point on the right border, or one lost to rounding, within the visible
        // keys.
        if (keyOut)
            *keyOut = std::clamp(m_firstKey + TruncToInt((p.x - m_keyboard.left) / m_keyPitch), m_firstKey, m_lastKey);
        return kHitKeyboard;
    }
    return kHitNone;
}

// ---- Drawing ---------------------------------------------------------------------------------

namespace
{
// Boxes of one colour gathered into one path and filled at once, pixel-aligned.
struct SBoxBatch
{
    SharedPointer<CGraphicsPath> path;
    int count = 0;
    explicit SBoxBatch(CDrawContext* context) : path(SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath()))
    {
    }
    // Rounds the edges first and then drops boxes under a pixel. Neighbours that share an edge
    // round it to the same value, so no gaps or overlaps appear between them.
    void Add(double left, double top, double right, double bottom)
    {
        const CRect r(std::round(left), std::round(top), std::round(right), std::round(bottom));
        if (path && r.getWidth() >= 1 && r.getHeight() >= 1)
        {
            path->addRect(r);
            ++count;
        }
    }
    // A frame of width w inside the box, as four bands.
    void AddFrame(const CRect& box, double w)
    {
        Add(box.left, box.top, box.right, box.top + w);
        Add(box.left, box.bottom - w, box.right, box.bottom);
        Add(box.left, box.top + w, box.left + w, box.bottom - w);
        Add(box.right - w, box.top + w, box.right, box.bottom - w);
    }
    void Fill(CDrawContext* context, const CColor& colour) const
    {
        if (!path || count == 0 || colour.alpha == 0)
            return;
        context->setFillColor(colour);
        context->drawGraphicsPath(path, CDrawContext::kPathFilled);
    }
};
}  // namespace

// Draws the full 128 key range in small and puts the thumb over it. If a key would be narrower
// than a pixel the miniature keys are left out and just the strip and the thumb remain.
void CSampleRegionsView::DrawScrollStrip(CDrawContext* context)
{
    if (CSkinStyleImpl* style = m_look.scrollbarStyle)
        DrawSkinStyle(context, style, m_strip, nullptr);
    const double pitch = m_track.getWidth() / double(kKeys);
    if (pitch >= 1.0 && m_track.getHeight() >= 1.0)
    {
        const CDrawMode mode = context->getDrawMode();
        context->setDrawMode(kAliasing);
        SBoxBatch white(context), black(context), lines(context);
        for (int k = 0; k < kKeys; ++k)
        {
            const double x0 = m_track.left + k * pitch, x1 = m_track.left + (k + 1) * pitch;
            (IsBlackKey(k) ? black : white).Add(x0, m_track.top, x1, m_track.bottom);
            lines.Add(x0, m_track.top, x0 + 1, m_track.bottom);
        }
        lines.AddFrame(m_track, 1);
        white.Fill(context, m_look.whiteKey);
        black.Fill(context, m_look.blackKey);
        lines.Fill(context, m_look.separator);
        context->setDrawMode(mode);
    }
    if (m_look.scrollbarStyle && m_thumb.getWidth() >= 1.0)
    {
        const CColor fore = m_look.scrollbarStyle->GetForeColor(1.0f, HoverAlpha(m_inside, m_thumbDragging));
        const float r = m_look.scrollbarStyle->GetTopLeftRadius();
        DrawRoundRect(context, m_thumb, r, r, r, r, kDrawFilled, 1.0f, nullptr, &fore);
    }
}

// Draws the visible keys and the grid behind the regions. The fills run in layers: one white base,
// black keys, pressed keys, then lines, so a pressed key covers its own colour and the separators
// stay visible.
void CSampleRegionsView::DrawKeyboard(CDrawContext* context)
{
    const CDrawMode mode = context->getDrawMode();
    context->setDrawMode(kAliasing);
    SBoxBatch white(context), black(context), pressed(context), lines(context);
    white.Add(KeyX(m_firstKey), m_keyboard.top, KeyX(m_lastKey + 1), m_keyboard.bottom);
    for (int k = m_firstKey; k <= m_lastKey; ++k)
    {
        const double x0 = KeyX(k), x1 = KeyX(k + 1);
        const CRect key(std::round(x0), std::round(m_keyboard.top), std::round(x1), std::round(m_keyboard.bottom));
        // Every key keeps its own column of the full height: a short black key would leave a pale
        // sliver under it that reads as a narrow white key.
        if (IsBlackKey(k))
            black.Add(key.left, key.top, key.right, key.bottom);
        // The index stays within 0 to 127 because LayOut keeps the last visible key at 127 or
        // below.
        if (m_noteVelocities[k] > 0)
            pressed.Add(key.left, key.top, key.right, key.bottom);
        // Octaves are framed three pixels wide.
        lines.AddFrame(key, k % 12 == 0 ? 3 : 1);
        // Carries the key's separator up through the map; DrawItems runs afterwards, so regions
        // cover these lines.
        lines.Add(key.left, m_map.top, key.left + 1, key.top);
    }
    // The grid counts velocities from the top whichever way the regions are drawn.
    for (int v = 0; v < 128; v += 16)
    {
        const double y = m_map.top + v * m_map.getHeight() / 128.0;
        lines.Add(m_map.left, y, m_map.right, y + 1);
    }
    white.Fill(context, m_look.whiteKey);
    black.Fill(context, m_look.blackKey);
    pressed.Fill(context, m_look.pressedKey);
    lines.Fill(context, m_look.separator);
    context->setDrawMode(mode);
}

void CSampleRegionsView::DrawItems(CDrawContext* context)
{
    // Each pass (unselected, then selected on top) is one fill, one frame and one root-column path
    // of pixel-aligned boxes: a dense map of a thousand regions draws in a few calls.
    const float alpha = m_dragging ? 0.25f : 1.0f;
    auto snap = [](const CRect& r) {
        return CRect(std::round(r.left), std::round(r.top), std::round(r.right), std::round(r.bottom));
    };
    const CDrawMode mode = context->getDrawMode();
    context->setDrawMode(kAliasing);
    for (int pass = 0; pass < 2; ++pass)
    {
        // A missing style skips its whole pass, so regions in that state are not drawn.
        CSkinStyleImpl* style = pass == 1 ? m_look.selectedItemStyle : m_look.itemStyle;
        if (!style)
            continue;
        const double lineWidth = std::round(2.0f * style->GetLineWidth() + 1.0f);
        auto fill = SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath());
        auto frame = SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath());
        auto roots = SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath());
        if (!fill || !frame || !roots)
            continue;
        int count = 0;
        for (const SItem& item : m_items)
        {
            if (!item.visible || item.selected != (pass == 1))
                continue;
            ++count;
            const CRect box = snap(item.rect);
            // The band is limited to half the shorter side so that opposite bands cannot cross.
            // With a style line of 1 the wanted width is 3, but a box 5 pixels high gets 2, and a
            // box 1 pixel high gets no frame.
            fill->addRect(box);
            // The frame lies inside the box: four bands of the line's width.
            const double w = std::min(lineWidth, std::floor(double(std::min(box.getWidth(), box.getHeight())) / 2));
            if (w >= 1.0)
            {
                frame->addRect(CRect(box.left, box.top, box.right, box.top + w));
                frame->addRect(CRect(box.left, box.bottom - w, box.right, box.bottom));
                frame->addRect(CRect(box.left, box.top + w, box.left + w, box.bottom - w));
                frame->addRect(CRect(box.right - w, box.top + w, box.right, box.bottom - w));
            }
            if (item.rootRect.getWidth() >= 1.0)
                roots->addRect(snap(item.rootRect));
        }
        if (count == 0)
            continue;
        const CColor back = style->GetBackColor(1.0f, alpha), outline = style->GetFrameColor(1.0f, alpha);
        const CColor root = style->GetBackColor(0.5f, (pass == 1 ? 0.5f : 0.1f) * alpha);
        context->setFillColor(back);
        context->drawGraphicsPath(fill, CDrawContext::kPathFilled);
        context->setFillColor(root);
        context->drawGraphicsPath(roots, CDrawContext::kPathFilled);
        context->setFillColor(outline);
        context->drawGraphicsPath(frame, CDrawContext::kPathFilled);
    }
    context->setDrawMode(mode);
    // Playing marks are left out during a file drag; otherwise they go on top of both passes.
    if (m_dragging)
        return;
    CColor pressed(0, 0, 0, 0);
    ShadeColor(&pressed, &m_look.pressedKey, 0.5f, 1.0f);
    for (const SItem& item : m_items)
        if (item.visible && item.playing)
            DrawRectangle(context, snap(item.rect), kDrawFilledAndStroked, 1.0f, &pressed, &pressed);
}

// Draws the places the dropped files would take and, for samples, the three import zones with the
// active one emphasised. An .sfz drop has no choice of placement, so it shows no zones.
void CSampleRegionsView::DrawDropPreview(CDrawContext* context)
{
    if (CSkinStyleImpl* style = m_look.importedItemStyle)
    {
        const CColor back = style->GetBackColor(1.0f, 1.0f), frame = style->GetFrameColor(1.0f, 1.0f);
        const float r = style->GetTopLeftRadius();
        for (const SItem& item : m_preview)
            if (item.visible)
                DrawRoundRect(context, item.rect, r, r, r, r, kDrawFilledAndStroked, style->GetLineWidth(), &frame,
                              &back);
    }
    CSkinStyleImpl* text = m_look.importTextStyle;
    if (m_sfzDrop || !text)
        return;
    // The third zone also stands for the white key and black key modes, which are chosen by
    // pointing at the keyboard. Pointing at the automatic zone without any known root keys gives
    // chromatic mode, so then the third zone lights up as well.
    const int current = m_dropMode == kDropAutomatic ? 0 : m_dropMode == kDropSameKey ? 1 : 2;
    for (int zone = 0; zone < 3; ++zone)
    {
        const CRect& r = m_zones[zone];
        if (r.getWidth() < 1.0 || r.getHeight() < 1.0)
            continue;
        const bool on = zone == current;
        const float a = on ? 1.0f : 0.5f;
        const CColor back = text->GetBackColor(1.0f, a), frame = text->GetFrameColor(1.0f, a);
        const float radius = text->GetTopLeftRadius();
        DrawRoundRect(context, r, radius, radius, radius, radius, kDrawFilledAndStroked,
                      text->GetLineWidth() + (on ? 1.0f : 0.0f), &frame, &back);
        text->DrawText(context, r, kZoneTexts[zone], 1, a, 0);
    }
}

// Paints back to front: background, focus outline, strip, keyboard, regions, and last the drop
// preview or the selection band. The outline is drawn before clipping to the inner area because it
// lies on the view's border.
void CSampleRegionsView::draw(CDrawContext* context)
{
    setDirty(false);
    const CRect bounds = getViewSize();
    context->saveGlobalState();
    if (m_look.backStyle)
    {
        DrawSkinStyle(context, m_look.backStyle, bounds, nullptr);
        CFrame* frame = getFrame();
        if (frame && frame->getFocusView() == this)
        {
            const CColor outline = m_look.backStyle->GetFrameColor(1.0f, 0.5f);
            const float r = m_look.backStyle->GetTopLeftRadius();
            DrawRoundRect(context, bounds, r, r, r, r, kDrawStroked, 2.0f * m_look.backStyle->GetLineWidth(), &outline,
                          nullptr);
        }
    }
    // Laying out at each paint also places the items anew, so a changed velocity direction shows
    // up at the next repaint without a separate notice.
    LayOut();
    if (m_inner.getWidth() >= 1.0 && m_inner.getHeight() >= 1.0)
    {
        context->setClipRect(m_inner);
        if (m_laidOut)
        {
            DrawScrollStrip(context);
            DrawKeyboard(context);
            DrawItems(context);
            if (m_dragging)
                DrawDropPreview(context);
            else if (m_rubberBand && m_pressed)
            {
                CRect band(m_pressPoint, CPoint(0, 0));
                band = CRect(m_pressPoint.x, m_pressPoint.y, m_currentPoint.x, m_currentPoint.y);
                band.normalize();
                DrawRectangle(context, band, kDrawFilled, 1.0f, nullptr, &m_look.selection);
            }
        }
    }
    context->restoreGlobalState();
}

// ---- Mouse -----------------------------------------------------------------------------------

CMouseEventResult CSampleRegionsView::onMouseEntered(CPoint&, const CButtonState&)
{
    m_inside = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CSampleRegionsView::onMouseExited(CPoint&, const CButtonState&)
{
    m_inside = false;
    invalid();
    return kMouseEventHandled;
}

// Starts one of three gestures according to what was hit: scrolling with the thumb, editing the
// selected regions, or a rubber band on empty ground. A press on the keyboard starts none of them.
// Taking the focus here is what lets the arrow keys work afterwards.
CMouseEventResult CSampleRegionsView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    if (CFrame* frame = getFrame())
        frame->setFocusView(this);
    // Hit testing reads stored rectangles, so they are brought up to date before the point is
    // tested.
    LayOut();
    m_pressPoint = m_currentPoint = where;
    m_pressTime = m_currentTime = Ticks();
    m_inside = true;
    m_hitKind = HitTest(where, &m_pressItem, &m_hoverKey);
    m_pressed = true;
    m_thumbDragging = false;
    m_moved = false;
    m_rubberBand = m_hitKind == kHitNone;
    int mode = -1;
    switch (m_hitKind)
    {
    case kHitThumb:
        m_thumbDragging = true;
        m_firstKeyAtPress = m_firstKey;
        break;
    case kHitBody: mode = kModeMove; break;
    case kHitLowVelocityEdge: mode = kModeLowVelocity; break;
    case kHitLowKeyEdge: mode = kModeLowKey; break;
    case kHitHighKeyEdge: mode = kModeHighKey; break;
    case kHitHighVelocityEdge: mode = kModeHighVelocity; break;
    default: break;
    }
    if (mode >= 0)
    {
        m_mode = mode;
        SelectParameter(mode);
        // Reading the regions again makes the current values the baseline of the drag, so changes
        // made elsewhere since the last read are not overwritten with old numbers.
        ReadValues();
    }
    invalid();
    return kMouseEventHandled;
}

// Without a pressed left button this only updates the cursor and the hover state. During a press
// it continues the gesture onMouseDown chose, working from the press point and not from the
// previous move.
CMouseEventResult CSampleRegionsView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_pressed || !buttons.isLeftButton())
    {
        int item = -1, key = -1;
        const int kind = HitTest(where, &item, &key);
        // The cursor is set when the kind of target changes, not at each move.
        if (kind != m_hitKind)
        {
            m_hitKind = kind;
            CCursorType cursor = kCursorDefault;
            if (kind == kHitLowKeyEdge || kind == kHitHighKeyEdge || kind == kHitThumb)
                cursor = kCursorHSize;
            else if (kind == kHitLowVelocityEdge || kind == kHitHighVelocityEdge)
                cursor = kCursorVSize;
            else if (kind == kHitBody && item >= 0 && m_items[size_t(item)].selected)
                cursor = kCursorHand;
            if (CFrame* frame = getFrame())
                frame->setCursor(cursor);
        }
        if ((kind == kHitBody || kind == kHitKeyboard) && (item != m_hoverItem || key != m_hoverKey))
            invalid();
        m_hoverItem = item;
        m_hoverKey = key;
        return kMouseEventHandled;
    }
    if (m_thumbDragging)
    {
        // The thumb follows the pointer along the track of all keys.
        const double trackKey = m_track.getWidth() / double(kKeys);
        // With a track 640 wide a key takes 5 pixels, so dragging 23 pixels right from first key
        // 24 gives 28. SetFirstVisibleKey limits the result.
        if (trackKey > 0.0)
            SetFirstVisibleKey(TruncToInt((where.x - m_pressPoint.x) / trackKey + m_firstKeyAtPress));
    }
    else if (m_hitKind > kHitKeyboard && where != m_pressPoint && m_laidOut)
    {
        m_moved = true;
        // Pixels become whole keys and velocities: 30 pixels in a 700 wide map of 58 keys is 2
        // keys, and 10 pixels down in a map 256 high is 5 velocities, negated when zero is at the
        // bottom.
        const int dk = TruncToInt(m_keyCount * (where.x - m_pressPoint.x) / m_map.getWidth());
        int dv = TruncToInt((where.y - m_pressPoint.y) * 128.0 / m_map.getHeight());
        if (!VelocityZeroAtTop())
            dv = -dv;
        const int mode = m_mode;
        for (SItem& item : m_items)
        {
            if (!item.selected)
                continue;
            // Each move starts again from the baseline, so rounding does not add up and a value
            // held at 0 or 127 comes back when the pointer returns.
            std::copy(std::begin(item.start), std::end(item.start), std::begin(item.values));
            int* v = item.values;
            const int* s = item.start;
            switch (mode)
            {
            case kModeMove:
                v[kLoKey] = Clamp127(s[kLoKey] + dk);
                v[kHiKey] = Clamp127(s[kHiKey] + dk);
                v[kRoot] = Clamp127(s[kRoot] + dk);
                v[kLoVel] = Clamp127(s[kLoVel] + dv);
                v[kHiVel] = Clamp127(s[kHiVel] + dv);
                break;
            case kModeLowKey: v[kLoKey] = Clamp127(s[kLoKey] + dk); break;
            case kModeHighKey: v[kHiKey] = Clamp127(s[kHiKey] + dk); break;
            case kModeLowVelocity: v[kLoVel] = Clamp127(s[kLoVel] + dv); break;
            case kModeHighVelocity: v[kHiVel] = Clamp127(s[kHiVel] + dv); break;
            default: break;
            }
        }
        PlaceItems();
        invalid();
    }
    else
    {
        // Back at the exact press point the gesture no longer counts as a move, so the release
        // applies nothing.
        m_moved = false;
        if (m_rubberBand)
            invalid();
    }
    m_currentPoint = where;
    m_currentTime = Ticks();
    return kMouseEventHandled;
}

void CSampleRegionsView::ReportClick(CSfzRegion* region)
{
    // The dialog's click callback selects the region with the map as the source.
    NotifyClick(0, region);
}

// Writes the working values of the selected items to their regions in one command, so a drag of
// many regions is a single history entry. Until this runs the regions themselves are unchanged.
void CSampleRegionsView::ApplyWorkingValues()
{
    // Without its dialog the map has no lock and no history: it changes nothing.
    ISampleRegionsOwner* owner = GetOwner();
    if (!owner)
    {
        ReadValues();
        return;
    }
    auto* command = new CDynamicObjectUpdateCommand(owner->GetTreeLock());
    for (const SItem& item : m_items)
    {
        if (!item.selected || !item.region)
            continue;
        command->RecordIntChange(item.region, kSfzHiKey, item.values[kHiKey]);
        command->RecordIntChange(item.region, kSfzHiVel, item.values[kHiVel]);
        command->RecordIntChange(item.region, kSfzLoKey, item.values[kLoKey]);
        command->RecordIntChange(item.region, kSfzLoVel, item.values[kLoVel]);
        command->RecordIntChange(item.region, kSfzPitchKeycenter, item.values[kRoot]);
    }
    // Running the command makes the regions report changes, which can come back as SelectOnly. The
    // flag makes that call return at once; otherwise a multiple selection would shrink to one
    // region in the middle of the edit.
    m_suppress = true;
    const bool applied = command->Execute();
    m_suppress = false;
    // A command that applied goes to the history and must not be touched here afterwards; one that
    // did not is still the view's to delete.
    if (applied)
        owner->RecordCommand(command);
    else
        delete command;
}

// Ends the gesture: a rubber band selects what it touches, a real drag commits the working values,
// and a short press on a region changes the selection.
CMouseEventResult CSampleRegionsView::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (!m_pressed)
        return kMouseEventHandled;
    const int modifiers = buttons.getModifierState();
    const bool ctrl = (modifiers & kControl) != 0, alt = (modifiers & kAlt) != 0;
    // The double click test is used here on the press and its own release: close together in time
    // and place, they count as a click and not as a drag.
    const bool click = IsDoubleClick(m_pressTime, m_pressPoint, Ticks(), where);
    if (m_rubberBand)
    {
        CRect band(m_pressPoint.x, m_pressPoint.y, where.x, where.y);
        band.normalize();
        CSfzRegion* first = nullptr;
        for (SItem& item : m_items)
        {
            const bool meets = item.visible && item.rect.rectOverlap(band);
            // The band replaces the selection and ignores the modifier keys; the first region
            // touched, or null if there is none, is reported.
            SetItemSelected(item, meets);
            if (meets && !first)
                first = item.region;
        }
        m_rubberBand = false;
        ReportClick(first);
    }
    else if (!click && m_moved)
        ApplyWorkingValues();
    else if (click && m_hitKind == kHitBody && m_pressItem >= 0 && m_pressItem < int(m_items.size()))
    {
        SItem& clicked = m_items[size_t(m_pressItem)];
        if (alt)
        {
            // Alt extends the click to all regions with the same root key. Alone it adds them to
            // the selection; with Ctrl it toggles each one by its own state.
            const int root = clicked.values[kRoot];
            for (SItem& item : m_items)
                if (item.values[kRoot] == root)
                    SetItemSelected(item, ctrl ? !item.selected : true);
        }
        else if (ctrl)
            SetItemSelected(clicked, !clicked.selected);
        else
            for (SItem& item : m_items)
                SetItemSelected(item, &item == &clicked);
        ReportClick(clicked.region);
    }
    m_pressed = false;
    m_moved = false;
    m_thumbDragging = false;
    m_rubberBand = false;
    invalid();
    return kMouseEventHandled;
}

bool CSampleRegionsView::onWheel(const CPoint&, const CMouseWheelAxis& axis, const float& distance,
                                 const CButtonState& buttons)
{
    const bool shift = (buttons.getModifierState() & kShift) != 0;
    // Scrolls for a horizontal wheel, or a vertical one with Shift. A plain vertical wheel returns
    // false, so it is left unhandled here.
    if (axis != kMouseWheelAxisX && !(axis == kMouseWheelAxisY && shift))
        return false;
    const int steps = TruncToInt(GetWheelStep(distance, axis));
    SetFirstVisibleKey(m_firstKey - steps);
    return true;
}

// ---- Keys ------------------------------------------------------------------------------------

void CSampleRegionsView::Nudge(int dk, int dv, bool highOnly)
{
    // The steps are added to the regions' present values, so any uncommitted working values are
    // dropped first.
    ReadValues();
    ISampleRegionsOwner* owner = GetOwner();
    if (!owner)
        return;
    auto* command = new CDynamicObjectUpdateCommand(owner->GetTreeLock());
    for (const SItem& item : m_items)
    {
        if (!item.selected || !item.region)
            continue;
        const int* v = item.values;
        command->RecordIntChange(item.region, kSfzHiKey, Clamp127(v[kHiKey] + dk));
        command->RecordIntChange(item.region, kSfzHiVel, Clamp127(v[kHiVel] + dv));
        if (highOnly)
            continue;
        command->RecordIntChange(item.region, kSfzLoKey, Clamp127(v[kLoKey] + dk));
        command->RecordIntChange(item.region, kSfzLoVel, Clamp127(v[kLoVel] + dv));
        command->RecordIntChange(item.region, kSfzPitchKeycenter, Clamp127(v[kRoot] + dk));
    }
    m_suppress = true;
    const bool applied = command->Execute();
    m_suppress = false;
    if (applied)
        owner->RecordCommand(command);
    else
        delete command;
    // Reading back shows what the regions really hold, also when the command did not apply.
    ReadValues();
}

// Turns an arrow key into a nudge of one step; Shift moves just the high ends. Returns -1 for keys
// it leaves to others and 1 for those it takes. An arrow key is taken even with nothing selected,
// provided the view has the focus.
int32_t CSampleRegionsView::onKeyDown(VstKeyCode& key)
{
    if (key.virt < VKEY_LEFT || key.virt > VKEY_DOWN)
        return -1;
    CFrame* frame = getFrame();
    if (!frame || frame->getFocusView() != this)
        return -1;
    m_arrowHeld = key.virt;
    const bool top = VelocityZeroAtTop();
    int dk = 0, dv = 0;
    switch (key.virt)
    {
    case VKEY_LEFT: dk = -1; break;
    case VKEY_RIGHT: dk = 1; break;
    // Up means up on the screen, so its sign in velocity depends on the direction of the axis.
    case VKEY_UP: dv = top ? -1 : 1; break;
    case VKEY_DOWN: dv = top ? 1 : -1; break;
    default: break;
    }
    if (GetSelectedCount() == 0)
        return 1;
    Nudge(dk, dv, (key.modifier & MODIFIER_SHIFT) != 0);
    return 1;
}

int32_t CSampleRegionsView::onKeyUp(VstKeyCode& key)
{
    if (key.virt < VKEY_LEFT || key.virt > VKEY_DOWN)
        return -1;
    m_arrowHeld = 0;
    return 1;
}

// ---- Notes -----------------------------------------------------------------------------------

bool CSampleRegionsView::ListensToLayer(int layer) const
{
    if (ISampleRegionsOwner* owner = GetOwner())
        return layer == owner->GetRegionsLayerIndex();
    return CBaseControl::ListensToLayer(layer);
}

// Follows played notes on the layer to light keys and regions. Type 9 is a note on and 8 a note
// off, and a note on with velocity 0 counts as a note off, as in MIDI. Other types, layers and
// keys out of range return false and change nothing.
bool CSampleRegionsView::OnMidiEvent(int type, int, int key, int velocity, int layer, int, int, double)
{
    if (!ListensToLayer(layer) || key < 0 || key > 127)
        return false;
    ISampleRegionsOwner* owner = GetOwner();
    if (type == 9 && velocity > 0)
    {
        for (SItem& item : m_items)
            if (item.region && item.region->Contains(key, velocity))
            {
                if (item.region->GetTrigger() == 0)
                    item.playing = true;
                if (owner && owner->FollowsMidi())
                {
                    for (SItem& other : m_items)
                        SetItemSelected(other, &other == &item);
                    ReportClick(item.region);
                }
                break;
            }
        // The stored velocity lights the key in DrawKeyboard and is what the note off uses to find
        // the region again.
        m_noteVelocities[key] = std::clamp(velocity, 0, 127);
    }
    else if (type == 8 || type == 9)
    {
        for (SItem& item : m_items)
            if (item.region && item.region->Contains(key, m_noteVelocities[key]))
            {
                item.playing = item.region->GetTrigger() == 1;
                break;
            }
        m_noteVelocities[key] = 0;
    }
    else
        return false;
    if (owner)
        owner->RedrawRegionsLists();
    invalid();
    return true;
}

// ---- Drops -----------------------------------------------------------------------------------

void CSampleRegionsView::FreeDrop()
{
    delete m_dropList;
    m_dropList = nullptr;
    m_dropPaths.clear();
    m_preview.clear();
    m_rootKeyCount = m_groupCount = 0;
    m_sfzDrop = false;
}

// Translates the pointer into an import mode, a start key and a key step. Changes no state, so
// onDragMove can compare the result with the current one. The key comes from the pointer's column
// in all modes and is clamped to the visible keys.
void CSampleRegionsView::DropHitTest(const CPoint& where, int* modeOut, int* keyOut, int* stepOut) const
{
    int step = 1, mode = kDropChromatic;
    int key = m_firstKey;
    if (m_laidOut)
        key = std::clamp(m_firstKey + TruncToInt(std::floor((where.x - m_map.left) / m_keyPitch)), m_firstKey,
                         m_lastKey);
    if (m_zones[0].pointInside(where))
        mode = m_rootKeyCount > 0 ? kDropAutomatic : kDropChromatic;
    else if (m_zones[1].pointInside(where))
    {
        step = 0;
        mode = kDropSameKey;
    }
    else if (m_laidOut && m_keyboard.pointInside(where))
        mode = IsBlackKey(key) ? kDropBlackKeys : kDropWhiteKeys;
    else
    {
        const CRect& zone = m_zones[2];
        if (where.y < zone.top)
            step = 1;
        else if (where.y >= zone.bottom || zone.getHeight() < 1.0)
            step = 12;
        else
            step = std::clamp(1 + TruncToInt((where.y - zone.top) * 12.0 / zone.getHeight()), 1, 12);
    }
    *modeOut = mode;
    *keyOut = key;
    *stepOut = step;
}

namespace
{
// Velocity layers in list order: 127 / n each, the last up to 127.
void SplitVelocities(std::vector<CSampleRegionsView::SItem*>& items, int key)
{
    const size_t n = items.size();
    if (n == 0)
        return;
    const int w = TruncToInt(127.0f / float(n));
    int c = w, previousHigh = -1;
    for (size_t j = 0; j < n; ++j)
    {
        int* v = items[j]->values;
        v[CSampleRegionsView::kLoVel] = previousHigh + 1;
        v[CSampleRegionsView::kHiVel] = j + 1 == n ? 127 : c;
        c += w;
        previousHigh = v[CSampleRegionsView::kHiVel];
        v[CSampleRegionsView::kLoKey] = v[CSampleRegionsView::kHiKey] = v[CSampleRegionsView::kRoot] = key;
        items[j]->assigned = key >= 0 && key <= 127;
    }
}

// The next higher key of the wanted colour. The loop covers twelve keys in a row, one full octave,
// so it finds one: black after 61 is 63, white after 64 is 65.
int NextKey(int key, bool black)
{
    for (int k = key + 1; k < key + 13; ++k)
        if (IsBlackKey(k) == black)
            return k;
    return key + 1;
}
}  // namespace

// Works out where each dragged file would land and places the preview items accordingly. Preview
// item i belongs to entry i of the drop list, so the list and the preview must be built and
// cleared together.
void CSampleRegionsView::AssignDropPreview(int mode, int key, int step)
{
    // All flags are cleared first, so a file that gets no place in the new mode does not stay
    // where the last one put it.
    for (SItem& item : m_preview)
        item.assigned = item.visible = false;
    if (m_preview.empty() || !m_dropList)
        return;
    const std::vector<CWaveformInformation*>& entries = m_dropList->GetEntries();
    auto itemOf = [&](const CWaveformInformation* entry) -> SItem* {
        for (size_t i = 0; i < entries.size() && i < m_preview.size(); ++i)
            if (entries[i] == entry)
                return &m_preview[i];
        return nullptr;
    };
    if (mode == kDropSameKey)
    {
        std::vector<SItem*> all;
        for (SItem& item : m_preview)
            all.push_back(&item);
        SplitVelocities(all, key);
    }
    else if (mode == kDropChromatic || mode == kDropWhiteKeys || mode == kDropBlackKeys)
    {
        // One file per key over velocities 1 to 127. From key 60, a chromatic step of 3 gives 60,
        // 63, 66, while the white key mode gives 60, 62, 64, 65.
        int k = key;
        for (SItem& item : m_preview)
        {
            int* v = item.values;
            // A key past the keyboard gets no region: the item is not shown.
            item.assigned = k >= 0 && k <= 127;
            // The stored value is clamped to stay a valid key, while k itself runs on, so files
            // past the end do not pile up visibly on key 127.
            v[kLoKey] = v[kHiKey] = v[kRoot] = Clamp127(k);
            v[kLoVel] = 1;
            v[kHiVel] = 127;
            if (mode == kDropChromatic)
                k += step;
            else
                k = NextKey(k, mode == kDropBlackKeys);
        }
    }
    else if (mode == kDropAutomatic)
    {
        // Groups with root keys go to those keys, with files that share one split by velocity.
        // Groups without any are split on the key under the pointer, and each further one moves up
        // by the step.
        int k = key;
        for (int32_t g = 0; g < m_dropList->GetGroupCount(); ++g)
        {
            int32_t roots[128];
            const int32_t count = m_dropList->GetGroupRootKeys(g, roots, 128);
            std::vector<CWaveformInformation*> group;
            std::vector<SItem*> items;
            if (count == 0)
            {
                m_dropList->GetGroupEntries(g, group);
                for (CWaveformInformation* e : group)
                    if (SItem* item = itemOf(e))
                        items.push_back(item);
                SplitVelocities(items, k);
                k += std::max(1, step);
                continue;
            }
            for (int32_t r = 0; r < count; ++r)
            {
                group.clear();
                items.clear();
                m_dropList->GetGroupEntriesWithRootKey(g, roots[r], group);
                for (CWaveformInformation* e : group)
                    if (SItem* item = itemOf(e))
                        items.push_back(item);
                SplitVelocities(items, roots[r]);
            }
        }
    }
    for (SItem& item : m_preview)
        PlacePreviewItem(item);
}

// Collects the usable paths of a drag and prepares the preview. Samples take priority: if there is
// one, the drop is a sample import, and only a drag without samples but with an .sfz file becomes
// an .sfz import.
void CSampleRegionsView::onDragEnter(IDataPackage* drag, const CPoint& where)
{
    FreeDrop();
    m_dropMode = kDropNone;
    std::vector<std::string> paths;
    int samples = 0, sfz = 0;
    const uint32_t count = drag ? drag->getCount() : 0;
    // Filters one path by length and type and counts it; rejected paths are dropped without
    // notice.
    auto take = [&](const std::string& path) {
        if (path.empty() || path.size() > kMaxDropPath)
            return;
        if (HasSfzExtension(path))
        {
            ++sfz;
            paths.push_back(path);
        }
        else if (HasSampleExtension(path))
        {
            ++samples;
            paths.push_back(path);
        }
    };
    // A single item may be a folder, whose files are listed in its place. With several items
    // folders are not opened.
    if (count == 1)
    {
        IDataPackage::Type type = IDataPackage::kError;
        const std::string path = DragItem(drag, 0, &type);
        if (type == IDataPackage::kFilePath && !path.empty() && path.size() <= kMaxDropPath)
        {
            if (FolderExists(path.c_str()))
            {
                // The folder's own files; its sub-folders stay out.
                std::vector<char*> files;
                for (const char* ext : {"wav", "aif", "flac"})
                    ListFiles(path.c_str(), ext, files);
                std::vector<std::string> names;
                for (char* f : files)
                {
                    if (std::strlen(f) <= kMaxDropPath)
                        names.emplace_back(f);
                    // The listed names are separate arrays that this code has to free, including
                    // those too long to use.
                    delete[] f;
                }
                // Sorting gives keys and velocity layers an order by name, whatever order the
                // listing had.
                std::sort(names.begin(), names.end());
                for (const std::string& f : names)
                    take(f);
            }
            else
                take(path);
        }
    }
    else
        for (uint32_t i = 0; i < count; ++i)
        {
            IDataPackage::Type type = IDataPackage::kError;
            const std::string path = DragItem(drag, i, &type);
            // Text that names an existing file is accepted even if the package does not mark it as
            // a file path.
            if (type == IDataPackage::kFilePath || (!path.empty() && FileExists(path.c_str())))
                take(path);
        }
    m_dropPaths = paths;
    if (samples > 0)
    {
        m_dropList = new (std::nothrow) CWaveformInformationList(paths, true);
        if (m_dropList)
        {
            m_rootKeyCount = m_dropList->CountRootKeys();
            m_groupCount = m_dropList->GetGroupCount();
            // One blank item per entry, so that the shared index AssignDropPreview relies on holds
            // from the start.
            m_preview.assign(m_dropList->GetEntries().size(), SItem());
            LayOut();
            DropHitTest(where, &m_dropMode, &m_dropKey, &m_dropStep);
            AssignDropPreview(m_dropMode, m_dropKey, m_dropStep);
        }
    }
    else if (sfz > 0)
    {
        m_sfzDrop = true;
        m_dropMode = kDropSfz;
    }
    else
        m_dropPaths.clear();
    m_dragging = true;
    invalid();
}

// Works out the preview again only when the mode, key or step changes, so moves within the same
// key and zone cost neither a new assignment nor a repaint.
void CSampleRegionsView::onDragMove(IDataPackage*, const CPoint& where)
{
    if (m_sfzDrop || m_preview.empty())
        return;
    int mode = 0, key = 0, step = 0;
    DropHitTest(where, &mode, &key, &step);
    if (mode == m_dropMode && key == m_dropKey && step == m_dropStep)
        return;
    m_dropMode = mode;
    m_dropKey = key;
    m_dropStep = step;
    AssignDropPreview(mode, key, step);
    invalid();
}

void CSampleRegionsView::onDragLeave(IDataPackage*, const CPoint&)
{
    FreeDrop();
    m_dragging = false;
    m_dropMode = kDropNone;
    invalid();
}

// Hands the import to the owner with the mode, key and step last shown in the preview; the drop
// position is not tested again, so the result matches what the user saw. Without an owner the drop
// is discarded. The drag state is cleared in either case.
bool CSampleRegionsView::onDrop(IDataPackage*, const CPoint&)
{
    ISampleRegionsOwner* owner = GetOwner();
    if (owner && !m_preview.empty() && m_dropList)
    {
        std::vector<std::string> files;
        // The paths are taken from the list's entries, in the order the preview used, and copied
        // before FreeDrop deletes the list.
        for (const CWaveformInformation* e : m_dropList->GetEntries())
            files.emplace_back(e->path);
        owner->ImportDroppedSamples(files, m_dropMode, m_dropKey, m_dropStep);
    }
    else if (owner && m_sfzDrop && !m_dropPaths.empty())
        owner->ImportDroppedSfz(m_dropPaths.front().c_str());
    FreeDrop();
    m_dragging = false;
    m_dropMode = kDropNone;
    invalid();
    return false;
}

// ---- Builder ---------------------------------------------------------------------------------

CView* BuildSampleRegionsView(const SElementRecord& r)
{
    std::vector<CParameter*> p;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* x : v->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(x)));
    SSampleRegionsLook look;
    look.backStyle = r.Pointer<CSkinStyleImpl>("backStyle");
    look.itemStyle = r.Pointer<CSkinStyleImpl>("itemStyle");
    look.selectedItemStyle = r.Pointer<CSkinStyleImpl>("selectedItemStyle");
    look.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    look.scrollbarStyle = r.Pointer<CSkinStyleImpl>("scrollbarStyle");
    look.importedItemStyle = r.Pointer<CSkinStyleImpl>("importedItemStyle");
    look.importTextStyle = r.Pointer<CSkinStyleImpl>("importTextStyle");
    // The skin records these sizes as whole numbers.
    look.pianoKeyHeight = float(r.Int("pianoKeyHeight", 36));
    look.pianoKeyWidth = float(r.Int("pianoKeyWidth", 12));
    look.scrollbarSize = float(r.Int("scrollbarSize", 20));
    look.scrollbarSpacing = float(r.Int("scrollbarSpacing", 2));
    auto colour = [&](const char* name, CColor& out) {
        if (const SSkinValue* v = r.Find(name))
            out = v->color;
    };
    colour("whiteKeyColor", look.whiteKey);
    colour("blackKeyColor", look.blackKey);
    colour("disabledKeyColor", look.disabledKey);
    colour("pressedKeyColor", look.pressedKey);
    colour("rootKeyColor", look.rootKey);
    colour("separatorColor", look.separator);
    colour("selectionColor", look.selection);
    // The "keys" entry is the first visible key, not a number of keys; how many are shown follows
    // from the width in LayOut.
    auto* view = new (std::nothrow) CSampleRegionsView(
        r.rect, r.editor, p.data(), int(p.size()), r.Pointer<CComplexMidiSynthPreset>("preset"),
        r.Pointer<CChunkInstance>("node"), look, r.Int("keys", 24), r.Text("tooltipTitle"), r.Text("tooltipText"),
        r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
