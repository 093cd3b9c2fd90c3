/*
 * Draws up to three icons for one module of the preset tree and turns a click on one into a popup
 * menu or a zoom dialog. A press goes through SlotAt to RunAction, which rebuilds the menu for
 * that icon's action, shows it and passes the tag of the chosen entry to RunMenuCommand. Tags tie
 * the two halves together: an index, view size or module type is added to a base when the entry is
 * made and subtracted again when it runs. Reset, paste, replace and MIDI import run as commands of
 * the master editor. Hit areas are set while drawing, so the pointer finds an icon only after it
 * has been drawn.
 */
#include "gui/browser/ModulePresetMenu.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "engine/EngineFolders.h"
#include "engine/MidiFile.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/NodeReference.h"
#include "gui/framework/ViewPointer.h"
#include "gui/browser/PartialPresetSaveButton.h"
#include "gui/editors/PartialPresetFiles.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/modviews/MasterSequencer.h"
#include "modules/modulators/DrumPattern.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/SynthModuleCollection.h"

using namespace VSTGUI;

namespace
{
// A choice of the "Replace with" submenu. The type is added to kTagReplaceWith to form the entry's
// tag, and RunMenuCommand accepts offsets below 100 only, so a type has to stay under 100.
struct SModel
{
    const char* name;
    int type;
};
// Holds the same six types that IsOscillatorType accepts. A type added here alone could be picked
// as a replacement, but the menu of the new module would then have no "Replace with" submenu to
// switch back.
const SModel kOscillators[] = {{"Basic Osc", 13},    {"Granular Osc", 75},  {"Additive Osc", 14},
                               {"Vector Osc", 15},   {"Wavetable Osc", 16}, {"VAnalog Osc", 17}};
// Has to match the range in IsFilterType, 19 to 27, for the same reason as the oscillators.
const SModel kFilters[] = {{"Digital Filter", 19}, {"VAnalog Filter", 20},        {"Ladder Filter", 21},
                           {"Diode Ladder Filter", 22}, {"State Variable Filter", 23}, {"Bite Filter", 24},
                           {"Comb Filter", 25},     {"Formant Filter", 26},       {"Phaser Filter", 27}};

// Type 75 lies outside the run of 13 to 17 and needs its own test.
bool IsOscillatorType(int t) { return (t >= 13 && t <= 17) || t == 75; }
bool IsFilterType(int t) { return t >= 19 && t <= 27; }

std::string FileNameOf(const std::string& path, bool keepExtension)
{
    char name[kMaxPath] = {};
    GetFileName(path.c_str(), name, keepExtension);
    return name;
}

// An entry of the partial-preset list: the path, then "?" and its sub-folder when it has one.
std::string EntryPath(const std::string& entry)
{
    // A Windows file name cannot contain '?', so the first one is the separator. "Bass.prt?Dark"
    // gives the path "Bass.prt", and an entry without '?' is the path as it stands.
    const size_t at = entry.find('?');
    return at == std::string::npos ? entry : entry.substr(0, at);
}

// The other half of EntryPath: "Bass.prt?Dark" gives "Dark". An empty result means that the entry
// goes straight into the menu and not into a submenu.
std::string EntryFolder(const std::string& entry)
{
    const size_t at = entry.find('?');
    return at == std::string::npos ? std::string() : entry.substr(at + 1);
}

// AddEntry may give no item; the state is then skipped and the caller gets null.
CDropdownMenuItem* Entry(CDropdown* menu, const char* text, int tag, bool enabled = true, bool checked = false)
{
    CDropdownMenuItem* item = menu->AddEntry(text, tag);
    if (item)
    {
        item->setEnabled(enabled);
        item->setChecked(checked);
    }
    return item;
}

// The tag -1 keeps a title from ever running as a command, since RunAction passes on tags from 0
// up only.
void Title(CDropdown* menu, const std::string& text)
{
    if (CDropdownMenuItem* item = menu->AddEntry(text.c_str(), -1))
        item->setIsTitle(true);
}

// Catalogue links of our product by link type, author (none: any) and text (none: any).
void FindVideoLinks(const char* author, const char* text, std::vector<std::string>& urls,
                    std::vector<std::string>& titles)
{
    // The lock is held until the texts have been copied into the result lists, because the link
    // pointers lead into the catalogue. Nothing between here and Unlock may return early.
    CProductCatalogue::Lock();
    CProductCatalogue* catalogue = GetProductCatalogue(false);
    CProduct* product = catalogue ? catalogue->FindProduct(kFactoryProductCodeGen3) : nullptr;
    std::vector<const CProductLink*> links;
    // Without a catalogue or a product the list of links stays empty, and the code still runs on
    // to Unlock.
    if (product)
        product->FindLinksByAuthor(links, author, "Video Tutorial");
    for (const CProductLink* link : links)
    {
        const char* description = link->description.Get() ? link->description.Get() : "";
        // The text may stand anywhere in the description, with upper and lower case told apart. An
        // empty text is found in every description and so filters nothing, just like a null one.
        if (text && !std::strstr(description, text))
            continue;
        std::string title;
        // With no author given the links can come from several owners, so the title starts with
        // the owner's name, as in "Owner: Filter basics". A search by author leaves it out.
        if (!author)
        {
            const char* owner = link->owner && link->owner->GetName() ? link->owner->GetName() : "";
            title = std::string(owner) + ": " + description;
        }
        else
            title = description;
        if (title.size() > 127)
            title.resize(127);
        // Titles and addresses grow in step, as the menus use one index for both. A link without
        // an address therefore still adds an empty string instead of being skipped.
        titles.push_back(title);
        urls.push_back(link->url.Get() ? link->url.Get() : "");
    }
    CProductCatalogue::Unlock();
}

// Two lists of equal length: titles[i] is the menu text for urls[i].
struct STypeLinks
{
    std::vector<std::string> urls, titles;
};
// One cache for all dropdowns, built on first use. A std::map keeps references to its values valid
// while other types are added, which TutorialLinksOfType relies on when it returns a reference
// into it.
std::map<std::string, STypeLinks>& TypeLinks()
{
    static std::map<std::string, STypeLinks> links;
    return links;
}
}  // namespace

void SetModulePresetHooks(const SModulePresetHooks& hooks)
{
    // The mark is kept where the module menus and the segmented-wave view both load partial presets.
    SetPartialPresetLoadMarker(hooks.markPartialPresetLoad);
}

CPresetDropdown::CPresetDropdown(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* background,
                                 CMyImageList* lockImage, CMyImageList* helpImage, CMyImageList* loadImage,
                                 CMyImageList* loadRandomImage, CMyImageList* viewImage, CMyImageList* zoomImage,
                                 int iconSpacing, int defaultAction, int secondAction, int thirdAction,
                                 const char* helpTopic, const char* zoomDialog, const char* zoomLeft,
                                 const char* zoomTop, const char* zoomRight, const char* zoomBottom,
                                 const char* tooltipTitle, const char* tooltipText, const char* name)
    : CDropdown(rect, editor, parameter, preset, node, nullptr, 1, 0, nullptr, background, nullptr, 0, nullptr, false,
                1, 2, 4, nullptr, tooltipTitle, tooltipText, name),
      m_iconSpacing(iconSpacing),
      m_helpTopic(helpTopic ? helpTopic : ""),
      m_zoomDialog(zoomDialog ? zoomDialog : "")
{
    // The images have to be in place before the slots are set up, because ImageOf reads this table
    // to decide whether a slot is present.
    m_images[kActionAll] = background;
    m_images[kActionHelp] = helpImage;
    m_images[kActionLoadPreset] = loadImage;
    m_images[kActionLoadRandom] = loadRandomImage;
    m_images[kActionLock] = lockImage;
    m_images[kActionView] = viewImage;
    m_images[kActionZoom] = zoomImage;
    const int actions[3] = {defaultAction, secondAction, thirdAction};
    for (int i = 0; i < 3; ++i)
    {
        // An action out of range counts as kActionNone. A slot whose action has no image keeps the
        // action but is not present, so it is neither drawn nor hit.
        m_slots[i].action = actions[i] >= 0 && actions[i] < kActionCount ? actions[i] : kActionNone;
        m_slots[i].present = ImageOf(m_slots[i].action) != nullptr;
    }
    const char* edges[4] = {zoomLeft, zoomTop, zoomRight, zoomBottom};
    // An edge is a number or the name of a view, told apart in ZoomRectangle. A null edge becomes
    // an empty string, which gives the coordinate 0 there.
    for (int i = 0; i < 4; ++i)
        m_zoomEdges[i] = edges[i] ? std::string(edges[i]).substr(0, 15) : std::string();
    if (m_helpTopic.size() > 63)
        m_helpTopic.resize(63);
    // Shared with the preset manager: files registered later show up here.
    CPresetManager* manager = GetPresetManager();
    const CParameterChunk* d = node ? node->GetParameterChunk() : nullptr;
    // Without a manager or a parameter chunk there is no list to take, so the methods that read it
    // test the pointer before they look inside.
    if (manager && d)
        m_partialPresets = manager->GetPartialPresetFiles(d->GetName());
}

// The copy shares the preset list and takes the slots whole, with their hit areas and pressed
// marks. The hovered icon, the name of the loaded preset and the collected links are not carried
// over.
CPresetDropdown::CPresetDropdown(const CPresetDropdown& other)
    : CDropdown(other),
      m_iconSpacing(other.m_iconSpacing),
      m_helpTopic(other.m_helpTopic),
      m_zoomDialog(other.m_zoomDialog),
      m_partialPresets(other.m_partialPresets)
{
    for (int i = 0; i < 3; ++i)
        m_slots[i] = other.m_slots[i];
    for (int i = 0; i < kActionCount; ++i)
        m_images[i] = other.m_images[i];
    for (int i = 0; i < 4; ++i)
        m_zoomEdges[i] = other.m_zoomEdges[i];
}

bool CPresetDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPresetDropdown") == 0) || CDropdown::isTypeOf(className);
}

// Gives null for kActionNone and for any number out of range, so the constructor can call it for
// an unused slot.
CMyImageList* CPresetDropdown::ImageOf(int action) const
{
    return action > kActionNone && action < kActionCount ? m_images[action] : nullptr;
}

// Cut to 31 characters whatever length GetFullName wrote, and empty without a node. Menu titles,
// tooltips and log lines all build on this name.
std::string CPresetDropdown::ModuleName() const
{
    CChunkInstance* node = GetChunkInstance();
    if (!node)
        return std::string();
    char name[64] = {};
    node->GetFullName(name, nullptr, 32, ':', true);
    name[31] = 0;
    return name;
}

// A layer gets a shorter module menu without the value-only paste and reset or the lock entry, and
// loading a partial preset is told about it too.
bool CPresetDropdown::IsLayer() const
{
    CChunkInstance* node = GetChunkInstance();
    return node && node->GetChunkType() == CT_LAYER;
}

void CPresetDropdown::Log(const char* text) const
{
    LogText(text, LOG_NORMAL);
    LogLine(ModuleName().c_str(), LOG_NORMAL);
}

// ---- Drawing and the pointer

void CPresetDropdown::draw(CDrawContext* context)
{
    // Cleared ahead of the early return, so a hidden or empty control does not stay marked for
    // redrawing.
    setDirty(false);
    const CRect& r = getViewSize();
    if (!isVisible() || getAlphaValue() <= 0.0f || !m_slots[0].present)
        return;
    // A wide or square view lays the icons out from the right edge leftwards, a tall one from the
    // top down. With the right edge at 100, icons 16 wide and a spacing of 2, the first icon
    // covers 84 to 100, the second 66 to 82 and the third 48 to 64.
    const bool row = r.getWidth() >= r.getHeight();
    CCoord right = r.right, top = r.top;
    for (int i = 0; i < 3; ++i)
    {
        SSlot& slot = m_slots[i];
        // Each further icon only beside one that is drawn.
        if (!slot.present || (i > 0 && !m_slots[i - 1].present))
        {
            // This slot and those after it are not drawn, so their areas from an earlier drawing
            // are emptied. SlotAt skips areas without width.
            for (int k = i; k < 3; ++k)
                m_slots[k].hit = CRect();
            break;
        }
        // Not null here, since the slot was marked present by this same lookup.
        CMyImageList* image = ImageOf(slot.action);
        const CCoord w = image->GetFrameWidth(), h = image->GetFrameHeight();
        CRect hit;
        if (row)
        {
            // The floor keeps the offset whole when the icon cannot be centred exactly: an icon 16
            // high in a view 21 high starts 2 below the top, not 2.5.
            hit = CRect(right - w, r.top + std::floor((r.getHeight() - h) / 2), right, 0);
            hit.bottom = hit.top + h;
            right = hit.left - m_iconSpacing;
        }
        else
        {
            hit = CRect(r.left + std::floor((r.getWidth() - w) / 2), top, 0, top + h);
            hit.right = hit.left + w;
            top = hit.bottom + m_iconSpacing;
        }
        slot.hit = hit;
        image->Draw(context, hit.getTopLeft(), slot.pressed, m_hovered == i ? 1.0f : 0.5f);
    }
}

// The right and bottom edges do not belong to an icon. With no spacing, a point on the border of
// two icons thus hits just one of them. Returns -1 when no icon is hit.
int CPresetDropdown::SlotAt(const CPoint& where) const
{
    for (int i = 0; i < 3; ++i)
    {
        const CRect& h = m_slots[i].hit;
        if (m_slots[i].present && h.getWidth() > 0 && where.x >= h.left && where.x < h.right && where.y >= h.top &&
            where.y < h.bottom)
            return i;
    }
    return -1;
}

// Both texts are cleared first, so a slot of -1, a missing engine or a missing resource leaves
// them empty instead of showing the texts of the icon hovered before.
void CPresetDropdown::ShowSlotTooltip(int slot)
{
    m_tooltipTitle.clear();
    m_tooltipText.clear();
    if (slot < 0)
        return;
    const int action = m_slots[slot].action;
    // The edit, load, random and lock icons share the text of the edit button.
    const char* id = action == kActionHelp   ? "ModuleHelpButton"
                     : action == kActionView ? "ModuleViewButton"
                     : action == kActionZoom ? "ModuleZoomButton"
                                             : "ModuleEditButton";
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const SResourceString* text = engine ? engine->FindResourceString(id) : nullptr;
    if (!text)
        return;
    m_tooltipTitle = ModuleName() + " " + (text->GetName() ? text->GetName() : "");
    m_tooltipText = text->GetShortDescription() ? text->GetShortDescription() : "";
    if (m_tooltipTitle.size() > 63)
        m_tooltipTitle.resize(63);
    if (m_tooltipText.size() > 63)
        m_tooltipText.resize(63);
}

void CPresetDropdown::GetTooltip(char* title, char* text, int max) const
{
    // Away from the icons the tooltip given to the constructor applies, which the base class
    // holds.
    if (m_hovered < 0)
    {
        CDropdown::GetTooltip(title, text, max);
        return;
    }
    if (title)
        StrCopy(title, m_tooltipTitle.c_str(), max);
    if (text)
        StrCopy(text, m_tooltipText.c_str(), max);
}

CMouseEventResult CPresetDropdown::onMouseMoved(CPoint& where, const CButtonState&)
{
    const int slot = SlotAt(where);
    // Texts and drawing are renewed only when the pointer changes icons, not on every move within
    // one.
    if (slot != m_hovered)
    {
        m_hovered = slot;
        ShowSlotTooltip(slot);
        invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CPresetDropdown::onMouseEntered(CPoint& where, const CButtonState&)
{
    m_mouseInside = true;
    m_hovered = SlotAt(where);
    ShowSlotTooltip(m_hovered);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CPresetDropdown::onMouseExited(CPoint& where, const CButtonState&)
{
    // An exit reported while the pointer is still over the view is ignored, so the highlighted
    // icon stays as it is.
    if (getViewSize().pointInside(where))
        return kMouseEventHandled;
    m_mouseInside = false;
    m_hovered = -1;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CPresetDropdown::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Only the left button on its own opens a menu; together with the right or middle button the
    // click is passed on.
    if (!(buttons & kLButton) || (buttons & (kRButton | kMButton)))
        return kMouseEventNotHandled;
    // RunAction resets the hovered slot when a menu closes. A second click without any move in
    // between would find -1 here, so the icon is looked up again.
    if (m_hovered < 0)
        m_hovered = SlotAt(where);
    if (m_hovered < 0)
        return kMouseEventNotHandled;
    // Kept in a local variable because RunAction changes m_hovered.
    const int slot = m_hovered;
    m_slots[slot].pressed = 1;
    invalid();
    RunAction(slot);
    // RunAction has already cleared the pressed mark when it returns, so no move or release event
    // is needed to finish the click.
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

bool CPresetDropdown::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance,
                              const CButtonState& buttons)
{
    // Shift is required; a plain wheel turn is left unhandled, as is any turn without presets to
    // step through.
    if (!isVisible() || !m_partialPresets || m_partialPresets->empty() || !(buttons & kShift))
        return false;
    const int step = GetWheelDirection(distance) > 0 ? 1 : -1;
    const int count = int(m_partialPresets->size());
    // The position is found again by name at each step and not stored as an index, because the
    // shared list can change in between.
    int current = -1;
    for (int i = 0; i < count; ++i)
        if (FileNameOf(EntryPath((*m_partialPresets)[size_t(i)]), false) == m_loadedPartialPreset)
        {
            current = i;
            break;
        }
    // The step wraps at both ends. With five presets, a step of +1 from index 4 gives 5 and so 0,
    // and -1 from index 0 gives 4. When nothing is loaded, +1 starts at 0 and -1 at 4.
    int next = current + step;
    if (current < 0)
        next = step > 0 ? 0 : count - 1;
    else if (next < 0)
        next = count - 1;
    else if (next >= count)
        next = 0;
    LoadPartialPreset(next);
    return true;
}

// ---- Actions and menus

bool CPresetDropdown::BuildActionMenu(int action)
{
    // The menu is built anew for each click, since the clipboard, the lock and the preset list may
    // have changed since the last one. The return value tells RunAction whether to open a popup.
    RemoveAllEntries();
    switch (action)
    {
    case kActionAll: FillModuleMenu(); return true;
    case kActionHelp:
        // Adds no entries when there are no matching links, so the number of entries decides
        // whether the menu opens.
        FillHelpMenu();
        return GetNbEntries() > 0;
    case kActionLoadPreset:
        if (!m_partialPresets || m_partialPresets->empty())
            return false;
        Title(this, "Load " + ModuleName());
        AddSeparator();
        AddPartialPresetEntries(this);
        return true;
    case kActionView:
        // The view sizes are values of the "ui" parameter; a module without it has nothing to
        // choose.
        if (!GetChunkInstance() || !GetChunkInstance()->FindParameter("ui"))
            return false;
        FillInterfaceSizeMenu();
        return true;
    default: return false;
    }
}

void CPresetDropdown::RunAction(int slot)
{
    const int action = GetAction(slot);
    if (!GetChunkInstance())
        return;
    // Zooming has no menu, so it bypasses the popup and clears its own pressed mark.
    if (action == kActionZoom)
    {
        OpenZoomDialog();
        m_slots[slot].pressed = 0;
        return;
    }
    const bool shown = BuildActionMenu(action) && GetNbEntries() > 0;
    bool chosen = false;
    if (shown)
    {
        m_menuOpen = true;
        chosen = PopupMenu();
        m_menuOpen = false;
    }
    // The icons go back to rest before the command runs, whether or not an entry was chosen.
    m_hovered = -1;
    for (SSlot& s : m_slots)
        s.pressed = 0;
    invalid();
    // Titles carry the tag -1 and stop here.
    if (chosen && m_lastItem && m_lastItem->getTag() >= 0)
    {
        const int tag = m_lastItem->getTag();
        m_value = float(tag);
        RunMenuCommand(tag);
    }
}

// Fills either the dropdown itself, for the load icon, or the "Load Preset" submenu of the module
// menu. Both use the same tags, so RunMenuCommand need not know which one was open.
void CPresetDropdown::AddPartialPresetEntries(CDropdown* menu)
{
    if (!m_partialPresets)
        return;
    std::map<std::string, CDropdown*> folders;
    for (size_t i = 0; i < m_partialPresets->size(); ++i)
    {
        const std::string& entry = (*m_partialPresets)[i];
        const std::string folder = EntryFolder(entry);
        CDropdown* target = menu;
        if (!folder.empty())
        {
            // A reference into the map: the first entry of a folder creates the submenu and stores
            // it here, and later entries of that folder find it again.
            CDropdown*& sub = folders[folder];
            if (!sub)
                sub = menu->AddSubMenu(folder.c_str(), 0);
            target = sub;
        }
        // The tag holds the index in the whole list, not the position within the submenu. The
        // third entry of the list gets kTagLoadPreset + 2 even when it comes first in its folder.
        Entry(target, FileNameOf(EntryPath(entry), false).c_str(), kTagLoadPreset + int(i));
    }
}

// Uses the node without a test, as RunAction has already returned when there is none.
void CPresetDropdown::FillModuleMenu()
{
    CChunkInstance* node = GetChunkInstance();
    CComplexMidiSynthPreset* preset = GetPreset();
    const std::string name = ModuleName();
    const int type = node->GetChunkType();
    const bool layer = IsLayer();
    // The clipboard is asked for this module's chunk type, so the paste entries depend on data
    // copied from a module of the same type.
    const bool clip = preset && preset->GetClipboard(type) != nullptr;
    // A lock greys out the paste and reset entries but leaves them visible.
    const bool locked = node->IsLocked();
    Title(this, "Edit " + name);
    AddSeparator();
    Entry(this, ("Copy " + name).c_str(), kTagCopy);
    AddSeparator();
    const bool pasteValues = clip && !layer;
    if (pasteValues)
        Entry(this, "Paste values", kTagPasteValues, !locked);
    if (clip)
        Entry(this, "Paste values+modulations", kTagPasteWithModulations, !locked);
    if (pasteValues)
        AddSeparator();
    if (!layer)
        Entry(this, "Reset values", kTagResetValues, !locked);
    if (clip)
        Entry(this, "Reset values+modulations", kTagResetWithModulations, !locked);
    AddSeparator();
    // Text and tag follow the lock together, so the entry always offers the opposite of the
    // present state.
    if (!layer)
        Entry(this, ((locked ? "Unlock " : "Lock ") + name).c_str(), locked ? kTagUnlock : kTagLock);
    if (type == CT_SEQUENCER && node->GetCategory() != kCategoryModulationSource)
    {
        AddSeparator();
        Entry(this, "Import MIDI Sequence", kTagImportMidi);
    }
    if (type == CT_SEQUENCER && node->GetParameter(4) && node->GetParameter(4)->GetIntValue() == 2)
        Entry(this, "Save as drum pattern", kTagSaveDrumPattern);
    if (IsOscillatorType(type) || IsFilterType(type))
    {
        AddSeparator();
        CDropdown* replace = AddSubMenu("Replace with", 0);
        if (IsOscillatorType(type))
        {
            // The module's own type is left out. A Wavetable Osc, type 16, is offered the five
            // others, with Additive Osc tagged kTagReplaceWith + 14.
            for (const SModel& m : kOscillators)
                if (m.type != type)
                    Entry(replace, m.name, kTagReplaceWith + m.type);
        }
        else
            for (const SModel& m : kFilters)
                if (m.type != type)
                    Entry(replace, m.name, kTagReplaceWith + m.type);
    }
    AddSeparator();
    Entry(this, "Save Preset", kTagSavePreset);
    if (m_partialPresets && !m_partialPresets->empty())
    {
        AddSeparator();
        AddPartialPresetEntries(AddSubMenu("Load Preset", 0));
    }
    // These links belong to the menu built last, and the link tags index into them. They are
    // cleared so that no tag can reach the links of an earlier menu.
    m_menuLinks.clear();
    const CParameterChunk* d = node->GetParameterChunk();
    // The tutorial submenu is added only when the second icon has no action.
    if (m_slots[1].action == kActionNone && d)
    {
        std::vector<std::string> titles;
        const std::vector<std::string>& links = TutorialLinksOfType(d->GetName(), &titles);
        if (!links.empty())
        {
            AddSeparator();
            CDropdown* videos = AddSubMenu("Tutorial Videos", 0);
            for (size_t i = 0; i < links.size(); ++i)
                Entry(videos, titles[i].c_str(), kTagLink + int(i));
            // A copy, so the chosen link still opens after the shared cache has been cleared.
            m_menuLinks = links;
        }
    }
}

// Searches the catalogue once for each type and keeps the result, even an empty one, until
// ForgetTutorialLinks. The returned reference is valid until then as well. The titles are copied
// out and match the addresses index by index.
const std::vector<std::string>& CPresetDropdown::TutorialLinksOfType(const char* typeName,
                                                                     std::vector<std::string>* titles)
{
    auto& all = TypeLinks();
    const std::string key = typeName ? typeName : "";
    auto it = all.find(key);
    if (it == all.end())
    {
        STypeLinks links;
        FindVideoLinks("Corvane Audio", key.c_str(), links.urls, links.titles);
        it = all.emplace(key, std::move(links)).first;
    }
    if (titles)
        *titles = it->second.titles;
    return it->second.urls;
}

// Ends all references that TutorialLinksOfType has given out; the next call searches the catalogue
// again. Links a dropdown has already copied for its own menus are not touched.
void CPresetDropdown::ForgetTutorialLinks()
{
    TypeLinks().clear();
}

void CPresetDropdown::FillHelpMenu()
{
    // Links once found are kept for the life of the dropdown, but an empty result is not
    // remembered and the search is repeated at the next click.
    if (m_helpLinks.empty())
    {
        m_helpTitles.clear();
        FindVideoLinks(nullptr, m_helpTopic.c_str(), m_helpLinks, m_helpTitles);
    }
    // Cleared before the early return, so a help menu without links leaves none from another menu
    // behind.
    m_menuLinks.clear();
    if (m_helpLinks.empty())
        return;
    const CParameterChunk* d = GetChunkInstance()->GetParameterChunk();
    std::string typeName = d && d->GetName() ? d->GetName() : "";
    if (typeName.size() > 31)
        typeName.resize(31);
    Title(this, "Help with " + typeName);
    AddSeparator();
    for (size_t i = 0; i < m_helpLinks.size(); ++i)
        Entry(this, m_helpTitles[i].c_str(), kTagLink + int(i));
    m_menuLinks = m_helpLinks;
}

void CPresetDropdown::FillInterfaceSizeMenu()
{
    CChunkInstance* node = GetChunkInstance();
    CParameter* ui = node->FindParameter("ui");
    // Without the parameter the value is -1, which matches no entry, so none is checked.
    const int current = ui ? ui->GetIntValue() : -1;
    Title(this, "Interface Size");
    AddSeparator();
    CChunkInstance* parent = node->GetParent();
    // The minimized size, value 0, is offered only to modules that sit directly under the
    // modulation sources.
    if (parent && parent->GetChunkType() == CT_MODULATION_SOURCES)
        Entry(this, "Minimized View", kTagInterfaceSize, true, current == 0);
    Entry(this, "Narrow View", kTagInterfaceSize + 1, true, current == 1);
    Entry(this, "Default View", kTagInterfaceSize + 2, true, current == 2);
    Entry(this, "Wide View", kTagInterfaceSize + 3, true, current == 3);
    if (!m_zoomDialog.empty())
    {
        AddSeparator();
        Entry(this, "Full screen view", kTagFullScreen);
    }
}

// Fixed tags are handled by the switch, ranges by the tests after it. The first matching range
// wins, so the ranges must not overlap when a base is moved or a range is widened.
void CPresetDropdown::RunMenuCommand(int tag)
{
    CChunkInstance* node = GetChunkInstance();
    CComplexMidiSynthPreset* preset = GetPreset();
    CMasterEditor* root = GetMasterEditor();
    if (!node)
        return;
    switch (tag)
    {
    case kTagResetValues:
    case kTagResetWithModulations:
        Log(tag == kTagResetValues ? "Preset dropdown reset values: " : "Preset dropdown reset values and modulations: ");
        if (root)
            root->DoCommand(new CChunkResetCommand(preset, node, tag == kTagResetWithModulations));
        // With the name forgotten, the next wheel step finds no current preset and starts at an
        // end of the list.
        m_loadedPartialPreset.clear();
        SetText("Default");
        return;
    case kTagCopy:
        Log("Preset dropdown copy data from: ");
        if (preset)
            preset->CopyNodeToClipboard(node);
        return;
    case kTagPasteValues:
    case kTagPasteWithModulations:
        Log(tag == kTagPasteValues ? "Preset dropdown paste values to: "
                                   : "Preset dropdown paste values and modulations to: ");
        if (root)
            root->DoCommand(new CChunkPasteCommand(preset, node, tag == kTagPasteWithModulations));
        m_loadedPartialPreset.clear();
        return;
    case kTagLock:
    case kTagUnlock: node->SetLocked(tag == kTagLock); return;
    case kTagImportMidi: ImportMidiSequence(); return;
    case kTagSavePreset: SavePartialPreset(); return;
    case kTagSaveDrumPattern: SaveDrumPattern(); return;
    case kTagFullScreen: OpenZoomDialog(); return;
    default: break;
    }
    if (tag >= kTagReplaceWith && tag < kTagReplaceWith + 100)
    {
        // Replacing works on the collection that holds the module. Under any other parent the
        // entry does nothing.
        auto* collection = dynamic_cast<CSynthModuleCollectionChunkInstance*>(node->GetParent());
        if (root && collection)
            root->DoCommand(new CReplaceSynthModuleCommand(collection, node, tag - kTagReplaceWith, nullptr));
    }
    else if (tag >= kTagInterfaceSize && tag <= kTagInterfaceSize + 3)
    {
        if (CParameter* ui = node->FindParameter("ui"))
        {
            ui->SetValue(float(tag - kTagInterfaceSize), true, false);
            // The view two levels up is told of the new size directly, provided it listens to
            // chunk changes.
            CView* container = getParentView() ? getParentView()->getParentView() : nullptr;
            if (auto* listener = dynamic_cast<CChunkListener*>(container))
                listener->OnParameterChanged(ui);
        }
    }
    else if (tag >= kTagLoadPreset && tag < kTagLoadPreset + 10000)
        LoadPartialPreset(tag - kTagLoadPreset);
    else if (tag >= kTagLink && tag < kTagLink + 10000)
    {
        const size_t i = size_t(tag - kTagLink);
        // The videos of the module menu even when the help icon was never used.
        if (m_menuLinks.empty() && m_slots[1].action == kActionNone && node->GetParameterChunk())
            m_menuLinks = TutorialLinksOfType(node->GetParameterChunk()->GetName(), nullptr);
        // The index comes from a tag and is checked against the links held now.
        if (i < m_menuLinks.size())
            OpenUrl(m_menuLinks[i].c_str());
    }
}

// Reached from the menu and from the wheel. The index is checked against the list as it is now,
// because the shared list may have changed since the menu was built.
void CPresetDropdown::LoadPartialPreset(int index)
{
    CChunkInstance* node = GetChunkInstance();
    CMasterEditor* root = GetMasterEditor();
    if (!node || !m_partialPresets || index < 0 || index >= int(m_partialPresets->size()))
        return;
    const std::string& entry = (*m_partialPresets)[size_t(index)];
    // Stored without folder and extension, the form in which onWheel compares names.
    m_loadedPartialPreset = FileNameOf(EntryPath(entry), false);
    LoadPartialPresetEntry(root, GetPreset(), node, entry, IsLayer());
}

std::string CPresetDropdown::PartialPresetFolder() const
{
    char folder[kMaxPath] = {};
    if (CComplexMidiSynthPreset* preset = GetPreset())
        preset->GetPartialPresetFolder(GetChunkInstance(), folder, sizeof(folder), true);
    return folder;
}

void CPresetDropdown::SavePartialPreset()
{
    SPartialPresetSaveRequest request;
    request.frame = getFrame();
    request.preset = GetPreset();
    request.node = GetChunkInstance();
    request.title = "Save Partial Preset";
    request.confirmOverwrite = true;
    request.root = GetMasterEditor();
    // The answer may come after this menu was rebuilt: it reaches the menu only while it lives.
    TViewPointer<CPresetDropdown> self(this);
    SavePartialPresetWithDialog(request, [self](EPartialPresetSave result, const std::string& chosen) {
        // Any result other than kAdded leaves the menu and the name of the loaded preset alone.
        if (result != EPartialPresetSave::kAdded || !self)
            return;
        // The saved preset counts as the loaded one, so the wheel goes on from it once the list
        // holds it.
        self->m_loadedPartialPreset = FileNameOf(chosen, false);
        self->SetMenuDirty(true);
    });
}

void CPresetDropdown::SaveDrumPattern()
{
    CChunkInstance* node = GetChunkInstance();
    if (!node)
        return;
    char folder[kMaxPath] = {};
    GetFolderPath(folder, sizeof(folder), 22);
    const std::string start = std::string(folder) + "\\" + "Drum Patterns";
    // The answer comes from a later idle pass: the node is held, and the question goes to the root,
    // which ends the dialog when its window closes.
    CMasterEditor* root = GetMasterEditor();
    ChooseFileToSave(FileDialogOwner(getFrame()), getFrame(), "Save Drum Pattern", start.c_str(), "vldp",
                     "Velmora Drum Pattern", nullptr,
                     [held = THeldPointer<CChunkInstance>(node), root](const std::string& chosen) {
                         // An empty path means that no file was chosen.
                         if (chosen.empty())
                             return;
                         LogText("Preset dropdown save drum pattern to file: ", LOG_NORMAL);
                         LogLine(chosen.c_str(), LOG_NORMAL);
                         // The pattern the sequencer shows, written beside the file and renamed over it.
                         auto write = [held, path = chosen](int answer) {
                             // Takes a message box answer, so one function serves both the path
                             // with a question and the one without.
                             if (answer != kMessageBoxResultYes)
                                 return;
                             // Tree and pattern are looked up only after the answer, so the file
                             // gets the pattern that is current at that moment. If the held node's
                             // topmost node is not a master instance by then, nothing is written.
                             if (auto* master = dynamic_cast<CMasterChunkInstance*>(held->GetTopmost()))
                                 WriteDrumPatternFile(master, CurrentPatternOf(held), path.c_str());
                         };
                         // A new file needs no question, so the answer is given as Yes directly.
                         if (!FileExists(chosen.c_str()))
                             return write(kMessageBoxResultYes);
                         // With a root the answer arrives later through the callback; without one
                         // the message box waits for it and its result is passed on at once.
                         if (root)
                             root->AskMessage("Are you sure you want to overwrite this drum pattern file?",
                                              kMessageBoxYesNo, kMessageBoxIconQuestion, write);
                         else
                             write(ShowMessageBox(nullptr, GetProductCaption(),
                                                  "Are you sure you want to overwrite this drum pattern file?",
                                                  kMessageBoxYesNo, kMessageBoxIconQuestion));
                     });
}

void CPresetDropdown::ImportMidiSequence()
{
    CChunkInstance* node = GetChunkInstance();
    if (!node)
        return;
    const char* extension = "mid";
    const char* description = "Midi file";
    // The node is held because the file may be chosen after this method has returned. An empty
    // path, when nothing was chosen, imports nothing.
    ChooseFileToOpen(FileDialogOwner(getFrame()), getFrame(), "Load MIDI File", nullptr, &extension, &description, 1,
                     [held = THeldPointer<CChunkInstance>(node), preset = GetPreset(),
                      root = GetMasterEditor()](const std::string& chosen) {
                         if (!chosen.empty())
                             ImportMidiFileInto(root, preset, held, chosen.c_str());
                     });
}

// Reads the chosen file and imports it into the sequencer node as one undoable command; a file that is
// no MIDI sequence is told.
void CPresetDropdown::ImportMidiFileInto(CMasterEditor* root, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         const char* chosen)
{
    LogText("Preset dropdown load MIDI file: ", LOG_NORMAL);
    LogLine(chosen, LOG_NORMAL);
    const char* dot = std::strrchr(chosen, '.');
    // A path without a dot or with another extension is dropped here without a message.
    if (!dot || !StrEquals(dot + 1, "mid", true))
        return;
    auto file = std::make_unique<CMidiFile>();
    const int result = file->Read(chosen, true);
    if (result == 0)
    {
        // The file object is handed over to the command only when there is a root to run it;
        // otherwise the unique_ptr frees it on return.
        if (root)
            root->DoCommand(new CImportMidiFileCommand(preset, node, file.release()));
        return;
    }
    // Any other result leaves the file object here, freed on the way out.
    if (result < 0 && root)
    {
        // Negative results are reported: -5 picks the text about missing notes, any other the one
        // about a wrong format. A positive result ends without a message, and so does a missing
        // text.
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        const SResourceString* text =
            engine ? engine->FindResourceString(result == -5 ? "MidiFileNoNotesMessage" : "MidiFileIncorrectFormatMessage")
                   : nullptr;
        if (text && text->GetName())
            root->ShowMessage(text->GetName(), kMessageBoxOk, kMessageBoxIconInformation);
    }
}

// Resolves the edges in the order left, top, right, bottom. With a view "Panel" covering 100,50 to
// 500,350 in the frame, the edges "Panel", "40", "Panel", "600" give 100,40 to 500,600.
CRect CPresetDropdown::ZoomRectangle() const
{
    CMasterEditor* root = GetMasterEditor();
    CCoord values[4] = {};
    for (int i = 0; i < 4; ++i)
    {
        const std::string& name = m_zoomEdges[i];
        // Only a leading digit marks a number, so a text such as "-10" is looked up as a view
        // name. An edge that is empty or names no known view stays 0.
        if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        {
            values[i] = std::atof(name.c_str());
            continue;
        }
        CView* view = root && !name.empty() ? root->FindView(name.c_str()) : nullptr;
        if (!view)
            continue;
        CRect r = view->getViewSize();
        CPoint tl = r.getTopLeft(), br = r.getBottomRight();
        // A view's size is given in the coordinates of its parent, so the parent has to convert
        // both corners to the frame. A view without a parent needs no conversion.
        if (view->getParentView())
        {
            view->getParentView()->localToFrame(tl);
            view->getParentView()->localToFrame(br);
        }
        values[i] = i == 0 ? tl.x : i == 1 ? tl.y : i == 2 ? br.x : br.y;
    }
    return CRect(values[0], values[1], values[2], values[3]);
}

void CPresetDropdown::OpenZoomDialog()
{
    CMasterEditor* root = GetMasterEditor();
    if (m_zoomDialog.empty() || !root)
        return;
    const CRect r = ZoomRectangle();
    // The dialog takes a corner and a size, not two corners: a rectangle from 100,40 to 500,600 is
    // passed as the point 100,40 and the size 400 by 560.
    root->ShowDialog(m_zoomDialog.c_str(), GetChunkInstance(), r.getTopLeft(), CPoint(r.getWidth(), r.getHeight()),
                     false, this);
}
