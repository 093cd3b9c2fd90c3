// The public library's synchronisation inside a host, when the bucket lost most of what the
// musician has from it: the question runs on the web service's worker, and it must still reach
// the musician, in the editor's window, and the files go only on Yes.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "content/UserManager.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "content/tests/ServerWatchdog.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Hash.h"
#include "gui/framework/MessageBoxView.h"
#include "presettree/FolderIds.h"
#include "testsupport/TestFolders.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <mutex>
#include <string>

using namespace walkthrough;
using testsupport::CServerWatchdog;
namespace fs = std::filesystem;

namespace
{
constexpr char kPrefix[] = "OnlineLibrary/Velmora3/";
const char* const kNames[] = {"Walk_a.vlpr", "Walk_b.vlpr", "Walk_c.vlpr", "Walk_d.vlpr"};
constexpr char kQuestion[] = "files were removed from the online library";
constexpr char kSynced[] = "All of the files were synced successfuly";

std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

bool Near(uint32_t pixel, VSTGUI::CColor colour)
{
    const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
    return std::abs(r - colour.red) <= 4 && std::abs(g - colour.green) <= 4 && std::abs(b - colour.blue) <= 4;
}

class OnlineLibraryQuestion : public CWalkthroughTest
{
protected:
    void TearDown() override
    {
        // The server goes before the client's settings are put back, ending what still waits on it.
        if (m_server)
            m_server->Stop();
        // Once the test closed the plug-in the engine and its client are gone.
        if (CWebService* client = host ? GetWebService() : nullptr)
        {
            for (int i = 0; i < 2000 && (client->GetJobCount() > 0 || client->IsBusy()); ++i)
                usleep(10000);
            if (m_changed)
                client->SetSettings(m_saved);
        }
        m_server.reset();
        CWalkthroughTest::TearDown();
    }

    // The service (session, token) and the bucket (listing, objects) on one loopback server.
    // The editor's client, idle, on the test's server, which from now on never answers (with a
    // request limit far beyond the test's).
    bool UseSilentServer()
    {
        SetMessageBoxHandler(nullptr, nullptr);
        CWebService* client = GetWebService();
        if (!client || !Until([&] { return client->GetJobCount() == 0 && !client->IsBusy(); }, 60.0))
            return false;
        UseServer();
        SWebServiceSettings settings = client->GetSettings();
        settings.requestTimeoutMs = 600000;
        client->SetSettings(settings);
        std::lock_guard<std::mutex> hold(m_bucketLock);
        m_silent = true;
        return true;
    }
    void UseServer()
    {
        m_server = std::make_unique<testsupport::CLoopbackTlsServer>(testsupport::FreshTestFolder("library-server"));
        m_server->SetHandler([this](const testsupport::SHttpRequest& request) { return Answer(request); });
        CWebService* client = GetWebService();
        m_saved = client->GetSettings();
        m_changed = true;
        SWebServiceSettings settings = m_saved;
        settings.serviceAddress = m_server->GetBaseUrl();
        settings.bucketAddress = m_server->GetBaseUrl() + "/bucket";
        settings.certificateFile = m_server->GetCertificateFile();
        settings.direct = true;
        client->SetSettings(settings);
        if (CUserManager* users = GetUserManager())
            users->SetEmailAddress("ada@example.com");
    }
    testsupport::SHttpReply Answer(const testsupport::SHttpRequest& request)
    {
        using testsupport::SHttpReply;
        std::lock_guard<std::mutex> hold(m_bucketLock);
        if (request.path == "/httpservice.aspx")
        {
            if (m_silent)
            {
                // Headers, then nothing until the client goes.
                SHttpReply silent = SHttpReply::Text(std::string(40, 'S'));
                silent.stallAfterBytes = 0;
                return silent;
            }
            const std::string action = request.QueryValue("action");
            if (action == "StartSession")
                return SHttpReply::Text(std::string(40, 'S'));
            if (action == "GetGoogleCloudToken")
                return SHttpReply::Text("cloud-token-1");
            return SHttpReply::Text("not found", 404);
        }
        if (request.path == "/bucket" && request.method == "GET")
        {
            std::string xml = "<?xml version='1.0' encoding='UTF-8'?><ListBucketResult "
                              "xmlns=\"http://doc.s3.amazonaws.com/2006-03-01\"><Name>library</Name><Prefix>"
                              "OnlineLibrary/Velmora3</Prefix><Marker></Marker>";
            for (const auto& [key, body] : m_bucket)
                xml += "<Contents><Key>" + key +
                       "</Key><MetaGeneration>1</MetaGeneration><LastModified>2023-11-14T22:13:20.000Z"
                       "</LastModified><ETag>\"" +
                       Md5Hex(body) + "\"</ETag><Size>" + std::to_string(body.size()) + "</Size></Contents>";
            return SHttpReply::Text(xml + "</ListBucketResult>");
        }
        const auto found = m_bucket.find(request.path.substr(std::min(request.path.size(), size_t(8))));
        if (request.path.compare(0, 8, "/bucket/") != 0 || found == m_bucket.end())
            return SHttpReply::Text("not found", 404);
        return SHttpReply::Text(found->second);
    }
    void FillBucket(bool filled)
    {
        std::lock_guard<std::mutex> hold(m_bucketLock);
        m_bucket.clear();
        if (filled)
            for (const char* name : kNames)
                m_bucket[std::string(kPrefix) + "Presets/" + name] = std::string("preset bytes of ") + name;
    }
    fs::path LibraryFile(const char* name) const
    {
        char folder[512] = {};
        GetFolderPath(folder, sizeof(folder), kFolderOnlineLibrary);
        return fs::path(folder) / "Presets" / name;
    }
    int FilesHere() const
    {
        int n = 0;
        for (const char* name : kNames)
            n += fs::exists(LibraryFile(name)) ? 1 : 0;
        return n;
    }

    CMessageBoxView* Box() const { return Editor() ? Editor()->GetMessageBoxView() : nullptr; }
    bool BoxSays(const char* text) const
    {
        return Box() && Box()->GetText().find(text) != std::string::npos;
    }
    testsupport::SScreenPoint ButtonOnScreen(const char* text) const
    {
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        for (const auto& b : Box()->GetButtons())
            if (b.text == text)
                return {origin.x + int((b.rect.left + b.rect.right) / 2), origin.y + int((b.rect.top + b.rect.bottom) / 2)};
        ADD_FAILURE() << "the box has no button " << text;
        return {0, 0};
    }
    // Presses a button of the box that says the text, once it shows, and waits until it went.
    bool Press(const char* says, const char* button)
    {
        if (!Until([&] { return BoxSays(says); }, 60.0))
            return false;
        user->Click(ButtonOnScreen(button));
        return Until([&] { return !BoxSays(says); });
    }

    // The header's Help menu, and the top of its row "Download presets from Public User Library"
    // from the menu's layout (4 pixels of margin, rows of 20, separators of 7): two titles,
    // separator, logs, updates, separator, About, separator, contact, the tutorial videos when the
    // products file names any, separator, skins, refresh, separator, clearing the global mappings
    // when there are any, loading and saving them, NKS content, separator, then the row.
    CView* HelpButton() const { return MainDialogControlShown(72); }
    static int DownloadRowTop()
    {
        bool videos = false;
        {
            CProductCatalogue::Lock();
            CProductCatalogue* catalogue = GetProductCatalogue(false);
            CProduct* product = catalogue ? catalogue->FindProduct(kFactoryProductCodeGen3) : nullptr;
            std::vector<const CProductLink*> links;
            if (product)
                product->FindLinksByAuthor(links, nullptr, "Video Tutorial");
            videos = !links.empty();
            CProductCatalogue::Unlock();
        }
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        const bool mappings = engine && engine->GetGlobalMidiMappingCount() > 0;
        return 4 + 40 + 7 + 40 + 7 + 20 + 7 + 20 + (videos ? 20 : 0) + 7 + 40 + 7 + (mappings ? 20 : 0) + 60 + 7;
    }
    bool ChooseDownload() { return ChooseMenuRow(HelpButton(), DownloadRowTop()); }

    // Brings the library in whole, then empties the bucket and synchronises again: the question.
    void AskAfterTheBucketEmptied()
    {
        ASSERT_TRUE(OpenEditor("VL3 Default"));
        // A host has no box of ours: the plug-in installs none.
        SetMessageBoxHandler(nullptr, nullptr);
        CWebService* client = GetWebService();
        ASSERT_NE(client, nullptr);
        // What the opening's greeting queued is done first.
        ASSERT_TRUE(Until([&] { return client->GetJobCount() == 0 && !client->IsBusy(); }, 60.0));
        UseServer();
        ASSERT_NE(HelpButton(), nullptr) << "no Help menu in the header";

        FillBucket(true);
        ASSERT_TRUE(ChooseDownload()) << "the Help menu did not open";
        ASSERT_TRUE(Press(kSynced, "OK")) << "the first synchronisation did not end";
        ASSERT_EQ(FilesHere(), 4);

        FillBucket(false);
        ASSERT_TRUE(Until([&] { return client->GetJobCount() == 0 && !client->IsBusy(); }));
        ASSERT_TRUE(ChooseDownload()) << "the Help menu did not open";
        ASSERT_TRUE(Until([&] { return BoxSays(kQuestion); }, 60.0)) << "no question in the editor's window";
        EXPECT_NE(Box()->GetText().find("4 files"), std::string::npos) << Box()->GetText();
        // Drawn in the window: the box's panel is on the screen.
        const VSTGUI::CRect panel = Box()->GetPanelRect();
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        const testsupport::SScreenPoint corner {origin.x + int(panel.left) + 4, origin.y + int(panel.bottom) - 4};
        EXPECT_TRUE(Until([&] { return Near(user->PixelAt(corner), VSTGUI::CColor(44, 48, 56)); }))
            << "the question's panel is not on the screen: " << std::hex << user->PixelAt(corner);
        // The editor goes on while the question waits, and nothing is deleted yet.
        const uint64_t idles = Editor()->GetIdlePassCount();
        EXPECT_TRUE(Until([&] { return Editor()->GetIdlePassCount() > idles + 2; }));
        EXPECT_EQ(FilesHere(), 4);
    }

    std::unique_ptr<testsupport::CLoopbackTlsServer> m_server;
    SWebServiceSettings m_saved;
    bool m_changed = false;
    bool m_silent = false;  // under the bucket's lock
    std::mutex m_bucketLock;
    std::map<std::string, std::string> m_bucket;
};
}  // namespace

TEST_P(OnlineLibraryQuestion, AMassDeletionAsksInTheEditorsWindowAndYesDeletes)
{
    AskAfterTheBucketEmptied();
    if (HasFatalFailure())
        return;
    user->Click(ButtonOnScreen("Yes"));
    EXPECT_TRUE(Until([&] { return FilesHere() == 0; }, 60.0)) << "Yes did not delete the files";
    EXPECT_TRUE(Press(kSynced, "OK")) << "the deletions were not reported";
}

TEST_P(OnlineLibraryQuestion, AMassDeletionAsksInTheEditorsWindowAndNoKeepsTheFiles)
{
    AskAfterTheBucketEmptied();
    if (HasFatalFailure())
        return;
    user->Click(ButtonOnScreen("No"));
    // The synchronisation goes on with the answer and tells it found nothing else to do.
    EXPECT_TRUE(Press("No changes detected", "OK")) << "the synchronisation did not go on after No";
    EXPECT_EQ(FilesHere(), 4) << "No deleted files";
}



// The host closes the editor while the question is up: the answer is No, and the
// synchronisation goes on without the window, deleting nothing.
TEST_P(OnlineLibraryQuestion, AMassDeletionQuestionOpenWhenTheEditorClosesKeepsTheFiles)
{
    AskAfterTheBucketEmptied();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(host->CloseEditor()) << "the host could not close the editor";
    CWebService* client = GetWebService();
    EXPECT_TRUE(Until([&] { return client->GetJobCount() == 0 && !client->IsBusy(); }))
        << "the synchronisation still waits for an answer nobody can give";
    EXPECT_EQ(FilesHere(), 4) << "files went without a Yes";
}

// "Check for updates" asks a service that never answers (and a request limit far beyond the
// test's), and the host closes the plug-in meanwhile: the close returns at once, ending the request.
TEST_P(OnlineLibraryQuestion, ClosingThePlugInWhileTheServiceDoesNotAnswerReturnsAtOnce)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    ASSERT_TRUE(UseSilentServer());
    ASSERT_NE(HelpButton(), nullptr) << "no Help menu in the header";
    // The Help menu's "Check for updates": below the two titles, a separator and the logs' row.
    ASSERT_TRUE(ChooseMenuRow(HelpButton(), 4 + 40 + 7 + 20)) << "the Help menu did not open";
    ASSERT_TRUE(m_server->WaitForStall()) << "the version check never reached the service";

    CServerWatchdog watchdog(*m_server);
    host.reset();
    EXPECT_TRUE(watchdog.Done()) << "the close waited for the silent service";
}

// Uploading the current preset: after the musician's Yes the token request waits on a service
// that never answers, and the editor goes on meanwhile (the request runs on the worker).
TEST_P(OnlineLibraryQuestion, AfterYesToAnUploadTheEditorGoesOnWhileTheServiceDoesNotAnswer)
{
    ASSERT_TRUE(OpenEditor("VL3 Default"));
    ASSERT_TRUE(UseSilentServer());
    // The musician's own preset in the user presets folder, typed and signed with the account's name.
    GetUserManager()->SetUserName("Ada");
    char userFolder[512] = {};
    GetFolderPath(userFolder, sizeof(userFolder), kFolderUserFiles);
    const fs::path folder = fs::path(userFolder) / "Presets" / "Walk Upload";
    fs::create_directories(folder);
    const fs::path file = folder / "Walk Up.vlpr";
    ASSERT_TRUE(Synth()->SavePresetFile(file.string().c_str()));
    CPresetManager* manager = GetPresetManager();
    manager->AddSearchPath(folder.string().c_str(), true, false, true);
    auto* listed = const_cast<SPresetInfo*>(manager->FindPresetByKey(HashPathNoCase64(file.string().c_str()), 0));
    ASSERT_NE(listed, nullptr);
    std::snprintf(listed->author, sizeof(listed->author), "Ada");
    std::snprintf(listed->categories, sizeof(listed->categories), "Lead");
    Editor()->SetCurrentPreset(listed);
    Settle();
    CView* presetMenu = MainDialogControlShown(4);
    ASSERT_NE(presetMenu, nullptr) << "no preset menu in the header";

    // The preset menu's rows: save, save as, separator, rename, delete, separator, default, upload.
    ASSERT_TRUE(ChooseMenuRow(presetMenu, 4 + 40 + 7 + 40 + 7 + 20)) << "the preset menu did not open";
    ASSERT_TRUE(Until([&] { return BoxSays("upload this preset"); })) << "no question in the editor's window";
    CServerWatchdog watchdog(*m_server);
    user->Click(ButtonOnScreen("Yes"));
    EXPECT_TRUE(Until([&] { return Box() == nullptr && m_server->GetStallCount() > 0; }))
        << "the token request never reached the service";
    const uint64_t idles = Editor()->GetIdlePassCount();
    EXPECT_TRUE(Until([&] { return Editor()->GetIdlePassCount() > idles + 2; }));
    EXPECT_TRUE(watchdog.Done()) << "the editor waited for the silent service";
}

INSTANTIATE_TEST_SUITE_P(Hosts, OnlineLibraryQuestion, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
