/*
 * Checks the MD5 digest of files against known vectors and against the system's md5sum, and the
 * digest of bytes in memory against the same vectors. Each test writes its input into a folder of
 * its own and compares the digest as lower-case hex text.
 */
#include "foundation/Md5.h"
#include "foundation/Files.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace testsupport;

// The test suite of RFC 1321, appendix A.5, digested from files.
TEST(Md5, Rfc1321Vectors)
{
    std::string dir = MakeTestFolder();
    struct { const char* text; const char* digest; } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    int i = 0;
    for (const auto& v : vectors)
    {
        std::string path = dir + "/v" + std::to_string(i++) + ".txt";
        WriteText(path, v.text);
        // 32 hex digits and the terminator.
        char out[33];
        ASSERT_TRUE(GetFileMD5(path.c_str(), out)) << v.text;
        EXPECT_STREQ(out, v.digest) << v.text;

        // The same text goes through the in-memory route, which must agree with the file route,
        // also for the empty input.
        CMD5 memory(nullptr);
        memory.ComputeBytes(v.text, strlen(v.text));
        char text[33];
        memory.GetDigestText(text);
        EXPECT_STREQ(text, v.digest);
    }
}

TEST(Md5, LargeFilesAgreeWithMd5sumAcrossBlockAndPieceBorders)
{
    std::string dir = MakeTestFolder();
    // 55 bytes plus the padding byte and the 8-byte length fill one 64-byte block exactly, while
    // 56 need a second. The sizes around 8192, which is 128 blocks, do the same for a larger
    // border.
    for (size_t size : {55u, 56u, 63u, 64u, 8191u, 8192u, 8193u, 100003u})
    {
        std::string data(size, 0);
        // 131 is odd, so any 256 bytes in a row hold every byte value, zero included; the data
        // starts 7, 138, 13.
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        std::string path = dir + "/f" + std::to_string(size);
        WriteText(path, data);
        char out[33];
        ASSERT_TRUE(GetFileMD5(path.c_str(), out));
        std::string reference = RunCommand("md5sum " + Quote(path)).substr(0, 32);
        EXPECT_EQ(std::string(out), reference) << size;
    }
}

TEST(Md5, MissingFileGivesFalseAndZeros)
{
    std::string dir = MakeTestFolder();
    char out[33];
    // Filled with a non-zero character first, so the zeros below show that a failed call clears
    // all 33 bytes.
    memset(out, 'x', sizeof(out));
    EXPECT_FALSE(GetFileMD5((dir + "/none").c_str(), out));
    for (char c : out)
        EXPECT_EQ(c, 0);
}
