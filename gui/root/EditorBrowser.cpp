// The preset browser's side of the editor root: the filters, the search and the list the
// browser shows, the filter lists it fills from the preset manager, the events of the preset
// list and the preset dropdown, the MIDI bank a program change chose, and the host the browser's
// views reach the editor through.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "content/MidiBank.h"
#include "content/PresetManager.h"
#include "content/WebService.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/StringList.h"
#include "foundation/Text.h"
#include "gui/browser/BrowserHost.h"
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/browser/PresetBrowserLabel.h"
#include "gui/browser/PresetListbox.h"
#include "gui/browser/ViewHandles.h"
#include "gui/controls/Labels.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TreeView.h"
#include "gui/framework/BaseControl.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Keeps the browser's filters in m_browser and rebuilds the views from them. A handler stores the
// new filter there and then calls InitPresetBrowser, which asks the preset manager for the
// matching presets and hands them to the dropdown and the listbox. InitFilterLists refills the
// choices offered, which is needed when the list kind or the product filter changes. Choosing a
// preset in either view goes on to the editor's load functions. CEditorBrowserHost lets the
// browser's views read the same state and pass load requests back to the editor.
constexpr int kPresetList = 0;
constexpr int kPresetDropdown = 1;
constexpr int kCategoryFilter = 10;
constexpr int kStyleFilter = 11;
constexpr int kAttributesFilter = 12;
constexpr int kAuthorFilter = 13;
constexpr int kBankFilter = 14;
constexpr int kSearchBox = 26;
constexpr int kHostParameterList = 75;
// The attribute editor's typed names for a new attribute and a new style.
constexpr int kNewAttributeText = 29;
constexpr int kNewStyleText = 31;

// The browser's host as the views see it: the editor root's browser, loads and ring.
class CEditorBrowserHost : public IPresetBrowserHost
{
public:
    // The host borrows the editor through a plain pointer, while the editor holds the host in
    // m_browserHost. It must therefore not be used once that editor is gone.
    explicit CEditorBrowserHost(CVelmora3Editor* editor) : m_editor(editor) {}
    int GetBrowserListKind() const override { return m_editor->GetBrowserState().listKind; }
    int GetBrowserProductFilter() const override { return m_editor->GetBrowserState().productFilter; }
    CPresetManager* GetBrowserPresetManager() const override { return m_editor->BrowserPresets(); }
    SPresetInfo* GetBrowserCurrentPreset() const override
    {
        CPresetManager* presets = m_editor->BrowserPresets();
        // An id of -1 means that no preset is current. It has to be tested before the cast, since
        // as an unsigned key it would turn into the largest 64-bit number. The search is made in
        // the list kind being shown.
        const int64_t id = m_editor->GetCurrentPresetId();
        return presets && id != -1 ? presets->FindPresetByKey(uint64_t(id), m_editor->GetBrowserState().listKind)
                                   : nullptr;
    }
    CMidiSynthPlugin* GetBrowserSynth() const override { return m_editor->GetSynthInstance(); }
    CProductCatalogue* GetBrowserCatalogue() const override { return GetProductCatalogue(false); }
    void LoadBrowserPresetFile(const char* path) override
    {
        m_editor->LoadPresetFromPath(path);
    }
    void LoadBrowserDefaultPreset() override { m_editor->LoadDefaultPreset(); }
    void RestoreBrowserNksContent() override { m_editor->RestoreNksContent(true); }
    CMessageQueue* GetBrowserViewRing() override { return m_editor->GetEditorQueue(); }

private:
    CVelmora3Editor* m_editor;
};

// A null view gives null, as dynamic_cast does, so the result of a lookup can be passed in
// untested.
template <typename T>
T* OfType(CView* view)
{
    return dynamic_cast<T*>(view);
}

// A filter control's text: a list's and a tree's selections, a label's text ("%" ended).
std::string ControlText(CBaseControl* control)
{
    // Lists, trees and labels build their own value text; another control gives its plain text.
    // The buffer starts zeroed, so a null control yields an empty string.
    char text[1024] = {};
    if (auto* list = dynamic_cast<CListbox*>(control))
        list->GetValueText(text, 1023);
    else if (auto* tree = dynamic_cast<CTreeView*>(control))
        tree->GetValueText(text, 1023);
    else if (auto* label = dynamic_cast<CLabelView*>(control))
        label->GetValueText(text, 1023);
    else if (control && control->GetText())
        StrCopy(text, control->GetText(), 1023);
    return text;
}

// Returns the buffer inside the state, so writing through the pointer changes the live filter. A
// control outside the five gives null, which OnBrowserFilterChanged tests for; ClearSearchFilters
// passes just these five and does not test.
char* FilterText(CVelmora3Editor::SBrowserState& state, int control)
{
    switch (control)
    {
    case kCategoryFilter: return state.category;
    case kStyleFilter: return state.style;
    case kAttributesFilter: return state.attributes;
    case kAuthorFilter: return state.author;
    case kBankFilter: return state.bank;
    default: return nullptr;
    }
}
}  // namespace

void CVelmora3Editor::EnsureBrowserHost()
{
    // SetCallbacks, LookUpControls and each browser operation come through here, so an existing
    // host ends the call and no second one is registered.
    if (m_browserHost)
        return;
    auto* host = new CEditorBrowserHost(this);
    RegisterBrowserHost(this, host);
    // Held as a pointer to void, so the editor's member does not depend on the host class, which
    // is local to this file. The deleter casts back to the real type before deleting.
    m_browserHost = std::shared_ptr<void>(host, [](void* p) {
        auto* h = static_cast<CEditorBrowserHost*>(p);
        // The ring goes with the editor: no download may post on it after this.
        browserviews::WithdrawRing(h->GetBrowserViewRing());
        // The order matters. Withdrawing the ring asks the host, and through it the editor, for
        // the queue, so both must still be alive at that point. Deleting comes last because
        // unregistering still takes the pointer.
        UnregisterBrowserHost(h);
        delete h;
    });
}

CPresetManager* CVelmora3Editor::BrowserPresets() const
{
    // A manager set in m_browserPresets takes precedence over the one from GetPresetManager.
    // Callers test the result for null.
    return m_browserPresets ? m_browserPresets : GetPresetManager();
}

bool CVelmora3Editor::HandleBrowserViewMessage(const SQueueMessage& message)
{
    return browserviews::HandleRingMessage(message);
}

// ---- Filter lists ----------------------------------------------------------------------------

namespace
{
// The label of a filter (a CPresetBrowserLabelView with the filter's id) and its list.
CBaseControl* FilterLabel(CBaseEditor* main, int control)
{
    // A label and its list share one control number, so the class name in the lookup is what tells
    // them apart.
    return main ? dynamic_cast<CBaseControl*>(main->FindControl(control, "CPresetBrowserLabelView")) : nullptr;
}

// Fills a list with "(All)" and the texts the product filter admits, and selects the filter text.
void FillFilterList(CListbox* list, CMyStringList* values, int productFilter, const char* filter)
{
    // "(All)" is entry 0 with data 0 and is selected at once, so it stays selected when the filter
    // text is not among the values.
    list->RemoveAllItems();
    list->AddItem("(All)", 0);
    list->SetSelectedItem(0);
    std::vector<const char*> texts;
    if (values)
        values->CollectTexts(texts, productFilter, productFilter == 0);
    // Data numbers start at 1, after the 0 of "(All)": two texts give entries 0, 1 and 2 with the
    // same numbers as data.
    for (size_t i = 0; i < texts.size(); ++i)
        list->AddItem(texts[i], intptr_t(i + 1));
    // The comparison is exact, including upper and lower case, and the first match ends the loop,
    // so a duplicate further down cannot move the selection.
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (const SListboxItem* item = list->GetItem(i); item && std::strcmp(item->text, filter) == 0)
        {
            list->SetSelectedItem(i);
            break;
        }
    list->invalid();
}
}  // namespace

void CVelmora3Editor::InitCategoryFilter()
{
    LogLine("Plugin editor initialize browser category filter", LOG_NORMAL);
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    // The label is set before the tree is looked for, so a skin without the tree still shows the
    // current category.
    if (CBaseControl* label = FilterLabel(editor, kCategoryFilter))
        label->SetText(m_browser.category);
    auto* tree = editor ? OfType<CTreeView>(editor->FindControl(kCategoryFilter, "CTreeView")) : nullptr;
    CPresetManager* presets = BrowserPresets();
    if (!tree || !presets)
        return;
    tree->Clear();
    tree->AddNode("(All)", 0, nullptr);
    tree->SelectPath("(All)");
    tree->AddNodes(presets->GetCategoryList(m_browser.listKind), m_browser.productFilter);
    // The stored category is selected after AddNodes, since its path is not in the cleared tree
    // before that. Until then "(All)" is the selection.
    tree->SelectPath(m_browser.category);
    tree->invalid();
}

void CVelmora3Editor::InitStyleFilter()
{
    LogLine("Plugin editor initialize browser style filter", LOG_NORMAL);
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    if (CBaseControl* label = FilterLabel(editor, kStyleFilter))
        label->SetText(m_browser.style);
    CPresetManager* presets = BrowserPresets();
    // Without a preset manager the values are null, and FillFilterList then leaves "(All)" as the
    // one entry instead of keeping an old list.
    if (auto* list = editor ? OfType<CListbox>(editor->FindControl(kStyleFilter, "CListbox")) : nullptr)
        FillFilterList(list, presets ? presets->GetStyleList(m_browser.listKind) : nullptr, m_browser.productFilter,
                       m_browser.style);
}

void CVelmora3Editor::InitAttributesFilter()
{
    LogLine("Plugin editor initialize browser attributes filter", LOG_NORMAL);
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    if (CBaseControl* label = FilterLabel(editor, kAttributesFilter))
        label->SetText(m_browser.attributes);
    CPresetManager* presets = BrowserPresets();
    // The stored attributes are compared as one whole text, so an entry is selected again only
    // when the filter equals that entry exactly.
    if (auto* list = editor ? OfType<CListbox>(editor->FindControl(kAttributesFilter, "CListbox")) : nullptr)
        FillFilterList(list, presets ? presets->GetAttributeList(m_browser.listKind) : nullptr,
                       m_browser.productFilter, m_browser.attributes);
}

void CVelmora3Editor::InitAuthorFilter()
{
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    if (CBaseControl* label = FilterLabel(editor, kAuthorFilter))
        label->SetText(m_browser.author);
    CPresetManager* presets = BrowserPresets();
    if (auto* list = editor ? OfType<CListbox>(editor->FindControl(kAuthorFilter, "CListbox")) : nullptr)
        FillFilterList(list, presets ? presets->GetAuthorList(m_browser.listKind) : nullptr, m_browser.productFilter,
                       m_browser.author);
}

void CVelmora3Editor::InitBankFilter()
{
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    CView* view = editor ? editor->FindControl(kBankFilter, "CListbox") : nullptr;
    auto* list = OfType<CListbox>(view);
    CPresetManager* presets = BrowserPresets();
    // Unlike the style, attribute and author lists, the bank list keeps its old entries when there
    // is no manager, because the lines below call the manager directly.
    if (!list || !presets)
        return;
    LogLine("Plugin editor initialize browser bank filter", LOG_NORMAL);
    std::vector<const char*> names;
    if (CMyStringList* banks = presets->GetBankList(m_browser.listKind))
        banks->CollectTexts(names, m_browser.productFilter, m_browser.productFilter == 0);
    list->RemoveAllItems();
    list->AddItem("(All)", 0);
    list->SetSelectedItem(0);
    auto* bankList = dynamic_cast<CBankListbox*>(list);
    for (size_t i = 0; i < names.size(); ++i)
    {
        // The bank's record goes along when the view is a CBankListbox and the list kind is not 1,
        // the online presets. In the other cases a plain name is added, with the same data
        // numbers.
        if (bankList && m_browser.listKind != 1)
            bankList->AddBankItem(names[i], int64_t(i + 1), presets->FindBank(names[i], nullptr));
        else
            list->AddItem(names[i], intptr_t(i + 1));
    }
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (const SListboxItem* item = list->GetItem(i); item && std::strcmp(item->text, m_browser.bank) == 0)
        {
            list->SetSelectedItem(i);
            break;
        }
    list->invalid();
}

// Refills the choices but does not filter the presets again, so callers pair it with
// InitPresetBrowser. The lists are built from listKind and productFilter, which must be set before
// the call.
void CVelmora3Editor::InitFilterLists()
{
    InitAuthorFilter();
    InitStyleFilter();
    InitAttributesFilter();
    InitCategoryFilter();
    InitBankFilter();
}

void CVelmora3Editor::InitPresetBrowser()
{
    LogLine("Plugin editor initialize preset browser", LOG_NORMAL);
    if (CBaseControl* box = MainDialogControl(kSearchBox))
        box->SetText(m_browser.search);
    CPresetManager* presets = BrowserPresets();
    // Cleared even when there is no manager. The loop further down calls presets without a test
    // and relies on the list being empty in that case.
    m_browser.list.clear();
    if (presets)
        presets->FilterPresets(m_browser.list, m_browser.category, m_browser.style, m_browser.attributes,
                               m_browser.author, m_browser.bank, m_browser.search, m_browser.listKind,
                               m_browser.dateFilter, m_browser.productFilter, m_browser.favouritesOnly,
                               m_browser.hiddenPresets);
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    if (auto* dropdown = editor ? OfType<CPresetBrowserDropdown>(editor->FindControl(kPresetDropdown,
                                                                                     "CPresetBrowserDropdown"))
                                : nullptr)
        dropdown->SetPresetList(m_browser.list);
    auto* list = editor ? OfType<CPresetListbox>(editor->FindControl(kPresetList, "CPresetListbox")) : nullptr;
    // The dropdown has its presets by now, so a skin without the listbox still gets a current
    // dropdown.
    if (!list)
        return;
    list->RemoveAllItems();
    list->invalid();
    char path[512];
    for (SPresetInfo* info : m_browser.list)
    {
        if (!info)
            continue;
        // Only the returned flag is used; path is scratch space shared by all rounds of the loop.
        const bool preview = presets->GetPresetPreviewFile(info, path, 511);
        list->AddPresetItem(info->name, info->key, info->favourite, info->visible, preview);
    }
    if (m_currentPresetId != -1)
    {
        int found = -1;
        for (int i = 0; i < list->GetItemCount() && found < 0; ++i)
            if (int64_t(list->GetItemData(i)) == m_currentPresetId)
                found = i;
        // When the filters leave out the current preset, found is still -1, and that value is what
        // the list gets, so no other row is marked in its place.
        list->SetSelectedItem(found);
    }
    list->invalid();
}

// ---- Filter controls -------------------------------------------------------------------------

void CVelmora3Editor::OnBrowserFilterChanged(int control, CBaseControl* sender)
{
    // The pointer leads into m_browser, so the copy further down changes the live state. A control
    // without a text filter, or a null sender, ends the call before anything is touched.
    char* filter = FilterText(m_browser, control);
    if (!filter || !sender)
        return;
    std::string text = ControlText(sender);
    if (text.size() > 1023)
        text.resize(1023);
    if (CParameter* parameter = sender->GetParameter(); parameter && parameter->GetType() == PT_STRING)
        static_cast<CStringParameter*>(parameter)->SetValueFromText(text.c_str(), false);
    // An event that repeats the current filter stops here and costs no new search. The parameter
    // is written before this test, so it is brought into line even then.
    if (text == filter)
        return;
    StrCopy(filter, text.c_str(), 63);
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    CBaseControl* label = FilterLabel(editor, control);
    if (label && label != sender)
        label->SetText(filter);
    // The text travels both ways. A change made in the list reaches the label above; a change made
    // at the label is carried here to the view with the same number, a tree for the category and a
    // listbox for the others.
    if (dynamic_cast<CPresetBrowserLabelView*>(sender))
    {
        CView* list = editor ? editor->FindControl(control, control == kCategoryFilter ? "CTreeView" : "CListbox")
                             : nullptr;
        if (auto* target = dynamic_cast<CBaseControl*>(list); target && target != sender)
        {
            target->SetText(filter);
            target->invalid();
        }
    }
    InitPresetBrowser();
}

void CVelmora3Editor::OnBrowserBankFilterChanged(CBaseControl* sender)
{
    auto* list = dynamic_cast<CListbox*>(sender);
    const SListboxItem* item = list ? list->GetItem(list->GetSelectedIndex()) : nullptr;
    // When no item is found, or the sender is not a listbox, the filter falls back to "(All)".
    // There is no test against the old bank, so each such event filters the presets again.
    StrCopy(m_browser.bank, item ? item->text : "(All)", 1023);
    if (CParameter* parameter = sender ? sender->GetParameter() : nullptr; parameter && parameter->GetType() == PT_STRING)
        static_cast<CStringParameter*>(parameter)->SetValueFromText(m_browser.bank, false);
    InitPresetBrowser();
}

void CVelmora3Editor::SetBrowserSearchText(const char* text)
{
    LogLine("Plugin editor search preset", LOG_NORMAL);
    // A null text counts as an empty search. At most 31 characters are kept, and InitPresetBrowser
    // writes the kept text back to the search box.
    StrCopy(m_browser.search, text ? text : "", 31);
    InitPresetBrowser();
}

void CVelmora3Editor::SetBrowserProductFilter(int value)
{
    if (value == m_browser.productFilter)
        return;
    char line[64];
    std::snprintf(line, sizeof(line), "Plugin editor set product filter: %d", value);
    LogLine(line, LOG_NORMAL);
    m_browser.productFilter = value;
    // The filter lists are rebuilt as well, since the product filter decides which texts they
    // offer. The new value must be stored before this, because the Init functions read it from
    // m_browser.
    InitFilterLists();
    InitPresetBrowser();
}

void CVelmora3Editor::SetBrowserDateFilter(int value)
{
    if (value == m_browser.dateFilter)
        return;
    char line[64];
    std::snprintf(line, sizeof(line), "Plugin editor set date filter: %d", value);
    LogLine(line, LOG_NORMAL);
    m_browser.dateFilter = value;
    // The date filter is passed to FilterPresets alone, so the filter lists can stay as they are.
    InitPresetBrowser();
}

void CVelmora3Editor::SetBrowserListKind(int value)
{
    if (value == m_browser.listKind)
        return;
    static const char* const kLines[3] = {"Plugin editor show local presets", "Plugin editor show online presets",
                                          "Plugin editor show preview presets"};
    // The range test protects the array of log lines; the value itself is stored below whatever it
    // is.
    if (value >= 0 && value <= 2)
        LogLine(kLines[value], LOG_NORMAL);
    m_browser.listKind = value;
    CPresetManager* presets = BrowserPresets();
    CWebService* client = GetWebService();
    // A download starts only when no online presets are held and the web service has no jobs.
    // Switching back and forth while a job is counted therefore asks for nothing more.
    if (value == 1 && presets && presets->GetOnlinePresetCount() == 0 && client && client->GetJobCount() == 0)
        DownloadOnlineLibraryPresets();
    // Without a frame there are no views to fill, but the new kind is already stored.
    // LookUpControls runs the same two rebuilds when the controls are looked up.
    if (!m_rootFrame)
        return;
    InitFilterLists();
    InitPresetBrowser();
    if (value == 2 && !m_previewBanksRestored)
    {
        // Set before the call, so that a call leading back here does not restore a second time.
        // The flag is not cleared in this function, so a later switch to kind 2 skips the step.
        m_previewBanksRestored = true;
        RestoreNksContentForBanks(false);
    }
}

void CVelmora3Editor::ClearSearchFilters()
{
    LogLine("Plugin editor clear search filters", LOG_NORMAL);
    if (CChunkInstance* main = MainDialog())
    {
        // Parameters come first, then m_browser, then the views. The type test keeps text away
        // from a parameter that does not hold a string.
        for (int index : {kCategoryFilter, kStyleFilter, kAttributesFilter, kAuthorFilter, kBankFilter})
            if (CParameter* p = main->GetParameter(index); p && p->GetType() == PT_STRING)
                SetParameterText(p, "(All)");
        if (CParameter* p = main->GetParameter(kSearchBox); p && p->GetType() == PT_STRING)
            SetParameterText(p, "");
        // The two switches and the product and date filters go back to 0. Here the type test is
        // the other way round, as these must take a number.
        for (int index : {85, 86, 76, 102})
            if (CParameter* p = main->GetParameter(index); p && p->GetType() != PT_STRING)
                SetParameterValue(p, 0.0f);
    }
    // The state is reset directly too, so the result does not depend on the parameter writes
    // raising events or on the Main Dialog being there.
    for (int control : {kCategoryFilter, kStyleFilter, kAttributesFilter, kAuthorFilter, kBankFilter})
        StrCopy(FilterText(m_browser, control), "(All)", 63);
    m_browser.search[0] = 0;
    m_browser.productFilter = 0;
    m_browser.dateFilter = 0;
    m_browser.favouritesOnly = false;
    m_browser.hiddenPresets = false;
    if (CBaseControl* box = MainDialogControl(kSearchBox))
        box->SetText("");
    InitAttributesFilter();
    InitAuthorFilter();
    InitBankFilter();
    InitCategoryFilter();
    InitStyleFilter();
    // Filtering comes last, when the filters hold their reset values and the lists have been
    // refilled.
    InitPresetBrowser();
}

void CVelmora3Editor::InitHostParameterList()
{
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    auto* list = editor ? OfType<CListbox>(editor->FindControl(kHostParameterList, "CListbox")) : nullptr;
    if (!list)
        return;
    LogLine("Plugin editor initialize preset host parameters listbox", LOG_NORMAL);
    list->RemoveAllItems();
    // The item's data is the slot number, 0 to 63. RefreshHostParameterItem uses it to find the
    // slot again, independent of the row.
    for (int i = 0; i < 64; ++i)
    {
        char name[64] = {};
        HostParameterItemText(i, name);
        list->AddItem(name, i);
    }
    list->invalid();
}

void CVelmora3Editor::HostParameterItemText(int index, char* out) const
{
    // The first sixteen slots are named; the others show what they are assigned to.
    out[0] = 0;
    // A missing preset or an index outside 0 to 63 gives null and leaves the text empty. Slot 15
    // shows its own name, slot 16 its target's display name or "(Unassigned)". Up to 31 characters
    // are asked for, so the caller's buffer needs at least 32 bytes.
    CHostParameter* host = m_preset && index >= 0 && index < 64 ? m_preset->GetHostParameter(index) : nullptr;
    if (host && index >= 16)
    {
        if (host->GetTarget())
            host->GetDisplayName(out, 31);
        else
            StrCopy(out, "(Unassigned)", 31);
    }
    else if (host)
        StrCopy(out, host->GetName(), 31);
}

void CVelmora3Editor::RefreshHostParameterItem(CBaseControl* sender, void* data)
{
    // The list's item events carry its own click record; an item's text is the slot's, whatever
    // was typed over it.
    auto* list = dynamic_cast<CListbox*>(sender);
    // Comparing the pointer with the list's own record proves what the data is before the cast
    // below; data from elsewhere is ignored.
    if (!list || !data || data != &list->GetClickRecord())
        return;
    auto* click = static_cast<SListboxClick*>(data);
    if (click->data < 0 || click->data >= 64)
        return;
    char text[64] = {};
    HostParameterItemText(int(click->data), text);
    // The text goes into the click record as well as into the list, so both show the slot's text
    // and not what was typed.
    StrCopy(click->text, text, 63);
    // The record carries a row and a slot number, and each has its own range check, as one can be
    // valid without the other.
    if (click->index >= 0 && click->index < list->GetItemCount())
        list->SetItem(click->index, text, click->data);
    list->invalid();
}

// ---- The preset list and the preset dropdown -------------------------------------------------

void CVelmora3Editor::OnPresetListEvent(CBaseControl* sender, void* data)
{
    auto* list = dynamic_cast<CPresetListbox*>(sender);
    if (!list)
        return;
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    // Data means that a mark changed, not that a preset was chosen. Returning inside this branch
    // keeps a click on a star from loading the preset.
    if (data)
    {
        // A favourite or hidden mark changed in the list: the dropdown shows the same star.
        if (auto* dropdown = editor ? OfType<CPresetBrowserDropdown>(editor->FindControl(kPresetDropdown,
                                                                                         "CPresetBrowserDropdown"))
                                    : nullptr)
            dropdown->invalid();
        return;
    }
    LoadPresetAtIndex(list->GetSelectedIndex());
}

void CVelmora3Editor::OnBrowserDropdownChanged(CBaseControl* sender)
{
    auto* dropdown = dynamic_cast<CPresetBrowserDropdown*>(sender);
    if (!dropdown)
        return;
    // The dropdown reports -1 for a fresh preset. The current preset is cleared before InitPreset,
    // so the old one no longer counts as current. The exact comparison works because a float holds
    // -1 precisely.
    if (dropdown->getValue() == -1.0f)
    {
        LogLine("Plugin editor init preset from preset dropdown", LOG_NORMAL);
        SetCurrentPreset(nullptr);
        InitPreset();
        return;
    }
    LogLine("Plugin editor load preset from preset dropdown", LOG_NORMAL);
    // Set first, because LoadCurrentPreset takes no argument and works from the current preset.
    SetCurrentPreset(dropdown->GetCurrentPreset());
    LoadCurrentPreset();
}

void CVelmora3Editor::OnBrowserDropdownFavourite(CBaseControl*, void* data)
{
    // The cast is unchecked, so the event's data must be a preset record or null.
    auto* info = static_cast<SPresetInfo*>(data);
    CChunkInstance* main = MainDialog();
    CBaseEditor* editor = main ? EditorOf(main) : nullptr;
    auto* list = editor ? OfType<CPresetListbox>(editor->FindControl(kPresetList, "CPresetListbox")) : nullptr;
    if (!info || !list)
        return;
    // Rows are matched by key and not by position, and the loop runs on after a match, so each row
    // with that key gets the mark.
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (uint64_t(list->GetItemData(i)) == info->key)
            list->SetItemFavourite(i, info->favourite);
}

void CVelmora3Editor::AssignBrowserListToMidiBank(int bank)
{
    CPresetManager* presets = BrowserPresets();
    // Bank numbers run from 0 to 127. For 128, or without a manager, nothing is assigned and
    // m_browser.midiBank keeps its old value.
    if (!presets || bank < 0 || bank >= 128)
        return;
    presets->AssignPresetsToMidiBank(m_browser.list, m_browser.category, m_browser.style, m_browser.attributes,
                                     m_browser.author, m_browser.bank, bank);
    m_browser.midiBank = bank;
}

void CVelmora3Editor::SyncMidiBankFilters(int bank, int program)
{
    CPresetManager* presets = BrowserPresets();
    CMidiBank* record = presets ? presets->GetMidiBank(bank) : nullptr;
    // A bank without a record leaves the browser's filters as they are.
    if (!record)
        return;
    char line[96];
    std::snprintf(line, sizeof(line), "Editor loading MIDI program: %d in bank: %d", program, bank);
    LogLine(line, LOG_NORMAL);
    // The bank's first three filters (bank, author, style) take the browser's places; its
    // category is compared with the browser's.
    bool changed = false;
    // The first pointer of each pair is a buffer inside m_browser, so the copy in the loop changes
    // the live filter. The second is the text the bank's record holds.
    const std::pair<char*, const char*> pairs[] = {{m_browser.bank, record->GetBankFilter()},
                                                   {m_browser.author, record->GetAuthorFilter()},
                                                   {m_browser.style, record->GetStyleFilter()}};
    for (const auto& pair : pairs)
        if (std::strcmp(pair.first, pair.second) != 0)
        {
            StrCopy(pair.first, pair.second, 1023);
            changed = true;
        }
    if (std::strcmp(m_browser.category, record->GetCategoryFilter()) != 0)
    {
        StrCopy(m_browser.category, record->GetCategoryFilter(), 1023);
        m_browser.search[0] = 0;
    }
    else
    {
        m_browser.search[0] = 0;
        if (!changed)
            return;
    }
    // Without a frame the function ends here with the filters already stored, and just the
    // rebuilding of the views is left out.
    if (!m_rootFrame)
        return;
    InitFilterLists();
    InitPresetBrowser();
}

// ---- The attribute editor ---------------------------------------------------------------------

bool CVelmora3Editor::ApplyPresetAttributes()
{
    if (!m_preset || !m_synth)
        return false;
    std::string category, style, attributes, bank;
    m_synth->LockPresetTree();
    m_preset->AssignAutomaticAttributes();
    // The texts are copied into strings while the tree is locked, with null taken as empty. The
    // views are updated after the unlock from these copies, so the preset's own pointers are not
    // used once the lock is gone.
    category = m_preset->GetCategories(false) ? m_preset->GetCategories(false) : "";
    style = m_preset->GetCategories(true) ? m_preset->GetCategories(true) : "";
    attributes = m_preset->GetAttributes() ? m_preset->GetAttributes() : "";
    bank = m_preset->GetBank() ? m_preset->GetBank() : "";
    m_synth->UnlockPresetTree();
    // The attribute editor shows what the preset now holds.
    const std::pair<int, const std::string*> shown[] = {{73, &category}, {75, &attributes}, {74, &style}, {76, &bank}};
    // Numbers 73, 74 and 75 are the category, style and attribute controls that LookUpControls
    // fills. A control that is not found is skipped and the others are still updated.
    for (const auto& [control, text] : shown)
        if (auto* view = dynamic_cast<CBaseControl*>(FindControl(control)))
        {
            view->SetText(text->c_str());
            view->invalid();
        }
    m_synth->LockPresetTree();
    // This step works on the preset again and so takes the lock again. Its result is the return
    // value; false is also returned when there is no preset or no synth.
    const bool fromName = m_preset->AssignCategoriesFromName();
    m_synth->UnlockPresetTree();
    return fromName;
}

void CVelmora3Editor::AddAttributeEditorName(bool style)
{
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    CChunkInstance* main = MainDialog();
    CParameter* typed = main ? main->GetParameter(style ? kNewStyleText : kNewAttributeText) : nullptr;
    char text[65] = {};
    // A parameter that is missing or not a string leaves the text empty, and the test below then
    // ends the call, so no nameless entry is added.
    if (typed && typed->GetType() == PT_STRING)
        StrCopy(text, static_cast<CStringParameter*>(typed)->GetText(), 64);
    const char* name = TrimText(text);
    if (!engine || !name || !name[0])
        return;
    // When the engine does not take the name, the call ends before the settings are saved or the
    // list is refilled.
    if (!(style ? engine->AddPresetStyle(name) : engine->AddPresetAttribute(name)))
        return;
    // Saved before the listbox is looked for, so the new name is kept even when no such list is
    // present.
    engine->SaveSettings();
    CMyStringList& names = style ? engine->GetPresetStyles() : engine->GetPresetAttributes();
    auto* list = dynamic_cast<CListbox*>(FindControl(style ? 74 : 75));
    if (!list)
        return;
    LogLine(style ? "Plugin editor initialize preset style listbox" : "Plugin editor initialize preset attributes listbox",
            LOG_NORMAL);
    // The list is emptied and filled from the engine's names, not extended by one entry, so it
    // matches what the engine now holds.
    list->RemoveAllItems();
    list->AddItems(&names, 0);
    list->invalid();
}
