// Staff accounts: an account whose e-mail address holds the maker's mail domain may run the
// authoring and export commands that other accounts are not offered.
#pragma once
#include <cstring>

// An at sign followed by the maker's mail domain.
constexpr const char* kStaffMailDomain = "@corvaneaudio.com";

inline bool IsStaffEmailAddress(const char* email)
{
    return email && std::strstr(email, kStaffMailDomain) != nullptr;
}
