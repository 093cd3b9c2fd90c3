#include "content/MidiBank.h"
#include "content/PresetManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct MidiBankRecord : ::testing::Test
{
    SPresetInfo a, b, c;
    CMidiBank bank{3, "Bank", nullptr, nullptr, nullptr, nullptr, nullptr};
    void Fill()
    {
        bank.AddProgram(&a);
        bank.AddProgram(&b);
        bank.AddProgram(&c);
    }
};

} // namespace

TEST(MidiBank, CopiesTextsWithTheirLimitsAndNullFiltersStayEmpty)
{
    const std::string longName(100, 'n');
    const std::string longFilter(3000, 'f');
    CMidiBank bank(127, longName.c_str(), longFilter.c_str(), "Author", nullptr, "Warm%", "Bass%");
    EXPECT_EQ(127, bank.GetBankNumber());
    EXPECT_EQ(63u, strlen(bank.GetName()));
    EXPECT_EQ(2047u, strlen(bank.GetBankFilter()));
    EXPECT_STREQ("Author", bank.GetAuthorFilter());
    EXPECT_STREQ("", bank.GetStyleFilter());
    EXPECT_STREQ("Warm%", bank.GetAttributesFilter());
    EXPECT_STREQ("Bass%", bank.GetCategoryFilter());
    EXPECT_EQ(0, bank.GetProgramCount());

    CMidiBank unnamed(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ("", unnamed.GetName());
}

TEST_F(MidiBankRecord, SingleSlotBankHoldsAllEmptySlotsAndOneSetEntry)
{
    for (int i = 0; i < 128; ++i)
        bank.AddProgram(nullptr);
    bank.SetProgram(5, &a);
    EXPECT_EQ(128, bank.GetProgramCount());
    EXPECT_EQ(&a, bank.GetProgram(5));
    EXPECT_EQ(nullptr, bank.GetProgram(4));
}

TEST_F(MidiBankRecord, GetProgramOutOfRangeIsNull)
{
    Fill();
    EXPECT_EQ(nullptr, bank.GetProgram(-1));
    EXPECT_EQ(nullptr, bank.GetProgram(3));
    EXPECT_EQ(&c, bank.GetProgram(2));
}

TEST_F(MidiBankRecord, RemovingMovesLaterEntriesUp)
{
    Fill();
    bank.RemoveProgram(0);
    ASSERT_EQ(2, bank.GetProgramCount());
    EXPECT_EQ(&b, bank.GetProgram(0));
    EXPECT_EQ(&c, bank.GetProgram(1));
}

TEST_F(MidiBankRecord, MovesSwapNeighbours)
{
    Fill();
    bank.MoveProgramUp(2); // a c b
    EXPECT_EQ(&c, bank.GetProgram(1));
    EXPECT_EQ(&b, bank.GetProgram(2));
    bank.MoveProgramDown(0); // c a b
    EXPECT_EQ(&c, bank.GetProgram(0));
    EXPECT_EQ(&a, bank.GetProgram(1));
}

// Indexes may come from a damaged "MidiPrograms.xml": out of range changes nothing.
TEST_F(MidiBankRecord, IndexesOutOfRangeChangeNothing)
{
    Fill();
    struct Case { const char* what; void (*op)(CMidiBank&, SPresetInfo*); };
    const Case cases[] = {
        {"set -1", [](CMidiBank& k, SPresetInfo* e) { k.SetProgram(-1, e); }},
        {"set count", [](CMidiBank& k, SPresetInfo* e) { k.SetProgram(3, e); }},
        {"remove -1", [](CMidiBank& k, SPresetInfo*) { k.RemoveProgram(-1); }},
        {"remove count", [](CMidiBank& k, SPresetInfo*) { k.RemoveProgram(3); }},
        {"up 0", [](CMidiBank& k, SPresetInfo*) { k.MoveProgramUp(0); }},
        {"up count", [](CMidiBank& k, SPresetInfo*) { k.MoveProgramUp(3); }},
        {"up large", [](CMidiBank& k, SPresetInfo*) { k.MoveProgramUp(1000); }},
        {"down last", [](CMidiBank& k, SPresetInfo*) { k.MoveProgramDown(2); }},
        {"down -1", [](CMidiBank& k, SPresetInfo*) { k.MoveProgramDown(-1); }},
        {"down large", [](CMidiBank& k, SPresetInfo*) { k.MoveProgramDown(-1000); }},
    };
    SPresetInfo other;
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.what);
        cs.op(bank, &other);
        ASSERT_EQ(3, bank.GetProgramCount());
        EXPECT_EQ(&a, bank.GetProgram(0));
        EXPECT_EQ(&b, bank.GetProgram(1));
        EXPECT_EQ(&c, bank.GetProgram(2));
    }
}
