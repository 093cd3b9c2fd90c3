// Installation of a downloaded expansion zip: it is unpacked into the product's download folder
// (or the NKS preset folder), and its banks and sample archives are moved or copied where the
// preset manager and the wave library find them.
#pragma once

#include <functional>
#include <string>

enum class EExpansionProductKind
{
    Expansion,
    FirstGenerationFactory,
    SecondGenerationFactory,
};

// What the installation needs of one catalogue product.
struct SExpansionProduct
{
    std::string code;
    std::string presetFolder;
    std::string nksPresetFolder;
    EExpansionProductKind kind = EExpansionProductKind::Expansion;
};

// The folders and the services of the catalogue, the preset manager, the wave library and the
// engine that the installation calls.
struct SExpansionServices
{
    // "Downloads" in the public documents folder; each product unpacks into a sub-folder of it.
    std::string downloadsFolder;
    // Where the preset manager keeps the banks of the desktop expansions.
    std::string presetsFolder;
    // The product of that name (or fileName), else the product of that code.
    std::function<bool(const char* name, SExpansionProduct& product)> findProduct;
    // CPresetManager::SaveDesktopBank.
    std::function<bool(const char* bankFile, const char* productCode, const char* targetPath)> saveDesktopBank;
    // CWaveTableManager::AddArchiveContents for a sample archive new to its folder.
    std::function<void(const char* archivePath)> addArchiveContents;
    // Marks the product's NKS content installed and writes the catalogue's NKS list.
    std::function<void(const char* productCode)> recordNksInstalled;
    // Asks the engine to look again for the content of that generation (1 or 2).
    std::function<void(int generation)> refreshGeneration;
};

class CProductCatalogue;

// The catalogue's product of that name (or fileName), else of that code, with its code and factory
// kind; the folders are the caller's.
bool FindExpansionProduct(const CProductCatalogue& catalogue, const char* name, SExpansionProduct& product);
// Marks the product's NKS content installed and writes the catalogue's NKS list; false when the
// product is unknown or the list was not written.
bool RecordNksInstalled(CProductCatalogue& catalogue, const char* productCode);

class CExpansionInstaller
{
public:
    explicit CExpansionInstaller(SExpansionServices services) : m_services(std::move(services)) {}

    // True when a bank was installed (or NKS content unpacked); otherwise false with the reason
    // in GetMessage (empty for a product the catalogue does not know).
    bool InstallExpansion(const char* downloadPath);
    const std::string& GetMessage() const { return m_message; }

private:
    void SetMessage(const char* text);
    bool InstallFile(const char* path, const SExpansionProduct& product);

    SExpansionServices m_services;
    std::string m_message;
};
