// A downloaded expansion installed through the running engine: its bank is listed by the preset
// manager and its sample archive is in the wave library at once, without a restart.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/PresetBank.h"
#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/UserManager.h"
#include "content/tests/BankTestWriter.h"
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "waves/WaveTableManager.h"
#include "waves/tests/WaveLibraryContent.h"

namespace
{
namespace fs = std::filesystem;
using enginetest::ReadText;
using enginetest::WriteText;

// One member of a zip to be written. The name may hold a folder path with slashes, and data is raw
// bytes with an explicit size, so zero bytes inside it are kept.
struct SZipEntry
{
    std::string name;
    std::string data;
};

std::string FileBytes(const fs::path& path) { return ReadText(path); }

// Stays void because the ASSERT macros return from the function they stand in. A failure here
// therefore ends only this helper: the calling test is marked failed but runs on.
void WriteZip(const fs::path& path, const std::vector<SZipEntry>& entries)
{
    fs::create_directories(path.parent_path());
    int error = 0;
    // ZIP_TRUNCATE drops whatever an existing file at the path held, so the archive ends up with
    // just the given entries.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const SZipEntry& entry : entries)
    {
        // The last argument 0 leaves the bytes owned by the entry; libzip keeps the pointer and
        // reads it in zip_close. The loop must go by reference, since a copy of the entry would be
        // gone by then.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        ASSERT_NE(source, nullptr);
        // The call returns the index of the new member, so 0 is success for the first one and only
        // negative values are errors.
        ASSERT_GE(zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << entry.name;
    }
    // The file is written at this point, so disk errors show up here and not in the calls above.
    ASSERT_EQ(zip_close(archive), 0);
}

// The name has a space and the fileName has none: the bank is looked up as "Deep Pads" while its
// download is called DeepPads.zip. The productCode links the product to the bank and names its
// folder under Downloads.
constexpr const char* kProducts =
    "<Products version=\"4\" updateDate=\"2099-1-1\"><ProductList>"
    "<Product name=\"Deep Pads\" fileName=\"DeepPads\" productCode=\"DP1\" productGroups=\"VL3\" "
    "licenseType=\"3\" osType=\"0\"/>"
    "</ProductList><NewsList/></Products>";

class EngineExpansionInstall : public enginetest::EngineFixture
{
protected:
    // An engine whose catalogue knows the expansion (a newer downloaded products file, read by
    // the engine's own catalogue replacement).
    CMidiSynthEngine* StartWithExpansionProduct()
    {
        // The engine starts before the products file exists, so the product becomes known through
        // the reload and not through the start.
        CMidiSynthEngine* engine = StartEngine();
        WriteText(PublicFolder() / "VelmoraProducts.xml", kProducts);
        engine->ReloadProductCatalogue();
        return engine;
    }

    // The bank and sample archive of the expansion, packed as the maker's server delivers them.
    std::vector<SZipEntry> ExpansionEntries()
    {
        // The productId has to equal the productCode in kProducts, otherwise the product could not
        // be matched with this bank later.
        banktest::SBank bank = banktest::SmallBank(6, 2);
        bank.bankName = "Deep Pads";
        bank.productId = "DP1";
        const std::vector<uint8_t> bankBytes = banktest::Build(bank);
        const fs::path packing = Root() / "packing";
        wavecontent::WriteWave(packing / "Pad Hit.wav", 1500);
        // EXPECT is used because ASSERT cannot return from a function with a result. If the
        // archive is not written, ReadText gives an empty string and the zip is still built.
        EXPECT_TRUE(wavecontent::WriteArchive(packing / "Deep Pads.vlar",
                                              {{packing / "Pad Hit.wav", kArchiveKindSample, "Deep Pads"}}));
        // The text file is neither bank nor sample archive; it shows where the install puts the
        // remaining contents of a download.
        return {{"Deep Pads.vlpb", std::string(bankBytes.begin(), bankBytes.end())},
                {"Deep Pads.vlar", FileBytes(packing / "Deep Pads.vlar")},
                {"Read Me.txt", "Thanks"}};
    }
};
} // namespace

TEST_F(EngineExpansionInstall, BankAndSampleArchiveAreReadyWithoutARestart)
{
    StartWithExpansionProduct();
    // Both managers are fetched before the install and queried again after it, so the same live
    // objects must come to know the new content.
    CPresetManager* presets = GetPresetManager();
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(presets, nullptr);
    ASSERT_NE(library, nullptr);
    // Neither item is known beforehand, which proves that the later finds come from the install.
    EXPECT_EQ(presets->FindBank("Deep Pads", "VL3"), nullptr);
    EXPECT_EQ(library->FindArchive("Deep Pads.vlar"), nullptr);

    // Named after the product's fileName, as the web service names the download.
    const fs::path download = PublicFolder() / "Downloads" / "DeepPads.zip";
    WriteZip(download, ExpansionEntries());
    CUserManager* users = GetUserManager();
    ASSERT_TRUE(users->InstallExpansion(download.c_str()));
    EXPECT_EQ(users->GetMessageText(), "");
    // A successful install uses up the zip, whereas a failed one leaves it in place.
    EXPECT_FALSE(fs::exists(download));

    // The bank goes to the data folder, while the sample archive goes to the public folder.
    const fs::path bankFile = DataFolder() / "Presets" / "Deep Pads.vlpb";
    CPresetBank* bank = presets->FindBank("Deep Pads", "VL3");
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(fs::path(bank->GetPath()), bankFile);
    EXPECT_NE(presets->FindBankPreset(bankFile.c_str(), "Preset 1"), nullptr);
    {
        // The product pointer is used only while the catalogue is locked. The checks in between
        // must not return early, hence EXPECT and the null test instead of ASSERT, which would
        // leave the lock held.
        CProductCatalogue::Lock();
        const CProduct* product = GetProductCatalogue(false)->FindProduct("DP1");
        EXPECT_EQ(product ? product->GetPresetBank(presets) : nullptr, bank);
        CProductCatalogue::Unlock();
    }

    const fs::path archive = PublicFolder() / "Presets" / "Deep Pads.vlar";
    EXPECT_TRUE(fs::is_regular_file(archive));
    // Registered with the library, so the presets of the bank find their samples in it.
    CMyArchive* registered = library->FindArchive(archive.c_str());
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->GetEntryCount(), 1);
    // The full path and the bare file name must lead to the same object, not to two registrations
    // of one file.
    EXPECT_EQ(library->FindArchive("Deep Pads.vlar"), registered);
    EXPECT_EQ(ReadText(PublicFolder() / "Downloads" / "DP1" / "Read Me.txt"), "Thanks");
}

TEST_F(EngineExpansionInstall, NksDownloadIsRecordedInTheCatalogue)
{
    StartWithExpansionProduct();
    // This download carries the product's name with its space, not its fileName, and the folder
    // inside the zip is kept below "NKS Presets".
    const fs::path download = PublicFolder() / "Downloads" / "Deep Pads-nks.zip";
    WriteZip(download, {{"Deep Pads/Warm.nksf", "nks"}});
    CUserManager* users = GetUserManager();
    ASSERT_TRUE(users->InstallExpansion(download.c_str()));
    EXPECT_EQ(ReadText(PublicFolder() / "NKS Presets" / "Deep Pads" / "Warm.nksf"), "nks");
    EXPECT_TRUE(fs::is_directory(PublicFolder() / "NKS Presets" / ".previews"));
    // The record holds one product code with a CR LF ending. The public folder is new for each
    // test, so the whole text can be compared.
    EXPECT_EQ(ReadText(PublicFolder() / "NKSProducts.txt"), "DP1\r\n");
    CProductCatalogue::Lock();
    EXPECT_TRUE(GetProductCatalogue(false)->FindProduct("DP1")->IsInstalled());
    CProductCatalogue::Unlock();
}

TEST_F(EngineExpansionInstall, FailuresLeaveTheirMessage)
{
    StartWithExpansionProduct();
    CUserManager* users = GetUserManager();
    struct SCase
    {
        const char* label;
        std::string fileName;
        std::string content;  // empty: no file
        bool result;
        const char* message;
    };
    // An unknown product is refused with an empty message, so only the return value tells of it.
    // The other two cases use a known name and differ in whether a file is there.
    const SCase cases[] = {
        {"unknown product", "Other.zip", "PK", false, ""},
        {"not downloaded", "DeepPads.zip", "", false, "Expansion file not downloaded"},
        {"not a zip", "DeepPads.zip", "damaged", false, "Unzip of downloaded file failed"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path download = PublicFolder() / "Downloads" / c.fileName;
        // Two cases share one file name, so a file from an earlier case must not stand in for a
        // missing one. Removing an absent file is no error.
        fs::remove(download);
        if (!c.content.empty())
            WriteText(download, c.content);
        EXPECT_EQ(users->InstallExpansion(download.c_str()), c.result);
        EXPECT_EQ(users->GetMessageText(), c.message);
        // A refused download stays on disk, so the file exists afterwards exactly when the case
        // wrote one.
        EXPECT_EQ(fs::exists(download), !c.content.empty());
    }
}
