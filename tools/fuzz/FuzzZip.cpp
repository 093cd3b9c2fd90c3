// The zip reader: an archive checked in memory as extraction reads it, listed, tested as a user
// bank, and extracted into an empty folder under small limits. Nothing may land outside it.
#include "FuzzSupport.h"

#include "foundation/Zip.h"
#include "foundation/Files.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    const fs::path home = fuzzsupport::SetUpHome();
    SUnzipLimits limits;
    limits.maxEntries = 64;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    limits.ratioFloorBytes = 64 << 10;
    CheckZipBytes(data, size, limits);
    const std::string zip = fuzzsupport::WriteInput("fuzz.zip", data, size);
    std::vector<char*> names;
    ListZipEntries(zip.c_str(), names);
    FreeTextVector(names);
    IsZippedUserBank(zip.c_str());
    const fs::path out = home / "unzip" / "into";
    std::error_code ignored;
    fs::remove_all(home / "unzip", ignored);
    fs::create_directories(out);
    SUnzipReport report;
    UnzipToFolder(zip.c_str(), out.c_str(), report, limits);
    for (const auto& entry : fs::directory_iterator(home / "unzip"))
        if (entry.path() != out)
            fuzzsupport::Fail("an extraction wrote beside its folder");
    return 0;
}
