/*
 * Builds https addresses piece by piece and checks names, keys and hosts that come from outside. A
 * CWebAddress starts from a base, takes path parts first and queries after them. The first failure
 * clears m_Valid for good, so a caller can chain calls and test IsValid once at the end. The free
 * functions keep no state.
 */
#include "content/WebAddress.h"

#include <cctype>

#include "foundation/Platform.h"

#include <cstring>
#include <vector>

bool IsHttpsAddress(const char* address)
{
    static const char kScheme[] = "https://";
    if (!address)
        return false;
    // A shorter text stops at its terminator, which matches no scheme character, so nothing past
    // its end is read.
    for (int i = 0; kScheme[i]; ++i)
    {
        char c = address[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != kScheme[i])
            return false;
    }
    return address[std::strlen(kScheme)] != 0;
}

CWebAddress::CWebAddress(const char* base)
{
    // A base with its own "?" is refused because AddQuery writes the first one itself, tracked by
    // m_HasQuery.
    m_Valid = IsHttpsAddress(base) && std::strchr(base, '?') == nullptr;
    if (m_Valid)
        m_Text = base;
    Check();
}

void CWebAddress::Check()
{
    if (m_Text.size() > size_t(kMaxWebAddressLength))
        m_Valid = false;
}

bool CWebAddress::AppendEncoded(const char* value)
{
    // Nothing to encode counts as success, so an empty query value still sends "key=".
    if (!value || !*value)
        return true;
    // Each byte grows to at most three characters.
    std::vector<char> encoded(std::strlen(value) * 3 + 1);
    if (!UrlEncode(value, encoded.data(), int(encoded.size())))
        return false;
    m_Text += encoded.data();
    return true;
}

CWebAddress& CWebAddress::AddSegment(const char* segment)
{
    if (!m_Valid || m_HasQuery || !segment)
    {
        m_Valid = false;
        return *this;
    }
    m_Text += '/';
    // Overwriting m_Valid is sound only because an invalid address has already returned above.
    m_Valid = AppendEncoded(segment);
    Check();
    return *this;
}

CWebAddress& CWebAddress::AddKey(const char* key)
{
    if (!m_Valid || m_HasQuery || !key)
    {
        m_Valid = false;
        return *this;
    }
    // Empty segments are kept: "a//b" appends "/a//b".
    const char* start = key;
    for (;;)
    {
        const char* end = std::strchr(start, '/');
        std::string segment = end ? std::string(start, size_t(end - start)) : std::string(start);
        AddSegment(segment.c_str());
        if (!end || !m_Valid)
            break;
        start = end + 1;
    }
    return *this;
}

CWebAddress& CWebAddress::AddQuery(const char* key, const char* value)
{
    if (!m_Valid || !key || !*key)
    {
        m_Valid = false;
        return *this;
    }
    m_Text += m_HasQuery ? '&' : '?';
    m_HasQuery = true;
    m_Valid = AppendEncoded(key);
    if (m_Valid && value)
    {
        m_Text += '=';
        m_Valid = AppendEncoded(value);
    }
    Check();
    return *this;
}

bool IsSafeRemoteName(const char* name, bool allowSlash)
{
    if (!name || !*name || *name == '/')
        return false;
    const char* segment = name;
    // The terminator closes a segment just as "/" does, so the last one is checked too and "a/"
    // fails for its empty end.
    for (const char* p = name;; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0 || c == '/')
        {
            const size_t length = size_t(p - segment);
            if (length == 0 || (length == 1 && segment[0] == '.') ||
                (length == 2 && segment[0] == '.' && segment[1] == '.'))
                return false;
            if (c == 0)
                return true;
            if (!allowSlash)
                return false;
            segment = p + 1;
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '\\' || c == ':')
            return false;
    }
}

bool IsSafeObjectKey(const char* key, const char* prefix, std::string* relative)
{
    if (!key || !prefix || !*prefix)
        return false;
    const size_t n = std::strlen(prefix);
    // The "/" must follow directly, so prefix "ab" does not accept "abc/x".
    if (std::strncmp(key, prefix, n) != 0 || key[n] != '/')
        return false;
    if (!IsSafeRemoteName(key + n + 1, true))
        return false;
    if (relative)
        *relative = key + n + 1;
    return true;
}

std::string GetAddressHost(const char* address)
{
    if (!address || !IsHttpsAddress(address))
        return {};
    std::string rest = address + 8;
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" ends the user part, which may hold others.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    std::string host;
    if (!rest.empty() && rest[0] == '[')
    {
        // A bracketed host contains colons itself, so it is cut at "]" and not at the first ":".
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return {};
        host = rest.substr(1, close - 1);
    }
    else
        host = rest.substr(0, rest.find(':'));
    for (char& c : host)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

const char* const kServiceDownloadHosts[] = {"api.corvaneaudio.com", "downloads.corvaneaudio.com",
                                             "www.corvaneaudio.com", "storage.googleapis.com", nullptr};

// The comparison is exact, so host and configured names must have the form GetAddressHost returns:
// lower case, without port or final dot.
bool IsServiceDownloadHost(const std::string& host, const std::vector<std::string>& configuredHosts)
{
    if (host.empty())
        return false;
    for (const char* const* known = kServiceDownloadHosts; *known; ++known)
        if (host == *known)
            return true;
    for (const std::string& configured : configuredHosts)
        if (!configured.empty() && host == configured)
            return true;
    return false;
}
