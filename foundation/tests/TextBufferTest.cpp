#include "foundation/TextBuffer.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextBuffer, GrowsByHalfAgainOfWhatIsNeeded)
{
    CTextBuffer b(2);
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
