/*
 * Shows the current preset's name beside an optional star and turns clicks, menu choices and
 * dropped files into requests to load. The init and recent entries go out as a changed control
 * value, while the default preset, files and NKS content go straight to the browser host found
 * through the root editor. Each pop-up rebuilds the menu and keeps the recent list it used,
 * because the chosen tag is resolved against that list. The drag state set on entry is cleared
 * again by the drop or by leaving.
 */
#include "gui/browser/PresetBrowserDropdown.h"

#include <cmath>
#include <cstring>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/browser/BrowserHost.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ComplexMidiSynthPreset.h"

using namespace VSTGUI;

CPresetBrowserDropdown::CPresetBrowserDropdown(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                               CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                               CMyImageList* image, CSkinStyleImpl* textStyle,
                                               int32_t horizontalAlignment, int margin, int32_t styleFlags,
                                               CMyImageList* favouriteImage, const char* tooltipTitle,
                                               const char* tooltipText)
    : CDropdown(rect, editor, parameter, preset, node, textStyle, horizontalAlignment, margin, nullptr, image, nullptr,
                styleFlags, nullptr, false, 1, 2, 4, nullptr, tooltipTitle, tooltipText, nullptr),
      m_favouriteImage(favouriteImage)
{
}

// The kept menu list and the drag state are not copied: BuildMenu refills the one before a pop-up,
// and a drag belongs to the view it entered. The preset pointers are shared with the original.
CPresetBrowserDropdown::CPresetBrowserDropdown(const CPresetBrowserDropdown& other)
    : CDropdown(other),
      m_currentPreset(other.m_currentPreset),
      m_favouriteImage(other.m_favouriteImage),
      m_presetList(other.m_presetList)
{
    StrCopy(m_label, other.m_label, 63);
}

bool CPresetBrowserDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPresetBrowserDropdown") == 0) || CDropdown::isTypeOf(className);
}

CPresetManager* CPresetBrowserDropdown::Presets() const
{
    // A host's manager takes precedence; the global one serves only when no host is found.
    IPresetBrowserHost* host = FindBrowserHost(GetRootEditor());
    return host ? host->GetBrowserPresetManager() : GetPresetManager();
}

// The name held by m_preset wins over the one in the preset info, so the label is empty only when
// both are missing. RunMenuTag calls this before it sends the new value, so the label then still
// shows the name m_preset holds at that moment; the "preset loaded" message sets it again.
void CPresetBrowserDropdown::SetCurrentPreset(SPresetInfo* preset)
{
    m_currentPreset = preset;
    const char* name = m_preset ? m_preset->GetPresetName() : nullptr;
    StrCopy(m_label, name ? name : (preset ? preset->name : ""), 63);
    invalid();
}

CMessageResult CPresetBrowserDropdown::notify(CBaseObject* sender, IdStringPtr message)
{
    if (message && std::strcmp(message, "preset loaded") == 0)
        if (IPresetBrowserHost* host = FindBrowserHost(GetRootEditor()))
            SetCurrentPreset(host->GetBrowserCurrentPreset());
    // Passed on even when handled above, so the base class sees "preset loaded" too.
    return CDropdown::notify(sender, message);
}

// Run by both draw and onMouseDown, so the star's hit area matches the current view size even if
// nothing has been drawn since a change.
void CPresetBrowserDropdown::Layout()
{
    const CRect& v = getViewSize();
    if (m_favouriteImage)
    {
        const double w = m_favouriteImage->GetFrameWidth(), h = m_favouriteImage->GetFrameHeight();
        // Centres the star and cuts to a whole coordinate: with a top of 10, a height of 25 and a
        // star 16 high, 14.5 becomes 14.
        const double top = std::trunc(v.top + (v.getHeight() - h) / 2);
        m_starRect = CRect(v.left, top, v.left + w, top + h);
        m_textRect = CRect(m_starRect.right + 1, v.top, v.right, v.bottom);
    }
    else
    {
        m_starRect = CRect();
        m_textRect = v;
    }
}

void CPresetBrowserDropdown::draw(CDrawContext* context)
{
    // The dropdown's background: its image, or its style's box.
    if (CMyImageList* image = GetBackgroundImageList())
        image->Draw(context, m_contentRect.getTopLeft(), 0, 1.0f);
    else if (m_textStyle && !m_textStyle->IsTransparent())
        m_textStyle->Draw(context, getViewSize(), nullptr, false, 0, 0.f, 0.f, false, false);
    Layout();
    // Frame 1 is the favourite's star; frame 0 also serves when there is no current preset.
    if (m_favouriteImage)
        m_favouriteImage->Draw(context, m_starRect.getTopLeft(), m_currentPreset && m_currentPreset->favourite ? 1 : 0,
                               1.0f);
    if (m_textStyle)
        m_textStyle->DrawText(context, m_textRect, m_label, m_horizontalAlignment, 1.0f, 0);
    setDirty(false);
}

void CPresetBrowserDropdown::BuildMenu()
{
    RemoveAllEntries();
    // Cleared together with the entries, since the recent tags are indices into this list.
    m_menuRecent.clear();
    CPresetManager* presets = Presets();
    const std::vector<SPresetInfo*> recent = presets ? presets->GetRecentPresets() : std::vector<SPresetInfo*>();
    AddEntry("Init preset", kTagInit);
    AddEntry("Load default preset", kTagDefault);
    AddEntry("Load preset from disk", kTagFromDisk);
    if (!recent.empty())
    {
        AddSeparatorItem();
        // Runs from the back, so the list's last preset is shown first, but each tag keeps the
        // list index: three presets appear as 1002, 1001, 1000. A null element is skipped without
        // shifting the others' tags.
        if (CDropdown* sub = AddSubMenu("Recent Presets", 0))
            for (size_t i = recent.size(); i-- > 0;)
                if (recent[i])
                    sub->AddEntry(recent[i]->name, kTagRecent + int32_t(i));
        m_menuRecent = recent;
    }
    AddEntry("Download NKS content and previews for preset banks", kTagNksContent);
    m_menuDirty = false;
}

void CPresetBrowserDropdown::RunMenuTag(int32_t tag)
{
    IPresetBrowserHost* host = FindBrowserHost(GetRootEditor());
    switch (tag)
    {
    case kTagInit:
        // The old value is stored before the new one replaces it. The qualified setValue goes
        // directly to CBaseControl, past any override in between. The -1 stands for the init
        // preset, where the recent entries send a preset index.
        setOldValue(getValue());
        CBaseControl::setValue(-1.0f);
        NotifyValueChanged();
        return;
    case kTagDefault:
        if (host)
            host->LoadBrowserDefaultPreset();
        return;
    case kTagFromDisk:
        // No path is given here, unlike in onDrop, which passes the dragged file.
        if (host)
            host->LoadBrowserPresetFile(nullptr);
        return;
    case kTagNksContent:
        if (host)
            host->RestoreBrowserNksContent();
        return;
    default: break;
    }
    // A recent entry names a place in the list the menu was built from; any other tag is none.
    const int32_t i = tag - kTagRecent;
    // With two recent presets, 1000 and 1001 pass and 1002 is refused. Tags below 1000 are stopped
    // first, as they would give a negative index.
    if (tag < kTagRecent || i >= int32_t(m_menuRecent.size()) || !m_menuRecent[size_t(i)])
        return;
    SPresetInfo* chosen = m_menuRecent[size_t(i)];
    SetCurrentPreset(chosen);
    setOldValue(getValue());
    // The value sent is the preset's own index, not its place in the recent list.
    CBaseControl::setValue(float(chosen->index));
    NotifyValueChanged();
}

CMouseEventResult CPresetBrowserDropdown::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    Layout();
    if (m_favouriteImage && m_starRect.pointInside(where))
    {
        // A press on the star is used up here even without a current preset, so it does not open
        // the menu.
        CPresetManager* presets = Presets();
        if (m_currentPreset && presets)
        {
            presets->SetFavourite(m_currentPreset, !m_currentPreset->favourite);
            invalid();
            NotifyClick(8, m_currentPreset);
        }
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // kApple is a modifier key, so a press with it held opens the menu whichever button is used.
    if (!(buttons & (kLButton | kRButton | kApple)))
        return kMouseEventNotHandled;
    BuildMenu();
    // A pop-up closed without a choice changes nothing and leaves the press unhandled.
    if (!PopupMenu() || m_lastResult < 0 || !m_lastItem)
        return kMouseEventNotHandled;
    invalid();
    RunMenuTag(m_lastItem->getTag());
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

namespace
{
// The one file path a drag carries, when it names a preset file.
bool PresetFileOf(IDataPackage* drag, std::string& path)
{
    // A drag of several files is refused as a whole rather than reduced to its first.
    if (!drag || drag->getCount() != 1)
        return false;
    const void* bytes = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    const uint32_t size = drag->getData(0, bytes, type);
    if (type != IDataPackage::kFilePath || !bytes || size == 0)
        return false;
    // The data comes with a length, so it is copied by size and not as a terminated string. At
    // most 511 bytes are kept, and the extension is looked for within those.
    path.assign(static_cast<const char*>(bytes), std::min<uint32_t>(size, 511));
    return path.find(".vlpr") != std::string::npos || path.find(".opxpreset") != std::string::npos;
}
}  // namespace

void CPresetBrowserDropdown::onDragEnter(IDataPackage* drag, const CPoint&)
{
    std::string path;
    // Noted before the test below, which refuses a drag with no items and returns.
    m_dragDeferred = drag && drag->getCount() == 0;
    if (!PresetFileOf(drag, path))
        return;
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorHand);
    m_draggedPath = path;
    m_dragAccepted = true;
    invalid();
}

void CPresetBrowserDropdown::onDragLeave(IDataPackage*, const CPoint&)
{
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    m_dragAccepted = false;
    m_dragDeferred = false;
    m_draggedPath.clear();
    invalid();
}

bool CPresetBrowserDropdown::onDrop(IDataPackage* drag, const CPoint&)
{
    // Window systems that hand the files over only with the drop (X11) entered with none.
    std::string dropped;
    // Only a drag that entered empty gets this second look; one refused on entry with its files
    // known stays refused.
    if (!m_dragAccepted && m_dragDeferred && PresetFileOf(drag, dropped))
    {
        m_draggedPath = dropped;
        m_dragAccepted = true;
    }
    // Reset before the return below, so a refused drop leaves no flag for the next drag.
    m_dragDeferred = false;
    if (!m_dragAccepted)
        return false;
    if (IPresetBrowserHost* host = FindBrowserHost(GetRootEditor()))
        host->LoadBrowserPresetFile(m_draggedPath.c_str());
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    // Cleared only after the load, which was handed a pointer into m_draggedPath.
    m_dragAccepted = false;
    m_draggedPath.clear();
    invalid();
    return true;
}
