/*
 * Checks CParameterValueList from three sides: lists filled from their name, lists edited item by
 * item, and the copy and text helpers. MakeDynamic gives the name before it calls FillDynamic,
 * because the name selects what is filled in, and the tests then read the items back by index.
 * Note names depend on the global NoteOctaveOffset, which the note test changes and puts back to
 * -1 at its end.
 */
#include "presettree/ParameterValueList.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/Hash.h"
#include "foundation/Text.h"

namespace
{
CParameterValueList MakeDynamic(const char* name)
{
    CParameterValueList list;
    list.SetName(name);
    list.FillDynamic();
    return list;
}

// The value -1 appends: the five items get the values 0 to 4 in the order of the names.
CParameterValueList ZeroToFour()
{
    CParameterValueList list;
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (const char* n : names)
        list.InsertItem(n, nullptr, nullptr, nullptr, false, -1, -1);
    return list;
}

std::vector<int> Values(const CParameterValueList& list)
{
    std::vector<int> v;
    for (int i = 0; i < list.GetItemCount(); ++i)
        v.push_back(list.GetItem(i)->value);
    return v;
}
}  // namespace

TEST(ParameterValueList, MidiNoteLists)
{
    NoteOctaveOffset = -1;
    CParameterValueList notes = MakeDynamic("MidiNotes");
    ASSERT_EQ(128, notes.GetItemCount());
    EXPECT_STREQ("C-1", notes.GetItem(0)->storedName);
    EXPECT_STREQ("C4", notes.GetItem(60)->displayText);
    EXPECT_STREQ("G9", notes.GetItem(127)->shortText);
    EXPECT_STREQ("Octave 4", notes.GetItem(60)->menuGroup);
    EXPECT_EQ(60, notes.GetItem(60)->value);
    EXPECT_TRUE(notes.GetItem(60)->visible);
    // With false a partial text is enough: "C" finds "C-1" at index 0.
    EXPECT_EQ(0, notes.FindItemByText("C", false, -1));
    EXPECT_EQ(60, notes.FindItemByText("C4", true, -1));
    // The last argument comes back when no text matches, here -7. A null text ignores it and gives
    // -1.
    EXPECT_EQ(-7, notes.FindItemByText("H4", true, -7));
    EXPECT_EQ(-1, notes.FindItemByText(nullptr, true, -7));

    CParameterValueList keys = MakeDynamic("KeyswitchNotes");
    ASSERT_EQ(12, keys.GetItemCount());
    EXPECT_STREQ("C-1", keys.GetItem(0)->storedName);
    EXPECT_STREQ("B-1", keys.GetItem(11)->storedName);
    EXPECT_STREQ("", keys.GetItem(11)->menuGroup);

    CParameterValueList notes2 = MakeDynamic("MidiNotes2");
    EXPECT_STREQ("--", notes2.GetItem(0)->displayText);
    EXPECT_STREQ("", notes2.GetItem(0)->menuGroup);
    EXPECT_STREQ("C#-1", notes2.GetItem(1)->storedName);

    NoteOctaveOffset = -2;
    // The same list is filled again under the new offset: note 60 is in octave 60 / 12 - 2 = 3,
    // where -1 gave 4.
    notes.FillDynamic();
    EXPECT_STREQ("C3", notes.GetItem(60)->storedName);
    NoteOctaveOffset = -1;
}

TEST(ParameterValueList, EngineListsWithoutData)
{
    // Without an engine the lists hold only their fixed first items.
    CParameterValueList tags = MakeDynamic("ProductTag");
    ASSERT_EQ(1, tags.GetItemCount());
    EXPECT_STREQ("(Show all)", tags.GetItem(0)->storedName);
    EXPECT_TRUE(tags.GetItem(0)->separator);
    EXPECT_NE(0u, tags.GetChangeTime());
    EXPECT_STREQ("Preset", MakeDynamic("GlobalSkin").GetItem(0)->storedName);
    EXPECT_STREQ("Preset", MakeDynamic("GlobalScale").GetItem(0)->storedName);
    EXPECT_STREQ("Off", MakeDynamic("QuantizedPitch").GetItem(0)->storedName);
    EXPECT_EQ(0, MakeDynamic("PresetSkin").GetItemCount());
    EXPECT_EQ(0, MakeDynamic("DrumKit").GetItemCount());
    EXPECT_EQ(0, MakeDynamic("Whatever").GetItemCount());
}

TEST(ParameterValueList, InsertAndRemoveRenumber)
{
    CParameterValueList list = ZeroToFour();
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Values(list));
    // Value 2 puts the item in front of "c", which moves to 3 together with its multiViewIndex.
    list.InsertItem("new", "n", "grp", "NewId", true, 2, -1);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), Values(list));
    EXPECT_STREQ("new", list.GetItem(2)->storedName);
    EXPECT_STREQ("c", list.GetItem(3)->storedName);
    EXPECT_EQ(3, list.GetItem(3)->multiViewIndex);
    EXPECT_EQ(2, list.GetItem(2)->multiViewIndex);
    EXPECT_EQ(HashStringNoCase("newid"), list.GetItem(2)->idHash);
    EXPECT_EQ(2, list.FindItemById(HashStringNoCase("NEWID")));
    EXPECT_EQ(-1, list.FindItemById(12345));
    list.RemoveItem(2);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Values(list));
    EXPECT_STREQ("c", list.GetItem(2)->storedName);
    list.RemoveItem(17);  // out of range: nothing
    EXPECT_EQ(5, list.GetItemCount());
    // A value beyond the last one appends.
    list.InsertItem("z", nullptr, nullptr, nullptr, false, 9, -1);
    // The item keeps the value 9 although its index is 5, so from here value and index differ;
    // FindItemByValue returns the index.
    EXPECT_EQ(9, list.GetItem(5)->value);
    EXPECT_EQ(5, list.FindItemByValue(9));
    EXPECT_EQ(nullptr, list.GetItem(6));
    EXPECT_EQ(nullptr, list.GetItem(-1));
}

TEST(ParameterValueList, CopyJoinAndEmpty)
{
    CParameterValueList list = ZeroToFour();
    list.SetName("Five");
    CParameterValueList copy(list);
    // The source was only named and never went through FillDynamic, yet its copy counts as
    // dynamic.
    EXPECT_TRUE(copy.IsDynamic());
    EXPECT_STREQ("Five", copy.GetName());
    EXPECT_EQ(5, copy.GetItemCount());
    char buffer[8];
    copy.JoinDisplayTexts(buffer, sizeof(buffer), ',');
    // Seven characters and the terminator fill the 8 bytes, so the fifth item is left out together
    // with its separator.
    EXPECT_STREQ("a,b,c,d", buffer);
    char big[32];
    copy.JoinDisplayTexts(big, sizeof(big), '|');
    EXPECT_STREQ("a|b|c|d|e", big);
    copy.Clear();
    EXPECT_EQ(0, copy.GetItemCount());
    copy.AddEmptyItems(3);
    EXPECT_EQ(3, copy.GetItemCount());
    EXPECT_STREQ("", copy.GetItem(2)->storedName);
}
