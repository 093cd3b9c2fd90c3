// The test program counts its allocations with the engine tests' counter (one definition of the
// replaced operators per program).
#include "engine/tests/AllocationCounter.cpp"
