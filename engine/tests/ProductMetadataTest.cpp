// Product knowledge of the engine: the catalogue refresh, the About dialog decision and the
// installations of the earlier generations.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/ProductMetadata.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Log.h"
#include "presettree/ParameterMetadata.h"

namespace
{
namespace fs = std::filesystem;
using enginetest::ReadText;
using enginetest::ValueOf;
using enginetest::WriteText;

// These texts have to match the engine's log output character for character, since the tests count
// them to learn which branch a refresh took. A reworded message breaks the counts.
constexpr const char* kSkipLine = "Skip refreshing latest product metadata in AUv3";
constexpr const char* kRefreshLine = "Engine needs to refresh latest product metadata";

int64_t Now() { return int64_t(std::time(nullptr)); }

// The user's Documents folder lives in a home of the test's own.
class ProductMetadataTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        // The base class goes first, because Root() is used below to build the home folder.
        EngineFixture::SetUp();
        const char* home = std::getenv("VELMORA3_HOME");
        // The value is copied at once: the pointer from getenv may become invalid when setenv
        // changes the variable.
        m_savedHome = home ? home : "";
        m_savedThreshold = GetLogThreshold();
        fs::create_directories(Root() / "home");
        // The variable has to point to the test's home before an engine starts, as the engine
        // looks there for the folder-locations files.
        setenv("VELMORA3_HOME", (Root() / "home").c_str(), 1);
    }
    void TearDown() override
    {
        m_server.reset();
        // The base class is torn down while the variable still names the test's home; the user's
        // own value comes back afterwards.
        EngineFixture::TearDown();
        setenv("VELMORA3_HOME", m_savedHome.c_str(), 1);
        SetLogThreshold(m_savedThreshold);
    }

    // The running engine's client fetches from a loopback server that trusts its own certificate.
    void UseServer()
    {
        // Each call replaces the server, so the request count starts at 0 again. The web service
        // is fetched from the running engine, so StartWith has to come first.
        m_server = std::make_unique<testsupport::CLoopbackTlsServer>(Root() / "server");
        CWebService* client = GetWebService();
        // The current settings are read, changed in three places and written back, so the
        // remaining ones keep their values.
        SWebServiceSettings settings = client->GetSettings();
        settings.serviceAddress = m_server->GetBaseUrl();
        settings.certificateFile = m_server->GetCertificateFile();
        settings.direct = true;
        client->SetSettings(settings);
    }

    std::unique_ptr<testsupport::CLoopbackTlsServer> m_server;

    fs::path Documents() const { return Root() / "home" / "Documents"; }
    fs::path ProductsFile() const { return PublicFolder() / "VelmoraProducts.xml"; }

    // Settings of a run of this version, so the start keeps the products file.
    void StartWith(const std::string& lines)
    {
        // Logged at the normal level: the tests read which steps ran.
        WriteUserSettings("Last Version Number=17701\nLog Level=normal\n" + lines);
        // The engine starts after the settings file is written, because it takes these values from
        // there.
        StartEngine();
    }
    std::string SavedSetting(CMidiSynthEngine* engine, const char* key)
    {
        // Saving first brings the file up to date with the engine's memory; reading it without
        // this would show the values of the last save.
        engine->SaveSettings();
        return ValueOf(ReadText(UserSettingsPath()), key);
    }

    // How often the line stands in this run's log files (written out first).
    int CountLogLines(const char* line)
    {
        CloseAllLogs();
        int count = 0;
        // With the error code, a missing Logs folder gives an empty range instead of an exception,
        // and the count is 0.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(PublicFolder() / "Logs", ignored))
        {
            const std::string text = ReadText(entry.path());
            // The result is a total over the log files, not the number of new lines, so tests take
            // one count before the action and compare it with one after.
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++count;
        }
        return count;
    }

    // A data folder of an earlier generation.
    fs::path MakeSiblingRoot(const char* name)
    {
        const fs::path root = Root() / name;
        // A root with these subfolders is accepted as a data folder; a root holding just Presets
        // is rejected in SiblingNotInstalledWithoutAValidDataFolder.
        for (const char* sub : {"Config", "Scales", "Presets", "Resources/Skins", "Resources/FactoryWaveforms"})
            fs::create_directories(root / sub);
        return root;
    }
    void WriteLocations(const char* product, const char* file, const std::string& lines)
    {
        // The two header lines are written for each file, so a caller passes only the entries
        // after them, and an empty text makes a file without a root folder.
        WriteText(Documents() / product / file, "Type=Velmora Folder Locations\nVersion=1.0\n" + lines);
    }
    void InstallSiblingMetadata(const char* file)
    {
        // The data folder links to the installed files: replace the link, never write through it.
        fs::remove(DataFolder() / "Resources" / file);
        // The test's own metadata is installed under the sibling's file name, which is enough for
        // the lookup to load it.
        fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "engine/tests/data/ParameterMetadata.xml",
                      DataFolder() / "Resources" / file, fs::copy_options::overwrite_existing);
    }

private:
    std::string m_savedHome;
    int m_savedThreshold = LOG_NORMAL;
};

// ---- Catalogue refresh, from a loopback server standing in for the maker's ----

constexpr const char* kProductsPath = "/products/VL3/VelmoraProducts.xml";
// Counting this line shows whether a catalogue was actually loaded, which the return value alone
// does not prove.
constexpr const char* kLoadLine = "Loading product metadata";

TEST_F(ProductMetadataTest, RefreshSkippedWithinADayWhenTheProductsFileExists)
{
    // One hour is well within the day, so the age of the last download does not call for a
    // refresh.
    const std::string last = std::to_string(Now() - 3600);
    StartWith("Last Catalog Download Time=" + last + "\n");
    UseServer();
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    WriteText(ProductsFile(), "<Products/>");
    CProductCatalogue* catalogue = engine->GetProductCatalogue(true);

    // Baselines are taken after the start, so lines logged while starting do not enter the
    // comparison.
    const int skips = CountLogLines(kSkipLine);
    const int refreshes = CountLogLines(kRefreshLine);
    EXPECT_FALSE(engine->RefreshProductMetadata(false));
    // The second call shows that a skip changes nothing: it is skipped and logged again, which
    // gives the 2 expected below.
    EXPECT_FALSE(engine->RefreshProductMetadata(false));
    EXPECT_EQ(skips + 2, CountLogLines(kSkipLine));
    EXPECT_EQ(refreshes, CountLogLines(kRefreshLine));
    EXPECT_EQ(0u, m_server->GetRequestCount());
    EXPECT_EQ("<Products/>", ReadText(ProductsFile()));
    // The same pointer means that the catalogue was not even reloaded from the unchanged file.
    EXPECT_EQ(catalogue, engine->GetProductCatalogue(true));
    EXPECT_EQ(last, SavedSetting(engine, "Last Catalog Download Time"));
}

TEST_F(ProductMetadataTest, RefreshDownloadsAndReloadsWhenDueOrWithoutAProductsFile)
{
    struct Case
    {
        const char* label;
        // 86400 is the limit itself: a download exactly one day old already counts as due.
        int64_t age;  // seconds since the last download
        bool productsFile;
        bool force;
    };
    const Case cases[] = {
        {"no products file, an hour after the last download", 3600, false, false},
        {"a day after the last download", 86400, true, false},
        {"forced within the day", 60, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Each case needs a fresh start, because the time of the last download is given through
        // the settings file.
        StopEngine();
        // The file downloaded in the case before has to go, or the case without a products file
        // would find one.
        fs::remove(ProductsFile());
        StartWith("Last Catalog Download Time=" + std::to_string(Now() - c.age) + "\n");
        UseServer();
        // The server's reply differs from the local file in its version, so reading the file
        // afterwards tells which of the two is there.
        m_server->Script(kProductsPath, testsupport::SHttpReply::Text("<Products version=\"2\"/>"));
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        if (c.productsFile)
            WriteText(ProductsFile(), "<Products version=\"1\"/>");

        const int loads = CountLogLines(kLoadLine);
        // The saved time is bracketed by readings of the clock before and after the call, so the
        // check does not depend on how long the download takes.
        const int64_t before = Now();
        EXPECT_TRUE(engine->RefreshProductMetadata(c.force));
        ASSERT_EQ(1u, m_server->GetRequestCount());
        EXPECT_EQ(kProductsPath, m_server->GetRequests()[0].path);
        EXPECT_EQ("<Products version=\"2\"/>", ReadText(ProductsFile()));
        EXPECT_EQ(loads + 1, CountLogLines(kLoadLine));
        EXPECT_TRUE(engine->AreSettingsChanged());
        const int64_t saved = std::stoll(SavedSetting(engine, "Last Catalog Download Time"));
        EXPECT_GE(saved, before);
        EXPECT_LE(saved, Now());
        // Now fresh: the next unforced call within the day does nothing.
        EXPECT_FALSE(engine->RefreshProductMetadata(false));
        // The count of requests has stayed at 1, so the false result comes from skipping and not
        // from a second download that failed.
        EXPECT_EQ(1u, m_server->GetRequestCount());
    }
}

TEST_F(ProductMetadataTest, FailedDownloadLeavesFileCatalogueAndTime)
{
    testsupport::SHttpReply truncated = testsupport::SHttpReply::Text(std::string(4000, 'x'));
    // The connection closes after 1000 of the 4000 bytes, so the status is fine and only the
    // length shows that the body is incomplete.
    truncated.closeAfterBytes = 1000;
    // The server error carries a complete catalogue as its body, so the status has to be checked:
    // accepting the reply by its content would replace the file.
    const std::pair<const char*, testsupport::SHttpReply> cases[] = {
        {"server error", testsupport::SHttpReply::Text("<Products version=\"2\"/>", 500)},
        {"not found", testsupport::SHttpReply::Text("missing", 404)},
        {"truncated body", truncated},
    };
    for (const auto& [label, reply] : cases)
    {
        SCOPED_TRACE(label);
        StopEngine();
        // Two days make the refresh due, so it is attempted without force.
        const std::string last = std::to_string(Now() - 2 * 86400);
        StartWith("Last Catalog Download Time=" + last + "\n");
        UseServer();
        m_server->Script(kProductsPath, reply);
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        WriteText(ProductsFile(), "<Products version=\"1\"/>");
        CProductCatalogue* catalogue = engine->GetProductCatalogue(true);

        const int loads = CountLogLines(kLoadLine);
        EXPECT_FALSE(engine->RefreshProductMetadata(false));
        // One request proves that the false result comes from the failed download and not from a
        // skip.
        EXPECT_EQ(1u, m_server->GetRequestCount());
        EXPECT_EQ("<Products version=\"1\"/>", ReadText(ProductsFile()));
        EXPECT_EQ(loads, CountLogLines(kLoadLine));
        EXPECT_EQ(catalogue, engine->GetProductCatalogue(true));
        // With the old time kept, the refresh stays due and the next call may try again, instead
        // of waiting a day after a failure.
        EXPECT_EQ(last, SavedSetting(engine, "Last Catalog Download Time"));
    }
}

TEST_F(ProductMetadataTest, AQueuedRefreshDownloadsOnTheWorkerAndLoadsOnceWhenTaken)
{
    // The old catalogue lists just OLD and the new one just NEW, so a lookup by code tells which
    // one is loaded.
    WriteText(ProductsFile(), "<Products version=\"4\" updateDate=\"2090-1-1\"><P><A productCode=\"OLD\" "
                              "name=\"Older\"/></P><N/></Products>");
    const std::string last = std::to_string(Now() - 2 * 86400);
    StartWith("Last Catalog Download Time=" + last + "\n");
    UseServer();
    // The reply waits until the test lets it go: the thread that queued never waits on it.
    std::mutex lock;
    std::condition_variable changed;
    // The handler captures release and status by reference, so the test can open the gate and
    // later change the reply without installing another handler.
    bool release = false;
    int status = 200;
    m_server->SetHandler([&](const testsupport::SHttpRequest&) {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers a release that happens before the wait begins. The limit of 60
        // seconds keeps a stuck test from blocking the server for good.
        changed.wait_for(hold, std::chrono::seconds(60), [&] { return release; });
        return testsupport::SHttpReply::Text(
            "<Products version=\"4\" updateDate=\"2091-1-1\"><P><A productCode=\"NEW\"/></P><N/></Products>", status);
    });
    struct SRelease
    {
        std::mutex& lock;
        std::condition_variable& changed;
        bool& release;
        // An ASSERT that fails returns from the test early; this destructor then still opens the
        // gate, so the server is not left waiting. Being declared after the mutex and the
        // condition variable, the object is destroyed before them.
        ~SRelease()
        {
            std::lock_guard<std::mutex> hold(lock);
            release = true;
            changed.notify_all();
        }
    } releaseAtEnd {lock, changed, release};
    CWebService* client = GetWebService();
    // The download runs on the web service's worker, so without that thread the queued refresh
    // would not get anywhere.
    if (!client->IsWorkerRunning())
        client->StartWorkerThread();
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    CProductCatalogue* before = engine->GetProductCatalogue(true);
    const int64_t started = Now();

    const std::shared_ptr<SProductRefresh> refresh = engine->QueueProductMetadataRefresh(false);
    ASSERT_NE(refresh, nullptr);
    // Once the request has arrived, the download is known to be held at the gate, and the checks
    // below see it in progress and not merely queued.
    ASSERT_TRUE(m_server->WaitForRequests(1));
    EXPECT_FALSE(CMidiSynthEngine::IsProductRefreshFinished(refresh));
    EXPECT_FALSE(engine->FinishProductMetadataRefresh(refresh)) << "taken while the download runs";
    // While one download is running, queueing again hands back the same object instead of starting
    // another.
    EXPECT_EQ(engine->QueueProductMetadataRefresh(false), refresh) << "a second download of the same file";
    EXPECT_EQ(engine->GetProductCatalogue(true), before);
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }
    // The wait is limited to 2000 rounds of 10 ms, about 20 seconds; the assertion after it
    // reports a download that did not finish.
    for (int i = 0; i < 2000 && !CMidiSynthEngine::IsProductRefreshFinished(refresh); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(CMidiSynthEngine::IsProductRefreshFinished(refresh));
    // The finished download takes effect here, on the calling thread: the first call loads the
    // catalogue and returns true, and a repeated call finds nothing left to take.
    EXPECT_TRUE(engine->FinishProductMetadataRefresh(refresh));
    EXPECT_FALSE(engine->FinishProductMetadataRefresh(refresh)) << "loaded twice";
    CProductCatalogue* after = engine->GetProductCatalogue(true);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after->FindProduct("NEW"), nullptr);
    EXPECT_GE(std::stoll(SavedSetting(engine, "Last Catalog Download Time")), started);
    // Fresh now: within the day nothing is queued.
    EXPECT_EQ(engine->QueueProductMetadataRefresh(false), nullptr);

    // A failed download leaves the file, the catalogue and the time; the next one may start.
    status = 404;
    const std::string saved = SavedSetting(engine, "Last Catalog Download Time");
    // The download before was just recorded, so this one has to be forced. The gate is still open,
    // and the 404 comes back without a wait.
    const std::shared_ptr<SProductRefresh> failed = engine->QueueProductMetadataRefresh(true);
    ASSERT_NE(failed, nullptr);
    for (int i = 0; i < 2000 && !CMidiSynthEngine::IsProductRefreshFinished(failed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Finished does not mean successful: a failed download ends as well, and
    // FinishProductMetadataRefresh tells the two apart.
    ASSERT_TRUE(CMidiSynthEngine::IsProductRefreshFinished(failed));
    EXPECT_FALSE(engine->FinishProductMetadataRefresh(failed));
    EXPECT_EQ(engine->GetProductCatalogue(true), after);
    EXPECT_EQ(saved, SavedSetting(engine, "Last Catalog Download Time"));
    EXPECT_NE(ReadText(ProductsFile()).find("NEW"), std::string::npos);
}

TEST_F(ProductMetadataTest, ReplacedCatalogueStaysReadableUntilTheEngineEnds)
{
    WriteText(ProductsFile(), "<Products version=\"4\" updateDate=\"2090-1-1\"><P><A productCode=\"OLD\" "
                              "name=\"Older\"/></P><N><I id=\"3\" title=\"Earlier news\"/></N></Products>");
    StartWith("Last Catalog Download Time=" + std::to_string(Now() - 2 * 86400) + "\n");
    UseServer();
    m_server->Script(kProductsPath,
                     testsupport::SHttpReply::Text("<Products version=\"4\" updateDate=\"2091-1-1\"><P><A "
                                                   "productCode=\"NEW\"/></P><N/></Products>"));
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    CProductCatalogue* before = engine->GetProductCatalogue(true);
    ASSERT_NE(before, nullptr);
    // What the editor holds from its walks and its news list.
    CProductCatalogue::Lock();
    // Both lookups return pointers into the catalogue's own records. They are made under its lock,
    // but are used long after the lock is given back.
    const CProduct* product = before->FindProduct("OLD");
    std::vector<CNewsItem*> news;
    before->GetNewsItems(news);
    CProductCatalogue::Unlock();
    // The assertions stand after Unlock, since a failing one returns from the test and would
    // otherwise leave the catalogue locked.
    ASSERT_NE(product, nullptr);
    ASSERT_EQ(news.size(), 1u);

    // The count may already be above 0 from the start of the engine, so the test compares against
    // it instead of expecting 1.
    const int retired = CProductCatalogue::GetRetiredCount();
    ASSERT_TRUE(engine->RefreshProductMetadata(false));
    CProductCatalogue* after = engine->GetProductCatalogue(true);
    EXPECT_NE(after, before);
    EXPECT_NE(after->FindProduct("NEW"), nullptr);
    EXPECT_EQ(after->FindProduct("OLD"), nullptr);
    EXPECT_EQ(CProductCatalogue::GetRetiredCount(), retired + 1);
    // Read after the replacement: under the address sanitizer a freed record would be reported.
    EXPECT_STREQ(product->GetName(), "Older");
    EXPECT_STREQ(news[0]->GetTitle(), "Earlier news");

    StopEngine();
    // The replaced catalogue goes with the engine, so repeated refreshes keep their old catalogues
    // in memory until then.
    EXPECT_EQ(CProductCatalogue::GetRetiredCount(), 0);
}

TEST(ProductCatalogueAddress, ProductsFileUnderTheServersAddress)
{
    char url[256];
    CProductCatalogue::GetProductsDownloadUrl("https://example.invalid", url, sizeof(url));
    EXPECT_STREQ("https://example.invalid/products/VL3/VelmoraProducts.xml", url);
    char small[12];
    CProductCatalogue::GetProductsDownloadUrl("https://example.invalid", small, sizeof(small));
    EXPECT_STREQ("https://exa", small);
}

// ---- About dialog ----

TEST_F(ProductMetadataTest, AboutShownAfterADayThenNotAgainInTheRun)
{
    // 25 hours is just past the limit of a day.
    StartWith("Last About Dialog Display Time=" + std::to_string(Now() - 25 * 3600) + "\n");
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    EXPECT_TRUE(engine->ShouldShowAboutDialog());
    // Showing the dialog records a new display time, which marks the settings as changed so that
    // they get saved.
    EXPECT_TRUE(engine->AreSettingsChanged());
    EXPECT_FALSE(engine->ShouldShowAboutDialog());
    // The recorded time is the engine's creation time, not the moment of the call, which allows an
    // exact comparison.
    EXPECT_EQ(std::to_string(engine->GetCreationTime()), SavedSetting(engine, "Last About Dialog Display Time"));
}

TEST_F(ProductMetadataTest, AboutShownOnceAfterARunWithNewerNews)
{
    // One hour is too recent for the daily rule, so the dialog can come from the news setting
    // alone.
    const std::string recent = std::to_string(Now() - 3600);
    StartWith("Last About Dialog Display Time=" + recent + "\nLast News Changed=yes\n");
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    EXPECT_TRUE(engine->ShouldShowAboutDialog());
    EXPECT_FALSE(engine->ShouldShowAboutDialog());

    StopEngine();
    StartWith("Last About Dialog Display Time=" + recent + "\nLast News Changed=no\n");
    engine = CMidiSynthEngine::PeekInstance();
    EXPECT_FALSE(engine->ShouldShowAboutDialog());
    // When the dialog is not shown, its time must stay as it was; moving it on each run would push
    // the daily display ever further away.
    EXPECT_EQ(recent, SavedSetting(engine, "Last About Dialog Display Time"));
}

// ---- Earlier generations ----

TEST_F(ProductMetadataTest, SiblingsFoundFromTheirFolderLocationsFiles)
{
    const fs::path one = MakeSiblingRoot("VelmoraOneData");
    const fs::path two = MakeSiblingRoot("VelmoraData");
    WriteLocations("VelmoraOne", "VelmoraOneFolders.txt", "RootFolder=" + one.string() + "\n");
    WriteLocations("Velmora", "VelmoraFolders.txt", "RootFolder=" + two.string() + "\n");
    // Both the folder-locations file and the metadata file are in place before the start, as the
    // results are checked without a further lookup.
    InstallSiblingMetadata("ParameterMetadata-VL1.xml");
    InstallSiblingMetadata("ParameterMetadata-VL2.xml");
    CMidiSynthEngine* engine = StartEngine();

    EXPECT_TRUE(engine->IsGen1ProductLookupEnabled());
    EXPECT_TRUE(engine->IsGen1ProductInstalled());
    EXPECT_TRUE(engine->IsGen2ProductInstalled());
    char folder[512];
    // This length leaves out the terminator, so it is one less than the buffer. The host's
    // GetEarlierProductFolder further down is given the full size instead.
    engine->GetGen1ProductFolder(folder, 511);
    EXPECT_EQ(one.string(), folder);
    engine->GetGen2ProductFolder(folder, 511);
    EXPECT_EQ(two.string(), folder);
    engine->GetGen1ProductFolder(folder, 4);  // at most that many characters
    EXPECT_EQ(one.string().substr(0, 4), folder);
    EXPECT_NE(nullptr, GetParameterMetadata("VelmoraOne"));
    // The pointer is kept to compare it after the second lookup, where an equal address shows that
    // the metadata was not loaded again.
    CParameterMetadata* second = GetParameterMetadata("Velmora");
    EXPECT_NE(nullptr, second);

    // The preset manager finds their folders through the engine.
    ASSERT_NE(nullptr, GetPresetManagerHost());
    EXPECT_TRUE(GetPresetManagerHost()->GetEarlierProductFolder(1, folder, sizeof(folder)));
    EXPECT_EQ(one.string(), folder);

    // A later lookup starts from nothing; the loaded metadata stays, loaded once.
    fs::remove(Documents() / "Velmora" / "VelmoraFolders.txt");
    CMidiSynthPlugin* instance = engine->CreateSynthInstance(0);
    // Both lookups run again, but just one locations file has been removed: the second product
    // disappears while the first is found anew.
    engine->LookUpGen2Product();
    engine->LookUpGen1Product();
    EXPECT_FALSE(engine->IsGen2ProductInstalled());
    engine->GetGen2ProductFolder(folder, 511);
    // The folder text is cleared together with the installed state, so a caller does not get the
    // path of the earlier lookup.
    EXPECT_STREQ("", folder);
    EXPECT_FALSE(GetPresetManagerHost()->GetEarlierProductFolder(2, folder, sizeof(folder)));
    EXPECT_TRUE(engine->IsGen1ProductInstalled());
    EXPECT_EQ(second, GetParameterMetadata("Velmora"));
    engine->RemoveSynthInstance(instance);
}

TEST_F(ProductMetadataTest, SiblingNotInstalledWithoutAValidDataFolder)
{
    const fs::path incomplete = Root() / "Incomplete";
    // A Presets folder alone does not make a data folder, unlike the full set made by
    // MakeSiblingRoot.
    fs::create_directories(incomplete / "Presets");
    const std::string cases[] = {
        "",                                             // no "RootFolder"
        "RootFolder=" + incomplete.string() + "\n",     // not a data folder
        "RootFolder=" + (Root() / "Absent").string() + "\n",
        "RootFolder=/Library/Audio/Plug-Ins/VST3\n",    // stands for a folder this machine lacks
    };
    CMidiSynthEngine* engine = StartEngine();
    EXPECT_FALSE(engine->IsGen1ProductInstalled());  // no folder-locations file at all
    EXPECT_TRUE(engine->IsGen1ProductLookupEnabled());
    for (const std::string& lines : cases)
    {
        SCOPED_TRACE(lines);
        WriteLocations("VelmoraOne", "VelmoraOneFolders.txt", lines);
        // The same engine looks again for each text, so each round also starts from the result of
        // the one before.
        engine->LookUpGen1Product();
        EXPECT_FALSE(engine->IsGen1ProductInstalled());
        // The buffer starts with "x", so reading an empty text proves that the call wrote to it.
        char folder[512] = "x";
        engine->GetGen1ProductFolder(folder, 511);
        EXPECT_STREQ("", folder);
    }
    // A rejected product must not get its parameter metadata registered either.
    EXPECT_EQ(nullptr, GetParameterMetadata("VelmoraOne"));
}

TEST(SiblingRootFolder, PluginFoldersOfAnotherPlatformStandForItsDataFolder)
{
    struct Case
    {
        // The generation picks the data folder that a known plug-in path is replaced by; a path
        // that is not known is passed through as it is, and null gives an empty text.
        int generation;
        const char* root;
        const char* expected;
    };
    const Case cases[] = {
        {1, "/Library/Audio/Plug-Ins/VST3", "/Library/Application Support/Corvane Audio/VelmoraOne"},
        {1, "/Library/Audio/Plug-Ins/VST", "/Library/Application Support/Corvane Audio/VelmoraOne"},
        {2, "/Library/Audio/Plug-Ins/Components", "/Library/Application Support/Corvane Audio/Velmora"},
        {2, "/Library/Audio/Plug-Ins/VST3", "/Library/Application Support/Corvane Audio/Velmora"},
        {2, "/Library/Audio/Plug-Ins/VST3/", "/Library/Audio/Plug-Ins/VST3/"},  // exact texts only
        {2, "/library/audio/plug-ins/vst", "/library/audio/plug-ins/vst"},
        {1, "/opt/VelmoraOne", "/opt/VelmoraOne"},
        {1, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        char folder[512];
        // The comparison is exact: a trailing slash or lower case letters keep the path from being
        // replaced.
        ResolveSiblingRootFolder(c.generation, c.root, folder, sizeof(folder));
        // Streaming a null character pointer is not allowed, so the message uses a placeholder for
        // that case.
        EXPECT_STREQ(c.expected, folder) << (c.root ? c.root : "(null)");
    }
}

// A description's tutorial links are the own product's "Video Tutorial" tags whose name holds the
// description's name, kept as copies of the catalogue's texts.
TEST_F(ProductMetadataTest, VideoTutorialLinksAreCopiedFromTheOwnProduct)
{
    // Of the three tags one qualifies. "Layer manual" belongs to link 5, which is of type Manual,
    // and "Filters" belongs to the video but does not contain the name Layer.
    WriteText(ProductsFile(),
              "<Products version=\"4\" updateDate=\"2090-1-1\"><P><A productCode=\"VL3\" name=\"Velmora 3\">"
              "<Links><L linkId=\"4\" link=\"https://v?id=1\" linkType=\"Video Tutorial\" "
              "author=\"Corvane Audio\" description=\"Layers explained\"/>"
              "<L linkId=\"5\" link=\"https://m\" linkType=\"Manual\" author=\"Corvane Audio\"/></Links>"
              "<LinkTags><T linkId=\"4\" tagName=\"Layer setup\" tagAnchor=\"1:23\"/>"
              "<T linkId=\"5\" tagName=\"Layer manual\"/><T linkId=\"4\" tagName=\"Filters\"/></LinkTags>"
              "</A></P><N/></Products>");
    // With the current time as the last download the catalogue is not due for a refresh, so the
    // file written above is the one in use.
    StartWith("Last Catalog Download Time=" + std::to_string(Now()) + "\n");
    CParameterMetadata* metadata = GetParameterMetadata("Velmora3");
    ASSERT_NE(metadata, nullptr);
    CParameterChunk* layer = metadata->FindChunk("Layer");
    ASSERT_NE(layer, nullptr);
    const std::vector<SProductLinkCopy> links = layer->GetVideoTutorialLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].ownerName, "Velmora 3");
    EXPECT_EQ(links[0].linkUrl, "https://v?id=1");
    EXPECT_EQ(links[0].linkDescription, "Layers explained");
    EXPECT_EQ(links[0].tagName, "Layer setup");
    // The anchor 1:23 is turned into 60 + 23 = 83 seconds. It is joined with an ampersand because
    // the link already has a query part.
    EXPECT_EQ(links[0].anchorUrl, "https://v?id=1&t=83");
    // Two calls give the same address, so the list is kept by the description and returned by
    // reference, not built anew for each caller.
    EXPECT_EQ(&layer->GetVideoTutorialLinks(), &layer->GetVideoTutorialLinks());
}
}  // namespace
