// CPU time of the calling thread, for counters that are factors or times per unit rather
// than rates (Google Benchmark shows every rate counter as "/s" or as seconds).
#pragma once
#include <ctime>

namespace benchsupport
{
inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Nanoseconds of CPU time per unit over the span since start; 0 when nothing was counted.
inline double NanosecondsPer(double start, double units)
{
    return units > 0.0 ? (ThreadCpuSeconds() - start) * 1e9 / units : 0.0;
}
} // namespace benchsupport
