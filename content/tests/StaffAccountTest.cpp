// The staff check shapes menus only: an address counts when it ends in the maker's mail domain
// exactly, with one at sign and a name before it.
#include "content/StaffAccount.h"

#include <gtest/gtest.h>

TEST(StaffAccount, OnlyTheExactMailDomainCounts)
{
    const struct
    {
        const char* email;
        bool staff;
    } cases[] = {
        {"anna@corvaneaudio.com", true},
        {"Anna.B@CorvaneAudio.COM", true},
        // A substring test passed these: the domain inside a longer one, or after another at sign.
        {"x@corvaneaudio.com.example.net", false},
        {"x@maker-corvaneaudio.com", false},
        {"x@sub.corvaneaudio.com", false},
        {"x@evil.example@corvaneaudio.com", false},
        {"corvaneaudio.com", false},
        {"@corvaneaudio.com", false},
        {"x@corvaneaudio.co", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.staff, IsStaffEmailAddress(c.email)) << (c.email ? c.email : "(null)");
}
