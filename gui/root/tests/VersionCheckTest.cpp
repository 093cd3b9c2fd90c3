// The update check against a scripted HTTPS server on 127.0.0.1: each kind of reply and the
// message it gives, and the download page opened on Yes.
#include "gui/root/tests/RootTestSupport.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Platform.h"

using namespace roottest;
using testsupport::CLoopbackTlsServer;
using testsupport::SHttpReply;
using testsupport::SHttpRequest;

namespace
{
class VersionCheckTest : public RootEditorTest
{
protected:
    void SetUp() override
    {
        RootEditorTest::SetUp();
        original = GetWebService()->GetSettings();
        SWebServiceSettings settings = original;
        settings.serviceAddress = server.GetBaseUrl();
        settings.certificateFile = server.GetCertificateFile();
        settings.direct = true;
        settings.connectTimeoutMs = 5000;
        GetWebService()->SetSettings(settings);
        server.SetHandler([this](const SHttpRequest& request) {
            std::lock_guard<std::mutex> lock(replyLock);
            const std::string action = request.QueryValue("action");
            if (action == "StartSession")
                return SHttpReply::Text(std::string(40, 'S'));
            if (action == "CheckVersion")
            {
                // A held reply waits until the test lets it go (ten seconds at most).
                if (holdReply)
                {
                    holding = true;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!releaseReply && std::chrono::steady_clock::now() < until)
                    {
                        replyLock.unlock();
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        replyLock.lock();
                    }
                    holding = false;
                }
                return SHttpReply::Text(reply);
            }
            if (request.path == "/held")
            {
                // A download that sends a little and then holds its connection.
                SHttpReply held = SHttpReply::Text(std::string(4096, 'x'));
                held.stallAfterBytes = 16;
                return held;
            }
            return SHttpReply::Text("not found", 404);
        });
        MakeEditor();
        startedWorker = !GetWebService()->IsWorkerRunning();
        if (startedWorker)
            GetWebService()->StartWorkerThread();
    }
    void TearDown() override
    {
        releaseReply = true;
        editor.reset();
        if (startedWorker)
            GetWebService()->StopWorkerThread();
        server.Stop();
        GetWebService()->SetSettings(original);
        SetShellOpenProgram(nullptr);
        RootEditorTest::TearDown();
    }
    void Reply(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(replyLock);
        reply = text;
    }

    // Asks and takes the answer from the editor's idle passes, as the host's loop would.
    void Check()
    {
        editor->CheckForUpdates();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (editor->IsVersionCheckRunning() && std::chrono::steady_clock::now() < deadline)
        {
            editor->Idle();
            std::this_thread::yield();
        }
        EXPECT_FALSE(editor->IsVersionCheckRunning()) << "the answer never came";
    }

    const fs::path dir = testsupport::FreshTestFolder("update");
    bool startedWorker = false;
    std::atomic<bool> holdReply {false}, holding {false}, releaseReply {false};
    CLoopbackTlsServer server {dir / "server"};
    SWebServiceSettings original;
    std::mutex replyLock;
    std::string reply;
};
}  // namespace

TEST_F(VersionCheckTest, EachReplyGivesItsMessageOrNone)
{
    const struct
    {
        const char* reply;
        const char* message;  // null: no message
        int icon;
    } cases[] = {
        {"Your version is latest", "You are running the latest version of Velmora 3", kMessageBoxIconInformation},
        {"3.6.0,18000",
         "The latest version of Velmora is v3.6.0 (Revision 18000)\nWould you like to download and install the latest "
         "version?",
         kMessageBoxIconQuestion},
        {"<html><body>Service unavailable</body></html>", nullptr, 0},
        {"page with HTML inside", nullptr, 0},
        {"Error: unknown product", nullptr, 0},
        // Without a comma there is no revision to show.
        {"3.6.0", nullptr, 0},
        {"your version is latest", nullptr, 0},
    };
    for (const auto& c : cases)
    {
        Reply(c.reply);
        boxes.shown.clear();
        boxes.answers = {kMessageBoxResultNo};
        Check();
        if (!c.message)
        {
            EXPECT_TRUE(boxes.shown.empty()) << c.reply;
            continue;
        }
        ASSERT_EQ(boxes.shown.size(), 1u) << c.reply;
        EXPECT_EQ(boxes.shown[0].text, c.message);
        EXPECT_EQ(boxes.shown[0].title, "Velmora 3");
        EXPECT_EQ(boxes.shown[0].icon, c.icon);
    }
}

TEST_F(VersionCheckTest, YesOpensTheDownloadPageAndALongReplyIsCutAtACharacterBoundary)
{
    // The opener stands in for the browser: it writes the address it was given.
    const fs::path opened = dir / "opened.txt";
    const fs::path opener = dir / "opener.sh";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << ".tmp' && mv '" << opened.string()
               << ".tmp' '" << opened.string() << "'\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    SetShellOpenProgram(opener.string().c_str());
    editor->SetSiteAddress("https://site.example");
    Reply("3.7.0,18100");
    boxes.answers = {kMessageBoxResultYes};
    Check();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].type & 15, kMessageBoxYesNo);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(opened));
    std::ifstream in(opened);
    std::string address((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(address, "https://site.example/downloads.aspx?os=windows&productcode=VL3");

    // A version text of many two-byte characters: the message stops before a broken one.
    std::string version;
    for (int i = 0; i < 120; ++i)
        version += "\xC3\xA9";
    Reply(version + ",1");
    boxes.shown.clear();
    boxes.answers = {kMessageBoxResultNo};
    Check();
    ASSERT_EQ(boxes.shown.size(), 1u);
    const std::string& text = boxes.shown[0].text;
    EXPECT_LE(text.size(), 255u);
    const size_t body = text.size() - std::string("The latest version of Velmora is v").size();
    EXPECT_EQ(body % 2, 0u) << "a character was cut in half";
}

TEST_F(VersionCheckTest, TheEditorGoesOnWhileTheServiceHoldsItsReply)
{
    Reply("Your version is latest");
    holdReply = true;
    editor->CheckForUpdates();
    // The check came back before the reply: the service still holds it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holding && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(holding) << "the editor waited for the service's reply";
    EXPECT_TRUE(editor->IsVersionCheckRunning());
    // Idle passes go on meanwhile and show nothing yet; a second check waits for the first.
    for (int i = 0; i < 5; ++i)
        editor->Idle();
    editor->CheckForUpdates();
    EXPECT_TRUE(boxes.shown.empty());
    releaseReply = true;
    Check();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "You are running the latest version of Velmora 3");
}

TEST_F(VersionCheckTest, TransfersStartedForAnEditorEndBeforeItGoes)
{
    CWebService* service = GetWebService();
    const bool started = !service->IsWorkerRunning();
    if (started)
        service->StartWorkerThread();
    const int jobs = service->GetJobCount();
    const std::string url = server.GetBaseUrl() + "/held";
    // One transfer runs (held by the server), one waits behind it; both report to the editor.
    ASSERT_TRUE(service->QueueDownloadFile(url.c_str(), (dir / "a.bin").string().c_str(), nullptr, editor.get(),
                                           CVelmora3Editor::GetTransferCallback(2), 0));
    ASSERT_TRUE(server.WaitForStall());
    ASSERT_TRUE(service->QueueDownloadFile(url.c_str(), (dir / "b.bin").string().c_str(), nullptr, editor.get(),
                                           CVelmora3Editor::GetTransferCallback(2), 0));
    EXPECT_EQ(service->GetJobCount(), jobs + 2);
    // Going, the editor drops the waiting one and waits for the running one's end: nothing of
    // either can post into it afterwards.
    editor.reset();
    EXPECT_EQ(service->GetJobCount(), jobs);
    EXPECT_FALSE(fs::exists(dir / "b.bin"));
    if (started)
        service->StopWorkerThread();
}
