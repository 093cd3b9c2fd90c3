// The About dialog inside a host while the web service's worker is busy with a slow transfer:
// the dialog shows at once with the news on disk and the editor's loop keeps running; the
// products file arrives later and its news show then.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/ProductMetadata.h"
#include "gui/framework/ChunkEditors.h"
#include "testsupport/TestFolders.h"

#include <atomic>
#include <filesystem>

using namespace walkthrough;
namespace fs = std::filesystem;

namespace
{
constexpr const char* kProductsPath = "/products/VL3/VelmoraProducts.xml";
constexpr int kFreshNewsId = 9107;

class AboutDialog : public CWalkthroughTest
{
protected:
    void TearDown() override
    {
        // The server goes before the client's settings are put back, ending what still waits on it.
        if (m_server)
            m_server->Stop();
        if (CWebService* client = GetWebService())
        {
            for (int i = 0; i < 2000 && (client->GetJobCount() > 0 || client->IsBusy()); ++i)
                usleep(10000);
            if (m_changed)
                client->SetSettings(m_saved);
        }
        m_server.reset();
        CWalkthroughTest::TearDown();
    }
    void UseServer(long stallSeconds)
    {
        m_server = std::make_unique<testsupport::CLoopbackTlsServer>(testsupport::FreshTestFolder("about-server"));
        CWebService* client = GetWebService();
        m_saved = client->GetSettings();
        m_changed = true;
        SWebServiceSettings settings = m_saved;
        settings.serviceAddress = m_server->GetBaseUrl();
        settings.certificateFile = m_server->GetCertificateFile();
        settings.direct = true;
        settings.stallSeconds = stallSeconds;
        client->SetSettings(settings);
    }
    CAboutDialogEditor* About() const
    {
        CDialogViewContainer* dialog = Dialog();
        CChunkInstance* node = dialog ? dialog->GetChunkInstance(true) : nullptr;
        return node ? dynamic_cast<CAboutDialogEditor*>(EditorOf(node)) : nullptr;
    }

    std::unique_ptr<testsupport::CLoopbackTlsServer> m_server;
    SWebServiceSettings m_saved;
    bool m_changed = false;
};

void SlowTransferEnded(void* context)
{
    static_cast<std::atomic<bool>*>(context)->store(true);
}
}  // namespace

TEST_P(AboutDialog, ShowsAtOnceWhileASlowTransferHoldsTheWorkerAndTakesTheNewsWhenTheyCome)
{
    // The products file is due: its last download was long ago.
    ASSERT_TRUE(OpenEditor("VL3 Default", "Last Catalog Download Time=1000\n"));
    CWebService* client = GetWebService();
    ASSERT_NE(client, nullptr);
    // What the opening's greeting queued is done first.
    ASSERT_TRUE(Until([&] { return client->GetJobCount() == 0 && !client->IsBusy(); }, 60.0));
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    ASSERT_NE(engine, nullptr);
    // Three seconds of a stalled reply end a transfer: long enough to be seen waiting, short
    // enough that a loop that waits for it shows itself quickly.
    UseServer(3);
    testsupport::SHttpReply picture;
    picture.body.assign(20 * 1024, 'p');
    picture.stallAfterBytes = 1024;
    m_server->Script("/pictures/slow.png", picture);
    m_server->Script(kProductsPath,
                     testsupport::SHttpReply::Text("<Products version=\"4\" updateDate=\"2099-1-1\"><P/><N><I id=\"" +
                                                   std::to_string(kFreshNewsId) +
                                                   "\" title=\"Fresh from the server\" shortText=\"New\" "
                                                   "startDate=\"2020-1-1\" endDate=\"2099-12-31\"/></N></Products>"));
    const fs::path downloads = testsupport::FreshTestFolder("about-downloads");
    std::atomic<bool> slowEnded {false};
    ASSERT_TRUE(client->QueueDownloadFile((m_server->GetBaseUrl() + "/pictures/slow.png").c_str(),
                                          (downloads / "slow.png").c_str(), nullptr, &slowEnded, &SlowTransferEnded,
                                          0, kMaxProductsFileBytes));
    ASSERT_TRUE(m_server->WaitForStall()) << "the slow transfer never held the worker";

    // The musician opens the About dialog: it shows and the editor's loop goes on before the
    // slow transfer has ended.
    const uint64_t idles = Editor()->GetIdlePassCount();
    const auto before = WindowPicture();
    Editor()->ShowAboutDialog(true);
    ASSERT_NE(Dialog(), nullptr);
    ASSERT_STREQ(Dialog()->GetDialogName(), "About Dialog");
    const bool redrawn = Until([&] {
        return Editor()->GetIdlePassCount() > idles + 1 && testsupport::CountChangedPixels(before, WindowPicture()) > 0;
    });
    EXPECT_TRUE(redrawn) << "the editor's loop did not run on";
    EXPECT_FALSE(slowEnded.load()) << "the opening waited for the slow transfer";
    ASSERT_NE(About(), nullptr);
    EXPECT_NE(About()->GetProductRefresh(), nullptr) << "no download of the products file was queued";

    // Once the worker is free the products file comes, and its news reach the open dialog.
    ASSERT_TRUE(Until([&] { return About() && About()->WasProductDataRefreshed(); }, 60.0))
        << "the products file's news never reached the dialog";
    EXPECT_TRUE(slowEnded.load());
    CProductCatalogue* catalogue = engine->GetProductCatalogue(false);
    ASSERT_NE(catalogue, nullptr);
    EXPECT_NE(catalogue->FindNewsItem(kFreshNewsId), nullptr);
    ASSERT_TRUE(CloseDialog());
}

INSTANTIATE_TEST_SUITE_P(Hosts, AboutDialog, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
