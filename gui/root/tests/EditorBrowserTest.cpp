// The editor root's preset browser: the list and the filter lists filled when the window opens,
// a filter narrowing the list (the same text again changing nothing), the same product filter
// again changing nothing, clearing, a MIDI program change taking its bank's filters from the
// editor's ring, the browser list assigned to a MIDI bank, a picture's redraw through the
// editor's own ring in the idle pass, and the list following the collection after a registration batch.
#include "gui/root/tests/RootTestSupport.h"

#include "content/MidiBank.h"
#include "content/ProductCatalogue.h"
#include "content/UserManager.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "testsupport/VirtualX11Server.h"
#include "engine/MidiSynthEngine.h"
#include "gui/browser/ProductPictures.h"
#include "gui/browser/ProductViews.h"
#include "content/PresetManager.h"
#include "foundation/Text.h"
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/browser/PresetBrowserLabel.h"
#include "gui/browser/PresetListbox.h"
#include "gui/browser/ViewHandles.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TreeView.h"
#include "gui/framework/BaseControl.h"
#include "presettree/ChunkTypes.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace roottest;

namespace
{
// Starts with a space and leaves the tag open, so it can be appended straight after a closing
// quote, with the caller adding "/>".
const char kList[] = R"( backStyle="Panel" itemStyle="Off" selectedItemStyle="On" scrollBarStyle="Off")";

// Each test gets its own preset manager holding four presets, and calls OpenBrowser itself.
// Presets added before that call are in the lists when the window opens; those added later reach
// the manager only.
class EditorBrowserTest : public RootEditorTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The order of the Add calls matters, because the first
        // test expects the rows in exactly this order.
        RootEditorTest::SetUp();
        Add("Sub Bass", "Bass%Sub", "Mira");
        Add("Round Bass", "Bass", "Joss");
        Add("Glass Keys", "Keys", "Mira");
        Add("Wide Pad", "Pads", "Ana");
    }
    // Goes straight to the manager without telling the editor, which lets a test tell a rebuilt
    // list from one left alone. The fourth argument chooses the list the preset belongs to: 0
    // here, 1 for the online list.
    void Add(const std::string& name, const char* category, const char* author)
    {
        // "Sub Bass" becomes "/presets/Sub Bass.vlpr". No such file is written; the path is only
        // an entry in the manager.
        const std::string path = "/presets/" + name + ".vlpr";
        presets.AddPreset(1, 0, 0, 0, path.c_str(), "", 0, category, "Dark", "Warm", author, "", "");
    }
    // Joins the main dialog's key path below the root with the parameter's own id, so that a skin
    // control binds to the parameter at that index. Find later looks the control up by the same
    // index.
    std::string Id(int index) const
    {
        CMasterChunkInstance* root = synth->GetRoot();
        CChunkInstance* main = root->FindChildOfType(CT_MAIN_DIALOG);
        return KeyPath(main, root) + "." + main->GetParameter(index)->GetId();
    }
    // Builds a skin with one control per browser part, then creates the editor and opens it. A
    // failed ASSERT here returns only from this helper, not from the calling test.
    void OpenBrowser()
    {
        std::string e;
        e += "<CPresetListbox controlId=\"" + Id(0) + "\" left=\"0\" top=\"0\" right=\"150\" bottom=\"100\"" + kList + "/>";
        e += "<CPresetBrowserDropdown controlId=\"" + Id(1) + "\" left=\"160\" top=\"0\" right=\"310\" bottom=\"16\""
             " textStyle=\"Off\"/>";
        e += "<CTreeView controlId=\"" + Id(10) + "\" left=\"0\" top=\"110\" right=\"70\" bottom=\"190\"" + kList + "/>";
        // Four lists side by side, 50 wide in steps of 60: index 11 spans 80 to 130 and index 14
        // spans 260 to 310, inside the 320 wide frame.
        for (int index : {11, 12, 13, 14})
            e += "<CListbox controlId=\"" + Id(index) + "\" left=\"" + std::to_string(80 + (index - 11) * 60) +
                 "\" top=\"110\" right=\"" + std::to_string(130 + (index - 11) * 60) + "\" bottom=\"190\"" + kList +
                 "/>";
        // The labels use indexes 10 to 13 again, so one index names both a filter list and its
        // label. Lookups therefore need the class name as well.
        for (int index : {10, 11, 12, 13})
            e += "<CPresetBrowserFilterLabel controlId=\"" + Id(index) + "\" left=\"" +
                 std::to_string(160 + (index - 10) * 36) + "\" top=\"20\" right=\"" +
                 std::to_string(194 + (index - 10) * 36) + "\" bottom=\"36\" textStyle=\"Label\"/>";
        e += "<CProductListbox controlId=\"" + Id(43) + "\" left=\"160\" top=\"60\" right=\"310\" bottom=\"100\"" +
             kList + "/>";
        e += "<CTextbox controlId=\"" + Id(26) + "\" left=\"160\" top=\"40\" right=\"310\" bottom=\"56\""
             " textStyle=\"Off\"/>";
        InstallSkin(std::string(R"(<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back">)") +
                    e + "</CFrame></CDialog>");
        MakeEditor();
        // The manager is handed over before Open, because opening the window is what fills the
        // lists from it.
        editor->SetBrowserPresetManager(&presets);
        ASSERT_TRUE(Open());
    }
    // The class name picks between controls that share an index, and the cast turns a view of
    // another type into null. The main dialog's editor must exist, so call this only after
    // OpenBrowser.
    template <typename T>
    T* Find(int index, const char* className) const
    {
        CChunkInstance* main = synth->GetRoot()->FindChildOfType(CT_MAIN_DIALOG);
        return dynamic_cast<T*>(EditorOf(main)->FindControl(index, className));
    }
    CPresetListbox* PresetList() const { return Find<CPresetListbox>(0, "CPresetListbox"); }
    CListbox* FilterList(int index) const { return Find<CListbox>(index, "CListbox"); }
    // Reads the rows on show rather than the manager's contents, so a stale list is visible to the
    // tests. Without a list control the result is empty.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        if (CPresetListbox* list = PresetList())
            for (int i = 0; i < list->GetItemCount(); ++i)
                out.push_back(list->GetItem(i)->text);
        return out;
    }
    // Chooses a text in a filter list as a click on it does.
    void Choose(int index, const char* text)
    {
        CListbox* list = FilterList(index);
        ASSERT_NE(list, nullptr);
        // Stays -1 when no row has the text, which the assertion below reports together with the
        // text looked for.
        int found = -1;
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (std::strcmp(list->GetItem(i)->text, text) == 0)
                found = i;
        ASSERT_GE(found, 0) << text;
        // The row is selected before the operation runs, so the list passed along already carries
        // the new choice.
        list->SetSelectedItem(found);
        editor->RunBrowserOperation(index, SControlEvent::kClick, list);
    }

    CPresetManager presets;
};

TEST_F(EditorBrowserTest, TheWindowOpensWithTheListAndTheFilterLists)
{
    OpenBrowser();
    EXPECT_EQ(Names(), (std::vector<std::string> {"Sub Bass", "Round Bass", "Glass Keys", "Wide Pad"}));
    CListbox* authors = FilterList(13);
    ASSERT_NE(authors, nullptr);
    // At least four rows: "(All)" and the three different authors Mira, Joss and Ana.
    ASSERT_GE(authors->GetItemCount(), 4);
    EXPECT_STREQ(authors->GetItem(0)->text, "(All)");
    EXPECT_EQ(authors->GetSelectedIndex(), 0);
    auto* label = Find<CPresetBrowserLabelView>(13, "CPresetBrowserLabelView");
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->GetText(), "(All)");
    ASSERT_NE(Find<CPresetBrowserDropdown>(1, "CPresetBrowserDropdown"), nullptr);
    EXPECT_EQ(Find<CPresetBrowserDropdown>(1, "CPresetBrowserDropdown")->GetPresetList().size(), 4u);
}

TEST_F(EditorBrowserTest, AFilterNarrowsTheListAndTheSameTextAgainChangesNothing)
{
    OpenBrowser();
    // Mira wrote two of the four presets, so the other two must vanish from the list and the label
    // must show her name.
    Choose(13, "Mira");
    EXPECT_EQ(Names(), (std::vector<std::string> {"Sub Bass", "Glass Keys"}));
    EXPECT_STREQ(Find<CPresetBrowserLabelView>(13, "CPresetBrowserLabelView")->GetText(), "Mira");
    // A preset the manager gained quietly shows only when the list is rebuilt.
    Add("Late Lead", "Leads", "Mira");
    Choose(13, "Mira");
    // Late Lead is also by Mira, so a rebuild would have given three rows. Two rows show that the
    // repeated choice was ignored.
    EXPECT_EQ(Names().size(), 2u);
    // The same product filter again does nothing either; another one rebuilds.
    editor->SetBrowserProductFilter(0);
    EXPECT_EQ(Names().size(), 2u);
    // The search text works together with the author filter still in force, and this change does
    // rebuild the list, so Late Lead appears at last.
    editor->SetBrowserSearchText("Lead");
    EXPECT_EQ(Names(), std::vector<std::string> {"Late Lead"});
    editor->ClearSearchFilters();
    // The four presets from SetUp plus Late Lead.
    EXPECT_EQ(Names().size(), 5u);
    EXPECT_STREQ(editor->GetBrowserState().author, "(All)");
    EXPECT_STREQ(editor->GetBrowserState().search, "");
}

TEST_F(EditorBrowserTest, AProgramChangeTakesItsBanksFiltersFromTheRing)
{
    OpenBrowser();
    editor->SetBrowserSearchText("Bass");
    std::vector<SPresetInfo*> all = presets.GetPresetList(0);
    // Stores the filter texts with bank 3, category Keys and author Mira among them. The program
    // change below is expected to bring these back.
    ASSERT_TRUE(presets.AssignPresetsToMidiBank(all, "Keys", "(All)", "(All)", "Mira", "(All)", 3));
    synth->SetEditorOpen(true);
    // A bank nobody made changes nothing.
    ASSERT_TRUE(synth->GetNotificationQueue()->PostMidiProgram(synth.get(), 9, 0));
    // Posting only queues the program change; the idle pass reads the queue and applies it.
    editor->Idle();
    EXPECT_STREQ(editor->GetBrowserState().search, "Bass");
    ASSERT_TRUE(synth->GetNotificationQueue()->PostMidiProgram(synth.get(), 3, 1));
    editor->Idle();
    EXPECT_STREQ(editor->GetBrowserState().author, "Mira");
    EXPECT_STREQ(editor->GetBrowserState().category, "Keys");
    // The bank's empty search has to replace "Bass". If the old text stayed, it would exclude
    // Glass Keys, the one preset that fits Keys and Mira.
    EXPECT_STREQ(editor->GetBrowserState().search, "");
    EXPECT_EQ(Names(), std::vector<std::string> {"Glass Keys"});
}

TEST_F(EditorBrowserTest, TheBrowserListBecomesAnEmptyMidiBankOnly)
{
    OpenBrowser();
    auto* tree = Find<CTreeView>(10, "CTreeView");
    ASSERT_NE(tree, nullptr);
    // Leaves Sub Bass and Round Bass in the list, the two presets the bank is expected to receive.
    editor->SetBrowserSearchText("Bass");
    // Writes the category directly into the browser state without running a filter, so the list
    // keeps both rows. The bank name is then taken from the part before the percent sign:
    // "Bass%Sub" gives "Bass".
    StrCopy(const_cast<char*>(editor->GetBrowserState().category), "Bass%Sub", 63);
    editor->AssignBrowserListToMidiBank(5);
    ASSERT_NE(presets.GetMidiBank(5), nullptr);
    EXPECT_STREQ(presets.GetMidiBankName(5), "Bass");
    EXPECT_EQ(presets.GetMidiBankSize(5), 2);
    // A bank that holds programs stays as it is.
    editor->SetBrowserSearchText("");
    editor->AssignBrowserListToMidiBank(5);
    EXPECT_EQ(presets.GetMidiBankSize(5), 2);
    // Banks run from 0 to 127. Number 128 must be refused and not clamped to the last bank, which
    // is why bank 127 is checked.
    editor->AssignBrowserListToMidiBank(128);
    EXPECT_EQ(presets.GetMidiBank(127), nullptr);
}

TEST_F(EditorBrowserTest, APicturesRedrawReachesItsViewInTheIdlePass)
{
    OpenBrowser();
    CPresetListbox* list = PresetList();
    ASSERT_NE(list, nullptr);
    // The message carries a handle instead of a pointer, so one that arrives after its view has
    // gone can be recognised and dropped.
    const uint32_t handle = browserviews::RegisterView(list, editor->GetEditorQueue());
    // Rendering empties the dirty area first, so whatever is dirty after the idle pass comes from
    // the posted redraw.
    Platform()->render(true);
    ASSERT_TRUE(Platform()->getDirtyRect().isEmpty());
    ASSERT_TRUE(editor->GetEditorQueue()->PostValuePair(browserviews::kRedrawViewMarker, int32_t(handle)));
    editor->Idle();
    EXPECT_TRUE(Platform()->getDirtyRect().rectOverlap(list->getViewSize()));
    // From here the handle names no view. The same message must still be taken off the ring, which
    // the null Read at the end confirms.
    browserviews::WithdrawView(handle);
    Platform()->render(true);
    ASSERT_TRUE(editor->GetEditorQueue()->PostValuePair(browserviews::kRedrawViewMarker, int32_t(handle)));
    editor->Idle();
    EXPECT_EQ(editor->GetEditorQueue()->Read(), nullptr);
}

TEST_F(EditorBrowserTest, APictureDownloadEndingAfterTheEditorClosedIsClean)
{
    const fs::path base = testsupport::FreshTestFolder("late-picture");
    // Guards the two flags shared by the server's handler and the test. All of these are declared
    // before the server, so they outlive the handler that refers to them.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false, arrived = false;
    testsupport::CLoopbackTlsServer server(base / "server");
    server.SetHandler([&](const testsupport::SHttpRequest&) {
        std::unique_lock<std::mutex> hold(lock);
        arrived = true;
        changed.notify_all();
        // Holds the reply back until the test sets open. Waiting releases the lock, so the test
        // can read arrived meanwhile, and the limit of 60 seconds keeps a failed test from
        // blocking the handler forever.
        changed.wait_for(hold, std::chrono::seconds(60), [&] { return open; });
        return testsupport::SHttpReply::Text("not yet a picture");
    });
    const fs::path file = base / "products.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // catalogue is built from it.
    std::ofstream(file) << "<Products version=\"4\" updateDate=\"2026-1-1\"><P><A productCode=\"Late\" name=\"Late\""
                           " productImageLink=\"" << server.GetBaseUrl() << "/Late.png\"/></P><N/></Products>";
    SProductCataloguePaths paths;
    paths.installedFile = file.string();
    paths.downloadedFile = (base / "none.xml").string();
    paths.nksListFile = (base / "NKSProducts.txt").string();
    CProductCatalogue catalogue(paths);
    productpictures::SetPictureFoldersForTests((base / "shipped").c_str(), (base / "downloads").c_str());
    CWebService* client = GetWebService();
    // The web service client is shared beyond this test, so its settings are kept here and put
    // back at the end.
    const SWebServiceSettings saved = client->GetSettings();
    SWebServiceSettings settings = saved;
    // Pictures come from the service's own hosts only.
    settings.serviceAddress = server.GetBaseUrl();
    settings.certificateFile = server.GetCertificateFile();
    settings.direct = true;
    client->SetSettings(settings);
    client->StartWorkerThread();

    OpenBrowser();
    auto* list = Find<CProductListbox>(43, "CProductListbox");
    ASSERT_NE(list, nullptr);
    // No picture is available yet, so the list answers null while the download is under way.
    EXPECT_EQ(list->GetPicture(catalogue.FindProduct("Late")), nullptr);
    {
        std::unique_lock<std::mutex> hold(lock);
        // Once the request has reached the server, the download is certain to be in progress when
        // the editor closes.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return arrived; }));
    }
    // The editor closes and goes while the picture is still on its way.
    editor->CloseEditorWindow();
    editor.reset();
    {
        // The flag changes under the lock, so the handler cannot miss the wake-up between testing
        // it and going to sleep.
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    // Waits up to 4000 times 5 ms, about 20 seconds, until no job is counted and the worker is no
    // longer busy.
    for (int i = 0; i < 4000 && (client->GetJobCount() > 0 || client->IsBusy()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(client->GetJobCount(), 0);
    // The download ran to its end without the editor: the reply was stored although its text is no
    // picture.
    EXPECT_TRUE(fs::exists(base / "downloads" / "Products" / "Late.png"));
    // Closing the editor must have withdrawn every view handle, and the late download must not
    // have left one behind.
    EXPECT_EQ(browserviews::GetLiveViewCount(), 0);
    client->StopWorkerThread();
    client->SetSettings(saved);
    productpictures::SetPictureFoldersForTests(nullptr, nullptr);
}

TEST_F(EditorBrowserTest, TheBrowserFollowsTheCollectionWhenARegistrationBatchEnds)
{
    OpenBrowser();
    Platform()->render(true);
    editor->Idle();
    editor->CloseCurrentDialog();
    // A preset the manager gained without telling the editor.
    Add("Fresh Keys", "Keys", "Ana");
    // Still the four opening rows, which proves that the fifth one at the end comes from the batch
    // finishing.
    EXPECT_EQ(Names().size(), 4u);
    const fs::path zip = testsupport::FreshTestFolder("registered") / "Bank.zip";
    // The file holds no real archive, so registering it brings no presets of its own, and the
    // extra row can only be Fresh Keys.
    skintest::WriteFile(zip, "not really a zip");
    const std::string path = zip.string();
    const char* paths[] = {path.c_str()};
    ASSERT_TRUE(editor->ImportPresetBankFiles(paths, 1));
    EXPECT_STREQ(editor->GetLastBatchName(), "RegisterDownloadedExpansions");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The test calls Idle itself to carry the batch to its end. The deadline turns a batch that
    // never finishes into a failed assertion below.
    while (editor->IsTaskBatchRunning() && std::chrono::steady_clock::now() < deadline)
    {
        editor->Idle();
        std::this_thread::yield();
    }
    ASSERT_FALSE(editor->IsTaskBatchRunning());
    EXPECT_EQ(Names().size(), 5u);
}
}  // namespace

// The online list, shown while it is empty and the web service has nothing queued, synchronises the
// public library first; a list that holds presets is shown as it is.
TEST_F(EditorBrowserTest, TheEmptyOnlineListStartsTheLibraryDownload)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    ASSERT_NE(engine, nullptr);
    engine->Release();
    const fs::path base = testsupport::FreshTestFolder("online-list");
    testsupport::CLoopbackTlsServer server(base / "server");
    // Plays both the service, which hands out a session and a token, and the storage bucket. The
    // bucket's listing names no files, hence the report "No changes detected".
    server.SetHandler([](const testsupport::SHttpRequest& request) {
        using testsupport::SHttpReply;
        if (request.path == "/httpservice.aspx")
        {
            const std::string action = request.QueryValue("action");
            if (action == "StartSession")
                return SHttpReply::Text(std::string(40, 'S'));
            if (action == "GetGoogleCloudToken")
                return SHttpReply::Text("cloud-token-1");
            return SHttpReply::Text("not found", 404);
        }
        if (request.path == "/bucket" && request.method == "GET")
            return SHttpReply::Text("<?xml version='1.0' encoding='UTF-8'?><ListBucketResult "
                                    "xmlns=\"http://doc.s3.amazonaws.com/2006-03-01\"><Name>library</Name><Prefix>"
                                    "OnlineLibrary/Velmora3</Prefix><Marker></Marker></ListBucketResult>");
        return SHttpReply::Text("not found", 404);
    });
    CWebService* client = GetWebService();
    const SWebServiceSettings saved = client->GetSettings();
    SWebServiceSettings settings = saved;
    settings.serviceAddress = server.GetBaseUrl();
    settings.bucketAddress = server.GetBaseUrl() + "/bucket";
    settings.certificateFile = server.GetCertificateFile();
    settings.direct = true;
    client->SetSettings(settings);
    if (CUserManager* users = GetUserManager())
        users->SetEmailAddress("ada@example.com");
    // Counts only bucket requests carrying the token handed out above, so a listing sent without
    // it does not count. Each comparison adds 0 or 1.
    auto listings = [&] {
        int n = 0;
        for (const testsupport::SHttpRequest& request : server.GetRequests())
            n += request.path == "/bucket" && request.Header("Authorization") == "Bearer cloud-token-1";
        return n;
    };

    // The token request and the listing run on the web service's worker, not in the caller.
    const bool workerWasRunning = client->IsWorkerRunning();
    // Started only if it was not running, and stopped at the end under the same condition, so the
    // worker is left as it was found.
    if (!workerWasRunning)
        client->StartWorkerThread();
    OpenBrowser();
    ASSERT_EQ(presets.GetOnlinePresetCount(), 0);
    editor->SetBrowserListKind(1);
    // Waits for both the listing and the message box, since the report follows the request. Idle
    // is called on every turn to let the editor handle what the worker delivers.
    ASSERT_TRUE(testsupport::RunUntil([&] {
        editor->Idle();
        return listings() == 1 && !boxes.shown.empty();
    })) << "the listing or its report never came";
    EXPECT_EQ(boxes.shown.back().text, "No changes detected");
    // Choosing the list that is shown changes nothing.
    editor->SetBrowserListKind(1);
    EXPECT_EQ(listings(), 1);
    // With presets in the online list it is shown without a download.
    presets.AddPreset(1, 0, 0, 1, "/online/Far Lead.vlpr", "", 0, "Lead", "Dark", "Warm", "Ana", "", "");
    // Goes to the other list and back, because choosing the list already shown does nothing and
    // would not test the filled online list.
    editor->SetBrowserListKind(0);
    editor->SetBrowserListKind(1);
    EXPECT_EQ(listings(), 1);
    EXPECT_EQ(editor->GetBrowserState().listKind, 1);

    if (!workerWasRunning)
        client->StopWorkerThread();
    client->SetSettings(saved);
    // The editor goes before the synth, and both go before the engine instance is released.
    editor.reset();
    synth.reset();
    CMidiSynthEngine::ReleaseInstance();
}
