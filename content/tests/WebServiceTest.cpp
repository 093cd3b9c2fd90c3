// The web-service client against a scripted HTTPS server on 127.0.0.1: requests, session life,
// downloads, uploads, deletes, listings, the job list, cancelling and stopping.
#include "content/CloudListing.h"
#include "content/UserManager.h"
#include "content/WebAddress.h"
#include "content/WebService.h"
#include "content/tests/LoopbackTlsServer.h"
#include "content/tests/ServerWatchdog.h"

#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/tests/FilesTestSupport.h"
#include "presettree/SynthServices.h"
#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::CLoopbackTlsServer;
using testsupport::CServerWatchdog;
using testsupport::SHttpReply;
using testsupport::SHttpRequest;

namespace
{
// Forty characters, which the client accepts as a session id, where the five of "short" in a later
// test are not kept. The log test searches for a run of eight S, so even part of the id in a log
// is found.
const std::string kSessionId(40, 'S');

// Counts completions; the test waits on the count.
struct SCompletion
{
    // Atomic because the worker thread counts while the test thread polls.
    std::atomic<int> calls{0};
    static void OnDone(void* context) { static_cast<SCompletion*>(context)->calls++; }
};

// Catches message boxes for as long as it lives: the constructor registers this object as the
// handler and the destructor removes it again, so no later box is sent to a dead object. Each box
// is answered with OK at once and its text kept.
struct SBoxRecorder
{
    std::vector<std::string> texts;
    SBoxRecorder() { SetMessageBoxHandler(&SBoxRecorder::Show, this); }
    ~SBoxRecorder() { SetMessageBoxHandler(nullptr, nullptr); }
    static int Show(const SMessageBoxRequest& request, void* context)
    {
        static_cast<SBoxRecorder*>(context)->texts.push_back(request.text);
        return kMessageBoxResultOk;
    }
};

class CDownloadsServices final : public ISynthServices
{
public:
    std::string downloads;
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
        // Only the downloads folder is answered. For another number dest stays as the caller
        // passed it. snprintf cuts the path to the given length and ends it with a zero.
        if (number == kFolderDownloads)
            std::snprintf(dest, size_t(length), "%s", downloads.c_str());
    }
};

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort()
{
    // The port in address is 0, so bind lets the system pick a free one, getsockname reads which
    // one it was, and close gives it up without ever listening. A connection to it is refused as
    // long as no other process takes the port in between.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string LastMessage(const CWebService& client)
{
    char text[512];
    client.GetLastMessage(text, sizeof(text));
    return text;
}

class WebServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.SetUserManager(&users);
        SWebServiceSettings settings;
        settings.serviceAddress = server.GetBaseUrl();
        settings.bucketAddress = server.GetBaseUrl() + "/bucket";
        settings.certificateFile = server.GetCertificateFile();
        settings.direct = true;
        settings.connectTimeoutMs = 5000;
        // One second keeps the tests that wait for a stall short. Tests where something else must
        // end the transfer raise it, up to 600.
        settings.stallSeconds = 1;
        client.SetSettings(settings);
        // Service requests by action, everything else by path.
        server.SetHandler([this](const SHttpRequest& request) {
            std::lock_guard<std::mutex> lock(scriptLock);
            // All service requests share one path, so the action in the query becomes part of the
            // key, as in "action:StartSession". Other requests are looked up by path without the
            // query.
            const std::string key = request.path == "/httpservice.aspx" ? "action:" + request.QueryValue("action")
                                                                        : request.path;
            auto it = scripts.find(key);
            if (it == scripts.end() || it->second.empty())
                return SHttpReply::Text("not found", 404);
            SHttpReply reply = it->second.front();
            // The last reply of a queue is kept and repeats. Scripting "short" and then the
            // session id gives "short" once and the id for every later request, so a single
            // ScriptSession serves a whole test.
            if (it->second.size() > 1)
                it->second.pop_front();
            return reply;
        });
    }
    // The server's threads end before the scripts they read go (a child process's request may
    // still be finishing when the test body returns).
    void TearDown() override
    {
        client.StopWorkerThread();
        server.Stop();
    }

    // Adds to the end of the key's queue, behind a reply that is still repeating. Once a second
    // reply waits, the first is given one more time and then dropped, so a test that wants the new
    // reply next uses Replace.
    void Script(const std::string& key, const SHttpReply& reply)
    {
        std::lock_guard<std::mutex> lock(scriptLock);
        scripts[key].push_back(reply);
    }
    // The one reply for the key from now on.
    void Replace(const std::string& key, const SHttpReply& reply)
    {
        std::lock_guard<std::mutex> lock(scriptLock);
        scripts[key] = {reply};
    }
    void ScriptSession() { Script("action:StartSession", SHttpReply::Text(kSessionId)); }

    std::vector<SHttpRequest> RequestsFor(const std::string& action) const
    {
        std::vector<SHttpRequest> found;
        for (const SHttpRequest& request : server.GetRequests())
            if (request.QueryValue("action") == action)
                found.push_back(request);
        return found;
    }
    std::string Url(const std::string& path) const { return server.GetBaseUrl() + path; }

    // The order of these members matters: server is built from dir, and client is declared after
    // users, whose address SetUp gives it, so it is destroyed before users. The scripts are
    // declared last and go first, hence the server stop in TearDown.
    const fs::path dir = testsupport::FreshTestFolder("web");
    CLoopbackTlsServer server{dir / "server"};
    CUserManager users;
    CWebService client;
    std::mutex scriptLock;
    std::map<std::string, std::deque<SHttpReply>> scripts;
};

TEST(WebAddress, EncodesEachValueOnceAndRefusesWhatItCannotSend)
{
    CWebAddress address("https://service.example/httpservice.aspx");
    // The value "%41" becomes "%2541": a percent sign is encoded like any other special character,
    // so text that looks encoded already arrives as the same text, not as "A".
    address.AddQuery("action", "CheckVersion").AddQuery("emailAddress", "a b@x.org").AddQuery("v", "%41?&=");
    ASSERT_TRUE(address.IsValid());
    EXPECT_EQ(address.GetText(),
              "https://service.example/httpservice.aspx?action=CheckVersion&emailAddress=a%20b%40x.org&v=%2541%3F%26%3D");

    CWebAddress key("https://bucket.example/b");
    // AddKey keeps the slashes of an object key as path separators and encodes the rest, here the
    // spaces and "#", which would otherwise start a fragment.
    key.AddKey("OnlineLibrary/Velmora3/Presets/My Pad #1.vlpr");
    EXPECT_EQ(key.GetText(), "https://bucket.example/b/OnlineLibrary/Velmora3/Presets/My%20Pad%20%231.vlpr");

    EXPECT_FALSE(CWebAddress("http://service.example").IsValid());
    EXPECT_FALSE(CWebAddress("file:///etc/passwd").IsValid());
    EXPECT_TRUE(CWebAddress("HTTPS://service.example").IsValid());
    CWebAddress tooLong("https://service.example");
    tooLong.AddQuery("token", std::string(kMaxWebAddressLength, 'x').c_str());
    EXPECT_FALSE(tooLong.IsValid());
    CWebAddress pathAfterQuery("https://service.example");
    pathAfterQuery.AddQuery("a", "b").AddSegment("c");
    EXPECT_FALSE(pathAfterQuery.IsValid());
}

TEST(WebAddress, RemoteNamesAndKeysPassOneCheck)
{
    const struct
    {
        // The first flag says whether slashes are allowed: "Presets/a.vlpr" passes only with it.
        // Each part between slashes is judged on its own, so ".", ".." and an empty part fail
        // anywhere, while "..a" is an ordinary name. A backslash, a colon or a line break fails
        // even where slashes are allowed.
        const char* name;
        bool allowSlash;
        bool safe;
    } cases[] = {
        {"EXP1", false, true},        {"Presets/a.vlpr", true, true}, {"Presets/a.vlpr", false, false},
        {"", false, false},           {".", false, false},            {"..", false, false},
        {"a/../b", true, false},      {"a//b", true, false},          {"/etc/passwd", true, false},
        {"a\\b", true, false},        {"C:x", true, false},           {"a\nb", true, false},
        {"a/./b", true, false},       {"a/", true, false},            {"..a", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeRemoteName(c.name, c.allowSlash), c.safe) << c.name;

    std::string relative;
    EXPECT_TRUE(IsSafeObjectKey("OnlineLibrary/Velmora3/Presets/a.vlpr", "OnlineLibrary/Velmora3", &relative));
    EXPECT_EQ(relative, "Presets/a.vlpr");
    // The prefix has to end at a slash: "Velmora3x" begins with the same letters but is a
    // different folder. Dot parts after a matching prefix are refused as well, and the last
    // argument may be null when the relative name is not wanted.
    EXPECT_FALSE(IsSafeObjectKey("OnlineLibrary/Velmora3x/a.vlpr", "OnlineLibrary/Velmora3", nullptr));
    EXPECT_FALSE(IsSafeObjectKey("OnlineLibrary/Velmora3/../x", "OnlineLibrary/Velmora3", nullptr));
    EXPECT_FALSE(IsSafeObjectKey("Other/a.vlpr", "OnlineLibrary/Velmora3", nullptr));
}

TEST_F(WebServiceTest, SessionQueriesCarryEncodedValuesAndSessionIsReused)
{
    users.SetEmailAddress("a b?@x.org");
    ScriptSession();
    ASSERT_EQ(client.StartSession(), kWebSessionStarted);
    ASSERT_EQ(client.StartSession(), kWebSessionStarted);
    const auto starts = RequestsFor("StartSession");
    ASSERT_EQ(starts.size(), 1u); // the second call sent nothing
    const SHttpRequest& r = starts[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.QueryValue("emailAddress"), "a%20b%3F%40x.org");
    EXPECT_EQ(r.QueryValue("applicationName"), "Velmora%203");
    EXPECT_EQ(r.QueryValue("versionNumber"), "3.5.0");
    EXPECT_EQ(r.QueryValue("platform"), "Windows");
    EXPECT_FALSE(r.QueryValue("hostApp").empty());
    EXPECT_FALSE(r.HasHeader("Authorization"));

    Script("action:CheckVersion", SHttpReply::Text("Your version is latest"));
    char output[256];
    ASSERT_NE(client.CheckVersion(352000, "me+x@y.org", output), nullptr);
    EXPECT_STREQ(output, "Your version is latest");
    const auto checks = RequestsFor("CheckVersion");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].QueryValue("emailAddress"), "me%2Bx%40y.org");
    EXPECT_EQ(checks[0].QueryValue("versionNumber"), "352000");
    EXPECT_EQ(checks[0].QueryValue("productCode"), "VL3");
    EXPECT_EQ(checks[0].QueryValue("revisionNumber"), "3.5.0");
    EXPECT_EQ(checks[0].QueryValue("distributor"), "Corvane");
    EXPECT_EQ(RequestsFor("StartSession").size(), 1u);
}

TEST_F(WebServiceTest, ShortSessionIdOrFailedRequestStartsANewSession)
{
    // The first reply is too short for an id. After two calls two requests have gone out, and the
    // third call sends none, because the client then holds the forty-character id.
    Script("action:StartSession", SHttpReply::Text("short"));
    Script("action:StartSession", SHttpReply::Text(kSessionId));
    EXPECT_EQ(client.StartSession(), kWebSessionStarted);
    EXPECT_EQ(client.StartSession(), kWebSessionStarted);
    EXPECT_EQ(RequestsFor("StartSession").size(), 2u);
    EXPECT_EQ(client.StartSession(), kWebSessionStarted);
    EXPECT_EQ(RequestsFor("StartSession").size(), 2u);

    // A token request the service refuses leaves state 4, and the next operation renews.
    Script("action:GetGoogleCloudToken", SHttpReply::Text("Error: no storage for this account"));
    // Filled beforehand, so the empty string afterwards proves that a failure clears the caller's
    // buffer and leaves no earlier token in it.
    char token[2048] = "stale";
    EXPECT_EQ(client.GetGoogleCloudToken(token, sizeof(token)), kWebSessionRequestFailed);
    EXPECT_STREQ(token, "");
    const auto tokens = RequestsFor("GetGoogleCloudToken");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].QueryValue("sessionId"), kSessionId);
    EXPECT_EQ(client.StartSession(), kWebSessionStarted);
    EXPECT_EQ(RequestsFor("StartSession").size(), 3u);
}

TEST_F(WebServiceTest, TokenRepliesThatAreNoTokenFail)
{
    ScriptSession();
    // Longer than the 2048-character buffer of the caller. A token cut to fit would be useless, so
    // the call has to fail and clear the buffer.
    const std::string longToken(3000, 't');
    Script("action:GetGoogleCloudToken", SHttpReply::Text("ya29.token"));
    Script("action:GetGoogleCloudToken", SHttpReply::Text("<html>gateway</html>", 502));
    Script("action:GetGoogleCloudToken", SHttpReply::Text(longToken));
    char token[2048];
    // No StartSession call is needed first: the token request opens a session itself. After a
    // failure the next call does so again, which the repeating session reply covers.
    EXPECT_EQ(client.GetGoogleCloudToken(token, sizeof(token)), kWebSessionStarted);
    EXPECT_STREQ(token, "ya29.token");
    // An error page is not a token.
    EXPECT_EQ(client.GetGoogleCloudToken(token, sizeof(token)), kWebSessionRequestFailed);
    EXPECT_STREQ(token, "");
    // Nor is one cut to fit.
    EXPECT_EQ(client.GetGoogleCloudToken(token, sizeof(token)), kWebSessionRequestFailed);
    EXPECT_STREQ(token, "");
}

TEST_F(WebServiceTest, StartSessionRefusedWithErrorLeavesCheckVersionWithoutRequest)
{
    // At 45 characters this is longer than the real id in these tests, so length alone would let
    // it through; the text itself has to be recognised as an error.
    Script("action:StartSession", SHttpReply::Text("Error: account unknown, please register first"));
    EXPECT_EQ(client.StartSession(), kWebSessionNone);
    char output[256] = "x";
    EXPECT_EQ(client.CheckVersion(352000, "a@b.c", output), nullptr);
    EXPECT_TRUE(RequestsFor("CheckVersion").empty());
    // An error page is no session id either.
    CWebService other;
    other.SetSettings(client.GetSettings());
    // Replace and not Script: the refusal above is still repeating and would be served once more.
    // The body is long enough for an id, so it is the status 500 that must rule it out.
    Replace("action:StartSession", SHttpReply::Text(std::string(100, 'p'), 500));
    EXPECT_EQ(other.StartSession(), kWebSessionNoConnection);
    EXPECT_EQ(LastMessage(other), "Error occured while connecting to web service!");
}

TEST_F(WebServiceTest, TransportFailuresOfStartSession)
{
    SWebServiceSettings settings = client.GetSettings();
    // Two failures with different messages: a refused connection is reported as a missing internet
    // connection, a failed certificate check as an error while connecting. Both leave the client
    // without a session.
    settings.serviceAddress = "https://127.0.0.1:" + std::to_string(ClosedPort());
    client.SetSettings(settings);
    EXPECT_EQ(client.StartSession(), kWebSessionNoConnection);
    EXPECT_EQ(LastMessage(client), "Internet connection not available, please check your firewall settings!");
    EXPECT_FALSE(client.IsConnectionAvailable());

    // A server whose certificate the client does not trust: no session.
    CLoopbackTlsServer stranger(dir / "stranger");
    settings.serviceAddress = stranger.GetBaseUrl();
    client.SetSettings(settings);
    EXPECT_EQ(client.StartSession(), kWebSessionNoConnection);
    EXPECT_EQ(LastMessage(client), "Error occured while connecting to web service!");
    // The TLS handshake fails before any HTTP data is sent, so the second server never sees a
    // request.
    EXPECT_EQ(stranger.GetRequestCount(), 0u);
}

TEST_F(WebServiceTest, EndSessionSendsTheIdOnlyWhenStarted)
{
    EXPECT_EQ(client.EndSession(), kWebSessionNotStarted);
    EXPECT_EQ(server.GetRequestCount(), 0u);
    ScriptSession();
    Script("action:EndSession", SHttpReply::Text("OK"));
    ASSERT_EQ(client.StartSession(), kWebSessionStarted);
    EXPECT_EQ(client.EndSession(), kWebSessionNone);
    const auto ends = RequestsFor("EndSession");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].QueryValue("sessionId"), kSessionId);
    // The id is gone: the next operation starts a new session.
    EXPECT_EQ(client.StartSession(), kWebSessionStarted);
    EXPECT_EQ(RequestsFor("StartSession").size(), 2u);
}

TEST_F(WebServiceTest, RepliesGrowTheBufferUpToTheirLimit)
{
    ScriptSession();
    const std::string reply(20000, 'v');
    Script("action:CheckVersion", SHttpReply::Text(reply));
    // One byte more than 1 MiB, which must be refused. The 20000 characters before it fit once the
    // buffer has grown, and the caller gets the first 255 of them with a closing zero in its
    // 256-byte array.
    Script("action:CheckVersion", SHttpReply::Text(std::string((1 << 20) + 1, 'w')));
    char output[256];
    ASSERT_NE(client.CheckVersion(352000, "", output), nullptr);
    EXPECT_EQ(std::string(output), reply.substr(0, 255));
    EXPECT_EQ(client.GetReplyCapacity(), 65536);

    SBoxRecorder boxes;
    EXPECT_EQ(client.CheckVersion(352000, "", output), nullptr);
    EXPECT_EQ(client.GetSessionState(), kWebSessionRequestFailed);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "An error occurred while checking for updates!");
}

TEST_F(WebServiceTest, DownloadPlacesTheFileAndSendsTheBearerOnlyWithAToken)
{
    const std::string body(300000, 'd');
    Script("/objects/a.bin", SHttpReply::Text(body));
    // The folders "out/sub" do not exist yet, so the download has to create them. The body is
    // first written beside the target under a temporary name, which must be gone once the file is
    // in place.
    const std::string path = (dir / "out/sub/a.bin").string();
    EXPECT_EQ(client.DownloadFile(Url("/objects/a.bin").c_str(), path.c_str(), "tok-1", 0), kWebSessionStarted);
    EXPECT_EQ(testsupport::ReadText(path), body);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(client.GetTransferState(), kTransferPlaced);
    EXPECT_EQ(client.GetTransferKind(), kTransferDownload);
    int done = 0, total = 0;
    client.GetTransferProgress(&done, &total);
    EXPECT_EQ(done, int(body.size()));
    EXPECT_EQ(total, int(body.size()));
    // Downloads are plain data: never executable.
    EXPECT_EQ(fs::status(path).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none);

    // The same file is fetched again onto the existing one, this time without a token, so the
    // request must have no Authorization header.
    EXPECT_EQ(client.DownloadFile(Url("/objects/a.bin").c_str(), path.c_str(), nullptr, 0), kWebSessionStarted);
    const auto requests = server.GetRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(requests[1].HasHeader("Authorization"));
}

TEST_F(WebServiceTest, RedirectIsFollowedOnceIntoAnEmptiedFileWithoutTheToken)
{
    SHttpReply moved = SHttpReply::Redirect(Url("/real/a.zip"));
    // The redirect has a body of its own. It must be gone from the file before the second reply is
    // written, or the result would begin with "<p>moved</p>" and not with "ZIPDATA".
    moved.body = "<p>moved</p>";
    Script("/start/a.zip", moved);
    Script("/real/a.zip", SHttpReply::Text("ZIPDATA"));
    const std::string path = (dir / "a.zip").string();
    EXPECT_EQ(client.DownloadFile(Url("/start/a.zip").c_str(), path.c_str(), nullptr, 1), kWebSessionStarted);
    EXPECT_EQ(testsupport::ReadText(path), "ZIPDATA");
    ASSERT_EQ(server.GetRequestCount(), 2u);
    EXPECT_EQ(server.GetRequests()[1].path, "/real/a.zip");
    EXPECT_FALSE(server.GetRequests()[1].HasHeader("Authorization"));

    // With a token the redirect is not followed, and a redirect off https never.
    testsupport::WriteText(path, "old");
    // A token is meant for the host first asked, so a request with one stops at the redirect. Each
    // of the two refused downloads sends its first request only, which brings the count from 2 to
    // 4.
    EXPECT_NE(client.DownloadFile(Url("/start/a.zip").c_str(), path.c_str(), "tok", 1), kWebSessionStarted);
    Script("/plain/a.zip", SHttpReply::Redirect("http://127.0.0.1:1/a.zip"));
    EXPECT_NE(client.DownloadFile(Url("/plain/a.zip").c_str(), path.c_str(), nullptr, 1), kWebSessionStarted);
    EXPECT_EQ(server.GetRequestCount(), 4u);
    EXPECT_EQ(testsupport::ReadText(path), "old");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(client.GetTransferState(), kTransferFailed);
}

TEST_F(WebServiceTest, PicturesComeOnlyFromTheServicesHostsAndStaySmall)
{
    const std::string path = (dir / "pictures/a.png").string();
    Script("/pictures/a.png", SHttpReply::Text(std::string(1000, 'p')));
    // One byte over kMaxPictureBytes, the ceiling that applies to downloads with the picture tag.
    Script("/pictures/big.png", SHttpReply::Text(std::string(size_t(kMaxPictureBytes) + 1, 'b')));
    // From the service's host: a small one is placed, one over the picture ceiling is not.
    EXPECT_EQ(client.DownloadFile(Url("/pictures/a.png").c_str(), path.c_str(), nullptr, kDownloadTagPicture),
              kWebSessionStarted);
    EXPECT_EQ(fs::file_size(path), 1000u);
    const std::string big = (dir / "pictures/big.png").string();
    EXPECT_NE(client.DownloadFile(Url("/pictures/big.png").c_str(), big.c_str(), nullptr, kDownloadTagPicture),
              kWebSessionStarted);
    EXPECT_FALSE(fs::exists(big));
    // The same address once the service lives elsewhere: not asked for at all.
    const size_t asked = server.GetRequestCount();
    SWebServiceSettings settings = client.GetSettings();
    settings.serviceAddress = "https://service.example";
    settings.bucketAddress = "https://bucket.example";
    client.SetSettings(settings);
    const std::string other = (dir / "pictures/b.png").string();
    EXPECT_NE(client.DownloadFile(Url("/pictures/a.png").c_str(), other.c_str(), nullptr, kDownloadTagPicture),
              kWebSessionStarted);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(server.GetRequestCount(), asked);
}

TEST_F(WebServiceTest, FailedDownloadsKeepTheDestination)
{
    SHttpReply html = SHttpReply::Text("<!DOCTYPE html><html>" + std::string(200000, 'h') + "</html>");
    SHttpReply shortBody = SHttpReply::Text(std::string(50000, 's'));
    shortBody.closeAfterBytes = 1000;
    SHttpReply stall = SHttpReply::Text(std::string(50000, 'z'));
    stall.stallAfterBytes = 100;
    const struct
    {
        // The session state separates two groups. Where the server gave a full answer that is no
        // file (a web page, an "Error:" text, a 404) the request failed; where the transfer broke
        // off or never began, the connection did. The text after "Error:" becomes the message. The
        // numbers are libcurl's: 18 for a body shorter than announced, 28 for a timeout, 7 for a
        // refused connection.
        const char* name;
        SHttpReply reply;
        bool refused;
        int session;
        std::string message;
    } cases[] = {
        {"html", html, false, kWebSessionRequestFailed, "Could not download remote file"},
        {"error", SHttpReply::Text("Error:Expansion not registered"), false, kWebSessionRequestFailed,
         "Expansion not registered"},
        {"missing", SHttpReply::Text("gone", 404), false, kWebSessionRequestFailed, "Could not download remote file"},
        {"short", shortBody, false, kWebSessionNoConnection,
         "Error occured while downloading file, curl error code=18"},
        {"stall", stall, false, kWebSessionNoConnection, "Error occured while downloading file, curl error code=28"},
        {"refused", {}, true, kWebSessionNoConnection, "Error occured while downloading file, curl error code=7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / (std::string(c.name) + ".bin")).string();
        testsupport::WriteText(path, "old content");
        Script(std::string("/") + c.name, c.reply);
        const std::string url =
            c.refused ? "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/x" : Url(std::string("/") + c.name);
        EXPECT_EQ(client.DownloadFile(url.c_str(), path.c_str(), nullptr, 0), c.session);
        EXPECT_EQ(client.GetSessionState(), c.session);
        EXPECT_EQ(client.GetTransferState(), kTransferFailed);
        EXPECT_EQ(LastMessage(client), c.message);
        EXPECT_EQ(testsupport::ReadText(path), "old content");
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

TEST_F(WebServiceTest, DownloadThatCannotTakeThePlaceOfTheDestinationFails)
{
    // A folder with contents stands where the file should go: the rename fails, nothing is lost.
    const fs::path folder = dir / "taken";
    testsupport::WriteText((folder / "inside").string(), "mine");
    Script("/file", SHttpReply::Text("data"));
    EXPECT_NE(client.DownloadFile(Url("/file").c_str(), folder.string().c_str(), nullptr, 0), kWebSessionStarted);
    EXPECT_EQ(client.GetTransferState(), kTransferFailed);
    EXPECT_EQ(testsupport::ReadText((folder / "inside").string()), "mine");
    // The temporary file has to be removed on this path too, although the download itself was
    // complete.
    EXPECT_FALSE(fs::exists(folder.string() + ".tmp"));
}

TEST_F(WebServiceTest, CancelOfAJobLeavesADirectTransferAlone)
{
    CWebService* service = &client;
    // The job's callback cancels its own context (as a closing editor might) and returns at once.
    struct SSelfCancel
    {
        CWebService* client;
        std::atomic<int> calls{0};
        static void OnDone(void* context)
        {
            auto* self = static_cast<SSelfCancel*>(context);
            // The callback runs as part of the job it cancels. If CancelJobs waited here for that
            // job to end, it would wait for itself, so it has to return at once. Counting after
            // the call makes calls == 1 the proof that it did.
            self->client->CancelJobs(self);
            self->calls++;
        }
    } self{service};
    Script("/a", SHttpReply::Text("a"));
    client.StartWorkerThread();
    client.QueueDownloadFile(Url("/a").c_str(), (dir / "a").string().c_str(), nullptr, &self, &SSelfCancel::OnDone, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return self.calls.load() == 1; }));
    // The cancel belonged to the finished job. A mark left behind by it would abort this direct
    // download.
    EXPECT_EQ(client.DownloadFile(Url("/a").c_str(), (dir / "b").string().c_str(), nullptr, 0), kWebSessionStarted);
    EXPECT_EQ(testsupport::ReadText((dir / "b").string()), "a");
}

TEST_F(WebServiceTest, UntrustedCertificateFailsBeforeAnyRequest)
{
    CLoopbackTlsServer stranger(dir / "stranger");
    // The second server has a reply ready, so nothing but the certificate can stop the download;
    // 60 is libcurl's code for a certificate that does not verify.
    stranger.Script("/a", SHttpReply::Text("data"));
    const std::string path = (dir / "a").string();
    EXPECT_EQ(client.DownloadFile((stranger.GetBaseUrl() + "/a").c_str(), path.c_str(), nullptr, 0),
              kWebSessionNoConnection);
    EXPECT_EQ(LastMessage(client), "Error occured while downloading file, curl error code=60");
    EXPECT_EQ(stranger.GetRequestCount(), 0u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(WebServiceTest, UploadPutsTheFileWithTheBearer)
{
    const std::string path = (dir / "up.vlpr").string();
    const std::string bytes(70000, 'u');
    testsupport::WriteText(path, bytes);
    Script("/bucket/OnlineLibrary/up.vlpr", SHttpReply::Text("stored"));
    EXPECT_EQ(client.UploadFile(path.c_str(), int64_t(bytes.size()), Url("/bucket/OnlineLibrary/up.vlpr").c_str(),
                                "tok-up"),
              kWebSessionStarted);
    // An upload ends in kTransferMoved, and so do deletes, while a download ends in
    // kTransferPlaced.
    EXPECT_EQ(client.GetTransferState(), kTransferMoved);
    EXPECT_EQ(client.GetTransferKind(), kTransferUpload);
    ASSERT_EQ(server.GetRequestCount(), 1u);
    const SHttpRequest request = server.GetRequests()[0];
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.Header("Authorization"), "Bearer tok-up");
    EXPECT_EQ(request.body, bytes);

    // A refused upload fails; a missing file sends nothing.
    Script("/bucket/denied", SHttpReply::Text("denied", 403));
    EXPECT_EQ(client.UploadFile(path.c_str(), int64_t(bytes.size()), Url("/bucket/denied").c_str(), "tok"),
              kWebSessionRequestFailed);
    EXPECT_EQ(client.GetTransferState(), kTransferFailed);
    // The size of 10 is only a claim; the file itself is missing. The call fails before it
    // connects, so the count stays at 2: the stored upload and the denied one.
    EXPECT_NE(client.UploadFile((dir / "none").string().c_str(), 10, Url("/bucket/x").c_str(), "tok"),
              kWebSessionStarted);
    char name[512];
    client.GetTransferFileName(name, sizeof(name));
    EXPECT_STREQ(name, "Invalid file");
    EXPECT_EQ(client.GetTransferState(), kTransferFailed);
    EXPECT_EQ(server.GetRequestCount(), 2u);
}

TEST_F(WebServiceTest, DeletesLocalFilesAndRemoteObjects)
{
    const std::string local = (dir / "gone.vlpr").string();
    testsupport::WriteText(local, "x");
    // Without a token the first argument is a local path, with one it is the address of a remote
    // object; the transfer kind tells the two apart. The second local delete fails because the
    // file is already gone.
    EXPECT_EQ(client.DeleteFile(local.c_str(), nullptr), kWebSessionStarted);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(client.GetTransferState(), kTransferMoved);
    EXPECT_EQ(client.GetTransferKind(), kTransferLocalDelete);
    EXPECT_NE(client.DeleteFile(local.c_str(), nullptr), kWebSessionStarted);
    EXPECT_EQ(client.GetTransferState(), kTransferFailed);

    Script("/bucket/OnlineLibrary/a.vlpr", SHttpReply::Text("", 204));
    EXPECT_EQ(client.DeleteFile(Url("/bucket/OnlineLibrary/a.vlpr").c_str(), "tok-del"), kWebSessionStarted);
    EXPECT_EQ(client.GetTransferKind(), kTransferRemoteDelete);
    EXPECT_EQ(client.GetTransferState(), kTransferMoved);
    char name[512];
    client.GetTransferFileName(name, sizeof(name));
    EXPECT_STREQ(name, "/a.vlpr");
    ASSERT_EQ(server.GetRequestCount(), 1u);
    EXPECT_EQ(server.GetRequests()[0].method, "DELETE");
    EXPECT_EQ(server.GetRequests()[0].Header("Authorization"), "Bearer tok-del");

    EXPECT_EQ(client.DeleteFile(Url("/bucket/missing").c_str(), "tok"), kWebSessionRequestFailed);
    EXPECT_EQ(client.GetTransferState(), kTransferFailed);
}

TEST_F(WebServiceTest, ListingReplacesTheOldOnlyWhenWhole)
{
    ScriptSession();
    const std::string listing = (dir / "PublicCloudFilesList.xml").string();
    testsupport::WriteText(listing, "<old/>");
    Script("/bucket", SHttpReply::Text("<ListBucketResult><Name>b</Name></ListBucketResult>"));
    EXPECT_EQ(client.ListCloudFiles("tok-list", "OnlineLibrary/Velmora3", listing.c_str()), kWebSessionStarted);
    EXPECT_EQ(testsupport::ReadText(listing), "<ListBucketResult><Name>b</Name></ListBucketResult>");
    const auto requests = server.GetRequests();
    // The first request is the one that opened the session, the second the listing. The prefix
    // travels encoded, its slash as %2F.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/bucket");
    EXPECT_EQ(requests[1].QueryValue("prefix"), "OnlineLibrary%2FVelmora3");
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok-list");

    SHttpReply stall = SHttpReply::Text(std::string(5000, 'l'));
    stall.stallAfterBytes = 10;
    SHttpReply cut = SHttpReply::Text(std::string(5000, 'c'));
    cut.closeAfterBytes = 100;
    // Five ways to end without a whole listing. The second and third come without an error status
    // and can be told from a listing only by their text; the last two break off after 10 and 100
    // of 5000 characters. The old file is written anew for each, and must survive without a
    // temporary file beside it.
    const SHttpReply failures[] = {SHttpReply::Text("denied", 403), SHttpReply::Text("Error: token expired"),
                                   SHttpReply::Text("<!DOCTYPE html><html></html>"), stall, cut};
    for (const SHttpReply& reply : failures)
    {
        testsupport::WriteText(listing, "<previous/>");
        Replace("/bucket", reply);
        EXPECT_NE(client.ListCloudFiles("tok", "OnlineLibrary/Velmora3", listing.c_str()), kWebSessionStarted);
        EXPECT_EQ(testsupport::ReadText(listing), "<previous/>");
        EXPECT_FALSE(fs::exists(listing + ".tmp"));
    }
}

TEST_F(WebServiceTest, ExpansionDownloadQueuesIntoTheDownloadsFolder)
{
    CDownloadsServices services;
    services.downloads = (dir / "Downloads").string();
    // The services object lives on this stack frame, so it is taken out again on the last line,
    // before it goes.
    SetSynthServices(&services);
    ScriptSession();
    Script("action:DownloadExpansion", SHttpReply::Text("PK-archive"));
    SCompletion done;
    // DownloadExpansion only queues the file and returns; the worker fetches it, so the test waits
    // for the callback before it reads the archive.
    client.StartWorkerThread();
    EXPECT_EQ(client.DownloadExpansion("EXP1", &done, &SCompletion::OnDone), kWebSessionStarted);
    EXPECT_TRUE(testsupport::WaitFor([&] { return done.calls.load() == 1; }));
    EXPECT_EQ(testsupport::ReadText((dir / "Downloads/EXP1.zip").string()), "PK-archive");
    EXPECT_EQ(client.GetTransferTag(), 1);
    const auto requests = RequestsFor("DownloadExpansion");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].QueryValue("sessionId"), kSessionId);
    EXPECT_EQ(requests[0].QueryValue("swregCode"), "EXP1");
    EXPECT_EQ(requests[0].QueryValue("verificationCode"), "EXP1");
    EXPECT_EQ(requests[0].QueryValue("productCode"), "VL3");

    // A product code that would name a path outside the folder is refused before any request.
    EXPECT_NE(client.DownloadExpansionNKSContent("../EXP1", &done, &SCompletion::OnDone), kWebSessionStarted);
    EXPECT_NE(client.DownloadExpansion("a/b", &done, &SCompletion::OnDone), kWebSessionStarted);
    EXPECT_EQ(client.GetJobCount(), 0);
    EXPECT_EQ(server.GetRequestCount(), 2u);
    SetSynthServices(nullptr);
}

TEST_F(WebServiceTest, TwoThousandQueuedJobsRunOnceEach)
{
    // Queued before the worker runs, so the ring fills and the rest wait in the job list.
    constexpr int kJobs = 2000;
    const fs::path folder = dir / "many";
    fs::create_directories(folder);
    SCompletion done;
    for (int i = 0; i < kJobs; ++i)
    {
        const std::string path = (folder / std::to_string(i)).string();
        testsupport::WriteText(path, "x");
        // The worker is not running yet, so every job has to be accepted and kept. The count of
        // 2000 callbacks then shows that none was lost or run twice, and the empty folder that
        // each did its work.
        ASSERT_TRUE(client.QueueDeleteFile(path.c_str(), &done, &SCompletion::OnDone));
    }
    EXPECT_EQ(client.GetJobCount(), kJobs);
    client.StartWorkerThread();
    ASSERT_TRUE(testsupport::WaitFor([&] { return done.calls.load() == kJobs; }));
    EXPECT_EQ(client.GetJobCount(), 0);
    EXPECT_TRUE(fs::is_empty(folder));
    // A job without a context runs without a callback.
    const std::string last = (folder / "last").string();
    testsupport::WriteText(last, "x");
    // The null context suppresses the callback, even though a function is given. That leaves the
    // job count as the thing to wait on, and done stays at 2000.
    client.QueueDeleteFile(last.c_str(), nullptr, &SCompletion::OnDone);
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.GetJobCount() == 0; }));
    EXPECT_FALSE(fs::exists(last));
    EXPECT_EQ(done.calls.load(), kJobs);
}

TEST_F(WebServiceTest, FailedJobIsNotRetried)
{
    Script("/broken", SHttpReply::Text("oops", 500));
    SCompletion done;
    client.StartWorkerThread();
    client.QueueDownloadFile(Url("/broken").c_str(), (dir / "b").string().c_str(), nullptr, &done,
                             &SCompletion::OnDone, 0);
    // A failed job calls back as well, once, so its owner learns that it has ended.
    ASSERT_TRUE(testsupport::WaitFor([&] { return done.calls.load() == 1; }));
    // A second job marks the end of everything the worker would have sent for the first.
    Script("/after", SHttpReply::Text("after"));
    client.QueueDownloadFile(Url("/after").c_str(), (dir / "after").string().c_str(), nullptr, &done,
                             &SCompletion::OnDone, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return done.calls.load() == 2; }));
    // With one worker taking jobs in order, a retry of "/broken" would stand before "/after". Two
    // requests in all mean there was none.
    const auto requests = server.GetRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/broken");
    EXPECT_EQ(requests[1].path, "/after");
    EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST_F(WebServiceTest, CancelJobsAbortsTheRunningDownloadAndDropsTheRest)
{
    SWebServiceSettings settings = client.GetSettings();
    settings.stallSeconds = 600; // only the cancel can end it
    client.SetSettings(settings);
    SHttpReply stall = SHttpReply::Text(std::string(100000, 'z'));
    stall.stallAfterBytes = 1000;
    Script("/slow", stall);
    const std::string path = (dir / "slow.bin").string();
    testsupport::WriteText(path, "kept");
    SCompletion editor, other;
    client.StartWorkerThread();
    // Three jobs for two contexts: the first will be running at the cancel, the second still
    // waiting, and the third belongs to other, so the cancel must not touch it.
    client.QueueDownloadFile(Url("/slow").c_str(), path.c_str(), nullptr, &editor, &SCompletion::OnDone, 0);
    client.QueueDownloadFile(Url("/slow").c_str(), path.c_str(), nullptr, &editor, &SCompletion::OnDone, 0);
    const std::string otherFile = (dir / "other").string();
    testsupport::WriteText(otherFile, "x");
    client.QueueDeleteFile(otherFile.c_str(), &other, &SCompletion::OnDone);
    // Waiting until the server has stalled makes sure the first job is in the middle of its
    // transfer. A cancel sent earlier could find it still waiting and would then test something
    // else.
    ASSERT_TRUE(server.WaitForStall());

    client.CancelJobs(&editor);
    // Returned after the running job's callback; the second download never runs.
    EXPECT_EQ(editor.calls.load(), 1);
    EXPECT_EQ(testsupport::ReadText(path), "kept");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return other.calls.load() == 1; }));
    EXPECT_EQ(client.GetJobCount(), 0);
    EXPECT_EQ(editor.calls.load(), 1);
    EXPECT_EQ(server.GetRequestCount(), 1u);
    EXPECT_FALSE(fs::exists(otherFile));
}

TEST_F(WebServiceTest, StopWorkerThreadAbortsAndCancelsEveryJob)
{
    SWebServiceSettings settings = client.GetSettings();
    settings.stallSeconds = 600;
    client.SetSettings(settings);
    SHttpReply stall = SHttpReply::Text(std::string(100000, 'z'));
    stall.stallAfterBytes = 1000;
    Script("/slow", stall);
    SCompletion done;
    client.StartWorkerThread();
    for (int i = 0; i < 3; ++i)
        client.QueueDownloadFile(Url("/slow").c_str(), (dir / ("s" + std::to_string(i))).string().c_str(), nullptr,
                                 &done, &SCompletion::OnDone, 0);
    ASSERT_TRUE(server.WaitForStall());
    // The same end for all contexts: the running transfer is aborted and calls back, the two
    // waiting jobs go without a callback, and the thread has ended when the call returns.
    client.StopWorkerThread();
    EXPECT_FALSE(client.IsWorkerRunning());
    EXPECT_EQ(client.GetJobCount(), 0);
    EXPECT_EQ(done.calls.load(), 1); // the running one ended; the others were dropped
    EXPECT_EQ(server.GetRequestCount(), 1u);
    EXPECT_FALSE(fs::exists(dir / "s0.tmp"));
}

// A session request a job runs against a server that never answers (and a request limit far
// beyond the test's): the job's cancel and the worker's stop end it and return at once.
TEST_F(WebServiceTest, CancellingOrStoppingEndsASessionRequestOfTheRunningJob)
{
    const std::pair<const char*, std::function<void(CWebService&, void*)>> cases[] = {
        {"cancel the job's context", [](CWebService& c, void* context) { c.CancelJobs(context); }},
        {"stop the worker", [](CWebService& c, void*) { c.StopWorkerThread(); }},
    };
    SWebServiceSettings settings = client.GetSettings();
    settings.requestTimeoutMs = 600000;
    client.SetSettings(settings);
    SHttpReply silent = SHttpReply::Text(kSessionId);
    // Nothing of the reply is sent, so the session request hangs, and the limit of 600000 ms
    // cannot end it within the test.
    silent.stallAfterBytes = 0;
    Script("action:StartSession", silent);
    size_t stalls = 0;
    for (const auto& [name, end] : cases)
    {
        SCOPED_TRACE(name);
        client.StartWorkerThread();
        int context = 0;
        std::atomic<int> state{-1};
        ASSERT_TRUE(client.QueueCall(&context, [&] { state = client.StartSession(); }));
        // The number of stalls grows with each round. Without it the second round would be
        // satisfied by the stall of the first and end its job too early.
        ASSERT_TRUE(server.WaitForStall(20000, ++stalls)) << "the session request never reached the server";
        CServerWatchdog watchdog(server);
        end(client, &context);
        EXPECT_TRUE(watchdog.Done()) << "the end waited for the silent server";
        EXPECT_EQ(state.load(), kWebSessionNoConnection);
        EXPECT_EQ(client.GetJobCount(), 0);
        // In the cancel round the worker is still running and is stopped here, which lets the next
        // round start from the same state; after the other round the call finds it stopped.
        client.StopWorkerThread();
    }
}

// The worker's stop (the last instance closing, on the host's GUI thread) ends a started session
// without a request: a silent service cannot hold it.
TEST_F(WebServiceTest, StoppingTheWorkerEndsTheSessionWithoutWaitingForTheService)
{
    ScriptSession();
    SHttpReply silent = SHttpReply::Text("OK");
    silent.stallAfterBytes = 0;
    // If the stop did send EndSession, this reply would hold it. The equal request count shows
    // that the session is dropped on the client's side only.
    Script("action:EndSession", silent);
    client.StartWorkerThread();
    ASSERT_EQ(client.StartSession(), kWebSessionStarted);
    const size_t requests = server.GetRequestCount();
    client.StopWorkerThread();
    EXPECT_EQ(client.GetSessionState(), kWebSessionNone);
    EXPECT_EQ(server.GetRequestCount(), requests) << "the stop sent a request";
    // The id is gone: the next operation starts a new session.
    EXPECT_EQ(client.StartSession(), kWebSessionStarted);
    EXPECT_EQ(RequestsFor("StartSession").size(), 2u);
}

TEST_F(WebServiceTest, LogsNeverCarrySecrets)
{
    const int threshold = GetLogThreshold();
    SetLogThreshold(LOG_DETAIL);
    users.SetEmailAddress("secret-user@example.org");
    ScriptSession();
    Script("action:GetGoogleCloudToken", SHttpReply::Text("secret-token-value"));
    Script("action:CheckVersion", SHttpReply::Text("Error: secret-reply", 500));
    char token[2048];
    ASSERT_EQ(client.GetGoogleCloudToken(token, sizeof(token)), kWebSessionStarted);
    Script("/obj", SHttpReply::Text("secret-body"));
    client.DownloadFile(Url("/obj?sig=secret-query").c_str(), (dir / "obj").string().c_str(), token, 0);
    char output[256];
    SBoxRecorder boxes;
    client.CheckVersion(1, "secret-user@example.org", output);
    CloseAllLogs();
    SetLogThreshold(threshold);
    std::string logs;
    for (const auto& entry : fs::recursive_directory_iterator(GetLogFolder()))
        if (entry.is_regular_file())
            logs += testsupport::ReadText(entry.path().string());
    // Proof that the log files were found and have content. Without it the search for secrets
    // would also pass on an empty text.
    EXPECT_NE(logs.find("Web service started"), std::string::npos);
    for (const char* secret : {"SSSSSSSS", "secret-user", "secret-token", "secret-reply", "secret-query", "secret-body"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}
} // namespace

// ---- Downloads that must never harm the destination ----

TEST(WebAddress, HostsOfAddressesAndTheServicesOwnHosts)
{
    const struct
    {
        // The host comes back in lower case, without user name, port, IPv6 brackets or a final
        // dot, so two spellings of one host compare equal. An address that is not https, or has no
        // host, gives an empty string, which the host check below refuses.
        const char* address;
        const char* host;
    } cases[] = {{"https://Storage.GoogleAPIs.com/b/o", "storage.googleapis.com"},
                 {"https://user@127.0.0.1:8443/x?y", "127.0.0.1"},
                 {"https://[::1]:99/", "::1"},
                 {"https://api.corvaneaudio.com.", "api.corvaneaudio.com"},
                 {"http://api.corvaneaudio.com/", ""},
                 {"https://", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(GetAddressHost(c.address), c.host) << c.address;
    const std::vector<std::string> configured = {"127.0.0.1"};
    EXPECT_TRUE(IsServiceDownloadHost("storage.googleapis.com", configured));
    EXPECT_TRUE(IsServiceDownloadHost("127.0.0.1", configured));
    for (const char* host : {"localhost", "10.0.0.1", "192.168.1.1", "169.254.169.254", "evil.example",
                             "corvaneaudio.com.evil.example", "x.storage.googleapis.com", ""})
        EXPECT_FALSE(IsServiceDownloadHost(host, configured)) << host;
}

TEST_F(WebServiceTest, RedirectLeadsOnlyToTheServicesOwnHosts)
{
    // The same server under a name that is not the configured host: refused, no second request.
    const std::string other = "https://localhost:" + std::to_string(server.GetPort()) + "/real/b.zip";
    Script("/start/b.zip", SHttpReply::Redirect(other));
    Script("/real/b.zip", SHttpReply::Text("ZIPDATA"));
    const std::string path = (dir / "b.zip").string();
    testsupport::WriteText(path, "old");
    EXPECT_EQ(client.DownloadFile(Url("/start/b.zip").c_str(), path.c_str(), nullptr, 1), kWebSessionRequestFailed);
    // A single request means that the target was judged by its name before a connection was made.
    EXPECT_EQ(server.GetRequestCount(), 1u);
    EXPECT_EQ(testsupport::ReadText(path), "old");
}

TEST_F(WebServiceTest, DownloadsStopAtTheirCeilingAndTheListedSize)
{
    const std::string path = (dir / "products.xml").string();
    SHttpReply endless = SHttpReply::Text("<products>");
    endless.omitLength = true;
    // 64 MiB without a stated length, so the only way to stop is to count the bytes as they
    // arrive.
    endless.endlessBytes = 64ll << 20;
    SHttpReply announced = SHttpReply::Text(std::string(200000, 'a'));
    const struct
    {
        const char* name;
        SHttpReply reply;
        // A ceiling of 0 does not mean zero bytes: the ten bytes of "/exact" further down arrive
        // with it, because they match the expected 10.
        int64_t maxBytes;
        int64_t expectedBytes;
    } cases[] = {
        {"endless", endless, 100000, -1},
        {"announced", announced, 100000, -1},
        {"longer", SHttpReply::Text(std::string(20, 'l')), 0, 10},
        {"shorter", SHttpReply::Text(std::string(5, 's')), 0, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::WriteText(path, "old catalogue");
        Replace(std::string("/") + c.name, c.reply);
        EXPECT_EQ(client.DownloadFile(Url(std::string("/") + c.name).c_str(), path.c_str(), nullptr, 0, c.maxBytes,
                                      c.expectedBytes),
                  kWebSessionRequestFailed);
        // Said as what it is, not as a lost connection.
        EXPECT_EQ(LastMessage(client), "The downloaded file is larger than expected");
        EXPECT_NE(client.GetSessionState(), kWebSessionNoConnection);
        EXPECT_EQ(testsupport::ReadText(path), "old catalogue");
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(std::string::npos, entry.path().string().find(".tmp")) << entry.path();
    }
    Replace("/exact", SHttpReply::Text("0123456789"));
    EXPECT_EQ(client.DownloadFile(Url("/exact").c_str(), path.c_str(), nullptr, 0, 0, 10), kWebSessionStarted);
    EXPECT_EQ(testsupport::ReadText(path), "0123456789");
}

TEST_F(WebServiceTest, FullDiskIsReportedAsSuchAndKeepsTheOldFile)
{
    const fs::path disk = dir / "small";
    Replace("/big", SHttpReply::Text(std::string(300000, 'b')));
    const std::string url = Url("/big");
    // The body of 300000 bytes cannot fit on a disk of 65536. The callback reports through its
    // return value, a different number for each check, so the code alone tells which one failed.
    const int code = testsupport::RunOnSmallDisk(disk, 64 * 1024, [&](bool) {
        const std::string path = (disk / "preset.vlpr").string();
        testsupport::WriteText(path, "the user's preset");
        if (client.DownloadFile(url.c_str(), path.c_str(), nullptr, 0) != kWebSessionRequestFailed)
            return 1;
        if (LastMessage(client) != "Not enough disk space for the download")
            return 2;
        if (testsupport::ReadText(path) != "the user's preset")
            return 3;
        for (const auto& entry : fs::directory_iterator(disk))
            if (entry.path() != path)
                return 4;
        return 0;
    });
    EXPECT_EQ(0, code);
}

TEST_F(WebServiceTest, DripFedRepliesEndAndDirectTransfersCanBeCancelled)
{
    const std::string path = (dir / "drip.bin").string();
    // Above the stall floor but far too slow for a small file: the overall limit ends it.
    SWebServiceSettings settings = client.GetSettings();
    settings.smallTransferTimeoutMs = 1500;
    settings.stallSeconds = 30;
    client.SetSettings(settings);
    SHttpReply fast = SHttpReply::Text(std::string(400000, 'f'));
    // 4096 bytes every 100 ms make about 41 kB a second, so 400000 bytes would need almost 10
    // seconds. The limit for small transfers is 1.5 seconds and the stall time 30, so only the
    // former can end it.
    fast.dripBytes = 4096;
    fast.dripIntervalMs = 100;
    Replace("/fast-drip", fast);
    testsupport::WriteText(path, "old");
    EXPECT_EQ(client.DownloadFile(Url("/fast-drip").c_str(), path.c_str(), nullptr, 0, 1 << 20),
              kWebSessionNoConnection);
    EXPECT_EQ(LastMessage(client), "Error occured while downloading file, curl error code=28");
    EXPECT_EQ(testsupport::ReadText(path), "old");

    // Below the stall floor: ended by the stall rule.
    settings.smallTransferTimeoutMs = 120000;
    settings.stallSeconds = 1;
    client.SetSettings(settings);
    SHttpReply slow = SHttpReply::Text(std::string(100000, 's'));
    // 20 bytes every 100 ms are 200 bytes a second. The whole body would take 500 seconds and the
    // overall limit is now 120, so a quick end can only come from the stall rule.
    slow.dripBytes = 20;
    slow.dripIntervalMs = 100;
    Replace("/slow-drip", slow);
    EXPECT_EQ(client.DownloadFile(Url("/slow-drip").c_str(), path.c_str(), nullptr, 0), kWebSessionNoConnection);
    EXPECT_EQ(testsupport::ReadText(path), "old");

    // A direct download held by a stalled server ends when cancelled.
    settings.stallSeconds = 600;
    client.SetSettings(settings);
    SHttpReply stall = SHttpReply::Text(std::string(100000, 'z'));
    stall.stallAfterBytes = 100;
    Replace("/stall", stall);
    std::atomic<int> result{-1};
    std::thread direct([&] {
        result = client.DownloadFile(Url("/stall").c_str(), path.c_str(), nullptr, 1);
    });
    ASSERT_TRUE(server.WaitForStall());
    // The transfer has to be under way before the cancel. The download after it then shows that a
    // cancel ends what is running and does not block what comes later.
    client.CancelDirectTransfers();
    direct.join();
    EXPECT_EQ(result.load(), kWebSessionNoConnection);
    EXPECT_EQ(LastMessage(client), "Download cancelled");
    EXPECT_EQ(testsupport::ReadText(path), "old");
    Replace("/after", SHttpReply::Text("after"));
    EXPECT_EQ(client.DownloadFile(Url("/after").c_str(), path.c_str(), nullptr, 0), kWebSessionStarted);

    // A direct upload and a direct remote delete whose replies stall end when cancelled too.
    const std::string upload = (dir / "up.vlpr").string();
    testsupport::WriteText(upload, std::string(5000, 'u'));
    const struct
    {
        const char* name;
        std::function<int()> run;
    } others[] = {
        {"upload", [&] { return client.UploadFile(upload.c_str(), 5000, Url("/stall-up").c_str(), "tok"); }},
        {"delete", [&] { return client.DeleteFile(Url("/stall-delete").c_str(), "tok"); }},
    };
    for (const auto& c : others)
    {
        SCOPED_TRACE(c.name);
        // Counted before the transfer starts, so that the wait below is for this transfer's stall
        // and not for an earlier one.
        const size_t stalls = server.GetStallCount();
        Replace(std::string("/stall-") + (c.name[0] == 'u' ? "up" : "delete"), stall);
        std::atomic<int> outcome{-1};
        std::thread held([&] { outcome = c.run(); });
        // Only stored here and asserted after join: a fatal failure leaves the function, and
        // destroying a thread that has not been joined ends the process.
        const bool stalled = server.WaitForStall(20000, stalls + 1);
        client.CancelDirectTransfers();
        held.join();
        ASSERT_TRUE(stalled);
        EXPECT_EQ(outcome.load(), kWebSessionNoConnection);
        EXPECT_EQ(client.GetTransferState(), kTransferFailed);
        // Ended by the cancel (libcurl's aborted-by-callback), not by a time limit.
        const std::string message = LastMessage(client);
        EXPECT_TRUE(message.size() > 3 && message.compare(message.size() - 3, 3, "=42") == 0) << message;
    }
}

// Two processes (the standalone and a plug-in in a host) fetch the same file at once: each gets a
// whole body into place, never a mix of both.
TEST_F(WebServiceTest, TwoProcessesDownloadingOneFilePlaceAWholeBody)
{
    // Counts over both processes, because the server runs in the parent only: the first request
    // gets all '1', the second all '2'. Each body takes 19 pieces 10 ms apart, so that the two
    // downloads overlap.
    std::atomic<int> served{0};
    const std::string first(600000, '1');
    const std::string second(600000, '2');
    server.SetHandler([&](const SHttpRequest&) {
        SHttpReply reply = SHttpReply::Text(served++ % 2 == 0 ? first : second);
        reply.dripBytes = 32768;
        reply.dripIntervalMs = 10;
        return reply;
    });
    const std::string path = (dir / "shared.vlpr").string();
    const std::string url = Url("/shared.vlpr");
    // The child waits on this pipe until the parent is ready to download too, which brings the two
    // starts close together.
    int toChild[2];
    ASSERT_EQ(0, pipe(toChild));
    // Emptied before the fork, or output still in the buffers would be written by both processes.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        char go = 0;
        // The child must close its copy of the writing end. Otherwise the read would never see the
        // end of the pipe if the parent went away without writing.
        close(toChild[1]);
        if (read(toChild[0], &go, 1) != 1)
            _exit(testsupport::kChildSetupFailed);
        // _exit and not return: the child must not run the fixture's TearDown or the rest of the
        // tests.
        _exit(client.DownloadFile(url.c_str(), path.c_str(), nullptr, 0) == kWebSessionStarted ? 0 : 1);
    }
    close(toChild[0]);
    ASSERT_EQ(1, write(toChild[1], "g", 1));
    close(toChild[1]);
    const int own = client.DownloadFile(url.c_str(), path.c_str(), nullptr, 0);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(own, kWebSessionStarted);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string placed = testsupport::ReadText(path);
    EXPECT_TRUE(placed == first || placed == second) << "a mixed body of " << placed.size() << " bytes";
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(std::string::npos, entry.path().string().find(".tmp")) << entry.path();
}

TEST_F(WebServiceTest, ListingFollowsEveryPageAndFailsWhole)
{
    ScriptSession();
    // Writes one listing page. NextMarker appears only when next is given, so a truncated page
    // without it leaves the client to go on from its last key.
    auto page = [](const std::vector<std::string>& keys, bool truncated, const std::string& next = "") {
        std::string xml = "<ListBucketResult><Name>b</Name><Prefix>P</Prefix><Marker></Marker><IsTruncated>" +
                          std::string(truncated ? "true" : "false") + "</IsTruncated>";
        if (!next.empty())
            xml += "<NextMarker>" + next + "</NextMarker>";
        for (const std::string& key : keys)
            xml += "<Contents><Key>" + key + "</Key><ETag>\"e\"</ETag><Size>1</Size></Contents>";
        return xml + "</ListBucketResult>";
    };
    std::map<std::string, SHttpReply> byMarker;
    std::mutex markerLock;
    server.SetHandler([&](const SHttpRequest& request) {
        if (request.path == "/httpservice.aspx")
            return SHttpReply::Text(kSessionId);
        std::lock_guard<std::mutex> lock(markerLock);
        // The first request has no marker and finds the page under the empty key. Later ones
        // arrive encoded, so the page after "P/b" is kept under "P%2Fb".
        const auto found = byMarker.find(request.QueryValue("marker"));
        return found == byMarker.end() ? SHttpReply::Text("no page", 404) : found->second;
    });
    const std::string listing = (dir / "PublicCloudFilesList.xml").string();
    auto setPages = [&](std::map<std::string, SHttpReply> pages) {
        std::lock_guard<std::mutex> lock(markerLock);
        byMarker = std::move(pages);
    };
    // Three pages: by the last key, by NextMarker, then the end.
    setPages({{"", SHttpReply::Text(page({"P/a", "P/b"}, true))},
              {"P%2Fb", SHttpReply::Text(page({"P/c", "P/d"}, true, "P/d"))},
              {"P%2Fd", SHttpReply::Text(page({"P/e"}, false))}});
    ASSERT_EQ(client.ListCloudFiles("tok", "P", listing.c_str()), kWebSessionStarted);
    {
        // Read back through CListBucketResult to show that the pages were joined into one listing
        // that can be parsed, with all five keys.
        CListBucketResult read(listing.c_str());
        ASSERT_EQ(read.GetEntryCount(), 5);
        for (const char* key : {"P/a", "P/b", "P/c", "P/d", "P/e"})
            EXPECT_NE(read.FindEntry(key), nullptr) << key;
    }
    const std::string whole = testsupport::ReadText(listing);

    // A later page that fails, one that does not move on, and pages that never end: the old
    // listing stays.
    const struct
    {
        // Each case breaks the chain at a different point: the second page is a 500; it ends at
        // "P/a", before the marker "P/b" it was asked with; a truncated page has neither key nor
        // NextMarker, so there is nothing to go on from; the second page is other XML. A partial
        // listing must not replace the whole one.
        const char* name;
        std::map<std::string, SHttpReply> pages;
    } failures[] = {
        {"failed page", {{"", SHttpReply::Text(page({"P/a"}, true))}, {"P%2Fa", SHttpReply::Text("busy", 500)}}},
        {"no progress", {{"", SHttpReply::Text(page({"P/b"}, true))}, {"P%2Fb", SHttpReply::Text(page({"P/a"}, true))}}},
        {"empty truncated", {{"", SHttpReply::Text(page({}, true))}}},
        {"no listing", {{"", SHttpReply::Text(page({"P/a"}, true))}, {"P%2Fa", SHttpReply::Text("<Other/>")}}},
    };
    for (const auto& c : failures)
    {
        SCOPED_TRACE(c.name);
        setPages(c.pages);
        EXPECT_NE(client.ListCloudFiles("tok", "P", listing.c_str()), kWebSessionStarted);
        EXPECT_EQ(testsupport::ReadText(listing), whole);
    }
}

// A stand-in transport takes the requests instead of the network, and its replies arrive
// through the same reply callback and limits as libcurl's.
TEST(WebServiceTransport, StandInAnswersRequestsThroughTheReplyRules)
{
    struct SStandIn : IWebTransport
    {
        // Plays the part of the network: it notes the address, reports status 200 and hands the
        // next scripted reply to deliver in pieces of up to 1000 bytes. When deliver returns false
        // it stops with 23, libcurl's code for a write that failed. With no replies left the body
        // is empty.
        int Exchange(const std::string& url, long& status,
                     const std::function<bool(const char*, size_t)>& deliver) override
        {
            urls.push_back(url);
            status = 200;
            const std::string reply = replies.empty() ? std::string() : replies.front();
            if (!replies.empty())
                replies.erase(replies.begin());
            // In pieces, as a connection delivers them.
            for (size_t at = 0; at < reply.size(); at += 1000)
                if (!deliver(reply.data() + at, std::min<size_t>(1000, reply.size() - at)))
                    return 23;
            return 0;
        }
        std::vector<std::string> replies;
        std::vector<std::string> urls;
    } standIn;
    // Used up in this order: session id and token for the first client, then a session id and 2
    // MiB for the second. A further request from the first client would take a reply meant for the
    // second.
    standIn.replies = {std::string(40, 's'), "ya29.token", std::string(40, 's'), std::string(2 << 20, 'x')};
    {
        CWebService client;
        client.SetTransport(&standIn);
        char token[256];
        EXPECT_EQ(client.GetGoogleCloudToken(token, sizeof(token)), kWebSessionStarted);
        EXPECT_STREQ(token, "ya29.token");
        ASSERT_EQ(standIn.urls.size(), 2u);
        EXPECT_NE(standIn.urls[0].find("action=StartSession"), std::string::npos);
        EXPECT_NE(standIn.urls[1].find("action=GetGoogleCloudToken"), std::string::npos);
    }
    // A reply past the ceiling is refused while it arrives.
    CWebService client;
    client.SetTransport(&standIn);
    char token[256];
    EXPECT_EQ(client.GetGoogleCloudToken(token, sizeof(token)), kWebSessionRequestFailed);
    EXPECT_STREQ(token, "");
}
