/*
 * Finds, loads, resizes and fetches the PNG files behind news and product pictures. A view asks
 * for the candidate paths, folds them into a signature, loads the first usable file and may have
 * it rendered to its own size. When no file serves, the view queues a download to the matching
 * target path, which is also among the candidates, so a later lookup finds the file. The only
 * state held here is the pair of folder overrides, which Folder consults on each call.
 */
#include "gui/browser/ProductPictures.h"

#include <cctype>

#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "gui/browser/ViewHandles.h"

using namespace VSTGUI;

namespace productpictures
{
namespace
{
std::string g_shippedOverride;
std::string g_downloadsOverride;

// Gives the sub-folder with a closing slash, so "/data" and "News" become "/data/News/". An empty
// result means the base folder is unknown, and callers must not append a file name to it.
std::string Folder(int kind, const char* sub)
{
    const std::string& override = kind == kFolderResources ? g_shippedOverride : g_downloadsOverride;
    std::string base = override;
    if (base.empty())
    {
        // The buffer is zeroed and one byte larger than the length passed, so the text stays
        // terminated and reads as empty if nothing is written.
        char path[512] = {};
        GetFolderPath(path, 511, kind);
        base = path;
    }
    if (base.empty())
        return std::string();
    if (base.back() != '/')
        base += '/';
    return base + sub + "/";
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a signed char gives for bytes above 127.
std::string Lower(const char* text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Skipping an unknown folder keeps a bare file name, which would resolve against the working
// directory, out of the list.
void AddIn(std::vector<std::string>& out, const std::string& folder, const std::string& name)
{
    if (!folder.empty())
        out.push_back(folder + name);
}
}  // namespace

std::vector<std::string> NewsPictureFiles(int id)
{
    std::vector<std::string> out;
    const std::string name = std::to_string(id) + ".png";
    AddIn(out, Folder(kFolderResources, "News"), name);
    AddIn(out, Folder(kFolderDownloads, "News"), name);
    return out;
}

std::vector<std::string> ProductPictureFiles(const char* code)
{
    std::vector<std::string> out;
    if (!IsPlainProductCode(code))
        return out;
    // For the code "AbC" the order is AbC.png shipped, AbC.png downloaded, then abc.png in the
    // same two folders. The spelling as given wins over the lower-case one even when only the
    // latter is shipped.
    const std::string name = std::string(code) + ".png", lower = Lower(code) + ".png";
    AddIn(out, Folder(kFolderResources, "Products"), name);
    AddIn(out, Folder(kFolderDownloads, "Products"), name);
    AddIn(out, Folder(kFolderResources, "Products"), lower);
    AddIn(out, Folder(kFolderDownloads, "Products"), lower);
    return out;
}

std::string NewsDownloadTarget(int id)
{
    const std::string folder = Folder(kFolderDownloads, "News");
    return folder.empty() ? folder : folder + std::to_string(id) + ".png";
}

std::string ProductDownloadTarget(const char* code)
{
    // The code becomes part of a path that will be written, so the plain-name check comes before
    // any path is built.
    if (!IsPlainProductCode(code))
        return std::string();
    const std::string folder = Folder(kFolderDownloads, "Products");
    return folder.empty() ? folder : folder + code + ".png";
}

CBitmap* LoadPicture(const std::vector<std::string>& files, double scaleFactor)
{
    for (const std::string& path : files)
    {
        if (!FileExists(path.c_str()))
            continue;
        IPlatformBitmap* platform = IPlatformBitmap::createFromPNG(path, scaleFactor, kMaxPicturePixels);
        if (!platform)
            continue;
        auto* bitmap = new CBitmap(platform);
        // The CBitmap holds its own reference to the platform bitmap, so the one from creation is
        // dropped here; otherwise the pixels would outlive the picture.
        platform->forget();
        if (bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0)
        {
            bitmap->forget();
            continue;
        }
        return bitmap;
    }
    return nullptr;
}

uint64_t FilesSignature(const std::vector<std::string>& files)
{
    uint64_t signature = 0;
    for (const std::string& path : files)
    {
        const int64_t size = GetFileSizeBytes(path.c_str());
        // Missing and empty files add nothing, so a list without a non-empty file gives 0.
        if (size <= 0)
            continue;
        const uint64_t time = uint32_t(GetFileModificationTime(path.c_str()));
        // The multiplication after each file makes the result depend on the order of the files as
        // well as on their sizes and times. Unsigned overflow wraps, which is fine for a value
        // that is only compared.
        signature = (signature ^ (uint64_t(size) * 0x9E3779B97F4A7C15ull) ^ (time << 1)) * 0x100000001B3ull + 1;
    }
    return signature;
}

CBitmap* RenderPicture(CBitmap* picture, CFrame* frame, double width, double height, double scaleFactor)
{
    if (!picture || width < 1 || height < 1)
        return nullptr;
    auto offscreen = COffscreenContext::create(frame, width, height, scaleFactor);
    if (!offscreen)
        return nullptr;
    offscreen->beginDraw();
    offscreen->setDrawMode(kAntiAliasing);
    offscreen->drawBitmapScaled(picture, CRect(0, 0, width, height), 1.0f);
    offscreen->endDraw();
    CBitmap* out = offscreen->getBitmap();
    // The context owns its bitmap and goes away at the return, so an extra reference is taken; the
    // caller must release it with forget.
    if (out)
        out->remember();
    return out;
}

bool QueuePictureDownload(const char* link, const std::string& target, uint32_t viewHandle)
{
    if (!link || !*link || target.empty())
        return false;
    CWebService* client = GetWebService();
    if (!client)
        return false;
    char folder[512] = {};
    // The target's folder is created before the job is queued, so that the download has a place to
    // be written.
    GetParentPath(target.c_str(), folder, true);
    if (folder[0] && !FolderExists(folder))
        CreateFolderRecursive(folder);
    LogLine("Plugin editor download product image", LOG_DETAIL);
    // The handle travels as a number inside the pointer argument, not as an address, so a view
    // destroyed during the transfer leaves no dangling pointer in the job.
    return client->QueueDownloadFile(link, target.c_str(), nullptr,
                                     reinterpret_cast<void*>(uintptr_t(viewHandle)),
                                     browserviews::OnPictureDownloaded, kDownloadTagPicture);
}

bool TransfersPending()
{
    CWebService* client = GetWebService();
    // Without a client this is false; QueuePictureDownload makes its own check and refuses.
    return client && (client->GetJobCount() > 0 || client->IsBusy());
}

void SetPictureFoldersForTests(const char* shipped, const char* downloads)
{
    // Null becomes an empty text, which Folder takes as "no override".
    g_shippedOverride = shipped ? shipped : "";
    g_downloadsOverride = downloads ? downloads : "";
}
}  // namespace productpictures
