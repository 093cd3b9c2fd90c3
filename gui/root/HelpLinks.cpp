// The maker's pages the editor opens in the desktop's browser: the help menu's links with their
// query (each value URL-encoded, never the whole address), the tutorial videos the help menu
// collected, and the news page of the selected news item.
#include <cstdio>
#include <cstring>
#include <string>

#include <algorithm>

#include "content/PresetBank.h"
#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "engine/MidiSynthEngine.h"
#include "engine/ProductMetadata.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "gui/controls/Listbox.h"
#include "gui/browser/ProductViews.h"
#include "gui/framework/ChunkEditors.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/EditorServices.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

using namespace VSTGUI;

namespace
{
// Opens the maker's web pages for help links, tutorial videos, news and audio demos, and runs the
// products page of the main dialog. LoadProducts fills m_products from the catalogue and both
// product lists from it in the same order, so a position in either list indexes m_products.
// SetCurrentProduct then shows one product, and DownloadCurrentProduct and OpenAudioDemo act on
// the product it stored. OnProductControl routes control changes to these methods. A refresh
// started by RefreshProducts takes effect only when PollProductRefreshes sees it finished and
// reloads. The catalogue is read between Lock and Unlock.
struct SHelpLink
{
    int link;
    const char* address;  // relative to the maker's site when it starts with "/"
    bool query;
};

// Rows with a query end in "?" or "&", because HelpLinkAddress appends "referrer=" directly to the
// address. A new row with query set must end the same way.
const SHelpLink kHelpLinks[] = {
    {3, "/contactus.aspx?categoryId=3&", true},
    {4, "/contactus.aspx?categoryId=8&", true},
    {5, "/velmora3.aspx?", true},
    {6, "https://www.facebook.com/groups/corvaneaudio", false},
    {7, "https://twitter.com/corvaneaudio", false},
    {8, "https://www.youtube.com/@corvaneaudio", false},
    {9, "https://soundcloud.com/corvaneaudio", false},
    {10, "https://apps.apple.com/app/velmora-3", false},
};

// Returns an empty string for null as well as for a value whose encoded form does not fit 64 bytes
// with its terminator, so the parameter then appears with no value. One escaped byte takes three
// characters, so a value well under 63 characters can already be too long.
std::string Encoded(const char* value)
{
    char out[64] = {};
    // A value that does not fit whole is left out rather than cut inside an escape.
    if (!UrlEncode(value ? value : "", out, sizeof(out)))
        return std::string();
    return out;
}
}  // namespace

// Builds the address from the table row with this number. Link 5, for example, becomes
// m_siteAddress, then "/velmora3.aspx?", then "referrer=", "&version=", "&format=" and
// "&osversion=" with their encoded values. Link 6 starts with "https" and is returned as it
// stands. A number without a row gives an empty string, on which OpenHelpLink opens nothing.
std::string CVelmora3Editor::HelpLinkAddress(int link) const
{
    for (const SHelpLink& row : kHelpLinks)
    {
        if (row.link != link)
            continue;
        std::string address = row.address[0] == '/' ? m_siteAddress + row.address : std::string(row.address);
        if (row.query)
        {
            // Zeroed first, so text the call leaves unfilled reads as empty. Only the system text
            // goes into the query.
            char system[64] = {}, program[64] = {}, module[64] = {}, host[64] = {}, version[64] = {};
            GetHostInfo(system, program, module, host, version, 63);
            address += "referrer=" + Encoded(GetOwnModuleName());
            address += "&version=" + Encoded(VELMORA_VERSION_TEXT);
            address += "&format=" + Encoded(GetHostFormatText());
            address += "&osversion=" + Encoded(system);
        }
        // The cut takes the end of the address, so an overlong one loses the system version first
        // and keeps the page and the leading parameters.
        if (address.size() > 1023)
            address.resize(1023);
        return address;
    }
    return std::string();
}

void CVelmora3Editor::OpenHelpLink(int link)
{
    const std::string address = HelpLinkAddress(link);
    if (!address.empty())
        OpenUrl(address.c_str());
}

void CVelmora3Editor::OpenTutorialVideo(int index)
{
    // The index counts from 0 in the order the links were collected; one outside the list opens
    // nothing.
    if (index >= 0 && index < int(m_tutorialLinks.size()))
        OpenUrl(m_tutorialLinks[size_t(index)].c_str());
}

// News id 42 gives m_siteAddress followed by "/gotonews.aspx?newsId=42&referrer=" and the encoded
// product name.
std::string CVelmora3Editor::NewsLinkAddress(int newsId) const
{
    std::string address = m_siteAddress + "/gotonews.aspx?newsId=" + Encoded(std::to_string(newsId).c_str()) +
                          "&referrer=" + Encoded("Velmora 3");
    if (address.size() > 1023)
        address.resize(1023);
    return address;
}

void CVelmora3Editor::OpenNewsLink()
{
    auto* list = dynamic_cast<CListbox*>(MainDialogControl(25));
    if (!list || list->GetSelectedIndex() < 0)
        return;
    // The item's data is the news id that LoadNews stored with the title, so the list's order does
    // not matter here.
    OpenUrl(NewsLinkAddress(int(list->GetItemData(list->GetSelectedIndex()))).c_str());
}

// The news list holds the catalogue's news once; its data is the news id the link opens.
void CVelmora3Editor::LoadNews()
{
    auto* list = dynamic_cast<CListbox*>(MainDialogControl(25));
    if (!list || list->GetItemCount() > 0)
        return;
    // Titles and ids are copied while the catalogue is locked, so the list is filled after the
    // unlock without touching catalogue items.
    std::vector<std::pair<std::string, int>> news;
    CProductCatalogue::Lock();
    if (CProductCatalogue* catalogue = GetProductCatalogue(false))
    {
        std::vector<CNewsItem*> items;
        catalogue->GetNewsItems(items);
        for (CNewsItem* item : items)
            news.emplace_back(item->GetTitle() ? item->GetTitle() : "", item->GetId());
    }
    CProductCatalogue::Unlock();
    for (const auto& [title, id] : news)
        list->AddItem(title.c_str(), intptr_t(id));
    list->invalid();
}

// ---- Products -------------------------------------------------------------------------------

namespace
{
// The numbers serve twice: as parameter indexes of the main dialog's node and as the control
// numbers given to MainDialogControl and OnProductControl. Changing one here moves both uses.
enum EProductControl
{
    kProductListMode = 41,
    kProductDescription = 42,
    kProductImages = 43,
    kProductPresetCount = 45,
    kProductAuthors = 46,
    kProductAction = 47,
    kProductDemos = 48,
    kProductReleaseDate = 49,
    kProductList = 50,
    kProductTags = 51,
    kProductTagFilter = 52,
    kProductName = 53,
    kProductType = 54,
    kProductOrder = 55,
    kProductRefresh = 56,
    kProductGeneration = 65,
};

// Does nothing when the node is null or the parameter is missing or not a string. Null text writes
// an empty string, so a product without that text does not keep showing the previous product's.
void SetText(CChunkInstance* main, int index, const char* text)
{
    if (auto* p = main ? dynamic_cast<CStringParameter*>(main->GetParameter(index)) : nullptr)
        p->SetValueFromText(text ? text : "", true);
}
}  // namespace

void CVelmora3Editor::LoadProducts()
{
    LogLine("Plugin editor load products", LOG_NORMAL);
    CChunkInstance* main = MainDialogNode();
    // -1 in the second setting marks settings that were never filled in; the defaults are then
    // written to the settings and to the parameters. Later loads keep what the user chose.
    if (m_productSettings[1] == -1)
    {
        const int defaults[4] = {0, 1, 0, 0};
        const int controls[4] = {kProductListMode, kProductType, kProductOrder, kProductGeneration};
        for (int i = 0; i < 4; ++i)
        {
            // Stored before the parameter is set, so a change report carrying the same value finds
            // nothing new in OnProductControl and starts no second load.
            m_productSettings[i] = defaults[i];
            if (CParameter* p = main ? main->GetParameter(controls[i]) : nullptr)
                p->SetValue(float(defaults[i]), true, false);
        }
    }
    m_products.clear();
    CProductCatalogue::Lock();
    if (CProductCatalogue* catalogue = GetProductCatalogue(false))
        catalogue->ListProducts(m_products, m_productTagFilter.c_str(), m_productSettings[0], m_productSettings[1],
                                m_productSettings[3], true);
    CProductCatalogue::Unlock();
    if (auto* list = dynamic_cast<CListbox*>(MainDialogControl(kProductList)))
    {
        // Both lists are emptied and refilled in the order of m_products. Skipping an entry in one
        // of them would make its positions point at the wrong product.
        list->RemoveAllItems();
        for (CProduct* product : m_products)
            list->AddItem(product->GetName() ? product->GetName() : "",
                          intptr_t(HashString(product->GetProductCode() ? product->GetProductCode() : "")));
    }
    if (auto* tiles = dynamic_cast<CProductListbox*>(MainDialogControl(kProductImages)))
    {
        tiles->RemoveAllItems();
        for (CProduct* product : m_products)
            tiles->AddProductItem(product->GetName() ? product->GetName() : "",
                                  int64_t(HashString(product->GetProductCode() ? product->GetProductCode() : "")),
                                  product);
        tiles->invalid();
    }
    // The desktop bundle is selected after each load when it is listed; otherwise position 0 is.
    // The selection made before the load is not kept.
    int current = 0;
    for (size_t i = 0; i < m_products.size(); ++i)
        if (m_products[i]->GetProductCode() && std::strcmp(m_products[i]->GetProductCode(), kDesktopBundleCode) == 0)
        {
            current = int(i);
            break;
        }
    SetCurrentProduct(current, nullptr);
}

void CVelmora3Editor::RefreshProducts(int flag)
{
    if (flag != 1)
        return;
    // Queued: the list shows what is on disk until the idle pass sees the download's end.
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    // While a refresh is held in m_productRefresh, further requests are ignored;
    // PollProductRefreshes clears it to let the next one start.
    if (engine && !m_productRefresh)
        m_productRefresh = engine->QueueProductMetadataRefresh(false);
}

void CVelmora3Editor::PollProductRefreshes()
{
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    if (CMidiSynthEngine::IsProductRefreshFinished(m_productRefresh))
    {
        // The member is cleared before LoadProducts runs, so the same refresh is not handled
        // twice, while the local pointer keeps its result readable below.
        const std::shared_ptr<SProductRefresh> refresh = std::move(m_productRefresh);
        m_productRefresh.reset();
        const bool taken = engine && engine->FinishProductMetadataRefresh(refresh);
        if (taken || refresh->result.load() == 2)
            LoadProducts();
    }
    // An open About dialog is polled from here too, separately from the products page's own
    // refresh.
    if (m_dialog && std::strcmp(m_dialog->GetDialogName(), "About Dialog") == 0)
        if (CChunkInstance* node = m_dialog->GetChunkInstance(true))
            if (auto* about = dynamic_cast<CAboutDialogEditor*>(EditorOf(node)))
                about->PollProductRefresh();
}

// Shows one product in all the fields of the page. The cause is the list the user clicked, or null
// when the change comes from LoadProducts and both lists need their selection set.
void CVelmora3Editor::SetCurrentProduct(int position, CView* cause)
{
    char line[80];
    std::snprintf(line, sizeof(line), "Plugin editor set current product: %d", position);
    LogLine(line, LOG_NORMAL);
    if (auto* demos = dynamic_cast<CListbox*>(MainDialogControl(kProductDemos)))
        demos->RemoveAllItems();
    // The demos are emptied and the chosen demo forgotten before the check for an empty product
    // list, so a filter that matches nothing leaves no demos of the previous product behind.
    m_audioDemo = -1;
    if (m_products.empty())
        return;
    // A position outside the list, such as -1 for no selection, falls back to the first product.
    if (position < 0 || position >= int(m_products.size()))
        position = 0;
    m_productPosition = position;
    const CProduct* product = m_products[size_t(position)];
    CChunkInstance* main = MainDialogNode();
    for (int index : {kProductImages, kProductList})
        if (CParameter* p = main ? main->GetParameter(index) : nullptr)
            p->SetValue(float(position), false, false);
    SetText(main, kProductTags, product->GetTags());
    SetText(main, kProductAuthors, product->GetAuthors());
    SetText(main, kProductName, product->GetName());
    SetText(main, kProductReleaseDate, product->GetReleaseDateText());
    for (int index : {kProductList, kProductImages})
        if (auto* list = dynamic_cast<IListBox*>(MainDialogControl(index)))
            if (dynamic_cast<CView*>(list) != cause)
                list->SetCurrentIndex(position);
    std::string description = product->GetDescription() ? product->GetDescription() : "";
    // The limit applies to the catalogue's own text; the message for products of kind 3 is added
    // afterwards and so is not cut here.
    if (description.size() > 1023)
        description.resize(1023);
    if (product->GetKind() == 3)
        if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
            if (const SResourceString* more = engine->FindResourceString("Velmora3BankDescriptionMessage"))
                description += more->GetName() ? more->GetName() : "";
    SetText(main, kProductDescription, description.c_str());
    // The presets installed for the product, else the number the catalogue gives; a product of
    // neither (the catalogue gives no count for the factory banks) reads no number, not 0.
    const CPresetBank* bank = product->GetPresetBank(GetPresetManager());
    const int presetCount = bank && bank->GetPresetCount() > 0 ? bank->GetPresetCount() : product->GetNumberOfPresets();
    SetText(main, kProductPresetCount, presetCount > 0 ? std::to_string(presetCount).c_str() : "");
    if (CBaseControl* action = MainDialogControl(kProductAction))
    {
        action->SetText(product->IsInstalled() ? "Installed" : "Download");
        // DownloadCurrentProduct reads this value back: it goes on only at 1, so an installed
        // product, shown with 2, starts no download.
        action->setValue(product->IsInstalled() ? 2.0f : 1.0f);
    }
    if (auto* demos = dynamic_cast<CListbox*>(MainDialogControl(kProductDemos)))
        for (int i = 0; i < product->GetAudioDemoCount(); ++i)
            if (const CAudioDemo* demo = product->GetAudioDemo(i))
                demos->AddItem(demo->name.Get() ? demo->name.Get() : "", i);
}

// The pointer comes from m_products, which LoadProducts replaces, so fetch it anew rather than
// keeping it across a reload.
const CProduct* CVelmora3Editor::GetCurrentProduct() const
{
    return m_productPosition >= 0 && m_productPosition < int(m_products.size()) ? m_products[size_t(m_productPosition)]
                                                                                  : nullptr;
}

// Returns the number of products queued, not of downloads, since one product can add two entries.
// A bundle of three with one member installed and one without presets queues one product: the
// result is 1, with one or two downloads.
int CVelmora3Editor::DownloadCurrentProduct()
{
    CBaseControl* action = MainDialogControl(kProductAction);
    const CProduct* product = GetCurrentProduct();
    // Without an action control the check on its value is skipped and the product alone decides.
    if (!product || (action && action->getValue() != 1.0f))
        return 0;
    LogLine("Plugin editor go to product buy download page", LOG_NORMAL);
    if (product->GetKind() != 3 || product->GetPlatform() > 2)
        return 0;
    std::vector<CProduct*> queue;
    if (product->IsBundle())
    {
        product->GetBundleProducts(queue, true);
        // Only bundle members are filtered for being installed or having no presets. A single
        // product is queued as it is, relying on the action control's value checked above.
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [](CProduct* p) {
                                       return !p || p->GetKind() != 3 || p->GetNumberOfPresets() < 1 ||
                                              p->IsInstalled();
                                   }),
                    queue.end());
    }
    else
        queue.push_back(const_cast<CProduct*>(product));
    CWebService* service = GetWebService();
    CPresetManager* presets = GetPresetManager();
    int queued = 0;
    std::vector<std::pair<std::string, bool>> downloads;
    for (CProduct* p : queue)
    {
        // A code from the downloaded catalogue becomes a download target only as a plain name.
        if (!service || !p->HasPlainProductCode())
            continue;
        // The flag tells the two downloads of one code apart: false for the product itself, true
        // for its NKS content.
        downloads.emplace_back(p->GetProductCode(), false);
        ++queued;
        // The NKS content too, unless the bank is installed with its NKS presets.
        char nks[1024] = {};
        p->GetNksPresetFolder(nks, sizeof(nks));
        CPresetBank* bank = presets ? p->GetPresetBank(presets) : nullptr;
        if (!(bank && nks[0] && FolderExists(nks)))
            downloads.emplace_back(p->GetProductCode(), true);
    }
    QueueExpansionDownloads(std::move(downloads));
    return queued;
}

void CVelmora3Editor::OpenAudioDemo()
{
    auto* demos = dynamic_cast<CListbox*>(MainDialogControl(kProductDemos));
    const CProduct* product = GetCurrentProduct();
    const int position = demos ? demos->GetSelectedIndex() : -1;
    if (!product || position < 0 || position >= product->GetAudioDemoCount())
        return;
    m_audioDemo = position;
    if (const CAudioDemo* demo = product->GetAudioDemo(position); demo && demo->url.Get())
        OpenUrl(demo->url.Get());
}

void CVelmora3Editor::OnProductControl(int control, CBaseControl* sender)
{
    // The parameter's value is preferred over the control's own; without a sender the value is 0.
    const int value = sender && sender->GetParameter() ? sender->GetParameter()->GetIntValue()
                                                       : (sender ? int(sender->getValue()) : 0);
    switch (control)
    {
    case kProductTagFilter: {
        std::string filter;
        CProductCatalogue::Lock();
        // Value 0 means no tag filter, and tags start at 1 in the control: value 3 reads catalogue
        // tag 2. The text is copied into the string before the unlock.
        if (CProductCatalogue* catalogue = GetProductCatalogue(false); catalogue && value > 0)
            if (const char* tag = catalogue->GetProductTag(value - 1))
                filter = tag;
        CProductCatalogue::Unlock();
        m_productTagFilter = filter.substr(0, 63);
        LoadProducts();
        break;
    }
    case kProductListMode:
    case kProductType:
    case kProductOrder:
    case kProductGeneration: {
        // These indexes must match the order of the controls array in LoadProducts, which sets the
        // same four settings.
        const int i = control == kProductListMode ? 0 : control == kProductType ? 1 : control == kProductOrder ? 2 : 3;
        // An unchanged value skips the reload, which would also move the selection back to the
        // default product.
        if (m_productSettings[i] != value)
        {
            m_productSettings[i] = value;
            LoadProducts();
        }
        break;
    }
    case kProductList:
    case kProductImages: {
        auto* list = dynamic_cast<IListBox*>(sender);
        SetCurrentProduct(list ? list->GetCurrentIndex() : value, sender);
        break;
    }
    case kProductAction: DownloadCurrentProduct(); break;
    case kProductDemos: OpenAudioDemo(); break;
    case kProductRefresh: RefreshProducts(value); break;
    default: break;
    }
}
