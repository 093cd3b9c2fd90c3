#include "foundation/Hash.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Hash, KnownValues)
{
    EXPECT_EQ(HashString("abc"), 807794786u);
    EXPECT_EQ(HashStringNoCase("ABC"), 807794786u);
    EXPECT_EQ(HashStringNoCase("abc"), 807794786u);
    EXPECT_EQ(HashStringNoCase64("abc"), 417419622498ull);
    EXPECT_EQ(HashStringNoCase64("AbC"), 417419622498ull);
    EXPECT_EQ(HashString("a"), 97u);
    // Wraps at 32 bits: the 64-bit value of "abc" reduced.
    EXPECT_EQ(static_cast<uint32_t>(417419622498ull), 807794786u);
}

TEST(Hash, NullAndEmptyGiveZero)
{
    EXPECT_EQ(HashString(nullptr), 0u);
    EXPECT_EQ(HashString(""), 0u);
    EXPECT_EQ(HashStringNoCase(nullptr), 0u);
    EXPECT_EQ(HashStringNoCase64(""), 0u);
    EXPECT_EQ(HashPathNoCase(nullptr), 0u);
    EXPECT_EQ(HashPathNoCase64(""), 0u);
    EXPECT_EQ(HashBytesNoCase(nullptr, 3), 0u);
    EXPECT_EQ(HashBytesNoCase("abc", 0), 0u);
    EXPECT_EQ(HashNameNoCaseNoDots(nullptr), 0u);
}

TEST(Hash, UnsignedBytes)
{
    // Bytes above 0x7F count as 128..255, not as negative chars.
    const char text[] = {static_cast<char>(0xE9), 0};
    EXPECT_EQ(HashString(text), 0xE9u);
    const char two[] = {static_cast<char>(0xFF), static_cast<char>(0x80), 0};
    EXPECT_EQ(HashString(two), 0xFFu * 65599u + 0x80u);
}

TEST(Hash, CrudeFoldMapsPunctuationToo)
{
    // The fold sets bit 0x20 on every byte with bit 0x40: '\\' (0x5C) becomes '|' (0x7C).
    EXPECT_EQ(HashStringNoCase("A\\B"), HashStringNoCase("a|b"));
    EXPECT_EQ(HashStringNoCase("@_"), HashStringNoCase("`\x7f"));
    EXPECT_NE(HashString("A\\B"), HashString("a|b"));
    // Digits and '/' have no 0x40 bit and stay apart from their 0x20-less twins.
    EXPECT_NE(HashStringNoCase("1"), HashStringNoCase("\x11"));
}

TEST(Hash, PathsSkipPrivateVar)
{
    EXPECT_EQ(HashPathNoCase64("/private/var/x"), HashPathNoCase64("/var/x"));
    EXPECT_EQ(HashPathNoCase64("/private/varx"), HashPathNoCase64("/varx"));
    EXPECT_EQ(HashPathNoCase("/private/var/x"), HashPathNoCase("/VAR/X"));
    EXPECT_EQ(HashPathNoCase64("/Some/Path"), HashStringNoCase64("/some/path"));
    EXPECT_EQ(HashPathNoCase("/private/va"), HashStringNoCase("/private/va"));
}

TEST(Hash, CountedAndDotlessVariants)
{
    EXPECT_EQ(HashBytesNoCase("ABCdef", 3), HashStringNoCase("abc"));
    // Embedded zeros are hashed, not treated as the end.
    const char bytes[] = {'a', 0, 'b'};
    EXPECT_EQ(HashBytesNoCase(bytes, 3), (97u * 65599u + 0u) * 65599u + 98u);
    EXPECT_EQ(HashNameNoCaseNoDots("A.b.C"), HashStringNoCase("abc") & 0x7FFFFFFFu);
    // Bit 31 is always clear.
    for (const char* t : {"a long name with many letters", "zzzzzzzzzzzz", "Q"})
        EXPECT_EQ(HashNameNoCaseNoDots(t) & 0x80000000u, 0u) << t;
}

TEST(Hash, TextsToDecimal)
{
    char out[16];
    HashTextsToDecimal(out, "ab", nullptr, "c");
    EXPECT_STREQ(out, "807794786");
    HashTextsToDecimal(out, "", "abc", "");
    EXPECT_STREQ(out, "807794786");
    HashTextsToDecimal(out, nullptr, nullptr, nullptr);
    EXPECT_STREQ(out, "0");
    // A negative 32-bit hash is written as its absolute value.
    const char* text = "negative?";
    for (const char* t : {"x1", "hello world", "Velmora", "zz", "the quick brown fox"})
        if (static_cast<int32_t>(HashStringNoCase(t)) < 0)
            text = t;
    const int64_t h = static_cast<int32_t>(HashStringNoCase(text));
    HashTextsToDecimal(out, text, nullptr, nullptr);
    EXPECT_EQ(std::strtoll(out, nullptr, 10), h < 0 ? -h : h);
    EXPECT_NE(out[0], '-');
}
