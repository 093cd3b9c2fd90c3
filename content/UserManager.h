// The signed-in user of the maker's web service: the account e-mail address and the registered
// user name, empty until an account is known.
#pragma once

#include "content/ExpansionInstaller.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class CWebService;

class CUserManager
{
public:
    CUserManager() = default;
    // Copies: the web-service client reads them on its own threads while the editor may set them.
    void SetEmailAddress(const char* text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_emailAddress = text ? text : "";
    }
    std::string GetEmailAddress() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_emailAddress;
    }
    void SetUserName(const char* text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_userName = text ? text : "";
    }
    std::string GetUserName() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_userName;
    }

    // The cloud bearer token: the held one while it is younger than an hour, else a new one from
    // the web service; empty when none can be had. Held in memory only.
    std::string GetCloudAccessToken(CWebService& webService);

    // Installation of downloaded expansions. The engine hands in its folders and services once its
    // preset manager and wave library exist; they are asked for anew at each installation, so
    // moved folders are followed.
    void SetExpansionServices(std::function<SExpansionServices()> provider);
    // True when something was installed; otherwise false with the reason in the message text
    // (empty for a product the catalogue does not know). One installation runs at a time.
    bool InstallExpansion(const char* downloadPath);
    std::string GetMessageText() const;

private:
    mutable std::mutex m_mutex;
    std::mutex m_installMutex;
    std::function<SExpansionServices()> m_expansionServices;
    std::string m_message;
    std::string m_emailAddress;
    std::string m_userName;
    std::mutex m_tokenMutex;
    std::string m_cloudToken;
    int64_t m_cloudTokenExpiry = 0;
};
