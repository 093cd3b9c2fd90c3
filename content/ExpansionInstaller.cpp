/*
 * Unpacks a downloaded zip and moves its files to where they are used. The file name selects the
 * product, the product selects the folders, and each unpacked file is then handled by its
 * extension; NKS content is finished once unpacked. The installer reaches the rest of the program
 * only through the callbacks in its services. CUserManager runs one installation at a time and
 * keeps the resulting message for other threads to read.
 */
#include "content/ExpansionInstaller.h"
#include "content/ProductCatalogue.h"
#include "content/UserManager.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Zip.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
const int kMaxNameLength = 63;
const int kMaxMessageLength = 255;

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

void EnsureFolder(const std::string& folder)
{
    if (!folder.empty() && !FolderExists(folder.c_str()))
        CreateFolderRecursive(folder.c_str());
}

// Moves the file to the target, replacing a file there: the old file stays until the new one
// is in place beside it.
bool MoveReplacing(const char* source, const std::string& target)
{
    if (!FileExists(target.c_str()))
        return MoveFileTo(source, target.c_str());
    // The file first moves to a temporary path next to the target, so a failure at this step
    // leaves the old target untouched.
    std::string temporary = MakeTemporaryPath(target.c_str());
    if (!MoveFileTo(source, temporary.c_str()))
        return false;
    if (!CommitTemporaryFile(temporary.c_str(), target.c_str()))
    {
        // Puts the new file back at its source path, so a failed replacement can be tried again.
        MoveFileTo(temporary.c_str(), source);
        return false;
    }
    return true;
}
} // namespace

bool FindExpansionProduct(const CProductCatalogue& catalogue, const char* name, SExpansionProduct& product)
{
    // The name is tried first and the product code second; a product without a code is treated as
    // not found.
    const CProduct* found = catalogue.FindProductByName(name);
    if (!found)
        found = catalogue.FindProduct(name);
    if (!found || !found->GetProductCode())
        return false;
    product.code = found->GetProductCode();
    char folder[kMaxPath] = {};
    found->GetPresetFolder(folder, sizeof(folder));
    product.presetFolder = folder;
    found->GetNksPresetFolder(folder, sizeof(folder));
    product.nksPresetFolder = folder;
    if (product.code == kFactoryProductCodeGen1)
        product.kind = EExpansionProductKind::FirstGenerationFactory;
    else if (product.code == kFactoryProductCodeGen2)
        product.kind = EExpansionProductKind::SecondGenerationFactory;
    else
        product.kind = EExpansionProductKind::Expansion;
    return true;
}

bool RecordNksInstalled(CProductCatalogue& catalogue, const char* productCode)
{
    CProduct* product = catalogue.FindProduct(productCode);
    if (!product)
        return false;
    // The mark stays set in memory even when saving the list fails and false is returned.
    product->SetInstalled(true);
    return catalogue.SaveNksProducts();
}

void CExpansionInstaller::SetMessage(const char* text)
{
    m_message.assign(text, strnlen(text, kMaxMessageLength));
}

bool CExpansionInstaller::InstallExpansion(const char* downloadPath)
{
    m_message.clear();
    if (!downloadPath || !*downloadPath)
        return false;

    char fileName[kMaxPath];
    GetFileName(downloadPath, fileName, false);
    // The name is cut to 63 characters before the suffix search, so a "-nks" beyond that point is
    // not seen.
    std::string name(fileName, strnlen(fileName, kMaxNameLength));
    bool nks = false;
    // Everything from the first "-nks" on is dropped: "Foo-nks (1)" looks up "Foo" and selects the
    // NKS branch.
    size_t cut = name.find("-nks");
    if (cut != std::string::npos)
    {
        name.resize(cut);
        nks = true;
    }

    SExpansionProduct product;
    if (!m_services.findProduct || !m_services.findProduct(name.c_str(), product))
        return false;
    // The code names a folder and a file: a code from a tampered products file installs nothing.
    if (product.code.size() > static_cast<size_t>(kMaxNameLength) || !IsPlainProductCode(product.code.c_str()))
    {
        LogText("Expansion refused for product code: ", LOG_NORMAL);
        LogLine(product.code.c_str(), LOG_NORMAL);
        return false;
    }

    // Without its folders nothing is unpacked: a relative target would land beside the program.
    if (nks ? product.nksPresetFolder.empty()
            : product.presetFolder.empty() || m_services.downloadsFolder.empty() || m_services.presetsFolder.empty())
        return false;

    std::string target;
    if (nks)
    {
        target = product.nksPresetFolder;
        EnsureFolder(target);
        EnsureFolder(JoinPath(target, ".previews"));
    }
    else
    {
        target = JoinPath(m_services.downloadsFolder, product.code);
        EnsureFolder(target);
        EnsureFolder(product.presetFolder);
        EnsureFolder(m_services.presetsFolder);
    }

    if (!FileExists(downloadPath))
    {
        SetMessage("Expansion file not downloaded");
        return false;
    }
    // An extraction that lost entries keeps the download, so it can be installed again.
    int failedEntries = 0;
    if (!UnzipToFolder(downloadPath, target.c_str(), &failedEntries) || failedEntries > 0)
    {
        SetMessage("Unzip of downloaded file failed");
        return false;
    }
    // Done only after a complete extraction. From here on the unpacked files in the target folder
    // are the remaining copy, even if installing a bank fails below.
    RemoveFile(downloadPath);

    if (nks)
    {
        if (m_services.recordNksInstalled)
            m_services.recordNksInstalled(product.code.c_str());
        return true;
    }

    bool installed = false;
    std::vector<char*> files;
    ListFiles(target.c_str(), "*", files);
    // The |= runs InstallFile for every file, where a short-circuiting || would stop moving files
    // after the first success.
    for (const char* file : files)
        installed |= InstallFile(file, product);
    FreeTextVector(files);

    // Only the two factory products trigger a refresh, and only when at least one file counted as
    // installed.
    if (installed && m_services.refreshGeneration)
    {
        if (product.kind == EExpansionProductKind::FirstGenerationFactory)
            m_services.refreshGeneration(1);
        else if (product.kind == EExpansionProductKind::SecondGenerationFactory)
            m_services.refreshGeneration(2);
    }
    return installed;
}

bool CExpansionInstaller::InstallFile(const char* path, const SExpansionProduct& product)
{
    char extension[kMaxPath];
    GetFileExtension(path, extension, true);
    char ownName[kMaxPath];
    GetFileName(path, ownName, true);
    bool factory = product.kind != EExpansionProductKind::Expansion;

    // A sample archive returns false even when it was moved, because it does not count as an
    // installed bank.
    if (strcmp(extension, "vlar") == 0)
    {
        std::string archive = JoinPath(
            product.presetFolder,
            product.kind == EExpansionProductKind::SecondGenerationFactory ? "Factory Samples.vlar" : ownName);
        // Has to be read before the move, after which a file is there in either case. An archive
        // that replaces an older one is not added to the library again.
        bool existed = FileExists(archive.c_str());
        if (MoveReplacing(path, archive) && !existed && m_services.addArchiveContents)
            m_services.addArchiveContents(archive.c_str());
        return false;
    }
    // Renamed after the product code, whatever its name in the zip.
    if (strcmp(extension, "iosb") == 0)
        return MoveReplacing(path, JoinPath(product.presetFolder, product.code + ".iosb"));
    if (strcmp(extension, "vlpb") == 0)
    {
        if (factory)
            return MoveReplacing(path, JoinPath(product.presetFolder, ownName));
        // Banks of ordinary expansions are written to the presets folder by the service rather
        // than moved; the unpacked file is removed only after that succeeds.
        std::string bank = JoinPath(m_services.presetsFolder, ownName);
        if (m_services.saveDesktopBank && m_services.saveDesktopBank(path, product.code.c_str(), bank.c_str()))
        {
            RemoveFile(path);
            return true;
        }
        // This message remains even if another bank of the same zip installs and the whole call
        // returns true.
        SetMessage("Can not save preset bank file in presets folder");
        return false;
    }
    return false;
}

void CUserManager::SetExpansionServices(std::function<SExpansionServices()> provider)
{
    // Waits for a running installation, so the provider is not replaced while in use. The mutex is
    // not recursive: neither the provider nor a service may call this or InstallExpansion on the
    // same thread.
    std::lock_guard<std::mutex> install(m_installMutex);
    m_expansionServices = std::move(provider);
}

bool CUserManager::InstallExpansion(const char* downloadPath)
{
    std::lock_guard<std::mutex> install(m_installMutex);
    {
        // m_mutex is held only around the message, so GetMessageText does not wait for a whole
        // installation. Where both are needed, m_installMutex is taken first.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_message.clear();
    }
    if (!m_expansionServices)
        return false;
    // The provider is asked at each installation, so the folders and callbacks are those current
    // at that moment.
    CExpansionInstaller installer(m_expansionServices());
    const bool installed = installer.InstallExpansion(downloadPath);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_message = installer.GetMessage();
    return installed;
}

std::string CUserManager::GetMessageText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_message;
}
