// The news and product pictures: a product code that is not a plain file name gets no picture
// and no download, an unreadable PNG is no picture, codes differing in case share a picture, a
// missing picture is fetched once and its redraw reaches a live view through the editor's ring,
// a download that ends after its view is gone posts nothing, a news id the catalogue lacks
// starts nothing, the arrows wrap round three products; product tiles and arrows at 100 % and
// 200 %.
#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "engine/MidiSynthEngine.h"
#include "gui/browser/ProductPictures.h"
#include "gui/browser/ProductViews.h"
#include "testsupport/PngBomb.h"
#include "gui/browser/ViewHandles.h"
#include "gui/browser/tests/BrowserTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
namespace fs = std::filesystem;
using testsupport::CLoopbackTlsServer;
using testsupport::SHttpReply;
using testsupport::SHttpRequest;

// The picture server: a loopback https server that answers every path with a PNG, each answer
// held until the gate opens.
class CGatedPictures
{
public:
    // The handler runs on the server's side while the test thread opens the gate and reads the
    // results, so both go through the same lock.
    explicit CGatedPictures(const fs::path& folder) : server(folder)
    {
        server.SetHandler([this](const SHttpRequest& request) {
            std::unique_lock<std::mutex> hold(lock);
            // The request is recorded and announced before the wait, so a test can know that a
            // transfer is running while its answer is still held.
            urls.push_back(request.path);
            ++arrived;
            changed.notify_all();
            // Waiting releases the lock, so Open, Urls and further requests can get in. The limit
            // of 60 seconds keeps a gate that is not opened from blocking for good; the picture is
            // sent then too.
            changed.wait_for(hold, std::chrono::seconds(60), [this] { return open; });
            return SHttpReply::Text(png);
        });
    }
    // Lets go of answers still held, which would otherwise sit out their 60 seconds.
    ~CGatedPictures() { Open(); }
    // The gate does not close again: once open is set, later requests find the condition true and
    // are answered at once. Both kinds of waiter share one condition variable, hence notify_all,
    // as a single wake-up could reach the wrong one.
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    // True once at least count requests have come in, counted from the start and not from this
    // call; false after 20 seconds.
    bool WaitArrived(int count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return arrived >= count; });
    }
    // Returns a copy made under the lock, since a request may add to the list at the same time.
    std::vector<std::string> Urls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return urls;
    }
    CLoopbackTlsServer server;
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int arrived = 0;
    std::vector<std::string> urls;
    // Filled by StartServer before the client is pointed at the server; the handler only reads it.
    std::string png;
};

// Binary mode keeps the PNG's bytes as they are. A file that cannot be opened gives an empty
// string.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Until the client has no job queued or running (bounded).
bool WaitForIdleClient(CWebService* client)
{
    // 4000 rounds of 5 ms make about 20 seconds before it gives up with false.
    for (int i = 0; i < 4000; ++i)
    {
        if (client->GetJobCount() == 0 && !client->IsBusy())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Gives each test its own picture folders, and on request a catalogue, a gated picture server and
// the web client with test settings. A test that downloads calls StartServer, LoadCatalogue and
// StartClient in that order, then BuildList; TearDown undoes it all.
class ProductViewsTest : public browsertest::BrowserTest
{
protected:
    void SetUp() override
    {
        browsertest::BrowserTest::SetUp();
        base = testsupport::FreshTestFolder("products");
        shipped = base / "shipped";
        downloads = base / "downloads";
        // Only the shipped folders are made. The downloads folder is left out on purpose of the
        // checks: if it exists later, something was downloaded.
        fs::create_directories(shipped / "Products");
        fs::create_directories(shipped / "News");
        productpictures::SetPictureFoldersForTests(shipped.c_str(), downloads.c_str());
    }
    // The order matters: transfers must end before the worker stops, the worker must stop before
    // the server goes, and the base class comes last because its host is still used here.
    void TearDown() override
    {
        if (client)
        {
            // A held answer lasts up to 60 seconds but the idle wait only about 20, so the gate
            // has to open first.
            pictures->Open();
            WaitForIdleClient(client);
            client->StopWorkerThread();
            // The client comes from GetWebService and outlives the test, so the next user must
            // find its settings as they were.
            client->SetSettings(savedSettings);
        }
        pictures.reset();
        productpictures::SetPictureFoldersForTests(nullptr, nullptr);
        // The host holds a plain pointer, which is cleared before the catalogue it points to is
        // destroyed.
        host->catalogue = nullptr;
        catalogue.reset();
        browsertest::BrowserTest::TearDown();
    }
    // Takes the inner elements of the two sections as text and wraps them into a catalogue file,
    // which it loads and hands to the host.
    void LoadCatalogue(const std::string& products, const std::string& news = "")
    {
        const fs::path file = base / "products.xml";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before the catalogue opens it.
        std::ofstream(file) << "<Products version=\"4\" updateDate=\"2026-1-1\"><P>" << products << "</P><N>" << news
                            << "</N></Products>";
        SProductCataloguePaths paths;
        paths.installedFile = file.string();
        // No test writes none.xml, so the products come from the file written above.
        paths.downloadedFile = (base / "none.xml").string();
        paths.nksListFile = (base / "NKSProducts.txt").string();
        catalogue = std::make_unique<CProductCatalogue>(paths);
        host->catalogue = catalogue.get();
    }
    // Separate from StartClient because the server's address must be known before a catalogue with
    // picture links to it can be written.
    void StartServer()
    {
        pictures = std::make_unique<CGatedPictures>(base / "server");
        browsertest::WritePicture(base / "served.png", 48, CColor(200, 90, 60, 255), CColor(90, 40, 140, 255));
        pictures->png = ReadBytes(base / "served.png");
        address = pictures->server.GetBaseUrl();
    }
    // Starts the server itself when the test has not. Tests that expect no request use it this
    // way, so that a missing download cannot be explained by a client that was not running.
    void StartClient()
    {
        if (!pictures)
            StartServer();
        client = GetWebService();
        savedSettings = client->GetSettings();
        // Starts from a copy of the current settings, so what is not set below stays as it was.
        SWebServiceSettings settings = savedSettings;
        // Pictures come from the service's own hosts only.
        settings.serviceAddress = pictures->server.GetBaseUrl();
        settings.certificateFile = pictures->server.GetCertificateFile();
        settings.direct = true;
        settings.connectTimeoutMs = 5000;
        // The settings are in place before the worker starts, so its first job already goes to the
        // loopback server.
        client->SetSettings(settings);
        client->StartWorkerThread();
    }
    // Empty until StartServer has run.
    std::string address;
    // Puts a product list and a picture list side by side in one template. The product list is
    // returned, null unless there is exactly one; the container and the picture list go into
    // members. All of them live in the frame passed in, so the members are of use only while that
    // frame exists.
    CProductListbox* BuildList(OffscreenFrame& f, int percent = 100)
    {
        const std::string body =
            "<CProductListbox left=\"8\" top=\"8\" right=\"232\" bottom=\"176\" backStyle=\"Panel\" itemStyle=\"Tile\""
            " selectedItemStyle=\"TileOn\" scrollBarStyle=\"Bar\" columns=\"3\" itemHeight=\"TileHeight\" itemSpacing=\"TileSpacing\" itemImage=\"Tile\""
            " productImageSize=\"48\" productNameTextHeight=\"16\"/>"
            "<CProductImageList left=\"240\" top=\"8\" right=\"352\" bottom=\"96\" backStyle=\"Panel\""
            " leftArrowImage=\"Left\" rightArrowImage=\"Right\" arrowBackColor=\"000000FF\""
            " arrowForeColor=\"FFFFFFFF\"/>";
        LoadBrowser("<CTemplate name=\"T\"><CViewContainer right=\"360\" bottom=\"184\" backgroundStyle=\"Panel\">" +
                        body + "</CViewContainer></CTemplate>",
                    percent);
        container = BuildInto(f);
        auto lists = All<CProductListbox>(container);
        EXPECT_EQ(lists.size(), 1u);
        auto images = All<CProductImageList>(container);
        imageList = images.size() == 1 ? images[0] : nullptr;
        return lists.size() == 1 ? lists[0] : nullptr;
    }
    // Passes the catalogue index as the item's number and the product itself as its data; an index
    // without a product is skipped.
    void AddAll(CProductListbox* list)
    {
        for (int i = 0; i < catalogue->GetProductCount(); ++i)
            if (CProduct* p = catalogue->GetProduct(i))
                list->AddProductItem(p->GetName(), int64_t(i), p);
    }

    fs::path base, shipped, downloads;
    std::unique_ptr<CProductCatalogue> catalogue;
    std::unique_ptr<CGatedPictures> pictures;
    SWebServiceSettings savedSettings;
    // Null until StartClient; TearDown reads it to know whether there is a client to stop and
    // settings to restore.
    CWebService* client = nullptr;
    CViewContainer* container = nullptr;
    CProductImageList* imageList = nullptr;
};

TEST_F(ProductViewsTest, CodesThatAreNotPlainFileNamesGetNoPictureAndNoDownload)
{
    // The three codes try a step to the parent folder, a sub-folder, and the bare parent name.
    // Each has a picture link, so the code alone must be what prevents a download.
    LoadCatalogue("<A productCode=\"../Escape\" name=\"Escape\" productImageLink=\"https://img.test/e.png\"/>"
                  "<A productCode=\"Sub/Dir\" name=\"Sub\" productImageLink=\"https://img.test/s.png\"/>"
                  "<A productCode=\"..\" name=\"Dots\" productImageLink=\"https://img.test/d.png\"/>");
    // A picture where a file-name check would not look.
    browsertest::WritePicture(base / "Escape.png", 48, controlstest::kAccent, controlstest::kBack);
    StartClient();
    OffscreenFrame f(CRect(0, 0, 360, 184), 1.0, controlstest::kBack);
    CProductListbox* list = BuildList(f);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < catalogue->GetProductCount(); ++i)
    {
        CProduct* product = catalogue->GetProduct(i);
        SCOPED_TRACE(product->GetProductCode());
        // The code is refused for reading and for writing alike, and the product is not marked as
        // requested.
        EXPECT_TRUE(productpictures::ProductPictureFiles(product->GetProductCode()).empty());
        EXPECT_TRUE(productpictures::ProductDownloadTarget(product->GetProductCode()).empty());
        EXPECT_EQ(list->GetPicture(product), nullptr);
        EXPECT_FALSE(product->IsImageRequested());
    }
    // Drawing the tiles is a second way to ask for pictures, so the job count is checked after a
    // render as well.
    AddAll(list);
    f.platform->render(true);
    EXPECT_EQ(client->GetJobCount(), 0);
    EXPECT_TRUE(pictures->Urls().empty());
    EXPECT_FALSE(fs::exists(downloads));
}

TEST_F(ProductViewsTest, AnUnreadablePngIsNoPictureAndCodesDifferingInCaseShareOne)
{
    LoadCatalogue("<A productCode=\"Broken\" name=\"Broken\"/><A productCode=\"Beta\" name=\"Beta\"/>"
                  "<A productCode=\"BETA\" name=\"Beta Upper\"/>");
    // The file is present under the right name, so the null picture comes from decoding and not
    // from a failed lookup.
    std::ofstream(shipped / "Products" / "Broken.png") << "not a picture at all";
    browsertest::WritePicture(shipped / "Products" / "Beta.png", 64, controlstest::kAccent, controlstest::kBack);
    OffscreenFrame f(CRect(0, 0, 360, 184), 1.0, controlstest::kBack);
    CProductListbox* list = BuildList(f);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetPicture(catalogue->FindProduct("Broken")), nullptr);
    CBitmap* beta = list->GetPicture(catalogue->FindProduct("Beta"));
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->getWidth(), 48);  // drawn to the tile's picture size
    // The same pointer comes back although no BETA.png exists: the cache treats both codes as one.
    // The count of 1 shows that "Broken" left no picture behind either.
    EXPECT_EQ(list->GetPicture(catalogue->FindProduct("BETA")), beta);
    EXPECT_EQ(list->GetCachedPictureCount(), 1);
    // The product pages' single picture is the file at its own size.
    ASSERT_NE(imageList, nullptr);
    CBitmap* single = imageList->GetPicture(catalogue->FindProduct("Beta"));
    ASSERT_NE(single, nullptr);
    // The picture list keeps the file's 64 pixels where the tile above was brought to 48.
    EXPECT_EQ(single->getWidth(), 64);
    EXPECT_EQ(imageList->GetPicture(catalogue->FindProduct("Broken")), nullptr);
}

// A product picture that declares more pixels than a catalogue picture may hold is refused from its
// header, and one that decodes but cannot be drawn (a frame too wide for an offscreen) is not
// decoded again at the next draw; a picture replaced by another file is tried again.
TEST_F(ProductViewsTest, HugeOrUndrawablePicturesAreDecodedAtMostOnce)
{
    LoadCatalogue("<A productCode=\"Bomb\" name=\"Bomb\"/><A productCode=\"Wide\" name=\"Wide\"/>",
                  "<News id=\"5\" title=\"Five\"/>");
    // The two bombs declare 8000 x 8000, or 64 million pixels; the wide picture below declares
    // 40000 x 100, only 4 million, and so gets past the size check to fail later.
    ASSERT_TRUE(testsupport::WritePngBomb((shipped / "Products" / "Bomb.png").string(), 8000, 8000));
    ASSERT_TRUE(testsupport::WritePngBomb((shipped / "News" / "5.png").string(), 8000, 8000));
    // Within the bound, but no offscreen takes a width above cairo's limit.
    ASSERT_TRUE(testsupport::WritePngBomb((shipped / "Products" / "Wide.png").string(), 40000, 100));
    OffscreenFrame f(CRect(0, 0, 360, 184), 1.0, controlstest::kBack);
    CProductListbox* list = BuildList(f);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(imageList, nullptr);
    auto* news = new CProductNewsImageView(CRect(0, 0, 40, 20), editor.get(), nullptr, nullptr, root, nullptr, false);
    // The container takes over the view created here, so the test does not delete it.
    container->addView(news);
    // The count runs for the whole process, so the test compares with this starting value and not
    // with zero.
    const int64_t start = IPlatformBitmap::getPNGDecodeCount();
    EXPECT_EQ(list->GetPicture(catalogue->FindProduct("Bomb")), nullptr);
    EXPECT_EQ(imageList->GetPicture(catalogue->FindProduct("Bomb")), nullptr);
    EXPECT_EQ(news->GetPicture(5), nullptr);
    EXPECT_EQ(IPlatformBitmap::getPNGDecodeCount(), start) << "a bomb was decoded";
    EXPECT_EQ(list->GetPicture(catalogue->FindProduct("Wide")), nullptr);
    // Taken after the first attempt at the wide picture, so the draws below may add nothing to it.
    const int64_t once = IPlatformBitmap::getPNGDecodeCount();
    for (int draw = 0; draw < 3; ++draw)
    {
        EXPECT_EQ(list->GetPicture(catalogue->FindProduct("Wide")), nullptr);
        EXPECT_EQ(list->GetPicture(catalogue->FindProduct("Bomb")), nullptr);
        EXPECT_EQ(news->GetPicture(5), nullptr);
    }
    EXPECT_EQ(IPlatformBitmap::getPNGDecodeCount(), once) << "a failed picture was decoded again";
    // A new file under the name is another picture.
    fs::remove(shipped / "Products" / "Wide.png");
    browsertest::WritePicture(shipped / "Products" / "Wide.png", 64, controlstest::kAccent, controlstest::kBack);
    EXPECT_NE(list->GetPicture(catalogue->FindProduct("Wide")), nullptr);
}

TEST_F(ProductViewsTest, AMissingPictureIsFetchedOnceAndItsRedrawReachesTheLiveViewThroughTheRing)
{
    StartServer();
    LoadCatalogue("<A productCode=\"Alpha\" name=\"Alpha\" productImageLink=\"" + address + "/Alpha.png\"/>");
    StartClient();
    // Nothing needs to be caught in mid-transfer here, so the gate opens before the first request.
    pictures->Open();
    OffscreenFrame f(CRect(0, 0, 360, 184), 1.0, controlstest::kBack);
    CProductListbox* list = BuildList(f);
    ASSERT_NE(list, nullptr);
    CProduct* alpha = catalogue->FindProduct("Alpha");
    // The first request finds no file, returns null at once and leaves the download to the worker.
    EXPECT_EQ(list->GetPicture(alpha), nullptr);
    EXPECT_TRUE(alpha->IsImageRequested());
    ASSERT_TRUE(WaitForIdleClient(client));
    // The client's last message serves only to explain a failed check.
    char last[256] = {};
    client->GetLastMessage(last, 255);
    EXPECT_TRUE(fs::exists(downloads / "Products" / "Alpha.png")) << last;
    // The worker posted the view's handle; the idle pass's part redraws it.
    SQueueMessage* message = host->ring.Read();
    ASSERT_NE(message, nullptr);
    // Drawing first empties the dirty area, so what is dirty after the message can only come from
    // handling it.
    f.platform->render(true);
    ASSERT_TRUE(f.platform->getDirtyRect().isEmpty());
    EXPECT_TRUE(browserviews::HandleRingMessage(*message));
    EXPECT_TRUE(f.platform->getDirtyRect().rectOverlap(list->getViewSize()));
    // Asked again, the list now finds the downloaded file.
    EXPECT_NE(list->GetPicture(alpha), nullptr);
    // Requested once: a product whose download failed is not asked for again.
    EXPECT_EQ(pictures->Urls(), std::vector<std::string> {"/Alpha.png"});
}

TEST_F(ProductViewsTest, ADownloadEndingAfterItsViewIsGonePostsNothing)
{
    StartServer();
    LoadCatalogue("<A productCode=\"Late\" name=\"Late\" productImageLink=\"" + address + "/Late.png\"/>");
    StartClient();
    // Kept outside the block, so the number can still be looked up after its view is destroyed.
    uint32_t handle = 0;
    {
        OffscreenFrame f(CRect(0, 0, 360, 184), 1.0, controlstest::kBack);
        CProductListbox* list = BuildList(f);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetPicture(catalogue->FindProduct("Late")), nullptr);
        handle = list->GetDownloadHandle();
        ASSERT_NE(handle, 0u);
        // Waits until the request has reached the server; otherwise the frame could go before the
        // transfer had begun, and the test would show nothing.
        ASSERT_TRUE(pictures->WaitArrived(1));
        EXPECT_NE(browserviews::FindView(handle), nullptr);
    }
    // The frame and its views are gone while the transfer still runs.
    EXPECT_EQ(browserviews::FindView(handle), nullptr);
    pictures->Open();
    ASSERT_TRUE(WaitForIdleClient(client));
    // The download itself is finished and its file kept; only the message for the lost view is
    // dropped, as the empty ring shows.
    EXPECT_TRUE(fs::exists(downloads / "Products" / "Late.png"));
    EXPECT_EQ(host->ring.Read(), nullptr);
}

TEST_F(ProductViewsTest, NewsPicturesAndTheArrowsOfTheProductPage)
{
    LoadCatalogue("<A productCode=\"One\" name=\"One\"/><A productCode=\"Two\" name=\"Two\"/>"
                  "<A productCode=\"Three\" name=\"Three\"/>",
                  "<News id=\"7\" title=\"Seven\" imageLink=\"https://img.test/7.png\"/>");
    // News pictures are found by the news id, here 7, in the News folder.
    browsertest::WritePicture(shipped / "News" / "7.png", 80, controlstest::kAccent, controlstest::kBack);
    StartClient();
    OffscreenFrame f(CRect(0, 0, 360, 184), 1.0, controlstest::kBack);
    CProductListbox* list = BuildList(f);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(imageList, nullptr);
    // The news view: an id the catalogue lacks shows nothing and starts nothing.
    auto* news = new CProductNewsImageView(CRect(0, 0, 40, 20), editor.get(), nullptr, nullptr, root, nullptr, false);
    container->addView(news);
    EXPECT_EQ(news->GetPicture(99), nullptr);
    EXPECT_EQ(client->GetJobCount(), 0);
    CBitmap* seven = news->GetPicture(7);
    ASSERT_NE(seven, nullptr);
    // The file is 80 pixels wide and the view 40, so the picture is brought to the view's width.
    EXPECT_EQ(seven->getWidth(), 40);
    // The control's value carries the news id.
    news->setValue(7.0f);
    EXPECT_EQ(news->GetNewsId(), 7);

    std::vector<CProduct*> products;
    for (int i = 0; i < 3; ++i)
        products.push_back(catalogue->GetProduct(i));
    imageList->SetProductList(products, 0);
    f.platform->render(true);
    CPoint left = imageList->GetLeftArrowRect().getCenter(), right = imageList->GetRightArrowRect().getCenter();
    // Left from index 0 wraps to 2, the last of three; right from 2 wraps back to 0. The pair
    // after that goes out and back, ending at 0 again.
    imageList->onMouseDown(left, CButtonState(kLButton));
    EXPECT_EQ(imageList->GetCurrentIndex(), 2);
    imageList->onMouseDown(right, CButtonState(kLButton));
    EXPECT_EQ(imageList->GetCurrentIndex(), 0);
    imageList->onMouseDown(left, CButtonState(kLButton));
    imageList->onMouseDown(right, CButtonState(kLButton));
    EXPECT_EQ(imageList->GetCurrentIndex(), 0);
    // An empty list has no current product, which the index shows as -1.
    imageList->SetProductList({}, 0);
    EXPECT_EQ(imageList->GetCurrentIndex(), -1);
}

TEST_F(ProductViewsTest, ProductTilesAndArrowsMatchTheirGoldenImages)
{
    LoadCatalogue("<A productCode=\"Aurora\" name=\"Aurora\"/><A productCode=\"Basalt\" name=\"Basalt\"/>"
                  "<A productCode=\"Cirrus\" name=\"Cirrus\"/>");
    browsertest::WritePicture(shipped / "Products" / "Aurora.png", 96, CColor(82, 182, 230, 255),
                              CColor(40, 60, 120, 255));
    // The file name is lower case while the product code is "Basalt". "Cirrus" gets no file at
    // all, so the images also cover a tile without a picture.
    browsertest::WritePicture(shipped / "Products" / "basalt.png", 96, CColor(242, 164, 64, 255),
                              CColor(120, 50, 40, 255));
    for (int percent : {100, 200})
    {
        const double k = percent / 100.0;
        // The frame follows the scale: 360 x 184 at 100 %, 720 x 368 at 200 %.
        OffscreenFrame f(CRect(0, 0, 360 * k, 184 * k), 1.0, controlstest::kBack);
        CProductListbox* list = BuildList(f, percent);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(imageList, nullptr);
        AddAll(list);
        list->SetSelectedItem(1);
        imageList->SetProductList({catalogue->GetProduct(0), catalogue->GetProduct(1)}, 1);
        CPoint inside = imageList->getViewSize().getCenter();
        // The mouse enters the picture list before drawing, so the images hold its look under the
        // pointer.
        imageList->onMouseEntered(inside, CButtonState());
        f.platform->render(true);
        containertest::ExpectMatchesGolden(f.platform->getBitmap(), percent == 100 ? "products" : "products@2x");
    }
}
}  // namespace
