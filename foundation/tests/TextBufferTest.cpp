/*
 * Checks a growable text buffer by appending to it and comparing its text, length and capacity.
 * The length leaves the terminator out, while the capacity has to make room for it. Small starting
 * capacities force growth during the appends. The round trip writes through one buffer and reads
 * back through another, and must rewind the memory stream in between because reading starts at its
 * current position.
 */
#include "foundation/TextBuffer.h"
#include "foundation/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(TextBuffer, GrowsByHalfAgainOfWhatIsNeeded)
{
    CTextBuffer b(2);
    // The text and its "\r\n" are added in two steps, each growing for its own need with the
    // terminator counted: 3 + 3 / 2 = 4, then 5 + 5 / 2 = 7.
    b.AppendLine("ab");
    EXPECT_STREQ(b.GetText(), "ab\r\n");
    EXPECT_EQ(b.GetLength(), 4);
    EXPECT_EQ(b.GetCapacity(), 7);   // 3 bytes -> 4, then 5 bytes -> 7

    CTextBuffer d;
    EXPECT_EQ(d.GetCapacity(), 1024);
    EXPECT_STREQ(d.GetText(), "");
    d.Reserve(100);
    EXPECT_EQ(d.GetCapacity(), 1024);
    d.Reserve(2000);
    EXPECT_EQ(d.GetCapacity(), 3000);
}

TEST(TextBuffer, AppendsKeepContentAcrossGrowth)
{
    CTextBuffer b(4);
    std::string expected;
    for (int i = 0; i < 500; ++i)
    {
        b.Append("xy");
        b.AppendInt(i);
        expected += "xy" + std::to_string(i);
    }
    EXPECT_EQ(std::string(b.GetText()), expected);
    EXPECT_EQ(b.GetLength(), static_cast<int32_t>(expected.size()));
    EXPECT_GT(b.GetCapacity(), b.GetLength());
    b.Append(nullptr);
    b.Append("");
    EXPECT_EQ(b.GetLength(), static_cast<int32_t>(expected.size()));
}

TEST(TextBuffer, NumbersClearAndDrop)
{
    CTextBuffer b(8);
    b.AppendInt(-42);
    b.AppendText(",");
    b.AppendFloat(2.5f, 2);
    b.AppendText(",");
    // One trailing zero is dropped, not the whole run: "2.50" becomes "2.5", but "1.000" becomes
    // "1.00".
    b.AppendFloat(1.0f, 3);
    EXPECT_STREQ(b.GetText(), "-42,2.5,1.00");
    b.DropLastUnlessLineEnd();
    EXPECT_STREQ(b.GetText(), "-42,2.5,1.0");
    b.AppendLine(nullptr);
    b.DropLastUnlessLineEnd();
    EXPECT_STREQ(b.GetText(), "-42,2.5,1.0\r\n");
    const int32_t capacity = b.GetCapacity();
    b.Clear();
    EXPECT_STREQ(b.GetText(), "");
    EXPECT_EQ(b.GetLength(), 0);
    EXPECT_EQ(b.GetCapacity(), capacity);
    b.DropLastUnlessLineEnd();
    EXPECT_EQ(b.GetLength(), 0);
}

TEST(TextBuffer, StreamRoundTrip)
{
    CTextBuffer out(4);
    out.AppendLine("[Settings]");
    out.AppendLine("Key=Value");
    CMyMemoryStream stream(16);
    EXPECT_EQ(out.WriteToStream(&stream), out.GetLength());
    EXPECT_EQ(stream.GetSize(), out.GetLength());   // no terminator written

    stream.Seek(kSeekFromStart, 0);
    CTextBuffer in(2);
    in.Append("old text is discarded");
    EXPECT_TRUE(in.ReadFromStream(&stream));
    EXPECT_STREQ(in.GetText(), out.GetText());
    EXPECT_EQ(in.GetLength(), out.GetLength());
    EXPECT_GE(in.GetCapacity(), in.GetLength() + 1);

    CMyMemoryStream empty(0);
    EXPECT_TRUE(in.ReadFromStream(&empty));
    EXPECT_EQ(in.GetLength(), 0);
    EXPECT_STREQ(in.GetText(), "");
    EXPECT_FALSE(in.ReadFromStream(nullptr));
    EXPECT_EQ(out.WriteToStream(nullptr), 0);
}

TEST(TextBuffer, ShortStreamReadEndsAtWhatArrived)
{
    const char bytes[] = "abcdef";
    CMyMemoryStream stream(bytes, 6);
    stream.Seek(kSeekFromEnd, 0);   // nothing left to read, yet the size says 6
    CTextBuffer in;
    // A failed read must still leave the length and the terminator in agreement, or later appends
    // would start at the wrong place.
    EXPECT_FALSE(in.ReadFromStream(&stream));
    EXPECT_EQ(in.GetLength(), static_cast<int32_t>(std::strlen(in.GetText())));
}
