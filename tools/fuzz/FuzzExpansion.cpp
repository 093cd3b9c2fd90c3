// The expansion installer's archive path: a downloaded zip unpacked into the product's download
// folder and its banks and sample archives handed on (to stand-ins that take what they are
// given). The first byte picks the product's kind.
#include "FuzzSupport.h"

#include "content/ExpansionInstaller.h"
#include "foundation/Log.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    namespace fs = std::filesystem;
    const fs::path home = fuzzsupport::SetUpHome();
    SetLogThreshold(LOG_DISABLED);
    const fs::path base = home / "expansion";
    std::error_code ignored;
    fs::remove_all(base, ignored);
    fs::create_directories(base / "incoming");
    const fs::path zip = base / "incoming" / "Fuzz Product.zip";
    {
        std::ofstream out(zip, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    SExpansionProduct product;
    product.code = "FUZZ";
    product.presetFolder = (base / "Presets" / "FUZZ").string();
    product.nksPresetFolder = (base / "NKS" / "FUZZ").string();
    product.kind = static_cast<EExpansionProductKind>(data[0] % 3);
    SExpansionServices services;
    services.downloadsFolder = (base / "Downloads").string();
    services.presetsFolder = (base / "Presets").string();
    services.findProduct = [&](const char*, SExpansionProduct& found) {
        found = product;
        return true;
    };
    services.saveDesktopBank = [&](const char* bank, const char*, const char* target) {
        std::error_code error;
        fs::create_directories(fs::path(target).parent_path(), error);
        return fs::copy_file(bank, target, fs::copy_options::overwrite_existing, error);
    };
    services.addArchiveContents = [&](const char* path) {
        if (!fs::path(path).lexically_normal().string().starts_with(base.string()))
            fuzzsupport::Fail("an archive outside the installation folders was registered");
    };
    services.recordNksInstalled = [](const char*) {};
    services.refreshGeneration = [](int) {};
    CExpansionInstaller installer(services);
    installer.InstallExpansion(zip.c_str());
    // Nothing may be written beside the folders the installer was given.
    for (const auto& entry : fs::directory_iterator(home))
    {
        const std::string name = entry.path().filename().string();
        if (name != "expansion" && name != "user" && name != "shared")
            fuzzsupport::Fail("the installer wrote outside its folders");
    }
    return 0;
}
