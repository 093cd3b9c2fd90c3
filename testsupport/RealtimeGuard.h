// Watches the audio thread in the test programs: allocations, frees, lock waits and file
// access made on a thread marked as an audio thread while it is inside a process call are
// recorded, so a test can check that rendering never does them. The replaced operators and
// C functions live in RealtimeGuard.cpp, linked into every test program.
#pragma once
#include <string>

namespace testsupport
{
enum ERealtimeViolation
{
    kRtAllocation = 0,
    kRtFree,
    kRtLockWait,
    kRtFileAccess,
    kRtViolationKinds
};

// Whether the C functions (malloc, free, pthread_mutex_lock, open, fopen, read, write) are
// watched too; sanitizer builds keep their own versions of them, and only the C++ operators
// are watched there.
bool IsRealtimeGuardWatchingLibc();

// Whether this test program runs under a sanitizer: the same paths run many times slower
// there, so long stress loops take fewer rounds.
bool IsSanitizerBuild();

// Marks or unmarks the calling thread as an audio thread.
void MarkAudioThread(bool on);
// Entered around each process call a test makes on an audio thread (nests).
void EnterProcessCall();
void LeaveProcessCall();
// True on a marked thread inside a process call.
bool IsInsideProcessCall();

void ResetRealtimeViolations();
int GetRealtimeViolations(ERealtimeViolation kind);
int GetRealtimeViolationTotal();
// A readable account of the first recorded violations (kind and call stack), for a failing test.
std::string DescribeRealtimeViolations();

// Counting of every allocation of the process (any thread) while switched on.
void SetAllocationCountingOn(bool on);
void ResetAllocationCounter();
int GetAllocationCounter();

// A process call of a test on a marked audio thread.
class CProcessCallScope
{
public:
    CProcessCallScope() { EnterProcessCall(); }
    ~CProcessCallScope() { LeaveProcessCall(); }
    CProcessCallScope(const CProcessCallScope&) = delete;
    CProcessCallScope& operator=(const CProcessCallScope&) = delete;
};

// Marks the calling thread as an audio thread for one scope.
class CAudioThreadScope
{
public:
    CAudioThreadScope() { MarkAudioThread(true); }
    ~CAudioThreadScope() { MarkAudioThread(false); }
    CAudioThreadScope(const CAudioThreadScope&) = delete;
    CAudioThreadScope& operator=(const CAudioThreadScope&) = delete;
};
} // namespace testsupport
