#include "samples/Scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::unique_ptr<CScale> MakeScale(std::vector<float> degrees, SKeyboardMapping* mapping = nullptr)
{
    std::vector<float> cents = {0.0f};
    cents.insert(cents.end(), degrees.begin(), degrees.end());
    return std::make_unique<CScale>("Test", nullptr, "", static_cast<int>(degrees.size()), cents.data(), 0, mapping, 0);
}

std::vector<float> EqualTempered()
{
    std::vector<float> d;
    for (int i = 1; i <= 12; ++i)
        d.push_back(100.0f * static_cast<float>(i));
    return d;
}

// The tables as a slow reference computes them from the definitions, in double precision.
int32_t Reference(double cents, int q, double period, int root)
{
    return static_cast<int32_t>(std::trunc((q * period + cents) * 1.28)) + root * 128;
}

int FloorDiv(int d, int m)
{
    return static_cast<int>(std::floor(static_cast<double>(d) / m));
}
} // namespace

TEST(Scale, EqualTemperamentGivesEveryKeyItsSemitone)
{
    auto scale = MakeScale(EqualTempered());
    scale->BuildKeyTables(60);
    for (int n = 0; n < 128; ++n)
    {
        ASSERT_EQ(scale->GetSemitoneTable()[n], n * 128) << n;
        ASSERT_EQ(scale->GetDegreeTable()[n], n * 128) << n;
        ASSERT_EQ(scale->GetSnappedTable()[n], n * 128) << n;
    }
    // Every root an instance selects, without selecting it on the shared scale.
    for (int root = 48; root <= 59; ++root)
        for (int n = 0; n < 128; ++n)
            ASSERT_EQ(scale->GetPitchTable(root)[n], n * 128) << root << " " << n;
    EXPECT_EQ(scale->GetRootKey(), 60);
}

TEST(Scale, CloseDegreesMergeOnlyInTheSemitoneLayout)
{
    auto scale = MakeScale({400.0f, 415.0f, 700.0f, 1200.0f});
    scale->BuildKeyTables(48);
    const int32_t* degree = scale->GetDegreeTable();
    const int32_t* semitone = scale->GetSemitoneTable();
    // One key per degree: 400 and 415 cents are neighbours.
    EXPECT_EQ(degree[49], 48 * 128 + 512);
    EXPECT_EQ(degree[50], 48 * 128 + 531);
    EXPECT_EQ(degree[51], 48 * 128 + 896);
    EXPECT_EQ(degree[52], 60 * 128);
    // Twelve keys per period: their mean on slot 4, 700 on slot 7, slots between interpolated.
    EXPECT_EQ(semitone[52], 48 * 128 + 521);
    EXPECT_EQ(semitone[55], 48 * 128 + 896);
    EXPECT_EQ(semitone[50], 48 * 128 + static_cast<int>(407.5 / 2 * 1.28));
    EXPECT_EQ(semitone[60], 60 * 128);
    EXPECT_EQ(scale->GetMappedKey(52, 1), 4);
    EXPECT_EQ(scale->GetMappedKey(53, 1), -1);
    EXPECT_EQ(scale->GetMappedKey(48, 1), 0);
    EXPECT_EQ(scale->GetMappedKey(52, 0), 0); // a root of the per-degree layout
    EXPECT_EQ(scale->GetMappedKey(49, 0), -1);
}

TEST(Scale, HundredTwentyEightDegreesIgnoreTheRoot)
{
    std::vector<float> degrees;
    for (int i = 1; i <= 128; ++i)
        degrees.push_back(37.5f * static_cast<float>(i));
    auto scale = MakeScale(degrees);
    for (int root : {48, 53, 59})
    {
        scale->BuildKeyTables(root);
        for (int n = 0; n < 128; ++n)
        {
            const int expected = static_cast<int>(37.5f * static_cast<float>(n) * 1.28f);
            ASSERT_EQ(scale->GetSemitoneTable()[n], expected) << n;
            ASSERT_EQ(scale->GetDegreeTable()[n], expected) << n;
            ASSERT_EQ(scale->GetSnappedTable()[n], expected) << n;
        }
    }
}

// A just scale against a slow reference, at every root; a root one key higher moves every table
// one key up; selecting the same root twice changes nothing.
TEST(Scale, RootsMoveTheTablesAndRepeatSelectionsKeepThem)
{
    const std::vector<float> just = {111.731f, 203.91f, 315.641f, 386.314f, 498.045f, 590.224f,
                                     701.955f, 813.686f, 884.359f, 1017.596f, 1088.269f, 1200.0f};
    const std::vector<float> pentatonic = {200.0f, 400.0f, 700.0f, 900.0f, 1200.0f};
    for (const auto* degrees : {&just, &pentatonic})
    {
        auto scale = MakeScale(*degrees);
        const int count = static_cast<int>(degrees->size());
        for (int root = 48; root <= 59; ++root)
        {
            scale->BuildKeyTables(root);
            const int32_t* table = scale->GetDegreeTable();
            for (int n = 0; n < 128; ++n)
            {
                const int q = FloorDiv(n - root, count);
                const int r = n - root - q * count;
                const double cents = r == 0 ? 0.0 : (*degrees)[static_cast<size_t>(r - 1)];
                ASSERT_NEAR(table[n], Reference(cents, q, 1200.0, root), 1) << root << " " << n;
            }
            if (root < 59)
            {
                const int32_t* semitone = scale->GetSemitoneTable(root);
                const int32_t* up = scale->GetSemitoneTable(root + 1);
                const int32_t* degreeUp = scale->GetDegreeTable(root + 1);
                for (int n = 0; n < 127; ++n)
                {
                    ASSERT_EQ(up[n + 1], semitone[n] + 128) << root << " " << n;
                    ASSERT_EQ(degreeUp[n + 1], table[n] + 128) << root << " " << n;
                }
            }
        }
        scale->BuildKeyTables(50);
        const int32_t* selected = scale->GetSemitoneTable();
        const std::vector<int32_t> before(selected, selected + 128);
        scale->BuildKeyTables(50);
        EXPECT_EQ(scale->GetSemitoneTable(), selected);
        EXPECT_EQ(std::vector<int32_t>(selected, selected + 128), before);
        // Another root selected on the shared scale leaves the tables an instance reads alone.
        scale->SetRootKey(57);
        EXPECT_EQ(std::vector<int32_t>(scale->GetSemitoneTable(50), scale->GetSemitoneTable(50) + 128), before);
    }
}

TEST(Scale, KeysBelowTheRootTruncateTowardZero)
{
    auto scale = MakeScale({701.2f, 1200.0f});
    scale->BuildKeyTables(48);
    // (-1200 + 701.2) * 1.28 = -638.46: truncated to -638, not floored to -639.
    EXPECT_EQ(scale->GetDegreeTable()[47], 48 * 128 - 638);
}

TEST(Scale, SnappedTableKeepsDegreesOnTheirLowerSlot)
{
    // 150 cents is exactly 50 above slot 1 and stays there; 151 moves to slot 2.
    auto fifty = MakeScale({150.0f, 700.0f, 1200.0f});
    fifty->BuildKeyTables(48);
    const int32_t* snapped = fifty->GetSnappedTable();
    EXPECT_EQ(snapped[49], 48 * 128 + 192);
    EXPECT_EQ(snapped[50], 48 * 128 + 192);
    EXPECT_EQ(snapped[55], 48 * 128 + 896);
    EXPECT_EQ(snapped[59], 48 * 128 + 896);
    EXPECT_EQ(snapped[60], 60 * 128);
    auto above = MakeScale({151.0f, 700.0f, 1200.0f});
    above->BuildKeyTables(48);
    EXPECT_EQ(above->GetSnappedTable()[49], 48 * 128);
    EXPECT_EQ(above->GetSnappedTable()[50], 48 * 128 + static_cast<int>(151.0f * 1.28f));
}

// Degrees below the root (a damaged or unusual file) have no slot: they are dropped, and no
// table is written outside its slots.
TEST(Scale, DegreesBelowTheRootAreDropped)
{
    auto scale = MakeScale({-250.0f, -1000.0f, 700.0f, 1200.0f});
    scale->BuildKeyTables(48);
    EXPECT_EQ(scale->GetSnappedTable()[48], 48 * 128);
    EXPECT_EQ(scale->GetSnappedTable()[55], 48 * 128 + 896);
    EXPECT_EQ(scale->GetSnappedTable()[60], 60 * 128);
    // Huge or non-finite degrees stay within the pitch range the players interpolate.
    auto wild = MakeScale({1e30f, std::nanf(""), -1e30f, 1200.0f});
    for (int root = 48; root <= 59; ++root)
        for (int n = 0; n < 128; ++n)
        {
            ASSERT_LE(std::abs(static_cast<int64_t>(wild->GetSemitoneTable(root)[n])), 1 << 22);
            ASSERT_LE(std::abs(static_cast<int64_t>(wild->GetDegreeTable(root)[n])), 1 << 22);
            ASSERT_LE(std::abs(static_cast<int64_t>(wild->GetSnappedTable(root)[n])), 1 << 22);
        }
}

TEST(Scale, KeyboardMappingsPlaceDegreesFromTheMiddleKey)
{
    // Twelve keys, the pentatonic degrees on the black-key gaps of a major layout.
    auto* map = new SKeyboardMapping();
    map->mapSize = 12;
    map->middleNote = 60;
    const int entries[12] = {0, 0, 1, 0, 2, 0, 0, 3, 0, 4, 0, 0};
    for (int i = 0; i < 12; ++i)
        map->entries[i] = entries[i];
    auto scale = MakeScale({200.0f, 400.0f, 700.0f, 900.0f, 1200.0f}, map);
    for (int root : {48, 55})
    {
        scale->BuildKeyTables(root);
        const int32_t* t = scale->GetSemitoneTable();
        EXPECT_EQ(t[60], 60 * 128);
        EXPECT_EQ(t[62], 60 * 128 + 256);
        EXPECT_EQ(t[63], 60 * 128);
        EXPECT_EQ(t[69], 60 * 128 + 1152);
        EXPECT_EQ(t[74], 72 * 128 + 256);
        EXPECT_EQ(t[57], 48 * 128 + 1152);
        EXPECT_EQ(scale->GetDegreeTable()[62], t[62]);
    }
    // The linear mapping (size 0): one degree per key from the middle key.
    auto* linear = new SKeyboardMapping();
    linear->middleNote = 50;
    // Without a reference frequency the middle key keeps its equal-tempered pitch.
    linear->referenceFrequency = 0.0f;
    EXPECT_TRUE(IsKeyboardMappingUsable(*linear, 5));
    auto stepped = MakeScale({200.0f, 400.0f, 700.0f, 900.0f, 1200.0f}, linear);
    const int32_t* d = stepped->GetDegreeTable(48);
    const int cents[6] = {0, 200, 400, 700, 900, 1200};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d[50 + i], 50 * 128 + static_cast<int>(cents[i] * 1.28f)) << i;
    EXPECT_EQ(d[49], 50 * 128 - 384);
    // Entries past the scale and more than 160 keys stay refused.
    SKeyboardMapping bad;
    bad.mapSize = 161;
    EXPECT_FALSE(IsKeyboardMappingUsable(bad, 5));
    bad.mapSize = 2;
    bad.entries[1] = 6;
    EXPECT_FALSE(IsKeyboardMappingUsable(bad, 5));
}

TEST(Scale, SortKeepsEqualValuesInOrder)
{
    float values[] = {3.0f, -1.0f, 2.0f, 2.0f, 9.0f, 0.0f};
    SortFloatsAscending(values, 5);
    EXPECT_EQ(std::vector<float>(values, values + 6), (std::vector<float>{-1.0f, 2.0f, 2.0f, 3.0f, 9.0f, 0.0f}));
}
