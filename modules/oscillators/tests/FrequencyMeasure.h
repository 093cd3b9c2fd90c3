// The frequency of a rendered tone from the rising crossings of its mean over whole periods.
#pragma once
#include <vector>

namespace osctest
{
inline double RisingCrossingFrequency(const std::vector<float>& x, double rate)
{
    double mean = 0.0;
    for (float v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < mean && x[i] >= mean)
        {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}
}  // namespace osctest
