// Key and value helpers shared by the second-generation module and source nodes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "dsp/ParameterScale.h"
#include "presettree/Parameter.h"

namespace vl2
{
// Position characters of step and point keys: "0".."9" then "A".."V".
inline char PositionCharacter(int i)
{
    static const char kCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    return kCharacters[std::clamp(i, 0, 31)];
}

// The key of position i followed by a suffix ("0v", "Af2"), into a buffer of at least 8.
inline void PositionKey(char* buffer, int i, const char* suffix)
{
    std::snprintf(buffer, 8, "%c%s", PositionCharacter(i), suffix);
}

// The keys of Count positions with each of the suffixes, built once: the keys of a parameter
// table's repeated rows, row r of position i taking suffix r.
template <int Count, const auto& Suffixes>
const char* PositionKeyOf(int i, int r)
{
    static char keys[Count][std::size(Suffixes)][8];
    static const bool built = [] {
        for (int p = 0; p < Count; ++p)
            for (int k = 0; k < int(std::size(Suffixes)); ++k)
                PositionKey(keys[p][k], p, Suffixes[k]);
        return true;
    }();
    (void)built;
    return keys[i][r];
}

// Steps are values shifted right by 7; stored steps are bounded so that the shift cannot leave
// the value range whatever the file held.
constexpr int32_t kMaxStep = INT32_MAX >> kParameterStepShift;
constexpr int32_t kMinStep = INT32_MIN >> kParameterStepShift;

inline int32_t StepOf(const CParameter* p) { return p ? p->GetPendingIntValue() : 0; }
inline void SetStep(CParameter* p, int64_t step)
{
    if (p)
        p->SetPendingValue(int32_t(std::clamp<int64_t>(step, kMinStep, kMaxStep)) * 128);
}
}  // namespace vl2

namespace vl2
{
// Vintage parameters of the legacy envelopes and LFOs: their kind and amount.
constexpr int kVintageKind = 68;
constexpr float kVintageAmount = 0.25f;
}  // namespace vl2

namespace vl2
{
// The highest stored value of a 0 to 127 parameter (127 shifted left by 7).
constexpr int32_t kFullScale = kParameterFullScale;
}  // namespace vl2
