/*
 * Hands out a cached cloud token and asks the web service for a new one once the stored expiry
 * time has passed.
 */
#include "content/UserManager.h"

#include "content/WebService.h"

#include <ctime>
#include <vector>

namespace
{
constexpr int kTokenCapacity = 2048;
constexpr int64_t kTokenLifetimeSeconds = 3600;
} // namespace

std::string CUserManager::GetCloudAccessToken(CWebService& webService)
{
    // Held during the web request too, so callers arriving meanwhile wait and then reuse the token
    // just fetched.
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!m_cloudToken.empty() && m_cloudTokenExpiry >= now)
        return m_cloudToken;
    std::vector<char> token(kTokenCapacity, 0);
    // A failed request leaves the cached values as they were.
    if (webService.GetGoogleCloudToken(token.data(), kTokenCapacity) != kWebSessionStarted || !token[0])
        return {};
    m_cloudToken = token.data();
    m_cloudTokenExpiry = now + kTokenLifetimeSeconds;
    return m_cloudToken;
}
