// The product catalogue: the maker's products with their demos, links and link tags, the news
// items, and the product tags, read from the products file "VelmoraProducts.xml".
#pragma once

#include <memory>
#include <string>
#include <vector>

class CLock;
class CPresetBank;
class CPresetManager;
namespace tinyxml2
{
class XMLElement;
}

// Fixed product codes and addresses of our own products.
constexpr const char kDesktopBundleCode[] = "VL3-ALL";
constexpr const char kMobileBundleCode[] = "VL3M-ALL";
constexpr const char kFactoryProductCodeGen3[] = "VL3";
constexpr const char kFactoryProductCodeGen2[] = "VL2";
constexpr const char kFactoryProductCodeGen1[] = "VL1";
constexpr const char* const kMobileFactoryProductCodes[] = {"VL3M", "VL2M", "VL1M", "VL3M-FX"};
constexpr const char* const kMobileFamilyPrefixes[] = {"VL3M-", "VL2M-", "VL1M-"};
constexpr const char kProductImageBaseAddress[] = "https://content.velmora.invalid/images/";

// A text read from an attribute: absent (null) or a copy of the value.
class CProductText
{
public:
    void Set(const char* text);
    const char* Get() const { return m_present ? m_text.c_str() : nullptr; }
    bool IsEmpty() const { return !m_present || m_text.empty(); }

private:
    std::string m_text;
    bool m_present = false;
};

class CProduct;

struct CAudioDemo
{
    CProductText name, description, authors, styles, url;
};

struct CProductLink
{
    CProduct* owner = nullptr;
    int linkId = 0;
    CProductText url, linkType, description, author;
};

// One link tag: a named place in one of the product's links (a moment of a video tutorial).
struct SProductLink
{
    CProduct* owner = nullptr;
    CProductLink* link = nullptr;
    int linkId = 0;
    int tagId = 0;
    CProductText tagDescription, tagName, anchorUrl;
};
using CProductLinkTag = SProductLink;

class CProductCatalogue;

// True when the code can name a folder, a file or the last part of an address: not empty, no
// separators, no "." or "..", no control characters.
bool IsPlainProductCode(const char* code);

class CProduct
{
public:
    explicit CProduct(const tinyxml2::XMLElement* element, CProductCatalogue* catalogue = nullptr);
    CProduct(const CProduct&) = delete;
    CProduct& operator=(const CProduct&) = delete;

    const char* GetName() const { return m_name.Get(); }
    const char* GetFileName() const { return m_fileName.Get(); }
    const char* GetDescription() const { return m_description.Get(); }
    const char* GetAuthors() const { return m_authors.Get(); }
    const char* GetTags() const { return m_tags.Get(); }
    const char* GetProductGroups() const { return m_productGroups.Get(); }
    const char* GetProductCode() const { return m_productCode.Get(); }
    const char* GetEqualProductCodes() const { return m_equalProductCodes.Get(); }
    const char* GetRelatedProduct() const { return m_relatedProduct.Get(); }
    const char* GetBundleContents() const { return m_bundleContents.Get(); }
    const char* GetImageLink() const { return m_imageLink.Get(); }
    const char* GetPageLink() const { return m_pageLink.Get(); }
    const char* GetDownloadLink() const { return m_downloadLink.Get(); }
    const char* GetSoundCloudLink() const { return m_soundCloudLink.Get(); }
    const char* GetReleaseDateText() const { return m_releaseDateText.Get(); }
    int GetReleaseDate() const { return m_releaseDate; }
    int GetNumberOfPresets() const { return m_numberOfPresets; }
    int GetPlatform() const { return m_platform; }
    int GetKind() const { return m_kind; }
    int GetAudioDemoCount() const { return int(m_audioDemos.size()); }
    const CAudioDemo* GetAudioDemo(int index) const;
    int GetLinkCount() const { return int(m_links.size()); }
    const CProductLink* GetLink(int index) const;
    int GetLinkTagCount() const { return int(m_linkTags.size()); }
    const CProductLinkTag* GetLinkTag(int index) const;
    void CopyDescription(char* buffer, int size) const;

    bool IsObsolete() const { return m_obsolete; }
    bool IsBundle() const { return m_isBundle; }
    bool IsExpansion() const { return m_kind == 3; }
    bool IsMobile() const { return m_platform > 2; }
    bool IsInstalled() const { return m_installed; }
    void SetInstalled(bool installed) { m_installed = installed; }
    bool IsImageRequested() const { return m_imageRequested; }
    void SetImageRequested(bool requested) { m_imageRequested = requested; }
    int GetPlatformClass() const;
    int GetKindClass() const { return m_kind < 3 ? 1 : 2; }
    bool AppliesToEdition(const char* tag) const;
    bool BundleContains(const char* code) const;
    void GetBundleProducts(std::vector<CProduct*>& out, bool skipFactoryProducts) const;
    // The bank that holds the product's presets among the manager's banks; null without a
    // manager, for a related code the catalogue does not know, or when no bank matches.
    CPresetBank* GetPresetBank(const CPresetManager* presets) const;
    // A code that cannot name a folder or file installs nothing.
    bool HasPlainProductCode() const { return IsPlainProductCode(m_productCode.Get()); }

    // Where the product's banks and its NKS presets are installed (in the public files folder);
    // empty without a folder service.
    void GetPresetFolder(char* buffer, int size) const;
    void GetNksPresetFolder(char* buffer, int size) const;
    void GetAudioPreviewLink(char* buffer, int size) const;
    void FindLinksByAuthor(std::vector<const CProductLink*>& out, const char* author, const char* linkType) const;
    int FindLinks(std::vector<const SProductLink*>& out, const char* text, const char* author,
                  const char* linkType) const;
    bool HasLink(const char* author, const char* linkType, const char* text) const;

private:
    CProductCatalogue* m_catalogue;
    std::vector<std::unique_ptr<CAudioDemo>> m_audioDemos;
    std::vector<std::unique_ptr<CProductLink>> m_links;
    std::vector<std::unique_ptr<CProductLinkTag>> m_linkTags;
    int m_numberOfPresets = 0;
    int m_platform = 0;
    int m_kind = 0;
    CProductText m_fileName, m_name, m_description, m_authors, m_tags, m_productGroups, m_productCode,
        m_equalProductCodes, m_relatedProduct, m_bundleContents, m_imageLink, m_pageLink, m_downloadLink,
        m_soundCloudLink, m_releaseDateText;
    int m_releaseDate = 0;
    bool m_imageRequested = false;
    bool m_obsolete = false;
    bool m_installed = false;
    bool m_isBundle = false;
};

class CNewsItem
{
public:
    explicit CNewsItem(const tinyxml2::XMLElement* element);

    int GetId() const { return m_id; }
    int GetStartDate() const { return m_startDate; }
    int GetEndDate() const { return m_endDate; }
    const char* GetShortText() const { return m_shortText.Get(); }
    const char* GetTitle() const { return m_title.Get(); }
    const char* GetLink() const { return m_link.Get(); }
    const char* GetImageLink() const { return m_imageLink.Get(); }
    const char* GetRelatedProductCodes() const { return m_relatedProductCodes.Get(); }
    bool IsImageRequested() const { return m_imageRequested; }
    void SetImageRequested(bool requested) { m_imageRequested = requested; }

private:
    int m_id = 0;
    int m_startDate = 0;
    int m_endDate = 0;
    CProductText m_shortText, m_title, m_link, m_imageLink, m_relatedProductCodes;
    bool m_imageRequested = false;
};

// Where the catalogue reads and writes its files.
struct SProductCataloguePaths
{
    std::string installedFile;    // the products file of the installation
    std::string downloadedFile;   // the products file downloaded from the maker's server
    std::string nksListFile;      // "NKSProducts.txt" that SaveNksProducts writes
    std::vector<std::string> nksListFiles;  // every NKS product list read at load
};

class CProductCatalogue
{
public:
    // Reads the installed and downloaded products files from the program's folders.
    CProductCatalogue();
    explicit CProductCatalogue(const SProductCataloguePaths& paths);
    ~CProductCatalogue();
    CProductCatalogue(const CProductCatalogue&) = delete;
    CProductCatalogue& operator=(const CProductCatalogue&) = delete;

    static SProductCataloguePaths GetDefaultPaths();

    int GetVersion() const { return m_version; }
    int GetUpdateDate() const { return m_updateDate; }
    const std::string& GetLoadedFile() const { return m_loadedFile; }

    int GetProductCount() const { return int(m_products.size()); }
    CProduct* GetProduct(int index) const;
    // The product with that code; null when none or for an empty code.
    CProduct* FindProduct(const char* code) const;
    CProduct* FindProductByName(const char* text) const;
    CProduct* FindProductByRelatedProduct(const char* code, const char* groups) const;
    void ListProducts(std::vector<CProduct*>& out, const char* tagFilter, int platformClass, int kindClass,
                      int generationGroup, bool clearFirst) const;

    int GetNewsItems(std::vector<CNewsItem*>& out) const;
    CNewsItem* FindNewsItem(int id) const;

    int GetProductTagCount() const { return int(m_tags.size()); }
    int GetTagCount() const { return GetProductTagCount(); }
    const char* GetProductTag(int index) const;

    // True only when the whole list was written and the file closed.
    bool SaveNksProducts() const;

    // The highest news id any catalogue has read in this process.
    int GetLatestNewsId() const;
    // Address of the current products file on the maker's server at that address (at most
    // size - 1 characters).
    static void GetProductsDownloadUrl(const char* server, char* buffer, int size);

    // Held around every replacement of the catalogue and every locked read of the pointer.
    static CLock& GetLock();
    static void Lock();
    static void Unlock();

    // A replaced catalogue stays alive, since the editor may still hold its products and news
    // items, until FreeRetired when the engine ends.
    static void Retire(CProductCatalogue* catalogue);
    static void FreeRetired();
    static int GetRetiredCount();

private:
    void Load(const std::string& path);
    void MarkInstalled();

    SProductCataloguePaths m_paths;
    std::string m_loadedFile;
    int m_version = 0;
    int m_updateDate = 0;
    int m_storedChecksum = 0;
    std::vector<std::unique_ptr<CProduct>> m_products;
    std::vector<std::unique_ptr<CNewsItem>> m_news;
    std::vector<std::string> m_tags;
};
