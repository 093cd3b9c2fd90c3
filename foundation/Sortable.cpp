/*
 * Sorts pointer vectors through the virtual Compare, whose base version ranks all objects equal.
 */
#include "foundation/Sortable.h"

int CSortable::Compare(const CSortable*) const
{
    return 0;
}

void SortSortables(std::vector<CSortable*>& vector, int first, int last)
{
    QuickSortRange(vector, first, last,
                   [](const CSortable* a, const CSortable* b) { return a->Compare(b); });
}
