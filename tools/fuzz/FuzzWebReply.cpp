// Web-service replies through a stand-in transport (no network): the session start, the version
// check, the cloud token and a paged cloud listing, each fed the replies of the input in turn.
// Bytes 0-2: the operation, the HTTP status of every reply, the size of the pieces a reply
// arrives in; the rest: the replies, split at the marker. A listing the client put in place
// reads as a listing.
#include "FuzzSupport.h"

#include "content/CloudListing.h"
#include "content/WebService.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr char kSeparator[] = "\n--velmora-reply--\n";

class CStandInTransport : public IWebTransport
{
public:
    CStandInTransport(std::vector<std::string> replies, long status, size_t piece)
        : m_replies(std::move(replies)), m_status(status), m_piece(piece)
    {
    }
    int Exchange(const std::string& url, long& status,
                 const std::function<bool(const char*, size_t)>& deliver) override
    {
        if (url.compare(0, 8, "https://") != 0)
            fuzzsupport::Fail("a request left for an address that is not https");
        if (m_next >= m_replies.size())
            return 7; // could not connect
        const std::string& reply = m_replies[m_next++];
        status = m_status;
        for (size_t at = 0; at < reply.size(); at += m_piece)
            if (!deliver(reply.data() + at, std::min(m_piece, reply.size() - at)))
                return 23; // the write callback refused
        return 0;
    }

private:
    std::vector<std::string> m_replies;
    size_t m_next = 0;
    long m_status;
    size_t m_piece;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const std::string home = fuzzsupport::SetUpHome().string();
    SetLogThreshold(LOG_DISABLED);
    static const long kStatus[] = {200, 200, 200, 204, 206, 301, 403, 404, 500};
    const long status = kStatus[data[1] % 9];
    const size_t piece = size_t(data[2]) * 37 + 1;
    std::vector<std::string> replies;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    for (size_t start = 0;;)
    {
        const size_t found = text.find(kSeparator, start);
        replies.push_back(text.substr(start, found == std::string::npos ? std::string::npos : found - start));
        if (found == std::string::npos || replies.size() >= 64)
            break;
        start = found + sizeof(kSeparator) - 1;
    }
    CStandInTransport transport(std::move(replies), status, piece);
    CWebService service;
    service.SetTransport(&transport);
    switch (data[0] % 4)
    {
    case 0:
        service.StartSession();
        break;
    case 1:
    {
        char output[256];
        service.CheckVersion(30500, "someone@example.com", output);
        break;
    }
    case 2:
    {
        char token[512];
        if (service.GetGoogleCloudToken(token, sizeof(token)) == kWebSessionStarted && std::strlen(token) >= sizeof(token))
            fuzzsupport::Fail("a token ran past its buffer");
        break;
    }
    default:
    {
        const std::string path = home + "/listing.xml";
        std::remove(path.c_str());
        if (service.ListCloudFiles("token", "Presets/", path.c_str()) == kWebSessionStarted)
        {
            CListBucketResult listing(path.c_str());
            for (int i = 0; i < listing.GetEntryCount(); ++i)
                listing.GetEntry(i)->HasSafeName();
        }
        break;
    }
    }
    char message[512];
    service.GetLastMessage(message, sizeof(message));
    return 0;
}
