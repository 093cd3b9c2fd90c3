/*
 * Checks an in-place sort over a vector of base class pointers that orders elements only through
 * their virtual Compare. The vectors passed to the sort do not own their elements; a second vector
 * of unique_ptr keeps them alive, so the sort may only rearrange pointers. Results are compared
 * with std::sort, and a Compare that contradicts itself must still leave each pointer in place
 * exactly once.
 */
#include "foundation/Sortable.h"
#include "foundation/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
// Compare returns the difference of the values, negative for "before". That holds only while the
// difference fits an int, as with the small numbers used here.
struct Number : CSortable
{
    explicit Number(int v, int id = 0) : value(v), id(id) {}
    int Compare(const CSortable* other) const override
    {
        return value - static_cast<const Number*>(other)->value;
    }
    int value;
    int id;
};

std::vector<int> Values(const std::vector<CSortable*>& v)
{
    std::vector<int> out;
    for (CSortable* s : v)
        out.push_back(static_cast<Number*>(s)->value);
    return out;
}
} // namespace

TEST(Sortable, BaseComparesEqual)
{
    CSortable a, b;
    EXPECT_EQ(a.Compare(&b), 0);
}

TEST(Sortable, SortsRandomListsLikeStdSort)
{
    VelmoraSeedRandom(7);
    for (int size : {0, 1, 2, 3, 10, 257, 2000})
    {
        std::vector<std::unique_ptr<Number>> owned;
        std::vector<CSortable*> v;
        for (int i = 0; i < size; ++i)
        {
            // Only 50 different values for up to 2000 elements, so there are many equal ones.
            owned.push_back(std::make_unique<Number>(VelmoraRand() % 50, i));
            v.push_back(owned.back().get());
        }
        std::vector<int> expected = Values(v);
        std::sort(expected.begin(), expected.end());
        // An end of -999 stands for the whole list, also when the list is empty.
        SortSortables(v, 0, -999);
        EXPECT_EQ(Values(v), expected) << size;
    }
}

TEST(Sortable, SortsOnlyTheGivenRange)
{
    std::vector<std::unique_ptr<Number>> owned;
    std::vector<CSortable*> v;
    for (int x : {9, 8, 7, 6, 5, 4})
    {
        owned.push_back(std::make_unique<Number>(x));
        v.push_back(owned.back().get());
    }
    // Both ends belong to the range: indexes 1 to 4 hold 8, 7, 6, 5 and are turned round, while 9
    // and 4 stay.
    SortSortables(v, 1, 4);
    EXPECT_EQ(Values(v), (std::vector<int>{9, 5, 6, 7, 8, 4}));
    // Out-of-range indexes are refused, not followed.
    SortSortables(v, 0, 6);
    SortSortables(v, -1, 3);
    EXPECT_EQ(Values(v), (std::vector<int>{9, 5, 6, 7, 8, 4}));
}

TEST(Sortable, SortedAndReversedInputsStayShallow)
{
    // Middle pivot: already sorted or reversed input sorts without deep recursion.
    std::vector<std::unique_ptr<Number>> owned;
    std::vector<CSortable*> v;
    for (int i = 100000; i > 0; --i)
    {
        owned.push_back(std::make_unique<Number>(i));
        v.push_back(owned.back().get());
    }
    SortSortables(v);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](CSortable* a, CSortable* b) { return a->Compare(b) < 0; }));
    // All equal: every partition swaps, nothing runs off the ends.
    for (auto& n : owned)
        n->value = 3;
    SortSortables(v);
    EXPECT_EQ(v.size(), 100000u);
}

TEST(Sortable, InconsistentCompareStaysInBounds)
{
    struct Liar : CSortable
    {
        // Any two elements each claim to come before the other, so no order satisfies it and a
        // scan that relies on Compare to stop would run on.
        int Compare(const CSortable*) const override { return -1; }   // always "before"
    };
    std::vector<std::unique_ptr<Liar>> owned;
    std::vector<CSortable*> v;
    for (int i = 0; i < 50; ++i)
    {
        owned.push_back(std::make_unique<Liar>());
        v.push_back(owned.back().get());
    }
    SortSortables(v);
    // Sorting both pointer lists by address removes the order, leaving only the question whether
    // they hold the same elements.
    std::vector<CSortable*> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    std::vector<CSortable*> original;
    for (auto& o : owned)
        original.push_back(o.get());
    std::sort(original.begin(), original.end());
    EXPECT_EQ(sorted, original);   // a permutation: nothing lost or duplicated
}
