// Addresses of the web service and the cloud bucket, and the check that names taken from remote
// data pass before they become local paths. Every value is encoded once, here and nowhere else;
// a finished address is sent as it is.
#pragma once

#include <string>
#include <vector>

// Longest address a request may carry; a longer one is refused, never cut.
constexpr int kMaxWebAddressLength = 8191;

class CWebAddress
{
public:
    // base: "https://" address (any path of its own stays as given). Any other scheme makes the
    // address invalid.
    explicit CWebAddress(const char* base);

    // "/" and the encoded segment.
    CWebAddress& AddSegment(const char* segment);
    // An object key: each "/"-separated segment encoded on its own, the slashes kept.
    CWebAddress& AddKey(const char* key);
    // "?" or "&", the key, "=" and the encoded value (a null value sends the key alone).
    CWebAddress& AddQuery(const char* key, const char* value);

    // False for a base that is not https, a path added after the query, or a text that grew
    // beyond kMaxWebAddressLength.
    bool IsValid() const { return m_Valid; }
    const std::string& GetText() const { return m_Text; }

private:
    bool AppendEncoded(const char* value);
    void Check();

    std::string m_Text;
    bool m_HasQuery = false;
    bool m_Valid = true;
};

// True when the address begins with "https://" (any case).
bool IsHttpsAddress(const char* address);

// The host of an https address, lower case, without user, port or brackets; empty when the
// address has none.
std::string GetAddressHost(const char* address);

// The hosts the service's own downloads are served from; a redirect may lead only to one of
// these (or to the host of a configured service or bucket address).
extern const char* const kServiceDownloadHosts[];
bool IsServiceDownloadHost(const std::string& host, const std::vector<std::string>& configuredHosts);

// One path segment or a relative path taken from remote data (object keys, product codes):
// not empty; no empty, "." or ".." segment; no back slash, colon or control byte; no leading
// "/". "/" separates segments only where allowSlash is set.
bool IsSafeRemoteName(const char* name, bool allowSlash);

// An object key of the bucket: begins with the prefix and "/", and the rest is a safe relative
// path. relative (may be null) receives that rest.
bool IsSafeObjectKey(const char* key, const char* prefix, std::string* relative);
