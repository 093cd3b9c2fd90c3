/*
 * Tests CMyStringList, an indexed list of short texts that each carry a tag. Adding or inserting
 * first looks for an equal text with a matching tag and returns its index instead of storing it
 * twice. Tag 0 matches every tag, both as the stored one and as the one searched for. The
 * remaining tests cover splitting, the length limit, sorting and collecting.
 */
#include "foundation/StringList.h"
#include "foundation/Hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StringList, AddFindAndTags)
{
    CMyStringList list;
    const int bass = list.Add("Bass", 1);
    EXPECT_EQ(bass, 0);
    EXPECT_EQ(list.Add("Bass", 1), bass);
    EXPECT_EQ(list.GetCount(), 1);
    const int second = list.Add("Bass", 2);   // tags 1 and 2 do not match
    EXPECT_EQ(second, 1);
    // The duplicate index is the number of equal texts before the item, whatever their tags: 1 for
    // the second "Bass", 0 for the first.
    EXPECT_EQ(list.GetDuplicateIndex(second), 1);
    EXPECT_EQ(list.GetDuplicateIndex(bass), 0);
    // Both items match here, and the lower index wins.
    EXPECT_EQ(list.Add("Bass", 0), bass);       // 0 matches any tag
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.CountHash(HashString("Bass")), 2);
    EXPECT_EQ(list.GetTag(second), 2);

    CMyStringList tagged;
    tagged.Add("Bass", 5);
    EXPECT_EQ(tagged.Find("Bass", 0), 0);
    CMyStringList untagged;
    untagged.Add("Bass", 0);
    EXPECT_EQ(untagged.Find("Bass", 5), 0);
    EXPECT_EQ(untagged.Find("bass", 0), -1);   // exact text
    EXPECT_EQ(untagged.Find(nullptr, 0), -1);
}

TEST(StringList, InsertRemoveClear)
{
    CMyStringList list;
    list.Add("a");
    list.Add("c");
    EXPECT_EQ(list.Insert(1, "b"), 1);
    // Returns where "c" already is, not the position asked for.
    EXPECT_EQ(list.Insert(0, "c"), 2);   // present: nothing inserted
    EXPECT_EQ(list.Insert(99, "d"), 3);  // past the end: appended
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_STREQ(list.GetText(0), "a");
    EXPECT_STREQ(list.GetText(1), "b");
    EXPECT_STREQ(list.GetText(2), "c");
    list.Remove("b");
    // Removing an absent text changes nothing, so the count drops only from 4 to 3.
    list.Remove("zz");
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_STREQ(list.GetText(1), "c");
    EXPECT_STREQ(list.GetText(2), "d");
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Add("x"), 0);
}

TEST(StringList, AddSeparatedKeepsCallerText)
{
    CMyStringList list;
    char text[] = "Pads,Leads,,Pads";
    // Of the four pieces two are stored: the empty one is skipped and the second "Pads" is already
    // present.
    list.AddSeparated(text, ',', 0);
    EXPECT_STREQ(text, "Pads,Leads,,Pads");
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetText(0), "Pads");
    EXPECT_STREQ(list.GetText(1), "Leads");

    char trailing[] = "Keys,";
    // Nothing is added for the end behind the last comma, so the count goes from 2 to 3.
    list.AddSeparated(trailing, ',', 0);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_STREQ(trailing, "Keys,");

    CMyStringList empty;
    char none[] = "";
    empty.AddSeparated(none, ',', 0);
    ASSERT_EQ(empty.GetCount(), 1);
    EXPECT_STREQ(empty.GetText(0), "");
    empty.AddSeparated(none, ',', 0);
    EXPECT_EQ(empty.GetCount(), 1);
}

TEST(StringList, LongTextsKeep63Characters)
{
    CMyStringList list;
    const std::string text(100, 'x');
    const int i = list.Add(text.c_str());
    EXPECT_EQ(std::string(list.GetText(i)), std::string(63, 'x'));
    // The search must compare the shortened form; the full 100 characters would never equal the
    // stored 63.
    EXPECT_EQ(list.Add(text.c_str()), i);   // the same long text is not added twice
    EXPECT_EQ(list.GetCount(), 1);
}

TEST(StringList, SortsInByteOrder)
{
    CMyStringList list;
    for (const char* t : {"b", "B", "a"})
        list.Add(t);
    list.Sort();
    // Capitals come first, as 'B' is 66, 'a' is 97 and 'b' is 98.
    EXPECT_STREQ(list.GetText(0), "B");
    EXPECT_STREQ(list.GetText(1), "a");
    EXPECT_STREQ(list.GetText(2), "b");
    CMyStringListItem x("x", 0, 0, 0), y("y", 0, 0, 0);
    EXPECT_EQ(x.Compare(&y), -1);
    EXPECT_EQ(y.Compare(&x), 1);
    EXPECT_EQ(x.Compare(&x), 0);
}

TEST(StringList, CollectTexts)
{
    CMyStringList list;
    list.Add("Pad", 1);
    list.Add("Pad", 2);
    list.Add("Lead", 2);
    list.Add("Any", 0);
    std::vector<const char*> all;
    // Tag 0 takes in all four items, and the flag then drops the repeated "Pad".
    list.CollectTexts(all, 0, true);
    ASSERT_EQ(all.size(), 3u);   // "Pad" once
    EXPECT_STREQ(all[0], "Pad");
    EXPECT_STREQ(all[1], "Lead");
    EXPECT_STREQ(all[2], "Any");
    std::vector<const char*> two;
    list.CollectTexts(two, 2, false);
    ASSERT_EQ(two.size(), 3u);   // tag 2 items and the untagged one
    EXPECT_STREQ(two[0], "Pad");
    // Collecting leaves the list and its duplicate indices as they were.
    EXPECT_EQ(list.GetDuplicateIndex(1), 1);
}
