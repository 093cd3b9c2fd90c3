// Counts the allocations of the test program while a test has switched counting on.
#pragma once

void SetAllocationCounting(bool on);
void ResetAllocationCount();
int GetAllocationCount();
