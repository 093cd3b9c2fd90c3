/*
 * Computes the ranges, volumes and step lengths that the sample editor applies to regions, as
 * plain arithmetic that keeps no state. Unusable input is dropped or refused: SpreadKeys skips
 * keys outside 0 to 127, SequenceStepLengths counts negative lengths as 0, and VolumeForLevel
 * returns false. SpreadVelocities rewrites the vectors it is given.
 */
#include "gui/editors/SampleEditorLayouts.h"

#include <algorithm>
#include <cmath>

std::vector<SKeySpan> SpreadKeys(const std::vector<int32_t>& rootKeys)
{
    // Sorted first: the ranges are built between neighbours in key order.
    std::vector<int32_t> keys;
    for (int32_t k : rootKeys)
        if (k >= 0 && k <= 127)
            keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<SKeySpan> out(keys.size());
    for (size_t j = 0; j < keys.size(); ++j)
    {
        out[j].key = keys[j];
        out[j].low = j == 0 ? keys[j] : (keys[j - 1] + keys[j]) / 2 + 1;
        out[j].high = j + 1 == keys.size() ? keys[j] : (keys[j] + keys[j + 1]) / 2;
    }
    return out;
}

void SpreadVelocities(std::vector<int32_t>& low, std::vector<int32_t>& high)
{
    const size_t n = std::min(low.size(), high.size());
    if (n == 0)
        return;
    const std::vector<int32_t> lowBefore(low), highBefore(high);
    low[0] = 0;
    high[n - 1] = 127;
    for (size_t i = 1; i < n; ++i)
    {
        // The limit of 126 lets the next range start at 127 at the latest. A range ending at 60
        // before one starting at 80 gives 70, then 71.
        const int32_t b = std::clamp((highBefore[i - 1] + lowBefore[i]) / 2, 0, 126);
        high[i - 1] = b;
        low[i] = b + 1;
    }
}

bool VolumeForLevel(float targetDb, float level, float& volume)
{
    if (!(level > 0.0f) || !std::isfinite(level))
        return false;
    const double ratio = std::pow(10.0, double(targetDb) * 0.05) / double(level);
    // The logarithm is in tenths of a decibel: level 0.5 to 0 dB gives 60.2, cut to 60 after
    // adding 0.49, so 6.0.
    volume = float(int(200.0 * std::log10(ratio) + 0.49)) * 0.1f;
    return std::isfinite(volume);
}

std::vector<int32_t> SequenceStepLengths(const std::vector<int64_t>& lengths)
{
    const size_t n = std::min(lengths.size(), size_t(kMaxSequenceSteps));
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += std::max<int64_t>(lengths[i], 0);
    std::vector<int32_t> out;
    if (total <= 0)
        return out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(int32_t(double(std::max<int64_t>(lengths[i], 0)) * 16.0 / double(total) + 0.25) + 2);
    return out;
}
