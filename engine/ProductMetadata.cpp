// Product knowledge of the engine: the catalogue refreshed from the maker's server at most once
// a day, whether the editor shows its About dialog, and the installations of the two earlier
// generations whose presets can be imported.
#include "engine/MidiSynthEngine.h"

#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "engine/EngineFolders.h"
#include "engine/EngineServices.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/ProductMetadata.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
constexpr int32_t kSecondsPerDay = 86400;

struct SSiblingNames
{
    const char* productId;        // folder in the user's Documents
    const char* locationsFile;    // its folder-locations file
    // Stands in for the root folder when the locations file names a plug-in folder.
    const char* applicationSupport;
    const char* installedLine;
    const char* metadataFile;     // in this product's "Resources"
    // The name under which the metadata is registered, also used to see whether it is already
    // loaded.
    const char* metadataSet;
};

// Indexed by generation minus one, as m_gen is; the two must keep the same order.
const SSiblingNames kSiblings[2] = {
    {"VelmoraOne", "VelmoraOneFolders.txt", "/Library/Application Support/Corvane Audio/VelmoraOne",
     "Velmora One is installed", "ParameterMetadata-VL1.xml", "VelmoraOne"},
    {"Velmora", "VelmoraFolders.txt", "/Library/Application Support/Corvane Audio/Velmora",
     "Velmora 2 is installed", "ParameterMetadata-VL2.xml", "Velmora"},
};

// The size is that of the whole buffer; one byte is held back for the terminator.
void JoinPath(char* dest, int size, const char* folder, const char* name)
{
    StrCopy(dest, folder, size - 1);
    StrAppend(dest, "/", size - 1);
    StrAppend(dest, name, size - 1);
}
}  // namespace

// Copies the root folder, or swaps a known plug-in folder for the sibling's data folder. The
// comparison is exact, so a trailing slash or a subfolder is copied unchanged, and a null root
// gives an empty text.
void ResolveSiblingRootFolder(int generation, const char* rootFolder, char* dest, int size)
{
    if (!dest || size <= 0)
        return;
    const char* folder = rootFolder ? rootFolder : "";
    // A sibling installed elsewhere may name its plug-in folder instead of its data folder.
    static const char* const kPluginFolders[] = {"/Library/Audio/Plug-Ins/VST", "/Library/Audio/Plug-Ins/VST3",
                                                 "/Library/Audio/Plug-Ins/Components"};
    // Any other generation skips the swap, which keeps the table index at 0 or 1.
    if (generation == 1 || generation == 2)
        for (const char* plugins : kPluginFolders)
            if (std::strcmp(folder, plugins) == 0)
                folder = kSiblings[generation - 1].applicationSupport;
    StrCopy(dest, folder, size - 1);
}

// ---- Catalogue refresh ----

namespace
{
// Where the products file the catalogue reads is kept.
void ProductsFilePath(char* path, size_t size)
{
    char folder[kMaxPath];
    GetFolderPath(folder, sizeof(folder), kFolderPublicFiles);
    JoinPath(path, size, folder, "VelmoraProducts.xml");
}
}  // namespace

// Downloads within the call, so the caller waits for it. True means that a new catalogue was
// fetched and loaded.
bool CMidiSynthEngine::RefreshProductMetadata(bool force)
{
    const int64_t now = int64_t(std::time(nullptr));
    // Whole days by integer division: 86399 seconds give 0 and 86400 give 1.
    const bool due = force || (now - int64_t(m_lastCatalogTime)) / kSecondsPerDay >= 1;
    char path[kMaxPath];
    ProductsFilePath(path, sizeof(path));
    CWebService* client = GetWebService();
    // A missing file is fetched even before a day has passed, provided there is a connection. Once
    // due, the download is tried without asking about the connection.
    if ((FileExists(path) || !client->IsConnectionAvailable()) && !due)
    {
        LogLine("Skip refreshing latest product metadata in AUv3", LOG_NORMAL);
        return false;
    }
    // The products file lives on the maker's web-service host.
    char url[1024];
    CProductCatalogue::GetProductsDownloadUrl(client->GetSettings().serviceAddress.c_str(), url, sizeof(url));
    LogLine("Engine needs to refresh latest product metadata", LOG_NORMAL);
    // The client moves the file into place only when the whole of it arrived.
    if (client->DownloadFile(url, path, nullptr, 0, kMaxProductsFileBytes) != 2)
        return false;
    LogLine("VelmoraProducts.xml file downloaded from web site", LOG_NORMAL);
    ReloadProductCatalogue();
    // Set only after success, so a failed download leaves the refresh due and a later call tries
    // again.
    m_lastCatalogTime = int32_t(now);
    m_settingsChanged = true;
    return true;
}

// The variant that does not wait: the caller polls the returned object and then hands it to
// FinishProductMetadataRefresh. Null means that no refresh was needed or that it could not be
// queued.
std::shared_ptr<SProductRefresh> CMidiSynthEngine::QueueProductMetadataRefresh(bool force)
{
    // While a download runs, every caller shares it, even one that passes force.
    if (m_productRefresh && !m_productRefresh->finished.load())
        return m_productRefresh;
    const int64_t now = int64_t(std::time(nullptr));
    const bool due = force || (now - int64_t(m_lastCatalogTime)) / kSecondsPerDay >= 1;
    char path[kMaxPath];
    ProductsFilePath(path, sizeof(path));
    CWebService* client = GetWebService();
    if (!client || ((FileExists(path) || !client->IsConnectionAvailable()) && !due))
    {
        LogLine("Skip refreshing latest product metadata in AUv3", LOG_NORMAL);
        return nullptr;
    }
    char url[1024];
    CProductCatalogue::GetProductsDownloadUrl(client->GetSettings().serviceAddress.c_str(), url, sizeof(url));
    LogLine("Engine needs to refresh latest product metadata", LOG_NORMAL);
    auto refresh = std::make_shared<SProductRefresh>();
    refresh->startedAt = now;
    // The worker's end holds the state, not the engine: it may come after every editor closed.
    const bool queued = client->QueueDownload(url, path, 0, kMaxProductsFileBytes, nullptr, [refresh](int result) {
        refresh->result.store(result);
        // Stored after the result, with release order. A thread that sees the flag through the
        // acquire load in IsProductRefreshFinished therefore also sees the result.
        refresh->finished.store(true, std::memory_order_release);
    });
    if (!queued)
        return nullptr;
    m_productRefresh = refresh;
    return refresh;
}

bool CMidiSynthEngine::IsProductRefreshFinished(const std::shared_ptr<SProductRefresh>& refresh)
{
    return refresh && refresh->finished.load(std::memory_order_acquire);
}

// Loads the new catalogue on the caller's thread rather than in the download's callback.
bool CMidiSynthEngine::FinishProductMetadataRefresh(const std::shared_ptr<SProductRefresh>& refresh)
{
    // Several callers may hold the same refresh; the first to arrive takes it and the others get
    // false.
    if (!IsProductRefreshFinished(refresh) || refresh->taken)
        return false;
    refresh->taken = true;
    // A newer refresh may have taken this one's place since it finished, and that one must stay
    // registered.
    if (m_productRefresh == refresh)
        m_productRefresh.reset();
    if (refresh->result.load() != 2)
        return false;
    LogLine("VelmoraProducts.xml file downloaded from web site", LOG_NORMAL);
    ReloadProductCatalogue();
    // The day counts from when the refresh was queued, not from when its result was taken.
    m_lastCatalogTime = int32_t(refresh->startedAt);
    m_settingsChanged = true;
    return true;
}

// ---- About dialog ----

bool CMidiSynthEngine::ShouldShowAboutDialog()
{
    // The absolute difference also covers a clock that was set back by more than a day. After the
    // dialog was due, both times are equal, so later calls in the same run show it again only for
    // changed news.
    if (std::llabs(int64_t(m_creationTime) - int64_t(m_lastAboutTime)) <= kSecondsPerDay)
    {
        if (!m_newsChanged)
            return false;
        CLockScope scope(CProductCatalogue::GetLock());
        m_newsIdAtStart = GetProductCatalogue(false) ? GetProductCatalogue(false)->GetLatestNewsId() : 0;
        // Cleared so that the same news brings the dialog up once.
        m_newsChanged = false;
    }
    m_settingsChanged = true;
    m_lastAboutTime = m_creationTime;
    return true;
}

// ---- Earlier generations ----

void CMidiSynthEngine::LookUpGen1Product()
{
    LookUpSiblingProduct(1);
}

void CMidiSynthEngine::LookUpGen2Product()
{
    LookUpSiblingProduct(2);
}

// The generation must be 1 or 2, since it indexes both tables unchecked.
void CMidiSynthEngine::LookUpSiblingProduct(int generation)
{
    const SSiblingNames& names = kSiblings[generation - 1];
    SSiblingProduct& sibling = m_gen[generation - 1];
    // Starting from a fresh record lets a repeated lookup forget a product that has since gone.
    // Each early return below leaves it marked as looked up but not installed.
    sibling = SSiblingProduct();
    sibling.lookupRan = true;
    if (generation == 1)
        LogLine("Looking for Velmora One installation", LOG_NORMAL);

    char documents[kMaxPath] = {};
    char productFolder[kMaxPath], path[kMaxPath];
    if (!GetDocumentsFolder(documents, sizeof(documents)) || !documents[0])
        return;
    JoinPath(productFolder, sizeof(productFolder), documents, names.productId);
    JoinPath(path, sizeof(path), productFolder, names.locationsFile);
    CSettingsFile locations("Velmora Folder Locations", path);
    if (locations.Read() != 0)
        return;
    char folder[512];
    ResolveSiblingRootFolder(generation, locations.GetString("RootFolder"), folder, sizeof(folder));
    // The locations file alone proves nothing; the folder it names must also pass as a product
    // root.
    if (!IsProductRootFolder(folder))
        return;
    StrCopy(sibling.folder, folder, 511);
    sibling.installed = true;

    LogLine(names.installedLine, LOG_NORMAL);
    char resources[kMaxPath], metadata[kMaxPath];
    GetFolderPath(resources, sizeof(resources), kFolderResources);
    JoinPath(metadata, sizeof(metadata), resources, names.metadataFile);
    // A set stays registered until the engine ends; a later lookup does not load it twice.
    if (!GetParameterMetadata(names.metadataSet))
    {
        if (FileExists(metadata))
            LoadParameterMetadata(metadata, GetEngineMetadataLists(), names.metadataSet);
        else
        {
            LogText("Could not find parameter metadata file: ", LOG_ERROR);
            LogLine(metadata, LOG_ERROR);
        }
    }
    // The instance lock is taken first and each tree's lock inside it, one tree at a time.
    CLockScope lock(m_instanceLock);
    for (CMidiSynthPlugin* instance : m_instances)
    {
        CMasterChunkInstance* root = instance ? instance->GetRoot() : nullptr;
        if (!root)
            continue;
        root->LockTree();
        // Existing importers are kept, so repeating the lookup only serves instances that lack
        // one.
        if (generation == 1 && !root->GetFirstGenerationImporter())
            root->CreateFirstGenerationImporter();
        else if (generation == 2 && !root->GetSecondGenerationImporter())
            root->CreateSecondGenerationImporter();
        root->UnlockTree();
    }
}

// The length excludes the terminator, so dest needs one byte more.
void CMidiSynthEngine::GetGen1ProductFolder(char* dest, int length) const
{
    if (dest && length >= 0)
        StrCopy(dest, m_gen[0].folder, length);
}

void CMidiSynthEngine::GetGen2ProductFolder(char* dest, int length) const
{
    if (dest && length >= 0)
        StrCopy(dest, m_gen[1].folder, length);
}
