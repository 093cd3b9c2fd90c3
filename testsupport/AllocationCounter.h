// Counts the allocations of the test program while a test has switched counting on: the
// replaced operators of the shared realtime guard (RealtimeGuard.cpp, linked into every test
// program) do the counting.
#pragma once
#include "testsupport/RealtimeGuard.h"

inline void SetAllocationCounting(bool on) { testsupport::SetAllocationCountingOn(on); }
inline void ResetAllocationCount() { testsupport::ResetAllocationCounter(); }
inline int GetAllocationCount() { return testsupport::GetAllocationCounter(); }
