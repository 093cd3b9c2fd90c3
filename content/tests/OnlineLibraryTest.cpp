// The online library's download and upload against a scripted HTTPS server on 127.0.0.1 that
// plays both the web service (session, token) and the bucket (listing, objects, uploads).
#include "content/CloudListing.h"
#include "content/LocalFileList.h"
#include "content/OnlineLibrary.h"
#include "content/PresetManager.h"
#include "content/UserManager.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"

#include "foundation/MessageBox.h"
#include "foundation/tests/FilesTestSupport.h"
#include "presettree/SynthServices.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <utime.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::CLoopbackTlsServer;
using testsupport::SHttpReply;
using testsupport::SHttpRequest;

namespace
{
// Answer returns this text for StartSession; the tests never inspect it themselves.
const std::string kSessionId(40, 'S');
const std::string kToken = "cloud-token-1";
// Seconds since 1970 in September 2020 and November 2023. Both lie in the past, so a file stamped
// with the current time is newer than either, and a local file from 2020 is older than an object
// from 2023.
constexpr int64_t kYear2020 = 1600000000;
constexpr int64_t kYear2023 = 1700000000;

// Builds the ETag text for ListingXml. An MD5 digest has 16 bytes, so the result has 32 lower-case
// characters.
std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        // The high half of the byte comes first, so 0x0a gives "0a" with its leading zero kept.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Formats a time for the listing's LastModified; 1700000000 becomes "2023-11-14T22:13:20.000Z".
// The milliseconds are fixed at zero because the input counts whole seconds.
std::string IsoTime(int64_t seconds)
{
    const time_t t = time_t(seconds);
    std::tm tm{};
    // The text ends in Z, so the fields must be UTC; local time would shift the dates by the zone
    // of the machine running the tests.
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return text;
}

// Escapes the two characters that may not stand bare in XML element text. It isn't enough for
// attribute values, where quotes matter as well.
std::string XmlEscape(const std::string& text)
{
    std::string escaped;
    for (char c : text)
        escaped += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return escaped;
}

// Turns a request path back into a bucket key: "Pad%241.vlwf" becomes "Pad$1.vlwf". A percent sign
// with fewer than two characters after it is copied as it is.
std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && i + 2 < text.size())
        {
            decoded += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // The loop's own ++i steps over the percent sign, and this steps over the two digits.
            i += 2;
        }
        else
            decoded += text[i];
    return decoded;
}

// Sets access and modification time together. A failed assertion here ends this helper but not the
// test that called it, because ASSERT_EQ merely returns from the current function.
void SetModificationTime(const fs::path& path, int64_t seconds)
{
    utimbuf times{time_t(seconds), time_t(seconds)};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    // A folder that hasn't been created yet counts as empty; the directory iterator would throw on
    // it.
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testsupport::ReadText(entry.path().string());
    return files;
}

// Directs the library's folders into the test folder and gives fixed values for the other
// services. The fixture fills in both folder fields before it registers the object.
class CLibraryServices final : public ISynthServices
{
public:
    fs::path publicFolder;
    fs::path userFolder;
    int GetSampleRate() const override { return 44100; }
    int GetGlobalSetting(int) const override { return 0; }
    float GetGlobalSettingFloat(int) const override { return 0.0f; }
    void SetGlobalSetting(int, int) override {}
    void SetGlobalSettingFloat(int, float) override {}
    void SetGlobalSettingText(int, const char*) override {}
    int GetGlobalMidiMappingCount() const override { return 0; }
    void GetGlobalMidiMapping(int, char*, int16_t*, int16_t*) const override {}
    void GetFolderPath(char* dest, int length, int number) const override
    {
        fs::path path;
        switch (number)
        {
        // These two paths must match Library() and Sync() in the fixture, which the tests use to
        // look at the results.
        case kFolderOnlineLibrary: path = publicFolder / "OnlineLibrary"; break;
        case kFolderPublicCloudSync: path = publicFolder / "CloudSync"; break;
        case kFolderUserFiles: path = userFolder; break;
        // For other folder numbers dest stays untouched, so the caller keeps whatever it had in
        // the buffer.
        default: return;
        }
        // A path longer than the buffer is cut but still ends with a zero byte.
        std::snprintf(dest, size_t(length), "%s", path.c_str());
    }
};

// A copy of one request, so the tests can check it after the call that showed the box has
// returned.
struct SShownBox
{
    std::string text;
    int type;
    int icon;
};

// Records the message boxes and answers the questions.
struct SBoxes
{
    // Grows over the whole test; Download and Upload copy the part added by one run into
    // lastBoxes.
    std::vector<SShownBox> shown;
    // Used for Yes/No boxes alone; other boxes get OK. A test that needs a refusal sets this
    // before the run.
    int answer = kMessageBoxResultYes;
    // The handler keeps a pointer to this object, so it must stay at its address until the
    // destructor unregisters it.
    SBoxes() { SetMessageBoxHandler(&SBoxes::Show, this); }
    ~SBoxes() { SetMessageBoxHandler(nullptr, nullptr); }
    static int Show(const SMessageBoxRequest& request, void* context)
    {
        auto* boxes = static_cast<SBoxes*>(context);
        boxes->shown.push_back({request.text, request.type, request.icon});
        // The low four bits of the type tell which buttons the box has; masking them out keeps
        // other flags from hiding a Yes/No question.
        return (request.type & 0xF) == kMessageBoxYesNo ? boxes->answer : kMessageBoxResultOk;
    }
};

// The finished callbacks of the transfers; tests wait on their counts.
struct SFinished
{
    // Guards both counts, which callbacks raise while a test waits in WaitFor.
    std::mutex mutex;
    std::condition_variable changed;
    int downloads = 0;
    int deletions = 0;
    static void OnDownload(void* context) { static_cast<SFinished*>(context)->Count(true); }
    static void OnDelete(void* context) { static_cast<SFinished*>(context)->Count(false); }
    void Count(bool download)
    {
        {
            // The inner block releases the mutex before notify_all, so a woken waiter can take it
            // at once.
            std::lock_guard<std::mutex> lock(mutex);
            (download ? downloads : deletions)++;
        }
        changed.notify_all();
    }
    // Waits until both totals are reached and returns false after 20 seconds. The totals are never
    // reset, so a callback that came before the wait still counts, and callers must pass sums over
    // all runs so far.
    bool WaitFor(int expectedDownloads, int expectedDeletions)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return downloads >= expectedDownloads && deletions >= expectedDeletions;
        });
    }
};

// The content and date of one object. Size and ETag aren't stored; ListingXml computes them from
// the body, so they agree with it unless a test edits the listing text.
struct SBucketObject
{
    std::string body;
    int64_t modified;
};

// Shared fixture: tests fill the bucket with Put and the local folder with WriteLocal, call
// Download, then compare folders, boxes and recorded requests. A test has its own folder, server,
// client and sync state, so nothing carries over from one test to the next.
class OnlineLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.publicFolder = dir / "public";
        services.userFolder = dir / "user";
        SetSynthServices(&services);
        users.SetEmailAddress("ada@example.com");
        // The upload tests depend on this exact spelling, since a preset's author is compared with
        // it.
        users.SetUserName("Ada");
        client.SetUserManager(&users);
        SWebServiceSettings settings;
        // Service and bucket share one server, and the "/bucket" path is how Answer tells them
        // apart.
        settings.serviceAddress = server.GetBaseUrl();
        settings.bucketAddress = server.GetBaseUrl() + "/bucket";
        settings.certificateFile = server.GetCertificateFile();
        settings.direct = true;
        settings.connectTimeoutMs = 5000;
        settings.stallSeconds = 2;
        client.SetSettings(settings);
        // Settings and handler are in place before the worker thread starts, so its first request
        // already finds them.
        server.SetHandler([this](const SHttpRequest& request) { return Answer(request); });
        client.StartWorkerThread();
    }
    void TearDown() override
    {
        // The worker has to stop while the members it may still use exist. The sync state, the
        // counters and the boxes are declared after the client and so are destroyed before it.
        client.StopWorkerThread();
        SetSynthServices(nullptr);
    }

    // Routes a request by path: service actions first, then the listing, then objects. The lock is
    // the one Put, Remove and SetListingReply take, so a request sees the bucket before or after a
    // change, never halfway.
    SHttpReply Answer(const SHttpRequest& request)
    {
        std::lock_guard<std::mutex> lock(bucketLock);
        if (request.path == "/httpservice.aspx")
        {
            const std::string action = request.QueryValue("action");
            if (action == "StartSession")
                return SHttpReply::Text(kSessionId);
            if (action == "GetGoogleCloudToken")
                return SHttpReply::Text(tokenReply);
            return SHttpReply::Text("not found", 404);
        }
        // A scripted reply replaces the generated listing for each listing request until it is
        // taken back, including requests for further pages.
        if (request.path == "/bucket" && request.method == "GET")
            return listingReply ? *listingReply : SHttpReply::Text(ListingXml());
        const std::string objectPrefix = "/bucket/";
        if (request.path.compare(0, objectPrefix.size(), objectPrefix) != 0)
            return SHttpReply::Text("not found", 404);
        // An upload is acknowledged but not stored in the bucket; tests read it from the recorded
        // requests through Puts().
        if (request.method == "PUT")
            return SHttpReply::Text("");
        // The path arrives percent-encoded while the map holds plain keys, so it has to be decoded
        // before the lookup.
        const auto found = bucket.find(PercentDecode(request.path.substr(objectPrefix.size())));
        return found == bucket.end() ? SHttpReply::Text("not found", 404) : SHttpReply::Text(found->second.body);
    }

    // Renders the bucket as it is now, sorted by key because the map is. It takes no lock: Answer
    // calls it with bucketLock held, and locking that mutex a second time on the same thread would
    // deadlock.
    std::string ListingXml() const
    {
        std::string xml = "<?xml version='1.0' encoding='UTF-8'?><ListBucketResult "
                          "xmlns=\"http://doc.s3.amazonaws.com/2006-03-01\"><Name>library</Name><Prefix>" +
                          std::string(kOnlineLibraryPrefix) + "</Prefix><Marker></Marker>";
        for (const auto& [key, object] : bucket)
            xml += "<Contents><Key>" + XmlEscape(key) + "</Key><MetaGeneration>1</MetaGeneration><LastModified>" +
                   IsoTime(object.modified) + "</LastModified><ETag>\"" + Md5Hex(object.body) + "\"</ETag><Size>" +
                   std::to_string(object.body.size()) + "</Size></Contents>";
        return xml + "</ListBucketResult>";
    }

    // Adds or replaces an object below the library prefix: "Presets/a.vlpr" is stored as
    // "OnlineLibrary/Velmora3/Presets/a.vlpr". Replacing changes the ETag, size and date that the
    // next listing shows.
    void Put(const std::string& relative, const std::string& body, int64_t modified = kYear2023)
    {
        std::lock_guard<std::mutex> lock(bucketLock);
        bucket[std::string(kOnlineLibraryPrefix) + "/" + relative] = {body, modified};
    }
    // Takes the whole key as it stands, for keys that Put couldn't form because it always adds the
    // prefix and a slash.
    void PutKey(const std::string& key, const std::string& body)
    {
        std::lock_guard<std::mutex> lock(bucketLock);
        bucket[key] = {body, kYear2023};
    }
    void Remove(const std::string& relative)
    {
        std::lock_guard<std::mutex> lock(bucketLock);
        bucket.erase(std::string(kOnlineLibraryPrefix) + "/" + relative);
    }
    // Passing std::nullopt goes back to the listing generated from the bucket.
    void SetListingReply(std::optional<SHttpReply> reply)
    {
        std::lock_guard<std::mutex> lock(bucketLock);
        listingReply = std::move(reply);
    }

    fs::path Library() const { return services.publicFolder / "OnlineLibrary"; }
    fs::path Sync() const { return services.publicFolder / "CloudSync"; }
    void WriteLocal(const std::string& relative, const std::string& body, int64_t modified)
    {
        testsupport::WriteText((Library() / relative).string(), body);
        // The time is set after the write, because writing stamps the file with the current time.
        SetModificationTime(Library() / relative, modified);
    }
    std::string ReadLocal(const std::string& relative) const
    {
        return testsupport::ReadText((Library() / relative).string());
    }

    // Points at fixture members, so the context is valid as long as the test runs. The transfer
    // context must be the SFinished object, because both callbacks cast it back to that type.
    SOnlineLibraryContext Context()
    {
        SOnlineLibraryContext context;
        context.webService = &client;
        context.userManager = &users;
        context.transferContext = &finished;
        context.downloadFinished = &SFinished::OnDownload;
        context.deleteFinished = &SFinished::OnDelete;
        return context;
    }

    // One run; returns once every transfer it queued has finished.
    SOnlineLibraryDownloadResult Download()
    {
        // Remembers how many boxes earlier runs showed, so lastBoxes holds this run's boxes alone.
        const size_t before = boxes.shown.size();
        const SOnlineLibraryDownloadResult result = DownloadOnlineLibrary(Context(), state);
        // Adds to the totals because SFinished keeps counting across runs. After a run with 5
        // downloads and one with 2 downloads and 2 deletions, the wait is for 7 and 2.
        expectedDownloads += result.downloads;
        expectedDeletions += result.deletions;
        EXPECT_TRUE(finished.WaitFor(expectedDownloads, expectedDeletions));
        // Also checked for runs that queued nothing: a flag left set after an early return would
        // show here.
        EXPECT_FALSE(state.syncInProgress.load());
        lastBoxes.assign(boxes.shown.begin() + long(before), boxes.shown.end());
        return result;
    }

    // Paths of the object requests (not the listing), as sent.
    std::vector<std::string> ObjectRequests(size_t from = 0) const
    {
        // Pass an earlier server.GetRequestCount() as from to see just the requests of a later
        // run. The trailing slash in "/bucket/" is what leaves out the listing, whose path is
        // "/bucket".
        std::vector<std::string> paths;
        const auto requests = server.GetRequests();
        for (size_t i = from; i < requests.size(); ++i)
            if (requests[i].path.compare(0, 8, "/bucket/") == 0)
                paths.push_back(requests[i].path);
        return paths;
    }
    // Matches the path or the action parameter, so the same helper counts "/bucket" and
    // "GetGoogleCloudToken". It counts from the start of the test, not of the last run.
    size_t CountRequests(const std::string& pathOrAction) const
    {
        size_t n = 0;
        for (const SHttpRequest& request : server.GetRequests())
            n += request.path == pathOrAction || request.QueryValue("action") == pathOrAction;
        return n;
    }

    // Declared first because the server's folder is built from it, and members are initialised in
    // the order of declaration.
    const fs::path dir = testsupport::FreshTestFolder("library");
    CLoopbackTlsServer server{dir / "server"};
    CLibraryServices services;
    CUserManager users;
    CWebService client;
    SBoxes boxes;
    std::vector<SShownBox> lastBoxes;
    SFinished finished;
    SOnlineLibrarySyncState state;
    // Sums over all runs of the test, as SFinished::WaitFor needs them.
    int expectedDownloads = 0;
    int expectedDeletions = 0;

    std::mutex bucketLock;
    std::map<std::string, SBucketObject> bucket;
    // Empty means that the listing is generated from the bucket.
    std::optional<SHttpReply> listingReply;
    std::string tokenReply = kToken;
};

// Written out instead of built from kOnlineLibraryPrefix, so a change to that constant makes the
// path checks fail.
const std::string kObjectPath = "/bucket/OnlineLibrary/Velmora3/";

TEST_F(OnlineLibraryTest, FirstRunFetchesWhatIsMissingOrOlderAndTheNextFindsNoChanges)
{
    // The objects cover one case each: no local file, an older local file, equal bytes with an
    // older date, a newer local file, a key with "$" and a key that ends in a slash and names no
    // file.
    Put("Presets/new.vlpr", "new remote");
    Put("Presets/old.vlpr", "replaced remote");
    Put("Presets/same.vlpr", "same bytes");
    Put("Presets/newer.vlpr", "older remote");
    Put("Waveforms/Pad$1.vlwf", "dollar wave");
    Put("Presets/Folder/", "");
    WriteLocal("Presets/old.vlpr", "old local", kYear2020);
    // Older than the object but with the same bytes; the date alone must not cause a download.
    WriteLocal("Presets/same.vlpr", "same bytes", kYear2020);
    WriteLocal("Presets/newer.vlpr", "edited locally", kYear2023 + 100);
    // No listing names this file, so the run has to leave it alone rather than treat it as
    // removed.
    WriteLocal("Presets/mine.vlpr", "never listed", kYear2020);

    const SOnlineLibraryDownloadResult first = Download();
    EXPECT_EQ(first.result, kOnlineLibraryQueued);
    // The three are new.vlpr, old.vlpr and Pad$1.vlwf. The folder key counts neither as a download
    // nor as refused.
    EXPECT_EQ(first.downloads, 3);
    EXPECT_EQ(first.deletions, 0);
    EXPECT_EQ(first.refused, 0);
    EXPECT_TRUE(lastBoxes.empty());
    EXPECT_EQ(ReadLocal("Presets/new.vlpr"), "new remote");
    EXPECT_EQ(ReadLocal("Presets/old.vlpr"), "replaced remote");
    EXPECT_EQ(ReadLocal("Presets/same.vlpr"), "same bytes");
    EXPECT_EQ(ReadLocal("Presets/newer.vlpr"), "edited locally");
    EXPECT_EQ(ReadLocal("Presets/mine.vlpr"), "never listed");
    // "$" in a key stands for "#" in the local name; the upload test checks the opposite
    // direction.
    EXPECT_EQ(ReadLocal("Waveforms/Pad#1.vlwf"), "dollar wave");
    EXPECT_FALSE(fs::exists(Library() / "Waveforms/Pad$1.vlwf"));

    // Compared as a set because the order of the requests isn't part of the rule; the size check
    // below catches an object fetched twice.
    const std::vector<std::string> fetched = ObjectRequests();
    EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()),
              (std::set<std::string>{kObjectPath + "Presets/new.vlpr", kObjectPath + "Presets/old.vlpr",
                                     kObjectPath + "Waveforms/Pad%241.vlwf"}));
    EXPECT_EQ(fetched.size(), 3u);
    // Covers the listing as well as the objects: any path that starts with "/bucket" must carry
    // the token.
    for (const SHttpRequest& request : server.GetRequests())
        EXPECT_TRUE(request.path.compare(0, 7, "/bucket") != 0 ||
                    request.Header("Authorization") == "Bearer " + kToken)
            << request.path;
    // The local file a download replaced was never one the library delivered: it is kept aside.
    EXPECT_EQ(Snapshot(Sync()), (std::map<std::string, std::string>{{kPublicCloudFilesList, ListingXml()},
                                                                     {"Trash/Presets/old.vlpr", "old local"}}));

    // Nothing changed: no transfer, the listings turn over, the token is reused.
    const size_t requestsBefore = server.GetRequestCount();
    // By now the local folder matches the listing, apart from the two files that must be left
    // alone.
    const SOnlineLibraryDownloadResult second = Download();
    EXPECT_EQ(second.result, kOnlineLibraryNoChanges);
    EXPECT_EQ(second.downloads + second.deletions, 0);
    ASSERT_EQ(lastBoxes.size(), 1u);
    EXPECT_EQ(lastBoxes[0].text, "No changes detected");
    EXPECT_EQ(lastBoxes[0].icon, kMessageBoxIconInformation);
    EXPECT_EQ(lastBoxes[0].type, kMessageBoxOk);
    EXPECT_TRUE(ObjectRequests(requestsBefore).empty());
    // The map is exact, so it also shows that the trash from the first run has been emptied.
    EXPECT_EQ(Snapshot(Sync()), (std::map<std::string, std::string>{{kPublicCloudFilesList, ListingXml()},
                                                                     {kPreviousPublicCloudFilesList, ListingXml()}}));
    // One token request but two listing requests over both runs: the token is kept, the listing is
    // fetched anew.
    EXPECT_EQ(CountRequests("GetGoogleCloudToken"), 1u);
    EXPECT_EQ(CountRequests("/bucket"), 2u);
}

TEST_F(OnlineLibraryTest, SecondRunFollowsChangedNewAndGoneObjects)
{
    Put("Presets/changed.vlpr", "v1");
    Put("Presets/gone.vlpr", "gone");
    Put("Presets/kept.vlpr", "k1");
    Put("Presets/steady.vlpr", "steady");
    Put("Scales/tuning$a.scl", "scale");
    ASSERT_EQ(Download().downloads, 5);
    // Saved before the bucket changes, to be compared with the list that the second run moves
    // aside.
    const std::string firstListing = ListingXml();
    WriteLocal("Presets/never.vlpr", "never in a listing", kYear2020);

    // The downloaded files were written moments ago. An object dated an hour ahead is newer than
    // its local copy, while kept.vlpr, set two hours ahead, is newer than its object and must not
    // be fetched.
    const int64_t now = int64_t(std::time(nullptr));
    Put("Presets/changed.vlpr", "v2", now + 3600);
    Put("Presets/kept.vlpr", "k2", now + 3600);
    SetModificationTime(Library() / "Presets/kept.vlpr", now + 7200);
    Put("Presets/added.vlpr", "added", now);
    // Both objects were in the first listing, which is what allows their local files to be
    // deleted. never.vlpr is just as absent from the bucket but was in neither listing, so it
    // stays.
    Remove("Presets/gone.vlpr");
    // Its local name has "#" in place of "$", so the deletion has to translate the name just as
    // the download did.
    Remove("Scales/tuning$a.scl");

    const size_t requestsBefore = server.GetRequestCount();
    const SOnlineLibraryDownloadResult second = Download();
    EXPECT_EQ(second.result, kOnlineLibraryQueued);
    EXPECT_EQ(second.downloads, 2);
    EXPECT_EQ(second.deletions, 2);
    const std::vector<std::string> fetched = ObjectRequests(requestsBefore);
    EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()),
              (std::set<std::string>{kObjectPath + "Presets/changed.vlpr", kObjectPath + "Presets/added.vlpr"}));
    EXPECT_EQ(Snapshot(Library()), (std::map<std::string, std::string>{{"Presets/changed.vlpr", "v2"},
                                                                        {"Presets/kept.vlpr", "k1"},
                                                                        {"Presets/steady.vlpr", "steady"},
                                                                        {"Presets/added.vlpr", "added"},
                                                                        {"Presets/never.vlpr", "never in a listing"}}));
    // Byte for byte the listing of the first run: the old list is moved aside, not written anew.
    EXPECT_EQ(testsupport::ReadText((Sync() / kPreviousPublicCloudFilesList).string()), firstListing);
    EXPECT_EQ(testsupport::ReadText((Sync() / kPublicCloudFilesList).string()), ListingXml());
    // The lists stay with the state for the finished-transfer handling.
    ASSERT_TRUE(state.localFiles);
    // FindFile takes the path below the library folder with a leading slash.
    const CLocalFile* gone = state.localFiles->FindFile("/Presets/gone.vlpr");
    ASSERT_NE(gone, nullptr);
    // The entry still shows the state set when the transfer was queued, although the transfer has
    // finished by now.
    EXPECT_EQ(gone->GetState(), kOnlineLibraryDeleting);
    const CLocalFile* changed = state.localFiles->FindFile("/Presets/changed.vlpr");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->GetState(), kOnlineLibraryDownloading);
}

TEST_F(OnlineLibraryTest, KeysThatWouldLeaveTheLibraryAreSkippedAndCounted)
{
    const std::string prefix = kOnlineLibraryPrefix;
    // Each key breaks the rules in another way: parent segments, backslashes, an empty segment, a
    // single dot, a drive letter, or a folder that isn't the library. The prefix followed by "x"
    // shows that comparing the beginning of the text isn't enough; the slash after it must match
    // too.
    const std::vector<std::string> refused = {
        prefix + "/../escape1.vlpr",
        prefix + "/Presets/../../escape2.vlpr",
        prefix + "/Presets\\..\\..\\escape3.vlpr",
        prefix + "//tmp/escape4.vlpr",
        prefix + "/./Presets/escape5.vlpr",
        prefix + "/C:/escape6.vlpr",
        prefix + "x/escape7.vlpr",
        "OnlineLibrary/Other/escape8.vlpr",
    };
    for (const std::string& key : refused)
        PutKey(key, "evil");
    // One good key among the refused ones shows that a refusal skips the object without ending the
    // run.
    Put("Presets/fine.vlpr", "fine");

    const SOnlineLibraryDownloadResult result = Download();
    EXPECT_EQ(result.refused, int(refused.size()));
    EXPECT_EQ(result.downloads, 1);
    // Refused keys must not even be requested, which covers those that would land outside the test
    // folder too.
    EXPECT_EQ(ObjectRequests(), std::vector<std::string>{kObjectPath + "Presets/fine.vlpr"});
    EXPECT_EQ(Snapshot(Library()), (std::map<std::string, std::string>{{"Presets/fine.vlpr", "fine"}}));
    // Searches the whole test folder and not just the library, since "/../escape1.vlpr" would land
    // one level above it. Looking for part of the name also finds a file whose name contains the
    // backslashes.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
}

TEST_F(OnlineLibraryTest, FailedOrUnreadableListingChangesNothing)
{
    Put("Presets/a.vlpr", "a");
    Put("Presets/b.vlpr", "b");
    ASSERT_EQ(Download().downloads, 2);
    // A second run is needed so that both the current and the previous listing exist and can be
    // checked for damage.
    ASSERT_EQ(Download().result, kOnlineLibraryNoChanges);
    const auto library = Snapshot(Library());
    const auto listings = Snapshot(Sync());
    ASSERT_EQ(listings.size(), 2u);

    // The text is a complete listing, but the connection closes early, so the transfer itself has
    // to be recognised as failed.
    SHttpReply cut = SHttpReply::Text(ListingXml());
    cut.closeAfterBytes = 60;
    // Plain text, unfinished XML, well-formed XML with another root, a web page, an error text,
    // two failing statuses and a broken connection. None may pass for an empty listing, which
    // would make both local files look removed.
    const SHttpReply replies[] = {
        SHttpReply::Text("not a listing"),
        SHttpReply::Text("<ListBucketResult><Contents><Key>"),
        SHttpReply::Text("<Error><Code>AccessDenied</Code></Error>"),
        SHttpReply::Text("<!DOCTYPE html><html>login</html>"),
        SHttpReply::Text("Error: token expired"),
        SHttpReply::Text("denied", 403),
        SHttpReply::Text("busy", 500),
        cut,
    };
    for (const SHttpReply& reply : replies)
    {
        SCOPED_TRACE(reply.body + " " + std::to_string(reply.status));
        SetListingReply(reply);
        const size_t requestsBefore = server.GetRequestCount();
        const SOnlineLibraryDownloadResult result = Download();
        EXPECT_EQ(result.result, kOnlineLibraryNoListing);
        EXPECT_EQ(result.downloads + result.deletions, 0);
        ASSERT_EQ(lastBoxes.size(), 1u);
        EXPECT_EQ(lastBoxes[0].text, "Error getting file list from the cloud!");
        EXPECT_EQ(lastBoxes[0].icon, kMessageBoxIconInformation);
        EXPECT_TRUE(ObjectRequests(requestsBefore).empty());
        // Compared after each reply, so the trace names the one that did the damage.
        EXPECT_EQ(Snapshot(Library()), library);
        EXPECT_EQ(Snapshot(Sync()), listings);
    }

    // Once the bucket answers again, the run goes on from the listings it kept.
    SetListingReply(std::nullopt);
    // The object is still in the listing kept from before the failures, so its removal is noticed.
    // Had a failed reply replaced or moved that listing, b.vlpr would stay for good.
    Remove("Presets/b.vlpr");
    const SOnlineLibraryDownloadResult recovered = Download();
    EXPECT_EQ(recovered.deletions, 1);
    EXPECT_FALSE(fs::exists(Library() / "Presets/b.vlpr"));
    EXPECT_EQ(ReadLocal("Presets/a.vlpr"), "a");
}

TEST_F(OnlineLibraryTest, WithoutATokenNothingIsListed)
{
    struct SCase
    {
        const char* name;
        bool serviceReachable;
        const char* message;
    };
    // The order matters: the second case changes the client's address and nothing sets it back.
    const SCase cases[] = {
        {"token refused", true, "Error getting access token from the cloud!"},
        {"service unreachable", false, "Internet connection not available, please check your firewall settings!"},
    };
    // A marker in place of a listing; finding it unchanged, and no other file beside it, proves
    // that the lists weren't turned over.
    testsupport::WriteText((Sync() / kPublicCloudFilesList).string(), "<kept/>");
    tokenReply = "Error: no cloud storage for this account";
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.serviceReachable)
        {
            SWebServiceSettings settings = client.GetSettings();
            // Port 1 on the local machine, where nothing is expected to listen, so the connection
            // fails instead of being answered with an error.
            settings.serviceAddress = "https://127.0.0.1:1";
            client.SetSettings(settings);
        }
        const SOnlineLibraryDownloadResult result = Download();
        EXPECT_EQ(result.result, kOnlineLibraryNoToken);
        ASSERT_EQ(lastBoxes.size(), 1u);
        EXPECT_EQ(lastBoxes[0].text, c.message);
        EXPECT_EQ(lastBoxes[0].icon, kMessageBoxIconError);
        // The count runs over both cases: without a token the bucket must not be asked at all.
        EXPECT_EQ(CountRequests("/bucket"), 0u);
        EXPECT_EQ(Snapshot(Sync()), (std::map<std::string, std::string>{{kPublicCloudFilesList, "<kept/>"}}));
    }
}

// ---- Upload ----

struct SPresetCase
{
    // Also becomes part of the file's content, "bytes of " plus the name, so an upload can be
    // traced back to its preset.
    const char* name;
    std::string path; // below the user folder unless absolute
    // Types are separated by "%"; an empty first one counts as having no type.
    const char* categories;
    const char* author;
};

// Adds presets on disk and in memory to the fixture. Upload doesn't wait for the transfers, so a
// test waits for the server's request count before it looks at Puts().
class OnlineLibraryUploadTest : public OnlineLibraryTest
{
protected:
    // The reference stays valid for the whole test: presets holds pointers, so a growing vector
    // moves these and not the objects.
    SPresetInfo& Preset(const SPresetCase& c)
    {
        auto preset = std::make_unique<SPresetInfo>();
        // Fields not set below start as zero rather than as leftover memory.
        std::memset(preset.get(), 0, sizeof(SPresetInfo));
        const std::string path = c.path[0] == '/' ? c.path : (services.userFolder / c.path).string();
        std::snprintf(preset->path, sizeof(preset->path), "%s", path.c_str());
        std::snprintf(preset->categories, sizeof(preset->categories), "%s", c.categories);
        std::snprintf(preset->author, sizeof(preset->author), "%s", c.author);
        // A path with ".." names a place outside the folder it seems to be in, so no file is
        // written for it; the upload must refuse it by its path alone.
        if (path.find("..") == std::string::npos)
            testsupport::WriteText(path, std::string("bytes of ") + c.name);
        presets.push_back(std::move(preset));
        return *presets.back();
    }
    // Keeps the given order, which the tests rely on when they compare uploads by position.
    std::vector<SPresetInfo*> List(std::initializer_list<SPresetCase> cases)
    {
        std::vector<SPresetInfo*> list;
        for (const SPresetCase& c : cases)
            list.push_back(&Preset(c));
        return list;
    }
    // Returns whether an upload was queued; false covers refusals, the answer No and a failed
    // token request alike.
    bool Upload(const SPresetInfo* current, const std::vector<SPresetInfo*>& list, bool currentOnly)
    {
        const size_t before = boxes.shown.size();
        const bool queued = UploadPresetsToOnlineLibrary(Context(), current, list, currentOnly);
        lastBoxes.assign(boxes.shown.begin() + long(before), boxes.shown.end());
        return queued;
    }
    // All uploads since the start of the test, in the order the server recorded them.
    std::vector<SHttpRequest> Puts() const
    {
        std::vector<SHttpRequest> puts;
        for (const SHttpRequest& request : server.GetRequests())
            if (request.method == "PUT")
                puts.push_back(request);
        return puts;
    }

    std::vector<std::unique_ptr<SPresetInfo>> presets;
};

const char kUntyped[] = "No presets were uploaded. Please make sure preset instrument types is not blank.";
const char kForeign[] =
    "No presets were uploaded. Please make sure preset author name is same as the registered user name.";
const char kOutside[] = "No presets were uploaded. Please make sure presets under Velmora One's Presets folder.";
const char kAskOne[] = "Are you sure you want to upload this preset to the online user library?";
const char kAskMany[] = "Are you sure you want to upload these presets to the online user library?";

TEST_F(OnlineLibraryUploadTest, CurrentPresetMustBeTheUsersOwnAndTyped)
{
    const SPresetCase eligible{"eligible", "Presets/Mine/lead.vlpr", "Lead%Synth", "Ada"};
    // The near misses matter most here. "PresetsOld" begins with the right text but is another
    // folder, and the "mirror" path contains the whole presets folder in its middle, so neither a
    // bare prefix test nor a text search would do.
    const std::pair<SPresetCase, const char*> cases[] = {
        {{"outside", "Elsewhere/a.vlpr", "Lead", "Ada"}, kOutside},
        {{"sibling folder", "PresetsOld/a.vlpr", "Lead", "Ada"}, kOutside},
        {{"parent segment", "Presets/../Secret/a.vlpr", "Lead", "Ada"}, kOutside},
        {{"folder text inside", (dir / "mirror").string() + (services.userFolder / "Presets/a.vlpr").string(), "Lead",
          "Ada"},
         kOutside},
        {{"no types", "Presets/a.vlpr", "", "Ada"}, kUntyped},
        {{"empty first type", "Presets/a.vlpr", "%Lead", "Ada"}, kUntyped},
        {{"no author", "Presets/a.vlpr", "Lead", ""}, kForeign},
        {{"author differs in case", "Presets/a.vlpr", "Lead", "ada"}, kForeign},
        {eligible, kAskOne},
    };
    // With No as the answer, even the eligible preset ends at the question and Upload returns
    // false.
    boxes.answer = kMessageBoxResultNo;
    for (const auto& [preset, message] : cases)
    {
        SCOPED_TRACE(preset.name);
        EXPECT_FALSE(Upload(&Preset(preset), {}, true));
        ASSERT_EQ(lastBoxes.size(), 1u);
        EXPECT_EQ(lastBoxes[0].text, message);
        // Compares addresses, not text; this works because the table above holds the same kAskOne
        // array.
        const bool question = message == kAskOne;
        EXPECT_EQ(lastBoxes[0].icon, question ? kMessageBoxIconQuestion : kMessageBoxIconWarning);
        EXPECT_EQ(lastBoxes[0].type, question ? kMessageBoxYesNo : kMessageBoxOk);
    }
    // Answering No asks for no token and queues nothing.
    EXPECT_EQ(server.GetRequestCount(), 0u);
    EXPECT_EQ(client.GetJobCount(), 0);

    boxes.answer = kMessageBoxResultYes;
    // The same preset again, now with Yes, so the answer is the one thing that differs.
    const SPresetInfo& lead = Preset(eligible);
    EXPECT_TRUE(Upload(&lead, {}, true));
    // Three requests: session, token and the upload itself.
    ASSERT_TRUE(server.WaitForRequests(3));
    const auto puts = Puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, kObjectPath + "Presets/Mine/lead.vlpr");
    EXPECT_EQ(puts[0].Header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(puts[0].body, "bytes of eligible");
}

TEST_F(OnlineLibraryUploadTest, BrowserListUploadsOnlyEligiblePresets)
{
    const SPresetCase untyped{"untyped", "Presets/u.vlpr", "", "Ada"};
    const SPresetCase foreign{"foreign", "Presets/f.vlpr", "Pad", "Bob"};
    const SPresetCase outside{"outside", "Other/o.vlpr", "Pad", "Ada"};
    const SPresetCase mine{"mine", "Presets/m.vlpr", "Pad", "Ada"};
    struct SCase
    {
        const char* name;
        std::vector<SPresetInfo*> list;
        const char* message;
    };
    // The message follows a fixed ranking and not the list order: a preset without a type wins
    // even when a foreign one comes first, and the folder message is left for when nothing in the
    // list lies in the folder.
    const SCase refusals[] = {
        {"untyped beats foreign", List({foreign, untyped, outside}), kUntyped},
        {"foreign only", List({foreign, outside}), kForeign},
        {"nothing in the folder", List({outside}), kOutside},
        {"empty list", {}, kOutside},
    };
    for (const SCase& c : refusals)
    {
        SCOPED_TRACE(c.name);
        // The current preset is null here, since with currentOnly false the list decides.
        EXPECT_FALSE(Upload(nullptr, c.list, false));
        ASSERT_EQ(lastBoxes.size(), 1u);
        EXPECT_EQ(lastBoxes[0].text, c.message);
        EXPECT_EQ(lastBoxes[0].icon, kMessageBoxIconWarning);
    }
    EXPECT_EQ(server.GetRequestCount(), 0u);

    // One eligible preset among others: the singular question, one upload.
    EXPECT_TRUE(Upload(nullptr, List({untyped, mine, foreign, outside}), false));
    ASSERT_EQ(lastBoxes.size(), 1u);
    EXPECT_EQ(lastBoxes[0].text, kAskOne);
    ASSERT_TRUE(server.WaitForRequests(3));

    // Two: the plural question; "#" goes up as "$".
    const SPresetCase hash{"hash", "Presets/Sub/My#1.vlpr", "Pad", "Ada"};
    EXPECT_TRUE(Upload(nullptr, List({mine, hash}), false));
    ASSERT_EQ(lastBoxes.size(), 1u);
    EXPECT_EQ(lastBoxes[0].text, kAskMany);
    // Three requests from the first upload plus two new ones; session and token are used again.
    ASSERT_TRUE(server.WaitForRequests(5));
    const auto puts = Puts();
    // m.vlpr appears twice because it was in both uploads; having been sent once doesn't exclude
    // it from the second.
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[0].path, kObjectPath + "Presets/m.vlpr");
    EXPECT_EQ(puts[1].path, kObjectPath + "Presets/m.vlpr");
    EXPECT_EQ(puts[2].path, kObjectPath + "Presets/Sub/My%241.vlpr");
    EXPECT_EQ(puts[2].body, "bytes of hash");
    for (const SHttpRequest& put : puts)
        EXPECT_EQ(put.Header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(CountRequests("GetGoogleCloudToken"), 1u);
}

TEST_F(OnlineLibraryUploadTest, WithoutATokenNothingIsUploaded)
{
    tokenReply = "Error: no cloud storage for this account";
    const SPresetInfo& mine = Preset({"mine", "Presets/m.vlpr", "Pad", "Ada"});
    EXPECT_FALSE(Upload(&mine, {}, true));
    // The question comes before the error, so the token is requested after the user has agreed and
    // not before.
    ASSERT_EQ(lastBoxes.size(), 2u);
    EXPECT_EQ(lastBoxes[0].text, kAskOne);
    EXPECT_EQ(lastBoxes[1].text, "Error getting access token from the cloud. Upload failed!");
    EXPECT_EQ(lastBoxes[1].icon, kMessageBoxIconError);
    EXPECT_TRUE(Puts().empty());
    EXPECT_EQ(client.GetJobCount(), 0);
}
} // namespace

// A well-formed but empty listing after a full one: nothing goes without the user's yes; with it
// the files go to the trash, except one the user changed since it was downloaded, and the trash
// is emptied by the next synchronisation that gets a listing.
TEST_F(OnlineLibraryTest, MassDeletionAsksAndKeepsChangedFilesAndATrash)
{
    for (const char* name : {"a", "b", "c", "d"})
        Put(std::string("Presets/") + name + ".vlpr", std::string("body ") + name);
    ASSERT_EQ(Download().downloads, 4);
    // The date isn't later than the one in the listing, so the edit has to be recognised without
    // relying on a newer date.
    WriteLocal("Presets/d.vlpr", "edited by the user", kYear2023);
    const auto before = Snapshot(Library());
    for (const char* name : {"a", "b", "c", "d"})
        Remove(std::string("Presets/") + name + ".vlpr");

    boxes.answer = kMessageBoxResultNo;
    const SOnlineLibraryDownloadResult declined = Download();
    EXPECT_EQ(declined.deletions, 0);
    // Three and not four: the edited d.vlpr is set aside first and counted in kept, so the
    // question speaks of 3 files.
    EXPECT_EQ(declined.deletionsDeclined, 3);
    EXPECT_EQ(declined.kept, 1);
    ASSERT_FALSE(lastBoxes.empty());
    EXPECT_EQ(lastBoxes[0].type & 0xF, kMessageBoxYesNo);
    EXPECT_NE(std::string::npos, lastBoxes[0].text.find("3 files"));
    EXPECT_EQ(Snapshot(Library()), before);

    // The listing turned over and shows nothing removed now; a run that sees them removed again
    // needs the full listing as the previous one.
    for (const char* name : {"a", "b", "c", "d"})
        Put(std::string("Presets/") + name + ".vlpr", std::string("body ") + name);
    // Makes the full listing the current one again. The local d.vlpr survives this run as well,
    // because its date equals that of the object, which therefore isn't newer.
    Download();
    for (const char* name : {"a", "b", "c", "d"})
        Remove(std::string("Presets/") + name + ".vlpr");
    boxes.answer = kMessageBoxResultYes;
    const SOnlineLibraryDownloadResult agreed = Download();
    EXPECT_EQ(agreed.deletions, 3);
    EXPECT_EQ(agreed.kept, 1);
    // Even with the user's yes, the edited file stays where it was.
    EXPECT_EQ(Snapshot(Library()), (std::map<std::string, std::string>{{"Presets/d.vlpr", "edited by the user"}}));
    const auto sync = Snapshot(Sync());
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(sync.at(std::string("Trash/Presets/") + name + ".vlpr"), std::string("body ") + name);

    Download();
    // rfind with position 0 matches at the very start of the name, so this is a test for the
    // prefix "Trash/".
    for (const auto& [name, body] : Snapshot(Sync()))
        EXPECT_NE(0u, name.rfind("Trash/", 0)) << name;
}

// A listing whose second page fails queues no deletion: the objects on it do not look deleted.
TEST_F(OnlineLibraryTest, ListingWithAFailedLaterPageDeletesNothing)
{
    Put("Presets/a.vlpr", "a");
    Put("Presets/b.vlpr", "b");
    ASSERT_EQ(Download().downloads, 2);
    const auto library = Snapshot(Library());
    std::string firstPage = ListingXml();
    // Claims that more pages follow. The scripted reply answers every listing request, so asking
    // for the next page brings this same page again and the listing never reaches its end.
    firstPage.insert(firstPage.find("<Contents>"), "<IsTruncated>true</IsTruncated>");
    const std::string bKey = "<Contents><Key>OnlineLibrary/Velmora3/Presets/b.vlpr";
    // Cuts out the whole entry for b.vlpr; 11 is the length of the closing "</Contents>" tag. Read
    // as a full listing, this page would make b.vlpr look removed.
    firstPage.erase(firstPage.find(bKey), firstPage.find("</Contents>", firstPage.find(bKey)) + 11 -
                                              firstPage.find(bKey));
    SetListingReply(SHttpReply::Text(firstPage));
    const SOnlineLibraryDownloadResult result = Download();
    EXPECT_EQ(result.result, kOnlineLibraryNoListing);
    EXPECT_EQ(result.deletions, 0);
    EXPECT_EQ(Snapshot(Library()), library);
}

// Objects whose keys are longer than a listing entry keeps, and objects larger or smaller than
// the listing says: never fetched into a wrong name, never left cut.
TEST_F(OnlineLibraryTest, OverlongKeysAndWrongSizesAreRefused)
{
    // 613 characters below the prefix. Cutting such a key to fit would fetch another name, so it
    // has to be counted as refused.
    Put("Presets/" + std::string(600, 'k') + ".vlpr", "long");
    Put("Presets/ok.vlpr", "ok");
    const SOnlineLibraryDownloadResult result = Download();
    EXPECT_EQ(result.refused, 1);
    EXPECT_EQ(result.downloads, 1);
    EXPECT_EQ(Snapshot(Library()), (std::map<std::string, std::string>{{"Presets/ok.vlpr", "ok"}}));

    // The listing says 2 bytes, the object now has more: the local file stays as it was.
    const int64_t now = int64_t(std::time(nullptr));
    std::string listing = ListingXml();
    // The new body has 31 bytes, and the date an hour ahead makes the object newer than the local
    // file, so the run has a reason to fetch it.
    Put("Presets/ok.vlpr", "ok, but much longer than listed", now + 3600);
    std::string changed = ListingXml();
    // The search starts at the key of ok.vlpr because the overlong key sorts before it and has a
    // size of its own.
    const size_t size = changed.find("<Size>", changed.find("Presets/ok.vlpr"));
    // Turns "<Size>31" into "<Size>2" and leaves the closing tag in place.
    changed.replace(size, changed.find("</Size>", size) - size, "<Size>2");
    SetListingReply(SHttpReply::Text(changed));
    // If the run queues this object, the failed transfer must still report as finished, or the
    // wait inside Download would time out and fail the test.
    Download();
    EXPECT_EQ(ReadLocal("Presets/ok.vlpr"), "ok");
}
