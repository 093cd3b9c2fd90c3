// Dropped URIs: only this machine's "file:" URIs name files, decoded whole; anything else names none.
#include "foundation/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

TEST(FileUri, OnlyLocalFileUrisDecodeAndNothingIsCut)
{
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const std::string longName(kMaxPath, 'a');
    struct
    {
        std::string uri;
        bool taken;
        std::string path;
    } cases[] = {
        {"file:///home/u/Kick.wav", true, "/home/u/Kick.wav"},
        {"file://localhost/home/u/Kick.wav", true, "/home/u/Kick.wav"},
        {"FILE://LOCALHOST/x", true, "/x"},
        {std::string("file://") + host + "/home/u/a.wav", true, "/home/u/a.wav"},
        {"file:/home/u/a.wav", true, "/home/u/a.wav"},
        {"file:///with%20space/%C3%A9t%C3%A9.wav", true, "/with space/\xC3\xA9t\xC3\xA9.wav"},
        {"file:///a%2fb", true, "/a/b"},
        // Another machine's file is not the file of the same path here.
        {"file://otherhost/etc/passwd", false, ""},
        {"file://otherhost", false, ""},
        // Not a file: no relative path made of it.
        {"http://example.com/a.wav", false, ""},
        {"smb://server/share/a.wav", false, ""},
        {"a.wav", false, ""},
        {"/home/u/a.wav", false, ""},
        {"file:relative/a.wav", false, ""},
        {"file:", false, ""},
        // Escapes that end or hide the path.
        {"file:///a%00.wav", false, ""},
        {"file:///a%0Ab.wav", false, ""},
        {"file:///a%0db.wav", false, ""},
        {"file:///a%7Fb", false, ""},
        {"file:///a\tb", false, ""},
        {"file:///a%zz", false, ""},
        {"file:///a%4", false, ""},
        {"file:///a%", false, ""},
        // Too long for a path: refused, never cut.
        {"file:///" + longName, false, ""},
        {"file:///" + std::string(kMaxPath - 2, 'b'), true, "/" + std::string(kMaxPath - 2, 'b')},
    };
    for (const auto& c : cases)
    {
        std::string path = "stale";
        EXPECT_EQ(DecodeFileUri(c.uri, path), c.taken) << c.uri;
        EXPECT_EQ(path, c.path) << c.uri;
    }
}
