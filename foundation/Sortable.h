// Secondary base of every object that lists sort by a rule of its own class, and the
// quicksort that sorts vectors of such pointers (and of texts).
#pragma once
#include <utility>
#include <vector>

class CSortable
{
public:
    CSortable() = default;
    virtual ~CSortable() = default;
    // Negative when this sorts before other, 0 when equal, positive when after.
    virtual int Compare(const CSortable* other) const;
};

// Sorts entries first..last (-999: the last index) in place so that Compare ascends:
// middle pivot, Hoare partition. Entries that compare equal end in no defined order.
void SortSortables(std::vector<CSortable*>& vector, int first = 0, int last = -999);

// The partition loop shared by SortSortables and SortStrings. compare(a, b) returns
// negative, 0 or positive. Recursing into the smaller part keeps the stack shallow;
// the result is the same as sorting the parts in any order.
template <typename T, typename Compare>
void QuickSortRange(std::vector<T>& v, int first, int last, Compare compare)
{
    const int count = static_cast<int>(v.size());
    if (count < 2)
        return;
    if (last == -999)
        last = count - 1;
    if (first < 0 || last >= count)
        return;
    while (first < last)
    {
        const T pivot = v[(first + last) / 2];
        int i = first;
        int j = last;
        while (i <= j)
        {
            // The bounds tests only matter for a Compare that is not consistent.
            while (i < last && compare(v[i], pivot) < 0)
                ++i;
            while (j > first && compare(v[j], pivot) > 0)
                --j;
            if (i <= j)
            {
                std::swap(v[i], v[j]);
                ++i;
                --j;
            }
        }
        if (j - first < last - i)
        {
            if (first < j)
                QuickSortRange(v, first, j, compare);
            first = i;
        }
        else
        {
            if (i < last)
                QuickSortRange(v, i, last, compare);
            last = j;
        }
    }
}
