// The editor's five menus, all built into the one shared menu: the preset menu, the help and skin
// menu, the browser options menu, a control's context menu and the preset-browser lists' menus.
// Each builder clears the menu, adds its entries with their command ids and pops it up; the chosen
// id goes to the command dispatcher.
#include <cstdio>
#include <cstring>
#include <string>

#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/BaseControl.h"
#include "gui/root/EditorCommandIds.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ChunkTypes.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;
using namespace EditorCommand;

namespace
{
// Adds one entry that sends id when chosen. The menu may return no item, in which case the state
// is not set and the caller gets null.
CDropdownMenuItem* Entry(CDropdown* menu, const char* text, int id, bool enabled = true, bool checked = false)
{
    CDropdownMenuItem* item = menu->AddEntry(text, id);
    if (item)
    {
        item->setEnabled(enabled);
        item->setChecked(checked);
    }
    return item;
}

// A heading carries the id -1 instead of a command id.
void Title(CDropdown* menu, const char* text)
{
    if (CDropdownMenuItem* item = menu->AddEntry(text, -1))
        item->setIsTitle(true);
}

CDropdown* Sub(CDropdown* menu, const char* title, bool ticks = false)
{
    return menu->AddSubMenu(title, ticks ? CDropdown::kMultipleCheck : 0);
}

// The two answers use neighbouring ids, noId for No and noId + 1 for Yes, so the command ids must
// be defined in such pairs. A setting other than 0 or 1 ticks neither.
void YesNo(CDropdown* menu, const char* question, int noId, int setting)
{
    CDropdown* sub = Sub(menu, question, true);
    Entry(sub, "No", noId, true, setting == 0);
    Entry(sub, "Yes", noId + 1, true, setting == 1);
}

// A value list of the "Velmora3" metadata set, entries base + position.
void ValueListEntries(CDropdown* menu, const char* listName, int base)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    CParameterValueList* list = set ? set->FindValueList(listName) : nullptr;
    // A missing set or list adds nothing. A null item is skipped but still uses up its position,
    // so id minus base remains the index in the list. An item without display text shows its
    // stored name.
    for (int i = 0; list && i < list->GetItemCount(); ++i)
        if (const SValueListItem* item = list->GetItem(i))
            Entry(menu, item->displayText[0] ? item->displayText : item->storedName, base + i);
}

std::string Cut(const std::string& text, size_t length)
{
    return text.size() > length ? text.substr(0, length) : text;
}

// Looks for the parameter's id path first among the synth's own bindings and then among the
// engine's global mappings, so a binding wins when both exist. The controller is written only when
// the result is true; callers must not read it after false.
bool HasMapping(CMidiSynthPlugin* synth, CParameter* p, int* controller)
{
    if (!synth || !p)
        return false;
    char path[64];
    GetParameterIdPath(p, path, sizeof(path));
    char name[40];
    int cc = 0, channel = 0;
    for (int i = 0; synth->GetMidiBinding(i, name, &cc, &channel); ++i)
        if (std::strcmp(name, path) == 0)
        {
            *controller = cc;
            return true;
        }
    if (CMidiSynthEngine* engine = synth->GetEngine())
        for (int i = 0; i < engine->GetGlobalMidiMappingCount(); ++i)
        {
            char key[64] = {};
            int16_t c = 0, ch = 0;
            engine->GetGlobalMidiMapping(i, key, &c, &ch);
            if (std::strcmp(key, path) == 0)
            {
                *controller = c;
                return true;
            }
        }
    return false;
}
}  // namespace

bool CVelmora3Editor::ShowPresetMenu(const CPoint& where)
{
    auto* menu = dynamic_cast<CPopupMenu*>(m_popupMenu.get());
    // Without a current preset there is nothing to rename, delete or make the default, so the
    // click goes straight to SavePreset. This comes before the menu test and therefore works
    // without a popup menu too.
    if (m_currentPresetId == -1)
    {
        SavePreset(true);
        return false;
    }
    if (!menu)
        return false;
    menu->RemoveAllEntries();
    Entry(menu, "Save Preset", kSavePreset);
    Entry(menu, "Save Preset As", kSavePresetAs);
    const bool inBank = IsCurrentPresetInBank();
    const std::string name = Cut(m_currentPresetName, 63);
    // Rename, delete and upload are offered only for a preset that is not inside a bank.
    if (!inBank)
    {
        menu->AddSeparator();
        Entry(menu, ("Rename " + name).c_str(), kRenamePreset);
        Entry(menu, ("Delete " + name).c_str(), kDeletePreset);
        menu->AddSeparator();
    }
    Entry(menu, "Set As Default Preset", kSetDefaultPreset);
    if (!inBank)
        Entry(menu, "Upload to Public User Library ", kUploadPreset);
    // This menu belongs to no control, so the context control is cleared before the menu opens.
    SetContextControl(nullptr);
    // onMouseDown takes the point by non-const reference, so it gets a copy of the const argument.
    // The simulated right-button press is what opens the menu.
    CPoint p = where;
    menu->onMouseDown(p, CButtonState(kRButton));
    return true;
}

bool CVelmora3Editor::ShowHelpMenu(const CPoint& where)
{
    auto* menu = dynamic_cast<CPopupMenu*>(m_popupMenu.get());
    if (!menu)
        return false;
    menu->RemoveAllEntries();
    char line[64];
    std::snprintf(line, sizeof(line), "%s v%s,x86-64,%s", GetProductCaption(), VELMORA_VERSION_TEXT, GetHostFormatText());
    Title(menu, line);
    // __DATE__ is the day this source file was compiled, so it does not move when only other files
    // are rebuilt.
    std::snprintf(line, sizeof(line), "Revision %d %s", kEngineBuildNumber, __DATE__);
    Title(menu, line);
    menu->AddSeparator();
    Entry(menu, "Show Log Files", kShowLogFiles);
    Entry(menu, "Check for updates", kCheckForUpdates);
    menu->AddSeparator();
    Entry(menu, "About Velmora 3", kAbout);
    menu->AddSeparator();
    CDropdown* contact = Sub(menu, "Contact Corvane Audio");
    // The contact ids are plain numbers and do not follow the order on screen; moving an entry
    // must not change its number.
    Entry(contact, "to report an issue/bug", 1003);
    Entry(contact, "to suggest a new feature", 1004);
    contact->AddSeparator();
    Entry(contact, "Watch our videos on YouTube", 1008);
    Entry(contact, "Listen to our audio demos on SoundCloud", 1009);
    contact->AddSeparator();
    Entry(contact, "Visit www.corvaneaudio.com", 1005);
    Entry(contact, "Visit us on the AppStore", 1010);
    Entry(contact, "Visit us on Facebook", 1006);
    Entry(contact, "Visit us on Twitter", 1007);

    // The current product's tutorial videos, by group (each change of group text opens a submenu).
    m_tutorialLinks.clear();
    {
        CProductCatalogue::Lock();
        CProductCatalogue* catalogue = GetProductCatalogue(false);
        CProduct* product = catalogue ? catalogue->FindProduct(kFactoryProductCodeGen3) : nullptr;
        std::vector<const CProductLink*> links;
        if (product)
            product->FindLinksByAuthor(links, nullptr, "Video Tutorial");
        if (!links.empty())
        {
            CDropdown* videos = Sub(menu, "Velmora 3 Tutorial Videos");
            CDropdown* group = videos;
            std::string groupText;
            // The links are expected grouped by author: the order A, B, A would open three
            // submenus. The group text starts empty, so links without an author that come first go
            // directly into the videos menu.
            for (const CProductLink* link : links)
            {
                const char* author = link->author.Get() ? link->author.Get() : "";
                if (groupText != author)
                {
                    groupText = author;
                    group = groupText.empty() ? videos : Sub(videos, groupText.c_str());
                }
                const char* title = link->description.Get() ? link->description.Get() : "";
                // The id is the position the address is about to take in m_tutorialLinks, so it
                // must be computed before the push. An empty address is pushed as well, or later
                // ids would point to the wrong video.
                Entry(group, title, kTutorialVideo + int(m_tutorialLinks.size()));
                m_tutorialLinks.push_back(link->url.Get() ? link->url.Get() : "");
            }
        }
        CProductCatalogue::Unlock();
    }

    menu->AddSeparator();
    CDropdown* skins = Sub(menu, "Change current skin", true);
    ValueListEntries(skins, "GlobalSkin", kChangeSkin);
    Entry(menu, "Refresh current skin", kRefreshSkin);
    menu->AddSeparator();
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    if (engine && engine->GetGlobalMidiMappingCount() > 0)
        Entry(menu, "Clear Global MIDI Mappings", kClearGlobalMappings);
    Entry(menu, "Load Global MIDI Mappings", kLoadGlobalMappings);
    Entry(menu, "Save Global MIDI Mappings", kSaveGlobalMappings);
    Entry(menu, "Download NKS content and previews for preset banks", kDownloadNksContent);
    menu->AddSeparator();
    CWebService* service = GetWebService();
    // Greyed out while the web service has jobs; without a service the entry stays enabled.
    Entry(menu, "Download presets from Public User Library", kDownloadOnlineLibrary,
          !(service && service->GetJobCount() > 0));
    CPoint p = where;
    menu->onMouseDown(p, CButtonState(kRButton));
    return true;
}

bool CVelmora3Editor::ShowBrowserOptionsMenu(const CPoint& where, CBaseControl* control)
{
    auto* menu = dynamic_cast<CPopupMenu*>(m_popupMenu.get());
    if (!menu)
        return false;
    menu->RemoveAllEntries();
    // The control only supplies the heading; without one, or without a parameter on it, the
    // heading is the plain text.
    CParameter* own = control ? control->GetParameter() : nullptr;
    Title(menu, own ? Cut(own->GetName(), 63).c_str() : "Context menu");
    menu->AddSeparator();
    YesNo(menu, "Fade out while loading presets", kFadeOutNo, EngineSetting(kSettingFadeOutOnLoad));
    YesNo(menu, "Enable preset previews", kPreviewsNo, EngineSetting(kSettingPresetPreview));
    CDropdown* layout = Sub(menu, "Show presets list as", true);
    const int shown = EngineSetting(kSettingPresetListView);
    Entry(layout, "Vertical List", kVerticalList, true, shown == 0);
    Entry(layout, "Horizontal List", kHorizontalList, true, shown == 1);
    menu->AddSeparator();

    CDropdown* banks = Sub(menu, "Assign presets to MIDI bank");
    CPresetManager* manager = BrowserPresets();
    bool anyNamed = false;
    int empty = 0;
    // The list ends at the seventeenth empty bank instead of showing every slot. With banks 0 to 2
    // named and the rest empty, it shows banks 0 to 19: three named and seventeen empty.
    for (int i = 0; i < kMidiBankSlots && empty < 17; ++i)
    {
        const char* name = manager ? manager->GetMidiBankName(i) : nullptr;
        const bool named = name && name[0];
        anyNamed = anyNamed || named;
        char text[64];
        std::snprintf(text, sizeof(text), "Bank %d: %s", i, named ? name : "(Empty)");
        // A named bank is shown but disabled, so presets can be assigned only to an empty one. The
        // id carries the slot number itself.
        Entry(banks, text, kAssignMidiBank + i, !named);
        if (!named)
            ++empty;
    }
    if (anyNamed)
    {
        Entry(menu, "Manage MIDI Banks and Programs", kManageMidiBanks);
        menu->AddSeparator();
    }
    Entry(menu, "Upload presets to Public User Library", kUploadBrowserPresets);
    menu->AddSeparator();
    Entry(menu, "Import User Bank", kImportUserBank);
    Entry(menu, "Export User Bank", kExportUserBank);
    menu->AddSeparator();
    if (IsStaffAccount())
    {
        CDropdown* factory = Sub(menu, "Save Factory Bank");
        // In each pair the demo or free variant is the base id + 1 and the full one the base id,
        // although the variant is listed first.
        Entry(factory, "Velmora 3 Demo", kFactoryBankVL3 + 1);
        Entry(factory, "Velmora 3 ", kFactoryBankVL3);
        factory->AddSeparator();
        Entry(factory, "Velmora 3 Player Free", kFactoryBankV3P + 1);
        Entry(factory, "Velmora 3 Player", kFactoryBankV3P);
        factory->AddSeparator();
        Entry(factory, "Velmora One Free", kFactoryBankVL1 + 1);
        Entry(factory, "Velmora One ", kFactoryBankVL1);
        factory->AddSeparator();
        Entry(factory, "Velmora 2 Free", kFactoryBankVL2 + 1);
        Entry(factory, "Velmora 2", kFactoryBankVL2);
        Entry(menu, "Save Expansion Bank", kSaveExpansionBank);
        Entry(menu, "Save IOS Expansion Bank", kSaveIosExpansionBank);
        Entry(menu, "Save Factory Samples", kSaveFactorySamples);
        Entry(menu, "Save Factory Waveforms", kSaveFactoryWaveforms);
        menu->AddSeparator();
        Entry(menu, "Verify Preset Metadata", kVerifyPresetMetadata);
        Entry(menu, "Assign Preset Metadata", kAssignPresetMetadata);
        Entry(menu, "Assign Preset Macros", kAssignPresetMacros);
        Entry(menu, "Generate Preset Previews", kGeneratePreviews);
        Entry(menu, "Update Preset Previews from CSV File", kPreviewsFromCsv);
    }
    else
    {
        // Other accounts get only these three of the metadata and preview tools.
        Entry(menu, "Verify Preset Metadata", kVerifyPresetMetadata);
        Entry(menu, "Assign Preset Metadata", kAssignPresetMetadata);
        Entry(menu, "Generate Preset Previews", kGeneratePreviews);
    }
    Entry(menu, "Normalize Preset Levels", kNormalizePresetLevels);
    CPoint p = where;
    menu->onMouseDown(p, CButtonState(kRButton));
    return true;
}

bool CVelmora3Editor::ShowControlContextMenu(CBaseControl* control, CParameter* parameter)
{
    // Counted before the checks below, so a request that ends without a menu is counted as well.
    ++m_contextMenus;
    auto* menu = dynamic_cast<CPopupMenu*>(m_popupMenu.get());
    CChunkInstance* node = parameter ? parameter->GetOwner() : nullptr;
    if (!menu || !node)
        return false;
    menu->RemoveAllEntries();
    // The menu object is shared, so both flags are reset here and set again only if this control
    // gets the matching submenu.
    m_pitchMenu = false;
    m_syncMenu = false;
    const int type = node->GetChunkType();
    const int index = parameter->GetIndex();
    Title(menu, Cut(parameter->GetName(), 63).c_str());
    menu->AddSeparator();
    Entry(menu, "Set value to default", kSetDefaultValue);
    if (parameter->IsContinuousType() && !control->isTypeOf("CTextboxControl"))
        Entry(menu, "Enter value by typing", kEnterValue);
    // Some parameters have a companion list parameter; its values can be chosen here, with the
    // current one ticked. Unlike in ValueListEntries, only the display text is used.
    if (CParameter* list = parameter->GetRelatedParameter())
    {
        CDropdown* values = Sub(menu, Cut(list->GetName(), 63).c_str(), true);
        CParameterValueList* items = list->GetValueList();
        for (int i = 0; items && i < items->GetItemCount(); ++i)
            if (const SValueListItem* item = items->GetItem(i))
                Entry(values, item->displayText, kValueListEntry + i, true, i == list->GetIntValue());
        menu->AddSeparator();
    }
    auto* modulateable = dynamic_cast<CModulateableParameter*>(parameter);
    const bool vintage = modulateable && modulateable->IsVintage();
    // Two cases lead here: the parameter is the node's vintage amount itself, and the entry speaks
    // of all modifiers, or it is a vintage parameter of a node that has such an amount.
    if (parameter == node->GetVintageAmountParameter() || (vintage && node->GetVintageAmountParameter()))
    {
        Entry(menu, parameter == node->GetVintageAmountParameter() ? "Randomize all voice modifiers"
                                                                   : "Randomize voice modifiers",
              kRandomizeVoiceModifiers);
        Entry(menu, "Edit voice modifiers", kEditVoiceModifiers);
        menu->AddSeparator();
    }
    const bool oscillatorPitch = index == 13 && ((type >= 13 && type <= 17) || type == 75 || type == 29);
    // A layer's pitch gets only the "Set pitch" submenu; the oscillator pitches also get the
    // quantize list further down.
    if (oscillatorPitch || (index == 19 && type == CT_LAYER))
    {
        m_pitchMenu = true;
        CDropdown* pitch = Sub(menu, "Set pitch");
        for (int o = -3; o <= 3; ++o)
        {
            char title[32];
            std::snprintf(title, sizeof(title), "%d Octaves", o);
            CDropdown* octave = Sub(pitch, title);
            for (int s = 0; s < 12; ++s)
            {
                std::snprintf(title, sizeof(title), "%d Semitones", s);
                // The id minus 3064 is the pitch in semitones: octave 0 with 0 semitones is 3064,
                // octave -1 with 11 semitones is 3063, that is -1. The whole range runs from 3028
                // to 3111, and other command ids must stay clear of it.
                Entry(octave, title, 3064 + 12 * o + s);
            }
        }
        if (oscillatorPitch)
            ValueListEntries(Sub(menu, "Quantize pitch"), "QuantizedPitch", kQuantizePitch);
    }
    // Sync speeds are offered only while the node's switch is on. That switch is parameter 7 for
    // an LFO or sequencer but parameter 12 for a noise LFO; a missing one counts as off.
    if (index == 2 && (((type == CT_LFO || type == CT_SEQUENCER) && node->GetParameter(7) &&
                        node->GetParameter(7)->IsOn()) ||
                       (type == CT_NOISE_LFO && node->GetParameter(12) && node->GetParameter(12)->IsOn())))
    {
        m_syncMenu = true;
        CDropdown* sync = Sub(menu, "Set sync speed");
        Entry(sync, "1/4", kSyncQuarter);
        Entry(sync, "1/2", kSyncQuarter + 1);
        Entry(sync, "1", kSyncQuarter + 2);
    }
    if (modulateable && !parameter->IsEasy())
    {
        CChunkInstance* layer = node->GetLayerChunkInstance();
        ILayerRuntime* runtime = GetLayerRuntime(layer);
        CParameterValueList* sources = runtime ? runtime->GetModulationSourceNames(true) : nullptr;
        auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
        CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
        // The add submenu is left out once the matrix holds 128 entries, and also when the layer
        // has no runtime to name the sources. Existing modulations can still be removed in both
        // cases.
        if (sources && (!matrix || matrix->GetEntryCount() < 128))
        {
            CDropdown* add = Sub(menu, "Add modulation");
            for (int i = 0; i < sources->GetItemCount(); ++i)
                if (const SValueListItem* item = sources->GetItem(i))
                    Entry(add, item->displayText, kModulationAdd + i);
        }
        if (modulateable->GetModulationCount() > 0)
        {
            CDropdown* remove = Sub(menu, "Remove modulation");
            for (int k = 0; k < modulateable->GetModulationCount(); ++k)
            {
                // Source values come in blocks of 128, the first block starting at 128: 128 to 255
                // give list index 0, and 384 gives 384 / 128 - 1 = 2.
                const int source = modulateable->GetModulationSourceValue(k) / 128 - 1;
                const SValueListItem* item = sources ? sources->GetItem(source) : nullptr;
                // A source without a name still gets its entry, shown as "?", so that it can be
                // removed. The id carries the modulation's position k, not its source.
                Entry(remove, item ? item->displayText : "?", kModulationRemove + k);
            }
            Entry(menu, "Clear modulations", kModulationClear);
        }
        menu->AddSeparator();
    }
    char text[64];
    int controller = 0;
    // A pad has two parameters, each with its own link, so each axis is checked separately and
    // adds its number to the base id. The other entries of the menu concern only the axis that was
    // clicked.
    if (control->isTypeOf("CXYView"))
    {
        for (int axis = 0; axis < 2; ++axis)
        {
            CParameter* p = control->GetParameterAt(axis);
            if (!p)
                continue;
            // One axis may be linked while the other still offers to learn, since each is decided
            // on its own.
            if (HasMapping(m_synth, p, &controller))
            {
                std::snprintf(text, sizeof(text), "Remove MIDI Link with CC %d", controller);
                Entry(menu, text, kRemoveMidiLinkX + axis);
            }
            else
            {
                Entry(menu, axis == 0 ? "MIDI Learn X (Preset)" : "MIDI Learn Y (Preset)", kLearnXPreset + axis);
                Entry(menu, axis == 0 ? "MIDI Learn X (Global)" : "MIDI Learn Y (Global)", kLearnXGlobal + axis);
            }
        }
    }
    else if (HasMapping(m_synth, parameter, &controller))
    {
        std::snprintf(text, sizeof(text), "Remove MIDI Link with CC %d", controller);
        Entry(menu, text, kRemoveMidiLink);
    }
    else
    {
        Entry(menu, "MIDI Learn (Preset)", 806);
        Entry(menu, "MIDI Learn (Global)", 807);
    }
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CHostParametersChunkInstance* host = root ? root->GetHostParameters() : nullptr;
    const int slot = host ? host->FindSlot(parameter) : -1;
    // A parameter without a slot can be added or assigned, and one in slot 16 or above can be
    // removed. Slots 0 to 15 offer neither, so those assignments cannot be changed from here.
    // Without host parameters both branches are skipped.
    if (host && slot < 0)
    {
        menu->AddSeparator();
        Entry(menu, "Add new host parameter", kAddHostParameter);
        if (host->GetUsedCount() > 16)
        {
            CDropdown* assign = Sub(menu, "Assign to host parameter");
            // Only slots from 16 up are offered, and the label counts from 1: slot 16 is shown as
            // "17-" and its name. The buffer starts zeroed, so a missing slot shows an empty name.
            for (int i = 16; i < host->GetUsedCount(); ++i)
            {
                char name[48] = {};
                if (CHostParameter* h = host->GetSlot(i))
                    h->GetDisplayName(name, 47);
                std::snprintf(text, sizeof(text), "%d-%s", i + 1, name);
                Entry(assign, text, kAssignHostParameter + i);
            }
        }
    }
    else if (slot >= 16)
    {
        menu->AddSeparator();
        Entry(menu, "Remove host parameter", kRemoveHostParameter);
    }
    if (type == CT_MASTER && index == 13)
    {
        menu->AddSeparator();
        Entry(menu, "Normalize volume", kNormalizeVolume);
    }
    // The position is the one OnContextClick stored, as this method gets no point of its own;
    // another caller has to set m_contextPoint first.
    CPoint p = m_contextPoint;
    menu->onMouseDown(p, CButtonState(kRButton));
    return true;
}

// Which list was clicked is decided by the chunk type of the parameter's owner and the parameter's
// index, not by the control. A list that matches no case returns false without opening the menu,
// which has been emptied by then.
bool CVelmora3Editor::ShowBrowserListContextMenu(const CPoint& where, CBaseControl* control)
{
    auto* menu = dynamic_cast<CPopupMenu*>(m_popupMenu.get());
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    CChunkInstance* owner = parameter ? parameter->GetOwner() : nullptr;
    if (!menu || !owner)
        return false;
    const int type = owner->GetChunkType();
    const int index = parameter->GetIndex();
    menu->RemoveAllEntries();
    if (type == CT_MASTER && (index == 73 || index == 75))
        Entry(menu, "Assign attributes", kAssignAttributes);
    else if (type == CT_MAIN_DIALOG && index == 0)
    {
        auto* list = dynamic_cast<CListbox*>(control);
        // The item lookup works in the control's own coordinates, while the menu opens at the
        // unchanged frame position.
        CPoint local = where;
        control->frameToLocal(local);
        const int item = list ? list->GetItemIndexAt(local) : -1;
        CPresetManager* manager = BrowserPresets();
        // Each item's data is the key of its preset. A click below the last item, or a key the
        // manager no longer finds, ends without a menu.
        const SPresetInfo* clicked =
            item >= 0 && manager ? manager->FindPresetByKey(uint64_t(list->GetItemData(item)), m_browser.listKind)
                                 : nullptr;
        if (!clicked)
            return false;
        // The key is kept instead of the record, because the lists that own the records may be
        // rebuilt before the chosen command runs.
        m_clickedPresetKey = int64_t(clicked->key);
        const std::string name = Cut(clicked->name, 255);
        Entry(menu, ("Load " + name).c_str(), kLoadClickedPreset);
        menu->AddSeparator();
        auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
        const int layers = m_synth ? m_synth->GetLayerCount() : 0;
        CDropdown* onLayer = Sub(menu, "Load on layer");
        // At most 16 layers are listed. A missing layer is skipped without shifting the others, so
        // id minus base is still the layer index.
        for (int i = 0; i < layers && i < 16; ++i)
            if (CChunkInstance* layer = root ? root->GetLayer(i) : nullptr)
                Entry(onLayer, layer->GetName(), kLoadOnLayer + i);
        // A new layer is offered only while fewer than 16 exist; the drum-kit submenu keeps the
        // same limit.
        if (layers < 16)
            Entry(onLayer, "New layer", kLoadOnNewLayer);
        CDropdown* onPart = Sub(menu, "Load on drum-kit part");
        for (int i = 0; i < layers && i < 16; ++i)
            if (CChunkInstance* layer = root ? root->GetLayer(i) : nullptr)
                Entry(onPart, layer->GetName(), kLoadOnPart + i);
        if (layers < 16)
            Entry(onPart, "New part", kLoadOnNewPart);
        // An empty bankFile means the preset is a file of its own; only then can it be shown on
        // disk, uploaded, renamed or deleted.
        if (!clicked->bankFile[0])
        {
            menu->AddSeparator();
            Entry(menu, "Show file location on disk", kShowPresetOnDisk);
            menu->AddSeparator();
            Entry(menu, ("Upload " + name + " to Online Public Library").c_str(), kUploadPreset);
            Entry(menu, ("Rename " + name).c_str(), kRenamePreset);
            Entry(menu, ("Delete " + name).c_str(), kDeletePreset);
        }
        Entry(menu, "Set As Default Preset", kSetDefaultPreset);
    }
    else if (type == CT_MAIN_DIALOG && (index == 10 || index == 11 || index == 13))
    {
        Title(menu, Cut(parameter->GetName(), 63).c_str());
        menu->AddSeparator();
        const char* what = index == 10 ? "Category" : index == 11 ? "Style" : "Author";
        // Each list has two neighbouring ids for previous and next: 913 and 914 for the category,
        // 915 and 916 for the style, 917 and 918 for the author.
        const int first = index == 10 ? 913 : index == 11 ? 915 : 917;
        Entry(menu, (std::string("MIDI Learn: Prev ") + what).c_str(), first);
        Entry(menu, (std::string("MIDI Learn: Next ") + what).c_str(), first + 1);
        menu->AddSeparator();
        Entry(menu, "Clear browser filters", kClearBrowserFilters);
    }
    else if (type == CT_MAIN_DIALOG && index == 14)
    {
        // The bank tools need both a staff account and a selected bank; otherwise the menu has
        // just the entry that clears the filters.
        if (IsStaffAccount() && SelectedBank())
        {
            Title(menu, Cut(parameter->GetName(), 63).c_str());
            menu->AddSeparator();
            Entry(menu, "Extract presets", kExtractPresets);
            Entry(menu, "Extract presets for NKS", kExtractPresetsNks);
            menu->AddSeparator();
            Entry(menu, "Save bank for preview", kSaveBankForPreview);
            Entry(menu, "Convert to VL3 iOS Bank", kConvertIosBank);
            Entry(menu, "Convert to VL3 Player iOS Bank", kConvertPlayerIosBank);
            menu->AddSeparator();
        }
        Entry(menu, "Clear browser filters", kClearBrowserFilters);
    }
    else
        return false;
    CPoint p = where;
    menu->onMouseDown(p, CButtonState(kRButton));
    return true;
}

// ---- The Main Dialog's menu, upload, news and product controls ----------------------------

bool CVelmora3Editor::RunMenuOrProductOperation(int control, int kind, CBaseControl* sender)
{
    // True from this method means the event was used. Each control reacts either to clicks only or
    // to everything except clicks, so the other kind falls through as unused.
    const bool click = kind == SControlEvent::kClick;
    // The menus open at the control's lower left corner.
    CPoint corner;
    if (sender)
    {
        // A view's size is given in its parent's coordinates, so the parent converts the corner to
        // the frame's. Without a sender the corner stays at 0, 0.
        corner = CPoint(sender->getViewSize().left, sender->getViewSize().bottom);
        if (sender->getParentView())
            sender->getParentView()->localToFrame(corner);
    }
    switch (control)
    {
    case 2: return click && ShowBrowserOptionsMenu(corner, sender);
    case 4: return click && ShowPresetMenu(corner);
    case 72: return click && ShowHelpMenu(corner);
    case 16:
        if (!click)
            return false;
        ExecuteCommand(EditorCommand::kUploadPreset);
        return true;
    case 25:
        if (!click)
            return false;
        OpenNewsLink();
        return true;
    case 43:
    case 47:
    case 48:
    case 50:
        if (!click)
            return false;
        OnProductControl(control, sender);
        return true;
    // These controls work the other way round from the group above: a click is refused and any
    // other event kind is passed on to OnProductControl.
    case 41:
    case 52:
    case 54:
    case 55:
    case 56:
    case 65:
        if (click)
            return false;
        OnProductControl(control, sender);
        return true;
    default: return false;
    }
}
