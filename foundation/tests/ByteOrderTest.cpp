#include "foundation/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

// Words against their bytes written out by hand, lowest byte first, and back.
TEST(ByteOrder, LittleEndianWordsMatchTheirBytesAndReadBack)
{
    const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(LoadLittleEndian16(bytes), 0x2301u);
    EXPECT_EQ(LoadLittleEndian32(bytes), 0x67452301u);
    EXPECT_EQ(LoadLittleEndian64(bytes), 0xEFCDAB8967452301ull);
    EXPECT_EQ(LoadLittleEndian32(bytes + 4), 0xEFCDAB89u);

    uint8_t out[8] = {};
    StoreLittleEndian64(out, 0xEFCDAB8967452301ull);
    EXPECT_EQ(0, std::memcmp(out, bytes, 8));
    uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    StoreLittleEndian32(word, 0x67452301u);
    EXPECT_EQ(0, std::memcmp(word, bytes, 4));
    uint8_t half[3] = {0, 0, 0x5A};
    StoreLittleEndian16(half, 0x2301u);
    EXPECT_EQ(0, std::memcmp(half, bytes, 2));
    EXPECT_EQ(half[2], 0x5A); // nothing written past the word
}
