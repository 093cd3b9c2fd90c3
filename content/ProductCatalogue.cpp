/*
 * Loads a product catalogue from XML and answers queries about its products, bundles, links and
 * news. The constructor compares the headers of the installed and the downloaded file, loads the
 * one it chooses, and then marks the products named in the NKS lists as installed. Loading turns
 * the first section of the XML into products and the second into news items; the catalogue owns
 * both, so pointers handed out are valid only while it lives. One lock and one latest news id are
 * shared by all catalogues. A catalogue passed to Retire stays alive until FreeRetired deletes it.
 */
#include "content/ProductCatalogue.h"
#include "content/PresetManager.h"

#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Lock.h"
#include "foundation/MessageBox.h"
#include "foundation/Text.h"
#include "presettree/SynthServices.h"

#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

namespace
{
constexpr const char kProductName[] = "Velmora 3";
constexpr const char kProductsFileName[] = "VelmoraProducts.xml";
constexpr const char kNksListName[] = "NKSProducts.txt";

// The highest news id loaded by any catalogue in this process. It only rises, and ids of 0 or less
// never change it.
std::atomic<int> g_latestNewsId{0};

// Accepts a null element, so callers need no check of their own. Null means that the attribute is
// absent, which differs from one that is present but empty.
const char* Attr(const tinyxml2::XMLElement* e, const char* name) { return e ? e->Attribute(name) : nullptr; }

// Decimal value; missing or non-numeric counts as 0.
int AttrInt(const tinyxml2::XMLElement* e, const char* name)
{
    const char* text = Attr(e, name);
    if (!text)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // With end still at text there were no digits. Text after the digits is ignored, so "12abc"
    // gives 12. A long can be wider than an int, and a value that does not fit counts as 0 instead
    // of wrapping.
    if (end == text || value > INT32_MAX || value < INT32_MIN)
        return 0;
    return int(value);
}

bool Empty(const char* text) { return !text || !*text; }
// Null equals nothing, not even another null.
bool Equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
// An empty part is found in any text that is not null; FindLinks uses this to let a missing search
// text match.
bool Contains(const char* text, const char* part) { return text && part && std::strstr(text, part) != nullptr; }

// The size includes the final zero: with size 4, "abcdef" becomes "abc". The result is terminated
// whenever anything is written, and a null buffer or a size below 1 leaves the buffer alone.
void CopyBounded(char* buffer, int size, const std::string& text)
{
    if (!buffer || size <= 0)
        return;
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// "h:m:s", "m:s" or "s" to seconds.
long AnchorSeconds(const char* text)
{
    // Each further part multiplies the sum so far by 60: "1:02:03" goes 1, 62, 3723. Negative
    // parts count as 0, a part is capped at 1000000, and whatever follows the third part is
    // ignored.
    long total = 0;
    int parts = 0;
    const char* p = text ? text : "";
    while (true)
    {
        const long part = std::strtol(p, nullptr, 10);
        total = total * 60 + std::clamp(part, 0L, 1000000L);
        ++parts;
        const char* colon = std::strchr(p, ':');
        if (!colon || parts >= 3)
            break;
        p = colon + 1;
    }
    return total;
}

std::string EscapeForAddress(const char* text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned: a negative char would be invalid for isalnum and would give
    // a wrong index into hex. A space, byte 0x20, becomes "%20".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p)
    {
        if (std::isalnum(*p) || *p == '-' || *p == '_' || *p == '.' || *p == '~')
            out += char(*p);
        else
        {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
    return out;
}

// Counts child elements from 0, whatever their names, and gives null when there are too few. Load
// relies on this order: products first, news second.
const tinyxml2::XMLElement* NthChild(const tinyxml2::XMLElement* root, int n)
{
    const tinyxml2::XMLElement* child = root ? root->FirstChildElement() : nullptr;
    for (int i = 0; child && i < n; ++i)
        child = child->NextSiblingElement();
    return child;
}

// If read is false, the file could not be opened or had no '>' in its first block. A missing
// attribute leaves its field at 0.
struct SHeader
{
    bool read = false;
    int version = 0;
    int updateDate = 0;
    int checksum = 0;
};

// The header value of name="..." within the start tag; at most 15 characters.
bool HeaderValue(const std::string& tag, const char* name, char* out)
{
    const std::string key = std::string(name) + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos)
        return false;
    const size_t start = at + key.size();
    const size_t end = tag.find('"', start);
    // Without a closing quote the value runs to the end of the tag. The limit of 15 leaves room
    // for the final zero in the 16-byte buffer of ReadHeader, so out must never be smaller than
    // that.
    const std::string value = tag.substr(start, std::min(end == std::string::npos ? tag.size() - start : end - start,
                                                        size_t(15)));
    std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

// Looks at the first 1024 bytes only, so two files can be compared without parsing either. The
// attributes must stand before the first '>'.
SHeader ReadHeader(const std::string& path)
{
    SHeader header;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return header;
    char block[1024];
    file.read(block, sizeof(block));
    // A file shorter than the block makes the read fail, but gcount still tells how many bytes
    // arrived.
    const std::string text(block, size_t(file.gcount()));
    const size_t close = text.find('>');
    if (close == std::string::npos)
        return header;
    const std::string tag = text.substr(0, close);
    header.read = true;
    char value[16];
    if (HeaderValue(tag, "updateDate", value))
        header.updateDate = DateTextToNumber(value);
    if (HeaderValue(tag, "version", value))
        header.version = std::atoi(value);
    // The checksum is hexadecimal and uses all 32 bits, so it is read as unsigned and then stored
    // in an int: "FFFFFFFF" becomes -1.
    if (HeaderValue(tag, "checksum", value))
        header.checksum = int(std::strtoul(value, nullptr, 16));
    return header;
}

void ShowCatalogueMessage(const std::string& text)
{
    ShowMessageBox(nullptr, kProductName, text.c_str(), kMessageBoxOk, kMessageBoxIconError);
}

// Guards the list of retired catalogues only; the catalogue lock is a separate one.
std::mutex g_retiredMutex;
std::vector<CProductCatalogue*>& Retired()
{
    static std::vector<CProductCatalogue*> retired;
    return retired;
}
}  // namespace

// ---- Records ----------------------------------------------------------------------------

void CProductText::Set(const char* text)
{
    // The text is empty both for null and for "", so m_present keeps the two apart.
    m_present = text != nullptr;
    m_text = text ? text : "";
}

// Accepts a code only if it can stand as a single file or folder name: no separators, colons,
// control characters or "..", so "a..b" is refused as well. Reading the bytes as unsigned lets
// those above 127 through, which as negative chars would fall below 32.
bool IsPlainProductCode(const char* code)
{
    if (Empty(code) || std::strcmp(code, ".") == 0 || std::strcmp(code, "..") == 0)
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(code); *p; ++p)
        if (*p < 32 || *p == 127 || *p == '/' || *p == '\\' || *p == ':')
            return false;
    return std::strstr(code, "..") == nullptr;
}

// The order of steps matters: bundle contents and product code are set before the bundle test and
// the image address that use them, and links are read before the tags that point to them.
CProduct::CProduct(const tinyxml2::XMLElement* e, CProductCatalogue* catalogue) : m_catalogue(catalogue)
{
    m_numberOfPresets = AttrInt(e, "numberOfPresets");
    m_platform = AttrInt(e, "osType");
    m_kind = AttrInt(e, "licenseType");
    m_name.Set(Attr(e, "name"));
    // The name stands in only when the fileName attribute is absent; an empty fileName stays
    // empty.
    m_fileName.Set(Attr(e, "fileName") ? Attr(e, "fileName") : Attr(e, "name"));
    m_description.Set(Attr(e, "description"));
    m_authors.Set(Attr(e, "authors"));
    m_tags.Set(Attr(e, "tags"));
    m_productGroups.Set(Attr(e, "productGroups"));
    m_productCode.Set(Attr(e, "productCode"));
    m_equalProductCodes.Set(Attr(e, "equalProductCodes"));
    m_relatedProduct.Set(Attr(e, "relatedProduct"));
    m_bundleContents.Set(Attr(e, "bundleContents"));
    m_pageLink.Set(Attr(e, "productPageLink"));
    m_downloadLink.Set(Attr(e, "productDownloadLink"));
    m_soundCloudLink.Set(Attr(e, "soundCloudLink"));
    m_releaseDateText.Set(Attr(e, "releaseDate"));
    m_releaseDate = DateTextToNumber(Attr(e, "releaseDate"));
    const char* obsolete = Attr(e, "obsolete");
    m_obsolete = obsolete && (strcasecmp(obsolete, "YES") == 0 || strcasecmp(obsolete, "TRUE") == 0);
    m_isBundle = !m_bundleContents.IsEmpty() || Equal(GetProductCode(), kDesktopBundleCode) ||
                 Equal(GetProductCode(), kMobileBundleCode);

    if (const char* image = Attr(e, "productImageLink"))
    {
        // A present but empty attribute asks for an address built from the product code. When the
        // attribute is absent, no image link is set.
        if (*image)
            m_imageLink.Set(image);
        else
        {
            // The code comes from a downloaded file: escaped, it cannot change the address.
            std::string address = std::string(kProductImageBaseAddress) + EscapeForAddress(GetProductCode()) + ".png";
            if (address.size() > 255)
                address.resize(255);
            m_imageLink.Set(address.c_str());
        }
    }

    const tinyxml2::XMLElement* demos = e ? e->FirstChildElement("AudioDemos") : nullptr;
    for (const tinyxml2::XMLElement* d = demos ? demos->FirstChildElement() : nullptr; d; d = d->NextSiblingElement())
    {
        auto demo = std::make_unique<CAudioDemo>();
        demo->name.Set(Attr(d, "name"));
        demo->description.Set(Attr(d, "description"));
        demo->authors.Set(Attr(d, "authors"));
        demo->styles.Set(Attr(d, "styles"));
        demo->url.Set(Attr(d, "url"));
        m_audioDemos.push_back(std::move(demo));
    }
    const tinyxml2::XMLElement* links = e ? e->FirstChildElement("Links") : nullptr;
    for (const tinyxml2::XMLElement* l = links ? links->FirstChildElement() : nullptr; l; l = l->NextSiblingElement())
    {
        // Each link is a separate allocation, so the pointers that tags keep to it stay valid
        // while m_links grows. Links and tags also point back to this product, which must
        // therefore stay at its address; the catalogue holds it by unique_ptr.
        auto link = std::make_unique<CProductLink>();
        link->owner = this;
        link->linkId = AttrInt(l, "linkId");
        link->url.Set(Attr(l, "link"));
        link->linkType.Set(Attr(l, "linkType"));
        link->description.Set(Attr(l, "description"));
        link->author.Set(Attr(l, "author"));
        m_links.push_back(std::move(link));
    }
    const tinyxml2::XMLElement* tags = e ? e->FirstChildElement("LinkTags") : nullptr;
    for (const tinyxml2::XMLElement* t = tags ? tags->FirstChildElement() : nullptr; t; t = t->NextSiblingElement())
    {
        auto tag = std::make_unique<CProductLinkTag>();
        tag->owner = this;
        tag->linkId = AttrInt(t, "linkId");
        tag->tagId = AttrInt(t, "tagId");
        tag->tagDescription.Set(Attr(t, "tagDescription"));
        tag->tagName.Set(Attr(t, "tagName"));
        // The first link with the same id is taken. A missing linkId reads as 0 on both sides, so
        // a tag and a link that both lack it match each other.
        for (const auto& link : m_links)
            if (link->linkId == tag->linkId)
            {
                tag->link = link.get();
                break;
            }
        // Only tags of video tutorials get an address with a start time: a tagAnchor of "1:30"
        // appends "&t=90" to the link's address.
        if (tag->link && Equal(tag->link->linkType.Get(), "Video Tutorial"))
        {
            std::string anchor = std::string(tag->link->url.Get() ? tag->link->url.Get() : "") + "&t=" +
                                 std::to_string(AnchorSeconds(Attr(t, "tagAnchor")));
            if (anchor.size() > 1023)
                anchor.resize(1023);
            tag->anchorUrl.Set(anchor.c_str());
        }
        m_linkTags.push_back(std::move(tag));
    }
}

const CAudioDemo* CProduct::GetAudioDemo(int index) const
{
    return index >= 0 && index < GetAudioDemoCount() ? m_audioDemos[size_t(index)].get() : nullptr;
}

const CProductLink* CProduct::GetLink(int index) const
{
    return index >= 0 && index < GetLinkCount() ? m_links[size_t(index)].get() : nullptr;
}

const CProductLinkTag* CProduct::GetLinkTag(int index) const
{
    return index >= 0 && index < GetLinkTagCount() ? m_linkTags[size_t(index)].get() : nullptr;
}

void CProduct::CopyDescription(char* buffer, int size) const
{
    CopyBounded(buffer, size, GetDescription() ? GetDescription() : "");
}

int CProduct::GetPlatformClass() const
{
    // Values up to 2, including the 0 of a missing osType, form class 1; 3 gives class 2 and
    // anything higher class 3.
    if (m_platform <= 2)
        return 1;
    return m_platform == 3 ? 2 : 3;
}

// A tag found in the product groups is enough. Otherwise a few tags are decided by kind and
// platform: a product of kind 3 applies to "V3F" even if its groups say only "VL1".
bool CProduct::AppliesToEdition(const char* tag) const
{
    if (Empty(tag))
        return false;
    if (Contains(GetProductGroups(), tag))
        return true;
    if (std::strcmp(tag, "VLP") == 0)
        return Equal(GetProductGroups(), "VL2") && m_kind == 3 && m_platform < 3;
    if (std::strcmp(tag, "VL3") == 0 || std::strcmp(tag, "V3P") == 0 || std::strcmp(tag, "V3F") == 0)
        return m_kind == 3;
    return false;
}

bool CProduct::BundleContains(const char* code) const
{
    return !m_bundleContents.IsEmpty() && Contains(GetBundleContents(), code);
}

// Appends to out without clearing it and does not look for duplicates. The two special bundles
// first add their factory products, unless these are skipped, and then those found by scanning the
// catalogue; products named in the bundle contents come last.
void CProduct::GetBundleProducts(std::vector<CProduct*>& out, bool skipFactoryProducts) const
{
    if (!m_catalogue)
        return;
    const CProductCatalogue& c = *m_catalogue;
    // Codes that the catalogue does not know are left out silently.
    auto add = [&](const char* code) {
        if (CProduct* p = c.FindProduct(code))
            out.push_back(p);
    };
    if (Equal(GetProductCode(), kDesktopBundleCode))
    {
        if (!skipFactoryProducts)
            for (const char* code : {kFactoryProductCodeGen3, kFactoryProductCodeGen2, kFactoryProductCodeGen1})
                add(code);
        for (int i = 0; i < c.GetProductCount(); ++i)
        {
            CProduct* p = c.GetProduct(i);
            const char* g = p->GetProductGroups();
            if (!p->IsBundle() && p->m_kind == 3 && p->m_platform < 3 &&
                (Contains(g, "VL1") || Contains(g, "VL2") || Contains(g, "VL3")))
                out.push_back(p);
        }
    }
    else if (Equal(GetProductCode(), kMobileBundleCode))
    {
        if (!skipFactoryProducts)
            for (const char* code : kMobileFactoryProductCodes)
                add(code);
        for (int i = 0; i < c.GetProductCount(); ++i)
        {
            CProduct* p = c.GetProduct(i);
            bool family = false;
            // An entry of kMobileFamilyPrefixes counts wherever it stands in the product code.
            for (const char* prefix : kMobileFamilyPrefixes)
                family = family || Contains(p->GetProductCode(), prefix);
            if (!p->IsBundle() && p->m_kind == 3 && p->m_platform >= 3 && family)
                out.push_back(p);
        }
    }
    if (!m_bundleContents.IsEmpty())
    {
        std::string contents = GetBundleContents();
        if (contents.size() > 4095)
            contents.resize(4095);
        size_t start = 0;
        // The part after the last comma needs a turn too. For "A1,B2" the parts start at 0 and 3;
        // then start becomes 6, past the size of 5, and the loop ends. Empty parts find no
        // product.
        while (start <= contents.size())
        {
            size_t comma = contents.find(',', start);
            if (comma == std::string::npos)
                comma = contents.size();
            add(contents.substr(start, comma - start).c_str());
            start = comma + 1;
        }
    }
}

CPresetBank* CProduct::GetPresetBank(const CPresetManager* presets) const
{
    if (!presets)
        return nullptr;
    // A related product takes precedence, so a product can lead to the bank of another one.
    const char* code = !m_relatedProduct.IsEmpty() ? GetRelatedProduct() : GetProductCode();
    if (Empty(code))
        return nullptr;
    static const std::pair<const char*, const char*> kFactoryBanks[] = {
        {kFactoryProductCodeGen3, "VL3"}, {kFactoryProductCodeGen2, "VL2"}, {kFactoryProductCodeGen1, "VL1"}};
    // The factory products share one bank name, and the edition tag alone tells their banks apart.
    for (const auto& [factoryCode, editionTag] : kFactoryBanks)
        if (std::strcmp(code, factoryCode) == 0)
            return presets->FindBank("Factory Presets", editionTag);
    // Without a catalogue only this product's own code can be resolved; a different related
    // product then gives no bank.
    const CProduct* owner = m_catalogue                       ? m_catalogue->FindProduct(code)
                            : Equal(code, GetProductCode()) ? this
                                                            : nullptr;
    if (!owner)
        return nullptr;
    const char* groups = owner->GetProductGroups() ? owner->GetProductGroups() : "";
    // The product name is tried first, and the file name only if that finds no bank.
    CPresetBank* bank = owner->GetName() ? presets->FindBank(owner->GetName(), groups) : nullptr;
    if (!bank && owner->GetFileName())
        bank = presets->FindBank(owner->GetFileName(), groups);
    return bank;
}

namespace
{
// Gives an empty string when there are no services or no folder, so callers never get a path that
// starts at the root, such as "/Presets".
std::string PublicFilesSubFolder(const char* name)
{
    const ISynthServices* services = GetSynthServices();
    if (!services)
        return {};
    char folder[4096] = {};
    services->GetFolderPath(folder, sizeof(folder), kFolderPublicFiles);
    return *folder ? std::string(folder) + "/" + name : std::string();
}
}  // namespace

// Not a plain getter: for the first-generation factory product it adds a subfolder and creates it
// on disk if it does not exist. With no public folder the buffer receives an empty string.
void CProduct::GetPresetFolder(char* buffer, int size) const
{
    std::string folder = PublicFilesSubFolder("Presets");
    if (!folder.empty() && Equal(GetProductCode(), kFactoryProductCodeGen1))
    {
        folder += "/VelmoraOne";
        if (!FolderExists(folder.c_str()))
            CreateFolderRecursive(folder.c_str());
    }
    CopyBounded(buffer, size, folder);
}

void CProduct::GetNksPresetFolder(char* buffer, int size) const
{
    CopyBounded(buffer, size, PublicFilesSubFolder("NKS Presets"));
}

// A link to a playlist, known by "/sets/", comes before the first audio demo. If neither is there,
// the buffer is set to an empty string.
void CProduct::GetAudioPreviewLink(char* buffer, int size) const
{
    if (Contains(GetSoundCloudLink(), "/sets/"))
        CopyBounded(buffer, size, GetSoundCloudLink());
    else if (!m_audioDemos.empty() && m_audioDemos[0]->url.Get())
        CopyBounded(buffer, size, m_audioDemos[0]->url.Get());
    else
        CopyBounded(buffer, size, "");
}

// Null for author or linkType accepts any value, while an empty string must match exactly. Matches
// are appended to out.
void CProduct::FindLinksByAuthor(std::vector<const CProductLink*>& out, const char* author, const char* linkType) const
{
    for (const auto& link : m_links)
        if ((!author || Equal(link->author.Get(), author)) && (!linkType || Equal(link->linkType.Get(), linkType)))
            out.push_back(link.get());
}

// Searches the tags, and checks author and type on the link each tag points to; a tag without a
// link fails as soon as either is given. The return value counts all tags of the product, so the
// number of matches has to be taken from out.
int CProduct::FindLinks(std::vector<const SProductLink*>& out, const char* text, const char* author,
                        const char* linkType) const
{
    for (const auto& tag : m_linkTags)
    {
        if (!Contains(tag->tagName.Get(), text ? text : ""))
            continue;
        const CProductLink* link = tag->link;
        if (author && !(link && Equal(link->author.Get(), author)))
            continue;
        if (linkType && !(link && Equal(link->linkType.Get(), linkType)))
            continue;
        out.push_back(tag.get());
    }
    return GetLinkTagCount();
}

// With a text the tags are searched, and an empty author or type must then match exactly, as in
// FindLinks. Without one the links are searched, and empty means any.
bool CProduct::HasLink(const char* author, const char* linkType, const char* text) const
{
    if (text)
    {
        std::vector<const SProductLink*> found;
        FindLinks(found, text, author, linkType);
        return !found.empty();
    }
    for (const auto& link : m_links)
        if ((Empty(author) || Equal(link->author.Get(), author)) &&
            (Empty(linkType) || Equal(link->linkType.Get(), linkType)))
            return true;
    return false;
}

CNewsItem::CNewsItem(const tinyxml2::XMLElement* e)
{
    m_id = AttrInt(e, "id");
    m_startDate = DateTextToNumber(Attr(e, "startDate"));
    m_endDate = DateTextToNumber(Attr(e, "endDate"));
    m_shortText.Set(Attr(e, "shortText"));
    m_title.Set(Attr(e, "title"));
    m_link.Set(Attr(e, "link"));
    m_imageLink.Set(Attr(e, "imageLink"));
    m_relatedProductCodes.Set(Attr(e, "relatedProductCodes"));
}

// ---- Catalogue --------------------------------------------------------------------------

SProductCataloguePaths CProductCatalogue::GetDefaultPaths()
{
    SProductCataloguePaths paths;
    const std::string shared = GetSharedFilesFolder();
    const std::string documents = GetUserDocumentsFolder();
    paths.installedFile = GetInstallDataFolder() + "/Resources/" + kProductsFileName;
    paths.downloadedFile = shared + "/" + kProductsFileName;
    paths.nksListFile = shared + "/" + kNksListName;
    // The file that SaveNksProducts writes is also the first one MarkInstalled reads, so a saved
    // list takes effect in the next catalogue built with these paths.
    paths.nksListFiles = {paths.nksListFile, documents + "/Velmora/" + kNksListName,
                          documents + "/VelmoraOne/" + kNksListName};
    return paths;
}

CProductCatalogue::CProductCatalogue() : CProductCatalogue(GetDefaultPaths()) {}

CProductCatalogue::CProductCatalogue(const SProductCataloguePaths& paths) : m_paths(paths)
{
    const SHeader installed = ReadHeader(paths.installedFile);
    m_version = installed.version;
    m_updateDate = installed.updateDate;
    m_storedChecksum = installed.checksum;
    std::string chosen = paths.installedFile;
    if (!paths.downloadedFile.empty())
    {
        const SHeader downloaded = ReadHeader(paths.downloadedFile);
        // The downloaded file must be strictly newer; with equal dates the installed one is kept.
        // If the installed header cannot be read its date is 0, so any download with a later date
        // wins.
        if (downloaded.read && downloaded.updateDate > installed.updateDate)
        {
            chosen = paths.downloadedFile;
            // Version, date and checksum must come from the same file that Load reads.
            m_version = downloaded.version;
            m_updateDate = downloaded.updateDate;
            m_storedChecksum = downloaded.checksum;
        }
    }
    Load(chosen);
    // Needs the loaded products, as it looks up each listed code among them.
    MarkInstalled();
}

CProductCatalogue::~CProductCatalogue() = default;

void CProductCatalogue::Load(const std::string& path)
{
    // Set before parsing, so it names the file that was tried even if loading fails.
    m_loadedFile = path;
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* root = nullptr;
    if (document.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS)
        root = document.RootElement();
    if (!root)
    {
        ShowCatalogueMessage("Could not read products metadata file: \n" + path);
        return;
    }
    // The version on the parsed root element replaces the one from the header; without that
    // attribute the header's version is what gets checked.
    if (root->Attribute("version"))
        m_version = AttrInt(root, "version");
    // From version 5 on the file is refused, and the catalogue stays without products and news.
    if (m_version >= 5)
    {
        ShowCatalogueMessage("Incorrect products metadata file version: \n" + path + "\nPlease reinstall " +
                             kProductName);
        return;
    }
    const tinyxml2::XMLElement* products = NthChild(root, 0);
    for (const tinyxml2::XMLElement* e = products ? products->FirstChildElement() : nullptr; e;
         e = e->NextSiblingElement())
    {
        auto product = std::make_unique<CProduct>(e, this);
        // Tags are collected before the check for duplicates below, so a product that is then
        // dropped still contributes its tags. Each tag is listed once, and empty parts are
        // skipped.
        if (!Empty(product->GetTags()))
        {
            const std::string tags = product->GetTags();
            size_t start = 0;
            while (start <= tags.size())
            {
                size_t comma = tags.find(',', start);
                if (comma == std::string::npos)
                    comma = tags.size();
                std::string tag = tags.substr(start, comma - start);
                if (!tag.empty() && std::find(m_tags.begin(), m_tags.end(), tag) == m_tags.end())
                    m_tags.push_back(std::move(tag));
                start = comma + 1;
            }
        }
        // The first product with a given code stays and later ones are dropped. Products without a
        // code are all kept, as they cannot be compared.
        if (!Empty(product->GetProductCode()) && FindProduct(product->GetProductCode()))
            continue;
        m_products.push_back(std::move(product));
    }
    std::sort(m_tags.begin(), m_tags.end());
    const tinyxml2::XMLElement* news = NthChild(root, 1);
    for (const tinyxml2::XMLElement* e = news ? news->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
    {
        auto item = std::make_unique<CNewsItem>(e);
        // Raises the shared id without a lock. If the exchange fails, seen receives the current
        // value: with item 8 and seen 5, another thread storing 9 makes the next test 8 > 9, and
        // the loop ends without lowering the id.
        int seen = g_latestNewsId.load();
        while (item->GetId() > seen && !g_latestNewsId.compare_exchange_weak(seen, item->GetId()))
        {
        }
        m_news.push_back(std::move(item));
    }
}

// Goes through all the lists and only ever sets the installed mark, so a product counts as
// installed if any one of them names it. Files that cannot be opened and unknown codes are
// skipped.
void CProductCatalogue::MarkInstalled()
{
    for (const std::string& path : m_paths.nksListFiles)
    {
        std::FILE* file = OpenStdioFile(path.c_str(), "rb");
        if (!file)
            continue;
        char line[4096];
        while (std::fgets(line, sizeof(line), file))
        {
            line[std::strcspn(line, "\r\n")] = 0;
            if (!*line)
                continue;
            if (CProduct* product = FindProduct(line))
                product->SetInstalled(true);
        }
        std::fclose(file);
    }
}

CProduct* CProductCatalogue::GetProduct(int index) const
{
    return index >= 0 && index < GetProductCount() ? m_products[size_t(index)].get() : nullptr;
}

// An exact search through the products in file order. Load calls it while the list is still
// growing, to find codes that were already added.
CProduct* CProductCatalogue::FindProduct(const char* code) const
{
    if (Empty(code))
        return nullptr;
    for (const auto& product : m_products)
        if (Equal(product->GetProductCode(), code))
            return product.get();
    return nullptr;
}

// All names are searched before any file name, so a matching name wins even over an earlier
// product whose file name matches.
CProduct* CProductCatalogue::FindProductByName(const char* text) const
{
    if (!text)
        return nullptr;
    for (const auto& product : m_products)
        if (Equal(product->GetName(), text))
            return product.get();
    for (const auto& product : m_products)
        if (Equal(product->GetFileName(), text))
            return product.get();
    return nullptr;
}

// The groups must match as a whole text, not in part, and missing groups count as empty on both
// sides.
CProduct* CProductCatalogue::FindProductByRelatedProduct(const char* code, const char* groups) const
{
    for (const auto& product : m_products)
        if (!Empty(product->GetRelatedProduct()) && Equal(product->GetRelatedProduct(), code) &&
            Equal(product->GetProductGroups() ? product->GetProductGroups() : "", groups ? groups : ""))
            return product.get();
    return nullptr;
}

// Without clearFirst the matches are added to what out already holds. The pointers belong to the
// catalogue, so a caller that keeps them must not outlive it.
void CProductCatalogue::ListProducts(std::vector<CProduct*>& out, const char* tagFilter, int platformClass,
                                     int kindClass, int generationGroup, bool clearFirst) const
{
    CLockScope scope(GetLock());
    if (clearFirst)
        out.clear();
    auto qualifies = [&](const CProduct& p) {
        if (p.IsObsolete())
            return false;
        // A product without tags passes any tag filter; otherwise the filter text may stand
        // anywhere in the tags.
        if (!Empty(tagFilter) && !Empty(p.GetTags()) && !Contains(p.GetTags(), tagFilter))
            return false;
        if (platformClass != 0 && p.GetPlatformClass() != platformClass)
            return false;
        const char* g = p.GetProductGroups();
        switch (generationGroup)
        {
            case 0: return true;
            case 1: return Contains(g, "VL1");
            case 2: return Contains(g, "VL2");
            case 3: return Contains(g, "VL3") || Contains(g, "V3P");
            default: return false;
        }
    };
    // One pass adds one group in catalogue order, so the order of the calls below sets the order
    // of the result: bundles before single products, and within each kind class 1 before 2.
    auto pass = [&](bool bundles, int kind) {
        for (const auto& p : m_products)
            if (p->IsBundle() == bundles && p->GetKindClass() == kind && qualifies(*p))
                out.push_back(p.get());
    };
    if (kindClass == 0)
    {
        pass(true, 1);
        pass(true, 2);
        pass(false, 1);
        pass(false, 2);
    }
    else
    {
        // Any value other than 0 and 1 is treated as 2.
        const int kind = kindClass == 1 ? 1 : 2;
        pass(true, kind);
        pass(false, kind);
    }
}

int CProductCatalogue::GetNewsItems(std::vector<CNewsItem*>& out) const
{
    CLockScope scope(GetLock());
    out.clear();
    for (const auto& item : m_news)
        out.push_back(item.get());
    return int(out.size());
}

CNewsItem* CProductCatalogue::FindNewsItem(int id) const
{
    for (const auto& item : m_news)
        if (item->GetId() == id)
            return item.get();
    return nullptr;
}

// The tags were sorted by Load, so rising indexes give them in order. The text belongs to the
// catalogue.
const char* CProductCatalogue::GetProductTag(int index) const
{
    return index >= 0 && index < GetProductTagCount() ? m_tags[size_t(index)].c_str() : nullptr;
}

// Writes one code per line, for installed expansions of platform class 1 that have a code.
// MarkInstalled strips the line ends again when it reads the file.
bool CProductCatalogue::SaveNksProducts() const
{
    std::string text;
    for (const auto& product : m_products)
        if (product->IsInstalled() && product->IsExpansion() && product->GetPlatformClass() == 1 &&
            product->GetProductCode())
            text.append(product->GetProductCode()).append("\r\n");
    // Whole or not at all: a failed write keeps the list of installed content as it was.
    return !m_paths.nksListFile.empty() &&
           WriteWholeFile(m_paths.nksListFile.c_str(), text.data(), int64_t(text.size()));
}

int CProductCatalogue::GetLatestNewsId() const { return g_latestNewsId.load(); }

void CProductCatalogue::GetProductsDownloadUrl(const char* server, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    // The size minus one is the limit for the whole text, not for each part. A null server leaves
    // just the path, beginning with "/products".
    StrCopy(buffer, server ? server : "", size - 1);
    StrAppend(buffer, "/products", size - 1);
    StrAppend(buffer, "/VL3/", size - 1);
    StrAppend(buffer, "VelmoraProducts.xml", size - 1);
}

CLock& CProductCatalogue::GetLock()
{
    // Created on first use and shared by all catalogues, so holding it for one blocks the listing
    // methods of every other.
    static CLock lock;
    return lock;
}

// Each call needs a matching Unlock on every way out, since ListProducts and GetNewsItems wait for
// the same lock.
void CProductCatalogue::Lock() { GetLock().Enter(); }
void CProductCatalogue::Unlock() { GetLock().Leave(); }

// Takes over the catalogue: it must have been created with new and be passed in only once, because
// FreeRetired deletes each entry. Until then, pointers into it remain valid.
void CProductCatalogue::Retire(CProductCatalogue* catalogue)
{
    if (!catalogue)
        return;
    std::lock_guard<std::mutex> guard(g_retiredMutex);
    Retired().push_back(catalogue);
}

void CProductCatalogue::FreeRetired()
{
    std::vector<CProductCatalogue*> retired;
    {
        std::lock_guard<std::mutex> guard(g_retiredMutex);
        // Swapping under the mutex gives each catalogue to exactly one caller. The deletes then
        // run without the mutex, so other threads can retire catalogues meanwhile. Nobody may
        // still be using pointers from the retired ones.
        retired.swap(Retired());
    }
    for (CProductCatalogue* catalogue : retired)
        delete catalogue;
}

int CProductCatalogue::GetRetiredCount()
{
    std::lock_guard<std::mutex> guard(g_retiredMutex);
    return int(Retired().size());
}
