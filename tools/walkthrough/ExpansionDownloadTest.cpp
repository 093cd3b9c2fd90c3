// Downloading an expansion inside a host while the web service does not answer: the Products
// page's Download button and the Help menu's missing NKS content (after Yes) start the session on
// the web service's worker, so the editor goes on meanwhile instead of the host's GUI thread
// waiting on the service.
#include "tools/walkthrough/WalkthroughFixture.h"

#include "content/ProductCatalogue.h"
#include "content/UserManager.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "content/tests/ServerWatchdog.h"
#include "engine/MidiSynthEngine.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/MessageBoxView.h"
#include "testsupport/TestFolders.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using namespace walkthrough;
using testsupport::CServerWatchdog;
namespace fs = std::filesystem;

namespace
{
constexpr char kExpansion[] = "Walk Expansion";

class ExpansionDownload : public CWalkthroughTest
{
protected:
    void SetUp() override
    {
        CWalkthroughTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The installed data with a products file of the test's own: the factory presets and one
        // expansion of this product that is not installed.
        m_installed = std::getenv("VELMORA3_DATA_DIR");
        const fs::path data = testsupport::FreshTestFolder("data");
        for (const fs::directory_entry& e : fs::directory_iterator(m_installed))
            if (e.path().filename() != "Resources")
                fs::create_directory_symlink(e.path(), data / e.path().filename());
        fs::create_directories(data / "Resources");
        for (const fs::directory_entry& e : fs::directory_iterator(m_installed / "Resources"))
            if (e.path().filename() != "VelmoraProducts.xml")
                fs::create_symlink(e.path(), data / "Resources" / e.path().filename());
        std::ofstream(data / "Resources" / "VelmoraProducts.xml")
            << "<Products version=\"4\" updateDate=\"2026-1-1\" checksum=\"00000000\"><ProductList>"
               "<Product name=\"Velmora 3 Factory Presets\" fileName=\"Factory Presets\" productCode=\"VL3\" "
               "productGroups=\"VL3\" osType=\"0\" licenseType=\"1\" tags=\"Factory\" releaseDate=\"2026-01-01\" "
               "description=\"The factory presets.\"/>"
               "<Product name=\"" << kExpansion << "\" fileName=\"Walk Expansion\" productCode=\"WALKX\" "
               "productGroups=\"VL3\" osType=\"0\" licenseType=\"3\" numberOfPresets=\"12\" tags=\"Walk\" "
               "releaseDate=\"2026-02-01\" description=\"An expansion to download.\"/>"
               "</ProductList><NewsList/></Products>";
        setenv("VELMORA3_DATA_DIR", data.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_server)
            m_server->Stop();
        if (CWebService* client = host ? GetWebService() : nullptr)
        {
            for (int i = 0; i < 2000 && (client->GetJobCount() > 0 || client->IsBusy()); ++i)
                usleep(10000);
            if (m_changed)
                client->SetSettings(m_saved);
        }
        m_server.reset();
        CWalkthroughTest::TearDown();
        if (!m_installed.empty())
            setenv("VELMORA3_DATA_DIR", m_installed.c_str(), 1);
    }

    // Opens the editor and points its web service at a loopback server whose service never
    // answers (headers, then nothing until the client goes), with a request limit beyond the test's.
    void OpenWithSilentService()
    {
        ASSERT_TRUE(OpenEditor("VL3 Default"));
        SetMessageBoxHandler(nullptr, nullptr);
        CWebService* client = GetWebService();
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(Until([&] { return client->GetJobCount() == 0 && !client->IsBusy(); }, 60.0));
        m_server = std::make_unique<testsupport::CLoopbackTlsServer>(testsupport::FreshTestFolder("service"));
        m_server->SetHandler([](const testsupport::SHttpRequest& request) {
            if (request.path != "/httpservice.aspx")
                return testsupport::SHttpReply::Text("not found", 404);
            testsupport::SHttpReply silent = testsupport::SHttpReply::Text(std::string(40, 'S'));
            silent.stallAfterBytes = 0;
            return silent;
        });
        m_saved = client->GetSettings();
        m_changed = true;
        SWebServiceSettings settings = m_saved;
        settings.serviceAddress = m_server->GetBaseUrl();
        settings.bucketAddress = m_server->GetBaseUrl() + "/bucket";
        settings.certificateFile = m_server->GetCertificateFile();
        settings.direct = true;
        settings.requestTimeoutMs = 600000;
        client->SetSettings(settings);
        if (CUserManager* users = GetUserManager())
            users->SetEmailAddress("ada@example.com");
    }

    // The session request reached the silent service, and the editor's idle runs on meanwhile.
    void ExpectTheEditorGoesOn(CServerWatchdog& watchdog)
    {
        EXPECT_TRUE(Until([&] { return m_server->GetStallCount() > 0; })) << "the download never reached the service";
        const uint64_t idles = Editor()->GetIdlePassCount();
        EXPECT_TRUE(Until([&] { return Editor()->GetIdlePassCount() > idles + 2; }));
        EXPECT_TRUE(watchdog.Done()) << "the editor waited for the silent service";
    }

    CMessageBoxView* Box() const { return Editor() ? Editor()->GetMessageBoxView() : nullptr; }
    bool BoxSays(const char* text) const { return Box() && Box()->GetText().find(text) != std::string::npos; }
    testsupport::SScreenPoint ButtonOnScreen(const char* text) const
    {
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        for (const auto& b : Box()->GetButtons())
            if (b.text == text)
                return {origin.x + int((b.rect.left + b.rect.right) / 2), origin.y + int((b.rect.top + b.rect.bottom) / 2)};
        ADD_FAILURE() << "the box has no button " << text;
        return {0, 0};
    }

    fs::path m_installed;
    std::unique_ptr<testsupport::CLoopbackTlsServer> m_server;
    SWebServiceSettings m_saved;
    bool m_changed = false;
};
}  // namespace

TEST_P(ExpansionDownload, TheProductsPagesDownloadLeavesTheEditorGoingWhileTheServiceDoesNotAnswer)
{
    OpenWithSilentService();
    if (HasFatalFailure())
        return;
    Click(Tab("Products"));
    CListbox* byName = nullptr;
    ASSERT_TRUE(Until([&] {
        auto found = Shown([&](CView* v) { return ParameterIdOf(v) == "PRLS" && ClassOf(v) == "CListbox"; });
        byName = found.empty() ? nullptr : dynamic_cast<CListbox*>(found.front());
        return byName != nullptr;
    })) << "the Products page did not show";
    // The page opens on the factory products; the type menu's third row (4 pixels of margin,
    // rows of 20) lists the expansions too.
    ASSERT_TRUE(ChooseMenuRow(MainDialogControlShown(54), 4 + 40)) << "the product type menu did not open";
    int row = -1;
    for (int i = 0; i < byName->GetItemCount(); ++i)
        if (std::string(byName->GetItem(i)->text) == kExpansion)
            row = i;
    ASSERT_GE(row, 0) << "the page does not list the expansion";
    // The musician picks the expansion by its name; its action button then offers the download.
    const VSTGUI::CRect at = byName->getViewSize();
    const VSTGUI::CRect item = byName->GetItemRect(row);
    const auto origin = testsupport::ScreenCentreOf(*user, byName);
    user->Click({origin.x + int(item.getCenter().x - at.getCenter().x), origin.y + int(item.getCenter().y - at.getCenter().y)});
    Settle();
    CBaseControl* action = nullptr;
    ASSERT_TRUE(Until([&] {
        action = dynamic_cast<CBaseControl*>(MainDialogControlShown(47));
        return action && action->getValue() == 1.0f;
    })) << "the expansion's action button does not offer its download";

    CServerWatchdog watchdog(*m_server);
    Click(action);
    ExpectTheEditorGoesOn(watchdog);
}

TEST_P(ExpansionDownload, MissingNksContentAfterYesLeavesTheEditorGoingWhileTheServiceDoesNotAnswer)
{
    OpenWithSilentService();
    if (HasFatalFailure())
        return;
    CView* help = MainDialogControlShown(72);
    ASSERT_NE(help, nullptr) << "no Help menu in the header";
    // The Help menu's rows (4 pixels of margin, rows of 20, separators of 7): two titles,
    // separator, logs, updates, separator, About, separator, contact, separator, skins, refresh,
    // separator, loading and saving the global mappings, then the NKS content.
    const int nksRow = 4 + 40 + 7 + 40 + 7 + 20 + 7 + 20 + 7 + 40 + 7 + 40;
    ASSERT_TRUE(ChooseMenuRow(help, nksRow)) << "the Help menu did not open";
    ASSERT_TRUE(Until([&] { return BoxSays("missing NKS content"); })) << "no question in the editor's window";
    CServerWatchdog watchdog(*m_server);
    user->Click(ButtonOnScreen("Yes"));
    ExpectTheEditorGoesOn(watchdog);
}

// With the service gone (nothing listens at its address), the session cannot start: the editor
// says so in its window, as the worker's other jobs do.
TEST_P(ExpansionDownload, MissingNksContentWithoutTheServiceSaysSoInTheEditorsWindow)
{
    OpenWithSilentService();
    if (HasFatalFailure())
        return;
    m_server->Stop();
    CView* help = MainDialogControlShown(72);
    ASSERT_NE(help, nullptr) << "no Help menu in the header";
    const int nksRow = 4 + 40 + 7 + 40 + 7 + 20 + 7 + 20 + 7 + 40 + 7 + 40;
    ASSERT_TRUE(ChooseMenuRow(help, nksRow)) << "the Help menu did not open";
    ASSERT_TRUE(Until([&] { return BoxSays("missing NKS content"); })) << "no question in the editor's window";
    user->Click(ButtonOnScreen("Yes"));
    ASSERT_TRUE(Until([&] { return BoxSays("Internet connection not available"); }, 60.0))
        << "the failed session start was not told";
    user->Click(ButtonOnScreen("OK"));
    EXPECT_TRUE(Until([&] { return Box() == nullptr; })) << "OK did not close the box";
}

INSTANTIATE_TEST_SUITE_P(Hosts, ExpansionDownload, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
