#include "engine/tests/AllocationCounter.h"

#include "testsupport/RealtimeGuard.h"

// The replaced operators live in the shared guard of every test program; this keeps the
// engine tests' names for its counter.
void SetAllocationCounting(bool on) { testsupport::SetAllocationCountingOn(on); }
void ResetAllocationCount() { testsupport::ResetAllocationCounter(); }
int GetAllocationCount() { return testsupport::GetAllocationCounter(); }
