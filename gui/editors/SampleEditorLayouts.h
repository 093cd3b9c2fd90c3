// The numbers behind the sample editor's region operations, apart from the dialog: key ranges
// spread between root keys, velocity ranges spread within a key, the volume that brings a level
// to a target, and the step lengths of a sequence over regions.
#pragma once
#include <cstdint>
#include <vector>

struct SKeySpan
{
    int32_t key = 0;
    int32_t low = 0;
    int32_t high = 0;
};

// One range per distinct root key, in rising key order: each ends halfway to the next key and
// the next starts one above; the first starts at its key, the last ends at its key. Keys outside
// 0..127 take no part.
std::vector<SKeySpan> SpreadKeys(const std::vector<int32_t>& rootKeys);

// Velocity ranges of a run of regions on one key, from their ranges as they were: the first
// starts at 0, the last ends at 127, and each neighbour pair meets halfway.
void SpreadVelocities(std::vector<int32_t>& low, std::vector<int32_t>& high);

// The volume (in steps of 0.1 dB) that brings a level to the target; false for a level that is no
// level (silence, or not a number), which has no such volume.
bool VolumeForLevel(float targetDb, float level, float& volume);

// Steps of a sequence over regions of the given lengths: the first 32 at most, each
// int(length x 16 / total + 0.25) + 2 long, the total over those taken; empty when the total is
// not above 0.
std::vector<int32_t> SequenceStepLengths(const std::vector<int64_t>& lengths);
constexpr int kMaxSequenceSteps = 32;
