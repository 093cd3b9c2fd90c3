// Staff accounts: an account whose e-mail address is at the maker's mail domain may run the
// authoring and export commands that other accounts are not offered. This only shapes the menus
// on this machine; it is no permission (the address is the user's own text).
#pragma once
#include <cstring>
#include <strings.h>

// An at sign followed by the maker's mail domain.
constexpr const char* kStaffMailDomain = "@corvaneaudio.com";

// True only for an address that ends in the domain, with one at sign and a name before it:
// "x@corvaneaudio.com.example.net" or "x@evil.example@corvaneaudio.com" are not staff.
inline bool IsStaffEmailAddress(const char* email)
{
    if (!email)
        return false;
    const size_t length = std::strlen(email);
    const size_t suffix = std::strlen(kStaffMailDomain);
    if (length <= suffix || std::strchr(email, '@') != email + (length - suffix))
        return false;
    return strcasecmp(email + (length - suffix), kStaffMailDomain) == 0;
}
